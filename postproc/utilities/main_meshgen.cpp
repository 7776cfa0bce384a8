// meshgen: asks for a Bravais lattice and a k-point mesh, folds the mesh with the lattice
// rotations and writes the irreducible points (or all) to a k-point list and a file "info".
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/utilities/meshgen.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"

namespace {

using namespace sorvane;

// Prompts and reads one or more values. Both the end of input and an unreadable answer are
// reported through errore, so the variables are used only after a successful read.
template <class... A>
void ask(const char* prompt, A&... values) {
  edit::writef_noadvance(6, "(5x,a)", std::string(prompt));
  const int ios = listio::readl(5, values...);
  if (ios == file_units::ios_end) errore("meshgen", "end of input", 1);
  if (ios != 0) errore("meshgen", std::string("cannot read the answer to: ") + prompt, ios);
}

// Unlike ask, the end of input is accepted and returns an empty string, which the callers turn
// into their defaults: "mesh_k" for the file and no for the full list.
std::string answer_line(const char* prompt) {
  edit::writef_noadvance(6, "(5x,a)", std::string(prompt));
  std::string line;
  const int ios = edit::readf(5, "(a)", line);
  if (ios == file_units::ios_end) return {};
  return line;
}

}  // namespace

int main() {
  const char* banner[] = {"***************************************************",
                          "*                                                 *",
                          "*       Welcome to the special points world!      *",
                          "*_________________________________________________*",
                          "*    1 = cubic p (sc )      8 = orthor p (so )    *",
                          "*    2 = cubic f (fcc)      9 = orthor base-cent. *",
                          "*    3 = cubic i (bcc)     10 = orthor face-cent. *",
                          "*    4 = hex & trig p      11 = orthor body-cent. *",
                          "*    5 = trigonal   r      12 = monoclinic  p     *",
                          "*    6 = tetrag p (st )    13 = monocl base-cent. *",
                          "*    7 = tetrag i (bct)    14 = triclinic   p     *",
                          "***************************************************"};
  edit::writef(6, "(/,12(5x,a/))", banner[0], banner[1], banner[2], banner[3], banner[4], banner[5],
               banner[6], banner[7], banner[8], banner[9], banner[10], banner[11]);

  int ibrav = 0;
  ask("bravais lattice  >> ", ibrav);
  std::string filout = answer_line("filout [mesh_k]  >> ");
  // The cut to 30 characters comes before the blanks are removed, so leading blanks count: three
  // of them leave 27 characters for the name.
  filout = filout.substr(0, std::min<std::size_t>(30, filout.size()));
  while (!filout.empty() && filout.back() == ' ') filout.pop_back();
  while (!filout.empty() && filout.front() == ' ') filout.erase(0, 1);
  if (filout.empty()) filout = "mesh_k";
  if (file_units::open(1, {.file = filout, .status = "unknown"}) != 0)
    errore("meshgen", "cannot open " + filout, 1);
  if (file_units::open(2, {.file = "info", .status = "unknown"}) != 0)
    errore("meshgen", "cannot open info", 1);

  std::array<double, 6> celldm{1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  // The questions depend on ibrav, and celldm(3) comes before celldm(2), which matters for
  // prepared input: 5 asks only for celldm(4), while 14 asks for 3, 2, 4, 5 and 6 in that order.
  if (ibrav == 4 || ibrav > 5) ask("enter celldm(3)  >> ", celldm[2]);
  if (ibrav > 7) ask("enter celldm(2)  >> ", celldm[1]);
  if (ibrav == 5 || ibrav > 11) ask("enter celldm(4)  >> ", celldm[3]);
  if (ibrav == 14) {
    edit::writef(6, "(5x,a)", std::string("enter celldm(5)  >> cos(ac)"));
    ask("enter celldm(5)  >> ", celldm[4]);
    edit::writef(6, "(5x,a)", std::string("enter celldm(6)  >> cos(ab)"));
    ask("enter celldm(6)  >> ", celldm[5]);
  }
  std::array<int, 3> n{}, k{};
  ask("mesh: n1 n2 n3   >> ", n[0], n[1], n[2]);
  if (n[0] < 1 || n[1] < 1 || n[2] < 1) errore("meshgen", "mesh sizes must be positive", 1);
  // The product is formed in long because sizes that each fit an int can overflow it together:
  // 2000 * 2000 * 2000 is 8000000000, beyond a 32-bit int.
  if (static_cast<long>(n[0]) * n[1] * n[2] > meshgen::nptx) {
    edit::writef(6, "(5x,i6)", meshgen::nptx);
    errore("meshgen", "nptx too small for this mesh", 1);
  }
  ask("mesh: k1 k2 k3 (0 no shift, 1 shifted) >> ", k[0], k[1], k[2]);
  const std::string all = answer_line("write all k? [f] >> ");
  // Only the first character counts, so "yes" and "true" select the full list, while an empty
  // answer or one with a leading blank does not.
  const char c = all.empty() ? ' ' : all[0];
  const bool write_all = c == 't' || c == 'T' || c == 'y' || c == 'Y' || c == '1';

  // Lattice in units of a, reciprocal vectors in units of 2 pi/a.
  std::array<double, 3> a1{}, a2{}, a3{}, b1{}, b2{}, b3{};
  double omega = 0.0;
  cell_base::latgen(ibrav, celldm, a1, a2, a3, omega);
  for (int i = 0; i < 3; ++i) {
    a1[i] /= celldm[0];
    a2[i] /= celldm[0];
    a3[i] /= celldm[0];
  }
  recips(a1, a2, a3, b1, b2, b3);
  edit::writef(2, "(2x,'crystal axis:  '/3(2x,'(',3f7.4,')  '/) )", a1[0], a1[1], a1[2], a2[0],
               a2[1], a2[2], a3[0], a3[1], a3[2]);
  edit::writef(2, "(2x,'reciprocal axis:  '/3(2x,'(',3f7.4,')  '/) )", b1[0], b1[1], b1[2], b2[0],
               b2[1], b2[2], b3[0], b3[1], b3[2]);
  listio::writel(2, std::string(" Omega (in a^3 units) = "), omega);

  // set_sym_bl takes no arguments, so the lattice has to be in these shared arrays before the
  // call. The columns of at and bg are the vectors, with indices from 1.
  for (int i = 1; i <= 3; ++i) {
    cell_base::at(i, 1) = a1[i - 1];
    cell_base::at(i, 2) = a2[i - 1];
    cell_base::at(i, 3) = a3[i - 1];
    cell_base::bg(i, 1) = b1[i - 1];
    cell_base::bg(i, 2) = b2[i - 1];
    cell_base::bg(i, 3) = b3[i - 1];
  }
  symm_base::set_sym_bl();
  const int nrot = symm_base::nrot;
  const auto& s = symm_base::s;
  edit::writef(2, "(//,1x,i3,2x,a19)", nrot, std::string("symmetry operations"));
  for (int first = 1; first <= nrot; first += 6) {
    const int last = std::min(nrot, first + 5);
    edit::writef(2, "(1x)");
    for (int r = 1; r <= 3; ++r) {
      std::vector<int> row;
      for (int isym = first; isym <= last; ++isym)
        row.insert(row.end(), {s(r, 1, isym), s(r, 2, isym), s(r, 3, isym)});
      edit::writef(2, "(6(3i3,2x))", row);
    }
  }

  const meshgen::mesh g = meshgen::generate(n, k, s.view(), nrot);
  const int m_total = static_cast<int>(g.ijk.size());
  edit::writef(2, "(/)");
  // number counts the points kept, while equiv is a position in the whole mesh. The two numberings
  // coincide when all points are written, and the list file shows equiv only then.
  struct listed {
    int number;
    std::array<double, 3> xk;
    double weight;
    int equiv;
  };
  std::vector<listed> out;
  for (int m = 1; m <= m_total; ++m) {
    // A weight of zero marks a point folded into another one; it is kept only on request.
    if (!(g.wk[m - 1] > 0 || write_all)) continue;
    listed p{
        static_cast<int>(out.size()) + 1, {}, static_cast<double>(g.wk[m - 1]), g.equiv[m - 1]};
    const auto& c3 = g.ijk[m - 1];
    // ijk over size gives the fractions along b1, b2 and b3, and the sum is Cartesian in units of
    // 2 pi/a: (1, 0, 0) on a mesh of size 4 gives b1 / 4. Dividing by a double keeps the fraction,
    // which integer division would cut to 0.
    for (int x = 0; x < 3; ++x)
      p.xk[x] = c3[0] / double(g.size[0]) * b1[x] + c3[1] / double(g.size[1]) * b2[x] +
                c3[2] / double(g.size[2]) * b3[x];
    out.push_back(p);
    edit::writef(2,
                 "('  k(',i3,')=( ',i2,' ',i2,' ',i2,' ) --- weight=',                         "
                 "i3,' |folds in point #',i3)",
                 m, c3[0], c3[1], c3[2], g.wk[m - 1], g.equiv[m - 1]);
  }
  edit::writef_noadvance(6, "(/5x,a)", std::string("# of k-points   == "));
  edit::writef(6, "(i5,a5,i5)", static_cast<int>(out.size()), std::string("  of "), m_total);
  edit::writef(6, "(2x)");

  // The list file starts with the number of points, so nothing is written to it until the loop
  // above has collected them all.
  edit::writef(1, "(i5)", static_cast<int>(out.size()));
  for (const listed& p : out) {
    if (write_all && p.weight == 0.0)
      edit::writef(1, "(i5,1x,3f11.7,f7.2,i4)", p.number, p.xk[0], p.xk[1], p.xk[2], p.weight,
                   p.equiv);
    else
      edit::writef(1, "(i5,1x,3f11.7,f7.2)", p.number, p.xk[0], p.xk[1], p.xk[2], p.weight);
  }
  // Without a shift in any direction, a first point whose weight is not 1 brings the warning; a
  // single shift of 1 turns the test off. The files are already written by then and are kept.
  if (k[0] != 1 && k[1] != 1 && k[2] != 1 && g.wk[0] != 1) {
    const std::string bang(51, '!');
    edit::writef(6, "(5x,a)", bang);
    edit::writef(6, "(5x,a)", std::string("!the considered mesh has not the correct symmetry!!"));
    edit::writef(6, "(5x,a/)", bang);
  }
  file_units::close(1);
  file_units::close(2);
  return 0;
}
