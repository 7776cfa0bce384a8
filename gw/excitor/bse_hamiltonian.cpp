/*
 * Applies the excitonic Hamiltonian to an amplitude as a diagonal part plus twice the exchange,
 * less the bare and the screened direct terms. The diagonal part works on plane waves; the others
 * take the amplitude to the points of fc, multiply it there by orbitals or potentials and
 * transform back. exc_h_a drives them all and surrounds the direct terms with the rotation to
 * localized orbitals and back, and with the conduction projection that these terms leave to it.
 * l_rpa keeps the diagonal part alone, l_lf adds the exchange, l_tdhf leaves out only the screened
 * term. The diagonal part also rewrites the module arrays g2kin and vkb.
 */
#include "gw/excitor/bse_hamiltonian.hpp"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/excitor/bse_contract.hpp"
#include "gw/excitor/bse_grid_columns.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/excitor/bse_products.hpp"
#include "gw/excitor/bse_qpc.hpp"
#include "gw/excitor/bse_screening.hpp"
#include "gw/excitor/bse_wannier_rotation.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::bse {

namespace {

namespace kb = kpoint_basis;

void say_all(const char* text) {
  if (gw_run::io_node()) gw_run::say(text);
}

void check_shape(const char* routine, const exc& x, const exc& y) {
  if (!y.a.allocated() || y.a.extent(1) < std::max(x.npw, 1) || y.a.extent(2) < x.n_val)
    errore(routine, "the result amplitude is not allocated with the shape of the input", 1);
}

// The partner table of the run: every spin channel in turn into one record, the last one kept.
void load_table(ii_mat& t) {
  initialize_imat(t);
  for (int s = 1; s <= std::max(spin_layout::nspin, 1); ++s) read_iimat(t, s);
}

// The listed partners of state v (leading positive entries, at most max_partners).
int listed_of(const ii_mat& t, int v) {
  // Counting stops at the first entry that is not positive: a list 5, 2, 0, 7 counts as 2.
  int n = 0;
  while (n < t.max_partners && t.partner_list(n + 1, v) > 0) ++n;
  return n;
}

void check_table(const char* routine, const ii_mat& t, int n_val) {
  if (n_val > t.n_val)
    errore(routine,
           "the amplitudes have " + std::to_string(n_val) +
               " valence states, the partner table of the GW preparation only " +
               std::to_string(t.n_val),
           1);
}

}  // namespace

double valence_qpc(int v) {
  const int n = input.qpe_imax;
  // qpc holds the bands 1..qpe_imax only.
  if (v < 1 || v > n || !qpc.allocated() || qpc.extent(1) < n)
    errore("diago_exc",
           "no quasi-particle correction for valence state " + std::to_string(v) +
               " (qpe_imax = " + std::to_string(n) + ")",
           1);
  return qpc(v);
}

// Returns the Coulomb kernel for the run's plane waves, in their order. zero_g0 and gstart act on
// the vg_q kernel only; gstart == 2 marks the process whose first plane wave is G = 0. The
// truncated kernel stays finite at G = 0 and keeps that value whatever the caller asks.
farray<double, 1> coulomb_factor(bool zero_g0, int gstart) {
  const int npw = kb::npw;
  farray<double, 1> f(std::max(npw, 1));
  f.fill(0.0);
  if (!input.l_truncated_coulomb) {
    for (int g = 1; g <= npw; ++g) f(g) = vg_q(g);
    if (zero_g0 && gstart == 2 && npw >= 1) f(1) = 0.0;
    return f;
  }
  constexpr double eight_pi = 25.132741228718345;
  const double r = input.truncation_radius, t = cell_base::tpiba;
  for (int g = 1; g <= npw; ++g) {
    const int ig = kb::igk(g);
    const double q2 = gvect::g(1, ig) * gvect::g(1, ig) + gvect::g(2, ig) * gvect::g(2, ig) +
                      gvect::g(3, ig) * gvect::g(3, ig);
    // With q = sqrt(q2) t this is 8 pi (1 - cos(q r)) / q^2. For small q, 1 - cos(q r) tends to (q
    // r)^2 / 2, so the limit is 8 pi r^2 / 2, taken below the threshold to avoid dividing zero by
    // zero. A radius of 10 gives 8 pi times 50 before the division by the cell volume.
    f(g) = q2 > 1e-8 ? eight_pi * (1.0 - std::cos(std::sqrt(q2) * r * t)) / (t * t * q2)
                     : eight_pi * 0.5 * r * r;
    f(g) /= cell_base::omega;
  }
  return f;
}

