// The reports of the run initialization: the memory estimate from the dimensions, the symmetry
// report (count line, every operation, the point group) on crystals whose groups are known, and
// the pseudopotential block of hand-made species records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/run_summary.hpp"
#include "numeric/lattice_vectors.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/symm_base.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::stringstream ss(text);
  // getline drops the line ends. An empty line stays as an empty string, but a newline at the very
  // end adds no further element.
  for (std::string l; std::getline(ss, l);) v.push_back(l);
  return v;
}

bool has_line(const std::string& text, const std::string& line) {
  const auto v = lines_of(text);
  // The whole line has to agree, so column widths, leading blanks and trailing blanks are checked
  // too.
  return std::find(v.begin(), v.end(), line) != v.end();
}

int count_containing(const std::string& text, const std::string& part) {
  int n = 0;
  // The comparison adds 0 or 1, so this counts lines and not occurrences: a line that holds the
  // part twice counts once.
  for (const auto& l : lines_of(text)) n += l.find(part) != std::string::npos;
  return n;
}

std::string report(const memory_inputs& in) {
  capture_unit6 cap;
  memory_report(in);
  return cap.text();
}

// A collinear self-consistent Davidson run: 8 bands, 1000 plane waves, basis of 16.
memory_inputs base_run() {
  // Fields not set here keep the defaults of memory_inputs. The table of variants below changes
  // one or two fields of a fresh copy.
  memory_inputs in;
  in.npwx = 1000;
  in.nbnd = 8;
  in.nbnd_basis = 16;
  in.nkb = 10;
  in.nnr = 8000;
  in.ngm = 3000;
  in.ngl = 100;
  in.mixing_ndim = 8;
  return in;
}

}  // namespace

TEST(MemoryReport, WavefunctionLineOfACollinearRun) {
  const std::string text = report(base_run());
  // 16 bytes x 1000 plane waves x 8 bands = 128000 bytes, which is 0.12 Mb with 1 Mb = 1024 x 1024
  // bytes.
  EXPECT_TRUE(
      has_line(text, "        Kohn-Sham Wavefunctions         0.12 Mb     (    1000,    8)"))
      << text;
  EXPECT_TRUE(has_line(text, "     Largest allocated arrays     est. size (Mb)     dimensions"));
  EXPECT_TRUE(has_line(text, "     Largest temporary arrays     est. size (Mb)     dimensions"));
  // 16 bytes x 8000 points x 8 mixing steps = 0.98 Mb.
  EXPECT_TRUE(
      has_line(text, "        Arrays for rho mixing           0.98 Mb     (    8000,    8)"))
      << text;
  // The report opens with an empty line.
  EXPECT_EQ(lines_of(text).front(), "");
}

