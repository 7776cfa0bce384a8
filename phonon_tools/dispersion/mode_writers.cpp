/*
 * Turns the modes of one wavevector into text, either as listings on a unit the caller has open or
 * as complete Molden and XSF files that are opened and closed here. The two listing functions
 * rescale a copy of the patterns, by mass or by length, and share one print routine. The two file
 * writers divide by the column length while printing and share one unit number, so they cannot be
 * interleaved. The input patterns are never changed, so the writers can be called in any order on
 * the same modes.
 */
#include "phonon_tools/dispersion/mode_writers.hpp"

#include <cmath>

#include "numeric/constants.hpp"
#include "phonon_tools/forceconst/fc_file.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
// phondisp opens its flvec file on this same number, so writemolden and writexsf must not run
// while that file is open.
constexpr int file_unit = 4;
// The file writers take their file name as a 50-character value: a longer name is cut.
constexpr std::size_t name_length = 50;

// Keeps the sign of w2 on the root, so an unstable mode shows as a negative number: w2 = -4e-6
// Ry^2 gives -0.002 Ry.
double signed_freq(double w2) { return w2 < 0.0 ? -std::sqrt(-w2) : std::sqrt(w2); }

// std::norm is the squared modulus, so the root of the sum is the Euclidean length of column nu:
// entries 3 and 4i give sqrt(9 + 16) = 5. No masses enter here.
double norm_col(fview<const cplx, 2> z, int nu, int nat3) {
  double s = 0.0;
  for (int k = 1; k <= nat3; ++k) s += std::norm(z(k, nu));
  return std::sqrt(s);
}

// Scales nothing: the caller chooses the normalization of v. The frequencies come from w2 in Ry
// and are printed in both units.
void listing(int nat, std::span<const double, 3> q, fview<const double, 1> w2,
             fview<const cplx, 2> v, int unit) {
  edit::writef(unit, "(5x,'diagonalizing the dynamical matrix ...'/)");
  edit::writef(unit, "(1x,'q = ',3f12.4)", q[0], q[1], q[2]);
  edit::writef(unit, "(1x,74('*'))");
  for (int nu = 1; nu <= 3 * nat; ++nu) {
    const double f = signed_freq(w2(nu));
    edit::writef(unit, "(5x,'freq (',i5,') =',f15.6,' [THz] =',f15.6,' [cm-1]')", nu, f * ry_to_thz,
                 f * ry_to_cmm1);
    for (int a = 1; a <= nat; ++a) {
      // Atom a owns rows 3(a-1)+1 to 3(a-1)+3, so atom 2 is printed from rows 4, 5 and 6.
      const cplx x = v(3 * (a - 1) + 1, nu), y = v(3 * (a - 1) + 2, nu), w = v(3 * (a - 1) + 3, nu);
      edit::writef(unit, "(1x,'(',3 (f10.6,1x,f10.6,3x),')')", x.real(), x.imag(), y.real(),
                   y.imag(), w.real(), w.imag());
    }
  }
  edit::writef(unit, "(1x,74('*'))");
}

// Real part at the zone centre, modulus elsewhere.
double component(const cplx& c, bool gamma) { return gamma ? c.real() : std::abs(c); }

// The unit stays open on return, so each caller has to close it.
void open_file(std::string_view name) {
  if (file_units::open(file_unit,
                       {.file = std::string(name), .status = "unknown", .form = "formatted"}) != 0)
    errore("mode_writers", "cannot open " + std::string(name), 1);
}

}  // namespace

void write_eigenvectors(int nat, int /*ntyp*/, fview<const double, 1> amass,
                        fview<const int, 1> ityp, std::span<const double, 3> q,
                        fview<const double, 1> w2, fview<const cplx, 2> z, int unit) {
  const int nat3 = 3 * nat;
  farray<cplx, 2> e(nat3, nat3);
  for (int nu = 1; nu <= nat3; ++nu)
    for (int a = 1; a <= nat; ++a) {
      // dyndiag divided each component by sqrt(M_a). Multiplying by the same root undoes this and
      // restores an orthonormal set.
      const double s = std::sqrt(amu_ry * amass(ityp(a)));
      for (int i = 1; i <= 3; ++i) e(3 * (a - 1) + i, nu) = z(3 * (a - 1) + i, nu) * s;
    }
  listing(nat, q, w2, e.view(), unit);
}

