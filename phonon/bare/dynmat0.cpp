// The driver of the bare dynamical matrix and its ionic and core terms.
#include "phonon/bare/dynmat0.hpp"

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "phonon/bare/local_q.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/output/dyn_star.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "response/lr_symm_base.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"
#include "xc/dispersion_settings.hpp"
#include "xc/london.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double pi = std::numbers::pi;
constexpr double tpi = 2.0 * pi;
constexpr double fpi_e2 = 25.132741228718345;  // 8 pi = 4 pi e^2
constexpr double two_over_sqrtpi = 1.1283791670955126;

}  // namespace

// Adds u^H phi u to dyn, taking a Cartesian matrix into the basis of the patterns in the columns
// of u. It accumulates, so the terms of the bare matrix can be added one after another; a caller
// that wants an assignment must clear dyn first. Going through work costs two triple loops instead
// of one fourfold loop.
void rotate_pattern_add(int nat, fview<const cplx, 2> u, fview<cplx, 2> dyn,
                        fview<const cplx, 2> phi) {
  const int n = 3 * nat;
  // work = phi u, then dyn += u^H work.
  farray<cplx, 2> work(n, n);
  for (int nu = 1; nu <= n; ++nu)
    for (int b = 1; b <= n; ++b) {
      const cplx ub = u(b, nu);
      // A pattern with no component along b contributes nothing, so the whole inner loop is
      // skipped.
      if (ub == 0.0) continue;
      for (int a = 1; a <= n; ++a) work(a, nu) += phi(a, b) * ub;
    }
  for (int nu = 1; nu <= n; ++nu)
    for (int mu = 1; mu <= n; ++mu) {
      cplx s = 0.0;
      for (int a = 1; a <= n; ++a) s += std::conj(u(a, mu)) * work(a, nu);
      dyn(mu, nu) += s;
    }
}

