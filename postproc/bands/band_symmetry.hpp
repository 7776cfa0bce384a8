// Band symmetry classification of the band tool: the small group of each k point of the path,
// the characters of the rotated wavefunctions over each set of degenerate bands, their
// decomposition into the irreducible representations of the point group (or of the double group
// in spinor runs), the report and the ".rap" file for band plots.
#pragma once

#include <complex>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// Classifies the bands of the k points firstk..lastk of spin_component (after punch_band):
// writes filband.rap on the I/O process and the report on unit 6. Needs the loaded run and the
// open wavefunction file. Collective over the image.
void sym_band(std::string_view filband, int spin_component, int firstk, int lastk);

// The operations of the crystal (s, ft, t_rev, names, nsym) that send the Cartesian point xk to
// itself (t_rev 0) or to -xk (t_rev 1) up to a reciprocal lattice vector, 1e-5 per crystal
// component: their matrices, translations, G vectors (S k = +-k + G, crystal), flags and names.
void smallgk(std::span<const double, 3> xk, fview<const double, 2> at, fview<const double, 2> bg,
             fview<const int, 3> s, fview<const int, 2> ft, fview<const int, 1> t_rev,
             std::span<const std::string> sname, int nsym, fview<int, 3> s_k, fview<int, 2> ft_k,
             fview<int, 2> gk, fview<int, 1> t_rev_k, std::span<std::string> sname_k, int& nsym_k);

// sr(a, b) = sum_kl s(l, k) at(a, k) bg(b, l): an operation of crystal axes in Cartesian axes.
void s_axis_to_cart(fview<const int, 2> s, fview<double, 2> sr, fview<const double, 2> at,
                    fview<const double, 2> bg);

// The grid point (i, j, k) of an nr1 x nr2 x nr3 grid sent through the rotation s and the
// translation ft (grid steps): its source point (ri, rj, rk), wrapped into the grid.
void ruotaijk(fview<const int, 2> s, std::span<const int, 3> ft, int i, int j, int k, int nr1,
              int nr2, int nr3, int& ri, int& rj, int& rk);

// The group of nsym operations of a small group of k: Cartesian rotations sr (3, 3, 48) and, in
// spinor runs, spin rotations d_spin (2, 2, 48); in magnetic spinor runs the unitary subgroup
// (operations without time reversal) in s_is, d_spin_is, gk_is, ft_is, sname_is, nsym_is. Fills
// the tables of point_group_info / double_group_info for the decomposition and the report.
// symmorphic: no translation; can_classify: symmorphic or every G vector zero.
void find_info_group(int nsym, fview<const int, 3> s, fview<const int, 1> t_rev,
                     fview<const int, 2> ft, fview<double, 3> sr,
                     fview<std::complex<double>, 3> d_spin, fview<const int, 2> gk,
                     std::span<const std::string> sname, fview<int, 3> s_is,
                     fview<std::complex<double>, 3> d_spin_is, fview<int, 2> gk_is,
                     fview<int, 2> ft_is, std::span<std::string> sname_is, int& nsym_is,
                     bool& symmorphic, bool& can_classify);

// One k point of npw plane waves (indices igk into the G list): degenerate sets of the energies
// et (Rydberg; 1e-4 eV between neighbours), characters of the nsym operations through one element
// per class of point_group_info, decomposition with the accuracy. Outputs: rap_et (nbnd; -1 not
// classified, 0 failed, else the table row), times (nbnd, 24), ngroup, istart (nbnd + 1).
// Collective over the pool.
void find_band_sym(fview<const std::complex<double>, 2> evc, fview<const double, 1> et, int npw,
                   fview<const int, 1> igk, int nsym, fview<const int, 3> s, fview<const int, 2> ft,
                   fview<const int, 2> gk, fview<int, 1> rap_et,
                   fview<std::complex<double>, 2> times, int& ngroup, fview<int, 1> istart,
                   double accuracy);

// The decomposition step of find_band_sym: trace(c, g) the character of class c of
// point_group_info over set g of the ngroup sets starting at istart; rap_et (set to -1 by the
// caller) and times as there.
void decompose_characters(fview<const std::complex<double>, 2> trace, int nbnd, int ngroup,
                          fview<const int, 1> istart, int nsym, double accuracy,
                          fview<int, 1> rap_et, fview<std::complex<double>, 2> times);

// The same for two-component spinors with the spin rotations d_spin and the double-group tables
// of double_group_info.
void find_band_sym_so(fview<const std::complex<double>, 2> evc, fview<const double, 1> et, int npw,
                      fview<const int, 1> igk, int nsym, fview<const int, 3> s,
                      fview<const int, 2> ft, fview<const std::complex<double>, 3> d_spin,
                      fview<const int, 2> gk, fview<int, 1> rap_et,
                      fview<std::complex<double>, 2> times, int& ngroup, fview<int, 1> istart,
                      double accuracy);

// All bands of psic (dense-grid local arrays, nnr x nbnd) rotated by (s, ft) with the phase of
// gk, back in plane-wave coefficients evcr (npwx x nbnd) on the k point's plane waves.
void rotate_all_psi(int nbnd, int npw, fview<const int, 1> igk,
                    fview<const std::complex<double>, 2> psic, fview<std::complex<double>, 2> evcr,
                    fview<const int, 2> s, std::span<const int, 3> ft, std::span<const int, 3> gk);

// Spinors evc (2 npwx x nbnd) rotated by the double-group element (s, ft, u, sign).
void rotate_all_psi_so(int nbnd, int npw, fview<const int, 1> igk,
                       fview<const std::complex<double>, 2> evc,
                       fview<std::complex<double>, 2> evcr, fview<const int, 2> s,
                       std::span<const int, 3> ft, fview<const std::complex<double>, 2> u, int sign,
                       std::span<const int, 3> gk);

// Frees the work arrays the classification keeps between k points.
void release_band_sym_work();

}  // namespace sorvane
