// The field perturbation of the occupied bands and the k-derivative of the projectors (see
// dvpsi_e.hpp).
#include "phonon/efield/dvpsi_e.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/forces_stress/projector_derivatives.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/commutator_hx_psi.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
}

// Builds P_c^+ [H, x] psi in dpsi, solves the linear system into dvpsi and, for ultrasoft runs,
// applies S and adds the augmentation part. The two arrays swap roles along the way, so the order
// of the steps matters.
void dvpsi_e(int ik, int ipol) {
  start_clock("dvpsi_e");
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  // Clearing both arrays also keeps the columns above nocc zero, as the saved record holds all of
  // dvpsi.
  dpsi.fill(cplx{});
  dvpsi.fill(cplx{});
  const int nksq = qpoint::nksq;
  // The k point runs fastest: nksq = 10, ipol = 3 and ik = 4 give record 24, the numbering that
  // response_to_field_tensor reads.
  const int nrec = (ipol - 1) * nksq + ik;
  // On this path dpsi stays zero, while after a solve it holds leftover scratch, so callers must
  // not use its content.
  if (units_ph::this_pcxpsi_is_on_file(ik, ipol)) {
    buffers::get_buffer(std::span<cplx>(dvpsi.data(), dvpsi.size()), units_ph::lrebar,
                        units_ph::iuebar, nrec);
    stop_clock("dvpsi_e");
    return;
  }
  const int ikk = qpoint::ikks(ik);
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, npw = kpoint_basis::npw;
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncolin ? 2 : 1;
  const int nocc = control_lr::nbnd_occ(ikk);
  auto& evc = wavefunctions_module::evc;

  // Passed to commutator_hx_psi and needed again by adddvepsi_us, so it is released only after the
  // ultrasoft block.
  becmod::bec_type becp2;
  becmod::allocate_bec_type(uspp::nkb, nbnd, becp2, mp_bands::bgrp_comm);
  commutator_hx_psi(ik, nocc, phus::becp1(ik), becp2, ipol, dpsi.view());
  // orthogonalize returns -P_c^+ dpsi.
  orthogonalize(dpsi.view(), evc.view(), ikk, ikk, dvpsi.view(), npw, false);
  // Restores the sign of the right-hand side; the whole array is flipped, spare rows included.
  for (long i = 0; i < dpsi.size(); ++i) dpsi.data()[i] = -dpsi.data()[i];

  farray<double, 2> h_diag(npwx * npol, nbnd);
  h_diag.fill(0.0);
  // Refills the shared g2kin with |k + G|^2 in Ry for this k point, since the preconditioner below
  // depends on it.
  for (int ig = 1; ig <= npw; ++ig) {
    double s = 0.0;
    for (int i = 1; i <= 3; ++i)
      s += std::pow(kpoint_set::xk(i, ikk) + gvect::g(i, kpoint_basis::igk(ig)), 2);
    kpoint_basis::g2kin(ig) = s * cell_base::tpiba2;
  }
  for (int b = 1; b <= nocc; ++b)
    for (int ig = 1; ig <= npw; ++ig) {
      // Damps only the components whose kinetic energy exceeds eprec: with eprec = 2, g2kin = 8
      // gives 0.25, while g2kin = 1 gives 1. The lower bound of 1 keeps the division away from
      // zero.
      const double d = 1.0 / std::max(1.0, kpoint_basis::g2kin(ig) / eqv::eprec(b, ik));
      h_diag(ig, b) = d;
      // Both spinor components of a plane wave have the same kinetic energy, hence the same
      // factor.
      if (noncolin) h_diag(ig + npwx, b) = d;
    }
  // orthogonalize used dvpsi as work space; it must be zero again before it serves as the solution
  // array.
  dvpsi.fill(cplx{});
  int kter = 0;
  bool conv_root = false;
  double anorm = 0.0;
  cgsolve_all(ch_psi_all, cg_psi, band_set::et.column(ikk), dpsi.view(), dvpsi.view(),
              h_diag.view(), npwx, npw, ramanm::eth_rps, ik, kter, conv_root, anorm, nocc, npol);
  const int o = io_roles.out_unit;
  // A missed threshold gives a message, not a stop: the solution is still used and stored below.
  if (!conv_root)
    edit::writef(o, "(5x,\"ik\",i4,\" ibnd\",i4,  \" linter: root not converged \",es10.3)", ik,
                 nocc + 1, anorm);
  file_units::flush(o);

  if (uspp::okvan) {
    // The solution is saved here because the next steps overwrite dvpsi with S times it.
    buffers::save_buffer(std::span<const cplx>(dvpsi.data(), dvpsi.size()), units_ph::lrcom,
                         units_ph::iucom, nrec);
    // s_psi takes the projections from becmod::becp, so they must be computed from the current
    // dvpsi first.
    becmod::calbec(npw, std::as_const(uspp::vkb).view(), std::as_const(dvpsi).view(), becmod::becp,
                   nbnd);
    // The result goes to dpsi, free by now, because input and output must be different arrays; it
    // is then copied back.
    s_psi(npwx, npw, nbnd, std::as_const(dvpsi).view(), dpsi.view());
    std::copy_n(dpsi.data(), dpsi.size(), dvpsi.data());
    adddvepsi_us(phus::becp1(ik), becp2, ipol, ik, dvpsi.view());
  }
  becmod::deallocate_bec_type(becp2);
  buffers::save_buffer(std::span<const cplx>(dvpsi.data(), dvpsi.size()), units_ph::lrebar,
                       units_ph::iuebar, nrec);
  // Set only after the record is written, so a true flag means that it can be read back.
  units_ph::this_pcxpsi_is_on_file(ik, ipol) = true;
  stop_clock("dvpsi_e");
}

