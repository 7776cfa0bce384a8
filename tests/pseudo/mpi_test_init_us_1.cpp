// Projector, augmentation and atomic-wavefunction tables of species read from files: closed-form
// Bessel transforms of Gaussian projectors, augmentation functions and Slater orbitals, the
// integrals qq, the index maps, and the same tables whatever the number of processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/driver/magnetic_settings.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/random_numbers.hpp"
#include "numeric/splinelib.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/file_units.hpp"
#include "pseudo/init_at_1.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "tests/pseudo/upf_test_file.hpp"
#include "toolkit/strata_unit.hpp"
#include "xc/funct.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
using interpolation_tables::dq;
using interpolation_tables::qrad;
using interpolation_tables::tab;
using interpolation_tables::tab_at;
using uspp_param::upf;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double alat = 10.0, omega = 1000.0;  // a simple cubic cell
constexpr double ecutwfc = 25.0, ecutrho = 100.0;

void reset_functional() {
  funct::dft = "not set";
  funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
  funct::discard_input_dft = false;
  funct::dft_defined = false;
}

// Three projectors of radius 1 bohr (s with i = 1 and 2, p with i = 1), s and p Slater orbitals
// with tails well inside 10 bohr, and a d orbital left out of the starting wavefunctions.
upf_test::species boron() {
  upf_test::species s{"B", 5.0, 3.0, 0.45, {-5.0, 0.8, 0.0, 0.0}, {}, {}, {}, {}, "PZ"};
  s.proj = {{0, 1, 1.0}, {0, 2, 1.0}, {1, 1, 1.0}};
  s.h = {1.5, 0.3, 0.0, 0.3, -0.7, 0.0, 0.0, 0.0, 0.9};
  s.orb = {{"2S", 2, 0, 2.0, 3.5}, {"2P", 2, 1, 1.0, 3.5}, {"3D", 3, 2, -1.0, 2.8}};
  s.jjj = {0.5, 0.5, 1.5};
  return s;
}
// Norm-conserving, s and p projectors, one s orbital.
upf_test::species nitrogen() {
  upf_test::species s{"N", 7.0, 5.0, 0.3, {-6.0, 0.9, 0.0, 0.0}, {}, {}, {}, {}, "PZ"};
  s.proj = {{0, 1, 0.8}, {1, 1, 0.9}};
  s.h = {2.0, 0.0, 0.0, 1.1};
  s.orb = {{"2S", 2, 0, 2.0, 3.5}};
  s.jjj = {0.5, 1.5};
  return s;
}

// Closed forms: integral of r^(l+2) e^(-p r^2) j_l(q r) and of r^(l+4) e^(-r^2/2) j_l(q r) dr,
// and of r^(l+2) e^(-alpha r) j_l(q r) dr.
double gauss_l2(int l, double p, double q) {
  return std::sqrt(pi) * std::pow(q, l) * std::exp(-q * q / (4 * p)) /
         (std::pow(2.0, l + 2) * std::pow(p, l + 1.5));
}
double gauss_l4(int l, double q) {
  return std::sqrt(pi / 2) * std::pow(q, l) * std::exp(-q * q / 2) * (2 * l + 3 - q * q);
}
double slater_l2(int l, double alpha, double q) {
  return std::pow(2.0, l + 1) * std::tgamma(l + 2.0) * alpha * std::pow(q, l) /
         std::pow(alpha * alpha + q * q, l + 2);
}

