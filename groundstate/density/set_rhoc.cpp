// The core charge of the nonlinear core correction from the species' radial core charges.
#include "groundstate/density/set_rhoc.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

// Sums, over the species with a core correction, radial core charge times structure factor at the
// G vectors, then transforms the sum to the dense real-space grid. One work array carries the
// data: it gathers the coefficients, is copied to rhog_core, and is overwritten by the inverse
// transform that yields rho_core. With no such species both results are zeroed, so nothing stale
// remains.
void set_rhoc() {
  using cplx = std::complex<double>;
  namespace lp = local_potential;
  scf_state::energy_terms.xc_core = 0.0;
  bool any = false;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) any = any || uspp_param::upf(nt).core_correction;
  if (!any) {
    lp::rhog_core.fill(cplx{});
    lp::rho_core.fill(0.0);
    return;
  }
  const auto& d = fft_base::dfft_dense;
  const int ngm = gvect::ngm, ngl = gvect::ngl;
  std::vector<cplx> aux(static_cast<std::size_t>(std::max(d.nnr, 1)));
  std::vector<double> rhocg(static_cast<std::size_t>(std::max(ngl, 1)));
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    if (!upf.core_correction) continue;
    const auto& grid = read_pseudo_mod::rgrid(nt);
    // Evaluated once per shell of equal |G|; igtongl below maps each G vector to its shell's
    // value.
    drhoc(ngl, gvect::gshell_sq, cell_base::omega, cell_base::tpiba2, read_pseudo_mod::msh(nt),
          grid.r, grid.rab, upf.core_charge, fview<double, 1>(rhocg.data(), ngl));
    for (int ig = 1; ig <= ngm; ++ig)
      aux[static_cast<std::size_t>(gvect::nl(ig) - 1)] +=
          lp::strf(ig, nt) * rhocg[static_cast<std::size_t>(gvect::igtongl(ig) - 1)];
  }
  for (int ig = 1; ig <= ngm; ++ig) {
    const cplx v = aux[static_cast<std::size_t>(gvect::nl(ig) - 1)];
    // The Gamma-only list holds half the G vectors; the conjugate at -G makes the real-space
    // charge real.
    if (control_flags::gamma_only) aux[static_cast<std::size_t>(gvect::nlm(ig) - 1)] = std::conj(v);
    lp::rhog_core(ig) = v;
  }
  invfft_x("Dense", std::span<cplx>(aux), d);
  const long npts = long(d.plane_size) * d.my_npp;
  double neg = 0.0, im = 0.0;
  // Zeroes the elements beyond npts too, which the loop below does not write.
  lp::rho_core.fill(0.0);
  for (long p = 1; p <= npts; ++p) {
    const cplx v = aux[static_cast<std::size_t>(p - 1)];
    lp::rho_core(p) = v.real();
    neg += std::min(0.0, v.real());
    im += std::abs(v.imag());
  }
  // Dividing by the full grid size before the sum over processes gives grid averages: negative
  // values totalling -2 on a 100x100x100 grid give -2e-6, enough to warn.
  const double n = double(d.nr1) * d.nr2 * d.nr3;
  neg /= n;
  im /= n;
  mp::mp_sum(neg, mp_bands::bgrp_comm);
  mp::mp_sum(im, mp_bands::bgrp_comm);
  if (neg < -1.0e-6 || im > 1.0e-6)
    edit::writef(io_roles.out_unit, "(/5x,\"Check: negative/imaginary core charge=\",2f12.6)", neg,
                 im);
}

}  // namespace sorvane
