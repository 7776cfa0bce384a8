// The global self-energy Lanczos basis and the contour terms on the dense world of 12 plane waves
// (23 real dimensions), on 1 and 4 processes: the per-state vector files ("vw_lanczos_ss",
// "vw_lanczos_2ss") and eigenvalue files are written here from seeded orthonormal sets,
// global_self_lanczos runs with a dense operator, and its files are read back through the GW
// program's readers. Against the whole vectors:
//   - a table of selections: nums the rank of the union of the taken vectors (vector 1 and, with
//     l_ts_eigen, those above the threshold; a dropped direction never), every taken vector
//     inside the basis (its ".st_mat_lanczos" column of unit length), omat_1 of the chains the
//     identity, "s_vectors" orthonormal; the records counted from the first state of the
//     self-energy whatever s_first_state (0 read as 1);
//   - l_big_system with s_first_state 2: the call for state 4 reads records 2 n + 1 .., writes
//     the chains with label 3 (".s_iter_lanczos_0003"), the contour terms with label 4, one
//     ".st_mat_lanczos0004", and no Gram-Schmidt pass; a state outside the range is refused;
//   - contour_terms with the states themselves as vectors gives unit columns; istate 7 with spin
//     2 names ".s_contour20007"; no vector writes the two header records and empty columns.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <vector>

#include "gw/lanczos/contour_terms.hpp"
#include "gw/lanczos/global_self_lanczos.hpp"
#include "gw/lanczos/pola_basis_lanczos.hpp"
#include "gw/lanczos/self_basis_lanczos.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "tests/gw/gwprep_dense_world.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace gwprep;
namespace wg = sorvane::wannier_gw;

namespace {

class GlobalSelf : public testing::Test {
 protected:
  std::vector<int> mine = deal(n_g);
  int npw = static_cast<int>(mine.size());
  std::string dir;
  quasiel::prepared_names names;
  std::vector<vec> ks;  // the states of evc
  int nbnds = 5;
  void SetUp() override {
    use_plane_waves(mine);
    kpoint_basis::npwx = std::max(npw, 1);
    dir = use_work_dir("global_self_" + std::to_string(size()), "gs", true);
    io_files::proc_suffix = std::to_string(rank() + 1);
    names.outdir = dir;
    names.prefix = "gs";
    wg::options = wg::gw_run_options{};
    wg::options.num_nbnds = nbnds;
    ks = orthonormal(random_vectors(nbnds, 404));
    wavefunctions_module::evc = farray<cplx, 2>(std::max(npw, 1), nbnds);
    for (int k = 1; k <= nbnds; ++k) {
      const vec s = slice(ks[k - 1], mine);
      for (int ig = 1; ig <= npw; ++ig) wavefunctions_module::evc(ig, k) = s[ig - 1];
    }
  }
  // The per-state files of states first .. first + size - 1, records counted from s_first.
  void write_states(const std::vector<state_set>& states, int first, int s_first, int n,
                    int ispin) {
    write_state_files(states, mine, wg::self_vectors_extension(ispin), ".s_eig_lanczos", ispin,
                      first, s_first, n);
  }
  // omat_1 of the chain file of the label: the identity on this process's chains.
  double chain_identity_error(int label, int nums) {
    quasiel::lanczos_chain c;
    {
      capture_unit6 out;
      quasiel::read_data_pw_lanczos_chain(c, label, names, false, 1);
    }
    EXPECT_EQ(c.numt, nums);
    return first_vectors_identity_error(c, nums);
  }
};

}  // namespace