// The projector counts and arrays the run initialization provides.
void set_counts_and_allocate(bool lspinorb) {
  const int ntyp = ions_base::nsp;
  using namespace uspp_param;
  nh_max = nbeta_max = 0;
  l_max_beta = -1;
  for (int nt = 1; nt <= ntyp; ++nt) {
    nh(nt) = 0;
    for (int nb = 1; nb <= upf(nt).number_of_proj; ++nb) {
      nh(nt) += 2 * upf(nt).lll(nb) + 1;
      l_max_beta = std::max(l_max_beta, upf(nt).lll(nb));
    }
    nh_max = std::max(nh_max, nh(nt));
    nbeta_max = std::max(nbeta_max, upf(nt).number_of_proj);
  }
  lmaxq = 2 * l_max_beta + 1;
  uspp::deallocate_uspp();
  uspp::indv.allocate(nh_max, ntyp);
  uspp::nhtol.allocate(nh_max, ntyp);
  uspp::nhtolm.allocate(nh_max, ntyp);
  uspp::nhtoj.allocate(nh_max, ntyp);
  uspp::ijtoh.allocate(nh_max, nh_max, ntyp);
  uspp::indv_ijkb0.allocate(ions_base::nat);
  uspp::qq.allocate(nh_max, nh_max, ntyp);
  spin_orbit::fcoef.deallocate();
  if (lspinorb) {
    uspp::qq_so.allocate(nh_max, nh_max, 4, ntyp);
    uspp::dvan_so.allocate(nh_max, nh_max, 4, ntyp);
    spin_orbit::fcoef.allocate(nh_max, nh_max, 2, 2, ntyp);
  } else {
    uspp::dvan.allocate(nh_max, nh_max, ntyp);
  }
  const double tpiba2 = cell_base::tpiba2;
  interpolation_tables::allocate_tables(ecutwfc, ecutrho / tpiba2, 1.0);
}

struct tables {
  farray<double, 3> tab, tab_at, qq, dvan;
  farray<double, 4> qrad;
};

// The tables built with the band group comm; G = 0 on its first process.
tables build(MPI_Comm comm) {
  mp_bands::bgrp_comm = comm;
  gvect::ngm = 1;
  gvect::gg.allocate(1);
  gvect::gg(1) = mp::mp_rank(comm) == 0 ? 0.0 : 1.0;
  set_counts_and_allocate(magnetic_settings::lspinorb);
  init_us_1();
  init_at_1();
  return {tab, tab_at, uspp::qq, uspp::dvan, qrad};
}

void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  try {
    f();
    ADD_FAILURE() << "no fatal stop, expected " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

struct Tables : testing::Test {
  std::string dir;
  void SetUp() override {
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    reset_functional();
    dir = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_np" + [] {
      int n = 1;
      MPI_Comm_size(MPI_COMM_WORLD, &n);
      return std::to_string(n);
    }() + "/";
    if (mp_world::world_rank == 0) std::filesystem::create_directories(dir);
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::pseudo_dir = fixed_text(dir, 256);
    io_files::pseudo_dir_saved = std::string(256, ' ');
    read_pseudo_mod::printout_flag = false;
    cell_base::alat = alat;
    cell_base::omega = omega;
    cell_base::tpiba = 2.0 * pi / alat;
    cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
    magnetic_settings::lspinorb = false;
    interpolation_tables::spline_ps = false;
  }
  void TearDown() override {
    file_units::close(read_pseudo_mod::pseudo_unit);
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
    reset_functional();
    io_files::species_file.fill(fixed_text("UPF", 256));
    magnetic_settings::lspinorb = false;
    interpolation_tables::spline_ps = false;
    mp_bands::bgrp_comm = MPI_COMM_NULL;
    MPI_Barrier(MPI_COMM_WORLD);
  }
  // Writes the species' files (rank 0), reads them on every process, places the atoms.
  void read(const std::vector<upf_test::node>& docs, std::vector<int> ityp) {
    for (std::size_t k = 0; k < docs.size(); ++k) {
      const std::string name = "sp" + std::to_string(k + 1) + ".upf";
      if (mp_world::world_rank == 0) upf_test::write_file(dir + name, docs[k]);
      io_files::species_file[k] = fixed_text(name, 256);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    ions_base::nsp = static_cast<int>(docs.size());
    read_pseudo_mod::readpp("none", false);
    ions_base::nat = static_cast<int>(ityp.size());
    ions_base::ityp.allocate(ions_base::nat);
    for (int na = 1; na <= ions_base::nat; ++na) ions_base::ityp(na) = ityp[na - 1];
  }
  static upf_test::node ultrasoft(upf_test::build_options o = {}) {
    o.ultrasoft = true;
    return upf_test::make_upf(boron(), o);
  }
};

}  // namespace

