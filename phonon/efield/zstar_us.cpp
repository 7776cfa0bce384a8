// The ultrasoft terms of the effective charges at q = 0 and the augmentation part of the field
// response density (see zstar_us.hpp).
#include "phonon/efield/zstar_us.hpp"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "numeric/ylmr2.hpp"
#include "phonon/bare/local_q.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/efield/dvpsi_e.hpp"
#include "phonon/efield/syme.hpp"
#include "phonon/efield/zstar.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/uspp.hpp"
#include "response/dnonloccorr.hpp"
#include "response/dv_of_drho.hpp"
#include "response/incdrhoscf.hpp"
#include "response/lr_state.hpp"
#include "response/setup_dgc.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
// Adds to both effective-charge tensors what comes from the overlap operator moving with the
// atoms. Projections of a band set become two coefficient tables in build_coefficients, and
// apply_coefficients expands those on the projectors of the current k point. psidspsi turns the
// result into matrix elements, while add_for_charges and add_dkmds add it to eqv::dvpsi. The
// drivers add_zstar_ue_us and zstar_eu_us call zstar_load_k_point before any of these, since the
// helpers rely on the loaded bands, projectors and plane-wave list. Both drivers use eqv::dvpsi
// and eqv::dpsi as work space and overwrite them.
constexpr cplx ci{0.0, 1.0};

bool ultrasoft(int nt) { return uspp_param::upf(nt).is_ultrasoft; }

// Tells whether the pattern displaces atom na, from the three components that belong to it: atom 2
// owns entries 4 to 6. The terms are linear in u, so an atom below the threshold can be skipped
// without changing the sums.
bool moves(fview<const cplx, 1> uact, int na) {
  const int mu = 3 * (na - 1);
  return std::abs(uact(mu + 1)) + std::abs(uact(mu + 2)) + std::abs(uact(mu + 3)) > 1.0e-12;
}

int npol() { return noncollin_module::noncolin ? 2 : 1; }

// Outside lsda runs current_spin is left as it stands.
void current_spin_of(int ik) {
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(qpoint::ikks(ik));
}

// A projection set as (projectors, spinor components, bands): the collinear (nkb, bands) set is
// the same memory with one component.
fview<const cplx, 3> spinor_view(const becmod::bec_type& b) {
  // The view shares the memory of b and owns nothing, so b has to outlive it.
  if (noncollin_module::noncolin)
    return fview<const cplx, 3>(b.nc.data(), b.nc.extent(1), 2, b.nc.extent(3));
  return fview<const cplx, 3>(b.k.data(), b.k.extent(1), 1, b.k.extent(2));
}

// The augmentation integral coupling spinor component is of the result to component js of a
// projection: qq_so of the spin pair with spin-orbit, else qq on the diagonal pairs.
cplx qq_pair(int ih, int jh, int is, int js, int nt) {
  // The spin pair is packed with js running fastest: (1,1), (1,2), (2,1), (2,2) become 1, 2, 3, 4.
  if (noncollin_module::lspinorb) return uspp::qq_so(ih, jh, 2 * (is - 1) + js, nt);
  return is == js ? cplx(uspp::qq(ih, jh, nt)) : cplx{};
}
// The augmentation dipole along field perturbation jpol, in the same form.
cplx dpqq_pair(int ih, int jh, int is, int js, int jpol, int nt) {
  if (noncollin_module::lspinorb) return phus::dpqq_so(ih, jh, 2 * (is - 1) + js, jpol, nt);
  return is == js ? cplx(phus::dpqq(ih, jh, jpol, nt)) : cplx{};
}

