// The band driver and the starting bands on a fixed potential: free electrons against the sorted
// |k+G|^2 over the whole sphere (plane waves divided over every process of the run), the
// potential with projectors against LAPACK on the dense H and S, k and -k, Davidson against CG,
// the soft stop and the restart from "restart_k", the retry and error paths, and the report
// lines of the start and of each call.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "groundstate/driver/setup.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/c_bands.hpp"
#include "groundstate/hamiltonian/diag_bands.hpp"
#include "groundstate/hamiltonian/g_psi.hpp"
#include "groundstate/hamiltonian/wfcinit.hpp"
#include "linalg/lapack_aux.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "tests/support/band_model.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

struct scope {
  explicit scope(const bandtest::options& o) {
    bandtest::build(o);
    c_bands_seam.check_stop_now = [] { return false; };
  }
  ~scope() {
    bandtest::release();
    c_bands_seam = {};
    setup_seam = {};
  }
  scope(const scope&) = delete;
  scope& operator=(const scope&) = delete;
};

std::vector<double> bands_of(int ik) {
  std::vector<double> e(band_set::nbnd);
  for (int b = 1; b <= band_set::nbnd; ++b) e[b - 1] = band_set::et(b, ik);
  return e;
}

double max_gap(const std::vector<double>& a, const std::vector<double>& b) {
  double w = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    w = std::max(w, std::abs(a[i] - b[i]));
  return w;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The lowest n eigenvalues of the dense H c = e S c of the loaded k point (LAPACK).
std::vector<double> dense_levels(const std::array<double, 3>& k, int n) {
  hamtest::state.k = k;
  const auto f = hamtest::basis_of_k();
  farray<cplx, 2> H = hamtest::dense_operator(f, false);
  farray<cplx, 2> S = hamtest::dense_operator(f, true);
  const int N = static_cast<int>(H.extent(1));
  std::vector<double> w(N);
  const int info = sorvane::lapack::zhegv(1, 'N', 'U', N, H.data(), N, S.data(), N, w.data());
  EXPECT_EQ(info, 0);
  w.resize(n);
  return w;
}

bool restart_file_present() {
  for (const auto& e : std::filesystem::directory_iterator(bandtest::scratch_dir))
    if (e.path().filename().string().rfind("bands.restart_k", 0) == 0) return true;
  return false;
}

}  // namespace

