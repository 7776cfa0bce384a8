// structview: reads a ground-state or path input on standard input and writes its structure (or
// the frames of a path) as an XSF file on standard output, in angstrom.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "numeric/constants.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"

namespace {

using namespace sorvane;
using vec3 = std::array<double, 3>;

// Bounds nat, which main checks before read_atoms sizes its arrays with it.
constexpr int max_atoms = 10000;
// Counts the first configuration too: a path may hold at most 50 in all.
constexpr int max_configurations = 50;
constexpr std::size_t line_length = 120;

// Writes the message as a free-format line and ends the run with status 1.
[[noreturn]] void stop_with(const std::string& message) {
  // The flush comes before the exit so that the message follows any output already written to unit
  // 6.
  listio::writel(6, message);
  file_units::flush(6);
  std::exit(1);
}

// Left-adjusts the line in place; returns its length without trailing blanks.
int string_length(std::string& line) {
  // A line with no non-blank character is refilled with blanks at its old size, so the caller's
  // fixed width is kept.
  const auto b = line.find_first_not_of(' ');
  if (b == std::string::npos) {
    line.assign(line.size(), ' ');
    return 0;
  }
  const std::size_t n = line.size();
  // The blanks cut from the front are added at the back, so the size stays the same: "  AB "
  // becomes "AB   " and the result is 2.
  line = line.substr(b) + std::string(b, ' ');
  line.resize(n);
  return static_cast<int>(line.find_last_not_of(' ') + 1);
}

bool matches(std::string_view word, std::string_view line) {
  return line.find(word) != std::string_view::npos;
}

bool begins(std::string_view line, std::string_view word) {
  return line.substr(0, word.size()) == word;
}

// The units flag named after "ATOMIC_POSITIONS": 1 alat, 2 bohr, 4 crystal, 3 angstrom; 0 when
// the rest is blank or names none of them.
int units_flag(std::string rest) {
  // rest is passed by value, so the left-adjusting done by string_length doesn't reach the
  // caller's line.
  if (string_length(rest) == 0) return 0;
  // The names are searched for anywhere in the rest of the card, so a bracketed name is found as
  // well as a bare one.
  if (matches("ALAT", rest)) return 1;
  if (matches("BOHR", rest)) return 2;
  if (matches("CRYSTAL", rest)) return 4;
  if (matches("ANGSTROM", rest)) return 3;
  return 0;
}

// A cursor over the lines of the input. main sets next just past the namelist, and the card loop
// and read_atoms then advance the same cursor, so a line taken by one isn't seen by the other.
struct input_lines {
  std::vector<std::string> lines;
  std::size_t next = 0;
  bool get(std::string& line) {
    if (next >= lines.size()) return false;
    line = lines[next++];
    // Every line leaves here exactly 120 characters long, cut or padded. Callers rely on this when
    // they take substr(16) of a card line, which would throw on a line shorter than that.
    if (line.size() > line_length) line.resize(line_length);
    if (line.size() < line_length) line.resize(line_length, ' ');
    return true;
  }
  bool next_nonblank(std::string& line) {
    // string_length also left-adjusts the line, so callers can test its first characters directly.
    while (get(line))
      if (string_length(line) > 0) return true;
    return false;
  }
};

// One set of atoms. The coordinates are kept in the units of the input until main converts them in
// place to angstrom.
struct configuration {
  std::vector<std::string> label;
  std::vector<vec3> tau;
};

// Reads nat atom lines (blank lines skipped): a label (cut to 3 characters) and 3 coordinates.
configuration read_atoms(input_lines& in, int nat) {
  configuration c;
  c.label.resize(nat);
  c.tau.resize(nat);
  std::string line;
  for (int na = 0; na < nat; ++na) {
    if (!in.next_nonblank(line)) stop_with("ERROR: the input ends inside ATOMIC_POSITIONS");
    std::string label;
    vec3 x{};
    // sreadl returns non-zero when the label and three numbers can't all be read; the message
    // counts atoms from 1.
    if (listio::sreadl(line, label, x[0], x[1], x[2]) != 0)
      stop_with("ERROR: cannot read atom " + std::to_string(na + 1) +
                " from line: " + line.substr(0, line.find_last_not_of(' ') + 1));
    // Padding before the cut makes each label exactly three characters, as wide as the a3 field of
    // write_atom: "H" gets two blanks and "Feup" becomes "Feu".
    label.resize(3, ' ');
    c.label[na] = label.substr(0, 3);
    c.tau[na] = x;
  }
  return c;
}

// Conventional cell (units of alat) of a lattice whose primitive vectors are a1, a2, a3.
void latgen_conventional(int ibrav, const std::array<double, 6>& celldm, const vec3& a1,
                         const vec3& a2, const vec3& a3, vec3& c1, vec3& c2, vec3& c3) {
  // For these lattices the conventional cell is the unit cube, since lengths are in units of
  // celldm[0].
  if (ibrav == 2 || ibrav == 3) {
    c1 = {1, 0, 0};
    c2 = {0, 1, 0};
    c3 = {0, 0, 1};
  } else if (ibrav == 7) {
    if (celldm[0] <= 0.0 || celldm[2] <= 0.0) errore("latgen", "wrong celldm", 7);
    c1 = {1, 0, 0};
    c2 = {0, 1, 0};
    // celldm[2] is already a ratio to celldm[0], so 1.5 gives a third vector of (0, 0, 1.5).
    c3 = {0, 0, celldm[2]};
  } else if (ibrav == 10 || ibrav == 11) {
    if (celldm[0] <= 0.0 || celldm[1] <= 0.0 || celldm[2] <= 0.0)
      errore("latgen", "wrong celldm", ibrav);
    c1 = {1, 0, 0};
    c2 = {0, celldm[1], 0};
    c3 = {0, 0, celldm[2]};
  } else {
    // For the other lattices the primitive vectors serve as the conventional cell as well.
    c1 = a1;
    c2 = a2;
    c3 = a3;
  }
}

// The vectors come in units of alat and scale turns them into angstrom. The empty format ends the
// block with a blank line.
void write_vectors(const vec3& v1, const vec3& v2, const vec3& v3, double scale) {
  for (const vec3* v : {&v1, &v2, &v3})
    edit::writef(6, "(f15.10,2x,f15.10,2x,f15.10)", (*v)[0] * scale, (*v)[1] * scale,
                 (*v)[2] * scale);
  edit::writef(6, "()");
}

void write_xsf_header(int num_of_images, double alat_a, const std::array<vec3, 3>& a,
                      const std::array<vec3, 3>& c, int nat) {
  // The step count has to head an animated file. The cell follows once for all frames, and main
  // then writes a numbered PRIMCOORD before each frame; for a single image the block is opened
  // here and main adds only the atoms.
  if (num_of_images > 1) edit::writef(6, "(' ANIMSTEPS ',i5)", num_of_images);
  edit::writef(6, "(' CRYSTAL')");
  edit::writef(6, "(/' PRIMVEC')");
  write_vectors(a[0], a[1], a[2], alat_a);
  edit::writef(6, "(' CONVVEC')");
  write_vectors(c[0], c[1], c[2], alat_a);
  if (num_of_images == 1) {
    edit::writef(6, "(' PRIMCOORD')");
    listio::writel(6, nat, 1);
  }
}

void write_atom(const std::string& label, const vec3& x) {
  edit::writef(6, "(a3,2x,3f15.10)", label, x[0], x[1], x[2]);
}

}  // namespace

