/*
 * Computes the part of the third-order tensor that arises because partial core charges move with
 * their atoms. The potential, or a response density times the kernel, is formed on the dense grid,
 * taken to G space and contracted with core charges carrying each atom's phase. This gives four
 * partial tensors, one in Cartesian axes and three with one index already a mode. They are summed
 * over the pool and then across pools before the change to the mode basis, which needs complete
 * indices. A wrapper supplies the run's shared state and adds the result to the run's tensor.
 */
#include "phonon_tools/cubrix/d3dyn_cc.hpp"

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon_tools/cubrix/d3_files.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "phonon_tools/cubrix/d3vrho.hpp"
#include "pseudo/local_potential.hpp"
#include "response/lr_state.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "xc/xc_local.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;

// The null test comes first, so the size is never asked of an absent communicator; a single
// process needs no sum.
bool reduce(MPI_Comm comm) { return comm != MPI_COMM_NULL && mp::mp_size(comm) > 1; }

// f(G) at this process's G vectors of a dense-grid field (its copy buf is transformed).
void to_g(std::vector<cplx>& buf, farray<cplx, 1>& fg) {
  // The transform works in place, so buf no longer holds the real-space field afterwards and must
  // be refilled before the next call.
  fwfft_x("Dense", buf, fft_base::dfft_dense);
  for (int ig = 1; ig <= gvect::ngm; ++ig) fg(ig) = buf[gvect::nl(ig) - 1];
}

// c(G, a) = core(G, s_a) e^{-i 2 pi (x + G).tau_a}.
farray<cplx, 2> moved_core(fview<const cplx, 2> core, const std::array<double, 3>& x) {
  // The core components are per species, the phase per atom. With x + G in 2 pi/alat and tau in
  // alat the scalar product is a pure number: 0.25 gives the angle -pi/2 and the factor -i.
  const int nat = ions_base::nat;
  farray<cplx, 2> c(std::max(gvect::ngm, 1), nat);
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    for (int ig = 1; ig <= gvect::ngm; ++ig) {
      double arg = 0.0;
      for (int i = 1; i <= 3; ++i) arg += (x[i - 1] + gvect::g(i, ig)) * ions_base::tau(i, na);
      c(ig, na) = core(ig, nt) * std::polar(1.0, -tpi * arg);
    }
  }
  return c;
}

}  // namespace

