#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/gvect.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/cell_base.hpp"

using namespace sorvane;

namespace {

// Runs max_ngm_set on the |G|^2 list gg (units of tpiba2) and returns its line on unit 6.
std::string run_max_ngm(const std::vector<double>& gg, double tpiba2, double cutoff) {
  gvect::ngm = static_cast<int>(gg.size());
  gvect::gg = farray<double, 1>(std::max<long>(gg.size(), 1));
  for (std::size_t i = 0; i < gg.size(); ++i) gvect::gg(static_cast<long>(i) + 1) = gg[i];
  cell_base::tpiba2 = tpiba2;
  wannier_gw::ecutoff_global = cutoff;
  file_units::open_spec spec;
  spec.file = "max_ngm.out";
  spec.status = "replace";
  EXPECT_EQ(file_units::open(6, spec), 0);
  wannier_gw::max_ngm_set();
  file_units::close(6);
  file_units::reconnect_standard(6);
  std::ifstream in("max_ngm.out");
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

TEST(WannierGw, MaxNgmCountsTheLeadingVectorsBelowTheCutoff) {
  // |G|^2 tpiba2 in Ry: 0, 1.5, 1.5, 3, 6 with tpiba2 = 1.5.
  const std::vector<double> gg = {0.0, 1.0, 1.0, 2.0, 4.0};
  struct row {
    double cutoff;
    int expected;
  };
  const row table[] = {
      {-1.0, 0},   // below the first vector (G = 0 has energy 0, not below -1)
      {0.0, 0},    // exactly at the first: not counted
      {1.0, 1},    // between the first and second
      {1.5, 1},    // exactly at the second shell: not counted
      {2.9, 3},    // the whole second shell
      {6.0, 4},    // at the last vector
      {100.0, 5},  // above all: ngm
  };
  for (const row& r : table) {
    const std::string line = run_max_ngm(gg, 1.5, r.cutoff);
    EXPECT_EQ(wannier_gw::max_ngm, r.expected) << r.cutoff;
    std::istringstream words(line);
    std::string label;
    int m = -1, n = -1;
    words >> label >> m >> n;
    EXPECT_EQ(label, "MAX_NGM:") << line;
    EXPECT_EQ(m, r.expected) << line;
    EXPECT_EQ(n, 5) << line;
  }
  // The walk stops at the first vector not below the cutoff, even if later ones are.
  EXPECT_EQ((run_max_ngm({0.0, 3.0, 1.0}, 1.0, 2.0), wannier_gw::max_ngm), 1);
  // No G vectors on this process.
  const std::string none = run_max_ngm({}, 1.0, 10.0);
  std::istringstream words(none);
  std::string label;
  int m = -1, n = -1;
  words >> label >> m >> n;
  EXPECT_EQ(label, "MAX_NGM:");
  EXPECT_EQ(m, 0);
  EXPECT_EQ(n, 0);
}

TEST(WannierGw, RecordsShareAndReleaseTheirMatrices) {
  wannier_gw::real_matrix_pointer a;
  a.p = std::make_shared<farray<double, 2>>(3, 2);
  (*a.p)(2, 1) = 7.0;
  wannier_gw::real_matrix_pointer b = a;  // the same matrix
  (*b.p)(2, 1) = 8.0;
  EXPECT_EQ((*a.p)(2, 1), 8.0);
  wannier_gw::free_real(a);
  EXPECT_FALSE(a.p);
  wannier_gw::complex_matrix_pointer c;
  c.p = std::make_shared<farray<std::complex<double>, 2>>(2, 2);
  wannier_gw::free_complex(c);
  EXPECT_FALSE(c.p);
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  EXPECT_THROW(wannier_gw::free_complex(c), fatal_stop_error);
  EXPECT_THROW(wannier_gw::free_real(a), fatal_stop_error);
  set_fatal_stop_handler({});
  const wannier_gw::optimal_options o{true, 0, 2, 1e-3};
  const wannier_gw::optimal_options copy = o;
  EXPECT_TRUE(copy.zero_threshold);
  EXPECT_EQ(copy.gs_option, 2);
  EXPECT_EQ(copy.threshold, 1e-3);
}
