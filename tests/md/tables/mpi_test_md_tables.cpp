// The pseudopotential tables of swirl against closed forms: the tabulated GTH species (silicon,
// hydrogen, carbon, oxygen) give the local part and the projectors of the analytic transforms
// (vloc_gth, mk_ffnl_gth) at every G vector of the Si8 sphere at 25 Ry, directly and from the
// tables; the Gaussian core charge and augmentation functions give their Gaussian transforms
// and moments; the index tables, counts, bare coefficients, the printout and the refusals.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "numeric/radial_integration.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/farray.hpp"
#include "tests/md/md_tables_setup.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace mdtab;

namespace {

// Every species in one run, one atom each.
species_set gth_four() {
  return {{"Si_gth_tab.upf", "H_gth_tab.upf", "C_gth_tab.upf", "O_gth_tab.upf"}, {1, 1, 1, 1}};
}

// The real harmonics of the first n dense G vectors.
farray<double, 2> ylm_of(int n, int nylm) {
  farray<double, 2> y(std::max(n, 1), nylm);
  ylmr2(nylm, n, gvect::g.view(), gvect::gg.view(), y.view());
  return y;
}

// Worst |vps + 4 pi rhops / G^2 - vloc_gth / 2| over this process's smooth G vectors other than
// 0, and worst |beta - ylm mk_ffnl_gth| over its wave-function G vectors, for every species.
std::pair<double, double> local_and_beta_errors() {
  const int ngms = gvecs::ngms, ngw = gvecw::ngw;
  double ev = 0.0, eb = 0.0;
  std::vector<double> vg(ngms + 1), q(ngw + 1), f(ngw + 1);
  for (int is = 1; is <= ions_base::nsp; ++is) {
    m_gth::vloc_gth(is, ions_base::zv[is - 1], cell_base::tpiba2, ngms, gvect::gg.view(),
                    cell_base::omega, fview<double, 1>(vg.data(), ngms));
    for (int ig = gvect::first_nonzero_g; ig <= ngms; ++ig) {
      const double whole = local_pseudo::vps(ig, is) + 4.0 * pi * local_pseudo::rhops(ig, is) /
                                                           (cell_base::tpiba2 * gvect::gg(ig));
      ev = std::max(ev, std::abs(whole - 0.5 * vg[ig - 1]));
    }
    const farray<double, 2> y = ylm_of(ngw, 16);
    for (int ig = 1; ig <= ngw; ++ig) q[ig - 1] = cell_base::tpiba * std::sqrt(gvect::gg(ig));
    for (int iv = 1; iv <= uspp_param::nh(is); ++iv) {
      const int ib = uspp::indv(iv, is);
      m_gth::mk_ffnl_gth(is, ib, ngw, fview<const double, 1>(q.data(), ngw),
                         fview<double, 1>(f.data(), ngw));
      // mk_ffnl_gth is twice the transform of the normalized projector (its own coefficients
      // are h / 2 in Ry, four times smaller than the tabulated 2 h).
      for (int ig = 1; ig <= ngw; ++ig)
        eb = std::max(eb, std::abs(cp_uspp::beta(ig, iv, is) -
                                   0.5 * y(ig, uspp::nhtolm(iv, is)) * f[ig - 1]));
    }
  }
  return {world_max(ev), world_max(eb)};
}

double core_closed(double amp, double d, double q) {  // 4 pi int r^2 rho_c j0(q r)
  return amp * std::pow(pi * d, 1.5) * std::exp(-q * q * d / 4.0);
}

}  // namespace

