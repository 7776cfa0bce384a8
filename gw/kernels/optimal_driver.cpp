/*
 * Turns a set of plane-wave vectors into an orthonormal basis inside the same array. Each vector
 * in turn is projected against those already kept, and the norm of what remains decides whether it
 * is normalized and packed or skipped. The tests use globally summed numbers, so the processes
 * keep the same vectors.
 */
#include "gw/kernels/optimal_driver.hpp"

#include <cblas.h>

#include <cmath>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "numeric/gvect.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::wannier_gw {

using cplx = std::complex<double>;

void optimal_driver(int num_in, fview<cplx, 2> vectors, int lda, const optimal_options& options,
                    int& num_out, int& info) {
  if (options.basis_algorithm != 0) {
    listio::writel(6, "optimal driver: NOT IMPLEMENTED YET");
    file_units::flush(6);
    plain_stop("optimal_driver", "NOT IMPLEMENTED YET");
  }
  const double threshold = options.zero_threshold ? 0.0 : options.threshold;
  optimal_gram_schmidt(num_in, vectors, lda, options.gs_option, threshold, num_out);
  info = 0;
}

void optimal_gram_schmidt(int num_in, fview<cplx, 2> vectors, int lda, int /*thres_type*/,
                          double threshold, int& num_out) {
  num_out = 0;
  if (num_in < 1) return;
  const int n = kpoint_basis::npw, gstart = gvect::first_nonzero_g;
  if (lda < n || vectors.size() < static_cast<std::size_t>(lda) * num_in)
    errore("optimal_gram_schmidt", "the array is smaller than the vectors", 1);
  const MPI_Comm comm = mp_world::run_comm;
  cplx* w = vectors.data();
  double* wr = reinterpret_cast<double*>(w);
  // overlaps p_1 .. p_num_out, then the squared norm of v as it came in.
  std::vector<double> p(num_in + 1, 0.0);
  for (int i = 0; i < num_in; ++i) {
    cplx* v = w + static_cast<std::size_t>(i) * lda;
    double* vr = reinterpret_cast<double*>(v);
    const int k = num_out;
    if (k > 0 && n > 0) {
      // The overlaps with the kept vectors are taken from v before anything is subtracted. Those
      // vectors have unit norm, so the overlaps serve directly as coefficients.
      cblas_dgemv(CblasColMajor, CblasTrans, 2 * n, k, 2.0, wr, 2 * lda, vr, 1, 0.0, p.data(), 1);
      if (gstart == 2)
        for (int j = 0; j < k; ++j) {
          const cplx wj = w[static_cast<std::size_t>(j) * lda];
          p[j] -= wj.real() * v[0].real() + wj.imag() * v[0].imag();
        }
    } else {
      // p still holds the summed overlaps of the previous vector, which would enter the next sum
      // again if this process, having no coefficients, left them there.
      std::fill_n(p.begin(), k, 0.0);
    }
    p[k] = gamma_vectors::local_dot(n, v, v, gstart);
    mp::mp_sum(std::span<double>(p.data(), k + 1), comm);
    const double t_in = p[k];
    if (k > 0 && n > 0)
      cblas_dgemv(CblasColMajor, CblasNoTrans, 2 * n, k, -1.0, wr, 2 * lda, p.data(), 1, 1.0, vr,
                  1);
    const double t = gamma_vectors::dot(n, v, v, gstart, comm);
    // With t_in = 4 the floor is 4e-14, so a residual of 1e-14 is dropped even at threshold 0. The
    // last test keeps a zero vector away from the division.
    if (t >= threshold && t > residual_floor * t_in && t > 0.0) {
      // num_out never exceeds i, so packing cannot overwrite a vector still to be read.
      cplx* dest = w + static_cast<std::size_t>(num_out) * lda;
      if (dest != v) std::copy_n(v, n, dest);
      const double f = 1.0 / std::sqrt(t);
      for (int j = 0; j < n; ++j) dest[j] *= f;
      ++num_out;
    }
  }
}

}  // namespace sorvane::wannier_gw
