// The options of the GW program quasiel (namelist inputquasiel, object ggwin): the record with
// its defaults, the read on the root, the values derived and printed there, the broadcast, and
// the checks every process makes before any stage uses them.
#pragma once

#include <mpi.h>

#include <string>

#include "platform/farray.hpp"
#include "platform/namelist.hpp"

namespace sorvane::quasiel {

// Fields in the order of the namelist object ggwin; the defaults are those of a run.
struct input_options {
  int n = 0;
  double tau = 0.0;
  bool whole_s = false;
  int max_i = 0;
  std::string prefix = "prefix";
  std::string outdir = "./";
  int num_rows = 50;
  bool xc_together = false;
  bool debug = false;
  int n_multipoles = 2;
  double fit_dt = 0.0;
  double fit_thres = 1.0e-5;
  double fit_ma_0 = 0.0;
  double fit_ma = 0.0;
  double fit_mb = 0.0;
  double fit_frice = 0.0;
  int fit_maxiter = 5000;
  int starting_point = 1;
  int ending_point = 7;
  bool use_contractions = false;
  bool lnonorthogonal = false;
  bool l_hf_energies = false;
  int n_fit = 0;
  bool lconduction = true;
  bool l_contraction_single_state = true;
  bool l_fft_timefreq = false;
  int grid_time = 3;
  int grid_freq = 3;
  double omega = 0.0;
  bool l_fourier_fit_time = false;
  bool l_fourier_fit_freq = false;
  double r_tau = 0.0;
  double r_omega = 0.0;
  double g_tau = 0.0;
  double g_omega = 0.0;
  int grid_fit = 1;
  double omega_fit = 0.0;
  int n_grid_fit = 0;
  int i_min = 0;
  int i_max = 0;
  int n_max_minpack = 20000;
  int cyc_minpack = 1;
  bool l_lda_hartree = true;
  bool l_lda_exchange = true;
  bool l_read_exchange = false;
  bool l_symm_epsilon = true;
  bool l_head_epsilon = true;
  int w_divergence = 0;
  bool l_wing_epsilon = true;
  int offset_fit = 2;
  bool lcprim_file = false;
  bool lvcprim_file = true;
  bool l_dft_xc_file = false;
  bool lpola_file = true;
  bool l_self_from_pola = false;
  bool l_pola_beta = false;
  bool l_self_beta = false;
  bool l_pola_upper = false;
  bool l_self_upper = false;
  bool l_pola_lanczos = true;
  bool l_self_lanczos = true;
  bool l_lanczos_conv = true;
  int n_set = 100;
  int n_set_ii = 5;
  int n_set_pola = 4;
  int n_set_self = 1;
  bool l_yet_pola = false;
  bool l_reduce_io = true;
  int second_grid_n = 10;
  int second_grid_i = 1;
  int grid_levels = 1;
  bool l_t_wannier = true;
  bool l_truncated_coulomb = true;
  bool l_self_time = true;
  bool l_g_grid = false;
  int grid_freq_g = 3;
  int n_g = 0;
  int second_grid_n_g = 10;
  int second_grid_i_g = 1;
  double omega_g = 0.0;
  int i_min_whole = 0;
  int i_max_whole = 0;
  int nspin = 1;
  bool l_frac_occ = false;
  bool l_semicore = false;
  // No effect in quasiel; for polecurve, state i reads its fit files under the label of
  // "order.dat" (line i: an integer, the label, a real) instead of its own number.
  bool l_order = false;
  bool l_verbose = false;
  double real_energy_min = -1.0;
  double real_energy_max = 1.0;
  int n_real_axis = 0;
  bool l_big_system = false;
  bool l_list = false;
  bool l_full = false;
  int n_full = 0;
  bool l_scissor = false;
  farray<double, 1> scissor = pair(0.0, 0.0);
  // Not read: set where tau, given as 0, is formed as 2 n / omega.
  bool tau_from_omega = false;

 private:
  static farray<double, 1> pair(double a, double b) {
    farray<double, 1> v(2);
    v(1) = a;
    v(2) = b;
    return v;
  }
};

// The group inputquasiel: every field as ggwin%<field>, and the record ggwin, whose list of
// values fills the fields in order.
namelist::group quasiel_group(input_options& o);

// On the root, after the group is read: outdir "./" when blank, io_files::tmp_dir and prefix,
// the forced fit grid of the analytic Lanczos convolution, tau = 2 n / omega when tau is 0
// (tau_from_omega set), the overrides of l_truncated_coulomb and of the off-diagonal range, and
// the lines of the settings on unit 6.
void complete_quasiel_options(input_options& o);

// Every option but outdir, and io_files::tmp_dir and prefix, from root to comm.
void broadcast_quasiel_options(input_options& o, int root, MPI_Comm comm);

// The checks of a completed record, each a fatal stop of "read_input_quasiel" naming the
// option: omega not 0 where tau was formed from it, 0 <= n <= 99999, max_i <= 9999,
// n_grid_fit >= 0 with grid_fit set and at most 2^30 - 1, a plain prefix (no "/" or "..").
void check_quasiel_options(const input_options& o);

// The read of a run: defaults; on the root the group from unit 5 (a failed read is fatal on
// every process, "reading inputquasiel namelist") and complete_quasiel_options; the broadcast
// over the world; the checks on every process.
void read_input_quasiel(input_options& o);

}  // namespace sorvane::quasiel
