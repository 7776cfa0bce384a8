// Time of h_psi on 64 bands of a large basis (a cubic cell on a 64^3 grid, about 12000 plane
// waves at a general k point, 28 atoms with s, p and d projectors: 252 projector functions), at
// a k point and at Gamma (half the sphere stored, two bands per transform), against the floor
// of the same run: two plain in-place FFTW 3 transforms of the 64^3 grid per band (per band
// pair at Gamma), plans made with FFTW_MEASURE, plus the two OpenBLAS zgemm calls of the
// projections <beta|psi> and beta (D <beta|psi>) on the same sizes. The floor with
// FFTW_ESTIMATE plans is printed beside it. Times are the best of the repetitions.
//
//   build/bench/bench_groundstate_h_psi [repetitions]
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

constexpr int grid = 64, nbands = 64, natoms = 28;
constexpr double gcutw = 201.6;  // (2 pi/alat)^2: about 12000 plane waves in the sphere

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

// The model: cubic cell of 20 bohr, one species with l = 0, 1, 2 projectors, a smooth random
// potential, the k point loaded with its projectors.
void setup(bool gamma) {
  release();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  control_flags::gamma_only = gamma;
  bench::set_cubic_cell(20.0);
  const std::array<double, 3> k =
      gamma ? std::array<double, 3>{0, 0, 0} : std::array<double, 3>{0.11, -0.23, 0.31};
  const double gcutm = 4.0 * gcutw;
  const double kk = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
  auto& dense = fft_base::dfft_dense;
  auto& smooth = fft_base::dffts;
  for (auto* d : {&dense, &smooth}) d->nr1 = d->nr2 = d->nr3 = grid;
  bench::set_serial_grids(gamma, gcutw, gcutm, kk);

  ions_base::nsp = 1;
  ions_base::nat = natoms;
  ions_base::ityp.allocate(natoms);
  ions_base::tau.allocate(3, natoms);
  for (int na = 1; na <= natoms; ++na) {
    ions_base::ityp(na) = 1;
    for (int c = 1; c <= 3; ++c) ions_base::tau(c, na) = 0.5 * (u(rng) + 1.0);
  }
  uspp_param::upf.allocate(1);
  uspp_param::upf(1).number_of_proj = 3;
  uspp_param::nh(1) = 9;
  uspp_param::nh_max = 9;
  uspp_param::nbeta_max = 3;
  uspp_param::l_max_beta = 2;
  uspp::indv.allocate(9, 1);
  uspp::nhtol.allocate(9, 1);
  uspp::nhtolm.allocate(9, 1);
  for (int l = 0, ih = 0; l <= 2; ++l)
    for (int m = 1; m <= 2 * l + 1; ++m) {
      ++ih;
      uspp::indv(ih, 1) = l + 1;
      uspp::nhtol(ih, 1) = l;
      uspp::nhtolm(ih, 1) = l * l + m;
    }
  uspp::indv_ijkb0.allocate(natoms);
  for (int na = 1; na <= natoms; ++na) uspp::indv_ijkb0(na) = 9 * (na - 1);
  uspp::nkb = 9 * natoms;
  uspp::okvan = false;
  uspp::deeq.allocate(9, 9, natoms, 1);
  for (int na = 1; na <= natoms; ++na)
    for (int j = 1; j <= 9; ++j)
      for (int i = 1; i <= j; ++i) uspp::deeq(i, j, na, 1) = uspp::deeq(j, i, na, 1) = u(rng);
  bench::set_structure_factors(natoms);
  namespace it = interpolation_tables;
  it::nqx = static_cast<int>((std::sqrt(gcutw) + kk) * cell_base::tpiba / it::dq) + 10;
  it::tab.allocate(it::nqx, 3, 1);
  for (int nb = 1; nb <= 3; ++nb)
    for (int iq = 1; iq <= it::nqx; ++iq) {
      const double q = (iq - 1) * it::dq;
      it::tab(iq, nb, 1) = std::pow(q, nb - 1) * std::exp(-0.3 * q * q);
    }
  local_potential::vrs.allocate(dense.nnr, 1);
  for (auto& v : local_potential::vrs) v = 0.2 * u(rng);

  bench::set_kpoint_basis(k, gcutw, nbands);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  mp_images::image_comm = MPI_COMM_SELF;
  mp_bands::bgrp_comm = MPI_COMM_SELF;
  mp_bands::bgrp_cross_comm = MPI_COMM_SELF;
  const double measured_pair = bench::fftw_pairs(grid, grid, grid, 1, FFTW_MEASURE, 5 * reps);
  const double estimate_pair = bench::fftw_pairs(grid, grid, grid, 1, FFTW_ESTIMATE, 5 * reps);
  for (bool gamma : {false, true}) {
    setup(gamma);
    const int npw = kpoint_basis::npw, lda = kpoint_basis::npwx;
    farray<cplx, 2> psi(lda, nbands), hpsi(lda, nbands);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& x : psi) x = cplx(u(rng), u(rng));
    if (gamma)
      for (int b = 1; b <= nbands; ++b) psi(1, b).imag(0.0);
    const double t =
        bench::best_of(reps, [&] { h_psi(lda, npw, nbands, psi.view(), hpsi.view()); });
    const int pairs = gamma ? (nbands + 1) / 2 : nbands;
    const double zg = bench::projector_zgemm_floor(npw, uspp::nkb, nbands, reps);
    const double floor_m = pairs * measured_pair + zg, floor_e = pairs * estimate_pair + zg;
    edit::writef(6, "(5x,a,'  npw',i6,'  nkb',i4,'  bands',i3,'  grid',i3,'^3')",
                 gamma ? "Gamma  " : "k point", npw, uspp::nkb, nbands, grid);
    edit::writef(6,
                 "(7x,'h_psi',f10.2,' ms   floor (MEASURE)',f10.2,' ms = FFT',f9.2,' + zgemm',f8.2,"
                 "'   ratio',f6.2)",
                 1e3 * t, 1e3 * floor_m, 1e3 * pairs * measured_pair, 1e3 * zg, t / floor_m);
    edit::writef(6, "(7x,'floor with ESTIMATE plans',f10.2,' ms   ratio',f6.2)", 1e3 * floor_e,
                 t / floor_e);
  }
  release();
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
