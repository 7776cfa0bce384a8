// The cell derivative of the energy of swirl against differences of the energy itself under
// h -> h + eps E_ij at fixed plane-wave coefficients and fixed scaled positions (Miller indices
// fixed, every table rebuilt for the strained cell): detot of vofrho_x and each of its pieces
// (kinetic, local, Hartree, exchange-correlation with and without a core charge, nonlocal,
// Ewald; the local and Hartree shares also by pseudo_stress_x and stress_har_x from the density
// alone, norm-conserving case), for norm-conserving LDA, norm-conserving PBE with a core-corrected
// species and the ultrasoft species, on a cubic and a triclinic cell; the constraint share nlfh_x
// against differences of sum lambda_ij <i|S|j>; the same tensors with two band groups; the kinetic
// share of the modified kinetic functional; compute_stress_x of an isotropic derivative.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "md/density/charge_density.hpp"
#include "md/driver/init_run.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/energy/energies.hpp"
#include "md/energy/energy_evaluation.hpp"
#include "md/energy/stress_terms.hpp"
#include "md/geometry/phase_factors.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/tables/core_charge.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/electrons_base.hpp"
#include "tests/md/md_electron_setup.hpp"
#include "xc/funct.hpp"

using namespace mdel;
using mdtab::alat;

namespace {

namespace mv = cp_main_variables;
using cell = std::array<std::array<double, 3>, 3>;

void reset_functional() {
  funct::dft = "not set";
  funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
  funct::isgradient = funct::ismeta = funct::isnonlocc = funct::ishybrid = false;
  funct::exx_fraction = funct::screening_parameter = funct::gau_parameter = 0.0;
  funct::exx_started = false;
  funct::discard_input_dft = false;
  funct::dft_defined = false;
}

// A fresh functional registry before the species are read (they set it).
struct fresh_registry {
  fresh_registry() { reset_functional(); }
};

cell triclinic() {
  auto h = mdtab::cubic();
  h[0][1] = 0.3;
  h[1][2] = -0.2;
  h[2][0] = 0.15;
  h[1][1] += 0.1;
  return h;
}

struct fixture {
  std::string name;
  std::vector<std::string> files;
  std::vector<int> na;
  std::string functional;
  int nup, ndw;      // ndw < 0: one spin
  bool core;         // a species carries a core charge
  int glimit;        // the local G vectors of the dense and smooth lists kept (0: all)
  int wlimit = 300;  // the local wave vectors kept (0: all)
};

// One spin's block of the multipliers on the first process of the band group.
std::vector<la_descriptor> one_block() {
  std::vector<la_descriptor> d(2);
  for (int s = 0; s < 2; ++s) {
    d[s].nrcx = eb::nudx;
    d[s].n = eb::nupdwn[s];
    if (mp_bands::bgrp_rank == 0 && s < eb::nspin) {
      d[s].active = 1;
      d[s].first_row = d[s].first_col = 1;
      d[s].nr = d[s].nc = eb::nupdwn[s];
    } else {
      d[s].active = -1;
    }
  }
  return d;
}

// The energy and its terms at one cell.
struct terms {
  double etot, ekin, epseu, ehart, esr, exc, enl;
};

// The run: species, states at fixed coefficients, atoms at fixed scaled positions.
struct stress_run {
  fresh_registry fresh;
  erun r;
  farray<cplx, 2> c;
  std::vector<std::array<double, 3>> s;  // scaled positions
  farray<double, 2> tau0, taub, rhos;
  farray<int, 2> irb;
  farray<cplx, 2> eigrb, ei1, ei2, ei3, sfac;
  farray<double, 3> rhovan;
  cell h0;

