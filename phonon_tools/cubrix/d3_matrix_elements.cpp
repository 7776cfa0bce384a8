/*
 * Adds to the third-order tensor the terms built from response wavefunctions and densities that
 * earlier steps left in the work files. dpsidvdpsi puts a perturbing potential between two
 * responses, dpsidpsidv combines overlaps of two responses with stored potential products, and
 * drhod2v contracts each response density with the second derivative of the ionic potential. Sums
 * over plane waves run within a pool and sums over k points across pools, and both are complete
 * before d3dyn is touched, because d3dyn already holds finished terms. The plane-wave lists are
 * read sequentially from "igk", so each pass over the pairs rewinds that unit and reads all
 * records in the order of write_igk.
 */
#include "phonon_tools/cubrix/d3_matrix_elements.hpp"

#include <cblas.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/smearing.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon_tools/cubrix/d3_files.hpp"
#include "phonon_tools/cubrix/d3_products.hpp"
#include "phonon_tools/cubrix/d3_response.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace dc = d3com;
namespace ud = units_d3;
constexpr double tpi = 2.0 * std::numbers::pi;

bool reduce(MPI_Comm comm) { return comm != MPI_COMM_NULL && mp::mp_size(comm) > 1; }

// The ten monomials of degree up to two: 0 is 1, 1..3 K_i, 4..9 K_i K_j (i <= j).
constexpr int pair_index(int i, int j) {
  // Examples: (1, 2) gives 4 + 1 = 5, (2, 3) gives 7 + 1 = 8, and (3, 1) is swapped to (1, 3) and
  // gives 6.
  if (i > j) return pair_index(j, i);
  constexpr int first[4] = {0, 4, 7, 9};  // K_1 K_1, K_2 K_2, K_3 K_3
  return first[i] + (j - i);
}
// A 0 means no factor. The order must agree with pair_index: entry 5 is K_1 K_2, as pair_index(1,
// 2) says.
constexpr std::array<std::array<int, 2>, 10> factors = {
    {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 3}}};

// proj(h, 10 (b - 1) + m + 1) = <beta_h| monomial m of tpiba (x + G) times band b>.
void monomial_projections(int npw, fview<const int, 1> igk, const std::array<double, 3>& x,
                          fview<const cplx, 2> psi, fview<const cplx, 2> vkb, int nbnd,
                          farray<cplx, 2>& side, farray<cplx, 2>& proj) {
  const int nkb = uspp::nkb, ncol = 10 * nbnd;
  const long npwx = psi.extent(1);
  // The buffers grow when needed and are otherwise reused from call to call. They may therefore be
  // larger than this call needs, which is why the matrix product takes its leading dimensions from
  // the arrays.
  if (!side.allocated() || side.extent(1) < npwx || side.extent(2) < ncol)
    side = farray<cplx, 2>(npwx, ncol);
  if (!proj.allocated() || proj.extent(1) < nkb || proj.extent(2) < ncol)
    proj = farray<cplx, 2>(nkb, ncol);
  const double tpiba = cell_base::tpiba;
  for (int b = 1; b <= nbnd; ++b)
    for (int m = 0; m < 10; ++m) {
      // Band 2 with monomial 5 goes to column 10 * 1 + 5 + 1 = 16.
      const int col = 10 * (b - 1) + m + 1;
      for (int ig = 1; ig <= npw; ++ig) {
        double c = 1.0;
        for (int dir : factors[m])
          if (dir != 0) c *= tpiba * (x[dir - 1] + gvect::g(dir, igk(ig)));
        side(ig, col) = c * psi(ig, b);
      }
    }
  const cplx one = 1.0, zero = 0.0;
  // A process without plane waves still takes part in the later sum over the pool, so its
  // projections are set to zero rather than left with the values of an earlier call.
  if (npw > 0)
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nkb, ncol, npw, &one, vkb.data(),
                static_cast<int>(vkb.extent(1)), side.data(), static_cast<int>(side.extent(1)),
                &zero, proj.data(), static_cast<int>(proj.extent(1)));
  else
    for (int c = 1; c <= ncol; ++c)
      for (int h = 1; h <= nkb; ++h) proj(h, c) = 0.0;
}

// One record of the plane-wave list file of cubrix; a failed read is fatal.
void read_igk(int& n, farray<int, 1>& igk, const char* routine, const char* what) {
  const int ios = file_units::read_items(ud::iuigk, n, igk);
  if (ios != file_units::ios_ok) errore(routine, what, std::abs(ios));
}

bool metal() { return band_set::degauss != 0.0; }

