// Pair list and pair geometry of exact exchange (exx_pair_list.hpp).
#include "md/exx/exx_pair_list.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/geometry/grid_packing.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::exx_pair_list {

namespace {

namespace xm = exx_module;

// Nearest integer, halves away from zero.
double nint(double x) { return std::round(x); }

// With h, whose columns are the cell vectors, this turns fractions into a Cartesian vector; with
// ainv it goes the other way.
vec3 mul(const mat3& m, const vec3& v) {
  vec3 r{};
  for (int a = 0; a < 3; ++a) r[a] = m[a][0] * v[0] + m[a][1] * v[1] + m[a][2] * v[2];
  return r;
}

}  // namespace

// The rounding acts on fractions of the cell vectors, so it also works in a skewed cell: a
// fraction of 0.7 becomes -0.3, and exactly 0.5 becomes -0.5. Because halves round away from zero,
// swapping a and b just flips the sign of the result.
vec3 minimum_image(const vec3& a, const vec3& b, const mat3& h, const mat3& ainv) {
  vec3 s = mul(ainv, {a[0] - b[0], a[1] - b[1], a[2] - b[2]});
  for (auto& c : s) c -= nint(c);
  return mul(h, s);
}

// Swapping a and b gives the same distance. exx_index_pair depends on this: the cutoff must put j
// in the list of i exactly when it puts i in the list of j.
double get_pair_dist(const vec3& a, const vec3& b, const mat3& h, const mat3& ainv) {
  const vec3 r = minimum_image(a, b, h, ainv);
  return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

// Starts at a and goes half of the minimum-image vector towards b. In a cubic cell of side 10 with
// a = 0.5 and b = 9.0 on one axis, 8.5 becomes -1.5 and the midpoint is -0.25: the result is not
// folded back into the cell.
vec3 getmiddlewc(const vec3& a, const vec3& b, const mat3& h, const mat3& ainv) {
  const vec3 r = minimum_image(b, a, h, ainv);
  return {a[0] + 0.5 * r[0], a[1] + 0.5 * r[1], a[2] + 0.5 * r[2]};
}

// x is rounded to the nearest grid point, and l2goff subtracts the shift from the sphere indices.
// With nr1 = 100 and a fraction of 0.3 the shift is 50 - 30 = 20, so sphere index 60 lands on 40.
shift3 getsftv(int nr1, int nr2, int nr3, const mat3& ainv, const vec3& x) {
  const vec3 s = mul(ainv, x);
  return {nr1 / 2 - static_cast<int>(nint(nr1 * s[0])),
          nr2 / 2 - static_cast<int>(nint(nr2 * s[1])),
          nr3 / 2 - static_cast<int>(nint(nr3 * s[2]))};
}

int l2goff(int q, const shift3& sftv) {
  const int n[3] = {xm::exx_nr1, xm::exx_nr2, xm::exx_nr3};
  int ijk[3];
  for (int a = 0; a < 3; ++a) {
    // With n = 100 and a shift of 20, sphere index 10 gives -10 and folds to 90.
    int i = xm::sp_ijk(a + 1, q) - sftv[a];
    if (i > n[a]) i -= n[a];
    if (i < 1) i += n[a];
    // One fold each way covers every shift of a point of the cell; more means a broken shift.
    if (i < 1 || i > n[a]) errore("l2goff", "sphere shift outside one cell", 1);
    ijk[a] = i;
  }
  return xm::grid_of_ijk(ijk[0], ijk[1], ijk[2]);
}

// f is indexed by running grid number, like a column of psi from exx_psi. The point lists hold
// nested spheres one after the other, so np selects the sphere and g comes out in sphere order.
void getpsil(int np, std::span<const double> f, std::span<double> g, const shift3& sftv) {
  for (int q = 1; q <= np; ++q) g[q - 1] = f[l2goff(q, sftv) - 1];
}

double vvprod(int n, std::span<const double> a, std::span<const double> b) {
  // The sign of n is tested first, because casting a negative n to size_t would give a huge
  // length.
  if (n < 0 || a.size() < static_cast<std::size_t>(n) || b.size() < static_cast<std::size_t>(n))
    errore("vvprod", "the vectors are shorter than n", 1);
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

void getrhol(int n, int m, std::span<const double> a, std::span<const double> b,
             std::span<double> rho, std::span<double> rho_m, double f) {
  const auto size = [](int k) { return static_cast<std::size_t>(std::max(k, 0)); };
  if (n < 0 || m < 0 || m > n || a.size() < size(n) || b.size() < size(n) || rho.size() < size(n) ||
      rho_m.size() < size(m))
    errore("getrhol", "the arrays are shorter than n and m, or m exceeds n", 1);
  for (int i = 0; i < n; ++i) rho[i] = a[i] * b[i] * f;
  for (int i = 0; i < m; ++i) rho_m[i] = rho[i];
}

// Same-spin neighbours are first collected per state in order of distance. The states then take
// turns claiming their nearest free partner, and a claimed pair is struck from the partner's list
// so that it is not computed twice. With more tasks than states, the partners of a state are
// finally split among its copies.
pair_table exx_index_pair(const pair_input& in, std::span<const vec3> wc) {
  const int nbsp = in.nbsp;
  const int n = std::max(nbsp, in.nproc);
  // A pair is stored under one of its two states, so half the neighbour limit is used as the
  // number of rows: 60 neighbours give 30.
  const int rows = in.exx_neigh / 2;
  struct entry {
    int j;
    double d;
  };
  std::vector<std::vector<entry>> list(nbsp);
  for (int i = 1; i <= nbsp; ++i) {
    int lo = 1, hi = nbsp;
    // Exchange couples states of equal spin only. With first_down = 5 and 8 states, state 2
    // searches 1..4 and state 6 searches 5..8.
    if (in.nspin == 2) {
      if (i < in.first_down)
        hi = in.first_down - 1;
      else
        lo = in.first_down;
    }
    auto& l = list[i - 1];
    for (int j = lo; j <= hi; ++j) {
      if (j == i) continue;
      const double d = get_pair_dist(wc[i - 1], wc[j - 1], in.h, in.ainv);
      // Written as a negation so that a NaN distance is dropped too; a distance equal to the
      // cutoff is also out.
      if (!(d < in.exx_dis_cutoff)) continue;
      // Keeps the list in ascending distance, so that the first free entry is the nearest partner
      // in the passes below.
      if (l.empty() || d >= l.back().d) {
        l.push_back({j, d});
      } else {
        auto at = std::find_if(l.begin(), l.end(), [&](const entry& e) { return e.d >= d; });
        l.insert(at, {j, d});
      }
    }
    if (static_cast<int>(l.size()) > in.exx_neigh) {
      const int c = static_cast<int>(l.size());
      std::string text = edit::sformat(
          "(3X,\"EXX calculation error : maximum non-unique pairs found\",1X,I5, \"increase the "
          "value of exx_neigh at least to\",1X,I5)",
          c, c);
      text.resize(300, ' ');
      errore("exx_pair", text, 1);
    }
  }
  pair_table t;
  t.overlap = farray<int, 2>(std::max(rows, 1), n);
  int taken = 0, removed = 0;
  // One claim per state and pass spreads the work. If states 1, 2 and 3 are all in range of each
  // other and 1 claims 2, then 2 can only claim 3 and 3 can only claim 1: one pair each instead of
  // 2, 1 and 0.
  for (int k = 1; k <= rows; ++k)
    for (int i = 1; i <= nbsp; ++i) {
      auto& l = list[i - 1];
      auto first = std::find_if(l.begin(), l.end(), [](const entry& e) { return e.j > 0; });
      if (first == l.end()) continue;
      const int j = first->j;
      t.overlap(k, i) = j;
      // A claimed entry is zeroed, not erased; the search for j > 0 skips it in later passes.
      first->j = 0;
      ++taken;
      for (auto& e : list[j - 1])
        if (e.j == i) {
          e.j = 0;
          ++removed;
          break;
        }
    }
  // Each claim must have struck its mirror entry. A difference means that the two lists of a pair
  // disagreed.
  if (taken != removed) errore("exx", "sth wrong with overlap", 1);
  // A state whose list has run out stays without claims in later passes, so its partners fill rows
  // 1..nj without gaps. The split below relies on that.
  t.nj.assign(n, 0);
  for (int i = 1; i <= nbsp; ++i)
    for (int k = 1; k <= rows; ++k)
      if (t.overlap(k, i) != 0) ++t.nj[i - 1];
  if (nbsp < in.nproc) {
    const int copies = in.nproc / nbsp;
    for (int i = 1; i <= nbsp; ++i) {
      const int total = t.nj[i - 1];
      // Rounded up, so that the copies together cover the total: 7 partners over 3 copies give a
      // chunk of 3 and counts 3, 3, 1.
      const int chunk = (total + copies - 1) / copies;
      std::vector<int> partners;
      // The partners are saved before the column is cleared, because copy 0 reuses column i
      // itself.
      for (int k = 1; k <= total; ++k) partners.push_back(t.overlap(k, i));
      for (int k = 1; k <= rows; ++k) t.overlap(k, i) = 0;
      for (int m = 0; m < copies; ++m) {
        // With 10 states, the copies of state 2 are columns 2, 12 and 22. The entries remain state
        // numbers, not copy numbers.
        const int col = i + m * nbsp;
        int cnt = 0;
        for (int q = m * chunk; q < std::min(total, (m + 1) * chunk); ++q)
          t.overlap(++cnt, col) = partners[q];
        t.nj[col - 1] = cnt;
      }
    }
  }
  t.nj_max = n > 0 ? *std::max_element(t.nj.begin(), t.nj.end()) : 0;
  t.nj_min = n > 0 ? *std::min_element(t.nj.begin(), t.nj.end()) : 0;
  long sum = 0;
  for (int v : t.nj) sum += v;
  t.nj_avg = n > 0 ? double(sum) / n : 0.0;
  if (io_roles.image_io)
    edit::writef(io_roles.out_unit, "(3X,\"nj_max nj_min nj_avg :\",2I6,F6.2)", t.nj_max, t.nj_min,
                 t.nj_avg);
  return t;
}

// Folds the orbital number of a task back to a state, matching the copy columns of exx_index_pair:
// with 10 states, number 12 is state 2.
int state_of_copy(int p, int nst) { return (xm::index_my_nbsp(1, p + 1) - 1) % nst + 1; }

int wave_groups() {
  const auto& d = fft_base::dffts;
  return d.use_tg && d.ntg > 1 ? d.ntg : 1;
}

int wave_slot(int p) { return p % wave_groups(); }

wave_slab wave_slab_of(int p) {
  const auto& d = fft_base::dffts;
  if (wave_groups() == 1) return {d.plane_offset(p + 1), d.npp(p + 1)};
  // Task groups are consecutive ranks; their planes follow one another.
  const int lead = (p / d.ntg) * d.ntg;
  // The members of a group share the planes that start at its first rank. With ntg = 4, process 6
  // belongs to the group led by rank 4.
  return {d.plane_offset(lead + 1), d.tg_planes(p + 1)};
}

namespace {

// exx_psi with more tasks than states: each pass transforms 2 x ntg states, the pair of slot k
// on the processes of slot k, each holding the planes of its task group (its own without task
// groups); one all-to-all-v then gives every task the planes of its copy's state.
void exx_psi_copies(fview<const std::complex<double>, 2> c, farray<double, 2>& psi, int nst) {
  using cplx = std::complex<double>;
  const int nproc = mp_images::nproc_image, me = mp_images::image_rank;
  const auto& d = fft_base::dffts;
  const int ntg = wave_groups();
  const int nr1 = d.nr1, nr2 = d.nr2, nr3 = d.nr3;
  const long plane = long(nr1) * nr2;
  // MPI counts and displacements are int, and the displacements into psi run over the whole grid.
  if (plane * nr3 > std::numeric_limits<int>::max())
    errore("exx_psi", "the grid is too large for one message", 1);
  const int slot_len = ntg > 1 ? d.tg_nnr : d.nnr;
  std::vector<cplx> work(std::size_t(ntg) * std::max(slot_len, 1));
  const int ngw = gvecw::ngw;
  const std::vector<cplx> zero(static_cast<std::size_t>(std::max(ngw, 1)));
  auto column = [&](int j) {
    return j <= nst ? std::span<const cplx>(&c(1, j), static_cast<std::size_t>(ngw))
                    : std::span<const cplx>(zero.data(), static_cast<std::size_t>(ngw));
  };
  psi.deallocate();
  psi.allocate(std::max<long>(plane * nr3, 1), 1);
  std::vector<wave_slab> slab(static_cast<std::size_t>(nproc));
  std::vector<int> state(static_cast<std::size_t>(nproc));
  // Each process builds the same two tables, so sender and receiver derive matching counts without
  // exchanging them.
  for (int p = 0; p < nproc; ++p) {
    slab[p] = wave_slab_of(p);
    state[p] = state_of_copy(p, nst);
  }
  const wave_slab mine = slab[me];
  std::vector<double> send(static_cast<std::size_t>(std::max<long>(plane * mine.planes, 1)) * 2);
  std::vector<int> sc(nproc), sd(nproc), rc(nproc), rd(nproc);
  // With ntg = 4 and 10 states the passes start at 1 and 9; in the second, slot 0 takes states 9
  // and 10 and the other slots stay empty.
  for (int first = 1; first <= nst; first += 2 * ntg) {
    // The transform overwrites work in place, so slots skipped in this pass would otherwise carry
    // old data.
    std::fill(work.begin(), work.end(), cplx{});
    for (int k = 0; k < ntg; ++k) {
      const int j = first + 2 * k;
      if (j > nst) continue;
      c2psi(std::span<cplx>(work.data() + std::size_t(k) * slot_len, std::size_t(slot_len)),
            slot_len, column(j), column(j + 1), ngw, 2);
    }
    invfft_x("Wave", work, d);
    // The two states of this process's slot, real and imaginary parts, on its planes.
    const int j = first + 2 * wave_slot(me);
    for (int z = 0; z < mine.planes; ++z)
      for (int y = 0; y < nr2; ++y)
        for (int x = 0; x < nr1; ++x) {
          // work is padded to nr1x by nr2x; send is packed without padding, as psi expects.
          const cplx v = work[x + long(y) * d.nr1x + long(z) * d.nr1x * d.nr2x];
          const long t = x + long(y) * nr1 + z * plane;
          send[t] = v.real();
          send[plane * mine.planes + t] = v.imag();
        }
    for (int p = 0; p < nproc; ++p) {
      // To task p: the part of its state, when this process transformed it.
      const int part = state[p] - j;
      // part is 0 for the real-part state and 1 for the imaginary-part state. Other values mean
      // that this slot did not transform the state of p. Within a task group one slot has it, so
      // no plane arrives twice.
      const bool to = mine.planes > 0 && (part == 0 || part == 1);
      sc[p] = to ? static_cast<int>(plane * mine.planes) : 0;
      sd[p] = to ? static_cast<int>(part * plane * mine.planes) : 0;
      // From process p: its planes of this task's state.
      const int from = state[me] - (first + 2 * wave_slot(p));
      const bool got = slab[p].planes > 0 && (from == 0 || from == 1);
      rc[p] = got ? static_cast<int>(plane * slab[p].planes) : 0;
      rd[p] = got ? static_cast<int>(plane * slab[p].first) : 0;
    }
    // Called in each pass by all tasks, also those with zero counts, because it is collective.
    MPI_Alltoallv(send.data(), sc.data(), sd.data(), MPI_DOUBLE, psi.data(), rc.data(), rd.data(),
                  MPI_DOUBLE, mp_images::image_comm);
  }
}

}  // namespace

void exx_psi(fview<const std::complex<double>, 2> c, farray<double, 2>& psi, int nst) {
  using cplx = std::complex<double>;
  const int nproc = mp_images::nproc_image, me = mp_images::image_rank;
  const auto& d = fft_base::dffts;
  const auto& dense = fft_base::dfft_dense;
  // The orbitals are taken on the dense grid of the sphere tables: both grids must agree.
  if (d.nr1 != dense.nr1 || d.nr2 != dense.nr2 || d.nr3 != dense.nr3)
    errore("exx_psi", "the smooth and the dense grid differ", 1);
  if (static_cast<int>(xm::my_nbsp.size()) != nproc)
    errore("exx_psi", "the orbital distribution is not set up for this image", 1);
  if (d.nprocs != nproc) errore("exx_psi", "the smooth grid is not laid over the image", 1);
  if (nproc > nst) {
    exx_psi_copies(c, psi, nst);
    return;
  }
  const int nr1 = d.nr1, nr2 = d.nr2, nr3 = d.nr3, npl = d.npp(me + 1);
  const long plane = long(nr1) * nr2;
  const int ngw = gvecw::ngw;
  // Holds the planes of this process for all states; the redistribution below turns this into
  // whole grids for its own states.
  farray<double, 2> slab(std::max<long>(plane * npl, 1), std::max(nst, 1));
  std::vector<cplx> work(static_cast<std::size_t>(std::max(d.nnr, 1)));
  const std::vector<cplx> zero(static_cast<std::size_t>(std::max(ngw, 1)));
  for (int i = 1; i <= nst; i += 2) {
    // Two orbitals, real in real space, share one complex transform as real and imaginary part.
    // With 5 states the last one is paired with zeros.
    const std::span<const cplx> ci(&c(1, i), static_cast<std::size_t>(ngw));
    const std::span<const cplx> cj =
        i < nst ? std::span<const cplx>(&c(1, i + 1), static_cast<std::size_t>(ngw))
                : std::span<const cplx>(zero.data(), static_cast<std::size_t>(ngw));
    c2psi(work, d.nnr, ci, cj, ngw, 2);
    invfft_x("Wave", work, d);
    for (int z = 0; z < npl; ++z)
      for (int j = 0; j < nr2; ++j)
        for (int k = 0; k < nr1; ++k) {
          const cplx v = work[k + long(j) * d.nr1x + long(z) * d.nr1x * d.nr2x];
          const long t = 1 + k + long(j) * nr1 + z * plane;
          slab(t, i) = v.real();
          if (i < nst) slab(t, i + 1) = v.imag();
        }
  }
  psi.deallocate();
  psi.allocate(std::max<long>(long(nr1) * nr2 * nr3, 1), std::max(xm::my_nbsp[me], 1));
  std::vector<int> counts(xm::my_nxyz.begin(), xm::my_nxyz.end());
  std::vector<int> states(xm::my_nbsp.begin(), xm::my_nbsp.end());
  mp_wave::redistwfr(slab, psi, counts, states, mp_images::image_comm, 1);
}

}  // namespace sorvane::exx_pair_list
