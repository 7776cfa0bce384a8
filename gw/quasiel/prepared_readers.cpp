/*
 * Loads the prepared unformatted files into the quasiel records, with the root process doing the
 * file access for the collective readers. The usual path is that root reads the counts and checks
 * them against the file, the counts are broadcast, every process allocates the same shape, root
 * fills the arrays and the arrays are broadcast. All processes of the run communicator must
 * therefore call these readers together with the same arguments. The Lanczos chain differs in
 * spreading its largest array over the processes, and the two readers ending in _single work on
 * the calling process alone without communication.
 */
#include "gw/quasiel/prepared_readers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gw/head/head_files.hpp"
#include "gw/preparation/checked_reads.hpp"
#include "gw/preparation/dielectric_wings.hpp"
#include "gw/preparation/exchange_energies.hpp"
#include "gw/preparation/go_wannier.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::quasiel {

using namespace sorvane::mp;
using checked_reads::bytes_of;
using listio::writel;

namespace {

constexpr int root = 0;
MPI_Comm comm() { return mp_world::run_comm; }
bool on_root() { return mp_rank(comm()) == root; }

// Only trailing blanks are dropped; a string of blanks alone becomes empty, because
// find_last_not_of then finds nothing.
std::string trimmed(const std::string& s) {
  const auto e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// Only root looks at the file system and the answer is broadcast, so all processes take the same
// branch afterwards.
bool exists_on_root(const std::string& path) {
  bool found = false;
  if (on_root()) found = file_units::inquire_file(path).exists;
  mp_bcast(found, root, comm());
  return found;
}

// Collective: a missing file stops every process with its name.
void require(const char* routine, const std::string& path) {
  if (!exists_on_root(path)) errore(routine, "missing input \"" + path + "\"", 1);
}

// The file a reader reads on the root process; reads are root-only.
class root_file {
 public:
  // Takes a suffix and always opens collectively; the other constructor takes a finished path.
  root_file(const char* routine, const prepared_names& p, const std::string& suffix)
      : root_file(routine, p.path(suffix), true) {}
  // With collective true every process must construct the object, since the existence check
  // broadcasts. With collective false the calling process opens the file itself, whatever its
  // rank.
  root_file(const char* routine, std::string path, bool collective)
      : routine_(routine), path_(std::move(path)) {
    if (collective) require(routine, path_);
    // Processes other than root leave with unit_ still at -1, so they must not call read or count;
    // the readers guard those calls with on_root.
    if (collective && !on_root()) return;
    unit_ = find_free_unit();
    file_units::open_spec s;
    s.file = path_;
    s.form = "unformatted";
    s.status = "old";
    s.action = "read";
    if (const int ios = file_units::open(unit_, s))
      errore(routine_, "cannot open \"" + path_ + "\": " + file_units::iostat_message(ios), 1);
  }
  // Copying is barred because the destructor closes the unit, and two owners would close it twice.
  root_file(const root_file&) = delete;
  ~root_file() {
    // Skips the close on processes that never opened a unit.
    if (unit_ > 0) file_units::close(unit_);
  }
  template <class... T>
  void read(T&&... items) {
    if (const int ios = file_units::read_items(unit_, std::forward<T>(items)...))
      errore(routine_, "error reading \"" + path_ + "\": " + file_units::iostat_message(ios), 1);
  }
  // A count: read, checked non-negative.
  int count(const char* what) {
    // Starts at zero and is read as a default integer; the check keeps negative values out of the
    // array bounds that are built from it.
    int n = 0;
    read(n);
    if (n < 0) errore(routine_, "\"" + path_ + "\": negative " + std::string(what), 1);
    return n;
  }
  // The bytes (checked_reads::bytes_of) of what the count what sizes must be in the file
  // before anything is taken for them.
  void fits(const std::string& what, long long count, long long bytes) const {
    checked_reads::check_in_file(routine_, path_, what, count, bytes);
  }
  const std::string& path() const { return path_; }

 private:
  // Only the pointer is kept, so the routine name must outlive the object; the callers here pass
  // string literals.
  const char* routine_;
  std::string path_;
  int unit_ = -1;
};

// Every process must have allocated the array with the same bounds beforehand. An empty array is
// skipped, and because the shapes agree all processes skip it together.
template <class T, int R>
void bcast(record_array<T, R>& a) {
  if (a.size() > 0) mp::detail::bcast_flat(a.data(), a.size(), root, comm());
}
// One broadcast for each argument, in argument order, so the calls match up between processes.
template <class... V>
void bcast_counts(V&... v) {
  (mp_bcast(v, root, comm()), ...);
}

// Spin 1 has no mark in the name and any other value gives a 2: ".occ_mat" becomes ".occ_mat2" for
// spin 2.
std::string spin_suffix(const char* base, int spin) {
  return std::string(base) + (spin == 1 ? "" : "2");
}

// Columns of numpw reals (or complex values) into a(:, j), one record each.
template <class T>
void read_columns(root_file& f, farray<T, 2>& a) {
  // The shape of the array decides how many records are read and how long each is, so it must be
  // allocated from the file's own counts first.
  const long rows = a.shape().ext[0], cols = a.shape().ext[1];
  // Without columns there are no records to read, and the column buffer is not allocated either.
  if (cols == 0) return;
  std::vector<T> col(rows);
  for (long j = 1; j <= cols; ++j) {
    f.read(col);
    for (long i = 1; i <= rows; ++i) a(i, j) = col[i - 1];
  }
}

}  // namespace

// No separator is put between outdir and prefix, so outdir has to end with its own.
std::string prepared_names::path(const std::string& suffix) const {
  return trimmed(outdir) + trimmed(prefix) + suffix;
}

// Pads with zeros, so 7 gives "0007". The range check keeps the result at exactly four characters,
// which the file names rely on.
std::string four_digits(int state) {
  if (state < 0 || state > 9999)
    errore("four_digits", "state index " + std::to_string(state) + " outside 0..9999", 1);
  char b[16];
  std::snprintf(b, sizeof b, "%04d", state);
  return b;
}

// The polarizability chain has one file per spin and ignores state. The other has one per state:
// state 12 with spin 2 ends in ".s_iter_lanczos2_0012".
std::string lanczos_chain_name(const prepared_names& p, int state, bool pola, int spin) {
  if (pola) return p.path(spin_suffix(".p_iter_lanczos", spin));
  return p.path(spin_suffix(".s_iter_lanczos", spin) + "_" + four_digits(state));
}

// Unlike the chain names there is no underscore before the digits, so state 12 with spin 2 ends in
// ".s_contour20012".
std::string contour_name(const prepared_names& p, int state, int spin) {
  return p.path(spin_suffix(".s_contour", spin) + four_digits(state));
}

namespace {
// vcw is tested first, and with it set vc has no influence on the name; vc then still matters for
// the column count in read_data_pw_cprim_prod.
const char* cprim_suffix(bool vc, bool vcw, bool upper) {
  if (vcw) return upper ? ".vcw_up_overlap." : ".vcw_overlap.";
  if (upper) return vc ? ".vcprim_up." : ".cprim_up.";
  return vc ? ".vcprim." : ".cprim.";
}
}  // namespace

// The suffixes already end in a dot, so state 3 with only vc set ends in ".vcprim.0003".
std::string cprim_name(const prepared_names& p, int cstate, bool vc, bool vcw, bool upper) {
  return p.path(cprim_suffix(vc, vcw, upper) + four_digits(cstate));
}

// ---- state, Coulomb and basis data ----

void read_data_pw_u(wannier_u& r, const prepared_names& p) {
  // Uses checked_file instead of root_file, but keeps the same division: root reads, every process
  // allocates and receives.
  constexpr const char* routine = "read_data_pw_u";
  const std::string path = p.path(".wannier");
  require(routine, path);
  // The root reads the file straight into the record: nothing larger than a column is held
  // besides it.
  std::unique_ptr<wannier_gw::checked_file> in;
  if (on_root()) {
    in = std::make_unique<wannier_gw::checked_file>(path, routine);
    in->read(r.nspin);
    in->read(r.nums);
    // nums_occ has room for two spins and is indexed by spin below, so any other value has to stop
    // here.
    if (r.nspin != 1 && r.nspin != 2)
      errore(routine, "\"" + path + "\": nspin " + std::to_string(r.nspin), 1);
    if (r.nums < 0) errore(routine, "\"" + path + "\": nbnd " + std::to_string(r.nums), 1);
    // per spin three energy records and nbnd columns of the rotation
    checked_reads::check_in_file(routine, path, "nbnd", r.nums,
                                 checked_reads::bytes_of({r.nspin, r.nums, r.nums + 2LL}, 8));
  }
  bcast_counts(r.nspin, r.nums);
  r.ene.allocate(r.nums, r.nspin);
  r.ene_xc.allocate(r.nums, r.nspin);
  r.ene_hartree.allocate(r.nums, r.nspin);
  r.umat.allocate(r.nums, r.nums, r.nspin);
  // The buffers have a length only on root; elsewhere they stay empty because nothing is read
  // there.
  std::vector<double> values(on_root() ? static_cast<std::size_t>(r.nums) : 0);
  std::vector<cplx> column(values.size());
  for (int s = 1; s <= r.nspin; ++s) {
    if (on_root()) {
      // For each spin the file holds the occupied count, three energy records and then nums
      // columns of the rotation; the reads must keep this order.
      in->read(r.nums_occ[s - 1]);
      for (auto* a : {&r.ene, &r.ene_xc, &r.ene_hartree}) {
        in->read(values);
        for (int i = 1; i <= r.nums; ++i) (*a)(i, s) = values[i - 1];
      }
      for (int i = 1; i <= r.nums; ++i) {
        in->read(column);
        for (int k = 1; k <= r.nums; ++k) r.umat(k, i, s) = column[k - 1];
      }
    }
    // The other processes run the loop only for this broadcast. They make the same number of
    // passes because nspin was broadcast before it.
    mp_bcast(r.nums_occ[s - 1], root, comm());
  }
  // Closes the file before the large broadcasts; on the other processes the pointer is already
  // null.
  in.reset();
  bcast(r.ene);
  bcast(r.ene_xc);
  bcast(r.ene_hartree);
  bcast(r.umat);
}

void read_data_pw_v(v_pot& r, const prepared_names& p, bool check_symmetry, int ort, bool zero) {
  constexpr const char* routine = "read_data_pw_v";
  std::string suffix;
  // ort selects the variant of the matrix by file name alone, the layout being the same for each.
  // zero has no effect when ort is 1.
  if (ort == 1)
    suffix = ".vpot";
  else if (ort == 0)
    suffix = zero ? ".vpot_no_zero" : ".vpot_no";
  else if (ort == 2)
    suffix = zero ? ".vpot_no_sym_zero" : ".vpot_no_sym";
  else
    errore(routine, "ort must be 0, 1 or 2, not " + std::to_string(ort), 1);
  root_file f(routine, p, suffix);
  if (on_root()) {
    r.numpw = f.count("numpw");
    f.fits("numpw", r.numpw, bytes_of({r.numpw, r.numpw}, 8));
  }
  bcast_counts(r.numpw);
  r.vmat.allocate(r.numpw, r.numpw);
  if (on_root()) read_columns(f, *r.vmat);
  bcast(r.vmat);
  // The check only reports: pairs differing by 1e-8 or more are written out and the matrix is left
  // as read. It runs after the broadcast, so each process examines its own full copy.
  if (!check_symmetry) return;
  for (int i = 1; i <= r.numpw; ++i)
    for (int j = 1; j < i; ++j) {
      const double d = r.vmat(i, j) - r.vmat(j, i);
      if (std::abs(d) >= 1e-8) writel(6, "Problem: vmat not symmetric:", i, j, d);
    }
}

void read_data_pw_q(q_mat& r, const prepared_names& p, bool v_form) {
  constexpr const char* routine = "read_data_pw_q";
  root_file f(routine, p, v_form ? ".wp_v" : ".wp");
  // Runs while numpw_para still describes the old vectors. It also empties wp, so the resize below
  // creates fresh elements with absent arrays.
  free_q_mat(r);
  if (on_root()) {
    r.numpw = f.count("numpw");
    // a record of numij and three of the pairs and overlaps for each vector
    f.fits("numpw", r.numpw, bytes_of({r.numpw, 4}, 8));
  }
  bcast_counts(r.numpw);
  r.wp.resize(r.numpw);
  r.wp_present = true;
  // Every process holds all the vectors, so the local range is the whole range starting at 1.
  r.is_parallel = false;
  r.numpw_para = r.numpw;
  r.first_para = 1;
  for (auto& w : r.wp) {
    if (on_root()) {
      w.numij = f.count("numij");
      // Each pair needs two integers and one real, 4 + 4 + 8 = 16 bytes; 100 pairs need at least
      // 1600.
      f.fits("numij", w.numij, bytes_of({w.numij}, 16));
    }
    // The pair count differs from vector to vector, so it is broadcast inside the loop, before the
    // two allocations that depend on it.
    bcast_counts(w.numij);
    w.ij.allocate(2, w.numij);
    w.overlap.allocate(w.numij);
    if (on_root()) {
      // The two rows of ij are separate records, each holding one index for all pairs, so they go
      // through a buffer and not in the array's own order.
      for (int row = 1; row <= 2; ++row) {
        std::vector<int> v(w.numij);
        f.read(v);
        for (int k = 1; k <= w.numij; ++k) w.ij(row, k) = v[k - 1];
      }
      f.read(*w.overlap);
    }
    bcast(w.ij);
    bcast(w.overlap);
  }
}

void read_data_pw_ortho_polaw(ortho_polaw& r, const prepared_names& p) {
  root_file f("read_data_pw_ortho_polaw", p, ".orthonorm");
  if (on_root()) {
    r.numpw = f.count("numpw");
    f.fits("numpw", r.numpw, bytes_of({r.numpw, r.numpw}, 8));
  }
  bcast_counts(r.numpw);
  r.on_mat.allocate(r.numpw, r.numpw);
  if (on_root()) read_columns(f, *r.on_mat);
  bcast(r.on_mat);
  // A record that held an inverse before must not keep that mark for the matrix just loaded.
  r.inverse = false;
}

void read_data_pw_u_prim(wannier_u_prim& r, const prepared_names& p) {
  root_file f("read_data_pw_u_prim", p, ".wannier_prim");
  if (on_root()) {
    // The file stores the counts in this order, which is not the order of the fields in the
    // record.
    r.nums_prim = f.count("nums_prim");
    r.nums_occ = f.count("nums_occ");
    r.nums = f.count("nums");
    writel(6, "read_data_pw_u_prim", r.nums_prim, r.nums_occ, r.nums);
    f.fits("nums_prim", r.nums_prim, bytes_of({r.nums_prim, r.nums_prim}, 16));
  }
  bcast_counts(r.nums_prim, r.nums_occ, r.nums);
  r.umat.allocate(r.nums_prim, r.nums_prim);
  if (on_root()) read_columns(f, *r.umat);
  bcast(r.umat);
}

void read_data_pw_v_pot_prim(v_pot_prim& r, const prepared_names& p, bool zero) {
  constexpr const char* routine = "read_data_pw_v_pot_prim";
  {
    // The inner scope closes this file before the index pairs are opened below.
    root_file f(routine, p, zero ? ".uterms_prim_zero" : ".uterms_prim");
    if (on_root()) {
      r.numpw_prim = f.count("numpw_prim");
      r.numpw = f.count("numpw");
      writel(6, "read_data_pw_v_pot_prim", r.numpw_prim, r.numpw);
      // The added 1 stands for the 8 bytes of framing around each row's record: with numpw 4 a row
      // takes 5 * 8 = 40 bytes. It also keeps numpw_prim bounded when numpw is zero.
      f.fits("numpw_prim", r.numpw_prim, bytes_of({r.numpw_prim, r.numpw + 1LL}, 8));
    }
    bcast_counts(r.numpw_prim, r.numpw);
    r.vmat.allocate(r.numpw_prim, r.numpw);
    r.ij.allocate(2, r.numpw_prim);
    if (on_root()) {
      std::vector<double> row(r.numpw);
      // Each record is a row here, not a column, so read_columns does not apply.
      for (int i = 1; i <= r.numpw_prim; ++i) {
        f.read(row);
        for (int j = 1; j <= r.numpw; ++j) r.vmat(i, j) = row[j - 1];
      }
    }
    bcast(r.vmat);
  }
  // Construction is collective, so it stands outside the root test. This file has no count of its
  // own; numpw_prim from the first file says how many pairs to read.
  root_file g(routine, p, ".ij_prim");
  if (on_root())
    for (int i = 1; i <= r.numpw_prim; ++i) g.read(r.ij(1, i), r.ij(2, i));
  bcast(r.ij);
  // The matrix was loaded whole, so the local range covers all numpw columns on each process.
  r.is_parallel = false;
  r.numpw_para = r.numpw;
  r.first_para = 1;
}

void read_data_pw_wp_psi(wp_psi& r, const prepared_names& p) {
  root_file f("read_data_pw_wp_psi", p, ".wpwp_psi");
  if (on_root()) {
    r.numpw = f.count("numpw");
    r.nums_psi = f.count("nums_psi");
    // the lower triangle of each state's matrix, one row a record
    f.fits("numpw", r.numpw, bytes_of({r.numpw, r.numpw + 1LL, r.nums_psi}, 4));
  }
  bcast_counts(r.numpw, r.nums_psi);
  r.wwp.allocate(r.numpw, r.numpw, r.nums_psi);
  if (on_root())
    for (int s = 1; s <= r.nums_psi; ++s)
      for (int k = 1; k <= r.numpw; ++k) {
        // Row k holds only its first k elements, so the buffer grows with k; each value is stored
        // at (k, j) and at (j, k) to fill the full symmetric matrix.
        std::vector<double> row(k);
        f.read(row);
        for (int j = 1; j <= k; ++j) r.wwp(k, j, s) = r.wwp(j, k, s) = row[j - 1];
      }
  bcast(r.wwp);
}

void read_data_pw_wp_psi_cutoff_index(wp_psi_cutoff_index& r, const prepared_names& p) {
  root_file f("read_data_pw_wp_psi_cutoff_index", p, ".wpwp_psi_index");
  if (on_root()) {
    r.numpw = f.count("numpw");
    r.nums_psi = f.count("nums_psi");
    r.numpwpw = f.count("numpwpw");
    // Each pair is a record of two 4-byte integers, so 8 bytes per pair is a lower bound.
    f.fits("numpwpw", r.numpwpw, bytes_of({r.numpwpw}, 8));
  }
  bcast_counts(r.numpw, r.nums_psi, r.numpwpw);
  r.index.allocate(2, r.numpwpw);
  if (on_root())
    for (int i = 1; i <= r.numpwpw; ++i) f.read(r.index(1, i), r.index(2, i));
  bcast(r.index);
}

void read_data_pw_wp_psi_cutoff_data(const wp_psi_cutoff_index& index, wp_psi_cutoff_data& r,
                                     const prepared_names& p) {
  // The index must have been read first, since this file is taken to start directly with its
  // entries and all bounds come from there. The suffix is the one read_data_pw_wp_psi uses, but
  // the layout expected here is one record of pair, state and value per element.
  constexpr const char* routine = "read_data_pw_wp_psi_cutoff_data";
  root_file f(routine, p, ".wpwp_psi");
  r.numpw = index.numpw;
  r.nums_psi = index.nums_psi;
  r.numpwpw = index.numpwpw;
  // Two integers and one real make 16 bytes for each element.
  if (on_root()) f.fits("numpwpw", r.numpwpw, bytes_of({r.numpwpw, r.nums_psi}, 16));
  r.wpwp_psi.allocate(r.numpwpw, r.nums_psi);
  // The result of the range check is held in a flag and broadcast, so that all processes stop
  // together and none is left waiting in the broadcast of the data.
  int bad = 0;
  // The product is formed as long because two valid counts can exceed an int together: 100000
  // pairs and 50000 states give 5000000000 elements.
  if (on_root())
    for (long n = 0; n < long(r.numpwpw) * r.nums_psi; ++n) {
      int k = 0, s = 0;
      double v = 0.0;
      f.read(k, s, v);
      // The indices come from the file and are used as subscripts, so they are checked before the
      // store.
      if (k < 1 || k > r.numpwpw || s < 1 || s > r.nums_psi) {
        bad = 1;
        break;
      }
      r.wpwp_psi(k, s) = v;
    }
  mp_bcast(bad, root, comm());
  if (bad) errore(routine, "\"" + p.path(".wpwp_psi") + "\": a pair or state out of range", 1);
  bcast(r.wpwp_psi);
}

// ---- Lanczos data ----

namespace {
// The digits follow the spin mark directly: the tt basis of the polarizability for spin 2 and
// state 5 gives ".pt_mat_lanczos20005".
std::string lanczos_basis_suffix(bool tt, int state, bool pola, int spin) {
  std::string s = pola ? (tt ? ".pt_mat_lanczos" : ".p_mat_lanczos")
                       : (tt ? ".st_mat_lanczos" : ".s_mat_lanczos");
  return spin_suffix(s.c_str(), spin) + four_digits(state);
}
}  // namespace

void read_data_pw_vt_mat_lanczos(vt_mat_lanczos& r, int state, const prepared_names& p, bool pola,
                                 int spin) {
  // Either call alone would release the old array; the second then finds nothing present.
  initialize_memory_vt_mat_lanczos(r);
  free_memory_vt_mat_lanczos(r);
  r.ii = state;
  root_file f("read_data_pw_vt_mat_lanczos", p, lanczos_basis_suffix(false, state, pola, spin));
  if (on_root()) {
    // Here the index comes before the counts, while the tt file has it after them, so the two
    // headers cannot share one read sequence.
    f.read(r.ii);  // the stored index, taken as it stands
    r.n_aux = f.count("n_aux");
    r.numpw = f.count("numpw");
    r.numl = f.count("numl");
    f.fits("numpw", r.numpw, bytes_of({r.numpw, r.numl}, 8));
  }
  bcast_counts(r.n_aux, r.numpw, r.numl);
  r.vt_mat.allocate(r.numpw, r.numl);
  if (on_root()) read_columns(f, *r.vt_mat);
  bcast(r.vt_mat);
}

void read_data_pw_tt_mat_lanczos(tt_mat_lanczos& r, int state, const prepared_names& p, bool pola,
                                 int spin) {
  initialize_memory_tt_mat_lanczos(r);
  free_memory_tt_mat_lanczos(r);
  r.ii = state;
  root_file f("read_data_pw_tt_mat_lanczos", p, lanczos_basis_suffix(true, state, pola, spin));
  if (on_root()) {
    // The header order is numt, numl, index; changing the order of these reads would put values in
    // the wrong fields.
    r.numt = f.count("numt");
    r.numl = f.count("numl");
    f.read(r.ii);  // the stored index, taken as it stands
    f.fits("numt", r.numt, bytes_of({r.numt, r.numl}, 8));
  }
  bcast_counts(r.numt, r.numl);
  r.tt_mat.allocate(r.numt, r.numl);
  if (on_root()) read_columns(f, *r.tt_mat);
  bcast(r.tt_mat);
}

void read_data_pw_lanczos_chain(lanczos_chain& r, int state, const prepared_names& p, bool pola,
                                int spin) {
  constexpr const char* routine = "read_data_pw_lanczos_chain";
  initialize_memory_lanczos_chain(r);
  free_memory_lanczos_chain(r);
  r.ii = state;
  const std::string path = lanczos_chain_name(p, state, pola, spin);
  root_file f(routine, path, true);
  if (on_root()) {
    r.numt = f.count("numt");
    f.read(r.ii);  // the stored index, taken as it stands
    r.num_steps = f.count("num_steps");
    writel(6, r.numt, r.ii, r.num_steps);
    // o_mat needs numt * numt * num_steps reals, and diag and offdiag add numt * num_steps each,
    // hence numt + 2. With numt 10 and 5 steps that is 10 * 12 * 5 = 600 reals, or 4800 bytes.
    f.fits("numt", r.numt, bytes_of({r.numt, r.numt + 2LL, r.num_steps}, 8));
    // When num_steps is zero the product above is zero too, and this second check is what still
    // bounds numt.
    f.fits("numt", r.numt, bytes_of({r.numt}, 16));  // the framing of diag and offdiag
  }
  bcast_counts(r.numt, r.num_steps);
  const int nproc = mp_size(comm()), rank = mp_rank(comm());
  // The block length is rounded up, so with numt 10 on 4 processes each has 3 slots, and rank 3
  // starts at 10 and fills only one. With numt 2 on 4 processes the last two ranks start beyond
  // numt and fill none.
  const int l_blk = (r.numt + nproc - 1) / nproc, first = rank * l_blk + 1;
  // Every process allocates the full block length, so the last dimension can be longer than the
  // number of vectors it receives.
  r.o_mat.allocate(r.numt, r.num_steps, l_blk);
  r.diag.allocate(r.num_steps, r.numt);
  r.offdiag.allocate(r.num_steps, r.numt);
  // Needed on all processes, since each vector passes through this buffer in the broadcast.
  std::vector<double> v(r.numt);
  // Vectors are sent one at a time, so no process ever holds the whole of o_mat. The numt test
  // avoids running through empty steps.
  for (int it = 1; it <= r.num_steps && r.numt > 0; ++it)
    for (int i = 1; i <= r.numt; ++i) {
      if (on_root()) f.read(v);
      mp_bcast(v, root, comm());
      // Every process takes part in each broadcast but keeps only the vectors of its own block,
      // shifted to start at 1: with a block of 3, rank 1 stores vector 5 in slot 2.
      if (i >= first && i <= first + l_blk - 1)
        for (int k = 1; k <= r.numt; ++k) r.o_mat(k, it, i - first + 1) = v[k - 1];
    }
  // These two follow o_mat in the file and, unlike it, end up complete on every process.
  if (on_root()) {
    read_columns(f, *r.diag);
    read_columns(f, *r.offdiag);
  }
  bcast(r.diag);
  bcast(r.offdiag);
}

void read_data_pw_mat_lanczos_full(mat_lanczos_full& r, int state, const prepared_names& p) {
  // The caller's state stays in the record; the index in the file is read below only to get past
  // its record.
  r.ii = state;
  initialize_memory_mat_lanczos_full(r);
  root_file f("read_data_pw_mat_lanczos_full", p, ".s_mat_lanczos_full" + four_digits(state));
  if (on_root()) {
    {
      int stored = 0;  // not used
      f.read(stored);
    }
    r.numpw = f.count("numpw");
    r.nums = f.count("nums");
    f.fits("numpw", r.numpw, bytes_of({r.numpw, r.nums, 2}, 16));
  }
  bcast_counts(r.numpw, r.nums);
  r.f_mat.allocate(r.numpw, r.nums, 2);
  // Without states there are no column records, so the buffer of numpw values is not allocated
  // either.
  if (on_root() && r.nums >= 1) {
    std::vector<cplx> col(r.numpw);
    // All states of the first component come before those of the second, so c has to be the outer
    // loop.
    for (int c = 1; c <= 2; ++c)
      for (int i = 1; i <= r.nums; ++i) {
        f.read(col);
        for (int k = 1; k <= r.numpw; ++k) r.f_mat(k, i, c) = col[k - 1];
      }
  }
  bcast(r.f_mat);
}

void read_data_pw_full_prods(full_prods& r, const prepared_names& p) {
  initialize_memory_full_prods(r);
  root_file f("read_data_pw_full_prods", p, ".prod_full");
  if (on_root()) {
    r.nums = f.count("nums");
    r.nbnd = f.count("nbnd");
    r.numpw = f.count("numpw");
    r.n_aux = f.count("n_aux");
    // nbnd needs its own check, because the product for gf is zero when numpw or nums is zero and
    // would then let any nbnd through to the allocation of ene.
    f.fits("nbnd", r.nbnd, bytes_of({r.nbnd}, 8));
    f.fits("numpw", r.numpw, bytes_of({r.numpw, 2, r.nbnd, r.nums}, 16));
  }
  bcast_counts(r.nums, r.nbnd, r.numpw, r.n_aux);
  r.ene.allocate(r.nbnd);
  r.gf.allocate(r.numpw, 2, r.nbnd, r.nums);
  if (on_root()) {
    // The energies are a single record that stands before the products.
    f.read(*r.ene);
    // A column buffer only where columns are read.
    std::vector<cplx> col(r.nums >= 1 && r.nbnd >= 1 ? r.numpw : 0);
    // The records run fastest over the two components, then over bands, then over states, which is
    // also the storage order of gf.
    for (int i = 1; i <= r.nums; ++i)
      for (int j = 1; j <= r.nbnd; ++j)
        for (int v = 1; v <= 2; ++v) {
          f.read(col);
          for (int k = 1; k <= r.numpw; ++k) r.gf(k, v, j, i) = col[k - 1];
        }
  }
  bcast(r.ene);
  bcast(r.gf);
}

void read_data_pw_partial_occ(partial_occ& r, const prepared_names& p, int spin) {
  free_memory_partial_occ(r);
  root_file f("read_data_pw_partial_occ", p, spin_suffix(".occ_mat", spin));
  if (on_root()) {
    r.nums_occ_min = f.count("nums_occ_min");
    r.nums = f.count("nums");
    r.numpw = f.count("numpw");
    f.fits("nums", r.nums, bytes_of({r.nums}, 8));
    // The comparison keeps the last factor from going negative, and 0LL makes the subtraction a
    // long long. With nums 10 and nums_occ_min 7 there are 3 * 10 = 30 columns to account for.
    if (r.nums_occ_min <= r.nums)
      f.fits("numpw", r.numpw, bytes_of({r.numpw, r.nums, 0LL + r.nums - r.nums_occ_min}, 8));
  }
  bcast_counts(r.nums_occ_min, r.nums, r.numpw);
  // nums_occ_min at or above nums: no partially occupied state, an empty third range of ppp.
  r.f_occ.allocate(r.nums);
  if (on_root()) f.read(*r.f_occ);
  bcast(r.f_occ);
  // The third dimension keeps the state numbers as its bounds, 8 to 10 for nums 10 and
  // nums_occ_min 7, so ppp is indexed by state and not by an offset.
  r.ppp.allocate(r.numpw, r.nums, fbounds(r.nums_occ_min + 1, r.nums));
  if (on_root()) {
    std::vector<double> col(r.numpw);
    // The loop starts at the lower bound of the third dimension and does not run when the range is
    // empty.
    for (int i = r.nums_occ_min + 1; i <= r.nums; ++i)
      for (int j = 1; j <= r.nums; ++j) {
        f.read(col);
        for (int k = 1; k <= r.numpw; ++k) r.ppp(k, j, i) = col[k - 1];
      }
  }
  bcast(r.ppp);
}

void read_data_pw_semicore(semicore& r, const prepared_names& p, int spin) {
  initialize_memory_semicore(r);
  root_file f("read_data_pw_semicore", p, spin_suffix(".sc_gvphi", spin));
  if (on_root()) {
    // The other two counts stand after the energies in the file, so the header is read in two
    // parts and en_sc is allocated before nums and numpw are known.
    r.n_semicore = f.count("n_semicore");
    f.fits("n_semicore", r.n_semicore, bytes_of({r.n_semicore}, 8));
  }
  bcast_counts(r.n_semicore);
  r.en_sc.allocate(r.n_semicore);
  if (on_root()) {
    // Must be read before nums and numpw, whose records follow this one.
    f.read(*r.en_sc);
    r.nums = f.count("nums");
    r.numpw = f.count("numpw");
    f.fits("numpw", r.numpw, bytes_of({r.numpw, r.nums, r.n_semicore}, 8));
  }
  bcast(r.en_sc);
  bcast_counts(r.nums, r.numpw);
  r.ppw.allocate(r.numpw, r.n_semicore, r.nums);
  if (on_root()) {
    // A record holds the values of all semicore states for one basis element and one state, so it
    // is scattered along the middle index of ppw.
    std::vector<double> v(r.n_semicore);
    for (int i = 1; i <= r.numpw; ++i)
      for (int j = 1; j <= r.nums; ++j) {
        f.read(v);
        for (int k = 1; k <= r.n_semicore; ++k) r.ppw(i, k, j) = v[k - 1];
      }
  }
  bcast(r.ppw);
}

void read_data_pw_contour(contour_terms& r, const prepared_names& p, int spin, int state) {
  initialize_memory_contour_terms(r);
  // contour_name already gives the full path, so the constructor taking a path is used.
  root_file f("read_data_pw_contour", contour_name(p, state, spin), true);
  if (on_root()) {
    r.nums = f.count("nums");
    r.numt = f.count("numt");
    f.fits("numt", r.numt, bytes_of({r.numt, r.nums}, 8));
  }
  bcast_counts(r.nums, r.numt);
  r.cmat.allocate(r.numt, r.nums);
  if (on_root()) read_columns(f, *r.cmat);
  bcast(r.cmat);
}

void read_data_pw_vt_mat_lanczos_single(vt_mat_lanczos& r, int state, const prepared_names& p,
                                        bool pola) {
  // Nothing here communicates, so one process may call it alone; adding a broadcast would make it
  // hang unless all the others called it too.
  initialize_memory_vt_mat_lanczos(r);
  free_memory_vt_mat_lanczos(r);
  // Passing false skips the collective existence check, so a missing file shows up as a failed
  // open. The name is always that of spin 1.
  root_file f("read_data_pw_vt_mat_lanczos_single",
              p.path(lanczos_basis_suffix(false, state, pola, 1)), false);
  f.read(r.ii);  // the stored index, taken as it stands
  r.n_aux = f.count("n_aux");
  r.numpw = f.count("numpw");
  r.numl = f.count("numl");
  f.fits("numpw", r.numpw, bytes_of({r.numpw, r.numl}, 8));
  r.vt_mat.allocate(r.numpw, r.numl);
  read_columns(f, *r.vt_mat);
}

void read_data_pw_tt_mat_lanczos_single(tt_mat_lanczos& r, int state, const prepared_names& p,
                                        bool pola) {
  initialize_memory_tt_mat_lanczos(r);
  free_memory_tt_mat_lanczos(r);
  // As in the vt reader, the calling process opens the file directly and gets the whole matrix for
  // itself.
  root_file f("read_data_pw_tt_mat_lanczos_single",
              p.path(lanczos_basis_suffix(true, state, pola, 1)), false);
  r.numt = f.count("numt");
  r.numl = f.count("numl");
  f.read(r.ii);  // the stored index, taken as it stands
  f.fits("numt", r.numt, bytes_of({r.numt, r.numl}, 8));
  r.tt_mat.allocate(r.numt, r.numl);
  read_columns(f, *r.tt_mat);
}

// ---- energies, dielectric head, conduction products ----

namespace {
// Callers broadcast nums first, so all processes reach the same verdict. Zero is allowed and reads
// no values.
void refuse_max_i(const char* routine, int max_i, int nums, const std::string& path) {
  if (max_i < 0 || max_i > nums)
    errore(routine,
           "max_i " + std::to_string(max_i) + " outside 0.." + std::to_string(nums) +
               ", the state count of \"" + path + "\"",
           1);
}
}  // namespace

void read_data_pw_exchange(fview<double, 2> ene_x, int max_i, const prepared_names& p, int nspin) {
  constexpr const char* routine = "read_data_pw_exchange";
  const std::string path = p.path(".exchange");
  require(routine, path);
  wannier_gw::exchange_file x;
  // On the other processes x stays as constructed, and its count is replaced by the broadcast
  // below.
  if (on_root()) x = wannier_gw::read_exchange_file(path, nspin, true);
  int nums = x.num_nbnds;
  mp_bcast(nums, root, comm());
  refuse_max_i(routine, max_i, nums, path);
  // Only the first max_i states are copied, so ene_x must have room for max_i by nspin elements.
  if (on_root())
    for (int s = 1; s <= nspin; ++s)
      for (int i = 1; i <= max_i; ++i) ene_x(i, s) = x.e_x[s - 1][i - 1];
  // The whole view is sent, so elements beyond max_i also take the values they have on root.
  mp_bcast(ene_x, root, comm());
}

void read_data_pw_exchange_off(fview<double, 3> ene_x_off, int max_i, const prepared_names& p,
                               int nspin) {
  constexpr const char* routine = "read_data_pw_exchange_off";
  root_file f(routine, p, ".exchange_off");
  int nums = 0;
  if (on_root()) {
    nums = f.count("nums");
    // Each spin contributes nums records of nums reals: 20 states and two spins need at least 20 *
    // 20 * 2 * 8 = 6400 bytes.
    f.fits("nums", nums, bytes_of({nums, nums, nspin}, 8));
  }
  mp_bcast(nums, root, comm());
  refuse_max_i(routine, max_i, nums, f.path());
  if (on_root()) {
    std::vector<double> v(nums);
    // All nums records are read even when max_i is smaller, because the records of the next spin
    // begin only after them.
    for (int s = 1; s <= nspin; ++s)
      for (int i = 1; i <= nums; ++i) {
        f.read(v);
        if (i <= max_i)
          for (int k = 1; k <= max_i; ++k) ene_x_off(k, i, s) = v[k - 1];
      }
  }
  mp_bcast(ene_x_off, root, comm());
}

// The spin-1 part of the ".dft_xc" layout of energies_xc: the count, then one value a record.
void read_data_pw_dft_xc(fview<double, 1> ene_xc, int max_i, const prepared_names& p) {
  // nums serves only to check max_i and sizes no buffer, so there is no check against the file
  // length.
  constexpr const char* routine = "read_data_pw_dft_xc";
  root_file f(routine, p, ".dft_xc");
  int nums = 0;
  if (on_root()) nums = f.count("state count");
  mp_bcast(nums, root, comm());
  refuse_max_i(routine, max_i, nums, f.path());
  if (on_root())
    for (int i = 1; i <= max_i; ++i) f.read(ene_xc(i));
  mp_bcast(ene_xc, root, comm());
}

void read_data_pw_dft_xc_off(fview<double, 2> ene_xc_off, int max_i, const prepared_names& p,
                             int spin) {
  constexpr const char* routine = "read_data_pw_dft_xc_off";
  root_file f(routine, p, spin == 1 ? ".exc_off" : ".exc_off2");
  int nums = 0;
  if (on_root()) {
    nums = f.count("nums");
    // Only the buffer for one record is sized by nums, so the check covers a single row and not
    // the whole matrix.
    f.fits("nums", nums, bytes_of({nums}, 8));
  }
  mp_bcast(nums, root, comm());
  refuse_max_i(routine, max_i, nums, f.path());
  if (on_root()) {
    std::vector<double> v(nums);
    // Each spin has its own file, so reading can stop after max_i records; nothing behind them is
    // needed.
    for (int i = 1; i <= std::min(nums, max_i); ++i) {
      f.read(v);
      for (int k = 1; k <= max_i; ++k) ene_xc_off(k, i) = v[k - 1];
    }
  }
  mp_bcast(ene_xc_off, root, comm());
}

void read_data_pw_head_epsilon(head_epsilon& r, const prepared_names& p, bool gzero) {
  constexpr const char* routine = "read_data_pw_head_epsilon";
  // Releases all five arrays first, so a record used before cannot keep wings or gzero from an
  // earlier read.
  free_memory_head_epsilon(r);
  {
    // Through the reader next to the head program's writer.
    const std::string path = trimmed(p.outdir) + "/_ph0/" + trimmed(p.prefix) + ".head";
    require(routine, path);
    head::head_file h;
    if (on_root()) {
      h = head::read_head_file(path, true);
      r.n = h.grid.n_gauss;
      r.omega = h.grid.omega_gauss;
    }
    // Must come before the allocations, since the other processes know n only from here.
    bcast_counts(r.n, r.omega);
    r.freqs.allocate(r.n + 1);
    r.head.allocate(r.n + 1, 3);
    // The file arrays count from 0 and the record's from 1, and a grid of n intervals has n + 1
    // points, so n 20 gives 21 rows.
    if (on_root())
      for (int i = 1; i <= r.n + 1; ++i) {
        (*r.freqs)(i) = h.grid.head_freq[i - 1];
        for (int k = 1; k <= 3; ++k) (*r.head)(i, k) = h.diag[k - 1][i - 1];
      }
    bcast(r.freqs);
    bcast(r.head);
  }
  const std::string wing_path = p.path(".wing");
  require(routine, wing_path);
  wannier_gw::wing_file w;
  if (on_root()) w = wannier_gw::read_wing_file(wing_path, true);
  // Kept apart from r.n and r.omega so that the wing file can be compared with the head read just
  // before.
  int n = w.n;
  double omega = w.omega_gauss;
  bcast_counts(n, omega, w.numw_prod);
  if (on_root() && n != r.n) writel(6, "WING: PROBLEM WITH N");
  if (on_root() && omega != r.omega) writel(6, "WING: PROBLEM WITH OMEGA");
  // Wings of another frequency count would be read with the head's count, out of step with the
  // file's records: stopped. Another omega is only reported.
  if (n != r.n)
    errore(routine,
           "\"" + wing_path + "\" has n " + std::to_string(n) + ", the head " + std::to_string(r.n),
           1);
  r.numpw = w.numw_prod;
  r.wing.allocate(r.numpw, r.n + 1, 3);
  // wing_c receives its bounds here but no values; only wing is filled from the file.
  r.wing_c.allocate(r.numpw, r.n + 1, 3);
  if (on_root())
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= r.n + 1; ++i)
        for (int v = 1; v <= r.numpw; ++v) r.wing(v, i, k) = w.p[k - 1][i - 1][v - 1];
  bcast(r.wing);
  // Allocated even when gzero is false, so in that case the array is present with nothing read
  // into it.
  r.gzero.allocate(r.numpw);
  if (!gzero) return;
  root_file g(routine, p, ".gzero");
  int count = 0;
  if (on_root()) count = g.count("numpw");
  mp_bcast(count, root, comm());
  if (on_root() && count != r.numpw) writel(6, "WING: PROBLEM WITH NUMPW", count, r.numpw);
  // The length is checked only when the counts agree, since otherwise count is not the number of
  // records the loop below will read.
  if (on_root() && count == r.numpw) g.fits("numpw", count, bytes_of({count}, 8));
  // Another count is only reported: numpw records are read, and a file holding fewer stops in
  // the read of the first missing one.
  if (on_root())
    for (int i = 1; i <= r.numpw; ++i) g.read(r.gzero(i));
  bcast(r.gzero);
}

