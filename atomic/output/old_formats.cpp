// RRKJ3, old norm-conserving and CPMD files: writers and test readers.
#include "atomic/output/old_formats.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "atomic/state/atomic_state.hpp"
#include "numeric/elements.hpp"
#include "numeric/error_functions.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/line_cursor.hpp"
#include "pseudo/radial_grids.hpp"
#include "pseudo/read_ncpp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

using namespace atomic_state;

// Converts between the radial charge 4 pi r^2 rho that rho_core holds in the state and the volume
// density rho that the old norm-conserving file holds.
constexpr double fpi = 4.0 * std::numbers::pi;
// Each reader opens and closes its unit within one call, so neither number may be connected to
// something else while a reader runs.
constexpr int rrkj_unit = 29;
constexpr int ncpp_unit = 2;

std::string trim(std::string_view s) { return std::string(trim_trailing(s)); }

// A view of n consecutive values starting at v, used to pass one column of a state array, such as
// first(beta_ps(1, b), ikk(b)). It relies on the first index running fastest in memory, and
// nothing checks that n values follow v. A zero or negative n gives an empty span.
std::span<double> first(double& v, int n) { return {&v, static_cast<std::size_t>(std::max(n, 0))}; }

// The element symbol of the nearest integer to zed, left-justified in two characters.
std::string symbol_of_zed() {
  std::string s = atom_name(static_cast<int>(std::lround(zed)));
  // Dropping leading blanks before padding puts a one-letter symbol in the first column, so " H"
  // becomes "H ". An all-blank name gives two blanks instead of failing in substr.
  const std::size_t b = s.find_first_not_of(' ');
  return fixed_text(b == std::string::npos ? std::string() : s.substr(b), 2);
}

// Formatted records on one unit, each checked: the first failure stops the run with the
// writer's message and the I/O status.
struct record_writer {
  int unit;
  std::string routine, message;
  // Writes the arguments under a Fortran-style format, which is reused when the list is longer
  // than it: 10 values under (4e19.11) take three lines of 4, 4 and 2.
  template <class... A>
  void operator()(std::string_view format, const A&... args) const {
    check(edit::writef(unit, format, args...));
  }
  // The free-format counterpart, for records whose layout is left to list-directed output.
  template <class... A>
  void list(const A&... args) const {
    check(listio::writel(unit, args...));
  }
  void check(int ios) const {
    if (ios == 0) return;
    // The sign of the status is dropped, so a negative status also reaches errore as a positive
    // code.
    errore(routine, message, std::abs(ios));
  }
};

// Collective over run_comm: the processes must make the same bc calls in the same order, so no
// call may depend on something only the root knows. The value on the run_io_rank process replaces
// the others.
template <class V>
void bc(V& v) {
  mp::mp_bcast(v, io_roles.run_io_rank, mp_world::run_comm);
}
// The text array travels as a vector. The copy back does not check the length, so the array needs
// the same extent on each process.
void bc_texts(farray<std::string, 1>& a) {
  std::vector<std::string> v(a.begin(), a.end());
  bc(v);
  std::copy(v.begin(), v.end(), a.begin());
}

// A failure found on the root, raised on every process.
struct failure {
  // Filled in on the root alone; a code of 0 means that nothing failed, whatever the texts hold.
  std::string routine, message;
  int code = 0;
};
// Collective, so it must be called outside the run_io blocks. The code goes first because it
// decides on each process whether the two texts follow; this keeps the broadcasts matched, and the
// processes stop together instead of some waiting in a later broadcast.
void raise(failure& f) {
  bc(f.code);
  if (f.code == 0) return;
  bc(f.routine);
  bc(f.message);
  errore(f.routine, f.message, f.code);
}

// The grid of the root on every process.
void bc_grid() {
  // The point count has to arrive first: the other processes allocate their grid arrays from it,
  // and the array broadcasts below need equal lengths everywhere.
  int mesh = grid.mesh;
  bc(mesh);
  if (!io_roles.run_io) {
    radial_grids::deallocate_radial_grid(grid);
    radial_grids::allocate_radial_grid(grid, mesh);
    grid.mesh = mesh;
  }
  bc(grid.dx), bc(grid.xmin), bc(grid.zmesh), bc(grid.rmax);
  for (auto* a : {&grid.r, &grid.r2, &grid.rab, &grid.sqr, &grid.inv_r, &grid.inv_r2, &grid.inv_r3})
    mp::mp_bcast(a->view(), io_roles.run_io_rank, mp_world::run_comm);
}

