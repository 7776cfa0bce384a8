// The polarizability chains of the GW preparation stay in the conduction manifold when the
// valence bands are eigenvectors of H only approximately, as the bands of a converged ground
// state are. A dense H of 12 plane waves (23 real dimensions) with three valence levels far below
// 20 conduction levels; the bands of evc are its valence eigenvectors mixed with the rest at
// 1e-6. On 1 and 4 processes:
//   - every Ritz value of the polarizability chains (kind 0) lies in the conduction range of
//     P_c H P_c, P_c = 1 - sum_v |v><v| over the bands (without the projection the three-term
//     recurrence amplifies the 1e-6 valence part of H q into Ritz values at the valence levels);
//   - the chains give the conduction resolvent <t_j|(P_c H P_c - e)^-1|t_i> at a valence level e
//     (the frequency-zero term of the polarizability) against its spectral sum;
//   - self-energy chains (kind 1) keep the valence: from a vector with a valence part their
//     lowest Ritz value is the lowest level.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "gw/lanczos/lanczos_chains.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "tests/gw/gwprep_dense_world.hpp"

using namespace sorvane;
using namespace gwprep;
namespace wg = sorvane::wannier_gw;

namespace {

constexpr int nv = 3;
constexpr double valence_levels[nv] = {-3.0, -2.5, -2.1};
double conduction_level(int a) { return 0.2 + 0.15 * a; }  // a = 0 .. dim - nv - 1

// Ritz values of chain i: the eigenvalues of its tridiagonal matrix.
std::vector<double> ritz_values(const quasiel::lanczos_chain& c, int i) {
  const int ns = c.num_steps;
  std::vector<double> t(static_cast<std::size_t>(ns) * ns, 0.0), w, z;
  for (int k = 0; k < ns; ++k) {
    t[k + k * ns] = c.diag(k + 1, i);
    if (k + 1 < ns) t[k + (k + 1) * ns] = t[k + 1 + k * ns] = c.offdiag(k + 1, i);
  }
  eigenpairs(ns, t, w, z);
  return w;
}

// H = sum_n lambda_n u_n u_n^T in an orthonormal basis e of the half sphere, u_n random
// orthonormal coordinates; the valence bands u_1 .. u_nv mixed with the rest at 1e-6.
struct conduction_world : coordinate_world {
  std::vector<double> lambda;
  std::vector<vec> bands;  // the valence bands of evc, whole vectors
  conduction_world() {
    std::mt19937 gen(77);
    std::vector<vec> v;
    for (int a = 0; a < dim; ++a) v.push_back(random_vector(n_g, gen));
    e = orthonormal(v);
    std::vector<vec> u;  // orthonormal coordinate vectors, as real whole vectors of dim entries
    std::uniform_real_distribution<double> r(-1.0, 1.0);
    for (int n = 0; n < dim; ++n) {
      vec c(dim);
      for (auto& x : c) x = r(gen);
      u.push_back(c);
    }
    u = plain_orthonormal(u);
    for (int n = 0; n < dim; ++n)
      lambda.push_back(n < nv ? valence_levels[n] : conduction_level(n - nv));
    h.assign(dim * dim, 0.0);
    for (int n = 0; n < dim; ++n)
      for (int a = 0; a < dim; ++a)
        for (int b = 0; b < dim; ++b) h[a + b * dim] += lambda[n] * u[n][a].real() * u[n][b].real();
    std::vector<vec> mixed;
    for (int b = 0; b < nv; ++b) {
      vec c = u[b];
      for (int n = nv; n < dim; ++n)
        for (int a = 0; a < dim; ++a) c[a] += 1e-6 * r(gen) * u[n][a];
      mixed.push_back(c);
    }
    for (const vec& c : plain_orthonormal(mixed)) bands.push_back(from_coords(real_of(c)));
    npw = static_cast<int>(mine.size());
    use_plane_waves(mine);
    auto& evc = wavefunctions_module::evc;
    evc = farray<cplx, 2>(std::max(npw, 1), nv);
    for (int b = 1; b <= nv; ++b) {
      const vec s = slice(bands[b - 1], mine);
      for (int i = 1; i <= npw; ++i) evc(i, b) = s[i - 1];
    }
  }
  static std::vector<double> real_of(const vec& c) {
    std::vector<double> x(c.size());
    for (std::size_t a = 0; a < c.size(); ++a) x[a] = c[a].real();
    return x;
  }
  // Gram-Schmidt of real coordinate vectors (stored as complex with zero imaginary part).
  static std::vector<vec> plain_orthonormal(std::vector<vec> v) {
    auto dot = [](const vec& a, const vec& b) {
      double s = 0.0;
      for (std::size_t i = 0; i < a.size(); ++i) s += a[i].real() * b[i].real();
      return s;
    };
    for (std::size_t k = 0; k < v.size(); ++k) {
      for (int pass = 0; pass < 2; ++pass)
        for (std::size_t j = 0; j < k; ++j) axpy(-dot(v[j], v[k]), v[j], v[k]);
      const double nrm = std::sqrt(dot(v[k], v[k]));
      for (auto& c : v[k]) c /= nrm;
    }
    return v;
  }
  vec conduction_part(vec x) const {
    for (const vec& b : bands) axpy(-ref_dot(b, x), b, x);
    return x;
  }
  // Eigenpairs of P_c H P_c + 100 (1 - P_c) in the coordinates: the conduction block and, far
  // above it, the valence directions.
  void projected(std::vector<double>& w, std::vector<double>& z) const {
    std::vector<double> p(dim * dim, 0.0), a(dim * dim, 0.0);
    for (int i = 0; i < dim; ++i) p[i + i * dim] = 1.0;
    for (const vec& b : bands) {
      const std::vector<double> c = coords(b);
      for (int i = 0; i < dim; ++i)
        for (int j = 0; j < dim; ++j) p[i + j * dim] -= c[i] * c[j];
    }
    for (int i = 0; i < dim; ++i)
      for (int j = 0; j < dim; ++j) {
        double s = 100.0 * ((i == j) - p[i + j * dim]);
        for (int k = 0; k < dim; ++k)
          for (int l = 0; l < dim; ++l) s += p[i + k * dim] * h[k + l * dim] * p[l + j * dim];
        a[i + j * dim] = s;
      }
    eigenpairs(dim, a, w, z);
  }
};

class LanczosConduction : public testing::Test {
 protected:
  conduction_world w;
  std::string dir;
  void SetUp() override {
    dir = use_work_dir("lanczos_conduction", "cond", false);
    wg::options = wg::gw_run_options{};
    wg::options.num_nbndv(1) = nv;
    wg::block_mode_from = 1600;
    wg::chain_store_limit = 0;
  }
  // numpw orthonormal vectors: seeded, P_c applied when in_conduction, then Gram-Schmidt.
  std::vector<vec> starts(int numpw, unsigned seed, bool in_conduction) const {
    std::vector<vec> v = random_vectors(numpw, seed);
    if (in_conduction)
      for (vec& x : v) x = w.conduction_part(x);
    return orthonormal(v);
  }
  quasiel::lanczos_chain run(const std::vector<vec>& t, int kind, int nsteps, bool block_mode) {
    return run_chains(w, dir, "cond", t, kind, nsteps, block_mode);
  }
};

}  // namespace

