// The symmetrization of field responses (syme, sym_dmage and the distributed psyme, psym_dmage)
// against fields that have the symmetry by construction: the change of a lattice of Gaussian
// atoms in a uniform field along each lattice vector a_ipol, modelled as a_ipol . grad rho0 of
// the invariant density rho0 (a polar vector field of the crystal). A random field becomes a
// fixed point (a second pass changes nothing) and loses its imaginary part; with the identity
// alone only the imaginary part goes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fft/fft_base.hpp"
#include "phonon/efield/syme.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/phonon/phonon_symmetry_util.hpp"

using namespace phsym;

namespace {

void set_grid(const std::array<int, 3>& nr) {
  auto& d = fft_base::dfft_dense;
  d.nr1 = nr[0];
  d.nr2 = nr[1];
  d.nr3 = nr[2];
  d.nr1x = nr[0] + 1;
  d.nr2x = nr[1];
  d.nr3x = nr[2];
}
long grid_size() {
  const auto& d = fft_base::dfft_dense;
  return long(d.nr1x) * d.nr2x * d.nr3x;
}

// The field response model (charge component): rho0 = sum of Gaussians of a species-dependent
// width at the atoms; f_ipol(r) = a_ipol . grad rho0(r).
farray<cplx, 3> field_model(const q_setup& r, int ncomp) {
  const auto& d = fft_base::dfft_dense;
  farray<cplx, 3> v(grid_size(), ncomp, 3);
  for (int k = 0; k < d.nr3; ++k)
    for (int j = 0; j < d.nr2; ++j)
      for (int i = 0; i < d.nr1; ++i) {
        const vec3 x{double(i) / d.nr1, double(j) / d.nr2, double(k) / d.nr3};
        vec3 rc{};
        for (int c = 0; c < 3; ++c)
          for (int m = 0; m < 3; ++m) rc[c] += cell_base::at(c + 1, m + 1) * x[m];
        vec3 grad{};
        for (int na = 1; na <= r.nat; ++na) {
          const double w = 0.07 + 0.02 * r.ityp(na);
          for (int l1 = -2; l1 <= 2; ++l1)
            for (int l2 = -2; l2 <= 2; ++l2)
              for (int l3 = -2; l3 <= 2; ++l3) {
                vec3 dd{};
                double d2 = 0;
                for (int c = 0; c < 3; ++c) {
                  const double R = cell_base::at(c + 1, 1) * l1 + cell_base::at(c + 1, 2) * l2 +
                                   cell_base::at(c + 1, 3) * l3;
                  dd[c] = rc[c] - R - r.tau(c + 1, na);
                  d2 += dd[c] * dd[c];
                }
                if (d2 > 0.4) continue;
                const double g = std::exp(-d2 / (w * w));
                for (int c = 0; c < 3; ++c) grad[c] += -2.0 * dd[c] / (w * w) * g;
              }
        }
        const long p = 1 + i + long(d.nr1x) * (j + long(d.nr2x) * k);
        for (int ipol = 1; ipol <= 3; ++ipol) {
          double f = 0;
          for (int c = 0; c < 3; ++c) f += cell_base::at(c + 1, ipol) * grad[c];
          v(p, 1, ipol) = f;
        }
      }
  return v;
}

// Values of the actual grid only (the padding column is never touched).
double max_difference(const farray<cplx, 3>& a, const farray<cplx, 3>& b, int first, int last) {
  const auto& d = fft_base::dfft_dense;
  double m = 0;
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (int is = first; is <= last; ++is)
      for (int k = 0; k < d.nr3; ++k)
        for (int j = 0; j < d.nr2; ++j)
          for (int i = 0; i < d.nr1; ++i) {
            const long p = 1 + i + long(d.nr1x) * (j + long(d.nr2x) * k);
            m = std::max(m, std::abs(a(p, is, ipol) - b(p, is, ipol)));
          }
  return m;
}
double max_abs(const farray<cplx, 3>& a) {
  double m = 0;
  for (const cplx& x : a) m = std::max(m, std::abs(x));
  return m;
}
double max_imag(const farray<cplx, 3>& a, int first, int last) {
  double m = 0;
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (int is = first; is <= last; ++is)
      for (long p = 1; p <= a.extent(1); ++p) m = std::max(m, std::abs(a(p, is, ipol).imag()));
  return m;
}
farray<cplx, 3> random_field(int ncomp, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1, 1);
  farray<cplx, 3> v(grid_size(), ncomp, 3);
  for (cplx& x : v) x = {u(gen), u(gen)};
  return v;
}

struct SymmetrizeFieldResponse : testing::Test {
  static bool serial_only() {
    int n = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &n);
    return n > 1;
  }
  void SetUp() override {
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
  }
};

}  // namespace

