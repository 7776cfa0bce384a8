// The bare terms of the pseudopotentials: local, non-local (projectors) and augmentation.
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/bare/dynmat0.hpp"
#include "phonon/bare/us_phonon.hpp"
#include "phonon/driver/phcom.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
// Positions are in alat and G in 2 pi/alat, so the product g.tau lacks just this factor to become
// a phase in radians.
constexpr double tpi = 2.0 * std::numbers::pi;

// Second derivative of the local energy: -omega sum_G vloc(G) tpiba2 Re(rho(G) e^{i G.tau})
// G_a G_b, diagonal atom blocks.
void local_term(fview<cplx, 2> dynwrk) {
  // The sum runs over the G vectors held by this process, so the result is partial until the
  // caller sums it over the band group.
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  // The local potential acts on the total charge. With lsda the two spin components are added to
  // get it; in the noncollinear case component 1 already is the charge and the remaining ones, the
  // magnetization, must stay out.
  const int ncoll = noncollin_module::noncolin ? 1 : (spin_layout::lsda ? 2 : 1);
  std::vector<cplx> rhog(static_cast<std::size_t>(std::max(nnr, 1)));
  const auto& rho = scf_state::rho.r_space;
  for (int ir = 1; ir <= nnr; ++ir) {
    double s = 0.0;
    for (int is = 1; is <= ncoll; ++is) s += rho(ir, is);
    rhog[ir - 1] = s;
  }
  // The transform is done in place: from here on rhog holds rho(G), found through gvect::nl and no
  // longer by grid point.
  fwfft_x("Dense", std::span<cplx>(rhog.data(), static_cast<std::size_t>(nnr)), dfft);
  const auto& g = gvect::g;
  const auto& vloc = local_potential::vloc;
  // G is stored in 2 pi/alat; the two factors G_a G_b below bring in tpiba2 to give bohr^-2.
  const double fac = cell_base::omega * cell_base::tpiba2;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    for (int ig = 1; ig <= gvect::ngm; ++ig) {
      double arg = 0.0;
      for (int i = 1; i <= 3; ++i) arg += g(i, ig) * ions_base::tau(i, na);
      // The density is real, so G and -G contribute complex conjugates and the real part carries
      // the whole sum.
      const double w = fac * vloc(gvect::igtongl(ig), nt) *
                       (rhog[gvect::nl(ig) - 1] * std::polar(1.0, tpi * arg)).real();
      for (int b = 1; b <= 3; ++b)
        for (int a = 1; a <= 3; ++a)
          dynwrk(3 * (na - 1) + a, 3 * (na - 1) + b) -= w * g(a, ig) * g(b, ig);
    }
  }
}

