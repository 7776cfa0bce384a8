// The Berry-phase field along each cell axis on 1 to 4 processes: the neighbour tables against a
// brute-force scan of Miller indices (locally and, through the owners, over the band group);
// the overlap matrix Q and det Q against the full-sphere sums sum_G c_j(G) conj(c_i(G + b)) of
// the gathered coefficients plus the augmentation term, the same on every layout; with two spins
// Q is block-diagonal and det Q the product of the blocks' determinants; and the field force
// dforceb against central differences of enberry in the real and imaginary parts of the
// coefficients, norm-conserving and ultrasoft (with a complex symmetric augmentation table).
// The ionic force of the augmentation terms against differences of the phase in the positions;
// the ionic phase and direct force. A singular Q stops instead of giving a NaN phase. The
// augmentation terms at b against a direct quadrature of the Fourier integral.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "md/dynamics/ion_positions.hpp"
#include "md/efield/berry_phase.hpp"
#include "md/efield/berry_tables.hpp"
#include "md/efield/efield_driver.hpp"
#include "md/efield/efield_module.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/read_pseudo.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/control_flags.hpp"
#include "tests/md/md_electron_setup.hpp"

using namespace mdel;
namespace ef = sorvane::efield_module;

namespace {

using miller = std::array<int, 3>;

// Projections over the full sphere: 2 Re sum conj(vkb) c minus the G = 0 term.
farray<double, 2> naive_bec(const erun& r, const farray<cplx, 2>& c, int ncol) {
  const int nkb = std::max(uspp::nkb, 1), ngw = gvecw::ngw;
  farray<double, 2> bec(nkb, std::max(ncol, 1));
  bec.fill(0.0);
  for (int j = 1; j <= ncol; ++j)
    for (int row = 1; row <= uspp::nkb; ++row) {
      double s = 0.0;
      for (int g = 1; g <= ngw; ++g)
        s += (g < gvect::first_nonzero_g ? 1.0 : 2.0) * (std::conj(r.vkb(g, row)) * c(g, j)).real();
      bec(row, j) = s;
    }
  MPI_Allreduce(MPI_IN_PLACE, bec.data(), int(bec.size()), MPI_DOUBLE, MPI_SUM,
                mp_bands::bgrp_comm);
  return bec;
}

// A complex table symmetric in the projector pair, different for every atom.
farray<cplx, 4> synthetic_gqq() {
  const int nhm = std::max(uspp_param::nh_max, 1), nax = std::max(ions_base::nax, 1);
  farray<cplx, 4> g(nhm, nhm, nax, ions_base::nsp);
  g.fill(cplx(0.0));
  for (int is = 1; is <= uspp_param::n_ultrasoft; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
        for (int jv = 1; jv <= iv; ++jv)
          g(iv, jv, ia, is) = g(jv, iv, ia, is) =
              0.04 * cplx(std::cos(iv + 2.0 * jv + 5.0 * ia), std::sin(3.0 * iv + jv + ia + is));
  return g;
}

struct berry_run {
  erun r;
  berry_run(const setup& sp, int nup, int ndw) : r(sp) {
    set_states(nup, ndw);
    // The per-atom tables are sized by the largest species.
    ions_base::nax = 0;
    for (int is = 1; is <= ions_base::nsp; ++is)
      ions_base::nax = std::max(ions_base::nax, ions_base::na[is - 1]);
    for (int j = 1; j <= eb::nbsp; ++j) eb::f(j) = 2.0 / eb::nspin;
    ef::allocate_efield(gvecw::ngw, gvecw::ngw_g, eb::nbspx, std::max(uspp_param::nh_max, 1),
                        std::max(ions_base::nax, 1), ions_base::nsp);
    ef::find_whose_is_g();
    ef::gtable_missing();
    ef::gtable_missing_inv();
    for (int d = 1; d <= 3; ++d) {
      ef::gtable(d, ef::ctable.column(d));
      ef::gtablein(d, ef::ctabin.column(d));
    }
  }
  ~berry_run() { ef::deallocate_efield(); }
};

cplx lu_det(std::vector<std::vector<cplx>> a) {
  const int n = static_cast<int>(a.size());
  cplx det(1.0);
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::abs(a[i][k]) > std::abs(a[p][k])) p = i;
    if (p != k) std::swap(a[p], a[k]), det = -det;
    det *= a[k][k];
    for (int i = k + 1; i < n; ++i) {
      const cplx m = a[i][k] / a[k][k];
      for (int j = k; j < n; ++j) a[i][j] -= m * a[k][j];
    }
  }
  return det;
}

