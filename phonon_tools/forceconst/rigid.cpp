/*
 * Sums the dipole-dipole part of a dynamical matrix over reciprocal vectors with a Gaussian
 * cutoff, and gives the direction-dependent term which that sum leaves out at q = 0. All three
 * public functions build on the same two pieces: quad gives the screened squared length g.epsil.g,
 * and charge_along gives the effective charge of an atom seen along g. rgd_blk and nonanal
 * accumulate into the caller's dyn, which must therefore hold meaningful values on entry, while
 * nonanal_ifc assigns its result.
 */
#include "phonon_tools/forceconst/rigid.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double e2 = 2.0, fpi = 12.566370614359172, tpi = 6.283185307179586;
constexpr double fpi_e2 = 25.132741228718345;
// Terms are kept while g.epsil.g / (4 alph) < gmax, that is g.epsil.g < 56, where the Gaussian has
// fallen to exp(-14), about 8e-7.
constexpr double alph = 1.0, gmax = 14.0;

// The full double sum is taken, so epsil need not be diagonal.
double quad(fview<const double, 2> epsil, const std::array<double, 3>& g) {
  double d = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) d += g[i - 1] * epsil(i, j) * g[j - 1];
  return d;
}

// c(i) = sum_j g(j) zeu(j, i, na): the charge of atom na seen along g.
std::array<double, 3> charge_along(fview<const double, 3> zeu, int na,
                                   const std::array<double, 3>& g) {
  std::array<double, 3> c{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) c[i - 1] += g[j - 1] * zeu(j, i, na);
  return c;
}

void no_direction_line() {
  edit::writef(io_roles.out_unit,
               "(5x,\"A direction for q was not specified:\",\"TO-LO splitting will be absent\")");
}

}  // namespace

void rgd_blk(int nr1, int nr2, int nr3, int nat, fview<cplx, 4> dyn, std::span<const double, 3> q,
             fview<const double, 2> tau, fview<const double, 2> epsil, fview<const double, 3> zeu,
             fview<const double, 2> bg, double omega, double sign) {
  // The exact comparison works because +1 and -1 have exact representations; a call with -1
  // subtracts what a call with +1 adds.
  if (std::abs(std::abs(sign) - 1.0) != 0.0) errore("rgd_blk", " wrong value for sign ", 1);
  const double geg = std::sqrt(4.0 * alph * gmax);  // 7.483314773547883
  const std::array<int, 3> nr{nr1, nr2, nr3};
  std::array<int, 3> nrx{};
  for (int k = 1; k <= 3; ++k) {
    const double len = std::sqrt(bg(1, k) * bg(1, k) + bg(2, k) * bg(2, k) + bg(3, k) * bg(3, k));
    // The bound is the cutoff length over the length of the reciprocal vector, rounded up: for len
    // = 1, int(7.48) + 1 = 8, so m runs from -8 to 8. With nr = 1 just m = 0 remains.
    nrx[k - 1] = nr[k - 1] == 1 ? 0 : static_cast<int>(geg / len) + 1;
  }
  const double fac = sign * e2 * fpi / omega;
  // Slot 0 stays unused so that c takes the same 1-based atom number as tau and zeu.
  std::vector<std::array<double, 3>> c(nat + 1);
  for (int m1 = -nrx[0]; m1 <= nrx[0]; ++m1)
    for (int m2 = -nrx[1]; m2 <= nrx[1]; ++m2)
      for (int m3 = -nrx[2]; m3 <= nrx[2]; ++m3) {
        std::array<double, 3> g{};
        for (int i = 1; i <= 3; ++i) g[i - 1] = m1 * bg(i, 1) + m2 * bg(i, 2) + m3 * bg(i, 3);
        // The G term at q = 0: keeps the acoustic sum rule of the dipole part.
        double d = quad(epsil, g);
        // d > 0 skips G = 0, which would divide by zero.
        if (d > 0.0 && d / (alph * 4.0) < gmax) {
          const double f = fac * std::exp(-d / (alph * 4.0)) / d;
          for (int na = 1; na <= nat; ++na) c[na] = charge_along(zeu, na, g);
          for (int na = 1; na <= nat; ++na) {
            std::array<double, 3> s{};
            for (int nb = 1; nb <= nat; ++nb) {
              double arg = 0.0;
              for (int i = 1; i <= 3; ++i) arg += g[i - 1] * (tau(i, na) - tau(i, nb));
              // The cosine is enough: G and -G both occur in the symmetric loops with equal f and
              // charge products, so their sines cancel.
              const double co = std::cos(tpi * arg);
              for (int j = 0; j < 3; ++j) s[j] += c[nb][j] * co;
            }
            // Subtracting the sum over nb from the diagonal block cancels, at q = 0, the row total
            // that the G + q term adds for atom na.
            for (int j = 1; j <= 3; ++j)
              for (int i = 1; i <= 3; ++i) dyn(i, j, na, na) -= f * c[na][i - 1] * s[j - 1];
          }
        }
        // The G + q term.
        for (int i = 0; i < 3; ++i) g[i] += q[i];
        d = quad(epsil, g);
        // At q = 0 the G = 0 term is skipped here as well; its limit depends on the direction of
        // approach and comes from nonanal.
        if (d > 0.0 && d / (alph * 4.0) < gmax) {
          const double f = fac * std::exp(-d / (alph * 4.0)) / d;
          // g has been shifted by q, so the charges computed for G alone no longer apply.
          for (int na = 1; na <= nat; ++na) c[na] = charge_along(zeu, na, g);
          for (int nb = 1; nb <= nat; ++nb)
            for (int na = 1; na <= nat; ++na) {
              double arg = 0.0;
              for (int i = 1; i <= 3; ++i) arg += g[i - 1] * (tau(i, na) - tau(i, nb));
              // Swapping the atoms flips the sign of arg and conjugates the phase, which keeps the
              // added matrix Hermitian.
              const cplx fnat = f * cplx(std::cos(tpi * arg), std::sin(tpi * arg));
              for (int j = 1; j <= 3; ++j)
                for (int i = 1; i <= 3; ++i)
                  dyn(i, j, na, nb) += fnat * c[na][i - 1] * c[nb][j - 1];
            }
        }
      }
}

