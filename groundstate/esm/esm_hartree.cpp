// Hartree potential and energy of the density under the slab boundary conditions: per in-plane
// vector, the periodic solution along the normal plus a correction on the real-space planes that
// imposes the boundary condition (bc1 vacuum, bc2 metal planes at +-z1, bc3 vacuum below and a
// metal plane at z1), or (bc4) the potential of the smooth medium assembled on the planes.
#include <cmath>
#include <complex>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/esm/esm_internal.hpp"
#include "numeric/gvect.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::esm {

namespace {

using cplx = std::complex<double>;
using namespace detail;
constexpr cplx ci(0.0, 1.0);

// Geometry shared by the column solvers: z0 is half the cell, z1 the position of the metal plane
// or the medium's edge. jl and jr are 0-based plane indices of the window to be smoothed,
// inclusive, and are used for that only when fit is set.
struct column_frame {
  int nr3 = 0;
  double lz = 0, z0 = 0, z1 = 0;
  int jl = 0, jr = 0;
  bool fit = false;
};

// The transform signs are fixed in this pair: -1 takes planes to coefficients, +1 coefficients to
// planes.
void forward(const std::vector<cplx>& f, std::vector<cplx>& g, int nr3) {
  esm_cft::esm_cft_1z(f, 1, nr3, nr3, -1, g);
}
void backward(const std::vector<cplx>& f, std::vector<cplx>& g, int nr3) {
  esm_cft::esm_cft_1z(f, 1, nr3, nr3, 1, g);
}

// The correction of the G = 0 column replaced near the cell edge by the cubic through its value
// and slope at the two fit planes (the right one taken inside the cell).
template <class F>
void edge_fit(const column_frame& c, std::vector<cplx>& vg_r, F value_and_slope) {
  if (!c.fit) return;
  // The window runs across the cell edge in unfolded heights, so its right end is moved back by lz
  // before the correction is evaluated. With lz = 20, nr3 = 100, jl = 48 and jr = 52 the cubic
  // spans 9.6 to 10.4, while the right-hand value is taken at -9.6.
  const double zl = c.jl * c.lz / c.nr3, zR = c.jr * c.lz / c.nr3, zr = zR - c.lz;
  cplx fl, sl, fr, sr;
  value_and_slope(zl, fl, sl);
  value_and_slope(zr, fr, sr);
  for (int j = c.jl; j <= c.jr; ++j)
    vg_r[static_cast<std::size_t>(j)] = hermite_cubic(zl, fl, sl, zR, fr, sr, j * c.lz / c.nr3);
}

// bc1 to bc3, a column with in-plane wave number g > 0: v_col (periodic part) and the correction.
void column_vacuum_metal(const column_frame& c, std::string_view b, double g, const cplx* rho,
                         cplx* vcol, std::vector<cplx>& vg, std::vector<cplx>& vg_r) {
  const int nr3 = c.nr3;
  const double z0 = c.z0, z1 = c.z1, w = esm_w;
  // Two sums carry the column's influence on the boundaries; their definition changes with the
  // condition and must stay paired with the formula for v below.
  cplx s1 = 0, s2 = 0;
  for (int iz = 1; iz <= nr3; ++iz) {
    const double kz = kz_of(iz, nr3, c.lz);
    const cplx r = rho[iz - 1];
    // g > 0 keeps the denominator positive even at kz = 0, which is why the zero column has a
    // routine of its own.
    vg[static_cast<std::size_t>(iz - 1)] = fpi * r / (g * g + kz * kz);
    // Phases of the plane wave at the cell edges z0 and -z0.
    const cplx ep = std::exp(ci * (kz * z0)), em = std::exp(-ci * (kz * z0));
    const cplx gm = cplx(g, -kz), gp = cplx(g, kz);
    if (b == "bc1") {
      s1 += r * ep / gm;
      s2 += r * em / gp;
    } else if (b == "bc2") {
      s1 += r * em * (std::exp(-g * w) / gm + std::exp(g * w) / gp) / (2 * g);
      s2 += r * ep * (std::exp(g * w) / gm + std::exp(-g * w) / gp) / (2 * g);
    } else {
      s1 += r * em / gp / g;
      s2 += r * ep * (std::exp(-g * w) / gp + std::exp(g * w) / gm) / (2 * g);
    }
  }
  // Saves the periodic part now, because the forward transform below overwrites vg.
  for (int iz = 0; iz < nr3; ++iz) vcol[iz] = vg[static_cast<std::size_t>(iz)];
  for (int j = 1; j <= nr3; ++j) {
    const double z = z_of(j, nr3, c.lz);
    cplx v;
    if (b == "bc1") {
      // Two decaying solutions: the first is largest at z0 and dies out downwards, the second
      // starts at -z0 and dies out upwards.
      v = -(tpi / g) * (std::exp(g * (z - z0)) * s1 + std::exp(-g * (z + z0)) * s2);
    } else if (b == "bc2") {
      // At z = z1 the factor of s1 is exp(-2 g z1) - exp(-2 g z1) = 0, and the factor of s2
      // vanishes likewise at -z1, so each sum adjusts the potential at one plane without
      // disturbing the other. The denominator would be zero at z1 = 0, hence the check made by
      // esm_hartree_columns.
      v = fpi / (1 - std::exp(-4 * g * z1)) *
          ((std::exp(g * (z - 3 * z1)) - std::exp(-g * (z + z1))) * s1 -
           (std::exp(g * (z - z1)) - std::exp(-g * (z + 3 * z1))) * s2);
    } else {
      // The factor of s1 vanishes at z1, leaving s2 to cancel the periodic part on the metal
      // plane.
      v = tpi * (std::exp(g * (z - z0 - 2 * z1)) - std::exp(-g * (z + z0))) * s1 -
          fpi * std::exp(g * (z - z1)) * s2;
    }
    vg_r[static_cast<std::size_t>(j - 1)] = v;
  }
  forward(vg_r, vg, nr3);
  // Periodic part and correction are added in reciprocal space, with the factor 2 on both.
  for (int iz = 0; iz < nr3; ++iz) vcol[iz] = 2.0 * (vcol[iz] + vg[static_cast<std::size_t>(iz)]);
}

// bc1 to bc3, the in-plane G = 0 column.
void column0_vacuum_metal(const column_frame& c, std::string_view b, const cplx* rho, cplx* vcol,
                          std::vector<cplx>& vg, std::vector<cplx>& vg_r) {
  const int nr3 = c.nr3;
  const double z0 = c.z0, z1 = c.z1, w = esm_w;
  // The G = 0 coefficient, the average density of the column.
  const cplx r0 = rho[0];
  cplx t1 = 0, t2 = 0, t3 = 0, t4 = 0;  // the sums of the condition
  // fpi r / kz^2 has no value at kz = 0, so the constant comes from the boundary condition. For
  // bc2 at z = z0 it combines with -tpi z^2 r0 to fpi z0 esm_w r0: zero when the metal sits at the
  // cell edge, otherwise the drop across the gap.
  if (b == "bc1")
    vg[0] = -tpi * z0 * z0 * r0;
  else if (b == "bc2")
    vg[0] = tpi * z0 * (2 * z1 - z0) * r0;
  else
    vg[0] = tpi * z0 * (4 * z1 - z0) * r0;
  // Starts at 2 because entry 1 is kz = 0, handled above.
  for (int iz = 2; iz <= nr3; ++iz) {
    const double kz = kz_of(iz, nr3, c.lz);
    const cplx r = rho[iz - 1];
    vg[static_cast<std::size_t>(iz - 1)] = fpi * r / (kz * kz);
    const cplx ep = std::exp(ci * (kz * z0)), em = std::exp(-ci * (kz * z0));
    if (b == "bc1") {
      t1 += r * std::cos(kz * z0) / (kz * kz);  // A
      t2 += ci * r * ep / kz;                   // B+
      t3 += ci * r * em / kz;                   // B-
    } else if (b == "bc2") {
      t1 += r * ep / (kz * kz);               // C+
      t2 += r * em / (kz * kz);               // C-
      t3 += ci * r * std::cos(kz * z0) / kz;  // D
      t4 += r * std::sin(kz * z0) / kz;       // E
    } else {
      t1 += r * ep / (kz * kz);
      t2 += r * ep / kz;
      t3 += r * em / kz;
    }
  }
  for (int iz = 0; iz < nr3; ++iz) vcol[iz] = vg[static_cast<std::size_t>(iz)];
  // Returns the correction and its slope at a height together, since the planes need the value and
  // the edge fit needs both. The slope must be kept as the derivative of v when either is changed.
  auto corr = [&](double z, cplx& v, cplx& dv) {
    if (b == "bc1") {
      v = -tpi * z * z * r0 - tpi * (z - z0) * t2 - tpi * (z + z0) * t3 - fpi * t1;
      dv = -fpi * z * r0 - tpi * t2 - tpi * t3;
    } else if (b == "bc2") {
      v = -tpi * z * z * r0 - (tpi / z1) * (z + z1) * t1 + (tpi / z1) * (z - z1) * t2 -
          (fpi * w * z / z1) * t3 + fpi * w * t4;
      dv = -fpi * z * r0 - (tpi / z1) * t1 + (tpi / z1) * t2 - (fpi * w / z1) * t3;
    } else {
      v = -tpi * (z * z + 2 * z * z0) * r0 - fpi * t1 - fpi * ci * (z - z1) * t3 -
          fpi * ci * (z1 - z0) * t2;
      // The average density adds no slope at z = -z0, where 2 z + 2 z0 = 0: the side facing vacuum
      // has no field from it.
      dv = -tpi * (2 * z + 2 * z0) * r0 - fpi * ci * t3;
    }
  };
  for (int j = 1; j <= nr3; ++j) {
    cplx v, dv;
    corr(z_of(j, nr3, c.lz), v, dv);
    vg_r[static_cast<std::size_t>(j - 1)] = v;
  }
  // Must come between filling the planes and the transform, because it overwrites the planes of
  // the window. A jump at the edge would otherwise spread over the whole column in reciprocal
  // space.
  edge_fit(c, vg_r, corr);
  forward(vg_r, vg, nr3);
  for (int iz = 0; iz < nr3; ++iz) vcol[iz] = 2.0 * (vcol[iz] + vg[static_cast<std::size_t>(iz)]);
}

// bc4, a column with g > 0.
void column_smooth(const column_frame& c, double g, const cplx* rho, cplx* vcol,
                   std::vector<cplx>& vg, std::vector<cplx>& vg_r, std::vector<cplx>& vr,
                   std::vector<cplx>& vr_r) {
  const int nr3 = c.nr3;
  // bt is the decay constant that replaces g inside the medium, so that bt + a and bt - a appear
  // in its exponents.
  const double z0 = c.z0, z1 = c.z1, a = esm_a, bt = std::sqrt(a * a + g * g);
  const double dd = a + g + bt;
  cplx s[9] = {};
  for (int iz = 1; iz <= nr3; ++iz) {
    const double kz = kz_of(iz, nr3, c.lz);
    const cplx r = rho[iz - 1];
    // Two particular solutions are built, den_v for the planes below z1 and den_r for those in the
    // medium. They coincide for a = 0.
    const cplx den_v = kz * kz + g * g, den_r = cplx(kz * kz + g * g, 2 * a * kz);
    vg[static_cast<std::size_t>(iz - 1)] = fpi * r / den_v;
    vr[static_cast<std::size_t>(iz - 1)] = fpi * r / den_r;
    const cplx e0p = std::exp(ci * (kz * z0)), e0m = std::exp(-ci * (kz * z0));
    const cplx e1 = std::exp(ci * (kz * z1));
    const cplx bm = cplx(bt + a, -kz), gp = cplx(g, kz);
    s[1] += r * e0p / (bm * dd);
    s[2] += r * e0m / (gp * g);
    // s[3], s[4], s[7] and s[8] carry the mismatch at z1. With a = 3 and g = 4, bt is 5 and dd is
    // 12, so the weights are 4/12 in s[3] and 2/12 in s[7]; with a = 0 both are zero.
    s[3] += r * e0m * ((a - g + bt) / dd) / (gp * g);
    s[4] += (a - g + bt) * r * e1 / (bm * den_v);
    s[5] += r * e0m / (gp * dd);
    s[6] += r * e0p / (bm * bt);
    s[7] += r * e0p * ((a + g - bt) / dd) / (bm * bt);
    s[8] += (a + g - bt) * r * e1 / (gp * den_r);
  }
  // Both solutions are needed on the planes before assembly, since the loop below picks one or the
  // other by height.
  backward(vg, vg_r, nr3);
  backward(vr, vr_r, nr3);
  for (int j = 1; j <= nr3; ++j) {
    const double z = z_of(j, nr3, c.lz);
    const auto k = static_cast<std::size_t>(j - 1);
    // A plane exactly at z1 belongs to the medium. There vr_r is scaled by exp(-2 a (z - z1));
    // below, vg_r is used as it is.
    if (z >= z1) {
      vg_r[k] = std::exp(-2 * a * (z - z1)) * vr_r[k] -
                fpi * std::exp(-g * (z0 + z1) - (bt + a) * (z - z1)) * s[5] -
                tpi * std::exp(-(a - bt) * (z - z1) - (bt + a) * (z0 - z1)) * s[6] +
                tpi * std::exp(-(bt + a) * (z - z1) - (bt + a) * (z0 - z1)) * s[7] -
                fpi * std::exp(-(bt + a) * (z - z1)) * s[8];
    } else {
      vg_r[k] = vg_r[k] - fpi * std::exp(g * (z - z1) - (bt + a) * (z0 - z1)) * s[1] -
                tpi * std::exp(-g * (z0 + z)) * s[2] +
                tpi * std::exp(g * (z - z1) - g * (z0 + z1)) * s[3] -
                fpi * std::exp(g * (z - z1)) * s[4];
    }
  }
  forward(vg_r, vg, nr3);
  // vg now holds the whole potential, so unlike bc1 to bc3 no periodic part is added here.
  for (int iz = 0; iz < nr3; ++iz) vcol[iz] = 2.0 * vg[static_cast<std::size_t>(iz)];
}

// bc4, the in-plane G = 0 column.
void column0_smooth(const column_frame& c, const cplx* rho, cplx* vcol, std::vector<cplx>& vg,
                    std::vector<cplx>& vg_r, std::vector<cplx>& vr, std::vector<cplx>& vr_r) {
  const int nr3 = c.nr3;
  // cc is the factor exp(-2 a (z - z1)) taken at the cell edge, that is exp(2 a esm_w). The column
  // divides by a and needs a nonzero value.
  const double z0 = c.z0, z1 = c.z1, a = esm_a, cc = std::exp(-2 * a * (z0 - z1));
  const cplx r0 = rho[0];
  vg[0] = (tpi * (z1 * z1 + 2 * z0 * z1 + (z0 + z1) / a) - pi * (cc - 1) / (a * a)) * r0;
  vr[0] = (tpi / a) * (z0 + 1 / (2 * a)) * r0;
  const double zl = c.jl * c.lz / nr3, zr = c.jr * c.lz / nr3 - c.lz;
  cplx q1 = 0, q2 = 0, q3 = 0, r1 = 0, r2 = 0, r3 = 0, r4 = 0;
  for (int iz = 2; iz <= nr3; ++iz) {
    const double kz = kz_of(iz, nr3, c.lz);
    const auto k = static_cast<std::size_t>(iz - 1);
    const cplx r = rho[iz - 1];
    vg[k] = fpi * r / (kz * kz);
    vr[k] = fpi * r / cplx(kz * kz, 2 * a * kz);
    q1 += r * std::exp(-ci * (kz * z0)) / kz;
    q2 += r * std::exp(ci * (kz * z1)) / (cplx(2 * a, -kz) * (kz * kz));
    q3 += r * std::exp(ci * (kz * z0)) / cplx(2 * a, -kz);
    // r1 and r3 are the Fourier sums at the fit heights zl and zr, where no grid transform is
    // read; r2 and r4 are the slopes of vg there. The kz = 0 terms are missing from r1 and r3 and
    // are added in the fit below.
    r1 += vr[k] * std::exp(ci * (kz * zl));
    r2 += ci * kz * vg[k] * std::exp(ci * (kz * zl));
    r3 += vg[k] * std::exp(ci * (kz * zr));
    r4 += ci * kz * vg[k] * std::exp(ci * (kz * zr));
  }
  backward(vg, vg_r, nr3);
  backward(vr, vr_r, nr3);
  // The potential at a height in the medium; vrr must be the full value of the vr solution there,
  // including its kz = 0 term.
  auto upper = [&](double z, cplx vrr) {
    const double e = std::exp(-2 * a * (z - z1));
    return e * vrr + ci * (tpi / a) * e * q1 - (tpi / a) * cc * q3 + (tpi / a) * z * e * r0 -
           (pi / (a * a)) * cc * r0;
  };
  // The same for a height below z1, starting from the vg solution.
  auto lower = [&](double z, cplx vgr) {
    return vgr - 8 * pi * a * q2 - tpi * ci * (2 * (z - z1) - 1 / a) * q1 - (tpi / a) * cc * q3 -
           tpi * z * (2 * z0 + z) * r0;
  };
  for (int j = 1; j <= nr3; ++j) {
    const double z = z_of(j, nr3, c.lz);
    const auto k = static_cast<std::size_t>(j - 1);
    // Overwrites vg_r in place, which works because plane j depends on its own entry alone.
    vg_r[k] = z >= z1 ? upper(z, vr_r[k]) : lower(z, vg_r[k]);
  }
  if (c.fit) {
    const double zR = zr + c.lz;
    const cplx fl = upper(zl, vr[0] + r1);
    // The same field expression as in sr, reduced by the medium's factor at zl. The left end uses
    // the upper form, the right end, folded back into the cell, the lower one.
    const cplx sl = std::exp(-2 * a * (zl - z1)) * (r2 - fpi * ci * q1 - fpi * (z0 + zl) * r0);
    const cplx fr = lower(zr, vg[0] + r3);
    const cplx sr = r4 - fpi * ci * q1 - fpi * (z0 + zr) * r0;
    for (int j = c.jl; j <= c.jr; ++j)
      vg_r[static_cast<std::size_t>(j)] = hermite_cubic(zl, fl, sl, zR, fr, sr, j * c.lz / nr3);
  }
  forward(vg_r, vg, nr3);
  for (int iz = 0; iz < nr3; ++iz) vcol[iz] = 2.0 * vg[static_cast<std::size_t>(iz)];
}

}  // namespace

