// Non-local force: the derivative of the projections of every band on the projectors of each
// atom, contracted with the effective coefficients D - e q of the band; and the augmentation
// force of the ultrasoft species.
#include <cblas.h>

#include <algorithm>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/forces_stress/forces.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symme.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Gamma-point contribution of direction ipol at k point ik: per atom, A = D B - e q B on the
// real projections B of the local bands (two products), contracted with the derivatives.
void gamma_contribution(int ipol, int ik, const becmod::bec_type& becp,
                        const becmod::bec_type& dbecp, farray<double, 2>& work,
                        fview<double, 2> forcenl) {
  // Bands may be spread over processes: columns of becp.r and dbecp.r count local bands, while et
  // and wg use global ones. With first_band 5, local band 1 reads et(5, ik). A process without
  // bands returns early and adds nothing.
  const int nloc = becp.nbnd_local;
  if (nloc < 1) return;
  const int nkb = uspp::nkb, nhm = uspp_param::nh_max;
  const int spin = spin_layout::current_spin;
  const double tpiba = cell_base::tpiba;
  const auto& et = band_set::et;
  const auto& wg = band_set::wg;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
    if (nh < 1) continue;
    // The projectors of one atom are consecutive rows starting at j0 + 1, so b can go to dgemm as
    // an nh by nloc block with leading dimension nkb.
    const int j0 = uspp::indv_ijkb0(na);
    const double* b = &becp.r(j0 + 1, 1);
    double* a = work.data();
    if (uspp::okvan) {
      // The overlap product is formed first, with beta 0, and each column is scaled by minus its
      // band energy. The product with deeq then adds to it with beta 1. Without augmentation this
      // step is skipped and the second product uses beta 0, so what the previous atom left in work
      // never enters.
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nh, nloc, nh, 1.0, &uspp::qq(1, 1, nt),
                  nhm, b, nkb, 0.0, a, nh);
      for (int ib = 1; ib <= nloc; ++ib) {
        const double e = et(ib + becp.first_band - 1, ik);
        for (int ih = 0; ih < nh; ++ih) a[ih + (ib - 1) * nh] *= -e;
      }
    }
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nh, nloc, nh, 1.0,
                &uspp::deeq(1, 1, na, spin), nhm, b, nkb, uspp::okvan ? 1.0 : 0.0, a, nh);
    double s = 0.0;
    for (int ib = 1; ib <= nloc; ++ib) {
      const double w = wg(ib + becp.first_band - 1, ik);
      const double* db = &dbecp.r(j0 + 1, ib);
      double t = 0.0;
      for (int ih = 0; ih < nh; ++ih) t += a[ih + (ib - 1) * nh] * db[ih];
      s += t * w;
    }
    // The 2 stands for the two equal terms of the derivative of a real quadratic form, one for
    // each projection. tpiba supplies the unit left out of the derivative projectors.
    forcenl(ipol, na) -= 2.0 * tpiba * s;
  }
}