// The smeared occupation theta(e) and delta(e) = -d theta/de at the run's Fermi energy.
double theta_of(double e) {
  // Divides by the smearing width, so this and delta_of may be called for metals only.
  return wgauss((scf_state::energy_terms.fermi - e) / band_set::degauss, band_set::smearing_kind);
}
double delta_of(double e) {
  const double d = band_set::degauss;
  // The chain rule gives the second division by d: theta depends on (fermi - e) / d, so -d
  // theta/de is the broadened delta over d.
  return w0gauss((scf_state::energy_terms.fermi - e) / d, band_set::smearing_kind) / d;
}

// theta(i) of the bands of k-list entry ik (metals), 1 for an insulator.
void band_weights(int ik, farray<double, 1>& theta) {
  for (int b = 1; b <= band_set::nbnd; ++b)
    theta(b) = metal() ? theta_of(band_set::et(b, ik)) : 1.0;
}

std::array<double, 3> kvec(int ik) {
  return {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
}

// The k point of pair ik (its weight and bands) and its k+q partner.
int ikk_of(int ik) { return qpoint::ikks(ik); }
int ikq_of(int ik) { return qpoint::ikqs(ik); }

// The response wavefunctions of mode nu at pair ik from unit.
void read_dwf(farray<cplx, 2>& buf, int unit, int nu, int ik) {
  // The pair index runs fastest: with 4 pairs, mode 3 at pair 2 is record 2 * 4 + 2 = 10. The
  // product files read through lrpdqvp run the other way, with the mode fastest.
  io_files::davcio(buf, ud::lrdwf, unit, (nu - 1) * dc::nkpair + ik, -1);
}

// a(i, j) = <x_i|y_j> over the npwx rows (zero beyond the plane waves), summed over the pool.
void overlaps(const farray<cplx, 2>& x, const farray<cplx, 2>& y, int nbnd, farray<cplx, 2>& a) {
  const cplx one = 1.0, zero = 0.0;
  const int rows = static_cast<int>(x.extent(1));
  cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, nbnd, rows, &one, x.data(), rows,
              y.data(), rows, &zero, a.data(), static_cast<int>(a.extent(1)));
  if (reduce(mp_pools::pool_comm)) mp::mp_sum(a, mp_pools::pool_comm);
}

// d3dyn and the partial tensor += d1 + d2 + d3 (or the cyclic sum of d1 in the all-modes
// case), after the sums over the pools.
void add_terms(farray<cplx, 3>& d1, farray<cplx, 3>& d2, farray<cplx, 3>& d3,
               farray<cplx, 3>& aux) {
  const int n = dc::nmodes;
  const bool all = dc::all_modes_gamma;
  // Each pool has summed its own k points only. The sum over pools must come before the addition
  // below, otherwise what d3dyn already holds would differ between pools.
  if (reduce(mp_pools::pool_cross_comm)) {
    mp::mp_sum(d1, mp_pools::pool_cross_comm);
    if (!all) {
      mp::mp_sum(d2, mp_pools::pool_cross_comm);
      mp::mp_sum(d3, mp_pools::pool_cross_comm);
    }
  }
  for (int k = 1; k <= n; ++k)
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        // In the all-modes case element (1, 2, 3) receives d1(1, 2, 3) + d1(2, 3, 1) + d1(3, 1,
        // 2); d2 and d3 are not filled then.
        const cplx t =
            all ? d1(i, j, k) + d1(j, k, i) + d1(k, i, j) : d1(i, j, k) + d2(i, j, k) + d3(i, j, k);
        dc::d3dyn(i, j, k) += t;
        aux(i, j, k) += t;
      }
}

// sum_b theta(b) <x_b|y_b> over the first npw plane waves. Insulators (theta = 1) sum every band
// and plane wave in one accumulation.
cplx weighted_dot(const farray<cplx, 2>& x, const farray<cplx, 2>& y, int npw, int nbnd,
                  bool smeared, const farray<double, 1>& theta) {
  // The result covers this process's plane waves only; the callers sum it over the pool.
  cplx t = 0.0;
  for (int b = 1; b <= nbnd; ++b) {
    if (!smeared) {
      for (int ig = 1; ig <= npw; ++ig) t += std::conj(x(ig, b)) * y(ig, b);
      continue;
    }
    cplx tb = 0.0;
    for (int ig = 1; ig <= npw; ++ig) tb += std::conj(x(ig, b)) * y(ig, b);
    t += theta(b) * tb;
  }
  return t;
}

}  // namespace

