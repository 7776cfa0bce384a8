// The Lanczos chains of echoplot: the coefficient files read, the chains extrapolated to their
// full length, and the .beta_term files of the coefficients used.
#pragma once

#include <complex>

#include "platform/farray.hpp"
#include "tdresponse/echoplot/echoplot_input.hpp"

namespace sorvane::echoplot {

struct lanczos_chains {
  int n_ipol = 1;
  int itermax = 0;                // length of every chain
  int itermax0 = 0;               // steps read from each file; the rest is extrapolated or zero
  farray<double, 2> beta_store;   // (n_ipol, itermax)
  farray<double, 2> gamma_store;  // (n_ipol, itermax)
  farray<std::complex<double>, 3> zeta_store;  // (n_ipol, n_ipol, itermax): chain i on direction j
  farray<double, 1> norm0;                     // (n_ipol): norm of each starting vector
  // From the file headers (the last file read wins).
  double spin_factor = 2.0;
  double alat = 0.0;   // bohr
  double omega = 0.0;  // cell volume, bohr^3
  double nelec = 0.0;
  double q1 = 0.0, q2 = 0.0, q3 = 0.0;  // transferred momentum, 2 pi / alat
};

// The arrays for n_ipol chains of itermax steps, zero.
void allocate_chains(lanczos_chains& c, int n_ipol, int itermax, int itermax0);

// The name of a per-direction file: prefix, the stem (".beta_gamma_z." or ".beta_term."), then
// "dat" for the loss files or the direction number.
std::string direction_file(const std::string& prefix, const std::string& stem, bool loss,
                           int direction);

// Reads the coefficient files of the run (one per direction, or direction 1 for all three with
// sym_op 1) into the chains; steps beyond itermax0 stay zero. Writes "Reading ..." lines.
// Fatal ("read_b_g_z_file"): a missing or malformed file, fewer steps than itermax0.
void read_b_g_z_file(echoplot_input& in, const lanczos_setup& s, lanczos_chains& c);

// Replaces steps itermax0..itermax of beta and gamma by the average (and, unless "constant",
// the odd-even oscillation) of the steps from 151 on; only when extrapolation is not "no".
void extrapolate(const echoplot_input& in, lanczos_chains& c);

// prefix.beta_term.N (or .dat) in the data directory: beta of the even steps, then of the odd
// steps up to itermax0, as used.
void write_beta_term(const echoplot_input& in, const lanczos_setup& s, const lanczos_chains& c);

}  // namespace sorvane::echoplot
