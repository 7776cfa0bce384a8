/*
 * Turns the namelists of a response run into the settings of lr_state and prepares the saved
 * ground state for the response. One process reads and checks the input and keeps the first
 * problem in a read_failure, which is shared before the settings are broadcast. Loading comes
 * second because it needs the broadcast names: it chooses the directories, reads the saved run,
 * refuses what the response cannot treat, then builds potentials and weights. The wfcdir of the
 * input crosses from the first half to the second in input_wfcdir. The real-space flags reach the
 * shared switches after their last change here.
 */
#include "tdresponse/library/lr_readin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "datafile/xml_io_base.hpp"
#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/setup.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "groundstate/restart/io_rho_xml.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/namelist.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/memory_limit.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/plugin_arguments.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tdresponse/library/lr_calc_dens.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;

constexpr int in_unit = 5;
// The length checks in lr_read_input print this limit as the literal 256, so a change of the
// length has to reach those messages too.
constexpr std::size_t name_len = ls::name_length;

// The root of the world communicator reads the namelists; the loading further down uses
// io_roles.image_io, the I/O process of an image, for its own file access.
bool on_root() { return mp_world::world_rank == mp_world::world_root; }

// Collective over run_comm: the processes must reach these calls in the same order, and v is
// overwritten everywhere but on the root.
template <class V>
void bcast(V& v) {
  mp::mp_bcast(v, mp_world::world_root, mp_world::run_comm);
}

// Callers count on this not returning: lr_read_input, for one, goes straight on to the broadcast
// after its failure test.
void fatal(std::string_view message, int code = 1) { errore("lr_readin", message, code); }

// Names in the state sit in fixed-length buffers, so they are trimmed before being joined; padding
// would otherwise land in the middle of a path.
std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }

// The texts of the namelists that are not fields of the state as read.
struct reader_locals {
  std::string prefix = "tarvel";
  std::string outdir;
  // The word "undefined" is a marker that later code compares literally, so it must reach
  // io_files::wfc_dir without a slash or any other change.
  std::string wfcdir = "undefined";
  std::string disk_io = "default";
  std::string approximation = "TDDFT";
  // Left at "undefined" in a charge-response run, it is replaced by prefix, so the second stage
  // looks for the coefficients of its own prefix.
  std::string beta_gamma_z_prefix = "undefined";
  // Values 1 to 3 select one polarization; 4 stands for all three and is turned into current_pol =
  // 1 with n_ipol = 3.
  int ipol = 1;
};

// The group binds each key to a variable, so a key absent from the input leaves the value already
// there: defaults are the initial values of the state and of reader_locals. The locals must
// outlive the group.
namelist::group lr_input_group(reader_locals& l) {
  namelist::group g("lr_input");
  g.add("restart", ls::restart);
  g.add("restart_step", ls::restart_step);
  g.add("lr_verbosity", ls::lr_verbosity);
  g.add("prefix", l.prefix);
  g.add("outdir", l.outdir);
  g.add("test_case_no", ls::test_case_no);
  g.add("wfcdir", l.wfcdir);
  g.add("disk_io", l.disk_io);
  g.add("max_seconds", ls::max_seconds);
  return g;
}

// ipol and approximation go to locals because they are translated first, into current_pol and
// n_ipol and into no_hxc and lrpa. A given n_ipol is overridden when ipol is 4.
namelist::group lr_control_group(reader_locals& l) {
  namelist::group g("lr_control");
  g.add("itermax", ls::itermax);
  g.add("ipol", l.ipol);
  g.add("ltammd", ls::ltammd);
  g.add("real_space", ls::real_space);
  g.add("real_space_debug", ls::real_space_debug);
  g.add("lrpa", ls::lrpa);
  g.add("charge_response", ls::charge_response);
  g.add("tqr", ls::tqr);
  g.add("auto_rs", ls::auto_rs);
  g.add("no_hxc", ls::no_hxc);
  g.add("n_ipol", ls::n_ipol);
  g.add("project", ls::project);
  g.add("scissor", ls::scissor);
  g.add("ecutfock", ls::ecutfock);
  g.add("pseudo_hermitian", ls::pseudo_hermitian);
  g.add("d0psi_rs", ls::d0psi_rs);
  g.add("lshift_d0psi", ls::lshift_d0psi);
  g.add("q1", ls::q1);
  g.add("q2", ls::q2);
  g.add("q3", ls::q3);
  g.add("approximation", l.approximation);
  return g;
}

