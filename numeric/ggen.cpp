#include "numeric/ggen.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/sphere_cutoff.hpp"
#include "numeric/gvect.hpp"
#include "numeric/hpsort.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane {

namespace {

using fft_support::inside_cutoff;
using fft_types::fft_dlay_descriptor;
using triple = std::array<int, 3>;

constexpr double eps8 = 1.0e-8;

// The column (i, j) of the layout's x-y plane, as a 1-based position of isind.
int column_position(const fft_dlay_descriptor& d, int i, int j) {
  int m1 = i % d.nr1 + 1;
  if (m1 < 1) m1 += d.nr1;
  int m2 = j % d.nr2 + 1;
  if (m2 < 1) m2 += d.nr2;
  return m1 + (m2 - 1) * d.nr1x;
}

bool column_held(const fft_dlay_descriptor& d, int i, int j) {
  return d.isind(column_position(d, i, j)) != 0;
}

// i b1 + j b2 + k b3, component by component in the order the stick counts use, so that the
// same vectors pass the cutoff tests here and there.
std::array<double, 3> cartesian(fview<const double, 2> bg, int i, int j, int k) {
  std::array<double, 3> t{};
  for (int c = 1; c <= 3; ++c) t[c - 1] = i * bg(c, 1) + j * bg(c, 2) + k * bg(c, 3);
  return t;
}

double squared(const std::array<double, 3>& t) {
  double s = 0.0;
  for (double x : t) s += x * x;
  return s;
}

// Position in the layout's local array of the vector with 1-based grid indices n (already
// folded into the grid); 0 when its column is not held here.
int fft_position(const fft_dlay_descriptor& d, const triple& n) {
  const int stick = d.isind(n[0] + (n[1] - 1) * d.nr1x);
  if (stick == 0) return 0;
  return n[2] + (stick - 1) * d.nr3x;
}

// Grid indices n_d = m_d + 1 of Miller indices m, raised by the grid size when below 1; false
// when one lies beyond the grid.
bool folded(const fft_dlay_descriptor& d, const triple& m, triple& n) {
  const int nr[3] = {d.nr1, d.nr2, d.nr3};
  for (int c = 0; c < 3; ++c) {
    n[c] = m[c] + 1;
    if (n[c] < 1) n[c] += nr[c];
    if (n[c] > nr[c] || n[c] < 1) return false;
  }
  return true;
}

void check_layout(const fft_dlay_descriptor& d, const char* which) {
  if (d.nr1 < 1 || d.nr2 < 1 || d.nr3 < 1 || !d.isind.held() ||
      d.isind.size() < 1L * d.nr1x * d.nr2)
    errore("ggen", std::string("the ") + which + " FFT layout is not set", 1);
}

// Both FFT positions of a vector with Miller indices m (routine names the failing step).
void place(const char* routine, int n, const triple& m, bool smooth_too, int& dense_pos,
           int* smooth_pos) {
  triple k{};
  if (!folded(fft_base::dfft_dense, m, k)) errore(routine, "Mesh too small?", n);
  dense_pos = fft_position(fft_base::dfft_dense, k);
  if (dense_pos == 0) errore(routine, "G-vector column not held by this process", n);
  if (!smooth_too) return;
  if (!folded(fft_base::dffts, m, k)) errore(routine, "Mesh too small?", n);
  *smooth_pos = fft_position(fft_base::dffts, k);
  if (*smooth_pos == 0) errore(routine, "G-vector column not held by this process", n);
}

}  // namespace

