/*
 * Fills the occupation matrices of the Hubbard shells, real per spin channel in rho.ns or complex
 * with four spin components in rho.ns_nc. The starting path writes diagonal matrices from nominal
 * shell counts and may then swap eigenvalues for requested ones. The iterative path projects the
 * bands of each k point onto the Hubbard states, adds weighted products over bands, k points and
 * pools into a work array, and averages that over the symmetry operations. Shells and offsets come
 * from module ldaU, so init_lda_plus_u has to run first.
 */
#include "groundstate/hubbard/hubbard_ns.hpp"

#include <cmath>
#include <span>

#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

std::size_t slot(int nt) { return static_cast<std::size_t>(nt - 1); }
// init_lda_plus_u leaves hubbard_l at -1 for a species without a Hubbard shell; the result is then
// -1 and loops from 1 to it do not run.
int shell_dim(int nt) { return 2 * ldaU::hubbard_l[slot(nt)] + 1; }
bool u_or_alpha(int nt) {
  return ldaU::hubbard_u[slot(nt)] != 0.0 || ldaU::hubbard_alpha[slot(nt)] != 0.0;
}
double nominal(int nt) { return hubbard_occ(uspp_param::upf(nt).element); }

// Majority and minority occupation of each state from the nominal count of the shell.
void split(double totoc, int ldim, double& majority, double& minority) {
  // Fills one spin channel before the other: 8 electrons in 5 states give 1.0 and (8 - 5) / 5 =
  // 0.6, while 3 electrons give 0.6 and 0.0.
  if (totoc > ldim) {
    majority = 1.0;
    minority = (totoc - ldim) / ldim;
  } else {
    majority = totoc / ldim;
    minority = 0.0;
  }
}

// Rotation matrix of l (1..3) of operation isym: d1, d2, d3 of symm_base.
double dmat(int l, int a, int b, int isym) {
  // l = 0 has no matrix here and would fall through to d3, so callers treat an s shell separately.
  switch (l) {
    case 1:
      return symm_base::d1(a, b, isym);
    case 2:
      return symm_base::d2(a, b, isym);
    default:
      return symm_base::d3(a, b, isym);
  }
}

// Keeps dmat from taking an l outside its range for l = 3, since its default branch accepts
// anything.
void check_l(int l) {
  if (l < 0 || l > 3) errore("new_ns", "angular momentum not implemented", std::abs(l));
}

// The wavefunctions of ik into evc when the pool has several k points.
void load_bands(int ik) {
  // With a single k point nothing is read, so evc must already hold its bands.
  if (kpoint_set::nks <= 1) return;
  auto& evc = wavefunctions_module::evc;
  buffers::get_buffer(std::span<cplx>(evc.data(), evc.size()), work_buffers::wfc.nword,
                      work_buffers::wfc.unit, ik);
}

void load_wfcU(int ik) {
  auto& wfcU = basis::wfcU;
  buffers::get_buffer(std::span<cplx>(wfcU.data(), wfcU.size()), work_buffers::hub.nword,
                      work_buffers::hub.unit, ik);
}

// Rebuilds a Hermitian n x n matrix a (leading dimension lda) from its eigenpairs with the
// eigenvalues replaced where requested (>= 0).
void replace_eigenvalues(int n, cplx* a, int lda, std::span<const double> wanted) {
  // The entry wanted[i - 1] is paired with eigenvalue i in the order cdiagh returns them; a
  // negative entry keeps the computed value. Eigenvalues 0.2 and 0.7 with wanted -1 and 1.0 become
  // 0.2 and 1.0.
  farray<double, 1> e(n);
  farray<cplx, 2> v(lda, n);
  cdiagh(n, a, lda, e.data(), v.data());
  for (int i = 1; i <= n; ++i)
    if (wanted[static_cast<std::size_t>(i - 1)] >= 0.0)
      e(i) = wanted[static_cast<std::size_t>(i - 1)];
  // Sums e(k) v(k) v(k)^+ for the upper triangle and mirrors the conjugate, so the result is
  // Hermitian without relying on rounding.
  for (int p = 1; p <= n; ++p)
    for (int q = p; q <= n; ++q) {
      cplx s = 0.0;
      for (int k = 1; k <= n; ++k) s += e(k) * v(p, k) * std::conj(v(q, k));
      a[(p - 1) + long(q - 1) * lda] = s;
      a[(q - 1) + long(p - 1) * lda] = std::conj(s);
    }
}

}  // namespace

