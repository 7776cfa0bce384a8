// Hubbard U and its occupation penalty (md/corrections/hubbard_u.hpp,
// md/corrections/hubbard_penalty.hpp) on 1, 2 and 4 processes, over a table of species, spins and
// penalties: the Hubbard forces of new_ns against central differences of the Hubbard (plus penalty)
// energy in every atomic coordinate, and the band term vupsi against central differences of the
// energy along a direction of the coefficients (dE = 2 sum_i <vupsi_i | d_i>); the closed-form
// smoothed step against the 100000-point sum and its own derivative; U = 0 giving no energy, no
// band term and no force; the layout of a species whose Hubbard function is not its last one; the
// set-up lines and stops.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "md/corrections/hubbard_penalty.hpp"
#include "md/corrections/hubbard_u.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"
#include "tests/md/md_electron_setup.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace mdel;

namespace {

namespace lc = ldau_cp;
namespace sp = step_penalty;

struct hub_case {
  std::string name;
  std::vector<std::string> files;
  std::vector<int> na;
  std::vector<double> u_ev;  // per species
  std::vector<int> l;        // Hubbard l per species
  int nup, ndw;              // ndw < 0: one spin
  bool penalty;
};

// The Hubbard module for the species of the run (what ldau_init does, with the given l).
void configure(const hub_case& k) {
  lc::ldau_init0(int(k.u_ev.size()), true, k.u_ev);
  lc::hubbard_lmax = -1;
  for (std::size_t is = 0; is < k.u_ev.size(); ++is) {
    lc::Hubbard_l[is] = k.u_ev[is] != 0.0 ? k.l[is] : 0;
    if (k.u_ev[is] != 0.0) lc::hubbard_lmax = std::max(lc::hubbard_lmax, k.l[is]);
  }
  lc::ns_dim = 2 * std::max(lc::hubbard_lmax, 0) + 1;
  lc::ns.deallocate();
  lc::ns.allocate(lc::ns_dim, lc::ns_dim, ions_base::nat, eb::nspin);
  lc::vupsi.deallocate();
  lc::vupsi.allocate(std::max(gvecw::ngw, 1), eb::nbspx);
  const std::vector<double> none(20, 0.0);
  sp::ldaupen_init(10, false, none, none, none);
}

// The largest eigenvalue of the occupations of atom iat, spin s.
double largest_occupation(int iat, int s) {
  const int n = 2 * lc::hubbard_lmax + 1;
  double best = -1e300;
  // Power-free: the eigenvalues of a symmetric matrix by Jacobi sweeps.
  std::vector<double> a(std::size_t(n * n));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a[std::size_t((i - 1) + (j - 1) * n)] = lc::ns(i, j, iat, s);
  for (int sweep = 0; sweep < 50; ++sweep)
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        const double apq = a[std::size_t(p + q * n)];
        if (std::abs(apq) < 1e-300) continue;
        const double th =
            0.5 * std::atan2(2 * apq, a[std::size_t(q + q * n)] - a[std::size_t(p + p * n)]);
        const double c = std::cos(th), s2 = std::sin(th);
        for (int k = 0; k < n; ++k) {
          const double akp = a[std::size_t(k + p * n)], akq = a[std::size_t(k + q * n)];
          a[std::size_t(k + p * n)] = c * akp - s2 * akq;
          a[std::size_t(k + q * n)] = s2 * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          const double apk = a[std::size_t(p + k * n)], aqk = a[std::size_t(q + k * n)];
          a[std::size_t(p + k * n)] = c * apk - s2 * aqk;
          a[std::size_t(q + k * n)] = s2 * apk + c * aqk;
        }
      }
  for (int i = 0; i < n; ++i) best = std::max(best, a[std::size_t(i + i * n)]);
  return best;
}

