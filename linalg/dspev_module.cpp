/*
 * Solves real symmetric eigenproblems by a route that depends on how the matrix is stored. A
 * matrix held whole on one process is packed for LAPACK. A block-distributed one either goes to
 * ScaLAPACK as it stands, or is moved to cyclic rows, solved by pdspev_drv and, if eigenvectors
 * are wanted, moved back. diagonalize_parallel keeps its input and fills a second array;
 * diagonalize_serial overwrites the matrix it is given.
 */
#include "linalg/dspev_module.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "linalg/cyclic_redist.hpp"
#include "linalg/la_error.hpp"
#include "linalg/lapack_aux.hpp"
#include "runtime/scalapack_api.hpp"

namespace sorvane::dspev_module {

void dspev_drv(char jobz, char uplo, int n, double* ap, double* w, double* z, int ldz) {
  if (n < 1) return;
  std::vector<double> work(3 * static_cast<std::size_t>(n));
  const int info = lapack::dspev(jobz, uplo, n, ap, w, z, ldz, work.data());
  // LAPACK reports a bad argument as a negative status, which lax_error would ignore; the absolute
  // value makes it stop, -7 becoming code 7.
  if (info != 0) lax_error(" dspev_drv ", " diagonalization failed ", std::abs(info));
}

void diagonalize_serial(int n, fview<double, 2> rhos, double* rhod) {
  if (n < 1) return;
  if (rhos.extent(1) < n || rhos.extent(2) < n)
    lax_error(" diagonalize_serial ", " inconsistent dimension ", 1);
  const long ld = rhos.extent(1);
  double* r = rhos.data();
  // Lower triangle column by column, as uplo 'L' expects: n = 3 gives (1,1) (2,1) (3,1) (2,2)
  // (3,2) (3,3). With the input held here, the eigenvectors can be written straight over r.
  std::vector<double> packed(static_cast<std::size_t>(n) * (n + 1) / 2);
  std::size_t k = 0;
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) packed[k++] = r[i + j * ld];
  dspev_drv('V', 'L', n, packed.data(), rhod, r, static_cast<int>(ld));
}

void pdsyevd_drv(bool tv, int n, int nb, fview<double, 2> s, int lds, double* w, int context,
                 MPI_Comm) {
  if (lds != s.extent(1)) lax_error(" pdsyevd_drv ", " wrong matrix leading dimension ", 1);
  if (!tv) lax_error("pdsyevd_drv", "PDSYEVD does not compute eigenvalue only", 1);
  std::vector<double> v(s.size());

  int desc[scalapack::dlen];
  int info = scalapack::descinit(desc, n, n, nb, nb, 0, 0, context, lds);
  if (info != 0) lax_error(" pdsyevd_drv ", " desckinit ", std::abs(info));

  double work_query = 0;
  int iwork_query = 0;
  info = scalapack::pdsyevd('V', 'L', n, s.data(), 1, 1, desc, w, v.data(), 1, 1, desc, &work_query,
                            -1, &iwork_query, 1);
  if (info != 0) lax_error(" pdsyevd_drv ", " PDSYEVD ", std::abs(info));

  // The queried size is doubled, with a floor of 131072: a query of 10000 stays at the floor,
  // 100000 gives 200001.
  const int lwork = std::max(131072, 2 * static_cast<int>(work_query) + 1);
  const int liwork = std::max(8 * n, iwork_query + 1);
  std::vector<double> work(lwork);
  std::vector<int> iwork(liwork);
  info = scalapack::pdsyevd('V', 'L', n, s.data(), 1, 1, desc, w, v.data(), 1, 1, desc, work.data(),
                            lwork, iwork.data(), liwork);
  if (info != 0) lax_error(" pdsyevd_drv ", " PDSYEVD ", std::abs(info));
  std::copy(v.begin(), v.end(), s.data());
}

void diagonalize_parallel(int n, fview<const double, 2> rhos, double* rhod, fview<double, 2> s,
                          const la_descriptor& desc) {
  if (n < 1) return;
  if (rhos.extent(1) != s.extent(1) || rhos.extent(2) != s.extent(2))
    lax_error(" diagonalize_parallel ", " inconsistent dimension for s and rhos ", 1);
  // Inactive processes leave only after the extent check, so mismatched views stop the run there
  // too.
  if (desc.active <= 0) return;
  if (s.extent(1) != desc.nrcx) lax_error(" diagonalize_parallel ", " inconsistent dimension ", 1);
  std::copy(rhos.begin(), rhos.end(), s.data());
  // nrcx serves as block size and leading dimension alike, so each process holds a single block.
  pdsyevd_drv(true, n, desc.nrcx, s, static_cast<int>(s.extent(1)), rhod, desc.blacs_context,
              desc.grid_comm);
}

}  // namespace sorvane::dspev_module

namespace sorvane {

void sv_pdsyevd(bool tv, int n, const la_descriptor& desc, double* hh, int ldh, double* e) {
  // A process outside the grid has no rows and no partners in grid_comm.
  if (desc.active <= 0) return;
  const std::size_t size = static_cast<std::size_t>(desc.nrlx) * std::max(n, 1);
  std::vector<double> rows(size), vectors(size);
  blk2cyc_redist(n, rows.data(), desc.nrlx, n, hh, ldh, ldh, desc);
  // pdspev_drv stops unless nrl is the cyclic row count for n, so n must agree with desc. It
  // destroys rows, and for 'N' leaves vectors untouched.
  dspev_module::pdspev_drv(tv ? 'V' : 'N', rows.data(), desc.nrlx, e, vectors.data(), desc.nrlx,
                           desc.nrl, n, desc.grid_rows * desc.grid_cols, desc.grid_rank,
                           desc.grid_comm);
  if (tv) cyc2blk_redist(n, vectors.data(), desc.nrlx, n, hh, ldh, ldh, desc);
}

}  // namespace sorvane
