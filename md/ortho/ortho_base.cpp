/*
 * Finds the symmetric matrix X that makes the new states c + phi X orthonormal under S, and
 * applies it. calphi_bgrp forms phi from S c0; rhoset, sigset and tauset turn coefficients and
 * projections into overlap blocks on the process grid; either iteration then solves sig = X R + (X
 * R)^T + X tau X, where R is rhoa plus a part with eigenvectors u and eigenvalues d; updatc adds
 * the correction to states and projections. bec_bgrp2ortho sorts projections by the rows of the
 * grid blocks, the layout the augmentation terms work on.
 */
#include "md/ortho/ortho_base.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "linalg/ptoolkit.hpp"
#include "md/tables/projection_rows.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/grid2d.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::orthogonalize_base {

namespace {

namespace eb = electrons_base;
namespace cf = control_flags;
using cplx = cplx_ob;
using block = std::vector<double>;

// The |qq| threshold of the augmentation products (single-precision 1.0e-5).
constexpr double qq_small = 9.999999747378752e-06;

// Indices from 1 over column-major storage: with ld = 4, element (2, 3) is a[1 + 2 * 4] = a[9].
double& at(double* a, int ld, int i, int j) { return a[(i - 1) + std::size_t(j - 1) * ld]; }
double at(const double* a, int ld, int i, int j) { return a[(i - 1) + std::size_t(j - 1) * ld]; }

void mm(char ta, char tb, int n, const double* a, const double* b, double* c, int ld,
        const la_descriptor& desc) {
  sqr_mm_cannon(ta, tb, n, 1.0, a, ld, b, ld, 0.0, c, ld, desc);
}

// The part of xloc outside the local block is zeroed.
void zero_outside(fview<double, 2> xloc, int nx0, int nr, int nc) {
  // Columns past nc are cleared whole, the others below row nr: with nx0 = 4 and nr = nc = 3, row
  // 4 and column 4 become zero.
  for (int j = 1; j <= nx0; ++j)
    for (int i = (j > nc ? 1 : nr + 1); i <= nx0; ++i) xloc(i, j) = 0.0;
}

// Processes off the grid enter with zero, so the maximum hands them the count of those that
// iterated. The call is collective over the band group, which is why the return for an inactive
// process makes it too.
void band_group_max(int& iter) {
  if (mp_bands::bgrp_comm != MPI_COMM_NULL) mp::mp_max(iter, mp_bands::bgrp_comm);
}

// The largest |a| over the local block; a NaN makes the result NaN.
double block_max(const double* a, int ld, int nr, int nc) {
  double m = 0.0;
  for (int j = 1; j <= nc; ++j)
    for (int i = 1; i <= nr; ++i) {
      const double v = std::abs(at(a, ld, i, j));
      if (!(v <= m)) m = v;
    }
  return m;
}

void grid_max(double& x, const la_descriptor& desc) {
  // MPI_MAX may drop a NaN; it is carried as +infinity instead.
  if (std::isnan(x)) x = HUGE_VAL;
  MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_MAX, desc.grid_comm);
}

}  // namespace

