#include "md/geometry/phase_factors.hpp"

#include <cblas.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <numbers>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "numeric/gvect.hpp"
#include "platform/list_io.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/scaled_coordinates.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// The product without the library's NaN and infinity recovery (the phases are finite), so that
// it stays inline; the rounding is that of the ordinary complex product.
inline cplx mul(cplx a, cplx b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The table of one direction, ei(-nr .. nr) = exp(-2 pi i n s), by recursion from n = 0.
void fill_table(cplx* e0, int nr, double s) {
  const double arg = 2.0 * std::numbers::pi * s;
  const double c = std::cos(arg), sn = std::sin(arg);
  const cplx down(c, -sn), up(c, sn);
  e0[0] = 1.0;
  for (int n = 1; n <= nr; ++n) {
    e0[n] = mul(e0[n - 1], down);
    e0[-n] = mul(e0[-n + 1], up);
  }
}

template <class T>
void need_table(const fview<T, 2>& ei, int nr, int nat, const char* message) {
  if (ei.lbound(1) > -nr || ei.ubound(1) < nr || ei.extent(2) < nat) errore(" phfacs ", message, 1);
}

// The (m1, m2) plane of the Miller indices of G vectors 1 .. ng: the range of each index, and
// for each vector its place in a table over that range (m1 fastest). Indices outside the phase
// tables ei1 (-nr1 .. nr1) and ei2 are fatal, and so are m3 outside -nr3 .. nr3.
struct plane_index {
  int lo1 = 0, lo2 = 0, n1 = 0, n2 = 0;
  std::vector<int> at;  // (ng) place of (m1, m2) in the table
  std::vector<int> m3;  // (ng) third index
};

plane_index index_plane(fview<const int, 2> mill, int ng, int nr1, int nr2, int nr3,
                        const char* routine) {
  plane_index p;
  int lo1 = INT_MAX, hi1 = INT_MIN, lo2 = INT_MAX, hi2 = INT_MIN;
  for (int ig = 1; ig <= ng; ++ig) {
    const int m1 = mill(1, ig), m2 = mill(2, ig), m3 = mill(3, ig);
    if (m1 < -nr1 || m1 > nr1 || m2 < -nr2 || m2 > nr2 || m3 < -nr3 || m3 > nr3)
      errore(routine, " Miller index outside the phase tables ", ig);
    lo1 = std::min(lo1, m1);
    hi1 = std::max(hi1, m1);
    lo2 = std::min(lo2, m2);
    hi2 = std::max(hi2, m2);
  }
  if (ng < 1) return p;
  p.lo1 = lo1;
  p.lo2 = lo2;
  p.n1 = hi1 - lo1 + 1;
  p.n2 = hi2 - lo2 + 1;
  p.at.resize(ng);
  p.m3.resize(ng);
  for (int ig = 1; ig <= ng; ++ig) {
    p.at[ig - 1] = (mill(1, ig) - lo1) + (mill(2, ig) - lo2) * p.n1;
    p.m3[ig - 1] = mill(3, ig);
  }
  return p;
}

// The plans of a Miller list stay the same from step to step (the G vectors do not change): the
// last ones of each routine are kept, each with a copy of the indices it was made from.
struct plan_key {
  int nr1 = 0, nr2 = 0, nr3 = 0;
  std::vector<int> mill;  // (3 x ng) the indices, column by column
  bool matches(fview<const int, 2> m, int ng, int n1, int n2, int n3) const {
    if (n1 != nr1 || n2 != nr2 || n3 != nr3 || mill.size() != 3 * static_cast<std::size_t>(ng))
      return false;
    if (m.extent(1) == 3)
      return ng == 0 || std::memcmp(m.data(), mill.data(), mill.size() * sizeof(int)) == 0;
    for (int ig = 1; ig <= ng; ++ig)
      for (int c = 1; c <= 3; ++c)
        if (m(c, ig) != mill[3 * (ig - 1) + c - 1]) return false;
    return true;
  }
  void take(fview<const int, 2> m, int ng, int n1, int n2, int n3) {
    nr1 = n1;
    nr2 = n2;
    nr3 = n3;
    mill.resize(3 * static_cast<std::size_t>(ng));
    for (int ig = 1; ig <= ng; ++ig)
      for (int c = 1; c <= 3; ++c) mill[3 * (ig - 1) + c - 1] = m(c, ig);
  }
};

// e12(m1, m2) = ei1(m1) ei2(m2) over the plane of p for one atom (e1, e2 point at index 0).
void fill_plane(const plane_index& p, const cplx* e1, const cplx* e2, std::vector<cplx>& e12) {
  e12.resize(static_cast<std::size_t>(p.n1) * p.n2);
  for (int j = 0; j < p.n2; ++j) {
    const cplx b = e2[p.lo2 + j];
    cplx* row = e12.data() + static_cast<std::size_t>(j) * p.n1;
    for (int i = 0; i < p.n1; ++i) row[i] = mul(e1[p.lo1 + i], b);
  }
}

}  // namespace

