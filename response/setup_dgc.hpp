// The kernels of the gradient-corrected response (dvxc_rr, dvxc_sr, dvxc_ss, dvxc_s, grho of
// the dense grid). Without gradient correction there are none and setup_dgc returns at once;
// with it the run stops, the gradient-corrected response is not built yet.
#pragma once

namespace sorvane {

void setup_dgc();

}  // namespace sorvane
