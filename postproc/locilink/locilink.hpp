// locilink: the input files of the Wannier-function program Wannier90 from a saved run (the
// .nnkp set-up read and checked, the .mmn overlaps, the .amn projections on trial orbitals, the
// .eig energies and the UNK periodic parts). The state shared by its operations.
#pragma once

#include <array>
#include <complex>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::locilink_state {

// Input switches of the namelist inputpp (outdir stays in the main program).
inline std::string prefix, spin_component = "none", wan_mode = "standalone", seedname = "wannier";
inline bool write_unk = false, write_amn = true, write_mmn = true, write_spn = false;
inline bool wvfn_formatted = false, reduce_unk = false, write_unkg = false;
inline bool write_uhu = false, write_uiu = false;
inline bool spn_formatted = false, uhu_formatted = false, uiu_formatted = false;

// Selected k points: Wannier index ik (1..iknum) is run k point ik + k_first - 1.
inline int spin_sel = 0, k_first = 1, k_last = 0, iknum = 0;

// From the set-up file.
inline farray<double, 2> rlatt(3, 3), glatt(3, 3);  // column j = vector j (alat, 2 pi/alat)
inline int kpb_count = 0, kpb_count_max = 0;
inline constexpr int kpb_capacity = 12;
inline farray<int, 2> kpb;    // (iknum, neighbours) Wannier k index of each neighbour
inline farray<int, 3> g_kpb;  // (3, iknum, neighbours) shift in reciprocal-vector components
inline farray<int, 2> ig_;    // (iknum, neighbours) position of the shift in the local G list
                              // (0: not held here; -ig: held as -G in a Gamma-only run)
inline int guide_count = 0, wann_count = 0;
inline bool spinless_guides = false;
inline farray<double, 2> center_w;  // (3, guide_count) Cartesian, alat
inline farray<int, 1> l_w, mr_w, r_w;
inline farray<double, 2> zaxis, xaxis;  // (3, guide_count)
inline farray<double, 1> alpha_w;       // zona, inverse bohr
inline farray<int, 1> spin_eig;
inline farray<double, 2> spin_qaxis;        // (3, guide_count), unit length
inline farray<std::complex<double>, 2> gf;  // (npwx, guide_count) trial functions
inline farray<double, 2> csph;              // (16, guide_count)
inline int excluded_count = 0;              // distinct excluded bands
inline farray<bool, 1> excluded_band;       // (nbnd)
inline int num_bands = 0;                   // nbnd - excluded_count
inline int nnkp_unit = 0;

// Library mode: the inputs of the Wannier-function library (Wannier90's library interface),
// rows = vectors, Angstrom; the arrays it takes and the results it gives.
inline farray<double, 2> kpt_latt;                 // (3, iknum) crystal coordinates of the k points
inline farray<double, 2> atcart;                   // (3, nat) Angstrom
inline std::vector<std::string> atsym;             // nat labels of 3 characters
inline std::array<int, 3> mp_grid{};               // the Monkhorst-Pack grid of the k points
inline farray<std::complex<double>, 4> m_mat;      // (num_bands, num_bands, kpb_count, iknum)
inline farray<std::complex<double>, 3> a_mat;      // (num_bands, wann_count, iknum)
inline farray<double, 2> eigval;                   // (num_bands, iknum) eV
inline farray<std::complex<double>, 3> u_mat;      // (wann_count, wann_count, iknum)
inline farray<std::complex<double>, 3> u_mat_opt;  // (num_bands, wann_count, iknum)
inline farray<int, 2> lwindow;                     // (num_bands, iknum) Fortran logicals
inline farray<double, 2> wann_centers;             // (3, wann_count)
inline farray<double, 1> wann_spreads;             // (wann_count)
inline std::array<double, 3> spread_terms{};

}  // namespace sorvane::locilink_state

