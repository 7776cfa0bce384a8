/*
 * Runs the preparation of a GW calculation as a chain of numbered stages, from localized orbitals
 * through the polarizability basis and Lanczos chains to exchange energies and semicore states. A
 * stage runs when restart_quasiel does not exceed its number, and some also need their own switch;
 * lanczos_restart picks the entry point inside stage 2. Stages hand results on through files and
 * shared variables such as u_trans, numw_prod and the orbital array evc. Stages 1 to 5 allocate
 * evc for themselves and release it at the end, so none may leave it allocated. The options are
 * changed along the way, and later stages depend on those changes.
 */
#include "gw/preparation/produce_wannier_gamma.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "gw/kernels/pola_lanczos.hpp"
#include "gw/lanczos/global_self_lanczos.hpp"
#include "gw/lanczos/pola_basis_lanczos.hpp"
#include "gw/lanczos/pola_partial.hpp"
#include "gw/lanczos/self_basis_lanczos.hpp"
#include "gw/pola_basis/fake_conduction.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/pola_basis/wannier_uterms.hpp"
#include "gw/pola_basis/write_pola_basis.hpp"
#include "gw/preparation/bse_files.hpp"
#include "gw/preparation/coulomb_kernel.hpp"
#include "gw/preparation/dielectric_wings.hpp"
#include "gw/preparation/energies_xc.hpp"
#include "gw/preparation/exchange_custom.hpp"
#include "gw/preparation/exchange_energies.hpp"
#include "gw/preparation/go_wannier.hpp"
#include "gw/preparation/semicore_states.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "gw/preparation/wfc_gamma_real.hpp"
#include "gw/quasiel/bands_file.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/scalapack_api.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane::wannier_gw {

namespace {

constexpr std::string_view routine = "produce_wannier_gamma";

// The flush after each item list keeps the progress lines visible even when a later step stops the
// run.
template <class... A>
void say(const A&... items) {
  listio::writel(6, items...);
  file_units::flush(6);
}
void flush6() { file_units::flush(6); }

// Opens an input file of the driver that must exist (called on the I/O process only).
int open_old(const std::string& name, std::string_view form, std::string_view what) {
  // Any nonzero status is fatal, and its absolute value becomes the error code, so a negative
  // status also gives a positive code.
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "old";
  spec.action = "read";
  spec.form = std::string(form);
  const int ios = file_units::open(unit, spec);
  if (ios != 0)
    errore(routine,
           "cannot open " + std::string(what) + " \"" + name +
               "\": " + file_units::iostat_message(ios),
           std::abs(ios));
  return unit;
}

// A failed read of an input file of the driver: a fatal stop naming the file.
void read_failed(const std::string& name, int ios) {
  errore(routine, "error reading \"" + name + "\": " + file_units::iostat_message(ios),
         std::abs(ios) > 0 ? std::abs(ios) : 1);
}

// The exact-exchange set-up of a hybrid functional, then the potentials again with the exchange
// switched on.
void hybrid_setup(const gw_run_options& o) {
  // The Fock cutoff is a multiple of the wavefunction cutoff: the default dual of 4.0 with a
  // cutoff of 40 gives 160.
  exx_settings::ecutfock = o.exchange_fast_dual * gvecw::ecutwfc;
  exx::exx_grid_init();
  exx::exx_div_check();
  // Exchange is switched off while exxinit works on the orbitals and on again before the
  // potentials are rebuilt, so that v_of_rho runs with the exchange active.
  funct::stop_exx();
  exx::exxinit();
  funct::start_exx();
  kpoint_basis::current_kpoint = 1;
  if (funct::exx_is_active()) {
    // The energies returned here are local and dropped, and the field energy is passed as a copy.
    // What is kept is scf_state::v, from which set_vrs then forms vrs; the order of the two calls
    // therefore matters.
    double ehart = 0, etxc = 0, vtxc = 0, eth = 0, charge = 0;
    double etotefield = scf_state::energy_terms.sawtooth_field;
    v_of_rho(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(),
             ehart, etxc, vtxc, eth, etotefield, charge, scf_state::v);
    set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
            local_potential::kedtau.view(), scf_state::v.kin_r_space.view(),
            fft_base::dfft_dense.nnr, spin_layout::nspin, gvecs::smooth_differs);
  }
}