void d2v_local(fview<const cplx, 1> fg, const std::array<double, 3>& x, fview<const double, 2> v,
               bool conjugate, fview<cplx, 2> w, bool print) {
  // The vectors k below are in units of tpiba, so two of them bring the factor tpiba squared.
  const double fac = cell_base::tpiba * cell_base::tpiba * cell_base::omega;
  const auto& g = gvect::g;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    // Each atom fills only its own 3 x 3 block: the potential is a sum over atoms, and a second
    // derivative with respect to two different atoms vanishes.
    cplx block[3][3] = {};
    for (int ig = 1; ig <= gvect::ngm; ++ig) {
      double arg = 0.0;
      double k[3];
      for (int i = 0; i < 3; ++i) {
        k[i] = x[i] + g(i + 1, ig);
        arg += k[i] * ions_base::tau(i + 1, na);
      }
      // Positions and wave vectors are in reciprocal units to each other, so their product needs
      // only the factor 2 pi to become a phase.
      const cplx f = fac * v(ig, nt) * std::polar(1.0, tpi * arg) * fg(ig);
      for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a) block[a][b] += k[a] * k[b] * f;
    }
    for (int b = 1; b <= 3; ++b)
      for (int a = 1; a <= 3; ++a) {
        const cplx s = block[a - 1][b - 1];
        // Differentiating the phase twice gives i squared, hence the subtraction. The conjugate is
        // taken of the finished sum, and w is added to, not reset.
        w(3 * (na - 1) + a, 3 * (na - 1) + b) -= conjugate ? std::conj(s) : s;
      }
    if (print) {
      const int u = io_roles.out_unit;
      listio::writel(u, na);
      for (int a = 1; a <= 3; ++a) {
        const int i = 3 * (na - 1) + a, j = 3 * (na - 1);
        edit::writef(u, "(3(2f10.6,2x))", w(i, j + 1).real(), w(i, j + 1).imag(),
                     w(i, j + 2).real(), w(i, j + 2).imag(), w(i, j + 3).real(),
                     w(i, j + 3).imag());
      }
    }
  }
}

void d2v_nonlocal(int npw, fview<const int, 1> igk, const std::array<double, 3>& xk,
                  fview<const cplx, 2> psi, fview<const cplx, 2> vkb, int npwq,
                  fview<const int, 1> igkq, const std::array<double, 3>& xkq,
                  fview<const cplx, 2> dpsi, fview<const cplx, 2> vkbq, int nbnd, double wk,
                  bool conjugate, MPI_Comm comm, d2v_work& work, fview<cplx, 2> w) {
  if (uspp::nkb == 0 || nbnd == 0) return;
  // Both calls share the scratch array work.side; the second overwrites it, and only the two
  // projection arrays are needed afterwards.
  monomial_projections(npw, igk, xk, psi, vkb, nbnd, work.side, work.proj_psi);
  monomial_projections(npwq, igkq, xkq, dpsi, vkbq, nbnd, work.side, work.proj_dpsi);
  if (reduce(comm)) {
    // The sum is limited to the columns in use, since the arrays may be wider from an earlier
    // call. It has to precede the products below: a product of partial sums is not the partial sum
    // of products.
    mp::mp_sum(work.proj_psi.view().columns(1, 10 * nbnd), comm);
    mp::mp_sum(work.proj_dpsi.view().columns(1, 10 * nbnd), comm);
  }
  const auto& p = work.proj_psi;
  const auto& d = work.proj_dpsi;
  // d^2/dtau_al dtau_be <psi|beta_h><beta_h'|dpsi> with d beta/dtau = -i K beta:
  // <A_al psi|beta><beta|A_be dpsi> + <A_be psi|beta><beta|A_al dpsi>
  //   - <A_al A_be psi|beta><beta|dpsi> - <psi|beta><beta|A_al A_be dpsi>.
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    // Projectors are numbered through all atoms, and off is the count that comes before those of
    // atom na.
    const int off = uspp::indv_ijkb0(na);
    for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
      for (int jh = 1; jh <= uspp_param::nh(nt); ++jh) {
        const double dij = uspp::dvan(ih, jh, nt);
        if (dij == 0.0) continue;
        const int h1 = off + ih, h2 = off + jh;
        for (int b = 1; b <= nbnd; ++b) {
          // Column c0 holds the plain projection, c0 + 1 to c0 + 3 those with one factor K, and c0
          // + 4 to c0 + 9 those with two, which is where pair_index points.
          const int c0 = 10 * (b - 1) + 1;
          const double f = 2.0 * wk * dij;
          for (int be = 1; be <= 3; ++be)
            for (int al = 1; al <= 3; ++al) {
              const int ab = pair_index(al, be);
              const cplx s = std::conj(p(h1, c0 + al)) * d(h2, c0 + be) +
                             std::conj(p(h1, c0 + be)) * d(h2, c0 + al) -
                             std::conj(p(h1, c0 + ab)) * d(h2, c0) -
                             std::conj(p(h1, c0)) * d(h2, c0 + ab);
              w(3 * (na - 1) + al, 3 * (na - 1) + be) += f * (conjugate ? std::conj(s) : s);
            }
        }
      }
  }
}

