// SCF iterations and seconds per iteration of the silicon cases of the ground-state speed
// work, against a floor measured in the same run: Si8 in the simple cubic cell (a = 10.20 bohr,
// Gamma, 16 or 20 bands, 20 or 30 Ry), Si64 (2x2x2 cubic cells, Gamma, 30 Ry) and the 2-atom
// cell of examples/si-scf (fcc, shifted 4x4x4 k grid, 30 Ry); Si.gth, PZ LDA, conv_thr 1e-10,
// mixing_beta 0.7.
//
// The run goes through the program's own steps (input file, iosys, setup, init_run, electrons)
// and times the electronic step. The floor is that of bench_groundstate_scf: every h_psi call
// and dense subspace problem is tallied through link-time wrappers
// (bench/groundstate/groundstate_scf_iterations.cmake), and the floor of a process is one plain
// FFTW 3 inverse-forward pair of the smooth grid per band (band pair at Gamma) divided over the
// processes sharing the grid, the two plain projector products per call on its plane waves,
// and one plain eigensolver call per subspace problem; the run's floor is the largest of a
// process.
//
//   build/bench/bench_groundstate_scf_iterations CASE [max iterations] [pseudopotential folder]
//   CASE: si8-16-20, si8-16-30, si8-20-20, si8-20-30, si64, si2
//
// One case per run (a second calculation cannot start in the same process);
// bench/groundstate/groundstate_scf_iterations.sh runs every case on 1, 2, 4 and 8 processes and
// prints the parallel efficiencies.
#include <cblas.h>
#include <fftw3.h>
#include <lapacke.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bench/floor.hpp"
#include "bench/groundstate/scf_call_tally.hpp"
#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electrons.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/print_clock_pw.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/setup.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "input/input_parameters.hpp"
#include "input/read_input.hpp"
#include "linalg/distools.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"

