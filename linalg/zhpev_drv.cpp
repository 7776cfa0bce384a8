/*
 * Diagonalizes complex Hermitian matrices by three routes. The LAPACK and ScaLAPACK drivers
 * allocate their workspace on every call and turn a nonzero status into lax_error. For a matrix in
 * descriptor blocks, sv_pzheevd copies the blocks into cyclic rows, runs pzhpev_drv on that copy
 * and, when vectors are wanted, redistributes them over the input blocks.
 */
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "linalg/cyclic_redist.hpp"
#include "linalg/la_error.hpp"
#include "linalg/lapack_aux.hpp"
#include "linalg/zhpev_module.hpp"
#include "runtime/scalapack_api.hpp"

namespace sorvane::zhpev_module {

using cplx = std::complex<double>;

void zhpev_drv(char jobz, char uplo, int n, cplx* ap, double* w, cplx* z, int ldz) {
  // For n = 0 the formulas give -2 and -1; the floor of 1 keeps both arrays non-empty.
  std::vector<double> rwork(std::max(1, 3 * n - 2));
  std::vector<cplx> work(std::max(1, 2 * n - 1));
  const int info = lapack::zhpev(jobz, uplo, n, ap, w, z, ldz, work.data(), rwork.data());
  if (info != 0) lax_error(" dspev_drv ", " diagonalization failed ", std::abs(info));
}

void pzheevd_drv(bool tv, int n, int nb, fview<cplx, 2> h, double* w, int context) {
  if (!tv) lax_error("pzheevd_drv", "pzheevd does not compute eigenvalue only", 1);
  std::vector<cplx> v(h.size());
  int desc[scalapack::dlen];
  // One descriptor serves both h and v, so v must keep the shape and leading dimension of h.
  scalapack::descinit(desc, n, n, nb, nb, 0, 0, context, static_cast<int>(h.extent(1)));

  cplx work_query = 0;
  double rwork_query = 0;
  int iwork_query = 0;
  // Lengths of -1 make this a workspace query: the sizes come back in the three scalars and
  // nothing is diagonalized yet.
  int info = scalapack::pzheevd('V', 'L', n, h.data(), 1, 1, desc, w, v.data(), 1, 1, desc,
                                &work_query, -1, &rwork_query, -1, &iwork_query, -1);
  if (info != 0) lax_error(" cdiaghg ", " PZHEEVD ", std::abs(info));

  // The size arrives as a floating-point number and the cast truncates, so one is added: 1199.9
  // would become 1199, then 1200.
  const int lwork = static_cast<int>(work_query.real()) + 1;
  const int lrwork = static_cast<int>(rwork_query) + 1;
  const int liwork = iwork_query + 1;
  std::vector<cplx> work(lwork);
  std::vector<double> rwork(lrwork);
  std::vector<int> iwork(liwork);
  info = scalapack::pzheevd('V', 'L', n, h.data(), 1, 1, desc, w, v.data(), 1, 1, desc, work.data(),
                            lwork, rwork.data(), lrwork, iwork.data(), liwork);
  if (info != 0) lax_error(" cdiaghg ", " PZHEEVD ", std::abs(info));
  std::copy(v.begin(), v.end(), h.data());
}

}  // namespace sorvane::zhpev_module

namespace sorvane {

void sv_pzheevd(bool tv, int n, const la_descriptor& desc, std::complex<double>* hh, int ldh,
                double* e) {
  // A process outside the grid has no rows and no partners in grid_comm.
  if (desc.active <= 0) return;
  const std::size_t size = static_cast<std::size_t>(desc.nrlx) * std::max(n, 1);
  std::vector<std::complex<double>> rows(size), vectors(size);
  blk2cyc_zredist(n, rows.data(), desc.nrlx, n, hh, ldh, ldh, desc);
  zhpev_module::pzhpev_drv(tv ? 'V' : 'N', rows.data(), desc.nrlx, e, vectors.data(), desc.nrlx,
                           desc.nrl, n, desc.grid_rows * desc.grid_cols, desc.grid_rank,
                           desc.grid_comm);
  // The solver worked on the copy in rows, so without vectors there is nothing to bring back.
  if (tv) cyc2blk_zredist(n, vectors.data(), desc.nrlx, n, hh, ldh, ldh, desc);
}

}  // namespace sorvane