// The exchange operator of the current orbitals.
void hybrid_exxinit() {
  exx::exxinit();
  // The k-point index is set back to 1 so that the following Gamma-point work does not depend on
  // the value exxinit leaves, as in hybrid_setup.
  kpoint_basis::current_kpoint = 1;
}

}  // namespace

// Each spin channel is one record of the wavefunction file, numbered by the spin index. The call
// overwrites evc, which must already be allocated, and so also discards a rotation applied to it
// earlier.
void read_wavefunctions(int is) {
  io_files::davcio(wavefunctions_module::evc, static_cast<int>(2 * pp_wfc::wfc_record_length),
                   pp_wfc::iunwfc, is, -1);
}

// The two switches are independent: with both set the basis is written twice, once in each mode.
// The long-range Coulomb terms are read only for the l_full write of a periodic run.
void real_space_basis(const gw_run_options& o) {
  if (o.l_full) {
    if (!o.l_truncated_coulomb) read_vg0();
    write_pola_basis(o.numw_prod, false);
  }
  if (o.l_simple) write_pola_basis(o.numw_prod, true);
}

// Only the I/O process touches bands.dat. The number of states is broadcast first because the
// other processes need it to allocate ene_gw, and the results are left in ene_gw, n_gw_energies
// and gw_tail_shift.
void read_bands_dat() {
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  const std::string name = "bands.dat";
  int n = 0;
  quasiel::bands_table t;
  if (io_roles.image_io) {
    if (!file_units::inquire_file(name).exists)
      errore(routine,
             "cannot open the quasi-particle energies (l_selfconsistent) \"" + name +
                 "\": file not found",
             1);
    if (std::string m = quasiel::read_bands_file_any_layout(name, t); !m.empty())
      errore(routine, m, 1);
    n = t.max_i;
  }
  mp::mp_bcast(n, root, comm);
  ene_gw = farray<double, 1>(n);
  double shift = 0.0;
  if (io_roles.image_io) {
    // The self-consistent GW energies of the first spin channel.
    for (int i = 1; i <= n; ++i) ene_gw(i) = t.at(i, 1).e_gw;
    // The shift is the correction of the highest state in the file, here already in Rydberg, so
    // unlike the energies it is not divided again after the broadcast. A GW energy of 8.2 eV over
    // a DFT energy of 7.5 eV gives about 0.051 Ry.
    shift = (t.at(n, 1).e_gw - t.at(n, 1).e_dft) / rytoev;
  }
  mp::mp_bcast(ene_gw, root, comm);
  for (int i = 1; i <= n; ++i) ene_gw(i) /= rytoev;
  mp::mp_bcast(shift, root, comm);
  n_gw_energies = n;
  gw_tail_shift = shift;
}

