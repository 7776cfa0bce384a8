/*
 * Takes W from its matrices on the imaginary axis to residue terms in a real-axis self-energy.
 * create_w_expectation contracts W with Lanczos and contour matrices, create_w_poles fits the
 * resulting curves, and do_contour evaluates the fits through w_poles_value and updates sr.diag.
 * In the first two steps a process fills only the elements it owns in zeroed arrays, and a sum
 * over the run completes them. The write and read routines carry the two records between stages
 * through work files that the root alone touches, so each reader mirrors the record order of its
 * writer.
 */
#include "gw/self_energy/contour_route.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "gw/grids/multipole_fit.hpp"
#include "gw/preparation/checked_reads.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "gw/screening/polaw.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::quasiel::contour {

namespace {

namespace fu = file_units;
using listio::writel;

constexpr int root = mp_world::world_root;
MPI_Comm comm() { return mp_world::run_comm; }
bool on_root() { return mp_world::world_rank == root; }
std::string str(long v) { return std::to_string(v); }

template <class T, int R>
void sum_over_run(record_array<T, R>& x) {
  // Works as a gather: each element is filled by its owner and zero elsewhere, so the sum is the
  // owner's value. Being collective, it needs the same array shape on every process.
  if (x.present() && x.size() > 0) mp::mp_sum(*x, comm());
}

template <class T, int R>
void bcast(record_array<T, R>& x) {
  if (x.present() && x.size() > 0)
    mp::detail::bcast_flat(x.data(), static_cast<std::size_t>(x.size()), root, comm());
}

// a / d by the scaled method: through by the larger part of d.
cplx scaled_divide(cplx a, cplx d) {
  // Dividing by the larger part avoids forming dr * dr + di * di, which could overflow or
  // underflow. For a = 1 and d = 3 + 4i the second branch has r = 0.75 and den = 6.25, giving 0.12
  // - 0.16i.
  const double dr = d.real(), di = d.imag();
  if (std::abs(dr) >= std::abs(di)) {
    const double r = di / dr, den = dr + di * r;
    return {(a.real() + a.imag() * r) / den, (a.imag() - a.real() * r) / den};
  }
  const double r = dr / di, den = dr * r + di;
  return {(a.real() * r + a.imag()) / den, (a.imag() * r - a.real()) / den};
}

// Single-precision rounding of the start values.
double single(double x) { return static_cast<double>(static_cast<float>(x)); }

}  // namespace

// Starting a record and freeing it are the same act: the arrays are released, while the counts
// keep their old values until a create or read routine sets them.
void initialize_w_expectation(w_expectation& we) { free_memory_w_expectation(we); }
void free_memory_w_expectation(w_expectation& we) {
  we.freq_nodes.release();
  we.w_exp.release();
}
void initialize_w_poles(w_poles& wp) { free_memory_w_poles(wp); }
void free_memory_w_poles(w_poles& wp) {
  wp.a_0.release();
  wp.a.release();
  wp.b.release();
}

std::string w_expectation_name() { return work_file_name("wexpectation"); }
std::string w_poles_name() { return work_file_name("wpoles"); }

