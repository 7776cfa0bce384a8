/*
 * Represents Sigma_c as a constant plus a sum of simple poles, one set of parameters for each
 * diagonal element and, with whole_s, for each element of a block of rows. create_self_energy_fit
 * shares the states among the processes, fits each on the imaginary axis into zeroed arrays and
 * sums these, so that every process ends with the full set. The root can then write the record,
 * and read_self_expansion rebuilds it on all processes by broadcast. The evaluators work on local
 * memory and need a record filled by the fit or by the read.
 */
#include "gw/qp/self_expansion.hpp"

#include <algorithm>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "gw/grids/multipole_fit.hpp"
#include "gw/preparation/checked_reads.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::quasiel {

namespace {

namespace fu = file_units;
using listio::writel;

constexpr int root = mp_world::world_root;
MPI_Comm comm() { return mp_world::run_comm; }
bool on_root() { return mp_world::world_rank == root; }

std::string str(long v) { return std::to_string(v); }

// The pole sum of one element, reflected for Re z < 0.
cplx pole_sum(cplx a_0, const cplx* a, const cplx* b, int m, cplx z) {
  cplx v;
  // The second branch is the conjugate of the first taken at conj(z). With a_0 = 0 and one pole a
  // = 1, b = 1 - 0.5i, z = -1 gives 1 / (-2 - 0.5i), where the first formula would give 1 / (-2 +
  // 0.5i). Re z = 0 belongs to the first branch, so the whole imaginary axis uses the parameters
  // just as they were fitted.
  if (z.real() >= 0.0) {
    v = a_0;
    for (int k = 0; k < m; ++k) v += a[k] / (z - b[k]);
  } else {
    v = std::conj(a_0);
    for (int k = 0; k < m; ++k) v += std::conj(a[k]) / (z - std::conj(b[k]));
  }
  return v;
}

// The derivative of a / (z - b) is -a / (z - b)^2, and the constant a_0 drops out. The choice of
// branch by the sign of w has to stay the same as in pole_sum, or value and slope would belong to
// different functions.
cplx pole_sum_derivative(const cplx* a, const cplx* b, int m, double w) {
  cplx v;
  for (int k = 0; k < m; ++k) {
    const cplx ak = w >= 0.0 ? a[k] : std::conj(a[k]);
    const cplx bk = w >= 0.0 ? b[k] : std::conj(b[k]);
    v -= ak / ((w - bk) * (w - bk));
  }
  return v;
}

// Offsets of element (i, s) of a (max_i, nspin) array and of its poles in (m, max_i, nspin).
long diag_slot(const self_expansion& se, int i, int s) {
  // Counts from 0 with the state running fastest: for max_i = 10, state 3 of spin 2 has slot 12.
  // Its poles start at slot times n_multipoles, so with 4 poles at 48.
  return static_cast<long>(s - 1) * se.max_i + (i - 1);
}
long block_slot(const self_expansion& se, int r, int j, int s) {
  const long rows = se.i_max_whole - se.i_min_whole + 1;
  // Rows run fastest, then columns, then spins. With rows 2..4 and max_i = 5, element (3, 2) of
  // spin 1 has slot 1 * 3 + 1 = 4.
  return (static_cast<long>(s - 1) * se.max_i + (j - 1)) * rows + (r - se.i_min_whole);
}

void check_state(const self_expansion& se, int i, int s) {
  // Guards raw pointer arithmetic: the evaluators compute a slot and read there, with no bounds
  // check further down.
  if (i < 1 || i > se.max_i) {
    writel(6, "Routine value_on_frequency is too large");
    plain_stop("value_on_frequency", "Routine value_on_frequency is too large");
  }
  if (s < 1 || s > se.nspin || !se.a_0.present())
    errore("value_on_frequency",
           "spin " + str(s) + " is not in the fit (nspin " + str(se.nspin) + ")", 1);
}

void check_block(const self_expansion& se, int r, int j, int s) {
  // Here r is a row of the block and counts from i_min_whole, while the column j runs over
  // 1..max_i. A fit made without whole_s has no block and is refused as well.
  if (!se.whole_s || !se.block_a_0.present() || r < se.i_min_whole || r > se.i_max_whole || j < 1 ||
      j > se.max_i || s < 1 || s > se.nspin)
    errore("value_on_frequency_off",
           "element (" + str(r) + ", " + str(j) + ") of spin " + str(s) +
               " is not in the block of the fit (rows " + str(se.i_min_whole) + ".." +
               str(se.i_max_whole) + ", columns 1.." + str(se.max_i) + ")",
           1);
}

cplx diag_value(const self_expansion& se, int i, int s, cplx z) {
  const long d = diag_slot(se, i, s);
  const int m = se.n_multipoles;
  // The pole index is the fastest one in a and b, so the m poles of an element lie side by side
  // from d * m.
  return pole_sum(se.a_0.data()[d], se.a.data() + d * m, se.b.data() + d * m, m, z);
}

cplx block_value(const self_expansion& se, int r, int j, int s, cplx z) {
  const long d = block_slot(se, r, j, s);
  const int m = se.n_multipoles;
  return pole_sum(se.block_a_0.data()[d], se.block_a.data() + d * m, se.block_b.data() + d * m, m,
                  z);
}

// The imaginary frequency of point p of the fit: the uniform spacing of the FFT grids, or the
// fit grid's node.
double fit_frequency(const times_freqs& tf, const self_storage& ss, int p) {
  if (tf.l_fft_timefreq) {
    // The period is 2 tau plus one more pair of steps tau / n. With tau = 5 and n = 4 it is 10 +
    // 2.5 = 12.5, and the spacing 2 pi / 12.5, about 0.503. A negative p gives the mirrored
    // frequency.
    const double dw = 2.0 * std::numbers::pi / (2.0 * ss.tau + 2.0 * ss.tau / ss.n);
    return p * dw;
  }
  // Indexed by p itself, so the lower bound of fit_nodes must reach down to the most negative
  // point asked for; the callers test this beforehand.
  return tf.fit_nodes(p);
}

// The data of the fits: Sigma on the frequency grid (grid_fit 0) or on the fit grid, diagonal
// element (i, i) when r is 0, else whole-matrix element (r, i), at point p of that grid.
struct fit_data_source {
  const times_freqs& tf;
  const self_storage& ss;
  int half() const { return tf.grid_fit == 0 ? ss.n : ss.n_grid_fit; }
  cplx at(int r, int i, int p, int s) const {
    // Maps -half..half to positions from 1: with half = 50, p = -50 is position 1, p = 0 is 51 and
    // p = 50 is 101.
    const int pos = half() + 1 + p;
    if (tf.grid_fit == 0) return r == 0 ? ss.diag(i, pos, s) : ss.whole(r, i, pos, s);
    return r == 0 ? ss.diag_freq_fit(i, pos, s) : ss.whole_freq_fit(r, i, pos, s);
  }
};

// The refusals of a fit that cannot be made as asked.
void check_fit_input(const times_freqs& tf, const self_storage& ss, const input_options& o) {
  constexpr const char* routine = "create_self_energy_fit";
  // Time-domain data are refused only for grid_fit 0; otherwise the fit reads the separate arrays
  // on the fit grid.
  if (ss.ontime && tf.grid_fit == 0) {
    listio::writel(6, "Subroutine self_energy_fit: imaginary frequency required");
    plain_stop(routine, "Subroutine self_energy_fit: imaginary frequency required");
  }
  if (ss.max_i < o.i_max || ss.nspin < 1 || ss.nspin > 2)
    errore(routine,
           "the storage holds max_i " + str(ss.max_i) + " and nspin " + str(ss.nspin) +
               ", the options fit the states up to i_max " + str(o.i_max),
           1);
  // An empty range (i_min > i_max) fits nothing.
  if (o.i_min <= o.i_max && (o.i_min < 1 || o.i_max > o.max_i))
    errore(routine,
           "states i_min " + str(o.i_min) + " .. i_max " + str(o.i_max) + " outside 1.." +
               str(o.max_i),
           1);
  // More than max_fit_poles poles or max_fit_points points stop in the least-squares engine.
  if (o.n_multipoles < 0)
    errore(routine, "n_multipoles " + str(o.n_multipoles) + " is negative", 1);
  // The range of points computed below is empty for n_fit 0, so its test against the grid would
  // not catch that.
  if (o.n_fit < 1) errore(routine, "n_fit " + str(o.n_fit) + ": the fit needs a point", 1);
  if (o.cyc_minpack < 1)
    errore(routine, "cyc_minpack " + str(o.cyc_minpack) + ": at least one fit cycle is needed", 1);
  const fit_data_source src{tf, ss};
  // The fit uses n_fit consecutive points from offset_fit: n_fit = 20 and offset_fit = 1 take
  // points 1..20. Both ends are tested because the offset may be negative.
  const int first = o.offset_fit, last = o.n_fit - 1 + o.offset_fit;
  if (last > src.half() || first < -src.half())
    errore(routine,
           "the fit needs points " + str(first) + ".." + str(last) + " (n_fit " + str(o.n_fit) +
               ", offset_fit " + str(o.offset_fit) + ") but the " +
               (tf.grid_fit == 0 ? "frequency grid" : "fit grid") + " of the storage has " +
               str(src.half()) + " points on each side",
           1);
  // With the FFT grids the frequencies come from a formula, so nodes are required only in the
  // other case.
  if (!tf.l_fft_timefreq && (!tf.fit_nodes.allocated() || tf.fit_nodes.ubound(1) < last ||
                             tf.fit_nodes.lbound(1) > first))
    errore(routine, "the grid record has no fit node " + str(first) + ".." + str(last), 1);
  const bool diag_data = tf.grid_fit == 0 ? ss.diag.present() : ss.diag_freq_fit.present();
  if (!diag_data)
    errore(routine,
           std::string("the storage holds no diagonal Sigma on the ") +
               (tf.grid_fit == 0 ? "frequency grid" : "fit grid"),
           1);
  if (o.whole_s) {
    // Binds a reference to the array that fit_data_source reads for this grid_fit; the two choices
    // must stay in step.
    const auto& w = tf.grid_fit == 0 ? ss.whole : ss.whole_freq_fit;
    if (!w.present() || w->lbound(1) > o.i_min_whole || w->ubound(1) < o.i_max_whole ||
        o.i_min_whole > o.i_max_whole)
      errore(routine,
             "whole_s: the storage holds no whole Sigma of the rows " + str(o.i_min_whole) + ".." +
                 str(o.i_max_whole),
             1);
  }
}

// One element: the starting parameters, cyc_minpack cycles of steepest descent each followed by
// a MINPACK refinement that is kept when its residual is the best so far.
struct one_fit {
  const input_options& o;
  // References to the caller's buffers: z stays the same for the whole fit, while v is refilled
  // with the data of the next element before each run.
  std::vector<cplx>& z;
  std::vector<cplx>& v;