TEST(MemoryReport, LinesFollowTheKindOfRun) {
  struct variant {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*change)(memory_inputs&);
    // The two lists are checked differently: an entry of present must equal a whole line, while an
    // entry of absent is a fragment that may not occur within any line.
    std::vector<std::string> present, absent;
  };
  // The sizes follow from 16 bytes per element: 16 x 1000 x 16 = 256000 bytes give the 0.24 Mb of
  // the k-point temporaries. In the last row, two diagonalization rows split the basis of 16 into
  // blocks of 8 x 8, and their 1024 bytes are printed as 0.00 Mb.
  const std::vector<variant> table = {
      // Gamma only halves the temporaries (0.24 -> 0.12 Mb), not the wavefunctions.
      {"gamma",
       [](memory_inputs& in) { in.gamma_only = true; },
       {"        Auxiliary wavefunctions         0.12 Mb     (    1000,   16)",
        "        Kohn-Sham Wavefunctions         0.12 Mb     (    1000,    8)"},
       {}},
      {"k points",
       [](memory_inputs&) {},
       {"        Auxiliary wavefunctions         0.24 Mb     (    1000,   16)"},
       {}},
      {"conjugate gradient",
       [](memory_inputs& in) { in.davidson = false; },
       {},
       {"Auxiliary wavefunctions"}},
      {"non-self-consistent",
       [](memory_inputs& in) { in.scf_run = false; },
       {},
       {"Arrays for rho mixing"}},
      {"spin-polarized",
       [](memory_inputs& in) { in.nspin = 2; },
       {"        Each V/rho on FFT grid          0.24 Mb     (    8000,   2)"},
       {}},
      {"noncollinear",
       [](memory_inputs& in) {
         // With four components the V/rho line still shows a single grid column, 16 x 8000 bytes =
         // 0.12 Mb, unlike nspin = 2, which shows two columns and 0.24 Mb.
         in.nspin = 4;
         // Two spinor components double the first wavefunction dimension, 2 x 1000 = 2000, and so
         // the size to 0.24 Mb. In the <psi_i|beta_j> matrix npol appears as a dimension of its
         // own, 10 x 2 x 8.
         in.npol = 2;
       },
       {"        Each V/rho on FFT grid          0.12 Mb     (    8000)",
        "        Kohn-Sham Wavefunctions         0.24 Mb     (    2000,    8)",
        "        Each <psi_i|beta_j> matrix      0.00 Mb     (      10,   2,    8)"},
       {}},
      {"Hubbard pseudo projection", [](memory_inputs&) {}, {}, {"Atomic Hubbard wavefuncts"}},
      {"Hubbard atomic projection",
       [](memory_inputs& in) {
         // Both fields are needed for the Hubbard line: the switch makes it appear and nwfcU gives
         // its second dimension, 16 x 1000 x 4 = 64000 bytes = 0.06 Mb. The row before this one
         // leaves them unset and expects no such line.
         in.hubbard_wfc = true;
         in.nwfcU = 4;
       },
       {"        Atomic Hubbard wavefuncts       0.06 Mb     (    1000,    4)"},
       {}},
      {"diagonalization grid 2 x 2",
       [](memory_inputs& in) { in.diag_rows = 2; },
       {"        Each subspace H/S matrix        0.00 Mb     (       8,    8)"},
       {}},
  };
  for (const auto& v : table) {
    SCOPED_TRACE(v.name);
    // Every variant starts from a new base run, so the change of one row cannot reach the next.
    memory_inputs in = base_run();
    v.change(in);
    const std::string text = report(in);
    for (const auto& l : v.present) EXPECT_TRUE(has_line(text, l)) << l << "\n" << text;
    for (const auto& l : v.absent) EXPECT_EQ(count_containing(text, l), 0) << text;
  }
}

namespace {

// The crystal's operations on an n x n x n grid: lattice vectors (alat), atoms in crystal
// coordinates, one species each as given.
void find_symmetry(const std::array<std::array<double, 3>, 3>& a,
                   const std::vector<std::array<double, 3>>& frac, int n) {
  cell_base::alat = 1.0;
  std::array<double, 3> b1, b2, b3;
  recips(a[0], a[1], a[2], b1, b2, b3);
  for (int i = 0; i < 3; ++i)
    for (int v = 0; v < 3; ++v) {
      // a holds one vector per row, while cell_base holds one per column, so the indices change
      // places; they also move from base 0 to base 1.
      cell_base::at(i + 1, v + 1) = a[v][i];
      cell_base::bg(i + 1, v + 1) = v == 0 ? b1[i] : v == 1 ? b2[i] : b3[i];
    }
  const int nat = static_cast<int>(frac.size());
  // The positions are summed into tau with +=, which relies on a new farray starting at zero. The
  // moments m are passed on without being set, and find_sym is called with its magnetic flag
  // false.
  farray<double, 2> tau(3, nat), m(3, nat);
  farray<int, 1> ityp(nat);
  for (int na = 1; na <= nat; ++na) {
    // All atoms are of species 1, so an operation may map one atom onto another.
    ityp(na) = 1;
    for (int i = 0; i < 3; ++i)
      for (int v = 0; v < 3; ++v) tau(i + 1, na) += frac[na - 1][v] * a[v][i];
  }
  symm_base::t_rev.fill(0);
  // set_sym_bl takes no arguments, so the lattice must already be in cell_base when it is called.
  // find_sym follows, as it narrows the operations of the lattice to those of the crystal.
  symm_base::set_sym_bl();
  symm_base::find_sym(nat, tau.view(), ityp.view(), n, n, n, false, m.view());
  // The grid given to find_sym is stored here too, so that print_symmetries finds the same n.
  fft_base::dfft_dense.nr1 = fft_base::dfft_dense.nr2 = fft_base::dfft_dense.nr3 = n;
}

const std::array<std::array<double, 3>, 3> fcc = {{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}};

}  // namespace