// Solves the local columns one by one, independently of each other, and returns the potential in
// the same layout and order. The zero column must be complete at Gamma too, because the routines
// along the normal read nr3 coefficients.
void esm_hartree_columns(fview<const cplx, 2> rho_columns, fview<cplx, 2> v_columns) {
  check_slab_bc("esm_hartree");
  check_maps("esm_hartree");
  const std::string_view b = bc();
  column_frame c;
  c.nr3 = static_cast<int>(rho_columns.extent(1));
  c.lz = cell_lz();
  c.z0 = c.lz / 2;
  c.z1 = c.z0 + esm_w;
  // fit_window sets jl, jr and the flag before a column is solved; the zero column is the one that
  // uses them.
  c.fit = fit_window(c.nr3, c.jl, c.jr, "esm_hartree");
  if (b == "bc2" && c.z1 <= 0) errore("esm_hartree", "esm_w must exceed -Lz/2 for bc2", 1);
  const int nr3 = c.nr3, np = ng_plane;
  const int p0 = plane_index.allocated() ? plane_index(0, 0) : 0;
  // Scratch reused from column to column; the second pair is sized for bc4 alone.
  std::vector<cplx> vg(static_cast<std::size_t>(nr3)), vg_r(vg.size()), vr, vr_r;
  if (b == "bc4") {
    vr.resize(vg.size());
    vr_r.resize(vg.size());
  }
  for (int p = 1; p <= np; ++p) {
    // The solvers step through a column by pointer, so the first index must run contiguously in
    // memory.
    const cplx* rho = &rho_columns(1, p);
    cplx* vcol = &v_columns(1, p);
    if (p == p0) {
      if (b == "bc4")
        column0_smooth(c, rho, vcol, vg, vg_r, vr, vr_r);
      else
        column0_vacuum_metal(c, b, rho, vcol, vg, vg_r);
    } else {
      const double g = g_inplane(plane_mill(1, p), plane_mill(2, p));
      if (b == "bc4")
        column_smooth(c, g, rho, vcol, vg, vg_r, vr, vr_r);
      else
        column_vacuum_metal(c, b, g, rho, vcol, vg, vg_r);
    }
  }
}

