// The input and set-up of atomforge: configurations and their spin-orbit splitting, the built-in
// configurations, the grids, the angular table against quadrature, refusals of bad input that
// every process makes, and the state after set-up identical on every process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/configurations.hpp"
#include "atomic/state/paw_type.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "xc/funct.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;

// Writes the input on rank 0, then every process reads it and sets up.
void run_input(const std::string& text, const std::string& name = "atom.in") {
  // The temporary stream is closed at the end of this statement, so the text is complete before
  // rank 0 enters the barrier.
  if (world_rank() == 0) std::ofstream(name) << text;
  // Without the barrier another process could open the file before it exists, or read the one left
  // by an earlier case.
  MPI_Barrier(MPI_COMM_WORLD);
  capture_unit6 quiet;
  // The atom's state is global and outlives a run, also one that ended in a refusal, so each run
  // starts by clearing it.
  as::reset();
  atomforge_readin(name);
  atomforge_setup();
}

// One expected all-electron state; jj is 0 where the run has no j splitting, else 0.5 or 1.5.
struct state_row {
  std::string label;
  int n, l;
  double oc, jj;
};

// Compares the whole list in order. The failed size assertion returns from this helper alone, not
// from the calling test, and keeps the loop from indexing past the end of want.
void expect_ae_states(const std::vector<state_row>& want) {
  ASSERT_EQ(as::nwf, static_cast<int>(want.size()));
  // The state arrays count from 1 and the expected vector from 0, hence want[i - 1].
  for (int i = 1; i <= as::nwf; ++i) {
    SCOPED_TRACE("state " + std::to_string(i));
    EXPECT_EQ(as::el(i), want[i - 1].label);
    EXPECT_EQ(as::nn(i), want[i - 1].n);
    EXPECT_EQ(as::ll(i), want[i - 1].l);
    EXPECT_NEAR(as::oc(i), want[i - 1].oc, 1e-14);
    EXPECT_NEAR(as::jj(i), want[i - 1].jj, 1e-14);
  }
}

TEST(AtomforgeInput, CoreNotationGivesTheCoreShellsThenTheValence) {
  // [Ne] expands to 1S, 2S, 2P, so the valence states land at positions 4 and 5.
  run_input("&input\n zed=14, config='[Ne] 3s2 3p2', iswitch=1\n/\n");
  expect_ae_states({{"1S", 1, 0, 2, 0},
                    {"2S", 2, 0, 2, 0},
                    {"2P", 2, 1, 6, 0},
                    {"3S", 3, 0, 2, 0},
                    {"3P", 3, 1, 2, 0}});
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(as::isw(i), 1);
  EXPECT_EQ(as::rel, 0);  // zed below 19
  EXPECT_EQ(as::nspin, 1);
  EXPECT_EQ(as::file_wavefunctions, "atomforge.wfc");
  EXPECT_EQ(as::file_logderps, "atomforgeps.dlog");
}

TEST(AtomforgeInput, RepeatedLabelsWithRel2AreTheTwoJStates) {
  // The two 2p entries are not merged: the first is taken as j = 1/2 and the second as j = 3/2,
  // each with the occupation given. An s state has j = 1/2 alone and stays one entry.
  run_input("&input\n atom='C', config='1s2 2s2 2p1 2p2', rel=2\n/\n");
  expect_ae_states(
      {{"1S", 1, 0, 2, 0.5}, {"2S", 2, 0, 2, 0.5}, {"2P", 2, 1, 1, 0.5}, {"2P", 2, 1, 2, 1.5}});
}

