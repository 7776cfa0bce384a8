/*
 * Moves distributed arrays in three ways. mergewf, splitwf, mergeig and splitig pass data between
 * local pieces and a whole array on root, one rank per round in rank order, with a barrier closing
 * each round. pwscatter sends single elements between processes by lists held on both sides, in
 * one all-to-all exchange. redist turns a matrix split by rows into the same matrix split by
 * columns, or back. The processes of comm must make each call together; indices and process
 * numbers inside the lists count from 1, ranks from 0.
 */
#include "runtime/mp_wave.hpp"

#include <algorithm>
#include <climits>
#include <vector>

#include "runtime/error_handler.hpp"

namespace sorvane::mp_wave::detail {

namespace {

// errore stops only for a positive code; sizes reported as codes may be zero.
int positive(long long n) { return n > 0 && n <= INT_MAX ? static_cast<int>(n) : 1; }

// The local count must lie within the local vectors. The check is collective, so every process
// stops together rather than leaving the others waiting for its messages.
void check_local_count(const char* routine, int n, std::size_t held1, std::size_t held2,
                       MPI_Comm comm) {
  int bad = n < 0 || static_cast<std::size_t>(n) > std::min(held1, held2);
  MPI_Allreduce(MPI_IN_PLACE, &bad, 1, MPI_INT, MPI_MAX, comm);
  if (bad) errore(routine, " wrong local count ", positive(n));
}

// The global vector must hold every index of every map. Processes other than root may pass an
// empty one; root always needs it.
void check_global_size(const char* routine, const char* message, std::size_t held, long long need,
                       bool is_root) {
  if ((is_root || held > 0) && static_cast<long long>(held) < need)
    errore(routine, message, positive(static_cast<long long>(held)));
}

// Largest local count and largest global index over comm, after checking that every index of
// every map is at least 1.
void map_extent(const char* routine, std::span<const std::int32_t> map, int n, MPI_Comm comm,
                int& max_count, int& max_index) {
  // One reduction yields three maxima: count, index and a flag for an index below 1. INT_MIN keeps
  // a process without entries from affecting the index; if nobody has any, a global vector of any
  // size passes. Maps 1, 4 and 2, 7, 3 give max_count 3 and max_index 7.
  int vals[3] = {n, INT_MIN, 0};
  for (int i = 0; i < n; ++i) {
    vals[1] = std::max(vals[1], map[i]);
    if (map[i] < 1) vals[2] = 1;
  }
  MPI_Allreduce(MPI_IN_PLACE, vals, 3, MPI_INT, MPI_MAX, comm);
  if (vals[2]) errore(routine, " wrong global index in the map ", 1);
  max_count = vals[0];
  max_index = vals[1];
}

}  // namespace

// Local element i lands at global place ig_l2g[i]: the map 3, 1 puts pw[0] into pwt[2] and pw[1]
// into pwt[0]. Places that no map names keep their old content. Where two ranks name one place,
// the higher rank's value stays, because root takes the ranks in ascending order.
void mergewf(std::span<const cplx> pw, std::span<cplx> pwt, int ngwl,
             std::span<const std::int32_t> ig_l2g, int mpime, int nproc, int root, MPI_Comm comm) {
  check_local_count(" mergewf ", ngwl, pw.size(), ig_l2g.size(), comm);
  int max_count = 0, max_index = 0;
  map_extent(" mergewf ", ig_l2g, ngwl, comm, max_count, max_index);
  check_global_size(" mergewf ", " wrong size for pwt ", pwt.size(), max_index, mpime == root);
  std::vector<std::int32_t> ig;
  std::vector<cplx> buf;
  if (mpime == root) {
    ig.resize(max_count);
    buf.resize(max_count);
  }
  for (int r = 0; r < nproc; ++r) {
    if (r == root) {
      if (mpime == root)
        for (int i = 0; i < ngwl; ++i) pwt[ig_l2g[i] - 1] = pw[i];
    } else if (mpime == r) {
      // Indices carry tag r + 1 and coefficients r + 1 + nproc: with 4 processes, rank 2 uses 3
      // and 7, and the two ranges do not overlap.
      MPI_Send(ig_l2g.data(), ngwl, MPI_INT32_T, root, r + 1, comm);
      MPI_Send(pw.data(), ngwl, MPI_C_DOUBLE_COMPLEX, root, r + 1 + nproc, comm);
    } else if (mpime == root) {
      MPI_Status status;
      int n = 0;
      MPI_Recv(ig.data(), max_count, MPI_INT32_T, r, r + 1, comm, MPI_STATUS_IGNORE);
      MPI_Recv(buf.data(), max_count, MPI_C_DOUBLE_COMPLEX, r, r + 1 + nproc, comm, &status);
      MPI_Get_count(&status, MPI_C_DOUBLE_COMPLEX, &n);
      for (int i = 0; i < n; ++i) pwt[ig[i] - 1] = buf[i];
    }
    // Holds the next rank back until this round is over, so that messages do not pile up at root.
    MPI_Barrier(comm);
  }
}

// The reverse of mergewf: a rank sends its map to root, which picks the coefficients in that order
// and sends them back. pwt is only read, so several ranks may ask for the same place.
void splitwf(std::span<cplx> pw, std::span<const cplx> pwt, int ngwl,
             std::span<const std::int32_t> ig_l2g, int mpime, int nproc, int root, MPI_Comm comm) {
  check_local_count(" splitwf ", ngwl, pw.size(), ig_l2g.size(), comm);
  int max_count = 0, max_index = 0;
  map_extent(" splitwf ", ig_l2g, ngwl, comm, max_count, max_index);
  check_global_size(" splitwf ", " wrong size for pwt ", pwt.size(), max_index, mpime == root);
  std::vector<std::int32_t> ig;
  std::vector<cplx> buf;
  if (mpime == root) {
    ig.resize(max_count);
    buf.resize(max_count);
  }
  for (int r = 0; r < nproc; ++r) {
    if (r == root) {
      if (mpime == root)
        for (int i = 0; i < ngwl; ++i) pw[i] = pwt[ig_l2g[i] - 1];
    } else if (mpime == r) {
      MPI_Send(ig_l2g.data(), ngwl, MPI_INT32_T, root, r + 1, comm);
      MPI_Recv(pw.data(), ngwl, MPI_C_DOUBLE_COMPLEX, root, r + 1 + nproc, comm, MPI_STATUS_IGNORE);
    } else if (mpime == root) {
      MPI_Status status;
      int n = 0;
      MPI_Recv(ig.data(), max_count, MPI_INT32_T, r, r + 1, comm, &status);
      MPI_Get_count(&status, MPI_INT32_T, &n);
      for (int i = 0; i < n; ++i) buf[i] = pwt[ig[i] - 1];
      MPI_Send(buf.data(), n, MPI_C_DOUBLE_COMPLEX, r, r + 1 + nproc, comm);
    }
    MPI_Barrier(comm);
  }
}

namespace {
// Largest and total local count over comm.
void list_extent(const char* routine, int n, std::size_t held, MPI_Comm comm, int& max_count,
                 long long& total) {
  check_local_count(routine, n, held, held, comm);
  max_count = n;
  MPI_Allreduce(MPI_IN_PLACE, &max_count, 1, MPI_INT, MPI_MAX, comm);
  // Summed as long long, so that int counts from many processes do not overflow before the size
  // check.
  total = n;
  MPI_Allreduce(MPI_IN_PLACE, &total, 1, MPI_LONG_LONG, MPI_SUM, comm);
}
}  // namespace

// Lays the lists end to end in rank order: local counts 2, 3, 1 start at 0, 2, 5 in igtot and need
// 6 elements. Nothing is sorted, and duplicates stay.
void mergeig(std::span<const std::int32_t> igl, std::span<std::int32_t> igtot, int ngl, int mpime,
             int nproc, int root, MPI_Comm comm) {
  int max_count = 0;
  long long total = 0;
  list_extent(" mergeig ", ngl, igl.size(), comm, max_count, total);
  check_global_size(" mergeig ", " wrong size for igtot ", igtot.size(), total, mpime == root);
  std::vector<std::int32_t> buf;
  if (mpime == root) buf.resize(max_count);
  std::size_t t = 0;
  for (int r = 0; r < nproc; ++r) {
    if (r == root) {
      if (mpime == root) {
        std::copy_n(igl.data(), ngl, igtot.data() + t);
        t += ngl;
      }
    } else if (mpime == r) {
      MPI_Send(igl.data(), ngl, MPI_INT32_T, root, r + 1, comm);
    } else if (mpime == root) {
      MPI_Status status;
      int n = 0;
      MPI_Recv(buf.data(), max_count, MPI_INT32_T, r, r + 1, comm, &status);
      MPI_Get_count(&status, MPI_INT32_T, &n);
      std::copy_n(buf.data(), n, igtot.data() + t);
      t += n;
    }
    MPI_Barrier(comm);
  }
}

// Deals igtot out in consecutive pieces in rank order, so with the same counts it undoes mergeig.
void splitig(std::span<std::int32_t> igl, std::span<const std::int32_t> igtot, int ngl, int mpime,
             int nproc, int root, MPI_Comm comm) {
  int max_count = 0;
  long long total = 0;
  list_extent(" splitig ", ngl, igl.size(), comm, max_count, total);
  check_global_size(" splitig ", " wrong size for igtot ", igtot.size(), total, mpime == root);
  std::size_t t = 0;
  for (int r = 0; r < nproc; ++r) {
    if (r == root) {
      if (mpime == root) {
        std::copy_n(igtot.data() + t, ngl, igl.data());
        t += ngl;
      }
    } else if (mpime == r) {
      // Root has only the largest and the total count, so each rank states its own before root can
      // cut the piece.
      MPI_Send(&ngl, 1, MPI_INT, root, r + 1, comm);
      MPI_Recv(igl.data(), ngl, MPI_INT32_T, root, r + 1 + nproc, comm, MPI_STATUS_IGNORE);
    } else if (mpime == root) {
      int n = 0;
      MPI_Recv(&n, 1, MPI_INT, r, r + 1, comm, MPI_STATUS_IGNORE);
      MPI_Send(igtot.data() + t, n, MPI_INT32_T, r, r + 1 + nproc, comm);
      t += n;
    }
    MPI_Barrier(comm);
  }
}

// c[indx[i]-1] goes to process dest[i], and ctmp[i] takes the next unread element from process
// sour[i]. No positions travel, so for each pair the receiver must list its elements in the
// sender's order. If process 1 sends c[4] and then c[1] to process 3, the first entry equal to 1
// in process 3's sour gets c[4].
void pwscatter(std::span<const cplx> c, std::span<cplx> ctmp, int ntot,
               std::span<const std::int32_t> indx, std::span<const std::int32_t> sour,
               std::span<const std::int32_t> dest, int n1, int n2, int ns, int mpime, int nproc,
               MPI_Comm comm) {
  const char* routine = " pwscatter ";
  int size = 0, rank = 0;
  MPI_Comm_size(comm, &size);
  MPI_Comm_rank(comm, &rank);
  if (size != nproc || rank != mpime) errore(routine, " wrong process count or rank ", 1);
  if (n1 < 0 || static_cast<std::size_t>(n1) > std::min(ctmp.size(), sour.size()))
    errore(routine, " wrong number of output elements ", positive(n1));
  if (n2 < 0 || static_cast<std::size_t>(n2) > std::min(indx.size(), dest.size()))
    errore(routine, " wrong number of elements to send ", positive(n2));
  const long long b = std::max(ns, 1);
  // Each block carries its element count in front, so the receiver can check its plan against
  // what was actually sent, within the one exchange.
  const long long slot = b + 1;
  if (slot * nproc > INT_MAX) errore(routine, " block capacity too large ", positive(ns));
  std::vector<cplx> sendbuf(slot * nproc), recvbuf(slot * nproc), own(std::max(ntot, 0));
  std::vector<long long> counter(nproc, 0);
  std::fill(ctmp.begin(), ctmp.end(), cplx(0, 0));
  for (int i = 0; i < n2; ++i) {
    const int d = dest[i];
    if (d < 1 || d > nproc) errore(routine, " destination process out of range ", i + 1);
    const int k = indx[i];
    if (k < 1 || static_cast<std::size_t>(k) > c.size())
      errore(routine, " local index out of range ", i + 1);
    const long long n = ++counter[d - 1];
    // Own elements are not read back from the exchange and are limited by ntot, not by the block
    // size, so they may outnumber what a block holds.
    if (d == mpime + 1) {
      if (n > ntot) errore(routine, " own part larger than its buffer ", positive(ntot));
      own[n - 1] = c[k - 1];
    } else {
      if (n > b) errore(routine, " more elements for one process than a block holds ", positive(b));
      // n starts at 1 and leaves place 0 of the block for the count: with b = 3 a slot is 4, so
      // the first element for process 2 goes to 4 + 1 = 5.
      sendbuf[(d - 1) * slot + n] = c[k - 1];
    }
  }
  // The count travels as the real part of a complex value; a double holds integers of this size
  // exactly.
  for (int p = 0; p < nproc; ++p) sendbuf[p * slot] = static_cast<double>(counter[p]);
  MPI_Alltoall(sendbuf.data(), static_cast<int>(slot), MPI_C_DOUBLE_COMPLEX, recvbuf.data(),
               static_cast<int>(slot), MPI_C_DOUBLE_COMPLEX, comm);
  std::vector<long long> sent(nproc);
  for (int p = 0; p < nproc; ++p)
    sent[p] = p == mpime ? counter[p] : static_cast<long long>(recvbuf[p * slot].real());
  std::fill(counter.begin(), counter.end(), 0);
  for (int i = 0; i < n1; ++i) {
    const int s = sour[i];
    // No source: the element keeps the zero written at the start.
    if (s <= 0) continue;
    if (s > nproc) errore(routine, " source process out of range ", i + 1);
    const long long n = ++counter[s - 1];
    // Without this test, a receiver asking for too much would read the block's padding or run into
    // the next block.
    if (n > sent[s - 1]) errore(routine, " more elements taken than were sent ", s);
    ctmp[i] = s == mpime + 1 ? own[n - 1] : recvbuf[(s - 1) * slot + n];
  }
  for (int p = 0; p < nproc; ++p)
    if (counter[p] != sent[p]) errore(routine, " fewer elements taken than were sent ", p + 1);
}

namespace {
template <class T>
MPI_Datatype mpi_type() {
  if constexpr (std::is_same_v<T, double>)
    return MPI_DOUBLE;
  else
    return MPI_C_DOUBLE_COMPLEX;
}
}  // namespace

// npw_mat holds the own plane waves of all states, nst_mat all plane waves of the own states. A
// positive direction goes from the first to the second, anything else back with sends and receives
// exchanged. For npw 3, 2 and nst 1, 2, rank 0 has sc 3, 6, sd 0, 3, rc 3, 2 and rd 0, 3.
template <class T>
void redist(mp::detail::extents<T> npw_mat, mp::detail::extents<T> nst_mat,
            std::span<const std::int32_t> npw_p, std::span<const std::int32_t> nst_p, MPI_Comm comm,
            int direction) {
  const char* routine = " wf_redist ";
  int m = 0, nproc = 0, ierr = 0;
  if ((ierr = MPI_Comm_rank(comm, &m)) != MPI_SUCCESS) errore(routine, " mpi_comm_rank ", ierr);
  if ((ierr = MPI_Comm_size(comm, &nproc)) != MPI_SUCCESS) errore(routine, " mpi_comm_size ", ierr);
  const auto np = static_cast<std::size_t>(nproc);
  if (npw_p.size() < np || nst_p.size() < np)
    errore(routine, " wrong size of npw or nst ", positive(std::min(npw_p.size(), nst_p.size())));
  long long all_npw = 0, all_nst = 0;
  for (std::size_t p = 0; p < np; ++p) {
    if (npw_p[p] < 0 || nst_p[p] < 0)
      errore(routine, " negative count in npw or nst ", static_cast<int>(p + 1));
    all_npw += npw_p[p];
    all_nst += nst_p[p];
  }
  const long long my_npw = npw_p[m], my_nst = nst_p[m];
  // The plane-wave matrix is exchanged as one contiguous array: its columns must be exactly
  // the own plane waves long.
  if (npw_mat.n1 != my_npw || npw_mat.n2 < all_nst)
    errore(routine, " wrong shape of the plane-wave matrix ", positive(npw_mat.n1));
  if (nst_mat.n1 < all_npw || nst_mat.n2 < my_nst)
    errore(routine, " wrong shape of the state matrix ", positive(nst_mat.n1));
  std::vector<int> sc(np), sd(np), rc(np), rd(np);
  long long soff = 0, roff = 0;
  for (std::size_t p = 0; p < np; ++p) {
    const long long s = my_npw * nst_p[p], r = static_cast<long long>(npw_p[p]) * my_nst;
    if (soff + s > INT_MAX || roff + r > INT_MAX)
      errore(routine, " too many coefficients for one exchange ", 1);
    sc[p] = static_cast<int>(s);
    sd[p] = static_cast<int>(soff);
    rc[p] = static_cast<int>(r);
    rd[p] = static_cast<int>(roff);
    soff += s;
    roff += r;
  }
  // Process p's part is a band of rows in nst_mat, not consecutive in memory, hence the buffer; it
  // also lets the columns of nst_mat be longer than all_npw.
  std::vector<T> buf(all_npw * my_nst);
  // Part p of buf: for each own state, the coefficients of p's plane waves.
  auto each_part = [&](auto&& copy) {
    long long row0 = 0;
    for (std::size_t p = 0; p < np; ++p) {
      // Columns are npw_p[p] long in buf but nst_mat.n1 in nst_mat. With the counts above, on rank
      // 1 the coefficient p = 1, j = 1, i = 1 sits at buf[6 + 2 + 1] and belongs to row 3 + 1 of
      // column 1.
      for (long long j = 0; j < my_nst; ++j)
        for (long long i = 0; i < npw_p[p]; ++i)
          copy(buf[rd[p] + j * npw_p[p] + i], nst_mat.p[row0 + i + j * nst_mat.n1]);
      row0 += npw_p[p];
    }
  };
  if (direction > 0) {
    if ((ierr = MPI_Barrier(comm)) != MPI_SUCCESS) errore(routine, " mpi_barrier ", ierr);
    if ((ierr = MPI_Alltoallv(npw_mat.p, sc.data(), sd.data(), mpi_type<T>(), buf.data(), rc.data(),
                              rd.data(), mpi_type<T>(), comm)) != MPI_SUCCESS)
      errore(routine, " mpi_alltoallv ", ierr);
    each_part([](const T& from, T& to) { to = from; });
  } else {
    each_part([](T& to, const T& from) { to = from; });
    if ((ierr = MPI_Barrier(comm)) != MPI_SUCCESS) errore(routine, " mpi_barrier ", ierr);
    if ((ierr = MPI_Alltoallv(buf.data(), rc.data(), rd.data(), mpi_type<T>(), npw_mat.p, sc.data(),
                              sd.data(), mpi_type<T>(), comm)) != MPI_SUCCESS)
      errore(routine, " mpi_alltoallv ", ierr);
  }
}

template void redist<cplx>(mp::detail::extents<cplx>, mp::detail::extents<cplx>,
                           std::span<const std::int32_t>, std::span<const std::int32_t>, MPI_Comm,
                           int);
template void redist<double>(mp::detail::extents<double>, mp::detail::extents<double>,
                             std::span<const std::int32_t>, std::span<const std::int32_t>, MPI_Comm,
                             int);

}  // namespace sorvane::mp_wave::detail
