// The few FFTW 2 (double precision) functions the small-box transforms call, under the names
// they carry in our renamed copy of the library (prefix "sv2_", see cmake/Fftw2.cmake), so that
// FFTW 2 and FFTW 3 live in one program. The original fftw.h is never included: its names are
// those of FFTW 3.
#pragma once

#include <complex>

extern "C" {

struct sv2_fftw_plan_record;    // FFTW 2's fftw_plan_struct
struct sv2_fftwnd_plan_record;  // FFTW 2's fftwnd_data
using sv2_fftw_plan = sv2_fftw_plan_record*;
using sv2_fftwnd_plan = sv2_fftwnd_plan_record*;

// fftw_complex of the double-precision FFTW 2 is two doubles, real part first, as
// std::complex<double>. The direction is FFTW 2's enum fftw_direction, an int.
sv2_fftw_plan sv2_fftw_create_plan(int n, int dir, int flags);
void sv2_fftw(sv2_fftw_plan plan, int howmany, std::complex<double>* in, int istride, int idist,
              std::complex<double>* out, int ostride, int odist);
void sv2_fftw_destroy_plan(sv2_fftw_plan plan);

sv2_fftwnd_plan sv2_fftwnd_create_plan(int rank, const int* n, int dir, int flags);
void sv2_fftwnd(sv2_fftwnd_plan plan, int howmany, std::complex<double>* in, int istride, int idist,
                std::complex<double>* out, int ostride, int odist);
void sv2_fftwnd_destroy_plan(sv2_fftwnd_plan plan);

}  // extern "C"

namespace sorvane::fftw2 {

inline constexpr int forward = -1;  // FFTW_FORWARD
inline constexpr int backward = 1;  // FFTW_BACKWARD
inline constexpr int estimate = 0;  // FFTW_ESTIMATE
inline constexpr int in_place = 8;  // FFTW_IN_PLACE

}  // namespace sorvane::fftw2
