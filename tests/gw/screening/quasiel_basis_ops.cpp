// The basis operations of quasiel on 1 to 4 processes: the column blocks of V and O against a
// brute-force owner table (n = 10 and n = 5 among others), distribute then collect restoring the
// matrix; the shared orthonormalizations against the one-process ones and both against direct
// triple sums; V V^-1 = I; O then O^-1 restoring P; O then its inverse direction restoring P
// only for an orthogonal O; the refusals (a singular V or O, an inconsistent basis).
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gw/screening/basis_operations.hpp"
#include "tests/gw/gwmodel.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;

namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();

farray<double, 2> random_matrix(int n, unsigned seed, double diagonal = 0.0) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  farray<double, 2> a(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) a(i, j) = d(g) + (i == j ? diagonal : 0.0);
  return a;
}

void set(record_array<double, 2>& r, const farray<double, 2>& a) {
  r.allocate(a.shape().ext[0], a.shape().ext[1]);
  for (long k = 0; k < r.size(); ++k) r.data()[k] = a.data()[k];
}

v_pot make_v(const farray<double, 2>& a) {
  v_pot v;
  v.numpw = static_cast<int>(a.shape().ext[0]);
  set(v.vmat, a);
  return v;
}

ortho_polaw make_o(const farray<double, 2>& a, bool inverse = false) {
  ortho_polaw o;
  o.numpw = static_cast<int>(a.shape().ext[0]);
  o.inverse = inverse;
  set(o.on_mat, a);
  return o;
}

// B = X M X^T (transpose_first false) or X^T M X, by direct triple sums; also sum |terms|.
farray<double, 2> sandwich(const farray<double, 2>& x, const record_array<double, 2>& m,
                           bool transpose_first, farray<double, 2>& scale) {
  const long n = x.shape().ext[0];
  const auto xl = [&](long i, long k) { return transpose_first ? x(k, i) : x(i, k); };
  farray<double, 2> b(n, n);
  scale = farray<double, 2>(n, n);
  for (long i = 1; i <= n; ++i)
    for (long j = 1; j <= n; ++j) {
      double s = 0, t = 0;
      for (long k = 1; k <= n; ++k)
        for (long l = 1; l <= n; ++l) {
          const double term = xl(i, k) * m(k, l) * xl(j, l);
          s += term;
          t += std::abs(term);
        }
      b(i, j) = s;
      scale(i, j) = t;
    }
  return b;
}

bool everywhere(bool ok) {
  int v = ok ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return v == 1;
}

double max_diff(const record_array<double, 2>& a, const farray<double, 2>& b) {
  double d = 0;
  for (long k = 0; k < a.size(); ++k) d = std::max(d, std::abs(a.data()[k] - b.data()[k]));
  return d;
}

}  // namespace

TEST(quasiel_basis_ops, column_blocks_distribute_and_collect) {
  const int np = world_size(), me = world_rank();
  for (int n : {10, 5, 1, 3, 4, 8}) {
    SCOPED_TRACE("n " + std::to_string(n));
    // The owner table by brute force: width = smallest w with w * np >= n; column j belongs to
    // rank (j - 1) / w.
    int w = 0;
    while (w * np < n) ++w;
    const column_block b = column_block_of(n, np, me);
    EXPECT_EQ(b.width, w);
    for (int j = 1; j <= n; ++j) {
      const bool mine = (j - 1) / w == me;
      EXPECT_EQ(mine, j >= b.first && j <= b.last) << j;
    }
    if (np == 4 && n == 10) {
      const int first[] = {1, 4, 7, 10}, last[] = {3, 6, 9, 10};
      EXPECT_EQ(b.first, first[me]);
      EXPECT_EQ(b.last, last[me]);
    }
    if (np == 4 && n == 5) {
      EXPECT_EQ(b.width, 2);
      if (me == 2) {
        EXPECT_EQ(b.first, 5);
        EXPECT_EQ(b.last, 5);
      }
      if (me == 3) {
        EXPECT_GT(b.first, n);
      }
    }
    const farray<double, 2> a = random_matrix(n, 100 + n);
    const v_pot full = make_v(a);
    v_pot part, back;
    distribute_v_pot(full, part);
    ASSERT_EQ(part.vmat->shape().ext[0], n);
    ASSERT_EQ(part.vmat->shape().ext[1], w);
    for (int j = b.first; j <= b.last; ++j)
      for (int i = 1; i <= n; ++i) ASSERT_EQ(part.vmat(i, j - b.first + 1), a(i, j));
    collect_v_pot(back, part);
    EXPECT_EQ(back.numpw, n);
    ASSERT_EQ(back.vmat->shape().ext[1], long(w) * np);
    bool same = true;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) same = same && back.vmat(i, j) == a(i, j);
    EXPECT_TRUE(everywhere(same));

    const ortho_polaw o = make_o(a, true);
    ortho_polaw op, ob;
    distribute_ortho_polaw(o, op);
    EXPECT_TRUE(op.inverse);
    collect_ortho_polaw(ob, op);
    EXPECT_TRUE(ob.inverse);
    same = ob.numpw == n;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) same = same && ob.on_mat(i, j) == a(i, j);
    EXPECT_TRUE(everywhere(same));
  }
}

