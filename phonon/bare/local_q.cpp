/*
 * Prepares the Fourier components at q+G of the local potential and of the core charge, turns them
 * into the first-order change caused by a displacement pattern, and adds the core-correction part
 * of the response to the dynamical matrix. The radial transforms give one value per G and species.
 * The pattern routines multiply them by displacement and phase factors and transform to real
 * space. They read eqv::vlocq and nlcc_ph::drc, so both tables must belong to the current q
 * beforehand. addnlcc builds on the core-charge change for both sides of its matrix elements.
 */
#include "phonon/bare/local_q.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/sph_bes.hpp"
#include "phonon/driver/phcom.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "response/dnonloccorr.hpp"
#include "response/lr_state.hpp"
#include "response/setup_dgc.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double pi = std::numbers::pi;
constexpr double fpi = 4.0 * pi;
// The squared electron charge in Rydberg units, so the potentials come out in Ry.
constexpr double e2 = 2.0;
// Below this |q+G|^2 counts as zero. The test is made in (2 pi/alat)^2 in the setlocq routines but
// in bohr^-2 in set_drhoc.
constexpr double eps8 = 1.0e-8;

// |q+G|^2 in (2 pi/alat)^2: q = (0.5, 0, 0) and G = (-1, 0, 0) give 0.25.
double qg2(const std::array<double, 3>& xq, fview<const double, 2> g, int ig) {
  double s = 0.0;
  for (int i = 1; i <= 3; ++i) s += (xq[i - 1] + g(i, ig)) * (xq[i - 1] + g(i, ig));
  return s;
}

// When this is false, set_drhoc, addcore and addnlcc return without touching their output
// arguments.
bool any_core_correction() {
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    if (uspp_param::upf(nt).core_correction) return true;
  return false;
}

// field(position of G) += ff(G, nt) (q+G).u_na (-i tpiba) e^{-i q.tau_na} e^{-i G.tau_na} for
// every atom the pattern moves (accepted by `take`), over the first ng vectors.
template <class FormFactor, class Take>
void add_pattern_field(int mode, int ng, fview<const int, 1> pos, const FormFactor& ff,
                       const Take& take, std::span<cplx> field) {
  const auto& u = modes::u;
  const auto& g = gvect::g;
  const auto& mill = gvect::mill;
  const std::array<double, 3>& xq = qpoint::xq;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!take(nt)) continue;
    const int m0 = 3 * (na - 1);
    // An atom that the pattern leaves at rest contributes nothing, so its loop over G is skipped.
    if (std::abs(u(m0 + 1, mode)) + std::abs(u(m0 + 2, mode)) + std::abs(u(m0 + 3, mode)) <= 1e-12)
      continue;
    // q.u does not depend on G and is computed once; G.u is added to it inside the loop.
    cplx a0 = 0.0;
    for (int i = 1; i <= 3; ++i) a0 += xq[i - 1] * u(m0 + i, mode);
    const cplx f = cplx(0.0, -cell_base::tpiba) * qpoint::eigqts(na);
    for (int ig = 1; ig <= ng; ++ig) {
      // The phase e^{-i G.tau} is a product of three tabulated factors, one per Miller index,
      // which avoids a trigonometric call for each G.
      const cplx sf = gvect::eigts1(mill(1, ig), na) * gvect::eigts2(mill(2, ig), na) *
                      gvect::eigts3(mill(3, ig), na);
      cplx a = a0;
      for (int i = 1; i <= 3; ++i) a += g(i, ig) * u(m0 + i, mode);
      // The field is accumulated over atoms, so the caller has to clear it first.
      field[pos(ig) - 1] += ff(ig, nt) * a * f * sf;
    }
  }
}

}  // namespace

