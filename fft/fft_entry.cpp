/*
 * Turns a grid kind given as text into a direction code and a timer, and passes the data on to
 * fft_parallel, or to fft_smallbox for the box of one atom. The general entry points differ in the
 * sign they give two shared helpers: +1 towards real space, -1 towards G space. The helpers look
 * the kind up in a table and stop the run on an unknown name before starting a timer. The box
 * entry bypasses the table, which has no row for its kind.
 */
#include "fft/fft_entry.hpp"

#include <array>
#include <string>

#include "fft/fft_error.hpp"
#include "fft/fft_parallel.hpp"
#include "fft/fft_smallbox.hpp"
#include "runtime/clocks.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

struct grid_kind {
  std::string_view name;
  std::string_view timer;
  bool wave;  // wave sticks only (isgn +-2), task groups when the layout has them
};

// A new row is enough for invfft_x and fwfft_x to accept a kind; with wave = true the batch calls
// accept it too.
constexpr std::array<grid_kind, 5> grid_kinds = {{{"Dense", "fft", false},
                                                  {"Smooth", "ffts", false},
                                                  {"Wave", "fftw", true},
                                                  {"Custom", "fftc", false},
                                                  {"CustomWave", "fftcw", true}}};

// Null means the name is not in the table, so callers test the result before reading it. The
// pointer refers to the constant table and stays valid for the whole run.
const grid_kind* find_kind(std::string_view grid_type) {
  const std::string_view k = trim_trailing(grid_type);
  for (const auto& g : grid_kinds)
    if (g.name == k) return &g;
  return nullptr;
}

void transform(const char* routine, std::string_view grid_type, std::span<std::complex<double>> f,
               const fft_types::fft_dlay_descriptor& dfft, int sign) {
  const grid_kind* g = find_kind(grid_type);
  if (!g) fftx_error(routine, " unknown grid: " + std::string(grid_type), 1);
  start_clock(g->timer);
  // "Wave" with sign -1 gives isgn -2, with task groups if the layout has them. "Dense" gives -1
  // and never asks for task groups, which tg_cft3s accepts for isgn +-2 only.
  fft_parallel::tg_cft3s(f, dfft, sign * (g->wave ? 2 : 1), g->wave && dfft.use_tg);
  stop_clock(g->timer);
}

void transform_many(const char* routine, std::string_view grid_type,
                    std::span<std::complex<double>> f, int nb, long stride,
                    const fft_types::fft_dlay_descriptor& dfft, int sign) {
  const grid_kind* g = find_kind(grid_type);
  if (!g) fftx_error(routine, " unknown grid: " + std::string(grid_type), 1);
  if (!g->wave) fftx_error(routine, " batches of wave grids only: " + std::string(grid_type), 1);
  if (dfft.use_tg) fftx_error(routine, " batches without task groups only ", 1);
  start_clock(g->timer);
  fft_parallel::cft3s_many(f, nb, stride, dfft, 2 * sign);
  stop_clock(g->timer);
  // Every grid of the batch counts as one call of the kind's timer, as one invfft_x or fwfft_x
  // per grid would count it: the time report shows the same number of calls either way.
  for (int b = 1; b < nb; ++b) {
    start_clock(g->timer);
    stop_clock(g->timer);
  }
}

}  // namespace

void invfft_many(std::string_view grid_type, std::span<std::complex<double>> f, int nb, long stride,
                 const fft_types::fft_dlay_descriptor& dfft) {
  transform_many(" invfft_many ", grid_type, f, nb, stride, dfft, +1);
}

void fwfft_many(std::string_view grid_type, std::span<std::complex<double>> f, int nb, long stride,
                const fft_types::fft_dlay_descriptor& dfft) {
  transform_many(" fwfft_many ", grid_type, f, nb, stride, dfft, -1);
}

void invfft_x(std::string_view grid_type, std::span<std::complex<double>> f,
              const fft_types::fft_dlay_descriptor& dfft) {
  if (trim_trailing(grid_type) == "Box") fftx_error(" invfft ", " incorrect CALL for Box fft ", 1);
  transform(" invfft ", grid_type, f, dfft, +1);
}

void fwfft_x(std::string_view grid_type, std::span<std::complex<double>> f,
             const fft_types::fft_dlay_descriptor& dfft) {
  transform(" fwfft ", grid_type, f, dfft, -1);
}

void invfft_b(std::string_view grid_type, std::span<std::complex<double>> f,
              const fft_types::fft_dlay_descriptor& dfftb, int ia) {
  if (trim_trailing(grid_type) != "Box")
    fftx_error(" invfft ", " inconsistent call for Box fft ", 1);
  // All three arrays are checked because all three are read below. An index below 1 is reported
  // with code 1, since fftx_error returns without stopping for a code of 0 or less.
  if (ia < 1 || ia > dfftb.box_nplanes.size() || ia > dfftb.box_first_plane.size() ||
      ia > dfftb.box_last_plane.size())
    fftx_error(" invfft ", " atom index out of range ", ia < 1 ? 1 : ia);
  // The timer also runs when this process holds no box plane, so the call still counts there.
  start_clock("fftb");
  if (dfftb.box_nplanes(ia) > 0)
    fft_smallbox::cft_b(f, dfftb.nr1, dfftb.nr2, dfftb.nr3, dfftb.nr1x, dfftb.nr2x, dfftb.nr3x,
                        dfftb.box_first_plane(ia), dfftb.box_last_plane(ia), 1);
  stop_clock("fftb");
}

}  // namespace sorvane
