// The small operations of the run initialisation of swirl, one table each: the time-step
// constants, the band distribution, the wave descriptor, the main arrays, the report period, the
// mass preconditioning, the Fermi level of a two-level model against its closed form, the
// eigenvalues of the Lagrange matrices against LAPACK dsyev (1 x 1 grid, and 2 x 2 on four or
// more processes), their printout, and the wave primitives against brute-force sums over the
// whole G list (the list divided among the processes, G = 0 first on rank 0).
#include <gtest/gtest.h>
#include <lapacke.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "linalg/distools.hpp"
#include "md/driver/init_run.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/electrons/wave_base.hpp"
#include "md/ortho/ortho_probes.hpp"
#include "numeric/random_numbers.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_diag.hpp"
#include "structure/electrons_base.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace eb = sorvane::electrons_base;
namespace em = sorvane::electrons_module;
namespace wt = sorvane::wave_types;
namespace wb = sorvane::wave_base;

namespace {

// The groups are built on the first call and reused afterwards, because the static flag is set
// once per process. Building them is collective, so all processes must reach the first call
// together.
void band_group_of_world() {
  static const bool done = [] {
    mp_bands::mp_start_bands(1, std::nullopt, MPI_COMM_WORLD);
    // Needs the band communicator made by the line above, so the two calls cannot be swapped.
    mp_diag::mp_start_diag(1, mp_bands::bgrp_comm, 1, 0);
    return true;
  }();
  (void)done;
}

// States of one or two spins in electrons_base (occupations f, first state of each spin).
void states(int nspin, std::array<int, 2> nupdwn) {
  // Sets up the state counts by hand, without reading an input. For two spins with {5, 4} the
  // first states are 1 and 6, and there are 9 states in all. With one spin the second count is
  // left out of nbsp.
  eb::nspin = nspin;
  eb::nupdwn = nupdwn;
  eb::nbnd = nupdwn[0];
  eb::nudx = std::max(nupdwn[0], nupdwn[1]);
  eb::first_updwn = {1, nupdwn[0] + 1};
  eb::nbsp = nupdwn[0] + (nspin == 2 ? nupdwn[1] : 0);
  // The array length is rounded up to an even number: 7 and 6 states make 13, so nbspx is 14. The
  // occupation array therefore can have one more element than there are states.
  eb::nbspx = eb::nbsp + eb::nbsp % 2;
  eb::f.deallocate();
  // At least one element, so that a call without states still leaves an allocated array.
  eb::f.allocate(std::max(eb::nbspx, 1));
  // A state holds two electrons when spins are not told apart and one when they are.
  eb::f.fill(nspin == 2 ? 1.0 : 2.0);
}

}  // namespace

TEST(InitUnits, TimeStepConstants) {
  struct row {
    double dt, sq, sq4, half, twice, sq_half;
  };
  for (const row r :
       {row{0.5, 0.25, 1.0, 0.25, 1.0, 0.125}, row{5.0, 25.0, 100.0, 2.5, 10.0, 12.5}}) {
    // A nonzero time is stored first, so the last check of the loop shows that setting a new step
    // puts the elapsed time back to zero.
    time_step::simulation_time_ps = 3.0;
    time_step::set_time_step(r.dt);
    EXPECT_EQ(time_step::dt, r.dt);
    // For a step of 5.0 the square is 25, four times the square 100, half the step 2.5, twice the
    // step 10 and half the square 12.5. Other code uses these values, so they must all follow a
    // change of the step.
    EXPECT_DOUBLE_EQ(time_step::dt_sq, r.sq);
    EXPECT_DOUBLE_EQ(time_step::dt_sq4, r.sq4);
    EXPECT_DOUBLE_EQ(time_step::dt_half, r.half);
    EXPECT_DOUBLE_EQ(time_step::dt_twice, r.twice);
    EXPECT_DOUBLE_EQ(time_step::dt_sq_half, r.sq_half);
    EXPECT_EQ(time_step::simulation_time_ps, 0.0);
  }
}

TEST(InitUnits, BandMeshOwnersAndLocalIndices) {
  // The test pretends to be process r.me of r.np by writing to these globals, so the layouts can
  // be checked on any number of real processes. The true values are restored at the end.
  const int np0 = mp_bands::nproc_bgrp, me0 = mp_bands::bgrp_rank;
  struct row {
    int np, me, n;
    std::vector<int> owner, local;
    int count;
  };
  // States are dealt out in turn. The local index of a state held elsewhere is the number of own
  // states up to it: for process 1 of 2 with five states, own states are 2 and 4, which gives 0,
  // 1, 1, 2, 2 and a count of 2.
  for (const row& r :
       {row{2, 1, 5, {0, 1, 0, 1, 0}, {0, 1, 1, 2, 2}, 2},
        row{2, 0, 5, {0, 1, 0, 1, 0}, {1, 1, 2, 2, 3}, 3},
        row{3, 2, 4, {0, 1, 2, 0}, {0, 0, 1, 1}, 1}, row{1, 0, 3, {0, 0, 0}, {1, 2, 3}, 3}}) {
    mp_bands::nproc_bgrp = r.np;
    mp_bands::bgrp_rank = r.me;
    states(1, {r.n, 0});
    em::bmeshset();
    for (int i = 1; i <= r.n; ++i) {
      EXPECT_EQ(em::ib_owner(i), r.owner[i - 1]) << "np " << r.np << " state " << i;
      EXPECT_EQ(em::ib_local(i), r.local[i - 1])
          << "np " << r.np << " me " << r.me << " state " << i;
    }
    EXPECT_EQ(em::nupdwn_l[0], r.count);
    // Over all processes every state is owned once.
    int total = 0;
    for (int m = 0; m < r.np; ++m) total += r.n / r.np + (m < r.n % r.np ? 1 : 0);
    EXPECT_EQ(total, r.n);
  }
  // The helper states cannot produce three spins, so the count is set directly. The stop carries
  // the refused spin count as its code.
  eb::nspin = 3;
  const auto s = stop_of([] { em::bmeshset(); });
  EXPECT_EQ(s.routine, " bmeshset ");
  EXPECT_EQ(s.message, " spin too large ");
  EXPECT_EQ(s.code, 3);
  eb::nspin = 1;
  mp_bands::nproc_bgrp = np0;
  mp_bands::bgrp_rank = me0;
}

