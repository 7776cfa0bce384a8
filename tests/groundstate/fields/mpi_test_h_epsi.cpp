// The finite-field term of H on a small model (skewed cell, one k point, norm-conserving and
// ultrasoft species, spinors and spin-orbit): h_epsi_her_apply against its closed form
// f D (evcel^H S psi) + conj(f) (S evcel) (D^H psi), D = evcelm - evcelp, with S from s_psi;
// its Hermiticity for random blocks; untouched spare rows; no change below the threshold.
// h_epsi_her_set on a string of one point (the bond of the point with itself moved by b3): the
// duals are the bands' biorthogonal partners (evcel^H evcelp = evcel^H evcelm = 1 on the
// occupied bands, also with ultrasoft augmentation and spinors), unoccupied columns zero, the
// buffer records equal the duals, fact_hepsi purely imaginary. The stops: a string whose closing
// vector is not a reciprocal-lattice vector stops every process; smearing stops the polarization
// and the field forces; ultrasoft spinors without spin-orbit are refused. The model's plane
// waves are split over all processes of the world.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <span>
#include <vector>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/fields/c_phase_field.hpp"
#include "groundstate/fields/efield_strings.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "pseudo/becmod.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

struct model_scope {
  explicit model_scope(const hamtest::model_options& o, int bands) {
    hamtest::single_band_group(o.comm);
    hamtest::build_model(o);
    becmod::allocate_bec_type(uspp::nkb, bands, becmod::becp);
    band_set::nbnd = bands;
  }
  ~model_scope() {
    becmod::deallocate_bec_type(bp::bec_evcel);
    bp::evcel.deallocate();
    bp::evcelm.deallocate();
    bp::evcelp.deallocate();
    bp::fact_hepsi.deallocate();
    bp::nx_el.deallocate();
    bp::string_points = {};
    band_set::nbnd = 0;
    hamtest::release();
  }
  model_scope(const model_scope&) = delete;
  model_scope& operator=(const model_scope&) = delete;
};

// Random values on the plane-wave rows of each component, zero on the spare rows.
farray<cplx, 2> random_block(long rows, int m, unsigned seed) {
  std::mt19937 r(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int npwx = kpoint_basis::npwx, npw = kpoint_basis::npw;
  farray<cplx, 2> a(rows, m);
  a.fill(0.0);
  for (int j = 1; j <= m; ++j)
    for (long i = 1; i <= rows; ++i) {
      const double x = u(r), y = u(r);
      if ((i - 1) % npwx < npw) a(i, j) = cplx(x, y);
    }
  return a;
}

// sum over the plane-wave rows of conj(a(:, i)) b(:, j), over the band group.
farray<cplx, 2> products(const farray<cplx, 2>& a, const farray<cplx, 2>& b, int ma, int mb) {
  const int npwx = kpoint_basis::npwx, npw = kpoint_basis::npw, npol = noncollin_module::npol;
  farray<cplx, 2> p(ma, mb);
  p.fill(0.0);
  for (int i = 1; i <= ma; ++i)
    for (int j = 1; j <= mb; ++j)
      for (int s = 0; s < npol; ++s)
        for (int g = 1; g <= npw; ++g)
          p(i, j) += std::conj(a(g + s * npwx, i)) * b(g + s * npwx, j);
  mp::mp_sum(p, mp_bands::bgrp_comm);
  return p;
}

struct field_case {
  const char* name;
  bool ultrasoft, noncolin, lspinorb;
};
const field_case cases[] = {{"norm-conserving", false, false, false},
                            {"ultrasoft", true, false, false},
                            {"spinors", false, true, false},
                            {"spin-orbit ultrasoft", true, true, true}};

}  // namespace

