// Phases and structure factors on the G vectors each process holds, against exp(-i G . tau)
// summed directly, for a triclinic cell with atoms anywhere (outside the cell too).
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "fft/fft_base.hpp"
#include "md/geometry/phase_factors.hpp"
#include "numeric/gvect.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "tests/numeric/basis_test_util.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr double tpi = 2.0 * std::numbers::pi;

// Two species, three and two atoms; positions in bohr.
const double alat = 7.3;
const double positions[5][3] = {
    {0.0, 0.0, 0.0}, {1.7, -2.2, 3.9}, {-4.1, 0.35, 12.0}, {8.6, 7.7, -0.4}, {2.5, 2.5, 2.5}};

void set_ions(const basistest::lattice& l) {
  ions_base::nsp = 2;
  ions_base::na = {};
  ions_base::na[0] = 3;
  ions_base::na[1] = 2;
  ions_base::nat = 5;
  cell_base::alat = alat;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      cell_base::at(i, j) = l.at(i, j);
      cell_base::h(i, j) = alat * l.at(i, j);
      cell_base::ainv(i, j) = l.bg(j, i) / alat;
    }
}

// exp(-i G . tau) for dense G vector ig and atom ia, from the Cartesian components.
cplx direct_phase(int ig, int ia) {
  double gt = 0;
  for (int c = 1; c <= 3; ++c) gt += gvect::g(c, ig) * positions[ia - 1][c - 1];
  return std::exp(cplx(0.0, -tpi / alat * gt));
}

}  // namespace

TEST(MdPhases, EigrAndSfacAreTheDirectSumsOnTheLocalVectors) {
  const auto l = basistest::lattice_of({{{1.0, 0.0, 0.0}, {0.3, 1.1, 0.0}, {0.2, -0.1, 0.9}}});
  basistest::basis b(l, 40.0, 40.0, true, MPI_COMM_WORLD);
  set_ions(l);
  const auto& dense = fft_base::dfft_dense;
  const int nr1 = dense.nr1, nr2 = dense.nr2, nr3 = dense.nr3, nat = 5;
  farray<cplx, 2> ei1({-nr1, nr1}, nat), ei2({-nr2, nr2}, nat), ei3({-nr3, nr3}, nat);
  // The wave-function vectors are the leading ones; take a quarter of the list.
  const int ngw = gvect::ngm / 4;
  farray<cplx, 2> eigr(std::max(ngw, 0), nat);
  farray<double, 2> tau0(3, nat);
  for (int ia = 1; ia <= nat; ++ia)
    for (int c = 1; c <= 3; ++c) tau0(c, ia) = positions[ia - 1][c - 1];
  phfac_x(tau0.view(), ei1.view(), ei2.view(), ei3.view(), eigr.view());

  // The tables themselves: exp(-2 pi i n s) with s = ainv tau.
  for (int ia = 1; ia <= nat; ++ia) {
    double s[3] = {0, 0, 0};
    for (int d = 1; d <= 3; ++d)
      for (int e = 1; e <= 3; ++e) s[d - 1] += cell_base::ainv(d, e) * tau0(e, ia);
    for (int n = -nr1; n <= nr1; ++n)
      EXPECT_NEAR(std::abs(ei1(n, ia) - std::exp(cplx(0, -tpi * n * s[0]))), 0.0, 1e-12);
    for (int n = -nr3; n <= nr3; ++n)
      EXPECT_NEAR(std::abs(ei3(n, ia) - std::exp(cplx(0, -tpi * n * s[2]))), 0.0, 1e-12);
  }
  double worst = 0;
  for (int ia = 1; ia <= nat; ++ia)
    for (int ig = 1; ig <= ngw; ++ig)
      worst = std::max(worst, std::abs(eigr(ig, ia) - direct_phase(ig, ia)));
  EXPECT_LT(worst, 1e-12);

  // Structure factors on every local vector.
  const int ngm = gvect::ngm;
  farray<cplx, 2> sfac(std::max(ngm, 0), 2);
  strucf_x(sfac.view(), ei1.view(), ei2.view(), ei3.view(), gvect::mill.view(), ngm);
  worst = 0;
  for (int ig = 1; ig <= ngm; ++ig) {
    const cplx s1 = direct_phase(ig, 1) + direct_phase(ig, 2) + direct_phase(ig, 3);
    const cplx s2 = direct_phase(ig, 4) + direct_phase(ig, 5);
    worst = std::max({worst, std::abs(sfac(ig, 1) - s1), std::abs(sfac(ig, 2) - s2)});
  }
  EXPECT_LT(worst, 1e-12);
  // G = 0, where this process holds it: phases 1 and the atom counts, exactly.
  if (gvect::first_nonzero_g == 2) {
    for (int ia = 1; ia <= nat && ngw > 0; ++ia) EXPECT_EQ(eigr(1, ia), cplx(1.0, 0.0));
    EXPECT_EQ(sfac(1, 1), cplx(3.0, 0.0));
    EXPECT_EQ(sfac(1, 2), cplx(2.0, 0.0));
  }
  // Every vector was checked on some process.
  int checked = ngm;
  MPI_Allreduce(MPI_IN_PLACE, &checked, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(checked, gvect::ngm_g);
}
