// The band file of the band tool: each band followed along the path by the overlap of the
// lattice-periodic parts of neighbouring points' states (with the augmentation of ultrasoft
// species), the band file in that order, and the two-column file for gnuplot.
#pragma once

#include <array>
#include <complex>
#include <string_view>

#include "platform/farray.hpp"
#include "pseudo/pseudo_types.hpp"

namespace sorvane {

// Writes filband (blank: nothing) and filband.gnu for the k points of spin_component; without
// no_overlap the bands of every point after the first are put in the order that continues the
// bands of the point before. lsigma asks for the spin files of a noncollinear run. Needs the
// loaded run (read_file) and the open wavefunction file (openfil_pp). Collective over the image.
void punch_band(std::string_view filband, int spin_component, const std::array<bool, 4>& lsigma,
                bool no_overlap);

// <a|S|b>: the sum over this process's G list of conj(a) b, summed over the band group, plus the
// augmentation sum over the atoms of ultrasoft species of qq(ih, jh) conj(beca(ih)) becb(jh)
// (projectors by species, then atom, then ih).
std::complex<double> cgracsc(int nkb, fview<const std::complex<double>, 1> bec1,
                             fview<const std::complex<double>, 1> bec2, int nhm, int ntyp,
                             fview<const int, 1> nh, fview<const double, 3> qq, int nat,
                             fview<const int, 1> ityp, int npw,
                             fview<const std::complex<double>, 1> psi1,
                             fview<const std::complex<double>, 1> psi2,
                             fview<const pseudo_types::pseudo_upf, 1> upf);

// The same for spinors: the states are npol blocks of npw; projections (nkb, npol); with
// spin-orbit the augmentation couples the spinor components through qq_so.
std::complex<double> cgracsc_nc(int nkb, fview<const std::complex<double>, 2> bec1,
                                fview<const std::complex<double>, 2> bec2, int nhm, int ntyp,
                                fview<const int, 1> nh, int nat, fview<const int, 1> ityp, int npw,
                                int npol, fview<const std::complex<double>, 1> psi1,
                                fview<const std::complex<double>, 1> psi2,
                                fview<const pseudo_types::pseudo_upf, 1> upf);

// filband.gnu: bands b = 1..nbnd over the path coordinate of the points nks1tot..nks2tot
// (Rydberg, odd bands forwards, even bands backwards), and the list of high-symmetry points
// on unit 6. Notices, not stops, for bad arguments and degenerate paths.
void punch_plottable_bands(std::string_view filband, int nks1tot, int nks2tot, int nkstot, int nbnd,
                           fview<const double, 2> xk, fview<const double, 2> et);

}  // namespace sorvane
