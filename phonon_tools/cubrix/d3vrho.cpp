/*
 * Builds a Cartesian n x n x n tensor of third derivatives from a local and a non-local
 * pseudopotential part, then rotates it to the mode basis. The driver at the end transforms the
 * density to G space for the local part, then loops over k points, feeding bands and projectors to
 * the non-local part. Both parts add into the same work tensor, but the first is a partial sum
 * over this process's G vectors while the second is already complete within the pool. The order of
 * the reductions between them therefore matters.
 */
#include "phonon_tools/cubrix/d3vrho.hpp"

#include <cblas.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "platform/file_units.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;

// The 20 monomials of G up to degree three: 0 is 1, 1..3 G_i, 4..9 G_i G_j (i <= j), 10..19
// G_i G_j G_k (i <= j <= k). mono(i, j, k) with 0 for an absent index.
struct monomials {
  // Position m in this table is also the column offset of the monomial in the work arrays of the
  // non-local part, so the order of the add calls below fixes that layout.
  std::array<std::array<int, 3>, 20> factors{};  // direction indices (1..3, 0 absent)
  // Symmetric lookup: mono(3, 1, 0) and mono(1, 3, 0) both give 6, and mono(2, 1, 3) gives 14.
  int index[4][4][4]{};
  monomials() {
    int m = 0;
    auto add = [&](int i, int j, int k) {
      factors[m] = {i, j, k};
      std::array<int, 3> s{i, j, k};
      // Every ordering of the present indices names the same monomial.
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          for (int c = 0; c < 3; ++c)
            if (a != b && b != c && a != c) index[s[a]][s[b]][s[c]] = m;
      ++m;
    };
    add(0, 0, 0);
    for (int i = 1; i <= 3; ++i) add(i, 0, 0);
    for (int i = 1; i <= 3; ++i)
      for (int j = i; j <= 3; ++j) add(i, j, 0);
    for (int i = 1; i <= 3; ++i)
      for (int j = i; j <= 3; ++j)
        for (int k = j; k <= 3; ++k) add(i, j, k);
  }
  int operator()(int i, int j, int k) const { return index[i][j][k]; }
};
const monomials mono;

// The null test comes first, so the size is only asked of a real communicator.
bool reduce(MPI_Comm comm) { return comm != MPI_COMM_NULL && mp::mp_size(comm) > 1; }

// One record of the plane-wave list file of cubrix; a failed read is fatal.
void read_igk(int& n, farray<int, 1>& igk, const char* what) {
  const int ios = file_units::read_items(units_d3::iuigk, n, igk);
  if (ios != file_units::ios_ok) errore("d3vrho", what, std::abs(ios));
}

}  // namespace

// Contracting one index at a time costs three loops of order n^4 instead of one of order n^6. The
// first two steps need the complete tensor x; only the last one is restricted to the requested
// rows.
void d3_mode_projection(fview<const cplx, 3> x, fview<const cplx, 2> u0, fview<const cplx, 2> u,
                        int first, int last, fview<const bool, 1> q0mode, fview<cplx, 3> out) {
  const int n = static_cast<int>(x.extent(1));
  // Rows that are skipped below must be zero, because the caller sums out over the pools.
  for (int c = 1; c <= n; ++c)
    for (int b = 1; b <= n; ++b)
      for (int a = 1; a <= n; ++a) out(a, b, c) = 0.0;
  // Contracted one index at a time: t1(a, b, tau), t2(a, mu, tau), then the row nu.
  farray<cplx, 3> t1(n, n, n), t2(n, n, n);
  for (int tau = 1; tau <= n; ++tau)
    for (int c = 1; c <= n; ++c) {
      const cplx w = u(c, tau);
      if (w == 0.0) continue;
      for (int b = 1; b <= n; ++b)
        for (int a = 1; a <= n; ++a) t1(a, b, tau) += x(a, b, c) * w;
    }
  for (int tau = 1; tau <= n; ++tau)
    for (int mu = 1; mu <= n; ++mu)
      for (int b = 1; b <= n; ++b) {
        const cplx w = std::conj(u(b, mu));
        if (w == 0.0) continue;
        for (int a = 1; a <= n; ++a) t2(a, mu, tau) += w * t1(a, b, tau);
      }
  for (int nu = first; nu <= last; ++nu) {
    if (!q0mode(nu)) continue;
    for (int tau = 1; tau <= n; ++tau)
      for (int mu = 1; mu <= n; ++mu) {
        cplx s = 0.0;
        for (int a = 1; a <= n; ++a) s += u0(a, nu) * t2(a, mu, tau);
        out(nu, mu, tau) = s;
      }
  }
}

