// The steps of the Nose thermostats. The ionic chains on a harmonic toy of ten atoms (each
// coordinate in its own well, integrated by the ionic integrator with the three passes of the
// step loop): the ionic energy plus the chain energy is a constant of motion and the mean
// temperature is the target. The single thermostats: the electron thermostat on a toy of
// fictitious oscillators integrated as the electron step does (friction 1 / (1 + dt v / 2)), whose
// energy plus the thermostat energy is conserved; the closed forms of single updates, the
// skipped and the global thermostats, and the masked cell components.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "md/dynamics/ion_positions.hpp"
#include "md/dynamics/ions_nose.hpp"
#include "md/dynamics/thermostat_steps.hpp"
#include "md/dynamics/thermostats.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/ions_kinetics.hpp"

using namespace sorvane;
namespace in = sorvane::ions_nose;
namespace ipos = sorvane::ions_positions;

namespace {

constexpr double kb = 3.1668153428295153e-06;  // Hartree per kelvin
constexpr double amu = 1822.888484264545;      // electron masses per amu

// ions_base with na(is) atoms of species is (masses 10 is amu), all coordinates free.
void atoms(const std::vector<int>& na) {
  int nat = 0;
  for (int n : na) nat += n;
  const int nsp = static_cast<int>(na.size());
  farray<int, 1> ityp(nat);
  farray<double, 2> tau(3, nat), vel(3, nat), extfor(3, nat), at(3, 3);
  farray<int, 2> if_pos(3, nat);
  if_pos.fill(1);
  int ia = 0;
  for (int is = 1; is <= nsp; ++is)
    for (int k = 0; k < na[is - 1]; ++k) {
      ityp(++ia) = is;
      for (int c = 1; c <= 3; ++c) tau(c, ia) = 0.1 * ia + c;
    }
  for (int c = 1; c <= 3; ++c) at(c, c) = 1.0;
  std::vector<double> amass, rcmax(nsp, 0.5);
  std::vector<std::string> atm;
  for (int is = 1; is <= nsp; ++is) {
    amass.push_back(10.0 * is);
    atm.push_back("X" + std::to_string(is));
  }
  ions_base::deallocate_ions_base();
  ions_base::ions_base_init(nsp, nat, na, ityp.view(), tau.view(), vel.view(), amass, atm,
                            if_pos.view(), "bohr", 10.0, at.view(), rcmax, extfor.view());
}

void chains(int nhpcl, int nhptyp, double tempw, double thz) {
  in::ions_nose_deallocate();
  in::nhpcl = in::nhpdim = 1;
  in::nhptyp = in::nhp_global = in::nhp_skip = 0;
  control_flags::tnosep = true;
  const std::vector<double> fnosep(4, thz);
  const std::vector<int> nhgrp(4, 0);
  const std::vector<double> fnhscl(4, -1.0);
  in::ions_nose_init(tempw, fnosep, nhpcl, nhptyp, 0, nhgrp, fnhscl);
}

// Ten atoms (species of 10 and 20 amu) in a cube of side L, coordinate (k, a) in a well of its
// own stiffness; the loop of one step as the step loop runs it with a Nose chain on the ions.
struct harmonic_toy {
  static constexpr int nat = 10;
  std::vector<int> na{5, 5};
  std::vector<double> pmass{10.0 * amu, 20.0 * amu};
  double L = 20.0, dt = 0.0;
  farray<double, 2> h{3, 3}, ainv{3, 3}, gamma{3, 3}, stiff{3, nat};
  farray<double, 2> taus{3, nat}, tausm{3, nat}, tausp{3, nat}, vels{3, nat}, velsm{3, nat},
      velsp{3, nat}, fion{3, nat}, fionm{3, nat};
  farray<int, 2> iforce{3, nat};

  double mass(int a) const { return pmass[a <= na[0] ? 0 : 1]; }

