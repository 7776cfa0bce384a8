// The bare perturbation of a displacement pattern on the bands (see dvqpsi_us.hpp).
//
// Local part: dV_loc(q + G) = sum_na -i tpiba (q + G).u_na V_nt(q + G) e^{-i (q + G).tau_na}
// on the smooth grid, multiplied onto each band in real space. Non-local part:
//   dV_nl psi = sum_ij |d beta_i> D_ij <beta_j|psi> + |beta_i> D_ij <d beta_j|psi>,
// with the derivative at k+q applied as -i tpiba (k+q+G).u times vkb, the one at k through
// alphap = <d beta/d tau|psi>.
#include "phonon/scf/dvqpsi_us.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/uspp.hpp"
#include "response/dnonloccorr.hpp"
#include "response/lr_state.hpp"
#include "response/setup_dgc.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// True if atom na has a displacement in pattern u. Its three components start after 3 (na - 1), so
// atom 2 reads entries 4 to 6. The threshold is absolute and applies to the sum of the three
// moduli.
bool moves(fview<const cplx, 1> u, int na) {
  const int m0 = 3 * (na - 1);
  return std::abs(u(m0 + 1)) + std::abs(u(m0 + 2)) + std::abs(u(m0 + 3)) > 1e-12;
}

// field(pos(G)) += ff(G, nt) (q + G).u_na (-i tpiba) e^{-i (q + G).tau_na} for the atoms the
// pattern moves and `take` accepts, over the first ng vectors.
template <class FormFactor, class Take>
void add_field(fview<const cplx, 1> u, int ng, fview<const int, 1> pos, const FormFactor& ff,
               const Take& take, std::span<cplx> field) {
  const auto& g = gvect::g;
  const auto& mill = gvect::mill;
  const auto& xq = qpoint::xq;
  const cplx f(0.0, -cell_base::tpiba);
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    // Unmoved atoms would contribute nothing, so their loop over G is skipped. take restricts the
    // species further: the local potential accepts them all, the core charge those with a core
    // correction.
    if (!moves(u, na) || !take(nt)) continue;
    const int m0 = 3 * (na - 1);
    // The part q.u does not depend on G and is computed once per atom; the loop adds G.u to it.
    const cplx a0 = xq[0] * u(m0 + 1) + xq[1] * u(m0 + 2) + xq[2] * u(m0 + 3);
    for (int ig = 1; ig <= ng; ++ig) {
      // The phase of q+G is a product of one factor for q and one for each Miller index, all
      // looked up, so no exponential is evaluated per G vector.
      const cplx sf = qpoint::eigqts(na) * gvect::eigts1(mill(1, ig), na) *
                      gvect::eigts2(mill(2, ig), na) * gvect::eigts3(mill(3, ig), na);
      const cplx a = a0 + g(1, ig) * u(m0 + 1) + g(2, ig) * u(m0 + 2) + g(3, ig) * u(m0 + 3);
      // pos counts from 1 and field from 0. The value is added because several atoms contribute to
      // the same G vector.
      field[pos(ig) - 1] += ff(ig, nt) * a * f * sf;
    }
  }
}

