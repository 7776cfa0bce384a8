// The metric of the conjugate-gradient electrons on 1 to 4 processes, with S = 1 and with the
// ultrasoft S, one and two spins: after gram_bgrp <c_i|S|c_j> = delta_ij; xminus1 inverts S and
// the preconditioned K = 1/P + (S - 1) (S and K applied back directly with projections summed
// here), and so does xminus1_state with a preconditioner per band from its kinetic energy
// (K_j = 1/P_j + (S - 1) applied back gives band j), stopping on a band without a positive
// kinetic energy; pc2 leaves states S-orthogonal to the occupied ones and is idempotent, with
// projections that match the states; pcdaga2 leaves vectors orthogonal to them; the
// preconditioner against its closed form; minparabola on exact parabolas and on the concave
// cases.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "md/cg/cg_line_search.hpp"
#include "md/cg/cg_metric.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/ortho/gram_schmidt.hpp"
#include "md/ortho/ortho_base.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/md/md_ortho_setup.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace mdortho;
namespace cg = sorvane::cg_sub;

namespace {

struct system_case {
  std::string name;
  std::vector<std::string> files;
  std::vector<int> na;
  int nup, ndw;
};

farray<cplx, 2> wide(const farray<cplx, 2>& c) {
  farray<cplx, 2> w(c.extent(1), std::max(eb::nbspx, 1));
  for (long j = 1; j <= std::min<long>(c.extent(2), eb::nbspx); ++j)
    for (long g = 1; g <= c.extent(1); ++g) w(g, j) = c(g, j);
  return w;
}

int nkbx() { return std::max(uspp::nkb, 1); }

// A second set of vectors, not orthonormal.
farray<cplx, 2> vectors() {
  farray<cplx, 2> v(std::max(gvecw::ngw, 1), std::max(eb::nbspx, 1));
  for (int j = 1; j <= eb::nbsp; ++j)
    for (int g = 1; g <= gvecw::ngw; ++g)
      v(g, j) = perturbation(j, g) + 0.3 * perturbation(j + 7, g);
  return v;
}

// <a_i|S|b_j> (or without S) summed directly.
farray<double, 2> cross(const erun& r, const farray<cplx, 2>& a, const farray<cplx, 2>& b,
                        bool with_s) {
  const int ngw = gvecw::ngw, n = eb::nbsp;
  farray<double, 2> o(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      double s = 0.0;
      for (int g = 1; g <= ngw; ++g)
        s += (g < gvect::first_nonzero_g ? 1.0 : 2.0) * (std::conj(a(g, i)) * b(g, j)).real();
      o(i, j) = s;
    }
  MPI_Allreduce(MPI_IN_PLACE, o.data(), int(o.size()), MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
  if (!with_s) return o;
  const auto pa = direct_projections(r, a), pb = direct_projections(r, b);
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
        for (int jv = 1; jv <= uspp_param::nh(is); ++jv) {
          const double q = uspp::qq(iv, jv, is);
          if (q == 0.0) continue;
          const int ri = cp_uspp::proj_row(is, iv, ia), rj = cp_uspp::proj_row(is, jv, ia);
          for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) o(i, j) += q * pa(ri, i) * pb(rj, j);
        }
  return o;
}

// (S - 1) y = sum beta_i qq_ij <beta_j|y>, applied with the projections summed here.
farray<cplx, 2> s_minus_one(const erun& r, const farray<cplx, 2>& y) {
  const auto p = direct_projections(r, y);
  farray<cplx, 2> out(y.extent(1), y.extent(2));
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
        for (int jv = 1; jv <= uspp_param::nh(is); ++jv) {
          const double q = uspp::qq(iv, jv, is);
          if (q == 0.0) continue;
          const int ri = cp_uspp::proj_row(is, iv, ia), rj = cp_uspp::proj_row(is, jv, ia);
          for (int j = 1; j <= eb::nbsp; ++j)
            for (int g = 1; g <= gvecw::ngw; ++g) out(g, j) += r.vkb(g, ri) * q * p(rj, j);
        }
  return out;
}

double largest(const farray<cplx, 2>& a) {
  double m = 0.0;
  for (int j = 1; j <= eb::nbsp; ++j)
    for (int g = 1; g <= gvecw::ngw; ++g) m = std::max(m, std::abs(a(g, j)));
  return group_max(m);
}

double same_spin_largest(const farray<double, 2>& o) {
  double e = 0.0;
  for (int j = 1; j <= eb::nbsp; ++j)
    for (int i = 1; i <= eb::nbsp; ++i)
      if (eb::ispin(i) == eb::ispin(j)) e = std::max(e, std::abs(o(i, j)));
  return e;
}

TEST(CgSMetric, InverseOverlapProjectionsAndPreconditioner) {
  const std::vector<system_case> cases = {
      {"S = 1, one spin", {"Si_gth_tab.upf"}, {2}, 6, -1},
      {"ultrasoft, one spin", {"Si_us_gauss_tab.upf", "C_gth_tab.upf"}, {2, 1}, 6, -1},
      {"ultrasoft, two spins", {"Si_us_gauss_tab.upf", "H_gth_tab.upf"}, {2, 1}, 5, 4}};
  for (const auto& sc : cases) {
    SCOPED_TRACE(sc.name);
    erun r({sc.files, sc.na, 1, 1});
    ortho_grid(0);
    set_states(sc.nup, sc.ndw);
    const bool us = uspp_param::n_ultrasoft > 0;
    EXPECT_EQ(us, sc.name.find("ultrasoft") != std::string::npos);
    // S-orthonormal states.
    auto c = wide(make_states());
    farray<double, 2> bec(nkbx(), std::max(eb::nbspx, 1));
    calbec_x(1, ions_base::nsp, cp_main_variables::eigr.view(), c.view(), bec.view());
    gram_bgrp(r.vkb.view(), bec.view(), nkbx(), c.view(), int(c.extent(1)));
    EXPECT_LT(orthonormality_error(s_overlap(r, c)), 1e-10);

    // The preconditioner: 1 at G = 0, its closed form elsewhere.
    farray<double, 1> ema0bg(std::max(gvecw::ngw, 1));
    const double ecut = 2.5;
    cg::emass_precond_tpa(ema0bg.view(), cell_base::tpiba2, ecut);
    double pe = 0.0;
    for (int g = 1; g <= gvecw::ngw; ++g) {
      const double x = cell_base::tpiba2 * gvect::gg(g) / (2 * ecut);
      const double want = (27 + 18 * x + 12 * x * x + 8 * x * x * x) /
                          (27 + 18 * x + 12 * x * x + 8 * x * x * x + 16 * x * x * x * x);
      pe = std::max(pe, std::abs(ema0bg(g) - want));
      if (gvect::gg(g) == 0.0) {
        EXPECT_EQ(ema0bg(g), 1.0);
      }
    }
    EXPECT_LT(group_max(pe), 1e-14);

    // S^-1 and K^-1, applied back.
    const int m = std::max(uspp::nkb_ultrasoft, 1);
    farray<double, 2> sinv(m, m), kinv(m, m);
    cg::set_x_minus1(r.vkb.view(), sinv.view(), ema0bg.view(), false);
    cg::set_x_minus1(r.vkb.view(), kinv.view(), ema0bg.view(), true);
    const auto x = vectors();
    const double scale = largest(x);
    for (bool weighted : {false, true}) {
      auto y = x;
      farray<double, 2> by(nkbx(), std::max(eb::nbspx, 1));
      calbec_x(1, ions_base::nsp, cp_main_variables::eigr.view(), y.view(), by.view());
      cg::xminus1(y.view(), r.vkb.view(), ema0bg.view(), by.view(),
                  weighted ? kinv.view() : sinv.view(), weighted);
      auto back = s_minus_one(r, y);
      for (int j = 1; j <= eb::nbsp; ++j)
        for (int g = 1; g <= gvecw::ngw; ++g)
          back(g, j) += weighted ? y(g, j) / ema0bg(g) : y(g, j);
      double e = 0.0;
      for (int j = 1; j <= eb::nbsp; ++j)
        for (int g = 1; g <= gvecw::ngw; ++g) e = std::max(e, std::abs(back(g, j) - x(g, j)));
      EXPECT_LT(group_max(e), 1e-11 * scale) << (weighted ? "K" : "S");
      // Something happened: S^-1 differs from 1 with ultrasoft species, K^-1 always.
      double d = 0.0;
      for (int j = 1; j <= eb::nbsp; ++j)
        for (int g = 1; g <= gvecw::ngw; ++g) d = std::max(d, std::abs(y(g, j) - x(g, j)));
      if (weighted || us) {
        EXPECT_GT(group_max(d), 1e-4 * scale);
      }
    }

    // xminus1_state: unweighted it is S^-1 (S applied back gives x); weighted, band j has its
    // own preconditioner P_j (x from its kinetic energy): with the factor built from P_j,
    // K_j = 1/P_j + (S - 1) applied back gives band j of x.
    {
      auto y = x;
      farray<double, 2> by(nkbx(), std::max(eb::nbspx, 1));
      calbec_x(1, ions_base::nsp, cp_main_variables::eigr.view(), y.view(), by.view());
      cg::xminus1_state(y.view(), r.vkb.view(), by.view(), sinv.view(), false, {});
      auto back = s_minus_one(r, y);
      double e = 0.0;
      for (int j = 1; j <= eb::nbsp; ++j)
        for (int g = 1; g <= gvecw::ngw; ++g)
          e = std::max(e, std::abs(back(g, j) + y(g, j) - x(g, j)));
      EXPECT_LT(group_max(e), 1e-11 * scale) << "S, per band";
    }
    std::vector<double> ekin(static_cast<std::size_t>(eb::nbsp));
    for (int j = 1; j <= eb::nbsp; ++j) ekin[j - 1] = 0.6 + 0.55 * j;
    for (int j = 1; j <= eb::nbsp; ++j) {
      farray<double, 1> pj(std::max(gvecw::ngw, 1));
      for (int g = 1; g <= gvecw::ngw; ++g) {
        const double t = cell_base::tpiba2 * gvect::gg(g) / (2 * ekin[j - 1]);
        pj(g) = (27 + 18 * t + 12 * t * t + 8 * t * t * t) /
                (27 + 18 * t + 12 * t * t + 8 * t * t * t + 16 * t * t * t * t);
      }
      farray<double, 2> kj(m, m);
      cg::set_x_minus1(r.vkb.view(), kj.view(), pj.view(), true);
      auto y = x;
      farray<double, 2> by(nkbx(), std::max(eb::nbspx, 1));
      calbec_x(1, ions_base::nsp, cp_main_variables::eigr.view(), y.view(), by.view());
      cg::xminus1_state(y.view(), r.vkb.view(), by.view(), kj.view(), true, ekin);
      const auto back = s_minus_one(r, y);
      double e = 0.0, d = 0.0;
      for (int g = 1; g <= gvecw::ngw; ++g) {
        e = std::max(e, std::abs(back(g, j) + y(g, j) / pj(g) - x(g, j)));
        d = std::max(d, std::abs(y(g, j) - x(g, j)));
      }
      EXPECT_LT(group_max(e), 1e-11 * scale) << "K of band " << j;
      EXPECT_GT(group_max(d), 1e-4 * scale) << "K of band " << j;
    }
    {
      set_fatal_stop_handler(throwing_fatal_stop_handler);
      auto y = x;
      farray<double, 2> by(nkbx(), std::max(eb::nbspx, 1));
      auto bad = ekin;
      bad.back() = 0.0;
      EXPECT_THROW(cg::xminus1_state(y.view(), r.vkb.view(), by.view(), kinv.view(), true, bad),
                   fatal_stop_error);
      EXPECT_THROW(cg::xminus1_state(y.view(), r.vkb.view(), by.view(), kinv.view(), true,
                                     std::span<const double>(ekin).first(1)),
                   fatal_stop_error);
      set_fatal_stop_handler({});
    }

    // pc2: S-orthogonal to the states, idempotent, projections that match.
    auto b = x;
    farray<double, 2> bb(nkbx(), std::max(eb::nbspx, 1));
    calbec_x(1, ions_base::nsp, cp_main_variables::eigr.view(), b.view(), bb.view());
    EXPECT_GT(same_spin_largest(cross(r, c, b, true)), 1e-3);
    cg::pc2(c.view(), bec.view(), b.view(), bb.view());
    EXPECT_LT(same_spin_largest(cross(r, c, b, true)), 1e-12);
    const auto bdirect = direct_projections(r, b);
    double pe2 = 0.0;
    for (int j = 1; j <= eb::nbsp; ++j)
      for (int row = 1; row <= uspp::nkb; ++row)
        pe2 = std::max(pe2, std::abs(bb(row, j) - bdirect(row, j)));
    EXPECT_LT(pe2, 1e-12);
    auto b2 = b;
    cg::pc2(c.view(), bec.view(), b2.view(), bb.view());
    double idem = 0.0;
    for (int j = 1; j <= eb::nbsp; ++j)
      for (int g = 1; g <= gvecw::ngw; ++g) idem = std::max(idem, std::abs(b2(g, j) - b(g, j)));
    EXPECT_LT(group_max(idem), 1e-13 * scale);

    // pcdaga2: orthogonal (plane-wave product) to the states of the same spin.
    farray<cplx, 2> phi(c.extent(1), c.extent(2));
    orthogonalize_base::calphi_bgrp(c.view(), int(c.extent(1)), bec.view(), nkbx(), r.vkb.view(),
                                    phi.view(), eb::nbsp);
    auto v = x;
    EXPECT_GT(same_spin_largest(cross(r, c, v, false)), 1e-3);
    cg::pcdaga2(c.view(), phi.view(), v.view());
    EXPECT_LT(same_spin_largest(cross(r, c, v, false)), 1e-12);
    if (gvect::first_nonzero_g == 2) {
      for (int j = 1; j <= eb::nbsp; ++j) EXPECT_EQ(v(1, j).imag(), 0.0);
    }
  }
}

// A singular 1 + qq C is not fatal: dgetrf's and dgetri's statuses go to standard output and
// the run goes on. One ultrasoft projector of norm 1 (two plane waves of 1/2 on the first
// process) with qq = -1 on its own column and 0 on the rest makes that column of 1 + qq C zero.
TEST(CgSMetric, SingularInverseOverlapIsReportedAndNotFatal) {
  erun r({{"Si_us_gauss_tab.upf", "C_gth_tab.upf"}, {2, 1}, 1, 1});
  ortho_grid(0);
  set_states(6, -1);
  const int m = uspp::nkb_ultrasoft;
  ASSERT_GT(m, 0);
  int is1 = 0, iv1 = 0;
  for (int iv = 1; iv <= uspp_param::nh(1); ++iv)
    if (cp_uspp::proj_row(1, iv, 1) == 1) is1 = 1, iv1 = iv;
  ASSERT_EQ(is1, 1);
  const farray<double, 3> qq_saved = uspp::qq;
  for (int iv = 1; iv <= uspp_param::nh(1); ++iv) uspp::qq(iv, iv1, 1) = 0.0;
  uspp::qq(iv1, iv1, 1) = -1.0;
  farray<cplx, 2> vkb(std::max(gvecw::ngw, 1), nkbx());
  vkb.fill(cplx(0.0, 0.0));
  int rank = 0;
  MPI_Comm_rank(mp_bands::bgrp_comm, &rank);
  if (rank == 0) {
    ASSERT_GE(gvecw::ngw, 3);
    vkb(2, 1) = vkb(3, 1) = cplx(0.5, 0.0);
  }
  farray<double, 1> ema0bg(std::max(gvecw::ngw, 1));
  ema0bg.fill(1.0);
  farray<double, 2> x(m, m);
  std::string text;
  {
    capture_unit6 out;
    cg::set_x_minus1(vkb.view(), x.view(), ema0bg.view(), false);
    text = out.text();
  }
  uspp::qq = qq_saved;
  if (rank == 0) {
    EXPECT_NE(text.find(" set_k_minus1 Problem with dgetrf :           1"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" set_k_minus1 Problem with dgetri :           1"), std::string::npos)
        << text;
  } else {
    EXPECT_EQ(text.find("Problem"), std::string::npos) << text;
  }
}

TEST(CgSMetric, ParabolicLineMinimum) {
  // Exact parabolas E(x) = e0 + s x + a x^2: the minimum -s / 2a and its energy.
  struct row {
    double e0, s, a, step;
  };
  for (const row& r : {row{1.0, -2.0, 3.0, 0.3}, row{-7.5, -0.01, 0.2, 0.5},
                       row{0.0, 1.5, 4.0, -0.2}, row{2.0, -3.0, 0.5, 10.0}}) {
    double smin = 0.0, est = 0.0;
    const double e1 = r.e0 + r.s * r.step + r.a * r.step * r.step;
    cg::minparabola(r.e0, r.s, e1, r.step, smin, est);
    EXPECT_NEAR(smin, -r.s / (2 * r.a), 1e-12);
    EXPECT_NEAR(est, r.e0 - r.s * r.s / (4 * r.a), 1e-12);
  }
  // Concave: the trial step when it is lower, half of it otherwise; a straight line likewise.
  double smin = 0.0, est = 0.0;
  cg::minparabola(1.0, -1.0, 0.5, 0.4, smin, est);  // a < 0, e1 < e0
  EXPECT_EQ(smin, 0.4);
  EXPECT_EQ(est, 0.5);
  cg::minparabola(1.0, 1.0, 1.2, 0.4, smin, est);  // a < 0, e1 >= e0
  EXPECT_EQ(smin, 0.2);
  const double a = (1.2 - 0.4 - 1.0) / 0.16;
  EXPECT_NEAR(est, 1.0 + 0.2 + a * 0.04, 1e-14);
  cg::minparabola(1.0, -1.0, 0.6, 0.4, smin, est);  // on the tangent line
  EXPECT_EQ(smin, 0.4);
  EXPECT_EQ(est, 0.6);
}

}  // namespace
