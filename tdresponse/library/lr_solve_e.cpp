/*
 * Builds the starting perturbation d0psi of a response run and stores it on disk. lr_solve_e
 * drives the work: in a loss run it hands each k point to lr_dvpsi_eels, otherwise it loads the k
 * point with set_kpoint and lets lr_dvpsi_e solve one linear system per direction. When d0psi_rs
 * is set, compute_d0psi_rs then replaces that result before the files are written. The routines
 * pass data through shared module state (evc, vkb, igk, g2kin, becp), so set_kpoint has to run
 * before lr_dvpsi_e. sd0psi and lr_addus_dvpsi are separate entry points for the ultrasoft terms.
 */
#include "tdresponse/library/lr_solve_e.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/commutator_hx_psi.hpp"
#include "response/compute_qdipol.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tdresponse/library/lr_dvpsi_eels.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
namespace kps = kpoint_set;
using cplx = std::complex<double>;

// Prints on the I/O process of the image only, so any process may call it.
void say(std::string_view format, const auto&... args) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format, args...);
}

// The plane waves, kinetic energies, projectors and orbitals of k point ik.
void set_kpoint(int ik) {
  const int npw = kps::ngk(ik);
  kpoint_basis::current_kpoint = ik;
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ik);
  auto& evc = wavefunctions_module::evc;
  // The orbitals are copied, so work on evc leaves the stored ground state evc0 as it was.
  std::copy_n(&ls::evc0(1, 1, ik), evc.size(), evc.data());
  kpoint_basis::npw = npw;
  std::copy_n(&kps::igk_k(1, ik), kpoint_basis::npwx, kpoint_basis::igk.data());
  g2_kin(ik);
  // The projectors are built on the plane-wave list igk, which must therefore already be that of
  // ik.
  if (uspp::nkb > 0)
    init_us_2(npw, kpoint_basis::igk.view(), std::span<const double, 3>(&kps::xk(1, ik), 3),
              uspp::vkb.view());
}

// The check lets lr_dvpsi_e release its projections at the end whatever state the calls in between
// left them in.
void release_becp2(becmod::bec_type& b) {
  if (becmod::is_allocated_bec_type(b)) becmod::deallocate_bec_type(b);
}

}  // namespace