void create_w_expectation(w_expectation& we, const times_freqs& tf, const input_options& o) {
  constexpr const char* routine = "create_w_expectation";
  // The loops below index w_exp directly with the states up to i_max, so the range is checked
  // before the array is sized by max_i.
  if (o.max_i < 1 || o.i_max > o.max_i || o.i_min < 1)
    errore(routine, "states " + str(o.i_min) + ".." + str(o.i_max) + " outside 1.." + str(o.max_i),
           1);
  free_memory_w_expectation(we);
  // The run's frequencies are 0..o.n, both ends included, and frequency k is stored at index k +
  // 1.
  we.n = o.n + 1;
  we.max_i = o.max_i;
  we.i_min = o.i_min;
  we.i_max = o.i_max;
  we.nspin = o.nspin;
  // The size grows with the square of max_i: 101 frequencies, 100 states and one spin already take
  // 101 * 100 * 100 * 16 bytes, about 16 MB, on every process.
  try {
    we.freq_nodes.allocate(we.n);
    we.w_exp.allocate(we.n, we.max_i, we.max_i, we.nspin);
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
  // Elements of frequencies owned elsewhere must be zero here, or the sum at the end would add
  // rubbish to them.
  we.w_exp->fill(cplx());
  const prepared_names pn{o.outdir, o.prefix};
  // On the Lanczos route stage 5 has rewritten W(iw) as P~ = V^-1 W V^-1, and the self-energy
  // Lanczos vectors carry V: their P~ elements are the elements of W.
  const polaw_content expected = o.l_self_lanczos ? reducible_on_frequency : w_on_frequency;
  for (int s = 1; s <= we.nspin; ++s) {
    contour_terms c;
    if (!o.l_big_system) read_data_pw_contour(c, pn, s, 1);
    // Without l_big_system the contour terms of state 1 serve every j and the loop begins at 1;
    // otherwise the terms are read anew for each j from i_min on.
    const int first = o.l_big_system ? o.i_min : 1;
    for (int j = first; j <= o.i_max; ++j) {
      if (o.l_big_system) read_data_pw_contour(c, pn, s, j);
      tt_mat_lanczos tt;
      vt_mat_lanczos vt;
      read_data_pw_tt_mat_lanczos(tt, j, pn, false, s);
      read_data_pw_vt_mat_lanczos(vt, j, pn, false, s);
      const int r = c.numt, m = c.nums, numl = tt.numl, numpw = vt.numpw;
      // r and numl become the inner dimensions of the products below, so T and V must agree with
      // the contour terms before BLAS reads their raw storage.
      if (tt.numt != r || vt.numl != numl)
        errore(routine,
               "state " + str(j) + ": the contour terms have " + str(r) + " rows, T is " +
                   str(tt.numt) + " x " + str(numl) + ", V has " + str(vt.numl) + " columns",
               1);
      // A = c^T T (m x numl), B = A V^T (m x numpw).
      std::vector<double> a(static_cast<std::size_t>(m) * numl),
          b(static_cast<std::size_t>(m) * numpw);
      // An empty dimension skips the product, as BLAS refuses a leading dimension of 0; a and b
      // are zero-filled, so they remain valid.
      if (m > 0 && numl > 0 && r > 0)
        cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, numl, r, 1.0, c.cmat.data(), r,
                    tt.tt_mat.data(), r, 0.0, a.data(), m);
      if (m > 0 && numpw > 0 && numl > 0)
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, m, numpw, numl, 1.0, a.data(), m,
                    vt.vt_mat.data(), numpw, 0.0, b.data(), m);
      // The contour terms may hold more states than the record has room for; the surplus is
      // dropped.
      const int partners = std::min(m, we.max_i);
      std::vector<double> bw(static_cast<std::size_t>(m) * numpw);
      for (int k = 0; k <= o.n; ++k) {
        // W is read and contracted only for this process's frequencies. B does not depend on the
        // frequency and is formed once per state, outside this loop.
        if (!para.is_my_pola(k)) continue;
        polaw w;
        read_polaw(k, w, o.debug, o.l_verbose, expected);
        if (w.numpw != numpw)
          errore(routine,
                 "W of frequency " + str(k) + " has order " + str(w.numpw) + ", the basis of V " +
                     str(numpw),
                 1);
        // bw = B W is m x numpw. Row l of bw times row l of B is then the wanted diagonal element,
        // which costs m * numpw steps in place of the m * m * numpw of a full second product.
        if (m > 0 && numpw > 0)
          cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, numpw, numpw, 1.0, b.data(), m,
                      w.matrix.data(), numpw, 0.0, bw.data(), m);
        // Only the diagonal of (B W) B^T.
        for (int l = 1; l <= partners; ++l) {
          double d = 0.0;
          for (int g = 0; g < numpw; ++g)
            d += bw[static_cast<std::size_t>(g) * m + (l - 1)] *
                 b[static_cast<std::size_t>(g) * m + (l - 1)];
          // The second index is the state whose Lanczos matrices were used, the third its partner
          // from the contour terms. The fit and do_contour keep this order.
          we.w_exp(k + 1, j, l, s) = cplx(d, 0.0);
        }
      }
    }
  }
  sum_over_run(we.w_exp);
  // Set after the sum and by every process itself; summed as well, the nodes would be multiplied
  // by the number of processes.
  for (int k = 0; k <= o.n; ++k) we.freq_nodes(k + 1) = cplx(0.0, tf.freq_nodes(k));
}