void read_basis_vectors(int n, fview<cplx, 2> out, const char* routine) {
  namespace wg = wannier_gw;
  if (n < 1) return;
  if (out.extent(1) < std::max(kb::npw, 1) || out.extent(2) < n)
    errore(routine, "the basis block is too small", 1);
  // The records hold the G vectors of the density ordering below the wavefunction cutoff.
  wg::ecutoff_global = gvecw::ecutwfc;
  // The loop ends at the first vector at or above the cutoff, so the count is right only while gg
  // is ascending. It sizes the record buffer, and both module variables of wannier_gw keep their
  // new values after the return.
  wg::max_ngm = 0;
  while (wg::max_ngm < gvect::ngm &&
         gvect::gg(wg::max_ngm + 1) * cell_base::tpiba2 < wg::ecutoff_global)
    ++wg::max_ngm;
  // A file of fewer records ends the run in the record read.
  const int unit = wg::open_basis_file();
  farray<cplx, 1> rec(std::max(wg::max_ngm, 1)), x(std::max(kb::npw, 1));
  for (int k = 1; k <= n; ++k) {
    wg::read_basis_record(unit, k, rec.view());
    wg::basis_record_to_wave(rec.view(), x.view());
    for (int g = 1; g <= kb::npw; ++g) out(g, k) = x(g);
  }
  file_units::close(unit, "keep");
}

// Replaces x by (H - e_v) x, where H carries the quasi-particle shifts and e_v is the energy of
// each valence state. x must stay as it came until every term of hx has been taken from it; only
// then is it scaled by e_v and overwritten.
void diago_exc(exc& x, const v_state& v, const c_state& c, const c_state& c_corr) {
  start_clock("diago_exc");
  const int nv = x.n_val, npw = x.npw, lda = std::max(kb::npwx, std::max(npw, 1));
  // becp is shared with other code: it is allocated here only when nobody has done so, and only
  // then released at the end.
  const bool had_becp = becmod::is_allocated_bec_type(becmod::becp);
  if (!had_becp) becmod::allocate_bec_type(uspp::nkb, std::max(nv, 1), becmod::becp);
  const std::array<double, 3> gamma{0.0, 0.0, 0.0};
  if (uspp::nkb > 0) init_us_2(npw, kb::igk.view(), gamma, uspp::vkb.view());
  // h_psi takes kinetic energies and projectors from module arrays, not from its arguments, so
  // both are set for the present plane waves before the call.
  for (int i = 1; i <= npw; ++i) {
    const int ig = kb::igk(i);
    kb::g2kin(i) = (gvect::g(1, ig) * gvect::g(1, ig) + gvect::g(2, ig) * gvect::g(2, ig) +
                    gvect::g(3, ig) * gvect::g(3, ig)) *
                   cell_base::tpiba2;
  }
  farray<cplx, 2> psi(lda, std::max(nv, 1)), hpsi(lda, std::max(nv, 1));
  psi.fill(cplx{});
  hpsi.fill(cplx{});
  for (int j = 1; j <= nv; ++j)
    for (int g = 1; g <= npw; ++g) psi(g, j) = x.a(g, j);
  if (nv > 0) h_psi(lda, npw, nv, psi.view(), hpsi.view());
  exc hx;
  allocate_exc(hx, npw, nv);
  for (int j = 1; j <= nv; ++j)
    for (int g = 1; g <= npw; ++g) hx.a(g, j) = hpsi(g, j);
  // Takes the valence components out of the h_psi result for every spin channel of v; the
  // quasi-particle terms are added after it.
  for (int s = 1; s <= v.nspin; ++s) pc_operator_exc(hx, v, s);

  farray<double, 1> e_v(std::max(nv, 1));
  if (input.l_scissor) {
    // Lowering the valence energy raises the diagonal: with v.e = 0.5 and scissor = 0.1, 0.4 is
    // subtracted below and the excitation costs 0.1 more.
    for (int j = 1; j <= nv; ++j) e_v(j) = v.e(j, 1) - input.scissor;
  } else {
    // c_times_exc scales its argument in place, so the uniform shift is applied to a copy; x is
    // still needed by poutcstate_exc and for the final difference.
    exc t = x;
    farray<double, 1> uniform(std::max(nv, 1));
    uniform.fill(qpc_uniform);
    c_times_exc(t, uniform.view());
    for (int j = 1; j <= nv; ++j)
      for (int g = 1; g <= npw; ++g) hx.a(g, j) += t.a(g, j);
    // The state-dependent conduction correction is added only when the corrected bands 1 ..
    // qpe_imax reach beyond the nv valence states.
    if (input.qpe_imax > nv) {
      exc corr;
      allocate_exc(corr, npw, nv);
      poutcstate_exc(x, corr, c, c_corr);
      for (int j = 1; j <= nv; ++j)
        for (int g = 1; g <= npw; ++g) hx.a(g, j) += corr.a(g, j);
    }
    for (int j = 1; j <= nv; ++j) e_v(j) = v.e(j, 1) + valence_qpc(j);
  }
  c_times_exc(x, e_v.view());
  for (int j = 1; j <= nv; ++j)
    for (int g = 1; g <= npw; ++g) x.a(g, j) = hx.a(g, j) - x.a(g, j);
  if (!had_becp) becmod::deallocate_bec_type(becmod::becp);
  stop_clock("diago_exc");
}

