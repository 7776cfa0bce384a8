// Small-box FFT: the inverse 3-D transform of the box around one atom, finished in x and y only
// on the box planes this process holds; and the thin layer over FFTW 2 it is made of.
#pragma once

#include <array>
#include <complex>
#include <span>

#include "fft/fftw2.hpp"

namespace sorvane {

using fftw2_plan = sv2_fftw_plan;      // 1-D plan, null when none
using fftwnd2_plan = sv2_fftwnd_plan;  // 2-D or 3-D plan, null when none

// Plans are in place and estimate-only; direction < 0 forward, else backward. A plan that cannot
// be made is left null with a warning on standard error; nothing here stops the run.
void create_plan_1d(fftw2_plan& plan, int n, int direction);
// Destroys a plan and leaves the handle null (a null handle gets a warning).
void destroy_plan_1d(fftw2_plan& plan);
// Lengths nx (fastest) and ny.
void create_plan_2d(fftwnd2_plan& plan, int nx, int ny, int direction);
void destroy_plan_2d(fftwnd2_plan& plan);
// Lengths nx (fastest), ny and nz.
void create_plan_3d(fftwnd2_plan& plan, int nx, int ny, int nz, int direction);
void destroy_plan_3d(fftwnd2_plan& plan);

// howmany in-place transforms with the given stride and distance; a null plan does nothing.
void fftw_inplace_drv_1d(fftw2_plan plan, int howmany, std::complex<double>* data, int stride,
                         int distance);
void fftw_inplace_drv_2d(fftwnd2_plan plan, int howmany, std::complex<double>* data, int stride,
                         int distance);
void fftw_inplace_drv_3d(fftwnd2_plan plan, int howmany, std::complex<double>* data, int stride,
                         int distance);

// For each of nz planes (ldx*ldy apart), the transforms of its ny rows (stride 1, distance ldx).
void fft_x_stick(fftw2_plan plan, std::complex<double>* data, int nx, int ny, int nz, int ldx,
                 int ldy);
// One transform with stride ldx.
void fft_y_stick(fftw2_plan plan, std::complex<double>* data, int ny, int ldx);
// count transforms with stride 1 and distance ldz.
void fft_z_stick(fftw2_plan plan, std::complex<double>* data, int ldz, int count);
// ny row transforms of one plane (stride 1, distance ldx); nx and nz are not read.
void fft_x_stick_single(fftw2_plan plan, std::complex<double>* data, int nx, int ny, int nz,
                        int ldx);
// One transform with stride 1.
void fft_z_stick_single(fftw2_plan plan, std::complex<double>* data);

}  // namespace sorvane

namespace sorvane::fft_smallbox {

// Three slots keyed by (nx, ny, nz, number of local planes), each with backward z, x and y
// plans, replaced first in, first out. Empty keys are -1. The plans are made once per length
// and kept for the run; slots of the same lengths share them, and a replaced slot only takes
// other handles.
struct cft_b_cache {
  std::array<std::array<int, 4>, 3> keys;
  std::array<fftw2_plan, 3> z{}, x{}, y{};
  int next = 1;  // slot filled on the next miss, 1 to 3
  cft_b_cache() {
    for (auto& k : keys) k.fill(-1);
  }
};
inline cft_b_cache cft_b_plans;

// The single plan set of cft_b_omp and the lengths it was made for.
struct cft_b_omp_set {
  fftw2_plan z = nullptr, x = nullptr, y = nullptr;
  int nz = 0, nx = 0, ny = 0;
};
inline cft_b_omp_set cft_b_omp_plans;

// Inverse (sign >= 0, exponent +i, no scaling) transform of the box f (point (i, j, k) at
// i + (j-1)*ldx + (k-1)*ldx*ldy, nz planes): z over the whole box, then y and x on planes
// first ... last only (none when last < first). The other planes keep the z step's result.
void cft_b(std::span<std::complex<double>> f, int nx, int ny, int nz, int ldx, int ldy, int ldz,
           int first, int last, int sign);

// Makes the z, x and y plans of cft_b_omp once; plans once made are kept.
void cft_b_omp_init(int nx, int ny, int nz);
// cft_b with the plans of cft_b_omp_init.
void cft_b_omp(std::span<std::complex<double>> f, int nx, int ny, int nz, int ldx, int ldy, int ldz,
               int first, int last, int sign);

}  // namespace sorvane::fft_smallbox
