/*
 * Binds the routines of the quasiprep stages to the slots of one table, so that the driver calls
 * them through std::function members and tests can put doubles in their place. Most bindings
 * forward their arguments unchanged; the others adapt them, turning integer flags into bools,
 * taking the spin 1 count out of an array or adding values from the run options. The hybrid and
 * Coulomb bindings also carry out ordered steps of their own. Data passes between calls through
 * module state such as evc, the exchange settings and the one custom-grid exchange record kept
 * here.
 */
#include "gw/stage_operations.hpp"

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "gw/bse_files.hpp"
#include "gw/coulomb_kernel.hpp"
#include "gw/dielectric_wings.hpp"
#include "gw/energies_xc.hpp"
#include "gw/exchange_custom.hpp"
#include "gw/exchange_energies.hpp"
#include "gw/fake_conduction.hpp"
#include "gw/global_self_lanczos.hpp"
#include "gw/go_wannier.hpp"
#include "gw/gw_run_options.hpp"
#include "gw/o_1psi.hpp"
#include "gw/pola_basis_lanczos.hpp"
#include "gw/pola_lanczos.hpp"
#include "gw/pola_partial.hpp"
#include "gw/self_basis_lanczos.hpp"
#include "gw/semicore_states.hpp"
#include "gw/wannier_uterms.hpp"
#include "gw/wfc_gamma_real.hpp"
#include "gw/write_pola_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/io_files.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane::wannier_gw {

namespace {

// The program's record of the exchange on the custom grids (verbose runs).
exchange_custom::exchange_cus fast_exchange;

}  // namespace