// Rebuilds the atomic grid; false when its point count is not `mesh`.
bool rebuild_grid(double rmax, double zmesh, double xmin, double dx, int mesh) {
  // The old grid is released first because do_mesh builds into the same object.
  radial_grids::deallocate_radial_grid(grid);
  radial_grids::do_mesh(rmax, zmesh, xmin, dx, 0, grid);
  // The count must match exactly, since the caller goes on to read arrays of `mesh` values and
  // pairs them with the radii of this grid by index.
  return grid.mesh == mesh;
}

// ---- RRKJ3 reading on the root: 0, or the status of the failing read ----
int read_rrkj3_records(line_cursor& c, failure& f) {
  // Reads the records in the order in which write_rrkj writes them; the two must change together.
  // There are two ways to fail: a non-zero return is the status of a failed read, while a refused
  // value returns 0 with f.code set, so the caller must look at f before it trusts a 0. Values go
  // straight into the state, and nothing is rolled back after a failure.
  constexpr std::string_view rname = "read_pseudo_rrkj3";
  constexpr std::string_view e4 = "(1p4e19.11)";
  int ios = 0;
  std::string t;
  if ((ios = readf(c, 1, "(a75)", t))) return ios;
  title = trim(t);
  int ptype = 0;
  // The title accepts any text, so this is the first record that can tell the formats apart. The
  // second line of an old norm-conserving file begins with a quoted symbol such as 'Si', which is
  // no integer; the read fails and its status is returned. By then title has already been
  // replaced.
  if ((ios = readf(c, 1, "(i5)", ptype))) return ios;
  if (ptype != 2 && ptype != 3) {
    f = {std::string(rname), "pseudotype is wrong", 1};
    return 0;
  }
  pseudotype = ptype;
  // The relativistic flag is read to get past its field; rel keeps the value of the run.
  bool relativistic = false, core = false;
  if ((ios = readf(c, 1, "(2l5)", relativistic, core))) return ios;
  nlcc = core;
  int ix = 0, ic = 0, igx = 0, igc = 0;
  if ((ios = readf(c, 1, "(4i5)", ix, ic, igx, igc))) return ios;
  // The record holds four indices. The fifth, non-local one is passed as 0, which agrees with
  // write_rrkj refusing non-local functionals.
  funct::set_dft_from_indices(ix, ic, igx, igc, 0);
  if ((ios = readf(c, 1, "(2e17.11,i5)", zval, etots, lmax))) return ios;
  double xmin = 0.0, rmax = 0.0, zmesh = 0.0, dx = 0.0;
  int mesh = 0;
  if ((ios = readf(c, 1, "(4e17.11,i5)", xmin, rmax, zmesh, dx, mesh))) return ios;
  if (!rebuild_grid(rmax, zmesh, xmin, dx, mesh)) {
    f = {std::string(rname), "wrong meah dimensions", 1};
    return 0;
  }
  int nw = 0, nb = 0;
  if ((ios = readf(c, 1, "(2i5)", nw, nb))) return ios;
  // The state holds nwfs_max of each; a negative count reads nothing.
  if (nw > nwfs_max || nb > nwfs_max) {
    f = {std::string(rname),
         "states or projectors above " + std::to_string(nwfs_max) + " at " + where(c),
         std::max(nw, nb)};
    return 0;
  }
  // Stored only after the bound check, because the loops and spans below index the state arrays up
  // to these counts.
  nwfs = nw;
  nproj = nb;
  if ((ios = readf(c, lines_for(nwfs, 4), e4, first(rcut(1), nwfs)))) return ios;
  if ((ios = readf(c, lines_for(nwfs, 4), e4, first(rcutus(1), nwfs)))) return ios;
  for (int n = 1; n <= nwfs; ++n) {
    std::string label;
    if ((ios = readf(c, 1, "(a2,2i3,f6.2)", label, nns(n), lls(n), ocs(n)))) return ios;
    els(n) = fixed_text(label, 2);
  }
  // The arrays are cleared whole because the file fills them only in part: a projector is given up
  // to its cut-off index, q data come only with pseudotype 3, and j values have no record. Without
  // this, values of an earlier dataset would remain beyond ikk(b).
  jjs = 0.0;
  bmat = 0.0;
  qq = 0.0;
  qfunc = 0.0;
  beta_ps = 0.0;
  for (int b = 1; b <= nproj; ++b) {
    if ((ios = readf(c, 1, "(i6)", ikk(b)))) return ios;
    // Checked before use: ikk(b) sets how many values the next read puts into the column of
    // projector b.
    if (ikk(b) < 1 || ikk(b) > mesh) {
      f = {std::string(rname),
           "cut-off index of projector " + std::to_string(b) + " outside the mesh at " + where(c),
           b};
      return 0;
    }
    if ((ios = readf(c, lines_for(ikk(b), 4), e4, first(beta_ps(1, b), ikk(b))))) return ios;
    // Only pairs with m <= b are in the file, and each is mirrored as it is read. Two projectors
    // give (1,1), (2,1), (2,2), and (1,2) is copied from (2,1).
    for (int m = 1; m <= b; ++m) {
      if ((ios = readf(c, 1, e4, bmat(b, m)))) return ios;
      bmat(m, b) = bmat(b, m);
      if (pseudotype == 3) {
        if ((ios = readf(c, 1, e4, qq(b, m)))) return ios;
        qq(m, b) = qq(b, m);
        if ((ios = readf(c, lines_for(mesh, 4), e4, first(qfunc(1, b, m), mesh)))) return ios;
        for (int n = 1; n <= mesh; ++n) qfunc(n, m, b) = qfunc(n, b, m);
      }
    }
  }
  // rcloc and the potential form one list of mesh + 1 values, with no line break after rcloc. For
  // mesh = 1201 that is 1202 values on 301 lines.
  if ((ios = readf(c, lines_for(mesh + 1L, 4), e4, rcloc, first(vloc_ps(1), mesh)))) return ios;
  if ((ios = readf(c, lines_for(mesh, 4), e4, first(rho_ps(1, 1), mesh)))) return ios;
  if (nlcc) {
    if ((ios = readf(c, lines_for(mesh, 4), e4, first(rho_core(1), mesh)))) return ios;
  } else {
    rho_core = 0.0;
  }
  std::vector<double> phi(static_cast<std::size_t>(mesh) * std::max(nwfs, 0));
  if ((ios = readf(c, lines_for(static_cast<long>(mesh) * nwfs, 4), e4, phi))) return ios;
  for (int k = 1; k <= nwfs; ++k)
    for (int n = 1; n <= mesh; ++n)
      phi_ps(n, k) = phi[static_cast<std::size_t>(k - 1) * mesh + n - 1];
  return ios;
}

}  // namespace