TEST_F(Tables, UltrasoftSpeciesAgainstClosedForms) {
  read({ultrasoft(), upf_test::make_upf(nitrogen())}, {2, 1, 2, 1});
  build(MPI_COMM_WORLD);
  ASSERT_EQ(interpolation_tables::nqx, 504);
  const auto& u = upf(1);
  const upf_test::species b = boron();

  // Index maps: s, s, p(3) for species 1; offsets species by species, atoms in input order.
  const int indv[5] = {1, 2, 3, 3, 3}, nhtol[5] = {0, 0, 1, 1, 1}, lm[5] = {1, 1, 2, 3, 4};
  for (int ih = 1; ih <= 5; ++ih) {
    EXPECT_EQ(uspp::indv(ih, 1), indv[ih - 1]);
    EXPECT_EQ(uspp::nhtol(ih, 1), nhtol[ih - 1]);
    EXPECT_EQ(uspp::nhtolm(ih, 1), lm[ih - 1]);
  }
  EXPECT_EQ(uspp::indv_ijkb0(2), 0);
  EXPECT_EQ(uspp::indv_ijkb0(4), 5);
  EXPECT_EQ(uspp::indv_ijkb0(1), 10);
  EXPECT_EQ(uspp::indv_ijkb0(3), 14);
  int ijv = 0;
  for (int ih = 1; ih <= 5; ++ih)
    for (int jh = ih; jh <= 5; ++jh) {
      ++ijv;
      EXPECT_EQ(uspp::ijtoh(ih, jh, 1), ijv);
      EXPECT_EQ(uspp::ijtoh(jh, ih, 1), ijv);
    }
  EXPECT_EQ(uspp::ijtoh(5, 1, 2), -1);  // species 2 has 4 beta functions
  EXPECT_EQ(uspp::ijtoh(4, 4, 2), 10);

  // Bare coefficients: dij between beta functions of equal l and m, zero across.
  for (int ih = 1; ih <= 5; ++ih)
    for (int jh = 1; jh <= 5; ++jh) {
      const bool same = nhtol[ih - 1] == nhtol[jh - 1] && lm[ih - 1] == lm[jh - 1];
      EXPECT_EQ(uspp::dvan(ih, jh, 1), same ? u.dij(indv[ih - 1], indv[jh - 1]) : 0.0);
    }
  EXPECT_EQ(uspp::dvan(1, 2, 1), 0.6);

  // Projector table: 4 pi/sqrt(omega) times the transforms of the normalized GTH projectors
  // (the file's projectors stop at 6 bohr, which costs a few 1e-6).
  for (int nb = 1; nb <= 3; ++nb) {
    const auto& p = b.proj[nb - 1];
    const double a = p.l + (4.0 * p.i - 1.0) / 2.0;
    const double norm = 4 * pi / std::sqrt(omega) * std::sqrt(2.0 / std::tgamma(a));
    for (int iq = 1; iq <= interpolation_tables::nqx; iq += 7) {
      const double q = (iq - 1) * dq;
      const double exact = norm * (p.i == 1 ? gauss_l2(p.l, 0.5, q) : gauss_l4(p.l, q));
      ASSERT_NEAR(tab(iq, nb, 1), exact, 3e-6) << nb << " " << q;
    }
  }

  // Augmentation: Q_ij(r) = qqq(i, j) 4/(sqrt(pi) a^3) r^2 exp(-r^2/a^2), a = 0.9.
  const double aq = 0.9, p = 1.0 / (aq * aq);
  const double tpiba = cell_base::tpiba;
  auto pair = [](int nb, int mb) {
    return std::max(nb, mb) * (std::max(nb, mb) - 1) / 2 + std::min(nb, mb);
  };
  for (int iq = 1; iq <= interpolation_tables::nqxq; iq += 11) {
    const double q = (iq - 1) * dq * tpiba;
    for (int nb = 1; nb <= 3; ++nb)
      for (int mb = nb; mb <= 3; ++mb) {
        const int l1 = u.lll(nb), l2 = u.lll(mb);
        const double amp = u.qqq(nb, mb) * 4.0 / (std::sqrt(pi) * aq * aq * aq) * 4 * pi / omega;
        for (int L = 0; L <= 2; ++L) {
          const bool allowed = L >= std::abs(l1 - l2) && L <= l1 + l2 && (l1 + l2 + L) % 2 == 0;
          const double v = qrad(iq, pair(nb, mb), L + 1, 1);
          if (!allowed || u.qqq(nb, mb) == 0.0) {
            ASSERT_EQ(v, 0.0) << nb << mb << L;
          } else if (L == 0) {
            ASSERT_NEAR(v, amp * gauss_l2(0, p, q), 1e-9) << nb << mb << " " << q;
          } else {
            // L = 2 of the p-p pair: an independent quadrature on a uniform grid.
            double s = 0.0;
            const int n = 4000;
            const double h = 8.0 / n;
            for (int k = 0; k <= n; ++k) {
              const double r = k * h, w = (k == 0 || k == n) ? 1.0 : (k % 2 ? 4.0 : 2.0);
              s += w * r * r * std::exp(-p * r * r) * std::sph_bessel(2, q * r);
            }
            ASSERT_NEAR(v, amp * s * h / 3.0, 1e-9) << q;
          }
        }
      }
  }
  // The norm-conserving species has no augmentation.
  for (double x : fview<const double, 3>(qrad.view().column(2))) ASSERT_EQ(x, 0.0);

  // qq: the integrals of the augmentation functions between beta functions of equal l and m,
  // and omega Q_ij(G = 0) from qvan2.
  farray<double, 2> g0(3, 1), ylm(1, uspp_param::lmaxq * uspp_param::lmaxq);
  farray<double, 1> gg0(1), q0(1);
  farray<cplx, 1> qg(1);
  ylmr2(uspp_param::lmaxq * uspp_param::lmaxq, 1, g0.view(), gg0.view(), ylm.view());
  for (int ih = 1; ih <= 5; ++ih)
    for (int jh = 1; jh <= 5; ++jh) {
      const bool same = lm[ih - 1] == lm[jh - 1];
      EXPECT_NEAR(uspp::qq(ih, jh, 1), same ? u.qqq(indv[ih - 1], indv[jh - 1]) : 0.0, 1e-10)
          << ih << jh;
      qvan2(1, ih, jh, 1, q0.view(), qg.view(), ylm.view());
      EXPECT_NEAR(omega * qg(1).real(), uspp::qq(ih, jh, 1), 1e-14);
      EXPECT_EQ(uspp::qq(2, ih, 2), 0.0);
    }
  EXPECT_NEAR(uspp::qq(1, 2, 1), 0.1 / 3.0, 1e-10);

  // Atomic wavefunctions: Slater orbitals (as read, possibly renormalized by the reader).
  for (int n = 1; n <= 2; ++n) {
    const auto& o = b.orb[n - 1];
    const double scale = u.chi(100, n) / upf_test::slater(o, u.r(100));
    double fact = 1.0;
    for (int k = 2; k <= 2 * o.l + 2; ++k) fact *= k;
    const double nrm = std::sqrt(std::pow(2.0 * o.alpha, 2 * o.l + 3) / fact);
    for (int iq = 1; iq <= interpolation_tables::nqx; iq += 5) {
      const double q = (iq - 1) * dq;
      const double exact = scale * nrm * 4 * pi / std::sqrt(omega) * slater_l2(o.l, o.alpha, q);
      ASSERT_NEAR(tab_at(iq, n, 1), exact, 1e-8) << n << " " << q;
    }
  }
  EXPECT_GT(tab_at(1, 1, 1), 0.0);
  EXPECT_EQ(tab_at(1, 2, 1), 0.0);  // q = 0: only l = 0
  for (int iq = 1; iq <= interpolation_tables::nqx; ++iq) {
    ASSERT_EQ(tab_at(iq, 3, 1), 0.0);  // negative occupation
    ASSERT_EQ(tab_at(iq, 2, 2), 0.0);  // beyond the species' wavefunctions
    ASSERT_EQ(tab_at(iq, 3, 2), 0.0);
  }
}