void phfacs_x(fview<cplx, 2> ei1, fview<cplx, 2> ei2, fview<cplx, 2> ei3, fview<cplx, 2> eigr,
              fview<const int, 2> mill, fview<const double, 2> taus, int nr1, int nr2, int nr3,
              int nat) {
  const char* routine = " phfacs ";
  if (nr1 <= 2) errore(routine, " nr1 too small ", 1);
  if (nr2 <= 2) errore(routine, " nr2 too small ", 1);
  if (nr3 <= 2) errore(routine, " nr3 too small ", 1);
  nat = std::max(nat, 0);
  need_table(ei1, nr1, nat, " inconsistent size for ei1 ");
  need_table(ei2, nr2, nat, " inconsistent size for ei2 ");
  need_table(ei3, nr3, nat, " inconsistent size for ei3 ");
  if (taus.extent(1) < 3 || taus.extent(2) < nat)
    errore(routine, " inconsistent size for taus ", 1);

  for (int ia = 1; ia <= nat; ++ia) {
    fill_table(&ei1(0, ia), nr1, taus(1, ia));
    fill_table(&ei2(0, ia), nr2, taus(2, ia));
    fill_table(&ei3(0, ia), nr3, taus(3, ia));
  }

  const int ng = static_cast<int>(eigr.extent(1));
  const int nm = mill.extent(1) >= 3 ? static_cast<int>(mill.extent(2)) : 0;
  if (nm < ng) errore(routine, " inconsistent size for eigr ", ng);
  if (ng < 1 || nat < 1) return;
  if (eigr.extent(2) < nat) errore(routine, " inconsistent size for eigr ", ng);
  // Two plans: the dense list and the box list alternate at every step.
  static plan_key keys[2];
  static plane_index plans[2];
  static int newer = 0;
  static std::vector<cplx> e12;
  int slot = keys[newer].matches(mill, ng, nr1, nr2, nr3)       ? newer
             : keys[1 - newer].matches(mill, ng, nr1, nr2, nr3) ? 1 - newer
                                                                : -1;
  if (slot < 0) {
    slot = 1 - newer;
    keys[slot] = plan_key{};
    plans[slot] = index_plane(mill, ng, nr1, nr2, nr3, routine);
    keys[slot].take(mill, ng, nr1, nr2, nr3);
  }
  newer = slot;
  const plane_index& p = plans[slot];
  for (int ia = 1; ia <= nat; ++ia) {
    // One table of ei1 ei2 per atom, then one product per G vector.
    fill_plane(p, &ei1(0, ia), &ei2(0, ia), e12);
    const cplx* e3 = &ei3(0, ia);
    cplx* out = &eigr(1, ia);
    const int* at = p.at.data();
    const int* m3 = p.m3.data();
    for (int ig = 0; ig < ng; ++ig) out[ig] = mul(e12[at[ig]], e3[m3[ig]]);
  }
}