// Second derivatives of the ion-ion energy at wave vector q by Ewald summation. A Gaussian
// parameter alpha splits the sum into a reciprocal part, shared out over the G vectors, and a
// short-ranged real-space part. Both are gathered in Cartesian axes with the opposite sign, summed
// over processes, negated, and added to dyn in the pattern basis.
void d2ionq(int nat, int /*ntyp*/, fview<const int, 1> ityp, std::span<const double> zv,
            fview<const double, 2> tau, double alat, double omega, std::array<double, 3> q,
            fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> g,
            fview<const double, 1> gg, int ngm, double gcutm, int nmodes, fview<const cplx, 2> u,
            fview<cplx, 2> dyn) {
  start_clock("d2ionq");
  const int n = 3 * nat;
  farray<cplx, 2> m1(n, n), m2(n, n), m3(n, n);
  double charge = 0.0;
  for (int na = 1; na <= nat; ++na) charge += zv[ityp(na) - 1];
  // Turns squared lengths in units of 2 pi / alat into inverse square bohr.
  const double t = (tpi / alat) * (tpi / alat);

  // The widest Gaussian whose reciprocal sum is complete inside the cut-off.
  double alpha = 2.8;
  // The bound estimates what the reciprocal sum loses beyond gcutm; it shrinks with alpha, so
  // alpha is lowered in steps of 0.1 until the loss is at most 1e-9. With a total charge of 8 and
  // t * gcutm = 400 the bound at 2.8 is about 3.5e-15 and the first value is taken.
  for (;;) {
    const double bound = 2.0 * charge * charge * std::sqrt(2.0 * alpha / tpi) *
                         sv_erfc(std::sqrt(t * gcutm / 4.0 / alpha));
    if (bound <= 1e-9) break;
    alpha -= 0.1;
    if (alpha <= 0.0) errore("d2ionq", "optimal alpha not found", 1);
  }
  edit::writef(io_roles.out_unit, "(/5x,\"Alpha used in Ewald sum = \",f8.4)", alpha);

  auto zz = [&](int na, int nb) { return zv[ityp(na) - 1] * zv[ityp(nb) - 1]; };
  std::vector<double> arg(static_cast<std::size_t>(nat));
  for (int ng = 1; ng <= ngm; ++ng) {
    const double gq[3] = {g(1, ng) + q[0], g(2, ng) + q[1], g(3, ng) + q[2]};
    const double x = t * (gq[0] * gq[0] + gq[1] * gq[1] + gq[2] * gq[2]);
    // The term with q + G = 0 would divide by zero and is left out. The zero also serves as a flag
    // that skips the atom loops, as it does when the exponential underflows.
    const double f =
        std::abs(x) > 1e-8 ? -fpi_e2 * t / omega * std::exp(-x / alpha / 4.0) / x : 0.0;
    if (f != 0.0) {
      for (int na = 1; na <= nat; ++na)
        arg[na - 1] = tpi * (gq[0] * tau(1, na) + gq[1] * tau(2, na) + gq[2] * tau(3, na));
      for (int nb = 1; nb <= nat; ++nb)
        for (int na = 1; na <= nat; ++na) {
          // The phase depends on the difference of the two positions only, so moving all atoms
          // together leaves the matrix unchanged.
          const cplx fac = f * zz(na, nb) * std::polar(1.0, arg[na - 1] - arg[nb - 1]);
          for (int b = 1; b <= 3; ++b)
            for (int a = 1; a <= 3; ++a)
              m1(3 * (na - 1) + a, 3 * (nb - 1) + b) += fac * gq[a - 1] * gq[b - 1];
        }
    }
    // The same sum without q feeds only the diagonal block of each atom. It is the self term: what
    // the atom feels from all sublattices when it moves and they stay in place.
    const double x0 = t * gg(ng);
    const double f0 =
        std::abs(x0) > 1e-8 ? -fpi_e2 * t / omega * std::exp(-x0 / alpha / 4.0) / x0 : 0.0;
    if (f0 != 0.0) {
      for (int na = 1; na <= nat; ++na)
        arg[na - 1] = tpi * (g(1, ng) * tau(1, na) + g(2, ng) * tau(2, na) + g(3, ng) * tau(3, na));
      for (int na = 1; na <= nat; ++na) {
        double s = 0.0;
        for (int nb = 1; nb <= nat; ++nb)
          s += f0 * zz(na, nb) * std::cos(arg[na - 1] - arg[nb - 1]);
        for (int b = 1; b <= 3; ++b)
          for (int a = 1; a <= 3; ++a)
            m2(3 * (na - 1) + a, 3 * (na - 1) + b) += s * g(a, ng) * g(b, ng);
      }
    }
  }
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) m3(i, j) += m1(i, j) - m2(i, j);

  // Real space, counted once: on the process that holds G = 0.
  if (ngm >= 1 && gg(1) <= 1e-8) {
    // At this radius the argument of erfc is 5, where erfc is about 1.5e-12. A smaller alpha means
    // a longer radius and more lattice vectors, with mxr as the capacity of the arrays.
    const double rmax = 5.0 / std::sqrt(alpha) / alat;
    constexpr int mxr = 100;
    farray<double, 2> r(3, mxr);
    farray<double, 1> r2(mxr);
    for (int na = 1; na <= nat; ++na)
      for (int nb = 1; nb <= nat; ++nb) {
        const std::array<double, 3> dtau = {tau(1, na) - tau(1, nb), tau(2, na) - tau(2, nb),
                                            tau(3, na) - tau(3, nb)};
        int nrm = 0;
        rgen(dtau, rmax, mxr, at, bg, r.view(), r2.view(), nrm);
        const double z = 2.0 * zz(na, nb);
        for (int nr = 1; nr <= nrm; ++nr) {
          const double rho = alat * std::sqrt(r2(nr));
          const double a = std::sqrt(alpha) * rho;
          double phase = 0.0;
          // The phase is taken on r + dtau, which puts the offset between the two atoms back, and
          // not on the interatomic vector r.
          for (int i = 1; i <= 3; ++i) phase += tpi * q[i - 1] * (r(i, nr) + dtau[i - 1]);
          const cplx e = std::polar(1.0, phase);
          const double ea = std::exp(-a * a), ec = sv_erfc(a);
          // Derivatives of erfc(sqrt(alpha) rho) / rho: df is the first derivative over rho, and
          // d2f is the factor of the product of two components. As alpha goes to 0 they become 3 /
          // rho^5 and -1 / rho^3; at rho = 2 along the bond that gives 12/32 - 1/8 = 0.25, the
          // second derivative 2 / rho^3 of 1 / rho. Both divide by powers of rho, so rgen must not
          // return a zero vector.
          const double d2f = (3.0 * ec + two_over_sqrtpi * a * (3.0 + 2.0 * a * a) * ea) /
                             (rho * rho * rho * rho * rho);
          const double df = (-ec - two_over_sqrtpi * a * ea) / (rho * rho * rho);
          for (int b = 1; b <= 3; ++b)
            for (int a2 = 1; a2 <= 3; ++a2) {
              double tt = d2f * alat * alat * r(a2, nr) * r(b, nr);
              if (a2 == b) tt += df;
              // The pair block carries the phase and the diagonal block of na takes the same
              // tensor without it. For na = nb both lines hit one block, and an atom's own images
              // cancel at q = 0.
              m3(3 * (na - 1) + a2, 3 * (nb - 1) + b) += z * e * tt;
              m3(3 * (na - 1) + a2, 3 * (na - 1) + b) -= z * tt;
            }
        }
      }
  }
  mp::mp_sum(m3, mp_bands::bgrp_comm);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) m3(i, j) = -m3(i, j);
  (void)nmodes;
  rotate_pattern_add(nat, u, dyn, m3.view());
  stop_clock("d2ionq");
}

