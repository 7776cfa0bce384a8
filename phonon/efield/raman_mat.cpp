// The electro-optic tensor (el_opt, summarize_elopt) and the Raman tensor (raman_mat,
// write_ramtns) from the first- and second-order field responses. See raman_steps.hpp.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/efield/d2mxc.hpp"
#include "phonon/efield/raman.hpp"
#include "phonon/efield/raman_steps.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/scf/dvqpsi_us.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symme.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double fpi = 4.0 * std::numbers::pi;

// The unit is read sequentially: a call takes the next record and replaces npw and igk, so callers
// rewind first and then visit the k points in order, 1 to nksq. At q = 0 the k + q list is the k
// list, hence npw_kq = npw.
void read_igk(const char* routine) {
  const int ios = file_units::read_items(units_ph::iuigkq, kpoint_basis::npw, kpoint_basis::igk);
  if (ios != file_units::ios_ok) errore(routine, "reading igk", std::abs(ios));
  eqv::npw_kq = kpoint_basis::npw;
}

void read_evc(int ikk) {
  auto& evc = wavefunctions_module::evc;
  const long nword = units_ph::lrwfc;
  buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, units_ph::iuwfc, ikk);
}

// Reads only (io = -1). The block is npwx x nbnd, so data needs leading dimension npwx and room
// for nbnd bands, even where just the occupied ones are used afterwards.
void record(cplx* data, int lrec, int unit, int nrec) {
  const std::size_t n = std::size_t(kpoint_basis::npwx) * band_set::nbnd;
  io_files::davcio(std::span<cplx>(data, n), lrec, unit, nrec, -1);
}

void read_dwf(farray<cplx, 3>& d, int ik) {
  const long n = d.extent(1) * d.extent(2);
  for (int a = 1; a <= 3; ++a)
    buffers::get_buffer(std::span<cplx>(&d(1, 1, a), std::size_t(n)), units_ph::lrdwf,
                        units_ph::iudwf, (a - 1) * qpoint::nksq + ik);
}

// sum over the first nocc bands of <x_n|y_n> over npw rows.
cplx band_dot(const cplx* x, const cplx* y, long ld, int npw, int nocc) {
  // The sum covers the plane waves held by this process; callers complete it with mp_sum over the
  // band group. One stride ld serves both x and y, so the two arrays need the same leading
  // dimension. With nocc = 1 it is the product of two single bands, as raman_mat uses it for its
  // overlap matrix.
  cplx s{};
  for (int n = 0; n < nocc; ++n)
    for (int ig = 0; ig < npw; ++ig) s += std::conj(x[n * ld + ig]) * y[n * ld + ig];
  return s;
}

// Three blocks over k of three lines (t(i, j, k), i = 1..3) for j = 1..3, each block closed by
// an empty line.
void print_tensor3(const double* t) {
  const int o = io_roles.out_unit;
  // The first index runs fastest, t(i, j, k) being element (i - 1) + 3 (j - 1) + 9 (k - 1): t(2,
  // 3, 1) is element 7, printed second in the third line of the first block.
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j)
      edit::writef(o, "(10x,'(',3f18.9,' )')", t[0 + 3 * j + 9 * k], t[1 + 3 * j + 9 * k],
                   t[2 + 3 * j + 9 * k]);
    edit::writef(o, "(10x)");
  }
}

void print_elopt_header() {
  const int o = io_roles.out_unit;
  edit::writef(o, "(/,10x,'    Electro-optic tensor is defined as ')");
  edit::writef(o, "(10x  ,'  the derivative of the dielectric tensor ')");
  edit::writef(o, "(10x  ,'    with respect to one electric field ')");
  edit::writef(o, "(10x  ,'       units are Rydberg a.u. ',/)");
  edit::writef(o, "(10x  ,'  to obtain the static chi^2 multiply by 1/2  ',/)");
  edit::writef(o, "(10x  ,'  to convert to pm/Volt multiply per 2.7502  ',/)");
  edit::writef(o, "(/,10x,'Electro-optic tensor in cartesian axis: ',/)");
}

}  // namespace

void summarize_elopt() {
  if (!ramanm::done_elop) return;
  print_elopt_header();
  print_tensor3(ramanm::eloptns.data());
}

