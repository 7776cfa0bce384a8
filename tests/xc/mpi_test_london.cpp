// DFT-D2 against a direct sum of the damped pair terms over lattice images written here (shells
// of images grown until none lies within the cut-off), and the forces and stress against
// central differences of that energy. Runs on 1, 2 and 4 processes: every process must return
// the direct sum.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/fatal_stop.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "xc/london.hpp"

using namespace sorvane;

namespace {

struct system {
  double alat;
  farray<double, 2> at;   // units of alat
  farray<double, 2> tau;  // units of alat
  farray<int, 1> ityp;    // species of each atom
  std::vector<std::string> labels;
  int nat() const { return static_cast<int>(tau.extent(2)); }
};

farray<double, 2> reciprocal(const farray<double, 2>& a) {
  farray<double, 2> b(3, 3);
  const auto col = [&](int i) { return std::array<double, 3>{a(1, i), a(2, i), a(3, i)}; };
  const auto cross = [](std::array<double, 3> u, std::array<double, 3> v) {
    return std::array<double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                 u[0] * v[1] - u[1] * v[0]};
  };
  const auto a1 = col(1), a2 = col(2), a3 = col(3);
  const auto c23 = cross(a2, a3), c31 = cross(a3, a1), c12 = cross(a1, a2);
  const double det = a1[0] * c23[0] + a1[1] * c23[1] + a1[2] * c23[2];
  for (int k = 0; k < 3; ++k) {
    b(k + 1, 1) = c23[k] / det;
    b(k + 1, 2) = c31[k] / det;
    b(k + 1, 3) = c12[k] / det;
  }
  return b;
}

double volume(const system& s) {
  const farray<double, 2>& a = s.at;
  return std::abs(a(1, 1) * (a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3)) -
                  a(1, 2) * (a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3)) +
                  a(1, 3) * (a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2))) *
         std::pow(s.alat, 3);
}

// The energy as the plain sum over image shells |n|_inf = 0, 1, 2, ... of the damped pair terms
// within the cut-off, stopped after the first shell that holds no image inside it.
double direct_energy(const system& s, const std::vector<double>& c6, const std::vector<double>& r0,
                     double s6, double rcut) {
  double e = 0.0;
  for (int shell = 0;; ++shell) {
    bool any = false;
    for (int l = -shell; l <= shell; ++l)
      for (int m = -shell; m <= shell; ++m)
        for (int n = -shell; n <= shell; ++n) {
          if (std::max({std::abs(l), std::abs(m), std::abs(n)}) != shell) continue;
          for (int a = 1; a <= s.nat(); ++a)
            for (int b = 1; b <= s.nat(); ++b) {
              double d2 = 0.0;
              for (int k = 1; k <= 3; ++k) {
                const double x =
                    s.tau(k, b) - s.tau(k, a) + l * s.at(k, 1) + m * s.at(k, 2) + n * s.at(k, 3);
                d2 += x * x;
              }
              const double d = s.alat * std::sqrt(d2);
              if (d == 0.0 || d > rcut) continue;
              any = true;
              const int i = s.ityp(a) - 1, j = s.ityp(b) - 1;
              const double cij = std::sqrt(c6[i] * c6[j]), rij = r0[i] + r0[j];
              const double f = 1.0 / (1.0 + std::exp(-20.0 * (d / rij - 1.0)));
              e -= 0.5 * s6 * cij * f / std::pow(d, 6);
            }
        }
    if (!any && shell > 0) return e;
  }
}

class London : public ::testing::Test {
 protected:
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    mp_images::mp_init_image(mp_world::run_comm);
  }
  void TearDown() override {
    set_fatal_stop_handler({});
    london_module::london_c6.clear();
    london_module::london_rvdw.clear();
    london_module::london_rcut = 200.0;
  }

  // The species and the cell of s set up; init_london sizes the image list for that cell.
  void setup(const system& s) {
    ions_base::nsp = static_cast<int>(s.labels.size());
    for (int i = 0; i < ions_base::nsp; ++i) ions_base::atm[i] = s.labels[i];
    cell_base::alat = s.alat;
    cell_base::at = s.at;
    cell_base::omega = volume(s);
    london_module::init_london();
  }
  // The stress against -(1/Omega) dE/de of the symmetric strain e (e_ij + e_ji)/2, positions
  // moving with the cell.
  void check_stress(const system& x) {
    const farray<double, 2> bg = reciprocal(x.at);
    const farray<double, 2> sigma = london_module::stres_london(
        x.alat, x.nat(), x.ityp.view(), x.at.view(), bg.view(), x.tau.view(), volume(x));
    const double eps = 1e-5;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        EXPECT_DOUBLE_EQ(sigma(i, j), sigma(j, i));
        auto strained = [&](double e) {
          system s = x;
          auto move = [&](const farray<double, 2>& v0, farray<double, 2>& v) {
            for (int c = 1; c <= v0.extent(2); ++c) {
              v(i, c) += (i == j ? 1.0 : 0.5) * e * v0(j, c);
              if (i != j) v(j, c) += 0.5 * e * v0(i, c);
            }
          };
          move(x.at, s.at);
          move(x.tau, s.tau);
          return energy(s);
        };
        const double fd = -(strained(eps) - strained(-eps)) / (2 * eps) / volume(x);
        EXPECT_NEAR(sigma(i, j), fd, 1e-12 + 1e-5 * std::abs(fd)) << i << j;
      }
  }
  double energy(const system& s) {
    const farray<double, 2> bg = reciprocal(s.at);
    return london_module::energy_london(s.alat, s.nat(), s.ityp.view(), s.at.view(), bg.view(),
                                        s.tau.view());
  }
};