  // Positions and velocities of every coordinate at its own phase with the energy kB T each.
  harmonic_toy(double temperature, double omega_dt_max) {
    for (int i = 1; i <= 3; ++i) {
      h(i, i) = L;
      ainv(i, i) = 1.0 / L;
    }
    iforce.fill(1);
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Frequencies spread over a factor 2; dt from the fastest.
    double wmax = 0.0;
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) {
        stiff(k, a) = mass(a) * std::pow(1.0e-3 * (1.0 + u(gen)), 2);
        wmax = std::max(wmax, std::sqrt(stiff(k, a) / mass(a)));
      }
    dt = omega_dt_max / wmax;
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) {
        const double w = std::sqrt(stiff(k, a) / mass(a));
        const double amp = std::sqrt(2.0 * kb * temperature / stiff(k, a));
        const double phase = 2.0 * std::numbers::pi * u(gen);
        // Exact orbit at -dt and 0, so the start carries no Verlet transient.
        taus(k, a) = 0.5 + amp * std::cos(phase) / L;
        tausm(k, a) = 0.5 + amp * std::cos(phase - w * dt) / L;
        vels(k, a) = -amp * w * std::sin(phase) / L;
        velsm(k, a) = vels(k, a);
      }
  }
  void forces() {
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) fion(k, a) = -stiff(k, a) * L * (taus(k, a) - 0.5);
  }
  double potential() const {
    double e = 0.0;
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) e += 0.5 * stiff(k, a) * std::pow(L * (taus(k, a) - 0.5), 2);
    return e;
  }
  double kinetic() const {
    double e = 0.0;
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) e += 0.5 * mass(a) * std::pow(L * vels(k, a), 2);
    return e;
  }
  // One step: chain velocities, forces, three passes of ionic move and chain update.
  double step() {
    in::ions_nosevel(in::vnhp.view(), in::xnhp0.view(), in::xnhpm.view(), dt, in::nhpcl,
                     in::nhpdim);
    forces();
    for (int pass = 0; pass <= 2; ++pass) {
      ipos::ions_move(tausp.view(), taus.view(), tausm.view(), iforce.view(), pmass, fion.view(),
                      ainv.view(), dt, na, 2, 0.0, gamma.view(), vels.view(), false, true,
                      fionm.view(), in::vnhp.view(), velsp.view(), velsm.view(), in::nhpcl,
                      in::nhpdim, in::nhp_of_atom.view());
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k) vels(k, a) = (tausp(k, a) - tausm(k, a)) / (2.0 * dt);
      in::nhp_ekin.fill(0.0);
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k)
          in::nhp_ekin(in::nhp_of_atom(a)) += 0.5 * mass(a) * std::pow(L * vels(k, a), 2);
      in::ions_noseupd(in::xnhpp.view(), in::xnhp0.view(), in::xnhpm.view(), dt,
                       in::nhp_mass.view(), in::nhp_ekin.view(), in::nhp_gkt.view(),
                       in::vnhp.view(), in::kt_ions, in::nhpcl, in::nhpdim, in::nhp_skip,
                       in::nhp_global);
    }
    const double e = kinetic() + potential() +
                     in::ions_nose_nrg(in::xnhp0.view(), in::vnhp.view(), in::nhp_mass.view(),
                                       in::nhp_gkt.view(), in::kt_ions, in::nhpcl, in::nhpdim);
    ions_base::ions_shiftvar(tausp.view(), taus.view(), tausm.view());
    ions_base::ions_shiftvar(velsp.view(), vels.view(), velsm.view());
    in::ions_nose_shiftvar(in::xnhpp.view(), in::xnhp0.view(), in::xnhpm.view());
    return e;
  }
};

// The Nose frequency in THz of an angular frequency in atomic units.
double thz_of(double omega) { return omega / (2.0 * std::numbers::pi * 2.4188843261555723e-05); }

