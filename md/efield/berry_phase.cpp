// Overlap matrix, phases and forces of a Berry-phase field (berry_phase.hpp).
#include "md/efield/berry_phase.hpp"

#include <cblas.h>
#include <lapacke.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "md/efield/efield_module.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "md/tables/projection_rows.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/sph_bes.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_gather.hpp"
#include "structure/cell_base.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::efield_module {

namespace {

namespace eb = electrons_base;
constexpr double pi = std::numbers::pi;

int group_size() {
  int np = 1;
  MPI_Comm_size(mp_bands::bgrp_comm, &np);
  return np;
}

// Coefficient of state j at the signed local index t (t < 0: the conjugate of -t).
cplx value(fview<const cplx, 2> c, int t, int j) { return t > 0 ? c(t, j) : std::conj(c(-t, j)); }

// The remote tables of axis d (1 or 2) of one kind: (local, rev, m).
struct remote {
  const farray<int, 3>* local;
  const farray<int, 3>* rev;
  int m;
};

remote ctable_remote(int d) {
  return d == 1 ? remote{&ctable_missing_1, &ctable_missing_rev_1, nmiss_ctable[0]}
                : remote{&ctable_missing_2, &ctable_missing_rev_2, nmiss_ctable[1]};
}

remote ctabin_remote(int d) {
  return d == 1 ? remote{&ctabin_missing_1, &ctabin_missing_rev_1, nmiss_ctabin[0]}
                : remote{&ctabin_missing_2, &ctabin_missing_rev_2, nmiss_ctabin[1]};
}

// One all-to-all for all n states: layer r of the result holds, at (k + (col - 1) m, j), the
// value that process r sent for entry k of kind col and state j; pick(k, col, r, j) makes the
// value this process sends to r.
template <class Pick>
farray<cplx, 3> exchange(int m, int n, Pick pick) {
  const int np = group_size();
  farray<cplx, 3> snd(std::max(2 * m, 1), std::max(n, 1), np),
      rcv(std::max(2 * m, 1), std::max(n, 1), np);
  snd.fill(cplx(0.0));
  rcv.fill(cplx(0.0));
  for (int r = 1; r <= np; ++r)
    for (int j = 1; j <= n; ++j)
      for (int col = 1; col <= 2; ++col)
        for (int k = 1; k <= m; ++k) snd(k + (col - 1) * m, j, r) = pick(k, col, r, j);
  if (m > 0) mp::mp_alltoall(snd, rcv, mp_bands::bgrp_comm);
  return rcv;
}

// exchange() for the field force, which every pair of states of a step asks for with the same
// coefficients: the values received last time serve again when what every process would send is
// unchanged (checked locally, agreed by one reduction), so that a step costs one all-to-all.
template <class Pick>
const farray<cplx, 3>& exchange_once(int m, int n, Pick pick) {
  static farray<cplx, 3> snd, rcv;
  const int np = group_size();
  const long rows = std::max(2 * m, 1), cols = std::max(n, 1);
  const bool shaped =
      snd.allocated() && snd.extent(1) == rows && snd.extent(2) == cols && snd.extent(3) == np;
  int same = shaped ? 1 : 0;
  farray<cplx, 3> now(rows, cols, np);
  now.fill(cplx(0.0));
  for (int r = 1; r <= np; ++r)
    for (int j = 1; j <= n; ++j)
      for (int col = 1; col <= 2; ++col)
        for (int k = 1; k <= m; ++k) {
          const cplx v = pick(k, col, r, j);
          now(k + (col - 1) * m, j, r) = v;
          if (same && snd(k + (col - 1) * m, j, r) != v) same = 0;
        }
  MPI_Allreduce(MPI_IN_PLACE, &same, 1, MPI_INT, MPI_MIN, mp_bands::bgrp_comm);
  if (same) return rcv;
  snd = std::move(now);
  rcv = farray<cplx, 3>(rows, cols, np);
  rcv.fill(cplx(0.0));
  if (m > 0) mp::mp_alltoall(snd, rcv, mp_bands::bgrp_comm);
  return rcv;
}

// temp(:, i) = sum_j q(j, i) c_j(G - b) - conj(q(j, i)) c_j(G + b) over the stored plane waves
// (remote neighbours included) for every state i at once, as products over the states. The
// field force asks for it once per state with the same states and qmat: it is kept and made
// again only when c, qmat, the direction or the table changed on any process. Collective.
const farray<cplx, 2>& neighbour_sums(fview<const cplx, 2> c, int d, fview<const int, 2> table,
                                      const farray<cplx, 2>& qmat) {
  static farray<cplx, 2> temp, ckept, qkept;
  static int dkept = 0;
  static const int* tkept = nullptr;
  const int n = eb::nbsp, ngw = gvecw::ngw;
  const int nn = std::max(n, 1), ldg = std::max(ngw, 1);
  int same = temp.allocated() && temp.extent(1) == ldg && temp.extent(2) == nn && dkept == d &&
             tkept == table.data() && ckept.extent(1) == ldg && qkept.extent(1) == nn;
  if (same)
    for (int j = 1; j <= n && same; ++j) {
      for (int k = 1; k <= ngw && same; ++k) same = ckept(k, j) == c(k, j);
      for (int l = 1; l <= n && same; ++l) same = qkept(l, j) == qmat(l, j);
    }
  MPI_Allreduce(MPI_IN_PLACE, &same, 1, MPI_INT, MPI_MIN, mp_bands::bgrp_comm);
  if (same) return temp;
  ckept = farray<cplx, 2>(ldg, nn);
  qkept = farray<cplx, 2>(nn, nn);
  for (int j = 1; j <= n; ++j) {
    for (int k = 1; k <= ngw; ++k) ckept(k, j) = c(k, j);
    for (int l = 1; l <= n; ++l) qkept(l, j) = qmat(l, j);
  }
  dkept = d;
  tkept = table.data();
  // vm(k, j) = c_j(G_k - b), vp(k, j) = c_j(G_k + b); temp = vm q - vp conj(q).
  farray<cplx, 2> vm(ldg, nn), vp(ldg, nn), qc(nn, nn);
  vm.fill(cplx(0.0));
  vp.fill(cplx(0.0));
  for (int j = 1; j <= n; ++j)
    for (int k = 1; k <= ngw; ++k) {
      const int tm = table(k, 2), tp = table(k, 1);
      if (tm != ngw + 1) vm(k, j) = value(c, tm, j);
      if (tp != ngw + 1) vp(k, j) = -value(c, tp, j);
    }
  for (int j = 1; j <= n; ++j)
    for (int l = 1; l <= n; ++l) qc(l, j) = std::conj(qkept(l, j));
  temp = farray<cplx, 2>(ldg, nn);
  temp.fill(cplx(0.0));
  const cplx one(1.0);
  if (n > 0 && ngw > 0) {
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, ngw, n, n, &one, vm.data(), ldg,
                qkept.data(), nn, &one, temp.data(), ldg);
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, ngw, n, n, &one, vp.data(), ldg,
                qc.data(), nn, &one, temp.data(), ldg);
  }
  if (d != 3 && group_size() > 1) {
    const remote rt = ctabin_remote(d);
    const auto& L = *rt.local;
    const auto& R = *rt.rev;
    const auto& rcv = exchange_once(rt.m, n, [&](int k, int col, int r, int j) {
      const int t = R(k, col, r);
      return t == 0 ? cplx(0.0) : value(c, t, j);
    });
    const int np = group_size(), ne = std::max(2 * rt.m, 1);
    // Received rows of kind 1 take -conj(q), of kind 2 q: x = rcv(kind 1) (-qc) + rcv(kind 2) q.
    farray<cplx, 2> x(ne, nn), mq(nn, nn);
    for (int j = 1; j <= n; ++j)
      for (int l = 1; l <= n; ++l) mq(l, j) = -qc(l, j);
    const cplx zero(0.0);
    for (int sp = 1; sp <= np && rt.m > 0 && n > 0; ++sp) {
      const int ld = static_cast<int>(rcv.extent(1));
      cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rt.m, n, n, &one, &rcv(1, 1, sp), ld,
                  mq.data(), nn, &zero, &x(1, 1), ne);
      cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rt.m, n, n, &one,
                  &rcv(rt.m + 1, 1, sp), ld, qkept.data(), nn, &zero, &x(rt.m + 1, 1), ne);
      for (int col = 1; col <= 2; ++col)
        for (int k = 1; k <= rt.m; ++k) {
          const int g = L(k, col, sp);
          if (g == 0) continue;
          for (int i = 1; i <= n; ++i) temp(g, i) += x(k + (col - 1) * rt.m, i);
        }
    }
  }
  return temp;
}

}  // namespace