// The committed files hold the analytic functions of their species at every mesh point.
TEST(MdTables, FixturesTabulateTheAnalyticSpecies) {
  for (const auto& e : md_test_pseudos::all()) {
    SCOPED_TRACE(e.file);
    run r({{e.file}, {1}});
    const auto& u = uspp_param::upf(1);
    const auto& g = read_pseudo_mod::rgrid(1);
    ASSERT_EQ(u.number_of_proj, static_cast<int>(e.s.proj.size()));
    EXPECT_EQ(u.is_ultrasoft, e.o.ultrasoft);
    EXPECT_EQ(u.core_correction, e.o.core_correction);
    double worst = 0.0;
    for (int ir = 1; ir <= g.mesh; ++ir) {
      const double x = g.r(ir);
      worst = std::max(
          worst, std::abs(u.vloc(ir) - upf_test::gth_vloc(e.s, x)) / (1.0 + std::abs(u.vloc(ir))));
      for (int ib = 1; ib <= u.number_of_proj; ++ib) {
        const auto& p = e.s.proj[ib - 1];
        const double want = x < e.o.beta_cut * p.r * (1 - 1e-12) ? x * upf_test::gth_projector(p, x)
                                                                 : u.beta(ir, ib);
        worst = std::max(worst, std::abs(u.beta(ir, ib) - want));
        for (int jb = 1; jb <= u.number_of_proj; ++jb) {
          const double h = e.s.h[(jb - 1) * u.number_of_proj + ib - 1];
          EXPECT_DOUBLE_EQ(u.dij(ib, jb), 2.0 * h);
        }
      }
      if (u.core_correction)
        worst = std::max(
            worst, std::abs(u.core_charge(ir) - e.o.core_amp * std::exp(-x * x / e.o.core_d)));
    }
    EXPECT_LT(worst, 1e-13);
  }
}

// vps + 4 pi rhops / G^2 is the whole local part, half of vloc_gth (Ry); beta is ylm times
// mk_ffnl_gth / 2: to 1e-9 by direct integration, 1e-5 from the tables. rhops(0) = -zv / omega.
TEST(MdTables, LocalPartAndProjectorsEqualTheAnalyticTransforms) {
  const auto all = md_test_pseudos::all();
  for (bool tables : {false, true}) {
    SCOPED_TRACE(tables ? "tables" : "direct");
    run r(gth_four());
    for (int is = 1; is <= 4; ++is) add_gth_entry(is, all[is - 1].s);
    cutoffs::interpolation_tables_on = tables;
    // A table step of 0.02 bohr^-2: the p projectors, linear in |G| near 0, interpolate in
    // |G|^2 to 1.8e-5 at the smallest G of the cell with the default 0.05, to 3e-6 with this.
    cutoffs::refg = 0.02;
    cutoffs::set_interpolation_table_size(cutoffs::mmx, cutoffs::refg, ecutrho);
    pseudopotential_indexes_x();
    uspp::aainit(uspp_param::l_max_beta + 1);
    cp_uspp::beta.allocate(gvecw::ngw, uspp_param::nh_max, 4);
    cp_uspp::beta.fill(0.0);
    double eself = 0.0;
    if (tables) {
      compute_betagx_x(false);
      pseudopotential::build_pstab_x();
      interpolate_beta_x(false);
    } else {
      exact_beta_x(false);
    }
    formf(false, eself);
    const auto [ev, eb] = local_and_beta_errors();
    EXPECT_LT(ev, tables ? 1e-5 : 1e-9);
    EXPECT_LT(eb, tables ? 1e-5 : 1e-9);
    if (gvect::first_nonzero_g == 2) {
      for (int is = 1; is <= 4; ++is)
        EXPECT_NEAR(local_pseudo::rhops(1, is), -ions_base::zv[is - 1] / cell_base::omega, 1e-15);
    }
  }
}