namespace sorvane {

// Whether the mode is "library" (wan_mode without its trailing blanks).
bool library_mode();

// Reads seedname.nnkp on the I/O process, checks lattice and k points against the loaded run,
// broadcasts the trial orbitals, neighbours and excluded bands, and finds every neighbour shift
// in the local G list (ig_). Collective over the image.
void read_nnkp();

// Positions the open set-up file after the line "begin <keyword>" (found = true), or rewinds it
// (found = false).
void scan_file_to(std::string_view keyword, bool& found);

// Library mode: the library's inputs from the loaded run (lattice, k points, atoms, mp_grid),
// then the neighbours, trial orbitals and excluded bands from the library's set-up
// (wannier_setup on the I/O process), checked and broadcast; the shifts located as by
// read_nnkp. Collective over the image. Without the library attached it stops after the inputs.
void setup_nnkp();

// mp_grid from kpt_latt: the k points must form a whole Monkhorst-Pack grid.
void find_mp_grid();

// Library mode: the result arrays, filled by the library's run (wannier_run, I/O process) and
// broadcast over the run.
void run_wannier();

// Library mode: frees m_mat, u_mat, u_mat_opt, a_mat and eigval.
void lib_dealloc();

// Every shift g_kpb(:, ik, n) located in this process's G list (ig_); a shift held by no process
// of the band group is fatal for `routine`.
void locate_neighbour_shifts(std::string_view routine);

// The .mmn file (library mode: m_mat): M_mn(k, b) = <u_mk | u_n,k+b> for every selected k
// point and neighbour.
void compute_mmn();

// csph: each trial orbital's rotated angular function on the 16 real harmonics up to l = 3.
void ylm_expansion();

// values(i) = the trial angular function (l, mr) in the direction of points(:, i).
void ylm_wannier(fview<double, 1> values, int l, int mr, fview<const double, 2> points, int np);

// Rows x/|x|, (z x x)/(|x||z|), z/|z|; fatal for short or non-orthogonal axes.
void set_u_matrix(const std::array<double, 3>& x, const std::array<double, 3>& z,
                  std::array<std::array<double, 3>, 3>& u);

// Fatal unless b is the inverse of the n x n matrix a (sum |b a - 1| <= 1e-8).
void check_inverse(int n, fview<const double, 2> a, fview<const double, 2> b);

// result(ig, l) for l = 0..lmax: 4 pi/sqrt(omega) int j_l(q r) R_r(r) r^2 dr at q = qnorm(ig)
// (inverse bohr), R the hydrogen-like radial function r (1..3) of diffusivity alpha.
void radialpart(int ng, fview<const double, 1> qnorm, double alpha, int r, int lmax,
                fview<double, 2> result);

// gf(:, 1..guide_count) for Wannier k point ik on its plane waves, each of unit norm.
void generate_guiding_functions(int ik);

// The spin factors (f1, f2) of a spinor trial orbital of eigenvalue e along the unit axis a:
// the up and down components of the spin state, so A = f1 <psi_1|g> + f2 <psi_2|g>. Axes
// within 1e-6 of +-z give the pure components.
std::array<std::complex<double>, 2> spinor_factors(const std::array<double, 3>& a, int e);

// The .amn file (library mode: a_mat): A_mn(k) = <psi_mk | g_n> for every selected k point and
// trial orbital.
void compute_amn();

// The .spn file of a noncollinear run: <psi_n|sigma_x,y,z|psi_m> for included n <= m.
void compute_spin();

// The .uHu (eV) and .uIu files: <u_m,k+b2|H_k|u_n,k+b1> and <u_m,k+b2|u_n,k+b1> for every
// selected k point and pair of its neighbours (norm-conserving, not Gamma-only).
void compute_orb();

// The wannier2sic mode: rotation(i, j, k) read from seedname.dat (one complex value per line,
// i outer, j, k over the run's k points inner, kpb_count lines skipped after each), W(:, m) =
// sum_n rotation(m, n, k) psi_n over the first wann_count bands of each selected k point, stored
// as record k (run index) of prefix.wan2sic + process suffix in the scratch directory (npwx *
// wann_count complex words, this process's plane waves in igk_k order, zero beyond npw). One
// summary line per k point. Fatal (routine "wan2sic"): wann_count above the bands of the run, a
// missing or short rotation file, a noncollinear run. Collective over the image.
void wan2sic();

// The .eig file (library mode: eigval): band energies in eV of the included bands.
void write_band();

// One UNK file per selected k point: the periodic parts on the smooth grid.
void write_plot();

// The .unkg file: the coefficients of every band at the Gamma point on the 32 parity vectors.
void write_parity();

namespace locilink_detail {
// " Created on <date> at <time>" padded to 60 characters: line 1 of the .mmn and .amn files.
std::string created_on();
// The progress line of a k loop: ik in 8 columns, a new line after every tenth index.
void progress(int ik);
// Ends a progress line that is still open after the last index.
void progress_end(int last);
// The progress of the spin and orbital matrices: ik in 8 columns on a line of its own.
void progress_line(int ik);
// The included bands in ascending order (num_bands entries).
std::vector<int> included_bands();
// Reads the wavefunctions of run k point irun into evc (npwx * npol, nbnd).
void read_bands(int irun, farray<std::complex<double>, 2>& evc);
}  // namespace locilink_detail

}  // namespace sorvane
