/*
 * Joins the scattering region to both leads in one linear system and reads transmission and
 * reflection from its solution. transmit takes the region's solutions and projector integrals from
 * cond_state, so scatter_forw must have run last for region 2 at this energy, and the lead states
 * must be in place. It prints the channel tables, lets sunitary test the amplitudes and eigenchnl
 * diagonalise the transmission, and then uses the eigenchannels for orbital projections and state
 * plots.
 */
#include "transport/transmit.hpp"

#include <cmath>
#include <string>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "transport/cond_linalg.hpp"
#include "transport/cond_state.hpp"
#include "transport/scat_states.hpp"

namespace sorvane::cond_transmit {

namespace cs = cond_state;

// Diagonalises the Hermitian matrix T^dagger T over the incoming channels. Its eigenvalues are the
// transmissions of the eigenchannels and their sum equals the sum of all |T_ij|^2; the columns of
// veceig give the incoming mixtures.
void eigenchnl(int nchan_in, int nchan_out, const farray<cplx, 2>& tmat, farray<cplx, 2>& veceig,
               farray<double, 1>& eigen) {
  farray<cplx, 2> tt(nchan_in, nchan_in);
  for (int j = 1; j <= nchan_in; ++j)
    for (int i = 1; i <= nchan_in; ++i) {
      cplx s = 0.0;
      for (int k = 1; k <= nchan_out; ++k) s += std::conj(tmat(k, i)) * tmat(k, j);
      tt(i, j) = s;
    }
  int m = -1;
  cond_linalg::hev_ab(nchan_in, tt.data(), nchan_in, eigen.data(), veceig.data(), 0.0, 0.0, m);
}

// Flux conservation makes the columns of S, reflections above transmissions, orthonormal. Overlaps
// that differ from 0 or 1 by more than 1e-4 are printed, and the return value is 1 if there were
// any.
int sunitary(int nin, int nout, const farray<cplx, 2>& smat) {
  int info = 0;
  for (int j = 1; j <= nin; ++j)
    for (int i = 1; i <= nin; ++i) {
      cplx s = 0.0;
      for (int k = 1; k <= nin + nout; ++k) s += std::conj(smat(k, j)) * smat(k, i);
      const double a = std::abs(s), dev = i == j ? std::abs(a - 1.0) : a;
      if (dev > 1.0e-4) {
        edit::writef(6, "(2i5,f12.7)", j, i, a);
        info = 1;
      }
    }
  return info;
}

double transmit(int ik, int ie, bool left_to_right) {
  start_clock("transmit");
  const int npol = noncollin_module::npol, n2d = cs::n2d, n2 = 2 * n2d;
  const int ms = npol * cs::norbs, ml = npol * cs::nocrosl, mr = npol * cs::nocrosr;
  // The unknowns are 2 n2d region solutions, ms orbital coefficients and the outgoing states of
  // both leads (n2d + ml and n2d + mr), which equals the number of rows. With n2d = 10, ms = 4, ml
  // = mr = 2, n is 48.
  const int n = 4 * n2d + ms + ml + mr;
  const int nchan_in = left_to_right ? cs::nchanl : cs::nchanr;
  const int nchan_out = left_to_right ? cs::nchanr : cs::nchanl;
  const double e = cs::earr(ie);
  double t_total = 0.0;
  // Without channels on both sides nothing is transmitted. The system is still solved when there
  // are incoming channels and lorb asks for their states, which are then totally reflected.
  if (cs::nchanl * cs::nchanr == 0) {
    edit::writef(6, "(a24, 2f12.7)", std::string("E-Ef(ev), T = "), e, 0.0);
    if (!(nchan_in > 0 && cs::lorb)) {
      stop_clock("transmit");
      return 0.0;
    }
  }
  if (cs::lorb) {
    edit::writef(6, "(a)", std::string());
    listio::writel(6, left_to_right ? "RIGHT MOVING --> scattering states ..."
                                    : "LEFT MOVING <-- scattering states ...");
    edit::writef(6, "(a)", std::string());
  }
  start_clock("set_ls");
  // D - E q of the scattering region's orbitals over (orbital, spinor) unknowns.
  farray<cplx, 2> zps(ms, ms);
  for (int j = 1; j <= cs::norbs; ++j)
    for (int i = 1; i <= cs::norbs; ++i) {
      if (!noncollin_module::noncolin) {
        zps(i, j) = cs::zpseus(1, i, j) - cs::eryd * cs::zpseus(2, i, j);
        continue;
      }
      for (int s1 = 1; s1 <= npol; ++s1)
        for (int s2 = 1; s2 <= npol; ++s2) {
          // Numbers the spin pairs row by row: with npol = 2, (s1, s2) = (2, 1) is component 3.
          const int sig = (s1 - 1) * npol + s2;
          cplx v = cs::zpseus_nc(1, i, j, sig);
          // Without spin-orbit coupling the overlap is diagonal in spin, so the energy term enters
          // only for equal spins.
          if (noncollin_module::lspinorb || s1 == s2) v -= cs::eryd * cs::zpseus_nc(2, i, j, sig);
          zps((i - 1) * npol + s1, (j - 1) * npol + s2) = v;
        }
    }

  farray<cplx, 2> amat(n, n);
  amat.fill(0.0);
  // The first 4 n2d rows match value and derivative at the left end, then value and derivative at
  // the right end.
  for (int c = 1; c <= n2; ++c)
    for (int g = 1; g <= n2d; ++g) {
      amat(g, c) = cs::fun0(g, c);
      amat(n2d + g, c) = cs::fund0(g, c);
      amat(n2 + g, c) = cs::fun1(g, c);
      amat(3 * n2d + g, c) = cs::fund1(g, c);
    }
  for (int o = 1; o <= ms; ++o)
    for (int g = 1; g <= n2d; ++g) {
      amat(g, n2 + o) = cs::funl0(g, o);
      amat(n2d + g, n2 + o) = cs::fundl0(g, o);
      amat(n2 + g, n2 + o) = cs::funl1(g, o);
      amat(3 * n2d + g, n2 + o) = cs::fundl1(g, o);
    }
  // For n2d = 10, ms = 4, ml = 2 the left lead block starts after column 24 and the right one
  // after column 36.
  const int l0 = n2 + ms, r0 = 3 * n2d + ms + ml;  // before the left and the right lead block
  for (int j = 1; j <= n2d + ml; ++j)
    for (int g = 1; g <= n2d; ++g) {
      // Outgoing states of the left lead are the second half of its state list, those of the right
      // lead the first half below. They sit on the unknown side of the matching, hence the minus
      // signs.
      amat(g, l0 + j) = -cs::kfunl(g, n2d + ml + j);
      amat(n2d + g, l0 + j) = -cs::kfundl(g, n2d + ml + j);
    }
  for (int j = 1; j <= n2d + mr; ++j)
    for (int g = 1; g <= n2d; ++g) {
      amat(n2 + g, r0 + j) = -cs::kfunr(g, j);
      amat(3 * n2d + g, r0 + j) = -cs::kfundr(g, j);
    }
  // Every orbital coefficient equals (D - E q) times the projections of the wavefunction.
  for (int io = 1; io <= ms; ++io) {
    const int row = 4 * n2d + io;
    for (int c = 1; c <= n2; ++c) {
      cplx s = 0.0;
      for (int jo = 1; jo <= ms; ++jo) s += zps(io, jo) * cs::intw1(jo, c);
      amat(row, c) -= s;
    }
    for (int o = 1; o <= ms; ++o) {
      cplx s = 0.0;
      for (int jo = 1; jo <= ms; ++jo) s += zps(io, jo) * cs::intw2(jo, o);
      amat(row, n2 + o) -= s;
    }
    // Added, not assigned, because the sum over intw2 has already been put into this element.
    amat(row, n2 + io) += 1.0;
  }
  // The orbitals crossing from a lead: their projection has a part from the lead's states, and
  // their coefficient in the scattering region equals the one in the lead's states.
  for (int i = 1; i <= ml; ++i) {
    for (int j = 1; j <= n2d + ml; ++j) {
      amat(4 * n2d + i, l0 + j) = -cs::kintl(i, n2d + ml + j);
      amat(4 * n2d + ms + i, l0 + j) = -cs::kcoefl(i, n2d + ml + j);
    }
    // Orbitals crossing the left boundary must be the first ones of the scattering region, in the
    // lead's order, so that index i means the same orbital on both sides.
    amat(4 * n2d + ms + i, n2 + i) = 1.0;
  }
  // Orbitals crossing on the right follow the left-crossing and the inner ones. With nocrosl = 2,
  // noinss = 3 and npol = 2 they start after unknown 10.
  const int rfirst = (cs::nocrosl + cs::noinss) * npol;
  for (int i = 1; i <= mr; ++i) {
    for (int j = 1; j <= n2d + mr; ++j) {
      amat(4 * n2d + rfirst + i, r0 + j) = -cs::kintr(i, j);
      amat(4 * n2d + ms + ml + i, r0 + j) = -cs::kcoefr(i, j);
    }
    amat(4 * n2d + ms + ml + i, n2 + rfirst + i) = 1.0;
  }
  // The incoming channels.
  farray<cplx, 2> x(n, nchan_in);
  x.fill(0.0);
  // Each right-hand side is one incoming lead state of unit amplitude, entered in the same rows as
  // the outgoing states but with the opposite sign, since it is known.
  for (int jj = 1; jj <= nchan_in; ++jj) {
    if (left_to_right) {
      for (int g = 1; g <= n2d; ++g) {
        x(g, jj) = cs::kfunl(g, jj);
        x(n2d + g, jj) = cs::kfundl(g, jj);
      }
      for (int i = 1; i <= ml; ++i) {
        x(4 * n2d + i, jj) = cs::kintl(i, jj);
        x(4 * n2d + ms + i, jj) = cs::kcoefl(i, jj);
      }
    } else {
      for (int g = 1; g <= n2d; ++g) {
        x(n2 + g, jj) = cs::kfunr(g, n2d + mr + jj);
        x(3 * n2d + g, jj) = cs::kfundr(g, n2d + mr + jj);
      }
      for (int i = 1; i <= mr; ++i) {
        x(4 * n2d + rfirst + i, jj) = cs::kintr(i, n2d + mr + jj);
        x(4 * n2d + ms + ml + i, jj) = cs::kcoefr(i, n2d + mr + jj);
      }
    }
  }
  stop_clock("set_ls");
  start_clock("solve_ls");
  // On return x holds the solution: region coefficients first, then the outgoing amplitudes of the
  // left and of the right lead.
  cond_linalg::solve(n, nchan_in, amat.data(), x.data(), "transmit",
                     "problems with the linear system");
  stop_clock("solve_ls");

  // Reflection and transmission amplitudes of the propagating outgoing states.
  const int rs = left_to_right ? l0 : r0, ts = left_to_right ? r0 : l0;
  // tmat keeps at least one row so that it is never empty when there is no outgoing channel. No
  // velocity factor is applied, so the squares are probabilities only if the lead states are
  // normalised to equal flux.
  farray<cplx, 2> smat(nchan_in + nchan_out, nchan_in), tmat(std::max(nchan_out, 1), nchan_in);
  tmat.fill(0.0);
  for (int jj = 1; jj <= nchan_in; ++jj) {
    for (int i = 1; i <= nchan_out; ++i) tmat(i, jj) = x(ts + i, jj);
    for (int i = 1; i <= nchan_in; ++i) smat(i, jj) = x(rs + i, jj);
    for (int i = 1; i <= nchan_out; ++i) smat(nchan_in + i, jj) = tmat(i, jj);
  }
  if (nchan_out > 0) sunitary(nchan_in, nchan_out, smat);

  listio::writel(6, "Band j to band i transmissions and reflections:");
  edit::writef(6, "(4x,'j',9x,'i',5x,'|T_ij|^2',4x,'|R_ij|^2')");
  edit::writef(6, "(a)", std::string());
  // Up to m both columns exist; beyond it only the side with more channels is printed. With 2
  // incoming and 3 outgoing channels, the third line shows a transmission alone.
  const int m = std::min(nchan_in, nchan_out);
  for (int j = 1; j <= nchan_in; ++j) {
    double tj = 0.0, rj = 0.0;
    for (int i = 1; i <= std::max(nchan_in, nchan_out); ++i) {
      const double t2 = i <= nchan_out ? std::norm(smat(nchan_in + i, j)) : 0.0;
      const double r2 = i <= nchan_in ? std::norm(smat(i, j)) : 0.0;
      tj += t2, rj += r2;
      if (i <= m)
        edit::writef(6, "(i5,' --> ',i5,2f12.5)", j, i, t2, r2);
      else if (i <= nchan_out)
        edit::writef(6, "(i5,' --> ',i5,f12.5)", j, i, t2);
      else
        edit::writef(6, "(i5,' --> ',i5,12x,f12.5)", j, i, r2);
    }
    edit::writef(6, "(3x,'Total T_j, R_j =  ',2f9.5)", tj, rj);
    edit::writef(6, "(a)", std::string());
  }

  farray<cplx, 2> veceig(nchan_in, nchan_in);
  farray<double, 1> eigen(nchan_in);
  veceig.fill(0.0);
  eigen.fill(0.0);
  if (nchan_out == 0) {
    // With nothing transmitted there is no matrix to diagonalise, and unit vectors leave the
    // states as they were solved.
    for (int i = 1; i <= nchan_in; ++i) veceig(i, i) = 1.0;
  } else {
    eigenchnl(nchan_in, nchan_out, tmat, veceig, eigen);
    // Only this direction accumulates t_total, so a right-to-left call returns 0.
    if (left_to_right) {
      for (int j = 1; j <= nchan_in; ++j) t_total += eigen(j);
      // In an unpolarised run one solution stands for both spins: eigenvalues summing to 0.75 are
      // reported and returned as 1.5.
      if (spin_layout::nspin == 1) {
        t_total *= 2.0;
        edit::writef(6, "(a24, 2f12.7)", std::string("E-Ef(ev), T(x2 spins) = "), e, t_total);
      } else {
        edit::writef(6, "(a24, 2f12.7)", std::string("E-Ef(ev), T = "), e, t_total);
      }
    }
    if (cs::prefixl != cs::prefixs) {
      listio::writel(6, "Eigenchannel decomposition:");
      for (int j = 1; j <= nchan_in; ++j) {
        edit::writef(6, "('#',i5, 2f9.5)", j, e, eigen(j));
        for (int i = 1; i <= nchan_in; ++i) edit::writef(6, "(20x, f9.5)", std::norm(veceig(i, j)));
      }
    }
  }

  // The eigenchannel states: y = x veceig.
  const bool projections = left_to_right && static_cast<long long>(cs::orbj_in) * cs::orbj_fin > 0;
  farray<cplx, 2> y;
  if (projections || cs::lorb) {
    y.allocate(n, nchan_in);
    for (int j = 1; j <= nchan_in; ++j)
      for (int r = 1; r <= n; ++r) {
        cplx s = 0.0;
        // The system is linear, so mixing the solved columns with the eigenvector gives the state
        // for the mixed incoming wave without solving again.
        for (int k = 1; k <= nchan_in; ++k) s += x(r, k) * veceig(k, j);
        y(r, j) = s;
      }
  }
  if (projections) {
    listio::writel(6, "Nchannel, Norbital, projection");
    for (int j = 1; j <= nchan_in; ++j) {
      // Eigenchannels that transmit almost nothing are left out.
      if (!(eigen(j) > 1.0e-5)) continue;
      for (int io = cs::orbj_in; io <= cs::orbj_fin; ++io) {
        cplx p[2] = {0.0, 0.0};
        for (int s = 1; s <= npol; ++s) {
          const int row = (io - 1) * npol + s;
          // A projection is the projector integral of each region solution times its coefficient,
          // plus the part driven by the orbitals, whose coefficients follow after row 2 n2d of y.
          for (int c = 1; c <= n2; ++c) p[s - 1] += cs::intw1(row, c) * y(c, j);
          for (int o = 1; o <= ms; ++o) p[s - 1] += cs::intw2(row, o) * y(n2 + o, j);
        }
        if (npol == 2)
          edit::writef(6, "(2i5,2f16.12,2x,2f16.12)", j, io - cs::orbj_in + 1, p[0].real(),
                       p[0].imag(), p[1].real(), p[1].imag());
        else
          edit::writef(6, "(2i5,2f16.12,2x,2f16.12)", j, io - cs::orbj_in + 1, p[0].real(),
                       p[0].imag());
      }
    }
  }
  // veceig is passed as the incoming amplitudes, since column j of y is the response to column j
  // of veceig.
  if (cs::lorb)
    cond_scat_states::scat_states_plot(ik, ie, cs::norbs, cs::nocrosl, nchan_in, y, veceig,
                                       left_to_right);
  stop_clock("transmit");
  return t_total;
}

}  // namespace sorvane::cond_transmit
