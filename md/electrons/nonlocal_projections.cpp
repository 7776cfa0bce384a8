// Nonlocal projections, energies and their derivatives (see nonlocal_projections.hpp).
#include "md/electrons/nonlocal_projections.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <vector>

#include "md/tables/nonlocal_tables.hpp"
#include "md/tables/projection_rows.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace eb = electrons_base;

// (-i)^l for l = 0 .. 3 (any l taken modulo 4).
cplx minus_i_pow(int l) {
  // The double modulo keeps the selector in 0 .. 3 for negative l as well: l = -1 gives 3, hence
  // +i. nlsm2_bgrp_x passes l + 1, so l = 3 wraps round to 1.
  switch (((l % 4) + 4) % 4) {
    case 0:
      return {1.0, 0.0};
    case 1:
      return {0.0, -1.0};
    case 2:
      return {-1.0, 0.0};
    default:
      return {0.0, 1.0};
  }
}

// Sums in place, leaving the total on every process of comm. All of them must arrive with the same
// n; an empty array or a null communicator is skipped.
void sum_over(double* x, long n, MPI_Comm comm) {
  if (n > 0 && comm != MPI_COMM_NULL)
    MPI_Allreduce(MPI_IN_PLACE, x, int(n), MPI_DOUBLE, MPI_SUM, comm);
}

bool several_in_group() { return mp_bands::nproc_bgrp > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL; }
bool several_groups() { return mp_bands::nbgrp > 1 && mp_bands::bgrp_cross_comm != MPI_COMM_NULL; }

// The weighted projectors of one projector of all atoms of a species, wk(g, a) =
// 2 ph fac(g) beta(g) eigr(g, A0 + a) (no 2 at G = 0), then out(row0 + a, j) = sum over 2 ngw
// reals of wk(:, a) . c(:, j) for j = 1 .. n.
void project(int ngw, int na, int a0, cplx ph, const double* fac, const double* beta,
             fview<const cplx, 2> eigr, fview<const cplx, 2> c, int n, double* out, int ldo,
             std::vector<cplx>& wk) {
  // The buffer is reused between calls and resized here. It has at least one element, so its
  // pointer stays usable for an empty set.
  wk.assign(std::size_t(std::max(ngw, 1)) * std::max(na, 1), cplx(0.0));
  // Local indices below g0 are the G = 0 term. The others stand for both G and -G, whose
  // contributions to the real product are equal, hence the factor 2.
  const int g0 = gvect::first_nonzero_g;
  for (int a = 1; a <= na; ++a) {
    cplx* w = wk.data() + std::size_t(a - 1) * ngw;
    // The columns of eigr run through the atoms of all species in turn, so a0 must be the number
    // of atoms in the species before this one.
    const cplx* e = &eigr(1, a0 + a);
    for (int g = 1; g <= ngw; ++g) {
      const double x = beta[g - 1] * (fac ? fac[g - 1] : 1.0);
      w[g - 1] = (g < g0 ? 1.0 : 2.0) * ph * x * e[g - 1];
    }
  }
  if (n <= 0 || na <= 0) return;
  // A process without plane waves still joins the later sum, so its part must be set to zero; the
  // matrix product could not be called with a leading dimension of 0.
  if (ngw <= 0) {
    for (int j = 0; j < n; ++j)
      for (int a = 0; a < na; ++a) out[a + std::size_t(j) * ldo] = 0.0;
    return;
  }
  // Reading complex numbers as pairs of reals yields Re(conj(w) c) directly: w = 1 + 2i and c = 3
  // + 4i give 3 + 8 = 11. The final 0.0 makes the product overwrite out instead of adding to it.
  cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, na, n, 2 * ngw, 1.0,
              reinterpret_cast<const double*>(wk.data()), 2 * ngw,
              reinterpret_cast<const double*>(c.data()), 2 * int(c.extent(1)), 0.0, out, ldo);
}

}  // namespace

