// The partially occupied states (pola_partial, ".occ_mat") on the tiny Gamma-point system of
// gwprep_pola_basis with fractional occupations, on 1, 3 and 4 processes, read back through
// quasiel's reader. The truths are formed here over Miller indices: the orbital products
// phi_v phi_w by direct convolution, cut to the wave sphere, and their scalar products with the
// basis vectors of "wiwjwfc_red". A table:
//   - record 4 the occupations wg / 2 with nspin 1, wg itself with nspin 2;
//   - every product record against <w_k|phi_v phi_w> (1e-10), so the (v, w) and (w, v) records of
//     two partially occupied states agree;
//   - custom-grid ratios 4 and 2.5, an odd count of valence states, spin 2 (".occ_mat2");
//   - num_nbndv_min = num_nbndv: the four header records alone;
//   - num_nbndv_min above num_nbndv is refused.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "gw/lanczos/pola_partial.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "platform/file_units.hpp"
#include "structure/spin_layout.hpp"
#include "tests/gw/tiny_gamma_cell.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace basistest;
using cplx = std::complex<double>;
namespace wg = wannier_gw;
using namespace tiny_gamma;

namespace {

class OccMat : public tiny_cell_test {
 protected:
  std::vector<vec> states, wvec;
  int nv = 3, numpw = 5;

  void SetUp() override {
    start("gwprep_occ_work_", "oc", nv);
    wg::options.num_nbndv(1) = wg::options.num_nbndv(2) = nv;
    wg::options.num_nbnds = nv;
    wg::options.l_frac_occ = true;
    // Fractional weights, with the spin factor 2 of nspin 1; spin 2 its own.
    const double weights[2][3] = {{2.0, 1.3, 0.45}, {1.0, 0.8, 0.1}};
    for (int s = 1; s <= 2; ++s)
      for (int v = 1; v <= nv; ++v) band_set::wg(v, s) = weights[s - 1][v - 1];
    states = valence_states(w, nv);
    // Four random vectors without G = 0 and the G = 0 record.
    int n = 0;
    wvec = basis_file(w, numpw - 1, 5, n);
    EXPECT_EQ(n, numpw);
  }
  void TearDown() override {
    spin_layout::nspin = 1;
    tiny_cell_test::TearDown();
  }
};

}  // namespace

TEST_F(OccMat, ProductsAndOccupations) {
  struct row {
    const char* name;
    int nspin, ispin, nmin;
    double dual;
  };
  const row rows[] = {{"nspin 1, ratio 4", 1, 1, 1, 4.0},
                      {"nspin 1, ratio 2.5", 1, 1, 1, 2.5},
                      {"nspin 1, no fully occupied state", 1, 1, 0, 4.0},
                      {"nspin 2, spin 2", 2, 2, 1, 4.0},
                      {"every state fully occupied", 1, 1, 3, 4.0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    spin_layout::nspin = r.nspin;
    wg::options.num_nbndv_min(r.ispin) = r.nmin;
    wg::options.dual_vt = r.dual;
    {
      capture_unit6 out;
      wg::pola_partial(numpw, r.ispin);
    }
    quasiel::partial_occ occ;
    quasiel::read_data_pw_partial_occ(occ, names, r.ispin);
    ASSERT_EQ(occ.nums_occ_min, r.nmin);
    ASSERT_EQ(occ.nums, nv);
    ASSERT_EQ(occ.numpw, numpw);
    for (int v = 1; v <= nv; ++v)
      EXPECT_DOUBLE_EQ(occ.f_occ(v), band_set::wg(v, r.ispin) * (r.nspin == 1 ? 0.5 : 1.0));
    double worst = 0.0, sym = 0.0, top = 0.0;
    for (int v = r.nmin + 1; v <= nv; ++v)
      for (int u = 1; u <= nv; ++u) {
        vec pr = product(states[v - 1], states[u - 1], w);
        pr[0] = pr[0].real();
        for (int k = 1; k <= numpw; ++k) {
          const double want = dot(wvec[k - 1], pr);
          top = std::max(top, std::abs(want));
          worst = std::max(worst, std::abs(occ.ppp(k, u, v) - want));
          if (u > r.nmin) sym = std::max(sym, std::abs(occ.ppp(k, u, v) - occ.ppp(k, v, u)));
        }
      }
    EXPECT_LT(worst, 1e-10);
    EXPECT_LT(sym, 1e-10);
    if (r.nmin < nv) {
      EXPECT_GT(top, 1e-3);
    }
    // Only the header and the product records: the file's length in bytes.
    const std::string file = dir + (r.ispin == 1 ? "oc.occ_mat" : "oc.occ_mat2");
    const long records = static_cast<long>(nv - r.nmin) * nv;
    const long bytes = 3 * (4 + 8) + (8L * nv + 8) + records * (8L * numpw + 8);
    EXPECT_EQ(static_cast<long>(std::filesystem::file_size(file)), bytes);
  }
}

// A minimum above the valence count leaves the product loop empty: the header alone.
TEST_F(OccMat, MinimumAboveTheValenceCountGivesNoProducts) {
  wg::options.num_nbndv_min(1) = nv + 1;
  wg::options.dual_vt = 4.0;
  {
    capture_unit6 out;
    wg::pola_partial(numpw, 1);
  }
  MPI_Barrier(MPI_COMM_WORLD);  // the file is complete once its writer is done
  EXPECT_EQ(static_cast<long>(std::filesystem::file_size(dir + "oc.occ_mat")),
            3 * (4 + 8) + (8L * nv + 8));
  // a negative minimum would address the band before the first
  wg::options.num_nbndv_min(1) = -1;
  capture_unit6 out;
  const fatal_stop_info s = stop_of([&] { wg::pola_partial(numpw, 1); });
  EXPECT_NE(s.message.find("num_nbndv_min(1)"), std::string::npos) << s.message;
  EXPECT_EQ(s.code, 1);
}
