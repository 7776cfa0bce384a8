/*
 * Replaces sums over reciprocal space by sums over the FFT grid points near each atom.
 * build_qpointlist collects the points of this process inside an atom's sphere and tabulates the
 * augmentation functions there; addusdens_r, newq_r and addusforce_r then use these tables for
 * density, potential integrals and forces. build_betapointlist does likewise for the projectors on
 * the smooth grid, for calbec_rs_gamma and, once set_xkphase has made the phases, calbec_rs_k. The
 * tables are shared state, built before use, and hold local points only, which is why integrals
 * end in a sum over the band group.
 */
#include "pseudo/realus.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>
#include <numbers>
#include <string>

#include "fft/fft_base.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/splinelib.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane::realus {

namespace {

using fft_types::fft_dlay_descriptor;

// Points of this process's slab of the layout (x-y planes times local z planes).
long slab_points(const fft_dlay_descriptor& d) { return long(d.nr1x) * d.nr2x * d.my_npp; }

// Estimated number of grid points in a sphere of radius R (alat units) on the layout: the
// sphere inscribed in the box of points that holds it.
long size_estimate(const fft_dlay_descriptor& d, double R) {
  const int nrx[3] = {d.nr1x, d.nr2x, d.nr3x};
  double box = 1.0;
  for (int c = 1; c <= 3; ++c) {
    double s = 0.0;
    for (int b = 1; b <= 3; ++b) s += cell_base::bg(c, b) * cell_base::bg(c, b);
    // Half the box in points along one axis, rounded. With R = 0.2, 50 points and a unit root, n =
    // 10 and the side is 22; three such sides give pi/6 * 22^3, about 5575 points. R = 0 still
    // gives 4, so the estimate is not zero.
    const long n = std::lround(R * nrx[c - 1] * std::sqrt(s));
    box *= 2.0 * n + 2.0;
  }
  return std::lround(std::numbers::pi / 6.0 * box);
}

// Calls f(ir, d) for every slot ir (1-based) of this process's slab inside the grid, with d the
// nearest-image vector from tau(:, ia) to the point, alat units.
template <class F>
void scan_slab(const fft_dlay_descriptor& d, int ia, F&& f) {
  const long plane = long(d.nr1x) * d.nr2x;
  // Number of points in the planes before this process's slab; plane_offset takes a 1-based
  // process number. Adding it turns the local slot into a global index.
  const long first = plane * d.plane_offset(d.my_rank + 1);
  const long n = slab_points(d);
  const auto& at = cell_base::at;
  for (long ir = 1; ir <= n; ++ir) {
    const long g = first + ir - 1;
    // Global index to zero-based grid coordinates, x running fastest: with nr1x = 10 and plane =
    // 80, g = 253 gives k = 3, j = 1, i = 3. Slots that exist only because nr1x, nr2x or nr3x
    // exceeds the grid are skipped next.
    const long k = g / plane, j = (g % plane) / d.nr1x, i = g % d.nr1x;
    if (i >= d.nr1 || j >= d.nr2 || k >= d.nr3) continue;
    double v[3];
    for (int c = 1; c <= 3; ++c)
      v[c - 1] = double(i) / d.nr1 * at(c, 1) + double(j) / d.nr2 * at(c, 2) +
                 double(k) / d.nr3 * at(c, 3) - ions_base::tau(c, ia);
    // The vector goes to crystal coordinates, where removing the nearest integer folds each
    // component into -0.5..0.5 (0.8 becomes -0.2), and then back to Cartesian ones. A point is
    // thus reported once per atom, with a single image.
    cryst_to_cart(1, v, cell_base::bg.view(), -1);
    for (double& x : v) x -= std::round(x);
    cryst_to_cart(1, v, cell_base::at.view(), 1);
    f(ir, v);
  }
}

// Q_l(r) = Q(r)/r^2 of pair (nb, mb) of species nt on r(1..kkbeta), its derivative and the
// spline tables of both, with the polynomial form inside rinner(l + 1).
struct radial_q {
  int kk = 0;
  double rin = 0.0;
  std::vector<double> xsp, qtot, dqtot, w1, w2;
  // A view into the species' qfcoef, not a copy, so it is valid only while that record keeps its
  // array.
  fview<const double, 1> coef;  // qfcoef(:, l + 1, nb, mb) when rinner applies
  int nqf = 0, l = 0;

