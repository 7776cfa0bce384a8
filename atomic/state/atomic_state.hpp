// The state of the atomic code: input, radial grid, the all-electron configuration and its
// solution, energies, generation states and results, test configurations and output names.
// Every operation of atomforge reads and writes these variables. Radial arrays have ndmx
// points, of which the grid's mesh are in use; energies are in Ry, lengths in bohr, radial
// densities are 4 pi r^2 n(r).
#pragma once

#include <string>

#include "atomic/state/paw_type.hpp"
#include "platform/farray.hpp"
#include "pseudo/radial_grids.hpp"

namespace sorvane::atomic_state {

inline constexpr int ndmx = 3500;
inline constexpr int nwf_max = 38;
inline constexpr int nwfs_max = 17;
inline constexpr int nconf_max = 10;
inline constexpr int lmaxx = 3;

// Text lengths of the character variables.
inline constexpr std::size_t file_name_length = 256;
inline constexpr std::size_t prefix_length = 240;

// ---- input values ----
inline double zed = 0.0;
inline double beta = 0.0;
inline double tr2 = 0.0;
inline int iswitch = 0;
inline int nld = 0;
inline double rlderiv = 0.0, eminld = 0.0, emaxld = 0.0, deld = 0.0, rpwe = 0.0;
inline int lsd = 0;
inline int rel = 0;
inline int isic = 0;
inline int latt = 0;
inline std::string title;
inline std::string verbosity;
inline std::string prefix;
inline bool lsmall = false;
inline double rytoev_fact = 0.0;
inline double cau_fact = 0.0;
inline bool vdw = false;
inline bool noscf = false;
inline std::string file_charge;
inline bool write_coulomb = false;
inline int max_out_wfc = 0;
inline bool relpert = false;
// inputp
inline int pseudotype = 0;
inline bool tm = false;
inline double rho0 = 0.0;
inline double zval = 0.0;
inline int lloc = 0;
inline bool nlcc = false;
inline bool new_core_ps = false;
inline double rcore = 0.0;
inline double rcloc = 0.0;
inline std::string author;
inline std::string which_augfun;
inline bool lpaw = false;
inline bool lnc2paw = false;
inline double rmatch_augfun = 0.0;
inline bool rmatch_augfun_nc = false;
inline std::string file_pseudopw, file_screen, file_core, file_beta, file_chi, file_qvan,
    file_potscf, file_wfcaegen, file_wfcncgen, file_wfcusgen, file_recon;
inline bool lsave_wfc = false;
inline bool lgipaw_reconstruction = false;
inline bool use_paw_as_gipaw = false;
// test
inline int nconf = 0;
inline std::string file_pseudo;
inline bool frozen_core = false;
inline farray<int, 1> lsdts;  // (nconf_max)
inline double ecutmin = 0.0, ecutmax = 0.0, decut = 0.0, rm = 0.0, rcutv = 0.0;

// ---- run values ----
inline int nspin = 0;
inline radial_grids::radial_grid_type grid;
inline int iter = 0;
inline double eps0 = 0.0;
inline int npte = 0;
inline farray<double, 3> sl3;  // (0:6, 0:6, 0:6)
inline double vw_lambda = 1.0;

// ---- all-electron configuration ----
inline int nwf = 0;
inline farray<std::string, 1> el;  // (nwf_max), labels such as 3D
inline farray<int, 1> nn, ll, isw;
inline farray<double, 1> oc, jj;
inline farray<bool, 1> core_state;

// ---- all-electron solution ----
inline farray<double, 1> enl;                                     // (nwf_max)
inline farray<double, 3> psi;                                     // (ndmx, 2, nwf_max)
inline farray<double, 1> vnuc, vxt, vh, exc, excgga, rhoc, vtau;  // (ndmx)
inline farray<double, 2> vpot, vnew, vxc, vx, rho, rhov, tau;     // (ndmx, 2)
inline farray<double, 1> eig_shift;                               // (2)
inline double nelec = 0.0;
// Only during an all-electron run with the self-interaction correction.
inline farray<double, 2> vsic;
inline farray<double, 1> vsicnew, vhn1, egc;
inline farray<double, 1> evel, edar, eso;  // (nwf_max)

// ---- energies, Ry ----
inline double etot = 0.0, ekin = 0.0, ekinc = 0.0, ekinv = 0.0, ekinc0 = 0.0;
inline double encl = 0.0, enclc = 0.0, enclv = 0.0;
inline double ehrt = 0.0, ehcc = 0.0, ehcv = 0.0, ehvv = 0.0;
inline double ecxc = 0.0, evxt = 0.0, esich = 0.0, esicxc = 0.0, etotfc = 0.0;
inline double etots = 0.0, epseu = 0.0, ecc = 0.0, etot0 = 0.0, etots0 = 0.0;

// ---- generation states ----
inline int nwfs = 0;
inline farray<std::string, 1> els;  // (nwfs_max)
inline farray<int, 1> nns, lls, isws, ae_state;
inline farray<double, 1> ocs, jjs, enls, rcut, rcutus;
inline farray<bool, 1> new_state;
inline int lmax = 0;
inline int loc_state = 0;
inline int nproj = 0;
inline int nlc = 0, nnl = 0;

// ---- generation results ----
inline farray<int, 1> ik, ikus, ikk;                                               // (nwfs_max)
inline farray<double, 2> psi_gen, psi_gen_small, phi_ps, phi_nc, chi_ps, beta_ps;  // (ndmx, 17)
inline farray<double, 2> bmat, qq;                                                 // (17, 17)
inline farray<double, 3> qfunc;                                                    // (ndmx, 17, 17)
// (ndmx, 17, 17, 0:6); 56 MB, so created by the generation that fills it.
inline farray<double, 4> qfunc_ps;
inline farray<double, 3> dcoef;                            // (17, 17, 2)
inline farray<double, 3> vsemilocal;                       // (ndmx, 0:3, 2)
inline farray<double, 1> vloc_ps, rho_core, rho_core_paw;  // (ndmx)
inline farray<double, 2> rho_ps, vtot_ps;                  // (ndmx, 2)
inline double ecutwfc_est = 0.0, ecutrho_est = 0.0;
inline paw_type::paw_t pawset;
// (5, 3): the PAW energy terms (double counting, E_H/2, E_xc, int v n, int vloc n) of the
// smooth, all-electron one-centre and pseudo one-centre charges of the last pseudo-atom.
inline farray<double, 2> paw_energy;
inline farray<double, 2> gipaw_ae_wfc;  // (ndmx, nwf_max)
inline farray<double, 2> gipaw_ps_wfc;  // (ndmx, nwfs_max)

// ---- test configurations ----
inline farray<int, 1> nwfts;         // (nconf_max)
inline farray<std::string, 2> elts;  // (17, 10)
inline farray<int, 2> nnts, llts, iswts, ae_state_ts;
inline farray<double, 2> octs, jjts, enerts, rcutts, rcutusts;

// ---- the configuration under test ----
inline int nwf_test = 0;
inline farray<std::string, 1> el_test;  // (nwfs_max)
inline farray<int, 1> nn_test, ll_test, isw_test, ae_state_test;
inline farray<double, 1> oc_test, jj_test, enl_test, rcut_test, rcutus_test;
inline farray<double, 2> phi_test;  // (ndmx, nwfs_max)

// ---- output file names ----
inline std::string file_wavefunctions, file_wavefunctionsps, file_logder, file_logderps, file_pwe,
    file_tests;

// Every variable back to its start value (zero, false, blank; vw_lambda 1), the arrays to
// their fixed shapes, the grid and the PAW dataset emptied, and the functional registry
// unlocked, so that one process can run several inputs in turn.
void reset();

}  // namespace sorvane::atomic_state