TEST(AtomforgeInput, SpinOrbitSplittingSharesTheOccupation) {
  // Default rule: the lower j first; "average": in proportion to 2j+1.
  run_input("&input\n atom='O', config='1s2 2s2 2p4', rel=2\n/\n");
  // The j = 1/2 level holds 2j+1 = 2 electrons, so it takes two of the four and the other two go
  // to j = 3/2.
  expect_ae_states(
      {{"1S", 1, 0, 2, 0.5}, {"2S", 2, 0, 2, 0.5}, {"2P", 2, 1, 2, 0.5}, {"2P", 2, 1, 2, 1.5}});
  run_input("&input\n atom='O', config='1s2 2s2 2p4', rel=2, rel_dist='average'\n/\n");
  // The weights 2j+1 are 2 and 4 out of 6: 4 * 2/6 = 4/3 and 4 * 4/6 = 8/3.
  expect_ae_states({{"1S", 1, 0, 2, 0.5},
                    {"2S", 2, 0, 2, 0.5},
                    {"2P", 2, 1, 4.0 / 3.0, 0.5},
                    {"2P", 2, 1, 8.0 / 3.0, 1.5}});
}

TEST(AtomforgeInput, SpinPartnersCompleteASpinPolarizedConfiguration) {
  // 3d7: five electrons in channel 1, two in a new 3D of channel 2; 4s1 gets an empty partner.
  run_input("&input\n atom='Co', config='[Ar] 3d7 4s2', lsd=1, rel=0\n/\n");
  // Five shells of [Ar], 3D and 4S make 7 states, and each gets a partner: 14.
  ASSERT_EQ(as::nwf, 14);
  EXPECT_EQ(as::nspin, 2);
  EXPECT_EQ(as::el(6), "3D");
  EXPECT_DOUBLE_EQ(as::oc(6), 5.0);
  EXPECT_EQ(as::isw(6), 1);
  EXPECT_EQ(as::el(7), "4S");
  EXPECT_DOUBLE_EQ(as::oc(7), 1.0);
  // The partners come after all given states, in the order of the states that produced them.
  const char* partners[] = {"1S", "2S", "2P", "3S", "3P", "3D", "4S"};
  // What channel 1 leaves over: each full shell halves (2P: 3 and 3), 3d7 leaves 7 - 5 = 2, and
  // 4s2 leaves 1.
  const double partner_oc[] = {1, 1, 3, 1, 3, 2, 1};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(as::el(8 + i), partners[i]);
    EXPECT_EQ(as::isw(8 + i), 2);
    EXPECT_DOUBLE_EQ(as::oc(8 + i), partner_oc[i]);
  }
}

TEST(AtomforgeInput, DefaultConfigurationsHoldTheNeutralAtomForEveryElement) {
  for (int z = 1; z <= 103; ++z) {
    SCOPED_TRACE("Z = " + std::to_string(z));
    // Only the charge is given, so both the configuration and rel come from the defaults.
    run_input("&input\n zed=" + std::to_string(z) + ".0, config='default'\n/\n");
    double sum = 0.0;
    for (int i = 1; i <= as::nwf; ++i) sum += as::oc(i);
    EXPECT_NEAR(sum, z, 1e-12);
    // The default turns scalar-relativistic at Z = 19.
    EXPECT_EQ(as::rel, z >= 19 ? 1 : 0);
    // A failure ends the loop, so one wrong element does not bury the report under those after it.
    if (HasFailure()) break;
  }
}

