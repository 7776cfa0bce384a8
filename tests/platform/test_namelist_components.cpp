// Components of a derived-type variable given by name in a namelist ("star%open = .true.").
#include <gtest/gtest.h>

#include <string>

#include "platform/namelist.hpp"

namespace namelist = sorvane::namelist;

TEST(NamelistComponents, ComponentNamesAreReadAndKeptApart) {
  bool open = false, pat = true;
  std::string ext = "none";
  int n = 0;
  namelist::group g("inputph");
  g.add("drho_star%open", open).add("drho_star%pat", pat).add("drho_star%ext", ext).add("n", n);
  // Several assignments on one line: the value of one ends where the next component starts.
  const namelist::result r = namelist::read_string(
      "&inputph\n  DRHO_STAR%OPEN = .true., drho_star%ext = 'rho' drho_star%pat=.false., n = "
      "3\n/\n",
      g);
  ASSERT_EQ(r.iostat, 0) << r.message;
  EXPECT_TRUE(open);
  EXPECT_FALSE(pat);
  EXPECT_EQ(ext, "rho");
  EXPECT_EQ(n, 3);
  // A component that is not registered is an unknown name.
  const namelist::result bad = namelist::read_string("&inputph\n drho_star%dir = 'x'\n/\n", g);
  EXPECT_NE(bad.iostat, 0);
}
