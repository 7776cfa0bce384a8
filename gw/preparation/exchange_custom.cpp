/*
 * Evaluates Fock exchange for real Gamma-point states with a Coulomb kernel cut off at a radius,
 * using separate FFT grids for states and pair products. setup_exx_cus must run first: it builds
 * both grids, the kernel and the real-space occupied states that later calls read from
 * exchange_cus. fock_of_spin then multiplies a state by each occupied one, applies the kernel in
 * reciprocal space and sums the resulting potentials back, while a mover carries coefficients
 * between the run's distribution and the grid's. The energy, the Hamiltonian term and the printed
 * diagnostics are built on that result, whereas periodic_dft_exchange redoes the sum in a
 * supercell as a comparison. Arrays and grids are released by two separate calls.
 */
#include "gw/preparation/exchange_custom.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/preparation/fft_custom_grid.hpp"
#include "numeric/gvect.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::exchange_custom {

namespace {

using fft_custom::fft_cus;
namespace fq = fft_custom_quasiel;

// Falls back to the whole run's communicator when no pool communicator has been set, so the
// collective calls here have a valid group.
MPI_Comm pool_comm() {
  return mp_pools::pool_comm == MPI_COMM_NULL ? mp_world::run_comm : mp_pools::pool_comm;
}

// The global index of each of the run's plane waves.
std::vector<std::int32_t> run_map() {
  const int npw = kpoint_basis::npw;
  std::vector<std::int32_t> m(std::max(npw, 1), 0);
  for (int g = 1; g <= npw; ++g) m[g - 1] = gvect::ig_l2g(kpoint_basis::igk(g));
  return m;
}

// True on every process when the state grid holds, here, the run's plane waves in the run's
// order: then coefficients are copied instead of gathered and scattered.
bool same_plane_waves(const fft_cus& s) {
  const int npw = kpoint_basis::npw;
  // Counts are compared first, so the loop never indexes beyond the grid's list. Order matters as
  // well as content, because the shortcut copies by position.
  bool same = s.npw_custom == npw;
  for (int g = 1; g <= npw && same; ++g)
    same = s.ig_l2g_custom(g) == gvect::ig_l2g(kpoint_basis::igk(g));
  int flag = same ? 1 : 0;
  // One differing process turns the shortcut off for all. Otherwise some would copy while others
  // waited in the collective gather and scatter.
  mp::mp_min(flag, pool_comm());
  return flag == 1;
}

// Between the run's distribution (npw coefficients) and the state grid's (its npw_custom).
struct mover {
  // Only a reference to the grid is kept, so the grid must outlive the mover. The index map is
  // taken at construction and belongs to the plane waves current at that moment.
  const fft_cus& s;
  bool copy;
  std::vector<std::int32_t> map = run_map();
  std::vector<cplx> global;
  int me = 0, nproc = 1;
  MPI_Comm comm = pool_comm();

