/*
 * Adds vkb * X * <beta|psi> to a block of bands, with X given per atom by callbacks. Each scheme
 * first multiplies the small atomic blocks into a work array ps, whose rows follow the projector
 * order of vkb, and then applies all projectors in one large product. The three schemes differ in
 * the form of the projections in becp: real, complex or spinor. becp and vkb are shared state and
 * must belong to the same k point and bands when a scheme is called.
 */
#include "groundstate/hamiltonian/projector_products.hpp"

#include <cblas.h>

#include <algorithm>
#include <new>

#include "linalg/distools.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_gather.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::projector_products {

namespace {

using becmod::becp;

// Turns a failed allocation into the caller's own error message; the extents set the rank of the
// array.
template <class T, class... D>
farray<T, sizeof...(D)> allocate_ps(const char* routine, const char* message, D... dims) {
  try {
    return farray<T, sizeof...(D)>(fbounds(dims)...);
  } catch (const std::bad_alloc&) {
    errore(routine, message, 1);
  }
  return {};
}

// Calls f(nt, na, first row - 1) for every atom of every species that takes part.
template <class F>
void for_atoms(const species_filter& use, F&& f) {
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (uspp_param::nh(nt) == 0 || !use(nt)) continue;
    for (int na = 1; na <= ions_base::nat; ++na)
      if (ions_base::ityp(na) == nt) f(nt, na, uspp::indv_ijkb0(na));
  }
}

// out(1..n, cols) += vkb * ps, both as real matrices of twice the rows.
void add_real_product(int lda, int n, int cols, const double* ps, long ldps, cplx* out) {
  // ps is real, so it scales real and imaginary parts alike and a complex column can be treated as
  // 2n reals. With n = 3 the product has 6 rows, and both leading dimensions double as well.
  const int nkb = uspp::nkb;
  if (n <= 0 || cols <= 0 || nkb <= 0) return;
  const long ldv = uspp::vkb.extent(1);
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * n, cols, nkb, 1.0,
              reinterpret_cast<const double*>(uspp::vkb.data()), 2 * ldv, ps, ldps, 1.0,
              reinterpret_cast<double*>(out), 2 * lda);
}

}  // namespace

void gamma_scheme(const char* routine, const char* message, int lda, int n, int m,
                  const species_filter& use, const real_coefficients& x, fview<cplx, 2> out) {
  const int nkb = uspp::nkb;
  const bool distributed = becp.comm != MPI_COMM_NULL;
  int m_loc = m;
  if (distributed) {
    m_loc = becp.nbnd_local;
    // Clips the local bands to the m requested. With first_band = 5, 4 local bands and m = 6,
    // m_loc becomes 2; with first_band = 9 it is -2 and the products are skipped.
    if (becp.first_band + m_loc - 1 > m) m_loc = m - becp.first_band + 1;
  }
  // When distributed, ps is as wide as the stored projections rather than m_loc, since whole
  // blocks are passed around the ring.
  const long cols = distributed ? becp.r.extent(2) : m;
  farray<double, 2> ps = allocate_ps<double>(routine, message, long(nkb), std::max(cols, 1L));
  const long ldb = becp.r.extent(1);
  if (m_loc > 0)
    for_atoms(use, [&](int nt, int na, int off) {
      const int nh = uspp_param::nh(nt);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nh, m_loc, nh, 1.0, x.block(nt, na),
                  x.ld, becp.r.data() + off, ldb, 0.0, ps.data() + off, nkb);
    });
  if (!distributed) {
    add_real_product(lda, n, m, ps.data(), nkb, out.data());
    return;
  }
  // The blocks travel around the ring of becp.comm; each process adds every block to its copy.
  const int P = becp.nproc, B = becp.nbnd;
  // Rank whose block ps holds at the moment. A left shift brings in the right neighbour's block,
  // so with three processes rank 1 sees blocks 1, 2 and 0.
  int ip = becp.rank;
  for (int cycle = 0; cycle < P; ++cycle) {
    int L = ldim_block(B, P, ip);
    const int F = gind_block(1, B, P, ip);
    if (F + L - 1 > m) L = m - F + 1;
    if (L > 0) add_real_product(lda, n, L, ps.data(), nkb, &out(1, F));
    // The shift is collective and must run even when this block lies entirely beyond m. After the
    // last cycle each block is back with its owner.
    mp::mp_circular_shift_left(ps, 0, becp.comm);
    ip = (ip + 1) % P;
  }
}

