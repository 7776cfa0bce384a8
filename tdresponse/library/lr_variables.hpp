// The state of the time-dependent response programs (echorec, echoeig, lossmere): the input
// values under the names of their namelist keys, the program flags, the band and record sizes,
// the ground-state orbitals in plane-wave and real-space form, the response vectors, the
// perturbations, the Lanczos coefficient stores and the projections of the orbitals.
//
// Orbital arrays have the plane-wave index (npwx * npol) fastest, then the band, then the
// response k point, then the component (1, 2) or the polarization; every index starts at 1.
// After lr_alloc_init band_set::nbnd counts the occupied bands the response treats and
// nbnd_total the bands of the ground-state run.
//
// The shared linear-response state of response/lr_state.hpp holds the rest: resp_k_count is
// qpoint::nksq, ikks/ikqs/eigqts/xq are qpoint's, becp1 is phus::becp1, nbnd_occ and alpha_pv
// are control_lr's, dpsi/dvpsi/dmuxc are eqv's, kq_orbitals and kq_gvec_index are
// eqv::evc_kq_storage and eqv::igkq_storage, int3 and int3_nc are phus's.
#pragma once

#include <array>
#include <complex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::lr_state {

using cplx = std::complex<double>;

inline constexpr std::size_t name_length = 256;

// Program flags, set by each driver before lr_readin.
inline bool eels = false;      // the loss program: k and k+q pairs, d0psi2, no revc0
inline bool davidson = false;  // the Davidson program
// The shared response code runs for a time-dependent response (the Sternheimer operator then
// takes the orbitals of the k point itself as its k+q orbitals).
inline bool td_response_run = false;

// Namelist lr_input.
inline bool restart = false;
inline int restart_step = 501;
inline int lr_verbosity = 1;
inline int test_case_no = 0;
inline double max_seconds = 1.0e7;  // kept on the I/O process only
inline int disk_io_level = 1;       // -1 with disk_io "reduced"

// Namelist lr_control.
inline int itermax = 500;
inline bool ltammd = false;
inline bool real_space = false;
inline int real_space_debug = 0;
inline bool lrpa = false;
inline int charge_response = 0;
inline bool tqr = false;
inline bool auto_rs = true;
inline bool no_hxc = false;
inline int n_ipol = 1;
inline bool project = false;
inline double scissor = 0.0;    // Ry
inline double ecutfock = -1.0;  // Ry
inline bool pseudo_hermitian = true;
inline bool d0psi_rs = false;
inline bool lshift_d0psi = true;
inline double q1 = 1.0, q2 = 1.0, q3 = 1.0;  // 2 pi / alat
inline std::string approximation = "TDDFT";

// Namelist lr_dav.
inline int num_eign = 1, num_init = 2, num_basis_max = 20;
inline double residue_conv_thr = 1.0e-4;
inline bool precondition = true, dav_debug = false;
inline double reference = 0.0;  // Ry
inline bool single_pole = false, sort_contr = true, diag_of_h = false;
inline double close_pre = 1.0e-5, broadening = 0.005;
inline bool print_spectrum = true;
inline double start = 0.0, finish = 1.0, step = 0.001;
inline bool if_check_orth = false, if_random_init = false, if_check_her = false;
inline int p_nbnd_occ = 10, p_nbnd_virt = 10;
inline bool poor_of_ram = false, poor_of_ram2 = false;
inline int max_iter = 100;
inline bool conv_assistant = false, if_dft_spectrum = false, lplot_drho = false;
inline double vccouple_shift = 0.0;

// Namelist lr_post (the charge-response state).
inline double omeg = 0.0;   // Ry
inline double epsil = 0.0;  // Ry
inline int w_t_npol = 1;
inline int plot_type = 1;
inline int itermax_int = 0;
inline int sum_rule = -99;
inline std::string coef_input_base;  // tmp_dir + beta_gamma_z_prefix + ".beta_gamma_z."

// Derived.
inline int current_pol = 1;
inline std::string coef_suffix = ".beta_gamma_z.";  // "-stage2.beta_gamma_z." after lr_post
inline std::string loss_tmp_dir;                    // loss program: tmp_dir + "tmp_eels/"

// Sizes.
inline int nbnd_total = 0;
inline long orbital_block_size = 0;  // resp_k_count * nbnd * npwx * npol
inline long wfc_record_words = 0;    // complex numbers of a wavefunction-file record
inline long d0psi_record_words = 0;  // 8-byte words of a d0psi record
inline long restart_record_words = 0;
inline bool lr_exx = false;
inline constexpr int d0psi_unit = 20;
inline constexpr int wfc_unit = 28;  // the ground-state wavefunction file while it is read
inline int current_iter = 0;
// Steps held in the coefficient stores per row (a chain that broke down keeps its own length;
// 0 for a chain not run) and whether a chain ended at a breakdown of the recursion.
inline std::array<int, 3> chain_steps{};
inline bool chain_breakdown = false;
inline std::array<double, 3> norm0{};

