// PAW one-centre exact exchange on the dataset of paw_test_dataset.hpp: the kernels against a
// direct radial double integral of the pair densities, the symmetries of the symmetrized
// kernel, zero kernels of a species without PAW, and the energy and D-coefficient contractions
// against each other (the derivative relation <psi|dD> = -weight E).
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "groundstate/exx/paw_exx.hpp"
#include "runtime/mp_bands.hpp"
#include "tests/groundstate/paw_test_dataset.hpp"

using namespace sorvane;
using namespace paw_test;
using cplx = std::complex<double>;
namespace pe = paw_exx;

namespace {

constexpr double pi = std::numbers::pi;

// The message of the fatal stop inside call ("" when it returned).
template <class F>
std::string stop_of_paw(F&& call) {
  try {
    call();
  } catch (const fatal_stop_error& e) {
    return e.info.message;
  }
  return "";
}

class PawExx : public testing::Test {
 protected:
  void SetUp() override { set_run(2, "PZ", 1); }
  void TearDown() override {
    pe::paw_destroy_keeq();
    uspp::indv_ijkb0.deallocate();
    clear_run();
  }
};

// 2 sum_lm e2 4 pi/(2l+1) int int rho_a(r) rho_b(r') r<^l / r>^(l+1) dr dr', trapezoids in the
// mesh variable over the whole mesh.
double direct_kernel(int ih, int jh, int kh, int lh, bool ae) {
  const auto& u = uspp_param::upf(1);
  const auto& g = read_pseudo_mod::rgrid(1);
  const int m = u.mesh_size, L = u.l_max_rho + 1;
  const paw_variables::paw_info info{-1, 1, m, u.number_of_proj, L, 0};
  farray<double, 2> a(m, L * L), b(m, L * L);
  const auto pf = ae ? u.paw.ae_products.view() : u.paw.ps_products.view();
  const auto aug = ae ? fview<const double, 3>() : u.qfunc_by_l.view();
  pe::paw_rho_lm_ij(info, ih, jh, pf, a.view(), aug);
  pe::paw_rho_lm_ij(info, kh, lh, pf, b.view(), aug);
  double total = 0.0;
  for (int lm = 1; lm <= L * L; ++lm) {
    const int l = static_cast<int>(std::sqrt(lm - 1.0) + 1e-9);
    double s = 0.0;
    for (int r = 1; r <= m; ++r) {
      const double wa = g.rab(r) * (r == 1 || r == m ? 0.5 : 1.0) * a(r, lm);
      if (wa == 0.0) continue;
      for (int q = 1; q <= m; ++q) {
        const double wb = g.rab(q) * (q == 1 || q == m ? 0.5 : 1.0) * b(q, lm);
        if (wb == 0.0) continue;
        const double lo = std::min(g.r(r), g.r(q)), hi = std::max(g.r(r), g.r(q));
        s += wa * wb * std::pow(lo, l) / std::pow(hi, l + 1);
      }
    }
    total += 2.0 * 2.0 * 4.0 * pi / (2 * l + 1) * s;
  }
  return total;
}

}  // namespace

TEST_F(PawExx, KernelsAgainstDirectDoubleIntegrals) {
  const int nh = uspp_param::nh(1);
  ASSERT_GE(nh, 4);
  farray<double, 4> ae(nh, nh, nh, nh), ps(nh, nh, nh, nh);
  pe::paw_keeq("AE", 1, ae.view());
  pe::paw_keeq("PS", 1, ps.view());
  // s-s, s-p and p-p pairs with different multipoles.
  const int tuples[][4] = {{1, 1, 1, 1}, {1, 2, 1, 2}, {2, 2, 3, 3}, {2, 3, 2, 3}, {1, 4, 4, 1}};
  for (const auto& t : tuples) {
    for (bool is_ae : {true, false}) {
      const double direct = direct_kernel(t[0], t[1], t[2], t[3], is_ae);
      const double got = (is_ae ? ae : ps)(t[0], t[1], t[2], t[3]);
      EXPECT_NEAR(got, direct, 2e-3 * std::abs(direct) + 1e-10)
          << (is_ae ? "AE " : "PS ") << t[0] << t[1] << t[2] << t[3];
    }
  }
  EXPECT_EQ(stop_of_paw([&] { pe::paw_keeq("XX", 1, ae.view()); }),
            "can only do all-electron or pseudo");
}

