/*
 * Carries the ions through a Verlet scheme: positions at three time levels go in, and next
 * positions, velocities, energies, temperatures or stresses come out. Atoms are walked species by
 * species with one running index, so the columns of the position arrays must follow the order of
 * the counts in na. The energy, temperature and stress routines multiply velocities by the cell
 * matrix h before squaring them. Reference positions, displacements and the external-force energy
 * work on module arrays instead of arguments alone, and ions_reference_positions has to run before
 * ions_displacement can subtract taui.
 */
#include "structure/ions_kinetics.hpp"

#include <cmath>
#include <string>

#include "numeric/random_numbers.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "structure/ions_base.hpp"
#include "structure/scaled_coordinates.hpp"

namespace sorvane::ions_base {

namespace {

constexpr double tpi = 6.283185307179586;

// A uniform draw in (0, 1): a draw of exactly 0 would give the logarithm of zero.
double positive_draw() {
  for (;;) {
    const double u = random_numbers::randy();
    if (u > 0.0) return u;
  }
}

// Column a of v multiplied by the cell matrix. The views count from 1 while the returned array
// counts from 0.
std::array<double, 3> hv(fview<const double, 2> h, fview<const double, 2> v, int a) {
  std::array<double, 3> w{};
  for (int i = 1; i <= 3; ++i) w[i - 1] = h(i, 1) * v(1, a) + h(i, 2) * v(2, a) + h(i, 3) * v(3, a);
  return w;
}

}  // namespace

void ions_cofmsub(fview<double, 2> tausp, fview<const int, 2> iforce_, int nat_,
                  const std::array<double, 3>& cdm, const std::array<double, 3>& cdm0) {
  // The shift is the same for all atoms, and a zero in iforce_ keeps that component where it is.
  // With cdm = 0.3 and cdm0 = 0.1, a component flagged 1 moves by -0.2.
  for (int a = 1; a <= nat_; ++a)
    for (int k = 1; k <= 3; ++k) tausp(k, a) += iforce_(k, a) * (cdm0[k - 1] - cdm[k - 1]);
}

void ions_shiftvar(fview<const double, 2> next, fview<double, 2> current,
                   fview<double, 2> previous) {
  // The loop runs over flat storage, so the three arrays need the same shape. Each current value
  // must be saved before it is overwritten, or the older time level would be lost.
  for (std::size_t i = 0; i < current.size(); ++i) {
    previous.data()[i] = current.data()[i];
    current.data()[i] = next.data()[i];
  }
}

void ions_vel2(fview<double, 2> vel_, fview<const double, 2> taup, fview<const double, 2> taum,
               int nat_, double dt) {
  // The limit also rejects positive steps below 1e-8, which would blow up the division.
  if (dt < 1.0e-8) errore(" ions_vel2 ", " dt <= 0 ", 1);
  for (int a = 1; a <= nat_; ++a)
    for (int k = 1; k <= 3; ++k) vel_(k, a) = (taup(k, a) - taum(k, a)) / (2.0 * dt);
}

// Same central difference as ions_vel2, but the number of atoms follows from the species counts.
// For taup = 1.2, taum = 1.0 and dt = 0.1 the velocity is 0.2 / 0.2 = 1.
void ions_vel3(fview<double, 2> vel_, fview<const double, 2> taup, fview<const double, 2> taum,
               std::span<const int> na_, int nsp_, double dt) {
  if (dt < 1.0e-8) errore(" ions_vel3 ", " dt <= 0 ", 1);
  int a = 0;
  for (int is = 1; is <= nsp_; ++is)
    for (int j = 1; j <= na_[is - 1]; ++j) {
      ++a;
      for (int k = 1; k <= 3; ++k) vel_(k, a) = (taup(k, a) - taum(k, a)) / (2.0 * dt);
    }
}

void ions_kinene(double& ekinp, fview<const double, 2> vels, std::span<const int> na_, int nsp_,
                 fview<const double, 2> h, std::span<const double> pmass) {
  // Squares are summed per species first, so the mass enters once per species and the factor 1/2
  // once at the end. Unlike ions_temp, this keeps the centre-of-mass motion. One atom of mass 2
  // with |h v| = 3 gives 0.5 * 2 * 9 = 9.
  ekinp = 0.0;
  int a = 0;
  for (int is = 1; is <= nsp_; ++is) {
    double sum = 0.0;
    for (int j = 1; j <= na_[is - 1]; ++j) {
      const auto w = hv(h, vels, ++a);
      sum += w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    }
    ekinp += pmass[is - 1] * sum;
  }
  ekinp *= 0.5;
}

void ions_temp(double& tempp, std::span<double> temps, double& ekinpr, fview<const double, 2> vels,
               std::span<const int> na_, int nsp_, fview<const double, 2> h,
               std::span<const double> pmass, int ndega, int nhpdim, std::span<const int> atm2nhp,
               std::span<double> ekin2nhp) {
  std::array<double, 3> c{};
  // The mean velocity is in the same coordinates as vels, so it can be subtracted before h is
  // applied.
  ions_cofmass(vels, pmass, na_, nsp_, c);
  for (int is = 0; is < nsp_; ++is) temps[is] = 0.0;
  for (int t = 0; t < nhpdim; ++t) ekin2nhp[t] = 0.0;
  ekinpr = 0.0;
  int a = 0;
  for (int is = 1; is <= nsp_; ++is)
    for (int j = 1; j <= na_[is - 1]; ++j) {
      ++a;
      double e = 0.0;
      for (int i = 1; i <= 3; ++i) {
        double w = 0.0;
        for (int k = 1; k <= 3; ++k) w += h(i, k) * (vels(k, a) - c[k - 1]);
        e += w * w;
      }
      // From here e is m |w|^2, without the factor 1/2. The same value goes into the species,
      // total and thermostat sums, each of which is halved after the loop.
      e *= pmass[is - 1];
      temps[is - 1] += e;
      ekinpr += e;
      // atm2nhp holds thermostat numbers counted from 1, which must lie in 1..nhpdim because only
      // those entries are zeroed and halved.
      ekin2nhp[atm2nhp[a - 1] - 1] += e;
    }
  for (int t = 0; t < nhpdim; ++t) ekin2nhp[t] *= 0.5;
  for (int is = 1; is <= nsp_; ++is) {
    if (na_[is - 1] <= 0) errore(" ions_temp ", " 0 number of atoms ", 1);
    // Each species is given three degrees of freedom per atom, while tempp divides by ndega. With
    // one species of 2 atoms and ndega = 3, tempp is therefore twice temps.
    temps[is - 1] = 0.5 * temps[is - 1] / k_boltzmann_au / (1.5 * na_[is - 1]);
  }
  ekinpr *= 0.5;
  // Without degrees of freedom the temperature is set to 0 instead of dividing by zero.
  tempp = ndega > 0 ? 2.0 * ekinpr / k_boltzmann_au / ndega : 0.0;
}

void ions_thermal_stress(fview<double, 2> stress, fview<double, 2> thstress,
                         std::span<const double> pmass, double omega, fview<const double, 2> h,
                         fview<const double, 2> vels, int nsp_, std::span<const int> na_) {
  // Only thstress restarts from zero; stress keeps what the caller put there and gains the same
  // terms.
  thstress.fill(0.0);
  if (omega < 1.0e-8) errore(" ions_thermal_stress ", " omega <= 0 ", 1);
  int a = 0;
  for (int is = 1; is <= nsp_; ++is)
    for (int j = 1; j <= na_[is - 1]; ++j) {
      const auto w = hv(h, vels, ++a);
      for (int jj = 1; jj <= 3; ++jj)
        for (int i = 1; i <= 3; ++i) {
          // There is no factor 1/2 here, so the trace of thstress is twice the kinetic energy
          // divided by omega.
          const double t = pmass[is - 1] * w[i - 1] * w[jj - 1] / omega;
          thstress(i, jj) += t;
          stress(i, jj) += t;
        }
    }
}

void ions_vrescal(bool tcap, double tempw, double tempp, fview<double, 2> taup,
                  fview<const double, 2> tau0, fview<const double, 2> taum,
                  std::span<const int> na_, int nsp_, fview<const double, 2> fion,
                  fview<const int, 2> iforce_, std::span<const double> pmass, double delt) {
  const double dt2by2 = 0.5 * delt * delt;
  int nat_ = 0;
  for (int is = 0; is < nsp_; ++is) nat_ += na_[is];
  if (!tcap) {
    if (tempp < 1.0e-8) errore(" ions_vrescal ", " tempp <= 0 ", 1);
    // taup - taum spans two steps, hence the 1/2. With tempw = 300 and tempp = 1200 the root is
    // 0.5 and alfap 0.25, so one step moves half as far as before. On entry taup must already hold
    // the unscaled next positions.
    const double alfap = 0.5 * std::sqrt(tempw / tempp);
    int a = 0;
    for (int is = 1; is <= nsp_; ++is)
      for (int j = 1; j <= na_[is - 1]; ++j) {
        ++a;
        for (int k = 1; k <= 3; ++k)
          taup(k, a) = tau0(k, a) + alfap * (taup(k, a) - taum(k, a)) +
                       iforce_(k, a) * dt2by2 / pmass[is - 1] * fion(k, a);
      }
    return;
  }
  // taup first serves as scratch space for the random displacements and becomes positions only in
  // the last loop. Its values on entry and tempp are not used in this branch.
  std::array<double, 3> mean{};
  for (int k = 1; k <= 3; ++k) {
    int a = 0;
    double sum = 0.0;
    for (int is = 1; is <= nsp_; ++is)
      for (int j = 1; j <= na_[is - 1]; ++j) {
        ++a;
        const double u1 = random_numbers::randy();
        const double u2 = positive_draw();
        // Box-Muller turns two uniform draws into one Gaussian number, here scaled to a thermal
        // displacement delt * sqrt(kT / m). The logarithm is never positive, so the root is real.
        taup(k, a) = delt * std::sqrt(k_boltzmann_au * tempw / pmass[is - 1]) * std::cos(tpi * u1) *
                     std::sqrt(-2.0 * std::log(u2));
        sum += taup(k, a);
      }
    // This is a plain average over atoms, without masses.
    mean[k - 1] = nat_ > 0 ? sum / nat_ : 0.0;
  }
  int a = 0;
  for (int is = 1; is <= nsp_; ++is)
    for (int j = 1; j <= na_[is - 1]; ++j) {
      ++a;
      // iforce_ masks the random part and the force part together, so a component flagged 0 stays
      // exactly at tau0.
      for (int k = 1; k <= 3; ++k)
        taup(k, a) = tau0(k, a) + iforce_(k, a) * (taup(k, a) - mean[k - 1] +
                                                   dt2by2 / pmass[is - 1] * fion(k, a));
    }
}

void randpos(fview<double, 2> tau_, std::span<const int> na_, int nsp_, std::span<const bool> tranp,
             std::span<const double> amprp, fview<const double, 2> hinv, fview<const int, 2> ifor) {
  edit::writef(6, "(//,3X,'Randomization of SCALED ionic coordinates')");
  int a = 0;
  for (int is = 1; is <= nsp_; ++is) {
    if (!tranp[is - 1]) {
      // Skipped species must still advance the atom index, or the next species would move the
      // wrong columns.
      a += na_[is - 1];
      continue;
    }
    edit::writef(6, "(   3X,'Species ',I3,' atoms = ',I4)", is, na_[is - 1]);
    edit::writef(6, "(   3X,'     Old Positions               New Positions')");
    for (int j = 1; j <= na_[is - 1]; ++j) {
      ++a;
      const std::array<double, 3> old = {tau_(1, a), tau_(2, a), tau_(3, a)};
      std::array<double, 3> d{};
      // amprp is the full width of the interval: with amplitude 0.2 a draw of 0.75 gives 0.05, and
      // no component exceeds 0.1 in size.
      for (double& x : d) x = (random_numbers::randy() - 0.5) * amprp[is - 1];
      std::array<double, 3> s{};
      cell_base::r_to_s1b(d, s, hinv);
      // The mask acts on scaled components, after the conversion, not on the Cartesian
      // displacement.
      for (int k = 1; k <= 3; ++k) tau_(k, a) += s[k - 1] * ifor(k, a);
      edit::writef(6, "(   3X,3F10.6,2X,3F10.6)", old[0], old[1], old[2], tau_(1, a), tau_(2, a),
                   tau_(3, a));
    }
  }
}

void ions_reference_positions(fview<const double, 2> tau_) {
  // Storing positions relative to the centre of mass keeps a rigid drift of the whole system out
  // of the displacements computed later.
  ions_cofmass(tau_, amass, na, nsp, com_init);
  taui.allocate(3, nat);
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) taui(k, a) = tau_(k, a) - com_init[k - 1];
}