// Fixed-point solution: the terms in rhoa and tau are taken from the current X, and the part given
// by u and d is inverted exactly. The X passed in is the starting guess. iter comes back as the
// pass that met ortho_eps, or ortho_max + 1 if none did. A process off the grid gets a zero block
// and the shared iter, while its diff is left as it was.
void ortho_iterate(int& iter, double& diff, fview<const double, 2> u, int ldx,
                   std::span<const double> d, fview<double, 2> xloc, int nx0,
                   fview<const double, 2> sig, fview<const double, 2> rhoa,
                   fview<const double, 2> rhos, fview<const double, 2> tau, int nss,
                   const la_descriptor& desc) {
  if (nss < 1) return;
  if (nx0 != ldx) errore(" ortho_iterate ", " inconsistent dimensions ldx, nx0 ", nx0);
  if (desc.active <= 0) {
    xloc.fill(0.0);
    iter = 0;
    band_group_max(iter);
    return;
  }
  if (ldx != desc.nrcx) errore(" ortho_iterate ", " inconsistent dimensions ldx ", ldx);
  const int nr = desc.nr, nc = desc.nc, ir = desc.first_row, ic = desc.first_col;
  const std::size_t sz = std::size_t(ldx) * ldx;
  block p1(sz, 0.0), p2(sz, 0.0), dd(sz, 0.0), t1(sz, 0.0), t2(sz, 0.0), x1(sz, 0.0), con(sz, 0.0);
  zero_outside(xloc, nx0, nr, nc);
  double* x = xloc.data();
  const double* U = u.data();
  for (iter = 1; iter <= cf::ortho_max; ++iter) {
    mm('N', 'N', nss, x, rhoa.data(), p1.data(), ldx, desc);
    mm('N', 'N', nss, tau.data(), x, p2.data(), ldx, desc);
    mm('N', 'N', nss, x, p2.data(), dd.data(), ldx, desc);
    mm('N', 'N', nss, x, rhos.data(), p2.data(), ldx, desc);
    sqr_tr_cannon(nss, p1.data(), ldx, t1.data(), ldx, desc);
    sqr_tr_cannon(nss, p2.data(), ldx, t2.data(), ldx, desc);
    for (int j = 1; j <= nc; ++j)
      for (int i = 1; i <= nr; ++i) {
        // X1 = sig - X rhoa - (X rhoa)^T - X tau X. For one state with sig = 0.21, rhos = d = tau
        // = 1, rhoa = 0 and X = 0 this is 0.21, and X becomes 0.21 / 2 = 0.105; the next pass has
        // 0.21 - 0.011025 = 0.198975 and X = 0.0994875, closing in on 0.1.
        const double r = sig(i, j) - at(p1.data(), ldx, i, j) - at(t1.data(), ldx, i, j) -
                         at(dd.data(), ldx, i, j);
        at(x1.data(), ldx, i, j) = r;
        at(con.data(), ldx, i, j) = r - at(p2.data(), ldx, i, j) - at(t2.data(), ldx, i, j);
      }
    diff = block_max(con.data(), ldx, nr, nc);
    grid_max(diff, desc);
    // Leaving before the update keeps the X that was just tested.
    if (diff < cf::ortho_eps) break;
    // X = U G U^T with G(k, l) = (U^T X1 U)(k, l) / (D(k) + D(l)); a vanishing sum is not
    // guarded here (its NaN stops the run in the driver's check).
    mm('N', 'N', nss, x1.data(), U, p1.data(), ldx, desc);
    mm('T', 'N', nss, U, p1.data(), p2.data(), ldx, desc);
    for (int j = 1; j <= nc; ++j)
      for (int i = 1; i <= nr; ++i)
        at(p1.data(), ldx, i, j) = at(p2.data(), ldx, i, j) / (d[ir + i - 2] + d[ic + j - 2]);
    mm('N', 'T', nss, p1.data(), U, p2.data(), ldx, desc);
    sqr_mm_cannon('N', 'N', nss, 1.0, U, ldx, p2.data(), ldx, 0.0, x, nx0, desc);
  }
  band_group_max(iter);
}

