// Input transfer: the optional physics (sawtooth field, DFT+U, Berry phase, dispersion,
// isolated systems, screening medium, fictitious charge, exact exchange, non-local and
// finite-size functionals, constraints) and the plain copies of the scalar settings.
#include <cmath>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/iosys_internal.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/dynamics/qmmm.hpp"
#include "groundstate/fields/xdm_module.hpp"
#include "input/input_parameters.hpp"
#include "input/wannier_ac.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/pseudo_files.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/path_inside.hpp"
#include "structure/cell_base.hpp"
#include "structure/constraints_module.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"
#include "xc/funct.hpp"
#include "xc/kernel_table.hpp"
#include "xc/london.hpp"

namespace sorvane::iosys_sections {

namespace ip = input_parameters;
namespace cf = control_flags;
using iosys_detail::is_one_of;
using iosys_detail::tr;

namespace {

// Writes to unit 6, indented by five blanks and followed by an empty line. It is used where a
// request is switched off rather than refused, so the run goes on with the changed setting.
void print_note(std::string_view text) { edit::writef(6, "(5x,a,/)", std::string(text)); }
}  // namespace

// Edits the input copy of nosym itself, so it has to run before plain_copies, which hands
// ip::nosym on to run_switches. Run later, the notice would be printed while the symmetry switch
// kept its old value.
void electric_field_interplay() {
  // The sawtooth profile divides by eopreg and by 1 - eopreg.
  if ((ip::tefield || ip::dipfield) && !(ip::eopreg > 0.0 && ip::eopreg < 1.0))
    errore("iosys", "eopreg must lie strictly between 0 and 1", 1);
  // A dipole correction without the field has its eopreg checked above but goes no further:
  // symmetry and stress are left as requested.
  if (!ip::tefield) return;
  if (!ip::nosym) {
    ip::nosym = true;
    print_note("Presently no symmetry can be used with electric field");
  }
  // The request ip::tstress stays as read; the flag cleared is cf::want_stress, which late_checks
  // consults. It must therefore already hold the user's request, or a later copy would switch
  // stress on again.
  if (ip::tstress) {
    cf::want_stress = false;
    print_note("Presently stress not available with electric field");
  }
  if (ip::nspin > 2) errore("iosys", "LSDA not available with electric field", 1);
}

// Divides every species slot up to nsx in place, so it must run exactly once and before
// plain_copies, which takes the values as Ry. With 1 Ry = 13.6057 eV, an input U of 4 eV becomes
// about 0.294; a second call would shrink it to about 0.022.
void convert_hubbard() {
  for (int s = 1; s <= ip::nsx; ++s) {
    ip::hubbard_u(s) /= rytoev;
    ip::hubbard_j0(s) /= rytoev;
    ip::hubbard_alpha(s) /= rytoev;
    ip::hubbard_beta(s) /= rytoev;
    for (int k = 1; k <= 3; ++k) ip::hubbard_j(k, s) /= rytoev;
  }
}

// Refuses unsupported combinations first, then copies the settings. The tests read the smearing,
// tetrahedra and variable-cell flags and the number of pools, so those must be settled before this
// is called. lcalc_z2 alone does not trigger the first group of tests.
void berry_phase() {
  namespace bp = berry_settings;
  if (ip::lberry || ip::lelfield || ip::lorbm) {
    if (mp_pools::npool > 1)
      errore("iosys", "Berry Phase/electric fields not implemented with pools", 1);
    if (band_set::smearing_on || band_set::tetrahedra_on)
      errore("iosys", "Berry Phase/electric fields only for insulators!", 1);
    if (cf::variable_cell)
      errore("iosys", "Berry Phase/electric fields not implemented with variable cell", 1);
  }
  // A string runs from a k point to that point plus a reciprocal vector: two points at least.
  if (ip::lberry && ip::nppstr < 2) errore("iosys", "nppstr must be at least 2 with lberry", 1);
  // The orbital magnetization has no sum over two collinear spin channels.
  if (ip::lorbm && ip::nspin == 2) errore("iosys", "lorbm not implemented with nspin = 2", 1);
  bp::lberry = ip::lberry;
  bp::lelfield = ip::lelfield;
  bp::lorbm = ip::lorbm;
  bp::lcalc_z2 = ip::lcalc_z2;
  bp::z2_z_threshold = ip::z2_z_threshold;
  bp::z2_m_threshold = ip::z2_m_threshold;
  bp::gdir = ip::gdir;
  bp::nppstr = ip::nppstr;
  bp::nberrycyc = ip::nberrycyc;
  bp::efield = ip::efield;
  // Input vectors count from 1 and the target from 0. bp::efield_cart is a reference to the array
  // kept with the string maps, so this assignment updates that array directly.
  for (int k = 1; k <= 3; ++k) bp::efield_cart[k - 1] = ip::efield_cart(k);
  // The keyword is compared case by case with lower-case names and stored as a number; for example
  // "read" gives 2. Any other spelling is an error, not a silent "none".
  const std::string phase = tr(ip::efield_phase);
  if (phase == "none") {
    bp::efield_phase_kind = 0;
  } else if (phase == "write") {
    bp::efield_phase_kind = 1;
  } else if (phase == "read") {
    bp::efield_phase_kind = 2;
  } else {
    errore("iosys", "Unknown efield_phase", 1);
  }
}

// Moves the settings from the input variables to the modules that own them, almost without checks.
// Its place in the sequence matters: electric_field_interplay and convert_hubbard change values
// copied here, while isolated_and_fcp and late_checks read modules filled here.
void plain_copies() {
  namespace bs = band_set;
  namespace ms = magnetic_settings;
  // Run control and names.
  cf::nstep = ip::nstep;
  cf::wfc_start = fixed_text(ip::startingwfc, 30);
  cf::pot_start = fixed_text(ip::startingpot, 30);
  // The prefix names files and directories inside the scratch directory.
  const std::string prefix = tr(ip::prefix);
  // Checked before it is stored, since file and directory names are later built from the stored
  // prefix.
  require_plain_prefix(prefix, "iosys");
  io_files::prefix = fixed_text(ip::prefix, io_files::name_length);
  io_files::pseudo_dir = trimcheck(ip::pseudo_dir);
  io_files::title = fixed_text(ip::title, 75);
  // These two names have no input variable here; they start as blanks of the full name length.
  io_files::input_drho = std::string(io_files::name_length, ' ');
  io_files::output_drho = std::string(io_files::name_length, ' ');

  // Occupations, spin and magnetism.
  bs::degauss = ip::degauss;
  bs::tot_charge = ip::tot_charge;
  bs::tot_magnetization = ip::tot_magnetization;
  bs::nbnd = ip::nbnd;
  bs::one_atom_occupations = ip::one_atom_occupations;
  spin_layout::nspin = ip::nspin;
  noncollin_module::noncolin = ip::noncolin;
  ms::lspinorb = ip::lspinorb;
  ms::lforcet = ip::lforcet;
  ms::starting_spin_angle = ip::starting_spin_angle;
  // Runs over all ntypx = 10 slots of the tables, not just the ntyp species in use, so the unused
  // slots also receive the input's values. The input index s lands in element s - 1.
  for (int s = 1; s <= ms::ntypx; ++s) {
    ms::angle1[s - 1] = ip::angle1(s);
    ms::angle2[s - 1] = ip::angle2(s);
    ms::starting_magnetization[s - 1] = ip::starting_magnetization(s);
  }
  ms::lambda = ip::lambda;
  ms::report = ip::report;
  ions_base::nat = ip::nat;
  ions_base::nsp = ip::ntyp;

  // Algorithms.
  electronic_algorithms::diago_full_acc = ip::diago_full_acc;
  electronic_algorithms::scf_must_converge = ip::scf_must_converge;
  dynamics_module::refold_pos = ip::refold_pos;
  dynamics_module::remove_rigid_rot = ip::remove_rigid_rot;
  bfgs_module::bfgs_ndim = ip::bfgs_ndim;
  bfgs_module::trust_radius_min = ip::trust_radius_min;
  bfgs_module::trust_radius_max = ip::trust_radius_max;
  bfgs_module::trust_radius_ini = ip::trust_radius_ini;
  bfgs_module::w_1 = ip::w_1;
  bfgs_module::w_2 = ip::w_2;
  ions_mover::upscale = ip::upscale;
  vcsmd::cell_factor = ip::cell_factor;

  // DFT+U (already in Ry).
  ldaU::lda_plus_u = ip::lda_plus_u;
  ldaU::lda_plus_u_kind = ip::lda_plus_u_kind;
  ldaU::u_projection = fixed_text(ip::u_projection_type, 30);
  // The starting occupations are copied for all nsx species slots, whereas the U parameters below
  // are copied only for the ntyp species of this run, leaving their later slots untouched.
  for (int s = 1; s <= ip::nsx; ++s)
    for (int j = 1; j <= 2; ++j)
      for (int l = 1; l <= 7; ++l) ldaU::starting_ns(l, j, s) = ip::starting_ns_eigenvalue(l, j, s);
  for (int s = 1; s <= ip::ntyp; ++s) {
    ldaU::hubbard_u[s - 1] = ip::hubbard_u(s);
    ldaU::hubbard_j0[s - 1] = ip::hubbard_j0(s);
    ldaU::hubbard_alpha[s - 1] = ip::hubbard_alpha(s);
    ldaU::hubbard_beta[s - 1] = ip::hubbard_beta(s);
    for (int k = 1; k <= 3; ++k) ldaU::hubbard_j(k, s) = ip::hubbard_j(k, s);
  }

  // Exact exchange and Wannier projections.
  namespace ex = exx_settings;
  ex::x_gamma_extrapolation = ip::x_gamma_extrapolation;
  ex::nqx1 = ip::nqx1;
  ex::nqx2 = ip::nqx2;
  ex::nqx3 = ip::nqx3;
  ex::exxdiv_treatment = fixed_text(ip::exxdiv_treatment, 32);
  ex::yukawa = ip::yukawa;
  ex::ecutvcut = ip::ecutvcut;
  ex::use_wannier = ip::use_wannier;
  ex::use_energy_int = ip::use_energy_int;
  ex::nwan = ip::nwan;
  // The Wannier count and the energy-interval switch are held twice, in exx_settings and in
  // wannier_new; both copies are set together so that they agree.
  wannier_new::nwan = ip::nwan;
  wannier_new::use_energy_int = ip::use_energy_int;
  ex::print_wannier_coeff = ip::print_wannier_coeff;

  // Sawtooth field and screening medium.
  extfield::tefield = ip::tefield;
  extfield::dipfield = ip::dipfield;
  extfield::edir = ip::edir;
  extfield::emaxpos = ip::emaxpos;
  extfield::eopreg = ip::eopreg;
  extfield::eamp = ip::eamp;
  esm::esm_efield = ip::esm_efield;
  esm::esm_w = ip::esm_w;
  esm::esm_a = ip::esm_a;
  esm::esm_nfit = ip::esm_nfit;

  // Fictitious charge particle.
  fcp::lfcpopt = ip::lfcpopt;
  fcp::lfcpdyn = ip::lfcpdyn;
  fcp::fcp_mu = ip::fcp_mu;
  fcp::fcp_mass = ip::fcp_mass;
  fcp::fcp_tempw = ip::fcp_tempw;
  fcp::fcp_relax_step = ip::fcp_relax_step;
  fcp::fcp_relax_crit = ip::fcp_relax_crit;

  dispersion::vdw_table_name = fixed_text(ip::vdw_table_name, 256);

  // Symmetry, FFT grids, kinetic functional, real space and run flags.
  run_switches::nosym = ip::nosym;
  run_switches::noinv = ip::noinv;
  symm_base::nosym_evc = ip::nosym_evc;
  symm_base::no_t_rev = ip::no_t_rev;
  symm_base::force_symmorphic = ip::force_symmorphic;
  symm_base::use_all_frac = ip::use_all_frac;
  run_switches::nr1 = ip::nr1;
  run_switches::nr2 = ip::nr2;
  run_switches::nr3 = ip::nr3;
  run_switches::nr1s = ip::nr1s;
  run_switches::nr2s = ip::nr2s;
  run_switches::nr3s = ip::nr3s;
  run_switches::ecfixed = ip::ecfixed;
  run_switches::qcutz = ip::qcutz;
  run_switches::q2sigma = ip::q2sigma;
  run_switches::tqr = ip::tqr;
  run_switches::real_space = ip::real_space;
  run_switches::lkpoint_dir = ip::lkpoint_dir;
  run_switches::iprint = ip::iprint;
  run_switches::spline_ps = ip::spline_ps;
  run_switches::la2f = ip::la2f;
  run_switches::lecrpa = ip::lecrpa;
}

// Turns the vdw_corr keyword and the three obsolete switches into one flag per scheme, then copies
// the parameters of the scheme that is on. late_checks later uses the flags to start the London
// and XDM set-ups. A keyword matching no list leaves the flags off without a message.
void dispersion() {
  namespace d = sorvane::dispersion;
  const std::string v = tr(ip::vdw_corr);
  d::vdw_london = is_one_of(v, {"grimme-d2", "Grimme-D2", "DFT-D", "dft-d"});
  d::vdw_ts = is_one_of(v, {"TS", "ts", "ts-vdw", "ts-vdW", "tkatchenko-scheffler"});
  d::vdw_xdm = is_one_of(v, {"XDM", "xdm"});
  // The old switches only add to the keyword's choice and never clear it.
  if (ip::london) {
    infomsg("iosys", "london is obsolete, use \"vdw_corr='grimme-d2'\" instead");
    d::vdw_london = true;
  }
  if (ip::xdm) {
    infomsg("iosys", "xdm is obsolete, use \"vdw_corr='xdm'\" instead");
    d::vdw_xdm = true;
  }
  if (ip::ts_vdw) {
    infomsg("iosys", "ts_vdw is obsolete, use \"vdw_corr='TS'\" instead");
    d::vdw_ts = true;
  }
  // Counts schemes, not requests: vdw_corr='grimme-d2' with london set still counts 1 and passes,
  // while the same keyword with xdm set counts 2 and is refused.
  if (int(d::vdw_london) + int(d::vdw_ts) + int(d::vdw_xdm) > 1)
    errore("iosys", "must choose a unique vdW correction!", 1);
  if (d::vdw_london) {
    d::london_rcut = ip::london_rcut;
    d::london_s6 = ip::london_s6;
    for (int s = 1; s <= ip::nsx; ++s) {
      d::london_c6[s - 1] = ip::london_c6(s);
      d::london_rvdw[s - 1] = ip::london_rvdw(s);
    }
    // london_module keeps its own copy of the parameters. They are placed there now because
    // late_checks calls init_london, which takes no arguments.
    london_module::london_rcut = d::london_rcut;
    london_module::london_s6 = d::london_s6;
    london_module::london_c6.assign(d::london_c6.begin(), d::london_c6.end());
    london_module::london_rvdw.assign(d::london_rvdw.begin(), d::london_rvdw.end());
  }
  if (d::vdw_xdm) {
    d::xdm_a1 = ip::xdm_a1;
    d::xdm_a2 = ip::xdm_a2;
  }
  if (d::vdw_ts) {
    d::ts_vdw_isolated = ip::ts_vdw_isolated;
    d::ts_vdw_econv_thr = ip::ts_vdw_econv_thr;
    // The periodic lattice sum stops when a shell adds less than this: it must be reachable.
    if (!(d::ts_vdw_econv_thr > 0.0)) errore("iosys", "ts_vdw_econv_thr must be positive", 1);
  }
}

// Picks at most one treatment of isolated systems, then validates the screening-medium and
// fictitious-charge settings. It must follow plain_copies, which would otherwise overwrite the
// temperature filled in at the end.
void isolated_and_fcp() {
  namespace is = isolated_systems;
  if (!ip::tqmmm) qmmm::coupling_mode = -1;
  // All three flags are cleared first, since each branch below only switches its own on; a keyword
  // that matches none leaves the system periodic. martyna_tuckerman_on is a reference, so this
  // also resets the flag of the correction itself.
  is::makov_payne_on = false;
  is::martyna_tuckerman_on = false;
  esm::esm_on = false;
  const std::string iso = tr(ip::assume_isolated);
  if (is_one_of(iso, {"makov-payne", "m-p", "mp"})) {
    is::makov_payne_on = true;
    // ibrav 1, 2 and 3 are the simple, face-centred and body-centred cubic lattices.
    if (ip::ibrav < 1 || ip::ibrav > 3)
      errore(" iosys", "Makov-Payne correction defined only for cubic lattices", 1);
  } else if (is_one_of(iso, {"martyna-tuckerman", "m-t", "mt"})) {
    is::martyna_tuckerman_on = true;
    if (cf::want_stress) {
      cf::want_stress = false;
      print_note("Stress calculation not meaningful in isolated systems");
    }
  } else if (iso == "esm") {
    esm::esm_on = true;
  } else if (iso == "dcc") {
    errore("iosys", "density countercharge correction currently disabled", 1);
  }
  // An unknown boundary condition is refused by the screening-medium routines, when they run.
  esm::esm_bc = fixed_text(ip::esm_bc, 3);
  // These limits apply whenever the boundary condition is bc4, whatever assume_isolated says.
  // Together they require esm_w at or below -1.0e-8 and esm_a from 1.0e-4 to 10: esm_w = -0.5
  // passes, 0 stops at the first test and 0.5 at the second.
  if (tr(esm::esm_bc) == "bc4") {
    if (std::abs(ip::esm_w) < 1.0e-8) errore("iosys", "esm_w too small", 1);
    if (ip::esm_w > 0.0) errore("iosys", "positive esm_w not allowed for bc4", 1);
    if (ip::esm_a < 1.0e-4) errore("iosys", "smoothness parameter for bc4 too small", 1);
    if (ip::esm_a > 10.0) errore("iosys", "smoothness parameter for bc4 too big", 1);
  }
  // Depends on esm_on, so it has to come after the assume_isolated choice above.
  if (ip::lfcpopt || ip::lfcpdyn) {
    if (!esm::esm_on)
      errore("iosys", "FCP optimise/dynamics currently not available without ESM", 1);
    const std::string calc = tr(ip::calculation);
    if (calc != "relax" && calc != "md")
      errore("iosys", "FCP optimise/dynamics only available with calculation = 'relax' and 'md'",
             1);
  }
  // Zero stands for "not given": the particle then takes the target temperature of the ions, which
  // must already be set in dynamics_module.
  if (fcp::fcp_tempw == 0.0) fcp::fcp_tempw = dynamics_module::target_temp;
}

// Holds what depends on earlier transfers: the cut-offs, the functional, the cell, the k grid and
// the ion positions must all be in place. The set-up routines called here read module data filled
// by dispersion and plain_copies.
void late_checks() {
  // Exact exchange, after the cut-offs are settled.
  if (ip::ecutfock <= 0.0) {
    // Zero or a negative value selects the default. With ecutwfc = 30 it gives 120 Ry; an explicit
    // value must instead lie between ecutwfc and ecutrho, both ends allowed.
    exx_settings::ecutfock = 4.0 * ip::ecutwfc;
  } else {
    if (ip::ecutfock < ip::ecutwfc || ip::ecutfock > ip::ecutrho)
      errore("iosys", "ecutfock can not be < ecutwfc or > ecutrho!", 1);
    exx_settings::ecutfock = ip::ecutfock;
  }
  if (cf::want_stress && funct::dft_is_hybrid() && mp_pools::npool > 1)
    errore("iosys", "stress for hybrid functionals not available with pools", 1);
  if (cf::variable_cell && funct::dft_is_hybrid())
    errore("iosys", "Variable cell and hybrid XC not tested", 1);
  // A negative input keeps the functional's own value. Zero is a real choice and is applied, so an
  // exchange fraction of 0 is passed on.
  if (ip::exx_fraction >= 0.0) funct::set_exx_fraction(ip::exx_fraction);
  if (ip::screening_parameter >= 0.0) funct::set_screening_parameter(ip::screening_parameter);

  // Non-local and finite-size functionals.
  if (funct::get_inlc() > 0) {
    // The file name must be set before the initialization call, which receives only the
    // functional's index and the pseudopotential directory.
    kernel_table::vdw_table_name = sorvane::dispersion::vdw_table_name;
    kernel_table::initialize_kernel_table(funct::get_inlc(), io_files::pseudo_dir);
  }
  // The volume is that of the supercell equivalent to the k grid: a cell of 250 bohr^3 with a
  // 2x2x2 grid gives 250 * 8 = 2000.
  if (funct::dft_has_finite_size_correction())
    funct::set_finite_size_volume(
        static_cast<float>(cell_base::omega * start_k::nk1 * start_k::nk2 * start_k::nk3));

  cell_factor_check();

  if (sorvane::dispersion::vdw_london) london_module::init_london();
  if (sorvane::dispersion::vdw_xdm) xdm_module::init_xdm();

  run_switches::constraints_on = ip::nconstr_inp > 0;
  if (run_switches::constraints_on) {
    // Tests both flags, so run type and cell motion must be decided before this point.
    if (cf::relax_run || cf::variable_cell)
      errore("iosys", "constraints only with fixed-cell dynamics", 1);
    namespace cm = constraints_module;
    // The whole input record is filled before init_constraint, which is given the atoms and alat
    // but not the constraints. assign replaces earlier contents, so nothing is left over from a
    // previous list.
    cm::input.nconstr = ip::nconstr_inp;
    cm::input.tol = ip::constr_tol_inp;
    cm::input.type.assign(ip::constr_type_inp.begin(), ip::constr_type_inp.end());
    cm::input.constr = ip::constr_inp;
    cm::input.target_set.assign(ip::constr_target_set.begin(), ip::constr_target_set.end());
    cm::input.target.assign(ip::constr_target_inp.begin(), ip::constr_target_inp.end());
    cm::init_constraint(ions_base::nat, ions_base::tau.view(), ions_base::ityp.view(),
                        cell_base::alat);
  }
}

}  // namespace sorvane::iosys_sections
