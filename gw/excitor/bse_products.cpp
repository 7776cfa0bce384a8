/*
 * Loads the tables of localized valence states into memory and moves real-space states to and from
 * per-process files. The partner table has to be read first: its positive entries decide which
 * pairs have a record in the product and potential files, and in which order. The shared tables
 * are read on the I/O process, checked there and broadcast, with faults passed round so that all
 * processes stop together. The potentials and the real-space states are instead local to each
 * process, which opens its own file. Counts taken from the shared files are checked before arrays
 * are sized from them.
 */
#include "gw/excitor/bse_products.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gw/preparation/checked_reads.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::bse {

namespace {

using cplx = std::complex<double>;

// Nothing is put between the two parts, so tmp_dir must bring its own closing separator.
std::string scratch_prefix() {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix));
}

// Called before s becomes part of a file name, so a wrong channel is reported as such and not as a
// missing file.
void check_channel(const char* routine, int s) {
  if (s != 1 && s != 2)
    errore(routine, "spin channel " + std::to_string(s) + ": 1 or 2 expected", 1);
}

// Opens name on the I/O process; a missing file is a fault shared by every process.
std::unique_ptr<wannier_gw::record_reader> open_on_io(const std::string& name,
                                                      const char* routine) {
  // Stays null on all but the I/O process; the callers' tests of f therefore mark the code that
  // this process alone runs.
  std::unique_ptr<wannier_gw::record_reader> f;
  std::string fault;
  if (gw_run::io_node()) {
    // With an error code the existence test does not throw: a failing query counts as a missing
    // file and reaches the other processes as a fault.
    std::error_code ec;
    if (!std::filesystem::exists(name, ec))
      fault = "cannot open \"" + name + "\": the files of quasiprep with l_bse are needed";
    else
      f = std::make_unique<wannier_gw::record_reader>(name, routine);
    // A longer record gives its leading values; records after those read are not looked at.
    if (f) f->extra_ok = true;
  }
  // The broadcast runs with an empty text too, since the other processes cannot know whether the
  // file was found.
  mp::mp_bcast(fault, 0, gw_run::world());
  if (!fault.empty()) errore(routine, fault, 1);
  return f;
}

// Collective: every process must call it at the same place, also without a fault. Only the I/O
// process's text counts; it overwrites that of the others.
void share_fault(std::string& fault, const char* routine) {
  mp::mp_bcast(fault, 0, gw_run::world());
  if (!fault.empty()) errore(routine, fault, 1);
}

template <class T>
void write_or_stop(int unit, const std::string& name, const char* routine, const T& item) {
  if (const int ios = file_units::write_items(unit, item))
    errore(routine, "error writing \"" + name + "\": " + file_units::iostat_message(ios), 1);
}

// Opens one process's state file and returns its unit, which the caller has to close. Failures
// stop the program here, so the unit needs no check.
int open_state_file(const std::string& name, const char* routine, const std::string& status) {
  const int unit = find_free_unit();
  if (const int ios = wannier_gw::open_unformatted(unit, name, status))
    errore(routine, "cannot open \"" + name + "\": " + file_units::iostat_message(ios), 1);
  // An existing file may be opened here, so its old records are cut off before writing; a shorter
  // new set of states would otherwise be followed by leftovers.
  if (status != "old") {
    file_units::rewind(unit);
    file_units::endfile(unit);
  }
  return unit;
}

}  // namespace

// Assigning a fresh record resets the counts as well as the array.
void initialize_imat(ii_mat& t) { t = ii_mat{}; }
void initialize_bse_z(bse_z& z) { z = bse_z{}; }
void initialize_vww_prod(vww_prod& v) { v = vww_prod{}; }
void initialize_wannier_o(wannier_o& o) { o = wannier_o{}; }
// The free functions release the array but leave the counts as they were, so a freed record must
// be initialized or read again before its counts are used as loop bounds.
void free_imat(ii_mat& t) { t.partner_list.deallocate(); }
void free_bse_z(bse_z& z) { z.z.deallocate(); }
void free_vww_prod(vww_prod& v) { v.pair_pot.deallocate(); }
void free_wannier_o(wannier_o& o) { o.o.deallocate(); }

