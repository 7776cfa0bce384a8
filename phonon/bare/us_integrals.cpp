// The ultrasoft integrals of a q point: the augmentation functions against the gradients of the
// self-consistent and of the local potentials (int1, int2, int4, int5), and their spinor forms.
#include <cblas.h>

#include <cmath>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "phonon/bare/us_phonon.hpp"
#include "phonon/driver/phcom.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "response/same_lj.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
const cplx I(0.0, 1.0);

bool augmented(int nt) { return uspp_param::upf(nt).is_ultrasoft; }

// Sum of conj(a(i)) * b(i): the first argument is the conjugated one, so swapping a and b
// conjugates the result. dvanqq relies on this, putting w1 first for int1 and int2 but second for
// int4 and int5.
cplx dotc(int n, const cplx* a, const cplx* b) {
  cplx d{};
  cblas_zdotc_sub(n, a, 1, b, 1, &d);
  return d;
}

// Structure-factor phase of atom na at every local G.
void atom_phase(int na, const farray<cplx, 1>& q, fview<cplx, 1> w) {
  // The phase of G is the product of three one-dimensional factors looked up by the Miller indices
  // of G. It holds no q part, which callers add through qpoint::eigqts.
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    w(ig) = q(ig) * gvect::eigts1(gvect::mill(1, ig), na) * gvect::eigts2(gvect::mill(2, ig), na) *
            gvect::eigts3(gvect::mill(3, ig), na);
}

// Source element m (1 charge, 2..4 magnetization) of a collinear integral, conjugated on demand.
inline cplx src(cplx v, int iflag) { return iflag != 0 ? std::conj(v) : v; }

}  // namespace

