// potconve and potconvi on atomforge's silicon in the older norm-conserving and RRKJ3 formats:
// the outputs, read back by the unified-format reader, hold the local potential and the
// non-local operator of the run's own readers of the originals; potconvi reads its free-form
// records free-form; the readers' refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "converters/old_format_converters.hpp"
#include "converters/write_upf_v1.hpp"
#include "platform/file_units.hpp"
#include "pseudo/read_ncpp.hpp"
#include "pseudo/read_uspp.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/fatal_stop.hpp"
#include "toolkit/strata_unit.hpp"

using namespace sorvane;
using write_upf_v1::upf_v1_data;
namespace fs = std::filesystem;

namespace {

const std::string data = std::string(SORVANE_TEST_DATA) + "/pseudo/";

struct fatal {
  std::string routine, message;
  int code = 0;
};

fatal stop_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return {e.info.routine, e.info.message, e.info.code};
  }
  return {"(none)", "(no fatal stop)", 0};
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the first occurrence of `from` (which must be there).
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

void open_read(int unit, const fs::path& p) {
  file_units::open_spec spec;
  spec.file = p.string();
  spec.status = "old";
  spec.action = "read";
  spec.form = "formatted";
  ASSERT_EQ(file_units::open(unit, spec), 0) << p;
}

pseudo_types::pseudo_upf read_back(const fs::path& p) {
  pseudo_types::pseudo_upf u;
  radial_grids::radial_grid_type grid;
  int status = 0;
  upf_module::read_upf(u, grid, status, std::nullopt, p.string());
  EXPECT_EQ(status, -1) << "not read as version 1: " << p;
  return u;
}

// sum_ij D_ij beta_i(r_a) beta_j(r_b) over the projectors of angular momentum l, on points
// a, b = 1, 1 + step, ...
std::vector<double> operator_of(const pseudo_types::pseudo_upf& u, int l, int step) {
  std::vector<double> op;
  const int mesh = u.mesh_size, np = u.number_of_proj;
  for (int a = 1; a <= mesh; a += step)
    for (int b = 1; b <= mesh; b += step) {
      double s = 0.0;
      for (int i = 1; i <= np; ++i)
        for (int j = 1; j <= np; ++j)
          if (u.lll(i) == l && u.lll(j) == l) s += u.dij(i, j) * u.beta(a, i) * u.beta(b, j);
      op.push_back(s);
    }
  return op;
}

// Local potential and per-l operator of `got` against `ref`, to the written 12 digits.
void expect_same_potential(const pseudo_types::pseudo_upf& ref, const pseudo_types::pseudo_upf& got,
                           int lmax) {
  ASSERT_EQ(got.mesh_size, ref.mesh_size);
  for (int i = 1; i <= ref.mesh_size; ++i) {
    ASSERT_NEAR(got.r(i), ref.r(i), 1e-11 * ref.r(i)) << i;
    ASSERT_NEAR(got.vloc(i), ref.vloc(i), 1e-11 * std::abs(ref.vloc(i)) + 1e-300) << i;
  }
  for (int l = 0; l <= lmax; ++l) {
    const std::vector<double> a = operator_of(ref, l, 7), b = operator_of(got, l, 7);
    double scale = 0.0;
    for (double x : a) scale = std::max(scale, std::abs(x));
    for (std::size_t k = 0; k < a.size(); ++k)
      ASSERT_NEAR(b[k], a[k], 5e-11 * scale) << "l " << l << " entry " << k;
  }
}