// Counts the positive entries, which is the number of records expected in the product file.
// Columns (2, 3, 0) and (1, 0, 0) give 3.
int listed_pairs(const ii_mat& t) {
  int n = 0;
  for (int i = 1; i <= t.n_val; ++i)
    for (int p = 1; p <= t.max_partners; ++p)
      if (t.partner_list(p, i) > 0) ++n;
  return n;
}

std::string product_file_name(const std::string& suffix, int s) {
  return scratch_prefix() + suffix + std::to_string(s);
}

// The digits are filled from the right, so rank 42 gives "00042"; five places hold ranks up to
// 99999.
std::string state_file_name(const std::string& stem, int rank) {
  std::string digits(5, '0');
  int r = rank;
  for (int k = 4; k >= 0; --k, r /= 10) digits[k] = static_cast<char>('0' + r % 10);
  return scratch_prefix() + stem + digits;
}

// Two rounds of checks: first the counts, before anything is allocated from them, then the entries
// of each column. Each round ends in a shared fault, because only the I/O process sees the data.
void read_iimat(ii_mat& t, int s) {
  constexpr const char* routine = "read_iimat";
  check_channel(routine, s);
  const std::string name = product_file_name(".iwwbse", s);
  auto f = open_on_io(name, routine);
  std::vector<std::int32_t> counts(2, 0);
  std::string fault;
  if (f) {
    // Read only to step over its record; the value is not used.
    double threshold = 0.0;
    f->read(counts[0], 4);
    f->read(threshold, 8);
    f->read(counts[1], 4);
    // The size test keeps a damaged count from causing a huge allocation. The 2 added to the
    // partner count stands for the two 4-byte marks around a record: 5 partners take 4 * (5 + 2) =
    // 28 bytes.
    if (counts[0] < 0 || counts[1] < 0)
      fault = "\"" + name + "\": negative counts " + std::to_string(counts[0]) + ", " +
              std::to_string(counts[1]);
    else  // one framed record of the partners of each state
      fault = checked_reads::beyond_file(
          name, "the state count", counts[0],
          checked_reads::bytes_of({std::max(counts[0], 1), counts[1] + 2LL}, 4));
  }
  share_fault(fault, routine);
  mp::mp_bcast(counts, 0, gw_run::world());
  t.n_val = counts[0];
  t.max_partners = counts[1];
  // Extents of at least 1 keep the array valid for an empty table; the loops run on the counts and
  // do not touch the extra element.
  t.partner_list = farray<int, 2>(std::max(t.max_partners, 1), std::max(t.n_val, 1));
  t.partner_list.fill(0);
  if (f) {
    std::vector<std::int32_t> column(t.max_partners);
    for (int i = 1; i <= t.n_val && fault.empty(); ++i) {
      f->read(column, 4L * t.max_partners);
      // The contraction takes the first as many entries as a column lists partners: a partner
      // outside the states, or one after a 0, would index beyond them.
      bool ended = false;
      // With 4 states the column (2, 3, 0, 0) passes, (2, 0, 3, 0) is refused for the 3 after the
      // 0, and (5, 0, 0, 0) for a partner beyond the states.
      for (int p = 1; p <= t.max_partners; ++p) {
        const int j = column[p - 1];
        if (j < 0 || j > t.n_val) {
          fault = "\"" + name + "\": partner " + std::to_string(j) + " of state " +
                  std::to_string(i) + " lies outside 1.." + std::to_string(t.n_val);
          break;
        }
        if (j > 0 && ended) {
          fault = "\"" + name + "\": state " + std::to_string(i) +
                  " lists a partner after the end of its list";
          break;
        }
        if (j == 0) ended = true;
        t.partner_list(p, i) = j;
      }
    }
    f.reset();
  }
  // A bad column is known to the I/O process alone until here; the table is broadcast only once it
  // has passed.
  share_fault(fault, routine);
  if (t.n_val > 0 && t.max_partners > 0) mp::mp_bcast(t.partner_list.view(), 0, gw_run::world());
}