// Works in four stages whose order matters: tabulate harmonics and potentials on the G vectors,
// build the integrals for jh >= ih, sum them over processes, then derive the spinor forms from the
// summed values. Without ultrasoft species it returns before clearing anything, so the phus arrays
// keep their previous content.
void dvanqq() {
  if (!uspp::okvan) return;
  start_clock("dvanqq");
  // ng is at least 1 so that the work arrays have a first element even on a process holding no G
  // vectors; the loops still run to ngm and do nothing there.
  const int nat = ions_base::nat, ngm = gvect::ngm, ng = std::max(ngm, 1);
  const int ns = spin_layout::nspin_mag, lmaxq = uspp_param::lmaxq;
  const bool lgamma = qpoint::lgamma;
  const auto& xq = qpoint::xq;
  auto& int1 = phus::int1;
  auto& int2 = phus::int2;
  auto& int4 = phus::int4;
  auto& int5 = phus::int5;
  int1.fill(cplx{});
  int2.fill(cplx{});
  int4.fill(cplx{});
  int5.fill(cplx{});

  farray<double, 1> modg(ng), qmod;
  farray<double, 2> ylm(ng, std::max(lmaxq * lmaxq, 1)), ylmkq;
  farray<cplx, 1> qgm(ng), qgmq;
  farray<cplx, 1> w0(ng), w1(ng), w2(ng), w3(ng);
  ylmr2(lmaxq * lmaxq, ngm, gvect::g.view(), gvect::gg.view(), ylm.view());
  for (int ig = 1; ig <= ngm; ++ig) modg(ig) = std::sqrt(gvect::gg(ig));
  // At q = 0 the q+G tables would equal the G tables, so qmod, qgmq and ylmkq stay unallocated and
  // must not be touched outside a !lgamma branch.
  if (!lgamma) {
    qmod.allocate(ng);
    qgmq.allocate(ng);
    ylmkq.allocate(ng, std::max(lmaxq * lmaxq, 1));
    farray<double, 2> qpg(3, ng);
    setqmod(ngm, xq, gvect::g.view(), qmod.view(), qpg.view());
    ylmr2(lmaxq * lmaxq, ngm, qpg.view(), qmod.view(), ylmkq.view());
    // ylmr2 above takes the squared length while qvan2 below takes the length, so the root may
    // only be taken once the harmonics are done. modg is likewise a separate array from gg.
    for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = std::sqrt(qmod(ig));
  }

  // The total potential in reciprocal space; the magnetization columns carry no ionic part.
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  farray<cplx, 2> veff(std::max(nnr, 1), ns);
  for (int is = 1; is <= ns; ++is) {
    // With one or two columns, each is a full potential for its spin and includes vltot. With
    // four, column 1 is the charge part and takes vltot, while columns 2 to 4 are magnetization
    // parts and must not.
    for (int r = 1; r <= nnr; ++r)
      veff(r, is) =
          scf_state::v.r_space(r, is) + ((is == 1 || ns != 4) ? local_potential::vltot(r) : 0.0);
    fwfft_x("Dense", std::span<cplx>(&veff(1, is), static_cast<std::size_t>(nnr)), dfft);
  }
  farray<cplx, 2> vg(ng, ns);
  // nl maps the local G index to its place on the FFT grid, so vg can be paired element by element
  // with w1 in the dot products.
  for (int is = 1; is <= ns; ++is)
    for (int ig = 1; ig <= ngm; ++ig) vg(ig, is) = veff(gvect::nl(ig), is);

  // G and q are in units of tpiba, so a first derivative carries one factor tpiba (int1, int2) and
  // a second derivative carries tpiba2 (int4, int5).
  const double omega = cell_base::omega, tpiba = cell_base::tpiba, tpiba2 = cell_base::tpiba2;
  const cplx f1 = -I * tpiba * omega;
  const auto& g = gvect::g;
  const auto& vlocq = eqv::vlocq;
  for (int ntb = 1; ntb <= ions_base::nsp; ++ntb) {
    if (!augmented(ntb)) continue;
    const int nh = uspp_param::nh(ntb);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) {
        // int4 and int5 are stored under this packed pair index, which serves (ih, jh) and (jh,
        // ih) alike. int1 and int2 have both projector indices, so their jh < ih half is filled in
        // after this loop.
        const int ijh = uspp::ijtoh(ih, jh, ntb);
        qvan2(ngm, ih, jh, ntb, modg.view(), qgm.view(), ylm.view());
        if (!lgamma) qvan2(ngm, ih, jh, ntb, qmod.view(), qgmq.view(), ylmkq.view());
        // A reference, so the q = 0 case uses qgm directly without a copy.
        const farray<cplx, 1>& qq_at_kq = lgamma ? qgm : qgmq;
        for (int nb = 1; nb <= nat; ++nb) {
          if (ions_base::ityp(nb) != ntb) continue;
          atom_phase(nb, qq_at_kq, w1.view());
          for (int na = 1; na <= nat; ++na) {
            // The q part of the phase between the two atoms, kept out of the G sums because it is
            // the same for every G.
            const cplx c = qpoint::eigqts(na) * std::conj(qpoint::eigqts(nb));
            const int nta = ions_base::ityp(na);
            // The local potential of atom na at q+G with the phase of na; w1 holds the
            // augmentation function of nb. The pair na, nb is therefore not symmetric: in int2 and
            // int5 the last index is the augmented atom.
            for (int ig = 1; ig <= ngm; ++ig)
              w0(ig) = vlocq(ig, nta) * gvect::eigts1(gvect::mill(1, ig), na) *
                       gvect::eigts2(gvect::mill(2, ig), na) *
                       gvect::eigts3(gvect::mill(3, ig), na);
            for (int ipol = 1; ipol <= 3; ++ipol) {
              for (int ig = 1; ig <= ngm; ++ig) w2(ig) = w0(ig) * (xq[ipol - 1] + g(ipol, ig));
              int2(ih, jh, ipol, na, nb) = f1 * c * dotc(ngm, w1.data(), w2.data());
              for (int jpol = 1; jpol <= 3; ++jpol) {
                // The second derivative is symmetric in its directions, so six dot products fill
                // nine entries. For ipol = 2, jpol = 1 the value comes from (1, 2), already
                // computed when ipol was 1; this needs both loops to run upwards.
                if (jpol < ipol) {
                  int5(ijh, ipol, jpol, na, nb) = int5(ijh, jpol, ipol, na, nb);
                  continue;
                }
                for (int ig = 1; ig <= ngm; ++ig) w3(ig) = w2(ig) * (xq[jpol - 1] + g(jpol, ig));
                // Here w1 is the second argument, so the sum is the conjugate of the one ordered
                // as in int2, and the phase c has to be conjugated with it.
                int5(ijh, ipol, jpol, na, nb) =
                    omega * tpiba2 * std::conj(c) * dotc(ngm, w3.data(), w1.data());
              }
            }
          }
          // int1 and int4 need the augmentation function at G rather than q+G. At q = 0 w1 already
          // holds it; otherwise it is rebuilt here, after the loop over na has finished with the
          // q+G version.
          if (!lgamma) atom_phase(nb, qgm, w1.view());
          for (int is = 1; is <= ns; ++is)
            for (int ipol = 1; ipol <= 3; ++ipol) {
              // The unperturbed potential is lattice periodic, so its gradient brings G alone,
              // without xq.
              for (int ig = 1; ig <= ngm; ++ig) w2(ig) = vg(ig, is) * g(ipol, ig);
              int1(ih, jh, ipol, nb, is) = I * tpiba * omega * dotc(ngm, w1.data(), w2.data());
              for (int jpol = 1; jpol <= 3; ++jpol) {
                if (jpol < ipol) {
                  int4(ijh, ipol, jpol, nb, is) = int4(ijh, jpol, ipol, nb, is);
                  continue;
                }
                for (int ig = 1; ig <= ngm; ++ig) w3(ig) = w2(ig) * g(jpol, ig);
                int4(ijh, ipol, jpol, nb, is) = -omega * tpiba2 * dotc(ngm, w3.data(), w1.data());
              }
            }
        }
      }
    // Mirrors int1 and int2 into the lower triangle. The spin-orbit transforms read pairs (kh, lh)
    // in both orders, so leaving this out would drop half of their terms.
    for (int nb = 1; nb <= nat; ++nb) {
      if (ions_base::ityp(nb) != ntb) continue;
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih + 1; jh <= nh; ++jh)
          for (int ipol = 1; ipol <= 3; ++ipol) {
            for (int is = 1; is <= ns; ++is)
              int1(jh, ih, ipol, nb, is) = int1(ih, jh, ipol, nb, is);
            for (int na = 1; na <= nat; ++na)
              int2(jh, ih, ipol, na, nb) = int2(ih, jh, ipol, na, nb);
          }
    }
  }
  // The dot products ran over the local G vectors only. Summing before the spinor transforms means
  // those work on complete integrals and their results need no reduction of their own.
  for (auto* a : {&int1, &int2, &int4, &int5})
    mp::mp_sum(fview<cplx, 1>(a->data(), static_cast<long>(a->size())), mp_bands::bgrp_comm);

  if (noncollin_module::noncolin) {
    set_int12_nc(0);
    // The spin-orbit transforms add into their targets, so the targets are cleared first. int1_nc
    // and int2_so are cleared inside set_int12_nc.
    phus::int4_nc.fill(cplx{});
    if (noncollin_module::lspinorb) phus::int5_so.fill(cplx{});
    for (int na = 1; na <= nat; ++na) {
      const int nt = ions_base::ityp(na);
      if (!augmented(nt)) continue;
      if (uspp_param::upf(nt).has_so) {
        transform_int4_so(int4.view(), na);
        transform_int5_so(int5.view(), na);
      } else {
        transform_int4_nc(int4.view(), na);
        // A species without spin-orbit coefficients may occur in a spin-orbit run; it still needs
        // its int5_so entries, filled spin-diagonally.
        if (noncollin_module::lspinorb) transform_int5_nc(int5.view(), na);
      }
    }
  }
  stop_clock("dvanqq");
}

