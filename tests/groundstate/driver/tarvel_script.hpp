// The driver's operations as members that tests of run_tarvel script: each the real one until a
// test puts another in its place, and `tarvel_seam = {}` puts the real ones back. Including this
// header makes the driver run them (through tarvel_step_hook).
#pragma once

#include <functional>
#include <string_view>

#include "groundstate/driver/run_tarvel.hpp"

namespace sorvane {

struct tarvel_operations {
  tarvel_operations();
  std::function<void()> iosys, setup, init_run;
  std::function<void()> electrons, non_scf;
  std::function<void()> forces;
  std::function<void(farray<double, 2>& sigma)> stress;
  std::function<void()> update_file;
  std::function<void(int istep)> move_ions;
  std::function<void()> update_pot, hinit1;
  std::function<void(std::string_view what)> punch;
};
inline tarvel_operations tarvel_seam;

inline void scripted_tarvel_step(tarvel_step step, int istep, std::string_view what) {
  auto& s = tarvel_seam;
  switch (step) {
    case tarvel_step::iosys:
      s.iosys();
      break;
    case tarvel_step::setup:
      s.setup();
      break;
    case tarvel_step::init_run:
      s.init_run();
      break;
    case tarvel_step::electrons:
      s.electrons();
      break;
    case tarvel_step::non_scf:
      s.non_scf();
      break;
    case tarvel_step::forces:
      s.forces();
      break;
    case tarvel_step::stress:
      s.stress(ionic_loop::sigma);
      break;
    case tarvel_step::update_file:
      s.update_file();
      break;
    case tarvel_step::move_ions:
      s.move_ions(istep);
      break;
    case tarvel_step::update_pot:
      s.update_pot();
      break;
    case tarvel_step::hinit1:
      s.hinit1();
      break;
    case tarvel_step::punch:
      s.punch(what);
      break;
  }
}

inline tarvel_operations::tarvel_operations() {
  auto real = [](tarvel_step step) { return [step] { tarvel_run_step(step); }; };
  iosys = real(tarvel_step::iosys);
  setup = real(tarvel_step::setup);
  init_run = real(tarvel_step::init_run);
  electrons = real(tarvel_step::electrons);
  non_scf = real(tarvel_step::non_scf);
  forces = real(tarvel_step::forces);
  // The driver passes ionic_loop::sigma, where the real stress goes.
  stress = [](farray<double, 2>&) { tarvel_run_step(tarvel_step::stress); };
  update_file = real(tarvel_step::update_file);
  move_ions = [](int istep) { tarvel_run_step(tarvel_step::move_ions, istep); };
  update_pot = real(tarvel_step::update_pot);
  hinit1 = real(tarvel_step::hinit1);
  punch = [](std::string_view what) { tarvel_run_step(tarvel_step::punch, 0, what); };
  tarvel_step_hook = scripted_tarvel_step;
}

}  // namespace sorvane
