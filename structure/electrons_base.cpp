/*
 * Works out how many electrons and states a run has, how they split between the two spins and what
 * occupation each state gets, then shares the states out among band groups. The results live in
 * namespace-level variables rather than in return values. electrons_base_initval sets the global
 * counts, the occupations f and the spin labels ispin; distribute_bands reads these to build the
 * group-local copies and so must come second. deallocate_elct releases both sets, which has to
 * happen before the initialisation can run again. States are numbered from 1, with the spin-up
 * block first.
 */
#include "structure/electrons_base.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::electrons_base {

namespace {

constexpr const char* initval_name = " electrons_base_initval ";

bool is_whole(double x) { return std::abs(x - std::round(x)) < 1.0e-8; }

// Block division of count items among processes: how many rank holds, and the global index
// (from 1) of its local item.
int ldim_block(int count, int processes, int rank) {
  // gind_block has no such check of its own; distribute_bands calls this function first with the
  // same rank.
  if (rank < 0 || rank >= processes)
    errore("ldim_block", " ** ldim_block: arg no. 3 out of range ", 1);
  // The first r ranks take one extra item: 10 items over 4 processes give 3, 3, 2, 2.
  const int q = count / processes, r = count - q * processes;
  return rank < r ? q + 1 : q;
}

// Every rank past the first r is shifted by the r extra items held before it. With 10 items over 4
// processes, local item 1 is global 1, 4, 7 and 9 on ranks 0 to 3.
int gind_block(int local, int count, int processes, int rank) {
  const int nb = count / processes, r = count - nb * processes;
  return rank < r ? (nb + 1) * rank + local : nb * rank + r + local;
}

// Fills block `spin` of f (entries first_updwn .. +nupdwn-1 within nbspx) with `full` per state
// until the block holds n electrons.
void fill_block(int spin, double n, double full) {
  double sum = 0.0;
  for (int k = 0; k < nupdwn[spin - 1]; ++k) {
    const int i = first_updwn[spin - 1] + k;
    if (i > nbspx) break;
    // The state that would overshoot takes only the remainder, and later ones get 0: n = 5 with
    // full = 2 over four states gives 2, 2, 1, 0. The 1e-4 slack keeps rounding in the sum from
    // denying a state its full weight.
    const double given = sum + full < n + 1.0e-4 ? full : std::max(0.0, n - sum);
    f(i) = given;
    sum += given;
  }
}

}  // namespace

void set_nelup_neldw(double tot_magnetization, double nelec, double& nelup, double& neldw) {
  const double n_round = std::round(nelec);
  const bool whole = std::abs(nelec - n_round) < 1.0e-8;
  const long n = std::lround(nelec);
  // A negative magnetization means that none was requested, so the split is as even as possible: 7
  // electrons become 4 up and 3 down. Zero is a real request and takes the branches below.
  if (tot_magnetization < 0.0) {
    if (whole) {
      // An odd count puts the extra electron up.
      nelup = static_cast<double>((n + 1) / 2);
      neldw = nelec - nelup;
    } else {
      nelup = neldw = nelec / 2.0;
    }
    return;
  }
  if (tot_magnetization > 0.0 && nspin == 1)
    errore(" set_nelup_neldw  ", "tot_magnetization is inconsistent with nspin=1 ", 2);
  if (whole && is_whole(tot_magnetization)) {
    const long m = std::lround(tot_magnetization);
    // Whole spin counts need n and m of equal parity. 7 electrons with magnetization 1 give 4 and
    // 3, while magnetization 2 gives 4.5 and 2.5 and triggers the message.
    if ((n % 2 != 0) != (m % 2 != 0))
      infomsg(" set_nelup_neldw ", "BEWARE: non-integer number of up and down electrons!");
    nelup = static_cast<double>(n + m) / 2.0;
    neldw = static_cast<double>(n - m) / 2.0;
  } else {
    nelup = (nelec + tot_magnetization) / 2.0;
    neldw = (nelec - tot_magnetization) / 2.0;
  }
}

