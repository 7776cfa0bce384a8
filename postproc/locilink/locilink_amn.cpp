// Projections A_mn(k) = <psi_mk | g_n> of the bands on the trial orbitals of the set-up file,
// written as the .amn file. Each trial orbital is a rotated real angular function (expanded
// once on the 16 real harmonics up to l = 3) times a hydrogen-like radial function, centred on
// its site and built in the plane waves of every k point.
#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/gvect.hpp"
#include "numeric/matrix_inversion.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/random_numbers.hpp"
#include "numeric/sph_bes.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/locilink/locilink.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
namespace ls = locilink_state;
constexpr double pi = std::numbers::pi;
constexpr double tpi = 2.0 * std::numbers::pi;
// The radial mesh rho_i = exp(-6 + (i - 1) step)/alpha, from 0.0025/alpha to 9.97/alpha.
constexpr int radial_mesh = 333;
// The mesh is uniform in the logarithm of rho, so the spacing at a point is rho times this step;
// radialpart uses that product as the integration weight.
constexpr double radial_step = 0.025;

// The sixteen real angular functions at cos(theta) = c, azimuth phi.
struct angular {
  // The fields carry their normalisation: the square of each integrates to 1 over the sphere, s
  // being 1/sqrt(4 pi) = 0.2821. Combinations whose squared coefficients sum to 1 therefore stay
  // normalised.
  double s, pz, px, py, dz2, dxz, dyz, dx2my2, dxy;
  double fz3, fxz2, fyz2, fzx2my2, fxyz, fxx2m3y2, fy3x2my2;
};

// At the poles s = 0 removes every term that contains phi, so the azimuth chosen there does not
// matter.
angular angular_at(double c, double phi) {
  // A cosine rounded to just above 1 makes 1 - c * c slightly negative; the absolute value keeps
  // the root from giving NaN.
  const double s = std::sqrt(std::abs(1.0 - c * c));
  angular a{};
  a.s = 0.28209479177387814;
  a.pz = 0.4886025119029199 * c;
  a.px = 0.4886025119029199 * s * std::cos(phi);
  a.py = 0.4886025119029199 * s * std::sin(phi);
  a.dz2 = 0.31539156525252005 * (3.0 * c * c - 1.0);
  a.dxz = 1.0925484305920792 * s * c * std::cos(phi);
  a.dyz = 1.0925484305920792 * s * c * std::sin(phi);
  a.dx2my2 = 0.5462742152960396 * s * s * std::cos(2.0 * phi);
  a.dxy = 0.5462742152960396 * s * s * std::sin(2.0 * phi);
  a.fz3 = 0.3731763325901154 * c * (5.0 * c * c - 3.0);
  a.fxz2 = 0.4570457994644658 * (5.0 * c * c - 1.0) * s * std::cos(phi);
  a.fyz2 = 0.4570457994644658 * (5.0 * c * c - 1.0) * s * std::sin(phi);
  a.fzx2my2 = 1.445305721320277 * s * s * c * std::cos(2.0 * phi);
  a.fxyz = 1.445305721320277 * s * s * c * std::sin(2.0 * phi);
  a.fxx2m3y2 = 0.5900435899266435 * s * s * s * std::cos(3.0 * phi);
  a.fy3x2my2 = 0.5900435899266435 * s * s * s * std::sin(3.0 * phi);
  return a;
}