// Arrays.
inline farray<cplx, 3> evc0, sevc0;               // (npwx npol, nbnd, resp_k_count | nks)
inline farray<cplx, 3> evc0_virt, sevc0_virt;     // (npwx, nbnd_total - nbnd_occ(1), nks)
inline farray<cplx, 3> f, r;                      // (nbnd, nbnd_total - nbnd, n_ipol)
inline farray<cplx, 4> evc1_old, evc1, evc1_new;  // (npwx npol, nbnd, resp_k_count, 2)
inline farray<cplx, 3> sevc1_new, sevc1;          // (npwx npol, nbnd, resp_k_count)
inline farray<cplx, 4> d0psi, d0psi2;             // (npwx npol, nbnd, resp_k_count, n_ipol)
inline farray<cplx, 3> tg_revc0;                  // (tg_nnr * ntg, nbnd, resp_k_count)
inline farray<cplx, 3> revc0;    // (smooth nnr, nbnd, resp_k_count): bands i, i+1 in column i
inline farray<double, 2> rho_1;  // (dense nnr, nspin_mag)
inline farray<double, 2> alpha_store, beta_store, gamma_store;  // (n_ipol, itermax)
inline farray<cplx, 3> zeta_store;                              // (n_ipol, n_ipol, itermax)
inline farray<double, 2> becp_1;                                // (nkb, nbnd)
inline farray<double, 2> becp1_virt;                            // (nkb, nbnd_total - nbnd)
inline farray<int, 2> cube_save;                                // (dense nnr, 3)

// Charge-response arrays that lr_alloc_init sizes.
inline farray<cplx, 2> chi;                                // (3, 3)
inline farray<double, 1> w_t_beta_store, w_t_gamma_store;  // (itermax_int)
inline farray<cplx, 2> w_t_zeta_store;                     // (w_t_npol, itermax_int)
inline double w_t_start_norm = 0.0;  // norm of the first stage's starting Lanczos vector
inline farray<cplx, 1> w_t;          // (itermax_int)
inline bool resonance_mode = false;  // the response weights resonate: the summed density is complex
inline farray<double, 2> rho_1_tot;
inline farray<cplx, 2> rho_1_tot_im;

// The matrices of S^-1 kept between calls (lr_sm1_psi, lr_sm1_psiq).
inline farray<double, 2> bbg;  // (nkb, nkb) Gamma point
inline farray<cplx, 3> bbk;    // (nkb, nkb, resp_k_count) the k+q points of a loss run
inline bool sm1_first_call = true;

}  // namespace sorvane::lr_state

namespace sorvane {

// The fields of the response state are allocated and released only through these helpers,
// which keep a register of what is allocated: an array without elements has no storage, yet a
// response array with a zero-length dimension (no virtual bands) is allocated all the same.
void lr_mark_allocated(const void* field, bool allocated);
bool lr_is_allocated(const void* field);
[[noreturn]] void lr_allocation_fault(std::string_view name);
[[noreturn]] void lr_deallocation_fault(std::string_view name);
// A size that cannot be represented (overflow) or memory that is not there.
[[noreturn]] void lr_memory_fault(std::string_view name, bool overflow);

// "about X GB", for the messages of those checks.
std::string lr_gigabytes(double bytes);

// Allocates a field with its name, elements zeroed: an allocated field stops the run
// ("Attempting to allocate already allocated variable '<name>'").
template <class T, int R, class... B>
void lr_allocate(farray<T, R>& a, std::string_view name, B... bounds) {
  if (lr_is_allocated(&a) || a.allocated()) lr_allocation_fault(name);
  try {
    a.allocate(fbounds(bounds)...);
  } catch (const std::bad_array_new_length&) {
    lr_memory_fault(name, true);
  } catch (const std::length_error&) {
    lr_memory_fault(name, true);
  } catch (const std::bad_alloc&) {
    lr_memory_fault(name, false);
  }
  lr_mark_allocated(&a, true);
}

template <class T, int R>
bool lr_allocated(const farray<T, R>& a) {
  return lr_is_allocated(&a) || a.allocated();
}

// Frees a field when it is allocated.
template <class T, int R>
void lr_release(farray<T, R>& a) {
  a.deallocate();
  lr_mark_allocated(&a, false);
}

// Frees a field that must be allocated: "Attempt to DEALLOCATE unallocated '<name>'" otherwise.
template <class T, int R>
void lr_release_strictly(farray<T, R>& a, std::string_view name) {
  if (!lr_allocated(a)) lr_deallocation_fault(name);
  lr_release(a);
}

}  // namespace sorvane
