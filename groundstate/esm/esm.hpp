// The effective screening medium: the planned transforms along the surface normal and the
// operations the set-up, the potentials, the Ewald sum, the forces and the SCF cycle call when
// esm::esm_active is set. The settings and the in-plane maps are in structure/esm_settings.hpp.
//
// Geometry: the normal is the z axis, the cell length along it Lz = alat * at(3,3), the cell
// edges at +-Lz/2 around the first grid plane z = 0; the in-plane wave vector of a Miller pair
// (n1, n2) uses the x and y components of the first two reciprocal vectors only. Every column of
// G vectors along the normal (one in-plane pair) lies on one process.
#pragma once

#include <complex>
#include <span>
#include <string_view>

#include "fft/fft_scalar.hpp"
#include "platform/farray.hpp"
#include "structure/esm_settings.hpp"

namespace sorvane::esm_cft {
inline int cft_ready = 0;                              // 1 once both plans are made
inline fft_scalar::plan_handle cft_plan_fw = nullptr;  // exponent sign -1
inline fft_scalar::plan_handle cft_plan_bw = nullptr;  // exponent sign +1

// Plans nsl transforms of length n, columns d apart (estimate only, on scratch arrays), in
// place of the previous plans.
void esm_cft_1z_init(int nsl, int n, int d);
// direction < 0: g = (1/n) sum_j f(j) exp(-2 pi i j k / n); > 0: g = sum_k f(k) exp(+2 pi i j k/n),
// unscaled; 0: g unchanged. f and g are distinct arrays of nsl * d values.
void esm_cft_1z(std::span<const std::complex<double>> f, int nsl, int n, int d, int direction,
                std::span<std::complex<double>> g);
}  // namespace sorvane::esm_cft

