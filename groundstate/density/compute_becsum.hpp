// The band-summed projections rebuilt from the stored bands, outside the SCF cycle.
#pragma once

namespace sorvane {

// Rebuilds uspp::becsum from the wavefunctions of every k point of the pool (iflag 1: the
// occupations are recomputed first); in PAW runs also the pool- and band-group-summed,
// symmetrized copy in scf_state::rho.becsum. Nothing when okvan is false; timer
// "compute_becsum". Collective over the band group (and the pools with PAW).
void compute_becsum(int iflag);

}  // namespace sorvane