// Switches the penalty on for every Hubbard species and spin, with the target just above the
// largest occupation of the first Hubbard atom, so that the step sits on its slope.
void penalty_on(const hub_case& k) {
  std::vector<double> sigma(10, 0.0), alpha(10, 0.0), a(20, 0.0);
  int iat = 0, first = 0;
  for (std::size_t is = 0; is < k.u_ev.size(); ++is) {
    if (k.u_ev[is] != 0.0 && first == 0) first = iat + 1;
    iat += k.na[is];
  }
  const double lmax = largest_occupation(first, 1);
  for (std::size_t is = 0; is < k.u_ev.size(); ++is) {
    sigma[is] = 0.05;
    alpha[is] = lmax + 0.03;
    a[is] = 0.4;
    a[is + 10] = 0.25;
  }
  sp::ldaupen_init(10, true, sigma, alpha, a);
}

struct hub_run {
  erun r;
  farray<cplx, 2> c;
  explicit hub_run(const hub_case& k) : r(setup{k.files, k.na}) {
    set_states(k.nup, k.ndw);
    c = make_states();
    configure(k);
  }
  ~hub_run() {
    lc::deallocate_lda_plus_u();
    sp::deallocate_step_pen();
    sp::step_pen = false;
    lc::lda_plus_u = false;
    control_flags::ions_in_motion = false;
  }
  void move_to(int atom, int k, double x) {
    r.tau[std::size_t(atom - 1)][std::size_t(k - 1)] = x;
    cp_main_variables::eigr.deallocate();
    r.vkb.deallocate();
    r.make_phases();
  }
  double energy(farray<double, 2>* force = nullptr) {
    farray<double, 2> f(3, ions_base::nat);
    lc::new_ns(c.view(), cp_main_variables::eigr.view(), r.vkb.view(), lc::vupsi.view(), f.view());
    if (force) {
      force->deallocate();
      force->allocate(3, ions_base::nat);
      *force = f;
    }
    return lc::hubbard_energy;
  }
};

// <a|b> in the Gamma product over the band group.
double gamma_dot(const farray<cplx, 2>& a, const farray<cplx, 2>& b, int n) {
  double s = 0.0;
  for (int j = 1; j <= n; ++j)
    for (int g = 1; g <= gvecw::ngw; ++g)
      s += (g < gvect::first_nonzero_g ? 1.0 : 2.0) * (std::conj(a(g, j)) * b(g, j)).real();
  MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
  return s;
}

class HubbardFd : public testing::TestWithParam<hub_case> {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
};