// Solves the same equation in the basis of u. sig, rhoa and tau are overwritten by their rotated
// forms, and the values of the incoming X are not used. diff is the largest change of an element
// in a sweep, not the residual that ortho_iterate tests. iter is 0 if the first sweep already
// meets ortho_eps and ortho_max + 1 if none does.
void ortho_alt_iterate(int& iter, double& diff, fview<const double, 2> u, int ldx,
                       std::span<const double> d, fview<double, 2> xloc, int nx0,
                       fview<double, 2> sig, fview<double, 2> rhoa, fview<double, 2> tau, int nss,
                       const la_descriptor& desc) {
  if (nss < 1) return;
  if (nx0 != ldx) errore(" ortho_alt_iterate ", " inconsistent dimensions ldx, nx0 ", nx0);
  if (desc.active <= 0) {
    xloc.fill(0.0);
    iter = 0;
    band_group_max(iter);
    return;
  }
  if (ldx != desc.nrcx) errore(" ortho_alt_iterate ", " inconsistent dimensions ldx ", ldx);
  const int nr = desc.nr, nc = desc.nc, ir = desc.first_row, ic = desc.first_col;
  const std::size_t sz = std::size_t(ldx) * ldx;
  block w1(sz, 0.0), w2(sz, 0.0), w3(sz, 0.0);
  std::vector<double> sigd(std::size_t(nss), 0.0);
  zero_outside(xloc, nx0, nr, nc);
  double* x = xloc.data();
  const double* U = u.data();
  // m becomes U^T m U. In this basis the part with eigenvalues d is diagonal, so each element of X
  // follows from a plain division.
  for (double* m : {sig.data(), rhoa.data(), tau.data()}) {
    mm('N', 'N', nss, m, U, w1.data(), ldx, desc);
    mm('T', 'N', nss, U, w1.data(), m, ldx, desc);
  }
  for (int j = 1; j <= nc; ++j)
    for (int i = 1; i <= nr; ++i) xloc(i, j) = sig(i, j) / floored(d[ir + i - 2] + d[ic + j - 2]);
  iter = 0;
  for (;;) {
    mm('N', 'N', nss, x, rhoa.data(), w2.data(), ldx, desc);
    sqr_tr_cannon(nss, w2.data(), ldx, w1.data(), ldx, desc);
    for (int j = 1; j <= nc; ++j)
      for (int i = 1; i <= nr; ++i) at(w2.data(), ldx, i, j) += at(w1.data(), ldx, i, j);
    mm('T', 'N', nss, tau.data(), x, w1.data(), ldx, desc);
    // Only processes on the grid diagonal hold diagonal elements; each fills its own stretch and
    // leaves zeros elsewhere, so the sum gives every grid process the full diagonal of tau X.
    std::fill(sigd.begin(), sigd.end(), 0.0);
    if (desc.my_row == desc.my_col)
      for (int i = 1; i <= nr; ++i) {
        sigd[std::size_t(ir + i - 2)] = at(w1.data(), ldx, i, i);
        // The sign flip makes up for sigd in the denominator. That puts (sigd(k) + sigd(l)) X(k,
        // l) on the left, whereas X tau X holds half as much; the flipped diagonal adds the other
        // half on the right, so the converged X still solves the unchanged equation.
        at(w1.data(), ldx, i, i) = -at(w1.data(), ldx, i, i);
      }
    MPI_Allreduce(MPI_IN_PLACE, sigd.data(), nss, MPI_DOUBLE, MPI_SUM, desc.grid_comm);
    mm('T', 'N', nss, x, w1.data(), w3.data(), ldx, desc);
    sqr_tr_cannon(nss, w3.data(), ldx, w1.data(), ldx, desc);
    diff = 0.0;
    for (int j = 1; j <= nc; ++j)
      for (int i = 1; i <= nr; ++i) {
        const int k = ir + i - 2, l = ic + j - 2;
        const double den = floored(d[k] + sigd[k] + d[l] + sigd[l]);
        // For one state with rhoa = 0 this is Newton's step for tau x^2 + 2 d x = sig. With tau =
        // d = 1 and sig = 0.21, x starts at 0.105 and sigd is 0.105; if floored leaves the
        // denominator as it is, the sweep gives (0.21 + 0.011025) / 2.21 = 0.10001, near the root
        // 0.1.
        const double xn = (sig(i, j) - at(w2.data(), ldx, i, j) -
                           0.5 * (at(w3.data(), ldx, i, j) + at(w1.data(), ldx, i, j))) /
                          den;
        const double change = std::abs(xn - xloc(i, j));
        if (change > diff) diff = change;
        xloc(i, j) = xn;
      }
    MPI_Allreduce(MPI_IN_PLACE, &diff, 1, MPI_DOUBLE, MPI_MAX, desc.grid_comm);
    if (diff < cf::ortho_eps) break;
    ++iter;
    if (iter > cf::ortho_max) break;
  }
  mm('N', 'N', nss, U, x, w1.data(), ldx, desc);
  // w1 = U X enters transposed, which gives U X^T U^T; this equals the wanted U X U^T because X is
  // symmetric.
  sqr_mm_cannon('N', 'T', nss, 1.0, U, ldx, w1.data(), ldx, 0.0, x, nx0, desc);
  band_group_max(iter);
}

