// Norm-conserving pseudopotential generation: the driver's helpers, the RRKJ (Bessel) and
// Troullier-Martins pseudizations, the local potential, the pseudo radial equation with
// projectors, the descreening and the pseudo valence charge. Energies in Ry, lengths in bohr;
// radial functions are u = r R(r) on the logarithmic grid of the atomic state.
#pragma once

#include <string>

#include "platform/farray.hpp"
#include "pseudo/radial_grids.hpp"

namespace sorvane {

// ---- the generation driver (gener_pseudo is declared in atomforge_runs.hpp) ----

// The all-electron function of angular momentum l (and j) at energy e, integrated outward and
// scaled so that the plain sum of dx r wfc^2 up to ik is 0.25; a diverging tail beyond ik is
// cut to zero.
void set_psi_in(int ik, int l, double j, double e, fview<double, 1> wfc,
                fview<double, 1> wfc_small);

// ---- radial calculus and the Bessel pseudization ----

// df/dr and d2f/dr2 at grid index ik by seven-point differences in x = ln r; r = r(ik).
double deriv_7pts(fview<const double, 1> f, int ik, double r, double dx);
double deriv2_7pts(fview<const double, 1> f, int ik, double r, double dx);
// Logarithmic derivative at the middle of seven consecutive values f7(1..7).
double compute_log(fview<const double, 1> f7, double r, double dx);
// The ncn smallest wave-vectors q >= 0.5 such that r^iflag j_l(q r) has the logarithmic
// derivative logder at r(ik); iok = 1 when they are not found.
void find_qi(double logder, fview<double, 1> qi, int ik, int l, int ncn, int iflag, int& iok);
// Norm-conserving pseudo-wavefunction inside r(ik) as three (four with rho0 for l = 0) Bessel
// functions; xc(1..nbes) coefficients, xc(nbes+1..2 nbes) wave-vectors.
void compute_phi(int l, int ik, fview<const double, 1> chir, fview<double, 1> phi_out,
                 fview<double, 1> xc, int iflag, double occ, double e, const std::string& els);
// chi = (e - T - vloc_ps) phi, nonzero up to ik.
void compute_chi(int l, int ik, fview<const double, 1> phi, fview<double, 1> chi,
                 fview<const double, 1> xc, double e, bool us_channel);
// Solves the tridiagonal system a(k) u(k-1) + b(k) u(k) + c(k) u(k+1) = rhs(k), k = 1..n.
void tridiag(fview<const double, 1> a, fview<const double, 1> b, fview<const double, 1> c,
             fview<const double, 1> rhs, fview<double, 1> u, int n);

// ---- Troullier-Martins ----

// p(r) = c0 + c2 r^2 + c4 r^4 + ... + c12 r^12, c = (c0, c4, c6, c8, c10, c12), and its
// derivatives; chip2 = r^(2l+2) exp(2 p).
double pr(const double (&c)[6], double c2, double r);
double dpr(const double (&c)[6], double c2, double r);
double d2pr(const double (&c)[6], double c2, double r);
double chip2(const double (&c)[6], double c2, int l, double r);
// The five targets p, p', p'', p''', p'''' at rc = r(ik) from the all-electron function chir
// and potential v at energy e.
void eval_coeff(fview<const double, 1> r, fview<const double, 1> chir, int ik, int l, double e,
                double dx, fview<const double, 1> v, double (&t)[5]);
// The coefficients c and c2 that join chir at r(ik) and conserve the norm norm_ae.
void find_coefficients(int ik, fview<const double, 1> chir, double e, fview<const double, 1> r,
                       double dx, double norm_ae, fview<const double, 1> v, double (&c)[6],
                       double& c2, int l);
// Troullier-Martins pseudo-wavefunction inside r(ik): xc(1..6) = c, xc(7) = c2.
void compute_phi_tm(int l, int ik, fview<const double, 1> chir, fview<double, 1> phi_out, int iflag,
                    fview<double, 1> xc, double e, const std::string& els);
// chi = (e - T - vloc_ps) phi from the polynomial inside r(ik), (vpot - vloc_ps) phi beyond.
void compute_chi_tm(int l, int ik, int ikk, fview<const double, 1> phi, fview<double, 1> chi,
                    fview<const double, 1> xc, double e);

// ---- local potential ----

// The screened local potential vloc_ps, chosen by lloc.
void pseudovloc();
// v_in smoothed inside r(ik) by two j0 functions (value and two derivatives continuous), or by
// a form flat at the origin; xc(1), xc(2) coefficients, xc(4), xc(5) wave-vectors.
void compute_potps(int ik, fview<const double, 1> v_in, fview<double, 1> v_out,
                   fview<double, 1> xc);
void compute_potps_new(int ik, fview<const double, 1> v_in, fview<double, 1> v_out,
                       fview<double, 1> xc);

// ---- pseudo radial equation ----

// The bound state nam, lam (jam) of the local potential vpot with the projectors beta (D ddd,
// augmentation qq). e: guess in, eigenvalue out; y: u normalized to 1; nstop 0 or 1.
void ascheqps(int nam, int lam, double jam, double& e, int mesh, int ndm,
              const radial_grids::radial_grid_type& grid, fview<const double, 1> vpot,
              double thresh, fview<double, 1> y, fview<const double, 2> beta,
              fview<const double, 2> ddd, fview<const double, 2> qq, int nbeta, int nwfx,
              fview<const int, 1> lls, fview<const double, 1> jjs, fview<const int, 1> ikk,
              int& nstop);
// Outward Numerov integration with the projectors to ik (y = u / sqrt(r); y(1), y(2) given).
void integrate_outward(int lam, double jam, double e, int mesh, int ndm,
                       const radial_grids::radial_grid_type& grid, fview<const double, 1> f,
                       fview<const double, 1> b, fview<double, 1> y, fview<const double, 2> beta,
                       fview<const double, 2> ddd, fview<const double, 2> qq, int nbeta, int nwfx,
                       fview<const int, 1> lls, fview<const double, 1> jjs, fview<const int, 1> ikk,
                       int ik);
// Inward integration of the tail to ik, given y(ik); nstart the outermost point.
void integrate_inward(double e, int mesh, int ndm, const radial_grids::radial_grid_type& grid,
                      fview<const double, 1> f, fview<double, 1> y, fview<double, 1> c,
                      fview<double, 1> el, int ik, int& nstart);
// coef(0..3) of a parabola through points 1, npt/2+1 and npt (coef(0) the first value).
void seriesbes(fview<const double, 1> fun, fview<const double, 1> r, fview<const double, 1> r2,
               int npt, fview<double, 1> coef);
// Ultrasoft normalization of phi with the augmentation charges (no-op otherwise).
void normalize(fview<double, 1> phi, int l, double j, int ns);
// Every occupied state of the configuration under test in veff(:, spin); nerr failures.
void ascheqps_drv(fview<const double, 2> veff, int nspin_in, double thresh, bool all_states,
                  int& nerr);

// ---- descreening ----

// The screened local potential to vtot_ps, the pseudo valence charge rho_ps, and vloc_ps
// descreened; writes file_screen.
void descreening();
// rho_i(:, spin) = sum of oc |phi|^2 (+ augmentation for ultrasoft).
void chargeps(fview<double, 2> rho_i, fview<const double, 2> phi_i, int nwf_i,
              fview<const int, 1> ll_i, fview<const double, 1> jj_i, fview<const double, 1> oc_i,
              fview<const int, 1> isw_i);

// ---- ultrasoft pseudization (ultrasoft_pseudization.cpp) ----

// Ultrasoft pseudo-wavefunction inside r(ik): a1 r j_l(q1 r) + a2 r j_l(q2 r) matching value,
// first and second derivative of psi at r(ik), no norm condition; xc(1), xc(2) = a1, a2,
// xc(4), xc(5) = q1 < q2, the rest 0. iflag 1 prints the " Wfc-us " line.
void compute_phius(int l, int ik, fview<const double, 1> psi, fview<double, 1> phi_out,
                   fview<double, 1> xc, int iflag, const std::string& els);
// The augmentation functions qfunc pseudized per multipole L inside the matching radius into
// qfunc_ps(:, :, :, 0:6); sets ecutrho_est. A multipole off by more than 1e-5 is printed and
// recorded as an unsound result.
void pseudo_q(fview<const double, 3> qfunc, fview<double, 4> qfunc_ps);
// One function q_in (index ik the matching point) as three Bessel functions r^2 j_L(q r)
// keeping value, first and second derivative and the moment of r^L; ecut = 2 q3^2 (Ry).
void compute_q_3bess(int L, int lsum, int ik, fview<const double, 1> q_in, fview<double, 1> q_out,
                     double& ecut);

// ---- core charge (core_charge.cpp); the PAW conversion is in atomic_paw.hpp ----
// The core charge: rho_core (smooth inside rcore when nlcc), rhoc and rho_core_paw for PAW.
void set_rho_core();
// Outward Dirac integration at a fixed energy: w(:, 1) large, w(:, 2) small component.
void dir_outward(int ndm, int mesh, int l, double j, double e, double dx, fview<double, 2> w,
                 fview<const double, 1> r, fview<const double, 1> rab, fview<const double, 1> vpot);

}  // namespace sorvane
