// Hubbard (DFT+U) potential matrices and energy from the occupation matrices: the simplified
// rotationally invariant form (with the J0, alpha and beta terms) or the full interaction
// matrix, collinear and noncollinear. The matrices are replicated: every process does the same.
#include <new>
#include <string>

#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hubbard/hubbard_matrix.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Size of the Hubbard shell of species nt, checked against the occupation blocks.
int shell_size(std::span<const int> hubbard_l, int nt, long L, const char* routine) {
  // The range of nt is checked before it is used as an index. The second check rejects a negative
  // l as well as a shell that does not fit: l = 2 gives ldim = 5 and needs blocks of at least 5 x
  // 5, while l = -1 would give ldim = -1 and silently empty loops.
  if (nt < 1 || static_cast<std::size_t>(nt) > hubbard_l.size())
    errore(routine, "no Hubbard angular momentum for species " + std::to_string(nt), 1);
  const int ldim = 2 * hubbard_l[nt - 1] + 1;
  if (hubbard_l[nt - 1] < 0 || ldim > L)
    errore(
        routine,
        "Hubbard shell of species " + std::to_string(nt) + " larger than the occupation matrices",
        1);
  return ldim;
}

template <class T>
void zero_like(const farray<T, 4>& ns, farray<T, 4>& v_hub) {
  // The potential takes the extents of the occupations. Both routines build it up with += and -=,
  // so they depend on this step leaving every element at zero, including those of atoms they skip.
  v_hub.allocate(ns.extent(1), ns.extent(2), ns.extent(3), ns.extent(4));
}

// u(m1, m2, m3, m4) of species nt from the full-form parameters.
farray<double, 4> interaction_matrix(int nt, int hubbard_lmax, int l) {
  // The array is sized for the largest shell of the run, whatever the l of this species; callers
  // read only the first 2l + 1 values of each index.
  farray<double, 4> u(2 * hubbard_lmax + 1, 2 * hubbard_lmax + 1, 2 * hubbard_lmax + 1,
                      2 * hubbard_lmax + 1);
  const double J[3] = {ldaU::hubbard_j(1, nt), ldaU::hubbard_j(2, nt), ldaU::hubbard_j(3, nt)};
  hubbard_matrix(hubbard_lmax, l, ldaU::hubbard_u[nt - 1], std::span<const double, 3>(J, 3), u);
  return u;
}

void report_start() { listio::writel(io_roles.out_unit, "--- in v_hubbard ---"); }
void report_end() { listio::writel(io_roles.out_unit, "-------"); }
// The matrices are the same on every process, so it is enough that the process doing the image's
// output prints the energies.
bool verbose() { return control_flags::iverbosity > 0 && io_roles.image_io; }

}  // namespace