// ---------------------------------------------------------------------------- RRKJ3 ----

void write_rrkj(int unit) {
  // The functional is written as four indices, which leaves no field for a non-local part.
  if (funct::dft_is_nonlocc()) errore("write_rrkj", "non-local functional not implemented yet", 1);
  // Stops at the first record that fails. The sequence of records and the grouping of values into
  // lists are what read_rrkj3_records expects, so a change here needs the same change there.
  const record_writer w{unit, "write_rrkj", "Writing pseudopw file"};
  constexpr std::string_view e4 = "(1p4e19.11)";
  const int mesh = grid.mesh;
  w("(a75)", fixed_text(title, 75));
  w("(i5)", pseudotype);
  w("(2l5)", rel > 0, nlcc);
  w("(4i5)", funct::get_iexch(), funct::get_icorr(), funct::get_igcx(), funct::get_igcc());
  w("(2e17.11,i5)", zval, etots, lmax);
  w("(4e17.11,i5)", grid.xmin, grid.rmax, grid.zmesh, grid.dx, mesh);
  w("(2i5)", nwfs, nproj);
  w(e4, first(rcut(1), nwfs));
  w(e4, first(rcutus(1), nwfs));
  for (int n = 1; n <= nwfs; ++n) w("(a2,2i3,f6.2)", fixed_text(els(n), 2), nns(n), lls(n), ocs(n));
  for (int b = 1; b <= nproj; ++b) {
    w("(i6)", ikk(b));
    // Only the points up to the cut-off index are written; the reader sets the rest to zero.
    w(e4, first(beta_ps(1, b), ikk(b)));
    for (int m = 1; m <= b; ++m) {
      w(e4, bmat(b, m));
      if (pseudotype == 3) {
        w(e4, qq(b, m));
        w(e4, first(qfunc(1, b, m), mesh));
      }
    }
  }
  w(e4, rcloc, first(vloc_ps(1), mesh));
  w(e4, first(rho_ps(1, 1), mesh));
  if (nlcc) w(e4, first(rho_core(1), mesh));
  // Gathered into one list so that the lines of four run across the boundary between states, as
  // the reader expects.
  std::vector<double> phi;
  phi.reserve(static_cast<std::size_t>(mesh) * std::max(nwfs, 0));
  for (int k = 1; k <= nwfs; ++k)
    for (int n = 1; n <= mesh; ++n) phi.push_back(phi_ps(n, k));
  w(e4, phi);
}

