// The absorption of the excitons of the default route: the oscillator strength A_j = <X_j|d>^2
// of exciton j along a Cartesian direction (d the dipole right-hand side of the direction, or
// with l_finite the position along it times the valence states on the reduced grid, the cell
// centred on the origin), and the spectrum of one direction as Lorentzians of half-width
// 0.001 Ry at the exciton energies, with its Gaussian-broadened form and the density of
// excitonic states. Files (I/O process): tmp_dir + prefix + ".eps2x.dat" (y, z): E (eV), the
// broadened and the unbroadened eps2; ".excdos.dat": E (eV) and the density.
#pragma once

#include <complex>
#include <string>

#include "gw/excitor/bse_amplitude.hpp"
#include "gw/excitor/bse_states.hpp"
#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"

namespace sorvane::bse {

// The Lorentzian half-width (Ry), a single-precision constant.
inline const double spectrum_gamma = static_cast<double>(0.001f);

// amp = A_ieig along ipol: amplitude_finite with r_pola the unit vector of ipol when l_finite,
// else amplitude of the dipole vector d (npw x n_val). Timer "absorption". Collective.
void absorption(const v_state_r& v_r, fview<const std::complex<double>, 2> d,
                fft_custom::fft_cus& fc, int ieig, double& amp, int ipol);
// amp = <bse_spectrum(ieig)|d>^2. Timer "amplitude"; barrier. Collective.
void amplitude(fview<const std::complex<double>, 2> d, int ieig, double& amp);
// amp = <bse_spectrum(ieig)|(r . r_pola) phi_v>^2, r in the cell centred on the origin. Timer
// "amplitude_finite". Collective.
void amplitude_finite(const v_state_r& v_r, fft_custom::fft_cus& fc, int ieig, double& amp);

// The file of a direction (ipol 1..3) and that of the density.
std::string eps2_file_name(int ipol);
std::string excdos_file_name();

// The spectrum of direction ipol from the strengths a(1..n) and the energies ene(1..n) (Ry); with
// ipol = 1 spectra_e_min and spectra_e_max are converted from eV to Ry in the input (so call
// ipol = 1 first) and the density is written. Timer "build_spectrum". Collective.
void build_spectrum(fview<const double, 1> a, fview<const double, 1> ene, int ipol);

}  // namespace sorvane::bse
