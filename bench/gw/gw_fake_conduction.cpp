// Time and peak memory of the three fake-conduction builders of quasiprep on a cubic Gamma-point
// cell with random orthonormal valence states (s_pmat 0.01, the custom grid of ratio 1):
// fake_conduction_wannier (products in plane waves, incremental Gram-Schmidt), fake_conduction_real
// (products kept on the grid's points, cut to the wave sphere by a forward and an inverse
// transform per pair of products) and fake_conduction_wannier_real (wannier_thres 0: every point
// kept; each product cut the same way). The floor is the plain dgemm calls of the plane-wave
// run, replayed with their shapes (per valence state the overlap with the fcw states so far and
// their subtraction, the fcw states counted from the run's "FK GS" lines; per fake state the
// overlaps with the valence products and the product-matrix update), on this process's plane
// waves. Times are the slowest process's; the peak memory is the largest resident high-water
// mark of the processes during each builder (reset before it). The builders' own clocks follow,
// those of process 0 (fc_loop: the products, fc_dgemm: their projection, fc_cut: the cuts of
// fake_conduction_real). One cell per run:
//   ch4   the quasiprep fixture's cell: 10-bohr cube, ecutwfc 15 Ry, 4 valence states,
//         pmat_cutoff 2.0 Ry;
//   si8   diamond silicon, 8 atoms (10.26-bohr cube), 30 Ry, 16 valence states, 2.0 Ry;
//   si64  64 atoms (20.52-bohr cube), 30 Ry, 128 valence states, pmat_cutoff 0.2 Ry (19 fake
//         states, 2432 fcw states, about 26 s on one process for the plane-wave builder; each
//         fake state adds 128 products and the time grows with their square).
// A second argument replaces pmat_cutoff; a third, "pw", runs the plane-wave builder alone.
//
//   mpiexec -n N build/bench/bench_gw_fake_conduction ch4|si8|si64 [pmat_cutoff] [pw]
// The scratch files go to ./bench_fc_work.
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/optimal_driver.hpp"
#include "gw/pola_basis/fake_conduction.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "tests/numeric/basis_test_util.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace fk = fake_cond_mod;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

struct cell {
  const char* name;
  double edge, ecutwfc;
  int valence;
  double pmat_cutoff;
};

double slowest(double t) {
  MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, world);
  return t;
}

// One plain dgemm of c(m, n) = a(k, m)^T b(k, n) (trans) or a(m, k) b(k, n) on random data.
struct dgemm_floor {
  std::vector<double> a, b, c;
  double seconds = 0.0;
  void run(bool trans, int m, int n, int k) {
    if (m < 1 || n < 1 || k < 1) return;
    a.assign(static_cast<std::size_t>(m) * k, 1e-3);
    b.assign(static_cast<std::size_t>(k) * n, 2e-3);
    c.assign(static_cast<std::size_t>(m) * n, 0.0);
    const double t0 = MPI_Wtime();
    if (trans)
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, n, k, 2.0, a.data(), k, b.data(), k,
                  0.0, c.data(), m);
    else
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, n, k, -1.0, a.data(), m, b.data(),
                  k, 1.0, c.data(), m);
    seconds += MPI_Wtime() - t0;
  }
};

