// A partner program for the QM/MM coupling tests: world rank 0 plays the molecular-mechanics
// side, the other ranks run tarvel on their own communicator as the QM engine. The partner sends
// an H2 molecule and MM atoms: a smeared point charge (qa_tag -1) and charged atoms outside the
// coupling (qa_tag 0). Scenarios: "fd" moves the point charge along x by +delta, -delta and 0 in
// three steps, "fdqm" QM atom 1 likewise; "one" makes one step; "grow" two steps, the second with
// one MM atom more; "tilt" sends a tilted box. The partner log holds, per step, the smeared
// Coulomb energy of the point charge with the QM ions (Ry), the QM forces and the MM forces
// received (kcal/(mol angstrom)).
// Usage: qmmm_partner MODE SCENARIO LOG (after mpiexec; tarvel's own options follow)
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "groundstate/driver/run_tarvel.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/dynamics/qmmm.hpp"
#include "input/read_input.hpp"
#include "runtime/command_line_options.hpp"
#include "runtime/environment.hpp"
#include "runtime/mp_global.hpp"

namespace {

constexpr double bohr_a = 0.52917720859;
constexpr double alat = 12.0;   // bohr, the QM cell of the test inputs
constexpr double delta = 0.01;  // angstrom

// The steps of a scenario: the shift of the point charge along x, of QM atom 1 along x
// (angstrom), and the number of MM atoms sent.
struct step {
  double charge_shift, qm_shift;
  int nat_mm;
};

std::vector<step> steps_of(const std::string& scenario) {
  if (scenario == "fd") return {{delta, 0, 2}, {-delta, 0, 2}, {0, 0, 2}};
  if (scenario == "fdqm") return {{0, delta, 2}, {0, -delta, 2}, {0, 0, 2}};
  if (scenario == "grow") return {{0, 0, 2}, {0, 0, 3}};
  return {{0, 0, 2}};
}

int partner(const std::string& scenario, const char* log_path) {
  std::FILE* log = std::fopen(log_path, "w");
  if (!log) return 2;
  int nat_qm = 0;
  MPI_Recv(&nat_qm, 1, MPI_INT, MPI_ANY_SOURCE, 1, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  std::fprintf(log, "nat_qm %d\n", nat_qm);
  const double L = alat * bohr_a;
  std::vector<double> cell = {0, 0, 0, L, L, L, 0, 0, 0};
  if (scenario == "tilt") cell[6] = 0.2;
  const double q = 0.6, radius = 0.5;
  for (const step& st : steps_of(scenario)) {
    const double qm[6] = {2.8 + st.qm_shift, 3.1, 3.2, 3.55, 3.2, 3.15};  // H2, angstrom
    const int nat_mm = st.nat_mm, nat_all = nat_mm + nat_qm;
    // MM atoms: the point charge; a charged atom outside the coupling at x = 1.1 alat (it folds
    // to 0.1 alat when no centring shift applies); a third one in the "grow" step.
    const double mm[9] = {3.2 + 2.4 + st.charge_shift, 3.0, 3.3, 1.1 * L, 1.0, 1.0, 1.5, 5.0, 2.0};
    std::vector<double> aradii(nat_all, 0.3), charge_mm(nat_all, 0.0), tau_mm(3 * nat_all);
    std::vector<int> tags(nat_all, 1);
    aradii[0] = radius, charge_mm[0] = q, tags[0] = -1;
    for (int i = 1; i < nat_mm; ++i) charge_mm[i] = -3.0, tags[i] = 0;
    for (int i = 0; i < 3 * nat_mm; ++i) tau_mm[i] = mm[i];
    for (int i = 0; i < 6; ++i) tau_mm[3 * nat_mm + i] = qm[i];
    std::vector<double> charge = {1.0, 1.0};
    for (int n : {nat_all, nat_qm, nat_mm}) MPI_Send(&n, 1, MPI_INT, 1, 2, MPI_COMM_WORLD);
    MPI_Send(cell.data(), 9, MPI_DOUBLE, 1, 2, MPI_COMM_WORLD);
    MPI_Send(aradii.data(), nat_all, MPI_DOUBLE, 1, 2, MPI_COMM_WORLD);
    MPI_Send(qm, 3 * nat_qm, MPI_DOUBLE, 1, 2, MPI_COMM_WORLD);
    MPI_Send(charge.data(), nat_qm, MPI_DOUBLE, 1, 2, MPI_COMM_WORLD);
    MPI_Send(charge_mm.data(), nat_all, MPI_DOUBLE, 1, 2, MPI_COMM_WORLD);
    MPI_Send(tau_mm.data(), 3 * nat_all, MPI_DOUBLE, 1, 2, MPI_COMM_WORLD);
    MPI_Send(tags.data(), nat_all, MPI_INT, 1, 2, MPI_COMM_WORLD);
    if (scenario == "tilt") break;  // the engine stops on the box
    // Smeared Coulomb energy of the point charge with the two ions (Z = 1), Ry.
    double e = 0.0;
    for (int j = 0; j < 2; ++j) {
      double d2 = 0.0;
      for (int c = 0; c < 3; ++c) d2 += std::pow((mm[c] - qm[3 * j + c]) / (alat * bohr_a), 2);
      e += 2.0 * q * sorvane::qmmm::kernel(std::sqrt(d2), radius / (alat * bohr_a)) / alat;
    }
    std::vector<double> fqm(3 * nat_qm), fmm(3 * nat_mm);
    MPI_Recv(fqm.data(), 3 * nat_qm, MPI_DOUBLE, 1, 3, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Recv(fmm.data(), 3 * nat_mm, MPI_DOUBLE, 1, 3, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    std::fprintf(log, "step %.6f %.6f eionmm %.12e\n", st.charge_shift, st.qm_shift, e);
    for (double f : fqm) std::fprintf(log, "fqm %.10e\n", f);
    for (double f : fmm) std::fprintf(log, "fmm %.10e\n", f);
  }
  std::fclose(log);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: qmmm_partner MODE SCENARIO LOG [tarvel options]\n");
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm qm;
  MPI_Comm_split(MPI_COMM_WORLD, rank == 0 ? 0 : 1, rank, &qm);
  const std::string scenario = argv[2];
  int status = 0;
  if (rank == 0) {
    status = partner(scenario, argv[3]);
  } else {
    using namespace sorvane;
    qmmm::qmmm_config(std::atoi(argv[1]), MPI_COMM_WORLD, 1,
                      static_cast<int>(steps_of(scenario).size()));
    mp_global::mp_startup({.world = qm, .diag_in_band_group = true});
    environment::environment_start("TARVEL");
    read_input::read_input_file("PW", command_line_options::cmd_input_file);
    run_tarvel(status);
    stop_run(status);
  }
  MPI_Comm_free(&qm);
  MPI_Finalize();
  return status;
}
