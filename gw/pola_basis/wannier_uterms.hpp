// The bare Coulomb interaction on the polarizability basis, V_ij = <w_i|v|w_j> with the
// Gamma-point scalar product (G and -G counted, G = 0 once):
//   wannier_uterms     V of the vectors of "wiwjwfc_red", two blocks of vectors in memory at a
//                      time, written by the I/O process to ".uterms" (record i: V(1 .. i, i));
//   write_vpot_matrix  a whole V in the layout the GW program reads (".vpot_no" and kin);
//   v_basis            the basis in memory rotated onto the eigenvectors of its own V, keeping
//                      the eigenvalues in (eig_cut, 100000].
// The Coulomb factor per G vector is the averaged kernel vg_q (per cell volume) with the periodic
// interaction, or 8 pi/G^2 (1 - cos(|G| R)) (8 pi R^2/2 at G = 0) with the interaction truncated
// at R = truncation_radius. All three are collective over mp_world::run_comm except
// write_vpot_matrix, which the I/O process calls alone; fatal stops end every process with
// status 1.
#pragma once

#include <complex>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

using cplx = std::complex<double>;

// 8 pi/(tpiba2 g2) (1 - cos(sqrt(g2) R tpiba)) for g2 > 1e-8, 8 pi R^2/2 otherwise; g2 = |G|^2
// in units of tpiba2, R = options.truncation_radius. Ry, not divided by the cell volume.
double truncated_coulomb_factor(double g2);

// The factor of the basis-file entries 1 .. max_ngm (gvect order): with the periodic
// interaction vg_q of each wave plane wave at the entry of its G vector (0 at the entries of no
// wave plane wave), with the truncated one truncated_coulomb_factor / omega; drop_g0 zeroes the
// G = 0 entry, use_sqrt takes the square root of every entry.
farray<double, 1> uterms_factor(bool drop_g0, bool use_sqrt);

// V of the first numw_prod records of the basis file (basis_file_kind 2: "wiwjwfc_red"; 0 and 1
// name files this program never writes and are refused), over the leading G vectors with
// tpiba2 |G|^2 < e_cut; block_size vectors per block (must be positive). Prints
// "Routine wannier_uterms : start", "NGM MAX:", "uterms iiw", "uterms jjw". Returns V on every
// process; the I/O process writes ".uterms".
farray<double, 2> wannier_uterms(int block_size, bool use_sqrt, bool drop_g0, int basis_file_kind,
                                 double e_cut);

// The suffix of file_kind: 0 ".vpot_no", 1 ".vpot", 2 ".vpot_no_sym", 3 ".vpot_no_zero",
// 4 ".vpot_no_sym_zero"; any other kind is a fatal stop.
std::string vpot_suffix(int file_kind);

// tmp_dir + prefix + vpot_suffix(file_kind): record 1 the order n (int32), records 2 .. n + 1
// the columns of coul_mat (n x n). Called on the I/O process only.
void write_vpot_matrix(fview<const double, 2> coul_mat, int file_kind);

// basis(:, 1 .. numpw) (npw coefficients each) replaced by basis Z, Z the eigenvectors of
// V_ij = <b_i|v|b_j> with eigenvalue in (eig_cut, 100000], ascending; numpw the number kept.
// v: 8 pi/(tpiba2 G^2 + yukawa) (G = 0: 8 pi/yukawa when yukawa > 1e-8, else 0), or the
// truncated factor (not divided by omega). Prints "v_basis:" i e_i.
void v_basis(int& numpw, fview<cplx, 2> basis, double eig_cut);

// The verdict on the eigensolver status of the I/O process (info there, ignored elsewhere): every
// process learns it, and a failure prints "ROUTINE v_basis DSYEVR, INFO:" with the status and
// ends the run on every process with status 1. Collective.
void v_basis_verdict(int info);

}  // namespace sorvane::wannier_gw