void electrons_base_initval(std::span<const double> zv, std::span<const int> na, int nsp, int nbnd_,
                            int nspin_, std::string_view occupations, fview<const double, 2> f_inp,
                            double tot_charge, double tot_magnetization) {
  const char* routine = initval_name;
  if (nsp < 0 || zv.size() < static_cast<std::size_t>(nsp) ||
      na.size() < static_cast<std::size_t>(nsp))
    errore(routine, " zv and na hold fewer than nsp species ", 1);

  nspin = nspin_;
  // A positive total charge removes electrons: two atoms of valence 4 with charge +1 leave 7.
  double nelec = -tot_charge;
  for (int is = 0; is < nsp; ++is) nelec += zv[is] * na[is];
  double nelup = 0.0, neldw = 0.0;
  set_nelup_neldw(tot_magnetization, nelec, nelup, neldw);
  if (std::abs(nelec - (nelup + neldw)) > 1.0e-8)
    errore(routine, " inconsistent n. of electrons ", 2);

  // Zero bands requests the default, the larger spin count. Without a requested magnetization, 7
  // electrons give 4 bands, enough for one spin channel too, where the last band is half filled.
  nbnd = nbnd_ != 0 ? nbnd_ : static_cast<int>(std::lround(std::max(nelup, neldw)));

  if (nelec < 1.0) errore(routine, " nelec less than 1 ", 1);
  if (!is_whole(nelec)) errore(routine, " nelec must be integer", 2);
  if (nbnd < 1) errore(routine, " nbnd out of range ", 1);
  if (nspin != 1 && nspin != 2) {
    listio::writel(io_roles.out_unit, std::string_view("nspin = "), nspin);
    errore(routine, " nspin out of range ", 1);
  }

  // Each spin's share is rounded up to an even length, so 5 bands with two spins reserve 12
  // entries. Blocks are still packed by first_updwn, so the padding need not sit between them.
  nbspx = (nbnd + nbnd % 2) * nspin;
  if (f.allocated() || ispin.allocated())
    errore(routine, "Attempting to allocate already allocated variable 'f'", 1);
  f.allocate(nbspx);
  ispin.allocate(nbspx);
  nel_updwn = {0, 0};
  nupdwn = {0, 0};
  first_updwn = {1, 0};
  long n = std::lround(nelec);

  const std::string_view method = trim_trailing(occupations);
  if (method == "fixed") {
    if (nspin == 1) {
      nel_updwn[0] = static_cast<int>(n);
      nupdwn[0] = nbnd;
      fill_block(1, nel_updwn[0], 2.0);
    } else {
      if (std::abs(nelec - (nelup + neldw)) > 1.0e-8)
        errore(routine, " wrong # of up and down spin", 1);
      nel_updwn = {static_cast<int>(std::lround(nelup)), static_cast<int>(std::lround(neldw))};
      // With two spins every counted state holds one electron, so bands beyond the electron count
      // do not enter nupdwn.
      nupdwn = nel_updwn;
      first_updwn[1] = nel_updwn[0] + 1;
      fill_block(1, nel_updwn[0], 1.0);
      fill_block(2, nel_updwn[1], 1.0);
    }
  } else if (method == "ensemble" || method == "ensemble-dft" || method == "edft") {
    if (nspin == 1) {
      for (int i = 1; i <= nbspx; ++i) f(i) = nelec / nbnd;
      nel_updwn[0] = static_cast<int>(n);
      nupdwn[0] = nbnd;
    } else {
      if (nelup == 0.0) {
        nel_updwn = {static_cast<int>((n + 1) / 2), static_cast<int>(n / 2)};
      } else {
        if (std::abs(nelec - (nelup + neldw)) > 1.0e-8)
          errore(routine, " nelup+neldw .ne. nelec", 1);
        nel_updwn = {static_cast<int>(nelup), static_cast<int>(neldw)};
      }
      // Both spins keep all nbnd bands here, even partly filled ones, and each spin's electrons
      // are spread evenly: 4 electrons over 5 bands give 0.8 per state.
      nupdwn = {nbnd, nbnd};
      first_updwn[1] = nbnd + 1;
      for (int sp = 1; sp <= 2; ++sp)
        for (int k = 0; k < nbnd; ++k)
          f(first_updwn[sp - 1] + k) = static_cast<double>(nel_updwn[sp - 1]) / nbnd;
    }
  } else if (method == "from_input") {
    if (f_inp.extent(1) < nbnd || f_inp.extent(2) < nspin)
      errore(routine, " f_inp holds fewer than nbnd x nspin occupations ", 1);
    const char* bad = " Zero or negative occupation are not allowed ";
    double sum1 = 0.0, sum2 = 0.0;
    for (long i = f_inp.lbound(1); i <= f_inp.ubound(1); ++i) {
      sum1 += f_inp(i, f_inp.lbound(2));
      if (nspin == 2) sum2 += f_inp(i, f_inp.lbound(2) + 1);
    }
    const long r0 = f_inp.lbound(1), c0 = f_inp.lbound(2);
    if (nspin == 1) {
      // The input occupations override the electron count derived from the charges, which is why n
      // is rounded again further down.
      nelec = sum1;
      nelup = neldw = nelec / 2.0;
      if (f_inp(r0, c0) <= 0.0) errore(routine, bad, 1);
    } else {
      nelup = sum1;
      neldw = sum2;
      nelec = nelup + neldw;
      if (f_inp(r0, c0) < 0.0 || f_inp(r0, c0 + 1) < 0.0 ||
          (f_inp(r0, c0) == 0.0 && f_inp(r0, c0 + 1) == 0.0))
        errore(routine, bad, 1);
    }
    // Positive occupations must form an unbroken run from the first band, because only their count
    // is kept and that many leading entries are copied. 2, 2, 1, 0 passes with three states; 2, 0,
    // 1 is rejected.
    for (int sp = 1; sp <= nspin; ++sp)
      for (int i = 2; i <= nbnd; ++i)
        if (f_inp(r0 + i - 1, c0 + sp - 1) > 0.0 && f_inp(r0 + i - 2, c0 + sp - 1) <= 0.0)
          errore(routine, bad, 1);
    n = std::lround(nelec);
    for (int sp = 1; sp <= nspin; ++sp) {
      int count = 0;
      for (int i = 1; i <= nbnd; ++i)
        if (f_inp(r0 + i - 1, c0 + sp - 1) > 0.0) ++count;
      nupdwn[sp - 1] = count;
    }
    if (nspin == 1)
      nel_updwn[0] = static_cast<int>(n);
    else
      nel_updwn = {static_cast<int>(std::lround(nelup)), static_cast<int>(std::lround(neldw))};
    // The down block follows the occupied up states directly, not nbnd entries later as in the
    // ensemble case.
    first_updwn[1] = nupdwn[0] + 1;
    for (int sp = 1; sp <= nspin; ++sp)
      for (int k = 0; k < nupdwn[sp - 1]; ++k)
        f(first_updwn[sp - 1] + k) = f_inp(r0 + k, c0 + sp - 1);
  } else if (method == "bogus") {
    for (int i = 1; i <= nbspx; ++i) f(i) = nelec / nbspx;
    if (nspin == 1) {
      nel_updwn[0] = static_cast<int>(n);
      nupdwn[0] = nbspx;
    } else {
      nel_updwn = {static_cast<int>((n + 1) / 2), static_cast<int>(n / 2)};
      nupdwn = {nbnd, nbnd};
      first_updwn[1] = nbnd + 1;
    }
    bogus_occ = true;
  } else {
    errore(routine, " occupation method not implemented", 1);
  }

  // With one spin nupdwn[1] is 0, so the second pass does nothing and first_updwn[1] is not used.
  for (int sp = 1; sp <= 2; ++sp)
    for (int k = 0; k < nupdwn[sp - 1]; ++k) {
      const int i = first_updwn[sp - 1] + k;
      if (i >= 1 && i <= nbspx) ispin(i) = sp;
    }
  // Taking the up count as the maximum is valid only because the check below rejects a larger down
  // block.
  nudx = nupdwn_max = nupdwn[0];
  nbsp = nupdwn[0] + nupdwn[1];
  nel_total = nel_updwn[0] + nel_updwn[1];

  if (nupdwn[1] > nupdwn[0]) errore(routine, " nupdwn(1) should be greater or equal nupdwn(2) ", 1);
  if (nbnd < nupdwn[0]) errore(routine, " inconsistent nbnd, should be .GE. than  nupdwn(1) ", 1);
  if (nspin * nupdwn[0] > nbspx)
    errore(routine, " inconsistent nbspx, should be .GE. than  nspin * nupdwn(1) ", 1);
  if (2 * nbnd < nel_total) errore(routine, " too few states ", 1);
  if (static_cast<long>(nspin * nelec / 2.0) > nbsp) errore(routine, " too many electrons ", 1);
  initval_done = true;
}

