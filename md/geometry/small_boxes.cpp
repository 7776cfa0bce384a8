/*
 * Builds one box cell, one grid and one sorted half sphere of box G vectors for all atoms, then
 * finds for each atom a box origin, its position in the box and its phases. The steps share
 * namespace variables: small_box_set writes the box vectors that ggenb, gcalb and phbox read, and
 * smallbox_grid_init sets the sizes that bound the loops and tables. ggenb fixes the list and its
 * order, while gcalb only refreshes lengths and Cartesian components. initbox fills taub, which
 * phbox turns into box coordinates for phfacs_x. After a cell change small_box_set must therefore
 * run before gcalb and phbox.
 */
#include "md/geometry/small_boxes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "fft/fft_base.hpp"
#include "fft/fft_error.hpp"
#include "md/geometry/phase_factors.hpp"
#include "numeric/hpsort.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;

// The span points into the array itself, so recips writes its results straight into bgb; this
// relies on the three rows of a column being adjacent in memory.
std::span<double, 3> col(farray<double, 2>& a, int j) { return std::span<double, 3>(&a(1, j), 3); }

}  // namespace

namespace small_box {

void small_box_set(double alat, double omega, fview<const double, 2> at, double rat1, double rat2,
                   double rat3, bool tprint) {
  alatb = alat * rat1;
  // Written as a negated comparison so that a NaN is caught as well as zero and negative values.
  if (!(alatb > 0.0)) errore(" small_box_set ", " alatb <= 0 ", 1);
  tpibab = tpi / alatb;
  const double rat[3] = {rat1, rat2, rat3};
  // alat cancels, leaving at(:, j) rat_j / rat1: with ratios 0.5, 0.25, 0.5 the second vector is
  // halved and the other two equal those of the dense cell.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) atb(i, j) = at(i, j) * alat * rat[j - 1] / alatb;
  omegab = omega * rat1 * rat2 * rat3;
  // Needs the finished atb; since atb is in units of alatb, bgb comes out in units of 2 pi /
  // alatb, which the cutoff in ggenb and the scaling in phbox count on.
  recips(col(atb, 1), col(atb, 2), col(atb, 3), col(bgb, 1), col(bgb, 2), col(bgb, 3));
  if (tprint && io_roles.image_io) {
    edit::writef(6,
                 "(/,3x,'unit vectors of box grid cell',/,3x,'in real space:',25x,"
                 "'in reciprocal space:')");
    for (int i = 1; i <= 3; ++i)
      edit::writef(6, "(3X,3f10.4,10x,3f10.4)", atb(1, i) * alatb, atb(2, i) * alatb,
                   atb(3, i) * alatb, bgb(1, i), bgb(2, i), bgb(3, i));
  }
}

}  // namespace small_box

namespace smallbox_grid_dim {

void smallbox_grid_init(const fft_types::fft_dlay_descriptor& dense,
                        fft_types::fft_dlay_descriptor& box) {
  if (box.nr1 > 0 && box.nr2 > 0 && box.nr3 > 0) {
    box.nr1 = fft_support::good_fft_order(box.nr1);
    box.nr2 = fft_support::good_fft_order(box.nr2);
    box.nr3 = fft_support::good_fft_order(box.nr3);
    // Taken from the rounded nr1, so the rounding has to come first. Only the first dimension may
    // be padded; the other two leading dimensions equal the sizes.
    box.nr1x = fft_support::good_fft_dimension(box.nr1);
  } else {
    box.nr1x = box.nr1;
  }
  box.nr2x = box.nr2;
  box.nr3x = box.nr3;
  box.nnr = box.nr1x * box.nr2 * box.nr3;
  // Tested after the rounding, because the rounded sizes are the ones the box will really use.
  if (dense.nr1 < box.nr1 || dense.nr2 < box.nr2 || dense.nr3 < box.nr3)
    errore(" smallbox_grid_init ", " box grid larger than dense grid?", 1);
}

void smallbox_grid_info(const fft_types::fft_dlay_descriptor& box) {
  if (!io_roles.image_io || box.nr1 < 1 || box.nr2 < 1 || box.nr3 < 1) return;
  edit::writef(6, "(a)", "");
  listio::writel(6, "  Small Box Real Mesh");
  listio::writel(6, "  -------------------");
  // Local sizes repeat the global ones and the processor grid is 1 1 1, because a box is not
  // divided among processes.
  edit::writef(6,
               "(3X, 'Global Dimensions   Local  Dimensions   Processor Grid',/,3X, '.X.   .Y.   "
               ".Z.     .X.   .Y.   .Z.     .X.   .Y.   .Z.',/,           3(1X,I5),2X,3(1X,I5),"
               "2X,3(1X,I5) )",
               box.nr1, box.nr2, box.nr3, box.nr1, box.nr2, box.nr3, 1, 1, 1);
  edit::writef(6, "(3X, 'Array leading dimensions ( nr1x, nr2x, nr3x )   = ', 3(1X,I5) )", box.nr1x,
               box.nr2x, box.nr3x);
  edit::writef(6, "(3X, 'Local number of cell to store the grid ( nrxx ) = ', 1X, I9 )", box.nnr);
}

}  // namespace smallbox_grid_dim