// Works per atom from its species alone, so equivalent atoms start with equal matrices. Atoms
// skipped by u_or_alpha keep the zeros of the initial fill.
void init_ns() {
  auto& ns = scf_state::rho.ns;
  ns.fill(0.0);
  const int nspin = spin_layout::nspin;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!u_or_alpha(nt)) continue;
    const int ldim = shell_dim(nt);
    const double totoc = nominal(nt);
    const double mag = magnetic_settings::starting_magnetization[slot(nt)];
    if (nspin == 2 && mag != 0.0) {
      // The sign of the starting magnetization picks the majority channel: a negative value fills
      // spin 2 first. Its size plays no part in the occupations.
      const int majs = mag > 0.0 ? 1 : 2, mins = mag > 0.0 ? 2 : 1;
      double majority = 0.0, minority = 0.0;
      split(totoc, ldim, majority, minority);
      for (int m = 1; m <= ldim; ++m) {
        ns(m, m, majs, na) = majority;
        ns(m, m, mins, na) = minority;
      }
    } else {
      // Each spin channel gets half of the electrons, also for nspin = 1, where the single channel
      // stands for one spin: 8 electrons in 5 states give 0.8 per state. new_ns keeps the same
      // convention by halving its sums.
      for (int is = 1; is <= nspin; ++is)
        for (int m = 1; m <= ldim; ++m) ns(m, m, is, na) = totoc / (2.0 * ldim);
    }
  }
}

void init_ns_nc() {
  auto& ns = scf_state::rho.ns_nc;
  ns.fill(cplx(0.0));
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (ldaU::hubbard_u[slot(nt)] == 0.0) continue;
    const int ldim = shell_dim(nt);
    const double totoc = nominal(nt);
    const double mag = magnetic_settings::starting_magnetization[slot(nt)];
    // Without a moment there is no direction to apply, so the spin-diagonal components 1 and 4
    // share the electrons and the off-diagonal 2 and 3 stay zero.
    if (mag == 0.0) {
      for (int m = 1; m <= ldim; ++m) ns(m, m, 1, na) = ns(m, m, 4, na) = totoc / (2.0 * ldim);
      continue;
    }
    double n[2] = {0.0, 0.0};
    const int maj = mag > 0.0 ? 0 : 1;
    split(totoc, ldim, n[maj], n[1 - maj]);
    // Each state gets the spin matrix (ntot + mz n.sigma) / 2 along the direction n given by theta
    // and phi. With occupations 1.0 and 0.6, ntot is 1.6 and mz 0.4: theta = 0 returns 1.0 and 0.6
    // in components 1 and 4, while theta = pi/2 gives 0.8 in both and off-diagonal terms of
    // modulus 0.2. A negative magnetization makes mz negative and so reverses the moment.
    const double ntot = n[0] + n[1], mz = n[0] - n[1];
    const double theta = magnetic_settings::angle1[slot(nt)];
    const double phi = magnetic_settings::angle2[slot(nt)];
    for (int m = 1; m <= ldim; ++m) {
      ns(m, m, 1, na) = 0.5 * (ntot + mz * std::cos(theta));
      ns(m, m, 2, na) = 0.5 * mz * std::sin(theta) * cplx(std::cos(phi), std::sin(phi));
      ns(m, m, 3, na) = 0.5 * mz * std::sin(theta) * cplx(std::cos(phi), -std::sin(phi));
      ns(m, m, 4, na) = 0.5 * (ntot - mz * std::cos(theta));
    }
  }
}

