/*
 * Copies fields between lists of G coefficients, FFT grids and atom boxes, each process working
 * only on the data it holds. The list routines take a pair of position maps, run check_lists over
 * it and then copy by index. The box routines share geometry, which collects and checks the sizes,
 * and for_local_points, which folds box points into the periodic grid and hands index pairs to a
 * small function that adds or sums. The G maps, box sizes and slab layout come from shared module
 * state, which must be set up before any call.
 */
#include "md/geometry/grid_packing.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fft/fft_base.hpp"
#include "md/geometry/small_boxes.hpp"
#include "numeric/gvect.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// errore stops only on a positive code: a folded index or a selector at or below zero still has
// to stop.
int stop_code(int v) { return v > 0 ? v : 1; }

// Strips trailing blanks only, so a padded "Dense   " still matches; a leading blank or different
// case does not.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The positions of G and -G of one grid, checked against the lengths the caller passes.
struct position_maps {
  // Both maps hold 1-based positions, hence the - 1 at each use. The pointers own nothing; they
  // refer to the module arrays.
  const farray<int, 1>* plus;
  const farray<int, 1>* minus;
};

// Runs before the callers write or read the grid, so their loops can index without tests. need_ca
// is false where no second list is used, and ca may then be empty.
void check_lists(const char* routine, const position_maps& maps, int nnr, std::size_t psi_size,
                 int ng, std::size_t c_size, std::size_t ca_size, bool need_ca) {
  if (nnr < 0 || static_cast<std::size_t>(nnr) > psi_size)
    errore(routine, " grid array shorter than nnr ", 1);
  if (ng < 0 || static_cast<std::size_t>(ng) > c_size ||
      (need_ca && static_cast<std::size_t>(ng) > ca_size))
    errore(routine, " coefficient array shorter than ng ", 1);
  if (ng > static_cast<long>(maps.plus->size()) || ng > static_cast<long>(maps.minus->size()))
    errore(routine, " more coefficients than G vectors ", ng);
  // Each position is tested, not just the list lengths, because a list built for a larger grid
  // could have enough entries and still point past nnr.
  for (int ig = 1; ig <= ng; ++ig) {
    const int p = (*maps.plus)(ig), m = (*maps.minus)(ig);
    if (p < 1 || p > nnr || m < 1 || m > nnr) errore(routine, " G vector outside the grid ", ig);
  }
}

position_maps smooth_maps() { return {&gvecs::nls, &gvecs::nlsm}; }
position_maps dense_maps() { return {&gvect::nl, &gvect::nlm}; }

position_maps named_grid(const char* routine, std::string_view grid) {
  const auto name = trimmed(grid);
  if (name == "Dense") return dense_maps();
  if (name == "Smooth") return smooth_maps();
  errore(routine, " wrong grid " + std::string(name), 1);
  return {};
}

// The geometry of the box and of this process's slab of the dense grid.
struct box_geometry {
  int nr1b, nr2b, nr3b, nr1bx, nr2bx;
  int nr1, nr2, nr3, nr1x, nr2x;
  int first_plane;  // planes of the dense grid before this process's
  int planes;       // planes this process holds
};

// The initializer below is positional and must follow the member order of box_geometry; the 0
// holds the place of first_plane until the rank has been checked.
box_geometry geometry(const char* routine, fview<const int, 1> irb, std::size_t qv_size) {
  const auto& box = smallbox_grid_dim::dfftb;
  const auto& dense = fft_base::dfft_dense;
  box_geometry g{box.nr1,   box.nr2,   box.nr3,    box.nr1x,   box.nr2x, dense.nr1,
                 dense.nr2, dense.nr3, dense.nr1x, dense.nr2x, 0,        dense.my_npp};
  if (irb.size() < 3) errore(routine, "box origin needs three indices", 1);
  // my_rank counts from 0 while plane_offset is read from index 1, so rank 0 reads entry 1 and the
  // size must exceed my_rank.
  if (dense.my_rank < 0 || dense.plane_offset.size() <= dense.my_rank)
    errore(routine, "dense grid layout not set", 1);
  g.first_plane = dense.plane_offset(dense.my_rank + 1);
  if (g.nr1 < 1 || g.nr2 < 1 || g.nr3 < 1) errore(routine, "dense grid layout not set", 1);
  // The leading dimensions may exceed the box but not fall below it. The product is formed in long
  // so that it cannot wrap in int. A box with a zero dimension passes and simply yields no points.
  if (g.nr1b < 0 || g.nr2b < 0 || g.nr3b < 0 ||
      static_cast<long>(g.nr1bx) * g.nr2bx * g.nr3b > static_cast<long>(qv_size) ||
      (g.nr1b > 0 && g.nr1bx < g.nr1b) || (g.nr2b > 0 && g.nr2bx < g.nr2b))
    errore(routine, "box array shorter than the box", 1);
  return g;
}