// Two steps: the commutator [H, x_ipol] psi is projected and becomes the right-hand side of a
// linear system, then the solution is projected again, with the augmentation terms added when
// there are ultrasoft species. Uses the current k point's evc and vkb, and leaves the eqv pointers
// and qpoint::lgamma set for q = 0.
void lr_dvpsi_e(int ik, int ipol, fview<cplx, 2> dvpsi) {
  start_clock("lr_dvpsi_e");
  if (ls::lr_verbosity > 5) say("(a)", "<lr_dvpsi_e>");
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, npw = kps::ngk(ik);
  const int npol = noncollin_module::npol, nocc = control_lr::nbnd_occ(ik);
  const long ld = static_cast<long>(npwx) * npol;
  const bool gamma = control_flags::gamma_only;
  auto& evc = wavefunctions_module::evc;
  farray<cplx, 2> rhs(ld, nbnd);
  farray<double, 2> h_diag(ld, nbnd);
  // The whole array is cleared because the solver is asked for nocc bands only, while the steps
  // after it run over all nbnd columns.
  for (long i = 0; i < static_cast<long>(dvpsi.size()); ++i) dvpsi.data()[i] = cplx{};

  // becp1 holds the projections of evc. becp2 is handed to the commutator, and both are needed
  // again by adddvepsi_us, so they live until the end of the routine.
  becmod::bec_type becp1, becp2;
  becmod::allocate_bec_type(uspp::nkb, nbnd, becp1, mp_bands::bgrp_comm);
  if (uspp::nkb > 0) becmod::calbec(npw, uspp::vkb.view(), evc.view(), becp1, nbnd);
  becmod::allocate_bec_type(uspp::nkb, nbnd, becp2, mp_bands::bgrp_comm);

  // rhs = [H, x_ipol] psi of the occupied bands (also sets g2kin to |k + G|^2).
  commutator_hx_psi(ik, nocc, becp1, becp2, ipol, rhs.view());
  // Puts the projections of evc in the shared becp. The ultrasoft block further down overwrites
  // them with those of dvpsi and restores them when it is done.
  if (uspp::okvan && uspp::nkb > 0)
    becmod::calbec(npw, uspp::vkb.view(), evc.view(), becmod::becp, nbnd);
  // The sign is flipped after orthogonalize here, and likewise after the other two calls in this
  // file; dropping one flip would reverse the sign of d0psi.
  orthogonalize(rhs.view(), evc.view(), ik, ik, ls::sevc0.column(ik), npw, true);
  for (long i = 0; i < static_cast<long>(rhs.size()); ++i) rhs.data()[i] = -rhs.data()[i];

  // Preconditioner from the kinetic energy of each band.
  std::vector<double> eprec(nbnd, 0.0);
  for (int n = 1; n <= nbnd; ++n) {
    double s = 0.0;
    for (int g = 1; g <= npw; ++g) s += kpoint_basis::g2kin(g) * std::norm(evc(g, n));
    // At Gamma only half of the plane waves are stored, so each term counts twice. The G = 0 term
    // has no partner and is taken off once, on the process that holds it (first_nonzero_g == 2).
    if (gamma) {
      s *= 2.0;
      if (gvect::first_nonzero_g == 2) s -= kpoint_basis::g2kin(1) * std::norm(evc(1, n));
    }
    eprec[n - 1] = 1.35 * s;
  }
  // The plane waves are spread over the band group, so each process has only its part of the sum
  // until here.
  mp::mp_sum(eprec, mp_bands::bgrp_comm);
  for (int n = 1; n <= nocc; ++n)
    for (int g = 1; g <= npw; ++g) {
      // Plane waves with kinetic energy up to eprec keep the weight 1 and higher ones are damped.
      // With eprec = 2, g2kin = 1 gives 1 / max(1, 0.5) = 1 and g2kin = 8 gives 1 / 4 = 0.25. Both
      // spinor components get the same weight.
      const double d = 1.0 / std::max(1.0, kpoint_basis::g2kin(g) / eprec[n - 1]);
      h_diag(g, n) = d;
      if (npol == 2) h_diag(npwx + g, n) = d;
    }

  // The k+q list of the linear-response state is that of k (q = 0).
  qpoint::lgamma = true;
  // These are pointers and not copies: the solver sees the evc and igk of the current k point, and
  // they stay set after the return.
  eqv::evc_kq = &evc;
  eqv::igkq = &kpoint_basis::igk;
  eqv::npw_kq = npw;
  int kter = 0;
  bool conv_root = false;
  double anorm = 0.0;
  cgsolve_all(ch_psi_all, cg_psi, band_set::et.column(ik), rhs.view(), dvpsi, h_diag.view(), npwx,
              npw, 1.0e-5, ik, kter, conv_root, anorm, nocc, 1);
  // A system that has not converged is reported but does not stop the run; the solution reached so
  // far is used.
  if (!conv_root)
    say("(5x,'ik',i4,' ibnd',i4,' linter: root not converged ',e10.3)", ik, nocc + 1, anorm);
  file_units::flush(io_roles.out_unit);

  // With augmentation the solution is multiplied by S and the dipole term of the augmentation
  // charges is added. s_psi_ works with the projections in the shared becp, so those of dvpsi are
  // computed just before it.
  if (uspp::okvan && uspp::nkb > 0) {
    farray<cplx, 2> sd(ld, nbnd);
    becmod::calbec(npw, uspp::vkb.view(), dvpsi, becmod::becp, nbnd);
    s_psi_(npwx, npw, nbnd, dvpsi, sd.view());
    std::copy_n(sd.data(), sd.size(), dvpsi.data());
    // dpqq is allocated and freed within each call, so finding it allocated here means that
    // someone else is using it.
    if (phus::dpqq.allocated()) errore("lr_dvpsi_e", "dpqq is already allocated", 1);
    phus::dpqq.allocate(uspp_param::nh_max, uspp_param::nh_max, 3, ions_base::nsp);
    compute_qdipol(phus::dpqq.view());
    qdipol_cryst();
    adddvepsi_us(becp1, becp2, ipol, ik, dvpsi);
    phus::dpqq.deallocate();
    becmod::calbec(npw, uspp::vkb.view(), evc.view(), becmod::becp, nbnd);
  }
  orthogonalize(dvpsi, evc.view(), ik, ik, ls::sevc0.column(ik), npw, true);
  for (long i = 0; i < static_cast<long>(dvpsi.size()); ++i) dvpsi.data()[i] = -dvpsi.data()[i];
  // S^-1 is rebuilt on each call (first argument true), because it depends on the projectors vkb
  // of the current k point.
  if (uspp::okvan && uspp::nkb > 0) {
    farray<cplx, 2> work(ld, nbnd);
    lr_sm1_psi(true, ik, npwx, npw, nbnd, dvpsi, work.view());
    std::copy_n(work.data(), work.size(), dvpsi.data());
  }
  const auto& at = cell_base::at;
  // Dividing by the length of the lattice vector turns the direction a_ipol into a unit vector:
  // for a_3 = (0, 0, 2) the result is halved.
  const double len =
      std::sqrt(at(1, ipol) * at(1, ipol) + at(2, ipol) * at(2, ipol) + at(3, ipol) * at(3, ipol));
  for (long i = 0; i < static_cast<long>(dvpsi.size()); ++i) dvpsi.data()[i] /= len;
  release_becp2(becp1);
  release_becp2(becp2);
  stop_clock("lr_dvpsi_e");
}