namespace {

struct cell {
  std::string name;
  int atoms;  // 2: the fcc cell of the example; 8 or 64: simple cubic cells
  double ecut;
  int nbnd;  // 0: the program's default
};

const cell cases[] = {{"si8-16-20", 8, 20.0, 0},  {"si8-16-30", 8, 30.0, 0},
                      {"si8-20-20", 8, 20.0, 20}, {"si8-20-30", 8, 30.0, 20},
                      {"si64", 64, 30.0, 0},      {"si2", 2, 30.0, 0}};

std::string input_text(const cell& c, const std::string& pseudo_dir, const std::string& outdir,
                       int max_iterations) {
  std::ostringstream s;
  s << "&CONTROL\n  calculation = 'scf'\n  prefix = 'bench'\n  outdir = '" << outdir
    << "'\n  verbosity = 'high'\n  disk_io = 'none'\n  pseudo_dir = '" << pseudo_dir << "'\n/\n"
    << "&SYSTEM\n  ibrav = " << (c.atoms == 2 ? 2 : 1)
    << "\n  celldm(1) = " << (c.atoms == 64 ? 20.40 : 10.20) << "\n  nat = " << c.atoms
    << "\n  ntyp = 1\n  ecutwfc = " << c.ecut << "\n  input_dft = 'PZ'\n";
  if (c.nbnd > 0) s << "  nbnd = " << c.nbnd << "\n";
  s << "/\n&ELECTRONS\n  conv_thr = 1.0d-10\n  mixing_beta = 0.7\n  electron_maxstep = "
    << max_iterations << "\n/\nATOMIC_SPECIES\n  Si  28.0855  Si.gth\nATOMIC_POSITIONS alat\n";
  s.setf(std::ios::fixed);
  s.precision(6);
  if (c.atoms == 2) {
    s << "  Si  0.00  0.00  0.00\n  Si  0.25  0.25  0.25\nK_POINTS automatic\n  4 4 4 1 1 1\n";
    return s.str();
  }
  const int rep = c.atoms == 8 ? 1 : 2;
  const double base[8][3] = {{0, 0, 0},          {0, 0.5, 0.5},      {0.5, 0, 0.5},
                             {0.5, 0.5, 0},      {0.25, 0.25, 0.25}, {0.25, 0.75, 0.75},
                             {0.75, 0.25, 0.75}, {0.75, 0.75, 0.25}};
  for (int i = 0; i < rep; ++i)
    for (int j = 0; j < rep; ++j)
      for (int k = 0; k < rep; ++k)
        for (const auto& b : base)
          s << "  Si  " << (b[0] + i) / rep << "  " << (b[1] + j) / rep << "  " << (b[2] + k) / rep
            << "\n";
  s << "K_POINTS gamma\n";
  return s.str();
}

int clock_calls(const char* label) {
  std::string l(label);
  l.resize(clocks::label_length, ' ');
  for (int n = 1; n <= clocks::timer_count; ++n)
    if (clocks::timer_name(n) == l) return clocks::calls_done(n);
  return 0;
}

void run_cell(const cell& c, const std::string& pseudo_dir, const fs::path& scratch,
              int max_iterations) {
  const fs::path file = scratch / (c.name + ".in");
  if (mp_world::world_rank == 0) {
    std::ofstream(file) << input_text(c, pseudo_dir, (scratch / "out").string() + "/",
                                      max_iterations);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  read_input::read_input_file("PW", file.string());
  init_clocks(true);
  start_clock("TARVEL");
  check_stop::check_stop_init(input_parameters::max_seconds);
  sorvane::iosys();
  sorvane::setup();
  sorvane::init_run();

  // One potential per SCF iteration; a diagonalization made again at a lowered threshold adds a
  // sum_band call but no iteration.
  const int potentials_before = clock_calls("v_of_rho");
  tally.clear();
  tally.on = true;
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  sorvane::electrons();
  MPI_Barrier(MPI_COMM_WORLD);
  const double wall = MPI_Wtime() - t0;
  tally.on = false;
  const int iterations = std::max(1, clock_calls("v_of_rho") - potentials_before);
  const int diagonalizations = clock_calls("sum_band");
  const bool converged = control_flags::scf_converged;
  print_clock_pw();

  // The floor of the calls made.
  const auto& d = fft_base::dffts;
  const run_floor fl = measure_floor();
  const long transforms = fl.transforms, calls = fl.calls, problems = fl.problems;
  const int largest = fl.largest;
  const double* most = fl.most;

  const int out = 6;
  edit::writef(out,
               "(/5x,'SCF iterations benchmark: ',a,', ',i3,' Si atoms, ',i2,' processes, grid ',"
               "i4,'x',i4,'x',i4,', ',i3,' bands, ',f5.1,' Ry')",
               c.name, c.atoms, mp_world::nproc, d.nr1, d.nr2, d.nr3, band_set::nbnd, c.ecut);
  edit::writef(out,
               "(7x,'iterations',i4,a,'   diagonalizations',i4,'   h_psi calls',i6,"
               "'   transform pairs',i8,'   subspace problems',i6,' (largest',i5,')')",
               iterations, converged ? " (converged)" : " (NOT converged)", diagonalizations,
               int(calls), int(transforms), int(problems), largest);
  edit::writef(out,
               "(7x,'s per iteration',f10.4,'   floor',f10.4,' = FFT',f9.4,' + gemm',f9.4,"
               "' + eigensolver',f9.4,'   ratio',f7.2)",
               wall / iterations, most[0] / iterations, most[1] / iterations, most[2] / iterations,
               most[3] / iterations, wall / most[0]);
  edit::writef(
      out, "(7x,'estimate-plan floor',f10.4,' = FFT',f9.4,' + gemm + eigensolver   ratio',f7.2)",
      fl.estimate[0] / iterations, fl.estimate[1] / iterations, wall / fl.estimate[0]);
  file_units::flush(out);

  close_files(true);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  mp_global::mp_startup({.diag_in_band_group = true});
  environment::environment_start("TARVEL");
  const std::string which = argc > 1 ? argv[1] : "si8-16-30";
  const int max_iterations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  std::string pseudo_dir;
  if (argc > 3) {
    pseudo_dir = argv[3];
  } else {
    const fs::path exe = fs::canonical("/proc/self/exe");
    pseudo_dir = (exe.parent_path().parent_path().parent_path() / "examples" / "si-scf").string();
  }
  int pid = static_cast<int>(getpid());  // the scratch folder of this run, named by rank 0
  MPI_Bcast(&pid, 1, MPI_INT, 0, MPI_COMM_WORLD);
  const fs::path scratch =
      fs::temp_directory_path() / ("bench_groundstate_scf_iterations_" + std::to_string(pid));
  if (mp_world::world_rank == 0) fs::create_directories(scratch / "out");
  MPI_Barrier(MPI_COMM_WORLD);
  const cell* chosen = nullptr;
  for (const auto& c : cases)
    if (c.name == which) chosen = &c;
  if (chosen) {
    run_cell(*chosen, pseudo_dir, scratch, max_iterations);
  } else {
    edit::writef(6, "(5x,'bench_groundstate_scf_iterations: unknown case ',a)", which);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (mp_world::world_rank == 0) fs::remove_all(scratch);
  environment::environment_end("TARVEL");
  mp_global::mp_global_end();
  return 0;
}
