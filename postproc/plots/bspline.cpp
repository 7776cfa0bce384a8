/*
 * Reduces spline interpolation and evaluation in two and three variables to repeated one-variable
 * work. For coefficients, the caller first needs knots, for instance from dbsnak; collocation then
 * fills a band matrix through bsplvb, banfac factors it, and banslv solves for one line of data
 * after another, axis by axis. For evaluation, an interval is located first, by search for single
 * points and by huntn for grids. Then value_on, dbsdca or tabulated bsplvb values combine the k
 * coefficients that matter there, and results along one axis serve as coefficients for the next.
 * Routine name and message sit in file-level variables shared by all calls.
 */
#include "postproc/plots/bspline.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/list_io.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::bspline {

namespace {

// Written on entry, whether or not the call later fails, so it is meaningful right after a nonzero
// status. error_message changes on failure alone and keeps its old text through later successes.
std::string routine_name;   // 80 characters once set
std::string error_message;  // 256 characters once set
// 0.0 doubles as the mark for "not yet computed".
double end_factor = 0.0;    // 1 + machine epsilon, set on the first dbsnak

void enter(std::string_view name) { routine_name = fixed_text(name, 80); }

// The values are formatted in list style and appended to the text, which is why the messages end
// in "=".
template <class... V>
void fail(std::string_view text, const V&... values) {
  error_message = fixed_text(std::string(text) + listio::swritel(values...), 256);
}
void fail(std::string_view text) { error_message = fixed_text(text, 256); }

// Work vectors of the recurrences: on the stack for the usual orders, from the heap beyond.
struct work_vector {
  // p points either into this object's own array or into large, so a plain copy would still refer
  // to the source's storage; the code here constructs these in place and does not copy them. small
  // starts uninitialized, hence each entry must be written before it is read.
  double small[24];
  std::vector<double> large;
  double* p;
  explicit work_vector(int n) : p(small) {
    // Users that index from 1 ask for order + 1 entries and leave entry 0 idle, so orders up to 23
    // need no allocation.
    if (n > 24) {
      large.assign(n, 0.0);
      p = large.data();
    }
  }
  double& operator[](int i) { return p[i]; }
};

// 1-based views of spans.
struct cv {
  // Holds a bare pointer without a length: the span's storage must outlive the view, and indices
  // are not checked.
  const double* p;
  double operator()(long i) const { return p[i - 1]; }
};
struct mv {
  double* p;
  double& operator()(long i) const { return p[i - 1]; }
};

// The band array entry of row r, column c.
inline double& band(std::span<double> w, int nroww, int r, int c) {
  // Columns are contiguous. With nroww = 5, row 3 of column 2 is element 2 + 5 * 1 = 7.
  return w[(r - 1) + static_cast<std::size_t>(nroww) * (c - 1)];
}
inline double band(std::span<const double> w, int nroww, int r, int c) {
  return w[(r - 1) + static_cast<std::size_t>(nroww) * (c - 1)];
}

// Builds the collocation matrix of the n sites into q; false (with the site in bad) when a
// site leaves the support of its B-spline.
bool collocation(std::span<const double> tau, std::span<const double> t, int n, int k,
                 std::span<double> values, std::span<double> q, int& bad) {
  // Each site writes k of the 2k - 1 entries its matrix row can occupy, and banfac reads the
  // others too, so they must start at zero.
  std::fill(q.begin(), q.begin() + static_cast<long>(2 * k - 1) * n, 0.0);
  cv tv{t.data()}, site{tau.data()};
  // l carries over from site to site and does not move back, which requires ascending sites: one
  // that lies left of t(l) is reported as bad.
  int l = k;
  for (int i = 1; i <= n; ++i) {
    // B_i lives on t(i) .. t(i+k), and intervals beyond n have no full set of coefficients, so l
    // must stay below this limit. For n = 5, k = 3, site 1 gives min(4, 6) = 4, allowing l = 3 at
    // most.
    const int limit = std::min(i + k, n + 1);
    l = std::max(l, i);
    if (site(i) < tv(l)) {
      bad = i;
      return false;
    }
    while (site(i) >= tv(l + 1)) {
      ++l;
      if (l >= limit) {
        // Back to the last permitted interval. A site exactly on its right end is still accepted
        // there; one beyond it has a zero diagonal entry and is rejected.
        --l;
        if (site(i) > tv(l + 1)) {
          bad = i;
          return false;
        }
        break;
      }
    }
    bsplvb(t, n + k, k, 1, site(i), l, values);
    for (int j = 1; j <= k; ++j) {
      // The k values belong to columns l - k + 1 .. l, and the diagonal sits in band row k. For k
      // = 3, i = 4, l = 5 the columns 3, 4, 5 go to band rows 4, 3, 2. The bounds kept on l above
      // guarantee rows 1 .. 2k - 1.
      const int c = l - k + j;
      band(q, 2 * k - 1, k + i - c, c) = values[j - 1];
    }
  }
  return true;
}

// The left index l of x (t(l) <= x < t(l+1)), scanning every knot interval. 0: found; 1: knots
// out of order at bad; 2: no interval (or one whose coefficients do not exist).
int search(std::span<const double> t, int n, int k, double x, int& l, int& bad) {
  // The half-open test cannot match an empty interval, so at a repeated knot the nonempty interval
  // to its right is chosen. x equal to the last knot matches nothing and gives 2.
  cv tv{t.data()};
  l = 0;
  // The scan goes on after a hit, so that a descending pair of knots farther right is still
  // reported.
  for (int i = 1; i <= n + k - 1; ++i) {
    if (tv(i) > tv(i + 1)) {
      bad = i;
      return 1;
    }
    if (tv(i) <= x && x < tv(i + 1)) l = i;
  }
  return l >= k && l <= n ? 0 : 2;
}

// de Boor's recurrence for the value at x on the interval l.
double value_on(double x, int k, std::span<const double> t, std::span<const double> c, int l) {
  // Starts from the k coefficients c(l-k+1) .. c(l) and blends neighbours in k - 1 passes until
  // a[k] is the value. For k = 2, t(l) = 0, t(l+1) = 4, x = 1 and coefficients 10, 20 the single
  // pass gives (1 * 20 + 3 * 10) / 4 = 12.5.
  cv tv{t.data()}, cc{c.data()};
  work_vector a(k + 1), dl(k + 1), dr(k + 1);
  for (int j = 1; j <= k; ++j) {
    a[j] = cc(l - k + j);
    dl[j] = x - tv(l - k + j);
  }
  for (int j = 1; j <= k - 1; ++j) dr[j] = tv(l + j) - x;
  for (int j = 1; j <= k - 1; ++j) {
    double previous = a[j];  // a(i - 1) before this pass
    for (int i = j + 1; i <= k; ++i) {
      const double old = a[i];
      // The divisor is t(l+i-j) - t(l-k+i), a stretch that contains t(l) .. t(l+1). It is nonzero
      // as long as the interval l is not empty, which is the caller's duty.
      a[i] = (dl[i] * a[i] + dr[i - j] * previous) / (dl[i] + dr[i - j]);
      previous = old;
    }
  }
  return a[k];
}

// The interval l of x on the knots of axis a ('x' or 'y'); on failure the message of that axis
// and iflag bad_order (knots not ascending) or out_of_range.
bool locate(char a, std::span<const double> t, int n, int k, double x, int& l, int& iflag,
            int bad_order, int out_of_range) {
  // iflag is left alone on success, so callers set it to 0 beforehand. bad has a meaning only when
  // the knots are out of order.
  int bad = 0;
  const int found = search(t, n, k, x, l, bad);
  if (found == 0) return true;
  const std::string kn = std::string(1, a) + "knot", i = std::string("i") + a;
  if (found == 1) {
    fail(kn + "(" + i + ") <= " + kn + "(" + i + "+1) required: " + i + "," + kn + "(" + i + ")," +
             kn + "(" + i + "+1)=",
         bad, t[bad - 1], t[bad]);
    iflag = bad_order;
  } else {
    fail(i + " with " + kn + "(" + i + ") <= " + std::string(1, a) + " < " + kn + "(" + i +
             "+1) required: " + std::string(1, a) + "=",
         x);
    iflag = out_of_range;
  }
  return false;
}

// first counts from 1, so from(s, 1) is all of s. It shifts a coefficient column to the front so
// that one-variable code can index it from 1.
std::span<const double> from(std::span<const double> s, long first) {
  return s.subspan(static_cast<std::size_t>(first - 1));
}

// Left indices of grid points along one direction: keep, next interval, or hunt.
void grid_intervals(std::span<const double> t, int n, int k, std::span<const double> p, int np,
                    std::vector<int>& left) {
  cv tv{t.data()};
  left.assign(np, 0);
  // 0 is not a usable guess, so the first huntn call bisects the whole range. Later points profit
  // from their predecessor's interval; they need not be sorted, but sorted ones are cheapest.
  int l = 0;
  for (int i = 0; i < np; ++i) {
    const double x = p[i];
    if (i == 0) {
      huntn(t, n + k, k, x, l);
    } else if (tv(l) <= x && x <= tv(l + 1)) {
    } else if (l + 1 <= n && tv(l + 1) <= x && x <= tv(l + 2)) {
      // The first test has failed, so x lies strictly right of t(l+1) and the interval taken here
      // is not empty.
      ++l;
    } else {
      // Moves just the starting guess; should it pass n, huntn discards it and searches the full
      // range.
      ++l;
      huntn(t, n + k, k, x, l);
    }
    left[i] = l;
  }
}

// Returns the 1-based position of the left knot of the first descending pair, 0 if there is none.
// Knots 0, 2, 1 give 2. Equal neighbours are allowed.
int first_decreasing(std::span<const double> t, int count) {
  for (int i = 1; i < count; ++i)
    if (t[i - 1] > t[i]) return i;
  return 0;
}

// The k B-spline values of every point on its interval: b[(i) * k + a].
std::vector<double> grid_bsplines(std::span<const double> t, int n, int k,
                                  std::span<const double> p, int np, const std::vector<int>& left) {
  // Tabulated once per point and direction, so the tensor sums over the grid need multiplications
  // alone instead of a recurrence at every grid node.
  std::vector<double> b(static_cast<std::size_t>(np) * k);
  for (int i = 0; i < np; ++i)
    bsplvb(t, n + k, k, 1, p[i], left[i],
           std::span<double>(b.data() + static_cast<std::size_t>(i) * k, k));
  return b;
}

}  // namespace

