// Ewald energy of the ionic point charges under the slab boundary conditions: reciprocal part over
// the in-plane vectors with the analytic dependence on the heights, real-space part of the
// periodic lattice (pbc, bc1-bc3) or of the smooth medium (bc4).
#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "groundstate/esm/esm.hpp"
#include "groundstate/esm/esm_internal.hpp"
#include "groundstate/esm/esm_terms.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::esm {

namespace {

using namespace detail;
using cplx = std::complex<double>;
// Both the size of the image arrays and the limit passed to the lattice generators, so changing it
// here keeps the two in step.
constexpr int mxr = 500;

double zv_of(int ia) { return ions_base::zv[static_cast<std::size_t>(ions_base::ityp(ia) - 1)]; }

double total_charge() {
  double q = 0.0;
  for (int ia = 1; ia <= ions_base::nat; ++ia) q += zv_of(ia);
  return q;
}

// The periodic reciprocal sum of the local G vectors.
double recip_pbc(double alpha, double q) {
  const bool gamma = control_flags::gamma_only;
  // The G = 0 term belongs to the process whose first nonzero vector is its second, so the group
  // sum counts it once. With the prefactor applied at the end it becomes -pi q^2 / (alpha omega).
  double e = gvect::first_nonzero_g == 2 ? -q * q / alpha / 4.0 : 0.0;
  for (int ig = gvect::first_nonzero_g; ig <= gvect::ngm; ++ig) {
    cplx rhon = 0.0;
    for (int nt = 1; nt <= ions_base::nsp; ++nt)
      rhon += ions_base::zv[static_cast<std::size_t>(nt - 1)] *
              std::conj(local_potential::strf(ig, nt));
    const double g2 = gvect::gg(ig) * cell_base::tpiba2;
    e += (gamma ? 2.0 : 1.0) * std::norm(rhon) * std::exp(-g2 / alpha / 4.0) / g2;
  }
  return e * fpi / cell_base::omega;
}

// The slab reciprocal sum over ordered pairs and local in-plane vectors.
double recip_slab(std::string_view b, double alpha) {
  const int nat = ions_base::nat;
  const double s = std::sqrt(alpha), lz = cell_lz(), s_area = cell_base::omega / lz;
  const double z1 = lz / 2 + esm_w;
  const double f = control_flags::gamma_only ? 2.0 : 1.0;
  // Planes count from 1, so p0 = 0 matches none and the loop below then skips nothing.
  const int p0 = plane_index.allocated() ? plane_index(0, 0) : 0;
  const bool delta = gvect::first_nonzero_g == 2;
  std::vector<double> zh(static_cast<std::size_t>(std::max(nat, 1)));
  for (int ia = 1; ia <= nat; ++ia)
    zh[static_cast<std::size_t>(ia - 1)] = folded_height(ions_base::tau(3, ia));
  double e = 0.0;
  for (int i = 1; i <= nat; ++i)
    for (int j = 1; j <= nat; ++j) {
      const double zi = zh[static_cast<std::size_t>(i - 1)],
                   zj = zh[static_cast<std::size_t>(j - 1)];
      // Both (i, j) and (j, i) are visited, and i = j too, so no pair needs an extra factor 2.
      const double pij = fpi * zv_of(i) * zv_of(j) / s_area;
      const double dx = ions_base::tau(1, i) - ions_base::tau(1, j);
      const double dy = ions_base::tau(2, i) - ions_base::tau(2, j);
      double sum = 0.0;
      for (int p = 1; p <= ng_plane; ++p) {
        if (p == p0) continue;
        double gx = 0, gy = 0;
        inplane(plane_mill(1, p), plane_mill(2, p), gx, gy);
        const double g = cell_base::tpiba * std::sqrt(gx * gx + gy * gy);
        // Positions are in alat and gx, gy in tpiba, so the product needs just 2 pi: gx = 1 and dx
        // = 0.5 give phi = pi and a cosine of -1.
        const double phi = tpi * (gx * dx + gy * dy);
        sum += ewald_pair_term(b, g, s, z1, zi, zj) * std::cos(phi);
      }
      const double t0 = delta ? ewald_pair_term0(b, s, z1, zi, zj) : 0.0;
      // f counts the mirrors that are not stored at Gamma; the zero vector is its own mirror, so
      // t0 stays outside it.
      e += pij * (f * sum + t0);
    }
  return e;
}

// The 3-D lattice sum of erfc(s d)/d over the images of b seen from a (zero vector excluded).
double screened_images(int a, int b, double s) {
  farray<double, 2> r(3, mxr);
  farray<double, 1> r2(mxr);
  std::array<double, 3> dtau{};
  for (int k = 1; k <= 3; ++k) dtau[k - 1] = ions_base::tau(k, a) - ions_base::tau(k, b);
  int nrm = 0;
  // The cutoff is s d = 4, where erfc is about 1.5e-8, converted to alat for the generator. For
  // alpha = 2.8, s is 1.673 and the images reach d = 2.39.
  rgen(dtau, 4.0 / s / cell_base::alat, mxr, cell_base::at.view(), cell_base::bg.view(), r.view(),
       r2.view(), nrm);
  double e = 0.0;
  for (int n = 1; n <= nrm; ++n) {
    const double d = std::sqrt(r2(n)) * cell_base::alat;
    e += sv_erfc(s * d) / d;
  }
  return e;
}

}  // namespace

