// Acoustic sum rules on real-space force constants and on effective charges: "simple" (the
// violation moved onto the on-site term / the mean charge removed) and the projections
// "crystal", "one-dim", "zero-dim" onto the nearest data that obey the translational rules, the
// index symmetry of the force constants and, for chains and molecules, the rotational rules.
//
// frc(m1, m2, m3, i, j, na, nb) as filled by readfc; zeu(i, j, na); tau (3, nat) in alat.
#pragma once

#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// Sum of the element products of two charge arrays (3, 3, nat).
double sp_zeu(fview<const double, 3> u, fview<const double, 3> v, int nat);

// Full product of two force-constant arrays, and the product restricted to direction i and
// atom na (all cells, j and nb).
double sp1(fview<const double, 7> a, fview<const double, 7> b);
double sp3(fview<const double, 7> a, fview<const double, 7> b, int i, int na);

// Imposes asr (one of "simple", "crystal", "one-dim", "zero-dim") on frc and zeu in place; nat is
// that of the force-constant cell; ibrav only decides the warning on the chain axis. Fatal
// ("set_asr"): any other value, "one-dim" with more than one periodic direction.
void set_asr(std::string_view asr, int nr1, int nr2, int nr3, fview<double, 7> frc,
             fview<double, 3> zeu, int nat, int ibrav, fview<const double, 2> tau);

// The rule of realfold's zasr on zeu alone (the same projections; messages with "zasr", fatal
// errors from routine "realfold").
void set_zasr(std::string_view zasr, int nr1, int nr2, int nr3, int nat, int ibrav,
              fview<const double, 2> tau, fview<double, 3> zeu);

}  // namespace sorvane
