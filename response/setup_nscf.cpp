/*
 * Prepares the k points and band settings for a band calculation at k and k+q. setup_nscf first
 * finds the small group of q, because both the list reduction and the added opposite points depend
 * on it; it then takes or generates k points, adapts them to that group, inserts k+q, applies the
 * spin layout and finally distributes the list over pools. The list helpers work in place, and the
 * number of points can grow along the way, with limits checked against npk.
 */
#include "response/setup_nscf.hpp"

#include <cmath>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/setup.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_symm_base.hpp"
#include "response/small_group_q.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

// Operations are integer matrices in crystal axes, so minus the identity is matched exactly,
// without a tolerance.
bool has_inversion(int nrot, fview<const int, 3> s) {
  for (int k = 1; k <= nrot; ++k) {
    bool inv = true;
    for (int i = 1; i <= 3 && inv; ++i)
      for (int j = 1; j <= 3 && inv; ++j) inv = s(i, j, k) == (i == j ? -1 : 0);
    if (inv) return true;
  }
  return false;
}

// A list reduced by time reversal alone (operations without inversion, e.g. a ground state run
// with nosym) holds one point of each pair k, -k; at a q where -q is not q + G the pairs (k, k+q)
// and (-k, -k+q) answer differently, so both are needed.
void add_opposite_points(fview<const double, 2> at, int npk, int& nks, fview<double, 2> xk,
                         fview<double, 1> wk, std::string_view routine) {
  constexpr double eps = 1.0e-5;
  // Along the lattice vectors a reciprocal-lattice vector has integer components, which is what
  // lattice tests.
  auto crystal = [&](int p) {
    std::array<double, 3> c{};
    for (int i = 1; i <= 3; ++i)
      c[i - 1] = at(1, i) * xk(1, p) + at(2, i) * xk(2, p) + at(3, i) * xk(3, p);
    return c;
  };
  auto lattice = [&](const std::array<double, 3>& d) {
    for (double x : d)
      if (std::abs(x - std::round(x)) > eps) return false;
    return true;
  };
  // Only the original points are visited, while the search below also covers points appended
  // meanwhile.
  const int nks0 = nks;
  for (int p = 1; p <= nks0; ++p) {
    const auto kc = crystal(p);
    // -k equals k modulo a reciprocal-lattice vector when 2k is one: crystal (0.5, 0, 0) is
    // skipped, (0.25, 0, 0) goes on.
    if (lattice({2 * kc[0], 2 * kc[1], 2 * kc[2]})) continue;
    bool listed = false;
    for (int r = 1; r <= nks && !listed; ++r) {
      const auto kr = crystal(r);
      listed = lattice({kc[0] + kr[0], kc[1] + kr[1], kc[2] + kr[2]});
    }
    if (listed) continue;
    if (nks + 1 > npk) errore(routine, "too many k points", nks + 1);
    ++nks;
    for (int i = 1; i <= 3; ++i) xk(i, nks) = -xk(i, p);
    // Halving keeps the weight sum: a point of weight 0.5 becomes two of 0.25.
    wk(p) *= 0.5;
    wk(nks) = wk(p);
  }
}

void copy_start_kpoints(int npk, std::string_view routine) {
  namespace sk = start_k;
  namespace kps = kpoint_set;
  if (sk::start_nks > npk) errore(routine, "too many k points", sk::start_nks);
  kps::nkstot = sk::start_nks;
  for (int ik = 1; ik <= kps::nkstot; ++ik) {
    for (int i = 1; i <= 3; ++i) kps::xk(i, ik) = sk::start_xk(i, ik);
    kps::wk(ik) = sk::start_wk(ik);
  }
}

// Needs nelec and nbnd set beforehand: 8 electrons give ethr = 1.25e-10, and 10 bands a Davidson
// basis of 40.
void set_nscf_band_settings() {
  namespace ea = electronic_algorithms;
  control_flags::ethr = 1.0e-9 / kpoint_set::nelec;
  ea::diag_kind = 0;
  ea::david_ndim = 4;
  ea::nbnd_basis = ea::david_ndim * band_set::nbnd;
  ea::cg_maxiter = 20;
  band_set::natomwfc =
      uspp_param::n_atom_wfc(ions_base::nat, ions_base::ityp.view(), noncollin_module::noncolin);
}

void set_kplusq(fview<double, 2> xk, fview<double, 1> wk, const std::array<double, 3>& xq, int& nks,
                int npk) {
  constexpr double eps = 1.0e-12;
  if (std::abs(xq[0]) < eps && std::abs(xq[1]) < eps && std::abs(xq[2]) < eps) return;
  if (npk < 2 * nks) errore("set_kplusq", "too many k points", nks);
  // Runs downwards because targets overlap sources: with nks = 2, point 2 moves to 3 and 4 before
  // point 1 fills 2. Upwards, k1+q would overwrite k2 before it was read.
  for (int ik = nks; ik >= 1; --ik) {
    for (int i = 1; i <= 3; ++i) {
      xk(i, 2 * ik - 1) = xk(i, ik);
      xk(i, 2 * ik) = xk(i, ik) + xq[i - 1];
    }
    wk(2 * ik - 1) = wk(ik);
    wk(2 * ik) = 0.0;
  }
  nks *= 2;
}