TEST(InitUnits, WaveDescriptorFieldsAndRefusals) {
  wt::wave_descriptor d;
  const std::array<int, 2> zero{0, 0}, nb{4, 3}, nl{2, 0};
  // The zeros are deliberate: a local count of 0 means "same as the global one". Vectors become
  // 100, the k points 1, and of the band counts {2, 0} only the second is replaced, giving {2, 3}.
  wt::wave_descriptor_init(d, 0, 100, nl, nb, 0, 1, 2, "gamma ", true);
  EXPECT_EQ(d.npw_local, 100);  // local count 0: the global one
  EXPECT_EQ(d.npw_global, 100);
  EXPECT_EQ(d.nband_local, (std::array<int, 2>{2, 3}));
  EXPECT_EQ(d.nband_global, nb);
  EXPECT_EQ(d.nkpt_local, 1);
  EXPECT_EQ(d.lead_g, 100);
  // The leading band dimension is the larger of the two local counts after the replacement, so 3
  // comes from the second spin and not from the first.
  EXPECT_EQ(d.lead_b, 3);
  EXPECT_EQ(d.lead_s, 2);
  EXPECT_EQ(d.lead_k, 1);
  // The name was passed with a trailing blank, which does not matter. The next call shows that a
  // capital does: "Gamma" is not taken as gamma.
  EXPECT_TRUE(d.is_gamma);
  EXPECT_EQ(d.symmetry, 0);
  EXPECT_TRUE(d.has_g0);
  wt::wave_descriptor_init(d, 10, 100, nb, nb, 1, 1, 0, "Gamma", false);
  EXPECT_FALSE(d.is_gamma);
  EXPECT_EQ(d.symmetry, 1);
  // With no spin at all both band counts are cleared, even though counts were passed in. The
  // leading dimensions stay at 1, so arrays sized from them are not empty.
  EXPECT_EQ(d.nband_local, zero);
  EXPECT_EQ(d.nband_global, zero);
  EXPECT_EQ(d.lead_s, 1);
  EXPECT_EQ(d.lead_b, 1);
  wt::wave_descriptor_init(d, 10, 100, nb, nb, 1, 1, 1, "kpoint", false);
  EXPECT_FALSE(d.is_gamma);

  struct bad {
    int ngwl, ngwg;
    std::array<int, 2> nbl, nbg;
    int nkl, nkg, nspin;
    const char* message;
  };
  // The messages count the descriptor itself as argument 1, so the vector counts are 2 and 3 and
  // the spin is 8. Several rows break two rules at once to fix the order: {5, 3} exceeds {4, -1}
  // in the first spin, but the negative global count is reported first.
  for (const bad& b : {bad{1, -1, nb, nb, 1, 1, 1, " arg no. 3 out of range "},
                       bad{101, 100, nb, nb, 1, 1, 1, " arg no. 2 incompatible with arg no. 3 "},
                       bad{1, 100, nb, {4, -1}, 1, 1, 2, " arg no. 5 out of range "},
                       bad{1, 100, {5, 3}, {4, -1}, 1, 1, 2, " arg no. 5 out of range "},
                       bad{1, 100, {5, 3}, nb, 1, 1, 1, " arg no. 4 incompatible with arg no. 5 "},
                       bad{1, 100, nb, nb, 1, -1, 1, " arg no. 7 out of range "},
                       bad{1, 100, nb, nb, 2, 1, 1, " arg no. 6 incompatible with arg no. 7 "},
                       bad{1, 100, nb, nb, 1, 1, 3, " arg no. 8 out of range "},
                       // nspin is tested after the k points.
                       bad{1, 100, nb, nb, 1, -1, 3, " arg no. 7 out of range "}}) {
    const auto s = stop_of([&] {
      wt::wave_descriptor_init(d, b.ngwl, b.ngwg, b.nbl, b.nbg, b.nkl, b.nkg, b.nspin, "gamma",
                               false);
    });
    EXPECT_EQ(s.routine, " wave_descriptor_init ");
    EXPECT_EQ(s.message, b.message);
  }
  // The report: the fields in their order.
  capture_unit6 out;
  // The local bands {2, 0} become {2, 3} as above, so the report shows 7, 3, 1, 2 as leading
  // dimensions and 2, 3, 4, 3 as band counts.
  wt::wave_descriptor_init(d, 7, 9, nl, nb, 1, 1, 2, "gamma", true);
  wt::wave_descriptor_info(d, "wfill", 6);
  const std::string t = out.text();
  EXPECT_NE(t.find("   Wave function descriptor . . . . . :                wfill"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("leading dimensions (g,b,k,s) . . . :        7       3       1       2"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("num. of bands (Local, Global). . . :     2    3    4    3"), std::string::npos)
      << t;
  EXPECT_NE(t.find("has G == 0 vector. . . . . . . . . :       T"), std::string::npos) << t;
}

TEST(InitUnits, MainArraysShapesAndSecondAllocation) {
  band_group_of_world();
  // The ortho group is set to a single process, so rank 0 holds the whole matrix of Lagrange
  // multipliers and the other processes hold none of it.
  mp_diag::init_ortho_group(1, mp_bands::bgrp_comm, 1, 0);
  namespace mv = cp_main_variables;
  // Clears what an earlier test may have left, as an allocation on top of existing arrays is a
  // fatal stop.
  mv::deallocate_mainvar();
  mv::mainvar_sizes s;
  s.ngw_l = 12;
  // Each process is given 12 wave vectors, so the global count grows with the number of processes
  // and the test needs no real division of a grid.
  s.ngw_g = 12 * world_size();
  s.ngb = 0;
  s.ngms = s.ngm = 30;
  s.nr1 = s.nr2 = s.nr3 = 6;
  s.nnr_dense = s.nnr_smooth = 216;
  s.nat = 2;
  s.nax = 2;
  s.nsp = 1;
  s.nspin = 1;
  s.nupdwn = {5, 0};
  s.nudx = 5;
  s.nbeta_all = 8;
  // The first index is 2 on rank 0, where element 1 is G = 0, and 1 elsewhere. The wave descriptor
  // must draw its has_g0 flag from this, as checked below.
  s.ig_first = world_rank() == 0 ? 2 : 1;
  s.nbspx_bgrp = 6;
  mv::allocate_mainvar(s);
  EXPECT_EQ(mv::eigr.extent(1), 12);
  EXPECT_EQ(mv::descla.size(), 1u);
  // A process outside the grid gets a block of order 1 instead of an empty one, so the array can
  // still be passed on.
  const int nblk = mv::descla[0].active > 0 ? mv::descla[0].nrcx : 1;
  EXPECT_EQ(mv::lambda.extent(1), nblk);
  EXPECT_EQ(mv::lambda.extent(3), 1);
  EXPECT_EQ(mv::becphi.extent(2), mv::descla[0].nrcx);
  EXPECT_EQ(mv::drhog.size(), 1u);  // no stress: one element
  EXPECT_EQ(mv::dbec.size(), 1u);
  EXPECT_EQ(mv::kedtaur.extent(1), 1);  // not meta-GGA
  EXPECT_EQ(mv::wfill.npw_global, 12 * world_size());
  EXPECT_EQ(mv::wfill.has_g0, world_rank() == 0);
  // Rank 0 is the whole 1 x 1 grid, so its block has the full order of 5 states.
  if (world_rank() == 0) {
    EXPECT_EQ(mv::descla[0].active, 1);
    EXPECT_EQ(nblk, 5);
  } else {
    EXPECT_EQ(nblk, 1);  // outside the 1 x 1 grid
  }
  // The arrays are still there, so the second call must stop, and it does so at eigr.
  const auto st = stop_of([&] { mv::allocate_mainvar(s); });
  EXPECT_EQ(st.routine, " allocate_mainvar ");
  EXPECT_EQ(st.message, " unable to allocate eigr ");
  mv::deallocate_mainvar();
  EXPECT_FALSE(mv::eigr.allocated());
  mv::deallocate_mainvar();  // nothing allocated: nothing done
  // The same sizes with stress and two spins. The arrays that had one element now have their full
  // size, and those with a column for each state are doubled, one half for each spin.
  s.tstress_calc = true;
  s.nspin = 2;
  s.nupdwn = {5, 4};
  mv::allocate_mainvar(s);
  EXPECT_EQ(mv::drhog.extent(1), 30);
  EXPECT_EQ(mv::dbec.extent(2), 2 * mv::descla[0].nrcx);
  EXPECT_EQ(mv::becphi.extent(2), 2 * mv::descla[0].nrcx);
  mv::deallocate_mainvar();
}

TEST(InitUnits, ReportPeriodAndMassPreconditioning) {
  struct row {
    const char* verbosity;
    int period;
  };
  // The last row has trailing blanks, which must not turn "high" into an unknown word. With 10
  // passed in, the period is 10, 100 or 1000, growing as less output is asked for.
  for (const row r : {row{"low", 100}, row{"default", 100}, row{"medium", 100}, row{"high", 10},
                      row{"debug", 10}, row{"minimal", 1000}, row{"high   ", 10}})
    EXPECT_EQ(swirl::step_report_period(10, r.verbosity), r.period) << r.verbosity;

  // x = tpiba2 g2kin / cutoff: 1 / x above 1, 1 at and below.
  farray<double, 1> g2(5), ema(5);
  // With a factor of 0.5 and a cutoff of 1.0 the ratios are 0, 0.5, 1, 2 and 5, so the expected
  // values are 1, 1, 1, 0.5 and 0.2. The middle entry sits exactly on the cutoff, and the first
  // would divide by zero if it were not held at 1.
  const double g2v[5] = {0.0, 1.0, 2.0, 4.0, 10.0};
  for (int i = 1; i <= 5; ++i) g2(i) = g2v[i - 1];
  cp_electronic_mass::emass_precond(ema.view(), g2.view(), 5, 0.5, 1.0);
  const double want[5] = {1.0, 1.0, 1.0, 0.5, 0.2};
  for (int i = 1; i <= 5; ++i) EXPECT_DOUBLE_EQ(ema(i), want[i - 1]) << i;
}

TEST(InitUnits, FermiLevelOfTwoLevels) {
  // The value is exp(-100): far above the level the function returns this small floor and not
  // zero. A NaN gives the same value, so it does not spread into the weights.
  EXPECT_EQ(stepf(1e4), 3.7200759760208356e-44);
  EXPECT_EQ(stepf(std::nan("")), 3.7200759760208356e-44);
  EXPECT_DOUBLE_EQ(stepf(0.0), 0.5);
  EXPECT_DOUBLE_EQ(stepf(-2.0), 1.0 / (1.0 + std::exp(-2.0)));

  const double e1 = -0.3, e2 = 0.1, t = 0.05;
  // focc f(e1) + focc f(e2) = q with f(e) = u / (u + exp(e / t)), u = exp(ef / t):
  // u^2 (2 focc - q) + u (a + b)(focc - q) - q a b = 0.
  auto closed = [&](double focc, double q) {
    // For a charge below full occupation, A is positive and C negative, so there is exactly one
    // positive root, the one with the plus sign. With an occupation of 2 and a charge of 2, B
    // vanishes and the level is the midpoint, (-0.3 + 0.1) / 2 = -0.1. A full system makes A zero
    // and is tested apart.
    const double a = std::exp(e1 / t), b = std::exp(e2 / t);
    const double A = 2.0 * focc - q, B = (a + b) * (focc - q), C = -q * a * b;
    const double u = (-B + std::sqrt(B * B - 4.0 * A * C)) / (2.0 * A);
    return t * std::log(u);
  };
  struct row {
    int nspin;
    double qtot;
  };
  // The one-spin rows are three quarters, half and one quarter full. For two spins, 1.5 leaves
  // 0.75 for each, against an occupation of 1 for each state.
  for (const row r : {row{1, 3.0}, row{1, 2.0}, row{1, 1.0}, row{2, 1.5}, row{2, 2.5}}) {
    states(r.nspin, {2, 2});
    farray<double, 2> eig(2, r.nspin), wgt(2, r.nspin);
    for (int s = 1; s <= r.nspin; ++s) {
      eig(1, s) = e1;
      eig(2, s) = e2;
    }
    farray<double, 1> occ(eb::nbspx);
    double ef = 0.0, sume = 0.0;
    fermi_energy_x(eig.view(), occ.view(), wgt.view(), ef, r.qtot, t, sume);
    // The occupation of a full state, passed to the closed form and used again in the check of
    // each weight.
    const double focc = r.nspin == 2 ? 1.0 : 2.0;
    // Two spins with the same levels: each spin holds half the charge.
    EXPECT_NEAR(ef, closed(focc, r.qtot / r.nspin), 1e-8) << r.nspin << " " << r.qtot;
    double q = 0.0, e = 0.0;
    for (int s = 1; s <= r.nspin; ++s)
      for (int i = 1; i <= 2; ++i) {
        // The weights are stored twice: by state and spin in wgt, and in one row in occ. Spin 2
        // starts at first_updwn, here 3, so its first state is element 3 of the row.
        EXPECT_EQ(occ(eb::first_updwn[s - 1] + i - 1), wgt(i, s));
        EXPECT_NEAR(wgt(i, s), focc / (1.0 + std::exp((eig(i, s) - ef) / t)), 1e-9);
        q += wgt(i, s);
        e += wgt(i, s) * eig(i, s);
      }
    // The level is found to about 1e-8, while the charge it gives must be right to 1e-9; the band
    // energy must equal the sum of weight times level.
    EXPECT_NEAR(q, r.qtot, 1e-9);
    EXPECT_NEAR(sume, e, 1e-12);
  }
  // Exactly full: the highest level, every weight full.
  states(1, {2, 0});
  farray<double, 2> eig(2, 1), wgt(2, 1);
  eig(1, 1) = e1;
  eig(2, 1) = e2;
  farray<double, 1> occ(eb::nbspx);
  double ef = 0.0, sume = 0.0;
  // Two states of 2 hold exactly the 4.0 asked for. No finite level fills them completely, so this
  // case has its own answer: the highest level, exact weights, and an energy of 2 (-0.3 + 0.1) =
  // -0.4.
  fermi_energy_x(eig.view(), occ.view(), wgt.view(), ef, 4.0, t, sume);
  EXPECT_EQ(ef, e2);
  EXPECT_EQ(wgt(1, 1), 2.0);
  EXPECT_DOUBLE_EQ(sume, 2.0 * (e1 + e2));
  // Five electrons do not fit into four places, so the search has no solution and stops.
  const auto s =
      stop_of([&] { fermi_energy_x(eig.view(), occ.view(), wgt.view(), ef, 5.0, t, sume); });
  EXPECT_EQ(s.routine, " fermi_energy ");
  EXPECT_EQ(s.message, "FERMIE: NOT ENOUGH STATES");
}

namespace {

// A symmetric matrix of order n, the same on every process.
std::vector<double> symmetric(int n, unsigned seed) {
  // The fixed seed gives each process the same matrix without any communication, so each can cut
  // out its own block.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<std::size_t>(n) * n);
  // One number is drawn for each pair and written to both places, which makes the matrix exactly
  // symmetric. The growing term on the diagonal helps to spread the eigenvalues.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) a[i + j * n] = a[j + i * n] = u(gen) + (i == j ? 0.5 * i : 0.0);
  return a;
}

// The matrix is passed by value because LAPACK overwrites it. Eigenvalues come back in ascending
// order, and the comparisons by state number rely on that.
std::vector<double> dsyev_of(std::vector<double> a, int n) {
  std::vector<double> w(n);
  EXPECT_EQ(LAPACKE_dsyev(LAPACK_COL_MAJOR, 'N', 'L', n, a.data(), n, w.data()), 0);
  return w;
}

void eigs0_on_grid(int grid) {
  band_group_of_world();
  mp_diag::init_ortho_group(grid * grid, mp_bands::bgrp_comm, 1, 0);
  // Ends this helper, and not the calling test, if the grid could not be built with the order
  // asked for.
  ASSERT_EQ(mp_diag::grid_dims[0], grid);
  for (int nspin : {1, 2}) {
    states(nspin, {7, 6});
    // The third state of spin 1 is empty.
    eb::f(3) = 0.0;
    // One descriptor for each spin, since 7 and 6 states are divided differently, but both use the
    // common maximum so that the blocks fit one array.
    std::vector<la_descriptor> d(nspin);
    for (int s = 0; s < nspin; ++s)
      descla_init(d[s], eb::nupdwn[s], eb::nudx, mp_diag::grid_dims, mp_diag::grid_coords,
                  mp_diag::grid_comm, mp_diag::grid_context, mp_diag::in_grid);
    // Processes outside the grid still need a valid array to pass, so the order is at least 1.
    const int nblk = std::max(d[0].nrcx, 1);
    farray<double, 3> lambda(nblk, nblk, nspin);
    std::vector<std::vector<double>> full(nspin);
    for (int s = 0; s < nspin; ++s) {
      const int n = eb::nupdwn[s];
      full[s] = symmetric(n, 11u + s);
      // Each process copies its own block from the full matrix. The descriptor and the loops both
      // count from 1, hence the -2: a block that starts at row 5 has its first element at index 5
      // + 1 - 2 = 4.
      if (d[s].active > 0)
        for (int j = 1; j <= d[s].nc; ++j)
          for (int i = 1; i <= d[s].nr; ++i)
            lambda(i, j, s + 1) = full[s][(d[s].first_row + i - 2) + (d[s].first_col + j - 2) * n];
    }
    farray<double, 2> ei(eb::nudx, nspin);
    eigs0(ei.view(), eb::nudx, false, nspin, eb::nupdwn, eb::first_updwn, true, eb::f.view(),
          eb::nbspx, lambda.view(), nblk, d);
    for (int s = 0; s < nspin; ++s) {
      const int n = eb::nupdwn[s];
      const std::vector<double> w = dsyev_of(full[s], n);
      for (int i = 1; i <= n; ++i) {
        const double o = eb::f(eb::first_updwn[s] + i - 1);
        // An occupied state has its eigenvalue divided by its occupation: by 2 with one spin, by 1
        // with two. An empty state cannot be divided by zero, so it gets the factor a full state
        // would have, which is nspin / 2.
        const double want = o > 1e-6 ? w[i - 1] / o : nspin * w[i - 1] * 0.5;
        EXPECT_NEAR(ei(i, s + 1), want, 1e-12)
            << "grid " << grid << " nspin " << nspin << " state " << i;
      }
    }
    // cp_eigs_x: the same into electrons_module::ei, lambdap not used without ensemble DFT.
    em::ei.deallocate();
    em::ei.allocate(eb::nudx, nspin);
    farray<double, 3> junk(nblk, nblk, nspin);
    // The array is filled with 7.0 so that any use of it would spoil the result. The equality
    // check below is exact, so both routes must do the same arithmetic.
    junk.fill(7.0);
    cp_eigs_x(1, junk.view(), lambda.view(), d);
    for (int s = 1; s <= nspin; ++s)
      for (int i = 1; i <= eb::nupdwn[s - 1]; ++i) EXPECT_EQ(em::ei(i, s), ei(i, s));
    em::ei.deallocate();
    // The empty state: half its eigenvalue with one spin, all of it with two.
    const double w3 = dsyev_of(full[0], 7)[2];
    EXPECT_NEAR(ei(3, 1), nspin == 1 ? 0.5 * w3 : w3, 1e-12);
  }
}

}  // namespace

TEST(InitUnits, Eigs0EqualsDsyev) {
  eigs0_on_grid(1);
  // A 2 x 2 grid needs four processes. With more than four, the rest stay outside the grid and
  // pass arrays of order 1.
  if (world_size() >= 4) eigs0_on_grid(2);
  // Puts the single-process group back, since the grid is shared by the tests that follow.
  mp_diag::init_ortho_group(1, mp_bands::bgrp_comm, 1, 0);
}

TEST(InitUnits, OrthoGridProbe) {
  band_group_of_world();
  const int P = world_size();
  struct row {
    int grid_asked, n, p;
  };
  // The side is the whole part of the square root, so 8 processes give 2. The added 0.1 guards
  // against a root of an exact square that falls just below the integer. The side is also limited
  // by the order of the matrix: order 1 gives 1, and order 2 at most 2.
  for (const row r : {row{P, 100, int(std::sqrt(P + 0.1))}, row{P, 1, 1}, row{1, 5, 1},
                      row{P, 2, std::min(2, int(std::sqrt(P + 0.1)))}}) {
    // The probe can change the grid, so each row starts from a group built anew.
    mp_diag::init_ortho_group(r.grid_asked, mp_bands::bgrp_comm, 1, 0);
    capture_unit6 out;
    orthogonalize_base::mesure_mmul_perf(r.n);
    EXPECT_EQ(mp_diag::grid_dims[0], r.p);
    EXPECT_EQ(mp_diag::grid_dims[1], r.p);
    // A copy is summed, because the reduction writes its result in place and must not alter the
    // module's own flag. The sum over all processes has to be the square of the side.
    int members = mp_diag::in_grid;
    MPI_Allreduce(MPI_IN_PLACE, &members, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(members, r.p * r.p);
    // The text is checked on the root only, but the reduction above had to be called by all.
    if (world_rank() == 0) {
      const std::string t = out.text();
      char line[64];
      std::snprintf(line, sizeof line, "   ortho sub-group = %4d*%4d procs", r.p, r.p);
      EXPECT_NE(t.find(line), std::string::npos) << t;
      EXPECT_NE(t.find("   Matrix Multiplication Performances"), std::string::npos);
      EXPECT_NE(t.find("   Constraints matrixes will be distributed block like on"),
                std::string::npos);
    }
  }
  // Runs on the grid left by the last row, and the single-process group is put back after it.
  orthogonalize_base::mesure_diag_perf(3);
  EXPECT_TRUE(orthogonalize_base::ortho_diag_parallel);
  mp_diag::init_ortho_group(1, mp_bands::bgrp_comm, 1, 0);
}

TEST(InitUnits, EigenvaluePrintoutTenPerLineInEv) {
  states(1, {12, 0});
  em::ei.deallocate();
  em::ei.allocate(12, 1);
  // Twelve levels from -0.45 to 0.10, enough to force a second line.
  for (int i = 1; i <= 12; ++i) em::ei(i, 1) = -0.5 + 0.05 * i;
  capture_unit6 out;
  em::print_eigenvalues(0, false, true, 3, 0.0);
  const std::string t = out.text();
  std::istringstream in(t);
  std::string line;
  std::vector<std::vector<double>> rows;
  bool header = false;
  // The printout is read back as numbers. Text lines give none and drop out, and the header is
  // excluded by its word, so the rows left are the lines of ten and of two values.
  while (std::getline(in, line)) {
    if (line.find("Eigenvalues (eV), kp =   1 , spin =  1") != std::string::npos) header = true;
    std::istringstream ls(line);
    std::vector<double> v;
    double x;
    while (ls >> x) v.push_back(x);
    if (!v.empty() && line.find("Eigen") == std::string::npos) rows.push_back(v);
  }
  EXPECT_TRUE(header) << t;
  ASSERT_EQ(rows.size(), 2u) << t;
  EXPECT_EQ(rows[0].size(), 10u);
  EXPECT_EQ(rows[1].size(), 2u);
  // State 11 is found at row 1, column 0. The tolerance of 0.005 is half a unit in the second
  // decimal, the rounding of a value printed with two.
  for (int i = 1; i <= 12; ++i)
    EXPECT_NEAR(rows[(i - 1) / 10][(i - 1) % 10], em::ei(i, 1) * 27.211383860484776, 0.005);
  em::ei.deallocate();
}

namespace {

// The whole G list (n, G = 0 first) of one vector, with a real G = 0 coefficient, and this
// process's contiguous slice of it.
std::vector<cplx> gamma_vector(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cplx> v(n);
  for (auto& x : v) x = {u(gen), u(gen)};
  // A real function has a real coefficient at G = 0, so the imaginary part that was drawn is
  // removed. The products that use Gamma symmetry depend on this.
  v[0] = v[0].real();
  return v;
}
std::pair<int, int> slice(int n) {
  const int p = world_size(), r = world_rank();
  // Multiplying before dividing leaves no gap and no overlap. For 37 elements on four processes
  // the slices start at 0, 9, 18 and 27, with lengths 9, 9, 9 and 10.
  const int first = r * n / p, last = (r + 1) * n / p;
  return {first, last - first};
}
// The real scalar product of two real functions from their half lists.
double gamma_product(const std::vector<cplx>& a, const std::vector<cplx>& b, int n) {
  // Half of the G list is stored; the other half holds the complex conjugates. Each stored element
  // with G != 0 therefore counts twice, while G = 0 has no partner and counts once.
  double s = a[0].real() * b[0].real();
  for (int g = 1; g < n; ++g) s += 2.0 * (std::conj(a[g]) * b[g]).real();
  return s;
}

}  // namespace

TEST(InitUnits, WavePrimitivesAgainstBruteForce) {
  const int n = 37, ncol = 4;
  const auto [first, len] = slice(n);
  // Marks the process whose slice begins with G = 0, the element that must not be doubled.
  const bool gzero = first == 0;
  std::vector<std::vector<cplx>> full(ncol);
  farray<cplx, 2> x(std::max(len, 0), ncol);
  for (int j = 0; j < ncol; ++j) {
    full[j] = gamma_vector(n, 5u + j);
    for (int g = 0; g < len; ++g) x(g + 1, j + 1) = full[j][first + g];
  }
  // The columns lie one behind the other with len rows each, so column j begins at j times len.
  // The view points into x and is valid as long as x is.
  auto local = [&](int j) {
    return std::span<const cplx>(x.data() + static_cast<std::size_t>(j) * len, len);
  };

  // dotp_gamma and scalw (unit metric: the G != 0 sum once), dotp_kp.
  if (len > 0) {
    EXPECT_NEAR(wb::dotp_gamma(gzero, len, local(0), local(1), MPI_COMM_WORLD),
                gamma_product(full[0], full[1], n), 1e-12);
    EXPECT_NEAR(wb::dotp_gamma_n(gzero, local(2), local(2), MPI_COMM_WORLD),
                gamma_product(full[2], full[2], n), 1e-12);
    std::vector<cplx> one(len, 1.0);
    // Here the G != 0 terms are counted once, and the sum starts at 1, so G = 0 is left out. This
    // differs from gamma_product, which doubles the same terms.
    double want = 0.0;
    for (int g = 1; g < n; ++g) want += (std::conj(full[0][g]) * full[1][g]).real();
    EXPECT_NEAR(wb::scalw(gzero, local(0), local(1), one, MPI_COMM_WORLD), want, 1e-12);
    cplx kp = 0.0;
    for (int g = 0; g < n; ++g) kp += std::conj(full[0][g]) * full[3][g];
    EXPECT_NEAR(std::abs(wb::dotp_kp_n(local(0), local(3), MPI_COMM_WORLD) - kp), 0.0, 1e-12);
    // hpsi_gamma: minus the products with the columns of the set, no sum over processes.
    std::vector<double> h(2);
    // The last two arguments choose columns 2 and 3, which are full[1] and full[2]. The result
    // keeps a minus sign and covers this process's slice alone, so the check sums over the slice
    // as well.
    wb::hpsi_gamma(h, gzero, x.view(), len, local(3), 2, 2);
    for (int i = 0; i < 2; ++i) {
      double loc = 0.0;
      for (int g = 0; g < len; ++g) {
        const double w = (gzero && g == 0) ? 1.0 : 2.0;
        loc += w * (std::conj(full[1 + i][first + g]) * full[3][first + g]).real();
      }
      EXPECT_NEAR(h[i], -loc, 1e-12);
    }
  }
  // A one-element vector with gzero: Re a Re b.
  const std::vector<cplx> a1{{3.0, 7.0}}, b1{{2.0, 5.0}};
  // The product of the real parts is 3 times 2. The imaginary parts 7 and 5 are there to show up
  // if they were used.
  EXPECT_EQ(wb::dotp_gamma(true, 1, a1, b1, MPI_COMM_SELF), 6.0);

  // Gram-Schmidt: orthonormal columns spanning the same nested subspaces; a zero column stays 0.
  farray<cplx, 2> y(std::max(len, 0), ncol + 1);
  // Inputs 1 and 2 go to columns 1 and 2, inputs 3 and 4 to columns 4 and 5. The zero column in
  // between has no norm to divide by, and must not disturb the columns after it.
  for (int j = 1; j <= ncol; ++j)
    for (int g = 1; g <= len; ++g) y(g, j + (j > 2 ? 1 : 0)) = x(g, j);  // column 3 zero
  wb::gram_gamma_base(y.view(), gzero, MPI_COMM_WORLD);
  std::vector<std::vector<cplx>> yf(ncol + 1, std::vector<cplx>(n));
  for (int j = 0; j <= ncol; ++j) {
    // Each process fills its own slice of a zeroed vector, so the sum over processes puts the
    // whole vector together. A complex number travels as two doubles, hence 2 * n.
    for (int g = 0; g < len; ++g) yf[j][first + g] = y(g + 1, j + 1);
    MPI_Allreduce(MPI_IN_PLACE, yf[j].data(), 2 * n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  }
  const std::vector<int> live{0, 1, 3, 4};
  for (int i : live)
    for (int j : live)
      EXPECT_NEAR(gamma_product(yf[i], yf[j], n), i == j ? 1.0 : 0.0, 1e-12) << i << " " << j;
  for (int g = 0; g < n; ++g) EXPECT_EQ(std::abs(yf[2][g]), 0.0);
  // Column 2 is in the span of inputs 1 and 2 and orthogonal to input 1.
  EXPECT_NEAR(gamma_product(yf[1], full[0], n), 0.0, 1e-12);
  // Column 4 of the result comes from input 3, so it must be orthogonal to input 2 although the
  // zero column was passed in between.
  EXPECT_NEAR(gamma_product(yf[3], full[1], n), 0.0, 1e-12);

  // The complex Gram-Schmidt.
  farray<cplx, 2> z = x;
  wb::gram_kp_base(z.view(), MPI_COMM_WORLD);
  for (int i = 1; i <= ncol; ++i)
    for (int j = 1; j <= ncol; ++j) {
      cplx s = 0.0;
      // In the complex product each element counts once and the result may have an imaginary part,
      // so the whole complex number is summed over the processes and compared.
      for (int g = 1; g <= len; ++g) s += std::conj(z(g, i)) * z(g, j);
      MPI_Allreduce(MPI_IN_PLACE, &s, 2, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_NEAR(std::abs(s - (i == j ? 1.0 : 0.0)), 0.0, 1e-12);
    }

  // Convergence measures: rms of the Gamma norms over rows x columns in all, largest modulus.
  double cmax = 0.0, cnorm = 0.0;
  wb::converg_base_gamma(gzero, x.view(), cmax, cnorm, MPI_COMM_WORLD);
  double norms = 0.0, mx = 0.0;
  for (int j = 0; j < ncol; ++j) {
    norms += gamma_product(full[j], full[j], n);
    // izamax picks the largest |Re| + |Im| of each process's part.
    const int p = world_size();
    // The maximum is searched as BLAS does it, process by process, since the choice depends on how
    // the list is cut. An element (3, 4) has the sum 7 and beats (5.5, 0), although its modulus 5
    // is smaller, so the true largest modulus can differ from the result.
    for (int r = 0; r < p; ++r) {
      const int f0 = r * n / p, l0 = (r + 1) * n / p;
      int best = f0;
      for (int g = f0; g < l0; ++g)
        if (std::abs(full[j][g].real()) + std::abs(full[j][g].imag()) >
            std::abs(full[j][best].real()) + std::abs(full[j][best].imag()))
          best = g;
      if (l0 > f0) mx = std::max(mx, std::abs(full[j][best]));
    }
  }
  // The sum of norms is divided by rows times columns times the number of processes: 37 x 4 x 1 in
  // a serial run. Changing any of these factors changes the meaning of the convergence threshold.
  EXPECT_NEAR(cnorm, std::sqrt(norms / (double(n) * ncol * world_size())), 1e-12);
  EXPECT_DOUBLE_EQ(cmax, mx);

  // Integrators: Verlet with (1, 0) is steepest descent; the offset picks the slot.
  std::vector<cplx> c0(5), cm(5, {9.0, 9.0}), cn(5), force(10);
  // The force list holds two slots of five, so the offset can be checked, and each element has its
  // own mass factor, so a swapped index shows.
  std::vector<double> ema(5);
  for (int g = 0; g < 5; ++g) {
    c0[g] = {1.0 * g, -0.5 * g};
    ema[g] = 0.1 * (g + 1);
  }
  for (int g = 0; g < 10; ++g) force[g] = {0.3 * g, 0.2};
  // The old values in cm are 9.0 and have weight 0, so nothing of them may remain. Slot 2 starts
  // at force[5]: for the first element 0 + 0.1 (1.5 + 0.2i) = 0.15 + 0.02i.
  wb::wave_verlet(cm, c0, 1.0, 0.0, ema, force, 5, 2);
  wb::wave_steepest(cn, c0, ema, force, 5, 2);
  for (int g = 0; g < 5; ++g) {
    EXPECT_EQ(cm[g], cn[g]);
    EXPECT_NEAR(std::abs(cn[g] - (c0[g] + ema[g] * force[5 + g])), 0.0, 1e-15);
  }
  // wave_speed2: fact weights the first coefficient only.
  double sp = 0.5 * ema[0] * std::norm(cn[0] - c0[0]);
  for (int g = 1; g < 5; ++g) sp += ema[g] * std::norm(cn[g] - c0[g]);
  EXPECT_NEAR(wb::wave_speed2(cn, c0, ema, 0.5), sp, 1e-14);

  // rande_base: two draws per element, real part first.
  random_numbers::randy(1234);
  // The same seed is used twice: first to record eight numbers, two for each of the four elements,
  // then to let the routine draw them itself. This fixes the order of the draws as well as the
  // scaling, 0.1 times (0.5 - r).
  std::vector<double> r(8);
  for (auto& v : r) v = random_numbers::randy();
  random_numbers::randy(1234);
  farray<cplx, 2> c(2, 2);
  wb::rande_base(c.view(), 0.1);
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(std::abs(c.data()[k] - 0.1 * cplx(0.5 - r[2 * k], 0.5 - r[2 * k + 1])), 0.0, 1e-15);

  // Refusals.
  const std::vector<cplx> none;
  // Three elements are asked of empty vectors. The communicator holds this process alone, so a
  // refusal cannot leave other processes waiting in a reduction.
  EXPECT_EQ(stop_of([&] { wb::dotp_gamma(true, 3, none, none, MPI_COMM_SELF); }).message,
            " wrong dimension ");
  EXPECT_EQ(stop_of([&] { wb::dotp_kp_n(none, a1, MPI_COMM_SELF); }).routine, " dotp_kp_n ");
  farray<cplx, 2> set(3, 2);
  std::vector<cplx> hk(2);
  // The columns have three rows and the vector has one element, so the product has no meaning and
  // is refused.
  EXPECT_EQ(stop_of([&] { wb::hpsi_kp(hk, set.view(), a1); }).message, " wrong sizes ");
}

TEST(InitUnits, PackingAndLayouts) {
  band_group_of_world();
  const int np = mp_bands::nproc_bgrp, me = mp_bands::bgrp_rank, n = 5;
  const std::vector<double> m = symmetric(n, 3u);
  farray<double, 1> f(n);
  for (int g = 1; g <= n; ++g) f(g) = 0.5 * g;
  // The rows are dealt out in turn, so with five rows on two processes rank 0 holds rows 1, 3, 5
  // and rank 1 holds rows 2 and 4. The array has at least one row even if a process gets none.
  const int nrl = n / np + (me < n % np ? 1 : 0);
  farray<double, 2> lam(std::max(nrl, 1), n);
  for (int r = 1; r <= nrl; ++r)
    for (int j = 1; j <= n; ++j) lam(r, j) = m[(me + (r - 1) * np) + (j - 1) * n];
  std::vector<double> packed(n * (n + 1) / 2);
  // This form fills a packed triangle of 15 elements and leaves lam as it was, which the second
  // call needs: had lam been divided here, that call would divide it twice.
  rpackgam_x(lam.view(), f.view(), packed);
  std::size_t k = 0;
  // The packed order is the lower triangle column by column: (1,1) to (5,1), then (2,2) to (5,2),
  // and so on. Each element is divided by the occupation of its row.
  for (int j = 1; j <= n; ++j)
    for (int g = j; g <= n; ++g, ++k)
      EXPECT_NEAR(packed[k], m[(g - 1) + (j - 1) * n] / f(g), 1e-15);
  rpackgam_x(lam.view(), f.view());
  for (int r = 1; r <= nrl; ++r) {
    // Local row r back to its global number: on rank 1 of 2, row 2 is 1 + 1 + 2 = 4. The divisor
    // must belong to this global row.
    const int g = me + 1 + (r - 1) * np;
    for (int j = 1; j <= n; ++j) EXPECT_NEAR(lam(r, j), m[(g - 1) + (j - 1) * n] / f(g), 1e-15);
  }

  // One band group holding states 3, 4 of spin 1 and state 2 of spin 2 (first_updwn 6).
  states(2, {5, 4});
  // Two states of spin 1, starting at global state 3, and one of spin 2, starting at its state 2.
  // The group columns 1, 2, 3 thus go to full columns 3, 4 and 6 + 2 - 1 = 7.
  eb::nupdwn_bgrp = {2, 1};
  eb::first_updwn_bgrp = {1, 3};
  eb::first_global_bgrp = {3, 2};
  farray<cplx, 2> cb(3, 4), cf(3, 10);
  // The real part names the row and the imaginary part the column, so a value found in the wrong
  // place tells where it came from.
  for (int j = 1; j <= 4; ++j)
    for (int g = 1; g <= 3; ++g) cb(g, j) = {1.0 * g, 1.0 * j};
  em::collect_c(cf.view(), cb.view());
  const int want_full[3] = {3, 4, 7};
  const int from_bgrp[3] = {1, 2, 3};
  for (int j = 1; j <= 10; ++j) {
    // A column that no group state maps to must be zero, since contributions of different groups
    // are added together.
    const int* p = std::find(want_full, want_full + 3, j);
    for (int g = 1; g <= 3; ++g)
      EXPECT_EQ(cf(g, j), p == want_full + 3 ? cplx(0.0) : cb(g, from_bgrp[p - want_full])) << j;
  }
  farray<cplx, 2> back(3, 4);
  em::distribute_c(cf.view(), back.view());
  // Going there and back must return the three columns held by the group. The fourth is padding
  // and is not compared.
  for (int j = 1; j <= 3; ++j)
    for (int g = 1; g <= 3; ++g) EXPECT_EQ(back(g, j), cb(g, j));
  farray<double, 2> bb(2, 4), bf(2, 10);
  bb.fill(1.5);
  em::collect_b(bf.view(), bb.view());
  // Column 7 receives the state of spin 2, and column 5, the last state of spin 1, belongs to no
  // state of the group and stays zero.
  EXPECT_EQ(bf(1, 7), 1.5);
  EXPECT_EQ(bf(1, 5), 0.0);
  // The other tests expect no group layout, so the counts are cleared and the first indices set
  // back to 1.
  eb::nupdwn_bgrp = {0, 0};
  eb::first_updwn_bgrp = {1, 1};
  eb::first_global_bgrp = {1, 1};

  // Occupations, ten to a line.
  states(1, {12, 0});
  capture_unit6 out;
  em::occn_info(std::span<const double>(eb::f.data(), eb::f.size()));
  if (world_rank() == 0) {
    const std::string t = out.text();
    EXPECT_NE(t.find("   Occupation number from init\n   nbnd =    12\n"
                     "    2.00 2.00 2.00 2.00 2.00 2.00 2.00 2.00 2.00 2.00\n    2.00 2.00\n"),
              std::string::npos)
        << t;
  }
}

TEST(InitUnits, KPointProductsAndConvergence) {
  const int n = 23;
  const auto [first, len] = slice(n);
  const std::vector<cplx> a = gamma_vector(n, 40u), b = gamma_vector(n, 41u);
  // The views point into the full vectors, which each process holds completely, so nothing is
  // copied and the expected sums need no communication.
  std::span<const cplx> al(a.data() + first, len), bl(b.data() + first, len);
  // dotp_kp with n limited: the first 3 local elements on every process.
  if (len >= 3) {
    cplx want = 0.0;
    // The limit of 3 applies to each process separately. On two processes with 23 elements the
    // terms are 0 to 2 and 11 to 13, not the first three of the whole list.
    const int p = world_size();
    for (int r = 0; r < p; ++r)
      for (int g = r * n / p; g < r * n / p + 3; ++g) want += std::conj(a[g]) * b[g];
    EXPECT_NEAR(std::abs(wb::dotp_kp(3, al, bl, MPI_COMM_WORLD) - want), 0.0, 1e-12);
  }
  // converg_base_kp: weighted complex norms over rows x columns in all.
  farray<cplx, 3> c(std::max(len, 0), 1, 2);
  // The last index is the k point: a is the band of the first, b that of the second, with weights
  // 0.25 and 0.75.
  for (int g = 1; g <= len; ++g) {
    c(g, 1, 1) = a[first + g - 1];
    c(g, 1, 2) = b[first + g - 1];
  }
  const std::vector<double> w{0.25, 0.75};
  double cmax = 0.0, cnorm = 0.0;
  wb::converg_base_kp(w, c.view(), cmax, cnorm, MPI_COMM_WORLD);
  double na = 0.0, nb = 0.0;
  for (int g = 0; g < n; ++g) {
    na += std::norm(a[g]);
    nb += std::norm(b[g]);
  }
  // The weights enter the sum of norms. With one band the divisor is 23 times the number of
  // processes, as in the Gamma version.
  EXPECT_NEAR(cnorm, std::sqrt((0.25 * na + 0.75 * nb) / (double(n) * world_size())), 1e-12);
  EXPECT_GT(cmax, 0.0);
  // hpsi_kp: minus the complex products with each column.
  farray<cplx, 2> set(n, 2);
  // Both columns hold the whole list on each process, so the products are complete without a sum
  // over processes.
  for (int g = 1; g <= n; ++g) {
    set(g, 1) = a[g - 1];
    set(g, 2) = b[g - 1];
  }
  std::vector<cplx> h(2);
  wb::hpsi_kp(h, set.view(), b);
  cplx ab = 0.0, bb = 0.0;
  for (int g = 0; g < n; ++g) {
    ab += std::conj(a[g]) * b[g];
    bb += std::norm(b[g]);
  }
  EXPECT_NEAR(std::abs(h[0] + ab), 0.0, 1e-12);
  // The second column is b itself, so its product is the squared norm, real and positive, and the
  // result must be its negative.
  EXPECT_NEAR(std::abs(h[1] + bb), 0.0, 1e-12);
}