struct OldFormats : testing::Test {
  fs::path dir;
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    dir = fs::temp_directory_path() /
          ("oldfmt_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
           "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    set_fatal_stop_handler({});
    file_units::close(30);
    fs::remove_all(dir);
  }
  fs::path put(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // potconve's steps on `p`; returns the output.
  fs::path potconve(const fs::path& p) {
    open_read(30, p);
    upf_v1_data = {};
    testing::internal::CaptureStdout();
    try {
      read_ncpp_(30);
      convert_ncpp();
    } catch (...) {
      testing::internal::GetCapturedStdout();
      file_units::close(30);
      throw;
    }
    file_units::close(30);
    const fs::path o = p.string() + ".UPF";
    write_upf_v1::write_upf_v1_file(o.string(), 31);
    testing::internal::GetCapturedStdout();
    return o;
  }
  fs::path potconvi(const fs::path& p) {
    open_read(30, p);
    testing::internal::CaptureStdout();
    try {
      read_rrkj(30);
    } catch (...) {
      testing::internal::GetCapturedStdout();
      file_units::close(30);
      throw;
    }
    file_units::close(30);
    upf_v1_data = {};
    convert_rrkj();
    const fs::path o = p.string() + ".UPF";
    write_upf_v1::write_upf_v1_file(o.string(), 31);
    testing::internal::GetCapturedStdout();
    return o;
  }
  pseudo_types::pseudo_upf landed_ncpp(const fs::path& p) {
    pseudo_types::pseudo_upf u;
    open_read(30, p);
    read_ncpp(30, 1, u);
    file_units::close(30);
    return u;
  }
};

TEST_F(OldFormats, PotconveKeepsTheOperatorsOfTheRunReader) {
  const fs::path in = put("Si.ncpp", file_text(data + "Si.ncpp"));
  const pseudo_types::pseudo_upf ref = landed_ncpp(in);
  const pseudo_types::pseudo_upf got = read_back(potconve(in));
  EXPECT_EQ(got.element, "Si");
  EXPECT_FALSE(got.is_ultrasoft);
  EXPECT_EQ(got.z_valence, 4.0);
  EXPECT_EQ(got.number_of_proj, 1);  // s non-local, p local
  EXPECT_EQ(got.lll(1), 0);
  ASSERT_EQ(got.number_of_wfc, 2);
  EXPECT_EQ(got.chi_label(1), "3S");
  EXPECT_EQ(got.chi_label(2), "3P");
  expect_same_potential(ref, got, 1);
  // The projectors end at 10 bohr.
  int beyond = 0;
  for (int i = 1; i <= got.mesh_size; ++i)
    if (got.r(i) > 10.0) {
      ++beyond;
      for (int b = 1; b <= got.number_of_proj; ++b) ASSERT_EQ(got.beta(i, b), 0.0) << i;
    }
  EXPECT_GT(beyond, 100);
}

std::string small_ncpp(int lmax, const std::vector<int>& lchi, const std::vector<double>& oc,
                       const std::string& header_rest = "0    0   F    -1000   F") {
  std::ostringstream s;
  const int mesh = 31;
  s << "PZ\n'Si'  4.0  " << lmax << "  " << header_rest << "\n";
  s << "  14.0  -7.0  0.25  " << mesh << "  " << lchi.size() << "\n";
  for (int l = 0; l <= lmax; ++l) {
    s << " Pseudopot. l=" << l << "\n";
    for (int i = 1; i <= mesh; ++i) s << " " << -1.0 - 0.1 * l - 0.01 * i << (i % 4 ? "" : "\n");
    s << "\n";
  }
  for (std::size_t n = 0; n < lchi.size(); ++n) {
    s << " Wavefunction 3"
      << "SPDF"[lchi[n]] << "\n  " << lchi[n] << "  " << oc[n] << "\n";
    for (int i = 1; i <= mesh; ++i) s << " " << 0.01 * i * (1 + lchi[n]) << (i % 4 ? "" : "\n");
    s << "\n";
  }
  return s.str();
}

// lloc -1000 takes the highest channel: d local, projectors from s and p.
TEST_F(OldFormats, PotconveLocalChannelFromLmax) {
  const fs::path in = put("spd.ncpp", small_ncpp(2, {0, 1, 2}, {2, 2, 0}));
  const pseudo_types::pseudo_upf ref = landed_ncpp(in);
  const pseudo_types::pseudo_upf got = read_back(potconve(in));
  EXPECT_EQ(got.l_max, 1);
  ASSERT_EQ(got.number_of_proj, 2);
  EXPECT_EQ(got.lll(1), 0);
  EXPECT_EQ(got.lll(2), 1);
  expect_same_potential(ref, got, 2);
}

TEST_F(OldFormats, TableReaderRefusals) {
  const std::string si = file_text(data + "Si.ncpp");
  struct bad {
    const char* what;
    std::string text;
    const char* message;
    int code;
  };
  const bad cases[] = {
      {"nlc 3", replaced(si, "    1    0    0   F", "    1    3    0   F"), "Wrong nlc or nnl", 1},
      {"nnl 4", replaced(si, "    1    0    0   F", "    1    0    4   F"), "Wrong nlc or nnl", 1},
      {"lmax 4", replaced(si, "    1    0    0   F", "    4    0    0   F"), "Wrong lmax ", 1},
      {"zp 0", replaced(si, "'Si'  4.0000", "'Si'  0.0000"), "Wrong zp ", 1},
      {"d, p, s", small_ncpp(2, {2, 1, 0}, {0, 2, 2}), "order of wavefunctions", 1},
      {"s with 2.5", small_ncpp(1, {0, 1}, {2.5, 2}), "wrong oc", 1},
      {"p with 6.5", small_ncpp(1, {0, 1}, {2, 6.5}), "wrong oc", 2},
      {"cut table", si.substr(0, si.size() / 2), "pseudo file is empty or wrong", 1},
      {"empty", "", "pseudo file is empty or wrong", 1},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.what);
    const fs::path in = put("bad.ncpp", b.text);
    const fatal f = stop_of([&] { potconve(in); });
    EXPECT_EQ(f.routine, "read_ncpp");
    EXPECT_EQ(f.message, b.message);
    EXPECT_EQ(f.code, b.code);
    EXPECT_FALSE(fs::exists(in.string() + ".UPF"));
  }
  // The limits themselves are accepted: 2 for s, 6 for p.
  for (const std::string& t : {small_ncpp(1, {0, 1}, {2.0, 6.0}), si}) {
    const fs::path in = put("good.ncpp", t);
    EXPECT_EQ(stop_of([&] { potconve(in); }).code, 0);
  }
}