std::string get_error_message() { return error_message; }
// This is the operation entered last, which may be an inner one: a successful dbs2vl leaves
// "dbsval" here, since that evaluates its final direction.
std::string get_error_routine() { return routine_name; }

void dbsnak(int nx, std::span<const double> xvec, int kxord, std::span<double> xknot, int& iflag) {
  enter("dbsnak");
  iflag = 0;
  // 1 + epsilon is the smallest double above 1.
  if (end_factor == 0.0) end_factor = 1.0 + std::numeric_limits<double>::epsilon();
  if (kxord < 0 || kxord > nx) {
    fail("0 <= kxord <= nx is required: kxord,nx=", kxord, nx);
    iflag = 1;
    return;
  }
  cv site{xvec.data()};
  mv knot{xknot.data()};
  // The full multiplicity at the first site makes interval kxord the first one with a complete set
  // of B-splines.
  for (int i = 1; i <= kxord; ++i) knot(i) = site(1);
  const int h = kxord / 2;
  // Leaves out sites near both ends, which is the not-a-knot rule. For nx = 5, order 4 has the one
  // interior knot x(3); order 3 has the two midpoints of x(2), x(3) and of x(3), x(4). With order
  // 0 the knots are simply the sites.
  for (int i = kxord + 1; i <= nx; ++i)
    knot(i) = kxord % 2 == 0 ? site(i - h) : (site(i - h) + site(i - h - 1)) / 2;
  // For a positive last site the end knot falls just beyond it, so the half-open interval test
  // accepts that site: at 1.0 the knot is 1 + 2^-52.
  for (int i = nx + 1; i <= nx + kxord; ++i) knot(i) = site(nx) * end_factor;
}