// Q(i, j) from the gathered full spheres plus sum bec_i gqq bec_j.
std::vector<std::vector<cplx>> brute_q(const farray<cplx, 2>& c, const farray<double, 2>& bec,
                                       const farray<cplx, 4>& gqq, int d) {
  const int n = eb::nbsp;
  std::vector<sphere> s;
  for (int j = 1; j <= n; ++j) s.push_back(full_sphere(&c(1, j)));
  miller e{0, 0, 0};
  e[d - 1] = 1;
  std::vector<std::vector<cplx>> q(n, std::vector<cplx>(n));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      if (eb::ispin(i) != eb::ispin(j)) continue;
      cplx t(0.0);
      for (const auto& [m, v] : s[j - 1])
        t += v * std::conj(at(s[i - 1], m[0] + e[0], m[1] + e[1], m[2] + e[2]));
      for (int is = 1; is <= uspp_param::n_ultrasoft; ++is)
        for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
          for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
            for (int jv = 1; jv <= uspp_param::nh(is); ++jv)
              t += bec(cp_uspp::proj_row(is, iv, ia), i) * gqq(iv, jv, ia, is) *
                   bec(cp_uspp::proj_row(is, jv, ia), j);
      q[i - 1][j - 1] = t;
    }
  return q;
}

std::vector<miller> gathered_miller(std::vector<int>* owner) {
  int np = 1, me = 0;
  MPI_Comm_size(mp_bands::bgrp_comm, &np);
  MPI_Comm_rank(mp_bands::bgrp_comm, &me);
  std::vector<int> mine(4 * std::size_t(gvecw::ngw));
  for (int g = 1; g <= gvecw::ngw; ++g) {
    for (int k = 0; k < 3; ++k) mine[4 * (g - 1) + k] = gvect::mill(k + 1, g);
    mine[4 * (g - 1) + 3] = me;
  }
  std::vector<int> cnt(np), dsp(np);
  int m4 = 4 * gvecw::ngw, tot = 0;
  MPI_Allgather(&m4, 1, MPI_INT, cnt.data(), 1, MPI_INT, mp_bands::bgrp_comm);
  for (int p = 0; p < np; ++p) dsp[p] = tot, tot += cnt[p];
  std::vector<int> all(tot);
  MPI_Allgatherv(mine.data(), m4, MPI_INT, all.data(), cnt.data(), dsp.data(), MPI_INT,
                 mp_bands::bgrp_comm);
  std::vector<miller> out;
  for (int k = 0; k < tot / 4; ++k) {
    out.push_back({all[4 * k], all[4 * k + 1], all[4 * k + 2]});
    if (owner) owner->push_back(all[4 * k + 3]);
  }
  return out;
}

miller local_m(int t) {
  const int a = std::abs(t), s = t < 0 ? -1 : 1;
  return {s * gvect::mill(1, a), s * gvect::mill(2, a), s * gvect::mill(3, a)};
}

class BerryField : public testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override { set_fatal_stop_handler({}); }
};

}  // namespace

// Local tables: every entry names the wanted vector (or its negative), every n_G + 1 a vector
// not stored here; the owners of the global vectors, and the remote lists: a neighbour missing
// locally is listed once for its owner, whose reverse entry names it.
TEST_F(BerryField, NeighbourTablesEqualBruteForce) {
  berry_run b({{"Si_gth_tab.upf"}, {2}}, 4, -1);
  const int ngw = gvecw::ngw;
  std::vector<int> owner;
  const auto all = gathered_miller(&owner);
  // Owners by brute force; ig_l2g numbers the gathered list.
  for (int i = 1; i <= ngw; ++i) {
    const int g = gvect::ig_l2g(i);
    EXPECT_EQ(ef::whose_is_g(g), mp_bands::bgrp_rank);
  }
  int owned = 0;
  for (int g = 1; g <= gvecw::ngw_g; ++g) owned += ef::whose_is_g(g) >= 0;
  EXPECT_EQ(owned, gvecw::ngw_g);
  auto stored_here = [&](const miller& t) {
    for (int j = 1; j <= ngw; ++j) {
      const miller m = local_m(j), mm = local_m(-j);
      if (m == t || mm == t) return true;
    }
    return false;
  };
  auto stored_anywhere = [&](const miller& t) {
    for (const auto& m : all)
      if (m == t || miller{-m[0], -m[1], -m[2]} == t) return true;
    return false;
  };
  for (int d = 1; d <= 3; ++d) {
    SCOPED_TRACE("direction " + std::to_string(d));
    for (int i = 1; i <= ngw; ++i) {
      const miller m = local_m(i);
      miller e{0, 0, 0};
      e[d - 1] = 1;
      const miller plus{m[0] + e[0], m[1] + e[1], m[2] + e[2]},
          minus{m[0] - e[0], m[1] - e[1], m[2] - e[2]}, back{-minus[0], -minus[1], -minus[2]};
      const std::array<std::pair<int, miller>, 4> entries = {
          std::pair{ef::ctable(i, 1, d), plus}, std::pair{ef::ctable(i, 2, d), back},
          std::pair{ef::ctabin(i, 1, d), plus}, std::pair{ef::ctabin(i, 2, d), minus}};
      for (const auto& [t, want] : entries) {
        if (t == ngw + 1) {
          EXPECT_FALSE(stored_here(want));
          if (d == 3) {
            EXPECT_FALSE(stored_anywhere(want));
          }
        } else {
          EXPECT_EQ(local_m(t), want);
        }
      }
    }
  }
  // Remote lists of ctabin along axes 1 and 2: the neighbours of each kind found on another
  // process, counted over the group, equal the brute-force count.
  for (int a = 1; a <= 2; ++a) {
    const auto& L = a == 1 ? ef::ctabin_missing_1 : ef::ctabin_missing_2;
    int listed = 0, brute = 0;
    for (long k = 1; k <= L.extent(1); ++k)
      for (int c = 1; c <= 2; ++c)
        for (long r = 1; r <= L.extent(3); ++r) listed += L(k, c, r) != 0;
    for (int i = 1; i <= ngw; ++i)
      for (int c = 1; c <= 2; ++c) {
        miller t = local_m(i);
        t[a - 1] += c == 1 ? 1 : -1;
        for (std::size_t g = 0; g < all.size(); ++g) {
          const miller& m = all[g];
          if ((m == t || miller{-m[0], -m[1], -m[2]} == t) && owner[g] != mp_bands::bgrp_rank) {
            ++brute;
            break;
          }
        }
      }
    EXPECT_EQ(listed, brute) << "axis " << a;
  }
}