// On the first call for ik the plane-wave list must be the one of this k point, since npw and igk
// are taken as they stand.
void dvkb3(int ik, fview<cplx, 3> dvkb) {
  const long words = dvkb.size();
  // Reading back leaves g2kin and current_spin untouched, whereas the full calculation sets them.
  if (units_ph::this_dvkb3_is_on_file(ik)) {
    io_files::davcio(std::span<cplx>(dvkb.data(), words), units_ph::lrdvkb3, units_ph::iudvkb3, ik,
                     -1);
    return;
  }
  const int ikk = qpoint::ikks(ik);
  const int npw = kpoint_basis::npw, npwx = kpoint_basis::npwx, nkb = uspp::nkb;
  const auto& at = cell_base::at;
  // u(G) = (k + G) / |k + G| in Cartesian components; 0 at k + G = 0.
  farray<double, 2> u(3, std::max(npw, 1));
  for (int ig = 1; ig <= npw; ++ig) {
    std::array<double, 3> q{};
    double q2 = 0.0;
    for (int i = 1; i <= 3; ++i) {
      // The factor tpiba turns k + G into bohr^-1, so g2kin gets the same Ry values as in dvpsi_e.
      q[i - 1] = (kpoint_set::xk(i, ikk) + gvect::g(i, kpoint_basis::igk(ig))) * cell_base::tpiba;
      q2 += q[i - 1] * q[i - 1];
    }
    kpoint_basis::g2kin(ig) = q2;
    const double qn = std::sqrt(q2);
    // Near k + G = 0 the direction is undefined; zero there avoids a division by zero and drops
    // the radial term.
    for (int i = 1; i <= 3; ++i) u(i, ig) = q2 < 1.0e-10 ? 0.0 : q[i - 1] / qn;
  }
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ikk);
  for (int ipol = 1; ipol <= 3; ++ipol) {
    const std::array<double, 3> a{at(1, ipol), at(2, ipol), at(3, ipol)};
    // Fills block ipol with the angular part; the radial part is added to it later, so this call
    // must come first.
    gen_us_dy(ikk, std::span<const double, 3>(a),
              fview<cplx, 2>(&dvkb(1, 1, ipol), npwx, std::max(nkb, 1)));
  }
  farray<cplx, 2> dj(npwx, std::max(nkb, 1));
  dj.fill(cplx{});
  // The radial derivative does not depend on the direction, so one call serves all three values of
  // ipol.
  if (nkb > 0) gen_us_dj(ikk, dj.view());
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (int jkb = 1; jkb <= nkb; ++jkb)
      for (int ig = 1; ig <= npw; ++ig) {
        double au = 0.0;
        // Projects the unit vector on the lattice vector: a = (1, 0, 0) and k + G along (3, 4, 0)
        // give 0.6.
        for (int i = 1; i <= 3; ++i) au += at(i, ipol) * u(i, ig);
        dvkb(ig, jkb, ipol) += dj(ig, jkb) * au;
      }
  io_files::davcio(std::span<cplx>(dvkb.data(), words), units_ph::lrdvkb3, units_ph::iudvkb3, ik,
                   +1);
  units_ph::this_dvkb3_is_on_file(ik) = true;
}

}  // namespace sorvane