  // r^l sum qfcoef(i) r^(2(i-1)) at one distance, and its derivative.
  double poly(double r) const {
    // For l = 1, coefficients 2 and 3 and r = 0.5 this is 0.5 * (2 + 3 * 0.25) = 1.375. At r = 0
    // the power 0 counts as 1, so l = 0 gives coef(1).
    double s = 0.0;
    for (int i = 1; i <= nqf; ++i) s += coef(i) * std::pow(r, 2 * (i - 1));
    return std::pow(r, l) * s;
  }
  double dpoly(double r) const {
    double s = 0.0;
    for (int i = 1; i <= nqf; ++i) {
      // Exponent of r in term i once r^l is multiplied in. The constant term is skipped, which
      // also avoids a negative power at r = 0. In the example of poly the exponents are 1 and 3
      // and the slope is 2 + 9 * 0.25 = 4.25.
      const int n = l + 2 * (i - 1);
      if (n > 0) s += n * coef(i) * std::pow(r, n - 1);
    }
    return s;
  }
  double value(double r) const {
    if (r < rin) return poly(r);
    return splinelib::splint(xsp, qtot, w1, r);
  }
  // The radial derivative from its own spline of dqtot.
  double derivative(double r) const {
    if (r < rin) return dpoly(r);
    return splinelib::splint(xsp, dqtot, w2, r);
  }
};

// The radial function of pair ijv = (nb, mb), angular momentum l, of species nt; with_derivative
// also splines its derivative.
void build_radial(int nt, int nb, int mb, int l, bool with_derivative, radial_q& q) {
  const auto& upf = uspp_param::upf(nt);
  const int kk = upf.kkbeta;
  // Packed index of the pair, which needs nb <= mb: (2,3) gives 5. It has to match the order in
  // which the reader stored the functions.
  const int ijv = mb * (mb - 1) / 2 + nb;
  q.kk = kk;
  q.l = l;
  // A missing inner radius becomes 0, and as no r is below 0 the polynomial form is then out of
  // use.
  q.rin = static_cast<long>(upf.rinner.size()) >= l + 1 ? upf.rinner(l + 1) : 0.0;
  // Without coefficients (nqf = 0) the polynomial form is zero inside rinner.
  q.nqf = q.rin > 0.0 && upf.qfcoef.size() > 0 && upf.qfcoef.extent(2) >= l + 1 ? upf.nqf : 0;
  if (q.nqf > 0) q.coef = fview<const double, 1>(&upf.qfcoef(1, l + 1, nb, mb), upf.nqf);
  // The same object is filled again for each pair and l, so all tables are reset to the length of
  // this species.
  q.xsp.assign(kk, 0.0);
  q.qtot.assign(kk, 0.0);
  q.dqtot.assign(kk, 0.0);
  q.w1.assign(kk, 0.0);
  q.w2.assign(kk, 0.0);
  int inner = 0;  // leading points inside rinner
  for (int ir = 1; ir <= kk; ++ir) {
    const double r = upf.r(ir);
    q.xsp[ir - 1] = r;
    if (r < q.rin) inner = ir;
    // Functions given per l are taken as they stand; the others by the polynomial inside rinner.
    if (r < q.rin && !upf.q_with_l) {
      q.qtot[ir - 1] = q.poly(r);
      continue;
    }
    const double f = upf.q_with_l ? upf.qfunc_by_l(ir, ijv, l) : upf.qfunc(ir, ijv);
    // The file's functions carry a factor r^2, which is divided out; the point r = 0 gets a
    // provisional 0 that the extrapolation below may replace.
    q.qtot[ir - 1] = r > 0.0 ? f / (r * r) : 0.0;
  }
  // A mesh starting at r = 0 outside the polynomial form: Q_l(0) from the next two points, as
  // c0 + c2 r^2 for l = 0 and 0 for l > 0 (Q_l ~ r^l).
  if (kk >= 3 && q.xsp[0] == 0.0 && (inner == 0 || upf.q_with_l)) {
    // With r = 0.1 and 0.2 and values 1.02 and 1.08, the slope in r^2 is 0.06/0.03 = 2 and the
    // value at 0 is 1.02 - 2 * 0.01 = 1.00.
    const double r2 = q.xsp[1] * q.xsp[1], r3 = q.xsp[2] * q.xsp[2];
    q.qtot[0] = l == 0 ? q.qtot[1] - (q.qtot[2] - q.qtot[1]) * r2 / (r3 - r2) : 0.0;
  }
  const fview<const double, 1> x(q.xsp.data(), kk);
  radial_gradient(fview<const double, 1>(q.qtot.data(), kk), fview<double, 1>(q.dqtot.data(), kk),
                  x, kk, 1);
  // At the points inside rinner the numerical gradient gives way to the exact derivative of the
  // polynomial.
  for (int ir = 1; ir <= inner; ++ir) q.dqtot[ir - 1] = q.dpoly(q.xsp[ir - 1]);
  // First and second derivative at the first mesh point, the start values of the spline. With an
  // inner radius the second one comes from the polynomial, term by term as n (n - 1) r^(n - 2);
  // otherwise the numerical gradient is taken twice.
  const double d1 = q.dqtot[0];
  double d2 = 0.0;
  if (q.rin > 0.0) {
    const double r1 = q.xsp[0];
    for (int i = 1; i <= q.nqf; ++i) {
      const int n = l + 2 * (i - 1);
      if (n >= 2) d2 += q.coef(i) * n * (n - 1) * std::pow(r1, n - 2);
    }
  } else {
    std::vector<double> g2(kk);
    radial_gradient(fview<const double, 1>(q.dqtot.data(), kk), fview<double, 1>(g2.data(), kk), x,
                    kk, 1);
    d2 = g2[0];
  }
  splinelib::spline(q.xsp, q.qtot, d1, d2, q.w1);
  // Without with_derivative the table w2 stays zero, so derivative() may be called beyond rinner
  // only after a build that asked for it.
  if (with_derivative) splinelib::spline(q.xsp, q.dqtot, d2, 0.0, q.w2);
}

// Triangle rule and parity: l1 = 1 with l2 = 2 admits l = 1 and 3, but not 2. Pairs that fail have
// no coupling and are passed over before a spline is built.
bool allowed(int l, int l1, int l2) {
  return l >= std::abs(l1 - l2) && l <= l1 + l2 && (l1 + l2 + l) % 2 == 0;
}

// Sphere radius of each augmented species: the largest r(ir), ir <= kkbeta, where some Q_ij is
// not negligible. The splines of Q_l hold r(1..kkbeta) only: a point beyond would take their
// extrapolation, which the reciprocal-space tables (also cut at kkbeta) do not have.
void sphere_radii() {
  const int ntyp = ions_base::nsp;
  sphere_q.allocate(std::max(ntyp, 1));
  sphere_q.fill(0.0);
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    if (!upf.is_ultrasoft || upf.number_of_proj < 1) continue;
    const int nb = upf.number_of_proj;
    // The rows the file's functions hold (the mesh, unless a reader kept fewer).
    const long rows = upf.q_with_l ? upf.qfunc_by_l.extent(1) : upf.qfunc.extent(1);
    const int top = static_cast<int>(std::min<long>(std::min(upf.mesh_size, upf.kkbeta), rows));
    // For each pair the scan runs inwards and stops at the first value above the threshold, so the
    // radius ends up as the largest over the pairs. For functions given per l the absolute values
    // are summed, so one sizable l is enough.
    for (int ijv = 1; ijv <= nb * (nb + 1) / 2; ++ijv)
      for (int ir = top; ir >= 1; --ir) {
        double f = 0.0;
        if (upf.q_with_l) {
          for (long l = upf.qfunc_by_l.lbound(3); l <= upf.qfunc_by_l.ubound(3); ++l)
            f += std::abs(upf.qfunc_by_l(ir, ijv, static_cast<int>(l)));
        } else {
          f = std::abs(upf.qfunc(ir, ijv));
        }
        if (f > 1e-16) {
          sphere_q(nt) = std::max(sphere_q(nt), upf.r(ir));
          break;
        }
      }
    // Converted to alat units, in which scan_slab gives its vectors. Species skipped above keep 0.
    sphere_q(nt) /= cell_base::alat;
  }
}

