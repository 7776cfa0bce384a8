#include <gtest/gtest.h>

#include "savedrun/read_file.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

using namespace sorvane;

// The spin layout of a loaded run and its derived counts, for every kind of saved run.
TEST(ReadFileSteps, SpinLayoutAndDerivedCounts) {
  struct row {
    bool lsda, noncolin, domag;
    int nspin, npol, current_spin, nspin_mag, nspin_channels, nspin_grad;
  };
  const row table[] = {
      {false, false, false, 1, 1, 1, 1, 1, 1},  // unpolarized
      {true, false, false, 2, 1, 2, 2, 2, 2},   // collinear spin: the current spin is kept
      {false, true, false, 4, 2, 1, 1, 1, 1},   // noncollinear without magnetization
      {false, true, true, 4, 2, 1, 4, 1, 2},    // noncollinear with magnetization
  };
  for (const row& r : table) {
    spin_layout::lsda = r.lsda;
    noncollin_module::noncolin = r.noncolin;
    noncollin_module::domag = r.domag;
    spin_layout::current_spin = 2;
    read_file_steps::set_spin_layout();
    read_file_steps::set_spin_counts();
    SCOPED_TRACE(testing::Message() << r.lsda << r.noncolin << r.domag);
    EXPECT_EQ(spin_layout::nspin, r.nspin);
    EXPECT_EQ(noncollin_module::npol, r.npol);
    EXPECT_EQ(spin_layout::current_spin, r.current_spin);
    EXPECT_EQ(spin_layout::nspin_mag, r.nspin_mag);
    EXPECT_EQ(spin_layout::nspin_channels, r.nspin_channels);
    EXPECT_EQ(spin_layout::nspin_grad, r.nspin_grad);
  }
}