system argon_pair() {
  system s{20.0, farray<double, 2>(3, 3), farray<double, 2>(3, 2), farray<int, 1>(2), {"Ar"}};
  s.at = 0.0;
  for (int k = 1; k <= 3; ++k) s.at(k, k) = 1.0;
  s.tau = 0.0;
  s.tau(1, 2) = 0.33;
  s.tau(2, 2) = 0.05;
  s.ityp = 1;
  return s;
}

// A small triclinic crystal of two species: the images of every pair matter.
system crystal() {
  system s{7.5, farray<double, 2>(3, 3), farray<double, 2>(3, 3), farray<int, 1>(3), {"C", "Ar"}};
  const double a[3][3] = {{1.0, 0.05, 0.0}, {0.2, 1.1, 0.03}, {-0.1, 0.15, 0.9}};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) s.at(k + 1, j + 1) = a[j][k];
  const double t[3][3] = {{0.0, 0.0, 0.0}, {0.31, 0.27, 0.22}, {0.62, 0.48, 0.55}};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) s.tau(k + 1, j + 1) = t[j][k];
  s.ityp(1) = 1;
  s.ityp(2) = 2;
  s.ityp(3) = 1;
  return s;
}

// Built-in C6 (Ry bohr^6) and radii (bohr) of C and Ar.
const double c6_c = 60.710, r0_c = 2.744, c6_ar = 159.927, r0_ar = 3.014;

TEST_F(London, EnergyIsTheDirectImageSum) {
  london_module::london_rcut = 60.0;
  const system pair = argon_pair();
  setup(pair);
  const double e = energy(pair);
  const double ref =
      direct_energy(pair, {double(float(c6_ar))}, {double(float(r0_ar))}, 0.75, 60.0);
  EXPECT_NEAR(e, ref, 1e-10 * std::abs(ref));
  EXPECT_LT(e, 0.0);

  const system x = crystal();
  setup(x);
  const double ex = energy(x);
  const double refx = direct_energy(x, {double(float(c6_c)), double(float(c6_ar))},
                                    {double(float(r0_c)), double(float(r0_ar))}, 0.75, 60.0);
  EXPECT_NEAR(ex, refx, 1e-10 * std::abs(refx));

  // A cut-off of zero reaches no image: no correction.
  london_module::london_rcut = 0.0;
  setup(pair);
  EXPECT_EQ(energy(pair), 0.0);
}

TEST_F(London, ForcesAndStressAreDerivativesOfTheEnergy) {
  london_module::london_rcut = 40.0;
  const system x = crystal();
  setup(x);
  const farray<double, 2> bg = reciprocal(x.at);
  farray<double, 2> f(3, x.nat());
  london_module::force_london(f.view(), x.alat, x.nat(), x.ityp.view(), x.at.view(), bg.view(),
                              x.tau.view());
  const double h = 1e-4;  // bohr
  double fsum[3] = {0, 0, 0};
  for (int a = 1; a <= x.nat(); ++a)
    for (int k = 1; k <= 3; ++k) {
      system p = x, m = x;
      p.tau(k, a) += h / x.alat;
      m.tau(k, a) -= h / x.alat;
      const double fd = -(energy(p) - energy(m)) / (2 * h);
      EXPECT_NEAR(f(k, a), fd, 1e-7 + 1e-5 * std::abs(fd)) << "atom " << a << " dir " << k;
      fsum[k - 1] += f(k, a);
    }
  for (double s : fsum) EXPECT_NEAR(s, 0.0, 1e-12);

  check_stress(x);
}

