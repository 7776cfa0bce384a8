// The input into the modules of the run: the pseudopotentials, the flags, and every module's
// set-up in the order the later ones rely on.
#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "input/input_parameters.hpp"
#include "input/read_input.hpp"
#include "md/cg/cg_module.hpp"
#include "md/cg/ensemble_dft.hpp"
#include "md/corrections/hubbard_penalty.hpp"
#include "md/corrections/hubbard_u.hpp"
#include "md/corrections/sic_pres_settings.hpp"
#include "md/driver/input_transfer.hpp"
#include "md/driver/option_modules.hpp"
#include "md/dynamics/dynamics_settings.hpp"
#include "md/dynamics/ions_nose.hpp"
#include "md/dynamics/thermostats.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/efield/efield_module.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/tables/cutoffs.hpp"
#include "md/wannier/wannier_base.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_pseudo.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "xc/dispersion_settings.hpp"
#include "xc/funct.hpp"
#include "xc/kernel_table.hpp"
#include "xc/london.hpp"

namespace sorvane::input {

namespace {

namespace ip = input_parameters;
namespace cf = control_flags;
namespace ib = ions_base;

// Input strings may carry trailing blanks, which would make the exact comparisons in this file
// fail.
std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }

// Stops the run when the input has not been read, before the input variables are copied into the
// modules.
void require_input(std::string_view routine, std::string_view message) {
  if (!read_input::input_read_done) errore(routine, message, 1);
}

// Counts the atoms from the input's own species list, because modules_setup needs the mass for the
// cell dynamics before ions_base is filled. Two atoms of mass 1 and one of mass 16 give 18;
// without a species list the result is 0.
double total_ions_mass() {
  double mass = 0.0;
  for (int is = 1; is <= ip::ntyp; ++is) {
    int count = 0;
    for (int ia = 1; ia <= ip::nat; ++ia)
      if (ip::sp_pos.allocated() && ip::sp_pos(ia) == is) ++count;
    mass += count * ip::species_mass(is);
  }
  return mass;
}

// The per-atom card arrays of the input, or empty ones (0 atoms).
fview<const double, 2> card_2d(const farray<double, 2>& a) {
  // Static because the returned view refers to this array after the function has returned.
  static const farray<double, 2> none(3, 1);
  return a.allocated() ? a.view() : none.view();
}

// A plain copy, field by field. An option added to wannier_options also has to be copied here, or
// the input's value never reaches the Wannier module.
wannier_base::wannier_options wannier_input() {
  wannier_base::wannier_options o;
  o.wf_efield = ip::wf_efield;
  o.wf_switch = ip::wf_switch;
  o.sw_len = ip::sw_len;
  o.efx0 = ip::efx0;
  o.efy0 = ip::efy0;
  o.efz0 = ip::efz0;
  o.efx1 = ip::efx1;
  o.efy1 = ip::efy1;
  o.efz1 = ip::efz1;
  o.wfsd = ip::wfsd;
  o.wfdt = ip::wfdt;
  o.exx_neigh = ip::exx_neigh;
  o.exx_poisson_eps = ip::exx_poisson_eps;
  o.exx_dis_cutoff = ip::exx_dis_cutoff;
  o.exx_ps_rcut_self = ip::exx_ps_rcut_self;
  o.exx_me_rcut_self = ip::exx_me_rcut_self;
  o.exx_ps_rcut_pair = ip::exx_ps_rcut_pair;
  o.exx_me_rcut_pair = ip::exx_me_rcut_pair;
  o.vnbsp = ip::vnbsp;
  o.maxwfdt = ip::maxwfdt;
  o.wf_q = ip::wf_q;
  o.wf_friction = ip::wf_friction;
  o.nit = ip::nit;
  o.nsd = ip::nsd;
  o.nsteps = ip::nsteps;
  o.tolw = ip::tolw;
  o.adapt = ip::adapt;
  o.calwf = ip::calwf;
  o.nwf = ip::nwf;
  o.wffort = ip::wffort;
  o.writev = ip::writev;
  return o;
}

// The span points into the input's own storage, so it is valid only while that list is neither
// resized nor freed.
std::span<const int> wannier_plot_list() {
  return {ip::plot_wannier_list.data(), std::size_t(ip::plot_wannier_list.extent(1))};
}

pres_ai_mod::press_ai_input press_ai_input() {
  pres_ai_mod::press_ai_input in;
  in.abivol = ip::abivol;
  in.abisur = ip::abisur;
  in.pvar = ip::pvar;
  in.fill_vac = ip::fill_vac;
  in.scale_at = ip::scale_at;
  in.t_gauss = ip::t_gauss;
  in.jellium = ip::jellium;
  // The target arrays have ten entries, while the input lists may be shorter or absent. A list of
  // 4 fills the first four, and the others keep the defaults of press_ai_input.
  for (int k = 1; k <= 10; ++k) {
    if (ip::cntr.allocated() && k <= ip::cntr.extent(1)) in.cntr[k - 1] = ip::cntr(k);
    if (ip::step_rad.allocated() && k <= ip::step_rad.extent(1))
      in.step_rad[k - 1] = ip::step_rad(k);
  }
  in.p_ext = ip::p_ext;
  in.p_in = ip::p_in;
  in.p_fin = ip::p_fin;
  in.rho_thr = ip::rho_thr;
  in.surf_t = ip::surf_t;
  in.dthr = ip::dthr;
  in.r_j = ip::r_j;
  in.h_j = ip::h_j;
  in.delta_eps = ip::delta_eps;
  in.delta_sigma = ip::delta_sigma;
  in.n_cntr = ip::n_cntr;
  in.axis = ip::axis;
  return in;
}

// A magnetization above the electron count leaves a negative number of spin-down electrons,
// which no state layout can hold.
void check_magnetization() {
  // Only a positive magnetization in a spin-polarised run is tested. The function reads the
  // species counts and valence charges from ions_base, so it has to come after ions_base_init.
  if (ip::nspin != 2 || !(ip::tot_magnetization > 0.0)) return;
  // A positive total charge means missing electrons, hence the minus sign. With 8 electrons a
  // magnetization of 10 would need 9 up and -1 down and is refused; 8 gives 8 up and 0 down and
  // passes.
  double nelec = -ip::tot_charge;
  for (int is = 0; is < ip::ntyp && is < ib::ntypx; ++is) nelec += ib::zv[is] * ib::na[is];
  if (ip::tot_magnetization > nelec) {
    char text[160];
    std::snprintf(text, sizeof text,
                  " tot_magnetization = %g is larger than the %g electrons of the system ",
                  ip::tot_magnetization, nelec);
    errore(" modules_setup ", text, 1);
  }
}

// Turns the input's choice of dispersion correction into the two flags and hands the settings on.
// The spellings are matched exactly, so a name not listed here leaves both flags off. The obsolete
// switches can only turn a flag on, never off.
void setup_dispersion() {
  const std::string corr = tr(ip::vdw_corr);
  cf::dftd2_on = corr == "DFT-D" || corr == "dft-d" || corr == "Grimme-D2" || corr == "grimme-d2";
  cf::tsvdw_on = corr == "TS" || corr == "ts" || corr == "ts-vdw" || corr == "ts-vdW" ||
                 corr == "tkatchenko-scheffler";
  if (ip::ts_vdw) {
    infomsg("iosys", "ts_vdw is obsolete, use ''vdw_corr='ts-vdw''' instead");
    cf::tsvdw_on = true;
  }
  if (ip::london) {
    infomsg("iosys", "london is obsolete, use ''vdw_corr='grimme-d2''' instead");
    cf::dftd2_on = true;
  }
  // Tested after the obsolete switches have been merged in, so that vdw_corr = 'ts' together with
  // london is caught as well.
  if (cf::tsvdw_on && cf::dftd2_on) errore("iosys", "must choose a unique vdW correction!", 1);
  if (cf::tsvdw_on) {
    cp_dispersion::ts_vdw_isolated = ip::ts_vdw_isolated;
    // The periodic lattice sum stops when a shell adds less than this: it must be reachable.
    if (!(ip::ts_vdw_econv_thr > 0.0)) errore("iosys", "ts_vdw_econv_thr must be positive", 1);
    cp_dispersion::ts_vdw_econv_thr = ip::ts_vdw_econv_thr;
    // The dispersion module reads its settings from here.
    dispersion::ts_vdw_isolated = ip::ts_vdw_isolated;
    dispersion::ts_vdw_econv_thr = ip::ts_vdw_econv_thr;
  }
  // The cutoff radius and the scaling factor are stored first, so that init_london finds this
  // run's values.
  if (cf::dftd2_on) {
    london_module::london_rcut = ip::london_rcut;
    london_module::london_s6 = ip::london_s6;
    london_module::init_london();
  }
  // Independent of vdw_corr: the functional itself decides whether a kernel table is needed. Both
  // the functional and pseudo_dir are settled in iosys_pseudo, which therefore has to run before
  // modules_setup.
  if (funct::dft_is_nonlocc()) {
    kernel_table::vdw_table_name = fixed_text(ip::vdw_table_name, 256);
    kernel_table::initialize_kernel_table(funct::get_inlc(), io_files::pseudo_dir);
  }
}

}  // namespace