namespace detail {

// Walks down from 2.8 in steps of 0.1 to the first alpha whose bound on the neglected reciprocal
// terms is below 1e-7; a larger alpha keeps the real-space sum shorter. Energy and forces pass the
// same total charge and so split the sum identically. With q = 0 the bound is zero and 2.8 is
// returned at once; a positive forced value bypasses the search.
double ewald_alpha(double q, std::string_view routine) {
  if (esm_ewald_forced_alpha > 0.0) return esm_ewald_forced_alpha;
  double alpha = 2.8;
  for (;;) {
    const double bound = 2.0 * q * q * std::sqrt(2.0 * alpha / tpi) *
                         sv_erfc(std::sqrt(cell_base::tpiba2 * gvect::gcutm / 4.0 / alpha));
    if (bound < 1.0e-7) return alpha;
    alpha -= 0.1;
    if (alpha <= 0.0) errore(routine, "optimal alpha not found", 1);
  }
}

// Three searches in a fixed order, because the integrals that find znrm and rmax already run up to
// gpmax. The force flag changes the radius test and the texts, not gpmax or znrm, so energy and
// forces sort atoms into the same regions.
void bc4_rsum_parameters(double s, bool force, double& gpmax, double& znrm, double& rmax) {
  const char* routine = force ? "esm_force_ewr" : "esm_ewaldr";
  const double a = esm_a, z0 = cell_lz() / 2, z1 = z0 + esm_w, zt = z1 - 1.0;
  double prev = 0.0, val = 0.0;
  gpmax = 2.0;
  for (;;) {
    qromb(vl11, a, s, z1, zt, zt, 0.0, gpmax, val);
    if (std::abs(val - prev) < 1.0e-11) break;
    gpmax += 1.0;
    if (gpmax > 1000.0) errore(routine, "optimal gpmax not found", 1);
    prev = val;
  }
  znrm = z1;
  for (;;) {
    znrm -= 0.01;
    if (znrm <= -z0) errore(routine, "optimal znrm not found", 1);
    qromb(vl11, a, s, z1, znrm, znrm, 0.0, gpmax, val);
    // Going down from z1, the self integral tends to -s/sqrtpi, its value in the periodic lattice.
    // Below the height found here the three-dimensional sum takes over, and this tolerance keeps
    // the two descriptions joined without a visible step.
    if (std::abs(-2.0 * val - 2.0 * s / sqrtpi) < 1.0e-11) break;
  }
  // The radius of the in-plane sums: the energy's test (the potential has decayed to the
  // screened Coulomb tail) and the force's (its height derivative has vanished), both at the
  // height zt. The energy takes the larger of the two: its own test alone cuts pair terms of
  // atoms beyond the boundary, whose kernel decays more slowly, that the forces still hold.
  auto radius = [&](bool derivative) {
    double r = 2.0;
    for (;;) {
      if (derivative) {
        qromb(dvl11j0, a, s, z1, zt, zt, r, gpmax, val);
        if (std::abs(val) < 1.0e-6) return r;
      } else {
        qromb(vl11j0, a, s, z1, zt, zt, r, gpmax, val);
        // With both heights at zt the distance d equals r, so this is the pair kernel that
        // esm_ewaldr_bc4 adds for two atoms below z1.
        if (std::abs(2.0 * val + 1.0 / r) < 1.0e-6) return r;
      }
      r += 1.0;
      if (r > 200.0) errore(routine, "optimal rmax not found", 1);
    }
  };
  rmax = force ? radius(true) : std::max(radius(false), radius(true));
  if (control_flags::iverbosity > 0) {
    if (force)
      edit::writef(6, "(5x,'=== Smooth-ESM RSUM parameters (Force) ===')");
    else
      edit::writef(6, "(5x,'=== Smooth-ESM RSUM parameters (Energy) ===')");
    edit::writef(6, "(5x,a,f10.2,a)", "Upper bound of g_parallel integral:      ", gpmax,
                 " (1/a.u.)");
    edit::writef(6, "(5x,a,f10.2,a)", "Boundary for normal RSUM|Smooth-ESM RSUM:", z1 - znrm,
                 " (a.u.)");
    edit::writef(6, "(5x,a,f10.2,a)", "Upper bound of real-space summation:     ", rmax, " (a.u.)");
    edit::writef(6, force ? "(5x,'==========================================')"
                          : "(5x,'===========================================')");
  }
}

}  // namespace detail

