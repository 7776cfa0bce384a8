// weightdraw: writes the (path coordinate, energy) points of the bands whose summed projection
// on chosen ranges of atomic wavefunctions exceeds a threshold.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"

namespace {

using namespace sorvane;

// Units of the band file, the projection file and the output file.
constexpr int iunb = 1, iunp = 2, iuno = 3;

// A stop with a message: "STOP " and the message on standard error, status 1.
[[noreturn]] void stop_with(const std::string& message) {
  // Unit 6 is flushed first so that earlier output isn't lost or left behind the message.
  file_units::flush(6);
  file_units::write_formatted(0, "STOP " + message);
  file_units::flush(0);
  std::exit(1);
}

void skip_line(int unit) {
  std::string line;
  // The end of the file counts as a failure too, so a truncated file stops the run here.
  if (file_units::read_line(unit, line) != 0) stop_with("problem reading files");
}

}  // namespace

int main() {
  std::string filband;
  get_file(filband);
  filband = std::string(trim_spaces(filband));
  if (file_units::open(iunb, {.file = filband, .status = "old", .form = "formatted"}) != 0)
    stop_with("Error opening band file ");
  int nbnd = 0, nks = 0;
  if (listio::readl(iunb, nbnd, nks) != 0) stop_with("problem reading files");
  if (nbnd <= 0 || nks <= 0) stop_with("Error reading file header");
  edit::writef(6, "('Reading ',i4,' bands at ',i4,' k-points')", nbnd, nks);
  farray<double, 2> k(3, nks), e(nbnd, nks);
  // Indexed from 1 like the k-points; kx[0] is not used.
  std::vector<double> kx(nks + 1, 0.0);
  std::vector<double> ek(nbnd);
  for (int ik = 1; ik <= nks; ++ik) {
    // Each k-point takes a skipped line, its coordinates, another skipped line and then the
    // energies, eight to a line: 20 bands fill three lines.
    skip_line(iunb);
    double k1 = 0.0, k2 = 0.0, k3 = 0.0;
    if (edit::readf(iunb, "(13x,3f7.4)", k1, k2, k3) != 0) stop_with("problem reading files");
    k(1, ik) = k1;
    k(2, ik) = k2;
    k(3, ik) = k3;
    skip_line(iunb);
    if (edit::readf(iunb, "(2x,8f9.4)", ek) != 0) stop_with("problem reading files");
    for (int ib = 1; ib <= nbnd; ++ib) e(ib, ik) = ek[ib - 1];
    if (ik == 1) {
      // The path coordinate starts at the length of the first k vector, not at 0, and then grows
      // by the distance between neighbours: (0.5, 0, 0) followed by (0.5, 0.5, 0) gives 0.5 and
      // 1.0.
      kx[1] = std::sqrt(k1 * k1 + k2 * k2 + k3 * k3);
    } else {
      double d2 = 0.0;
      for (int i = 1; i <= 3; ++i) d2 += (k(i, ik) - k(i, ik - 1)) * (k(i, ik) - k(i, ik - 1));
      kx[ik] = kx[ik - 1] + std::sqrt(d2);
    }
  }
  file_units::close(iunb);

  std::string filproj;
  get_file(filproj);
  filproj = std::string(trim_spaces(filproj));
  if (file_units::open(iunp, {.file = filproj, .status = "old", .form = "formatted"}) != 0)
    stop_with("Error opening projection file ");
  skip_line(iunp);
  std::vector<int> head(8, 0);
  if (edit::readf(iunp, "(8i8)", head) != 0) stop_with("problem reading files");
  // Of the eight header numbers only the last two are used, to know how many lines to skip below.
  const int nat = head[6], ntyp = head[7];
  // The lattice line; a lattice given by vectors (ibrav 0) adds three lines of them.
  int ibrav = 0;
  if (edit::readf(iunp, "(i6)", ibrav) != 0) stop_with("problem reading files");
  // One line is always skipped, plus one per type and one per atom: ibrav 0 with 2 types and 4
  // atoms gives 3 + 1 + 2 + 4 = 10.
  const int skipped = (ibrav == 0 ? 3 : 0) + 1 + ntyp + nat;
  for (int i = 0; i < skipped; ++i) skip_line(iunp);
  int natomwfc = 0, nks_p = 0, nbnd_p = 0;
  if (edit::readf(iunp, "(3i8)", natomwfc, nks_p, nbnd_p) != 0) stop_with("problem reading files");
  // Both files must agree in size because e and proj are later read with the same band and k-point
  // indices.
  if (nks_p != nks || nbnd_p != nbnd)
    stop_with("the projection file holds " + std::to_string(nbnd_p) + " bands at " +
              std::to_string(nks_p) + " k-points, the band file " + std::to_string(nbnd) +
              " bands at " + std::to_string(nks) + " k-points");
  skip_line(iunp);
  farray<double, 3> proj(std::max(natomwfc, 0), nbnd,
                         nks);  // no orbitals: every range is a problem
  for (int iwfc = 1; iwfc <= natomwfc; ++iwfc) {
    skip_line(iunp);
    // The place of a line in the file decides where its value goes, with bands running fastest;
    // the two indices on the line are read only to get past them.
    for (int ik = 1; ik <= nks; ++ik)
      for (int ib = 1; ib <= nbnd; ++ib) {
        int i1 = 0, i2 = 0;
        double p = 0.0;
        if (edit::readf(iunp, "(2i8,f20.10)", i1, i2, p) != 0) stop_with("problem reading files");
        proj(iwfc, ib, ik) = p;
      }
  }
  file_units::close(iunp);

  edit::writef_noadvance(6, "('output file > ')");
  file_units::flush(6);
  std::string filout;
  // Both the end of the input and a blank name end the run with status 0 and no output file.
  if (edit::readf(5, "(a)", filout) != 0) return 0;
  filout = std::string(trim_spaces(filout));
  if (filout.empty()) {
    edit::writef(6, "('skipping ...')");
    return 0;
  }
  if (file_units::open(iuno, {.file = filout, .status = "replace", .form = "formatted"}) != 0)
    stop_with("Error opening output file ");

  double threshold = 0.0;
  int nwfc = 0;
  if (listio::readl(5, threshold) != 0) stop_with("problem reading files");
  if (listio::readl(5, nwfc) != 0) stop_with("problem reading files");
  if (nwfc <= 0) stop_with("(\"no orbital given ...\")");
  std::vector<int> first(nwfc), last(nwfc);
  for (int i = 0; i < nwfc; ++i)
    if (listio::readl(5, first[i], last[i]) != 0) stop_with("problem reading files");
  // All ranges are checked before any point is written, since their limits index proj directly.
  // Ranges count from 1 and include both ends; the message gives the number of the first bad one.
  for (int i = 0; i < nwfc; ++i)
    if (first[i] > natomwfc || last[i] > natomwfc || first[i] <= 0 || first[i] > last[i]) {
      edit::writef(6, "('Problem with ...',i5)", i + 1);
      file_units::close(iuno);
      file_units::flush(6);
      std::exit(1);
    }

  // Bands run outermost, so the points of one band stand together in the output. An orbital in two
  // ranges counts twice: ranges 1-2 and 2-3 over projections 0.2, 0.3 and 0.1 give 0.9. A sum
  // equal to the threshold is left out.
  for (int ib = 1; ib <= nbnd; ++ib)
    for (int ik = 1; ik <= nks; ++ik) {
      double w = 0.0;
      for (int i = 0; i < nwfc; ++i)
        for (int iwfc = first[i]; iwfc <= last[i]; ++iwfc) w += std::abs(proj(iwfc, ib, ik));
      if (w > threshold) edit::writef(iuno, "(2f10.4)", kx[ik], e(ib, ik));
    }
  file_units::close(iuno);
  return 0;
}
