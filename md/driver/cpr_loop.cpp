/*
 * Takes the program from process start to exit. The entry point starts MPI, reads and transfers
 * the input, and hands over to the run loop, which sets up the calculation, steps it and prints
 * the timing report. After that the module data are released, MPI is ended, and the process exits
 * with a status. The stages share module-level state rather than arguments, so their order is
 * fixed: the input must be read before set-up, and the report must come before the release.
 */
#include "md/driver/cpr_loop.hpp"

#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "datafile/xml_input.hpp"
#include "fft/fft_base.hpp"
#include "fft/fft_types.hpp"
#include "fft/stick_base.hpp"
#include "input/input_parameters.hpp"
#include "input/read_input.hpp"
#include "md/cg/cg_module.hpp"
#include "md/cg/ensemble_dft.hpp"
#include "md/corrections/cluster_volume.hpp"
#include "md/corrections/hubbard_penalty.hpp"
#include "md/corrections/hubbard_u.hpp"
#include "md/corrections/meta_gga.hpp"
#include "md/driver/init_run.hpp"
#include "md/driver/input_transfer.hpp"
#include "md/dynamics/ion_positions.hpp"
#include "md/dynamics/ions_nose.hpp"
#include "md/efield/efield_module.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/exx/exx_module.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/step/kohn_sham_states.hpp"
#include "md/tables/local_pseudo.hpp"
#include "md/wannier/wannier_base.hpp"
#include "md/wannier/wannier_grids.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/plugin_arguments.hpp"
#include "structure/constraints_module.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "xc/funct.hpp"
#include "xc/tsvdw.hpp"

