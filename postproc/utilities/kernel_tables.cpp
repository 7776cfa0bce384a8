/*
 * Each table comes from one pipeline, make_table, which is handed a real-space kernel as a
 * callable. A process takes its block of pairs, samples the kernel on the radial grid, transforms
 * each column in place and derives spline coefficients from the transformed column. Rank 0 then
 * writes the header, all kernel columns and after them all second derivatives, in pair order. The
 * block limits from proc_indices are computed alike on every process, and the collective calls
 * rely on that agreement.
 */
#include "postproc/utilities/kernel_tables.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_gather.hpp"

namespace sorvane::kernel_tables {

// Ascending values; the order defines the pair numbering and the mesh goes into the file header,
// so table and mesh must change together.
const std::array<double, n_q> vdw_q_mesh = {1.0e-5,
                                            0.0449420825586261,
                                            0.0975593700991365,
                                            0.159162633466142,
                                            0.231286496836006,
                                            0.315727667369529,
                                            0.414589693721418,
                                            0.530335368404141,
                                            0.665848079422965,
                                            0.824503639537924,
                                            1.01025438252095,
                                            1.22772762136457,
                                            1.48234092117491,
                                            1.78043705835953,
                                            2.12944202813364,
                                            2.53805003653458,
                                            3.01644008535668,
                                            3.57652954544246,
                                            4.23227103519872,
                                            5.0};

const std::array<double, n_q> rvv10_q_mesh = {1.0e-4,
                                              3.0e-4,
                                              0.0005893850845618885,
                                              0.001008103720396345,
                                              0.00161395835958931,
                                              0.002490584839564653,
                                              0.003758997979748929,
                                              0.005594297198907115,
                                              0.008249838297569416,
                                              0.01209220822453922,
                                              0.01765183095571029,
                                              0.02569619042667097,
                                              0.03733577865542191,
                                              0.05417739477463518,
                                              0.07854595729872216,
                                              0.113805449932145,
                                              0.164823306218807,
                                              0.238642339497217,
                                              0.345452975434964,
                                              0.5};

namespace {

constexpr double pi = std::numbers::pi;
constexpr double eps = 1.0e-15;
constexpr int table_unit = 21;
constexpr const char* number_format = "(1p4e23.14)";

}  // namespace

// Row i of the triangle ends at pair i(i+1)/2. For p = 5, rows 1 and 2 end at 1 and 3 and row 3 at
// 6, so i = 3 and j = 5 - 3 = 2. Requires p >= 1.
std::array<int, 2> pair_of(int p) {
  int i = 1;
  while (i * (i + 1) / 2 < p) ++i;
  return {i, p - i * (i - 1) / 2};
}

farray<int, 2> proc_indices(int nproc, bool repeat_last) {
  farray<int, 2> idx(nproc, 2);
  // The first `extra` processes get one pair more, which makes block 1 the largest. Four processes
  // get 53, 53, 52 and 52 pairs: 1-53, 54-106, 107-158, 159-210.
  const int base = n_pairs / nproc, extra = n_pairs % nproc;
  int next = 1;
  for (int p = 1; p <= nproc; ++p) {
    if (p > n_pairs) {
      idx(p, 1) = repeat_last ? n_pairs : n_pairs + 1;
      idx(p, 2) = n_pairs;
      continue;
    }
    const int count = base + (p <= extra ? 1 : 0);
    idx(p, 1) = next;
    idx(p, 2) = next + count - 1;
    next += count;
  }
  return idx;
}

// Newton iteration finds the roots of the Legendre polynomial P_n on (-1, 1), and the results are
// scaled to [x1, x2]. Only half the roots are sought because they are symmetric about 0. For n = 2
// on [0, 1] the root 0.57735 gives nodes 0.2113 and 0.7887 with weights 0.5 each.
void gauss_legendre(int n, double x1, double x2, std::vector<double>& x, std::vector<double>& w) {
  x.assign(static_cast<std::size_t>(n), 0.0);
  w.assign(static_cast<std::size_t>(n), 0.0);
  const double xm = 0.5 * (x2 + x1), xl = 0.5 * (x2 - x1);
  for (int i = 1; i <= (n + 1) / 2; ++i) {
    // Close estimate of the i-th largest root, so that each start converges to its own root.
    double z = std::cos(pi * (i - 0.25) / (n + 0.5));
    double dp = 0.0;
    for (;;) {
      double p1 = 1.0, p2 = 0.0;
      for (int k = 1; k <= n; ++k) {
        const double p3 = p2;
        p2 = p1;
        p1 = ((2.0 * k - 1.0) * z * p2 - (k - 1.0) * p3) / k;
      }
      // After the recurrence p1 is P_n(z) and p2 is P_(n-1)(z), which together give the
      // derivative. The nodes lie strictly inside (-1, 1), so the divisor is not zero.
      dp = n * (z * p1 - p2) / (z * z - 1.0);
      const double z_new = z - p1 / dp;
      const bool done = std::abs(z_new - z) <= 1.0e-14;
      z = z_new;
      if (done) break;
    }
    // z falls as i grows, hence the minus sign for ascending nodes. For odd n the middle root
    // fills the same element twice.
    x[static_cast<std::size_t>(i - 1)] = xm - xl * z;
    x[static_cast<std::size_t>(n - i)] = xm + xl * z;
    w[static_cast<std::size_t>(i - 1)] = 2.0 * xl / ((1.0 - z * z) * dp * dp);
    w[static_cast<std::size_t>(n - i)] = w[static_cast<std::size_t>(i - 1)];
  }
}

vdw_quadrature make_vdw_quadrature() {
  vdw_quadrature q;
  std::vector<double> theta;
  // Equal treatment in theta crowds the nodes at small a and spreads them towards 64. Gauss nodes
  // exclude the end points, so a > 0 and the division by a * b below is defined.
  gauss_legendre(n_nodes, 0.0, std::atan(64.0), theta, q.w);
  q.a.resize(n_nodes);
  q.a2.resize(n_nodes);
  std::vector<double> sin_a(n_nodes), cos_a(n_nodes);
  for (int n = 0; n < n_nodes; ++n) {
    const double a = std::tan(theta[static_cast<std::size_t>(n)]);
    q.a[n] = a;
    // Jacobian of a = tan(theta), da = (1 + a^2) dtheta. It must be in place before the products
    // of weights are formed.
    q.w[n] *= 1.0 + a * a;
    q.a2[n] = a * a;
    sin_a[n] = std::sin(a);
    cos_a[n] = std::cos(a);
  }
  q.weights.allocate(n_nodes, n_nodes);
  for (int m = 0; m < n_nodes; ++m)
    for (int n = 0; n < n_nodes; ++n) {
      const double a = q.a[n], b = q.a[m];
      // The expression is unchanged when n and m are swapped, so the matrix is symmetric; vdw_phi
      // uses this to read a column as a row.
      q.weights(n + 1, m + 1) =
          2.0 * q.w[n] * q.w[m] *
          ((3.0 - a * a) * b * cos_a[m] * sin_a[n] + (3.0 - b * b) * a * cos_a[n] * sin_a[m] +
           (a * a + b * b - 3.0) * sin_a[n] * sin_a[m] - 3.0 * a * b * cos_a[n] * cos_a[m]) /
          (a * b);
    }
  return q;
}

namespace {

// Evaluates a^2 / (2 h) with h = 1 - exp(-(4 pi/9)(a/d)^2), taking limits where the quotient is
// undefined. For small a, h is about (4 pi/9)(a/d)^2 and a^2 cancels, leaving 9 d^2/(8 pi); for d
// near 0, h tends to 1 and a^2/2 remains. With both tiny, the second case applies.
double nu_of(double a, double a2, double d) {
  if (a <= eps && d > eps) return 9.0 * d * d / (8.0 * pi);
  if (d <= eps) return 0.5 * a2;
  const double y = a / d;
  return 0.5 * a2 / (1.0 - std::exp(-(4.0 * pi / 9.0) * y * y));
}

}  // namespace

double vdw_phi(const vdw_quadrature& q, double d1, double d2) {
  // With both arguments 0 the nu values reduce to a^2/2; the function defines the result as 0
  // there instead of summing.
  if (d1 == 0.0 && d2 == 0.0) return 0.0;
  // Nodes with any nu below eps leave out every term they take part in.
  double nu[n_nodes], nup[n_nodes];
  int keep[n_nodes];
  int nk = 0;
  for (int n = 0; n < n_nodes; ++n) {
    const double v = nu_of(q.a[n], q.a2[n], d1), vp = nu_of(q.a[n], q.a2[n], d2);
    // The values are divisors in the double sum, so tiny ones would make its terms blow up.
    if (v < eps || vp < eps) continue;
    keep[nk] = n;
    nu[nk] = v;
    nup[nk] = vp;
    ++nk;
  }
  // The weights of the kept nodes, contiguous (all of them unless some nu fell below eps).
  const double* w = &q.weights(1, 1);
  std::vector<double> kept;
  // Kept rows and columns are packed together so that the sum below can step through nk by nk
  // elements, whichever matrix w points to.
  if (nk < n_nodes) {
    kept.resize(static_cast<std::size_t>(nk) * nk);
    for (int i = 0; i < nk; ++i)
      for (int j = 0; j < nk; ++j)
        kept[static_cast<std::size_t>(i) * nk + j] = q.weights(keep[j] + 1, keep[i] + 1);
    w = kept.data();
  }
  // T(n, m) = [1/(nu_n + nu_m) + 1/(nu'_n + nu'_m)]
  //           [1/((nu_n + nu'_n)(nu_m + nu'_m)) + 1/((nu_n + nu'_m)(nu_m + nu'_n))].
  double total = 0.0;
  for (int i = 0; i < nk; ++i) {
    const double vn = nu[i], vpn = nup[i];
    const double* wcol = w + static_cast<std::size_t>(i) * nk;  // W(., n) = W(n, .)
    double s = 0.0;
    for (int j = 0; j < nk; ++j) {
      const double vm = nu[j], vpm = nup[j];
      // Swapping d1 and d2 exchanges nu and nu' and leaves this factor unchanged. The kernel is
      // therefore symmetric, and unordered pairs are enough.
      const double t = (1.0 / (vn + vm) + 1.0 / (vpn + vpm)) *
                       (1.0 / ((vn + vpn) * (vm + vpm)) + 1.0 / ((vn + vpm) * (vm + vpn)));
      s += wcol[j] * t;
    }
    total += s;
  }
  return total / (pi * pi);
}

// Symmetric in q1 and q2, and finite at r = 0, where it is -24 / (1 * 1 * 2) = -12.
double rvv10_phi(double q1, double q2, double r) {
  const double r2 = r * r;
  return -24.0 / ((q1 * r2 + 1.0) * (q2 * r2 + 1.0) * (q1 * r2 + q2 * r2 + 2.0));
}

// Trapezoidal rule for 4 pi times the integral of r^2 phi(r) sin(kr)/(kr). The sums start at n = 1
// because the factor r^2 removes the origin, so phi[0] is ignored on input and overwritten on
// output. The span must hold n_r + 1 values.
void radial_fft(std::span<double> phi) {
  const double dk = 2.0 * pi / r_c;
  // The results need their own array: every k sums over the whole untransformed phi.
  std::array<double, n_r + 1> f{};
  double f0 = 0.0;
  for (int n = 1; n <= n_r; ++n) f0 += (n * dr) * (n * dr) * phi[n];
  // k = 0 is handled apart, with sin(kr)/(kr) replaced by its limit 1. The subtraction halves the
  // last sample, which the plain sum counted in full.
  f[0] = f0 - 0.5 * r_c * r_c * phi[n_r];
  for (int m = 1; m <= n_r; ++m) {
    const double k = m * dk;
    double s = 0.0;
    for (int n = 1; n <= n_r; ++n) {
      const double r = n * dr;
      s += r * phi[n] * std::sin(k * r) / k;
    }
    f[m] = s - 0.5 * r_c * phi[n_r] * std::sin(k * r_c) / k;
  }
  for (int m = 0; m <= n_r; ++m) phi[m] = 4.0 * pi * dr * f[m];
}

// Tridiagonal solve in two sweeps. Going up, y2 temporarily holds the elimination factors and u
// the reduced right-hand sides; going down, y2 receives the result. The two spans must not
// overlap, since y2 is cleared before y is read.
void second_derivatives(std::span<const double> y, std::span<double> y2) {
  const double dk = 2.0 * pi / r_c;
  std::vector<double> u(n_r + 1, 0.0);
  for (int m = 0; m <= n_r; ++m) y2[m] = 0.0;
  for (int m = 1; m < n_r; ++m) {
    // The factor 0.5 is the ratio of one step to two on the uniform grid. At m = 1 the pivot is 2
    // and the factor -0.25; at m = 2 the pivot is 1.875.
    const double p = 0.5 * y2[m - 1] + 2.0;
    y2[m] = -0.5 / p;
    u[m] =
        (6.0 * ((y[m + 1] - y[m]) / dk - (y[m] - y[m - 1]) / dk) / (2.0 * dk) - 0.5 * u[m - 1]) / p;
  }
  y2[n_r] = 0.0;
  // Running down to m = 0 keeps that end at 0, as y2[0] and u[0] are both still 0.
  for (int m = n_r - 1; m >= 0; --m) y2[m] = y2[m] * y2[m + 1] + u[m];
}

void write_data(int unit, fview<const double, 2> block, std::string_view routine) {
  int status = 0;
  for (long c = block.lbound(2); c <= block.ubound(2) && status == 0; ++c) {
    const fview<const double, 1> col = block.column(c);
    status = edit::writef(unit, number_format, std::span<const double>(col.data(), col.size()));
    // A full disk shows only when the buffered record reaches the file.
    if (status == 0) status = file_units::flush(unit);
  }
  if (status != 0) errore(routine, "Writing table file", std::abs(status));
}

namespace {

struct kernel_kind {
  const char* file;
  const char* routine;  // of the fatal messages
  const std::array<double, n_q>* q_mesh;
  bool repeat_last;  // vdW-DF: surplus processes repeat pair 210; rVV10: they hold nothing
};

// The table of kind on comm: every process computes its block of pairs with the real-space
// kernel `phi_of(i, j, column)`, then rank 0 collects and writes.
template <class Phi>
void make_table(MPI_Comm comm, const kernel_kind& kind, Phi&& phi_of) {
  // All processes must call this together with the same kind, because barriers, the broadcast and
  // the block moves are collective.
  const int nproc = mp::mp_size(comm), me = mp::mp_rank(comm);
  const farray<int, 2> idx = proc_indices(nproc, kind.repeat_last);
  const int first = idx(me + 1, 1), last = idx(me + 1, 2);
  const int own = last - first + 1;
  // Rank 0 holds the largest block: it receives every other block into its own.
  const int width = std::max(own, idx(1, 2) - idx(1, 1) + 1);
  farray<double, 2> kernel(fbounds(0, n_r), fbounds(1, std::max(width, 1)));
  farray<double, 2> d2(fbounds(0, n_r), fbounds(1, std::max(width, 1)));
  kernel = 0.0;
  d2 = 0.0;
  // A process without pairs has last = first - 1 and skips the loop, but its arrays still have one
  // column so that the views passed to mp_get stay valid.
  for (int p = first; p <= last; ++p) {
    const auto [i, j] = pair_of(p);
    const int c = p - first + 1;
    std::span<double> col(&kernel(0, c), n_r + 1);
    phi_of(i, j, col);
    // The order matters: the spline is fitted to the transformed values, over k.
    radial_fft(col);
    second_derivatives(col, std::span<double>(&d2(0, c), n_r + 1));
  }
  mp::mp_barrier(comm);

  // Rank 0 opens the file and writes the header; a failure stops every process.
  int status = 0;
  if (me == 0) {
    file_units::open_spec spec;
    spec.file = kind.file;
    spec.status = "replace";
    spec.form = "formatted";
    spec.action = "write";
    status = file_units::open(table_unit, spec);
    if (status == 0) status = edit::writef(table_unit, "(2i5,f13.8)", n_q, n_r);
    if (status == 0) status = edit::writef(table_unit, number_format, r_c);
    if (status == 0)
      status = edit::writef(table_unit, number_format,
                            std::span<const double>(kind.q_mesh->data(), n_q));
    if (status == 0) status = file_units::flush(table_unit);
  }
  mp::mp_bcast(status, 0, comm);
  if (status != 0)
    errore(kind.routine, std::string("cannot write the kernel table \"") + kind.file + "\"", 1);

  auto collect = [&](farray<double, 2>& block) {
    // Rank 0 must write its own columns first, since the receives below overwrite them. For the
    // same reason the second derivatives have to be finished before the kernel is collected.
    if (me == 0) write_data(table_unit, block.columns(1, own), kind.routine);
    // Processes past the 210th only hold copies of pair 210, so including them would write that
    // column again.
    const int senders = kind.repeat_last ? std::min(nproc, n_pairs) : nproc;
    for (int proc = 1; proc < senders; ++proc) {
      const int count = idx(proc + 1, 2) - idx(proc + 1, 1) + 1;
      if (count <= 0) continue;  // an empty block: nothing to move
      // Every process takes part: the move ends with a barrier of comm.
      mp::mp_get(block.columns(1, me == 0 ? width : std::max(own, 1)),
                 block.columns(1, std::max(own, 1)), me, 0, proc, 0, comm);
      // Only count columns belong to this sender. With four processes rank 0 has room for 53, but
      // the third sends 52.
      if (me == 0) write_data(table_unit, block.columns(1, count), kind.routine);
    }
  };
  collect(kernel);
  collect(d2);
  if (me == 0) file_units::close(table_unit);
}

}  // namespace

void generate_kernel(MPI_Comm comm) {
  // Built once per process and shared by all pairs. Each pair then costs 1024 radii times 256 x
  // 256 node pairs, about 67 million terms.
  const vdw_quadrature q = make_vdw_quadrature();
  const kernel_kind kind{"vdW_kernel_table", "nonlocmake", &vdw_q_mesh, true};
  make_table(comm, kind, [&](int i, int j, std::span<double> col) {
    const double q1 = vdw_q_mesh[static_cast<std::size_t>(i - 1)];
    const double q2 = vdw_q_mesh[static_cast<std::size_t>(j - 1)];
    // Placeholder for r = 0, which radial_fft does not read.
    col[0] = 0.0;
    for (int n = 1; n <= n_r; ++n) col[n] = vdw_phi(q, q1 * n * dr, q2 * n * dr);
  });
}

// The kernel is a closed formula here, so no quadrature is needed; its arguments are q1, q2 and r
// separately, not the products q r used for vdW-DF.
void nonlocmakeb_kernel_table(MPI_Comm comm) {
  const kernel_kind kind{"rVV10_kernel_table", "nonlocmakeb_sgd_kernel_table", &rvv10_q_mesh,
                         false};
  make_table(comm, kind, [&](int i, int j, std::span<double> col) {
    const double q1 = rvv10_q_mesh[static_cast<std::size_t>(i - 1)];
    const double q2 = rvv10_q_mesh[static_cast<std::size_t>(j - 1)];
    col[0] = 0.0;
    for (int n = 1; n <= n_r; ++n) col[n] = rvv10_phi(q1, q2, n * dr);
  });
}

}  // namespace sorvane::kernel_tables
