// The ground-state orbitals of a response run, read once from the wavefunction file of the
// saved run (tmp_dir + prefix + ".wfc" + process number, one record of nbnd_total bands per k
// point): the occupied orbitals evc0, S applied to them (sevc0), their projections becp_1, their
// real-space form revc0 (two real bands per complex column: band i in the real part of column
// i, band i+1 in its imaginary part, i odd; the even columns zero), and, for the Davidson program
// and the projection analysis, the virtual orbitals evc0_virt, sevc0_virt with becp1_virt.
//
// Gamma point only (the optical programs). Leaves the current plane waves, kinetic energies and
// projectors set for the k point, and evc a copy of evc0(:, :, 1).
#pragma once

namespace sorvane {

// Once per run, after lr_alloc_init. A missing file stops with "<prefix>.wfc not found" and
// leaves nothing behind.
void lr_read_wf();

}  // namespace sorvane
