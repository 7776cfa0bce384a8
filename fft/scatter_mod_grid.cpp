// Whole-grid gathers and scatters of scatter_mod.
#include <mpi.h>

#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "fft/fft_error.hpp"
#include "fft/scatter_mod.hpp"
#include "runtime/clocks.hpp"

namespace sorvane::scatter_mod {

namespace {

// Complex values travel as pairs of reals.
template <class T>
constexpr int reals_per_value = std::is_same_v<T, cplx> ? 2 : 1;

// std::complex<double> is laid out as its real part followed by its imaginary part, and the
// standard lets code read it as an array of two doubles, so the cast works for cplx as well as for
// double.
template <class T>
double* reals(T* p) {
  return reinterpret_cast<double*>(p);
}
template <class T>
const double* reals(const T* p) {
  return reinterpret_cast<const double*>(p);
}

// The shortfall reported with a size error: want 100 and have 80 give 20. The cap at 2^30 keeps a
// huge shortfall inside int. Callers come here only once want is known to exceed have.
int missing(long long want, std::size_t have) {
  return static_cast<int>(std::min<long long>(want - static_cast<long long>(have), 1LL << 30));
}

// Counts and displacements of the planes of each process, in reals; the whole grid's length.
struct plane_counts {
  std::vector<int> count, displ;
  long long total = 0;
  int mine = 0;
};

// A running sum places the planes of each process right after those of the lower ranks. With
// plane_size 100, npp of 3 and 2, and two reals per value, count is {600, 400}, displ is {0, 600}
// and total is 1000.
plane_counts counts_of(const fft_dlay_descriptor& d, int reals_per, const char* routine) {
  if (d.nprocs < 1 || d.npp.size() < d.nprocs || d.my_rank < 0 || d.my_rank >= d.nprocs)
    fftx_error(routine, " wrong descriptor dimensions ", 1);
  plane_counts c;
  c.count.resize(d.nprocs);
  c.displ.resize(d.nprocs);
  for (int p = 0; p < d.nprocs; ++p) {
    const long long n = 1LL * d.plane_size * d.npp(p + 1) * reals_per;
    // Tested before the narrowing casts below, so that both the count and the displacement fit the
    // int arguments of MPI. The limit is in reals, so a complex grid reaches it with half as many
    // values as a real one.
    if (c.total + n > (1LL << 31) - 1) fftx_error(routine, " grid too large ", 1);
    c.count[p] = static_cast<int>(n);
    c.displ[p] = static_cast<int>(c.total);
    c.total += n;
  }
  c.mine = c.count[d.my_rank];
  return c;
}

// Collective over layout_comm. f_in is measured against nnr, but only the first c.mine reals are
// sent, so values stored after the planes stay behind.
template <class T>
void gather_grid(const fft_dlay_descriptor& d, std::span<const T> f_in, std::span<T> f_out) {
  constexpr int r = reals_per_value<T>;
  if (f_in.size() < std::size_t(std::max(d.nnr, 0)))
    fftx_error(" gather_grid ", " f_in too small ", missing(d.nnr, f_in.size()));
  start_clock("gather_grid");
  const plane_counts c = counts_of(d, r, " gather_grid ");
  // Lengths are compared in reals, and on every rank, although MPI_Gatherv writes the buffer on
  // root_rank only.
  if (f_out.size() * r < std::size_t(c.total))
    fftx_error(" gather_grid ", " f_out too small ", missing(c.total, f_out.size() * r));
  const int ierr =
      MPI_Gatherv(reals(f_in.data()), c.mine, MPI_DOUBLE, reals(f_out.data()), c.count.data(),
                  c.displ.data(), MPI_DOUBLE, d.root_rank, d.layout_comm);
  // Reached on success too: the code relies on fftx_error returning when ierr is MPI_SUCCESS,
  // which is zero.
  fftx_error("gather_grid", "info<>0", ierr);
  stop_clock("gather_grid");
}

template <class T>
void scatter_grid(const fft_dlay_descriptor& d, std::span<const T> f_in, std::span<T> f_out) {
  constexpr int r = reals_per_value<T>;
  if (f_out.size() < std::size_t(std::max(d.nnr, 0)))
    fftx_error(" scatter_grid ", " f_out too small ", missing(d.nnr, f_out.size()));
  start_clock("scatter_grid");
  const plane_counts c = counts_of(d, r, " scatter_grid ");
  if (f_in.size() * r < std::size_t(c.total))
    fftx_error(" scatter_grid ", " f_in too small ", missing(c.total, f_in.size() * r));
  // The test against nnr does not prove that the planes fit, so the received length, turned back
  // from reals into values, is tested as well.
  if (std::size_t(c.mine / r) > f_out.size())
    fftx_error(" scatter_grid ", " f_out too small ", missing(c.mine / r, f_out.size()));
  const int ierr =
      MPI_Scatterv(reals(f_in.data()), c.count.data(), c.displ.data(), MPI_DOUBLE,
                   reals(f_out.data()), c.mine, MPI_DOUBLE, d.root_rank, d.layout_comm);
  fftx_error("scatter_grid", "info<>0", ierr);
  // Clears what the scatter did not write. With nnr 120 and 100 received values, elements 100 to
  // 119 become zero. The max makes the range empty, not reversed, when nnr is below the received
  // length.
  std::fill(f_out.begin() + c.mine / r, f_out.begin() + std::max<long>(d.nnr, c.mine / r), T{});
  stop_clock("scatter_grid");
}

// The band descriptions must cover every process.
void check_bands(const fft_dlay_descriptor& d, std::span<const int> band_count,
                 std::span<const int> first_band, const char* routine) {
  if (band_count.size() < std::size_t(d.nprocs) || first_band.size() < std::size_t(d.nprocs))
    fftx_error(routine, " wrong band dimensions ", 1);
}

}  // namespace

// T is deduced from the spans: one real per value here, two in the cplx wrappers.
void gather_real_grid(const fft_dlay_descriptor& dfft, std::span<const double> f_in,
                      std::span<double> f_out) {
  gather_grid(dfft, f_in, f_out);
}

void gather_complex_grid(const fft_dlay_descriptor& dfft, std::span<const cplx> f_in,
                         std::span<cplx> f_out) {
  gather_grid(dfft, f_in, f_out);
}

void scatter_real_grid(const fft_dlay_descriptor& dfft, std::span<const double> f_in,
                       std::span<double> f_out) {
  scatter_grid(dfft, f_in, f_out);
}

void scatter_complex_grid(const fft_dlay_descriptor& dfft, std::span<const cplx> f_in,
                          std::span<cplx> f_out) {
  scatter_grid(dfft, f_in, f_out);
}

void cgather_sym(const fft_dlay_descriptor& d, std::span<const cplx> f_in, std::span<cplx> f_out) {
  const char* routine = " cgather_sym ";
  start_clock("cgather");
  const plane_counts c = counts_of(d, 2, routine);
  // Only the process's own planes have to be present; unlike gather_grid, nnr plays no part.
  if (f_in.size() * 2 < std::size_t(c.mine))
    fftx_error(routine, " f_in too small ", missing(c.mine, f_in.size() * 2));
  if (f_out.size() * 2 < std::size_t(c.total))
    fftx_error(routine, " f_out too small ", missing(c.total, f_out.size() * 2));
  // The barrier stands after start_clock, so time spent waiting for slower ranks is counted under
  // cgather.
  MPI_Barrier(d.layout_comm);
  const int ierr = MPI_Allgatherv(reals(f_in.data()), c.mine, MPI_DOUBLE, reals(f_out.data()),
                                  c.count.data(), c.displ.data(), MPI_DOUBLE, d.layout_comm);
  fftx_error("cgather_sym", "info<>0", ierr);
  stop_clock("cgather");
}

void cgather_sym_many(const fft_dlay_descriptor& d, std::span<const cplx> f_in,
                      std::span<cplx> f_out, std::span<const int> band_count,
                      std::span<const int> first_band) {
  const char* routine = " cgather_sym_many ";
  start_clock("cgather");
  const plane_counts c = counts_of(d, 2, routine);
  check_bands(d, band_count, first_band, routine);
  const long long ld_in = std::max(d.nnr, 0);
  const long long ld_out = 1LL * d.plane_size * d.nr3x;
  MPI_Barrier(d.layout_comm);
  int ierr = MPI_SUCCESS;
  // One collective gather per band, rooted at the band's owner. All ranks must walk the same (p,
  // j) sequence, so band_count and first_band must agree everywhere. With band_count {2, 1} and
  // first_band {1, 3}, bands 1 and 2 go to slots 1 and 2 of rank 0, and band 3 goes to slot 1 of
  // rank 1.
  for (int p = 1; p <= d.nprocs; ++p)
    for (int j = 1; j <= band_count[p - 1]; ++j) {
      const int b = first_band[p - 1] + j - 1;
      if (b < 1) fftx_error(routine, " wrong band ", 1);
      // Column b has to reach only the end of its planes, not a full nnr, so the last column may
      // be shorter.
      if (2 * static_cast<long long>(f_in.size()) < 2 * (b - 1) * ld_in + c.mine)
        fftx_error(routine, " f_in too small ", b);
      const bool root = d.my_rank == p - 1;
      if (root && 2 * static_cast<long long>(f_out.size()) < 2 * (j - 1) * ld_out + c.total)
        fftx_error(routine, " f_out too small ", j);
      // MPI reads the receive buffer argument on the root alone, so the other ranks pass null and
      // their f_out is not touched.
      ierr = MPI_Gatherv(reals(f_in.data() + (b - 1) * ld_in), c.mine, MPI_DOUBLE,
                         root ? reals(f_out.data() + (j - 1) * ld_out) : nullptr, c.count.data(),
                         c.displ.data(), MPI_DOUBLE, p - 1, d.layout_comm);
    }
  fftx_error("cgather_sym_many", "info<>0", ierr);
  stop_clock("cgather");
}

void cscatter_sym_many(const fft_dlay_descriptor& d, std::span<const cplx> f_in,
                       std::span<cplx> f_out, int target_ibnd, std::span<const int> band_count,
                       std::span<const int> first_band) {
  const char* routine = " cscatter_sym_many ";
  start_clock("cscatter_sym");
  const plane_counts c = counts_of(d, 2, routine);
  check_bands(d, band_count, first_band, routine);
  const long long ld = 1LL * d.plane_size * d.nr3x;
  if (f_out.size() < std::size_t(std::max(d.nnr, 0)) || 2 * f_out.size() < std::size_t(c.mine))
    fftx_error(routine, " f_out too small ", missing(std::max(d.nnr, c.mine / 2), f_out.size()));
  // Done before the scatter, which writes only the first c.mine reals. The values after them stay
  // zero, and so does the whole range when no process owns target_ibnd.
  std::fill_n(f_out.begin(), std::max(d.nnr, 0), cplx{});
  MPI_Barrier(d.layout_comm);
  int ierr = MPI_SUCCESS;
  for (int p = 1; p <= d.nprocs; ++p)
    for (int j = 1; j <= band_count[p - 1]; ++j) {
      // Only the matching (p, j) communicates, so target_ibnd must be the same on all ranks. With
      // band_count {2, 1} and first_band {1, 3}, target 2 is found at p = 1, j = 2 and is sent
      // from offset ld of rank 0.
      if (first_band[p - 1] + j - 1 != target_ibnd) continue;
      const bool root = d.my_rank == p - 1;
      if (root && 2 * static_cast<long long>(f_in.size()) < 2 * (j - 1) * ld + c.total)
        fftx_error(routine, " f_in too small ", j);
      ierr = MPI_Scatterv(root ? reals(f_in.data() + (j - 1) * ld) : nullptr, c.count.data(),
                          c.displ.data(), MPI_DOUBLE, reals(f_out.data()), c.mine, MPI_DOUBLE,
                          p - 1, d.layout_comm);
    }
  fftx_error("cscatter_sym_many", "info<>0", ierr);
  stop_clock("cscatter_sym");
}

}  // namespace sorvane::scatter_mod