// Exchange term: the products of amplitude and valence orbital are summed over the valence states
// into one density, whose potential multiplies each orbital again. Orbitals and projection are
// those of spin channel 1.
void exchange_exc(const exc& a, const v_state& v, const v_state_r& v_r, fft_custom::fft_cus& fc,
                  exc& x) {
  start_clock("exchange_exc");
  check_shape("exchange_exc", a, x);
  const int nv = a.n_val, nl = fc.nlocal, ng = std::max(fc.npw_custom, 1);
  // The kernel on fc's wave sphere.
  const farray<double, 1> f = coulomb_factor(true, v.gstart);
  farray<cplx, 2> f_run(std::max(kb::npw, 1), 1), f_t(ng, 1);
  f_run.fill(cplx{});
  f_t.fill(cplx{});
  // The real kernel travels as a complex column so that run_to_grid can bring it into fc's order
  // like any other coefficients.
  for (int g = 1; g <= kb::npw; ++g) f_run(g, 1) = f(g);
  run_to_grid(fc, 1, f_run.view(), f_t.view());

  exc_r a_r;
  fft_a_exc(a, fc, a_r);
  for (int j = 1; j <= nv; ++j)
    for (long p = 1; p <= nl; ++p) a_r.amp_r(p, j) *= v_r.val_r(p, j, 1);
  // The pair densities on the wave sphere, two per transform, and their potential.
  farray<cplx, 2> rho(ng, std::max(nv, 1));
  rho.fill(cplx{});
  real_to_columns(fc, nv, a_r.amp_r.view(), rho.view());
  farray<cplx, 2> acc(ng, 1);
  acc.fill(cplx{});
  // Summing over j before the transform back is allowed because the potential is linear in the
  // density; one transform then serves all valence states.
  for (int j = 1; j <= nv; ++j)
    for (int g = 1; g <= fc.npw_custom; ++g) acc(g, 1) += f_t(g, 1).real() * rho(g, j);
  // Needed besides the zero_g0 request above: the truncated kernel ignores that request and leaves
  // a finite value at G = 0.
  if (fc.first_nonzero_custom == 2 && fc.npw_custom > 0) acc(1, 1) = cplx{};
  farray<double, 2> vx(std::max<long>(nl, 1), 1);
  vx.fill(0.0);
  columns_to_real(fc, 1, acc.view(), vx.view());
  // a_r has served its purpose as pair density and is reused for the result on the points.
  for (int j = 1; j <= nv; ++j)
    for (long p = 1; p <= nl; ++p) a_r.amp_r(p, j) = v_r.val_r(p, j, 1) * vx(p, 1);
  fftback_a_exc(a_r, fc, x);
  pc_operator_exc(x, v, 1);
  stop_clock("exchange_exc");
}

