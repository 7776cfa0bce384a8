/*
 * Adds to the third-order tensor the part that comes from the smeared occupations of a metal, and
 * computes the Fermi-energy shifts it uses. The valence driver packs views of the pool's band data
 * and a record reader into one structure, and the term routine turns them into four partial
 * tensors, weighting the three-band products by a divided difference of the occupations. Those
 * partial tensors cover only the pool's own k points, so they are summed over the pools before
 * being added to the global tensors. The shifts are a separate step: charge change at G = 0
 * divided by the density of states, then symmetrized and stored per mode.
 */
#include "phonon_tools/cubrix/d3_valence.hpp"

#include <cmath>
#include <complex>
#include <span>
#include <utility>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "numeric/gvect.hpp"
#include "numeric/smearing.hpp"
#include "phonon_tools/cubrix/d3_files.hpp"
#include "phonon_tools/cubrix/d3_response.hpp"
#include "phonon_tools/cubrix/d3_symdyn.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "platform/edit_format.hpp"
#include "response/lr_state.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace dc = d3com;
namespace ud = units_d3;

// A null communicator or a single process leaves the data as it is, since the local values are
// then already the total.
void sum_over(std::span<cplx> v, MPI_Comm c) {
  if (c != MPI_COMM_NULL && mp::mp_size(c) > 1) mp::mp_sum(v, c);
}
std::span<cplx> all_of(farray<cplx, 3>& a) { return {a.data(), a.size()}; }

}  // namespace

// Example of the general formula: a = 0, b = 1, c = 3 with occupations 1, 1, 0 gives ab = -1, bc =
// -2, ca = 3 and -(0 - 2 + 3) / 6 = -1/6.
double d3_occupation_dd2(double a, double b, double c, double th_a, double th_b, double th_c,
                         double delta_a, double delta_b, double t_a) {
  const double ab = a - b, bc = b - c, ca = c - a;
  // This test must come first and be twice as wide as the pair tests. Two gaps below 1e-5 force
  // the third below 2e-5, so a pair branch is reached only when both of its divisors are at least
  // 1e-5 in size. Energies 0, 0.5e-5 and 1.2e-5 end here.
  if (std::abs(ab) < 2.0e-5 && std::abs(bc) < 2.0e-5 && std::abs(ca) < 2.0e-5) return 0.5 * t_a;
  if (std::abs(ab) < 1.0e-5) return ((th_a - th_c) / bc + delta_a) / ca;
  if (std::abs(bc) < 1.0e-5) return ((th_b - th_a) / ca + delta_b) / ab;
  if (std::abs(ca) < 1.0e-5) return ((th_c - th_b) / ab + delta_a) / bc;
  return -(ab * th_c + th_a * bc + th_b * ca) / (ab * bc * ca);
}

