// The Sternheimer solver on the occupied bands of 64-atom silicon at one k point: the cubic
// cell of 2 x 2 x 2 conventional cells (alat 20.52 bohr, 64 atoms on the diamond sites),
// ecutwfc 30 Ry (about 24000 plane waves), 128 occupied bands, norm-conserving projectors of
// the silicon kind (two s and one p function per atom: 320 projectors) with model radial
// functions and a smooth model local potential. cgsolve_all with ch_psi_all and cg_psi runs on
// random right-hand sides to a residual of 1e-6. Figures: the seconds per solver iteration
// (operator call), next to the floor of the same run, the time h_psi takes on the same number
// of bands (measured on all 128), and the ratio; and the h_psi time itself against its plain
// floor (FFTW 3 transform pairs with FFTW_MEASURE plans on the same grid plus the two OpenBLAS
// zgemm of the projections).
//
//   build/bench/bench_response_cgsolve_all [repetitions of the floors]
#include <cblas.h>
#include <fftw3.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "bench/floor.hpp"
#include "bench/plane_wave_model.hpp"
#include "fft/fft_base.hpp"
#include "fft/stick_base.hpp"
#include "fft/stick_set.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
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

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr int natoms = 64, nocc = 128, nh = 5;
constexpr double alat = 20.52, ecutwfc = 30.0;

