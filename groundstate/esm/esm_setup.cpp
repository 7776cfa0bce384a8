// The in-plane maps, the transforms along the normal and exp(x) erfc(y).
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/esm/esm.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::esm_cft {

namespace {
using cplx = std::complex<double>;
fftw_complex* fc(cplx* p) { return reinterpret_cast<fftw_complex*>(p); }
// FFTW takes non-const pointers even for an input it leaves unchanged, as in out-of-place complex
// transforms, so the cast only meets the signature.
fftw_complex* fc(const cplx* p) { return reinterpret_cast<fftw_complex*>(const_cast<cplx*>(p)); }
// Executed on the callers' arrays, whose alignment the plans must not assume.
constexpr unsigned flags = FFTW_ESTIMATE | FFTW_UNALIGNED;
}  // namespace

void esm_cft_1z_init(int nsl, int n, int d) {
  const long len = std::max(1L, static_cast<long>(d) * nsl);
  // Two separate arrays make the plans out-of-place, so later executions must also use distinct
  // input and output arrays.
  std::vector<cplx> in(static_cast<std::size_t>(len)), out(static_cast<std::size_t>(len));
  if (cft_plan_fw) fftw_destroy_plan(cft_plan_fw);
  if (cft_plan_bw) fftw_destroy_plan(cft_plan_bw);
  cft_plan_fw = cft_plan_bw = nullptr;
  int nn = n;
  // Column k starts at element k * d. With nsl = 2, n = 4 and d = 5 the columns start at 0 and 5,
  // and elements 4 and 9 are padding.
  const int embed = nsl * d;
  cft_plan_fw = fftw_plan_many_dft(1, &nn, nsl, fc(in.data()), &embed, 1, d, fc(out.data()), &embed,
                                   1, d, FFTW_FORWARD, flags);
  cft_plan_bw = fftw_plan_many_dft(1, &nn, nsl, fc(in.data()), &embed, 1, d, fc(out.data()), &embed,
                                   1, d, FFTW_BACKWARD, flags);
  if (!cft_plan_fw || !cft_plan_bw) errore(" esm: esm_cft_1z_init ", " plan not created ", 1);
  cft_ready = 1;
}

// The stored plans fix the layout: nsl, n and d must equal the values given to esm_cft_1z_init,
// since here they only set the length check and the scaling.
void esm_cft_1z(std::span<const cplx> f, int nsl, int n, int d, int direction, std::span<cplx> g) {
  if (nsl < 0) errore(" esm: esm_cft_1z ", " nsl out of range ", 1);
  if (cft_ready == 0) errore(" esm: esm_cft_1z ", " not initialized ", std::max(nsl, 1));
  const long len = static_cast<long>(nsl) * d;
  if (static_cast<long>(f.size()) < len || static_cast<long>(g.size()) < len)
    errore(" esm: esm_cft_1z ", " array too small ", 1);
  if (direction < 0) {
    fftw_execute_dft(cft_plan_fw, fc(f.data()), fc(g.data()));
    // FFTW does not normalise, so the forward direction carries the whole 1/n and a forward then
    // backward pass restores the data. Direction 0 leaves g untouched.
    const double s = 1.0 / n;
    for (long i = 0; i < len; ++i) g[static_cast<std::size_t>(i)] *= s;
  } else if (direction > 0) {
    fftw_execute_dft(cft_plan_bw, fc(f.data()), fc(g.data()));
  }
}

}  // namespace sorvane::esm_cft

namespace sorvane::esm {

void esm_init() {
  const auto& dfft = fft_base::dfft_dense;
  const int h1 = dfft.nr1x / 2, h2 = dfft.nr2x / 2;
  farray<int, 2> mask({-h1, h1}, {-h2, h2});
  for (int ng = 1; ng <= gvect::ngm; ++ng) {
    const int n1 = gvect::mill(1, ng), n2 = gvect::mill(2, ng);
    if (n1 < -h1 || n1 > h1 || n2 < -h2 || n2 > h2)
      errore("esm_init", "Miller index outside the dense grid", ng);
    mask(n1, n2) = 1;
  }
  int count = 0;
  for (int n2 = -h2; n2 <= h2; ++n2)
    for (int n1 = -h1; n1 <= h1; ++n1) count += mask(n1, n2) != 0;
  ng_plane = count;
  // Allocated anew whenever the sizes differ, so a later call with more columns fits.
  if (!plane_mill.allocated() || plane_mill.extent(2) != std::max(ng_plane, 0))
    plane_mill.allocate(2, ng_plane);
  if (!plane_index.allocated() || plane_index.lbound(1) != -h1 || plane_index.ubound(1) != h1 ||
      plane_index.lbound(2) != -h2 || plane_index.ubound(2) != h2)
    plane_index.allocate({-h1, h1}, {-h2, h2});
  plane_mill.fill(0);
  plane_index.fill(0);
  int l = 1;
  // Columns are numbered from 1 with n1 varying slowest, and plane_mill and plane_index are
  // inverse maps. An index of 0 in plane_index means that no G vector has that in-plane pair.
  for (int n1 = -h1; n1 <= h1; ++n1)
    for (int n2 = -h2; n2 <= h2; ++n2)
      if (mask(n1, n2) != 0) {
        plane_index(n1, n2) = l;
        plane_mill(1, l) = n1;
        plane_mill(2, l) = n2;
        ++l;
      }
  // The plan covers one column of nr3 points, which is how esm_local_columns calls the transform.
  esm_cft::esm_cft_1z_init(1, dfft.nr3, dfft.nr3);
}

double exp_erfc(double x, double y) {
  // Near x = 709 exp(x) is about to overflow while erfc(y) may underflow, and inf * 0 would give
  // NaN. For x = 800 and y = 30 the combined exponent is 800 - 900 = -100, which is representable.
  if (x >= 709.0 && y >= 4.0) {
    // Large-argument rational form of erfc with exp(-y^2) folded into the exponent.
    const double d = 1.0 / (y * y);
    const double p =
        (((-0.02231924597341847 * d - 0.2786613086096478) * d - 0.22695659353968692) * d -
         0.04947309106232507) *
            d -
        0.002996107077035422;
    const double q =
        (((d + 1.9873320181713525) * d + 1.051675107067932) * d + 0.19130892610782985) * d +
        0.010620923052846792;
    return std::exp(x - y * y) / y * (0.5641895835477563 + d * p / q);
  }
  return std::exp(x) * sv_erfc(y);
}

}  // namespace sorvane::esm