// Binds the program's own routines for building a perturbing potential and applying it. dpsidvdpsi
// reaches both only through this structure, so a caller can supply others.
d3_potential_ops d3_default_potential_ops() {
  d3_potential_ops ops;
  ops.potential = [](int nu, fview<cplx, 1> dv, const std::array<double, 3>& x) {
    dvscf(nu, dv, x);
  };
  ops.apply = [](int nu, const std::array<double, 3>& x, fview<const cplx, 1> dv,
                 fview<const cplx, 2> b_x, fview<const cplx, 2> b_y, int npw,
                 fview<const int, 1> igk, int npwq, fview<const int, 1> igkq,
                 fview<const cplx, 2> psi, fview<cplx, 2> out) {
    dvdpsi(nu, x, dv, b_x, b_y, npw, igk, npwq, igkq, psi, out);
  };
  return ops;
}

void dpsidvdpsi(int nu0) { dpsidvdpsi(nu0, d3_default_potential_ops()); }

// Computes the terms with one potential between two responses, for the q = 0 mode nu0. The first
// loop places the potential of nu0 between two responses of q; the second places a potential of q
// between the q = 0 response and a response of q, and is left out when the cyclic sum in add_terms
// supplies those terms. The result also goes to d3dyn_aux5.
void dpsidvdpsi(int nu0, const d3_potential_ops& ops) {
  const int n = dc::nmodes, nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  farray<double, 1> theta(nbnd);
  const bool smeared = metal();
  const bool all = dc::all_modes_gamma;
  const std::array<double, 3> zero{0.0, 0.0, 0.0};
  farray<cplx, 3> d1(n, n, n), d2(n, n, n), d3(n, n, n);
  // The potential array is sized for the larger of the dense and the smooth grid, so it can hold
  // either.
  const int nnr = std::max(fft_base::dfft_dense.nnr, fft_base::dffts.nnr);
  farray<cplx, 1> dv0(nnr);
  ops.potential(nu0, dv0.view(), zero);
  farray<cplx, 2> dpsi(npwx, nbnd), dvpsi(npwx, nbnd), buf(npwx, nbnd);
  farray<int, 1> igk(npwx), igkq(npwx);
  farray<cplx, 1> s(n);
  const char* msg = "reading iunigk-iunigkq";

  // The q = 0 potential between two responses of modes of q, both at k+q.
  file_units::rewind(ud::iuigk);
  for (int ik = 1; ik <= dc::nkpair; ++ik) {
    int npwq = 0;
    read_igk(npwq, igkq, "dpsidvdpsi", msg);
    // The k record just read is overwritten by that of k+q, the only one this loop uses; it still
    // has to be read to reach the next.
    if (!dc::lgamma) read_igk(npwq, igkq, "dpsidvdpsi", msg);
    const int ikk = ikk_of(ik), ikq = ikq_of(ik);
    if (uspp::nkb > 0) init_us_2(npwq, igkq.view(), kvec(ikq), uspp::vkb.view());
    // Weight and occupations belong to the k point of the pair, even though both responses live at
    // k+q.
    const double wk = kpoint_set::wk(ikk);
    band_weights(ikk, theta);
    for (int nui = 1; nui <= n; ++nui) {
      read_dwf(dpsi, ud::iudqwf, nui, ik);
      dvpsi.fill(cplx{});
      // A potential with q = 0 leaves the wave vector unchanged, so the projectors and plane-wave
      // list of k+q serve on both sides.
      ops.apply(nu0, zero, dv0.view(), uspp::vkb.view(), uspp::vkb.view(), npwq, igkq.view(), npwq,
                igkq.view(), dpsi.view(), dvpsi.view());
      for (int nuj = 1; nuj <= n; ++nuj) {
        read_dwf(buf, ud::iudqwf, nuj, ik);
        s(nuj) = 2.0 * wk * weighted_dot(buf, dvpsi, npwq, nbnd, smeared, theta);
      }
      // Summing the whole vector takes one reduction per mode nui instead of one per pair of
      // modes.
      if (reduce(mp_pools::pool_comm)) mp::mp_sum(s, mp_pools::pool_comm);
      for (int nuj = 1; nuj <= n; ++nuj) d1(nu0, nuj, nui) += s(nuj);
    }
  }

  // The potentials of the modes of q on the q = 0 response at k, against the responses of q.
  if (!all) {
    // Every potential first: the density reads are collective and the pools may hold
    // different numbers of pairs.
    farray<cplx, 2> dvq(nnr, n);
    for (int nu = 1; nu <= n; ++nu) ops.potential(nu, dvq.column(nu), dc::xq);
    file_units::rewind(ud::iuigk);
    for (int ik = 1; ik <= dc::nkpair; ++ik) {
      int npw = 0, npwq = 0;
      read_igk(npw, igk, "dpsidvdpsi", msg);
      if (!dc::lgamma) {
        read_igk(npwq, igkq, "dpsidvdpsi", msg);
      } else {
        npwq = npw;
        // With q zero there is no second record, so the list of k is copied for use as that of
        // k+q.
        for (int ig = 1; ig <= npwx; ++ig) igkq(ig) = igk(ig);
      }
      const int ikk = ikk_of(ik), ikq = ikq_of(ik);
      // The projectors at k need an array of their own, because uspp::vkb holds those at k+q and
      // the potential is applied with both at once.
      auto& vkb0 = *dc::vkb_q0;
      if (uspp::nkb > 0) {
        init_us_2(npw, igk.view(), kvec(ikk), vkb0.view());
        init_us_2(npwq, igkq.view(), kvec(ikq), uspp::vkb.view());
      }
      const double wk = kpoint_set::wk(ikk);
      band_weights(ikk, theta);
      read_dwf(dpsi, ud::iudwf, nu0, ik);
      for (int nu = 1; nu <= n; ++nu) {
        dvpsi.fill(cplx{});
        ops.apply(nu, dc::xq, dvq.column(nu), vkb0.view(), uspp::vkb.view(), npw, igk.view(), npwq,
                  igkq.view(), dpsi.view(), dvpsi.view());
        for (int nuj = 1; nuj <= n; ++nuj) {
          read_dwf(buf, ud::iudqwf, nuj, ik);
          s(nuj) = 2.0 * wk * weighted_dot(dvpsi, buf, npwq, nbnd, smeared, theta);
        }
        if (reduce(mp_pools::pool_comm)) mp::mp_sum(s, mp_pools::pool_comm);
        for (int nuj = 1; nuj <= n; ++nuj) {
          d2(nu0, nu, nuj) += s(nuj);
          // The term with the two modes of q exchanged is the complex conjugate, so one product
          // fills two places: with nu = 2 and nuj = 5, s goes to d2(nu0, 2, 5) and its conjugate
          // to d3(nu0, 5, 2).
          d3(nu0, nuj, nu) += std::conj(s(nuj));
        }
      }
    }
  }
  add_terms(d1, d2, d3, dc::d3dyn_aux5);
}

