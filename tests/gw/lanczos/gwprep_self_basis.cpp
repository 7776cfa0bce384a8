// The self-energy Lanczos basis of each state (self_basis_lanczos) on the tiny Gamma-point system
// of gwprep_pola_basis, on 1, 3 and 4 processes. The truths are formed here over Miller indices:
// the products p_mu = psi_j (v w_mu) cut to the wave sphere by direct convolution, with the
// Coulomb factor v evaluated from |G|^2 of the Miller indices (a test kernel standing for vg_q,
// or the truncated interaction written out), their overlap and its eigenpairs by LAPACK. The
// basis file holds six random vectors and, last, the G = 0 unit vector (an odd count). A table:
//   - ".s_eig_lanczos": the n largest eigenvalues of the overlap (1e-10 of the largest); with a
//     kernel that vanishes at G = 0 the G = 0 record gives a null direction, dropped (0) and
//     counted on the report line instead of inverted;
//   - ".s_mat_lanczos" through quasiel's reader: record 2 the first spin's valence count (for
//     both spins), T T^T = the overlap of the independently formed products when n = numpw (1e-10
//     of the largest);
//   - "vw_lanczos_ss": the vectors of a state orthonormal (1e-10), <p_mu|s_k> = T(mu, k), record
//     (j - first) n + k from 1 for the first state, whatever s_first_state;
//   - custom-grid ratios 4 and 2.5, spin 2 (".s_mat_lanczos2", "vw_lanczos_2ss"), states 2 .. 3,
//     n < numpw, l_full with n_full 2 (products orthogonal to states 1 and 2), the truncated
//     interaction;
//   - the refusals of counts and states out of range;
//   - the real-space form (self_basis_lanczos_real), whose products stay whole on the grid's
//     points, against the overlap of the whole products (no cut to the wave sphere) and its
//     vectors the products' combinations taken on the wave sphere.
#include <gtest/gtest.h>
#include <lapack.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <map>
#include <numbers>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/lanczos/pola_basis_lanczos.hpp"
#include "gw/lanczos/self_basis_lanczos.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "numeric/gvect.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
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

// The test's kernel, a smooth positive function of |G|^2 (0 at G = 0 on request).
double test_kernel(double g2, bool g0_zero) {
  if (g2 < 1e-10) return g0_zero ? 0.0 : 2.5;
  return 1.0 / (0.4 + g2);
}
// The truncated interaction over the cell volume, written out (tpiba = 1 in the tiny cell).
double truncated_kernel(double g2, double radius, double omega) {
  const double eight_pi = 8.0 * std::numbers::pi;
  if (g2 > 1e-8) return eight_pi / g2 * (1.0 - std::cos(std::sqrt(g2) * radius)) / omega;
  return eight_pi * radius * radius / 2.0 / omega;
}

class SelfBasis : public tiny_cell_test {
 protected:
  std::vector<vec> states, wvec;  // the states, the basis vectors (the G = 0 unit one last)
  int nbnds = 3, numw = 6, numpw = 0;

  void SetUp() override {
    start("gwprep_sb_work_", "sb", nbnds);
    wg::options.num_nbndv(1) = 2;
    wg::options.num_nbndv(2) = 1;
    wg::options.num_nbnds = nbnds;
    states = valence_states(w, nbnds);
    wvec = basis_file(w, numw, 33, numpw);
  }