TEST_F(Tables, AugmentationByLAgainstClosedForms) {
  upf_test::build_options o;
  o.q_with_l = true;
  read({ultrasoft(o)}, {1});
  build(MPI_COMM_WORLD);
  const auto& u = upf(1);
  // Q_ij^L(r) = (0.1 + L) r^(L+2) exp(-r^2/0.8) / (i + j) for the allowed L.
  for (int iq = 1; iq <= interpolation_tables::nqxq; iq += 13) {
    const double q = (iq - 1) * dq * cell_base::tpiba;
    for (int nb = 1; nb <= 3; ++nb)
      for (int mb = nb; mb <= 3; ++mb) {
        const int l1 = u.lll(nb), l2 = u.lll(mb), ijv = mb * (mb - 1) / 2 + nb;
        for (int L = 0; L <= 2; ++L) {
          const bool allowed = L >= std::abs(l1 - l2) && L <= l1 + l2 && (l1 + l2 + L) % 2 == 0;
          const double exact =
              allowed ? 4 * pi / omega * (0.1 + L) / (nb + mb) * gauss_l2(L, 1.25, q) : 0.0;
          ASSERT_NEAR(qrad(iq, ijv, L + 1, 1), exact, 1e-10) << nb << mb << L << " " << q;
        }
      }
  }
}

