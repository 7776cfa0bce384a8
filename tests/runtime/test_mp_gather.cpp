#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <numeric>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_gather.hpp"
#include "runtime/mp_world.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {
int rank() { return mp_world::world_rank; }
int size() { return mp_world::nproc; }
MPI_Comm world() { return mp_world::run_comm; }

// Runs f, which must end in mp_stop with the code; returns whether it did.
template <class F>
bool stops_with(int code, F f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.source, "mp_stop");
    EXPECT_EQ(e.info.code, code);
    return e.info.code == code;
  }
  ADD_FAILURE() << "no stop, expected " << code;
  return false;
}

double value_of(int r, long i) { return 1000.0 * r + 0.25 * i - 7; }

template <class T>
T make(int r, long i) {
  if constexpr (std::is_same_v<T, int>)
    return 1000 * r + static_cast<int>(i);
  else if constexpr (std::is_same_v<T, double>)
    return value_of(r, i);
  else
    return cplx(value_of(r, i), -value_of(r, 2 * i));
}

template <class T>
MPI_Datatype type_of() {
  if constexpr (std::is_same_v<T, int>)
    return MPI_INT;
  else if constexpr (std::is_same_v<T, double>)
    return MPI_DOUBLE;
  else
    return MPI_C_DOUBLE_COMPLEX;
}

// Pieces of different sizes (some empty), placed in reverse rank order with a gap between them.
struct layout {
  std::vector<int> counts, displs;
  int total = 0;
};
layout reverse_layout() {
  layout l;
  l.counts.resize(size());
  l.displs.resize(size());
  for (int r = 0; r < size(); ++r) l.counts[r] = (3 * r + 2) % 5;
  int at = 1;
  for (int r = size() - 1; r >= 0; --r) {
    l.displs[r] = at;
    at += l.counts[r] + 1;
  }
  l.total = at;
  return l;
}
}  // namespace

TEST(MpGather, EqualPiecesFromEveryRank) {
  for (int root = 0; root < size(); ++root) {
    std::vector<int> gathered(size(), -1);
    mp::mp_gather(10 * rank() + 3, gathered, root, world());
    if (rank() == root) {
      for (int r = 0; r < size(); ++r) EXPECT_EQ(gathered[r], 10 * r + 3);
    }

    farray<int, 1> value(4);
    for (int i = 1; i <= 4; ++i) value(i) = make<int>(rank(), i);
    farray<int, 2> matrix(4, size());
    mp::mp_gather(value, matrix, root, world());
    if (rank() == root) {
      for (int r = 0; r < size(); ++r)
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(matrix(i, r + 1), make<int>(r, i));
    }
  }
}

TEST(MpGather, PiecesThatDoNotFitStop) {
  // Rows of gathered that differ from the length of value: every such process stops.
  std::vector<int> value(3, rank());
  farray<int, 2> wrong_rows(4, size());
  EXPECT_TRUE(stops_with(8014, [&] { mp::mp_gather(value, wrong_rows, 0, world()); }));
  // Too few columns or elements for one piece per process: the root stops.
  farray<int, 2> one_short(3, 0);
  std::vector<int> none;
  EXPECT_TRUE(stops_with(8014, [&] { mp::mp_gather(value, one_short, 0, MPI_COMM_SELF); }));
  EXPECT_TRUE(stops_with(8013, [&] { mp::mp_gather(5, none, 0, MPI_COMM_SELF); }));
}

TEST(MpSetDispls, RunningSums) {
  std::vector<int> counts = {3, 1, 2}, displs(3, -1);
  int total = -1;
  mp::mp_set_displs(counts, displs, total, 3);
  EXPECT_EQ(displs, (std::vector<int>{0, 3, 4}));
  EXPECT_EQ(total, 6);
  mp::mp_set_displs(counts, displs, total, 1);
  EXPECT_EQ(displs[0], 0);
  EXPECT_EQ(total, 3);
  EXPECT_TRUE(stops_with(8090, [&] { mp::mp_set_displs(counts, displs, total, 0); }));
  std::vector<int> short_displs(2);
  EXPECT_TRUE(stops_with(8090, [&] { mp::mp_set_displs(counts, short_displs, total, 3); }));
}

