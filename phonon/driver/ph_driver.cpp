/*
 * Runs the phonon calculation from input to exit, one q point at a time. For each q point it
 * decides whether there is work, makes or reloads the bands at k and k+q where needed, builds the
 * response state, solves the requested responses and tears the state down. The stages pass little
 * by argument and share control_ph, qpoint, disp and similar namespaces, so their order matters. A
 * q point that is accepted ends in clean_pw_ph, on the two early exits as well, because the next
 * one needs the arrays freed and the input values restored.
 */
#include "phonon/driver/ph_driver.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electrons.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/print_clock_pw.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "phonon/bare/us_phonon.hpp"
#include "phonon/driver/allocate_phq.hpp"
#include "phonon/driver/ph_stop.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/driver/phq_readin.hpp"
#include "phonon/efield/phescf.hpp"
#include "phonon/elph/elph_wannier.hpp"
#include "phonon/elph/elph_yambo.hpp"
#include "phonon/elph/elphon.hpp"
#include "phonon/elph/elphsum.hpp"
#include "phonon/output/dfile_star.hpp"
#include "phonon/output/dyn_star.hpp"
#include "phonon/output/write_qplot_data.hpp"
#include "phonon/planning/check_initial_status.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/qpoint/phq_init.hpp"
#include "phonon/qpoint/phq_setup.hpp"
#include "phonon/qpoint/phq_summary.hpp"
#include "phonon/qpoint/recover_mod.hpp"
#include "phonon/scf/phqscf.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "response/setup_nscf.hpp"
#include "response/small_group_q.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

namespace {

namespace cp = control_ph;
namespace ep = el_phon;
namespace dp = disp;

constexpr std::size_t name_len = ph_lengths::name;

// Names are held padded with blanks to 256 characters. Without this trim, digits added to such a
// name would land after the padding and be cut off again by fitted.
std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }
std::string digits(int i) { return tr(int_to_char(i)); }

// Names built from pieces go into 256-character buffers: a longer one is cut.
std::string fitted(const std::string& value) { return fixed_text(value, name_len); }

bool exists(const std::string& name) { return file_units::inquire_file(name).exists; }

}  // namespace

int vibrax_main() {
  mp_global::mp_startup({.start_images = true});
  environment::environment_start("VIBRAX   ");
  phq_readin();
  // max_seconds comes from the input, so the timer can be armed only after phq_readin.
  check_stop::check_stop_init(cp::max_seconds);
  std::string fildyn_base;
  check_initial_status(fildyn_base);
  do_phonon(fildyn_base);
  int ierr = 0;
  ph_restart::ph_writefile("status_ph", 1, 0, ierr);
  if (!ep::elph_yambo && !ep::dvscf_yambo) {
    if (cp::qplot) write_qplot_data(fildyn_base);
    if (cp::nscf_bands_computed) print_clock_pw();
  }
  // This call does not return, which is why the int function has no return statement.
  stop_smoothly_ph(true);
}

void do_phonon(std::string_view fildyn_base) {
  for (int iq = 1; iq <= dp::nqs; ++iq) {
    bool need_bands = false, do_this_q = false, need_nscf = false;
    prepare_q(fildyn_base, need_bands, do_this_q, need_nscf, iq);
    if (!do_this_q) continue;
    if (need_nscf) run_nscf(need_bands, iq);
    // With only_wfc the bands are the whole result, so the q point ends before any response array
    // is created.
    if (cp::only_wfc) {
      cp::stopped_in = fixed_text("only_wfc", ph_lengths::stopped_in);
      cp::recover_code = -1000;
      clean_pw_ph(iq);
      continue;
    }
    initialize_ph();
    if (cp::epsil) phescf();
    if (cp::only_init) {
      cp::stopped_in = fixed_text("only_init", ph_lengths::stopped_in);
      cp::recover_code = -1000;
      clean_pw_ph(iq);
      continue;
    }
    if (cp::trans) {
      phqscf();
      dynmatrix_new(iq);
    }
    // The rotated response files of the star are written only on request.
    if (dfile_star::drho_star.open || dfile_star::dvscf_star.open) rotate_dvscf_star(iq);
    if (ep::elph) {
      // With trans, phqscf has already run for this q point. Without it, dvanqq and the matrix
      // elements are done here, ahead of the sums below.
      if (!cp::trans) {
        dvanqq();
        if (ep::elph_wannier) {
          ep_matrix_element_wannier();
        } else {
          elphon();
        }
      }
      if (ep::elph_wannier) {
        elphsum_wannier(iq);
      } else if (ep::elph_simple) {
        elphsum_simple();
      } else if (ep::elph_yambo) {
        elph_yambo_eval_and_io();
      } else {
        elphsum();
      }
    }
    clean_pw_ph(iq);
  }
}

