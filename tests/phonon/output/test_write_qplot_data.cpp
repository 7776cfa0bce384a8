// The plot data of a qplot run: the ".freq" layout (header, coordinates, six values a line),
// unstable modes as negative frequencies, an older file replaced, one ".elph.N" file per
// broadening, nothing written for an unfinished list, and the call without qplot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "phonon/driver/phcom.hpp"
#include "phonon/output/write_qplot_data.hpp"
#include "structure/ions_base.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

// Runs write_qplot_data on small made-up phonon states and compares the files it leaves in the
// temporary directory with text rebuilt here from the same global arrays. The fixture sets the
// switches before a test and clears its files afterwards, while each test calls state() first and
// then changes what its case needs. Registration happens during static initialisation, before the
// tests start, and googletest owns the environment from then on.
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

std::string text_of(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
std::string f10(double x, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%10.*f", decimals, x);
  return b;
}

class QplotData : public testing::Test {
 protected:
  std::string base;
  void SetUp() override {
    // The process number keeps test processes that run at the same time from sharing files.
    base = (fs::temp_directory_path() / ("qplot_" + std::to_string(getpid()))).string();
    control_ph::qplot = true;
    el_phon::elph_simple = false;
  }
  void TearDown() override {
    // remove returns false for a file that does not exist, so tests that write nothing need no
    // special case.
    for (const char* s : {".freq", ".elph.1", ".elph.2"}) fs::remove(base + s);
    control_ph::qplot = false;
    el_phon::elph_simple = false;
  }
  // nat atoms, two q points, squared frequencies w2(i, iq) = sign * (i iq 1e-6)^... given.
  void state(int nat) {
    ions_base::nat = nat;
    disp::nqs = 2;
    disp::x_q = farray<double, 2>(3, 2);
    disp::x_q(1, 2) = 1.0;
    disp::x_q(2, 2) = -0.5;
    disp::done_iq = farray<bool, 1>(2);
    disp::done_iq.fill(true);
    disp::omega_disp = farray<double, 2>(3 * nat, 2);
    // Mode i of point iq gets the root i * 1e-3 * sqrt(iq): mode 2 of point 1 has w2 = 4e-6, hence
    // 2e-3 before conversion.
    for (int iq = 1; iq <= 2; ++iq)
      for (int i = 1; i <= 3 * nat; ++i) disp::omega_disp(i, iq) = 1e-6 * i * i * iq;
    disp::omega_disp(1, 1) = -4e-6;  // unstable
  }
  double freq(int i, int iq) {
    const double w2 = disp::omega_disp(i, iq);
    // The root is taken of the magnitude and the sign put back, so -4e-6 gives -2e-3 and, after
    // the factor, -219.4746.
    return std::copysign(std::sqrt(std::abs(w2)), w2) * 109737.31570111268;
  }
};

TEST_F(QplotData, FreqFileLayouts) {
  // With 6, 3 and 9 modes the values fill one line exactly, part of one line, or one line and a
  // half.
  for (int nat : {2, 1, 3}) {
    SCOPED_TRACE(nat);
    state(nat);
    {  // An older, longer file is replaced.
      std::ofstream old(base + ".freq");
      for (int k = 0; k < 50; ++k) old << "old line\n";
    }
    // The trailing blanks must not become part of the file name, since the result is read back
    // without them.
    write_qplot_data(base + "   ");
    std::string want = " &plot nbnd=" +
                       std::string(nat == 1   ? "   3"
                                   : nat == 2 ? "   6"
                                              : "   9") +
                       ", nks=   2 /\n";
    for (int iq = 1; iq <= 2; ++iq) {
      want += "          " + f10(disp::x_q(1, iq), 6) + f10(disp::x_q(2, iq), 6) +
              f10(disp::x_q(3, iq), 6) + "\n";
      for (int i = 1; i <= 3 * nat; ++i) {
        want += f10(freq(i, iq), 4);
        // One condition covers both line ends, so 6 modes give a single newline and no empty line
        // after it.
        if (i % 6 == 0 || i == 3 * nat) want += "\n";
      }
    }
    EXPECT_EQ(text_of(base + ".freq"), want);
    EXPECT_LT(freq(1, 1), 0.0);
    EXPECT_NE(want.find(f10(-2e-3 * 109737.31570111268, 4)), std::string::npos);
  }
}

TEST_F(QplotData, LinewidthFilesPerBroadening) {
  state(2);
  el_phon::elph_simple = true;
  el_phon::el_ph_nsigma = 2;
  disp::gamma_disp = farray<double, 3>(6, 2, 2);
  // Mode, broadening and point each show in the value, so a swapped index changes the text: mode
  // 3, broadening 2, point 2 gives 22.03.
  for (int iq = 1; iq <= 2; ++iq)
    for (int is = 1; is <= 2; ++is)
      for (int i = 1; i <= 6; ++i) disp::gamma_disp(i, is, iq) = 0.01 * i + is + 10 * iq;
  write_qplot_data(base);
  for (int is = 1; is <= 2; ++is) {
    const std::string t = text_of(base + ".elph." + std::to_string(is));
    ASSERT_FALSE(t.empty()) << is;
    EXPECT_EQ(t.substr(0, t.find('\n')), " &plot nbnd=   6, nks=   2 /");
    std::string line2;
    for (int i = 1; i <= 6; ++i) line2 += f10(disp::gamma_disp(i, is, 2), 4);
    // The newlines on both sides demand a whole line; for broadening 1 it runs from 21.0100 to
    // 21.0600.
    EXPECT_NE(t.find("\n" + line2 + "\n"), std::string::npos) << t;
  }
  EXPECT_FALSE(fs::exists(base + ".elph.3"));
}

TEST_F(QplotData, UnfinishedListWritesNothing) {
  state(2);
  // One open point out of two is enough to hold back the file.
  disp::done_iq(2) = false;
  write_qplot_data(base);
  EXPECT_FALSE(fs::exists(base + ".freq"));
}

TEST_F(QplotData, WithoutQplotIsFatal) {
  state(2);
  control_ph::qplot = false;
  const auto s = stop_of([&] { write_qplot_data(base); });
  EXPECT_EQ(s.routine, "write_qplot_data");
  EXPECT_EQ(s.message, "called in the wrong case");
  EXPECT_EQ(s.code, 1);
}

}  // namespace