// Only binds: the lambdas capture nothing and look up options, evc and the other module state when
// they are called. The table can therefore be built during static initialization, before any input
// is read, and later changes of the options still take effect. A member added to the struct needs
// a binding here too, since calling an empty std::function throws std::bad_function_call.
stage_operations landed_stage_operations() {
  stage_operations t;
  t.max_ngm_set = [] { wannier_gw::max_ngm_set(); };
  t.calculate_vg0 = [] { wannier_gw::calculate_vg0(); };
  t.read_vg0 = [] { wannier_gw::read_vg0(); };
  t.read_wavefunctions = [](int is) {
    // The spin index is the record number and -1 selects reading. The record overwrites the shared
    // evc, so bindings that work on evc, such as energies_xc, see the spin read last.
    io_files::davcio(wavefunctions_module::evc, static_cast<int>(2 * pp_wfc::wfc_record_length),
                     pp_wfc::iunwfc, is, -1);
  };
  t.update_numwp = [](int& numw, double cutoff) { wannier_gw::update_numwp(numw, cutoff); };
  t.hybrid_setup = [] {
    // Set before the grid is initialized, so that the steps below find the new cutoff: a dual of 4
    // with ecutwfc 40 gives 160.
    exx_settings::ecutfock = options.exchange_fast_dual * gvecw::ecutwfc;
    exx::exx_grid_init();
    exx::exx_div_check();
    funct::stop_exx();
    // The exchange is switched off while its operator is built from the orbitals, and switched on
    // again just after.
    exx::exxinit();
    funct::start_exx();
    // Leaves k-point 1 as the current one, whatever the initialization above has set.
    kpoint_basis::current_kpoint = 1;
    if (funct::exx_is_active()) {
      // The potentials again, now with the exchange switched on.
      double ehart = 0, etxc = 0, vtxc = 0, eth = 0, charge = 0;
      // The sawtooth energy goes in as a local copy and the other energies land in locals that are
      // dropped, so the stored energy terms stay as they were; what is kept is the potential in
      // scf_state::v.
      double etotefield = scf_state::energy_terms.sawtooth_field;
      v_of_rho(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(),
               ehart, etxc, vtxc, eth, etotefield, charge, scf_state::v);
      // Must follow v_of_rho: it combines the local potential with the scf_state::v just renewed,
      // and vrs would otherwise still belong to the run without exchange.
      set_vrs(local_potential::vrs.view(), local_potential::vltot.view(),
              scf_state::v.r_space.view(), local_potential::kedtau.view(),
              scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr, spin_layout::nspin,
              gvecs::smooth_differs);
    }
  };
  // Repeats only the operator build for new orbitals. Cutoff, grid, exchange switch and potentials
  // are left as hybrid_setup made them, so that one has to run first.
  t.hybrid_exxinit = [] {
    exx::exxinit();
    kpoint_basis::current_kpoint = 1;
  };
  t.wfc_gamma_real = [](int mode, int is) { wannier_gw::wfc_gamma_real(mode, is); };
  t.write_wfc_plot = [](int mode) { wannier_gw::write_wfc_plot(mode); };
  t.energies_xc = [](fview<double, 1> e_xc, fview<double, 1> e_h, int is) {
    using wavefunctions_module::evc;
    wannier_gw::energies_xc(kpoint_basis::npwx, kpoint_basis::npw, band_set::nbnd, evc.view(), e_xc,
                            e_h, is);
  };
  t.write_energies_xc = [](fview<const double, 2> e_xc) { wannier_gw::write_energies_xc(e_xc); };
  t.go_wannier = [](double thr, int maxiter, int nbndv, int mode, int is) {
    wannier_gw::go_wannier(thr, maxiter, nbndv, mode, is);
  };
  t.write_wannier_matrix = [](fview<const double, 2> e_xc, fview<const double, 2> e_h, int is) {
    wannier_gw::write_wannier_matrix(e_xc, e_h, is);
  };
  t.read_wannier_matrix = [] { wannier_gw::read_wannier_matrix(); };
  t.rotate_wannier_gamma = [](fview<const double, 2> rot, int flag, int mode) {
    wannier_gw::rotate_wannier_gamma(rot, flag, mode);
  };
  t.fake_conduction_wannier = [](double cutoff, double threshold, fview<const cplx, 3> orbitals,
                                 bool frac, fview<const cplx, 3> ks, bool cond) {
    fake_cond_mod::fake_conduction_wannier(cutoff, threshold, orbitals, frac, ks, cond);
  };
  t.fake_conduction_real = [](double cutoff, double threshold, fview<const cplx, 3> orbitals,
                              bool frac, fview<const cplx, 3> ks, bool cond) {
    fake_cond_mod::fake_conduction_real(cutoff, threshold, orbitals, frac, ks, cond);
  };
  t.fake_conduction_wannier_real = [](double cutoff, double threshold) {
    fake_cond_mod::fake_conduction_wannier_real(cutoff, threshold);
  };
  t.free_fake_conduction = [] { fake_cond_mod::free_fake_conduction(); };
  // Only the spin 1 count is passed on: nbndv = (4, 3) hands over 4. The o_basis_init and o_bands
  // bindings do the same, while dft_exchange receives the whole array.
  t.evc_to_real = [](const farray<int, 1>& nbndv, fview<double, 2> orbitals) {
    wannier_gw::evc_to_real(nbndv(1), orbitals);
  };
  t.o_basis_init = [](int numw, fview<cplx, 2> basis, const farray<int, 1>& nbndv,
                      fview<double, 2> orbitals, double cutoff, int type) {
    // The conduction data are passed as an empty record, and the threshold is taken from the
    // options at the time of the call.
    wannier_gw::o_basis_init(numw, basis, nbndv(1), orbitals, cutoff, type, fcw_data{},
                             options.pmat_ethr);
  };
  // numw is a reference all the way through, so a change made by the routine reaches the driver's
  // count; o_basis_init takes it by value.
  t.o_bands = [](const farray<int, 1>& nbndv, fview<double, 2> orbitals, int& numw,
                 fview<cplx, 2> basis, double ethr, double cutoff, int type) {
    wannier_gw::o_bands(nbndv(1), orbitals, numw, basis, ethr, cutoff, type);
  };
  t.v_basis = [](int& numw, fview<cplx, 2> basis, double cutoff) {
    wannier_gw::v_basis(numw, basis, cutoff);
  };
  t.o_extra_pw = [](fview<cplx, 2> basis, int& numw, int numw_all, double cutoff) {
    wannier_gw::o_extra_pw(basis, numw, numw_all, cutoff);
  };
  t.o_basis_write = [](int& numw, fview<cplx, 2> basis, bool flag, double cutoff, bool periodic) {
    wannier_gw::o_basis_write(numw, basis, flag, cutoff, periodic);
  };
  t.wannier_uterms = [](int nset, int use_sqrt, int drop_g0, int kind, double cutoff) {
    // The first two flags become bools while kind stays an integer: (1, 0, 2) arrives as true,
    // false, 2.
    wannier_gw::wannier_uterms(nset, use_sqrt != 0, drop_g0 != 0, kind, cutoff);
  };
  t.write_vpot_matrix = [](fview<const double, 2> matrix, int selector) {
    wannier_gw::write_vpot_matrix(matrix, selector);
  };
  t.pola_partial = [](int numw, int is) { wannier_gw::pola_partial(numw, is); };
  t.pola_basis_lanczos = [](int nset, int n, int numw, int nsteps, int is) {
    wannier_gw::pola_basis_lanczos(nset, n, numw, nsteps, is);
  };
  t.pola_basis_lanczos_real = [](int nset, int n, int numw, int nsteps, int is) {
    wannier_gw::pola_basis_lanczos_real(nset, n, numw, nsteps, is);
  };
  t.global_pola_lanczos = [](int n, int n_eff, double s, int& global_size, int nsteps, int numw,
                             int is, bool ts_eigen) {
    wannier_gw::global_pola_lanczos(n, n_eff, s, global_size, nsteps, numw, is, ts_eigen);
  };
  t.self_basis_lanczos = [](int nset, int n, int numw, int nsteps, int is, bool full, int n_full) {
    wannier_gw::self_basis_lanczos(nset, n, numw, nsteps, is, full, n_full);
  };
  t.self_basis_lanczos_real = [](int nset, int n, int numw, int nsteps, int is) {
    wannier_gw::self_basis_lanczos_real(nset, n, numw, nsteps, is);
  };
  // The global threshold s_g_lanczos selects nothing in the self-energy basis.
  t.global_self_lanczos = [](int n, int n_eff, double s, int& global_size, int nsteps, int numw,
                             double /*s_g*/, int is, bool ts_eigen, int state, bool full) {
    wannier_gw::global_self_lanczos(n, n_eff, s, global_size, nsteps, numw, is, ts_eigen, state,
                                    full);
  };
  t.calculate_wing = [](int nset, int selector) { wannier_gw::calculate_wing(nset, selector); };
  t.dft_exchange = [](const farray<int, 1>& nbndv, int nbnds, int nset, fview<double, 2> e_x,
                      fview<const cplx, 3> orbitals) {
    wannier_gw::dft_exchange(nbndv, nbnds, nset, e_x, orbitals);
  };
  t.setup_exx_cus = [](int nspin, int m, const farray<int, 1>& nbndv, double scale, double cutoff,
                       double radius, fview<const cplx, 3> orbitals) {
    // The second count is read only with two spins, so an nbndv of one element is enough for nspin
    // 1: a count of 4 then gives {4, 0}.
    const int nv[2] = {nbndv(1), nspin == 2 ? nbndv(2) : 0};
    // Fills the record that dft_exchange_fast uses later, so this call has to come first.
    exchange_custom::setup_exx_cus(nspin, m, nv, orbitals, fast_exchange, scale, cutoff, radius);
  };
  // The two-dimensional view shares the memory of the orbitals and copies nothing. It relies on
  // the spin being the last, slowest index: with extents (1000, 8, 2) it covers the first 8000
  // elements.
  t.dft_exchange_fast = [](int ispin, int n, fview<const cplx, 3> orbitals) {
    // The states of spin 1: the first columns of the array.
    const fview<const cplx, 2> first(orbitals.data(), fbounds(orbitals.extent(1)),
                                     fbounds(orbitals.extent(2)));
    exchange_custom::dft_exchange_fast(ispin, n, first, fast_exchange);
  };
  t.free_memory_exx_cus = [] {
    // Both calls act on the shared record; after them setup_exx_cus has to fill it again before
    // the next dft_exchange_fast.
    exchange_custom::free_memory_exx_cus(fast_exchange);
    exchange_custom::release_grids(fast_exchange);
  };
  t.semicore = [](int n_semicore, int nbnds, int is) {
    wannier_gw::semicore(n_semicore, nbnds, is);
  };
  t.semicore_read = [](int nbnds, int numw, int is) { wannier_gw::semicore_read(nbnds, numw, is); };
  t.write_pola_basis = [](int numw, int flag) {
    // A run restarted at this stage has not loaded the kernel yet.
    if (flag == 0 && !options.l_truncated_coulomb) wannier_gw::read_vg0();
    // Flag 0 with the periodic interaction gets here after the kernel has been read; flag 1, or a
    // truncated interaction, comes straight here without touching the kernel file.
    wannier_gw::write_pola_basis(numw, flag != 0);
  };
  t.wannier_bse = [](int is, fview<const cplx, 2> evc, fview<double, 2> o_mat) {
    wannier_gw::wannier_bse(is, evc, o_mat);
  };
  t.pc_operator = [](fview<cplx, 1> v, int is, bool flag) { pc_operator(v, is, flag); };
  return t;
}

}  // namespace sorvane::wannier_gw