void d3dyn_cc_tensor(fview<const double, 1> rho, fview<const double, 1> rho_core,
                     fview<const double, 1> dmuxc, fview<const cplx, 2> drc_q0,
                     fview<const cplx, 2> drc, const std::array<double, 3>& xq,
                     const drho_reader& read_d0rho, const drho_reader& read_drho, int first,
                     int last, fview<const bool, 1> q0mode, fview<const cplx, 2> u0,
                     fview<const cplx, 2> u, MPI_Comm pool_comm, MPI_Comm cross_comm,
                     fview<cplx, 3> d3dyn4) {
  const int nat = ions_base::nat, n = 3 * nat;
  const long nnr = static_cast<long>(rho.size());
  const int ngm = gvect::ngm;
  const double omega = cell_base::omega, tpiba = cell_base::tpiba;
  const double tpiba2 = tpiba * tpiba;
  const auto& g = gvect::g;
  // Entries that no loop below assigns (other pools' rows, different atoms) still enter the sums,
  // so the code relies on new arrays starting at zero.
  farray<cplx, 3> d0(n, n, n), d1(n, n, n), d2(n, n, n), d3(n, n, n);
  std::vector<cplx> buf(static_cast<std::size_t>(nnr)), drho(static_cast<std::size_t>(nnr));
  farray<cplx, 1> aux(std::max(ngm, 1));

  // 1-3. The ground-state potential 2 (v_x + v_c) (Ry) against the third derivative of the core
  // charge of the atom of row nu.
  const farray<cplx, 2> r0 = moved_core(drc_q0, {0.0, 0.0, 0.0});
  for (long r = 1; r <= nnr; ++r) {
    const double t = std::abs(rho(r) + rho_core(r));
    double ex = 0, ec = 0, vx = 0, vc = 0;
    // Points with practically no charge skip the functional and get zero potential.
    if (t > 1.0e-30) xc(t, ex, ec, vx, vc);
    buf[r - 1] = t > 1.0e-30 ? 2.0 * (vx + vc) : 0.0;
  }
  to_g(buf, aux);
  for (int nu = first; nu <= last; ++nu) {
    // Splits the tensor index into atom and direction: nu = 5 gives na = 4 / 3 + 1 = 2 and i = 5 -
    // 3 = 2.
    const int na = (nu - 1) / 3 + 1, i = nu - 3 * (na - 1);
    for (int k = 1; k <= 3; ++k)
      for (int j = 1; j <= 3; ++j) {
        cplx s = 0.0;
        for (int ig = 1; ig <= ngm; ++ig)
          s += g(i, ig) * g(j, ig) * g(k, ig) * std::conj(aux(ig)) * r0(ig, na);
        // The charge of an atom depends on its own position alone, so just the blocks with three
        // equal atoms are filled. Three derivatives of e^{-iG.tau} give (-i)^3 = i, and each G
        // component brings one tpiba.
        d0(nu, 3 * (na - 1) + j, 3 * (na - 1) + k) = omega * tpiba2 * tpiba * cplx(0.0, 1.0) * s;
      }
  }

  // 4. The potential of the q = 0 density of row nu against the second derivative of the core
  // charge of each atom.
  auto kernel_times = [&](int rec, const drho_reader& read) {
    read(rec, drho);
    for (long r = 0; r < nnr; ++r) buf[r] = dmuxc(r + 1) * drho[r];
    to_g(buf, aux);
  };
  for (int nu = 1; nu <= n; ++nu) {
    kernel_times(nu, read_d0rho);
    // The skip stands after the read and the transform because the other processes take part in
    // both; moving it up would leave them waiting.
    if (nu < first || nu > last) continue;
    for (int na = 1; na <= nat; ++na)
      for (int b = 1; b <= 3; ++b)
        for (int a = 1; a <= 3; ++a) {
          cplx s = 0.0;
          for (int ig = 1; ig <= ngm; ++ig)
            s += g(a, ig) * g(b, ig) * std::conj(aux(ig)) * r0(ig, na);
          // Two derivatives of the phase give (-i)^2 = -1, hence the minus sign and two factors of
          // tpiba.
          d1(nu, 3 * (na - 1) + a, 3 * (na - 1) + b) = -omega * tpiba2 * s;
        }
  }

  // 5-6. The same with the densities of q and the core charges moved at q (and at -q).
  const farray<cplx, 2> rq = moved_core(drc, xq);
  for (int nu = 1; nu <= n; ++nu) {
    kernel_times(nu, read_drho);
    if (nu < first || nu > last) continue;
    for (int na = 1; na <= nat; ++na)
      for (int b = 1; b <= 3; ++b)
        for (int a = 1; a <= 3; ++a) {
          cplx s = 0.0;
          for (int ig = 1; ig <= ngm; ++ig)
            s -= (xq[a - 1] + g(a, ig)) * (xq[b - 1] + g(b, ig)) * std::conj(aux(ig)) * rq(ig, na);
          d2(3 * (na - 1) + a, nu, 3 * (na - 1) + b) = omega * tpiba2 * s;
          // The density of -q is the complex conjugate of that of q, so one G sum serves both
          // tensors, with the mode index moved from the middle to the last place.
          d3(3 * (na - 1) + a, 3 * (na - 1) + b, nu) = omega * tpiba2 * std::conj(s);
        }
  }

  // 7.
  for (auto* d : {&d0, &d1, &d2, &d3}) {
    // The pool sum completes the G sums. The cross-pool sum completes the mode indices: with rows
    // 1..3 on one pool and 4..6 on another, the loop below still runs over mu and tau = 1..6 of d2
    // and d3.
    if (reduce(pool_comm)) mp::mp_sum(*d, pool_comm);
    if (reduce(cross_comm)) mp::mp_sum(*d, cross_comm);
  }

  // 8. d3dyn0 in all three mode bases; d3dyn1 (first index a mode already), d3dyn2 (middle),
  // d3dyn3 (last) in the other two.
  d3_mode_projection(d0.view(), u0, u, first, last, q0mode, d3dyn4);
  for (int nu = first; nu <= last; ++nu) {
    if (!q0mode(nu)) continue;
    for (int tau = 1; tau <= n; ++tau)
      for (int mu = 1; mu <= n; ++mu) {
        cplx s = 0.0;
        for (int c = 1; c <= n; ++c)
          for (int b = 1; b <= n; ++b) {
            // The second index belongs to q and takes conj(u), the third to -q and takes u. Each
            // partial tensor skips the factor of the index that is already a mode.
            const cplx ub = std::conj(u(b, mu));
            s += ub * d1(nu, b, c) * u(c, tau);
            s += u0(b, nu) * d2(b, mu, c) * u(c, tau);
            s += u0(b, nu) * std::conj(u(c, mu)) * d3(b, c, tau);
          }
        // Added to what the projection of d0 has just put there, so that call must come first.
        d3dyn4(nu, mu, tau) += s;
      }
  }
  // Each pool has filled its own rows and left the others zero, so this sum gathers rows and does
  // not count them twice.
  if (reduce(cross_comm)) mp::mp_sum(d3dyn4, cross_comm);
}

void d3dyn_cc() {
  namespace dc = d3com;
  namespace ud = units_d3;
  if (!dc::any_nlcc) return;
  const int n = dc::nmodes;
  const auto rho = scf_state::rho.r_space.view().column(1);
  // Binds a reader to the unit number held at this moment, while the record length is looked up at
  // each read; openfild3 must have set both before.
  const auto reader = [](int unit) {
    return [unit](int rec, std::span<cplx> drho) { davcio_drho2(drho, ud::lrdrho, unit, rec, -1); };
  };
  farray<cplx, 3> d3dyn4(n, n, n);
  d3dyn_cc_tensor(rho, local_potential::rho_core.view(),
                  fview<const double, 1>(eqv::dmuxc.data(), fft_base::dfft_dense.nnr),
                  dc::drc_q0->view(), nlcc_ph::drc.view(), dc::xq, reader(ud::iud0rho_cc),
                  reader(ud::iudrho_cc), dc::mode_first, dc::mode_last, dc::q0mode.view(),
                  dc::u_q0->view(), modes::u.view(), mp_pools::pool_comm,
                  mp_pools::npool > 1 ? mp_pools::pool_cross_comm : MPI_COMM_NULL, d3dyn4.view());
  for (int k = 1; k <= n; ++k)
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        // The run's tensor accumulates while aux8 is overwritten, so a second call would count the
        // term twice in d3dyn.
        dc::d3dyn(i, j, k) += d3dyn4(i, j, k);
        dc::d3dyn_aux8(i, j, k) = d3dyn4(i, j, k);
      }
}

}  // namespace sorvane
