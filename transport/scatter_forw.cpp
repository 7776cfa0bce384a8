/*
 * Carries a running set of solutions through a region one slab at a time, so no slab is revisited
 * once it has been joined. Each process of the pool takes a contiguous range of slabs; for each
 * slab it forms the projector overlaps, matches the slab to the solutions so far, rewrites
 * everything accumulated in terms of the new solutions, adds the slab's projector integrals and
 * evaluates the right end. The kernels four, setint, int1d and int2d supply the integrals. Results
 * go to arrays in cond_state shared by the three regions, so each call overwrites those of the
 * previous one. rotproc must come last, once the left-end values are finished.
 */
#include "transport/scatter_forw.hpp"

#include <cmath>
#include <vector>

#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "transport/cond_linalg.hpp"
#include "transport/cond_state.hpp"
#include "transport/rotproc.hpp"

namespace sorvane::cond_scatter {

namespace cs = cond_state;
using cond_linalg::cmat;

namespace {

// Pointers into one region's shared arrays, so that the same code serves all three regions. It
// owns nothing; nrz and norb are copies taken when region_of runs.
struct region_data {
  int nrz;
  const farray<double, 1>* z;
  const farray<cplx, 3>* psiper;
  const farray<cplx, 2>* zk;
  int norb;
  const farray<int, 2>* tblm;
  const farray<int, 2>* cros;
  const farray<double, 2>* taunew;
  const farray<double, 2>* r;
  const farray<double, 2>* rab;
  const farray<double, 3>* betar;
};

// The initialisers are positional and must follow the field order of region_data. A region other
// than 1 or 2 falls through to the right lead.
region_data region_of(int region) {
  if (region == 1)
    return {cs::nrzl,   &cs::zl,      &cs::psiperl, &cs::zkl,  cs::norbl,  &cs::tblml,
            &cs::crosl, &cs::taunewl, &cs::rl,      &cs::rabl, &cs::betarl};
  if (region == 2)
    return {cs::nrzs,   &cs::zs,      &cs::psipers, &cs::zks,  cs::norbs,  &cs::tblms,
            &cs::cross, &cs::taunews, &cs::rs,      &cs::rabs, &cs::betars};
  return {cs::nrzr,   &cs::zr,      &cs::psiperr, &cs::zkr,  cs::norbr,  &cs::tblmr,
          &cs::crosr, &cs::taunewr, &cs::rr,      &cs::rabr, &cs::betarr};
}

// c = a * b over the shared index (plain loops; the blocks are of the order of n2d).
template <class A, class B, class C>
void matmul(int m, int k, int n, const A& a, const B& b, C&& c) {
  // The operands may be arrays or lambdas taking (row, column). Elements of c are written while a
  // and b are still being read, so c must not share storage with either.
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= m; ++i) {
      cplx s = 0.0;
      for (int l = 1; l <= k; ++l) s += a(i, l) * b(l, j);
      c(i, j) = s;
    }
}

}  // namespace