// Second derivatives at q of the damped -C6 / d^6 pair energy. dy is overwritten and stays in
// Cartesian axes, so the caller rotates it. Each process fills the rows of its own atoms, and the
// final sum over the image puts them together; this needs the rows of other processes to be zero.
void d2ionq_mm(double alat, int nat, fview<const int, 1> ityp, fview<const double, 2> at,
               fview<const double, 2> bg, fview<const double, 2> tau, std::array<double, 3> q,
               fview<cplx, 2> dy) {
  const int n = 3 * nat;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) dy(i, j) = 0.0;
  const double beta = 20.0, s6 = london_module::london_s6;
  const double rcut = london_module::london_rcut / alat;  // the cut-off of the pair sums
  const int nproc = mp_images::nproc_image, me = mp_images::image_rank;
  const int per = nat / nproc, rest = nat % nproc;
  // The first rest processes take one atom more. Ten atoms on four processes give 1-3, 4-6, 7-8
  // and 9-10; with more processes than atoms the surplus ones get last = first - 1, an empty loop.
  const int first = me * per + std::min(me, rest) + 1;
  const int last = first + per + (me < rest ? 1 : 0) - 1;
  const int mxr = london_module::image_capacity("d2ionq_mm", alat, at);
  farray<double, 2> r(3, mxr);
  farray<double, 1> dist2(mxr);
  farray<double, 3> rw(3, 3, nat);
  farray<cplx, 3> cw(3, 3, nat);
  for (int na = first; na <= last; ++na) {
    rw.fill(0.0);
    cw.fill(cplx{});
    for (int nb = 1; nb <= nat; ++nb) {
      const std::array<double, 3> dtau = {tau(1, na) - tau(1, nb), tau(2, na) - tau(2, nb),
                                          tau(3, na) - tau(3, nb)};
      int nrm = 0;
      rgen(dtau, rcut, mxr, at, bg, r.view(), dist2.view(), nrm);
      const double c6 = london_module::c6_ij(ityp(nb), ityp(na));
      const double rr = london_module::r_sum(ityp(nb), ityp(na));
      const double b = beta / rr;
      for (int nr = 1; nr <= nrm; ++nr) {
        const double d = alat * std::sqrt(dist2(nr));
        // Skips the atom itself, for which the divisions by d below have no meaning.
        if (d <= 1e-8) continue;
        // The damping factor is 1 / f: one half at d = rr, close to 1 well beyond it, and nearly 0
        // at short range.
        const double e = std::exp(-beta * (d / rr - 1.0)), f = 1.0 + e;
        double phase = 0.0;
        for (int i = 1; i <= 3; ++i) phase += tpi * q[i - 1] * (r(i, nr) + dtau[i - 1]);
        const cplx p = std::polar(1.0, phase);
        const double d2 = d * d, d6 = d2 * d2 * d2, d8 = d6 * d2;
        // radial multiplies the product of two components and diag is subtracted on the diagonal;
        // together they are the second derivative of s6 c6 / (d^6 f). Far out e vanishes and f is
        // 1, so along the bond at d = 1 the factors give 48 - 6 = 42, which is 6 times 7 as for a
        // pure inverse sixth power.
        const double radial =
            (-13.0 * b * e / (d * f) + 48.0 / d2 - b * b * e * (1.0 - e) / (f * f)) * (c6 / d8) *
            (s6 / f);
        const double diag = (6.0 / d - b * e / f) * (c6 / d6) * (s6 / f) / d;
        for (int bb = 1; bb <= 3; ++bb)
          for (int aa = 1; aa <= 3; ++aa) {
            double tt = radial * (alat * r(aa, nr)) * (alat * r(bb, nr));
            if (aa == bb) tt -= diag;
            rw(aa, bb, nb) += tt;
            cw(aa, bb, nb) += tt * p;
          }
      }
      for (int bb = 1; bb <= 3; ++bb)
        for (int aa = 1; aa <= 3; ++aa) dy(3 * (na - 1) + aa, 3 * (nb - 1) + bb) = cw(aa, bb, nb);
    }
    // This has to follow the whole loop over nb: the pair blocks are assigned, not added, so an
    // earlier subtraction from the diagonal block would be lost when nb reaches na. Using the
    // phase-free rw makes the blocks of each row sum to zero at q = 0.
    for (int nb = 1; nb <= nat; ++nb)
      for (int bb = 1; bb <= 3; ++bb)
        for (int aa = 1; aa <= 3; ++aa) dy(3 * (na - 1) + aa, 3 * (na - 1) + bb) -= rw(aa, bb, nb);
  }
  mp::mp_sum(dy, mp_images::image_comm);
}