struct qcase {
  const char* name;
  std::vector<std::string> files;
  std::vector<int> na;
  int nup, ndw;
};

const qcase qcases[] = {
    {"norm-conserving one spin", {"Si_gth_tab.upf"}, {2}, 4, -1},
    {"ultrasoft one spin", {"Si_us_gauss_tab.upf", "H_gth_tab.upf"}, {2, 1}, 3, -1},
    {"ultrasoft two spins", {"Si_us_gauss_tab.upf", "H_gth_tab.upf"}, {2, 1}, 3, 2},
};

// Q, det Q and the inverse against the full-sphere sums; two spins give blocks.
TEST_F(BerryField, OverlapEqualsFullSphereSums) {
  for (const auto& qc : qcases) {
    SCOPED_TRACE(qc.name);
    berry_run b({qc.files, qc.na}, qc.nup, qc.ndw);
    const auto c = make_states();
    const auto bec = naive_bec(b.r, c, eb::nbsp);
    const auto gqq = synthetic_gqq();
    const int n = eb::nbsp;
    for (int d = 1; d <= 3; ++d) {
      SCOPED_TRACE("direction " + std::to_string(d));
      cplx det;
      ef::qmatrixd(c.view(), bec.view(), ef::ctable.column(d), gqq, ef::qmat, det, d);
      const auto q = brute_q(c, bec, gqq, d);
      const cplx want = lu_det(q);
      EXPECT_LT(std::abs(det - want), 1e-10 * std::abs(want));
      // qmat is the inverse: sum_k Q(i, k) qmat(k, j) = delta_ij.
      double err = 0.0;
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
          cplx s(0.0);
          for (int k = 1; k <= n; ++k) s += q[i - 1][k - 1] * ef::qmat(k, j);
          err = std::max(err, std::abs(s - (i == j ? 1.0 : 0.0)));
          if (eb::ispin(i) != eb::ispin(j)) {
            EXPECT_EQ(ef::qmat(i, j), cplx(0.0));
          }
        }
      EXPECT_LT(err, 1e-9);
      if (eb::nspin == 2) {
        const int nu = eb::nupdwn[0];
        std::vector<std::vector<cplx>> up(nu, std::vector<cplx>(nu)),
            dw(n - nu, std::vector<cplx>(n - nu));
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) {
            if (i < nu && j < nu) up[i][j] = q[i][j];
            if (i >= nu && j >= nu) dw[i - nu][j - nu] = q[i][j];
          }
        const cplx prod = lu_det(up) * lu_det(dw);
        EXPECT_LT(std::abs(det - prod), 1e-10 * std::abs(prod));
      }
    }
  }
}

