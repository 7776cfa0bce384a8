// SCF-correction force: an estimate of the error of the Hellmann-Feynman force left by
// incomplete self-consistency, from the last change of the SCF potential and the derivative of
// the superposition of atomic valence densities.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/forces_stress/forces.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;
}  // namespace

// Works one species at a time: the radial table rhocgnt is refilled for the species, and its atoms
// then sum over the G vectors with it. The next species overwrites that table, so the atom loop
// must stay inside the species loop. The result replaces whatever forcescc held before.
void force_corr(fview<double, 2> forcescc) {
  const int nat = ions_base::nat, ntyp = ions_base::nsp;
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, nspin = spin_layout::nspin;
  const auto& vnew = scf_state::vnew.r_space;
  std::span<cplx> psic = force_detail::dense_scratch();
  // With two spin channels the average is used, since the atomic density it meets below has no
  // spin index: changes of 0.2 and 0.4 at a point give 0.3.
  for (int ir = 1; ir <= nnr; ++ir)
    psic[ir - 1] = (nspin == 1 || nspin == 4) ? vnew(ir, 1) : 0.5 * (vnew(ir, 1) + vnew(ir, 2));

  // One buffer serves all species, so it takes the longest radial mesh, and at least one element.
  int mshmax = 1;
  for (int nt = 1; nt <= ntyp; ++nt) mshmax = std::max(mshmax, read_pseudo_mod::msh(nt));
  farray<double, 1> aux(mshmax);
  const int ngl = gvect::ngl, ngm = gvect::ngm;
  farray<double, 1> rhocgnt(std::max(ngl, 1));
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) forcescc(i, na) = 0.0;
  fwfft_x("Dense", psic, dfft);

  // With gamma_only just one of each pair G, -G is stored and both give the same term, hence the
  // 2. G = 0 has no partner, but the sum skips it.
  const double fact = control_flags::gamma_only ? 2.0 : 1.0;
  const double tpiba = cell_base::tpiba;
  const auto& g = gvect::g;
  const auto& tau = ions_base::tau;
  const auto& gl = gvect::gshell_sq;
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& grid = read_pseudo_mod::rgrid(nt);
    const auto& rho_at = uspp_param::upf(nt).rho_atom;
    const int msh = read_pseudo_mod::msh(nt);
    // Only shells from first_nonzero_g are read below: shell 1 is G = 0 where G = 0 is held.
    for (int igl = gvect::first_nonzero_g; igl <= ngl; ++igl) {
      const double gx = std::sqrt(gl(igl)) * tpiba;
      for (int ir = 1; ir <= msh; ++ir) {
        const double r = grid.r(ir);
        // sin(x)/x tends to 1 as x goes to 0, so near the origin the density is taken as it is and
        // 0/0 is avoided.
        aux(ir) = r < 1.0e-8 ? rho_at(ir) : rho_at(ir) * std::sin(gx * r) / (gx * r);
      }
      simpson(msh, aux.view(), grid.rab, rhocgnt(igl));
    }
    for (int na = 1; na <= nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      for (int ig = gvect::first_nonzero_g; ig <= ngm; ++ig) {
        const double arg =
            tpi * (g(1, ig) * tau(1, na) + g(2, ig) * tau(2, na) + g(3, ig) * tau(3, na));
        const cplx c = psic[gvect::nl(ig) - 1];
        // The bracket is the imaginary part of c exp(i arg), written out in real arithmetic. The
        // factor tpiba turns g into an inverse length.
        const double w = fact * rhocgnt(gvect::igtongl(ig)) * tpiba *
                         (std::sin(arg) * c.real() + std::cos(arg) * c.imag());
        for (int i = 1; i <= 3; ++i) forcescc(i, na) += g(i, ig) * w;
      }
    }
  }
  mp::mp_sum(forcescc, mp_bands::bgrp_comm);
}

}  // namespace sorvane
