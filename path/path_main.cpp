/*
 * Runs the path program from start-up to exit. The input is split into one settings file and one
 * engine input per user image, or found ready made; each engine input is read in turn and its
 * positions are copied into the path input variables. ioneb then checks those variables and copies
 * them into the path state, from which the path is initialised and searched. The order matters
 * throughout, because the engine holds one input at a time and later steps read what earlier ones
 * stored in shared variables.
 */
#include "path/path_main.hpp"

#include <cstdlib>
#include <vector>

#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "input/input_parameters.hpp"
#include "input/read_input.hpp"
#include "numeric/constants.hpp"
#include "path/fcp_opt_routines.hpp"
#include "path/path_base.hpp"
#include "path/path_engine.hpp"
#include "path/path_input.hpp"
#include "path/path_input_parameters.hpp"
#include "path/path_io_routines.hpp"
#include "path/path_io_units_module.hpp"
#include "path/path_variables.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/command_line_options.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/plugin_arguments.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::path_main {

namespace pv = path_variables;
namespace pin = path_input_parameters_module;
namespace iu = path_io_units_module;

namespace {
bool run_root() { return mp_world::world_rank == mp_world::world_root; }
std::string t(std::string_view s) { return std::string(trim_trailing(s)); }
}  // namespace

// The first matching argument decides and later ones are not looked at. For "-input_images 4" the
// result is 4; a flag that is the last argument has no value and is fatal, just like a value that
// does not parse.
int input_images_getarg(const std::string* args, int nargs) {
  for (int n = 0; n < nargs; ++n) {
    if (args[n] != "-input_images" && args[n] != "--input_images") continue;
    const std::string v = n + 1 < nargs ? args[n + 1] : std::string();
    // A free-format read of the value.
    int value = 0;
    if (n + 1 >= nargs || listio::sreadl(v, value) != 0)
      errore("input_images_getarg", "the value after " + args[n] + " is not an integer", 1);
    return value;
  }
  return 0;
}

int input_images_getarg() {
  const std::vector<std::string> args = command_line_options::process_arguments();
  return input_images_getarg(args.data(), static_cast<int>(args.size()));
}

// Each word is trimmed before it is compared, since input strings may carry trailing blanks. An
// unknown word is fatal, and the flags are cleared before one is set, so a single method and a
// single optimiser are active afterwards.
void ioneb() {
  const std::string method = t(pin::string_method);
  pv::uses_neb = pv::uses_smd = false;
  if (method == "neb")
    pv::uses_neb = true;
  else if (method == "smd")
    pv::uses_smd = true;
  else
    errore("ioneb", "string_method " + method + " not implemented", 1);
  const std::string mode = t(pin::restart_mode);
  if (mode == "from_scratch")
    pv::restart_requested = false;
  else if (mode == "restart")
    pv::restart_requested = pv::uses_neb || pv::uses_smd;
  else
    errore("ioneb", "unknown restart_mode " + mode, 1);
  // A path needs its two end images.
  if (pin::num_of_images < 2)
    errore("ioneb", "string_method=" + method + ": num_of_images must be at least 2", 1);
  const std::string ci = t(pin::ci_scheme);
  if (ci != "no-CI" && ci != "auto" && ci != "manual")
    errore("ioneb", "string_method=" + method + ": unknown CI_scheme", 1);
  pv::uses_sd = pv::uses_quick_min = pv::uses_broyden = pv::uses_broyden2 = pv::uses_langevin =
      false;
  const std::string opt = t(pin::opt_scheme);
  if (opt == "broyden") {
    pv::uses_broyden = true;
  } else if (opt == "broyden2") {
    pv::uses_broyden2 = true;
  } else if (opt == "quick-min") {
    pv::uses_quick_min = true;
  } else if (opt == "sd") {
    pv::uses_sd = true;
  } else if (opt == "langevin") {
    pv::uses_langevin = true;
    // Langevin dynamics is left to the smd method only.
    if (pv::uses_neb)
      errore("iosys", "string_method=" + method + ": langevin dynamics not implemented", 1);
    // The input is in kelvin and is converted in place, so the copy into the path state below
    // already takes the converted value.
    pin::temp_req = pin::temp_req / au_to_kelvin;
    if (pin::temp_req <= 0.0)
      errore("iosys", "string_method=" + method + ": tepm_req has not been set", 1);
    if (pin::use_freezing && io_roles.image_io)
      edit::writef(io_roles.out_unit, "(5X,\"warning: freezing cannot be used in langevin\")");
    // This must come before use_freezing is copied below, or the path state would still freeze
    // images.
    pin::use_freezing = false;
  } else {
    errore("iosys", "string_method=" + method + ": unknown opt_scheme", 1);
  }
  pv::num_of_images = pin::num_of_images;
  pv::temp_req = pin::temp_req;
  pv::path_thr = pin::path_thr;
  pv::nstep_path = pin::nstep_path;
  pv::first_last_opt = pin::first_last_opt;
  pv::use_masses = pin::use_masses;
  pv::use_freezing = pin::use_freezing;
  pv::ci_scheme = t(pin::ci_scheme).substr(0, 20);
  pv::k_max = pin::k_max;
  pv::k_min = pin::k_min;
  pv::ds = pin::ds;
  pv::fixed_tan = pin::fixed_tan;
  fcp::fcp_relax_step = pin::fcp_relax_step;
  fcp::fcp_relax_crit = pin::fcp_relax_crit;
  fcp::lfcpopt = pin::lfcpopt;
  fcp::fcp_mu = pin::fcp_mu;
  fcp_opt_routines::fcp_tot_charge_first = pin::fcp_tot_charge_first;
  fcp_opt_routines::fcp_tot_charge_last = pin::fcp_tot_charge_last;
  // Last, because the directory loop runs over pv::num_of_images, which is set only above.
  verify_neb_tmpdir(io_files::tmp_dir);
}