TEST_F(GlobalSelf, SelectionsTable) {
  struct row {
    const char* name;
    int n, n_eff, s_first, s_last;
    double s;
    bool ts_eigen;
    std::vector<std::vector<double>> eigen;  // states s_first(1) .. s_last
    int nums;                                // -1: the rank of the union
  };
  const std::vector<row> rows = {
      {"one state, all vectors", 4, 4, 1, 1, 0.5, false, {{0.1, 0.2, 0.7, 0.9}}, 4},
      {"one state, by eigenvalue", 4, 4, 1, 1, 0.5, true, {{0.1, 0.2, 0.7, 0.9}}, 3},
      {"one state, a dropped direction", 4, 4, 1, 1, 0.5, false, {{0.0, 0.2, 0.7, 0.9}}, 3},
      {"default states 1 .. 5", 3, 3, 0, 0, 1e-6, false,
       std::vector<std::vector<double>>(5, {1, 2, 3}), -1},
      {"states 2 .. 4, first n_eff",
       3,
       2,
       2,
       4,
       1e-6,
       true,
       {{1, 2, 3}, {0.0, 2, 3}, {1, 2, 3}},
       -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const int first = r.s_first == 0 ? 1 : r.s_first;
    const int nst = static_cast<int>(r.eigen.size());
    std::vector<state_set> states;
    for (int v = 0; v < nst; ++v) states.push_back(random_state(r.n, 300u + v, r.eigen[v]));
    write_states(states, first, first, r.n, 1);
    wg::options.s_first_state = r.s_first;
    wg::options.s_last_state = r.s_last;
    wg::options.l_verbose = true;
    int nums = -7;
    std::string report;
    {
      capture_unit6 out;
      wg::global_self_lanczos(r.n, r.n_eff, r.s, nums, 3, 4, 1, r.ts_eigen, 1, false, diagonal_h);
      report = out.text();
    }
    std::vector<vec> all;
    for (const auto& s : states)
      for (int k = 0; k < r.n_eff; ++k)
        if (ref_dot(s.vectors[k], s.vectors[k]) > 0) all.push_back(s.vectors[k]);
    EXPECT_EQ(nums, r.nums >= 0 ? r.nums : rank_of(all));
    if (rank() == 0) {
      EXPECT_NE(report.find("TOTAL NUMBER OF GLOBAL S VECTORS:"), std::string::npos);
      EXPECT_NE(report.find("Call optimal driver"), std::string::npos);
    }
    for (int v = 0; v < nst; ++v) {
      const int j = first + v;
      quasiel::tt_mat_lanczos t;
      quasiel::read_data_pw_tt_mat_lanczos(t, j, names, false, 1);
      ASSERT_EQ(t.numt, nums);
      ASSERT_EQ(t.numl, r.n_eff);
      ASSERT_EQ(t.ii, j);
      for (int k = 1; k <= r.n_eff; ++k) {
        double len = 0.0;
        for (int i = 1; i <= nums; ++i) len += t.tt_mat(i, k) * t.tt_mat(i, k);
        const double e = r.eigen[v][k - 1];
        const bool taken = nst > 1 || !r.ts_eigen || k == 1 || e > r.s;
        if (e == 0.0)
          EXPECT_EQ(len, 0.0) << "state " << j << " vector " << k;
        else if (taken)
          EXPECT_NEAR(len, 1.0, 1e-10) << "state " << j << " vector " << k;
        else
          EXPECT_LT(len, 1.0 - 1e-3) << "state " << j << " vector " << k;
      }
    }
    EXPECT_LT(chain_identity_error(1, nums), 1e-10);
    // "s_vectors": the basis, orthonormal.
    const int unit = find_free_unit(), words = std::max(2 * npw, 1);
    bool exists = false;
    io_files::diropn(unit, "s_vectors", words, exists);
    std::vector<vec> s;
    std::vector<cplx> rec(std::max(npw, 1));
    for (int i = 1; i <= nums; ++i) {
      io_files::davcio(rec, words, unit, i, -1);
      s.push_back(gather(rec.data(), mine, n_g));
    }
    file_units::close(unit);
    double gram = 0.0;
    for (int i = 0; i < nums; ++i)
      for (int k = 0; k < nums; ++k)
        gram = std::max(gram, std::abs(ref_dot(s[i], s[k]) - (i == k)));
    EXPECT_LT(gram, 1e-10);
  }
  // Without l_ts_eigen no eigenvalue file is read: the vector files alone give the basis.
  const std::vector<state_set> one = {random_state(4, 333u, {0.1, 0.2, 0.7, 0.9})};
  write_states(one, 1, 1, 4, 1);
  wg::options.s_first_state = wg::options.s_last_state = 1;
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) std::filesystem::remove(wg::pola_state_file_name(".s_eig_lanczos", 1, 1));
  MPI_Barrier(MPI_COMM_WORLD);
  int nums = 0;
  {
    capture_unit6 out;
    wg::global_self_lanczos(4, 4, 0.5, nums, 3, 4, 1, false, 1, false, diagonal_h);
  }
  EXPECT_EQ(nums, 4);
}

