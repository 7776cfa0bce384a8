/*
 * Reads the namelist inputbse on the I/O process, leaves the same settings on every process of the
 * run and prints a short summary of them. read_input_bse fixes the order: defaults, the read from
 * unit 5, the change of units, the status, the scratch directory and prefix, the broadcast and
 * last the check. bse_group and broadcast_bse_input each list the keys of bse_input by hand, so a
 * new key has to be entered in both. The results live in the global input, in io_files::tmp_dir
 * and prefix, and in scissor_read_ev, which keeps the eV value once input.scissor is in Ry.
 */
#include "gw/excitor/bse_input.hpp"

#include <cstdlib>
#include <string>

#include "gw/preparation/run_world.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"

namespace sorvane::bse {

namespace {
double scissor_read_ev = 0.0;  // the scissor as the input gave it, for the summary
}

// The group is tied to the fields of in, which namelist::read fills through it, so in has to
// outlive the group. A field that is not added here keeps its default whatever the input says.
namelist::group bse_group(bse_input& in) {
  namelist::group g("inputbse");
  g.add("prefix", in.prefix)
      .add("num_nbndv", in.num_nbndv)
      .add("dual_bse", in.dual_bse)
      .add("outdir", in.outdir)
      .add("l_truncated_coulomb", in.l_truncated_coulomb)
      .add("truncation_radius", in.truncation_radius)
      .add("numw_prod", in.numw_prod)
      .add("l_verbose", in.l_verbose)
      .add("lambda", in.lambda)
      .add("eps", in.eps)
      .add("l_cgrad", in.l_cgrad)
      .add("maxit", in.maxit)
      .add("cg_nreset", in.cg_nreset)
      .add("lm_delta", in.lm_delta)
      .add("n_eig", in.n_eig)
      .add("eps_eig", in.eps_eig)
      .add("scissor", in.scissor)
      .add("l_plotexc", in.l_plotexc)
      .add("plotn_min", in.plotn_min)
      .add("plotn_max", in.plotn_max)
      .add("r_hole", in.r_hole)
      .add("l_plotaverage", in.l_plotaverage)
      .add("l_tspace", in.l_tspace)
      .add("nbndt", in.nbndt)
      .add("l_finite", in.l_finite)
      .add("r_pola", in.r_pola)
      .add("spectra_e_min", in.spectra_e_min)
      .add("spectra_e_max", in.spectra_e_max)
      .add("spectra_nstep", in.spectra_nstep)
      .add("spectra_broad", in.spectra_broad)
      .add("l_restart", in.l_restart)
      .add("n_eig_start", in.n_eig_start)
      .add("nit_lcz", in.nit_lcz)
      .add("l_lanczos", in.l_lanczos)
      .add("l_restart_lcz", in.l_restart_lcz)
      .add("nlcz_restart", in.nlcz_restart)
      .add("l_fullbse", in.l_fullbse)
      .add("l_tdhf", in.l_tdhf)
      .add("l_lf", in.l_lf)
      .add("l_rpa", in.l_rpa)
      .add("l_contraction", in.l_contraction)
      .add("l_gtrick", in.l_gtrick)
      .add("qpe_imin", in.qpe_imin)
      .add("qpe_imax", in.qpe_imax)
      .add("l_scissor", in.l_scissor);
  return g;
}

void set_bse_defaults(bse_input& in) {
  in = bse_input{};
  // outdir has no default in the struct, so it is set after the reset; in the other order the
  // reset would blank it again.
  in.outdir = tool_outdir();
}

// Collective over comm: every process runs through the same calls in the same order. A key left
// out would keep its default on the other processes while root has the value of the input.
void broadcast_bse_input(bse_input& in, int root, MPI_Comm comm) {
  using mp::mp_bcast;
  mp_bcast(in.outdir, root, comm);
  mp_bcast(io_files::tmp_dir, root, comm);
  mp_bcast(in.prefix, root, comm);
  mp_bcast(io_files::prefix, root, comm);
  mp_bcast(in.num_nbndv, root, comm);
  mp_bcast(in.dual_bse, root, comm);
  mp_bcast(in.l_truncated_coulomb, root, comm);
  mp_bcast(in.truncation_radius, root, comm);
  mp_bcast(in.numw_prod, root, comm);
  mp_bcast(in.l_verbose, root, comm);
  mp_bcast(in.lambda, root, comm);
  mp_bcast(in.eps, root, comm);
  mp_bcast(in.l_cgrad, root, comm);
  mp_bcast(in.maxit, root, comm);
  mp_bcast(in.cg_nreset, root, comm);
  mp_bcast(in.lm_delta, root, comm);
  mp_bcast(in.n_eig, root, comm);
  mp_bcast(in.eps_eig, root, comm);
  // Already in Ry on root when read_input_bse calls this, so the receivers must not convert it
  // again.
  mp_bcast(in.scissor, root, comm);
  mp_bcast(in.l_plotexc, root, comm);
  mp_bcast(in.plotn_min, root, comm);
  mp_bcast(in.plotn_max, root, comm);
  mp_bcast(in.r_hole, root, comm);
  mp_bcast(in.l_plotaverage, root, comm);
  mp_bcast(in.l_tspace, root, comm);
  mp_bcast(in.nbndt, root, comm);
  mp_bcast(in.l_finite, root, comm);
  mp_bcast(in.r_pola, root, comm);
  mp_bcast(in.spectra_e_min, root, comm);
  mp_bcast(in.spectra_e_max, root, comm);
  mp_bcast(in.spectra_nstep, root, comm);
  mp_bcast(in.spectra_broad, root, comm);
  mp_bcast(in.l_restart, root, comm);
  mp_bcast(in.n_eig_start, root, comm);
  mp_bcast(in.nit_lcz, root, comm);
  mp_bcast(in.l_lanczos, root, comm);
  mp_bcast(in.l_restart_lcz, root, comm);
  mp_bcast(in.nlcz_restart, root, comm);
  mp_bcast(in.l_fullbse, root, comm);
  mp_bcast(in.l_tdhf, root, comm);
  mp_bcast(in.l_lf, root, comm);
  mp_bcast(in.l_rpa, root, comm);
  mp_bcast(in.l_contraction, root, comm);
  mp_bcast(in.l_gtrick, root, comm);
  mp_bcast(in.qpe_imin, root, comm);
  mp_bcast(in.qpe_imax, root, comm);
  mp_bcast(in.l_scissor, root, comm);
}

void check_bse_input(const bse_input& in) {
  constexpr const char* routine = "read_input_bse";
  require_plain_prefix(trim_trailing(in.prefix), routine);
}

void read_input_bse() {
  bse_input& in = input;
  set_bse_defaults(in);
  int ios = 0;
  const MPI_Comm comm = gw_run::world();
  if (gw_run::io_node()) {
    input_from_file();
    const namelist::result r = namelist::read(5, bse_group(in));
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(6, "(5X,A)", r.message);
    if (ios == 0) {
      // The eV value is saved before the division: 1 eV becomes about 0.0735 Ry.
      scissor_read_ev = in.scissor;
      in.scissor /= rytoev;
    }
  }
  // The status goes out before any other data, so that after a failed read all processes stop here
  // together instead of waiting in a later broadcast.
  mp::mp_bcast(ios, 0, comm);
  if (ios != 0) errore("quasiprep", "reading inputbse namelist", std::abs(ios));
  mp::mp_bcast(in.outdir, 0, comm);
  io_files::tmp_dir = trimcheck(in.outdir);
  // Away from the I/O process in.prefix is still the default at this point; the broadcast that
  // follows replaces it and io_files::prefix with the values of the I/O process.
  io_files::prefix = fixed_text(std::string(trim_trailing(in.prefix)), io_files::name_length);
  broadcast_bse_input(in, 0, comm);
  mp::mp_bcast(scissor_read_ev, 0, comm);
  check_bse_input(in);
}

void print_bseinfo() {
  if (!gw_run::io_node()) return;
  const bse_input& in = input;
  gw_run::say("Dimension of the polarizability basis:", in.numw_prod);
  gw_run::say("Scissor operator (eV)=", scissor_read_ev);
  if (in.l_truncated_coulomb) {
    gw_run::say("Using truncated Coulomb interaction");
    gw_run::say("Truncation Radius (a.u.)=", in.truncation_radius);
  }
}

}  // namespace sorvane::bse
