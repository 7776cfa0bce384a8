/*
 * Decides which species carry a Hubbard shell and where each atom's shell sits in two column
 * layouts: the full set of atomic wavefunctions and the compact set of Hubbard projectors.
 * init_lda_plus_u drives this and leaves the result in module ldaU, where the occupation and
 * projector code reads it; copy_u_wfc uses both offsets to move columns from one layout to the
 * other. Species data, atoms, natomwfc and, for noncollinear runs of the full kind, the symmetry
 * operations must be in place before it is called.
 */
#include "groundstate/hubbard/ldau_setup.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "numeric/elements.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_rotation.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Relies on errore ending the run for code 1; a return from it would make the unreachable mark
// undefined behaviour.
[[noreturn]] void stop(std::string_view message) {
  errore("init_lda_plus_u", message, 1);
  __builtin_unreachable();
}

bool any_nonzero(std::initializer_list<double> v) {
  return std::any_of(v.begin(), v.end(), [](double x) { return x != 0.0; });
}

// Raises hubbard_lmax by comparison, so the caller has to reset it to -1 before the first species.
void mark_hubbard(int nt, std::span<const std::string> psd) {
  const std::size_t s = static_cast<std::size_t>(nt - 1);
  ldaU::has_hubbard[s] = true;
  ldaU::hubbard_l[s] = set_hubbard_l(psd[s]);
  ldaU::hubbard_lmax = std::max(ldaU::hubbard_lmax, ldaU::hubbard_l[s]);
}

}  // namespace

// Marks the species first, then counts: offset_atom_wfc compares against hubbard_l and checks
// has_hubbard, so both must be final before it runs.
void init_lda_plus_u(std::span<const std::string> psd, bool noncolin) {
  namespace lu = ldaU;
  const int ntyp = ions_base::nsp;
  if (!lu::lda_plus_u) {
    lu::hubbard_lmax = 0;
    lu::has_hubbard.fill(false);
    return;
  }
  if (static_cast<int>(psd.size()) < ntyp) stop("one element symbol per species needed");
  lu::hubbard_lmax = -1;
  lu::hubbard_l.fill(-1);
  lu::has_hubbard.fill(false);

  // In the simplified kind one nonzero value among U, alpha, J0 and beta is enough to give the
  // species a shell.
  if (lu::lda_plus_u_kind == 0) {
    for (int nt = 1; nt <= ntyp; ++nt) {
      const std::size_t s = static_cast<std::size_t>(nt - 1);
      if (any_nonzero(
              {lu::hubbard_u[s], lu::hubbard_alpha[s], lu::hubbard_j0[s], lu::hubbard_beta[s]}))
        mark_hubbard(nt, psd);
    }
  } else if (lu::lda_plus_u_kind == 1) {
    if (trim_trailing(lu::u_projection) == "pseudo")
      stop("full LDA+U not implemented with pseudo projection type");
    if (noncolin) {
      if (lu::d_spin_ldau.size() == 0) lu::d_spin_ldau.allocate(2, 2, symm_base::max_sym);
      comp_dspinldau();
    }
    for (int nt = 1; nt <= ntyp; ++nt) {
      const std::size_t s = static_cast<std::size_t>(nt - 1);
      if (lu::hubbard_alpha[s] != 0.0)
        stop("full LDA+U does not support Hubbard_alpha calculation");
      if (!any_nonzero(
              {lu::hubbard_u[s], lu::hubbard_j(1, nt), lu::hubbard_j(2, nt), lu::hubbard_j(3, nt)}))
        continue;
      mark_hubbard(nt, psd);
      // A species given through J alone gets a tiny U, since init_ns_nc and ns_adj pick their
      // species by testing U against zero.
      if (lu::hubbard_u[s] == 0.0) lu::hubbard_u[s] = 1.0e-14;
      const int l = lu::hubbard_l[s];
      // Missing higher parameters follow from the first one by fixed ratios: a first value of 1.0
      // gives about 0.1148 for l = 2. Zero means not given, so an explicit zero is replaced as
      // well.
      if (l == 2) {
        if (lu::hubbard_j(2, nt) == 0.0)
          lu::hubbard_j(2, nt) = 0.114774114774 * lu::hubbard_j(1, nt);
      } else if (l == 3) {
        if (lu::hubbard_j(2, nt) == 0.0) lu::hubbard_j(2, nt) = 0.002268 * lu::hubbard_j(1, nt);
        if (lu::hubbard_j(3, nt) == 0.0) lu::hubbard_j(3, nt) = 0.0438 * lu::hubbard_j(1, nt);
      }
    }
  } else {
    stop("lda_plus_u_kind should be 0 or 1");
  }

  // Still -1 means that no species was marked or that none obtained a valid l.
  if (lu::hubbard_lmax == -1) stop("lda_plus_u calculation but Hubbard_l not set");
  // Rotation matrices of the shells are available up to l = 3 only.
  if (lu::hubbard_lmax > 3) stop("Hubbard_l should not be > 3");

  // The offset arrays are allocated only when empty; a change in the number of atoms needs
  // deallocate_ldau(true) first.
  if (lu::atwfc_offset.size() == 0) lu::atwfc_offset.allocate(std::max(ions_base::nat, 1));
  int counter = 0;
  offset_atom_wfc(false, lu::atwfc_offset, counter);
  // The count made here must match the number of atomic wavefunctions used for array sizes
  // elsewhere, or the offsets would point to wrong columns.
  if (counter != band_set::natomwfc) errore("offset_atom_wfc", "wrong number of wavefunctions", 1);
  if (lu::hubwfc_offset.size() == 0) lu::hubwfc_offset.allocate(std::max(ions_base::nat, 1));
  offset_atom_wfc(true, lu::hubwfc_offset, lu::nwfc_hub);
}

