/*
 * Returns the whole shared state of the atomic code to its starting point, so that one input
 * leaves nothing behind for the next. Scalars and texts are cleared in place, while arrays are
 * replaced by new ones of fixed shape, which removes old values and any changed bounds together. A
 * few large or optional arrays are released instead and stay empty until a run needs them. The
 * functional registry lives in another namespace and is put back last through reset_functional.
 */
#include "atomic/state/atomic_state.hpp"

#include "atomic/generation/atomic_paw.hpp"
#include "xc/funct.hpp"

namespace sorvane::atomic_state {

namespace {

// The functional registry as a fresh process holds it: nothing set, nothing locked.
void reset_functional() {
  funct::dft = "not set";
  // The indices go to -1 and not 0, so that an unset functional stays distinct from one whose
  // index is 0.
  funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
  funct::isgradient = funct::ismeta = funct::isnonlocc = funct::ishybrid = false;
  funct::has_finite_size_correction = false;
  funct::exx_fraction = funct::screening_parameter = funct::gau_parameter = 0.0;
  funct::exx_started = false;
  funct::finite_size_cell_volume = -1.0;
  funct::finite_size_cell_volume_set = false;
  funct::discard_input_dft = false;
  funct::dft_defined = false;
}

}  // namespace

// The arrays are declared without a shape, so this has to run before the first input too, not only
// between two inputs. A variable added to the header needs a line here, or its value survives into
// the next run.
void reset() {
  zed = beta = tr2 = 0.0;
  iswitch = nld = 0;
  rlderiv = eminld = emaxld = deld = rpwe = 0.0;
  lsd = rel = isic = latt = 0;
  title.clear();
  verbosity.clear();
  prefix.clear();
  lsmall = false;
  rytoev_fact = cau_fact = 0.0;
  vdw = noscf = write_coulomb = relpert = false;
  file_charge.clear();
  max_out_wfc = 0;

  pseudotype = 0;
  tm = false;
  rho0 = zval = 0.0;
  lloc = 0;
  nlcc = new_core_ps = false;
  rcore = rcloc = 0.0;
  author.clear();
  which_augfun.clear();
  lpaw = lnc2paw = rmatch_augfun_nc = false;
  rmatch_augfun = 0.0;
  // Looping over pointers clears the strings themselves; a list of plain values would clear only
  // copies.
  for (std::string* f :
       {&file_pseudopw, &file_screen, &file_core, &file_beta, &file_chi, &file_qvan, &file_potscf,
        &file_wfcaegen, &file_wfcncgen, &file_wfcusgen, &file_recon, &file_pseudo})
    f->clear();
  lsave_wfc = lgipaw_reconstruction = use_paw_as_gipaw = false;
  nconf = 0;
  frozen_core = false;
  lsdts = farray<int, 1>(nconf_max);
  ecutmin = ecutmax = decut = rm = rcutv = 0.0;

  nspin = 0;
  radial_grids::deallocate_radial_grid(grid);
  radial_grids::nullify_radial_grid(grid);
  // Set by hand after the grid is released, so that no mesh parameter of the previous atom
  // remains.
  grid.xmin = grid.rmax = grid.zmesh = grid.dx = 0.0;
  iter = 0;
  eps0 = 0.0;
  npte = 0;
  // Same bounds as set_sl3 gives for lmaxx: 0 to 6 in each index, 343 entries.
  sl3 = farray<double, 3>({0, 2 * lmaxx}, {0, 2 * lmaxx}, {0, 2 * lmaxx});
  // The one scalar of the state that starts at 1; zeroing it along with the rest would change its
  // start value.
  vw_lambda = 1.0;

  nwf = 0;
  el = farray<std::string, 1>(nwf_max);
  nn = farray<int, 1>(nwf_max);
  ll = farray<int, 1>(nwf_max);
  isw = farray<int, 1>(nwf_max);
  oc = farray<double, 1>(nwf_max);
  jj = farray<double, 1>(nwf_max);
  core_state = farray<bool, 1>(nwf_max);

  enl = farray<double, 1>(nwf_max);
  psi = farray<double, 3>(ndmx, 2, nwf_max);
  for (farray<double, 1>* a : {&vnuc, &vxt, &vh, &exc, &excgga, &rhoc, &vtau})
    *a = farray<double, 1>(ndmx);
  for (farray<double, 2>* a : {&vpot, &vnew, &vxc, &vx, &rho, &rhov, &tau})
    *a = farray<double, 2>(ndmx, 2);
  eig_shift = farray<double, 1>(2);
  nelec = 0.0;
  // Released and not reshaped, because these four exist only while an all-electron run applies the
  // self-interaction correction.
  vsic.deallocate();
  vsicnew.deallocate();
  vhn1.deallocate();
  egc.deallocate();
  for (farray<double, 1>* a : {&evel, &edar, &eso}) *a = farray<double, 1>(nwf_max);

  etot = ekin = ekinc = ekinv = ekinc0 = 0.0;
  encl = enclc = enclv = 0.0;
  ehrt = ehcc = ehcv = ehvv = 0.0;
  ecxc = evxt = esich = esicxc = etotfc = 0.0;
  etots = epseu = ecc = etot0 = etots0 = 0.0;

  nwfs = 0;
  els = farray<std::string, 1>(nwfs_max);
  for (farray<int, 1>* a : {&nns, &lls, &isws, &ae_state}) *a = farray<int, 1>(nwfs_max);
  for (farray<double, 1>* a : {&ocs, &jjs, &enls, &rcut, &rcutus}) *a = farray<double, 1>(nwfs_max);
  new_state = farray<bool, 1>(nwfs_max);
  lmax = loc_state = nproj = nlc = nnl = 0;

  for (farray<int, 1>* a : {&ik, &ikus, &ikk}) *a = farray<int, 1>(nwfs_max);
  for (farray<double, 2>* a : {&psi_gen, &psi_gen_small, &phi_ps, &phi_nc, &chi_ps, &beta_ps})
    *a = farray<double, 2>(ndmx, nwfs_max);
  bmat = farray<double, 2>(nwfs_max, nwfs_max);
  qq = farray<double, 2>(nwfs_max, nwfs_max);
  qfunc = farray<double, 3>(ndmx, nwfs_max, nwfs_max);
  qfunc_ps.deallocate();
  dcoef = farray<double, 3>(nwfs_max, nwfs_max, 2);
  // The middle index is l itself and starts at 0, unlike the state and spin indices, which start
  // at 1.
  vsemilocal = farray<double, 3>(ndmx, {0, 3}, 2);
  for (farray<double, 1>* a : {&vloc_ps, &rho_core, &rho_core_paw}) *a = farray<double, 1>(ndmx);
  rho_ps = farray<double, 2>(ndmx, 2);
  vtot_ps = farray<double, 2>(ndmx, 2);
  ecutwfc_est = ecutrho_est = 0.0;
  paw_type::deallocate_pseudo_paw(pawset);
  // The old dataset is released first, then a default one replaces every remaining field. Its grid
  // is nullified last because the assignment has just overwritten that member.
  pawset = paw_type::paw_t{};
  radial_grids::nullify_radial_grid(pawset.grid);
  paw_energy = farray<double, 2>(5, 3);
  // These values are held by the PAW module and not in this namespace, so they need their own
  // call.
  atomic_paw::reset_shape_values();
  gipaw_ae_wfc = farray<double, 2>(ndmx, nwf_max);
  gipaw_ps_wfc = farray<double, 2>(ndmx, nwfs_max);

  nwfts = farray<int, 1>(nconf_max);
  elts = farray<std::string, 2>(nwfs_max, nconf_max);
  for (farray<int, 2>* a : {&nnts, &llts, &iswts, &ae_state_ts})
    *a = farray<int, 2>(nwfs_max, nconf_max);
  for (farray<double, 2>* a : {&octs, &jjts, &enerts, &rcutts, &rcutusts})
    *a = farray<double, 2>(nwfs_max, nconf_max);

  nwf_test = 0;
  el_test = farray<std::string, 1>(nwfs_max);
  for (farray<int, 1>* a : {&nn_test, &ll_test, &isw_test, &ae_state_test})
    *a = farray<int, 1>(nwfs_max);
  for (farray<double, 1>* a : {&oc_test, &jj_test, &enl_test, &rcut_test, &rcutus_test})
    *a = farray<double, 1>(nwfs_max);
  phi_test = farray<double, 2>(ndmx, nwfs_max);

  // atomforge_setup rebuilds the first five from prefix; file_tests is not among the names it
  // sets.
  for (std::string* f : {&file_wavefunctions, &file_wavefunctionsps, &file_logder, &file_logderps,
                         &file_pwe, &file_tests})
    f->clear();

  reset_functional();
}

}  // namespace sorvane::atomic_state