// The coefficients of dS/du: ps1 on the projectors, ps2(:, :, :, ipol) on the (k + G)_ipol
// weighted projectors, from P = <beta|psi> and pa(ipol) = <d beta / d tau_ipol|psi>, all
// (projectors, spinor components, bands).
void build_coefficients(fview<const cplx, 1> uact, fview<const cplx, 3> p,
                        const std::array<fview<const cplx, 3>, 3>& pa, int nb, farray<cplx, 3>& ps1,
                        farray<cplx, 4>& ps2) {
  // The loops below only add, and the callers pass the tables without filling them, so both are
  // cleared here. Rows of atoms that do not move stay zero, which apply_coefficients uses to skip
  // work.
  ps1.fill(cplx{});
  ps2.fill(cplx{});
  const double tpiba = cell_base::tpiba;
  const int np = npol();
  for (int na = 1; na <= ions_base::nat; ++na) {
    if (!moves(uact, na)) continue;
    const int nt = ions_base::ityp(na), ijkb0 = uspp::indv_ijkb0(na);
    for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
      for (int jh = 1; jh <= uspp_param::nh(nt); ++jh)
        for (int is = 1; is <= np; ++is)
          for (int js = 1; js <= np; ++js) {
            const cplx q = qq_pair(ih, jh, is, js, nt);
            // Without spin-orbit this drops the pairs with is different from js, which qq_pair
            // returns as zero.
            if (q == cplx{}) continue;
            const int ikb = ijkb0 + ih, jkb = ijkb0 + jh;
            for (int ipol = 1; ipol <= 3; ++ipol) {
              const cplx u = uact(3 * (na - 1) + ipol);
              // This is the |d beta> qq <beta| half of dS/du. The factor -i tpiba goes into the
              // coefficient, while the (k + G) component, which depends on the plane wave, is
              // multiplied in later by apply_coefficients.
              const cplx f2 = -ci * tpiba * q * u;
              for (int n = 1; n <= nb; ++n) {
                // Index jkb is contracted with the projection and ikb labels the projector that
                // will be expanded, both on the same atom. Here the derivative sits in the
                // projection pa, so the plain projector carries the term; the next line has it the
                // other way round.
                ps1(ikb, is, n) += q * pa[ipol - 1](jkb, js, n) * u;
                ps2(ikb, is, n, ipol) += f2 * p(jkb, js, n);
              }
            }
          }
  }
}

// v(:, n) += sum_ikb vkb(:, ikb) ps1(ikb, :, n) + (k + G)_ipol vkb(:, ikb) ps2(ikb, :, n, ipol),
// each spinor half of v with its own coefficient.
void apply_coefficients(int ik, const farray<cplx, 3>& ps1, const farray<cplx, 4>& ps2, int nb,
                        fview<cplx, 2> v) {
  const int npw = kpoint_basis::npw, nkb = uspp::nkb, ikk = qpoint::ikks(ik), np = npol();
  // Callers size their tables for at least one projector, so a run with nkb = 0 arrives here with
  // a dummy row that must not be expanded.
  if (nkb == 0 || nb == 0) return;
  // With two spinor components the second half of a column starts at row half + 1. Only the first
  // npw rows of each half are written, the rest keep their values.
  const long half = v.extent(1) / np;  // the spinor stride (plane-wave capacity)
  const auto& vkb = uspp::vkb;
  // Serves as both scale factors of the matrix product, so the result is added to v.
  // add_for_charges and add_dkmds need this, as they are called one after the other on the same
  // eqv::dvpsi.
  const cplx one{1.0, 0.0};
  // The spinor halves of the bands as the np nb columns of one matrix of leading dimension half.
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, np * nb, nkb, &one, vkb.data(),
              vkb.extent(1), ps1.data(), ps1.extent(1), &one, v.data(), half);
  std::vector<cplx> w(static_cast<std::size_t>(std::max(npw, 1)));
  for (int ikb = 1; ikb <= nkb; ++ikb)
    for (int ipol = 1; ipol <= 3; ++ipol) {
      // Looks for a coefficient worth applying for this projector and direction, over the bands
      // and spinor components. Without one, the weighted projector is not formed at all.
      bool any = false;
      for (int n = 1; n <= nb && !any; ++n)
        for (int is = 1; is <= np; ++is) any = any || std::abs(ps2(ikb, is, n, ipol)) > 1.0e-12;
      if (!any) continue;
      // Both xk and g are Cartesian components in units of tpiba; the missing tpiba is already
      // contained in ps2. igk turns the plane-wave index of this k point into an index of the
      // global G list.
      const double xk = kpoint_set::xk(ipol, ikk);
      for (int ig = 1; ig <= npw; ++ig)
        w[ig - 1] = (xk + gvect::g(ipol, kpoint_basis::igk(ig))) * vkb(ig, ikb);
      for (int n = 1; n <= nb; ++n)
        for (int is = 1; is <= np; ++is) {
          const cplx c = ps2(ikb, is, n, ipol);
          cplx* out = &v(1 + (is - 1) * half, n);
          for (int ig = 1; ig <= npw; ++ig) out[ig - 1] += c * w[ig - 1];
        }
    }
}