namespace sorvane::swirl {

namespace {

namespace cf = control_flags;
namespace ip = input_parameters;

// The program announces itself by this name; "CP" is the input reader's mode for its input.
constexpr std::string_view program_code = "SWIRL";
constexpr std::string_view input_mode = "CP";

// The format carries its whole text as quoted literals and takes no data items; the leading slash
// in the headings puts an empty line above them.
void header(std::string_view format) { edit::writef(io_roles.out_unit, format); }
void clocks(std::initializer_list<std::string_view> labels) {
  for (auto l : labels) print_clock(l);
}

bool wannier_run() { return cf::wannier_on; }
// Decided from the input keyword itself, with trailing blanks removed. A value outside these four
// gives false, and the report then leaves out its cell section.
bool cell_moves() {
  const std::string_view d = trim_trailing(ip::cell_dynamics);
  return d == "damp" || d == "damp-pr" || d == "pr" || d == "sd";
}

}  // namespace

void plugin_init_base() {}

void cpr_loop(int nloop) {
  const int nat = ions_base::nat;
  // Checked before the arrays are sized and before init_run, since everything after this depends
  // on the atom count.
  if (nat <= 0) errore(" cpr_loop ", " nat less or equal 0 ", 1);
  farray<double, 2> tau(3, nat), fion(3, nat);
  init_run();
  double etot = 0.0;
  // The same arrays and energy are handed to each pass, so they hold the last pass's results
  // afterwards. With nloop 0 the run goes from set-up directly to the report.
  for (int iloop = 1; iloop <= nloop; ++iloop) cprmain(tau.view(), fion.view(), etot);
  kohn_sham_states::print_states_of_run();  // the KSOUT files of the last step's states
  terminate_run();
}

// Besides printing, this ends the exact-exchange and Tkatchenko-Scheffler modules inside their own
// sections, so their data are gone before stop_run releases the rest.
void terminate_run() {
  printacc();

  header("(/5x,\"Called by MAIN_LOOP:\")");
  clocks({"total_time", "initialize", "main_loop", "cpr_total"});
  header("(/5x,\"Called by INIT_RUN:\")");
  clocks({"init_readfile"});
  if (wannier_run()) clocks({"wf_start"});
  header("(/5x,\"Called by CPR:\")");
  clocks({"cpr_md", "move_electrons", "move_ion"});
  if (wannier_run()) {
    clocks({"wf_close_opt"});
    header("(/5x,\"Called by WANNIER_MODULES:\")");
    clocks({"wf_start", "wf_init", "wf_close_opt", "wf_1", "wf_2", "ddyn_u", "ortho_u"});
  }
  // A hybrid functional is not enough for this section: exchange must also be active by the end of
  // the run.
  if (funct::dft_is_hybrid() && funct::exx_is_active()) {
    header("(/5x,\"Called by EXACT_EXCHANGE:\")");
    clocks({"exact_exchange", "self_v", "getpairv", "exx_gs_setup", "exx_pairs", "r_orbital",
            "totalenergy", "vl2vg", "send_psi", "sendv", "send_psi_barrier", "send_psi_wait",
            "getvofr", "getvofr_qlm", "getvofr_bound", "getvofr_geterho", "getvofr_hpotcg",
            "exx_cell_derv"});
    exx_module::exx_finalize();
  }
  if (cell_moves()) {
    header("(/5x,\"Called by CELL_DYNAMICS:\")");
    clocks({"formf"});
  }
  header("(/5x,\"Called by move_electrons:\")");
  clocks({"rhoofr", "vofrho", "dforce", "calphi", "newd", "nlfl"});
  if (ip::lda_plus_u) header("(/5x,\"Called by new_ns:\")");
  clocks({"new_ns:forc", "orbitcast_hub", "dndtau"});
  // Conjugate gradients overrides the keyword: with "ortho" in the input and tcg true, the else
  // branch runs and the gram clock is printed.
  if (trim_trailing(ip::orthogonalization) == "ortho" && !ip::tcg) {
    header("(/5x,\"Called by ortho:\")");
    clocks({"ortho_iter", "rsg", "rhoset", "sigset", "tauset", "ortho", "updatc"});
  } else {
    clocks({"gram"});
  }
  header("(/5x,\"Small boxes:\")");
  clocks({"rhov", "fftb", "set_cc", "forcecc"});
  header("(/5x,\"Low-level routines:\")");
  clocks({"prefor",       "nlfq",        "nlsm1",  "nlsm2",    "fft",       "ffts",
          "fftw",         "fft_scatter", "betagx", "qradx",    "tmp_clk1",  "tmp_clk2",
          "tmp_clk3",     "gram",        "nlinit", "init_dim", "newnlinit", "from_scratch",
          "from_restart", "new_ns",      "strucf", "calbec"});
  if (cf::tsvdw_on) {
    header("(/5x,\"Called by tsvdw:\")");
    clocks({"ts_vdw", "tsvdw_pair", "tsvdw_rhotot", "tsvdw_screen", "tsvdw_veff", "tsvdw_dveff",
            "tsvdw_energy", "tsvdw_wfforce"});
    tsvdw_module::tsvdw_finalize();
  }
  if (cg_module::tcg) cg_module::print_clock_tcg();
  clocks({"ALLTOALL"});
  // No plug-in has clocks of its own.
  mp::mp_report();
}

// The dense and smooth grids share one descriptor type and release routine, while the small box
// has its own. The call has to come after print_states_of_run, because the Kohn-Sham state data
// are closed here too.
void deallocate_modules_var() {
  gvect::deallocate_gvect();
  gvecs::deallocate_gvecs();
  gvecw::deallocate_gvecw();
  fft_types::fft_dlay_deallocate(fft_base::dfft_dense);
  fft_types::fft_dlay_deallocate(fft_base::dffts);
  fft_types::fft_box_deallocate(smallbox_grid_dim::dfftb);
  stick_base::sticks_deallocate();
  ions_base::deallocate_ions_base();
  wavefunctions_module::deallocate_wavefunctions();
  electrons_base::deallocate_elct();
  electrons_module::deallocate_electrons();
  pseudopotential::deallocate_pseudopotential();
  metagga::deallocate_metagga();
  ions_nose::ions_nose_deallocate();
  kohn_sham_states::ks_states_closeup();
  cp_main_variables::deallocate_mainvar();
  ions_positions::deallocate_ions_positions();
  efield_module::deallocate_efield();
  efield_module::deallocate_efield2();
  ensemble_dft::deallocate_ensemble_dft();
  cg_module::deallocate_cg();
  wannier_module::deallocate_wannier();
  wannier_base::deallocate_wannier_grids();
  ldau_cp::deallocate_lda_plus_u();
  step_penalty::deallocate_step_pen();
  pres_ai_mod::deallocate_cluster();
}

// The closing lines come first and MPI ends last, so the release in between still runs with MPI
// up. Constraint data are freed separately because they depend on an input choice.
void stop_run() {
  environment::environment_end(program_code);
  deallocate_modules_var();
  if (cf::constraints_on) constraints_module::deallocate_constraint();
  // No plug-in holds data to clean.
  mp_global::mp_global_end();
}

// std::exit runs the destructors of static objects but does not unwind the callers, so their local
// objects are not destroyed.
void do_stop(bool ok) { std::exit(ok ? 0 : 1); }

int swirl_main() {
  mp_global::mp_startup({.diag_in_band_group = true});
  environment::environment_start(program_code);
  // One process of the image parses the plug-in arguments; the broadcast below is outside the
  // condition because the other processes must take part in it to receive them.
  if (io_roles.image_io) plugin_arguments();
  plugin_arguments_bcast(io_roles.image_io_rank, mp_world::run_comm);
  // The reader reaches the XML dump through this hook, so it is set before the input file is read.
  read_input_calls::xml_input_dump = xml_input::xml_input_dump;
  read_input::read_input_file(input_mode, command_line_options::cmd_input_file);
  input::iosys_pseudo();
  input::iosys();
  // The time limit comes from the input, so this has to follow the reading.
  check_stop::check_stop_init(ip::max_seconds);
  cpr_loop(1);
  stop_run();
  // do_stop does not return, which is why no return statement follows.
  do_stop(true);
}

}  // namespace sorvane::swirl