void ggen(bool gamma_only, fview<const double, 2> at, fview<const double, 2> bg,
          std::optional<MPI_Comm> comm, std::optional<bool> no_global_sort) {
  using namespace gvect;
  using gvecs::gcut_smooth;
  using gvecs::ngms;
  using gvecs::nls;
  using gvecs::nlsm;

  if (no_global_sort && !comm)
    errore("ggen", " wrong subroutine arguments, communicator is missing ", 1);
  if (comm && !no_global_sort)
    errore("ggen", " wrong subroutine arguments, parameter no_global_sort is missing ", 1);
  const bool global_sort = !(no_global_sort && *no_global_sort);
  const fft_dlay_descriptor& dense = fft_base::dfft_dense;
  check_layout(dense, "dense");
  check_layout(fft_base::dffts, "smooth");
  if (at.size() < 9 || bg.size() < 9) errore("ggen", "at and bg must be 3 x 3", 1);

  int capacity = ngm_g, capacity_s = gvecs::ngms_g;
  int mype = 0, npe = 1;
  std::vector<int> ngmpe;
  if (!global_sort) {
    capacity = ngm;
    capacity_s = ngms;
    mype = mp::mp_rank(*comm);
    npe = mp::mp_size(*comm);
    ngmpe.assign(npe, 0);
  }
  const int ngm_expected = ngm, ngms_expected = ngms;
  ngm = 0;
  ngms = 0;

  std::vector<triple> mill_unsorted(capacity);
  farray<double, 1> g2sort(capacity);
  g2sort.fill(1.0e20);

  // The scan: i outermost, k innermost; the gamma-only half space x > 0, or x = 0 and y > 0,
  // or x = y = 0 and z >= 0.
  const int ni = (dense.nr1 - 1) / 2, nj = (dense.nr2 - 1) / 2, nk = (dense.nr3 - 1) / 2;
  for (int i = -ni; i <= ni; ++i) {
    if (gamma_only && i < 0) continue;
    for (int j = -nj; j <= nj; ++j) {
      if (gamma_only && i == 0 && j < 0) continue;
      if (!global_sort && !column_held(dense, i, j)) continue;
      for (int k = -nk; k <= nk; ++k) {
        if (gamma_only && i == 0 && j == 0 && k < 0) continue;
        const double tt = squared(cartesian(bg, i, j, k));
        if (!inside_cutoff(tt, gcutm)) continue;
        ++ngm;
        if (inside_cutoff(tt, gcut_smooth)) ++ngms;
        if (ngm > capacity) errore("ggen 1", "too many g-vectors", ngm);
        mill_unsorted[ngm - 1] = {i, j, k};
        g2sort(ngm) = tt > eps8 ? tt : 0.0;
      }
    }
  }

  if (!global_sort) {
    ngmpe[mype] = ngm;
    mp::mp_sum(ngmpe, *comm);
  }
  if (ngm != capacity) errore("ggen", "g-vectors missing !", std::abs(ngm - capacity));
  if (ngms != capacity_s) errore("ggen", "smooth g-vectors missing !", std::abs(ngms - capacity_s));

  // Ascending |G|^2; values within 1e-8 keep the scan order.
  farray<int, 1> igsrt(std::max(capacity, 1));
  igsrt(1) = 0;
  hpsort_eps(ngm, g2sort.view(), igsrt.view(), eps8);
  std::vector<triple> mill_sorted(capacity);
  for (int p = 1; p <= ngm; ++p) mill_sorted[p - 1] = mill_unsorted[igsrt(p) - 1];
  // Lengths within 1e-8 of each other may straddle the smooth cutoff in either order; the smooth
  // vectors must lead, since nls and nlsm cover the first ngms.
  std::stable_partition(mill_sorted.begin(), mill_sorted.begin() + ngm, [&](const triple& m) {
    return inside_cutoff(squared(cartesian(bg, m[0], m[1], m[2])), gcut_smooth);
  });
  g2sort.deallocate();
  igsrt.deallocate();
  mill_unsorted = {};

  int offset = 0;
  for (int r = 0; r < mype; ++r) offset += ngmpe[r];

  const int total = ngm;
  ngm = 0;
  ngms = 0;
  for (int p = 1; p <= total; ++p) {
    const auto& [i, j, k] = mill_sorted[p - 1];
    if (global_sort && !column_held(dense, i, j)) continue;
    ++ngm;
    if (ngm > ngm_expected) errore("ggen 2", "too many g-vectors", ngm);
    ig_l2g(ngm) = p + offset;
    const auto t = cartesian(bg, i, j, k);
    for (int c = 1; c <= 3; ++c) g(c, ngm) = t[c - 1];
    gg(ngm) = squared(t);
    if (inside_cutoff(gg(ngm), gcut_smooth)) ++ngms;
  }
  if (ngm != ngm_expected)
    errore("ggen", "g-vectors (ngm) missing !", std::abs(ngm - ngm_expected));
  if (ngms != ngms_expected)
    errore("ggen", "g-vectors (ngms) missing !", std::abs(ngms - ngms_expected));

  // A process without vectors holds no G = 0.
  first_nonzero_g = ngm >= 1 && gg(1) <= eps8 ? 2 : 1;

  for (int n = 1; n <= ngm; ++n) {
    triple m{};
    for (int d = 1; d <= 3; ++d) {
      double x = 0.0;
      for (int c = 1; c <= 3; ++c) x += g(c, n) * at(c, d);
      m[d - 1] = static_cast<int>(std::lround(x));
      mill(d, n) = m[d - 1];
    }
    int smooth_pos = 0;
    place("ggen", n, m, n <= ngms, nl(n), &smooth_pos);
    if (n <= ngms) nls(n) = smooth_pos;
  }
  mill_sorted = {};

  if (gamma_only) {
    for (int n = 1; n <= ngm; ++n) {
      const triple m = {-mill(1, n), -mill(2, n), -mill(3, n)};
      int smooth_pos = 0;
      place("index_minusg", n, m, n <= ngms, nlm(n), &smooth_pos);
      if (n <= ngms) nlsm(n) = smooth_pos;
    }
  }
}

}  // namespace sorvane