// dforceb against central differences of enberry. The force has the convention of the
// electron forces (-f H psi for E = sum f <psi|H|psi>): perturbing the stored c(G) of state i
// by h (and i h) moves c(-G) with it, so the force is -(dE/dRe + i dE/dIm) / 4 for G != 0 and
// -(dE/dRe) / 2 for G = 0, for full occupations (f_i = 2 / nspin).
TEST_F(BerryField, ForceEqualsDerivativeOfThePhase) {
  for (const auto& qc : qcases) {
    SCOPED_TRACE(qc.name);
    berry_run b({qc.files, qc.na}, qc.nup, qc.ndw);
    auto c = make_states();
    const auto gqq = synthetic_gqq();
    const int ngw = gvecw::ngw, n = eb::nbsp;
    auto energy = [&](int d) {
      const auto bec = naive_bec(b.r, c, eb::nbsp);
      cplx det;
      ef::qmatrixd(c.view(), bec.view(), ef::ctable.column(d), gqq, ef::qmat, det, d);
      return ef::enberry(det, d);
    };
    for (int d = 1; d <= 3; ++d) {
      SCOPED_TRACE("direction " + std::to_string(d));
      const double e0 = energy(d);
      ASSERT_TRUE(std::isfinite(e0));
      const auto bec = naive_bec(b.r, c, eb::nbsp);
      for (int i : {1, n}) {
        farray<cplx, 1> df(std::max(ngw, 1));
        energy(d);
        ef::dforceb(c.view(), i, b.r.vkb.view(), d, bec.view(), ef::ctabin.column(d), gqq, ef::qmat,
                    df.view());
        // A few plane waves of every process, G = 0 among them on its owner.
        double err = 0.0, size = 0.0;
        for (int probe = 0; probe < 4; ++probe) {
          const int kk = std::min(ngw, 1 + probe * (ngw / 4));
          double grad[2];
          for (int part = 0; part < 2; ++part) {
            const cplx dir = part == 0 ? cplx(1.0) : cplx(0.0, 1.0);
            const double h = 1e-4;
            double e[4];
            const double steps[4] = {-2 * h, -h, h, 2 * h};
            // Every process steps through the same sequence; only the holder moves.
            int np = 1;
            MPI_Comm_size(mp_bands::bgrp_comm, &np);
            for (int owner = 0; owner < np; ++owner) {
              for (int s = 0; s < 4; ++s) {
                const cplx saved = ngw > 0 ? c(kk, i) : cplx(0.0);
                const bool mine = owner == mp_bands::bgrp_rank && ngw > 0;
                if (mine) {
                  c(kk, i) += steps[s] * dir;
                  if (kk < gvect::first_nonzero_g) c(kk, i) = cplx(c(kk, i).real(), 0.0);
                }
                e[s] = energy(d);
                if (mine) c(kk, i) = saved;
              }
              const double g = (e[0] - 8 * e[1] + 8 * e[2] - e[3]) / (12 * h);
              if (owner == mp_bands::bgrp_rank) grad[part] = g;
            }
          }
          if (ngw == 0) continue;
          const cplx want = kk < gvect::first_nonzero_g ? cplx(-grad[0] / 2.0, 0.0)
                                                        : -cplx(grad[0], grad[1]) / 4.0;
          const cplx got = kk < gvect::first_nonzero_g ? cplx(df(kk).real(), 0.0) : df(kk);
          err = std::max(err, std::abs(got - want));
          size = std::max(size, std::abs(want));
        }
        EXPECT_LT(group_max(err), 1e-7 * std::max(1.0, group_max(size)));
        EXPECT_GT(group_max(size), 1e-4);
      }
    }
  }
}

// A state of zero coefficients makes a row and a column of Q zero, its determinant exactly 0:
// the run stops rather than taking log(0).
TEST_F(BerryField, SingularOverlapStops) {
  berry_run b({{"Si_gth_tab.upf"}, {2}}, 2, -1);
  auto c = make_states();
  for (int g = 1; g <= gvecw::ngw; ++g) c(g, 2) = 0.0;
  const auto bec = naive_bec(b.r, c, eb::nbsp);
  const auto gqq = synthetic_gqq();
  cplx det;
  EXPECT_THROW(ef::qmatrixd(c.view(), bec.view(), ef::ctable.column(3), gqq, ef::qmat, det, 3),
               fatal_stop_error);
}