void set_int12_nc(int iflag) {
  // Clearing and rebuilding from phus::int1 and phus::int2 makes repeated calls independent, so a
  // caller can switch between iflag = 0 and the conjugated form. Both sources must already be
  // complete, including their lower triangles.
  phus::int1_nc.fill(cplx{});
  if (noncollin_module::lspinorb) phus::int2_so.fill(cplx{});
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!augmented(nt)) continue;
    if (uspp_param::upf(nt).has_so) {
      transform_int1_so(phus::int1.view(), na, iflag);
      transform_int2_so(phus::int2.view(), na, iflag);
    } else {
      transform_int1_nc(phus::int1.view(), na, iflag);
      if (noncollin_module::lspinorb) transform_int2_nc(phus::int2.view(), na, iflag);
    }
  }
}

// Charge and magnetization (I1..I4) to the four spinor pairs, no spin-orbit.
void transform_int1_nc(fview<const cplx, 5> int1, int na, int iflag) {
  const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
  const bool domag = noncollin_module::domag;
  auto& t = phus::int1_nc;
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (int jh = 1; jh <= nh; ++jh)
      for (int ih = 1; ih <= nh; ++ih) {
        // Conjugation acts on the components before they are combined, not on the finished pair.
        // With iflag set, pair 2 becomes conj(i2) - I * conj(i3), the conjugate of the ordinary
        // pair 3, so the result is the Hermitian conjugate in spin.
        const cplx i1 = src(int1(ih, jh, ipol, na, 1), iflag);
        // Without magnetization only the spin-diagonal pairs 1 and 4 are written; pairs 2 and 3
        // stay zero from the fill in set_int12_nc.
        if (!domag) {
          t(ih, jh, ipol, na, 1) = i1;
          t(ih, jh, ipol, na, 4) = i1;
          continue;
        }
        const cplx i2 = src(int1(ih, jh, ipol, na, 2), iflag);
        const cplx i3 = src(int1(ih, jh, ipol, na, 3), iflag);
        const cplx i4 = src(int1(ih, jh, ipol, na, 4), iflag);
        // The matrix i1 + i2 sigma_x + i3 sigma_y + i4 sigma_z, stored row by row. For i1 = 5, i2
        // = 1, i3 = 2, i4 = 2 the pairs are 7, 1 - 2i, 1 + 2i and 3.
        t(ih, jh, ipol, na, 1) = i1 + i4;
        t(ih, jh, ipol, na, 2) = i2 - I * i3;
        t(ih, jh, ipol, na, 3) = i2 + I * i3;
        t(ih, jh, ipol, na, 4) = i1 - i4;
      }
}

