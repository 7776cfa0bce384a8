// The XML dynamical-matrix and force-constant files: every block written and read back on every
// process, the optional dielectric blocks, noncollinear geometry, a star of six blocks, negative
// squared frequencies, the force-constant element names of a 2x2x2 mesh, the failures, the
// frozen layouts (golden files under tests/data/phonon) and well-formed XML (xmllint).
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "phonon/output/io_dyn_mat.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_images.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
using cplx = std::complex<double>;

namespace {

constexpr int nat = 2, ntyp = 2, n3 = 3 * nat;
constexpr double ry_to_thz = 3289.8419608358563, ry_to_cmm1 = 109737.31570111268;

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

std::string text_of(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
int count_of(const std::string& text, const std::string& re) {
  const std::regex r(re);
  return static_cast<int>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), r), std::sregex_iterator()));
}

// A geometry of two species with values of few digits, so that files are the same on every
// machine; `shift` makes a second, different data set.
struct geometry {
  int ibrav = 2, nspin = 1;
  std::array<double, 6> celldm{10.2, 0, 0, 0, 0, 0};
  farray<double, 2> at = farray<double, 2>(3, 3), bg = farray<double, 2>(3, 3),
                    tau = farray<double, 2>(3, nat), m_loc = farray<double, 2>(3, nat);
  double omega = 265.302;
  std::vector<std::string> atm{"Si", "Ge"};
  std::vector<double> amass{28.0855, 72.63};
  farray<int, 1> ityp = farray<int, 1>(nat);
  explicit geometry(double shift = 0.0) {
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        at(i, j) = i == j ? 0.0 : 0.5 + shift;
        bg(i, j) = i == j ? -1.0 : 1.0 + shift;
      }
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) {
        tau(i, na) = 0.25 * (na - 1) + shift;
        m_loc(i, na) = 0.5 * i - na;
      }
    ityp(1) = 1, ityp(2) = 2;
  }
};

// Dielectric data: eps(i, j), Z(i, j, na), Raman tensors (j, k, i, na).
struct dielectric {
  farray<double, 2> eps = farray<double, 2>(3, 3);
  farray<double, 3> z = farray<double, 3>(3, 3, nat);
  farray<double, 4> ram = farray<double, 4>(3, 3, 3, nat);
  dielectric() {
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        eps(i, j) = i == j ? 13.5 : 0.125 * (i - j);
        for (int na = 1; na <= nat; ++na) {
          z(i, j, na) = (na == 1 ? 1.0 : -1.0) * (i == j ? 2.5 : 0.0625 * i * j);
          for (int k = 1; k <= 3; ++k) ram(i, j, k, na) = 0.01 * (i + 2 * j + 4 * k) - 0.1 * na;
        }
      }
  }
};

// The matrix of block m: phi(i, j, na, nb).
farray<cplx, 4> block(int m) {
  farray<cplx, 4> phi(3, 3, nat, nat);
  for (int nb = 1; nb <= nat; ++nb)
    for (int na = 1; na <= nat; ++na)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          phi(i, j, na, nb) = cplx(0.125 * i - 0.25 * j + na - 2 * nb + m, 0.0625 * (i - j) * m);
  return phi;
}
std::array<double, 3> qvec(int m) { return {0.5 * m, -0.25 * m, m % 2 == 0 ? 1.0 : 0.0}; }

// Squared frequencies: the first negative (an unstable mode), one exact zero.
farray<double, 1> squared_frequencies() {
  farray<double, 1> w2(n3);
  const double v[n3] = {-4e-6, 0.0, 1e-6, 2.25e-6, 9e-6, 1.6e-5};
  for (int i = 1; i <= n3; ++i) w2(i) = v[i - 1];
  return w2;
}
farray<cplx, 2> displacements() {
  farray<cplx, 2> u(n3, n3);
  for (int j = 1; j <= n3; ++j)
    for (int i = 1; i <= n3; ++i) u(i, j) = cplx(0.5 * (i == j), 0.125 * (i - j));
  return u;
}

// Force constants on an nr1 x nr2 x nr3 mesh, complex with an imaginary part the file drops.
farray<cplx, 5> force_constants(int nr1, int nr2, int nr3) {
  const int nr = nr1 * nr2 * nr3;
  farray<cplx, 5> f(nr, 3, 3, nat, nat);
  for (int nb = 1; nb <= nat; ++nb)
    for (int na = 1; na <= nat; ++na)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          for (int m = 1; m <= nr; ++m)
            f(m, i, j, na, nb) = cplx(0.001 * m - 0.01 * i + 0.1 * j + na - 0.5 * nb, 7.0);
  return f;
}

