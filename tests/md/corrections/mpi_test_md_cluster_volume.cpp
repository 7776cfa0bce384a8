// The volume and surface of a cluster (md/corrections/cluster_volume.hpp) on 1, 2 and 4 processes,
// for a Gaussian blob rho = N (a/pi)^(3/2) exp(-a r^2) in the Si8 cell (10.26 bohr): the volume
// against 4 pi R^3 / 3 with rho(R) = rho_thr, the surface against 4 pi R^2, the electrons inside
// against the closed form of the charge within R, for a table of thresholds; v_vol against P_ext
// times central differences of the volume along a change of the density; one spin against the same
// total split over two; the smoothed step (0.5 at the threshold, 0 below the table, 1 above, its
// table against the error function); a density with flat regions (zero gradient) giving finite
// results; the table built again by the first call of a new run.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fft/fft_entry.hpp"
#include "md/corrections/cluster_volume.hpp"
#include "md/corrections/sic_pres_settings.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/md/md_tables_setup.hpp"

using namespace mdtab;

namespace {

namespace pa = pres_ai_mod;

constexpr double blob_a = 0.5, blob_n = 8.0;
constexpr std::array<double, 3> centre = {5.0, 5.2, 4.9};

// rho(G) of the blob times weight (of each spin).
cplx blob(int ig, double weight, double a = blob_a) {
  const double g2 = cell_base::tpiba2 * gvect::gg(ig);
  double ph = 0.0;
  for (int k = 0; k < 3; ++k) ph += cell_base::tpiba * gvect::g(k + 1, ig) * centre[std::size_t(k)];
  return weight * blob_n / cell_base::omega * std::exp(-g2 / (4 * a)) *
         cplx(std::cos(ph), -std::sin(ph));
}

struct density {
  farray<cplx, 2> rhog;
  farray<double, 2> rhor;
  // nspin spins of the blob with the given shares; an extra field add(ig) in G space on spin 1.
  template <class F>
  density(int nspin, std::array<double, 2> share, F add) {
    const auto& d = fft_base::dfft_dense;
    rhog.allocate(std::max(gvect::ngm, 1), nspin);
    rhor.allocate(std::max(d.nnr, 1), nspin);
    std::vector<cplx> psi(std::size_t(std::max(d.nnr, 1)));
    for (int s = 1; s <= nspin; ++s) {
      std::fill(psi.begin(), psi.end(), cplx{});
      for (int ig = 1; ig <= gvect::ngm; ++ig) {
        rhog(ig, s) = blob(ig, share[std::size_t(s - 1)]) + (s == 1 ? add(ig) : cplx{});
        psi[std::size_t(gvect::nlm(ig) - 1)] = std::conj(rhog(ig, s));
        psi[std::size_t(gvect::nl(ig) - 1)] = rhog(ig, s);
      }
      invfft_x("Dense", psi, d);
      for (int r = 1; r <= d.nnr; ++r) rhor(r, s) = psi[std::size_t(r - 1)].real();
    }
  }
  explicit density(int nspin = 1, std::array<double, 2> share = {1.0, 0.0})
      : density(nspin, share, [](int) { return cplx{}; }) {}
  void volume() { pa::vol_clu(rhor.view(), rhog.view(), 1); }
};

void settings(bool abisur, double rho_thr, double p_gpa, double dthr = 0.0, double surf_t = 0.0) {
  pa::press_ai_input in;
  in.abivol = true;
  in.abisur = abisur;
  in.rho_thr = rho_thr;
  in.p_ext = p_gpa;
  in.dthr = dthr;
  in.surf_t = surf_t;
  pa::pres_ai_init(in);
}

class ClusterVolume : public testing::Test {
 protected:
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    mp_bands::nproc_bgrp = basistest::size_of(MPI_COMM_WORLD);
    mp_bands::bgrp_rank = rank();
  }
  void TearDown() override {
    pa::deallocate_cluster();
    pa::pres_ai_init({});
    mp_bands::nproc_bgrp = 1;
  }
  run r{species_set{{"Si_gth_tab.upf"}, {8}}};
};

// The exact smoothed step of width sigma = thr / 3 over +-5 sigma.
double theta_exact(double x, double thr) {
  const double sigma = thr / 3.0, r = 1.0 / std::numbers::sqrt2;
  if (x > 5 * sigma) return 1.0;
  if (x < -5 * sigma) return 0.0;
  return 0.5 * (std::erf(x / sigma * r) - std::erf(-5.0 * r));
}