// The root opens and parses, then the result is shared in three steps: failures through raise, the
// read status, and the state itself. It is collective, so all processes of run_comm must call it.
void read_pseudo_rrkj3(int& ios) {
  constexpr std::string_view rname = "read_pseudo_rrkj3";
  const std::string file = trim(file_pseudo);
  // Each process decides this from its own file_pseudo, which must therefore be the same
  // everywhere, or some would return while others wait in raise.
  if (file.empty()) return;
  failure f;
  int status = 0;
  // Status "unknown": a missing file is opened as a new, empty one, which reads as no RRKJ3 file
  // and is left to the old norm-conserving reader.
  if (io_roles.run_io) {
    file_units::open_spec spec;
    spec.file = file;
    spec.status = "unknown";
    spec.form = "formatted";
    const int o = file_units::open(rrkj_unit, spec);
    if (o != 0) f = {std::string(rname), "opening file_pseudo", std::abs(o)};
  }
  // An open failure is raised before the root tries to read from the unit.
  raise(f);
  if (io_roles.run_io) {
    line_cursor c = make_line_cursor(rrkj_unit);
    status = read_rrkj3_records(c, f);
    file_units::close(rrkj_unit);
  }
  // Comes before the status is used, because a refused value leaves status at 0 and would
  // otherwise pass for a complete read.
  raise(f);
  bc(status);
  ios = status;
  if (status != 0) return;

  // Every process takes the root's state.
  int idx[4] = {funct::get_iexch(), funct::get_icorr(), funct::get_igcx(), funct::get_igcc()};
  for (int& i : idx) bc(i);
  funct::set_dft_from_indices(idx[0], idx[1], idx[2], idx[3], 0);
  bc(title), bc(pseudotype), bc(nlcc), bc(zval), bc(etots), bc(lmax), bc(nwfs), bc(nproj);
  bc_grid();
  bc(rcut), bc(rcutus), bc_texts(els), bc(nns), bc(lls), bc(ocs), bc(jjs), bc(ikk);
  bc(beta_ps), bc(bmat), bc(qq), bc(qfunc), bc(rcloc), bc(vloc_ps), bc(rho_ps), bc(rho_core);
  bc(phi_ps);
  // The format has no record for the kind of augmentation function, so it is set here for the type
  // that carries q functions.
  if (pseudotype == 3) which_augfun = "AE";
}

// -------------------------------------------------------------- old norm-conserving ----