// Raises the order in place from 1 to jhigh, so biatx needs jhigh entries and jhigh must be at
// least 1. For t(left) = 0, t(left+1) = 4, x = 1 the order-2 values are 0.75 and 0.25; at each
// order they sum to one up to rounding.
void bsplvb(std::span<const double> t, int /*lent*/, int jhigh, int /*index*/, double x, int left,
            std::span<double> biatx) {
  cv tv{t.data()};
  work_vector dl(jhigh + 1), dr(jhigh + 1);
  biatx[0] = 1.0;
  for (int j = 1; j <= jhigh - 1; ++j) {
    dr[j] = tv(left + j) - x;
    dl[j] = x - tv(left + 1 - j);
    // Every old value splits into two parts: one completes entry i, the other waits in saved for
    // entry i + 1. That lets biatx be overwritten without a second array.
    double saved = 0.0;
    for (int i = 1; i <= j; ++i) {
      // The divisor is t(left+i) - t(left+i-j), which spans the interval left, so that interval
      // must not be empty.
      const double term = biatx[i - 1] / (dr[i] + dl[j + 1 - i]);
      biatx[i - 1] = saved + dr[i] * term;
      saved = dl[j + 1 - i] * term;
    }
    biatx[j] = saved;
  }
}

// B-spline collocation matrices are totally positive, which is why elimination can do without row
// exchanges; exchanges would also widen the band. The multipliers replace the entries below the
// diagonal and U the rest, ready for banslv. Success is 1 here, unlike the 0 of the spline
// routines, so callers keep it in a separate variable.
void banfac(std::span<double> w, int nroww, int nrow, int nbandl, int nbandu, int& iflag) {
  iflag = 1;
  const int middle = nbandu + 1;
  auto W = [&](int r, int c) -> double& { return band(w, nroww, r, c); };
  if (nrow == 1) {
    if (W(middle, 1) == 0.0) iflag = 2;
    return;
  }
  // With nothing below the diagonal the matrix is its own U; a zero on the diagonal is all that
  // can go wrong.
  if (nbandl == 0) {
    for (int i = 1; i <= nrow; ++i)
      if (W(middle, i) == 0.0) {
        iflag = 2;
        return;
      }
    return;
  }
  for (int i = 1; i <= nrow - 1; ++i) {
    const double pivot = W(middle, i);
    if (pivot == 0.0) {
      iflag = 2;
      return;
    }
    // Near the lower right corner fewer than nbandl rows remain; without this bound the loop would
    // touch band cells outside the matrix.
    const int jmax = std::min(nbandl, nrow - i);
    for (int j = 1; j <= jmax; ++j) W(middle + j, i) /= pivot;
    if (nbandu == 0) continue;
    const int kmax = std::min(nbandu, nrow - i);
    // One column to the right means one band row up for the same matrix row. With nbandl = nbandu
    // = 2 the diagonal is row 3, so for c = j = 1 the entry W(3, i+1) loses W(4, i) * W(2, i+1).
    for (int c = 1; c <= kmax; ++c) {
      const double factor = W(middle - c, i + c);
      for (int j = 1; j <= jmax; ++j) W(middle - c + j, i + c) -= W(middle + j, i) * factor;
    }
  }
  // The loop ends one column early because the last pivot has nothing to eliminate, but banslv
  // still divides by it.
  if (W(middle, nrow) == 0.0) iflag = 2;
}

// Needs the same band sizes as the banfac call and a factorization that returned 1, since the
// divisions by the diagonal are not tested here. w is unchanged, so one factorization can serve
// many right-hand sides.
void banslv(std::span<const double> w, int nroww, int nrow, int nbandl, int nbandu,
            std::span<double> b) {
  const int middle = nbandu + 1;
  auto W = [&](int r, int c) { return band(w, nroww, r, c); };
  mv B{b.data()};
  if (nrow == 1) {
    B(1) /= W(middle, 1);
    return;
  }
  // Forward pass with L, whose diagonal is an implied 1; hence no division.
  if (nbandl > 0)
    for (int i = 1; i <= nrow - 1; ++i) {
      const int jmax = std::min(nbandl, nrow - i);
      for (int j = 1; j <= jmax; ++j) B(i + j) -= B(i) * W(middle + j, i);
    }
  // Without upper diagonals the main diagonal is band row 1, and the back substitution shrinks to
  // a division.
  if (nbandu <= 0) {
    for (int i = 1; i <= nrow; ++i) B(i) /= W(1, i);
    return;
  }
  // Backward pass by columns: once B(i) is final, its share is removed from the rows above. Row 1
  // has none above and is finished after the loop.
  for (int i = nrow; i >= 2; --i) {
    B(i) /= W(middle, i);
    const int jmax = std::min(nbandu, i - 1);
    for (int j = 1; j <= jmax; ++j) B(i - j) -= B(i) * W(middle - j, i);
  }
  B(1) /= W(middle, 1);
}