// Runs on matrices that init_ns or init_ns_nc has already filled, because it keeps their
// eigenvectors. One request anywhere sends all atoms with a nonzero U through the diagonalization;
// those whose own entries are -1 get their matrix back up to rounding.
void ns_adj() {
  auto& req = ldaU::starting_ns;
  bool any = false;
  for (std::size_t i = 0; i < req.size(); ++i)
    if (req.data()[i] != -1.0) any = true;
  if (!any) return;
  listio::writel(io_roles.out_unit, "Modify starting ns matrices according to input values ");
  constexpr int ldmx = ldaU::ldmx;
  // The local matrices and the wanted arrays have the fixed size ldmx, so a larger shell would
  // write past them.
  if (2 * ldaU::hubbard_lmax + 1 > ldmx) errore("ns_adj", " ldmx too small", 7);
  const bool noncolin = noncollin_module::noncolin;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (ldaU::hubbard_u[slot(nt)] == 0.0) continue;
    const int ldim = shell_dim(nt);
    if (!noncolin) {
      auto& ns = scf_state::rho.ns;
      for (int is = 1; is <= spin_layout::nspin; ++is) {
        farray<cplx, 2> f(ldmx, ldmx);
        for (int a = 1; a <= ldim; ++a)
          for (int b = 1; b <= ldim; ++b) f(a, b) = ns(a, b, is, na);
        double wanted[ldmx];
        for (int i = 1; i <= ldim; ++i) wanted[i - 1] = req(i, is, nt);
        // Only the leading ldim x ldim block of f is filled; ldmx is passed as the leading
        // dimension so that the columns are found at the right stride.
        replace_eigenvalues(ldim, f.data(), ldmx, std::span<const double>(wanted, ldim));
        // The collinear matrices are real, hence only the real part goes back, written to both
        // triangles.
        for (int a = 1; a <= ldim; ++a)
          for (int b = a; b <= ldim; ++b) ns(a, b, is, na) = ns(b, a, is, na) = f(a, b).real();
      }
    } else {
      auto& ns = scf_state::rho.ns_nc;
      // A tilted moment couples the two spins, so their blocks are diagonalized together as one
      // matrix of order 2 ldim. The requests of spin 1 take the first ldim places of wanted and
      // those of spin 2 the next ldim.
      farray<cplx, 2> f(2 * ldmx, 2 * ldmx);
      for (int a = 1; a <= ldim; ++a)
        for (int b = 1; b <= ldim; ++b) {
          f(a, b) = ns(a, b, 1, na);
          f(a, ldim + b) = ns(a, b, 2, na);
          f(ldim + a, b) = ns(a, b, 3, na);
          f(ldim + a, ldim + b) = ns(a, b, 4, na);
        }
      double wanted[2 * ldmx];
      for (int s = 1; s <= 2; ++s)
        for (int i = 1; i <= ldim; ++i) wanted[(s - 1) * ldim + i - 1] = req(i, s, nt);
      replace_eigenvalues(2 * ldim, f.data(), 2 * ldmx, std::span<const double>(wanted, 2 * ldim));
      for (int a = 1; a <= ldim; ++a)
        for (int b = 1; b <= ldim; ++b) {
          ns(a, b, 1, na) = f(a, b);
          ns(a, b, 2, na) = f(a, ldim + b);
          ns(a, b, 3, na) = f(ldim + a, b);
          ns(a, b, 4, na) = f(ldim + a, ldim + b);
        }
    }
  }
  if (noncolin)
    write_ns_nc();
  else
    write_ns();
  // With the marker restored, a later call returns at the test on any and leaves the current
  // occupations alone.
  req.fill(-1.0);
}

// Reads nr of the image atom nb while writing atom na, so nr must be complete for all atoms and be
// a different array from ns, which is cleared first. Both triangles of nr are needed, because the
// double sum over m0 and m00 runs over the full shell.
void symmetrize_ns(const farray<double, 4>& nr, farray<double, 4>& ns) {
  const int nspin = static_cast<int>(nr.extent(3)), nsym = symm_base::nsym;
  ns.fill(0.0);
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!ldaU::has_hubbard[slot(nt)]) continue;
    const int l = ldaU::hubbard_l[slot(nt)];
    check_l(l);
    const int ldim = 2 * l + 1;
    for (int isym = 1; isym <= nsym; ++isym) {
      const int nb = symm_base::atom_map(isym, na);
      for (int is = 1; is <= nspin; ++is)
        for (int m1 = 1; m1 <= ldim; ++m1)
          for (int m2 = 1; m2 <= ldim; ++m2) {
            double s = 0.0;
            // An s shell has one state that no rotation mixes, so the average only runs over the
            // image atoms. If half of the operations map an atom with 0.4 onto one with 0.6, it
            // ends at 0.5.
            if (l == 0) {
              s = nr(1, 1, is, nb);
            } else {
              for (int m0 = 1; m0 <= ldim; ++m0)
                for (int m00 = 1; m00 <= ldim; ++m00)
                  s += dmat(l, m0, m1, isym) * nr(m0, m00, is, nb) * dmat(l, m00, m2, isym);
            }
            ns(m1, m2, is, na) += s / nsym;
          }
    }
  }
}