struct chain_run {
  double drift = 0.0;      // largest |E - E(1)| / |E(1)| of ionic plus chain energy
  double mean_temp = 0.0;  // mean ionic temperature over the second half
  double chain_energy = 0.0;
};
chain_run run_chain(int nhpcl, int nhptyp, double tempw, double start_temp, double nose_omega) {
  atoms({5, 5});
  harmonic_toy toy(start_temp, 2.0e-3);
  chains(nhpcl, nhptyp, tempw, thz_of(nose_omega));
  EXPECT_EQ(in::ndega, 30);
  chain_run r;
  double e0 = 0.0, tsum = 0.0;
  const int steps = 10000;
  for (int n = 1; n <= steps; ++n) {
    const double e = toy.step();
    if (n == 1) e0 = e;
    r.drift = std::max(r.drift, std::abs(e - e0) / std::abs(e0));
    if (n > steps / 2) tsum += 2.0 * toy.kinetic() / (in::ndega * kb);
  }
  r.mean_temp = tsum / (steps / 2);
  r.chain_energy = in::ions_nose_nrg(in::xnhp0.view(), in::vnhp.view(), in::nhp_mass.view(),
                                     in::nhp_gkt.view(), in::kt_ions, in::nhpcl, in::nhpdim);
  return r;
}

TEST(IonChains, EnergyWithTheChainIsConservedAndTheTemperatureIsTheTarget) {
  const double tempw = 300.0;
  struct chain_case {
    int nhpcl, nhptyp;
  };
  for (const chain_case c : {chain_case{1, 0}, chain_case{4, 0}, chain_case{4, 1}}) {
    const std::string label =
        "chain " + std::to_string(c.nhpcl) + " type " + std::to_string(c.nhptyp);
    // Started at the target, the chain near the middle of the atoms' frequencies.
    const chain_run r = run_chain(c.nhpcl, c.nhptyp, tempw, tempw, 1.5e-3);
    EXPECT_LT(r.drift, 1.0e-6) << label;
    EXPECT_NEAR(r.mean_temp, tempw, 0.05 * tempw) << label;
    // Started cold with a stiffer chain: the chain heats the atoms to the target (without it
    // they would stay at 240 K).
    const chain_run cold = run_chain(c.nhpcl, c.nhptyp, tempw, 0.8 * tempw, 4.0e-3);
    EXPECT_LT(cold.drift, 1.0e-5) << label;
    EXPECT_NEAR(cold.mean_temp, tempw, 0.08 * tempw) << label;
    EXPECT_GT(std::abs(cold.chain_energy), 0.1 * 0.2 * 15.0 * kb * tempw) << label;
  }
}

