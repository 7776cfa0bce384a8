/*
 * Runs the Bethe-Salpeter calculation from start-up to the closing timer report, on top of a saved
 * ground-state run. excitor_main reads the input and that run, opens its wavefunction file, builds
 * the valence and conduction states and the Coulomb kernel, and hands them to one solver route.
 * Much of the data travels through shared module state such as kpoint_basis, pp_wfc, input, fc and
 * vg_q, so the set-up steps depend on their order. Scratch files are held one per process, and
 * their checks combine the findings of all processes so that they stop together.
 */
#include "gw/excitor/bse_driver.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "fft/fft_base.hpp"
#include "groundstate/density/print_ks_energies.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/run_summary.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "gw/excitor/bse_find_eig.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/excitor/bse_lanczos.hpp"
#include "gw/excitor/bse_qpc.hpp"
#include "gw/excitor/bse_read_export.hpp"
#include "gw/excitor/bse_tspace.hpp"
#include "gw/preparation/fft_custom_grid.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::bse {

namespace {

// The process number counts from 1 and is not padded. No separator is put after tmp_dir, so it has
// to end with its own. The extension is joined directly to the number: "vgq" with process 3 ends
// in ".vgq3", while "vww_bse1." with its trailing dot ends in ".vww_bse1.3".
std::string process_file(const std::string& extension, int process) {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + "." + extension + std::to_string(process);
}

// The labels in the order excitor_main prints them. A timer started elsewhere under a label absent
// from this list does not appear in that closing report.
constexpr const char* timer_order[] = {"excitor",
                                       "fft",
                                       "ffts",
                                       "fftw",
                                       "cft3t",
                                       "davcio",
                                       "make_v_state",
                                       "make_c_state",
                                       "v_wfng_to_wfnr",
                                       "c_wfng_to_wfnr",
                                       "c_times_exc",
                                       "pc_operator_exc",
                                       "sproduct_exc",
                                       "normalize_exc",
                                       "pout_operator_exc",
                                       "fft_a_exc",
                                       "fftback_a_exc",
                                       "urot_a",
                                       "cgsolve",
                                       "conjgrad",
                                       "linmin",
                                       "diago_exc",
                                       "direct_v_exc",
                                       "direct_w_exc",
                                       "direct_w_dgemv",
                                       "dgemv1",
                                       "dgemv2",
                                       "dgemv3",
                                       "dgemv4",
                                       "direct_w_cft3t",
                                       "wdirect_fftback",
                                       "exchange_exc",
                                       "direct_w_contract",
                                       "direct_v_contract",
                                       "dvpsi_e",
                                       "exc_h_a",
                                       "find_eig",
                                       "h_h",
                                       "lanczos",
                                       "lanczos_iterations",
                                       "lanczos_cf",
                                       "plot_excwfn",
                                       "print_spectrum",
                                       "read_export",
                                       "rotate_wannier_gamma_bse",
                                       "sdescent",
                                       "build_spectrum",
                                       "absorption",
                                       "amplitude_finite",
                                       "amplitude",
                                       "tspace_diago",
                                       "build_exch",
                                       "read_wannier_matrix"};

}  // namespace

void start_bse() {
  mp_global::mp_startup();
  environment::environment_start("BSE      ");
}

// Needs nbnd, npwx, natomwfc and npol of the loaded run, so it can only follow read_file.
void openfil_bse() {
  namespace bs = band_set;
  constexpr const char* routine = "openfil_bse";
  const std::string prefix(trim_trailing(io_files::prefix));
  pp_wfc::wfc_collected = false;  // the file stays after the run
  const long npol = noncollin_module::npol;
  // Counted in complex coefficients; the cast of the first factor makes the whole product long
  // instead of int.
  pp_wfc::wfc_record_length = static_cast<long>(bs::nbnd) * kpoint_basis::npwx * npol;
  // Two real words per complex coefficient: 10 bands of 5000 plane waves with npol 1 give 50000
  // coefficients and 100000 words. The bound below is the largest int, because diropn takes the
  // length as an int.
  const long words = 2 * pp_wfc::wfc_record_length;
  if (words < 1 || words > 0x7fffffffL) errore(routine, "wrong wavefunction record length", 1);
  // Asked first, so that a missing file is not left behind empty.
  bool exists = false;
  io_files::diropn(pp_wfc::iunwfc, "wfc", -1, exists);
  // The message is the one of the preparation program's opener, whose file this is.
  if (!exists) errore("openfil_quasiprep", "file " + prefix + ".wfc" + " not found", 1);
  io_files::diropn(pp_wfc::iunwfc, "wfc", static_cast<int>(words), exists);
  pp_wfc::atwfc_record_length = 2L * kpoint_basis::npwx * bs::natomwfc * npol;
}