// Only entries with all three indices on one atom are touched. The row number splits into atom and
// direction: nu = 5 gives na = 2 and i = 2.
void d3vrho_local(fview<const cplx, 1> rhog, int first, int last, fview<cplx, 3> wrk) {
  const double tpiba = cell_base::tpiba;
  // One tpiba for each of the three G components, which are stored in units of 2 pi/alat.
  const double fac = tpiba * tpiba * tpiba * cell_base::omega;
  const auto& g = gvect::g;
  for (int nu = first; nu <= last; ++nu) {
    const int na = (nu - 1) / 3 + 1;
    const int i = nu - 3 * (na - 1);
    const int nt = ions_base::ityp(na);
    double block[3][3] = {};
    for (int ig = 1; ig <= gvect::ngm; ++ig) {
      const double arg =
          tpi * (g(1, ig) * ions_base::tau(1, na) + g(2, ig) * ions_base::tau(2, na) +
                 g(3, ig) * ions_base::tau(3, na));
      const double im = (rhog(ig) * cplx(std::cos(arg), std::sin(arg))).imag();
      const double w = fac * local_potential::vloc(gvect::igtongl(ig), nt) * g(i, ig) * im;
      // Drops G = 0 and the vectors with no component along i, which add nothing to the block.
      if (w == 0.0) continue;
      for (int k = 1; k <= 3; ++k)
        for (int j = 1; j <= 3; ++j) block[j - 1][k - 1] += w * g(j, ig) * g(k, ig);
    }
    for (int k = 1; k <= 3; ++k)
      for (int j = 1; j <= 3; ++j)
        wrk(nu, 3 * (na - 1) + j, 3 * (na - 1) + k) += block[j - 1][k - 1];
  }
}

// Since the projections are summed over comm, what is added to wrk is the full contribution of the
// k point on each process of comm; summing wrk over comm afterwards would count it several times.
void d3vrho_nonlocal(int npw, fview<const int, 1> igk, fview<const cplx, 2> evc,
                     fview<const cplx, 2> vkb, int nocc, std::span<const double> wg, MPI_Comm comm,
                     d3vrho_work& work, fview<cplx, 3> wrk) {
  const int nkb = uspp::nkb;
  if (nkb == 0 || nocc == 0) return;
  const long npwx = evc.extent(1);
  const int ncol = 20 * nocc;
  // The arrays only grow, so they can be larger than this k point needs. The matrix product
  // therefore takes its leading dimensions from the extents, not from npw or nkb.
  if (!work.derivs.allocated() || work.derivs.extent(1) < npwx || work.derivs.extent(2) < ncol)
    work.derivs = farray<cplx, 2>(npwx, ncol);
  if (!work.proj.allocated() || work.proj.extent(1) < nkb || work.proj.extent(2) < ncol)
    work.proj = farray<cplx, 2>(nkb, ncol);
  auto& d = work.derivs;
  auto& p = work.proj;
  const double tpiba = cell_base::tpiba;
  // Column 20 (b - 1) + m + 1: monomial m of tpiba G times band b.
  for (int b = 1; b <= nocc; ++b)
    for (int m = 0; m < 20; ++m) {
      const auto& f = mono.factors[m];
      // Band 2 with monomial 3 lands in column 24.
      const int col = 20 * (b - 1) + m + 1;
      for (int ig = 1; ig <= npw; ++ig) {
        // Absent directions are skipped, so monomial 0 keeps c = 1 and its column is the band
        // itself.
        double c = 1.0;
        for (int dir : f)
          if (dir != 0) c *= tpiba * gvect::g(dir, igk(ig));
        d(ig, col) = c * evc(ig, b);
      }
    }
  // proj(h, col) = <beta_h | column col>: one product for every band and monomial.
  const cplx one = 1.0, zero = 0.0;
  // A process without plane waves still has to clear its projections: the array is reused between
  // k points and would otherwise bring old values into the sum below.
  if (npw > 0)
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nkb, ncol, npw, &one, vkb.data(),
                static_cast<int>(vkb.extent(1)), d.data(), static_cast<int>(d.extent(1)), &zero,
                p.data(), static_cast<int>(p.extent(1)));
  else
    for (int c = 1; c <= ncol; ++c)
      for (int h = 1; h <= nkb; ++h) p(h, c) = 0.0;
  if (reduce(comm)) mp::mp_sum(p.view().columns(1, ncol), comm);

  // d^3/dtau_i dtau_j dtau_k of sum_hh' D_hh' conj(f_h) f_h', f_h = <beta_h|psi> (the phase
  // of the projector gives -i tpiba G per derivative): -2 Im of
  // <C|beta><beta|psi> + <A_i|beta><beta|B_jk> + <A_j|beta><beta|B_ik> + <A_k|beta><beta|B_ij>.
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const int off = uspp::indv_ijkb0(na);
    for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
      for (int jh = 1; jh <= uspp_param::nh(nt); ++jh) {
        const double dij = uspp::dvan(ih, jh, nt);
        if (dij == 0.0) continue;
        const int h1 = off + ih, h2 = off + jh;
        for (int b = 1; b <= nocc; ++b) {
          const int c0 = 20 * (b - 1) + 1;
          // The eight terms of the product rule pair up into four and their conjugates, hence the
          // factor 2 and the single imaginary part.
          const double w = 2.0 * dij * wg[b - 1];
          auto pr = [&](int m, int h) { return p(h, c0 + m); };
          for (int k = 1; k <= 3; ++k)
            for (int j = 1; j <= 3; ++j)
              for (int i = 1; i <= 3; ++i) {
                // The lookup accepts indices in any order, so no sorting of i, j, k is needed. For
                // i = j = k = 1 this reads monomials 10, 1, 4 and 0, and the last three terms are
                // equal.
                const cplx s = std::conj(pr(mono(i, j, k), h1)) * pr(0, h2) +
                               std::conj(pr(mono(i, 0, 0), h1)) * pr(mono(j, k, 0), h2) +
                               std::conj(pr(mono(j, 0, 0), h1)) * pr(mono(i, k, 0), h2) +
                               std::conj(pr(mono(k, 0, 0), h1)) * pr(mono(i, j, 0), h2);
                wrk(3 * (na - 1) + i, 3 * (na - 1) + j, 3 * (na - 1) + k) -= w * s.imag();
              }
        }
      }
  }
}