// Walks atoms and their wavefunctions in the same order in which the atomic wavefunctions are laid
// out. Two atoms, each with an s and then a Hubbard d wavefunction, collinear: the full count
// gives offsets 1 and 7 and a total of 12, the Hubbard-only count offsets 0 and 5 and a total of
// 10.
void offset_atom_wfc(bool hubbard_only, farray<int, 1>& offset, int& counter) {
  namespace lu = ldaU;
  const bool noncolin = noncollin_module::noncolin;
  counter = 0;
  offset.fill(-99);
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const std::size_t s = static_cast<std::size_t>(nt - 1);
    const auto& upf = uspp_param::upf(nt);
    for (int n = 1; n <= upf.number_of_wfc; ++n) {
      // A negative occupation marks a wavefunction that takes no columns; atomic_wfc_nc_updown
      // skips the same ones.
      if (upf.oc(n) < 0.0) continue;
      const int l = upf.lchi(n);
      const bool hub = upf.oc(n) > 0.0 && l == lu::hubbard_l[s];
      if (!noncolin || !upf.has_so) {
        const int states = (noncolin ? 2 : 1) * (2 * l + 1);
        if (hub) {
          offset(na) = counter;
          counter += states;
        } else if (!hubbard_only) {
          counter += states;
        }
      } else {
        // With spin-orbit data a shell is split into two wavefunctions of different j, and the
        // offset stays at the first of them. In the full count j = l - 1/2 adds 2l states and j =
        // l + 1/2 adds 2l + 2; for l = 2 these are 4 and 6, together the 10 of an unsplit shell
        // with spin.
        if (hub && offset(na) == -99) offset(na) = counter;
        if (hub || !hubbard_only) {
          counter += 2 * l;
          if (std::abs(upf.jchi(n) - l - 0.5) < 1.0e-6) counter += 2;
          if (hubbard_only) counter += 2 * l + 2;
        }
      }
    }
    // Every Hubbard species needs its shell, also one with J0 or beta alone: the occupations
    // index the offset of every atom that has_hubbard marks.
    if (lu::has_hubbard[s] && offset(na) < 0) errore("offset_atom_wfc", "wrong offset", na);
  }
}

void copy_u_wfc(fview<const cplx, 2> wfcatom, bool noncolin) {
  copy_u_wfc(wfcatom, noncolin, basis::wfcU.view());
}