// Computes the terms in which the overlap of two responses multiplies a stored matrix element of
// the third perturbation. For every pair of modes the overlap comes first, then coefficients,
// which for metals mixes in the "pv" records and occupations, and then contract with each product
// record. The result also goes to d3dyn_aux6.
void dpsidpsidv() {
  const int n = dc::nmodes, nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  const bool all = dc::all_modes_gamma, smeared = metal();
  farray<cplx, 3> d1(n, n, n), d2(n, n, n), d3(n, n, n);
  farray<cplx, 2> dpsi(npwx, nbnd), buf(npwx, nbnd), ov(nbnd, nbnd), pv(nbnd, nbnd);
  // Metals: the coefficients c_ij from the "pv" records va (i, j) and vb (j, i) and the
  // occupations of the two sides (energies ea at k, eb at the other side).
  farray<cplx, 2> va(nbnd, nbnd), vb(nbnd, nbnd), c(nbnd, nbnd);
  farray<double, 1> th_k(nbnd), th_kq(nbnd), de_k(nbnd);
  auto read_pv = [&](farray<cplx, 2>& v, int unit, int a, int b, int ik) {
    io_files::davcio(v, ud::lrdpdvp, unit, pv_record(a, b, ik, n), -1);
  };
  // Needs ov, va and vb for the current pair of modes, and must run before contract. For an
  // insulator it does nothing and contract uses the overlap itself with a minus sign.
  auto coefficients = [&](int ikk, int ikb, const farray<double, 1>& th_b) {
    if (!smeared) return;
    for (int j = 1; j <= nbnd; ++j)
      for (int i = 1; i <= nbnd; ++i) {
        const double diff = band_set::et(i, ikk) - band_set::et(j, ikb);
        // The general form divides by the energy difference. For bands closer than 1e-5 it is
        // replaced by its limit, in which the difference quotient of the occupations becomes
        // -delta and the overlap appears explicitly.
        c(i, j) = std::abs(diff) <= 1.0e-5
                      ? -de_k(i) * va(i, j) - th_k(i) * ov(i, j)
                      : (th_k(i) * va(i, j) - th_b(j) * std::conj(vb(j, i))) / diff;
      }
  };
  // 2 wk sum_ij c_ij P(j, i).
  auto contract = [&](double wk) {
    cplx x = 0.0;
    for (int i = 1; i <= nbnd; ++i)
      for (int j = 1; j <= nbnd; ++j) {
        if (smeared)
          x += c(i, j) * pv(j, i);
        else
          x -= ov(i, j) * pv(j, i);
      }
    return 2.0 * wk * x;
  };
  auto read_p = [&](int unit, int ik, int tau) {
    // The mode runs fastest here: with 6 modes, pair 3 and mode 2 are record 2 * 6 + 2 = 14.
    io_files::davcio(pv, ud::lrpdqvp, unit, (ik - 1) * n + tau, -1);
  };
  for (int ik = 1; ik <= dc::nkpair; ++ik) {
    const int ikk = ikk_of(ik), ikq = ikq_of(ik);
    const double wk = kpoint_set::wk(ikk);
    if (smeared)
      for (int b = 1; b <= nbnd; ++b) {
        th_k(b) = theta_of(band_set::et(b, ikk));
        th_kq(b) = theta_of(band_set::et(b, ikq));
        de_k(b) = delta_of(band_set::et(b, ikk));
      }
    for (int nu = 1; nu <= n; ++nu) {
      read_dwf(dpsi, ud::iudqwf, nu, ik);
      for (int mu = 1; mu <= n; ++mu) {
        read_dwf(buf, ud::iudqwf, mu, ik);
        overlaps(dpsi, buf, nbnd, ov);
        if (smeared) {
          read_pv(va, ud::iudpdvp_1, nu, mu, ik);
          // The partner record has the two modes exchanged, matching the transposed and conjugated
          // vb(j, i) in coefficients.
          read_pv(vb, ud::iudpdvp_1, mu, nu, ik);
        }
        coefficients(ikk, ikk, th_k);
        for (int tau = 1; tau <= n; ++tau) {
          if (!dc::q0mode(tau)) continue;
          read_p(ud::iupd0vp, ik, tau);
          // The mode with q = 0 is the first index of the tensor in every term, although it is the
          // innermost loop here.
          d1(tau, nu, mu) += contract(wk);
        }
      }
    }
    // The cyclic sum in add_terms takes the place of the second group in the all-modes case.
    if (all) continue;
    for (int nu = 1; nu <= n; ++nu) {
      read_dwf(buf, ud::iudqwf, nu, ik);
      for (int mu = 1; mu <= n; ++mu) {
        if (!dc::q0mode(mu)) continue;
        read_dwf(dpsi, ud::iud0qwf, mu, ik);
        overlaps(buf, dpsi, nbnd, ov);
        if (smeared) {
          read_pv(va, ud::iudpdvp_2, nu, mu, ik);
          read_pv(vb, ud::iudpdvp_3, mu, nu, ik);
        }
        // The two sides now lie at k and k+q, so the second energies and occupations come from the
        // k+q entry.
        coefficients(ikk, ikq, th_kq);
        for (int tau = 1; tau <= n; ++tau) {
          read_p(ud::iupdqvp, ik, tau);
          const cplx x = contract(wk);
          d2(mu, nu, tau) += x;
          d3(mu, tau, nu) += std::conj(x);
        }
      }
    }
  }
  add_terms(d1, d2, d3, dc::d3dyn_aux6);
}