TEST_P(HubbardFd, ForcesAndBandTermAgainstDifferencesOfTheEnergy) {
  const hub_case& k = GetParam();
  hub_run h(k);
  control_flags::ions_in_motion = true;
  h.energy();
  if (k.penalty) {
    penalty_on(k);
    h.energy();
    EXPECT_GT(sp::penalty_energy, 1e-3) << "the penalty should act";
  }
  farray<double, 2> force;
  const double e0 = h.energy(&force);
  EXPECT_GT(std::abs(e0), 1e-3);
  const farray<cplx, 2> vupsi = lc::vupsi;
  control_flags::ions_in_motion = false;

  // Forces: -dE/dtau by central differences of 1e-4 bohr.
  const double d = 1e-4;
  double worst = 0.0, largest = 0.0;
  for (int a = 1; a <= ions_base::nat; ++a)
    for (int x = 1; x <= 3; ++x) {
      const double t0 = h.r.tau[std::size_t(a - 1)][std::size_t(x - 1)];
      h.move_to(a, x, t0 + d);
      const double ep = h.energy();
      h.move_to(a, x, t0 - d);
      const double em = h.energy();
      h.move_to(a, x, t0);
      const double fd = -(ep - em) / (2 * d);
      worst = std::max(worst, std::abs(fd - force(x, a)));
      largest = std::max(largest, std::abs(fd));
    }
  // With the penalty the forces and the band term take g for the slope of the summed step, which
  // it is only to the sum's discretisation (about 1e-5 of the penalty terms).
  const double rel = k.penalty ? 5e-5 : 1e-6;
  EXPECT_GT(largest, 1e-4) << k.name;
  EXPECT_LT(worst, 2e-8 + rel * largest) << k.name << ": largest force " << largest;

  // Band term: dE = 2 <vupsi | dc> along a smooth direction of all bands.
  farray<cplx, 2> dir(h.c.extent(1), h.c.extent(2));
  const farray<cplx, 2> c0 = h.c;
  for (int j = 1; j <= eb::nbsp; ++j)
    for (int g = 1; g <= gvecw::ngw; ++g)
      dir(g, j) = 0.3 * coefficient(j + 7, gvect::mill(2, g), gvect::mill(3, g), gvect::mill(1, g),
                                    gvect::gg(g));
  const double want = 2.0 * gamma_dot(vupsi, dir, eb::nbsp);
  const double eps = 1e-5;
  for (long q = 0; q < long(h.c.size()); ++q) h.c.data()[q] = c0.data()[q] + eps * dir.data()[q];
  const double ep = h.energy();
  for (long q = 0; q < long(h.c.size()); ++q) h.c.data()[q] = c0.data()[q] - eps * dir.data()[q];
  const double em = h.energy();
  h.c = c0;
  const double got = (ep - em) / (2 * eps);
  EXPECT_GT(std::abs(want), 1e-5) << k.name;
  EXPECT_NEAR(got, want, (k.penalty ? rel : 1e-7) * std::max(1.0, std::abs(want))) << k.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HubbardFd,
    testing::Values(
        hub_case{"C_U_one_spin",
                 {"C_gth_tab.upf", "O_gth_tab.upf"},
                 {1, 1},
                 {4.0, 0.0},
                 {1, 1},
                 5,
                 -1,
                 false},
        hub_case{"C_U_two_spins",
                 {"C_gth_tab.upf", "O_gth_tab.upf"},
                 {1, 1},
                 {4.0, 0.0},
                 {1, 1},
                 3,
                 2,
                 false},
        hub_case{"C_O_U_one_spin_penalty",
                 {"C_gth_tab.upf", "O_gth_tab.upf"},
                 {1, 1},
                 {4.0, 3.0},
                 {1, 1},
                 5,
                 -1,
                 true},
        hub_case{"O2_two_spins_penalty", {"O_gth_tab.upf"}, {2}, {4.0}, {1}, 7, 5, true},
        hub_case{"ultrasoft_Si_p_two_spins",
                 {"Si_us_gauss_tab.upf", "C_gth_tab.upf"},
                 {2, 1},
                 {2.0, 0.0},
                 {1, 1},
                 4,
                 3,
                 true},
        hub_case{
            "ultrasoft_Si_s_one_spin", {"Si_us_gauss_tab.upf"}, {2}, {3.0}, {0}, 4, -1, false}),
    [](const testing::TestParamInfo<hub_case>& i) { return i.param.name; });

TEST(HubbardFd, SmoothedStepAgainstTheIntegral) {
  struct row {
    double A, sigma, x0;
  };
  for (const row r : {row{0.4, 0.05, 0.03}, row{1.0, 0.1, -0.2}, row{2.0, 0.2, 0.5},
                      row{0.7, 0.05, -0.25}, row{0.7, 0.05, -0.3}}) {
    double g, s;
    sp::stepfn(r.A, r.sigma, r.x0, g, s);
    EXPECT_DOUBLE_EQ(g, r.A * std::exp(-r.x0 * r.x0 / (2 * r.sigma * r.sigma)) /
                            (r.sigma * std::sqrt(2 * std::numbers::pi)));
    // The integral A (Phi(x0 / sigma) - Phi(-5)); the right-endpoint sum exceeds it by about
    // h (G(x0) - G(-5 sigma)) / 2, h = (x0 + 5 sigma) / 100000.
    const double r2 = 1.0 / std::numbers::sqrt2;
    const double exact = 0.5 * r.A * (std::erfc(-r.x0 / r.sigma * r2) - std::erfc(5.0 * r2));
    const double h = (r.x0 + 5 * r.sigma) / 100000.0;
    const double g5 = r.A * std::exp(-12.5) / (r.sigma * std::sqrt(2 * std::numbers::pi));
    const double d = 1e-6;
    if (r.x0 + 5 * r.sigma <= d) {
      EXPECT_EQ(s, 0.0) << r.x0;
      continue;
    }
    EXPECT_NEAR(s - exact, 0.5 * h * (g - g5), 1e-3 * h * g + 1e-12) << r.x0;
    // The step's derivative is g.
    double gp, sp_, gm, sm;
    sp::stepfn(r.A, r.sigma, r.x0 + d, gp, sp_);
    sp::stepfn(r.A, r.sigma, r.x0 - d, gm, sm);
    EXPECT_NEAR((sp_ - sm) / (2 * d), g, 1e-4 * r.A / r.sigma);
  }
  double g, s;
  sp::stepfn(1.0, 0.1, -0.5, g, s);  // exactly at -5 sigma
  EXPECT_EQ(s, 0.0);
  sp::stepfn(1.0, 0.1, -0.6, g, s);  // below
  EXPECT_EQ(s, 0.0);
  EXPECT_GT(g, 0.0);
  sp::stepfn(1.0, 0.1, 3.0, g, s);  // far above: the amplitude
  EXPECT_NEAR(s, 1.0, 1e-6);
}

