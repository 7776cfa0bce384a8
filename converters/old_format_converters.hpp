// Converters of three older pseudopotential formats into the unified format, version 1:
// `potconve` the older norm-conserving table format (semilocal potentials, tabulated or
// analytic), `potconvi` the RRKJ3 format, `potconvj` the oldswirl format (analytic channels and
// tabulated wavefunctions, labels and occupations asked on standard input).
//
// The table format and RRKJ3 are read through the record sequences the run's readers share
// (pseudo/ncpp_layout.hpp, pseudo/rrkj_layout.hpp). Each reader fills its module data, the
// conversion moves it into write_upf_v1::upf_v1_data, and the program writes the output beside
// the input ("<input>.UPF") through write_upf_v1_file. A bad file stops the run (status 1) before
// anything is written.
#pragma once

#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// ---- the older norm-conserving table format ----

struct ncpp_fields {
  std::string dft_name;  // 20 characters; "PZ" for a first record beginning with "**"
  std::string psd_;
  double zp_ = 0.0;
  int lmax_ = 0;
  int nlc = 0, nnl = 0;  // error-function and Gaussian terms (<= 0: tabulated form)
  bool nlcc_ = false;
  int lloc_ = 0;  // local channel (-1000 in the file: lmax_)
  bool bhs_form = false;
  bool numeric = false;
  farray<double, 1> erf_alpha, erf_c;  // (2)
  farray<double, 2> gauss_alpha;       // (1:3, 0:3)
  farray<double, 2> gauss_a;           // (1:6, 0:3)
  double nlcc_a = 0.0, nlcc_b = 0.0, nlcc_alpha = 0.0;
  double zmesh_ = 0.0, xmin_ = 0.0, dx_ = 0.0;
  int mesh_ = 0, nwfc_ = 0;
  farray<double, 1> r_, rab_;  // (mesh_)
  farray<double, 2> vnl;       // (mesh_, 0:lmax_) Ry: local channel V_loc, the others V_l - V_loc
  farray<double, 1> rho_atc_;  // (mesh_)
  farray<int, 1> lchi_;        // (nwfc_)
  farray<double, 1> oc_;       // (nwfc_)
  farray<double, 2> chi_;      // (mesh_, nwfc_)
  farray<double, 1> rho_at_;   // (mesh_)
};

inline ncpp_fields ncpp_data;

// Reads the file open on `iunps` (at its start) into ncpp_data and the labels into
// upf_v1_data.els. Errors stop with routine "read_ncpp" (code 1; the checks of a wavefunction
// give its number). Prints "Pseudopotential successfully read".
void read_ncpp_(int iunps);

// Fills upf_v1_data from ncpp_data: one Kleinman-Bylander projector per non-local channel, cut
// at the first point beyond 10 bohr (an odd count of points), then at its last non-zero value.
void convert_ncpp();

// ---- RRKJ3 ----

struct rrkj3_fields {
  std::string title;  // 75 characters
  int kind = 0;       // 3: ultrasoft
  bool rel = false, nlcc = false;
  int iexch = 0, icorr = 0, igcx = 0, igcc = 0;
  double zp = 0.0, etotps = 0.0;
  int lmax = 0;
  double xmin = 0.0, rmax = 0.0, zmesh = 0.0, dx = 0.0;
  int mesh = 0, nwfs = 0, nbeta = 0;
  farray<double, 1> rcut, rcutus;  // (nwfs)
  farray<std::string, 1> els;      // (nwfs)
  farray<int, 1> nns, lchi;        // (nwfs)
  farray<double, 1> oc;            // (nwfs)
  farray<int, 1> ikk2;             // (nbeta)
  farray<double, 2> betar;         // (mesh, nbeta)
  farray<double, 2> dion, qqq;     // (nbeta, nbeta)
  farray<double, 3> qfunc;         // (mesh, nbeta, nbeta)
  double rcloc = 0.0;
  farray<double, 1> vloc, rho_at, rho_atc;  // (mesh); rho_atc as read (times 4 pi r^2)
  farray<double, 2> chi;                    // (mesh, nwfs)
};

inline rrkj3_fields rrkj3_data;

// Reads the file open on `unit` into rrkj3_data; a failed read stops with routine "read_rrkj",
// "error reading pseudopotential file" and where (status 1). Prints "Pseudopotential
// successfully read".
void read_rrkj(int unit);

// Fills upf_v1_data from rrkj3_data (no unit is converted) and releases rrkj3_data's arrays.
void convert_rrkj();

// ---- oldswirl ----

struct oldswirl_fields {
  double z = 0.0, zv = 0.0;
  int nchi = 0, lloc = 0, exfact = 0;
  double wrc1 = 0.0, rc1 = 0.0, wrc2 = 0.0, rc2 = 0.0;
  farray<double, 2> rcl, al, bl;  // (3 Gaussians, 3 channels l + 1)
  int mesh = 0;
  double amesh = 0.0;
  farray<double, 1> r_;    // (mesh)
  farray<double, 2> chi_;  // (mesh, nchi)
  farray<double, 2> vnl;   // (mesh, 0:nchi) Hartree
};

inline oldswirl_fields oldswirl_data;

// Reads the file open on `iunps` into oldswirl_data and tabulates the channel potentials. At
// most 2 wavefunctions (the Gaussian table has the channels 0 to 2), every block on the mesh of
// the first; errors stop with routine "read_oldswirl", code 1.
void read_oldswirl(int iunps);

// Asks for the label and occupation of every wavefunction on standard input (unit 5; the end of
// the input stops the run), then fills upf_v1_data as fill_oldswirl.
void convert_oldswirl();

// Fills upf_v1_data from oldswirl_data with the given labels and occupations (nchi each). The
// valence is the file's `zv` as it stands.
void fill_oldswirl(const farray<std::string, 1>& els, const farray<double, 1>& oc);

// ---- the programs ----

// The input name from the only argument or the prompt; with `usage`, a blank name stops with
// "usage: <program> \"file-to-be-converted\"" (otherwise the open of the blank name fails).
std::string converter_input_name(std::string_view program, bool usage = true);

// "<input>.UPF", announced by `announce` (a format holding the text, then a) with the name at 256
// characters, and written through write_upf_v1_file on unit 2. A name longer than 256 characters
// is refused (a cut name could be the input).
void write_beside_input(std::string_view program, const std::string& input,
                        std::string_view announce);

// Opens `name` on unit 1 for formatted reading; a failure stops the program.
void open_old_input(std::string_view program, const std::string& name);

int run_potconve();
int run_potconvi();
int run_potconvj();

}  // namespace sorvane
