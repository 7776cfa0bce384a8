/*
 * Keeps the G = 0 terms of the states and the head values on a grid of 2n + 1 points, and moves
 * them between files, processes and the time and frequency axes. The root does the file work; the
 * two readers then share the outcome and broadcast the data. The prepared file supplies the terms,
 * the caller fills eps_head and write_gv_time saves both. After read_gv_time, fft_gv_time can
 * bring eps_head to imaginary time, which setup_gv_time requires before it multiplies the terms by
 * it.
 */
#include "gw/screening/w_divergence.hpp"

#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "gw/grids/timefreq_blocks.hpp"
#include "gw/preparation/checked_reads.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"

namespace sorvane::quasiel {

namespace {

namespace fu = file_units;
using gw_run::my_rank;
using gw_run::say;
using gw_run::world;

constexpr int root = 0;

void allocate(gv_time& g) {
  if (g.n < 0 || g.max_i < 0)
    errore("gv_time", "n " + std::to_string(g.n) + ", max_i " + std::to_string(g.max_i), 1);
  // One column per grid point plus a last one, 2n + 2, which setup_gv_time averages into the
  // centre column. n and max_i must already agree on every process, or the broadcasts that follow
  // would differ in length.
  g.g0_terms.allocate(g.max_i, 2 * g.n + 2);
  g.g0_terms->fill(cplx(0.0, 0.0));
  g.eps_head.allocate(2 * g.n + 1);
  g.eps_head->fill(cplx(0.0, 0.0));
}

template <class T>
void bcast(T& v) {
  mp::mp_bcast(v, root, world());
}
void bcast_terms(gv_time& g) {
  if (g.g0_terms.size() > 0)
    mp::detail::bcast_flat(g.g0_terms.data(), g.g0_terms.size(), root, world());
}

// Reads the next record of exactly `bytes` bytes into items; the first problem, or empty.
template <class... T>
std::string read_record(int unit, const std::string& path, const char* what, std::int64_t bytes,
                        T&&... items) {
  std::int64_t len = 0;
  int ios = fu::next_record_length(unit, len);
  // The length is compared before anything is read, so a file of another layout is reported by
  // item instead of filling it with wrong values.
  if (!ios && len != bytes)
    return "\"" + path + "\": " + what + " holds " + std::to_string(len) + " bytes, not " +
           std::to_string(bytes);
  if (!ios) ios = fu::read_items(unit, std::forward<T>(items)...);
  return ios ? io_failure((std::string("reading ") + what + " of").c_str(), path, ios)
             : std::string();
}

}  // namespace

void initialize_gv_time(gv_time& g) {
  // Only the arrays go; n, max_i, omega, tau and ontime keep their values.
  g.g0_terms.release();
  g.eps_head.release();
}

void free_memory_gv_time(gv_time& g) { initialize_gv_time(g); }

void read_data_pw_gv_time(gv_time& g, const prepared_names& p) {
  constexpr const char* routine = "read_data_pw_gv_time";
  free_memory_gv_time(g);
  const std::string path = p.path(".gv_time");
  std::string m;
  work_unit f;
  if (my_rank() == root) {
    if (const int ios = f.open(path, "old"))
      m = io_failure("cannot open", path, ios) + " (the G=0 terms of the states)";
    if (m.empty()) m = read_record(f.unit(), path, "max_i", 4, g.max_i);
    if (m.empty()) m = read_record(f.unit(), path, "n", 4, g.n);
    if (m.empty()) m = read_record(f.unit(), path, "tau", 8, g.tau);
    if (m.empty() && (g.max_i < 0 || g.n < 0))
      m = "\"" + path + "\": max_i " + std::to_string(g.max_i) + ", n " + std::to_string(g.n);
    // Checked before n and max_i size any array. For n = 2 and max_i = 10 the terms take 6 * 10 *
    // 8 = 480 bytes; 2LL keeps the column count from overflowing int.
    if (m.empty())
      m = checked_reads::beyond_file(path, "n", g.n,
                                     checked_reads::bytes_of({2LL * g.n + 2, g.max_i}, 8));
  }
  // Every process comes here, with m filled in on the root alone. The sizes are broadcast only
  // after this, since they mean nothing if the header failed.
  root_verdict(routine, m);
  bcast(g.max_i);
  bcast(g.n);
  bcast(g.tau);
  allocate(g);
  if (my_rank() == root) {
    std::vector<double> col(g.max_i);
    for (int c = 1; c <= 2 * g.n + 2 && m.empty(); ++c) {
      m = read_record(f.unit(), path, ("column " + std::to_string(c)).c_str(),
                      8 * static_cast<std::int64_t>(g.max_i), std::span<double>(col));
      // The prepared file holds real terms, while the record keeps them complex.
      for (int i = 1; i <= g.max_i; ++i) g.g0_terms(i, c) = cplx(col[i - 1], 0.0);
    }
  }
  root_verdict(routine, m);
  bcast_terms(g);
}

void write_gv_time(const gv_time& g) {
  if (my_rank() != root) return;
  constexpr const char* routine = "write_gv_time";
  if (!g.g0_terms.present() || !g.eps_head.present())
    errore(routine, "the divergence terms are not set", 1);
  const std::string path = work_file_name("gv_time");
  work_unit f;
  int ios = f.open(path, "unknown");
  const int ontime = g.ontime ? 1 : 0;
  // The order and widths of these records are what read_gv_time expects, so the two must change
  // together. After the first failure ios skips the remaining writes.
  if (!ios) ios = fu::write_items(f.unit(), g.n);
  if (!ios) ios = fu::write_items(f.unit(), g.omega);
  if (!ios) ios = fu::write_items(f.unit(), g.tau);
  if (!ios) ios = fu::write_items(f.unit(), g.max_i);
  if (!ios) ios = fu::write_items(f.unit(), ontime);
  for (int c = 1; c <= 2 * g.n + 2 && !ios; ++c)
    ios = fu::write_items(f.unit(), std::span<const cplx>(&g.g0_terms(1, c), g.max_i));
  if (!ios) ios = fu::write_items(f.unit(), std::span<const cplx>(g.eps_head.data(), 2 * g.n + 1));
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

void read_gv_time(gv_time& g) {
  constexpr const char* routine = "read_gv_time";
  free_memory_gv_time(g);
  const std::string path = work_file_name("gv_time");
  std::string m;
  work_unit f;
  int ontime = 0;
  if (my_rank() == root) {
    if (const int ios = f.open(path, "old")) m = io_failure("cannot open", path, ios);
    if (m.empty()) m = read_record(f.unit(), path, "n", 4, g.n);
    if (m.empty()) m = read_record(f.unit(), path, "omega", 8, g.omega);
    if (m.empty()) m = read_record(f.unit(), path, "tau", 8, g.tau);
    if (m.empty()) m = read_record(f.unit(), path, "max_i", 4, g.max_i);
    if (m.empty()) m = read_record(f.unit(), path, "ontime", 4, ontime);
    if (m.empty() && (g.n < 0 || g.max_i < 0 || (ontime != 0 && ontime != 1)))
      m = "\"" + path + "\": n " + std::to_string(g.n) + ", max_i " + std::to_string(g.max_i) +
          ", time flag " + std::to_string(ontime);
    // max_i + 1 makes room for eps_head. For n = 2 and max_i = 10 this is 6 * 11 * 16 = 1056
    // bytes; the arrays take 1040 and the five header values another 28.
    if (m.empty())
      m = checked_reads::beyond_file(path, "n", g.n,
                                     checked_reads::bytes_of({2LL * g.n + 2, g.max_i + 1LL}, 16));
  }
  root_verdict(routine, m);
  bcast(g.n);
  bcast(g.omega);
  bcast(g.tau);
  bcast(g.max_i);
  bcast(ontime);
  g.ontime = ontime == 1;
  allocate(g);
  if (my_rank() == root) {
    for (int c = 1; c <= 2 * g.n + 2 && m.empty(); ++c)
      m = read_record(f.unit(), path, ("column " + std::to_string(c)).c_str(),
                      16 * static_cast<std::int64_t>(g.max_i),
                      std::span<cplx>(&g.g0_terms(1, c), g.max_i));
    if (m.empty())
      m = read_record(f.unit(), path, "eps_head", 16 * static_cast<std::int64_t>(2 * g.n + 1),
                      std::span<cplx>(g.eps_head.data(), 2 * g.n + 1));
  }
  root_verdict(routine, m);
  bcast_terms(g);
  mp::detail::bcast_flat(g.eps_head.data(), g.eps_head.size(), root, world());
}

void fft_gv_time(gv_time& g, const times_freqs& tf) {
  constexpr const char* routine = "fft_gv_time";
  if (tf.n != g.n) {
    say("FFT_GV: not consistent n");
    plain_stop(routine, "FFT_GV: not consistent n");
  }
  // Compared exactly, so omega and tau must be the very values the grid was built with, not
  // recomputed ones.
  if (tf.omega != g.omega) {
    say("FFT_GV: not consistent omega");
    plain_stop(routine, "FFT_GV: not consistent omega");
  }
  if (tf.tau != g.tau) {
    say("FFT_GV: not consistent tau");
    plain_stop(routine, "FFT_GV: not consistent tau");
  }
  const int n = g.n;
  const cplx iu(0.0, 1.0);
  // The results are collected apart, because each output point sums over all the old values of
  // eps_head.
  std::vector<cplx> e(2 * n + 1);
  for (int i = -n; i <= n; ++i) {
    say("CHECKPOINT", i, g.max_i);
    cplx s(0.0, 0.0);
    for (int j = -n; j <= n; ++j) {
      const cplx ej = g.eps_head(j + n + 1);
      if (!g.ontime)
        s += whole_axis_frequency_weight(tf, j) *
             std::exp(iu * tf.freq_nodes(j) * tf.time_nodes(i)) * ej;
      else
        s += tf.time_weights(j) * std::exp(-iu * tf.freq_nodes(i) * tf.time_nodes(j)) * ej;
    }
    // The prefactors i/(2 pi) towards time and -i towards frequency multiply to 1/(2 pi), so the
    // two directions undo each other up to the accuracy of the grid. These are direct sums over
    // (2n + 1)^2 pairs.
    e[i + n] = g.ontime ? -iu * s : iu * s / (2.0 * std::numbers::pi);
    say("CHECKPOINT2", i);
  }
  say("CHECKPOINT3");
  for (int j = 1; j <= 2 * n + 1; ++j) g.eps_head(j) = e[j - 1];
  g.ontime = !g.ontime;
  say("CHECKPOINT4");
  say("CHECKPOINT5");
}

void setup_gv_time(gv_time& g) {
  if (!g.ontime) {
    say("Routine setup_gv_time imaginary time required");
    plain_stop("setup_gv_time", "Routine setup_gv_time imaginary time required");
  }
  const int n = g.n;
  // The terms are multiplied in place, so a second call would apply eps_head twice. The centre
  // column is left for the step below, which needs its original values.
  for (int c = 1; c <= 2 * n + 1; ++c) {
    if (c == n + 1) continue;
    for (int i = 1; i <= g.max_i; ++i) g.g0_terms(i, c) *= g.eps_head(c);
  }
  // The centre point has two sets of terms, columns n+1 and 2n+2, and takes their mean. Terms 3
  // and 5 with eps_head 2 give 0.5 * 2 * 8 = 8.
  for (int i = 1; i <= g.max_i; ++i)
    g.g0_terms(i, n + 1) =
        0.5 * g.eps_head(n + 1) * (g.g0_terms(i, n + 1) + g.g0_terms(i, 2 * n + 2));
}

}  // namespace sorvane::quasiel