// Volume that one grid point stands for, from the true grid sizes without padding: a volume of
// 1000 on 50 x 50 x 50 points gives 0.008.
double grid_weight(const fft_dlay_descriptor& d) {
  return cell_base::omega / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);
}

}  // namespace

void deallocate_realsp_aug(std::vector<realsp_augmentation>& tab) { tab.clear(); }

void deallocate_realsp() {
  sphere_q.deallocate();
  deallocate_realsp_aug(tabp);
  // tab_smooth may point at tabp, which has just been cleared, so the second table is cleared only
  // when it is the one in use. The pointer is then reset. Freeing sphere_q makes the next build
  // compute the radii anew.
  if (tab_smooth == &tab_smooth_own) deallocate_realsp_aug(tab_smooth_own);
  tab_smooth = nullptr;
}

namespace {

void build_qpointlist(const fft_dlay_descriptor& dfft, std::vector<realsp_augmentation>& tab) {
  start_clock("realus");
  deallocate_realsp_aug(tab);
  const int nat = ions_base::nat;
  tab.resize(static_cast<std::size_t>(nat));
  // Radii that are already there are used again, for the smooth grid too. They are in alat units,
  // so after a change of alat they have to be freed first.
  if (!sphere_q.allocated()) sphere_radii();
  const double R = *std::max_element(sphere_q.data(), sphere_q.data() + sphere_q.size());
  const long est = size_estimate(dfft, R);
  // Scratch arrays for one atom, sized by the estimate for the largest sphere and used again for
  // the next atom. The test in the callback stops the run before a write past their end.
  std::vector<int> pos(static_cast<std::size_t>(std::max(est, 1L)));
  std::vector<double> dist(pos.size()), vec(3 * pos.size());
  const double alat = cell_base::alat;
  const int lmaxq2 = uspp_param::lmaxq * uspp_param::lmaxq;

  for (int ia = 1; ia <= nat; ++ia) {
    const int nt = ions_base::ityp(ia);
    const auto& upf = uspp_param::upf(nt);
    if (!upf.is_ultrasoft) continue;
    start_clock("realus:boxes");
    const double r2max = sphere_q(nt) * sphere_q(nt);
    long n = 0;
    scan_slab(dfft, ia, [&](long ir, const double* d) {
      const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      // The comparison is strict, so a species with radius 0 gets no point, not even one on the
      // atom.
      if (!(dd < r2max)) return;
      ++n;
      if (n > est) errore("qpointlist", "rough-estimate is too rough", 3);
      pos[n - 1] = static_cast<int>(ir);
      dist[n - 1] = std::sqrt(dd) * alat;
      for (int c = 0; c < 3; ++c) vec[3 * (n - 1) + c] = d[c] * alat;
    });
    stop_clock("realus:boxes");
    if (n == 0) continue;
    auto& t = tab[ia - 1];
    t.npt = static_cast<int>(n);
    t.boxpt.allocate(t.npt);
    t.boxr.allocate(t.npt);
    t.boxxyz.allocate(3, t.npt);
    for (int p = 1; p <= t.npt; ++p) {
      t.boxpt(p) = pos[p - 1];
      t.boxr(p) = dist[p - 1];
      for (int c = 1; c <= 3; ++c) t.boxxyz(c, p) = vec[3 * (p - 1) + c - 1];
    }

    start_clock("realus:tabp");
    const int nh = uspp_param::nh(nt), nij = nh * (nh + 1) / 2;
    t.qbox.allocate(t.npt, std::max(nij, 1));
    t.qbox.fill(0.0);
    farray<double, 2> ylm(t.npt, std::max(lmaxq2, 1));
    farray<double, 1> rr(t.npt);
    for (int p = 1; p <= t.npt; ++p) rr(p) = t.boxr(p) * t.boxr(p);
    ylmr2(lmaxq2, t.npt, t.boxxyz.view(), rr.view(), ylm.view());
    radial_q q;
    for (int l = 0; l < upf.nqlc; ++l)
      for (int nb = 1; nb <= upf.number_of_proj; ++nb)
        for (int mb = nb; mb <= upf.number_of_proj; ++mb) {
          if (!allowed(l, upf.lll(nb), upf.lll(mb))) continue;
          // The radial part depends on the projector pair and l alone. It is evaluated once at all
          // points and then spread over the pairs (ih, jh) that belong to this pair, which differ
          // in their harmonics.
          build_radial(nt, nb, mb, l, false, q);
          std::vector<double> qv(static_cast<std::size_t>(t.npt));
          for (int p = 1; p <= t.npt; ++p) qv[p - 1] = q.value(t.boxr(p));
          int ijh = 0;
          for (int ih = 1; ih <= nh; ++ih)
            for (int jh = ih; jh <= nh; ++jh) {
              // Counted before the filter, so that skipped pairs keep their place. The order is by
              // rows: for nh = 3, (1,1), (1,2), (1,3), (2,2) are 1, 2, 3, 4, unlike the packing by
              // columns of the radial pairs.
              ++ijh;
              // Since ih <= jh and nb <= mb, a pair is found only if indv does not decrease with
              // ih.
              if (uspp::indv(ih, nt) != nb || uspp::indv(jh, nt) != mb) continue;
              // Range of the combined index for one l: l = 2 runs over 5..9. Each term adds
              // harmonic times radial value times the coefficient ap.
              for (int lm = l * l + 1; lm <= (l + 1) * (l + 1); ++lm) {
                const double a = uspp::ap(lm, uspp::nhtolm(ih, nt), uspp::nhtolm(jh, nt));
                if (a == 0.0) continue;
                for (int p = 1; p <= t.npt; ++p) t.qbox(p, ijh) += ylm(p, lm) * qv[p - 1] * a;
              }
            }
        }
    stop_clock("realus:tabp");
  }
  stop_clock("realus");
}

}  // namespace

