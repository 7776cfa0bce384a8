// The Bethe-Salpeter program excitor: start-up, the wavefunction file of the loaded run
// (openfil_bse), the Coulomb kernel "vgq" of the GW preparation with the check that this run
// uses the preparation's process count, the routes and the main program.
#pragma once

#include <functional>
#include <string>

#include "gw/excitor/bse_states.hpp"
#include "numeric/fft_custom.hpp"

namespace sorvane::bse {

// MPI and the process groups; the banner of "BSE" padded to 9 characters.
void start_bse();

// Opens this process's wavefunction file "wfc" of the loaded run on pp_wfc::iunwfc (kept at the
// end; records of 2 nbnd npwx npol words); a missing file is fatal "file <prefix>.wfc not found".
void openfil_bse();

// The files "<prefix>.<extension><rank + 1>" that a quasiprep run leaves, one per process: every
// process of this run must find its own and no file of a process beyond this run's count may
// exist, otherwise fatal (routine) naming the count of the files found and this run's count.
// optional: no file at all passes. Collective.
void check_process_files(const std::string& extension, const char* routine, bool optional);

// vg_q(1..npwx) from record 1 of this process's "vgq"; a file longer than that record stops.
// Collective.
void read_vgq();

// The three routes, each given the valence states, the valence states on the reduced grid, the
// conduction states, the corrected conduction states and the reduced grid. default_routes binds
// the program's own: tspace_diago, lanczos and find_eig. A seam kept on purpose: the probe of the
// excitonic Hamiltonian (a test tool) and the Lanczos bench run the program's whole set-up and
// then their own route on the records it builds, which they cannot reach otherwise.
using route_call =
    std::function<void(v_state&, v_state_r&, c_state&, c_state&, fft_custom::fft_cus&)>;
struct bse_routes {
  route_call tspace_diago, lanczos, find_eig;
};
bse_routes default_routes();

// The route of l_tspace (first), l_lanczos, or the default one; a barrier after the last two.
void run_route(const bse_routes& routes, v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr,
               fft_custom::fft_cus& grid);

// The program. Does not return.
[[noreturn]] void excitor_main(const bse_routes& routes);

}  // namespace sorvane::bse
