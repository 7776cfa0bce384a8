/*
 * Assembles the total stress tensor from separately computed contributions and prints it on unit
 * 6. Unsupported combinations return first with a notice; after that each contribution gets its
 * own local 3 x 3 tensor, which lets the sum and the later printout in kbar use the same numbers.
 * Density, core charge, energies and cell come from module state, so these must describe the same
 * converged configuration when the driver is called. Exact exchange joins after the main sum, and
 * sigma is final only once the whole has been symmetrized.
 */
#include "groundstate/forces_stress/stress.hpp"

#include <string>
#include <string_view>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/exx/exx_operator.hpp"
#include "groundstate/fields/xdm_module.hpp"
#include "groundstate/hubbard/stres_hub.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/esm_settings.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symme.hpp"
#include "xc/funct.hpp"
#include "xc/london.hpp"
#include "xc/tsvdw.hpp"

namespace sorvane {

namespace {

constexpr int out = 6;

void zero(farray<double, 2>& a) { a.fill(0.0); }

// The label has to be 21 characters long: with the 5 leading blanks it fills the 26 columns that
// the format skips before rows two and three. That is why the shorter names at the calls below are
// padded with spaces.
void print_block(std::string_view label, const farray<double, 2>& s) {
  edit::writef(out, "(5x,a,3f10.2/2(26x,3f10.2/))", std::string(label), s(1, 1) * ry_kbar,
               s(1, 2) * ry_kbar, s(1, 3) * ry_kbar, s(2, 1) * ry_kbar, s(2, 2) * ry_kbar,
               s(2, 3) * ry_kbar, s(3, 1) * ry_kbar, s(3, 2) * ry_kbar, s(3, 3) * ry_kbar);
}

bool esm_open_boundary() {
  if (!esm::esm_on) return false;
  // The setting may be padded with blanks, so these are cut before the comparison; "pbc   " then
  // counts as periodic. An empty setting with ESM on counts as open.
  std::string_view bc = esm::esm_bc;
  while (!bc.empty() && bc.back() == ' ') bc.remove_suffix(1);
  return bc != "pbc";
}

}  // namespace

void stress(farray<double, 2>& sigma) {
  namespace cb = cell_base;
  edit::writef(out, "(//5x,'entering subroutine stress ...'/)");
  // The refusals come before start_clock and before sigma is written, so a return here leaves no
  // clock running and the caller's tensor unchanged.
  if (funct::dft_is_meta()) {
    infomsg("stress", "Meta-GGA and stress not implemented");
    return;
  }
  if (noncollin_module::noncolin && funct::dft_is_gradient()) {
    infomsg("stres", "noncollinear stress + GGA not implemented");
    return;
  }
  if (berry_settings::lelfield && uspp::okvan) {
    infomsg("stres", "stress with USPP and electric fields (Berry) not implemented");
    return;
  }
  // An open boundary of the screening medium changes the Hartree, local and Ewald terms, and
  // their stress is not defined here.
  if (esm_open_boundary()) {
    infomsg("esm_stres", "the stress of an ESM run with an open boundary is not computed");
    return;
  }

  start_clock("stress");
  // The sum below reads all of these except sigmaexx, even when the branch that fills one is
  // skipped (Hubbard, London, XDM, TS). It therefore relies on them holding zeros from
  // construction.
  farray<double, 2> sigmakin(3, 3), sigmaloc(3, 3), sigmahar(3, 3), sigmaxc(3, 3), sigmaxcc(3, 3),
      sigmaewa(3, 3), sigmanlc(3, 3), sigmah(3, 3), sigmad23(3, 3), sigmaxdm(3, 3),
      sigma_nonloc_dft(3, 3), sigma_ts(3, 3), sigmaexx(3, 3);

  stres_loc(sigmaloc.view());
  stres_har(sigmahar.view());

  // Local exchange-correlation, then its gradient correction.
  const auto& et = scf_state::energy_terms;
  // Only the diagonal is set, and it must be set before stres_gradcorr, which adds to the same
  // tensor. It also has to read the energies before stres_cc, which refreshes the xc values that
  // et refers to.
  for (int l = 1; l <= 3; ++l) sigmaxc(l, l) = -(et.xc - et.vxc_rho) / cb::omega;
  const auto& d = fft_base::dfft_dense;
  auto& rho = scf_state::rho;
  stres_gradcorr(rho.r_space.view(), rho.g_space.view(), local_potential::rho_core.view(),
                 local_potential::rhog_core.view(), spin_layout::nspin, d.nr1, d.nr2, d.nr3, d.nnr,
                 gvect::nl.view(), gvect::ngm, gvect::g.view(), cb::alat, cb::omega,
                 sigmaxc.view());

  stres_cc(sigmaxcc.view());
  stres_ewa(cb::alat, ions_base::nat, ions_base::nsp, ions_base::ityp.view(), ions_base::zv.data(),
            cb::at.view(), cb::bg.view(), ions_base::tau.view(), cb::omega, gvect::g.view(),
            gvect::gg.view(), gvect::ngm, gvect::first_nonzero_g, control_flags::gamma_only,
            gvect::gcutm, sigmaewa.view());

  if (dispersion::vdw_london)
    sigmad23 =
        london_module::stres_london(cb::alat, ions_base::nat, ions_base::ityp.view(), cb::at.view(),
                                    cb::bg.view(), ions_base::tau.view(), cb::omega);
  if (dispersion::vdw_xdm) sigmaxdm = xdm_module::stress_xdm();

  // Both arguments have the same type, so exchanging them would compile and swap the two printed
  // blocks without changing the total.
  stres_knl(sigmanlc.view(), sigmakin.view());

  if (ldaU::lda_plus_u) {
    std::string_view kind = ldaU::u_projection;
    while (!kind.empty() && kind.back() == ' ') kind.remove_suffix(1);
    // With projections of kind "pseudo" stres_hub is not called, and the Hubbard block enters the
    // sum and the printout as it was constructed.
    if (kind != "pseudo") stres_hub(sigmah.view());
  }

  if (dispersion::vdw_ts) {
    // Turns a derivative with respect to the lattice vectors into a stress: summing h(i, k) times
    // component j of vector k gives the response to a strain, and division by the volume makes it
    // a density. The factor alat is needed because at is stored in units of alat.
    const farray<double, 2> h = tsvdw_module::ts_cell_derivative();
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        double s = 0.0;
        for (int k = 1; k <= 3; ++k) s += h(i, k) * cb::at(j, k);
        sigma_ts(i, j) = -2.0 * cb::alat * s / cb::omega;
      }
  }