// Each shell is one contiguous block in both layouts, with the spin-down half right after the
// spin-up half when noncolin. With offsets 7 and 5 and five states, columns 8 to 12 go to 6 to 10.
// Columns of wfcU that belong to no shell are not touched.
void copy_u_wfc(fview<const cplx, 2> wfcatom, bool noncolin, fview<cplx, 2> wfcU) {
  namespace lu = ldaU;
  const long rows = std::min(wfcatom.extent(1), wfcU.extent(1));
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const std::size_t s = static_cast<std::size_t>(nt - 1);
    if (!lu::has_hubbard[s]) continue;
    const int ldim = (2 * lu::hubbard_l[s] + 1) * (noncolin ? 2 : 1);
    for (int m = 1; m <= ldim; ++m)
      for (long ig = 1; ig <= rows; ++ig)
        wfcU(ig, lu::hubwfc_offset(na) + m) = wfcatom(ig, lu::atwfc_offset(na) + m);
  }
}

// Entries beyond nsym are left at zero, so the table has to be rebuilt when the symmetry
// operations change.
void comp_dspinldau() {
  auto& d = ldaU::d_spin_ldau;
  if (d.size() == 0) d.allocate(2, 2, symm_base::max_sym);
  d.fill(cplx(0.0));
  for (int isym = 1; isym <= symm_base::nsym; ++isym) {
    farray<cplx, 2> u(2, 2);
    find_u(symm_base::s_cart.view().column(isym), u.view());
    if (symm_base::t_rev(isym) == 1) {
      farray<cplx, 2> v(2, 2);
      // Row 1 takes the conjugate of row 2 and row 2 minus the conjugate of row 1; the identity
      // becomes ((0, 1), (-1, 0)). A second matrix is needed because both rows of u are still
      // read.
      v(1, 1) = std::conj(u(2, 1));
      v(1, 2) = std::conj(u(2, 2));
      v(2, 1) = -std::conj(u(1, 1));
      v(2, 2) = -std::conj(u(1, 2));
      u = v;
    }
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 2; ++j) d(i, j, isym) = u(i, j);
  }
}

void deallocate_ldau(bool flag) {
  if (flag) {
    ldaU::atwfc_offset.deallocate();
    ldaU::hubwfc_offset.deallocate();
    ldaU::q_ae.deallocate();
    ldaU::q_ps.deallocate();
  }
  basis::wfcU.deallocate();
}

double hubbard_occ(std::string_view psd) {
  // Built once on the first call; the transparent comparison lets a string_view be looked up
  // without making a string.
  static const std::map<std::string, double, std::less<>> table = [] {
    std::map<std::string, double, std::less<>> t;
    const std::pair<double, const char*> rows[] = {{1, "H"},
                                                   {2, "C Ce Hf Th Ti Zr"},
                                                   {3, "N Nb Pa Pr Ta V"},
                                                   {4, "Nd O U"},
                                                   {5, "Cr Mn Mo Np Pm Re Tc W"},
                                                   {6, "Am Eu Fe Os Pu Ru Sm"},
                                                   {7, "Cm Co Gd Ir Rh"},
                                                   {8, "Bk Ni Pd Pt Tb"},
                                                   {9, "Cf Dy"},
                                                   {10, "Ag Au Cd Cu Es Ga Hg Ho In Zn"},
                                                   {11, "Er Fm"},
                                                   {12, "Md Tm"},
                                                   {13, "No Yb"},
                                                   {14, "Lr Lu"}};
    for (const auto& [occ, names] : rows) {
      std::string_view rest = names;
      // Cuts one symbol off the front per pass; without a further blank the rest is the last
      // symbol and the loop ends.
      while (!rest.empty()) {
        const std::size_t blank = rest.find(' ');
        t.emplace(std::string(rest.substr(0, blank)), occ);
        rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
      }
    }
    return t;
  }();
  const std::size_t first = psd.find_first_not_of(' ');
  std::string_view key = first == std::string_view::npos ? std::string_view{} : psd.substr(first);
  // The lookup distinguishes upper and lower case, so symbols must be written as in the table.
  key = trim_trailing(key);
  const auto it = table.find(key);
  if (it == table.end()) errore("hubbard_occ", "pseudopotential not yet inserted", 1);
  return it->second;
}

}  // namespace sorvane