// Prepares the main scratch directory and one directory per image, and removes files left by an
// earlier run. From scratch the optimiser history and the per-image reports go too; on a restart
// they stay, so that the optimisers can continue from their history. Every process must call it
// with the same settings, because it passes through barriers.
void verify_neb_tmpdir(std::string_view outdir_in) {
  const std::string outdir = t(outdir_in);
  const std::string prefix = t(io_files::prefix);
  const bool scratch = t(pin::restart_mode) == "from_scratch";
  bool existed = false, shared = false;
  if (scratch) check_tempdir(outdir, existed, shared);
  if (run_root()) {
    io_files::delete_if_present(outdir + prefix + ".newimage");
    if (scratch) io_files::delete_if_present(outdir + prefix + ".broyden");
  }
  for (int i = 1; i <= pv::num_of_images; ++i) {
    const std::string dir = engine_coupling::image_directory(outdir, i);
    check_tempdir(dir, existed, shared);
    if (!scratch) continue;
    // One process at a time, so that a file on a shared file system goes exactly once.
    for (int turn = 0; turn < mp_world::nproc; ++turn) {
      if (turn == mp_world::world_rank) {
        io_files::delete_if_present(dir + prefix + ".update");
        io_files::delete_if_present(dir + std::string(engine_coupling::image_report_name));
      }
      // Each turn ends in a barrier that every process reaches, including those that deleted
      // nothing. With 3 images and 4 processes there are 12 barriers; a process that skipped one
      // would leave the others waiting.
      mp::mp_barrier(mp_world::run_comm);
    }
  }
}

// The report unit is restored before the closing banner is written, and the message passing is
// ended before the exit. It does not return for an unconverged path: the process leaves here with
// status 1.
void stop_run_path(bool converged) {
  close_files(converged);
  io_roles.out_unit = iu::report_unit;
  environment::environment_end("VUZ");
  clean_pw(false);
  pv::path_deallocation();
  if (fcp::lfcpopt) fcp_opt_routines::fcp_opt_deallocation();
  mp_global::mp_global_end();
  if (!converged) std::exit(1);
}

int pathorn_main() {
  mp_global::mp_startup({.start_images = true, .diag_in_band_group = true});
  environment::environment_start("VUZ");
  if (run_root()) plugin_arguments();
  plugin_arguments_bcast(mp_world::world_root, mp_world::run_comm);

  const std::string parse_file = t(command_line_options::cmd_input_file);
  const std::string input_dir;  // "neb.dat" and the engine inputs are in the working directory
  if (!parse_file.empty()) {
    if (run_root()) edit::writef(iu::report_unit, "(/,5X,\"parsing_file_name: \",A)", parse_file);
    path_input::path_gen_inputs(parse_file, input_dir, engine_input_stem, pin::input_images,
                                mp_world::world_root, mp_world::run_comm);
  } else {
    if (run_root())
      edit::writef(iu::report_unit,
                   "(/,5X,\"No input file found, assuming nothing to parse\",/,               "
                   "5X,\"Searching argument -input_images or --input_images\")");
    // Only the root looks at its arguments; the broadcast gives every process the same count, so
    // the test below stops all of them or none.
    int n = run_root() ? input_images_getarg() : 0;
    mp::mp_bcast(n, mp_world::world_root, mp_world::run_comm);
    pin::input_images = n;
    if (n <= 0)
      errore("string_methods", "Neither a file to parse nor input files for each image found", 1);
  }
  path_input::path_read_input(input_dir + "neb.dat");

  for (int i = 1; i <= pin::input_images; ++i) {
    // The engine still holds the previous image's input and is cleaned before the next is read;
    // the first image has nothing to clean.
    if (i > 1) clean_pw(true);
    read_input::read_input_file("PW",
                                path_input::engine_input_name(input_dir, engine_input_stem, i));
    sorvane::iosys();
    // The atom count and lattice parameter come from the first image alone. The arrays are sized
    // from nat, so the allocation follows them, and it happens once because allocating again would
    // wipe the positions already stored.
    if (i == 1) {
      engine_coupling::engine_to_path_nat();
      engine_coupling::engine_to_path_alat();
      pin::allocate_path_input_ions(pin::input_images);
    }
    engine_coupling::engine_to_path_pos(i);
    if (i == 1) engine_coupling::engine_to_path_fix_atom_pos();
  }
  // The fixed-atom flags were taken from image 1, while the engine now holds the last image's
  // input, so they are handed back to it here.
  engine_coupling::path_to_engine_fix_atom_pos();
  ioneb();
  engine_coupling::set_engine_output();
  check_stop::check_stop_init(input_parameters::max_seconds);
  path_base::initialize_path();
  // The user images are needed only until initialize_path has built the path state from them.
  pin::deallocate_path_input_ions();
  path_io_routines::path_summary();
  path_base::search_mep(path_base::range_evaluator(engine_coupling::compute_scf));
  stop_run_path(pv::path_converged);
  // Reached only for a converged path, as stop_run_path exits otherwise.
  return 0;
}

}  // namespace sorvane::path_main
