// The global polarizability Lanczos basis on the dense world of 12 plane waves (23 real
// dimensions), on 1 and 4 processes: the per-state vector files ("vw_lanczos", "vw_lanczos2") and
// eigenvalue files are written here from seeded orthonormal sets, global_pola_lanczos runs with
// a dense operator, and ".pt_mat_lanczos" and the chains are read back through the GW program's
// readers. A table of cases against the whole vectors:
//   - one state, all vectors: numt = n_eff and t_mat the identity;
//   - with l_ts_eigen, vector 1 and those above the threshold start the basis;
//   - a direction with eigenvalue 0 (dropped by the per-state step) never enters the basis;
//   - several states: t_i orthonormal (omat_1 of the chains the identity), every vector of every
//     state inside the basis (its t_mat column of unit length), numt the rank of the union;
//   - a basis outgrowing 6 numw_prod columns gives the result of a large capacity;
//   - spin 2 reads its own vector and eigenvalue files: a spin-2 run after a spin-1 run of other
//     vectors describes the spin-2 vectors, and spin 1 restarted after spin 2's files are
//     written gives its fresh chains.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <vector>

#include "gw/lanczos/lanczos_chains.hpp"
#include "gw/lanczos/pola_basis_lanczos.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/io_files.hpp"
#include "tests/gw/gwprep_dense_world.hpp"

using namespace sorvane;
using namespace gwprep;
namespace wg = sorvane::wannier_gw;

namespace {

class GlobalPola : public testing::Test {
 protected:
  std::vector<int> mine = deal(n_g);
  int npw = static_cast<int>(mine.size());
  std::string dir;
  quasiel::prepared_names names;
  void SetUp() override {
    use_plane_waves(mine);
    dir = use_work_dir("global_pola", "gp", false);
    io_files::proc_suffix = std::to_string(rank() + 1);
    names.outdir = dir;
    names.prefix = "gp";
    wg::options = wg::gw_run_options{};
    // The per-state vectors here are not products with valence bands: the bands the
    // polarizability chains project out are zero.
    auto& evc = wavefunctions_module::evc;
    evc = farray<cplx, 2>(std::max(npw, 1), 8);
    std::fill(evc.data(), evc.data() + evc.size(), cplx{});
  }
  // Writes the per-state files of one spin: vectors and eigenvalues of states 1 .. size.
  void write_states(const std::vector<state_set>& states, int n, int ispin) {
    write_state_files(states, mine, wg::pola_vectors_extension(ispin), ".p_eig_lanczos", ispin, 1,
                      1, n);
  }
  // The t_mat of state v: columns k = 1 .. n_eff of numt projections.
  quasiel::tt_mat_lanczos read_t(int v, int ispin) {
    quasiel::tt_mat_lanczos t;
    quasiel::read_data_pw_tt_mat_lanczos(t, v, names, true, ispin);
    return t;
  }
};

}  // namespace