// Status 3, for an order or count below 1, comes on top of the two codes listed in the header.
void dbsint(int nx, std::span<const double> xvec, std::span<const double> xdata, int kx,
            std::span<const double> xknot, std::span<double> bcoef, int& iflag) {
  enter("dbsint");
  iflag = 0;
  if (kx < 1 || nx < 1) {
    fail("1 <= kx and 1 <= nx required: kx,nx=", kx, nx);
    iflag = 3;
    return;
  }
  std::vector<double> q(static_cast<std::size_t>(2 * kx - 1) * nx);
  int bad = 0;
  // bcoef lends its space for the B-spline values here, so it is already overwritten when this
  // step or the factorization fails.
  if (!collocation(xvec, xknot, nx, kx, bcoef, q, bad)) {
    fail("xknot(ix) <= xknot(ix+1) required: ix,xknot(ix),xknot(ix+1)=", bad, xknot[bad - 1],
         xknot[bad]);
    iflag = 2;
    return;
  }
  int info = 0;
  banfac(q, 2 * kx - 1, nx, kx - 1, kx - 1, info);
  if (info != 1) {
    fail("no solution of linear equation system");
    iflag = 1;
    return;
  }
  // The right-hand side can go in only now, after collocation has finished using bcoef as scratch;
  // the solve then turns it into the coefficients.
  std::copy(xdata.begin(), xdata.begin() + nx, bcoef.begin());
  banslv(q, 2 * kx - 1, nx, kx - 1, kx - 1, bcoef);
}

namespace {

// The banded collocation matrix of the points vec on the knots (order k, n points), factored
// into q; on failure the message (range_text with the end knots for points outside them) and
// iflag 3 (k or n below 1), 2 or 1 (singular).
bool factor_collocation(std::span<const double> vec, std::span<const double> knot, int n, int k,
                        std::span<double> work, std::span<double> q, std::string_view range_text,
                        int& iflag) {
  // The order and count must be checked before collocation, which computes sizes and indices from
  // them. work is scratch for the k values of each site, and its contents are of no use
  // afterwards.
  iflag = 0;
  if (k < 1 || n < 1) {
    fail("1 <= k and 1 <= n required: k,n=", k, n);
    iflag = 3;
    return false;
  }
  int bad = 0;
  if (!collocation(vec, knot, n, k, work, q, bad)) {
    fail(range_text, knot[0], knot[n + k - 1]);
    iflag = 2;
    return false;
  }
  int info = 0;
  banfac(q, 2 * k - 1, n, k - 1, k - 1, info);
  if (info != 1) {
    fail("no solution of linear equation system");
    iflag = 1;
    return false;
  }
  return true;
}

}  // namespace

// work is used twice: by the collocation step, then as the right-hand side of each data set, which
// banslv replaces with the solution.
void spli2d(std::span<const double> xyvec, int ld, std::span<const double> xydata,
            std::span<const double> xyknot, int n, int k, int m, std::span<double> work,
            std::span<double> q, std::span<double> bcoef, int& iflag) {
  enter("spli2d");
  if (!factor_collocation(xyvec, xyknot, n, k, work, q,
                          "i with knot(i) <= x/y < knot(i+1) required: knot(1),knot(n+k)=", iflag))
    return;
  // One factorization serves all m data sets, as they share sites and knots.
  for (int s = 1; s <= m; ++s) {
    for (int i = 1; i <= n; ++i)
      work[i - 1] = xydata[(i - 1) + static_cast<std::size_t>(ld) * (s - 1)];
    banslv(q, 2 * k - 1, n, k - 1, k - 1, work);
    // Swapping the indices brings the other variable to the front, so a second call can work along
    // it in the same way. With m = 3, coefficient i = 4 of set s = 2 lands at 1 + 3 * 3 = 10.
    for (int i = 1; i <= n; ++i)
      bcoef[(s - 1) + static_cast<std::size_t>(m) * (i - 1)] = work[i - 1];
  }
}

void spli3d(std::span<const double> xyzvec, int ldf, int mdf, std::span<const double> xyzdata,
            std::span<const double> xyzknot, int n, int k, int m, int l, std::span<double> work,
            std::span<double> q, std::span<double> bcoef, int ldb, int mdb, int /*nd*/,
            int& iflag) {
  enter("spli3d");
  if (!factor_collocation(
          xyzvec, xyzknot, n, k, work, q,
          "i with knot(i) <= x/y/z < knot(i+1) required: xyzknot(1),xyzknot(n+k)=", iflag))
    return;
  // Distance between neighbours along the last index. The input and output arrays may have
  // different leading dimensions, so each has its own stride.
  const std::size_t in_plane = static_cast<std::size_t>(ldf) * mdf,
                    out_plane = static_cast<std::size_t>(ldb) * mdb;
  for (int j = 1; j <= l; ++j)
    for (int i = 1; i <= m; ++i) {
      const std::size_t in = (i - 1) + static_cast<std::size_t>(ldf) * (j - 1);
      const std::size_t out = (i - 1) + static_cast<std::size_t>(ldb) * (j - 1);
      // Gathers one line across the planes into contiguous storage for banslv; the solution is
      // scattered back at the same (i, j), without a transposition.
      for (int p = 0; p < n; ++p) work[p] = xyzdata[in + in_plane * p];
      banslv(q, 2 * k - 1, n, k - 1, k - 1, work);
      for (int p = 0; p < n; ++p) bcoef[out + out_plane * p] = work[p];
    }
}