void qpointlist(const fft_dlay_descriptor& dfft, std::vector<realsp_augmentation>& tab) {
  if (!uspp::okvan) return;
  try {
    build_qpointlist(dfft, tab);
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
}

void generate_qpointlist() {
  const int out = io_roles.out_unit;
  edit::writef(out, "(/,5x,a)", "Initializing real-space augmentation for DENSE grid");
  qpointlist(fft_base::dfft_dense, tabp);
  // The smooth-grid table is made for hybrid functionals only. If both grids are the same,
  // tab_smooth points at the dense table instead of holding a second one, which is why
  // deallocate_realsp compares pointers.
  if (!funct::dft_is_hybrid()) return;
  if (gvecs::smooth_differs) {
    edit::writef(out, "(5x,a)", "Initializing real-space augmentation for SMOOTH grid");
    qpointlist(fft_base::dffts, tab_smooth_own);
    tab_smooth = &tab_smooth_own;
  } else {
    edit::writef(out, "(7x,a)", " SMOOTH grid -> DENSE grid");
    tab_smooth = &tabp;
  }
}

void addusdens_r(fview<double, 2> rho, bool rescale) {
  if (!uspp::okvan) return;
  // The tables are required here and not built on demand, in contrast to newq_r.
  if (tabp.size() != static_cast<std::size_t>(ions_base::nat))
    errore("addusdens_r", "the real-space augmentation lists are not built", 1);
  start_clock("addusdens");
  const int nspin_mag = spin_layout::nspin_mag;
  for (int is = 1; is <= nspin_mag; ++is)
    for (int ia = 1; ia <= ions_base::nat; ++ia) {
      const auto& t = tabp[ia - 1];
      const int nt = ions_base::ityp(ia);
      if (t.npt == 0 || !uspp_param::upf(nt).is_ultrasoft) continue;
      const int nh = uspp_param::nh(nt);
      for (int ijh = 1; ijh <= nh * (nh + 1) / 2; ++ijh) {
        const double b = uspp::becsum(ijh, ia, is);
        for (int p = 1; p <= t.npt; ++p) rho(t.boxpt(p), is) += t.qbox(p, ijh) * b;
      }
    }
  if (rescale) {
    const auto& d = fft_base::dfft_dense;
    const long n = slab_points(d);
    // Components that add up to the charge: both spins with lsda, otherwise the first alone, as
    // the others then hold magnetization.
    const int ncharge = spin_layout::lsda ? 2 : 1;
    double charge = 0.0;
    for (int is = 1; is <= ncharge; ++is)
      for (long r = 1; r <= n; ++r) charge += rho(r, is);
    charge *= grid_weight(d);
    // The density of every band group and pool is a part of the whole: the check and the scale
    // factor need the whole charge.
    mp::mp_sum(charge, mp_bands::bgrp_comm);
    if (mp_bands::bgrp_cross_comm != MPI_COMM_NULL) mp::mp_sum(charge, mp_bands::bgrp_cross_comm);
    if (mp_pools::pool_cross_comm != MPI_COMM_NULL) mp::mp_sum(charge, mp_pools::pool_cross_comm);
    const double nelec = kpoint_set::nelec;
    // The limit is relative and wider when the projectors are in real space too: for 8 electrons
    // it is 0.08 with npt_beta allocated and 0.008 without.
    const double tolerance = npt_beta.allocated() ? 0.01 : 0.001;
    if (nelec <= 0.0 || std::abs(charge - nelec) / nelec > tolerance) {
      const std::string buffer =
          edit::sformat("('expected ',f10.6,', found ',f10.6)", nelec, charge);
      errore("addusdens_r",
             "WRONG CHARGE " + std::string(trim_trailing(buffer)) +
                 ": ions may be overlapping or increase ecutrho",
             1);
    }
    // All components get the same factor, so the ratio of magnetization to charge is kept. 8
    // electrons and a charge of 8.004 give about 0.9995. The test above has already excluded nelec
    // <= 0.
    const double f = nelec / charge;
    for (int is = 1; is <= nspin_mag; ++is)
      for (long r = 1; r <= rho.extent(1); ++r) rho(r, is) *= f;
  }
  stop_clock("addusdens");
}

void newq_r(fview<const double, 2> vr, fview<double, 4> deeq, bool skip_vltot, int nspin_mag) {
  if (tabp.size() != static_cast<std::size_t>(ions_base::nat)) generate_qpointlist();
  std::fill(deeq.data(), deeq.data() + deeq.size(), 0.0);
  const auto& d = fft_base::dfft_dense;
  const long n = slab_points(d);
  std::vector<double> aux(static_cast<std::size_t>(std::max(n, 1L)));
  const auto& vltot = local_potential::vltot;
  for (int is = 1; is <= nspin_mag; ++is) {
    // The local potential acts on the charge, so with four components it is added to the first one
    // only; skip_vltot leaves it out of all of them.
    const bool bare = skip_vltot || (nspin_mag == 4 && is != 1);
    for (long r = 1; r <= n; ++r) aux[r - 1] = bare ? vr(r, is) : vltot(r) + vr(r, is);
    for (int ia = 1; ia <= ions_base::nat; ++ia) {
      const auto& t = tabp[ia - 1];
      const int nt = ions_base::ityp(ia);
      const int nh = uspp_param::nh(nt);
      if (t.npt == 0 || !uspp_param::upf(nt).is_ultrasoft || nh < 1) continue;
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih; jh <= nh; ++jh) {
          // ijtoh has to give the packed index under which build_qpointlist stored the pair in
          // qbox.
          const int ijh = uspp::ijtoh(ih, jh, nt);
          double s = 0.0;
          for (int p = 1; p <= t.npt; ++p) s += t.qbox(p, ijh) * aux[t.boxpt(p) - 1];
          deeq(ih, jh, ia, is) = s;
          deeq(jh, ih, ia, is) = s;
        }
    }
  }
  const double w = grid_weight(d);
  // The volume weight and the sum over processes are applied to all atoms at once. This treats
  // deeq as one contiguous block whose last index is the spin, with the first nspin_mag components
  // in use.
  const long block = deeq.extent(1) * deeq.extent(2) * deeq.extent(3);
  for (long k = 0; k < block * nspin_mag; ++k) deeq.data()[k] *= w;
  if (block > 0 && nspin_mag > 0)
    mp::mp_sum(fview<double, 1>(deeq.data(), block * nspin_mag), mp_bands::bgrp_comm);
}