TEST(quasiel_basis_ops, shared_forms_equal_one_process_forms) {
  for (int n : {1, 5, 9}) {
    SCOPED_TRACE("n " + std::to_string(n));
    const ortho_polaw o = make_o(random_matrix(n, 7 + n, 1.5));
    const v_pot v0 = make_v(random_matrix(n, 8 + n));
    for (bool inverse : {false, true}) {
      v_pot serial = make_v(*v0.vmat), shared = make_v(*v0.vmat);
      farray<double, 2> scale;
      const farray<double, 2> want = sandwich(*o.on_mat, v0.vmat, inverse, scale);
      if (inverse) {
        orthonormalize_vpot_inverse(o, serial);
        orthonormalize_vpot_inverse_para(o, shared);
      } else {
        orthonormalize_vpot(o, serial);
        orthonormalize_vpot_para(o, shared);
      }
      bool ok = true;
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
          // two products of n terms each, compared with a direct sum: rounding of each
          const double tol = 8 * n * eps * scale(i, j);
          ok = ok && std::abs(serial.vmat(i, j) - want(i, j)) <= tol &&
               std::abs(shared.vmat(i, j) - want(i, j)) <= tol &&
               std::abs(shared.vmat(i, j) - serial.vmat(i, j)) <= 2 * tol;
        }
      EXPECT_TRUE(everywhere(ok)) << inverse;
      // The polaw forms give the same products.
      polaw p;
      p.numpw = n;
      set(p.matrix, *v0.vmat);
      if (inverse)
        orthonormalize_inverse(o, p);
      else
        orthonormalize(o, p);
      EXPECT_LE(max_diff(p.matrix, *serial.vmat), 0.0);
    }
  }
}

TEST(quasiel_basis_ops, inverses) {
  const int n = 8;
  // V = A A^T + n I, symmetric positive definite (the Coulomb matrix of the model).
  const gwmodel::model m = gwmodel::make_model(1);
  const v_pot v = make_v(m.v);
  v_pot vi;
  invert_v_pot(v, vi);
  EXPECT_EQ(vi.numpw, n);
  double err = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0;
      for (int k = 1; k <= n; ++k) s += v.vmat(i, k) * vi.vmat(k, j);
      err = std::max(err, std::abs(s - (i == j ? 1.0 : 0.0)));
    }
  EXPECT_LT(err, 1e-12);
  // In place: the record holds its own inverse.
  v_pot w = make_v(m.v);
  invert_v_pot(w, w);
  EXPECT_LE(max_diff(w.vmat, *vi.vmat), 0.0);

  // O then O^-1 restores P; the inversion flag flips each time.
  const ortho_polaw o = make_o(random_matrix(n, 5, 2.0));
  ortho_polaw oi, oii;
  invert_ortho_polaw(o, oi);
  EXPECT_TRUE(oi.inverse);
  invert_ortho_polaw(oi, oii);
  EXPECT_FALSE(oii.inverse);
  polaw p;
  p.numpw = n;
  const farray<double, 2> p0 = random_matrix(n, 6);
  set(p.matrix, p0);
  orthonormalize(o, p);
  EXPECT_GT(max_diff(p.matrix, p0), 1e-3);
  orthonormalize(oi, p);
  EXPECT_LT(max_diff(p.matrix, p0), 1e-12);
  // O then the inverse direction with the same O restores P when O is orthogonal only.
  orthonormalize(o, p);
  orthonormalize_inverse(o, p);
  EXPECT_GT(max_diff(p.matrix, p0), 1e-3);
  set(p.matrix, p0);
  const ortho_polaw q = make_o(m.on);  // orthogonal
  orthonormalize(q, p);
  orthonormalize_inverse(q, p);
  EXPECT_LT(max_diff(p.matrix, p0), 1e-13);
}

TEST(quasiel_basis_ops, refusals) {
  // Columns 1 and 2 equal, their largest entry a power of two: elimination leaves column 2 exactly
  // zero below the first pivot, so the factorisation meets a zero pivot at step 2.
  farray<double, 2> a = random_matrix(6, 9, 3.0);
  const double col[] = {2.0, 1.0, -0.5, 0.25, 1.5, -1.0};
  for (int i = 1; i <= 6; ++i) a(i, 1) = a(i, 2) = col[i - 1];
  struct row {
    const char* name;
    std::function<void()> call;
    std::string message;
    bool info;
  };
  v_pot out;
  ortho_polaw oout;
  const std::vector<row> table = {
      {"singular V", [&] { invert_v_pot(make_v(a), out); },
       "Invert V: problem with dgetrf :", true},
      {"singular O", [&] { invert_ortho_polaw(make_o(a), oout); },
       "Routine invert_ortho_polaw: problem with dgetrf :", true},
      {"basis of O and P differ",
       [&] {
         polaw p;
         p.numpw = 5;
         p.matrix.allocate(5, 5);
         orthonormalize(make_o(a), p);
       },
       "ROUTINE ORTHONORMALIZE: BASIS INCONSISTENT", false},
      {"basis of O and V differ (shared form)",
       [&] {
         v_pot v = make_v(random_matrix(5, 1));
         orthonormalize_vpot_para(make_o(a), v);
       },
       "ROUTINE ORTHONORMALIZE: BASIS INCONSISTENT", false},
  };
  // Every stop is plain: the routine's line (with the LAPACK info code on it) and no frame.
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    capture_unit6 out;
    const sorvane::fatal_stop_info s = stop_of(r.call);
    EXPECT_EQ(s.source, "stop");
    EXPECT_EQ(s.message, r.message);
    const std::string line = out.text();
    const auto at = line.find(r.message);
    ASSERT_EQ(at, 1u) << line;
    if (r.info) {
      const int info = std::stoi(line.substr(at + r.message.size()));
      EXPECT_GT(info, 0) << line;
    }
  }
}
