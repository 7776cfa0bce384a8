// Exact exchange: the module state (the settings of exx_settings, derived switches, the q grid
// and the list of distinct k+q points, the orbital store and its projections, the symmetry map
// of the exchange grid, the exchange FFT grid) and the operations that build and free it: the
// q grid (exx_grid_init), the exchange grid (exx_fft_create), the grid map of the symmetry
// operations (exx_set_symm, ruotaijk), the Coulomb kernel with its divergence treatment
// (exx_div_check, exx_divergence, g2_convolution) and deallocate_exx.
//
// Units: lengths in alat, wave vectors in 2 pi/alat, energies in Ry (e2 = 2).
#pragma once

#include <complex>
#include <vector>

#include "groundstate/driver/physics_switches.hpp"
#include "numeric/coulomb_vcut.hpp"
#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"
#include "pseudo/becmod.hpp"

namespace sorvane::exx {

// The input-driven settings (filled by the input transfer and the data-directory reader).
inline bool& x_gamma_extrapolation = exx_settings::x_gamma_extrapolation;
inline int& nqx1 = exx_settings::nqx1;
inline int& nqx2 = exx_settings::nqx2;
inline int& nqx3 = exx_settings::nqx3;
inline std::string& exxdiv_treatment = exx_settings::exxdiv_treatment;
inline double& yukawa = exx_settings::yukawa;
inline double& ecutvcut = exx_settings::ecutvcut;
inline double& ecutfock = exx_settings::ecutfock;

// Derived constants and switches.
inline int nqx_total = 1;
inline constexpr double eps_kq = 1.0e-6;  // k-point comparisons in crystal coordinates
inline double gamma_extrap_factor = 1.0;  // 8/7 with x_gamma_extrapolation
inline bool div_regularization = true;
inline constexpr double eps_q_zero = 1.0e-8;  // |k - (k+q) + G|^2 (Ry) taken as zero
inline bool use_vcut_ws = false, use_vcut_spherical = false;
inline coulomb_vcut_module::vcut_type exx_vcut;
inline double erfc_screen = 0.0, gau_screen = 0.0;
inline double exxdiv_term = 0.0;
inline double exx_alpha = 0.0;
inline bool q_on_double_grid = false;
inline bool exx_grid_ready = false;

// The k+q list.
inline int nkq = 0;
inline farray<double, 2> xkq_collect;  // (3, nkq) Cartesian
inline farray<int, 1> index_xk;        // (nkq) run-wide k point that gives each k+q point
inline farray<int, 1> index_sym;       // (nkq) operation S, k+q = S k; -S with time reversal
inline farray<int, 2> index_kq;        // (nkstot, nqx_total) k+q point of each (k, q)
// Largest |k - (k+q)| (2 pi/alat) over the k points of all pools: sizes the exchange grid.
inline double max_kq_length = 0.0;

// The orbital store and occupations.
inline farray<double, 2> band_occupation;  // (nbnd, nkstot) band weight / k weight
inline int nbnd_exx = 0;
inline int ibnd_first = 0, ibnd_last = 0;
// (n_r * npol, band or band pair, nkq): occupied orbitals in real space on the exchange grid.
inline farray<std::complex<double>, 3> exx_orbitals;
// The Fock energies the outer loop of the SCF keeps, Ry: fock_old and fock_new of the previous
// and the current store, fock_cross of the new bands against the previous store, and the
// estimated exchange error dexx.
inline double fock_old = 0.0, fock_cross = 0.0, fock_new = 0.0, dexx = 0.0;
inline std::vector<becmod::bec_type> becxx;  // (nkq) projections of the stored orbitals
inline farray<int, 2> rot_index;             // (nr1x nr2x nr3x, nsym) image of each box point

// The exchange grid.
inline fft_custom::fft_cus exx_fft_grid;
inline int npw_gamma = 0;  // plane waves of the Gamma point on the exchange grid (this process)

// The q grid and the k+q list from the run's k points; the report on unit 6. Fatal on a second
// call without exx_grid_reinit.
void exx_grid_init();
// Checks the k+q list against xk_all (3 x nkstot, Cartesian); fatal "something wrong".
void exx_grid_check(fview<const double, 2> xk_all);
// Discards the k+q list and builds it again (after a change of the cell).
void exx_grid_reinit();
// Builds exx_fft_grid once (nothing when it is initialized).
void exx_fft_create();
// rot_index for the operations referenced by index_sym.
void exx_set_symm();
// Image (ri, rj, rk), 1-based, of grid point (i, j, k) under the operation s (crystal axes)
// with fractional translation ftau (grid units) on an nr1 x nr2 x nr3 grid.
void ruotaijk(fview<const int, 2> s, const int* ftau, int i, int j, int k, int nr1, int nr2,
              int nr3, int& ri, int& rj, int& rk);
// Frees the tables, the store, becxx and the exchange grid; the settings stay.
void deallocate_exx();

// The orbital store: switches exact exchange on the first time (screening parameters, fraction,
// divergence correction), fills exx_orbitals from the current wavefunctions for every k+q
// point, and with ultrasoft or PAW species the projections becxx and the PAW kernels.
void exxinit();
// becxx from the stored orbitals (nothing without ultrasoft species).
void compute_becxx();

// Interprets exxdiv_treatment, sets the switches and builds exx_vcut for a truncated kernel.
void exx_div_check();
// The divergence correction (units of e2 4 pi/|q|^2, |q| in bohr^-1). Collective over the band
// group.
double exx_divergence();
// fac(1..ngm): the kernel at xk - xkq + G for the G vectors g(3, ngm) (Cartesian, 2 pi/alat).
void g2_convolution(int ngm, fview<const double, 2> g, const double* xk, const double* xkq,
                    fview<double, 1> fac);

}  // namespace sorvane::exx