void transform_int4_nc(fview<const cplx, 5> int4, int na) {
  const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
  const bool domag = noncollin_module::domag;
  auto& t = phus::int4_nc;
  for (int jpol = 1; jpol <= 3; ++jpol)
    for (int ipol = 1; ipol <= 3; ++ipol)
      for (int jh = 1; jh <= nh; ++jh)
        for (int ih = 1; ih <= nh; ++ih) {
          // Expands the packed pair to a full (ih, jh) matrix, both orders reading the same
          // element. The combination below is that of transform_int1_nc, with no conjugated
          // variant.
          const int p = uspp::ijtoh(ih, jh, nt);
          const cplx i1 = int4(p, ipol, jpol, na, 1);
          if (!domag) {
            t(ih, jh, ipol, jpol, na, 1) = i1;
            t(ih, jh, ipol, jpol, na, 4) = i1;
            continue;
          }
          const cplx i2 = int4(p, ipol, jpol, na, 2), i3 = int4(p, ipol, jpol, na, 3),
                     i4 = int4(p, ipol, jpol, na, 4);
          t(ih, jh, ipol, jpol, na, 1) = i1 + i4;
          t(ih, jh, ipol, jpol, na, 2) = i2 - I * i3;
          t(ih, jh, ipol, jpol, na, 3) = i2 + I * i3;
          t(ih, jh, ipol, jpol, na, 4) = i1 - i4;
        }
}

