// The superposition of atomic valence charges: one radial transform per species and G shell,
// the structure factors, and one inverse FFT per component.
#include "groundstate/density/atomic_rho.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
}

void atomic_rho(fview<double, 2> rhoa, int nspina) {
  namespace ms = magnetic_settings;
  if (nspina != 1 && nspina != 2 && nspina != 4)
    errore("atomic_rho", "wrong number of spin components", std::max(std::abs(nspina), 1));
  const int ngm = gvect::ngm, ngl = gvect::ngl;
  const auto& d = fft_base::dfft_dense;
  const double omega = cell_base::omega;
  int mesh_max = 1;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    mesh_max = std::max(mesh_max, read_pseudo_mod::msh(nt));

  farray<cplx, 2> rhocg(std::max(ngm, 1), nspina);
  std::vector<double> aux_v(static_cast<std::size_t>(mesh_max));
  std::vector<double> transform(static_cast<std::size_t>(std::max(ngl, 1)));
  for (long r = 1; r <= rhoa.extent(1); ++r)
    for (int s = 1; s <= nspina; ++s) rhoa(r, s) = 0.0;

  const fview<const double, 1> gl = gvect::gshell_sq;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    const auto& grid = read_pseudo_mod::rgrid(nt);
    const int msh = read_pseudo_mod::msh(nt);
    const fview<const double, 1> r = grid.r, rab = grid.rab, rho_at = upf.rho_atom;
    fview<double, 1> aux(aux_v.data(), msh);
    int igl0 = 1;
    // Shell 1 is the one tested for G = 0. There sin(gr)/(gr) tends to 1, so the transform is the
    // plain integral of the charge, and starting the general loop at shell 2 avoids dividing by g
    // = 0.
    if (ngl >= 1 && gl(1) < 1.0e-8) {
      for (int ir = 1; ir <= msh; ++ir) aux(ir) = rho_at(ir);
      simpson(msh, aux, rab, transform[0]);
      igl0 = 2;
    }
    for (int igl = igl0; igl <= ngl; ++igl) {
      const double g = std::sqrt(gl(igl)) * cell_base::tpiba;
      // rho_at enters without an r squared factor, so it must already hold the charge per unit
      // radius. Near r = 0 the limit 1 replaces the quotient.
      for (int ir = 1; ir <= msh; ++ir)
        aux(ir) = r(ir) < 1.0e-8 ? rho_at(ir) : rho_at(ir) * std::sin(g * r(ir)) / (g * r(ir));
      simpson(msh, aux, rab, transform[static_cast<std::size_t>(igl - 1)]);
    }
    const double m = ms::starting_magnetization[static_cast<std::size_t>(nt - 1)];
    const double th = ms::angle1[static_cast<std::size_t>(nt - 1)];
    const double ph = ms::angle2[static_cast<std::size_t>(nt - 1)];
    for (int ig = 1; ig <= ngm; ++ig) {
      // The transform depends on |G| alone, so it is looked up by the shell of G; the structure
      // factor places it on the atoms of the species, and 1/omega makes it a density.
      const cplx S = local_potential::strf(ig, nt) *
                     transform[static_cast<std::size_t>(gvect::igtongl(ig) - 1)] / omega;
      if (nspina == 1) {
        rhocg(ig, 1) += S;
      } else if (nspina == 2) {
        // m acts as a fraction of the charge: m = 0.5 puts 0.75 of S in up and 0.25 in down, and
        // the two still add up to S.
        rhocg(ig, 1) += 0.5 * (1.0 + m) * S;
        rhocg(ig, 2) += 0.5 * (1.0 - m) * S;
      } else {
        rhocg(ig, 1) += S;
        // Spherical angles in radians: th = 0 puts the whole moment m * S in component 4, th =
        // pi/2 with ph = 0 puts it in component 2.
        rhocg(ig, 2) += m * std::sin(th) * std::cos(ph) * S;
        rhocg(ig, 3) += m * std::sin(th) * std::sin(ph) * S;
        rhocg(ig, 4) += m * std::cos(th) * S;
      }
    }
  }

  std::vector<cplx> psic(static_cast<std::size_t>(std::max(d.nnr, 1)));
  // Points in the planes held by this process; entries of rhoa past npts keep the zero set above.
  const long npts = long(d.plane_size) * d.my_npp;
  // Volume per point of the whole grid, which turns the sums neg and im into integrals over the
  // cell, in electrons.
  const double dv = omega / (double(d.nr1) * d.nr2 * d.nr3);
  const int out = io_roles.out_unit;
  for (int s = 1; s <= nspina; ++s) {
    // From the second component on, psic still holds the previous one in real space, and the loop
    // below sets just the G-vector points.
    std::fill(psic.begin(), psic.end(), cplx{});
    for (int ig = 1; ig <= ngm; ++ig) {
      psic[static_cast<std::size_t>(gvect::nl(ig) - 1)] = rhocg(ig, s);
      // With gamma_only half of the G vectors are held; the charge is real, so the coefficient at
      // -G is the conjugate.
      if (control_flags::gamma_only)
        psic[static_cast<std::size_t>(gvect::nlm(ig) - 1)] = std::conj(rhocg(ig, s));
    }
    invfft_x("Dense", std::span<cplx>(psic), d);
    double neg = 0.0, im = 0.0;
    for (long p = 0; p < npts; ++p) {
      neg += std::min(0.0, psic[static_cast<std::size_t>(p)].real());
      im += std::abs(psic[static_cast<std::size_t>(p)].imag());
    }
    neg *= dv;
    im *= dv;
    mp::mp_sum(neg, mp_bands::bgrp_comm);
    mp::mp_sum(im, mp_bands::bgrp_comm);
    if (im > 1.0e-4)
      edit::writef(out,
                   "(5x,\"Check: imaginary charge or magnetization=\", f12.6,\" (component \",i1,"
                   "\") set to zero\")",
                   im, s);
    // In the four-component form, components 2 to 4 are magnetization, which may well be negative,
    // so without lsda the test covers component 1 alone.
    if (neg < -1.0e-4 && (s == 1 || spin_layout::lsda)) {
      if (spin_layout::lsda)
        edit::writef(out,
                     "(5x,\"Check: negative starting charge=\", \"(component\",i1,\"):\",f12.6)", s,
                     neg);
      else
        edit::writef(out, "(5x,\"Check: negative starting charge=\",           f12.6)", neg);
    }
    for (long p = 1; p <= npts; ++p) rhoa(p, s) = psic[static_cast<std::size_t>(p - 1)].real();
  }
}

}  // namespace sorvane