// The xc potential change of the core-charge change drhoc (dense grid, replaced by it) with
// the gradient-corrected and non-local kernels as well as the local one: the potential the
// electrons of k point ik feel (their spin's component in a spin-polarized run). The kernels read
// the ground-state density with its share of the core charge, restored exactly afterwards.
void core_xc_response(int ik, std::span<cplx> drhoc) {
  // Spreads drhoc over the spin channels, applies the local kernel, then lets the gradient and
  // non-local routines work on the same dv, and finally overwrites drhoc with the one component
  // that k point ik needs.
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, ns = spin_layout::nspin_mag;
  const int nc = spin_layout::lsda ? 2 : 1;
  // Each spin channel gets the same share of the core charge: 0.5 in a spin-polarized run, 1
  // otherwise.
  const double f = 1.0 / nc;
  if (funct::dft_is_gradient()) require_gradient_kernels("dvqpsi_us");
  farray<cplx, 2> drho(std::max(nnr, 1), ns), dv(std::max(nnr, 1), ns);
  // Components beyond nc, such as the magnetization of a noncollinear run, stay zero because the
  // core charge has no spin. This is also why the kernel sum below stops at js = nc.
  for (int is = 1; is <= nc; ++is)
    for (int ir = 1; ir <= nnr; ++ir) drho(ir, is) = f * drhoc[ir - 1];
  const auto& dmuxc = eqv::dmuxc;
  for (int is = 1; is <= ns; ++is)
    for (int js = 1; js <= nc; ++js)
      for (int ir = 1; ir <= nnr; ++ir) dv(ir, is) += dmuxc(ir, is, js) * drho(ir, js);
  auto& rho = scf_state::rho.r_space;
  // From here until the reset, rho includes the core share. Both kernel routines below must run
  // within this span, and nothing that needs the plain density may.
  std::optional<core_share_in_density> core_share(std::in_place, nc, f);
  if (funct::dft_is_gradient()) {
    using namespace gc_lr;
    dgradcorr(rho.view(), grho.view(), dvxc_rr.view(), dvxc_sr.view(), dvxc_ss.view(),
              dvxc_s.view(), qpoint::xq, drho.view(), nnr, ns, spin_layout::nspin_grad,
              gvect::nl.view(), gvect::ngm, gvect::g.view(), cell_base::alat, dv.view());
  }
  if (funct::dft_is_nonlocc()) dnonloccorr(rho.view(), drho.view(), qpoint::xq, dv.view());
  // Ends the span explicitly, before the result is copied out. Should an error leave the function
  // earlier by an exception, the destructor of the optional does the same.
  core_share.reset();
  const int is = spin_layout::lsda ? spin_layout::kpoint_spin(qpoint::ikks(ik)) : 1;
  for (int ir = 1; ir <= nnr; ++ir) drhoc[ir - 1] = dv(ir, is);
}

}  // namespace

