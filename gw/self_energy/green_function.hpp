// The non-interacting Green's function of the Kohn-Sham states on the Wannier functions of the
// run (module green_function): the record green of one imaginary time, its construction from
// the energies and the transformation U of a wannier_u, its work file "green." + five digits of
// the label ("green.-" for a negative label and for the empty-state part at time 0), and the
// stage go_green that writes G at every time point a process owns.
//
// In its real form G(tau) = factor x gf_p with, for every spin channel s,
//   tau > 0 (and tau = 0, occupied part): gf_p(i, j, s) = sum_{b <= o(s)} U(b,i) U(b,j) e^{(e_b -
//   mu) tau}, factor = +i; tau < 0 (and tau = 0, empty part):    the same sum over b > o(s), factor
//   = -i;
// with U the real part of the transformation and mu mid-gap (the highest occupied energy when no
// state is empty). So gf_p(0) of the occupied part is the density matrix of the occupied states
// and the two parts at time 0 add up to the identity.
#pragma once

#include <string>

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/quasi_particles.hpp"
#include "gw/quasiel/quasiel_options.hpp"

namespace sorvane::quasiel {

struct green {
  int label = 0;                 // time point of the grid, -n..n; names the file
  bool ontime = false;           // on imaginary time
  double time = 0.0;             // tau
  int nums = 0;                  // Wannier functions = order of the matrix
  bool zero = false;             // at tau = 0: the empty-state part (true) or the occupied part
  record_array<cplx, 3> gf;      // (nums, nums, nspin), the complex form (l_part false)
  bool l_part = false;           // the matrix is held in the real form gf_p
  record_array<double, 3> gf_p;  // (nums, nums, nspin)
  cplx factor{0.0, 0.0};         // G = factor x gf_p
  int nspin = 0;
};

void initialize_green(green& g);
void free_memory_green(green& g);

// tmp_dir + prefix + "-green." + five digits of the label; "-green.-" when the label is
// negative, or 0 with zero true.
std::string green_file_name(int label, bool zero);

// The chemical potential of the states: mid-gap of the highest occupied and the lowest empty
// energy over the spin channels (the highest occupied one when no state is empty). With one
// spin channel and hf given, its column 1 in place of the energies of u. A channel without an
// occupied state is refused.
double green_chemical_potential(const wannier_u& u, const farray<double, 2>* hf);

// G(tau) in real form for every spin channel of u (the label is left to the caller). use_hf:
// the energies of the exponentials (and of mu with one spin channel) are the columns of hf
// (states 1..nums, one column per spin channel, or a single column used for both).
void create_green_part(green& g, const wannier_u& u, double tau, bool debug, bool zero, bool use_hf,
                       const farray<double, 2>* hf);

// The file of the record's label and zero flag (unformatted; list-directed text with debug).
void write_green(const green& g, bool debug);
// The file of label and zero into g on the calling process; a missing or malformed file is
// fatal, naming it.
void read_green(int label, green& g, bool debug, bool zero);

// The stage: G at every owned time point (t tau/n with l_fft_timefreq, the grid time
// otherwise), and on the last process the empty-state part at time 0; collective (barrier).
// The energies of the exponentials are those of the states, or with l_hf_energies the
// Hartree-Fock energies of qp.
void go_green(const times_freqs& tf, const input_options& o, const quasi_particles& qp);

}  // namespace sorvane::quasiel