// Turns a stored response of a metal into the one weighted by occupations, in place. psi are the
// bands at kq in which the correction is expanded, and p(j, i) is the perturbation between band j
// at kq and band i at kk. dpsi must be freshly read, since a second call would weight it again.
void dpsi_corr(fview<const cplx, 2> psi, fview<const cplx, 2> p, int kk, int kq, int nu, int npw,
               fview<cplx, 2> dpsi) {
  const int nbnd = band_set::nbnd;
  farray<double, 1> th(nbnd);
  for (int i = 1; i <= nbnd; ++i) {
    th(i) = theta_of(band_set::et(i, kk));
    // The scaling covers only the stored response, so it has to be finished before the loops below
    // add terms that carry their own occupation factors.
    for (int g = 1; g <= npw; ++g) dpsi(g, i) *= th(i);
  }
  for (int i = 1; i <= nbnd; ++i) {
    const double ei = band_set::et(i, kk);
    for (int j = 1; j <= nbnd; ++j) {
      const double ej = band_set::et(j, kq), diff = ei - ej;
      // Occupations 0.4 and 0.6 with an energy difference of 0.02 give w = -0.2 / 0.02 = -10. For
      // nearly equal energies the quotient would lose all its digits, so its limit, the derivative
      // -delta, is used.
      const double w = std::abs(diff) > 1.0e-5 ? (th(i) - theta_of(ej)) / diff : -delta_of(ei);
      const cplx f = 0.5 * w * p(j, i);
      for (int g = 1; g <= npw; ++g) dpsi(g, i) += f * psi(g, j);
    }
  }
  // The shift of the Fermi energy enters only when both sides are the same k point. ef_sh must
  // already be loaded, which drhod2v does by calling read_ef first.
  if (kq != kk) return;
  for (int i = 1; i <= control_lr::nbnd_occ(kk); ++i) {
    const double f = 0.5 * dc::ef_sh(nu) * delta_of(band_set::et(i, kk));
    for (int g = 1; g <= npw; ++g) dpsi(g, i) += f * psi(g, i);
  }
}

