// Ultrasoft augmentation of exact exchange: the augmentation charge of a pair density
// conj(phi) psi and the non-local coefficients D^x_i of the Fock operator, in reciprocal space on
// the G vectors of the exchange grid (qvan_init, addusxx_g, newdxx_g, qvan_clean) and in real
// space on the atoms' augmentation boxes of the smooth grid (addusxx_r, newdxx_r), and the
// non-local term added to H psi (add_nlxx_pot). Projections index ikb = first projector of the
// atom + ih, for all projectors of the run. Nothing is done when no species is ultrasoft.
#pragma once

#include <complex>

#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"

namespace sorvane::us_exx {

// Q_ij at xkp - xkq + G for the pairs ih <= jh of every augmented species (columns species by
// species, within a species ih = 1..nh, then jh = ih..nh); between qvan_init and qvan_clean.
inline farray<std::complex<double>, 2> qgm;

// qgm for the first ngms dense-grid G vectors (xkq, xkp Cartesian, 2 pi/alat).
void qvan_init(int ngms, const double* xkq, const double* xkp);
void qvan_clean();

// rhoc (the G-space array of dfft's layout) += the augmentation of the pair density of the
// projections b_phi, b_psi: complex ones with flag "c" (k points), real ones with "r" (the real
// part of a Gamma pair) or "i" (its imaginary part). xkq, xk Cartesian, 2 pi/alat.
void addusxx_g(const fft_custom::fft_cus& dfft, fview<std::complex<double>, 1> rhoc,
               const double* xkq, const double* xk, char flag,
               fview<const std::complex<double>, 1> becphi_c = {},
               fview<const std::complex<double>, 1> becpsi_c = {},
               fview<const double, 1> becphi_r = {}, fview<const double, 1> becpsi_r = {});

// deexx += the integrals with Q_ij of the G-space pair potential vc (dfft's layout), with the
// projections of phi (real with "r"/"i", complex with "c").
void newdxx_g(const fft_custom::fft_cus& dfft, fview<const std::complex<double>, 1> vc,
              const double* xkq, const double* xkp, char flag, fview<std::complex<double>, 1> deexx,
              fview<const double, 1> becphi_r = {},
              fview<const std::complex<double>, 1> becphi_c = {});

// rho (real-space array of the smooth grid) += sum_ij Q_ij(r) conj(becphi_i) becpsi_j on the
// augmentation boxes (realus::tab_smooth).
void addusxx_r(fview<std::complex<double>, 1> rho, fview<const std::complex<double>, 1> becphi,
               fview<const std::complex<double>, 1> becpsi);
// deexx_i += dOmega sum_j (sum_r Q_ij(r) vc(r)) becphi_j on the same boxes.
void newdxx_r(fview<const std::complex<double>, 1> vc, fview<const std::complex<double>, 1> becphi,
              fview<std::complex<double>, 1> deexx);

// hpsi(1..npwp) -= exxalfa sum_ikb deexx(ikb) beta_ikb, the projectors of xkp on its npwp plane
// waves igkp; terms with |deexx| < eps_occ are skipped; at Gamma the real part of deexx is used.
void add_nlxx_pot(int lda, fview<std::complex<double>, 1> hpsi, const double* xkp, int npwp,
                  fview<const int, 1> igkp, fview<const std::complex<double>, 1> deexx,
                  double eps_occ, double exxalfa);

// becphi(1..nkb) = (becxx(:, ibnd), becxx(:, ibnd + 1)) as real and imaginary parts, the bands
// outside ibnd_start..ibnd_end taken as zero.
void bexg_merge(fview<const double, 2> becxx, int nkb, int nbnd, int ibnd,
                fview<std::complex<double>, 1> becphi, int ibnd_start, int ibnd_end);

}  // namespace sorvane::us_exx
