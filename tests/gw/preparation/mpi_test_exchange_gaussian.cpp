// The exchange energy of one normalized Gaussian orbital, rho = (a/pi)^(3/2) exp(-a r^2), doubly
// occupied, in a cube much wider than the orbital, with the Coulomb interaction truncated at a
// radius R (the orbital and R fit in the cube without touching their images): the state's
// exchange energy is minus the analytic self-Coulomb energy, 2 sqrt(2a/pi) Ry, to 1e-5 relative;
// a truncation radius of 0 gives 0. The cube's G vectors and FFT layouts are spread over all
// processes, so the G = 0 term must be taken once however the vectors are shared.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "gw/preparation/exchange_energies.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using namespace sorvane::wannier_gw;
using hamtest::cplx;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
constexpr double pi = std::numbers::pi;

// A cube of edge edge_bohr, its G vectors up to gcutw (tpiba^2) and 4 gcutw on the dense grid,
// one Gamma-point state: the Gaussian exp(-a r^2 / 2) centred at the origin, normalized.
void build_cube(double edge_bohr, double gcutw, double a) {
  hamtest::release();
  hamtest::single_band_group(world);
  control_flags::gamma_only = true;
  spin_layout::nspin = 1;
  spin_layout::current_spin = 1;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) cell_base::at(i, j) = cell_base::bg(i, j) = i == j ? 1.0 : 0.0;
  cell_base::alat = edge_bohr;
  cell_base::omega = edge_bohr * edge_bohr * edge_bohr;
  cell_base::tpiba = 2.0 * pi / edge_bohr;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  mp_images::image_comm = world;
  mp_images::nproc_image = hamtest::size_of(world);
  mp_images::image_rank = hamtest::rank_of(world);
  const double gcutm = 4.0 * gcutw;
  auto& dense = fft_base::dfft_dense;
  auto& smooth = fft_base::dffts;
  realspace_grid_init(dense, cell_base::at.view(), cell_base::bg.view(), gcutm);
  realspace_grid_init(smooth, cell_base::at.view(), cell_base::bg.view(), gcutm);
  int ngw = 0, ngm = 0, ngs = 0;
  stick_set::pstickset(true, cell_base::bg, gcutm, gcutw, gcutm, dense, smooth, ngw, ngm, ngs,
                       hamtest::rank_of(world), 0, hamtest::size_of(world), world, 1, false, 6);
  gvect::gcutm = gcutm;
  gvecs::gcut_smooth = gcutm;
  gvect::gvect_init(ngm, world);
  gvecs::gvecs_init(ngs, world);
  ggen(true, cell_base::at.view(), cell_base::bg.view());
  kpoint_basis::npwx = std::max(gvect::ngm, 1);
  farray<int, 1> igk(kpoint_basis::npwx);
  farray<double, 1> gk(kpoint_basis::npwx);
  int npw = 0;
  const std::array<double, 3> gamma{0.0, 0.0, 0.0};
  gk_sort(gamma, gvect::ngm, gvect::g.view(), gcutw, npw, igk.view(), gk.view());
  kpoint_basis::npw = npw;
  kpoint_basis::igk.allocate(kpoint_basis::npwx);
  for (int i = 1; i <= npw; ++i) kpoint_basis::igk(i) = igk(i);
  band_set::nbnd = 1;
  band_set::wg = farray<double, 2>(1, 1);
  band_set::wg(1, 1) = 2.0;
  (void)a;
}

// c_G = (1/sqrt(omega)) (a/pi)^(3/4) (2 pi/a)^(3/2) exp(-G^2/(2a)), scaled to sum |c|^2 = 1
// over the whole sphere.
farray<cplx, 3> gaussian_state(double a) {
  const int npw = kpoint_basis::npw;
  farray<cplx, 3> c(kpoint_basis::npwx, 1, 1);
  double norm = 0.0;
  for (int g = 1; g <= npw; ++g) {
    const double g2 = gvect::gg(kpoint_basis::igk(g)) * cell_base::tpiba2;
    const double v = std::pow(a / pi, 0.75) * std::pow(2.0 * pi / a, 1.5) *
                     std::exp(-g2 / (2.0 * a)) / std::sqrt(cell_base::omega);
    c(g, 1, 1) = v;
    norm += (g2 < 1e-12 ? 1.0 : 2.0) * v * v;
  }
  MPI_Allreduce(MPI_IN_PLACE, &norm, 1, MPI_DOUBLE, MPI_SUM, world);
  for (int g = 1; g <= npw; ++g) c(g, 1, 1) /= std::sqrt(norm);
  return c;
}

struct scope {
  std::string file;
  scope() {
    options = gw_run_options{};
    const int size = hamtest::size_of(world), rank = hamtest::rank_of(world);
    io_roles.image_io = rank == 0;
    io_files::tmp_dir = fixed_text("./", io_files::name_length);
    io_files::prefix = fixed_text("gaussian_np" + std::to_string(size), io_files::name_length);
    file = "./gaussian_np" + std::to_string(size) + ".exchange";
  }
  ~scope() {
    MPI_Barrier(world);
    if (io_roles.image_io) std::remove(file.c_str());
    io_roles.image_io = true;
    options = gw_run_options{};
    band_set::wg.deallocate();
    hamtest::release();
  }
};

}  // namespace

TEST(ExchangeGaussian, SelfCoulombEnergyOfOneOrbital) {
  scope s;
  const double a = 2.0, edge = 12.0;
  build_cube(edge, 40.0 / ((2.0 * pi / edge) * (2.0 * pi / edge)), a);
  const farray<cplx, 3> c = gaussian_state(a);
  const double truth = -2.0 * std::sqrt(2.0 * a / pi);  // Ry
  options.l_truncated_coulomb = true;
  farray<int, 1> nbndv(2);
  nbndv(1) = 1;
  nbndv(2) = 1;
  for (double radius : {4.0, 5.0}) {
    options.truncation_radius = radius;
    farray<double, 2> e_x(1, 1);
    dft_exchange(nbndv, 1, 1, e_x.view(), c.view());
    EXPECT_NEAR(e_x(1, 1) / truth, 1.0, 1e-5) << "R = " << radius << ": " << e_x(1, 1);
  }
  // The file on the I/O process: the count and the value of the last call.
  MPI_Barrier(world);
  if (io_roles.image_io) {
    const exchange_file f = read_exchange_file(s.file, 1);
    EXPECT_EQ(f.num_nbnds, 1);
    ASSERT_EQ(f.records, 2);
    EXPECT_NEAR(f.e_x[0][0] / truth, 1.0, 1e-5);
  }
  options.truncation_radius = 0.0;
  farray<double, 2> e0(1, 1);
  e0(1, 1) = 1.0;
  dft_exchange(nbndv, 1, 1, e0.view(), c.view());
  EXPECT_EQ(e0(1, 1), 0.0);
  // A negative valence count: no valence state, no exchange.
  options.truncation_radius = 4.0;
  nbndv(1) = -1;
  e0(1, 1) = 1.0;
  dft_exchange(nbndv, 1, 1, e0.view(), c.view());
  EXPECT_EQ(e0(1, 1), 0.0);
  options.truncation_radius = 0.0;
}