// Contracts the density response of the q = 0 mode nu0 with the second derivative of the ionic
// potential. The matrix w is first built for displacements of single atoms along x, y and z, and
// turned into the pattern basis only after all sums.
void d0rhod2v(int nu0, fview<const cplx, 1> drho) {
  const int n = dc::nmodes, nat = ions_base::nat, nbnd = band_set::nbnd;
  const int npwx = kpoint_basis::npwx;
  farray<cplx, 2> w(n, n);
  // Local part, on the first pool only (the sum over the pools counts it once).
  if (mp_pools::pool_index == 0) {
    // The transform works in place, so it is given a copy and the caller's density stays as it
    // was.
    std::vector<cplx> aux(drho.data(), drho.data() + drho.size());
    fwfft_x("Dense", aux, fft_base::dfft_dense);
    farray<cplx, 1> work0(std::max(gvect::ngm, 1));
    // nl counts grid positions from 1 and the vector from 0.
    for (int ig = 1; ig <= gvect::ngm; ++ig) work0(ig) = aux[gvect::nl(ig) - 1];
    d2v_local(work0.view(), {0.0, 0.0, 0.0}, dc::vloc_q0->view(), false, w.view(), true);
    // This sum has to come before the non-local part is added: d2v_nonlocal already reduces its
    // projections over the pool, and summing its result again would count it once per process.
    if (reduce(mp_pools::pool_comm)) mp::mp_sum(w, mp_pools::pool_comm);
  }
  // Non-local part between the bands at k and the q = 0 response at k.
  farray<int, 1> igk(npwx), igkq(npwx);
  farray<cplx, 2> dpsi(npwx, nbnd);
  auto& evc = wavefunctions_module::evc;
  auto& vkb0 = *dc::vkb_q0;
  d2v_work work;
  file_units::rewind(ud::iuigk);
  for (int ik = 1; ik <= dc::nkpair; ++ik) {
    int npw = 0, npwq = 0;
    read_igk(npw, igk, "d0rhod2v", "reading igk");
    // The k+q list is not needed here and is read only to move on to the record of the next pair.
    if (!dc::lgamma) read_igk(npwq, igkq, "d0rhod2v", "reading igkq");
    const int ikk = ikk_of(ik);
    io_files::davcio(evc, ud::lrwfc, ud::iuwfc, ikk, -1);
    if (uspp::nkb > 0) init_us_2(npw, igk.view(), kvec(ikk), vkb0.view());
    read_dwf(dpsi, ud::iudwf, nu0, ik);
    if (metal()) {
      io_files::davcio(dc::psidqvpsi, ud::lrpdqvp, ud::iupd0vp, (ik - 1) * n + nu0, -1);
      dpsi_corr(evc.view(), dc::psidqvpsi.view(), ikk, ikk, nu0, npw, dpsi.view());
    }
    d2v_nonlocal(npw, igk.view(), kvec(ikk), evc.view(), vkb0.view(), npw, igk.view(), kvec(ikk),
                 dpsi.view(), vkb0.view(), nbnd, kpoint_set::wk(ikk), false, mp_pools::pool_comm,
                 work, w.view());
  }
  if (reduce(mp_pools::pool_cross_comm)) mp::mp_sum(w, mp_pools::pool_cross_comm);
  const auto& u = modes::u;
  for (int b = 1; b <= n; ++b)
    for (int a = 1; a <= n; ++a) {
      // Change of basis with the conjugated pattern on the left. Direction 1 of atom 2 is row 3 *
      // 1 + 1 = 4, and the sum stays within one atom because w has no elements between different
      // atoms.
      cplx t = 0.0;
      for (int at = 1; at <= nat; ++at)
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i)
            t += std::conj(u(3 * (at - 1) + i, a)) * w(3 * (at - 1) + i, 3 * (at - 1) + j) *
                 u(3 * (at - 1) + j, b);
      dc::d3dyn(nu0, a, b) += t;
      // drhod2v does not call dqrhod2v in the all-modes case, so the two other placements of the
      // mode that carries the density are filled here by cyclic exchange.
      if (dc::all_modes_gamma) {
        dc::d3dyn(b, nu0, a) += t;
        dc::d3dyn(a, b, nu0) += t;
      }
    }
}