  void run(cplx& a_0, cplx* a, cplx* b, int state, int spin, bool talk) const {
    const int m = o.n_multipoles, np = o.n_fit;
    a_0 = cplx(0.0, 0.0);
    // The start is the same for every element, with poles spread on both sides of the imaginary
    // axis: -0.5, 1, -1.5, 2 and so on, each 0.01 below the real axis. Distinct positions and
    // weights keep the poles from starting as copies of one another.
    for (int k = 1; k <= m; ++k) {
      a[k - 1] = cplx(0.01 * k, 0.0);
      b[k - 1] = cplx((k % 2 == 0 ? 1.0 : -1.0) * k / 2.0, -0.01);
    }
    // pa and pb hold the last steepest-descent result, ba and bb the best refined one; both pairs
    // begin as the starting parameters.
    std::vector<cplx> pa(a, a + m), pb(b, b + m), ba(a, a + m), bb(b, b + m);
    cplx p0 = a_0, b0 = a_0;
    // A residual above this bound, or one that is not a number, is not accepted. If no cycle gives
    // an accepted residual, the element ends with its starting parameters.
    double chi_best = 1.0e10;
    const fview<const cplx, 1> zv(z.data(), fbounds(np)), vv(v.data(), fbounds(np));
    for (int c = 1; c <= o.cyc_minpack; ++c) {
      if (talk) {
        writel(6, "Call fit_multipole");
        fu::flush(6);
      }
      fit_multipole(np, m, zv, vv, a_0, fview<cplx, 1>(a, fbounds(m)),
                    fview<cplx, 1>(b, fbounds(m)), 1.0, o.fit_thres, o.fit_maxiter, state, spin);
      if (talk) {
        writel(6, "Done");
        fu::flush(6);
      }
      // Saved now because the refinement below works in place on a_0, a and b.
      p0 = a_0;
      pa.assign(a, a + m);
      pb.assign(b, b + m);
      if (o.n_max_minpack != 0) {
        writel(6, "Calling minpack");
        fu::flush(6);
        double chi = 0.0;
        fit_multipole_minpack(np, m, zv, vv, a_0, fview<cplx, 1>(a, fbounds(m)),
                              fview<cplx, 1>(b, fbounds(m)), o.fit_thres, o.n_max_minpack, chi);
        if (talk) {
          writel(6, "Done");
          fu::flush(6);
        }
        // Equal residuals replace the stored set, so the latest of several equally good cycles
        // wins.
        if (chi <= chi_best) {
          chi_best = chi;
          b0 = a_0;
          ba.assign(a, a + m);
          bb.assign(b, b + m);
        }
      }
      // The next cycle goes on from the steepest-descent result.
      a_0 = p0;
      std::copy(pa.begin(), pa.end(), a);
      std::copy(pb.begin(), pb.end(), b);
    }
    // With the refinement switched off no best set exists, and the result of the last descent
    // cycle stays in place.
    if (o.n_max_minpack != 0) {
      a_0 = b0;
      std::copy(ba.begin(), ba.end(), a);
      std::copy(bb.begin(), bb.end(), b);
    }
  }
};

void report(cplx a_0, const cplx* a, const cplx* b, int m) {
  writel(6, "FIT    a_0:", a_0);
  for (int k = 1; k <= m; ++k) {
    writel(6, "FIT    a:", k, a[k - 1]);
    writel(6, "FIT    b:", k, b[k - 1]);
  }
  fu::flush(6);
}

template <int R>
void sum_slice(record_array<cplx, R>& x, long per_spin, int s) {
  // Sums the slab of one spin in place. Each element was fitted by its owner and is zero
  // elsewhere, so the sum acts as a gather. With no poles the slab of a and b is empty and the
  // call is skipped.
  if (per_spin > 0) mp::detail::sum_flat(x.data() + (s - 1) * per_spin, per_spin, comm());
}

}  // namespace