  // vg_q of this process's plane waves from the test kernel.
  void set_kernel(bool g0_zero) {
    wg::vg_q = farray<double, 1>(std::max(kpoint_basis::npwx, 1));
    for (int ig = 1; ig <= kpoint_basis::npw; ++ig)
      wg::vg_q(ig) = test_kernel(gvect::gg(kpoint_basis::igk(ig)), g0_zero);
  }
  // The truth: products of state j with the weighted basis, optionally orthogonal to the first
  // n_full states.
  std::vector<vec> products(int j, bool g0_zero, bool truncated, double radius, int n_full) const {
    std::vector<vec> p;
    for (const vec& x : wvec) {
      vec vx = x;
      for (std::size_t i = 0; i < vx.size(); ++i)
        vx[i] *= truncated ? truncated_kernel(w.g2[i], radius, volume(l))
                           : test_kernel(w.g2[i], g0_zero);
      vec q = product(states[j - 1], vx, w);
      q[0] = q[0].real();
      for (int k = 0; k < n_full; ++k) axpy(-dot(states[k], q), states[k], q);
      p.push_back(q);
    }
    return p;
  }
  // The same products whole, not cut to the wave sphere: coefficients at every sum of two Miller
  // indices (both halves), which the custom grid of ratio 4 holds without aliasing.
  std::vector<std::map<triple, cplx>> whole_products(int j, bool g0_zero, bool truncated,
                                                     double radius) const {
    std::vector<std::map<triple, cplx>> p;
    auto both_halves = [&](const vec& a) {
      std::vector<std::pair<triple, cplx>> f;
      for (std::size_t i = 0; i < w.mill.size(); ++i) {
        if (a[i] == cplx{}) continue;
        const triple& m = w.mill[i];
        f.push_back({m, a[i]});
        if (i) f.push_back({triple{-m[0], -m[1], -m[2]}, std::conj(a[i])});
      }
      return f;
    };
    const auto fa = both_halves(states[j - 1]);
    for (const vec& x : wvec) {
      vec vx = x;
      for (std::size_t i = 0; i < vx.size(); ++i)
        vx[i] *= truncated ? truncated_kernel(w.g2[i], radius, volume(l))
                           : test_kernel(w.g2[i], g0_zero);
      std::map<triple, cplx> q;
      for (const auto& [m1, c1] : fa)
        for (const auto& [m2, c2] : both_halves(vx))
          q[{m1[0] + m2[0], m1[1] + m2[1], m1[2] + m2[2]}] += c1 * c2;
      p.push_back(std::move(q));
    }
    return p;
  }
  static double whole_dot(const std::map<triple, cplx>& a, const std::map<triple, cplx>& b) {
    double s = 0.0;
    for (const auto& [m, c] : a)
      if (auto it = b.find(m); it != b.end()) s += (std::conj(c) * it->second).real();
    return s;
  }
  std::vector<vec> vectors(int first_record, int n, int ispin) {
    const int unit = find_free_unit(), words = std::max(2 * kpoint_basis::npw, 1);
    bool exists = false;
    io_files::diropn(unit, wg::self_vectors_extension(ispin), words, exists);
    EXPECT_TRUE(exists);
    std::vector<vec> out;
    std::vector<cplx> rec(std::max(kpoint_basis::npw, 1));
    for (int k = 0; k < n; ++k) {
      io_files::davcio(rec, words, unit, first_record + k, -1);
      out.push_back(gather(rec.data(), w));
    }
    file_units::close(unit);
    return out;
  }
  std::vector<double> eigenvalues(int j, int n, int ispin) {
    std::vector<double> eig(n);
    if (rank_of(world) == 0) {
      const int u = find_free_unit();
      file_units::open_spec spec;
      spec.file = wg::pola_state_file_name(".s_eig_lanczos", ispin, j);
      spec.form = "unformatted";
      spec.status = "old";
      EXPECT_EQ(file_units::open(u, spec), 0) << spec.file;
      int count = 0;
      EXPECT_EQ(file_units::read_items(u, count), 0);
      EXPECT_EQ(count, n);
      EXPECT_EQ(file_units::read_items(u, eig), 0);
      file_units::close(u);
    }
    MPI_Bcast(eig.data(), n, MPI_DOUBLE, 0, world);
    return eig;
  }
};

}  // namespace

