/*
 * Both directions move slices of column vectors between the processes and a root that holds whole
 * columns, steered by each process's list of global row indices. They open with the same
 * collective start, which checks sizes and finds the longest slice, then take the ranks in one
 * common order. The root copies its own slice in memory; another rank first sends its index list,
 * whose received length tells the root how many rows that rank holds. All processes must pass the
 * same nvec, nproc and root, or the messages and barriers no longer pair up.
 */
#include "gw/kernels/self_lanczos.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "runtime/error_handler.hpp"

namespace sorvane::wannier_gw {

using cplx = std::complex<double>;

namespace {

// The code passed on is the absolute MPI error plus 1, so it is always positive and cannot turn
// into the 0 that would let the run go on.
void check(int ierr, const char* routine) {
  if (ierr != MPI_SUCCESS) errore(routine, "MPI error", std::abs(ierr) + 1);
}

// The largest ngwl of the processes; a global index above ld_glob on any process stops the run.
int common_start(int ld_glob, int ngwl, fview<const int, 1> ig_l2g, MPI_Comm comm,
                 const char* routine) {
  if (ngwl < 0 || ig_l2g.extent(1) < ngwl) errore(routine, " wrong size for ig_l2g ", 1);
  // INT_MIN is the neutral start of a maximum, so a process with an empty slice (ngwl = 0) has no
  // influence on the check below.
  int local_max = INT_MIN;
  for (int i = 1; i <= ngwl; ++i) local_max = std::max(local_max, ig_l2g(i));
  for (int i = 1; i <= ngwl; ++i)
    if (ig_l2g(i) < 1) errore(routine, " global index below 1 ", i);
  // One reduction carries both maxima. Every process then knows the same largest index, so the
  // stop below is reached by all of them or by none.
  int counts[2] = {ngwl, local_max};
  check(MPI_Allreduce(MPI_IN_PLACE, counts, 2, MPI_INT, MPI_MAX, comm), routine);
  // The code is ld_glob times the process count; where that product is 0 the largest index
  // stands for it (a code of 0 would not stop, and the block would be written past its end).
  if (counts[1] > std::max(ld_glob, 0)) {
    int nproc = 1;
    check(MPI_Comm_size(comm, &nproc), routine);
    // Formed in long so that the product does not overflow int before it is clamped. With ld_glob
    // = 100 and 4 processes the code is 400; with ld_glob = 0 and a largest index of 7 it is 7.
    const long product = std::max(static_cast<long>(ld_glob) * nproc, 0L);
    errore(routine, " wrong size for pwt ",
           product > 0 ? static_cast<int>(std::min<long>(product, INT_MAX)) : counts[1]);
  }
  return counts[0];
}

int ld_of(const auto& v) { return static_cast<int>(std::max<long>(v.extent(1), 1)); }

void check_block(long rows, long cols, int need_rows, int nvec, const char* routine,
                 const char* what) {
  if (rows < need_rows || cols < nvec) errore(routine, std::string(" wrong size for ") + what, 1);
}

// The start both directions share (collective): common_start, then, when there are vectors,
// the sizes of the local block and of the root's global one; false without vectors. max_ngwl
// is the largest ngwl of the processes, ldl and ldg the leading dimensions of the blocks.
struct block_start {
  int max_ngwl = 0, ldl = 1, ldg = 1;
};
template <class L, class G>
bool start_blocks(int nvec, int ld_glob, const L& vec_loc, const G& vec_glob, int ngwl,
                  fview<const int, 1> ig_l2g, int mpime, int root, MPI_Comm comm,
                  const char* routine, block_start& b) {
  b.max_ngwl = common_start(ld_glob, ngwl, ig_l2g, comm, routine);
  // The reduction has already run at this point, so a call without vectors still takes part in it
  // and still has its indices checked.
  if (nvec < 1) return false;
  check_block(vec_loc.extent(1), vec_loc.extent(2), ngwl, nvec, routine, "vec_loc");
  // Away from the root only the first extent of the global block is read, never its elements, so
  // its size matters on the root alone.
  if (mpime == root)
    check_block(vec_glob.extent(1), vec_glob.extent(2), ld_glob, nvec, routine, "pwt");
  b.ldl = ld_of(vec_loc);
  b.ldg = ld_of(vec_glob);
  return true;
}

}  // namespace

// Offsets are 0-based while ig_l2g is 1-based: global index 4 in the second column (j = 1) with
// ldg = 10 lands at 3 + 10 = 13. Values are assigned, not added, so if two processes hold the same
// index, the one later in the rank loop wins.
void mergewfv(int nvec, int ld_glob, fview<const cplx, 2> vec_loc, fview<cplx, 2> vec_glob,
              int ngwl, fview<const int, 1> ig_l2g, int mpime, int nproc, int root, MPI_Comm comm) {
  const char* routine = " mergewf ";
  block_start b;
  if (!start_blocks(nvec, ld_glob, vec_loc, vec_glob, ngwl, ig_l2g, mpime, root, comm, routine, b))
    return;
  const int max_ngwl = b.max_ngwl, ldl = b.ldl, ldg = b.ldg;
  for (int ip = 1; ip <= nproc; ++ip) {
    if (ip - 1 == root) {
      if (mpime == root)
        for (int j = 0; j < nvec; ++j)
          for (int i = 0; i < ngwl; ++i)
            vec_glob.data()[ig_l2g(i + 1) - 1 + static_cast<std::size_t>(j) * ldg] =
                vec_loc.data()[i + static_cast<std::size_t>(j) * ldl];
    } else if (mpime == ip - 1) {
      // Packs the columns with stride ngwl, dropping the padding rows of a vec_loc whose leading
      // dimension is larger, so that a single message carries them all.
      std::vector<cplx> send(static_cast<std::size_t>(ngwl) * nvec);
      for (int j = 0; j < nvec; ++j)
        std::copy_n(vec_loc.data() + static_cast<std::size_t>(j) * ldl, ngwl,
                    send.begin() + static_cast<std::size_t>(j) * ngwl);
      // The indices must go first, because the root sizes its coefficient buffer from them. The
      // two tag ranges, 1 .. nproc and nproc + 1 .. 2 nproc, do not overlap: with 4 processes,
      // rank 2 (ip = 3) uses tags 3 and 7.
      check(MPI_Send(ig_l2g.data(), ngwl, MPI_INT, root, ip, comm), routine);
      check(MPI_Send(send.data(), ngwl * nvec, MPI_C_DOUBLE_COMPLEX, root, nproc + ip, comm),
            routine);
    } else if (mpime == root) {
      // The root does not know this sender's ngwl, so it makes room for the longest slice; MPI
      // lets a shorter message arrive in a larger buffer.
      std::vector<int> index(std::max(max_ngwl, 1));
      MPI_Status status;
      check(MPI_Recv(index.data(), max_ngwl, MPI_INT, ip - 1, ip, comm, &status), routine);
      int n = 0;
      MPI_Get_count(&status, MPI_INT, &n);
      std::vector<cplx> buffer(static_cast<std::size_t>(std::max(n, 1)) * nvec);
      check(MPI_Recv(buffer.data(), n * nvec, MPI_C_DOUBLE_COMPLEX, ip - 1, nproc + ip, comm,
                     MPI_STATUS_IGNORE),
            routine);
      for (int j = 0; j < nvec; ++j)
        for (int i = 0; i < n; ++i)
          vec_glob.data()[index[i] - 1 + static_cast<std::size_t>(j) * ldg] =
              buffer[i + static_cast<std::size_t>(j) * n];
    }
    check(MPI_Barrier(comm), routine);
  }
}

// The mirror of mergewfv: the index list still flows to the root, but the coefficients come back.
// Rows of vec_loc beyond ngwl are left as they were.
void splitwfv(int nvec, int ld_glob, fview<cplx, 2> vec_loc, fview<const cplx, 2> vec_glob,
              int ngwl, fview<const int, 1> ig_l2g, int mpime, int nproc, int root, MPI_Comm comm) {
  const char* routine = " splitwf ";
  block_start b;
  if (!start_blocks(nvec, ld_glob, vec_loc, vec_glob, ngwl, ig_l2g, mpime, root, comm, routine, b))
    return;
  const int max_ngwl = b.max_ngwl, ldl = b.ldl, ldg = b.ldg;
  for (int ip = 1; ip <= nproc; ++ip) {
    if (ip - 1 == root) {
      if (mpime == root)
        for (int j = 0; j < nvec; ++j)
          for (int i = 0; i < ngwl; ++i)
            vec_loc.data()[i + static_cast<std::size_t>(j) * ldl] =
                vec_glob.data()[ig_l2g(i + 1) - 1 + static_cast<std::size_t>(j) * ldg];
    } else if (mpime == ip - 1) {
      std::vector<cplx> recv(static_cast<std::size_t>(std::max(ngwl, 1)) * nvec);
      // The root cannot pick out the rows before it has this list, so the send precedes the
      // receive here and the root does the two in the opposite order.
      check(MPI_Send(ig_l2g.data(), ngwl, MPI_INT, root, ip, comm), routine);
      check(MPI_Recv(recv.data(), ngwl * nvec, MPI_C_DOUBLE_COMPLEX, root, nproc + ip, comm,
                     MPI_STATUS_IGNORE),
            routine);
      for (int j = 0; j < nvec; ++j)
        std::copy_n(recv.begin() + static_cast<std::size_t>(j) * ngwl, ngwl,
                    vec_loc.data() + static_cast<std::size_t>(j) * ldl);
    } else if (mpime == root) {
      std::vector<int> index(std::max(max_ngwl, 1));
      MPI_Status status;
      check(MPI_Recv(index.data(), max_ngwl, MPI_INT, ip - 1, ip, comm, &status), routine);
      int n = 0;
      MPI_Get_count(&status, MPI_INT, &n);
      std::vector<cplx> buffer(static_cast<std::size_t>(std::max(n, 1)) * nvec);
      // Packed with stride n, the sender's own ngwl, which is the stride the receiving rank
      // unpacks with.
      for (int j = 0; j < nvec; ++j)
        for (int i = 0; i < n; ++i)
          buffer[i + static_cast<std::size_t>(j) * n] =
              vec_glob.data()[index[i] - 1 + static_cast<std::size_t>(j) * ldg];
      check(MPI_Send(buffer.data(), n * nvec, MPI_C_DOUBLE_COMPLEX, ip - 1, nproc + ip, comm),
            routine);
    }
    check(MPI_Barrier(comm), routine);
  }
}

}  // namespace sorvane::wannier_gw