void distribute_bands(int nbgrp, int my_bgrp_id) {
  if (!initval_done) errore(" distribute_bands ", " electrons_base_initval not yet called ", 1);
  if (nbgrp < 1) errore(" distribute_bands ", " number of band groups out of range ", 1);
  nupdwn_bgrp = nupdwn;
  first_updwn_bgrp = first_updwn;
  nudx_bgrp = nudx;
  nbsp_bgrp = nbsp;
  nbspx_bgrp = nbspx;
  // With one spin the second slots keep these copied values, since the loop below covers only
  // nspin entries.
  first_global_bgrp = {1, 1};
  for (int sp = 1; sp <= nspin; ++sp) {
    nupdwn_bgrp[sp - 1] = ldim_block(nupdwn[sp - 1], nbgrp, my_bgrp_id);
    // A group with no states of this spin still gets a start index, possibly one past the last
    // state; its copy loop then runs zero times.
    first_global_bgrp[sp - 1] = gind_block(1, nupdwn[sp - 1], nbgrp, my_bgrp_id);
  }
  first_updwn_bgrp[0] = 1;
  if (nspin == 2) first_updwn_bgrp[1] = nupdwn_bgrp[0] + 1;
  nudx_bgrp = nupdwn_bgrp[0];
  nbsp_bgrp = nupdwn_bgrp[0] + (nspin == 2 ? nupdwn_bgrp[1] : 0);
  nbspx_bgrp = nbsp_bgrp + nbsp_bgrp % 2;

  f_bgrp.allocate(nbspx_bgrp);
  ispin_bgrp.allocate(nbspx_bgrp);
  ibgrp_g2l.allocate(nbspx);
  for (int sp = 1; sp <= nspin; ++sp)
    for (int k = 0; k < nupdwn_bgrp[sp - 1]; ++k) {
      // With 10 up and 9 down states over 4 groups, group 1 holds up states 4 to 6 and down states
      // 3 and 4. Its first down state is therefore global 11 + 3 - 1 = 13 and local 4.
      const int g = first_updwn[sp - 1] + first_global_bgrp[sp - 1] - 1 + k;
      const int l = first_updwn_bgrp[sp - 1] + k;
      f_bgrp(l) = f(g);
      ispin_bgrp(l) = ispin(g);
      // Only states held by this group are entered in the global-to-local map.
      ibgrp_g2l(g) = l;
    }
}

void deallocate_elct() {
  f.deallocate();
  ispin.deallocate();
  f_bgrp.deallocate();
  ispin_bgrp.deallocate();
  ibgrp_g2l.deallocate();
  // Clearing the flag makes distribute_bands refuse to run until the occupations have been set up
  // again.
  initval_done = false;
}

}  // namespace sorvane::electrons_base
