/*
 * Brings a saved ground-state run to the state in which the GW driver can work on it, and supplies
 * two operator routines for a linear solver. The options are read first, then the run is loaded
 * into shared modules, and only after that come the checks, the file opening, the plane-wave pass
 * and the potentials. Little travels by argument: steps leave their results in module variables
 * that later ones read, so their order matters. The exchange energies, when asked for, are
 * computed between allocation and driver. The solver routines overwrite their vectors in place.
 */
#include "gw/preparation/quasiprep.hpp"

#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/print_ks_energies.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/run_summary.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/hubbard_ns.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "gw/kernels/pola_lanczos.hpp"
#include "gw/preparation/coulomb_kernel.hpp"
#include "gw/preparation/exchange_energies.hpp"
#include "gw/preparation/produce_wannier_gamma.hpp"
#include "gw/preparation/read_export.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::wannier_gw {

namespace {
constexpr int iunsat = 14;
}

void start_quasiprep() {
  mp_global::mp_startup();
  environment::environment_start("QUASIPREP");
}

void openfil_quasiprep() {
  namespace bs = band_set;
  const std::string prefix(trim_trailing(io_files::prefix));
  pp_wfc::wfc_collected = false;  // the file stays after the run
  const long npol = noncollin_module::npol;
  // This length counts complex numbers while the next one already counts doubles, hence the factor
  // 2 in only one of them. With nbnd 10, npwx 1000 and npol 1 it is 10000, opened as 20000 words;
  // 4 atomic wavefunctions give 8000, passed on as it stands.
  pp_wfc::wfc_record_length = static_cast<long>(bs::nbnd) * kpoint_basis::npwx * npol;
  pp_wfc::atwfc_record_length = 2L * kpoint_basis::npwx * bs::natomwfc * npol;
  const long words = 2 * pp_wfc::wfc_record_length;
  // The length is cast to int for the open below, so a value above 2^31-1 has to stop here; a run
  // with zero bands or plane waves stops here too.
  if (words < 1 || words > 0x7fffffffL)
    errore("openfil_quasiprep", "wrong wavefunction record length", 1);
  // Asked first, so that a missing file is not left behind empty.
  bool exists = false;
  io_files::diropn(pp_wfc::iunwfc, "wfc", -1, exists);
  if (!exists) errore("openfil_quasiprep", "file " + prefix + ".wfc" + " not found", 1);
  io_files::diropn(pp_wfc::iunwfc, "wfc", static_cast<int>(words), exists);
  if (ldaU::lda_plus_u) {
    io_files::diropn(iunsat, "satwfc", -1, exists);
    if (!exists) errore("openfil_quasiprep", "file " + prefix + ".satwfc" + " not found", 1);
    io_files::diropn(iunsat, "satwfc", static_cast<int>(pp_wfc::atwfc_record_length), exists);
  }
}

void quasiprep_after_load(gw_run_options& o) {
  namespace bs = band_set;
  const int nbnd = bs::nbnd, nspin = spin_layout::nspin, npwx = kpoint_basis::npwx;
  allocate_wannier(nbnd, nspin, uspp::nkb, npwx, uspp::okvan);
  if (o.l_verbose) listio::writel(6, "To check, we print the KS eigenvalues:");
  file_units::flush(6);
  print_ks_energies();
  if (o.l_exchange) {
    if (control_flags::gamma_only) {
      // The exchange energies weigh the pair densities with the Coulomb kernel: it must be in
      // vg_q first.
      if (!o.l_truncated_coulomb) {
        // A fresh run computes the kernel and raises vg_q_ready; a restarted one reads it back and
        // leaves the flag alone. With the truncated interaction neither happens.
        if (o.restart_quasiel <= 0) {
          calculate_vg0();
          vg_q_ready = true;
        } else {
          read_vg0();
        }
      }
      farray<double, 2> e_x(nbnd, nspin);
      // evc is overwritten by the read of each spin channel, so a channel is copied out before the
      // next one comes in; dft_exchange takes them all together.
      farray<cplx, 3> orbitals(npwx, nbnd, nspin);
      auto& evc = wavefunctions_module::evc;
      for (int is = 1; is <= nspin; ++is) {
        read_wavefunctions(is);
        for (int ib = 1; ib <= nbnd; ++ib)
          for (int ig = 1; ig <= npwx; ++ig) orbitals(ig, ib, is) = evc(ig, ib);
      }
      dft_exchange(o.num_nbndv, o.num_nbnds, o.nset, e_x.view(), orbitals.view());
    } else {
      weights();
      if (o.l_verbose) {
        listio::writel(6, "BEFORE dft_exchange_k");
        listio::writel(6, "AFTER dft_exchange_k");
      }
    }
  }
  if (o.l_verbose) listio::writel(6, "BEFORE produce_wannier_gamma");
  file_units::flush(6);
  produce_wannier_gamma(o);
  if (o.l_verbose) listio::writel(6, "AFTER produce_wannier_gamma");
  file_units::flush(6);
}

void quasiprep_main() {
  start_quasiprep();
  gw_run_options& o = options;
  read_quasiprep_input(o);
  read_file();
  // Wavefunctions not collected into the data directory come from the run's own scratch files,
  // which only as many processes per pool can read.
  if (pw_restart::saved_nproc_pool != mp_pools::nproc_pool && !control_flags::collect_wfc)
    errore("quasiprep",
           "the saved run was made on another number of processes per pool: save it with "
           "wf_collect = .true.",
           1);
  // The band count is known only once read_file has loaded the run, so this check cannot be made
  // while the input is read.
  check_quasiprep_against_run(o, band_set::nbnd);
  openfil_quasiprep();
  // Reads through the units opened just above, so it cannot move ahead of openfil_quasiprep.
  read_export(o.pp_file, mp_pools::kunit, o.uspp_spsi, o.ascii, o.single_file, o.raw);
  summary();
  hinit0();
  if (ldaU::lda_plus_u) init_ns();
  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr,
          spin_layout::nspin, gvecs::smooth_differs);
  quasiprep_after_load(o);
  deallocate_wannier();
  stop_pp();
}

void hpsi_quasiprep(int ndim, fview<cplx, 2> psi, fview<cplx, 2> hpsi, fview<const double, 1> e,
                    int /*ik*/, int m) {
  const int npw = kpoint_basis::npw;
  // The projection overwrites the caller's psi, so both H and the shift below act on the projected
  // vector.
  if (m >= 1)
    for (int i = 1; i <= m; ++i) pc_operator(psi.column(i), 1, false);
  h_psi(ndim, npw, m, psi, hpsi);
  if (m >= 1)
    for (int i = 1; i <= m; ++i) {
      // The shift comes before the projection because H can carry a projected vector back into the
      // valence space; projecting last removes that part from the finished result. Entries of hpsi
      // beyond npw are not shifted.
      for (int j = 1; j <= npw; ++j) hpsi(j, i) -= e(i) * psi(j, i);
      pc_operator(hpsi.column(i), 1, false);
    }
}

void cg_psi_quasiprep(int /*lda*/, int n, int m, fview<cplx, 2> psi,
                      fview<const double, 2> h_diag) {
  // Components with a large diagonal are damped: an entry of 0 leaves the coefficient as it is, an
  // entry of 3 cuts it to a quarter. 1 + h_diag must not be zero.
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= n; ++j) psi(j, i) /= 1.0 + h_diag(j, i);
}

}  // namespace sorvane::wannier_gw