// The core-charge transforms of the Gaussian core: on the box and dense G vectors, directly and
// from the tables, with the derivative table -d rhocg / d|G|.
TEST(MdTables, CoreChargeTransformsAreGaussian) {
  const auto e = md_test_pseudos::find("C_gth_nlcc_tab.upf");
  for (bool tables : {false, true}) {
    run r({{"Si_gth_tab.upf", "C_gth_nlcc_tab.upf"}, {1, 1}});
    cutoffs::interpolation_tables_on = tables;
    core::allocate_core(fft_base::dfft_dense.nnr, gvect::ngm, smallbox_gvec::ngb, 2);
    if (tables) pseudopotential::build_cctab_x();
    core_charge_ftr(true);
    const double a = e.o.core_amp, d = e.o.core_d, tol = tables ? 1e-7 : 1e-8;
    double eb = 0.0, eg = 0.0, ed = 0.0;
    for (int ig = 1; ig <= smallbox_gvec::ngb; ++ig) {
      const double q = small_box::tpibab * std::sqrt(smallbox_gvec::gb(ig));
      eb = std::max(eb, std::abs(core::rhocb(ig, 2) - core_closed(a, d, q) / small_box::omegab));
    }
    for (int ig = 1; ig <= gvect::ngm; ++ig) {
      const double q = cell_base::tpiba * std::sqrt(gvect::gg(ig));
      eg = std::max(eg, std::abs(core::rhocg(ig, 2) - core_closed(a, d, q) / cell_base::omega));
      ed = std::max(ed, std::abs(core::drhocg(ig, 2) -
                                 core_closed(a, d, q) * q * d / 2.0 / cell_base::omega));
    }
    EXPECT_LT(world_max(eb), 1e-8);
    EXPECT_LT(world_max(eg), tol);
    EXPECT_LT(world_max(ed), tol);
  }
}

// The synthetic ultrasoft species: radial transforms of its Gaussian Q_ij,L, Q_ij(G) on the box
// vectors (directly to 1e-8, from the tables to 1e-5), and qq = the integral of Q_ij,0 of the
// file; the s-s pairs are the plain Gaussian M exp(-G^2 d / 4) / omegab.
TEST(MdTables, AugmentationFunctionsAndOverlapsOfTheUltrasoftSpecies) {
  const auto e = md_test_pseudos::find("Si_us_gauss_tab.upf");
  const double d = e.o.q_decay;
  for (bool tables : {false, true}) {
    SCOPED_TRACE(tables ? "tables" : "direct");
    run r({{"Si_us_gauss_tab.upf", "C_gth_tab.upf"}, {1, 2}});
    cutoffs::interpolation_tables_on = tables;
    ASSERT_EQ(uspp_param::n_ultrasoft, 1);
    pseudopotential_indexes_x();
    uspp::aainit(uspp_param::l_max_beta + 1);
    const int nhm = uspp_param::nh_max, ngb = smallbox_gvec::ngb;
    qgb_mod::qgb.allocate(ngb, nhm * (nhm + 1) / 2, 2);
    uspp::qq.allocate(nhm, nhm, 2);
    uspp::qq.fill(0.0);
    const auto& u = uspp_param::upf(1);
    // Moments M_ijL of the file's functions: q_ij for L = 0 (PP_Q), others from the helper rule.
    auto moment = [&](int i, int j, int L) {
      if (L == 0) return u.qqq(i, j);
      return 0.05 / L / (i + j);
    };
    if (tables) {
      compute_qradx_x(false);
      // Table nodes: the closed transforms at |G| = sqrt((il - 1) refg).
      double et = 0.0;
      for (int i = 1; i <= 4; ++i)
        for (int j = i; j <= 4; ++j) {
          const int ij = j * (j - 1) / 2 + i, li = u.lll(i), lj = u.lll(j);
          for (int L = std::abs(li - lj); L <= li + lj; L += 2)
            for (int il = 1; il <= cutoffs::mmx; il += 7) {
              const double q = std::sqrt((il - 1) * cutoffs::refg);
              et = std::max(et, std::abs(betax::qradx(il, ij, L + 1, 1) -
                                         moment(i, j, L) * upf_test::q_gauss_transform(L, d, q)));
            }
        }
      EXPECT_LT(et, 1e-8);
      interpolate_qradb_x(false);
    } else {
      exact_qradb_x(false);
    }
    // Q_ij(G) from the closed radial forms and the Clebsch-Gordan table.
    farray<double, 2> ylmb(ngb, 9);
    ylmr2(9, ngb, smallbox_gvec::gxb.view(), smallbox_gvec::gb.view(), ylmb.view());
    double eq = 0.0, ess = 0.0;
    for (int iv = 1; iv <= uspp_param::nh(1); ++iv)
      for (int jv = iv; jv <= uspp_param::nh(1); ++jv) {
        const int ijv = jv * (jv - 1) / 2 + iv;
        const int ib = uspp::indv(iv, 1), jb = uspp::indv(jv, 1);
        const int lmi = uspp::nhtolm(iv, 1), lmj = uspp::nhtolm(jv, 1);
        for (int ig = 1; ig <= ngb; ++ig) {
          const double q = small_box::tpibab * std::sqrt(smallbox_gvec::gb(ig));
          cplx want = 0.0;
          for (int lp = 1; lp <= 9; ++lp) {
            const int L = lp == 1 ? 0 : lp <= 4 ? 1 : 2;
            if ((L + u.lll(ib) + u.lll(jb)) % 2 != 0) continue;
            const cplx ph = L == 0 ? cplx(1, 0) : L == 1 ? cplx(0, -1) : cplx(-1, 0);
            want += ph * uspp::ap(lp, lmi, lmj) * ylmb(ig, lp) * 4.0 * pi / small_box::omegab *
                    moment(std::min(ib, jb), std::max(ib, jb), L) *
                    upf_test::q_gauss_transform(L, d, q);
          }
          eq = std::max(eq, std::abs(qgb_mod::qgb(ig, ijv, 1) - want));
          if (u.lll(ib) == 0 && u.lll(jb) == 0)
            ess = std::max(
                ess, std::abs(qgb_mod::qgb(ig, ijv, 1) -
                              u.qqq(ib, jb) * std::exp(-q * q * d / 4.0) / small_box::omegab));
        }
      }
    EXPECT_LT(eq, tables ? 1e-5 : 1e-8);
    EXPECT_LT(ess, tables ? 1e-5 : 1e-8);
    // qq: the integral of the file's Q_ij,0 between projectors of one (l, m), 0 otherwise and
    // for the norm-conserving species.
    const auto& g = read_pseudo_mod::rgrid(1);
    for (int iv = 1; iv <= uspp_param::nh(1); ++iv)
      for (int jv = 1; jv <= uspp_param::nh(1); ++jv) {
        const int ib = uspp::indv(iv, 1), jb = uspp::indv(jv, 1);
        const int ij = std::max(ib, jb) * (std::max(ib, jb) - 1) / 2 + std::min(ib, jb);
        double integral = 0.0;
        if (uspp::nhtolm(iv, 1) == uspp::nhtolm(jv, 1)) {
          std::vector<double> f(g.mesh);
          for (int ir = 1; ir <= g.mesh; ++ir) f[ir - 1] = u.qfunc_by_l(ir, ij, 0);
          simpson(g.mesh, fview<const double, 1>(f.data(), g.mesh), g.rab, integral);
          EXPECT_NEAR(integral, u.qqq(ib, jb), 1e-10);
        }
        EXPECT_NEAR(uspp::qq(iv, jv, 1), integral, tables ? 1e-9 : 1e-9);
        EXPECT_EQ(uspp::qq(iv, jv, 1), uspp::qq(jv, iv, 1));
      }
    for (int iv = 1; iv <= uspp_param::nh(2); ++iv) EXPECT_EQ(uspp::qq(iv, iv, 2), 0.0);
  }
}

