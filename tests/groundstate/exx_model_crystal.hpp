// The model crystal of the exact-exchange tests: a simple cubic cell, bands from dense LAPACK
// diagonalization of a model Hamiltonian, the run over pools and band groups with or without
// symmetry, and the exact-exchange grid and orbital store built from it.
#pragma once

#include <gtest/gtest.h>
#include <lapacke.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/stick_base.hpp"
#include "fft/stick_set.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/exx/exx_operator.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "linalg/lapack_aux.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "xc/funct.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
using triple = std::array<int, 3>;
namespace kp = kpoint_set;
namespace sb = symm_base;

namespace {

constexpr double pi = std::numbers::pi;
// The wave cutoff on |k+G|^2, (2 pi/alat)^2, away from the values (integers / 9) that |k+G|^2
// takes on the 3 x 3 x 3 grid, so that rounding cannot make the spheres of symmetric points
// differ.
constexpr double alat = 6.0, gcutw = 5.05;
constexpr int nbands = 3, nq = 3;

void free_comm(MPI_Comm& c) {
  if (c != MPI_COMM_NULL && c != MPI_COMM_WORLD && c != MPI_COMM_SELF) MPI_Comm_free(&c);
  c = MPI_COMM_NULL;
}

// The potential of the model: a function of |G|^2 only, so every cubic operation keeps it.
double vg(const triple& m) {
  const double g2 = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
  return g2 == 0 ? 0.0 : -0.9 * std::exp(-0.35 * g2);
}

// The lowest nbands eigenvectors of H(k) on the sphere |k+G|^2 <= gcutw, by Miller index.
std::map<triple, std::array<cplx, nbands>> bands_at(const double* k) {
  std::vector<triple> basis;
  for (int i = -4; i <= 4; ++i)
    for (int j = -4; j <= 4; ++j)
      for (int l = -4; l <= 4; ++l) {
        const double x = k[0] + i, y = k[1] + j, z = k[2] + l;
        if (x * x + y * y + z * z <= gcutw) basis.push_back({i, j, l});
      }
  const int n = static_cast<int>(basis.size());
  std::vector<cplx> h(static_cast<std::size_t>(n) * n);
  std::vector<double> w(n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      const triple d = {basis[a][0] - basis[b][0], basis[a][1] - basis[b][1],
                        basis[a][2] - basis[b][2]};
      double kin = 0.0;
      if (a == b)
        for (int c = 0; c < 3; ++c) kin += std::pow(k[c] + basis[a][c], 2) * cell_base::tpiba2;
      h[a + static_cast<std::size_t>(b) * n] = kin + vg(d);
    }
  EXPECT_EQ(sorvane::lapack::zheev('V', 'U', n, h.data(), n, w.data()), 0);
  std::map<triple, std::array<cplx, nbands>> out;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < nbands; ++b) out[basis[a]][b] = h[a + static_cast<std::size_t>(b) * n];
  return out;
}

// The lowest nbands states at Gamma as functions real in real space: real eigenvectors of the
// real H, times i for the states odd under inversion, so that c(-G) = conj(c(G)).
std::map<triple, std::array<cplx, nbands>> real_bands_at_gamma() {
  std::vector<triple> basis;
  for (int i = -4; i <= 4; ++i)
    for (int j = -4; j <= 4; ++j)
      for (int l = -4; l <= 4; ++l)
        if (i * i + j * j + l * l <= gcutw) basis.push_back({i, j, l});
  const int n = static_cast<int>(basis.size());
  std::vector<double> h(static_cast<std::size_t>(n) * n), w(n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      const triple d = {basis[a][0] - basis[b][0], basis[a][1] - basis[b][1],
                        basis[a][2] - basis[b][2]};
      const double m2 =
          basis[a][0] * basis[a][0] + basis[a][1] * basis[a][1] + basis[a][2] * basis[a][2];
      h[a + static_cast<std::size_t>(b) * n] = (a == b ? m2 * cell_base::tpiba2 : 0.0) + vg(d);
    }
  EXPECT_EQ(LAPACKE_dsyev(LAPACK_COL_MAJOR, 'V', 'U', n, h.data(), n, w.data()), 0);
  std::map<triple, int> where;
  for (int a = 0; a < n; ++a) where[basis[a]] = a;
  std::map<triple, std::array<cplx, nbands>> out;
  for (int b = 0; b < nbands; ++b) {
    // Parity from the largest coefficient.
    int big = 0;
    for (int a = 0; a < n; ++a)
      if (std::abs(h[a + static_cast<std::size_t>(b) * n]) >
          std::abs(h[big + static_cast<std::size_t>(b) * n]))
        big = a;
    const triple minus = {-basis[big][0], -basis[big][1], -basis[big][2]};
    const bool odd = h[where.at(minus) + static_cast<std::size_t>(b) * n] *
                         h[big + static_cast<std::size_t>(b) * n] <
                     0;
    for (int a = 0; a < n; ++a) {
      const double c = h[a + static_cast<std::size_t>(b) * n];
      out[basis[a]][b] = odd ? cplx(0.0, c) : cplx(c, 0.0);
    }
  }
  return out;
}

