// Directions, weights and partner tables of the Wannier spread functional (wannier_grids.hpp).
#include "md/wannier/wannier_grids.hpp"

#include <lapacke.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include "fft/fft_base.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::wannier_base {

namespace {

using cplx = std::complex<double>;
using dir3 = std::array<int, 3>;
constexpr double tpi = 2.0 * std::numbers::pi;

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Rounded to the nearest integer, halves away from zero.
int nint(double x) { return static_cast<int>(std::lround(x)); }

// Ends the run after a message of the weight set-up. The message goes to standard output; the
// status is 1, so that a failed set-up never reads as a finished run.
[[noreturn]] void weights_stop(const std::string& message) {
  fatal_stop({.source = "stop", .routine = "tric_wts2", .message = message, .code = 1});
}

// Of a nonzero vector and its negative exactly one passes, which selects one member of each pair:
// (0,-1,3) is negative, (0,1,-3) is not. The zero vector counts as not negative.
bool lexicographically_negative(const dir3& n) {
  if (n[0] != 0) return n[0] < 0;
  if (n[1] != 0) return n[1] < 0;
  return n[2] < 0;
}

struct miller_hash {
  std::size_t operator()(const dir3& n) const {
    // Going through 32 bits first keeps the sign extension of a negative index out of the upper
    // half of the word. Collisions cost only time, since the map compares the full triple.
    const auto u = [](int v) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)); };
    return std::hash<std::uint64_t>{}((u(n[0]) * 0x9E3779B97F4A7C15ull) ^ (u(n[1]) << 21) ^
                                      (u(n[2]) << 42) ^ u(n[2]));
  }
};
// Miller indices to the first (1-based) position that holds them.
using miller_index = std::unordered_map<dir3, int, miller_hash>;

// Positions count from 1, so -1 for a vector that is not held cannot be mistaken for one, nor for
// the 0 the tables are filled with.
int find(const miller_index& m, const dir3& n) {
  auto it = m.find(n);
  return it == m.end() ? -1 : it->second;
}

bool out_here() { return io_roles.image_io; }

MPI_Comm pw_comm() {
  return mp_bands::bgrp_comm == MPI_COMM_NULL ? MPI_COMM_WORLD : mp_bands::bgrp_comm;
}

}  // namespace

// Collective: every process of the communicator has to call it. Entry p is the number of plane
// waves on rank p.
std::vector<int> plane_wave_counts() {
  MPI_Comm comm = pw_comm();
  int nproc = 1;
  MPI_Comm_size(comm, &nproc);
  std::vector<int> counts(static_cast<std::size_t>(nproc), 0);
  int mine = gvecw::ngw;
  MPI_Allgather(&mine, 1, MPI_INT, counts.data(), 1, MPI_INT, comm);
  return counts;
}

