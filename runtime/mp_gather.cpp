/*
 * Checks shapes and counts, then makes the MPI calls behind the header's templates, which hand
 * over each array as a pointer with its extents. Matrices lie column after column, so counts of
 * columns become counts of elements before they reach MPI. The operations are collective: the
 * processes of comm must enter them together with matching arguments. The template definitions
 * stay here, so the instantiations at the end fix the element types that can be linked.
 */
#include "runtime/mp_gather.hpp"

#include <algorithm>
#include <climits>

#include "runtime/mp.hpp"

namespace sorvane::mp {

namespace {

template <class T>
MPI_Datatype mpi_type() {
  // The last branch takes whatever is neither int32 nor double as double complex; a new element
  // type needs its own branch.
  if constexpr (std::is_same_v<T, std::int32_t>)
    return MPI_INT32_T;
  else if constexpr (std::is_same_v<T, double>)
    return MPI_DOUBLE;
  else
    return MPI_C_DOUBLE_COMPLEX;
}

// An element count MPI can carry, or a stop with the operation's code.
int mpi_count(long long n, int code) {
  // Products arrive here as long long, so an excess is seen before narrowing: 50000 x 50000 gives
  // 2500000000, above 2147483647, and stops.
  if (n < 0 || n > INT_MAX) mp_stop(code);
  return static_cast<int>(n);
}

void size_and_rank(MPI_Comm comm, int& nproc, int& rank, int size_code, int rank_code) {
  if (MPI_Comm_size(comm, &nproc) != MPI_SUCCESS) mp_stop(size_code);
  if (MPI_Comm_rank(comm, &rank) != MPI_SUCCESS) mp_stop(rank_code);
}

}  // namespace

// Each displacement is stored before its own count is added: counts 3, 0, 2 give displs 0, 3, 3
// and total 5.
void mp_set_displs(std::span<const std::int32_t> counts, std::span<std::int32_t> displs,
                   std::int32_t& total, int nproc) {
  if (nproc < 1) mp_stop(8090);
  const auto n = static_cast<std::size_t>(nproc);
  if (counts.size() < n || displs.size() < n) mp_stop(8090);
  long long sum = 0;
  for (std::size_t r = 0; r < n; ++r) {
    displs[r] = static_cast<std::int32_t>(sum);
    sum += counts[r];
    // Checked after each addition, so the cast at the next element and the one to total both see a
    // value that fits.
    if (sum > INT_MAX || sum < INT_MIN) mp_stop(8090);
  }
  total = static_cast<std::int32_t>(sum);
}

namespace detail {

void gather_one(std::int32_t value, extents<std::int32_t> gathered, int root, MPI_Comm comm) {
  int nproc = 0, rank = 0;
  size_and_rank(comm, nproc, rank, 8013, 8013);
  if (rank == root && gathered.size() < nproc) mp_stop(8013);
  if (MPI_Gather(&value, 1, MPI_INT32_T, gathered.p, 1, MPI_INT32_T, root, comm) != MPI_SUCCESS)
    mp_stop(8013);
}

void gather_vector(extents<const std::int32_t> value, extents<std::int32_t> gathered, int root,
                   MPI_Comm comm) {
  const long n = value.n1;
  // Root stores the pieces back to back, rank r's from element r*n on, which is column r only if
  // columns are n long: with n = 3, rank 2 fills elements 6 to 8.
  if (gathered.n1 != n) mp_stop(8014);
  int nproc = 0, rank = 0;
  size_and_rank(comm, nproc, rank, 8014, 8014);
  if (rank == root && gathered.n2 < nproc) mp_stop(8014);
  const int count = mpi_count(n, 8014);
  if (MPI_Gather(value.p, count, MPI_INT32_T, gathered.p, count, MPI_INT32_T, root, comm) !=
      MPI_SUCCESS)
    mp_stop(8014);
}

// counts and displs are in pieces, and MPI gets them times m: columns of 100 with counts 2, 3 and
// displs 0, 2 become 200, 300 and 0, 200. Root receives by its own lists and each sender uses its
// own entry, so the lists must agree across comm.
template <class T>
void gatherv(extents<const T> value, extents<T> gathered, std::span<const std::int32_t> counts,
             std::span<const std::int32_t> displs, bool matrix, int root, MPI_Comm comm) {
  int nproc = 0, rank = 0;
  size_and_rank(comm, nproc, rank, 8069, 8070);
  const auto np = static_cast<std::size_t>(nproc);
  if (counts.size() < np || displs.size() < np) mp_stop(8071);
  // A piece is a column of m elements for matrices, one element for vectors.
  const long m = matrix ? value.n1 : 1;
  const long room = matrix ? gathered.n2 : gathered.size();
  const long held = matrix ? value.n2 : value.size();
  if (rank == root) {
    if (matrix && gathered.n1 != m) mp_stop(8072);
    // Every piece must lie inside gathered, not only the last one.
    for (std::size_t r = 0; r < np; ++r)
      if (counts[r] < 0 || displs[r] < 0 || static_cast<long>(displs[r]) + counts[r] > room)
        mp_stop(8072);
  }
  if (counts[rank] < 0 || counts[rank] > held) mp_stop(8073);
  const int sendcount = mpi_count(static_cast<long long>(m) * counts[rank], 8074);
  std::vector<int> rc, rd;
  // MPI reads the receive counts and displacements only on root; elsewhere the lists stay empty.
  if (rank == root) {
    rc.resize(np);
    rd.resize(np);
    for (std::size_t r = 0; r < np; ++r) {
      rc[r] = mpi_count(static_cast<long long>(m) * counts[r], 8074);
      rd[r] = mpi_count(static_cast<long long>(m) * displs[r], 8074);
    }
  }
  if (MPI_Gatherv(value.p, sendcount, mpi_type<T>(), gathered.p, rc.data(), rd.data(),
                  mpi_type<T>(), root, comm) != MPI_SUCCESS)
    mp_stop(8074);
}

template <class T>
void alltoall(extents<const T> send, extents<T> receive, MPI_Comm comm) {
  int nproc = 0;
  if (MPI_Comm_size(comm, &nproc) != MPI_SUCCESS) mp_stop(8069);
  if (send.n3 < nproc || receive.n3 < nproc) mp_stop(8069);
  // Layer s of receive is where rank s's layer lands only if the layers are of one size.
  const long layer = send.n1 * send.n2;
  if (receive.n1 * receive.n2 != layer) mp_stop(8069);
  const int n = mpi_count(layer, 8069);
  if (MPI_Alltoall(send.p, n, mpi_type<T>(), receive.p, n, mpi_type<T>(), comm) != MPI_SUCCESS)
    mp_stop(8074);
}

template <class T>
void circular_shift_left(T* buffer, long count, int tag, MPI_Comm comm) {
  int nproc = 0, rank = 0;
  size_and_rank(comm, nproc, rank, 8100, 8101);
  // The ring closes at both ends: of 4 processes, rank 0 sends to 3 and rank 3 receives from 0. A
  // lone process is its own neighbour.
  const int dest = rank == 0 ? nproc - 1 : rank - 1;
  const int source = rank + 1 == nproc ? 0 : rank + 1;
  const int n = mpi_count(count, 8102);
  // The buffer is replaced whole: the neighbour's must be of the same size, or part of it
  // would be lost or part of ours left behind.
  int theirs = -1;
  // The sizes go first, under the tag of the data. MPI keeps messages of one pair and tag in
  // order, so a size cannot be taken for the buffer.
  if (MPI_Sendrecv(&n, 1, MPI_INT, dest, tag, &theirs, 1, MPI_INT, source, tag, comm,
                   MPI_STATUS_IGNORE) != MPI_SUCCESS)
    mp_stop(8102);
  if (theirs != n) mp_stop(8102);
  if (MPI_Sendrecv_replace(buffer, n, mpi_type<T>(), dest, tag, source, tag, comm,
                           MPI_STATUS_IGNORE) != MPI_SUCCESS)
    mp_stop(8102);
}

// mpime decides the role: source sends, dest receives, the rest go straight to the barrier. Codes
// run up from first_code: 8027 gives 8027 for the send, 8028 for the receive, 8029 for the count
// and 8030 for the barrier.
template <class T>
void move(extents<T> receive, extents<const T> send, bool matrix, int mpime, int dest, int source,
          int tag, MPI_Comm comm, int first_code) {
  const int send_code = first_code, recv_code = first_code + 1, count_code = first_code + 2;
  if (source == dest) {
    if (mpime == source) {
      if (matrix) {
        if (receive.n1 < send.n1 || receive.n2 < send.n2) mp_stop(recv_code);
        // Copied by columns because the column lengths may differ: for a 2 x 3 send and a 4 x 5
        // receive, column 1 goes from element 2 to element 4.
        for (long j = 0; j < send.n2; ++j)
          std::copy_n(send.p + j * send.n1, send.n1, receive.p + j * receive.n1);
      } else {
        if (receive.size() < send.size()) mp_stop(recv_code);
        std::copy_n(send.p, send.size(), receive.p);
      }
    }
  } else if (mpime == source) {
    const int n = mpi_count(send.size(), send_code);
    if (MPI_Send(send.p, n, mpi_type<T>(), dest, tag, comm) != MPI_SUCCESS) mp_stop(send_code);
  } else if (mpime == dest) {
    const int capacity = mpi_count(receive.size(), recv_code);
    // A message longer than the receive buffer is refused before it is taken in.
    MPI_Status status;
    if (MPI_Probe(source, tag, comm, &status) != MPI_SUCCESS) mp_stop(recv_code);
    int n = 0;
    if (MPI_Get_count(&status, mpi_type<T>(), &n) != MPI_SUCCESS || n == MPI_UNDEFINED)
      mp_stop(count_code);
    if (n > capacity) mp_stop(recv_code);
    if (MPI_Recv(receive.p, capacity, mpi_type<T>(), source, tag, comm, &status) != MPI_SUCCESS)
      mp_stop(recv_code);
    if (MPI_Get_count(&status, mpi_type<T>(), &n) != MPI_SUCCESS) mp_stop(count_code);
  }
  // Processes that neither send nor receive also wait here, so all of comm must make the call.
  if (MPI_Barrier(comm) != MPI_SUCCESS) mp_stop(first_code + 3);
}

using cplx = std::complex<double>;
template void gatherv<std::int32_t>(extents<const std::int32_t>, extents<std::int32_t>,
                                    std::span<const std::int32_t>, std::span<const std::int32_t>,
                                    bool, int, MPI_Comm);
template void gatherv<double>(extents<const double>, extents<double>, std::span<const std::int32_t>,
                              std::span<const std::int32_t>, bool, int, MPI_Comm);
template void gatherv<cplx>(extents<const cplx>, extents<cplx>, std::span<const std::int32_t>,
                            std::span<const std::int32_t>, bool, int, MPI_Comm);
template void alltoall<std::int32_t>(extents<const std::int32_t>, extents<std::int32_t>, MPI_Comm);
template void alltoall<cplx>(extents<const cplx>, extents<cplx>, MPI_Comm);
template void circular_shift_left<std::int32_t>(std::int32_t*, long, int, MPI_Comm);
template void circular_shift_left<double>(double*, long, int, MPI_Comm);
template void circular_shift_left<cplx>(cplx*, long, int, MPI_Comm);
template void move<std::int32_t>(extents<std::int32_t>, extents<const std::int32_t>, bool, int, int,
                                 int, int, MPI_Comm, int);
template void move<double>(extents<double>, extents<const double>, bool, int, int, int, int,
                           MPI_Comm, int);
template void move<cplx>(extents<cplx>, extents<const cplx>, bool, int, int, int, int, MPI_Comm,
                         int);

}  // namespace detail

}  // namespace sorvane::mp
