/*
 * Turns the loaded ground-state model into a band calculation on pairs of k and k+q. lr_run_nscf
 * clears the old run, sets the directories and start options, and has lr_setup_nscf build the k
 * list before init_run, non_scf and punch work from it. The data passes through module globals, so
 * the order of the steps matters: small group of q, list, reduction, pairs, spin, then the
 * division over the pools. The pseudopotential files are completed after punch.
 */
#include "tdresponse/lossmere/lr_run_nscf.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/electrons.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/setup.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "platform/file_units.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "response/lr_symm_base.hpp"
#include "response/setup_nscf.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"
#include "tdresponse/library/lr_smallgq.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
// Caps the final list, with the k+q points and the spin copies counted: in a spin-polarised run
// 100 k points take 400 of these places.
constexpr int max_points = 40000;

void copy_missing_pseudopotentials(const std::string& from) {
  if (!io_roles.image_io || from.empty()) return;
  const std::filesystem::path to = std::string(trim_trailing(ls::loss_tmp_dir)) +
                                   std::string(trim_trailing(io_files::prefix)) + ".save";
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const std::string file(trim_spaces(io_files::species_file[nt - 1]));
    const std::filesystem::path source = std::filesystem::path(from) / file;
    std::error_code ec;
    // Copies only what the target lacks, so a file that punch has already placed there stays as it
    // is. A species file found in neither directory is passed over.
    if (!std::filesystem::exists(to / file, ec) && std::filesystem::exists(source, ec))
      std::filesystem::copy_file(source, to / file, ec);
    if (ec) errore("lr_run_nscf", "cannot copy " + source.string() + " into " + to.string(), 1);
  }
}

}  // namespace