TEST_F(Tables, InnerPolynomialReplacesThePointsInsideRinner) {
  upf_test::build_options o;
  o.nqf = 3;
  read({ultrasoft(o)}, {1});
  build(MPI_COMM_WORLD);
  const auto& u = upf(1);
  const auto& grid = read_pseudo_mod::rgrid(1);
  // At q = 0 the L = 0 entry is 4 pi/omega times the integral of the function, with the
  // polynomial r^2 sum c_i r^(2(i-1)) inside rinner(1) and the tabulated one outside.
  ASSERT_GT(u.rinner(1), grid.r(1));
  for (int nb = 1; nb <= 2; ++nb)
    for (int mb = nb; mb <= 2; ++mb) {
      const int ijv = mb * (mb - 1) / 2 + nb;
      std::vector<double> f(u.kkbeta);
      int inside = 0;
      for (int ir = 1; ir <= u.kkbeta; ++ir) {
        const double r = grid.r(ir);
        if (r < u.rinner(1)) {
          ++inside;
          double s = 0.0;
          for (int i = 1; i <= u.nqf; ++i) s += u.qfcoef(i, 1, nb, mb) * std::pow(r, 2 * (i - 1));
          f[ir - 1] = r * r * s;
        } else {
          f[ir - 1] = u.qfunc(ir, ijv);
        }
      }
      ASSERT_GT(inside, 10);
      double s = 0.0;
      simpson(u.kkbeta, fview<const double, 1>(f.data(), u.kkbeta), grid.rab, s);
      EXPECT_NEAR(qrad(1, ijv, 1, 1), 4 * pi / omega * s, 1e-14) << nb << mb;
      // ... which differs from the plain integral of the tabulated function.
      for (int ir = 1; ir <= inside; ++ir) f[ir - 1] = u.qfunc(ir, ijv);
      double plain = 0.0;
      simpson(u.kkbeta, fview<const double, 1>(f.data(), u.kkbeta), grid.rab, plain);
      EXPECT_GT(std::abs(4 * pi / omega * (plain - s)), 1e-9);
    }
}

TEST_F(Tables, NormConservingSpeciesOnlyLeaveAugmentationZero) {
  read({upf_test::make_upf(nitrogen())}, {1, 1});
  ASSERT_FALSE(uspp::okvan);
  uspp::ap.fill(1.0);
  build(MPI_COMM_WORLD);
  for (double x : qrad) ASSERT_EQ(x, 0.0);
  for (double x : uspp::qq) ASSERT_EQ(x, 0.0);
  for (double x : uspp::ap) ASSERT_EQ(x, 0.0);  // cleared, and the table is not built
  EXPECT_EQ(uspp::dvan(1, 1, 1), upf(1).dij(1, 1));
  EXPECT_EQ(uspp::dvan(3, 3, 1), upf(1).dij(2, 2));
  EXPECT_EQ(uspp::dvan(2, 3, 1), 0.0);
  EXPECT_EQ(uspp::indv_ijkb0(2), 4);
}

TEST_F(Tables, SameTablesOnEveryProcessCount) {
  read({ultrasoft(), upf_test::make_upf(nitrogen())}, {1, 2, 1});
  // Every process alone (each holds G = 0), then all of them sharing the q points. The
  // Clebsch-Gordan table draws its directions from the shared random sequence: the same start.
  random_numbers::randy(777);
  const tables alone = build(MPI_COMM_SELF);
  random_numbers::randy(777);
  const tables shared = build(MPI_COMM_WORLD);
  auto same = [](const auto& a, const auto& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t k = 0; k < a.size(); ++k)
      ASSERT_EQ(a.data()[k], b.data()[k]) << what << " element " << k;
  };
  same(alone.tab, shared.tab, "tab");
  same(alone.qrad, shared.qrad, "qrad");
  same(alone.qq, shared.qq, "qq");
  same(alone.tab_at, shared.tab_at, "tab_at");
  same(alone.dvan, shared.dvan, "dvan");
  // And the same on every process: rank 0's tables broadcast and compared.
  tables root = shared;
  mp::mp_bcast(root.tab, 0, MPI_COMM_WORLD);
  mp::mp_bcast(root.qrad, 0, MPI_COMM_WORLD);
  mp::mp_bcast(root.qq, 0, MPI_COMM_WORLD);
  mp::mp_bcast(root.tab_at, 0, MPI_COMM_WORLD);
  same(root.tab, shared.tab, "tab");
  same(root.qrad, shared.qrad, "qrad");
  same(root.qq, shared.qq, "qq");
  same(root.tab_at, shared.tab_at, "tab_at");
}

