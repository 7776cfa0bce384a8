/*
 * Holds the set-up of the atoms: it converts positions and velocities to bohr, groups the atoms by
 * species and keeps index maps in both directions. Initialisation checks the sizes, replaces the
 * per-atom arrays, converts, sorts, and then derives the sorted copies, the move-flag counts and
 * the reference positions. The order matters, because the sort validates the species indices that
 * later steps use as subscripts, and the centre of mass walks the sorted atoms with nothing but
 * the counts per species.
 */
#include "structure/ions_base.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "numeric/constants.hpp"
#include "numeric/lattice_vectors.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::ions_base {

namespace {

// Exactly three rows are required, while surplus columns are accepted.
bool holds_columns(fview<const double, 2> a, int n) { return a.extent(1) == 3 && a.extent(2) >= n; }

}  // namespace

// The scaled position is multiplied with each dual vector to give its crystal coordinates, and
// each must stay within the limit in absolute value. With unit cubic vectors and scale 1, a
// coordinate of 3.0e9 is refused, since 2^31 is about 2.147e9. A NaN product is refused too,
// because its comparison is false.
void check_positions_range(const char* routine, int nat, fview<const double, 2> tau_, double scale,
                           fview<const double, 2> at_) {
  // Crystal coordinates are the products with the vectors dual to at.
  std::array<double, 3> a[3], b[3];
  for (int v = 0; v < 3; ++v) a[v] = {at_(1, v + 1), at_(2, v + 1), at_(3, v + 1)};
  recips(a[0], a[1], a[2], b[0], b[1], b[2]);
  constexpr double far = 2147483648.0;  // 2^31 cells
  for (int ia = 1; ia <= nat; ++ia) {
    const double x[3] = {tau_(1, ia) * scale, tau_(2, ia) * scale, tau_(3, ia) * scale};
    bool ok = std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
    for (int v = 0; v < 3 && ok; ++v)
      ok = std::abs(b[v][0] * x[0] + b[v][1] * x[1] + b[v][2] * x[2]) <= far;
    if (!ok)
      errore(routine,
             "ATOMIC_POSITIONS: atom " + std::to_string(ia) +
                 " lies more than 2^31 cells from the origin, or at no finite place",
             ia);
  }
}

