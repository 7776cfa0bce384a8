// Modified Broyden mixing of the response potential of a linear-response cycle, with a history
// of at most eight iterations kept in a direct-access work file or in memory.
#pragma once

#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// vout(1..ndim) in: the output potential, out: the residual vout - vin. vin in: the input
// potential, out: the input of the next iteration (unchanged when converged). dr2: |vout -
// vin|^2 / ndimtot^2 with norms and ndimtot summed over the band group; conv: dr2 < tr2.
// filename: the stem of the history file (prefix.filename in tmp_dir, records of ndim words:
// 1 the last residual, 2 the last input, 2i+1 and 2i+2 the pair of slot i), deleted on
// convergence; blank keeps the history in memory between calls. iter: 1 starts a history; a
// missing file at iter > 1 restarts it (iter comes back 1), and so does a memory history that
// does not exist or has another size. Collective over the band group. Fatal: iter < 1 ("iter
// is wrong"), n_iter > 8 ("n_iter too big"), ndim <= 0 ("ndim .le. 0"), no free unit.
void mix_potential(int ndim, fview<double, 1> vout, fview<double, 1> vin, double alphamix,
                   double& dr2, double tr2, int& iter, int n_iter, std::string_view filename,
                   bool& conv);

}  // namespace sorvane
