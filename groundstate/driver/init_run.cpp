/*
 * Brings a calculation from its settings to the point where the SCF cycle can start. init_run
 * first fixes sizes (projector counts, FFT grids, G vectors), then allocates arrays and opens the
 * buffers, and last fills them through hinit0, potinit, newd and wfcinit. The steps share
 * module-level state, and a later one relies on what the earlier ones left there. newd is also
 * called by hinit1 after each ionic move.
 */
#include "groundstate/driver/init_run.hpp"

#include <algorithm>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/potinit.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/set_rhoc.hpp"
#include "groundstate/driver/allocate_pw.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/plugin_hooks.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_summary.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/dynamics/dynamics_module.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/wfcinit.hpp"
#include "groundstate/hubbard/wannier_new.hpp"
#include "groundstate/paw/paw_init.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/sym_rho.hpp"
#include "xc/funct.hpp"
#include "xc/tsvdw.hpp"

namespace sorvane {

namespace {

// Decides two things that must agree: whether init_run asks for a Hubbard buffer and whether newd
// adds the Hubbard potential.
bool hubbard_pseudo() { return trim_trailing(ldaU::u_projection) == "pseudo"; }

// The Tkatchenko-Scheffler set-up with the radial mesh and atomic charge of every species.
void tsvdw_initialize_from_species() {
  std::vector<tsvdw_module::free_atom_density> species(static_cast<std::size_t>(ions_base::nsp));
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    auto& s = species[static_cast<std::size_t>(nt - 1)];
    const int mesh = upf.mesh_size;
    // The loop below reads rho_atom up to the mesh size, so a shorter table has to stop the run
    // here. A longer one is cut at the mesh.
    if (upf.rho_atom.size() < static_cast<std::size_t>(mesh))
      errore("tsvdw_initialize", "species without an atomic charge", nt);
    for (int i = 1; i <= mesh; ++i) {
      s.r.push_back(upf.r(i));
      s.rab.push_back(upf.rab(i));
      s.rho_at.push_back(upf.rho_atom(i));
    }
  }
  tsvdw_module::tsvdw_initialize(species);
}

}  // namespace

// Sets every counter from zero, so a repeated call gives the same result instead of adding up.
void pre_init() {
  namespace up = uspp_param;
  const int ntyp = ions_base::nsp;
  // -1 remains when no species has a projector, which keeps that case apart from l = 0.
  up::l_max_beta = -1;
  up::nh_max = 0;
  up::nbeta_max = 0;
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& upf = up::upf(nt);
    up::nh(nt) = 0;
    if (!upf.is_coulomb) {
      for (int nb = 1; nb <= upf.number_of_proj; ++nb) {
        const int l = upf.lll(nb);
        // A projector of angular momentum l counts once for each of its 2l+1 values of m.
        // Projectors with l = 0, 0, 1, 1 give nh = 1+1+3+3 = 8 and l_max_beta = 1. A Coulomb
        // species keeps nh = 0.
        up::nh(nt) += 2 * l + 1;
        up::l_max_beta = std::max(up::l_max_beta, l);
      }
    }
    up::nh_max = std::max(up::nh_max, up::nh(nt));
    up::nbeta_max = std::max(up::nbeta_max, upf.number_of_proj);
  }
  uspp::nkb = 0;
  uspp::nkb_ultrasoft = 0;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    // Counted by atom, not by species: two atoms with nh = 8 and one with nh = 4 give nkb = 20. If
    // only the first species is ultrasoft, nkb_ultrasoft is 16.
    uspp::nkb += up::nh(nt);
    if (up::upf(nt).is_ultrasoft) uspp::nkb_ultrasoft += up::nh(nt);
  }
}

