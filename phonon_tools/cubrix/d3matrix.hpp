// Output of the third-order tensor of cubrix: the tensor file (one block per vector of the star,
// its rows in "modo:" blocks) and the auxiliary partial tensors written to "d3mat." files.
#pragma once

#include <array>
#include <complex>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// What the header of the tensor file shows of the structure: title (75 characters), species
// labels atm(1..ntyp) and masses amass(1..ntyp) (as held by the program), species ityp(1..nat)
// and positions tau(3, nat) (alat) of the atoms, Bravais index and celldm(6).
struct d3_structure {
  std::string_view title;
  int ntyp = 0;
  int nat = 0;
  int ibrav = 0;
  std::span<const double, 6> celldm;
  std::span<const std::string> atm;
  std::span<const double> amass;
  fview<const int, 1> ityp;
  fview<const double, 2> tau;
};

// One block of the tensor file: the heading with the wave vector xq, then for each first index
// m = 3 (a - 1) + alpha with cart_todo(m) a "modo:" block of all atom pairs. phi(3, 3, 3, nat,
// nat, nat) Cartesian.
void write_d3dyn(std::span<const double, 3> xq, fview<const std::complex<double>, 6> phi, int nat,
                 int unit, fview<const bool, 1> cart_todo);

// The last step: d3_symdyn (d3dyn Cartesian and symmetrized on return), the star of xq under the
// nsym_q0 crystal operations (printed), the header of the tensor file and qstar_d3. Writes on
// tensor_unit on the I/O root only.
void d3matrix(fview<std::complex<double>, 3> d3dyn, fview<const std::complex<double>, 2> u,
              fview<const std::complex<double>, 2> u_q0, std::span<const double, 3> xq,
              fview<const int, 3> s, fview<const int, 1> invs, fview<const double, 3> rtau,
              fview<const int, 2> irt, fview<const int, 1> small_ops, fview<const double, 2> at,
              fview<const double, 2> bg, int nsym_q, int nsym_q0, int irot_mq, bool minus_q,
              int mode_first, int mode_last, const d3_structure& cell, int tensor_unit,
              fview<const bool, 1> cart_todo);

// One auxiliary file "name" (unit 57, replaced): iflag 1 writes d3 as it is (Cartesian); iflag
// -1 first turns it from the pattern basis (rows u_q0, columns u and conj u) to Cartesian axes.
// All 3 nat rows, each a "modo:" block. I/O root only.
void writed3dyn_5(fview<const std::complex<double>, 3> d3, std::string_view name, int iflag,
                  fview<const std::complex<double>, 2> u, fview<const std::complex<double>, 2> u_q0,
                  int nat);

// The partial tensors aux[0..8] = d3dyn_aux1..d3dyn_aux9 (3 nat)^3. step 1 clears them; step 2
// sets aux4 to the rest of d3dyn and writes "d3mat.1", "d3mat.4" ... "d3mat.9" and "d3mat.ns"
// (pattern basis); step 3 writes the symmetrized Cartesian d3dyn to "d3mat.sy". Other steps do
// nothing.
void write_aux(int step, fview<const std::complex<double>, 3> d3dyn,
               const std::array<fview<std::complex<double>, 3>, 9>& aux,
               fview<const std::complex<double>, 2> u, fview<const std::complex<double>, 2> u_q0,
               int nat);

}  // namespace sorvane