  mover(const fft_cus& grid, bool copy_ok) : s(grid), copy(copy_ok) {
    MPI_Comm_rank(comm, &me);
    MPI_Comm_size(comm, &nproc);
    // Room for the whole sphere of the grid, allocated on every process although the gather and
    // scatter go through process 0.
    global.assign(std::max(s.ngm_custom_g, 1), cplx{});
  }
  std::span<const std::int32_t> grid_map() const {
    return {s.ig_l2g_custom.data(), static_cast<std::size_t>(std::max(s.ngm_custom, 0))};
  }
  void to_grid(std::span<const cplx> run, std::span<cplx> grid) {
    if (copy) {
      std::copy_n(run.begin(), s.npw_custom, grid.begin());
      return;
    }
    // Grid vectors that the run's sphere does not supply must arrive as zero, not as leftovers of
    // the previous state moved.
    std::fill(global.begin(), global.end(), cplx{});
    mp_wave::mergewf(run, global, kpoint_basis::npw, map, me, nproc, 0, comm);
    auto m = grid_map();
    mp_wave::splitwf(grid, global, s.npw_custom, m, me, nproc, 0, comm);
  }
  // The reverse of to_grid: gathered by the grid's indices, handed out by the run's. Both
  // directions are collective unless copying, so all processes must call them equally often.
  void to_run(std::span<const cplx> grid, std::span<cplx> run) {
    if (copy) {
      std::copy_n(grid.begin(), s.npw_custom, run.begin());
      return;
    }
    std::fill(global.begin(), global.end(), cplx{});
    auto m = grid_map();
    mp_wave::mergewf(grid, global, s.npw_custom, m, me, nproc, 0, comm);
    mp_wave::splitwf(run, global, kpoint_basis::npw, map, me, nproc, 0, comm);
  }
};

// work = a + i b at +G and conj(a) + i conj(b) at -G for the first count vectors of grid.
void place(const fft_cus& grid, int count, const cplx* a, const cplx* b, std::span<cplx> work) {
  // A real function has conj(a) at -G, so a + i b carries two real functions through one complex
  // transform: a returns as the real part, b as the imaginary part. A null b leaves the imaginary
  // part zero. At G = 0 both positions coincide and the second assignment stands, which is the
  // same value when a and b are real there.
  std::fill(work.begin(), work.end(), cplx{});
  const cplx im(0.0, 1.0);
  for (int n = 1; n <= count; ++n) {
    const cplx x = a[n - 1], y = b ? b[n - 1] : cplx{};
    work[grid.fftpos_custom(n) - 1] = x + im * y;
    work[grid.fftpos_custom_minus(n) - 1] = std::conj(x) + im * std::conj(y);
  }
}

// Works in place. Here sign 2 takes coefficients to real space and -2 takes real-space values to
// coefficients.
void transform(fft_cus& grid, std::span<cplx> work, int sign) {
  fq::cft3t(grid, work, grid.nr1t, grid.nr2t, grid.nr3t, grid.ldx1t, grid.ldx2t, grid.ldx3t, sign);
}

// The state and product grids keep one real-space layout: the pair products of one are the
// input of the other point by point.
void check_shared_space(const fft_cus& s, const fft_cus& p) {
  const auto& a = s.grid_desc;
  const auto& b = p.grid_desc;
  // The sizes, the padded dimensions, the local planes and the local point count must all agree,
  // on every process. fock_of_spin uses one index x for both grids and would mix up points
  // otherwise.
  int same = a.nr1 == b.nr1 && a.nr2 == b.nr2 && a.nr3 == b.nr3 && a.nr1x == b.nr1x &&
             a.nr2x == b.nr2x && a.nr3x == b.nr3x && a.my_npp == b.my_npp && s.nlocal == p.nlocal;
  mp::mp_min(same, pool_comm());
  if (!same)
    errore("setup_exx_cus", "the product grid does not share the real-space layout of the states",
           1);
}

// Copying requires a dual of exactly 4 as well as matching plane waves. The test is collective,
// and a new mover is made for each operation so that it follows the current plane waves.
std::unique_ptr<mover> mover_of(exchange_cus& e) {
  const bool copy = e.grid_s.dual_custom == 4.0 && same_plane_waves(e.grid_s);
  return std::make_unique<mover>(e.grid_s, copy);
}

}  // namespace

double truncated_kernel(double q2, double r_trunc, double tpiba, double tpiba2, double omega) {
  const double e2fpi = 8.0 * std::numbers::pi;
  // q2 is in units of tpiba2, hence the tpiba factors. As q2 goes to 0, 1 - cos(x) tends to x^2/2
  // and the divergence cancels, leaving 8 pi R^2/2. For R = 10 that is 400 pi, about 1256.6,
  // before the division by omega.
  const double v = q2 > 1e-8
                       ? e2fpi / (tpiba2 * q2) * (1.0 - std::cos(std::sqrt(q2) * r_trunc * tpiba))
                       : e2fpi * r_trunc * r_trunc / 2.0;
  return v / omega;
}