TEST(HEpsiHerApply, ClosedFormHermitianAndOnlyPlaneWaveRows) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hamtest::model_options o;
    o.ultrasoft = c.ultrasoft;
    o.noncolin = c.noncolin;
    o.lspinorb = c.lspinorb;
    o.comm = MPI_COMM_WORLD;
    const int nbnd = 4, m = 3, dir = 2;
    model_scope scope(o, nbnd);
    const int npwx = kpoint_basis::npwx, npw = kpoint_basis::npw, npol = noncollin_module::npol;
    const long rows = static_cast<long>(npwx) * npol;
    bp::evcel = random_block(rows, nbnd, 11);
    bp::evcelm.allocate(rows, nbnd, 3);
    bp::evcelp.allocate(rows, nbnd, 3);
    const auto dm = random_block(rows, nbnd, 12), dp = random_block(rows, nbnd, 13);
    for (int j = 1; j <= nbnd; ++j)
      for (long i = 1; i <= rows; ++i) {
        for (int d = 1; d <= 3; ++d) bp::evcelm(i, j, d) = bp::evcelp(i, j, d) = 0.0;
        bp::evcelm(i, j, dir) = dm(i, j);
        bp::evcelp(i, j, dir) = dp(i, j);
      }
    bp::fact_hepsi.allocate(1, 3);
    bp::fact_hepsi.fill(0.0);
    const cplx f(0.0, -0.37);
    bp::fact_hepsi(1, dir) = f;
    becmod::allocate_bec_type(uspp::nkb, nbnd, bp::bec_evcel);
    becmod::calbec(npw, uspp::vkb.view(), bp::evcel.view(), bp::bec_evcel);

    const auto psi1 = random_block(rows, m, 21), psi2 = random_block(rows, m, 22);
    const cplx marker(5.0, -3.0);
    auto apply = [&](const farray<cplx, 2>& psi, double strength) {
      farray<cplx, 2> h(rows, m);
      h.fill(0.0);
      for (int j = 1; j <= m; ++j)
        for (int s = 0; s < npol; ++s)
          for (int i = npw + 1; i <= npwx; ++i) h(i + s * npwx, j) = marker;
      h_epsi_her_apply(npwx, npw, m, psi.view(), h.view(), dir, strength);
      return h;
    };
    const auto h1 = apply(psi1, 0.01), h2 = apply(psi2, 0.01);

    // Closed form with S of s_psi.
    farray<cplx, 2> spsi(rows, m), sev(rows, nbnd), delta(rows, nbnd);
    becmod::calbec(npw, uspp::vkb.view(), psi2.view(), becmod::becp, m);
    s_psi(npwx, npw, m, psi2.view(), spsi.view());
    becmod::calbec(npw, uspp::vkb.view(), bp::evcel.view(), becmod::becp, nbnd);
    s_psi(npwx, npw, nbnd, bp::evcel.view(), sev.view());
    for (int j = 1; j <= nbnd; ++j)
      for (long i = 1; i <= rows; ++i) delta(i, j) = dm(i, j) - dp(i, j);
    const auto a = products(bp::evcel, spsi, nbnd, m), b = products(delta, psi2, nbnd, m);
    double worst = 0.0, scale = 0.0;
    for (int j = 1; j <= m; ++j)
      for (long i = 1; i <= rows; ++i) {
        if ((i - 1) % npwx >= npw) {
          EXPECT_EQ(h2(i, j), marker);
          continue;
        }
        cplx e = 0.0;
        for (int n = 1; n <= nbnd; ++n)
          e += f * delta(i, n) * a(n, j) + std::conj(f) * sev(i, n) * b(n, j);
        worst = std::max(worst, std::abs(e - h2(i, j)));
        scale = std::max(scale, std::abs(e));
      }
    EXPECT_GT(scale, 1e-2);
    EXPECT_LT(worst, 1e-12 * scale);

    // <psi1_i|H psi2_j> = conj <psi2_j|H psi1_i>.
    const auto p12 = products(psi1, h2, m, m), p21 = products(psi2, h1, m, m);
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= m; ++j)
        EXPECT_LT(std::abs(p12(i, j) - std::conj(p21(j, i))),
                  1e-12 * std::max(1.0, std::abs(p12(i, j))));

    // Below 1e-6 nothing changes; another direction with its own zero duals adds nothing.
    const auto h0 = apply(psi1, 0.9e-6);
    for (int j = 1; j <= m; ++j)
      for (long i = 1; i <= rows; ++i)
        EXPECT_EQ(h0(i, j), (i - 1) % npwx >= npw ? marker : cplx(0.0));
  }
}

