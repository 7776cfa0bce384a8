// Plane-wave orbitals to blip coefficients: values on a regular grid of the cell that, as weights
// of a cubic B-spline centred on every grid point, reproduce the orbital (module tarvel2blip).
//
// The blip of an offset t (in grid steps) is 1 - 1.5 t^2 + 0.75 |t|^3 for |t| <= 1, (2 - |t|)^3/4
// for 1 <= |t| <= 2 and 0 beyond. The orbital at fractional coordinates s is the sum over the grid
// points (i, j, l) of a(i, j, l) phi(N1 s1 - i) phi(N2 s2 - j) phi(N3 s3 - l), periodically.
//
// Life cycle: tarvel2blip_init -> transforms, gets, evaluations -> tarvel2blip_cleanup. The
// lattice (cell_base::at, alat) and the Gamma-point flag (control_flags::gamma_only) are read at
// init. A second init without cleanup, or a cleanup without init, is fatal.
#pragma once

#include <mpi.h>

#include <array>
#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::tarvel2blip {

using cplx = std::complex<double>;

// Module state, valid between init and cleanup.
inline std::array<int, 3> blipgrid{};
inline std::array<double, 3> blipgrid_d{}, blipgrid_d2{};  // N_i as doubles and their squares
inline int n_gathered = 0;
inline farray<int, 2> g_int;                 // (3, n_gathered) Miller indices
inline farray<int, 1> map_igk_to_fft;        // 1-based position of G in psic
inline farray<int, 1> map_minus_igk_to_fft;  // of -G, Gamma-point tricks only
inline farray<int, 1> do_fft_x;              // N2*N3 flags of x lines holding a coefficient
inline farray<int, 1> do_fft_y;              // N3 flags of planes holding a coefficient
inline farray<cplx, 1> psic;                 // N1*N2*N3 blip coefficients
inline farray<double, 1> gamma;              // inverse transform of the blip, per G
inline farray<double, 2> binv;               // (3, 3): column i = b_i in 1/alat (b_i . a_j = delta)
inline std::array<double, 6> metric{};       // |b1|^2 |b2|^2 |b3|^2 2b1.b2 2b2.b3 2b1.b3
inline int norb_psic = 1;                    // real orbitals in psic after a Gamma transform
inline bool gamma_tricks = false;            // control_flags::gamma_only at init
inline bool initialized = false;

// Grid size along one axis for a largest Miller index gmax: 2*(ceil(multiplicity*gmax) + 1),
// raised to the next length with prime factors 2, 3, 5 only. Fatal above 5000.
int blip_grid_size(int gmax, double multiplicity);

// g_vec (3, n): Cartesian G vectors in 2 pi/alat. Every process of the group, same list.
void tarvel2blip_init(int n, fview<const double, 2> g_vec, double multiplicity);

// One orbital (complex; with Gamma-point tricks a real one given on half the sphere).
void tarvel2blip_transform(std::span<const cplx> psi);

// Two real orbitals (Gamma-point tricks only): the first in the real part of psic, the second in
// the imaginary part.
void tarvel2blip_transform2(std::span<const cplx> psi1, std::span<const cplx> psi2);

// psic and norb_psic of process node arrive on process ionode_id of comm (mpime: this rank);
// nothing moves when node is ionode_id. Every process of comm calls it with the same node.
void tarvel2blip_get(int node, int mpime, int ionode_id, MPI_Comm comm);

// psic at 0-based grid point (i, j, l): real part, imaginary part, complex value.
double avc1(int i, int j, int l);
double avc2(int i, int j, int l);
cplx cavc(int i, int j, int l);

// Value, Cartesian gradient (per bohr) and Laplacian (per bohr^2) of the blip expansion in psic
// at fractional coordinates r. Two real orbitals: real parts the first, imaginary the second.
void blipeval(const std::array<double, 3>& r, cplx& value, std::array<cplx, 3>& grad, cplx& lap);

void tarvel2blip_cleanup();

}  // namespace sorvane::tarvel2blip