// <beta|f> (projectors, spinor components, bands) of this process's plane waves summed over
// the plane-wave group.
void project(fview<const cplx, 2> beta, fview<const cplx, 2> f, int nb, farray<cplx, 3>& p) {
  const int npw = kpoint_basis::npw;
  // The collinear branch passes the same memory without its middle dimension of length one, so
  // that both cases fill one array layout.
  if (npol() == 2)
    becmod::calbec(npw, beta, f, p.view(), nb);
  else
    becmod::calbec(npw, beta, f, fview<cplx, 2>(p.data(), p.extent(1), p.extent(3)), nb);
}

// <beta|f> for the nb bands of f, and <beta| i tpiba (k + G)_ipol |f> for ipol = 1..3.
void project_with_gradient(int ik, fview<const cplx, 2> beta, fview<const cplx, 2> f, int nb,
                           farray<cplx, 3>& p, std::array<farray<cplx, 3>, 3>& pa) {
  const int npw = kpoint_basis::npw, ikk = qpoint::ikks(ik), np = npol();
  const long half = f.extent(1) / np;
  project(beta, f, nb, p);
  // Only npw rows of each spinor half are set in the loop below; the rows between npw and the
  // capacity keep this zero.
  farray<cplx, 2> aux(f.extent(1), f.extent(2));
  aux.fill(cplx{});
  for (int ipol = 1; ipol <= 3; ++ipol) {
    // The derivative of a projector is -i tpiba (k + G) beta. In <d beta|f> it stands on the
    // conjugated side, so the factor moved onto f becomes +i tpiba (k + G).
    const double xk = kpoint_set::xk(ipol, ikk);
    for (int n = 1; n <= nb; ++n)
      for (int is = 0; is < np; ++is)
        for (int ig = 1; ig <= npw; ++ig)
          aux(ig + is * half, n) = ci * cell_base::tpiba *
                                   (xk + gvect::g(ipol, kpoint_basis::igk(ig))) *
                                   f(ig + is * half, n);
    project(beta, std::as_const(aux).view(), nb, pa[ipol - 1]);
  }
}

std::array<farray<cplx, 3>, 3> projection_sets(int nkb, int nb) {
  return {farray<cplx, 3>(nkb, npol(), nb), farray<cplx, 3>(nkb, npol(), nb),
          farray<cplx, 3>(nkb, npol(), nb)};
}

void not_at_gamma(const char* routine) {
  if (!qpoint::lgamma) infomsg(routine, "called for lgamma .eq. false");
}

// The first argument is conjugated and nothing is summed over processes. For bands the callers
// pass the whole column length, unused rows of both spinor halves included, so those rows must be
// zero in at least one factor; this is why v and dvpsi are cleared before they are built up.
cplx dot(const cplx* a, const cplx* b, long n) {
  cplx s{};
  for (long i = 0; i < n; ++i) s += std::conj(a[i]) * b[i];
  return s;
}

}  // namespace

// Applies dS/du to all bands of evc in a scratch array and takes the overlaps with evc. The stored
// projections becp1 and alphap belong to evc at this k point, so nothing is projected again;
// uspp::vkb must still hold the projectors of the same ik.
void psidspsi(int ik, fview<const cplx, 1> uact, fview<cplx, 2> pdsp) {
  not_at_gamma("psidspsi");
  current_spin_of(ik);
  const int nbnd = band_set::nbnd, nkb = std::max(uspp::nkb, 1), np = npol();
  const auto& evc = wavefunctions_module::evc;
  farray<cplx, 3> ps1(nkb, np, nbnd);
  farray<cplx, 4> ps2(nkb, np, nbnd, 3);
  farray<cplx, 2> v(evc.extent(1), nbnd);
  // apply_coefficients adds to its target, so v starts from zero.
  v.fill(cplx{});
  const std::array<fview<const cplx, 3>, 3> pa{spinor_view(phus::alphap(1, ik)),
                                               spinor_view(phus::alphap(2, ik)),
                                               spinor_view(phus::alphap(3, ik))};
  build_coefficients(uact, spinor_view(phus::becp1(ik)), pa, nbnd, ps1, ps2);
  apply_coefficients(ik, ps1, ps2, nbnd, v.view());
  const long nrow = evc.extent(1);
  for (int m = 1; m <= nbnd; ++m)
    for (int n = 1; n <= nbnd; ++n) pdsp(n, m) = dot(&evc(1, n), &v(1, m), nrow);
}

