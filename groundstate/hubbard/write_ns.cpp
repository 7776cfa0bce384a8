// The occupation report of the Hubbard shells: parameters in eV, then per atom the trace, the
// eigenvalues and eigenvectors, the elements and the moment of its matrices, and the count of
// electrons in all Hubbard shells. Every process runs it on the same data; only the one that
// owns standard output prints.
#include <cmath>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "groundstate/hubbard/hubbard_ns.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr int ldmx = ldaU::ldmx;

int out() { return io_roles.out_unit; }
void free_line(std::string_view text) { listio::writel(out(), text); }
std::size_t slot(int nt) { return static_cast<std::size_t>(nt - 1); }
// A species is reported if either parameter is nonzero, so one with U = 0 and a finite alpha still
// has its occupations printed and counted.
bool u_or_alpha(int nt) {
  return ldaU::hubbard_u[slot(nt)] != 0.0 || ldaU::hubbard_alpha[slot(nt)] != 0.0;
}

void opening() {
  free_line("--- enter write_ns ---");
  // Checked before any matrix is filled: the ldmx x ldmx work arrays below must hold the largest
  // shell, so hubbard_lmax = 3 needs ldmx of at least 7.
  if (2 * ldaU::hubbard_lmax + 1 > ldmx) errore("write_ns", "ldmx is too small", 1);
  free_line("LDA+U parameters:");
}

// Prints the parameters of the full scheme in eV. How many are shown depends on the shell: U alone
// for s, J added for p, B for d, and E2 and E3 in place of B for f. Species with U = 0 are left
// out here, even if alpha puts their atoms in the report that follows.
void full_kind_parameters() {
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const double U = ldaU::hubbard_u[slot(nt)] * rytoev;
    if (U == 0.0) continue;
    const double J1 = ldaU::hubbard_j(1, nt) * rytoev, J2 = ldaU::hubbard_j(2, nt) * rytoev,
                 J3 = ldaU::hubbard_j(3, nt) * rytoev;
    switch (ldaU::hubbard_l[slot(nt)]) {
      case 0:
        edit::writef(out(), "(a,i2,a,f12.8)", "U(", nt, ") =", U);
        break;
      case 1:
        edit::writef(out(), "(2(a,i3,a,f9.4,3x))", "U(", nt, ") =", U, "J(", nt, ") =", J1);
        break;
      case 2:
        edit::writef(out(), "(3(a,i3,a,f9.4,3x))", "U(", nt, ") =", U, "J(", nt, ") =", J1, "B(",
                     nt, ") =", J2);
        break;
      case 3:
        edit::writef(out(), "(4(a,i3,a,f9.4,3x))", "U (", nt, ") =", U, "J (", nt, ") =", J1, "E2(",
                     nt, ") =", J2, "E3(", nt, ") =", J3);
        break;
      default:
        break;
    }
  }
}

// Eigenvalues and eigenvectors (ascending) of the Hermitian n x n matrix f (leading dimension ld).
void eigen(int n, const farray<cplx, 2>& f, std::vector<double>& e, farray<cplx, 2>& v) {
  e.assign(static_cast<std::size_t>(n), 0.0);
  // The eigenvectors get the leading dimension of f, because the single value passed to cdiagh
  // serves both arrays; only the first n rows are meaningful.
  v.allocate(f.extent(1), n);
  cdiagh(n, f.data(), static_cast<int>(f.extent(1)), e.data(), v.data());
}

}  // namespace

void write_ns() {
  opening();
  const int nspin = spin_layout::nspin;
  if (ldaU::lda_plus_u_kind == 0) {
    for (int nt = 1; nt <= ions_base::nsp; ++nt) {
      if (!u_or_alpha(nt)) continue;
      const std::size_t s = slot(nt);
      const double U = ldaU::hubbard_u[s] * rytoev, alpha = ldaU::hubbard_alpha[s] * rytoev;
      const double J0 = ldaU::hubbard_j0[s] * rytoev, beta = ldaU::hubbard_beta[s] * rytoev;
      edit::writef(out(), "(a,i2,a,f12.8)", "U(", nt, ")     =", U);
      // J0 and beta are printed as a pair when either is nonzero, so a zero next to a finite
      // partner still appears.
      if (J0 != 0.0 || beta != 0.0) edit::writef(out(), "(a,i2,a,f12.8)", "J0(", nt, ")     =", J0);
      edit::writef(out(), "(a,i2,a,f12.8)", "alpha(", nt, ") =", alpha);
      if (J0 != 0.0 || beta != 0.0) edit::writef(out(), "(a,i2,a,f12.8)", "beta(", nt, ") =", beta);
    }
  } else {
    full_kind_parameters();
  }
  const auto& ns = scf_state::rho.ns;
  double N = 0.0;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!u_or_alpha(nt)) continue;
    const int ldim = 2 * ldaU::hubbard_l[slot(nt)] + 1;
    // The second entry stays 0 when nspin is 1, so the sum added to N is valid in both cases.
    double t[2] = {0.0, 0.0};
    for (int is = 1; is <= nspin; ++is)
      for (int m = 1; m <= ldim; ++m) t[is - 1] += ns(m, m, is, na);
    N += t[0] + t[1];
    // Without spin polarization ns holds one spin channel, so the trace is doubled for printing
    // while N takes the undoubled value: t[0] = 2.5 prints 5.0 and adds 2.5 to N.
    if (nspin == 1)
      edit::writef(out(), "(a,i4,3x,a,f9.5)", "atom ", na, "Tr[ns(na)] = ", 2.0 * t[0]);
    else
      edit::writef(out(), "(a,i4,3x,a,3f9.5)", "atom ", na, "Tr[ns(na)] (up, down, total) = ", t[0],
                   t[1], t[0] + t[1]);
    for (int is = 1; is <= nspin; ++is) {
      // Only the leading ldim x ldim corner is filled. The rest is not read, since eigen is given
      // ldim as the order and ldmx only as the leading dimension.
      farray<cplx, 2> f(ldmx, ldmx), v;
      for (int a = 1; a <= ldim; ++a)
        for (int b = 1; b <= ldim; ++b) f(a, b) = ns(a, b, is, na);
      std::vector<double> e;
      eigen(ldim, f, e, v);
      if (nspin != 1) edit::writef(out(), "(a,i2)", "   spin ", is);
      free_line("   eigenvalues: ");
      edit::writef(out(), "(7f7.3)", e);
      free_line("   eigenvectors:");
      for (int m = 1; m <= ldim; ++m) {
        std::vector<double> row;
        // Squared moduli are printed, not amplitudes: row m is the orbital and column k the
        // eigenvector, in the order of the eigenvalues above. An amplitude of 0.6 shows as 0.360.
        for (int k = 1; k <= ldim; ++k) row.push_back(std::norm(v(m, k)));
        edit::writef(out(), "(7f7.3)", row);
      }
      free_line("   occupations:");
      for (int m1 = 1; m1 <= ldim; ++m1) {
        std::vector<double> row;
        for (int m2 = 1; m2 <= ldim; ++m2) row.push_back(ns(m1, m2, is, na));
        // Seven numbers per line fit the largest shell, l = 3, so each matrix row stays on one
        // line.
        edit::writef(out(), "(7f7.3)", row);
      }
    }
    if (nspin != 1) edit::writef(out(), "('atomic mag. moment = ',f12.6)", t[0] - t[1]);
  }
  // Makes up for the second spin channel once, after the loop over atoms.
  if (nspin == 1) N *= 2.0;
  edit::writef(out(), "(a,1x,f11.6)", "N of occupied +U levels =", N);
  free_line("--- exit write_ns ---");
}