void nlsm1_x(int n, int nspmn, int nspmx, fview<const cplx, 2> eigr, fview<const cplx, 2> c,
             fview<double, 2> becp) {
  start_clock("nlsm1");
  const int ngw = gvecw::ngw, ld = int(becp.extent(1));
  int a0 = 0;
  // Starting at a later species must still skip the phase columns of the earlier atoms.
  for (int is = 1; is < nspmn; ++is) a0 += ions_base::na[is - 1];
  std::vector<cplx> wk;
  for (int is = nspmn; is <= nspmx; ++is) {
    const int na = ions_base::na[is - 1], nh = uspp_param::nh(is);
    if (nh >= 1 && na >= 1 && n >= 1) {
      const bool split = several_in_group();
      const int rows = na * nh, m = rows % 2 == 1 ? rows : rows + 1;
      std::vector<double> becps;
      // The separate buffer confines the sum over processes to this species' rows, so rows of becp
      // outside nspmn .. nspmx are neither changed nor added up again. Its leading dimension m is
      // odd (4 rows give 5), and the spare row stays zero.
      if (split) becps.assign(std::size_t(m) * n, 0.0);
      for (int iv = 1; iv <= nh; ++iv) {
        const cplx ph = minus_i_pow(uspp::nhtol(iv, is));
        // Either way the atoms of one projector lie in consecutive rows, which is the layout
        // project writes.
        double* out = split ? becps.data() + (iv - 1) * na : &becp(cp_uspp::proj_row(is, iv, 1), 1);
        project(ngw, na, a0, ph, nullptr, &cp_uspp::beta(1, iv, is), eigr, c, n, out,
                split ? m : ld, wk);
      }
      if (split) {
        // Summing precedes the copy, so becp receives complete projections and not one process's
        // partial ones.
        sum_over(becps.data(), long(becps.size()), mp_bands::bgrp_comm);
        for (int j = 1; j <= n; ++j)
          for (int r = 1; r <= rows; ++r)
            becp(cp_uspp::kb_offset(is) + r, j) =
                becps[std::size_t(r - 1) + std::size_t(j - 1) * m];
      }
    }
    // Advances also for species without projectors, whose atoms still occupy columns of eigr.
    a0 += ions_base::na[is - 1];
  }
  stop_clock("nlsm1");
}

void calbec_x(int nspmn, int nspmx, fview<const cplx, 2> eigr, fview<const cplx, 2> c,
              fview<double, 2> becp) {
  start_clock("calbec");
  nlsm1_x(eb::nbsp, nspmn, nspmx, eigr, c, becp);
  if (control_flags::iverbosity > 1) {
    const int u = 6;
    listio::writel(u);
    for (int is = 1; is <= nspmx; ++is) {
      edit::writef(u, "(33x,a,i4)", " calbec: bec (is)", is);
      for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
        edit::writef(u, "(33x,a,i4)", " calbec: bec (ia)", ia);
        std::vector<double> v;
        // The values of one atom are listed with the projector index running fastest, then the
        // state.
        for (int j = 1; j <= eb::nbsp; ++j)
          for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
            v.push_back(becp(cp_uspp::proj_row(is, iv, ia), j));
        edit::writef(u, "(8f9.4)", v);
      }
    }
  }
  stop_clock("calbec");
}

void calbec_bgrp_x(int nspmn, int nspmx, fview<const cplx, 2> eigr, fview<const cplx, 2> c_bgrp,
                   fview<double, 2> bec_bgrp) {
  start_clock("calbec");
  // Same work as calbec_x, but over this band group's states, so the columns of bec_bgrp follow
  // the packed numbering.
  nlsm1_x(eb::nbsp_bgrp, nspmn, nspmx, eigr, c_bgrp, bec_bgrp);
  stop_clock("calbec");
}