namespace {

// Selects the prefactors and the range of blocks: rho pairs two different sets and needs every
// block, whereas sig and tau multiply a set by itself, so blocks on and above the grid diagonal
// suffice until dsqmsym completes them.
enum class overlap { rho, sig, tau };

// The common part of the three builders: M = alpha A^T B + beta0 a(G=0) b(G=0) block by block,
// each block computed by band group MOD(root, nbgrp) and summed onto its owner.
void build_overlap(overlap kind, const char* name, fview<const cplx, 2> left,
                   fview<const cplx, 2> right, int ngwx, int istart, fview<double, 2> m, int ldx,
                   const la_descriptor& desc) {
  if (desc.active > 0 && ldx != desc.nrcx) errore(name, " inconsistent dimension ldx ", ldx);
  const int nrcx = desc.nrcx, ngw = gvecw::ngw, nbgrp = std::max(mp_bands::nbgrp, 1);
  // The factor 2 stands for the half of the G vectors that is not stored, and beta0 takes one copy
  // of G=0 back out. sig has the opposite signs because it needs minus the overlap.
  const double alpha = kind == overlap::sig ? -2.0 : 2.0, beta0 = kind == overlap::sig ? 1.0 : -1.0;
  block buf(std::size_t(nrcx) * nrcx, 0.0), spare(buf.size());
  // Blocks left to other band groups must be zero here, or the closing sum would add their old
  // contents.
  if (nbgrp > 1) m.fill(0.0);
  const int npr = desc.grid_rows, npc = desc.grid_cols;
  for (int pc = 0; pc < npc; ++pc)
    for (int pr = 0; pr < (kind == overlap::rho ? npr : pc + 1); ++pr) {
      la_descriptor blk;
      descla_init(blk, desc.n, desc.nx, {npr, npc}, {pr, pc}, desc.grid_comm, desc.blacs_context,
                  1);
      // Grid processes are grid_stride apart in the band group: with stride 2, grid rank 3 is
      // band-group rank 6.
      const int root = grid2d_rank('R', npr, npc, pr, pc) * mp_diag::grid_stride;
      if (root % nbgrp != mp_bands::bgrp_index) continue;
      const int nr = blk.nr, nc = blk.nc;
      std::fill(buf.begin(), buf.end(), 0.0);
      if (nr > 0 && nc > 0 && ngw > 0) {
        // Both numbers count from 1, hence the 2 taken off: istart = 5 and first_row = 3 mean
        // state 7, six columns in. The factor 2 covers real and imaginary parts.
        const double* a = reinterpret_cast<const double*>(left.data()) +
                          2 * std::size_t(ngwx) * (istart + blk.first_row - 2);
        const double* b = reinterpret_cast<const double*>(right.data()) +
                          2 * std::size_t(ngwx) * (istart + blk.first_col - 2);
        cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, nr, nc, 2 * ngw, alpha, a, 2 * ngwx, b,
                    2 * ngwx, 0.0, buf.data(), nrcx);
        // The rank-one update reads just the first real of each column, the real part of the G=0
        // coefficient, and so relies on its imaginary part being zero.
        if (gvect::first_nonzero_g == 2)
          cblas_dger(CblasColMajor, nr, nc, beta0, a, 2 * ngwx, b, 2 * ngwx, buf.data(), nrcx);
      }
      int me = 0;
      MPI_Comm_rank(mp_bands::bgrp_comm, &me);
      // Separate buffers on every process: some reduction algorithms touch the receive buffer
      // off the root, and an in-place root is not safe with all of them.
      MPI_Reduce(buf.data(), spare.data(), nrcx * nrcx, MPI_DOUBLE, MPI_SUM, root,
                 mp_bands::bgrp_comm);
      if (me == root)
        for (int j = 1; j <= nc; ++j)
          for (int i = 1; i <= nr; ++i) m(i, j) = at(spare.data(), nrcx, i, j);
    }
  if (nbgrp > 1 && mp_bands::bgrp_cross_comm != MPI_COMM_NULL)
    MPI_Allreduce(MPI_IN_PLACE, m.data(), int(m.size()), MPI_DOUBLE, MPI_SUM,
                  mp_bands::bgrp_cross_comm);
}

