/*
 * Fills, writes and reads two kinds of Lanczos record, moving each matrix column by column so that
 * one column is one record of the file. The accumulation checks that the caller has allocated the
 * target and then lets BLAS add to it, so several terms can be summed before the matrix is
 * written. Writers and readers must agree on the order of the header integers ahead of the
 * columns. The compact matrix is read by the root and broadcast, whereas the square one is read by
 * the calling process into storage it has already allocated.
 */
#include "gw/screening/lanczos_matrices.hpp"

#include <cblas.h>

#include <span>
#include <string>

#include "gw/preparation/checked_reads.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::quasiel {

namespace {

namespace fu = file_units;

constexpr int root = mp_world::world_root;
MPI_Comm comm() { return mp_world::run_comm; }
bool on_root() { return mp_world::world_rank == root; }

// An absent array fails the test before its shape is touched, so callers can answer with their own
// error message.
template <class T>
bool has_shape(const record_array<T, 2>& a, long rows, long cols) {
  return a.present() && a->shape().ext[0] == rows && a->shape().ext[1] == cols;
}

// Columns 1..cols of a, one record each.
template <class T>
int write_columns(int unit, const record_array<T, 2>& a, long rows, long cols) {
  // Each span starts at a(1, j) and runs over rows elements, which relies on column-major storage
  // and on a having exactly that many rows. The first failing status is returned and later columns
  // are not written.
  for (long j = 1; j <= cols; ++j)
    if (const int ios = fu::write_items(unit, std::span<const T>(&a(1, j), rows))) return ios;
  return 0;
}

// Columns 1..cols of a from one record each; a record of another length is an error.
template <class T>
std::string read_columns(int unit, const std::string& path, record_array<T, 2>& a, long rows,
                         long cols) {
  for (long j = 1; j <= cols; ++j) {
    std::int64_t bytes = 0;
    // The length is looked up before the read, so a column that does not fit the header is
    // reported with both byte counts. With 500 rows a real column must hold 500 * 8 = 4000 bytes
    // and a complex one 8000.
    int ios = fu::next_record_length(unit, bytes);
    if (!ios && bytes != static_cast<std::int64_t>(rows * sizeof(T)))
      return "\"" + path + "\": column " + std::to_string(j) + " holds " + std::to_string(bytes) +
             " bytes, not " + std::to_string(rows * sizeof(T));
    if (!ios) ios = fu::read_items(unit, std::span<T>(&a(1, j), rows));
    if (ios) return io_failure(("column " + std::to_string(j) + " of").c_str(), path, ios);
  }
  // An empty string means success, and the callers test for that.
  return {};
}

}  // namespace

std::string compact_q_lanczos_name(int state) {
  if (state < 0)
    errore("compact_q_lanczos_name", "state " + std::to_string(state) + " is negative", 1);
  return work_file_name("q_lanczos.", state, false);
}

std::string lanczos_matrix_name(int label) { return signed_work_file_name("emat_lanczos.", label); }

void initialize_compact_q_lanczos(compact_q_lanczos& c) { c.qlm.release(); }
void free_memory_compact_q_lanczos(compact_q_lanczos& c) { c.qlm.release(); }

void do_compact_q_lanczos(const vt_mat_lanczos& vt, const tt_mat_lanczos& tt, compact_q_lanczos& cq,
                          double alpha) {
  constexpr const char* routine = "do_compact_q_lanczos";
  // Both bases must belong to one state, since the product pairs Lanczos vector l of one with
  // vector l of the other.
  if (vt.ii != tt.ii) {
    listio::writel(6, "Routine do_compact_q_lanczos: state v not equal");
    plain_stop(routine, "Routine do_compact_q_lanczos: state v not equal");
  }
  const int numpw = vt.numpw, numt = tt.numt, numl = vt.numl;
  if (tt.numl != numl || !has_shape(vt.vt_mat, numpw, numl) || !has_shape(tt.tt_mat, numt, numl))
    errore(routine,
           "state " + std::to_string(vt.ii) + ": the Lanczos bases have " + std::to_string(numl) +
               " and " + std::to_string(tt.numl) + " vectors",
           1);
  if (!has_shape(cq.qlm, numpw, numt))
    errore(routine,
           "state " + std::to_string(vt.ii) + ": qlm is not allocated as " + std::to_string(numpw) +
               " x " + std::to_string(numt),
           1);
  // These fields are set ahead of the early return, so they describe qlm even when there is
  // nothing to add.
  cq.ii = vt.ii;
  cq.numpw = numpw;
  cq.numt = numt;
  // With numl = 0 the sum is empty and qlm keeps its contents; with no rows the leading dimensions
  // would be 0, which BLAS rejects.
  if (numpw == 0 || numt == 0 || numl == 0) return;
  // The factor 1.0 in front of qlm makes this an accumulation. With numpw = 1000, numt = 300 and
  // numl = 20, a 1000 x 20 matrix times a 20 x 300 one is added to the 1000 x 300 qlm.
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, numpw, numt, numl, alpha, vt.vt_mat.data(),
              numpw, tt.tt_mat.data(), numt, 1.0, cq.qlm.data(), numpw);
}