void setup_exx_cus(int nspin, int max_nbndv, const int nbndv[2], fview<const cplx, 3> states,
                   exchange_cus& e, double dual_s, double ecut_p, double r_trunc) {
  constexpr const char* routine = "setup_exx_cus";
  // Everything held in e is replaced, so results of an earlier setup cannot mix with this one.
  e = exchange_cus{};
  start_clock("setup_exx");
  if (nspin != 1 && nspin != 2) errore(routine, "nspin must be 1 or 2", 1);
  // Written as a negated comparison so that a NaN is rejected along with zero and negative values.
  if (!(dual_s > 0.0) || !(ecut_p > 0.0)) errore(routine, "the cutoffs must be positive", 1);
  for (int s = 1; s <= nspin; ++s)
    if (nbndv[s - 1] < 0 || nbndv[s - 1] > max_nbndv)
      errore(routine, "occupied states beyond the largest count", s);
  if (states.extent(1) < kpoint_basis::npw || states.extent(2) < max_nbndv ||
      states.extent(3) < nspin)
    errore(routine, "the states array is smaller than the occupied states", 1);
  e.nspin = nspin;
  e.nbndv[0] = nbndv[0];
  // Without spin polarization the second count is set to 0 and the caller's second entry is not
  // read.
  e.nbndv[1] = nspin == 2 ? nbndv[1] : 0;
  e.dual_s = dual_s;
  e.ecut_p = ecut_p;
  e.r_trunc = r_trunc;
  const int out = 6;
  e.grid_s.ecut_custom = gvecw::ecutwfc;
  e.grid_s.dual_custom = dual_s;
  mp::mp_barrier(mp_world::run_comm);
  listio::writel(out, "Before initialize_fft_custom", e.grid_s.ecut_custom, e.grid_s.dual_custom);
  file_units::flush(out);
  fq::initialize_fft_custom(e.grid_s);
  listio::writel(out, "GRID G to R", e.grid_s.nr1t, e.grid_s.nr2t, e.grid_s.nr3t);
  listio::writel(out, "GRID G to R", e.grid_s.npw_custom);
  file_units::flush(out);
  e.grid_p.ecut_custom = ecut_p;
  // Keeps cutoff times dual equal on both grids. With ecutwfc = 40, dual_s = 4 and ecut_p = 80 the
  // ratio is 2, and 80 * 2 = 40 * 4 = 160.
  e.grid_p.dual_custom = dual_s * gvecw::ecutwfc / ecut_p;
  // The product grid has the state grid's sphere: it takes its sizes, also when its own ratio
  // would pick the dense grid's.
  fq::initialize_fft_custom_like(e.grid_p, e.grid_s);
  listio::writel(out, "GRID R to G", e.grid_p.nr1t, e.grid_p.nr2t, e.grid_p.nr3t);
  listio::writel(out, "GRID R to G", e.grid_p.npw_custom);
  file_units::flush(out);
  check_shared_space(e.grid_s, e.grid_p);

  e.kernel.allocate(std::max(e.grid_p.ngm_custom, 1));
  for (int n = 1; n <= e.grid_p.ngm_custom; ++n)
    e.kernel(n) = truncated_kernel(e.grid_p.gsq_custom(n), r_trunc, cell_base::tpiba,
                                   cell_base::tpiba2, cell_base::omega);

  const long nl = std::max(e.grid_s.nlocal, 1);
  e.states_r.allocate(nl, std::max(max_nbndv, 1), nspin);
  // The second dimension is the larger occupation, so the spin with fewer states has spare
  // columns, which stay zero.
  e.states_r.fill(0.0);
  const int npw_s = e.grid_s.npw_custom;
  farray<cplx, 2> block(std::max(npw_s, 1), std::max(max_nbndv, 1));
  std::vector<cplx> work(std::max(fq::work_length(e.grid_s), fq::work_length(e.grid_p)));
  auto mv = mover_of(e);
  for (int s = 1; s <= nspin; ++s) {
    const int nv = e.nbndv[s - 1];
    for (int v = 1; v <= nv; ++v)
      mv->to_grid({&states(1, v, s), static_cast<std::size_t>(states.extent(1))},
                  {&block(1, v), static_cast<std::size_t>(block.extent(1))});
    // Two states share one transform. With nv = 5 the pairs are (1,2) and (3,4), and state 5 goes
    // alone with a null partner.
    for (int v = 1; v <= nv; v += 2) {
      const bool pair = v < nv;
      place(e.grid_s, npw_s, &block(1, v), pair ? &block(1, v + 1) : nullptr, work);
      transform(e.grid_s, work, 2);
      for (long x = 1; x <= e.grid_s.nlocal; ++x) {
        e.states_r(x, v, s) = work[x - 1].real();
        if (pair) e.states_r(x, v + 1, s) = work[x - 1].imag();
      }
    }
  }
  stop_clock("setup_exx");
}