TEST_F(London, OneAtomFeelsOnlyItsOwnImages) {
  london_module::london_rcut = 50.0;
  system s{6.0, farray<double, 2>(3, 3), farray<double, 2>(3, 1), farray<int, 1>(1), {"Ar"}};
  s.at = 0.0;
  s.at(1, 1) = 1.0;
  s.at(2, 2) = 1.2;
  s.at(3, 3) = 0.9;
  s.tau = 0.1;
  s.ityp = 1;
  setup(s);
  const farray<double, 2> bg = reciprocal(s.at);
  const double e = energy(s);
  EXPECT_NEAR(e, direct_energy(s, {double(float(c6_ar))}, {double(float(r0_ar))}, 0.75, 50.0),
              1e-12);
  EXPECT_LT(e, 0.0);
  farray<double, 2> f(3, 1);
  london_module::force_london(f.view(), s.alat, 1, s.ityp.view(), s.at.view(), bg.view(),
                              s.tau.view());
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(f(k, 1), 0.0);
  check_stress(s);
}

TEST_F(London, InputCoefficientsOverrideTheTablePerSpecies) {
  london_module::london_rcut = 40.0;
  const system x = crystal();
  // Species 1 (C): a given C6 of 0 and a negative radius fall back to the table; species 2 (Ar)
  // takes the given values.
  london_module::london_c6 = {0.0, 100.0};
  london_module::london_rvdw = {-1.0, 3.5};
  setup(x);
  EXPECT_NEAR(london_module::c6_ij(1, 1), double(float(c6_c)), 1e-12);
  EXPECT_NEAR(london_module::c6_ij(2, 2), 100.0, 1e-12);
  EXPECT_NEAR(london_module::c6_ij(1, 2), std::sqrt(double(float(c6_c)) * 100.0), 1e-12);
  EXPECT_NEAR(london_module::r_sum(1, 2), double(float(r0_c)) + 3.5, 1e-12);
  EXPECT_NEAR(
      energy(x),
      direct_energy(x, {double(float(c6_c)), 100.0}, {double(float(r0_c)), 3.5}, 0.75, 40.0),
      1e-12);
}

// The message of a fatal stop in f, checking its routine and code.
template <class F>
std::string stop(F&& f, const char* routine, int code) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.code, code);
    return e.info.message;
  }
  return "returned";
}

// The set-up's stops happen on the image's I/O process: here each process is an image of its
// own, so that every one of them stops. A cut-off that is negative (which would cut the image
// search short) or that reaches more images than an int counts is refused by name.
TEST_F(London, SetUpStops) {
  mp_images::mp_init_image(MPI_COMM_SELF);
  const system pair = argon_pair();
  struct row {
    double rcut;
    const char* says;
  };
  const row rows[] = {{-1.0, "must not be negative"},
                      {std::numeric_limits<double>::quiet_NaN(), "must not be negative"},
                      {1e7, "more periodic images"},
                      {1e308, "more periodic images"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.rcut);
    london_module::london_rcut = r.rcut;
    const std::string m = stop([&] { setup(pair); }, " init_london ", 1);
    EXPECT_NE(m.find("london_rcut"), std::string::npos) << m;
    EXPECT_NE(m.find(r.says), std::string::npos) << m;
  }
  london_module::london_rcut = 200.0;
  system s = argon_pair();
  s.labels = {"Ar", "Xx"};  // no element at all
  EXPECT_EQ(stop([&] { setup(s); }, "atomic_number", 1), "Atom Xx not found");
  s.labels = {"Rn", "U"};  // U (Z = 92) has no parameters
  EXPECT_EQ(stop([&] { setup(s); }, " init_london ", 2), "atom U   not found ");
}

// The image list is sized once, for the set-up's cell: a cell shrunk to an eighth of its volume
// holds more images within the cut-off than that list, and the image search stops.
TEST_F(London, ImageListKeepsTheSetUpSize) {
  mp_images::mp_init_image(MPI_COMM_SELF);  // every process searches the images of atom 1
  london_module::london_rcut = 60.0;
  const system pair = argon_pair();
  setup(pair);
  const int capacity = london_module::capacity;
  EXPECT_EQ(capacity, static_cast<int>(std::pow(2.0 * (60.0 + 20.0), 3) / 8000.0) + 1);
  system small = pair;
  for (int k = 1; k <= 3; ++k) small.at(k, k) = 0.5;
  EXPECT_EQ(stop([&] { energy(small); }, "rgen", capacity + 1), "too many r-vectors");
}

}  // namespace