// int2 (na augmented) to int2_so for a species without spin-orbit: spin-diagonal pairs only.
void transform_int2_nc(fview<const cplx, 5> int2, int na, int iflag) {
  const int nh = uspp_param::nh(ions_base::ityp(na));
  auto& t = phus::int2_so;
  for (int nb = 1; nb <= ions_base::nat; ++nb)
    for (int ipol = 1; ipol <= 3; ++ipol)
      for (int jh = 1; jh <= nh; ++jh)
        for (int ih = 1; ih <= nh; ++ih) {
          // The local potential does not act on spin, so the integral multiplies the unit matrix
          // and no magnetization components are involved.
          const cplx v = src(int2(ih, jh, ipol, nb, na), iflag);
          t(ih, jh, ipol, nb, na, 1) = v;
          t(ih, jh, ipol, nb, na, 4) = v;
        }
}

void transform_int5_nc(fview<const cplx, 5> int5, int na) {
  const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
  auto& t = phus::int5_so;
  for (int nb = 1; nb <= ions_base::nat; ++nb)
    for (int jpol = 1; jpol <= 3; ++jpol)
      for (int ipol = 1; ipol <= 3; ++ipol)
        for (int jh = 1; jh <= nh; ++jh)
          for (int ih = 1; ih <= nh; ++ih) {
            const cplx v = int5(uspp::ijtoh(ih, jh, nt), ipol, jpol, nb, na);
            t(ih, jh, ipol, jpol, nb, na, 1) = v;
            t(ih, jh, ipol, jpol, nb, na, 4) = v;
          }
}

namespace {

// The spin-orbit products of the coefficients for target pair (is, js) from source pair (kh, lh).
struct so_products {
  // Products by inner spin pair: a is (1, 1), b is (2, 2), c is (1, 2), d is (2, 1). Hence a + b
  // goes with the unit matrix, c + d with sigma_x, -I * (c - d) with sigma_y and a - b with
  // sigma_z.
  cplx a, b, c, d;
};
so_products so_coefficients(int ih, int jh, int kh, int lh, int is, int js, int nt) {
  const auto& f = spin_orbit::fcoef;
  return {f(ih, kh, is, 1, nt) * f(lh, jh, 1, js, nt), f(ih, kh, is, 2, nt) * f(lh, jh, 2, js, nt),
          f(ih, kh, is, 1, nt) * f(lh, jh, 2, js, nt), f(ih, kh, is, 2, nt) * f(lh, jh, 1, js, nt)};
}

// Loops of the spin-orbit transforms: body(ih, jh, kh, lh, sp, coefficients).
template <class Body>
void so_loops(int nt, Body&& body) {
  const int nh = uspp_param::nh(nt);
  for (int ih = 1; ih <= nh; ++ih)
    for (int jh = 1; jh <= nh; ++jh)
      for (int kh = 1; kh <= nh; ++kh) {
        // Testing kh before the lh loop opens skips a whole inner block at once; four nested
        // projector loops make this worthwhile.
        if (!same_lj(kh, ih, nt)) continue;
        for (int lh = 1; lh <= nh; ++lh) {
          if (!same_lj(lh, jh, nt)) continue;
          // The spin pair index runs 1 to 4 as (1,1), (1,2), (2,1), (2,2), for example is = 2, js
          // = 1 gives 3. This is the order the transforms without spin-orbit write, so both kinds
          // of species can share one array.
          for (int is = 1; is <= 2; ++is)
            for (int js = 1; js <= 2; ++js)
              body(ih, jh, kh, lh, (is - 1) * 2 + js, so_coefficients(ih, jh, kh, lh, is, js, nt));
        }
      }
}

}  // namespace

