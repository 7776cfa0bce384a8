/*
 * Builds dynamical matrices at any q from real-space force constants, for one force-constant cell
 * or for a supercell folded onto it. wsinit lists super-lattice vectors, wsweight turns them into
 * weights, and the first frc_blk call stores the nonzero weights in global lists that later calls
 * reuse. setupmat calls frc_blk once per folding vector from q_gen, adds the dipole term where it
 * applies and sums the phased blocks into dyn. frc_blk and setupmat both add to their output
 * array, so it must be cleared beforehand.
 */
#include "phonon_tools/forceconst/fc_interp.hpp"

#include <cmath>
#include <vector>

#include "phonon_tools/forceconst/rigid.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
constexpr double tpi = 6.283185307179586;
}  // namespace

void wsinit(fview<double, 2> rws, int nrwsx, int& nrws, fview<const double, 2> a) {
  int k = 1;
  for (int i = -2; i <= 2; ++i)
    for (int j = -2; j <= 2; ++j)
      for (int l = -2; l <= 2; ++l) {
        if (k > nrwsx) errore("wsinit", "ii.gt.nrwsx", 1);
        double r2 = 0.0;
        for (int m = 1; m <= 3; ++m) {
          const double r = i * a(m, 1) + j * a(m, 2) + l * a(m, 3);
          rws(m, k) = r;
          r2 += r * r;
        }
        rws(0, k) = 0.5 * r2;
        // k advances only past a nonzero vector, so R = 0 is overwritten by the next one. The test
        // after ++k wants a free slot even behind the last vector: 5*5*5 - 1 = 124 vectors need
        // nrwsx of at least 125.
        if (rws(0, k) > 1.0e-6) {
          ++k;
          if (k > nrwsx) errore("wsinit", "ii.gt.nrwsx", 1);
        }
      }
  nrws = k - 1;
}

double wsweight(std::span<const double, 3> r, fview<const double, 2> rws, int nrws) {
  if (nrws <= 0) return 1.0;
  int n = 1;
  for (int k = 1; k <= nrws; ++k) {
    // c > 0 means r is nearer to R than to the origin, because |r - R|^2 < |r|^2 reduces to r.R >
    // |R|^2 / 2; one such R puts r outside the cell.
    const double c = r[0] * rws(1, k) + r[1] * rws(2, k) + r[2] * rws(3, k) - rws(0, k);
    if (c > 1.0e-6) return 0.0;
    // n counts the lattice points equally near to r, the origin included. With R = (1,0,0) and r =
    // (0.5,0,0), c = 0.5 - 0.5 = 0, so n becomes 2 and the weight is 1/2.
    if (std::abs(c) < 1.0e-6) ++n;
  }
  return 1.0 / n;
}