namespace {

// fock_cus with the occupied states of spin s.
void fock_of_spin(std::span<const cplx> psi, std::span<cplx> result, exchange_cus& e, int s) {
  // Result(r) = sum_v phi_v(r) times the potential of the product phi_v psi, brought back to the
  // run's plane waves. The sign is positive and exxalfa is not applied; callers do that.
  if (!e.states_r.allocated() || !e.kernel.allocated())
    errore("fock_cus", "the exchange grids are not set up", 1);
  start_clock("fock");
  auto& gs = e.grid_s;
  auto& gp = e.grid_p;
  const int n = e.nbndv[s - 1];
  const long nl = gs.nlocal;
  auto mv = mover_of(e);
  std::vector<cplx> work(std::max(fq::work_length(gs), fq::work_length(gp)));
  std::vector<cplx> coeff(std::max(gs.npw_custom, 1));
  mv->to_grid(psi, coeff);
  place(gs, gs.npw_custom, coeff.data(), nullptr, work);
  transform(gs, work, 2);
  std::vector<double> r(std::max<long>(nl, 1));
  for (long x = 1; x <= nl; ++x) r[x - 1] = work[x - 1].real();

  // Pair products to the product sphere, two per transform.
  const int npw_p = gp.npw_custom;
  farray<cplx, 2> pg(std::max(npw_p, 1), std::max(n, 1));
  const cplx im(0.0, 1.0);
  // The products are real, so two of them fill the real and imaginary parts of one transform. For
  // an odd count the last has a zero imaginary part.
  for (int v = 1; v <= n; v += 2) {
    const bool pair = v < n;
    std::fill(work.begin(), work.end(), cplx{});
    for (long x = 1; x <= gp.nlocal; ++x) {
      const double a = r[x - 1] * e.states_r(x, v, s);
      const double b = pair ? r[x - 1] * e.states_r(x, v + 1, s) : 0.0;
      work[x - 1] = cplx(a, b);
    }
    transform(gp, work, -2);
    for (int g = 1; g <= npw_p; ++g) {
      // With products A and B, zp = A + iB and conj(zm) = A - iB at the same G. For A = 3 and B =
      // 1 these are 3 + i and 3 - i: half the sum gives 3, and -i/2 times the difference 2i gives
      // 1.
      const cplx zp = work[gp.fftpos_custom(g) - 1], zm = work[gp.fftpos_custom_minus(g) - 1];
      if (pair) {
        pg(g, v) = 0.5 * (zp + std::conj(zm));
        pg(g, v + 1) = -0.5 * im * (zp - std::conj(zm));
      } else {
        pg(g, v) = zp;
      }
    }
  }
  for (int v = 1; v <= n; ++v)
    for (int g = 1; g <= npw_p; ++g) pg(g, v) *= e.kernel(g);

  // The potentials back in real space, summed with their states.
  std::vector<double> w(std::max<long>(nl, 1), 0.0);
  for (int v = 1; v <= n; v += 2) {
    const bool pair = v < n;
    place(gp, npw_p, &pg(1, v), pair ? &pg(1, v + 1) : nullptr, work);
    transform(gp, work, 2);
    for (long x = 1; x <= nl; ++x) {
      // The real part is the potential of pair v and the imaginary part that of v + 1; each is
      // multiplied by its own occupied state once more.
      w[x - 1] += e.states_r(x, v, s) * work[x - 1].real();
      if (pair) w[x - 1] += e.states_r(x, v + 1, s) * work[x - 1].imag();
    }
  }
  std::fill(work.begin(), work.end(), cplx{});
  for (long x = 1; x <= nl; ++x) work[x - 1] = w[x - 1];
  transform(gs, work, -2);
  // The summed function is real and travels alone, so the +G positions hold its coefficients
  // directly and no separation is needed.
  for (int g = 1; g <= gs.npw_custom; ++g) coeff[g - 1] = work[gs.fftpos_custom(g) - 1];
  mv->to_run(coeff, result);
  stop_clock("fock");
}

// 2 Re sum_G conj(psi) chi over the run's stored half sphere, G = 0 once (not summed).
double half_sphere_product(std::span<const cplx> psi, std::span<const cplx> chi) {
  const int npw = kpoint_basis::npw;
  double s = 0.0;
  // Returns this process's share only; callers add the shares over the pool, either per state or
  // once for a whole sum.
  for (int g = 1; g <= npw; ++g) s += 2.0 * (std::conj(psi[g - 1]) * chi[g - 1]).real();
  if (gvect::first_nonzero_g == 2) s -= (std::conj(psi[0]) * chi[0]).real();
  return s;
}

// Moves real-space columns from the points of grid `from` to the same points of grid `to`, whose
// sizes are multiples of from's: the points of its first copy of from's cell; the receiving
// columns are zero elsewhere. Planes along the third axis are spread differently over the pool,
// so the values go between processes.
class embedding {
 public:
  // Works out once which local points go to which process, so that move only packs, exchanges and
  // unpacks. The constructor uses the plane tables of both grids and needs no communication beyond
  // rank and size.
  embedding(const fft_cus& from, const fft_cus& to) : nl_to(to.nlocal) {
    const auto& a = from.grid_desc;
    const auto& b = to.grid_desc;
    MPI_Comm_rank(comm, &me);
    MPI_Comm_size(comm, &nproc);
    send_counts.assign(nproc, 0);
    recv_counts.assign(nproc, 0);
    sc.assign(nproc, 0);
    sd = rc = rd = sc;
    // The points of planes lo .. hi - 1 in the order plane, y, x; base: the first local plane.
    auto list = [&](std::vector<long>& points, int lo, int hi, int base, int ldx, long plane) {
      // Sender and receiver list their common planes in the same order, so the n-th value sent is
      // the n-th received although the two index lists use different row lengths. An empty range,
      // lo >= hi, adds nothing.
      for (int k = lo; k < hi; ++k)
        for (int j = 0; j < a.nr2; ++j)
          for (int i = 0; i < a.nr1; ++i) points.push_back(i + long(j) * ldx + (k - base) * plane);
    };
    const int a0 = a.plane_offset(me + 1), b0 = b.plane_offset(me + 1);
    // Each range is the overlap of this process's planes with those of q. Suppose 4 planes are
    // split 0-1 and 2-3, and the 8 planes of the larger grid 0-3 and 4-7: process 1 then sends
    // planes 2-3 to process 0 and nothing to itself.
    for (int q = 0; q < nproc; ++q) {
      const std::size_t before = send_index.size();
      list(send_index, std::max(a0, b.plane_offset(q + 1)),
           std::min(a0 + a.npp(me + 1), b.plane_offset(q + 1) + b.npp(q + 1)), a0, a.nr1x,
           a.plane_size);
      send_counts[q] = static_cast<int>(send_index.size() - before);
    }
    for (int p = 0; p < nproc; ++p) {
      const std::size_t before = recv_index.size();
      list(recv_index, std::max(a.plane_offset(p + 1), b0),
           std::min(a.plane_offset(p + 1) + a.npp(p + 1), b0 + b.npp(me + 1)), b0, b.nr1x,
           b.plane_size);
      recv_counts[p] = static_cast<int>(recv_index.size() - before);
    }
  }