void ions_base_init(int nsp_, int nat_, std::span<const int> na_, fview<const int, 1> ityp_,
                    fview<const double, 2> tau_, fview<const double, 2> vel_,
                    std::span<const double> amass_, std::span<const std::string> atm_,
                    fview<const int, 2> if_pos_, std::string_view tau_format_, double alat_,
                    fview<const double, 2> at_, std::span<const double> rcmax_,
                    fview<const double, 2> extfor_) {
  const char* routine = "ions_base_init";
  nat = nat_;
  nsp = nsp_;
  if (nat < 1) errore(routine, "nax out of range", 1);
  if (nsp < 1) errore(routine, "nsp out of range", 1);
  if (nsp > ntypx) errore(routine, "nsp too large, increase ntypx parameter ", 1);

  // The caller's arrays must hold what nat and nsp promise.
  const std::size_t ns = static_cast<std::size_t>(nsp);
  if (na_.size() < ns || amass_.size() < ns || atm_.size() < ns || rcmax_.size() < ns ||
      static_cast<long>(ityp_.size()) < nat || !holds_columns(tau_, nat) ||
      !holds_columns(vel_, nat) || !holds_columns(extfor_, nat) || if_pos_.extent(1) != 3 ||
      if_pos_.extent(2) < nat || at_.extent(1) != 3 || at_.extent(2) != 3)
    errore(routine, "argument arrays too short for nat and nsp", 1);

  nax = 0;
  for (int is = 1; is <= nsp; ++is) {
    na[is - 1] = na_[is - 1];
    nax = std::max(nax, na[is - 1]);
    atm[is - 1] = fixed_text(atm_[is - 1], 3);
  }
  tau_format = fixed_text(tau_format_, 80);

  // The sorted blocks must fill the slots 1..nat exactly: na = {2, 3} needs nat = 5.
  int total = 0;
  for (int is = 1; is <= nsp; ++is) total += na[is - 1];
  if (total != nat) errore(routine, "inconsistent nat and na ", 1);

  // A repeated call starts from freed arrays. The arguments must therefore not be views of this
  // module's own per-atom arrays, as they are read after this point.
  deallocate_ions_base();
  ityp.allocate(nat);
  tau.allocate(3, nat);
  vel.allocate(3, nat);
  tau_srt.allocate(3, nat);
  vel_srt.allocate(3, nat);
  ind_srt.allocate(nat);
  ind_bck.allocate(nat);
  if_pos.allocate(3, nat);
  iforce.allocate(3, nat);
  taui.allocate(3, nat);
  label_srt.allocate(nat);
  extfor.allocate(3, nat);

  for (int ia = 1; ia <= nat; ++ia) ityp(ia) = ityp_(ia);
  for (int is = 1; is <= nsp; ++is) {
    rcmax[is - 1] = rcmax_[is - 1];
    if (rcmax[is - 1] <= 0.0) errore(routine, "invalid rcmax", is);
  }

  // tau_format is padded to 80 characters, so the blanks have to go before it is compared with the
  // unit names.
  const std::string unit(trim_trailing(tau_format));
  for (int ia = 1; ia <= nat; ++ia) {
    for (int i = 1; i <= 3; ++i) {
      if (unit == "alat") {
        tau(i, ia) = tau_(i, ia) * alat_;
        // Velocities get the same length conversion as positions; their unit of time is left
        // alone.
        vel(i, ia) = vel_(i, ia) * alat_;
      } else if (unit == "angstrom") {
        tau(i, ia) = tau_(i, ia) / bohr_radius_angs;
        vel(i, ia) = vel_(i, ia) / bohr_radius_angs;
      } else if (unit == "bohr") {
        tau(i, ia) = tau_(i, ia);
        vel(i, ia) = vel_(i, ia);
      } else if (unit == "crystal") {
        // Crystal coordinates weight the lattice vectors, the columns of at_. For a cubic cell
        // with alat_ = 10, the position (0.5, 0, 0) becomes (5, 0, 0) bohr.
        tau(i, ia) =
            alat_ * (at_(i, 1) * tau_(1, ia) + at_(i, 2) * tau_(2, ia) + at_(i, 3) * tau_(3, ia));
        vel(i, ia) =
            alat_ * (at_(i, 1) * vel_(1, ia) + at_(i, 2) * vel_(2, ia) + at_(i, 3) * vel_(3, ia));
      } else {
        errore(routine, " tau_format = " + unit + " not implemented ", 1);
      }
    }
  }

  // tau is in bohr by now, so the scale 1 / alat_ brings it back to the units of at_.
  check_positions_range(routine, nat, tau.view(), 1.0 / alat_, at_);
  sort_tau(tau_srt.view(), ind_srt.view(), tau.view(), ityp.view(), nat, nsp);

  // The sorted blocks are walked with na: the species of the atoms must agree with it.
  std::vector<int> count(ns, 0);
  // sort_tau has already tested that the species indices lie in 1..nsp, which makes them valid
  // subscripts of count. The total of na can equal nat while the split differs, for example na =
  // {2, 1} with species 1, 2, 2, so the counts are compared per species.
  for (int ia = 1; ia <= nat; ++ia) ++count[ityp(ia) - 1];
  for (int is = 1; is <= nsp; ++is)
    if (count[is - 1] != na[is - 1]) errore(routine, "inconsistent ityp and na ", 1);

  // Velocities, labels and forces follow the permutation found for the positions. ind_bck is its
  // inverse: if ind_srt(2) = 3, then ind_bck(3) = 2. Note that extfor is stored in sorted order
  // only, with no copy in input order.
  for (int i = 1; i <= nat; ++i) {
    const int ia = ind_srt(i);
    for (int k = 1; k <= 3; ++k) vel_srt(k, i) = vel(k, ia);
    label_srt(i) = atm[ityp(ia) - 1];
    ind_bck(ia) = i;
    for (int k = 1; k <= 3; ++k) extfor(k, i) = extfor_(k, ia);
  }

  for (int ia = 1; ia <= nat; ++ia)
    for (int k = 1; k <= 3; ++k) if_pos(k, ia) = if_pos_(k, ia);
  for (int i = 1; i <= nat; ++i)
    for (int k = 1; k <= 3; ++k) iforce(k, i) = if_pos(k, ind_srt(i));

  // nat_fixed counts whole atoms, while the two numbers after it count single coordinates. Flags
  // (1, 1, 1) and (0, 0, 1) give nat_fixed = 0, ndof_free = 4 and ndof_frozen = 2. Any flag other
  // than 1 counts as frozen.
  nat_fixed = 0;
  for (int ia = 1; ia <= nat; ++ia)
    if (if_pos(1, ia) == 0 && if_pos(2, ia) == 0 && if_pos(3, ia) == 0) ++nat_fixed;
  ndof_free = static_cast<int>(std::count(iforce.begin(), iforce.end(), 1));
  ndof_frozen = 3 * nat - ndof_free;

  for (int is = 1; is <= nsp; ++is) amass[is - 1] = amass_[is - 1];
  for (int is = 1; is <= nsp; ++is)
    if (amass[is - 1] <= 0.0) errore(routine, "invalid  mass", 1);

  // This needs amass and na filled and the positions in sorted order, so it comes after all of
  // them.
  ions_cofmass(tau_srt.view(), amass, na, nsp, com_init);
  for (int i = 1; i <= nat; ++i)
    for (int k = 1; k <= 3; ++k) taui(k, i) = tau_srt(k, i) - com_init[k - 1];

  ions_initialized = true;
}