namespace {

// The structure factor as matrix products. G vectors are grouped by their column (m1, m2); in
// column c the factor of species is is sum_a e12_a(c) ei3_a(m3). With e12 = A + iB and
// ei3(k) = C + iD (k = |m3|, ei3(-k) its conjugate) both signs come from the four real products
// AC, AD, BC, BD:
//   S(+k) = (AC - BD) + i (AD + BC),   S(-k) = (AC + BD) + i (BC - AD),
// half the multiplications of the complex product over every m3. For a set of columns sharing
// one range of k the products are one real matrix product, [A; B](2 columns, atom) times
// [C D](atom, 2 k). Columns are grouped by their ranges of k so that the blocks cover little more
// than the G vectors.
struct column_groups {
  struct group {
    int klo, len, first, rows;  // range of |m3| and its length; first member in `cells`, count
    long offset;                // of the block (2 rows x 2 len, column-major) in the buffer
  };
  std::vector<int> cells;         // used plane cells, group by group
  std::vector<int> cell1, cell2;  // their m1 and m2, in the same order
  std::vector<group> groups;
  std::vector<long> slot;   // (ng) place of AC of each G vector in the buffer
  std::vector<int> step;    // (ng) rows of its group: BC, AD, BD follow at 1, 2, 3 steps
  std::vector<char> minus;  // (ng) m3 < 0
  long size = 0;
};

column_groups group_columns(const plane_index& p, int ng) {
  column_groups cg;
  const int ncell = p.n1 * p.n2;
  std::vector<int> lo(ncell, INT_MAX), hi(ncell, INT_MIN);
  for (int ig = 0; ig < ng; ++ig) {
    const int c = p.at[ig], k = std::abs(p.m3[ig]);
    lo[c] = std::min(lo[c], k);
    hi[c] = std::max(hi[c], k);
  }
  for (int c = 0; c < ncell; ++c)
    if (lo[c] <= hi[c]) cg.cells.push_back(c);
  std::sort(cg.cells.begin(), cg.cells.end(), [&](int a, int b) {
    return lo[a] != lo[b] ? lo[a] < lo[b] : (hi[a] != hi[b] ? hi[a] > hi[b] : a < b);
  });
  // A column joins the open group while the block stays within a quarter of its own extents.
  std::vector<int> row_of(ncell, -1), group_of(ncell, -1);
  long own = 0;
  for (std::size_t i = 0; i < cg.cells.size(); ++i) {
    const int c = cg.cells[i];
    const int len = hi[c] - lo[c] + 1;
    bool join = false;
    if (!cg.groups.empty()) {
      auto& g = cg.groups.back();
      const int nlo = std::min(g.klo, lo[c]);
      const int nhi = std::max(g.klo + g.len - 1, hi[c]);
      join = 4L * (nhi - nlo + 1) * (g.rows + 1) <= 5L * (own + len);
      if (join) {
        g.klo = nlo;
        g.len = nhi - nlo + 1;
        row_of[c] = g.rows++;
        own += len;
      }
    }
    if (!join) {
      cg.groups.push_back({lo[c], len, static_cast<int>(i), 1, 0});
      row_of[c] = 0;
      own = len;
    }
    group_of[c] = static_cast<int>(cg.groups.size()) - 1;
  }
  for (int c : cg.cells) {
    cg.cell1.push_back(p.lo1 + c % p.n1);
    cg.cell2.push_back(p.lo2 + c / p.n1);
  }
  for (auto& g : cg.groups) {
    g.offset = cg.size;
    cg.size += 4L * g.rows * g.len;  // 2 rows x 2 len
  }
  cg.slot.resize(ng);
  cg.step.resize(ng);
  cg.minus.resize(ng);
  for (int ig = 0; ig < ng; ++ig) {
    const int c = p.at[ig], m3 = p.m3[ig];
    const auto& g = cg.groups[group_of[c]];
    cg.slot[ig] = g.offset + row_of[c] + 4L * (std::abs(m3) - g.klo) * g.rows;
    cg.step[ig] = g.rows;
    cg.minus[ig] = m3 < 0;
  }
  return cg;
}

}  // namespace

