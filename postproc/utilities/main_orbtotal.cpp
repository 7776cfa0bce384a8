// orbtotal: sums the whole-wavefunction column(s) of several projected-DOS files (plain or
// k-resolved) and writes the sum on standard output; messages go to standard error.
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/text_helpers.hpp"

namespace {

using namespace sorvane;

// code appears only in the message; the exit status is 1 for all errors. Unit 0 keeps the message
// out of the sum on standard output, and it is flushed before the exit.
[[noreturn]] void fatal(const std::string& message, int code) {
  const std::string stars = " " + std::string(78, '*');
  edit::writef(0, "(/a/5x,'from ',a,' : error #',i10/5x,a/a/)", stars, std::string("orbtotal"),
               code, message, stars);
  file_units::flush(0);
  std::exit(1);
}

void note(const std::string& text) { file_units::write_formatted(0, text); }

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

bool exists(const std::string& name) { return file_units::inquire_file(name).exists; }

// The list file and the files to sum are read through numbered units, so that a failed open or
// read gives its status.
constexpr int list_unit = 9, first_sum_unit = 10;

std::vector<std::string> list_from_file(const std::string& filein) {
  if (filein.empty()) fatal("provide filein name", 2);
  if (!exists(filein)) fatal("file " + filein + " does not exist", 3);
  const int st = file_units::open(
      list_unit, {.file = filein, .status = "old", .action = "read", .form = "formatted"});
  if (st != 0) fatal("opening " + filein, std::abs(st));
  std::vector<std::string> names;
  try {
    for (std::string line; file_units::read_line(list_unit, line) == 0;) {
      if (all_white(line)) continue;
      // The first word is the name, so text after it on the line is ignored, and a name with
      // blanks cannot be listed.
      names.push_back(words(line)[0].substr(0, 256));
    }
  } catch (const std::bad_alloc&) {
    fatal("allocating FILE", 5014);
  }
  file_units::close(list_unit);
  if (names.empty()) fatal("no file to sum in " + filein, 4);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    note("No file to sum");
    return 1;
  }
  if (args[0] == "-h") {
    note("");
    note("USAGE: orbtotal [-h] [-f <filein>] [<file1> ... <fileN>]");
    note("  Sum the pdos from the file specified in input and write the sum ");
    note("  to stdout");
    note("     -h           : write this manual");
    note("     -f <filein>  : takes the list of pdos files from <filein> ");
    note("                    (one per line) instead of command line");
    note("     <fileM>      : the M-th pdos file");
    note("");
    return 0;
  }
  std::vector<std::string> files;
  if (args[0] == "-f") {
    files = list_from_file(args.size() > 1 ? args[1] : std::string());
  } else {
    try {
      files = args;
    } catch (const std::bad_alloc&) {
      fatal("allocating FILE", 5014);
    }
  }
  const int nfile = static_cast<int>(files.size());

  // Layout from the first file.
  const std::string& first = files[0];
  if (!exists(first)) fatal("file " + first + " does not exist", 3);
  note("Reading dimensions from file: " + first);
  std::ifstream f0(first);
  if (!f0) fatal("error opening " + first, 1);
  std::string line;
  if (!std::getline(f0, line) || words(line).size() < 2) fatal("reading first line of " + first, 1);
  const std::vector<std::string> head = words(line);
  const bool kresolved = head[1] == "ik";
  if (kresolved) note("Summing K-resolved DOS files");
  // Position of the first density title among the header words. "# E (eV) ldos(E)" has it at 3,
  // and "# ik E (eV) ldos(E)" at 4, because the ik label adds one word.
  const std::size_t keep = kresolved ? 4 : 3;
  int nspin = 0;
  if (head.size() > keep && head[keep] == "ldos(E)")
    nspin = 1;
  else if (head.size() > keep + 1 && head[keep] == "ldosup(E)" && head[keep + 1] == "ldosdw(E)")
    nspin = 2;
  else
    fatal("wrong fmf in the first line of " + first, 1);

  int ne = 0, nkpt = 1;
  if (!kresolved) {
    int records = 0;
    while (std::getline(f0, line)) {
      ++records;
      if (!all_white(line)) ne = records;  // trailing empty lines are not data
    }
  } else {
    // ne is the number of lines with ik = 1 before the first higher index, and the last index read
    // gives nkpt: lines with ik 1, 1, 1, 2, 2, 2 give ne = 3 and nkpt = 2. The reading loop relies
    // on the same ne for each point.
    bool counting = true;
    int last = 0;
    while (std::getline(f0, line)) {
      if (all_white(line)) continue;
      const int ik = std::atoi(words(line)[0].c_str());
      if (ik > 1) counting = false;
      if (counting && ik == 1) ++ne;
      last = ik;
    }
    nkpt = last;
  }
  f0.close();

