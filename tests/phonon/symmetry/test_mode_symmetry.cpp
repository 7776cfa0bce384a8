// Mode-symmetry labels: a spring model of silicon at Gamma, accidental degeneracies, the report,
// equivalent sites and linear molecules.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "linalg/lapack_aux.hpp"
#include "phonon/symmetry/mode_symmetry.hpp"
#include "tests/phonon/phonon_symmetry_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace phsym;

namespace {

const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

constexpr double amu_ry = 911.4442421322725;
constexpr double ry_to_cmm1 = 109737.31570111268;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

std::string freq_line(int from, int to, double w, const std::string& text) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "     freq (%3d -%3d) = %12.1f  [cm-1]   --> %s", from, to, w,
                text.c_str());
  return buf;
}

struct labelled {
  farray<int, 1> labels;
  int ierr = -1;
};

labelled label_modes(const q_setup& r, const farray<cplx, 2>& modes, const farray<double, 1>& w2,
                     int mass_scale) {
  labelled l{farray<int, 1>(3 * r.nat)};
  find_mode_sym_new(modes.view(), w2.view(), r.tau.view(), r.nat, r.nsymq, symm_base::s_cart.view(),
                    symm_base::atom_map.view(), r.xq, r.rtau.view(), r.amass.view(), 3,
                    r.ityp.view(), mass_scale, false, true, l.labels.view(), l.ierr);
  return l;
}

// Nearest-neighbour central springs of diamond silicon at Gamma: D = Phi / m with, per atom,
// Phi_self = k sum_bonds e e^T = 4k/3 and Phi(1, 2) = -4k/3 (tetrahedral bonds). Eigenvalues 0
// (three acoustic) and 8k/(3m) (the optical triplet).
TEST(ModeSymmetry, SpringModelOfSiliconAtGamma) {
  const q_setup r = prepare_q(silicon(), {0, 0, 0});
  prepare_sym_analysis(r.nsymq, symm_base::s_cart.view(), symm_base::t_rev.view(), false);
  const double k = 0.13, mass = amu_ry * r.amass(1);
  const int n = 6;
  const vec3 bonds[4] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  farray<cplx, 2> d(n, n);
  for (const vec3& b : bonds)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double f = k * b[i] * b[j] / 3.0 / mass;
        d(i + 1, j + 1) += f, d(i + 4, j + 4) += f;
        d(i + 1, j + 4) -= f, d(i + 4, j + 1) -= f;
      }
  farray<double, 1> w2(n);
  std::vector<cplx> work(64);
  std::vector<double> rwork(3 * n);
  ASSERT_EQ(lapack::zheev('V', 'U', n, d.data(), n, w2.data(), work.data(), 64, rwork.data()), 0);
  const double w_opt = std::sqrt(8 * k / (3 * mass)) * ry_to_cmm1;
  for (int m = 4; m <= 6; ++m) EXPECT_NEAR(std::sqrt(w2(m)) * ry_to_cmm1, w_opt, 1e-6);
  // Displacements (eigenvectors / sqrt(m)); the labelling scales them back.
  farray<cplx, 2> modes(n, n);
  for (int m = 1; m <= n; ++m)
    for (int c = 1; c <= n; ++c) modes(c, m) = d(c, m) / std::sqrt(mass);
  const labelled l = label_modes(r, modes, w2, 1);
  EXPECT_EQ(l.ierr, 0);
  using namespace mode_symmetry;
  for (int m = 1; m <= 3; ++m) EXPECT_EQ(l.labels(m), 0);
  const int opt = l.labels(4);
  ASSERT_GT(opt, 0);
  EXPECT_EQ(l.labels(5), opt);
  EXPECT_EQ(l.labels(6), opt);
  EXPECT_EQ(std::lround(character_table(opt, 1).real()), 3);
  EXPECT_EQ(ir_raman(opt), "R  ");
  EXPECT_EQ(rap_names(opt).substr(0, 4), "T_2g");

  capture_unit6 out;
  print_mode_sym(w2.view(), l.labels.view(), true, false);
  std::string name = rap_names(opt);
  name.resize(15, ' ');
  const std::vector<std::string> expect = {
      "", "     Mode symmetry, O_h (m-3m)  point group:", "",
      freq_line(4, 6, std::sqrt(w2(4)) * ry_to_cmm1, name + " R  ")};
  EXPECT_EQ(lines_of(out.text()), expect);

  // The older form labels and prints in one pass; the acoustic modes keep -1.
  capture_unit6 out_old;
  farray<int, 1> old_labels(n);
  find_mode_sym(modes.view(), w2.view(), r.tau.view(), r.nat, r.nsymq, symm_base::s_cart.view(),
                symm_base::atom_map.view(), r.xq, r.rtau.view(), r.amass.view(), 3, r.ityp.view(),
                1, true, false, false, old_labels.view());
  for (int m = 1; m <= 3; ++m) EXPECT_EQ(old_labels(m), -1);
  for (int m = 4; m <= 6; ++m) EXPECT_EQ(old_labels(m), opt);
  std::string omega = freq_line(4, 6, std::sqrt(w2(4)) * ry_to_cmm1, name + " R  ");
  omega.replace(5, 5, "omega");
  const std::vector<std::string> expect_old = {"", "     Mode symmetry, O_h (m-3m)  point group:",
                                               "", omega,
                                               "", " " + std::string(74, '*')};
  EXPECT_EQ(lines_of(out_old.text()), expect_old);
}