// Second derivative of the projector energy of the bands of this pool, bands held fixed.
void nonlocal_term(fview<cplx, 2> dynwrk) {
  // Without projectors there is nothing to add, and the return comes before any allocation.
  const int nkb = uspp::nkb;
  if (nkb < 1) return;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, nat = ions_base::nat;
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncollin_module::npol;
  const int nhm = std::max(uspp_param::nh_max, 1);
  auto& evc = wavefunctions_module::evc;
  auto& vkb = uspp::vkb;
  const auto& g = gvect::g;
  const double tpiba2 = cell_base::tpiba2;
  // becq[i][j] will hold the projections of the bands differentiated twice, along i and j. It is
  // refilled at each k point.
  becmod::bec_type becq[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      becmod::allocate_bec_type(nkb, nbnd, becq[i][j], mp_bands::bgrp_comm);
  // The two spinor components of a band lie one after the other in a column, the second starting
  // at row npwx + 1, hence npwx * npol rows.
  farray<cplx, 2> aux1(std::max(npwx * npol, 1), std::max(nbnd, 1));
  farray<double, 3> deff;
  farray<cplx, 4> deff_nc;
  if (noncolin)
    deff_nc.allocate(nhm, nhm, std::max(nat, 1), spin_layout::nspin);
  else
    deff.allocate(nhm, nhm, std::max(nat, 1));
  const int nksq = qpoint::nksq;
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qpoint::ikks(ik);
    if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ikk);
    const int npw = kpoint_set::ngk(ikk);
    fview<const int, 1> igk = kpoint_set::igk_k.column(ikk);
    // With a single k point the bands are not read back, so evc must already hold them on entry;
    // with more, each pass overwrites evc with the bands of ikk.
    if (nksq > 1) {
      const long nword = work_buffers::wfc.nword;
      buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, work_buffers::wfc.unit, ikk);
    }
    const std::array<double, 3> xk = {kpoint_set::xk(1, ikk), kpoint_set::xk(2, ikk),
                                      kpoint_set::xk(3, ikk)};
    // The projectors must be rebuilt for this k before calbec uses vkb below, since vkb is shared
    // and keeps those of the previous point.
    init_us_2(npw, igk, xk, vkb.view());
    // The factor ki * kj is symmetric, so six projections are computed instead of nine and the
    // others copied: i = 2, j = 1 fills becq[1][0] and then becq[0][1].
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= i; ++j) {
        // Clearing the whole array also zeroes the rows from npw + 1 to npwx, which the loop below
        // does not write and which would otherwise keep values of an earlier k point.
        aux1.fill(cplx{});
        for (int n = 1; n <= nbnd; ++n)
          for (int ig = 1; ig <= npw; ++ig) {
            const double ki = xk[i - 1] + g(i, igk(ig)), kj = xk[j - 1] + g(j, igk(ig));
            // Two derivatives of a plane wave give (i (k+G)_i)(i (k+G)_j), hence the minus sign;
            // tpiba2 converts both components to bohr^-1.
            const double f = -ki * kj * tpiba2;
            aux1(ig, n) = f * evc(ig, n);
            if (noncolin) aux1(ig + npwx, n) = f * evc(ig + npwx, n);
          }
        becmod::calbec(npw, vkb.view().columns(1, nkb), aux1.view(), becq[i - 1][j - 1]);
        if (j < i) becmod::beccopy(becq[i - 1][j - 1], becq[j - 1][i - 1], nkb, nbnd);
      }
    const auto& b1 = phus::becp1(ik);
    for (int n = 1; n <= control_lr::nbnd_occ(ikk); ++n) {
      const double w = band_set::wg(n, ikk);
      // The coefficients depend on the band energy et, so they are recomputed inside the band loop
      // and cannot be shared between bands.
      if (noncolin)
        dfunct::compute_deff_nc(deff_nc.view(), band_set::et(n, ikk), noncollin_module::lspinorb);
      else
        dfunct::compute_deff(deff.view(), band_set::et(n, ikk));
      for (int na = 1; na <= nat; ++na) {
        const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
        // The projectors of atom na occupy positions j0 + 1 to j0 + nh in the list over all atoms.
        const int j0 = uspp::indv_ijkb0(na);
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = 1; jh <= nh; ++jh) {
            const int p = j0 + ih, q = j0 + jh;
            for (int i = 1; i <= 3; ++i)
              for (int j = 1; j <= 3; ++j) {
                const auto& bq = becq[i - 1][j - 1];
                const auto& ai = phus::alphap(i, ik);
                const auto& aj = phus::alphap(j, ik);
                cplx add = 0.0;
                if (!noncolin) {
                  // Product rule for conj(b_p) b_q differentiated along i and j: two terms carry
                  // both derivatives on one factor (becq with becp1), two carry one on each
                  // (alphap with alphap). becp1 and alphap are read here, so they must be filled
                  // for this ik beforehand.
                  const cplx s =
                      std::conj(b1.k(p, n)) * bq.k(q, n) + std::conj(bq.k(p, n)) * b1.k(q, n) +
                      std::conj(ai.k(p, n)) * aj.k(q, n) + std::conj(aj.k(p, n)) * ai.k(q, n);
                  add = w * deff(ih, jh, na) * s;
                } else {
                  for (int is = 1; is <= npol; ++is)
                    for (int js = 1; js <= npol; ++js) {
                      // Packs the spinor pair with js running fastest: for npol = 2, (1,1), (1,2),
                      // (2,1), (2,2) become 1, 2, 3, 4.
                      const int ijs = npol * (is - 1) + js;
                      const cplx s = std::conj(b1.nc(p, is, n)) * bq.nc(q, js, n) +
                                     std::conj(bq.nc(p, is, n)) * b1.nc(q, js, n) +
                                     std::conj(ai.nc(p, is, n)) * aj.nc(q, js, n) +
                                     std::conj(aj.nc(p, is, n)) * ai.nc(q, js, n);
                      add += w * deff_nc(ih, jh, na, ijs) * s;
                    }
                }
                // Both projectors belong to the same atom, so just the diagonal block of na
                // receives a contribution.
                dynwrk(3 * (na - 1) + i, 3 * (na - 1) + j) += add;
              }
          }
      }
    }
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) becmod::deallocate_bec_type(becq[i][j]);
}

}  // namespace

