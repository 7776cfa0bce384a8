// Shared set-up of the input-transfer tests: the input record back at its "PW" defaults, the
// run flags cleared, and fatal stops thrown as exceptions.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "input/input_parameters.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/control_flags.hpp"
#include "tests/support/capture_unit6.hpp"

namespace sorvane::test {

using ::capture_unit6;

namespace ip = input_parameters;
namespace cf = control_flags;

inline void reset_input_and_flags() {
  using G = ip::group_id;
  for (G g : {G::control, G::system, G::electrons, G::ions, G::cell, G::press_ai, G::wannier,
              G::wannier_ac})
    ip::apply_defaults(g, "PW");
  cf::want_forces = cf::want_stress = cf::scf_run = cf::bands_run = false;
  cf::md_run = cf::relax_run = cf::variable_cell = cf::restart_on = cf::collect_wfc = false;
  cf::calc_kind = "  ";
  cf::cell_temp_check = 0;
  cf::relax_energy_thr = cf::relax_force_thr = cf::relax_press_thr = 0.0;
  band_set::smearing_on = band_set::tetrahedra_on = band_set::fixed_occupations = false;
  magnetic_settings::i_cons = 0;
}

// The message of the fatal stop that body raises ("" when it returns normally).
template <class F>
fatal_stop_info fatal_of(F&& body) {
  try {
    body();
  } catch (const fatal_stop_error& e) {
    return e.info;
  }
  return {};
}


struct iosys_test : ::testing::Test {
  fatal_stop_handler previous;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    reset_input_and_flags();
  }
  void TearDown() override { set_fatal_stop_handler(previous); }
};

}  // namespace sorvane::test
