/*
 * Moves plane-wave coefficients between distributions by pairwise exchanges, so that no process
 * has to collect all vectors. In both ring routines step 0 is a local copy, and each later step
 * first passes an index list and then the coefficients it describes. The merge sends both along
 * the ring, while the split sends indices backwards and gets the values forwards. The band
 * reordering chains the two through one global vector per process, in groups of nproc bands. All
 * processes must enter with the same nproc and the same number of bands, or the steps no longer
 * pair up.
 */
#include "gw/preparation/mp_wave_parallel.hpp"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "runtime/error_handler.hpp"

namespace sorvane::mp_wave_parallel {

namespace {

struct ring_sizes {
  int max_n = 0;      // the largest local count
  int max_index = 0;  // the largest global index
};

// The common start of both directions: the largest count and index over comm, and the stop when
// the global vector cannot hold that index.
ring_sizes ring_start(const char* routine, int ngwl, fview<const int, 1> ig_l2g, long pwt_length,
                      MPI_Comm comm) {
  // Starting from INT_MIN keeps a process without coefficients from influencing the maximum. If no
  // process has any, the maximum stays INT_MIN and even an empty pwt passes the length test.
  int local_max = INT_MIN;
  for (int i = 1; i <= ngwl; ++i) local_max = std::max(local_max, ig_l2g(i));
  ring_sizes r;
  MPI_Allreduce(&ngwl, &r.max_n, 1, MPI_INT, MPI_MAX, comm);
  MPI_Allreduce(&local_max, &r.max_index, 1, MPI_INT, MPI_MAX, comm);
  if (pwt_length < r.max_index)
    // The length as code; a vector of no entries still stops (code 1).
    errore(routine, " wrong size for pwt ", std::max<int>(static_cast<int>(pwt_length), 1));
  return r;
}

}  // namespace

void mergewfp(int npwx, fview<const cplx, 2> pw, fview<cplx, 1> pwt, int ngwl,
              fview<const int, 1> ig_l2g, int mpime, int nproc, int /*root*/, MPI_Comm comm) {
  const ring_sizes r = ring_start(" mergewf ", ngwl, ig_l2g, pwt.size(), comm);
  if (ngwl > npwx) errore(" mergewf ", " more local coefficients than the leading dimension ", 1);
  std::vector<int> ig_ip(std::max(r.max_n, 1));
  std::vector<cplx> pw_ip(std::max(r.max_n, 1));
  for (int k = 0; k < nproc; ++k) {
    if (k == 0) {
      for (int i = 1; i <= ngwl; ++i) pwt(ig_l2g(i)) = pw(i, mpime + 1);
    } else {
      // With nproc = 4, rank 1 at step 3 sends to rank 0 and receives from rank 2. Adding nproc
      // before the remainder keeps the source rank from going negative.
      const int d = (mpime + k) % nproc, s = (mpime - k + nproc) % nproc;
      MPI_Request req;
      // The send is nonblocking because every rank sends before it receives; blocking sends could
      // leave the whole ring waiting.
      MPI_Isend(ig_l2g.data(), ngwl, MPI_INT, d, k, comm, &req);
      // The sender's count is not known here, so the receive allows for the largest count over the
      // communicator. The actual count comes from the status of the coefficient message.
      MPI_Recv(ig_ip.data(), r.max_n, MPI_INT, s, k, comm, MPI_STATUS_IGNORE);
      MPI_Wait(&req, MPI_STATUS_IGNORE);
      MPI_Isend(ngwl > 0 ? &pw(1, d + 1) : nullptr, ngwl, MPI_C_DOUBLE_COMPLEX, d, k, comm, &req);
      MPI_Status st;
      MPI_Recv(pw_ip.data(), r.max_n, MPI_C_DOUBLE_COMPLEX, s, k, comm, &st);
      int c = 0;
      MPI_Get_count(&st, MPI_C_DOUBLE_COMPLEX, &c);
      MPI_Wait(&req, MPI_STATUS_IGNORE);
      for (int i = 0; i < c; ++i) pwt(ig_ip[i]) = pw_ip[i];
    }
    MPI_Barrier(comm);
  }
}

void splitwfp(int npwx, fview<cplx, 2> pw, fview<const cplx, 1> pwt, int ngwl,
              fview<const int, 1> ig_l2g, int mpime, int nproc, int /*root*/, MPI_Comm comm) {
  const ring_sizes r = ring_start(" splitwf ", ngwl, ig_l2g, pwt.size(), comm);
  if (ngwl > npwx) errore(" splitwf ", " more local coefficients than the leading dimension ", 1);
  std::vector<int> ig_ip(std::max(r.max_n, 1));
  std::vector<cplx> pw_ip(std::max(r.max_n, 1));
  for (int k = 0; k < nproc; ++k) {
    if (k == 0) {
      for (int i = 1; i <= ngwl; ++i) pw(i, mpime + 1) = pwt(ig_l2g(i));
    } else {
      const int d = (mpime + k) % nproc, s = (mpime - k + nproc) % nproc;
      MPI_Request req;
      // The request runs against the data: this rank tells s which coefficients it wants of the
      // vector held whole by s, and meanwhile learns from d what d wants of its own.
      MPI_Isend(ig_l2g.data(), ngwl, MPI_INT, s, k, comm, &req);
      MPI_Status st;
      MPI_Recv(ig_ip.data(), r.max_n, MPI_INT, d, k, comm, &st);
      int c = 0;
      MPI_Get_count(&st, MPI_INT, &c);
      for (int i = 0; i < c; ++i) pw_ip[i] = pwt(ig_ip[i]);
      // The request variable is reused for the next send, so the index send must be completed
      // first.
      MPI_Wait(&req, MPI_STATUS_IGNORE);
      MPI_Isend(pw_ip.data(), c, MPI_C_DOUBLE_COMPLEX, d, k, comm, &req);
      // Rank s answers with exactly the ngwl values asked for, so they can land directly in column
      // s + 1 without a buffer.
      MPI_Recv(ngwl > 0 ? &pw(1, s + 1) : nullptr, ngwl, MPI_C_DOUBLE_COMPLEX, s, k, comm,
               MPI_STATUS_IGNORE);
      MPI_Wait(&req, MPI_STATUS_IGNORE);
    }
    MPI_Barrier(comm);
  }
}

}  // namespace sorvane::mp_wave_parallel