// Calls f(box index, dense index), both 0-based, for every box point on this process's planes.
// The folded indices are checked (they leave the grid only for an origin below 1).
template <class F>
void for_local_points(const char* routine, const box_geometry& g, fview<const int, 1> irb,
                      std::size_t dense_size, F&& f) {
  if (static_cast<long>(g.nr1x) * g.nr2x * g.planes > static_cast<long>(dense_size))
    errore(routine, "dense array shorter than this process's planes", 1);
  const long plane = static_cast<long>(g.nr1x) * g.nr2x;
  const long box_plane = static_cast<long>(g.nr1bx) * g.nr2bx;
  for (int ir3 = 1; ir3 <= g.nr3b; ++ir3) {
    // Periodic folding: with nr3 = 10 and irb(3) = 9, box planes 1, 2, 3 fall on dense planes 9,
    // 10, 1. The remainder keeps the sign of a negative operand, so irb(3) = 0 gives 0 for the
    // first plane and stops below.
    int ibig3 = 1 + (irb(3) + ir3 - 2) % g.nr3;
    if (ibig3 < 1 || ibig3 > g.nr3) errore(routine, "ibig3 wrong", stop_code(ibig3));
    // From here the index is local to the slab. With first_plane = 4 and planes = 4, dense plane 6
    // becomes 2 and is used, while plane 9 becomes 5 and is skipped.
    ibig3 -= g.first_plane;
    if (ibig3 < 1 || ibig3 > g.planes) continue;
    for (int ir2 = 1; ir2 <= g.nr2b; ++ir2) {
      const int ibig2 = 1 + (irb(2) + ir2 - 2) % g.nr2;
      if (ibig2 < 1 || ibig2 > g.nr2) errore(routine, "ibig2 wrong", stop_code(ibig2));
      // Offsets use the leading dimensions, not the box sizes: with nr1bx = nr2bx = 5, box point
      // (2, 3, 1) has index 2 * 5 + 1 = 11.
      const long box_row = (ir2 - 1) * static_cast<long>(g.nr1bx) + (ir3 - 1) * box_plane;
      const long dense_row = (ibig2 - 1) * static_cast<long>(g.nr1x) + (ibig3 - 1) * plane;
      for (int ir1 = 1; ir1 <= g.nr1b; ++ir1) {
        const int ibig1 = 1 + (irb(1) + ir1 - 2) % g.nr1;
        if (ibig1 < 1 || ibig1 > g.nr1) errore(routine, "ibig1 wrong", stop_code(ibig1));
        f(box_row + ir1 - 1, dense_row + ibig1 - 1);
      }
    }
  }
}

}  // namespace