// Read in place of lr_control, so ipol and the other keys found there alone keep their defaults in
// a Davidson run. ecutfock, no_hxc, d0psi_rs and lshift_d0psi appear in both groups and set the
// same variables.
namelist::group lr_dav_group() {
  namelist::group g("lr_dav");
  g.add("num_eign", ls::num_eign);
  g.add("num_init", ls::num_init);
  g.add("num_basis_max", ls::num_basis_max);
  g.add("residue_conv_thr", ls::residue_conv_thr);
  g.add("precondition", ls::precondition);
  g.add("dav_debug", ls::dav_debug);
  g.add("reference", ls::reference);
  g.add("single_pole", ls::single_pole);
  g.add("sort_contr", ls::sort_contr);
  g.add("diag_of_h", ls::diag_of_h);
  g.add("close_pre", ls::close_pre);
  g.add("broadening", ls::broadening);
  g.add("print_spectrum", ls::print_spectrum);
  g.add("start", ls::start);
  g.add("finish", ls::finish);
  g.add("step", ls::step);
  g.add("if_check_orth", ls::if_check_orth);
  g.add("if_random_init", ls::if_random_init);
  g.add("if_check_her", ls::if_check_her);
  g.add("p_nbnd_occ", ls::p_nbnd_occ);
  g.add("p_nbnd_virt", ls::p_nbnd_virt);
  g.add("poor_of_ram", ls::poor_of_ram);
  g.add("poor_of_ram2", ls::poor_of_ram2);
  g.add("max_iter", ls::max_iter);
  g.add("ecutfock", ls::ecutfock);
  g.add("conv_assistant", ls::conv_assistant);
  g.add("if_dft_spectrum", ls::if_dft_spectrum);
  g.add("no_hxc", ls::no_hxc);
  g.add("d0psi_rs", ls::d0psi_rs);
  g.add("lshift_d0psi", ls::lshift_d0psi);
  g.add("lplot_drho", ls::lplot_drho);
  g.add("vccouple_shift", ls::vccouple_shift);
  return g;
}

namelist::group lr_post_group(reader_locals& l) {
  namelist::group g("lr_post");
  g.add("omeg", ls::omeg);
  g.add("beta_gamma_z_prefix", l.beta_gamma_z_prefix);
  g.add("w_t_npol", ls::w_t_npol);
  g.add("plot_type", ls::plot_type);
  g.add("epsil", ls::epsil);
  g.add("itermax_int", ls::itermax_int);
  g.add("sum_rule", ls::sum_rule);
  return g;
}

// Failures of the I/O process's reading: a status and its message, decided there and shared, so
// that every process stops with the same error.
struct read_failure {
  // Zero means no failure so far. The helpers below leave a nonzero code alone, so the first
  // problem found is the one reported.
  int code = 0;
  std::string message;
};

// One namelist on the I/O process. required: an absent group is a failure that names it.
void read_group(const namelist::group& g, bool required, read_failure& failure) {
  // After a failure the remaining reads do nothing, which lets the caller chain several groups and
  // test once.
  if (failure.code != 0) return;
  const namelist::result r = namelist::read(in_unit, g);
  if (r.absent) {
    if (required) {
      failure.code = 1;
      failure.message = "reading " + g.name + " namelist";
    }
    return;
  }
  if (r.iostat != 0) {
    // The status of a failed read can be negative, as at the end of a file; the absolute value
    // gives a positive code that still differs from zero.
    failure.code = std::abs(r.iostat);
    failure.message = "reading " + g.name + " namelist";
  }
}

// A text into its fixed-length buffer; a longer one is refused, never cut (a cut directory
// would name another place).
std::string fitted(std::string_view value, std::size_t length, std::string_view what,
                   read_failure& failure) {
  const std::string_view t = trim_trailing(value);
  if (t.size() > length && failure.code == 0) {
    failure.code = 1;
    failure.message =
        std::string(what) + " is longer than " + std::to_string(length) + " characters";
  }
  // The cut merely keeps the text within its buffer. When it shortens something, a failure has
  // been recorded and the caller stops before the name is used: 300 characters against 256 return
  // the first 256 together with the error.
  return fixed_text(t.substr(0, std::min(t.size(), length)), length);
}