void write_header(const std::string& base, const geometry& g, int nqs,
                  const io_dyn_mat::dielectric_in& d = {}) {
  io_dyn_mat::write_dyn_mat_header(base, ntyp, nat, g.ibrav, g.nspin, g.celldm, g.at.view(),
                                   g.bg.view(), g.omega, g.atm, g.amass, g.tau.view(),
                                   g.ityp.view(), g.m_loc.view(), nqs, d);
}

// Everything the header reader returns.
struct header_read {
  int ntyp_r = 0, nat_r = 0, ibrav = 0, nspin = 0, nqs = 0;
  geometry g{0.3};  // filled by the reader, starting from other values
  bool lrigid = true, lraman = true;
  farray<double, 2> eps = farray<double, 2>(3, 3);
  farray<double, 3> z = farray<double, 3>(3, 3, nat);
  farray<double, 4> ram = farray<double, 4>(3, 3, 3, nat);
  // dielectric: pass the dielectric arguments; raman: with lraman (initially raman_in).
  void read(const std::string& base, bool with_dielectric, bool raman_in = true) {
    io_dyn_mat::read_dyn_mat_param(base, ntyp_r, nat_r);
    ASSERT_EQ(ntyp_r, ntyp);
    ASSERT_EQ(nat_r, nat);
    eps.fill(-1.0), z.fill(-1.0), ram.fill(-1.0);
    lraman = raman_in;
    io_dyn_mat::dielectric_out d;
    if (with_dielectric)
      d = {.lrigid = &lrigid,
           .epsil = eps.view(),
           .zstareu = z.view(),
           .lraman = &lraman,
           .ramtns = ram.view()};
    io_dyn_mat::read_dyn_mat_header(ntyp, nat, ibrav, nspin, g.celldm, g.at.view(), g.bg.view(),
                                    g.omega, g.atm, g.amass, g.tau.view(), g.ityp.view(),
                                    g.m_loc.view(), nqs, d);
  }
};

void expect_geometry(const geometry& a, const geometry& b, bool with_mag) {
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(a.celldm[i], b.celldm[i]);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      EXPECT_DOUBLE_EQ(a.at(i, j), b.at(i, j));
      EXPECT_DOUBLE_EQ(a.bg(i, j), b.bg(i, j));
    }
  EXPECT_DOUBLE_EQ(a.omega, b.omega);
  for (int nt = 0; nt < ntyp; ++nt) {
    EXPECT_EQ(b.atm[nt], (a.atm[nt] + "   ").substr(0, 3));  // three characters
    EXPECT_DOUBLE_EQ(a.amass[nt], b.amass[nt]);
  }
  for (int na = 1; na <= nat; ++na) {
    EXPECT_EQ(a.ityp(na), b.ityp(na));
    for (int i = 1; i <= 3; ++i) {
      EXPECT_DOUBLE_EQ(a.tau(i, na), b.tau(i, na));
      if (with_mag) {
        EXPECT_DOUBLE_EQ(a.m_loc(i, na), b.m_loc(i, na));
      }
    }
  }
}

// A star of three members without -q: six blocks q1, -q1, q2, -q2, q3, -q3.
void write_star_file(const std::string& base, const geometry& g,
                     const io_dyn_mat::dielectric_in& d) {
  write_header(base, g, 6, d);
  for (int m = 1; m <= 6; ++m) {
    const auto q = qvec(m);
    io_dyn_mat::write_dyn_mat(nat, m, q, block(m).view());
  }
  io_dyn_mat::write_dyn_mat_tail(nat, squared_frequencies().view(), displacements().view());
}

void write_ifc_file(const std::string& base, const geometry& g, int nr1, int nr2, int nr3) {
  write_header(base, g, 1);
  io_dyn_mat::write_ifc(nr1, nr2, nr3, nat, force_constants(nr1, nr2, nr3).view());
}

bool xml_well_formed(const std::string& file) {
  return std::system(("xmllint --noout " + file + " > /dev/null 2>&1").c_str()) == 0;
}