TEST_F(Tables, SplineSecondDerivatives) {
  read({ultrasoft()}, {1});
  interpolation_tables::spline_ps = true;
  build(MPI_COMM_WORLD);
  const int nqx = interpolation_tables::nqx;
  std::vector<double> x(nqx), d2(nqx);
  for (int iq = 1; iq <= nqx; ++iq) x[iq - 1] = (iq - 1) * dq;
  for (int nb = 1; nb <= 3; ++nb) {
    const double d1 = (tab(2, nb, 1) - tab(1, nb, 1)) / dq;
    splinelib::spline(x, splinelib::in_vec(&tab(1, nb, 1), nqx), 0.0, d1, d2);
    for (int iq = 1; iq <= nqx; ++iq)
      ASSERT_EQ(interpolation_tables::tab_d2y(iq, nb, 1), d2[iq - 1]);
  }
  // Away from the ends they are the second derivative of the s projector's transform,
  // C (q^2 - 1) exp(-q^2/2).
  const double c =
      4 * pi / std::sqrt(omega) * std::sqrt(2.0 / std::tgamma(1.5)) * std::sqrt(pi / 2);
  for (int iq = 40; iq <= nqx - 40; iq += 3) {
    const double q = (iq - 1) * dq;
    ASSERT_NEAR(interpolation_tables::tab_d2y(iq, 1, 1), c * (q * q - 1) * std::exp(-q * q / 2),
                1e-4)
        << q;
  }
}

TEST_F(Tables, AugmentationChannelsClampedToTheRun) {
  read({ultrasoft()}, {1});
  const tables plain = build(MPI_COMM_WORLD);
  upf(1).nqlc = 9;
  const tables more = build(MPI_COMM_WORLD);
  EXPECT_EQ(upf(1).nqlc, uspp_param::lmaxq);
  for (std::size_t k = 0; k < plain.qrad.size(); ++k)
    ASSERT_EQ(plain.qrad.data()[k], more.qrad.data()[k]);
  upf(1).nqlc = -2;
  build(MPI_COMM_WORLD);
  EXPECT_EQ(upf(1).nqlc, 0);
  for (double v : qrad) ASSERT_EQ(v, 0.0);
}

TEST_F(Tables, AnalyticSpeciesKeepAZeroProjectorTable) {
  read({ultrasoft(), upf_test::make_upf(nitrogen())}, {1, 2});
  upf(2).analytic_gth = true;
  interpolation_tables::spline_ps = true;
  build(MPI_COMM_WORLD);
  for (double v : fview<const double, 2>(tab.view().column(2))) ASSERT_EQ(v, 0.0);
  for (double v : fview<const double, 2>(interpolation_tables::tab_d2y.view().column(2)))
    ASSERT_EQ(v, 0.0);
  EXPECT_NE(tab(1, 1, 1), 0.0);
  upf(2).analytic_gth = false;
}

TEST_F(Tables, SpinOrbitRun) {
  // A species without spin-orbit data: its coefficients in the spin-diagonal blocks only.
  read({ultrasoft()}, {1});
  magnetic_settings::lspinorb = true;
  build(MPI_COMM_WORLD);
  for (int ih = 1; ih <= 5; ++ih)
    for (int jh = 1; jh <= 5; ++jh) {
      EXPECT_EQ(uspp::dvan_so(ih, jh, 1, 1), uspp::dvan_so(ih, jh, 4, 1));
      EXPECT_EQ(uspp::dvan_so(ih, jh, 2, 1), cplx(0.0));
      EXPECT_EQ(uspp::dvan_so(ih, jh, 3, 1), cplx(0.0));
      EXPECT_EQ(uspp::qq_so(ih, jh, 1, 1), cplx(uspp::qq(ih, jh, 1)));
      EXPECT_EQ(uspp::qq_so(ih, jh, 4, 1), cplx(uspp::qq(ih, jh, 1)));
      EXPECT_EQ(uspp::qq_so(ih, jh, 2, 1), cplx(0.0));
    }
  EXPECT_EQ(uspp::dvan_so(1, 2, 1, 1), cplx(0.6));
  EXPECT_NEAR(uspp::qq_so(1, 2, 4, 1).real(), 0.1 / 3.0, 1e-10);
}