void real_space_dq(int nt, int ia, int npt, int nij, fview<double, 3> dqr) {
  start_clock("realus:tabp");
  const auto& t = tabp[ia - 1];
  const auto& upf = uspp_param::upf(nt);
  const int lmaxq2 = uspp_param::lmaxq * uspp_param::lmaxq;
  // dqr receives the derivative with respect to the atom's position. The vectors point from the
  // atom to the grid point, so this is minus the gradient in space, and the sums below subtract.
  std::fill(dqr.data(), dqr.data() + dqr.size(), 0.0);
  if (npt < 1 || nij < 1) {
    stop_clock("realus:tabp");
    return;
  }
  farray<double, 2> ylm(npt, std::max(lmaxq2, 1));
  farray<double, 1> rr(npt);
  for (int p = 1; p <= npt; ++p) rr(p) = t.boxr(p) * t.boxr(p);
  ylmr2(lmaxq2, npt, t.boxxyz.view(), rr.view(), ylm.view());
  farray<double, 3> dylm(npt, std::max(lmaxq2, 1), 3);
  // dylmr2 delivers one Cartesian direction per call, and its result is copied into the table with
  // the direction as last index.
  for (int k = 1; k <= 3; ++k) {
    farray<double, 2> dk(npt, std::max(lmaxq2, 1));
    dylmr2(lmaxq2, npt, t.boxxyz.view(), rr.view(), dk.view(), k);
    for (int lm = 1; lm <= lmaxq2; ++lm)
      for (int p = 1; p <= npt; ++p) dylm(p, lm, k) = dk(p, lm);
  }
  const int nh = uspp_param::nh(nt);
  // The harmonics along the three axes, for a point at the atom itself.
  farray<double, 2> axes(3, 3), ylm_axis(3, std::max(lmaxq2, 1));
  farray<double, 1> ones(3);
  axes.fill(0.0);
  for (int k = 1; k <= 3; ++k) {
    axes(k, k) = 1.0;
    ones(k) = 1.0;
  }
  ylmr2(lmaxq2, 3, axes.view(), ones.view(), ylm_axis.view());
  radial_q q;
  std::vector<double> qv(npt), gv(3 * static_cast<std::size_t>(npt));
  for (int l = 0; l < upf.nqlc; ++l)
    for (int nb = 1; nb <= upf.number_of_proj; ++nb)
      for (int mb = nb; mb <= upf.number_of_proj; ++mb) {
        if (!allowed(l, upf.lll(nb), upf.lll(mb))) continue;
        build_radial(nt, nb, mb, l, true, q);
        for (int p = 1; p <= npt; ++p) {
          const double r = t.boxr(p);
          qv[p - 1] = q.value(r);
          const double dq = q.derivative(r);
          // Gradient of the radial part, the slope along the unit vector: dq = 2 at (0, 3, 4)
          // gives (0, 1.2, 1.6). Close to the atom the direction is undefined and 0 is stored.
          for (int k = 1; k <= 3; ++k)
            gv[3 * (p - 1) + k - 1] = r > 1e-8 ? dq * t.boxxyz(k, p) / r : 0.0;
        }
        int ijh = 0;
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = ih; jh <= nh; ++jh) {
            ++ijh;
            if (uspp::indv(ih, nt) != nb || uspp::indv(jh, nt) != mb) continue;
            for (int lm = l * l + 1; lm <= (l + 1) * (l + 1); ++lm) {
              const double a = uspp::ap(lm, uspp::nhtolm(ih, nt), uspp::nhtolm(jh, nt));
              if (a == 0.0) continue;
              for (int k = 1; k <= 3; ++k)
                for (int p = 1; p <= npt; ++p) {
                  // Product rule: gradient of the harmonic times the radial value, plus the
                  // harmonic times the radial gradient.
                  if (t.boxr(p) > 1e-8) {
                    dqr(p, ijh, k) -=
                        (dylm(p, lm, k) * qv[p - 1] + ylm(p, lm) * gv[3 * (p - 1) + k - 1]) * a;
                  } else if (l == 1) {
                    // At the atom only the dipole term has a gradient: q_1(r) Y_1m is linear
                    // near 0, with slope q_1'(0) along the harmonic's axis.
                    dqr(p, ijh, k) -= ylm_axis(k, lm) * q.derivative(0.0) * a;
                  }
                }
            }
          }
      }
  stop_clock("realus:tabp");
}