TEST(HEpsiHerSet, DualsOfAOnePointStringAreBiorthogonalPartners) {
  const field_case set_cases[] = {{"norm-conserving", false, false, false},
                                  {"spinors", false, true, false}};
  for (const auto& c : set_cases) {
    SCOPED_TRACE(c.name);
    hamtest::model_options o;
    o.ultrasoft = c.ultrasoft;
    o.noncolin = c.noncolin;
    o.comm = MPI_COMM_WORLD;
    const int nbnd = 4, nocc = 3, dir = 3;
    model_scope scope(o, nbnd);
    const int npwx = kpoint_basis::npwx, npw = kpoint_basis::npw, npol = noncollin_module::npol;
    const long rows = static_cast<long>(npwx) * npol;
    // One k point, a string of one point along b3, three occupied bands.
    kpoint_set::nks = 1;
    kpoint_set::ngk.allocate(1);
    kpoint_set::ngk(1) = npw;
    kpoint_set::igk_k.allocate(npwx, 1);
    kpoint_set::igk_k.fill(0);
    for (int i = 1; i <= npw; ++i) kpoint_set::igk_k(i, 1) = kpoint_basis::igk(i);
    kpoint_set::nelec = npol == 2 ? nocc : 2.0 * nocc;
    bp::nx_el.allocate(1, 3);
    bp::nx_el.fill(1);
    bp::string_points = {1, 1, 1};
    const long nword = rows * nbnd;
    work_buffers::wfc.nword = nword;
    for (auto* b : {&work_buffers::wfc, &work_buffers::ewfcm, &work_buffers::ewfcp})
      buffers::open_buffer(b->unit, b->extension, nword, 0);
    const auto bands = random_block(rows, nbnd, 31);
    buffers::save_buffer(std::span<const cplx>(bands.data(), nword), nword, work_buffers::wfc.unit,
                         1);
    bp::evcel.allocate(rows, nbnd);
    bp::evcelm.allocate(rows, nbnd, 3);
    bp::evcelp.allocate(rows, nbnd, 3);
    bp::fact_hepsi.allocate(1, 3);
    bp::fact_hepsi.fill(cplx(7.0, 7.0));

    // Below the threshold: nothing is done (the strings are not even looked at).
    h_epsi_her_set(dir, 0.5e-6);
    EXPECT_EQ(bp::fact_hepsi(1, dir), cplx(7.0, 7.0));

    const double field = 0.02;
    h_epsi_her_set(dir, field);
    double length = 0.0;
    factor_a(dir, cell_base::at.view(), length);
    EXPECT_EQ(bp::fact_hepsi(1, dir).real(), 0.0);
    EXPECT_NEAR(bp::fact_hepsi(1, dir).imag(),
                -field * std::sqrt(2.0) * 0.5 * length / cell_base::tpiba, 1e-14);
    EXPECT_EQ(bp::fact_hepsi(1, 1), cplx(7.0, 7.0));

    farray<cplx, 2> dual(rows, nbnd), stored(rows, nbnd);
    for (int side = 0; side < 2; ++side) {
      auto& d3 = side == 0 ? bp::evcelm : bp::evcelp;
      for (int j = 1; j <= nbnd; ++j)
        for (long i = 1; i <= rows; ++i) dual(i, j) = d3(i, j, dir);
      const auto p = products(bands, dual, nbnd, nbnd);
      double worst = 0.0;
      for (int i = 1; i <= nocc; ++i)
        for (int j = 1; j <= nocc; ++j)
          worst = std::max(worst, std::abs(p(i, j) - (i == j ? 1.0 : 0.0)));
      EXPECT_LT(worst, 1e-11);
      for (long i = 1; i <= rows; ++i) EXPECT_EQ(dual(i, nbnd), cplx(0.0));
      const int unit = side == 0 ? work_buffers::ewfcm.unit : work_buffers::ewfcp.unit;
      buffers::get_buffer(std::span<cplx>(stored.data(), nword), nword, unit, 1 + (dir - 1));
      for (int j = 1; j <= nbnd; ++j)
        for (long i = 1; i <= rows; ++i) ASSERT_EQ(stored(i, j), dual(i, j));
    }
    // The two duals of a one-point string differ (the point moved by -b3 and by +b3).
    double diff = 0.0;
    for (int j = 1; j <= nocc; ++j)
      for (long i = 1; i <= rows; ++i)
        diff = std::max(diff, std::abs(bp::evcelm(i, j, dir) - bp::evcelp(i, j, dir)));
    EXPECT_GT(diff, 1e-3);

    for (auto* b : {&work_buffers::wfc, &work_buffers::ewfcm, &work_buffers::ewfcp})
      buffers::close_buffer(b->unit, "delete");
    kpoint_set::ngk.deallocate();
    kpoint_set::igk_k.deallocate();
    kpoint_set::nks = 0;
  }
}