// What root must hold after gathering the first counts[r] pieces of m elements of every rank's
// value (element k of rank r's value being make<T>(r, k)): by construction, and, with more than
// one process, by MPI_Allgatherv (MPICH's single-process Allgatherv ignores the displacement).
template <class T>
std::vector<T> expected_gather(const layout& l, int m, const std::vector<T>& local) {
  const T sentinel = make<T>(-1, -1);
  std::vector<T> built(m * l.total, sentinel);
  for (int r = 0; r < size(); ++r)
    for (int k = 0; k < m * l.counts[r]; ++k) built[m * l.displs[r] + k] = make<T>(r, k);
  if (size() > 1) {
    std::vector<int> scaled_counts(size()), scaled_displs(size());
    for (int r = 0; r < size(); ++r) {
      scaled_counts[r] = m * l.counts[r];
      scaled_displs[r] = m * l.displs[r];
    }
    std::vector<T> reference(m * l.total, sentinel);
    MPI_Allgatherv(local.data(), m * l.counts[rank()], type_of<T>(), reference.data(),
                   scaled_counts.data(), scaled_displs.data(), type_of<T>(), world());
    EXPECT_EQ(built, reference);
  }
  return built;
}

template <class T>
void gatherv_vectors() {
  const layout l = reverse_layout();
  // Each process holds more than it sends: only the first counts[r] elements go.
  std::vector<T> value(l.counts[rank()] + 2);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = make<T>(rank(), i);
  const auto expected = expected_gather(l, 1, value);
  for (int root = 0; root < size(); ++root) {
    std::vector<T> gathered(l.total, make<T>(-1, -1));
    mp::mp_gatherv(value, gathered, l.counts, l.displs, root, world());
    if (rank() == root) {
      EXPECT_EQ(gathered, expected);
    }
  }
}

template <class T>
void gatherv_matrices() {
  const layout l = reverse_layout();
  const int m = 3;
  farray<T, 2> value(m, l.counts[rank()] + 1);
  for (long k = 0; k < static_cast<long>(value.size()); ++k) value.data()[k] = make<T>(rank(), k);
  const auto expected = expected_gather(l, m, std::vector<T>(value.begin(), value.end()));
  for (int root = 0; root < size(); ++root) {
    farray<T, 2> gathered(m, l.total);
    gathered = make<T>(-1, -1);
    mp::mp_gatherv(value, gathered, l.counts, l.displs, root, world());
    if (rank() == root) {
      EXPECT_EQ(std::vector<T>(gathered.begin(), gathered.end()), expected);
    }
  }
}

TEST(MpGatherv, PiecesOfDifferentSizesEqualAllgatherv) {
  gatherv_vectors<int>();
  gatherv_vectors<double>();
  gatherv_vectors<cplx>();
  gatherv_matrices<int>();
  gatherv_matrices<double>();
}

TEST(MpGatherv, ColumnsOfTwoRanks) {
  // Values of 3 rows, counts 2 and 1, displs 0 and 2 (on two processes when there are enough).
  if (size() < 2) GTEST_SKIP() << "needs two processes";
  MPI_Comm pair;
  MPI_Comm_split(world(), rank() < 2 ? 0 : MPI_UNDEFINED, rank(), &pair);
  if (pair == MPI_COMM_NULL) return;
  farray<double, 2> value(3, 2), gathered(3, 3);
  for (long k = 0; k < 6; ++k) value.data()[k] = value_of(rank(), k);
  std::vector<int> counts = {2, 1}, displs = {0, 2};
  mp::mp_gatherv(value, gathered, counts, displs, 0, pair);
  if (rank() == 0) {
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(gathered(i, 1), value_of(0, i - 1));
      EXPECT_EQ(gathered(i, 2), value_of(0, i + 2));
      EXPECT_EQ(gathered(i, 3), value_of(1, i - 1));
    }
  }
  // A gathered matrix of 4 rows stops the root; the other process, asked for more columns
  // than it holds, stops as well.
  farray<double, 2> four_rows(4, 3);
  std::vector<int> too_many = {2, 3};
  EXPECT_TRUE(stops_with(rank() == 0 ? 8072 : 8073,
                         [&] { mp::mp_gatherv(value, four_rows, too_many, displs, 0, pair); }));
  MPI_Comm_free(&pair);
}