// The ionic force of the augmentation terms against central differences of the phase in the
// atomic positions: gqq follows the atoms through qqupdate, the projections through the phases
// (becdr from differences of the projections), one and two spins, every axis.
TEST_F(BerryField, AugmentationIonForceEqualsDerivativeOfThePhase) {
  for (const auto& qc : qcases) {
    if (qc.files.size() < 2) continue;
    SCOPED_TRACE(qc.name);
    berry_run b({qc.files, qc.na}, qc.nup, qc.ndw);
    const auto c = make_states();
    const auto gqqm0 = synthetic_gqq();
    auto gqq = gqqm0;
    const int nat = ions_base::nat, n = eb::nbsp;
    auto move = [&](int a, int k, double by) {
      b.r.tau[a - 1][k - 1] += by;
      cp_main_variables::eigr.deallocate();
      b.r.vkb.deallocate();
      b.r.make_phases();
    };
    for (int d = 1; d <= 3; ++d) {
      SCOPED_TRACE("direction " + std::to_string(d));
      auto energy = [&]() {
        ef::qqupdate(cp_main_variables::eigr.view(), gqqm0, gqq, d);
        const auto bec = naive_bec(b.r, c, n);
        cplx det;
        ef::qmatrixd(c.view(), bec.view(), ef::ctable.column(d), gqq, ef::qmat, det, d);
        return ef::enberry(det, d);
      };
      const double h = 1e-4;
      farray<double, 3> becdr(std::max(uspp::nkb, 1), std::max(n, 1), 3);
      becdr.fill(0.0);
      farray<double, 2> want(3, nat);
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k) {
          move(a, k, h);
          const auto bp = naive_bec(b.r, c, n);
          const double ep = energy();
          move(a, k, -2 * h);
          const auto bm = naive_bec(b.r, c, n);
          const double em = energy();
          move(a, k, h);
          for (int is = 1; is <= ions_base::nsp; ++is)
            for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
              if (cp_uspp::atom_of(is, ia) != a) continue;
              for (int iv = 1; iv <= uspp_param::nh(is); ++iv) {
                const int row = cp_uspp::proj_row(is, iv, ia);
                for (int j = 1; j <= n; ++j) becdr(row, j, k) = (bp(row, j) - bm(row, j)) / (2 * h);
              }
            }
          want(k, a) = -(ep - em) / (2 * h);
        }
      energy();
      const auto bec = naive_bec(b.r, c, n);
      farray<double, 2> fion(3, nat);
      fion.fill(0.0);
      const double intensity = 0.7;
      ef::bforceion(fion.view(), true, d, ef::qmat, bec.view(), becdr.view(), gqq, intensity);
      double err = 0.0, size = 0.0;
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k) {
          err = std::max(err, std::abs(fion(k, a) - intensity * want(k, a)));
          size = std::max(size, std::abs(want(k, a)));
        }
      EXPECT_LT(err, 1e-6 * std::max(1.0, size)) << "largest force " << size;
      EXPECT_GT(size, 1e-4);
      // Without the flag nothing moves.
      farray<double, 2> still(3, nat);
      still.fill(0.0);
      ef::bforceion(still.view(), false, d, ef::qmat, bec.view(), becdr.view(), gqq, intensity);
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(still(k, a), 0.0);
    }
  }
}

// The ionic phase: a shift of one atom by a cell vector along d changes nothing, a small shift
// delta changes it by -zv delta, it stays in (-pi, pi] / gmes; the direct force is E zv along d
// only with the flag. noforce leaves no net force along d; cofcharge is the charge-weighted mean.
TEST_F(BerryField, IonicPhaseAndDirectForce) {
  berry_run b({{"Si_us_gauss_tab.upf", "H_gth_tab.upf"}, {2, 1}}, 3, -1);
  const int nat = ions_base::nat;
  farray<double, 2> tau(3, nat), fion(3, nat);
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) tau(k, a) = b.r.tau[a - 1][k - 1];
  for (int d = 1; d <= 3; ++d) {
    SCOPED_TRACE("direction " + std::to_string(d));
    const double gmes = ef::g_mes(d, std::as_const(cell_base::at).view(), cell_base::alat);
    const double len = 2 * pi / gmes;
    // The electronic phase is the principal argument in (-pi, pi]: a negative real determinant
    // gives +pi whatever the sign of its zero imaginary part.
    const double unit = 2.0 / eb::nspin / gmes;
    EXPECT_NEAR(ef::enberry(cplx(-2.0, -0.0), d), unit * pi, 1e-12);
    EXPECT_NEAR(ef::enberry(cplx(-2.0, 0.0), d), unit * pi, 1e-12);
    EXPECT_NEAR(ef::enberry(cplx(1.0, -1.0), d), -unit * pi / 4, 1e-12);
    fion.fill(0.0);
    const double p0 = ef::berryion(tau.view(), fion.view(), false, d, 0.3);
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) EXPECT_EQ(fion(k, a), 0.0);
    EXPECT_LE(std::abs(p0), pi / gmes + 1e-12);
    auto shifted = tau;
    shifted(d, 1) += len;
    EXPECT_NEAR(ef::berryion(shifted.view(), fion.view(), false, d, 0.3), p0, 1e-9);
    shifted = tau;
    shifted(d, nat) += 1e-3;
    const double zlast = ions_base::zv[ions_base::nsp - 1];
    double dp = ef::berryion(shifted.view(), fion.view(), false, d, 0.3) - p0;
    dp -= std::round(dp / len) * len;
    EXPECT_NEAR(dp, -zlast * 1e-3, 1e-10);
    ef::berryion(tau.view(), fion.view(), true, d, 0.3);
    int a = 0;
    for (int is = 1; is <= ions_base::nsp; ++is)
      for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
        ++a;
        for (int k = 1; k <= 3; ++k)
          EXPECT_NEAR(fion(k, a), k == d ? 0.3 * ions_base::zv[is - 1] : 0.0, 1e-14);
      }
    for (int a2 = 1; a2 <= nat; ++a2) fion(d, a2) += 0.1 * a2;
    ef::noforce(fion.view(), d);
    double net = 0.0;
    for (int a2 = 1; a2 <= nat; ++a2) net += fion(d, a2);
    EXPECT_NEAR(net, 0.0, 1e-12);
  }
  double centre[3], want[3] = {0, 0, 0}, z = 0.0;
  ef::cofcharge(tau.view(), centre);
  int a = 0;
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      ++a;
      z += ions_base::zv[is - 1];
      for (int k = 0; k < 3; ++k) want[k] += ions_base::zv[is - 1] * tau(k + 1, a);
    }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(centre[k], want[k] / z, 1e-12);
}

