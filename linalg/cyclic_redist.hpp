// Conversions between the block layout of an la_descriptor and its cyclic row layout (global
// row g on the grid process of rank (g - 1) mod P, as local row (g - 1) / P + 1, all columns).
//
// a is the cyclic array (leading dimension lda, at least the descriptor's nrlx), b the local
// block (leading dimension ldb). nca and ncb, the declared column counts, are not used. The
// descriptor's n is the order converted; it must be at least the number of grid processes.
// Collective over the descriptor's grid_comm, whose ranks must be the grid ranks; an inactive
// process returns at once.
#pragma once

#include <complex>

#include "linalg/distools.hpp"

namespace sorvane {

void blk2cyc_redist(int n, double* a, int lda, int nca, const double* b, int ldb, int ncb,
                    const la_descriptor& desc);
void cyc2blk_redist(int n, const double* a, int lda, int nca, double* b, int ldb, int ncb,
                    const la_descriptor& desc);
void blk2cyc_zredist(int n, std::complex<double>* a, int lda, int nca,
                     const std::complex<double>* b, int ldb, int ncb, const la_descriptor& desc);
void cyc2blk_zredist(int n, const std::complex<double>* a, int lda, int nca,
                     std::complex<double>* b, int ldb, int ncb, const la_descriptor& desc);

}  // namespace sorvane