TEST(MpGatherv, BadCountsAndDisplacementsStop) {
  const layout l = reverse_layout();
  std::vector<double> value(l.counts[rank()]), gathered(l.total);
  // Vectors of counts or displacements shorter than the communicator.
  std::vector<int> short_counts(l.counts.begin(), l.counts.end() - 1);
  EXPECT_TRUE(stops_with(
      8071, [&] { mp::mp_gatherv(value, gathered, short_counts, l.displs, 0, world()); }));
  // More to send than the value holds.
  std::vector<int> more = l.counts;
  more[rank()] += 1;
  EXPECT_TRUE(
      stops_with(8073, [&] { mp::mp_gatherv(value, gathered, more, l.displs, 0, world()); }));
  // On the root every piece must fit, not only the last rank's: here rank 0's piece (placed
  // last in gathered) runs past its end while the last rank's fits. The others are stopped by
  // their counts.
  std::vector<int> past_end = l.displs, counts = l.counts;
  counts[0] = 2;
  past_end[0] = l.total - 1;
  std::vector<double> two(rank() == 0 ? 2 : 0);
  EXPECT_TRUE(stops_with(rank() == 0 ? 8072 : 8073, [&] {
    std::vector<int> c = counts;
    if (rank() != 0) c[rank()] = 1;  // more than the empty value holds
    mp::mp_gatherv(two, gathered, c, past_end, 0, world());
  }));
}

TEST(MpAlltoall, LayerSGoesToRankS) {
  farray<int, 3> si(2, 3, size()), ri(2, 3, size());
  farray<cplx, 3> sc(3, 1, size()), rc(3, 1, size());
  for (int s = 0; s < size(); ++s)
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 3; ++j) si(i, j, s + 1) = 10000 * rank() + 100 * s + 10 * i + j;
  for (int s = 0; s < size(); ++s)
    for (int i = 1; i <= 3; ++i) sc(i, 1, s + 1) = cplx(rank(), 10 * s + i);
  mp::mp_alltoall(si, ri, world());
  mp::mp_alltoall(sc, rc, world());
  for (int s = 0; s < size(); ++s) {
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 3; ++j)
        EXPECT_EQ(ri(i, j, s + 1), 10000 * s + 100 * rank() + 10 * i + j);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(rc(i, 1, s + 1), cplx(s, 10 * rank() + i));
  }
  // A receive array with fewer layers than processes, or layers of another size.
  farray<cplx, 3> few(3, 1, size() - 1), other_layers(1, 3 + 1, size());
  EXPECT_TRUE(stops_with(8069, [&] { mp::mp_alltoall(sc, few, world()); }));
  EXPECT_TRUE(stops_with(8069, [&] { mp::mp_alltoall(sc, other_layers, world()); }));
}

TEST(MpCircularShiftLeft, EachRankGetsTheNextOnesBuffer) {
  const int next = (rank() + 1) % size();
  int i0 = 10 + rank();
  mp::mp_circular_shift_left(i0, 7, world());
  EXPECT_EQ(i0, 10 + next);

  std::vector<int> i1 = {rank(), -rank()};
  farray<int, 2> i2(2, 2);
  farray<double, 2> r2(3, 2);
  farray<cplx, 2> c2(1, 4);
  i2 = rank();
  for (long k = 0; k < 6; ++k) r2.data()[k] = value_of(rank(), k);
  for (long k = 0; k < 4; ++k) c2.data()[k] = cplx(rank(), k);
  mp::mp_circular_shift_left(i1, 1, world());
  mp::mp_circular_shift_left(i2, 2, world());
  mp::mp_circular_shift_left(r2, 3, world());
  mp::mp_circular_shift_left(c2, 4, world());
  EXPECT_EQ(i1, (std::vector<int>{next, -next}));
  for (int v : i2) EXPECT_EQ(v, next);
  for (long k = 0; k < 6; ++k) EXPECT_EQ(r2.data()[k], value_of(next, k));
  for (long k = 0; k < 4; ++k) EXPECT_EQ(c2.data()[k], cplx(next, k));

  // Buffers of different sizes cannot replace each other.
  if (size() > 1) {
    std::vector<int> own_size(rank() + 1, rank());
    EXPECT_TRUE(stops_with(8102, [&] { mp::mp_circular_shift_left(own_size, 5, world()); }));
  }
}