void el_opt() {
  start_clock("el_opt");
  const int nksq = qpoint::nksq, nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  auto& evc = wavefunctions_module::evc;
  const long nrow = evc.extent(1);
  std::array<double, 27> tot{}, c1{}, c2{};
  farray<cplx, 3> d(nrow, nbnd, 3), chi(npwx, nbnd, 6);
  // Rewinding puts record 1 back in front of the loop. With a single k point the list is not read
  // at all and the one in memory is used.
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qpoint::ikks(ik);
    if (nksq > 1) read_igk("el_opt");
    const int npw = kpoint_basis::npw, nocc = control_lr::nbnd_occ(ikk);
    read_dwf(d, ik);
    for (int p = 1; p <= 6; ++p)
      record(&chi(1, 1, p), units_ph::lrchf, units_ph::iuchf, (p - 1) * nksq + ik);
    cplx c[3][6];
    // The 18 products sum_n <dpsi^a_n|chi^p_n> are formed once per k point and shared by the 27
    // elements below. They are still partial sums over plane waves; c1 is linear in them, so one
    // reduction after the k loop is enough.
    for (int a = 1; a <= 3; ++a)
      for (int p = 1; p <= 6; ++p)
        c[a - 1][p - 1] = band_dot(&d(1, 1, a), &chi(1, 1, p), nrow, npw, nocc);
    const double w = kpoint_set::wk(ikk);
    // The three terms are the choices of which direction stands alone while the other two form the
    // pair. Element (1, 2, 3) adds direction 3 with pair 4, direction 1 with pair 5 and direction
    // 2 with pair 6. The sum is therefore unchanged under permutations of i, j and k.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        for (int k = 1; k <= 3; ++k)
          c1[(i - 1) + 3 * (j - 1) + 9 * (k - 1)] +=
              w * (c[k - 1][pair_component(i, j) - 1] + c[i - 1][pair_component(j, k) - 1] +
                   c[j - 1][pair_component(k, i) - 1])
                      .real();
  }
  // The band-group sum completes the plane-wave products, the pool sum the k points.
  mp::mp_sum(std::span<double>(c1), mp_bands::bgrp_comm);
  mp::mp_sum(std::span<double>(c1), mp_pools::pool_cross_comm);

  // The xc term: every pool holds the whole grid; summed over the planes of the band group.
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, nsm = spin_layout::nspin_mag;
  farray<cplx, 3> drho(std::max(nnr, 1), nsm, 3);
  for (int a = 1; a <= 3; ++a)
    davcio_drho(fview<cplx, 2>(&drho(1, 1, a), nnr, nsm), units_ph::lrdrho, units_ph::iudrho, a,
                -1);
  const auto& rho = scf_state::rho.r_space;
  // The core charge enters only when rho_core covers the local grid. The lower bound of 1 keeps an
  // empty array from qualifying on a process that has no grid points.
  const bool core = local_potential::rho_core.size() >= std::size_t(std::max(nnr, 1));
  const long nloc = long(dfft.my_npp) * dfft.plane_size;
  for (long r = 1; r <= nloc; ++r) {
    const double n0 = rho(r, 1) + (core ? local_potential::rho_core(r) : 0.0);
    // The second derivative is continued as an odd function to negative density: n0 = -0.01 gives
    // -d2mxc(0.01). Densities within 1e-30 of zero give k2 = 0 and are skipped.
    const double k2 = n0 > 1.0e-30 ? d2mxc(n0) : n0 < -1.0e-30 ? -d2mxc(-n0) : 0.0;
    if (k2 == 0.0) continue;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        for (int k = 1; k <= 3; ++k)
          c2[(i - 1) + 3 * (j - 1) + 9 * (k - 1)] +=
              k2 * (drho(r, 1, i) * drho(r, 1, j) * drho(r, 1, k)).real();
  }
  // Volume per grid point. Converting nr1 first makes the whole product floating point, so large
  // grids cannot overflow an int.
  const double cell = cell_base::omega / (double(dfft.nr1) * dfft.nr2 * dfft.nr3);
  for (double& x : c2) x *= cell;
  mp::mp_sum(std::span<double>(c2), mp_bands::bgrp_comm);

  const double scale = -35.54306350526693 / cell_base::omega;  // -8 sqrt(2) pi / Omega
  // The total is formed before the loop further down symmetrizes c1 and c2 in place; it gets its
  // own symmetrization.
  for (int i = 0; i < 27; ++i) {
    c1[std::size_t(i)] *= scale;
    c2[std::size_t(i)] *= scale;
    tot[std::size_t(i)] = c1[std::size_t(i)] + c2[std::size_t(i)];
  }
  const int o = io_roles.out_unit;
  symme::symmatrix3(fview<double, 3>(tot.data(), 3, 3, 3));
  print_elopt_header();
  print_tensor3(tot.data());
  ramanm::eloptns = tot;
  int icontr = 0;
  for (auto* t : {&c1, &c2}) {
    symme::symmatrix3(fview<double, 3>(t->data(), 3, 3, 3));
    edit::writef(o, "(/,10x,'Electro-optic tensor: contribution # ',i3,/)", ++icontr);
    print_tensor3(t->data());
  }
  ramanm::done_elop = true;
  int ierr = 0;
  ph_restart::ph_writefile("tensors", 0, 0, ierr);
  stop_clock("el_opt");
}