// The same operator as in psidspsi, but acting on dpsi, for which no projections are stored. They
// are computed here from uspp::vkb, so the k point has to be loaded and dpsi read before the call.
void add_for_charges(int ik, fview<const cplx, 1> uact) {
  not_at_gamma("add_for_charges");
  current_spin_of(ik);
  const int nbnd = band_set::nbnd, nkb = std::max(uspp::nkb, 1), np = npol();
  farray<cplx, 3> p(nkb, np, nbnd), ps1(nkb, np, nbnd);
  auto pa = projection_sets(nkb, nbnd);
  farray<cplx, 4> ps2(nkb, np, nbnd, 3);
  project_with_gradient(ik, std::as_const(uspp::vkb).view(), std::as_const(eqv::dpsi).view(), nbnd,
                        p, pa);
  build_coefficients(
      uact, std::as_const(p).view(),
      {std::as_const(pa[0]).view(), std::as_const(pa[1]).view(), std::as_const(pa[2]).view()}, nbnd,
      ps1, ps2);
  apply_coefficients(ik, ps1, ps2, nbnd, eqv::dvpsi.view());
}

// Projects evc on the differentiated projectors dk, combines this with the stored projections of
// evc, and expands everything on the plain projectors in uspp::vkb. The result is added, so the
// caller decides when dvpsi is cleared.
void add_dkmds(int ik, fview<const cplx, 1> uact, int jpol, fview<const cplx, 3> dvkb) {
  current_spin_of(ik);
  const int nbnd = band_set::nbnd, nkb = std::max(uspp::nkb, 1), np = npol();
  // Coefficients are set for the occupied bands only. The tables are cleared for all nbnd bands,
  // so the expansion at the end adds nothing to the empty ones.
  const int nocc = control_lr::nbnd_occ(qpoint::ikks(ik));
  // A two-dimensional view of the slice of dvkb that belongs to jpol, without a copy.
  const fview<const cplx, 2> dk(&dvkb(1, 1, jpol), dvkb.extent(1), dvkb.extent(2));
  farray<cplx, 3> c(nkb, np, nbnd), y(nkb, np, nbnd);
  auto a = projection_sets(nkb, nbnd);
  farray<cplx, 4> x(nkb, np, nbnd, 3);
  // After this c holds <dk|evc> and a(ipol) holds <dk| i tpiba (k + G)_ipol |evc>, the
  // counterparts of becp1 and alphap for the differentiated projectors.
  project_with_gradient(ik, dk, std::as_const(wavefunctions_module::evc).view(), nbnd, c, a);
  y.fill(cplx{});
  x.fill(cplx{});
  const double tpiba = cell_base::tpiba;
  const auto b = spinor_view(phus::becp1(ik));
  for (int na = 1; na <= ions_base::nat; ++na) {
    if (!moves(uact, na)) continue;
    const int nt = ions_base::ityp(na), ijkb0 = uspp::indv_ijkb0(na);
    for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
      for (int jh = 1; jh <= uspp_param::nh(nt); ++jh)
        for (int is = 1; is <= np; ++is)
          for (int js = 1; js <= np; ++js) {
            const cplx q = qq_pair(ih, jh, is, js, nt), d = dpqq_pair(ih, jh, is, js, jpol, nt);
            // A pair may have a dipole while its overlap integral vanishes, so it is skipped only
            // when both are zero.
            if (q == cplx{} && d == cplx{}) continue;
            const int ikb = ijkb0 + ih, jkb = ijkb0 + jh;
            for (int ipol = 1; ipol <= 3; ++ipol) {
              const cplx u = uact(3 * (na - 1) + ipol);
              const auto alpha = spinor_view(phus::alphap(ipol, ik));
              for (int n = 1; n <= nocc; ++n) {
                // The d terms have the form used in build_coefficients, with d in place of q. The
                // q terms carry one more factor i: i q a on this line, and on the next i times -i
                // tpiba q c, which is the real factor tpiba q.
                y(ikb, is, n) += (ci * q * a[ipol - 1](jkb, js, n) + d * alpha(jkb, js, n)) * u;
                x(ikb, is, n, ipol) += tpiba * (q * c(jkb, js, n) - ci * d * b(jkb, js, n)) * u;
              }
            }
          }
  }
  // The tables refer to uspp::vkb and not to dvkb, whose k derivative has already been used up in
  // the projections c and a.
  apply_coefficients(ik, y, x, nbnd, eqv::dvpsi.view());
}

