// Long-range local potential of the ions under the slab boundary conditions: the potential of a
// unit-width Gaussian of charge Z on every ion (the part the species' tables leave out), solved
// per in-plane vector with the Green's function of the condition and transformed along z.
#include <cmath>
#include <complex>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/esm/esm_internal.hpp"
#include "groundstate/esm/esm_terms.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::esm {

namespace {

using cplx = std::complex<double>;
using namespace detail;

double kernel_g(std::string_view b, double g, double z, double zi, double z1) {
  return local_kernel(b, g, z, zi, z1);
}
void profile0(std::string_view b, double z, double zi, double z1, bool outer, double& p,
              double& dp) {
  local_profile0(b, z, zi, z1, outer, p, dp);
}

}  // namespace

// Fills one column per in-plane vector held here: the potential is built on the real-space planes
// and then transformed along z. Columns are overwritten, not added to.
void esm_local_columns(fview<cplx, 2> vg) {
  check_slab_bc("esm_local");
  check_maps("esm_local");
  const std::string_view b = bc();
  const int nr3 = static_cast<int>(vg.extent(1)), nat = ions_base::nat, np = ng_plane;
  const double lz = cell_lz(), s_area = cell_base::omega / lz, z1 = lz / 2 + esm_w;
  int jl = 0, jr = 0;
  const bool fit = fit_window(nr3, jl, jr, "esm_local");
  if (b == "bc2" && z1 <= 0) errore("esm_local", "esm_w must exceed -Lz/2 for bc2", 1);

  std::vector<double> zat(static_cast<std::size_t>(std::max(nat, 1))), cat(zat.size());
  for (int ia = 1; ia <= nat; ++ia) {
    zat[static_cast<std::size_t>(ia - 1)] = folded_height(ions_base::tau(3, ia));
    // Prefactor -4 pi Z / S, negative because the ions attract electrons. The branch for nonzero
    // in-plane vectors doubles it.
    cat[static_cast<std::size_t>(ia - 1)] =
        -fpi * ions_base::zv[static_cast<std::size_t>(ions_base::ityp(ia) - 1)] / s_area;
  }
  std::vector<cplx> vg_r(static_cast<std::size_t>(nr3)), col(vg_r.size());
  // Columns count from 1, so p0 = 0 matches none of them and the in-plane zero branch is then not
  // entered.
  const int p0 = plane_index.allocated() ? plane_index(0, 0) : 0;
  for (int p = 1; p <= np; ++p) {
    std::fill(vg_r.begin(), vg_r.end(), cplx(0.0, 0.0));
    if (p != p0) {
      double gx = 0, gy = 0;
      inplane(plane_mill(1, p), plane_mill(2, p), gx, gy);
      const double g = g_inplane(plane_mill(1, p), plane_mill(2, p));
      for (int ia = 1; ia <= nat; ++ia) {
        // The structure phase exp(-i G.tau); the components of G are in 2 pi / alat and tau in
        // alat, so tpi alone completes the product.
        const double th = tpi * (gx * ions_base::tau(1, ia) + gy * ions_base::tau(2, ia));
        const cplx ph =
            2.0 * cat[static_cast<std::size_t>(ia - 1)] * cplx(std::cos(th), -std::sin(th));
        const double zi = zat[static_cast<std::size_t>(ia - 1)];
        for (int j = 1; j <= nr3; ++j)
          vg_r[static_cast<std::size_t>(j - 1)] += ph * kernel_g(b, g, z_of(j, nr3, lz), zi, z1);
      }
    } else {
      // Gives the value and the z derivative together, as the edge fit needs both. For bc2 the
      // applied field adds a ramp that is zero at z1 and has slope -esm_efield.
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
        // Planes reach at most lz/2, so the outer form is used here only when esm_w is zero or
        // negative.
        total(z, z >= z1, f, df);
        vg_r[static_cast<std::size_t>(j - 1)] = f;
      }
      if (fit) {
        // The window straddles the cell edge, so its right end is evaluated one period lower but
        // fitted at its unfolded height. With nr3 = 100, esm_nfit = 4 and lz = 20: zl = 9.2, zR =
        // 10.8, zr = -9.2.
        const double zl = jl * lz / nr3, zR = jr * lz / nr3, zr = zR - lz;
        double fl = 0, sl = 0, fr = 0, sr = 0;
        // For bc4 the left end takes the medium's form and the right end the vacuum's.
        total(zl, b != "bc4" ? zl >= z1 : true, fl, sl);
        total(zr, b != "bc4" ? zr >= z1 : false, fr, sr);
        // The cubic matches value and slope at both ends and so removes the jump at the periodic
        // edge, which would otherwise spread over all wave numbers.
        for (int j = jl; j <= jr; ++j)
          vg_r[static_cast<std::size_t>(j)] = hermite_cubic(zl, fl, sl, zR, fr, sr, j * lz / nr3);
      }
    }
    esm_cft::esm_cft_1z(vg_r, 1, nr3, nr3, -1, col);
    for (int iz = 1; iz <= nr3; ++iz) vg(iz, p) = col[static_cast<std::size_t>(iz - 1)];
  }
}

// Adds the potential to what aux already holds, gathering each G vector from its in-plane column.
void esm_local(std::span<cplx> aux) {
  check_slab_bc("esm_local");
  check_maps("esm_local");
  const int nr3 = fft_base::dfft_dense.nr3;
  // At least one column is allocated, so a process without in-plane vectors still has a valid
  // array.
  farray<cplx, 2> vg(nr3, std::max(ng_plane, 1));
  esm_local_columns(vg.view());
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    const int m1 = gvect::mill(1, ig), m2 = gvect::mill(2, ig), m3 = gvect::mill(3, ig);
    // Negative indices wrap to the end of the column: m3 = -1 with nr3 = 100 reads entry 100.
    aux[static_cast<std::size_t>(gvect::nl(ig) - 1)] += vg(iz_of(m3, nr3), plane_index(m1, m2));
  }
  // A real potential has V(-G) = conj V(G). This runs after the sum because it copies finished
  // values, and it overwrites the -G entries instead of adding to them.
  if (control_flags::gamma_only)
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      aux[static_cast<std::size_t>(gvect::nlm(ig) - 1)] =
          std::conj(aux[static_cast<std::size_t>(gvect::nl(ig) - 1)]);
}

}  // namespace sorvane::esm
