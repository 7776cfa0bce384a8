// The pieces of stage 3 outside the whole runs (check_quasiel_pola.py): the partially occupied
// pairs of add_partial_pola against their sum written out, a degenerate pair contributing
// nothing (no division by zero), the refusal of data of another basis; the checkpoint file
// "restart_polaw" absent, written as two records of one integer and read back.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>

#include "gw/screening/polarization_lanczos.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/gw/gwmodel.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fs = std::filesystem;

namespace {

struct occupations {
  wannier_u wu;
  partial_occ po;
};

// nums states, the first occ_min fully occupied; energies e; spin channels nspin (data of the
// last channel differ by 0.01).
occupations make(const std::vector<double>& e, const std::vector<double>& f, int occ_min, int numpw,
                 int nspin) {
  occupations o;
  const int nums = int(e.size());
  o.wu.nspin = nspin;
  o.wu.nums = nums;
  o.wu.ene.allocate(nums, nspin);
  for (int s = 1; s <= nspin; ++s)
    for (int i = 1; i <= nums; ++i) o.wu.ene(i, s) = e[i - 1] + 0.01 * (s - 1);
  o.po.nums = nums;
  o.po.nums_occ_min = occ_min;
  o.po.numpw = numpw;
  o.po.f_occ.allocate(nums);
  for (int i = 1; i <= nums; ++i) o.po.f_occ(i) = f[i - 1];
  o.po.ppp.allocate(numpw, nums, fbounds(occ_min + 1, nums));
  std::mt19937 g(3);
  std::uniform_real_distribution<double> d(-1, 1);
  for (int i = occ_min + 1; i <= nums; ++i)
    for (int j = 1; j <= nums; ++j)
      for (int k = 1; k <= numpw; ++k) o.po.ppp(k, j, i) = d(g);
  return o;
}

polaw zero_p(int numpw) {
  polaw p;
  p.numpw = numpw;
  p.kind = polaw_kind::polarizability;
  p.matrix.allocate(numpw, numpw);
  p.matrix->fill(0.0);
  return p;
}

TEST(gw_quasiel_pola, partial_pairs_against_their_sum) {
  // States 3 and 4 are degenerate: their pair adds nothing.
  const std::vector<double> e = {-1.0, -0.6, -0.2, -0.2, 0.3};
  const std::vector<double> f = {1.0, 1.0, 0.7, 0.4, 0.1};
  const int numpw = 4, occ_min = 2;
  for (int nspin : {1, 2})
    for (int spin = 1; spin <= nspin; ++spin)
      for (const cplx x : {cplx(0.0, 3.0), cplx(0.25, 1.0)}) {
        occupations o = make(e, f, occ_min, numpw, nspin);
        polaw p = zero_p(numpw);
        add_partial_pola(p, o.po, o.wu, x, nspin, spin);
        farray<double, 2> truth(numpw, numpw);
        for (int i = occ_min + 1; i <= 5; ++i)
          for (int j = 1; j < i; ++j) {
            const double de = o.wu.ene(i, spin) - o.wu.ene(j, spin);
            if (i == 4 && j == 3) {
              EXPECT_EQ(de, 0.0);
              continue;
            }
            const double c = -(2.0 / nspin) * (f[j - 1] - f[i - 1]) / (de + x.real());
            for (int b = 1; b <= numpw; ++b)
              for (int a = 1; a <= numpw; ++a)
                truth(a, b) += c * o.po.ppp(a, j, i) * o.po.ppp(b, j, i);
          }
        for (int b = 1; b <= numpw; ++b)
          for (int a = 1; a <= numpw; ++a) {
            ASSERT_TRUE(std::isfinite(p.matrix(a, b)));
            EXPECT_NEAR(p.matrix(a, b), truth(a, b), 1e-13) << nspin << " " << spin << " " << x;
          }
      }
  occupations o = make(e, f, occ_min, numpw + 1, 1);
  polaw p = zero_p(numpw);
  EXPECT_NE(stop_of([&] {
              add_partial_pola(p, o.po, o.wu, 0.0, 1, 1);
            }).message.find("the partial occupations have 5 basis vectors"),
            std::string::npos);
}

TEST(gw_quasiel_pola, checkpoint_file) {
  const std::string dir = "gw_quasiel_pola_scratch/";
  fs::remove_all(dir);
  fs::create_directories(dir);
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("ck", io_files::name_length);
  EXPECT_EQ(restart_polaw_name(), dir + "ck-restart_polaw");
  pola_checkpoint c;
  EXPECT_FALSE(read_restart_polaw(c));
  write_restart_polaw({2, 7});
  // two records of one 4-byte integer, each framed by its length
  EXPECT_EQ(fs::file_size(dir + "ck-restart_polaw"), 24u);
  ASSERT_TRUE(read_restart_polaw(c));
  EXPECT_EQ(c.position, 2);
  EXPECT_EQ(c.state, 7);
  {
    gwmodel::writer w(dir + "ck-restart_polaw");  // written by the model's writer
    w.rec(-1);
    w.rec(-1);
  }
  ASSERT_TRUE(read_restart_polaw(c));
  EXPECT_EQ(c.position, -1);
  EXPECT_EQ(c.state, -1);
  fs::remove_all(dir);
}

}  // namespace