// Inside the loop, solution c <= n2d has unit E-_c amplitude in the newest slab and no E+ in the
// first; solution n2d+c has unit E+_c in the first slab and no E- in the newest; an orbital column
// has neither and is driven by a unit coefficient of its orbital. Until the loop ends, fun0 and
// funl0 hold the E- amplitudes of the first held slab, not function values; the block after the
// loop converts them.
void scatter_forw(int region) {
  start_clock("scatter_forw");
  const region_data rg = region_of(region);
  const int n2d = cs::n2d, npol = noncollin_module::npol, ngper = cs::ngper;
  const int n = ngper * npol, nz1 = cs::nz1;
  const int norb = rg.norb, no = npol * norb;
  const double tpiba = cell_base::tpiba, twopi = 2.0 * M_PI;
  const cplx im(0.0, 1.0);
  const farray<double, 1>& z = *rg.z;
  const farray<int, 2>& tblm = *rg.tblm;
  const farray<int, 2>& cros = *rg.cros;
  const farray<double, 2>& taunew = *rg.taunew;
  int first = 0, last = 0;
  // first and last are global slab numbers, which index z and cros, while zk and psiper use the
  // local number ik. If this process holds slabs 11 to 20, kz = 13 has ik = 3.
  divide(mp_pools::pool_comm, rg.nrz, first, last);
  const int nrzp = last - first + 1;
  // A single thickness, taken from the first two heights, serves every slab, so the z mesh must be
  // uniform.
  const double d = z(2) - z(1), h = d / nz1;
  const int n2 = 2 * n2d, ncol = n2 + no;

  cs::fun0.fill(0.0);
  cs::fun1.fill(0.0);
  cs::fund0.fill(0.0);
  cs::fund1.fill(0.0);
  if (cs::norbf > 0) {
    cs::funl0.fill(0.0);
    cs::funl1.fill(0.0);
    cs::fundl0.fill(0.0);
    cs::fundl1.fill(0.0);
    cs::intw1.fill(0.0);
    cs::intw2.fill(0.0);
  }
  if (cs::lorb) cs::funz0.fill(0.0);

  std::vector<cplx> kval(n2d), eup(n2d), g(n2d);
  cmat ep(nz1, n2d), em(nz1, n2d), w2(n, n2d), a(n2, n2), b(n2, ncol), f0, f1, f2, faux;
  farray<cplx, 3> w, cix, dix, wfb;
  cmat ci, di;
  std::vector<int> inslab;
  if (norb > 0) {
    w.allocate(nz1, n2d, no);
    cix.allocate(nz1, n2d, no);
    dix.allocate(nz1, n2d, no);
    wfb.allocate(nz1, ngper, 5);
    ci = cmat(no, n2d);
    di = cmat(no, n2d);
    f0 = cmat(n2d, no);
    f1 = cmat(n2d, no);
    f2 = cmat(n2d, no);
    faux = cmat(no, n2d);
    inslab.assign(norb + 1, 0);
    // Groups shells with the same species, the same projector and the same height. inslab[j] = i
    // names the first such shell, whose transform is reused for j; entries that are not the m = 1
    // member stay 0.
    for (int i = 1; i <= norb; ++i) {
      if (tblm(4, i) != 1 || inslab[i] != 0) continue;
      for (int j = i; j <= norb; ++j)
        if (tblm(4, j) == 1 && tblm(1, j) == tblm(1, i) && tblm(2, j) == tblm(2, i) &&
            std::abs(taunew(3, i) - taunew(3, j)) <= 1.0e-8)
          inslab[j] = i;
    }
  }
  // Maps a combined (orbital, spinor) index back to its orbital: with npol = 2, io = 5 and io = 6
  // both give orbital 3.
  auto orbital_of = [&](int io) { return (io - 1) / npol + 1; };
  auto crosses = [&](int io, int kz) { return cros(orbital_of(io), kz) == 1; };
  // kval is the factor a z derivative brings down on E+ (its negative on E-), eup the change of a
  // wave across a whole slab. The three vectors describe one slab at a time, so this must be rerun
  // whenever ik changes.
  auto slab_constants = [&](int ik) {
    for (int k = 1; k <= n2d; ++k) {
      const cplx zk = (*rg.zk)(k, ik);
      kval[k - 1] = im * tpiba * zk;
      eup[k - 1] = std::exp(im * twopi * zk * d);
      g[k - 1] = im / (2.0 * tpiba * zk);
    }
  };

  for (int kz = first; kz <= last; ++kz) {
    const int ik = kz - first + 1;
    slab_constants(ik);
    for (int k = 1; k <= n2d; ++k) {
      const cplx zk = (*rg.zk)(k, ik);
      const cplx sp = std::exp(im * twopi * zk * h), sm = std::exp(-im * twopi * zk * h);
      cplx vp = 1.0, vm = 1.0;
      // ep(j, k) ends up as exp(i kappa j h) and em(j, k) as its inverse, so a product ep(j)
      // em(j') is the wave travelling from sub-slice j' to j.
      for (int j = 1; j <= nz1; ++j) {
        vp *= sp;
        vm *= sm;
        ep(j, k) = vp;
        em(j, k) = vm;
      }
    }
    // Local functions over the plane waves.
    auto psi = [&](int i, int j) { return (*rg.psiper)(i, j, ik); };
    // In this branch the local functions are used directly as plane-wave coefficients; otherwise
    // newbg expands them from the n2d basis functions to all n plane-wave spinor components. The
    // projector transforms are over plane waves, so w2 is needed in that form.
    if (cs::ewind > 100.0) {
      for (int j = 1; j <= n2d; ++j)
        for (int i = 1; i <= n; ++i) w2(i, j) = psi(i, j);
    } else {
      matmul(n, n2d, n2d, cs::newbg, psi, w2);
    }
    if (norb > 0) {
      // Projector overlaps at the sub-slice centres.
      w.fill(0.0);
      ci.zero();
      di.zero();
      for (int i = 1; i <= norb; ++i) {
        // Only the representative of a group calls four, and only if its sphere reaches this slab;
        // the loop over j then serves the whole group.
        if (cros(i, kz) != 1 || inslab[i] != i) continue;
        const int nt = tblm(1, i), ib = tblm(2, i), l = tblm(3, i);
        const int tb[4] = {tblm(1, i), tblm(2, i), tblm(3, i), tblm(4, i)};
        const double tn[4] = {taunew(1, i), taunew(2, i), taunew(3, i), taunew(4, i)};
        four(wfb, z(kz), d, tb, tn, &(*rg.r)(1, nt), &(*rg.rab)(1, nt), &(*rg.betar)(1, ib, nt));
        for (int j = 1; j <= norb; ++j) {
          if (inslab[j] != i) continue;
          for (int ig = 1; ig <= ngper; ++ig) {
            const double phi =
                twopi * (cs::gper(1, ig) * taunew(1, j) + cs::gper(2, ig) * taunew(2, j));
            // Moving an orbital within the plane only multiplies its transform by this phase,
            // which is why one transform can serve all atoms of the group.
            const cplx ph = std::exp(-im * phi);
            for (int s = 1; s <= npol; ++s)
              for (int k = 1; k <= n2d; ++k) {
                const cplx c = ph * std::conj(w2(ig + (s - 1) * ngper, k));
                for (int m = 1; m <= 2 * l + 1; ++m) {
                  // The members of a shell must be stored consecutively from m = 1. For j = 3, m =
                  // 2, npol = 2, s = 1 this gives io = 7, the first spinor component of orbital 4.
                  const int io = (j + m - 2) * npol + s;
                  for (int jj = 1; jj <= nz1; ++jj) w(jj, k, io) += c * wfb(jj, ig, m);
                }
              }
          }
        }
      }
      // One-slab integrals and the end values of the particular solutions.
      f1.zero();
      f2.zero();
      for (int io = 1; io <= no; ++io) {
        if (!crosses(io, kz)) continue;
        for (int k = 1; k <= n2d; ++k) {
          const cplx zk = (*rg.zk)(k, ik);
          // At zk = 0 the waves E+ and E- coincide and g has a pole, so the slab has no usable
          // pair of solutions.
          if (zk == cplx(0.0, 0.0))
            errore("scatter_forw", "the energy equals a slab eigenvalue: no Green's function", 1);
          setint(&w(1, k, io), &cix(1, k, io), &dix(1, k, io), &ep(1, k), &em(1, k), nz1);
          ci(io, k) = int1d(&w(1, k, io), zk, d, h, nz1, tpiba, 1);
          di(io, k) = int1d(&w(1, k, io), zk, d, h, nz1, tpiba, -1);
        }
      }
      // A separate pass, because a pair needs the partial sums cix and dix of jo, and jo may come
      // after io.
      for (int io = 1; io <= no; ++io) {
        if (!crosses(io, kz)) continue;
        for (int jo = 1; jo <= no; ++jo) {
          if (!crosses(jo, kz)) continue;
          for (int k = 1; k <= n2d; ++k)
            cs::intw2(io, jo) -=
                g[k - 1] * int2d(&w(1, k, io), &w(1, k, jo), &cix(1, k, jo), &dix(1, k, jo),
                                 &ep(1, k), &em(1, k), (*rg.zk)(k, ik), h, tpiba, nz1);
        }
        for (int k = 1; k <= n2d; ++k) {
          const cplx cb = std::conj(ci(io, k)), db = std::conj(di(io, k));
          // f1 and f2 are the particular solutions at the left and right ends, which need the
          // integrals of w itself, not of its conjugate. For imaginary kappa the exponential is
          // real and conjugating ci or di is enough. For real kappa conjugation reverses the
          // phase, so the integral from the opposite end times eup is used: exp(i kappa Z) = eup
          // exp(-i kappa (d - Z)).
          if (std::abs((*rg.zk)(k, ik).imag()) < 1.0e-8) {
            f1(k, io) = -g[k - 1] * eup[k - 1] * db;
            f2(k, io) = -g[k - 1] * eup[k - 1] * cb;
          } else {
            f1(k, io) = -g[k - 1] * cb;
            f2(k, io) = -g[k - 1] * db;
          }
        }
      }
    }
    // X: rows 1..n2d (x) coefficients on the earlier first-half solutions, rows n2d+1..2 n2d (y)
    // the E+ amplitudes in this slab.
    b.zero();
    // The first held slab has nothing to its left within this process, so its solutions are simply
    // the unit E- and unit E+ waves.
    if (ik == 1) {
      for (int j = 1; j <= n2d; ++j) {
        cs::fun0(j, j) = 1.0;
        b(n2d + j, n2d + j) = 1.0;
      }
      // f1 is overwritten in every later slab, while the left-end values after the loop still need
      // the particular solutions of this one.
      if (norb > 0) f0 = f1;
    } else {
      if (norb > 0) {
        cmat pf(n2d, no);
        matmul(n2d, n2d, no, psi, f1, pf);
        // funl1 becomes the jump between the old right-end value and the new slab's own particular
        // solution; its negative is the right-hand side below.
        for (int c = 1; c <= no; ++c)
          for (int i = 1; i <= n2d; ++i) cs::funl1(i, c) -= pf(i, c);
        // At the left end the particular solution travels leftwards, so its derivative is -kval
        // times its value. The value jump above must be formed before this overwrites f1.
        for (int c = 1; c <= no; ++c)
          for (int k = 1; k <= n2d; ++k) f1(k, c) *= -kval[k - 1];
        matmul(n2d, n2d, no, psi, f1, pf);
        for (int c = 1; c <= no; ++c)
          for (int i = 1; i <= n2d; ++i) cs::fundl1(i, c) -= pf(i, c);
      }
      a.zero();
      for (int j = 1; j <= n2d; ++j)
        for (int i = 1; i <= n2d; ++i) {
          // The first n2d rows equate values and the next n2d equate derivatives at the shared
          // boundary. Unknowns are x (old first-half solutions) and y (E+ amplitudes here); the
          // unit E- wave, equal to eup at its far end, goes to the right-hand side.
          a(i, j) = cs::fun1(i, j);
          a(n2d + i, j) = cs::fund1(i, j);
          a(i, n2d + j) = -psi(i, j);
          a(n2d + i, n2d + j) = -psi(i, j) * kval[j - 1];
          b(i, j) = psi(i, j) * eup[j - 1];
          b(n2d + i, j) = -psi(i, j) * kval[j - 1] * eup[j - 1];
          b(i, n2d + j) = -cs::fun1(i, n2d + j);
          b(n2d + i, n2d + j) = -cs::fund1(i, n2d + j);
        }
      for (int c = 1; c <= no; ++c)
        for (int i = 1; i <= n2d; ++i) {
          b(i, n2 + c) = -cs::funl1(i, c);
          b(n2d + i, n2 + c) = -cs::fundl1(i, c);
        }
      cond_linalg::solve(n2, ncol, a.data(), b.data(), "scatter_forw",
                         "singular matching matrix between two slabs");
      if (norb > 0) {
        // The first-half integrals are overwritten below while later columns still need the old
        // ones, hence the copy.
        for (int m = 1; m <= n2d; ++m)
          for (int io = 1; io <= no; ++io) faux(io, m) = cs::intw1(io, m);
        for (int io = 1; io <= no; ++io) {
          for (int c = 1; c <= n2d; ++c) {
            cplx s1 = 0.0, s2 = 0.0;
            for (int m = 1; m <= n2d; ++m) {
              s1 += faux(io, m) * b(m, n2d + c);
              s2 += faux(io, m) * b(m, c);
            }
            // A second-half solution keeps its old self and gains an admixture of first-half ones,
            // so it is added to; a first-half solution is only a mixture of the old ones, so it is
            // replaced.
            cs::intw1(io, n2d + c) += s1;
            cs::intw1(io, c) = s2;
          }
          for (int c = 1; c <= no; ++c) {
            cplx s = 0.0;
            for (int m = 1; m <= n2d; ++m) s += faux(io, m) * b(m, n2 + c);
            cs::intw2(io, c) += s;
          }
        }
      }
      // Left-end amplitudes (and the held slab boundaries) in the new solutions.
      auto transform_left = [&](auto&& col) {
        // Every new column mixes all old first-half columns, so the old values are copied before
        // any is written.
        cmat old(n2d, ncol);
        for (int c = 1; c <= ncol; ++c)
          for (int i = 1; i <= n2d; ++i) old(i, c) = col(i, c);
        for (int c = 1; c <= ncol; ++c)
          for (int i = 1; i <= n2d; ++i) {
            cplx s = c <= n2d ? cplx(0.0) : old(i, c);
            for (int m = 1; m <= n2d; ++m) s += old(i, m) * b(m, c);
            col(i, c) = s;
          }
      };
      transform_left(
          [&](int i, int c) -> cplx& { return c <= n2 ? cs::fun0(i, c) : cs::funl0(i, c - n2); });
      if (cs::lorb)
        for (int s = ik; s >= 2; --s)
          transform_left([&](int i, int c) -> cplx& { return cs::funz0(i, c, s); });
    }
    // This slab's contributions to the projector integrals.
    if (norb > 0) {
      for (int io = 1; io <= no; ++io) {
        if (!crosses(io, kz)) continue;
        for (int m = 1; m <= n2d; ++m) {
          // The unit E- wave contributes di and each E+ amplitude contributes ci; second-half
          // solutions have no E- part here.
          cplx s1 = di(io, m), s2 = 0.0;
          for (int k = 1; k <= n2d; ++k) {
            s1 += ci(io, k) * b(n2d + k, m);
            s2 += ci(io, k) * b(n2d + k, n2d + m);
          }
          cs::intw1(io, m) += s1;
          cs::intw1(io, n2d + m) += s2;
        }
        for (int jo = 1; jo <= no; ++jo) {
          const int oj = orbital_of(jo);
          // An orbital whose sphere starts beyond this slab has not driven anything yet, so its
          // column is zero. With height 0.6 and radius 0.2 it starts at 0.4 and is skipped for a
          // slab ending at 0.35.
          if (!(taunew(3, oj) - taunew(4, oj) < z(kz) + d)) continue;
          cplx s = 0.0;
          for (int k = 1; k <= n2d; ++k) s += ci(io, k) * b(n2d + k, n2 + jo);
          cs::intw2(io, jo) += s;
        }
      }
    }
    // New right-end data in local components, then over the basis.
    for (int c = 1; c <= n2; ++c)
      for (int k = 1; k <= n2d; ++k) {
        a(k, c) = b(n2d + k, c) * eup[k - 1];
        a(n2d + k, c) = kval[k - 1] * b(n2d + k, c) * eup[k - 1];
      }
    for (int k = 1; k <= n2d; ++k) {
      // E- equals 1 at the right end, with derivative -kval, and belongs only to the solution of
      // the same index.
      a(k, k) += 1.0;
      a(n2d + k, k) -= kval[k - 1];
    }
    for (int io = 1; io <= no; ++io)
      for (int k = 1; k <= n2d; ++k) {
        // f2 still holds the particular solution's right-end value here and becomes the derivative
        // on the next line, so the order matters. Everything in this column moves rightwards at
        // that end, hence the plain factor kval.
        f1(k, io) = b(n2d + k, n2 + io) * eup[k - 1] + f2(k, io);
        f2(k, io) = kval[k - 1] * f1(k, io);
      }
    for (int c = 1; c <= n2; ++c)
      for (int i = 1; i <= n2d; ++i) {
        cplx s0 = 0.0, s1 = 0.0;
        for (int k = 1; k <= n2d; ++k) {
          s0 += psi(i, k) * a(k, c);
          s1 += psi(i, k) * a(n2d + k, c);
        }
        cs::fun1(i, c) = s0;
        cs::fund1(i, c) = s1;
      }
    if (no > 0) {
      matmul(n2d, n2d, no, psi, f1, [&](int i, int c) -> cplx& { return cs::funl1(i, c); });
      matmul(n2d, n2d, no, psi, f2, [&](int i, int c) -> cplx& { return cs::fundl1(i, c); });
    }
    // The right end of the last held slab is not a left boundary of any slab here, so it is not
    // stored.
    if (cs::lorb && ik < nrzp)
      for (int i = 1; i <= n2d; ++i) {
        for (int c = 1; c <= n2; ++c) cs::funz0(i, c, ik + 1) = cs::fun1(i, c);
        for (int c = 1; c <= no; ++c) cs::funz0(i, n2 + c, ik + 1) = cs::funl1(i, c);
      }
  }

  // kval and eup still belong to the last slab, so they are recomputed for the first; a process
  // without slabs has no left end to evaluate.
  if (nrzp > 0) {
    // Left-end values from the E- amplitudes of the first held slab.
    slab_constants(1);
    auto psi1 = [&](int i, int j) { return (*rg.psiper)(i, j, 1); };
    for (int j = 1; j <= n2; ++j)
      for (int k = 1; k <= n2d; ++k) {
        a(k, j) = cs::fun0(k, j) * eup[k - 1];
        a(n2d + k, j) = -kval[k - 1] * cs::fun0(k, j) * eup[k - 1];
      }
    for (int k = 1; k <= n2d; ++k) {
      // The unit E+ wave of the first slab equals 1 at its left end, with derivative +kval.
      a(k, n2d + k) += 1.0;
      a(n2d + k, n2d + k) += kval[k - 1];
    }
    for (int io = 1; io <= no; ++io)
      for (int k = 1; k <= n2d; ++k) {
        // Orbital columns have no E+ in the first slab; what remains, including the saved f0,
        // moves leftwards, hence -kval for the derivative.
        f1(k, io) = eup[k - 1] * cs::funl0(k, io) + f0(k, io);
        f2(k, io) = -kval[k - 1] * f1(k, io);
      }
    for (int c = 1; c <= n2; ++c)
      for (int i = 1; i <= n2d; ++i) {
        cplx s0 = 0.0, s1 = 0.0;
        for (int k = 1; k <= n2d; ++k) {
          s0 += psi1(i, k) * a(k, c);
          s1 += psi1(i, k) * a(n2d + k, c);
        }
        cs::fun0(i, c) = s0;
        cs::fund0(i, c) = s1;
      }
    if (no > 0) {
      matmul(n2d, n2d, no, psi1, f1, [&](int i, int c) -> cplx& { return cs::funl0(i, c); });
      matmul(n2d, n2d, no, psi1, f2, [&](int i, int c) -> cplx& { return cs::fundl0(i, c); });
    }
    if (cs::lorb)
      for (int i = 1; i <= n2d; ++i) {
        for (int c = 1; c <= n2; ++c) cs::funz0(i, c, 1) = cs::fun0(i, c);
        for (int c = 1; c <= no; ++c) cs::funz0(i, n2 + c, 1) = cs::funl0(i, c);
      }
  }
  // The cross-section area is applied once, after the loop, because the re-expansion keeps reusing
  // the stored integrals and would scale earlier parts repeatedly.
  if (cs::norbf > 0) {
    for (cplx& x : cs::intw1) x *= cs::sarea;
    for (cplx& x : cs::intw2) x *= cs::sarea;
  }
  // Stands outside the nrzp test so that a process holding no slab still takes part.
  cond_rotproc::rotproc(norb, nrzp);
  stop_clock("scatter_forw");
}

}  // namespace sorvane::cond_scatter