// t must already hold the table of the same channel on every process, since it tells which pairs
// own a record. The arrays are sized from the counts in this file, after these have been matched
// with t.
void read_z(int s, const ii_mat& t, bse_z& z) {
  constexpr const char* routine = "read_z";
  check_channel(routine, s);
  const std::string name = product_file_name(".zbse", s);
  auto f = open_on_io(name, routine);
  std::vector<std::int32_t> counts(3, 0);
  std::string fault;
  if (f) {
    double threshold = 0.0;
    f->read(counts[0], 4);
    f->read(threshold, 8);
    f->read(counts[1], 4);
    f->read(counts[2], 4);
    // Equal counts are required because the records carry no pair labels: with another table the
    // products would be assigned to the wrong pairs. Each pair takes 8 bytes per basis function
    // plus 8 for the record marks, so 100 functions take 808 bytes.
    if (counts[2] < 0)
      fault = "\"" + name + "\": negative basis size " + std::to_string(counts[2]);
    else if (counts[0] != t.n_val || counts[1] != t.max_partners)
      fault = "\"" + name + "\" holds " + std::to_string(counts[0]) + " states of at most " +
              std::to_string(counts[1]) + " partners, the partner table " +
              std::to_string(t.n_val) + " of at most " + std::to_string(t.max_partners) +
              ": the files come from different runs or channels";
    else  // one framed record of numw_prod reals for each listed pair
      fault = checked_reads::beyond_file(
          name, "the basis size", counts[2],
          checked_reads::bytes_of({std::max(listed_pairs(t), 1), 8LL * counts[2] + 8}, 1));
  }
  share_fault(fault, routine);
  mp::mp_bcast(counts, 0, gw_run::world());
  z.n_val = counts[0];
  z.max_partners = counts[1];
  z.numw_prod = counts[2];
  mp::mp_barrier(gw_run::world());
  z.z = farray<double, 3>(std::max(z.numw_prod, 1), std::max(z.max_partners, 1),
                          std::max(z.n_val, 1));
  z.z.fill(0.0);
  if (f) {
    // State outer and partner inner is the order of the records in the file; exchanging the loops
    // would mix up the pairs.
    for (int i = 1; i <= z.n_val; ++i)
      for (int p = 1; p <= z.max_partners; ++p)
        if (t.partner_list(p, i) > 0) {
          // The basis index is the first and runs fastest, so the products of one pair are
          // contiguous and can be read in place.
          std::span<double> col(&z.z(1, p, i), z.numw_prod);
          f->read(col, 8L * z.numw_prod);
        }
    f.reset();
  }
  if (z.z.size() > 0) mp::mp_bcast(z.z.view(), 0, gw_run::world());
  mp::mp_barrier(gw_run::world());
  file_units::flush(6);
}

