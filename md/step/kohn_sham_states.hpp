// The Kohn-Sham state files of the KSOUT card: the squared modulus of chosen states on the
// real-space grid, one density file per state ("KS_UP_3", "KS_5", ...) in the output directory,
// with the integrated charge of each on standard output. Both the transform and the file use
// the smooth grid, on which the states live.
#pragma once

#include <complex>
#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::kohn_sham_states {

inline bool tksout = false;        // some state is to be written
inline farray<int, 1> n_ksout;     // (nspin) states asked for per spin
inline farray<int, 2> indx_ksout;  // (largest count, nspin) their indices within the spin

// The request: nprnks counts per spin, iprnks (at least max count, nspin) the indices.
void ks_states_init(int nspin, std::span<const int> nprnks, fview<const int, 2> iprnks);
void ks_states_closeup();

// Writes the file of every requested state that exists: cf (ngw, states) all states, spin up
// first; iupdwn the column of the first state of each spin. Collective over the image.
void print_all_states(fview<const std::complex<double>, 2> cf, std::span<const int> iupdwn);

// print_all_states of the run's current states c0_bgrp (expanded to all columns with band
// groups); called once after the last step.
void print_states_of_run();

// The name of the file of state k of spin is (without the writer's extension).
std::string ks_file_name(int is, int k);

}  // namespace sorvane::kohn_sham_states