  stres_nonloc_dft(rho.r_space.view(), local_potential::rho_core.view(), spin_layout::nspin,
                   sigma_nonloc_dft.view());

  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i)
      sigma(i, j) = sigmakin(i, j) + sigmaloc(i, j) + sigmahar(i, j) + sigmaxc(i, j) +
                    sigmaxcc(i, j) + sigmaewa(i, j) + sigmanlc(i, j) + sigmah(i, j) +
                    sigmad23(i, j) + sigmaxdm(i, j) + sigma_nonloc_dft(i, j) + sigma_ts(i, j);

  // Exact exchange is symmetrized by itself, so that its printed block is symmetric too. The
  // symmatrix call on the full sum afterwards leaves this part as it is, since symmetrizing twice
  // changes nothing.
  if (funct::dft_is_hybrid()) {
    sigmaexx = exx::exx_stress();
    symme::symmatrix(sigmaexx.view());
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) sigma(i, j) += sigmaexx(i, j);
  } else {
    zero(sigmaexx);
  }
  symme::symmatrix(sigma.view());

  // The pressure is a third of the trace; diagonal elements of 3, 6 and 9 kbar give P = 6.
  const double p = (sigma(1, 1) + sigma(2, 2) + sigma(3, 3)) * ry_kbar / 3.0;
  // The format repeats one row pattern three times, so the arguments must go row by row: three
  // elements in Ry/bohr^3, then the same three in kbar.
  edit::writef(out,
               "(10x,'total   stress  (Ry/bohr**3) ',18x,'(kbar)',5x,'P=',f8.2/"
               "3(3f13.8,4x,3f10.2/))",
               p, sigma(1, 1), sigma(1, 2), sigma(1, 3), sigma(1, 1) * ry_kbar,
               sigma(1, 2) * ry_kbar, sigma(1, 3) * ry_kbar, sigma(2, 1), sigma(2, 2), sigma(2, 3),
               sigma(2, 1) * ry_kbar, sigma(2, 2) * ry_kbar, sigma(2, 3) * ry_kbar, sigma(3, 1),
               sigma(3, 2), sigma(3, 3), sigma(3, 1) * ry_kbar, sigma(3, 2) * ry_kbar,
               sigma(3, 3) * ry_kbar);

  if (control_flags::verbose_level > 0) {
    print_block("kinetic stress (kbar)", sigmakin);
    print_block("local   stress (kbar)", sigmaloc);
    print_block("nonloc. stress (kbar)", sigmanlc);
    print_block("hartree stress (kbar)", sigmahar);
    print_block("exc-cor stress (kbar)", sigmaxc);
    print_block("corecor stress (kbar)", sigmaxcc);
    print_block("ewald   stress (kbar)", sigmaewa);
    print_block("hubbard stress (kbar)", sigmah);
    print_block("london  stress (kbar)", sigmad23);
    print_block("XDM     stress (kbar)", sigmaxdm);
    print_block("dft-nl  stress (kbar)", sigma_nonloc_dft);
    print_block("TS-vdW  stress (kbar)", sigma_ts);
    if (funct::dft_is_hybrid()) print_block("EXX     stress (kbar)", sigmaexx);
  }
  // The field terms do not enter the sum: both blocks are zero tensors.
  if (berry_settings::lelfield && control_flags::verbose_level > 0)
    for (int block = 1; block <= 2; ++block) {
      listio::writel(out, "Stress tensor electronic el field part:");
      for (int row = 1; row <= 3; ++row) listio::writel(out, 0.0, 0.0, 0.0);
    }
  stop_clock("stress");
}

}  // namespace sorvane