void esm_hartree(fview<const cplx, 2> rhog, double& ehart, std::span<cplx> aux) {
  check_slab_bc("esm_hartree");
  check_maps("esm_hartree");
  const int nr3 = fft_base::dfft_dense.nr3, ngm = gvect::ngm, np = ng_plane;
  const bool gamma = control_flags::gamma_only;
  const bool two = spin_layout::nspin == 2;

  farray<cplx, 2> rho_columns(nr3, std::max(np, 1)), v_columns(nr3, std::max(np, 1));
  for (int ng = 1; ng <= ngm; ++ng) {
    const int n1 = gvect::mill(1, ng), n2 = gvect::mill(2, ng), n3 = gvect::mill(3, ng);
    const int p = plane_index(n1, n2);
    // With nspin = 2 the two components are added to the total density; otherwise the first
    // component is used alone.
    const cplx r = two ? rhog(ng, 1) + rhog(ng, 2) : rhog(ng, 1);
    rho_columns(iz_of(n3, nr3), p) = r;
    // At Gamma the zero column has one of each pair n3, -n3 stored, and the conjugate fills the
    // other. Other columns stay as stored and are weighted in the energy.
    if (gamma && n1 == 0 && n2 == 0) rho_columns(iz_of(-n3, nr3), p) = std::conj(r);
  }
  const int p0 = plane_index.allocated() ? plane_index(0, 0) : 0;
  esm_hartree_columns(rho_columns.view(), v_columns.view());

  // Energy: at Gamma every column but the complete G = 0 one stands for itself and its mirror.
  double e = 0.0, e0 = 0.0;
  for (int p = 1; p <= np; ++p)
    for (int iz = 1; iz <= nr3; ++iz) {
      const double t = (std::conj(v_columns(iz, p)) * rho_columns(iz, p)).real();
      e += t;
      if (p == p0) e0 += t;
    }
  // Doubles the columns whose mirrors are not stored but not the zero one: e = 10 with e0 = 4
  // gives 2 * 6 + 4 = 16.
  if (gamma) e = 2 * e - e0;
  ehart = e * cell_base::omega * 0.5;
  // The energy is summed over the processes, while aux keeps the local coefficients.
  mp::mp_sum(ehart, mp_bands::bgrp_comm);

  std::fill(aux.begin(), aux.end(), cplx(0.0, 0.0));
  for (int ng = 1; ng <= ngm; ++ng) {
    const int n1 = gvect::mill(1, ng), n2 = gvect::mill(2, ng), n3 = gvect::mill(3, ng);
    aux[static_cast<std::size_t>(gvect::nl(ng) - 1)] +=
        v_columns(iz_of(n3, nr3), plane_index(n1, n2));
  }
  // Runs after the loop above, so the coefficients it conjugates are final; it assigns the
  // mirrored slots that make the potential real.
  if (gamma)
    for (int ng = 1; ng <= ngm; ++ng)
      aux[static_cast<std::size_t>(gvect::nlm(ng) - 1)] =
          std::conj(aux[static_cast<std::size_t>(gvect::nl(ng) - 1)]);
}

}  // namespace sorvane::esm
