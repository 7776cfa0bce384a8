// Density mixing on a cubic cell over the processes: linear mixing on the first iteration,
// Broyden against linear mixing on a linear model response, the history slots, the limits of
// the history, the converged call, the Thomas-Fermi preconditioners against their closed forms,
// the capped local Thomas-Fermi loop, the fatal statuses of the symmetric solve, Broyden on a
// charge-sloshing model against the closed form of plain mixing, and on a linear map of n levels.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/mix_rho.hpp"
#include "groundstate/density/scf.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/gvect.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "xc/funct.hpp"

using namespace sorvane;
using potgrid::cplx;
namespace fs = std::filesystem;
namespace ea = electronic_algorithms;

namespace {

// The dense-grid real space of column s of g.
void to_r(const farray<cplx, 2>& g, farray<double, 2>& r, int s) {
  const auto& d = fft_base::dfft_dense;
  std::vector<cplx> a(static_cast<std::size_t>(d.nnr));
  for (int ig = 1; ig <= gvect::ngm; ++ig) a[gvect::nl(ig) - 1] = g(ig, s);
  invfft_x("Dense", std::span<cplx>(a), d);
  for (int i = 1; i <= d.nnr; ++i) r(i, s) = a[i - 1].real();
}

// Simple cubic cell, 8 bohr, density cut-off 40 Ry, over every process.
struct MixRho : testing::Test {
  fatal_stop_handler previous;
  const std::string dir = "mixrho_" + std::to_string(world_rank()) + "/";
  std::unique_ptr<potgrid::grid> grid;
  int unit = 31;

  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    fs::create_directories(dir);
    io_files::prefix = fixed_text("mixtest", io_files::name_length);
    io_files::proc_suffix = std::to_string(world_rank() + 1);
    io_files::wfc_dir = fixed_text(dir, io_files::name_length);
    spin_layout::nspin = 1;
    ldaU::lda_plus_u = false;
    paw_variables::paw_enabled = false;
    extfield::dipfield = false;
    funct::ismeta = false;
    dispersion::vdw_xdm = false;
    control_flags::disk_level = 0;
    ea::mix_kind = 0;
    ea::scf_thr = 0.0;
    occupation_set::nelec = 8.0;
    grid = std::make_unique<potgrid::grid>(
        8.0, potgrid::cell_vectors{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 40.0, false, MPI_COMM_WORLD);
    bool exists = false;
    scf::open_mix_file(unit, "mix", exists);
  }
  void TearDown() override {
    scf::close_mix_file(unit, "delete");
    grid.reset();
    spin_layout::nspin = 1;
    ea::mix_kind = 0;
    set_fatal_stop_handler(previous);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // A record with r_space consistent with g_space = f(G) (f symmetric under G -> -G).
  static scf::scf_type record(const std::function<cplx(int ig, int s)>& f) {
    scf::scf_type rho;
    scf::create_scf_type(rho);
    for (int s = 1; s <= spin_layout::nspin; ++s) {
      for (int ig = 1; ig <= gvect::ngm; ++ig) rho.g_space(ig, s) = f(ig, s);
      to_r(rho.g_space, rho.r_space, s);
    }
    return rho;
  }
  // The target density: a few shells with decaying weights; the start: uniform.
  static cplx target(int ig, int s) {
    const double gg = gvect::gg(ig);
    const int m1 = gvect::mill(1, ig), m2 = gvect::mill(2, ig), m3 = gvect::mill(3, ig);
    if (gg < 1e-8) return 8.0 / cell_base::omega * (s == 1 ? 1.0 : 0.0);
    // Real in real space: the same value at G and -G; no inversion-odd part.
    const double sym = std::cos(0.3 * (m1 * m1 + 2 * m2 * m2 + 3 * m3 * m3));
    return 0.02 * sym * std::exp(-0.15 * gg) * (s == 1 ? 1.0 : 0.3);
  }
  // A linear response with slow long waves: out = target + (1 - K) (in - target).
  static double K(int ig) { return gvect::gg(ig) / (gvect::gg(ig) + 12.0); }
  static void respond(const scf::scf_type& in, scf::scf_type& out) {
    for (int s = 1; s <= spin_layout::nspin; ++s)
      for (int ig = 1; ig <= gvect::ngm; ++ig) {
        const cplx t = target(ig, s);
        out.g_space(ig, s) = t + (1.0 - K(ig)) * (in.g_space(ig, s) - t);
      }
  }
  static double distance(const scf::scf_type& a) {
    double w = 0;
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      w = std::max(w, std::abs(a.g_space(ig, 1) - target(ig, 1)));
    return max_over_world(w);
  }
  // Iterations to bring the residual metric below thr: Broyden with n_iter pairs, or (broyden
  // false) linear mixing, every call as a first iteration.
  int iterations(bool broyden, int n_iter, double beta, double thr, int limit) {
    scf::scf_type in =
        record([](int ig, int s) { return gvect::gg(ig) < 1e-8 ? target(ig, s) : cplx(0.0); });
    scf::scf_type out = in;
    ea::scf_thr = thr;
    for (int it = 1; it <= limit; ++it) {
      respond(in, out);
      double dr2 = 0;
      bool conv = false;
      mix_rho(out, in, beta, dr2, 0.0, broyden ? it : 1, n_iter, unit, conv);
      if (conv) {
        EXPECT_LT(distance(in), 1e-5);
        return it;
      }
    }
    return limit + 1;
  }
};

TEST_F(MixRho, FirstIterationIsLinearMixing) {
  scf::scf_type in = record([](int ig, int s) { return 0.5 * target(ig, s); });
  scf::scf_type out = in;
  respond(in, out);
  const scf::scf_type in0 = in;
  double dr2 = 0;
  bool conv = true;
  mix_rho(out, in, 0.3, dr2, 0.0, 1, 4, unit, conv);
  EXPECT_FALSE(conv);
  EXPECT_GT(dr2, 0.0);
  double w = 0, wr = 0;
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    w = std::max(w,
                 std::abs(in.g_space(ig, 1) -
                          (in0.g_space(ig, 1) + 0.3 * (out.g_space(ig, 1) - in0.g_space(ig, 1)))));
  farray<double, 2> r(fft_base::dfft_dense.nnr, 1);
  to_r(in.g_space, r, 1);
  for (int p = 1; p <= grid->npoints(); ++p)
    wr = std::max(wr, std::abs(r(p, 1) - in.r_space(p, 1)));
  EXPECT_LT(max_over_world(w), 1e-15);
  EXPECT_LT(max_over_world(wr), 1e-14);
  // The residual and input of this iteration are records 1 and 2.
  scf::mix_type R, I;
  scf::create_mix_type(R);
  scf::create_mix_type(I);
  scf::davcio_mix_type(R, unit, 1, -1);
  scf::davcio_mix_type(I, unit, 2, -1);
  double wh = 0;
  for (int ig = 1; ig <= gvecs::ngms; ++ig) {
    wh = std::max(wh, std::abs(I.g_space(ig, 1) - in0.g_space(ig, 1)));
    wh = std::max(wh, std::abs(R.g_space(ig, 1) - (out.g_space(ig, 1) - in0.g_space(ig, 1))));
  }
  EXPECT_EQ(max_over_world(wh), 0.0);
  // No history pair was written: the read of record 3 fails in the file operation.
  EXPECT_EQ(stop_of([&] { scf::davcio_mix_type(R, unit, 3, -1); }).routine, "davcio");
}

TEST_F(MixRho, BroydenConvergesFarFasterThanLinearMixing) {
  const double thr = 1e-14;
  const int broyden = iterations(true, 8, 0.3, thr, 400);
  const int linear = iterations(false, 8, 0.3, thr, 400);
  EXPECT_LE(broyden, 30);
  EXPECT_GT(linear, 5 * broyden);
  // The preconditioned directions keep the fixed point and still beat linear mixing.
  ea::mix_kind = 1;
  EXPECT_LT(iterations(true, 8, 0.3, thr, 400), linear / 4);
  ea::mix_kind = 2;
  EXPECT_LT(iterations(true, 8, 0.3, thr, 400), linear / 4);
}

// A linear fixed-point map out = target + (1 - k) (in - target) whose response k(ig) takes a
// few distinct values.
struct LinearMap {
  std::function<double(int)> k;
  void respond(const scf::scf_type& in, scf::scf_type& out) const {
    for (int ig = 1; ig <= gvect::ngm; ++ig) {
      const cplx t = MixRho::target(ig, 1);
      out.g_space(ig, 1) = t + (1.0 - k(ig)) * (in.g_space(ig, 1) - t);
    }
  }
};

// mix_rho calls, from the start that is right at G = 0 only, until the metric of the residual
// is below rel_thr times that of the start (the call that sees it counts): Broyden with n_iter
// pairs, or linear mixing (every call a first iteration). dr2_start receives the start's metric.
int calls_to_converge(const LinearMap& map, bool broyden, int n_iter, double beta, double rel_thr,
                      int limit, int unit, double* dr2_start = nullptr) {
  scf::scf_type in = MixRho::record(
      [](int ig, int s) { return gvect::gg(ig) < 1e-8 ? MixRho::target(ig, s) : cplx(0.0); });
  scf::scf_type out = in;
  map.respond(in, out);
  scf::mix_type r0, i0;
  scf::create_mix_type(r0);
  scf::create_mix_type(i0);
  scf::assign_scf_to_mix_type(out, r0);
  scf::assign_scf_to_mix_type(in, i0);
  scf::mix_type_axpy(-1.0, i0, r0);
  const double dr2_0 = scf::rho_ddot(r0, r0, gvecs::ngms);
  if (dr2_start) *dr2_start = dr2_0;
  ea::scf_thr = rel_thr * dr2_0;
  for (int it = 1; it <= limit; ++it) {
    map.respond(in, out);
    double dr2 = 0;
    bool conv = false;
    mix_rho(out, in, beta, dr2, 0.0, broyden ? it : 1, n_iter, unit, conv);
    if (conv) return it;
  }
  return limit + 1;
}

// Charge sloshing: the long waves respond weakly (k = 0.1), the rest fully (k = 1). Plain mixing
// with beta 0.9 shrinks the two residual parts by 0.91 and 0.1 per step, so the metric after j
// steps is A 0.91^2j + B 0.1^2j (A, B the metrics of the two parts of the start); Broyden, with
// two levels, needs at most four calls.
TEST_F(MixRho, BroydenBeatsPlainMixingOnChargeSloshingByTheClosedFormFactor) {
  const double ks = 0.1, kf = 1.0, beta = 0.9, rel = 1e-12;
  const double gcut = 3.5;  // |G|^2 in units of tpiba2 below which a wave is slow
  const LinearMap map{[&](int ig) { return gvect::gg(ig) < gcut ? ks : kf; }};
  // The two parts of the start's residual, and their metrics.
  double a = 0, b = 0;
  {
    scf::mix_type slow, fast;
    scf::create_mix_type(slow);
    scf::create_mix_type(fast);
    for (int ig = 1; ig <= gvecs::ngms; ++ig) {
      const cplx r = gvect::gg(ig) < 1e-8 ? cplx(0.0) : -map.k(ig) * (0.0 - target(ig, 1));
      (gvect::gg(ig) < gcut ? slow : fast).g_space(ig, 1) = r;
    }
    a = scf::rho_ddot(slow, slow, gvecs::ngms);
    b = scf::rho_ddot(fast, fast, gvecs::ngms);
  }
  ASSERT_GT(a, 0.0);
  ASSERT_GT(b, 0.0);
  double dr2_0 = 0;
  const int plain = calls_to_converge(map, false, 8, beta, rel, 1000, unit, &dr2_0);
  EXPECT_NEAR(a + b, dr2_0, 1e-12 * dr2_0);
  const double rs = 1.0 - beta * ks, rf = 1.0 - beta * kf;
  int expected = 1;
  while (a * std::pow(rs, 2 * (expected - 1)) + b * std::pow(rf, 2 * (expected - 1)) >=
         rel * (a + b))
    ++expected;
  EXPECT_NEAR(plain, expected, 1) << "closed form " << expected;
  const int broyden = calls_to_converge(map, true, 8, beta, rel, 100, unit);
  EXPECT_LE(broyden, 4);
  EXPECT_GE(plain, 30 * broyden);
}

TEST_F(MixRho, HistorySlotsAreReusedInTurn) {
  const int n_iter = 4;
  ea::scf_thr = 0.0;
  scf::scf_type in =
      record([](int ig, int s) { return gvect::gg(ig) < 1e-8 ? target(ig, s) : 0.0; });
  scf::scf_type out = in;
  std::vector<scf::mix_type> R(11), I(11);  // residual and input of each iteration
  std::vector<int> writer(n_iter + 1, 0);   // iteration that last wrote each slot
  for (int it = 1; it <= 10; ++it) {
    respond(in, out);
    scf::create_mix_type(R[it]);
    scf::create_mix_type(I[it]);
    scf::assign_scf_to_mix_type(in, I[it]);
    scf::assign_scf_to_mix_type(out, R[it]);
    scf::mix_type_axpy(-1.0, I[it], R[it]);
    double dr2 = 0;
    bool conv = false;
    mix_rho(out, in, 0.3, dr2, 0.0, it, n_iter, unit, conv);
    if (it >= 2) {
      const int slot = (it - 2) % n_iter + 1;
      writer[slot] = it;
    }
    const int expected_slot[] = {0, 0, 1, 2, 3, 4, 1, 2, 3, 4, 1};
    if (it >= 2) {
      EXPECT_EQ(writer[expected_slot[it]], it);
    }
    scf::mix_type df, dv;
    scf::create_mix_type(df);
    scf::create_mix_type(dv);
    for (int slot = 1; slot <= std::min(it - 1, n_iter); ++slot) {
      const int j = writer[slot];
      SCOPED_TRACE("iteration " + std::to_string(it) + " slot " + std::to_string(slot));
      scf::davcio_mix_type(df, unit, 2 * slot + 1, -1);
      scf::davcio_mix_type(dv, unit, 2 * slot + 2, -1);
      double w = 0;
      for (int ig = 1; ig <= gvecs::ngms; ++ig) {
        w = std::max(w,
                     std::abs(df.g_space(ig, 1) - (R[j - 1].g_space(ig, 1) - R[j].g_space(ig, 1))));
        w = std::max(w,
                     std::abs(dv.g_space(ig, 1) - (I[j - 1].g_space(ig, 1) - I[j].g_space(ig, 1))));
      }
      EXPECT_EQ(max_over_world(w), 0.0);
    }
    scf::davcio_mix_type(df, unit, 1, -1);
    double w = 0;
    for (int ig = 1; ig <= gvecs::ngms; ++ig)
      w = std::max(w, std::abs(df.g_space(ig, 1) - R[it].g_space(ig, 1)));
    EXPECT_EQ(max_over_world(w), 0.0);
  }
  EXPECT_EQ(writer[1], 10);
  EXPECT_EQ(writer[4], 9);
}

TEST_F(MixRho, HistoryLengthLimitsAndConvergedCalls) {
  scf::scf_type in = record([](int ig, int s) { return 0.5 * target(ig, s); });
  scf::scf_type out = in;
  respond(in, out);
  double dr2 = 0;
  bool conv = false;
  const auto info = stop_of([&] { mix_rho(out, in, 0.3, dr2, 0.0, 1, 26, unit, conv); });
  EXPECT_EQ(info.routine, "mix_rho");
  EXPECT_EQ(info.message, "n_iter too big");
  EXPECT_EQ(info.code, 1);

  // Converged: rho_in keeps every bit and nothing is written.
  const scf::scf_type in0 = in;
  ea::scf_thr = 1e30;
  mix_rho(out, in, 0.3, dr2, 0.0, 1, 25, unit, conv);
  EXPECT_TRUE(conv);
  EXPECT_EQ(std::memcmp(in.g_space.data(), in0.g_space.data(), in.g_space.size() * sizeof(cplx)),
            0);
  EXPECT_EQ(std::memcmp(in.r_space.data(), in0.r_space.data(), in.r_space.size() * sizeof(double)),
            0);
  scf::mix_type m;
  scf::create_mix_type(m);
  EXPECT_EQ(stop_of([&] { scf::davcio_mix_type(m, unit, 1, -1); }).routine, "davcio");
  // Below the floor only: not converged, rho_in unchanged.
  ea::scf_thr = 0.0;
  mix_rho(out, in, 0.3, dr2, 2.0 * dr2 + 1.0, 1, 25, unit, conv);
  EXPECT_FALSE(conv);
  EXPECT_EQ(std::memcmp(in.g_space.data(), in0.g_space.data(), in.g_space.size() * sizeof(cplx)),
            0);
  // 25 pairs are accepted.
  mix_rho(out, in, 0.3, dr2, 0.0, 1, 25, unit, conv);
  respond(in, out);
  EXPECT_NO_THROW(mix_rho(out, in, 0.3, dr2, 0.0, 2, 25, unit, conv));
}

TEST_F(MixRho, ThomasFermiScalesEveryCoefficientByItsScreening) {
  mix_rho_module::ngm_mix = gvecs::ngms;
  const double rs = std::cbrt(3.0 * cell_base::omega / (4.0 * std::numbers::pi * 8.0));
  const double q0 = std::pow(12.0 / std::numbers::pi, 2.0 / 3.0) / (cell_base::tpiba2 * rs);
  auto value = [](int ig, int s) { return cplx(1.0 + 0.1 * ig, -0.3 + 0.01 * ig * s); };
  for (int nspin : {1, 2}) {
    spin_layout::nspin = nspin;
    scf::mix_type r;
    scf::create_mix_type(r);
    for (int s = 1; s <= nspin; ++s)
      for (int ig = 1; ig <= gvecs::ngms; ++ig) r.g_space(ig, s) = value(ig, s);
    if (nspin == 2)  // a magnetization residual in the second component
      for (int ig = 1; ig <= gvecs::ngms; ++ig) r.g_space(ig, 2) = -r.g_space(ig, 1) + value(ig, 2);
    approx_screening(r);
    double w = 0;
    for (int ig = 1; ig <= gvecs::ngms; ++ig) {
      const double f = gvect::gg(ig) / (gvect::gg(ig) + q0);
      if (gvect::gg(ig) < 1e-8) {
        EXPECT_EQ(r.g_space(ig, 1) + (nspin == 2 ? r.g_space(ig, 2) : 0.0), cplx(0.0));
      }
      if (nspin == 1) {
        EXPECT_LT(f, 1.0);
        w = std::max(w, std::abs(r.g_space(ig, 1) - f * value(ig, 1)));
      } else {
        const cplx t = value(ig, 2), d = 2.0 * value(ig, 1) - value(ig, 2);
        w = std::max(w, std::abs(r.g_space(ig, 1) + r.g_space(ig, 2) - f * t));
        w = std::max(w, std::abs(r.g_space(ig, 1) - r.g_space(ig, 2) - d));
      }
    }
    EXPECT_LT(max_over_world(w), 1e-13) << nspin;
  }
}

TEST_F(MixRho, LocalThomasFermiOfAUniformDensityIsThomasFermiScreening) {
  mix_rho_module::ngm_mix = gvecs::ngms;
  const double n0 = 0.01;  // electrons per bohr^3
  const double rs = std::cbrt(3.0 / (4.0 * std::numbers::pi * n0));
  const double q0 = 2.4435482308434286 / (cell_base::tpiba2 * rs);
  scf::mix_type r, b;
  scf::create_mix_type(r);
  scf::create_mix_type(b);
  for (int ig = 1; ig <= gvecs::ngms; ++ig) {
    b.g_space(ig, 1) = gvect::gg(ig) < 1e-8 ? n0 : 0.0;
    r.g_space(ig, 1) = target(ig, 1);
  }
  approx_screening2(r, b);
  double w = 0, scale = 0;
  for (int ig = 1; ig <= gvecs::ngms; ++ig) {
    const cplx want =
        gvect::gg(ig) < 1e-8 ? cplx(0.0) : target(ig, 1) * gvect::gg(ig) / (gvect::gg(ig) + q0);
    w = std::max(w, std::abs(r.g_space(ig, 1) - want));
    scale = std::max(scale, std::abs(want));
  }
  EXPECT_LT(max_over_world(w), 1e-6 * max_over_world(scale));

  // A residual already solved: the loop stops at once; a zero residual gives the zero direction.
  scf::mix_type z;
  scf::create_mix_type(z);
  approx_screening2(z, b);
  for (int ig = 1; ig <= gvecs::ngms; ++ig) EXPECT_EQ(z.g_space(ig, 1), cplx(0.0));
}

TEST_F(MixRho, LocalThomasFermiRestartsAreCappedAndReported) {
  mix_rho_module::ngm_mix = gvecs::ngms;
  // A density that varies over orders of magnitude: the subspace of 12 is not enough.
  scf::mix_type r, b;
  scf::create_mix_type(r);
  scf::create_mix_type(b);
  scf::scf_type dens = record([](int, int) { return cplx(0.0); });
  {
    farray<double, 1> f = grid->field([](const potgrid::vec3& x) {
      const double k = 2.0 * std::numbers::pi / 8.0;
      return 0.05 * std::exp(3.0 * (std::cos(k * x[0]) + std::cos(k * x[1]) * std::cos(k * x[2])));
    });
    potgrid::grid::to_g(f.view(), dens.g_space.column(1));
  }
  scf::assign_scf_to_mix_type(dens, b);
  for (int ig = 1; ig <= gvecs::ngms; ++ig) r.g_space(ig, 1) = target(ig, 1);
  const int saved = mix_rho_module::max_local_tf_restarts;
  mix_rho_module::max_local_tf_restarts = 0;
  std::string text;
  {
    capture_unit6 cap("mixrho_cap_" + std::to_string(world_rank()) + ".txt");
    approx_screening2(r, b);
    text = cap.text();
  }
  mix_rho_module::max_local_tf_restarts = saved;
  if (world_rank() == 0) {
    EXPECT_NE(text.find("local-TF screening not converged after 0 restarts"), std::string::npos)
        << text;
  }
  // The direction is still a finite screened residual.
  for (int ig = 1; ig <= gvecs::ngms; ++ig) EXPECT_TRUE(std::isfinite(std::abs(r.g_space(ig, 1))));
}

TEST_F(MixRho, StatusesOfTheSymmetricSolveAreFatal) {
  // Singular: a positive status.
  double a[4] = {0.0, 0.0, 0.0, 0.0};
  auto info = stop_of([&] { mix_rho_module::invert_symmetric(a, 2, 2); });
  EXPECT_EQ(info.routine, "broyden");
  EXPECT_EQ(info.message, "factorization");
  EXPECT_GT(info.code, 0);
  // A bad argument (leading dimension below the order): a negative status, fatal as well.
  double b[4] = {2.0, 0.0, 0.0, 2.0};
  info = stop_of([&] { mix_rho_module::invert_symmetric(b, 2, 1); });
  EXPECT_EQ(info.routine, "broyden");
  EXPECT_GT(info.code, 0);
  // A regular matrix: its inverse, both triangles.
  double c[4] = {2.0, 1.0, 1.0, 3.0};
  mix_rho_module::invert_symmetric(c, 2, 2);
  // A factorization and a triangular inverse by LAPACK: a few ulps, whatever its kernels.
  EXPECT_NEAR(c[0], 0.6, 1e-14);
  EXPECT_NEAR(c[1], -0.2, 1e-14);
  EXPECT_NEAR(c[2], -0.2, 1e-14);
  EXPECT_NEAR(c[3], 0.4, 1e-14);
}

}  // namespace

// On a linear map whose Jacobian has n distinct eigenvalues, the residual lives in an
// n-dimensional Krylov space: a secant method that keeps every step recovers the fixed point in
// about n steps after the first linear one, and in no case needs more than 2n + 2 calls. Linear
// mixing on the same map still has a large error after that many calls.
TEST_F(MixRho, BroydenSolvesALinearMapOfDimensionNInAbout2NSteps) {
  for (const int n : {1, 2, 3, 5}) {
    const std::vector<double> k_all{0.15, 0.45, 0.8, 1.1, 1.4};
    // Every G vector belongs to one of n classes, the same for G and -G.
    auto k_of = [&](int ig) {
      const int m1 = gvect::mill(1, ig), m2 = gvect::mill(2, ig), m3 = gvect::mill(3, ig);
      return k_all[static_cast<std::size_t>((m1 * m1 + 2 * m2 * m2 + 3 * m3 * m3) % n)];
    };
    auto run = [&](bool broyden, int calls, double rel_thr, double& dist) {
      scf::scf_type in =
          record([](int ig, int s) { return gvect::gg(ig) < 1e-8 ? target(ig, s) : cplx(0.0); });
      scf::scf_type out = in;
      double dr2_first = -1.0;
      for (int it = 1; it <= calls; ++it) {
        for (int ig = 1; ig <= gvect::ngm; ++ig) {
          const cplx t = target(ig, 1);
          out.g_space(ig, 1) = t + (1.0 - k_of(ig)) * (in.g_space(ig, 1) - t);
        }
        double dr2 = 0;
        bool conv = false;
        ea::scf_thr = dr2_first < 0 ? 0.0 : rel_thr * dr2_first;
        mix_rho(out, in, 0.5, dr2, 0.0, broyden ? it : 1, 8, unit, conv);
        if (dr2_first < 0) dr2_first = dr2;
        if (conv) {
          dist = distance(in);
          return it;
        }
      }
      dist = distance(in);
      return calls + 1;
    };
    double dist = 0.0;
    const int calls = run(true, 2 * n + 2, 1e-20, dist);
    EXPECT_LE(calls, 2 * n + 2) << "n = " << n;
    EXPECT_LT(dist, 1e-9) << "n = " << n;
    if (n > 1) {
      double dist_linear = 0.0;
      EXPECT_EQ(run(false, 2 * n + 2, 1e-20, dist_linear), 2 * n + 3) << "n = " << n;
      EXPECT_GT(dist_linear, 1e3 * dist) << "n = " << n;
    }
  }
}