void c2psi(std::span<cplx> psi, int nnr, std::span<const cplx> c, std::span<const cplx> ca, int ng,
           int iflg) {
  const char* routine = " c2psi ";
  if (iflg != 0 && iflg != 1 && iflg != 2)
    errore(routine, " wrong value for iflg ", std::abs(iflg));
  const auto maps = smooth_maps();
  check_lists(routine, maps, nnr, psi.size(), ng, c.size(), ca.size(), iflg == 2);
  // Grid points without a G vector in the list must be zero before the transform. Elements of psi
  // beyond nnr are left alone.
  std::fill(psi.begin(), psi.begin() + nnr, cplx(0.0, 0.0));
  const auto& nls = *maps.plus;
  const auto& nlsm = *maps.minus;
  switch (iflg) {
    case 0:
      for (int ig = 1; ig <= ng; ++ig) psi[nls(ig) - 1] = c[ig - 1];
      break;
    case 1:
      for (int ig = 1; ig <= ng; ++ig) {
        psi[nlsm(ig) - 1] = std::conj(c[ig - 1]);
        psi[nls(ig) - 1] = c[ig - 1];
      }
      break;
    default: {
      const cplx i(0.0, 1.0);
      for (int ig = 1; ig <= ng; ++ig) {
        // The factor i stays outside the conjugate; conj(c + i ca) would flip the sign of the
        // second function. For c = 1 and ca = 2i, psi(-G) = 1 + i(-2i) = 3 and psi(+G) = 1 + i(2i)
        // = -1.
        psi[nlsm(ig) - 1] = std::conj(c[ig - 1]) + i * std::conj(ca[ig - 1]);
        psi[nls(ig) - 1] = c[ig - 1] + i * ca[ig - 1];
      }
    }
  }
}

void psi2c(std::span<const cplx> psi, int nnr, std::span<cplx> c, std::span<cplx> ca, int ng,
           int iflg) {
  const char* routine = " psi2c ";
  if (iflg == 1) errore(routine, " wrong value for iflg ", 11);
  if (iflg == 11) errore(routine, " wrong value for iflg ", 1);
  if (iflg != 0 && iflg != 2 && iflg != 10 && iflg != 12)
    errore(routine, " wrong value for iflg ", std::abs(iflg));
  const auto maps = iflg >= 10 ? dense_maps() : smooth_maps();
  const bool both = iflg == 2 || iflg == 12;
  check_lists(routine, maps, nnr, psi.size(), ng, c.size(), ca.size(), both);
  for (int ig = 1; ig <= ng; ++ig) {
    // The two values come back as stored, not separated into two functions. After packing as in
    // c2psi, the first is (psi(+G) + conj(psi(-G))) / 2 and the second (psi(+G) - conj(psi(-G))) /
    // 2i; psi(+G) = -1 and psi(-G) = 3 give back 1 and 2i.
    c[ig - 1] = psi[(*maps.plus)(ig)-1];
    if (both) ca[ig - 1] = psi[(*maps.minus)(ig)-1];
  }
}

void rho2psi(std::string_view grid, std::span<cplx> psi, int nnr, std::span<const cplx> rho,
             int ng) {
  const char* routine = " rho2psi ";
  const auto maps = named_grid(routine, grid);
  check_lists(routine, maps, nnr, psi.size(), ng, rho.size(), 0, false);
  std::fill(psi.begin(), psi.begin() + nnr, cplx(0.0, 0.0));
  for (int ig = 1; ig <= ng; ++ig) {
    psi[(*maps.minus)(ig)-1] = std::conj(rho[ig - 1]);
    psi[(*maps.plus)(ig)-1] = rho[ig - 1];
  }
}

void psi2rho(std::string_view grid, std::span<const cplx> psi, int nnr, std::span<cplx> rho,
             int ng) {
  const char* routine = " psi2rho ";
  const auto maps = named_grid(routine, grid);
  check_lists(routine, maps, nnr, psi.size(), ng, rho.size(), 0, false);
  // The -G half is not read, since for a real field it is just the conjugate of the +G half.
  for (int ig = 1; ig <= ng; ++ig) rho[ig - 1] = psi[(*maps.plus)(ig)-1];
}

