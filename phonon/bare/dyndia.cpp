/*
 * Turns a matrix of second derivatives into vibration frequencies and displacement patterns, and
 * can impose the acoustic sum rule on such a matrix. Both routines work in place on the caller's
 * matrix: set_asr_c alters the rows of one atom, and dyndia first averages the matrix with its
 * adjoint, then replaces it by displacements.
 */
#include "phonon/bare/dyndia.hpp"

#include <cmath>

#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "numeric/constants.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/output/io_dyn_mat.hpp"
#include "platform/edit_format.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// The same record on unit 6 and, when iudyn is not 0, on iudyn.
template <class... A>
void both(int iudyn, const char* format, const A&... args) {
  edit::writef(io_roles.out_unit, format, args...);
  if (iudyn != 0) edit::writef(iudyn, format, args...);
}

}  // namespace

void dyndia(std::array<double, 3> xq, int nmodes, int nat, int /*ntyp*/, fview<const int, 1> ityp,
            fview<const double, 1> amass, int iudyn, fview<cplx, 2> dyn, fview<double, 1> w2) {
  const int n = nmodes;
  // Coordinates 1 to 3 belong to atom 1, 4 to 6 to atom 2.
  auto atom = [](int i) { return (i - 1) / 3 + 1; };
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      // For i = j this drops the imaginary part of the diagonal.
      dyn(i, j) = 0.5 * (dyn(i, j) + std::conj(dyn(j, i)));
      dyn(j, i) = std::conj(dyn(i, j));
    }
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      dyn(i, j) /= std::sqrt(amass(ityp(atom(i))) * amass(ityp(atom(j)))) * amu_ry;
  const int ld = static_cast<int>(dyn.extent(1));
  farray<cplx, 2> z(ld, n);
  cdiagh(n, dyn.data(), ld, w2.data(), z.data());
  both(iudyn,
       "(/,5x,'Diagonalizing the dynamical matrix',        //,5x,'q = ( ',3f14.9,' ) ',//,1x,"
       "74('*'))",
       xq[0], xq[1], xq[2]);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) dyn(i, j) = 0.0;
  for (int i = 1; i <= n; ++i) {
    // The sign of the eigenvalue is carried over to the root: -0.04 gives -0.2, so an unstable
    // mode shows as a negative frequency.
    const double f = std::copysign(std::sqrt(std::abs(w2(i))), w2(i));
    both(iudyn, "(5x,'freq (',i5,') =',f15.6,' [THz] =',f15.6,' [cm-1]')", i, f * ry_to_thz,
         f * ry_to_cmm1);
    double norm = 0.0;
    for (int mu = 1; mu <= 3 * nat; ++mu) {
      // Dividing by the root of the mass turns the eigenvector into a displacement; the norm is
      // therefore no longer 1 and is summed again.
      dyn(mu, i) = z(mu, i) / std::sqrt(amu_ry * amass(ityp(atom(mu))));
      norm += std::norm(dyn(mu, i));
    }
    norm = std::sqrt(norm);
    if (iudyn != 0) {
      for (int na = 1; na <= nat; ++na) {
        const cplx a = dyn(3 * na - 2, i) / norm, b = dyn(3 * na - 1, i) / norm,
                   c = dyn(3 * na, i) / norm;
        edit::writef(iudyn, "(\" (\",6f10.6,\" ) \")", a.real(), a.imag(), b.real(), b.imag(),
                     c.real(), c.imag());
      }
    } else {
      // Without a text file the normalized displacements replace the eigenvectors in z, the array
      // passed to the XML tail.
      for (int mu = 1; mu <= 3 * nat; ++mu) z(mu, i) = dyn(mu, i) / norm;
    }
  }
  both(iudyn, "(1x,74(\"*\"))");
  if (output::dyn_xml) io_dyn_mat::write_dyn_mat_tail(nat, w2, z.view());
}

void set_asr_c(int nat, int asr_atom, fview<cplx, 2> dyn) {
  if (asr_atom < 1 || asr_atom > nat) return;
  // The rows of asr_atom become minus the sum of the rows of the other atoms, so that every
  // column sums to zero over the atoms; the other rows are kept.
  for (int m = 1; m <= 3 * nat; ++m)
    for (int b = 1; b <= 3; ++b) {
      // With a single atom the sum is empty and its rows become zero.
      cplx s = 0.0;
      for (int na = 1; na <= nat; ++na)
        if (na != asr_atom) s += dyn(3 * (na - 1) + b, m);
      dyn(3 * (asr_atom - 1) + b, m) = -s;
    }
}

}  // namespace sorvane