// Picks one function by l and mr: l from 0 to 3 selects a plain harmonic, l from -1 to -5 the
// hybrids sp, sp2, sp3, sp3d and sp3d2. mr starts at 1 and indexes the tables unchecked, so the
// range tests of ylm_wannier must come first.
double trial_value(const angular& a, int l, int mr) {
  const double r2 = std::sqrt(2.0), r3 = std::sqrt(3.0), r6 = std::sqrt(6.0), r12 = std::sqrt(12.0);
  // Three directions 120 degrees apart in the xy plane: m = 3 along +x, m = 1 and m = 2 on the -x
  // side towards +y and -y. The squared coefficients for m = 1 are 1/3 + 1/6 + 1/2 = 1. The l = -4
  // set reuses these for mr up to 3.
  const auto sp2 = [&](int m) {
    if (m == 1) return a.s / r3 - a.px / r6 + a.py / r2;
    if (m == 2) return a.s / r3 - a.px / r6 - a.py / r2;
    return a.s / r3 + 2.0 * a.px / r6;
  };
  switch (l) {
    case 0:
      return a.s;
    case 1:
      // The order is z, x, y: mr = 2 is px.
      return mr == 1 ? a.pz : mr == 2 ? a.px : a.py;
    case 2: {
      const double v[] = {a.dz2, a.dxz, a.dyz, a.dx2my2, a.dxy};
      return v[mr - 1];
    }
    case 3: {
      const double v[] = {a.fz3, a.fxz2, a.fyz2, a.fzx2my2, a.fxyz, a.fxx2m3y2, a.fy3x2my2};
      return v[mr - 1];
    }
    case -1:
      return mr == 1 ? (a.s + a.px) / r2 : (a.s - a.px) / r2;
    case -2:
      return sp2(mr);
    case -3: {
      const double v[] = {(a.s + a.px + a.py + a.pz) / 2.0, (a.s + a.px - a.py - a.pz) / 2.0,
                          (a.s - a.px + a.py - a.pz) / 2.0, (a.s - a.px - a.py + a.pz) / 2.0};
      return v[mr - 1];
    }
    case -4:
      if (mr <= 3) return sp2(mr);
      return mr == 4 ? a.pz / r2 + a.dz2 / r2 : -a.pz / r2 + a.dz2 / r2;
    // Four lobes along -x, +x, -y, +y, then two along -z and +z. For mr = 1 the squared
    // coefficients are 1/6 + 1/2 + 1/12 + 1/4 = 1.
    default: {  // -5
      const double v[] = {a.s / r6 - a.px / r2 - a.dz2 / r12 + a.dx2my2 / 2.0,
                          a.s / r6 + a.px / r2 - a.dz2 / r12 + a.dx2my2 / 2.0,
                          a.s / r6 - a.py / r2 - a.dz2 / r12 - a.dx2my2 / 2.0,
                          a.s / r6 + a.py / r2 - a.dz2 / r12 - a.dx2my2 / 2.0,
                          a.s / r6 - a.pz / r2 + a.dz2 / r3,
                          a.s / r6 + a.pz / r2 + a.dz2 / r3};
      return v[mr - 1];
    }
  }
}

double norm3(const std::array<double, 3>& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

}  // namespace

// Reduces each point to its direction and evaluates trial_value there. The length drops out, so
// the points need not be unit vectors, but a zero vector has no direction and is refused.
void ylm_wannier(fview<double, 1> values, int l, int mr, fview<const double, 2> points, int np) {
  if (l < -5 || l > 3) errore("ylm_wannier", " l out of range ylm_wannier", 1);
  // The size of the set: l = 2 has 5 functions, the hybrid set l = -3 has 4.
  const int mrmax = l >= 0 ? 2 * l + 1 : -l + 1;
  if (mr < 1 || mr > mrmax) errore("ylm_wannier", "mr out of range", 1);
  for (int i = 1; i <= np; ++i) {
    const double x = points(1, i), y = points(2, i), z = points(3, i);
    const double rr = std::sqrt(x * x + y * y + z * z);
    if (rr < 1e-8) errore("ylm_wannier", " rr too small ", 1);
    const double c = z / rr;
    double phi;
    // atan returns angles between -pi/2 and pi/2, so points with negative x are moved by pi: x =
    // -1, y = 1 gives -pi/4 + pi = 3 pi/4. Close to x = 0 the quotient is avoided and the sign of
    // y decides.
    if (x > 1e-8)
      phi = std::atan(y / x);
    else if (x < -1e-8)
      phi = std::atan(y / x) + pi;
    else
      phi = std::signbit(y) ? -pi / 2.0 : pi / 2.0;
    values(i) = trial_value(angular_at(c, phi), l, mr);
  }
}