// Counts and index tables: an l = 0 norm-conserving species leaves nkb_us as it is; the
// example of two radial functions l = 0, 1; dvan between one (l, m); nqlc cut to lmaxq.
TEST(MdTables, IndexTablesCountsAndBareCoefficients) {
  run r({{"Si_us_gauss_tab.upf", "C_gth_tab.upf", "Si_gth_tab.upf"}, {2, 3, 3}});
  uspp_param::upf(1).nqlc = 9;
  pseudopotential_indexes_x();
  EXPECT_EQ(uspp_param::nh(1), 8);
  EXPECT_EQ(uspp_param::nh(2), 1);
  EXPECT_EQ(uspp_param::nh(3), 5);
  EXPECT_EQ(uspp_param::nh_max, 8);
  EXPECT_EQ(uspp_param::nbeta_max, 4);
  EXPECT_EQ(uspp_param::l_max_beta, 1);
  EXPECT_EQ(uspp_param::lmaxq, 3);
  EXPECT_EQ(uspp_param::upf(1).nqlc, 3);
  EXPECT_EQ(uspp::nkb, 2 * 8 + 3 * 1 + 3 * 5);
  EXPECT_EQ(uspp::nkb_ultrasoft, 2 * 8);
  EXPECT_EQ(cp_uspp::kb_offset(1), 0);
  EXPECT_EQ(cp_uspp::kb_offset(2), 16);
  EXPECT_EQ(cp_uspp::kb_offset(3), 19);
  // Silicon: s, s, p -> indv 1 2 3 3 3, nhtol 0 0 1 1 1, nhtolm 1 1 2 3 4.
  const int indv[5] = {1, 2, 3, 3, 3}, nhtol[5] = {0, 0, 1, 1, 1}, lm[5] = {1, 1, 2, 3, 4};
  for (int iv = 1; iv <= 5; ++iv) {
    EXPECT_EQ(uspp::indv(iv, 3), indv[iv - 1]);
    EXPECT_EQ(uspp::nhtol(iv, 3), nhtol[iv - 1]);
    EXPECT_EQ(uspp::nhtolm(iv, 3), lm[iv - 1]);
  }
  compute_dvan_x();
  const auto& u = uspp_param::upf(1);
  for (int iv = 1; iv <= 8; ++iv)
    for (int jv = 1; jv <= 8; ++jv) {
      const bool same = uspp::nhtolm(iv, 1) == uspp::nhtolm(jv, 1);
      EXPECT_DOUBLE_EQ(cp_uspp::dvan(iv, jv, 1),
                       same ? 0.5 * u.dij(uspp::indv(iv, 1), uspp::indv(jv, 1)) : 0.0);
    }
  // The two s projectors are coupled: off-diagonal 0.5 dion for the same m.
  EXPECT_DOUBLE_EQ(cp_uspp::dvan(1, 2, 1), 0.5 * u.dij(1, 2));
  EXPECT_NE(cp_uspp::dvan(1, 2, 1), 0.0);
  // p projectors 1 and 2 of the same m: rows 3..5 and 6..8.
  EXPECT_DOUBLE_EQ(cp_uspp::dvan(3, 6, 1), 0.5 * u.dij(3, 4));
  EXPECT_EQ(cp_uspp::dvan(3, 7, 1), 0.0);
}