TEST_F(SelfBasis, StatesAgainstDirectProducts) {
  ASSERT_EQ(numpw, numw + 1);
  struct row {
    const char* name;
    int n;
    double dual;
    int ispin, s_first, s_last;
    bool g0_zero, truncated, full;
    int n_full;
  };
  const row rows[] = {
      {"every direction, ratio 4, default states", 7, 4.0, 1, 0, 0, false, false, false, 0},
      {"every direction, ratio 2.5", 7, 2.5, 1, 0, 0, false, false, false, 0},
      {"three directions", 3, 4.0, 1, 0, 0, false, false, false, 0},
      {"spin 2, states 2 .. 3", 7, 4.0, 2, 2, 3, false, false, false, 0},
      {"a kernel without G = 0: a null direction", 7, 4.0, 1, 1, 0, true, false, false, 0},
      {"orthogonal to states 1 and 2", 5, 4.0, 1, 0, 0, false, false, true, 2},
      {"l_full with n_full 1 leaves the products", 7, 4.0, 1, 0, 0, false, false, true, 1},
      {"l_full with a negative n_full leaves them too", 7, 4.0, 1, 0, 0, false, false, true, -2},
      {"the truncated interaction", 7, 4.0, 1, 0, 0, false, true, false, 0},
  };
  const double radius = 1.3;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    wg::options.dual_vs = r.dual;
    wg::options.s_first_state = r.s_first;
    wg::options.s_last_state = r.s_last;
    wg::options.l_truncated_coulomb = r.truncated;
    wg::options.truncation_radius = radius;
    set_kernel(r.g0_zero);
    std::string report;
    {
      capture_unit6 out;
      wg::self_basis_lanczos(250, r.n, numpw, 40, r.ispin, r.full, r.n_full);
      report = out.text();
    }
    const int first = r.s_first == 0 ? 1 : r.s_first, last = r.s_last == 0 ? nbnds : r.s_last;
    const int n_proj = r.full && r.n_full > 1 ? r.n_full : 0;
    int dropped_total = 0;
    for (int j = first; j <= last; ++j) {
      SCOPED_TRACE("state " + std::to_string(j));
      const std::vector<vec> p = products(j, r.g0_zero, r.truncated, radius, n_proj);
      std::vector<double> omat(numpw * numpw);
      for (int i = 0; i < numpw; ++i)
        for (int k = 0; k < numpw; ++k) omat[i + k * numpw] = dot(p[i], p[k]);
      std::vector<double> z = omat;
      const std::vector<double> lam = eigh(numpw, z);
      const double top = lam.back();
      ASSERT_GT(top, 1e-4);
      const std::vector<double> eig = eigenvalues(j, r.n, r.ispin);
      for (int k = 0; k < r.n; ++k) {
        const double want = lam[numpw - r.n + k];
        if (eig[k] == 0.0) {
          ++dropped_total;
          EXPECT_LT(want, 1e-12 * top) << "only a null direction is dropped";
        } else {
          EXPECT_NEAR(eig[k], want, 1e-10 * top) << "eigenvalue " << k + 1;
        }
      }
      quasiel::vt_mat_lanczos t;
      quasiel::read_data_pw_vt_mat_lanczos(t, j, names, false, r.ispin);
      ASSERT_EQ(t.ii, j);
      EXPECT_EQ(t.n_aux, wg::options.num_nbndv(1)) << "the first spin's valence count";
      ASSERT_EQ(t.numpw, numpw);
      ASSERT_EQ(t.numl, r.n);
      if (r.n == numpw) {
        double worst = 0.0;
        for (int i = 1; i <= numpw; ++i)
          for (int k = 1; k <= numpw; ++k) {
            double s = 0.0;
            for (int m = 1; m <= r.n; ++m) s += t.vt_mat(i, m) * t.vt_mat(k, m);
            worst = std::max(worst, std::abs(s - omat[(i - 1) + (k - 1) * numpw]));
          }
        EXPECT_LT(worst, 1e-10 * top) << "T T^T against the overlap of the products";
      }
      const std::vector<vec> s = vectors((j - first) * r.n + 1, r.n, r.ispin);
      double gram = 0.0, proj = 0.0, lowest = 0.0;
      for (int k = 0; k < r.n; ++k) {
        if (eig[k] == 0.0) {
          EXPECT_EQ(dot(s[k], s[k]), 0.0) << "a dropped direction is a zero vector";
          continue;
        }
        for (int m = 0; m < r.n; ++m)
          if (eig[m] != 0.0) gram = std::max(gram, std::abs(dot(s[k], s[m]) - (k == m)));
        for (int i = 0; i < numpw; ++i)
          proj = std::max(proj, std::abs(dot(p[i], s[k]) - t.vt_mat(i + 1, k + 1)));
        for (int e = 0; e < n_proj; ++e) lowest = std::max(lowest, std::abs(dot(states[e], s[k])));
      }
      EXPECT_LT(gram, 1e-10);
      EXPECT_LT(proj, 1e-10 * std::sqrt(top));
      EXPECT_LT(lowest, 1e-10);
    }
    EXPECT_EQ(dropped_total, r.g0_zero ? last - first + 1 : 0);
    EXPECT_EQ(report.find("null directions dropped"), std::string::npos) << report;
    // Printed by the process that solved the state: rank 0 solves one of every block.
    if (rank_of(world) == 0) {
      EXPECT_NE(report.find("EIGEN S LOCAL:"), std::string::npos);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "sb.vw_lanczos_2ss" + io_files::proc_suffix));
  EXPECT_TRUE(std::filesystem::exists(dir + "sb.s_mat_lanczos20003"));
  EXPECT_TRUE(std::filesystem::exists(dir + "sb.s_eig_lanczos20002"));
}