double g_mes(int d, fview<const double, 2> at, double alat) {
  if (d < 1 || d > 3) errore("gmes", "incorrect ipol", 1);
  return 2.0 * pi / alat /
         std::sqrt(at(1, d) * at(1, d) + at(2, d) * at(2, d) + at(3, d) * at(3, d));
}

namespace {
double gmes_of(int d) { return g_mes(d, std::as_const(cell_base::at).view(), cell_base::alat); }
}  // namespace

double enberry(cplx det, int d) {
  const double gmes = gmes_of(d);
  // The principal argument in (-pi, pi]: a negative real determinant whose imaginary part is a
  // negative zero (a pivot sign flip) gives +pi as well.
  double phase = std::arg(det);
  if (phase <= -pi) phase = pi;
  return 2.0 / eb::nspin * phase / gmes;
}

namespace {

// The stored plane wave whose Miller indices are those of axis d (the last match; 0 if none).
int field_plane_wave(int d) {
  int w = 0;
  for (int g = 1; g <= gvecw::ngw; ++g) {
    bool hit = true;
    for (int k = 1; k <= 3; ++k) hit = hit && gvect::mill(k, g) == (k == d ? 1 : 0);
    if (hit) w = g;
  }
  return w;
}

// Angular-momentum channel (1 = s) of the combined harmonic index lp.
int channel(int lp) {
  if (lp > 25) errore(" qvanb ", " lp.ge.26 ", lp);
  int l = 1;
  while (l * l < lp) ++l;
  return l;
}

cplx minus_i_to(int n) {
  static const cplx p[4] = {{1.0, 0.0}, {0.0, -1.0}, {-1.0, 0.0}, {0.0, 1.0}};
  return p[n % 4];
}

}  // namespace