void add_zstar_ue_us(int imode0, int npe) {
  start_clock("add_zstar_us");
  const int nksq = qpoint::nksq, nbnd = band_set::nbnd;
  const int npwx = kpoint_basis::npwx, nkb = std::max(uspp::nkb, 1);
  farray<cplx, 2> pdsp(nbnd, nbnd);
  farray<cplx, 3> dvkb(npwx, nkb, 3);
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  const auto& evc = wavefunctions_module::evc;
  const long nrow = evc.extent(1);
  auto& zr = efield_mod::zstarue0_rec;
  // With several k points their data are read back in sequence, so the unit is rewound and the
  // loop runs from 1 to nksq in order.
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    zstar_load_k_point(ik);
    const int ikk = qpoint::ikks(ik);
    const double w = kpoint_set::wk(ikk);
    const int nocc = control_lr::nbnd_occ(ikk);
    // The differentiated projectors depend on the k point alone, so they are built once here and
    // shared by all patterns and field directions.
    dvkb.fill(cplx{});
    dvkb3(ik, dvkb.view());
    for (int p = 1; p <= npe; ++p) {
      // Patterns are numbered through all representations: imode0 = 3 with npe = 2 covers modes 4
      // and 5.
      const int nu = imode0 + p;
      const auto uact = modes::u.column(nu);
      for (int k = 1; k <= 3; ++k) {
        // dvpsi is the target of the overlap terms further down, so the field perturbation has to
        // be rebuilt for each pattern and direction.
        dvpsi.fill(cplx{});
        dvpsi_e(ik, k);
        pdsp.fill(cplx{});
        psidspsi(ik, uact, pdsp.view());
        // One factor of the product below must be complete and the other local. With pdsp summed
        // over the group and the band overlap left to this process, the later sum of zr over
        // processes gives the right product. Two local factors would lose the cross terms, two
        // summed ones would count the result once per process.
        mp::mp_sum(pdsp, mp_bands::bgrp_comm);
        for (int n = 1; n <= nocc; ++n)
          for (int m = 1; m <= nocc; ++m)
            zr(nu, k) += w * dot(&evc(1, n), &dvpsi(1, m), nrow) * pdsp(m, n);
        // From here dvpsi collects dS/du terms only, so the field perturbation used above must be
        // gone.
        dvpsi.fill(cplx{});
        dpsi.fill(cplx{});
        // Records run over k points first and directions second: with nksq = 4, direction 2 at k
        // point 3 is record 7.
        buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrcom,
                            units_ph::iucom, (k - 1) * nksq + ik);
        add_for_charges(ik, uact);
        add_dkmds(ik, uact, k, std::as_const(dvkb).view());
        for (int n = 1; n <= nocc; ++n) zr(nu, k) -= w * dot(&evc(1, n), &dvpsi(1, n), nrow);
      }
    }
  }
  stop_clock("add_zstar_us");
}