  std::vector<double> pdos, mysum, energy;
  try {
    // Holds one k-point at a time, with energy running fastest, then spin, then file: for ne = 100
    // and nspin = 2 the second spin of the second file starts at (1 * 2 + 1) * 100 = 300.
    pdos.resize(static_cast<std::size_t>(ne) * nspin * nfile);
  } catch (const std::bad_alloc&) {
    fatal("allocating pdos", 5014);
  }
  try {
    mysum.resize(static_cast<std::size_t>(ne) * nspin);
    energy.resize(static_cast<std::size_t>(ne));
  } catch (const std::bad_alloc&) {
    fatal("allocating mysum", 5014);
  }

  edit::writef(0, "('Reading the following ',i5,' files: ')", nfile);
  for (int i = 0; i < nfile; ++i) {
    if (!exists(files[i])) fatal("file " + files[i] + " does not exist", i + 1);
    note("  Reading file: " + files[i]);
    // Each file has its own unit and stays open, because the loop over k-points returns to it and
    // goes on where the last block ended. The first file is opened afresh here and so begins with
    // its header again.
    const int st = file_units::open(
        first_sum_unit + i,
        {.file = files[i], .status = "old", .action = "read", .form = "formatted"});
    if (st != 0) fatal("error opening " + files[i], st);
  }

  for (int ik = 1; ik <= nkpt; ++ik) {
    for (int i = 0; i < nfile; ++i) {
      const int unit = first_sum_unit + i;
      // Skips one line before each block: the header for ik = 1 and the separating line for later
      // points. A file without exactly one such line would shift the data.
      const int st = file_units::read_line(unit, line);
      if (st != 0) fatal("reading first line in " + files[i], st);
      for (int ie = 0; ie < ne; ++ie) {
        if (file_units::read_line(unit, line) != 0)
          fatal("reading first line in " + files[i], ie + 1);
        const std::vector<std::string> w = words(line);
        const std::size_t c0 = kresolved ? 1 : 0;
        // Needs the energy and nspin densities, after the ik column if there is one: a k-resolved
        // file with two spins must have at least four words per line.
        if (w.size() < c0 + 1 + nspin) fatal("reading first line in " + files[i], ie + 1);
        char* end = nullptr;
        // Each file overwrites the energy, so the grid printed is that of the last file.
        energy[ie] = std::strtod(w[c0].c_str(), &end);
        // strtod stops at the first character it cannot use, so a number such as 1.0D-3 leaves a
        // rest and is refused instead of being read as 1.0.
        if (*end != '\0') fatal("reading first line in " + files[i], ie + 1);
        for (int s = 0; s < nspin; ++s) {
          pdos[(static_cast<std::size_t>(i) * nspin + s) * ne + ie] =
              std::strtod(w[c0 + 1 + s].c_str(), &end);
          if (*end != '\0') fatal("reading first line in " + files[i], ie + 1);
        }
      }
    }
    // The plain form gets its header once since nkpt is 1. In the k-resolved form later points
    // start with an empty line in place of the header.
    if (!kresolved)
      file_units::write_formatted(
          6, nspin == 1 ? "# E (eV) pdos(E) " : "# E (eV) pdosup(E)  pdosdw(E) ");
    else if (ik == 1)
      file_units::write_formatted(
          6, nspin == 1 ? "# ik   E (eV)  pdos(E) " : "# ik   E (eV)  pdosup(E)  pdosdw(E) ");
    else
      file_units::write_formatted(6, "");
    for (int ie = 0; ie < ne; ++ie) {
      for (int s = 0; s < nspin; ++s) {
        double sum = 0.0;
        for (int i = 0; i < nfile; ++i)
          sum += pdos[(static_cast<std::size_t>(i) * nspin + s) * ne + ie];
        mysum[s * ne + ie] = sum;
      }
      if (kresolved) {
        if (nspin == 1)
          edit::writef(6, "(i5,' ',f7.3,2e11.3)", ik, energy[ie], mysum[ie]);
        else
          edit::writef(6, "(i5,' ',f7.3,2e11.3)", ik, energy[ie], mysum[ie], mysum[ne + ie]);
      } else {
        if (nspin == 1)
          edit::writef(6, "(f7.3,2e11.3)", energy[ie], mysum[ie]);
        else
          edit::writef(6, "(f7.3,2e11.3)", energy[ie], mysum[ie], mysum[ne + ie]);
      }
    }
  }
  return 0;
}
