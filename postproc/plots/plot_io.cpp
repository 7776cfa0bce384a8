/*
 * Writes and reads the plot file as a fixed sequence of records: title, sizes, cell, cutoffs,
 * species, atoms, data. plot_io handles the whole file in either direction, and read_io_header
 * stops after the cutoffs; both readers share read_header, so a change to the header's layout must
 * be made there and in the writing branch together. All of them use the one unit iunplot, which is
 * closed before returning, so only one plot file can be open at a time.
 */
#include "postproc/plots/plot_io.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"

namespace sorvane {

namespace {

constexpr int iunplot = 4;
constexpr std::size_t title_length = 75;

// A field written as asterisks would make the file unreadable: refuse it before anything is
// written.
template <class T>
void check_fits(std::string_view filename, std::string_view format, const T& value,
                std::string_view what) {
  // Formatted output fills a field with asterisks when the number is too wide, so a trial
  // conversion finds the overflow: 100.0 in f5.2 would need six characters.
  const std::string text = edit::sformat(format, value);
  if (text.find('*') != std::string::npos)
    errore("plot_io",
           "value of " + std::string(what) + " does not fit its field, file " +
               std::string(filename) + " not written",
           1);
}

// Leaves iunplot connected and at its first record. Reading asks for an existing file, so a wrong
// name fails instead of creating an empty one.
void open_plot_file(std::string_view routine, const std::string& name, bool writing) {
  if (name.empty()) errore(routine, "filename missing", 1);
  file_units::open_spec spec;
  spec.file = name;
  spec.form = "formatted";
  spec.status = writing ? "unknown" : "old";
  const int ios = file_units::open(iunplot, spec);
  // Called even after a successful open, when the code is 0, and so relies on errore returning for
  // that value.
  errore("plot_io", "opening file " + name, std::abs(ios));
  // "unknown" keeps an existing file: start it afresh.
  if (writing) file_units::endfile(iunplot);
  file_units::rewind(iunplot);
}

// A read that failed stops the run: the file is incomplete or malformed.
void check_read(int ios, const std::string& name, std::string_view what) {
  if (ios == 0) return;
  // The unit is released before the error is raised, so it does not stay connected to the bad
  // file.
  file_units::close(iunplot);
  errore(
      "plot_io",
      "reading " + std::string(what) + " of file " + name + ": " + file_units::iostat_message(ios),
      1);
}

// Reads the records up to plot_num and leaves the unit at the first species line, where plot_io
// goes on. The arguments are overwritten as the reading proceeds, so after a failure they may hold
// a mixture of old and new values.
void read_header(const std::string& name, std::string& title, int& nr1x, int& nr2x, int& nr3x,
                 int& nr1, int& nr2, int& nr3, int& nat, int& ntyp, int& ibrav,
                 std::array<double, 6>& celldm, farray<double, 2>& at, double& gcutm, double& dual,
                 double& ecutwfc, int& plot_num) {
  std::string line;
  check_read(edit::readf(iunplot, "(a)", line), name, "the title");
  title = fixed_text(line, title_length);
  check_read(listio::readl(iunplot, nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp), name,
             "the grid sizes");
  // Checked at once because the caller sizes its arrays from these numbers. The allocated sizes
  // may exceed the true ones but not fall below them.
  if (nr1 < 1 || nr2 < 1 || nr3 < 1 || nr1x < nr1 || nr2x < nr2 || nr3x < nr3 || nat < 0 ||
      ntyp < 0) {
    file_units::close(iunplot);
    errore("plot_io", "wrong grid sizes or counts in file " + name, 1);
  }
  check_read(listio::readl(iunplot, ibrav, std::span<double>(celldm)), name, "the cell");
  // An array that already has the right shape is kept, so for a nonzero ibrav its earlier contents
  // survive: the file then holds no vectors to replace them.
  if (!at.allocated() || at.extent(1) != 3 || at.extent(2) != 3) at.allocate(3, 3);
  if (ibrav == 0) {
    for (int i = 1; i <= 3; ++i)
      check_read(listio::readl(iunplot, at(1, i), at(2, i), at(3, i)), name, "the lattice vectors");
  }
  check_read(listio::readl(iunplot, gcutm, dual, ecutwfc, plot_num), name, "the cutoffs");
}

}  // namespace

void plot_io(std::string_view filplot, std::string& title, int& nr1x, int& nr2x, int& nr3x,
             int& nr1, int& nr2, int& nr3, int& nat, int& ntyp, int& ibrav,
             std::array<double, 6>& celldm, farray<double, 2>& at, double& gcutm, double& dual,
             double& ecutwfc, int& plot_num, std::vector<std::string>& atm, std::vector<int>& ityp,
             std::vector<double>& zv, farray<double, 2>& tau, std::vector<double>& plot,
             int iflag) {
  const std::string name(trim_trailing(filplot));
  if (name.empty()) errore("plot_io", "filename missing", 1);
  if (iflag == 0) errore("plot_io", " iflag==0 not allowed, use read_io_header ", 1);
  const int out = io_roles.out_unit;

  if (iflag > 0) {
    // Computed in long because the product can pass the range of int: 2000 x 2000 x 2000 is 8e9.
    // The third factor is nr3, not nr3x, so padding planes are left out of the file.
    const long ndata = static_cast<long>(nr1x) * nr2x * nr3;
    // Tests every array against its count before the loops below index it; tau and at matter only
    // when there are atoms or when ibrav is 0.
    if (nat < 0 || ntyp < 0 || nr1x < 1 || nr2x < 1 || nr3 < 1 ||
        static_cast<long>(plot.size()) < ndata || static_cast<long>(atm.size()) < ntyp ||
        static_cast<long>(zv.size()) < ntyp || static_cast<long>(ityp.size()) < nat ||
        (nat > 0 && (!tau.allocated() || tau.extent(2) < nat)) ||
        (ibrav == 0 && (!at.allocated() || at.extent(2) < 3)))
      errore("plot_io", "arrays shorter than the counts, file " + name + " not written", 1);
    for (int v : {nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp})
      check_fits(name, "(i8)", v, "a count");
    check_fits(name, "(i6)", ibrav, "ibrav");
    for (double v : celldm) check_fits(name, "(f16.8)", v, "celldm");
    for (double v : {gcutm, dual, ecutwfc}) check_fits(name, "(f20.10)", v, "a cutoff");
    check_fits(name, "(i6)", plot_num, "plot_num");
    // Species and atoms are numbered from 1 in i4 fields, so testing the largest index covers them
    // all; the limit is 9999.
    check_fits(name, "(i4)", ntyp, "a species index");
    check_fits(name, "(i4)", nat, "an atom index");
    for (int nt = 0; nt < ntyp; ++nt) check_fits(name, "(f5.2)", zv[nt], "a valence charge");
    for (int na = 1; na <= nat; ++na) {
      for (int k = 1; k <= 3; ++k) check_fits(name, "(f15.9)", tau(k, na), "an atomic position");
      // The species number of an atom has a narrower field, i2, so it can be 99 at most.
      check_fits(name, "(i2)", ityp[na - 1], "a species index");
    }

    refuse_output_in_save(name, "plot_io");
    edit::writef(out, "(5x,\"Writing data to file  \",a)", name);
    // Opening for writing empties an existing file, so this must stay after all the checks: a
    // refused write leaves the old file as it was.
    open_plot_file("plot_io", name, true);
    // Brings the title to the fixed length of 75, which read_header applies again on reading.
    edit::writef(iunplot, "(a)", fixed_text(title, title_length));
    edit::writef(iunplot, "(8i8)", nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp);
    edit::writef(iunplot, "(i6,2x,6f16.8)", ibrav, std::span<const double>(celldm));
    if (ibrav == 0)
      for (int i = 1; i <= 3; ++i) listio::writel(iunplot, at(1, i), at(2, i), at(3, i));
    edit::writef(iunplot, "(3f20.10,i6)", gcutm, dual, ecutwfc, plot_num);
    for (int nt = 1; nt <= ntyp; ++nt)
      edit::writef(iunplot, "(i4,3x,a2,3x,f5.2)", nt, atm[nt - 1], zv[nt - 1]);
    for (int na = 1; na <= nat; ++na)
      edit::writef(iunplot, "(i4,3x,3f15.9,3x,i2)", na, tau(1, na), tau(2, na), tau(3, na),
                   ityp[na - 1]);
    // Five values to a line with one digit before the decimal point; only the first ndata values
    // of plot are used.
    edit::writef(iunplot, "(5(1pe17.9))", std::span<const double>(plot.data(), ndata));
    file_units::close(iunplot);
    return;
  }

  edit::writef(out, "(5x,\"Reading data from file  \",a)", name);
  open_plot_file("plot_io", name, false);
  read_header(name, title, nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp, ibrav, celldm, at, gcutm,
              dual, ecutwfc, plot_num);
  // Labels are held in three characters: the two read from the file and a trailing blank.
  atm.assign(ntyp, std::string(3, ' '));
  zv.assign(ntyp, 0.0);
  for (int nt = 0; nt < ntyp; ++nt) {
    int index = 0;
    std::string label;
    // Read by column, unlike the atoms below, so that a one-letter label with its blank still
    // fills the a2 field and the charge is found in its place.
    check_read(edit::readf(iunplot, "(i4,3x,a2,3x,f5.2)", index, label, zv[nt]), name,
               "the species");
    atm[nt] = fixed_text(label, 2) + " ";
  }
  ityp.assign(nat, 0);
  tau.allocate(3, std::max(nat, 0));
  for (int na = 1; na <= nat; ++na) {
    int index = 0;
    // List-directed, so the columns need not line up, but the order of the five items must.
    check_read(listio::readl(iunplot, index, tau(1, na), tau(2, na), tau(3, na), ityp[na - 1]),
               name, "the atoms");
  }
  // Sized before the read, because the length of plot is what tells the read how many values to
  // take, across as many lines as needed.
  plot.assign(static_cast<std::size_t>(nr1x) * nr2x * nr3, 0.0);
  check_read(listio::readl(iunplot, plot), name, "the data");
  file_units::close(iunplot);
}

void read_io_header(std::string_view filplot, std::string& title, int& nr1x, int& nr2x, int& nr3x,
                    int& nr1, int& nr2, int& nr3, int& nat, int& ntyp, int& ibrav,
                    std::array<double, 6>& celldm, farray<double, 2>& at, double& gcutm,
                    double& dual, double& ecutwfc, int& plot_num) {
  const std::string name(trim_trailing(filplot));
  if (name.empty()) errore("read_io_h", "filename missing", 1);
  edit::writef(io_roles.out_unit, "(5x,\"Reading header from file  \",a)", name);
  open_plot_file("read_io_h", name, false);
  read_header(name, title, nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp, ibrav, celldm, at, gcutm,
              dual, ecutwfc, plot_num);
  // Closing here leaves the species, atoms and data unread; a later plot_io call starts again from
  // the first record.
  file_units::close(iunplot);
}

}  // namespace sorvane