void initialize_self_expansion(self_expansion& se) { free_memory_self_expansion(se); }

void free_memory_self_expansion(self_expansion& se) {
  se.a_0.release();
  se.a.release();
  se.b.release();
  se.block_a_0.release();
  se.block_a.release();
  se.block_b.release();
}

void create_self_energy_fit(const times_freqs& tf, self_expansion& se, const self_storage& ss,
                            const input_options& o, const self_on_real&, bool) {
  // Collective from here on: the processes must agree on the options, since the sums below run in
  // a fixed order with sizes taken from them.
  check_fit_input(tf, ss, o);
  free_memory_self_expansion(se);
  se.max_i = o.max_i;
  se.i_min = o.i_min;
  se.i_max = o.i_max;
  se.n_multipoles = o.n_multipoles;
  se.whole_s = o.whole_s;
  se.i_min_whole = o.i_min_whole;
  se.i_max_whole = o.i_max_whole;
  se.nspin = ss.nspin;
  const int m = se.n_multipoles, max_i = se.max_i, nspin = se.nspin;
  se.a_0.allocate(max_i, nspin);
  se.a.allocate(m, max_i, nspin);
  se.b.allocate(m, max_i, nspin);
  // The zeros are needed by the sums over processes. They also make states of 1..max_i outside
  // i_min..i_max evaluate to zero instead of garbage.
  se.a_0->fill(cplx());
  se.a->fill(cplx());
  se.b->fill(cplx());
  const fbounds rows(se.i_min_whole, se.i_max_whole);
  if (se.whole_s) {
    se.block_a_0.allocate(rows, max_i, nspin);
    se.block_a.allocate(m, rows, max_i, nspin);
    se.block_b.allocate(m, rows, max_i, nspin);
    se.block_a_0->fill(cplx());
    se.block_a->fill(cplx());
    se.block_b->fill(cplx());
  }
  // The points i w(k - 1 + offset_fit), and the data at the same points.
  const int np = o.n_fit, off = o.offset_fit;
  std::vector<cplx> z(static_cast<std::size_t>(np)), v(static_cast<std::size_t>(np));
  // The offset here and in the calls of src.at must be the same, or the fit would pair data with
  // the wrong frequencies.
  for (int k = 1; k <= np; ++k) z[k - 1] = cplx(0.0, fit_frequency(tf, ss, k - 1 + off));
  const fit_data_source src{tf, ss};
  const one_fit fit{o, z, v};
  for (int s = 1; s <= nspin; ++s) {
    for (int i = se.i_min; i <= se.i_max; ++i) {
      // States of other processes stay zero here and arrive with the sum after the loop.
      if (!para.is_my_state(i)) continue;
      for (int k = 1; k <= np; ++k) v[k - 1] = src.at(0, i, k - 1 + off, s);
      const long d = diag_slot(se, i, s);
      cplx& a_0 = se.a_0.data()[d];
      cplx* a = se.a.data() + d * m;
      cplx* b = se.b.data() + d * m;
      fit.run(a_0, a, b, i, s, true);
      writel(6, "FIT state :", i, s);
      report(a_0, a, b, m);
    }
    // Summed inside the spin loop, but one slab at a time: summing the whole array here would add
    // up the finished first spin again when the second is done.
    sum_slice(se.a_0, max_i, s);
    sum_slice(se.a, static_cast<long>(m) * max_i, s);
    sum_slice(se.b, static_cast<long>(m) * max_i, s);
    if (!se.whole_s) continue;
    // The work is shared by the column j, not by the row, so a process fits all rows of its own
    // columns.
    for (int r = se.i_min_whole; r <= se.i_max_whole; ++r)
      for (int j = se.i_min; j <= se.i_max; ++j) {
        if (!para.is_my_state(j)) continue;
        for (int k = 1; k <= np; ++k) v[k - 1] = src.at(r, j, k - 1 + off, s);
        const long d = block_slot(se, r, j, s);
        cplx& a_0 = se.block_a_0.data()[d];
        cplx* a = se.block_a.data() + d * m;
        cplx* b = se.block_b.data() + d * m;
        fit.run(a_0, a, b, j, s, false);
        writel(6, "FIT off diagonal :", j, r, s);
        report(a_0, a, b, m);
      }
    const long block = rows.extent() * max_i;
    // Reached only with whole_s; the block arrays are not allocated otherwise.
    sum_slice(se.block_a_0, block, s);
    sum_slice(se.block_a, block * m, s);
    sum_slice(se.block_b, block * m, s);
  }
  mp::mp_barrier(comm());
  writel(6, "Out of create_self_energy_fit");
  fu::flush(6);
}