// A global plane-wave number beyond the global count stops every process, not only its holder.
TEST_F(BerryField, GlobalNumberBeyondTheCountStopsEveryProcess) {
  berry_run b({{"Si_gth_tab.upf"}, {2}}, 2, -1);
  const int saved = gvecw::ngw_g;
  gvecw::ngw_g = saved - 1;
  bool stopped = false;
  try {
    ef::find_whose_is_g();
  } catch (const fatal_stop_error& e) {
    stopped = true;
    EXPECT_EQ(e.info.routine, "find_whose_is_g");
  }
  gvecw::ngw_g = saved;
  EXPECT_TRUE(stopped);
}

// The augmentation terms at b against a direct quadrature of integral Q_ij(r) exp(-i b . r)
// d^3r, with Q_ij(r) = sum_LM ap(LM, i, j) Y_LM(r^) qrl_L(r) / r^2: Gauss-Legendre in cos(theta)
// times a uniform grid in phi, the radial integral on the species' mesh. Every process holds
// the same values; a species without augmentation gets none.
TEST_F(BerryField, AugmentationAtBEqualsDirectQuadrature) {
  berry_run b({{"Si_us_gauss_tab.upf", "H_gth_tab.upf"}, {2, 1}}, 3, -1);
  // Gauss-Legendre nodes and weights on [-1, 1].
  const int nt = 24, nphi = 48;
  std::vector<double> x(nt), w(nt);
  for (int k = 0; k < nt; ++k) {
    double z = std::cos(pi * (k + 0.75) / (nt + 0.5));
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = z;
      for (int n = 2; n <= nt; ++n) {
        const double p2 = ((2 * n - 1) * z * p1 - (n - 1) * p0) / n;
        p0 = p1;
        p1 = p2;
      }
      const double dp = nt * (z * p1 - p0) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::abs(dz) < 1e-15) {
        w[k] = 2.0 / ((1.0 - z * z) * dp * dp);
        break;
      }
    }
    x[k] = z;
  }
  const int nang = nt * nphi;
  const int lmax2 = uspp_param::lmaxq * uspp_param::lmaxq;
  farray<double, 2> dirs(3, nang), ylm(nang, lmax2);
  farray<double, 1> ones(nang);
  std::vector<double> wang(nang);
  for (int t = 0; t < nt; ++t)
    for (int p = 0; p < nphi; ++p) {
      const int k = t * nphi + p + 1;
      const double st = std::sqrt(1.0 - x[t] * x[t]), ph = 2 * pi * (p + 0.5) / nphi;
      dirs(1, k) = st * std::cos(ph);
      dirs(2, k) = st * std::sin(ph);
      dirs(3, k) = x[t];
      ones(k) = 1.0;
      wang[k - 1] = w[t] * 2 * pi / nphi;
    }
  ylmr2(lmax2, nang, std::as_const(dirs).view(), std::as_const(ones).view(), ylm.view());
  const int nhm = std::max(uspp_param::nh_max, 1), nax = std::max(ions_base::nax, 1);
  for (int d = 1; d <= 3; ++d) {
    SCOPED_TRACE("direction " + std::to_string(d));
    farray<cplx, 4> g0(nhm, nhm, nax, ions_base::nsp);
    ef::qqberry2(g0, d);
    // b in bohr^-1: the reciprocal vector of axis d.
    double bv[3];
    for (int k = 1; k <= 3; ++k) bv[k - 1] = cell_base::tpiba * cell_base::bg(k, d);
    double err = 0.0, size = 0.0;
    for (int is = 1; is <= uspp_param::n_ultrasoft; ++is) {
      const auto& u = uspp_param::upf(is);
      const auto& grid = read_pseudo_mod::rgrid(is);
      const int kk = u.kkbeta, nb = u.number_of_proj;
      farray<double, 3> qrl(kk, nb * (nb + 1) / 2, u.nqlc);
      fill_qrl_x(is, qrl.view());
      // plane(r, LM) = integral over directions of Y_LM exp(-i b . r).
      farray<cplx, 2> plane(kk, lmax2);
      plane.fill(cplx(0.0));
      for (int ir = 1; ir <= kk; ++ir)
        for (int a = 1; a <= nang; ++a) {
          const double bdotr =
              grid.r(ir) * (bv[0] * dirs(1, a) + bv[1] * dirs(2, a) + bv[2] * dirs(3, a));
          const cplx e = wang[a - 1] * std::polar(1.0, -bdotr);
          for (int lp = 1; lp <= lmax2; ++lp) plane(ir, lp) += e * ylm(a, lp);
        }
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
        for (int jv = 1; jv <= uspp_param::nh(is); ++jv) {
          const int ib = std::min(uspp::indv(iv, is), uspp::indv(jv, is)),
                    jb = std::max(uspp::indv(iv, is), uspp::indv(jv, is));
          const int lmi = uspp::nhtolm(iv, is), lmj = uspp::nhtolm(jv, is);
          std::vector<double> fr(kk), fi(kk);
          for (int ir = 1; ir <= kk; ++ir) {
            cplx s(0.0);
            for (int lp = 1; lp <= lmax2; ++lp) {
              int l = 1;
              while (l * l < lp) ++l;
              if (l > u.nqlc) continue;
              s += uspp::ap(lp, lmi, lmj) * qrl(ir, jb * (jb - 1) / 2 + ib, l) * plane(ir, lp);
            }
            fr[ir - 1] = s.real();
            fi[ir - 1] = s.imag();
          }
          double re = 0.0, im = 0.0;
          simpson(kk, fview<const double, 1>(fr.data(), kk), grid.rab, re);
          simpson(kk, fview<const double, 1>(fi.data(), kk), grid.rab, im);
          const cplx want(re, im);
          for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
            err = std::max(err, std::abs(g0(iv, jv, ia, is) - want));
            size = std::max(size, std::abs(want));
          }
        }
    }
    EXPECT_LT(err, 1e-9 * std::max(1.0, size)) << "largest term " << size;
    EXPECT_GT(size, 1e-3);
    // The same everywhere; nothing for the species without augmentation.
    double spread = 0.0;
    for (std::size_t k = 0; k < g0.size(); ++k) {
      cplx v = g0.data()[k], lo = v, hi = v;
      MPI_Allreduce(&v, &lo, 2, MPI_DOUBLE, MPI_MIN, mp_bands::bgrp_comm);
      MPI_Allreduce(&v, &hi, 2, MPI_DOUBLE, MPI_MAX, mp_bands::bgrp_comm);
      spread = std::max(spread, std::abs(hi - lo));
    }
    EXPECT_EQ(spread, 0.0);
    for (int is = uspp_param::n_ultrasoft + 1; is <= ions_base::nsp; ++is)
      for (int iv = 1; iv <= nhm; ++iv)
        for (int jv = 1; jv <= nhm; ++jv) EXPECT_EQ(g0(iv, jv, 1, is), cplx(0.0));
    EXPECT_GE(uspp_param::n_ultrasoft, 1);
  }
}