void addnlcc_zstar_eu_us(fview<cplx, 3> drhoscf) {
  // zstar_eu_us has already summed the density over the pools, so every pool holds the same one.
  // Adding the term in one pool keeps it from being counted npool times.
  if (!nlcc_ph::core_correction_present || mp_pools::pool_index != 0) return;
  const int nmodes = 3 * ions_base::nat, ns = spin_layout::nspin_mag;
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  const int nc = spin_layout::lsda ? 2 : 1;
  const double f = 1.0 / nc;
  // Volume per grid point times the share of each spin component. With omega = 800 on a 20 x 20 x
  // 20 grid the first factor is 0.1, and in an lsda run fac becomes 0.05.
  const double fac = cell_base::omega * f / (double(dfft.nr1) * dfft.nr2 * dfft.nr3);
  // Counts the points in the planes held by this process, which is the range the integral runs
  // over.
  const long nloc = long(dfft.my_npp) * dfft.plane_size;
  const auto& dmuxc = eqv::dmuxc;
  const bool gradient = funct::dft_is_gradient(), nonlocal = funct::dft_is_nonlocc();
  if (gradient) require_gradient_kernels("addnlcc_zstar_eu_us");
  auto& z0 = efield_mod::zstareu0;
  // The xc potential change of each field's response density; the gradient and non-local terms
  // read the ground-state density with its share of the core charge, which is put back exactly.
  farray<cplx, 3> dvaux(std::max(nnr, 1), ns, 3);
  auto& rho = scf_state::rho.r_space;
  std::optional<core_share_in_density> core_share;
  if (gradient || nonlocal) core_share.emplace(nc, f);
  const std::array<double, 3> q0{0.0, 0.0, 0.0};
  for (int k = 1; k <= 3; ++k) {
    for (int is = 1; is <= ns; ++is)
      for (int js = 1; js <= ns; ++js)
        for (int r = 1; r <= nnr; ++r) dvaux(r, is, k) += dmuxc(r, is, js) * drhoscf(r, js, k);
    // Views of slice k, so the routines called below work directly on drhoscf and dvaux.
    const fview<cplx, 2> drho_k(&drhoscf(1, 1, k), drhoscf.extent(1), ns);
    const fview<cplx, 2> dv_k(&dvaux(1, 1, k), dvaux.extent(1), ns);
    if (gradient) {
      using namespace gc_lr;
      dgradcorr(rho.view(), grho.view(), dvxc_rr.view(), dvxc_sr.view(), dvxc_ss.view(),
                dvxc_s.view(), q0, drho_k, nnr, ns, spin_layout::nspin_grad, gvect::nl.view(),
                gvect::ngm, gvect::g.view(), cell_base::alat, dv_k);
    }
    if (nonlocal) dnonloccorr(rho.view(), drho_k, q0, dv_k);
  }
  // Destroying the holder gives rho back its own value. It has to live through the loop above,
  // because both correction routines read rho.
  core_share.reset();
  farray<cplx, 1> drhoc(std::max(nnr, 1));
  for (int nu = 1; nu <= nmodes; ++nu) {
    addcore(nu, drhoc.view());
    for (int k = 1; k <= 3; ++k) {
      cplx s{};
      // Runs over the two spin densities in lsda runs and over the first component otherwise.
      // Magnetization components take no part, since the core charge has none.
      for (int is = 1; is <= nc; ++is) s += dot(&dvaux(1, is, k), &drhoc(1), nloc);
      z0(k, nu) -= fac * s;
    }
  }
}

