/*
 * Keeps the eigenvalue array ei and the round-robin state tables, moves state columns between the
 * full and the band-group layout, and turns Lagrange matrices into eigenvalues. electrons_setup
 * needs electrons_base initialised and has to run before cp_eigs_x or print_eigenvalues, since it
 * gives ei its storage. From there cp_eigs_x chooses the matrix, eigs0 diagonalises it and stores
 * hartree values in ei, and print_eigenvalues converts them to eV. The collect and distribute
 * routines share one column map, so they stay inverse to one another. rpackgam_x relies on the
 * same cyclic rule as bmeshset, while fermi_energy_x works on the arrays its caller passes.
 */
#include "md/electrons/electrons_module.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "linalg/dspev_module.hpp"
#include "md/cg/ensemble_dft.hpp"
#include "md/corrections/sic_pres_settings.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/electrons_base.hpp"

namespace sorvane::electrons_module {

namespace eb = electrons_base;

void electrons_setup(double emass_in, double ecutmass_in) {
  if (!eb::initval_done) errore(" electrons_setup ", " electrons_base not initialized ", 1);
  // Freeing first lets the setup be repeated with other dimensions; the extent of at least 1 keeps
  // ei a real array even without states.
  ei.deallocate();
  try {
    ei.allocate(std::max(eb::nudx, 1), eb::nspin);
  } catch (const std::bad_alloc&) {
    errore(" electrons ", " allocating ei ", 1);
  }
  ei.fill(0.0);
  ecutmass = ecutmass_in;
  emass = emass_in;
}

void bmeshset() {
  const int np = std::max(mp_bands::nproc_bgrp, 1), me = mp_bands::bgrp_rank;
  // This test has to come before the loop below, because nupdwn_l has room for two spins.
  if (eb::nspin > 2) errore(" bmeshset ", " spin too large ", 3);
  nupdwn_l = {0, 0};
  // The first nupdwn % np processes take one state more: 5 states on 2 processes give 3 to rank 0
  // and 2 to rank 1.
  for (int s = 0; s < eb::nspin; ++s)
    nupdwn_l[s] = eb::nupdwn[s] / np + (me < eb::nupdwn[s] % np ? 1 : 0);
  const int n = std::max(eb::nudx, 1);
  ib_owner.deallocate();
  ib_local.deallocate();
  try {
    ib_owner.allocate(n);
  } catch (const std::bad_alloc&) {
    errore(" bmeshset ", " allocating ib_owner ", 1);
  }
  try {
    ib_local.allocate(n);
  } catch (const std::bad_alloc&) {
    errore(" bmeshset ", " allocating ib_local ", 1);
  }
  // With nudx = 0 the arrays still have one element, which then keeps owner -1 and local index 0.
  ib_owner.fill(-1);
  ib_local.fill(0);
  for (int i = 1; i <= eb::nudx; ++i) {
    ib_owner(i) = (i - 1) % np;
    // Counts the states among 1 .. i that this process holds, so it equals the local index just on
    // the owner and differs between processes. With np = 2 and i = 3, rank 0 (the owner) gets 1 +
    // 1 = 2 and rank 1 gets 1.
    ib_local(i) = (i - 1) / np + (me <= (i - 1) % np ? 1 : 0);
  }
}

void deallocate_electrons() {
  ei.deallocate();
  ib_owner.deallocate();
  ib_local.deallocate();
}

namespace {

// For each spin and each of this band group's states k: (full column, band-group column).
template <class F>
void for_bgrp_columns(F&& f) {
  // Both starting indices are 1-based, hence the single -1: a spin starting at column 5 whose
  // share here starts at its third state gives full column 5 + 3 - 1 = 7 for k = 0.
  for (int s = 0; s < eb::nspin; ++s)
    for (int k = 0; k < eb::nupdwn_bgrp[s]; ++k)
      f(eb::first_updwn[s] + eb::first_global_bgrp[s] - 1 + k, eb::first_updwn_bgrp[s] + k);
}

template <class T>
void copy_column(fview<T, 2> to, long jt, fview<const T, 2> from, long jf, std::string_view who) {
  // Row counts must agree exactly, whereas the column test is an upper bound, so arrays with spare
  // columns are accepted.
  if (jt > to.extent(2) || jf > from.extent(2) || to.extent(1) != from.extent(1))
    errore(who, " wrong dimension ", 1);
  for (long g = 1; g <= to.extent(1); ++g) to(g, jt) = from(g, jf);
}

}  // namespace

void collect_c(fview<std::complex<double>, 2> cfull, fview<const std::complex<double>, 2> cbgrp) {
  // The sum over band groups merges the columns correctly only if those of the other groups are
  // zero here, so the clearing must precede the copy.
  cfull.fill({0.0, 0.0});
  for_bgrp_columns([&](int jf, int jb) { copy_column(cfull, jf, cbgrp, jb, " collect_c "); });
  if (mp_bands::nbgrp > 1) mp::mp_sum(cfull, mp_bands::bgrp_cross_comm);
}

void distribute_c(fview<const std::complex<double>, 2> cfull,
                  fview<std::complex<double>, 2> cbgrp) {
  // No communication is needed, as the full array already holds this group's columns; columns of
  // cbgrp outside the map keep their old content.
  for_bgrp_columns([&](int jf, int jb) { copy_column(cbgrp, jb, cfull, jf, " distribute_c "); });
}

void collect_b(fview<double, 2> bfull, fview<const double, 2> bbgrp) {
  bfull.fill(0.0);
  for_bgrp_columns([&](int jf, int jb) { copy_column(bfull, jf, bbgrp, jb, " collect_b "); });
  if (mp_bands::nbgrp > 1) mp::mp_sum(bfull, mp_bands::bgrp_cross_comm);
}

void distribute_b(fview<const double, 2> bfull, fview<double, 2> bbgrp) {
  for_bgrp_columns([&](int jf, int jb) { copy_column(bbgrp, jb, bfull, jf, " distribute_b "); });
}

namespace {

// Values 10 per record with the format of one record.
void write_rows(int unit, std::string_view format, std::span<const double> v) {
  // 23 values become records of 10, 10 and 3; an empty span writes nothing.
  for (std::size_t i = 0; i < v.size(); i += 10) {
    std::vector<io::out_item> items;
    for (std::size_t k = i; k < std::min(v.size(), i + 10); ++k) items.push_back(io::out(v[k]));
    edit::write(unit, format, items);
  }
}

}  // namespace

void occn_info(std::span<const double> occ) {
  // Other processes leave before the length check in part, so a short occ is reported by the I/O
  // process alone.
  if (!io_roles.image_io) return;
  const int u = io_roles.out_unit;
  edit::writef(u, "(3X,'Occupation number from init')");
  auto part = [&](int first, int n) {
    if (first < 1 || first + n - 1 > static_cast<int>(occ.size()))
      errore(" occn_info ", " occupations shorter than the states ", 1);
    write_rows(u, " (3X,10F5.2)", occ.subspan(first - 1, n));
  };
  if (eb::nspin == 1) {
    edit::writef(u, " (3X, 'nbnd = ', I5 ) ", eb::nbnd);
    part(1, eb::nbnd);
  } else {
    for (int s = 1; s <= eb::nspin; ++s) {
      edit::writef(u, " (3X,'spin = ', I3, ' nbnd = ', I5 ) ", s, eb::nupdwn[s - 1]);
      part(eb::first_updwn[s - 1], eb::nupdwn[s - 1]);
    }
  }
}

void print_eigenvalues(int iunit, bool tfile, bool tstdout, int nfi, double rhovan_time) {
  if (tfile) edit::writef(iunit, "(2X,'STEP:',I7,1X,F10.2)", nfi, rhovan_time);
  for (int s = 1; s <= eb::nspin; ++s) {
    const int n = eb::nupdwn[s - 1];
    if (n > ei.extent(1)) errore(" print_eigenvalues ", " more states than eigenvalues ", 1);
    std::vector<double> ev(n);
    // The conversion goes into a copy, leaving ei in hartree for its other users.
    for (int i = 1; i <= n; ++i) ev[i - 1] = ei(i, s) * autoev;
    if (tstdout) {
      edit::writef(6, "(/,3X,'Eigenvalues (eV), kp = ',I3, ' , spin = ',I2,/)", 1, s);
      write_rows(6, "(10F8.2)", ev);
    }
    if (tfile) {
      edit::writef(iunit, "(3X,'Eigenvalues (eV), kp = ',I3, ' , spin = ',I2)", 1, s);
      write_rows(iunit, "(10F8.2)", ev);
    }
  }
}

}  // namespace sorvane::electrons_module