// Has to precede iosys: modules_setup relies on the valence charges, the functional and the
// directories being known. Inside, the species count, file names and pseudo_dir are stored before
// readpp, which opens the files they describe.
void iosys_pseudo() {
  require_input("iosys_pseudo ", "input file has not been read yet!");
  run_title = fixed_text(ip::title, 75);
  edit::writef(io_roles.out_unit, "(/,3X,\"Job Title: \",A )", tr(run_title));

  // The prefix names files inside the scratch directory.
  const std::string prefix = tr(trim_spaces(ip::prefix));
  require_plain_prefix(prefix, "iosys_pseudo");
  io_files::prefix = fixed_text(prefix, io_files::name_length);
  io_files::tmp_dir = trimcheck(ip::outdir);

  ib::nsp = ip::ntyp;
  ib::nat = ip::nat;
  // All slots are blanked first, so that species beyond ntyp hold no name from earlier; the loop
  // then fills at most ntypx of them.
  for (auto& f : io_files::species_file) f = std::string(io_files::name_length, ' ');
  for (int is = 1; is <= ip::ntyp && is <= ib::ntypx; ++is)
    io_files::species_file[is - 1] =
        fixed_text(ip::species_pseudofile[is - 1], io_files::name_length);
  io_files::pseudo_dir = trimcheck(ip::pseudo_dir);

  read_pseudo_mod::readpp(ip::input_dft, true);
  read_pseudo_mod::check_order();
}

