// The optimal polarizability basis: its operator, its construction, its plane-wave extension and
// the basis file "wiwjwfc_red" with the reader of that file.
//
// The operator acts on Gamma-point plane-wave vectors f (kpoint_basis::npw coefficients, G = 0
// flag gvect::first_nonzero_g):
//   O f = - sum_v T( v . T^-1( R_v P_c T( v . T^-1 f ) ) ),
// v the valence orbitals as real functions on the smooth grid, T the forward transform cut to
// the wave sphere, P_c the conduction projector (pc_operator, spin 1) and R_v the
// response of the variant ptype:
//   0   (H - e_v)^-1 on the conduction manifold, by the linear-response solver cgsolve_all;
//   1   the identity;
//   2   one factor sum_v v instead of the sum over v, R = P_c diag(hdiag) P_c;
//   3+  O f = -F M F^T f with the fcw states F and their product matrix M (no transform).
// The G = 0 coefficient of O f is zero in every variant. Two real functions share one complex
// transform ("Wave" on fft_base::dffts): a + i b at the positions of G, conj(a) + i conj(b) at
// those of -G.
//
// The basis (pmat_type): 0, 1, 2 the lowest eigenvectors of O (o_rcgdiagg from the vectors of
// o_basis_init); 3 and 4 the largest eigenvectors of the product matrix read from "fmat"
// (diago_cg, or LAPACK dsyevr on the I/O process), mapped back through the states of "fcw"; 5
// the cosine- and sine-like plane waves of every G != 0 up to pmat_cutoff. o_extra_pw appends the
// plane waves up to extra_pw_cutoff and orthonormalizes the whole set; vectors left dependent
// (exact duplicates when the plane waves are already in the basis) are dropped.
//
// File "wiwjwfc_red" (direct access, one per process, records of 2 max(max_ngm, 1) words):
// record i = basis vector i as max_ngm complex coefficients of this process's leading G vectors
// of the density ordering (gvect order), zero outside the wave sphere and at G = 0; with the
// periodic interaction one more record, the G = 0 unit vector (entry 1 = 1 on the process that
// holds G = 0, all zeros elsewhere). No header: the reader knows the count and max_ngm.
//
// Everything is collective over the whole run (mp_world::run_comm); fatal stops end every
// process with status 1.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "gw/kernels/diago_cg.hpp"
#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

using cplx = std::complex<double>;

// The fake-conduction data of variants 3 and above: number fcw states (npw x number) and this
// process's columns of the product matrix (number x nsize, the column blocks of block_of).
struct fcw_data {
  int number = 0;
  fview<const cplx, 2> states;
  fview<const double, 2> mat;
};

// Length of the smooth-grid work buffer of one transform on this process.
long smooth_buffer_length();

// Two plane-wave vectors (b null: one) to real functions on the smooth grid: ra = Re, rb = Im of
// the transform (rb may be null). dffts.nnr values each.
void vectors_to_real(const cplx* a, const cplx* b, double* ra, double* rb);
// Two real functions (rb null: one) to plane-wave vectors: a, b the coefficients on the npw
// wave plane waves (b may be null).
void real_to_vectors(const double* ra, const double* rb, cplx* a, cplx* b);

// Columns 1 .. nval of wavefunctions_module::evc as real functions: column v of val_real holds
// orbital v on this process's dffts.nnr points (at least that many rows).
void evc_to_real(int nval, fview<double, 2> val_real);

// opsi = O psi (npw coefficients each); hdiag (npw) read by variant 2 only; lin_thr the
// threshold of variant 0's linear solver.
void o_1psi_gamma(int nval, fview<const double, 2> val_real, fview<const cplx, 1> psi,
                  fview<cplx, 1> opsi, fview<const double, 1> hdiag, int ptype, const fcw_data& fcw,
                  double lin_thr);

// The projection-only operator with the projection done in real space (on every grid component
// of the products); keeps the real part of the G = 0 coefficient. Not used by the program.
void o_1psi_gamma_real(int nval, fview<const double, 2> val_real, fview<const cplx, 1> psi,
                       fview<cplx, 1> opsi);

// The operator as the eigensolvers take it (the seam of diago_cg.hpp). The views must outlive
// the returned function.
pw_operator optimal_operator(int nval, fview<const double, 2> val_real,
                             fview<const double, 1> hdiag, int ptype, const fcw_data& fcw);

// Starting vectors of variants 0, 1, 2: random coefficients damped by 1 / (|G|^2 + 1) (randy),
// rotated into the best combinations by o_rinitcgg; prints "E" i e(i).
void o_basis_init(int numpw, fview<cplx, 2> basis, int nval, fview<const double, 2> val_real,
                  double cutoff, int ptype, const fcw_data& fcw, double ethr);

// The basis of pmat_type ptype in basis(:, 1 .. numpw); numpw the size built. Other values of
// ptype leave basis and numpw as they are.
void o_bands(int nval, fview<const double, 2> val_real, int& numpw, fview<cplx, 2> basis,
             double ethr, double cutoff, int ptype);

// Re-reads "wiwjwfc_red" and prints "o basis test:" i <x|Ox>/|Ox| per record, O configured as
// o_bands configures it (options.pmat_type, options.pmat_ethr, the fcw files for 3 and above).
void o_basis_test(int nval, fview<const double, 2> val_real, int numpw, bool lcutoff,
                  double ecutoff);

// kpoint_basis::g2kin(1 .. npw) = tpiba2 |G|^2; returns n_G, the wave plane waves with g2kin <=
// cutoff over all processes (G = 0 among them).
int plane_wave_count(double cutoff);

// numpw += 2 (n_G - 1).
void update_numwp(int& numpw, double cutoff);

// Appends the plane waves up to cutoff as columns numpw + 1 .. (basis has numpw_max columns) and
// orthonormalizes columns 1 .. numpw; numpw the size kept.
void o_extra_pw(fview<cplx, 2> basis, int& numpw, int numpw_max, double cutoff);

// Writes "wiwjwfc_red" from basis(:, 1 .. numpw) (the file is rewritten from the start); with
// l_pbc appends the G = 0 record and numpw += 1. lcutoff, ecutoff shape the "NGM MAX:" line.
void o_basis_write(int& numpw, fview<const cplx, 2> basis, bool lcutoff, double ecutoff,
                   bool l_pbc);

// The reader next to the writer. Words of one record of this process.
int basis_record_words();
// Opens this process's "wiwjwfc_red" through diropn and returns the unit; close it with
// file_units::close. A missing file is created empty: the first record read stops with davcio's
// read error.
int open_basis_file();
// Record i into record (max(max_ngm, 1) coefficients).
void read_basis_record(int unit, int i, fview<cplx, 1> record);
// The wave-sphere coefficients of a record: x(ig) = record entry of G vector igk(ig) (zero
// beyond max_ngm).
void basis_record_to_wave(fview<const cplx, 1> record, fview<cplx, 1> x);

// Whole files by name, for tools reading every process's file on one process. total_words: the
// record words of all files together (2 sum_p max(max_ngm_p, 1)); the record count follows from
// the total size. records[p][i] = record i + 1 of file p.
struct basis_files {
  int count = 0;
  std::vector<std::vector<std::vector<cplx>>> records;
};
basis_files read_basis_files(const std::vector<std::string>& paths, long total_words);

}  // namespace sorvane::wannier_gw
