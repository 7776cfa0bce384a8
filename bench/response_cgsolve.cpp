// Time per iteration of the Sternheimer solver (cgsolve_all with ch_psi_all and cg_psi) for the
// 128 occupied bands of a 64-atom silicon cell at one k point, 30 Ry (about 24000 plane waves,
// 256 projector functions), as a multiple of its floor measured in the same run: h_psi applied
// to as many bands as the solver passed to its operator. Times are the best of the repetitions.
//
//   build/bench/bench_response_cgsolve [repetitions]
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "bench/floor.hpp"
#include "fft/fft_base.hpp"
#include "fft/stick_base.hpp"
#include "fft/stick_set.hpp"
#include "groundstate/band_set.hpp"
#include "groundstate/h_psi.hpp"
#include "groundstate/kpoint_basis.hpp"
#include "numeric/becmod.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/lr_state.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

// Builds a synthetic crystal directly in the library's global state, then times a linear solve and
// a bare Hamiltonian application on it. The setup step fills the grids, atoms, projectors,
// potential and k point in dependency order, and main adds the bands, energies and preconditioner.
// The operator given to the solver is a counting wrapper, and its count scales the Hamiltonian
// time into the floor. The weak declaration lets the program link without OpenBLAS, in which case
// the symbol's address is null and must be tested before the call.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

// Four valence electrons per silicon atom, two per band, give 64 * 4 / 2 = 128 bands. One s and
// three p functions give nh = 4, hence 64 * 4 = 256 projectors.
constexpr int nbands = 128, natoms = 64, nh = 4;
// Expressed in units of (2 pi / alat)^2, about 320. The reciprocal cell has unit volume in these
// units, so the sphere holds about 4/3 pi 320^1.5 = 24000 plane waves.
const double gcutw = 30.0 / std::pow(2.0 * std::numbers::pi / 20.52, 2);  // 30 Ry

void release() {
  becmod::deallocate_bec_type(becmod::becp);
  gvect::deallocate_gvect();
  gvecs::deallocate_gvecs();
  gvect::gshell_sq_own.deallocate();
  gvect::gshell_sq = {};
  fft_types::fft_dlay_deallocate(fft_base::dfft_dense);
  fft_types::fft_dlay_deallocate(fft_base::dffts);
  fft_base::dfft_dense = {};
  fft_base::dffts = {};
  stick_base::sticks_deallocate();
  uspp::deallocate_uspp();
  uspp_param::upf.deallocate();
}