class IoDynMat : public testing::Test {
 protected:
  fatal_stop_handler previous;
  std::string dir;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    dir = "io_dyn_mat_np" + std::to_string(size()) + "/";
    if (rank() == 0) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  void TearDown() override { set_fatal_stop_handler(previous); }
  // The file as the I/O process wrote it, on every process.
  std::string shared_text(const std::string& file) {
    MPI_Barrier(MPI_COMM_WORLD);
    return text_of(file);
  }
};

TEST_F(IoDynMat, StarOfSixBlocksWithDielectricDataReadsBack) {
  const geometry g;
  const dielectric d;
  const bool raman = true;
  write_star_file(
      dir + "star", g,
      {.epsil = d.eps.view(), .zstareu = d.z.view(), .lraman = &raman, .ramtns = d.ram.view()});
  const std::string text = shared_text(dir + "star.xml");
  EXPECT_EQ(count_of(text, "<DYNAMICAL_MAT_\\.[1-6]>"), 6);
  EXPECT_EQ(count_of(text, "<DYNAMICAL_MAT_\\."), 6);
  EXPECT_EQ(count_of(text, "<STARTING_MAG_"), 0);  // one spin component: no moments
  EXPECT_EQ(count_of(text, "<RAMAN_S_ALPHA\\.[12]\\.[123] "), 6);
  // The geometry, then the dielectric block, the matrices and the frequencies, in that order.
  const auto pos = [&](const char* s) { return text.find(s); };
  EXPECT_LT(pos("<GEOMETRY_INFO>"), pos("<DIELECTRIC_PROPERTIES>"));
  EXPECT_LT(pos("<DIELECTRIC_PROPERTIES>"), pos("<DYNAMICAL_MAT_.1>"));
  EXPECT_LT(pos("<DYNAMICAL_MAT_.6>"), pos("<FREQUENCIES_THZ_CMM1>"));
  EXPECT_NE(pos("<ATOM.2 SPECIES=\"Ge \" INDEX=\"2\" TAU="), std::string::npos);
  if (rank() == 0) EXPECT_TRUE(xml_well_formed(dir + "star.xml"));

  header_read h;
  h.read(dir + "star", true, true);
  EXPECT_EQ(h.ibrav, g.ibrav);
  EXPECT_EQ(h.nspin, 1);
  EXPECT_EQ(h.nqs, 6);
  expect_geometry(g, h.g, false);
  EXPECT_TRUE(h.lrigid);
  EXPECT_TRUE(h.lraman);
  const double conv = g.omega / (4.0 * std::acos(-1.0)) * 0.2800285180911043;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      EXPECT_DOUBLE_EQ(h.eps(i, j), d.eps(i, j));
      for (int na = 1; na <= nat; ++na) {
        EXPECT_DOUBLE_EQ(h.z(i, j, na), d.z(i, j, na));
        // The Raman tensors come back as stored: omega / (4 pi) times, in square angstrom.
        for (int k = 1; k <= 3; ++k)
          EXPECT_NEAR(h.ram(i, j, k, na), d.ram(i, j, k, na) * conv, 1e-14);
      }
    }
  // Any block can be read, in any order.
  for (int m : {4, 1, 6, 2, 3, 5}) {
    std::array<double, 3> q{};
    farray<cplx, 4> phi(3, 3, nat, nat);
    io_dyn_mat::read_dyn_mat(nat, m, q, phi.view());
    const auto qw = qvec(m);
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(q[c], qw[c]) << m;
    const auto pw = block(m);
    for (std::size_t k = 0; k < phi.size(); ++k) EXPECT_EQ(phi.data()[k], pw.data()[k]) << m;
  }
  farray<double, 1> om(n3);
  farray<cplx, 2> u(n3, n3);
  io_dyn_mat::read_dyn_mat_tail(nat, om.view(), u.view());
  const auto w2 = squared_frequencies();
  const auto uw = displacements();
  for (int nu = 1; nu <= n3; ++nu) {
    const double f = std::copysign(std::sqrt(std::abs(w2(nu))), w2(nu));
    EXPECT_NEAR(om(nu), f, 1e-15 * std::abs(f) + 1e-20);
    for (int mu = 1; mu <= n3; ++mu) EXPECT_EQ(u(mu, nu), uw(mu, nu));
  }
  EXPECT_LT(om(1), 0.0);  // the unstable mode stays negative
  EXPECT_EQ(om(2), 0.0);
  // Both values of the unstable mode in the file are negative: THz and cm-1.
  const std::regex omega1("<OMEGA\\.1 [^>]*>\\s*(\\S+)\\s+(\\S+)\\s*</OMEGA\\.1>");
  std::smatch mm;
  ASSERT_TRUE(std::regex_search(text, mm, omega1));
  EXPECT_NEAR(std::stod(mm[1]), -0.002 * ry_to_thz, 1e-12);
  EXPECT_NEAR(std::stod(mm[2]), -0.002 * ry_to_cmm1, 1e-10);
}