  // ncol columns: src (leading dimension ld_src, from's points) to dst (ld_dst >= to's nlocal).
  void move(const double* src, long ld_src, int ncol, double* dst, long ld_dst) {
    // The buffers grow to the widest move and are kept.
    if (out.size() < send_index.size() * ncol) out.resize(send_index.size() * ncol);
    if (in.size() < recv_index.size() * ncol) in.resize(recv_index.size() * ncol);
    std::size_t pos = 0, first = 0;
    // The buffer is ordered by process, then column, then point. Unpacking below must follow the
    // same nesting, with first marking where each process's block of indices starts.
    for (int q = 0; q < nproc; ++q) {
      sd[q] = static_cast<int>(pos);
      sc[q] = send_counts[q] * ncol;
      for (int c = 0; c < ncol; ++c)
        for (int n = 0; n < send_counts[q]; ++n)
          out[pos++] = src[c * ld_src + send_index[first + n]];
      first += send_counts[q];
    }
    pos = 0;
    for (int p = 0; p < nproc; ++p) {
      rd[p] = static_cast<int>(pos);
      rc[p] = recv_counts[p] * ncol;
      pos += rc[p];
    }
    MPI_Alltoallv(out.data(), sc.data(), sd.data(), MPI_DOUBLE, in.data(), rc.data(), rd.data(),
                  MPI_DOUBLE, comm);
    // Points outside the first copy of the cell are not received, so they are zeroed before
    // unpacking. Only nl_to entries per column are touched, not the padding up to ld_dst.
    for (int c = 0; c < ncol; ++c) std::fill_n(dst + c * ld_dst, nl_to, 0.0);
    pos = 0;
    first = 0;
    for (int p = 0; p < nproc; ++p) {
      for (int c = 0; c < ncol; ++c)
        for (int n = 0; n < recv_counts[p]; ++n)
          dst[c * ld_dst + recv_index[first + n]] = in[pos++];
      first += recv_counts[p];
    }
  }

