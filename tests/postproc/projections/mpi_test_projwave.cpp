// The pieces of orbitcast's projection: the Lowdin inverse square root of a complex overlap
// (the orthonormalized orbitals are S-orthonormal; the plain transpose would not be), a
// non-positive overlap eigenvalue refused, and the symmetrization of the squared projections. Every
// process works alone (the band group is the process itself).
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <random>
#include <vector>

#include "platform/farray.hpp"
#include "postproc/projections/projections.hpp"
#include "postproc/projections/projwave.hpp"
#include "runtime/mp_bands.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {
using cplx = std::complex<double>;

struct alone {
  MPI_Comm saved = mp_bands::bgrp_comm;
  alone() { mp_bands::bgrp_comm = MPI_COMM_SELF; }
  ~alone() { mp_bands::bgrp_comm = saved; }
};

farray<cplx, 2> random_matrix(int rows, int cols, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  farray<cplx, 2> a(rows, cols);
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) a(i, j) = cplx(u(gen), u(gen));
  return a;
}

// c = a^H b
farray<cplx, 2> adjoint_times(const farray<cplx, 2>& a, const farray<cplx, 2>& b) {
  farray<cplx, 2> c(a.extent(2), b.extent(2));
  for (long j = 1; j <= b.extent(2); ++j)
    for (long i = 1; i <= a.extent(2); ++i) {
      cplx s = 0.0;
      for (long p = 1; p <= a.extent(1); ++p) s += std::conj(a(p, i)) * b(p, j);
      c(i, j) = s;
    }
  return c;
}

farray<cplx, 2> times(const farray<cplx, 2>& a, const farray<cplx, 2>& b) {
  farray<cplx, 2> c(a.extent(1), b.extent(2));
  for (long j = 1; j <= b.extent(2); ++j)
    for (long i = 1; i <= a.extent(1); ++i) {
      cplx s = 0.0;
      for (long p = 1; p <= a.extent(2); ++p) s += a(i, p) * b(p, j);
      c(i, j) = s;
    }
  return c;
}

double distance_from_identity(const farray<cplx, 2>& m) {
  double d = 0.0;
  for (long j = 1; j <= m.extent(2); ++j)
    for (long i = 1; i <= m.extent(1); ++i)
      d = std::max(d, std::abs(m(i, j) - (i == j ? 1.0 : 0.0)));
  return d;
}

// A complex S = 1 + B B^H (Hermitian, positive definite), as an ultrasoft overlap is.
farray<cplx, 2> overlap_operator(int n) {
  const farray<cplx, 2> b = random_matrix(n, 3, 11);
  farray<cplx, 2> s(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      cplx v = i == j ? 1.0 : 0.0;
      for (int p = 1; p <= 3; ++p) v += 0.3 * b(i, p) * std::conj(b(j, p));
      s(i, j) = v;
    }
  return s;
}
}  // namespace

TEST(Lowdin, OrthonormalizedOrbitalsAreSOrthonormalForAComplexOverlap) {
  alone a;
  const int npw = 40, n = 6;
  const farray<cplx, 2> phi = random_matrix(npw, n, 5);
  const farray<cplx, 2> s = overlap_operator(npw);
  const farray<cplx, 2> sphi = times(s, phi);
  const farray<cplx, 2> o = adjoint_times(phi, sphi);
  farray<cplx, 2> x(n, n);
  lowdin_inverse_sqrt(n, o.view(), x.view(), 1, "projwave");
  // phi~ = phi O^-1/2: <phi~_i|S|phi~_j> = delta_ij.
  const farray<cplx, 2> tilde = times(phi, x);
  EXPECT_LT(distance_from_identity(adjoint_times(tilde, times(s, tilde))), 1e-10);
  // The plain transpose of O^-1/2 is not S-orthonormal when O is complex.
  farray<cplx, 2> xt(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) xt(i, j) = x(j, i);
  const farray<cplx, 2> wrong = times(phi, xt);
  EXPECT_GT(distance_from_identity(adjoint_times(wrong, times(s, wrong))), 1e-3);
  // Completeness: a normalized state projects on the orbitals with weight at most 1, and a
  // state inside their span with weight 1.
  for (int inside = 0; inside <= 1; ++inside) {
    farray<cplx, 2> psi = inside ? times(phi, random_matrix(n, 1, 9)) : random_matrix(npw, 1, 7);
    const double norm = std::sqrt(adjoint_times(psi, times(s, psi))(1, 1).real());
    for (int i = 1; i <= npw; ++i) psi(i, 1) /= norm;
    const farray<cplx, 2> p = adjoint_times(times(sphi, x), psi);  // <S phi O^-1/2 | psi>
    double w = 0.0;
    for (int i = 1; i <= n; ++i) w += std::norm(p(i, 1));
    if (inside)
      EXPECT_NEAR(w, 1.0, 1e-10);
    else
      EXPECT_LT(w, 1.0);
  }
}

