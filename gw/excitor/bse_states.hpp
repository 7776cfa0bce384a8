// The Kohn-Sham states of the Bethe-Salpeter program at the Gamma point: the valence (occupied)
// and conduction (empty) states of the loaded run as plane-wave coefficients with their band
// energies (v_state, c_state) and as real functions on the points of the reduced grid fc
// (v_state_r, c_state_r); their builders from the wavefunction file, the transforms to real
// space and the scaling of conduction states. Records own their arrays (farray, copied whole);
// initialize_ empties a record, free_ releases its arrays.
#pragma once

#include <complex>

#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"

namespace sorvane::bse {

// Conduction states: the bands above n_val(1) of the last spin channel read.
struct c_state {
  int nspin = 0;
  int n_cond = 0;                             // nbnd - n_val(1)
  int npw = 0;                                // plane waves of this process
  farray<double, 1> e;                        // (n_cond) band energies, Ry
  farray<std::complex<double>, 2> pw_coeffs;  // (npw, n_cond)
  int gstart = 1;                             // 2 on the process holding G = 0
};

// Valence states of each spin channel.
struct v_state {
  int nspin = 0;
  int n_val[2] = {0, 0};
  int npw = 0;
  farray<double, 2> e;                        // (nvmax, nspin) Ry
  farray<std::complex<double>, 3> pw_coeffs;  // (npw, nvmax, nspin)
  int gstart = 1;
};

// Valence states on the reduced grid.
struct v_state_r {
  int nspin = 0;
  int n_val[2] = {0, 0};
  int n_r_local = 0;
  farray<double, 3> val_r;  // (n_r_local, nvmax, nspin)
};

// Conduction states on the reduced grid.
struct c_state_r {
  int nspin = 0;  // set by no operation
  int n_cond = 0;
  int n_r_local = 0;
  farray<double, 2> cond_r;  // (n_r_local, n_cond)
};

// nvmax of a record: n_val(1), or the larger count with two spin channels.
int nvmax_of(int nspin, const int n_val[2]);

void initialize_v_state(v_state& v);
void initialize_c_state(c_state& c);
void initialize_v_state_r(v_state_r& v);
void initialize_c_state_r(c_state_r& c);
void free_v_state(v_state& v);
void free_c_state(c_state& c);
void free_v_state_r(v_state_r& v);
void free_c_state_r(c_state_r& c);

// The valence states n_val(s) of every spin channel s from record s of the wavefunction file
// (pp_wfc::iunwfc) and band_set::et. Fatal (make_v_state) for an evc already allocated, a count
// outside 1..nbnd. Timer "make_v_state"; ends with a barrier. Collective.
void make_v_state(const int n_val[2], v_state& v);

// The conduction states: bands n_val(s)+1 .. n_val(s)+n_cond of each channel s, n_cond = nbnd -
// n_val(1), the last channel kept (nbnd = n_val(1) gives a record without states). Fatal
// (make_c_state) for n_val(1) outside 1..nbnd, a channel whose bands would run past nbnd, an evc
// already allocated. Timer "make_c_state"; barrier. Collective.
void make_c_state(const int n_val[2], c_state& c);

// The valence states on fc's points (copied or reordered onto fc's wave sphere, then two per
// transform). Timer "v_wfng_to_wfnr". Collective.
void v_wfng_to_wfnr(const v_state& v, fft_custom::fft_cus& fc, v_state_r& v_r);

// The conduction states on fc's points. Timer "c_wfng_to_wfnr". Collective.
void c_wfng_to_wfnr(const c_state& c, fft_custom::fft_cus& fc, c_state_r& c_r);

// c_out's state i (i = 1..c_in.n_cond, coefficients 1..c_in.npw) times f(i) rounded to single
// precision, the product in double. Local.
void c_times_cstate(fview<const double, 1> f, const c_state& c_in, c_state& c_out);

}  // namespace sorvane::bse