int main() {
  input_lines in;
  {
    // All of standard input is read first, because the namelist reader wants one string while the
    // cards are scanned line by line.
    const std::string text((std::istreambuf_iterator<char>(std::cin)),
                           std::istreambuf_iterator<char>());
    std::size_t p = 0;
    while (p < text.size()) {
      const std::size_t e = text.find('\n', p);
      in.lines.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
      // A last line without a newline is kept, and a final newline adds no empty line: "a\nb" and
      // "a\nb\n" both give two lines.
      if (e == std::string::npos) break;
      p = e + 1;
    }
  }

  // These values stand for whatever the namelist leaves out; a zero nat, celldm(1) or a is later
  // taken as not given.
  int ibrav = 0, nat = 0, num_of_images = 1;
  std::vector<double> celldm_in(6, 0.0);
  double a = 0.0, b = 0.0, c = 0.0, cosab = 0.0, cosac = 0.0, cosbc = 0.0;
  std::string calculation = "scf";
  namelist::group g("system");
  g.add("ibrav", ibrav).add("nat", nat).add("celldm", celldm_in).add("a", a).add("b", b);
  g.add("c", c).add("cosab", cosab).add("cosac", cosac).add("cosbc", cosbc);
  g.add("calculation", calculation).add("num_of_images", num_of_images);

  // The group "system", other groups and lines before it passed over.
  std::size_t first = in.lines.size();
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    std::string l = in.lines[i];
    const auto b0 = l.find_first_not_of(" \t");
    if (b0 == std::string::npos) continue;
    std::string w = l.substr(b0, 7);
    std::transform(w.begin(), w.end(), w.begin(), ::tolower);
    // The name must be followed by a blank, a tab, a carriage return or the end of the line, so
    // "&systems" is not accepted. The size test comes first, which keeps the index b0 + 7 inside
    // the line.
    if ((w == "&system" || w == "$system") &&
        (l.size() == b0 + 7 || l[b0 + 7] == ' ' || l[b0 + 7] == '\t' || l[b0 + 7] == '\r')) {
      first = i;
      break;
    }
  }
  if (first == in.lines.size()) stop_with("ERROR: no namelist group &system in the input");
  std::string rest;
  for (std::size_t i = first; i < in.lines.size(); ++i) rest += in.lines[i] + "\n";
  const namelist::result r = namelist::read_string(rest, g);
  if (r.iostat != 0) stop_with("ERROR: reading namelist system: " + r.message);
  // The scan starts on the line after the group's end.
  {
    // Newlines before r.end are counted from line first. If the group ends in mid-line, the rest
    // of that line is skipped: with first = 2 and the end on the third line, two newlines give 4
    // and the scan starts at 5. If r.end is just past that newline, the count is already 5.
    std::size_t line = first;
    for (std::size_t i = 0; i < r.end && i < rest.size(); ++i)
      if (rest[i] == '\n') ++line;
    in.next = (r.end > 0 && r.end <= rest.size() && rest[r.end - 1] == '\n') ? line : line + 1;
  }

  std::array<double, 6> celldm{};
  // Entries missing from a shorter list become 0.
  for (int i = 0; i < 6; ++i)
    celldm[i] = i < static_cast<int>(celldm_in.size()) ? celldm_in[i] : 0.0;
  if (nat == 0) stop_with("ERROR: while reading INPUT !!!");
  if (nat < 0 || nat > max_atoms)
    stop_with("ERROR: nat = " + std::to_string(nat) + " outside 1 .. " + std::to_string(max_atoms));
  if (celldm[0] == 0.0 && a != 0.0) {
    if (ibrav == 0) ibrav = 14;
    // a, b and c are in angstrom here, while celldm holds the first length in bohr and the others
    // as ratios to it: a = 5.29177 with b = 2a gives about 10 and 2. An ibrav of 0 becomes 14, so
    // the cell then comes from latgen.
    celldm = {a / bohr_radius_angs_codata2002, b / a, c / a, cosab, cosac, cosbc};
  } else if (celldm[0] != 0.0 && a != 0.0) {
    listio::writel(6, std::string("ERROR: do not specify both celldm and a,b,c !!!"));
  }

  std::array<vec3, 3> av{}, cv{};
  bool have_cell = false;
  int flag = 1;
  std::vector<configuration> confs;
  // Only the first three characters of calculation decide whether the images of a path are read
  // after the first configuration.
  const std::string calc3 = calculation.substr(0, 3);
  const bool path = calc3 == "VUZ" || calc3 == "SMD";
  std::string line;
  while (in.get(line)) {
    // Left-adjusting lets an indented card name pass the begins tests below.
    string_length(line);
    if (begins(line, "CELL_PARAMETERS")) {
      std::string text;
      std::array<double, 9> v{};
      int ios = file_units::ios_end;
      while (ios == file_units::ios_end) {
        std::string next;
        if (!in.get(next)) stop_with("ERROR: the input ends inside CELL_PARAMETERS");
        text += next + "\n";
        // The whole text so far is read again after each added line, until it holds nine numbers;
        // the vectors may thus be spread over lines freely. Any status other than the end of the
        // data leaves the loop.
        ios = listio::sreadl(text, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
      }
      if (ios != 0) stop_with("ERROR: cannot read the CELL_PARAMETERS vectors");
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) av[i][j] = v[3 * i + j];
      cv = av;
      have_cell = true;
    } else if (begins(line, "ATOMIC_POSITIONS")) {
      const int f = units_flag(line.substr(16));
      flag = f == 0 ? 1 : f;
      // A later ATOMIC_POSITIONS card replaces the configurations of an earlier one.
      confs.clear();
      confs.push_back(read_atoms(in, nat));
      if (path) {
        for (;;) {
          std::string marker, second;
          if (!in.next_nonblank(marker)) stop_with("ERROR: the input ends before LAST_IMAGE");
          // The marker line precedes its image, so the atoms after LAST_IMAGE still have to be
          // read before the loop ends.
          const bool last = matches("LAST_IMAGE", marker);
          if (!in.next_nonblank(second)) stop_with("ERROR: the input ends inside a path image");
          if (begins(second, "ATOMIC_POSITIONS")) {
            const int f2 = units_flag(second.substr(16));
            // An image whose card names no units keeps the current flag. One flag serves all
            // configurations, as the conversion is done after the scan.
            if (f2 != 0) flag = f2;
          }
          if (static_cast<int>(confs.size()) >= max_configurations)
            stop_with("ERROR: more than " + std::to_string(max_configurations) +
                      " configurations in the path");
          confs.push_back(read_atoms(in, nat));
          if (last) break;
        }
      }
    }
  }

  // The test waits until here because celldm(1) may also have been set from a. It applies to a
  // cell given by vectors too, since alat_a scales that cell.
  if (celldm[0] == 0.0) stop_with("ERROR while reading INPUT: celldm(1)==0.0d0 !!!");
  if (confs.empty()) stop_with("ERROR: no ATOMIC_POSITIONS card in the input");
  if (ibrav != 0) {
    vec3 a1{}, a2{}, a3{};
    double omega = 0.0;
    cell_base::latgen(ibrav, celldm, a1, a2, a3, omega);
    for (int i = 0; i < 3; ++i) {
      // Dividing by celldm[0] brings the vectors to units of alat, the same as those of
      // CELL_PARAMETERS, so one factor alat_a serves both cases.
      a1[i] /= celldm[0];
      a2[i] /= celldm[0];
      a3[i] /= celldm[0];
    }
    av = {a1, a2, a3};
    latgen_conventional(ibrav, celldm, a1, a2, a3, cv[0], cv[1], cv[2]);
  } else if (!have_cell) {
    stop_with("ERROR: ibrav = 0 and no CELL_PARAMETERS card in the input");
  }

  const double alat_a = celldm[0] * bohr_radius_angs_codata2002;
  farray<double, 2> at(3, 3);
  // at holds one lattice vector per column, while av holds one per row.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) at(j, i) = av[i - 1][j - 1];
  for (configuration& cf : confs)
    for (vec3& x : cf.tau) {
      switch (flag) {
        case 1:
          for (double& t : x) t *= alat_a;
          break;
        case 2:
          for (double& t : x) t *= bohr_radius_angs_codata2002;
          break;
        case 4:
          // Crystal coordinates first become Cartesian ones in units of alat, since at is in those
          // units, and only then angstrom.
          cryst_to_cart(1, x.data(), at.view(), 1);
          for (double& t : x) t *= alat_a;
          break;
        default:
          break;
      }
    }

  write_xsf_header(num_of_images, alat_a, av, cv, nat);
  if (num_of_images <= 1) {
    for (int na = 0; na < nat; ++na) write_atom(confs[0].label[na], confs[0].tau[na]);
    return 0;
  }
  const int m = static_cast<int>(confs.size());
  // s[k] is the length of the path up to configuration k, each step being the distance over all 3
  // nat coordinates together.
  std::vector<double> s(m, 0.0);
  for (int k = 1; k < m; ++k) {
    double d2 = 0.0;
    for (int na = 0; na < nat; ++na)
      for (int i = 0; i < 3; ++i) {
        const double d = confs[k].tau[na][i] - confs[k - 1].tau[na][i];
        d2 += d * d;
      }
    s[k] = s[k - 1] + std::sqrt(d2);
  }
  const double length = s[m - 1];
  const int n = num_of_images;
  for (int f = 1; f <= n - 1; ++f) {
    // Images are spaced evenly in path length. With s = 0, 1, 3 and n = 4, image 3 has t = 2, lies
    // in the second segment and gets w = (3 - 2) / 2 = 0.5. n is at least 2 here, so the division
    // is defined.
    const double t = (f - 1) * length / (n - 1);
    for (int k = 0; k + 1 < m; ++k) {
      // The small margin lets a segment claim its own end point despite rounding; there w is about
      // 0, which gives configuration k + 1.
      if (!(s[k] <= t && t < s[k + 1] + 1.0e-10)) continue;
      // Two equal configurations in a row (or a path of length 0): the first of them.
      const double gap = s[k + 1] - s[k];
      const double w = gap > 0.0 ? (s[k + 1] - t) / gap : 1.0;
      edit::writef(6, "(' PRIMCOORD ',i5)", f);
      listio::writel(6, nat, 1);
      for (int na = 0; na < nat; ++na) {
        vec3 x{};
        for (int i = 0; i < 3; ++i)
          x[i] = w * confs[k].tau[na][i] + (1.0 - w) * confs[k + 1].tau[na][i];
        write_atom(confs[k].label[na], x);
      }
      break;
    }
  }
  // The last image is the last configuration itself, so it carries no interpolation or rounding
  // error.
  edit::writef(6, "(' PRIMCOORD ',i5)", n);
  listio::writel(6, nat, 1);
  for (int na = 0; na < nat; ++na) write_atom(confs[m - 1].label[na], confs[m - 1].tau[na]);
  return 0;
}