// The order matters. The flags come first because the printout and modules_setup read them, the
// modules next, then the constraints, and the summary last because it prints what the others have
// set.
void iosys() {
  const int u = io_roles.out_unit;
  if (io_roles.image_io)
    edit::writef(u,
                 "(//,3X,'Main Simulation Parameters (from input)',/    "
                 ",3X,'---------------------------------------')");
  set_control_flags();
  require_input(" iosys ", " input file has not been read yet! ");
  if (io_roles.image_io) {
    edit::writef(u,
                 "(   3X,'Restart Mode       = ',I7, 3X, A15, /,                "
                 "3X,'Number of MD Steps = ',I7,  /,                "
                 "3X,'Print out every      ',I7, ' MD Steps',/                 "
                 "3X,'Reads from unit    = ',I7,  /,                3X,'Writes to unit     = ',I7)",
                 cf::start_mode, fixed_text(ip::restart_mode, 15), cf::md_steps, cf::iprint,
                 cf::ndr, cf::ndw);
    edit::writef(u, "(3X,'MD Simulation time step            = ',F10.2)", time_step::dt);
    edit::writef(u, "(3X,'Electronic fictitious mass (emass) = ',F10.2)", cf::emass);
    edit::writef(u, "(3X,'emass cut-off                      = ',F10.2)", cf::emass_cutoff);
  }
  modules_setup();
  // constraints_on gets its value inside modules_setup, so this test cannot move above it, and
  // constraint_info in the summary needs the constraint tables already filled.
  if (cf::constraints_on) cp_options::init_constraint(true);
  modules_info();
  // The run flags made consistent before the run starts: what a choice excludes is off.
  cf::fix_dependencies();
}