void addusforce_r(fview<const double, 2> v, fview<double, 2> forcenl) {
  if (!uspp::okvan) return;
  if (tabp.size() != static_cast<std::size_t>(ions_base::nat))
    errore("addusforce_r", "the real-space augmentation lists are not built", 1);
  const int nat = ions_base::nat, nspin_mag = spin_layout::nspin_mag;
  // Collected apart from forcenl, since the sum over processes must cover the new part alone;
  // contributions already in forcenl would otherwise be summed again.
  farray<double, 2> forceq(3, std::max(nat, 1));
  forceq.fill(0.0);
  const auto& vltot = local_potential::vltot;
  for (int ia = 1; ia <= nat; ++ia) {
    const int nt = ions_base::ityp(ia);
    const auto& t = tabp[ia - 1];
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    const int nh = uspp_param::nh(nt), nij = nh * (nh + 1) / 2;
    farray<double, 3> dqr(t.npt, std::max(nij, 1), 3);
    // An atom without local points gets an empty table; the routine returns early and the loops
    // below add nothing.
    real_space_dq(nt, ia, t.npt, nij, dqr.view());
    std::vector<double> vp(static_cast<std::size_t>(t.npt));
    for (int is = 1; is <= nspin_mag; ++is) {
      const bool bare = nspin_mag == 4 && is != 1;
      for (int p = 1; p <= t.npt; ++p) {
        const int j = t.boxpt(p);
        vp[p - 1] = bare ? v(j, is) : vltot(j) + v(j, is);
      }
      for (int ijh = 1; ijh <= nij; ++ijh) {
        const double b = uspp::becsum(ijh, ia, is);
        for (int k = 1; k <= 3; ++k) {
          double s = 0.0;
          for (int p = 1; p <= t.npt; ++p) s += vp[p - 1] * dqr(p, ijh, k);
          // dqr is a derivative with respect to the atom's position, and the force is minus the
          // derivative of the energy, hence the sign. The volume weight follows after the sum.
          forceq(k, ia) -= b * s;
        }
      }
    }
  }
  mp::mp_sum(forceq, mp_bands::bgrp_comm);
  const double w = grid_weight(fft_base::dfft_dense);
  for (int ia = 1; ia <= nat; ++ia)
    for (int k = 1; k <= 3; ++k) forcenl(k, ia) += w * forceq(k, ia);
}

