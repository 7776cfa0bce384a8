// realfold on spring models of known force constants (fcc with one and two shells, diamond, a
// polar diamond-type model with Z* and epsilon): the grid checks and report lines, C(R) against
// the model's constants summed over periodic images, the inverse transform against every input
// matrix, text against XML, and the error table of broken file sets.
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "phonon/output/io_dyn_mat.hpp"
#include "phonon_tools/forceconst/fc_file.hpp"
#include "phonon_tools/forceconst/realfold.hpp"
#include "runtime/mp_images.hpp"
#include "tests/phonon_tools/spring_models.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
using spring::cplx;

namespace {

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size() {
  int s = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

// A directory of its own for each process count (the counts run concurrently).
std::string workdir(const std::string& name) {
  // Each test calls workdir before anything else, so the image communicator is set up here once.
  // Later calls find it set and skip this.
  if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
  // With four processes and the name fcc this gives realfold_np4/fcc. The path is relative, so it
  // holds only while the current directory stays the one it was made in.
  const std::string d = "realfold_np" + std::to_string(size()) + "/" + name;
  if (rank() == 0) fs::create_directories(d);
  // Without the barrier another process could try to open a file in a directory that rank 0 has
  // not created yet.
  MPI_Barrier(MPI_COMM_WORLD);
  return d;
}

// The default breakage changes nothing and gives a complete, consistent set. Only rank 0 writes,
// and the barrier lets no process go on to read before the set is finished.
void text_files(const spring::model& m, const std::array<int, 3>& nr, const std::string& stem,
                const spring::breakage& br = {}) {
  if (rank() == 0) spring::write_text(m, nr, stem, br);
  MPI_Barrier(MPI_COMM_WORLD);
}

// The XML files stem1.xml... (written by every process through the XML writer) and stem0.xml.
void xml_files(const spring::model& m, const std::array<int, 3>& nr, const std::string& stem) {
  // One file is written per star, so the number of stars is also the file count that goes into the
  // list file at the end.
  const auto st = spring::stars(m, nr);
  std::array<double, 6> celldm{m.alat, 0, 0, 0, 0, 0};
  farray<double, 2> m_loc(3, m.nat);
  m_loc.fill(0.0);
  farray<int, 1> ityp(m.nat);
  // The farray counts from 1 and the model's list from 0, hence the shift by one.
  for (int na = 1; na <= m.nat; ++na) ityp(na) = m.ityp[na - 1];
  farray<cplx, 4> phi(3, 3, m.nat, m.nat);
  farray<double, 1> w2(3 * m.nat);
  farray<cplx, 2> u(3 * m.nat, 3 * m.nat);
  w2.fill(0.0), u.fill(0.0);
  for (std::size_t s = 0; s < st.size(); ++s) {
    io_dyn_mat::dielectric_in d;
    // The dielectric tensor and effective charges go into the first file only. For a non-polar
    // model d stays empty in all of them.
    if (s == 0 && m.polar) {
      d.epsil = fview<const double, 2>(m.epsil.begin(), 3, 3);
      d.zstareu = fview<const double, 3>(m.zeu.begin(), 3, 3, m.nat);
    }
    // The writer calls take no file handle and must keep this order for each star: header, then as
    // many matrices as the header declares, then the tail.
    io_dyn_mat::write_dyn_mat_header(stem + std::to_string(s + 1), m.ntyp, m.nat, m.ibrav, 1,
                                     celldm, m.at.view(), m.bg.view(), m.omega, m.atm, m.amass,
                                     m.tau.view(), ityp.view(), m_loc.view(),
                                     static_cast<int>(st[s].size()), d);
    for (std::size_t iq = 0; iq < st[s].size(); ++iq) {
      m.dynmat(st[s][iq], nr, phi.view());
      io_dyn_mat::write_dyn_mat(m.nat, static_cast<int>(iq + 1), st[s][iq], phi.view());
    }
    // The frequencies and displacements play no part in these tests, so the tail gets the zeros
    // set above.
    io_dyn_mat::write_dyn_mat_tail(m.nat, w2.view(), u.view());
  }
  // The list file holds the three grid numbers and then the number of matrix files. It is plain
  // text outside the XML writer, so rank 0 alone writes it.
  if (rank() == 0) {
    std::ofstream l(stem + "0.xml");
    l << nr[0] << " " << nr[1] << " " << nr[2] << "\n" << st.size() << "\n";
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// realfold with its report captured.
std::string run(const std::string& fildyn, const std::string& flfrc,
                const std::string& zasr = "no") {
  // The capture file name carries both process count and rank, so neither the processes of one run
  // nor concurrent runs with other counts share it.
  capture_unit6 cap("unit6_realfold_" + std::to_string(size()) + "_" + std::to_string(rank()));
  realfold({.fildyn = fildyn, .flfrc = flfrc, .zasr = zasr});
  // The text is taken while the capture object is still alive, since it ends with this function.
  return cap.text();
}

// The text force-constant file read back: C(m, i, j, a, b).
farray<double, 5> read_text(const std::string& flfrc, const spring::model& m,
                            const std::array<int, 3>& nr) {
  int nr1, nr2, nr3, nat, ibrav, ntyp;
  double alat, omega;
  bool has_zeu;
  farray<double, 2> epsil(3, 3), at(3, 3);
  farray<double, 1> amass(ifconstants::ntypx);
  amass.fill(0.0);
  // readfc returns the sizes and cell through its arguments but leaves positions, charges and
  // force constants in the ifconstants module. They are checked and copied from there below,
  // before another read can replace them.
  readfc(flfrc, nr1, nr2, nr3, epsil.view(), nat, ibrav, alat, at.view(), ntyp, amass.view(), omega,
         has_zeu);
  EXPECT_EQ(nr1, nr[0]);
  EXPECT_EQ(nr2, nr[1]);
  EXPECT_EQ(nr3, nr[2]);
  EXPECT_EQ(nat, m.nat);
  EXPECT_EQ(ntyp, m.ntyp);
  EXPECT_EQ(ibrav, m.ibrav);
  EXPECT_NEAR(alat, m.alat, 1e-12);
  EXPECT_NEAR(omega, m.omega, 1e-6);
  for (int nt = 1; nt <= ntyp; ++nt) EXPECT_NEAR(amass(nt), m.amass[nt - 1], 1e-9);
  // The charge flag must agree with the polar flag of the model passed in. A caller that expects a
  // file without charges therefore passes a model with polar false and zero charges.
  EXPECT_EQ(has_zeu, m.polar);
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NEAR(ifconstants::tau_blk(i, na), m.tau(i, na), 1e-10);
      for (int j = 1; j <= 3; ++j) {
        EXPECT_NEAR(ifconstants::zeu(i, j, na), m.zeu(i, j, na), 1e-7);
        // A file without dielectric data must give a zero tensor here, whatever the model itself
        // holds.
        EXPECT_NEAR(epsil(i, j), m.polar ? m.epsil(i, j) : 0.0, 1e-7);
      }
    }
  const int nn = nr1 * nr2 * nr3;
  // The three cell indices become one, with m1 running fastest. On a 4x4x4 grid the cell (2,3,1)
  // goes to 2 + 4*(2 + 4*0) = 10.
  farray<double, 5> c(nn, 3, 3, nat, nat);
  for (int b = 1; b <= nat; ++b)
    for (int a = 1; a <= nat; ++a)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          for (int m3 = 1; m3 <= nr3; ++m3)
            for (int m2 = 1; m2 <= nr2; ++m2)
              for (int m1 = 1; m1 <= nr1; ++m1)
                c(m1 + nr1 * (m2 - 1 + nr2 * (m3 - 1)), i, j, a, b) =
                    ifconstants::frc(m1, m2, m3, i, j, a, b);
  return c;
}

farray<double, 5> read_xml(const std::string& flfrc, const spring::model& m,
                           const std::array<int, 3>& nr) {
  int ntyp = 0, nat = 0, ibrav = 0, nspin = 0, nqs = 0;
  // This call names the file, and the later read calls carry on from it without a name. It must
  // come first also because it gives nat and ntyp, which size the arrays below.
  io_dyn_mat::read_dyn_mat_param(flfrc, ntyp, nat);
  EXPECT_EQ(nat, m.nat);
  std::array<double, 6> celldm{};
  farray<double, 2> at(3, 3), bg(3, 3), tau(3, nat), m_loc(3, nat);
  farray<int, 1> ityp(nat);
  std::vector<std::string> atm(ntyp);
  std::vector<double> amass(ntyp);
  double omega = 0;
  io_dyn_mat::read_dyn_mat_header(ntyp, nat, ibrav, nspin, celldm, at.view(), bg.view(), omega, atm,
                                  amass, tau.view(), ityp.view(), m_loc.view(), nqs);
  int nr1 = 0, nr2 = 0, nr3 = 0;
  io_dyn_mat::read_ifc_param(nr1, nr2, nr3);
  EXPECT_EQ(nr1, nr[0]);
  EXPECT_EQ(nr2, nr[1]);
  EXPECT_EQ(nr3, nr[2]);
  farray<double, 5> c(nr1 * nr2 * nr3, 3, 3, nat, nat);
  // read_ifc fills the same flattened cell layout that read_text builds by hand, so the two
  // results can be compared element by element.
  io_dyn_mat::read_ifc(nr1, nr2, nr3, nat, c.view());
  return c;
}

// Compares raw storage in order, so both arrays must have the same shape and index layout. The
// loop takes its length from a alone.
double max_diff(const farray<double, 5>& a, const farray<double, 5>& b) {
  double d = 0.0;
  for (std::size_t e = 0; e < a.size(); ++e) d = std::max(d, std::abs(a.begin()[e] - b.begin()[e]));
  return d;
}

// The name serves both as the trace label and as the working directory, so it has to be unique
// among the cases.
struct model_case {
  const char* name;
  spring::model (*make)();
  std::array<int, 3> nr;
};

const model_case cases[] = {
    {"fcc", [] { return spring::fcc(false); }, {4, 4, 4}},
    {"fcc2", [] { return spring::fcc(true); }, {4, 4, 4}},
    {"fcc2_images", [] { return spring::fcc(true); }, {2, 2, 2}},
    {"diamond", [] { return spring::diamond(false); }, {4, 4, 4}},
    {"polar", [] { return spring::diamond(true); }, {4, 4, 4}},
};

}  // namespace

TEST(Realfold, SpringModelsFoldToTheirForceConstants) {
  for (const model_case& mc : cases) {
    SCOPED_TRACE(mc.name);
    const spring::model m = mc.make();
    const std::string d = workdir(mc.name);
    const int nn = mc.nr[0] * mc.nr[1] * mc.nr[2];
    text_files(m, mc.nr, d + "/dyn");
    xml_files(m, mc.nr, d + "/xdyn");
    // The input name selects the format: a plain stem reads the text files, a stem ending in .xml
    // the XML ones.
    const std::string t = run(d + "/dyn", d + "/fc");
    const std::string x = run(d + "/xdyn.xml", d + "/xfc");
    for (const std::string* r : {&t, &x}) {
      char line[80];
      // The count is padded to four places, so 64 points print as two blanks and 64, and 8 points
      // as three blanks and 8.
      std::snprintf(line, sizeof line, " q-space grid ok, #points = %4d", nn);
      // The report is checked on rank 0 only, while the files are read back and compared on every
      // process.
      if (rank() == 0) {
        EXPECT_NE(r->find(line), std::string::npos) << *r;
        EXPECT_NE(r->find(" fft-check success (sum of imaginary terms < 10^-12)"),
                  std::string::npos);
      }
    }
    const auto ct = read_text(d + "/fc", m, mc.nr);
    const auto cx = read_xml(d + "/xfc", m, mc.nr);
    const auto model_c = m.folded(mc.nr);
    // The folding over images is part of what is checked: on 2x2x2 several R share a cell.
    EXPECT_LT(max_diff(ct, model_c), 1e-10);
    EXPECT_LT(max_diff(cx, model_c), 1e-10);
    // The two bounds above would still let the formats differ by almost 2e-10 from each other, so
    // this one is tighter.
    EXPECT_LT(max_diff(ct, cx), 1e-10);

    // Interpolation through C(R) gives back every input matrix (the dipole part added back).
    farray<cplx, 4> phi(3, 3, m.nat, m.nat), back(3, 3, m.nat, m.nat);
    double worst = 0.0;
    for (const auto& star : spring::stars(m, mc.nr))
      for (const auto& q : star) {
        m.dynmat(q, mc.nr, phi.view());
        // Both rgd_blk and the sum over cells add into back, so it must start from zero for each
        // q.
        back.fill(0.0);
        if (m.polar)
          rgd_blk(mc.nr[0], mc.nr[1], mc.nr[2], m.nat, back.view(), q, m.tau.view(), m.epsil.view(),
                  m.zeu.view(), m.bg.view(), m.omega, +1.0);
        // This sums C(R) exp(-2 pi i q.R) over one period of the grid. For a q on the grid the
        // phase is the same for all periodic images of R, so the folded constants suffice even on
        // 2x2x2. At q = 0 it is the plain sum over cells.
        for (int m3 = 0; m3 < mc.nr[2]; ++m3)
          for (int m2 = 0; m2 < mc.nr[1]; ++m2)
            for (int m1 = 0; m1 < mc.nr[0]; ++m1) {
              const auto r = m.rvec({m1, m2, m3});
              const double arg = 2.0 * M_PI * (q[0] * r[0] + q[1] * r[1] + q[2] * r[2]);
              const cplx ph(std::cos(arg), -std::sin(arg));
              // The loops count cells from 0 here, so the 1 is added once: (1,2,0) gives 1 + 1 +
              // 4*2 = 10, the entry read_text stores for (2,3,1).
              const int idx = 1 + m1 + mc.nr[0] * (m2 + mc.nr[1] * m3);
              for (int b = 1; b <= m.nat; ++b)
                for (int a = 1; a <= m.nat; ++a)
                  for (int j = 1; j <= 3; ++j)
                    for (int i = 1; i <= 3; ++i) back(i, j, a, b) += ct(idx, i, j, a, b) * ph;
            }
        for (std::size_t e = 0; e < phi.size(); ++e)
          worst = std::max(worst, std::abs(phi.begin()[e] - back.begin()[e]));
      }
    EXPECT_LT(worst, 1e-10);
  }
}

TEST(Realfold, PolarModelWithoutTheDipoleTermIsLongRanged) {
  // The same matrices with the dielectric block left out: the dipole part stays in C(R) and
  // reaches cells where the model has no springs.
  const spring::model m = spring::diamond(true);
  const std::string d = workdir("polar_nodiel");
  text_files(m, {4, 4, 4}, d + "/dyn", {.no_dielectric = true});
  run(d + "/dyn", d + "/fc");
  // The file now carries no charges or epsilon, so the reader's checks need a model that says the
  // same. The spring constants still come from m.
  spring::model plain = spring::diamond(true);
  plain.polar = false;
  plain.zeu.fill(0.0);
  const auto c = read_text(d + "/fc", plain, {4, 4, 4});
  const auto model_c = m.folded({4, 4, 4});
  double far = 0.0;
  // The exact comparison with zero picks the entries to which no spring contributes in the folded
  // model.
  for (std::size_t e = 0; e < c.size(); ++e)
    if (model_c.begin()[e] == 0.0) far = std::max(far, std::abs(c.begin()[e]));
  // The threshold lies six orders of magnitude above the 1e-10 agreement asked of the fold with
  // the dipole term removed, so rounding cannot pass for the long-range tail.
  EXPECT_GT(far, 1e-4);
}

TEST(Realfold, BrokenFileSetsStop) {
  const spring::model m = spring::diamond(true);
  struct bad {
    const char* name;
    spring::breakage br;
    const char* routine;
    const char* message;
    // A code of 0 in the table means that the expected value is the number of stars, worked out in
    // the loop below.
    int code;
  };
  // A dropped file leaves grid points unfilled, while q and q+G fall on the same point and fill it
  // twice. The 1e-4 shift takes a point off the grid, beyond the tolerance that the 1e-6 case
  // below stays within.
  const bad table[] = {
      {"missing", {.drop_file = 3}, "init", " missing q-point(s)!", 1},
      {"q_plus_g",
       {.add_q_plus_g = true},
       "init",
       " nc already filled: wrong q grid or wrong nr",
       1},
      {"off_grid", {.shift = 1e-4}, "init", "q not allowed", 1},
      {"gamma_last",
       {.gamma_last = true},
       "realfold",
       "file with dyn.mat. at q=0 should be first of the list",
       0},
  };
  for (const bad& b : table) {
    SCOPED_TRACE(b.name);
    const std::string d = workdir(std::string("bad_") + b.name);
    text_files(m, {4, 4, 4}, d + "/dyn", b.br);
    const auto info = stop_of([&] { run(d + "/dyn", d + "/fc"); });
    EXPECT_EQ(info.routine, b.routine);
    EXPECT_EQ(info.message, b.message);
    if (b.code != 0) EXPECT_EQ(info.code, b.code);
    // With Gamma moved to the end, the code equals the number of files, which is the place of the
    // last one in the list.
    if (b.code == 0) EXPECT_EQ(info.code, static_cast<int>(spring::stars(m, {4, 4, 4}).size()));
  }
  // A deviation of 1e-6 in a grid coordinate is accepted.
  const std::string d = workdir("near_grid");
  text_files(m, {4, 4, 4}, d + "/dyn", {.shift = 1e-6});
  const std::string r = run(d + "/dyn", d + "/fc");
  if (rank() == 0) EXPECT_NE(r.find(" q-space grid ok, #points =   64"), std::string::npos);
  // A blank output name and a wrong grid in the list file.
  EXPECT_EQ(stop_of([&] { realfold({.fildyn = d + "/dyn", .flfrc = " "}); }).message, " bad flfrc");
  // This overwrites the list file of the good set used just above, so it has to stay the last
  // check in this directory. The zero in second place is what the nr2 message reports.
  if (rank() == 0) {
    std::ofstream l(d + "/dyn0");
    l << "4 0 4\n8\n";
  }
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_EQ(stop_of([&] { run(d + "/dyn", d + "/fc"); }).message, " nr2 wrong or missing");
}

namespace {

// The linewidth files of the ten broadenings: gamma = isig times the model's matrices, written
// per star file i as elph_dir/a2Fgrid.<50+isig>.<i>.
void linewidth_files(const spring::model& m, const std::array<int, 3>& nr) {
  if (rank() == 0) {
    fs::create_directories("elph_dir");
    const auto st = spring::stars(m, nr);
    farray<cplx, 4> phi(3, 3, m.nat, m.nat);
    for (int isig = 1; isig <= 10; ++isig)
      for (std::size_t s = 0; s < st.size(); ++s) {
        std::ofstream f("elph_dir/a2Fgrid." + std::to_string(50 + isig) + "." +
                        std::to_string(s + 1));
        // The header line holds broadening, Fermi energy and density of states: for isig = 3 it is
        // 0.015 0.4 4.5. The different values let the reader of the output tell the ten sets
        // apart.
        f << 0.005 * isig << " 0.4 " << 1.5 + isig << "\n" << st[s].size() << "\n";
        char b[200];
        for (const auto& q : st[s]) {
          std::snprintf(
              b, sizeof b,
              "\n     Dynamical  Matrix in cartesian axes\n\n     q = ( %14.9f%14.9f%14.9f ) \n\n",
              q[0], q[1], q[2]);
          f << b;
          // Only the spring part is written, so folding it must give isig times the model's folded
          // constants.
          m.short_range(q, phi.view());
          for (int na = 1; na <= m.nat; ++na)
            for (int nb = 1; nb <= m.nat; ++nb) {
              f << na << " " << nb << "\n";
              for (int i = 1; i <= 3; ++i) {
                // Real and imaginary parts follow each other, three pairs to a row. Sixteen
                // decimals in scientific form keep a double intact, so the text adds no error to
                // the 1e-10 comparison.
                for (int j = 1; j <= 3; ++j)
                  f << " " << std::scientific << std::setprecision(16)
                    << isig * phi(i, j, na, nb).real() << " " << isig * phi(i, j, na, nb).imag();
                f << "\n";
              }
            }
        }
      }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

TEST(Realfold, LinewidthsToRealSpace) {
  const spring::model m = spring::diamond(false);
  const std::array<int, 3> nr{4, 4, 4};
  const fs::path back = fs::current_path();
  const std::string d = workdir("la2f");
  // workdir returns a relative path and must run before this change. From here on the names dyn,
  // fc and elph_dir refer to the test's own directory.
  fs::current_path(d);  // the linewidth files live in ./elph_dir
  text_files(m, nr, "dyn");
  linewidth_files(m, nr);
  {
    capture_unit6 cap("unit6_la2f_" + std::to_string(rank()));
    realfold({.fildyn = "dyn", .flfrc = "fc", .la2f = true});
    // The I/O process alone writes the linewidth files, the last with nothing after it that
    // waits for the others: every process reads them once they are written.
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank() == 0) {
      const std::string t = cap.text();
      EXPECT_NE(t.find(" Broadening =      0.050"), std::string::npos) << t;
      std::size_t n = 0, at = 0;
      while ((at = t.find(" q-space grid ok, #points =   64", at)) != std::string::npos) ++n, ++at;
      // One grid report comes from the dynamical matrices and one from each of the ten
      // broadenings, 11 in all.
      EXPECT_EQ(n, 11u);
    }
  }
  const auto c = m.folded(nr);
  for (int isig = 1; isig <= 10; ++isig) {
    std::ifstream f("elph_dir/a2Fphondisp." + std::to_string(60 + isig));
    ASSERT_TRUE(f.good()) << isig;
    double deg, ef, dos;
    int n1, n2, n3;
    f >> deg >> ef >> dos >> n1 >> n2 >> n3;
    EXPECT_NEAR(deg, 0.005 * isig, 1e-12);
    EXPECT_NEAR(dos, 1.5 + isig, 1e-12);
    EXPECT_EQ(n1 * 100 + n2 * 10 + n3, 444);
    double worst = 0.0;
    for (int j1 = 1; j1 <= 3; ++j1)
      for (int j2 = 1; j2 <= 3; ++j2)
        for (int a = 1; a <= m.nat; ++a)
          for (int b = 1; b <= m.nat; ++b) {
            int h[4];
            f >> h[0] >> h[1] >> h[2] >> h[3];
            // The four block indices are packed into one number: j1=2, j2=3, a=1, b=2 gives 2312.
            // The check fixes the order of the blocks, with b running fastest.
            EXPECT_EQ(h[0] * 1000 + h[1] * 100 + h[2] * 10 + h[3],
                      j1 * 1000 + j2 * 100 + a * 10 + b);
            for (int k = 1; k <= 64; ++k) {
              int m1, m2, m3;
              double v;
              f >> m1 >> m2 >> m3 >> v;
              const int idx = m1 + 4 * (m2 - 1 + 4 * (m3 - 1));
              // The running count k must equal the flattened cell index, which proves that m1 runs
              // fastest in the file.
              EXPECT_EQ(idx, k);
              // The transform is linear, so a matrix scaled by isig gives force constants scaled
              // by isig.
              worst = std::max(worst, std::abs(v - isig * c(idx, j1, j2, a, b)));
            }
          }
    EXPECT_LT(worst, 1e-10) << isig;
  }
  // A missing first linewidth file stops after the force-constant file is written.
  if (rank() == 0) fs::remove("elph_dir/a2Fgrid.51.1"), fs::remove("fc");
  MPI_Barrier(MPI_COMM_WORLD);
  const auto info = stop_of([&] { realfold({.fildyn = "dyn", .flfrc = "fc", .la2f = true}); });
  EXPECT_EQ(info.routine, "gamma_grid_to_r");
  EXPECT_EQ(info.message, "problem opening fileelph_dir/a2Fgrid.51.1");
  EXPECT_TRUE(fs::exists("fc"));
  MPI_Barrier(MPI_COMM_WORLD);
  // The current directory belongs to the whole process, and later tests build their relative paths
  // from it.
  fs::current_path(back);
}

// A file that declares more than 48 q points stops at that file; one that declares none adds no
// point, and the grid stays incomplete.
TEST(Realfold, XmlFileOfMoreThan48PointsStops) {
  const spring::model m = spring::fcc(false);
  for (const int nqs : {49, 0}) {
    const std::string d = workdir("xml" + std::to_string(nqs));
    std::array<double, 6> celldm{m.alat, 0, 0, 0, 0, 0};
    farray<double, 2> m_loc(3, 1);
    m_loc.fill(0.0);
    farray<int, 1> ityp(1);
    ityp(1) = 1;
    farray<cplx, 4> phi(3, 3, 1, 1);
    farray<double, 1> w2(3);
    farray<cplx, 2> u(3, 3);
    phi.fill(0.0), w2.fill(0.0), u.fill(0.0);
    // The header declares nqs points, but one matrix is written in either case. With 49 the stop
    // therefore has to come from the declared count, not from the matrices present.
    io_dyn_mat::write_dyn_mat_header(d + "/dyn1", 1, 1, 2, 1, celldm, m.at.view(), m.bg.view(),
                                     m.omega, m.atm, m.amass, m.tau.view(), ityp.view(),
                                     m_loc.view(), nqs);
    io_dyn_mat::write_dyn_mat(1, 1, std::array<double, 3>{0, 0, 0}, phi.view());
    io_dyn_mat::write_dyn_mat_tail(1, w2.view(), u.view());
    if (rank() == 0) std::ofstream(d + "/dyn0.xml") << "4 4 4\n1\n";
    MPI_Barrier(MPI_COMM_WORLD);
    const auto info = stop_of([&] { run(d + "/dyn.xml", d + "/fc"); });
    if (nqs == 49) {
      EXPECT_EQ(info.routine, "realfold");
      EXPECT_EQ(info.message, "a file must hold at most 48 q points: " + d + "/dyn1");
      EXPECT_EQ(info.code, 49);
    } else {
      // With a count of 0 the Gamma matrix in the file is not taken up, so no grid point gets
      // filled and the completeness check stops the run.
      EXPECT_EQ(info.routine, "init");
      EXPECT_EQ(info.message, " missing q-point(s)!");
    }
  }
}