// A polar pair (C_2v) at Gamma with hand-made modes: rigid translations, then the relative
// motions along x and z at one frequency and along y unstable.
TEST(ModeSymmetry, AccidentallyDegenerateModesGetBothLabels) {
  const q_setup r = prepare_q(polar_pair(), {0, 0, 0});
  ASSERT_EQ(r.nsymq, 4);
  prepare_sym_analysis(r.nsymq, symm_base::s_cart.view(), symm_base::t_rev.view(), false);
  const int n = 6;
  const double h = 1 / std::sqrt(2.0);
  auto make = [&](const std::array<int, 3>& order, const std::array<double, 6>& w) {
    farray<cplx, 2> modes(n, n);
    for (int i = 1; i <= 3; ++i) modes(i, i) = h, modes(i + 3, i) = h;
    for (int m = 4; m <= 6; ++m) {
      const int dir = order[m - 4];
      modes(dir, m) = h, modes(dir + 3, m) = -h;
    }
    farray<double, 1> w2(n);
    for (int m = 1; m <= n; ++m) w2(m) = w[m - 1];
    return std::pair{modes, w2};
  };
  const double a = 2e-6;
  // Apart: each relative motion labelled alone.
  auto [m1, w1] = make({1, 3, 2}, {0, 0, 0, a, 2 * a, -3 * a});
  const labelled apart = label_modes(r, m1, w1, 0);
  const int lx = apart.labels(4), lz = apart.labels(5), ly = apart.labels(6);
  EXPECT_GT(lx, 0);
  EXPECT_GT(lz, 0);
  EXPECT_GT(ly, 0);
  EXPECT_NE(lx, lz);
  EXPECT_NE(lx, ly);
  EXPECT_EQ(mode_symmetry::rap_names(lz).substr(0, 2), "A_");  // along the polar axis
  // Together (within 0.05 cm-1): the group of two decomposes into both, in table order.
  auto [m2, w2] = make({1, 3, 2}, {0, 0, 0, a, a * (1 + 1e-9), -3 * a});
  const labelled both = label_modes(r, m2, w2, 0);
  EXPECT_EQ(both.ierr, 0);
  EXPECT_EQ(both.labels(4), std::min(lx, lz));
  EXPECT_EQ(both.labels(5), std::max(lx, lz));
  EXPECT_EQ(both.labels(6), ly);

  capture_unit6 out;
  print_mode_sym(w2.view(), both.labels.view(), false, false);
  const auto lines = lines_of(out.text());
  ASSERT_EQ(lines.size(), 6u);
  auto text_of = [](int l) {
    std::string s = mode_symmetry::rap_names(l);
    s.resize(15, ' ');
    return s + "    ";
  };
  const double f = std::sqrt(a) * ry_to_cmm1;
  EXPECT_EQ(lines[3], freq_line(4, 4, f, text_of(both.labels(4))));
  EXPECT_EQ(lines[4], freq_line(5, 5, f * std::sqrt(1 + 1e-9), text_of(both.labels(5))));
  EXPECT_EQ(lines[5], freq_line(6, 6, -std::sqrt(3 * a) * ry_to_cmm1, text_of(ly)));
}

TEST(ModeSymmetry, UnlabelledModesAndTheMagneticHeader) {
  const q_setup r = prepare_q(silicon(), {0, 0, 0});
  farray<int, 1> t_rev(48);
  prepare_sym_analysis(r.nsymq, symm_base::s_cart.view(), t_rev.view(), true);
  EXPECT_EQ(mode_symmetry::pg_name_mag, mode_symmetry::pg_name);
  farray<double, 1> w2(6);
  farray<int, 1> labels(6);
  for (int m = 1; m <= 6; ++m) w2(m) = 1e-6 * m;
  capture_unit6 out;
  print_mode_sym(w2.view(), labels.view(), false, true);
  const auto lines = lines_of(out.text());
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], "     Mode symmetry, O_h (m-3m)  [O_h (m-3m) ] magnetic point group:");
  for (int m = 1; m <= 6; ++m)
    EXPECT_EQ(lines[2 + m], freq_line(m, m, std::sqrt(1e-6 * m) * ry_to_cmm1, "  ?"));
}