TEST_F(GlobalSelf, BigSystemOneStateAtATime) {
  const int n = 3, s_first = 2, s_last = 4;
  std::vector<state_set> states;
  for (int v = 0; v < 3; ++v) states.push_back(random_state(n, 500u + v, {1, 2, 3}));
  write_states(states, s_first, s_first, n, 1);
  wg::options.s_first_state = s_first;
  wg::options.s_last_state = s_last;
  wg::options.l_big_system = true;
  wg::options.l_contour = true;
  wg::options.l_verbose = true;
  int nums = 0;
  std::string report;
  {
    capture_unit6 out;
    wg::global_self_lanczos(n, n, 1e-6, nums, 3, 4, 1, false, 4, false, diagonal_h);
    report = out.text();
  }
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_EQ(nums, n);
  if (rank() == 0) {
    EXPECT_EQ(report.find("Call optimal driver"), std::string::npos) << report;
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "gs.s_iter_lanczos_0003"));
  EXPECT_FALSE(std::filesystem::exists(dir + "gs.s_iter_lanczos_0001"));
  EXPECT_TRUE(std::filesystem::exists(dir + "gs.s_contour0004"));
  EXPECT_TRUE(std::filesystem::exists(dir + "gs.st_mat_lanczos0004"));
  EXPECT_FALSE(std::filesystem::exists(dir + "gs.st_mat_lanczos0002"));
  EXPECT_LT(chain_identity_error(3, nums), 1e-10);
  // The basis is state 4's vectors: its t_mat is the identity.
  quasiel::tt_mat_lanczos t;
  quasiel::read_data_pw_tt_mat_lanczos(t, 4, names, false, 1);
  ASSERT_EQ(t.numt, n);
  double worst = 0.0;
  for (int k = 1; k <= n; ++k)
    for (int i = 1; i <= n; ++i)
      worst = std::max(worst, std::abs(std::abs(t.tt_mat(i, k)) - (i == k)));
  EXPECT_LT(worst, 1e-10);
  // The contour terms of the basis: <s_i|state j> against the whole vectors.
  quasiel::contour_terms c;
  quasiel::read_data_pw_contour(c, names, 1, 4);
  ASSERT_EQ(c.nums, nbnds);
  ASSERT_EQ(c.numt, n);
  double cw = 0.0;
  for (int j = 1; j <= nbnds; ++j)
    for (int i = 1; i <= n; ++i) {
      // s_i is state 4's vector i up to its sign (t_mat above).
      const double sign = t.tt_mat(i, i) < 0 ? -1.0 : 1.0;
      cw = std::max(cw,
                    std::abs(c.cmat(i, j) - sign * ref_dot(states[2].vectors[i - 1], ks[j - 1])));
    }
  EXPECT_LT(cw, 1e-10);
  // A state outside s_first_state .. s_last_state.
  capture_unit6 out;
  const fatal_stop_info s = stop_of(
      [&] { wg::global_self_lanczos(n, n, 1e-6, nums, 3, 4, 1, false, 1, false, diagonal_h); });
  EXPECT_NE(s.message.find("not among the states"), std::string::npos) << s.message;
}

// A direction the per-state basis dropped is stored as a zero vector: without l_ts_eigen it is
// not taken, so with l_big_system (no re-orthonormalisation) no chain starts from norm zero.
TEST_F(GlobalSelf, ZeroVectorOfADroppedDirectionIsNotTaken) {
  const int n = 3;
  write_states({random_state(n, 777u, {1, 0, 3})}, 1, 1, n, 1);
  wg::options.s_first_state = wg::options.s_last_state = 1;
  wg::options.l_big_system = true;
  int nums = 0;
  {
    capture_unit6 out;
    wg::global_self_lanczos(n, n, 1e-6, nums, 3, 4, 1, false, 1, false, diagonal_h);
  }
  EXPECT_EQ(nums, 2);
  EXPECT_LT(chain_identity_error(1, nums), 1e-10);
}

TEST_F(GlobalSelf, ContourTermsOfTheStatesThemselves) {
  const fview<const cplx, 2> vectors(wavefunctions_module::evc.data(), fbounds(std::max(npw, 1)),
                                     fbounds(nbnds));
  wg::contour_terms(nbnds, vectors, 2, 7);
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_TRUE(std::filesystem::exists(dir + "gs.s_contour20007"));
  quasiel::contour_terms c;
  quasiel::read_data_pw_contour(c, names, 2, 7);
  ASSERT_EQ(c.nums, nbnds);
  ASSERT_EQ(c.numt, nbnds);
  double worst = 0.0;
  for (int j = 1; j <= nbnds; ++j)
    for (int i = 1; i <= nbnds; ++i) worst = std::max(worst, std::abs(c.cmat(i, j) - (i == j)));
  EXPECT_LT(worst, 1e-12);
  // No vector: the counts and nbnds empty records.
  wg::contour_terms(0, vectors, 1, 3);
  if (rank() == 0) {
    const long bytes = 2 * (4 + 8) + nbnds * 8L;
    EXPECT_EQ(static_cast<long>(std::filesystem::file_size(dir + "gs.s_contour0003")), bytes);
  }
  capture_unit6 out;
  const fatal_stop_info s = stop_of([&] { wg::contour_terms(nbnds, vectors, 1, 10000); });
  EXPECT_NE(s.message.find("outside 0 .. 9999"), std::string::npos) << s.message;
}