void read_data_pw_cprim_prod(cprim_prod& r, const prepared_names& p, bool vc, bool& found, bool vcw,
                             bool upper) {
  constexpr const char* routine = "read_data_pw_cprim_prod";
  // cstate is an input here: the caller sets it before the call, and releasing the array leaves it
  // untouched.
  free_cprim_prod(r);
  const std::string path = cprim_name(p, r.cstate, vc, vcw, upper);
  found = exists_on_root(path);
  if (!found) {
    // A missing file is an error only for the vcw products. In the other cases the reader returns
    // with found false, cpmat absent and the counts as they were.
    if (vcw) errore(routine, "missing input \"" + path + "\"", 1);
    return;
  }
  root_file f(routine, path, true);
  int stored = r.cstate;
  if (on_root()) f.read(stored);
  // Sending the stored state makes every process take the same branch below, which the barrier and
  // MPI_Finalize need because both are collective.
  mp_bcast(stored, root, comm());
  if (stored != r.cstate) {
    if (on_root()) writel(6, "PROBLEM WITH CPRIM_PROD");
    file_units::flush(6);
    mp_barrier(comm());
    MPI_Finalize();
    // The run ends here with status 0 and does not go through errore.
    std::exit(0);
  }
  if (on_root()) {
    r.nums_occ = f.count("nums_occ");
    r.nums = f.count("nums");
    r.numpw = f.count("numpw");
  }
  bcast_counts(r.nums_occ, r.nums, r.numpw);
  r.nums_cond = r.nums - r.nums_occ;
  // Files hold either all nums columns or only those above nums_occ. The vcw form holds all of
  // them only with both vc and upper set, the others whenever vc is set. With nums 20 and nums_occ
  // 8 that is 20 or 12 columns.
  const bool all = vcw ? (vc && upper) : vc;
  const int ncol = all ? r.nums : r.nums_cond;
  // Tested on every process before ncol is used as a size or an array bound.
  if (ncol < 0) errore(routine, "\"" + path + "\": nums_occ above nums", 1);
  if (on_root()) f.fits("numpw", r.numpw, bytes_of({r.numpw, ncol}, 8));
  r.cpmat.allocate(r.numpw, ncol);
  // The columns are stored without padding, so the leading dimension equals the number of rows.
  r.lda = r.numpw;
  if (on_root()) read_columns(f, *r.cpmat);
  bcast(r.cpmat);
  // Each process has all rows, so the local range is the full one; this also overwrites any
  // distribution set in the record earlier.
  r.is_parallel = false;
  r.numpw_para = r.numpw;
  r.first_para = 1;
}