TEST(CBands, FreeElectronsFromAnAtomicPlusRandomStart) {
  struct fcase {
    const char* name;
    bool gamma;
    int kind;
    bool nscf;
  };
  const fcase cases[] = {{"Davidson, three k points", false, 0, false},
                         {"CG, three k points", false, 1, false},
                         {"Davidson, Gamma", true, 0, false},
                         {"CG, Gamma", true, 1, false},
                         {"band structure, Davidson", false, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bandtest::options o;
    o.model.comm = MPI_COMM_WORLD;
    o.model.gamma = c.gamma;
    o.model.projectors = false;
    o.zero_potential = true;
    o.kpoints = {{0.13, -0.07, 0.21}, {0.0, 0.0, 0.0}, {-0.25, 0.3, 0.1}};
    o.diag_kind = c.kind;
    o.ethr = 1.0e-11;
    scope s(o);
    control_flags::scf_run = !c.nscf;
    control_flags::bands_run = c.nscf;
    control_flags::iverbosity = c.nscf ? 1 : 0;
    capture_unit6 cap;
    wfcinit();
    if (c.nscf)
      c_bands_nscf();
    else
      c_bands(1);
    const std::string text = cap.text();
    const int rank = bandtest::rank_in(MPI_COMM_WORLD);
    if (rank == 0) {
      EXPECT_NE(text.find("     Starting wfc are    8 randomized atomic wfcs +    2 random wfc\n"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find(c.kind == 0 ? "     Davidson diagonalization with overlap\n"
                                      : "     CG style diagonalization\n"),
                std::string::npos);
      EXPECT_EQ(count_of(text, "     ethr =  1.00E-11,  avg # of iterations ="), 1) << text;
      if (c.nscf) {
        EXPECT_NE(text.find("\n     ethr =  1.00E-11"), std::string::npos);
        EXPECT_EQ(count_of(text, "     Computing kpt #:     "), 3);
        EXPECT_EQ(count_of(text, "     total cpu time spent up to now is "), 3);
      }
    }
    for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
      std::array<double, 3> k{kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
      const auto ref = bandtest::free_electron_levels(k, o.model.gcutw, o.nbnd);
      EXPECT_LT(max_gap(bands_of(ik), ref), 1.0e-8) << "k point " << ik;
    }
    // A later SCF iteration starts from the stored bands and keeps them.
    if (!c.nscf) {
      std::vector<std::vector<double>> first;
      for (int ik = 1; ik <= kpoint_set::nks; ++ik) first.push_back(bands_of(ik));
      c_bands(2);
      for (int ik = 1; ik <= kpoint_set::nks; ++ik)
        EXPECT_LT(max_gap(bands_of(ik), first[ik - 1]), 1.0e-8);
    }
  }
}

TEST(CBands, PotentialAndProjectorsAgainstDenseMatricesBothSolvers) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "Gamma" : "k and -k");
    std::vector<std::vector<double>> by_kind[2];
    for (int kind : {0, 1}) {
      bandtest::options o;
      o.model.gamma = gamma;
      o.kpoints = {{0.13, -0.07, 0.21}, {-0.13, 0.07, -0.21}};
      o.diag_kind = kind;
      o.nbnd = 8;
      o.ethr = 1.0e-9;
      scope s(o);
      ASSERT_TRUE(uspp::okvan);
      capture_unit6 cap;
      wfcinit();
      // Two iterations at a fixed potential: the second goes on from the stored bands. The
      // solvers test the change of each eigenvalue against ethr, so the error is a few ethr.
      c_bands(1);
      c_bands(2);
      for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
        band_operators::load_kpoint(ik);
        std::array<double, 3> k{kpoint_set::xk(1, ik), kpoint_set::xk(2, ik),
                                kpoint_set::xk(3, ik)};
        EXPECT_LT(max_gap(bands_of(ik), dense_levels(k, o.nbnd)), 10 * o.ethr)
            << "solver " << kind << ", k point " << ik;
        by_kind[kind].push_back(bands_of(ik));
      }
      if (!gamma) {
        EXPECT_LT(max_gap(bands_of(1), bands_of(2)), 10 * o.ethr) << "k and -k";
      }
    }
    for (std::size_t ik = 0; ik < by_kind[0].size(); ++ik)
      EXPECT_LT(max_gap(by_kind[0][ik], by_kind[1][ik]), 1.0e-8) << "Davidson against CG";
  }
}

// As many bands as the driver takes (the Davidson space, or for CG the bands, up to the plane
// waves summed over the band group; at most the basis), the plane waves spread over the
// processes (the reference on one process): both solvers against LAPACK on the dense H and S,
// for the complex, Gamma and spinor coefficients.
TEST(CBands, TheLargestBandCountBothSolvers) {
  struct layout {
    const char* what;
    bool gamma, noncolin;
  };
  for (const layout c : {layout{"k point", false, false}, layout{"Gamma", true, false},
                         layout{"spinors", false, true}}) {
    SCOPED_TRACE(c.what);
    bandtest::options o;
    o.model.gamma = c.gamma;
    o.model.noncolin = c.noncolin;
    o.model.gcutw = 4.0;
    o.kpoints = {{0.13, -0.07, 0.21}};
    o.ethr = 1.0e-11;
    // The dimension, the plane waves and the dense reference on the whole basis of one process
    // (spread over the processes, the local npwx add up to the same count at one k point).
    int dim = 0, npwx_sum = 0;
    std::vector<double> ref;
    {
      scope s(o);
      band_operators::load_kpoint(1);
      int local = 0;
      dim = band_basis_dimension(kpoint_basis::npw, local);
      npwx_sum = kpoint_basis::npwx;
      const std::array<double, 3> k{kpoint_set::xk(1, 1), kpoint_set::xk(2, 1),
                                    kpoint_set::xk(3, 1)};
      ref = dense_levels(k, dim);
    }
    ASSERT_GT(dim, 20);
    ASSERT_EQ(static_cast<int>(ref.size()), dim);
    o.model.comm = MPI_COMM_WORLD;
    for (int kind : {0, 1}) {
      o.diag_kind = kind;
      o.nbnd = std::min(dim, kind == 0 ? npwx_sum / o.david_ndim : npwx_sum);
      scope s(o);
      capture_unit6 cap;
      wfcinit();
      c_bands(1);
      c_bands(2);
      const std::vector<double> e = bands_of(1);
      const std::vector<double> lowest(ref.begin(), ref.begin() + o.nbnd);
      EXPECT_LT(max_gap(e, lowest), 1.0e-9) << "solver " << kind;
      double sum = 0.0, sum_ref = 0.0;
      for (int b = 0; b < o.nbnd; ++b) {
        sum += e[b];
        sum_ref += ref[b];
      }
      EXPECT_NEAR(sum, sum_ref, 1.0e-8 * std::max(1.0, std::abs(sum_ref))) << "solver " << kind;
    }
  }
}