// The rows of u become the unit vectors x, z cross x and z, so u times a vector gives its
// components in the orbital's own frame. The axes may have different lengths but must be
// perpendicular, or u would not be a rotation.
void set_u_matrix(const std::array<double, 3>& x, const std::array<double, 3>& z,
                  std::array<std::array<double, 3>, 3>& u) {
  const double xn = norm3(x), zn = norm3(z);
  if (xn < 1e-6) errore("set_u_matrix", " |xaxis| < eps ", 1);
  if (zn < 1e-6) errore("set_u_matrix", " |zaxis| < eps ", 1);
  const double coseno = (x[0] * z[0] + x[1] * z[1] + x[2] * z[2]) / (xn * zn);
  if (std::abs(coseno) > 1e-6) errore("set_u_matrix", " xaxis and zaxis are not orthogonal !", 1);
  // Taking z cross x in this order makes the frame right-handed: x = (1, 0, 0) and z = (0, 0, 1)
  // give y = (0, 1, 0) and u the identity. For perpendicular axes its length is xn * zn, the
  // divisor below.
  const std::array<double, 3> y = {z[1] * x[2] - x[1] * z[2], z[2] * x[0] - x[2] * z[0],
                                   z[0] * x[1] - x[0] * z[1]};
  for (int a = 0; a < 3; ++a) {
    u[0][a] = x[a] / xn;
    u[1][a] = y[a] / (xn * zn);
    u[2][a] = z[a] / zn;
  }
}

// Adds up the absolute deviations of b times a from the identity, so nearly dependent sample
// directions are caught before their inverse is used.
void check_inverse(int n, fview<const double, 2> a, fview<const double, 2> b) {
  double sum = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double c = 0.0;
      for (int k = 1; k <= n; ++k) c += b(i, k) * a(k, j);
      sum += std::abs(c - (i == j ? 1.0 : 0.0));
    }
  if (sum > 1e-8)
    errore("ylm_expansion", " inversion failed: r(*,1:nr) are not all independent !!", 1);
}

// Solves for the coefficients csph(h, iw) by evaluating each orbital at 16 directions and
// multiplying by the inverse matrix of the harmonics there. This is an exact expansion and not a
// fit, because the trial functions contain nothing above l = 3 and a rotation does not mix
// different l. The axes, l_w, mr_w and the storage of csph must be ready before the call.
void ylm_expansion() {
  const int ng = ls::guide_count;
  farray<double, 2> r(3, 16), rr(3, 16), ylm(16, 16), ylm_inv(16, 16);
  farray<double, 1> rr2(16), rp(16);
  for (int ir = 1; ir <= 16; ++ir)
    for (int a = 1; a <= 3; ++a) r(a, ir) = random_numbers::randy() - 0.5;
  for (int ir = 1; ir <= 16; ++ir)
    rr2(ir) = r(1, ir) * r(1, ir) + r(2, ir) * r(2, ir) + r(3, ir) * r(3, ir);
  ylmr2(16, 16, r.view(), rr2.view(), ylm.view());
  // The matrix depends on the sample directions and not on the orbital, so one inversion serves
  // the whole loop below.
  matrix_inversion::invmat_r(16, ylm.view(), ylm_inv.view());
  check_inverse(16, ylm.view(), ylm_inv.view());
  for (int iw = 1; iw <= ng; ++iw) {
    std::array<std::array<double, 3>, 3> u{};
    set_u_matrix({ls::xaxis(1, iw), ls::xaxis(2, iw), ls::xaxis(3, iw)},
                 {ls::zaxis(1, iw), ls::zaxis(2, iw), ls::zaxis(3, iw)}, u);
    // The function is rotated by evaluating its unrotated form at points expressed in its own
    // frame. ylm_inv stays tied to the original points r, so the coefficients refer to the common
    // Cartesian axes.
    for (int ir = 1; ir <= 16; ++ir)
      for (int a = 0; a < 3; ++a)
        rr(a + 1, ir) = u[a][0] * r(1, ir) + u[a][1] * r(2, ir) + u[a][2] * r(3, ir);
    ylm_wannier(rp.view(), ls::l_w(iw), ls::mr_w(iw), rr.view(), 16);
    for (int h = 1; h <= 16; ++h) {
      double c = 0.0;
      for (int ir = 1; ir <= 16; ++ir) c += ylm_inv(h, ir) * rp(ir);
      ls::csph(h, iw) = c;
    }
  }
}

