/*
 * Transfers a function between the dense and the smooth real-space grid by way of its Fourier
 * coefficients. Both entry points transform the source to G space, copy the coefficients of the
 * smooth sphere to the other grid's FFT positions and transform back; iflag <= 0 goes from dense
 * to smooth, a positive iflag from smooth to dense. When the two grids are the same, the values
 * are copied without a transform.
 */
#include "groundstate/interpolate.hpp"

#include <algorithm>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "numeric/gvect.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/control_flags.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

std::size_t at(int position) { return static_cast<std::size_t>(position - 1); }

// Moves the coefficients of the smooth sphere from one grid's FFT positions to the other's;
// dense_to_smooth chooses the direction. With gamma_only the -G positions too (real data).
void move_sphere(const std::vector<cplx>& from, std::vector<cplx>& to, bool dense_to_smooth,
                 bool minus_g) {
  const bool gamma = control_flags::gamma_only;
  // Only the first ngms G vectors are moved, in either direction. Other positions of to are left
  // as they were, so the caller must pass it filled with zeros.
  for (int ig = 1; ig <= gvecs::ngms; ++ig) {
    const int src = dense_to_smooth ? gvect::nl(ig) : gvecs::nls(ig);
    const int dst = dense_to_smooth ? gvecs::nls(ig) : gvect::nl(ig);
    to[at(dst)] = from[at(src)];
    // The gamma-only list covers half of the sphere; without the -G half the transform back would
    // not give real data.
    if (gamma && minus_g) {
      const int msrc = dense_to_smooth ? gvect::nlm(ig) : gvecs::nlsm(ig);
      const int mdst = dense_to_smooth ? gvecs::nlsm(ig) : gvect::nlm(ig);
      to[at(mdst)] = from[at(msrc)];
    }
  }
}

}  // namespace

void interpolate(fview<double, 1> v, fview<double, 1> vs, int iflag) {
  start_clock("interpolate");
  const auto& dense = fft_base::dfft_dense;
  const auto& smooth = fft_base::dffts;
  if (!gvecs::smooth_differs) {
    // Same grid: a copy (nothing to do when both name the same storage).
    if (v.data() != vs.data()) {
      if (iflag <= 0)
        std::copy_n(v.data(), dense.nnr, vs.data());
      else
        std::copy_n(vs.data(), dense.nnr, v.data());
    }
    stop_clock("interpolate");
    return;
  }
  // The vectors start at zero, as move_sphere needs: towards the dense grid, coefficients beyond
  // the smooth sphere stay zero; towards the smooth grid they are dropped.
  std::vector<cplx> aux(static_cast<std::size_t>(dense.nnr));
  std::vector<cplx> auxs(static_cast<std::size_t>(smooth.nnr));
  if (iflag <= 0) {
    for (int i = 1; i <= dense.nnr; ++i) aux[at(i)] = v(i);
    fwfft_x("Dense", aux, dense);
    move_sphere(aux, auxs, true, true);
    invfft_x("Smooth", auxs, smooth);
    for (int i = 1; i <= smooth.nnr; ++i) vs(i) = auxs[at(i)].real();
  } else {
    for (int i = 1; i <= smooth.nnr; ++i) auxs[at(i)] = vs(i);
    fwfft_x("Smooth", auxs, smooth);
    move_sphere(auxs, aux, false, true);
    invfft_x("Dense", aux, dense);
    for (int i = 1; i <= dense.nnr; ++i) v(i) = aux[at(i)].real();
  }
  stop_clock("interpolate");
}

void cinterpolate(fview<cplx, 1> v, fview<cplx, 1> vs, int iflag) {
  // Complex data has no fixed relation between its G and -G coefficients, so the half-sphere lists
  // cannot describe it.
  if (control_flags::gamma_only) errore("cinterpolate", "not allowed", 1);
  start_clock("interpolate");
  const auto& dense = fft_base::dfft_dense;
  const auto& smooth = fft_base::dffts;
  if (!gvecs::smooth_differs) {
    if (v.data() != vs.data()) {
      if (iflag <= 0)
        std::copy_n(v.data(), dense.nnr, vs.data());
      else
        std::copy_n(vs.data(), dense.nnr, v.data());
    }
    stop_clock("interpolate");
    return;
  }
  if (iflag <= 0) {
    // The transform works in place, hence the copy: v is only read here.
    std::vector<cplx> aux(v.data(), v.data() + dense.nnr);
    fwfft_x("Dense", aux, dense);
    std::vector<cplx> target(static_cast<std::size_t>(smooth.nnr), cplx(0.0, 0.0));
    move_sphere(aux, target, true, false);
    invfft_x("Smooth", target, smooth);
    std::copy(target.begin(), target.end(), vs.data());
  } else {
    std::vector<cplx> auxs(vs.data(), vs.data() + smooth.nnr);
    fwfft_x("Smooth", auxs, smooth);
    std::vector<cplx> target(static_cast<std::size_t>(dense.nnr), cplx(0.0, 0.0));
    move_sphere(auxs, target, false, false);
    invfft_x("Dense", target, dense);
    std::copy(target.begin(), target.end(), v.data());
  }
  stop_clock("interpolate");
}

}  // namespace sorvane
