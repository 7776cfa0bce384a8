// The pieces of the locorb writers that need no saved run: the encoding of one matrix element,
// the grouping of the functions into AMULET basis blocks and the orbital codes.
#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

#include "postproc/wannier/locorb_writers.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace wn = sorvane::wannier_new;

namespace {

const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

wn::wannier_data function(int atom, int l, int m) {
  wn::wannier_data d;
  d.iatom = atom;
  d.ning = 1;
  d.ing[0].l = l;
  d.ing[0].m = m;
  return d;
}

TEST(LocorbWriters, MatrixElementEncoding) {
  struct row {
    std::complex<double> e;
    std::string line;
  };
  const row rows[] = {
      {{1.5, -2.25}, "   1.50000000  -2.25000000"},
      {{-3.0, 5e-9}, "  -3.00000000 0."},             // a purely real element
      {{9.9e-9, 0.125}, " 0.   0.12500000"},          // a purely imaginary one
      {{-9.9e-9, 9.9e-9}, " 0. 0."},                  // both parts below 1e-8
      {{1e-8, -1e-8}, "   0.00000001  -0.00000001"},  // 1e-8 itself is kept
      {{-123.456789012, 0.0}, "-123.45678901 0."},
  };
  for (const row& r : rows) EXPECT_EQ(matrix_element_line(r.e), r.line) << r.e;
}

TEST(LocorbWriters, BasisBlocks) {
  // Five d functions of atom 2, three p functions of the same atom, one p function of atom 3,
  // an s function of atom 3 and another s function of atom 1.
  std::vector<wn::wannier_data> wan;
  for (int m = 1; m <= 5; ++m) wan.push_back(function(2, 2, m));
  for (int m = 1; m <= 3; ++m) wan.push_back(function(2, 1, m));
  wan.push_back(function(3, 1, 2));
  wan.push_back(function(3, 0, 1));
  wan.push_back(function(1, 0, 1));
  const basis_blocks b = split_basis_into_blocks(wan);
  ASSERT_EQ(b.count, 5);
  const int size[] = {5, 3, 1, 1, 1}, l[] = {2, 1, 1, 0, 0}, atom[] = {2, 2, 3, 3, 1},
            start[] = {1, 6, 9, 10, 11};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(b.size[k], size[k]) << k;
    EXPECT_EQ(b.l[k], l[k]) << k;
    EXPECT_EQ(b.atom[k], atom[k]) << k;
    EXPECT_EQ(b.start[k], start[k]) << k;
    for (int f = 0; f < size[k]; ++f) EXPECT_EQ(b.functions[k][f], start[k] + f);
  }
  EXPECT_EQ(b.l[5], -1) << "unused blocks keep l = -1";

  // The codes of the d and p blocks.
  std::vector<int> codes;
  for (int k = 0; k < 2; ++k)
    for (int f = 0; f < b.size[k]; ++f) {
      const auto& g = wan[b.functions[k][f] - 1].ing[0];
      codes.push_back(amulet_orbital_code(g.l, g.m));
    }
  EXPECT_EQ(codes, (std::vector<int>{7, 8, 6, 9, 5, 3, 4, 2}));

  const basis_blocks one =
      split_basis_into_blocks(std::vector<wn::wannier_data>{function(4, 3, 7)});
  EXPECT_EQ(one.count, 1);
  EXPECT_EQ(one.size[0], 1);
  EXPECT_EQ(one.atom[0], 4);
}

TEST(LocorbWriters, OrbitalCodes) {
  const std::vector<int> f = {13, 14, 12, 15, 11, 16, 10};
  for (int m = 1; m <= 7; ++m) EXPECT_EQ(amulet_orbital_code(3, m), f[m - 1]);
  EXPECT_EQ(amulet_orbital_code(0, 1), 1);
  for (auto [l, m] : {std::pair{4, 1}, {1, 0}, {1, 4}, {0, 2}, {-1, 1}})
    EXPECT_EQ(amulet_orbital_code(l, m), 0) << l << " " << m;
}

TEST(LocorbWriters, MoreThan25BlocksRefused) {
  // Functions on alternating atoms: every one starts a block.
  std::vector<wn::wannier_data> wan;
  for (int i = 1; i <= 26; ++i) wan.push_back(function(1 + i % 2, 0, 1));
  const fatal_stop_info info = stop_of([&] { split_basis_into_blocks(wan); });
  EXPECT_EQ(info.routine, "split_basis_into_blocks");
  EXPECT_EQ(info.message, "more than 25 blocks of functions");
  EXPECT_EQ(split_basis_into_blocks(std::span(wan).first(25)).count, 25);
}

}  // namespace
