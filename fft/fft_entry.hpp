// The transform entry points: every transform between G space and real space goes through
// invfft_x or fwfft_x with the kind of grid named in words, and the inverse transform of the
// small box around one atom through invfft_b.
//
// Kinds (compared case-sensitively, trailing blanks ignored): "Dense", "Smooth" and "Custom"
// transform all sticks of the layout (isgn +-1); "Wave" and "CustomWave" only its wave sticks
// (isgn +-2), as task-group transforms of ntg bands when the layout has task groups. The caller
// passes the layout that matches the kind. Collective over the layout's processes.
#pragma once

#include <complex>
#include <span>
#include <string_view>

#include "fft/fft_types.hpp"

namespace sorvane {

// f holds this process's sticks on entry and its planes on return.
void invfft_x(std::string_view grid_type, std::span<std::complex<double>> f,
              const fft_types::fft_dlay_descriptor& dfft);

// f holds this process's planes on entry and its sticks, divided by the number of grid points,
// on return.
void fwfft_x(std::string_view grid_type, std::span<std::complex<double>> f,
             const fft_types::fft_dlay_descriptor& dfft);

// nb grids of kind "Wave" or "CustomWave" at once, grid b at f[b*stride], on a layout without
// task groups (see fft_parallel::cft3s_many, wave_batch and wave_batch_stride): each grid as
// invfft_x / fwfft_x would leave it, the transposes of all of them in one all-to-all.
void invfft_many(std::string_view grid_type, std::span<std::complex<double>> f, int nb, long stride,
                 const fft_types::fft_dlay_descriptor& dfft);
void fwfft_many(std::string_view grid_type, std::span<std::complex<double>> f, int nb, long stride,
                const fft_types::fft_dlay_descriptor& dfft);

// Kind "Box": the inverse transform of the box of atom ia (1-based), finished on the box planes
// this process holds; a process that holds none of them does nothing. Local to each process.
void invfft_b(std::string_view grid_type, std::span<std::complex<double>> f,
              const fft_types::fft_dlay_descriptor& dfftb, int ia);

}  // namespace sorvane