TEST(AtomforgeInput, GridSizesFollowTheRunKind) {
  run_input(
      "&input\n atom='Si', config='[Ne] 3s2 3p2', iswitch=3\n/\n"
      "&inputp\n pseudotype=2, lloc=-1, rcloc=2.2, lgipaw_reconstruction=.false.\n/\n"
      "2\n3S 1 0 2.00 0.00 1.30 1.30\n3P 2 1 2.00 0.00 1.30 1.30\n");
  // With r(i) = exp(xmin + (i - 1) dx) / Z the last point is exp(-7 + 1140 * 0.0125) / 14, about
  // 100.6 bohr.
  EXPECT_EQ(as::grid.mesh, 1141);
  EXPECT_DOUBLE_EQ(as::grid.dx, 0.0125);
  EXPECT_NEAR(as::grid.r(1), std::exp(-7.0) / 14.0, 1e-18);
  EXPECT_EQ(as::nwfs, 2);
  // ae_state leads from a pseudo state to its all-electron state: 3S and 3P follow the three core
  // shells, so they are 4 and 5.
  EXPECT_EQ(as::ae_state(1), 4);
  EXPECT_EQ(as::ae_state(2), 5);
  // The states that no pseudo state points to are the core.
  EXPECT_TRUE(as::core_state(1) && as::core_state(2) && as::core_state(3));
  EXPECT_FALSE(as::core_state(4) || as::core_state(5));
  // With lloc=-1 no state is given up to the local potential, so both keep a projector;
  // LinksAndLocalChannelChecks has the other case.
  EXPECT_EQ(as::nproj, 2);
  EXPECT_EQ(as::loc_state, -1);
  // The charge left outside the [Ne] core: 14 - 10 = 4.
  EXPECT_DOUBLE_EQ(as::zval, 4.0);
  // No namelist test: configuration 1 is made of the generation states.
  EXPECT_EQ(as::nwfts(1), 2);
  EXPECT_EQ(as::nwf_test, 2);
  EXPECT_EQ(as::ae_state_test(2), 5);
  run_input("&input\n atom='He', config='1s2', iswitch=1, rel=0\n/\n");
  EXPECT_EQ(as::grid.mesh, 1539);
  EXPECT_DOUBLE_EQ(as::grid.dx, 0.008);
  // The functional of the earlier run does not lock this one.
  run_input("&input\n atom='He', config='1s2', dft='PBE'\n/\n");
  EXPECT_TRUE(funct::dft_is_gradient());
}

TEST(AtomforgeInput, ConfigurationCardsReachEveryProcess) {
  // The input has no config, so the states come from the cards after the namelist: a count, then
  // label, n, l and occupation. Fractional occupations must arrive unrounded.
  run_input(
      "&input\n atom='Li', iswitch=1, prefix='Li'\n/\n"
      "3\n1S 1 0 2.0\n2S 2 0 0.5\n2P 2 1 0.5\n");
  expect_ae_states({{"1S", 1, 0, 2, 0}, {"2S", 2, 0, 0.5, 0}, {"2P", 2, 1, 0.5, 0}});
  // The prefix replaces the default stem of the file names, and "ps" marks the pseudo-atom's file.
  EXPECT_EQ(as::file_wavefunctionsps, "Lips.wfc");
  EXPECT_EQ(as::file_pwe, "Li.pwe");
}

TEST(AtomforgeInput, TestConfigurationStringsUsePseudoNumbering) {
  run_input(
      "&input\n atom='Si', config='[Ne] 3s2 3p2 3d0', iswitch=3\n/\n"
      "&inputp\n pseudotype=2, lloc=-1, rcloc=2.2, lgipaw_reconstruction=.false.\n/\n"
      "3\n3S 1 0 2.00 0.00 1.30 1.30\n3P 2 1 2.00 0.00 1.30 1.30\n3D 3 2 0.00 0.00 1.30 1.30\n"
      "&test\n configts(1)='3s2 3p2 3d0'\n/\n");
  ASSERT_EQ(as::nwfts(1), 3);
  EXPECT_EQ(as::elts(1, 1), "3S");
  // Pseudo states are numbered from n = l + 1 in each channel, so 3S, 3P and 3D become n = 1, 2
  // and 3 while their labels stay.
  EXPECT_EQ(as::nnts(1, 1), 1);
  EXPECT_EQ(as::nnts(2, 1), 2);
  EXPECT_EQ(as::nnts(3, 1), 3);
  // The link goes to the all-electron list, where 3D comes after three core shells, 3S and 3P.
  EXPECT_EQ(as::ae_state_ts(3, 1), 6);
}