// M(1:nr, 1:nc) += sign bl(1:nbeta_us, 1:nr)^T qb(1:nbeta_us, 1:nc).
void add_augmentation(double sign, fview<const double, 2> bl, fview<const double, 2> qb, int nkbx,
                      fview<double, 2> m, int ldx, const la_descriptor& desc) {
  // bl holds the projections of this block's row states and qb those of its column states, so the
  // term needs no communication.
  const int nus = uspp::nkb_ultrasoft;
  if (uspp_param::n_ultrasoft <= 0 || nus <= 0 || desc.nr <= 0 || desc.nc <= 0) return;
  cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, desc.nr, desc.nc, nus, sign, bl.data(), nkbx,
              qb.data(), nkbx, 1.0, m.data(), ldx);
}

void print_block(const char* title, fview<const double, 2> m, const la_descriptor& desc) {
  if (cf::iverbosity <= 2 || desc.active <= 0) return;
  const int u = io_roles.out_unit;
  listio::writel(u);
  edit::writef(u, "(26x,a)", title);
  std::vector<double> row(std::size_t(std::max(desc.nc, 0)));
  for (int i = 1; i <= desc.nr; ++i) {
    for (int j = 1; j <= desc.nc; ++j) row[std::size_t(j - 1)] = m(i, j);
    edit::writef(u, "(7f11.6)", row);
  }
}

}  // namespace

void rhoset(fview<const cplx, 2> cnew, int ngwx, fview<const cplx, 2> phi,
            fview<const double, 2> becphi, int nkbx, fview<const double, 2> qbecp, int, int nss,
            int istart, fview<double, 2> rho, int ldx, const la_descriptor& desc) {
  if (nss < 1) return;
  build_overlap(overlap::rho, " rhoset ", phi, cnew, ngwx, istart, rho, ldx, desc);
  if (desc.active > 0) add_augmentation(1.0, becphi, qbecp, nkbx, rho, ldx, desc);
  print_block("    rho ", rho, desc);
}

void sigset(fview<const cplx, 2> cnew, int ngwx, fview<const double, 2> becp_dist, int nkbx,
            fview<const double, 2> qbecp, int, int nss, int istart, fview<double, 2> sig, int ldx,
            const la_descriptor& desc) {
  if (nss < 1) return;
  build_overlap(overlap::sig, " sigset ", cnew, cnew, ngwx, istart, sig, ldx, desc);
  // The blocks below the grid diagonal were not computed above and get their values here. The
  // terms added afterwards are worked out on each block itself.
  parallel_toolkit::dsqmsym(nss, sig.data(), ldx, desc);
  if (desc.active > 0) {
    // With the negative signs this makes sig = 1 - <c|S|c>, the amount by which the states miss
    // orthonormality: a state of S-norm^2 0.98 leaves 0.02 on the diagonal.
    if (desc.my_row == desc.my_col)
      for (int i = 1; i <= desc.nr; ++i) sig(i, i) += 1.0;
    add_augmentation(-1.0, becp_dist, qbecp, nkbx, sig, ldx, desc);
  }
  print_block("    sig ", sig, desc);
}

void tauset(fview<const cplx, 2> phi, int ngwx, fview<const double, 2> becphi, int nkbx,
            fview<const double, 2> qbephi, int, int nss, int istart, fview<double, 2> tau, int ldx,
            const la_descriptor& desc) {
  if (nss < 1) return;
  build_overlap(overlap::tau, " tauset ", phi, phi, ngwx, istart, tau, ldx, desc);
  parallel_toolkit::dsqmsym(nss, tau.data(), ldx, desc);
  if (desc.active > 0) add_augmentation(1.0, becphi, qbephi, nkbx, tau, ldx, desc);
  print_block("    tau ", tau, desc);
}

