#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {
int rank() { return mp_world::world_rank; }
int size() { return mp_world::nproc; }
MPI_Comm world() { return mp_world::run_comm; }

// A value that differs on every process and element, and its sum, min and max by MPI directly.
double value_of(int r, long i) { return (r + 1) * 0.5 + ((i * 7919) % 1000) * 0.001 - (r % 2) * i; }

template <class T>
std::vector<T> direct(const std::vector<T>& local, MPI_Datatype type, MPI_Op op) {
  std::vector<T> out(local.size());
  int count = static_cast<int>(local.size());
  if (type == MPI_DOUBLE && sizeof(T) == 16) count *= 2;  // complex as pairs of reals
  MPI_Allreduce(local.data(), out.data(), count, type, op, MPI_COMM_WORLD);
  return out;
}
}  // namespace

TEST(MpWorld, IdentityOfTheRun) {
  int r = -1, n = -1;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  EXPECT_EQ(mp_world::world_rank, r);
  EXPECT_EQ(mp_world::nproc, n);
  EXPECT_EQ(io_roles.run_io, r == 0);
  EXPECT_EQ(io_roles.run_io_rank, 0);
  EXPECT_EQ(io_roles.out_unit, 6);
  EXPECT_TRUE(mp_world::mpi_preinitialized);  // the test's main started MPI first
}

TEST(MpSum, EveryRankAndTypeAgainstAllreduce) {
  // rank 1 to 6 reals and complex values, rank 1 to 3 integers, scalars of each.
  farray<double, 1> r1(5);
  farray<double, 3> r3(3, 2, 4);
  farray<double, 5> r5(2, 2, 1, 3, 2);
  farray<cplx, 2> c2(3, 3);
  farray<cplx, 6> c6(2, 1, 2, 1, 2, 3);
  farray<int, 3> i3(4, 1, 3);
  std::vector<double> ref1, ref3, ref5;
  std::vector<cplx> refc2, refc6;
  std::vector<int> refi3;
  auto fill = [](auto& a, auto& ref, auto make) {
    long k = 0;
    for (auto& x : a) {
      x = make(k++);
      ref.push_back(x);
    }
  };
  fill(r1, ref1, [](long i) { return value_of(rank(), i); });
  fill(r3, ref3, [](long i) { return value_of(rank(), i + 11); });
  fill(r5, ref5, [](long i) { return value_of(rank(), i + 3); });
  fill(c2, refc2, [](long i) { return cplx(value_of(rank(), i), -value_of(rank(), i + 1)); });
  fill(c6, refc6, [](long i) { return cplx(value_of(rank(), i + 5), value_of(rank(), 2 * i)); });
  fill(i3, refi3, [](long i) { return static_cast<int>(rank() * 100 - i * (rank() + 1)); });

  mp::mp_sum(r1, world());
  mp::mp_sum(r3, world());
  mp::mp_sum(r5, world());
  mp::mp_sum(c2, world());
  mp::mp_sum(c6, world());
  mp::mp_sum(i3, world());
  auto check = [](const auto& a, const auto& ref) {
    for (std::size_t k = 0; k < ref.size(); ++k) EXPECT_EQ(a.data()[k], ref[k]) << "element " << k;
  };
  check(r1, direct(ref1, MPI_DOUBLE, MPI_SUM));
  check(r3, direct(ref3, MPI_DOUBLE, MPI_SUM));
  check(r5, direct(ref5, MPI_DOUBLE, MPI_SUM));
  check(c2, direct(refc2, MPI_DOUBLE, MPI_SUM));
  check(c6, direct(refc6, MPI_DOUBLE, MPI_SUM));
  check(i3, direct(refi3, MPI_INT, MPI_SUM));

  int i = rank() + 1;
  double d = 0.25 * (rank() + 1);
  cplx c = rank() % 2 ? cplx(3, -4) : cplx(1, 2);
  mp::mp_sum(i, world());
  mp::mp_sum(d, world());
  mp::mp_sum(c, world());
  EXPECT_EQ(i, size() * (size() + 1) / 2);
  EXPECT_EQ(d, 0.25 * size() * (size() + 1) / 2);
  EXPECT_EQ(c, cplx(1, 2) * double((size() + 1) / 2) + cplx(3, -4) * double(size() / 2));
}