void read_data_pw_upper_states(upper_states& r, const prepared_names& p) {
  initialize_memory_upper_states(r);
  root_file f("read_data_pw_upper_states", p, ".upper");
  if (on_root()) {
    r.nums_tot = f.count("nums_tot");
    r.nums = f.count("nums");
    r.nums_occ = f.count("nums_occ");
    r.nums_reduced = f.count("nums_reduced");
    f.fits("nums_reduced", r.nums_reduced, bytes_of({r.nums_reduced}, 8));
  }
  bcast_counts(r.nums_tot, r.nums, r.nums_occ, r.nums_reduced);
  r.ene.allocate(r.nums_reduced);
  // Each energy is a record of its own, so they are read one by one and not as an array.
  if (on_root())
    for (int i = 1; i <= r.nums_reduced; ++i) f.read(r.ene(i));
  bcast(r.ene);
}

// Product columns and upper-state energies are matched by position, so a differing count stops the
// run before the two are combined.
void check_upper_products(const cprim_prod& c, int ncol, const upper_states& u) {
  if (ncol != u.nums_reduced)
    errore("check_upper_products",
           "upper-state products of state " + std::to_string(c.cstate) + " hold " +
               std::to_string(ncol) + " columns, the upper states " +
               std::to_string(u.nums_reduced) + " energies",
           1);
}

}  // namespace sorvane::quasiel