namespace {

// The projections of the band group's states, atom by atom: for more than one ultrasoft species
// the first atom of each, for one the atoms of that species.
void print_projections(const char* by_species, const char* by_atom, fview<const double, 2> bec,
                       int first, int count) {
  const int u = io_roles.out_unit, nus = uspp_param::n_ultrasoft;
  auto record = [&](int is, int ia) {
    std::vector<double> v;
    for (int l = first; l < first + count; ++l)
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
        v.push_back(bec(cp_uspp::proj_row(is, iv, ia), l));
    edit::writef(u, "(8f9.4)", v);
  };
  if (nus > 1) {
    for (int is = 1; is <= nus; ++is) {
      edit::writef(u, "(33x,a,i4)", by_species, is);
      record(is, 1);
      listio::writel(u);
    }
  } else if (nus == 1) {
    for (int ia = 1; ia <= ions_base::na[0]; ++ia) {
      edit::writef(u, "(33x,a,i4)", by_atom, ia);
      record(1, ia);
      listio::writel(u);
    }
  }
}

}  // namespace

// phi = c0 + sum beta_i qq_ij <beta_j|c0>, which is S c0, scaled by ema0bg at each G when that
// pointer is not null.
void calphi_bgrp(fview<const cplx, 2> c0, int ngwx, fview<const double, 2> bec, int nkbx,
                 fview<const cplx, 2> pf, fview<cplx, 2> phi, int n, const double* ema0bg) {
  const int nb = eb::nbsp_bgrp, ngw = gvecw::ngw;
  if (nb < 1) return;
  start_clock("calphi");
  const int nus = uspp::nkb_ultrasoft;
  if (uspp_param::n_ultrasoft > 0 && nus > 0) {
    std::vector<double> q(std::size_t(nus) * nb, 0.0);
    for (int is = 1; is <= uspp_param::n_ultrasoft; ++is) {
      const int na = ions_base::na[is - 1], nh = uspp_param::nh(is);
      for (int iv = 1; iv <= nh; ++iv)
        for (int jv = 1; jv <= nh; ++jv) {
          const double qv = uspp::qq(iv, jv, is);
          if (!(std::abs(qv) > qq_small)) continue;
          // Rows of the first atom; the other atoms of the species are taken to follow in the next
          // rows, which lets the inner loop step by a.
          const int ri = cp_uspp::proj_row(is, iv, 1), rj = cp_uspp::proj_row(is, jv, 1);
          for (int i = 1; i <= nb; ++i)
            for (int a = 0; a < na; ++a)
              q[std::size_t(ri - 1 + a) + std::size_t(i - 1) * nus] += qv * bec(rj + a, i);
        }
    }
    if (ngw > 0)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * ngw, nb, nus, 1.0,
                  reinterpret_cast<const double*>(pf.data()), 2 * int(pf.extent(1)), q.data(), nus,
                  0.0, reinterpret_cast<double*>(phi.data()), 2 * ngwx);
  } else {
    // Without ultrasoft projectors nothing has written phi yet, and the loop below adds c0 to it.
    for (long j = 1; j <= std::min<long>(n, phi.extent(2)); ++j)
      for (long g = 1; g <= phi.extent(1); ++g) phi(g, j) = 0.0;
  }
  for (int i = 1; i <= nb; ++i)
    for (int g = 1; g <= ngw; ++g)
      phi(g, i) = ema0bg ? (c0(g, i) + phi(g, i)) * ema0bg[g - 1] : phi(g, i) + c0(g, i);
  if (cf::iverbosity > 1) {
    double emtot = 0.0;
    for (int i = 1; i <= nb; ++i)
      for (int g = 1; g <= ngw; ++g) {
        const double w = ema0bg ? 1.0 / (ema0bg[g - 1] * ema0bg[g - 1]) : 1.0;
        emtot += 2.0 * (std::conj(c0(g, i)) * phi(g, i)).real() * w;
      }
    emtot /= std::max(eb::nbsp, 1);
    mp::mp_sum(emtot, mp_bands::bgrp_comm);
    if (mp_bands::nbgrp > 1) mp::mp_sum(emtot, mp_bands::bgrp_cross_comm);
    const int u = io_roles.out_unit;
    listio::writel(u, "in calphi sqrt(emtot)=", std::sqrt(emtot));
    listio::writel(u);
    print_projections(" calphi: bec (is)", " calphi: bec (ia)", bec, 1, nb);
  }
  (void)nkbx;
  stop_clock("calphi");
}