void write_w_expectation(const w_expectation& we) {
  constexpr const char* routine = "write_w_expectation";
  if (!on_root()) return;
  if (!we.w_exp.present() || !we.freq_nodes.present())
    errore(routine, "the record holds no expectation values", 1);
  const std::string path = w_expectation_name();
  work_unit f;
  // The five counts and the nodes go first, then one record per spin. The reader takes them in
  // this order, and the first failure ends the loop.
  int ios = write_records(f, path, we.n, we.max_i, we.i_min, we.i_max, we.nspin, *we.freq_nodes);
  for (int s = 1; s <= we.nspin && !ios; ++s) ios = fu::write_items(f.unit(), we.w_exp->column(s));
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

void read_w_expectation(w_expectation& we) {
  constexpr const char* routine = "read_w_expectation";
  free_memory_w_expectation(we);
  const std::string path = w_expectation_name();
  work_unit f;
  const int u = f.unit();
  int h[5] = {};
  // A missing file is the failed open; only counts that would size the arrays negatively stop.
  read_work_header(routine, f, path, h, 5, "", [&] {
    if (h[0] < 0 || h[1] < 0 || h[4] < 0)
      return "\"" + path + "\": a header that no run writes (n " + str(h[0]) + ", max_i " +
             str(h[1]) + ", nspin " + str(h[4]) + ")";
    // The file must hold n nodes and n * max_i * max_i * nspin values of 16 bytes. For n 3, max_i
    // 2 and one spin that is 3 * (4 + 1) = 15 numbers, 240 bytes. The factor 1LL makes the product
    // 64-bit, so large counts do not overflow int.
    return checked_reads::beyond_file(
        path, "max_i", h[1], checked_reads::bytes_of({h[0], h[1] * 1LL * h[1] * h[4] + 1}, 16));
  });
  std::string m;
  we.n = h[0];
  we.max_i = h[1];
  we.i_min = h[2];
  we.i_max = h[3];
  we.nspin = h[4];
  // Allocated on every process, not just the root, since the broadcasts below fill arrays that
  // must already have the same size everywhere.
  we.freq_nodes.allocate(we.n);
  we.w_exp.allocate(we.n, we.max_i, we.max_i, we.nspin);
  if (on_root()) {
    int ios = read_complex_records(u, *we.freq_nodes);
    const long per_spin = static_cast<long>(we.n) * we.max_i * we.max_i;
    for (int s = 1; s <= we.nspin && !ios; ++s) {
      // The record length is compared with the size from the header before the data are read into
      // the spin's slice.
      ios = expect_complex_record(u, per_spin);
      if (!ios) ios = fu::read_items(u, we.w_exp->column(s));
    }
    if (ios) m = io_failure("error reading", path, ios);
  }
  // Only the root can have filled m. The verdict comes before the broadcasts, so that a failed
  // read does not leave the other processes waiting in them.
  root_verdict(routine, m);
  bcast(we.freq_nodes);
  bcast(we.w_exp);
}

void create_w_poles(const w_expectation& we, w_poles& wp, const input_options& o) {
  constexpr const char* routine = "create_w_poles";
  if (!we.w_exp.present()) errore(routine, "no expectation values of W", 1);
  if (we.i_min < 1 || we.i_max > we.max_i)
    errore(routine,
           "states " + str(we.i_min) + ".." + str(we.i_max) + " outside 1.." + str(we.max_i), 1);
  // More than max_fit_poles poles stop inside the fit engines with their message.
  if (o.n_multipoles < 0)
    errore(routine, "n_multipoles " + str(o.n_multipoles) + " is negative", 1);
  free_memory_w_poles(wp);
  wp.max_i = we.max_i;
  wp.i_min = we.i_min;
  wp.i_max = we.i_max;
  wp.nspin = we.nspin;
  wp.n_multipoles = o.n_multipoles;
  const int nm = wp.n_multipoles;
  try {
    wp.a_0.allocate(wp.max_i, wp.max_i, wp.nspin);
    wp.a.allocate(nm, wp.max_i, wp.max_i, wp.nspin);
    wp.b.allocate(nm, wp.max_i, wp.max_i, wp.nspin);
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
  // Pairs outside i_min..i_max keep these zeros, and pairs fitted elsewhere need them for the sums
  // below.
  wp.a_0->fill(cplx());
  wp.a->fill(cplx());
  wp.b->fill(cplx());
  // At least one element is allocated, so the views handed to the fits exist even when
  // n_multipoles is 0 and only a_0 is fitted.
  farray<cplx, 1> z(we.n), v(we.n), a(std::max(nm, 1)), b(std::max(nm, 1));
  for (int k = 1; k <= we.n; ++k) z(k) = we.freq_nodes(k);
  for (int s = 1; s <= wp.nspin; ++s) {
    for (int i = wp.i_min; i <= wp.i_max; ++i) {
      for (int j = wp.i_min; j <= wp.i_max; ++j) {
        // Only j is shared out. The skip must stay inside the j loop, because every process has to
        // reach the sums after it for each i.
        if (!para.is_my_state_range(j)) continue;
        cplx a0(0.0, 0.0);
        // The start is reset for every pair, so a fit does not depend on which pairs this process
        // did before. The poles alternate in sign and move outward, just below the real axis: p =
        // 1, 2, 3 start at real parts -0.5, 1.0, -1.5 with residues 0.01, 0.02, 0.03.
        for (int p = 1; p <= nm; ++p) {
          a(p) = cplx(single(0.01 * p), 0.0);
          b(p) = cplx(single((p % 2 == 0 ? 1.0 : -1.0) * p / 2.0), single(-0.01));
        }
        for (int k = 1; k <= we.n; ++k) v(k) = we.w_exp(k, j, i, s);
        writel(6, "Call fit_multipole");
        file_units::flush(6);
        // The pair number (i - 1) * max_i + j is distinct within a spin: max_i 10, i 2 and j 3
        // give 13.
        fit_multipole(we.n, nm, z.view(), v.view(), a0, a.view(), b.view(), 1.0, o.fit_thres,
                      o.fit_maxiter, (i - 1) * wp.max_i + j, s);
        writel(6, "Done");
        file_units::flush(6);
        double chi = 0.0;
        // Takes a0, a and b as the first fit left them, so the two calls cannot be exchanged.
        fit_multipole_minpack(we.n, nm, z.view(), v.view(), a0, a.view(), b.view(), o.fit_thres,
                              o.n_max_minpack, chi);
        writel(6, "FIT pole :", j, i, s);
        writel(6, "FIT    a_0:", a0);
        for (int p = 1; p <= nm; ++p) {
          writel(6, "FIT    a:", p, a(p));
          writel(6, "FIT    b:", p, b(p));
        }
        file_units::flush(6);
        wp.a_0(j, i, s) = a0;
        for (int p = 1; p <= nm; ++p) {
          wp.a(p, j, i, s) = a(p);
          wp.b(p, j, i, s) = b(p);
        }
      }
      // Every process holds every fit of (i, s).
      mp::mp_sum(wp.a_0->column(s).column(i), comm());
      if (nm > 0) {
        mp::mp_sum(wp.a->column(s).column(i), comm());
        mp::mp_sum(wp.b->column(s).column(i), comm());
      }
    }
  }
}

void write_w_poles(const w_poles& wp) {
  constexpr const char* routine = "write_w_poles";
  if (!on_root()) return;
  if (!wp.a_0.present()) errore(routine, "the record holds no fit", 1);
  const std::string path = w_poles_name();
  work_unit f;
  // Counts first, then a_0, a and b; read_w_poles depends on this order.
  const int ios = write_records(f, path, wp.max_i, wp.i_min, wp.i_max, wp.nspin, wp.n_multipoles,
                                *wp.a_0, *wp.a, *wp.b);
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

void read_w_poles(w_poles& wp) {
  constexpr const char* routine = "read_w_poles";
  free_memory_w_poles(wp);
  const std::string path = w_poles_name();
  work_unit f;
  const int u = f.unit();
  int h[5] = {};
  // A missing file is the failed open; only counts that would size the arrays negatively stop.
  read_work_header(routine, f, path, h, 5, "", [&] {
    if (h[0] < 0 || h[3] < 0 || h[4] < 0)
      return "\"" + path + "\": a header that no run writes (max_i " + str(h[0]) + ", nspin " +
             str(h[3]) + ", n_multipoles " + str(h[4]) + ")";
    // Each (j, i, s) holds one a_0 and n_multipoles values each of a and b. For max_i 2, one spin
    // and 3 poles that is 2 * 2 * 1 * 7 = 28 numbers, 448 bytes.
    return checked_reads::beyond_file(
        path, "max_i", h[0], checked_reads::bytes_of({h[0], h[0], h[3], 1 + 2LL * h[4]}, 16));
  });
  std::string m;
  wp.max_i = h[0];
  wp.i_min = h[1];
  wp.i_max = h[2];
  wp.nspin = h[3];
  wp.n_multipoles = h[4];
  wp.a_0.allocate(wp.max_i, wp.max_i, wp.nspin);
  wp.a.allocate(wp.n_multipoles, wp.max_i, wp.max_i, wp.nspin);
  wp.b.allocate(wp.n_multipoles, wp.max_i, wp.max_i, wp.nspin);
  if (on_root()) {
    if (const int ios = read_complex_records(u, *wp.a_0, *wp.a, *wp.b))
      m = io_failure("error reading", path, ios);
  }
  // As in read_w_expectation, the root's outcome is settled before any process enters a broadcast.
  root_verdict(routine, m);
  bcast(wp.a_0);
  bcast(wp.a);
  bcast(wp.b);
}

cplx w_poles_value(cplx z, const w_poles& wp, int j, int i, int s) {
  // A z on the imaginary axis takes the unconjugated form, the one that belongs to the fitted
  // nodes (0, w_k).
  const bool upper = z.real() >= 0.0;
  cplx v = upper ? wp.a_0(j, i, s) : std::conj(wp.a_0(j, i, s));
  for (int p = 1; p <= wp.n_multipoles; ++p) {
    const cplx a = wp.a(p, j, i, s), b = wp.b(p, j, i, s);
    v += upper ? scaled_divide(a, z - b) : scaled_divide(std::conj(a), z - std::conj(b));
  }
  return v;
}

// Updates sr.diag in place, so a second call on the same record would add the terms twice. Every
// process runs the full loops with the whole fit record, and no sum follows.
void do_contour(self_on_real& sr, const w_poles& wp, const input_options& o) {
  constexpr const char* routine = "do_contour";
  if (!sr.diag.present() || !wp.a_0.present())
    errore(routine, "no real-axis Sigma or no fit of W", 1);
  if (sr.i_min < 1 || sr.i_max > wp.max_i || sr.nspin > wp.nspin)
    errore(routine,
           "the real-axis Sigma has states " + str(sr.i_min) + ".." + str(sr.i_max) + " and " +
               str(sr.nspin) + " spins, the fit of W " + str(wp.max_i) + " states and " +
               str(wp.nspin) + " spins",
           1);
  wannier_u u;
  read_data_pw_u(u, prepared_names{o.outdir, o.prefix});
  if (u.nums < sr.i_max || u.nspin < sr.nspin)
    errore(
        routine,
        "the prepared data hold " + str(u.nums) + " states, the real-axis Sigma " + str(sr.i_max),
        1);
  for (int s = 1; s <= sr.nspin; ++s) {
    const int occ = u.nums_occ[s - 1];
    // The occupied branch uses m up to occ as the first index of the fit, which sr.i_max alone
    // does not bound.
    if (occ > wp.max_i)
      errore(routine,
             "the fit of W covers states 1.." + str(wp.max_i) + ", the occupied states of spin " +
                 str(s) + " reach " + str(occ),
             1);
    // With no occupied state the limit lies below any real frequency, so only the branch of empty
    // states is taken.
    const double e_homo = occ >= 1 ? u.ene(occ, s) : -1e300;
    for (int k = 1; k <= sr.n; ++k) {
      const cplx w = sr.grid(k);
      // Take energies -1.0, -0.5 (occupied), 0.1 and 0.4. At w = 0.2 only state 3 lies between,
      // and its term at z = -0.1 is added. At w = -0.7 only state 2 does, and its term at z = 0.2
      // is subtracted; state 1 is below w and is skipped.
      if (w.real() > e_homo) {
        for (int m = std::max(occ + 1, 1); m <= sr.i_max; ++m) {
          if (u.ene(m, s) > w.real()) continue;
          for (int i = sr.i_min; i <= sr.i_max; ++i)
            sr.diag(k, i, s) += w_poles_value(u.ene(m, s) - w, wp, m, i, s);
        }
      } else {
        for (int m = sr.i_min; m <= occ; ++m) {
          if (u.ene(m, s) < w.real()) continue;
          for (int i = sr.i_min; i <= sr.i_max; ++i)
            sr.diag(k, i, s) -= w_poles_value(u.ene(m, s) - w, wp, m, i, s);
        }
      }
    }
  }
}

}  // namespace sorvane::quasiel::contour
