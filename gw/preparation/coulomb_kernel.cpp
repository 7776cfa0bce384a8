#include "gw/preparation/coulomb_kernel.hpp"

#include <string>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::wannier_gw {

namespace {

constexpr int lanes = 8;  // independent partial sums of the innermost loop (vectorizable)

// The 2n sample coordinates x_i, i = -n+1 .. n, at index i + n - 1.
std::vector<double> midpoints(int n) {
  std::vector<double> x(2 * static_cast<std::size_t>(n));
  for (int i = -n + 1; i <= n; ++i) x[i + n - 1] = (i - 0.5) / (2.0 * n);
  return x;
}

// Sum of 1/(s + c[k]) over k, in `lanes` partial sums combined in a fixed order.
[[gnu::always_inline]] inline double row_sum(double s, const double* c, std::size_t m) {
  double acc[lanes] = {};
  std::size_t k = 0;
  for (; k + lanes <= m; k += lanes)
    for (int l = 0; l < lanes; ++l) acc[l] += 1.0 / (s + c[k + l]);
  for (int l = 0; k < m; ++k, ++l) acc[l] += 1.0 / (s + c[k]);
  double t = 0.0;
  for (double a : acc) t += a;
  return t;
}

// Sum of 1/|p + x_k b3|^2 over k, the components of x_k b3 in cx, cy, cz.
[[gnu::always_inline]] inline double row_sum_general(double px, double py, double pz,
                                                     const double* cx, const double* cy,
                                                     const double* cz, std::size_t m) {
  double acc[lanes] = {};
  std::size_t k = 0;
  for (; k + lanes <= m; k += lanes)
    for (int l = 0; l < lanes; ++l) {
      const double dx = px + cx[k + l], dy = py + cy[k + l], dz = pz + cz[k + l];
      acc[l] += 1.0 / (dx * dx + dy * dy + dz * dz);
    }
  for (int l = 0; k < m; ++k, ++l) {
    const double dx = px + cx[k], dy = py + cy[k], dz = pz + cz[k];
    acc[l] += 1.0 / (dx * dx + dy * dy + dz * dz);
  }
  double t = 0.0;
  for (double a : acc) t += a;
  return t;
}

}  // namespace

bool separable_cell(fview<const double, 2> bg) {
  return bg(2, 1) == 0.0 && bg(3, 1) == 0.0 && bg(1, 2) == 0.0 && bg(3, 2) == 0.0 &&
         bg(1, 3) == 0.0 && bg(2, 3) == 0.0;
}

// Wider vectors where the processor has them: every lane adds the same terms in the same order,
// so the sums do not depend on the width.
[[gnu::target_clones("avx2", "default")]] double kernel_partial_sum(const std::array<double, 3>& G,
                                                                    int n,
                                                                    fview<const double, 2> bg,
                                                                    bool separable, int i_first,
                                                                    int i_last) {
  const std::vector<double> x = midpoints(n);
  const std::size_t m = x.size();
  double s = 0.0;
  if (separable) {
    std::vector<double> a(m), b(m), c(m);
    for (std::size_t i = 0; i < m; ++i) {
      const double ax = x[i] * bg(1, 1) + G[0], by = x[i] * bg(2, 2) + G[1],
                   cz = x[i] * bg(3, 3) + G[2];
      a[i] = ax * ax;
      b[i] = by * by;
      c[i] = cz * cz;
    }
    for (int i = i_first; i <= i_last; ++i) {
      const double ai = a[i + n - 1];
      for (std::size_t j = 0; j < m; ++j) s += row_sum(ai + b[j], c.data(), m);
    }
    return s;
  }
  std::vector<double> cx(m), cy(m), cz(m);
  for (std::size_t k = 0; k < m; ++k) {
    cx[k] = x[k] * bg(1, 3);
    cy[k] = x[k] * bg(2, 3);
    cz[k] = x[k] * bg(3, 3);
  }
  for (int i = i_first; i <= i_last; ++i) {
    const double xi = x[i + n - 1];
    const double ix = xi * bg(1, 1) + G[0], iy = xi * bg(2, 1) + G[1], iz = xi * bg(3, 1) + G[2];
    for (std::size_t j = 0; j < m; ++j) {
      const double px = ix + x[j] * bg(1, 2), py = iy + x[j] * bg(2, 2), pz = iz + x[j] * bg(3, 2);
      s += row_sum_general(px, py, pz, cx.data(), cy.data(), cz.data(), m);
    }
  }
  return s;
}

