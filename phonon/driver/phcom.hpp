// Module-level state of the phonon program: the input switches under the names of the namelist
// inputph, the q-point plan, and the arrays of the q point being computed. Texts are held
// blank-padded to their declared length (fixed_text), as the restart files write them.
//
// Lifetimes: the input and the derived switches live for the whole run (set by phq_readin);
// the arrays of qpoint, eqv, modes, dynmat, efield_mod, phus, units_ph, ramanm and the per-q
// parts of el_phon exist from allocate_phq to deallocate_phq (one q point); partial and the
// electron-phonon bookkeeping from allocate_part to deallocate_part (the run).
#pragma once

#include <array>
#include <complex>
#include <string>

#include "platform/farray.hpp"
#include "pseudo/becmod.hpp"
#include "response/lr_state.hpp"
#include "response/lr_symm_base.hpp"
#include "response/setup_dgc.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace ph_lengths {
inline constexpr std::size_t name = 256;  // file and directory names
inline constexpr std::size_t title = 75;
inline constexpr std::size_t electron_phonon = 12;
inline constexpr std::size_t stopped_in = 10;
inline constexpr std::size_t rap_name = 15;  // mode-symmetry labels
inline constexpr std::size_t star_basis = 10;
}  // namespace ph_lengths

// Switches of the run: the namelist values after the reader's derivations, and the run status.
namespace control_ph {
inline constexpr int iverbosity_unset = 1234567;  // iverbosity not given in the input
inline double tr2_ph = 1.0e-12;                   // response convergence threshold
inline std::array<double, 100> alpha_mix{0.7};    // mixing factor of each iteration
inline int niter_ph = 100, nmix_ph = 4;
inline int iverbosity = 0;          // 0 or 1
inline double max_seconds = 1.0e7;  // s
inline bool epsil = false, trans = true, zue = false, zeu = true;
inline bool reduce_io = false, ldisp = false, recover = false, asr = false;
using control_lr::lrpa;  // response/lr_state.hpp
inline bool lnoloc = false, ldiag = false, search_sym = true, lqdir = false;
inline bool only_init = false, only_wfc = false, qplot = false, low_directory_check = false;
inline int& modenum = lr_symm_base::modenum;  // one mode of the run, 0: all
inline int start_irr = 0, last_irr = -1000, start_q = 1, last_q = -1000;
inline int nk1 = 0, nk2 = 0, nk3 = 0, k1 = 0, k2 = 0, k3 = 0;
inline std::string outdir = fixed_text("./", ph_lengths::name);
inline std::string title = fixed_text("", ph_lengths::title);
inline bool lgamma_gamma = false;       // the Gamma tricks (real arithmetic) are used
inline bool noncolin_magnetic = false;  // the saved run is noncollinear and magnetic
inline bool new_k_grid = false;         // the input asked for another k grid than the save's
// Directories: tmp_dir as the input gave it, the phonon scratch directory of this image
// (saved_tmp_dir + "_ph" + image + "/"), and where the bands of the current q live.
inline std::string saved_tmp_dir = fixed_text("", ph_lengths::name);
inline std::string phonon_dir = fixed_text("", ph_lengths::name);
inline std::string q_dir = fixed_text("", ph_lengths::name);
// Run status: where the run stopped and its code; the code read back on recovery.
inline std::string stopped_in = fixed_text("no_recover", ph_lengths::stopped_in);
inline int recover_code = 0;
inline int recover_code_read = -1000;
inline bool recover_file_found = false, restart_file_found = false;
inline bool patterns_on_file = false;
inline int current_iq = 0;
inline bool nscf_bands_computed = false;
inline bool q_all_done = false;     // everything the run computes at the current q is done
inline bool scf_converged = false;  // the response cycle of the current representation converged
// Stem of the history file of the response-potential mixing; blank keeps it in memory.
inline std::string mixing_file = fixed_text("", ph_lengths::name);
}  // namespace control_ph

// Raman and electro-optic switches and the thresholds of the electric-field terms.
namespace ramanm {
inline bool lraman = false, elop = false;
inline double eth_rps = 1.0e-9, eth_ns = 1.0e-12, dek = 1.0e-3;
inline farray<double, 4> ramtns;          // (3, 3, 3, nat) Raman tensor
inline std::array<double, 27> eloptns{};  // (3, 3, 3) electro-optic tensor
inline bool done_lraman = false, done_elop = false;
}  // namespace ramanm

// Output files.
namespace output {
inline std::string fildyn = fixed_text("phondisp", ph_lengths::name);
inline std::string fildvscf = fixed_text("", ph_lengths::name);
inline std::string fildrho = fixed_text("", ph_lengths::name);
inline std::string fildvscf_base = fixed_text("", ph_lengths::name);  // Wannier, yambo, dvscf
inline bool dyn_xml = false;                                          // dynamical matrices in XML
}  // namespace output