void write_pseudo(int unit) {
  // Writes the full potential of each channel, not the semilocal difference kept in the state;
  // read_pseudo_ncpp subtracts the local part again.
  const record_writer w{unit, "write_pseudo", "writing pseudo file"};
  constexpr std::string_view e4 = "(4e19.11)";
  // Two zeros in these fields are how read_pseudo_ncpp recognises the numeric form.
  const int nlc = 0, nnl = 0;
  const int mesh = grid.mesh;
  const std::string name = fixed_text(funct::get_dft_name(), 20);
  std::string record1;
  // PW is written under a longer name, which read_pseudo_ncpp turns back into PW. Its 17
  // characters fit the 20 that the reader takes from this line.
  if (trim(name) == "PW") {
    record1 = "slater-pz-ggx-ggc";
  } else {
    if (funct::dft_is_nonlocc())
      errore("write_pseudo", "non-local functionals not implemented yet", 1);
    record1 = name;
  }
  w("(a)", record1);
  // The quotes make the padded symbol a single item for the list-directed reader. The `false`
  // fills the table flag, which matters only to the analytic form.
  w("(\"'\",a2,\"'\",f8.4,3i5,l4,i5,l4,e17.9)", symbol_of_zed(), zval, lmax, nlc, nnl, nlcc, lloc,
    false, etots);
  w("(3f15.10,2i5)", zed, grid.xmin, grid.dx, mesh, nwf_test);
  std::vector<double> v(static_cast<std::size_t>(mesh));
  for (int l = 0; l <= lmax; ++l) {
    w("(' Pseudopot. l=',i1)", l);
    // Adds back the local potential that the state has subtracted. A channel with vsemilocal = -2
    // over vloc_ps = -1 is written as -3.
    for (int n = 1; n <= mesh; ++n) v[n - 1] = vsemilocal(n, l, 1) + vloc_ps(n);
    w(e4, v);
  }
  if (lloc == -1) {
    w("(' Local PP')");
    w(e4, first(vloc_ps(1), mesh));
  }
  if (nlcc) {
    // Turns the radial charge into a volume density; the reader multiplies by the same factor.
    for (int n = 1; n <= mesh; ++n) v[n - 1] = rho_core(n) / (fpi * grid.r2(n));
    w(e4, v);
  }
  // The wavefunctions are grouped by l, and keep their order in the test configuration within one
  // l.
  for (int l = 0; l <= lmax; ++l)
    for (int n = 1; n <= nwf_test; ++n) {
      if (ll_test(n) != l) continue;
      w("(' Wavefunction ',a2)", fixed_text(el_test(n), 2));
      // A negative occupation is written as 0.
      w.list(l, std::max(oc_test(n), 0.0));
      w(e4, first(phi_test(1, n), mesh));
    }
}