// Adds the term in which the exchange-correlation potential acts on the second derivative of the
// core charges. An atom's core charge moves with that atom alone, so only diagonal atom blocks are
// filled. Without a core-corrected species it returns before touching dyn or the shared drc.
void dynmatcc() {
  bool any = false;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) any = any || uspp_param::upf(nt).core_correction;
  const int nat = ions_base::nat, n = 3 * nat;
  farray<cplx, 2> wc(n, n);
  if (!any) return;
  start_clock("dynmatcc");
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, nspin = spin_layout::nspin;
  std::vector<cplx> vxc(static_cast<std::size_t>(std::max(nnr, 1)));
  {
    farray<double, 2> v(std::max(nnr, 1), nspin);
    double etxc = 0.0, vtxc = 0.0;
    v_xc(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(), etxc,
         vtxc, v.view());
    // With two spin components the core charge sees their average; in the other cases the first
    // component is used. The inner scope frees v before the transform.
    for (int ir = 1; ir <= nnr; ++ir)
      vxc[ir - 1] = nspin == 2 ? 0.5 * (v(ir, 1) + v(ir, 2)) : v(ir, 1);
  }
  fwfft_x("Dense", std::span<cplx>(vxc.data(), static_cast<std::size_t>(nnr)), dfft);
  auto& drc = nlcc_ph::drc;
  // Both derivatives fall on the same atom, so the wave vectors cancel and the core charge is
  // needed at q = 0. This overwrites the shared nlcc_ph::drc, which is why it is set again for the
  // current q after the sum.
  set_drhoc({0.0, 0.0, 0.0}, drc.view());
  const double t = cell_base::tpiba2;
  const auto& g = gvect::g;
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!uspp_param::upf(nt).core_correction) continue;
    for (int ig = 1; ig <= gvect::ngm; ++ig) {
      double arg = 0.0;
      for (int i = 1; i <= 3; ++i) arg += g(i, ig) * ions_base::tau(i, na);
      const cplx w =
          t * drc(ig, nt) * std::polar(1.0, -tpi * arg) * std::conj(vxc[gvect::nl(ig) - 1]);
      for (int b = 1; b <= 3; ++b)
        for (int a = 1; a <= 3; ++a)
          wc(3 * (na - 1) + a, 3 * (na - 1) + b) -= g(a, ig) * g(b, ig) * w;
    }
  }
  mp::mp_sum(wc, mp_bands::bgrp_comm);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) wc(i, j) *= cell_base::omega;
  set_drhoc(qpoint::xq, drc.view());
  rotate_pattern_add(nat, modes::u.view(), dynmat::dyn.view(), wc.view());
  stop_clock("dynmatcc");
}

