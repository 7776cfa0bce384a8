// Symmetrization of the field responses (see syme.hpp).
#include "phonon/efield/syme.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/scatter_mod.hpp"
#include "runtime/clocks.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// The source point of (i, j, k) under operation isym with its fractional translation (grid
// units), wrapped into the grid.
void rotated_point(int isym, int i, int j, int k, int nr1, int nr2, int nr3, int& ri, int& rj,
                   int& rk) {
  // Works on zero-based offsets and returns one-based indices. On a 4 x 4 x 4 grid with s(1, 1) =
  // -1, the other factors of ri zero and no translation, i = 2 gives -1, which wraps to ri = 4,
  // while i = 1 stays at 1.
  const auto& s = symm_base::s;
  const auto& ft = symm_base::frac_tr_grid;
  // The remainder of a negative number is negative in C++, hence the second addition and
  // remainder: v = -1 with n = 4 gives -1, then 3, then index 4.
  auto wrap = [](int v, int n) { return ((v % n) + n) % n + 1; };
  // The off-diagonal factors convert steps of one axis into steps of another. The product is
  // formed before the integer division, so 24 * 1 / 12 gives exactly 2; the grid has to be
  // compatible with the operation, or the quotient is truncated and the point is the wrong one.
  ri = wrap((i - 1) * s(1, 1, isym) + (j - 1) * (nr1 * s(2, 1, isym) / nr2) +
                (k - 1) * (nr1 * s(3, 1, isym) / nr3) - ft(1, isym),
            nr1);
  rj = wrap((i - 1) * (nr2 * s(1, 2, isym) / nr1) + (j - 1) * s(2, 2, isym) +
                (k - 1) * (nr2 * s(3, 2, isym) / nr3) - ft(2, isym),
            nr2);
  rk = wrap((i - 1) * (nr3 * s(1, 3, isym) / nr1) + (j - 1) * (nr3 * s(2, 3, isym) / nr2) +
                (k - 1) * s(3, 3, isym) - ft(3, isym),
            nr3);
}

// Expansion along the first column, in integers, so the caller can test the sign without a
// tolerance. The value is 1 for a proper and -1 for an improper operation.
int determinant(int isym) {
  const auto& s = symm_base::s;
  return s(1, 1, isym) * (s(2, 2, isym) * s(3, 3, isym) - s(3, 2, isym) * s(2, 3, isym)) -
         s(2, 1, isym) * (s(1, 2, isym) * s(3, 3, isym) - s(3, 2, isym) * s(1, 3, isym)) +
         s(3, 1, isym) * (s(1, 2, isym) * s(2, 3, isym) - s(2, 2, isym) * s(1, 3, isym));
}

// The view is passed by value but refers to the caller's data, which is changed in place, padding
// points included.
void drop_imaginary(fview<cplx, 3> dv, int first, int last) {
  const long grid = dv.extent(1);
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (int is = first; is <= last; ++is) {
      cplx* c = &dv(1, is, ipol);
      for (long p = 0; p < grid; ++p) c[p] = cplx(c[p].real(), 0.0);
    }
}

// An operation can map a point to a plane held by another process, so the full grid is assembled
// before serial runs. Each process then holds grid * ns * 3 complex numbers and does the whole
// symmetrization itself.
void symmetrize_distributed(fview<cplx, 3> dvtosym, const char* clock,
                            void (*serial)(fview<cplx, 3>)) {
  start_clock(clock);
  const auto& d = fft_base::dfft_dense;
  const long grid = long(d.nr1x) * d.nr2x * d.nr3x;
  const int ns = static_cast<int>(dvtosym.extent(2));
  farray<cplx, 3> full(grid, ns, 3);
  // Number of points in the planes before this process's own; plane_offset takes a one-based rank.
  // With 6 planes before it and 100 points per plane, the copy back starts at point 601 of the
  // full grid.
  const long first = long(d.plane_offset(d.my_rank + 1)) * d.plane_size;
  const long local = long(d.my_npp) * d.plane_size;
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (int is = 1; is <= ns; ++is)
      scatter_mod::cgather_sym(
          d, std::span<const cplx>(&dvtosym(1, is, ipol), static_cast<std::size_t>(d.nnr)),
          std::span<cplx>(&full(1, is, ipol), static_cast<std::size_t>(grid)));
  serial(full.view());
  // Components that serial leaves alone come back with the values they were gathered with.
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (int is = 1; is <= ns; ++is)
      std::copy_n(&full(1 + first, is, ipol), local, &dvtosym(1, is, ipol));
  stop_clock(clock);
}

}  // namespace