// Builds the total local perturbation once in aux1, including the core-charge response on request,
// multiplies it onto each band, and leaves the non-local part to dvqpsi_us_only. The bands at k
// are taken from evc, and the result is stored in eqv::dvpsi on the plane waves of k+q.
void dvqpsi_us(int ik, fview<const cplx, 1> u, bool core_flag) {
  start_clock("dvqpsi_us");
  auto& dffts = fft_base::dffts;
  const bool tg_saved = dffts.use_tg;
  // The work arrays hold nnrs points and the bands are transformed one at a time, so task groups
  // are switched off for the transforms below. The saved setting is put back before returning.
  dffts.use_tg = false;
  bool any_core = false;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    any_core = any_core || uspp_param::upf(nt).core_correction;
  // Without a species that has a core charge the dense-grid work is skipped, even if the caller
  // asks for it.
  const bool core = core_flag && any_core;

  const int nnrs = dffts.nnr;
  std::vector<cplx> aux1(static_cast<std::size_t>(std::max(nnrs, 1)));
  std::vector<cplx> aux2(aux1.size());
  auto& dvpsi = eqv::dvpsi;
  // Cleared in full because the loop below writes npwq entries per spinor component; the rest of
  // each column up to npwx would otherwise keep old values.
  dvpsi.fill(cplx{});

  const auto& vlocq = eqv::vlocq;
  // aux1 is filled in reciprocal space and stays there until the core part has been added, so that
  // one transform serves both.
  add_field(
      u, gvecs::ngms, gvecs::nls.view(), [&](int ig, int nt) { return vlocq(ig, nt); },
      [](int) { return true; }, std::span<cplx>(aux1.data(), nnrs));

  if (core) {
    const auto& dfft = fft_base::dfft_dense;
    const int nnr = dfft.nnr;
    std::vector<cplx> aux(static_cast<std::size_t>(std::max(nnr, 1)));
    const auto& drc = nlcc_ph::drc;
    add_field(
        u, gvect::ngm, gvect::nl.view(), [&](int ig, int nt) { return drc(ig, nt); },
        [](int nt) { return uspp_param::upf(nt).core_correction; },
        std::span<cplx>(aux.data(), nnr));
    // The kernel multiplies point by point in real space, so the core-charge change is brought
    // there and the resulting potential is transformed back afterwards.
    invfft_x("Dense", std::span<cplx>(aux.data(), nnr), dfft);
    const auto& dmuxc = eqv::dmuxc;
    if (funct::dft_is_gradient() || funct::dft_is_nonlocc()) {
      core_xc_response(ik, std::span<cplx>(aux.data(), nnr));
    } else if (!spin_layout::lsda) {
      for (int ir = 1; ir <= nnr; ++ir) aux[ir - 1] *= dmuxc(ir, 1, 1);
    } else {
      const int is = spin_layout::kpoint_spin(qpoint::ikks(ik));
      // Half of the core charge belongs to each spin, so the potential for spin is averages the
      // two kernel columns. With kernel values 2 and 4 the factor is 3. This is the same split
      // that core_xc_response makes with f = 0.5.
      for (int ir = 1; ir <= nnr; ++ir) aux[ir - 1] *= 0.5 * (dmuxc(ir, is, 1) + dmuxc(ir, is, 2));
    }
    fwfft_x("Dense", std::span<cplx>(aux.data(), nnr), dfft);
    // The two grids place a G vector at different positions, so the values are copied through the
    // index maps. Taking the first ngms vectors drops the components the smooth grid cannot hold.
    // With equal grids the arrays match element by element.
    if (gvecs::smooth_differs) {
      std::vector<cplx> auxs(static_cast<std::size_t>(std::max(nnrs, 1)));
      for (int ig = 1; ig <= gvecs::ngms; ++ig) auxs[gvecs::nls(ig) - 1] = aux[gvect::nl(ig) - 1];
      for (int ir = 0; ir < nnrs; ++ir) aux1[ir] += auxs[ir];
    } else {
      for (int ir = 0; ir < nnrs; ++ir) aux1[ir] += aux[ir];
    }
  }
  // From here on aux1 is the perturbation in real space and is no longer changed; the band loop
  // reads it for each band.
  invfft_x("Smooth", std::span<cplx>(aux1.data(), nnrs), dffts);

  const auto& evc = wavefunctions_module::evc;
  const auto& igk = kpoint_basis::igk;
  const auto& igkq = *eqv::igkq;
  const int npw = kpoint_basis::npw, npwq = eqv::npw_kq, npwx = kpoint_basis::npwx;
  const int npol = noncollin_module::noncolin ? 2 : 1;
  for (int ibnd = 1; ibnd <= band_set::nbnd; ++ibnd) {
    for (int ip = 1; ip <= npol; ++ip) {
      // The previous product fills the whole grid, while the next lines set npw points. Without
      // clearing, the remainder would leak into this band.
      std::fill(aux2.begin(), aux2.end(), cplx{});
      for (int ig = 1; ig <= npw; ++ig)
        aux2[gvecs::nls(igk(ig)) - 1] = evc(ig + (ip - 1) * npwx, ibnd);
      invfft_x("Wave", std::span<cplx>(aux2.data(), nnrs), dffts);
      for (int ir = 0; ir < nnrs; ++ir) aux2[ir] *= aux1[ir];
      fwfft_x("Wave", std::span<cplx>(aux2.data(), nnrs), dffts);
      // The potential was built on q+G with the index G alone, so the product belongs to k+q. It
      // is therefore read out through igkq with npwq entries, not through the list used for k.
      for (int ig = 1; ig <= npwq; ++ig)
        dvpsi(ig + (ip - 1) * npwx, ibnd) = aux2[gvecs::nls(igkq(ig)) - 1];
    }
  }
  dvqpsi_us_only(ik, u);
  dffts.use_tg = tg_saved;
  stop_clock("dvqpsi_us");
}