TEST(MpGetPut, EveryPairOfProcesses) {
  for (int source = 0; source < size(); ++source) {
    for (int dest = 0; dest < size(); ++dest) {
      std::vector<double> send(5), receive(5, -1.0);
      for (int i = 0; i < 5; ++i) send[i] = value_of(rank(), i);
      mp::mp_get(receive, send, rank(), dest, source, 11, world());
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(receive[i], rank() == dest ? value_of(source, i) : -1.0);

      // One value, each way.
      double r1 = -1;
      mp::mp_get(r1, value_of(rank(), 0), rank(), dest, source, 12, world());
      EXPECT_EQ(r1, rank() == dest ? value_of(source, 0) : -1.0);
      int i1 = -1;
      mp::mp_put(i1, 100 + rank(), rank(), source, dest, 13, world());
      EXPECT_EQ(i1, rank() == dest ? 100 + source : -1);

      farray<cplx, 2> cs(2, 3), cr(2, 3);
      for (long k = 0; k < 6; ++k) cs.data()[k] = cplx(rank(), k);
      mp::mp_get(cr, cs, rank(), dest, source, 14, world());
      for (long k = 0; k < 6; ++k)
        EXPECT_EQ(cr.data()[k], rank() == dest ? cplx(source, k) : cplx(0, 0));
    }
  }
}

TEST(MpGetPut, LocalCopyFillsTheLeadingRowsAndColumns) {
  farray<double, 2> send(2, 2), receive(3, 4);
  for (long k = 0; k < 4; ++k) send.data()[k] = k + 1;
  receive = -1.0;
  const int me = size() - 1;
  mp::mp_put(receive, send, rank(), me, me, 0, world());
  if (rank() == me) {
    EXPECT_EQ(receive(1, 1), 1.0);
    EXPECT_EQ(receive(2, 1), 2.0);
    EXPECT_EQ(receive(1, 2), 3.0);
    EXPECT_EQ(receive(2, 2), 4.0);
    EXPECT_EQ(receive(3, 1), -1.0);
    EXPECT_EQ(receive(1, 3), -1.0);
  } else {
    for (double v : receive) EXPECT_EQ(v, -1.0);
  }
  // A receive buffer smaller than the send buffer: the receive code, on the process that copies.
  farray<cplx, 2> big(2, 2), narrow(2, 1);
  if (rank() == me) {
    EXPECT_TRUE(stops_with(8032, [&] { mp::mp_get(narrow, big, rank(), me, me, 0, world()); }));
  }
  MPI_Barrier(world());
}

TEST(MpGetPut, MessageLongerThanTheReceiveBufferStops) {
  if (size() < 2) GTEST_SKIP() << "needs two processes";
  const int source = 0, dest = size() - 1, tag = 21;
  std::vector<double> send(5, 1.5), receive(3, -1.0);
  if (rank() == dest) {
    EXPECT_TRUE(
        stops_with(8028, [&] { mp::mp_get(receive, send, rank(), dest, source, tag, world()); }));
    EXPECT_EQ(receive, std::vector<double>(3, -1.0));  // nothing written
    // Take the refused message and meet the others at the barrier they are waiting in.
    std::vector<double> drain(5);
    MPI_Recv(drain.data(), 5, MPI_DOUBLE, source, tag, world(), MPI_STATUS_IGNORE);
    MPI_Barrier(world());
  } else {
    mp::mp_get(receive, send, rank(), dest, source, tag, world());
  }
  std::vector<int> isend(4, 7), ireceive(2);
  if (rank() == dest) {
    EXPECT_TRUE(
        stops_with(8044, [&] { mp::mp_put(ireceive, isend, rank(), source, dest, tag, world()); }));
    std::vector<int> drain(4);
    MPI_Recv(drain.data(), 4, MPI_INT, source, tag, world(), MPI_STATUS_IGNORE);
    MPI_Barrier(world());
  } else {
    mp::mp_put(ireceive, isend, rank(), source, dest, tag, world());
  }
}
