/*
 * Fills the options of the preparation program from the namelist inputquasiprep and gives the
 * processes of an image the same values. read_quasiprep_input runs the sequence: defaults,
 * namelist read on the I/O process, directory and prefix for io_files, broadcast, range checks.
 * quasiprep_group and broadcast_quasiprep_options cover the same options, so one added to the
 * first belongs in the second as well. check_quasiprep_against_run stays outside the sequence,
 * because it needs the band count of the saved run.
 */
#include "gw/preparation/gw_run_options.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "phonon/driver/wannier_gw.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"

namespace sorvane::wannier_gw {

// Ties each namelist name to the variable that receives its value, so reading through the returned
// group changes o itself, and o has to outlive the group. A name left out of the input keeps the
// value it had, which is why the defaults must be set before the read.
namelist::group quasiprep_group(gw_run_options& o) {
  namelist::group g("inputquasiprep");
  g.add("prefix", o.prefix)
      .add("outdir", o.outdir)
      .add("pp_file", o.pp_file)
      .add("uspp_spsi", o.uspp_spsi)
      .add("ascii", o.ascii)
      .add("single_file", o.single_file)
      .add("raw", o.raw)
      .add("psfile", o.psfile)
      .add("pseudo_dir", o.pseudo_dir)
      .add("lwannier", o.lwannier)
      .add("num_nbndv", o.num_nbndv)
      .add("nset", o.nset)
      .add("num_nbnds", o.num_nbnds)
      .add("l_truncated_coulomb", o.l_truncated_coulomb)
      .add("truncation_radius", o.truncation_radius)
      .add("remainder", o.remainder)
      .add("restart_quasiel", o.restart_quasiel)
      .add("numw_prod", o.numw_prod)
      .add("l_gram", o.l_gram)
      .add("l_head", o.l_head)
      .add("n_gauss", o.n_gauss)
      .add("omega_gauss", o.omega_gauss)
      .add("l_exchange", o.l_exchange)
      .add("l_zero", o.l_zero)
      .add("l_wing", o.l_wing)
      .add("grid_type", o.grid_type)
      .add("nset_overlap", o.nset_overlap)
      .add("nspace", o.nspace)
      .add("ecutoff_global", ecutoff_global)
      .add("maxiter2", o.maxiter2)
      .add("diago_thr2", o.diago_thr2)
      .add("l_plot_mlwf", o.l_plot_mlwf)
      .add("l_pmatrix", o.l_pmatrix)
      .add("npcol", o.npcol)
      .add("nprow", o.nprow)
      .add("n_pola_lanczos", o.n_pola_lanczos)
      .add("nsteps_lanczos_pola", o.nsteps_lanczos_pola)
      .add("nsteps_lanczos_self", o.nsteps_lanczos_self)
      .add("s_pola_lanczos", o.s_pola_lanczos)
      .add("s_self_lanczos", o.s_self_lanczos)
      .add("n_self_lanczos", o.n_self_lanczos)
      .add("s_g_lanczos", o.s_g_lanczos)
      .add("l_pmat_diago", o.l_pmat_diago)
      .add("pmat_ethr", o.pmat_ethr)
      .add("pmat_cutoff", o.pmat_cutoff)
      .add("pmat_type", o.pmat_type)
      .add("lanczos_restart", o.lanczos_restart)
      .add("n_pola_lanczos_eff", o.n_pola_lanczos_eff)
      .add("n_self_lanczos_eff", o.n_self_lanczos_eff)
      .add("n_pmat", o.n_pmat)
      .add("s_pmat", o.s_pmat)
      .add("n_fast_pmat", o.n_fast_pmat)
      .add("off_fast_pmat", o.off_fast_pmat)
      .add("l_fast_pola", o.l_fast_pola)
      .add("l_v_basis", o.l_v_basis)
      .add("v_cutoff", o.v_cutoff)
      .add("l_iter_algorithm", o.l_iter_algorithm)
      .add("dual_pb", o.dual_pb)
      .add("l_t_wannier", o.l_t_wannier)
      .add("dual_vt", o.dual_vt)
      .add("dual_vs", o.dual_vs)
      .add("wannier_thres", o.wannier_thres)
      .add("s_first_state", o.s_first_state)
      .add("s_last_state", o.s_last_state)
      .add("l_selfconsistent", o.l_selfconsistent)
      .add("l_whole_s", o.l_whole_s)
      .add("l_ts_eigen", o.l_ts_eigen)
      .add("l_frac_occ", o.l_frac_occ)
      .add("num_nbndv_min", o.num_nbndv_min)
      .add("l_cond_pol_base", o.l_cond_pol_base)
      .add("l_semicore", o.l_semicore)
      .add("n_semicore", o.n_semicore)
      .add("l_semicore_read", o.l_semicore_read)
      .add("l_verbose", o.l_verbose)
      .add("l_contour", o.l_contour)
      .add("l_real", o.l_real)
      .add("exchange_fast_dual", o.exchange_fast_dual)
      .add("l_bse", o.l_bse)
      .add("s_bse", o.s_bse)
      .add("dual_bse", o.dual_bse)
      .add("l_big_system", o.l_big_system)
      .add("extra_pw_cutoff", o.extra_pw_cutoff)
      .add("l_list", o.l_list)
      .add("l_scissor", o.l_scissor)
      .add("scissor", o.scissor)
      .add("l_full", o.l_full)
      .add("n_full", o.n_full)
      .add("l_simple", o.l_simple);
  return g;
}

void set_quasiprep_defaults(gw_run_options& o) {
  // A fresh record replaces the old one, so nothing from an earlier use of o survives.
  o = gw_run_options{};
  o.outdir = tool_outdir();
  // Not a member of gw_run_options, so the assignment of a fresh record does not reset it.
  ecutoff_global = 400.0;
}

// Collective over comm: root sends its values and the other processes have theirs overwritten.
// Broadcasts pair up by their order, so a call added here must not depend on a condition that can
// differ between processes.
void broadcast_quasiprep_options(gw_run_options& o, int root, MPI_Comm comm) {
  using mp::mp_bcast;
  mp_bcast(o.outdir, root, comm);
  // Outside the I/O process, tmp_dir and the prefix in io_files were derived from default options;
  // the values of root replace them here.
  mp_bcast(io_files::tmp_dir, root, comm);
  mp_bcast(o.prefix, root, comm);
  mp_bcast(io_files::prefix, root, comm);
  mp_bcast(o.pp_file, root, comm);
  mp_bcast(o.uspp_spsi, root, comm);
  mp_bcast(o.ascii, root, comm);
  mp_bcast(o.single_file, root, comm);
  mp_bcast(o.raw, root, comm);
  mp_bcast(o.pseudo_dir, root, comm);
  mp_bcast(o.psfile, root, comm);
  mp_bcast(o.lwannier, root, comm);
  mp_bcast(o.num_nbndv, root, comm);
  mp_bcast(o.nset, root, comm);
  mp_bcast(o.num_nbnds, root, comm);
  mp_bcast(o.l_truncated_coulomb, root, comm);
  mp_bcast(o.truncation_radius, root, comm);
  mp_bcast(o.remainder, root, comm);
  mp_bcast(o.restart_quasiel, root, comm);
  mp_bcast(o.numw_prod, root, comm);
  mp_bcast(o.l_gram, root, comm);
  mp_bcast(o.l_head, root, comm);
  mp_bcast(o.n_gauss, root, comm);
  mp_bcast(o.omega_gauss, root, comm);
  mp_bcast(o.l_exchange, root, comm);
  mp_bcast(o.l_zero, root, comm);
  mp_bcast(o.l_wing, root, comm);
  mp_bcast(o.grid_type, root, comm);
  mp_bcast(o.nset_overlap, root, comm);
  mp_bcast(o.nspace, root, comm);
  // The namelist sets this on the I/O process alone, as it does the members of o; without the call
  // the other processes would go on with 400.
  mp_bcast(ecutoff_global, root, comm);
  mp_bcast(o.maxiter2, root, comm);
  mp_bcast(o.diago_thr2, root, comm);
  mp_bcast(o.l_plot_mlwf, root, comm);
  mp_bcast(o.l_pmatrix, root, comm);
  mp_bcast(o.npcol, root, comm);
  mp_bcast(o.nprow, root, comm);
  mp_bcast(o.n_pola_lanczos, root, comm);
  mp_bcast(o.nsteps_lanczos_pola, root, comm);
  mp_bcast(o.nsteps_lanczos_self, root, comm);
  mp_bcast(o.s_pola_lanczos, root, comm);
  mp_bcast(o.s_self_lanczos, root, comm);
  mp_bcast(o.n_self_lanczos, root, comm);
  mp_bcast(o.s_g_lanczos, root, comm);
  mp_bcast(o.l_pmat_diago, root, comm);
  mp_bcast(o.pmat_ethr, root, comm);
  mp_bcast(o.pmat_cutoff, root, comm);
  mp_bcast(o.pmat_type, root, comm);
  mp_bcast(o.lanczos_restart, root, comm);
  mp_bcast(o.n_pola_lanczos_eff, root, comm);
  mp_bcast(o.n_self_lanczos_eff, root, comm);
  mp_bcast(o.n_pmat, root, comm);
  mp_bcast(o.s_pmat, root, comm);
  mp_bcast(o.n_fast_pmat, root, comm);
  mp_bcast(o.off_fast_pmat, root, comm);
  mp_bcast(o.l_fast_pola, root, comm);
  mp_bcast(o.l_v_basis, root, comm);
  mp_bcast(o.v_cutoff, root, comm);
  mp_bcast(o.l_iter_algorithm, root, comm);
  mp_bcast(o.dual_pb, root, comm);
  mp_bcast(o.l_t_wannier, root, comm);
  mp_bcast(o.dual_vt, root, comm);
  mp_bcast(o.dual_vs, root, comm);
  mp_bcast(o.wannier_thres, root, comm);
  mp_bcast(o.s_first_state, root, comm);
  mp_bcast(o.s_last_state, root, comm);
  mp_bcast(o.l_selfconsistent, root, comm);
  mp_bcast(o.l_whole_s, root, comm);
  mp_bcast(o.l_ts_eigen, root, comm);
  mp_bcast(o.l_frac_occ, root, comm);
  mp_bcast(o.num_nbndv_min, root, comm);
  mp_bcast(o.l_cond_pol_base, root, comm);
  mp_bcast(o.l_semicore, root, comm);
  mp_bcast(o.n_semicore, root, comm);
  mp_bcast(o.l_semicore_read, root, comm);
  mp_bcast(o.l_verbose, root, comm);
  mp_bcast(o.l_contour, root, comm);
  mp_bcast(o.l_real, root, comm);
  mp_bcast(o.exchange_fast_dual, root, comm);
  mp_bcast(o.l_bse, root, comm);
  mp_bcast(o.s_bse, root, comm);
  mp_bcast(o.dual_bse, root, comm);
  mp_bcast(o.l_big_system, root, comm);
  mp_bcast(o.extra_pw_cutoff, root, comm);
  mp_bcast(o.l_list, root, comm);
  mp_bcast(o.l_scissor, root, comm);
  mp_bcast(o.scissor, root, comm);
  mp_bcast(o.l_full, root, comm);
  mp_bcast(o.n_full, root, comm);
  mp_bcast(o.l_simple, root, comm);
}

// Stops at the first rule that is broken. Called after the broadcast, it sees the same options on
// the processes of an image, so they reach the same verdict.
void check_quasiprep_options(const gw_run_options& o, int nproc) {
  constexpr const char* routine = "quasiprep";
  // Both entries are tested whatever the number of spins in the run, and a count equal to
  // num_nbnds passes.
  for (int is = 1; is <= 2; ++is)
    if (o.num_nbndv(is) > o.num_nbnds)
      errore(routine,
             "num_nbndv(" + std::to_string(is) + ") = " + std::to_string(o.num_nbndv(is)) +
                 " exceeds num_nbnds = " + std::to_string(o.num_nbnds),
             1);
  if (o.nset <= 0) errore(routine, "nset must be positive, not " + std::to_string(o.nset), 1);
  // The per-state files carry the state in four digits.
  if (o.num_nbnds > 9999)
    errore(routine, "num_nbnds = " + std::to_string(o.num_nbnds) + " exceeds 9999", 1);
  {
    // 0 stands for the matching end of the range. With num_nbnds = 20, the pair 0 and 0 gives
    // states 1 to 20, and 5 and 0 gives 5 to 20, while 0 and 25 is a stop. With num_nbnds = 0 the
    // range is empty, 1 > 0, and that is a stop too.
    const int first = o.s_first_state == 0 ? 1 : o.s_first_state;
    const int last = o.s_last_state == 0 ? o.num_nbnds : o.s_last_state;
    // The sign has to be tested by itself: s_first_state = -1 would satisfy first <= last and slip
    // through the other two conditions.
    if (o.s_first_state < 0 || o.s_last_state < 0 || first > last || last > o.num_nbnds)
      errore(routine,
             "s_first_state = " + std::to_string(o.s_first_state) + " and s_last_state = " +
                 std::to_string(o.s_last_state) + " must give states 1 <= first <= last <= " +
                 "num_nbnds = " + std::to_string(o.num_nbnds),
             1);
  }
  // A threshold at or below zero would admit eigenvalues without an inverse square root; a NaN
  // admits none.
  if (o.s_pola_lanczos <= 0.0) errore(routine, "s_pola_lanczos must be positive", 1);
  if (o.s_self_lanczos <= 0.0) errore(routine, "s_self_lanczos must be positive", 1);
  // The product is formed in long, so two large factors do not overflow int before the comparison.
  // A 2 by 3 grid needs exactly 6 processes; without l_pmatrix, nprow and npcol are not looked at.
  if (o.l_pmatrix && static_cast<long>(o.nprow) * o.npcol != nproc)
    errore(routine,
           "with l_pmatrix, nprow * npcol = " + std::to_string(o.nprow) + " * " +
               std::to_string(o.npcol) + " must equal the " + std::to_string(nproc) +
               " processes of the run",
           1);
  // Trailing blanks are dropped here just as they are for io_files::prefix, so the name that is
  // tested is the one used in file names.
  require_plain_prefix(trim_trailing(o.prefix), routine);
}

// num_nbnds = nbnd passes. Together with check_quasiprep_options this also keeps num_nbndv and the
// range of states within the bands of the saved run.
void check_quasiprep_against_run(const gw_run_options& o, int nbnd) {
  if (o.num_nbnds > nbnd)
    errore("quasiprep",
           "num_nbnds = " + std::to_string(o.num_nbnds) + " exceeds the " + std::to_string(nbnd) +
               " bands of the saved run",
           1);
}

// Collective over the image, since the status and the options are broadcast. What the caller had
// stored in o beforehand is lost.
void read_quasiprep_input(gw_run_options& o) {
  set_quasiprep_defaults(o);
  int ios = 0;
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  if (io_roles.image_io) {
    input_from_file();
    const namelist::group g = quasiprep_group(o);
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    // The message exists on the I/O process alone, so it is printed here, before the shared status
    // stops the run.
    if (ios != 0 && !r.message.empty()) edit::writef(io_roles.out_unit, "(5X,A)", r.message);
  }
  // The status is shared before it is tested. If the I/O process alone knew of a failure and
  // stopped, the others would be left waiting in the broadcasts that follow.
  mp::mp_bcast(ios, root, comm);
  // A read status can be negative, by convention at the end of the file, so its absolute value is
  // passed as the error code.
  if (ios != 0) errore("quasiprep", "reading inputquasiprep namelist", std::abs(ios));
  // Each process runs these two assignments, but outside the I/O process o still holds the
  // defaults. They must stay ahead of the broadcast, which then spreads the values made from the
  // input.
  io_files::tmp_dir = trimcheck(o.outdir);
  // The text is brought to the fixed length name_length, which is why code that builds file names,
  // such as wannier_name, trims it again.
  io_files::prefix = fixed_text(std::string(trim_trailing(o.prefix)), io_files::name_length);
  broadcast_quasiprep_options(o, root, comm);
  check_quasiprep_options(o, mp_world::nproc);
}

}  // namespace sorvane::wannier_gw
