// The excitonic state of the Bethe-Salpeter program (module exciton): an amplitude a_v in the
// conduction manifold for every valence state v of spin channel 1, held in plane waves (exc) or
// on the points of the reduced grid (exc_r), and a set of energies and dipole strengths
// (spectrum). The Gamma-point scalar product of two amplitudes, normalization, the projections
// out of the excitons already found (bse_spectrum) and out of the valence manifold, the
// conduction-state projection, random start vectors, column scaling, the transforms to and from
// the reduced grid (two columns per complex transform) and the per-process exciton files
// tmp_dir + prefix + "-exc_a." + 5-digit label + "." + 5-digit rank.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "gw/excitor/bse_states.hpp"
#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"

namespace sorvane::bse {

struct exc {
  int npw = 0;                        // plane waves of this process
  int n_val = 0;                      // valence states (num_nbndv(1))
  farray<std::complex<double>, 2> a;  // (npw, n_val)
  int label = 0;
  double ene = 0.0;  // eV
};

struct exc_r {
  int n_r_local = 0;
  int n_val = 0;
  farray<double, 2> amp_r;  // (n_r_local, n_val)
  int label = 0;
};

struct spectrum {
  int n_found = 0;
  farray<double, 1> ene;  // (n_found) Ry
  farray<double, 2> a;    // (n_found, 3) dipole strengths along x, y, z
};

// The excitons found so far by the default route, for pout_operator_exc.
inline std::vector<exc> bse_spectrum;

void initialize_exc(exc& x);
void initialize_exc_r(exc_r& x);
void initialize_spectrum(spectrum& s);
void free_memory_exc_a(exc& x);
void free_memory_exc_a_r(exc_r& x);
void free_memory_spectrum(spectrum& s);

// An amplitude of npw x n_val zeros with the given label.
void allocate_exc(exc& x, int npw, int n_val, int label = 0);

// s = <x|y>: sum over v of 2 Re sum_G conj(x_v) y_v less the G = 0 term once where this process
// holds G = 0, summed over the run. Timer "sproduct_exc".
void sproduct_exc(const exc& x, const exc& y, double& s);
// x / sqrt(<x|x>). Timer "normalize_exc".
void normalize_exc(exc& x);
// x less its components along bse_spectrum(1 .. n-1). Timer "pout_operator_exc".
void pout_operator_exc(exc& x, int n);
// Every column of x less its components along the valence states of spin s of v. Timer
// "pc_operator_exc".
void pc_operator_exc(exc& x, const v_state& v, int s);
// y_v = sum_j c2_j <c1_j|x_v> (y overwritten; its array sized by the caller). Timer
// "poutcstate_exc".
void poutcstate_exc(const exc& x, exc& y, const c_state& c1, const c_state& c2);
// Random coefficients from randy (real part, then imaginary part, each rounded to single
// precision); the G = 0 coefficient real.
void random_exc(exc& x);
// x_v = c(v) x_v with c(v) rounded to single precision. Timer "c_times_exc".
void c_times_exc(exc& x, fview<const double, 1> c);

// Plane waves to fc's points; x_r allocated here. Timer "fft_a_exc".
void fft_a_exc(const exc& x, fft_custom::fft_cus& fc, exc_r& x_r);
// fc's points to plane waves, into x's array (allocated by the caller with x.npw x x_r.n_val).
// Timer "fftback_a_exc".
void fftback_a_exc(const exc_r& x_r, fft_custom::fft_cus& fc, exc& x);

// The file of label on this process (label 0..99999; others fatal for write_exc / read_exc).
std::string exc_file_name(int label);
// Writes x to its file: label, npw, n_val, ene, then one record per column.
void write_exc(const exc& x);
// Reads the file of label on this process into x (a missing or malformed file is fatal).
void read_exc(int label, exc& x);

}  // namespace sorvane::bse