void prepare_q(std::string_view fildyn_base, bool& need_bands, bool& do_this_q, bool& need_nscf,
               int iq) {
  namespace rm = ramanm;
  namespace qp = qpoint;
  namespace out = output;
  const int o = io_roles.out_unit;
  do_this_q = true;
  if (!dp::comp_iq(iq)) {
    do_this_q = false;
    return;
  }
  // The number is zero-filled to six digits: iq = 3 gives elph_dir/s.dbph_000003. In the
  // elph_yambo mode an existing file of that name makes the q point count as finished.
  const std::string elph_export = edit::sformat("(a,i6.6)", "elph_dir/s.dbph_", iq);
  if (ep::elph_yambo && exists(elph_export)) {
    do_this_q = false;
    return;
  }
  edit::writef(o, "(/,5X,\"Calculation of q = \",3F12.7)", dp::x_q(1, iq), dp::x_q(2, iq),
               dp::x_q(3, iq));
  // Only a start beyond the last representation skips the q point: with irr_iq = 4, start_irr = 4
  // still runs and 5 does not.
  if (dp::irr_iq(iq) < cp::start_irr) {
    edit::writef(o, "(5x,\"Exiting... start_irr,\",i4, \" > number of representations,\",i4   )",
                 cp::start_irr, dp::irr_iq(iq));
    do_this_q = false;
    return;
  }
  cp::current_iq = iq;
  cp::q_dir = cp::phonon_dir;
  if (cp::ldisp || ep::elph_yambo || ep::dvscf_yambo) {
    qp::lgamma = dp::lgamma_iq(iq);
    for (int i = 0; i < 3; ++i) qp::xq[i] = dp::x_q(i + 1, iq);
    // In the Wannier mode the dynamical matrix file is numbered by wan_index_dyn, while the
    // response potential file below keeps iq itself.
    const int index = ep::elph_wannier ? dp::wan_index_dyn(iq) : iq;
    out::fildyn = fitted(tr(fildyn_base) + digits(index));
    if (ep::elph_wannier || ep::elph_yambo || ep::dvscf_yambo)
      out::fildvscf = fitted(tr(out::fildvscf_base) + digits(iq) + "_");
    if (!qp::lgamma && cp::lqdir)
      cp::q_dir = fitted(tr(cp::phonon_dir) + tr(io_files::prefix) + ".q_" + digits(iq) + "/");
    // On a dispersion run the electric-field switches depend on the q point. They are turned off
    // away from q = 0 and with smearing; at q = 0 without smearing epsil, zeu and zue are turned
    // on, and elop, lraman and fpol keep their values.
    if (cp::ldisp) {
      if (qp::lgamma) {
        if (band_set::smearing_on) {
          cp::epsil = cp::zeu = cp::zue = rm::elop = rm::lraman = freq_ph::fpol = false;
        } else {
          cp::epsil = cp::zeu = cp::zue = true;
        }
      } else {
        cp::epsil = cp::zeu = cp::zue = rm::elop = rm::lraman = freq_ph::fpol = false;
      }
    }
  }
  // This text is exactly 10 characters long, the declared length of stopped_in, so it needs no
  // padding.
  cp::stopped_in = "init_rep..";
  cp::recover_code = -50;
  int ierr = 0;
  ph_restart::ph_writefile("status_ph", iq, 0, ierr);

  // The ground-state bands suffice only at q = 0 with all modes and the saved k grid. On a qplot
  // run each q point after the first gets a band calculation regardless.
  need_nscf = !(qp::lgamma && cp::modenum == 0) || cp::new_k_grid;
  if (cp::qplot) need_nscf = iq == 1 ? (need_nscf || ep::elph_yambo) : true;

  need_bands = false;
  // The absolute value lets the default last_irr = -1000 mean no limit: with irr_iq = 6, min(1000,
  // 6) = 6. One unfinished entry in the range is enough to need bands, unless done_iq overrules it
  // below.
  const int last = std::min(std::abs(cp::last_irr), dp::irr_iq(iq));
  for (int irr = cp::start_irr; irr <= last; ++irr)
    if (!dp::done_irr_iq(irr, iq)) {
      need_bands = true;
      break;
    }
  if (dp::done_iq(iq)) need_bands = false;
}

