// The slab matching and the complex bands of a lead against closed forms and plane-wave bands, on
// 1, 2 and 4 processes with uneven slab blocks (7 slabs: 4+3, 2+2+2+1) and with processes that
// hold no slab (3 slabs on 4 processes, 1 slab on 2 or 4):
// - a constant potential V0: every block solution is exp(+-i kappa z) times a plane wave of the
//   k point, kappa = sqrt(E - V0 - |k+G|^2), at both ends of the region; the wave numbers of the
//   lead are +-kappa d / 2 pi folded into the zone (or imaginary); as many channels as open G;
//   every propagating state carries current +-1;
// - two potentials along z (a Kronig-Penney lead): every wave number satisfies, for one G,
//   cos(2 pi k) = cos(k1 a) cos(k2 b) - (k1^2 + k2^2) / (2 k1 k2) sin(k1 a) sin(k2 b), each G
//   twice, with the full plane-wave basis and with the basis gathered from the slab states in a
//   window;
// - one s orbital inside the cell: the propagating states lie on the plane-wave bands (numpy) of
//   the same Hamiltonian and carry unit current.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/constants.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/plot_reader.hpp"
#include "tests/support/world.hpp"
#include "transport/compbs.hpp"
#include "transport/cond_state.hpp"
#include "transport/do_cond.hpp"
#include "transport/init_gper.hpp"
#include "transport/local.hpp"
#include "transport/scatter_forw.hpp"

