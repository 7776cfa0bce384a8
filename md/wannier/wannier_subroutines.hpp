// The Wannier modes of a swirl run (calculation "cp-wf", "vc-cp-wf", "cp-wf-nscf"), each called
// from one place of the run and by every process of the image:
// - wannier_startup (init_run): the banner of mode 3, the directions, weights and tables, utwf
//   the identity;
// - get_wannier_center (start of the electron step): the centres without localising, at the
//   first step of a run with the uniform field on;
// - wf_options (electron step, after the potential): modes 1 (densities of the listed states to
//   fort.<wffort + i - 1>), 2 (overlap dump to fort.38) and 5 (one state to fort.22), each
//   ending the run;
// - wf_closing_options (end of every step): mode 3 localises the current states (and rotates
//   the previous ones with them), mode 4 localises once, writes the restart and ends the run.
#pragma once

#include <complex>
#include <functional>

#include "md/wannier/wannier_grids.hpp"
#include "platform/farray.hpp"

namespace sorvane::wannier_subroutines {

using cplx = std::complex<double>;
using wannier_base::vec3;

// a1..a3 direct vectors (bohr); b1..b3 receive the reciprocal vectors in 2 pi / alat.
void wannier_startup(int ibrav, double alat, const vec3& a1, const vec3& a2, const vec3& a3,
                     vec3& b1, vec3& b2, vec3& b3);

// The reciprocal vectors of the start-up, in 2 pi / alat.
inline vec3 wf_b1{}, wf_b2{}, wf_b3{};

void get_wannier_center(bool first_step, fview<cplx, 2> c, fview<double, 2> bec);

void wf_options(int nfi, fview<cplx, 2> c, fview<double, 2> bec);

// writefile saves the restart of the run (the step loop's writer).
void wf_closing_options(int nfi, fview<cplx, 2> c0, fview<cplx, 2> cm, fview<double, 2> bec,
                        const std::function<void()>& writefile);

}  // namespace sorvane::wannier_subroutines
