/*
 * Turns potential changes into integrals with the augmentation functions by working in reciprocal
 * space: each component is transformed, cut to this process's G vectors and contracted with the Q
 * functions carrying the phase of each atom. Only pairs with jh >= ih are computed; the rest are
 * mirrored, and a sum over the band group completes the integrals. set_int3_nc reads the summed
 * phus::int3 and sends each ultrasoft atom to the plain or the spin-orbit conversion, which fill
 * the spin blocks of phus::int3_nc. The spin-orbit one adds to its output, so the clearing in
 * set_int3_nc must precede it.
 */
#include "response/newdq.hpp"

#include <cblas.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "response/same_lj.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

bool any_ultrasoft() {
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    if (uspp_param::upf(nt).is_ultrasoft) return true;
  return false;
}

// int3 covers (nhm, nhm, nat, ndc, npe).
void check_shape(const farray<cplx, 5>& a, int ns, int npe, const char* what) {
  const int nhm = uspp_param::nh_max;
  // The extents are lower bounds, so an array allocated for more perturbations passes too. The
  // allocation test comes first, before any extent is read.
  if (!a.allocated() || a.extent(1) < nhm || a.extent(2) < nhm || a.extent(3) < ions_base::nat ||
      a.extent(4) < ns || a.extent(5) < npe)
    errore("newdq", std::string(what) + " is not allocated for the perturbations", 1);
}

}  // namespace

void newdq(fview<const cplx, 3> dvscf, int npe) {
  // Returning before the clock starts keeps its start and stop calls paired.
  if (!any_ultrasoft()) return;
  start_clock("newdq");
  const int ndc = spin_layout::nspin_mag, ngm = gvect::ngm, nat = ions_base::nat;
  const int nnr = fft_base::dfft_dense.nnr, lmaxq = uspp_param::lmaxq;
  auto& int3 = phus::int3;
  check_shape(int3, ndc, npe, "int3");
  int3.fill(cplx{});
  // At least one element is kept even when this process holds no G vectors, so addresses taken
  // later, such as that of aux2(1, s), exist.
  const int ng = std::max(ngm, 1);
  std::vector<cplx> aux1(static_cast<std::size_t>(ng));
  farray<cplx, 2> aux2(ng, ndc);
  std::vector<cplx> veff(static_cast<std::size_t>(std::max(nnr, 1)));
  farray<double, 2> ylmk0(ng, std::max(lmaxq * lmaxq, 1));
  farray<double, 1> qmod(ng);
  farray<cplx, 1> qg(ng);

  if (!qpoint::lgamma) {
    farray<double, 2> qpg(3, ng);
    setqmod(ngm, qpoint::xq, gvect::g.view(), qmod.view(), qpg.view());
    ylmr2(lmaxq * lmaxq, ngm, qpg.view(), qmod.view(), ylmk0.view());
  } else {
    for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = gvect::gg(ig);
    ylmr2(lmaxq * lmaxq, ngm, gvect::g.view(), gvect::gg.view(), ylmk0.view());
  }
  // The root is taken only now because ylmr2 above works on squared lengths, while qvan2 below
  // gets the lengths themselves.
  for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = std::sqrt(qmod(ig));

  const double omega = cell_base::omega;
  // g0 tells whether the first vector of this process is G = 0. In the Gamma-only sum, a G = 0
  // term of 3 and one other term of 1 give 2 * 4 - 3 = 5, which is 3 + 1 + 1.
  const bool gamma = control_flags::gamma_only, g0 = gvect::first_nonzero_g == 2;
  for (int p = 1; p <= npe; ++p) {
    for (int s = 1; s <= ndc; ++s) {
      // The transform overwrites its array, so it runs on a copy and dvscf keeps its values.
      for (int r = 1; r <= nnr; ++r) veff[r - 1] = dvscf(r, s, p);
      fwfft_x("Dense", std::span<cplx>(veff.data(), static_cast<std::size_t>(nnr)),
              fft_base::dfft_dense);
      // nl gives the 1-based grid position of each G vector, hence the -1 for the plain vector.
      for (int ig = 1; ig <= ngm; ++ig) aux2(ig, s) = veff[gvect::nl(ig) - 1];
    }
    for (int nt = 1; nt <= ions_base::nsp; ++nt) {
      if (!uspp_param::upf(nt).is_ultrasoft) continue;
      const int nh = uspp_param::nh(nt);
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih; jh <= nh; ++jh) {
          // Q depends on the species and the pair but not on the atom, so one evaluation serves
          // all atoms of the type; only the phase below differs.
          qvan2(ngm, ih, jh, nt, qmod.view(), qg.view(), ylmk0.view());
          for (int na = 1; na <= nat; ++na) {
            if (ions_base::ityp(na) != nt) continue;
            const cplx phase = qpoint::eigqts(na);
            // The three eigts factors, looked up by Miller index, build the phase of G, and eigqts
            // adds that of q, so the product belongs to q + G.
            for (int ig = 1; ig <= ngm; ++ig)
              aux1[ig - 1] = qg(ig) * gvect::eigts1(gvect::mill(1, ig), na) *
                             gvect::eigts2(gvect::mill(2, ig), na) *
                             gvect::eigts3(gvect::mill(3, ig), na) * phase;
            for (int s = 1; s <= ndc; ++s) {
              // zdotc conjugates its first argument, so aux1, which holds Q and the phase, must
              // come first.
              cplx dot{};
              cblas_zdotc_sub(ngm, aux1.data(), 1, &aux2(1, s), 1, &dot);
              // Gamma-only storage holds half the sphere of a real potential: the other half
              // adds the complex conjugate, G = 0 counted once.
              if (gamma)
                dot = 2.0 * dot.real() - (g0 ? (std::conj(aux1[0]) * aux2(1, s)).real() : 0.0);
              int3(ih, jh, na, s, p) = omega * dot;
            }
          }
        }
      // The lower triangle must be filled before set_int3_nc, whose conversions read the full
      // square of pairs.
      for (int na = 1; na <= nat; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = ih; jh <= nh; ++jh)
            for (int s = 1; s <= ndc; ++s) int3(jh, ih, na, s, p) = int3(ih, jh, na, s, p);
      }
    }
  }
  // Until this sum int3 holds only the share of this process's G vectors. It comes before the PAW
  // part is added, which would otherwise be counted once per process.
  mp::mp_sum(fview<cplx, 1>(int3.data(), static_cast<long>(int3.size())), mp_bands::bgrp_comm);
  if (noncollin_module::noncolin) set_int3_nc(npe);
  if (paw_variables::paw_enabled) {
    const auto& paw = phus::int3_paw;
    if (paw.size() != int3.size()) errore("newdq", "int3_paw does not match int3", 1);
    // The addition runs over the flat storage, so it relies on both arrays having the same order
    // of extents, not just the same size.
    for (std::size_t k = 0; k < int3.size(); ++k) int3.data()[k] += paw.data()[k];
  }
  stop_clock("newdq");
}

