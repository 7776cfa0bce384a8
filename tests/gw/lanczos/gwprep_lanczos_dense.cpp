// The Lanczos chains of the GW preparation on a dense Hamiltonian of 12 plane waves (a real
// symmetric operator on the 23 real dimensions of the half sphere, written out on the whole
// vectors), on 1 and 4 processes (G = 0 away from rank 0 on 4). The chain file is read back
// through the GW program's reader and judged against the whole vectors:
//   - sum_k omat_k(j, i) [T_i^m]_k1 = <t_j|H^m|t_i> for m < nsteps, T_i the chain's tridiagonal
//     matrix, in single and block mode, which write the same file;
//   - at full chain length <t_j|(z - H)^-1|t_i> at z = e + 0.5i against the spectral sum of H;
//   - a starting vector that is an eigenvector ends its chain: d = eigenvalue, the rest zero;
//   - the corrections h_psi_scissor and h_psi_self against their dense forms, a table of cases;
//   - block mode refuses a store above the limit before taking it.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "gw/lanczos/lanczos_chains.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "numeric/constants.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "tests/gw/gwprep_dense_world.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace gwprep;
namespace wg = sorvane::wannier_gw;

namespace {

// A symmetric H with a known spectrum: random entries on a spread diagonal.
struct dense_world : coordinate_world {
  dense_world() {
    std::mt19937 gen(2024);
    std::vector<vec> v;
    for (int a = 0; a < dim; ++a) v.push_back(random_vector(n_g, gen));
    e = orthonormal(v);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    h.assign(dim * dim, 0.0);
    for (int a = 0; a < dim; ++a)
      for (int b = 0; b <= a; ++b) h[a + b * dim] = h[b + a * dim] = 0.3 * u(gen);
    for (int a = 0; a < dim; ++a) h[a + a * dim] += 0.4 * a;  // a spread spectrum
    npw = static_cast<int>(mine.size());
    use_plane_waves(mine);
  }
  // Eigenpairs of h (ascending).
  void spectrum(std::vector<double>& w, std::vector<double>& z) const { eigenpairs(dim, h, w, z); }
};

struct chain_case {
  const char* name;
  int numpw, nsteps;
  bool block_mode;
};

class LanczosDense : public testing::Test {
 protected:
  dense_world w;
  std::string dir;
  void SetUp() override {
    dir = use_work_dir("lanczos_dense", "dense", false);
    wg::options = wg::gw_run_options{};
    wg::options.num_nbndv(1) = 0;  // no valence band: the plain chains of H
    wg::block_mode_from = 1600;
    wg::chain_store_limit = 0;
  }
  // Orthonormal starting vectors: the first numpw of a Gram-Schmidt of seeded vectors.
  std::vector<vec> starts(int numpw, unsigned seed) const {
    return orthonormal(random_vectors(numpw, seed));
  }
  farray<cplx, 2> local_block(const std::vector<vec>& v) const {
    return gwprep::local_block(v, w.mine);
  }
  // Polarizability chains (kind 0) of H.
  quasiel::lanczos_chain run(const std::vector<vec>& t, int nsteps, bool block_mode) {
    return run_chains(w, dir, "dense", t, 0, nsteps, block_mode);
  }
  std::vector<char> file_bytes() const {
    std::ifstream f(dir + "dense.p_iter_lanczos", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
};

}  // namespace

TEST_F(LanczosDense, PowersOfTheChainMatchTheDenseOperator) {
  const chain_case cases[] = {
      {"single, 4 chains of 6 steps", 4, 6, false},
      {"block, 4 chains of 6 steps", 4, 6, true},
      {"single, 5 chains of 2 steps", 5, 2, false},
      {"block, 5 chains of 9 steps", 5, 9, true},
  };
  for (const chain_case& cs : cases) {
    SCOPED_TRACE(cs.name);
    const std::vector<vec> t = starts(cs.numpw, 17u + cs.numpw);
    const quasiel::lanczos_chain c = run(t, cs.nsteps, cs.block_mode);
    ASSERT_EQ(c.numt, cs.numpw);
    ASSERT_EQ(c.num_steps, cs.nsteps);
    const held hc = held_chains(cs.numpw);
    double worst = 0.0, worst_o1 = 0.0;
    for (int li = 1; li <= hc.count; ++li) {
      const int i = hc.first + li - 1;
      // e_1 T^m for m = 0 .. nsteps - 1 (columns of powers of the tridiagonal matrix).
      const int ns = cs.nsteps;
      std::vector<double> p(ns, 0.0), q(ns);
      p[0] = 1.0;
      vec hm = t[i - 1];
      for (int m = 0; m < ns; ++m) {
        for (int j = 1; j <= cs.numpw; ++j) {
          double s = 0.0;
          for (int k = 1; k <= ns; ++k) s += c.o_mat(j, k, li) * p[k - 1];
          const double ref = ref_dot(t[j - 1], hm);
          worst = std::max(worst, std::abs(s - ref) / (1.0 + std::abs(ref)));
          if (m == 0) worst_o1 = std::max(worst_o1, std::abs(c.o_mat(j, 1, li) - (i == j)));
        }
        // p <- T p
        for (int k = 0; k < ns; ++k) {
          q[k] = c.diag(k + 1, i) * p[k];
          if (k > 0) q[k] += c.offdiag(k, i) * p[k - 1];
          if (k + 1 < ns) q[k] += c.offdiag(k + 1, i) * p[k + 1];
        }
        p = q;
        hm = w.apply(hm);
      }
      EXPECT_GE(c.offdiag(1, i), 0.0);
      EXPECT_NEAR(c.diag(1, i), ref_dot(t[i - 1], w.apply(t[i - 1])), 1e-12);
    }
    EXPECT_LT(worst_over_ranks(worst), 1e-10);
    EXPECT_LT(worst_over_ranks(worst_o1), 1e-12);
  }
}

TEST_F(LanczosDense, SingleAndBlockModeWriteTheSameFile) {
  const std::vector<vec> t = starts(5, 5u);
  const quasiel::lanczos_chain a = run(t, 7, false);
  const std::vector<char> single = file_bytes();
  const quasiel::lanczos_chain b = run(t, 7, true);
  const std::vector<char> blocks = file_bytes();
  // The same records (framing and counts) and the same values to rounding.
  ASSERT_EQ(single.size(), blocks.size());
  EXPECT_EQ(single.size(), 4u * (3 + 2 * 3 + 2 * (7 * 5 + 2 * 5)) + 8u * (7 * 5 * 5 + 2 * 5 * 7));
  double worst = 0.0;
  for (int i = 1; i <= 5; ++i)
    for (int k = 1; k <= 7; ++k) {
      worst = std::max(worst, std::abs(a.diag(k, i) - b.diag(k, i)));
      worst = std::max(worst, std::abs(a.offdiag(k, i) - b.offdiag(k, i)));
    }
  const held hc = held_chains(5);
  for (int li = 1; li <= hc.count; ++li)
    for (int k = 1; k <= 7; ++k)
      for (int j = 1; j <= 5; ++j)
        worst = std::max(worst, std::abs(a.o_mat(j, k, li) - b.o_mat(j, k, li)));
  EXPECT_LT(worst_over_ranks(worst), 1e-12);
}

TEST_F(LanczosDense, FullChainsGiveTheResolvent) {
  std::vector<double> lam, z;
  w.spectrum(lam, z);
  const int numpw = 3, ns = dim;
  const std::vector<vec> t = starts(numpw, 99u);
  const quasiel::lanczos_chain c = run(t, ns, false);
  const held hc = held_chains(numpw);
  double worst = 0.0;
  for (const double eps : {lam[0] - 0.3, 0.5 * (lam[5] + lam[6]), lam[dim - 1] + 0.2}) {
    const cplx zz(eps, 0.5);
    for (int li = 1; li <= hc.count; ++li) {
      const int i = hc.first + li - 1;
      // x = (z - T_i)^-1 e_1 by the tridiagonal elimination.
      std::vector<cplx> a(ns), b(ns), x(ns, 0.0), cp(ns), dp(ns);
      for (int k = 0; k < ns; ++k) a[k] = zz - c.diag(k + 1, i);
      for (int k = 0; k + 1 < ns; ++k) b[k] = -c.offdiag(k + 1, i);
      cp[0] = b[0] / a[0];
      dp[0] = 1.0 / a[0];
      for (int k = 1; k < ns; ++k) {
        const cplx m = a[k] - b[k - 1] * cp[k - 1];
        if (k + 1 < ns) cp[k] = b[k] / m;
        dp[k] = (0.0 - b[k - 1] * dp[k - 1]) / m;
      }
      x[ns - 1] = dp[ns - 1];
      for (int k = ns - 2; k >= 0; --k) x[k] = dp[k] - cp[k] * x[k + 1];
      const std::vector<double> ci = w.coords(t[i - 1]);
      for (int j = 1; j <= numpw; ++j) {
        cplx chain = 0.0;
        for (int k = 1; k <= ns; ++k) chain += c.o_mat(j, k, li) * x[k - 1];
        const std::vector<double> cj = w.coords(t[j - 1]);
        cplx exact = 0.0;
        for (int n = 0; n < dim; ++n) {
          double pi = 0.0, pj = 0.0;
          for (int a2 = 0; a2 < dim; ++a2) {
            pi += z[a2 + n * dim] * ci[a2];
            pj += z[a2 + n * dim] * cj[a2];
          }
          exact += pi * pj / (zz - lam[n]);
        }
        worst = std::max(worst, std::abs(chain - exact));
      }
    }
  }
  EXPECT_LT(worst_over_ranks(worst), 1e-6);
}

TEST_F(LanczosDense, AnEigenvectorEndsItsChain) {
  std::vector<double> lam, z;
  w.spectrum(lam, z);
  std::vector<double> u(z.begin() + 4 * dim, z.begin() + 5 * dim);
  std::vector<vec> t = {w.from_coords(u)};
  const quasiel::lanczos_chain c = run(t, 5, false);
  EXPECT_NEAR(c.diag(1, 1), lam[4], 1e-12);
  for (int k = 1; k <= 5; ++k) {
    EXPECT_LT(std::abs(c.offdiag(k, 1)), 1e-9) << k;
    if (k > 1) {
      EXPECT_EQ(c.diag(k, 1), 0.0) << k;
    }
    EXPECT_TRUE(std::isfinite(c.diag(k, 1)));
  }
  const held hc = held_chains(1);
  for (int li = 1; li <= hc.count; ++li) {
    EXPECT_NEAR(c.o_mat(1, 1, li), 1.0, 1e-12);
    for (int k = 2; k <= 5; ++k) EXPECT_EQ(c.o_mat(1, k, li), 0.0) << k;
  }
}

TEST_F(LanczosDense, BlockModeRefusesAStoreAboveTheLimit) {
  wg::block_mode_from = 1;
  wg::chain_store_limit = 100;  // bytes: 4 chains of 6 steps need far more
  const std::vector<vec> t = starts(4, 3u);
  const farray<cplx, 2> b = local_block(t);
  const fatal_stop_info s = stop_of([&] { wg::lanczos_state(b.view(), 4, 0, 6, 1, 1, w.op()); });
  EXPECT_NE(s.message.find("Allocation would exceed memory limit"), std::string::npos) << s.message;
  EXPECT_EQ(s.code, 1);
}

// The corrections against their dense forms: valence bands v_1 .. v_nv (the first bands of
// evc), energies et, quasi-particle energies.
TEST_F(LanczosDense, CorrectedHamiltoniansTable) {
  const int nbnd = 5;
  const std::vector<vec> bands = starts(nbnd, 41u);
  auto& evc = wavefunctions_module::evc;
  const int npwx = w.npw + 2;  // rows beyond npw are never read
  kpoint_basis::npwx = npwx;
  evc = farray<cplx, 2>(npwx, nbnd);
  for (int b = 1; b <= nbnd; ++b) {
    const vec s = slice(bands[b - 1], w.mine);
    for (int i = 1; i <= w.npw; ++i) evc(i, b) = s[i - 1];
    for (int i = w.npw + 1; i <= npwx; ++i) evc(i, b) = {7e2, -3e2};
  }
  band_set::nbnd = nbnd;
  band_set::et = farray<double, 2>(nbnd, 2);
  for (int b = 1; b <= nbnd; ++b) band_set::et(b, 1) = -0.8 + 0.3 * b;
  const std::vector<vec> psi = starts(3, 8u), start = starts(3, 9u);
  const farray<cplx, 2> x = local_block(psi);
  struct row {
    const char* name;
    bool self;
    int nv;
    double s_v, s_c;
    int n_gw;
    std::vector<double> qp;  // quasi-particle energies, Ry
  };
  const row rows[] = {
      {"scissor zero", false, 3, 0.0, 0.0, 0, {}},
      {"scissor equal shifts", false, 3, 1.5, 1.5, 0, {}},
      {"scissor apart", false, 3, -0.7, 2.1, 0, {}},
      {"scissor, no valence state", false, 0, -0.7, 2.1, 0, {}},
      {"self, energies unchanged", true, 3, 0.0, 0.0, 4, {-0.5, -0.2, 0.1, 0.4}},
      {"self, corrected energies", true, 3, 0.0, 0.0, 3, {-0.61, -0.13, 0.29}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    wg::options.num_nbndv(1) = r.nv;
    wg::options.scissor(1) = r.s_v;
    wg::options.scissor(2) = r.s_c;
    wg::n_gw_energies = r.n_gw;
    wg::ene_gw = farray<double, 1>(std::max(r.n_gw, 1));
    for (int i = 1; i <= r.n_gw; ++i) wg::ene_gw(i) = r.qp[i - 1];
    wg::gw_tail_shift = r.n_gw > 0 ? r.qp[r.n_gw - 1] - band_set::et(r.n_gw, 1) : 0.0;
    farray<cplx, 2> hx = local_block(start);
    if (r.self)
      wg::h_psi_self(std::max(w.npw, 1), w.npw, 3, x.view(), hx.view());
    else
      wg::h_psi_scissor(1, std::max(w.npw, 1), w.npw, 3, x.view(), hx.view());
    double worst = 0.0;
    for (int j = 0; j < 3; ++j) {
      vec ref = start[j];
      if (r.self) {
        axpy(wg::gw_tail_shift, psi[j], ref);
        for (int i = 0; i < r.n_gw; ++i)
          axpy((r.qp[i] - band_set::et(i + 1, 1) - wg::gw_tail_shift) * ref_dot(bands[i], psi[j]),
               bands[i], ref);
      } else {
        const double sv = r.s_v / rytoev, sc = r.s_c / rytoev;
        axpy(sc, psi[j], ref);
        for (int v = 0; v < r.nv; ++v) axpy((sv - sc) * ref_dot(bands[v], psi[j]), bands[v], ref);
      }
      const vec got = gather(hx.column(j + 1).data(), w.mine, n_g);
      worst = std::max(worst, distance(got, ref));
    }
    EXPECT_LT(worst_over_ranks(worst), 1e-13);
  }
  // A valence band with H v = e v: (e + s_v) v; a conduction band: (e + s_c) c.
  wg::options.num_nbndv(1) = 2;
  wg::options.scissor(1) = 0.9;
  wg::options.scissor(2) = -0.4;
  const farray<cplx, 2> vb = local_block({bands[1], bands[3]});
  farray<cplx, 2> hv = local_block({bands[1], bands[3]});
  for (long i = 1; i <= hv.extent(1); ++i) {
    hv(i, 1) *= 0.25;
    hv(i, 2) *= -0.6;
  }
  wg::h_psi_scissor(1, std::max(w.npw, 1), w.npw, 2, vb.view(), hv.view());
  const vec g1 = gather(hv.column(1).data(), w.mine, n_g);
  const vec g2 = gather(hv.column(2).data(), w.mine, n_g);
  vec r1(n_g), r2(n_g);
  axpy(0.25 + 0.9 / rytoev, bands[1], r1);
  axpy(-0.6 - 0.4 / rytoev, bands[3], r2);
  EXPECT_LT(worst_over_ranks(std::max(distance(g1, r1), distance(g2, r2))), 1e-13);
  // No vector: nothing touched.
  farray<cplx, 2> none = local_block({start[0]});
  const farray<cplx, 2> before = none;
  wg::h_psi_scissor(1, std::max(w.npw, 1), w.npw, 0, x.view(), none.view());
  wg::h_psi_self(std::max(w.npw, 1), w.npw, 0, x.view(), none.view());
  for (int i = 1; i <= w.npw; ++i) EXPECT_EQ(none(i, 1), before(i, 1));
}