// Each process runs each case and checks the stop itself, so a refusal made on rank 0 alone would
// fail here.
TEST(AtomforgeInput, RefusalsMadeOnEveryProcess) {
  struct bad_case {
    std::string input, routine, message;
    int code;
  };
  // Long enough to pass both limits tested below, 256 for a file name and 240 for the prefix.
  const std::string long_name(300, 'x');
  // For a bad state el_config gives its position as the code, core shells included: 4f15 follows
  // the 11 shells of [Xe], so 12; 4s without occupation follows the 5 of [Ar], so 6; the second 2P
  // follows the 3 of [Ne], so 4. The Z mismatch gives the charge of the named atom, 26 for Fe.
  const std::vector<bad_case> cases = {
      {"&input\n atom='Fe', zed=25\n/\n", "atomforge_readin", "inconsistent Z/atom specification",
       26},
      {"&input\n zed=104\n/\n", "atomforge_readin", "wrong nuclear charge zed: 104.00", 1},
      {"&input\n atom='C', config='1s2 2s2 2p1', iswitch=5\n/\n", "atomforge_readin",
       "wrong iswitch", 1},
      {"&input\n atom='C', config='1s2 2s2 2p2', rel=3\n/\n", "atomforge_readin", "wrong rel", 1},
      {"&input\n atom='C', config='1s2 2s2 2p2', xmin=-1.5\n/\n", "atomforge_readin", "wrong xmin",
       1},
      {"&input\n atom='C', config='1s2 2s2 2p2', dx=-0.01\n/\n", "atomforge_readin", "wrong dx", 1},
      {"&input\n atom='C', config='1s2 2s2 2p2', nld=18\n/\n", "atomforge_readin", "too many nld",
       1},
      {"&input\n atom='Gd', config='[Xe] 4f15'\n/\n", "el_config", "wrong occupancy:15", 1 + 11},
      {"&input\n atom='K', config='[Ar] 4s'\n/\n", "el_config", "no occupancy field?", 6},
      {"&input\n atom='B', config='1s2 2d1'\n/\n", "el_config",
       "main/angular quantum number mismatch", 2},
      {"&input\n atom='C', config='1s2 8s1'\n/\n", "el_config", "wrong main quantum number", 2},
      {"&input\n atom='C', config='1s2 4g1'\n/\n", "el_config", "l not found:G", 2},
      {"&input\n atom='Na', config='[aR] 4s1'\n/\n", "el_config", "wrong core: aR", 1},
      {"&input\n atom='Na', config='[Ne] 2p6 3s1'\n/\n", "el_config",
       "wavefunction 2P found too many times", 4},
      {"&input\n atom='C', config='1s2 2s2 2p2', relpert=.true.\n/\n", "atomforge_readin",
       "perturbative SO-splitting for AE calculations with rel=0 only", 1},
      {"&input\n atom='C', config='1s2 2s2 2p2', file_charge='" + long_name + "'\n/\n",
       "atomforge_readin", "file_charge is longer than 256 characters", 1},
      {"&input\n atom='C', config='1s2 2s2 2p2', prefix='" + long_name + "'\n/\n",
       "atomforge_readin", "prefix is longer than 240 characters", 1},
  };
  for (const bad_case& c : cases) {
    // Cut to 80 characters, since two of the inputs carry a name of 300.
    SCOPED_TRACE(c.input.substr(0, 80));
    const fatal_stop_info info = stop_of([&] { run_input(c.input); });
    EXPECT_EQ(info.routine, c.routine);
    EXPECT_EQ(info.message, c.message);
    EXPECT_EQ(info.code, c.code);
  }
  // With relpert, rel = 0 given explicitly is accepted.
  run_input("&input\n atom='C', config='1s2 2s2 2p2', relpert=.true., rel=0\n/\n");
  // The table refuses the same input without rel, although carbon's default is also 0: the value
  // has to be written out.
  EXPECT_TRUE(as::relpert);
}