void value_on_frequency(const self_expansion& se, int i, double w, cplx& value, int ispin) {
  check_state(se, i, ispin);
  // A real w still picks the branch by its sign, so energies below the zero of the fit get the
  // conjugated parameters.
  value = diag_value(se, i, ispin, cplx(w, 0.0));
}

void value_on_frequency_complex(const self_expansion& se, int i, cplx z, cplx& value, int ispin) {
  check_state(se, i, ispin);
  value = diag_value(se, i, ispin, z);
}

void derivative_on_frequency(const self_expansion& se, int i, double w, cplx& value, int ispin) {
  check_state(se, i, ispin);
  const long d = diag_slot(se, i, ispin);
  const int m = se.n_multipoles;
  // Takes no a_0, as a constant has no slope. The quasi-particle solver uses the result as zeta in
  // its linearised step.
  value = pole_sum_derivative(se.a.data() + d * m, se.b.data() + d * m, m, w);
}

void value_on_frequency_off(const self_expansion& se, int i, int j, double w, cplx& value,
                            int ispin) {
  check_block(se, i, j, ispin);
  // The first index is the row of the block and the second the column; exchanging them is caught
  // only where the row range excludes the value.
  value = block_value(se, i, j, ispin, cplx(w, 0.0));
}

void value_on_frequency_complex_off(const self_expansion& se, int i, int j, cplx z, cplx& value,
                                    int ispin) {
  check_block(se, i, j, ispin);
  value = block_value(se, i, j, ispin, z);
}