namespace smallbox_gvec {

// Once the arrays are freed ggenb can run again, as its allocation checks pass. gcalb must not run
// in between: it loops up to the kept ngb over arrays that are gone.
void deallocate_smallbox_gvec() {
  gb.deallocate();
  gxb.deallocate();
  glb.deallocate();
  npb.deallocate();
  nmb.deallocate();
  mill_b.deallocate();
}

}  // namespace smallbox_gvec

namespace smallbox_subs {

void ggenb(double ecutrho, int /*verbosity*/) {
  using namespace smallbox_gvec;
  using small_box::bgb;
  const auto& box = smallbox_grid_dim::dfftb;
  const int nr1b = box.nr1, nr2b = box.nr2, nr3b = box.nr3;
  const int nr1bx = box.nr1x, nr2bx = box.nr2x;
  if (!(small_box::tpibab > 0.0)) errore(" ggenb ", " box cell not set ", 1);
  // In Rydberg units the cutoff energy equals |G|^2 in 1/bohr^2, so the division puts it in the
  // units of bgb: ecutrho = 100 with tpibab = 0.5 gives 400.
  gcutb = ecutrho / (small_box::tpibab * small_box::tpibab);

  // Allocated arrays mean a second generation in one run: refuse it rather than leak or mix.
  const char* again = "Attempting to allocate already allocated variable ";
  if (gb.allocated()) errore(" ggenb ", std::string(again) + "'gb'", 1);
  if (gxb.allocated()) errore(" ggenb ", std::string(again) + "'gxb'", 1);
  if (npb.allocated()) errore(" ggenb ", std::string(again) + "'npb'", 1);
  if (nmb.allocated()) errore(" ggenb ", std::string(again) + "'nmb'", 1);
  if (mill_b.allocated()) errore(" ggenb ", std::string(again) + "'mill_b'", 1);
  if (glb.allocated()) errore(" ggenb ", std::string(again) + "'glb'", 1);

  // Both the counting pass and the filling pass go through this one loop, so the allocated sizes
  // match exactly what is stored.
  auto visit = [&](auto&& take) {
    for (int i = 0; i <= nr1b - 1; ++i)
      for (int j = -(nr2b - 1); j <= nr2b - 1; ++j)
        for (int k = -(nr3b - 1); k <= nr3b - 1; ++k) {
          // Keeps one of each pair G, -G: (0, 1, -2) stays and (0, -1, 2) is skipped. G = 0 passes
          // the test once.
          if (i == 0 && (j < 0 || (j == 0 && k < 0))) continue;
          double g2 = 0.0;
          for (int c = 1; c <= 3; ++c) {
            const double t = i * bgb(c, 1) + j * bgb(c, 2) + k * bgb(c, 3);
            g2 += t * t;
          }
          if (g2 <= gcutb) take(i, j, k, g2);
        }
  };
  ngb = 0;
  visit([&](int, int, int, double) { ++ngb; });
  gxb.allocate(3, ngb);
  gb.allocate(ngb);
  npb.allocate(ngb);
  nmb.allocate(ngb);
  mill_b.allocate(3, ngb);
  // At least one element, so that idx(1) below exists even when no vector was found.
  farray<int, 1> idx(std::max(ngb, 1));
  int n = 0;
  visit([&](int i, int j, int k, double g2) {
    ++n;
    gb(n) = g2;
    mill_b(1, n) = i;
    mill_b(2, n) = j;
    mill_b(3, n) = k;
  });
  idx(1) = 0;
  hpsort(ngb, gb.view(), idx.view());
  {
    // The indices are rearranged from a copy, since moving columns in place would overwrite some
    // not yet read. idx(ig) is the place before sorting of the vector now at ig, which keeps
    // mill_b in step with gb.
    const farray<int, 2> unsorted = mill_b;
    for (int ig = 1; ig <= ngb; ++ig)
      for (int c = 1; c <= 3; ++c) mill_b(c, ig) = unsorted(c, idx(ig));
  }

  for (int ig = 1; ig <= ngb; ++ig) {
    const int a = mill_b(1, ig), b = mill_b(2, ig), c = mill_b(3, ig);
    // Positions count from 1 and negative indices wrap to the far end: with nr2b = 8, b = -1 gives
    // pb = 8.
    const int pa = a + 1 + (a < 0 ? nr1b : 0);
    const int pb = b + 1 + (b < 0 ? nr2b : 0);
    const int pc = c + 1 + (c < 0 ? nr3b : 0);
    npb(ig) = pa + (pb - 1) * nr1bx + (pc - 1) * nr1bx * nr2bx;
    // The same place for -G, from the wrapped position: with nr1b = 8, a = 3 has pa = 4 and -3
    // lies at 8 - 4 + 2 = 6. A zero index is its own opposite and needs its own case, as the
    // formula would give nr1b + 1, beyond the grid.
    nmb(ig) = (a == 0 ? 1 : nr1b - pa + 2) + (b != 0 ? (nr2b - pb + 1) * nr1bx : 0) +
              (c != 0 ? (nr3b - pc + 1) * nr1bx * nr2bx : 0);
  }

  // Shells: a new one where |G|^2 grows by more than 1e-6 taken in single precision.
  const double eps = static_cast<double>(1.0e-6f);
  farray<int, 1> first(std::max(ngb, 1));
  ngbl = 0;
  // Each vector is compared with the one before it, not with the start of its shell: 1.0,
  // 1.0000005 and 1.0000012 form one shell although the ends differ by more than eps. This needs
  // gb in ascending order.
  for (int ig = 1; ig <= ngb; ++ig)
    if (ig == 1 || gb(ig) - gb(ig - 1) > eps) first(++ngbl) = ig;
  glb.allocate(ngbl);
  for (int s = 1; s <= ngbl; ++s) glb(s) = gb(first(s));

  for (int ig = 1; ig <= ngb; ++ig)
    for (int c = 1; c <= 3; ++c)
      gxb(c, ig) =
          mill_b(1, ig) * bgb(c, 1) + mill_b(2, ig) * bgb(c, 2) + mill_b(3, ig) * bgb(c, 3);
}

// Works on the Miller indices chosen by ggenb and does not apply the cutoff again, so the number
// of vectors stays constant while the cell changes.
void gcalb() {
  using namespace smallbox_gvec;
  using small_box::bgb;
  const auto& box = smallbox_grid_dim::dfftb;
  if (box.nr1 == 0 || box.nr2 == 0 || box.nr3 == 0) return;
  for (int ig = 1; ig <= ngb; ++ig) {
    double g2 = 0.0;
    for (int c = 1; c <= 3; ++c) {
      gxb(c, ig) =
          mill_b(1, ig) * bgb(c, 1) + mill_b(2, ig) * bgb(c, 2) + mill_b(3, ig) * bgb(c, 3);
      g2 += gxb(c, ig) * gxb(c, ig);
    }
    gb(ig) = g2;
  }
}

}  // namespace smallbox_subs