void init_run() {
  namespace cf = control_flags;
  start_clock("init_run");
  // The projector counts come first because the non-local arrays allocated further down are sized
  // with them.
  pre_init();
  allocate_fft();
  if (funct::dft_is_hybrid() && fft_base::dffts.use_tg)
    errore("init_run", "-ntg option incompatible with EXX", 1);

  if (cf::small_memory)
    ggen(cf::gamma_only, cell_base::at.view(), cell_base::bg.view(), mp_bands::bgrp_comm, true);
  else
    ggen(cf::gamma_only, cell_base::at.view(), cell_base::bg.view());
  if (esm::esm_on) esm::esm_init();
  // In a variable-cell run a deformation can split G vectors that start with equal length, so the
  // shells have to know about it.
  gvect::gshells(cf::variable_cell);
  symme::sym_rho_init(cf::gamma_only);

  summary();
  allocate_nlpot();
  if (paw_variables::paw_enabled) {
    paw_init::allocate_paw_internals();
    paw_init::paw_init_onecenter();
  }
  allocate_locpot();
  allocate_wfc();
  // Both test the Berry-phase options themselves; the first always clears the polarization
  // history.
  bp::allocate_bp_efield();
  bp::bp_global_map();
  plugin_initbase();
  memory_report();

  // nkstot covers the k points of all pools, whereas the plane-wave lists in hinit0 run over the
  // pool's own nks.
  const int nbnd = band_set::nbnd, nkstot = kpoint_set::nkstot;
  // These three arrays are allocated here, so finding one already allocated means that the
  // initialization is being run twice.
  check_unallocated(band_set::et, "init_run", "et");
  check_unallocated(band_set::wg, "init_run", "wg");
  check_unallocated(band_set::btype, "init_run", "btype");
  band_set::et.allocate(nbnd, nkstot);
  band_set::wg.allocate(nbnd, nkstot);
  band_set::btype.allocate(nbnd, nkstot);
  band_set::btype.fill(1);

  if (dispersion::vdw_ts) {
    tsvdw_initialize_from_species();
    cell_base::set_h_ainv();
  }

  openfil_inputs files;
  files.npwx = kpoint_basis::npwx;
  files.nbnd = nbnd;
  files.npol = noncollin_module::npol;
  files.natomwfc = band_set::natomwfc;
  files.nwfcU = ldaU::nwfc_hub;
  // With "pseudo" projections the Hubbard term enters through newd, so the buffer is requested
  // only for the other projections.
  files.hubbard_buffer = ldaU::lda_plus_u && !hubbard_pseudo();
  files.atomic_buffer = exx_settings::use_wannier || band_set::one_atom_occupations;
  files.efield_buffers = berry_settings::lelfield;
  // The buffers are opened before the steps that may read or write wavefunctions.
  openfil(files);

  // hinit0 supplies the local potential and core charge, potinit the starting SCF potential, newd
  // the coefficients screened by that potential, and wfcinit the wavefunctions that need all of
  // these.
  hinit0();
  potinit();
  newd();
  wfcinit();
  // The run's input carries no WANNIER_AC card: the descriptions are not checked here (hwf
  // true); the Wannier tools that read the card check them when they set the option up.
  if (exx_settings::use_wannier) wannier_init(true);
  if (paw_variables::paw_enabled) paw_init::paw_post_init();
  // A variable-cell relaxation with BFGS does not get here, since run_mode clears md_run for it.
  if (cf::md_run) dynamics_module::allocate_dyn_vars();
  stop_clock("init_run");
}

// Gathers views of the current arrays and hands them to dfunct::newd, so v and, with PAW, ddd_paw
// must be up to date before the call.
void newd() {
  dfunct::newd_inputs in;
  in.v = scf_state::v.r_space.view();
  in.nspin_mag = spin_layout::nspin_mag;
  in.lspinorb = magnetic_settings::lspinorb;
  in.tqr = run_switches::tqr;
  in.okpaw = paw_variables::paw_enabled;
  in.ddd_paw = paw_variables::ddd_paw.view();
  in.hubbard_pseudo = ldaU::lda_plus_u && hubbard_pseudo();
  // Attached only for "pseudo" projections; otherwise the field keeps its default.
  if (in.hubbard_pseudo) in.hubbard_v_ns = scf_state::v.ns.view();
  dfunct::newd(in);
}

}  // namespace sorvane