TEST(PrintSymmetries, IdentityAloneIsNoSymmetry) {
  symm_base::nsym = 1;
  symm_base::nsym_na = 0;
  capture_unit6 cap;
  print_symmetries(0, false, false);
  // The full text is compared, so the empty lines around the message are part of the check.
  EXPECT_EQ(cap.text(), "\n     No symmetry found\n\n\n");
}

TEST(PrintSymmetries, DiamondHasTheFullCubicGroupWithTranslations) {
  cell_base::ibrav = 2;
  // Half of the 48 operations go with a shift by a quarter of the cell diagonal. On 24 points that
  // is 24 / 4 = 6 grid steps, a whole number, so they are kept.
  find_symmetry(fcc, {{0, 0, 0}, {0.25, 0.25, 0.25}}, 24);
  ASSERT_EQ(symm_base::nsym, 48);
  capture_unit6 cap;
  print_symmetries(1, false, false);
  const std::string text = cap.text();
  EXPECT_TRUE(
      has_line(text, "     48 Sym. Ops., with inversion, found (24 have fractional translation)"))
      << text;
  EXPECT_TRUE(
      has_line(text, "                                    s                        frac. trans."));
  // Every operation with its two matrices; translated ones carry f on both first lines.
  EXPECT_EQ(count_containing(text, "      isym = "), 48);
  EXPECT_EQ(count_containing(text, " cryst.   s("), 48);
  EXPECT_EQ(count_containing(text, " cart.    s("), 48);
  // The 24 translated operations show f twice, in the crystal and in the cartesian block: 24 x 2 =
  // 48 lines.
  EXPECT_EQ(count_containing(text, "    f =( "), 48);
  // The first operation is the identity, whose matrix is the same in both bases: integers in the
  // crystal block, decimals in the cartesian one.
  EXPECT_TRUE(has_line(text, " cryst.   s( 1) = (     1          0          0      )")) << text;
  EXPECT_TRUE(has_line(text, " cart.    s( 1) = (  1.0000000  0.0000000  0.0000000 )"));
  // The group of the cube with inversion, its ten classes and table.
  EXPECT_EQ(count_containing(text, "     point group O_h (m-3m)"), 1) << text;
  EXPECT_TRUE(has_line(text, "     there are 10 classes")) << text;
  EXPECT_EQ(count_containing(text, "the character table"), 1);
}

TEST(PrintSymmetries, TranslationsOffTheGridAreNotedAndWithoutLatticeIndexNoGroup) {
  // The index is global state left by earlier tests, so it is set explicitly. With 0 the printout
  // is expected to have no point-group part, whatever operations were found.
  cell_base::ibrav = 0;
  // The same crystal on 25 points: 25 / 4 = 6.25 is not a whole number of grid steps, so the 24
  // operations with a quarter shift are dropped and 48 - 24 = 24 remain.
  find_symmetry(fcc, {{0, 0, 0}, {0.25, 0.25, 0.25}}, 25);
  capture_unit6 cap;
  print_symmetries(1, false, false);
  const std::string text = cap.text();
  // In diamond, inversion about an atom needs the quarter shift, so it is lost with the translated
  // operations.
  EXPECT_TRUE(has_line(text, "     24 Sym. Ops. (no inversion) found")) << text;
  EXPECT_TRUE(has_line(text, "          (note: 24 additional sym.ops. were found but ignored"));
  EXPECT_TRUE(
      has_line(text, "           their fractional translations are incommensurate with FFT grid)"));
  EXPECT_EQ(count_containing(text, "      isym = "), 24);
  EXPECT_EQ(count_containing(text, "point group"), 0);
}

