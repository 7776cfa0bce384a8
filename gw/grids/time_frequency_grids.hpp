// The imaginary time and frequency grids of the GW program with their quadrature weights, the
// frequency grid of the multipole fit and the optional grid of G, built once from the run
// options; and the Gauss-Legendre and Gauss-Laguerre rules they are made of.
//
// Every array over -k..k holds point i at index i (point 0 in the middle); the grids are
// symmetric, point -i the mirror of point i, unless a kind says otherwise.
#pragma once

#include "gw/quasiel/quasiel_options.hpp"
#include "platform/farray.hpp"

namespace sorvane::quasiel {

struct times_freqs {
  int grid_time = 0;  // 0 Legendre, 1 Laguerre, 2 Legendre per half, 3 uniform, 4 midpoints
  int grid_freq = 0;  // as grid_time, and 5 double grid, 6 multi-level grid, 7 tangent grid
  int n = 0;          // positive points of both grids (the enlarged count for grids 5 and 6)
  double tau = 0.0, omega = 0.0;
  farray<double, 1> time_nodes, time_weights;  // -n..n
  farray<double, 1> freq_nodes, freq_weights;  // -n..n
  bool l_fft_timefreq = false;
  bool l_fourier_fit_time = false;  // time grid 0 ends in two points at +-r_tau tau
  bool l_fourier_fit_freq = false;  // frequency grid 0 ends in two points at +-r_omega omega
  double r_tau = 0.0, r_omega = 0.0, g_tau = 0.0, g_omega = 0.0;
  int grid_fit = 0;  // 0 the frequency grid itself, 1 uniform, 2 Gauss-Legendre
  double omega_fit = 0.0;
  int n_grid_fit = 0;
  farray<double, 1> fit_nodes;  // -n_grid_fit..n_grid_fit
  // Grid 5: the coarse point each point belongs to (negated on the negative side), and the
  // factor with which it enters a sum over the coarse points.
  farray<int, 1> coarse_index;
  farray<double, 1> coarse_fraction;
  int second_grid_n = 0;  // m
  int second_grid_i = 0;  // I
  bool l_g_grid = false;
  double omega_g = 0.0;
  int n_g = 0;
  farray<double, 1> freq_nodes_g, freq_weights_g, coarse_fraction_g;  // -n_g..n_g
  int grid_freq_g = 0;
  int second_grid_n_g = 0, second_grid_i_g = 0;
  farray<int, 1> coarse_index_g;
  farray<double, 1> freqs_coarse;    // the coarse frequency each point stands for, -n..n
  farray<double, 1> freqs_coarse_g;  // -n_g..n_g
  int grid_levels = 0;               // L of grid 6
};

// The positive point count of a frequency grid of kind grid with n intervals: grid 5
// n + (2I + 1)m, grid 6 n + (mI - I)L (n when I is 0), the others n.
int enlarged_point_count(int grid, int n, int m, int i, int levels);

// Builds tf from the options (printing "DB1".."DB3", "TIME:" for time grid 0, "N:", "Omega:",
// "freq:" and "weight:" lines on unit 6). For frequency grids 5 and 6, o.n becomes the enlarged
// count. A double or multi-level grid whose walk does not give that count is fatal ("ERROR ").
void setup_timefreq(times_freqs& tf, input_options& o);

// Releases every array of tf; the scalars stay.
void free_memory_times_freqs(times_freqs& tf);

// The n-point Gauss-Legendre rule on [-1, 1]: nodes x(1..n) descending, weights w(1..n).
// Newton's iteration from Tricomi's estimate of each root is bounded; a node that does not
// converge is fatal.
void legzo(int n, fview<double, 1> x, fview<double, 1> w);

// The n-point Gauss-Laguerre rule on [0, inf) for the weight exp(-x): nodes ascending.
void lagzo(int n, fview<double, 1> x, fview<double, 1> w);

}  // namespace sorvane::quasiel