void zstar_eu_us() {
  const int nat = ions_base::nat, nmodes = 3 * nat, nksq = qpoint::nksq, nbnd = band_set::nbnd;
  const int ns = spin_layout::nspin_mag, npwx = kpoint_basis::npwx, nkb = std::max(uspp::nkb, 1);
  const int nhm = std::max(uspp_param::nh_max, 1);
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, nnrs = fft_base::dffts.nnr;
  auto& z0 = efield_mod::zstareu0;
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  const auto& evc = wavefunctions_module::evc;
  const long nrow = evc.extent(1);
  farray<cplx, 3> dvscf(std::max(nnr, 1), ns, 3);
  farray<cplx, 4> dbecsum(nhm * (nhm + 1) / 2, nat, ns, 3);
  const bool noncolin = noncollin_module::noncolin;
  farray<cplx, 5> dbecsum_nc;
  if (noncolin) {
    // Keeps both projector indices and the spin pairs separate; set_dbecsum_nc later folds it into
    // the packed dbecsum that addusddense reads.
    dbecsum_nc = farray<cplx, 5>(nhm, nhm, nat, spin_layout::nspin, 3);
    dbecsum_nc.fill(cplx{});
  }
  // Both arrays accumulate over all k points, so they are cleared once, before the loop.
  dvscf.fill(cplx{});
  dbecsum.fill(cplx{});

  // The response density of the three field perturbations, augmentation included.
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    zstar_load_k_point(ik);
    const double w = kpoint_set::wk(qpoint::ikks(ik));
    // Valid only after zstar_load_k_point, which sets the spin of this k point.
    const int cs = spin_layout::current_spin;
    for (int k = 1; k <= 3; ++k) {
      buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                          units_ph::iudwf, (k - 1) * nksq + ik);
      // The spinor routine receives all ns components of the density, the collinear one just the
      // component of the current spin.
      if (noncolin)
        incdrhoscf_nc(fview<cplx, 2>(&dvscf(1, 1, k), nnr, ns), w, ik,
                      fview<cplx, 4>(&dbecsum_nc(1, 1, 1, 1, k), nhm, nhm, nat, spin_layout::nspin),
                      std::as_const(dpsi).view());
      else
        incdrhoscf(fview<cplx, 1>(&dvscf(1, cs, k), nnr), w, ik,
                   fview<cplx, 2>(&dbecsum(1, 1, cs, k), nhm * (nhm + 1) / 2, nat),
                   std::as_const(dpsi).view());
    }
  }
  // Each process later multiplies these sums by the augmentation functions of its own G vectors,
  // so it needs the complete sums.
  if (noncolin)
    mp::mp_sum(dbecsum_nc, mp_bands::bgrp_comm);
  else
    mp::mp_sum(dbecsum, mp_bands::bgrp_comm);
  // The bands were accumulated on the smooth grid. Source and result share the memory of dvscf,
  // hence the copy, and this has to precede addusddense, which adds on the dense grid.
  if (gvecs::smooth_differs) {
    farray<cplx, 1> smooth(std::max(nnrs, 1));
    for (int k = 1; k <= 3; ++k)
      for (int is = 1; is <= ns; ++is) {
        std::copy_n(&dvscf(1, is, k), nnrs, smooth.data());
        cinterpolate(fview<cplx, 1>(&dvscf(1, is, k), nnr), smooth.view(), 1);
      }
  }
  if (noncolin) set_dbecsum_nc(std::as_const(dbecsum_nc).view(), dbecsum.view(), 3);
  addusddense(dvscf.view(), std::as_const(dbecsum).view());
  mp::mp_sum(dvscf, mp_pools::pool_cross_comm);
  // Must come before the next line, which replaces the density in dvscf by the response potential;
  // the core term needs the density.
  if (nlcc_ph::core_correction_present) addnlcc_zstar_eu_us(dvscf.view());
  for (int k = 1; k <= 3; ++k) dv_of_drho(fview<cplx, 2>(&dvscf(1, 1, k), nnr, ns), false);
  psyme(dvscf.view());

  // The response potential times the density change of each pattern at fixed bands ("prd").
  const long nloc = long(dfft.my_npp) * dfft.plane_size;
  const double fac = cell_base::omega / (double(dfft.nr1) * dfft.nr2 * dfft.nr3);
  farray<cplx, 2> drho(std::max(nnr, 1), ns);
  for (int nu = 1; nu <= nmodes; ++nu) {
    // One record per pattern holds all ns components.
    buffers::get_buffer(std::span<cplx>(drho.data(), std::size_t(nnr) * ns), units_ph::lrdrhous,
                        units_ph::iudrhous, nu);
    for (int k = 1; k <= 3; ++k) {
      cplx s{};
      for (int is = 1; is <= ns; ++is) s += dot(&dvscf(1, is, k), &drho(1, is), nloc);
      z0(k, nu) -= fac * s;
    }
  }

  // The overlap terms.
  farray<cplx, 2> pdsp(nbnd, nbnd);
  farray<cplx, 3> dvkb(npwx, nkb, 3);
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    zstar_load_k_point(ik);
    const int ikk = qpoint::ikks(ik);
    const double w = kpoint_set::wk(ikk);
    const int nocc = control_lr::nbnd_occ(ikk);
    dvkb.fill(cplx{});
    dvkb3(ik, dvkb.view());
    // These are the overlap terms of add_zstar_ue_us with the indices exchanged: z0 is (field,
    // pattern), zstarue0_rec is (pattern, field). Here the field perturbation is read from file
    // and not computed again.
    for (int nu = 1; nu <= nmodes; ++nu) {
      const auto uact = modes::u.column(nu);
      for (int k = 1; k <= 3; ++k) {
        // The same record number serves the field perturbation and the iucom buffer.
        const int nrec = (k - 1) * nksq + ik;
        dvpsi.fill(cplx{});
        buffers::get_buffer(std::span<cplx>(dvpsi.data(), dvpsi.size()), units_ph::lrebar,
                            units_ph::iuebar, nrec);
        pdsp.fill(cplx{});
        psidspsi(ik, uact, pdsp.view());
        // As in the other route, only pdsp is completed; the band overlap and therefore z0 remain
        // partial sums.
        mp::mp_sum(pdsp, mp_bands::bgrp_comm);
        for (int n = 1; n <= nocc; ++n)
          for (int m = 1; m <= nocc; ++m)
            z0(k, nu) += w * dot(&evc(1, n), &dvpsi(1, m), nrow) * pdsp(m, n);
        dvpsi.fill(cplx{});
        dpsi.fill(cplx{});
        buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrcom,
                            units_ph::iucom, nrec);
        add_for_charges(ik, uact);
        add_dkmds(ik, uact, k, std::as_const(dvkb).view());
        for (int n = 1; n <= nocc; ++n) z0(k, nu) -= w * dot(&evc(1, n), &dvpsi(1, n), nrow);
      }
    }
  }
  if (paw_variables::paw_enabled) {
    // The one-centre potential of the field response against the orthogonality part of each
    // pattern's projector-sum change; every process adds the same, before the sums over the
    // plane-wave group and the pools.
    const double share = 1.0 / (double(mp_bands::nproc_bgrp) * mp_pools::npool);
    for (int nu = 1; nu <= nmodes; ++nu)
      for (int nt = 1; nt <= ions_base::nsp; ++nt) {
        const int nh = uspp_param::nh(nt);
        if (!uspp_param::upf(nt).is_paw) continue;
        // Running index of the pairs with jh >= ih: for nh = 3, pair (1,3) is 3, (2,2) is 4 and
        // (3,3) is 6. It advances once per pair, outside the atom loop, so that all atoms of the
        // type see the same index.
        int ijh = 0;
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = ih; jh <= nh; ++jh) {
            ++ijh;
            for (int na = 1; na <= nat; ++na) {
              if (ions_base::ityp(na) != nt) continue;
              for (int k = 1; k <= 3; ++k)
                for (int is = 1; is <= ns; ++is)
                  z0(k, nu) -=
                      share * phus::int3_paw(ih, jh, na, is, k) * phus::becsumort(ijh, na, is, nu);
            }
          }
      }
  }
}