// Bare direct term for an amplitude already rotated to the localized orbitals. State j receives
// the sum over its partners k of the pair potential (j, k) times the amplitude of k, point by
// point. The partner table and the pair potentials are read anew in each call, and the result is
// not projected here.
void direct_v_exc(const exc& a_loc, fft_custom::fft_cus& fc, exc& d) {
  constexpr const char* routine = "direct_v_exc";
  start_clock(routine);
  check_shape(routine, a_loc, d);
  const int nv = a_loc.n_val, nl = fc.nlocal, ng = std::max(fc.npw_custom, 1);
  ii_mat t;
  load_table(t);
  check_table(routine, t, nv);
  vww_prod vw;
  initialize_vww_prod(vw);
  read_vww_prod(1, nv, kb::npw, t.max_partners, t, vw);
  exc_r a_r, d_r;
  fft_a_exc(a_loc, fc, a_r);
  d_r.n_r_local = nl;
  d_r.n_val = nv;
  d_r.amp_r = farray<double, 2>(std::max<long>(nl, 1), std::max(nv, 1));
  d_r.amp_r.fill(0.0);
  const int mp = std::max(t.max_partners, 1);
  farray<cplx, 2> from(std::max(kb::npw, 1), mp), to(ng, mp);
  farray<double, 2> u(std::max<long>(nl, 1), mp);
  for (int j = 1; j <= nv; ++j) {
    const int n = listed_of(t, j);
    // A state without partners keeps the zero column set above.
    if (n < 1) continue;
    for (int p = 1; p <= n; ++p)
      for (int g = 1; g <= kb::npw; ++g) from(g, p) = vw.pair_pot(g, p, j);
    // The block is shared by all states, so the coefficients of the previous one are cleared
    // first.
    to.fill(cplx{});
    run_to_grid(fc, n, from.view(), to.view());
    columns_to_real(fc, n, to.view(), u.view());
    for (int p = 1; p <= n; ++p) {
      const int k = t.partner_list(p, j);
      for (long r = 1; r <= nl; ++r) d_r.amp_r(r, j) += u(r, p) * a_r.amp_r(r, k);
    }
  }
  fftback_a_exc(d_r, fc, d);
  free_imat(t);
  free_vww_prod(vw);
  stop_clock(routine);
}

