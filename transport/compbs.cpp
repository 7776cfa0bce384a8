/*
 * Computes the Bloch states of one lead's cell and returns their wave numbers, boundary values,
 * projections and coefficients. The condition that a state at the right end is lambda times the
 * state at the left end becomes the eigenproblem A x = lambda B x, solved by compbs_2. The
 * solutions are normalized, given wave numbers by kbloch and ordered by jbloch, and only then
 * evaluated for the caller. lleft picks the lead's coefficients and the end where the results are
 * taken; ikind decides which shared arrays of cond_state are filled too.
 */
#include "transport/compbs.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "transport/bloch_states.hpp"
#include "transport/cond_state.hpp"
#include "transport/lead_eigen.hpp"
#include "transport/scat_states.hpp"

namespace sorvane::cond_compbs {

namespace cs = cond_state;

void compbs(int lleft, int nocros, int norb, int& nchan, farray<cplx, 1>& kval,
            farray<cplx, 2>& kfun, farray<cplx, 2>& kfund, farray<cplx, 2>& kint,
            farray<cplx, 2>& kcoef, int ik, int ie) {
  start_clock("compbs");
  const int npol = noncollin_module::npol, n2d = cs::n2d, n2 = 2 * n2d;
  const int nc = npol * nocros, no = npol * norb, noins = norb - 2 * nocros;
  const int ntot = n2d + nc, nt = 2 * ntot, dim = n2 + no;
  // The copy at the right end of left-crossing orbital i: with npol = 1, norb = 10 and nocros = 2,
  // orbital 1 has its copy at 9.
  auto r_of = [&](int i) { return i + npol * (nocros + noins); };

  // Nonlocal coefficients at the energy.
  farray<cplx, 2> z(no, no);
  if (norb > 0) {
    if (!noncollin_module::noncolin) {
      const farray<double, 3>& zp = lleft == 1 ? cs::zpseul : cs::zpseur;
      for (int j = 1; j <= norb; ++j)
        for (int i = 1; i <= norb; ++i) z(i, j) = zp(1, i, j) - cs::eryd * zp(2, i, j);
    } else {
      const farray<cplx, 4>& zp = lleft == 1 ? cs::zpseul_nc : cs::zpseur_nc;
      for (int j = 1; j <= norb; ++j)
        for (int i = 1; i <= norb; ++i)
          for (int s = 1; s <= npol; ++s)
            for (int t = 1; t <= npol; ++t) {
              // With npol = 2 the spin pairs (1,1), (1,2), (2,1), (2,2) take p = 1, 2, 3, 4.
              const int p = (s - 1) * npol + t;
              cplx v = zp(1, i, j, p);
              if (noncollin_module::lspinorb || s == t) v -= cs::eryd * zp(2, i, j, p);
              z(npol * (i - 1) + s, npol * (j - 1) + t) = v;
            }
    }
  }
  // Row k of the projector integrals over all D unknowns.
  auto wrow = [&](int k, int c) { return c <= n2 ? cs::intw1(k, c) : cs::intw2(k, c - n2); };
  farray<cplx, 2> a(dim, dim), b(dim, dim);
  a.fill(0.0);
  b.fill(0.0);
  // The first n2d rows match values, the next n2d derivatives: right end in A, left end in B.
  for (int j = 1; j <= n2; ++j)
    for (int i = 1; i <= n2d; ++i) {
      a(i, j) = cs::fun1(i, j);
      a(n2d + i, j) = cs::fund1(i, j);
      b(i, j) = cs::fun0(i, j);
      b(n2d + i, j) = cs::fund0(i, j);
    }
  for (int c = 1; c <= no; ++c)
    for (int i = 1; i <= n2d; ++i) {
      a(i, n2 + c) = cs::funl1(i, c);
      a(n2d + i, n2 + c) = cs::fundl1(i, c);
      b(i, n2 + c) = cs::funl0(i, c);
      b(n2d + i, n2 + c) = cs::fundl0(i, c);
    }
  // Each orbital row sets a coefficient equal to Z times the projections W x. An orbital inside
  // the cell needs this cell alone, so its row of B stays zero. A crossing orbital also takes a
  // part from the neighbouring cell, which differs by a factor lambda: a right-crossing row reads
  // x_R = Z_R W x + lambda Z_L W x, and a left-crossing row is the same relation with lambda x_L
  // for x_R.
  for (int i = 1; i <= no; ++i) {
    const int r = n2 + i;
    const bool l_block = i <= nc, r_block = i > no - nc;
    const int p = l_block ? r_of(i) : i;
    for (int col = 1; col <= dim; ++col) {
      cplx s = 0.0;
      for (int k = 1; k <= no; ++k) s += z(p, k) * wrow(k, col);
      a(r, col) = s;
    }
    if (l_block || r_block) {
      const int q = l_block ? i : i - npol * (nocros + noins);
      for (int col = 1; col <= dim; ++col) {
        cplx s = 0.0;
        for (int k = 1; k <= no; ++k) s += z(q, k) * wrow(k, col);
        b(r, col) = -s;
      }
    }
    // The unit term of a left-crossing row goes to B. Rows n2 + 1 to n2 + nc of A thus hold the
    // plain right-end projections Z W, which evaluate reads for kint.
    if (l_block)
      b(r, r) += 1.0;
    else
      a(r, r) -= 1.0;
  }
  farray<cplx, 2> x(dim, nt);
  std::vector<cplx> lambda(nt);
  // a and b are read again below, so both must come through this call intact.
  cond_lead::compbs_2(nc, no, n2d, nt, a, b, x, lambda.data());

  // Values and derivatives at the right end, normalized on the boundary.
  auto evaluate = [&](const farray<cplx, 2>& m, farray<cplx, 2>& f, farray<cplx, 2>& fd,
                      farray<cplx, 2>* ki, int nki) {
    for (int n = 1; n <= nt; ++n) {
      for (int g = 1; g <= n2d; ++g) {
        cplx s0 = 0.0, s1 = 0.0;
        for (int c = 1; c <= dim; ++c) {
          s0 += m(g, c) * x(c, n);
          s1 += m(n2d + g, c) * x(c, n);
        }
        f(g, n) = s0;
        fd(g, n) = s1;
      }
      for (int i = 1; i <= nki; ++i) {
        cplx s = 0.0;
        for (int c = 1; c <= dim; ++c) s += m(n2 + i, c) * x(c, n);
        (*ki)(i, n) = s;
      }
    }
  };
  farray<cplx, 2> f(n2d, nt), fd(n2d, nt);
  evaluate(a, f, fd, nullptr, 0);
  // Makes sarea times the sum of |f|^2 equal to 1: with sarea 2 and a sum of 2 the factor is 1/2.
  // f and fd are scaled along with x because jbloch builds the currents from all three.
  for (int n = 1; n <= nt; ++n) {
    double s = 0.0;
    for (int g = 1; g <= n2d; ++g) s += std::norm(f(g, n));
    if (s == 0.0) errore("compbs", "a Bloch state has no value on the boundary of the cell", n);
    const double sn = 1.0 / std::sqrt(cs::sarea * s);
    for (int c = 1; c <= dim; ++c) x(c, n) *= sn;
    for (int g = 1; g <= n2d; ++g) {
      f(g, n) *= sn;
      fd(g, n) *= sn;
    }
  }
  cond_bloch::kbloch(nt, lambda.data());
  farray<cplx, 2> empty;
  // jbloch reads the integrals only for crossing orbitals, so an empty array can take their place
  // when there are none.
  nchan = cond_bloch::jbloch(nt, n2d, cs::norbf, norb, nocros, f, fd, x, lambda.data(),
                             cs::norbf > 0 ? cs::intw1 : empty, cs::norbf > 0 ? cs::intw2 : empty,
                             npol);
  for (int n = 1; n <= nt; ++n) kval(n) = lambda[n - 1];

  // The matrix whose rows give the state at the left end: those of B, and for block L the
  // projections Z W.
  auto left_end = [&]() {
    farray<cplx, 2> m = a;
    for (int c = 1; c <= dim; ++c) {
      for (int i = 1; i <= n2; ++i) m(i, c) = b(i, c);
      // The right-crossing rows of B hold minus Z_L W, hence the sign.
      for (int i = 1; i <= nc; ++i) m(n2 + i, c) = -b(n2 + r_of(i), c);
    }
    return m;
  };
  // jbloch reordered and recombined x but not f and fd, so the values are computed afresh. With
  // lleft 1 they belong to the right end, otherwise to the left end, and kcoef takes the orbitals
  // crossing that same end.
  if (lleft == 1) {
    evaluate(a, kfun, kfund, &kint, nc);
    for (int n = 1; n <= nt; ++n)
      for (int i = 1; i <= nc; ++i) kcoef(i, n) = x(n2 + r_of(i), n);
  } else {
    evaluate(left_end(), kfun, kfund, &kint, nc);
    for (int n = 1; n <= nt; ++n)
      for (int i = 1; i <= nc; ++i) kcoef(i, n) = x(n2 + i, n);
  }
  // Here the same states also fill the right lead's arrays, this time taken at the left end.
  if (lleft == 1 && cs::ikind == 1) {
    cs::nchanr = nchan;
    for (int n = 1; n <= nt; ++n) cs::kvalr(n) = kval(n);
    evaluate(left_end(), cs::kfunr, cs::kfundr, &cs::kintr, nc);
    for (int n = 1; n <= nt; ++n)
      for (int i = 1; i <= nc; ++i) cs::kcoefr(i, n) = x(n2 + i, n);
  }
  if (cs::lorb) {
    // korbl may have more rows than nc; the copy below then finds zeros in the rest.
    const int rows = std::max(static_cast<int>(cs::korbl.extent(1)), nc);
    farray<cplx, 2> korb(rows, nt);
    korb.fill(0.0);
    for (int n = 1; n <= nt; ++n) {
      const cplx lam = std::exp(cplx(0.0, 2.0 * M_PI) * kval(n));
      for (int i = 1; i <= nc; ++i) {
        cplx s = 0.0;
        // The part of the orbital inside this cell plus lambda times the part its left copy has in
        // the next cell.
        for (int c = 1; c <= dim; ++c) s += wrow(r_of(i), c) * x(c, n) + lam * wrow(i, c) * x(c, n);
        korb(i, n) = s;
      }
    }
    // With ikind 2 a call fills only the array of its own lead; otherwise it fills both.
    if (!(cs::ikind == 2 && lleft == 0))
      for (int n = 1; n <= nt; ++n)
        for (int i = 1; i <= cs::korbl.extent(1); ++i) cs::korbl(i, n) = korb(i, n);
    if (!(cs::ikind == 2 && lleft == 1))
      for (int n = 1; n <= nt; ++n) {
        // The left copy lies one cell back, so its projection is that of the right copy divided by
        // lambda.
        const cplx back = std::exp(cplx(0.0, -2.0 * M_PI) * kval(n));
        for (int i = 1; i <= nc; ++i) cs::korbr(i, n) = korb(i, n) * back;
      }
    if (cs::ikind == 0 && nchan > 0) {
      // The right-moving, then the left-moving propagating Bloch states.
      farray<cplx, 2> states(dim + nt, nchan), zero(nchan, nchan);
      zero.fill(0.0);
      for (int pass = 0; pass < 2; ++pass) {
        states.fill(0.0);
        // The left-moving states start after column ntot, the order jbloch gave x.
        const int first = pass == 0 ? 0 : ntot;
        for (int j = 1; j <= nchan; ++j)
          for (int c = 1; c <= dim; ++c) states(c, j) = x(c, first + j);
        cond_scat_states::scat_states_plot(ik, ie, norb, nocros, nchan, states, zero, pass == 0);
      }
    }
  }
  stop_clock("compbs");
}

}  // namespace sorvane::cond_compbs