 private:
  MPI_Comm comm = pool_comm();
  int me = 0, nproc = 1;
  long nl_to;
  std::vector<int> send_counts, recv_counts;
  std::vector<long> send_index, recv_index;
  std::vector<double> out, in;
  std::vector<int> sc, sd, rc, rd;  // counts and displacements of one move
};

}  // namespace

// Uses the occupied states of spin 1; exchange_energy_fast goes to fock_of_spin directly to reach
// the other spin.
void fock_cus(std::span<const cplx> psi, std::span<cplx> result, exchange_cus& e) {
  fock_of_spin(psi, result, e, 1);
}

void dft_exchange_fast(int /*ispin*/, int n, fview<const cplx, 2> states, exchange_cus& e) {
  const int npw = kpoint_basis::npw;
  if (n < 0 || n > states.extent(2) || states.extent(1) < npw)
    errore("dft_exchange_fast", "the states array holds fewer states than asked", 1);
  const std::size_t rows = static_cast<std::size_t>(states.extent(1));
  std::vector<cplx> chi(std::max<std::size_t>(rows, 1));
  for (int i = 1; i <= n; ++i) {
    std::span<const cplx> psi(&states(1, i), rows);
    std::fill(chi.begin(), chi.end(), cplx{});
    fock_cus(psi, chi, e);
    double s = half_sphere_product(psi, chi);
    // Half_sphere_product is local, so its value is completed over the pool before printing. The
    // printed number is the positive expectation value, without exxalfa.
    mp::mp_sum(s, pool_comm());
    listio::writel(6, "EXCHANGE FAST", i, s);
  }
  file_units::flush(6);
}