// Resorts projections from a column per held state to a column per row of this process's block.
// Columns without a state stay zero.
void bec_bgrp2ortho(fview<const double, 2> bec_bgrp, fview<double, 2> bec_ortho, int nrcx,
                    std::span<const la_descriptor> descla) {
  bec_ortho.fill(0.0);
  const long rows = bec_ortho.extent(1);
  for (int s = 0; s < eb::nspin && s < int(descla.size()); ++s) {
    const la_descriptor& d = descla[std::size_t(s)];
    if (d.active <= 0 || d.nr <= 0) continue;
    for (int i = 1; i <= d.nr; ++i) {
      // Global number of local row i; spin 2 follows the states of spin 1. With 10 states in spin
      // 1, first_row = 4 and i = 2 it is 10 + 4 + 2 - 1 = 15, stored in column nrcx + 2.
      const int k = (s == 0 ? 0 : descla[0].n) + d.first_row + i - 1;
      const int l = eb::ibgrp_g2l(k);
      if (l > 0)
        for (long r = 1; r <= rows; ++r) bec_ortho(r, s * nrcx + i) = bec_bgrp(r, l);
    }
  }
  // Columns of states held by another band group are still zero, so the sum fills them in.
  // Processes without a block reach this call as well.
  if (mp_bands::nbgrp > 1)
    MPI_Allreduce(MPI_IN_PLACE, bec_ortho.data(), int(bec_ortho.size()), MPI_DOUBLE, MPI_SUM,
                  mp_bands::bgrp_cross_comm);
}

