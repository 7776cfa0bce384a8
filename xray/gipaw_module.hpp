// The set-up module of the GIPAW magnetic response (NMR shifts, hyperfine couplings) that comes
// with the reconstruction data: its namelist inputgipaw, the set-up gipaw_setup (reconstruction
// data of every species, projectors, radial integrals, angular-momentum matrices, the core
// contribution to the shift), the allocation, file and timer services, and spline and
// polynomial routines on radial meshes. Nothing in absorbix calls it.
#pragma once

#include <complex>
#include <span>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "platform/namelist.hpp"

namespace sorvane::gipaw_module {

inline constexpr int max_species = 10;
inline constexpr int max_isotopes = 20000;

// ---- namelist inputgipaw ----
inline std::string job;
inline std::string tmp_dir;  // the prefix is io_files::prefix (input "prefix")
inline double conv_threshold = 1e-14;
inline double q_gipaw = 0.01;
inline int iverbosity = 0;
inline std::string filcurr, filfield;
inline std::vector<std::string> file_reconstruction(max_species);
inline bool use_nmr_macroscopic_shape = true;
inline farray<double, 2> nmr_macroscopic_shape(3, 3);
inline int isolve = 0;  // spline_ps is interpolation_tables::spline_ps
inline farray<double, 1> q_efg(max_species);
inline std::string hfi_output_unit;
inline farray<int, 1> hfi_isotope(max_isotopes);
inline farray<double, 1> hfi_nuclear_g_factor(max_isotopes);
inline bool radial_integral_splines = true;
inline bool hfi_via_reconstruction_only = true;
inline int hfi_extrapolation_npoints = 10000;

// ---- arrays of the module ----
inline farray<std::complex<double>, 2> evq;    // (npwx npol, nbnd)
inline farray<double, 4> j_bare;               // (dense points, 3, 3, nspin)
inline farray<double, 3> b_ind_r;              // (dense points, 3, 3)
inline farray<std::complex<double>, 3> b_ind;  // (ngm, 3, 3)
inline farray<std::complex<double>, 2> paw_becp2;
// (channel, channel, species)
inline farray<double, 3> radial_integral_diamagnetic, radial_integral_paramagnetic;
inline farray<double, 3> radial_integral_diamagnetic_so, radial_integral_paramagnetic_so;
inline farray<double, 3> radial_integral_rmc;
inline farray<double, 2> lx, ly, lz;  // (9, 9) r x grad in real harmonics, l <= 2
inline farray<double, 2> gipaw_radii{fbounds(1, max_species), fbounds(0, 3)};
inline double delta_e_gap = 0.0;  // twice the occupied band width, at least 0.01 (Ry)
inline farray<double, 1> core_shift(max_species);  // core contribution to the shift (1)

inline constexpr double alpha = 0.007297352567899266;       // fine-structure constant
inline constexpr double core_constant = 17.75045394897461;  // alpha^2/3 in ppm

// Every default of the namelist (tmp_dir from SORVANE_TMPDIR, else "./scratch/").
void set_gipaw_defaults();
namelist::group inputgipaw_group();
void gipaw_readin();
void gipaw_bcast_input();
void gipaw_allocate();
void gipaw_openfil();
void gipaw_summary();
void print_clock_gipaw();
void gipaw_setup();
void test_symmetries(fview<const int, 3> s, int nsym);

// The radial integrals of species nt over its grid, channel pairs of equal l (step 7 of the
// set-up), into the five arrays (allocated by the caller).
void gipaw_radial_integrals(int nt);
// lx, ly, lz: <Y_a| (r x grad)_i |Y_b> over the nine real harmonics (ylmr2 order), real and
// antisymmetric; L = -i (r x grad).
void angular_momentum_matrices();
// The core contribution to the shift of species nt (1, not ppm): alpha^2/3 sum over the core
// orbitals of 2(2l+1) int u^2/r dr.
double core_contribution(int nt);

// a := inverse of a (n x n, column-major) by LU.
void invert(fview<double, 2> a, int n);
// ye(k) = P(xe(k)), P the polynomial of degree p through (x(j), y(j)), j = 1..p+1.
void radial_extrapolation(std::span<const double> x, std::span<const double> y,
                          std::span<const double> xe, std::span<double> ye, int p);
long locate(std::span<const double> xx, double x);
double splint_integr(std::span<const double> x, std::span<const double> y,
                     std::span<const double> y2, double t);
double spline_integration(std::span<const double> x, std::span<const double> y);
double spline_integration_mirror(std::span<const double> x, std::span<const double> y);
double spline_mirror_extrapolate(std::span<const double> x, std::span<const double> y, double t);
// ke = l(l+1) f/r^2 - f'' and df = d(f/r)/dr with splinelib splines.
void radial_kinetic_energy(int l, std::span<const double> r, std::span<const double> f,
                           std::span<double> ke);
void radial_derivative(std::span<const double> r, std::span<const double> f, std::span<double> df);

}  // namespace sorvane::gipaw_module