  stress_run(const fixture& f, int nbgrp, const cell& h)
      : r(setup{f.files, f.na, nbgrp, 1, true}), h0(h) {
    reset_functional();
    funct::set_dft_from_name(f.functional);
    cutoffs::interpolation_tables_on = false;
    control_flags::stress_on = true;
    control_flags::tprnfor = false;
    control_flags::iesr = 1;
    swirl::iprint_stdout = 1000000;
    // Wide Gaussian ionic charges: the short-range Ewald sum reaches the neighbours.
    for (int is = 0; is < ions_base::nsp; ++is) ions_base::rcmax[is] = 2.4 + 0.1 * is;
    // The first vectors of each list (the same energy functional at every cell) keep the direct
    // integrals of the tables short.
    if (f.wlimit > 0) gvecw::ngw = std::min(gvecw::ngw, f.wlimit);
    if (f.glimit > 0) {
      gvecs::ngms = std::min(gvecs::ngms, f.glimit);
      gvect::ngm = std::min(gvect::ngm, f.glimit);
    }
    if (!f.core) smallbox_gvec::ngb = std::min(smallbox_gvec::ngb, 400);
    set_states(f.nup, f.ndw);
    mv::descla = one_block();
    // Scaled positions of the fixture's atoms in the cubic cell.
    for (int a = 1; a <= ions_base::nat; ++a) {
      const auto t = position(a);
      s.push_back({t[0] / alat, t[1] / alat, t[2] / alat});
    }
    c = make_states();
    const int nat = ions_base::nat, nspin = eb::nspin;
    const auto& d = fft_base::dfft_dense;
    tau0.allocate(3, nat);
    taub.allocate(3, nat);
    irb.allocate(3, nat);
    ei1.allocate(fbounds{-d.nr1, d.nr1}, nat);
    ei2.allocate(fbounds{-d.nr2, d.nr2}, nat);
    ei3.allocate(fbounds{-d.nr3, d.nr3}, nat);
    sfac.allocate(std::max(gvecs::ngms, 1), ions_base::nsp);
    rhos.allocate(std::max(fft_base::dffts.nnr, 1), nspin);
    const int nhm = std::max(uspp_param::nh_max, 1);
    rhovan.allocate(nhm * (nhm + 1) / 2, nat, nspin);
    uspp::deeq.deallocate();
    uspp::deeq.allocate(nhm, nhm, nat, nspin);
    uspp::becsum.deallocate();
    mv::bec_bgrp.deallocate();
    mv::bec_bgrp.allocate(std::max(uspp::nkb, 1), std::max(eb::nbspx_bgrp, 1));
    mv::dbec.deallocate();
    mv::dbec.allocate(std::max(uspp::nkb, 1), 2 * eb::nudx, 3, 3);
    mv::drhor.deallocate();
    mv::drhor.allocate(std::max(d.nnr, 1), nspin, 3, 3);
    mv::drhog.deallocate();
    mv::drhog.allocate(std::max(gvect::ngm, 1), nspin, 3, 3);
    mv::rhor.deallocate();
    mv::rhor.allocate(std::max(d.nnr, 1), nspin);
    mv::rhog.deallocate();
    mv::rhog.allocate(std::max(gvect::ngm, 1), nspin);
  }
  ~stress_run() {
    uspp::deeq.deallocate();
    mv::bec_bgrp.deallocate();
    mv::dbec.deallocate();
    mv::drhor.deallocate();
    mv::drhog.deallocate();
    mv::rhor.deallocate();
    mv::rhog.deallocate();
    mv::descla.clear();
    control_flags::stress_on = false;
    eb::nspin = 1;
    reset_functional();
  }

  // Cell h with everything that follows it: vectors, tables, positions, phases, boxes.
  void cell_at(const cell& h) {
    mdtab::set_cell(h);
    mdtab::move_vectors();
    for (int ig = 1; ig <= gvecw::ngw; ++ig) gvecw::g2kin(ig) = gvect::gg(ig);
    exact_beta_x(true);
    exact_qradb_x(true);
    double eself = 0.0;
    formf(false, eself);
    energies::eself = eself;
    core_charge_ftr(true);
    const int nat = ions_base::nat;
    place_atoms(h);
    initbox(tau0.view(), alat, cell_base::at.view(), cell_base::ainv.view(), taub.view(),
            irb.view());
    eigrb.deallocate();
    eigrb.allocate(std::max(smallbox_gvec::ngb, 1), nat);
    phbox(taub.view(), 0, eigrb.view());
    phfac_x(tau0.view(), ei1.view(), ei2.view(), ei3.view(), mv::eigr.view());
    strucf_x(sfac.view(), ei1.view(), ei2.view(), ei3.view(), gvect::mill.view(), gvecs::ngms);
    if (uspp::any_core_correction) set_cc(irb.view(), eigrb.view(), core::rhoc.view());
  }