TEST_F(OldFormats, PotconviKeepsTheOperatorsOfTheRunReader) {
  const fs::path in = put("Si.rrkj3", file_text(data + "Si.rrkj3"));
  pseudo_types::pseudo_upf ref;
  open_read(30, in);
  read_uspp_module::readrrkj(30, 1, ref);
  file_units::close(30);
  const pseudo_types::pseudo_upf got = read_back(potconvi(in));
  EXPECT_EQ(got.element, "Si");
  EXPECT_EQ(got.is_ultrasoft, ref.is_ultrasoft);
  EXPECT_EQ(got.z_valence, ref.z_valence);
  ASSERT_EQ(got.number_of_proj, ref.number_of_proj);
  for (int b = 1; b <= ref.number_of_proj; ++b) EXPECT_EQ(got.lll(b), ref.lll(b));
  expect_same_potential(ref, got, 2);
  EXPECT_EQ(got.number_of_wfc, 2);  // the occupied wavefunctions only
}

// A NaN occupation is not greater than 1e-12: that wavefunction is left out like an empty one and
// the occupied ones keep their places (the copy used to take it and write past the arrays).
TEST_F(OldFormats, PotconviLeavesOutANaNOccupation) {
  const std::string si = file_text(data + "Si.rrkj3");
  const pseudo_types::pseudo_upf got =
      read_back(potconvi(put("nan.rrkj3", replaced(si, "3D  3  2  0.00", "3D  3  2   NaN"))));
  ASSERT_EQ(got.number_of_wfc, 2);
  EXPECT_EQ(got.chi_label(1), "3S");
  EXPECT_EQ(got.chi_label(2), "3P");
  EXPECT_EQ(got.oc(1), 2.0);
  EXPECT_EQ(got.oc(2), 2.0);
}