// Fills v_hub with the derivative of the Hubbard energy with respect to the occupations and
// returns that energy in eth. lda_plus_u_kind 0 takes the simplified form and returns early; any
// other value falls through to the full form. The handler around the whole body also covers
// allocations made in the helpers.
void v_hubbard(const farray<double, 4>& ns, farray<double, 4>& v_hub, double& eth,
               std::span<const int> hubbard_l) try {
  const int nspin = spin_layout::nspin;
  const long L = ns.extent(1);
  // The blocks are 2 lmax + 1 wide, so lmax follows from the extent: L = 5 gives 2.
  const int hubbard_lmax = static_cast<int>((L - 1) / 2);
  zero_like(ns, v_hub);
  eth = 0.0;

  if (ldaU::lda_plus_u_kind == 0) {
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na);
      const double U = ldaU::hubbard_u[nt - 1], j0 = ldaU::hubbard_j0[nt - 1];
      const double alpha = ldaU::hubbard_alpha[nt - 1], beta = ldaU::hubbard_beta[nt - 1];
      // Skipping atoms without any Hubbard parameter also keeps shell_size from rejecting species
      // that have no Hubbard shell.
      if (U == 0.0 && alpha == 0.0 && j0 == 0.0 && beta == 0.0) continue;
      const int ldim = shell_size(hubbard_l, nt, L, "v_hubbard");
      if (U != 0.0 || alpha != 0.0) {
        const double ueff = j0 != 0.0 ? U - j0 : U;
        for (int is = 1; is <= nspin; ++is)
          for (int m1 = 1; m1 <= ldim; ++m1) {
            // Per spin the energy is (ueff/2 + alpha) tr n - ueff/2 tr n^2, and v is its
            // derivative. With ueff = 4, alpha = 0 and a single orbital, n = 1 gives v = 2 - 4 =
            // -2 and energy 0, n = 0 gives v = +2 and energy 0, and n = 0.5 gives v = 0 and energy
            // 0.5.
            v_hub(m1, m1, is, na) += 0.5 * ueff + alpha;
            eth += (0.5 * ueff + alpha) * ns(m1, m1, is, na);
            for (int m2 = 1; m2 <= ldim; ++m2) {
              v_hub(m1, m2, is, na) -= ueff * ns(m2, m1, is, na);
              eth -= 0.5 * ueff * ns(m2, m1, is, na) * ns(m1, m2, is, na);
            }
          }
      }
      if (j0 != 0.0 || beta != 0.0) {
        // These terms couple the two spins; a single component has no partner to read.
        if (nspin != 2)
          errore("v_hubbard", "Hubbard_J0 and Hubbard_beta need two spin components (nspin = 2)",
                 1);
        // The energy term j0/2 tr(n_s n_-s) is visited once for each spin, which adds up to j0
        // tr(n_1 n_2). Its derivative for one spin is j0 times the matrix of the other, hence the
        // full j0 in the potential beside the half in the energy. beta shifts the two spins in
        // opposite directions.
        for (int is = 1; is <= 2; ++is) {
          const int isop = is == 1 ? 2 : 1;
          const double sign = is == 1 ? 1.0 : -1.0;
          for (int m1 = 1; m1 <= ldim; ++m1) {
            v_hub(m1, m1, is, na) += sign * beta;
            eth += sign * beta * ns(m1, m1, is, na);
            for (int m2 = 1; m2 <= ldim; ++m2) {
              v_hub(m1, m2, is, na) += j0 * ns(m2, m1, isop, na);
              eth += 0.5 * j0 * ns(m2, m1, is, na) * ns(m1, m2, isop, na);
            }
          }
        }
      }
    }
    // The loop saw one of two equal spins, so the energy doubles. The potential acts on each spin
    // separately and stays as it is.
    if (nspin == 1) eth *= 2.0;
    if (verbose()) {
      report_start();
      edit::writef(io_roles.out_unit, "('Hubbard energy ',f9.4)", eth);
      report_end();
    }
    return;
  }

  double eth_dc = 0.0, eth_u = 0.0;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const double U = ldaU::hubbard_u[nt - 1];
    if (U == 0.0) continue;
    const int ldim = shell_size(hubbard_l, nt, L, "v_hubbard");
    const auto u = interaction_matrix(nt, hubbard_lmax, hubbard_l[nt - 1]);
    const double J = ldaU::hubbard_j(1, nt);
    double n_tot = 0.0;
    for (int is = 1; is <= nspin; ++is)
      for (int m = 1; m <= ldim; ++m) n_tot += ns(m, m, is, na);
    // From here n_tot counts both spins, which is why the double-counting energy built from it is
    // not doubled at the end, whereas eth_u is.
    if (nspin == 1) n_tot *= 2.0;
    double mag2 = 0.0;
    if (nspin == 2) {
      double m = 0.0;
      for (int k = 1; k <= ldim; ++k) m += ns(k, k, 1, na) - ns(k, k, 2, na);
      mag2 = m * m;
    }
    // Double-counting energy U N(N-1)/2 - J N(N/2-1)/2 - J m^2/4. For N = 2 it gives U without a
    // moment and U - J for two parallel spins (m = 2).
    eth_dc += 0.5 * (U * n_tot * (n_tot - 1.0) - J * n_tot * (0.5 * n_tot - 1.0) - 0.5 * J * mag2);
    for (int is = 1; is <= nspin; ++is) {
      // The opposite spin: 2 and 1 are exchanged for nspin = 2, and for nspin = 1 the single
      // component is its own partner.
      const int isop = nspin + 1 - is;
      double n_spin = 0.0;
      for (int m = 1; m <= ldim; ++m) n_spin += ns(m, m, is, na);
      for (int m1 = 1; m1 <= ldim; ++m1) {
        // Minus the derivative of the double-counting energy with respect to the occupation of
        // this spin. The N and m terms in J combine so that only the occupation n_spin of the same
        // spin remains.
        v_hub(m1, m1, is, na) += J * n_spin + 0.5 * (U - J) - U * n_tot;
        for (int m2 = 1; m2 <= ldim; ++m2)
          for (int m3 = 1; m3 <= ldim; ++m3)
            for (int m4 = 1; m4 <= ldim; ++m4) {
              // The direct term sees the density of both spins, so a single stored component
              // counts twice; the exchange term subtracted below couples equal spins only.
              if (nspin == 1) {
                v_hub(m1, m2, is, na) += 2.0 * u(m1, m3, m2, m4) * ns(m3, m4, is, na);
              } else {
                for (int is1 = 1; is1 <= nspin; ++is1)
                  v_hub(m1, m2, is, na) += u(m1, m3, m2, m4) * ns(m3, m4, is1, na);
              }
              v_hub(m1, m2, is, na) -= u(m1, m3, m4, m2) * ns(m3, m4, is, na);
              // The same four loops also sum the energy, but there all four indices are
              // contracted, while the potential sums only over m3 and m4. The factor 0.5 removes
              // the double counting of pairs.
              eth_u += 0.5 * ((u(m1, m2, m3, m4) - u(m1, m2, m4, m3)) * ns(m1, m3, is, na) *
                                  ns(m2, m4, is, na) +
                              u(m1, m2, m3, m4) * ns(m1, m3, is, na) * ns(m2, m4, isop, na));
            }
      }
    }
  }
  if (nspin == 1) eth_u *= 2.0;
  eth = eth_u - eth_dc;
  if (verbose()) {
    report_start();
    edit::writef(io_roles.out_unit, "('Hubbard energies (dc, U, total) ',3f9.4)", eth_dc, eth_u,
                 eth);
    report_end();
  }
} catch (const std::bad_alloc&) {
  allocation_failed();
}

