// From matrices on a uniform q grid to real-space blocks, shared by realfold and the transport
// tools: the Hermitian part of one q point's matrices placed on the grid (`trasl`), the grid
// point of a q vector, the reader of the electron-phonon linewidth files (`read_gamma`) and
// their transform to real space (`gamma_grid_to_r`).
#pragma once

#include <array>
#include <complex>
#include <span>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// phid holds the grid as (nr1 nr2 nr3, 3, 3, nat, nat), grid point m1 + nr1 (m2 - 1) +
// nr1 nr2 (m3 - 1) (the memory of a (nr1, nr2, nr3, 3, 3, nat, nat) array); phiq is
// (3, 3, nat, nat, number of q points). For all j1, j2, na1, na2:
// phid(m, j1, j2, na1, na2) = (phiq(j1, j2, na1, na2, nq) + conj(phiq(j2, j1, na2, na1, nq))) / 2.
void trasl(fview<std::complex<double>, 5> phid, fview<const std::complex<double>, 5> phiq, int nq,
           int nr1, int nr2, int nr3, int nat, int m1, int m2, int m3);

// The grid indices (1..nr) of q (Cartesian, 2 pi/alat; at in alat): each coordinate
// nr_i q.a_i must lie within 1e-5 of an integer, else fatal "q not allowed" from routine.
std::array<int, 3> q_grid_point(std::span<const double, 3> q, fview<const double, 2> at, int nr1,
                                int nr2, int nr3, std::string_view routine);

// Reads nqs q points of a linewidth file open on unit (I/O process; everything is shared over
// the image): per q three records skipped, xq(:, iq) as "(11X,3F14.9)", one record skipped, then
// per atom pair (nb fastest) the two indices and three records of Re, Im of gam(i, 1..3, na,
// nb, iq). xq (3, nqs or more), gam (3, 3, nat, nat, nqs or more).
void read_gamma(int nqs, int nat, int unit, fview<double, 2> xq,
                fview<std::complex<double>, 5> gam);

// The texts of gamma_grid_to_r that differ between its callers: the routine named by the grid
// errors and the format of the imaginary-part warning (realfold's by default).
struct a2f_grid_texts {
  std::string_view routine = "gamma_grid_to_r";
  std::string_view imaginary_warning =
      "(/5x,' fft-check warning: sum of imaginary terms = ',es12.6)";
};

// The linewidth matrices of the files "elph_dir/a2Fgrid.<50+isig>.<i>" (i = 1..nfile) for the
// ten broadenings, transformed to the real-space files "elph_dir/a2Fphondisp.<60+isig>".
void gamma_grid_to_r(int nfile, int nat, int nr1, int nr2, int nr3, fview<const double, 2> at,
                     const a2f_grid_texts& texts = {});

}  // namespace sorvane