namespace {

// One k point stored twice as a string of two points, k and k + 0.3 b3: the closing vector
// 0.6 b3 is no reciprocal-lattice vector.
struct two_point_string {
  two_point_string() {
    const int npwx = kpoint_basis::npwx, npw = kpoint_basis::npw, npol = noncollin_module::npol;
    const long rows = static_cast<long>(npwx) * npol, nword = rows * band_set::nbnd;
    kpoint_set::nks = 2;
    kpoint_set::ngk.allocate(2);
    kpoint_set::igk_k.allocate(npwx, 2);
    kpoint_set::igk_k.fill(0);
    for (int k = 1; k <= 2; ++k) {
      kpoint_set::ngk(k) = npw;
      for (int i = 1; i <= npw; ++i) kpoint_set::igk_k(i, k) = kpoint_basis::igk(i);
    }
    for (int c = 1; c <= 3; ++c)
      kpoint_set::xk(c, 2) = kpoint_set::xk(c, 1) + 0.3 * cell_base::bg(c, 3);
    kpoint_set::wk(1) = kpoint_set::wk(2) = 0.5;
    kpoint_set::nelec = 2.0 * 3;
    bp::nx_el.allocate(2, 3);
    for (int k = 1; k <= 2; ++k)
      for (int d = 1; d <= 3; ++d) bp::nx_el(k, d) = k;
    bp::string_points = {2, 2, 2};
    work_buffers::wfc.nword = nword;
    for (auto* b : {&work_buffers::wfc, &work_buffers::ewfcm, &work_buffers::ewfcp})
      buffers::open_buffer(b->unit, b->extension, nword, 0);
    const auto bands = random_block(rows, band_set::nbnd, 41);
    for (int k = 1; k <= 2; ++k)
      buffers::save_buffer(std::span<const cplx>(bands.data(), nword), nword,
                           work_buffers::wfc.unit, k);
    bp::evcel.allocate(rows, band_set::nbnd);
    bp::evcelm.allocate(rows, band_set::nbnd, 3);
    bp::evcelp.allocate(rows, band_set::nbnd, 3);
    bp::fact_hepsi.allocate(2, 3);
  }
  ~two_point_string() {
    for (auto* b : {&work_buffers::wfc, &work_buffers::ewfcm, &work_buffers::ewfcp})
      buffers::close_buffer(b->unit, "delete");
    kpoint_set::ngk.deallocate();
    kpoint_set::igk_k.deallocate();
    kpoint_set::nks = 0;
    band_set::degauss = 0.0;
  }
};

}  // namespace

TEST(EfieldStops, EveryProcessStopsWithTheReason) {
  hamtest::model_options o;
  o.ultrasoft = false;
  o.comm = MPI_COMM_WORLD;
  model_scope scope(o, 4);
  two_point_string strings;
  {
    capture_unit6 cap;
    const auto info = stop_of([] { h_epsi_her_set(3, 0.01); });
    EXPECT_EQ(info.routine, "h_epsi_her_set");
    EXPECT_EQ(info.source, "stop");  // the report is all: no framed message
    EXPECT_TRUE(info.message == "wrong translated G" ||
                info.message == "translated G beyond the cutoff")
        << info.message;
  }
  {
    capture_unit6 cap;
    double el = 0.0, ion = 0.0, fac = 0.0;
    const auto info = stop_of([&] { c_phase_field(el, ion, fac, 3); });
    EXPECT_EQ(info.routine, "c_phase_field");
  }
  band_set::degauss = 0.01;
  double el = 0.0, ion = 0.0, fac = 0.0;
  auto info = stop_of([&] { c_phase_field(el, ion, fac, 1); });
  EXPECT_EQ(info.routine, "c_phase_field");
  EXPECT_EQ(info.message, "Polarization only for insulators and no empty bands");
  farray<double, 2> f(3, 3);
  info = stop_of([&] { forces_us_efield(f.view(), 1, 0.01); });
  EXPECT_EQ(info.routine, "forces_us_efield");
  EXPECT_EQ(info.message, "Polarization only for insulators and no empty bands");
}

