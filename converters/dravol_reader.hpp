// The reader of the dravol pseudopotential format (the older text format of the suite's
// molecular-dynamics code) into the fixed-size record `pseudo_ncpp`, and the small numerical
// routines its converter potconvf uses.
//
// A file has a two-line header, then a NUMERIC table of channel potentials, an ANALYTIC form
// (error functions and Gaussians) or a KELDRIX table in the atomic code's layout, then (NUMERIC
// and ANALYTIC) the atomic wavefunctions and the core charge. Every read is checked: a value that
// does not read, or the end of the file, stops the run naming the file and the line. Potentials
// are held in Hartree on one logarithmic mesh of at most 3500 points, at most 4 channels.
#pragma once

#include <string>

#include "platform/farray.hpp"

namespace sorvane::potconvf_module {

inline constexpr int max_mesh = 3500;
inline constexpr int max_chan = 4;

struct pseudo_ncpp {
  std::string pot_kind;  // "NUMERIC", "ANALYTIC" or "KELDRIX", 20 characters
  bool mixed_ref = false;
  bool core_corr = false;
  int ngauss = 0;
  int local_comp = 0;                 // channel (l + 1) of the local potential
  int nnonloc = 0;                    // non-local channels
  farray<int, 1> nonloc_l{max_chan};  // their l (read minus 1), ascending
  int ntab = 0;                       // channels in vnl
  int nmesh = 0;                      // mesh points in use
  double zv = 0.0;
  double dx = 0.0;
  farray<double, 1> rab{max_mesh}, rw{max_mesh};
  farray<double, 2> vnl{max_mesh, max_chan};  // Hartree, column c = l + 1
  farray<double, 1> vloc{max_mesh};           // column local_comp of vnl
  farray<double, 2> dvnl{max_mesh,
                         max_chan};  // (V_l - V_loc) atwf(:, l + 1), per non-local channel
  farray<double, 1> mix_weight{max_chan};
  farray<double, 1> core_alpha{2}, core_c{2};
  farray<double, 2> hsc_rc{3, 3}, hsc_a{3, 3}, hsc_b{3, 3};  // (Gaussian, channel)
  int nwf = 0;
  farray<int, 1> wf_l{max_chan};
  farray<double, 1> wf_occ{max_chan};
  farray<double, 2> atwf{max_mesh, max_chan};
  farray<double, 1> rho_core{max_mesh};
};

// Opens `filename` on unit 11, reads it into `ap` and closes it; any failure stops the run through
// errore (routine " readpseudo ", the message, the absolute value of the code).
void read_pseudo_dravol(pseudo_ncpp& ap, const std::string& filename);

// The logarithmic step ln(r(n) / r(1)) / (n - 1), n = min(size, npts) (0 for fewer than two
// points); prints "amesh (dx) = " and the step.
double calculate_dx(const farray<double, 1>& r, int npts);

// Simpson's rule on f(i) w(i), i = 1..n (the last point left out for even n; 0 for n < 3).
double simpson2(int n, fview<const double, 1> f, fview<const double, 1> w);

// The analytic form tabulated on the record's mesh (a generated one of 549 points up to just
// beyond 1000 bohr when no section gave one).
void analytic_to_numeric(pseudo_ncpp& ap);

// Prints a summary of the record on standard output (kind, channels, charge, the tables at four
// points).
void ap_info(const pseudo_ncpp& ap);

}  // namespace sorvane::potconvf_module

namespace sorvane {

// The namelist `dravol_pseudo` of potconvf: the file and what the format lacks.
struct dravol_input {
  std::string psfile;
  int nwfs = 0;
  farray<std::string, 1> wfl{10};
  farray<double, 1> wfoc{10};
  std::string psd;
  int iexch = 0, icorr = 0, igcx = 0, igcc = 0;
  double zp = 0.0;
};

// Reads the namelist from standard input (after input_from_file); a missing or malformed one
// stops the run.
dravol_input read_dravol_namelist();

// Fills write_upf_v1::upf_v1_data from `ap` (read) and the namelist: one Kleinman-Bylander
// projector per non-local wavefunction, the wavefunctions taken as l = 0, 1, ... in file order.
// Refuses a missing file name or element, more than 4 wavefunctions, more than the file holds,
// and non-local wavefunctions that do not match the file's non-local channels.
void convert_dravol(potconvf_module::pseudo_ncpp& ap, const dravol_input& in);

// The program potconvf: namelist, file, "fort.10".
int run_potconvf();

}  // namespace sorvane