void d3_valence_terms(const d3_valence_bands& b, const d3_product_reader& read,
                      farray<cplx, 3>& aux1, farray<cplx, 3>& aux2, farray<cplx, 3>& aux3,
                      farray<cplx, 3>& aux4) {
  const int n = b.nmodes, nbnd = b.nbnd;
  for (auto* a : {&aux1, &aux2, &aux3, &aux4}) {
    *a = farray<cplx, 3>(n, n, n);
    a->fill(cplx{});
  }
  const double deg = b.degauss;
  // x is positive below the Fermi energy: ef = 0.5, e = 0.46 and deg = 0.02 give x = 2. Each
  // derivative in e brings a factor -1/deg, so delta is minus the first derivative of theta, while
  // the two signs cancel in tee.
  auto x_of = [&](double e) { return (b.ef - e) / deg; };
  auto theta = [&](double e) { return wgauss(x_of(e), b.ngauss); };
  auto delta = [&](double e) { return w0gauss(x_of(e), b.ngauss) / deg; };
  auto tee = [&](double e) { return w_1gauss(x_of(e), b.ngauss) / (deg * deg); };
  farray<double, 1> th_k(nbnd), th_kq(nbnd), d_k(nbnd), t_k(nbnd);
  farray<cplx, 2> pa(nbnd, nbnd), pb(nbnd, nbnd), pc(nbnd, nbnd);

  // Three-band term: one mode at q = 0, two at q.
  for (int ik = 1; ik <= b.nkpair; ++ik) {
    const int ikk = b.ikks(ik), ikq = b.ikqs(ik);
    const double wk = b.wk(ikk);
    for (int i = 1; i <= nbnd; ++i) {
      th_k(i) = theta(b.et(i, ikk));
      th_kq(i) = theta(b.et(i, ikq));
      d_k(i) = delta(b.et(i, ikk));
      t_k(i) = tee(b.et(i, ikk));
    }
    for (int nu = 1; nu <= n; ++nu) {
      if (!b.q0mode(nu)) continue;
      // With n = 6, mode 3 of the second pair is record 6 + 3 = 9. The matrices of the outer modes
      // stay loaded while the inner loops run, so pa, pb and pc must remain separate buffers.
      read('0', (ik - 1) * n + nu, pa);
      for (int mu = 1; mu <= n; ++mu) {
        read('q', (ik - 1) * n + mu, pb);
        for (int tau = 1; tau <= n; ++tau) {
          read('q', (ik - 1) * n + tau, pc);
          cplx s{};
          for (int i = 1; i <= nbnd; ++i) {
            const double ea = b.et(i, ikk);
            for (int j = 1; j <= nbnd; ++j) {
              const double eb = b.et(j, ikk);
              const cplx aij = pa(i, j);
              for (int l = 1; l <= nbnd; ++l) {
                const double ec = b.et(l, ikq);
                const double f = d3_occupation_dd2(ea, eb, ec, th_k(i), th_k(j), th_kq(l), d_k(i),
                                                   d_k(j), t_k(i));
                // The product closes a loop over the bands: pa joins i and j at k, and the other
                // two pass through l at k+q, which is their row index. The mu factor is
                // conjugated.
                s += f * aij * std::conj(pb(l, j)) * pc(l, i);
              }
            }
          }
          aux1(nu, mu, tau) += 2.0 * wk * s;
        }
      }
    }
  }

  // Fermi-shift term with two modes at q and the second-order products of "pv1".
  for (int ik = 1; ik <= b.nkpair; ++ik) {
    const int ikk = b.ikks(ik), ikq = b.ikqs(ik);
    const double wk = b.wk(ikk);
    for (int nu = 1; nu <= n; ++nu) {
      read('q', (ik - 1) * n + nu, pa);
      for (int mu = 1; mu <= n; ++mu) {
        read('q', (ik - 1) * n + mu, pb);
        // With n = 6, nu = 3, mu = 2 and ik = 2 the record is 3 + 6 + 36 = 45.
        read('v', nu + n * (mu - 1) + n * n * (ik - 1), pc);
        // Band sums without the shift, which is the only factor depending on tau.
        cplx sum1{}, sum2{};
        for (int i = 1; i <= nbnd; ++i) {
          const double ea = b.et(i, ikk);
          for (int j = 1; j <= nbnd; ++j) {
            const double eb = b.et(j, ikq);
            // Divided difference of delta between k and k+q. For nearly equal energies it becomes
            // the derivative of delta, which is -tee, and the division by a vanishing gap is
            // avoided.
            const double d =
                std::abs(ea - eb) > 1.0e-5 ? (delta(ea) - delta(eb)) / (ea - eb) : -tee(ea);
            sum1 += d * std::conj(pa(j, i)) * pb(j, i);
          }
          sum2 += pc(i, i) * delta(ea);
        }
        for (int tau = 1; tau <= n; ++tau) {
          // At q = 0 a deselected tau still counts, because the permutations below also put it in
          // the second and third index of selected rows. Otherwise tau is only a row index and can
          // be skipped.
          if (!b.lgamma && !b.q0mode(tau)) continue;
          const cplx s1 = wk * b.ef_sh(tau) * sum1;
          const cplx s2 = wk * b.ef_sh(tau) * sum2;
          aux2(tau, nu, mu) += s1 + s2;
          // Only s2 needs its conjugate added here. Exchanging nu and mu conjugates sum1, so the
          // loop supplies the swapped s1 itself when it reaches (mu, nu).
          aux2(tau, mu, nu) += std::conj(s2);
          // At q = 0 the shifted mode may take any of the three places. For tau = 1, nu = 2, mu =
          // 3, s1 + s2 goes to (1,2,3), (3,1,2) and (2,3,1), and conj(s2) to (1,3,2), (2,1,3) and
          // (3,2,1).
          if (b.lgamma) {
            aux2(mu, tau, nu) += s1 + s2;
            aux2(nu, mu, tau) += s1 + s2;
            aux2(nu, tau, mu) += std::conj(s2);
            aux2(mu, nu, tau) += std::conj(s2);
          }
        }
      }
    }
  }

  if (!b.lgamma) return;
  // q = 0: the rows of deselected modes of aux2 are dropped; the terms of two and three shifts.
  for (int nu = 1; nu <= n; ++nu) {
    if (b.q0mode(nu)) continue;
    for (int mu = 1; mu <= n; ++mu)
      for (int tau = 1; tau <= n; ++tau) aux2(nu, mu, tau) = cplx{};
  }
  double s_t = 0.0;
  farray<cplx, 1> a_t(n);
  a_t.fill(cplx{});
  for (int ik = 1; ik <= b.nkpair; ++ik) {
    const int ikk = b.ikks(ik);
    const double wk = b.wk(ikk);
    for (int i = 1; i <= nbnd; ++i) {
      t_k(i) = tee(b.et(i, ikk));
      s_t += wk * t_k(i);
    }
    // Deselected modes are read too, since a_t(mu) and a_t(tau) enter the rows of selected modes.
    for (int nu = 1; nu <= n; ++nu) {
      read('0', (ik - 1) * n + nu, pa);
      for (int i = 1; i <= nbnd; ++i) a_t(nu) += wk * pa(i, i) * t_k(i);
    }
  }
  const auto& e = b.ef_sh;
  for (int nu = 1; nu <= n; ++nu) {
    if (!b.q0mode(nu)) continue;
    for (int mu = 1; mu <= n; ++mu)
      for (int tau = 1; tau <= n; ++tau) {
        // Each mode in turn supplies the band sum while the other two supply shifts. The sums a_t
        // and s_t are still partial, but they enter linearly, so the later sum over pools
        // completes them.
        aux3(nu, mu, tau) +=
            a_t(tau) * e(nu) * e(mu) + a_t(nu) * e(mu) * e(tau) + a_t(mu) * e(nu) * e(tau);
        aux4(nu, mu, tau) += -s_t * e(nu) * e(mu) * e(tau);
      }
  }
}

