// The electron-phonon mode for Wannier interpolation (electron_phonon = 'Wannier'): the matrix
// elements g(j, i, k, nu) = <psi_j(k+q)| dV_scf/du_nu |psi_i(k)> for single Cartesian
// displacements nu, with the bands read from the real-space wavefunction file "wfc_r" and those
// at k + q refolded from the equivalent point k' of the list (k + q = k' + G: psi_k' times
// exp(-i G.r), back on the plane waves of k + q), and the file "<prefix>_elph.mat.q_<iq>" of
// each q point for the outside interpolation program.
//
// The file "wfc_r" (direct access, in the dvscf_star directory): record (ik - 1) nbnd + ibnd
// holds band ibnd of point ik of the response k list of the whole run (all pools), npol arrays
// of nr1x nr2x nr3x complex values of the smooth grid, first index fastest. It is read by the
// root of each pool.
#pragma once

#include <array>
#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// The band window of the exported elements: b1 = elph_nbnd_min, b2 = elph_nbnd_max (b2 < b1:
// empty). Fatal under `routine` for a window that is not empty and not inside 1..nbnd.
std::array<int, 2> elph_band_window(const char* routine, int nbnd_min, int nbnd_max, int nbnd);

// The refolding tables of the current q: kpq (nksq), g_kpq (3, nksq) and igqg (nksq) for this
// pool's response pairs from the k points xk_gamma (3, nksqtot, Cartesian 2 pi/alat) of the whole
// run and xq. This pool's pair ik is point ik + (its offset) of xk_gamma. The search tries every
// point and G = -(i1, i2, i3) with i_m = -4..4 (crystal). Fatal "cannot find index k+q " (code 2)
// when none fits, " g_kpq vector is not in the list of Gs" (code 100 ik) when no process of the
// band group holds G among its smooth-grid vectors. Collective over the band group.
void get_equivalent_kpq(fview<const double, 2> xk_gamma, std::span<const double, 3> xq,
                        fview<int, 1> kpq, fview<int, 2> g_kpq, fview<int, 1> igqg);

// Reads the nbnd bands of point ik (1..nksqtot) from the real-space file (unit iunit, record
// length lrec words), transforms them to plane waves and stores coefficients 1..npw of each in
// the order of igmap (positions in the G list); a second spinor component in rows npwx + 1...
// Collective over the pool.
void read_wfc_rspace_and_fwfft(fview<std::complex<double>, 2> evc, int ik, int lrec, int iunit,
                               int npw, fview<const int, 1> igmap);

// The bands at k + q of this pool's pair ik in evcq, refolded from point ikqg of xk_gamma (read
// from the file first when lread; otherwise evcq holds them in the plane-wave order of ikqg):
// multiplied by exp(-i G.r), G = bg g_kpq(:, ik), and placed on the plane waves of
// xk_gamma(ikqg) + G, whose count npwq_refolded and list el_phon::igkq_refolded are set. Fatal
// when the two points have different plane-wave counts. Collective over the pool.
void calculate_and_apply_phase(int ik, int ikqg, fview<const int, 1> igqg, int& npwq_refolded,
                               fview<const int, 2> g_kpq, fview<const double, 2> xk_gamma,
                               fview<std::complex<double>, 2> evcq, bool lread);

// The elements of the npat displacements mode_offset + 1.. for all pairs of the pool into
// el_phon::el_ph_mat, given their response potentials on the smooth grid. Fatal "reading igk" /
// "reading igkq" (code |iostat|); fatal when the refolded k + q basis is not that of k + q.
void elphel_refolded(int npat, int mode_offset, fview<const std::complex<double>, 3> dvscfins);

// The Wannier-mode elements of the current q: u becomes the identity, the Cartesian response
// potentials of fildvscf are read representation by representation, then readmat_findq fills
// dynmat::w2 and dynmat::dyn from the text dynamical-matrix file; the refolding tables are freed.
// Clock "elphon". Collective over the image.
void ep_matrix_element_wannier();

// readmat for a text dynamical-matrix file of several q blocks (a star): the same header checks,
// then the block whose q equals xq within 1e-7 in every component. Fatal (routine "readmat") when
// the file has no such block, naming the file and q.
void readmat_findq(int iudyn, int ibrav, std::span<const double, 6> celldm, int nat, int ntyp,
                   fview<const int, 1> ityp, double omega, std::span<const double> amass,
                   fview<const double, 2> tau, std::span<const double, 3> xq, fview<double, 1> w2,
                   fview<std::complex<double>, 2> dyn);

// Writes "<prefix>_elph.mat.q_<iq>" (working directory, unformatted sequential, I/O process):
// xq in crystal components, nelec, b1 b2 nbnd, 3nat nksqtot nat ntyp, ibrav celldm, species,
// masses, ityp, tau, w2, u, dyn; per k point of the whole run its crystal coordinates, et(b1..b2)
// and one record of el_ph_mat(b1..b2, b1..b2, ik, nu) per mode; at, bg; nsym nqs minus_q_index and
// per operation (the small group of q first) its inverse, star member, rotation, atom map, rtau
// and star vector (zero beyond nqs). The run's operation list is not changed. Fatal "opening
// file<name>" (code |iostat|). Collective over the image (the elements are gathered over pools).
void elphsum_wannier(int iq);

}  // namespace sorvane
