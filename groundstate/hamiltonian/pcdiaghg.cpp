// The distributed generalized eigensolvers: S = L L^H by ScaLAPACK, L^-1 explicitly, the
// standard problem L^-1 H L^-H by Cannon products, and the eigenvectors transformed back.
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "linalg/dspev_module.hpp"
#include "linalg/ptoolkit.hpp"
#include "linalg/zhpev_module.hpp"
#include "platform/farray.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/scalapack_api.hpp"

namespace sorvane {

using cplx = std::complex<double>;

// Solves H v = e S v on the square process grid. Processes outside the grid skip the matrix work
// but still take part in the final broadcast, so the whole band group must call this. Only grid
// processes receive a block of v; e reaches all. For n = 1 with H = 6 and S = 4: L = 2, L^-1 =
// 0.5, the reduced matrix is 1.5 = e, and v = 0.5, which satisfies v S v = 1.
void pcdiaghg(int n, const cplx* h, const cplx* s, int ldh, double* e, cplx* v,
              const la_descriptor& desc) try {
  start_clock("cdiaghg");
  const bool grid = desc.active > 0;
  const int nx = desc.nrcx;
  farray<cplx, 2> hh, ss;
  int descsca[scalapack::dlen] = {};
  if (grid) {
    // The blocks are copied below as nx * nx contiguous elements, which holds only if the leading
    // dimension is nx.
    if (ldh != nx) errore(" pcdiaghg ", " inconsistent leading dimension ", ldh);
    hh = farray<cplx, 2>(nx, nx);
    ss = farray<cplx, 2>(nx, nx);
    std::copy(h, h + hh.size(), hh.data());
    std::copy(s, s + ss.size(), ss.data());
  }
  start_clock("cdiaghg:choldc");
  if (grid) {
    // With block size nx each process holds a single block: for n = 5 and nx = 3 on a 2x2 grid,
    // the first process row has rows 1 to 3 and the second rows 4 and 5.
    int info = scalapack::descinit(descsca, n, n, nx, nx, 0, 0, desc.blacs_context, nx);
    errore(" cdiaghg ", " desckinit ", std::abs(info));
    info = scalapack::pzpotrf('L', n, ss.data(), 1, 1, descsca);
    // A positive info is the order of the leading minor that is not positive definite, as happens
    // when the basis vectors are linearly dependent.
    errore(" cdiaghg ", " problems computing cholesky ", std::abs(info));
  }
  stop_clock("cdiaghg:choldc");
  start_clock("cdiaghg:inversion");
  if (grid) {
    // The factorization leaves the part above the diagonal holding elements of S. The Cannon
    // products read full blocks, so it must be zero.
    sqr_zsetmat('U', n, 0.0, ss.data(), nx, desc);
    const int info = scalapack::pztrtri('L', 'N', n, ss.data(), 1, 1, descsca);
    errore(" cdiaghg ", " problems computing inverse ", std::abs(info));
  }
  stop_clock("cdiaghg:inversion");
  start_clock("cdiaghg:paragemm");
  if (grid) {
    // v serves as scratch for L^-1 H; from here on ss holds L^-1.
    sqr_zmm_cannon('N', 'N', n, 1.0, ss.data(), nx, h, ldh, 0.0, v, ldh, desc);
    sqr_zmm_cannon('N', 'C', n, 1.0, v, ldh, ss.data(), nx, 0.0, hh.data(), nx, desc);
    // Two general products leave hh Hermitian only up to rounding, so this is settled before the
    // eigensolver reads it.
    sqr_zsetmat('H', n, 0.0, hh.data(), nx, desc);
  }
  stop_clock("cdiaghg:paragemm");
  if (grid) zhpev_module::pzheevd_drv(true, n, nx, hh.view(), e, desc.blacs_context);
  start_clock("cdiaghg:paragemm");
  // hh now holds the eigenvectors y of the standard problem; v = L^-H y makes them orthonormal
  // with respect to S.
  if (grid) sqr_zmm_cannon('C', 'N', n, 1.0, ss.data(), nx, hh.data(), nx, 0.0, v, ldh, desc);
  // Only grid processes have computed e, so the root of the band group has to be one of them.
  mp::mp_bcast(std::span<double>(e, n), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  stop_clock("cdiaghg:paragemm");
  stop_clock("cdiaghg");
} catch (const std::bad_alloc&) {
  allocation_failed();
}

// The real symmetric counterpart of pcdiaghg, with the same steps and the same calling rule: every
// process of the band group enters, because the eigenvalues are broadcast at the end. Transposes
// replace conjugate transposes.
void prdiaghg(int n, const double* h, const double* s, int ldh, double* e, double* v,
              const la_descriptor& desc) try {
  start_clock("rdiaghg");
  const bool grid = desc.active > 0;
  const int nx = desc.nrcx;
  farray<double, 2> hh, ss;
  int descsca[scalapack::dlen] = {};
  if (grid) {
    if (ldh != nx) errore(" prdiaghg ", " inconsistent leading dimension ", ldh);
    hh = farray<double, 2>(nx, nx);
    ss = farray<double, 2>(nx, nx);
    std::copy(h, h + hh.size(), hh.data());
    std::copy(s, s + ss.size(), ss.data());
  }
  start_clock("rdiaghg:choldc");
  if (grid) {
    int info = scalapack::descinit(descsca, n, n, nx, nx, 0, 0, desc.blacs_context, nx);
    errore(" rdiaghg ", " descinit ", std::abs(info));
    info = scalapack::pdpotrf('L', n, ss.data(), 1, 1, descsca);
    errore(" rdiaghg ", " problems computing cholesky ", std::abs(info));
  }
  stop_clock("rdiaghg:choldc");
  start_clock("rdiaghg:inversion");
  if (grid) {
    // As in the complex case, the remains of S above the diagonal would spoil the full-block
    // products.
    sqr_dsetmat('U', n, 0.0, ss.data(), nx, desc);
    const int info = scalapack::pdtrtri('L', 'N', n, ss.data(), 1, 1, descsca);
    errore(" rdiaghg ", " problems computing inverse ", std::abs(info));
  }
  stop_clock("rdiaghg:inversion");
  start_clock("rdiaghg:paragemm");
  if (grid) {
    // v is scratch here too; its final content is written only by the last product.
    sqr_mm_cannon('N', 'N', n, 1.0, ss.data(), nx, h, ldh, 0.0, v, ldh, desc);
    sqr_mm_cannon('N', 'T', n, 1.0, v, ldh, ss.data(), nx, 0.0, hh.data(), nx, desc);
  }
  stop_clock("rdiaghg:paragemm");
  if (grid)
    dspev_module::pdsyevd_drv(true, n, nx, hh.view(), nx, e, desc.blacs_context, desc.grid_comm);
  start_clock("rdiaghg:paragemm");
  // Needs ss unchanged since the inversion, because L^-T transforms the eigenvectors back.
  if (grid) sqr_mm_cannon('T', 'N', n, 1.0, ss.data(), nx, hh.data(), nx, 0.0, v, ldh, desc);
  mp::mp_bcast(std::span<double>(e, n), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  stop_clock("rdiaghg:paragemm");
  stop_clock("rdiaghg");
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