void qqberry2(farray<cplx, 4>& gqqm0, int d) {
  if (!read_pseudo_mod::rgrid.allocated()) errore(" qqberry2 ", " rgrid not allocated ", 1);
  if (!uspp_param::upf.allocated()) errore(" qqberry2 ", " upf not allocated ", 1);
  // The length scale refuses a direction other than 1, 2 or 3 ("incorrect ipol").
  (void)gmes_of(d);
  gqqm0.fill(cplx(0.0));
  const int w = field_plane_wave(d);
  if (w > 0) {
    // |b| and the harmonics of its direction.
    const double bmod = cell_base::tpiba * std::sqrt(gvect::gg(w));
    const int lmax2 = std::max(uspp_param::lmaxq, 1) * std::max(uspp_param::lmaxq, 1);
    farray<double, 2> gw(3, 1), ylm(1, lmax2);
    farray<double, 1> ggw(1);
    for (int k = 1; k <= 3; ++k) gw(k, 1) = gvect::g(k, w);
    ggw(1) = gvect::gg(w);
    ylmr2(lmax2, 1, std::as_const(gw).view(), std::as_const(ggw).view(), ylm.view());
    for (int is = 1; is <= uspp_param::n_ultrasoft; ++is) {
      const auto& u = uspp_param::upf(is);
      const auto& grid = read_pseudo_mod::rgrid(is);
      const int kk = u.kkbeta, nb = u.number_of_proj, nqlc = u.nqlc;
      farray<double, 3> qrl(std::max(kk, 1), std::max(nb * (nb + 1) / 2, 1), std::max(nqlc, 1));
      fill_qrl_x(is, qrl.view());
      // qradb(ib, jb, l) = 4 pi integral of qrl j_(l-1)(|b| r) dr (the Herman-Skillman rule on
      // such a mesh).
      farray<double, 3> qradb(std::max(nb, 1), std::max(nb, 1), std::max(nqlc, 1));
      qradb.fill(0.0);
      farray<double, 1> jl(std::max(kk, 1)), f(std::max(kk, 1));
      for (int l = 1; l <= nqlc; ++l) {
        sph_bes(kk, grid.r, bmod, l - 1, jl.view());
        for (int jb = 1; jb <= nb; ++jb)
          for (int ib = 1; ib <= jb; ++ib) {
            const int ijb = jb * (jb - 1) / 2 + ib;
            for (int ir = 1; ir <= kk; ++ir) f(ir) = qrl(ir, ijb, l) * jl(ir);
            double s = 0.0;
            if (uspp_param::hs_mesh(is))
              herman_skillman_int(kk, f.view(), grid.rab, s);
            else
              simpson(kk, std::as_const(f).view(), grid.rab, s);
            qradb(ib, jb, l) = qradb(jb, ib, l) = 4.0 * pi * s;
          }
      }
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
        for (int jv = iv; jv <= uspp_param::nh(is); ++jv) {
          const int ib = uspp::indv(iv, is), jb = uspp::indv(jv, is);
          const int lmi = uspp::nhtolm(iv, is), lmj = uspp::nhtolm(jv, is);
          cplx s(0.0);
          for (int k = 1; k <= uspp::lm_count(lmi, lmj); ++k) {
            const int lp = uspp::lm_list(lmi, lmj, k);
            const int l = channel(lp);
            if (l > nqlc) continue;
            s += minus_i_to(l - 1) * uspp::ap(lp, lmi, lmj) * qradb(ib, jb, l) * ylm(1, lp);
          }
          for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
            gqqm0(iv, jv, ia, is) = gqqm0(jv, iv, ia, is) = s;
        }
    }
  }
  mp::mp_sum(gqqm0, mp_bands::bgrp_comm);
}