// The model response is returned unchanged by the group average for silicon (48 operations,
// 24 with a fractional translation), wurtzite (screw axes) and a polar C_2v pair; a random field
// is projected: real, and a second pass changes nothing.
TEST_F(SymmetrizeFieldResponse, PolarFieldsAreFixedPointsAndTheAverageIsAProjector) {
  if (serial_only()) GTEST_SKIP() << "serial routines: one process";
  std::mt19937 gen(5);
  for (const crystal& c : {silicon(), wurtzite(), polar_pair()}) {
    set_grid(c.grid);
    const q_setup r = crystal_symmetry(c);
    ASSERT_GT(symm_base::nsym, 1) << c.name;
    const farray<cplx, 3> model = field_model(r, 1);
    ASSERT_GT(max_abs(model), 1.0);
    farray<cplx, 3> v = model;
    syme(v.view());
    EXPECT_LT(max_difference(v, model, 1, 1), 1e-10 * max_abs(model)) << c.name;

    v = random_field(1, gen);
    syme(v.view());
    EXPECT_EQ(max_imag(v, 1, 1), 0.0) << c.name;
    const farray<cplx, 3> once = v;
    syme(v.view());
    EXPECT_LT(max_difference(v, once, 1, 1), 1e-13) << c.name;
    // The field along one lattice vector alone is not invariant: the average mixes the
    // directions (otherwise the test above could not fail).
    farray<cplx, 3> one(grid_size(), 1, 3);
    for (long p = 1; p <= grid_size(); ++p) one(p, 1, 1) = model(p, 1, 1);
    syme(one.view());
    if (c.name == "silicon") EXPECT_GT(max_difference(one, model, 1, 1), 0.1 * max_abs(model));
  }
}

// A spin-polarized field: both collinear components are symmetrized; a noncollinear one: syme
// touches only the charge and sym_dmage only the magnetization, which comes out as a fixed point.
TEST_F(SymmetrizeFieldResponse, ComponentsEachRoutineTouches) {
  if (serial_only()) GTEST_SKIP() << "serial routines: one process";
  std::mt19937 gen(9);
  const crystal c = silicon();
  set_grid(c.grid);
  crystal_symmetry(c);
  farray<cplx, 3> v = random_field(2, gen);
  syme(v.view());
  EXPECT_EQ(max_imag(v, 1, 2), 0.0);

  v = random_field(4, gen);
  const farray<cplx, 3> start = v;
  syme(v.view());
  EXPECT_EQ(max_difference(v, start, 2, 4), 0.0);
  const farray<cplx, 3> charge = v;
  sym_dmage(v.view());
  EXPECT_EQ(max_difference(v, charge, 1, 1), 0.0);
  EXPECT_EQ(max_imag(v, 2, 4), 0.0);
  EXPECT_GT(max_difference(v, charge, 2, 4), 0.1);
  const farray<cplx, 3> once = v;
  sym_dmage(v.view());
  EXPECT_LT(max_difference(v, once, 2, 4), 1e-13);
}

// With the identity alone only the imaginary part is dropped.
TEST_F(SymmetrizeFieldResponse, IdentityAloneDropsOnlyTheImaginaryPart) {
  if (serial_only()) GTEST_SKIP() << "serial routines: one process";
  std::mt19937 gen(13);
  const crystal c = low_symmetry();
  set_grid(c.grid);
  crystal_symmetry(c);
  symm_base::nsym = 1;
  for (int ncomp : {1, 4}) {
    farray<cplx, 3> v = random_field(ncomp, gen);
    const farray<cplx, 3> start = v;
    syme(v.view());
    if (ncomp == 4) sym_dmage(v.view());
    for (long k = 0; k < long(v.size()); ++k)
      ASSERT_EQ(v.data()[k], cplx(start.data()[k].real(), 0.0));
  }
}

// psyme and psym_dmage give every process its planes of the serial result.
TEST_F(SymmetrizeFieldResponse, DistributedEqualsSerial) {
  potgrid::grid g(10.2, {{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}}, 60.0, false,
                  MPI_COMM_WORLD);
  const auto& d = fft_base::dfft_dense;
  crystal c = silicon();
  c.grid = {d.nr1, d.nr2, d.nr3};
  crystal_symmetry(c);
  ASSERT_GT(symm_base::nsym, 1);
  std::mt19937 gen(21);  // the same on every process
  const farray<cplx, 3> whole = random_field(4, gen);
  farray<cplx, 3> serial = whole;
  syme(serial.view());
  sym_dmage(serial.view());
  const long first = long(d.plane_offset(d.my_rank + 1)) * d.plane_size;
  const long local = long(d.my_npp) * d.plane_size;
  farray<cplx, 3> mine(d.nnr, 4, 3);
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (int is = 1; is <= 4; ++is)
      for (long p = 1; p <= local; ++p) mine(p, is, ipol) = whole(first + p, is, ipol);
  psyme(mine.view());
  psym_dmage(mine.view());
  double diff = 0;
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (int is = 1; is <= 4; ++is)
      for (long p = 1; p <= local; ++p)
        diff = std::max(diff, std::abs(mine(p, is, ipol) - serial(first + p, is, ipol)));
  EXPECT_LT(diff, 1e-13);
}