void fast_vexx(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi,
               exchange_cus& e, double exxalfa) {
  constexpr const char* routine = "fast_vexx";
  // The mover indexes with the run's own plane-wave count and map, so a different n would pair
  // coefficients with wrong vectors.
  if (n != kpoint_basis::npw || lda < n || psi.extent(1) < lda || hpsi.extent(1) < lda)
    errore(routine, "the states are not the run's plane waves", 1);
  if (m < 0 || m > psi.extent(2) || m > hpsi.extent(2))
    errore(routine, "the arrays hold fewer states than asked", 1);
  std::vector<cplx> chi(std::max(lda, 1));
  for (int i = 1; i <= m; ++i) {
    std::fill(chi.begin(), chi.end(), cplx{});
    fock_cus({&psi(1, i), static_cast<std::size_t>(lda)}, chi, e);
    // The exchange operator is attractive and fock_cus returns it with positive sign, hence the
    // subtraction. The term is added to what hpsi already holds, and rows beyond n are left alone.
    for (int g = 1; g <= n; ++g) hpsi(g, i) -= exxalfa * chi[g - 1];
  }
}

double exchange_energy_fast(fview<const cplx, 3> states, exchange_cus& e) {
  const int npw = kpoint_basis::npw;
  if (states.extent(1) < npw || states.extent(3) < e.nspin)
    errore("exchange_energy_fast", "the states array is smaller than the run's states", 1);
  for (int s = 1; s <= e.nspin; ++s)
    if (states.extent(2) < e.nbndv[s - 1])
      errore("exchange_energy_fast", "the states array holds fewer states than are occupied", s);
  const std::size_t rows = static_cast<std::size_t>(states.extent(1));
  std::vector<cplx> chi(std::max<std::size_t>(rows, 1));
  double energy = 0.0;
  // Each spin is contracted with its own occupied states only. The result is the plain positive
  // sum of the diagonal elements, with no factor one half, spin degeneracy or exxalfa.
  for (int s = 1; s <= e.nspin; ++s)
    for (int v = 1; v <= e.nbndv[s - 1]; ++v) {
      std::span<const cplx> psi(&states(1, v, s), rows);
      std::fill(chi.begin(), chi.end(), cplx{});
      fock_of_spin(psi, chi, e, s);
      energy += half_sphere_product(psi, chi);
    }
  mp::mp_sum(energy, pool_comm());
  return energy;
}

