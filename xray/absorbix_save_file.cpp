/*
 * Carries the Lanczos coefficients from STEP 1 to STEP 2 through one text file, and builds the
 * broadening table from a list of energy and width pairs. Writing gathers each run's columns from
 * the pools and leaves the file itself to the I/O process; reading has every process go through
 * the whole file and keep its own columns. The header reader fills the globals that describe the
 * stored data (run count, spin layout, k-point count), so it comes before the full reader, which
 * checks the file against them again. The table in turn needs gamma_points filled before it can be
 * interpolated.
 */
#include "xray/absorbix_save_file.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "xray/absorbix_input.hpp"

namespace sorvane::absorbix {

namespace {

namespace ks = kpoint_set;
namespace sl = spin_layout;

std::string trimmed(const std::string& s) { return std::string(trim_trailing(s)); }

// An existing file on a free unit; a missing one is fatal (routine, then the message).
int open_existing(const std::string& name, const char* routine, const std::string& message) {
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "old";
  spec.action = "read";
  spec.form = "formatted";
  // A directory is turned into a failed open by hand, because on some platforms opening one for
  // reading succeeds and the trouble would show only at the first read.
  std::error_code ec;
  int ios = std::filesystem::is_directory(name, ec) ? file_units::err_open_failed
                                                    : file_units::open(unit, spec);
  if (ios != 0) errore(routine, message, std::abs(ios));
  return unit;
}

// A read of the save file that failed: the file is damaged or truncated.
void check_read(int ios, const std::string& name, const char* routine, const char* what) {
  // Zero is the one status that passes. End of file is a nonzero status as well, so a file that
  // stops too early ends here with the name of the record that was being read.
  if (ios == 0) return;
  errore(routine,
         "x_save_file " + name + ": cannot read " + what + " (" + file_units::iostat_message(ios) +
             ")",
         1);
}

// Year, month and day in local time, 4 + 2 + 2 digits, which fill the a8 field of the date record
// exactly.
std::string today() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

}  // namespace

// Both views are walked as flat storage, so full must hold at least length x nkstot values and
// local must be contiguous with room for length x nks.
void ipoolscatter(int length, int nkstot, fview<const int, 2> full, int nks, fview<int, 2> local) {
  // Integers pass exactly through the real scatter: one rule for the pools' columns.
  farray<double, 2> f(std::max(length, 0), std::max(nkstot, 0));
  farray<double, 2> l(std::max(length, 0), std::max(nks, 0));
  // A double has a 53-bit significand, so a 32-bit int survives the round trip unchanged and the
  // cast back never rounds.
  std::copy(full.begin(), full.begin() + f.size(), f.begin());
  poolscatter(length, nkstot, f.view(), nks, l.view());
  for (std::size_t i = 0; i < l.size(); ++i) local.data()[i] = static_cast<int>(l.data()[i]);
}

void write_save_file(const farray<double, 3>& lanczos_a, const farray<double, 3>& lanczos_b,
                     const farray<double, 2>& xnorm, const farray<int, 2>& ncalcv,
                     const std::string& file_name, double core_energy) {
  // nit is at least 1 so that the gather buffers keep a nonempty first dimension even when
  // xnitermax is 0; the copy loops still run to xnitermax itself.
  const int nkstot = ks::nkstot, nks = ks::nks, nl = n_lanczos, nit = std::max(xnitermax, 1);
  farray<double, 2> xnorm_full(nl, nkstot);
  farray<int, 2> ncalcv_full(nl, nkstot), calculated_full(nl, nkstot);
  // Each pool puts its own k points in the first nks columns of a full-size array, and the recover
  // calls then turn these into the complete set of nkstot columns. Without an allocated calculated
  // array the flags go out as 0.
  for (int ik = 1; ik <= nks; ++ik)
    for (int j = 1; j <= nl; ++j) {
      xnorm_full(j, ik) = xnorm(j, ik);
      ncalcv_full(j, ik) = ncalcv(j, ik);
      calculated_full(j, ik) = calculated.allocated() ? calculated(j, ik) : 0;
    }
  poolrecover(xnorm_full.view(), nl, nkstot, nks);
  ipoolrecover(ncalcv_full.view(), nl, nkstot, nks);
  ipoolrecover(calculated_full.view(), nl, nkstot, nks);
  // The longest chain over all runs and k points sets the height of the stored blocks. It has to
  // be taken after the gather, since before it a pool knows only its own counts.
  int ncalcv_max = 0;
  for (int v : ncalcv_full) ncalcv_max = std::max(ncalcv_max, v);

  // The file is made under a temporary name beside its place and renamed into place only when
  // every record is written: a failed write never leaves a half file under the real name.
  const bool io = io_roles.image_io;
  const std::string name = trimmed(file_name), tmp = name + ".tmp";
  int unit = 0;
  // Wraps every write: on a failure it deletes the temporary file before reporting, so nothing is
  // left behind. It captures unit by reference and therefore sees the number assigned further
  // down. A failed open does not go through it, as there is no open unit to close yet.
  auto w = [&](int ios) {
    if (ios == 0) return;
    file_units::close(unit, "delete");
    errore("write_save_file",
           "x_save_file " + name + " cannot be written (" + file_units::iostat_message(ios) + ")",
           1);
  };
  if (io) {
    unit = find_free_unit();
    file_units::open_spec spec;
    spec.file = tmp;
    spec.status = "replace";
    spec.action = "write";
    spec.form = "formatted";
    if (const int ios = file_units::open(unit, spec); ios != 0)
      errore("write_save_file", "x_save_file " + name + " cannot be created", std::abs(ios));
    // The label widths are part of the format: read_header_save_file skips 20 columns before the
    // version and the kind and 27 before the run count. Changing a label's length here means
    // changing the reader's edit descriptors as well.
    w(edit::writef(unit, "(a20,i8)", std::string("# save_file_version="), save_file_version));
    w(edit::writef(unit, "(a20,a32)", std::string("# save_file_kind   ="),
                   fixed_text(save_file_kind, 32)));
    w(edit::writef(unit, "(a7,a8)", std::string("# date="), today()));
    w(edit::writef(unit, "(a27,i4)", std::string("# number of lanczos stored="), nl));
    w(edit::writef(unit, "(a1)", std::string("#")));
    w(edit::writef(unit, "(a1)", std::string("#")));
    // From here on the records are list-directed, so spacing is free but the order of records and
    // of the values in them is what the readers rely on.
    w(listio::writel(unit, sl::lsda, sl::nspin));
    w(listio::writel(unit, xang_mom, nkstot, xnitermax));
    w(listio::writel(unit, ncalcv_max));
    w(listio::writel(unit, core_energy, ef));
    w(listio::writel(unit, xkvec));
    w(listio::writel(unit, xepsilon));
  }
  // These buffers exist on every process, not just the writing one, because every process hands
  // its columns to the gathers inside the loop.
  farray<double, 2> wa(nit, nkstot), wb(nit, nkstot);
  const bool unfinished = trimmed(save_file_kind) == "unfinished";
  for (int j = 1; j <= nl; ++j) {
    wa.fill(0.0);
    wb.fill(0.0);
    for (int ik = 1; ik <= nks; ++ik)
      for (int i = 1; i <= xnitermax; ++i)
        wa(i, ik) = lanczos_a(i, j, ik), wb(i, ik) = lanczos_b(i, j, ik);
    poolrecover(wa.view(), nit, nkstot, nks);
    poolrecover(wb.view(), nit, nkstot, nks);
    // The processes that do not write leave the iteration only here, after both gathers. Skipping
    // earlier would leave the pools with unmatched poolrecover calls.
    if (!io) continue;
    const std::size_t nblock = static_cast<std::size_t>(ncalcv_max) * nkstot;
    std::vector<double> xn(nkstot), ba(nblock), bb(nblock);
    std::vector<int> nc(nkstot), ca(nkstot);
    for (int ik = 1; ik <= nkstot; ++ik) {
      xn[ik - 1] = xnorm_full(j, ik);
      nc[ik - 1] = ncalcv_full(j, ik);
      ca[ik - 1] = calculated_full(j, ik);
      // Entries beyond a k point's own count are zero.
      for (int i = 1; i <= ncalcv_max; ++i) {
        const bool own = i <= ncalcv_full(j, ik);
        // The step index runs fastest: with ncalcv_max = 50, step 2 of k point 3 lands at 2 * 50 +
        // 1 = 101. A chain of 30 steps fills the first 30 places of its column and leaves 20
        // zeros.
        ba[(ik - 1) * ncalcv_max + (i - 1)] = own ? wa(i, ik) : 0.0;
        bb[(ik - 1) * ncalcv_max + (i - 1)] = own ? wb(i, ik) : 0.0;
      }
    }
    // The flags precede xnorm and are present for this kind alone; read_save_file makes the same
    // test on save_file_kind to know whether to expect them.
    if (unfinished) w(listio::writel(unit, ca));
    w(listio::writel(unit, xn));
    w(listio::writel(unit, nc));
    w(listio::writel(unit, ba));
    w(listio::writel(unit, bb));
  }
  if (io) {
    // The close is checked like a write, since buffered data may reach the disk only now and a
    // full disk can show up this late. The rename must wait for it.
    w(file_units::close(unit));
    std::error_code ec;
    std::filesystem::rename(tmp, name, ec);
    if (ec) {
      std::filesystem::remove(tmp, ec);
      errore("write_save_file", "x_save_file " + name + " cannot be put in place", 1);
    }
    edit::writef(6, "(/,5x,a)",
                 std::string("Results of STEP 1 successfully written in x_save_file"));
    edit::writef(6, "(5x,a18,/,5x,a2,2x,a65)", std::string("x_save_file name: "), std::string("->"),
                 fixed_text(name, 256));
    edit::writef(6, "(5x,a21,i2)", std::string("x_save_file version: "), save_file_version);
    edit::writef(6, "(/,5x,\"... End STEP 1 ...\",/)");
  }
}

// Peeks at the first character to tell a file with a header from the old layout, then rewinds so
// that either branch starts at the first record.
void read_header_save_file(const std::string& file_name) {
  const std::string name = trimmed(file_name);
  const char* routine = "read_header_save_file";
  const int u = open_existing(name, "iosys", "x_save_file " + name + " not found");
  std::string first;
  check_read(edit::readf(u, "(a1)", first), name, routine, "its first record");
  file_units::rewind(u);
  if (first == "#") {
    // These values go straight into the globals, and the kind and version read here later decide
    // which records read_save_file expects.
    check_read(edit::readf(u, "(20x,i8)", save_file_version), name, routine, "save_file_version");
    check_read(edit::readf(u, "(20x,a32)", save_file_kind), name, routine, "save_file_kind");
    std::string skip;
    check_read(edit::readf(u, "(a1)", skip), name, routine, "the date");
    check_read(edit::readf(u, "(27x,i4)", n_lanczos), name, routine, "the number of runs");
    check_read(edit::readf(u, "(a1)", skip), name, routine, "the header");
    check_read(edit::readf(u, "(a1)", skip), name, routine, "the header");
    save_file_kind = trimmed(save_file_kind);
  } else {
    save_file_version = 0;
    save_file_kind = "xanes_old";
    n_lanczos = 1;
  }
  bool lsda = false;
  int nspin = 0, xm_r = 0, nkstot = 0;
  check_read(listio::readl(u, lsda, nspin), name, routine, "the spin layout");
  // The record holds a third value, xnitermax, which a list-directed read with two items simply
  // leaves unread.
  check_read(listio::readl(u, xm_r, nkstot), name, routine, "the number of k points");
  file_units::close(u);

  // Just two pairs are valid: nspin 1 without lsda and nspin 2 with it. With lsda the k-point
  // count must also be even, so 8 passes and 7 is refused. The spin and k-point globals are set
  // only after both tests have passed.
  if (!((nspin == 1 && !lsda) || (nspin == 2 && lsda)))
    errore(routine, "x_save_file " + name + ": spin flag and nspin do not agree", 1);
  if (nkstot < 1 || nkstot > ks::npk || (lsda && nkstot % 2 != 0))
    errore(routine, "x_save_file " + name + ": bad number of k points " + std::to_string(nkstot),
           1);
  sl::lsda = lsda;
  sl::nspin = nspin;
  ks::nkstot = nkstot;
}

// Expects the header to have been read, the k points shared out over the pools and the arrays
// allocated as steps x runs x local k points. The file is read once from top to bottom, so each
// record has to be consumed in order even when its content is only reported.
void read_save_file(farray<double, 3>& lanczos_a, farray<double, 3>& lanczos_b,
                    farray<double, 2>& xnorm, farray<int, 2>& ncalcv, const std::string& file_name,
                    double& core_energy) {
  const char* routine = "read_save_file";
  const std::string name = trimmed(file_name);
  const int nkstot = ks::nkstot, nks = ks::nks, nl = n_lanczos, nit = xnitermax;
  // The arrays were sized for this run: a file of another shape would overrun them.
  if (lanczos_a.extent(2) != nl || lanczos_a.extent(3) != nks || lanczos_a.extent(1) != nit)
    errore(routine, "the coefficient arrays do not match the x_save_file header", 1);
  lanczos_a.fill(0.0);
  lanczos_b.fill(0.0);
  xnorm.fill(0.0);
  ncalcv.fill(0);

  const int u = open_existing(name, "iosys", "x_save_file " + name + " not found");
  const int out = 6;
  edit::writef(out, "(5x,\"x_save_file name: \",a)", name);
  std::string skip;
  if (save_file_version != 0) {
    edit::writef(out, "(5x,a,i3)", std::string("x_save_file version: "), save_file_version);
    // The six header records are passed over unparsed, because their values are already in the
    // globals.
    for (int i = 0; i < 6; ++i) check_read(edit::readf(u, "(a1)", skip), name, routine, "header");
    // The header must be the one read before the arrays were sized.
  } else {
    edit::writef(out, "(5x,a)", std::string("x_save_file version: old"));
  }
  edit::writef(out, "()");

  bool lsda = false;
  int nspin = 0;
  check_read(listio::readl(u, lsda, nspin), name, routine, "the spin layout");
  if (lsda != sl::lsda || nspin != sl::nspin)
    errore(routine, "x_save_file " + name + " changed since its header was read", 1);
  edit::writef(out, "(5x,a,i2)", std::string("nspin:"), nspin);

  // nit_file is not compared with this run's xnitermax; what has to fit is ncalcv_max, tested
  // below. A file written with xnitermax = 2000 whose longest chain has 350 steps loads into a run
  // with 400, while one with 500 steps is refused.
  int xm_r = 0, nk_file = 0, nit_file = 0;
  check_read(listio::readl(u, xm_r, nk_file, nit_file), name, routine, "record 8");
  if (nk_file != nkstot)
    errore(routine,
           "x_save_file " + name + " holds " + std::to_string(nk_file) +
               " k points, this run has " + std::to_string(nkstot),
           1);
  edit::writef(out, "(5x,a,i4)", std::string("number of k-points:"), nk_file);
  edit::writef(out, "()");
  edit::writef(out, "(5x,a,i4)", std::string("final-state angular momentum (xm_r): "), xm_r);
  if (xm_r == 1) {
    edit::writef(out, "(5x,a)", std::string(" => electric-dipole approximation"));
  } else if (xm_r == 2) {
    edit::writef(out, "(5x,a)", std::string(" => electric-quadrupole approximation"));
  } else {
    edit::writef(out, "(5x,a)", std::string("Wrong value of xm_r: STOP"));
    file_units::close(u);
    stop_absorbix(1);
  }
  if (xm_r != xang_mom) errore(routine, "xm_r is different from xang_mom=", xang_mom);

  int ncalcv_max = 0;
  check_read(listio::readl(u, ncalcv_max), name, routine, "ncalcv_max");
  if (ncalcv_max > nit) {
    edit::writef(out, "(5x,a,i5)", std::string("ncalcv_max="), ncalcv_max);
    errore(routine, "ncalcv_max is grater than xnitermax=", nit);
  }
  if (ncalcv_max < 0) errore(routine, "x_save_file " + name + ": negative ncalcv_max", 1);
  edit::writef(out, "()");

  // Below version 2 the record has a single value, and ef keeps whatever it held before the call.
  if (save_file_version < 2) {
    check_read(listio::readl(u, core_energy), name, routine, "the core-level energy");
  } else {
    check_read(listio::readl(u, core_energy, ef), name, routine,
               "the core-level and Fermi energies");
    edit::writef(out, "(5x,a,f9.4)", std::string("Fermi level [eV]:"), ef);
  }
  edit::writef(out, "(5x,a,f10.3,/)", std::string("core energy [eV]:"), core_energy);

  // Both vectors go into locals for the report; the run's own xkvec and xepsilon are left as they
  // are.
  farray<double, 1> kvec(3), eps(3);
  check_read(listio::readl(u, kvec), name, routine, "xkvec");
  check_read(listio::readl(u, eps), name, routine, "xepsilon");
  edit::writef(out, "(5x,a,1x,3(f10.6,1x))", std::string("xepsilon [Cartesian frame]:"), eps);
  if (xm_r == 2)
    edit::writef(out, "(5x,a,1x,3(f10.6,1x))", std::string("xkvec [Cartesian frame]:"), kvec);
  edit::writef(out, "()");

  const bool unfinished = trimmed(save_file_kind) == "unfinished";
  farray<double, 2> xnorm_full(nl, nkstot);
  farray<int, 2> ncalcv_full(nl, nkstot), calculated_full(nl, nkstot);
  farray<double, 2> buf(nit, nkstot), local(nit, std::max(nks, 0));
  std::vector<double> block(static_cast<std::size_t>(ncalcv_max) * nkstot);
  for (int j = 1; j <= nl; ++j) {
    // Fresh zeros for each run: in a file that is not of the unfinished kind ca is never read, so
    // the flags scattered at the end are all 0.
    std::vector<int> ca(nkstot, 0), nc(nkstot, 0);
    std::vector<double> xn(nkstot, 0.0);
    if (unfinished) check_read(listio::readl(u, ca), name, routine, "the calculated flags");
    check_read(listio::readl(u, xn), name, routine, "xnorm");
    check_read(listio::readl(u, nc), name, routine, "ncalcv");
    for (int ik = 1; ik <= nkstot; ++ik) {
      // A count above ncalcv_max would claim more steps than its column in the block holds, so it
      // is treated as damage to the file.
      if (nc[ik - 1] < 0 || nc[ik - 1] > ncalcv_max)
        errore(routine, "x_save_file " + name + ": ncalcv outside 0 .. ncalcv_max", 1);
      xnorm_full(j, ik) = xn[ik - 1];
      ncalcv_full(j, ik) = nc[ik - 1];
      calculated_full(j, ik) = ca[ik - 1];
    }
    for (int which = 0; which < 2; ++which) {
      check_read(listio::readl(u, block), name, routine, which == 0 ? "lanczos_a" : "lanczos_b");
      // buf has nit rows but the block only ncalcv_max, so clearing it first makes the steps
      // beyond the stored ones zero in the destination arrays.
      buf.fill(0.0);
      for (int ik = 1; ik <= nkstot; ++ik)
        for (int i = 1; i <= ncalcv_max; ++i)
          buf(i, ik) = block[static_cast<std::size_t>(ik - 1) * ncalcv_max + (i - 1)];
      poolscatter(nit, nkstot, buf.view(), nks, local.view());
      farray<double, 3>& dest = which == 0 ? lanczos_a : lanczos_b;
      for (int ik = 1; ik <= nks; ++ik)
        for (int i = 1; i <= nit; ++i) dest(i, j, ik) = local(i, ik);
    }
  }
  file_units::close(u);
  poolscatter(nl, nkstot, xnorm_full.view(), nks, xnorm.view());
  ipoolscatter(nl, nkstot, ncalcv_full.view(), nks, ncalcv.view());
  // The flags are handed on only when the caller has allocated calculated with this run's shape;
  // otherwise they are read and dropped.
  if (calculated.allocated() && calculated.extent(1) == nl && calculated.extent(2) == nks)
    ipoolscatter(nl, nkstot, calculated_full.view(), nks, calculated.view());
}

void read_gamma_file() {
  const std::string name = trimmed(gamma_file);
  const char* routine = "read_gamma_file";
  const int u = open_existing(name, "io ", "gamma file " + name + " not found");
  std::string line;
  // A first pass counts the lines to size the array, and a second one after the rewind reads the
  // values.
  int count = 0;
  while (file_units::read_line(u, line) == 0) ++count;
  file_units::rewind(u);
  if (count < 1) {
    file_units::close(u);
    errore(routine, "gamma file " + name + " holds no point", 1);
  }
  // The array may be filled once per run, whether from a file or otherwise; a second fill stops
  // the program.
  if (gamma_points.allocated()) errore(routine, "gamma_points is already allocated", 1);
  gamma_points.allocate(count, 2);
  for (int i = 1; i <= count; ++i) {
    double e = 0.0, g = 0.0;
    const int ios = listio::readl(u, e, g);
    if (ios != 0) {
      file_units::close(u);
      errore(
          routine,
          "gamma file " + name + ": line " + std::to_string(i) + " holds no energy and broadening",
          1);
    }
    gamma_points(i, 1) = e;
    gamma_points(i, 2) = g;
  }
  file_units::close(u);
  n_gamma_points = count;
}

void initialize_gamma_tab() {
  const int n = n_gamma_points;
  if (n < 1 || !gamma_points.allocated()) errore("initialize_gamma_tab", "no broadening points", 1);
  gamma_tab.allocate(xnepoint);
  // The table's own grid: xnepoint steps from xemin, the last one short of xemax.
  const double step = (xemax - xemin) / xnepoint;
  for (int i = 0; i < xnepoint; ++i) {
    const double e = xemin + i * step;
    // j ends as one more than the number of points below e, which is the position of the upper
    // neighbour only if the energies ascend: 1 means e is not above the first point, n + 1 that it
    // is above the last.
    int j = 1;
    for (int k = 1; k <= n; ++k)
      if (gamma_points(k, 1) < e) ++j;
    double g;
    if (j == 1) {
      g = gamma_points(1, 2);
    } else if (j == n + 1) {
      g = gamma_points(n, 2);
    } else {
      const double e1 = gamma_points(j - 1, 1), e2 = gamma_points(j, 1);
      // With points (0, 0.5) and (10, 1.5) and e = 5, j is 2 and g = (0.5 * 5 + 1.5 * 5) / 10 =
      // 1.0. The denominator is positive for ascending energies, since the lower point is strictly
      // below e and the upper one is not.
      g = (gamma_points(j - 1, 2) * (e2 - e) + gamma_points(j, 2) * (e - e1)) / (e2 - e1);
    }
    // The points are in eV and the table in Ry, hence the division.
    gamma_tab(i + 1) = g / rytoev;
  }
}

}  // namespace sorvane::absorbix