// Two one-sided tests together catch a different process count. With 2 files and 4 processes,
// processes 3 and 4 miss their own file; with 4 files and 2 processes nobody misses one, but file
// 3 exists beyond the run.
void check_process_files(const std::string& extension, const char* routine, bool optional) {
  const MPI_Comm comm = gw_run::world();
  const int nproc = gw_run::n_procs(), rank = gw_run::my_rank();
  std::error_code ec;
  const std::string mine = process_file(extension, rank + 1);
  int missing = std::filesystem::exists(mine, ec) ? 0 : 1;
  // Found and beyond are worked out on the io node alone and stay 0 elsewhere until the
  // broadcasts. The count stops at the first gap, so files 1, 2 and 4 count as 2.
  int found = 0, beyond = 0;
  if (gw_run::io_node()) {
    while (std::filesystem::exists(process_file(extension, found + 1), ec)) ++found;
    beyond = std::filesystem::exists(process_file(extension, nproc + 1), ec) ? 1 : 0;
  }
  // One process without its file raises the flag on all. The reduction and both broadcasts come
  // before any return or error, so every process takes part in them and then takes the same
  // branch.
  mp::mp_max(missing, comm);
  mp::mp_bcast(found, 0, comm);
  mp::mp_bcast(beyond, 0, comm);
  if (optional && found == 0) return;
  const std::string stem = std::string(trim_trailing(io_files::prefix)) + "." + extension;
  if (found == 0)
    errore(routine, "no file " + stem + "1 in " + std::string(trim_trailing(io_files::tmp_dir)), 1);
  if (missing || beyond)
    errore(routine,
           std::to_string(found) + " files " + stem + "1 .. " + stem + std::to_string(found) +
               " were found, one per process of the run that wrote them, but this run has " +
               std::to_string(nproc) + " processes",
           1);
}

void read_vgq() {
  const int npwx = kpoint_basis::npwx;
  // A file longer than one record of this run's plane waves (left by a run of other processes or
  // another cutoff) would be read in part without a word: stopped. A missing or shorter one fails
  // in its read.
  std::error_code ec;
  // On failure file_size returns a huge value and sets ec, so the size counts only when ec is
  // clear. A record is npwx doubles of 8 bytes: with npwx 1000, 8000 bytes pass and 8008 stop the
  // run.
  const auto size = std::filesystem::file_size(process_file("vgq", gw_run::my_rank() + 1), ec);
  int longer = !ec && static_cast<long long>(size) > 8LL * npwx ? 1 : 0;
  // Shared over all processes, since the file of a single process may be the long one and the stop
  // has to be common.
  mp::mp_max(longer, gw_run::world());
  if (longer)
    errore("read_vgq",
           "a file " + std::string(trim_trailing(io_files::prefix)) +
               ".vgq<n> holds more than one record of " + std::to_string(npwx) +
               " values for the plane waves of its process",
           1);
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "vgq", npwx, exists);
  io_files::davcio(vg_q, npwx, unit, 1, -1);
  // Kept on disk, so a later run can read the same kernel again.
  file_units::close(unit, "keep");
}

// The entries are matched to the members of bse_routes by position alone. All three have the same
// type, so a swapped pair would still compile and run the wrong solver.
bse_routes default_routes() {
  return {[](v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr, fft_custom::fft_cus& grid) {
            tspace_diago(v, v_r, c, c_corr, grid);
          },
          [](v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr, fft_custom::fft_cus& grid) {
            lanczos(v, v_r, c, c_corr, grid);
          },
          [](v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr, fft_custom::fft_cus& grid) {
            find_eig(v, v_r, c, c_corr, grid);
          }};
}