TEST_F(LanczosConduction, PolarizabilityChainsStayInTheConductionRange) {
  const int nc = dim - nv;
  for (const bool block_mode : {false, true}) {
    SCOPED_TRACE(block_mode ? "block mode" : "single mode");
    const std::vector<vec> t = starts(4, 5u, true);
    const quasiel::lanczos_chain c = run(t, 0, nc, block_mode);
    double low = 1e300, high = -1e300;
    for (int i = 1; i <= 4; ++i)
      for (const double x : ritz_values(c, i)) {
        low = std::min(low, x);
        high = std::max(high, x);
      }
    // The conduction levels of P_c H P_c move from those of H at second order in the 1e-6 mixing.
    EXPECT_GT(low, conduction_level(0) - 1e-8) << "lowest Ritz value " << low;
    EXPECT_LT(high, conduction_level(nc - 1) + 1e-8) << "highest Ritz value " << high;
  }
}

TEST_F(LanczosConduction, ChainsGiveTheConductionResolventAtAValenceLevel) {
  std::vector<double> mu, z;
  w.projected(mu, z);
  const int numpw = 3, ns = dim - nv;
  const std::vector<vec> t = starts(numpw, 11u, true);
  const quasiel::lanczos_chain c = run(t, 0, ns, false);
  const held hc = held_chains(numpw);
  double worst = 0.0;
  for (const double level : valence_levels) {
    for (int li = 1; li <= hc.count; ++li) {
      const int i = hc.first + li - 1;
      // x = (T_i - e)^-1 e_1, T_i the chain's tridiagonal matrix.
      std::vector<double> a(static_cast<std::size_t>(ns) * ns, 0.0), wt, zt;
      for (int k = 0; k < ns; ++k) {
        a[k + k * ns] = c.diag(k + 1, i);
        if (k + 1 < ns) a[k + (k + 1) * ns] = a[k + 1 + k * ns] = c.offdiag(k + 1, i);
      }
      eigenpairs(ns, a, wt, zt);
      std::vector<double> x(ns, 0.0);
      for (int n = 0; n < ns; ++n)
        for (int k = 0; k < ns; ++k) x[k] += zt[k + n * ns] * zt[n * ns] / (wt[n] - level);
      const std::vector<double> ci = w.coords(t[i - 1]);
      for (int j = 1; j <= numpw; ++j) {
        double chain = 0.0;
        for (int k = 1; k <= ns; ++k) chain += c.o_mat(j, k, li) * x[k - 1];
        const std::vector<double> cj = w.coords(t[j - 1]);
        double exact = 0.0;
        for (int n = 0; n < dim; ++n) {
          double pi = 0.0, pj = 0.0;
          for (int b = 0; b < dim; ++b) {
            pi += z[b + n * dim] * ci[b];
            pj += z[b + n * dim] * cj[b];
          }
          exact += pi * pj / (mu[n] - level);
        }
        worst = std::max(worst, std::abs(chain - exact) / (1.0 + std::abs(exact)));
      }
    }
  }
  EXPECT_LT(worst_over_ranks(worst), 1e-8);
}

TEST_F(LanczosConduction, SelfEnergyChainsKeepTheValence) {
  const quasiel::lanczos_chain c = run(starts(2, 3u, false), 1, dim, false);
  for (int i = 1; i <= 2; ++i) {
    const std::vector<double> r = ritz_values(c, i);
    EXPECT_NEAR(r.front(), valence_levels[0], 1e-6) << "chain " << i;
  }
}