// Fills result(ig, l), l = 0 to lmax, with the integral of rho^2 j_l(q rho) R(rho) times pref. A
// larger alpha contracts the orbital, and the mesh shrinks with it, so the same range of alpha *
// rho is covered.
void radialpart(int ng, fview<const double, 1> qnorm, double alpha, int r, int lmax,
                fview<double, 2> result) {
  if (r < 1 || r > 3)
    errore("radialpart", "radial index r = " + std::to_string(r) + " is not 1, 2 or 3", 1);
  farray<double, 1> rij(radial_mesh), rab(radial_mesh), radial(radial_mesh), aux(radial_mesh),
      bes(radial_mesh);
  // With this factor the norm of the radial function does not depend on alpha.
  const double a32 = std::pow(alpha, 1.5);
  for (int i = 1; i <= radial_mesh; ++i) {
    const double rho = std::exp(-6.0 + (i - 1) * radial_step) / alpha;
    rij(i) = rho;
    rab(i) = rho * radial_step;
    const double x = alpha * rho;
    if (r == 1)
      radial(i) = 2.0 * a32 * std::exp(-x);
    else if (r == 2)
      radial(i) = 0.35355339059327373 * a32 * (2.0 - x) * std::exp(-x / 2.0);
    else
      radial(i) = 0.3849001794597505 * a32 * (1.0 - 2.0 * x / 3.0 + 2.0 * x * x / 27.0) *
                  std::exp(-x / 3.0);
  }
  // The 4 pi comes from expanding a plane wave in spherical waves, the root from normalising plane
  // waves to the cell volume. The factor (-i)^l and the harmonic of the direction are applied in
  // generate_guiding_functions.
  const double pref = 4.0 * pi / std::sqrt(cell_base::omega);
  for (int l = 0; l <= lmax; ++l)
    for (int ig = 1; ig <= ng; ++ig) {
      // Plane waves come by increasing |k + G|: equal lengths follow each other.
      if (ig > 1 && std::abs(qnorm(ig) - qnorm(ig - 1)) < 1e-12) {
        result(ig, l) = result(ig - 1, l);
        continue;
      }
      sph_bes(radial_mesh, rij.view(), qnorm(ig), l, bes.view());
      for (int i = 1; i <= radial_mesh; ++i) aux(i) = bes(i) * radial(i) * rij(i) * rij(i);
      double sum = 0.0;
      // The 333 points give 332 intervals, an even number as Simpson's rule needs.
      simpson(radial_mesh, aux.view(), rab.view(), sum);
      result(ig, l) = sum * pref;
    }
}