namespace sorvane {

namespace eb = electrons_base;

void cp_eigs_x(int, fview<const double, 3> lambdap, fview<const double, 3> lambda,
               std::span<const la_descriptor> descla) {
  // With ensemble DFT the multipliers lambdap carry the occupations already.
  auto& ei = electrons_module::ei;
  const bool edft = ensemble_dft::edft_on;
  const fview<const double, 3> l = edft ? lambdap : lambda;
  // The flag !edft switches off the division by f in eigs0, which would otherwise apply the
  // occupations twice to lambdap.
  eigs0(ei.view(), eb::nudx, false, eb::nspin, eb::nupdwn, eb::first_updwn, !edft, eb::f.view(),
        eb::nbspx, l, static_cast<int>(l.extent(1)), descla);
}

void eigs0(fview<double, 2> ei, int nudx, bool tprint, int nspin, std::span<const int> nupdwn,
           std::span<const int> ist_spin, bool tf, fview<const double, 1> f, int,
           fview<const double, 3> lambda, int nblk, std::span<const la_descriptor> descla) {
  for (int s = 1; s <= nspin; ++s) {
    if (nupdwn[s - 1] > nudx) {
      const std::string text = edit::sformat("( ' wrong dimension array ei = ', 3I10 )", nudx,
                                             static_cast<int>(ei.extent(1)), nupdwn[s - 1]);
      errore(" eigs0 ", text.substr(0, 80), 1);
    }
  }
  if (static_cast<int>(descla.size()) < nspin || lambda.extent(3) < nspin || ei.extent(2) < nspin)
    errore(" eigs0 ", " fewer spins in the arrays than nspin ", 1);
  // With the self-interaction correction only spin 1 is diagonalised, over the paired states.
  const bool tsic = sic_module::sic_mode != 0 && nspin == 2;
  for (int s = 1; s <= (tsic ? 1 : nspin); ++s) {
    // nupdwn[1] counts the paired states, so the row and column of the unpaired state stay out of
    // the diagonalisation.
    const int n = tsic ? nupdwn[1] : nupdwn[s - 1];
    std::vector<double> wr(std::max(n, 1), 0.0);
    const la_descriptor& d = descla[s - 1];
    if (d.active > 0 && n > 0) {
      if (d.grid_rows * d.grid_cols > 1) {
        // sv_pdsyevd works in place: a copy of this spin's block.
        std::vector<double> blk(static_cast<std::size_t>(nblk) * nblk);
        for (int j = 1; j <= nblk; ++j)
          for (int i = 1; i <= nblk; ++i) blk[(j - 1) * nblk + (i - 1)] = lambda(i, j, s);
        sv_pdsyevd(false, n, d, blk.data(), nblk, wr.data());
      } else {
        if (nblk < n) errore(" eigs0 ", " Lagrange block smaller than the states ", 1);
        std::vector<double> ap(static_cast<std::size_t>(n) * (n + 1) / 2);
        std::size_t k = 0;
        // Packs the lower triangle column by column as the 'L' argument expects: for n = 3 the
        // order is (1,1), (2,1), (3,1), (2,2), (3,2), (3,3).
        for (int j = 1; j <= n; ++j)
          for (int i = j; i <= n; ++i) ap[k++] = lambda(i, j, s);
        dspev_module::dspev_drv('N', 'L', n, ap.data(), wr.data(), nullptr, 1);
      }
    }
    // Processes outside the diagonalisation still hold zeros in wr. The broadcast stands outside
    // the active test so that the whole band group takes part, even for n = 0.
    mp::mp_bcast(std::span<double>(wr.data(), wr.size()), mp_bands::bgrp_root, mp_bands::bgrp_comm);
    if (tf) {
      // The single-precision value of 1.0e-6.
      constexpr double fmin = 9.999999974752427e-07;
      for (int i = 1; i <= n; ++i) {
        const double o = f(ist_spin[s - 1] + i - 1);
        // For a nearly empty state the division would blow up, so it is treated as if fully
        // occupied: with one spin the factor is 1/2, as for f = 2, and with two spins it is 1, as
        // for f = 1.
        wr[i - 1] = o > fmin ? wr[i - 1] / o : nspin * wr[i - 1] * 0.5;
      }
    }
    for (int i = 1; i <= n; ++i) ei(i, s) = wr[i - 1];
  }
  if (tsic) {
    // The paired states at half their value; the unpaired one is the diagonal multiplier of
    // its own row, taken from the block that holds it.
    const int n = nupdwn[1], nup = nupdwn[0];
    for (int i = 1; i <= n; ++i) ei(i, 1) *= 0.5;
    double diagonal = 0.0;
    const la_descriptor& d = descla[0];
    // A diagonal element lies in a diagonal block, and the range test selects the one holding row
    // nup. With first_row = 5 and nup = 7 the local index is 3.
    if (d.active > 0 && d.my_row == d.my_col && nup >= d.first_row && nup < d.first_row + d.nr) {
      const int il = nup - d.first_row + 1;
      diagonal = lambda(il, il, 1);
    }
    // The other processes contribute 0, so the sum acts as a broadcast from a holder whose rank
    // need not be known.
    mp::mp_sum(diagonal, mp_bands::bgrp_comm);
    if (nup >= 1) ei(nup, 1) = diagonal;
    // Comes after the halving, so that spin 2 receives the final paired values.
    for (int i = 1; i <= n; ++i) ei(i, 2) = ei(i, 1);
  }
  if (tprint) {
    for (int s = 1; s <= nspin; ++s) {
      edit::writef(io_roles.out_unit, "(//' eigenvalues at k-point: ',3f6.3)", 0.0, 0.0, 0.0);
      std::vector<io::out_item> items;
      for (int i = 1; i <= nupdwn[s - 1]; ++i) items.push_back(io::out(ei(i, s) * autoev));
      edit::write(io_roles.out_unit, "(10f8.2)", items);
    }
    edit::writef(io_roles.out_unit, "()");
  }
}

void rpackgam_x(fview<double, 2> lambda, fview<const double, 1> f, std::span<double> lambda_repl) {
  const int np = std::max(mp_bands::nproc_bgrp, 1), me = mp_bands::bgrp_rank;
  const int nrl = static_cast<int>(lambda.extent(1)), n = static_cast<int>(lambda.extent(2));
  auto occ = [&](int g) {
    if (g > f.extent(1)) errore(" rpackgam ", " fewer occupations than rows ", 1);
    const double o = f(g);
    // Stops before a division by zero. Rows past n are padding and are filtered out before occ is
    // called, so they need no occupation.
    if (o == 0.0) errore(" rpackgam ", " zero occupation ", 1);
    return o;
  };
  if (!lambda_repl.empty()) {
    if (static_cast<long>(lambda_repl.size()) < static_cast<long>(n) * (n + 1) / 2)
      errore(" rpackgam ", " packed array too short ", 1);
    std::fill(lambda_repl.begin(), lambda_repl.end(), 0.0);
    if (me < n)
      for (int j = 1; j <= n; ++j)
        for (int r = 1; r <= nrl; ++r) {
          // Global row of local row r in the cyclic layout: with np = 4, rank 1 holds rows 2, 6,
          // 10 for r = 1, 2, 3.
          const int g = me + 1 + (r - 1) * np;
          if (g < j || g > n) continue;
          // Zero-based position in the packed lower triangle: n = 3, j = 2, g = 3 gives 3 - 1 + 3
          // - 1 = 4, the fifth entry. Each global row belongs to one process, so the sum below
          // merges entries without double counting, and lambda itself stays unchanged.
          lambda_repl[(j - 1) * n - (j - 1) * j / 2 + g - 1] = lambda(r, j) / occ(g);
        }
    mp::mp_sum(lambda_repl, mp_bands::bgrp_comm);
  } else {
    for (int j = 1; j <= n; ++j)
      for (int r = 1; r <= nrl; ++r) {
        const int g = me + 1 + (r - 1) * np;
        if (g <= n) lambda(r, j) /= occ(g);
      }
  }
}

double stepf(double x) {
  // Also for NaN: the comparison below is false for it.
  if (x <= 100.0) return 1.0 / (1.0 + std::exp(x));
  return 3.7200759760208356e-44;
}

void fermi_energy_x(fview<const double, 2> eig, fview<double, 1> occ, fview<double, 2> wgt,
                    double& ef, double qtot, double sig, double& sume) {
  constexpr std::string_view who = " fermi_energy ";
  const int nspin = eb::nspin;
  const int n = static_cast<int>(eig.extent(1));
  if (n < 1 || eig.extent(2) < nspin || wgt.extent(1) < n || wgt.extent(2) < nspin)
    errore(who, " wrong dimension ", 1);
  for (int s = 1; s <= nspin; ++s)
    if (eb::first_updwn[s - 1] < 1 || eb::first_updwn[s - 1] + n - 1 > occ.extent(1))
      errore(who, " occupations shorter than the states ", 1);
  const double focc = nspin == 2 ? 1.0 : 2.0;
  // Starts with every state full. If that already gives qtot, no search is needed and ef becomes
  // the highest eigenvalue.
  double emin = eig(1, 1), emax = eig(1, 1), q = 0.0, e = 0.0;
  for (int s = 1; s <= nspin; ++s)
    for (int i = 1; i <= n; ++i) {
      wgt(i, s) = focc;
      occ(eb::first_updwn[s - 1] + i - 1) = focc;
      q += focc;
      e += focc * eig(i, s);
      emin = std::min(emin, eig(i, s));
      emax = std::max(emax, eig(i, s));
    }
  ef = emax;
  sume = e;
  if (std::abs(q - qtot) < 1.0e-10) return;
  // The two diagnostic lines, then a failed end (status 1) rather than a plain stop.
  if (q < qtot) {
    listio::writel(6, "FERMIE: NOT ENOUGH STATES");
    listio::writel(6, "FERMIE: QTOT,SUMQ=", qtot, q);
    errore(who, "FERMIE: NOT ENOUGH STATES", 1);
  }
  const double t = std::max(sig, 1.0e-6);
  // Widens the bracket beyond the lowest and highest eigenvalue, since smearing can place the
  // level outside the spectrum; the floor on t also avoids division by zero.
  emin -= t * 5.256521769756932;  // sqrt(ln 1e12)
  emax += t * 5.256521769756932;
  for (int it = 1; it <= 100; ++it) {
    ef = 0.5 * (emin + emax);
    q = 0.0;
    e = 0.0;
    for (int s = 1; s <= nspin; ++s)
      for (int i = 1; i <= n; ++i) {
        // The same weight in both arrays, at most focc, so the sum can reach qtot.
        const double w = focc * stepf((eig(i, s) - ef) / t);
        // Weights are rewritten at each trial level, so on return wgt, occ, sume and ef belong to
        // the same step.
        wgt(i, s) = w;
        occ(eb::first_updwn[s - 1] + i - 1) = w;
        q += w;
        e += eig(i, s) * w;
      }
    sume = e;
    if (std::abs(q - qtot) < 1.0e-10) return;
    // The electron count grows with ef, so too few electrons raise the lower bound and too many
    // reduce the upper one.
    if (q <= qtot) emin = ef;
    if (q >= qtot) emax = ef;
  }
  listio::writel(6, "FERMIE: ITERATION HAS NOT CONVERGED.");
  listio::writel(6, "FERMIE: QTOT,SUMQ=", qtot, q);
  errore(who, "FERMIE: ITERATION HAS NOT CONVERGED.", 1);
}

}  // namespace sorvane