  // Only what the projections need: vectors, projectors, positions and phases.
  void projectors_at(const cell& h) {
    mdtab::set_cell(h);
    mdtab::move_vectors();
    exact_beta_x(true);
    place_atoms(h);
  }
  void place_atoms(const cell& h) {
    r.tau.clear();
    for (int a = 1; a <= ions_base::nat; ++a) {
      std::array<double, 3> t{};
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) t[i] += h[i][k] * s[a - 1][k];
      r.tau.push_back(t);
      for (int i = 0; i < 3; ++i) tau0(i + 1, a) = t[i];
    }
    r.make_phases();
  }

  // The density of the states at cell h in mv::rhog (and rhor), without the energy.
  void density_at(const cell& h) {
    control_flags::stress_on = false;
    cell_at(h);
    calbec_bgrp_x(1, ions_base::nsp, mv::eigr.view(), c.view(), mv::bec_bgrp.view());
    double enl = 0.0, ekin = 0.0;
    farray<double, 2> denl(3, 3);
    std::array<double, 6> dekin{};
    rhoofr_cp(1, c.view(), irb.view(), eigrb.view(), mv::bec_bgrp.view(), mv::dbec.view(),
              rhovan.view(), mv::rhor.view(), mv::drhor.view(), mv::rhog.view(), mv::drhog.view(),
              rhos.view(), enl, denl.view(), ekin, dekin);
  }

  // The energy at cell h; with the stress the pieces of stress_pieces too.
  terms evaluate(const cell& h, bool stress) {
    control_flags::stress_on = stress;
    cell_at(h);
    calbec_bgrp_x(1, ions_base::nsp, mv::eigr.view(), c.view(), mv::bec_bgrp.view());
    if (stress) caldbec_bgrp_x(mv::eigr.view(), c.view(), mv::dbec.view(), mv::descla);
    rhoofr_cp(1, c.view(), irb.view(), eigrb.view(), mv::bec_bgrp.view(), mv::dbec.view(),
              rhovan.view(), mv::rhor.view(), mv::drhor.view(), mv::rhog.view(), mv::drhog.view(),
              rhos.view(), energies::enl, stress_pieces::denl.view(), energies::ekin,
              stress_pieces::dekin);
    farray<double, 2> fion(3, ions_base::nat);
    vofrho_x(1, mv::rhor.view(), mv::rhog.view(), rhos.view(), core::rhoc.view(), true, ei1.view(),
             ei2.view(), ei3.view(), irb.view(), eigrb.view(), sfac.view(), tau0.view(),
             fion.view());
    namespace e = energies;
    return {e::etot, e::ekin, e::epseu, e::eht - e::esr + e::eself, e::esr, e::exc, e::enl};
  }
};

// A six-component term of this process summed over the band group, as dE/dh.
farray<double, 2> as_cell(std::array<double, 6> t) {
  MPI_Allreduce(MPI_IN_PLACE, t.data(), 6, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
  farray<double, 2> out(3, 3);
  strain_to_cell(t, cell_base::ainv.view(), out.view());
  return out;
}

struct piece {
  std::string name;
  std::function<double(const terms&)> energy;
  farray<double, 2> dedh;
};

std::vector<std::pair<int, int>> components(bool cubic) {
  if (cubic) return {{1, 1}, {1, 2}};
  return {{1, 1}, {1, 2}, {2, 3}, {3, 1}};
}

class StressFd : public testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
};

const std::vector<fixture>& fixtures() {
  static const std::vector<fixture> f = {
      {"norm-conserving LDA", {"Si_gth_tab.upf"}, {4}, "PZ", 4, -1, false, 1500},
      {"norm-conserving PBE with core charge", {"C_gth_nlcc_tab.upf"}, {3}, "PBE", 3, 2, true, 0},
      {"ultrasoft", {"Si_us_gauss_tab.upf", "C_gth_tab.upf"}, {1, 1}, "PBE", 3, 2, false, 0}};
  return f;
}

class StressFdCase : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
};