void dbs2in(int nx, std::span<const double> xvec, int ny, std::span<const double> yvec,
            std::span<const double> xydata, int ldf, int kx, int ky, std::span<const double> xknot,
            std::span<const double> yknot, std::span<double> bcoef, int& iflag) {
  // scratch holds ny by nx values and work one line of either direction, so the larger count
  // covers both passes.
  const int nmax = std::max(nx, ny);
  std::vector<double> scratch(static_cast<std::size_t>(nmax) * nmax), work(nmax);
  // The inner maximum keeps the size from going negative for an order below 1, so that spli2d gets
  // the chance to report it with status 3.
  std::vector<double> q(std::max(static_cast<std::size_t>(nx) * std::max(2 * kx - 1, 1),
                                 static_cast<std::size_t>(ny) * std::max(2 * ky - 1, 1)));
  spli2d(xvec, ldf, xydata, xknot, nx, kx, ny, work, q, scratch, iflag);
  if (iflag != 0) return;
  // The first pass solved along x and left its result as (ny, nx). This one solves along y with
  // leading dimension ny, and its transposition restores the order (nx, ny).
  spli2d(yvec, ny, scratch, yknot, ny, ky, nx, work, q, bcoef, iflag);
}

void dbs3in(int nx, std::span<const double> xvec, int ny, std::span<const double> yvec, int nz,
            std::span<const double> zvec, std::span<const double> xyzdata, int ldf, int mdf, int kx,
            int ky, int kz, std::span<const double> xknot, std::span<const double> yknot,
            std::span<const double> zknot, std::span<double> bcoef, int& iflag) {
  const std::size_t plane = static_cast<std::size_t>(nx) * ny;
  std::vector<double> scratch(plane * nz), work(nz);
  std::vector<double> q(static_cast<std::size_t>(nz) * std::max(2 * kz - 1, 1));
  // Solves along z first; scratch then holds nz planes of nx by ny values, each a two-variable
  // problem of its own.
  spli3d(zvec, ldf, mdf, xyzdata, zknot, nz, kz, nx, ny, work, q, scratch, nx, ny, nz, iflag);
  if (iflag != 0) return;
  // Stops at the first failing plane, leaving the later ones of bcoef unwritten. A failure carries
  // the name spli2d, the routine that detected it.
  for (int c = 0; c < nz; ++c) {
    dbs2in(nx, xvec, ny, yvec, std::span<const double>(scratch).subspan(plane * c, plane), nx, kx,
           ky, xknot, yknot, bcoef.subspan(plane * c, plane), iflag);
    if (iflag != 0) return;
  }
}

double dbsdca(int iderx, double x, int kx, std::span<const double> xknot, int /*nx*/,
              std::span<const double> bcoef, int leftx) {
  // A spline of order kx has degree kx - 1, so higher derivatives vanish; negative orders are
  // answered with 0 as well.
  if (iderx < 0 || iderx >= kx) return 0.0;
  if (iderx == 0) return value_on(x, kx, xknot, bcoef, leftx);
  cv tv{xknot.data()}, cc{bcoef.data()};
  const int k = kx, m = iderx, l = leftx;
  work_vector b(k - m), a(k + 1);
  // Differentiating m times lowers the order to k - m, so that many B-splines on the same interval
  // suffice. The 0 is the length argument, which bsplvb ignores.
  bsplvb(xknot, 0, k - m, 1, x, l, std::span<double>(b.p, k - m));
  for (int j = 1; j <= k; ++j) a[j] = cc(l - k + j);
  // Each pass turns the coefficients into those of the next derivative by scaled differences. For
  // k = 2, m = 1, knots 0 and 4 around x and coefficients 10, 20 the result is 1 * (20 - 10) / 4 =
  // 2.5. The knot difference spans the interval l, which must not be empty.
  for (int i = 1; i <= m; ++i)
    for (int j = k; j >= i + 1; --j)  // downwards: a(j - 1) still holds the previous pass
      a[j] = (k - i) * (a[j] - a[j - 1]) / (tv(l + j - i) - tv(l + j - k));
  double s = 0.0;
  // After m passes just a[m+1] .. a[k] hold derivative coefficients; the lower entries are
  // leftovers.
  for (int j = 1; j <= k - m; ++j) s += a[m + j] * b[j - 1];
  return s;
}

// A failure also returns 0.0, which may be a genuine value, so iflag has to be consulted.
double dbsval(double x, int kx, std::span<const double> xknot, int nx,
              std::span<const double> bcoef, int& iflag) {
  enter("dbsval");
  iflag = 0;
  int l = 0;
  if (!locate('x', xknot, nx, kx, x, l, iflag, 1, 2)) return 0.0;
  return value_on(x, kx, xknot, bcoef, l);
}

double dbsder(int iderx, double x, int kx, std::span<const double> xknot, int nx,
              std::span<const double> bcoef, int& iflag) {
  enter("dbsder");
  iflag = 0;
  int l = 0;
  if (!locate('x', xknot, nx, kx, x, l, iflag, 1, 2)) return 0.0;
  return dbsdca(iderx, x, kx, xknot, nx, bcoef, l);
}