// Each output point sums, over the operations, the three field components at its source point,
// combined with the integer matrix. The field index must therefore be in crystal axes.
void syme(fview<cplx, 3> dvsym) {
  const int ns = static_cast<int>(dvsym.extent(2));
  // Collinear components only: the charge, and the two spins of a spin-polarized run.
  const int ncomp = ns == 4 ? 1 : ns;
  // This comes before the early return, so the result is real with a single operation too.
  drop_imaginary(dvsym, 1, ncomp);
  const int nsym = symm_base::nsym;
  if (nsym == 1) return;
  const auto& d = fft_base::dfft_dense;
  const int nr1 = d.nr1, nr2 = d.nr2, nr3 = d.nr3;
  const long nr1x = d.nr1x, plane = long(d.nr1x) * d.nr2x, grid = plane * d.nr3x;
  // Zero-based offset of a grid point. The strides use the allocated sizes nr1x and nr2x, while
  // the loops run over the physical sizes nr1, nr2 and nr3.
  auto at = [&](int i, int j, int k) { return (i - 1) + (j - 1) * nr1x + (k - 1) * plane; };
  const auto& s = symm_base::s;
  // Holds the unsymmetrized values of one component for the three directions: an output point
  // needs inputs at other points and directions, which an in-place update would already have
  // overwritten.
  std::vector<cplx> aux(static_cast<std::size_t>(grid * 3));
  for (int is = 1; is <= ncomp; ++is) {
    for (int ipol = 1; ipol <= 3; ++ipol) {
      cplx* c = &dvsym(1, is, ipol);
      std::copy_n(c, grid, aux.data() + grid * (ipol - 1));
      std::fill_n(c, grid, cplx{});
    }
    for (int k = 1; k <= nr3; ++k)
      for (int j = 1; j <= nr2; ++j)
        for (int i = 1; i <= nr1; ++i) {
          const long dst = at(i, j, k);
          for (int isym = 1; isym <= nsym; ++isym) {
            int ri = 0, rj = 0, rk = 0;
            rotated_point(isym, i, j, k, nr1, nr2, nr3, ri, rj, rk);
            const long src = at(ri, rj, rk);
            for (int ipol = 1; ipol <= 3; ++ipol) {
              cplx sum{};
              for (int jpol = 1; jpol <= 3; ++jpol)
                sum += double(s(ipol, jpol, isym)) *
                       aux[static_cast<std::size_t>(src + grid * (jpol - 1))];
              // dvsym counts points from 1, aux from 0.
              dvsym(1 + dst, is, ipol) += sum;
            }
          }
        }
    for (int ipol = 1; ipol <= 3; ++ipol) {
      cplx* c = &dvsym(1, is, ipol);
      // The division also runs over the padding points, which the fill above set to zero and the
      // sum never touches.
      for (long p = 0; p < grid; ++p) c[p] /= double(nsym);
    }
  }
}