void read_vww_prod(int s, int nv, int npw, int np, const ii_mat& t, vww_prod& v) {
  constexpr const char* routine = "read_vww_prod";
  check_channel(routine, s);
  // Checked before the loops index t, whose columns and rows must cover all requested states and
  // partners.
  if (nv < 0 || np < 0 || npw < 0 || nv > t.n_val || np > t.max_partners)
    errore(routine,
           "asked for " + std::to_string(nv) + " states of " + std::to_string(np) +
               " partners, the partner table has " + std::to_string(t.n_val) + " of " +
               std::to_string(t.max_partners),
           1);
  v.n_val = nv;
  v.npw = npw;
  v.max_partners = np;
  v.pair_pot = farray<cplx, 3>(std::max(npw, 1), std::max(np, 1), std::max(nv, 1));
  v.pair_pot.fill(cplx{});
  if (npw == 0) return;  // nothing of the potentials lies on this process
  const std::string extension = "vww_bse" + std::to_string(s) + ".";
  const int unit = find_free_unit();
  bool exists = false;
  // This first call serves to learn whether the file is there; the second opens it with the true
  // record length, 2 * npw reals for npw complex coefficients.
  io_files::diropn(unit, extension, -1, exists);
  if (!exists)
    errore(routine,
           "no file " + std::string(trim_trailing(io_files::prefix)) + "." + extension +
               std::to_string(gw_run::my_rank() + 1),
           1);
  io_files::diropn(unit, extension, 2 * npw, exists);
  // Counts the listed pairs met so far, as pairs with a zero entry have no record. For np = 3 the
  // columns (2, 3, 0) and (1, 0, 0) give records 1 and 2 to state 1 and record 3 to state 2.
  int r = 0;
  for (int i = 1; i <= nv; ++i)
    for (int p = 1; p <= np; ++p)
      if (t.partner_list(p, i) > 0) {
        ++r;
        io_files::davcio(std::span<cplx>(&v.pair_pot(1, p, i), npw), 2 * npw, unit, r, -1);
      }
  file_units::close(unit, "keep");
}

// Follows the pattern of the partner table: count checked against the file size, fault shared,
// count broadcast, then the matrix. For 100 states at least 100 * 100 * 8 = 80000 bytes are asked
// of the file.
void read_omat(int s, wannier_o& o) {
  constexpr const char* routine = "read_omat";
  check_channel(routine, s);
  const std::string name = product_file_name(".wbse", s);
  auto f = open_on_io(name, routine);
  std::int32_t n = 0;
  std::string fault;
  if (f) {
    double threshold = 0.0;
    f->read(n, 4);
    f->read(threshold, 8);
    if (n < 0)
      fault = "\"" + name + "\": negative state count " + std::to_string(n);
    else
      fault = checked_reads::beyond_file(name, "the state count", n,
                                         checked_reads::bytes_of({n, n}, 8));
  }
  share_fault(fault, routine);
  mp::mp_bcast(n, 0, gw_run::world());
  o.n_val = n;
  o.o = farray<double, 2>(std::max(o.n_val, 1), std::max(o.n_val, 1));
  o.o.fill(0.0);
  if (f) {
    // One record holds one column, the first index running fastest, so it can be read straight
    // into the array.
    for (int j = 1; j <= o.n_val; ++j) {
      std::span<double> col(&o.o(1, j), o.n_val);
      f->read(col, 8L * o.n_val);
    }
    f.reset();
  }
  if (o.n_val > 0) mp::mp_bcast(o.o.view(), 0, gw_run::world());
}

void write_cwfnr(const c_state_r& c_r) {
  constexpr const char* routine = "write_cwfnr";
  const std::string name = state_file_name(".cwfnr_t.", gw_run::my_rank());
  const int unit = open_state_file(name, routine, "unknown");
  // The explicit 32-bit type fixes the record at 4 bytes, the length that the reader asks for.
  write_or_stop(unit, name, routine, std::int32_t{c_r.n_cond});
  write_or_stop(unit, name, routine, std::int32_t{c_r.n_r_local});
  // A process without grid points still writes an empty record per state, without forming the
  // address of an element that may not exist. The record count thus agrees with n_cond.
  for (int k = 1; k <= c_r.n_cond; ++k)
    write_or_stop(
        unit, name, routine,
        std::span<const double>(c_r.n_r_local > 0 ? &c_r.cond_r(1, k) : nullptr, c_r.n_r_local));
  file_units::close(unit, "keep");
}