namespace {

// dbs2vl / dbs2dr after entering their name.
double two_variables(int iderx, int idery, double x, double y, int kx, int ky,
                     std::span<const double> xknot, std::span<const double> yknot, int nx, int ny,
                     std::span<const double> bcoef, int& iflag) {
  // Both intervals are found before anything is evaluated; codes 1 and 2 concern x, 3 and 4
  // concern y.
  iflag = 0;
  int lx = 0, ly = 0;
  if (!locate('x', xknot, nx, kx, x, lx, iflag, 1, 2)) return 0.0;
  if (!locate('y', yknot, ny, ky, y, ly, iflag, 3, 4)) return 0.0;
  // Evaluating ky coefficient columns at x leaves ky numbers that act as the coefficients of a
  // one-variable spline in y.
  std::vector<double> w(ky);
  for (int j = 1; j <= ky; ++j)
    w[j - 1] = dbsdca(iderx, x, kx, xknot, nx,
                      from(bcoef, 1 + static_cast<long>(nx) * (ly - ky + j - 1)), lx);
  // The matching knots are yknot(ly-ky+1) .. yknot(ly+ky). For ky = 3, ly = 5 these are knots 3 to
  // 8, and y lies between positions 3 and 4 of the piece. The piece is a complete spline with ky
  // coefficients, so the one-variable routines can take it as it is.
  const auto local =
      yknot.subspan(static_cast<std::size_t>(ly - ky), static_cast<std::size_t>(2 * ky));
  return idery == 0 ? dbsval(y, ky, local, ky, w, iflag)
                    : dbsder(idery, y, ky, local, ky, w, iflag);
}

// derivative: the x-y evaluations are those of dbs2dr (the routine named in their failures),
// else of dbs2vl.
double three_variables(bool derivative, int iderx, int idery, int iderz, double x, double y,
                       double z, int kx, int ky, int kz, std::span<const double> xknot,
                       std::span<const double> yknot, std::span<const double> zknot, int nx, int ny,
                       int nz, std::span<const double> bcoef, int& iflag) {
  // Codes 1 and 2 describe z when set here, while two_variables gives them for x; the message
  // tells which axis is meant.
  iflag = 0;
  int lz = 0, bad = 0;
  const int found = search(zknot, nz, kz, z, lz, bad);
  if (found == 1) {
    fail("zknot(iz) <= zknot(iz+1) required: iz,zknot(iz),zknot(iz+1)=", bad, zknot[bad - 1],
         zknot[bad]);
    iflag = 1;
    return 0.0;
  }
  if (found == 2) {
    // No interval holds z: the knots around it are the ends of the range.
    fail("iz with zknot(iz) <= z < zknot(iz+1) required: zknot(iz),z,zknot(iz+1)=", zknot[0], z,
         zknot[nz + kz - 1]);
    iflag = 2;
    return 0.0;
  }
  const std::size_t plane = static_cast<std::size_t>(nx) * ny;
  std::vector<double> w(kz);
  // The loop does not stop on a failure: all slices share x, y and their knots, so the interval
  // search ends the same way for each, and one test afterwards is enough.
  for (int j = 1; j <= kz; ++j) {
    const auto slice = bcoef.subspan(plane * (lz - kz + j - 1), plane);
    // Repeated for every slice because the final step of two_variables leaves the name dbsval or
    // dbsder behind.
    enter(derivative ? "dbs2dr" : "dbs2vl");
    w[j - 1] = two_variables(iderx, idery, x, y, kx, ky, xknot, yknot, nx, ny, slice, iflag);
  }
  if (iflag != 0) return 0.0;
  const auto local =
      zknot.subspan(static_cast<std::size_t>(lz - kz), static_cast<std::size_t>(2 * kz));
  return iderz == 0 ? dbsval(z, kz, local, kz, w, iflag)
                    : dbsder(iderz, z, kz, local, kz, w, iflag);
}

}  // namespace

double dbs2vl(double x, double y, int kx, int ky, std::span<const double> xknot,
              std::span<const double> yknot, int nx, int ny, std::span<const double> bcoef,
              int& iflag) {
  enter("dbs2vl");
  return two_variables(0, 0, x, y, kx, ky, xknot, yknot, nx, ny, bcoef, iflag);
}

double dbs2dr(int iderx, int idery, double x, double y, int kx, int ky,
              std::span<const double> xknot, std::span<const double> yknot, int nx, int ny,
              std::span<const double> bcoef, int& iflag) {
  enter("dbs2dr");
  return two_variables(iderx, idery, x, y, kx, ky, xknot, yknot, nx, ny, bcoef, iflag);
}

// The name dbs3vl remains for failures in z; those in x or y are reported as dbs2vl.
double dbs3vl(double x, double y, double z, int kx, int ky, int kz, std::span<const double> xknot,
              std::span<const double> yknot, std::span<const double> zknot, int nx, int ny, int nz,
              std::span<const double> bcoef, int& iflag) {
  enter("dbs3vl");
  return three_variables(false, 0, 0, 0, x, y, z, kx, ky, kz, xknot, yknot, zknot, nx, ny, nz,
                         bcoef, iflag);
}

double dbs3dr(int iderx, int idery, int iderz, double x, double y, double z, int kx, int ky, int kz,
              std::span<const double> xknot, std::span<const double> yknot,
              std::span<const double> zknot, int nx, int ny, int nz, std::span<const double> bcoef,
              int& iflag) {
  enter("dbs3dr");
  return three_variables(true, iderx, idery, iderz, x, y, z, kx, ky, kz, xknot, yknot, zknot, nx,
                         ny, nz, bcoef, iflag);
}

// Brackets x between jlo and jhi with steps that double, then bisects the bracket. x outside the
// range ends in the first or last permitted interval, so range tests belong to the caller.
void huntn(std::span<const double> xx, int n, int kord, double x, int& jlo) {
  cv X{xx.data()};
  int jhi = 0;
  const int top = n - kord;
  // An unusable guess skips the hunt and hands the whole range to the bisection.
  if (jlo <= kord || jlo > top) {
    jlo = kord;
    jhi = top + 1;
  } else if (x >= X(jlo)) {
    // Upward hunt. From 10 with x inside interval 15 the brackets are 10..11, 11..13 and 13..17,
    // provided the top allows it; bisection then needs two steps.
    int step = 1;
    jhi = jlo + 1;
    while (true) {
      if (jhi > top) {
        jhi = top + 1;
        break;
      }
      if (x < X(jhi)) break;
      jlo = jhi;
      step *= 2;
      jhi = jlo + step;
    }
  } else {
    // Downward hunt, mirrored: the old jlo is known to lie right of x and becomes the upper end.
    jhi = jlo;
    jlo = jlo - 1;
    int step = 1;
    while (true) {
      if (jlo <= kord) {
        jlo = kord;
        break;
      }
      if (x >= X(jlo)) break;
      jhi = jlo;
      step *= 2;
      jlo = jhi - step;
    }
  }
  while (jhi - jlo > 1) {
    const int jm = (jhi + jlo) / 2;
    // The strict comparison sends x on a knot to the left half, so a point on the last knot stays
    // in the interval before it.
    if (x > X(jm))
      jlo = jm;
    else
      jhi = jm;
  }
}

