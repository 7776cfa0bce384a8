// Accuracy of a blip conversion: the converted orbital against its plane-wave sum at random
// points of the cell (value, three gradient components, Laplacian), as normalized overlaps over
// 12 blocks of n_points_for_test points, printed with their statistical errors.
#pragma once

#include <mpi.h>

#include <complex>
#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::blip_accuracy {

using cplx = std::complex<double>;

// Points per block; 0 (the default) turns the test off.
inline int n_points_for_test = 0;

// Knuth's floating-point lagged-Fibonacci generator (lags 100 and 37, buffer of 1009).
void init_rng(int seed);
double ranx();
void gen_ran_array(std::span<double> aa, int n);  // n >= 100

// Mean A(o, q) and mean of squares B(o, q) of the block overlaps; o = 1, 2 (the first and second
// real orbital in psic), q = 1..5 (value, gradient x, y, z, Laplacian). Kept on the converting
// process until print_overlap.
inline farray<double, 2> overlap_mean{2, 5};
inline farray<double, 2> overlap_square{2, 5};

// The test on the converting process, right after a transform of the blip module (whose Miller
// indices and psic it reads): g2 the squared lengths of the gathered G vectors (2 pi/alat)^2,
// evc_g the orbital converted, evc_g2 the second real orbital (empty when there is none).
void blip_accuracy_test(std::span<const double> g2, std::span<const cplx> evc_g,
                        std::span<const cplx> evc_g2);

// Mean and error as text: the mean to the place of the error's leading digit, that digit in
// parentheses (0.999912, 0.000023 -> " 0.99991(2)"), or an "ERROR: ..." text.
std::string write_mean(double mean, double error);

// The statistics of orbital o of process node arrive on ionode_id, which prints the five
// overlaps (not for o = 2 when its psic holds one orbital). Every process of comm calls it.
void print_overlap(int node, int o, int mpime, int ionode_id, MPI_Comm comm);

}  // namespace sorvane::blip_accuracy
