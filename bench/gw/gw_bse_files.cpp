// Time of wannier_bse (the files of the Bethe-Salpeter program: every pair significant, s_bse 0,
// dual_bse 4, the truncated interaction) on a cubic Gamma-point cell with random orthonormal
// localized orbitals and a random basis of numw_prod vectors in "wiwjwfc_red", against its floor
// measured in the same run: plain in-place FFTW 3 transforms of the whole dense grid, as many as
// the run makes (the orbitals two per transform, one per pair product), shared by the
// processes, plus one plain dgemm of the Coulomb elements of all pairs with the basis
// (K x 2 npw by 2 npw x pairs) on this process's plane waves. Both times are the slowest
// process's. The run also writes the text copy "vww_quasiprep.dat" of the root's pair
// potentials, which the floor leaves out.
// One cell per run:
//   ch4   the quasiprep fixture's cell: 10-bohr cube, ecutwfc 15 Ry, 4 orbitals, 56 vectors;
//   si8   a 10.26-bohr cube, 30 Ry, 16 orbitals (256 pairs), 200 vectors;
//   si16  a 12.93-bohr cube, 30 Ry, 32 orbitals (1024 pairs), 400 vectors.
//
//   mpiexec -n N build/bench/bench_gw_bse_files ch4|si8|si16
// The scratch files go to ./bench_bse_work.
#include <cblas.h>
#include <fftw3.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/optimal_driver.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/bse_files.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "tests/numeric/basis_test_util.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

struct cell {
  const char* name;
  double edge, ecutwfc;
  int orbitals, numw;
};

double slowest(double t) {
  MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, world);
  return t;
}

// count orthonormal random Gamma-point vectors of npw coefficients (columns of v).
void random_orthonormal(fview<cplx, 2> v, int count, int npw, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n = 1; n <= count; ++n)
    for (int ig = 1; ig <= npw; ++ig) {
      const double damp = 1.0 / (1.0 + ig * 1e-2);
      v(ig, n) = cplx(u(gen), ig == 1 && gvect::first_nonzero_g == 2 ? 0.0 : u(gen)) * damp;
    }
  int kept = 0;
  wannier_gw::optimal_gram_schmidt(count, v, std::max(npw, 1), 0, 0.0, kept);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(world);
  const int rank = basistest::rank_of(world), nproc = basistest::size_of(world);
  const std::string which = argc > 1 ? argv[1] : "ch4";
  cell c{"ch4", 10.0, 15.0, 4, 56};
  if (which == "si8") c = {"si8", 10.26, 30.0, 16, 200};
  if (which == "si16") c = {"si16", 12.93, 30.0, 32, 400};
  if (which != "ch4" && which != "si8" && which != "si16") {
    if (rank == 0) std::fprintf(stderr, "bench_gw_bse_files: cell ch4, si8 or si16\n");
    MPI_Abort(world, 1);
  }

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
  const int nv = c.orbitals, k_count = c.numw;
  band_set::nbnd = nv;
  spin_layout::nspin = 1;
  wannier_gw::options = wannier_gw::gw_run_options{};
  auto& o = wannier_gw::options;
  o.num_nbndv(1) = nv;
  o.num_nbnds = nv;
  o.numw_prod = k_count;
  o.s_bse = 0.0;
  o.dual_bse = 4.0;
  o.l_truncated_coulomb = true;
  o.truncation_radius = 0.45 * c.edge;
  int npw_total = npw;
  MPI_Allreduce(MPI_IN_PLACE, &npw_total, 1, MPI_INT, MPI_SUM, world);

  const std::string dir = std::filesystem::absolute("bench_bse_work").string() + "/";
  if (rank == 0) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  MPI_Barrier(world);
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("bse", io_files::name_length);
  io_files::proc_suffix = std::to_string(rank + 1);
  // The report of every process on a file of its own, in the scratch folder.
  file_units::open_spec to_file;
  to_file.file = dir + "report" + std::to_string(rank) + ".txt";
  to_file.status = "replace";
  file_units::open(6, to_file);

  farray<cplx, 2> orbitals(std::max(npw, 1), nv), basis(std::max(npw, 1), k_count);
  random_orthonormal(orbitals.view(), nv, npw, 17 + rank);
  random_orthonormal(basis.view(), k_count, npw, 91 + rank);
  wannier_gw::ecutoff_global = c.ecutwfc;
  wannier_gw::max_ngm_set();
  int numw = k_count;
  wannier_gw::o_basis_write(numw, basis.view(), false, c.ecutwfc, false);
  // The pair potentials' text copy goes to the working directory: run in the scratch folder.
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  farray<double, 2> o_mat(nv, nv);
  MPI_Barrier(world);
  const double t0 = MPI_Wtime();
  wannier_gw::wannier_bse(1, orbitals.view(), o_mat.view());
  const double t_run = slowest(MPI_Wtime() - t0);
  file_units::close(6);
  file_units::reconnect_standard(6);
  std::filesystem::current_path(here);

  // The floor: the transforms of the run on the whole dense grid with plain FFTW 3, shared by
  // the processes, and one dgemm of the Coulomb elements of every pair.
  const auto& d = fft_base::dfft_dense;
  const int pairs = nv * nv, transforms = (nv + 1) / 2 + pairs;
  const double t_fft =
      bench::fftw_pairs(d.nr1, d.nr2, d.nr3, (transforms + 1) / 2, FFTW_ESTIMATE, 1) / nproc;
  const long ld = 2L * std::max(npw, 1);
  std::vector<double> vw(ld * k_count, 1e-3), rho(ld * pairs, 2e-3), z(1L * k_count * pairs);
  const double t_gemm = bench::best_of(1, [&] {
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, k_count, pairs, 2 * npw, 2.0, vw.data(),
                static_cast<int>(ld), rho.data(), static_cast<int>(ld), 0.0, z.data(), k_count);
  });
  const double t_floor = slowest(t_fft + t_gemm);
  if (rank == 0)
    edit::writef(6,
                 "(5x,a,'  processes',i3,'  plane waves',i7,'  grid',i4,'  orbitals',i4,"
                 "'  pairs',i6,'  numw_prod',i5,'  wannier_bse',f10.3,' s   floor',f10.3,"
                 "' s   ratio',f8.2)",
                 std::string(c.name), nproc, npw_total, d.nr1, nv, pairs, k_count, t_run, t_floor,
                 t_run / t_floor);
  MPI_Barrier(world);
  if (rank == 0) std::filesystem::remove_all(dir);
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
