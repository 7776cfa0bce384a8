// The polarizability Lanczos basis per valence state (pola_basis_lanczos) on the tiny Gamma-point
// system of gwprep_optimal_basis (a triclinic cell, valence states in a small sphere, so that
// the products of a valence state with a vector of the wave sphere fit in the custom grid without
// aliasing), on 1, 3 and 4 processes. The truths are formed here over Miller indices: the
// products p_i = P_c(phi_v w_i) cut to the wave sphere by direct convolution, their overlap and
// its eigenpairs by LAPACK. The basis file holds six random vectors and, last, the G = 0 unit
// vector, whose product with phi_v the projector removes: the null direction.
//   - ".p_eig_lanczos": the n largest eigenvalues of the overlap (1e-10 relative), the null one 0
//     and counted on the report line;
//   - ".p_mat_lanczos" through quasiel's reader: t_mat t_mat^T = omat when n = numpw (so
//     sum_k t_mat(i, k)^2 = |p_i|^2), 1e-10 of the largest;
//   - "vw_lanczos": the kept vectors orthonormal and orthogonal to the valence states, and
//     <q_k|p_i> = t_mat(i, k), 1e-10; with n < numpw the span of the n largest directions;
//   - custom-grid ratios 4 (the run's plane waves) and 2.5 (moved between distributions) agree;
//   - spin 2 writes ".p_mat_lanczos2", ".p_eig_lanczos2" and "vw_lanczos2";
//   - wavefunction plane waves that are not the leading G vectors in order stop every process;
//   - a failed eigensolver on one process: every process prints the line with the signed
//     status and stops plainly (no error frame).
#include <gtest/gtest.h>
#include <lapack.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/lanczos/lanczos_basis_tools.hpp"
#include "gw/lanczos/pola_basis_lanczos.hpp"
#include "gw/preparation/gw_run_options.hpp"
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

class PolaBasis : public tiny_cell_test {
 protected:
  std::vector<vec> valence, wvec;  // valence states, basis vectors (the G = 0 unit one last)
  int nv = 2, numw = 6, numpw = 0;

  void SetUp() override {
    start("gwprep_pb_work_", "pb", nv);
    wg::options.num_nbndv(1) = wg::options.num_nbndv(2) = nv;
    wg::options.num_nbnds = nv;
    valence = valence_states(w, nv);
    // The basis file: numw random orthonormal vectors without G = 0, then the G = 0 record.
    wvec = basis_file(w, numw, 21, numpw);
  }

  vec project_out(vec x) const {
    for (const vec& v : valence) axpy(-dot(v, x), v, x);
    return x;
  }
  std::vector<vec> products(int v) const {
    std::vector<vec> p;
    for (const vec& x : wvec) {
      vec q = product(valence[v - 1], x, w);
      q[0] = q[0].real();
      p.push_back(project_out(q));
    }
    return p;
  }
  // Records (v - 1) n + 1 .. v n of this process's vector file, gathered whole.
  std::vector<vec> vectors(int v, int n, int ispin) {
    const int unit = find_free_unit(), words = std::max(2 * kpoint_basis::npw, 1);
    bool exists = false;
    io_files::diropn(unit, wg::pola_vectors_extension(ispin), words, exists);
    EXPECT_TRUE(exists);
    std::vector<vec> out;
    std::vector<cplx> rec(std::max(kpoint_basis::npw, 1));
    for (int k = 1; k <= n; ++k) {
      io_files::davcio(rec, words, unit, (v - 1) * n + k, -1);
      out.push_back(gather(rec.data(), w));
    }
    file_units::close(unit);
    return out;
  }
  std::string run(int n, double dual, int ispin) {
    wg::options.dual_vt = dual;
    capture_unit6 out;
    wg::pola_basis_lanczos(250, n, numpw, 20, ispin);
    return out.text();
  }
};

}  // namespace

