// The eleven keys the head program adds to the phonon program's namelist inputph, read by the
// phonon input reader itself (phq_readin) through its extension hook, and the checks the head
// computation needs of them.
#pragma once

#include <array>

namespace sorvane::head {

struct head_keys {
  bool l_head = false;       // compute the head and the wings
  double omega_gauss = 0.0;  // frequency range of the grid (Ry)
  int n_gauss = 0;           // grid intervals (the enlarged count for grid 5 after the set-up)
  int grid_type = 0;         // 0 Legendre, 2 Legendre on [0, omega], 3 uniform, 4 midpoints,
                             // 5 uniform refined near 0
  int nsteps_lanczos = 0;    // length of each Lanczos chain
  bool l_scissor = false;
  std::array<double, 2> scissor{0.0, 0.0};  // eV: occupied shift, empty shift
  int second_grid_n = 0;                    // grid 5: fine points per half interval
  int second_grid_i = 0;                    // grid 5: refined coarse points
  int len_head_block_wfc = 0;               // bands per block (0: all)
  int len_head_block_freq = 0;              // frequencies per block (0: all)
};
inline head_keys keys;

// Hooks the keys into phq_readin: zero defaults before every read, the entries of the group,
// the broadcast with the rest of the input.
void install_head_keys();

// After phq_readin, on every process alike (routine "head_input", code 1): with l_head, a
// non-finite omega_gauss or scissor, a grid_type other than 0, 2, 3, 4, 5, n_gauss below 1, a
// negative omega_gauss, a grid (n_gauss, or the frequency block len_head_block_freq) or Lanczos
// chains (nsteps_lanczos) whose arrays exceed the memory available, second_grid_n
// or second_grid_i negative or second_grid_i above n_gauss for grid 5, nsteps_lanczos below 2,
// a negative block length, more than one pool (the head is not summed over pools) and
// ultrasoft or PAW species of the loaded run (the chains use H without the overlap S and the
// response density lacks the augmentation charges: the head and wings come out wrong) are
// refused.
void check_head_keys();

}  // namespace sorvane::head