// The caller must have allocated cond_r. The counts are replaced by those of the file, and
// elements beyond them keep their earlier values.
void read_cwfnr(c_state_r& c_r) {
  constexpr const char* routine = "read_cwfnr";
  wannier_gw::record_reader f(state_file_name(".cwfnr_t.", gw_run::my_rank()), routine);
  f.extra_ok = true;  // a longer record gives its leading values, later records are not read
  std::int32_t n_cond = 0, n_r = 0;
  f.read(n_cond, 4);
  f.read(n_r, 4);
  // Allocation is tested first, so the extents are asked only of an existing array. A file smaller
  // than the array is accepted.
  const bool fits = c_r.cond_r.allocated() && n_cond >= 0 && n_r >= 0 &&
                    n_cond <= c_r.cond_r.extent(2) && n_r <= c_r.cond_r.extent(1);
  if (!fits)
    errore(routine,
           "\"" + f.path + "\" holds " + std::to_string(n_cond) + " states of " +
               std::to_string(n_r) + " points, which the record's array cannot take",
           1);
  c_r.n_cond = n_cond;
  c_r.n_r_local = n_r;
  for (int k = 1; k <= n_cond; ++k) {
    std::span<double> col(&c_r.cond_r(1, k), n_r);
    f.read(col, 8L * n_r);
  }
}

void write_wfnr(const v_state_r& v_r) {
  constexpr const char* routine = "write_wfnr";
  const std::string name = state_file_name(".wfnr_t.", gw_run::my_rank());
  const int unit = open_state_file(name, routine, "unknown");
  // Both counts are written even for one spin channel, so the header has the same layout in either
  // case.
  const std::int32_t nv[2] = {v_r.n_val[0], v_r.n_val[1]};
  write_or_stop(unit, name, routine, std::span<const std::int32_t>(nv, 2));
  write_or_stop(unit, name, routine, std::int32_t{v_r.nspin});
  write_or_stop(unit, name, routine, std::int32_t{v_r.n_r_local});
  for (int s = 1; s <= v_r.nspin; ++s)
    for (int k = 1; k <= v_r.n_val[s - 1]; ++k)
      write_or_stop(unit, name, routine,
                    std::span<const double>(v_r.n_r_local > 0 ? &v_r.val_r(1, k, s) : nullptr,
                                            v_r.n_r_local));
  file_units::close(unit, "keep");
}

void read_wfnr(v_state_r& v_r) {
  constexpr const char* routine = "read_wfnr";
  wannier_gw::record_reader f(state_file_name(".wfnr_t.", gw_run::my_rank()), routine);
  f.extra_ok = true;  // a longer record gives its leading values, later records are not read
  std::vector<std::int32_t> nv(2);
  std::int32_t nspin = 0, n_r = 0;
  f.read(nv, 8);
  f.read(nspin, 4);
  f.read(n_r, 4);
  // nspin is confined to 1 or 2 before the loop uses it to index the two counts; once fits is
  // false the loop does not run.
  bool fits = v_r.val_r.allocated() && nspin >= 1 && nspin <= 2 && n_r >= 0 &&
              n_r <= v_r.val_r.extent(1) && nspin <= v_r.val_r.extent(3);
  for (int s = 0; s < nspin && fits; ++s) fits = nv[s] >= 0 && nv[s] <= v_r.val_r.extent(2);
  if (!fits)
    errore(routine,
           "\"" + f.path + "\" holds states of " + std::to_string(n_r) + " points and " +
               std::to_string(nspin) + " spin channels, which the record's array cannot take",
           1);
  v_r.n_val[0] = nv[0];
  v_r.n_val[1] = nv[1];
  v_r.nspin = nspin;
  v_r.n_r_local = n_r;
  // Channel outer and state inner, as in the writer; the records hold no labels that could reveal
  // another order.
  for (int s = 1; s <= nspin; ++s)
    for (int k = 1; k <= nv[s - 1]; ++k) {
      std::span<double> col(&v_r.val_r(1, k, s), n_r);
      f.read(col, 8L * n_r);
    }
}

}  // namespace sorvane::bse