namespace {

// The knot and range tests of one direction of a grid operation; codes order, range.
bool grid_direction(std::span<const double> t, int n, int k, std::span<const double> p, int np,
                    int order_code, int range_code, const char* order_text, const char* range_text,
                    std::vector<int>& left, int& iflag) {
  // The order must be tested first, because the first and last knots are the extremes only of an
  // ordered sequence.
  if (const int bad = first_decreasing(t, n + k)) {
    fail(order_text, bad, t[bad - 1], t[bad]);
    iflag = order_code;
    return false;
  }
  // Both ends are accepted, unlike in search. All points are tested before any interval is
  // computed, so a bad point anywhere rejects the whole grid and val stays untouched.
  for (int i = 0; i < np; ++i)
    if (p[i] < t[0] || p[i] > t[n + k - 1]) {
      fail(range_text, p[i]);
      iflag = range_code;
      return false;
    }
  grid_intervals(t, n, k, p, np, left);
  return true;
}

}  // namespace

void dbs1gd(int iderx, int nxvec, std::span<const double> xvec, int kx,
            std::span<const double> xknot, int nx, std::span<const double> bcoef,
            std::span<double> val, int& iflag) {
  enter("dbs1gd");
  iflag = 0;
  std::vector<int> lx;
  if (!grid_direction(xknot, nx, kx, xvec, nxvec, 1, 2,
                      "xknot(ix) <= xknot(ix+1) required: ix,xknot(ix),xknot(ix+1)=",
                      "ix with xknot(ix) <= x < xknot(ix+1) required: x=", lx, iflag))
    return;
  // Plain values are sums of kx tabulated B-splines times coefficients lx - kx + 1 .. lx.
  // Derivatives go point by point through dbsdca, which also supplies the zeros for orders outside
  // its range.
  if (iderx == 0) {
    const auto bx = grid_bsplines(xknot, nx, kx, xvec, nxvec, lx);
    for (int i = 0; i < nxvec; ++i) {
      double s = 0.0;
      for (int a = 1; a <= kx; ++a)
        s += bx[static_cast<std::size_t>(i) * kx + a - 1] * bcoef[lx[i] - kx + a - 1];
      val[i] = s;
    }
  } else {
    for (int i = 0; i < nxvec; ++i) val[i] = dbsdca(iderx, xvec[i], kx, xknot, nx, bcoef, lx[i]);
  }
}

void dbs2gd(int iderx, int idery, int nxvec, std::span<const double> xvec, int nyvec,
            std::span<const double> yvec, int kx, int ky, std::span<const double> xknot,
            std::span<const double> yknot, int nx, int ny, std::span<const double> bcoef,
            std::span<double> val, int ldf, int& iflag) {
  enter("dbs2gd");
  iflag = 0;
  std::vector<int> lx, ly;
  if (!grid_direction(xknot, nx, kx, xvec, nxvec, 1, 2,
                      "xknot(i) <= xknot(i+1) required: i,xknot(i),xknot(i+1)=",
                      "ix with xknot(ix) <= x < xknot(ix+1) required: x=", lx, iflag))
    return;
  if (!grid_direction(yknot, ny, ky, yvec, nyvec, 3, 4,
                      "yknot(i) <= yknot(i+1) required: i,yknot(i),yknot(i+1)=",
                      "iy with yknot(iy) <= y < yknot(iy+1) required: y=", ly, iflag))
    return;
  // Zero-based, with ldf as the stride between y columns; it may exceed nxvec, and the cells
  // between are not written.
  auto out = [&](int i, int j) -> double& { return val[i + static_cast<std::size_t>(ldf) * j]; };
  if (iderx == 0 && idery == 0) {
    const auto bx = grid_bsplines(xknot, nx, kx, xvec, nxvec, lx);
    const auto by = grid_bsplines(yknot, ny, ky, yvec, nyvec, ly);
    for (int j = 0; j < nyvec; ++j)
      for (int i = 0; i < nxvec; ++i) {
        double s = 0.0;
        // col points at the first of the kx coefficients needed in this column. With nx = 10, kx =
        // ky = 3, lx = 5, ly = 4 and b = 1 the offset is 10 * 1 + 2 = 12, coefficient (3, 2).
        for (int b = 1; b <= ky; ++b) {
          const double* col =
              bcoef.data() + static_cast<std::size_t>(nx) * (ly[j] - ky + b - 1) + (lx[i] - kx);
          double sx = 0.0;
          for (int a = 1; a <= kx; ++a)
            sx += bx[static_cast<std::size_t>(i) * kx + a - 1] * col[a - 1];
          s += by[static_cast<std::size_t>(j) * ky + b - 1] * sx;
        }
        out(i, j) = s;
      }
  } else if (iderx < kx && idery < ky) {
    // On the intervals found above: a point on the last knot belongs to the grid's range.
    std::vector<double> w(ky);
    for (int j = 0; j < nyvec; ++j)
      for (int i = 0; i < nxvec; ++i) {
        for (int b = 1; b <= ky; ++b)
          w[b - 1] = dbsdca(iderx, xvec[i], kx, xknot, nx,
                            from(bcoef, 1 + static_cast<long>(nx) * (ly[j] - ky + b - 1)), lx[i]);
        const auto local =
            yknot.subspan(static_cast<std::size_t>(ly[j] - ky), static_cast<std::size_t>(2 * ky));
        // In the cut-out knots the interval of y has index ky by construction, so no search is
        // needed.
        out(i, j) = dbsdca(idery, yvec[j], ky, local, ky, w, ky);
      }
  } else {
    // A derivative order not below the spline order in either direction makes the result zero
    // everywhere; knots and points have been tested all the same.
    for (int j = 0; j < nyvec; ++j)
      for (int i = 0; i < nxvec; ++i) out(i, j) = 0.0;
  }
}