void set_int3_nc(int npe) {
  auto& nc = phus::int3_nc;
  check_shape(nc, 4, npe, "int3_nc");
  // Atoms that are not ultrasoft keep these zeros.
  nc.fill(cplx{});
  const fview<const cplx, 5> int3 = phus::int3.view();
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      if (uspp_param::upf(nt).has_so)
        transform_int3_so(int3, na, npe);
      else
        transform_int3_nc(int3, na, npe);
    }
  }
}

void transform_int3_nc(fview<const cplx, 5> int3, int na, int npe) {
  const int nh = uspp_param::nh(ions_base::ityp(na));
  const bool domag = noncollin_module::domag;
  const cplx I(0.0, 1.0);
  auto& J = phus::int3_nc;
  for (int p = 1; p <= npe; ++p)
    for (int jh = 1; jh <= nh; ++jh)
      for (int ih = 1; ih <= nh; ++ih) {
        // Without magnetization the two diagonal spin blocks are equal, and blocks 2 and 3 keep
        // the zeros set by set_int3_nc.
        if (!domag) {
          J(ih, jh, na, 1, p) = int3(ih, jh, na, 1, p);
          J(ih, jh, na, 4, p) = int3(ih, jh, na, 1, p);
        } else {
          const cplx i1 = int3(ih, jh, na, 1, p), i2 = int3(ih, jh, na, 2, p);
          const cplx i3 = int3(ih, jh, na, 3, p), i4 = int3(ih, jh, na, 4, p);
          // The blocks are those of i1 plus the Pauli matrices times (i2, i3, i4), in the order
          // up-up, up-down, down-up, down-down. With i1 = 1.0 and i4 = 0.2 the diagonal ones are
          // 1.2 and 0.8.
          J(ih, jh, na, 1, p) = i1 + i4;
          J(ih, jh, na, 2, p) = i2 - I * i3;
          J(ih, jh, na, 3, p) = i2 + I * i3;
          J(ih, jh, na, 4, p) = i1 - i4;
        }
      }
}

void transform_int3_so(fview<const cplx, 5> int3, int na, int npe) {
  const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), npol = noncollin_module::npol;
  const bool domag = noncollin_module::domag;
  const auto& fc = spin_orbit::fcoef;
  auto F = [&](int a, int b, int c, int d) { return fc(a, b, c, d, nt); };
  const cplx mi(0.0, -1.0);
  auto& J = phus::int3_nc;
  for (int ih = 1; ih <= nh; ++ih)
    for (int kh = 1; kh <= nh; ++kh) {
      // This test and the one on lh drop pairs before the inner loops, so only projectors matching
      // ih and jh contribute.
      if (!same_lj(kh, ih, nt)) continue;
      for (int jh = 1; jh <= nh; ++jh)
        for (int lh = 1; lh <= nh; ++lh) {
          if (!same_lj(lh, jh, nt)) continue;
          for (int p = 1; p <= npe; ++p)
            for (int is1 = 1; is1 <= npol; ++is1)
              for (int is2 = 1; is2 <= npol; ++is2) {
                // A places the unit matrix between the two fcoef factors. Below, B + C does the
                // same for the x Pauli matrix, -i (B - C) for y and D for z.
                const cplx A =
                    F(ih, kh, is1, 1) * F(lh, jh, 1, is2) + F(ih, kh, is1, 2) * F(lh, jh, 2, is2);
                cplx add = int3(kh, lh, na, 1, p) * A;
                if (domag) {
                  const cplx B = F(ih, kh, is1, 1) * F(lh, jh, 2, is2);
                  const cplx C = F(ih, kh, is1, 2) * F(lh, jh, 1, is2);
                  const cplx D =
                      F(ih, kh, is1, 1) * F(lh, jh, 1, is2) - F(ih, kh, is1, 2) * F(lh, jh, 2, is2);
                  add += int3(kh, lh, na, 2, p) * (B + C) + mi * int3(kh, lh, na, 3, p) * (B - C) +
                         int3(kh, lh, na, 4, p) * D;
                }
                // Many (kh, lh) pairs feed one element, hence the +=. With npol = 2, is1 = 2 and
                // is2 = 1 give block 3, the same order as in transform_int3_nc.
                J(ih, jh, na, (is1 - 1) * npol + is2, p) += add;
              }
        }
    }
}

}  // namespace sorvane