// Builds gf for one k point: radial tables, harmonics of k + G, the sum over csph, the phase of
// the centre, then normalisation. The norm is summed over the band group, so its processes must
// call this together, including one that holds no plane waves.
void generate_guiding_functions(int ik) {
  const int npw = kpoint_set::ngk(ik), ng = ls::guide_count;
  const auto igk = kpoint_set::igk_k.column(ik);
  const int np = std::max(npw, 1);
  farray<double, 2> q(3, np), ylm(np, 16);
  // The radial integrals of each distinct (zona, radial index), computed once per k point.
  std::vector<farray<double, 2>> radials;
  // Positions in radials counted from 1, with 0 for not yet assigned. Orbitals with (zona, index)
  // = (1, 1), (1, 1), (2, 1) get 1, 1, 2 and share two tables.
  std::vector<int> radial_of(ng + 1, 0);
  for (int iw = 1; iw <= ng; ++iw) {
    for (int jw = 1; jw < iw && radial_of[iw] == 0; ++jw)
      if (ls::alpha_w(jw) == ls::alpha_w(iw) && ls::r_w(jw) == ls::r_w(iw))
        radial_of[iw] = radial_of[jw];
    if (radial_of[iw] == 0) {
      radials.emplace_back(np, fbounds(0, 3));
      radial_of[iw] = static_cast<int>(radials.size());
    }
  }
  std::vector<bool> radial_done(radials.size() + 1, false);
  farray<double, 1> qq(np), qnorm(np);
  for (int ig = 1; ig <= npw; ++ig) {
    // q is in units of 2 pi / alat. ylmr2 takes it as it is, while the radial integrals need the
    // length multiplied by tpiba.
    for (int a = 1; a <= 3; ++a) q(a, ig) = kpoint_set::xk(a, ik) + gvect::g(a, igk(ig));
    qq(ig) = q(1, ig) * q(1, ig) + q(2, ig) * q(2, ig) + q(3, ig) * q(3, ig);
    qnorm(ig) = std::sqrt(qq(ig)) * cell_base::tpiba;
  }
  if (npw > 0) ylmr2(16, npw, q.view(), qq.view(), ylm.view());
  const cplx mi(0.0, -1.0);
  for (int iw = 1; iw <= ng; ++iw) {
    // Clears up to npwx and not just npw, because the column is reused and a k point with more
    // plane waves would leave old values behind.
    for (int ig = 1; ig <= kpoint_basis::npwx; ++ig) ls::gf(ig, iw) = 0.0;
    auto& radial = radials[radial_of[iw] - 1];
    if (!radial_done[radial_of[iw]])
      radialpart(npw, qnorm.view(), ls::alpha_w(iw), ls::r_w(iw), 3, radial.view());
    radial_done[radial_of[iw]] = true;
    for (int h = 1; h <= 16; ++h) {
      const double c = ls::csph(h, iw);
      if (std::abs(c) < 1e-8) continue;
      // Recovers l from the position of the harmonic: h = 1 gives 0, 2 to 4 give 1, 5 to 9 give 2,
      // 10 to 16 give 3.
      const int l = static_cast<int>(std::sqrt(static_cast<double>(h - 1)));
      const cplx lphase = std::pow(mi, l);
      for (int ig = 1; ig <= npw; ++ig) ls::gf(ig, iw) += c * ylm(ig, h) * radial(ig, l) * lphase;
    }
    double n2 = 0.0;
    for (int ig = 1; ig <= npw; ++ig) {
      // Moving a function to its centre multiplies the coefficient at q by exp(-i q . centre). The
      // centre must be Cartesian in units of alat for tpi to be the right factor.
      const double arg = tpi * (q(1, ig) * ls::center_w(1, iw) + q(2, ig) * ls::center_w(2, iw) +
                                q(3, ig) * ls::center_w(3, iw));
      ls::gf(ig, iw) *= cplx(std::cos(arg), -std::sin(arg));
      n2 += std::norm(ls::gf(ig, iw));
    }
    // A Gamma-only run holds half the sphere: the other half mirrors it, G = 0 counts once.
    if (control_flags::gamma_only && npw > 0) {
      n2 *= 2.0;
      // With 0.2 at G = 0 and 0.4 in the rest of the half sphere, n2 becomes 2 * 0.6 - 0.2 = 1.0.
      // The subtraction belongs to the process whose first plane wave is G = 0.
      if (gvect::gg(igk(1)) < 1e-8) n2 -= std::norm(ls::gf(1, iw));
    }
    mp::mp_sum(n2, mp_bands::bgrp_comm);
    // Written as a negation so that a NaN is stopped as well.
    if (!(n2 > 0.0))
      errore("generate_guiding_functions",
             "trial orbital " + std::to_string(iw) + " vanishes on the plane waves", iw);
    const double inv = 1.0 / std::sqrt(n2);
    for (int ig = 1; ig <= npw; ++ig) ls::gf(ig, iw) *= inv;
  }
}