// Collects the augmentation charge of all atoms in reciprocal space and transforms it at the end,
// which takes one transform per field and component whatever the number of atoms.
void addusddense(fview<cplx, 3> drhoscf, fview<const cplx, 4> dbecsum) {
  if (!uspp::okvan) return;
  start_clock("addusddense");
  const int ngm = gvect::ngm, ng = std::max(ngm, 1), nat = ions_base::nat;
  const int ns = spin_layout::nspin_mag, lmaxq = uspp_param::lmaxq;
  farray<double, 2> ylm(ng, std::max(lmaxq * lmaxq, 1));
  farray<double, 1> qmod(ng);
  ylmr2(lmaxq * lmaxq, ngm, gvect::g.view(), gvect::gg.view(), ylm.view());
  // gg holds squared lengths, while qvan2 is given the modulus.
  for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = std::sqrt(gvect::gg(ig));
  farray<cplx, 3> aux(ng, ns, 3);
  aux.fill(cplx{});
  farray<cplx, 1> qgm(ng);
  std::vector<cplx> sk(static_cast<std::size_t>(ng));
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!ultrasoft(nt)) continue;
    const int nh = uspp_param::nh(nt);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) {
        const int pair = uspp::ijtoh(ih, jh, nt);
        // The augmentation function is common to all atoms of a type, so it is evaluated once per
        // pair and only the phase is redone per atom.
        qvan2(ngm, ih, jh, nt, qmod.view(), qgm.view(), ylm.view());
        for (int na = 1; na <= nat; ++na) {
          if (ions_base::ityp(na) != nt) continue;
          // The product of three tabulated phases, one per Miller index, places the function at
          // the position of atom na.
          for (int ig = 1; ig <= ngm; ++ig)
            sk[ig - 1] = gvect::eigts1(gvect::mill(1, ig), na) *
                         gvect::eigts2(gvect::mill(2, ig), na) *
                         gvect::eigts3(gvect::mill(3, ig), na) * qpoint::eigqts(na) * qgm(ig);
          for (int k = 1; k <= 3; ++k)
            for (int is = 1; is <= ns; ++is) {
              const cplx z = dbecsum(pair, na, is, k);
              for (int ig = 1; ig <= ngm; ++ig) aux(ig, is, k) += z * sk[ig - 1];
            }
        }
      }
  }
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
  for (int k = 1; k <= 3; ++k)
    for (int is = 1; is <= ns; ++is) {
      // The previous transform left real-space values here, and only the points of the G sphere
      // are set next, so the rest must be zeroed.
      std::fill(psic.begin(), psic.end(), cplx{});
      // nl counts from 1 and the vector from 0.
      for (int ig = 1; ig <= ngm; ++ig) psic[gvect::nl(ig) - 1] = aux(ig, is, k);
      invfft_x("Dense", std::span<cplx>(psic.data(), static_cast<std::size_t>(nnr)), dfft);
      for (int r = 1; r <= nnr; ++r) drhoscf(r, is, k) += 2.0 * psic[r - 1];
    }
  stop_clock("addusddense");
}

}  // namespace sorvane
