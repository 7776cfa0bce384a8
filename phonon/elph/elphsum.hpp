// Electron-phonon coupling constants and phonon linewidths of the current q from the matrix
// elements el_phon::el_ph_mat (nbnd, nbnd, nksq, 3 nat; band at k+q first, pattern basis), the
// squared frequencies dynmat::w2 and the displacement patterns dynmat::dyn.
//
// For the broadenings deg = sigma el_ph_sigma, sigma = 1..el_ph_nsigma, the double-delta sum
//   G(mu, mu') = sum_k w sum_ij conj(g^mu_ji(k)) g^mu'_ji(k) d(ef - e_i(k)) d(ef - e_j(k+q))
// (Cartesian mu, Gaussian d of width deg) gives gamma_nu = pi/2 e_nu^H G e_nu (Ry) and
// lambda_nu = gamma_nu / (pi N(ef) omega_nu^2), zero for modes of 20 cm^-1 or less.
//
// elphsum (electron_phonon = 'interpolated'): the sum runs over a dense grid whose bands come
// from the "a2Fsave" file of a dense-grid tarvel run (la2F) in the run's scratch directory; the
// products of matrix elements are unfolded onto the full coarse grid by the small group of q
// and interpolated linearly onto the dense grid. Output: "elph_dir/elph.inp_lambda.<iq>" and,
// per broadening, "elph_dir/a2Fgrid.<50+sigma>.<iq>" (the coupling matrix of every q of the
// star, in the layout of the text dynamical-matrix file).
// elphsum_simple (electron_phonon = 'simple'): the sum over the run's own k points, written to
// fildyn + ".elph.<iq>".
//
// Grids m1 x m2 x m3 are numbered (i - 1) m2 m3 + (j - 1) m3 + k, points (i, j, k) from 1.
#pragma once

#include <complex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "numeric/constants.hpp"
#include "platform/farray.hpp"

namespace sorvane {

void elphsum();
void elphsum_simple();

// sum over the nks local points and nbnd bands of wk w0gauss((et - ef)/degauss, ngauss)/degauss,
// summed over the pools: both spins (callers halve it).
double dos_ef(int ngauss, double degauss, double ef, fview<const double, 2> et,
              fview<const double, 1> wk, int nks, int nbnd);

// For every point of the g1 x g2 x g3 grid (offsets k1..k3, 0 or 1 for half a step) the
// irreducible point of xk (Cartesian; kunit 2: only the odd entries are k points) and the first
// operation of s(:, :, 1..nsym) (crystal axes) that maps it there, with time reversal when
// minus_q. bg and npk are not used.
void lint(int nsym, fview<const int, 3> s, bool minus_q, fview<const double, 2> at,
          fview<const double, 2> bg, int npk, int k1, int k2, int k3, int g1, int g2, int g3,
          int nks, fview<const double, 2> xk, int kunit, int n_grid, fview<int, 1> irr_of,
          fview<int, 1> sym_of);

// Periodic trilinear interpolation of f on the c1 x c2 x c3 grid onto g on the
// (c1 r1) x (c2 r2) x (c3 r3) grid.
void clinear(int c1, int c2, int c3, int r1, int r2, int r3, fview<const std::complex<double>, 1> f,
             fview<std::complex<double>, 1> g);

// phi (3 nat x 3 nat) in the pattern basis u in, its image under operation isym in Cartesian
// axes out. rtau(3, 48, nat), irt(48, nat) as symm_base::atom_map.
void symm(fview<std::complex<double>, 2> phi, fview<const std::complex<double>, 2> u,
          std::span<const double, 3> xq, fview<const int, 3> s, int isym,
          fview<const double, 3> rtau, fview<const int, 2> irt, fview<const double, 2> at,
          fview<const double, 2> bg, int nat);

namespace elph {

inline constexpr double w_min = 1.8225341008407052e-4;  // 20 cm^-1 in Ry

// gamma (Ry) and lambda of every mode from the Cartesian coupling matrix g (3 nat x 3 nat), the
// displacement patterns dyn, the squared frequencies w2 and the density of states per spin dos;
// lambda is 0 for modes below w_min.
void mode_coupling(fview<const std::complex<double>, 2> g, fview<const std::complex<double>, 2> dyn,
                   fview<const double, 1> w2, double dos, fview<double, 1> gamma,
                   fview<double, 1> lambda);

// The lines of one broadening on a unit: Gaussian broadening, density of states, the lambdas.
void write_broadening(int unit, double deg, double dos, double ef);
void write_lambdas(int unit, fview<const double, 1> gamma, fview<const double, 1> lambda);

// The sums of every broadening sigma = 1..el_ph_nsigma: deg, ef (Ry), dos per spin, the
// Cartesian coupling matrix g(:, :, sigma) and, for the run's own k points, the double-delta
// sum ddelta (vectors indexed from 1).
struct broadening_sums {
  std::vector<double> deg, ef, dos, ddelta;
  farray<std::complex<double>, 3> g;  // (3 nat, 3 nat, max(el_ph_nsigma, 1))
};
// Over the run's own k points (elphsum_simple), and over the dense grid of "a2Fsave"
// (elphsum); both act on the current q and the state of the run.
broadening_sums simple_sums();
broadening_sums dense_grid_sums();

// File names, never cut: "elph_dir/elph.inp_lambda.<iq>", "elph_dir/a2Fgrid.<50+sigma>.<iq>",
// fildyn (trimmed) + ".elph.<iq>".
std::string lambda_file_name(int iq);
std::string a2fgrid_file_name(int sigma, int iq);
std::string simple_file_name(std::string_view fildyn, int iq);

}  // namespace elph

}  // namespace sorvane