// Gives the up and down weights of a spinor along the unit vector a. The two poles are treated
// first because 1 + a_z or 1 - a_z vanishes there and the general formulas would divide by zero.
std::array<cplx, 2> spinor_factors(const std::array<double, 3>& a, int e) {
  const bool on_z = std::abs(a[0]) < 1e-6 && std::abs(a[1]) < 1e-6;
  if (on_z && std::abs(a[2] - 1.0) < 1e-6)
    return e == 1 ? std::array<cplx, 2>{1.0, 0.0} : std::array<cplx, 2>{0.0, 1.0};
  if (on_z && std::abs(a[2] + 1.0) < 1e-6)
    return e == 1 ? std::array<cplx, 2>{0.0, 1.0} : std::array<cplx, 2>{1.0, 0.0};
  // e = +1: ((1 + a_z)/sqrt(1 + a_z), (a_x + i a_y)/sqrt(1 + a_z)), sqrt(2) times the spin-up
  // state along a. e = -1: (-sqrt(1 - a_z), (a_x + i a_y)/sqrt(1 - a_z)), which is (up to the
  // sign) sqrt(2) times the spin-down state; a first factor a_z/sqrt(1 + a_z) would give a spinor
  // that is neither orthogonal to the spin-up one nor an eigenstate of sigma . a.
  const cplx axy(a[0], a[1]);
  if (e == 1) return {(1.0 + a[2]) / std::sqrt(1.0 + a[2]), axy / std::sqrt(1.0 + a[2])};
  return {-std::sqrt(1.0 - a[2]), axy / std::sqrt(1.0 - a[2])};
}