// The RRKJ3 file with its free-form records rewritten (values separated by commas and blanks,
// the four-value lines split in two, no column alignment), the title, valence and mesh lines and
// the wavefunction table kept: potconvi writes the same file as from the original, while the
// run's reader, which takes fixed columns, refuses it.
TEST_F(OldFormats, PotconviReadsItsRecordsFreeForm) {
  const std::string si = file_text(data + "Si.rrkj3");
  std::istringstream in(si);
  std::ostringstream out;
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (n == 1 || n == 5 || n == 6 || (n >= 12 && n <= 17)) {  // fixed-column records
      out << line << "\n";
    } else if (n == 3) {
      ASSERT_EQ(w, (std::vector<std::string>{"F", "F"}));
      out << ".false.,.FALSE.\n";
    } else if (w.size() == 4) {
      out << w[0] << "," << w[1] << "\n" << w[2] << "   " << w[3] << " ,\n";
    } else {
      for (std::size_t k = 0; k < w.size(); ++k) out << (k ? ", " : "") << w[k];
      out << "\n";
    }
  }
  ASSERT_EQ(si.substr(si.find("3S  1  0  2.00") - 1, 1), "\n");
  const fs::path original = potconvi(put("a.rrkj3", si));
  const fs::path free_form = potconvi(put("b.rrkj3", out.str()));
  EXPECT_EQ(file_text(free_form), file_text(original));

  pseudo_types::pseudo_upf ref;
  open_read(30, put("c.rrkj3", out.str()));
  const fatal f = stop_of([&] { read_uspp_module::readrrkj(30, 1, ref); });
  file_units::close(30);
  EXPECT_EQ(f.routine, "readrrkj");
}

// A value that does not read stops with status 1 and writes nothing; the end of the file is the
// input error of the reading itself.
TEST_F(OldFormats, RrkjReadErrorStops) {
  const std::string si = file_text(data + "Si.rrkj3");
  {
    const fs::path in = put("cut.rrkj3", si.substr(0, 2000));
    const fatal f = stop_of([&] { potconvi(in); });
    EXPECT_EQ(f.routine, "read_rrkj");
    EXPECT_NE(f.message.find("ends early"), std::string::npos) << f.message;
    EXPECT_FALSE(fs::exists(in.string() + ".UPF"));
  }
  const std::string cases[] = {
      replaced(si, "    6    6", "    6    x"),  // counts
      replaced(si, "3S  1  0  2.00", "3S  1  x  2.00"),
  };
  for (const std::string& t : cases) {
    const fs::path in = put("bad.rrkj3", t);
    const fatal f = stop_of([&] { potconvi(in); });
    EXPECT_EQ(f.routine, "read_rrkj");
    EXPECT_EQ(f.code, 1);
    EXPECT_NE(f.message.find("error reading pseudopotential file"), std::string::npos) << f.message;
    EXPECT_NE(f.message.find("bad.rrkj3"), std::string::npos) << f.message;
    EXPECT_FALSE(fs::exists(in.string() + ".UPF"));
  }
}