namespace sorvane::esm {

// In-plane maps and the transforms along the normal; after the G vectors are generated.
void esm_init();
// exp(x) * erfc(y) without overflow.
double exp_erfc(double x, double y);

// The medium's block of the run summary.
void esm_summary();
// Planar averages of the density and potentials to "<prefix>.esm1" after a converged cycle.
void esm_printpot();
// Hartree energy (Ry, summed over the band group) and potential (into aux, the dense-grid
// reciprocal array, 0 away from the G vectors) of the density rhog (ngm, nspin).
void esm_hartree(fview<const std::complex<double>, 2> rhog, double& ehart,
                 std::span<std::complex<double>> aux);
// The column step of esm_hartree: potential columns (nr3, ng_plane; factor e^2 included) of the
// density columns, column p holding pair plane_mill(:, p) along kz (entry iz = n3 + 1, n3 < 0
// wrapped by nr3). Every column is complete.
void esm_hartree_columns(fview<const std::complex<double>, 2> rho_columns,
                         fview<std::complex<double>, 2> v_columns);
// The column step of esm_local: the long-range local potential columns (nr3, ng_plane).
void esm_local_columns(fview<std::complex<double>, 2> vg);
// Adds the long-range local potential of the ions' unit Gaussians to aux (dense-grid reciprocal
// array, at nl and, at Gamma, the conjugate at nlm).
void esm_local(std::span<std::complex<double>> aux);
// Ewald energy of the ions (Ry), summed over the band group.
double esm_ewald();
// This process's share of the real-space Ewald sum of the periodic lattice (with the self
// term), and that of the smooth medium; ewaldr is set.
void esm_ewaldr_pbc(double alpha, double& ewaldr);
void esm_ewaldr_bc4(double alpha, double& ewaldr);
// Ewald splitting parameter (bohr^-2) forced on esm_ewald when positive (tests); 0 searches it.
inline double esm_ewald_forced_alpha = 0.0;
// Adds this process's share of the local-potential forces of the density in aux (dense-grid
// reciprocal array, rho(G) at nl and, at Gamma, nlm), then rebuilds the total local potential.
void esm_force_lc(std::span<const std::complex<double>> aux, fview<double, 2> forcelc);
// The column step of esm_force_lc: adds the forces (3, nat) of the density columns (nr3,
// ng_plane) laid out as in esm_hartree_columns; f = 2 when the columns hold half of the in-plane
// pairs (Gamma), whose partners -G are implied, else 1. The (0, 0) column is always complete.
void esm_force_lc_columns(fview<const std::complex<double>, 2> rho_columns, double f,
                          fview<double, 2> forcelc);
// Ewald forces on the ions (Ry/bohr), summed over the band group: minus the gradient of
// esm_ewald.
void esm_force_ew(fview<double, 2> forceion);
// This process's share of the real-space Ewald forces, added to forceion.
void esm_force_ewr_pbc(double alpha, fview<double, 2> forceion);
void esm_force_ewr_bc4(double alpha, fview<double, 2> forceion);

// Smooth-medium real-space kernels of the in-plane wave number g, parameters a (esm_a), s (the
// square root of the Ewald parameter), z1 (boundary plane), heights z and zp, in-plane distance
// rho (bohr). Digits: 1 below z1, 2 at or above it, for z then zp.
using esm_kernel = double (*)(double g, double a, double s, double z1, double z, double zp,
                              double rho);
double vl11(double g, double a, double s, double z1, double z, double zp, double rho);
double vl22(double g, double a, double s, double z1, double z, double zp, double rho);
double vl11j0(double g, double a, double s, double z1, double z, double zp, double rho);
double vl12j0(double g, double a, double s, double z1, double z, double zp, double rho);
double vl21j0(double g, double a, double s, double z1, double z, double zp, double rho);
double vl22j0(double g, double a, double s, double z1, double z, double zp, double rho);
double vl11j1(double g, double a, double s, double z1, double z, double zp, double rho);
double vl12j1(double g, double a, double s, double z1, double z, double zp, double rho);
double vl21j1(double g, double a, double s, double z1, double z, double zp, double rho);
double vl22j1(double g, double a, double s, double z1, double z, double zp, double rho);
// Derivatives in the second height of the kernels symmetrised over both orders of the pair:
// dvlXY = d/dzp [vlXY(z, zp) + vlYX(zp, z)] (j0: times J0(g rho)); at z = zp, dvl11 and dvl22
// are the total derivatives of vl11(z, z) and vl22(z, z).
double dvl11(double g, double a, double s, double z1, double z, double zp, double rho);
double dvl22(double g, double a, double s, double z1, double z, double zp, double rho);
double dvl11j0(double g, double a, double s, double z1, double z, double zp, double rho);
double dvl12j0(double g, double a, double s, double z1, double z, double zp, double rho);
double dvl21j0(double g, double a, double s, double z1, double z, double zp, double rho);
double dvl22j0(double g, double a, double s, double z1, double z, double zp, double rho);
// The smooth-medium reciprocal pair term A + B of atoms at heights zi, zj (both folded).
double bc4_pair_term(double g, double a, double s, double z1, double zi, double zj);

// Romberg integral of kernel over g in [0, b]; failure is fatal on every process.
void qromb(esm_kernel kernel, double a, double s, double z1, double z, double zp, double rho,
           double b, double& result);
// Bessel functions J0, J1.
double dbesj0(double x);
double dbesj1(double x);
// In-plane lattice vectors t = R - d0 (d0 the in-plane part of dtau folded to the nearest lattice
// point) with 1e-10 < |t|^2 <= rmax^2 (units of alat), sorted by length: r(3, mxr), r2(mxr).
void esm_rgen_2d(std::span<const double, 3> dtau, double rmax, int mxr, fview<const double, 2> at,
                 fview<const double, 2> bg, fview<double, 2> r, fview<double, 1> r2, int& nrm);

}  // namespace sorvane::esm

namespace sorvane {
// The screening medium's boundary condition (blank-padded text) is not the periodic one.
inline bool esm_bc_is_not_pbc() {
  std::string_view bc = esm::esm_bc;
  while (!bc.empty() && bc.back() == ' ') bc.remove_suffix(1);
  return bc != "pbc";
}
}  // namespace sorvane