TEST(ModeSymmetry, NonIntegerDecompositionStopsOrIsReported) {
  const q_setup r = prepare_q(silicon(), {0, 0, 0});
  prepare_sym_analysis(r.nsymq, symm_base::s_cart.view(), symm_base::t_rev.view(), false);
  // One atom moving alone is no symmetry mode of the crystal.
  farray<cplx, 2> modes(6, 6);
  for (int m = 1; m <= 6; ++m) modes(m, m) = 1.0;
  farray<double, 1> w2(6);
  for (int m = 1; m <= 6; ++m) w2(m) = 1e-6 * m;
  farray<int, 1> labels(6);
  int ierr = 0;
  const auto info = stop_of([&] {
    find_mode_sym_new(modes.view(), w2.view(), r.tau.view(), r.nat, r.nsymq,
                      symm_base::s_cart.view(), symm_base::atom_map.view(), r.xq, r.rtau.view(),
                      r.amass.view(), 3, r.ityp.view(), 0, false, true, labels.view(), ierr);
  });
  EXPECT_EQ(info.routine, "find_mode_sym");
  EXPECT_EQ(info.message, "unknown mode symmetry");
  EXPECT_EQ(info.code, 1);
  find_mode_sym_new(modes.view(), w2.view(), r.tau.view(), r.nat, r.nsymq, symm_base::s_cart.view(),
                    symm_base::atom_map.view(), r.xq, r.rtau.view(), r.amass.view(), 3,
                    r.ityp.view(), 0, false, false, labels.view(), ierr);
  EXPECT_EQ(ierr, 1);
  for (int m = 1; m <= 6; ++m) EXPECT_EQ(labels(m), 0);
  // The older form never stops: a question mark for every representation that does not fit.
  capture_unit6 out;
  find_mode_sym(modes.view(), w2.view(), r.tau.view(), r.nat, r.nsymq, symm_base::s_cart.view(),
                symm_base::atom_map.view(), r.xq, r.rtau.view(), r.amass.view(), 3, r.ityp.view(),
                0, true, false, false, labels.view());
  const auto lines = lines_of(out.text());
  int questions = 0;
  for (const std::string& l : lines)
    if (l.size() > 7 && l.substr(l.size() - 7) == "-->   ?") ++questions;
  EXPECT_GE(questions, 6);
  EXPECT_EQ(lines.back(), " " + std::string(74, '*'));
  // ... and a representation that is there is still labelled, and named, with its multiplicity
  // rounded: the three displacements of atom 1 at one frequency hold T_1u and T_2g half each.
  for (int m = 1; m <= 6; ++m) w2(m) = m <= 3 ? 1e-6 : 4e-6;
  capture_unit6 out_half;
  find_mode_sym(modes.view(), w2.view(), r.tau.view(), r.nat, r.nsymq, symm_base::s_cart.view(),
                symm_base::atom_map.view(), r.xq, r.rtau.view(), r.amass.view(), 3, r.ityp.view(),
                0, true, false, false, labels.view());
  int named = 0;
  for (const std::string& l : lines_of(out_half.text()))
    if (l.find("omega(  1 -  3)") != std::string::npos && l.find("-->   ?") == std::string::npos)
      ++named;
  EXPECT_GE(named, 1) << out_half.text();
  for (int m = 1; m <= 3; ++m) EXPECT_GT(labels(m), 0) << m;
}

TEST(ModeSymmetry, EquivalentSites) {
  struct site_case {
    crystal c;
    int sites;
    std::vector<std::vector<int>> members;
  };
  for (const site_case& t : std::vector<site_case>{{silicon(), 1, {{1, 2}}},
                                                   {wurtzite(), 2, {{1, 2}, {3, 4}}},
                                                   {low_symmetry(), 3, {{1}, {2}, {3}}}}) {
    const q_setup r = prepare_q(t.c, {0, 0, 0});
    farray<int, 1> has(r.nat), count(r.nat);
    farray<int, 2> equiv(r.nat, r.nat);
    int n_sites = 0;
    find_equiv_sites(r.nat, r.nsym, symm_base::atom_map.view(), has.view(), n_sites, count.view(),
                     equiv.view());
    ASSERT_EQ(n_sites, t.sites) << t.c.name;
    for (int site = 1; site <= n_sites; ++site) {
      const auto& mem = t.members[site - 1];
      ASSERT_EQ(count(site), static_cast<int>(mem.size()));
      for (std::size_t k = 0; k < mem.size(); ++k) {
        EXPECT_EQ(equiv(site, static_cast<int>(k) + 1), mem[k]);
        EXPECT_EQ(has(mem[k]), k == 0 ? 0 : 1);
      }
    }
  }
}

TEST(ModeSymmetry, LinearMolecules) {
  farray<double, 2> tau(3, 4);
  tau(1, 2) = 1.0;
  EXPECT_TRUE(is_linear(1, tau.view()));
  EXPECT_TRUE(is_linear(2, tau.view()));
  tau(1, 3) = -2.5;
  EXPECT_TRUE(is_linear(3, tau.view()));
  tau(2, 4) = 0.7;
  EXPECT_FALSE(is_linear(4, tau.view()));
  tau(1, 3) = 0.4, tau(2, 3) = 0.9;  // a triangle
  EXPECT_FALSE(is_linear(3, tau.view()));
}

}  // namespace