// Electron-phonon mode and its settings.
namespace el_phon {
inline std::string electron_phonon = fixed_text("", ph_lengths::electron_phonon);
inline bool elph = false, elph_simple = false, elph_wannier = false;
inline bool elph_yambo = false, dvscf_yambo = false;
inline int elph_nbnd_min = 1, elph_nbnd_max = 0, el_ph_ngauss = 1, el_ph_nsigma = 30;
inline double el_ph_sigma = static_cast<double>(0.02f);  // Ry; the single-precision 0.02
inline farray<std::complex<double>, 4> el_ph_mat;        // (nbnd, nbnd, nksq, 3nat)
inline farray<bool, 1> comp_elph, done_elph;             // (1:3nat), with elph
// Electron-phonon elements of one representation: (nbnd, nbnd, nksq, npe) of this pool, and of
// all pools (nksqtot) as the restart files hold them.
inline farray<std::complex<double>, 4> el_ph_mat_rec, el_ph_mat_rec_col;
// The refolding of k + q in the Wannier mode (phq_init builds them, ep_matrix_element_wannier
// frees them): xk_gamma (3, nksqtot) the k points of all pools; for this pool's pairs ik the
// point kpq(ik) of xk_gamma equivalent to k + q, the G vector g_kpq(:, ik) (crystal) with
// k + q = xk_gamma(kpq) + G and its place igqg(ik) in this process's G list (0 elsewhere).
inline farray<double, 2> xk_gamma;
inline farray<int, 1> kpq, igqg;
inline farray<int, 2> g_kpq;
inline int npwq_refolded = 0;         // plane waves of the last refolded k + q
inline farray<int, 1> igkq_refolded;  // (npwx) and their list
}  // namespace el_phon

// Frequencies of the polarizability.
namespace freq_ph {
inline bool fpol = false;
inline int nfreq = 1;
inline farray<double, 1> fiu;    // (nfreq) Ry
inline farray<double, 3> polar;  // (3, 3, nfreq)
inline int current_iu = 1;       // the frequency being computed (the status file's CURRENT_IU)
inline bool done_fpol = false;   // every frequency is done
}  // namespace freq_ph

// Writing of the response density and potential for the whole star of q.
namespace dfile_star {
struct open_star_descriptor {
  bool open = false;
  bool pat = false;
  std::string dir = fixed_text("", ph_lengths::name);
  std::string basis = fixed_text("modes", ph_lengths::star_basis);
  std::string ext = fixed_text("", ph_lengths::name);
};
inline open_star_descriptor drho_star{.pat = true, .ext = fixed_text("drho", ph_lengths::name)};
inline open_star_descriptor dvscf_star{.ext = fixed_text("dvscf", ph_lengths::name)};
}  // namespace dfile_star

// The q-point plan (filled by the planning; qplot lists are read by phq_readin).
namespace disp {
inline int nq1 = 0, nq2 = 0, nq3 = 0;
inline int nqs = 0;
inline farray<double, 2> x_q;                                    // (3, nqs) Cartesian, 2 pi / alat
inline farray<double, 1> wq;                                     // (nqs)
inline farray<bool, 1> lgamma_iq, comp_iq, done_iq, done_bands;  // (nqs)
inline farray<int, 1> irr_iq, nsymq_iq, wan_index_dyn;           // (nqs)
inline farray<int, 2> npert_irr_iq;                              // (3nat, nqs)
inline farray<bool, 2> comp_irr_iq, done_irr_iq;                 // (0:3nat, nqs)
inline farray<bool, 2> done_elph_iq;                             // (3nat, nqs)
inline farray<bool, 1> done_iu, comp_iu;                         // (nfreq)
inline farray<double, 2> omega_disp;                             // (3nat, nqs), with qplot
inline farray<double, 3> gamma_disp;  // (3nat, el_ph_nsigma, nqs), with elph_simple
}  // namespace disp

// The current q point and the response k points of this pool.
namespace qpoint {
// xq, lgamma, nksq, nksqtot, ikks, ikqs, eigqts: response/lr_state.hpp
inline farray<double, 2> xk_col;  // (3, nkstot) k points of all pools
}  // namespace qpoint

// Which representations and atoms the run computes.
namespace partial {
inline farray<bool, 1> comp_irr, done_irr;  // (0:3nat)
inline farray<int, 1> atomo;                // (nat) the atoms to displace
inline int nat_todo = 0, nat_todo_input = 0;
inline bool all_irreps_requested = false;  // every representation of the q point is computed
}  // namespace partial

// Displacement patterns and representations of the current q.
namespace modes {
inline farray<std::complex<double>, 2> u;        // (3nat, 3nat)
inline farray<int, 1> npert;                     // (3nat) dimension of each representation
inline int nirr = 0;                             // number of representations
inline int npertx = 0;                           // npert_max: the largest dimension
inline int& nsymq = lr_symm_base::nsymq;         // order of the small group of q
inline bool& minus_q = lr_symm_base::minus_q;    // an operation of the crystal sends q to -q + G
inline int nmodes = 0;                           // 3 nat
inline farray<std::string, 1> name_rap_mode;     // (3nat) 15 characters
inline farray<int, 1> num_rap_mode;              // (3nat)
inline farray<std::complex<double>, 4> rep_sym;  // (npertx, npertx, 48, 3nat)
inline farray<std::complex<double>, 3> rep_sym_minus_q;  // (npertx, npertx, 3nat)
inline farray<double, 3> rtau;                           // (3, 48, nat)
// Classes of symmetry-equivalent sites.
inline farray<int, 1> has_equivalent;  // (nat) 1: an earlier atom is equivalent
inline farray<int, 1> with_symmetry;   // (3nat)
inline farray<int, 1> n_equiv_atoms;   // (nat)
inline farray<int, 2> equiv_atoms;     // (nat, nat)
inline int n_diff_sites = 0;           // classes of equivalent sites
inline int asr_atom = 0;               // its displacements follow from the sum rule (0: none)
inline farray<double, 2> m_loc;        // (3, nat) local magnetic moments
}  // namespace modes