// Unlike in syme, three things are combined at a time: the grid point, the field direction and the
// magnetization components. All nine component and direction pairs are thus copied before the
// first one is written.
void sym_dmage(fview<cplx, 3> dvsym) {
  drop_imaginary(dvsym, 2, 4);
  const int nsym = symm_base::nsym;
  if (nsym == 1) return;
  const auto& d = fft_base::dfft_dense;
  const int nr1 = d.nr1, nr2 = d.nr2, nr3 = d.nr3;
  const long nr1x = d.nr1x, plane = long(d.nr1x) * d.nr2x, grid = plane * d.nr3x;
  auto at = [&](int i, int j, int k) { return (i - 1) + (j - 1) * nr1x + (k - 1) * plane; };
  const auto& s = symm_base::s;
  const auto& atv = cell_base::at;
  const auto& bg = cell_base::bg;
  // aux(point, magnetization component c, field direction jpol)
  std::vector<cplx> aux(static_cast<std::size_t>(grid * 9));
  auto A = [&](long p, int c, int jpol) -> cplx& {
    return aux[static_cast<std::size_t>(p + grid * ((c - 1) + 3L * (jpol - 1)))];
  };
  for (int jpol = 1; jpol <= 3; ++jpol)
    for (int c = 1; c <= 3; ++c) {
      cplx* v = &dvsym(1, 1 + c, jpol);
      std::copy_n(v, grid, &A(0, c, jpol));
      std::fill_n(v, grid, cplx{});
    }
  for (int k = 1; k <= nr3; ++k)
    for (int j = 1; j <= nr2; ++j)
      for (int i = 1; i <= nr1; ++i) {
        const long dst = at(i, j, k);
        for (int isym = 1; isym <= nsym; ++isym) {
          int ri = 0, rj = 0, rk = 0;
          rotated_point(isym, i, j, k, nr1, nr2, nr3, ri, rj, rk);
          const long src = at(ri, rj, rk);
          // The magnetization is rotated with the matrix of the inverse operation, the field index
          // with that of the operation itself.
          const int inv = symm_base::inv_op(isym);
          // For inversion the matrix turns m into -m and the determinant turns it back, as an
          // axial vector requires. If the operation also carries time reversal, the sign flips
          // again and m ends up reversed.
          double sign = determinant(isym) < 0 ? -1.0 : 1.0;
          if (symm_base::t_rev(isym) == 1) sign = -sign;
          for (int ipol = 1; ipol <= 3; ++ipol) {
            std::array<cplx, 3> m{}, mc{}, mr{};
            // First the field index is rotated, separately for each Cartesian component of the
            // magnetization.
            for (int c = 1; c <= 3; ++c)
              for (int jpol = 1; jpol <= 3; ++jpol)
                m[c - 1] += double(s(ipol, jpol, isym)) * A(src, c, jpol);
            // Projection on the reciprocal vectors gives crystal components, on which the integer
            // matrix can act; the product with the direct vectors below returns to Cartesian axes.
            // For the identity the two changes of axes cancel.
            for (int a = 1; a <= 3; ++a)
              for (int b = 1; b <= 3; ++b) mc[a - 1] += bg(b, a) * m[b - 1];
            for (int a = 1; a <= 3; ++a)
              for (int b = 1; b <= 3; ++b) mr[a - 1] += double(s(b, a, inv)) * mc[b - 1];
            for (int a = 1; a <= 3; ++a) {
              cplx v{};
              for (int b = 1; b <= 3; ++b) v += atv(a, b) * mr[b - 1];
              // Component 1 is the charge, so magnetization component a is stored at 1 + a.
              dvsym(1 + dst, 1 + a, ipol) += sign * v;
            }
          }
        }
      }
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (int c = 2; c <= 4; ++c) {
      cplx* v = &dvsym(1, c, ipol);
      for (long p = 0; p < grid; ++p) v[p] /= double(nsym);
    }
}

// In a noncollinear run this treats the charge and passes the magnetization through; psym_dmage
// does the reverse, so a magnetic run calls both.
void psyme(fview<cplx, 3> dvtosym) { symmetrize_distributed(dvtosym, "psyme", syme); }

void psym_dmage(fview<cplx, 3> dvtosym) {
  symmetrize_distributed(dvtosym, "psym_dmage", sym_dmage);
}

}  // namespace sorvane
