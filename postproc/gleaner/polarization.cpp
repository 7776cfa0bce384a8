// The polarization field of the run's density, one Cartesian component.
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "numeric/gvect.hpp"
#include "postproc/gleaner/gleaner.hpp"
#include "runtime/error_handler.hpp"
#include "structure/control_flags.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

void polarization(int spin_component, int ipol, double epsilon, fview<double, 1> dipol) {
  using cplx = std::complex<double>;
  if (ipol < 1 || ipol > 3) errore("polarization", "wrong component", 1);
  const auto& dfft = fft_base::dfft_dense;
  const auto& r = scf_state::rho.r_space;
  const int nnr = dfft.nnr, nspin = spin_layout::nspin;
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
  if (spin_component == 0) {
    for (int i = 1; i <= nnr; ++i) psic[i - 1] = {nspin == 2 ? r(i, 1) + r(i, 2) : r(i, 1), 0.0};
  } else {
    if (spin_component < 1 || spin_component > nspin)
      errore("polarization", "wrong spin component", 1);
    for (int i = 1; i <= nnr; ++i) psic[i - 1] = {r(i, spin_component), 0.0};
  }
  fwfft_x("Dense", std::span<cplx>(psic), dfft);
  // The G vectors of the run are set in place; the other positions keep their transform.
  const int gstart = gvect::first_nonzero_g;
  if (gstart == 2) psic[gvect::nl(1) - 1] = {(epsilon - 1.0) / 12.566370614359172, 0.0};
  // -i g / |g|^2 with g as stored, in units of 2 pi / alat.
  for (int ig = gstart; ig <= gvect::ngm; ++ig) {
    const cplx p = psic[gvect::nl(ig) - 1] * cplx(0.0, -gvect::g(ipol, ig) / gvect::gg(ig));
    psic[gvect::nl(ig) - 1] = p;
    if (control_flags::gamma_only) psic[gvect::nlm(ig) - 1] = std::conj(p);
  }
  invfft_x("Dense", std::span<cplx>(psic), dfft);
  for (int i = 1; i <= nnr; ++i) dipol(i) = psic[i - 1].real();
}

}  // namespace sorvane