void d3_valence() {
  if (band_set::degauss == 0.0) return;
  // The shifts must be loaded before the terms are formed, as they multiply the band sums
  // directly.
  read_ef();
  d3_valence_bands b;
  b.nmodes = dc::nmodes;
  b.nbnd = band_set::nbnd;
  b.nkpair = dc::nkpair;
  b.lgamma = dc::lgamma;
  b.ef = scf_state::energy_terms.fermi;
  b.degauss = band_set::degauss;
  b.ngauss = band_set::smearing_kind;
  b.et = std::as_const(band_set::et).view();
  b.wk = std::as_const(kpoint_set::wk).view();
  b.ikks = std::as_const(qpoint::ikks).view();
  b.ikqs = std::as_const(qpoint::ikqs).view();
  b.q0mode = std::as_const(dc::q0mode).view();
  b.ef_sh = std::as_const(dc::ef_sh).view();
  auto read = [](char file, int rec, farray<cplx, 2>& m) {
    if (file == 'v')
      io_files::davcio(m, ud::lrdpdvp, ud::iudpdvp_1, rec, -1);
    else
      io_files::davcio(m, ud::lrpdqvp, file == 'q' ? ud::iupdqvp : ud::iupd0vp, rec, -1);
  };
  farray<cplx, 3> aux1, aux2, aux3, aux4;
  d3_valence_terms(b, read, aux1, aux2, aux3, aux4);
  const MPI_Comm cross = mp_pools::pool_cross_comm;
  sum_over(all_of(aux1), cross);
  sum_over(all_of(aux2), cross);
  // Away from q = 0 these two tensors stay zero, so their reduction is skipped.
  if (dc::lgamma) {
    sum_over(all_of(aux3), cross);
    sum_over(all_of(aux4), cross);
  }
  const int n = dc::nmodes;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n; ++k) {
        const cplx t = aux1(i, j, k) + aux2(i, j, k) + aux3(i, j, k) + aux4(i, j, k);
        dc::d3dyn(i, j, k) += t;
        dc::d3dyn_aux7(i, j, k) += t;
      }
}