TEST_F(PolaBasis, StatesAgainstDirectProducts) {
  ASSERT_EQ(numpw, numw + 1);
  struct row {
    const char* name;
    int n;
    double dual;
    int ispin;
  };
  const row rows[] = {{"every direction, ratio 4", numw + 1, 4.0, 1},
                      {"every direction, ratio 2.5", numw + 1, 2.5, 1},
                      {"four directions, ratio 4", 4, 4.0, 1},
                      {"every direction, spin 2", numw + 1, 4.0, 2}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string report = run(r.n, r.dual, r.ispin);
    for (int v = 1; v <= nv; ++v) {
      SCOPED_TRACE("state " + std::to_string(v));
      const std::vector<vec> p = products(v);
      std::vector<double> omat(numpw * numpw);
      for (int i = 0; i < numpw; ++i)
        for (int j = 0; j < numpw; ++j) omat[i + j * numpw] = dot(p[i], p[j]);
      std::vector<double> z = omat;
      const std::vector<double> lam = eigh(numpw, z);
      const double top = lam.back();
      ASSERT_GT(top, 1e-3);
      EXPECT_LT(std::abs(lam[0]), 1e-12 * top) << "the G = 0 record gives a null direction";
      // The eigenvalues kept: the n largest; the null one dropped (0).
      quasiel::vt_mat_lanczos t;
      quasiel::read_data_pw_vt_mat_lanczos(t, v, names, true, r.ispin);
      ASSERT_EQ(t.numpw, numpw);
      ASSERT_EQ(t.numl, r.n);
      ASSERT_EQ(t.n_aux, nv);
      std::vector<double> eig(r.n);
      if (rank_of(world) == 0) {
        const int u = find_free_unit();
        file_units::open_spec spec;
        spec.file = wg::pola_state_file_name(".p_eig_lanczos", r.ispin, v);
        spec.form = "unformatted";
        spec.status = "old";
        ASSERT_EQ(file_units::open(u, spec), 0);
        int count = 0;
        ASSERT_EQ(file_units::read_items(u, count), 0);
        EXPECT_EQ(count, r.n);
        ASSERT_EQ(file_units::read_items(u, eig), 0);
        file_units::close(u);
      }
      MPI_Bcast(eig.data(), r.n, MPI_DOUBLE, 0, world);
      int dropped = 0;
      for (int k = 0; k < r.n; ++k) {
        const double want = lam[numpw - r.n + k];
        if (eig[k] == 0.0) {
          ++dropped;
          EXPECT_LT(want, 1e-12 * top);
        } else {
          EXPECT_NEAR(eig[k], want, 1e-10 * top) << "eigenvalue " << k + 1;
        }
      }
      EXPECT_EQ(dropped, r.n == numpw ? 1 : 0);
      // t_mat t_mat^T = omat when every direction is kept; <q_k|p_i> = t_mat(i, k) always.
      if (r.n == numpw) {
        double worst = 0.0;
        for (int i = 1; i <= numpw; ++i)
          for (int j = 1; j <= numpw; ++j) {
            double s = 0.0;
            for (int k = 1; k <= r.n; ++k) s += t.vt_mat(i, k) * t.vt_mat(j, k);
            worst = std::max(worst, std::abs(s - omat[(i - 1) + (j - 1) * numpw]));
          }
        EXPECT_LT(worst, 1e-10 * top) << "t_mat t_mat^T against the overlap";
      }
      const std::vector<vec> q = vectors(v, r.n, r.ispin);
      double gram = 0.0, val = 0.0, proj = 0.0;
      for (int k = 0; k < r.n; ++k) {
        if (eig[k] == 0.0) {
          EXPECT_EQ(dot(q[k], q[k]), 0.0) << "a dropped direction is a zero vector";
          for (int i = 1; i <= numpw; ++i) EXPECT_EQ(t.vt_mat(i, k + 1), 0.0);
          continue;
        }
        for (int m = 0; m < r.n; ++m)
          if (eig[m] != 0.0) gram = std::max(gram, std::abs(dot(q[k], q[m]) - (k == m)));
        for (const vec& e : valence) val = std::max(val, std::abs(dot(e, q[k])));
        for (int i = 0; i < numpw; ++i)
          proj = std::max(proj, std::abs(dot(q[k], p[i]) - t.vt_mat(i + 1, k + 1)));
      }
      EXPECT_LT(gram, 1e-10);
      EXPECT_LT(val, 1e-10);
      EXPECT_LT(proj, 1e-10 * std::sqrt(top));
    }
    EXPECT_EQ(report.find("null directions dropped"), std::string::npos) << report;
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "pb.vw_lanczos2" + io_files::proc_suffix));
  EXPECT_TRUE(std::filesystem::exists(dir + "pb.p_mat_lanczos20002"));
}

TEST_F(PolaBasis, PlaneWavesOutOfOrderStopEveryProcess) {
  // Two plane waves swapped on the last process that has two.
  int mine = kpoint_basis::npw >= 2 ? rank_of(world) : -1, last = -1;
  MPI_Allreduce(&mine, &last, 1, MPI_INT, MPI_MAX, world);
  ASSERT_GE(last, 0);
  if (rank_of(world) == last) std::swap(kpoint_basis::igk(1), kpoint_basis::igk(2));
  const fatal_stop_info s = stop_of([&] { run(numpw, 4.0, 1); });
  EXPECT_NE(s.message.find("igk(ig) = ig"), std::string::npos) << s.message;
  EXPECT_EQ(s.code, 1);
}

TEST_F(PolaBasis, EigensolverFailureStopsPlainly) {
  // A negative status on the last process only.
  const int last = size_of(world) - 1;
  {
    capture_unit6 out;
    wannier_gw::lanczos_tools::stop_on_solver_failure("pola_basis_lanczos", 0);
    EXPECT_EQ(out.text().find("DSYEVR"), std::string::npos);
  }
  capture_unit6 out;
  const fatal_stop_info s = stop_of([&] {
    wannier_gw::lanczos_tools::stop_on_solver_failure("pola_basis_lanczos",
                                                      rank_of(world) == last ? -7 : 0);
  });
  EXPECT_EQ(s.source, "stop");
  EXPECT_EQ(s.code, 1);
  EXPECT_NE(s.message.find("INFO: -7"), std::string::npos) << s.message;
  if (rank_of(world) == 0) {
    EXPECT_NE(out.text().find("ROUTINE pola_lanczos DSYEVR, INFO:"), std::string::npos);
    EXPECT_NE(out.text().find("-7"), std::string::npos);
  }
  EXPECT_EQ(out.text().find("Error in routine"), std::string::npos);
}
