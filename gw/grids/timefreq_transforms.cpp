/*
 * Turns matrices stored as one file per frequency point into one file per time point, a block of
 * rows at a time. Each driver gathers a block from the labels 0..n into an fft_data, transforms it
 * and writes the real parts to staging copies. The copies replace the matrix files only after the
 * last block, because later blocks still read the untransformed ones. go_fft does the work on the
 * I/O node through fftdata files, go_fft_para hands whole blocks to processes, and go_fft_para2
 * splits both labels and rows and exchanges them with MPI_Alltoall. All processes of the world
 * communicator must enter the chosen driver, since each one contains barriers.
 */
#include "gw/grids/timefreq_transforms.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "gw/preparation/checked_reads.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"

namespace sorvane::quasiel {

using gw_run::io_node;
using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::say;
using gw_run::world;

namespace {

namespace fs = std::filesystem;
namespace fu = file_units;

// Integer quotient rounded up, for a >= 0 and b > 0: ceil_div(10, 4) = 13 / 4 = 3. As a share per
// process it leaves the last processes with less, or with nothing.
int ceil_div(int a, int b) { return (a + b - 1) / b; }

// Removes the staging copies of the labels in first..last.
void begin_staging(int first, int last) {
  // A copy left by an earlier run would otherwise be reopened by write_staged and pass the
  // existence test in commit_label. A label without a copy is no error, so ec is not examined; an
  // empty range (last < first) does nothing.
  for (int l = first; l <= last; ++l) {
    std::error_code ec;
    fs::remove(staged_matrix_name(l), ec);
  }
}

// Columns 1..last-first+1 of m to the records first..last of the staging copy of label l.
void write_staged(const char* routine, int label, int numpw, int first, int last,
                  const farray<double, 2>& m) {
  const std::string path = staged_matrix_name(label);
  work_unit f;
  // Direct access with one matrix column per record, 8 bytes for each of the numpw doubles. The
  // "unknown" status lets the first block create the file and later blocks add their own records
  // to it.
  if (const int ios = f.open(path, "unknown", false, 8L * numpw))
    errore(routine, io_failure("cannot open", path, ios), 1);
  for (int j = first; j <= last; ++j) {
    // Record numbers are rows of the whole basis while m starts at the block: with first = 5,
    // record 5 comes from column 1 of m.
    std::span<const double> col(&m(1, j - first + 1), static_cast<std::size_t>(numpw));
    if (const int ios = fu::write_direct_items(f.unit(), j, col))
      errore(routine, io_failure(("record " + std::to_string(j) + " of").c_str(), path, ios), 1);
  }
}

// The label is complete: its header goes, the staging copy becomes its matrix file, and the
// header is written for the new content.
void commit_label(int label, polaw_content c, double time, int numpw, cplx factor, bool debug) {
  constexpr const char* routine = "commit_label";
  const std::string staged = staged_matrix_name(label), matrix = polaw_matrix_name(label);
  // Tested before anything is removed, so a label that was never staged stops the run with its old
  // header and matrix still in place.
  if (!fs::exists(staged))
    errore(routine, "\"" + staged + "\" is missing: the label has no transformed rows", 1);
  std::error_code ec;
  // The old header goes before the rename, so an interruption between the two steps does not leave
  // the old header describing transformed data.
  fs::remove(polaw_header_name(label), ec);
  fs::rename(staged, matrix, ec);
  if (ec)
    errore(routine, "cannot rename \"" + staged + "\" to \"" + matrix + "\": " + ec.message(), 1);
  polaw w;
  w.label = label;
  w.ontime = c.ontime;
  w.kind = c.kind;
  w.time = time;
  w.numpw = numpw;
  w.factor = factor;
  // One zero column stands in for the matrix; the row range 1..0 in the write below is empty, so
  // the renamed file keeps its records.
  w.matrix.allocate(numpw, 1);
  w.matrix->fill(0.0);
  write_polaw_range(w, debug, 1, 0, true);  // the header alone
}

cplx to_double(std::complex<float> f) { return {f.real(), f.imag()}; }

// The blocks of a driver: num_rows rows; a num_rows above the basis stops.
std::vector<row_block> driver_blocks(int numpw, const input_options& o) {
  // Caught here because fft_row_blocks would report a zero or negative num_rows as too big.
  if (o.num_rows < 1)
    errore("go_fft", "num_rows " + std::to_string(o.num_rows) + ": it must be at least 1", 1);
  return fft_row_blocks(numpw, o.num_rows);
}

// Transform by the run's choice.
void transform(const times_freqs& tf, fft_data& d) {
  // Both routines flip d.ontime and multiply d.factor by i or -i, so a block must be transformed
  // exactly once between being filled and being saved.
  if (tf.l_fft_timefreq)
    transform_fft_data(d);
  else
    transform_fft_data_grid(tf, d);
}

// Compares the time or frequency stored in a label with the uniform FFT grid, to an absolute 1e-8.
// A mismatch is only reported and the run goes on; for the quadrature grids nothing is compared.
// The number printed is n, not the label l.
void check_grid_value(const times_freqs& tf, int l, bool ontime, double value, int n) {
  if (!tf.l_fft_timefreq) return;
  if (std::abs(value - label_grid_value(tf, l, ontime)) >= 1e-8)
    say(ontime ? "routine create_fft_data: times do not correspond  "
               : "routine create_fft_data: frequencies do not correspond  ",
        n);
}

}  // namespace

// Splits rows 1..numpw into consecutive blocks with inclusive bounds; the last may be shorter. For
// numpw 10 and num_rows 4 the blocks are 1..4, 5..8 and 9..10. The result is never empty, because
// a basis smaller than num_rows stops the run.
std::vector<row_block> fft_row_blocks(int numpw, int num_rows) {
  if (num_rows < 1 || numpw < num_rows) {
    say("Routine go_fft: num_rows too big");
    plain_stop("go_fft", "Routine go_fft: num_rows too big: num_rows " + std::to_string(num_rows) +
                             " for a basis of " + std::to_string(numpw));
  }
  std::vector<row_block> b;
  for (int first = 1; first <= numpw; first += num_rows)
    b.push_back({first, std::min(first + num_rows - 1, numpw)});
  return b;
}

// The time or frequency that belongs to label l, written to the new headers and used to check the
// old ones. The FFT branch divides by n, so it needs n >= 1.
double label_grid_value(const times_freqs& tf, int l, bool ontime) {
  const int n = tf.n;
  if (tf.l_fft_timefreq) {
    // Equals (2n + 2) tau / n, the period transform_fft_data uses. With tau = 10 and n = 10 the
    // time step is 1, the period 22 and the frequency step 2 pi / 22, about 0.286.
    const double period = 2.0 * tf.tau + 2.0 * tf.tau / n;
    return ontime ? l * tf.tau / n : l * 2.0 * std::numbers::pi / period;
  }
  return ontime ? tf.time_nodes(l) : tf.freq_nodes(l);
}

// The copy lies in the same directory as its matrix file, so commit_label can put it in place with
// a plain rename.
std::string staged_matrix_name(int label) { return polaw_matrix_name(label) + ".new"; }

std::string fft_data_name(int label) { return signed_work_file_name("fftdata.", label); }

// Collective: each process reads its own labels and receives its own share of the rows at every
// label. The caller must have set d.numpw, d.kind and d.ontime, because they size the buffers and
// form the content expected of the files; the other fields are set here, except d.factor, which is
// left alone.
void create_fft_data2(const times_freqs& tf, int first, int last, double tau, int n, fft_data& d,
                      bool debug) {
  constexpr const char* routine = "create_fft_data2";
  say("VALUE TF", tf.l_fft_timefreq);
  if (first < 1 || last < first || last > d.numpw)
    errore(routine,
           "rows " + std::to_string(first) + ".." + std::to_string(last) + " of a basis of " +
               std::to_string(d.numpw),
           1);
  const int nproc = n_procs(), p = my_rank();
  // r is the row share and q the label share of a process, both rounded up so that the exchanged
  // pieces have equal size. With 10 rows on 4 processes r = 3: the last process holds row 10 and
  // two columns of zero padding.
  const int rows = last - first + 1, r = ceil_div(rows, nproc), q = ceil_div(n + 1, nproc);
  d.vals.release();
  d.label = 0;
  d.tau = tau;
  d.first_row = first;
  d.last_row = last;
  d.n = n;
  d.numrows = r;
  d.vals.allocate(d.numpw, r, n + 1);
  d.vals->fill(cplx{});
  // Complex values sent to each process per step. MPI takes the count as an int, so r * numpw must
  // fit in one.
  const std::size_t chunk = static_cast<std::size_t>(r) * d.numpw;
  std::vector<cplx> send(chunk * nproc), recv(chunk * nproc);
  const polaw_content expected{d.kind, d.ontime};
  polaw w;
  for (int step = 0; step < q; ++step) {
    // Process p owns labels p*q .. p*q + q - 1, cut at n. With n = 9 on 4 processes q = 3, and the
    // last process has label 9 only. In its other steps it sends zeros, since it must still join
    // the exchange.
    const int l = p * q + step;
    std::fill(send.begin(), send.end(), cplx{});
    if (l <= n) {
      read_polaw_range(l, w, debug, first, last, false, expected);
      if (w.numpw != d.numpw)
        errore(routine,
               "\"" + polaw_header_name(l) + "\" has order " + std::to_string(w.numpw) +
                   ", label 0 " + std::to_string(d.numpw),
               1);
      // Rows are packed one after another, so the piece of chunk values starting at chunk * pp is
      // the row share of process pp. Positions past the last row keep the zeros of the fill.
      for (int c = 1; c <= rows; ++c)
        for (int k = 1; k <= d.numpw; ++k)
          send[static_cast<std::size_t>(c - 1) * d.numpw + (k - 1)] = w.matrix(k, c);
    }
    // All processes run q steps, with or without a label to read; leaving one out would stall the
    // others here.
    MPI_Alltoall(send.data(), static_cast<int>(chunk), MPI_C_DOUBLE_COMPLEX, recv.data(),
                 static_cast<int>(chunk), MPI_C_DOUBLE_COMPLEX, world());
    for (int pp = 0; pp < nproc; ++pp) {
      // The piece from process pp belongs to the label pp read in this step. Labels beyond n do
      // not exist, and their zeros must not be copied past the end of d.vals.
      const int lp = pp * q + step;
      if (lp > n) continue;
      std::copy(recv.begin() + static_cast<long>(chunk * pp),
                recv.begin() + static_cast<long>(chunk * (pp + 1)), &d.vals(1, 1, lp + 1));
    }
  }
  free_memory_polaw(w);
}

// The reverse exchange of create_fft_data2: each process gives up its rows at every label and gets
// back whole rows of the block for the labels it owns. It relies on the same r and q, so the
// number of processes and the block bounds must be unchanged.
void save_fft_data2(const times_freqs& tf, const fft_data& d, bool /*debug*/) {
  constexpr const char* routine = "save_fft_data2";
  say("VALUE TF", tf.l_fft_timefreq);
  const int nproc = n_procs(), p = my_rank(), n = d.n;
  const int rows = d.last_row - d.first_row + 1, r = d.numrows, q = ceil_div(n + 1, nproc);
  if (!d.vals.present() || r != ceil_div(rows, nproc))
    errore(routine, "the block is not this process's share of its rows", 1);
  const std::size_t chunk = static_cast<std::size_t>(r) * d.numpw;
  std::vector<cplx> send(chunk * nproc), recv(chunk * nproc);
  farray<double, 2> m(d.numpw, rows);
  for (int step = 0; step < q; ++step) {
    const int l = p * q + step;
    std::fill(send.begin(), send.end(), cplx{});
    for (int pp = 0; pp < nproc; ++pp) {
      const int lp = pp * q + step;
      if (lp > n) continue;
      // Points are the last index of d.vals, so this process's rows at one label are contiguous
      // and can be copied as one chunk.
      const cplx* from = &d.vals(1, 1, lp + 1);
      std::copy(from, from + chunk, send.begin() + static_cast<long>(chunk * pp));
    }
    MPI_Alltoall(send.data(), static_cast<int>(chunk), MPI_C_DOUBLE_COMPLEX, recv.data(),
                 static_cast<int>(chunk), MPI_C_DOUBLE_COMPLEX, world());
    // Skipped only after the exchange, in which this process still had to send its rows to the
    // others.
    if (l > n) continue;
    // The blocks of processes 0, 1, ... concatenated are the rows of the block in order.
    for (int c = 1; c <= rows; ++c)
      for (int k = 1; k <= d.numpw; ++k)
        m(k, c) = recv[static_cast<std::size_t>(c - 1) * d.numpw + (k - 1)].real();
    write_staged(routine, l, d.numpw, d.first_row, d.last_row, m);
  }
}

// Fills d with rows first..last of all labels 0..n, read by the calling process alone. The bounds
// may come in either order. Order, content and factor are taken from the files, not from the
// caller.
void create_fft_data(const times_freqs& tf, int first, int last, double tau, int n, int block,
                     fft_data& d, bool debug, polaw_content expected) {
  constexpr const char* routine = "create_fft_data";
  say("VALUE TF", tf.l_fft_timefreq);
  d.vals.release();
  d.n = n;
  d.tau = tau;
  d.label = block;
  d.first_row = std::min(first, last);
  d.last_row = std::max(first, last);
  d.numrows = std::abs(last - first) + 1;
  const int lo = d.first_row, hi = d.last_row;
  polaw w;
  // Label n is read ahead of the loop because its order is needed to size d.vals; the loop then
  // holds every label to that order.
  read_polaw_range(n, w, debug, lo, hi, false, expected);
  d.numpw = w.numpw;
  d.ontime = w.ontime;
  d.kind = w.kind;
  d.factor =
      std::complex<float>(static_cast<float>(w.factor.real()), static_cast<float>(w.factor.imag()));
  d.vals.allocate(d.numpw, d.numrows, n + 1);
  d.vals->fill(cplx{});
  check_grid_value(tf, n, w.ontime, w.time, n);
  for (int l = 0; l <= n; ++l) {
    read_polaw_range(l, w, debug, lo, hi, false, expected);
    if (w.numpw != d.numpw) {
      say("routine create_fft_data: consistency failed");
      say("il", l);
      say("ontime", w.ontime, d.ontime, w.numpw);
      plain_stop(routine, "routine create_fft_data: consistency failed");
    }
    check_grid_value(tf, l, w.ontime, w.time, n);
    for (int j = 1; j <= d.numrows; ++j)
      for (int k = 1; k <= d.numpw; ++k) d.vals(k, j, l + 1) = w.matrix(k, j);
  }
  free_memory_polaw(w);
}

// Writes the block's rows to the staging copies of all labels. With barriers set, each call enters
// n + 1 of them, so the other processes must match that number.
void save_fft_data(const times_freqs& tf, const fft_data& d, bool debug, bool barriers) {
  constexpr const char* routine = "save_fft_data";
  say("VALUE TF", tf.l_fft_timefreq);
  const int n = d.n, lo = d.first_row, hi = d.first_row + d.numrows - 1;
  // The files still hold the untransformed rows.
  const polaw_content before{d.kind, !d.ontime};
  polaw w;
  farray<double, 2> m(d.numpw, d.numrows);
  for (int k = 0; k <= n; ++k) {
    // Each process starts at a different label and wraps around: with n = 3, rank 2 takes 2, 3, 0,
    // 1. Up to n + 1 processes moving in step through the barriers thus write to different files.
    const int l = (my_rank() + k) % (n + 1);
    // The values read are not used; the read confirms that the label still has the untransformed
    // content and the same order before its rows are staged.
    read_polaw_range(l, w, debug, lo, hi, false, before);
    if (w.numpw != d.numpw) {
      say("routine save_fft_data: consistency failed");
      plain_stop(routine, "routine save_fft_data: consistency failed");
    }
    for (int j = 1; j <= d.numrows; ++j)
      for (int kk = 1; kk <= d.numpw; ++kk) m(kk, j) = d.vals(kk, j, l + 1).real();
    write_staged(routine, l, d.numpw, lo, hi, m);
    if (barriers) mp::mp_barrier(world());
  }
  free_memory_polaw(w);
}

// Stores a block as a header followed by the values point by point and row by row, as text in
// debug mode and unformatted otherwise. read_fft_data must use the same order and the same debug
// setting.
void write_fft_data(const fft_data& d, bool debug) {
  constexpr const char* routine = "write_fft_data";
  if (!d.vals.present() || d.vals->extent(1) != d.numpw || d.vals->extent(2) != d.numrows ||
      d.vals->extent(3) != d.n + 1)
    errore(routine, "the block holds no values of its size", 1);
  const std::string path = fft_data_name(d.label);
  work_unit f;
  if (const int ios = f.open(path, "replace", debug))
    errore(routine, io_failure("cannot open", path, ios), 1);
  int ios = 0;
  const int ontime = d.ontime ? 1 : 0;
  if (debug) {
    ios = writel_each(f.unit(), d.label, d.ontime, d.numpw, d.numrows, d.first_row, d.last_row,
                      d.tau, d.n);
    for (int s = 1; s <= d.n + 1 && !ios; ++s)
      for (int j = 1; j <= d.numrows && !ios; ++j)
        for (int k = 1; k <= d.numpw && !ios; ++k) ios = listio::writel(f.unit(), d.vals(k, j, s));
  } else {
    ios = write_each(f.unit(), d.label, ontime, d.numpw, d.numrows, d.first_row, d.last_row, d.tau,
                     d.n);
    for (int s = 1; s <= d.n + 1 && !ios; ++s)
      for (int j = 1; j <= d.numrows && !ios; ++j)
        ios = fu::write_items(
            f.unit(), std::span<const cplx>(&d.vals(1, j, s), static_cast<std::size_t>(d.numpw)));
  }
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

// Refills d from its file and replaces d.vals. The factor and kind of d are not touched, so the
// caller has to set them.
void read_fft_data(int label, fft_data& d, bool debug) {
  constexpr const char* routine = "read_fft_data";
  const std::string path = fft_data_name(label);
  work_unit f;
  if (const int ios = f.open(path, "old", debug))
    errore(routine, io_failure("cannot open", path, ios), 1);
  d.vals.release();
  int ios = 0, ontime = 0;
  if (debug) {
    bool t = false;
    ios = readl_each(f.unit(), d.label, t, d.numpw, d.numrows, d.first_row, d.last_row, d.tau, d.n);
    ontime = t ? 1 : 0;
  } else {
    ios = read_each(f.unit(), d.label, ontime, d.numpw, d.numrows, d.first_row, d.last_row, d.tau,
                    d.n);
  }
  if (ios) errore(routine, io_failure("error reading", path, ios), 1);
  // Checked before the allocation, which takes its size from these numbers. For rows 5..8 numrows
  // must be 4.
  if ((ontime != 0 && ontime != 1) || d.numpw < 1 || d.numrows < 1 || d.n < 1 ||
      d.last_row - d.first_row + 1 != d.numrows)
    errore(routine,
           "\"" + path + "\": a header of numpw " + std::to_string(d.numpw) + ", numrows " +
               std::to_string(d.numrows) + ", rows " + std::to_string(d.first_row) + ".." +
               std::to_string(d.last_row) + ", n " + std::to_string(d.n),
           1);
  d.ontime = ontime == 1;
  // complex values: 16 bytes each unformatted, at least a digit and a separator as text
  checked_reads::check_in_file(
      routine, path, "numpw", d.numpw,
      checked_reads::bytes_of({d.numpw, d.numrows, d.n + 1LL}, debug ? 2 : 16));
  d.vals.allocate(d.numpw, d.numrows, d.n + 1);
  for (int s = 1; s <= d.n + 1 && !ios; ++s)
    for (int j = 1; j <= d.numrows && !ios; ++j) {
      if (debug) {
        for (int k = 1; k <= d.numpw && !ios; ++k) ios = listio::readl(f.unit(), d.vals(k, j, s));
      } else {
        std::span<cplx> row(&d.vals(1, j, s), static_cast<std::size_t>(d.numpw));
        ios = fu::read_items(f.unit(), row);
      }
    }
  if (ios) errore(routine, io_failure("error reading", path, ios), 1);
}

// Transforms W with labels and rows both shared out, so a process holds only about 1/nproc of a
// block and commits only the labels it owns.
void go_fft_para2(const times_freqs& tf, const input_options& o) {
  say("Routine go_fft_para2");
  const int n = tf.n;
  int numpw = 0, ontime = 0;
  cplx factor{};
  if (io_node()) {
    say("Before read_polaw_range");
    polaw w;
    read_polaw_range(0, w, o.debug, 1, 1, true, w_on_frequency);
    numpw = w.numpw;
    ontime = w.ontime ? 1 : 0;
    factor = w.factor;
    say("After read_polaw_range");
  }
  // The block list and buffer sizes of every process follow from these values, so they must agree
  // before the first exchange.
  mp::mp_bcast(numpw, 0, world());
  mp::mp_bcast(ontime, 0, world());
  mp::mp_bcast(factor, 0, world());
  const std::vector<row_block> blocks = driver_blocks(numpw, o);
  say("Prima", factor);
  mp::mp_barrier(world());
  const int q = ceil_div(n + 1, n_procs()), own = my_rank() * q;
  // The same label range is cleared here, written by save_fft_data2 and committed below. A process
  // whose first label lies beyond n gets an empty range.
  begin_staging(own, std::min(own + q - 1, n));
  mp::mp_barrier(world());
  fft_data d;
  for (const row_block& b : blocks) {
    // transform flipped ontime and changed the factor for the previous block, so both are set back
    // to those of the untransformed files for each block.
    d.ontime = ontime == 1;
    d.numpw = numpw;
    d.kind = polaw_kind::screened;
    d.factor =
        std::complex<float>(static_cast<float>(factor.real()), static_cast<float>(factor.imag()));
    create_fft_data2(tf, b.first, b.last, tf.tau, n, d, o.debug);
    say("Transform");
    transform(tf, d);
    say("Save");
    save_fft_data2(tf, d, o.debug);
  }
  // Every block is in the staging copies: the labels are complete.
  mp::mp_barrier(world());
  // d still carries the state after the last transform, so the headers get the new domain and a
  // factor multiplied once, however many blocks there were.
  for (int l = own; l <= std::min(own + q - 1, n); ++l)
    commit_label(l, {d.kind, d.ontime}, label_grid_value(tf, l, d.ontime), numpw,
                 to_double(d.factor), o.debug);
  mp::mp_barrier(world());
  free_memory_fft_data(d);
}

namespace {

// The order and the factor (single precision) of the W(iw) of label n.
void read_w_order(int n, bool debug, int& numpw, std::complex<float>& factor) {
  polaw w;
  read_polaw_range(n, w, debug, 1, 1, true, w_on_frequency);
  numpw = w.numpw;
  factor = {static_cast<float>(w.factor.real()), static_cast<float>(w.factor.imag())};
  free_memory_polaw(w);
}

// Labels 0..n made W(i tau): their staging copies committed, the factor left as it was read.
void commit_w_on_time(const times_freqs& tf, int n, int numpw, std::complex<float> factor,
                      bool debug) {
  for (int l = 0; l <= n; ++l)
    commit_label(l, w_on_time, label_grid_value(tf, l, true), numpw, to_double(factor), debug);
}

}  // namespace

// Transforms W with whole blocks shared out: each process holds its block at all labels, and
// different processes write different records of the same staging copies.
void go_fft_para(const times_freqs& tf, const input_options& o) {
  const int n = tf.n;
  int numpw = 0;
  std::complex<float> factor;
  read_w_order(n, o.debug, numpw, factor);
  const std::vector<row_block> blocks = driver_blocks(numpw, o);
  say("Prima");
  // Each process takes per consecutive block numbers, counted from 1. With 5 blocks on 2 processes
  // per = 3: rank 0 has 1..3 and rank 1 has 4..6, of which 6 does not exist.
  const int nb = static_cast<int>(blocks.size()), per = ceil_div(nb, n_procs());
  mp::mp_barrier(world());
  // One process clears the copies, and the barrier after it keeps the others from writing records
  // into a file about to be removed.
  if (io_node()) begin_staging(0, n);
  mp::mp_barrier(world());
  fft_data d;
  for (int b = my_rank() * per + 1; b <= my_rank() * per + per; ++b) {
    // A process without a block cannot just skip its turn, as the others are entering the barriers
    // of save_fft_data.
    if (b > nb) {
      fake_polarization_io(n);
      continue;
    }
    say("Create iw = ", b);
    create_fft_data(tf, blocks[b - 1].first, blocks[b - 1].last, tf.tau, n, b, d, o.debug,
                    w_on_frequency);
    say("Transform");
    transform(tf, d);
    say("Save");
    save_fft_data(tf, d, o.debug, true);
  }
  free_memory_fft_data(d);
  // The commit replaces files that other processes may still be reading or staging, so it waits
  // until all have finished their blocks.
  mp::mp_barrier(world());
  if (io_node()) commit_w_on_time(tf, n, numpw, factor, o.debug);
  mp::mp_barrier(world());
}

// Serial form: a first pass writes each block to its fftdata file, a second transforms them one by
// one, so only one block is in memory at a time.
void go_fft(const times_freqs& tf, const input_options& o) {
  const int n = tf.n;
  if (io_node()) {
    int numpw = 0;
    std::complex<float> factor;
    read_w_order(n, o.debug, numpw, factor);
    const std::vector<row_block> blocks = driver_blocks(numpw, o);
    fft_data d;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      create_fft_data(tf, blocks[b].first, blocks[b].last, tf.tau, n, static_cast<int>(b + 1), d,
                      o.debug, w_on_frequency);
      write_fft_data(d, o.debug);
    }
    begin_staging(0, n);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      read_fft_data(static_cast<int>(b + 1), d, o.debug);
      // The file keeps neither the factor nor the content: those of the labels.
      d.factor = factor;
      d.kind = polaw_kind::screened;
      transform(tf, d);
      // No barriers here: only the I/O node runs this loop, while the other processes already wait
      // at the final barrier.
      save_fft_data(tf, d, o.debug, false);
      write_fft_data(d, o.debug);
    }
    free_memory_fft_data(d);
    commit_w_on_time(tf, n, numpw, factor, o.debug);
  }
  mp::mp_barrier(world());
}

}  // namespace sorvane::quasiel