// Screened direct term on localized orbitals. The potential of a pair is expanded in nw basis
// potentials u: its coefficients are the screening matrix times the z of the pair, and its values
// on the points are u times these coefficients. The basis potentials do not depend on the state
// and are transformed once, before the loop.
void direct_w_exc(const exc& a_loc, fft_custom::fft_cus& fc, exc& d) {
  constexpr const char* routine = "direct_w_exc";
  start_clock(routine);
  check_shape(routine, a_loc, d);
  const int nv = a_loc.n_val, nl = fc.nlocal, ng = std::max(fc.npw_custom, 1);
  ii_mat t;
  load_table(t);
  check_table(routine, t, nv);
  bse_z z;
  initialize_bse_z(z);
  read_z(1, t, z);
  const int nw = z.numw_prod;
  // The basis potentials f w_mu as real functions on fc's points.
  const farray<double, 1> f = coulomb_factor(false, gvect::first_nonzero_g);
  farray<cplx, 2> b(std::max(kb::npw, 1), std::max(nw, 1)), bt(ng, std::max(nw, 1));
  b.fill(cplx{});
  bt.fill(cplx{});
  read_basis_vectors(nw, b.view(), routine);
  for (int k = 1; k <= nw; ++k)
    for (int g = 1; g <= kb::npw; ++g) b(g, k) *= f(g);
  mp::mp_barrier(gw_run::world());
  start_clock("direct_w_cft3t");
  run_to_grid(fc, nw, b.view(), bt.view());
  farray<double, 2> u(std::max<long>(nl, 1), std::max(nw, 1));
  u.fill(0.0);
  columns_to_real(fc, nw, bt.view(), u.view());
  stop_clock("direct_w_cft3t");
  // The plane-wave blocks are released before the screening matrix is read, so that they are not
  // held in memory beside it.
  b.deallocate();
  bt.deallocate();

  quasiel::polaw m;
  quasiel::initialize_polaw(m);
  read_bse_screening(nw, m, routine);
  mp::mp_barrier(gw_run::world());
  exc_r a_r, d_r;
  fft_a_exc(a_loc, fc, a_r);
  mp::mp_barrier(gw_run::world());
  d_r.n_r_local = nl;
  d_r.n_val = nv;
  d_r.amp_r = farray<double, 2>(std::max<long>(nl, 1), std::max(nv, 1));
  d_r.amp_r.fill(0.0);

  start_clock("direct_w_dgemv");
  const int mp = std::max(t.max_partners, 1);
  // Sized for the longest partner list and reused for each state; only the first n columns are
  // valid.
  std::vector<double> bz(static_cast<std::size_t>(std::max(nw, 1)) * mp),
      tz(static_cast<std::size_t>(std::max(nw, 1)) * mp),
      pr(static_cast<std::size_t>(std::max<long>(nl, 1)) * mp);
  for (int j = 1; j <= nv; ++j) {
    start_clock("dgemv1");
    int n = 0;
    // Packs the z vectors of the positive entries without gaps: a list 3, 0, 5 fills columns 0 and
    // 1 from p = 1 and p = 3. The loop that uses the products must walk the list in the same order
    // and skip the same entries.
    for (int p = 1; p <= t.max_partners; ++p)
      if (t.partner_list(p, j) > 0) {
        for (int k = 1; k <= nw; ++k) bz[static_cast<std::size_t>(n) * nw + k - 1] = z.z(k, p, j);
        ++n;
      }
    stop_clock("dgemv1");
    // With nw = 0 the leading dimensions would be 0, which CBLAS rejects; such a state gets no
    // contribution.
    if (n > 0 && nw > 0) {
      start_clock("dgemv2");
      // tz = matrix times bz, nw rows by n partners. The factor 0.0 for the output overwrites what
      // the previous state left.
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nw, n, nw, 1.0, m.matrix.data(), nw,
                  bz.data(), nw, 0.0, tz.data(), nw);
      stop_clock("dgemv2");
      if (nl > 0) {
        start_clock("dgemv3");
        // pr = u times tz, one column of nl point values per partner. This product is local to the
        // process, and one without points skips it.
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nl, n, nw, 1.0, u.data(),
                    static_cast<int>(u.extent(1)), tz.data(), nw, 0.0, pr.data(), nl);
        stop_clock("dgemv3");
        start_clock("dgemv4");
        int k = 0;
        for (int p = 1; p <= t.max_partners; ++p) {
          const int jp = t.partner_list(p, j);
          if (jp <= 0) continue;
          // k counts packed columns while p runs over the list, so k advances only for entries
          // that are used.
          const double* col = pr.data() + static_cast<std::size_t>(k) * nl;
          for (long r = 1; r <= nl; ++r) d_r.amp_r(r, j) += col[r - 1] * a_r.amp_r(r, jp);
          ++k;
        }
        stop_clock("dgemv4");
      }
    }
    // Stands outside the conditions so that processes without points reach it as often as the
    // others.
    mp::mp_barrier(gw_run::world());
  }
  stop_clock("direct_w_dgemv");
  quasiel::free_memory_polaw(m);
  free_bse_z(z);
  free_imat(t);
  start_clock("wdirect_fftback");
  fftback_a_exc(d_r, fc, d);
  stop_clock("wdirect_fftback");
  stop_clock(routine);
}