// What a reader cannot use is refused; potconve writes non-finite values as it read them, and
// potconvi and the unified-format readers take lmax as it stands.
TEST_F(OldFormats, ValuesOutsideTheirRangeAreRefused) {
  const std::string rrkj = file_text(data + "Si.rrkj3");
  const std::string ncpp = file_text(data + "Si.ncpp");
  const std::string v1 = file_text(potconvi(put("Si.rrkj3", rrkj)));
  const std::string v2 = file_text(data + "tiny_nc.upf");
  const std::string lmax_line = "    2                  Max angular momentum component";
  enum class reader { potconvi, potconve, upf };
  struct bad {
    const char* what;
    reader by;
    std::string text;
    const char* routine;
    const char* message;
  };
  const bad cases[] = {
      {"upf v1 negative projector l", reader::upf,
       replaced(v1, "    5    2             Beta    L", "    5   -2             Beta    L"),
       "read_pseudo_nl", "negative angular momentum -2 of projector 5"},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.what);
    const fs::path in = put("bad.in", b.text);
    fs::remove(in.string() + ".UPF");
    const fatal f = stop_of([&] {
      if (b.by == reader::potconvi) potconvi(in);
      if (b.by == reader::potconve) potconve(in);
      if (b.by != reader::upf) return;
      pseudo_types::pseudo_upf u;
      radial_grids::radial_grid_type grid;
      int status = 0;
      open_read(30, in);
      upf_module::read_upf(u, grid, status, 30, std::nullopt);
    });
    file_units::close(30);
    // A read stopped by a fatal error leaves the toolkit's record of the unit behind.
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
    EXPECT_EQ(f.routine, b.routine);
    EXPECT_EQ(f.code, 1);
    EXPECT_NE(f.message.find(b.message), std::string::npos) << f.message;
    EXPECT_NE(f.message.find("bad.in"), std::string::npos) << f.message;
    EXPECT_FALSE(fs::exists(in.string() + ".UPF"));
  }
  // potconve writes a value that is not a number as it read it.
  {
    const fs::path in = put("nan.ncpp", replaced(ncpp, "0.53971521141E-23", "NaN"));
    const std::string out = file_text(potconve(in));
    EXPECT_NE(out.find("NaN"), std::string::npos);
  }
  // potconvi writes lmax and the radii as it read them, also an lmax outside the file's channels
  // and a radius that is not a number.
  {
    const fs::path in = put(
        "odd.rrkj3", replaced(replaced(rrkj, "-.74927293025E+01    2", "-.74927293025E+01   99"),
                              "  1.50000000000E+00  1.50000000000E+00  1.40000000000E+00",
                              "                NaN  1.50000000000E+00  1.40000000000E+00"));
    const std::string out = file_text(potconvi(in));
    EXPECT_NE(out.find("   99                  Max angular momentum component"), std::string::npos);
    EXPECT_NE(out.find("NaN"), std::string::npos);
  }
  // The version-1 reader takes l_max as it stands, also one below a projector's l.
  for (const char* lmax : {"   99", "    1"}) {
    SCOPED_TRACE(lmax);
    const fs::path in = put("lmax.in", replaced(v1, lmax_line, lmax + lmax_line.substr(5)));
    pseudo_types::pseudo_upf u;
    radial_grids::radial_grid_type grid;
    int status = 0;
    open_read(30, in);
    upf_module::read_upf(u, grid, status, 30, std::nullopt);
    file_units::close(30);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(u.l_max, std::stoi(lmax));
    EXPECT_EQ(u.nqlc, 2 * u.l_max + 1);
    EXPECT_EQ(u.lll(5), 2);
  }
  // So does the version-2 reader for a norm-conserving file.
  for (const std::string& edited :
       {replaced(v2, "l_max=\"0\"", "l_max=\"4\""), replaced(v2, "l_max=\"0\"", "l_max=\"-2\""),
        replaced(v2, "angular_momentum=\"0\"", "angular_momentum=\"1\"")}) {
    const fs::path in = put("lmax2.in", edited);
    pseudo_types::pseudo_upf u;
    radial_grids::radial_grid_type grid;
    int status = 1;
    open_read(30, in);
    upf_module::read_upf(u, grid, status, 30, std::nullopt);
    file_units::close(30);
    EXPECT_EQ(status, 0);
  }
}

}  // namespace

namespace {

// The label is characters 15-16 of the line before a wavefunction, its second one the capital
// letter of l; otherwise "*" and the letter.
TEST_F(OldFormats, TableLabels) {
  struct label_case {
    const char* line;
    const char* label;
  };
  const label_case cases[] = {{" Wavefunction 3S", "3S"},
                              {" Wavefunction 2s", "*S"},
                              {" Wavefunction", "*S"},
                              {" Wavefunction 3P", "*S"}};
  for (const label_case& lc : cases) {
    SCOPED_TRACE(lc.line);
    std::string t = small_ncpp(1, {0, 1}, {2, 2});
    t = replaced(t, " Wavefunction 3S", lc.line);
    const fs::path in = put("lab.ncpp", t);
    potconve(in);
    EXPECT_EQ(upf_v1_data.els(1), lc.label);
    EXPECT_EQ(upf_v1_data.els(2), "3P");
  }
}

}  // namespace