// k-point contribution of direction ipol at k point ik, band by band with the band's effective
// coefficients.
void k_contribution(int ipol, int ik, const becmod::bec_type& becp, const becmod::bec_type& dbecp,
                    farray<double, 3>& deff, farray<cplx, 4>& deff_nc, fview<double, 2> forcenl) {
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncollin_module::npol;
  const double tpiba = cell_base::tpiba;
  for (int ibnd = 1; ibnd <= band_set::nbnd; ++ibnd) {
    const double e = band_set::et(ibnd, ik);
    // The coefficients contain the band energy, so they are rebuilt for every band and cannot be
    // moved out of this loop.
    if (noncolin)
      dfunct::compute_deff_nc(deff_nc.view(), e, magnetic_settings::lspinorb);
    else
      dfunct::compute_deff(deff.view(), e);
    const double fac = band_set::wg(ibnd, ik) * tpiba;
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
      const int j0 = uspp::indv_ijkb0(na);
      // Off-diagonal coefficients are visited only for species that can have them. For the others
      // the diagonal loop is the whole sum, which saves work quadratic in nh.
      const bool pairs = uspp_param::upf(nt).is_ultrasoft || uspp_param::full_dij(nt);
      double f = 0.0;
      if (!noncolin) {
        for (int ih = 1; ih <= nh; ++ih) {
          const int p = j0 + ih;
          f -=
              2.0 * fac * deff(ih, ih, na) * (std::conj(dbecp.k(p, ibnd)) * becp.k(p, ibnd)).real();
        }
        if (pairs)
          for (int ih = 1; ih <= nh; ++ih)
            for (int jh = ih + 1; jh <= nh; ++jh) {
              const int p = j0 + ih, q = j0 + jh;
              // Only jh > ih is visited. deff is real and its (ih, jh) element serves (jh, ih)
              // too, so the factor 2 and the two products cover all four terms of the derivative
              // for the pair.
              f -= 2.0 * fac * deff(ih, jh, na) *
                   (std::conj(dbecp.k(p, ibnd)) * becp.k(q, ibnd) +
                    dbecp.k(q, ibnd) * std::conj(becp.k(p, ibnd)))
                       .real();
            }
      } else {
        const auto& bc = becp.nc;
        const auto& dbc = dbecp.nc;
        for (int ih = 1; ih <= nh; ++ih) {
          const int p = j0 + ih;
          for (int is = 1; is <= npol; ++is)
            for (int js = 1; js <= npol; ++js) {
              // The two spinor indices are packed with js running fastest: for npol 2, (1,1),
              // (1,2), (2,1), (2,2) become 1, 2, 3, 4. The last dimension of deff_nc must follow
              // this order.
              const int ijs = (is - 1) * npol + js;
              // Here the derivative on the left and the derivative on the right are both written
              // out, so there is no factor 2 as in the collinear branch.
              f -= (fac * deff_nc(ih, ih, na, ijs) *
                    (std::conj(dbc(p, is, ibnd)) * bc(p, js, ibnd) +
                     std::conj(bc(p, is, ibnd)) * dbc(p, js, ibnd)))
                       .real();
            }
        }
        if (pairs)
          for (int ih = 1; ih <= nh; ++ih)
            for (int jh = ih + 1; jh <= nh; ++jh) {
              const int p = j0 + ih, q = j0 + jh;
              for (int is = 1; is <= npol; ++is)
                for (int js = 1; js <= npol; ++js) {
                  const int ijs = (is - 1) * npol + js;
                  f -= (fac * deff_nc(ih, jh, na, ijs) *
                        (std::conj(dbc(p, is, ibnd)) * bc(q, js, ibnd) +
                         std::conj(bc(p, is, ibnd)) * dbc(q, js, ibnd)))
                           .real();
                  // The transposed element is read separately, because the coefficients are
                  // complex and (jh, ih) need not equal (ih, jh) for the same pair of spin
                  // indices.
                  f -= (fac * deff_nc(jh, ih, na, ijs) *
                        (std::conj(dbc(q, is, ibnd)) * bc(p, js, ibnd) +
                         std::conj(bc(q, is, ibnd)) * dbc(p, js, ibnd)))
                           .real();
                }
            }
      }
      forcenl(ipol, na) += f;
    }
  }
}

}  // namespace