void lr_setup_nscf() {
  namespace kps = kpoint_set;
  namespace sb = symm_base;
  namespace sk = start_k;
  namespace ncm = noncollin_module;
  namespace ea = electronic_algorithms;
  namespace lsb = lr_symm_base;
  start_clock("lr_setup_nscf");
  const int nat = ions_base::nat;
  if (!ions_mover::force.allocated()) ions_mover::force.allocate(3, nat);

  set_nscf_band_settings();
  // The check is made only while parallel diagonalisation is on, so it can switch it off but not
  // on.
  if (ea::parallel_diag) ea::parallel_diag = check_para_diag(band_set::nbnd);

  const bool magnetic_sym = ncm::noncolin && ncm::domag;
  const bool time_reversal = pw_restart::saved_time_reversal;
  const std::array<double, 3> xq = qpoint::xq;
  lr_smallgq(xq);

  if (sk::start_nks > 0) {
    copy_start_kpoints(max_points, "lr_setup_nscf");
  } else {
    // Room for the unreduced grid is enough, since symmetry can only lower the count: a 4 x 4 x 4
    // grid gives at most 64 points.
    kpoint_grid(sb::nrot, time_reversal, false, sb::s.view(), sb::t_rev.view(),
                cell_base::bg.view(), sk::nk1 * sk::nk2 * sk::nk3, sk::k1, sk::k2, sk::k3, sk::nk1,
                sk::nk2, sk::nk3, kps::nkstot, kps::xk.view(), kps::wk.view());
  }
  // Adapts the list from the nrot operations of the lattice to the nsymq operations that keep q.
  // It reads nsymq and minus_q, which is why lr_smallgq runs before the list is built.
  irreducible_bz(sb::nrot, sb::s.view(), lsb::nsymq, lsb::minus_q, magnetic_sym,
                 cell_base::at.view(), cell_base::bg.view(), max_points, kps::nkstot,
                 kps::xk.view(), kps::wk.view(), sb::t_rev.view());
  if (time_reversal && !magnetic_sym && !has_inversion(sb::nrot, sb::s.view()))
    add_opposite_points(cell_base::at.view(), max_points, kps::nkstot, kps::xk.view(),
                        kps::wk.view(), "lr_setup_nscf");
  // The pairs are formed after the reductions, which would otherwise treat a k+q point as a k
  // point of its own, and before the spin step, which then doubles complete pairs.
  set_kplusq(kps::xk.view(), kps::wk.view(), xq, kps::nkstot, max_points);

  auto& isk = spin_layout::kpoint_spin;
  const int nspin = spin_layout::nspin;
  if (spin_layout::lsda) {
    if (nspin != 2) errore("lr_setup_nscf", "nspin should be 2; check iosys", 1);
    set_kup_and_kdw(kps::xk.view(), kps::wk.view(), isk.view(), kps::nkstot, max_points);
  } else if (ncm::noncolin) {
    if (nspin != 4) errore("lr_setup_nscf", "nspin should be 4; check iosys", 1);
    spin_layout::current_spin = 1;
    isk.fill(1);
  } else {
    // Without spin polarisation a band holds two electrons, so the weights double; the k+q points
    // have weight 0 and keep it.
    for (int ik = 1; ik <= kps::nkstot; ++ik) kps::wk(ik) *= 2.0;
    spin_layout::current_spin = 1;
    isk.fill(1);
    if (nspin != 1) errore("lr_setup_nscf", "nspin should be 1; check iosys", 1);
  }
  if (kps::nkstot > max_points) errore("lr_setup_nscf", "too many k points", kps::nkstot);

  pw_restart::saved_qnorm = std::sqrt(xq[0] * xq[0] + xq[1] * xq[1] + xq[2] * xq[2]);
  // The augmentation tables must reach |q + G| over the whole density sphere.
  interpolation_tables::qnorm = pw_restart::saved_qnorm;
  // q counts as zero only when all three components are below 1e-8 in magnitude. The pools then
  // deal out single points; q = (0, 0, 0.1) gives units of two instead, so a pair is not split
  // between pools.
  const bool small =
      std::abs(xq[0]) < 1.0e-8 && std::abs(xq[1]) < 1.0e-8 && std::abs(xq[2]) < 1.0e-8;
  mp_pools::kunit = small ? 1 : 2;
  // Must come last: it leaves each pool its own share of the list, nks of the nkstot points, while
  // the steps above need the whole list.
  divide_et_impera(kps::xk.view(), kps::wk.view(), isk.view(), spin_layout::lsda, kps::nkstot,
                   kps::nks);
  stop_clock("lr_setup_nscf");
}

void lr_run_nscf() {
  start_clock("lr_run_nscf");
  // The data directory written here must hold the pseudopotentials a restarted run reads from
  // it: punch copies those of pseudo_dir, the rest come from the saved run's directory.
  const std::string saved_dir(trim_trailing(io_files::pseudo_dir_saved));
  // saved_dir is a copy taken before this reset, so later changes to the global path cannot reach
  // it.
  clean_pw(false);
  close_files(true);
  // The paths move only after the files of the loaded run are closed, and before init_run starts
  // the new one.
  io_files::wfc_dir = fixed_text(ls::loss_tmp_dir, io_files::name_length);
  io_files::tmp_dir = fixed_text(ls::loss_tmp_dir, io_files::name_length);
  control_flags::start_config = fixed_text("input", 30);
  control_flags::pot_start = fixed_text("file", 30);
  control_flags::wfc_start = fixed_text("atomic", 30);
  control_flags::restart_on = false;
  control_flags::ions_converged = true;
  lr_setup_nscf();
  init_run();
  non_scf();
  control_flags::collect_wfc = false;
  punch("all");
  copy_missing_pseudopotentials(saved_dir);
  bool existed = false;
  // The file is opened only to be deleted: closing it with DELETE removes it whether or not it
  // existed before.
  io_files::seqopn(4, "restart", "UNFORMATTED", existed);
  file_units::close(4, "DELETE");
  close_files(true);
  // Keeps the task-group setting of the band calculation from carrying over into the response
  // set-up that follows.
  if (mp_bands::ntask_groups > 1) fft_base::dffts.use_tg = false;
  stop_clock("lr_run_nscf");
}

}  // namespace sorvane