// The optional parts of the dielectric block, one row per layout of the file.
TEST_F(IoDynMat, OptionalDielectricBlocksTable) {
  const geometry g;
  const dielectric d;
  struct row {
    const char* name;
    bool eps, zstar, raman_written, raman_in;
    bool lrigid, eps_back, z_back, raman_back, lraman_out;
  };
  const row rows[] = {
      {"none", false, false, false, true, false, false, false, false, true},
      {"none_noraman", false, false, false, false, false, false, false, false, false},
      {"eps_only", true, false, false, true, true, true, false, false, false},
      {"eps_zstar", true, true, false, true, true, true, true, false, false},
      {"all", true, true, true, true, true, true, true, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string base = dir + r.name;
    io_dyn_mat::dielectric_in in;
    const bool on = r.raman_written;
    if (r.eps) in.epsil = d.eps.view();
    if (r.zstar) in.zstareu = d.z.view();
    if (r.eps) in.lraman = &on, in.ramtns = d.ram.view();
    write_star_file(base, g, in);
    const std::string text = shared_text(base + ".xml");
    EXPECT_EQ(count_of(text, "<DIELECTRIC_PROPERTIES>"), r.eps ? 1 : 0);
    EXPECT_EQ(count_of(text, "<ZSTAR>"), r.zstar ? 1 : 0);
    EXPECT_EQ(count_of(text, "<RAMAN_TENSOR_A2>"), r.raman_written ? 1 : 0);

    header_read h;
    h.read(base, true, r.raman_in);
    EXPECT_EQ(h.lrigid, r.lrigid);
    // lraman: kept as passed without a dielectric block, else whether the tensors were found.
    EXPECT_EQ(h.lraman, r.lraman_out);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(h.eps(i, j), r.eps_back ? d.eps(i, j) : 0.0);
        for (int na = 1; na <= nat; ++na) {
          EXPECT_EQ(h.z(i, j, na), r.z_back ? d.z(i, j, na) : 0.0);
          const double conv = g.omega / (4.0 * std::acos(-1.0)) * 0.2800285180911043;
          EXPECT_NEAR(h.ram(i, j, 2, na), r.raman_back ? d.ram(i, j, 2, na) * conv : 0.0, 1e-14);
        }
      }
    io_dyn_mat::read_dyn_mat_tail(nat);
  }
}

TEST_F(IoDynMat, NoncollinearGeometryHasMomentsAfterEachAtom) {
  geometry g;
  g.nspin = 4;
  write_star_file(dir + "nc", g, {});
  const std::string text = shared_text(dir + "nc.xml");
  EXPECT_EQ(count_of(text, "<STARTING_MAG_\\.[12] "), nat);
  EXPECT_LT(text.find("<ATOM.1 "), text.find("<STARTING_MAG_.1 "));
  EXPECT_LT(text.find("<STARTING_MAG_.1 "), text.find("<ATOM.2 "));
  EXPECT_LT(text.find("<ATOM.2 "), text.find("<STARTING_MAG_.2 "));
  header_read h;
  h.read(dir + "nc", false);
  EXPECT_EQ(h.nspin, 4);
  expect_geometry(g, h.g, true);
  io_dyn_mat::read_dyn_mat_tail(nat);
  if (rank() == 0) EXPECT_TRUE(xml_well_formed(dir + "nc.xml"));
}