// Builds rhovan = sum_j f_j <beta_i|c_j><beta_j|c_j> for each projector pair and contracts it with
// dvan. Both the energy returned and rhovan cover this band group's states; no sum over groups is
// done here.
double ennl_x(fview<double, 3> rhovan, fview<const double, 2> bec_bgrp) {
  double e = 0.0;
  for (int is = 1; is <= ions_base::nsp; ++is) {
    const int nh = uspp_param::nh(is);
    if (nh < 1) continue;
    for (int iv = 1; iv <= nh; ++iv)
      for (int jv = iv; jv <= nh; ++jv) {
        const int k = cp_uspp::pair_index(iv, jv);
        for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
          const int rp = cp_uspp::proj_row(is, iv, ia), rq = cp_uspp::proj_row(is, jv, ia);
          const int A = cp_uspp::atom_of(is, ia);
          double s[2] = {0.0, 0.0};
          for (int j = 1; j <= eb::nbsp_bgrp; ++j)
            s[eb::ispin_bgrp(j) - 1] += eb::f_bgrp(j) * bec_bgrp(rp, j) * bec_bgrp(rq, j);
          rhovan(k, A, 1) = s[0];
          double t = s[0];
          if (eb::nspin == 2) {
            rhovan(k, A, 2) = s[1];
            t += s[1];
          }
          // The loops visit pairs with iv <= jv, so an off-diagonal pair stands for two equal
          // terms: nh = 2 visits 11, 12 and 22, and 12 counts twice. The doubling enters the
          // energy alone, after rhovan has been stored undoubled.
          if (iv != jv) t *= 2.0;
          e += t * cp_uspp::dvan(iv, jv, is);
        }
      }
  }
  return e;
}

// Overwrites the given spin's entries with the product for a single state; the other spin's
// entries keep their content.
void state_rhovan(fview<double, 3> rhovan, fview<const double, 2> bec, int column, int spin,
                  double occupation) {
  for (int is = 1; is <= ions_base::nsp; ++is) {
    const int nh = uspp_param::nh(is);
    for (int iv = 1; iv <= nh; ++iv)
      for (int jv = iv; jv <= nh; ++jv)
        for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
          rhovan(cp_uspp::pair_index(iv, jv), cp_uspp::atom_of(is, ia), spin) =
              occupation * bec(cp_uspp::proj_row(is, iv, ia), column) *
              bec(cp_uspp::proj_row(is, jv, ia), column);
  }
}

void calrhovan_x(fview<double, 3> rhovan, fview<const double, 2> bec, int j) {
  // j is a full state number here, used alike for the column of bec, the spin and the occupation.
  state_rhovan(rhovan, bec, j, eb::ispin(j), eb::f(j));
}

void nlsm2_bgrp_x(int ngw, int nbeta_all, fview<const cplx, 2> eigr, fview<const cplx, 2> c,
                  fview<double, 3> becdr, int /*nbspx_bgrp*/, int nbsp_bgrp) {
  start_clock("nlsm2");
  std::fill(becdr.data(), becdr.data() + becdr.size(), 0.0);
  const int ld = int(becdr.extent(1));
  (void)nbeta_all;
  std::vector<double> gk(std::size_t(std::max(ngw, 1)));
  std::vector<cplx> wk;
  for (int k = 1; k <= 3; ++k) {
    // Differentiating a phase exp(-iG.R) with respect to R_k brings down -i G_k. The real part of
    // that factor is put in gk and the -i is absorbed by the power l + 1 below.
    for (int g = 1; g <= ngw; ++g) gk[g - 1] = gvect::g(k, g) * cell_base::tpiba;
    int a0 = 0;
    for (int is = 1; is <= ions_base::nsp; ++is) {
      const int na = ions_base::na[is - 1];
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv) {
        const cplx ph = minus_i_pow(uspp::nhtol(iv, is) + 1);
        project(ngw, na, a0, ph, gk.data(), &cp_uspp::beta(1, iv, is), eigr, c, nbsp_bgrp,
                &becdr(cp_uspp::proj_row(is, iv, 1), 1, k), ld, wk);
      }
      a0 += na;
    }
  }
  // One sum over the complete array is enough because becdr was cleared on entry and project wrote
  // straight into it.
  if (several_in_group()) sum_over(becdr.data(), long(becdr.size()), mp_bands::bgrp_comm);
  stop_clock("nlsm2");
}