// A magnetic atom in a simple cubic cell, moment along z: the 16 operations that keep the axis
// (8 of them with time reversal). The tables printed are those of the unitary subgroup C_4h,
// under the label of the whole group D_4h.
TEST(PrintSymmetries, MagneticGroupPrintsTheDoubleGroupOfItsUnitarySubgroup) {
  cell_base::ibrav = 1;
  cell_base::alat = 1.0;
  // For a simple cubic cell in units of alat the direct and the reciprocal vectors are both the
  // unit matrix.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) cell_base::at(i, j) = cell_base::bg(i, j) = i == j ? 1.0 : 0.0;
  farray<double, 2> tau(3, 1), m(3, 1);
  farray<int, 1> ityp(1);
  ityp(1) = 1;
  m(3, 1) = 1.0;
  // t_rev is cleared first, because it is global and may hold the marks of an earlier search.
  symm_base::t_rev.fill(0);
  symm_base::set_sym_bl();
  symm_base::find_sym(1, tau.view(), ityp.view(), 16, 16, 16, true, m.view());
  fft_base::dfft_dense.nr1 = fft_base::dfft_dense.nr2 = fft_base::dfft_dense.nr3 = 16;
  // A failed assertion returns from the test at once. Here that happens before the noncollinear
  // switches are set, so they cannot stay on for later tests.
  ASSERT_EQ(symm_base::nsym, 16);
  noncollin_module::noncolin = noncollin_module::domag = true;
  std::string text;
  {
    // The inner block ends the capture before the checks; the text is copied out first because cap
    // does not outlive the block.
    capture_unit6 cap;
    print_symmetries(1, true, true);
    text = cap.text();
  }
  // The switches are globals that other tests read, so they go back to false as soon as the report
  // is printed.
  noncollin_module::noncolin = noncollin_module::domag = false;
  // The count covers all 16 operations, not just the 8 that include time reversal.
  EXPECT_EQ(count_containing(text, "Time Reversal"), 16) << text;
  EXPECT_TRUE(has_line(text, "     the magnetic double point group is D_4h(4/mmm) [C_4h (4/m) ]"))
      << text;
  EXPECT_TRUE(has_line(text, "     using the double point group C_4h (4/m) ")) << text;
  EXPECT_EQ(count_containing(text, "the character table"), 1);
}

namespace {

// One species' record as a reader would leave it.
void one_species(const std::function<void(pseudo_types::pseudo_upf&)>& fill, int mesh) {
  ions_base::nsp = 1;
  // The tables for species and radial grids are allocated here and released by the calling test,
  // which must do so before the next call.
  uspp_param::upf.allocate(1);
  auto& upf = uspp_param::upf(1);
  // The record starts from its defaults, so nothing set for a previous species remains when fill
  // makes its changes.
  upf = pseudo_types::pseudo_upf{};
  upf.element = "Si";
  upf.z_valence = 4.0;
  upf.generated = fixed_text("Generated by hand", 80);
  upf.md5_checksum = "0123456789abcdef0123456789abcdef";
  // fill comes after the common values and can therefore override them.
  fill(upf);
  read_pseudo_mod::rgrid.allocate(1);
  read_pseudo_mod::rgrid(1).mesh = mesh;
  // The directory ends with a slash, and the report joins it to the file name as /data/pp/Si.test.
  io_files::pseudo_dir = fixed_text("/data/pp/", io_files::name_length);
  io_files::species_file[0] = fixed_text("Si.test", io_files::name_length);
}

}  // namespace