TEST_P(StressFdCase, DetotAndEveryPieceEqualDifferencesOfTheEnergy) {
  // The fixture and the cell of each case.
  const int fx[] = {0, 0, 1, 2}, cubic_case[] = {1, 0, 0, 0};
  const auto& f = fixtures()[std::size_t(fx[GetParam()])];
  {
    const bool cubic = cubic_case[GetParam()] == 1;
    {
      SCOPED_TRACE(f.name + (cubic ? ", cubic" : ", triclinic"));
      const cell h0 = cubic ? mdtab::cubic() : triclinic();
      stress_run run(f, 1, h0);
      run.evaluate(h0, true);
      namespace sp = stress_pieces;
      std::vector<piece> pieces;
      pieces.push_back({"total", [](const terms& t) { return t.etot; }, sp::detot});
      pieces.push_back({"kinetic", [](const terms& t) { return t.ekin; }, as_cell(sp::dekin)});
      pieces.push_back({"local", [](const terms& t) { return t.epseu; }, as_cell(sp::dps)});
      pieces.push_back({"Hartree", [](const terms& t) { return t.ehart; }, as_cell(sp::dh)});
      pieces.push_back({"Ewald", [](const terms& t) { return t.esr; }, as_cell(sp::dsr)});
      pieces.push_back({"exchange-correlation", [](const terms& t) { return t.exc; }, sp::dxc});
      pieces.push_back({"nonlocal", [](const terms& t) { return t.enl; }, sp::denl});
      if (fx[GetParam()] == 0) {
        // Without augmentation or core charge the density scales as 1/omega at fixed
        // coefficients: pseudo_stress_x and stress_har_x build that strain derivative
        // themselves from the density.
        const terms t0 = run.evaluate(h0, false);
        run.density_at(h0);
        farray<double, 2> gagb(6, std::max(gvect::ngm, 1));
        compute_gagb_x(gagb.view(), gvect::g.view(), gvect::ngm, cell_base::tpiba2);
        std::array<double, 6> dps2{}, dh2{};
        pseudo_stress_x(dps2, t0.epseu, gagb.view(), run.sfac.view(), mv::rhog.view(),
                        cell_base::omega);
        stress_har_x(dh2, t0.ehart, run.sfac.view(), mv::rhog.view(), gagb.view(),
                     cell_base::omega);
        pieces.push_back(
            {"local by pseudo_stress_x", [](const terms& t) { return t.epseu; }, as_cell(dps2)});
        pieces.push_back(
            {"Hartree by stress_har_x", [](const terms& t) { return t.ehart; }, as_cell(dh2)});
      }
      // The energies of every strained cell, once.
      std::vector<std::vector<double>> fd(pieces.size(), std::vector<double>(9, 0.0));
      for (const auto& [i, j] : components(cubic)) {
        // Four points where the evaluations are cheap (the Ewald sum of the wide Gaussians
        // has large higher derivatives), else two.
        const bool four = f.glimit > 0;
        const double eps = four ? 2e-4 : 5e-5;
        std::vector<terms> at;
        for (double x : {1.0, -1.0, 2.0, -2.0}) {
          if (!four && std::abs(x) > 1.0) break;
          cell h = h0;
          h[i - 1][j - 1] += x * eps;
          at.push_back(run.evaluate(h, false));
        }
        for (std::size_t p = 0; p < pieces.size(); ++p) {
          const auto& e = pieces[p].energy;
          const double d1 = e(at[0]) - e(at[1]);
          fd[p][3 * (i - 1) + j - 1] =
              four ? (8.0 * d1 - (e(at[2]) - e(at[3]))) / (12.0 * eps) : d1 / (2 * eps);
        }
      }
      run.evaluate(h0, true);
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        double err = 0.0, size = 0.0;
        for (const auto& [i, j] : components(cubic)) {
          const double want = fd[p][3 * (i - 1) + j - 1];
          err = std::max(err, std::abs(pieces[p].dedh(i, j) - want));
          size = std::max(size, std::abs(want));
        }
        EXPECT_LT(group_max(err), 1e-6 * std::max(size, 1e-2)) << pieces[p].name << " " << size;
        EXPECT_GT(size, 1e-3) << pieces[p].name;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StressFdCase, testing::Range(0, 4));

// The same detot, stress pieces and constraint share with the states in two band groups.
TEST_F(StressFd, TwoBandGroupsGiveTheSameTensor) {
  int world = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &world);
  if (world % 2 != 0) GTEST_SKIP() << "two band groups need an even process count";
  // Whole vector lists: a limit per process would keep other vectors in another layout.
  fixture f = fixtures()[2];
  f.wlimit = 0;
  std::vector<farray<double, 2>> detot, nlfh;
  for (int nbgrp : {1, 2}) {
    SCOPED_TRACE(nbgrp);
    stress_run run(f, nbgrp, triclinic());
    run.evaluate(triclinic(), true);
    detot.push_back(stress_pieces::detot);
    farray<double, 3> lambda(eb::nudx, eb::nudx, 2);
    for (int s = 1; s <= 2; ++s)
      for (int c = 1; c <= eb::nudx; ++c)
        for (int r = 1; r <= eb::nudx; ++r) lambda(r, c, s) = 0.02 * s + 0.1 / (1.0 + r + c);
    farray<double, 2> st(3, 3);
    nlfh_x(st.view(), mv::bec_bgrp.view(), mv::dbec.view(), lambda.view(), mv::descla);
    nlfh.push_back(st);
  }
  double e = 0.0, size = 0.0, ec = 0.0, sc = 0.0;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      e = std::max(e, std::abs(detot[0](i, j) - detot[1](i, j)));
      size = std::max(size, std::abs(detot[0](i, j)));
      ec = std::max(ec, std::abs(nlfh[0](i, j) - nlfh[1](i, j)));
      sc = std::max(sc, std::abs(nlfh[0](i, j)));
    }
  EXPECT_LT(group_max(e), 1e-10 * size);
  EXPECT_LT(group_max(ec), 1e-10 * sc);
  EXPECT_GT(sc, 1e-8);
}