// Boron with both p channels, j = 1/2 and 3/2, as two projectors of the same radius.
upf_test::species boron_fully_relativistic() {
  upf_test::species s = boron();
  s.proj = {{0, 1, 1.0}, {0, 2, 1.0}, {1, 1, 1.0}, {1, 1, 1.0}};
  s.h = {1.5, 0.3, 0.0, 0.0, 0.3, -0.7, 0.0, 0.0, 0.0, 0.0, 0.9, 0.0, 0.0, 0.0, 0.0, 0.8};
  s.jjj = {0.5, 0.5, 0.5, 1.5};
  return s;
}

// The spin-orbit coefficients of one projector, a matrix over (m, spin), are the projector on
// its j subspace: Hermitian, idempotent, trace 2j + 1; the two j of one l add to the identity.
// The spin blocks of the augmentation integrals follow: within one j the integral times that
// projector, between different j zero.
TEST_F(Tables, SpinOrbitCoefficientsOfAFullyRelativisticSpecies) {
  upf_test::build_options o;
  o.spin_orbit = true;
  o.ultrasoft = true;
  read({upf_test::make_upf(boron_fully_relativistic(), o)}, {1});
  ASSERT_TRUE(upf(1).has_so);
  magnetic_settings::lspinorb = true;
  build(MPI_COMM_WORLD);
  const auto& F = spin_orbit::fcoef;
  // Beta functions of each projector: s 1, s 2, p 1/2 (3..5), p 3/2 (6..8).
  const int first[4] = {1, 2, 3, 6}, size[4] = {1, 1, 3, 3};
  const double jv[4] = {0.5, 0.5, 0.5, 1.5};
  for (int b = 0; b < 4; ++b) {
    const int n = size[b];
    auto M = [&](int r, int c) {  // r, c in 0..2n-1: index m + n * (spin - 1)
      return F(first[b] + r % n, first[b] + c % n, r / n + 1, c / n + 1, 1);
    };
    cplx trace = 0.0;
    for (int r = 0; r < 2 * n; ++r) {
      trace += M(r, r);
      for (int c = 0; c < 2 * n; ++c) {
        EXPECT_NEAR(std::abs(M(r, c) - std::conj(M(c, r))), 0.0, 1e-14);
        cplx sq = 0.0;
        for (int k = 0; k < 2 * n; ++k) sq += M(r, k) * M(k, c);
        EXPECT_NEAR(std::abs(sq - M(r, c)), 0.0, 1e-14) << b << " " << r << " " << c;
      }
    }
    EXPECT_NEAR(trace.real(), 2 * jv[b] + 1, 1e-13) << b;
    EXPECT_NEAR(trace.imag(), 0.0, 1e-14);
  }
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < 3; ++c)
      for (int x = 1; x <= 2; ++x)
        for (int y = 1; y <= 2; ++y) {
          const cplx sum = F(3 + a, 3 + c, x, y, 1) + F(6 + a, 6 + c, x, y, 1);
          EXPECT_NEAR(std::abs(sum - cplx(a == c && x == y ? 1.0 : 0.0)), 0.0, 1e-14);
          // Different projectors keep no coefficients.
          EXPECT_EQ(F(3 + a, 6 + c, x, y, 1), cplx(0.0));
        }
  // Bare coefficients in the spin blocks: D of the projector times its coefficients.
  EXPECT_NEAR(std::abs(uspp::dvan_so(7, 8, 2, 1) - 1.6 * F(7, 8, 1, 2, 1)), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(uspp::dvan_so(3, 3, 1, 1) - 1.8 * F(3, 3, 1, 1, 1)), 0.0, 1e-15);
  // The spin blocks of qq, from the table and from transform_qq_so.
  const int nhm = uspp_param::nh_max;
  farray<cplx, 3> q(nhm, nhm, 1);
  for (int j = 1; j <= nhm; ++j)
    for (int i = 1; i <= nhm; ++i) q(i, j, 1) = uspp::qq(i, j, 1);
  farray<cplx, 4> qso(nhm, nhm, 4, 1);
  spin_orbit::transform_qq_so(q.view(), qso.view(), true);
  auto proj_of = [&](int ih) { return ih <= 2 ? ih - 1 : (ih <= 5 ? 2 : 3); };
  for (int kh = 1; kh <= 8; ++kh)
    for (int lh = 1; lh <= 8; ++lh)
      for (int x = 1; x <= 2; ++x)
        for (int y = 1; y <= 2; ++y) {
          const int bk = proj_of(kh), bl = proj_of(lh);
          cplx want = 0.0;
          if (jv[bk] == jv[bl] && size[bk] == size[bl]) {
            // The radial integral of the pair times the projector of their j.
            const double qrad_pair = uspp::qq(first[bk], first[bl], 1);
            want = qrad_pair * F(kh, first[bk] + (lh - first[bl]), x, y, 1);
          }
          const int ijs = 2 * (x - 1) + y;
          EXPECT_NEAR(std::abs(qso(kh, lh, ijs, 1) - want), 0.0, 1e-14) << kh << " " << lh;
          EXPECT_NEAR(std::abs(uspp::qq_so(kh, lh, ijs, 1) - want), 0.0, 1e-14);
        }
  // Norm-conserving species keep zero blocks.
  upf(1).is_ultrasoft = false;
  spin_orbit::transform_qq_so(q.view(), qso.view(), true);
  for (int ijs = 1; ijs <= 4; ++ijs) EXPECT_EQ(qso(1, 1, ijs, 1), cplx(0.0));
}

