// The refit tool polecurve: after a run of quasiel it fits Sigma_c of each state again from the
// samples quasiel left on the fit grid ("re_on_im" / "im_on_im" + five digits), with the fit
// options of the inputquasiel namelist it reads, and solves the quasi-particle equation again.
// Its inputs, all under outdir + prefix: "bands.dat" (the DFT and Hartree-Fock energies), in
// quasiel's layout or in the tool's own, which begins with the number of occupied states;
// ".wannier" of quasiprep for that number when the band file is quasiel's; "order.dat" with
// l_order (the label under which quasiel wrote each state), and the two files of every state
// i_min..i_max. It treats spin channel 1: of data of two spin channels it takes the first.
// Energies in Rydberg in memory, in eV in the files and the tables.
#pragma once

#include <vector>

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/qp/self_expansion.hpp"
#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/self_energy/self_storage.hpp"

namespace sorvane::quasiel {

struct polecurve_data {
  int n_occ = 0;                    // highest occupied state
  std::vector<double> e_dft, e_hf;  // [i - 1], i = 1..max_i, Rydberg
  std::vector<int> order;           // [i - 1]: the label of state i in the fit files
};

struct polecurve_energies {
  std::vector<cplx> e_pert, e_qp;  // [i - i_min], Rydberg
};

// Collective: the root reads "bands.dat" (max_i states; spin channel 1 of a file of two), n_occ
// from its first line in the tool's layout, otherwise from spin channel 1 of ".wannier"
// (1 <= n_occ < max_i, the mid-gap energy needs state n_occ + 1) and, with l_order,
// "order.dat" (max_i lines "integer, label, real", labels in 0..99999); every process gets the
// data. A missing file stops the run naming it and the program that writes it.
void read_polecurve_data(const input_options& o, polecurve_data& d);

// Collective: the storage of Sigma on the fit grid of tf for the states i_min..i_max, state i
// from the two files of label order(i) (2 n_grid_fit + 1 lines of four reals, the third the data
// point), spin 1.
void read_polecurve_sigma(const input_options& o, const times_freqs& tf, const polecurve_data& d,
                          self_storage& ss);

// The quasi-particle energies of the states i_min..i_max from the fit, measured from the
// mid-gap energy mu: the linearised E = w + (e_HF - e_DFT + S(w)) / (1 - S'(w)) at
// w = e_DFT - mu, then ten fixed-point steps E = e_HF - mu + S(E) at the complex E. Prints the
// lines "value, zeta:", "GW-PERT energy" and "Iteration energy" of each state.
void solve_polecurve(const input_options& o, const polecurve_data& d, const self_expansion& se,
                     polecurve_energies& e);

// The root prints "QUASI-PARTICLES ENERGIES IN Ev:" with one line per state, then "IMAGINARY
// ENERGIES IN Ev:" with the imaginary parts.
void print_polecurve_tables(const input_options& o, const polecurve_data& d,
                            const polecurve_energies& e);

// The program: 0 after a finished run; every failure is a fatal stop of all processes.
int polecurve_main();

}  // namespace sorvane::quasiel
