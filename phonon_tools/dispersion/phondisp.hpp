// phondisp: phonon frequencies and modes at any list of q from real-space force constants (the
// text force-constant file of realfold, or its XML form): Fourier interpolation, the acoustic
// sum rule applied once, the LO-TO term where q is a reciprocal vector of the supercell, the
// frequency files ("phondisp.freq" and its ".gp" twin) and the mode listings; with dos the
// irreducible q of a grid and the density of states, with la2f the linewidths and alpha^2 F.
//
// After the namelist, unit 5 holds (on the I/O process) the supercell atoms when readtau is
// set, then nq and the q data: one point per line, or in band form path vertices (three numbers
// or a special-point label) each with its point count.
#pragma once

#include <array>
#include <complex>
#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

struct phondisp_input {
  std::string flfrc;
  std::array<double, 10> amass{};  // atomic mass units; 0 takes the file's mass
  std::string asr = "no";
  std::string flfrq = "phondisp.freq", flvec = "phondisp.modes", fleig, fldos = "phondisp.dos";
  std::array<double, 9> at{};  // supercell vectors (alat), columns; all zero: l1, l2, l3 cells
  bool dos = false;
  int nk1 = 0, nk2 = 0, nk3 = 0, l1 = 1, l2 = 1, l3 = 1, ntyp = 0, ndos = 1;
  bool readtau = false;
  std::string fltau;
  bool la2f = false;
  double deltae = 1.0;
  bool q_in_band_form = false, q_in_cryst_coord = false, eigen_similarity = false;
  std::string fldyn;
  bool na_ifc = false, fd = false;
  std::string point_label_type = "SC";
  bool nosym = false;
};

// The run after the namelist (every process, identical input).
void phondisp(phondisp_input in);

// Representation index of every mode of q (num_rap_mode(3 nat), left alone when the small group
// has a fractional translation and needs a nonzero G) from the operations of symm_base (set_sym on
// the supercell, cell_base::at and bg); reorders those operations (small group first) and leaves
// the point group in mode_symmetry::pg_code. u(3 nat, 3 nat) the patterns, w2 their eigenvalues;
// nmag = 4 analyses the magnetic group too.
void find_representations_mode_q(int nat, int ntyp, std::span<const double, 3> xq,
                                 fview<const double, 1> w2, fview<const std::complex<double>, 2> u,
                                 fview<const double, 2> tau, fview<const int, 1> ityp,
                                 fview<const double, 1> amass, fview<int, 1> num_rap_mode,
                                 int nmag);

// The program: start-up, namelist `input` (standard input or the file after "-i"), phondisp.
void phondisp_main();

}  // namespace sorvane