void box_phased_coefficients(std::span<cplx> qv, fview<const cplx, 2> eigrb, int isa,
                             std::span<const cplx> q, int nspin) {
  const int ngb = smallbox_gvec::ngb;
  const auto& npb = smallbox_gvec::npb;
  const auto& nmb = smallbox_gvec::nmb;
  const cplx I(0.0, 1.0);
  // Clears the whole span, padding included, so nothing remains from a previous atom.
  std::fill(qv.begin(), qv.end(), cplx(0.0));
  for (int ig = 1; ig <= ngb; ++ig) {
    const cplx e = eigrb(ig, isa);
    const cplx a = e * q[ig - 1];
    if (nspin == 1) {
      qv[npb(ig) - 1] = a;
      qv[nmb(ig) - 1] = std::conj(a);
    } else {
      // The second spin follows the first in q, starting at offset ngb, so q needs 2 ngb entries
      // here. Any nspin other than 1 takes this branch.
      const cplx b = e * q[std::size_t(ngb) + ig - 1];
      qv[npb(ig) - 1] = a + I * b;
      qv[nmb(ig) - 1] = std::conj(a) + I * std::conj(b);
    }
  }
}

void box2grid(fview<const int, 1> irb, int nfft, std::span<const cplx> qv, std::span<cplx> v) {
  const char* routine = "box2grid";
  if (nfft != 1 && nfft != 2) errore(routine, "wrong data", stop_code(nfft));
  const auto g = geometry(routine, irb, qv.size());
  // Choosing the part outside the loop keeps the test out of the innermost iteration. Values are
  // added, so boxes of several atoms accumulate and the caller must clear v before the first one.
  if (nfft == 1)
    for_local_points(routine, g, irb, v.size(), [&](long ib, long id) { v[id] += qv[ib].real(); });
  else
    for_local_points(routine, g, irb, v.size(), [&](long ib, long id) { v[id] += qv[ib].imag(); });
}

void box2grid2(fview<const int, 1> irb, std::span<const cplx> qv, std::span<cplx> v) {
  const char* routine = "box2grid2";
  const auto g = geometry(routine, irb, qv.size());
  // Both parts are added in one pass, so two real fields packed in the box stay packed the same
  // way in v.
  for_local_points(routine, g, irb, v.size(), [&](long ib, long id) { v[id] += qv[ib]; });
}

// Visits the same point pairs as box2grid, so a box is integrated against exactly the points it
// would be added to. No volume element is applied.
double boxdotgrid(fview<const int, 1> irb, int nfft, std::span<const cplx> qv,
                  std::span<const double> vr) {
  const char* routine = "boxdotgrid";
  if (nfft != 1 && nfft != 2) errore(routine, "wrong data", stop_code(nfft));
  const auto g = geometry(routine, irb, qv.size());
  double sum = 0.0;
  if (nfft == 1)
    for_local_points(routine, g, irb, vr.size(),
                     [&](long ib, long id) { sum += qv[ib].real() * vr[id]; });
  else
    for_local_points(routine, g, irb, vr.size(),
                     [&](long ib, long id) { sum += qv[ib].imag() * vr[id]; });
  return sum;
}

void parabox(int nr3b, int irb3, int nr3, int& imin3, int& imax3) {
  const char* routine = "cfftpb";
  const auto& dense = fft_base::dfft_dense;
  if (nr3 < 1) errore(routine, "dense grid layout not set", 1);
  if (dense.my_rank < 0 || dense.plane_offset.size() <= dense.my_rank)
    errore(routine, "dense grid layout not set", 1);
  const int first_plane = dense.plane_offset(dense.my_rank + 1);
  // Start values for the min and max below; they are returned unchanged if no box plane is local.
  imin3 = nr3b;
  imax3 = 1;
  for (int ir3 = 1; ir3 <= nr3b; ++ir3) {
    // The same folding as in for_local_points; the two must stay in step, or the range would not
    // match the planes visited there.
    int ibig3 = 1 + (irb3 + ir3 - 2) % nr3;
    if (ibig3 < 1 || ibig3 > nr3) errore(routine, "ibig3 wrong", stop_code(ibig3));
    ibig3 -= first_plane;
    if (ibig3 >= 1 && ibig3 <= dense.my_npp) {
      // The result is a bounding range and can include planes held elsewhere when the box wraps.
      // With nr3 = 10, local planes 1 to 5 and 8 box planes from irb3 = 4, box planes 1, 2 and 8
      // are local, giving 1 and 8.
      imin3 = std::min(imin3, ir3);
      imax3 = std::max(imax3, ir3);
    }
  }
}

}  // namespace sorvane