namespace {

using namespace sorvane;
namespace cs = cond_state;
using cplx = std::complex<double>;

constexpr double alat = 10.0, c_over_a = 0.7, efermi = 0.4;

// The k point (0.1, 0.2) of a square cell of side alat, in-plane cut-off 0.6 Ry: six plane waves,
// two of them open at E - V0 = 0.3 Ry.
void set_cell() {
  mp_world::run_comm = MPI_COMM_WORLD;
  mp_world::nproc = world_size();
  mp_world::world_rank = world_rank();
  if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
  if (mp_pools::pool_comm == MPI_COMM_NULL) mp_pools::mp_start_pools(1, mp_images::image_comm);
  namespace cb = cell_base;
  cb::alat = alat;
  cb::at.fill(0.0);
  cb::bg.fill(0.0);
  cb::at(1, 1) = cb::at(2, 2) = 1.0;
  cb::at(3, 3) = c_over_a;
  cb::bg(1, 1) = cb::bg(2, 2) = 1.0;
  cb::bg(3, 3) = 1.0 / c_over_a;
  cb::tpiba = 2.0 * M_PI / alat;
  cb::tpiba2 = cb::tpiba * cb::tpiba;
  noncollin_module::npol = 1;
  cs::nrx = cs::nry = 6;
  cs::sarea = alat * alat;
  cs::ecut2d = 0.6;
  cs::nkpts = 1;
  cs::xyk.allocate(2, 1);
  cs::xyk(1, 1) = 0.1;
  cs::xyk(2, 1) = 0.2;
  cs::nenergy = 1;
  cs::earr.allocate(1);
  cs::earr(1) = 0.0;
  cs::efl = efermi;
  cs::ewind = 200.0;
  cs::ikind = 0;
  cs::lorb = cs::lread_loc = cs::lwrite_loc = false;
  cs::norbf = cs::norbl = cs::nocrosl = cs::noinsl = 0;
}

void free_cell() {
  cs::free_mem();
  cs::xyk.deallocate();
  cs::earr.deallocate();
  cs::zl.deallocate();
  cs::vppotl.deallocate();
}

// One s orbital inside the cell: a Gaussian projector p(r) = exp(-r^2 / 2 rl^2) Y00 of radius rc
// at (x, y, zc) (bohr) with coefficient d (Ry).
struct orbital {
  double rl, rc, x, y, zc, d;
};

void set_orbital(const orbital& o, int nrz) {
  cs::norbl = cs::noinsl = cs::norbf = 1;
  cs::nocrosl = 0;
  cs::tblml.allocate(4, 1);
  cs::tblml(1, 1) = 1;
  cs::tblml(2, 1) = 1;
  cs::tblml(3, 1) = 0;
  cs::tblml(4, 1) = 1;
  cs::taunewl.allocate(4, 1);
  cs::taunewl(1, 1) = o.x / alat;
  cs::taunewl(2, 1) = o.y / alat;
  cs::taunewl(3, 1) = o.zc / alat;
  cs::taunewl(4, 1) = o.rc / alat;
  cs::crosl.allocate(1, nrz);
  for (int k = 1; k <= nrz; ++k) {
    const double lo = alat * cs::zl(k), hi = alat * cs::zl(k + 1);
    cs::crosl(1, k) = (hi > o.zc - o.rc && lo < o.zc + o.rc) ? 1 : 0;
  }
  cs::zpseul.allocate(2, 1, 1);
  cs::zpseul(1, 1, 1) = o.d;
  cs::zpseul(2, 1, 1) = 0.0;
  const double dr = 0.002;
  for (int i = 1; i <= cs::ndmx; ++i) {
    const double r = i * dr;
    cs::rl(i, 1) = r;
    cs::rabl(i, 1) = dr;
    cs::betarl(i, 1, 1) = r * std::exp(-r * r / (2 * o.rl * o.rl));
  }
}

void free_orbital() {
  cs::tblml.deallocate();
  cs::taunewl.deallocate();
  cs::crosl.deallocate();
  cs::zpseul.deallocate();
  cs::norbl = cs::noinsl = cs::norbf = 0;
}

// A lead of nrz slabs, potential v1 in the first m slabs and v2 in the others (G = 0 only).
std::string run_lead(int nrz, int m, double v1, double v2, const orbital* orb = nullptr,
                     double ewind = 200.0) {
  set_cell();
  cs::ewind = ewind;
  cs::nrzl = nrz;
  cs::zl.allocate(nrz + 1);
  for (int k = 1; k <= nrz + 1; ++k) cs::zl(k) = c_over_a * (k - 1) / nrz;
  cs::vppotl.allocate(nrz, cs::nrx * cs::nry, 1, 1);
  cs::vppotl.fill(0.0);
  for (int k = 1; k <= nrz; ++k) cs::vppotl(k, 1, 1, 1) = k <= m ? v1 : v2;
  if (orb) set_orbital(*orb, nrz);
  capture_unit6 out;
  cond_gper::init_gper(1);
  cond_local::local(1, 1);
  cs::eryd = cs::earr(1) / rytoev + cs::efl;
  cond_driver::form_zk(cs::n2d, cs::nrzpl, cs::zkrl, cs::zkl, cs::eryd, cell_base::tpiba);
  cond_scatter::scatter_forw(1);
  cond_compbs::compbs(1, 0, cs::norbl, cs::nchanl, cs::kvall, cs::kfunl, cs::kfundl, cs::kintl,
                      cs::kcoefl, 1, 1);
  return out.text();
}

// Kinetic energies |k+G|^2 of the plane waves, Ry.
std::vector<double> kinetic() {
  std::vector<double> e;
  for (int g = 1; g <= cs::ngper; ++g)
    e.push_back((cs::gper(1, g) * cs::gper(1, g) + cs::gper(2, g) * cs::gper(2, g)) *
                cell_base::tpiba2);
  return e;
}

cplx kappa_of(double a) { return a >= 0.0 ? cplx(std::sqrt(a), 0.0) : cplx(0.0, std::sqrt(-a)); }

double fold(double k) {
  k -= std::floor(k);
  return k > 0.5 ? k - 1.0 : k;
}

class CondFree : public testing::TestWithParam<int> {};

TEST_P(CondFree, EndValuesWaveNumbersAndCurrents) {
  const int nrz = GetParam();
  const double v0 = 0.1;
  const std::string text = run_lead(nrz, nrz, v0, v0);
  EXPECT_NE(text.find("ngper, n2d = "), std::string::npos);
  const int n2d = cs::n2d;
  ASSERT_EQ(cs::ngper, 6);
  ASSERT_EQ(n2d, 6);
  const std::vector<double> kin = kinetic();
  const double e = cs::eryd, lb = c_over_a * alat;
  int open = 0;
  for (double t : kin)
    if (e - v0 - t > 0.0) ++open;
  ASSERT_EQ(open, 2);
  // The block solutions: column j of the first half is E-_j = phi_j exp(-i kappa_j (z - z_R)),
  // of the second half E+_j = phi_j exp(i kappa_j (z - z_L)), phi_j a unit plane-wave state of
  // kinetic energy eps_j (the j-th smallest).
  std::vector<double> eps = kin;
  std::sort(eps.begin(), eps.end());
  const cplx im(0.0, 1.0);
  double worst = 0.0;
  for (int j = 1; j <= n2d; ++j) {
    const cplx kap = kappa_of(e - v0 - eps[j - 1]);
    const cplx ph = std::exp(im * kap * lb);
    double norm = 0.0;
    for (int g = 1; g <= n2d; ++g) {
      const cplx phi = cs::fun1(g, j);
      norm += std::norm(phi);
      if (std::abs(kin[g - 1] - eps[j - 1]) > 1e-9) worst = std::max(worst, std::abs(phi));
      const cplx want[8] = {phi * ph, -im * kap * phi * ph, phi,      -im * kap * phi,
                            phi,      im * kap * phi,       phi * ph, im * kap * phi * ph};
      const cplx got[8] = {cs::fun0(g, j),       cs::fund0(g, j),      cs::fun1(g, j),
                           cs::fund1(g, j),      cs::fun0(g, n2d + j), cs::fund0(g, n2d + j),
                           cs::fun1(g, n2d + j), cs::fund1(g, n2d + j)};
      for (int c = 0; c < 8; ++c) worst = std::max(worst, std::abs(got[c] - want[c]));
    }
    EXPECT_NEAR(norm, 1.0, 1e-10) << "column " << j;
  }
  EXPECT_LT(worst, 1e-10) << "end values against exp(+-i kappa z)";

  // Wave numbers: right-going 1..ntot (open ones first by |Re k|), left-going ntot+1..2 ntot.
  ASSERT_EQ(cs::nchanl, open);
  std::vector<cplx> right, left;
  for (double t : kin) {
    const cplx kap = kappa_of(e - v0 - t) * lb / (2.0 * M_PI);
    if (kap.imag() == 0.0) {
      right.emplace_back(fold(kap.real()), 0.0);
      left.emplace_back(fold(-kap.real()), 0.0);
    } else {
      right.push_back(kap);
      left.push_back(-kap);
    }
  }
  auto matched = [&](std::vector<cplx> want, int first, int count) {
    for (int n = first; n < first + count; ++n) {
      auto best = std::min_element(want.begin(), want.end(), [&](cplx a, cplx b) {
        return std::abs(a - cs::kvall(n)) < std::abs(b - cs::kvall(n));
      });
      ASSERT_NE(best, want.end());
      EXPECT_LT(std::abs(*best - cs::kvall(n)), 1e-8) << "state " << n << " k " << cs::kvall(n);
      want.erase(best);
    }
  };
  const int ntot = n2d;
  matched(right, 1, ntot);
  matched(left, ntot + 1, ntot);
  for (int n = 1; n <= open; ++n) {
    EXPECT_LT(std::abs(cs::kvall(n).imag()), 1e-8);
    if (n > 1) {
      EXPECT_LE(std::abs(cs::kvall(n - 1).real()), std::abs(cs::kvall(n).real()) + 1e-12);
    }
  }
  for (int n = open + 1; n <= ntot; ++n) EXPECT_GT(cs::kvall(n).imag(), 1e-4);
  for (int n = ntot + open + 1; n <= 2 * ntot; ++n) EXPECT_LT(cs::kvall(n).imag(), -1e-4);
  // Currents of the propagating states through the matching plane.
  for (int half = 0; half < 2; ++half)
    for (int n = 1; n <= open; ++n) {
      const int s = half * ntot + n;
      cplx j = 0.0;
      for (int g = 1; g <= n2d; ++g)
        j += std::conj(cs::kfunl(g, s)) * cs::kfundl(g, s) -
             std::conj(cs::kfundl(g, s)) * cs::kfunl(g, s);
      j *= -im * cs::sarea;
      EXPECT_NEAR(j.real(), half == 0 ? 1.0 : -1.0, 1e-10) << "state " << s;
      EXPECT_NEAR(j.imag(), 0.0, 1e-10);
    }
  free_cell();
}

// The Kronig-Penney lead with the basis of the slab states below E + ewind: ewind 200 takes every
// plane wave, ewind 0 the three lowest (gathered from the slabs of every process).
void kronig_penney(int nrz, double ewind) {
  const int m = (nrz + 1) / 2;
  const double v1 = 0.05, v2 = 0.25;
  run_lead(nrz, m, v1, v2, nullptr, ewind);
  // The basis: every plane wave whose slab energy in the lower potential lies in the window.
  std::vector<double> kin = kinetic();
  std::sort(kin.begin(), kin.end());
  int n2d = 0;
  for (double t : kin)
    if (ewind > 100.0 || t + std::min(v1, v2) <= cs::eryd + ewind) ++n2d;
  EXPECT_EQ(cs::n2d, n2d);
  kin.resize(cs::n2d);
  const double a = alat * c_over_a * m / nrz, b = alat * c_over_a - a;
  std::vector<cplx> rhs;
  for (double t : kin) {
    const cplx k1 = kappa_of(cs::eryd - t - v1), k2 = kappa_of(cs::eryd - t - v2);
    rhs.push_back(std::cos(k1 * a) * std::cos(k2 * b) -
                  (k1 * k1 + k2 * k2) / (2.0 * k1 * k2) * std::sin(k1 * a) * std::sin(k2 * b));
  }
  // Plane waves of equal |k+G| share their bands: count the hits per distinct kinetic energy.
  std::vector<int> hits(kin.size(), 0), multiplicity(kin.size(), 0);
  auto leader = [&](int g) {
    for (int h = 0; h <= g; ++h)
      if (std::abs(kin[h] - kin[g]) < 1e-9) return h;
    return g;
  };
  for (std::size_t g = 0; g < kin.size(); ++g) ++multiplicity[leader(static_cast<int>(g))];
  for (int n = 1; n <= 2 * cs::n2d; ++n) {
    const cplx c = std::cos(2.0 * M_PI * cs::kvall(n));
    int best = 0;
    for (std::size_t g = 1; g < rhs.size(); ++g)
      if (std::abs(rhs[g] - c) < std::abs(rhs[best] - c)) best = static_cast<int>(g);
    EXPECT_LT(std::abs(rhs[best] - c), 1e-7 * std::max(1.0, std::abs(c))) << "state " << n;
    ++hits[leader(best)];
  }
  int open = 0;
  for (std::size_t g = 0; g < rhs.size(); ++g) {
    EXPECT_EQ(hits[g], 2 * multiplicity[g]) << "plane wave " << g + 1;
    if (std::abs(rhs[g].real()) < 1.0 && std::abs(rhs[g].imag()) < 1e-12) ++open;
  }
  EXPECT_EQ(cs::nchanl, open);
  free_cell();
}

TEST_P(CondFree, KronigPenneyBands) { kronig_penney(GetParam(), 200.0); }
TEST_P(CondFree, KronigPenneyBandsInWindowBasis) { kronig_penney(GetParam(), 0.0); }

// The propagating states of a lead with one orbital inside its cell lie on the plane-wave bands
// of the same Hamiltonian (numpy), to 2 meV (the z integrals treat the projector as constant on
// each of the nz1 sub-slices of a slab).
TEST_P(CondFree, OrbitalLeadOnPlaneWaveBands) {
  const int nrz = GetParam();
  const double v0 = 0.1;
  const orbital o{0.7, 3.4, 0.3, -0.2, 3.5, 20.0};
  run_lead(nrz, nrz, v0, v0, &o);
  const int ntot = cs::n2d, nchan = cs::nchanl;
  EXPECT_GE(nchan, 1);
  std::ostringstream args;
  args.precision(17);
  args << "'" << SORVANE_TEST_DATA << "/../transport/cond_pw_bands.py' " << alat * c_over_a << ' '
       << cs::sarea << " " << v0 << " " << o.d << ' ' << o.rl << ' ' << o.x << ' ' << o.y << ' '
       << o.zc << " 40 " << cs::eryd << ' ' << cs::ngper;
  for (int g = 1; g <= cs::ngper; ++g)
    args << ' ' << cell_base::tpiba * cs::gper(1, g) << ' ' << cell_base::tpiba * cs::gper(2, g);
  args << ' ' << 2 * nchan;
  for (int half = 0; half < 2; ++half)
    for (int n = 1; n <= nchan; ++n) args << ' ' << cs::kvall(half * ntot + n).real();
  std::string text;
  if (world_rank() == 0) {
    FILE* p = popen((test_python() + " " + args.str()).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << "python3 with numpy is needed for the reference";
    std::istringstream in(text);
    for (int n = 0; n < 2 * nchan; ++n) {
      double dist = 1.0;
      ASSERT_TRUE(in >> dist);
      EXPECT_LT(dist, 2.0e-3 / rytoev) << "state " << n + 1 << ": " << dist * rytoev << " eV off";
    }
  }
  for (int half = 0; half < 2; ++half)
    for (int n = 1; n <= nchan; ++n) {
      const int s = half * ntot + n;
      cplx j = 0.0;
      for (int g = 1; g <= cs::n2d; ++g)
        j += std::conj(cs::kfunl(g, s)) * cs::kfundl(g, s) -
             std::conj(cs::kfundl(g, s)) * cs::kfunl(g, s);
      j *= cplx(0.0, -1.0) * cs::sarea;
      EXPECT_NEAR(j.real(), half == 0 ? 1.0 : -1.0, 1e-10) << "state " << s;
    }
  free_cell();
  free_orbital();
}

INSTANTIATE_TEST_SUITE_P(Slabs, CondFree, testing::Values(7, 3, 1));

}  // namespace
