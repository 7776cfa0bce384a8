// dV/du of one displacement pattern applied to the bands: the local and core-correction parts
// accumulated over the displaced atoms in reciprocal space, one inverse transform each, and the
// nonlocal part from the displaced projectors, two real matrix products per displaced atom.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <utility>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/vloc_psi.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon_tools/vibragrad/vibragrad_common.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "xc/funct.hpp"

namespace sorvane::vibragrad {

namespace {
namespace cg = cg_common;
using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;
}  // namespace

// Leaves the result for pattern nu in cg::dvpsi and overwrites the shared arrays aux2, aux3 and
// auxr on the way. It does not itself write cg::dpsi, which drhodv needs while it calls this
// routine once per pattern with the response still stored there.
void dvpsi_kb(int ik, int nu) {
  (void)ik;
  start_clock("dvpsi_kb");
  const int nat = ions_base::nat, ngm = gvect::ngm, nrxx = fft_base::dfft_dense.nnr;
  const int npw = kpoint_basis::npw, npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  const double tpiba = cell_base::tpiba;
  const auto& g = gvect::g;
  const auto& tau = ions_base::tau;
  const auto& u = cg::u;
  auto& aux2 = cg::aux2;
  auto& aux3 = cg::aux3;
  auto& auxr = cg::auxr;
  std::fill_n(aux2.data(), aux2.size(), cplx{});
  std::fill_n(aux3.data(), aux3.size(), cplx{});
  // The test is on the squared length, so an atom counts as displaced when its part of the pattern
  // is longer than 1e-6. The same test guards the reciprocal-space loop and the projector loop.
  const auto moves = [&](int na) {
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) s += u(3 * (na - 1) + c, nu) * u(3 * (na - 1) + c, nu);
    return s > 1.0e-12;
  };

  // 1-2. The local and core parts in reciprocal space.
  bool core_contributes = false;
  farray<double, 1> rhocg(std::max(gvect::ngl, 1));
  for (int na = 1; na <= nat; ++na) {
    if (!moves(na)) continue;
    const int nt = ions_base::ityp(na);
    const auto& upf = uspp_param::upf(nt);
    if (upf.core_correction) {
      const auto& grid = read_pseudo_mod::rgrid(nt);
      // rhocg is one buffer shared by the atoms, so it is refilled for the type of this atom
      // before the loop over G uses it.
      drhoc(gvect::ngl, gvect::gshell_sq, cell_base::omega, cell_base::tpiba2, grid.mesh, grid.r,
            grid.rab, upf.core_charge, rhocg.view());
      core_contributes = true;
    }
    for (int ig = 1; ig <= ngm; ++ig) {
      double gu = 0.0, gtau = 0.0;
      for (int c = 1; c <= 3; ++c) {
        gu += g(c, ig) * u(3 * (na - 1) + c, nu);
        gtau += g(c, ig) * tau(c, na);
      }
      const double t = tpiba * gu, phi = tpi * gtau;
      // The derivative of the structure factor e^{-i phi} along the displacement is -i t e^{-i
      // phi}, and -i (cos phi - i sin phi) = -sin phi - i cos phi. At phi = 0 this gives f = -i t.
      const cplx f = t * cplx(-std::sin(phi), -std::cos(phi));
      aux2(gvect::nl(ig)) += local_potential::vloc(gvect::igtongl(ig), nt) * f;
      if (upf.core_correction) aux3(gvect::nl(ig)) += rhocg(gvect::igtongl(ig)) * f;
    }
  }
  // 3-4. To real space (the -G half by conjugation).
  const auto to_real = [&](farray<cplx, 1>& a) {
    // G = 0 is its own partner, so the loop starts at the first nonzero vector. The coefficient at
    // G = 0 is zero here in any case, because t vanishes with G.
    for (int ig = gvect::first_nonzero_g; ig <= ngm; ++ig)
      a(gvect::nlm(ig)) = std::conj(a(gvect::nl(ig)));
    invfft_x("Dense", std::span<cplx>(a.data(), a.size()), fft_base::dfft_dense);
  };
  to_real(aux2);
  for (int r = 1; r <= nrxx; ++r) auxr(r) = aux2(r).real();
  if (core_contributes) {
    // The core change goes through the whole kernel: local, and gradient-corrected when the
    // functional has gradients (which needs its G coefficients as well).
    farray<cplx, 1> core_g;
    // The copy must be made before to_real, which transforms aux3 in place and so destroys the
    // coefficients. Without gradients core_g stays unallocated, and core_xc_change returns before
    // it would read it.
    if (funct::dft_is_gradient()) core_g = aux3;
    to_real(aux3);
    farray<double, 1> drc(std::max(nrxx, 1)), dv(std::max(nrxx, 1));
    for (int r = 1; r <= nrxx; ++r) drc(r) = aux3(r).real();
    core_xc_change(std::as_const(core_g).view(), std::as_const(drc).view(), dv.view());
    for (int r = 1; r <= nrxx; ++r) auxr(r) += dv(r);
  }
  // 5.
  auto& dvpsi = cg::dvpsi;
  // The matrix products of the nonlocal part add to dvpsi, so contents left from an earlier
  // pattern have to be removed first.
  std::fill_n(dvpsi.data(), dvpsi.size(), cplx{});
  const auto& evc = wavefunctions_module::evc;
  vloc_psi_gamma(npwx, npw, nbnd, evc.view(), std::as_const(auxr).view(), dvpsi.view());