TEST(HubbardFd, ZeroUGivesNothingAndLayoutPerSpecies) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  // "C O": O without U has Hubbard_l 0, its 2s before its 2p; C's block is its 2p.
  hub_case k{"zero", {"C_gth_tab.upf", "O_gth_tab.upf"}, {1, 1}, {4.0, 0.0}, {1, 1}, 5, -1, false};
  hub_run h(k);
  farray<int, 2> off;
  const int count = lc::hubbard_layout(off);
  EXPECT_EQ(count, 2 * (1 + 3));
  EXPECT_EQ(off(1, 1), 1);  // after C's 2s
  EXPECT_EQ(off(2, 1), 4);  // O's 2s, the first function after C's list
  control_flags::ions_in_motion = true;
  farray<double, 2> f;
  EXPECT_GT(std::abs(h.energy(&f)), 1e-3);
  lc::Hubbard_U.fill(0.0);
  EXPECT_EQ(h.energy(&f), 0.0);
  double worst = 0.0;
  for (std::size_t q = 0; q < lc::vupsi.size(); ++q)
    worst = std::max(worst, std::abs(lc::vupsi.data()[q]));
  for (std::size_t q = 0; q < f.size(); ++q) worst = std::max(worst, std::abs(f.data()[q]));
  EXPECT_EQ(worst, 0.0);
  // A species with U but no wavefunction of its Hubbard l stops.
  lc::Hubbard_U[0] = 0.1;
  lc::Hubbard_l[0] = 2;
  std::string message = "returned";
  try {
    h.energy();
  } catch (const fatal_stop_error& e) {
    message = e.info.message;
  }
  EXPECT_EQ(message.rfind("no atomic wavefunction with the Hubbard l for species", 0), 0u)
      << message;
}

namespace {

// Appends to species is an atomic wavefunction of angular momentum l after its others, with a
// radial shape of its own (r^2 exp(-r), as chi holds r times the radial function).
void append_wavefunction(int is, int l) {
  auto& up = uspp_param::upf(is);
  const int nw = up.number_of_wfc, mesh = up.mesh_size;
  shared_array<double, 2> chi;
  chi.allocate(mesh, nw + 1);
  shared_array<int, 1> lchi, nchi;
  lchi.allocate(nw + 1);
  nchi.allocate(nw + 1);
  shared_array<double, 1> oc;
  oc.allocate(nw + 1);
  for (int n = 1; n <= nw; ++n) {
    for (int k = 1; k <= mesh; ++k) chi(k, n) = up.chi(k, n);
    lchi(n) = up.lchi(n);
    nchi(n) = up.nchi.allocated() ? up.nchi(n) : 0;
    oc(n) = up.oc.allocated() ? up.oc(n) : 0.0;
  }
  for (int k = 1; k <= mesh; ++k) chi(k, nw + 1) = std::pow(up.r(k), 2) * std::exp(-up.r(k));
  lchi(nw + 1) = l;
  nchi(nw + 1) = 3;
  oc(nw + 1) = 0.0;
  up.chi = chi;
  up.lchi = lchi;
  up.nchi = nchi;
  up.oc = oc;
  up.number_of_wfc = nw + 1;
}

}  // namespace