void qqupdate(fview<const cplx, 2> eigr, const farray<cplx, 4>& gqqm0, farray<cplx, 4>& gqq,
              int d) {
  if (d < 1 || d > 3) errore("qqupdate", "incorrect direction", 1);
  gqq.fill(cplx(0.0));
  const int w = field_plane_wave(d);
  if (w > 0)
    for (int is = 1; is <= uspp_param::n_ultrasoft; ++is)
      for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
        const cplx phase = eigr(w, cp_uspp::atom_of(is, ia));
        for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
          for (int jv = iv; jv <= uspp_param::nh(is); ++jv)
            gqq(iv, jv, ia, is) = gqq(jv, iv, ia, is) = std::conj(gqqm0(iv, jv, ia, is) * phase);
      }
  mp::mp_sum(gqq, mp_bands::bgrp_comm);
}

void qmatrixd(fview<const cplx, 2> c, fview<const double, 2> bec, fview<const int, 2> table,
              const farray<cplx, 4>& gqq, farray<cplx, 2>& qmat, cplx& det, int d) {
  const int n = eb::nbsp, ngw = gvecw::ngw, ldq = static_cast<int>(qmat.extent(1));
  if (d < 1 || d > 3) errore("qmatrixd", "incorrect direction", 1);
  if (n > ldq) errore("qmatrixd", "overlap matrix smaller than the states", n);
  qmat.fill(cplx(0.0));
  // Plane-wave part as products over the plane waves: with S1(k, i) = conj c_i(G_k + b) and
  // S2(k, i) = conj c_i(b - G_k) (zero where the neighbour is not stored, and S2 without G = 0),
  // Q_pw = S1^T C + S2^T conj(C) over this process's plane waves.
  const int nn = std::max(n, 1), ldg = std::max(ngw, 1);
  farray<cplx, 2> sh1(ldg, nn), sh2(ldg, nn), cc(ldg, nn);
  sh1.fill(cplx(0.0));
  sh2.fill(cplx(0.0));
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= ngw; ++k) {
      const int t1 = table(k, 1), t2 = table(k, 2);
      if (t1 != ngw + 1) sh1(k, i) = std::conj(value(c, t1, i));
      if (k >= gvect::first_nonzero_g && t2 != ngw + 1) sh2(k, i) = std::conj(value(c, t2, i));
      cc(k, i) = std::conj(c(k, i));
    }
  farray<cplx, 2> full(nn, nn);
  full.fill(cplx(0.0));
  const cplx one(1.0), zero(0.0);
  if (n > 0 && ngw > 0) {
    cblas_zgemm(CblasColMajor, CblasTrans, CblasNoTrans, n, n, ngw, &one, sh1.data(), ldg, &c(1, 1),
                static_cast<int>(c.extent(1)), &zero, full.data(), nn);
    cblas_zgemm(CblasColMajor, CblasTrans, CblasNoTrans, n, n, ngw, &one, sh2.data(), ldg,
                cc.data(), ldg, &one, full.data(), nn);
  }
  // Pairs across processes: every state's coefficients travel in one exchange; with A(e, i) =
  // conj c_i at the local partner of received entry e, Q += A^T (received values).
  if (d != 3 && group_size() > 1) {
    const remote rt = ctable_remote(d);
    const auto& T = *rt.local;
    const auto& R = *rt.rev;
    const auto rcv = exchange(rt.m, n, [&](int k, int col, int r, int j) {
      const int t = T(k, col, r);
      if (t == 0) return cplx(0.0);
      return col == 1 ? c(t, j) : std::conj(c(t, j));
    });
    const int np = group_size();
    const int ne = std::max(2 * rt.m, 1);
    farray<cplx, 2> a(ne, nn);
    for (int sp = 1; sp <= np; ++sp) {
      a.fill(cplx(0.0));
      bool any = false;
      for (int col = 1; col <= 2; ++col)
        for (int k = 1; k <= rt.m; ++k) {
          const int t = R(k, col, sp);
          if (t == 0) continue;
          any = true;
          for (int i = 1; i <= n; ++i) a(k + (col - 1) * rt.m, i) = std::conj(value(c, t, i));
        }
      if (!any || n < 1) continue;
      cblas_zgemm(CblasColMajor, CblasTrans, CblasNoTrans, n, n, 2 * rt.m, &one, a.data(), ne,
                  &rcv(1, 1, sp), static_cast<int>(rcv.extent(1)), &one, full.data(), nn);
    }
  }
  // The upper triangle of each spin block, mirrored below by the caller's symmetry.
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j)
      if (eb::ispin(i) == eb::ispin(j)) qmat(i, j) = full(i, j);
  mp::mp_sum(qmat, mp_bands::bgrp_comm);
  // Augmentation part (bec and gqq are the same on every process) and the symmetric half.
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j) {
      if (eb::ispin(i) != eb::ispin(j)) continue;
      cplx s = qmat(i, j);
      for (int is = 1; is <= uspp_param::n_ultrasoft; ++is)
        for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
          for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
            for (int jv = 1; jv <= uspp_param::nh(is); ++jv)
              s += bec(cp_uspp::proj_row(is, iv, ia), i) * gqq(iv, jv, ia, is) *
                   bec(cp_uspp::proj_row(is, jv, ia), j);
      qmat(i, j) = qmat(j, i) = s;
    }
  // det Q from the LU factors, then the inverse. A singular Q (zero determinant) has no phase.
  const char* singular = "the Berry-phase overlap matrix is singular: the field phase is undefined";
  std::vector<lapack_int> ipiv(std::max(n, 1));
  auto* a = reinterpret_cast<lapack_complex_double*>(qmat.data());
  lapack_int info = LAPACKE_zgetrf(LAPACK_COL_MAJOR, n, n, a, ldq, ipiv.data());
  if (info < 0) errore("qmatrixd", "error in zgetrf", static_cast<int>(-info));
  if (info > 0) errore("qmatrixd", singular, static_cast<int>(info));
  det = cplx(1.0);
  for (int k = 1; k <= n; ++k) {
    det *= qmat(k, k);
    if (ipiv[k - 1] != k) det = -det;
  }
  if (det == cplx(0.0)) errore("qmatrixd", singular, 1);
  info = LAPACKE_zgetri(LAPACK_COL_MAJOR, n, a, ldq, ipiv.data());
  if (info != 0) errore("qmatrixd", "error in zgetri", static_cast<int>(std::abs(info)));
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) qmat(i, j) = qmat(j, i) = (qmat(i, j) + qmat(j, i)) / 2.0;
}