// l = 3 projectors are accepted (lmaxq 7, combined indices to 16); l = 4 stops " l > lmax ".
TEST(MdTables, ProjectorAngularMomentumUpToThree) {
  run r({{"Si_gth_tab.upf"}, {1}});
  auto& u = uspp_param::upf(1);
  for (int l : {3, 4}) {
    u.lll(3) = l;
    if (l == 3) {
      pseudopotential_indexes_x();
      EXPECT_EQ(uspp_param::l_max_beta, 3);
      EXPECT_EQ(uspp_param::lmaxq, 7);
      EXPECT_EQ(uspp_param::nh(1), 1 + 1 + 7);
      EXPECT_EQ(uspp::nhtolm(9, 1), 16);
    } else {
      const auto stop = stop_of([] { pseudopotential_indexes_x(); });
      EXPECT_EQ(stop.routine, " pseudopotential_indexes ");
      EXPECT_EQ(stop.message, " l > lmax ");
      EXPECT_EQ(stop.code, 4);
    }
  }
}

// A norm-conserving species before an ultrasoft one is refused by name (every loop over the
// ultrasoft species runs over the first n_ultrasoft).
TEST(MdTables, UltrasoftSpeciesComeFirst) {
  run r({{"C_gth_nlcc_tab.upf", "Si_us_gauss_tab.upf"}, {3, 2}});
  const auto stop = stop_of([] { pseudopotential_indexes_x(); });
  EXPECT_EQ(stop.routine, " pseudopotential_indexes ");
  EXPECT_EQ(stop.message, " ultrasoft species must be listed before the norm-conserving ones ");
  EXPECT_EQ(stop.code, 2);
}