// Volume and surface of the blob by the coarea formula: the volume inside the isosurface
// rho = q is 4 pi R(q)^3 / 3 (the whole cell where the sphere leaves it) and its area 4 pi R^2,
// with R(q)^2 = ln(peak / q) / a; integrated over q against the step and its shell.
std::array<double, 2> blob_by_isosurfaces(double thr, double dthr) {
  const double peak = blob_n * std::pow(blob_a / std::numbers::pi, 1.5), omega = cell_base::omega;
  const double half = 0.5 * alat, sigma = thr / 3.0;
  auto radius = [&](double q) { return std::sqrt(std::log(peak / q) / blob_a); };
  double v = 0.0, s = 0.0;
  const double q0 = 1e-12, q1 = std::min(peak, thr + 5 * sigma + dthr);
  const int n = 200000;
  const double h = (q1 - q0) / n;
  // V = integral of theta(rho - thr): d theta / dq times the volume above q.
  for (int k = 0; k < n; ++k) {
    const double q = q0 + (k + 0.5) * h, R = radius(q);
    const double inside = R > half ? omega : 4.0 / 3.0 * std::numbers::pi * R * R * R;
    const double dtheta =
        (theta_exact(q + 0.5 * h - thr, thr) - theta_exact(q - 0.5 * h - thr, thr));
    v += dtheta * inside;
    const double shell = theta_exact(q - thr, thr) - theta_exact(q - thr - dthr, thr);
    if (R < half) s += h * shell / dthr * 4.0 * std::numbers::pi * R * R;
  }
  // Points below q0 (none in the cell) and the step's value at the lowest level.
  v += theta_exact(q0 - thr, thr) * omega;
  return {v, s};
}

TEST_F(ClusterVolume, GaussianBlobVolumeSurfaceAndElectrons) {
  const double peak = blob_n * std::pow(blob_a / std::numbers::pi, 1.5);
  for (double thr : {0.005, 0.01, 0.03, 0.1}) {
    const double dthr = 0.02 * thr;
    settings(true, thr, 1.0, dthr, 0.1);
    density rho;
    rho.volume();
    const auto [v_iso, s_iso] = blob_by_isosurfaces(thr, dthr);
    EXPECT_NEAR(pa::cluster_volume, v_iso, 2e-3 * v_iso) << thr;
    EXPECT_NEAR(pa::cluster_surface, s_iso, 1e-2 * s_iso) << thr;
    // The sharp sphere at the threshold: the smoothing adds the cell volume times
    // theta(-rho_thr) (the vacuum) and a shift that grows with sigma = rho_thr / 3 relative to
    // the blob's own scale of densities: 3 % for the two lower thresholds.
    const double R = std::sqrt(std::log(peak / thr) / blob_a);
    const double v = 4.0 / 3.0 * std::numbers::pi * R * R * R;
    if (thr <= 0.01) {
      EXPECT_NEAR(pa::cluster_volume - theta_exact(-thr, thr) * (cell_base::omega - v), v, 0.03 * v)
          << thr;
    }
    const double x = std::sqrt(blob_a) * R;
    const double inside =
        blob_n * (std::erf(x) - 2.0 / std::sqrt(std::numbers::pi) * x * std::exp(-x * x));
    EXPECT_NEAR(pa::cluster_electrons, inside, 0.01 * blob_n) << thr;
  }
  // Without abisur no surface.
  settings(false, 0.01, 1.0);
  density rho;
  rho.volume();
  EXPECT_EQ(pa::cluster_surface, 0.0);
  EXPECT_GT(pa::cluster_volume, 1.0);
}