void dforceb(fview<const cplx, 2> c, int i, fview<const cplx, 2> beta, int d,
             fview<const double, 2> bec, fview<const int, 2> table, const farray<cplx, 4>& gqq,
             const farray<cplx, 2>& qmat, fview<cplx, 1> df) {
  const int n = eb::nbsp, ngw = gvecw::ngw;
  const double gmes = gmes_of(d);
  if (i < 1 || i > n) errore(" dforceb ", " state out of range ", i);
  const farray<cplx, 2>& temp = neighbour_sums(c, d, table, qmat);
  const cplx K = cplx(0.0, eb::f(i) / (2.0 * gmes));
  for (int k = 1; k <= ngw; ++k) df(k) = K * temp(k, i);
  if (uspp_param::n_ultrasoft == 0) return;
  std::vector<cplx> p(std::max(uspp::nkb, 1), cplx(0.0));
  for (int is = 1; is <= uspp_param::n_ultrasoft; ++is)
    for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
      for (int jv = 1; jv <= uspp_param::nh(is); ++jv)
        for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
          const int ri = cp_uspp::proj_row(is, iv, ia), rj = cp_uspp::proj_row(is, jv, ia);
          cplx s(0.0);
          for (int j = 1; j <= n; ++j)
            s += bec(rj, j) * (gqq(iv, jv, ia, is) * qmat(j, i) -
                               std::conj(gqq(jv, iv, ia, is)) * std::conj(qmat(i, j)));
          p[ri - 1] += s;
        }
  for (int row = 1; row <= uspp::nkb; ++row) {
    if (p[row - 1] == cplx(0.0)) continue;
    for (int k = 1; k <= ngw; ++k) df(k) += K * beta(k, row) * p[row - 1];
  }
}

