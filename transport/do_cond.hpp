// The conductance driver: input, run modes, loading of the regions, region data files, k points,
// restart set-up, summary and the loops over k points and energies.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::cond_driver {

// The whole run of ballistra; done is true after a complete run, false after a soft stop and
// left unset when the run ends after writing the region data files.
void do_cond(bool& done);

// zk(n, k) = sqrt(e - zkr(n, k)) / tpiba for the n2d local functions of the nrzp held slabs:
// the non-negative real root for a non-negative argument, the positive imaginary root otherwise.
void form_zk(int n2d, int nrzp, const farray<double, 2>& zkr, farray<std::complex<double>, 2>& zk,
             double e, double tpiba);

}  // namespace sorvane::cond_driver
