// The smeared Coulomb kernel of the QM/MM coupling: 1/d far away, finite at d = 0, its limits at
// d = r_c, and the derivative against central differences.
#include <gtest/gtest.h>

#include <cmath>

#include "groundstate/dynamics/qmmm.hpp"

using sorvane::qmmm::kernel;
using sorvane::qmmm::kernel_derivative;

TEST(QmmmKernel, LimitsAndDerivative) {
  const double rc = 0.07;
  EXPECT_NEAR(kernel(0.0, rc), 1.0 / rc, 1e-12);
  for (double d : {3.0, 10.0, 100.0}) EXPECT_NEAR(kernel(d, rc) * d, 1.0, 1e-5);
  // At d = r_c the formula is 0/0: the limits.
  EXPECT_NEAR(kernel(rc, rc), 4.0 / (5.0 * rc), 1e-12);
  EXPECT_NEAR(kernel_derivative(rc, rc), -2.0 / (5.0 * rc * rc), 1e-9);
  EXPECT_NEAR(kernel(rc * (1 + 1e-7), rc), 4.0 / (5.0 * rc), 1e-4);
  for (double d : {0.01, 0.05, 0.069, 0.0701, 0.1, 0.5, 2.0}) {
    const double h = 1e-6 * std::max(d, 0.01);
    const double fd = (kernel(d + h, rc) - kernel(d - h, rc)) / (2 * h);
    EXPECT_NEAR(kernel_derivative(d, rc), fd, 1e-6 * std::max(1.0, std::abs(fd))) << d;
  }
}

#include <numbers>

#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

// The potential of one smeared MM charge on a slab of the dense grid (planes 3.. of a process
// with two planes below it) against the kernel sum at the grid points written out here, and the
// force of that charge on a QM ion.
TEST(QmmmPotential, SmearedChargeOnTheGridAndTheIonForce) {
  using namespace sorvane;
  namespace qm = sorvane::qmmm;
  cell_base::alat = 10.0;
  cell_base::at.fill(0.0);
  cell_base::at(1, 1) = 1.0, cell_base::at(2, 2) = 1.2, cell_base::at(3, 3) = 0.9;
  cell_base::at(1, 2) = 0.3;  // a skewed second vector
  fft_types::fft_dlay_descriptor d;
  d.nr1 = 5, d.nr2 = 6, d.nr3 = 7, d.nr1x = 6, d.nr2x = 6;
  d.plane_size = d.nr1x * d.nr2x, d.my_npp = 3, d.my_rank = 1;
  d.plane_offset.create(2);
  d.plane_offset(1) = 0, d.plane_offset(2) = 2;
  qm::coupling_mode = 2;
  qm::nat_mm = 2;
  qm::tau_mm = farray<double, 2>(3, 2);
  qm::charge_mm = farray<double, 1>(2);
  qm::aradii_alat = farray<double, 1>(2);
  qm::qa_tag = farray<int, 1>(2);
  const double pos[3] = {0.31, 0.42, 0.25};
  for (int c = 1; c <= 3; ++c) qm::tau_mm(c, 1) = pos[c - 1], qm::tau_mm(c, 2) = 0.1;
  qm::charge_mm(1) = 0.7, qm::charge_mm(2) = 5.0;
  qm::aradii_alat = 0.05;
  qm::qa_tag(1) = -1, qm::qa_tag(2) = 3;  // the second atom is outside the coupling
  ions_base::nat = 1;
  ions_base::ityp = farray<int, 1>(1);
  ions_base::ityp(1) = 1;
  ions_base::zv[0] = 3.0;
  ions_base::tau = farray<double, 2>(3, 1);
  ions_base::tau(1, 1) = 0.5, ions_base::tau(2, 1) = 0.6, ions_base::tau(3, 1) = 0.3;
  qm::force_qm_esf = farray<double, 2>(3, 1);
  const long n = static_cast<long>(d.my_npp) * d.plane_size;
  farray<double, 1> v(n);
  v.fill(1.0);
  qm::qmmm_add_esf(v.view(), d);
  double worst = 0.0;
  for (int k = 0; k < d.my_npp; ++k)
    for (int j = 0; j < d.nr2x; ++j)
      for (int i = 0; i < d.nr1x; ++i) {
        const double f[3] = {double(i) / d.nr1, double(j) / d.nr2, double(k + 2) / d.nr3};
        double r[3] = {f[0] + 0.3 * f[1], 1.2 * f[1], 0.9 * f[2]};
        double dist = 0.0;
        for (int c = 0; c < 3; ++c) dist += (r[c] - pos[c]) * (r[c] - pos[c]);
        dist = std::sqrt(dist);
        const double expected = 1.0 - 2.0 * 0.7 * qm::kernel(dist, 0.05) / 10.0;
        worst = std::max(worst, std::abs(v(1 + i + j * d.nr1x + k * d.plane_size) - expected));
      }
  EXPECT_LT(worst, 1e-13);
  // The ion force: minus the gradient of the smeared Coulomb energy 2 q Z K(d)/alat (bohr).
  auto energy = [&](double x) {
    double dist = 0.0;
    const double t[3] = {x, 0.6, 0.3};
    for (int c = 0; c < 3; ++c) dist += (t[c] - pos[c]) * (t[c] - pos[c]);
    return 2.0 * 0.7 * 3.0 * qm::kernel(std::sqrt(dist), 0.05) / 10.0;
  };
  const double h = 1e-6;
  const double fd = -(energy(0.5 + h) - energy(0.5 - h)) / (2 * h) / 10.0;  // per bohr
  EXPECT_NEAR(qm::force_qm_esf(1, 1), fd, 1e-8);
  qm::coupling_mode = -1;
  ions_base::nat = 0;
}