void periodic_dft_exchange(int /*ispin*/, int n, fview<const cplx, 2> states, exchange_cus& e,
                           const std::array<int, 3>& mult) {
  constexpr const char* routine = "periodic_dft_exchange";
  if (!e.states_r.allocated() || !e.kernel.allocated())
    errore(routine, "the exchange grids are not set up", 1);
  for (int d = 0; d < 3; ++d)
    if (mult[d] < 1) errore(routine, "the cell multiples must be positive", d + 1);
  if (n < 0 || n > states.extent(2) || states.extent(1) < kpoint_basis::npw)
    errore(routine, "the states array holds fewer states than asked", 1);
  start_clock("periodic_exx");
  auto& gs = e.grid_s;
  // The third grid: the supercell, its points those of the state grid and their copies, the
  // product grid's sphere.
  fft_cus c;
  // For multiples {2, 2, 1} there are 4 copies: the volume is four times larger and the final sum
  // is multiplied by 16.
  const int copies = mult[0] * mult[1] * mult[2];
  c.alat = cell_base::alat;
  c.tpiba = cell_base::tpiba;
  c.tpiba2 = cell_base::tpiba2;
  c.omega = cell_base::omega * copies;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      // Stretching a direct vector by its multiple shrinks the matching reciprocal vector by the
      // same number, which keeps their products unchanged and makes the G vectors denser.
      c.at(i, j) = cell_base::at(i, j) * mult[j - 1];
      c.bg(i, j) = cell_base::bg(i, j) / mult[j - 1];
    }
  c.ecut_custom = e.grid_p.ecut_custom;
  c.dual_custom = e.grid_p.dual_custom;
  fq::initialize_fft_custom_cell(c, {mult[0] * gs.nr1t, mult[1] * gs.nr2t, mult[2] * gs.nr3t});
  farray<double, 1> kernel(std::max(c.ngm_custom, 1));
  for (int g = 1; g <= c.ngm_custom; ++g)
    kernel(g) = truncated_kernel(c.gsq_custom(g), e.r_trunc, c.tpiba, c.tpiba2, c.omega);

  embedding embed(gs, c);
  const int nv = e.nbndv[0];
  const long nl_s = std::max(gs.nlocal, 1), nl_c = std::max(c.nlocal, 1);
  farray<double, 2> occupied(nl_c, std::max(nv, 1));
  // The occupied states of spin 1 are moved once, before the loop; only the state being tested is
  // moved again for each i.
  embed.move(e.states_r.data(), e.states_r.extent(1), nv, occupied.data(), nl_c);
  auto mv = mover_of(e);
  std::vector<cplx> coef(std::max(gs.npw_custom, 1));
  std::vector<cplx> work(std::max(fq::work_length(gs), fq::work_length(c)));
  std::vector<double> r_s(nl_s), r_c(nl_c);
  const std::size_t rows = static_cast<std::size_t>(states.extent(1));
  const cplx im(0.0, 1.0);
  for (int i = 1; i <= n; ++i) {
    mv->to_grid({&states(1, i), rows}, coef);
    place(gs, gs.npw_custom, coef.data(), nullptr, work);
    transform(gs, work, 2);
    for (long x = 1; x <= gs.nlocal; ++x) r_s[x - 1] = work[x - 1].real();
    embed.move(r_s.data(), nl_s, 1, r_c.data(), nl_c);
    double sum = 0.0;
    for (int v = 1; v <= nv; v += 2) {
      const bool pair = v < nv;
      std::fill(work.begin(), work.end(), cplx{});
      for (long x = 1; x <= c.nlocal; ++x)
        work[x - 1] =
            cplx(r_c[x - 1] * occupied(x, v), pair ? r_c[x - 1] * occupied(x, v + 1) : 0.0);
      transform(c, work, -2);
      for (int g = 1; g <= c.npw_custom; ++g) {
        const cplx zp = work[c.fftpos_custom(g) - 1],
                   zm = std::conj(work[c.fftpos_custom_minus(g) - 1]);
        // Only the energy is wanted, so the squared moduli of the products are weighted with the
        // kernel and nothing is transformed back. Both members of a pair share the same weight and
        // kernel value.
        const double both =
            pair ? std::norm(0.5 * (zp + zm)) + std::norm(-0.5 * im * (zp - zm)) : std::norm(zp);
        // The stored half sphere: every G but G = 0 twice.
        const double w = g == 1 && c.first_nonzero_custom == 2 ? 1.0 : 2.0;
        sum += w * kernel(g) * both;
      }
    }
    // The products are those of states normalized in the original cell: copies^2 over the
    // supercell's transform and volume.
    sum *= double(copies) * copies;
    mp::mp_sum(sum, pool_comm());
    listio::writel(6, "PERIODIC EXCHANGE", i, sum);
  }
  file_units::flush(6);
  // The supercell grid is local to this call and is released here; the grids in e stay in use.
  fq::deallocate_fft_custom(c);
  stop_clock("periodic_exx");
}

void free_memory_exx_cus(exchange_cus& e) {
  // Both arrays must exist, so calling this before the setup or a second time is a fatal stop. The
  // grids are not touched.
  if (!e.states_r.allocated() || !e.kernel.allocated())
    errore("free_memory_exx_cus", "the exchange arrays are not there", 1);
  e.states_r.deallocate();
  e.kernel.deallocate();
}

void release_grids(exchange_cus& e) {
  // Unlike the arrays, a grid that was never initialized is simply skipped.
  if (e.grid_s.initialized) fq::deallocate_fft_custom(e.grid_s);
  if (e.grid_p.initialized) fq::deallocate_fft_custom(e.grid_p);
}

}  // namespace sorvane::exchange_custom