// A counting sort in two passes: the first counts the atoms of each species, the second drops each
// atom into the next slot of its block. Species 2, 1, 2 give counts 1 and 2 and offsets 0 and 1,
// so the atoms go to slots 2, 1 and 3, and isrt = 2, 1, 3. Taking the atoms in input order keeps
// the sort stable. The source and target must be separate arrays.
void sort_tau(fview<double, 2> tausrt, fview<int, 1> isrt, fview<const double, 2> tau_,
              fview<const int, 1> isp, int nat_, int nsp_) {
  const std::size_t ns = nsp_ > 0 ? static_cast<std::size_t>(nsp_) : 0;
  std::vector<int> count(ns, 0);
  std::vector<int> offset(ns, 0);
  for (int ia = 1; ia <= nat_; ++ia) {
    const int is = isp(ia);
    if (is < 1 || is > nsp_) errore(" sorttau ", " wrong species index for positions ", ia);
    ++count[is - 1];
  }
  // A species without atoms is refused, so no block of the sorted order is empty.
  for (std::size_t is = 0; is < ns; ++is)
    if (count[is] == 0) errore("sort_atoms", "some atomic species have no atoms", 1);
  for (std::size_t is = 1; is < ns; ++is) offset[is] = offset[is - 1] + count[is - 1];
  // count is reused as the number of atoms placed so far; it is raised before the slot is computed
  // because slots start at 1.
  std::fill(count.begin(), count.end(), 0);
  const long rows = tau_.extent(1);
  for (int ia = 1; ia <= nat_; ++ia) {
    const int is = isp(ia) - 1;
    ++count[is];
    const int slot = offset[is] + count[is];
    for (long k = 1; k <= rows; ++k) tausrt(k, slot) = tau_(k, ia);
    isrt(slot) = ia;
  }
}

// isrt must be the permutation that sort_tau produced; a repeated index would overwrite one column
// and leave another unset. The arrays must not overlap, since columns are written while others are
// still to be read.
void unsort_tau(fview<double, 2> tau_, fview<const double, 2> tausrt, fview<const int, 1> isrt,
                int nat_) {
  const long rows = tausrt.extent(1);
  for (int i = 1; i <= nat_; ++i)
    for (long k = 1; k <= rows; ++k) tau_(k, isrt(i)) = tausrt(k, i);
}

void deallocate_ions_base() {
  ityp.deallocate();
  tau.deallocate();
  vel.deallocate();
  tau_srt.deallocate();
  vel_srt.deallocate();
  ind_srt.deallocate();
  ind_bck.deallocate();
  if_pos.deallocate();
  iforce.deallocate();
  taui.deallocate();
  label_srt.deallocate();
  extfor.deallocate();
  ions_initialized = false;
}

// ia runs through the atoms without a species lookup, so positions in input order would be paired
// with the wrong masses. Masses 1 and 3, with one atom each at x = 0 and x = 4, give (0 + 12) / 4
// = 3.
void ions_cofmass(fview<const double, 2> tau_, std::span<const double> pmass,
                  std::span<const int> na_, int nsp_, std::array<double, 3>& cdm) {
  double total = 0.0;
  for (int is = 1; is <= nsp_; ++is) total += na_[is - 1] * pmass[is - 1];
  // The threshold keeps the division at the end away from a zero or tiny total mass.
  if (nsp_ < 1 || total < 1.0e-8) errore(" ions_cofmass ", " total mass <= 0 ", 1);
  cdm = {0.0, 0.0, 0.0};
  int ia = 0;
  for (int is = 1; is <= nsp_; ++is)
    for (int j = 1; j <= na_[is - 1]; ++j) {
      ++ia;
      for (int k = 1; k <= 3; ++k) cdm[k - 1] += pmass[is - 1] * tau_(k, ia);
    }
  for (double& c : cdm) c /= total;
}

}  // namespace sorvane::ions_base