// A real of a namelist that must be a finite number, and above zero when `positive`: a NaN
// passes every comparison of the run and yields numbers without meaning.
void require_real(std::string_view group, std::string_view key, double value, bool positive,
                  read_failure& failure) {
  // An earlier failure is kept, so of several bad reals the first one checked is named.
  if (failure.code != 0) return;
  const std::string where = std::string(key) + " of namelist " + std::string(group);
  if (!std::isfinite(value))
    failure = {1, where + " must be a finite number"};
  else if (positive && !(value > 0.0))
    failure = {1, where + " must be positive (it is " + edit::sformat("(es12.4)", value) + ")"};
}

// The reals that size the spectrum grid or the k+q list must be finite numbers; the others
// reach only computed or printed numbers and pass as read.
void check_reals(read_failure& failure) {
  // The two programs read different groups, so the keys checked follow the group that was read.
  // The calls pass positive = false: zero and negative values are accepted here, and a too small q
  // is refused later in read_on_root.
  if (ls::davidson) {
    const char* g = "lr_dav";
    require_real(g, "start", ls::start, false, failure);
    require_real(g, "finish", ls::finish, false, failure);
    require_real(g, "step", ls::step, false, failure);
  } else {
    const char* g = "lr_control";
    if (ls::eels) {
      require_real(g, "q1", ls::q1, false, failure);
      require_real(g, "q2", ls::q2, false, failure);
      require_real(g, "q3", ls::q3, false, failure);
    }
  }
}

// The Lanczos stores of itermax steps (and the extrapolated chain of itermax_int) against the
// memory of one process, before any of them is allocated: alpha, beta, gamma and zeta of every
// polarization, and their copies broadcast on a restart.
void check_chain_length(read_failure& failure) {
  if (failure.code != 0 || ls::davidson) return;
  // Held as a double so that the byte counts below are computed in floating point; a large itermax
  // would overflow an int product.
  const double n = ls::n_ipol;
  // Three real stores of n rows at 8 bytes and one complex store of n by n at 16, doubled for the
  // copies. One polarization gives 2 * (24 + 16) = 80 bytes a step, three give 2 * (72 + 144) =
  // 432.
  const double per_step = 2.0 * (3.0 * n * 8.0 + n * n * 16.0);
  const double limit = process_memory_limit();
  auto refuse = [&](const char* key, int steps, double bytes) {
    failure = {1, std::string(key) + " = " + std::to_string(steps) + " Lanczos steps need " +
                      lr_gigabytes(bytes) + " for the coefficients, more than the " +
                      lr_gigabytes(limit) + " one process can hold"};
  };
  if (per_step * ls::itermax > limit) {
    refuse("itermax", ls::itermax, per_step * ls::itermax);
    // Stops here so that the message about itermax is not replaced by one about itermax_int.
    return;
  }
  if (ls::charge_response == 1) {
    // With w_t_npol at 1 or below this is 8 + 8 + 16 + 16 = 48 bytes a step; with 3 it is 80.
    // itermax_int has already been raised to at least itermax by the caller.
    const double per_int = 8.0 + 8.0 + 16.0 * std::max(ls::w_t_npol, 1) + 16.0;
    if (per_int * ls::itermax_int > limit)
      refuse("itermax_int", ls::itermax_int, per_int * ls::itermax_int);
  }
}