// The model: the 64-atom cubic cell of diamond silicon (alat 20.52 bohr), one species with s and
// p projectors, a smooth random potential, one general k point with its projectors.
void setup(bool gamma) {
  // Also runs before anything has been allocated, so each call in release() has to accept empty
  // state.
  release();
  // The fixed seed repeats the same model in every run. deeq draws first and the potential
  // continues the sequence, so reordering those loops changes both.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  control_flags::gamma_only = gamma;
  cell_base::alat = 20.52;
  // Both lattices are the identity: direct vectors are in units of alat, reciprocal ones in 2 pi /
  // alat.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) cell_base::at(i, j) = cell_base::bg(i, j) = i == j ? 1.0 : 0.0;
  cell_base::omega = 20.52 * 20.52 * 20.52;
  cell_base::tpiba = 2.0 * std::numbers::pi / cell_base::alat;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  const std::array<double, 3> k =
      gamma ? std::array<double, 3>{0, 0, 0} : std::array<double, 3>{0.11, -0.23, 0.31};
  // Products of two wavefunctions reach twice the wavefunction radius, which is four times its
  // squared cutoff.
  const double gcutm = 4.0 * gcutw;
  const double kk = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
  auto& dense = fft_base::dfft_dense;
  auto& smooth = fft_base::dffts;
  realspace_grid_init(dense, cell_base::at.view(), cell_base::bg.view(), gcutm);
  realspace_grid_init(smooth, cell_base::at.view(), cell_base::bg.view(), gcutm);
  int ngw = 0, ngm = 0, ngs = 0;
  // |k+G| <= sqrt(gcutw) allows |G| up to sqrt(gcutw) + |k|, so the wavefunction sticks use the
  // enlarged radius: (17.89 + 0.40)^2 is about 334.5 instead of 320.
  stick_set::pstickset(gamma, cell_base::bg, gcutm,
                       (std::sqrt(gcutw) + kk) * (std::sqrt(gcutw) + kk), gcutm, dense, smooth, ngw,
                       ngm, ngs, 0, 0, 1, MPI_COMM_SELF, 1, false, 6);
  gvect::gcutm = gcutm;
  gvecs::gcut_smooth = gcutm;
  gvect::gvect_init(ngm, MPI_COMM_SELF);
  gvecs::gvecs_init(ngs, MPI_COMM_SELF);
  ggen(gamma, cell_base::at.view(), cell_base::bg.view());

  ions_base::nsp = 1;
  ions_base::nat = natoms;
  ions_base::ityp.allocate(natoms);
  ions_base::tau.allocate(3, natoms);
  {
    // Two conventional cells per side, four fcc sites and two basis atoms make 8 * 4 * 2 = 64
    // atoms. The factor 0.5 rescales to the doubled cell: x = 1, y = z = 0, f = 1, b = 1 gives
    // (0.625, 0.375, 0.375).
    const double fcc[4][3] = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    int na = 0;
    for (int x = 0; x < 2; ++x)
      for (int y = 0; y < 2; ++y)
        for (int z = 0; z < 2; ++z)
          for (int f = 0; f < 4; ++f)
            for (int b = 0; b < 2; ++b) {
              ++na;
              ions_base::ityp(na) = 1;
              const double cell[3] = {double(x), double(y), double(z)};
              for (int c = 0; c < 3; ++c)
                ions_base::tau(c + 1, na) = 0.5 * (cell[c] + fcc[f][c] + 0.25 * b);
            }
  }
  uspp_param::upf.allocate(1);
  uspp_param::upf(1).number_of_proj = 2;
  uspp_param::nh(1) = nh;
  uspp_param::nh_max = nh;
  uspp_param::nbeta_max = 2;
  uspp_param::l_max_beta = 1;
  uspp::indv.allocate(nh, 1);
  uspp::nhtol.allocate(nh, 1);
  uspp::nhtolm.allocate(nh, 1);
  // The combined index l * l + m runs 1 for s, then 2, 3, 4 for p, while indv gives 1, 2, 2, 2
  // because the three p functions share one radial table.
  for (int l = 0, ih = 0; l <= 1; ++l)
    for (int m = 1; m <= 2 * l + 1; ++m) {
      ++ih;
      uspp::indv(ih, 1) = l + 1;
      uspp::nhtol(ih, 1) = l;
      uspp::nhtolm(ih, 1) = l * l + m;
    }
  uspp::indv_ijkb0.allocate(natoms);
  // Zero-based offset of an atom's block: atom 3 has offset 8 and owns projectors 9 to 12.
  for (int na = 1; na <= natoms; ++na) uspp::indv_ijkb0(na) = nh * (na - 1);
  uspp::nkb = nh * natoms;
  uspp::okvan = false;
  uspp::deeq.allocate(nh, nh, natoms, 1);
  // One draw fills both mirrored elements, keeping the real matrix symmetric and the nonlocal term
  // Hermitian.
  for (int na = 1; na <= natoms; ++na)
    for (int j = 1; j <= nh; ++j)
      for (int i = 1; i <= j; ++i) uspp::deeq(i, j, na, 1) = uspp::deeq(j, i, na, 1) = u(rng);
  // The phase exp(-2 pi i G.tau) factors into one table per axis, indexed by signed Miller index.
  // Using tau's Cartesian components directly relies on the identity lattice.
  const int nr[3] = {dense.nr1, dense.nr2, dense.nr3};
  farray<cplx, 2>* eig[3] = {&gvect::eigts1, &gvect::eigts2, &gvect::eigts3};
  for (int a = 0; a < 3; ++a) {
    eig[a]->allocate({-nr[a], nr[a]}, natoms);
    for (int na = 1; na <= natoms; ++na)
      for (int n = -nr[a]; n <= nr[a]; ++n)
        (*eig[a])(n, na) = std::polar(1.0, -2.0 * std::numbers::pi * n * ions_base::tau(a + 1, na));
  }
  namespace it = interpolation_tables;
  it::nqx = static_cast<int>((std::sqrt(gcutw) + kk) * cell_base::tpiba / it::dq) + 10;
  it::tab.allocate(it::nqx, 2, 1);
  for (int nb = 1; nb <= 2; ++nb)
    for (int iq = 1; iq <= it::nqx; ++iq) {
      // Row 1 is q = 0. The s column is a Gaussian; the p column has an extra factor q and
      // vanishes there.
      const double q = (iq - 1) * it::dq;
      it::tab(iq, nb, 1) = std::pow(q, nb - 1) * std::exp(-0.3 * q * q);
    }
  local_potential::vrs.allocate(dense.nnr, 1);
  for (auto& v : local_potential::vrs) v = 0.2 * u(rng);

  kpoint_set::xk(1, 1) = k[0];
  kpoint_set::xk(2, 1) = k[1];
  kpoint_set::xk(3, 1) = k[2];
  kpoint_basis::current_kpoint = 1;
  // Provisional upper bound, since npw is known only after gk_sort. It is then tightened to npw,
  // so the arrays allocated below carry no padding.
  kpoint_basis::npwx = gvect::ngm;
  farray<int, 1> igk(gvect::ngm);
  farray<double, 1> gk(gvect::ngm);
  int npw = 0;
  gk_sort(k, gvect::ngm, gvect::g.view(), gcutw, npw, igk.view(), gk.view());
  kpoint_basis::npw = npw;
  kpoint_basis::npwx = npw;
  kpoint_basis::igk.allocate(npw);
  kpoint_basis::g2kin.allocate(npw);
  for (int i = 1; i <= npw; ++i) kpoint_basis::igk(i) = igk(i);
  g2_kin(1);
  uspp::vkb.allocate(npw, uspp::nkb);
  init_us_2(npw, kpoint_basis::igk.view(), k, uspp::vkb.view());
  becmod::allocate_bec_type(uspp::nkb, nbands, becmod::becp);
  uspp::qq.allocate(nh, nh, 1);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  // Non-numeric or non-positive arguments become one repetition; without an argument there are
  // two.
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  mp_images::image_comm = MPI_COMM_SELF;
  mp_bands::bgrp_comm = MPI_COMM_SELF;
  mp_bands::bgrp_cross_comm = MPI_COMM_SELF;
  setup(false);
  const int npw = kpoint_basis::npw, lda = kpoint_basis::npwx;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Occupied bands at k+q = k: smooth random functions; energies below the spectrum, so that
  // the operator is positive definite and the solver converges as it does on real bands.
  farray<cplx, 2> evq(lda, nbands), rhs(lda, nbands), dpsi(lda, nbands), hpsi(lda, nbands);
  for (int b = 1; b <= nbands; ++b)
    for (int j = 1; j <= npw; ++j) {
      // Damps high kinetic energies: the factor is 1 at g2kin = 0 and 1/30 at 29.
      const double damp = 1.0 / (1.0 + kpoint_basis::g2kin(j));
      evq(j, b) = damp * cplx(u(rng), u(rng));
      rhs(j, b) = damp * cplx(u(rng), u(rng));
    }
  // Stores a pointer to a local array, so evq must outlive every use of the operator.
  eqv::evc_kq = &evq;
  eqv::igkq = &kpoint_basis::igk;
  eqv::npw_kq = npw;
  qpoint::lgamma = true;
  qpoint::ikqs.allocate(1);
  qpoint::ikqs(1) = 1;
  band_set::nbnd = nbands;
  control_lr::nbnd_occ(1) = nbands;
  control_lr::alpha_pv = 1.0;
  farray<double, 1> e(nbands);
  for (int b = 1; b <= nbands; ++b) e(b) = -1.0 - 0.001 * b;
  farray<double, 2> h_diag(lda, nbands);
  // Inverse kinetic energy as preconditioner, capped at 1: g2kin = 0.5 gives 1, g2kin = 20 gives
  // 0.05.
  for (int b = 1; b <= nbands; ++b)
    for (int j = 1; j <= npw; ++j) h_diag(j, b) = 1.0 / std::max(1.0, kpoint_basis::g2kin(j));

  long applied = 0;  // bands passed to the operator
  lr_operator op = [&](int n, fview<cplx, 2> x, fview<cplx, 2> ax, fview<const double, 1> ee,
                       int ik, int m) {
    // Counts bands rather than calls, so a call on 40 bands adds 40.
    applied += m;
    ch_psi_all(n, x, ax, ee, ik, m);
  };
  int kter = 0;
  bool conv = false;
  double anorm = 0.0;
  long applied_per_solve = 0;
  const double t_solve = bench::best_of(reps, [&] {
    // Without this reset, later repetitions would start from the previous solution and time a
    // shorter solve. The counter restarts too, so it covers a single solve.
    dpsi.fill(cplx{});
    applied = 0;
    cgsolve_all(op, cg_psi, e.view(), rhs.view(), dpsi.view(), h_diag.view(), lda, npw, 1e-5, 1,
                kter, conv, anorm, nbands, 1);
    applied_per_solve = applied;
  });
  const double t_hpsi =
      bench::best_of(reps, [&] { h_psi(lda, npw, nbands, evq.view(), hpsi.view()); });
  // Average per band: 1280 bands passed would be 10 applications, making the floor ten times the
  // full-block h_psi time.
  const double applications = double(applied_per_solve) / nbands;
  const double floor = applications * t_hpsi;
  edit::writef(6, "(5x,'npw',i7,'  nkb',i5,'  bands',i4,'  grid',3i4)", npw, uspp::nkb, nbands,
               fft_base::dffts.nr1, fft_base::dffts.nr2, fft_base::dffts.nr3);
  edit::writef(6, "(5x,'converged ',l1,'  iterations',i4,'  operator applications',f8.2)", conv,
               kter, applications);
  edit::writef(6,
               "(5x,'cgsolve_all',f10.3,' s   floor (h_psi on as many bands)',f10.3,' s   ratio',"
               "f6.2)",
               t_solve, floor, t_solve / floor);
  // Comes after the report, which still reads nkb and the grid dimensions.
  release();
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
