// The augmentation integrals of the potential, newd, over 1 to 3 processes, on a synthetic
// ultrasoft silicon whose augmentation functions are closed-form Gaussians,
// Q_ij(r) = sum_L m_L(b, b') r^L exp(-r^2/d) / N_L(d) [Y_i Y_j]_L(r^): deeq against the integral of
// V(r) Q_ij(r - tau) over the dense grid computed here from that form (the box large enough to
// hold the Gaussians); a constant potential against V0 omegab Re qgb(1) with no force; the
// force against central differences of sum rhovan deeq in the positions; the symmetry in (iv,
// jv); no box and no moving ions leaving everything as it was.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "md/energy/augmentation_potential.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/md/md_tables_setup.hpp"

using namespace mdtab;

namespace {

constexpr double qd = 0.8;      // Gaussian decay of the augmentation functions (bohr^2)
constexpr int box_points = 24;  // 2/3 of the dense grid: the Gaussians fit

// The species written by rank 0 into a fresh directory.
struct gaussian_species {
  std::string dir;
  gaussian_species() {
    int pid = rank() == 0 ? int(getpid()) : 0;
    MPI_Bcast(&pid, 1, MPI_INT, 0, MPI_COMM_WORLD);
    dir = (std::filesystem::temp_directory_path() / ("sorvane_md_deeq_" + std::to_string(pid)))
              .string();
    if (rank() == 0) {
      std::filesystem::create_directories(dir);
      auto o = md_test_pseudos::fine();
      o.ultrasoft = o.q_with_l = o.q_moments = true;
      o.q_decay = qd;
      upf_test::write_file(dir + "/Si_us_wide_tab.upf",
                           upf_test::make_upf(upf_test::ultrasoft_silicon(), o));
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  ~gaussian_species() {
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank() == 0) std::filesystem::remove_all(dir);
  }
};

// Two atoms of the ultrasoft species, with boxes, phases and deeq.
struct deeq_run {
  run r;
  farray<double, 2> tau0, taub;
  farray<int, 2> irb;
  farray<cplx, 2> eigrb;
  explicit deeq_run(const species_set& sp, int nspin) : r(sp) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    mp_bands::nproc_bgrp = size;
    mp_bands::bgrp_rank = rank();
    mp_bands::nbgrp = 1;
    mp_bands::bgrp_index = 0;
    cutoffs::interpolation_tables_on = false;
    nlinit();
    const int nat = ions_base::nat;
    tau0.allocate(3, nat);
    taub.allocate(3, nat);
    irb.allocate(3, nat);
    const double s[2][3] = {{0.043, 0.311, 0.272}, {0.517, 0.538, 0.466}};
    for (int a = 1; a <= nat; ++a)
      for (int c = 1; c <= 3; ++c) tau0(c, a) = alat * s[(a - 1) % 2][c - 1];
    place();
    const int nhm = std::max(uspp_param::nh_max, 1);
    uspp::deeq.deallocate();
    uspp::deeq.allocate(nhm, nhm, nat, nspin);
  }
  void place() {
    initbox(tau0.view(), alat, cell_base::at.view(), cell_base::ainv.view(), taub.view(),
            irb.view());
    eigrb.deallocate();
    eigrb.allocate(std::max(smallbox_gvec::ngb, 1), ions_base::nat);
    phbox(taub.view(), 0, eigrb.view());
  }
  ~deeq_run() {
    uspp::deeq.deallocate();
    control_flags::ions_in_motion = control_flags::tprnfor = false;
    mp_bands::nproc_bgrp = 1;
  }
};

// The potential of spin s at a Cartesian point: smooth, periodic, different per spin.
double potential(int s, const std::array<double, 3>& x) {
  const double k = 2 * pi / alat;
  return 0.3 + 0.1 * s + 0.25 * std::cos(k * x[0] + 0.4 * s) * std::sin(2 * k * x[1] + 0.3) +
         0.15 * std::cos(k * (x[0] - x[2]) + 1.1) + 0.08 * s * std::sin(3 * k * x[2]);
}

farray<double, 2> grid_potential(int nspin, double constant = -1.0) {
  const auto& d = fft_base::dfft_dense;
  farray<double, 2> v(std::max(d.nnr, 1), nspin);
  const int off = d.plane_offset(d.my_rank + 1);
  for (int s = 1; s <= nspin; ++s)
    for (int k = 1; k <= d.my_npp; ++k)
      for (int j = 1; j <= d.nr2; ++j)
        for (int i = 1; i <= d.nr1; ++i) {
          const std::array<double, 3> x = {alat * (i - 1) / d.nr1, alat * (j - 1) / d.nr2,
                                           alat * (k + off - 1) / d.nr3};
          v(i + (j - 1) * d.nr1x + (k - 1) * d.plane_size, s) =
              constant >= 0 ? constant : potential(s, x);
        }
  return v;
}

// Real spherical harmonics times r^l for l <= 1, in the order of the tables: 1; z, -x, -y.
double solid(int lm, const std::array<double, 3>& u) {
  const double c0 = 1 / std::sqrt(4 * pi), c1 = std::sqrt(3 / (4 * pi));
  switch (lm) {
    case 1:
      return c0;
    case 2:
      return c1 * u[2];
    case 3:
      return -c1 * u[0];
    default:
      return -c1 * u[1];
  }
}

// Q_ij(u) of projectors iv, jv of species 1 at the displacement u from the atom.
double closed_q(int iv, int jv, const std::array<double, 3>& u) {
  const int b = uspp::indv(iv, 1), bp = uspp::indv(jv, 1);
  const int l = uspp::nhtol(iv, 1), lp = uspp::nhtol(jv, 1);
  const int lm = uspp::nhtolm(iv, 1), lmp = uspp::nhtolm(jv, 1);
  const double r2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  const double g = std::exp(-r2 / qd);
  auto moment = [&](int L) { return (L == 0 ? 0.1 : 0.05 / L) / (b + bp); };
  auto norm = [](int L) { return std::tgamma(L + 1.5) * std::pow(qd, L + 1.5) / 2; };
  const double yy = solid(lm, u) * solid(lmp, u);  // r^(l + l') Y_i Y_j
  if (l + lp == 0) return moment(0) / norm(0) * g * yy;
  if (l + lp == 1) return moment(1) / norm(1) * g * yy;
  // p with p: the L = 0 part delta / 4 pi, the rest (degree 2) r^2 (Y_i Y_j - delta / 4 pi).
  const double delta = lm == lmp ? 1 / (4 * pi) : 0.0;
  return moment(0) / norm(0) * g * delta + moment(2) / norm(2) * g * (yy - delta * r2);
}

// The integral of V_s Q_ij(r - tau_a) over the cell, by the grid sum with the nearest images.
double closed_deeq(const farray<double, 2>& v, int s, int iv, int jv, const double* tau) {
  const auto& d = fft_base::dfft_dense;
  const int off = d.plane_offset(d.my_rank + 1);
  double sum = 0.0;
  for (int k = 1; k <= d.my_npp; ++k)
    for (int j = 1; j <= d.nr2; ++j)
      for (int i = 1; i <= d.nr1; ++i) {
        const std::array<double, 3> x = {alat * (i - 1) / d.nr1, alat * (j - 1) / d.nr2,
                                         alat * (k + off - 1) / d.nr3};
        double q = 0.0;
        for (int n1 = -1; n1 <= 1; ++n1)
          for (int n2 = -1; n2 <= 1; ++n2)
            for (int n3 = -1; n3 <= 1; ++n3) {
              const std::array<double, 3> u = {x[0] - tau[0] - alat * n1, x[1] - tau[1] - alat * n2,
                                               x[2] - tau[2] - alat * n3};
              if (u[0] * u[0] + u[1] * u[1] + u[2] * u[2] < 40 * qd) q += closed_q(iv, jv, u);
            }
        sum += v(i + (j - 1) * d.nr1x + (k - 1) * d.plane_size, s) * q;
      }
  MPI_Allreduce(MPI_IN_PLACE, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return sum * cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
}

farray<double, 3> occupations(int nspin) {
  const int nhm = std::max(uspp_param::nh_max, 1);
  farray<double, 3> rv(nhm * (nhm + 1) / 2, ions_base::nat, nspin);
  for (int s = 1; s <= nspin; ++s)
    for (int a = 1; a <= ions_base::nat; ++a)
      for (int k = 1; k <= nhm * (nhm + 1) / 2; ++k)
        rv(k, a, s) = 0.3 * std::sin(1.3 * k + 2.1 * a + 0.7 * s) + 0.1;
  return rv;
}

class Deeq : public testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  gaussian_species species;
  species_set set(int points = box_points) const {
    species_set sp{{"Si_us_wide_tab.upf"}, {2}};
    sp.root = species.dir;
    sp.box = points;
    return sp;
  }
};

// Also with a box whose requested size is rounded up to a good transform length (28 to 30):
// the box cell must follow the box grid.
TEST_F(Deeq, IntegralOfThePotentialWithTheClosedFormQ) {
  struct layout {
    int nspin, requested, made;
  };
  for (const layout c :
       {layout{1, box_points, box_points}, layout{2, box_points, box_points}, layout{1, 28, 30}}) {
    SCOPED_TRACE("nspin " + std::to_string(c.nspin) + " box " + std::to_string(c.requested));
    const int nspin = c.nspin;
    deeq_run a(set(c.requested), nspin);
    ASSERT_EQ(smallbox_grid_dim::dfftb.nr1, c.made);
    ASSERT_NEAR(small_box::omegab,
                cell_base::omega * std::pow(double(c.made) / fft_base::dfft_dense.nr1, 3),
                1e-10 * cell_base::omega);
    ASSERT_EQ(uspp_param::n_ultrasoft, 1);
    ASSERT_EQ(uspp_param::nh(1), 8);
    const auto v = grid_potential(nspin);
    const auto rv = occupations(nspin);
    farray<double, 2> fion(3, ions_base::nat);
    newd(v.view(), a.irb.view(), a.eigrb.view(), rv.view(), fion.view());
    double worst = 0.0, size = 0.0;
    for (int s = 1; s <= nspin; ++s)
      for (int at = 1; at <= ions_base::nat; ++at) {
        const double tau[3] = {a.tau0(1, at), a.tau0(2, at), a.tau0(3, at)};
        for (int iv = 1; iv <= 8; ++iv)
          for (int jv = 1; jv <= 8; ++jv) {
            ASSERT_EQ(uspp::deeq(iv, jv, at, s), uspp::deeq(jv, iv, at, s));
            if (jv < iv) continue;
            const double want = closed_deeq(v, s, iv, jv, tau);
            worst = std::max(worst, std::abs(uspp::deeq(iv, jv, at, s) - want));
            size = std::max(size, std::abs(want));
            EXPECT_NEAR(uspp::deeq(iv, jv, at, s), want, 1e-6)
                << "atom " << at << " spin " << s << " pair " << iv << " " << jv;
          }
      }
    EXPECT_GT(size, 1e-2);
    if (rank() == 0) std::printf("worst deviation %.2e of %.2e\n", worst, size);
    // Forces were not asked for: fion untouched.
    for (int at = 1; at <= ions_base::nat; ++at)
      for (int k = 1; k <= 3; ++k) EXPECT_EQ(fion(k, at), 0.0);
  }
}

TEST_F(Deeq, ConstantPotentialGivesTheBoxChargeAndNoForce) {
  for (int nspin : {1, 2}) {
    deeq_run a(set(), nspin);
    const double v0 = 0.37;
    const auto v = grid_potential(nspin, v0);
    const auto rv = occupations(nspin);
    control_flags::ions_in_motion = true;
    farray<double, 2> fion(3, ions_base::nat);
    fion = 0.5;
    newd(v.view(), a.irb.view(), a.eigrb.view(), rv.view(), fion.view());
    for (int s = 1; s <= nspin; ++s)
      for (int at = 1; at <= ions_base::nat; ++at)
        for (int iv = 1; iv <= 8; ++iv)
          for (int jv = iv; jv <= 8; ++jv) {
            const int ijv = jv * (jv - 1) / 2 + iv;
            EXPECT_NEAR(uspp::deeq(iv, jv, at, s),
                        v0 * small_box::omegab * qgb_mod::qgb(1, ijv, 1).real(), 1e-12);
          }
    for (int at = 1; at <= ions_base::nat; ++at)
      for (int k = 1; k <= 3; ++k) EXPECT_NEAR(fion(k, at), 0.5, 1e-11);
  }
}

// The force is minus the derivative of sum_s sum_{i <= j} (2 - delta_ij) rhovan deeq in the
// position of each atom, at fixed potential.
TEST_F(Deeq, ForceIsMinusTheGradientAtFixedPotential) {
  for (int nspin : {1, 2}) {
    SCOPED_TRACE("nspin " + std::to_string(nspin));
    deeq_run a(set(), nspin);
    const auto v = grid_potential(nspin);
    const auto rv = occupations(nspin);
    control_flags::tprnfor = true;
    farray<double, 2> fion(3, ions_base::nat);
    newd(v.view(), a.irb.view(), a.eigrb.view(), rv.view(), fion.view());
    auto energy = [&]() {
      farray<double, 2> scratch(3, ions_base::nat);
      newd(v.view(), a.irb.view(), a.eigrb.view(), rv.view(), scratch.view());
      double e = 0.0;
      for (int s = 1; s <= nspin; ++s)
        for (int at = 1; at <= ions_base::nat; ++at)
          for (int iv = 1; iv <= 8; ++iv)
            for (int jv = iv; jv <= 8; ++jv)
              e += (iv == jv ? 1.0 : 2.0) * rv(jv * (jv - 1) / 2 + iv, at, s) *
                   uspp::deeq(iv, jv, at, s);
      return e;
    };
    const double h = 1e-4;
    double size = 0.0;
    for (int at = 1; at <= ions_base::nat; ++at)
      for (int k = 1; k <= 3; ++k) {
        const farray<int, 2> irb0 = a.irb;
        a.tau0(k, at) += h;
        a.place();
        const double ep = energy();
        ASSERT_EQ(a.irb(k, at), irb0(k, at)) << "the box moved";
        a.tau0(k, at) -= 2 * h;
        a.place();
        const double em = energy();
        ASSERT_EQ(a.irb(k, at), irb0(k, at)) << "the box moved";
        a.tau0(k, at) += h;
        a.place();
        EXPECT_NEAR(fion(k, at), -(ep - em) / (2 * h), 1e-6) << "atom " << at << " k " << k;
        size = std::max(size, std::abs(fion(k, at)));
      }
    EXPECT_GT(size, 1e-3);
  }
}

TEST_F(Deeq, NoBoxChangesNothing) {
  deeq_run a(set(), 1);
  const auto v = grid_potential(1);
  const auto rv = occupations(1);
  control_flags::ions_in_motion = true;
  uspp::deeq = 0.125;
  farray<double, 2> fion(3, ions_base::nat);
  fion = -0.25;
  auto& box = smallbox_grid_dim::dfftb;
  const int n1 = box.nr1;
  box.nr1 = 0;
  newd(v.view(), a.irb.view(), a.eigrb.view(), rv.view(), fion.view());
  box.nr1 = n1;
  for (std::size_t k = 0; k < uspp::deeq.size(); ++k) ASSERT_EQ(uspp::deeq.data()[k], 0.125);
  for (int at = 1; at <= ions_base::nat; ++at)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(fion(k, at), -0.25);
}

}  // namespace