// The driver with both fields on at once along different axes: each keeps its own direction,
// intensity, tables and results; the energies are the intensity times the phases of qmatrixd
// and berryion; the direct ionic force appears only with moving ions; the wavefunction force is
// added to what the force vectors held (no second state past the last one).
TEST_F(BerryField, DriverKeepsBothFieldsApart) {
  erun r({{"Si_us_gauss_tab.upf", "H_gth_tab.upf"}, {2, 1}});
  set_states(3, -1);
  for (int j = 1; j <= eb::nbsp; ++j) eb::f(j) = 2.0;
  ions_base::nax = 2;
  const int nhm = std::max(uspp_param::nh_max, 1), nat = ions_base::nat, ngw = gvecw::ngw;
  ef::tefield = ef::tefield2 = true;
  ef::epol = 1;
  ef::efield = 0.3;
  ef::epol2 = 3;
  ef::efield2 = -0.2;
  ef::allocate_efield(ngw, gvecw::ngw_g, eb::nbspx, nhm, 2, ions_base::nsp);
  ef::allocate_efield2(ngw, gvecw::ngw_g, eb::nbspx, nhm, 2, ions_base::nsp);
  ions_positions::tau0.allocate(3, nat);
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) ions_positions::tau0(k, a) = r.tau[a - 1][k - 1];
  const auto eigr = std::as_const(cp_main_variables::eigr).view();
  control_flags::cell_in_motion = true;  // a moving cell is set up like a fixed one
  EXPECT_NO_THROW(ef::efield_berry_setup(eigr));
  control_flags::cell_in_motion = false;
  ef::efield_berry_setup2(eigr);
  ef::epol = ef::epol2 = 2;  // too late: the set-up fixed the directions
  EXPECT_EQ(ef::berry_dir, 1);
  EXPECT_EQ(ef::berry_dir2, 3);
  const auto c = make_states();
  const auto bec = naive_bec(r, c, eb::nbsp);
  struct one {
    int d;
    double e;
    const farray<cplx, 4>& gqq;
    const farray<cplx, 2>& qmat;
    void (*energy)(double&, double&, fview<const double, 2>, fview<const cplx, 2>,
                   fview<double, 2>);
    void (*force)(fview<const double, 2>, fview<const cplx, 2>, int, fview<const cplx, 2>,
                  std::span<cplx>, std::span<cplx>);
    const double& el;
  };
  const one fields[2] = {
      {1, 0.3, ef::gqq, ef::qmat, ef::berry_energy, ef::dforce_efield, ef::berry_el},
      {3, -0.2, ef::gqq2, ef::qmat2, ef::berry_energy2, ef::dforce_efield2, ef::berry_el2}};
  for (const auto& fd : fields) {
    SCOPED_TRACE("direction " + std::to_string(fd.d));
    // gqq is qqupdate of qqberry2 along the field's own axis.
    farray<cplx, 4> g0(nhm, nhm, 2, ions_base::nsp), g(nhm, nhm, 2, ions_base::nsp);
    ef::qqberry2(g0, fd.d);
    ef::qqupdate(eigr, g0, g, fd.d);
    for (std::size_t k = 0; k < g.size(); ++k) EXPECT_EQ(fd.gqq.data()[k], g.data()[k]);
    for (bool moving : {false, true}) {
      control_flags::ions_in_motion = moving;
      farray<double, 2> fion(3, nat);
      fion.fill(0.0);
      double enb = 0.0, enbi = 0.0;
      fd.energy(enb, enbi, bec.view(), c.view(), fion.view());
      cplx det;
      farray<cplx, 2> q(eb::nbspx, eb::nbspx);
      const auto& ctab = fd.d == 3 ? ef::ctable2 : ef::ctable;
      ef::qmatrixd(c.view(), bec.view(), ctab.column(fd.d), fd.gqq, q, det, fd.d);
      EXPECT_NEAR(enb, fd.e * ef::enberry(det, fd.d), 1e-12);
      EXPECT_NEAR(fd.el, ef::enberry(det, fd.d), 1e-12);
      farray<double, 2> none(3, nat);
      const double ion =
          ef::berryion(std::as_const(ions_positions::tau0).view(), none.view(), false, fd.d, 1.0);
      EXPECT_NEAR(enbi, fd.e * ion, 1e-12);
      int a = 0;
      for (int is = 1; is <= ions_base::nsp; ++is)
        for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
          ++a;
          for (int k = 1; k <= 3; ++k)
            EXPECT_NEAR(fion(k, a), moving && k == fd.d ? fd.e * ions_base::zv[is - 1] : 0.0,
                        1e-14);
        }
    }
    control_flags::ions_in_motion = false;
    // The force on states 1, 2 and on the last (odd) state alone.
    for (int i : {1, 3}) {
      std::vector<cplx> c2(ngw, cplx(0.5)), c3(ngw, cplx(-0.25));
      fd.force(bec.view(), r.vkb.view(), i, c.view(), c2, c3);
      const auto& tab = fd.d == 3 ? ef::ctabin2 : ef::ctabin;
      for (int s = 0; s < 2; ++s) {
        const int state = i + s;
        farray<cplx, 1> df(std::max(ngw, 1));
        if (state <= eb::nbsp)
          ef::dforceb(c.view(), state, r.vkb.view(), fd.d, bec.view(), tab.column(fd.d), fd.gqq,
                      fd.qmat, df.view());
        double err = 0.0;
        for (int k = 1; k <= ngw; ++k) {
          const cplx base = s == 0 ? cplx(0.5) : cplx(-0.25);
          const cplx want = base + (state <= eb::nbsp ? fd.e * df(k) : cplx(0.0));
          err = std::max(err, std::abs((s == 0 ? c2 : c3)[k - 1] - want));
        }
        EXPECT_LT(err, 1e-14) << "state " << state;
      }
    }
  }
  ef::deallocate_efield();
  ef::deallocate_efield2();
  ions_positions::tau0.deallocate();
  ef::tefield = ef::tefield2 = false;
}