// Multiplies each orbital by the position on the real-space grid and transforms it back. The grid
// positions are tabulated once in r, one column per polarization slot, and then used for all
// bands.
void compute_d0psi_rs() {
  say("(/,5x,a)", "Calculating d0psi in the real space.");
  // The position operator does not commute with the augmentation: the commutator route is the
  // only one for ultrasoft pseudopotentials.
  // The line and a stop without an error frame; the status is 1 (the perturbation was not
  // computed), not the 0 of a finished run.
  if (uspp::okvan) {
    say("(10x,a,/,/)", "At this moment d0psi_rs is not available for USPP !!!");
    mp::mp_barrier(mp_bands::bgrp_comm);
    plain_stop("compute_d0psi_rs", "At this moment d0psi_rs is not available for USPP !!!");
  }
  // The code below reads and writes k index 1 only.
  if (kps::nks > 1) errore("compute_d0psi_rs", "nks>1 is not supported", 1);
  const auto& d = fft_base::dffts;
  const auto& at = cell_base::at;
  const int nslots = ls::n_ipol;
  // With three slots, slot and Cartesian component agree; with a single slot the component is
  // current_pol.
  auto component = [&](int slot) { return nslots == 3 ? slot : ls::current_pol; };
  const long plane = long(d.nr1x) * d.nr2x;
  // Number of grid points in the planes before this process's first one; it turns a local index
  // into a global one.
  const long index0 = plane * d.plane_offset(d.my_rank + 1);
  const long irmax = std::min<long>(plane * d.my_npp, d.nnr);
  farray<double, 2> r(std::max<long>(irmax, 1), nslots);
  // Splits the global index into grid coordinates counted from 0. With nr1x = nr2x = 10 a plane
  // has 100 points, and n = 234 gives k = 2, j = 3, i = 4. The padded sizes nr1x and nr2x serve
  // the indexing, the true sizes nr1, nr2 and nr3 the fractions of the cell.
  for (long ir = 1; ir <= irmax; ++ir) {
    long n = index0 + ir - 1;
    const long k = n / plane;
    n -= k * plane;
    const long j = n / d.nr1x, i = n - j * d.nr1x;
    for (int s = 1; s <= nslots; ++s) {
      const int c = component(s);
      r(ir, s) = double(i) / d.nr1 * at(c, 1) + double(j) / d.nr2 * at(c, 2) +
                 double(k) / d.nr3 * at(c, 3);
    }
  }
  if (ls::lshift_d0psi) {
    say("(/,5x,a)",
        "Wavefunctions are shifted to the center of cell for the calculation of d0psi. ");
    // The wrapping below uses at(c, c) as the cell edge along c, which holds only when the lattice
    // vectors lie along the Cartesian axes. The sum of the squared off-diagonal elements tests
    // this.
    double off = 0.0;
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b)
        if (a != b) off += at(a, b) * at(a, b);
    if (off > 1e-5)
      errore("compute_d0psi_rs", " I am not sure that this type of super cell is supported now. ",
             1);
    for (int s = 1; s <= nslots; ++s) {
      const int c = component(s);
      double lo = 2000.0, hi = -2000.0;
      for (int na = 1; na <= ions_base::nat; ++na) {
        lo = std::min(lo, ions_base::tau(c, na));
        hi = std::max(hi, ions_base::tau(c, na));
      }
      // Moves the origin so that the middle of the atoms' extent falls on the middle of the cell.
      // For atoms between 2 and 4 in a cell of edge 10 the shift is 3 - 5 = -2; a grid point at 9
      // becomes 11 and is wrapped to 1.
      const double shift = 0.5 * (lo + hi) - 0.5 * at(c, c);
      for (long ir = 1; ir <= irmax; ++ir) {
        double x = r(ir, s) - shift;
        if (x < 0.0) x += at(c, c);
        if (x > at(c, c)) x -= at(c, c);
        r(ir, s) = x;
      }
    }
  }
  const int nbnd = band_set::nbnd, npw = kps::ngk(1);
  auto& psic = wavefunctions_module::psic;
  std::vector<cplx> keep;
  farray<cplx, 2> band(kpoint_basis::npwx, 1);
  // One band at a time in psic, also when task groups are active.
  realus::single_band_transforms one_band;
  for (int n = 1; n <= nbnd; ++n) {
    realus::invfft_orbital_gamma(ls::evc0.column(1), n, n, false);
    // psic is overwritten for each slot, so the orbital is kept aside and transformed only once
    // per band.
    keep.assign(psic.data(), psic.data() + psic.size());
    for (int s = 1; s <= nslots; ++s) {
      // Points past irmax have no entry in r and are set to zero. The factor alat turns the
      // positions from lattice units into bohr.
      for (long p = 0; p < static_cast<long>(psic.size()); ++p)
        psic.data()[p] = p < irmax ? keep[p] * (r(p + 1, s) * cell_base::alat) : cplx{};
      // All npwx rows are copied out below, so nothing of the previous slot may remain in the
      // buffer.
      band = cplx{};
      realus::fwfft_orbital_gamma(band.view(), 1, 1, false);
      std::copy_n(band.data(), kpoint_basis::npwx, &ls::d0psi(1, n, 1, s));
    }
  }
  for (int s = 1; s <= nslots; ++s) {
    fview<cplx, 2> slot(&ls::d0psi(1, 1, 1, s), ls::d0psi.shape().ext[0], nbnd);
    orthogonalize(slot, ls::evc0.column(1), 1, 1, ls::sevc0.column(1), npw, true);
    for (long i = 0; i < static_cast<long>(slot.size()); ++i) slot.data()[i] = -slot.data()[i];
  }
}