void writemodes(int nat, std::span<const double, 3> q, fview<const double, 1> w2,
                fview<const cplx, 2> z, int unit) {
  const int nat3 = 3 * nat;
  farray<cplx, 2> d(nat3, nat3);
  for (int nu = 1; nu <= nat3; ++nu) {
    // The length is taken over all atoms together, so the relative amplitudes of the atoms within
    // a mode are kept.
    const double n = norm_col(z, nu, nat3);
    for (int k = 1; k <= nat3; ++k) d(k, nu) = z(k, nu) / n;
  }
  listing(nat, q, w2, d.view(), unit);
}

void writemolden(std::string_view flmol, bool gamma, int nat, std::span<const std::string> atm,
                 double alat, fview<const double, 2> tau, fview<const int, 1> ityp,
                 fview<const double, 1> w2, fview<const cplx, 2> z) {
  // The name is cut before it is trimmed, and a result without characters returns before any file
  // is opened.
  const std::string name(trim_spaces(flmol.substr(0, name_length)));
  if (name.empty()) return;
  const int nat3 = 3 * nat;
  open_file(name);
  edit::writef(file_unit, "('[Molden Format]')");
  edit::writef(file_unit, "('[FREQ]')");
  for (int nu = 1; nu <= nat3; ++nu)
    edit::writef(file_unit, "(f8.2)", w2(nu) >= 0.0 ? std::sqrt(w2(nu)) * ry_to_cmm1 : 0.0);
  edit::writef(file_unit, "('[FR-COORD]')");
  for (int a = 1; a <= nat; ++a)
    edit::writef(file_unit, "(a6,1x,3f15.5)", atm[ityp(a) - 1], alat * tau(1, a), alat * tau(2, a),
                 alat * tau(3, a));
  edit::writef(file_unit, "('[FR-NORM-COORD]')");
  for (int nu = 1; nu <= nat3; ++nu) {
    edit::writef(file_unit, "(' vibration',i6)", nu);
    // The length includes the imaginary parts even when gamma prints real parts alone. The printed
    // vector has unit length at gamma only if the pattern is real.
    const double n = norm_col(z, nu, nat3);
    for (int a = 1; a <= nat; ++a)
      edit::writef(file_unit, "(3f10.5)", component(z(3 * a - 2, nu), gamma) / n,
                   component(z(3 * a - 1, nu), gamma) / n, component(z(3 * a, nu), gamma) / n);
  }
  file_units::close(file_unit);
}

void writexsf(std::string_view flxsf, bool gamma, int nat, std::span<const std::string> atm,
              double alat, fview<const double, 2> at, fview<const double, 2> tau,
              fview<const int, 1> ityp, fview<const cplx, 2> z) {
  const std::string name(trim_spaces(flxsf.substr(0, name_length)));
  if (name.empty()) return;
  const int nat3 = 3 * nat;
  // Converts lengths in units of alat to angstrom, for the cell vectors and the positions alike.
  const double s = alat * bohr_radius_angs;
  open_file(name);
  edit::writef(file_unit, "(\"ANIMSTEPS\",i4)", nat3);
  edit::writef(file_unit, "(\"CRYSTAL\")");
  edit::writef(file_unit, "(\"PRIMVEC\")");
  edit::writef(file_unit, "(2(3F15.9/),3f15.9)", s * at(1, 1), s * at(2, 1), s * at(3, 1),
               s * at(1, 2), s * at(2, 2), s * at(3, 2), s * at(1, 3), s * at(2, 3), s * at(3, 3));
  for (int nu = 1; nu <= nat3; ++nu) {
    edit::writef(file_unit, "(\"PRIMCOORD\",i3)", nu);
    edit::writef(file_unit, "(3x,2i4)", nat, 1);
    // Dividing by ten times the length leaves a vector of length 0.1: a component of 0.6 in a
    // pattern of length 2 is written as 0.6 / 20 = 0.03.
    const double n = 10.0 * norm_col(z, nu, nat3);
    for (int a = 1; a <= nat; ++a)
      edit::writef(file_unit, "(a6,1x,6f10.5)", atm[ityp(a) - 1], s * tau(1, a), s * tau(2, a),
                   s * tau(3, a), component(z(3 * a - 2, nu), gamma) / n,
                   component(z(3 * a - 1, nu), gamma) / n, component(z(3 * a, nu), gamma) / n);
  }
  file_units::close(file_unit);
}

}  // namespace sorvane