namespace sorvane::wannier_gw {

void reorderwfp(int nbands, int npwx1, int npwx2, fview<const std::complex<double>, 2> pwt1,
                fview<std::complex<double>, 2> pwt2, int npw1, int npw2,
                fview<const int, 1> ig_l2g1, fview<const int, 1> ig_l2g2, int n_g_tot, int mpime,
                int nproc, int root, MPI_Comm comm) {
  using cplx = std::complex<double>;
  if (npw1 > npwx1 || npw2 > npwx2)
    errore("reorderwfp", "more plane waves than the leading dimension", 1);
  if (nbands > 0 && (pwt1.extent(1) < npwx1 || pwt2.extent(1) < npwx2 || pwt1.extent(2) < nbands ||
                     pwt2.extent(2) < nbands))
    errore("reorderwfp", "the vectors are smaller than their dimensions", 1);
  // Column c of each work array belongs to the band handled by rank c - 1. With 10 bands on 4
  // processes the groups are 1-4, 5-8 and 9-10; in the last one columns 3 and 4 still carry bands
  // 7 and 8, which are exchanged but not copied out.
  farray<cplx, 2> w1(std::max(npwx1, 1), nproc), w2(std::max(npwx2, 1), nproc);
  w1.fill(cplx{});
  // The split writes only the first npw2 rows, so this single clearing is what keeps the padding
  // rows of pwt2 at zero for every group.
  w2.fill(cplx{});
  farray<cplx, 1> global(std::max(n_g_tot, 0));
  for (int first = 1; first <= nbands; first += nproc) {
    const int last = std::min(first + nproc - 1, nbands);
    for (int b = first; b <= last; ++b)
      for (int i = 1; i <= npwx1; ++i) w1(i, b - first + 1) = pwt1(i, b);
    global.fill(cplx{});
    mp_wave_parallel::mergewfp(npwx1, w1.view(), global.view(), npw1, ig_l2g1, mpime, nproc, root,
                               comm);
    mp_wave_parallel::splitwfp(npwx2, w2.view(), global.view(), npw2, ig_l2g2, mpime, nproc, root,
                               comm);
    for (int b = first; b <= last; ++b)
      for (int i = 1; i <= npwx2; ++i) pwt2(i, b) = w2(i, b - first + 1);
  }
}

}  // namespace sorvane::wannier_gw
