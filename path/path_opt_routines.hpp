// The optimisers that move the images once per iteration of the path search, given the path
// gradient `grad`: per image (steepest descent, quick-min, Langevin) or the whole path as one
// vector with a history of 5 steps kept in the history file (broyden, broyden2). Frozen
// images never move. Every process calls them; the root computes and broadcasts pos (and
// posold).
#pragma once

namespace sorvane::path_opt_routines {

inline constexpr double max_step = 0.6;  // bohr: per image for quick-min, per path for Broyden
inline constexpr int history_length = 5;

void steepest_descent(int i);
void langevin(int i);
void quick_min(int i);
void broyden();
void broyden2();

}  // namespace sorvane::path_opt_routines