// Steps 1-8 of the reading, on the I/O process only.
void read_on_root(reader_locals& l, read_failure& failure) {
  const int o = io_roles.out_unit;
  const char* env = std::getenv("SORVANE_TMPDIR");
  // Set before lr_input is read, so an outdir given there wins over the environment variable, and
  // the variable wins over the current directory.
  l.outdir = env ? std::string(trim_spaces(env)) : std::string();
  if (trim_spaces(l.outdir).empty()) l.outdir = "./";

  plugin_arguments();
  input_from_file();

  read_group(lr_input_group(l), true, failure);
  if (ls::davidson)
    read_group(lr_dav_group(), true, failure);
  else
    read_group(lr_control_group(l), true, failure);
  if (failure.code != 0) return;
  const bool post_read = ls::charge_response == 1 && !ls::eels;
  if (post_read) {
    read_group(lr_post_group(l), true, failure);
    if (failure.code != 0) return;
    // The suffix of this run's own coefficient files differs from the ".beta_gamma_z." used in
    // coef_input_base below, so the second stage can read the first stage's coefficients without
    // sharing a name with them.
    ls::coef_suffix = "-stage2.beta_gamma_z.";
    edit::writef(o, "(/,5x,a)", "Prefix of current run is appended by -stage2");
    if (tr(l.beta_gamma_z_prefix) == "undefined") l.beta_gamma_z_prefix = l.prefix;
  } else {
    ls::coef_suffix = ".beta_gamma_z.";
  }
  // Placed after the last group is read and before q1, q2 and q3 are copied into the q point.
  check_reals(failure);
  if (failure.code != 0) return;

  io_files::prefix = fitted(l.prefix, name_len, "prefix", failure);
  // The directory with its closing "/" must fit as well.
  const std::string od(trim_spaces(l.outdir));
  // A directory of 256 characters without a closing slash counts as 257 and is refused; with the
  // slash already among its 256 characters it passes.
  if (od.size() + (od.empty() || od.back() != '/' ? 1 : 0) > name_len) {
    failure = {1, "outdir is longer than " + std::to_string(name_len) + " characters"};
    return;
  }
  const std::string outdir = tr(trimcheck(od));
  io_files::tmp_dir = fitted(outdir, name_len, "outdir", failure);
  l.wfcdir = fitted(l.wfcdir, name_len, "wfcdir", failure);
  // refuse_unsupported looks at this flag after the saved run is loaded: while it is false, the
  // process counts of the saved run must equal those of this one.
  control_flags::collect_wfc = false;

  if (!ls::eels) {
    // The directory already ends in "/", so the parts are simply joined: "./" with "tarvel" gives
    // "./tarvel.beta_gamma_z.". A name that is too long is recorded here and stops the reading at
    // the next test of failure.code.
    ls::coef_input_base =
        fitted(outdir + tr(l.beta_gamma_z_prefix) + ".beta_gamma_z.", name_len,
               "the coefficient files of the first stage (outdir + beta_gamma_z_prefix)", failure);
    if (l.ipol == 4) {
      ls::current_pol = 1;
      ls::n_ipol = 3;
    } else {
      // Taken over unchecked; the range test further down refuses 0 or 5, while n_ipol stays as it
      // was read or defaulted.
      ls::current_pol = l.ipol;
    }
  } else {
    // A loss run has one perturbation. Other values are put back to 1 with a notice rather than
    // refused, so the run goes on.
    if (ls::n_ipol != 1) {
      edit::writef(o, "(5x,a)", "n_ipol /= 1 is not allowed for EELS.");
      edit::writef(o, "(5x,a)", "Setting n_ipol = 1 ...");
      ls::n_ipol = 1;
    }
    if (l.ipol != 1) {
      edit::writef(o, "(5x,a)", "ipol /= 1 is not allowed for EELS.");
      edit::writef(o, "(5x,a)", "Setting ipol = 1 ...");
    }
    ls::current_pol = 1;
  }
  // Catches what the fitted calls above recorded, since they return a text even when they refuse
  // it.
  if (failure.code != 0) return;
  // An ipol of 4 has already become 1 here, so the values refused are those outside 1 to 4.
  if (ls::current_pol < 1 || ls::current_pol > 3) {
    failure = {1, "ipol must be 1, 2, 3 or 4"};
    return;
  }
  if (ls::n_ipol != 1 && ls::n_ipol != 3) {
    failure = {1, "n_ipol must be 1 or 3"};
    return;
  }
  // itermax sizes the coefficient stores, and their indices start at step 1, so at least one step
  // is required.
  if (ls::itermax < 1) {
    failure = {1, "itermax must be positive"};
    return;
  }

  // The extrapolated chain contains the computed one. With itermax = 500, an itermax_int of 0
  // becomes 500 and one of 10000 stays. This precedes the memory check, which uses the raised
  // value.
  if (ls::itermax_int < ls::itermax) ls::itermax_int = ls::itermax;
  check_chain_length(failure);
  if (failure.code != 0) return;

  // Reduced disk use excludes a restart: restart = .true. from lr_input is switched off here.
  if (tr(l.disk_io) == "reduced") {
    ls::disk_io_level = -1;
    ls::restart = false;
  } else {
    ls::disk_io_level = 1;
  }

  // For a loss run the approximation decides no_hxc and lrpa, replacing whatever lr_control gave
  // for them. The comparison is exact, including upper and lower case, and an unknown word stops
  // the run.
  if (ls::eels) {
    const std::string a = tr(l.approximation);
    if (a == "IPA") {
      ls::no_hxc = true;
      ls::lrpa = true;
    } else if (a == "RPA_with_CLFE") {
      ls::no_hxc = false;
      ls::lrpa = true;
    } else if (a == "TDDFT") {
      ls::no_hxc = false;
      ls::lrpa = false;
    } else {
      failure = {1, "Approximation " + std::string(trim_spaces(a)) + " not implemented"};
      return;
    }
    ls::approximation = a;
    qpoint::xq = {ls::q1, ls::q2, ls::q3};
    // Refused when all three components are below the limit, not by the length of q: (0.00005, 0,
    // 0) is refused, (0.00005, 0.01, 0) passes, and a component of exactly 1.0e-4 passes as well.
    if (std::abs(ls::q1) < 1.0e-4 && std::abs(ls::q2) < 1.0e-4 && std::abs(ls::q3) < 1.0e-4) {
      failure = {1, "The transferred momentum |q| is too small, the limit is not implemented."};
      return;
    }
  }
}