// The constraint share nlfh_x: stress += F h^T / omega with F the derivative of
// sum_s sum_ij lambda_ij <c_i|S(h)|c_j>, against its central differences.
TEST_F(StressFd, ConstraintShareEqualsDifferencesOfTheOverlap) {
  fixture f = fixtures()[2];
  f.glimit = 1500;
  const cell h0 = triclinic();
  stress_run run(f, 1, h0);
  const int n = eb::nudx;
  auto lam = [](int r, int c, int s) { return 0.03 * s + 0.2 / (1.0 + r + c); };
  // sum lambda_ij sum_pq qq_pq bec_pi bec_qj over the ultrasoft atoms and each spin's states.
  auto overlap = [&](const cell& h) {
    run.projectors_at(h);
    calbec_bgrp_x(1, ions_base::nsp, mv::eigr.view(), run.c.view(), mv::bec_bgrp.view());
    double o = 0.0;
    for (int s = 1; s <= eb::nspin; ++s)
      for (int a = 1; a <= eb::nupdwn[s - 1]; ++a)
        for (int b = 1; b <= eb::nupdwn[s - 1]; ++b) {
          const int ja = eb::first_updwn[s - 1] + a - 1, jb = eb::first_updwn[s - 1] + b - 1;
          for (int is = 1; is <= uspp_param::n_ultrasoft; ++is)
            for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
              for (int p = 1; p <= uspp_param::nh(is); ++p)
                for (int q = 1; q <= uspp_param::nh(is); ++q)
                  o += lam(a, b, s) * uspp::qq(p, q, is) *
                       mv::bec_bgrp(cp_uspp::proj_row(is, p, ia), ja) *
                       mv::bec_bgrp(cp_uspp::proj_row(is, q, ia), jb);
        }
    return o;
  };
  farray<double, 3> lambda(n, n, 2);
  for (int s = 1; s <= 2; ++s)
    for (int c = 1; c <= n; ++c)
      for (int r = 1; r <= n; ++r) lambda(r, c, s) = lam(r, c, s);
  run.projectors_at(h0);
  calbec_bgrp_x(1, ions_base::nsp, mv::eigr.view(), run.c.view(), mv::bec_bgrp.view());
  caldbec_bgrp_x(mv::eigr.view(), run.c.view(), mv::dbec.view(), mv::descla);
  farray<double, 2> st(3, 3);
  st(1, 2) = 0.25;  // the share is added to what is there
  nlfh_x(st.view(), mv::bec_bgrp.view(), mv::dbec.view(), lambda.view(), mv::descla);
  st(1, 2) -= 0.25;
  farray<double, 2> F(3, 3);
  const double eps = 1e-4;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      cell hp = h0, hm = h0;
      hp[i - 1][j - 1] += eps;
      hm[i - 1][j - 1] -= eps;
      F(i, j) = (overlap(hp) - overlap(hm)) / (2 * eps);
    }
  mdtab::set_cell(h0);
  double err = 0.0, size = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double want = 0.0;
      for (int k = 1; k <= 3; ++k) want += F(i, k) * h0[j - 1][k - 1] / cell_base::omega;
      err = std::max(err, std::abs(st(i, j) - want));
      size = std::max(size, std::abs(want));
    }
  EXPECT_LT(group_max(err), 1e-6 * size);
  EXPECT_GT(size, 1e-6);
}