// Adds phi X to the coefficients and the matching change to the projections, with X = xscale x0,
// one grid block at a time. cnew_bgrp is added to in place, while the ultrasoft rows of bec_bgrp
// are rebuilt from becp_bgrp. The coefficients take their state from the column of X and the
// projections from the row, which agree only if X is symmetric.
void updatc(double xscale, fview<const double, 3> x0, fview<const cplx, 2> phi_bgrp,
            fview<const double, 2> becphi, fview<const double, 2> becp_bgrp,
            fview<double, 2> bec_bgrp, fview<cplx, 2> cnew_bgrp,
            std::span<const la_descriptor> descla) {
  const int nus = uspp::nkb_ultrasoft, nkb = int(becphi.extent(1)), ngw = gvecw::ngw;
  const bool us = uspp_param::n_ultrasoft > 0 && nus > 0;
  const int ldc = int(cnew_bgrp.extent(1)), ldp = int(phi_bgrp.extent(1));
  bool started = false;
  for (int iss = 1; iss <= eb::nspin; ++iss) {
    const int nss = eb::nupdwn[iss - 1], istart = eb::first_updwn[iss - 1];
    if (nss <= 0) continue;
    const la_descriptor& d = descla[std::size_t(iss - 1)];
    if (d.active > 0 && d.nrcx != x0.extent(1))
      errore(" updatc ", " inconsistent dimension nx0 ", int(x0.extent(1)));
    if (!started) start_clock("updatc");
    started = true;
    const int nrcx = d.nrcx, npr = d.grid_rows, npc = d.grid_cols;
    block xd(std::size_t(nrcx) * nrcx, 0.0);
    block wtemp, bephi;
    if (us) {
      for (int k = istart; k < istart + nss; ++k) {
        const int l = eb::ibgrp_g2l(k);
        if (l > 0)
          for (int r = 1; r <= nus; ++r) bec_bgrp(r, l) = becp_bgrp(r, l);
      }
      wtemp.assign(std::size_t(nrcx) * nus, 0.0);
      bephi.assign(std::size_t(nkb) * nrcx, 0.0);
    }
    for (int pc = 0; pc < npc; ++pc) {
      if (us) {
        // becphi is stored by block rows, but the product runs over the states of block column pc.
        // The diagonal process (pc, pc) has the same states in its rows and columns, so its copy
        // serves every block of the column.
        const int droot = grid2d_rank('R', npr, npc, pc, pc) * mp_diag::grid_stride;
        if (d.active > 0 && d.my_row == pc && d.my_col == pc)
          for (int j = 1; j <= nrcx; ++j)
            for (int r = 1; r <= nkb; ++r)
              bephi[std::size_t(r - 1) + std::size_t(j - 1) * nkb] =
                  becphi(r, (iss - 1) * nrcx + j);
        MPI_Bcast(bephi.data(), int(bephi.size()), MPI_DOUBLE, droot, mp_bands::bgrp_comm);
      }
      for (int pr = 0; pr < npr; ++pr) {
        la_descriptor blk;
        descla_init(blk, d.n, d.nx, {npr, npc}, {pr, pc}, d.grid_comm, d.blacs_context, 1);
        const int root = grid2d_rank('R', npr, npc, pr, pc) * mp_diag::grid_stride;
        const int ir = blk.first_row, nr = blk.nr, ic = blk.first_col, nc = blk.nc;
        // The held states of the block column: count, first local column, its position.
        int m = 0, l0 = 0, p0 = 0;
        // The product below takes m adjacent columns from p0 and l0, so the held states of the
        // column must be consecutive. If positions 4 to 6 of six are held, m = 3 and p0 = 4.
        for (int p = 1; p <= nc; ++p) {
          const int l = eb::ibgrp_g2l(istart + ic + p - 2);
          if (l > 0) {
            if (m == 0) l0 = l, p0 = p;
            ++m;
          }
        }
        if (d.active > 0 && d.my_row == pr && d.my_col == pc)
          for (int j = 1; j <= nrcx; ++j)
            for (int i = 1; i <= nrcx; ++i) at(xd.data(), nrcx, i, j) = xscale * x0(i, j, iss);
        MPI_Bcast(xd.data(), int(xd.size()), MPI_DOUBLE, root, mp_bands::bgrp_comm);
        if (m > 0 && nr > 0 && ngw > 0)
          cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * ngw, m, nr, 1.0,
                      reinterpret_cast<const double*>(&phi_bgrp(1, istart + ir - 1)), 2 * ldp,
                      &at(xd.data(), nrcx, 1, p0), nrcx, 1.0,
                      reinterpret_cast<double*>(&cnew_bgrp(1, l0)), 2 * ldc);
        if (us && nr > 0 && nc > 0) {
          // Row i of wtemp is the share of this block column in the change of that state's
          // projections; the loop over pc adds up the shares.
          cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, nr, nus, nc, 1.0, xd.data(), nrcx,
                      bephi.data(), nkb, 0.0, wtemp.data(), nrcx);
          for (int i = 1; i <= nr; ++i) {
            const int l = eb::ibgrp_g2l(istart + ir + i - 2);
            if (l > 0)
              for (int r = 1; r <= nus; ++r)
                bec_bgrp(r, l) += wtemp[std::size_t(i - 1) + std::size_t(r - 1) * nrcx];
          }
        }
      }
    }
    if (cf::iverbosity > 1) {
      listio::writel(io_roles.out_unit);
      if (us)
        print_projections(" updatc: bec (is)", " updatc: bec (ia)", bec_bgrp,
                          eb::first_updwn_bgrp[iss - 1], eb::nupdwn_bgrp[iss - 1]);
    }
  }
  if (started) stop_clock("updatc");
}

}  // namespace sorvane::orthogonalize_base