void set_efsh(fview<cplx, 2> drhoscf, int mode_offset, int irr, int npe) {
  namespace de = d3_efsh;
  // The sum runs once and is kept for the run; later calls do not notice a change of bands,
  // weights or Fermi energy. It divides by degauss, which must therefore be nonzero.
  if (!de::dos_ef_known) {
    const double deg = band_set::degauss, ef = scf_state::energy_terms.fermi;
    double dos = 0.0;
    for (int ik = 1; ik <= dc::nkpair; ++ik) {
      const int ikk = qpoint::ikks(ik);
      for (int ibnd = 1; ibnd <= band_set::nbnd; ++ibnd)
        dos += kpoint_set::wk(ikk) *
               w0gauss((ef - band_set::et(ibnd, ikk)) / deg, band_set::smearing_kind) / deg;
    }
    const MPI_Comm cross = mp_pools::pool_cross_comm;
    if (cross != MPI_COMM_NULL && mp::mp_size(cross) > 1)
      mp::mp_sum(std::span<double>(&dos, 1), cross);
    // A NaN also fails the negated comparison below, so it stops the run just as a vanishing
    // density of states does.
    de::dos_ef = dos;
    de::dos_ef_known = true;
  }
  // With no states at the Fermi energy the shift -dN / N(E_F) is undefined.
  if (!(std::abs(de::dos_ef) > 1.0e-12))
    errore("set_efsh",
           "no states at the Fermi energy: the Fermi-energy shift of a metal is undefined", 1);
  const int o = io_roles.out_unit;
  edit::writef(o, "()");
  const auto& dfft = fft_base::dfft_dense;
  // Only the process holding G = 0 contributes to dn; the others add zero to the pool sum. Testing
  // ngm first avoids reading gg(1) from an empty list.
  const bool holds_g0 = gvect::ngm > 0 && gvect::gg(1) < 1.0e-8;
  // Sized for the larger count because the symmetrization works on npert_max entries; those beyond
  // npe stay zero.
  farray<cplx, 1> def(std::max(dc::npert_max, npe));
  def.fill(cplx{});
  for (int p = 1; p <= npe; ++p) {
    // The span refers to drhoscf itself, so the transform overwrites the caller's real-space
    // density.
    std::span<cplx> f(&drhoscf(1, p), static_cast<std::size_t>(dfft.nnr));
    fwfft_x("Dense", f, dfft);
    cplx dn{};
    if (holds_g0) dn = cell_base::omega * f[gvect::nl(1) - 1];
    sum_over(std::span<cplx>(&dn, 1), mp_pools::pool_comm);
    // The shift cancels the charge change: dn = 0.2 with 4 states per Ry gives -0.05 Ry.
    def(p) = -dn / de::dos_ef;
  }
  sym_def1(std::span<cplx>(def.data(), def.size()), irr, dc::npert_max,
           std::as_const(*dc::npert0).view(), dc::nsym_q0, std::as_const(dc::small_ops).view(),
           std::as_const(*dc::irr_mat0).view());
  // With mode_offset = 3 and npe = 2, modes 4 and 5 are set. This follows the symmetrization,
  // which mixes the partners of the representation.
  for (int p = 1; p <= npe; ++p) dc::ef_sh(mode_offset + p) = def(p).real();
  for (int p = 1; p <= npe; ++p)
    edit::writef(o, "(5x,\"Pert. #\",i3,\": Fermi energy shift (Ry) =\",             2f10.4)", p,
                 def(p).real(), def(p).imag());
}

}  // namespace sorvane