// Noncollinear counterpart of the full form; it does not look at lda_plus_u_kind. The third index
// runs over the spin blocks: 1 and 4 are the spin-diagonal ones, 2 and 3 the off-diagonal ones.
void v_hubbard_nc(const farray<cplx, 4>& ns_nc, farray<cplx, 4>& v_hub, double& eth,
                  std::span<const int> hubbard_l) try {
  const long L = ns_nc.extent(1);
  const int hubbard_lmax = static_cast<int>((L - 1) / 2);
  zero_like(ns_nc, v_hub);
  eth = 0.0;
  double eth_dc = 0.0, eth_noflip = 0.0, eth_flip = 0.0;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const double U = ldaU::hubbard_u[nt - 1];
    if (U == 0.0) continue;
    const int ldim = shell_size(hubbard_l, nt, L, "v_hubbard_nc");
    const auto u = interaction_matrix(nt, hubbard_lmax, hubbard_l[nt - 1]);
    const double J = ldaU::hubbard_j(1, nt);
    cplx n_tot = 0.0;
    double mx = 0.0, my = 0.0, mz = 0.0;
    for (int m = 1; m <= ldim; ++m) {
      n_tot += ns_nc(m, m, 1, na) + ns_nc(m, m, 4, na);
      mx += (ns_nc(m, m, 2, na) + ns_nc(m, m, 3, na)).real();
      // my is taken from block 2 alone, which relies on block 3 being its Hermitian conjugate, so
      // that the two have opposite imaginary parts on the diagonal.
      my += 2.0 * ns_nc(m, m, 2, na).imag();
      mz += (ns_nc(m, m, 1, na) - ns_nc(m, m, 4, na)).real();
    }
    const double mag2 = mx * mx + my * my + mz * mz;
    const double n = n_tot.real();
    eth_dc += 0.5 * (U * n * (n - 1.0) - J * n * (0.5 * n - 1.0) - 0.5 * J * mag2);
    for (int is = 1; is <= 4; ++is) {
      // is1 is the spin-transposed block: 2 and 3 change places, 1 and 4 stay. Exchange couples
      // each block to its transpose, so for the diagonal blocks the formulas reduce to the
      // collinear ones.
      const int is1 = is == 2 ? 3 : (is == 3 ? 2 : is);
      const bool diagonal = is == 1 || is == 4;
      if (diagonal) {
        cplx e = 0.0;
        for (int m1 = 1; m1 <= ldim; ++m1)
          for (int m2 = 1; m2 <= ldim; ++m2)
            for (int m3 = 1; m3 <= ldim; ++m3)
              for (int m4 = 1; m4 <= ldim; ++m4) {
                // 5 - is pairs block 1 with 4, the opposite spin. The direct potential added
                // beside it uses the sum of both diagonal blocks and therefore exists only for
                // them.
                e += 0.5 * ((u(m1, m2, m3, m4) - u(m1, m2, m4, m3)) * ns_nc(m1, m3, is, na) *
                                ns_nc(m2, m4, is, na) +
                            u(m1, m2, m3, m4) * ns_nc(m1, m3, is, na) * ns_nc(m2, m4, 5 - is, na));
                v_hub(m1, m2, is, na) +=
                    u(m1, m3, m2, m4) * (ns_nc(m3, m4, 1, na) + ns_nc(m3, m4, 4, na));
              }
        eth_noflip += e.real();
      } else {
        cplx e = 0.0;
        for (int m1 = 1; m1 <= ldim; ++m1)
          for (int m2 = 1; m2 <= ldim; ++m2)
            for (int m3 = 1; m3 <= ldim; ++m3)
              for (int m4 = 1; m4 <= ldim; ++m4)
                e += u(m1, m2, m4, m3) * ns_nc(m1, m3, is, na) * ns_nc(m2, m4, is1, na);
        // The spin-flip energy has only an exchange part. Its minus sign is applied here, so the
        // total adds eth_flip.
        eth_flip -= 0.5 * e.real();
      }
      cplx n_aux = 0.0;
      for (int m = 1; m <= ldim; ++m) n_aux += ns_nc(m, m, is1, na);
      for (int m1 = 1; m1 <= ldim; ++m1) {
        // The J term is present in all four blocks, because the moment in the double-counting
        // energy also has x and y components; the U and charge terms belong to the diagonal blocks
        // alone.
        v_hub(m1, m1, is, na) += J * n_aux;
        if (diagonal) v_hub(m1, m1, is, na) += 0.5 * (U - J) - U * n_tot;
        for (int m2 = 1; m2 <= ldim; ++m2)
          for (int m3 = 1; m3 <= ldim; ++m3)
            for (int m4 = 1; m4 <= ldim; ++m4)
              v_hub(m1, m2, is, na) -= u(m1, m3, m4, m2) * ns_nc(m3, m4, is1, na);
      }
    }
  }
  eth = eth_noflip + eth_flip - eth_dc;
  if (verbose()) {
    report_start();
    edit::writef(io_roles.out_unit, "('Hub. E (dc, noflip, flip, total) ',4f9.4)", eth_dc,
                 eth_noflip, eth_flip, eth);
    report_end();
  }
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