// Step 11a: Q_REAL_SPACE and BETA_REAL_SPACE of the saved run's data file, when it opens.
void read_real_space_flags() {
  // Starts as "not opened": without a data file the flags of the input stay in force and nothing
  // is reported.
  int status = 1;
  int unit = 0;
  if (io_roles.image_io) {
    int ierr = 0;
    strata_free_unit(unit, &ierr);
    if (ierr != 0) errore("realus->read_rs_status", "no free units to read real space flags", 1);
    const std::string file = tr(io_files::tmp_dir) + tr(io_files::prefix) + ".save/data-file.xml";
    // The file is looked for before it is opened, so its absence is an ordinary answer and not an
    // error of the open.
    if (file_units::inquire_file(file).exists) {
      status = 0;
      strata_open_read(unit, file, {.ierr = &status});
    }
  }
  // The status is shared before anything depends on it, so the processes of an image either all
  // return here or all take part in the two broadcasts below.
  mp::mp_bcast(status, io_roles.image_io_rank, mp_images::image_comm);
  if (status > 0) return;
  bool tqr = ls::tqr, real_space = ls::real_space;
  if (io_roles.image_io) {
    // The file opened: its CONTROL element and both flags must be there.
    strata_scan_begin(unit, "CONTROL");
    strata_scan_dat(unit, "Q_REAL_SPACE", tqr);
    strata_scan_dat(unit, "BETA_REAL_SPACE", real_space);
    strata_scan_end(unit, "CONTROL");
    strata_close_read(unit);
  }
  mp::mp_bcast(tqr, io_roles.image_io_rank, mp_images::image_comm);
  mp::mp_bcast(real_space, io_roles.image_io_rank, mp_images::image_comm);
  ls::tqr = tqr;
  ls::real_space = real_space;
}