TEST_F(GlobalPola, CasesTable) {
  struct row {
    const char* name;
    int n, n_eff, numw_prod;
    double s;
    bool ts_eigen;
    std::vector<std::vector<double>> eigen;  // one list per state
    int numt;                                // expected; -1: the rank of the union
  };
  const std::vector<row> rows = {
      {"one state, all vectors", 4, 4, 4, 0.5, false, {{0.1, 0.2, 0.7, 0.9}}, 4},
      {"one state, by eigenvalue", 4, 4, 4, 0.5, true, {{0.1, 0.2, 0.7, 0.9}}, 3},
      {"one state, at the threshold", 4, 4, 4, 0.5, true, {{0.1, 0.5, 0.7, 0.9}}, 3},
      {"one state, first n_eff only", 4, 2, 4, 0.5, false, {{0.1, 0.2, 0.7, 0.9}}, 2},
      {"one state, a dropped direction", 4, 4, 4, 0.5, false, {{0.0, 0.2, 0.7, 0.9}}, 3},
      {"three states", 3, 3, 3, 1e-6, false, {{1, 2, 3}, {1, 2, 3}, {0.0, 2, 3}}, -1},
      {"three states, weights", 3, 3, 3, 1e-6, true, {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, -1},
      {"seven states outgrow 18 columns", 3, 3, 3, 1e-6, false,
       std::vector<std::vector<double>>(7, {1, 2, 3}), -1},
      {"seven states in 24 columns", 3, 3, 4, 1e-6, false,
       std::vector<std::vector<double>>(7, {1, 2, 3}), -1},
  };
  std::vector<double> big_capacity_d1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const int nv = static_cast<int>(r.eigen.size());
    std::vector<state_set> states;
    for (int v = 0; v < nv; ++v) states.push_back(random_state(r.n, 100u + v, r.eigen[v]));
    write_states(states, r.n, 1);
    wg::options.num_nbndv(1) = nv;
    int numt = -7;
    wg::global_pola_lanczos(r.n, r.n_eff, r.s, numt, 4, r.numw_prod, 1, r.ts_eigen, diagonal_h);
    std::vector<vec> all;
    for (const auto& s : states)
      for (int k = 0; k < r.n_eff; ++k)
        if (ref_dot(s.vectors[k], s.vectors[k]) > 0) all.push_back(s.vectors[k]);
    const int want = r.numt >= 0 ? r.numt : rank_of(all);
    EXPECT_EQ(numt, want);
    // Every state's t_mat: a kept vector inside the basis has a column of unit length; in the
    // one-state cases the taken vectors are basis vectors, so their columns are unit vectors.
    for (int v = 1; v <= nv; ++v) {
      const quasiel::tt_mat_lanczos t = read_t(v, 1);
      ASSERT_EQ(t.numt, numt);
      ASSERT_EQ(t.numl, r.n_eff);
      ASSERT_EQ(t.ii, v);
      for (int k = 1; k <= r.n_eff; ++k) {
        double len = 0.0;
        for (int i = 1; i <= numt; ++i) len += t.tt_mat(i, k) * t.tt_mat(i, k);
        const double e = r.eigen[v - 1][k - 1];
        const bool taken = nv > 1 || !r.ts_eigen || k == 1 || e > r.s;
        if (e == 0.0)
          EXPECT_EQ(len, 0.0) << "state " << v << " vector " << k;
        else if (taken)
          EXPECT_NEAR(len, 1.0, 1e-10) << "state " << v << " vector " << k;
        else
          EXPECT_LT(len, 1.0 - 1e-3) << "state " << v << " vector " << k;
      }
    }
    // The chains start from an orthonormal basis.
    quasiel::lanczos_chain c;
    quasiel::read_data_pw_lanczos_chain(c, 1, names, true, 1);
    ASSERT_EQ(c.numt, numt);
    EXPECT_LT(first_vectors_identity_error(c, numt), 1e-10);
    // The capacity grows without changing the result: the two seven-state rows agree.
    std::vector<double> d1;
    for (int i = 1; i <= numt; ++i) d1.push_back(c.diag(1, i));
    if (std::string(r.name).rfind("seven", 0) == 0) {
      if (big_capacity_d1.empty()) {
        big_capacity_d1 = d1;
      } else {
        ASSERT_EQ(d1.size(), big_capacity_d1.size());
        for (std::size_t i = 0; i < d1.size(); ++i) EXPECT_NEAR(d1[i], big_capacity_d1[i], 1e-12);
      }
    }
  }
}

TEST_F(GlobalPola, EachSpinReadsItsOwnVectors) {
  const int n = 3;
  std::vector<state_set> up, down;
  for (int v = 0; v < 3; ++v) up.push_back(random_state(n, 7u + v, {1, 2, 3}));
  for (int v = 0; v < 2; ++v) down.push_back(random_state(n, 70u + v, {1, 2, 3}));
  wg::options.num_nbndv(1) = 3;
  wg::options.num_nbndv(2) = 2;
  int numt1 = 0, numt2 = 0;
  // Spin 1 on its own files first: the chains of a fresh run.
  write_states(up, n, 1);
  wg::global_pola_lanczos(n, n, 1e-6, numt1, 3, 4, 1, false, diagonal_h);
  quasiel::lanczos_chain fresh;
  quasiel::read_data_pw_lanczos_chain(fresh, 1, names, true, 1);
  // Spin 2's per-state files written after them, then the global step restarted for spin 1:
  // it still reads spin 1's vectors.
  write_states(down, n, 2);
  wg::global_pola_lanczos(n, n, 1e-6, numt1, 3, 4, 1, false, diagonal_h);
  quasiel::lanczos_chain again;
  quasiel::read_data_pw_lanczos_chain(again, 1, names, true, 1);
  ASSERT_EQ(again.numt, fresh.numt);
  for (int i = 1; i <= fresh.numt; ++i) EXPECT_NEAR(again.diag(1, i), fresh.diag(1, i), 1e-12);
  wg::global_pola_lanczos(n, n, 1e-6, numt2, 3, 4, 2, false, diagonal_h);
  EXPECT_EQ(numt1, 9);
  EXPECT_EQ(numt2, 6);
  // Spin 2's state 1 started its basis: its t_mat is the identity in the last n rows of the
  // basis (the projected form appends the first set after the new directions).
  const quasiel::tt_mat_lanczos t = read_t(1, 2);
  ASSERT_EQ(t.numt, 6);
  double worst = 0.0;
  for (int k = 1; k <= n; ++k)
    for (int i = 1; i <= 6; ++i)
      worst = std::max(worst, std::abs(t.tt_mat(i, k) - (i == 6 - n + k ? 1.0 : 0.0)));
  EXPECT_LT(worst, 1e-12);
  // Spin 1's files are those of the spin-1 run.
  const quasiel::tt_mat_lanczos t1 = read_t(3, 1);
  EXPECT_EQ(t1.numt, 9);
  quasiel::lanczos_chain c2;
  quasiel::read_data_pw_lanczos_chain(c2, 1, names, true, 2);
  EXPECT_EQ(c2.numt, 6);
  EXPECT_TRUE(std::filesystem::exists(dir + "gp.vw_lanczos2" + std::to_string(rank() + 1)));
}
