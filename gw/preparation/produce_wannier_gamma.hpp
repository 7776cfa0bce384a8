// The driver of quasiprep: the set-up, then the stages that a later run can restart from
// (restart_quasiel names the first, lanczos_restart the first Lanczos sub-stage), each leaving its
// results in files under the scratch directory:
//   0 localized orbitals, state energies and the Coulomb kernel "vgq";
//   1 the optimal polarizability basis "wiwjwfc_red" and its Coulomb matrix ".uterms", ".vpot_no";
//   2 the Lanczos bases of the polarizability and of the self-energy (sub-stages 0-3);
//   3 dielectric wings and exchange energies; 4, 5 semicore terms; 6 the basis in real space;
//   then, with l_bse, the files of the Bethe-Salpeter program.
// restart_quasiel <= 0 runs 0-6, 1..6 from that stage on, >= 7 only the Bethe-Salpeter files;
// lanczos_restart 2 or 3 skips stages 3-5. Collective over the run.
#pragma once

#include "gw/preparation/gw_run_options.hpp"

namespace sorvane::wannier_gw {

inline int blacs_context = -1;   // the BLACS grid of l_pmatrix, for the orthonormalizations
inline bool vg_q_ready = false;  // the kernel of this run is in vg_q and "vgq" already

// The driver on the loaded run (band_set, spin_layout, kpoint_basis, evc holding the wavefunctions
// of the last k point); evc is freed on return.
void produce_wannier_gamma(gw_run_options& o);
void produce_wannier_gamma();

// Record is of the wavefunction file (pp_wfc::iunwfc) into evc.
void read_wavefunctions(int is);

// Stage 6: the polarizability basis in real space, the Coulomb form with l_full ("vgq" read
// first with the periodic interaction: a run restarted here has not loaded it) and the plain
// form with l_simple, o.numw_prod records each.
void real_space_basis(const gw_run_options& o);

// The quasi-particle energies of "bands.dat" (l_selfconsistent), in the layout quasiel writes
// (two counts) or with a single count (gw/quasiel/bands_file.hpp), read on the I/O process and
// broadcast: the GW column of the first spin channel into ene_gw, n_gw_energies, gw_tail_shift
// (Ry). A missing or malformed file stops the run naming it.
void read_bands_dat();

}  // namespace sorvane::wannier_gw
