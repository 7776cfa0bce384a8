// Electrons of a run: their number per spin, the Kohn-Sham states of each spin block with their
// occupations, and the share of the states held by one band group.
//
// Per-state arrays hold spin block 1 from first_updwn(1) = 1, then spin block 2 from
// first_updwn(2); entries past the blocks are padding (spin 0, occupation 0).
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::electrons_base {

inline int nspin = 1;                     // spin components, 1 or 2
inline int nbnd = 0;                      // states per spin component
inline int nbspx = 0;                     // length of the per-state arrays
inline std::array<int, 2> nupdwn{};       // states of spin 1 and 2
inline std::array<int, 2> first_updwn{};  // first state of each spin block
inline int nudx = 0;                      // states of the first (larger) block
inline int nupdwn_max = 0;                // the same, sizing per-band tables of the band mesh
inline int nbsp = 0;                      // all states
inline std::array<int, 2> nel_updwn{};    // whole electrons of spin 1 and 2
inline int nel_total = 0;                 // nel_updwn(1) + nel_updwn(2)
inline double system_charge = 0.0;        // valence charge of the ions minus nel_total
inline farray<double, 1> f;               // (nbspx) occupation of each state
inline farray<int, 1> ispin;              // (nbspx) spin of each state, 0 for padding
inline bool bogus_occ = false;            // occupations from the "bogus" method
inline bool initval_done = false;         // between electrons_base_initval and deallocate_elct

// This band group's share.
inline std::array<int, 2> nupdwn_bgrp{};        // states held, per spin
inline std::array<int, 2> first_updwn_bgrp{};   // first local index of each block
inline std::array<int, 2> first_global_bgrp{};  // global position in the block of the first held
inline int nudx_bgrp = 0;
inline int nbsp_bgrp = 0;
inline int nbspx_bgrp = 0;
inline farray<double, 1> f_bgrp;   // (nbspx_bgrp)
inline farray<int, 1> ispin_bgrp;  // (nbspx_bgrp)
inline farray<int, 1> ibgrp_g2l;   // (nbspx) local index of each global state, 0 elsewhere

// Fills the module: zv(nsp) valence charges and na(nsp) atom counts per species; nbnd_ states
// per spin (0: from the electron count); occupations "fixed", "from_input", "ensemble",
// "ensemble-dft", "edft" or "bogus"; f_inp(nbnd, nspin) read for "from_input" only;
// tot_magnetization < 0 means not given.
void electrons_base_initval(std::span<const double> zv, std::span<const int> na, int nsp, int nbnd_,
                            int nspin_, std::string_view occupations, fview<const double, 2> f_inp,
                            double tot_charge, double tot_magnetization);

// Splits nelec electrons into nelup and neldw (a given magnetization fixes their difference).
void set_nelup_neldw(double tot_magnetization, double nelec, double& nelup, double& neldw);

// Deals the states of each spin out to nbgrp band groups in contiguous blocks; my_bgrp_id is
// this process's group, from 0.
void distribute_bands(int nbgrp, int my_bgrp_id);

// Frees the per-state arrays and clears initval_done.
void deallocate_elct();

}  // namespace sorvane::electrons_base