TEST(Lowdin, ANonPositiveEigenvalueStopsNamingTheKPointAndASmallOneDoesNot) {
  alone a;
  const int n = 3;
  farray<cplx, 2> o(n, n), x(n, n);
  o.fill(0.0);
  o(1, 1) = 2.0, o(2, 2) = 1.0, o(3, 3) = 1e-14;
  // A small positive eigenvalue has its inverse square root: no stop, finite entries.
  lowdin_inverse_sqrt(n, o.view(), x.view(), 7, "projwave");
  EXPECT_NEAR(x(3, 3).real(), 1e7, 1e-3);
  o(3, 3) = 0.0;
  const fatal_stop_info s =
      stop_of([&] { lowdin_inverse_sqrt(n, o.view(), x.view(), 7, "projwave"); });
  EXPECT_EQ(s.routine, "projwave");
  EXPECT_EQ(s.code, 7);
  EXPECT_NE(s.message.find("k point 7"), std::string::npos) << s.message;
  EXPECT_NE(s.message.find("eigenvalue"), std::string::npos) << s.message;
}

namespace {
// Two atoms, each with an s and a p wavefunction: 8 labels.
void two_atom_labels(bool second_has_p = true) {
  namespace pj = projections;
  std::vector<pj::wfc_label> l;
  for (int na = 1; na <= 2; ++na) {
    l.push_back({na, 1, 0, 1, 1, 0.0});
    if (na == 1 || second_has_p)
      for (int m = 1; m <= 3; ++m) l.push_back({na, 2, 1, m, m, 0.0});
  }
  pj::nlmchi = farray<pj::wfc_label, 1>(static_cast<long>(l.size()));
  for (std::size_t i = 0; i < l.size(); ++i) pj::nlmchi(static_cast<long>(i) + 1) = l[i];
}
}  // namespace

TEST(SymmetrizeProjections, IdentityLeavesTheSquaresAndSwapsAverageEquivalentAtoms) {
  two_atom_labels();
  const int nbnd = 4, nw = 8;
  const farray<cplx, 2> p = random_matrix(nw, nbnd, 21);
  farray<double, 3> d1(3, 3, 48), d2(5, 5, 48), d3(7, 7, 48);
  d1.fill(0.0), d2.fill(0.0), d3.fill(0.0);
  for (int s = 1; s <= 2; ++s)
    for (int m = 1; m <= 3; ++m) d1(m, m, s) = s == 1 ? 1.0 : -1.0;  // identity, inversion
  farray<int, 2> atom_map(48, 2);
  atom_map(1, 1) = 1, atom_map(1, 2) = 2;  // identity
  atom_map(2, 1) = 2, atom_map(2, 2) = 1;  // inversion through the bond centre
  farray<double, 2> proj(nw, nbnd);
  proj.fill(0.0);
  symmetrize_projections(nbnd, p.view(), 1, atom_map.view(), d1.view(), d2.view(), d3.view(),
                         proj.view());
  for (int n = 1; n <= nbnd; ++n)
    for (int i = 1; i <= nw; ++i) EXPECT_EQ(proj(i, n), std::norm(p(i, n)));
  proj.fill(0.0);
  symmetrize_projections(nbnd, p.view(), 2, atom_map.view(), d1.view(), d2.view(), d3.view(),
                         proj.view());
  for (int n = 1; n <= nbnd; ++n) {
    double before = 0.0, after = 0.0;
    for (int i = 1; i <= nw; ++i) {
      const int partner = i <= 4 ? i + 4 : i - 4;
      EXPECT_NEAR(proj(i, n), 0.5 * (std::norm(p(i, n)) + std::norm(p(partner, n))), 1e-14);
      before += std::norm(p(i, n));
      after += proj(i, n);
    }
    EXPECT_NEAR(after, before, 1e-13);
  }
}

TEST(SymmetrizeProjections, AnImageAtomWithoutTheOrbitalCannotBeSymmetrized) {
  two_atom_labels(false);
  const farray<cplx, 2> p = random_matrix(5, 2, 4);
  farray<double, 3> d1(3, 3, 48), d2(5, 5, 48), d3(7, 7, 48);
  d1.fill(0.0), d2.fill(0.0), d3.fill(0.0);
  farray<int, 2> atom_map(48, 2);
  atom_map(1, 1) = 2, atom_map(1, 2) = 1;
  farray<double, 2> proj(5, 2);
  proj.fill(0.0);
  const fatal_stop_info s = stop_of([&] {
    symmetrize_projections(2, p.view(), 1, atom_map.view(), d1.view(), d2.view(), d3.view(),
                           proj.view());
  });
  EXPECT_EQ(s.routine, "projwave");
  EXPECT_EQ(s.message, "cannot symmetrize");
  projections::nlmchi.deallocate();
}