void transform_int1_so(fview<const cplx, 5> int1, int na, int iflag) {
  const int nt = ions_base::ityp(na);
  const bool domag = noncollin_module::domag;
  auto& t = phus::int1_nc;
  so_loops(nt, [&](int ih, int jh, int kh, int lh, int sp, const so_products& f) {
    for (int ipol = 1; ipol <= 3; ++ipol) {
      // Rotates the integral from source pair (kh, lh) to target (ih, jh), weighting charge and
      // magnetization components by their Pauli combinations. Components 2 to 4 are read only with
      // domag.
      cplx add = (f.a + f.b) * src(int1(kh, lh, ipol, na, 1), iflag);
      if (domag)
        add += (f.c + f.d) * src(int1(kh, lh, ipol, na, 2), iflag) +
               (f.c - f.d) * (-I) * src(int1(kh, lh, ipol, na, 3), iflag) +
               (f.a - f.b) * src(int1(kh, lh, ipol, na, 4), iflag);
      // Many (kh, lh) pairs feed one target element, so this accumulates; calling it twice without
      // clearing int1_nc would double the atom's values.
      t(ih, jh, ipol, na, sp) += add;
    }
  });
}

void transform_int4_so(fview<const cplx, 5> int4, int na) {
  const int nt = ions_base::ityp(na);
  const bool domag = noncollin_module::domag;
  auto& t = phus::int4_nc;
  so_loops(nt, [&](int ih, int jh, int kh, int lh, int sp, const so_products& f) {
    // The packed index is taken from the source pair (kh, lh), while the target keeps the full
    // (ih, jh), which need not be symmetric after the rotation.
    const int p = uspp::ijtoh(kh, lh, nt);
    for (int jpol = 1; jpol <= 3; ++jpol)
      for (int ipol = 1; ipol <= 3; ++ipol) {
        cplx add = (f.a + f.b) * int4(p, ipol, jpol, na, 1);
        if (domag)
          add += (f.c + f.d) * int4(p, ipol, jpol, na, 2) +
                 (f.c - f.d) * (-I) * int4(p, ipol, jpol, na, 3) +
                 (f.a - f.b) * int4(p, ipol, jpol, na, 4);
        t(ih, jh, ipol, jpol, na, sp) += add;
      }
  });
}

void transform_int2_so(fview<const cplx, 5> int2, int na, int iflag) {
  const int nt = ions_base::ityp(na);
  auto& t = phus::int2_so;
  // Only a + b appears because the source is spin independent. Unlike in transform_int2_nc, the
  // off-diagonal pairs 2 and 3 can still be nonzero, since the coefficients themselves mix spin.
  so_loops(nt, [&](int ih, int jh, int kh, int lh, int sp, const so_products& f) {
    for (int nb = 1; nb <= ions_base::nat; ++nb)
      for (int ipol = 1; ipol <= 3; ++ipol)
        t(ih, jh, ipol, nb, na, sp) += (f.a + f.b) * src(int2(kh, lh, ipol, nb, na), iflag);
  });
}

void transform_int5_so(fview<const cplx, 5> int5, int na) {
  const int nt = ions_base::ityp(na);
  auto& t = phus::int5_so;
  so_loops(nt, [&](int ih, int jh, int kh, int lh, int sp, const so_products& f) {
    // As in transform_int4_so, the source is packed and the target is full; the weight is the
    // spin-independent a + b of transform_int2_so, and int5 is taken without conjugation.
    const int p = uspp::ijtoh(kh, lh, nt);
    for (int nb = 1; nb <= ions_base::nat; ++nb)
      for (int jpol = 1; jpol <= 3; ++jpol)
        for (int ipol = 1; ipol <= 3; ++ipol)
          t(ih, jh, ipol, jpol, nb, na, sp) += (f.a + f.b) * int5(p, ipol, jpol, nb, na);
  });
}

}  // namespace sorvane
