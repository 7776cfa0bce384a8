// The two localisation methods of swirlloc for one block of m states: the damped fictitious
// dynamics of the rotation generator (ddyn) and the steepest-descent / conjugate-gradient
// search (searchwf). Both maximise the localisation sum, update the block rotation in
// place and write the spreads and centres of the result (swirlloc_kernels.hpp).
#pragma once

#include <span>

#include "md/tools/swirlloc_kernels.hpp"

namespace sorvane::swirlloc {

// The run parameters, program-wide: the methods change search_step, search_step_max and
// friction, and the next spin block starts from the changed values.
struct parameters {
  int search_mode = 0;  // 1: searchwf, else ddyn
  double search_step = 0.0, search_step_max = 0.0;
  int search_iter_max = 0, cg_start = 0;
  double fict_mass = 0.0, dyn_step = 0.0, friction = 0.0;
  bool adapt_friction = false;
  int dyn_steps = 0;
  double conv_tolerance = 0.0;
  bool read_rotation = false;
};

// The units the methods write: the report, the spreads, the centres, the average spreads.
struct units {
  int report = 6, spreads = 24, centres = 26, average = 51;
};

// The bound on the doublings of the trial length of one line search.
inline constexpr int max_trial_doublings = 40;

// false after a failed diagonalisation ("failed to diagonalize W!" is then on the report unit
// for ddyn; the caller reports it for searchwf), the rotation as far as it got.
bool ddyn(int m, std::span<const cplx> o, std::span<double> u, const directions& d, parameters& p,
          const units& io = {});
bool searchwf(int m, std::span<const cplx> o, std::span<double> u, const directions& d,
              parameters& p, const units& io = {});

}  // namespace sorvane::swirlloc