void d3vrho() {
  namespace dc = d3com;
  namespace ud = units_d3;
  const int n = dc::nmodes;
  const auto& dense = fft_base::dfft_dense;
  farray<cplx, 3> wrk(n, n, n), wrk2(n, n, n);

  // The density (first spin component) at the G vectors of this process.
  std::vector<cplx> aux(static_cast<std::size_t>(dense.nnr));
  for (int r = 1; r <= dense.nnr; ++r) aux[r - 1] = scf_state::rho.r_space(r, 1);
  fwfft_x("Dense", aux, dense);
  farray<cplx, 1> rhog(std::max(gvect::ngm, 1));
  // nl is a one-based position in the FFT grid, while aux counts from zero.
  for (int ig = 1; ig <= gvect::ngm; ++ig) rhog(ig) = aux[gvect::nl(ig) - 1];
  d3vrho_local(rhog.view(), dc::mode_first, dc::mode_last, wrk.view());
  // Must come before the k-point loop: the local part is split over the G vectors of the pool,
  // whereas the non-local part added later is already summed there.
  if (reduce(mp_pools::pool_comm)) mp::mp_sum(wrk, mp_pools::pool_comm);

  // Non-local part over the pairs of this pool, at k.
  const int npwx = kpoint_basis::npwx;
  farray<int, 1> igk(npwx), igkq(npwx);
  auto& evc = wavefunctions_module::evc;
  d3vrho_work work;
  file_units::rewind(ud::iuigk);
  for (int ik = 1; ik <= dc::nkpair; ++ik) {
    int npw = 0, npwq = 0;
    read_igk(npw, igk, "reading igk");
    // Not used here, but the record must be read past, or the next pair would take this k+q list
    // for its own k list.
    if (!dc::lgamma) read_igk(npwq, igkq, "reading igkq");
    const int ikk = qpoint::ikks(ik);
    io_files::davcio(evc, ud::lrwfc, ud::iuwfc, ikk, -1);
    const std::array<double, 3> xk{kpoint_set::xk(1, ikk), kpoint_set::xk(2, ikk),
                                   kpoint_set::xk(3, ikk)};
    // The projectors at k are rebuilt in this shared array for each pair, replacing its previous
    // contents.
    auto& vkb0 = *dc::vkb_q0;
    if (uspp::nkb > 0) init_us_2(npw, igk.view(), xk, vkb0.view());
    const int nocc = control_lr::nbnd_occ(ikk);
    d3vrho_nonlocal(npw, igk.view(), evc.view(), vkb0.view(), nocc,
                    std::span<const double>(&band_set::wg(1, ikk), static_cast<std::size_t>(nocc)),
                    mp_pools::pool_comm, work, wrk.view());
  }
  // Joins the local rows and the k points handled by the different pools. The projection mixes all
  // Cartesian rows, so it cannot start from a partial tensor.
  if (reduce(mp_pools::pool_cross_comm)) mp::mp_sum(wrk, mp_pools::pool_cross_comm);

  d3_mode_projection(wrk.view(), dc::u_q0->view(), modes::u.view(), dc::mode_first, dc::mode_last,
                     dc::q0mode.view(), wrk2.view());
  // Each pool has filled only its rows mode_first to mode_last and left the others zero, so the
  // sum assembles the full result.
  if (reduce(mp_pools::pool_cross_comm)) mp::mp_sum(wrk2, mp_pools::pool_cross_comm);
  for (int k = 1; k <= n; ++k)
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        // d3dyn accumulates over the terms of the run, while d3dyn_aux1 is overwritten with this
        // term alone.
        dc::d3dyn(i, j, k) += wrk2(i, j, k);
        dc::d3dyn_aux1(i, j, k) = wrk2(i, j, k);
      }
}

}  // namespace sorvane
