// Long-range local potential of the ions under the slab boundary conditions: the potential of a
// unit-width Gaussian of charge Z on every ion (the part the species' tables leave out), solved
// per in-plane vector with the Green's function of the condition and transformed along z.
#include <cmath>
#include <complex>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/esm.hpp"
#include "groundstate/esm_internal.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::esm {

namespace {

using cplx = std::complex<double>;
using namespace detail;

// Kernel of an in-plane vector g > 0 at height z, atom at zi (x = z - zi).
double kernel_g(std::string_view b, double g, double z, double zi, double z1) {
  const double x = z - zi;
  // Each exponential is passed together with its erfc because one factor can be huge while the
  // other is tiny. Far from the ion em + ep tends to 2 exp(-g |x|), so the bc1 kernel tends to
  // exp(-g |x|) / (2 g).
  const double em = exp_erfc(-g * x, g / 2 - x), ep = exp_erfc(g * x, g / 2 + x);
  if (b == "bc1") return (em + ep) / (4 * g);
  // The added terms make the potential vanish at z = z1 and z = -z1, once the Gaussian's tail is
  // negligible there. The denominator needs z1 > 0, which esm_local_columns checks.
  if (b == "bc2")
    return (em + ep) / (4 * g) +
           (std::exp(g * (x - 4 * z1)) + std::exp(-g * (x + 4 * z1)) -
            std::exp(g * (z + zi - 2 * z1)) - std::exp(-g * (z + zi + 2 * z1))) /
               (2 * g * (1 - std::exp(-4 * g * z1)));
  // The subtracted image term cancels the direct one at z = z1, where both equal exp(-g (z1 - zi))
  // / (2 g).
  if (b == "bc3") return (em + ep) / (4 * g) - std::exp(g * (z + zi - 2 * z1)) / (2 * g);
  // Any other condition is handled as the smooth medium, with one form below z1 and another from
  // z1 upwards. Beyond z1 the decay is governed by gm, which exceeds g when esm_a is nonzero.
  const double a = esm_a, gm = std::sqrt(a * a + g * g), d = a + g + gm, w = z1 - zi;
  if (z < z1)
    return (ep - exp_erfc(g * x, w + g / 2) + em -
            ((a - g + gm) / d) * exp_erfc(g * (z + zi - 2 * z1), g / 2 - w)) /
               (4 * g) +
           exp_erfc(g * (z - z1) + (a + gm) * (a / 2 + w), w + (a + gm) / 2) / (2 * d);
  const double q1 = (a + gm) * (z1 - z) + (a - gm) * (a / 2 + w);
  const double q2 = (a - gm) * (z1 - z) + (a + gm) * (a / 2 + w);
  const double q3 = (a + gm) * (z1 - z + a / 2 + w);
  return (exp_erfc(q1, w + (a - gm) / 2) - exp_erfc(q1, x + (a - gm) / 2) +
          exp_erfc(q2, x + (a + gm) / 2) - ((a + g - gm) / d) * exp_erfc(q3, w + (a + gm) / 2)) /
             (4 * gm) +
         exp_erfc((a + gm) * (z1 - z) - g * w, g / 2 - w) / (2 * d);
}

// Profile of the in-plane G = 0 column per atom (value and slope in z), without the factor c_I.
// For bc4 `outer` selects the form of z >= z1.
void profile0(std::string_view b, double z, double zi, double z1, bool outer, double& p,
              double& dp) {
  const double x = z - zi, erfx = sv_erf(x), gx = std::exp(-x * x) / sqrtpi;
  if (b == "bc4") {
    const double a = esm_a, w = z1 - zi;
    // The two forms agree in value and slope at z = z1, where the factor e is 1, so the column has
    // no step there.
    if (!outer) {
      p = exp_erfc(2 * a * w + a * a, a + w) / (2 * a) + (w + 1 / (2 * a)) * sv_erf(w) - x * erfx +
          1 / (2 * a) - (z - z1) + (std::exp(-w * w) - std::exp(-x * x)) / sqrtpi;
      dp = -(erfx + 1);
    } else {
      const double e = std::exp(-2 * a * (z - z1));
      p = (exp_erfc(2 * a * w + a * a, a + x) - exp_erfc(-2 * a * (z - z1), x)) / (2 * a) + e / a;
      dp = -e * (1 + erfx);
    }
    return;
  }
  // Away from the ion this tends to -|x|, the field of a charged sheet. The additions below bring
  // it to zero at both z1 and -z1 for bc2, and at z1 for bc3, where the slope also vanishes far
  // below the ion.
  p = -(x * erfx + gx);
  dp = -erfx;
  if (b == "bc2") {
    p += z1 - zi * z / z1;
    dp -= zi / z1;
  } else if (b == "bc3") {
    p += 2 * z1 - z - zi;
    dp -= 1;
  }
}

}  // namespace