TEST_F(PawExx, SymmetrizedKernelSymmetriesAndNonPawSpecies) {
  pe::paw_init_keeq();
  ASSERT_TRUE(pe::keeq_built);
  const int nh = uspp_param::nh(1);
  const auto& k = pe::ke(1).k;
  double largest = 0.0;
  for (int l = 1; l <= nh; ++l)
    for (int c = 1; c <= nh; ++c)
      for (int j = 1; j <= nh; ++j)
        for (int i = 1; i <= nh; ++i) {
          largest = std::max(largest, std::abs(k(i, j, c, l)));
          EXPECT_NEAR(k(i, j, c, l), k(c, l, i, j), 1e-12);
          EXPECT_NEAR(k(i, j, c, l), k(j, i, l, c), 1e-12);
        }
  EXPECT_GT(largest, 1e-5);  // the test dataset has close AE and PS waves
  // A second call keeps the kernel.
  const double before = k(1, 1, 1, 1);
  pe::paw_init_keeq();
  EXPECT_EQ(pe::ke(1).k(1, 1, 1, 1), before);
  // A species without PAW: zero kernels.
  uspp_param::upf(1).is_paw = false;
  farray<double, 4> z(nh, nh, nh, nh);
  z.fill(7.0);
  pe::paw_keeq("AE", 1, z.view());
  for (long n = 0; n < static_cast<long>(z.size()); ++n) EXPECT_EQ(z.data()[n], 0.0);
  uspp_param::upf(1).is_paw = true;
}

TEST_F(PawExx, EnergyAndCoefficientsAreConsistent) {
  const int nh = uspp_param::nh(1), nat = ions_base::nat, nkb = nh * nat;
  uspp::indv_ijkb0.allocate(nat);
  for (int na = 1; na <= nat; ++na) uspp::indv_ijkb0(na) = (na - 1) * nh;
  farray<cplx, 1> phi(nkb), psi(nkb), deexx(nkb);
  EXPECT_EQ(stop_of_paw([&] { pe::paw_xx_energy(phi.view(), psi.view()); }),
            "you have to initialize paw keeq before");
  EXPECT_EQ(stop_of_paw([&] { pe::paw_newdxx(1.0, phi.view(), psi.view(), deexx.view()); }),
            "you have to initialize paw keeq before");
  pe::paw_init_keeq();
  // The contractions are made on the first process of each band group: here the world is one
  // band group.
  mp_bands::bgrp_rank = mp_images::image_rank;
  for (int n = 1; n <= nkb; ++n) {
    phi(n) = cplx(std::cos(0.7 * n), 0.3 * std::sin(1.3 * n));
    psi(n) = cplx(0.5 - 0.1 * n, std::cos(2.1 * n));
  }
  const double e = pe::paw_xx_energy(phi.view(), psi.view());
  deexx.fill(0.0);
  const double weight = 0.37;
  pe::paw_newdxx(weight, phi.view(), psi.view(), deexx.view());
  if (mp_images::image_rank == 0) {
    // Direct contraction with the kernel of each atom.
    double direct = 0.0;
    const auto& k = pe::ke(1).k;
    for (int na = 1; na <= nat; ++na) {
      const int o = (na - 1) * nh;
      for (int l = 1; l <= nh; ++l)
        for (int c = 1; c <= nh; ++c)
          for (int j = 1; j <= nh; ++j)
            for (int i = 1; i <= nh; ++i)
              direct += (0.5 * k(i, j, c, l) * std::conj(psi(o + i)) * phi(o + j) * psi(o + c) *
                         std::conj(phi(o + l)))
                            .real();
    }
    EXPECT_NEAR(e, direct, 1e-12 * std::abs(direct));
    EXPECT_GT(std::abs(e), 1e-6);
    cplx projected = 0.0;
    for (int n = 1; n <= nkb; ++n) projected += std::conj(psi(n)) * deexx(n);
    EXPECT_NEAR(projected.real(), -weight * e, 1e-12 * std::abs(e));
  } else {
    EXPECT_EQ(e, 0.0);
    for (int n = 1; n <= nkb; ++n) EXPECT_EQ(deexx(n), cplx(0.0));
  }
  // Without PAW in the run the coefficients stay.
  paw_variables::paw_enabled = false;
  deexx.fill(0.0);
  pe::paw_newdxx(weight, phi.view(), psi.view(), deexx.view());
  for (int n = 1; n <= nkb; ++n) EXPECT_EQ(deexx(n), cplx(0.0));
  paw_variables::paw_enabled = true;
  mp_bands::bgrp_rank = 0;
}