void raman_mat() {
  start_clock("raman_mat");
  const int nksq = qpoint::nksq, nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  const int nat = ions_base::nat, nmodes = 3 * nat;
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  const long nrow = evc.extent(1);
  const double tpiba = cell_base::tpiba;

  // Pattern 3 (na - 1) + k moves atom na along a_k.
  farray<cplx, 2> u(nmodes, nmodes);
  // Columns are patterns, rows Cartesian atom coordinates: for atom 2 and k = 1, column 4 holds
  // a_1 in rows 4 to 6 and zeros elsewhere.
  u.fill(cplx{});
  for (int na = 1; na <= nat; ++na)
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= 3; ++i) u(3 * (na - 1) + i, 3 * (na - 1) + k) = cell_base::at(i, k);
  // Rows are field pairs, columns displacement patterns. w1 collects the second-order responses
  // against the perturbed bands, w2 the perturbation taken between two first-order responses.
  farray<double, 2> w1(6, nmodes), w2(6, nmodes);
  w1.fill(0.0);
  w2.fill(0.0);
  farray<cplx, 3> d(nrow, nbnd, 3), e2(npwx, nbnd, 6);
  farray<cplx, 2> psi_saved(nrow, nbnd), aux(nrow, nbnd);
  becmod::bec_type becp_saved;
  std::array<becmod::bec_type, 3> alphap_saved;
  becmod::allocate_bec_type(uspp::nkb, nbnd, becp_saved);
  for (auto& b : alphap_saved) becmod::allocate_bec_type(uspp::nkb, nbnd, b);

  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qpoint::ikks(ik);
    if (nksq > 1) {
      read_igk("raman_mat");
      read_evc(ikk);
    }
    const int npw = kpoint_basis::npw, nocc = control_lr::nbnd_occ(ikk);
    const std::array<double, 3> xk{kpoint_set::xk(1, ikk), kpoint_set::xk(2, ikk),
                                   kpoint_set::xk(3, ikk)};
    // The projectors depend on k, and the calbec calls below need them for this k point.
    if (uspp::nkb > 0) init_us_2(npw, kpoint_basis::igk.view(), xk, uspp::vkb.view());
    const double f = -4.0 * kpoint_set::wk(ikk) * fpi / cell_base::omega;

    read_dwf(d, ik);
    farray<cplx, 4> m(nocc, nocc, 3, 3);
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b)
        for (int n = 1; n <= nocc; ++n)
          for (int mm = 1; mm <= nocc; ++mm)
            m(n, mm, a, b) = band_dot(&d(1, n, a), &d(1, mm, b), nrow, npw, 1);
    // Complete overlaps are needed before the next loop, because there they multiply the bands on
    // each process separately.
    mp::mp_sum(std::span<cplx>(m.data(), m.size()), mp_bands::bgrp_comm);
    for (int p = 1; p <= 6; ++p) {
      record(&e2(1, 1, p), units_ph::lrd2w, units_ph::iud2w, (p - 1) * nksq + ik);
      const auto [a1, a2] = component_pair(p);
      for (int n = 1; n <= nocc; ++n)
        for (int mm = 1; mm <= nocc; ++mm) {
          // pcgreen works with a right-hand side projected off the occupied bands, so the part of
          // the second-order response inside them is supplied here: minus the sum over mm of
          // psi_mm <dpsi^a2_mm|dpsi^a1_n>. For p = 4 the pair is (2, 1), and c =
          // <dpsi^1_mm|dpsi^2_n>.
          const cplx c = m(mm, n, a2, a1);
          for (int ig = 1; ig <= npw; ++ig) e2(ig, n, p) -= evc(ig, mm) * c;
        }
    }
    for (int nu = 1; nu <= nmodes; ++nu) {
      // The result arrives in eqv::dvpsi and is overwritten by the next pattern, so all six
      // products are taken at once.
      dvqpsi_us(ik, u.column(nu), false);
      for (int p = 1; p <= 6; ++p)
        w1(p, nu) += f * band_dot(&e2(1, 1, p), dvpsi.data(), npwx, npw, nocc).real();
    }

    // The bare perturbation acting on the first-order responses.
    std::copy_n(evc.data(), evc.size(), psi_saved.data());
    // The projections are saved together with evc because the loop over a replaces all three by
    // those of the first-order responses, letting dvqpsi_us act on dpsi^a instead of psi.
    becmod::beccopy(phus::becp1(ik), becp_saved, uspp::nkb, nbnd);
    for (int i = 1; i <= 3; ++i)
      becmod::beccopy(phus::alphap(i, ik), alphap_saved[std::size_t(i - 1)], uspp::nkb, nbnd);
    for (int a = 1; a <= 3; ++a) {
      std::copy_n(&d(1, 1, a), std::size_t(nrow) * nbnd, evc.data());
      becmod::calbec(npw, std::as_const(uspp::vkb).view(), std::as_const(evc).view(),
                     phus::becp1(ik));
      for (int ipol = 1; ipol <= 3; ++ipol) {
        aux.fill(cplx{});
        // aux is the derivative of the band along ipol, i (k + G) times its coefficients; tpiba
        // turns the 2 pi/alat units of xk and g into bohr^-1. alphap then holds the projections of
        // this derivative.
        for (int n = 1; n <= nbnd; ++n)
          for (int ig = 1; ig <= npw; ++ig)
            aux(ig, n) = cplx(0.0, tpiba * (xk[ipol - 1] + gvect::g(ipol, kpoint_basis::igk(ig)))) *
                         evc(ig, n);
        becmod::calbec(npw, std::as_const(uspp::vkb).view(), std::as_const(aux).view(),
                       phus::alphap(ipol, ik));
      }
      for (int nu = 1; nu <= nmodes; ++nu) {
        dvqpsi_us(ik, u.column(nu), false);
        // Running b up to a visits each pair once, in the order 1, 4, 2, 6, 5, 3, so no
        // off-diagonal component is counted twice.
        for (int b = 1; b <= a; ++b)
          w2(pair_component(a, b), nu) +=
              f * band_dot(&d(1, 1, b), dvpsi.data(), nrow, npw, nocc).real();
      }
    }
    // Without this the ground-state bands and projections would stay replaced by those of
    // direction 3; with a single k point evc is not read back from file either.
    std::copy_n(psi_saved.data(), psi_saved.size(), evc.data());
    becmod::beccopy(becp_saved, phus::becp1(ik), uspp::nkb, nbnd);
    for (int i = 1; i <= 3; ++i)
      becmod::beccopy(alphap_saved[std::size_t(i - 1)], phus::alphap(i, ik), uspp::nkb, nbnd);
  }
  becmod::deallocate_bec_type(becp_saved);
  for (auto& b : alphap_saved) becmod::deallocate_bec_type(b);
  for (auto* w : {&w1, &w2}) {
    mp::mp_sum(std::span<double>(w->data(), w->size()), mp_bands::bgrp_comm);
    mp::mp_sum(std::span<double>(w->data(), w->size()), mp_pools::pool_cross_comm);
  }

  auto& r = ramanm::ramtns;
  for (int na = 1; na <= nat; ++na)
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
          // (i, j) and (j, i) take the same p, so r starts out symmetric in the field pair. Its
          // third index counts displacements along a_k here, before symtensor3.
          const int p = pair_component(i, j), nu = 3 * (na - 1) + k;
          r(i, j, k, na) = w1(p, nu) + w2(p, nu);
        }
  symme::symtensor3(nat, r.view());
  const int o = io_roles.out_unit;
  edit::writef(o, "(/,10x,'Raman tensor (au^-1) in cartesian axis ',/)");
  for (int na = 1; na <= nat; ++na) {
    edit::writef(o, "(10x,' atom ',i6)", na);
    print_tensor3(&r(1, 1, 1, na));
  }
  write_ramtns(6, std::as_const(r).view());
  stop_clock("raman_mat");
}

void write_ramtns(int unit, fview<const double, 4> ramtns) {
  if (output::dyn_xml || !io_roles.image_io) return;
  const int nat = static_cast<int>(ramtns.extent(4));
  // Omega / (4 pi) cancels the factor 4 pi / Omega that raman_mat puts into f, and turns bohr^-1
  // into bohr^2 before the conversion to Angstrom^2.
  const double scale = cell_base::omega / 12.566370614359172 * bohr2_angs2;
  edit::writef(unit, "(/,5x,'Raman tensor (A^2)',/)");
  for (int na = 1; na <= nat; ++na)
    for (int k = 1; k <= 3; ++k) {
      edit::writef(unit, "(5x,'atom # ',i4,'    pol.',i3)", na, k);
      for (int j = 1; j <= 3; ++j)
        edit::writef(unit, "(3e24.12)", ramtns(1, j, k, na) * scale, ramtns(2, j, k, na) * scale,
                     ramtns(3, j, k, na) * scale);
    }
}

}  // namespace sorvane
