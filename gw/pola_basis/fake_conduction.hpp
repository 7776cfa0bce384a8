// The fake-conduction product basis in plane waves. The plane waves of low kinetic energy,
// projected onto the conduction manifold and orthonormalized (optionally joined by explicit
// Kohn-Sham states), are the fake conduction states; every valence state is multiplied with each
// of them in real space on the custom grid of ratio dual_pb, the products brought back to the
// grid's plane waves, and the products compressed, valence state after valence state, into an
// orthonormal set, the fcw states (incremental Gram-Schmidt, or the largest eigenvectors of the
// product overlap). The product matrix sum_t w_t <fcw i|t><t|fcw j> over all products follows.
//
// Files in the scratch directory (per-process direct access unless said):
//   "fcw"   record k: fcw state k on this process's npw wavefunction plane waves (2 npw words);
//   "fmat"  record k: column nbegin + k - 1 of the product matrix (fcw_number words), the
//           columns shared out by blocks of l_blk = ceil(fcw_number / nproc);
//   ".nfcws" (text, I/O process) fcw_number;
//   "oap"   the orthonormalized fake states on the custom plane waves, spin 1 then spin 2;
//   "fsr"   the fcw states on the custom plane waves in the order of acceptance (real values
//           on the custom grid's points for the real-space builder);
//   ".restart_fk0_status" (text, I/O process) the last complete valence state (-1 finished),
//           fcw_number, the capacity;
//   ".restart_fk0_sizes" (text, I/O process) the builder (1 plane waves, 2 real space), the
//           process count, the spin count, numpw_pw, numpw of both spins, num_nbndv of both
//           spins and the npw, npw_custom, nrxxt of every process: a restart under other sizes,
//           or from the other builder's files, is refused.
// Collective over the whole run.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::fake_cond_mod {

using cplx = std::complex<double>;

inline int fcw_number = 0;
inline farray<cplx, 2> fcw_state;  // (npw_custom, capacity), columns 1 .. fcw_number in use
inline farray<double, 2> fcw_mat;  // (fcw_number, l_blk) this process's columns

// Columns added to the storage of the fcw states whenever it must grow (5000; tests lower it).
inline int fcw_capacity_step = 5000;

// Upper bound on the eigenvectors kept per valence state by the diagonalization.
int n_eig_max_of(int numpw_pw);

// Builds the fcw states and the product matrix (see above). fcw_state and fcw_mat must be free.
// Overwrites kpoint_basis::g2kin(1 .. npw) and the valence columns of evc.
void fake_conduction_wannier(double cutoff, double s_cutoff, fview<const cplx, 3> valence_states,
                             bool l_frac, fview<const cplx, 3> ks_states, bool l_cond);

// The same result, and the same files, from products kept on the custom grid's points: the fake
// states and each valence state as real functions, the products formed point by point and kept
// whole on the grid's points, projected on the fcw states so far and compressed by Gram-Schmidt in
// the real-space scalar product (1/N) sum_r a(r) b(r); only the finished fcw states are transformed
// to plane waves. Its "fsr" records hold the fcw states as nrxxt real values; "oap", the status and
// sizes files are those above, and a restart is refused from the files of the other builder.
void fake_conduction_real(double cutoff, double s_cutoff, fview<const cplx, 3> valence_states,
                          bool l_frac, fview<const cplx, 3> ks_states, bool l_cond);

// The thresholded real-space builder: one spin channel, the first num_nbndv(1) columns of evc as
// the valence orbitals, no restart files. Each product is formed only on the grid points where
// the square of its valence orbital reaches wannier_thres (zero elsewhere) and enters the fcw
// basis by Gram-Schmidt on the grid when its squared residual reaches s_cutoff (the first
// product always; a zero or rounding-size residual never); norms and overlaps are sums over the
// kept points. The basis is orthonormal on the grid; only the finished states go to plane
// waves, G = 0 cleared. The storage grows in steps of fcw_capacity_step. Writes "fcw", ".nfcws" and
// "fmat" as above (no "oap", "fsr" or status).
void fake_conduction_wannier_real(double cutoff, double s_cutoff);

// Frees fcw_state and fcw_mat.
void free_fake_conduction();

// Readers next to their writers. Scratch file names as the writers form them.
std::string text_file_name(const std::string& suffix);
int read_nfcws();  // ".nfcws"
// Records 1 .. count of this process's "fcw" (npw coefficients each).
farray<cplx, 2> read_fcw(int count, int npw);
// This process's columns of "fmat" for fcw_number states over nproc processes.
farray<double, 2> read_fmat(int fcw_number, int nproc, int rank);
// Whole files by name, for tools that read every process's file on one process: the count of
// ".nfcws" at path; the records of one process's "fcw" (count records of equal length, the
// coefficients per record from the file size); the product matrix (count x count, by columns)
// from the "fmat" files of processes 0, 1, ... in order.
int read_nfcws_file(const std::string& path);
std::vector<std::vector<cplx>> read_fcw_file(const std::string& path, int count);
std::vector<double> read_fmat_files(const std::vector<std::string>& paths, int count);
// The three integers of ".restart_fk0_status"; false when the file is absent.
bool read_restart_status(int& last, int& number, int& capacity);

}  // namespace sorvane::fake_cond_mod