  // 6. The nonlocal part.
  const auto& vkb = uspp::vkb;
  const auto& igk = kpoint_basis::igk;
  // Number of projector columns before the current atom; the columns are ordered by type and then
  // by atom. It advances for atoms at rest too, otherwise the next atom would read its neighbour's
  // columns. If the first atom has nh = 4, the second starts at column 5.
  int k0 = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const int nh = uspp_param::nh(nt);
    farray<cplx, 2> work(std::max(npwx, 1), std::max(nh, 1));
    farray<double, 2> bec1(std::max(nh, 1), std::max(nbnd, 1)),
        bec2(std::max(nh, 1), std::max(nbnd, 1));
    for (int na = 1; na <= nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      if (moves(na) && nh > 0) {
        for (int ih = 1; ih <= nh; ++ih)
          for (int ig = 1; ig <= npw; ++ig) {
            double gu = 0.0;
            for (int c = 1; c <= 3; ++c) gu += g(c, igk(ig)) * u(3 * (na - 1) + c, nu);
            // Moving an atom changes its projector through the phase e^{-iG.tau}, so the
            // derivative along u is the projector times -i G.u, with tpiba to convert g.
            work(ig, ih) = cplx(0.0, -tpiba * gu) * vkb(ig, k0 + ih);
          }
        const fview<const cplx, 2> beta = vkb.view().columns(k0 + 1, k0 + nh);
        becmod::calbec_gamma(npw, std::as_const(work).view(), evc.view(), bec1.view(), nbnd,
                             mp_pools::pool_comm);
        becmod::calbec_gamma(npw, beta, evc.view(), bec2.view(), nbnd, mp_pools::pool_comm);
        // The operator is a sum of |beta> D <beta|, and its derivative has two terms: beta with
        // the projections on the derivative (bec1), and the derivative with the projections on
        // beta (bec2). Both sets take the factor D here, so the products below need none.
        for (int ih = 1; ih <= nh; ++ih) {
          const double d = uspp::dvan(ih, ih, nt);
          for (int ib = 1; ib <= nbnd; ++ib) {
            bec1(ih, ib) *= d;
            bec2(ih, ib) *= d;
          }
        }
        if (npw > 0 && nbnd > 0) {
          // The projections are real with the Gamma trick, so each complex column can be handled
          // as 2 npw real rows. The leading dimensions are doubled for the same reason, and the
          // final factor 1.0 adds to what dvpsi already holds.
          cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, nbnd, nh, 1.0,
                      reinterpret_cast<const double*>(beta.data()),
                      2 * static_cast<int>(vkb.extent(1)), bec1.data(),
                      static_cast<int>(bec1.extent(1)), 1.0,
                      reinterpret_cast<double*>(dvpsi.data()), 2 * npwx);
          cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, nbnd, nh, 1.0,
                      reinterpret_cast<const double*>(work.data()),
                      2 * static_cast<int>(work.extent(1)), bec2.data(),
                      static_cast<int>(bec2.extent(1)), 1.0,
                      reinterpret_cast<double*>(dvpsi.data()), 2 * npwx);
        }
      }
      k0 += nh;
    }
  }
  // The walk over types and atoms has to end exactly at nkb; a different count means that the
  // column offsets used above did not match the layout of vkb.
  if (k0 != uspp::nkb) errore("dvpsi_kb", "unexpected error", 1);
  stop_clock("dvpsi_kb");
}

}  // namespace sorvane::vibragrad