// The model at the k point k: cell, G vectors, atoms, projectors, potential; the plane waves
// of k loaded with their projectors.
void setup(const std::array<double, 3>& k) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  control_flags::gamma_only = false;
  bench::set_cubic_cell(alat);
  const double gcutw = ecutwfc / cell_base::tpiba2, gcutm = 4.0 * gcutw;
  const double kk = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
  auto& dense = fft_base::dfft_dense;
  bench::set_serial_grids(false, gcutw, gcutm, kk);

  // Diamond sites of the 2 x 2 x 2 supercell (alat units).
  ions_base::nsp = 1;
  ions_base::nat = natoms;
  ions_base::ityp.allocate(natoms);
  ions_base::tau.allocate(3, natoms);
  const double basis[8][3] = {{0, 0, 0},          {0, 0.5, 0.5},      {0.5, 0, 0.5},
                              {0.5, 0.5, 0},      {0.25, 0.25, 0.25}, {0.25, 0.75, 0.75},
                              {0.75, 0.25, 0.75}, {0.75, 0.75, 0.25}};
  int na = 0;
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z)
        for (const auto& b : basis) {
          ++na;
          ions_base::ityp(na) = 1;
          const int c[3] = {x, y, z};
          for (int i = 1; i <= 3; ++i) ions_base::tau(i, na) = 0.5 * (c[i - 1] + b[i - 1]);
        }
  uspp_param::upf.allocate(1);
  uspp_param::upf(1).number_of_proj = 3;
  uspp_param::nh(1) = nh;
  uspp_param::nh_max = nh;
  uspp_param::nbeta_max = 3;
  uspp_param::l_max_beta = 1;
  uspp::indv.allocate(nh, 1);
  uspp::nhtol.allocate(nh, 1);
  uspp::nhtolm.allocate(nh, 1);
  const int lof[nh] = {0, 0, 1, 1, 1}, betaof[nh] = {1, 2, 3, 3, 3}, lmof[nh] = {1, 1, 2, 3, 4};
  for (int ih = 1; ih <= nh; ++ih) {
    uspp::indv(ih, 1) = betaof[ih - 1];
    uspp::nhtol(ih, 1) = lof[ih - 1];
    uspp::nhtolm(ih, 1) = lmof[ih - 1];
  }
  uspp::indv_ijkb0.allocate(natoms);
  for (int a = 1; a <= natoms; ++a) uspp::indv_ijkb0(a) = nh * (a - 1);
  uspp::nkb = nh * natoms;
  uspp::okvan = false;
  uspp::deeq.allocate(nh, nh, natoms, 1);
  for (int a = 1; a <= natoms; ++a)
    for (int j = 1; j <= nh; ++j)
      for (int i = 1; i <= j; ++i)
        if (lof[i - 1] == lof[j - 1])
          uspp::deeq(i, j, a, 1) = uspp::deeq(j, i, a, 1) = i == j ? 1.0 + 0.2 * u(rng) : 0.1;
  bench::set_structure_factors(natoms);
  namespace it = interpolation_tables;
  it::nqx = static_cast<int>((std::sqrt(gcutw) + kk) * cell_base::tpiba / it::dq) + 10;
  it::tab.allocate(it::nqx, 3, 1);
  for (int nb = 1; nb <= 3; ++nb)
    for (int iq = 1; iq <= it::nqx; ++iq) {
      const double q = (iq - 1) * it::dq;
      it::tab(iq, nb, 1) = (nb == 3 ? q : 1.0) * std::exp(-(0.3 + 0.1 * nb) * q * q);
    }
  local_potential::vrs.allocate(dense.nnr, 1);
  for (auto& v : local_potential::vrs) v = 0.3 * u(rng);

  bench::set_kpoint_basis(k, gcutw, nocc);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  mp_images::image_comm = MPI_COMM_SELF;
  mp_bands::bgrp_comm = MPI_COMM_SELF;
  mp_bands::bgrp_cross_comm = MPI_COMM_SELF;
  mp_bands::ntask_groups = 1;
  setup({0.11, -0.23, 0.31});
  const int npw = kpoint_basis::npw, ld = kpoint_basis::npwx;
  const auto& d = fft_base::dffts;

  // The occupied bands at k+q (here k): the lowest plane waves, orthonormal.
  farray<cplx, 2> evq(ld, nocc);
  for (int b = 1; b <= nocc; ++b) evq(b, b) = 1.0;
  eqv::evc_kq = &evq;
  eqv::igkq = &kpoint_basis::igk;
  eqv::npw_kq = npw;
  qpoint::lgamma = false;
  qpoint::ikks.allocate(1);
  qpoint::ikqs.allocate(1);
  qpoint::ikks(1) = qpoint::ikqs(1) = 1;
  control_lr::nbnd_occ(1) = nocc;
  control_lr::alpha_pv = 1.0;
  band_set::nbnd = nocc;

  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  farray<cplx, 2> rhs(ld, nocc), dpsi(ld, nocc), hpsi(ld, nocc);
  for (int b = 1; b <= nocc; ++b)
    for (int i = 1; i <= npw; ++i) rhs(i, b) = cplx(u(rng), u(rng)) / std::sqrt(double(npw));
  farray<double, 1> e(nocc);
  for (int b = 1; b <= nocc; ++b) e(b) = -1.0 + 0.005 * b;  // below the spectrum
  farray<double, 2> hd(ld, nocc);
  for (int b = 1; b <= nocc; ++b)
    for (int i = 1; i <= npw; ++i) hd(i, b) = 1.0 / std::max(1.0, kpoint_basis::g2kin(i) - e(b));

  // The solver, counting its operator calls and the bands they carry.
  long calls = 0, bands_applied = 0;
  const lr_operator counted = [&](int n, fview<cplx, 2> x, fview<cplx, 2> ax,
                                  fview<const double, 1> ee, int ik, int m) {
    ++calls;
    bands_applied += m;
    ch_psi_all(n, x, ax, ee, ik, m);
  };
  int kter = 0;
  bool conv = false;
  double anorm = 0.0;
  const double t0 = MPI_Wtime();
  cgsolve_all(counted, cg_psi, e.view(), rhs.view(), dpsi.view(), hd.view(), ld, npw, 1e-6, 1, kter,
              conv, anorm, nocc, 1);
  const double t_solver = MPI_Wtime() - t0;

  // Floors: h_psi on all the bands, and its own plain floor.
  farray<cplx, 2> psi = rhs;
  const double t_h = bench::best_of(reps, [&] { h_psi(ld, npw, nocc, psi.view(), hpsi.view()); });
  const double pair = bench::fftw_pairs(d.nr1, d.nr2, d.nr3, 1, FFTW_MEASURE, 5 * reps);
  const double zg = bench::projector_zgemm_floor(npw, uspp::nkb, nocc, reps);
  const double h_floor = nocc * pair + zg;
  const double per_iter = t_solver / std::max<long>(calls, 1);
  const double floor_iter = t_h * double(bands_applied) / nocc / std::max<long>(calls, 1);

  edit::writef(6, "(5x,'atoms',i4,'  npw',i7,'  nkb',i5,'  bands',i5,'  grid',3i4)", natoms, npw,
               uspp::nkb, nocc, d.nr1, d.nr2, d.nr3);
  edit::writef(6, "(5x,'solver: ',i4,' iterations (',i8,' bands), converged',i2,f9.2,' s')",
               static_cast<int>(calls), static_cast<int>(bands_applied), conv ? 1 : 0, t_solver);
  edit::writef(6,
               "(5x,'per iteration',f10.3,' s   floor (h_psi on the same bands)',f10.3,' s   "
               "ratio',f6.2)",
               per_iter, floor_iter, per_iter / floor_iter);
  edit::writef(6,
               "(5x,'h_psi (',i3,' bands)',f10.3,' s   plain floor',f10.3,' s = FFTW MEASURE',f8.3,"
               "' + zgemm',f7.3,'   ratio',f6.2)",
               nocc, t_h, h_floor, nocc * pair, zg, t_h / h_floor);
  edit::writef(6, "(5x,'solver iteration against the plain floor: ratio',f6.2)",
               per_iter / (h_floor * double(bands_applied) / nocc / std::max<long>(calls, 1)));
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