namespace {

// The bare part of the current q, for dynmat0_new and the older dynmat0: with_dispersion adds the
// DFT-D2 term when the ground state used it; symmetrize(dyn) takes dyn in the pattern basis to
// the symmetrized Cartesian matrix in a single-mode run.
template <class Symmetrize>
void bare_dynmat(bool with_dispersion, Symmetrize symmetrize) {
  // Index 0 of the representation flags stands for the bare part. Nothing is done when it was not
  // requested, is already done, or the restart code read is -29 or above; dyn is then left as it
  // was.
  const int nat = ions_base::nat, n = 3 * nat;
  if (!partial::comp_irr(0) || partial::done_irr(0) || control_ph::recover_code_read >= -29) return;
  start_clock("dynmat0");
  auto& dyn = dynmat::dyn;
  // The sum starts from dyn00, not from zero, and the terms below are added to it, so this copy
  // must come first.
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) dyn(i, j) = dynmat::dyn00(i, j);
  dynmat_us();
  std::vector<double> zv(static_cast<std::size_t>(ions_base::nsp));
  for (int nt = 1; nt <= ions_base::nsp; ++nt) zv[nt - 1] = uspp_param::upf(nt).z_valence;
  d2ionq(nat, ions_base::nsp, ions_base::ityp.view(), zv, ions_base::tau.view(), cell_base::alat,
         cell_base::omega, qpoint::xq, cell_base::at.view(), cell_base::bg.view(), gvect::g.view(),
         gvect::gg.view(), gvect::ngm, gvect::gcutm, n, modes::u.view(), dyn.view());
  if (with_dispersion && dispersion::vdw_london) {
    farray<cplx, 2> w(n, n);
    // The pair coefficients and radii that d2ionq_mm reads live in london_module, so the call has
    // to stand between its set-up and its release.
    london_module::init_london();
    d2ionq_mm(cell_base::alat, nat, ions_base::ityp.view(), cell_base::at.view(),
              cell_base::bg.view(), ions_base::tau.view(), qpoint::xq, w.view());
    rotate_pattern_add(nat, modes::u.view(), dyn.view(), w.view());
    london_module::dealloca_london();
  }
  dynmatcc();
  // A single-mode run symmetrizes the bare part with the small group of that mode; the result
  // comes back in Cartesian axes and is rotated into the pattern basis again (onto zero, which
  // is the assignment dyn = u^H w u).
  if (control_ph::modenum != 0) {
    farray<cplx, 2> w(n, n);
    symmetrize(dyn.view());
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        w(i, j) = dyn(i, j);
        dyn(i, j) = 0.0;
      }
    rotate_pattern_add(nat, modes::u.view(), dyn.view(), w.view());
  }
  // dyn_rec keeps the bare part as it stands here. It is filled and the flag set before
  // ph_writefile is called for index 0 of the current q; the flag also makes a repeated call
  // return at the top.
  auto& rec = dynmat::dyn_rec;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) rec(i, j) = dyn(i, j);
  partial::done_irr(0) = true;
  int ierr = 0;
  ph_restart::ph_writefile("data_dyn", control_ph::current_iq, 0, ierr);
  stop_clock("dynmat0");
}

// A view of qpoint::xq, not a copy, so it follows later changes of the current q.
std::span<const double, 3> current_xq() { return std::span<const double, 3>(qpoint::xq.data(), 3); }

}  // namespace

// The lambda is called only in a single-mode run; in other runs the matrix stays unsymmetrized
// here. The dispersion term is allowed in this variant, still subject to the vdw_london switch.
void dynmat0_new() {
  bare_dynmat(true, [](fview<cplx, 2> dyn) {
    symdyn_munu_new(dyn, modes::u.view(), current_xq(), symm_base::s.view(),
                    symm_base::inv_op.view(), modes::rtau.view(), symm_base::atom_map.view(),
                    cell_base::at.view(), cell_base::bg.view(), modes::nsymq, ions_base::nat,
                    lr_symm_base::isym_minus_q, modes::minus_q);
  });
}

// Differs from dynmat0_new in two ways: the dispersion term is left out whatever vdw_london says,
// and symmetrization goes through symdyn_munu, which takes an explicit list of the operations.
void dynmat0() {
  bare_dynmat(false, [](fview<cplx, 2> dyn) {
    // The small group of q is operations 1..nsymq of symm_base (set_small_group_of_q puts them
    // first), so its index list is the identity.
    farray<int, 1> small_group_ops(48);
    for (int k = 1; k <= 48; ++k) small_group_ops(k) = k;
    symdyn_munu(dyn, modes::u.view(), current_xq(), symm_base::s.view(), symm_base::inv_op.view(),
                modes::rtau.view(), symm_base::atom_map.view(), small_group_ops.view(),
                cell_base::at.view(), cell_base::bg.view(), modes::nsymq, ions_base::nat,
                lr_symm_base::isym_minus_q, modes::minus_q);
  });
}

}  // namespace sorvane