void produce_wannier_gamma(gw_run_options& o) {
  namespace bs = band_set;
  namespace kb = kpoint_basis;
  using wavefunctions_module::evc;
  const int nbnd = bs::nbnd, nspin = spin_layout::nspin, npwx = kb::npwx, npw = kb::npw;
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  const bool periodic = !o.l_truncated_coulomb;
  // A run resumed at the self-energy part of stage 2 leaves out stages 3 to 5, whatever their own
  // switches say. Stage 6 and the Bethe-Salpeter files do not look at this flag.
  const bool lanczos_skip = o.lanczos_restart == 2 || o.lanczos_restart == 3;

  farray<double, 2> e_xc_states, e_h_states, e_x_states;
  farray<cplx, 3> evc_all_spins, evc_ks_all_spins;
  allocate_named(e_xc_states, "e_xc_states", routine, nbnd, nspin);
  allocate_named(e_h_states, "e_h_states", routine, nbnd, nspin);
  allocate_named(e_x_states, "e_x_states", routine, nbnd, nspin);
  allocate_named(evc_all_spins, "evc_all_spins", routine, npwx, nbnd, nspin);
  allocate_named(evc_ks_all_spins, "evc_ks_all_spins", routine, npwx, nbnd, nspin);
  farray<double, 2> tmp_rot;
  start_clock("produce_wannier");

  // The value read from the namelist is replaced here. This has to come before max_ngm_set, which
  // reads the variable; the basis output and wannier_uterms of stage 1 use it too.
  ecutoff_global = gvecw::ecutwfc;
  if (o.restart_quasiel > 1) {
    // The basis of the earlier run had these extra vectors: the same count again.
    if (o.extra_pw_cutoff > 0.0) update_numwp(o.numw_prod, o.extra_pw_cutoff);
    // A periodic run counts one more vector. When stage 1 is skipped, a namelist value of 100
    // without extra plane waves thus becomes 101 for the stages that follow.
    if (periodic) o.numw_prod += 1;
  }
  if (o.l_pmatrix) {
    listio::writel(6, "PINFO", mp_world::world_rank, mp_world::nproc);
    listio::writel(6, "NPROW NPCOL", o.nprow, o.npcol);
    blacs_context = blacs::blacs_get(-1, 0);
    // The grid is filled row by row: with nprow = 2 and npcol = 3, process 4 sits at row 1, column
    // 1, both counted from 0. The option check requires nprow * npcol to equal the number of
    // processes.
    blacs::blacs_gridinit(blacs_context, "R", o.nprow, o.npcol);
    const blacs::grid_info grid = blacs::blacs_gridinfo(blacs_context);
    listio::writel(6, "MYROW MYCOL", grid.myrow, grid.mycol);
  }
  // The shifts are given in eV and added to the band energies in place, so everything later sees
  // the shifted values. With 4 valence states, num_nbnds = 10 and shifts of 0 and 1.36, states 5
  // to 10 rise by about 0.1 Ry and states above 10 stay as they were.
  if (o.l_scissor) {
    for (int is = 1; is <= nspin; ++is) {
      for (int ib = 1; ib <= std::min(o.num_nbndv(is), nbnd); ++ib)
        bs::et(ib, is) += o.scissor(1) / rytoev;
      for (int ib = o.num_nbndv(is) + 1; ib <= std::min(o.num_nbnds, nbnd); ++ib)
        bs::et(ib, is) += o.scissor(2) / rytoev;
    }
  }
  // Both switches are set here whatever the input said: l_zero is off, and l_wing follows from
  // whether the Coulomb interaction is truncated.
  o.l_zero = false;
  o.l_wing = periodic;
  max_ngm_set();
  if (o.l_selfconsistent) read_bands_dat();
  if (funct::dft_is_hybrid()) hybrid_setup(o);

  auto set_spin = [&](int is) {
    if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(is);
  };

  // Stage 0: localized orbitals and state energies.
  if (o.restart_quasiel <= 0) {
    // The flag is shared state, so the terms are computed once even if this stage is entered
    // again; later stages get them through read_vg0.
    if (periodic && !vg_q_ready) {
      calculate_vg0();
      vg_q_ready = true;
    }
    if (nspin == 1) read_wavefunctions(1);
    for (int is = 1; is <= nspin; ++is) {
      set_spin(is);
      if (nspin != 1) read_wavefunctions(is);
      if (o.l_verbose) listio::writel(6, "ATT1");
      flush6();
      wfc_gamma_real(0, is);
      flush6();
      energies_xc(npwx, npw, nbnd, evc.view(), e_xc_states.column(is), e_h_states.column(is), is);
      // The array has one column per spin, so it is written only when the last column has been
      // filled.
      if (is == nspin) write_energies_xc(e_xc_states.view());
      flush6();
      go_wannier(1.0e-9, 40, o.num_nbndv(is), 0, is);
      wfc_gamma_real(0, is);
      if (o.l_plot_mlwf) write_wfc_plot(0);
      if (io_roles.image_io) write_wannier_matrix(e_xc_states.view(), e_h_states.view(), is);
      // The rotation matrix of the I/O process replaces that of every other process, one column of
      // nbnd elements per message.
      for (int i = 1; i <= nbnd; ++i) {
        mp::mp_barrier(comm);
        mp::mp_bcast(u_trans.column(is).column(i), root, comm);
      }
    }
    deallocate_named(evc, "evc", routine);
  } else {
    // The band energies have just been shifted, so the energy file is written again even though
    // the localization is not repeated.
    if (o.l_scissor) {
      for (int is = 1; is <= nspin; ++is) {
        if (nspin != 1) read_wavefunctions(is);
        energies_xc(npwx, npw, nbnd, evc.view(), e_xc_states.column(is), e_h_states.column(is), is);
        if (is == nspin) write_energies_xc(e_xc_states.view());
      }
    }
    deallocate_named(evc, "evc", routine);
  }
  say("USE RESTART: 1");

  // Only the real part of the rotation is used, as the orbitals are real at Gamma. tmp_rot must be
  // allocated as nbnd x nbnd and u_trans filled before the call.
  auto real_rotation = [&](int is) {
    for (int j = 1; j <= nbnd; ++j)
      for (int i = 1; i <= nbnd; ++i) tmp_rot(i, j) = u_trans(i, j, is).real();
  };
  auto copy_evc = [&](farray<cplx, 3>& to, int is) {
    for (int ib = 1; ib <= nbnd; ++ib)
      for (int ig = 1; ig <= npwx; ++ig) to(ig, ib, is) = evc(ig, ib);
  };

  // Stage 1: the optimal polarizability basis and its Coulomb matrix.
  if (o.restart_quasiel <= 1) {
    if (periodic) read_vg0();
    allocate_named(evc, "evc", routine, npwx, nbnd);
    // The default pmat_type 4 rotates the states and builds the fake conduction states below, but
    // needs no real-space orbitals. Type 2 rotates and needs the orbitals; types 0 and 1 only need
    // the orbitals.
    const bool rotate = o.pmat_type >= 2 && o.pmat_type <= 4;
    if (rotate) {
      read_wannier_matrix();
      allocate_named(tmp_rot, "tmp_rot", routine, nbnd, nbnd);
    }
    for (int is = 1; is <= nspin; ++is) {
      read_wavefunctions(is);
      // This copy has to be taken before the rotation, which works on evc in place. Without a
      // rotation both copies hold the same states.
      copy_evc(evc_ks_all_spins, is);
      if (rotate) {
        real_rotation(is);
        rotate_wannier_gamma(tmp_rot.view(), 1, 0);
      }
      copy_evc(evc_all_spins, is);
    }
    if (tmp_rot.allocated()) deallocate_named(tmp_rot, "tmp_rot", routine);
    if (o.pmat_type == 3 || o.pmat_type == 4) {
      if (o.l_verbose) listio::writel(6, "Before fake_conduction_wannier");
      flush6();
      start_clock("f_conduction");
      if (o.lwannier)
        fake_cond_mod::fake_conduction_wannier_real(o.pmat_cutoff, o.s_pmat);
      else if (o.l_real)
        fake_cond_mod::fake_conduction_real(o.pmat_cutoff, o.s_pmat, evc_all_spins.view(),
                                            o.l_frac_occ, evc_ks_all_spins.view(),
                                            o.l_cond_pol_base);
      else
        fake_cond_mod::fake_conduction_wannier(o.pmat_cutoff, o.s_pmat, evc_all_spins.view(),
                                               o.l_frac_occ, evc_ks_all_spins.view(),
                                               o.l_cond_pol_base);
      stop_clock("f_conduction");
      if (o.l_verbose) listio::writel(6, "After fake_conduction_wannier");
      flush6();
      for (const char* c :
           {"f_conduction", "mpsum", "fc_optimal", "fc_merge", "fc_loop", "fc_dgemm"})
        print_clock(c);
      fake_cond_mod::free_fake_conduction();
    }
    const bool real_orbitals = o.pmat_type >= 0 && o.pmat_type <= 2;
    farray<double, 2> orbitals;
    // For other types the array is a 1 x 1 placeholder, because o_bands takes it as an argument in
    // every case.
    if (real_orbitals)
      allocate_named(orbitals, "real_orbitals", routine, std::max(fft_base::dfft_dense.nnr, 1),
                     std::max(o.num_nbndv(1), 1));
    else
      allocate_named(orbitals, "real_orbitals", routine, 1, 1);
    // The basis is allocated at its final width from the start, so that o_extra_pw can add its
    // vectors to the same array after o_bands has finished. Until then o.numw_prod counts only the
    // vectors without the extra ones.
    int numw_prod_all = o.numw_prod;
    if (o.extra_pw_cutoff > 0.0) update_numwp(numw_prod_all, o.extra_pw_cutoff);
    farray<cplx, 2> basis;
    allocate_named(basis, "basis", routine, std::max(npw, 1), std::max(numw_prod_all, 1));
    say("NUMW_PROD_ALL", numw_prod_all);
    if (o.l_verbose) listio::writel(6, "Call evc_to_real");
    flush6();
    if (real_orbitals) evc_to_real(o.num_nbndv(1), orbitals.view());
    if (o.l_verbose) listio::writel(6, "Call o_basis_init");
    flush6();
    if (real_orbitals)
      o_basis_init(o.numw_prod, basis.view(), o.num_nbndv(1), orbitals.view(), o.pmat_cutoff,
                   o.pmat_type, fcw_data{}, o.pmat_ethr);
    if (o.l_verbose) listio::writel(6, "Call o_bands");
    flush6();
    start_clock("o_bands");
    o_bands(o.num_nbndv(1), orbitals.view(), o.numw_prod, basis.view(), o.pmat_ethr, o.pmat_cutoff,
            o.pmat_type);
    stop_clock("o_bands");
    if (o.l_v_basis) v_basis(o.numw_prod, basis.view(), o.v_cutoff);
    if (o.l_verbose) listio::writel(6, "Call o_bands write");
    flush6();
    if (o.extra_pw_cutoff > 0.0)
      o_extra_pw(basis.view(), o.numw_prod, numw_prod_all, o.extra_pw_cutoff);
    o_basis_write(o.numw_prod, basis.view(), true, ecutoff_global, periodic);
    basis.deallocate();
    orbitals.deallocate();
    deallocate_named(evc, "evc", routine);
    wannier_uterms(o.nset, false, false, 2, ecutoff_global);
    flush6();

    // The Coulomb matrix: record iw of ".uterms" holds its elements (1..iw, iw).
    const int numw = o.numw_prod;
    farray<double, 2> vpot(std::max(numw, 1), std::max(numw, 1));
    farray<double, 1> buffer(std::max(numw, 1));
    int unit = -1;
    const std::string uterms = std::string(trim_trailing(io_files::tmp_dir)) +
                               std::string(trim_trailing(io_files::prefix)) + ".uterms";
    if (io_roles.image_io) unit = open_old(uterms, "unformatted", "the Coulomb matrix");
    // The records grow by one element each: record 3 holds the elements (1,3), (2,3) and (3,3),
    // which are mirrored to (3,1) and (3,2). The whole buffer is broadcast, but only its first iw
    // entries are used.
    for (int iw = 1; iw <= numw; ++iw) {
      if (io_roles.image_io)
        if (const int ios =
                file_units::read_items(unit, std::span<double>(buffer.data(), std::size_t(iw))))
          read_failed(uterms, ios);
      mp::mp_bcast(buffer, root, comm);
      for (int jw = 1; jw <= iw; ++jw) {
        vpot(jw, iw) = buffer(jw);
        vpot(iw, jw) = buffer(jw);
      }
    }
    if (io_roles.image_io) {
      file_units::close(unit);
      write_vpot_matrix(vpot.view(), 0);
    }
    flush6();
    if (o.l_verbose) {
      say("OUT OF RESTART_QUASIEL1", o.numw_prod);
      mp::mp_barrier(comm);
    }
  }

  // Stage 2: the Lanczos bases.
  if (o.restart_quasiel <= 2) {
    say("USE RESTART: 2 LANCZOS RESTART:0");
    if (periodic) read_vg0();
    farray<int, 2> i_list;
    int list_count[2] = {0, 0};
    // Each list file starts with its number of states, then gives one state per read. The counts
    // are broadcast before the allocation so that every process uses the same shape: counts of 3
    // and 5 give a 5 x 2 array, of which spin 1 uses three rows.
    if (o.l_big_system && o.l_list) {
      int units[2] = {-1, -1};
      const std::string names[2] = {"list_1.dat", "list_2.dat"};
      for (int s = 0; s < (nspin == 2 ? 2 : 1); ++s)
        if (io_roles.image_io) {
          units[s] = open_old(names[s], "formatted", "the list of states (l_list)");
          if (const int ios = listio::readl(units[s], list_count[s])) read_failed(names[s], ios);
        }
      mp::mp_bcast(list_count[0], root, comm);
      mp::mp_bcast(list_count[1], root, comm);
      allocate_named(i_list, "i_list", routine, std::max({list_count[0], list_count[1], 1}), 2);
      for (int s = 0; s < (nspin == 2 ? 2 : 1); ++s)
        if (io_roles.image_io) {
          for (int i = 1; i <= list_count[s]; ++i)
            if (const int ios = listio::readl(units[s], i_list(i, s + 1)))
              read_failed(names[s], ios);
          file_units::close(units[s]);
        }
      mp::mp_bcast(i_list, root, comm);
      o.s_first_state = 1;
      o.s_last_state = o.num_nbnds;
    }
    for (int is = 1; is <= nspin; ++is) {
      set_spin(is);
      allocate_named(evc, "evc", routine, npwx, nbnd);
      read_wavefunctions(is);
      if (o.l_frac_occ) pola_partial(o.numw_prod, is);
      if (funct::dft_is_hybrid()) hybrid_exxinit();
      read_wannier_matrix();
      allocate_named(tmp_rot, "tmp_rot", routine, nbnd, nbnd);
      real_rotation(is);
      if (o.l_t_wannier) rotate_wannier_gamma(tmp_rot.view(), 1, 0);
      deallocate_named(tmp_rot, "tmp_rot", routine);
      // A Lanczos basis cannot have more vectors than the product basis: with numw_prod = 100 the
      // default 400 becomes 100. An effective count of 0 then takes the reduced value, so these
      // lines must stay in this order; a nonzero one is kept.
      o.n_pola_lanczos = std::min(o.n_pola_lanczos, o.numw_prod);
      o.n_self_lanczos = std::min(o.n_self_lanczos, o.numw_prod);
      if (o.n_pola_lanczos_eff == 0) o.n_pola_lanczos_eff = o.n_pola_lanczos;
      if (o.n_self_lanczos_eff == 0) o.n_self_lanczos_eff = o.n_self_lanczos;
      // The four steps are entered in order: a value of 0 runs all of them, 1 starts at the global
      // polarizability chains, 2 at the self-energy basis and 3 at its global chains. The same
      // entry point applies to both spins.
      if (o.lanczos_restart <= 0) {
        start_clock("pola_basis");
        if (o.l_real)
          pola_basis_lanczos_real(o.nset, o.n_pola_lanczos, o.numw_prod, o.nsteps_lanczos_pola, is);
        else
          pola_basis_lanczos(o.nset, o.n_pola_lanczos, o.numw_prod, o.nsteps_lanczos_pola, is);
        stop_clock("pola_basis");
      }
      say("USE RESTART: 2 LANCZOS_RESTART:1");
      if (o.lanczos_restart <= 1) {
        start_clock("global_pola");
        // Reading the record again gives back the states as stored, since evc may have been
        // rotated to localized orbitals above.
        read_wavefunctions(is);
        global_pola_lanczos(o.n_pola_lanczos, o.n_pola_lanczos_eff, o.s_pola_lanczos, numt,
                            o.nsteps_lanczos_pola, o.numw_prod, is, o.l_ts_eigen);
        stop_clock("global_pola");
      }
      say("USE RESTART: 2 LANCZOS_RESTART:2");
      if (o.lanczos_restart <= 2) {
        start_clock("self_basis");
        read_wavefunctions(is);
        if (o.l_real)
          self_basis_lanczos_real(o.nset, o.n_self_lanczos, o.numw_prod, o.nsteps_lanczos_self, is);
        else
          self_basis_lanczos(o.nset, o.n_self_lanczos, o.numw_prod, o.nsteps_lanczos_self, is,
                             o.l_full, o.n_full);
        stop_clock("self_basis");
        for (const char* c :
             {"self_basis", "sl_loop", "sl_dgemm", "sl_dsyevX", "sl_mpbcast", "sl_merge"})
          print_clock(c);
      }
      flush6();
      say("USE RESTART: 2 LANCZOS_RESTART:3");
      if (o.lanczos_restart <= 3) {
        mp::mp_barrier(comm);
        read_wavefunctions(is);
        start_clock("global_self");
        auto global_self = [&](int state) {
          global_self_lanczos(o.n_self_lanczos, o.n_self_lanczos_eff, o.s_self_lanczos, nums,
                              o.nsteps_lanczos_self, o.numw_prod, is, o.l_ts_eigen, state,
                              o.l_full);
        };
        // Without l_big_system a single call covers the spin. Otherwise there is one call per
        // state, either from the list or over a range: limits of 3 and 5 give states 3, 4 and 5,
        // and limits of 0 give 1 to num_nbnds.
        if (!o.l_big_system)
          global_self(1);
        else if (o.l_list)
          for (int i = 1; i <= list_count[std::min(is, 2) - 1]; ++i) global_self(i_list(i, is));
        else  // 0 stands for the first and the last state of the self-energy
          for (int state = o.s_first_state == 0 ? 1 : o.s_first_state;
               state <= (o.s_last_state == 0 ? o.num_nbnds : o.s_last_state); ++state)
            global_self(state);
        stop_clock("global_self");
      }
      deallocate_named(evc, "evc", routine);
    }
    if (i_list.allocated()) deallocate_named(i_list, "i_list", routine);
  }

  // Stage 3: dielectric wings and exchange energies.
  say("USE RESTART: 3 LANCZOS_RESTART /=2,3");
  if (o.restart_quasiel <= 3 && !lanczos_skip) {
    if (periodic) {
      read_vg0();
      calculate_wing(o.nset, 2);
    }
    flush6();
    allocate_named(evc, "evc", routine, npwx, nbnd);
    for (int is = 1; is <= nspin; ++is) {
      read_wavefunctions(is);
      copy_evc(evc_all_spins, is);
    }
    dft_exchange(o.num_nbndv, o.num_nbnds, o.nset, e_x_states.view(), evc_all_spins.view());
    flush6();
    if (o.l_verbose) {
      // The custom exchange set-up takes one dimension for both spins, so the larger valence count
      // is passed beside the separate counts.
      const int m = nspin == 1 ? o.num_nbndv(1) : std::max(o.num_nbndv(1), o.num_nbndv(2));
      const int nv[2] = {o.num_nbndv(1), nspin == 2 ? o.num_nbndv(2) : 0};
      exchange_custom::exchange_cus fast;
      exchange_custom::setup_exx_cus(nspin, m, nv, evc_all_spins.view(), fast, 1.0, 40.0,
                                     o.truncation_radius);
      // The states of spin 1: the first columns of the array.
      const fview<const cplx, 2> first(evc_all_spins.data(), fbounds(npwx), fbounds(nbnd));
      exchange_custom::dft_exchange_fast(1, o.num_nbnds, first, fast);
      say("BEFORE periodic_dft_exchange");
      say("AFTER periodic_dft_exchange");
      exchange_custom::free_memory_exx_cus(fast);
      exchange_custom::release_grids(fast);
    }
    deallocate_named(evc, "evc", routine);
  }

  // Stages 4 and 5: semicore states.
  say("USE RESTART: 4 LANCZOS_RESTART /=2,3");
  if (o.restart_quasiel <= 4 && o.l_semicore && !lanczos_skip) {
    allocate_named(evc, "evc", routine, npwx, nbnd);
    for (int is = 1; is <= nspin; ++is) {
      read_wavefunctions(is);
      semicore(o.n_semicore, o.num_nbnds, is);
    }
    deallocate_named(evc, "evc", routine);
  }
  say("USE RESTART: 5 LANCZOS_RESTART /=2,3");
  if (o.restart_quasiel <= 5 && o.l_semicore_read && !lanczos_skip) {
    if (periodic) read_vg0();
    allocate_named(evc, "evc", routine, npwx, nbnd);
    for (int is = 1; is <= nspin; ++is) {
      read_wavefunctions(is);
      semicore_read(o.num_nbnds, o.numw_prod, is);
    }
    deallocate_named(evc, "evc", routine);
  }

  // Stage 6: the polarizability basis in real space.
  if (o.restart_quasiel <= 6) {
    real_space_basis(o);
  }

  // The files of the Bethe-Salpeter program.
  if (o.l_bse) {
    read_wannier_matrix();
    allocate_named(tmp_rot, "tmp_rot", routine, nbnd, nbnd);
    allocate_named(evc, "evc", routine, npwx, nbnd);
    for (int is = 1; is <= nspin; ++is) {
      // The work matrix is sized anew for each spin because the valence counts may differ, with at
      // least one element for a spin without valence states.
      farray<double, 2> work(std::max(o.num_nbndv(is), 1), std::max(o.num_nbndv(is), 1));
      read_wavefunctions(is);
      real_rotation(is);
      rotate_wannier_gamma(tmp_rot.view(), 1, 0);
      if (periodic) read_vg0();
      wannier_bse(is, evc.view(), work.view());
    }
    deallocate_named(evc, "evc", routine);
    deallocate_named(tmp_rot, "tmp_rot", routine);
  }

  e_xc_states.deallocate();
  e_h_states.deallocate();
  e_x_states.deallocate();
  evc_all_spins.deallocate();
  evc_ks_all_spins.deallocate();
  listio::writel(6, "QUASIPREP COMPLETED");
  stop_clock("produce_wannier");
  for (const char* c :
       {"produce_wannier", "f_conduction", "o_bands", "pola_basis", "global_pola", "self_basis",
        "cft3t", "h_psi", "fft", "ffts", "fftw", "davcio", "mpsum", "global_self", "lanczos_state"})
    print_clock(c);
  flush6();
}

// Runs on the shared options, so the adjusted counts and switches remain visible there after the
// return.
void produce_wannier_gamma() { produce_wannier_gamma(options); }

}  // namespace sorvane::wannier_gw
