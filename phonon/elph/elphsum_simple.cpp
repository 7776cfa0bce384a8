// The coupling constants and linewidths from the run's own k points (elphsum.hpp).
#include <array>
#include <cmath>
#include <complex>
#include <span>
#include <string>

#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "numeric/smearing.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/elph/elphsum.hpp"
#include "phonon/output/dyn_star.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "response/lr_state.hpp"
#include "response/lr_symm_base.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace elph {

// For each broadening the weighted products are summed in the pattern basis over this pool's k
// points, added up over the pools, and then symmetrised into the Cartesian matrix stored in r.g.
// The call is collective because of the pool sums.
broadening_sums simple_sums() {
  using cplx = std::complex<double>;
  namespace ep = el_phon;
  namespace md = modes;
  namespace ks = kpoint_set;
  const int nat = ions_base::nat, n = 3 * nat, nbnd = band_set::nbnd;
  const int nksq = qpoint::nksq, nks = ks::nks, nsig = ep::el_ph_nsigma;
  const std::span<const double, 3> xq(qpoint::xq.data(), 3);
  broadening_sums r;
  r.deg.assign(nsig + 1, 0.0);
  // ef, dos and ddelta become copies of deg, so all four hold nsig + 1 zeros; slot 0 is a filler
  // that lets isig index them directly.
  r.ef = r.dos = r.ddelta = r.deg;
  r.g = farray<cplx, 3>(n, n, std::max(nsig, 1));

  const fview<const double, 2> et(band_set::et.data(), nbnd, std::max(nks, 1));
  const fview<const double, 1> wk(ks::wk.data(), std::max(nks, 1));
  const fview<const int, 1> isk(spin_layout::kpoint_spin.data(), std::max(nks, 1));
  const fview<const cplx, 4> g = std::as_const(ep::el_ph_mat).view();
  farray<cplx, 2> s(n, n);
  for (int isig = 1; isig <= nsig; ++isig) {
    const double deg = isig * ep::el_ph_sigma;
    s.fill(cplx(0.0));
    double dd = 0.0;
    // The Fermi level depends on the width, so it is found again for each broadening; the density
    // of states and both deltas below must use this same ef.
    const double ef = efermig(et, nbnd, nks, ks::nelec, wk, deg, ep::el_ph_ngauss, 0, isk);
    const double dos = dos_ef(ep::el_ph_ngauss, deg, ef, et, wk, nks, nbnd) / 2.0;
    for (int ik = 1; ik <= nksq; ++ik) {
      const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
      for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
        // The double delta is Gaussian whatever smearing gives ef and the density of states.
        const double w1 = w0gauss((ef - et(ibnd, ikk)) / deg, 0) / deg;
        for (int jbnd = 1; jbnd <= nbnd; ++jbnd) {
          const double w2 = w0gauss((ef - et(jbnd, ikq)) / deg, 0) / deg;
          const double weight = wk(ikk) * w1 * w2;
          // The test is for exact zero, so no small contribution is dropped; it only saves the n x
          // n update for pairs that would add nothing.
          if (weight == 0.0) continue;
          for (int nup = 1; nup <= n; ++nup) {
            // The real weight enters once, through b, which keeps s Hermitian: s(1, 2) gains w
            // conj(g1) g2 and s(2, 1) gains w conj(g2) g1.
            const cplx b = weight * g(jbnd, ibnd, ik, nup);
            for (int nu = 1; nu <= n; ++nu) s(nu, nup) += std::conj(g(jbnd, ibnd, ik, nu)) * b;
          }
          // The same weights without matrix elements give the double-delta sum.
          dd += weight;
        }
      }
    }
    // Each pool has summed only its own k points, so the totals are formed before the
    // symmetrisation; every pool then works on the same full matrix.
    mp::mp_sum(s, mp_pools::pool_cross_comm);
    mp::mp_sum(dd, mp_pools::pool_cross_comm);
    // This overwrites s: pattern basis in, Cartesian axes and the symmetry of the small group of q
    // out. s must therefore be cleared before the next broadening.
    symdyn_munu_new(s.view(), md::u.view(), xq, symm_base::s.view(), symm_base::inv_op.view(),
                    md::rtau.view(), symm_base::atom_map.view(), cell_base::at.view(),
                    cell_base::bg.view(), md::nsymq, nat, lr_symm_base::isym_minus_q, md::minus_q);
    r.deg[isig] = deg;
    r.ef[isig] = ef;
    r.dos[isig] = dos;
    r.ddelta[isig] = dd;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) r.g(i, j, isig) = s(i, j);
  }
  return r;
}

}  // namespace elph

// Every process takes part in the sums, while only the image's I/O process opens and writes the
// file; calls guarded by io must not enclose simple_sums.
void elphsum_simple() {
  using cplx = std::complex<double>;
  namespace ep = el_phon;
  // Unless every irreducible representation is done, the matrix elements are incomplete. The
  // return comes before the open, so an existing file stays untouched.
  for (int irr = 1; irr <= modes::nirr; ++irr)
    if (!ep::done_elph(irr)) return;

  const int n = 3 * ions_base::nat, nsig = ep::el_ph_nsigma;
  const int iq = control_ph::current_iq, out = io_roles.out_unit;
  const bool io = io_roles.image_io;
  const std::span<const double, 3> xq(qpoint::xq.data(), 3);
  const std::string name = elph::simple_file_name(output::fildyn, iq);

  int iuelph = 0, ios = 0;
  if (io) {
    iuelph = find_free_unit();
    ios = file_units::open(iuelph, {.file = name, .status = "unknown", .form = "formatted"});
    if (ios == file_units::ios_ok) file_units::rewind(iuelph);
  }
  // Only the I/O process knows whether the open worked. Sharing ios makes the whole image stop
  // together instead of leaving the others waiting in a later collective call.
  mp::mp_bcast(ios, io_roles.image_io_rank, mp_images::image_comm);
  errore("elphsum_simple", "opening file " + name, std::abs(ios));
  if (io) {
    edit::writef(iuelph, "(3f15.8,2i8)", xq[0], xq[1], xq[2], nsig, n);
    edit::writef(iuelph, "(6e14.6)", std::span<const double>(dynmat::w2.data(), n));
  }

  const elph::broadening_sums r = elph::simple_sums();
  farray<double, 1> gamma(n), lambda(n);
  for (int isig = 1; isig <= nsig; ++isig) {
    edit::writef(out, "()");
    elph::write_broadening(out, r.deg[isig], r.dos[isig], r.ef[isig]);
    edit::writef(out, "(5x,'double delta at Ef =',f10.6)", r.ddelta[isig]);
    if (io) elph::write_broadening(iuelph, r.deg[isig], r.dos[isig], r.ef[isig]);
    // The view covers the n x n slab of one broadening, which is contiguous because the last index
    // runs slowest.
    elph::mode_coupling(fview<const cplx, 2>(&r.g(1, 1, isig), n, n),
                        std::as_const(dynmat::dyn).view(), std::as_const(dynmat::w2).view(),
                        r.dos[isig], gamma.view(), lambda.view());
    elph::write_lambdas(out, gamma.view(), lambda.view());
    if (io) elph::write_lambdas(iuelph, gamma.view(), lambda.view());
    // The linewidths are kept per mode, broadening and q point, converted from Ry to GHz.
    if (control_ph::qplot)
      for (int nu = 1; nu <= n; ++nu) disp::gamma_disp(nu, isig, iq) = gamma(nu) * ry_to_ghz;
  }
  if (io) file_units::close(iuelph);
}

}  // namespace sorvane