namespace {

void build_betapointlist() {
  start_clock("betapointlist");
  // Old tables go first. The phases were made for the old points, so set_xkphase has to be called
  // again before calbec_rs_k.
  betasave.deallocate();
  xkphase.deallocate();
  const int ntyp = ions_base::nsp, nat = ions_base::nat;
  const double alat = cell_base::alat;
  if (!sphere_beta.allocated()) {
    sphere_beta.allocate(std::max(ntyp, 1));
    sphere_beta.fill(0.0);
    for (int nt = 1; nt <= ntyp; ++nt) {
      const auto& upf = uspp_param::upf(nt);
      // The radius is the outermost mesh point, up to kkbeta, at which some projector of the
      // species differs from zero. It is kept in alat units and used again by later builds until
      // it is freed.
      for (int nb = 1; nb <= upf.number_of_proj; ++nb)
        for (int ir = upf.kkbeta; ir >= 1; --ir)
          if (upf.beta(ir, nb) != 0.0) {
            sphere_beta(nt) = std::max(sphere_beta(nt), upf.r(ir));
            break;
          }
      sphere_beta(nt) /= alat;
    }
  }
  const auto& d = fft_base::dffts;
  const double R = *std::max_element(sphere_beta.data(), sphere_beta.data() + sphere_beta.size());
  const long est = std::max(size_estimate(d, R), 1L);

  start_clock("realus:boxes");
  // Whether this array is allocated also tells other routines that the projector points exist;
  // addusdens_r widens its tolerance by it.
  npt_beta.allocate(std::max(nat, 1));
  npt_beta.fill(0);
  farray<int, 2> pos(est, std::max(nat, 1));
  farray<double, 2> dist(est, std::max(nat, 1));
  farray<double, 3> vec(3, est, std::max(nat, 1));
  for (int ia = 1; ia <= nat; ++ia) {
    const int nt = ions_base::ityp(ia);
    // Such atoms keep a count of 0, so their projections come out as zero in the loops over
    // points.
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    const double r2max = sphere_beta(nt) * sphere_beta(nt);
    scan_slab(d, ia, [&](long ir, const double* v) {
      const double dd = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      if (!(dd < r2max)) return;
      // Tested before the counter moves, so a point beyond the estimate is not written.
      if (npt_beta(ia) + 1 > est) errore("betapointlist", "rough-estimate is too rough", 2);
      const int p = ++npt_beta(ia);
      pos(p, ia) = static_cast<int>(ir);
      dist(p, ia) = std::sqrt(dd) * alat;
      for (int c = 1; c <= 3; ++c) vec(c, p, ia) = v[c - 1] * alat;
    });
  }
  // The arrays that stay are sized by the largest count found, not by the estimate used for the
  // scratch arrays.
  int maxpt = 0;
  for (int ia = 1; ia <= nat; ++ia) maxpt = std::max(maxpt, npt_beta(ia));
  boxpt_beta.allocate(std::max(maxpt, 1), std::max(nat, 1));
  boxpt_beta.fill(0);
  // The vectors stay: the phases of a k point are made from them.
  xyz_beta.allocate(3, std::max(maxpt, 1), std::max(nat, 1));
  xyz_beta.fill(0.0);
  for (int ia = 1; ia <= nat; ++ia)
    for (int p = 1; p <= npt_beta(ia); ++p) {
      boxpt_beta(p, ia) = pos(p, ia);
      for (int c = 1; c <= 3; ++c) xyz_beta(c, p, ia) = vec(c, p, ia);
    }
  stop_clock("realus:boxes");

  const int nhm = std::max(uspp_param::nh_max, 1);
  betasave.allocate(std::max(nat, 1), nhm, std::max(maxpt, 1));
  betasave.fill(0.0);
  const int lmaxq2 = std::max(uspp_param::lmaxq * uspp_param::lmaxq, 1);
  // The harmonics at the points of every atom, then the projector values there.
  start_clock("realus:spher");
  farray<double, 3> spher_beta(std::max(maxpt, 1), lmaxq2, std::max(nat, 1));
  spher_beta.fill(0.0);
  for (int ia = 1; ia <= nat; ++ia) {
    const int npt = npt_beta(ia);
    if (npt == 0 || !uspp_param::upf(ions_base::ityp(ia)).is_ultrasoft) continue;
    farray<double, 2> xyz(3, npt), spher(npt, lmaxq2);
    farray<double, 1> rr(npt);
    for (int p = 1; p <= npt; ++p) {
      for (int c = 1; c <= 3; ++c) xyz(c, p) = vec(c, p, ia);
      rr(p) = dist(p, ia) * dist(p, ia);
    }
    ylmr2(lmaxq2, npt, xyz.view(), rr.view(), spher.view());
    for (int lm = 1; lm <= lmaxq2; ++lm)
      for (int p = 1; p <= npt; ++p) spher_beta(p, lm, ia) = spher(p, lm);
  }
  stop_clock("realus:spher");

  start_clock("realus:tabp");
  for (int ia = 1; ia <= nat; ++ia) {
    const int nt = ions_base::ityp(ia);
    const auto& upf = uspp_param::upf(nt);
    const int npt = npt_beta(ia);
    if (npt == 0 || !upf.is_ultrasoft) continue;
    const int kk = upf.kkbeta;
    std::vector<double> xsp(kk), ysp(kk), wsp(kk), g1(kk), g2(kk);
    for (int ir = 1; ir <= kk; ++ir) xsp[ir - 1] = upf.r(ir);
    const fview<const double, 1> x(xsp.data(), kk);
    for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) {
      const int nb = uspp::indv(ih, nt);
      // The projectors are stored with a factor r, which is divided out before the spline; a point
      // at r = 0 gets 0.
      for (int ir = 1; ir <= kk; ++ir)
        ysp[ir - 1] = upf.r(ir) > 0.0 ? upf.beta(ir, nb) / upf.r(ir) : 0.0;
      radial_gradient(fview<const double, 1>(ysp.data(), kk), fview<double, 1>(g1.data(), kk), x,
                      kk, 1);
      radial_gradient(fview<const double, 1>(g1.data(), kk), fview<double, 1>(g2.data(), kk), x, kk,
                      1);
      splinelib::spline(xsp, ysp, g1[0], g2[0], wsp);
      // A projector has a single harmonic, so its value at a point is one radial value times one
      // column of spher_beta.
      const int lm = uspp::nhtolm(ih, nt);
      for (int p = 1; p <= npt; ++p)
        betasave(ia, ih, p) = splinelib::splint(xsp, ysp, wsp, dist(p, ia)) * spher_beta(p, lm, ia);
    }
  }
  stop_clock("realus:tabp");
  stop_clock("betapointlist");
}

}  // namespace