void write_compact_q_lanczos(const compact_q_lanczos& c) {
  constexpr const char* routine = "write_compact_q_lanczos";
  if (!has_shape(c.qlm, c.numpw, c.numt))
    errore(routine, "state " + std::to_string(c.ii) + ": qlm is not numpw x numt", 1);
  const std::string path = compact_q_lanczos_name(c.ii);
  work_unit f;
  int ios = f.open(path, "replace");
  // The three integers go out by separate writes, and read_compact_q_lanczos reads them back in
  // this order. Once a step fails the rest are skipped, so ios keeps the first error.
  if (!ios) ios = fu::write_items(f.unit(), c.ii);
  if (!ios) ios = fu::write_items(f.unit(), c.numpw);
  if (!ios) ios = fu::write_items(f.unit(), c.numt);
  if (!ios) ios = write_columns(f.unit(), c.qlm, c.numpw, c.numt);
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

void read_compact_q_lanczos(compact_q_lanczos& c, int state) {
  constexpr const char* routine = "read_compact_q_lanczos";
  c.qlm.release();
  c.ii = state;
  const std::string path = compact_q_lanczos_name(state);
  std::string m;
  work_unit f;
  if (on_root()) {
    int ios = f.open(path, "old");
    // The number stored in the file replaces the requested state in c.ii.
    if (!ios) ios = fu::read_items(f.unit(), c.ii);
    if (!ios) ios = fu::read_items(f.unit(), c.numpw);
    if (!ios) ios = fu::read_items(f.unit(), c.numt);
    if (ios)
      m = io_failure("cannot read", path, ios);
    else if (c.numpw < 0 || c.numt < 0)
      m = "\"" + path + "\": dimensions " + std::to_string(c.numpw) + " x " +
          std::to_string(c.numt);
    else
      m = checked_reads::beyond_file(path, "numpw", c.numpw,
                                     checked_reads::bytes_of({c.numpw, c.numt}, 8));
  }
  // Every process makes this call, with m filled on the root alone, before the broadcasts and the
  // allocation that depend on the dimensions.
  root_verdict(routine, m);
  mp::mp_bcast(c.ii, root, comm());
  mp::mp_bcast(c.numpw, root, comm());
  mp::mp_bcast(c.numt, root, comm());
  c.qlm.allocate(c.numpw, c.numt);
  // The unit is still positioned just after the header, so f has to stay open across both
  // verdicts.
  if (on_root()) m = read_columns(f.unit(), path, c.qlm, c.numpw, c.numt);
  root_verdict(routine, m);
  // The dimensions are the same everywhere by now, so the processes either all skip an empty
  // matrix or all join the broadcast.
  if (c.qlm.size() > 0)
    mp::detail::bcast_flat(c.qlm.data(), static_cast<std::size_t>(c.qlm.size()), root, comm());
}

void initialize_lanczos_matrix(lanczos_matrix& m) { m.emat.release(); }
void free_memory_lanczos_matrix(lanczos_matrix& m) { m.emat.release(); }

void write_lanczos_matrix(const lanczos_matrix& m) {
  constexpr const char* routine = "write_lanczos_matrix";
  if (!has_shape(m.emat, m.numt, m.numt))
    errore(routine, "label " + std::to_string(m.ii) + ": emat is not numt x numt", 1);
  const std::string path = lanczos_matrix_name(m.ii);
  work_unit f;
  int ios = f.open(path, "replace");
  if (!ios) ios = fu::write_items(f.unit(), m.ii);
  if (!ios) ios = fu::write_items(f.unit(), m.numt);
  if (!ios) ios = write_columns(f.unit(), m.emat, m.numt, m.numt);
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

void read_lanczos_matrix(lanczos_matrix& m, int label) {
  constexpr const char* routine = "read_lanczos_matrix";
  m.ii = label;
  const std::string path = lanczos_matrix_name(label);
  work_unit f;
  // The order is held in a local until it has been matched against emat, so m.numt changes only
  // when the allocation fits.
  int numt = 0;
  // A label >= 0 needs its file; a missing file of a negative label is created empty by the
  // open and its first read fails.
  int ios = f.open(path, label >= 0 ? "old" : "unknown");
  if (!ios) ios = fu::read_items(f.unit(), m.ii);
  if (!ios) ios = fu::read_items(f.unit(), numt);
  if (ios) errore(routine, io_failure("cannot read", path, ios), 1);
  if (!has_shape(m.emat, numt, numt))
    errore(routine,
           "\"" + path + "\" holds a matrix of order " + std::to_string(numt) +
               "; emat is not allocated so",
           1);
  m.numt = numt;
  if (std::string e = read_columns(f.unit(), path, m.emat, numt, numt); !e.empty())
    errore(routine, e, 1);
}

}  // namespace sorvane::quasiel