// P_n(x) by the three-term recurrence, and Gauss-Legendre nodes by Newton's method.
double legendre(int n, double x, double* dp = nullptr) {
  double p0 = 1.0, p1 = x;
  // The recurrence ends on p1, which starts as P_1, so degree 0 has to leave early. For n = 1 the
  // loop below does not run and p1 = x is the answer.
  if (n == 0) {
    if (dp) *dp = 0.0;
    return 1.0;
  }
  for (int k = 2; k <= n; ++k) {
    const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
    p0 = p1;
    p1 = p2;
  }
  // Here p0 is P_(n-1) and p1 is P_n. The formula divides by x^2 - 1, so dp may not be asked for
  // at x = 1 or -1; the quadrature nodes lie strictly between.
  if (dp) *dp = n * (x * p1 - p0) / (x * x - 1.0);
  return p1;
}

TEST(AtomforgeSetup, AngularTableEqualsGaussLegendreQuadrature) {
  const int npt = 24;  // exact for polynomials up to degree 47
  std::vector<double> x(npt), w(npt);
  for (int i = 0; i < npt; ++i) {
    // The usual starting guess for root i, close enough for Newton's method to reach that root and
    // not a neighbour; the roots come in descending order.
    double t = std::cos(M_PI * (i + 0.75) / (npt + 0.5));
    for (int it = 0; it < 100; ++it) {
      double dp = 0.0;
      const double p = legendre(npt, t, &dp);
      const double dt = p / dp;
      t -= dt;
      // The cap of 100 steps ends the loop if rounding keeps the step above this bound.
      if (std::abs(dt) < 1e-16) break;
    }
    // The slope from the loop belongs to the point before the last step; the weight needs it at
    // the final node.
    double dp = 0.0;
    legendre(npt, t, &dp);
    x[i] = t;
    w[i] = 2.0 / ((1.0 - t * t) * dp * dp);
  }
  farray<double, 3> sl3;
  // The argument 3 is the largest l of a wavefunction; the table is read below up to 2 * 3 = 6 in
  // each index.
  set_sl3(sl3, 3);
  // The product has degree 18 at most, well within the 47 that the rule integrates exactly, so the
  // tolerance covers rounding alone.
  for (int a = 0; a <= 6; ++a)
    for (int b = 0; b <= 6; ++b)
      for (int c = 0; c <= 6; ++c) {
        double q = 0.0;
        for (int i = 0; i < npt; ++i)
          q += w[i] * legendre(a, x[i]) * legendre(b, x[i]) * legendre(c, x[i]);
        EXPECT_NEAR(sl3(a, b, c), q, 1e-13) << a << " " << b << " " << c;
      }
  // By hand: the integral of x^2 over [-1, 1] is 2/3, and that of x^2 (3x^2 - 1)/2 is (6/5 -
  // 2/3)/2 = 4/15.
  EXPECT_NEAR(sl3(1, 1, 0), 2.0 / 3.0, 1e-15);
  EXPECT_NEAR(sl3(1, 1, 2), 4.0 / 15.0, 1e-15);
  // An odd integrand; the entry must be exactly zero, not merely small.
  EXPECT_EQ(sl3(1, 1, 1), 0.0);
}