// For each k point the bands are projected once on the projectors, then once per direction on
// their derivatives, and the two sets are contracted atom by atom. The order at the end matters:
// the sum over becp.comm, the augmentation term, the sum over pools, then the symmetrization. The
// routine replaces the contents of forcenl and leaves the shared becp deallocated.
void force_us(fview<double, 2> forcenl) {
  const int nat = ions_base::nat;
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) forcenl(i, na) = 0.0;
  const int nkb = uspp::nkb, nbnd = band_set::nbnd, nhm = std::max(uspp_param::nh_max, 1);
  const int npwx = kpoint_basis::npwx;
  const bool gamma = control_flags::gamma_only, noncolin = noncollin_module::noncolin;
  auto& becp = becmod::becp;
  auto& evc = wavefunctions_module::evc;
  auto& vkb = uspp::vkb;

  // becp is shared, and an earlier user may have left it allocated with another size, so it is
  // released before being allocated for this run.
  if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
  becmod::allocate_bec_type(nkb, nbnd, becp, mp_bands::bgrp_comm);
  becmod::bec_type dbecp;
  becmod::allocate_bec_type(nkb, nbnd, dbecp, mp_bands::bgrp_comm);
  farray<cplx, 2> vkb1(std::max(npwx, 1), std::max(nkb, 1));
  farray<double, 3> deff;
  farray<cplx, 4> deff_nc;
  farray<double, 2> work;
  // Only the workspace needed by the branch taken below gets storage: deff_nc for spinors, deff
  // for k points, work for the Gamma case. The conditions must stay in step with the choice
  // between the two contribution routines.
  if (noncolin)
    deff_nc.allocate(nhm, nhm, std::max(nat, 1), spin_layout::nspin);
  else if (!gamma)
    deff.allocate(nhm, nhm, std::max(nat, 1));
  else
    work.allocate(nhm, std::max(becp.nbnd_local, 1));

  const int nks = kpoint_set::nks;
  const auto& g = gvect::g;
  for (int ik = 1; ik <= nks; ++ik) {
    // This sets shared state: gamma_contribution picks the spin column of deeq through
    // current_spin, so it must be set before any contraction for this k point.
    if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ik);
    const int npw = kpoint_set::ngk(ik);
    fview<const int, 1> igk = kpoint_set::igk_k.column(ik);
    // With a single k point nothing is reloaded, so evc and vkb must already hold its
    // wavefunctions and projectors on entry. With several, both are replaced for each ik.
    if (nks > 1) {
      const long nword = work_buffers::wfc.nword;
      buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, work_buffers::wfc.unit, ik);
      if (nkb > 0) {
        const std::array<double, 3> xk = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik),
                                          kpoint_set::xk(3, ik)};
        init_us_2(npw, igk, xk, vkb.view());
      }
    }
    becmod::calbec(npw, vkb.view().columns(1, nkb), evc.view(), becp);
    for (int ipol = 1; ipol <= 3; ++ipol) {
      for (int jkb = 1; jkb <= nkb; ++jkb)
        for (int ig = 1; ig <= npw; ++ig)
          vkb1(ig, jkb) = vkb(ig, jkb) * cplx(0.0, -g(ipol, igk(ig)));
      becmod::calbec(npw, vkb1.view().columns(1, nkb), evc.view(), dbecp);
      if (gamma && !noncolin)
        gamma_contribution(ipol, ik, becp, dbecp, work, forcenl);
      else
        k_contribution(ipol, ik, becp, dbecp, deff, deff_nc, forcenl);
    }
  }
  // When becp has a communicator, the partial forces of its processes are added here. This has to
  // come before addusforce, whose G-space version has already summed its result over the band
  // group; summing afterwards would count that part once per process.
  if (becp.comm != MPI_COMM_NULL) mp::mp_sum(forcenl, becp.comm);
  becmod::deallocate_bec_type(dbecp);
  becmod::deallocate_bec_type(becp);

  // This pool's becsum holds only its own k points: the pool sum below completes both terms.
  addusforce(forcenl);
  mp::mp_sum(forcenl, mp_pools::pool_cross_comm);
  symme::symvector(nat, forcenl);
}

void addusforce(fview<double, 2> forcenl) {
  if (run_switches::tqr)
    realus::addusforce_r(forcenl);
  else
    addusforce_g(forcenl);
}