TEST(CBands, SoftStopWritesTheRestartRecordAndTheRestartGoesOn) {
  bandtest::options o;
  o.model.comm = MPI_COMM_WORLD;
  o.kpoints.clear();
  for (int i = 0; i < 8; ++i) o.kpoints.push_back({0.05 * i - 0.2, 0.03 * i, -0.04 * i + 0.1});
  o.nbnd = 8;
  o.ethr = 1.0e-9;
  const int rank = bandtest::rank_in(MPI_COMM_WORLD);

  // Uninterrupted.
  std::vector<std::vector<double>> ref;
  {
    scope s(o);
    capture_unit6 cap;
    wfcinit();
    c_bands(1);
    for (int ik = 1; ik <= 8; ++ik) ref.push_back(bands_of(ik));
  }

  scope s(o);
  capture_unit6 cap;
  wfcinit();
  std::vector<int> tested;
  c_bands_seam.check_stop_now = [&] {
    tested.push_back(kpoint_basis::current_kpoint);
    return tested.size() == 3;
  };
  c_bands(1);
  EXPECT_EQ(tested, (std::vector<int>{1, 2, 3}));
  std::string text = cap.text();
  if (rank == 0) {
    EXPECT_NE(text.find("     Calculation stopped in k-point loop, point #     3\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("ethr ="), std::string::npos);
  }
  EXPECT_TRUE(restart_file_present());

  // The restarted run diagonalizes k points 4 to 8 only and ends where the whole loop ends.
  for (int ik = 1; ik <= 8; ++ik)
    for (int b = 1; b <= o.nbnd; ++b) band_set::et(b, ik) = -99.0;
  tested.clear();
  c_bands_seam.check_stop_now = [&] {
    tested.push_back(kpoint_basis::current_kpoint);
    return false;
  };
  control_flags::restart_on = true;
  scf_state::ethr = 1.0;  // restored from the record
  c_bands(1);
  EXPECT_EQ(tested, (std::vector<int>{4, 5, 6, 7, 8}));
  EXPECT_EQ(scf_state::ethr, o.ethr);
  for (int ik = 1; ik <= 8; ++ik) EXPECT_LT(max_gap(bands_of(ik), ref[ik - 1]), 1.0e-10) << ik;
  EXPECT_FALSE(restart_file_present());
  text = cap.text();
  if (rank == 0) {
    EXPECT_NE(text.find("     Calculation restarted from kpoint #     4\n"), std::string::npos);
    EXPECT_EQ(count_of(text, "     ethr =  1.00E-09,  avg # of iterations ="), 1);
  }

  // A record at the end of the loop: only the summary, with the stored iteration sum.
  save_in_cbands(8, 1.0e-7, 40.0, band_set::et.view());
  tested.clear();
  c_bands(2);
  EXPECT_TRUE(tested.empty());
  EXPECT_EQ(scf_state::ethr, 1.0e-7);
  text = cap.text();
  if (rank == 0) {
    EXPECT_NE(text.find("     Calculation restarted from end of k-point loop\n"),
              std::string::npos);
    EXPECT_NE(text.find("     ethr =  1.00E-07,  avg # of iterations =  5.0\n"), std::string::npos)
        << text;
  }

  // Records with a position outside the pool's k points, or unreadable: ignored and deleted.
  farray<double, 2> et = band_set::et;
  for (int bad : {9, 0}) {
    save_in_cbands(bad, 5.0, 3.0, band_set::et.view());
    int ik = -1;
    double ethr = 1.5, avg = 2.5;
    restart_in_cbands(ik, ethr, avg, et.view());
    EXPECT_EQ(ik, 0);
    EXPECT_EQ(ethr, 1.5);
    EXPECT_EQ(avg, 2.5);
    EXPECT_FALSE(restart_file_present());
  }
  {
    const std::string name = bandtest::scratch_dir + "bands.restart_k" +
                             (rank == 0 ? std::string() : std::to_string(rank + 1));
    std::ofstream(name) << "3 not-a-number 1.0\n";
  }
  int ik = -1;
  double ethr = 1.5, avg = 2.5;
  restart_in_cbands(ik, ethr, avg, et.view());
  EXPECT_EQ(ik, 0);
  EXPECT_FALSE(restart_file_present());
  // No record at all.
  restart_in_cbands(ik, ethr, avg, et.view());
  EXPECT_EQ(ik, 0);
  EXPECT_FALSE(restart_file_present());
}

TEST(CBands, SoftStopTestedOnlyWhereEveryPoolArrives) {
  bandtest::options o;
  o.kpoints.clear();
  for (int i = 0; i < 5; ++i) o.kpoints.push_back({0.04 * i, -0.02 * i, 0.03});
  o.nbnd = 4;
  o.ethr = 1.0e-6;
  scope s(o);
  capture_unit6 cap;
  wfcinit();
  // Five points over two pools with kunit 1: positions 1 and 2 exist in both pools.
  mp_pools::npool = 2;
  const MPI_Comm cross = mp_pools::pool_cross_comm;
  mp_pools::pool_cross_comm = MPI_COMM_SELF;
  std::vector<int> tested;
  c_bands_seam.check_stop_now = [&] {
    tested.push_back(kpoint_basis::current_kpoint);
    return false;
  };
  c_bands(1);
  mp_pools::pool_cross_comm = cross;
  EXPECT_EQ(tested, (std::vector<int>{1, 2}));
}

TEST(CBands, ConjugateGradientSpinorsIgnoreStaleKineticRows) {
  // g2kin beyond the plane waves of the loaded k point holds whatever an earlier k point left
  // (NaN here); the spinor CG divides every row by its preconditioner.
  std::vector<double> dav[2];
  for (int kind : {0, 1}) {
    bandtest::options o;
    o.model.noncolin = true;
    o.model.ultrasoft = false;
    o.kpoints = {{0.13, -0.07, 0.21}, {0.31, 0.02, -0.12}};
    o.nbnd = 8;
    o.start = "atomic";
    o.diag_kind = kind;
    o.ethr = 1.0e-10;
    scope s(o);
    ASSERT_NE(kpoint_set::ngk(1), kpoint_set::ngk(2));
    capture_unit6 cap;
    wfcinit();
    kpoint_basis::g2kin.fill(std::numeric_limits<double>::quiet_NaN());
    c_bands(1);
    for (int ik = 1; ik <= 2; ++ik)
      for (double e : bands_of(ik)) EXPECT_TRUE(std::isfinite(e)) << "solver " << kind;
    dav[kind] = bands_of(1);
    const auto b2 = bands_of(2);
    dav[kind].insert(dav[kind].end(), b2.begin(), b2.end());
  }
  EXPECT_LT(max_gap(dav[0], dav[1]), 1.0e-8);
}

TEST(CBands, FatalStopsOfTheDriver) {
  bandtest::options o;
  o.nbnd = 10;
  o.ethr = 1.0e-10;
  {
    scope s(o);
    capture_unit6 cap;
    wfcinit();
    electronic_algorithms::diag_kind = 2;
    auto info = stop_of([] { c_bands(1); });
    EXPECT_EQ(info.routine, "c_bands");
    EXPECT_EQ(info.message, "invalid type of diagonalization");
    EXPECT_EQ(info.code, 2);

    // A Davidson space beyond the plane waves of the band group, and (within them, the spare
    // rows of npwx) more bands than basis functions of the k point: the same stop, without a
    // line of its own.
    electronic_algorithms::diag_kind = 0;
    int npwx_sum = kpoint_basis::npwx;
    MPI_Allreduce(MPI_IN_PLACE, &npwx_sum, 1, MPI_INT, MPI_SUM, mp_bands::bgrp_comm);
    int local = 0;
    const int dim = band_basis_dimension(kpoint_basis::npw, local);
    ASSERT_LT(dim, npwx_sum);
    for (const auto& [bands, space] :
         {std::pair{o.nbnd, npwx_sum + 1}, std::pair{dim + 1, dim + 1}}) {
      band_set::nbnd = bands;
      electronic_algorithms::nbnd_basis = space;
      info = stop_of([] { c_bands(1); });
      EXPECT_EQ(info.routine, "diag_bands") << bands << " bands, space " << space;
      EXPECT_EQ(info.message, "too many bands, or too few plane waves");
      EXPECT_EQ(info.code, 1);
      preconditioner::h_diag.deallocate();
      preconditioner::s_diag.deallocate();
    }
    band_set::nbnd = o.nbnd;
    EXPECT_EQ(cap.text().find("exceeds the"), std::string::npos);

    // One CG step per band from a poor start: every band unconverged after six tries.
    electronic_algorithms::diag_kind = 1;
    electronic_algorithms::nbnd_basis = o.nbnd;
    electronic_algorithms::cg_maxiter = 1;
    info = stop_of([] { c_bands(2); });
    EXPECT_EQ(info.routine, "c_bands");
    EXPECT_EQ(info.message, "too many bands are not converged");
  }
  {
    o.start = "bogus";
    scope s(o);
    band_operators::load_kpoint(1);
    const auto info = stop_of([] { init_wfc(1); });
    EXPECT_EQ(info.routine, "init_wfc");
    EXPECT_EQ(info.message, "invalid value for startingwfc: bogus");
  }
}

TEST(Wfcinit, ReportsTheStartAndMakesBandsOnlyInSCFRuns) {
  struct scase {
    const char* start;
    int nbnd;
    const char* line;
  };
  const scase cases[] = {
      {"atomic+random", 10,
       "     Starting wfc are    8 randomized atomic wfcs +    2 random wfc\n"},
      {"atomic+random", 8, "     Starting wfc are    8 randomized atomic wfcs\n"},
      {"atomic", 8, "     Starting wfc are    8 atomic wfcs\n"},
      {"atomic", 10, "     Starting wfc are    8 atomic +    2 random wfc\n"},
      {"random", 8, "     Starting wfc are random\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + std::to_string(c.nbnd));
    bandtest::options o;
    o.start = c.start;
    o.nbnd = c.nbnd;
    o.kpoints = {{0.1, 0.0, 0.0}, {0.0, 0.2, 0.0}};
    scope s(o);
    capture_unit6 cap;
    wfcinit();
    EXPECT_EQ(cap.text(), c.line);
    // The rotated starting bands: Ritz values of H, ascending, at least the dense lowest ones.
    for (int ik = 1; ik <= 2; ++ik) {
      band_operators::load_kpoint(ik);
      std::array<double, 3> k{kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
      const auto exact = dense_levels(k, c.nbnd);
      const auto e = bands_of(ik);
      EXPECT_TRUE(std::is_sorted(e.begin(), e.end()));
      for (int b = 0; b < c.nbnd; ++b) EXPECT_GT(e[b], exact[b] - 1.0e-9);
    }
  }

  // Without random vectors only "atomic+random" perturbs the atomic ones; with them, the atomic
  // vectors stay as they are and the two kinds start alike.
  for (int nbnd : {8, 10}) {
    std::vector<double> by_kind[2];
    for (int i = 0; i < 2; ++i) {
      bandtest::options o;
      o.start = i == 0 ? "atomic" : "atomic+random";
      o.nbnd = nbnd;
      scope s(o);
      capture_unit6 cap;
      wfcinit();
      by_kind[i] = bands_of(1);
    }
    if (nbnd == 8)
      EXPECT_GT(max_gap(by_kind[0], by_kind[1]), 1.0e-6);
    else
      EXPECT_EQ(max_gap(by_kind[0], by_kind[1]), 0.0);
  }

  // A band-structure run only reports; the k loop makes its own starting bands.
  {
    bandtest::options o;
    scope s(o);
    control_flags::scf_run = false;
    band_set::et.fill(7.0);
    capture_unit6 cap;
    wfcinit();
    EXPECT_EQ(bands_of(1), std::vector<double>(o.nbnd, 7.0));
  }

  // Saved wavefunctions that cannot be read: a warning and the atomic+random start.
  {
    bandtest::options o;
    o.start = "file";
    scope s(o);
    setup_seam.pw_readfile = [](std::string_view mode) {
      EXPECT_EQ(mode, "wave");
      return 1;
    };
    capture_unit6 cap;
    wfcinit();
    EXPECT_EQ(cap.text(),
              "     Cannot read wfc : file not found\n"
              "     Starting wfc are    8 randomized atomic wfcs +    2 random wfc\n");
    EXPECT_EQ(trim_trailing(control_flags::wfc_start), "atomic+random");
  }
  // Without a saved run to read the reader stops the run.
  {
    bandtest::options o;
    o.start = "file";
    scope s(o);
    capture_unit6 cap;
    const auto info = stop_of([] { wfcinit(); });
    EXPECT_EQ(info.routine, "pw_readfile");
    EXPECT_EQ(info.message, "error opening xml data file");
  }
}