void esm_ewaldr_pbc(double alpha, double& ewaldr) {
  ewaldr = 0.0;
  const double s = std::sqrt(alpha);
  const int rank = mp::mp_rank(mp_bands::bgrp_comm), size = mp::mp_size(mp_bands::bgrp_comm);
  // Atoms are dealt out round robin: with 4 processes and 10 atoms, rank 1 takes 2, 6 and 10. The
  // result is partial until esm_ewald sums over the group.
  for (int a = rank + 1; a <= ions_base::nat; a += size) {
    for (int b = 1; b <= ions_base::nat; ++b)
      ewaldr += zv_of(a) * zv_of(b) * screened_images(a, b, s);
    // Removes the interaction of the atom's screening Gaussian with itself, which the reciprocal
    // sum contains.
    ewaldr -= 2.0 * zv_of(a) * zv_of(a) * s / sqrtpi;
  }
}

void esm_ewaldr_bc4(double alpha, double& ewaldr) {
  ewaldr = 0.0;
  const double s = std::sqrt(alpha), a = esm_a, lz = cell_lz(), z0 = lz / 2, z1 = z0 + esm_w;
  double gpmax = 0, znrm = 0, rmax = 0;
  bc4_rsum_parameters(s, false, gpmax, znrm, rmax);
  const double rmax_alat = rmax / cell_base::alat;
  const int rank = mp::mp_rank(mp_bands::bgrp_comm), size = mp::mp_size(mp_bands::bgrp_comm);
  farray<double, 2> r(3, mxr);
  farray<double, 1> r2(mxr);
  for (int ia = rank + 1; ia <= ions_base::nat; ia += size) {
    const double za = folded_height(ions_base::tau(3, ia));
    for (int ib = 1; ib <= ions_base::nat; ++ib) {
      const double zb = folded_height(ions_base::tau(3, ib));
      const double m = zv_of(ia) * zv_of(ib);
      // One atom above znrm is enough to send the pair to the in-plane sum with the medium's
      // kernel.
      if (za < znrm && zb < znrm) {
        ewaldr += m * screened_images(ia, ib, s);
        continue;
      }
      // The images are in-plane ones, so the height difference is left out of the list and carried
      // by dz.
      std::array<double, 3> dtau{ions_base::tau(1, ia) - ions_base::tau(1, ib),
                                 ions_base::tau(2, ia) - ions_base::tau(2, ib), 0.0};
      const double dz = (za - zb) / cell_base::alat;
      int nrm = 0;
      esm_rgen_2d(dtau, rmax_alat, mxr, cell_base::at.view(), cell_base::bg.view(), r.view(),
                  r2.view(), nrm);
      add_stacked_pair(ia, ib, dtau, mxr, r.view(), r2.view(), nrm);
      for (int n = 1; n <= nrm; ++n) {
        const double rho = cell_base::alat * std::sqrt(r2(n));
        // Example: alat = 10, r2 = 0.09 and dz = 0.4 give rho = 3 and d = 5.
        const double d = cell_base::alat * std::sqrt(dz * dz + r2(n));
        double in = 0.0;
        // The kernel depends on the side of z1 each atom is on, and an atom exactly at z1 counts
        // as inside the medium. Below z1 the bare 1/d is added outside the integral; inside, it is
        // damped by exp(-a (za + zb - 2 z1 + d)); a mixed pair has the integral alone.
        if (za < z1 && zb < z1) {
          qromb(vl11j0, a, s, z1, za, zb, rho, gpmax, in);
          ewaldr += m * (2.0 * in + 1.0 / d);
        } else if (za < z1) {
          qromb(vl12j0, a, s, z1, za, zb, rho, gpmax, in);
          ewaldr += 2.0 * m * in;
        } else if (zb < z1) {
          qromb(vl21j0, a, s, z1, za, zb, rho, gpmax, in);
          ewaldr += 2.0 * m * in;
        } else {
          qromb(vl22j0, a, s, z1, za, zb, rho, gpmax, in);
          ewaldr += m * (2.0 * in + std::exp(-a * (za + zb - 2 * z1 + d)) / d);
        }
      }
    }
    double self = 0.0;
    if (za < znrm) {
      // The limit that the znrm search matched, so crossing znrm leaves the self energy continuous
      // within the tolerance.
      self = -s / sqrtpi;
    } else if (za < z1) {
      qromb(vl11, a, s, z1, za, za, 0.0, gpmax, self);
    } else {
      qromb(vl22, a, s, z1, za, za, 0.0, gpmax, self);
    }
    ewaldr += 2.0 * zv_of(ia) * zv_of(ia) * self;
  }
}

double esm_ewald() {
  check_known_bc("esm_ewald");
  const std::string_view b = bc();
  const double q = total_charge();
  const double alpha = ewald_alpha(q, "esm_ewald");
  // The metal planes sit at -z1 and z1, so z1 must be positive for a gap between them: Lz = 20
  // with esm_w = -10 is refused.
  if (b == "bc2" && cell_lz() / 2 + esm_w <= 0)
    errore("esm_ewald", "esm_w must exceed -Lz/2 for bc2", 1);
  const double eg = b == "pbc" ? recip_pbc(alpha, q) : recip_slab(b, alpha);
  double er = 0.0;
  // bc1 to bc3 share the periodic real-space sum; their boundary condition enters through the
  // reciprocal part alone.
  if (b == "bc4")
    esm_ewaldr_bc4(alpha, er);
  else
    esm_ewaldr_pbc(alpha, er);
  double e = eg + er;
  // One sum completes both parts: eg covers the local vectors and er the local atoms.
  mp::mp_sum(e, mp_bands::bgrp_comm);
  return e;
}

}  // namespace sorvane::esm