// Fills d0psi first, then writes one file per polarization. For a loss run d0psi2 is computed and
// written as well.
void lr_solve_e() {
  if (ls::lr_verbosity > 5) say("(a)", "<lr_solve_e>");
  start_clock("lr_solve_e");
  if (ls::lr_verbosity > 1) say("(5x,a,1x,e12.5)", "lr_solve_e: alpha_pv=", control_lr::alpha_pv);
  const long ld = ls::d0psi.shape().ext[0];
  const int nbnd = band_set::nbnd;
  if (ls::eels) {
    for (int ik = 1; ik <= qpoint::nksq; ++ik)
      lr_dvpsi_eels(ik, fview<cplx, 2>(&ls::d0psi(1, 1, ik, 1), ld, nbnd),
                    fview<cplx, 2>(&ls::d0psi2(1, 1, ik, 1), ld, nbnd));
  } else {
    for (int ik = 1; ik <= kps::nks; ++ik) {
      set_kpoint(ik);
      for (int s = 1; s <= ls::n_ipol; ++s) {
        // The slot s of d0psi and the direction ipol differ when a single polarization is run: for
        // current_pol = 2 the result of direction 2 goes to slot 1.
        const int ipol = ls::n_ipol == 3 ? s : ls::current_pol;
        lr_dvpsi_e(ik, ipol, fview<cplx, 2>(&ls::d0psi(1, 1, ik, s), ld, nbnd));
      }
    }
  }
  // An orbital that is real in real space has a real G = 0 coefficient. Dropping the imaginary
  // part removes numerical noise that would break this symmetry.
  if (control_flags::gamma_only && gvect::first_nonzero_g == 2)
    for (int s = 1; s <= ls::n_ipol; ++s)
      for (int ik = 1; ik <= static_cast<int>(ls::d0psi.shape().ext[2]); ++ik)
        for (int n = 1; n <= nbnd; ++n)
          ls::d0psi(1, n, ik, s) = cplx(ls::d0psi(1, n, ik, s).real(), 0.0);
  // Overwrites what the commutator route has just stored in d0psi.
  if (ls::d0psi_rs) compute_d0psi_rs();

  // One record per polarization, in the wavefunction directory when there is one.
  const std::string saved_tmp_dir = io_files::tmp_dir;
  // tmp_dir is changed only while the files are opened and written; the saved value is put back at
  // the end.
  if (trim_trailing(io_files::wfc_dir) != "undefined") io_files::tmp_dir = io_files::wfc_dir;
  const long words = ls::d0psi_record_words;
  const long slice = ld * nbnd * ls::d0psi.shape().ext[2];
  for (int s = 1; s <= ls::n_ipol; ++s) {
    const int pol = ls::n_ipol == 3 ? s : ls::current_pol;
    bool exists = false;
    io_files::diropn(ls::d0psi_unit, "d0psi." + std::to_string(pol), static_cast<int>(words),
                     exists);
    // A file of an earlier run on another layout keeps its longer records: start it afresh.
    if (exists) {
      file_units::close(ls::d0psi_unit, "delete");
      io_files::diropn(ls::d0psi_unit, "d0psi." + std::to_string(pol), static_cast<int>(words),
                       exists);
    }
    // One record holds the whole slot, all bands and k points, so the record length must cover the
    // slice.
    io_files::davcio(std::span<cplx>(&ls::d0psi(1, 1, 1, s), slice), static_cast<int>(words),
                     ls::d0psi_unit, 1, 1);
    file_units::close(ls::d0psi_unit, "keep");
  }
  if (ls::eels) {
    bool exists = false;
    io_files::diropn(ls::d0psi_unit, "d0psi2." + std::to_string(ls::current_pol),
                     static_cast<int>(words), exists);
    // The same for the file of the second perturbation.
    if (exists) {
      file_units::close(ls::d0psi_unit, "delete");
      io_files::diropn(ls::d0psi_unit, "d0psi2." + std::to_string(ls::current_pol),
                       static_cast<int>(words), exists);
    }
    io_files::davcio(std::span<cplx>(&ls::d0psi2(1, 1, 1, 1), slice), static_cast<int>(words),
                     ls::d0psi_unit, 1, 1);
    file_units::close(ls::d0psi_unit, "keep");
  }
  io_files::tmp_dir = saved_tmp_dir;
  stop_clock("lr_solve_e");
}

