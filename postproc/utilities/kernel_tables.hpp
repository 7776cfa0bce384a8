// Generators of the kernel tables of the non-local correlation functionals: "vdW_kernel_table"
// (vdW-DF) and "rVV10_kernel_table" (rVV10).
//
// Both tables tabulate, for each of the 210 unordered pairs of a fixed 20-point q mesh, the
// kernel phi(k) on 1025 points k_m = m 2 pi/r_c of reciprocal space (the radial transform of the
// real-space kernel on 1024 intervals up to r_c = 100 bohr) and its natural cubic-spline second
// derivatives. The pairs are shared among the processes of a communicator and collected on rank
// 0, which alone writes the file; each pair is computed the same way on any process count, so
// the file does not depend on it.
#pragma once

#include <mpi.h>

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::kernel_tables {

inline constexpr int n_q = 20;
inline constexpr int n_pairs = n_q * (n_q + 1) / 2;  // 210
inline constexpr int n_r = 1024;
inline constexpr double r_c = 100.0;
inline constexpr double dr = r_c / n_r;
inline constexpr int n_nodes = 256;

extern const std::array<double, n_q> vdw_q_mesh;
extern const std::array<double, n_q> rvv10_q_mesh;

// Pair p (1-based) is (i, j) with i the larger index: (1,1), (2,1), (2,2), (3,1), ...
std::array<int, 2> pair_of(int p);

// First and last pair of each process (rows 1..nproc). Past 210 processes, the vdW-DF scheme
// repeats pair 210 (repeat_last) and the rVV10 scheme gives empty blocks (first = last + 1).
farray<int, 2> proc_indices(int nproc, bool repeat_last);

// Gauss-Legendre nodes (ascending) and weights of order n on [x1, x2].
void gauss_legendre(int n, double x1, double x2, std::vector<double>& x, std::vector<double>& w);

// The vdW-DF angular quadrature: nodes a = tan(theta) on (0, 64), their weights and the table
// of combined weights W(n, m) of the double sum.
struct vdw_quadrature {
  std::vector<double> a, a2, w;
  farray<double, 2> weights;  // n_nodes x n_nodes
};
vdw_quadrature make_vdw_quadrature();

// The vdW-DF kernel phi(d1, d2) by the double sum over the quadrature.
double vdw_phi(const vdw_quadrature& q, double d1, double d2);

// The rVV10 real-space kernel at r for the pair (q1, q2).
double rvv10_phi(double q1, double q2, double r);

// In place: phi(r_n), n = 0..1024, becomes its radial transform at k_m = m 2 pi/r_c.
void radial_fft(std::span<double> phi);

// Natural cubic-spline second derivatives of y(k_m) on the uniform k grid (both ends 0).
void second_derivatives(std::span<const double> y, std::span<double> y2);

// Writes the columns of a 1025-row matrix on unit, one "(1p4e23.14)" statement each; the first
// failed statement stops the run through errore(routine, "Writing table file", |status|).
void write_data(int unit, fview<const double, 2> block, std::string_view routine);

// The whole tables, collective over comm.
void generate_kernel(MPI_Comm comm);
void nonlocmakeb_kernel_table(MPI_Comm comm);

}  // namespace sorvane::kernel_tables