TEST(IonChains, SingleUpdatesAgainstTheirClosedForms) {
  const int L = 3, M = 3;
  farray<double, 2> xp(L, M), x0(L, M), xm(L, M), v(L, M), q(L, M);
  farray<double, 1> ekin(M), gkt(M);
  const double dt = 2.0, kt = 0.01;
  for (int j = 1; j <= M; ++j) {
    ekin(j) = 0.3 * j;
    gkt(j) = 0.5;
    for (int k = 1; k <= L; ++k) {
      x0(k, j) = 0.1 * k + 0.01 * j;
      xm(k, j) = 0.09 * k;
      v(k, j) = 0.02 * k - 0.01 * j;
      q(k, j) = 3.0 + k + j;
    }
  }
  // The velocity estimate.
  farray<double, 2> w = v;
  in::ions_nosevel(w.view(), x0.view(), xm.view(), dt, L, M);
  for (int j = 1; j <= M; ++j)
    for (int k = 1; k <= L; ++k)
      EXPECT_DOUBLE_EQ(w(k, j), 2.0 * (x0(k, j) - xm(k, j)) / dt - v(k, j));

  // One skipped thermostat, no global one: thermostat 1 stays at 0; thermostat 2 member by member.
  farray<double, 2> v1 = v;
  in::ions_noseupd(xp.view(), x0.view(), xm.view(), dt, q.view(), ekin.view(), gkt.view(),
                   v1.view(), kt, L, M, 1, 0);
  for (int k = 1; k <= L; ++k) {
    EXPECT_EQ(xp(k, 1), 0.0);
    EXPECT_EQ(v1(k, 1), 0.0);
  }
  double force = (2.0 * ekin(2) - gkt(2)) * dt * dt;
  for (int k = 1; k <= L; ++k) {
    const double wn = k < L ? v(k + 1, 2) : 0.0;
    const double want =
        (2.0 * x0(k, 2) - (1.0 - wn * dt / 2) * xm(k, 2) + force / q(k, 2)) / (1.0 + wn * dt / 2);
    EXPECT_NEAR(xp(k, 2), want, 1e-14) << k;
    const double vk = (want - xm(k, 2)) / (2.0 * dt);
    EXPECT_NEAR(v1(k, 2), vk, 1e-14) << k;
    force = dt * dt * (q(k, 2) * vk * vk - kt);
  }

  // The global thermostat M: driven by the last members of thermostats 1 .. M - 1, whose last
  // members feel its velocity of before the step; its own last member has no friction.
  farray<double, 2> v2 = v;
  farray<double, 1> ek = ekin;
  in::ions_noseupd(xp.view(), x0.view(), xm.view(), dt, q.view(), ek.view(), gkt.view(), v2.view(),
                   kt, L, M, 0, 1);
  const double u = 0.5 * dt * v(1, M);
  double s = 0.0;
  for (int j = 1; j < M; ++j) {
    double f = (2.0 * ekin(j) - gkt(j)) * dt * dt;
    double vj = 0.0;
    for (int k = 1; k < L; ++k) {
      const double wn = v(k + 1, j);
      const double x =
          (2.0 * x0(k, j) - (1.0 - wn * dt / 2) * xm(k, j) + f / q(k, j)) / (1.0 + wn * dt / 2);
      vj = (x - xm(k, j)) / (2.0 * dt);
      f = dt * dt * (q(k, j) * vj * vj - kt);
    }
    const double xl = (2.0 * x0(L, j) - (1.0 - u) * xm(L, j) + f / q(L, j)) / (1.0 + u);
    EXPECT_NEAR(xp(L, j), xl, 1e-14) << j;
    const double vl = (xl - xm(L, j)) / (2.0 * dt);
    s += q(L, j) * vl * vl;
  }
  EXPECT_NEAR(ek(M), s / 2.0, 1e-15);
  // Its first member moves with the kinetic energy of the others' last members.
  const double fm = (2.0 * (s / 2.0) - gkt(M)) * dt * dt;
  const double wn = v(2, M);
  EXPECT_NEAR(
      xp(1, M),
      (2.0 * x0(1, M) - (1.0 - wn * dt / 2) * xm(1, M) + fm / q(1, M)) / (1.0 + wn * dt / 2),
      1e-14);

  // The energy and the shift.
  double e = 0.0;
  for (int j = 1; j <= M; ++j)
    for (int k = 1; k <= L; ++k)
      e += (k == 1 ? gkt(j) : kt) * x0(k, j) + 0.5 * q(k, j) * v(k, j) * v(k, j);
  EXPECT_NEAR(in::ions_nose_nrg(x0.view(), v.view(), q.view(), gkt.view(), kt, L, M), e, 1e-15);
  farray<double, 2> a = x0, b = xm;
  in::ions_nose_shiftvar(xp.view(), a.view(), b.view());
  for (int j = 1; j <= M; ++j)
    for (int k = 1; k <= L; ++k) {
      EXPECT_EQ(b(k, j), x0(k, j));
      EXPECT_EQ(a(k, j), xp(k, j));
    }
}