void initbox(fview<const double, 2> tau0, double alat, fview<const double, 2> at,
             fview<const double, 2> ainv, fview<double, 2> taub, fview<int, 2> irb) {
  auto& box = smallbox_grid_dim::dfftb;
  const auto& dense = fft_base::dfft_dense;
  const int nrb[3] = {box.nr1, box.nr2, box.nr3};
  const int nr[3] = {dense.nr1, dense.nr2, dense.nr3};
  for (int d = 0; d < 3; ++d)
    if (nrb[d] < 1) errore("initbox", "incorrect value for box grid dimensions", d + 1);
  const int nat = ions_base::nat;
  if (ions_base::nsp < 0 || ions_base::nsp > ions_base::ntypx)
    errore("initbox", "wrong number of species", 1);
  if (nat < 0 || tau0.extent(1) < 3 || tau0.extent(2) < nat || taub.extent(1) < 3 ||
      taub.extent(2) < nat || irb.extent(1) < 3 || irb.extent(2) < nat)
    errore("initbox", "inconsistent size of the position arrays", 1);
  for (int d = 0; d < 3; ++d)
    if (nr[d] < 1) errore("initbox", "dense grid not set", d + 1);

  for (int ia = 1; ia <= nat; ++ia) {
    double xb[3];
    for (int d = 1; d <= 3; ++d) {
      double x = 0.0;
      for (int e = 1; e <= 3; ++e) x += ainv(d, e) * tau0(e, ia);
      // Folds the scaled coordinate into the cell; fmod keeps the sign, so -0.3 stays -0.3 and
      // becomes 0.7 on the next line.
      x = std::fmod(x, 1.0);
      if (x < 0.0) x += 1.0;
      const double xr = x * nr[d - 1];
      const int n = nr[d - 1], nb = nrb[d - 1];
      int origin = 0;
      // An even box has no middle point, so it is placed from the grid point at or below the atom.
      // With n = 10, nb = 4 and xr = 3.3: ir = 3, origin = 3 (counted from 1), and the atom lies
      // 1.3 spacings from it, xb = 0.13.
      if (nb % 2 == 0) {
        const int ir = static_cast<int>(std::trunc(xr));
        origin = ir - nb / 2 + 2;
        xb[d - 1] = (nb / 2 + (xr - ir) - 1) / n;
      } else {
        // An odd box is centred on the nearest grid point, so xr - ir may be negative. With n =
        // 10, nb = 5 and xr = 3.7: ir = 4, origin = 3 and xb = (2 - 0.3) / 10 = 0.17.
        const int ir = static_cast<int>(std::round(xr));
        origin = ir + 1 - (nb - 1) / 2;
        xb[d - 1] = ((nb - 1) / 2 + (xr - ir)) / n;
      }
      // A box reaching below the first point starts at the far end of the periodic grid; xb is
      // unaffected, being measured from the origin before wrapping.
      if (origin <= 0) origin += n;
      irb(d, ia) = origin;
    }
    // xb is a fraction of the dense cell edges, not of the box edges, hence at and alat here.
    for (int c = 1; c <= 3; ++c)
      taub(c, ia) = alat * (xb[0] * at(c, 1) + xb[1] * at(c, 2) + xb[2] * at(c, 3));
  }

  // The box planes of each atom on this process's slab of the dense grid.
  if (box.box_origin.extent(2) < nat || box.npp.size() < dense.nprocs ||
      box.plane_offset.size() < dense.nprocs || box.nprocs != dense.nprocs ||
      box.my_rank != dense.my_rank)
    fft_types::fft_box_allocate(box, dense.my_rank, dense.root_rank, dense.nprocs,
                                dense.layout_comm, nat);
  farray<int, 2> origins(3, nat);
  for (int ia = 1; ia <= nat; ++ia)
    for (int d = 1; d <= 3; ++d) origins(d, ia) = irb(d, ia);
  // Repeated at every call, because the origins, and with them the planes held here, move with the
  // atoms.
  fft_types::fft_box_set(box, box.nr1, box.nr2, box.nr3, box.nr1x, box.nr2x, box.nr3x, nat, origins,
                         dense.npp.span(), dense.plane_offset.span());

  if (control_flags::iverbosity > 1) {
    int ia = 0;
    for (int is = 1; is <= ions_base::nsp; ++is) {
      edit::writef(6, "(/,2x,'species= ',i2)", is);
      for (int k = 1; k <= ions_base::na[is - 1] && ia < nat; ++k) {
        ++ia;
        edit::writef(6, "(2x,'atom= ',i3,' irb1= ',i3,' irb2= ',i3,' irb3= ',i3)", k, irb(1, ia),
                     irb(2, ia), irb(3, ia));
      }
    }
  }
  start_clock("fftb");
  stop_clock("fftb");
}