// The resident high-water mark of this process in kB, and its reset (Linux: "5" to clear_refs).
long peak_kb() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(world);
  init_clocks(true);
  const int rank = basistest::rank_of(world), nproc = basistest::size_of(world);
  const std::string which = argc > 1 ? argv[1] : "ch4";
  cell c{"ch4", 10.0, 15.0, 4, 2.0};
  if (which == "si8") c = {"si8", 10.26, 30.0, 16, 2.0};
  if (which == "si64") c = {"si64", 20.52, 30.0, 128, 0.2};
  if (which != "ch4" && which != "si8" && which != "si64") {
    if (rank == 0) std::fprintf(stderr, "bench_gw_fake_conduction: cell ch4, si8 or si64\n");
    MPI_Abort(world, 1);
  }
  if (argc > 2) c.pmat_cutoff = std::atof(argv[2]);

  // The cell and its plane waves (Gamma, stored half).
  control_flags::gamma_only = true;
  kpoint_set::nks = 0;
  cell_base::alat = c.edge;
  cell_base::tpiba = 2.0 * std::numbers::pi / c.edge;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  cell_base::omega = c.edge * c.edge * c.edge;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) cell_base::at(i, j) = cell_base::bg(i, j) = i == j ? 1.0 : 0.0;
  const basistest::lattice l = basistest::lattice_of({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  const double gcut_wave = c.ecutwfc / cell_base::tpiba2;
  basistest::basis b{l, 4.0 * gcut_wave, 4.0 * gcut_wave, true, world};
  gvecw::ecutwfc = c.ecutwfc;
  gvecw::gcut_wave = gcut_wave;
  int npw = 0;
  while (npw < gvect::ngm && gvect::gg(npw + 1) <= gcut_wave + 1e-10) ++npw;
  kpoint_basis::npw = kpoint_basis::npwx = npw;
  kpoint_basis::igk = farray<int, 1>(std::max(npw, 1));
  kpoint_basis::g2kin = farray<double, 1>(std::max(npw, 1));
  for (int g = 1; g <= npw; ++g) kpoint_basis::igk(g) = g;
  const int nv = c.valence;
  band_set::nbnd = nv;
  band_set::wg = farray<double, 2>(nv, 2);
  band_set::wg.fill(2.0);
  spin_layout::nspin = 1;
  wavefunctions_module::evc = farray<cplx, 2>(std::max(npw, 1), nv);
  mp_bands::bgrp_comm = world;
  wannier_gw::options = wannier_gw::gw_run_options{};
  wannier_gw::options.num_nbndv(1) = nv;
  wannier_gw::options.num_nbndv_min(1) = nv;
  wannier_gw::options.num_nbnds = nv;
  int npw_total = npw;
  MPI_Allreduce(MPI_IN_PLACE, &npw_total, 1, MPI_INT, MPI_SUM, world);

  // Random valence states, orthonormalized (real G = 0 coefficient).
  farray<cplx, 3> states(std::max(npw, 1), nv, 2);
  states.fill(cplx{});
  std::mt19937 gen(17 + rank);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int v = 1; v <= nv; ++v)
    for (int ig = 1; ig <= npw; ++ig) {
      const double damp = 1.0 / (1.0 + kpoint_basis::igk(ig) * 1e-2);
      states(ig, v, 1) = cplx(u(gen), ig == 1 && gvect::first_nonzero_g == 2 ? 0.0 : u(gen)) * damp;
    }
  int kept = 0;
  wannier_gw::optimal_gram_schmidt(nv, states.column(1), std::max(npw, 1), 0, 0.0, kept);

  const std::string dir = std::filesystem::absolute("bench_fc_work").string() + "/";
  if (rank == 0) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  MPI_Barrier(world);
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("fc", io_files::name_length);
  io_files::proc_suffix = std::to_string(rank + 1);

  // One builder's run, its report on a file of this process: the slowest process's seconds, the
  // largest high-water mark and the "FK GS" counts.
  const std::string report = dir + "report" + std::to_string(rank) + ".txt";
  struct outcome {
    double seconds = 0.0;
    long peak = 0;
    int n_fcw = 0;
    std::vector<int> gs;
  };
  auto timed = [&](auto&& builder) {
    outcome o;
    file_units::open_spec to_file;
    to_file.file = report;
    to_file.status = "replace";
    file_units::open(6, to_file);
    reset_peak();
    MPI_Barrier(world);
    const double t0 = MPI_Wtime();
    builder();
    o.seconds = slowest(MPI_Wtime() - t0);
    o.peak = peak_kb();
    MPI_Allreduce(MPI_IN_PLACE, &o.peak, 1, MPI_LONG, MPI_MAX, world);
    o.n_fcw = fk::fcw_number;
    fk::free_fake_conduction();
    file_units::close(6);
    file_units::reconnect_standard(6);
    std::ifstream f(report);
    for (std::string line; std::getline(f, line);)
      if (auto p = line.find("FK GS"); p != std::string::npos)
        o.gs.push_back(std::stoi(line.substr(p + 5)));
    return o;
  };
  const outcome pw = timed([&] {
    fk::fake_conduction_wannier(c.pmat_cutoff, wannier_gw::options.s_pmat, states.view(), false,
                                states.view(), false);
  });
  const double t_run = pw.seconds;
  const int n_fcw = pw.n_fcw;
  const std::vector<int>& gs = pw.gs;
  int numpw_pw = 0;
  {
    std::ifstream f(report);
    for (std::string line; std::getline(f, line);)
      if (auto p = line.find("Number of projected orthonormalized plane waves:");
          p != std::string::npos)
        numpw_pw = std::stoi(line.substr(p + 48));
  }

  // The floor: the run's dgemm calls on this process's plane waves.
  dgemm_floor fl;
  MPI_Barrier(world);
  int before = 0;
  for (int n_new : gs) {
    fl.run(true, before, numpw_pw, 2 * npw);   // overlaps with the fcw states so far
    fl.run(false, 2 * npw, numpw_pw, before);  // their subtraction
    before += n_new;
  }
  const int l_blk = (n_fcw + nproc - 1) / nproc;
  const int nsize = std::max(0, std::min(l_blk, n_fcw - rank * l_blk));
  for (int ii = 1; ii <= numpw_pw; ++ii) {
    fl.run(true, n_fcw, nv, 2 * npw);  // fcw states against the products of one fake state
    fl.run(false, n_fcw, nsize, nv);   // the product-matrix update
  }
  const double t_floor = slowest(fl.seconds);

  if (rank == 0)
    edit::writef(6,
                 "(5x,a,'  processes',i3,'  plane waves',i7,'  valence',i5,'  fake states',i6,"
                 "'  fcw',i7,'  fake_conduction_wannier',f10.3,' s   dgemm floor',f10.3,' s   "
                 "ratio',f8.2,'   peak',i9,' kB')",
                 std::string(c.name), nproc, npw_total, nv, numpw_pw, n_fcw, t_run, t_floor,
                 t_run / t_floor, pw.peak);
  // The run's own clocks (this process): the products, the projection on the fcw states.
  if (rank == 0)
    for (const char* label : {"fc_optimal", "fc_merge", "fc_loop", "fc_dgemm"}) print_clock(label);

  if (argc <= 3 || std::string(argv[3]) != "pw") {
    // The real-space builders on the same states; each cut is two transforms of the grid per
    // pair of products (every product of a valence state for fake_conduction_real, the
    // numpw_pw products of an orbital for the thresholded builder).
    auto clock = [](const char* label) { return std::max(get_clock(label), 0.0); };
    const double loop0 = clock("fc_loop"), dgemm0 = clock("fc_dgemm");
    const outcome rs = timed([&] {
      fk::fake_conduction_real(c.pmat_cutoff, wannier_gw::options.s_pmat, states.view(), false,
                               states.view(), false);
    });
    if (rank == 0)
      edit::writef(6,
                   "(5x,'fake_conduction_real on process 0: fc_loop',f9.3,' s, of which fc_cut',"
                   "f9.3,' s;  fc_dgemm',f9.3,' s')",
                   clock("fc_loop") - loop0, clock("fc_cut"), clock("fc_dgemm") - dgemm0);
    for (int v = 1; v <= nv; ++v)
      for (int ig = 1; ig <= npw; ++ig) wavefunctions_module::evc(ig, v) = states(ig, v, 1);
    wannier_gw::options.wannier_thres = 0.0;
    const outcome wr =
        timed([&] { fk::fake_conduction_wannier_real(c.pmat_cutoff, wannier_gw::options.s_pmat); });
    const long cuts = 2L * nv * ((numpw_pw + 1) / 2);
    if (rank == 0) {
      edit::writef(6,
                   "(5x,a,'  fake_conduction_real        ',f10.3,' s   ratio',f8.2,'   against "
                   "plane waves',f7.2,'   peak',i9,' kB   fcw',i7,'   cut transforms',i8)",
                   std::string(c.name), rs.seconds, rs.seconds / t_floor, rs.seconds / t_run,
                   rs.peak, rs.n_fcw, cuts);
      edit::writef(6,
                   "(5x,a,'  fake_conduction_wannier_real',f10.3,' s   ratio',f8.2,'   against "
                   "plane waves',f7.2,'   peak',i9,' kB   fcw',i7,'   cut transforms',i8)",
                   std::string(c.name), wr.seconds, wr.seconds / t_floor, wr.seconds / t_run,
                   wr.peak, wr.n_fcw, cuts);
    }
  }
  MPI_Barrier(world);
  if (rank == 0) std::filesystem::remove_all(dir);
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