// Adds the non-local part to eqv::dvpsi, which must already hold the local part or zeros. It
// gathers coefficients for the projectors at k+q in ps1 and ps2 first, then expands both in plane
// waves. uspp::vkb must hold the projectors at k+q on entry.
void dvqpsi_us_only(int ik, fview<const cplx, 1> u) {
  start_clock("dvqpsi_us_on");
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncolin ? 2 : 1;
  const int nkb = uspp::nkb, nbnd = band_set::nbnd, nat = ions_base::nat;
  const int npwx = kpoint_basis::npwx, npwq = eqv::npw_kq;
  const int nhm = std::max(uspp_param::nh_max, 1);
  const bool okvan = uspp::okvan, lspinorb = noncollin_module::lspinorb;
  const int kk = qpoint::ikks(ik), kq = qpoint::ikqs(ik);
  // Sets the shared current spin to that of this k point; the value remains set after the return.
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(kk);
  const int spin = spin_layout::current_spin;
  const cplx mi_tpiba(0.0, -cell_base::tpiba);

  // ps1 (nkb, npol, nbnd) and ps2 (nkb, npol, nbnd, 3): the npol = 1 layout is the collinear one.
  farray<cplx, 3> ps1(std::max(nkb, 1), npol, nbnd);
  // ps1 holds the coefficients of the plain projectors at k+q, ps2 those of the projectors
  // multiplied by component ipol of k+q+G.
  farray<cplx, 4> ps2(std::max(nkb, 1), npol, nbnd, 3);
  farray<double, 3> deff;
  farray<cplx, 4> deff_nc;
  if (noncolin)
    deff_nc = farray<cplx, 4>(nhm, nhm, nat, spin_layout::nspin);
  else
    deff = farray<double, 3>(nhm, nhm, nat);
  const auto& b1 = phus::becp1(ik);
  const auto& int1 = phus::int1;
  const auto& int2 = phus::int2;

  for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
    const double e = band_set::et(ibnd, kk);
    if (noncolin)
      dfunct::compute_deff_nc(deff_nc.view(), e, lspinorb);
    else
      dfunct::compute_deff(deff.view(), e);
    // Offset of the projectors of atom na, advanced in order of species and then atom; ps1, becp1,
    // alphap and vkb share this order.
    int o = 0;
    for (int nt = 1; nt <= ions_base::nsp; ++nt) {
      const int nh = uspp_param::nh(nt);
      for (int na = 1; na <= nat; ++na) {
        if (ions_base::ityp(na) != nt || nh == 0) continue;
        // The terms with D and int1 need atom na itself to move. The int2 term below does not: the
        // motion of another atom also changes the coefficients of na, so it stays outside this
        // test.
        const bool on_site = [&] {
          const int m0 = 3 * (na - 1);
          return std::abs(u(m0 + 1)) + std::abs(u(m0 + 2)) + std::abs(u(m0 + 3)) > 1e-12;
        }();
        for (int ih = 1; ih <= nh; ++ih) {
          const int ib1 = o + ih;
          for (int jh = 1; jh <= nh; ++jh) {
            const int ib2 = o + jh;
            for (int ipol = 1; ipol <= 3; ++ipol) {
              const cplx un = u(3 * (na - 1) + ipol);
              if (on_site) {
                const auto& ap = phus::alphap(ipol, ik);
                if (!noncolin) {
                  const double d = deff(ih, jh, na);
                  // The derivative acts on the projector at k here, through alphap.
                  ps1(ib1, 1, ibnd) += d * ap.k(ib2, ibnd) * un;
                  // The derivative acts on the projector at k+q here. The constant -i tpiba u is
                  // included now, and the factor k+q+G follows when aux is formed.
                  ps2(ib1, 1, ibnd, ipol) += d * b1.k(ib2, ibnd) * mi_tpiba * un;
                  if (okvan)
                    ps1(ib1, 1, ibnd) += int1(ih, jh, ipol, na, spin) * b1.k(ib2, ibnd) * un;
                } else {
                  for (int is = 1; is <= 2; ++is)
                    for (int js = 1; js <= 2; ++js) {
                      // Spin pairs (is, js) count 1 to 4 with js running fastest.
                      const int sp = (is - 1) * 2 + js;
                      const cplx d = deff_nc(ih, jh, na, sp);
                      ps1(ib1, is, ibnd) += d * ap.nc(ib2, js, ibnd) * un;
                      ps2(ib1, is, ibnd, ipol) += d * b1.nc(ib2, js, ibnd) * mi_tpiba * un;
                      if (okvan)
                        ps1(ib1, is, ibnd) +=
                            phus::int1_nc(ih, jh, ipol, na, sp) * b1.nc(ib2, js, ibnd) * un;
                    }
                }
              }
              if (okvan) {
                // nb is the displaced atom and na the one whose projectors appear, so ub is taken
                // from nb. Unmoved atoms add zero.
                for (int nb = 1; nb <= nat; ++nb) {
                  const cplx ub = u(3 * (nb - 1) + ipol);
                  if (!noncolin) {
                    ps1(ib1, 1, ibnd) += int2(ih, jh, ipol, nb, na) * b1.k(ib2, ibnd) * ub;
                  } else if (lspinorb) {
                    for (int is = 1; is <= 2; ++is)
                      for (int js = 1; js <= 2; ++js)
                        ps1(ib1, is, ibnd) +=
                            phus::int2_so(ih, jh, ipol, nb, na, (is - 1) * 2 + js) *
                            b1.nc(ib2, js, ibnd) * ub;
                  } else {
                    for (int is = 1; is <= 2; ++is)
                      ps1(ib1, is, ibnd) += int2(ih, jh, ipol, nb, na) * b1.nc(ib2, is, ibnd) * ub;
                  }
                }
              }
            }
          }
        }
        o += nh;
      }
    }
  }

  // With no projectors the coefficient arrays were still given one row, but there is nothing to
  // expand.
  if (nkb > 0) {
    auto& dvpsi = eqv::dvpsi;
    // Serves as both scalars of the product, so the result is added to dvpsi instead of replacing
    // it. ps1 has the same column order as dvpsi: with two spinor components, component 2 of band
    // 3 is column 6.
    const cplx one(1.0, 0.0);
    // dvpsi viewed as npwx x (npol nbnd): spinor component is of band b is column (b-1) npol + is.
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npwq, npol * nbnd, nkb, &one,
                uspp::vkb.data(), uspp::vkb.extent(1), ps1.data(), ps1.extent(1), &one,
                dvpsi.data(), npwx);
    const auto& xk = kpoint_set::xk;
    const auto& g = gvect::g;
    const auto& igkq = *eqv::igkq;
    std::vector<cplx> aux(static_cast<std::size_t>(std::max(npwq, 1)));
    for (int ib = 1; ib <= nkb; ++ib)
      for (int ipol = 1; ipol <= 3; ++ipol) {
        // Looks for a coefficient of this projector and direction that is not negligible. For an
        // atom with 4 projectors that moves along x alone, 4 of its 12 combinations at most are
        // expanded.
        bool ok = false;
        for (int ibnd = 1; ibnd <= nbnd && !ok; ++ibnd)
          for (int is = 1; is <= npol; ++is) ok = ok || std::abs(ps2(ib, is, ibnd, ipol)) > 1e-12;
        if (!ok) continue;
        // The projector times component ipol of k+q+G, without tpiba, which ps2 already contains.
        // It is formed once and reused for the bands and spinor components.
        for (int ig = 1; ig <= npwq; ++ig)
          aux[ig - 1] = uspp::vkb(ig, ib) * (xk(ipol, kq) + g(ipol, igkq(ig)));
        for (int ibnd = 1; ibnd <= nbnd; ++ibnd)
          for (int is = 1; is <= npol; ++is) {
            const cplx c = ps2(ib, is, ibnd, ipol);
            // Start of spinor component is within the column of band ibnd; the components are npwx
            // apart even though npwq entries are updated.
            cplx* col = &dvpsi(1 + (is - 1) * npwx, ibnd);
            for (int ig = 0; ig < npwq; ++ig) col[ig] += c * aux[ig];
          }
      }
  }
  stop_clock("dvqpsi_us_on");
}

}  // namespace sorvane