void run_route(const bse_routes& routes, v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr,
               fft_custom::fft_cus& grid) {
  // With both flags set l_tspace wins and l_lanczos is ignored; with neither set find_eig runs.
  if (input.l_tspace) {
    routes.tspace_diago(v, v_r, c, c_corr, grid);
  } else if (input.l_lanczos) {
    routes.lanczos(v, v_r, c, c_corr, grid);
    mp::mp_barrier(gw_run::world());
  } else {
    routes.find_eig(v, v_r, c, c_corr, grid);
    mp::mp_barrier(gw_run::world());
  }
}

void excitor_main(const bse_routes& routes) {
  start_bse();
  start_clock("excitor");
  read_input_bse();
  read_file();
  // Tested only here because gamma_only describes the loaded run and is not known before
  // read_file.
  if (!control_flags::gamma_only)
    errore("excitor", "the Bethe-Salpeter program needs a Gamma-only run (K_POINTS gamma)", 1);
  // Wavefunctions not collected into the data directory come from the run's own scratch files,
  // which only as many processes per pool can read.
  if (pw_restart::saved_nproc_pool != mp_pools::nproc_pool && !control_flags::collect_wfc)
    errore("excitor",
           "the saved run was made on another number of processes per pool: save it with "
           "wf_collect = .true.",
           1);
  openfil_bse();
  read_export(1);
  summary();
  print_bseinfo();
  hinit0();
  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr,
          spin_layout::nspin, gvecs::smooth_differs);
  if (input.l_verbose) listio::writel(6, "To check, we print the KS eigenvalues:");
  file_units::flush(6);
  print_ks_energies();

  // Both cutoffs have to be in fc before the custom grid is initialized from it; v_wfng_to_wfnr
  // and the routes then use that grid.
  fc.ecut_custom = gvecw::ecutwfc;
  fc.dual_custom = input.dual_bse;
  fft_custom_quasiel::initialize_fft_custom(fc);
  // The shared evc has to be released before the solvers run: dvpsi_e treats an allocated evc as
  // fatal and reads the wavefunctions from pp_wfc::iunwfc itself.
  if (wavefunctions_module::evc.allocated()) wavefunctions_module::evc.deallocate();

  const int n_val[2] = {input.num_nbndv(1), input.num_nbndv(2)};
  v_state v;
  c_state c, c_corr;
  v_state_r v_r;
  initialize_v_state(v);
  initialize_c_state(c);
  initialize_c_state(c_corr);
  initialize_v_state_r(v_r);
  make_v_state(n_val, v);
  make_c_state(n_val, c);
  // Built by the same call as c, so the two start out equal. Only qpcorrections below changes
  // c_corr here; with l_scissor both reach the route as built.
  make_c_state(n_val, c_corr);
  v_wfng_to_wfnr(v, fc, v_r);

  // At least one element, so the array exists even when npwx is 0. With l_truncated_coulomb no
  // file is read and the kernel goes to the route as zeros.
  vg_q = farray<double, 1>(std::max(kpoint_basis::npwx, 1));
  vg_q.fill(0.0);
  if (!input.l_truncated_coulomb) read_vgq();
  // The pair potentials of the localized valence states are per process too.
  check_process_files("vww_bse1.", "excitor", true);
  // With l_scissor qpc is not allocated here, which is why its release after the route carries the
  // same condition.
  if (!input.l_scissor) {
    qpc = farray<double, 1>(std::max(input.qpe_imax, 1));
    qpcorrections(c_corr);
  }

  run_route(routes, v, v_r, c, c_corr, fc);

  free_v_state(v);
  free_v_state_r(v_r);
  free_c_state(c);
  free_c_state(c_corr);
  if (!input.l_scissor) qpc.deallocate();

  listio::writel(6, "BSE COMPLETED");
  // Stopped before the report so that the printed total covers the whole run up to this point.
  stop_clock("excitor");
  for (const char* label : timer_order) print_clock(label);
  file_units::flush(6);
  // Ends the program; the function is declared noreturn, so this call must not come back, and unit
  // 6 is flushed before it.
  stop_pp();
}

}  // namespace sorvane::bse