// nlinit's report (header, the projector index and dion tables, the ultrasoft line and qqq
// table) and formf's self-energy sum na zv^2 / rcmax / sqrt(2 pi).
TEST(MdTables, NlinitAndFormfReport) {
  run r({{"Si_us_gauss_tab.upf", "C_gth_nlcc_tab.upf"}, {2, 3}});
  std::string text;
  double eself = 0.0;
  {
    capture_unit6 cap("nlinit_" + std::to_string(rank()) + ".txt");
    nlinit();
    formf(true, eself);
    text = cap.text();
  }
  const double want =
      (2 * 16.0 / ions_base::rcmax[0] + 3 * 16.0 / ions_base::rcmax[1]) / std::sqrt(2.0 * pi);
  EXPECT_NEAR(eself, want, 1e-12);
  // The ultrasoft and the core-corrected species: rhops(0) = -zv / omega.
  if (gvect::first_nonzero_g == 2) {
    for (int is = 1; is <= 2; ++is)
      EXPECT_NEAR(local_pseudo::rhops(1, is), -ions_base::zv[is - 1] / cell_base::omega, 1e-15);
  }
  if (rank() != 0) return;
  const auto has = [&](const std::string& s) {
    EXPECT_NE(text.find(s), std::string::npos) << "missing: " << s << "\n" << text;
  };
  has("\n\n   Pseudopotentials initialization\n   -------------------------------\n");
  has("   Common initialization\n");
  has("   Specie:     1\n");
  has("   Specie:     2\n");
  has("   1  indv=  1   ang. mom=  0\n");
  has("   8  indv=  4   ang. mom=  1\n");
  has("                        dion \n");
  has(" nlinit  nh(is), ngb, is, kkbeta, lmaxq = ");
  has("                        qqq \n");
  char line[80];
  const auto& u = uspp_param::upf(1);
  std::snprintf(line, sizeof line, "%9.4f%9.4f%9.4f%9.4f\n", 0.5 * u.dij(1, 1), 0.5 * u.dij(1, 2),
                0.0, 0.0);
  has(line);
  std::snprintf(line, sizeof line, "%9.4f%9.4f%9.4f%9.4f\n", u.qqq(1, 1), u.qqq(1, 2), 0.0, 0.0);
  has(line);
  std::snprintf(line, sizeof line, "\n   formf: eself=%12.5f\n", want);
  has(line);
  has("   formf:     vps(g=0)=");
  has("   Delta V(G=0): ");
}

// An analytic GTH species has nothing to integrate: nlinit refuses it naming the file.
TEST(MdTables, AnalyticSpeciesAreRefused) {
  run r({{"Si.gth"}, {1}, "/"});
  ASSERT_TRUE(uspp_param::upf(1).analytic_gth);
  const auto stop = stop_of([] { nlinit(); });
  EXPECT_EQ(stop.routine, " nlinit ");
  EXPECT_NE(stop.message.find("(file Si.gth)"), std::string::npos) << stop.message;
  EXPECT_NE(stop.message.find("tabulated"), std::string::npos) << stop.message;
  const auto stop2 = stop_of([] {
    double e = 0.0;
    formf(true, e);
  });
  EXPECT_EQ(stop2.routine, " formf ");
}