// Counterpart of d0rhod2v for a response of q: the local part uses the potential at q, and the
// non-local part joins the bands at k to the response at k+q. Both parts are accumulated as
// complex conjugates.
void dqrhod2v(int nu, fview<const cplx, 1> drho) {
  const int n = dc::nmodes, nat = ions_base::nat, nbnd = band_set::nbnd;
  const int npwx = kpoint_basis::npwx;
  farray<cplx, 2> w(n, n);
  if (mp_pools::pool_index == 0) {
    std::vector<cplx> aux(drho.data(), drho.data() + drho.size());
    fwfft_x("Dense", aux, fft_base::dfft_dense);
    farray<cplx, 1> work0(std::max(gvect::ngm, 1));
    for (int ig = 1; ig <= gvect::ngm; ++ig) work0(ig) = aux[gvect::nl(ig) - 1];
    d2v_local(work0.view(), dc::xq, eqv::vlocq.view(), true, w.view());
    if (reduce(mp_pools::pool_comm)) mp::mp_sum(w, mp_pools::pool_comm);
  }
  // Non-local part between the bands at k and the response of q at k+q.
  farray<int, 1> igk(npwx), igkq(npwx);
  farray<cplx, 2> dpsi(npwx, nbnd), evq;
  auto& evc = wavefunctions_module::evc;
  auto& vkb0 = *dc::vkb_q0;
  d2v_work work;
  file_units::rewind(ud::iuigk);
  for (int ik = 1; ik <= dc::nkpair; ++ik) {
    int npw = 0, npwq = 0;
    read_igk(npw, igk, "dqrhod2v", "reading igk");
    if (!dc::lgamma) {
      read_igk(npwq, igkq, "dqrhod2v", "reading igkq");
    } else {
      npwq = npw;
      for (int ig = 1; ig <= npwx; ++ig) igkq(ig) = igk(ig);
    }
    const int ikk = ikk_of(ik), ikq = ikq_of(ik);
    io_files::davcio(evc, ud::lrwfc, ud::iuwfc, ikk, -1);
    if (uspp::nkb > 0) {
      init_us_2(npwq, igkq.view(), kvec(ikq), uspp::vkb.view());
      init_us_2(npw, igk.view(), kvec(ikk), vkb0.view());
    }
    read_dwf(dpsi, ud::iudqwf, nu, ik);
    if (metal()) {
      // The bands at k+q are needed only for the metallic correction, so the array is allocated at
      // the first use and then kept for the remaining pairs.
      if (!evq.allocated()) evq = farray<cplx, 2>(npwx, nbnd);
      io_files::davcio(evq, ud::lrwfc, ud::iuwfc, ikq, -1);
      io_files::davcio(dc::psidqvpsi, ud::lrpdqvp, ud::iupdqvp, (ik - 1) * n + nu, -1);
      dpsi_corr(evq.view(), dc::psidqvpsi.view(), ikk, ikq, nu, npwq, dpsi.view());
    }
    d2v_nonlocal(npw, igk.view(), kvec(ikk), evc.view(), vkb0.view(), npwq, igkq.view(), kvec(ikq),
                 dpsi.view(), uspp::vkb.view(), nbnd, kpoint_set::wk(ikk), true,
                 mp_pools::pool_comm, work, w.view());
  }
  if (reduce(mp_pools::pool_cross_comm)) mp::mp_sum(w, mp_pools::pool_cross_comm);
  const auto& u = modes::u;
  const auto& u0 = *dc::u_q0;
  for (int b = 1; b <= n; ++b)
    for (int a = 1; a <= n; ++a) {
      if (!dc::q0mode(a)) continue;
      // The left pattern is not conjugated here, unlike in d0rhod2v, because w already holds the
      // conjugated derivative.
      cplx t = 0.0;
      for (int at = 1; at <= nat; ++at)
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i)
            t += u0(3 * (at - 1) + i, a) * w(3 * (at - 1) + i, 3 * (at - 1) + j) *
                 u(3 * (at - 1) + j, b);
      dc::d3dyn(a, nu, b) += t;
      // Exchanging the two modes of q conjugates the value, so one contraction serves both
      // placements; for b equal to nu the same element receives t and its conjugate.
      dc::d3dyn(a, b, nu) += std::conj(t);
    }
}

// Drives both contractions, one response density at a time. The Fermi-energy shifts are loaded
// first because dpsi_corr uses them for metals.
void drhod2v() {
  read_ef();
  const int n = dc::nmodes;
  farray<cplx, 1> drho(fft_base::dfft_dense.nnr);
  // The span and the array share storage, so each read through buf refills the density that is
  // passed on as drho.
  const std::span<cplx> buf(drho.data(), static_cast<std::size_t>(drho.size()));
  if (!dc::all_modes_gamma)
    for (int nu = 1; nu <= n; ++nu) {
      davcio_drho2(buf, ud::lrdrho, ud::iudrho, nu, -1);
      dqrhod2v(nu, drho.view());
    }
  for (int nu = 1; nu <= n; ++nu) {
    // Modes without the q0mode flag are skipped before the read, so their q = 0 density is not
    // loaded.
    if (!dc::q0mode(nu)) continue;
    davcio_drho2(buf, ud::lrdrho, ud::iud0rho, nu, -1);
    d0rhod2v(nu, drho.view());
  }
}

}  // namespace sorvane
