#include "fft/fft_error.hpp"

#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

bool unit6_is_standard_output() {
  file_units::unit_info u = file_units::inquire(6);
  return u.opened && (u.name.empty() || u.name == "/dev/stdout");
}

}  // namespace

void fftx_error(std::string_view calling_routine, std::string_view message, int ierr) {
  if (ierr <= 0) return;
  const std::string frame = fatal_frame(calling_routine, message, ierr);
  file_units::write_formatted(6, frame);
  file_units::flush(6);
  // Off the root, unit 6 usually leads to /dev/null: the user must still see why the run died.
  if (mp_world::world_rank != mp_world::world_root && !unit6_is_standard_output()) {
    std::fputs((frame + '\n').c_str(), stderr);
    std::fflush(stderr);
  }

  fatal_stop_info info;
  info.source = "fftx_error";
  info.routine = std::string(calling_routine);
  info.message = std::string(message);
  info.code = ierr;
  info.abort_code = ierr;
  info.comm = MPI_COMM_WORLD;
  fatal_stop(info);
}

}  // namespace sorvane

namespace sorvane::fft_support {

bool allowed(int nr) {
  // Lengths below 1 have no factorization; they are never acceptable.
  if (nr < 1) return false;
  constexpr int primes[5] = {2, 3, 5, 7, 11};
  int counts[5] = {0, 0, 0, 0, 0};
  long mr = nr;
  for (int i = 0; i < 5 && mr != 1; ++i) {
    const long trials = std::lround(std::log(static_cast<double>(mr)) / std::log(primes[i]));
    for (long t = 0; t < trials && mr != 1; ++t) {
      if (mr % primes[i] == 0) {
        mr /= primes[i];
        ++counts[i];
      }
    }
  }
  long long product = mr;
  for (int i = 0; i < 5; ++i)
    for (int c = 0; c < counts[i]; ++c) product *= primes[i];
  if (product != nr) fftx_error(" allowed ", " what ?!? ", 1);
  return mr == 1 && counts[3] == 0 && counts[4] == 0;
}

int good_fft_order(int nr, std::optional<int> np) {
  // A zero multiple would divide by zero; a negative one has the multiples of its magnitude.
  if (np && *np == 0) fftx_error(" good_fft_order ", " wrong np ", 1);
  constexpr int nfftx = 2049;
  // Below 1 nothing is acceptable, so the search may as well start at 1.
  int n = nr < 1 ? 1 : nr;
  while (true) {
    if (allowed(n) && (!np || n % *np == 0)) break;
    if (n > nfftx) break;
    ++n;
  }
  if (n > nfftx) fftx_error(" good_fft_order ", " fft order too large ", n);
  return n;
}

int good_fft_dimension(int n) { return n; }

}  // namespace sorvane::fft_support