// Fictitious oscillators c'' = -w^2 c with the friction of the electron thermostat, integrated as
// the electron step integrates the states: c+ = 2 f c - (2 f - 1) c- + f dt^2 F with f = 1 / (1 +
// dt v / 2). Their energy plus the thermostat energy is constant, and the kinetic energy settles
// at the target on average.
TEST(ElectronThermostat, FictitiousOscillatorsKeepTheirConstantOfMotion) {
  const int n = 12;
  const double emass = 400.0, dt = 1.0, ekincw = 0.02;
  std::vector<double> w2(n), c(n), cm(n), cp(n);
  for (int i = 0; i < n; ++i) {
    w2[i] = std::pow(0.004 * (1.0 + 0.1 * i), 2);
    c[i] = 0.5 * std::cos(0.7 * i);
    cm[i] = 0.5 * std::cos(0.7 * i - std::sqrt(w2[i]) * dt);
  }
  electrons_nose::electrons_nose_init(ekincw, thz_of(0.004));
  namespace en = electrons_nose;
  ASSERT_GT(en::nhe_mass, 0.0);
  double e0 = 0.0, worst = 0.0, ksum = 0.0;
  const int steps = 20000;
  for (int step = 1; step <= steps; ++step) {
    en::electrons_nosevel(en::vnhe, en::xnhe0, en::xnhem, dt);
    const double f = 1.0 / (1.0 + 0.5 * dt * en::vnhe);
    for (int i = 0; i < n; ++i)
      cp[i] = 2.0 * f * c[i] - (2.0 * f - 1.0) * cm[i] - f * dt * dt * w2[i] * c[i];
    double ekinc = 0.0, epot = 0.0;
    for (int i = 0; i < n; ++i) {
      ekinc += 0.5 * emass * std::pow((cp[i] - cm[i]) / (2.0 * dt), 2);
      epot += 0.5 * emass * w2[i] * c[i] * c[i];
    }
    en::electrons_noseupd(en::xnhep, en::xnhe0, en::xnhem, dt, en::nhe_mass, ekinc, ekincw,
                          en::vnhe);
    const double e =
        ekinc + epot + en::electrons_nose_nrg(en::xnhe0, en::vnhe, en::nhe_mass, ekincw);
    if (step == 1) e0 = e;
    worst = std::max(worst, std::abs(e - e0));
    ksum += ekinc;
    en::electrons_nose_shiftvar(en::xnhep, en::xnhe0, en::xnhem);
    cm = c;
    c = cp;
  }
  EXPECT_LT(worst / e0, 1.0e-4);
  EXPECT_NEAR(ksum / steps, ekincw, 0.1 * ekincw);
  // At rest on the target the thermostat goes on as a free particle.
  en::xnhe0 = 0.3;
  en::xnhem = 0.1;
  en::electrons_noseupd(en::xnhep, en::xnhe0, en::xnhem, dt, en::nhe_mass, ekincw, ekincw,
                        en::vnhe);
  EXPECT_DOUBLE_EQ(en::xnhep, 2.0 * 0.3 - 0.1);
  EXPECT_DOUBLE_EQ(en::vnhe, (en::xnhep - 0.1) / (2.0 * dt));
}

TEST(CellThermostat, MaskedComponentsCarryNoEnergyButStillMove) {
  farray<double, 2> xp(3, 3), x0(3, 3), xm(3, 3), v(3, 3), temp(3, 3);
  farray<int, 2> mask(3, 3);
  const double dt = 3.0, q = 50.0, temph = 200.0;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      x0(i, j) = 0.01 * (i + 3 * j);
      xm(i, j) = 0.008 * (i + 3 * j);
      temp(i, j) = 100.0 * i + 10.0 * j;
      mask(i, j) = i == j ? 1 : 0;
    }
  cell_nose::cell_noseupd(xp.view(), x0.view(), xm.view(), dt, q, temp.view(), temph, v.view());
  double want = 0.0;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      const double x = 2.0 * x0(i, j) - xm(i, j) + dt * dt / q * kb * (temp(i, j) - temph);
      EXPECT_NEAR(xp(i, j), x, 1e-15);
      EXPECT_NEAR(v(i, j), (x - xm(i, j)) / (2.0 * dt), 1e-15);
      if (i == j) want += 0.5 * q * v(i, j) * v(i, j) + kb * temph * x0(i, j);
    }
  EXPECT_NEAR(cell_nose::cell_nose_nrg(q, x0.view(), v.view(), temph, mask.view()), want, 1e-16);
  farray<double, 2> w = v;
  cell_nose::cell_nosevel(w.view(), x0.view(), xm.view(), dt);
  EXPECT_DOUBLE_EQ(w(2, 3), 2.0 * (x0(2, 3) - xm(2, 3)) / dt - v(2, 3));
  cell_nose::cell_nose_shiftvar(xp.view(), x0.view(), xm.view());
  EXPECT_EQ(x0(1, 2), xp(1, 2));
  cell_nose::cell_nosezero(v.view(), x0.view(), xm.view());
  EXPECT_EQ(v(3, 3) + x0(3, 3) + xm(3, 3), 0.0);
}

}  // namespace