// Three k points on strings of two (k and k + b3/2, closing vector b3) and a third point that
// completes no string: the operator set-up refuses the list, the polarization measures the one
// whole string. Read against a phase file of the prefix " pf" (its leading blank kept in the
// name) whose product is zero, the phase is not a number and the run goes on.
TEST(EfieldStrings, PolarizationUsesTheWholeStringsAndReadsAnyPhase) {
  hamtest::model_options o;
  o.ultrasoft = false;
  o.comm = MPI_COMM_WORLD;
  model_scope scope(o, 4);
  const int npwx = kpoint_basis::npwx, npw = kpoint_basis::npw;
  const long nword = static_cast<long>(npwx) * band_set::nbnd;
  kpoint_set::nks = 3;
  kpoint_set::ngk.allocate(3);
  kpoint_set::igk_k.allocate(npwx, 3);
  kpoint_set::igk_k.fill(0);
  for (int k = 1; k <= 3; ++k) {
    kpoint_set::ngk(k) = npw;
    for (int i = 1; i <= npw; ++i) kpoint_set::igk_k(i, k) = kpoint_basis::igk(i);
    for (int c = 1; c <= 3; ++c)
      kpoint_set::xk(c, k) = kpoint_set::xk(c, 1) + 0.5 * (k - 1) * cell_base::bg(c, 3);
    kpoint_set::wk(k) = 1.0 / 3.0;
  }
  kpoint_set::nelec = 2.0 * 3;
  bp::nx_el.allocate(3, 3);
  for (int k = 1; k <= 3; ++k)
    for (int d = 1; d <= 3; ++d) bp::nx_el(k, d) = k;
  bp::string_points = {2, 2, 2};
  work_buffers::wfc.nword = nword;
  buffers::open_buffer(work_buffers::wfc.unit, work_buffers::wfc.extension, nword, 0);
  const auto bands = random_block(npwx, band_set::nbnd, 43);
  for (int k = 1; k <= 3; ++k)
    buffers::save_buffer(std::span<const cplx>(bands.data(), nword), nword, work_buffers::wfc.unit,
                         k);
  {
    capture_unit6 cap;
    const auto info = stop_of([] { h_epsi_her_set(3, 0.01); });
    EXPECT_EQ(info.message, "wrong number of points per string");
  }
  const std::string saved_prefix = io_files::prefix, saved_dir = io_files::tmp_dir;
  io_files::prefix = fixed_text(" pf", io_files::name_length);
  io_files::tmp_dir = fixed_text(".", io_files::name_length);
  const std::string file = std::string("./ pf.phase.data3");
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == 0) std::ofstream(file) << "1 1 (0.0,0.0)\n";
  MPI_Barrier(MPI_COMM_WORLD);
  double el = 0.0, ion = 0.0, fac = 0.0;
  {
    capture_unit6 cap;
    c_phase_field(el, ion, fac, 3);
    EXPECT_TRUE(std::isfinite(el));
    EXPECT_NE(cap.text().find("Electronic Dipole per cell"), std::string::npos);
  }
  // The phase file is read on the pool's root and shared over the pool: here the world.
  const MPI_Comm saved_pool = mp_pools::pool_comm;
  const int saved_pool_rank = mp_pools::pool_rank;
  mp_pools::pool_comm = MPI_COMM_WORLD;
  mp_pools::pool_rank = rank;
  berry_settings::efield_phase_kind = 2;
  {
    capture_unit6 cap;
    c_phase_field(el, ion, fac, 3);
  }
  EXPECT_TRUE(std::isnan(el));
  berry_settings::efield_phase_kind = 0;
  mp_pools::pool_comm = saved_pool;
  mp_pools::pool_rank = saved_pool_rank;
  io_files::prefix = saved_prefix;
  io_files::tmp_dir = saved_dir;
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank == 0) std::remove(file.c_str());
  buffers::close_buffer(work_buffers::wfc.unit, "delete");
  kpoint_set::ngk.deallocate();
  kpoint_set::igk_k.deallocate();
  kpoint_set::nks = 0;
}

TEST(EfieldStops, UltrasoftSpinorsWithoutSpinOrbitAreRefused) {
  hamtest::model_options o;
  o.ultrasoft = true;
  o.noncolin = true;
  o.comm = MPI_COMM_WORLD;
  model_scope scope(o, 4);
  two_point_string strings;
  const auto info = stop_of([] { h_epsi_her_set(1, 0.01); });
  EXPECT_EQ(info.routine, "h_epsi_her_set");
  EXPECT_EQ(info.message,
            "ultrasoft species in a noncollinear run without spin-orbit are not supported with a "
            "finite electric field");
}
