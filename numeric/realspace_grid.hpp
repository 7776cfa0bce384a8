// Sizes of the real-space FFT grids: the smallest sizes with factors 2, 3 and 5 that hold every
// G vector of a cutoff sphere, and the printed table of the dense and smooth grids.
#pragma once

#include <array>
#include <optional>

#include "fft/fft_types.hpp"
#include "platform/farray.hpp"

namespace sorvane {

// Sets nr1, nr2, nr3 and nr1x, nr2x, nr3x of dfft for the sphere |G|^2 <= gcutm (units of the
// reciprocal vectors bg; at the lattice vectors, both by columns), each size a multiple of
// fft_fact when given. Sizes all set beforehand (from the input) are kept and only brought to
// acceptable lengths. Computing the sizes is collective over the image (mp_images).
void realspace_grid_init(fft_types::fft_dlay_descriptor& dfft, fview<const double, 2> at,
                         fview<const double, 2> bg, double gcutm,
                         std::optional<std::array<int, 3>> fft_fact = std::nullopt);

// The table of the dense and smooth grids and of their planes on each of nproc processes,
// printed by the image's I/O process.
void realspace_grids_info(const fft_types::fft_dlay_descriptor& dfftp,
                          const fft_types::fft_dlay_descriptor& dffts, int nproc);

}  // namespace sorvane