TEST(MpSum, LongRunsAreChunkedWithoutChangingTheResult) {
  for (long n : {100000L, 100001L, 250000L}) {
    std::vector<double> a(n);
    for (long k = 0; k < n; ++k) a[k] = value_of(rank(), k);
    auto ref = direct(a, MPI_DOUBLE, MPI_SUM);
    mp::mp_sum(a, world());
    EXPECT_EQ(a, ref) << n;
    std::vector<int> b(n);
    for (long k = 0; k < n; ++k) b[k] = static_cast<int>(k % 97) * (rank() + 1);
    auto refb = direct(b, MPI_INT, MPI_SUM);
    mp::mp_sum(b, world());
    EXPECT_EQ(b, refb) << n;
  }
  // Complex values travel as twice as many reals: 150000 of them span three chunks.
  std::vector<cplx> z(150000);
  for (std::size_t k = 0; k < z.size(); ++k)
    z[k] = cplx(value_of(rank(), k), value_of(rank(), k + 1));
  auto refz = direct(z, MPI_DOUBLE, MPI_SUM);
  mp::mp_sum(z, world());
  EXPECT_EQ(z, refz);
}

TEST(MpExtrema, MinAndMaxOfIntegersAndReals) {
  std::vector<double> r(7);
  std::vector<int> iv(7);
  for (int k = 0; k < 7; ++k) {
    r[k] = value_of(rank(), k);
    iv[k] = (rank() % 2 ? -5 : 3) * (k + 1);
  }
  auto rmin = direct(r, MPI_DOUBLE, MPI_MIN), rmax = direct(r, MPI_DOUBLE, MPI_MAX);
  auto imin = direct(iv, MPI_INT, MPI_MIN), imax = direct(iv, MPI_INT, MPI_MAX);
  auto r2 = r;
  auto iv2 = iv;
  mp::mp_min(r, world());
  mp::mp_max(r2, world());
  mp::mp_min(iv, world());
  mp::mp_max(iv2, world());
  EXPECT_EQ(r, rmin);
  EXPECT_EQ(r2, rmax);
  EXPECT_EQ(iv, imin);
  EXPECT_EQ(iv2, imax);
  int i = rank() % 2 ? -5 : 3;
  double x = i;
  mp::mp_max(i, world());
  mp::mp_min(x, world());
  EXPECT_EQ(i, 3);
  EXPECT_EQ(x, size() > 1 ? -5.0 : 3.0);
}

TEST(MpBcast, ValuesOfEveryTypeFromEveryRoot) {
  for (int root = 0; root < size(); ++root) {
    farray<double, 4> r4(2, 3, 1, 2);
    farray<cplx, 5> c5(1, 2, 2, 1, 3);
    farray<bool, 2> l2(2, 3);
    std::vector<int> iv(250001);
    for (long k = 0; k < static_cast<long>(r4.size()); ++k) r4.data()[k] = value_of(rank(), k);
    for (long k = 0; k < static_cast<long>(c5.size()); ++k)
      c5.data()[k] = cplx(rank(), value_of(rank(), k));
    for (long k = 0; k < static_cast<long>(l2.size()); ++k) l2.data()[k] = (k + rank()) % 2;
    for (long k = 0; k < static_cast<long>(iv.size()); ++k)
      iv[k] = static_cast<int>(k) * (rank() + 1);
    bool flag = rank() == root;
    mp::mp_bcast(r4, root, world());
    mp::mp_bcast(c5, root, world());
    mp::mp_bcast(l2, root, world());
    mp::mp_bcast(iv, root, world());
    mp::mp_bcast(flag, root, world());
    mp::mp_bcast(r4.column(1), root, world());
    for (long k = 0; k < static_cast<long>(r4.size()); ++k)
      EXPECT_EQ(r4.data()[k], value_of(root, k));
    for (long k = 0; k < static_cast<long>(c5.size()); ++k)
      EXPECT_EQ(c5.data()[k], cplx(root, value_of(root, k)));
    for (long k = 0; k < static_cast<long>(l2.size()); ++k)
      EXPECT_EQ(l2.data()[k], (k + root) % 2 == 1);
    EXPECT_EQ(iv[250000], 250000 * (root + 1));
    EXPECT_TRUE(flag);
  }
}