// Collects the three Cartesian terms in dynwrk, then converts them to patterns. The order of calls
// and sums decides how often a term is counted.
void dynmat_us() {
  const int n = 3 * ions_base::nat;
  farray<cplx, 2> dynwrk(n, n);
  start_clock("dynmat_us");
  // The local term needs no k points. One pool computes it, because the sum over pools below would
  // otherwise count it once per pool.
  if (mp_pools::pool_index == 0) {
    local_term(dynwrk.view());
    // This sum must precede the next two calls: made later, it would also add up their
    // contributions over the band group.
    mp::mp_sum(dynwrk, mp_bands::bgrp_comm);
  }
  nonlocal_term(dynwrk.view());
  addusdynmat(dynwrk.view());
  // What nonlocal_term and addusdynmat add in each pool is summed here, and the rotation follows
  // because dyn must receive the complete matrix.
  mp::mp_sum(dynwrk, mp_pools::pool_cross_comm);
  rotate_pattern_add(ions_base::nat, modes::u.view(), dynmat::dyn.view(), dynwrk.view());
  stop_clock("dynmat_us");
}

// Adds three parts for each ultrasoft atom: its own augmentation energy, a mixed term with the
// first derivatives, and the coupling to the local potential of all atoms. It consumes int4 and
// int5, which are freed at the end, so they must be computed anew before another call.
void addusdynmat(fview<cplx, 2> dynwrk) {
  if (!uspp::okvan) return;
  start_clock("addusdynmat");
  const int nat = ions_base::nat, n = 3 * nat;
  const bool noncolin = noncollin_module::noncolin;
  const bool lspinorb = noncolin && noncollin_module::lspinorb;
  if (noncolin) set_int12_nc(1);
  // Kept apart from dynwrk because its Hermitian conjugate is added at the end; applied to dynwrk
  // itself, that step would also double the terms already there.
  farray<cplx, 2> w2(n, n);
  const int nspin = spin_layout::nspin_mag;
  const int ncoll = spin_layout::lsda ? 2 : 1;
  const auto& becsum = uspp::becsum;
  const auto& alphasum = phus::alphasum;
  const auto& int1 = phus::int1;
  const auto& int2 = phus::int2;
  const auto& int4 = phus::int4;
  const auto& int5 = phus::int5;
  const auto& bnc = phus::becsum_nc;
  const auto& anc = phus::alphasum_nc;
  // sum over the spinor pairs of pair (ih, jh), packed p, of x(ih, jh, ijs) N(p, is, js), and for
  // ih != jh of x(jh, ih, ijs) conj N(p, js, is): the spinor sums N hold the pairs ih <= jh only.
  auto spinor_sum = [](int ih, int jh, auto&& x, auto&& N) {
    cplx s{};
    for (int is = 1; is <= 2; ++is)
      for (int js = 1; js <= 2; ++js) {
        const int ijs = 2 * (is - 1) + js;
        s += x(ih, jh, ijs) * N(is, js);
        // An off-diagonal pair stands for (ih, jh) and (jh, ih); the test keeps a diagonal pair
        // from counting twice.
        if (ih != jh) s += x(jh, ih, ijs) * std::conj(N(js, is));
      }
    return s;
  };
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    const int nh = uspp_param::nh(nt);
    // The augmentation energy of the atom itself.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        cplx s = 0.0;
        if (noncolin) {
          // Running index of the pairs ih <= jh, in the order in which becsum is packed: for nh =
          // 3, (1,1), (1,2), (1,3), (2,2), (2,3), (3,3) are 1 to 6. It must advance in every pass,
          // before any use.
          int ijh = 0;
          for (int ih = 1; ih <= nh; ++ih)
            for (int jh = ih; jh <= nh; ++jh) {
              ++ijh;
              s += spinor_sum(
                  ih, jh, [&](int a, int b, int c) { return phus::int4_nc(a, b, i, j, na, c); },
                  [&](int is, int js) { return bnc(ijh, na, is, js); });
            }
        } else {
          for (int is = 1; is <= nspin; ++is)
            for (int ijh = 1; ijh <= nh * (nh + 1) / 2; ++ijh)
              s += becsum(ijh, na, is) * int4(ijh, i, j, na, is);
        }
        dynwrk(3 * (na - 1) + i, 3 * (na - 1) + j) += s;
      }
    // The mixed term of the atom itself.
    cplx t[3][3] = {};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        int ijh = 0;
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = ih; jh <= nh; ++jh) {
            ++ijh;
            if (noncolin) {
              t[i - 1][j - 1] += spinor_sum(
                  ih, jh, [&](int a, int b, int c) { return phus::int1_nc(a, b, i, na, c); },
                  [&](int is, int js) { return anc(ijh, j, na, is, js); });
              continue;
            }
            for (int is = 1; is <= nspin; ++is)
              t[i - 1][j - 1] += std::conj(int1(ih, jh, i, na, is)) * alphasum(ijh, j, na, is);
          }
      }
    // The derivative can act in either order, so t is added with its transpose, which needs all
    // nine elements first: element (1,2) receives t12 + t21.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        dynwrk(3 * (na - 1) + i, 3 * (na - 1) + j) += t[i - 1][j - 1] + t[j - 1][i - 1];
    // The local potential of every atom nb against the augmentation charges of na.
    for (int nb = 1; nb <= nat; ++nb)
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
          cplx s = 0.0;
          // The spinor forms are needed with spin-orbit coupling only; a noncollinear run without
          // it takes the other branch with ncoll = 1, using the charge component.
          if (lspinorb) {
            int ijh = 0;
            for (int ih = 1; ih <= nh; ++ih)
              for (int jh = ih; jh <= nh; ++jh) {
                ++ijh;
                s += spinor_sum(
                    ih, jh, [&](int a, int b, int c) { return phus::int2_so(a, b, i, nb, na, c); },
                    [&](int is, int js) { return anc(ijh, j, na, is, js); });
                s += spinor_sum(
                    ih, jh,
                    [&](int a, int b, int c) { return phus::int5_so(a, b, i, j, nb, na, c); },
                    [&](int is, int js) { return bnc(ijh, na, is, js); });
              }
          } else {
            for (int is = 1; is <= ncoll; ++is) {
              int ijh = 0;
              for (int ih = 1; ih <= nh; ++ih)
                for (int jh = ih; jh <= nh; ++jh) {
                  ++ijh;
                  s += becsum(ijh, na, is) * int5(ijh, i, j, nb, na) +
                       alphasum(ijh, j, na, is) * std::conj(int2(ih, jh, i, nb, na));
                }
            }
          }
          // The row belongs to the atom nb whose potential moves, the column to the atom na that
          // carries the augmentation charge, so w2 alone is not Hermitian in general.
          w2(3 * (nb - 1) + i, 3 * (na - 1) + j) += s;
        }
  }
  // Adding the conjugate transpose supplies the terms with the two atoms exchanged. A diagonal
  // element gets twice its real part: 0.3 + 0.1i contributes 0.6.
  for (int nu = 1; nu <= n; ++nu)
    for (int mu = 1; mu <= n; ++mu) dynwrk(mu, nu) += w2(mu, nu) + std::conj(w2(nu, mu));
  // int1 and int2 are left allocated, unlike the second-order integrals freed here.
  phus::int4.deallocate();
  phus::int5.deallocate();
  if (noncolin) {
    // The response cycle uses the plain spinor forms again; the second-derivative forms serve
    // only here.
    set_int12_nc(0);
    phus::int4_nc.deallocate();
    if (lspinorb) phus::int5_so.deallocate();
  }
  stop_clock("addusdynmat");
}

}  // namespace sorvane
