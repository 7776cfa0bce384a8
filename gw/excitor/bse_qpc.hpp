// The quasi-particle corrections of the Bethe-Salpeter program (module qpe_exc): with l_scissor
// false, one correction per band from the GW program's band file tmp_dir + prefix +
// "-bands.dat" (self-consistent quasi-particle energy less the DFT energy, eV to Ry), the bands
// below qpe_imin given the correction of qpe_imin (or -scissor when every valence band lies
// below the file's range), the uniform part qpc_uniform that the Hamiltonian adds to every
// conduction energy, and the rest applied by rescaling the corrected conduction states.
#pragma once

#include <string>

#include "gw/excitor/bse_states.hpp"
#include "platform/farray.hpp"

namespace sorvane::bse {

inline double qpc_lowest = 0.0;   // correction of the bands below qpe_imin (Ry)
inline double qpc_uniform = 0.0;  // uniform correction of the conduction states (Ry)

// The band file of the run.
std::string bands_dat_name();

// q(1..qpe_imax) = 0, then q(i) = (e_gw(i) - e_dft(i)) / rytoev for i = qpe_imin..qpe_imax from
// the first spin channel of the band file (read on the I/O process through quasiel's reader,
// broadcast). Fatal (build_qpc) for a band range outside 1 <= qpe_imin <= qpe_imax <= nbnd, a
// q shorter than qpe_imax, a missing or malformed file, or one with fewer than qpe_imax states.
// Collective.
void build_qpc(fview<double, 1> q);

// build_qpc on qpc, the lowest and uniform corrections, and c_corr's state j multiplied by
// qpc(nv + j) - qpc_uniform (0 beyond qpe_imax - nv) when nv < qpe_imax; nv = num_nbndv(1).
// Collective.
void qpcorrections(c_state& c_corr);

}  // namespace sorvane::bse