void exc_h_a(const exc& a, exc& h_a, const v_state& v, const v_state_r& v_r, const c_state& c,
             const c_state& c_corr, fft_custom::fft_cus& fc) {
  start_clock("exc_h_a");
  check_shape("exc_h_a", a, h_a);
  const MPI_Comm comm = gw_run::world();
  say_all("Starting exc_h_a subroutine");
  mp::mp_barrier(comm);
  const int npw = a.npw, nv = a.n_val;
  exc dx, xx, vx, wx;
  // The sum at the end reads all four amplitudes even when the flags skip a term, so it relies on
  // allocate_exc returning them zeroed.
  allocate_exc(dx, npw, nv);
  allocate_exc(xx, npw, nv);
  allocate_exc(vx, npw, nv);
  allocate_exc(wx, npw, nv);
  // diago_exc overwrites its argument, and a is needed again by the other terms, hence the copy.
  for (int j = 1; j <= nv; ++j)
    for (int g = 1; g <= npw; ++g) dx.a(g, j) = a.a(g, j);
  diago_exc(dx, v, c, c_corr);
  say_all("Diagonal part computed");
  mp::mp_barrier(comm);
  if (!input.l_rpa) {
    say_all("vg_q read");
    mp::mp_barrier(comm);
    exchange_exc(a, v, v_r, fc, xx);
    say_all("Exchange part computed");
    mp::mp_barrier(comm);
    if (!input.l_lf) {
      exc r;
      allocate_exc(r, npw, nv);
      say_all("DEBUG1");
      // The localized orbitals are w = psi U (U the matrix quasiprep stores, by columns), so the
      // amplitude of the valence state psi_v becomes a U on the w and comes back as d U^T.
      urot_a(a, r, 0);
      say_all("DEBUG2");
      if (input.l_contraction)
        contract_v_apply(r, fc, vx);
      else
        direct_v_exc(r, fc, vx);
      say_all("DEBUG3");
      // The projection must precede the rotation, which puts its result into r; r.a then replaces
      // vx.a.
      pc_operator_exc(vx, v, 1);
      say_all("DEBUG4");
      urot_a(vx, r, 1);
      vx.a = r.a;
      say_all("DEBUG5");
      mp::mp_barrier(comm);
      say_all("After direct_v_exc");
      if (!input.l_tdhf) {
        // r now holds the finished bare term, so the amplitude has to be rotated again before the
        // screened one.
        urot_a(a, r, 0);
        say_all("Before direct_W_exc");
        if (input.l_contraction)
          contract_w_apply(r, fc, wx);
        else
          direct_w_exc(r, fc, wx);
        pc_operator_exc(wx, v, 1);
        urot_a(wx, r, 1);
        wx.a = r.a;
        mp::mp_barrier(comm);
        say_all("After direct_W_exc");
      }
    }
  }
  // With dx = 5, vx = 1, wx = 0.5 and xx = 0.25 an element becomes 5 - 1 - 0.5 + 0.5 = 4.
  for (int j = 1; j <= nv; ++j)
    for (int g = 1; g <= npw; ++g)
      h_a.a(g, j) = dx.a(g, j) - vx.a(g, j) - wx.a(g, j) + 2.0 * xx.a(g, j);
  stop_clock("exc_h_a");
  for (const char* label :
       {"exc_h_a", "diago_exc", "exchange_exc", "direct_v_exc", "direct_w_contract",
        "wdirect_fftback", "contract_w_dgemv", "direct_v_contract", "d_v_fft"})
    print_clock(label);
}

}  // namespace sorvane::bse
