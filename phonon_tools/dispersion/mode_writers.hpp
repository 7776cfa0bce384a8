// Text forms of the modes of one wavevector: the listings of eigenvectors and of normalized
// displacement patterns (appended to an open unit), and the Molden and XSF (XCrySDen) files.
//
// z (3 nat, 3 nat): column nu the displacement pattern of mode nu as dyndiag returns it, row
// 3(a-1)+alpha the component alpha of atom a; w2 (3 nat) squared frequencies in Ry^2 (a negative
// one, an unstable mode, gives a negative frequency).
#pragma once

#include <complex>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// The orthonormal eigenvectors z sqrt(M_a) (M_a = amu_ry amass(ityp(a))).
void write_eigenvectors(int nat, int ntyp, fview<const double, 1> amass, fview<const int, 1> ityp,
                        std::span<const double, 3> q, fview<const double, 1> w2,
                        fview<const std::complex<double>, 2> z, int unit);
// The patterns normalized to unit length over the cell.
void writemodes(int nat, std::span<const double, 3> q, fview<const double, 1> w2,
                fview<const std::complex<double>, 2> z, int unit);
// The Molden file: frequencies (0 for an unstable mode), positions in bohr, normalized modes
// (their real parts at the zone centre, else their moduli). A blank name writes nothing; the
// name is used whole, however long.
void writemolden(std::string_view flmol, bool gamma, int nat, std::span<const std::string> atm,
                 double alat, fview<const double, 2> tau, fview<const int, 1> ityp,
                 fview<const double, 1> w2, fview<const std::complex<double>, 2> z);
// The XSF file: one PRIMCOORD frame per mode, positions in angstrom and the mode scaled to a
// total length of 0.1. Same rules for the name and the components.
void writexsf(std::string_view flxsf, bool gamma, int nat, std::span<const std::string> atm,
              double alat, fview<const double, 2> at, fview<const double, 2> tau,
              fview<const int, 1> ityp, fview<const std::complex<double>, 2> z);

}  // namespace sorvane