// Two wavefunctions with the Hubbard l: the first one fills the Hubbard block (at the offset of
// the last one), so the occupations and the energy are those of the species without the second;
// for the last species the second one, past the end of the list, is not kept.
TEST(HubbardFd, TheFirstWavefunctionWithTheHubbardLFillsTheBlock) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last ? "Hubbard species last" : "Hubbard species first");
    hub_case k = last ? hub_case{"last", {"O_gth_tab.upf", "C_gth_tab.upf"},
                                 {1, 1}, {0.0, 4.0},
                                 {1, 1}, 5,
                                 -1,     false}
                      : hub_case{"first", {"C_gth_tab.upf", "O_gth_tab.upf"},
                                 {1, 1},  {4.0, 0.0},
                                 {1, 1},  5,
                                 -1,      false};
    hub_run h(k);
    const int is = last ? 2 : 1, iat = is;
    const double e0 = h.energy();
    farray<double, 4> ns0 = lc::ns;
    farray<int, 2> off;
    const int count0 = lc::hubbard_layout(off);
    const int off0 = off(is, 1);
    append_wavefunction(is, 1);
    const int count1 = lc::hubbard_layout(off);
    EXPECT_EQ(count1, count0 + 3);
    EXPECT_EQ(off(is, 1), off0 + 3);  // the offset of the last p
    const double e1 = h.energy();
    EXPECT_GT(std::abs(e0), 1e-4);
    EXPECT_NEAR(e1, e0, 1e-12 * std::abs(e0));
    double worst = 0.0, size = 0.0;
    for (int m1 = 1; m1 <= 3; ++m1)
      for (int m2 = 1; m2 <= 3; ++m2) {
        worst = std::max(worst, std::abs(lc::ns(m1, m2, iat, 1) - ns0(m1, m2, iat, 1)));
        size = std::max(size, std::abs(ns0(m1, m2, iat, 1)));
      }
    EXPECT_GT(size, 1e-3);
    EXPECT_LT(worst, 1e-12);
  }
}

TEST(HubbardFd, SetupLinesAndStops) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  hub_case k{"setup", {"C_gth_tab.upf", "O_gth_tab.upf"}, {1, 1}, {4.0, 0.0}, {1, 1}, 5, -1, false};
  hub_run h(k);
  ions_base::atm[0] = "C  ";
  ions_base::atm[1] = "O  ";
  const std::vector<double> u = {4.0, 0.0};
  lc::ldau_init0(2, true, u);
  EXPECT_NEAR(lc::Hubbard_U[0], 4.0 / 27.211383860484776, 1e-15);
  std::string out;
  {
    capture_unit6 cap;
    lc::ldau_init();
    out = cap.text();
  }
  if (io_roles.image_io) {
    EXPECT_NE(out.find(" HUBBARD L FOR TYPE C   IS"), std::string::npos) << out;
    EXPECT_NE(out.find(" MAXIMUM HUBBARD L IS"), std::string::npos) << out;
    EXPECT_EQ(out.find("TYPE O"), std::string::npos) << out;
  }
  EXPECT_EQ(lc::Hubbard_l[0], 1);
  EXPECT_EQ(lc::ns_dim, 3);
  const std::vector<double> zero = {0.0, 0.0};
  lc::ldau_init0(2, true, zero);
  std::string message = "returned";
  try {
    lc::ldau_init();
  } catch (const fatal_stop_error& e) {
    message = e.info.routine + "|" + e.info.message;
  }
  EXPECT_EQ(message, "setup|lda_plus_u calculation but Hubbard_l not set");
}

}  // namespace