// Accumulates into nr and writes ns only through symmetrize_ns. The order matters: pool sum,
// halving, mirroring of the triangle, then symmetrization, which needs the complete matrices of
// all atoms.
void new_ns(farray<double, 4>& ns) {
  start_clock("new_ns");
  const int nks = kpoint_set::nks, nbnd = band_set::nbnd, nspin = spin_layout::nspin;
  const bool gamma = control_flags::gamma_only;
  const bool pseudo = trim_trailing(ldaU::u_projection) == "pseudo";
  const int nwfc = ldaU::nwfc_hub;
  farray<double, 4> nr(ns.extent(1), ns.extent(2), ns.extent(3), ns.extent(4));
  ns.fill(0.0);
  farray<double, 2> pr(std::max(nwfc, 1), nbnd);
  farray<cplx, 2> pk(std::max(nwfc, 1), nbnd);
  auto& evc = wavefunctions_module::evc;
  for (int ik = 1; ik <= nks; ++ik) {
    const int is = spin_layout::lsda ? spin_layout::kpoint_spin(ik) : 1;
    load_bands(ik);
    const int npw = kpoint_set::ngk(ik);
    // Cleared for each k point because the pseudo branch adds to the projections with +=; with no
    // beta functions at all they stay zero.
    pr.fill(0.0);
    pk.fill(cplx(0.0));
    if (pseudo) {
      if (uspp::nkb > 0) {
        // Brings vkb to this k point before calbec projects the bands on it.
        band_operators::load_kpoint(ik);
        becmod::bec_type bec;
        becmod::allocate_bec_type(uspp::nkb, nbnd, bec);
        becmod::calbec(npw, uspp::vkb.view(), evc.view(), bec, nbnd);
        for (int na = 1; na <= ions_base::nat; ++na) {
          const int nt = ions_base::ityp(na);
          if (!ldaU::has_hubbard[slot(nt)]) continue;
          const int ijkb0 = uspp::indv_ijkb0(na);
          for (int b = 1; b <= nbnd; ++b)
            for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
              for (int w = 1; w <= nwfc; ++w) {
                // The projection on Hubbard state w is put together from the projections on the
                // atom's beta functions, weighted by q_ae; ijkb0 is the position just before the
                // atom's first beta function.
                const double q = ldaU::q_ae(w, ih, na);
                if (gamma)
                  pr(w, b) += q * bec.r(ijkb0 + ih, b);
                else
                  pk(w, b) += q * bec.k(ijkb0 + ih, b);
              }
        }
        becmod::deallocate_bec_type(bec);
      }
    } else {
      if (nks > 1) load_wfcU(ik);
      if (gamma)
        becmod::calbec(npw, basis::wfcU.view(), evc.view(), pr.view(), nbnd);
      else
        becmod::calbec(npw, basis::wfcU.view(), evc.view(), pk.view(), nbnd);
    }
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na);
      if (!ldaU::has_hubbard[slot(nt)]) continue;
      const int o = ldaU::hubwfc_offset(na), ldim = shell_dim(nt);
      // Accumulates m2 >= m1 only; the other triangle is copied after the pool sum.
      for (int m1 = 1; m1 <= ldim; ++m1)
        for (int m2 = m1; m2 <= ldim; ++m2) {
          double s = 0.0;
          for (int b = 1; b <= nbnd; ++b) {
            const double w = band_set::wg(b, ik);
            s += gamma ? w * pr(o + m1, b) * pr(o + m2, b)
                       : w * (pk(o + m1, b) * std::conj(pk(o + m2, b))).real();
          }
          nr(m1, m2, is, na) += s;
        }
    }
  }
  // The k points are spread over the pools, so until this sum nr holds a partial result, and with
  // lsda possibly a single spin channel.
  mp::mp_sum(nr, mp_pools::pool_cross_comm);
  if (nspin == 1)
    for (std::size_t i = 0; i < nr.size(); ++i) nr.data()[i] *= 0.5;
  // All atoms pass through here without a has_hubbard test; a shell dimension of -1 makes the
  // loops empty.
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const int ldim = shell_dim(nt);
    for (int is = 1; is <= nspin; ++is)
      for (int m1 = 1; m1 <= ldim; ++m1)
        for (int m2 = m1 + 1; m2 <= ldim; ++m2) nr(m2, m1, is, na) = nr(m1, m2, is, na);
  }
  symmetrize_ns(nr, ns);
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!ldaU::has_hubbard[slot(nt)]) continue;
    const int ldim = shell_dim(nt);
    for (int is = 1; is <= nspin; ++is)
      for (int m1 = 1; m1 <= ldim; ++m1)
        for (int m2 = m1; m2 <= ldim; ++m2) {
          const double x = ns(m1, m2, is, na), y = ns(m2, m1, is, na);
          // D^T nr D is symmetric for a symmetric nr whatever D is, so x and y should differ by
          // rounding alone. The average below removes that remainder.
          if (std::abs(x - y) > 1.0e-10) {
            listio::writel(io_roles.out_unit, na, is, m1, m2);
            listio::writel(io_roles.out_unit, x);
            listio::writel(io_roles.out_unit, y);
            errore("new_ns", "non hermitean matrix", 1);
          }
          ns(m1, m2, is, na) = ns(m2, m1, is, na) = 0.5 * (x + y);
        }
  }
  stop_clock("new_ns");
}

