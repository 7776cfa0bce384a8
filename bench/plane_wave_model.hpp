// The serial plane-wave model the Hamiltonian and response benches share: a cubic cell, its
// dense and smooth grids with the G vectors of a wave cut-off around one k point, the structure
// factors of the atoms, the plane waves of the k point with their projectors, and the floor of
// the two projector products.
#pragma once

#include <cblas.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

#include "bench/floor.hpp"
#include "fft/fft_base.hpp"
#include "fft/stick_set.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace bench {

// The cubic cell of side alat (bohr): identity axes, volume, tpiba and tpiba2.
inline void set_cubic_cell(double alat) {
  namespace cb = sorvane::cell_base;
  cb::alat = alat;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) cb::at(i, j) = cb::bg(i, j) = i == j ? 1.0 : 0.0;
  cb::omega = alat * alat * alat;
  cb::tpiba = 2.0 * std::numbers::pi / alat;
  cb::tpiba2 = cb::tpiba * cb::tpiba;
}

// The dense and smooth grids (density cut-off gcutm), the sticks of one process for the wave
// sphere of gcutw around a k point of length kk, and the G vectors (all in tpiba units).
inline void set_serial_grids(bool gamma, double gcutw, double gcutm, double kk) {
  using namespace sorvane;
  auto& dense = fft_base::dfft_dense;
  auto& smooth = fft_base::dffts;
  realspace_grid_init(dense, cell_base::at.view(), cell_base::bg.view(), gcutm);
  realspace_grid_init(smooth, cell_base::at.view(), cell_base::bg.view(), gcutm);
  int ngw = 0, ngm = 0, ngs = 0;
  stick_set::pstickset(gamma, cell_base::bg, gcutm,
                       (std::sqrt(gcutw) + kk) * (std::sqrt(gcutw) + kk), gcutm, dense, smooth, ngw,
                       ngm, ngs, 0, 0, 1, MPI_COMM_SELF, 1, false, 6);
  gvect::gcutm = gcutm;
  gvecs::gcut_smooth = gcutm;
  gvect::gvect_init(ngm, MPI_COMM_SELF);
  gvecs::gvecs_init(ngs, MPI_COMM_SELF);
  ggen(gamma, cell_base::at.view(), cell_base::bg.view());
}

// The structure factors eigts1..3 of the natoms atoms of ions_base::tau on the dense grid.
inline void set_structure_factors(int natoms) {
  using namespace sorvane;
  const auto& dense = fft_base::dfft_dense;
  const int nr[3] = {dense.nr1, dense.nr2, dense.nr3};
  farray<std::complex<double>, 2>* eig[3] = {&gvect::eigts1, &gvect::eigts2, &gvect::eigts3};
  for (int a = 0; a < 3; ++a) {
    eig[a]->allocate({-nr[a], nr[a]}, natoms);
    for (int na = 1; na <= natoms; ++na)
      for (int n = -nr[a]; n <= nr[a]; ++n)
        (*eig[a])(n, na) = std::polar(1.0, -2.0 * std::numbers::pi * n * ions_base::tau(a + 1, na));
  }
}

// The k point k as the current one: its plane waves within gcutw, their kinetic factors, the
// projectors vkb and room for the projections of nbands bands.
inline void set_kpoint_basis(const std::array<double, 3>& k, double gcutw, int nbands) {
  using namespace sorvane;
  for (int i = 1; i <= 3; ++i) kpoint_set::xk(i, 1) = k[i - 1];
  kpoint_basis::current_kpoint = 1;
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
}

// Seconds of the two projection products with plain zgemm: nkb x m x npw and npw x m x nkb.
inline double projector_zgemm_floor(int npw, int nkb, int m, int reps) {
  using cplx = std::complex<double>;
  std::vector<cplx> beta(std::size_t(npw) * nkb, cplx(0.1, 0.2)), psi(std::size_t(npw) * m, 0.3),
      hpsi(std::size_t(npw) * m), proj(std::size_t(nkb) * m);
  const cplx one(1.0), zero(0.0);
  return best_of(reps, [&] {
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nkb, m, npw, &one, beta.data(), npw,
                psi.data(), npw, &zero, proj.data(), nkb);
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, m, nkb, &one, beta.data(), npw,
                proj.data(), nkb, &one, hpsi.data(), npw);
  });
}

}  // namespace bench
