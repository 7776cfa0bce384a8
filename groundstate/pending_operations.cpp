// Default bodies of the operations the driver calls (tarvel_calls.hpp). Each later issue
// replaces the default of its own operation in restore_defaults by the real one.
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/buffers.hpp"
#include "groundstate/electrons.hpp"
#include "groundstate/extrapolation.hpp"
#include "groundstate/forces.hpp"
#include "groundstate/init_run.hpp"
#include "groundstate/iosys.hpp"
#include "groundstate/move_ions.hpp"
#include "groundstate/pw_restart.hpp"
#include "groundstate/qmmm.hpp"
#include "groundstate/run_flags.hpp"
#include "groundstate/scf_state.hpp"
#include "groundstate/setup.hpp"
#include "groundstate/stress.hpp"
#include "groundstate/tarvel2casino.hpp"
#include "groundstate/tarvel_calls.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/plugin_arguments.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::tarvel_calls {

namespace {

// In this namespace the plain names belong to the std::function objects, so each wrapper spells
// out sorvane:: to reach the routine itself and not the object that holds the wrapper.
void default_iosys() { sorvane::iosys(); }
void default_setup() { sorvane::setup(); }
void default_init_run() { sorvane::init_run(); }
void default_electrons() { sorvane::electrons(); }
void default_non_scf() { sorvane::non_scf(); }
void default_forces() { sorvane::forces(); }
// sigma is passed by reference: the result comes back in the caller's matrix, and a replacement
// has to write it there too.
void default_stress(farray<double, 2>& sigma) { sorvane::stress(sigma); }
// The position history lives on the image's I/O process.
void default_update_file() {
  // The test sits inside the wrapper, so callers may invoke update_file on all processes alike;
  // those without the image_io role return without touching the history.
  if (io_roles.image_io) extrapolation::update_file();
}
void default_move_ions(int istep) { sorvane::move_ions(istep); }
void default_update_pot() { extrapolation::update_pot(); }
void default_hinit1() { sorvane::hinit1(); }
void default_punch(std::string_view what) { sorvane::punch(what); }

void default_tarvel2casino(int istep) { sorvane::tarvel2casino(istep); }

// The QM/MM coupling acts only when a launcher configured it (qmmm::qmmm_config).
void default_qmmm_initialization() { qmmm::qmmm_initialization(); }
void default_qmmm_update_positions() { qmmm::qmmm_update_positions(); }
void default_qmmm_update_forces() {
  // The arguments are evaluated at the call, not when the default is installed, so the coupling
  // gets the forces, density and spin count of that moment.
  qmmm::qmmm_update_forces(force_mod::force.view(), scf_state::rho.r_space.view(),
                           spin_layout::nspin, fft_base::dfft_dense);
}
void default_qmmm_shutdown() { qmmm::qmmm_shutdown(); }

// The flag from buffers::open_buffer goes back to the caller unchanged. A replacement has to keep
// both the argument order and the meaning of the result, since unit and io_level are both int and
// a swap would compile.
bool default_open_buffer(int unit, std::string_view extension, long nword, int io_level) {
  return buffers::open_buffer(unit, extension, nword, io_level);
}
void default_close_buffer(int unit, std::string_view status) {
  buffers::close_buffer(unit, status);
}

}  // namespace

// These objects must stay above defaults_installed. Objects of one source file are constructed in
// the order of their definitions, so restore_defaults then assigns to objects that exist already.
// A std::function defined below it would be assigned before its own construction.
std::function<void()> iosys;
std::function<void()> setup;
std::function<void()> init_run;
std::function<void()> electrons;
std::function<void()> non_scf;
std::function<void()> forces;
std::function<void(farray<double, 2>&)> stress;
std::function<void()> update_file;
std::function<void(int)> move_ions;
std::function<void()> update_pot;
std::function<void()> hinit1;
std::function<void(std::string_view)> punch;
std::function<void(int)> tarvel2casino;
std::function<void()> qmmm_initialization;
std::function<void()> qmmm_update_positions;
std::function<void()> qmmm_update_forces;
std::function<void()> qmmm_shutdown;
std::function<bool(int, std::string_view, long, int)> open_buffer;
std::function<void(int, std::string_view)> close_buffer;

// The one place where each operation gets its default.
void restore_defaults() {
  // A new operation needs a wrapper, an object and an assignment here. An object without its
  // assignment stays empty, and calling it throws std::bad_function_call. Calling this function
  // again discards the replacements installed in the meantime, for all the operations at once.
  iosys = default_iosys;
  setup = default_setup;
  init_run = default_init_run;
  electrons = default_electrons;
  non_scf = default_non_scf;
  forces = default_forces;
  stress = default_stress;
  update_file = default_update_file;
  move_ions = default_move_ions;
  update_pot = default_update_pot;
  hinit1 = default_hinit1;
  punch = default_punch;
  tarvel2casino = default_tarvel2casino;
  qmmm_initialization = default_qmmm_initialization;
  qmmm_update_positions = default_qmmm_update_positions;
  qmmm_update_forces = default_qmmm_update_forces;
  qmmm_shutdown = default_qmmm_shutdown;
  open_buffer = default_open_buffer;
  close_buffer = default_close_buffer;
}

namespace {
// Installed before main: nothing calls the operations while static objects are being made.
const bool defaults_installed = (restore_defaults(), true);
}  // namespace

}  // namespace sorvane::tarvel_calls