// Finds weights such that the sum of w * t * t^T over the directions t is the unit matrix. That
// symmetric matrix has six independent components, ordered xx, yy, zz, xy, yz, xz, which gives six
// equations for at most six weights. For orthonormal b1, b2, b3 and the three axes, each weight is
// 1.
void tric_wts2(const vec3& b1, const vec3& b2, const vec3& b3, int n,
               const std::array<dir3, 6>& dirs, std::array<double, 6>& w) {
  const int out = io_roles.out_unit;
  std::array<double, 36> a{};
  for (int inw = 0; inw < n; ++inw) {
    vec3 t{};
    for (int k = 0; k < 3; ++k)
      t[k] = dirs[inw][0] * b1[k] + dirs[inw][1] * b2[k] + dirs[inw][2] * b3[k];
    const double col[6] = {t[0] * t[0], t[1] * t[1], t[2] * t[2],
                           t[0] * t[1], t[1] * t[2], t[0] * t[2]};
    for (int r = 0; r < 6; ++r) a[static_cast<std::size_t>(inw) * 6 + r] = col[r];
  }
  // dgels overwrites a with its factorisation, and the check at the end needs the original matrix.
  const std::array<double, 36> a_copy = a;
  std::array<double, 6> rhs = {1.0, 1.0, 1.0, 0.0, 0.0, 0.0};
  std::vector<double> work(1000);
  const int info = LAPACKE_dgels_work(LAPACK_COL_MAJOR, 'N', 6, n, 1, a.data(), 6, rhs.data(), 6,
                                      work.data(), static_cast<int>(work.size()));
  // A positive info means the directions are linearly dependent in these six components, so no
  // unique weights exist; a negative one reports a bad argument.
  if (info != 0) {
    if (out_here()) listio::writel(out, "failed to get a weight factor for ", info, "th vector");
    weights_stop("failed to get a weight factor for " + std::to_string(info) + "th vector");
  }
  w.fill(0.0);
  for (int inw = 0; inw < n; ++inw) {
    // On return the first n entries of rhs hold the solution. Weights beyond n stay zero, and a
    // negative weight only draws a warning.
    w[inw] = rhs[inw];
    if (w[inw] < 0.0 && out_here()) listio::writel(out, "WARNING: weight factor less than zero");
  }
  const double target[6] = {1.0, 1.0, 1.0, 0.0, 0.0, 0.0};
  // With fewer than six directions the least-squares solve returns an answer even if the equations
  // cannot all be met, so the sum is formed again and compared. Three axes of a skewed cell, for
  // instance, cannot cancel its off-diagonal components.
  for (int r = 0; r < 6; ++r) {
    double s = 0.0;
    for (int inw = 0; inw < n; ++inw) s += a_copy[static_cast<std::size_t>(inw) * 6 + r] * w[inw];
    const double dev = std::abs(s - target[r]);
    if (dev > 1.0e-8) {
      if (out_here()) {
        listio::writel(out, "G vectors do not satisfy the completeness condition", r + 1, dev);
        listio::writel(out, "NOTE: If you are in a variable cell calculation, ");
        listio::writel(out,
                       " please take a look if your ibrav is consistent with the restarted cell");
        listio::writel(out, " use ibrav=0 and CELL_PARAMETERS card.");
      }
      weights_stop("G vectors do not satisfy the completeness condition");
    }
  }
}

namespace {

// -x rounded to the nearest integer; a zero replaced by the sign rule of the free cells.
int m_free(double x) {
  int m = nint(-x);
  // The result is never zero: x = -1.6 gives 2, x = 0.3 gives -1 and x = 0 gives 1. tric_wts
  // divides by it, and a zero would also make the extra direction repeat an axis.
  if (m == 0) m = x <= 0.0 ? 1 : -1;
  return m;
}

}  // namespace