// Step 16: what the response cannot start from, in this order.
void refuse_unsupported() {
  // Everything tested here, apart from the input flags, comes from the loaded ground state or the
  // parallel set-up, so the call has to follow read_file. The first condition met decides the
  // message.
  const bool hybrid = funct::dft_is_hybrid();
  const bool task_groups = fft_base::dffts.use_tg;
  const bool collected = control_flags::collect_wfc;
  namespace pr = pw_restart;
  if (funct::dft_is_meta()) fatal("Meta DFT is not implemented yet");
  if (ldaU::lda_plus_u) fatal("TDDFPT with Hubbard U is not implemented");
  if (band_set::tetrahedra_on) fatal("ltetra is not implemented");
  if (band_set::fixed_occupations) fatal("tfixed_occ is not implemented");
  // Metals are refused for the optical programs alone; a loss run accepts smearing.
  if (!ls::eels && band_set::smearing_on) fatal("echotide is not extended to metals");
  // The optical programs need the Gamma-point form, while a loss run refuses it further down, so
  // one saved run cannot serve both.
  if (!ls::eels && !control_flags::gamma_only)
    errore(" iosys", "k-point algorithm is not tested yet", 1);
  // Without collected wavefunctions the orbitals lie in one file per process, written for the
  // distribution of the saved run, so images, pools and band groups must have the same sizes as
  // then.
  if (!collected && mp_images::nproc_image != pr::saved_nproc_image)
    fatal("tarvel.x run with a different number of processors.  Use wf_collect=.true.");
  if (!collected && mp_pools::nproc_pool != pr::saved_nproc_pool)
    fatal("tarvel.x run with a different number of pools.  Use wf_collect=.true.");
  if (!collected && mp_bands::nproc_bgrp != pr::saved_nproc_bgrp)
    fatal("tarvel.x run with a different number of band groups.  Use wf_collect=.true.");
  if (task_groups && hybrid)
    errore(" iosys ", " Linear response calculation not implemented for EXX+Task groups", 1);
  if (task_groups && !hybrid)
    infomsg("lr_readin",
            "Usage of task groups with TDDFPT is still experimental. Use at your own risk.");
  if (paw_variables::paw_enabled)
    errore(" iosys ", " Linear response calculation not implemented for PAW", 1);
  if (uspp::okvan && hybrid)
    errore(" iosys ", " Linear response calculation not implemented for EXX+Ultrasoft", 1);
  if (spin_layout::lsda) fatal("LSDA is not implemented");
  if (ls::eels) {
    if (uspp::okvan && noncollin_module::noncolin)
      fatal("Ultrasoft PP + noncolin is not fully implemented");
    if (control_flags::gamma_only) fatal("gamma_only is not supported");
    if (ls::ltammd) fatal("EELS + Tamm-Dancoff approximation is not supported");
    if (ls::project) fatal("project is not allowed");
    if (ls::tqr) fatal("tqr is not supported");
    if (ls::real_space) fatal("real_space is not supported");
    if (ls::charge_response != 0) fatal("charge_response /= 0 is not allowed");
    if (hybrid) fatal("EXX is not supported");
    if (isolated_systems::martyna_tuckerman_on) fatal("Martyna-Tuckerman PBC is not supported.");
    if (ls::d0psi_rs) fatal("d0psi_rs is not allowed");
  }
  // Done last: the tests above work on the copy taken in task_groups, so switching the flag off
  // does not change their outcome.
  if (ls::eels && mp_bands::ntask_groups > 1) fft_base::dffts.use_tg = false;
}

}  // namespace

// Carries over what the root alone has read and derived. A new namelist key that other processes
// use needs an entry here, or they keep its default; auto_rs is sent separately by lr_read_input.
// Each process must run through the same list in the same order.
void bcast_lr_input() {
  namespace pa = ls;
  mp::mp_barrier(mp_world::run_comm);
  bcast(pa::disk_io_level), bcast(pa::itermax), bcast(pa::itermax_int);
  bcast(pa::charge_response), bcast(pa::sum_rule), bcast(pa::project), bcast(pa::restart);
  bcast(pa::restart_step), bcast(pa::lr_verbosity), bcast(io_files::prefix);
  bcast(io_files::tmp_dir), bcast(io_files::wfc_dir), bcast(pa::current_pol), bcast(pa::ltammd);
  bcast(pa::pseudo_hermitian), bcast(pa::real_space), bcast(pa::real_space_debug), bcast(pa::tqr);
  bcast(pa::test_case_no), bcast(pa::omeg), bcast(pa::epsil), bcast(pa::coef_input_base);
  bcast(pa::w_t_npol), bcast(pa::n_ipol), bcast(pa::plot_type), bcast(pa::no_hxc);
  bcast(pa::coef_suffix), bcast(pa::scissor), bcast(pa::ecutfock), bcast(pa::d0psi_rs);
  bcast(pa::lshift_d0psi), bcast(pa::td_response_run);
  plugin_arguments_bcast(mp_world::world_root, mp_world::run_comm);
  bcast(pa::eels), bcast(pa::q1), bcast(pa::q2), bcast(pa::q3), bcast(qpoint::xq);
  bcast(pa::approximation), bcast(pa::lrpa), bcast(pa::davidson);
  bcast(pa::num_eign), bcast(pa::num_init), bcast(pa::num_basis_max);
  bcast(pa::residue_conv_thr), bcast(pa::precondition), bcast(pa::dav_debug);
  bcast(pa::reference), bcast(pa::vccouple_shift), bcast(pa::single_pole);
  bcast(pa::sort_contr), bcast(pa::diag_of_h), bcast(pa::close_pre), bcast(pa::broadening);
  bcast(pa::print_spectrum), bcast(pa::start), bcast(pa::finish), bcast(pa::step);
  bcast(pa::if_check_orth), bcast(pa::if_random_init), bcast(pa::if_check_her);
  bcast(pa::p_nbnd_occ), bcast(pa::p_nbnd_virt), bcast(pa::poor_of_ram);
  bcast(pa::poor_of_ram2), bcast(pa::max_iter), bcast(pa::conv_assistant);
  bcast(pa::if_dft_spectrum), bcast(pa::lplot_drho);
  mp::mp_barrier(mp_world::run_comm);
}