// The noncollinear report: spin and orbital are combined in one matrix of order 2(2l + 1), which
// is diagonalized as a whole because the spin-off-diagonal blocks mix the two channels. There is
// thus one set of eigenvalues per atom, not one per spin.
void write_ns_nc() {
  opening();
  full_kind_parameters();
  const auto& ns = scf_state::rho.ns_nc;
  double N = 0.0;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!u_or_alpha(nt)) continue;
    const int ldim = 2 * ldaU::hubbard_l[slot(nt)] + 1, n2 = 2 * ldim;
    double t[2] = {0.0, 0.0};
    for (int m = 1; m <= ldim; ++m) {
      // Components 1 and 4 are the spin-diagonal blocks; their diagonals are real for a Hermitian
      // matrix, so taking the real part loses nothing.
      t[0] += ns(m, m, 1, na).real();
      t[1] += ns(m, m, 4, na).real();
    }
    N += t[0] + t[1];
    edit::writef(out(), "(a,i4,3x,a,3f9.5)", "atom ", na, "Tr[ns(na)] (up, down, total) = ", t[0],
                 t[1], t[0] + t[1]);
    farray<cplx, 2> f(2 * ldmx, 2 * ldmx), v;
    // The four spin components become the four ldim x ldim quadrants of f. For l = 2, component 4
    // starts at element (6, 6) and the order n2 is 10.
    for (int a = 1; a <= ldim; ++a)
      for (int b = 1; b <= ldim; ++b) {
        f(a, b) = ns(a, b, 1, na);
        f(a, ldim + b) = ns(a, b, 2, na);
        f(ldim + a, b) = ns(a, b, 3, na);
        f(ldim + a, ldim + b) = ns(a, b, 4, na);
      }
    std::vector<double> e;
    eigen(n2, f, e, v);
    free_line("eigenvalues: ");
    edit::writef(out(), "(14f7.3)", e);
    free_line("eigenvectors:");
    for (int a = 1; a <= n2; ++a) {
      std::vector<double> row;
      for (int k = 1; k <= n2; ++k) row.push_back(std::norm(v(a, k)));
      edit::writef(out(), "(14f7.3)", row);
    }
    free_line("occupations, | n_(i1, i2)^(sigma1, sigma2) |:");
    for (int a = 1; a <= n2; ++a) {
      std::vector<double> row;
      // f is read again after the diagonalization, so eigen must leave it unchanged. The elements
      // are complex, and their moduli are shown.
      for (int b = 1; b <= n2; ++b) row.push_back(std::abs(f(a, b)));
      edit::writef(out(), "(14f7.3)", row);
    }
    double mx = 0.0, my = 0.0, mz = 0.0;
    for (int m = 1; m <= ldim; ++m) {
      mx += (ns(m, m, 2, na) + ns(m, m, 3, na)).real();
      // For a Hermitian matrix the diagonal elements of components 2 and 3 are complex conjugates,
      // so doubling the imaginary part of one of them is enough.
      my += 2.0 * ns(m, m, 2, na).imag();
      mz += (ns(m, m, 1, na) - ns(m, m, 4, na)).real();
    }
    edit::writef(out(), "('atomic mx, my, mz = ',3f12.6)", mx, my, mz);
  }
  // N needs no doubling here, since both spin-diagonal blocks were added for every atom.
  edit::writef(out(), "(a,1x,f11.6)", "N of occupied +U levels =", N);
  free_line("--- exit write_ns ---");
}

}  // namespace sorvane