void k_scheme(const char* routine, const char* message, int lda, int n, int m,
              const species_filter& use, const real_coefficients& x, bool single_band_gemv,
              fview<cplx, 2> out) {
  const int nkb = uspp::nkb;
  farray<cplx, 2> ps = allocate_ps<cplx>(routine, message, long(nkb), long(std::max(m, 1)));
  // BLAS requires leading dimensions of at least 1, even with no coefficients.
  const long ld = std::max(x.ld, 1L);
  farray<cplx, 2> xc(ld, ld);
  const long ldb = becp.k.extent(1);
  const cplx one(1.0), zero(0.0);
  for_atoms(use, [&](int nt, int na, int off) {
    const int nh = uspp_param::nh(nt);
    const double* xr = x.block(nt, na);
    // zgemm takes complex factors only, so the real coefficients are widened first.
    for (int j = 0; j < nh; ++j)
      for (int i = 0; i < nh; ++i) xc.data()[i + j * ld] = xr[i + j * x.ld];
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nh, m, nh, &one, xc.data(), ld,
                becp.k.data() + off, ldb, &zero, ps.data() + off, nkb);
  });
  if (n <= 0 || m <= 0 || nkb <= 0) return;
  const long ldv = uspp::vkb.extent(1);
  // Both branches compute the same sum; the choice affects only which BLAS routine does it.
  if (single_band_gemv && m == 1)
    cblas_zgemv(CblasColMajor, CblasNoTrans, n, nkb, &one, uspp::vkb.data(), ldv, ps.data(), 1,
                &one, out.data(), 1);
  else
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, m, nkb, &one, uspp::vkb.data(), ldv,
                ps.data(), nkb, &one, out.data(), lda);
}

void nc_scheme(const char* routine, const char* message, int lda, int n, int m,
               const species_filter& use, const spin_coefficients& x, fview<cplx, 2> out) {
  const int nkb = uspp::nkb, npol = noncollin_module::npol;
  farray<cplx, 3> ps =
      allocate_ps<cplx>(routine, message, long(nkb), long(npol), long(std::max(m, 1)));
  // becp.nc is ordered projector, spin component, band. Stepping by ldb keeps the component fixed
  // and moves to the next band, while comp_b moves to the other component.
  const long ldb = becp.nc.extent(1) * becp.nc.extent(2);  // between bands of one component
  const long ldp = long(nkb) * npol;
  const long comp_b = becp.nc.extent(1);
  const cplx one(1.0);
  for_atoms(use, [&](int nt, int na, int off) {
    const int nh = uspp_param::nh(nt);
    const cplx* blocks[4] = {nullptr, nullptr, nullptr, nullptr};
    x.blocks(nt, na, blocks);
    // ps(c1) += X(c1, c2) * becp(c2), block k = 2 (c1 - 1) + c2.
    for (int c1 = 0; c1 < npol; ++c1)
      for (int c2 = 0; c2 < npol; ++c2) {
        // For c1 = 1 and c2 = 0 this is index 2, the du block.
        const cplx* X = blocks[2 * c1 + c2];
        if (!X) continue;
        // Accumulates, because both components c2 contribute to the same c1.
        cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nh, m, nh, &one, X, x.ld,
                    becp.nc.data() + off + c2 * comp_b, ldb, &one, ps.data() + off + c1 * nkb, ldp);
      }
  });
  if (n <= 0 || m <= 0 || nkb <= 0) return;
  const long ldv = uspp::vkb.extent(1);
  // The spin components of a band are neighbouring columns of ps, so ps can be read as nkb x (npol
  // m). With npol = 2, column 3 is the first component of band 2, which matches the layout of out.
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, npol * m, nkb, &one, uspp::vkb.data(),
              ldv, ps.data(), nkb, &one, out.data(), lda);
}

}  // namespace sorvane::projector_products
