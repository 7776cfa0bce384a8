// Default bodies of the operations the run initialization calls (init_calls.hpp): the real
// operations. The callers test the options, so an option's operation is reached only in runs
// that ask for it.
#include "groundstate/init_calls.hpp"

#include <string>
#include <string_view>

#include "groundstate/berry_phase.hpp"
#include "groundstate/dynamics_module.hpp"
#include "groundstate/esm.hpp"
#include "groundstate/hamiltonian_terms.hpp"
#include "groundstate/fcp.hpp"
#include "groundstate/make_pointlists.hpp"
#include "groundstate/martyna_tuckerman.hpp"
#include "groundstate/orthoatwfc.hpp"
#include "groundstate/paw_init.hpp"
#include "groundstate/paw_onecenter.hpp"
#include "groundstate/paw_symmetry.hpp"
#include "groundstate/paw_variables.hpp"
#include "groundstate/physics_switches.hpp"
#include "groundstate/potinit.hpp"
#include "groundstate/scale_h.hpp"
#include "groundstate/scf_state.hpp"
#include "groundstate/set_rhoc.hpp"
#include "groundstate/wannier_new.hpp"
#include "groundstate/wfcinit.hpp"
#include "pseudo/hubbard_pseudo.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "xc/kernel_table.hpp"
#include "xc/tsvdw.hpp"

namespace sorvane::init_calls {

namespace {

// The Tkatchenko-Scheffler set-up with the radial mesh and atomic charge of every species.
void tsvdw_initialize_from_species() {
  std::vector<tsvdw_module::free_atom_density> species(static_cast<std::size_t>(ions_base::nsp));
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    auto& s = species[static_cast<std::size_t>(nt - 1)];
    const int mesh = upf.mesh_size;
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

std::function<void()> make_pointlists;
std::function<void()> esm_init;
std::function<void()> allocate_paw_internals;
std::function<void()> paw_init_onecenter;
std::function<void()> paw_post_init;
std::function<void()> allocate_bp_efield;
std::function<void()> bp_global_map;
std::function<void()> tsvdw_initialize;
std::function<void()> wannier_init;
std::function<void()> allocate_dyn_vars;
std::function<void()> init_q_aeps;
std::function<void()> scale_h;
std::function<void()> set_rhoc;
std::function<void()> generate_qpointlist;
std::function<void()> init_realspace_vars;
std::function<void()> betapointlist;
std::function<void()> potinit;
std::function<void()> wfcinit;
std::function<void()> paw_potential;
std::function<void()> paw_symmetrize_ddd;
std::function<void()> orthouwfc;
std::function<void()> orthoatwfc;
std::function<void()> tag_wg_corr_as_obsolete;
std::function<void()> esm_summary;
std::function<void()> fcp_summary;
std::function<void(std::string&, std::string&)> kernel_table_info;

void restore_defaults() {
  make_pointlists = [] { sorvane::make_pointlists(); };
  esm_init = esm::esm_init;
  allocate_paw_internals = paw_init::allocate_paw_internals;
  paw_init_onecenter = paw_init::paw_init_onecenter;
  paw_post_init = paw_init::paw_post_init;
  allocate_bp_efield = bp::allocate_bp_efield;
  bp_global_map = bp::bp_global_map;
  tsvdw_initialize = tsvdw_initialize_from_species;
  // The run's input carries no WANNIER_AC card: the descriptions are not checked here (hwf
  // true); the Wannier tools that read the card check them when they set the option up.
  wannier_init = [] { sorvane::wannier_init(true); };
  allocate_dyn_vars = [] { dynamics_module::allocate_dyn_vars(); };
  init_q_aeps = [] { sorvane::init_q_aeps(); };
  scale_h = [] { sorvane::scale_h(); };
  set_rhoc = [] { sorvane::set_rhoc(); };
  generate_qpointlist = realus::generate_qpointlist;
  init_realspace_vars = realus::init_realspace_vars;
  betapointlist = realus::betapointlist;
  potinit = [] { sorvane::potinit(); };
  wfcinit = [] { sorvane::wfcinit(); };
  paw_potential = [] {
    paw_onecenter::paw_potential(scf_state::rho.becsum.view(), paw_variables::ddd_paw.view(),
                                 &scf_state::energy_terms.paw);
  };
  paw_symmetrize_ddd = [] { paw_symmetry::paw_symmetrize_ddd(paw_variables::ddd_paw); };
  orthouwfc = [] { sorvane::orthouwfc(); };
  // Orthonormalized for the Wannier projections, plain S phi for the one-atom occupations.
  orthoatwfc = [] { sorvane::orthoatwfc(exx_settings::use_wannier); };
  tag_wg_corr_as_obsolete = martyna_tuckerman::tag_wg_corr_as_obsolete;
  esm_summary = esm::esm_summary;
  fcp_summary = fcp::fcp_summary;
  kernel_table_info = [](std::string& name, std::string& md5) {
    name = std::string(trim_trailing(kernel_table::vdw_table_name));
    md5 = kernel_table::vdw_kernel_md5;
  };
}

namespace {
// Installed before main: nothing calls the operations while static objects are being made.
const bool defaults_installed = (restore_defaults(), true);
}  // namespace

}  // namespace sorvane::init_calls