TEST(AtomforgeSetup, LinksAndLocalChannelChecks) {
  // Everything but the cards, so that each case below differs in its cards alone.
  const std::string head =
      "&input\n atom='Si', config='[Ne] 3s2 3p2 3d0', iswitch=3\n/\n"
      "&inputp\n pseudotype=2, lloc=2, lgipaw_reconstruction=.false.\n/\n";
  run_input(head +
            "3\n3S 1 0 2.00 0.00 1.30 1.30\n3P 2 1 2.00 0.00 1.30 1.30\n"
            "3D 3 2 0.00 0.00 1.30 1.30\n");
  // The third card has l = 2 = lloc, so it becomes the local channel and leaves two projectors.
  EXPECT_EQ(as::loc_state, 3);
  EXPECT_EQ(as::nproj, 2);
  // With 3P moved to the end, the state taken as local has l = 1 against lloc = 2; the code is its
  // position.
  fatal_stop_info info = stop_of([&] {
    run_input(head +
              "3\n3S 1 0 2.00 0.00 1.30 1.30\n3D 3 2 0.00 0.00 1.30 1.30\n"
              "3P 2 1 2.00 0.00 1.30 1.30\n");
  });
  EXPECT_EQ(info.message,
            "mismatch between lloc and l of the wavefunction chosen for local potential");
  EXPECT_EQ(info.code, 3);
  // The occupations still add up to 4, so this stop shows that they are compared state by state;
  // 3S, the first card, is reported.
  info = stop_of([&] {
    run_input(head +
              "3\n3S 1 0 1.90 0.00 1.30 1.30\n3P 2 1 2.10 0.00 1.30 1.30\n"
              "3D 3 2 0.00 0.00 1.30 1.30\n");
  });
  EXPECT_EQ(info.message, "mismatched all-electron/pseudo occupations");
  EXPECT_EQ(info.code, 1);
  // No all-electron state is labelled 5D; the code is the position of that card.
  info = stop_of(
      [&] { run_input(head + "2\n3S 1 0 2.00 0.00 1.30 1.30\n5D 3 2 0.00 0.10 1.30 1.30\n"); });
  EXPECT_EQ(info.message, "no all electron for this ps");
  EXPECT_EQ(info.code, 2);
}

// FNV-1a over the bytes of every value of the state after set-up.
struct digest {
  std::uint64_t h = 1469598103934665603ull;
  // The hash depends on the order of the bytes, so two values that change places change it. The
  // unsigned product wraps modulo 2^64 by definition.
  void bytes(const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
  }
  template <class T>
  void value(const T& v) {
    // Hashes the object's own bytes, so T must be a plain type without padding or pointers.
    bytes(&v, sizeof v);
  }
  void value(const std::string& s) {
    // The length goes in first, so "ab" then "c" differs from "a" then "bc".
    value(s.size());
    bytes(s.data(), s.size());
  }
  template <class T, int R>
  void value(const farray<T, R>& a) {
    for (const T& v : a) value(v);
  }
  void value(const farray<bool, 1>& a) {
    // Each flag is hashed as an int of 0 or 1.
    for (long i = 1; i <= a.extent(1); ++i) value(static_cast<int>(a(i)));
  }
};

std::uint64_t state_digest() {
  using namespace as;
  digest d;
  // The fold over the comma operator runs from left to right, so every process hashes the fields
  // in the same order.
  auto all = [&](const auto&... v) { (d.value(v), ...); };
  all(zed, beta, tr2, iswitch, nld, rlderiv, eminld, emaxld, deld, rpwe, lsd, rel, isic, latt,
      title, verbosity, prefix, lsmall, rytoev_fact, cau_fact, vdw, noscf, file_charge,
      write_coulomb, max_out_wfc, relpert);
  // tm is qualified because the C library also has a type of that name.
  all(pseudotype, as::tm, rho0, zval, lloc, nlcc, new_core_ps, rcore, rcloc, author, which_augfun,
      lpaw, lnc2paw, rmatch_augfun, rmatch_augfun_nc, file_pseudopw, file_screen, file_core,
      file_beta, file_chi, file_qvan, file_potscf, file_wfcaegen, file_wfcncgen, file_wfcusgen,
      file_recon, lsave_wfc, lgipaw_reconstruction, use_paw_as_gipaw);
  all(nconf, file_pseudo, frozen_core, lsdts, ecutmin, ecutmax, decut, rm, rcutv, nspin, sl3);
  all(grid.mesh, grid.xmin, grid.dx, grid.rmax, grid.zmesh);
  // The grid is hashed up to mesh, the points in use.
  for (int i = 1; i <= grid.mesh; ++i) all(grid.r(i), grid.rab(i));
  all(nwf, el, nn, ll, oc, isw, jj, core_state, enl);
  all(nwfs, els, nns, lls, ocs, isws, jjs, enls, rcut, rcutus, ae_state, new_state, lmax, loc_state,
      nproj, nlc, nnl);
  all(nwfts, elts, nnts, llts, octs, iswts, jjts, enerts, rcutts, rcutusts, ae_state_ts);
  all(nwf_test, el_test, nn_test, ll_test, oc_test, isw_test, jj_test, ae_state_test);
  all(file_wavefunctions, file_wavefunctionsps, file_logder, file_logderps, file_pwe);
  all(funct::iexch, funct::icorr, funct::igcx, funct::igcc, funct::imeta, funct::inlc);
  return d.h;
}