namespace dynmat {
inline farray<std::complex<double>, 2> dyn, dyn_rec, dyn00;  // (3nat, 3nat)
inline farray<double, 1> w2;                                 // (3nat) squared frequencies
}  // namespace dynmat

namespace efield_mod {
inline farray<double, 3> zstareu;                               // (3, 3, nat)
inline farray<std::complex<double>, 2> zstareu0;                // (3, 3nat)
inline farray<double, 3> zstarue;                               // (3, nat, 3)
inline farray<std::complex<double>, 2> zstarue0, zstarue0_rec;  // (3nat, 3)
inline std::array<double, 9> epsilon{};                         // (3, 3) dielectric tensor
inline bool done_epsil = false, done_start_zstar = false, done_zeu = false, done_zue = false;
}  // namespace efield_mod

// Bands, response bands and potentials of the current q. At q = 0 evc_kq and igkq point at
// the storage of evc and igk; otherwise at evc_kq_storage and igkq_storage.
namespace eqv {
// evc_kq, igkq, npw_kq, their storage, dvpsi, dpsi, dmuxc: response/lr_state.hpp
inline farray<double, 2> vlocq;  // (ngm, ntyp)
inline farray<double, 2> eprec;  // (nbnd, nksq)
// (nnr dense, nspin_mag, npe) the response density of the representation being solved,
// allocated and freed around it by the response driver.
inline farray<std::complex<double>, 3> drhoscfs;
}  // namespace eqv

// Ultrasoft and PAW integrals and projections of the current q.
namespace phus {  // int3, int3_nc, int3_paw, dpqq, dpqq_so, becp1, bec_work: response/lr_state.hpp
using cplx = std::complex<double>;
inline farray<cplx, 5> int1;                // (nhm, nhm, 3, nat, ndc)
inline farray<cplx, 5> int2;                // (nhm, nhm, 3, nat, nat)
inline farray<cplx, 4> becsumort;           // (nhm(nhm+1)/2, nat, nspin, 3nat)
inline farray<cplx, 5> int4;                // (nhm(nhm+1)/2, 3, 3, nat, ndc)
inline farray<cplx, 5> int5;                // (nhm(nhm+1)/2, 3, 3, nat, nat)
inline farray<cplx, 5> int1_nc;             // (nhm, nhm, 3, nat, nspin)
inline farray<cplx, 6> int4_nc;             // (nhm, nhm, 3, 3, nat, nspin)
inline farray<cplx, 4> becsum_nc;           // (nhm(nhm+1)/2, nat, npol, npol)
inline farray<cplx, 5> alphasum_nc;         // (nhm(nhm+1)/2, 3, nat, npol, npol)
inline farray<cplx, 6> int2_so;             // (nhm, nhm, 3, nat, nat, nspin)
inline farray<cplx, 7> int5_so;             // (nhm, nhm, 3, 3, nat, nat, nspin)
inline farray<double, 4> alphasum;          // (nhm(nhm+1)/2, 3, nat, ndc)
inline farray<becmod::bec_type, 2> alphap;  // (3, nksq)
}  // namespace phus

// Which work data of a k point is kept on file.
namespace units_ph {
inline farray<bool, 1> this_dvkb3_is_on_file;   // (nksq), ultrasoft runs
inline farray<bool, 2> this_pcxpsi_is_on_file;  // (nksq, 3)
}  // namespace units_ph

// Core-charge change and the kernels of the gradient-corrected response of the current q.
namespace nlcc_ph {
inline farray<std::complex<double>, 2> drc;   // (ngm, ntyp), with core_correction_present
inline bool core_correction_present = false;  // some species has a nonlinear core correction
}  // namespace nlcc_ph
// gc_lr (dvxc_rr, dvxc_sr, dvxc_ss, dvxc_s, grho, segni, vsgga): response/setup_dgc.hpp.

// The values a q point changes, kept as the input gave them.
namespace save_ph {
inline farray<int, 1> atomo_save;
inline int nat_todo_saved = 0;
inline bool search_sym_saved = true;
// Allocates atomo_save (it must not be allocated) and copies atomo, nat_todo and search_sym.
void save_ph_input_variables();
// Gives atomo, nat_todo, tmp_dir and search_sym their saved values back.
void restore_ph_input_variables();
// Frees atomo_save, which must be allocated.
void clean_input_variables();
}  // namespace save_ph

}  // namespace sorvane