// The kinetic share of the modified kinetic functional (qcutz > 0) against differences of
// enkin_x with the kinetic factors of each strained cell; with qcutz = 0 the closed form
// -2 tpiba2 sum f sum |c|^2 g_alpha g_beta.
TEST_F(StressFd, KineticShareOfTheModifiedFunctional) {
  fixture f = fixtures()[0];
  const cell h0 = triclinic();
  stress_run run(f, 1, h0);
  auto ekin_at = [&](const cell& h) {
    mdtab::set_cell(h);
    mdtab::move_vectors();
    gvecw::g2kin_init(gvect::gg.view(), cell_base::tpiba2);
    return enkin_x(run.c.view(), eb::f_bgrp.view(), eb::nbsp_bgrp);
  };
  const double keep[3] = {gvecw::qcutz, gvecw::q2sigma, gvecw::ecfixed};
  for (double qcutz : {0.0, 150.0}) {
    SCOPED_TRACE(qcutz);
    gvecw::qcutz = qcutz;
    gvecw::q2sigma = 15.0;
    gvecw::ecfixed = 16.0;
    ekin_at(h0);
    std::array<double, 6> dk{};
    stress_kin_x(dk, run.c.view(), eb::f_bgrp.view());
    const farray<double, 2> d = as_cell(dk);
    if (qcutz == 0.0) {
      // The closed form, summed here.
      std::array<double, 6> want{};
      for (int b = 1; b <= eb::nbsp_bgrp; ++b)
        for (int ig = gvect::first_nonzero_g; ig <= gvecw::ngw; ++ig)
          for (int m = 0; m < 6; ++m)
            want[m] += -2.0 * cell_base::tpiba2 * eb::f_bgrp(b) * std::norm(run.c(ig, b)) *
                       gvect::g(voigt_alpha[m], ig) * gvect::g(voigt_beta[m], ig);
      MPI_Allreduce(MPI_IN_PLACE, want.data(), 6, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
      double e = 0.0;
      for (int m = 0; m < 6; ++m) {
        double got = dk[m];
        MPI_Allreduce(MPI_IN_PLACE, &got, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
        e = std::max(e, std::abs(got - want[m]));
      }
      EXPECT_LT(e, 1e-12 * std::max(1.0, std::abs(want[0])));
    }
    const double eps = 1e-5;
    double err = 0.0, size = 0.0;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        cell hp = h0, hm = h0;
        hp[i - 1][j - 1] += eps;
        hm[i - 1][j - 1] -= eps;
        const double fd = (ekin_at(hp) - ekin_at(hm)) / (2 * eps);
        err = std::max(err, std::abs(fd - d(i, j)));
        size = std::max(size, std::abs(fd));
      }
    ekin_at(h0);
    EXPECT_LT(group_max(err), 1e-6 * size);
    EXPECT_GT(size, 1e-2);
  }
  gvecw::qcutz = keep[0];
  gvecw::q2sigma = keep[1];
  gvecw::ecfixed = keep[2];
  gvecw::g2kin_init(gvect::gg.view(), cell_base::tpiba2);
}

// dE/dh = -omega p (h^-1)^T is the isotropic stress p I, for any cell.
TEST(StressTensor, IsotropicDerivativeGivesPressureTimesIdentity) {
  const cell cells[] = {mdtab::cubic(), triclinic()};
  for (const auto& h : cells) {
    mdtab::set_cell(h);
    const double p = 0.0123;
    farray<double, 2> dedh(3, 3), hm(3, 3), st(3, 3);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        dedh(i, j) = -cell_base::omega * p * cell_base::ainv(j, i);
        hm(i, j) = h[i - 1][j - 1];
      }
    compute_stress_x(st.view(), dedh.view(), hm.view(), cell_base::omega);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(st(i, j), i == j ? p : 0.0, 1e-15);
  }
}

}  // namespace