// Each step feeds later ones: the cell gives the lattice parameter and vectors for the positions,
// the ions give the charges and counts for the electrons, and the electrons give the number of
// states for the Wannier set-up. Reordering the calls would pass on values that are not yet set.
void modules_setup() {
  require_input(" modules_setup ", " input file has not been read yet! ");
  const double ions_mass = total_ions_mass();

  std::array<double, 6> celldm{};
  for (int k = 1; k <= 6; ++k) celldm[k - 1] = ip::celldm(k);
  cell_base::cell_base_init(ip::ibrav, celldm, ip::a, ip::b, ip::c, ip::cosab, ip::cosac, ip::cosbc,
                            ip::cell_vectors_given, ip::cell_vectors.view(), ip::cell_units);
  cell_base::cell_dyn_init(ip::cell_vectors_given, ip::cell_vectors.view(), ip::wmass, ions_mass,
                           ip::press, ip::cell_damping, ip::greash, ip::cell_dofree);
  // Valid only after cell_base_init; the atomic positions and, without a reference cell, the
  // G-vector cutoffs are based on it.
  const double alat = cell_base::cell_alat();

  {
    // Small stand-by arrays, so that a card missing from the input still yields a valid view
    // instead of one on unallocated storage.
    static const farray<int, 1> no_species(1);
    static const farray<int, 2> no_flags(3, 1);
    std::array<int, ib::ntypx> na{};
    // Without na_inp the loop does not run and all counts stay 0.
    for (int is = 1; is <= ip::ntyp && ip::na_inp.allocated(); ++is) na[is - 1] = ip::na_inp(is);
    std::vector<double> radius(ib::ntypx);
    for (int is = 1; is <= ib::ntypx; ++is) radius[is - 1] = ip::ion_radius(is);
    ib::ions_base_init(
        ip::ntyp, ip::nat, na, ip::sp_pos.allocated() ? ip::sp_pos.view() : no_species.view(),
        card_2d(ip::rd_pos), card_2d(ip::rd_vel),
        std::span<const double>(ip::species_mass.data(), ib::ntypx),
        std::span<const std::string>(ip::species_label.data(), ib::ntypx),
        ip::if_pos.allocated() ? ip::if_pos.view() : no_flags.view(), ip::atomic_positions, alat,
        cell_base::at.view(), radius, card_2d(ip::rd_for));
  }

  cutoffs::ecutoffs_setup(ip::ecutwfc, ip::ecutrho, ip::ecfixed, ip::qcutz, ip::q2sigma, ip::refg);

  // Without an explicit list of k points the run is at k = 0 only.
  const std::string kind = tr(ip::k_points);
  // True only for an explicit, non-empty list. "gamma", "automatic" or no card at all leads to one
  // k point, the zero vector in gamma_point, with nks = 1.
  const bool tk_inp = ip::has_k_points && kind != "gamma" && kind != "automatic" &&
                      ip::k_count > 0 && ip::xk.allocated();
  static const farray<double, 2> gamma_point(3, 1);
  const fview<const double, 2> xk = tk_inp ? ip::xk.view() : gamma_point.view();
  const int nks = tk_inp ? ip::k_count : 1;
  // With a reference cell the cutoffs are scaled by its lattice parameter instead of that of the
  // actual cell, so ref_alat must be filled before gcutoffs_setup reads it. Otherwise it is put
  // back to 0, which tells the summary that no reference cell was given.
  if (ip::has_ref_cell_parameters) {
    cell_base::ref_cell_base_init(ref_alat, ip::ref_cell_vectors.view(), ip::ref_cell_units);
    cutoffs::gcutoffs_setup(ref_alat, tk_inp, nks, xk);
  } else {
    ref_alat = 0.0;
    cutoffs::gcutoffs_setup(alat, tk_inp, nks, xk);
  }

  electron_dynamics_settings::grease = ip::grease;
  ion_dynamics_settings::greasp = ip::greasp;
  cell_nose::cell_nose_init(ip::temph, ip::fnoseh);
  ions_nose::ions_nose_init(
      ip::tempw, std::span<const double>(ip::fnosep.data(), ip::fnosep.size()), ip::nhpcl,
      ip::nhptyp, ip::ndega, std::span<const int>(ip::nhgrp.data(), ip::nhgrp.size()),
      std::span<const double>(ip::fnhscl.data(), ip::fnhscl.size()));
  electrons_nose::electrons_nose_init(ip::ekincw, ip::fnosee);

  // Stores only the grid sizes from the input, for the dense, smooth and small-box grids; the
  // grids themselves are set up later, in init_dimensions.
  auto sizes = [](fft_types::fft_dlay_descriptor& d, int n1, int n2, int n3) {
    d.nr1 = n1;
    d.nr2 = n2;
    d.nr3 = n3;
  };
  sizes(fft_base::dfft_dense, ip::nr1, ip::nr2, ip::nr3);
  sizes(fft_base::dffts, ip::nr1s, ip::nr2s, ip::nr3s);
  sizes(smallbox_grid_dim::dfftb, ip::nr1b, ip::nr2b, ip::nr3b);

  efield_module::efield_init(ip::epol, ip::efield);
  cg_module::cg_init(ip::tcg, ip::maxiter, ip::conv_thr, ip::passop, ip::niter_cg_restart);
  // Refused before sic_initval runs. The test relies on stress_on and cell_in_motion, which iosys
  // has settled through set_control_flags before calling modules_setup.
  if (tr(ip::sic) != "none" && (cf::stress_on || cf::cell_in_motion))
    errore(" module setup ", " Stress is not yet implemented with SIC ", 1);
  sic_module::sic_initval(ip::nat, ip::sic, ip::sic_epsilon, ip::sic_alpha);
  cp_options::ks_states_init(ip::nspin, ip::iprnks_count(1), ip::iprnks_count(2));
  // Asking for Kohn-Sham states of either spin is enough to switch the flag on, for example counts
  // of 0 and 3. The loop never clears a flag that is already set.
  for (int s = 1; s <= ip::nspin && s <= 2; ++s)
    if (ip::iprnks_count(s) > 0) cf::disk_io_high = true;

  // Placed between the ions, whose charges it sums, and electrons_base_initval, which would
  // otherwise have to lay out a negative number of spin-down states.
  check_magnetization();
  {
    static const farray<double, 2> no_occupations(1, 1);
    electrons_base::electrons_base_initval(
        std::span<const double>(ib::zv.data(), ib::ntypx),
        std::span<const int>(ib::na.data(), ib::ntypx), ip::ntyp, ip::nbnd, ip::nspin,
        ip::occupations, ip::f_inp.allocated() ? ip::f_inp.view() : no_occupations.view(),
        ip::tot_charge, ip::tot_magnetization);
  }
  electrons_module::electrons_setup(ip::emass, ip::emass_cutoff);
  ensemble_dft::ensemble_initval(
      ip::occupations, ip::n_inner, ip::fermi_energy, ip::niter_cold_restart, ip::lambda_cold,
      ip::rotmass, ip::occmass, ip::rotation_damping, ip::occupation_damping,
      ip::occupation_dynamics, ip::rotation_dynamics, ip::degauss, ip::smearing);
  // edft_on is known only after ensemble_initval, so the combination with a method other than
  // conjugate gradients is rejected here and not earlier.
  if (!ip::tcg && ensemble_dft::edft_on)
    errore(" modules_setup ", "Ensemble DFT implemented only with CG   ", 1);

  cf::constraints_on = ip::nconstr_inp > 0;
  // Takes nbsp, the number of states, from electrons_base, so it has to follow
  // electrons_base_initval.
  wannier_base::wannier_init(wannier_input(), wannier_plot_list(), ip::restart_mode,
                             electrons_base::nbsp);
  pres_ai_mod::pres_ai_init(press_ai_input());
  ldau_cp::ldau_init0(
      ip::ntyp, ip::lda_plus_u,
      std::span<const double>(ip::hubbard_u.data(), std::size_t(ip::hubbard_u.size())));
  step_penalty::ldaupen_init(
      10, ip::step_pen,
      std::span<const double>(ip::sigma_pen.data(), std::size_t(ip::sigma_pen.size())),
      std::span<const double>(ip::alpha_pen.data(), std::size_t(ip::alpha_pen.size())),
      std::span<const double>(ip::a_pen.data(), std::size_t(ip::a_pen.size())));
  setup_dispersion();
}

}  // namespace sorvane::input