// Needs d_spin_ldau filled by comp_dspinldau for all nsym operations. As in the collinear case nr
// must be complete for all atoms, since each term reads the image atom nb.
void symmetrize_ns_nc(const farray<cplx, 5>& nr, farray<cplx, 4>& ns) {
  const int nsym = symm_base::nsym;
  const auto& U = ldaU::d_spin_ldau;
  ns.fill(cplx(0.0));
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!ldaU::has_hubbard[slot(nt)]) continue;
    const int l = ldaU::hubbard_l[slot(nt)];
    check_l(l);
    const int ldim = 2 * l + 1;
    auto D = [&](int a, int b, int isym) { return l == 0 ? 1.0 : dmat(l, a, b, isym); };
    for (int isym = 1; isym <= nsym; ++isym) {
      const int nb = symm_base::atom_map(isym, na);
      const bool trev = symm_base::t_rev(isym) == 1;
      for (int s1 = 1; s1 <= 2; ++s1)
        for (int s2 = 1; s2 <= 2; ++s2)
          for (int m1 = 1; m1 <= ldim; ++m1)
            for (int m2 = 1; m2 <= ldim; ++m2) {
              cplx sum = 0.0;
              for (int s3 = 1; s3 <= 2; ++s3)
                for (int s4 = 1; s4 <= 2; ++s4) {
                  // Back from the image atom nb: the inverse of W = D (x) U turns orbit and
                  // spin by the same operation; with time reversal (antiunitary) the whole
                  // term is conjugated.
                  const cplx spin = trev ? std::conj(U(s3, s1, isym)) * U(s4, s2, isym)
                                         : U(s3, s1, isym) * std::conj(U(s4, s2, isym));
                  if (spin == cplx(0.0)) continue;
                  for (int m3 = 1; m3 <= ldim; ++m3)
                    for (int m4 = 1; m4 <= ldim; ++m4) {
                      // Swapping both orbital and spin indices reads the transpose of nr, which
                      // for a Hermitian matrix equals its complex conjugate.
                      const cplx n = trev ? nr(m4, m3, s4, s3, nb) : nr(m3, m4, s3, s4, nb);
                      sum += spin * D(m3, m1, isym) * n * D(m4, m2, isym);
                    }
                }
              // The spin pair is packed with s1 running fastest: (2, 1) goes to component 2 and
              // (1, 2) to component 3.
              ns(m1, m2, s1 + 2 * (s2 - 1), na) += sum / static_cast<double>(nsym);
            }
    }
  }
}

