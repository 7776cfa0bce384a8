#include "groundstate/potentials/interpolate.hpp"

#include <algorithm>
#include <new>
#include <type_traits>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "numeric/gvect.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/control_flags.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

std::size_t at(int position) { return static_cast<std::size_t>(position - 1); }

// Moves the coefficients of the smooth sphere from one grid's FFT positions to the other's;
// dense_to_smooth chooses the direction. With gamma_only the -G positions too (real data).
void move_sphere(const std::vector<cplx>& from, std::vector<cplx>& to, bool dense_to_smooth) {
  const bool gamma = control_flags::gamma_only;
  for (int ig = 1; ig <= gvecs::ngms; ++ig) {
    const int src = dense_to_smooth ? gvect::nl(ig) : gvecs::nls(ig);
    const int dst = dense_to_smooth ? gvecs::nls(ig) : gvect::nl(ig);
    to[at(dst)] = from[at(src)];
    if (gamma) {
      const int msrc = dense_to_smooth ? gvect::nlm(ig) : gvecs::nlsm(ig);
      const int mdst = dense_to_smooth ? gvecs::nlsm(ig) : gvect::nlm(ig);
      to[at(mdst)] = from[at(msrc)];
    }
  }
}

// The one body of both entries: the values of one grid to the other through the smooth sphere
// in reciprocal space (iflag <= 0: dense to smooth), or a copy when the grids are the same.
template <class T>
void move_between_grids(fview<T, 1> v, fview<T, 1> vs, int iflag) {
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
  const bool to_smooth = iflag <= 0;
  const auto& from_grid = to_smooth ? dense : smooth;
  const auto& to_grid = to_smooth ? smooth : dense;
  const fview<T, 1> from = to_smooth ? v : vs;
  fview<T, 1> to = to_smooth ? vs : v;
  // The whole source is read before the target is written (v and vs may share storage).
  std::vector<cplx> a(static_cast<std::size_t>(from_grid.nnr));
  std::vector<cplx> b(static_cast<std::size_t>(to_grid.nnr));
  for (int i = 1; i <= from_grid.nnr; ++i) a[at(i)] = from(i);
  fwfft_x(to_smooth ? "Dense" : "Smooth", a, from_grid);
  move_sphere(a, b, to_smooth);
  invfft_x(to_smooth ? "Smooth" : "Dense", b, to_grid);
  for (int i = 1; i <= to_grid.nnr; ++i) {
    if constexpr (std::is_same_v<T, double>)
      to(i) = b[at(i)].real();
    else
      to(i) = b[at(i)];
  }
  stop_clock("interpolate");
}

}  // namespace

void interpolate(fview<double, 1> v, fview<double, 1> vs, int iflag) try {
  move_between_grids(v, vs, iflag);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

// With gamma_only the grids hold real data: the real entry serves them.
void cinterpolate(fview<cplx, 1> v, fview<cplx, 1> vs, int iflag) try {
  if (control_flags::gamma_only) errore("cinterpolate", "not allowed", 1);
  move_between_grids(v, vs, iflag);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