void nonanal(int nat, int nat_blk, fview<const int, 1> iat_blk, fview<const double, 2> epsil,
             std::span<const double, 3> q, fview<const double, 3> zeu, double omega,
             fview<cplx, 4> dyn) {
  (void)nat_blk;
  const std::array<double, 3> g{q[0], q[1], q[2]};
  const double d = quad(epsil, g);
  // The length of q cancels between numerator and denominator (doubling q gives 4/4), but this
  // threshold does see it, so a very short q counts as no direction.
  if (d < 1.0e-8) {
    no_direction_line();
    return;
  }
  for (int nb = 1; nb <= nat; ++nb) {
    const auto cb = charge_along(zeu, iat_blk(nb), g);
    for (int na = 1; na <= nat; ++na) {
      const auto ca = charge_along(zeu, iat_blk(na), g);
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          dyn(i, j, na, nb) += fpi_e2 * ca[i - 1] * cb[j - 1] / d / omega;
    }
  }
}

void nonanal_ifc(int nat, int nat_blk, fview<const int, 1> iat_blk, fview<const double, 2> epsil,
                 std::span<const double, 3> q, fview<const double, 3> zeu, double omega,
                 fview<const cplx, 4> dyn, int nr1, int nr2, int nr3, fview<cplx, 4> fc_nonanal) {
  (void)nat_blk, (void)dyn;
  // An exact zero returns silently; the message below is for a nonzero q whose g.epsil.g is too
  // small.
  if (q[0] == 0.0 && q[1] == 0.0 && q[2] == 0.0) return;
  const std::array<double, 3> g{q[0], q[1], q[2]};
  const double d = quad(epsil, g);
  if (d < 1.0e-8) {
    no_direction_line();
    return;
  }
  // Dividing by the number of cells makes the constant add up to the full term when summed over
  // all of them: on a 2 x 2 x 2 grid each cell carries 1/8. Starting from a double keeps the
  // product out of integer arithmetic.
  const double n = static_cast<double>(nr1) * nr2 * nr3;
  for (int nb = 1; nb <= nat; ++nb) {
    const auto cb = charge_along(zeu, iat_blk(nb), g);
    for (int na = 1; na <= nat; ++na) {
      const auto ca = charge_along(zeu, iat_blk(na), g);
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          fc_nonanal(i, j, na, nb) = cplx(fpi_e2 * ca[i - 1] * cb[j - 1] / d / omega / n, 0.0);
    }
  }
}

}  // namespace sorvane