void read_pseudo_ncpp(const std::string& file, std::string& dft) {
  constexpr std::string_view rname = "read_pseudo_ncpp";
  failure f;
  // The name field of this reader holds 20 characters.
  const std::string name = trim(file.substr(0, std::min<std::size_t>(file.size(), 20)));
  if (io_roles.run_io) {
    file_units::open_spec spec;
    spec.file = name;
    // Unlike in the RRKJ3 reader, a missing file is an error here, since no other reader is tried
    // after this one.
    spec.status = "old";
    spec.form = "formatted";
    const int o = file_units::open(ncpp_unit, spec);
    if (o != 0) f = {std::string(rname), "open error on file " + name, std::abs(o)};
  }
  raise(f);

  if (io_roles.run_io) {
    line_cursor c = make_line_cursor(ncpp_unit);
    int ios = 0;
    std::string line;
    // Records into the state; a failure of a value check is recorded in f.
    auto body = [&]() -> int {
      // Running the parse in a lambda lets any check leave it early and still reach the single
      // close and raise below. It returns the status of a failed read, or 0 with f filled in for a
      // refused value.
      int s = 0;
      if ((s = next_line(c, line))) return s;
      dft = trim(line.substr(0, std::min<std::size_t>(line.size(), 20)));
      // A name field starting with two asterisks is taken as LDA.
      if (dft.compare(0, 2, "**") == 0) dft = "LDA";
      if (dft == "slater-pz-ggx-ggc") dft = "PW";
      std::string symbol;
      int nlc = 0, nnl = 0;
      bool core = false, table = false;
      if ((s = readl(c, symbol, zval, lmax, nlc, nnl, core, lloc, table))) return s;
      nlcc = core;
      if (nlc > 2 || nnl > 3) {
        f = {std::string(rname), "Wrong nlc or nnl", 1};
        return 0;
      }
      if (nlc < 0 || nnl < 0) {
        f = {std::string(rname), "nlc or nnl < 0 ? ", 1};
        return 0;
      }
      if (zval <= 0.0) {
        f = {std::string(rname), "Wrong zval ", 1};
        return 0;
      }
      // This has to come before the range check, which would refuse -1000.
      if (lloc == -1000) lloc = lmax;
      // The state holds channels 0..3; lmax -1 has no semilocal channel.
      if (lmax < -1 || lmax > lmaxx || lloc < -1 || lloc > lmaxx) {
        f = {std::string(rname),
             "lmax " + std::to_string(lmax) + " or lloc " + std::to_string(lloc) +
                 " outside the channels 0.." + std::to_string(lmaxx) + " (lloc -1: its own table)",
             1};
        return 0;
      }
      const bool numeric = nlc == 0 && nnl == 0;
      farray<double, 1> alpc(2), cc(2);
      farray<double, 2> alps({1, 3}, {0, 3}), aps({1, 6}, {0, 3});
      double core_a = 0.0, core_b = 0.0, core_exponent = 0.0;
      if (!numeric) {
        if ((s = readl(c, alpc, cc))) return s;
        // Both error functions tend to 1 at large r, so the coefficients must sum to 1 for the
        // local potential to approach -2 zval / r.
        if (std::abs(cc(1) + cc(2) - 1.0) > 1e-6) {
          f = {std::string(rname), "wrong pseudopotential coefficients", 1};
          return 0;
        }
        for (int l = 0; l <= lmax; ++l) {
          // Views of one channel's columns, so each record fills three exponents and then six
          // coefficients in place.
          fview<double, 1> a(&alps(1, l), 3), g(&aps(1, l), 6);
          if ((s = readl(c, a, g))) return s;
        }
        if (nlcc) {
          if ((s = readl(c, core_a, core_b, core_exponent))) return s;
          if (core_exponent <= 0.0) {
            f = {std::string(rname), "nlcc but alfa=0", 1};
            return 0;
          }
        }
        // Runs only when the second error-function term is present and the file sets the table
        // flag. bachel gets the exponents read-only and the coefficients writable, so the
        // evaluation below uses the coefficients as it leaves them. The arrays are viewed with a
        // third dimension of one entry.
        if (cc(2) != 0.0 && alpc(2) != 0.0 && table) {
          farray<int, 1> lm(1);
          lm(1) = lmax;
          bachel(fview<const double, 3>(alps.data(), {1, 3}, {0, 3}, 1),
                 fview<double, 3>(aps.data(), {1, 6}, {0, 3}, 1), 1, lm.view());
        }
      }
      double xmin = 0.0, dx = 0.0;
      int mesh = 0, nwfc = 0;
      if ((s = readl(c, zed, xmin, dx, mesh, nwfc))) return s;
      // A mesh beyond the grid's capacity stops in do_mesh.
      if (mesh < 1 || zed <= 0.0) {
        f = {std::string(rname), "something wrong in mesh", 1};
        return 0;
      }
      // The last point of the logarithmic grid r(n) = exp(xmin + (n - 1) dx) / zed. With xmin =
      // -7, dx = 0.0125, mesh = 1201 and zed = 14 it is exp(8) / 14, about 213. rebuild_grid must
      // find the same count from it.
      const double rmax = std::exp(xmin + (mesh - 1) * dx) / zed;
      if (!rebuild_grid(rmax, zed, xmin, dx, mesh)) {
        f = {std::string(rname), "something wrong in mesh", 1};
        return 0;
      }
      vsemilocal = 0.0;
      if (numeric) {
        for (int l = 0; l <= lmax; ++l) {
          if ((s = next_line(c, line))) return s;
          if ((s = readl(c, first(vsemilocal(1, l, 1), mesh)))) return s;
          // For l > 0 a Dirac run expects two blocks per channel, each behind its own heading
          // line. Whether they are expected depends on rel of the run, as the file has no flag for
          // it, so rel must be set before the call.
          if (rel == 2 && l > 0) {
            if ((s = next_line(c, line))) return s;
            if ((s = readl(c, first(vsemilocal(1, l, 2), mesh)))) return s;
          }
        }
        if (lloc == -1) {
          if ((s = next_line(c, line))) return s;
          if ((s = readl(c, first(vloc_ps(1), mesh)))) return s;
        } else if (lloc > lmax) {
          f = {std::string(rname),
               "local channel " + std::to_string(lloc) + " above lmax " + std::to_string(lmax), 1};
          return 0;
        } else {
          // With a Dirac file the local channel is the average of its two j blocks, weighted l to
          // l + 1 like their 2l and 2l + 2 states. For lloc = 1 this is (v1 + 2 v2) / 3.
          for (int n = 1; n <= mesh; ++n)
            vloc_ps(n) =
                rel == 2 && lloc > 0
                    ? (lloc * vsemilocal(n, lloc, 1) + (lloc + 1) * vsemilocal(n, lloc, 2)) /
                          (2 * lloc + 1)
                    : vsemilocal(n, lloc, 1);
        }
        // The l = 0 channel of a Dirac file has one block: no second channel there.
        for (int l = 0; l <= lmax; ++l)
          for (int n = 1; n <= mesh; ++n) {
            // Done only after vloc_ps is complete, since vloc_ps may be built from these same
            // channels. With full values -3 and -1 for l = 0 and 1 and lloc = 1, vloc_ps is -1 and
            // the channels become -2 and 0.
            vsemilocal(n, l, 1) -= vloc_ps(n);
            if (rel == 2 && l > 0) vsemilocal(n, l, 2) -= vloc_ps(n);
          }
        rho_core = 0.0;
        if (nlcc) {
          if ((s = readl(c, first(rho_core(1), mesh)))) return s;
          for (int n = 1; n <= mesh; ++n) rho_core(n) *= fpi * grid.r2(n);
        }
      } else {
        if ((s = next_line(c, line))) return s;
        rho_core = 0.0;
        for (int n = 1; n <= mesh; ++n) {
          const double r = grid.r(n), r2 = grid.r2(n);
          if (nlcc) rho_core(n) = (core_a + core_b * r2) * std::exp(-core_exponent * r2) * fpi * r2;
          for (int l = 0; l <= lmax; ++l) {
            double v = 0.0;
            for (int i = 1; i <= 3; ++i)
              v += 2.0 * (aps(i, l) + aps(i + 3, l) * r2) * std::exp(-alps(i, l) * r2);
            vsemilocal(n, l, 1) = v;
          }
          vloc_ps(n) = -(2.0 * zval / r) * (cc(1) * sv_erf(r * std::sqrt(alpc(1))) +
                                            cc(2) * sv_erf(r * std::sqrt(alpc(2))));
        }
      }
      return 0;
    };
    ios = body();
    // A refused value keeps its own message; the general one is used only when a read failed.
    if (ios != 0 && f.code == 0) f = {std::string(rname), "reading pseudofile", std::abs(ios)};
    // The channels above lmax feel the local potential alone: their semilocal part is zero.
    if (f.code == 0)
      for (int l = lmax + 1; l <= lmaxx; ++l)
        for (int k = 1; k <= 2; ++k)
          for (int n = 1; n <= ndmx; ++n) vsemilocal(n, l, k) = 0.0;
    file_units::close(ncpp_unit);
  }
  raise(f);

  // The functional comes back as a name only: this reader does not make it the current one, unlike
  // the RRKJ3 reader.
  bc(dft), bc(zed), bc(zval), bc(lmax), bc(lloc), bc(nlcc);
  bc_grid();
  bc(rho_core), bc(vsemilocal), bc(vloc_ps);
}