void setup_nscf(bool newgrid, const std::array<double, 3>& xq, bool no_reduction) {
  namespace kps = kpoint_set;
  namespace sb = symm_base;
  namespace sk = start_k;
  namespace ncm = noncollin_module;
  namespace ea = electronic_algorithms;
  namespace ls = lr_symm_base;
  const int nat = ions_base::nat;
  const int npk = kps::npk;

  if (!ions_mover::force.allocated()) ions_mover::force.allocate(3, nat);

  set_nscf_band_settings();
  // The check can only withdraw a parallel diagonalization already requested, never switch one on.
  if (ea::parallel_diag) ea::parallel_diag = check_para_diag(band_set::nbnd);

  const bool magnetic_sym = ncm::noncolin && ncm::domag;
  const bool time_reversal = pw_restart::saved_time_reversal;

  bool inversion_in_q = false;
  // Comes before the k points: it supplies nsymq and minus_q and reorders the operations in
  // symm_base that the calls below read.
  set_small_group_of_q(xq, ls::modenum, nat, ions_base::tau.view(), cell_base::at.view(),
                       cell_base::bg.view(), time_reversal, paw_variables::paw_enabled, ls::nsymq,
                       inversion_in_q, ls::minus_q);

  if (sk::start_nks > 0 && !newgrid) {
    copy_start_kpoints(npk, "setup_nscf");
  } else {
    kpoint_grid(sb::nrot, time_reversal, no_reduction, sb::s.view(), sb::t_rev.view(),
                cell_base::bg.view(), npk, sk::k1, sk::k2, sk::k3, sk::nk1, sk::nk2, sk::nk3,
                kps::nkstot, kps::xk.view(), kps::wk.view());
  }
  // The list may assume all nrot lattice operations, whereas the response at q has only the
  // symmetry of the first nsymq, so the list is adapted to that smaller group.
  if (!no_reduction)
    irreducible_bz(sb::nrot, sb::s.view(), ls::nsymq, ls::minus_q, magnetic_sym,
                   cell_base::at.view(), cell_base::bg.view(), npk, kps::nkstot, kps::xk.view(),
                   kps::wk.view(), sb::t_rev.view());
  // Time reversal reduced the list, but neither the lattice operations used here (no inversion
  // among them) nor the small group of q (minus_q false) bring -k back: add the opposite points.
  if (!no_reduction && time_reversal && !magnetic_sym && !ls::minus_q &&
      !has_inversion(sb::nrot, sb::s.view()))
    add_opposite_points(cell_base::at.view(), npk, kps::nkstot, kps::xk.view(), kps::wk.view(),
                        "setup_nscf");
  // Pairs are made after the symmetry steps, which treat every entry as an independent k point and
  // would break them up.
  set_kplusq(kps::xk.view(), kps::wk.view(), xq, kps::nkstot, npk);

  auto& isk = spin_layout::kpoint_spin;
  const int nspin = spin_layout::nspin;
  if (spin_layout::lsda) {
    if (nspin != 2) errore("setup_nscf", "nspin should be 2; check iosys", 1);
    // Two spins need twice the list: 10 k points at nonzero q are 20 entries here and 40
    // afterwards.
    if (2 * kps::nkstot > npk) errore("setup_nscf", "too many k points", 2 * kps::nkstot);
    set_kup_and_kdw(kps::xk.view(), kps::wk.view(), isk.view(), kps::nkstot, npk);
  } else if (ncm::noncolin) {
    if (nspin != 4) errore("setup_nscf", "nspin should be 4; check iosys", 1);
    spin_layout::current_spin = 1;
    isk.fill(1);
  } else {
    for (int ik = 1; ik <= kps::nkstot; ++ik) kps::wk(ik) *= 2.0;
    spin_layout::current_spin = 1;
    isk.fill(1);
    if (nspin != 1) errore("setup_nscf", "nspin should be 1; check iosys", 1);
  }
  if (kps::nkstot > npk) errore("setup_nscf", "too many k points", kps::nkstot);

  pw_restart::saved_qnorm = std::sqrt(xq[0] * xq[0] + xq[1] * xq[1] + xq[2] * xq[2]);
  // The augmentation table must reach |q + G| over the whole density sphere.
  interpolation_tables::qnorm = pw_restart::saved_qnorm;
  // Pairs stay on one pool whenever set_kplusq made them.
  constexpr double eps = 1.0e-12;
  // Same test and threshold as in set_kplusq, so kunit is 2 exactly when pairs exist; it must be
  // set before divide_et_impera splits the list.
  const bool lgamma = std::abs(xq[0]) < eps && std::abs(xq[1]) < eps && std::abs(xq[2]) < eps;
  mp_pools::kunit = lgamma ? 1 : 2;
  divide_et_impera(kps::xk.view(), kps::wk.view(), isk.view(), spin_layout::lsda, kps::nkstot,
                   kps::nks);
}

}  // namespace sorvane