void frc_blk(fview<cplx, 4> dyn_blk, std::span<const double, 3> q, fview<const double, 2> tau_blk,
             int nat_blk, int nr1, int nr2, int nr3, fview<const double, 7> frc,
             fview<const double, 2> at_blk, fview<const double, 2> /*bg_blk*/,
             fview<const double, 2> rws, int nrws, fview<const cplx, 4> fc_nonanal, bool fd) {
  using fc_interp::wscache;
  const int n1 = 2 * nr1, n2 = 2 * nr2, n3 = 2 * nr3;
  if (fc_interp::first) {
    wscache = farray<double, 5>({-n3, n3}, {-n2, n2}, {-n1, n1}, nat_blk, nat_blk);
    for (int na = 1; na <= nat_blk; ++na)
      for (int nb = 1; nb <= nat_blk; ++nb)
        for (int s1 = -n1; s1 <= n1; ++s1)
          for (int s2 = -n2; s2 <= n2; ++s2)
            for (int s3 = -n3; s3 <= n3; ++s3) {
              std::array<double, 3> r{};
              for (int i = 1; i <= 3; ++i) {
                const double rr = s1 * at_blk(i, 1) + s2 * at_blk(i, 2) + s3 * at_blk(i, 3);
                r[i - 1] = fd ? rr + tau_blk(i, nb) - tau_blk(i, na)
                              : rr + tau_blk(i, na) - tau_blk(i, nb);
              }
              wscache(s3, s2, s1, nb, na) = wsweight(r, rws, nrws);
            }
  }
  const double nn = static_cast<double>(nr1) * nr2 * nr3;
  // Wraps a signed lattice index onto the grid index 1..nr of frc. The remainder keeps the sign of
  // s + 1, hence the shift: with nr = 4, s = 0 gives 1, s = -1 gives 0 and then 4, s = -6 gives -1
  // and then 3.
  auto cell = [](int s, int nr) {
    int m = (s + 1) % nr;
    if (m <= 0) m += nr;
    return m;
  };
  if (fc_interp::first) {
    // The list of nonzero weights; the weights of each pair must add up to the grid.
    auto& terms = fc_interp::ws_terms;
    auto& start = fc_interp::ws_start;
    terms.clear(), start.assign(static_cast<std::size_t>(nat_blk) * nat_blk + 1, 0);
    for (int na = 1; na <= nat_blk; ++na)
      for (int nb = 1; nb <= nat_blk; ++nb) {
        start[static_cast<std::size_t>(na - 1) * nat_blk + nb - 1] = terms.size();
        double total_weight = 0.0;
        for (int s1 = -n1; s1 <= n1; ++s1)
          for (int s2 = -n2; s2 <= n2; ++s2)
            for (int s3 = -n3; s3 <= n3; ++s3) {
              const double w = wscache(s3, s2, s1, nb, na);
              total_weight += w;
              if (w <= 0.0) continue;
              fc_interp::ws_term t{};
              for (int i = 1; i <= 3; ++i)
                t.r[i - 1] = s1 * at_blk(i, 1) + s2 * at_blk(i, 2) + s3 * at_blk(i, 3);
              t.m1 = cell(s1, nr1), t.m2 = cell(s2, nr2), t.m3 = cell(s3, nr3), t.w = w;
              terms.push_back(t);
            }
        // The super-lattice images of one grid cell share a weight of 1, so a 4 x 4 x 4 grid must
        // total 64 for each pair. Vectors in rws that do not match the grid break this sum.
        if (std::abs(total_weight - nn) > 1.0e-8) {
          listio::writel(io_roles.out_unit, total_weight);
          errore("frc_blk", "wrong total_weight", 1);
        }
      }
    // The closing entry lets the last pair read ws_start[p + 1] like the others.
    start.back() = terms.size();
    // Cleared only here, since both first-call blocks test it and the list is made from the cache.
    fc_interp::first = false;
  }
  for (int na = 1; na <= nat_blk; ++na)
    for (int nb = 1; nb <= nat_blk; ++nb) {
      const std::size_t p = static_cast<std::size_t>(na - 1) * nat_blk + nb - 1;
      std::array<cplx, 9> f{};
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) f[3 * (j - 1) + i - 1] = fc_nonanal(i, j, na, nb);
      for (std::size_t k = fc_interp::ws_start[p]; k < fc_interp::ws_start[p + 1]; ++k) {
        const fc_interp::ws_term& t = fc_interp::ws_terms[k];
        const double arg = tpi * (q[0] * t.r[0] + q[1] * t.r[1] + q[2] * t.r[2]);
        // The phase uses the unwrapped lattice vector t.r, not the grid cell: images of one cell
        // that share its weight have the same constant but different phases.
        const cplx ph = cplx(std::cos(arg), -std::sin(arg)) * t.w;
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i)
            dyn_blk(i, j, na, nb) +=
                (frc(t.m1, t.m2, t.m3, i, j, na, nb) + f[3 * (j - 1) + i - 1]) * ph;
      }
    }
}