void setlocq(std::array<double, 3> xq, int mesh, int msh, fview<const double, 1> rab,
             fview<const double, 1> r, fview<const double, 1> vloc_r, double zp, double tpiba2,
             int ngm, fview<const double, 2> g, double omega, fview<double, 1> vloc) {
  std::vector<double> w_v(static_cast<std::size_t>(std::max(mesh, msh) + 1)), w1_v(w_v.size());
  fview<double, 1> w(w_v.data(), msh), w1(w1_v.data(), msh);
  // G = 0: the -zp e^2/r tail taken out of r^2 V so that the integral converges.
  for (int ir = 1; ir <= msh; ++ir) w(ir) = r(ir) * (r(ir) * vloc_r(ir) + zp * e2);
  double v0 = 0.0;
  simpson(msh, w, rab, v0);
  // r V with the long-range -zp e^2 erf(r)/r removed: short-ranged on the mesh.
  for (int ir = 1; ir <= msh; ++ir) w1(ir) = r(ir) * vloc_r(ir) + zp * e2 * sv_erf(r(ir));
  for (int ig = 1; ig <= ngm; ++ig) {
    const double g2 = qg2(xq, g, ig);
    // At q+G = 0 the Coulomb tail diverges as 1/|q+G|^2; the finite integral v0 replaces the whole
    // expression.
    if (g2 < eps8) {
      vloc(ig) = v0;
      continue;
    }
    const double gx = std::sqrt(g2 * tpiba2);
    // From r^2 V sin(gx r)/(gx r): one r cancels, which is why w1 holds r V. The division by gx
    // relies on the zero case having been handled above.
    for (int ir = 1; ir <= msh; ++ir) w(ir) = w1(ir) * std::sin(gx * r(ir)) / gx;
    double vlcp = 0.0;
    simpson(msh, w, rab, vlcp);
    // Puts back analytically the erf tail removed from w1. For zp = 1 and (q+G)^2 = 4 bohr^-2 it
    // is -(2/4) e^{-1} = -0.184 before the common factor.
    vloc(ig) = vlcp - (zp * e2 / tpiba2) * std::exp(-g2 * tpiba2 * 0.25) / g2;
  }
  // The factor 4 pi/omega is applied once to all entries, the q+G = 0 one included.
  for (int ig = 1; ig <= ngm; ++ig) vloc(ig) *= fpi / omega;
}

void setlocq_coul(std::array<double, 3> xq, double zp, double tpiba2, int ngm,
                  fview<const double, 2> g, double omega, fview<double, 1> vloc) {
  for (int ig = 1; ig <= ngm; ++ig) {
    const double g2 = qg2(xq, g, ig);
    // Transform of a pure -zp e^2/r potential, which has no short-range part to integrate; its
    // divergent q+G = 0 component is set to zero.
    vloc(ig) = g2 < eps8 ? 0.0 : -fpi * e2 * zp / (omega * tpiba2 * g2);
  }
}

void set_drhoc(std::array<double, 3> xq, fview<cplx, 2> drc) {
  if (!any_core_correction()) return;
  start_clock("set_drhoc");
  const int ntyp = ions_base::nsp, ngm = gvect::ngm;
  // Species without a core charge are skipped below, so their columns must be cleared here.
  for (int nt = 1; nt <= ntyp; ++nt)
    for (int ig = 1; ig <= ngm; ++ig) drc(ig, nt) = 0.0;
  int mshx = 1;
  // The scratch arrays are shared by all species and sized for the longest radial mesh.
  for (int nt = 1; nt <= ntyp; ++nt) mshx = std::max(mshx, read_pseudo_mod::msh(nt));
  std::vector<double> w_v(static_cast<std::size_t>(mshx)), j0_v(w_v.size());
  const double tpiba2 = cell_base::tpiba2, omega = cell_base::omega;
  const fview<const double, 2> g = gvect::g.view();
  for (int ig = 1; ig <= ngm; ++ig) {
    const double g2 = qg2(xq, g, ig) * tpiba2;  // bohr^-2
    for (int nt = 1; nt <= ntyp; ++nt) {
      const auto& upf = uspp_param::upf(nt);
      if (!upf.core_correction) continue;
      const int msh = read_pseudo_mod::msh(nt);
      const auto& rg = read_pseudo_mod::rgrid(nt);
      fview<double, 1> w(w_v.data(), msh), j0(j0_v.data(), msh);
      if (g2 >= eps8) {
        sph_bes(msh, rg.r, std::sqrt(g2), 0, j0);
        for (int ir = 1; ir <= msh; ++ir)
          w(ir) = rg.r(ir) * rg.r(ir) * upf.core_charge(ir) * j0(ir);
      } else {
        // The Bessel function j0 tends to 1 at zero argument, so it drops out of the integrand.
        for (int ir = 1; ir <= msh; ++ir) w(ir) = rg.r(ir) * rg.r(ir) * upf.core_charge(ir);
      }
      double s = 0.0;
      simpson(msh, w, rg.rab, s);
      drc(ig, nt) = cplx(fpi * s / omega, 0.0);
    }
  }
  stop_clock("set_drhoc");
}

void compute_dvloc(int mode, fview<cplx, 1> dvloc_r) {
  start_clock("com_dvloc");
  const auto& dffts = fft_base::dffts;
  std::span<cplx> f(dvloc_r.data(), static_cast<std::size_t>(dffts.nnr));
  std::fill(f.begin(), f.end(), cplx{});
  const auto& vlocq = eqv::vlocq;
  // The smooth vectors lead the G list, so the first ngms entries of vlocq suffice. The phase e^{i
  // q.r} is not included in the result.
  add_pattern_field(
      mode, gvecs::ngms, gvecs::nls.view(), [&](int ig, int nt) { return vlocq(ig, nt); },
      [](int) { return true; }, f);
  invfft_x("Smooth", f, dffts);
  stop_clock("com_dvloc");
}

