// The products shared by add_vuspsi and s_psi_: per atom X * <beta|psi> into a work array in
// projector-row order, then one product with all projectors, added to a block. Internal to the
// two operators.
#pragma once

#include <complex>
#include <functional>

#include "platform/farray.hpp"

namespace sorvane::projector_products {

using cplx = std::complex<double>;

// Whether species nt takes part.
using species_filter = std::function<bool(int nt)>;
// The per-atom accessors below are callbacks: each of the two operators hands its own
// coefficients (D or q) to the one product scheme.
// The real nh x nh coefficients of atom na (species nt), and their leading dimension.
struct real_coefficients {
  std::function<const double*(int nt, int na)> block;
  long ld = 0;
};
// The four 2x2 spin blocks (uu, ud, du, dd) of atom na; a null block is absent (zero).
struct spin_coefficients {
  std::function<void(int nt, int na, const cplx* blocks[4])> blocks;
  long ld = 0;
};

// Gamma point: real projections becp.r (possibly distributed over becp.comm in blocks of
// bands), real products on the 2n x nkb real view of vkb. routine/message: the allocation error.
void gamma_scheme(const char* routine, const char* message, int lda, int n, int m,
                  const species_filter& use, const real_coefficients& x, fview<cplx, 2> out);
// General k point: complex projections becp.k. single_band_gemv: m = 1 by a matrix-vector
// product.
void k_scheme(const char* routine, const char* message, int lda, int n, int m,
              const species_filter& use, const real_coefficients& x, bool single_band_gemv,
              fview<cplx, 2> out);
// Spinors: projections becp.nc (nkb, npol, bands); out viewed as lda x (npol m).
void nc_scheme(const char* routine, const char* message, int lda, int n, int m,
               const species_filter& use, const spin_coefficients& x, fview<cplx, 2> out);

}  // namespace sorvane::projector_products