// The potential and the augmentation functions meet in G space: for every ultrasoft species a
// matrix product gives the derivative integral for each projector pair, atom and direction, and
// becsum weights these into the force. The result is collected in forceq, summed over the band
// group, and only then added to forcenl, so the contribution already there is not summed twice.
void addusforce_g(fview<double, 2> forcenl) {
  if (!uspp::okvan) return;
  const int nat = ions_base::nat, ngm = gvect::ngm;
  const int nspin_mag = spin_layout::nspin_mag;
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  const double tpiba = cell_base::tpiba;
  // The 2 accounts for the -G half that is not stored with gamma_only. G = 0 may stay in the sums
  // despite this doubling, because the factor g makes its term zero.
  const double fact = cell_base::omega * (control_flags::gamma_only ? 2.0 : 1.0);
  farray<double, 2> forceq(3, std::max(nat, 1));

  // The potential in G space, times -i tpiba: the derivative of exp(-i G.tau) up to G.
  const int ngm1 = std::max(ngm, 1);
  farray<cplx, 2> vg(ngm1, nspin_mag);
  {
    std::vector<cplx> aux(static_cast<std::size_t>(std::max(nnr, 1)));
    const auto& v = scf_state::v.r_space;
    const auto& vltot = local_potential::vltot;
    for (int is = 1; is <= nspin_mag; ++is) {
      // With four components, columns 2 to 4 belong to the magnetization and must not receive the
      // local potential. With one or two, each column is the full potential of a spin channel, so
      // vltot goes into every one.
      for (int ir = 1; ir <= nnr; ++ir)
        aux[ir - 1] = (nspin_mag == 4 && is > 1) ? v(ir, is) : vltot(ir) + v(ir, is);
      fwfft_x("Dense", std::span<cplx>(aux.data(), nnr), dfft);
      for (int ig = 1; ig <= ngm; ++ig) vg(ig, is) = aux[gvect::nl(ig) - 1] * tpiba * cplx(0, -1);
    }
  }
  const int lmaxq2 = uspp_param::lmaxq * uspp_param::lmaxq;
  farray<double, 2> ylmk0(ngm1, std::max(lmaxq2, 1));
  farray<double, 1> qmod(ngm1);
  ylmr2(lmaxq2, ngm, gvect::g.view(), gvect::gg.view(), ylmk0.view());
  for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = std::sqrt(gvect::gg(ig));

  const auto& mill = gvect::mill;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    const int nh = uspp_param::nh(nt), nij = nh * (nh + 1) / 2;
    if (nij < 1) continue;
    farray<cplx, 2> qgm(ngm1, nij);
    // ij numbers the pairs with jh >= ih row by row: for nh = 3, (1,1), (1,2), (1,3), (2,2),
    // (2,3), (3,3) become 1 to 6. The first index of becsum is read with the same number below, so
    // the loop order cannot change alone.
    int ij = 0;
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) {
        ++ij;
        qvan2(ngm, ih, jh, nt, qmod.view(), qgm.column(ij), ylmk0.view());
      }
    std::vector<int> atoms;
    for (int na = 1; na <= nat; ++na)
      if (ions_base::ityp(na) == nt) atoms.push_back(na);
    const int nab = static_cast<int>(atoms.size());
    if (nab == 0) continue;
    farray<cplx, 3> aux1(ngm1, nab, 3);
    farray<double, 3> ddeeq(nij, nab, 3);
    for (int is = 1; is <= nspin_mag; ++is) {
      for (int ib = 1; ib <= nab; ++ib) {
        const int na = atoms[ib - 1];
        for (int ig = 1; ig <= ngm; ++ig) {
          // The phase of G at this atom is the product of three one-dimensional tables looked up
          // by the Miller indices, which replaces a complex exponential for every G and atom. The
          // conjugate is used because the product below conjugates one factor.
          const cplx cfac = vg(ig, is) * std::conj(gvect::eigts1(mill(1, ig), na) *
                                                   gvect::eigts2(mill(2, ig), na) *
                                                   gvect::eigts3(mill(3, ig), na));
          for (int i = 1; i <= 3; ++i) aux1(ig, ib, i) = gvect::g(i, ig) * cfac;
        }
      }
      // Re(qgm) Re(aux1) + Im(qgm) Im(aux1) summed over G: one real product over 2 ngm rows.
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, nij, 3 * nab, 2 * ngm, fact,
                  reinterpret_cast<const double*>(qgm.data()), 2 * ngm1,
                  reinterpret_cast<const double*>(aux1.data()), 2 * ngm1, 0.0, ddeeq.data(), nij);
      for (int ib = 1; ib <= nab; ++ib) {
        const int na = atoms[ib - 1];
        for (int i = 1; i <= 3; ++i) {
          double s = 0.0;
          for (int k = 1; k <= nij; ++k) s += ddeeq(k, ib, i) * uspp::becsum(k, na, is);
          forceq(i, na) += s;
        }
      }
    }
  }
  mp::mp_sum(forceq, mp_bands::bgrp_comm);
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) forcenl(i, na) += forceq(i, na);
}

}  // namespace sorvane
