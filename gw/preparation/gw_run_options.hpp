// The options of quasiprep (namelist inputquasiprep): their defaults, the read on the I/O process
// of the image, the checks made at read time and the broadcast to every process.
//
// The energy cutoff of the polarizability basis, ecutoff_global, is the shared variable of
// wannier_gw (phonon/driver/wannier_gw.hpp) that max_ngm_set reads; the group reads it in place.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "platform/namelist.hpp"

namespace sorvane::wannier_gw {

struct gw_run_options {
  std::string prefix = "export";
  std::string outdir;  // default: SORVANE_TMPDIR, or "./" when that is empty or unset
  std::string pp_file;
  bool uspp_spsi = false, ascii = false, single_file = false, raw = false;
  std::vector<std::string> psfile = std::vector<std::string>(10, "UPF");
  std::string pseudo_dir = "./";
  bool lwannier = false;
  farray<int, 1> num_nbndv = two(1);
  int nset = 250;
  int num_nbnds = 1;
  bool l_truncated_coulomb = false;
  double truncation_radius = 10.0;
  int remainder = -1;
  int restart_quasiel = -1;
  int numw_prod = 1;
  bool l_gram = false, l_head = false;
  int n_gauss = 79;
  double omega_gauss = 20.0;
  bool l_exchange = false;
  bool l_zero = true;
  bool l_wing = false;
  int grid_type = 3, nset_overlap = 250, nspace = 1;
  int maxiter2 = 0;
  double diago_thr2 = 0.0;
  bool l_plot_mlwf = false;
  bool l_pmatrix = false;
  int npcol = 1, nprow = 1;
  int n_pola_lanczos = 400, nsteps_lanczos_pola = 20, nsteps_lanczos_self = 40;
  double s_pola_lanczos = 0.5, s_self_lanczos = 1.0e-12;
  int n_self_lanczos = 600;
  double s_g_lanczos = 0.0;
  bool l_pmat_diago = true;
  double pmat_ethr = 1.0e-5, pmat_cutoff = 3.0;
  int pmat_type = 4;
  int lanczos_restart = 0;
  int n_pola_lanczos_eff = 0, n_self_lanczos_eff = 0;
  int n_pmat = 100;
  double s_pmat = 0.01;
  int n_fast_pmat = 0;
  double off_fast_pmat = 0.0;
  bool l_fast_pola = false;
  bool l_v_basis = false;
  double v_cutoff = 0.01;
  bool l_iter_algorithm = true;
  double dual_pb = 1.0;
  bool l_t_wannier = true;
  double dual_vt = 1.0, dual_vs = 1.0;
  double wannier_thres = 0.0;
  int s_first_state = 0, s_last_state = 0;
  bool l_selfconsistent = false;
  bool l_whole_s = false;
  bool l_ts_eigen = true;
  bool l_frac_occ = false;
  farray<int, 1> num_nbndv_min = two(1);
  bool l_cond_pol_base = false;
  bool l_semicore = false;
  int n_semicore = 1;
  bool l_semicore_read = false;
  bool l_verbose = false;
  bool l_contour = false;
  bool l_real = false;
  double exchange_fast_dual = 4.0;
  bool l_bse = false;
  double s_bse = 0.0, dual_bse = 1.0;
  bool l_big_system = false;
  double extra_pw_cutoff = 0.0;
  bool l_list = false;
  bool l_scissor = false;
  farray<double, 1> scissor = two(0.0);
  bool l_full = false;
  int n_full = 0;
  bool l_simple = false;

 private:
  template <class T>
  static farray<T, 1> two(T v) {
    farray<T, 1> a(2);
    a.fill(v);
    return a;
  }
};

// The options of this run, the same on every process once read_quasiprep_input has returned.
inline gw_run_options options;

// The group inputquasiprep over the variables of o (and wannier_gw::ecutoff_global), in the
// order the namelist declares them.
namelist::group quasiprep_group(gw_run_options& o);

// The defaults of a run: the table's, outdir from SORVANE_TMPDIR ("./" when empty or unset),
// ecutoff_global 400 Ry.
void set_quasiprep_defaults(gw_run_options& o);

// The read of a run: defaults; on the image's I/O process input_from_file and the group from
// unit 5 (status ios: fatal "reading inputquasiprep namelist" with code |ios| on every process);
// io_files::tmp_dir and prefix from outdir and prefix; the broadcast over the image; the checks.
void read_quasiprep_input(gw_run_options& o);

// Every option from root to the processes of comm.
void broadcast_quasiprep_options(gw_run_options& o, int root, MPI_Comm comm);

// The checks that need no loaded run, each a fatal stop of "quasiprep" naming the option:
// num_nbndv <= num_nbnds <= 9999 for both spins, the states of the self-energy s_first_state ..
// s_last_state (0: 1 and num_nbnds) within 1 .. num_nbnds and in order, nset > 0, neither
// s_pola_lanczos nor s_self_lanczos at or below 0 (a NaN passes),
// nprow * npcol = nproc with l_pmatrix, a plain prefix (no "/" or "..").
void check_quasiprep_options(const gw_run_options& o, int nproc);

// The check against the loaded run: num_nbnds <= nbnd (fatal "quasiprep").
void check_quasiprep_against_run(const gw_run_options& o, int nbnd);

}  // namespace sorvane::wannier_gw
