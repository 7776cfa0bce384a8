// The input and the program data of the Bethe-Salpeter program excitor (namelist inputbse):
// every key with its default, the read on the I/O process (scissor from eV to Ry), the scratch
// directory, the broadcast; the reduced grid fc, the Coulomb kernel vg_q and the quasi-particle
// corrections qpc that the parts of the program share; the input summary print_bseinfo.
#pragma once

#include <mpi.h>

#include <string>

#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"
#include "platform/namelist.hpp"

namespace sorvane::bse {

struct bse_input {
  std::string prefix = "export";
  farray<int, 1> num_nbndv = filled<int>(2, 1);
  double dual_bse = 1.0;
  std::string outdir;  // default: SORVANE_TMPDIR, or "./" when that is unset or blank
  bool l_truncated_coulomb = false;
  double truncation_radius = 10.0;
  int numw_prod = 1;
  bool l_verbose = true;
  double lambda = 0.001;
  double eps = 1.0e-4;
  bool l_cgrad = false;
  int maxit = 100;
  int cg_nreset = 50;
  double lm_delta = static_cast<double>(0.3f);
  int n_eig = 10;
  double eps_eig = static_cast<double>(1.0e-10f);
  double scissor = 0.0;  // eV in the input, Ry after the read
  bool l_plotexc = false;
  int plotn_min = 0, plotn_max = 0;
  farray<double, 1> r_hole = filled<double>(3, 0.0);
  bool l_plotaverage = false;
  bool l_tspace = false;
  int nbndt = 1;
  bool l_finite = false;
  farray<double, 1> r_pola = filled<double>(3, 1.0);
  double spectra_e_min = 0.0, spectra_e_max = 10.0;
  int spectra_nstep = 100;
  double spectra_broad = 0.01;
  int l_restart = 0;
  int n_eig_start = 0;
  int nit_lcz = 100;
  bool l_lanczos = false;
  bool l_restart_lcz = false;
  int nlcz_restart = 1;
  bool l_fullbse = true;
  bool l_tdhf = false, l_lf = false, l_rpa = false;
  bool l_contraction = false, l_gtrick = false;
  int qpe_imin = 1, qpe_imax = 1;
  bool l_scissor = true;

 private:
  template <class T>
  static farray<T, 1> filled(int n, T v) {
    farray<T, 1> a(n);
    a.fill(v);
    return a;
  }
};

// The input of this run, the same on every process once read_input_bse has returned.
inline bse_input input;

// The reduced grid of the real-space products: the run's wavefunction cutoff, dual_bse.
inline fft_custom::fft_cus fc;
// The Coulomb kernel of each plane wave of this process (npwx entries), from "vgq" unless the
// interaction is truncated.
inline farray<double, 1> vg_q;
// The quasi-particle correction of each band 1..qpe_imax (Ry), only with l_scissor false.
inline farray<double, 1> qpc;

// The group inputbse over the keys of in, in the order the namelist declares them.
namelist::group bse_group(bse_input& in);

// The defaults: the table's, outdir from SORVANE_TMPDIR ("./" when unset or blank).
void set_bse_defaults(bse_input& in);

// Every key from root to the processes of comm (with io_files::tmp_dir and prefix).
void broadcast_bse_input(bse_input& in, int root, MPI_Comm comm);

// The check that needs no loaded run, fatal for read_input_bse: a plain prefix (no "/" or
// "..").
void check_bse_input(const bse_input& in);

// The read of a run: defaults; on the I/O process input_from_file and the group from unit 5
// (a failure is fatal "reading inputbse namelist" on every process, code |iostat|), scissor to
// Ry; io_files::tmp_dir = trimcheck(outdir) and the prefix; the broadcast; the checks.
void read_input_bse();

// On the I/O process: "Dimension of the polarizability basis:", "Scissor operator (eV)=" (the
// value of the input) and, with l_truncated_coulomb, the truncation lines.
void print_bseinfo();

}  // namespace sorvane::bse
