// FFT grid lengths (module fft_support) and the one fatal-error exit of the FFT subsystem.
#pragma once

#include <optional>
#include <string_view>

namespace sorvane {

// ierr <= 0: returns at once, printing nothing. Otherwise prints the framed message on unit 6 of
// this process, whatever its rank, then aborts every process of the run with ierr as the code.
void fftx_error(std::string_view calling_routine, std::string_view message, int ierr);

}  // namespace sorvane

namespace sorvane::fft_support {

// True when nr >= 1 has no prime factor other than 2, 3 and 5.
bool allowed(int nr);

// The smallest allowed length not below nr (and a multiple of np when given). Fatal above 2049.
int good_fft_order(int nr, std::optional<int> np = std::nullopt);

// The leading dimension to allocate for a transform of length n: n itself.
int good_fft_dimension(int n);

}  // namespace sorvane::fft_support