// Starts from a copy of psi, so without ultrasoft species dpsi is simply psi. Otherwise the
// coefficients ps of the projectors are built atom by atom and added through vkb in the last loop.
void lr_addus_dvpsi(int ik, int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> dpsi) {
  const long rows = static_cast<long>(lda) * noncollin_module::npol;
  for (int b = 1; b <= m; ++b) std::copy_n(&psi(1, b), rows, &dpsi(1, b));
  if (!uspp::okvan) return;
  start_clock("lr_addus_dvpsi");
  if (noncollin_module::noncolin) errore("lr_addus_dvpsi", "Noncollinear case is not supported", 1);
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    if (uspp_param::upf(nt).is_paw) errore("lr_addus_dvpsi", "PAW is not supported", 1);
  const int lmaxq2 = uspp_param::lmaxq * uspp_param::lmaxq, nkb = uspp::nkb;
  farray<double, 2> xq(3, 1), ylm(1, std::max(lmaxq2, 1));
  farray<double, 1> qq2(1), qmod(1);
  for (int i = 1; i <= 3; ++i) xq(i, 1) = qpoint::xq[i - 1];
  qq2(1) = xq(1, 1) * xq(1, 1) + xq(2, 1) * xq(2, 1) + xq(3, 1) * xq(3, 1);
  qmod(1) = std::sqrt(qq2(1));
  ylmr2(lmaxq2, 1, xq.view(), qq2.view(), ylm.view());
  farray<cplx, 2> ps(std::max(nkb, 1), m);
  const auto& bk = phus::becp1(ik).k;
  farray<cplx, 1> qg(1);
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    const int nh = uspp_param::nh(nt);
    farray<cplx, 2> qq(nh, nh);
    // The matrix is symmetric in ih and jh, so only the upper triangle is computed and then
    // mirrored.
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) {
        qvan2(1, ih, jh, nt, qmod.view(), qg.view(), ylm.view());
        qq(ih, jh) = cell_base::omega * qg(1);
        qq(jh, ih) = qq(ih, jh);
      }
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      // Each atom's projectors occupy the rows off + 1 to off + nh of both bk and ps.
      const int off = uspp::indv_ijkb0(na);
      const cplx phase = qpoint::eigqts(na);
      for (int b = 1; b <= m; ++b)
        for (int ih = 1; ih <= nh; ++ih) {
          cplx s{};
          // The conjugate with exchanged indices forms the Hermitian conjugate of the matrix,
          // including the atom's phase.
          for (int jh = 1; jh <= nh; ++jh) s += std::conj(qq(jh, ih) * phase) * bk(off + jh, b);
          ps(off + ih, b) = s;
        }
    }
  }
  for (int b = 1; b <= m; ++b)
    for (int p = 1; p <= nkb; ++p) {
      const cplx c = ps(p, b);
      // A zero coefficient adds nothing, so its loop over the plane waves is skipped.
      if (c == cplx{}) continue;
      for (int g = 1; g <= n; ++g) dpsi(g, b) += uspp::vkb(g, p) * c;
    }
  stop_clock("lr_addus_dvpsi");
}

void sd0psi() {
  if (ls::lr_verbosity > 5) say("(a)", "<sd0psi>");
  // Without augmentation S is the identity and d0psi is already right.
  if (!(uspp::okvan && uspp::nkb > 0)) return;
  start_clock("sd0psi");
  const auto& e = ls::d0psi.shape().ext;
  // lr_apply_s clears its output before it reads the input, so it cannot work in place and needs
  // this scratch array.
  farray<cplx, 3> s(e[0], e[1], e[2]);
  for (int p = 1; p <= static_cast<int>(e[3]); ++p) {
    fview<const cplx, 3> slot(&ls::d0psi(1, 1, 1, p), e[0], e[1], e[2]);
    lr_us::lr_apply_s(slot, s.view());
    std::copy_n(s.data(), s.size(), &ls::d0psi(1, 1, 1, p));
  }
  stop_clock("sd0psi");
}

}  // namespace sorvane