void dbs3gd(int iderx, int idery, int iderz, int nxvec, std::span<const double> xvec, int nyvec,
            std::span<const double> yvec, int nzvec, std::span<const double> zvec, int kx, int ky,
            int kz, std::span<const double> xknot, std::span<const double> yknot,
            std::span<const double> zknot, int nx, int ny, int nz, std::span<const double> bcoef,
            std::span<double> val, int ldf, int mdf, int& iflag) {
  enter("dbs3gd");
  iflag = 0;
  std::vector<int> lx, ly, lz;
  if (!grid_direction(xknot, nx, kx, xvec, nxvec, 1, 2,
                      "xknot(i) <= xknot(i+1) required: i,xknot(i),xknot(i+1)=",
                      "ix with xknot(ix) <= x < xknot(ix+1) required: x=", lx, iflag))
    return;
  if (!grid_direction(yknot, ny, ky, yvec, nyvec, 3, 4,
                      "yknot(i) <= yknot(i+1) required: i,yknot(i),yknot(i+1)=",
                      "iy with yknot(iy) <= y < yknot(iy+1) required: y=", ly, iflag))
    return;
  // Each direction has its own pair of codes, so here the status alone identifies axis and cause.
  if (!grid_direction(zknot, nz, kz, zvec, nzvec, 5, 6,
                      "zknot(i) <= zknot(i+1) required: i,zknot(i),zknot(i+1)=",
                      "iz with zknot(iz) <= z < zknot(iz+1) required: z=", lz, iflag))
    return;
  auto out = [&](int i, int j, int l) -> double& {
    return val[i + static_cast<std::size_t>(ldf) * (j + static_cast<std::size_t>(mdf) * l)];
  };
  if (iderx == 0 && idery == 0 && iderz == 0) {
    const auto bx = grid_bsplines(xknot, nx, kx, xvec, nxvec, lx);
    const auto by = grid_bsplines(yknot, ny, ky, yvec, nyvec, ly);
    const auto bz = grid_bsplines(zknot, nz, kz, zvec, nzvec, lz);
    const std::size_t plane = static_cast<std::size_t>(nx) * ny;
    for (int l = 0; l < nzvec; ++l)
      for (int j = 0; j < nyvec; ++j)
        for (int i = 0; i < nxvec; ++i) {
          double s = 0.0;
          // The x sum is innermost because those coefficients are adjacent in memory. Each grid
          // node combines kx * ky * kz coefficients.
          for (int c = 1; c <= kz; ++c) {
            double sy = 0.0;
            for (int b = 1; b <= ky; ++b) {
              const double* col = bcoef.data() + plane * (lz[l] - kz + c - 1) +
                                  static_cast<std::size_t>(nx) * (ly[j] - ky + b - 1) +
                                  (lx[i] - kx);
              double sx = 0.0;
              for (int a = 1; a <= kx; ++a)
                sx += bx[static_cast<std::size_t>(i) * kx + a - 1] * col[a - 1];
              sy += by[static_cast<std::size_t>(j) * ky + b - 1] * sx;
            }
            s += bz[static_cast<std::size_t>(l) * kz + c - 1] * sy;
          }
          out(i, j, l) = s;
        }
  } else if (iderx < kx && idery < ky && iderz < kz) {
    // As dbs3dr, but on the intervals found above (the last knot is in the grid's range).
    const std::size_t plane = static_cast<std::size_t>(nx) * ny;
    // Allocated once and refilled for every grid node.
    std::vector<double> wy(ky), wz(kz);
    for (int l = 0; l < nzvec; ++l)
      for (int j = 0; j < nyvec; ++j)
        for (int i = 0; i < nxvec; ++i) {
          // Collapses one variable at a time: x gives the ky entries of wy, y reduces these to one
          // entry of wz per plane, and z finishes with the kz entries of wz.
          for (int c = 1; c <= kz; ++c) {
            const auto slice = bcoef.subspan(plane * (lz[l] - kz + c - 1), plane);
            for (int b = 1; b <= ky; ++b)
              wy[b - 1] =
                  dbsdca(iderx, xvec[i], kx, xknot, nx,
                         from(slice, 1 + static_cast<long>(nx) * (ly[j] - ky + b - 1)), lx[i]);
            const auto ylocal = yknot.subspan(static_cast<std::size_t>(ly[j] - ky),
                                              static_cast<std::size_t>(2 * ky));
            wz[c - 1] = dbsdca(idery, yvec[j], ky, ylocal, ky, wy, ky);
          }
          const auto zlocal =
              zknot.subspan(static_cast<std::size_t>(lz[l] - kz), static_cast<std::size_t>(2 * kz));
          out(i, j, l) = dbsdca(iderz, zvec[l], kz, zlocal, kz, wz, kz);
        }
  } else {
    // As in two variables, one derivative order at or above its spline order is enough for zeros
    // throughout.
    for (int l = 0; l < nzvec; ++l)
      for (int j = 0; j < nyvec; ++j)
        for (int i = 0; i < nxvec; ++i) out(i, j, l) = 0.0;
  }
}

}  // namespace sorvane::bspline