TEST(AtomforgeState, DigestAfterSetUpIsTheSameOnEveryProcess) {
  // The first input fills the generation, PAW and test fields with two projectors per l; the
  // second fills both spin channels from cards.
  const std::vector<std::string> inputs = {
      "&input\n atom='Si', config='[Ne] 3s2 3p2 3d-1', iswitch=3, title='Si', dft='PBE'\n/\n"
      "&inputp\n pseudotype=3, lloc=-1, rcloc=2.2, lpaw=.true., author='nobody'\n"
      " lgipaw_reconstruction=.false., file_pseudopw='Si.UPF'\n/\n"
      "4\n3S 1 0 2.00 0.00 1.30 1.60\n3S 1 0 0.00 0.30 1.30 1.60\n"
      "3P 2 1 2.00 0.00 1.30 1.60\n3P 2 1 0.00 0.20 1.30 1.60\n"
      "&test\n nconf=1, ecutmin=20, ecutmax=40\n/\n"
      "3\n3S 1 0 2.00 0.00 1.30 1.60\n3P 2 1 1.00 0.00 1.30 1.60\n3D 3 2 1.00 0.00 1.30 1.60\n",
      "&input\n atom='Ni', lsd=1, rel=0, iswitch=1, prefix='nickel'\n/\n"
      "6\n1S 1 0 1.0 1\n1S 1 0 1.0 2\n2S 2 0 1.0 1\n2S 2 0 1.0 2\n3D 3 2 5.0 1\n3D 3 2 3.0 2\n",
  };
  for (const std::string& in : inputs) {
    // The Ni input holds a charged ion (no valence check in an all-electron run).
    run_input(in);
    std::uint64_t mine = state_digest();
    std::uint64_t lo = mine, hi = mine;
    // The smallest and the largest digest are equal exactly when all are, and every process learns
    // the result.
    MPI_Allreduce(MPI_IN_PLACE, &lo, 1, MPI_UINT64_T, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &hi, 1, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_EQ(lo, hi);
    // Digests of a state that was never filled would agree as well; this rules that out.
    EXPECT_GT(as::nwf, 0);
  }
}

}  // namespace

// The PAW record's arrays take the counts as they come: a negative count (lmax -1 of a file
// without projectors) gives empty arrays, not a stop.
TEST(PawDataset, NegativeCountsGiveEmptyArrays) {
  sorvane::paw_type::paw_t p;
  // Mesh 50, two partial waves, lmax -1: the augmentation arrays have no l to hold and are empty,
  // while aewfc keeps 50 * 2 = 100 values.
  sorvane::paw_type::allocate_pseudo_paw(p, 50, 2, -1);
  EXPECT_EQ(p.augfun.size(), 0u);
  EXPECT_EQ(p.augmom.size(), 0u);
  EXPECT_EQ(p.l.size(), 2u);
  EXPECT_EQ(p.aewfc.size(), 100u);
  sorvane::paw_type::deallocate_pseudo_paw(p);
  // Now the mesh and the number of waves are negative: aeloc is empty through the first, dion
  // through the second, and augfun although lmax = 0 is valid.
  sorvane::paw_type::allocate_pseudo_paw(p, -3, -1, 0);
  EXPECT_EQ(p.aeloc.size(), 0u);
  EXPECT_EQ(p.dion.size(), 0u);
  EXPECT_EQ(p.augfun.size(), 0u);
  sorvane::paw_type::deallocate_pseudo_paw(p);
}