TEST_F(IoDynMat, ForceConstantsOnTwoByTwoByTwoMesh) {
  const geometry g;
  write_ifc_file(dir + "fc", g, 2, 2, 2);
  const std::string text = shared_text(dir + "fc.xml");
  EXPECT_EQ(count_of(text, "<s_s1_m1_m2_m3\\.[12]\\.[12]\\.[12]\\.[12]\\.[12]>"), 32);
  EXPECT_EQ(count_of(text, "<IFC "), 32);
  const auto first = text.find("<s_s1_m1_m2_m3.");
  ASSERT_NE(first, std::string::npos);
  const std::string name1 = "<s_s1_m1_m2_m3.1.1.1.1.1>\n", name2 = "<s_s1_m1_m2_m3.1.1.2.1.1>\n";
  EXPECT_EQ(text.substr(first, name1.size()), name1);
  const auto second = text.find("<s_s1_m1_m2_m3.", first + 1);
  EXPECT_EQ(text.substr(second, name2.size()), name2);
  if (rank() == 0) EXPECT_TRUE(xml_well_formed(dir + "fc.xml"));

  // The reader with the dielectric arguments on a file without them: zeros.
  header_read h;
  h.read(dir + "fc", true);
  EXPECT_FALSE(h.lrigid);
  for (double x : h.eps) EXPECT_EQ(x, 0.0);
  for (double x : h.z) EXPECT_EQ(x, 0.0);
  int nr1 = 0, nr2 = 0, nr3 = 0;
  io_dyn_mat::read_ifc_param(nr1, nr2, nr3);
  EXPECT_EQ(nr1 * 100 + nr2 * 10 + nr3, 222);
  farray<double, 5> f(8, 3, 3, nat, nat);
  io_dyn_mat::read_ifc(2, 2, 2, nat, f.view());
  const auto fw = force_constants(2, 2, 2);
  for (std::size_t k = 0; k < f.size(); ++k) EXPECT_DOUBLE_EQ(f.data()[k], fw.data()[k].real());
}

// A mesh with unequal sides: the mesh index runs m1 fastest.
TEST_F(IoDynMat, ForceConstantMeshIndexOrder) {
  const geometry g;
  write_ifc_file(dir + "fc3", g, 3, 1, 2);
  const std::string text = shared_text(dir + "fc3.xml");
  EXPECT_EQ(count_of(text, "<s_s1_m1_m2_m3\\."), 4 * 6);
  // Element (na, nb, m1, m2, m3) = (2, 1, 3, 1, 2) holds mesh index 3 + 3 * 1 = 6.
  const std::regex e("<s_s1_m1_m2_m3\\.2\\.1\\.3\\.1\\.2>\\s*<IFC [^>]*>\\s*(\\S+)");
  std::smatch mm;
  ASSERT_TRUE(std::regex_search(text, mm, e));
  EXPECT_DOUBLE_EQ(std::stod(mm[1]), force_constants(3, 1, 2)(6, 1, 1, 2, 1).real());
  header_read h;
  h.read(dir + "fc3", false);
  int nr1 = 0, nr2 = 0, nr3 = 0;
  io_dyn_mat::read_ifc_param(nr1, nr2, nr3);
  EXPECT_EQ(nr1 * 100 + nr2 * 10 + nr3, 312);
  farray<double, 5> f(6, 3, 3, nat, nat);
  io_dyn_mat::read_ifc(3, 1, 2, nat, f.view());
  EXPECT_DOUBLE_EQ(f(6, 1, 1, 2, 1), force_constants(3, 1, 2)(6, 1, 1, 2, 1).real());
}

// The readers pass the values on as the file holds them: a geometry that is not finite and a
// negative number of q points reach the caller, which judges them.
TEST_F(IoDynMat, ValuesAreReadAsTheyStand) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  geometry g;
  g.omega = nan;
  g.celldm[1] = std::numeric_limits<double>::infinity();
  g.tau(1, 2) = nan;
  write_header(dir + "v", g, -1);
  const std::array<double, 3> q = {nan, 0.0, 0.5};
  io_dyn_mat::write_dyn_mat(nat, 1, q, block(1).view());
  io_dyn_mat::write_dyn_mat_tail(nat, squared_frequencies().view(), displacements().view());
  header_read h;
  h.read(dir + "v", false);
  EXPECT_EQ(h.nqs, -1);
  EXPECT_TRUE(std::isnan(h.g.omega));
  EXPECT_TRUE(std::isinf(h.g.celldm[1]));
  EXPECT_TRUE(std::isnan(h.g.tau(1, 2)));
  EXPECT_DOUBLE_EQ(h.g.tau(2, 2), g.tau(2, 2));
  std::array<double, 3> xq{};
  farray<cplx, 4> phi(3, 3, nat, nat);
  io_dyn_mat::read_dyn_mat(nat, 1, xq, phi.view());
  EXPECT_TRUE(std::isnan(xq[0]));
  EXPECT_DOUBLE_EQ(xq[2], 0.5);
  io_dyn_mat::read_dyn_mat_tail(nat);
}

