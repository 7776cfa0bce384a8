// The all-electron density of a PAW run rebuilt on the dense grid from the one-centre terms.
#include <cmath>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/paw/paw_onecenter.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/splinelib.hpp"
#include "numeric/ylmr2.hpp"
#include "postproc/gleaner/gleaner.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::paw_postproc {

using splinelib::in_vec;
using splinelib::out_vec;
using splinelib::spline;
using splinelib::splint;

void paw_make_ae_charge(scf::scf_type& rho, bool withcore) {
  const auto& dfft = fft_base::dfft_dense;
  const int nspin_mag = spin_layout::nspin_mag, nspin = spin_layout::nspin;
  // The core charge goes to the channels that hold charge: both collinear channels, or the
  // charge column alone.
  const int ncore = nspin == 2 ? 2 : 1;
  const long plane = static_cast<long>(dfft.nr1x) * dfft.nr2x;
  // Global index of the first grid point held here; the grid is split into whole planes along the
  // third direction.
  const long first = static_cast<long>(dfft.plane_offset(dfft.my_rank + 1)) * plane;
  const long local = std::min<long>(dfft.nnr, static_cast<long>(dfft.my_npp) * plane);
  const double alat = cell_base::alat;
  const double sqrt4pi = std::sqrt(4.0 * std::numbers::pi);

  for (int a = 1; a <= ions_base::nat; ++a) {
    const int nt = ions_base::ityp(a);
    const auto& u = uspp_param::upf(nt);
    if (!u.is_paw) continue;
    const auto& grid = read_pseudo_mod::rgrid(nt);
    const paw_variables::paw_info info{a, nt, u.mesh_size, u.number_of_proj, u.l_max_rho + 1, 1};
    const int m = info.mesh, L2 = info.l_plus1 * info.l_plus1, kk = u.kkbeta;
    farray<double, 3> ae(m, L2, nspin_mag), ps(m, L2, nspin_mag), diff(m, L2, nspin_mag),
        table(m, L2, nspin_mag);
    paw_onecenter::paw_rho_lm(info, rho.becsum.view(), u.paw.ae_products.view(), ae.view());
    // The pseudo part includes the augmentation functions, so subtracting it also removes the
    // compensation charge.
    paw_onecenter::paw_rho_lm(info, rho.becsum.view(), u.paw.ps_products.view(), ps.view(),
                              u.qfunc_by_l.view());
    // The one-centre densities carry a factor r^2, which inv_r2 takes out.
    for (int s = 1; s <= nspin_mag; ++s)
      for (int lm = 1; lm <= L2; ++lm)
        for (int k = 1; k <= m; ++k)
          diff(k, lm, s) = (ae(k, lm, s) - ps(k, lm, s)) * grid.inv_r2(k);
    // The core is spherical and goes to the first channel, where sqrt(4 pi) cancels the constant
    // harmonic 1/sqrt(4 pi). With two collinear channels each receives half.
    if (withcore)
      for (int s = 1; s <= ncore; ++s)
        for (int k = 1; k <= m; ++k) diff(k, 1, s) += u.paw.ae_nlcc(k) / ncore * sqrt4pi;

    // Splines through the mesh, started with the derivatives at the first point.
    const in_vec r(grid.r.data(), m);
    std::vector<double> d1(static_cast<std::size_t>(kk)), d2(static_cast<std::size_t>(kk));
    for (int s = 1; s <= nspin_mag; ++s)
      for (int lm = 1; lm <= L2; ++lm) {
        const fview<const double, 1> f(&diff(1, lm, s), m);
        radial_gradient(fview<const double, 1>(&diff(1, lm, s), kk),
                        fview<double, 1>(d1.data(), kk), fview<const double, 1>(grid.r.data(), kk),
                        kk, 1);
        radial_gradient(fview<const double, 1>(d1.data(), kk), fview<double, 1>(d2.data(), kk),
                        fview<const double, 1>(grid.r.data(), kk), kk, 1);
        spline(r, in_vec(f), d1[0], d2[0], out_vec(&table(1, lm, s), m));
      }

    const double rmax2 = grid.r2(kk);
    farray<double, 2> rp(3, 1), ylm(1, L2);
    farray<double, 1> d2v(1);
    for (long ir = 0; ir < local; ++ir) {
      // Unpacks the global index, first direction fastest. For nr1x = 4 and nr2x = 5, index 27
      // gives i = 3, j = 1, k = 1.
      const long idx = first + ir;
      const int i = static_cast<int>(idx % dfft.nr1x);
      const int j = static_cast<int>((idx / dfft.nr1x) % dfft.nr2x);
      const int k = static_cast<int>(idx / plane);
      // Skips the padding points that exist when the allocated dimensions exceed the real ones.
      if (i >= dfft.nr1 || j >= dfft.nr2 || k >= dfft.nr3) continue;
      for (int c = 1; c <= 3; ++c)
        rp(c, 1) = static_cast<double>(i) / dfft.nr1 * cell_base::at(c, 1) +
                   static_cast<double>(j) / dfft.nr2 * cell_base::at(c, 2) +
                   static_cast<double>(k) / dfft.nr3 * cell_base::at(c, 3) - ions_base::tau(c, a);
      cryst_to_cart(1, rp.view(), cell_base::bg.view(), -1);
      // In crystal coordinates rounding selects the nearest periodic image: 0.8 becomes -0.2. The
      // vector then returns to Cartesian axes and is scaled by alat to the length unit of the
      // radial mesh.
      for (int c = 1; c <= 3; ++c) rp(c, 1) -= std::round(rp(c, 1));
      cryst_to_cart(1, rp.view(), cell_base::at.view(), 1);
      for (int c = 1; c <= 3; ++c) rp(c, 1) *= alat;
      d2v(1) = rp(1, 1) * rp(1, 1) + rp(2, 1) * rp(2, 1) + rp(3, 1) * rp(3, 1);
      // Points beyond radius kkbeta are left unchanged, for the core term as well.
      if (d2v(1) > rmax2) continue;
      ylmr2(L2, 1, rp.view(), d2v.view(), ylm.view());
      const double d = std::sqrt(d2v(1));
      for (int s = 1; s <= nspin_mag; ++s)
        for (int lm = 1; lm <= L2; ++lm) {
          const in_vec y(&diff(1, lm, s), m), t(&table(1, lm, s), m);
          rho.r_space(ir + 1, s) += ylm(1, lm) * splint(r, y, t, d);
        }
    }
  }
}

}  // namespace sorvane::paw_postproc
