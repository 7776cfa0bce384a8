// vibragrad's two stages: the dielectric tensor and effective charges (kept in "restart_e"),
// and the phonon stage (kept in "restartph"), each skipped on a recovering run that finds its
// complete result. Neither file describes the run: a recovering run takes them as written by the
// same structure, modes and input.
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <utility>

#include "groundstate/dynamics/move_ions.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "phonon_tools/vibragrad/vibragrad_common.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::vibragrad {

namespace {

namespace cg = cg_common;

bool on_root() { return mp_world::world_rank == mp_world::world_root; }

// Collective, so calls stay outside on_root() branches; the outcome of each file operation on root
// is shared this way before the ranks choose a path.
template <class V>
void bcast(V& v) {
  mp::mp_bcast(v, mp_world::world_root, mp_world::run_comm);
}

// What a recovering run finds in a restart file.
enum class found : int { nothing = 0, complete = 1, partial = 2 };

// The diagonal polarizability follows the Clausius-Mossotti relation: for eps = 4 it is 3 omega *
// 3 / (4 pi * 6), about 0.119 omega, and for eps = 1 it is zero. Off-diagonal elements are simply
// omega eps / (4 pi). The factor bohr3_angs3 turns the printed values into cubic angstroms.
void print_dielectric_tables() {
  const int o = io_roles.out_unit;
  const auto& eps = cg::eps_static;
  const double omega = cell_base::omega, fpi = 4.0 * std::numbers::pi;
  farray<double, 2> chi(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      chi(i, j) = i == j ? 3.0 * omega * (eps(i, i) - 1.0) / (fpi * (eps(i, i) + 2.0))
                         : omega * eps(i, j) / fpi;
  edit::writef(o, "(/,5x,\"dielectric constant\",20x,\"polarizability (A^3)\")");
  for (int i = 1; i <= 3; ++i)
    edit::writef(o, "(3f10.6,5x,3e14.6)", eps(i, 1), eps(i, 2), eps(i, 3), chi(i, 1) * bohr3_angs3,
                 chi(i, 2) * bohr3_angs3, chi(i, 3) * bohr3_angs3);
  const auto& z = cg::zstar;
  for (int na = 1; na <= ions_base::nat; ++na) {
    edit::writef(o, "(/,5x,\"z*(\",i2,\")\",3f10.4)", na, z(1, 1, na), z(1, 2, na), z(1, 3, na));
    edit::writef(o, "(11x,3f10.4)", z(2, 1, na), z(2, 2, na), z(2, 3, na));
    edit::writef(o, "(11x,3f10.4)", z(3, 1, na), z(3, 2, na), z(3, 3, na));
  }
  file_units::flush(o);
}

// The dielectric stage; returns after restoring a complete "restart_e" without printing.
void dielectric_stage() {
  const int unit = cg::restart_unit;
  if (cg::recover) {
    bool exists = false;
    if (on_root()) io_files::seqopn(unit, "restart_e", "formatted", exists);
    bcast(exists);
    // Stays at nothing unless both tensors are read in full. A short or damaged file therefore
    // leads to a new calculation, which replaces whatever was read so far.
    int state = static_cast<int>(found::nothing);
    if (exists && on_root()) {
      int ios = listio::readl(unit, cg::eps_static);
      if (ios == 0) ios = listio::readl(unit, cg::zstar);
      if (ios == 0) state = static_cast<int>(found::complete);
    }
    bcast(state);
    // The state was broadcast, so the ranks return together or compute together; a split here
    // would leave some waiting in the next collective call.
    if (state == static_cast<int>(found::complete)) {
      if (on_root()) file_units::close(unit, "keep");
      bcast(cg::eps_static);
      bcast(cg::zstar);
      return;
    }
    // The unusable file is removed and the unit released before the same unit is opened again for
    // writing below.
    if (on_root()) file_units::close(unit, "delete");
  }
  macro();
  solve_e();
  dielec(true);
  // Works on zstar in place with the tables of equivalent sites from cg_readmodes, and so must
  // follow the calculation of the charges and precede the write to restart_e.
  generate_effective_charges(ions_base::nat, symm_base::nsym, symm_base::s.view(),
                             symm_base::inv_op.view(), symm_base::atom_map.view(),
                             cell_base::at.view(), cell_base::bg.view(), cg::n_diff_sites,
                             cg::equiv_atoms.view(), cg::has_equivalent.view(), cg::zstar.view());
  if (on_root()) {
    bool exists = false;
    io_files::seqopn(unit, "restart_e", "formatted", exists);
    // The file may already exist, so writing starts from its beginning, and the end-of-file mark
    // after the last record cuts off older content.
    file_units::rewind(unit);
    int ios = listio::writel(unit, cg::eps_static);
    if (ios == 0) ios = listio::writel(unit, cg::zstar);
    if (ios == 0) ios = file_units::endfile(unit);
    // Closed before the status is tested, so the unit is released even when a write failed.
    file_units::close(unit, "keep");
    if (ios != 0) errore("cg_eps0dyn", "writing restart_e: " + file_units::iostat_message(ios), 1);
  }
  if (io_roles.image_io) output_tau(false, false);
  print_dielectric_tables();
}

// The phonon stage; returns at once after restoring a complete "restartph".
void phonon_stage(fview<double, 1> omega_sq, fview<double, 2> modes_out) {
  const int unit = cg::restart_unit;
  if (cg::recover) {
    bool exists = false;
    if (on_root()) io_files::seqopn(unit, "restartph", "formatted", exists);
    bcast(exists);
    int state = static_cast<int>(found::nothing);
    if (exists && on_root()) {
      int done = 0;
      int ios = listio::readl(unit, done);
      // Any other readable number counts as partial, including one left by a run with a different
      // nmodes: a file holding 7 is partial when nmodes is 4.
      if (ios == 0 && done == cg::nmodes + 1) {
        ios = listio::readl(unit, cg::dyn);
        if (ios == 0) ios = listio::readl(unit, omega_sq);
        if (ios == 0) state = static_cast<int>(found::complete);
      } else if (ios == 0) {
        state = static_cast<int>(found::partial);
      }
    }
    bcast(state);
    if (state == static_cast<int>(found::complete)) {
      if (on_root()) file_units::close(unit, "keep");
      bcast(cg::dyn);
      bcast(omega_sq);
      // The record holds no eigenvectors: the silent diagonalization of the restored matrix
      // gives them (and the same squared frequencies) to the Raman step.
      const int nat = ions_base::nat;
      // A separate array takes the recomputed squared frequencies, so omega_sq keeps the values
      // from the file.
      farray<double, 1> w2(3 * nat);
      // Each rank does this from the broadcast matrix, so modes_out is filled everywhere without a
      // broadcast. Symmetry completion and sum rule are not repeated, as the stored matrix already
      // contains them.
      dyndiar(std::as_const(cg::dyn).view(), 3 * nat, cg::nmodes, std::as_const(cg::u).view(), nat,
              std::as_const(ions_base::ityp).view(),
              std::span<const double>(ions_base::amass.data(), ions_base::nsp), w2.view(),
              modes_out, false);
      return;
    }
    // A partial file is kept on disk, while one whose records could not be read is deleted. In
    // both cases the stage goes on to solve_ph.
    if (on_root())
      file_units::close(unit, state == static_cast<int>(found::partial) ? "keep" : "delete");
  }
  solve_ph();
  const int nat = ions_base::nat, n3 = 3 * nat;
  // Completion by symmetry needs the full set of displacements. For nat = 2 it runs with nmodes =
  // 6, and is skipped for a set of 3 patterns.
  if (cg::nmodes == n3)
    generate_dynamical_matrix(nat, symm_base::nsym, symm_base::s.view(), symm_base::inv_op.view(),
                              symm_base::atom_map.view(), cell_base::at.view(),
                              cell_base::bg.view(), cg::n_diff_sites, cg::equiv_atoms.view(),
                              cg::has_equivalent.view(), cg::dyn.view());
  // Comes after the completion by symmetry, so that it acts on the whole matrix, and before
  // dyndiar, so that the frequencies and eigenvectors reflect the corrected matrix.
  if (cg::asr) set_asr(nat, cg::asr_atom, cg::dyn.view());
  dyndiar(std::as_const(cg::dyn).view(), n3, cg::nmodes, std::as_const(cg::u).view(), nat,
          std::as_const(ions_base::ityp).view(),
          std::span<const double>(ions_base::amass.data(), ions_base::nsp), omega_sq, modes_out);
  // Written last, once matrix and frequencies are final; a run that stops earlier does not leave a
  // record marked complete by this block.
  if (on_root()) {
    writedyn();
    const int unit = cg::restart_unit;
    bool exists = false;
    io_files::seqopn(unit, "restartph", "formatted", exists);
    file_units::rewind(unit);
    int ios = listio::writel(unit, cg::nmodes + 1);
    if (ios == 0) ios = listio::writel(unit, cg::dyn);
    if (ios == 0) ios = listio::writel(unit, omega_sq);
    if (ios == 0) ios = file_units::endfile(unit);
    file_units::close(unit, "keep");
    if (ios != 0) errore("cg_eps0dyn", "writing restartph: " + file_units::iostat_message(ios), 1);
  }
}

}  // namespace

// The stages are independent choices, run in a fixed order because they share one restart unit.
// With trans false, omega_sq and modes_out are left as the caller passed them.
void cg_eps0dyn(fview<double, 1> omega_sq, fview<double, 2> modes_out) {
  if (cg::epsil) dielectric_stage();
  if (cg::trans) phonon_stage(omega_sq, modes_out);
}

}  // namespace sorvane::vibragrad