TEST_F(Tables, MissingArraysStopTheRun) {
  read({ultrasoft()}, {1});
  build(MPI_COMM_WORLD);
  tab.deallocate();
  expect_fatal([] { init_us_1(); }, "init_us_1", "tab not allocated with its run sizes", 1);
  tab_at.deallocate();
  expect_fatal([] { init_at_1(); }, "init_at_1", "tab_at not allocated with its run sizes", 1);
}

TEST_F(Tables, LocalPotentialOfEverySpecies) {
  // A tabulated GTH local part (numerical) and a bare Coulomb ion (no radial potential).
  upf_test::build_options coulomb;
  coulomb.coulomb = true;
  read({ultrasoft(), upf_test::make_upf(upf_test::hydrogen(), coulomb)}, {1, 2});
  ASSERT_EQ(upf(2).vloc.size(), 0u);
  std::vector<double> shells = {0.0, 0.3, 1.0, 4.0, 9.5, 20.0};
  const int ngl = static_cast<int>(shells.size());
  gvect::ngl = ngl;
  gvect::gshell_sq = fview<double, 1>(shells.data(), ngl);
  local_potential::vloc.allocate(ngl, 2);
  init_vloc();
  // GTH local part in reciprocal space (Hartree, here doubled): x = (G rloc)^2,
  // -4 pi Z e^(-x/2)/(omega G^2) + (2 pi)^(3/2) rloc^3 e^(-x/2) (C1 + C2 (3 - x))/omega.
  const upf_test::species b = boron();
  for (int k = 1; k <= ngl; ++k) {
    const double g2 = shells[k - 1] * cell_base::tpiba2, x = g2 * b.rloc * b.rloc;
    const double poly = std::pow(2 * pi, 1.5) * std::pow(b.rloc, 3) * (b.c[0] + b.c[1] * (3 - x));
    const double exact = k == 1 ? 2 * (2 * pi * b.zion * b.rloc * b.rloc + poly) / omega
                                : 2 * std::exp(-x / 2) * (-4 * pi * b.zion / g2 + poly) / omega;
    // At G = 0 the mesh misses the Z e^2 r^2/2 of its first interval, about 1e-9 here.
    EXPECT_NEAR(local_potential::vloc(k, 1), exact, 1e-8 * std::abs(exact) + (k == 1 ? 3e-9 : 0.0))
        << k;
    EXPECT_NEAR(local_potential::vloc(k, 2), k == 1 ? 0.0 : -8 * pi / (omega * g2), 1e-15) << k;
  }
  local_potential::vloc.deallocate();
  gvect::ngl = 0;
  gvect::gshell_sq = {};
}
