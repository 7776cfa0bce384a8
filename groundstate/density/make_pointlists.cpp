/*
 * Marks the local dense-grid points that lie in a sphere around an atom, in three stages: atoms
 * are folded into one cell, neighbour distances limit the radii, and each point is then searched
 * against atoms and images. The radii come first because limiting them keeps the spheres apart,
 * which lets the search stop at its first hit. Results and adjusted radii stay in
 * noncollin_module, so a later call starts from the radii left here.
 */
#include "groundstate/density/make_pointlists.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "fft/fft_base.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

void make_pointlists() try {
  namespace nc = noncollin_module;
  const int out = io_roles.out_unit;
  edit::writef(out, "(5x,'Generating pointlists ...')");
  const int nat = ions_base::nat, ntyp = ions_base::nsp;
  const auto& at = cell_base::at;

  // Positions folded into the cell around the origin, crystal components in [-0.5, 0.5].
  farray<double, 2> tau0(3, std::max(nat, 1));
  for (int na = 1; na <= nat; ++na)
    for (int c = 1; c <= 3; ++c) tau0(c, na) = ions_base::tau(c, na);
  // Folding works on crystal components, hence the conversion with bg and the way back with at.
  // tau0 is a local copy; the positions in ions_base stay as they are.
  cryst_to_cart(nat, tau0.view(), cell_base::bg.view(), -1);
  // Subtracting the nearest integer turns 0.8 into -0.2.
  for (int na = 1; na <= nat; ++na)
    for (int c = 1; c <= 3; ++c) tau0(c, na) -= std::round(tau0(c, na));
  cryst_to_cart(nat, tau0.view(), at.view(), 1);

  // Shortest distance from an atom of each species to another atom or a periodic image.
  std::vector<double> dmin(std::max(ntyp, 1), 1.0);
  // dmin starts at 1 alat, which caps a radius chosen here at 1 / 2.4 * 0.99 = 0.4125 even for
  // distant atoms.
  for (int iat = 1; iat <= nat; ++iat)
    for (int iat1 = 1; iat1 <= nat; ++iat1)
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
          for (int k = -1; k <= 1; ++k) {
            double d2 = 0.0;
            for (int c = 1; c <= 3; ++c) {
              const double x =
                  tau0(c, iat1) + i * at(c, 1) + j * at(c, 2) + k * at(c, 3) - tau0(c, iat);
              d2 += x * x;
            }
            const double d = std::sqrt(d2);
            // Skips the pair of an atom with itself at zero translation, whose distance would
            // force the radius to zero.
            if (d <= 1.0e-8) continue;
            double& a = dmin[ions_base::ityp(iat) - 1];
            double& b = dmin[ions_base::ityp(iat1) - 1];
            a = std::min(a, d);
            b = std::min(b, d);
          }
  for (int nt = 1; nt <= ntyp; ++nt) {
    double& r = nc::r_m[nt - 1];
    // With dmin = 0.5 a radius of 0.3 fails, as 2.4 * 0.3 = 0.72, and becomes 0.5 / 2.4 * 0.99 =
    // 0.20625. The factor 0.99 keeps the new value clear of the limit, so a repeated call leaves
    // it alone.
    if (dmin[nt - 1] < 2.0 * 1.2 * r || r < 1.0e-8) {
      r = dmin[nt - 1] / 2.0 / 1.2 * 0.99;
      if (io_roles.image_io)
        edit::writef(out, "(5x,'new r_m : ',f8.4,' (alat units)', f8.4, ' (a.u.) for type',i5)", r,
                     r * cell_base::alat, nt);
    }
  }

  // Points outside all spheres, and padding points, keep these zeros.
  nc::pointlist.fill(0);
  nc::factlist.fill(0.0);
  // The outer shell ends at 1.2 r_m with 1.2 in single precision.
  constexpr double shell = static_cast<double>(1.2f);
  const auto& d = fft_base::dfft_dense;
  const int nr[3] = {d.nr1, d.nr2, d.nr3};
  const int first_plane = d.plane_offset(d.my_rank + 1);
  const long plane = long(d.nr1x) * d.nr2x;
  const long npoints = std::min<long>(plane * d.my_npp, nc::pointlist.extent(1));
  for (long ir = 0; ir < npoints; ++ir) {
    // The first index runs fastest. For nr1x = nr2x = 10, ir = 123 is i = 3, j = 2 in the second
    // local plane; first_plane shifts that to the global plane.
    const int i = static_cast<int>(ir % d.nr1x);
    const int j = static_cast<int>((ir / d.nr1x) % d.nr2x);
    const int k = first_plane + static_cast<int>(ir / plane);
    if (i >= d.nr1 || j >= d.nr2) continue;  // padding of the leading dimensions
    const int idx[3] = {i, j, k};
    bool found = false;
    // Grid fractions run from 0 up to 1 but atoms sit between -0.5 and 0.5, so neighbouring images
    // are needed: a point at 0.9 reaches an atom at -0.1 through si = -1.
    for (int si = -1; si <= 1 && !found; ++si)
      for (int sj = -1; sj <= 1 && !found; ++sj)
        for (int sk = -1; sk <= 1 && !found; ++sk) {
          const double f[3] = {double(idx[0] + si * nr[0]) / nr[0],
                               double(idx[1] + sj * nr[1]) / nr[1],
                               double(idx[2] + sk * nr[2]) / nr[2]};
          for (int iat = 1; iat <= nat && !found; ++iat) {
            double d2 = 0.0;
            for (int c = 1; c <= 3; ++c) {
              const double x = f[0] * at(c, 1) + f[1] * at(c, 2) + f[2] * at(c, 3) - tau0(c, iat);
              d2 += x * x;
            }
            const double dist = std::sqrt(d2);
            const double r = nc::r_m[ions_base::ityp(iat) - 1];
            if (dist <= r) {
              nc::pointlist(ir + 1) = iat;
              nc::factlist(ir + 1) = 1.0;
              found = true;
            } else if (dist <= shell * r) {
              nc::pointlist(ir + 1) = iat;
              // Linear fall across the shell: at dist = 1.1 r the weight is 1 - 0.1 / 0.2 = 0.5.
              nc::factlist(ir + 1) = 1.0 - (dist - r) / (0.2 * r);
              found = true;
            }
          }
        }
  }
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
