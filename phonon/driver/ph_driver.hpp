// The phonon program vibrax: its main sequence, the q-point loop and the stages around each q
// point. The two ways it ends and the probe for the files of an interrupted band calculation are
// in ph_stop.hpp; the k+q list of the band calculation (set_kplusq) is in response/setup_nscf.hpp.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/farray.hpp"
#include "response/setup_nscf.hpp"  // set_kplusq, setup_nscf

namespace sorvane {

// The whole program: start-up with images, input, soft-stop arming, planning, the q loop, the
// final status and the orderly end. Returns only through stop_ph.
int vibrax_main();

// The loop over the q points of the plan; fildyn_base is the base name of the dynamical
// matrix files.
void do_phonon(std::string_view fildyn_base);
// Whether this image works on q point iq (do_this_q), needs the bands at k and k+q
// (need_bands) and a band calculation for them (need_nscf); sets the current q and its names.
void prepare_q(std::string_view fildyn_base, bool& need_bands, bool& do_this_q, bool& need_nscf,
               int iq);
// The band calculation at k and k+q of q point iq (or the reload of bands found on disk).
void run_nscf(bool need_bands, int iq);
// The response k points, the arrays, set-up, recovery, summary, work files and tables of the q.
void initialize_ph();
// Frees what q point iq used and restores the input values it changed.
void clean_pw_ph(int iq);

}  // namespace sorvane