// ----------------------------------------------------------------------------- CPMD ----

void which_cpmd_dft(const std::string& name, int& iexch, int& icorr, int& igcx, int& igcc) {
  funct::set_dft_from_name(name);
  iexch = funct::get_iexch();
  icorr = funct::get_icorr();
  igcx = funct::get_igcx();
  igcc = funct::get_igcc();
  // The else matters: two separate tests would turn a 2 into 3 and straight back into 2.
  if (igcc == 2)
    igcc = 3;
  else if (igcc == 3)
    igcc = 2;
}

void write_cpmd(int unit) {
  // The checks on channels and title length come before the first record, so a refused case writes
  // nothing to the unit.
  constexpr std::string_view rname = "write_cpmd";
  const int mesh = grid.mesh;
  int ix = 0, ic = 0, igx = 0, igc = 0;
  which_cpmd_dft(trim(fixed_text(funct::get_dft_name(), 20)), ix, ic, igx, igc);

  // The channel table: the last state of each l in the configuration under test.
  std::vector<int> k(static_cast<std::size_t>(lmax + 1), 0);
  for (int n = 1; n <= nwf_test; ++n)
    if (ll_test(n) >= 0 && ll_test(n) <= lmax) k[ll_test(n)] = n;
  for (int l = 0; l <= lmax; ++l)
    if (k[l] == 0)
      errore(rname,
             "no state with l = " + std::to_string(l) +
                 " in the test configuration for the wavefunction section",
             l + 1);

  // The title: 12 + 15 per channel characters with core correction, 6 + 15 without.
  const int need = (nlcc ? 12 : 6) + 15 * (lmax + 1);
  // With lmax = 3 the title needs 6 + 60 = 66 characters and fits, but a core correction makes it
  // 12 + 60 = 72 and the run stops.
  if (need > 70)
    errore(rname,
           "the title of a core-corrected pseudopotential with lmax = " + std::to_string(lmax) +
               " needs " + std::to_string(need) + " characters, more than the 70 of the format",
           need);
  std::string t = edit::sformat("(2a3)", std::string("MT"), trim(symbol_of_zed()));
  if (nlcc) t += edit::sformat("('cc',f4.2)", rcore);
  for (int l = 0; l <= lmax; ++l)
    t += edit::sformat("(1x,a2,f4.2,' Rc=',f4.2)", fixed_text(el_test(k[l]), 2), oc_test(k[l]),
                       rcut(k[l]));
  t = fixed_text(t, 70);

  const record_writer w{unit, std::string(rname), "writing pseudo file"};
  w("('&ATOM')");
  w("(' Z =',i2)", static_cast<int>(std::lround(zed)));
  w("(' ZV=',i2)", static_cast<int>(std::lround(zval)));
  w("(' XC=',4i1,8x,'.666667')", ix, ic, igx, igc);
  w("(' TYPE=NORMCONSERVING NUMERIC')");
  w("('&END')");
  w("('&INFO')");
  w("(1x,a)", t);
  w("('&END')");
  w("('&POTENTIAL')");
  // exp(dx) is the constant ratio of neighbouring radii on the logarithmic grid; dx = 0.0125 is
  // written as 1.01257845.
  w("(i6,f15.8)", mesh, std::exp(grid.dx));
  // The radius and one value per channel: lmax = 3 gives five numbers, just filling one line of
  // the format.
  std::vector<double> row(static_cast<std::size_t>(lmax + 2));
  for (int i = 1; i <= mesh; ++i) {
    row[0] = grid.r(i);
    // The full channel potential, local part added back, halved from Rydberg to Hartree.
    for (int l = 0; l <= lmax; ++l) row[l + 1] = 0.5 * (vsemilocal(i, l, 1) + vloc_ps(i));
    w("(5e18.8)", row);
  }
  w("('&END')");
  w("('&WAVEFUNCTION')");
  w("(i6,f15.8)", mesh, std::exp(grid.dx));
  for (int i = 1; i <= mesh; ++i) {
    row[0] = grid.r(i);
    // Uses the same channel table as the title, so the columns follow l in the order of the
    // potential section.
    for (int l = 0; l <= lmax; ++l) row[l + 1] = phi_test(i, k[l]);
    w("(5e18.8)", row);
  }
  w("('&END')");
  if (nlcc) {
    w("('&NLCC')");
    w("('     NUMERIC')");
    w("(i4)", mesh);
    for (int i = 1; i <= mesh; ++i) w("(2e16.8)", grid.r(i), rho_core(i));
    w("('&END')");
  }
}

}  // namespace sorvane
