/*
 * Checks three in-place ascending sorts that carry an index array along with the values. An index
 * array of zeros is filled with the entry positions 1 to n, while labels set by the caller are
 * kept and travel with their values. Equal values are ordered by label in hpsort and ihpsort, and
 * hpsort_eps extends this to values closer than a tolerance. Random arrays are compared with an
 * independent std::sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "numeric/hpsort.hpp"

using namespace sorvane;

namespace {

template <class T>
fview<T, 1> view(std::vector<T>& v) {
  // Refers to the vector's own storage, so a sort through the view changes v itself. The vector
  // must not be resized while the view is in use.
  return fview<T, 1>(v.data(), static_cast<long>(v.size()));
}

// Stable sort of (value, label) by value then label: the independent reference for exact ties.
template <class T>
void reference_sort(std::vector<T>& v, std::vector<int>& ind) {
  // Sorts positions instead of values, so that one permutation can be applied to both arrays. The
  // labels passed in are distinct, which leaves a single valid order even though std::sort is not
  // stable.
  std::vector<int> order(v.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return v[a] < v[b] || (v[a] == v[b] && ind[a] < ind[b]); });
  std::vector<T> v2;
  std::vector<int> i2;
  for (int k : order) {
    v2.push_back(v[k]);
    i2.push_back(ind[k]);
  }
  v = v2;
  ind = i2;
}

}  // namespace

TEST(HeapSort, SmallCountsChangeNothingOrOnlyTheIndex) {
  for (int n : {0, -3}) {
    std::vector<double> v = {2.0, 1.0};
    std::vector<int> ind = {0, 7};
    hpsort(n, view(v), view(ind));
    EXPECT_EQ(v, (std::vector<double>{2.0, 1.0}));
    EXPECT_EQ(ind, (std::vector<int>{0, 7}));
  }
  std::vector<double> v = {5.0};
  std::vector<int> ind = {0};
  // A single value needs no sorting, yet its zero label still becomes 1.
  hpsort(1, view(v), view(ind));
  EXPECT_EQ(v[0], 5.0);
  EXPECT_EQ(ind[0], 1);
}

TEST(HeapSort, TiesKeepEntryOrder) {
  std::vector<double> v = {3, 1, 3, 1};
  std::vector<int> ind(4, 0);
  hpsort(4, view(v), view(ind));
  EXPECT_EQ(v, (std::vector<double>{1, 1, 3, 3}));
  EXPECT_EQ(ind, (std::vector<int>{2, 4, 1, 3}));

  std::vector<int> iv = {3, 1, 3, 1};
  // Without this reset the labels 2, 4, 1, 3 left by hpsort would count as the caller's, and the
  // result would be 3, 4, 1, 2.
  std::fill(ind.begin(), ind.end(), 0);
  ihpsort(4, view(iv), view(ind));
  EXPECT_EQ(iv, (std::vector<int>{1, 1, 3, 3}));
  EXPECT_EQ(ind, (std::vector<int>{2, 4, 1, 3}));
}

TEST(HeapSort, CallerLabelsAreKeptAndBreakTies) {
  std::vector<double> v = {2.0, 1.0, 2.0};
  std::vector<int> ind = {9, 5, 3};
  // Label 9 enters before label 3, but both belong to the value 2.0, so 3 comes out first.
  hpsort(3, view(v), view(ind));
  EXPECT_EQ(v, (std::vector<double>{1.0, 2.0, 2.0}));
  EXPECT_EQ(ind, (std::vector<int>{5, 3, 9}));
}

TEST(HeapSort, RandomArraysMatchStableSort) {
  std::mt19937 gen(12345);
  for (int n : {2, 3, 17, 64, 1000}) {
    std::uniform_int_distribution<int> pick(0, n / 3 + 1);  // many exact ties
    std::vector<double> v(n);
    std::vector<int> iv(n);
    for (int i = 0; i < n; ++i) {
      iv[i] = pick(gen) - n / 6;
      // Multiples of 0.25 are exact in binary, so ties among the integers are exact ties among the
      // doubles too.
      v[i] = 0.25 * iv[i];
    }
    std::vector<int> ind(n, 0), ref_ind(n);
    std::iota(ref_ind.begin(), ref_ind.end(), 1);
    auto ref_v = v;
    auto ref_iv = iv;
    auto ref_ind2 = ref_ind;
    reference_sort(ref_v, ref_ind);
    reference_sort(ref_iv, ref_ind2);

    auto w = v;
    hpsort(n, view(w), view(ind));
    EXPECT_EQ(w, ref_v) << n;
    EXPECT_EQ(ind, ref_ind) << n;
    // The labels are 1-based positions in the unsorted v, hence the -1.
    for (int k = 0; k < n; ++k) EXPECT_EQ(w[k], v[ind[k] - 1]);

    std::fill(ind.begin(), ind.end(), 0);
    ihpsort(n, view(iv), view(ind));
    EXPECT_EQ(iv, ref_iv) << n;
    EXPECT_EQ(ind, ref_ind2) << n;
  }
}

TEST(HeapSortEps, NearlyEqualValuesOrderedByLabel) {
  std::vector<double> v = {1.0 + 1e-10, 1.0, 0.5};
  std::vector<int> ind(3, 0);
  // The first two values differ by 1e-10, less than the tolerance 1e-8, so label 1 precedes label
  // 2 although its value is larger.
  hpsort_eps(3, view(v), view(ind), 1e-8);
  EXPECT_EQ(v, (std::vector<double>{0.5, 1.0 + 1e-10, 1.0}));
  EXPECT_EQ(ind, (std::vector<int>{3, 1, 2}));

  // Clusters far apart, each jittered well inside eps: clusters ascending, labels within.
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> cluster(0, 9);
  std::uniform_real_distribution<double> jitter(-1e-10, 1e-10);
  const int n = 200;
  std::vector<double> w(n);
  std::vector<int> c(n);
  for (int i = 0; i < n; ++i) {
    c[i] = cluster(gen);
    // Two members of a cluster differ by about 2e-10 at most, while centres are at least 1 apart.
    // Closeness within eps is therefore transitive here, which makes the expected order unique.
    w[i] = c[i] + jitter(gen);
  }
  std::vector<int> idx(n, 0);
  hpsort_eps(n, view(w), view(idx), 1e-8);
  for (int k = 1; k < n; ++k) {
    const int a = idx[k - 1] - 1, b = idx[k] - 1;
    EXPECT_TRUE(c[a] < c[b] || (c[a] == c[b] && a < b)) << k;
  }
}

TEST(HeapSortEps, ZeroToleranceNeverUsesLabels) {
  std::vector<double> v = {3, 1, 3, 1};
  std::vector<int> ind(4, 0);
  hpsort_eps(4, view(v), view(ind), 0.0);
  EXPECT_EQ(v, (std::vector<double>{1, 1, 3, 3}));
  // Equal values are not compared by label at zero tolerance, so the 3s come out as 3, 1 where
  // hpsort gives 1, 3. This order depends on how the heap moves its entries.
  EXPECT_EQ(ind, (std::vector<int>{2, 4, 3, 1}));
}