// For each k point reads the bands, builds the orbitals, forms the overlaps and passes them to the
// file or to a_mat. ylm_expansion must have filled csph beforehand. Processes that write nothing
// still take part, since the sums are collective.
void compute_amn() {
  start_clock("compute_amn");
  if (uspp::okvan && noncollin_module::noncolin)
    errore("locilink", "NCLS calculation not implimented with USP", 1);
  const bool root = io_roles.image_io;
  const int out = io_roles.out_unit;
  const bool library = library_mode();
  if (!library && std::string(trim_trailing(ls::wan_mode)) != "standalone")
    errore("compute_amn", " value of wan_mode not recognised", 1);
  const int nbnd = band_set::nbnd, npol = noncollin_module::npol, npwx = kpoint_basis::npwx;
  const int nb = ls::num_bands, ng = ls::guide_count, iknum = ls::iknum;
  // A spinor band stacks its two components in one column, the second starting at row npwx + 1.
  const long ld = static_cast<long>(npwx) * npol;
  const std::vector<int> bands = locilink_detail::included_bands();
  ls::gf = farray<cplx, 2>(npwx, ng);

  farray<cplx, 2> evc(ld, nbnd), psi(ld, nb);
  farray<cplx, 2> sgf(uspp::okvan ? npwx : 1, uspp::okvan ? ng : 1);
  if (uspp::okvan) {
    init_us_1();
    becmod::allocate_bec_type(uspp::nkb, ng, becmod::becp);
  }
  farray<cplx, 3> amn(nb, ng, npol);  // amn(m, iw, s) = <psi_m,s | g_iw>
  int iun = 0;
  if (library) {
    ls::a_mat = farray<cplx, 3>(std::max(nb, 1), std::max(ls::wann_count, 1), std::max(iknum, 1));
  } else if (root) {
    iun = find_free_unit();
    file_units::open_spec spec;
    spec.file = std::string(trim_trailing(ls::seedname)) + ".amn";
    spec.status = "replace";
    spec.form = "formatted";
    const int ios = file_units::open(iun, spec);
    if (ios != 0) errore("compute_amn", "opening " + spec.file, std::abs(ios));
  }
  if (root) edit::writef(out, "(a,i8)", "  AMN: iknum = ", iknum);
  if (root && !library) {
    edit::writef(iun, "(1x,a)", locilink_detail::created_on());
    edit::writef(iun, "(3i12)", nb, iknum, ls::wann_count);
  }
  const cplx one = 1.0, zero = 0.0;
  for (int ik = 1; ik <= iknum; ++ik) {
    locilink_detail::progress(ik);
    // k_first shifts the band record that is read; ngk, igk_k and xk are taken at ik itself.
    locilink_detail::read_bands(ik + ls::k_first - 1, evc);
    const int npw = kpoint_set::ngk(ik);
    generate_guiding_functions(ik);
    psi.fill(0.0);
    // Packs the included bands into adjacent columns for a single matrix product. With bands = {1,
    // 3}, column 2 of psi holds band 3.
    for (int j = 0; j < nb; ++j)
      for (int s = 0; s < npol; ++s)
        for (int i = 1; i <= npw; ++i) psi(s * npwx + i, j + 1) = evc(s * npwx + i, bands[j]);
    // The functions applied: g itself, or S g with ultrasoft species.
    const cplx* sg = ls::gf.data();
    if (uspp::okvan) {
      const auto igk = kpoint_set::igk_k.column(ik);
      const std::array<double, 3> xk = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik),
                                        kpoint_set::xk(3, ik)};
      // The projectors in vkb depend on k, so they are refilled before calbec takes their products
      // with gf.
      init_us_2(npw, igk, xk, uspp::vkb.view());
      becmod::calbec(npw, uspp::vkb.view(), ls::gf.view(), becmod::becp, ng);
      s_psi(npwx, npw, ng, ls::gf.view(), sgf.view());
      sg = sgf.data();
    }
    amn.fill(0.0);
    // The same sg serves both spin components, since the orbitals carry no spin at this point; psi
    // advances by npwx rows and the result by nb * ng elements.
    if (npw > 0)
      for (int s = 0; s < npol; ++s)
        cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nb, ng, npw, &one,
                    psi.data() + static_cast<long>(s) * npwx, static_cast<int>(ld), sg, npwx, &zero,
                    amn.data() + static_cast<long>(s) * nb * ng, nb);
    if (control_flags::gamma_only) {
      // Over the whole sphere: 2 Re of the half-sphere sum, G = 0 once; real.
      const bool g0_here = npw > 0 && gvect::gg(kpoint_set::igk_k(1, ik)) < 1e-8;
      for (int iw = 1; iw <= ng; ++iw)
        for (int m = 1; m <= nb; ++m) {
          double a = 2.0 * amn(m, iw, 1).real();
          // The G = 0 term is taken from sg, the array the product used, so it cancels exactly one
          // of the two copies. This comes before mp_sum, so the process holding G = 0 corrects its
          // own share.
          if (g0_here) a -= (std::conj(psi(1, m)) * sg[(iw - 1) * static_cast<long>(npwx)]).real();
          amn(m, iw, 1) = a;
        }
    }
    mp::mp_sum(amn, mp_bands::bgrp_comm);
    if (!root && !library) continue;
    // The element of band count m and projection iproj: a line of the file, or a_mat.
    const auto line = [&](int m, int iproj, cplx a) {
      if (library)
        ls::a_mat(m, iproj, ik) = a;
      else
        edit::writef(iun, "(3i5,2f18.12)", m, iproj, ik, a.real(), a.imag());
    };
    if (npol == 1) {
      for (int iw = 1; iw <= ng; ++iw)
        for (int m = 1; m <= nb; ++m) line(m, iw, amn(m, iw, 1));
    } else if (ls::spinless_guides) {
      // Each orbital yields two projections, up first: with ng = 4, orbital 2 fills numbers 2 and
      // 6.
      for (int s = 1; s <= 2; ++s)
        for (int iw = 1; iw <= ng; ++iw)
          for (int m = 1; m <= nb; ++m) line(m, iw + ng * (s - 1), amn(m, iw, s));
    } else {
      for (int iw = 1; iw <= ng; ++iw) {
        const auto f =
            spinor_factors({ls::spin_qaxis(1, iw), ls::spin_qaxis(2, iw), ls::spin_qaxis(3, iw)},
                           ls::spin_eig(iw));
        // The factors belong to the ket and are therefore not conjugated.
        for (int m = 1; m <= nb; ++m) line(m, iw, f[0] * amn(m, iw, 1) + f[1] * amn(m, iw, 2));
      }
    }
  }
  if (root && !library) file_units::close(iun);
  if (uspp::okvan) becmod::deallocate_bec_type(becmod::becp);
  // Releases the expansion, so a further call needs csph allocated and filled again.
  ls::csph = farray<double, 2>();
  locilink_detail::progress_end(iknum);
  if (root) {
    edit::writef(out, "()");
    edit::writef(out, "(1x,a)", " AMN calculated");
  }
  stop_clock("compute_amn");
}

}  // namespace sorvane