void run_nscf(bool need_bands, int iq) {
  start_clock("TARVEL");
  const std::string qdir = tr(cp::q_dir);
  if (dp::done_bands(iq)) {
    edit::writef(io_roles.out_unit, "(/,5x,\"Bands found: reading from \",a)", qdir);
    // The old state is cleared and its files closed before the directories change, so that
    // read_file then loads from the directory of this q point.
    clean_pw(true);
    close_files(true);
    io_files::wfc_dir = fixed_text(qdir, name_len);
    io_files::tmp_dir = fixed_text(qdir, name_len);
    read_file();
    // setup_nscf is not reached on this path and clean_pw_ph has reset nsymq to 0, so the small
    // group of q is worked out here. inversion_in_q is not used afterwards.
    if (!dp::lgamma_iq(iq) || (cp::qplot && iq > 1)) {
      bool inversion_in_q = false;
      set_small_group_of_q(qpoint::xq, cp::modenum, ions_base::nat, ions_base::tau.view(),
                           cell_base::at.view(), cell_base::bg.view(),
                           pw_restart::saved_time_reversal, paw_variables::paw_enabled,
                           modes::nsymq, inversion_in_q, modes::minus_q);
    }
    stop_clock("TARVEL");
    return;
  }
  clean_pw(false);
  close_files(true);
  io_files::wfc_dir = fixed_text(qdir, name_len);
  io_files::tmp_dir = fixed_text(qdir, name_len);
  // The potential is taken from file and the wavefunctions start from atomic ones. non_scf then
  // finds the bands without a self-consistency cycle.
  control_flags::start_config = fixed_text("input", 30);
  control_flags::pot_start = fixed_text("file", 30);
  control_flags::wfc_start = fixed_text("atomic", 30);
  control_flags::restart_on = cp::restart_file_found;
  control_flags::scf_converged = true;
  setup_nscf(cp::new_k_grid, qpoint::xq, ep::elph_wannier);
  init_run();
  if (need_bands) non_scf();
  // On a soft stop the configuration is written before the run ends, and the steps below,
  // including the removal of the restart file, are not reached.
  if (check_stop::check_stop_now()) {
    punch("config");
    stop_run(-1);
    do_stop(1);
  }
  if (!cp::reduce_io && need_bands) {
    if (!cp::only_wfc) control_flags::collect_wfc = false;
    punch("all");
  }
  bool existed = false;
  // The file is opened only so that it can be closed with DELETE. Together with clearing
  // restart_file_found this keeps the next q point from restarting out of this one's data.
  io_files::seqopn(4, "restart", "UNFORMATTED", existed);
  file_units::close(4, "DELETE");
  cp::restart_file_found = false;
  close_files(true);
  cp::nscf_bands_computed = true;
  if (fft_base::dffts.ntg > 1) fft_base::dffts.use_tg = false;
  stop_clock("TARVEL");
}

void initialize_ph() {
  namespace qp = qpoint;
  namespace kps = kpoint_set;
  if (qp::lgamma) {
    qp::nksq = kps::nks;
    qp::nksqtot = kps::nkstot;
    qp::ikks.allocate({1, qp::nksq});
    qp::ikqs.allocate({1, qp::nksq});
    for (int ik = 1; ik <= qp::nksq; ++ik) qp::ikks(ik) = qp::ikqs(ik) = ik;
  } else {
    // The k list alternates k and k+q, so half its length is the number of pairs. With nks = 8
    // there are 4 pairs, and pair 3 uses entries 5 and 6.
    qp::nksq = kps::nks / 2;
    qp::nksqtot = kps::nkstot / 2;
    qp::ikks.allocate({1, qp::nksq});
    qp::ikqs.allocate({1, qp::nksq});
    for (int ik = 1; ik <= qp::nksq; ++ik) {
      qp::ikks(ik) = 2 * ik - 1;
      qp::ikqs(ik) = 2 * ik;
    }
  }
  // nksq must be set by now, since it sizes many of these arrays. Set-up, recovery and phq_init
  // then work on arrays that exist.
  allocate_phq();
  phq_setup();
  phq_recover();
  phq_summary();
  q_files.open();
  phq_init();
  print_clock("VIBRAX");
}

void clean_pw_ph(int iq) {
  bool all_done = true;
  for (int irr = 1; irr <= modes::nirr; ++irr)
    if (!partial::done_irr(irr)) all_done = false;
  // The q point counts as done only if each representation from 1 to nirr is done; entry 0 is not
  // looked at.
  dp::done_iq(iq) = all_done;
  clean_pw(false);
  deallocate_phq();
  // This is the value the code starts the run with, so a code read for one q point does not carry
  // over to the next.
  cp::recover_code_read = -1000;
  modes::nsymq = 0;
  q_files.close(true);
  // Among other values this puts back tmp_dir, which run_nscf pointed at the directory of this q
  // point.
  save_ph::restore_ph_input_variables();
}

}  // namespace sorvane