// One configuration of the run: npool pools and nbgrp band groups over comm, the cell, the
// basis, the k points (irreducible with symmetry, or the whole grid), the bands in evc or in
// the buffer, and the exact-exchange grid.
struct model_run {
  // gamma: the Gamma point alone with the Gamma tricks, every band occupied; complex_gamma: the
  // same point and bands without them.
  model_run(MPI_Comm comm, int npool, int nbgrp, bool symmetry, bool gamma = false,
            bool complex_gamma = false) {
    const bool at_gamma = gamma || complex_gamma;
    mp_images::mp_init_image(comm);
    mp_pools::mp_start_pools(npool, mp_images::image_comm);
    mp_bands::mp_start_bands(nbgrp, std::nullopt, mp_pools::pool_comm);
    const auto l = basistest::lattice_of({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        cell_base::at(i, j) = l.at(i, j);
        cell_base::bg(i, j) = l.bg(i, j);
      }
    cell_base::alat = alat;
    cell_base::omega = alat * alat * alat;
    cell_base::tpiba = 2 * pi / alat;
    cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
    control_flags::gamma_only = gamma;
    noncollin_module::noncolin = noncollin_module::domag = false;
    spin_layout::lsda = false;
    uspp::okvan = false;
    uspp::nkb = 0;

    sb::set_sym_bl();
    for (int k = 1; k <= sb::max_sym; ++k) {
      sb::t_rev(k) = 0;
      for (int i = 1; i <= 3; ++i) sb::frac_tr(i, k) = 0.0;
    }
    sb::nsym = symmetry ? sb::nrot : 1;
    int nks = 0;
    start_k::nk1 = start_k::nk2 = start_k::nk3 = nq;
    if (at_gamma) {
      start_k::nk1 = start_k::nk2 = start_k::nk3 = 0;
      nks = 1;
      for (int c = 1; c <= 3; ++c) kp::xk(c, 1) = 0.0;
      kp::wk(1) = 1.0;
    } else {
      kpoint_grid(symmetry ? sb::nrot : 1, symmetry, !symmetry, sb::s.view(), sb::t_rev.view(),
                  cell_base::bg.view(), kp::npk, 0, 0, 0, nq, nq, nq, nks, kp::xk.view(),
                  kp::wk.view());
    }
    // Every point as its representative in [-1/2, 1/2)^3 (the cell is the unit cube): the
    // rotated points then equal the grid points exactly, not modulo G, and so do their
    // plane-wave spheres.
    for (int ik = 1; ik <= nks; ++ik)
      for (int c = 1; c <= 3; ++c) kp::xk(c, ik) -= std::round(kp::xk(c, ik));
    kp::nkstot = nks;
    farray<int, 1> isk(nks);
    divide_et_impera(kp::xk.view(), kp::wk.view(), isk.view(), false, nks, kp::nks);

    // Grids and G vectors over the band group.
    const double gcutm = 4 * gcutw;
    auto& dense = fft_base::dfft_dense;
    auto& smooth = fft_base::dffts;
    dense = {};
    smooth = {};
    realspace_grid_init(dense, l.at.view(), l.bg.view(), gcutm);
    realspace_grid_init(smooth, l.at.view(), l.bg.view(), gcutm);
    const double gk = std::pow(std::sqrt(gcutw) + std::sqrt(3.0) / 2, 2);
    int ngw = 0, ngm = 0, ngs = 0;
    stick_set::pstickset(gamma, l.bg, gcutm, gk, gcutm, dense, smooth, ngw, ngm, ngs,
                         mp_bands::bgrp_rank, 0, mp_bands::nproc_bgrp, mp_bands::bgrp_comm, 1,
                         false, 6);
    gvect::gcutm = gcutm;
    gvecs::gcut_smooth = gcutm;
    gvect::gvect_init(ngm, mp_bands::bgrp_comm);
    gvecs::gvecs_init(ngs, mp_bands::bgrp_comm);
    ggen(gamma, l.at.view(), l.bg.view());
    gvecw::gcut_wave = gcutw;
    gvecw::ecutwfc = gcutw * cell_base::tpiba2;

    // Plane waves and bands of the pool's k points; all bands but the last occupied.
    band_set::nbnd = nbands;
    kp::ngk.allocate(std::max(kp::nks, 1));
    farray<int, 1> igk(gvect::ngm);
    farray<double, 1> g2(gvect::ngm);
    kpoint_basis::npwx = gvect::ngm;
    int npwx = 1;
    for (int ik = 1; ik <= kp::nks; ++ik) {
      int npw = 0;
      gk_sort(std::span<const double, 3>(&kp::xk(1, ik), 3), gvect::ngm, gvect::g.view(), gcutw,
              npw, igk.view(), g2.view());
      kp::ngk(ik) = npw;
      npwx = std::max(npwx, npw);
    }
    kp::igk_k.allocate(npwx, std::max(kp::nks, 1));
    auto& evc = wavefunctions_module::evc;
    evc.allocate(npwx, nbands);
    band_set::wg.allocate(nbands, std::max(kp::nks, 1));
    work_buffers::wfc.nword = static_cast<long>(npwx) * nbands;
    if (kp::nks > 1)
      buffers::open_buffer(work_buffers::wfc.unit, "wfc", work_buffers::wfc.nword, 0);
    for (int ik = 1; ik <= kp::nks; ++ik) {
      int npw = 0;
      gk_sort(std::span<const double, 3>(&kp::xk(1, ik), 3), gvect::ngm, gvect::g.view(), gcutw,
              npw, igk.view(), g2.view());
      for (int i = 1; i <= npw; ++i) kp::igk_k(i, ik) = igk(i);
      kpoint_basis::npwx = std::max(kpoint_basis::npwx, npwx);
      const auto b = at_gamma ? real_bands_at_gamma() : bands_at(&kp::xk(1, ik));
      evc.fill(0.0);
      for (int i = 1; i <= npw; ++i) {
        const int n = igk(i);
        const triple m = {gvect::mill(1, n), gvect::mill(2, n), gvect::mill(3, n)};
        for (int band = 0; band < nbands; ++band) evc(i, band + 1) = b.at(m)[band];
      }
      for (int band = 1; band <= nbands; ++band)
        band_set::wg(band, ik) = band < nbands || at_gamma ? kp::wk(ik) : 0.0;
      if (kp::nks > 1)
        buffers::save_buffer(std::span<const cplx>(evc.data(), evc.size()), work_buffers::wfc.nword,
                             work_buffers::wfc.unit, ik);
    }

    kpoint_basis::npwx = npwx;
    exx::deallocate_exx();
    exx::nkq = 0;
    exx::exx_grid_ready = false;
    exx::x_gamma_extrapolation = false;
    exx::nqx1 = exx::nqx2 = exx::nqx3 = at_gamma ? 1 : nq;
    exx::ecutfock = 4 * gvecw::ecutwfc;
    exx::exxdiv_treatment = "gb";
    funct::exx_started = false;
    funct::discard_input_dft = false;
    funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
    funct::set_dft_from_name("PBE0");
    capture_unit6 cap;
    exx::exx_grid_init();
    exx::exx_div_check();
    exx::exxinit();
  }
  ~model_run() {
    exx::deallocate_exx();
    funct::exx_started = false;
    if (kp::nks > 1) buffers::close_buffer(work_buffers::wfc.unit, "delete");
    wavefunctions_module::evc.deallocate();
    band_set::wg.deallocate();
    kp::ngk.deallocate();
    kp::igk_k.deallocate();
    gvect::deallocate_gvect();
    gvecs::deallocate_gvecs();
    fft_types::fft_dlay_deallocate(fft_base::dfft_dense);
    fft_types::fft_dlay_deallocate(fft_base::dffts);
    stick_base::sticks_deallocate();
    free_comm(mp_bands::bgrp_comm);
    free_comm(mp_bands::bgrp_cross_comm);
    free_comm(mp_pools::pool_comm);
    free_comm(mp_pools::pool_cross_comm);
    mp_pools::npool = 1;
    mp_pools::pool_index = mp_pools::pool_rank = 0;
    mp_bands::nbgrp = 1;
    mp_bands::bgrp_index = mp_bands::bgrp_rank = 0;
  }
  model_run(const model_run&) = delete;
  model_run& operator=(const model_run&) = delete;
};

}  // namespace