double berryion(fview<const double, 2> tau, fview<double, 2> fion, bool move, int d,
                double intensity) {
  const double gmes = gmes_of(d);
  double phi = 0.0;
  int atom = 0;
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      ++atom;
      if (move) fion(d, atom) += intensity * ions_base::zv[is - 1];
      phi -= gmes * ions_base::zv[is - 1] * tau(d, atom);
    }
  if (ions_base::nsp < 1) return 0.0;
  return std::arg(std::polar(1.0, phi)) / gmes;
}

void bforceion(fview<double, 2> fion, bool move, int d, const farray<cplx, 2>& qmat,
               fview<const double, 2> bec, fview<const double, 3> becdr, const farray<cplx, 4>& gqq,
               double intensity) {
  if (!move) return;
  if (mp_bands::nbgrp > 1)
    errore(" bforceion ", " parallelization over bands not yet implemented ", 1);
  const double gmes = gmes_of(d);
  const int n = eb::nbsp;
  for (int is = 1; is <= uspp_param::n_ultrasoft; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      const int atom = cp_uspp::atom_of(is, ia);
      double sd = 0.0, sk[3] = {0.0, 0.0, 0.0};
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
        for (int jv = 1; jv <= uspp_param::nh(is); ++jv) {
          const cplx g = gqq(iv, jv, ia, is);
          const int ri = cp_uspp::proj_row(is, iv, ia), rj = cp_uspp::proj_row(is, jv, ia);
          for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
              const cplx gq = g * qmat(j, i);
              const double bi = bec(ri, i), bj = bec(rj, j);
              sd += gmes * gq.real() * bi * bj;
              for (int k = 1; k <= 3; ++k)
                sk[k - 1] += gq.imag() * (bj * becdr(ri, i, k) + bi * becdr(rj, j, k));
            }
        }
      // The factor 2 / nspin of the phase (enberry), so that the force is minus its gradient
      // with one spin and with two.
      const double scale = 2.0 / eb::nspin * intensity / gmes;
      fion(d, atom) -= scale * sd;
      for (int k = 1; k <= 3; ++k) fion(k, atom) -= scale * sk[k - 1];
    }
}

void cofcharge(fview<const double, 2> tau, double centre[3]) {
  double z = 0.0;
  for (int k = 0; k < 3; ++k) centre[k] = 0.0;
  int atom = 0;
  for (int is = 1; is <= ions_base::nsp; ++is) {
    z += ions_base::na[is - 1] * ions_base::zv[is - 1];
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      ++atom;
      for (int k = 1; k <= 3; ++k) centre[k - 1] += ions_base::zv[is - 1] * tau(k, atom);
    }
  }
  if (z == 0.0) errore("cofcharge", "no ionic charge", 1);
  for (int k = 0; k < 3; ++k) centre[k] /= z;
}

void noforce(fview<double, 2> fion, int d) {
  double f = 0.0, z = 0.0;
  int atom = 0;
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      ++atom;
      f += fion(d, atom);
      z += ions_base::zv[is - 1];
    }
  if (z == 0.0) errore("noforce", "no ionic charge", 1);
  atom = 0;
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
      fion(d, ++atom) -= f / z * ions_base::zv[is - 1];
}

}  // namespace sorvane::efield_module