// The directory of the saved run's wavefunctions and the wfcdir of the input travel through
// io_files::wfc_dir until the ground state is loaded.
namespace {
// Needed because wfc_dir is given its final value after read_file, when the value of the input has
// to be still at hand.
std::string input_wfcdir;
}

void lr_read_input() {
  reader_locals l;
  read_failure failure;
  if (on_root()) {
    read_on_root(l, failure);
    io_files::wfc_dir = fixed_text(tr(l.wfcdir), name_len);
  }
  // Code and message go out before any setting, so a failed reading stops the processes together
  // and none is left waiting in bcast_lr_input.
  bcast(failure.code);
  bcast(failure.message);
  if (failure.code != 0) fatal(failure.message, failure.code);

  bcast_lr_input();
  bcast(ls::auto_rs);
  kpoint_basis::current_kpoint = 1;
  input_wfcdir = tr(io_files::wfc_dir);

  // The saved run must stay inside the output directory, and its name must fit.
  path_inside(tr(io_files::tmp_dir), tr(io_files::prefix) + ".save", "lr_readin");
  // The 5 is the length of ".save": a directory of 240 characters with a prefix of 12 makes 257
  // and is refused.
  if (tr(io_files::tmp_dir).size() + tr(io_files::prefix).size() + 5 > name_len)
    fatal("the data directory outdir + prefix + \".save\" is longer than 256 characters");
  // The restart files named from prefix go into wfcdir when it is given: never into the run read.
  if (input_wfcdir != "undefined" && !trim_spaces(input_wfcdir).empty())
    refuse_output_in_save(tr(trimcheck(input_wfcdir)) + tr(io_files::prefix), "lr_readin");

  if (ls::eels) {
    const std::string loss = tr(io_files::tmp_dir) + "tmp_eels/";
    if (loss.size() > name_len)
      fatal("the scratch directory outdir + \"tmp_eels/\" is longer than 256 characters");
    ls::loss_tmp_dir = loss;
    // Every file of the run lives there: the longest names are the data directory and the
    // coefficient file.
    const std::string pre = tr(io_files::prefix);
    if (loss.size() + pre.size() + 5 > name_len)
      fatal(
          "the data directory outdir + \"tmp_eels/\" + prefix + \".save\" is longer than 256 "
          "characters");
    // The suffix ".beta_gamma_z." has 14 characters and "dat" adds 3, so this test asks for 17
    // beyond the prefix where the one above asks for 5.
    if (loss.size() + pre.size() + tr(ls::coef_suffix).size() + 3 > name_len)
      fatal(
          "the coefficient file outdir + \"tmp_eels/\" + prefix + \".beta_gamma_z.dat\" is "
          "longer than 256 characters");
  }
}

