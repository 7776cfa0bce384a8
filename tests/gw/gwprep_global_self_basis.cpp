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
#include <random>
#include <vector>

#include "gw/contour_terms.hpp"
#include "gw/global_self_lanczos.hpp"
#include "gw/gw_run_options.hpp"
#include "gw/pola_basis_lanczos.hpp"
#include "gw/prepared_readers.hpp"
#include "gw/self_basis_lanczos.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/gw/gwprep_fixture.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace gwprep;
namespace wg = sorvane::wannier_gw;

namespace {

constexpr int n_g = 12;

void diagonal_h(int, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi) {
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= n; ++i) hpsi(i, j) = (0.3 + 0.1 * i) * psi(i, j);
}

struct state_set {
  std::vector<vec> vectors;
  std::vector<double> eigen;
};

int rank_of(const std::vector<vec>& v) {
  std::vector<vec> w;
  for (const vec& x : v) {
    vec y = x;
    for (int pass = 0; pass < 2; ++pass)
      for (const vec& b : w) axpy(-ref_dot(b, y), b, y);
    const double nrm = std::sqrt(ref_dot(y, y));
    if (nrm > 1e-6) {
      for (auto& c : y) c /= nrm;
      w.push_back(y);
    }
  }
  return static_cast<int>(w.size());
}

class GlobalSelf : public testing::Test {
 protected:
  std::vector<int> mine = deal(n_g);
  int npw = static_cast<int>(mine.size());
  std::string dir;
  quasiel::prepared_names names;
  std::vector<vec> ks;  // the states of evc
  int nbnds = 5;
  void SetUp() override {
    set_basis(mine, npw);
    kpoint_basis::npwx = std::max(npw, 1);
    kpoint_basis::igk = farray<int, 1>(std::max(npw, 1));
    for (int g = 1; g <= npw; ++g) kpoint_basis::igk(g) = g;
    dir = std::filesystem::absolute("global_self_" + std::to_string(size())).string() + "/";
    if (rank() == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("gs", io_files::name_length);
    io_files::proc_suffix = std::to_string(rank() + 1);
    names.outdir = dir;
    names.prefix = "gs";
    wg::options = wg::gw_run_options{};
    wg::options.num_nbnds = nbnds;
    std::mt19937 gen(404);
    std::vector<vec> v;
    for (int k = 0; k < nbnds; ++k) v.push_back(random_vector(n_g, gen));
    ks = orthonormal(v);
    wavefunctions_module::evc = farray<cplx, 2>(std::max(npw, 1), nbnds);
    for (int k = 1; k <= nbnds; ++k) {
      const vec s = slice(ks[k - 1], mine);
      for (int ig = 1; ig <= npw; ++ig) wavefunctions_module::evc(ig, k) = s[ig - 1];
    }
  }
  // The per-state files of states first .. first + size - 1, records counted from s_first.
  void write_states(const std::vector<state_set>& states, int first, int s_first, int n,
                    int ispin) {
    const int unit = find_free_unit();
    bool exists = false;
    const int words = std::max(2 * npw, 1);
    io_files::diropn(unit, wg::self_vectors_extension(ispin), words, exists);
    for (std::size_t v = 0; v < states.size(); ++v)
      for (int k = 0; k < n; ++k) {
        std::vector<cplx> s = slice(states[v].vectors[k], mine);
        s.resize(std::max(npw, 1));
        const int j = first + static_cast<int>(v);
        io_files::davcio(s, words, unit, (j - s_first) * n + k + 1, 1);
      }
    file_units::close(unit);
    if (rank() == 0)
      for (std::size_t v = 0; v < states.size(); ++v) {
        const int u = find_free_unit();
        file_units::open_spec spec;
        spec.file = wg::pola_state_file_name(".s_eig_lanczos", ispin, first + static_cast<int>(v));
        spec.form = "unformatted";
        ASSERT_EQ(file_units::open(u, spec), 0);
        ASSERT_EQ(file_units::write_items(u, n), 0);
        ASSERT_EQ(file_units::write_items(u, states[v].eigen), 0);
        file_units::close(u);
      }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  static state_set random_state(int n, unsigned seed, std::vector<double> eigen) {
    std::mt19937 gen(seed);
    std::vector<vec> v;
    for (int k = 0; k < n; ++k) v.push_back(random_vector(n_g, gen));
    state_set s{orthonormal(v), std::move(eigen)};
    for (int k = 0; k < n; ++k)
      if (s.eigen[k] == 0.0) s.vectors[k] = vec(n_g);
    return s;
  }
  // omat_1 of the chain file of the label: the identity on this process's chains.
  double chain_identity_error(int label, int nums) {
    quasiel::lanczos_chain c;
    {
      capture_unit6 out;
      quasiel::read_data_pw_lanczos_chain(c, label, names, false, 1);
    }
    EXPECT_EQ(c.numt, nums);
    const int l_blk = (nums + size() - 1) / size(), first = rank() * l_blk + 1;
    double worst = 0.0;
    for (int li = 1; li <= l_blk && first + li - 1 <= nums; ++li)
      for (int j = 1; j <= nums; ++j)
        worst = std::max(worst, std::abs(c.o_mat(j, 1, li) - (j == first + li - 1)));
    return worst;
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