TEST(MpBcast, TextsKeepEveryByte) {
  std::string s;
  std::vector<std::string> v;
  if (rank() == 0) {
    s = "caf\xc3\xa9 \xff\x80 end";
    v = {"Si", "", "\xe2\x82\xac 4 bytes", "O   "};
  } else {
    s = "other text of another length";
    v = {"x"};
  }
  mp::mp_bcast(s, 0, world());
  mp::mp_bcast(v, 0, world());
  EXPECT_EQ(s, "caf\xc3\xa9 \xff\x80 end");
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[2], "\xe2\x82\xac 4 bytes");
  EXPECT_EQ(v[3], "O   ");
  EXPECT_EQ(v[1], "");
}

TEST(MpSumTo, SeparateResultOnRootOnly) {
  farray<double, 2> value(2, 3), result(2, 3);
  for (long k = 0; k < 6; ++k) value.data()[k] = value_of(rank(), k);
  result = -1.0;
  std::vector<double> ref(value.begin(), value.end());
  ref = direct(ref, MPI_DOUBLE, MPI_SUM);
  int root = size() - 1;
  mp::mp_root_sum(value, result, root, world());
  for (long k = 0; k < 6; ++k) {
    EXPECT_EQ(value.data()[k], value_of(rank(), k));  // input untouched
    EXPECT_EQ(result.data()[k], rank() == root ? ref[k] : -1.0);
  }
  farray<cplx, 2> cv(2, 2), cr(2, 2);
  for (long k = 0; k < 4; ++k) cv.data()[k] = cplx(k, rank());
  mp::mp_sum(cv, cr, world());
  for (long k = 0; k < 4; ++k)
    EXPECT_EQ(cr.data()[k], cplx(k * size(), size() * (size() - 1) / 2.0));
}

TEST(MpSumTo, ResultTooSmallStops) {
  farray<double, 2> value(3, 3), small(2, 2);
  int root = 0;
  if (rank() == root) {
    try {
      mp::mp_root_sum(value, small, root, world());
      FAIL() << "no stop";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.source, "mp_stop");
      EXPECT_EQ(e.info.code, 8060);
    }
  }
  // With every process receiving, every process checks.
  EXPECT_THROW(mp::mp_sum(value, small, -1, world()), fatal_stop_error);
}

TEST(MpBcast, RootOutsideTheCommunicatorStops) {
  double x = 1;
  for (int bad : {-1, size()}) {
    try {
      mp::mp_bcast(x, bad, world());
      FAIL() << "no stop for root " << bad;
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.source, "errore");
      EXPECT_EQ(e.info.routine, " bcast_real ");
    }
  }
}

TEST(MpComm, SplitCreateAndFree) {
  MPI_Comm half = MPI_COMM_NULL;
  mp::mp_comm_split(world(), rank() % 2, rank(), half);
  EXPECT_EQ(mp::mp_size(half), (size() + 1 - rank() % 2) / 2);
  EXPECT_EQ(mp::mp_rank(half), rank() / 2);
  int s = 1;
  mp::mp_sum(s, half);
  EXPECT_EQ(s, mp::mp_size(half));
  mp::mp_comm_free(half);
  EXPECT_EQ(half, mp::mp_get_comm_null());
  mp::mp_comm_free(half);  // null: nothing happens

  MPI_Group all, first;
  mp::mp_comm_group(world(), all);
  std::vector<int> ranks = {0};
  mp::mp_group_create(ranks, 1, all, first);
  MPI_Comm solo = MPI_COMM_NULL;
  mp::mp_comm_create(world(), first, solo);
  EXPECT_EQ(solo == MPI_COMM_NULL, rank() != 0);
  if (solo != MPI_COMM_NULL) {
    EXPECT_EQ(mp::mp_size(solo), 1);
  }
  mp::mp_comm_free(solo);
  mp::mp_group_free(first);
  mp::mp_group_free(all);
  EXPECT_EQ(mp::mp_size(mp::mp_get_comm_self()), 1);
}