void ions_displacement(std::span<double> dis, fview<const double, 2> tau_) {
  std::array<double, 3> c{};
  ions_cofmass(tau_, amass, na, nsp, c);
  if (static_cast<int>(dis.size()) < nsp) errore(" displacement ", " size of dis too small ", 1);
  int a = 0;
  for (int is = 1; is <= nsp; ++is) {
    double sum = 0.0;
    for (int j = 1; j <= na[is - 1]; ++j) {
      ++a;
      for (int k = 1; k <= 3; ++k) {
        // Differences are not folded into the cell, so an atom rewrapped across a boundary would
        // count as having moved a whole cell.
        const double d = tau_(k, a) - c[k - 1] - taui(k, a);
        sum += d * d;
      }
    }
    // The result is a mean square, without a root: two atoms displaced by 1 and 3 give (1 + 9) / 2
    // = 5.
    dis[is - 1] = sum / na[is - 1];
  }
}

double compute_eextfor(std::optional<fview<const double, 2>> tau0) {
  // extfor sets the number of atoms, so the positions used must have at least as many columns. A
  // force of 2 along x on an atom at x = 3 contributes -6.
  const int n = static_cast<int>(extfor.extent(2));
  double e = 0.0;
  for (int a = 1; a <= n; ++a)
    for (int k = 1; k <= 3; ++k) e += extfor(k, a) * (tau0 ? (*tau0)(k, a) : tau(k, a));
  return -e;
}

}  // namespace sorvane::ions_base
