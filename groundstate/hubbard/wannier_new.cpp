// Set-up, check and report, and clean-up of the Wannier-projection option.
#include "groundstate/hubbard/wannier_new.hpp"

#include <algorithm>
#include <string>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "input/input_parameters.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

namespace wn = wannier_new;
using cplx = std::complex<double>;

int spin_count() { return spin_layout::nspin_channels; }

// The unit is held by a buffer: in memory, or connected to its file.
bool buffer_held(int unit) {
  // Either sign of life counts, so a unit opened elsewhere in the run is recognized even when its
  // opened flag here was not set.
  return buiol::buiol_check_unit(unit) >= 0 || file_units::is_connected(unit);
}

template <class A>
void allocate_fresh(A& a, const char* name, auto... extents) {
  // An array left from an earlier set-up stops the run, so wannier_clean has to come between two
  // calls of wannier_init.
  if (a.allocated()) errore("wannier_init", std::string(name) + " already allocated", 1);
  a.allocate(extents...);
}

void open_file_buffer(work_buffers::buffer& b, long nword) {
  b.nword = nword;
  buffers::open_buffer(b.unit, b.extension, nword, 1);
  b.opened = true;
}

void close_if_open(work_buffers::buffer& b, const char* status) {
  // Testing the unit as well as the flag also closes a buffer that other code opened.
  if (b.opened || buffer_held(b.unit)) buffers::close_buffer(b.unit, status);
  b.opened = false;
}

}  // namespace

void wannier_init(bool hwf) {
  const int nwan = wn::nwan, nsp = spin_count(), nbnd = band_set::nbnd;
  const int natw = band_set::natomwfc, npol = noncollin_module::npol;
  // The test precedes the allocations that use nwan as an extent. The error code is kept at 1 or
  // more: nwan = -3 reports 1, nwan = 60 reports 60.
  if (nwan < 0 || nwan > wn::max_wannier)
    errore("wannier_init", "number of Wannier functions outside 0..50", std::max(nwan, 1));
  allocate_fresh(wn::band_proj, "band_proj", nwan, nbnd);
  allocate_fresh(wn::wan_in, "wan_in", nwan, nsp);
  allocate_fresh(wn::wannier_energy, "wannier_energy", nwan, nsp);
  allocate_fresh(wn::wannier_occ, "wannier_occ", nwan, nwan, nsp);
  allocate_fresh(wn::coef, "coef", natw, nwan, nsp);
  wn::coef.fill(cplx{});
  wn::wannier_energy.fill(0.0);
  wn::wannier_occ.fill(0.0);
  wn::band_proj.fill(cplx{});

  // The run works on its own copy: the unit conversion below changes wan_in and leaves the table
  // in eV, so a later set-up does not convert twice.
  for (int is = 1; is <= nsp; ++is)
    for (int iwan = 1; iwan <= nwan; ++iwan) wn::wan_in(iwan, is) = wn::wannier_ac_table(iwan, is);

  if (!hwf) {
    if (wn::use_energy_int)
      for (int is = 1; is <= nsp; ++is)
        for (int iwan = 1; iwan <= nwan; ++iwan) {
          // Only energy windows are scaled; with use_energy_int false the same two fields hold
          // band numbers. A bound of 13.6057 eV becomes about 1 Ry.
          auto& d = wn::wan_in(iwan, is);
          d.bands_from = static_cast<float>(d.bands_from * evtory);
          d.bands_to = static_cast<float>(d.bands_to * evtory);
        }
    // Runs after the conversion, so the windows it prints are in Ry.
    wannier_check();
  }

  allocate_fresh(wn::wan_pot, "wan_pot", nwan, nsp);
  const auto& pot = input_parameters::constrain_pot;
  // Without a constrain_pot table in the input, the constraining potential is zero.
  for (int is = 1; is <= nsp; ++is)
    for (int iwan = 1; iwan <= nwan; ++iwan)
      wn::wan_pot(iwan, is) = pot.allocated() ? pot(iwan, is) : 0.0;

  const long npwx = kpoint_basis::npwx;
  // The product starts from a long, so the record length is not computed in int arithmetic.
  open_file_buffer(wn::wproj, long(nbnd) * nwan * npol);
  open_file_buffer(wn::wwf, npwx * nwan * npol);

  auto& swfc = basis::swfcatom;
  // An array that is already allocated is kept with its present shape and contents.
  if (!swfc.allocated()) swfc.allocate(npwx * npol, std::max(natw, 1));

  auto& sat = work_buffers::satwfc;
  // The record length is set even when the unit is already held, because open_file_buffer, which
  // would set it, is then skipped.
  sat.nword = npwx * natw * npol;
  if (!buffer_held(sat.unit)) open_file_buffer(sat, sat.nword);
}

