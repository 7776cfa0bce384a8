// Projection of the bands of a loaded collinear run on Lowdin-orthonormalized atomic orbitals
// (orbitcast), and the pieces it is made of.
#pragma once

#include <complex>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane {

// For every k point of the pool: the atomic orbitals, their overlap O = <phi|S|phi>, the
// orbitals S phi O^-1/2 (S-orthonormal), the projections of the bands on them (projections::
// proj_aux) and their squares (projections::proj, averaged over the crystal operations when
// lsym). Then, gathered on the I/O process: the text file filproj (blank: none), atomic_proj
// in the data directory (overlaps with lwrite_overlaps, binary with lbinary_data), the list of
// orbitals, the composition of every band, the Lowdin charges and the spilling parameter.
// Collective over the image.
void projwave(std::string_view filproj, bool lsym, bool lwrite_overlaps, bool lbinary_data);

// Work space of the Lowdin step for n orbitals, sized once (resize keeps it when large enough).
struct lowdin_work {
  std::vector<double> e;
  std::vector<std::complex<double>> v, w;
  void resize(int n);
};

// The eigenvalues e(1..n) of an overlap replaced by e^-1/2. One below 1e-10 times the largest
// (or not positive) means nearly dependent orbitals: fatal, routine `routine`, naming k point
// ik and the eigenvalue, code ik.
void lowdin_inverse_sqrt_eigenvalues(int n, double* e, int ik, std::string_view routine);

// x = O^-1/2 for the n x n Hermitian positive definite o (leading dimension n): x = V e^-1/2 V^H
// from one diagonalization and one matrix product. An eigenvalue below 1e-10 times the largest
// (or not positive) means nearly dependent orbitals: fatal, routine `routine`, naming k point
// ik and the eigenvalue, code ik.
void lowdin_inverse_sqrt(int n, fview<const std::complex<double>, 2> o,
                         fview<std::complex<double>, 2> x, int ik, std::string_view routine);
void lowdin_inverse_sqrt(int n, fview<const std::complex<double>, 2> o,
                         fview<std::complex<double>, 2> x, int ik, std::string_view routine,
                         lowdin_work& work);

// Work arrays of one k point of projwave (natomwfc orbitals, nbnd bands), sized once.
struct projwave_work {
  farray<std::complex<double>, 2> overlap, xinv, proj0;  // O, O^-1/2, <phi~|psi>
  farray<double, 2> roverlap, rxinv, rproj0;             // their real forms at Gamma
  lowdin_work lowdin;
  projwave_work(int natomwfc, int nbnd);
};

// The projections of one k point: overlap = <phi|S|phi> (phi = wfcatom, S phi = swfcatom, the
// first npw of npwx rows), wfcatom overwritten by S phi O^-1/2 (S-orthonormal orbitals) and
// work.proj0 = <phi~|psi> of the nbnd bands evc. gamma: half the sphere stored, real products
// on 2 npw rows. Collective over the band group (the products sum over its plane waves).
void project_kpoint(int npw, int npwx, int natomwfc, int nbnd, bool gamma,
                    fview<std::complex<double>, 2> wfcatom,
                    fview<const std::complex<double>, 2> swfcatom,
                    fview<const std::complex<double>, 2> evc, int ik, projwave_work& work);

// Adds to proj_k(i, 1..nbnd) the squares of the projections p (natomwfc, nbnd) averaged over
// the nsym operations: orbital i of atom na takes the components of the group (same wfc and l)
// of the atom that operation s maps na to, rotated by D^l(s). dy1/dy2/dy3 as d_matrix fills
// them; atom_map (48, nat). Fatal "cannot symmetrize" (routine `routine`).
void symmetrize_projections(int nbnd, fview<const std::complex<double>, 2> p, int nsym,
                            fview<const int, 2> atom_map, fview<const double, 3> dy1,
                            fview<const double, 3> dy2, fview<const double, 3> dy3,
                            fview<double, 2> proj_k, std::string_view routine = "projwave");

// The end of a collinear projection, once projections::proj, proj_aux and (lwrite_overlaps)
// ovps_aux hold the pool's k points: all gathered on the I/O process, which writes filproj
// and atomic_proj and prints the states, the band compositions (numbered_energies: the
// "==== e(n) = " lines and the charges per l, else "e = " and the charges per atom), the
// Lowdin charges and the spilling (a number of spin
// components other than 1 or 2 is fatal, routine `routine`). Collective over the image.
void finish_projections(std::string_view filproj, bool lwrite_overlaps, bool lbinary_data,
                        int lmax_wfc, bool numbered_energies, std::string_view routine);

// The report pieces of finish_projections (I/O process, whole k list).
void print_band_compositions(const farray<double, 2>& xk_full, const farray<double, 2>& et_full,
                             bool numbered_energies);
// per_l: one line per atom and l with the m-resolved charges (projwave); otherwise one line per
// atom (and per spin) with the l-resolved charges only (pprojwave).
void print_lowdin_charges(int lmax_wfc, const farray<double, 2>& wg_full, std::string_view routine,
                          bool per_l);

// The composition of band n at k point ik (I/O process, whole k list): its projections on the
// atomic states of 0.001 and more, largest first, five to a line ("[#i]" with index_digits
// digits), then their sum |psi|^2. w and idx: work of natomwfc entries.
void write_band_composition(int n, int ik, int index_digits, farray<double, 1>& w,
                            farray<int, 1>& idx);

}  // namespace sorvane