TEST(PrintPsInfo, UltrasoftWithTwelveProjectorsAndFiveInnerRadii) {
  one_species(
      [](pseudo_types::pseudo_upf& upf) {
        upf.is_ultrasoft = true;
        upf.core_correction = true;
        upf.number_of_proj = 12;
        upf.lll.allocate(12);
        // Integer division gives four projectors for each l: 1 to 4 have l = 0, 5 to 8 have l = 1,
        // and 9 to 12 have l = 2.
        for (int nb = 1; nb <= 12; ++nb) upf.lll(nb) = (nb - 1) / 4;
        upf.nqf = 8;
        upf.nqlc = 5;
        upf.rinner.allocate(5);
        // The radii are 0.5, 1.0, 1.5, 2.0 and 2.5. Five are enough to need a second line: three
        // go on the first and two on the continuation.
        for (int i = 1; i <= 5; ++i) upf.rinner(i) = 0.5 * i;
      },
      1141);
  capture_unit6 cap;
  print_ps_info();
  // The full output is listed, starting with its empty line. Ten and more projectors check that
  // the index is right-aligned, so that l(9) and l(10) end in the same column.
  const std::vector<std::string> expected = {
      "",
      "     PseudoPot. # 1 for Si read from file:",
      "     /data/pp/Si.test",
      "     MD5 check sum: 0123456789abcdef0123456789abcdef",
      "     Pseudo is Ultrasoft + core correction, Zval =  4.0",
      "     Generated by hand",
      "     Using radial grid of 1141 points, 12 beta functions with: ",
      "                l(1) =   0",
      "                l(2) =   0",
      "                l(3) =   0",
      "                l(4) =   0",
      "                l(5) =   1",
      "                l(6) =   1",
      "                l(7) =   1",
      "                l(8) =   1",
      "                l(9) =   2",
      "               l(10) =   2",
      "               l(11) =   2",
      "               l(12) =   2",
      "     Q(r) pseudized with  8 coefficients,  rinner =    0.500   1.000   1.500",
      "                                                       2.000   2.500",
  };
  EXPECT_EQ(lines_of(cap.text()), expected) << cap.text();
  uspp_param::upf.deallocate();
  read_pseudo_mod::rgrid.deallocate();
}

TEST(PrintPsInfo, KindLabelsAndOptionalLines) {
  struct kind {
    const char* name;
    void (*fill)(pseudo_types::pseudo_upf&);
    std::vector<std::string> present;
  };
  const std::vector<kind> table = {
      {"PAW with core correction",
       [](pseudo_types::pseudo_upf& u) {
         // is_ultrasoft is set along with is_paw, and the label must still be the PAW one. The
         // Q(r) line appears too, with 0 coefficients because nqf keeps its default, and it ends
         // in a blank.
         u.is_paw = u.is_ultrasoft = u.core_correction = true;
         u.paw.shape = fixed_text("PSQ", 12);
       },
       {"     Pseudo is Projector augmented-wave + core correction, Zval =  4.0",
        "     Shape of augmentation charge: PSQ", "     Q(r) pseudized with 0 coefficients "}},
      {"norm-conserving",
       [](pseudo_types::pseudo_upf&) {},
       {"     Pseudo is Norm-conserving, Zval =  4.0",
        "     Using radial grid of  421 points,  0 beta functions with: "}},
      {"Coulomb",
       [](pseudo_types::pseudo_upf& u) { u.is_coulomb = true; },
       {"     1/r Coulomb pseudo"}},
  };
  for (const auto& k : table) {
    SCOPED_TRACE(k.name);
    one_species(k.fill, 421);
    capture_unit6 cap;
    print_ps_info();
    const std::string text = cap.text();
    // Just the listed lines are required; other lines of the report are not compared.
    for (const auto& l : k.present) EXPECT_TRUE(has_line(text, l)) << l << "\n" << text;
    // Released within the loop, because one_species allocates both tables again for the next kind.
    uspp_param::upf.deallocate();
    read_pseudo_mod::rgrid.deallocate();
  }
}