// A table too short for the G vectors: the intervals that reach its end give 0 (beta and
// qradb), the others their interpolated values; nothing is read past the last point.
TEST(MdTables, TableEndGivesZero) {
  run r({{"Si_us_gauss_tab.upf"}, {1}});
  pseudopotential_indexes_x();
  uspp::aainit(uspp_param::l_max_beta + 1);
  const int nhm = uspp_param::nh_max, ngb = smallbox_gvec::ngb, ngw = gvecw::ngw;
  cp_uspp::beta.allocate(ngw, nhm, 1);
  qgb_mod::qgb.allocate(ngb, nhm * (nhm + 1) / 2, 1);
  uspp::qq.allocate(nhm, nhm, 1);
  cutoffs::mmx = 200;  // |G|^2 up to 9.95 bohr^-2
  compute_betagx_x(false);
  compute_qradx_x(false);
  interpolate_beta_x(false);
  interpolate_qradb_x(false);
  const double scale = cell_base::tpiba2 / cutoffs::refg;
  int beyond = 0;
  for (int ig = gvect::first_nonzero_g; ig <= ngw; ++ig) {
    const int jj = static_cast<int>(gvect::gg(ig) * scale);
    if (jj + 1 >= cutoffs::mmx) {
      ++beyond;
      for (int iv = 1; iv <= nhm; ++iv) EXPECT_EQ(cp_uspp::beta(ig, iv, 1), 0.0);
    } else {
      EXPECT_NE(cp_uspp::beta(ig, 1, 1), 0.0);
    }
  }
  MPI_Allreduce(MPI_IN_PLACE, &beyond, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_GT(beyond, 0);
  const double bscale = small_box::tpibab * small_box::tpibab / cutoffs::refg;
  for (int ig = 2; ig <= ngb; ++ig) {
    if (static_cast<int>(smallbox_gvec::gb(ig) * bscale) + 1 >= cutoffs::mmx) {
      EXPECT_EQ(qgb_mod::qgb(ig, 1, 1), cplx(0.0, 0.0));
    }
  }
}

// The analytic form factor: dvps is d vps / d|G|^2 (central differences), and the G = 0 value
// is the limit of the G != 0 form when the two weights add up to 1.
TEST(MdTables, AnalyticFormFactorDerivativeAndLimit) {
  const double rcl[3] = {0.3, 0.5, 0.8}, al[3] = {1.2, -0.7, 0.2}, bl[3] = {0.4, 0.1, -0.3};
  const double omega = 250.0, tpiba2 = 0.37, zv = 4.0, rcmax = 0.6;
  const double g2s[5] = {0.0, 1e-6, 0.7, 2.3, 9.1};  // tpiba2 units
  std::vector<double> g(g2s, g2s + 5), vps(5), dvps(5);
  pseudo_base::formfa(fview<double, 1>(vps.data(), 5), fview<double, 1>(dvps.data(), 5), 0.45, 0.9,
                      0.3, 0.7, rcl, al, bl, zv, rcmax, fview<const double, 1>(g.data(), 5), omega,
                      tpiba2, 5, 2, true);
  EXPECT_NEAR(vps[0], vps[1], 1e-7);
  for (int k = 2; k < 5; ++k) {
    const double h = 1e-5;  // in bohr^-2
    std::vector<double> gp = {g[k] + h / tpiba2, g[k] - h / tpiba2}, v(2), dv(2);
    pseudo_base::formfa(fview<double, 1>(v.data(), 2), fview<double, 1>(dv.data(), 2), 0.45, 0.9,
                        0.3, 0.7, rcl, al, bl, zv, rcmax, fview<const double, 1>(gp.data(), 2),
                        omega, tpiba2, 2, 1, true);
    EXPECT_NEAR(dvps[k], (v[0] - v[1]) / (2 * h), 1e-8) << "G^2 = " << g[k];
  }
}

// An ultrasoft file of the generator (augmentation functions of the whole pair, no per-L
// functions): the overlaps qq of the box transforms at G = 0 are the file's q_ij.
TEST(MdTables, GeneratedUltrasoftFileOverlaps) {
  for (const char* file : {"Si_us_pz.UPF", "Si_us_psq_pz.UPF"}) {
    SCOPED_TRACE(file);
    run r({{file}, {1}});
    cutoffs::interpolation_tables_on = false;
    pseudopotential_indexes_x();
    uspp::aainit(uspp_param::l_max_beta + 1);
    const int nhm = uspp_param::nh_max;
    qgb_mod::qgb.allocate(smallbox_gvec::ngb, nhm * (nhm + 1) / 2, 1);
    uspp::qq.allocate(nhm, nhm, 1);
    exact_qradb_x(false);
    const auto& u = uspp_param::upf(1);
    for (int iv = 1; iv <= uspp_param::nh(1); ++iv)
      for (int jv = 1; jv <= uspp_param::nh(1); ++jv) {
        const bool same = uspp::nhtolm(iv, 1) == uspp::nhtolm(jv, 1);
        EXPECT_NEAR(uspp::qq(iv, jv, 1), same ? u.qqq(uspp::indv(iv, 1), uspp::indv(jv, 1)) : 0.0,
                    1e-6)
            << iv << " " << jv;
      }
  }
}