// The order matters: flags and directories are settled, the saved run is read and judged, and the
// tables and potentials are built after that from accepted data.
void lr_load_ground_state() {
  const int o = io_roles.out_unit;
  if (!ls::eels) {
    // With auto_rs the flags of the saved run replace tqr and real_space of the input, so this
    // must precede the adjustment of real_space_debug.
    if (ls::auto_rs) read_real_space_flags();
    // Afterwards real_space is true exactly when real_space_debug is above zero, which is why the
    // set-up below tests the number alone.
    if (ls::real_space)
      ls::real_space_debug = 99;
    else if (ls::real_space_debug > 0)
      ls::real_space = true;
    if (ls::lr_verbosity > 1 && io_roles.image_io)
      edit::writef(o, "(5x,\"Status of real space flags: TQR=\",L5,\"  REAL_SPACE=\",L5)", ls::tqr,
                   ls::real_space);
  }

  if (ls::eels) {
    xml_io_base::create_directory(ls::loss_tmp_dir);
    // A fresh loss run reads the ground state from outdir and writes its density into the scratch
    // directory below; a restarted one reads from the scratch directory straight away.
    if (ls::restart) io_files::tmp_dir = fixed_text(ls::loss_tmp_dir, name_len);
  }
  read_file();
  {
    std::string w = trimcheck(input_wfcdir);
    // The marker skips trimcheck, since a closing slash would make it look like a real directory
    // to test_restart and lr_read_d0psi.
    if (input_wfcdir == "undefined") w = "undefined";
    io_files::wfc_dir = fixed_text(w, name_len);
  }
  if (ls::eels) {
    // From here on the files of a loss run go to the scratch directory, and the density is written
    // after the switch so that a later restart finds it there.
    io_files::tmp_dir = fixed_text(ls::loss_tmp_dir, name_len);
    if (!ls::restart) io_rho_xml::write_rho_general(scf_state::rho, spin_layout::nspin);
    run_switches::lkpoint_dir = false;
  }

  if (!ls::eels) {
    // The values 0.0 and -99 together mean that neither a frequency nor a sum rule was asked for;
    // with sum_rule = -2 a zero omeg is accepted.
    if (ls::charge_response == 1 && ls::omeg == 0.0 && ls::sum_rule == -99)
      fatal("omeg must be defined for charge response mode 1");
    if (ls::project && ls::charge_response != 1)
      fatal("projection is possible only in charge response mode 1");
    if (ls::charge_response == 1 && ls::sum_rule != -99 && ls::sum_rule != -2)
      fatal("sum_rule must be -99 (one frequency) or -2 (the frequency scan)");
  }
  // Follows read_file, whose results it judges, and precedes the set-up below, so an unsupported
  // run stops before any table is built.
  refuse_unsupported();

  // The response's switches of the real-space treatment are those of the shared code.
  run_switches::tqr = ls::tqr;
  run_switches::real_space = ls::real_space;
  realus::real_space_debug = ls::real_space_debug;
  control_flags::disk_level = ls::disk_io_level;

  // A single spin index is enough, because LSDA has just been refused.
  spin_layout::current_spin = 1;
  init_us_1();
  newd();
  if (ls::real_space_debug > 0 && !ls::eels) {
    edit::writef(o, "(/,5x,a)", "Real space implementation");
    realus::betapointlist();
    realus::init_realspace_vars();
    edit::writef(o, "(5x,a)", "Real space initialisation completed");
  }

  // Combines the fixed local potential with the self-consistent one into vrs, the total that the
  // response applies; it needs the potentials of the loaded ground state.
  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr,
          spin_layout::nspin, gvecs::smooth_differs);

  if (!ls::eels) {
    // Handed to iweights and stored as the Fermi energy afterwards. Integer weights fit here
    // because smearing, tetrahedra and fixed occupations were refused above for these programs; a
    // loss run skips the step.
    double ef = 0.0;
    iweights(kpoint_set::nks, kpoint_set::wk.view(), band_set::nbnd, kpoint_set::nelec,
             band_set::et.view(), ef, band_set::wg.view(), 0, spin_layout::kpoint_spin.view());
    scf_state::energy_terms.fermi = ef;
    // The grid coordinates of the dense-grid points, for the plane sums of the response density.
    if (ls::charge_response == 2) lr_set_boxes_density();
  }
  check_para_diag(band_set::nbnd);
}

// The second half relies on the broadcast names and on input_wfcdir left by the first, so the two
// cannot be swapped.
void lr_readin() {
  lr_read_input();
  lr_load_ground_state();
}

}  // namespace sorvane