double kernel_sum(const std::array<double, 3>& G, int n, fview<const double, 2> bg) {
  return kernel_partial_sum(G, n, bg, separable_cell(bg), -n + 1, n);
}

double kernel_sum_g0(int n, fview<const double, 2> bg, MPI_Comm comm) {
  const bool separable = separable_cell(bg);
  const int nchunks = (2 * n + vg0_chunk - 1) / vg0_chunk;
  int nproc = 1, rank = 0;
  MPI_Comm_size(comm, &nproc);
  MPI_Comm_rank(comm, &rank);
  std::vector<double> partial(nchunks, 0.0);
  const std::array<double, 3> zero = {0.0, 0.0, 0.0};
  for (int c = rank; c < nchunks; c += nproc) {
    const int first = -n + 1 + c * vg0_chunk;
    const int last = std::min(first + vg0_chunk - 1, n);
    partial[c] = kernel_partial_sum(zero, n, bg, separable, first, last);
  }
  // Each chunk is non-zero on one process only: the sum over processes is exact.
  mp::mp_sum(partial, comm);
  double s = 0.0;
  for (double p : partial) s += p;
  return s;
}

void calculate_vg0(MPI_Comm comm) {
  namespace cb = cell_base;
  namespace kb = kpoint_basis;
  const auto bg = cb::bg.view();
  listio::writel(6, "BG1", bg(1, 1), bg(2, 1), bg(3, 1));
  listio::writel(6, "BG2", bg(1, 2), bg(2, 2), bg(3, 2));
  listio::writel(6, "BG3", bg(1, 3), bg(2, 3), bg(3, 3));
  file_units::flush(6);
  const int npw = kb::npw, npwx = kb::npwx;
  if (!vg_q.allocated() || vg_q.size() < static_cast<std::size_t>(npwx))
    errore("calculate_vg0", "vg_q is not allocated for the npwx plane waves", 1);
  const bool has_g0 = gvect::first_nonzero_g == 2;
  // Every process takes its share of the G = 0 mean, whether or not it holds G = 0.
  const double s0 = kernel_sum_g0(vg0_points_g0, bg, comm);
  const double fourpi = 12.566370614359172;
  vg_q.fill(0.0);
  for (int ig = 1; ig <= npw; ++ig) {
    const int n = (ig == 1 && has_g0) ? vg0_points_g0 : vg0_points;
    double s;
    if (ig == 1 && has_g0) {
      s = s0;
    } else {
      const int gi = kb::igk(ig);
      s = kernel_sum({gvect::g(1, gi), gvect::g(2, gi), gvect::g(3, gi)}, n, bg);
    }
    const double points = 8.0 * static_cast<double>(n) * n * n;
    vg_q(ig) = 2.0 * fourpi * s / points / cb::tpiba2;
  }
  for (int ig = 1; ig <= npwx; ++ig) vg_q(ig) /= cb::omega;
  // Every process knows the G = 0 mean: the report shows it whichever process holds G = 0 (the
  // same operations as the entry itself, so the same number).
  const double points0 = 8.0 * static_cast<double>(vg0_points_g0) * vg0_points_g0 * vg0_points_g0;
  const double v0 = 2.0 * fourpi * s0 / points0 / cb::tpiba2 / cb::omega;
  listio::writel(6, "V(G=0) = ", v0);
  file_units::flush(6);
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "vgq", npwx, exists);
  io_files::davcio(vg_q, npwx, unit, 1, 1);
  file_units::close(unit, "keep");
}

void calculate_vg0() { calculate_vg0(mp_images::image_comm); }

void read_vg0() {
  const int npwx = kpoint_basis::npwx;
  if (!vg_q.allocated() || vg_q.size() < static_cast<std::size_t>(npwx))
    errore("read_vg0", "vg_q is not allocated for the npwx plane waves", 1);
  // A missing file is opened empty, and the read of its record ends the run.
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "vgq", npwx, exists);
  io_files::davcio(vg_q, npwx, unit, 1, -1);
  file_units::close(unit, "keep");
}

}  // namespace sorvane::wannier_gw
