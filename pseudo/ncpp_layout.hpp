// The record sequence of the suite's older free-format norm-conserving layout, read once for its
// two readers: the run's `read_ncpp` and the converter's `read_ncpp_` (converters/).
//
// `read_ncpp_layout` reads the records in file order into an `ncpp_record`, the values as the
// file holds them. After each record it calls the reader's checkpoint, which checks what was just
// read and stops the run on a bad file; the counts that size arrays are checked again before use.
// Every failed read (and the end of the file) stops with "pseudo file is empty or wrong".
#pragma once

#include <functional>
#include <string>

#include "platform/farray.hpp"
#include "pseudo/line_cursor.hpp"

namespace sorvane {

struct ncpp_record {
  std::string dft_name;  // first record, as read
  std::string psd;
  double zp = 0.0;
  int lmax = 0, nlc = 0, nnl = 0;
  bool nlcc = false;
  int lloc = 0;  // as read (-1000: lmax)
  bool bhs = false;
  bool numeric = false;  // nlc and nnl both <= 0: tabulated potentials
  // analytic form
  farray<double, 1> erf_alpha{2}, erf_c{2};
  farray<double, 2> gauss_alpha{{1, 3}, {0, 3}};  // (1:3, 0:3)
  farray<double, 2> gauss_a{{1, 6}, {0, 3}};      // (1:6, 0:3)
  double nlcc_a = 0.0, nlcc_b = 0.0, nlcc_alpha = 0.0;
  // mesh r(i) = exp(xmin + (i-1) dx) / zmesh
  double zmesh = 0.0, xmin = 0.0, dx = 0.0;
  int mesh = 0, nwfc = 0;
  farray<double, 2> vnl;             // (mesh, 0:lmax) tabulated potentials, Ry (numeric form only)
  farray<double, 1> rho_atc;         // (mesh) tabulated core charge (numeric form with nlcc only)
  farray<std::string, 1> wfc_title;  // (nwfc) the text line before each wavefunction
  farray<int, 1> lchi;               // (nwfc)
  farray<double, 1> oc;              // (nwfc)
  farray<double, 2> chi;             // (mesh, nwfc)
};

enum class ncpp_step {
  functional,  // dft_name
  header,      // psd .. bhs (lloc still as read), numeric known
  erf,         // erf_alpha, erf_c
  analytic,    // Gaussians of every channel and the analytic core charge
  mesh,        // zmesh .. nwfc
  wfc_header,  // title, lchi and oc of wavefunction `index`
  wfc          // chi of wavefunction `index`
};

using ncpp_checkpoint = std::function<void(ncpp_step step, int index)>;

// Reads the file open on `unit` (at its start) into `v`. Failed reads stop through errore with
// `routine`, "pseudo file is empty or wrong" and `code`.
void read_ncpp_layout(int unit, const char* routine, int code, ncpp_record& v,
                      const ncpp_checkpoint& checkpoint);

}  // namespace sorvane