TEST_F(IoDynMat, Failures) {
  // u without omega.
  const geometry g;
  write_star_file(dir + "f", g, {});
  header_read h;
  h.read(dir + "f", false);
  farray<cplx, 2> u(n3, n3);
  const auto s = stop_of([&] { io_dyn_mat::read_dyn_mat_tail(nat, std::nullopt, u.view()); });
  EXPECT_EQ(s.routine, "read_dyn_mat_tail");
  EXPECT_EQ(s.message, "omega must be present to read u");
  EXPECT_EQ(s.code, 1);
  io_dyn_mat::read_dyn_mat_tail(nat);
  // A file that does not exist: every process stops together.
  int ntyp_r = 0, nat_r = 0;
  const auto m = stop_of([&] { io_dyn_mat::read_dyn_mat_param(dir + "missing", ntyp_r, nat_r); });
  EXPECT_EQ(m.routine, "read_dyn_mat_param");
  EXPECT_EQ(m.message, "error opening the dyn mat file ");
  // A directory that does not exist cannot take a file.
  const auto w = stop_of([&] { write_header(dir + "no/such/dir/x", g, 1); });
  EXPECT_EQ(w.routine, "write_dyn_mat_header");
  EXPECT_EQ(w.message, "error opening the dyn mat file ");
}

// The layouts the force-constant tools read are frozen: the files written from fixed data equal
// the golden files byte for byte, and the golden files read back to that data.
TEST_F(IoDynMat, GoldenLayouts) {
  const std::string golden = std::string(SORVANE_TEST_DATA) + "/phonon/";
  const geometry g;
  const dielectric d;
  const bool raman = true;
  write_star_file(
      dir + "golden_dyn", g,
      {.epsil = d.eps.view(), .zstareu = d.z.view(), .lraman = &raman, .ramtns = d.ram.view()});
  geometry gnc;
  gnc.nspin = 4;
  write_header(dir + "golden_nc", gnc, 1);
  io_dyn_mat::write_dyn_mat(nat, 1, qvec(1), block(1).view());
  io_dyn_mat::write_dyn_mat_tail(nat, squared_frequencies().view(), displacements().view());
  write_ifc_file(dir + "golden_ifc", g, 2, 2, 2);
  MPI_Barrier(MPI_COMM_WORLD);
  // A deliberate change of layout: SORVANE_REGEN_GOLDEN=1 replaces the golden files.
  if (std::getenv("SORVANE_REGEN_GOLDEN") != nullptr && rank() == 0) {
    fs::create_directories(golden);
    for (const char* f : {"golden_dyn", "golden_nc", "golden_ifc"})
      fs::copy_file(dir + f + ".xml", golden + f + ".xml", fs::copy_options::overwrite_existing);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  for (const char* f : {"golden_dyn", "golden_nc", "golden_ifc"}) {
    SCOPED_TRACE(f);
    const std::string want = text_of(golden + f + ".xml");
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(text_of(dir + f + ".xml"), want);
  }
  // The golden files read back.
  header_read h;
  h.read(golden + "golden_dyn", true, true);
  expect_geometry(g, h.g, false);
  EXPECT_EQ(h.nqs, 6);
  EXPECT_DOUBLE_EQ(h.z(3, 2, 2), d.z(3, 2, 2));
  std::array<double, 3> q{};
  farray<cplx, 4> phi(3, 3, nat, nat);
  io_dyn_mat::read_dyn_mat(nat, 5, q, phi.view());
  EXPECT_EQ(phi(2, 3, 1, 2), block(5)(2, 3, 1, 2));
  io_dyn_mat::read_dyn_mat_tail(nat);
  h.read(golden + "golden_ifc", false);
  int nr1 = 0, nr2 = 0, nr3 = 0;
  io_dyn_mat::read_ifc_param(nr1, nr2, nr3);
  farray<double, 5> f(8, 3, 3, nat, nat);
  io_dyn_mat::read_ifc(nr1, nr2, nr3, nat, f.view());
  EXPECT_DOUBLE_EQ(f(7, 2, 3, 2, 1), force_constants(2, 2, 2)(7, 2, 3, 2, 1).real());
}

}  // namespace