void nlfq_bgrp_x(fview<const cplx, 2> c_bgrp, fview<const cplx, 2> eigr,
                 fview<const double, 2> bec_bgrp, fview<double, 3> becdr, fview<double, 2> fion) {
  start_clock("nlfq");
  // Has to come first: it fills becdr, which the force loop below reads together with bec_bgrp.
  nlsm2_bgrp_x(gvecw::ngw, uspp::nkb, eigr, c_bgrp, becdr, eb::nbspx_bgrp, eb::nbsp_bgrp);
  const int nat = ions_base::nat, nhm = std::max(uspp_param::nh_max, 1);
  // Forces are gathered apart from fion, because the sum over band groups would otherwise count
  // what fion already contains once per group.
  farray<double, 2> fion_loc(3, std::max(nat, 1));
  const int nst = eb::nbsp_bgrp;
  for (int k = 1; k <= 3; ++k) {
    farray<double, 2> D(nhm, std::max(eb::nbspx_bgrp, 1)), W(nhm, std::max(eb::nbspx_bgrp, 1));
    for (int is = 1; is <= ions_base::nsp; ++is) {
      const int nh = uspp_param::nh(is);
      for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
        const int A = cp_uspp::atom_of(is, ia);
        D = 0.0;
        W = 0.0;
        double t = 0.0;
        for (int j = 1; j <= nst; ++j) {
          const int sp = eb::ispin_bgrp(j);
          for (int iv = 1; iv <= nh; ++iv) {
            double d = 0.0;
            // The bare dvan is the same for both spins, while deeq depends on the atom and the
            // spin of the state.
            for (int jv = 1; jv <= nh; ++jv)
              d += (cp_uspp::dvan(iv, jv, is) + uspp::deeq(jv, iv, A, sp)) *
                   bec_bgrp(cp_uspp::proj_row(is, jv, ia), j);
            D(iv, j) = d;
            W(iv, j) = eb::f_bgrp(j) * becdr(cp_uspp::proj_row(is, iv, ia), j, k);
            t += W(iv, j) * D(iv, j);
          }
        }
        // The energy is quadratic in the projections, so its derivative has two equal terms, hence
        // the 2; the minus sign turns the gradient into a force.
        fion_loc(k, A) -= 2.0 * t;
      }
    }
  }
  if (several_groups()) sum_over(fion_loc.data(), long(fion_loc.size()), mp_bands::bgrp_cross_comm);
  for (int a = 1; a <= std::min<int>(nat, int(fion.extent(2))); ++a)
    for (int k = 1; k <= 3; ++k) fion(k, a) += fion_loc(k, a);
  stop_clock("nlfq");
}

namespace {

// The common block width B places spin sp at columns (sp - 1) B + 1 onwards of dbec.
// caldbec_bgrp_x and dennl_x must get it from the same descriptors: with B = 4, row 3 of spin 2 is
// column 7 in both.
int largest_nrcx(std::span<const la_descriptor> descla) {
  int b = 0;
  for (const auto& d : descla) b = std::max(b, d.nrcx);
  return b;
}

// The global state of local row i of spin sp's block.
int state_of_row(const la_descriptor& d, int sp, int i) {
  // Two 1-based offsets are joined: first_row = 3, i = 2 and a spin starting at state 9 give 3 + 2
  // - 1 + 9 - 1 = 12.
  return d.first_row + i - 1 + eb::first_updwn[sp - 1] - 1;
}

}  // namespace

// Projects the states on the strain derivatives dbeta for each of the nine components, then keeps
// those states that belong to this process's row block. Entries that are not filled stay zero,
// which the final sum over band groups depends on.
void caldbec_bgrp_x(fview<const cplx, 2> eigr, fview<const cplx, 2> c_bgrp, fview<double, 4> dbec,
                    std::span<const la_descriptor> descla) {
  const int B = largest_nrcx(descla), ngw = gvecw::ngw;
  std::fill(dbec.data(), dbec.data() + dbec.size(), 0.0);
  std::vector<cplx> wk;
  for (int al = 1; al <= 3; ++al)
    for (int be = 1; be <= 3; ++be) {
      int a0 = 0;
      for (int is = 1; is <= ions_base::nsp; ++is) {
        const int na = ions_base::na[is - 1], nh = uspp_param::nh(is), rows = na * nh;
        std::vector<double> dwrk(std::size_t(std::max(rows, 1)) * std::max(eb::nbspx_bgrp, 1), 0.0);
        for (int iv = 1; iv <= nh; ++iv) {
          const int l = uspp::nhtol(iv, is);
          if (l < 0 || l > 3) errore(" caldbec  ", " l not implemented ", std::abs(l));
          project(ngw, na, a0, minus_i_pow(l), nullptr, &cp_uspp::dbeta(1, iv, is, al, be), eigr,
                  c_bgrp, eb::nbsp_bgrp, dwrk.data() + (iv - 1) * na, std::max(rows, 1), wk);
        }
        // Must run on all processes of the group before the inactive ones are skipped below, since
        // they too hold part of the plane waves.
        if (several_in_group()) sum_over(dwrk.data(), long(dwrk.size()), mp_bands::bgrp_comm);
        for (int sp = 1; sp <= eb::nspin && rows > 0; ++sp) {
          const auto& d = descla[sp - 1];
          if (d.active <= 0) continue;
          for (int i = 1; i <= d.nr; ++i) {
            // A result of 0 or less marks a state held by another band group, whose column is then
            // supplied by the closing sum.
            const int j = eb::ibgrp_g2l(state_of_row(d, sp, i));
            if (j <= 0) continue;
            for (int r = 1; r <= rows; ++r)
              dbec(cp_uspp::kb_offset(is) + r, (sp - 1) * B + i, al, be) =
                  dwrk[std::size_t(r - 1) + std::size_t(j - 1) * rows];
          }
        }
        a0 += na;
      }
    }
  if (several_groups()) sum_over(dbec.data(), long(dbec.size()), mp_bands::bgrp_cross_comm);
}