TEST_F(SelfBasis, Refusals) {
  set_kernel(false);
  struct row {
    const char* name;
    int n, s_first, s_last;
    const char* text;
  };
  const row rows[] = {
      {"no vector", 0, 0, 0, "n_self_lanczos"},
      {"more vectors than the basis", numpw + 1, 0, 0, "n_self_lanczos"},
      {"states beyond num_nbnds", 3, 2, 4, "states of the self-energy"},
      {"states out of order", 3, 3, 2, "states of the self-energy"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    wg::options.s_first_state = r.s_first;
    wg::options.s_last_state = r.s_last;
    capture_unit6 out;
    const fatal_stop_info s =
        stop_of([&] { wg::self_basis_lanczos(250, r.n, numpw, 40, 1, false, 0); });
    EXPECT_NE(s.message.find(r.text), std::string::npos) << s.message;
    EXPECT_EQ(s.code, 1);
  }
}

TEST_F(SelfBasis, RealSpaceAgainstWholeProducts) {
  // The products psi_j (v w_mu) formed on the grid's points are not cut to the wave sphere: their
  // overlap is that of the whole products (every sum of Miller indices; the custom grid of ratio
  // 4 holds them without aliasing). ".s_eig_lanczos" holds its largest eigenvalues, T T^T is it,
  // and the stored vectors are the products' combinations Z(:, k) / sqrt(lambda_k) taken on the
  // wave sphere, so <p_mu|s_k> with the cut products p is (O_cut Z)(mu, k) / sqrt(lambda_k), up
  // to the sign of each eigenvector. One "do merge split" line per state and no
  // "EIGEN S LOCAL:".
  ASSERT_EQ(numpw, numw + 1);
  struct row {
    const char* name;
    int n;
    int ispin, s_first, s_last;
    bool g0_zero, truncated;
  };
  const row rows[] = {
      {"every direction", 7, 1, 0, 0, false, false},
      {"three directions", 3, 1, 0, 0, false, false},
      {"spin 2, states 2 .. 3", 7, 2, 2, 3, false, false},
      {"a kernel without G = 0: a null direction", 7, 1, 1, 0, true, false},
      {"the truncated interaction", 7, 1, 0, 0, false, true},
  };
  const double radius = 1.3;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    wg::options.dual_vs = 4.0;
    wg::options.s_first_state = r.s_first;
    wg::options.s_last_state = r.s_last;
    wg::options.l_truncated_coulomb = r.truncated;
    wg::options.truncation_radius = radius;
    set_kernel(r.g0_zero);
    const int first = r.s_first == 0 ? 1 : r.s_first, last = r.s_last == 0 ? nbnds : r.s_last;
    std::string report;
    {
      capture_unit6 out;
      wg::self_basis_lanczos_real(250, r.n, numpw, 40, r.ispin);
      report = out.text();
    }
    int merge_lines = 0;
    for (std::size_t at = report.find("do merge split"); at != std::string::npos;
         at = report.find("do merge split", at + 1))
      ++merge_lines;
    EXPECT_EQ(merge_lines, last - first + 1);
    EXPECT_EQ(report.find("EIGEN S LOCAL:"), std::string::npos);
    for (int j = first; j <= last; ++j) {
      SCOPED_TRACE("state " + std::to_string(j));
      const auto whole = whole_products(j, r.g0_zero, r.truncated, radius);
      const std::vector<vec> p = products(j, r.g0_zero, r.truncated, radius, 0);
      std::vector<double> omat(numpw * numpw), ocut(numpw * numpw);
      for (int i = 0; i < numpw; ++i)
        for (int k = 0; k < numpw; ++k) {
          omat[i + k * numpw] = whole_dot(whole[i], whole[k]);
          ocut[i + k * numpw] = dot(p[i], p[k]);
        }
      std::vector<double> z = omat;
      const std::vector<double> lam = eigh(numpw, z);
      const double top = lam.back();
      ASSERT_GT(top, 1e-4);
      // The whole products hold more than the cut ones.
      double trace_whole = 0.0, trace_cut = 0.0;
      for (int i = 0; i < numpw; ++i)
        trace_whole += omat[i * (numpw + 1)], trace_cut += ocut[i * (numpw + 1)];
      EXPECT_GT(trace_whole, trace_cut * (1.0 + 1e-6));
      const std::vector<double> eig = eigenvalues(j, r.n, r.ispin);
      int dropped = 0;
      for (int k = 0; k < r.n; ++k) {
        const double want = lam[numpw - r.n + k];
        if (eig[k] == 0.0) {
          ++dropped;
          EXPECT_LT(want, 1e-12 * top) << "only a null direction is dropped";
        } else {
          EXPECT_NEAR(eig[k], want, 1e-10 * top) << "eigenvalue " << k + 1;
        }
      }
      EXPECT_EQ(dropped, r.g0_zero ? 1 : 0);
      quasiel::vt_mat_lanczos t;
      quasiel::read_data_pw_vt_mat_lanczos(t, j, names, false, r.ispin);
      ASSERT_EQ(t.numl, r.n);
      if (r.n == numpw) {
        double worst = 0.0;
        for (int i = 1; i <= numpw; ++i)
          for (int k = 1; k <= numpw; ++k) {
            double sum = 0.0;
            for (int m = 1; m <= r.n; ++m) sum += t.vt_mat(i, m) * t.vt_mat(k, m);
            worst = std::max(worst, std::abs(sum - omat[(i - 1) + (k - 1) * numpw]));
          }
        EXPECT_LT(worst, 1e-10 * top) << "T T^T against the overlap of the whole products";
      }
      const std::vector<vec> s = vectors((j - first) * r.n + 1, r.n, r.ispin);
      double off = 0.0;
      for (int k = 0; k < r.n; ++k) {
        if (eig[k] == 0.0) continue;
        const int col = numpw - r.n + k;  // eigenvector of eigenvalue eig[k]
        double plus = 0.0, minus = 0.0;
        for (int mu = 0; mu < numpw; ++mu) {
          double c = 0.0;
          for (int nu = 0; nu < numpw; ++nu) c += ocut[mu + nu * numpw] * z[nu + col * numpw];
          c /= std::sqrt(lam[col]);
          const double m = dot(p[mu], s[k]);
          plus = std::max(plus, std::abs(m - c));
          minus = std::max(minus, std::abs(m + c));
        }
        off = std::max(off, std::min(plus, minus));
      }
      EXPECT_LT(off, 1e-8 * std::sqrt(top))
          << "the stored vectors are not the products' combinations";
    }
  }
}