// Overwrites drhoc with the core-charge change of one pattern on the dense grid; nothing is added
// to its previous content.
void addcore(int mode, fview<cplx, 1> drhoc) {
  if (!any_core_correction()) return;
  const auto& dfft = fft_base::dfft_dense;
  std::span<cplx> f(drhoc.data(), static_cast<std::size_t>(dfft.nnr));
  std::fill(f.begin(), f.end(), cplx{});
  const auto& drc = nlcc_ph::drc;
  add_pattern_field(
      mode, gvect::ngm, gvect::nl.view(), [&](int ig, int nt) { return drc(ig, nt); },
      [](int nt) { return uspp_param::upf(nt).core_correction; }, f);
  invfft_x("Dense", f, dfft);
}

void addnlcc(int mode_offset, fview<cplx, 3> dens_resp, int npat) {
  if (!any_core_correction()) return;
  const int nmodes = 3 * ions_base::nat;
  const int nnr = fft_base::dfft_dense.nnr;
  const int ns = spin_layout::nspin_mag;
  const int nc = noncollin_module::noncolin ? 1 : ns;
  // The core charge is split evenly over the spin components: with lsda nc = 2 and w = 0.5; in the
  // noncollinear case nc = 1, so the charge component takes all of it.
  const double w = 1.0 / nc;
  const auto& dfft = fft_base::dfft_dense;
  const double dvol = cell_base::omega / (double(dfft.nr1) * dfft.nr2 * dfft.nr3);
  const bool gradient = funct::dft_is_gradient(), nonlocal = funct::dft_is_nonlocc();
  farray<cplx, 2> d1(nmodes, nmodes);
  farray<cplx, 1> drhoc(nnr);
  farray<cplx, 2> dv_xc(nnr, ns);
  const auto& dmuxc = eqv::dmuxc;
  if (gradient) require_gradient_kernels("addnlcc");
  // The gradient and non-local terms read the ground-state density with the core charge.
  auto& rho = scf_state::rho.r_space;
  std::optional<core_share_in_density> core_share;
  if (gradient || nonlocal) core_share.emplace(nc, w);
  for (int ip = 1; ip <= npat; ++ip) {
    const int mode = mode_offset + ip;
    dv_xc.fill(cplx{});
    addcore(mode, drhoc.view());
    // The core change is included in the density response just while dv_xc is computed, and taken
    // out again afterwards.
    for (int is = 1; is <= nc; ++is)
      for (int ir = 1; ir <= nnr; ++ir) dens_resp(ir, is, ip) += w * drhoc(ir);
    for (int is = 1; is <= nc; ++is)
      for (int js = 1; js <= ns; ++js)
        for (int ir = 1; ir <= nnr; ++ir)
          dv_xc(ir, is) += dmuxc(ir, is, js) * dens_resp(ir, js, ip);
    const fview<cplx, 2> drho_ip(&dens_resp(1, 1, ip), dens_resp.extent(1), ns);
    if (gradient) {
      using namespace gc_lr;
      dgradcorr(rho.view(), grho.view(), dvxc_rr.view(), dvxc_sr.view(), dvxc_ss.view(),
                dvxc_s.view(), qpoint::xq, drho_ip, nnr, ns, spin_layout::nspin_grad,
                gvect::nl.view(), gvect::ngm, gvect::g.view(), cell_base::alat, dv_xc.view());
    }
    if (nonlocal) dnonloccorr(rho.view(), drho_ip, qpoint::xq, dv_xc.view());
    // Restores the caller's density response. This must come before the mode2 loop, which reuses
    // drhoc for other patterns.
    for (int is = 1; is <= nc; ++is)
      for (int ir = 1; ir <= nnr; ++ir) dens_resp(ir, is, ip) -= w * drhoc(ir);
    for (int mode2 = 1; mode2 <= nmodes; ++mode2) {
      addcore(mode2, drhoc.view());
      cplx s = 0.0;
      for (int is = 1; is <= nc; ++is)
        for (int ir = 1; ir <= nnr; ++ir) s += std::conj(dv_xc(ir, is)) * drhoc(ir);
      // Rows follow the pattern of the response, columns that of the core charge; a call fills
      // rows mode_offset + 1 to mode_offset + npat.
      d1(mode, mode2) += w * dvol * s;
    }
  }
  core_share.reset();
  // The real-space sums cover the grid points of this process, so the band group is summed before
  // dyn is updated.
  mp::mp_sum(d1, mp_bands::bgrp_comm);
  for (int j = 1; j <= nmodes; ++j)
    for (int i = 1; i <= nmodes; ++i) {
      dynmat::dyn(i, j) += d1(i, j);
      dynmat::dyn_rec(i, j) += d1(i, j);
    }
}

}  // namespace sorvane