void dennl_x(fview<const double, 2> bec_bgrp, fview<const double, 4> dbec, fview<double, 5> drhovan,
             fview<double, 2> denl, std::span<const la_descriptor> descla) {
  const int B = largest_nrcx(descla);
  std::fill(denl.data(), denl.data() + denl.size(), 0.0);
  std::fill(drhovan.data(), drhovan.data() + drhovan.size(), 0.0);
  for (int is = 1; is <= ions_base::nsp; ++is) {
    const int nh = uspp_param::nh(is);
    for (int iv = 1; iv <= nh; ++iv)
      for (int jv = iv; jv <= nh; ++jv) {
        const int k = cp_uspp::pair_index(iv, jv);
        for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
          const int rp = cp_uspp::proj_row(is, iv, ia), rq = cp_uspp::proj_row(is, jv, ia);
          const int A = cp_uspp::atom_of(is, ia);
          for (int sp = 1; sp <= eb::nspin; ++sp) {
            const auto& d = descla[sp - 1];
            // dbec is distributed by block rows, so processes in the same grid row hold the same
            // states. Taking the diagonal blocks alone counts each state once in the sum over the
            // group.
            if (d.active <= 0 || d.my_row != d.my_col) continue;
            double s[3][3] = {};
            for (int i = 1; i <= d.nr; ++i) {
              const int j = eb::ibgrp_g2l(state_of_row(d, sp, i));
              // bec_bgrp has columns for this group's states only, so the others are left to their
              // own group.
              if (j <= 0) continue;
              const int c = (sp - 1) * B + i;
              // Product rule for the derivative of <beta_i|c><beta_j|c>. dbec is addressed by
              // block column c and bec_bgrp by packed state j, two numberings of the same state.
              for (int al = 1; al <= 3; ++al)
                for (int be = 1; be <= 3; ++be)
                  s[al - 1][be - 1] += eb::f_bgrp(j) * (dbec(rp, c, al, be) * bec_bgrp(rq, j) +
                                                        bec_bgrp(rp, j) * dbec(rq, c, al, be));
            }
            // As in ennl_x, the factor 2 for iv != jv goes into the energy derivative, while
            // drhovan keeps the plain pair value.
            const double w = (iv != jv ? 2.0 : 1.0) * cp_uspp::dvan(iv, jv, is);
            for (int al = 1; al <= 3; ++al)
              for (int be = 1; be <= 3; ++be) {
                drhovan(k, A, sp, al, be) = s[al - 1][be - 1];
                denl(al, be) += w * s[al - 1][be - 1];
              }
          }
        }
      }
  }
  sum_over(denl.data(), long(denl.size()), mp_bands::bgrp_comm);
  sum_over(drhovan.data(), long(drhovan.size()), mp_bands::bgrp_comm);
  // Each band group holds only its own states: the other groups' share is added here too.
  if (several_groups()) {
    sum_over(denl.data(), long(denl.size()), mp_bands::bgrp_cross_comm);
    sum_over(drhovan.data(), long(drhovan.size()), mp_bands::bgrp_cross_comm);
  }
}

}  // namespace sorvane