// Closed form of the weights for a general cell, without a linear solve. The unit matrix is the
// sum of g_ij * b_i * b_j^T with g_ij = a_i . a_j, and direction (1, m12, 0) adds w * m12 to the
// 12 term, so w[3] = g12 / m12. For a1 = (1,0,0), a2 = (0.5,1,0), a3 = (0,0,1): m12 = 1, w[3] =
// 0.5, w[0] = 0.5, w[1] = 0.75, w[2] = 1, and the other two are 0.
void tric_wts(const vec3& a1, const vec3& a2, const vec3& a3, std::array<dir3, 6>& dirs,
              std::array<double, 6>& w) {
  const auto cross = [](const vec3& x, const vec3& y) {
    return vec3{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  };
  const double vol = dot(a1, cross(a2, a3));
  if (vol == 0.0) errore("tric_wts", "the lattice vectors span no volume", 1);
  vec3 b1 = cross(a2, a3), b2 = cross(a3, a1), b3 = cross(a1, a2);
  // Dividing by the signed volume keeps b_i . a_j equal to 1 for i = j and 0 otherwise, in a
  // left-handed cell too.
  for (vec3* b : {&b1, &b2, &b3})
    for (double& v : *b) v /= vol;
  const int m12 = m_free(dot(b1, b2) / dot(b2, b2)), m23 = m_free(dot(b2, b3) / dot(b3, b3)),
            m31 = m_free(dot(b3, b1) / dot(b1, b1));
  dirs = {dir3{1, 0, 0},   dir3{0, 1, 0},   dir3{0, 0, 1},
          dir3{1, m12, 0}, dir3{0, 1, m23}, dir3{m31, 0, 1}};
  // Each off-diagonal component is carried by one direction alone; the diagonal ones then fix
  // the weights of the axes.
  const double g11 = dot(a1, a1), g22 = dot(a2, a2), g33 = dot(a3, a3), g12 = dot(a1, a2),
               g23 = dot(a2, a3), g13 = dot(a1, a3);
  w[3] = g12 / m12;
  w[4] = g23 / m23;
  w[5] = g13 / m31;
  // Each skew direction also adds to two diagonal terms, with the square of its coefficient; the
  // axes take what is left.
  w[0] = g11 - w[3] - w[5] * m31 * m31;
  w[1] = g22 - w[3] * m12 * m12 - w[4];
  w[2] = g33 - w[4] * m23 * m23 - w[5];
}

// Chooses the directions from the lattice type and leaves the weights to tric_wts2, whose
// completeness check also ends the run when ibrav does not fit the vectors actually passed in.
void setwfg(int ibrav, const std::array<double, 6>& celldm, const vec3& b1, const vec3& b2,
            const vec3& b3) {
  std::array<dir3, 6> d{};
  d[0] = {1, 0, 0};
  d[1] = {0, 1, 0};
  d[2] = {0, 0, 1};
  const double c2 = celldm[1], c3 = celldm[2], c4 = celldm[3];
  const double x12 = dot(b1, b2) / dot(b2, b2), x23 = dot(b2, b3) / dot(b3, b3),
               x31 = dot(b3, b1) / dot(b1, b1);
  // -x rounded; a zero replaced by the sign rule of the free and the monoclinic cells.
  const auto m_mono = [](double x) {
    int m = nint(-x);
    // Unlike m_free, an x of exactly zero stays zero.
    if (m == 0) m = x < 0.0 ? 1 : (x > 0.0 ? -1 : 0);
    return m;
  };
  int n = 3;
  // Extra directions go in behind the three axes, which are part of every set. d has six slots, so
  // a list may hold at most three.
  const auto set = [&](std::initializer_list<dir3> extra) {
    int k = 3;
    for (const auto& e : extra) d[k++] = e;
    n = k;
  };
  switch (ibrav) {
    case 1:
    case 6:
    case 8:
      // The axes of these lattices are orthogonal, so they suffice alone.
      break;
    case 2:
      set({{-1, -1, -1}});
      break;
    case 3:
    case 11:
      set({{1, 1, 0}, {0, 1, 1}, {-1, 0, 1}});
      break;
    case 4:
      set({{1, -1, 0}});
      break;
    case 5:
      // A c4 of exactly zero matches no branch and keeps the three axes, since the cell is then
      // orthogonal.
      if (c4 >= 1.0 / 3.0)
        set({{1, 1, 1}});
      else if (c4 > 0.0)
        set({{1, 1, 0}, {0, 1, 1}, {1, 0, 1}});
      else if (c4 < 0.0)
        set({{1, -1, 0}, {0, 1, -1}, {-1, 0, 1}});
      break;
    case 7:
      set({{1, 0, 1}, {0, 1, -1}, {1, 1, 0}});
      break;
    case 9:
      if (c2 < 1.0)
        set({{1, -1, 0}});
      else if (c2 > 1.0)
        set({{1, 1, 0}});
      break;
    case 10:
      // The comparisons are exact and the first match wins, so the special ratios must stay ahead
      // of the general ones. c2 = 1.2 with c3 = 0.8 falls through to the last set, while c2 = 0.8
      // with c3 = 1.2 takes the one before it.
      if (c2 == 1.0 && c3 == 1.0)
        set({{1, 1, 1}});
      else if (c2 == 1.0)
        set({{1, 1, 1}, {1, 1, 0}, {0, 1, 1}});
      else if (c3 == 1.0)
        set({{1, 1, 1}, {1, 1, 0}, {1, 0, 1}});
      else if (c2 == c3 || (c2 > 1.0 && c3 > 1.0))
        set({{1, 1, 1}, {0, 1, 1}, {1, 0, 1}});
      else if (c2 < c3)
        set({{1, 1, 1}, {1, 1, 0}, {1, 0, 1}});
      else
        set({{1, 1, 1}, {1, 1, 0}, {0, 1, 1}});
      break;
    case 12:
      if (c4 != 0.0) set({{1, m_mono(x12), 0}});
      break;
    case 0:
    case 13:
    case 14:
      set({{1, m_free(x12), 0}, {0, 1, m_free(x23)}, {m_free(x31), 0, 1}});
      break;
    default:
      errore("setwfc", "ibrav not implemented", std::abs(ibrav));
  }
  std::array<double, 6> w{};
  tric_wts2(b1, b2, b3, n, d, w);
  if (wfg.size() > 0 || weight.size() > 0) errore("setwfg", "directions already set up", 1);
  nw = n;
  wfg.allocate(n, 3);
  weight.allocate(n);
  for (int inw = 1; inw <= n; ++inw) {
    for (int k = 1; k <= 3; ++k) wfg(inw, k) = d[inw - 1][k - 1];
    weight(inw) = w[inw - 1];
  }
}

// Tabulates exp(-i * theta), theta = 2 pi h . x, for each direction h on this process's part of
// the dense grid. It reads wfg, so setwfg must have run. For h = (1,0,0), a quarter of the way
// along axis 1 gives theta = pi / 2 and the value -i.
void small_box_wf(int n) {
  const auto& dense = fft_base::dfft_dense;
  if (expo.size() > 0) errore("small_box_wf", "expo already allocated", 1);
  // At least one row, so a process without grid points still has storage; the size test above then
  // recognises a finished set-up.
  expo.allocate(std::max(dense.nnr, 1), n);
  expo.fill({0.0, 0.0});
  const int out = io_roles.out_unit;
  for (int inw = 1; inw <= n; ++inw)
    if (out_here()) listio::writel(out, inw, ":", wfg(inw, 1), wfg(inw, 2), wfg(inw, 3));
  // The number of planes held by the ranks before this one, which turns the local plane ip into a
  // global one.
  const int first_plane = dense.plane_offset(dense.my_rank + 1);
  for (int inw = 1; inw <= n; ++inw) {
    const double h1 = wfg(inw, 1), h2 = wfg(inw, 2), h3 = wfg(inw, 3);
    for (int ip = 1; ip <= dense.my_npp; ++ip) {
      const double x3 = double(first_plane + ip - 1) / dense.nr3;
      for (int i2 = 1; i2 <= dense.nr2; ++i2) {
        const double x2 = double(i2 - 1) / dense.nr2;
        for (int i1 = 1; i1 <= dense.nr1; ++i1) {
          const double x1 = double(i1 - 1) / dense.nr1;
          const double theta = tpi * (h1 * x1 + h2 * x2 + h3 * x3);
          // Strides use the padded dimensions nr1x and nr2x, while the loops cover only the real
          // points; padding elements keep the zero from the fill. The position is formed as long
          // before it is narrowed.
          const long at = i1 + long(i2 - 1) * dense.nr1x + long(ip - 1) * dense.nr1x * dense.nr2x;
          expo(static_cast<int>(at), inw) = cplx(std::cos(theta), -std::sin(theta));
        }
      }
    }
  }
}

// Stores the fractional coordinates, from 0 up to but excluding 1, of each local point of the
// smooth grid, under the same padded numbering as in small_box_wf.
void grid_map() {
  const auto& s = fft_base::dffts;
  if (xdist.size() > 0) errore("grid_map", "grid coordinates already allocated", 1);
  const int n = std::max(s.nnr, 1);
  xdist.allocate(n);
  ydist.allocate(n);
  zdist.allocate(n);
  xdist.fill(0.0);
  ydist.fill(0.0);
  zdist.fill(0.0);
  const int first_plane = s.plane_offset(s.my_rank + 1);
  for (int ip = 1; ip <= s.my_npp; ++ip)
    for (int i2 = 1; i2 <= s.nr2; ++i2)
      for (int i1 = 1; i1 <= s.nr1; ++i1) {
        const int at = i1 + (i2 - 1) * s.nr1x + (ip - 1) * s.nr1x * s.nr2x;
        xdist(at) = double(i1 - 1) / s.nr1;
        ydist(at) = double(i2 - 1) / s.nr2;
        zdist(at) = double(first_plane + ip - 1) / s.nr3;
      }
}

// Builds the tables that give, for each plane wave G and direction b, the positions of G + b and b
// - G. Directions come first because the table widths depend on nw; then the G vectors of all
// ranks are gathered, and each rank searches a share of the rows. The gathers and the final sum
// are collective, so every process of the communicator must enter.
void wfunc_init(int mode, const vec3& b1, const vec3& b2, const vec3& b3, int ibrav) {
  start_clock("wf_init");
  const int out = io_roles.out_unit;
  const bool io = out_here();
  const int ngw = gvecw::ngw;
  if (indexplus.size() > 0 || gnx.size() > 0)
    errore("wfunc_init", "the Wannier tables are already set up", 1);
  gnx.allocate(3, std::max(ngw, 1));
  gnn.allocate(3, std::max(ngw, 1));
  for (int ig = 1; ig <= ngw; ++ig)
    for (int k = 1; k <= 3; ++k) {
      gnx(k, ig) = gvect::g(k, ig);
      gnn(k, ig) = gvect::mill(k, ig);
    }
  const std::vector<int> counts = plane_wave_counts();
  const int nproc = static_cast<int>(counts.size());
  std::vector<int> displs(counts.size(), 0);
  // Rank p's vectors start after those of all lower ranks; this fixes the global numbering that
  // indexplus and indexminus refer to.
  for (int p = 1; p < nproc; ++p) displs[p] = displs[p - 1] + counts[p - 1];
  ngwt = displs.back() + counts.back();

  setwfg(ibrav, cell_base::celldm, b1, b2, b3);
  if (io) {
    listio::writel(out, "WANNIER SETUP : check G vectors and weights");
    for (int inw = 1; inw <= nw; ++inw)
      edit::writef(out, "(\"inw = \",I1,\":\",3I4,F11.6)", inw, wfg(inw, 1), wfg(inw, 2),
                   wfg(inw, 3), weight(inw));
    listio::writel(out, "Translations to be done", nw);
  }
  const int rows = std::max(ngwt, 1);
  indexplus.allocate(rows, nw);
  indexminus.allocate(rows, nw);
  tag.allocate(rows, nw);
  tagp.allocate(rows, nw);
  indexplusz.allocate(std::max(ngw, 1));
  indexminusz.allocate(std::max(ngw, 1));
  // The zeros are needed by the sum over processes at the end: a row a process does not fill must
  // add nothing.
  for (auto* t : {&indexplus, &indexminus, &tag, &tagp}) t->fill(0);
  indexplusz.fill(0);
  indexminusz.fill(0);
  if (io) listio::writel(out, "ibrav selected:", ibrav);
  if (uspp_param::n_ultrasoft > 0) small_box_wf(nw);

  // The gathered Miller indices and Cartesian vectors, in rank order, on every process.
  MPI_Comm comm = pw_comm();
  std::vector<int> c3(counts.size()), d3(counts.size());
  for (int p = 0; p < nproc; ++p) {
    c3[p] = 3 * counts[p];
    d3[p] = 3 * displs[p];
  }
  std::vector<int> bign(static_cast<std::size_t>(3) * rows, 0);
  std::vector<double> bigg(static_cast<std::size_t>(3) * rows, 0.0);
  MPI_Allgatherv(gnn.data(), 3 * ngw, MPI_INT, bign.data(), c3.data(), d3.data(), MPI_INT, comm);
  MPI_Allgatherv(gnx.data(), 3 * ngw, MPI_DOUBLE, bigg.data(), c3.data(), d3.data(), MPI_DOUBLE,
                 comm);
  int me = 0;
  MPI_Comm_rank(comm, &me);
  // Rounded up, so the last ranks may get fewer rows or none. Ten vectors on four ranks give rows
  // 1-3, 4-6, 7-9 and 10; five vectors leave rank 3 with first_row 7 and last_row 5, an empty
  // loop.
  const int chunk = (ngwt + nproc - 1) / nproc;
  const int first_row = me * chunk + 1, last_row = std::min((me + 1) * chunk, ngwt);

  if (mode == 5 && me == 0) {
    file_units::open(21, {.status = "replace"});
    for (int k = 0; k < ngwt; ++k)
      listio::writel(21, bigg[3 * k], bigg[3 * k + 1], bigg[3 * k + 2]);
    file_units::close(21);
  }

  miller_index global, local;
  global.reserve(static_cast<std::size_t>(ngwt) * 2);
  for (int k = ngwt; k >= 1; --k)  // downwards, so that the first match stays
    global[{bign[3 * (k - 1)], bign[3 * (k - 1) + 1], bign[3 * (k - 1) + 2]}] = k;
  // Same numbering direction as above, but positions count within this process.
  for (int ig = ngw; ig >= 1; --ig) local[{gnn(1, ig), gnn(2, ig), gnn(3, ig)}] = ig;

  for (int inw = 1; inw <= nw; ++inw) {
    const dir3 b = {wfg(inw, 1), wfg(inw, 2), wfg(inw, 3)};
    // Such a direction changes only the third index, so partners are looked up among this
    // process's own vectors; one held elsewhere would come out as -1. The z tables have no
    // direction index, which works because (0,0,1) is the only direction of this kind that setwfg
    // produces. The matching columns of the four global tables stay zero.
    if (b[0] == 0 && b[1] == 0) {
      for (int ig = 1; ig <= ngw; ++ig) {
        const dir3 g = {gnn(1, ig), gnn(2, ig), gnn(3, ig)};
        // Adding (0,0,1) to a vector that is not negative leaves it so, hence no sign change is
        // tried here, unlike for the difference below.
        indexplusz(ig) = find(local, {g[0] + b[0], g[1] + b[1], g[2] + b[2]});
        const dir3 d = {b[0] - g[0], b[1] - g[1], b[2] - g[2]};
        indexminusz(ig) =
            lexicographically_negative(d) ? find(local, {-d[0], -d[1], -d[2]}) : find(local, d);
      }
      if (io) listio::writel(out, "Translation", inw, "for", ngw, "G vectors");
    } else {
      for (int k = first_row; k <= last_row; ++k) {
        const dir3 g = {bign[3 * (k - 1)], bign[3 * (k - 1) + 1], bign[3 * (k - 1) + 2]};
        const dir3 n = {g[0] + b[0], g[1] + b[1], g[2] + b[2]};
        // A negative sum is looked up as its opposite and the tag records it: 1 for a reversed
        // partner, -1 for one taken as it is. With b = (1,0,0), g = (2,0,0) has the sum (3,0,0)
        // and tagp = -1, while the difference (-1,0,0) is searched as (1,0,0) with tag = 1.
        if (lexicographically_negative(n)) {
          tagp(k, inw) = 1;
          indexplus(k, inw) = find(global, {-n[0], -n[1], -n[2]});
        } else {
          tagp(k, inw) = -1;
          indexplus(k, inw) = find(global, n);
        }
        const dir3 d = {b[0] - g[0], b[1] - g[1], b[2] - g[2]};
        if (lexicographically_negative(d)) {
          tag(k, inw) = 1;
          indexminus(k, inw) = find(global, {-d[0], -d[1], -d[2]});
        } else {
          tag(k, inw) = -1;
          indexminus(k, inw) = find(global, d);
        }
      }
      if (io) listio::writel(out, "Translation", inw, "for", ngwt, "G vectors");
    }
  }
  // Each row was filled by one process only.
  for (auto* t : {&indexplus, &indexminus, &tag, &tagp})
    MPI_Allreduce(MPI_IN_PLACE, t->data(), static_cast<int>(t->size()), MPI_INT, MPI_SUM, comm);
  stop_clock("wf_init");
}

// Frees without asking what was built, though expo exists only with ultrasoft species and the
// coordinates only after grid_map. Once the sizes are back to zero, the already-set-up checks let
// the tables be built again, for instance for a new cell.
void deallocate_wannier_grids() {
  for (auto* t : {&wfg, &indexplus, &indexminus, &tag, &tagp, &gnn}) t->deallocate();
  for (auto* t : {&indexplusz, &indexminusz}) t->deallocate();
  weight.deallocate();
  gnx.deallocate();
  expo.deallocate();
  xdist.deallocate();
  ydist.deallocate();
  zdist.deallocate();
  nw = 0;
  ngwt = 0;
}

}  // namespace sorvane::wannier_base