void new_ns_nc(farray<cplx, 4>& ns) {
  start_clock("new_ns");
  const int nks = kpoint_set::nks, nbnd = band_set::nbnd, nwfc = ldaU::nwfc_hub;
  const long L = ns.extent(1);
  farray<cplx, 5> nr(L, L, 2, 2, ns.extent(4));
  ns.fill(cplx(0.0));
  farray<cplx, 2> proj(std::max(nwfc, 1), nbnd);
  auto& evc = wavefunctions_module::evc;
  const auto& wfcU = basis::wfcU;
  // The projection runs over all rows, both spin halves with their padding, so rows beyond the
  // plane waves of this k point must be zero in at least one of the two arrays.
  const long rows = std::min(wfcU.extent(1), evc.extent(1));
  for (int ik = 1; ik <= nks; ++ik) {
    load_bands(ik);
    // With one k point the projectors were never saved: they are in wfcU already.
    if (nks > 1) load_wfcU(ik);
    for (int b = 1; b <= nbnd; ++b)
      for (int w = 1; w <= nwfc; ++w) {
        cplx s = 0.0;
        for (long ig = 1; ig <= rows; ++ig) s += std::conj(wfcU(ig, w)) * evc(ig, b);
        proj(w, b) = s;
      }
    // The plane waves are distributed over the band group. The projections must be summed before
    // they are multiplied, otherwise the cross terms between processes would be lost.
    mp::mp_sum(proj, mp_bands::bgrp_comm);
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na);
      if (!ldaU::has_hubbard[slot(nt)]) continue;
      const int o = ldaU::hubwfc_offset(na), ldim = shell_dim(nt);
      for (int s1 = 1; s1 <= 2; ++s1)
        for (int s2 = 1; s2 <= 2; ++s2)
          for (int m1 = 1; m1 <= ldim; ++m1)
            for (int m2 = 1; m2 <= ldim; ++m2) {
              // The spin-down states of a shell follow its spin-up states among the projectors:
              // with ldim = 5, m1 = 3 and s1 = 2 the column is o + 8. All index pairs are summed,
              // so no triangle is mirrored afterwards.
              cplx s = 0.0;
              for (int b = 1; b <= nbnd; ++b)
                s += band_set::wg(b, ik) * std::conj(proj(o + m1 + ldim * (s1 - 1), b)) *
                     proj(o + m2 + ldim * (s2 - 1), b);
              nr(m1, m2, s1, s2, na) += s;
            }
    }
  }
  mp::mp_sum(nr, mp_pools::pool_cross_comm);
  symmetrize_ns_nc(nr, ns);
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!ldaU::has_hubbard[slot(nt)]) continue;
    const int ldim = shell_dim(nt);
    for (int s1 = 1; s1 <= 2; ++s1)
      for (int s2 = 1; s2 <= 2; ++s2)
        for (int m1 = 1; m1 <= ldim; ++m1)
          for (int m2 = 1; m2 <= ldim; ++m2) {
            // Compares an element with its partner under exchange of both orbital and spin
            // indices; for s1 = 1 and s2 = 2 component 2 is set against component 3.
            const cplx x = ns(m1, m2, 2 * (s1 - 1) + s2, na);
            cplx& y = ns(m2, m1, 2 * (s2 - 1) + s1, na);
            if (std::abs(x - std::conj(y)) > 1.0e-10) {
              listio::writel(io_roles.out_unit, na, m1, m2, s1, s2);
              listio::writel(io_roles.out_unit, x);
              listio::writel(io_roles.out_unit, y);
              errore("new_ns", "non hermitean matrix", 1);
            }
            // Each off-diagonal pair comes up twice in these loops; after this assignment the
            // second visit finds exact agreement.
            y = std::conj(x);
          }
  }
  stop_clock("new_ns");
}

}  // namespace sorvane