void strucf_x(fview<cplx, 2> sfac, fview<const cplx, 2> ei1, fview<const cplx, 2> ei2,
              fview<const cplx, 2> ei3, fview<const int, 2> mill, int ngm) {
  const char* routine = " strucf ";
  const int nsp = ions_base::nsp;
  if (nsp < 0 || nsp > ions_base::ntypx) errore(routine, " wrong number of species ", 1);
  int nat = 0;
  for (int is = 0; is < nsp; ++is) nat += std::max(ions_base::na[is], 0);
  ngm = std::max(ngm, 0);
  if (sfac.extent(1) < ngm || sfac.extent(2) < nsp)
    errore(routine, " inconsistent size for sfac ", 1);
  if (ngm > 0 && (mill.extent(1) < 3 || mill.extent(2) < ngm))
    errore(routine, " inconsistent size for mill ", ngm);
  // The tables' own bounds give the index ranges that may be read.
  const int nr1 = static_cast<int>(std::min(-ei1.lbound(1), ei1.ubound(1)));
  const int nr2 = static_cast<int>(std::min(-ei2.lbound(1), ei2.ubound(1)));
  const int nr3 = static_cast<int>(std::min(-ei3.lbound(1), ei3.ubound(1)));
  if (nat > 0 && (ei1.extent(2) < nat || ei2.extent(2) < nat || ei3.extent(2) < nat || nr1 < 0 ||
                  nr2 < 0 || nr3 < 0))
    errore(routine, " inconsistent size for the phase tables ", 1);

  start_clock("strucf");
  static plan_key key;
  static column_groups cg;
  static plane_index p;
  static std::vector<double> x, y, block;
  if (!key.matches(mill, ngm, nr1, nr2, nr3)) {
    key = plan_key{};
    p = index_plane(mill, ngm, nr1, nr2, nr3, routine);
    cg = group_columns(p, ngm);
    key.take(mill, ngm, nr1, nr2, nr3);
  }
  block.resize(static_cast<std::size_t>(cg.size));
  int first_atom = 1;
  for (int is = 1; is <= nsp; ++is) {
    const int na = std::max(ions_base::na[is - 1], 0);
    cplx* out = ngm > 0 ? &sfac(1, is) : nullptr;
    if (na == 0 || ngm == 0) {
      std::fill(out, out + ngm, cplx(0.0, 0.0));
      continue;
    }
    // Y(na, 2 (nr3 + 1)): for each k the columns C(k) and D(k).
    y.resize(static_cast<std::size_t>(na) * 2 * (nr3 + 1));
    for (int j = 0; j < na; ++j) {
      const cplx* e3 = &ei3(0, first_atom + j);
      for (int k = 0; k <= nr3; ++k) {
        y[j + static_cast<std::size_t>(2 * k) * na] = e3[k].real();
        y[j + static_cast<std::size_t>(2 * k + 1) * na] = e3[k].imag();
      }
    }
    for (const auto& g : cg.groups) {
      // X(2 rows, na) = [Re e12; Im e12].
      const int ldx = 2 * g.rows;
      x.resize(static_cast<std::size_t>(ldx) * na);
      const int* c1 = &cg.cell1[g.first];
      const int* c2 = &cg.cell2[g.first];
      for (int j = 0; j < na; ++j) {
        const cplx* e1 = &ei1(0, first_atom + j);
        const cplx* e2 = &ei2(0, first_atom + j);
        double* col = &x[static_cast<std::size_t>(j) * ldx];
        for (int r = 0; r < g.rows; ++r) {
          const cplx e = mul(e1[c1[r]], e2[c2[r]]);
          col[r] = e.real();
          col[g.rows + r] = e.imag();
        }
      }
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, ldx, 2 * g.len, na, 1.0, x.data(), ldx,
                  &y[static_cast<std::size_t>(2 * g.klo) * na], na, 0.0, &block[g.offset], ldx);
    }
    for (int ig = 0; ig < ngm; ++ig) {
      const double* z = &block[cg.slot[ig]];
      const int r = cg.step[ig];
      const double ac = z[0], bc = z[r], ad = z[2 * r], bd = z[3 * r];
      out[ig] = cg.minus[ig] ? cplx(ac + bd, bc - ad) : cplx(ac - bd, ad + bc);
    }
    first_atom += na;
  }
  stop_clock("strucf");
}

void phfac_x(fview<const double, 2> tau0, fview<cplx, 2> ei1, fview<cplx, 2> ei2,
             fview<cplx, 2> ei3, fview<cplx, 2> eigr) {
  const int nat = ions_base::nat;
  if (ions_base::nsp < 0 || ions_base::nsp > ions_base::ntypx)
    errore(" phfac ", " wrong number of species ", 1);
  int counted = 0;
  for (int is = 0; is < ions_base::nsp; ++is) counted += ions_base::na[is];
  if (nat < 0 || counted != nat || tau0.extent(1) < 3 || tau0.extent(2) < nat)
    errore(" phfac ", " inconsistent size for tau0 ", 1);
  farray<double, 2> taus;
  try {
    taus.allocate(3, nat);
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
  if (control_flags::iverbosity > 2) {
    listio::writel(6, " phfac: tau0 ");
    listio::writel(6, std::span<const double>(tau0.data(), tau0.extent(1) * nat));
  }
  cell_base::r_to_s3(tau0.columns(1, nat), taus.view(), ions_base::na, ions_base::nsp,
                     cell_base::ainv.view());
  const auto& dense = fft_base::dfft_dense;
  phfacs_x(ei1, ei2, ei3, eigr, gvect::mill.view(), taus.view(), dense.nr1, dense.nr2, dense.nr3,
           nat);
}

}  // namespace sorvane