TEST_F(ClusterVolume, PotentialIsPressureTimesTheVolumeDerivative) {
  const double p_gpa = 2.0;
  settings(false, 0.01, p_gpa);
  const double p = p_gpa / 29421.010803719048;
  EXPECT_NEAR(pa::P_ext, p, 1e-18);
  // The change of the density: a wider blob of small weight.
  auto change = [](int ig) { return 0.05 * blob(ig, 1.0, 0.2); };
  const auto& d = fft_base::dfft_dense;
  density rho;
  rho.volume();
  // sum v_vol delta rho over the grid, from the change on the grid.
  density dr(1, {0.0, 0.0}, change);
  double pred = 0.0;
  const long planes = long(d.nr1x) * d.nr2x * d.my_npp;
  for (int k = 0; k < d.my_npp; ++k)
    for (int j = 0; j < d.nr2; ++j)
      for (int i = 0; i < d.nr1; ++i) {
        const long q = 1 + i + long(j) * d.nr1x + long(k) * d.nr1x * d.nr2x;
        if (q <= planes) pred += pa::v_vol(q) * dr.rhor(q, 1);
      }
  MPI_Allreduce(MPI_IN_PLACE, &pred, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  pred *= cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
  const double eps = 1e-3;
  density plus(1, {1.0, 0.0}, [&](int ig) { return eps * change(ig); });
  plus.volume();
  const double vp = pa::cluster_volume;
  density minus(1, {1.0, 0.0}, [&](int ig) { return -eps * change(ig); });
  minus.volume();
  const double vm = pa::cluster_volume;
  const double fd = p * (vp - vm) / (2 * eps);
  EXPECT_GT(std::abs(fd), 1e-6);
  // The table interpolates the step linearly: its slope is the Gaussian to about (s/sigma)^2/8.
  EXPECT_NEAR(pred, fd, 3e-3 * std::abs(fd));
  // No pressure, no potential.
  settings(false, 0.01, 0.0);
  rho.volume();
  double worst = 0.0;
  for (int q = 1; q <= d.nnr; ++q) worst = std::max(worst, std::abs(pa::v_vol(q)));
  EXPECT_EQ(worst, 0.0);
}

TEST_F(ClusterVolume, TwoSpinsUseTheTotalDensity) {
  settings(true, 0.01, 1.0, 0.001, 0.2);
  density one;
  one.volume();
  const double v1 = pa::cluster_volume, s1 = pa::cluster_surface, e1 = pa::cluster_electrons;
  std::vector<double> pot(pa::v_vol.data(), pa::v_vol.data() + pa::v_vol.size());
  density two(2, {0.7, 0.3});
  two.volume();
  EXPECT_NEAR(pa::cluster_volume, v1, 1e-10 * v1);
  EXPECT_NEAR(pa::cluster_surface, s1, 1e-10 * s1);
  EXPECT_NEAR(pa::cluster_electrons, e1, 1e-10 * e1);
  double worst = 0.0, big = 0.0;
  for (std::size_t q = 0; q < pot.size(); ++q) {
    worst = std::max(worst, std::abs(pa::v_vol.data()[q] - pot[q]));
    big = std::max(big, std::abs(pot[q]));
  }
  // The surface potential divides by |grad rho|^3: round-off of the two spin sums shows there.
  EXPECT_LT(worst, 1e-7 * big);
}

TEST_F(ClusterVolume, SmoothedStepTable) {
  settings(false, 0.03, 1.0);
  density rho;
  rho.volume();
  const auto& st = pa::step_table();
  EXPECT_DOUBLE_EQ(st.sigma, 0.01);
  EXPECT_NEAR(st.theta(0.0), 0.5 - 0.5 * std::erfc(5.0 / std::numbers::sqrt2), 1e-10);
  EXPECT_EQ(st.theta(-st.L - 1e-9), 0.0);  // below the table
  EXPECT_EQ(st.theta(-1.0), 0.0);          // a negative density
  EXPECT_EQ(st.theta(st.L + 1e-9), 1.0);
  EXPECT_EQ(st.theta(std::nan("")), 1.0);  // not at or below the table's upper end
  for (double x : {-0.04, -0.013, 0.002, 0.021, 0.049}) {
    const double want = 0.5 * (std::erf(x / (st.sigma * std::numbers::sqrt2)) -
                               std::erf(-5.0 / std::numbers::sqrt2));
    EXPECT_NEAR(st.theta(x), want, 2e-4) << x;
  }
  EXPECT_NEAR(st.gauss(0.0), 1.0 / (st.sigma * std::sqrt(2 * std::numbers::pi)), 1e-9);
  // A new run (after deallocate_cluster) with another threshold builds its own table.
  pa::deallocate_cluster();
  settings(false, 0.06, 1.0);
  rho.volume();
  EXPECT_DOUBLE_EQ(pa::step_table().sigma, 0.02);
}

TEST_F(ClusterVolume, FlatDensityGivesFiniteSurfaceTerms) {
  // A constant density at the threshold: no gradient anywhere.
  settings(true, 0.01, 1.0, 0.001, 0.5);
  const auto& d = fft_base::dfft_dense;
  density rho(1, {0.0, 0.0});
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    rho.rhog(ig, 1) = gvect::gg(ig) < 1e-12 ? cplx(0.01) : cplx{};
  for (int q = 1; q <= d.nnr; ++q) rho.rhor(q, 1) = 0.01;
  rho.volume();
  EXPECT_TRUE(std::isfinite(pa::cluster_surface));
  EXPECT_NEAR(pa::cluster_surface, 0.0, 1e-12);
  EXPECT_NEAR(pa::cluster_volume, 0.5 * cell_base::omega, 1e-6 * cell_base::omega);
  for (int q = 1; q <= d.nnr; ++q) ASSERT_TRUE(std::isfinite(pa::v_vol(q)));
}

}  // namespace