void wannier_check() {
  const char* routine = "wannier_check";
  if (kpoint_set::nks != kpoint_set::nkstot) errore(routine, "not implemented 1", 1);
  if (control_flags::gamma_only) errore(routine, "gamma_only calculation not implemented", 1);
  const int out = io_roles.out_unit, nat = ions_base::nat;

  // The atomic states numbered as the atomic wavefunctions are: atoms in order, the
  // wavefunctions of each atom's species that have a non-negative occupation, 2l + 1 each.
  // The count and the largest l are those of the numbering made for the ingredients.
  int count = 0, lmax = 0;
  // Calls visit(n, atom, l, m) for every counted state and returns their number. With one s and
  // one p wavefunction on each of two atoms, atom 1 gets s = 1 and p = 2 to 4, atom 2 gets s = 5
  // and p = 6 to 8, and the result is 8.
  auto for_each_state = [&](auto&& visit) {
    int n = 0;
    for (int na = 1; na <= nat; ++na) {
      const auto& upf = uspp_param::upf(ions_base::ityp(na));
      for (int nb = 1; nb <= upf.number_of_wfc; ++nb) {
        // A negative occupation marks a wavefunction that gets no number; counting it would shift
        // the numbers of all later states.
        if (upf.oc(nb) < 0.0) continue;
        const int l = upf.lchi(nb);
        lmax = std::max(lmax, l);
        for (int m = 1; m <= 2 * l + 1; ++m) visit(++n, na, l, m);
      }
    }
    return n;
  };

  for (int is = 1; is <= spin_count(); ++is) {
    edit::writef(out, "(5x,a,i2)", "Spin", is);
    for (int iwan = 1; iwan <= wn::nwan; ++iwan) {
      auto& d = wn::wan_in(iwan, is);
      // Must precede the label and position look-ups, which use iatom as an index.
      if (d.iatom < 1 || d.iatom > nat) errore(routine, "wrong atom of a Wannier function", iwan);
      const std::string label =
          ions_base::atm[static_cast<std::size_t>(ions_base::ityp(d.iatom) - 1)];
      edit::writef(out, "(7x,a,i3,a,a3,a,3f8.5,a)", "Wannier #", iwan, " centered on atom ", label,
                   " (position ", ions_base::tau(1, d.iatom), ions_base::tau(2, d.iatom),
                   ions_base::tau(3, d.iatom), " )");
      // The window is stored as floating-point numbers in both modes, so band numbers are cast
      // back to integers for printing.
      if (wn::use_energy_int)
        edit::writef(out, "(9x,a,f6.3,a,f6.3)", "Bands for generation: from", d.bands_from, " to",
                     d.bands_to);
      else
        edit::writef(out, "(9x,a,i4,a,i4)", "Bands for generation: from",
                     static_cast<int>(d.bands_from), " to", static_cast<int>(d.bands_to));
      edit::writef(out, "(9x,a)", "Trial wavefunction ingredients:");
      // The second bound keeps the index inside the ingredient array if ning is larger than its
      // capacity.
      for (int i = 0; i < d.ning && i < wn::max_ingredients; ++i) {
        auto& g = d.ing[static_cast<std::size_t>(i)];
        edit::writef(out, "(10x,f12.10,a,i1,a,i1)", g.c, " of l=", g.l, ", m=", g.m);
        // Cleared first, so an ingredient without a match ends at 0 and not at an older number.
        // The walk does not stop at a match: if the atom has two wavefunctions of the same l, the
        // later one's number remains.
        g.iatomwfc = 0;
        count = for_each_state([&](int n, int na, int l, int m) {
          if (na == d.iatom && l == g.l && m == g.m) g.iatomwfc = n;
        });
      }
    }
  }
  // lmax covers every counted wavefunction of every atom, not just the ingredients asked for.
  // These last tests follow the report, so it has been written by the time one of them stops the
  // run.
  if (lmax > 3) errore(routine, "l > 3 not yet implemented", 1);
  if (count != band_set::natomwfc) errore(routine, "wrong # of atomic wfcs?", 1);
  if (band_set::nbnd < wn::nwan) errore(routine, "too few bands", wn::nwan - band_set::nbnd);
}

void wannier_clean() {
  wn::wan_in.deallocate();
  wn::wan_pot.deallocate();
  wn::wannier_energy.deallocate();
  wn::wannier_occ.deallocate();
  wn::band_proj.deallocate();
  wn::coef.deallocate();
  close_if_open(wn::wproj, "keep");
  close_if_open(wn::wwf, "keep");
  // DFT+U and one-atom occupations also read S phi from this buffer, so in those runs it stays
  // open with its file.
  if (!ldaU::lda_plus_u && !band_set::one_atom_occupations)
    close_if_open(work_buffers::satwfc, "delete");
  basis::swfcatom.deallocate();
}

}  // namespace sorvane