void esm_local_columns(fview<cplx, 2> vg) {
  check_slab_bc("esm_local");
  check_maps("esm_local");
  const std::string_view b = bc();
  const int nr3 = static_cast<int>(vg.extent(1)), nat = ions_base::nat, np = ng_plane;
  // z1 is the boundary plane, measured from the cell centre: half the cell height plus the offset
  // esm_w.
  const double lz = cell_lz(), s_area = cell_base::omega / lz, z1 = lz / 2 + esm_w;
  int jl = 0, jr = 0;
  const bool fit = fit_window(nr3, jl, jr, "esm_local");
  if (b == "bc2" && z1 <= 0) errore("esm_local", "esm_w must exceed -Lz/2 for bc2", 1);

  std::vector<double> zat(static_cast<std::size_t>(std::max(nat, 1))), cat(zat.size());
  for (int ia = 1; ia <= nat; ++ia) {
    zat[static_cast<std::size_t>(ia - 1)] = folded_height(ions_base::tau(3, ia));
    // The prefactor is negative because the ions attract electrons. Vectors with g > 0 take twice
    // this value, and the g = 0 profile takes it as it stands.
    cat[static_cast<std::size_t>(ia - 1)] =
        -fpi * ions_base::zv[static_cast<std::size_t>(ions_base::ityp(ia) - 1)] / s_area;
  }
  std::vector<cplx> vg_r(static_cast<std::size_t>(nr3)), col(vg_r.size());
  // Columns count from 1, so a p0 of 0 matches none of them and every column then takes the g > 0
  // branch.
  const int p0 = plane_index.allocated() ? plane_index(0, 0) : 0;
  for (int p = 1; p <= np; ++p) {
    std::fill(vg_r.begin(), vg_r.end(), cplx(0.0, 0.0));
    if (p != p0) {
      double gx = 0, gy = 0;
      inplane(plane_mill(1, p), plane_mill(2, p), gx, gy);
      const double g = g_inplane(plane_mill(1, p), plane_mill(2, p));
      for (int ia = 1; ia <= nat; ++ia) {
        const double th = tpi * (gx * ions_base::tau(1, ia) + gy * ions_base::tau(2, ia));
        // The phase exp(-i th) places the ion at its in-plane position, leaving kernel_g to depend
        // on heights alone.
        const cplx ph =
            2.0 * cat[static_cast<std::size_t>(ia - 1)] * cplx(std::cos(th), -std::sin(th));
        const double zi = zat[static_cast<std::size_t>(ia - 1)];
        for (int j = 1; j <= nr3; ++j)
          vg_r[static_cast<std::size_t>(j - 1)] += ph * kernel_g(b, g, z_of(j, nr3, lz), zi, z1);
      }
    } else {
      // Value and slope are summed together because the smoothing below needs both at its end
      // points. The applied field of bc2 adds a term that is zero at z1.
      auto total = [&](double z, bool outer, double& f, double& df) {
        f = b == "bc2" ? esm_efield * (z1 - z) : 0.0;
        df = b == "bc2" ? -esm_efield : 0.0;
        for (int ia = 1; ia <= nat; ++ia) {
          double pv = 0, dpv = 0;
          profile0(b, z, zat[static_cast<std::size_t>(ia - 1)], z1, outer, pv, dpv);
          f += cat[static_cast<std::size_t>(ia - 1)] * pv;
          df += cat[static_cast<std::size_t>(ia - 1)] * dpv;
        }
      };
      for (int j = 1; j <= nr3; ++j) {
        const double z = z_of(j, nr3, lz);
        double f = 0, df = 0;
        total(z, z >= z1, f, df);
        vg_r[static_cast<std::size_t>(j - 1)] = f;
      }
      if (fit) {
        // The window spans the cell edge, so its right end is evaluated one period lower, at zr,
        // but placed at zR for the interpolation. With lz = 20, nr3 = 100, jl = 45 and jr = 55, zl
        // is 9, zR is 11 and zr is -9.
        const double zl = jl * lz / nr3, zR = jr * lz / nr3, zr = zR - lz;
        double fl = 0, sl = 0, fr = 0, sr = 0;
        // For bc4 the left end takes the medium's form and the right end the vacuum's.
        total(zl, b != "bc4" ? zl >= z1 : true, fl, sl);
        total(zr, b != "bc4" ? zr >= z1 : false, fr, sr);
        // The cubic replaces the points from jl to jr and matches value and slope at both ends, so
        // the column joins its periodic image smoothly before the transform.
        for (int j = jl; j <= jr; ++j)
          vg_r[static_cast<std::size_t>(j)] = hermite_cubic(zl, fl, sl, zR, fr, sr, j * lz / nr3);
      }
    }
    // esm_init must have run with the same nr3, since it makes the plan used here. The forward
    // direction includes the factor 1 / nr3, and col is separate because the plans are
    // out-of-place.
    esm_cft::esm_cft_1z(vg_r, 1, nr3, nr3, -1, col);
    for (int iz = 1; iz <= nr3; ++iz) vg(iz, p) = col[static_cast<std::size_t>(iz - 1)];
  }
}

void esm_local(std::span<cplx> aux) {
  check_slab_bc("esm_local");
  check_maps("esm_local");
  const int nr3 = fft_base::dfft_dense.nr3;
  farray<cplx, 2> vg(nr3, std::max(ng_plane, 1));
  esm_local_columns(vg.view());
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    const int m1 = gvect::mill(1, ig), m2 = gvect::mill(2, ig), m3 = gvect::mill(3, ig);
    // The column value is added to what aux already holds. esm_init gave every G vector's in-plane
    // pair a column, so the index found here is at least 1.
    aux[static_cast<std::size_t>(gvect::nl(ig) - 1)] += vg(iz_of(m3, nr3), plane_index(m1, m2));
  }
  // With half the G vectors stored, the -G entries are assigned as conjugates so that the
  // potential is real. This must follow the whole loop above, because it copies the finished sums,
  // including what aux held before.
  if (control_flags::gamma_only)
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      aux[static_cast<std::size_t>(gvect::nlm(ig) - 1)] =
          std::conj(aux[static_cast<std::size_t>(gvect::nl(ig) - 1)]);
}

}  // namespace sorvane::esm