void q_gen(int ncell, fview<double, 2> gg, fview<const double, 2> at_blk,
           fview<const double, 2> bg_blk, fview<const double, 2> /*at*/,
           fview<const double, 2> bg) {
  constexpr int nr = 4, np = (2 * nr + 1) * (2 * nr + 1) * (2 * nr + 1);
  std::vector<std::array<double, 3>> c(np);
  std::vector<double> len(np);
  std::vector<bool> keep(np, true);
  int k = 0;
  for (int i = -nr; i <= nr; ++i)
    for (int j = -nr; j <= nr; ++j)
      for (int l = -nr; l <= nr; ++l, ++k) {
        std::array<double, 3> g{};
        double l2 = 0.0;
        for (int m = 1; m <= 3; ++m) {
          g[m - 1] = i * bg(m, 1) + j * bg(m, 2) + l * bg(m, 3);
          l2 += g[m - 1] * g[m - 1];
        }
        len[k] = l2;
        // Components of g along the axes of bg_blk. Two candidates are equivalent when these
        // differ by integers, which is the test made below.
        for (int m = 1; m <= 3; ++m)
          c[k][m - 1] = at_blk(1, m) * g[0] + at_blk(2, m) * g[1] + at_blk(3, m) * g[2];
      }
  for (int a = 0; a < np; ++a) {
    if (!keep[a]) continue;
    for (int b = a + 1; b < np; ++b) {
      if (!keep[b]) continue;
      bool same = true;
      for (int m = 0; m < 3; ++m) {
        const double d = c[a][m] - c[b][m];
        if (std::abs(d - std::nearbyint(d)) > 1.0e-7) same = false;
      }
      if (!same) continue;
      keep[b] = false;
      // The entry of a class takes over its shortest member; on a tie the earlier one stays. For
      // an orthogonal cell doubled along the first axis, (-1,0,0) and (1,0,0) tie, and the
      // coordinate kept is -0.5.
      if (len[b] < len[a]) c[a] = c[b], len[a] = len[b];
    }
  }
  int count = 0;
  for (int a = 0; a < np; ++a) {
    if (!keep[a]) continue;
    ++count;
    // Counting goes on past ncell without writing, so gg is not overrun and the error reports the
    // full number of classes.
    if (count <= ncell)
      for (int m = 1; m <= 3; ++m)
        gg(m, count) = c[a][0] * bg_blk(m, 1) + c[a][1] * bg_blk(m, 2) + c[a][2] * bg_blk(m, 3);
  }
  if (count != ncell) errore("q_gen", " probably nr1,nr2,nr3 too small ", count);
}

void setupmat(std::span<const double, 3> q, fview<cplx, 4> dyn, fview<cplx, 4> dyn_blk,
              const supercell_fc& s) {
  if (s.gg.size() == 0) {
    s.gg = farray<double, 2>(3, s.ncell);
    q_gen(s.ncell, s.gg.view(), s.at_blk, s.bg_blk, s.at, s.bg);
  }
  const farray<double, 2>& gg = s.gg;
  for (int ic = 1; ic <= s.ncell; ++ic) {
    std::array<double, 3> qp{};
    for (int i = 1; i <= 3; ++i) qp[i - 1] = q[i - 1] + gg(i, ic);
    // frc_blk and rgd_blk both add to this work array, so the previous folded q must be wiped.
    dyn_blk.fill(0.0);
    frc_blk(dyn_blk, qp, s.tau_blk, s.nat_blk, s.nr1, s.nr2, s.nr3, s.frc, s.at_blk, s.bg_blk,
            s.rws, s.nrws, s.fc_nonanal, s.fd);
    // The +1.0 puts back the dipole part that realfold_gather subtracts with -1.0.
    if (s.has_zeu && !s.na_ifc)
      rgd_blk(s.nr1, s.nr2, s.nr3, s.nat_blk, dyn_blk, qp, s.tau_blk, s.epsil, s.zeu, s.bg_blk,
              s.omega_blk, +1.0);
    for (int na = 1; na <= s.nat; ++na)
      for (int nb = 1; nb <= s.nat; ++nb) {
        const int ia = s.iat_blk(na), ib = s.iat_blk(nb);
        double arg = 0.0;
        for (int i = 1; i <= 3; ++i)
          arg +=
              qp[i - 1] * ((s.tau(i, na) - s.tau_blk(i, ia)) - (s.tau(i, nb) - s.tau_blk(i, ib)));
        arg *= tpi;
        // The phase carries the offset between the cells of the two atoms, and the sum over ic
        // keeps only the matching lattice vectors. For a doubled chain at q = 0 with atoms one
        // cell apart, the phases are 1 and -1, giving (D(0) - D(1/2)) / 2, the coupling over odd
        // distances.
        const cplx ph = cplx(std::cos(arg), std::sin(arg)) / static_cast<double>(s.ncell);
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i) dyn(i, j, na, nb) += ph * dyn_blk(i, j, ia, ib);
      }
  }
}

}  // namespace sorvane
