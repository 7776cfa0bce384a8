/*
 * Brings a full run from the saved ground state to the point where the Lanczos chains can start.
 * One routine calls the loaders in a fixed order: saved run, Fermi-energy report, absorption k
 * points, core orbital, reconstruction data, projector tables. Most results are left in the
 * globals of other modules, and later steps take their array sizes from what earlier ones set
 * there.
 */
#include "xray/absorbix_setup.hpp"

#include <string>
#include <vector>

#include "groundstate/density/print_ks_energies.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "savedrun/read_file.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/absorbix_reports.hpp"
#include "xray/absorbix_save_file.hpp"
#include "xray/absorption_kpoints.hpp"
#include "xray/core_states.hpp"
#include "xray/gipaw_projectors.hpp"
#include "xray/paw_gipaw.hpp"

namespace sorvane::absorbix {

namespace {

namespace ks = kpoint_set;
namespace sl = spin_layout;

constexpr int out = 6;

// The band energies of the loaded run, every k point of the run (verbosity 'high' with xread_wf).
void list_band_energies() {
  namespace bs = band_set;
  const int nkstot = ks::nkstot, nks = ks::nks, nbnd = bs::nbnd;
  // The spins are held as doubles so that they can go through the same poolcollect as the
  // energies; they are cast back to int when printed.
  farray<double, 2> et(nbnd, nkstot), spin(1, nkstot), xk(3, nkstot);
  et = 0.0, spin = 0.0;
  for (int ik = 1; ik <= nks; ++ik) {
    for (int b = 1; b <= nbnd; ++b) et(b, ik) = bs::et(b, ik);
    spin(1, ik) = sl::kpoint_spin(ik);
  }
  // The gathers come before any printing and every process takes part in them, so this routine
  // must not be called on the output process alone.
  poolcollect(et.view(), nbnd, nkstot, nks);
  poolcollect(spin.view(), 1, nkstot, nks);
  xk_collect(xk.view(), ks::xk.view(), nkstot, nks);
  edit::writef(out, "(5x,a)", std::string("Band energies read from scf save file [units: eV]"));
  edit::writef(out, "(5x,a)", std::string(49, '-'));
  for (int ik = 1; ik <= nkstot; ++ik) {
    edit::writef(out, "(5x,\"k=[\",3f14.8,\"]   spin=\",1i2)", xk(1, ik), xk(2, ik), xk(3, ik),
                 static_cast<int>(spin(1, ik)));
    std::vector<double> row(nbnd);
    // The stored energies are in Ry and the heading promises eV.
    for (int b = 1; b <= nbnd; ++b) row[b - 1] = et(b, ik) * rytoev;
    edit::writef(out, "(8f9.4)", row);
  }
  listio::writel(out);
}

}  // namespace

// A full run up to STEP 1: the saved ground state, the Fermi energy, the absorbing atom, its
// core state, the reconstruction data of every species with their radii and projectors.
void full_run_setup(std::vector<std::string>& files, const farray<double, 1>& radii,
                    farray<double, 1>& core_wfn, farray<int, 3>& paw_iltonhb) {
  edit::writef(out, frame_top);
  edit::writef(out, "(5x,2a)", std::string("                 Reading SCF save directory: "),
               adjusted(io_files::prefix) + ".save");
  edit::writef(out, frame_bottom);
  // STEP 1 ends by writing the save file: never over the run it reads.
  refuse_output_in_save(x_save_file, "absorbix");
  read_file();

  // The levels are collected before reset_k_points_and_reinit_nscf, so that the report describes
  // the loaded run and not the k points of the absorption calculation.
  loaded_levels levels;
  get_homo_lumo(levels.ehomo, levels.elumo);
  levels.lsda = sl::lsda;
  levels.ef = scf_state::energy_terms.fermi;
  levels.ef_up = scf_state::energy_terms.fermi_up;
  levels.ef_dw = scf_state::energy_terms.fermi_down;
  double ehomo = 0.0, elumo = 0.0;
  // Besides printing, this call sets the global ef in eV.
  calculate_and_write_homo_lumo_to_stdout(levels, ehomo, elumo);
  reset_k_points_and_reinit_nscf();
  check_orthogonality_k_epsilon(xcoordcrys, xang_mom);

  // Exactly one atom may be of the absorbing species xiabs. The error code is the count when there
  // are several, and 1 when there is none, because 0 would not be a usable code.
  int count = 0;
  for (int na = 1; na <= ions_base::nat; ++na)
    if (ions_base::ityp(na) == xiabs) ++count;
  if (count != 1) errore("main program", "Wrong xiabs!!!", count >= 2 ? count : 1);

  edit::writef(out, frame_top);
  edit::writef(out, "(5x,a)",
               std::string("          Reading core wavefunction file for the absorbing atom"));
  edit::writef(out, frame_bottom);
  // Every species first gets the reconstruction data its pseudopotential carries. Only an absorber
  // without such data falls back on its file, where species 2 uses files[1].
  for (int nt = 1; nt <= ions_base::nsp; ++nt) paw_gipaw::set_paw_upf(nt, uspp_param::upf(nt));
  read_core_abs(filecore, core_wfn, nl_init);
  edit::writef(out, "(5x,a,\" successfully read\")", adjusted(filecore));
  if (!uspp_param::upf(xiabs).has_gipaw)
    paw_gipaw::read_recon(files[static_cast<std::size_t>(xiabs - 1)], xiabs,
                          paw_gipaw::recon(xiabs));
  farray<double, 2> rc;
  // The radii are assigned once the reconstruction data of all species are in place, and before
  // the projectors are initialised.
  assign_paw_radii_to_species(rc, radii);
  if (xread_wf && adjusted(verbosity) == "high") list_band_energies();

  paw_gipaw::init_gipaw_1();
  absorbix_paw_variables::init_absorbix_paw_nhm();
  // The bounds use paw_lmaxkb and paw_nhm, so both initialisers above have to run before this
  // allocation. The lower limit of 1 keeps the middle dimension nonempty without projectors.
  paw_iltonhb.allocate(fbounds(0, paw_gipaw::paw_lmaxkb),
                       fbounds(1, std::max(absorbix_paw_variables::paw_nhm, 1)),
                       fbounds(1, ions_base::nsp));
  // Entries that define_index_arrays does not fill stay 0.
  paw_iltonhb = 0;
  define_index_arrays(paw_iltonhb);
  // The projector arrays are global and allocated here, so the routine can run only once unless
  // they are freed in between.
  if (paw_vkb.allocated()) errore("absorbix", "paw_vkb is already allocated", 1);
  if (paw_becp.allocated()) errore("absorbix", "paw_becp is already allocated", 1);
  paw_vkb.allocate(std::max(kpoint_basis::npwx, 1), std::max(paw_gipaw::paw_nkb, 1));
  paw_becp.allocate(std::max(paw_gipaw::paw_nkb, 1), std::max(band_set::nbnd, 1));
}

}  // namespace sorvane::absorbix
