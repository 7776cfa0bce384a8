/*
 * Pins down the storage order of a column-major array type, its views and the I/O items built from
 * it. Elements are written through the call operator and then looked up in the raw buffer, so a
 * layout error shows even where reads and writes agree with each other. The BLAS and I/O tests
 * rely on that layout, since they use data() as one contiguous block. Copies must own their
 * elements, while views must point into their array.
 */
#include <cblas.h>
#include <gtest/gtest.h>

#include <complex>
#include <numeric>

#include "platform/farray.hpp"
#include "platform/io_item.hpp"

using sorvane::farray;
using sorvane::fbounds;
using sorvane::fview;

TEST(Farray, ColumnMajorStorageWithDefaultLowerBounds) {
  farray<int, 3> a(2, 3, 4);
  EXPECT_EQ(a.size(), 24u);
  for (int k = 1; k <= 4; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 2; ++i) a(i, j, k) = 100 * i + 10 * j + k;
  // First index fastest: element (i,j,k) sits at (i-1) + 2*(j-1) + 6*(k-1).
  EXPECT_EQ(a.data()[0], 111);
  EXPECT_EQ(a.data()[1], 211);
  EXPECT_EQ(a.data()[2], 121);
  EXPECT_EQ(a.data()[6], 112);
  // The last element (2,3,4) sits at 1 + 2*2 + 6*3 = 23 and holds 200 + 30 + 4.
  EXPECT_EQ(a.data()[23], 234);
  EXPECT_EQ(a.lbound(2), 1);
  EXPECT_EQ(a.ubound(3), 4);
  EXPECT_EQ(a.extent(1), 2);
}

TEST(Farray, LowerBoundsPerDimension) {
  // Each pair is a lower and an upper bound, so both extents are 3. Element (i,j) sits at i +
  // 3*(j+1): (0,0) at 3, (2,1) at 8.
  farray<double, 2> a({0, 2}, {-1, 1});
  EXPECT_EQ(a.size(), 9u);
  EXPECT_EQ(a.lbound(1), 0);
  EXPECT_EQ(a.ubound(1), 2);
  EXPECT_EQ(a.lbound(2), -1);
  a(0, -1) = 1.0;
  a(2, -1) = 2.0;
  a(0, 0) = 3.0;
  a(2, 1) = 4.0;
  EXPECT_EQ(a.data()[0], 1.0);
  EXPECT_EQ(a.data()[2], 2.0);
  EXPECT_EQ(a.data()[3], 3.0);
  EXPECT_EQ(a.data()[8], 4.0);
  // An upper bound below the lower one gives an array without elements.
  farray<int, 1> empty({1, 0});
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_TRUE(empty.empty());
}

TEST(Farray, ZeroFilledAndDeepCopied) {
  farray<double, 2> a(3, 3);
  for (double v : a) EXPECT_EQ(v, 0.0);
  a(2, 2) = 5.0;
  farray<double, 2> b = a;
  b(2, 2) = 7.0;
  EXPECT_EQ(a(2, 2), 5.0);
  EXPECT_EQ(b(2, 2), 7.0);
  a = b;
  EXPECT_EQ(a(2, 2), 7.0);
  farray<bool, 1> flags(4);
  flags(3) = true;
  EXPECT_FALSE(flags(1));
  EXPECT_TRUE(flags(3));
}

TEST(Farray, ViewsShareStorage) {
  farray<double, 3> a({1, 2}, {1, 3}, {0, 3});
  std::iota(a.begin(), a.end(), 0.0);
  // a(:, :, 2) is a rank-2 view of the third slab.
  auto slab = a.column(2);
  static_assert(std::is_same_v<decltype(slab), fview<double, 2>>);
  // A slab holds 2*3 = 6 elements and the last index starts at 0, so slab 2 begins at 12.
  EXPECT_EQ(slab.data(), a.data() + 12);
  EXPECT_EQ(slab(2, 3), a(2, 3, 2));
  slab(1, 1) = -1.0;
  EXPECT_EQ(a(1, 1, 2), -1.0);
  // a(:, :, 1:2) keeps the lower bound of the range.
  auto cols = a.columns(1, 2);
  EXPECT_EQ(cols.size(), 12u);
  EXPECT_EQ(cols.lbound(3), 1);
  EXPECT_EQ(&cols(1, 1, 1), &a(1, 1, 1));
  EXPECT_EQ(&cols(2, 3, 2), &a(2, 3, 2));
  // A view over a raw buffer, with bounds.
  double buf[6] = {0, 1, 2, 3, 4, 5};
  fview<double, 2> v(buf, 2, fbounds(0, 2));
  EXPECT_EQ(v.lbound(2), 0);
  EXPECT_EQ(v(2, 0), 1.0);
  EXPECT_EQ(v(1, 2), 4.0);
  fview<const double, 2> cv = v;
  EXPECT_EQ(cv(2, 2), 5.0);
}

TEST(Farray, RankSix) {
  farray<std::complex<double>, 6> a(2, 2, 2, 2, 2, 3);
  a(2, 2, 2, 2, 2, 3) = {1.0, -1.0};
  EXPECT_EQ(a.data()[a.size() - 1], std::complex<double>(1.0, -1.0));
  a(1, 2, 1, 1, 1, 1) = 2.0;
  EXPECT_EQ(a.data()[2].real(), 2.0);
}

TEST(Farray, DataGoesToBlas) {
  // C = A * B with A 2x3, B 3x2 in column-major order, as the Fortran BLAS sees them.
  farray<double, 2> a(2, 3), b(3, 2), c(2, 2);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 2; ++i) a(i, j) = i + 10.0 * j;
  // The top of B is the identity and its third row is all 2, so column j of C is a(:,j) +
  // 2*a(:,3); c(1,2) is 21 + 2*31 = 83.
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) b(i, j) = (i == j) ? 1.0 : (i == 3 ? 2.0 : 0.0);
  // The leading dimensions 2, 3 and 2 are the first extents of a, b and c.
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2, 2, 3, 1.0, a.data(), 2, b.data(), 3,
              0.0, c.data(), 2);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 2; ++i) {
      double ref = 0;
      for (int k = 1; k <= 3; ++k) ref += a(i, k) * b(k, j);
      EXPECT_DOUBLE_EQ(c(i, j), ref);
    }
  EXPECT_DOUBLE_EQ(c(1, 2), a(1, 2) + 2 * a(1, 3));
  // A column view passed to BLAS: dot of a(:,2) with a(:,3).
  auto c2 = a.column(2), c3 = a.column(3);
  EXPECT_DOUBLE_EQ(cblas_ddot(2, c2.data(), 1, c3.data(), 1),
                   a(1, 2) * a(1, 3) + a(2, 2) * a(2, 3));
}

TEST(Farray, IoItemsCoverWholeArrays) {
  farray<double, 2> a(3, 4);
  auto it = sorvane::io::out(a);
  EXPECT_EQ(it.kind, sorvane::io::io_kind::real64);
  EXPECT_EQ(it.count, 12u);
  EXPECT_EQ(it.data, a.data());
  // An item can also cover a view: column 2 starts after the 3 elements of column 1.
  auto col = sorvane::io::in(a.column(2));
  EXPECT_EQ(col.count, 3u);
  EXPECT_EQ(col.data, a.data() + 3);
}