void func_fit(const self_expansion& se, cplx z, int i, cplx& value) {
  const long d = diag_slot(se, i, 1);
  const int m = se.n_multipoles;
  // The bare formula for spin 1, without the reflection of pole_sum: for Re z < 0 it differs from
  // value_on_frequency_complex. No check is made, so i must lie in 1..max_i and the fit must be
  // present.
  value = se.a_0.data()[d];
  for (int k = 0; k < m; ++k) value += se.a.data()[d * m + k] / (z - se.b.data()[d * m + k]);
}

std::string self_expansion_name() { return work_file_name("self_expansion"); }

void write_self_expansion(const self_expansion& se) {
  constexpr const char* routine = "write_self_expansion";
  // The other processes leave before the checks, as the fit gives every process the same data and
  // one copy on file is enough.
  if (!on_root()) return;
  const long nd = static_cast<long>(se.max_i) * se.nspin;
  const long rows = se.i_max_whole - se.i_min_whole + 1;
  // The counts go into the header and the reader sizes its arrays from them, so arrays of another
  // size would make a file that cannot be read back.
  if (!se.a_0.present() || se.a_0.size() != nd || se.a.size() != nd * se.n_multipoles ||
      se.b.size() != nd * se.n_multipoles ||
      (se.whole_s && (!se.block_a_0.present() || rows < 1 || se.block_a_0.size() != rows * nd ||
                      se.block_a.size() != rows * nd * se.n_multipoles ||
                      se.block_b.size() != rows * nd * se.n_multipoles)))
    errore(routine, "the record holds no complete fit", 1);
  const std::string path = self_expansion_name();
  work_unit f;
  const int whole_s = se.whole_s ? 1 : 0;
  // The order of these eight integers is the order of h[0] to h[7] in read_self_expansion, and the
  // three arrays follow in the order in which they are read.
  int ios = write_records(f, path, se.max_i, se.i_min, se.i_max, se.n_multipoles, se.nspin, whole_s,
                          se.i_min_whole, se.i_max_whole, *se.a_0, *se.a, *se.b);
  // The block records come last and exist only when the header flag is set, so the reader knows
  // from the header whether to go on.
  if (!ios && se.whole_s) ios = append_records(f, *se.block_a_0, *se.block_a, *se.block_b);
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

void read_self_expansion(self_expansion& se) {
  constexpr const char* routine = "read_self_expansion";
  free_memory_self_expansion(se);
  const std::string path = self_expansion_name();
  work_unit f;
  const int u = f.unit();
  int h[8] = {};
  // The check runs before the allocations below, so a damaged count cannot ask for a huge array
  // first. Zero counts pass and lead to empty arrays.
  read_work_header(routine, f, path, h, 8, "", [&] {
    // Only negative counts, which would size the arrays, are refused.
    if (h[0] < 0 || h[3] < 0 || h[4] < 0)
      return "\"" + path + "\": a header that no fit has (max_i " + str(h[0]) + ", n_multipoles " +
             str(h[3]) + ", nspin " + str(h[4]) + ", whole_s " + str(h[5]) + ")";
    // a_0, a and b, and with whole_s the three blocks over the rows: sized before taken.
    const long long per_state = 1 + 2LL * h[3];
    // Widened before the subtraction, so extreme row limits in the header cannot overflow an int;
    // a reversed range counts as no rows.
    const long long rows = h[5] != 0 ? std::max(0LL, 1LL + h[7] - h[6]) : 0;
    // Each state and spin has one a_0 and m values each of a and b, 16 bytes apiece, once for the
    // diagonal and once per row. For 10 states, one spin, 2 poles and rows 2..4 that is 10 * 1 * 5
    // * 4 * 16 = 3200 bytes.
    const long long bytes = checked_reads::bytes_of({h[0], h[4], per_state, 1 + rows}, 16);
    return checked_reads::beyond_file(path, "max_i", h[0], bytes);
  });
  std::string m;
  se.max_i = h[0];
  se.i_min = h[1];
  se.i_max = h[2];
  se.n_multipoles = h[3];
  se.nspin = h[4];
  se.whole_s = h[5] != 0;
  se.i_min_whole = h[6];
  se.i_max_whole = h[7];
  const int nm = se.n_multipoles;
  // Every process allocates from the header although the root alone reads the data, because the
  // broadcasts need buffers of full size everywhere.
  se.a_0.allocate(se.max_i, se.nspin);
  se.a.allocate(nm, se.max_i, se.nspin);
  se.b.allocate(nm, se.max_i, se.nspin);
  const fbounds rows(se.i_min_whole, se.i_max_whole);
  if (se.whole_s) {
    se.block_a_0.allocate(rows, se.max_i, se.nspin);
    se.block_a.allocate(nm, rows, se.max_i, se.nspin);
    se.block_b.allocate(nm, rows, se.max_i, se.nspin);
  }
  if (on_root()) {
    int ios = read_complex_records(u, *se.a_0, *se.a, *se.b);
    if (!ios && se.whole_s) ios = read_complex_records(u, *se.block_a_0, *se.block_a, *se.block_b);
    if (ios) m = io_failure("error reading", path, ios);
  }
  // Every process comes through here before the broadcasts; m is empty unless the root failed to
  // read.
  root_verdict(routine, m);
  const auto bcast = [](auto& x) {
    // Absent blocks and empty arrays are passed over. The processes decide alike because their
    // shapes come from the same header values.
    if (x.present() && x.size() > 0) mp::detail::bcast_flat(x.data(), x.size(), root, comm());
  };
  bcast(se.a_0);
  bcast(se.block_a_0);
  bcast(se.a);
  bcast(se.b);
  bcast(se.block_a);
  bcast(se.block_b);
}

void print_fit_onfile(const times_freqs& tf, const self_expansion& se, const self_storage& ss) {
  constexpr const char* routine = "print_fit_onfile";
  const fit_data_source src{tf, ss};
  // The files cover the whole grid from -m to m, not just the points used in the fit, which is why
  // the nodes are tested again over the wider range.
  const int m = src.half();
  if (!tf.l_fft_timefreq &&
      (!tf.fit_nodes.allocated() || tf.fit_nodes.lbound(1) > -m || tf.fit_nodes.ubound(1) < m))
    errore(routine, "the grid record has no fit nodes -" + str(m) + ".." + str(m), 1);
  if (!(tf.grid_fit == 0 ? ss.diag.present() : ss.diag_freq_fit.present()) || se.nspin > ss.nspin)
    errore(routine, "the storage holds no Sigma on the grid of the fit", 1);
  // Without whole-matrix data on this grid the diagonal files are still written and the block
  // files left out.
  const bool whole = se.whole_s && (tf.grid_fit == 0 ? ss.whole : ss.whole_freq_fit).present();
  // One file: line j holds w_j, the fit on i w_j, the data point, the fit on the real w_j;
  // part 0 the real parts, 1 the imaginary parts.
  const auto write_file = [&](const std::string& path, const char* format, int r, int l, int s,
                              int part) {
    work_unit f;
    int ios = f.open(path, "replace", true);
    const auto pick = [part](cplx c) { return part == 0 ? c.real() : c.imag(); };
    // Stops at the first failed write, so that ios still holds that failure for the message below.
    for (int j = -m; j <= m && !ios; ++j) {
      const double w = fit_frequency(tf, ss, j);
      const cplx on_im =
          r == 0 ? diag_value(se, l, s, cplx(0.0, w)) : block_value(se, r, l, s, cplx(0.0, w));
      const cplx on_re =
          r == 0 ? diag_value(se, l, s, cplx(w, 0.0)) : block_value(se, r, l, s, cplx(w, 0.0));
      ios = edit::writef(f.unit(), format, w, pick(on_im), pick(src.at(r, l, j, s)), pick(on_re));
    }
    if (ios) errore(routine, io_failure("error writing", path, ios), 1);
  };
  for (int s = 1; s <= se.nspin; ++s) {
    // Spin 1 has no mark in the file name and spin 2 has "2", which keeps the two channels apart.
    const std::string sp = s == 1 ? "" : "2";
    for (int l = se.i_min; l <= se.i_max; ++l) {
      // Each process writes the files of its own states, so two processes do not open the same
      // name.
      if (!para.is_my_state(l)) continue;
      write_file(work_file_name("re_on_im" + sp, l, false), "(4f14.8)", 0, l, s, 0);
      write_file(work_file_name("im_on_im" + sp, l, false), "(4f14.8)", 0, l, s, 1);
      if (!whole) continue;
      for (int r = se.i_min_whole; r <= se.i_max_whole; ++r) {
        const std::string row = five_digits(r) + "_";
        write_file(work_file_name("off_re_on_im" + sp + row, l, false), "(4f12.6)", r, l, s, 0);
        write_file(work_file_name("off_im_on_im" + sp + row, l, false), "(4f12.6)", r, l, s, 1);
      }
    }
  }
}

}  // namespace sorvane::quasiel