void phbox(fview<const double, 2> taub, int verbosity, fview<cplx, 2> eigrb) {
  using small_box::alatb;
  using small_box::bgb;
  const auto& box = smallbox_grid_dim::dfftb;
  const int nr1b = box.nr1, nr2b = box.nr2, nr3b = box.nr3;
  const int nat = ions_base::nat;
  if (ions_base::nsp < 0 || ions_base::nsp > ions_base::ntypx)
    errore("phbox", "wrong number of species", 1);
  if (nat < 0 || taub.extent(1) < 3 || taub.extent(2) < nat)
    errore("phbox", "inconsistent size of taub", 1);
  // Bounds of -nr to nr are what phfacs_x demands of its tables; they are scratch space, and only
  // eigrb outlives the call.
  farray<cplx, 2> ei1b({-nr1b, nr1b}, std::max(nat, 0));
  farray<cplx, 2> ei2b({-nr2b, nr2b}, std::max(nat, 0));
  farray<cplx, 2> ei3b({-nr3b, nr3b}, std::max(nat, 0));
  farray<double, 2> taus(3, std::max(nat, 0));
  if (verbosity > 2) {
    listio::writel(6, " phbox: taub ");
    listio::writel(6, std::span<const double>(taub.data(), taub.extent(1) * nat));
  }
  for (int ia = 1; ia <= nat; ++ia)
    for (int i = 1; i <= 3; ++i) {
      // Projection on the box reciprocal vectors gives fractions of the box edges: an atom 1.3
      // spacings into a box of 4 points has s = 0.325.
      double s = 0.0;
      for (int j = 1; j <= 3; ++j) s += bgb(j, i) / alatb * taub(j, ia);
      taus(i, ia) = s;
    }
  // Fills every row of eigrb, so it may not have more rows than mill_b has columns.
  phfacs_x(ei1b.view(), ei2b.view(), ei3b.view(), eigrb, smallbox_gvec::mill_b.view(), taus.view(),
           nr1b, nr2b, nr3b, nat);
  if (verbosity > 2) {
    edit::writef(6, "(a)", "");
    // Limits the printout to indices that exist in all three tables.
    const int upto = std::min({4, nr1b, nr2b, nr3b});
    auto tables = [&](int ia) {
      for (int m = 1; m <= upto; ++m)
        edit::writef(6, "(6f9.4)", ei1b(m, ia).real(), ei1b(m, ia).imag(), ei2b(m, ia).real(),
                     ei2b(m, ia).imag(), ei3b(m, ia).real(), ei3b(m, ia).imag());
    };
    if (ions_base::nsp == 1) {
      for (int ia = 1; ia <= nat; ++ia) {
        edit::writef(6, "(33x,a,i4)", " ei1b, ei2b, ei3b (ia)", ia);
        tables(ia);
      }
    } else {
      // With several species only the first atom of each is printed; first advances by the
      // species' atom count, relying on atoms being numbered species by species.
      int first = 1;
      for (int is = 1; is <= ions_base::nsp; ++is) {
        if (ions_base::na[is - 1] > 0 && first <= nat) {
          edit::writef(6, "(33x,a,i4)", " ei1b, ei2b, ei3b (is)", is);
          tables(first);
        }
        first += ions_base::na[is - 1];
      }
    }
    edit::writef(6, "(a)", "");
  }
}

}  // namespace sorvane