void betapointlist() {
  if (!uspp::okvan) errore("betapointlist", "real space routines for USPP only", 1);
  try {
    build_betapointlist();
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
}

void calbec_rs_gamma(int ib, int last, fview<double, 2> becr) {
  const auto& d = fft_base::dffts;
  if (d.use_tg && last >= d.ntg) errore("calbec_rs_gamma", "task_groups not implemented", 1);
  if (!npt_beta.allocated()) errore("calbec_rs_gamma", "the projector points are not built", 1);
  // Two bands travel in one complex array: the real part of psic belongs to band ib and the
  // imaginary part to ib + 1. The last band of an odd count comes alone, and the next column is
  // then not touched.
  const bool pair = ib < last;
  if (ib < 1 || becr.extent(1) < uspp::nkb || becr.extent(2) < (pair ? ib + 1 : ib))
    errore("calbec_rs_gamma", "the projection array is smaller than the bands", 1);
  start_clock("calbec_rs");
  // The volume per point divided by the root of the cell volume: 1000 with 125000 points gives
  // about 2.5e-4.
  const double fac = std::sqrt(cell_base::omega) / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);
  const int nkb = uspp::nkb;
  for (int k = 1; k <= nkb; ++k) {
    becr(k, ib) = 0.0;
    if (pair) becr(k, ib + 1) = 0.0;
  }
  const auto& psic = wavefunctions_module::psic;
  std::vector<double> wr, wi;
  // Running index of the projectors, by species, then by atoms of that species, then by ih. The
  // position in becr depends on this order of loops.
  int ikb = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int ia = 1; ia <= ions_base::nat; ++ia) {
      if (ions_base::ityp(ia) != nt) continue;
      const int npt = npt_beta(ia), nh = uspp_param::nh(nt);
      wr.resize(npt);
      wi.resize(npt);
      for (int p = 1; p <= npt; ++p) {
        const std::complex<double> z = psic(boxpt_beta(p, ia));
        wr[p - 1] = z.real();
        wi[p - 1] = z.imag();
      }
      for (int ih = 1; ih <= nh; ++ih) {
        // Advanced also when this process has no points of the atom. The index then means the same
        // projector on all processes, as the sum below requires.
        ++ikb;
        double br = 0.0, bi = 0.0;
        for (int p = 1; p <= npt; ++p) {
          br += betasave(ia, ih, p) * wr[p - 1];
          bi += betasave(ia, ih, p) * wi[p - 1];
        }
        becr(ikb, ib) = fac * br;
        if (pair) becr(ikb, ib + 1) = fac * bi;
      }
    }
  // The guard is needed because the address of the first element is taken.
  if (nkb > 0) {
    mp::mp_sum(fview<double, 1>(&becr(1, ib), nkb), mp_bands::bgrp_comm);
    if (pair) mp::mp_sum(fview<double, 1>(&becr(1, ib + 1), nkb), mp_bands::bgrp_comm);
  }
  stop_clock("calbec_rs");
}

void set_xkphase(int ik) {
  if (!npt_beta.allocated() || !xyz_beta.allocated())
    errore("set_xkphase", "the projector points are not built", 1);
  if (ik < 1 || ik > kpoint_set::npk) errore("set_xkphase", "k point out of range", 1);
  const double k[3] = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
  // The phases are kept as long as the coordinates are equal, so two indices with the same k share
  // them. Moved atoms are not noticed here; build_betapointlist drops the table for that reason.
  if (xkphase.allocated() && k[0] == xkphase_k[0] && k[1] == xkphase_k[1] && k[2] == xkphase_k[2])
    return;
  const int nat = ions_base::nat;
  xkphase.allocate(xyz_beta.extent(2), std::max(nat, 1));
  xkphase.fill(std::complex<double>(1.0, 0.0));
  const double tpi = 2.0 * std::numbers::pi, alat = cell_base::alat;
  for (int ia = 1; ia <= nat; ++ia) {
    // k.(tau + d): tau in alat, d in bohr, k in 2 pi/alat.
    double kt = 0.0;
    for (int c = 1; c <= 3; ++c) kt += k[c - 1] * ions_base::tau(c, ia);
    for (int p = 1; p <= npt_beta(ia); ++p) {
      double kd = 0.0;
      for (int c = 1; c <= 3; ++c) kd += k[c - 1] * xyz_beta(c, p, ia);
      // k = (0.5, 0, 0), tau = (0.5, 0, 0) and d = (alat/4, 0, 0) give 2 pi * (0.25 + 0.125) =
      // 0.75 pi.
      const double arg = tpi * (kt + kd / alat);
      xkphase(p, ia) = std::complex<double>(std::cos(arg), std::sin(arg));
    }
  }
  // Recorded last, when the table is complete, for the comparison in the next call.
  for (int c = 0; c < 3; ++c) xkphase_k[c] = k[c];
}

void calbec_rs_k(int ib, int last) {
  const auto& d = fft_base::dffts;
  if (d.use_tg && last >= d.ntg) errore("calbec_rs_k", "task_groups not implemented", 1);
  if (!npt_beta.allocated()) errore("calbec_rs_k", "the projector points are not built", 1);
  // This shows that phases exist, not that they belong to the current k point; the caller has to
  // call set_xkphase for it first.
  if (!xkphase.allocated())
    errore("calbec_rs_k", "the phases of the projector points are not set", 1);
  // The result goes into the shared projections, one complex band per call, and not into an
  // argument as in calbec_rs_gamma.
  auto& bk = becmod::becp.k;
  if (ib < 1 || bk.extent(1) < uspp::nkb || bk.extent(2) < ib)
    errore("calbec_rs_k", "the projection array is smaller than the bands", 1);
  start_clock("calbec_rs");
  using cplx = std::complex<double>;
  const double fac = std::sqrt(cell_base::omega) / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);
  const int nkb = uspp::nkb;
  for (int k = 1; k <= nkb; ++k) bk(k, ib) = 0.0;
  const auto& psic = wavefunctions_module::psic;
  std::vector<cplx> w;
  int ikb = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int ia = 1; ia <= ions_base::nat; ++ia) {
      if (ions_base::ityp(ia) != nt) continue;
      const int npt = npt_beta(ia), nh = uspp_param::nh(nt);
      // The Bloch function at the points: phase times the periodic part.
      w.resize(npt);
      for (int p = 1; p <= npt; ++p) w[p - 1] = xkphase(p, ia) * psic(boxpt_beta(p, ia));
      for (int ih = 1; ih <= nh; ++ih) {
        // The same order of projectors as in calbec_rs_gamma, with the index again advanced for
        // atoms without local points.
        ++ikb;
        cplx b = 0.0;
        for (int p = 1; p <= npt; ++p) b += betasave(ia, ih, p) * w[p - 1];
        bk(ikb, ib) = fac * b;
      }
    }
  if (nkb > 0) mp::mp_sum(fview<cplx, 1>(&bk(1, ib), nkb), mp_bands::bgrp_comm);
  stop_clock("calbec_rs");
}

}  // namespace sorvane::realus
