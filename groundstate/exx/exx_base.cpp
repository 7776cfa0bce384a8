/*
 * Sets up what the Fock exchange needs before any band is treated: the q grid with its list of
 * distinct k+q points, a separate FFT grid, the grid images of the symmetry operations and the
 * Coulomb kernel. The results live in the shared variables of the header, so the calls have an
 * order. exx_grid_init settles nqx_total, nkq and max_kq_length; exx_fft_create reads
 * max_kq_length, and exx_set_symm needs both the list and the finished grid. exx_div_check takes
 * nqx1..3 for a truncated kernel and sets the switches that exx_divergence and g2_convolution
 * consult.
 */
#include "groundstate/exx/exx_base.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/stick_set.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::exx {

namespace {

using vec3 = std::array<double, 3>;
constexpr double pi = std::numbers::pi;
constexpr double fpi = 4.0 * std::numbers::pi;
constexpr double e2 = 2.0;

int out() { return io_roles.out_unit; }

// Crystal coordinates (in units of the reciprocal vectors) of a Cartesian k point.
vec3 to_crystal(const double* xk) {
  // The dot product with direct vector a_j gives the coefficient of b_j, because a_i . b_j =
  // delta_ij in these units. The point b_1/2 thus becomes (0.5, 0, 0).
  const auto& at = cell_base::at;
  vec3 x{};
  for (int j = 1; j <= 3; ++j) x[j - 1] = xk[0] * at(1, j) + xk[1] * at(2, j) + xk[2] * at(3, j);
  return x;
}

// S k in crystal coordinates: (S k)_i = sum_j s(i, j) k_j.
vec3 rotate(int isym, const vec3& x) {
  const auto& s = symm_base::s;
  vec3 r{};
  for (int i = 1; i <= 3; ++i)
    r[i - 1] = s(i, 1, isym) * x[0] + s(i, 2, isym) * x[1] + s(i, 3, isym) * x[2];
  return r;
}

// a equals b modulo an integer vector: every component of a - b off its nearest integer by at
// most tol (strict: less than tol).
bool same_point(const vec3& a, const vec3& b, double tol, bool strict) {
  for (int i = 0; i < 3; ++i) {
    // Rounding the difference removes any reciprocal vector: 0.9999999 against 0 leaves 1e-7,
    // which counts as equal for a tolerance of 1e-6. The negated tests make a NaN component count
    // as different.
    const double d = a[i] - b[i];
    const double off = std::abs(d - std::round(d));
    if (strict ? !(off < tol) : !(off <= tol)) return false;
  }
  return true;
}

// Whether q (Cartesian, 2 pi/alat) lies on the grid of doubled spacing of the q grid.
bool on_double_grid(const double* q) {
  const auto& at = cell_base::at;
  const int nq[3] = {nqx1, nqx2, nqx3};
  for (int i = 1; i <= 3; ++i) {
    // A crystal component m/nq turns into m/2, which is an integer only for even m. With nq = 4,
    // the component 1/4 gives 0.5 and is rejected, while 2/4 gives 1 and passes.
    const double x = 0.5 * (q[0] * at(1, i) + q[1] * at(2, i) + q[2] * at(3, i)) * nq[i - 1];
    if (!(std::abs(x - std::round(x)) < eps_kq)) return false;
  }
  return true;
}

// One point S k or -S k made from the run's k points, with x in crystal coordinates. A negative
// isym marks the time-reversed point -S k. The number is given at first use by a k+q pair, so
// points that no pair needs take no place in the final list.
struct candidate {
  vec3 x;
  int ik;
  int isym;
  int number = 0;  // place in the final list; 0 while unused
};

}  // namespace

// Collects every distinct S k and -S k, then looks up each k + q among them and numbers the
// matches in the order they are first needed. A k + q without a match is fatal, since its orbitals
// could not be obtained from those of a k point by symmetry.
void exx_grid_init() {
  namespace kp = kpoint_set;
  start_clock("exx_grid");
  // nqx1..3 are references into exx_settings, so the values resolved here replace the input ones
  // and a later rebuild starts from them.
  if (nqx1 < 1) nqx1 = start_k::nk1;
  if (nqx2 < 1) nqx2 = start_k::nk2;
  if (nqx3 < 1) nqx3 = start_k::nk3;
  const int nspin_k = spin_layout::lsda ? 2 : 1;
  // A single k point per spin channel forces the q grid to the one point q = 0, whatever grid was
  // requested.
  if (kp::nkstot == nspin_k) nqx1 = nqx2 = nqx3 = 1;
  if (nqx1 < 1 || nqx2 < 1 || nqx3 < 1) errore("exx_grid_init", "wrong EXX q grid", 1);
  if (exx_grid_ready) errore("exx_grid_init", "grid already initialized", 1);
  exx_grid_ready = true;
  // A multiple of 1/nq lies on the doubled grid when its three integers are all even, one case in
  // eight. Those terms are dropped from the sums, and the remaining 7/8 are scaled by 8/7 to keep
  // the total weight.
  gamma_extrap_factor = x_gamma_extrapolation ? 8.0 / 7.0 : 1.0;
  nqx_total = nqx1 * nqx2 * nqx3;

  const int nk = kp::nkstot;
  farray<double, 2> xk_all(3, std::max(nk, 1));
  for (int ik = 1; ik <= kp::nks; ++ik)
    for (int c = 1; c <= 3; ++c) xk_all(c, ik) = kp::xk(c, ik);
  poolcollect(xk_all.view(), 3, nk, kp::nks);
  // With two spin channels the spin-down points repeat the spin-up ones (step below).
  const int nk_one = nk / nspin_k;

  const int nsym = symm_base::nsym;
  // Noncollinear magnetization breaks time reversal, so -k is then not equivalent to k and only
  // the S k points may enter the list.
  const bool no_time_reversal = noncollin_module::noncolin && noncollin_module::domag;
  std::vector<candidate> list;
  list.reserve(static_cast<std::size_t>(nk_one) * std::min(2 * nsym, 48));
  auto present = [&](const vec3& x) {
    for (const auto& c : list)
      if (same_point(c.x, x, eps_kq, false)) return true;
    return false;
  };
  for (int ik = 1; ik <= nk_one; ++ik) {
    const vec3 xc = to_crystal(&xk_all(1, ik));
    for (int isym = 1; isym <= nsym; ++isym) {
      const vec3 sxk = rotate(isym, xc);
      if (!present(sxk)) list.push_back({sxk, ik, isym});
      // The test for -S k comes after S k has been stored, so a point that equals its own negative
      // is kept once. For k = (0.5, 0, 0) the negative differs by the integer 1 and is not added
      // again.
      const vec3 msxk = {-sxk[0], -sxk[1], -sxk[2]};
      if (!present(msxk) && !no_time_reversal) list.push_back({msxk, ik, -isym});
    }
  }

  // index_kq and band_occupation survive exx_grid_reinit, so they are allocated only the first
  // time, and the extents are tested below in case the k or q grid has grown since.
  if (!index_kq.allocated()) index_kq.allocate(std::max(nk, 1), nqx_total);
  if (!band_occupation.allocated())
    band_occupation.allocate(std::max(band_set::nbnd, 1), std::max(nk, 1));
  if (index_kq.extent(1) < nk || index_kq.extent(2) < nqx_total)
    errore("exx_grid_init", "the k+q table does not fit the k and q grids", 1);
  int used = 0;
  std::vector<int> order;  // list entry of each final number
  for (int ik = 1; ik <= nk_one; ++ik) {
    const vec3 xc = to_crystal(&xk_all(1, ik));
    int iq = 0;
    for (int iq1 = 0; iq1 < nqx1; ++iq1)
      for (int iq2 = 0; iq2 < nqx2; ++iq2)
        for (int iq3 = 0; iq3 < nqx3; ++iq3) {
          // The third index runs fastest: on a 2 x 2 x 2 grid, (1, 0, 1) is iq = 4 + 0 + 1 + 1 =
          // 6. exx_grid_check repeats the same nesting and must change together with this one.
          ++iq;
          const vec3 target = {xc[0] + static_cast<double>(iq1) / nqx1,
                               xc[1] + static_cast<double>(iq2) / nqx2,
                               xc[2] + static_cast<double>(iq3) / nqx3};
          int found = -1;
          for (std::size_t n = 0; n < list.size(); ++n)
            if (same_point(list[n].x, target, eps_kq, true)) {
              found = static_cast<int>(n);
              break;
            }
          if (found < 0) {
            listio::writel(out(), ik, iq, static_cast<int>(list.size()));
            listio::writel(out(), target[0], target[1], target[2]);
            errore("exx_grid_init", " k + q is not an S*k ", (ik - 1) * nqx_total + iq);
          }
          if (list[found].number == 0) {
            list[found].number = ++used;
            order.push_back(found);
          }
          index_kq(ik, iq) = list[found].number;
        }
  }

  nkq = used;
  if (xkq_collect.allocated() || index_xk.allocated() || index_sym.allocated())
    errore("exx_grid_init", "the k+q list is already allocated", 1);
  // The down-spin copies made further below go behind the first nkq entries, hence the doubled
  // room.
  const int room = std::max(nkq * nspin_k, 1);
  xkq_collect.allocate(3, room);
  index_xk.allocate(room);
  index_sym.allocate(room);
  for (int j = 1; j <= nkq; ++j) {
    const auto& c = list[order[j - 1]];
    // The stored vector is the candidate itself, which may differ from k + q by a reciprocal
    // vector. The kernel forms k - (k+q) + G with it, and max_kq_length measures this same vector.
    for (int i = 1; i <= 3; ++i) xkq_collect(i, j) = c.x[i - 1];
    index_xk(j) = c.ik;
    index_sym(j) = c.isym;
  }
  if (nkq > 0) cryst_to_cart(nkq, xkq_collect.view(), cell_base::bg.view(), 1);

  if (nkq < 2) {
    edit::writef(out(), "(5x,a)", "EXX: grid of k+q points same as grid of k-points");
  } else {
    edit::writef(out(), "(5x,3a)", "EXX: setup a grid of ", std::to_string(nkq),
                 " q-points centered on each k-point");
    edit::writef(out(), "(5x,a)", "(k+q)-points:");
    for (int j = 1; j <= nkq; ++j)
      edit::writef(out(), "(3f12.7,5x,2i5)", xkq_collect(1, j), xkq_collect(2, j),
                   xkq_collect(3, j), index_xk(j), index_sym(j));
  }

  if (nspin_k == 2) {
    // Down-spin k points refer to the second half of the list, so nkq may be doubled only after
    // these copies. With nk = 6 and nkq = 4, k point 4 takes entry 3 of k point 1 as entry 7, and
    // index_xk(7) is index_xk(3) + 3.
    for (int ik = 1; ik <= nk / 2; ++ik)
      for (int iq = 1; iq <= nqx_total; ++iq) index_kq(ik + nk / 2, iq) = index_kq(ik, iq) + nkq;
    for (int j = 1; j <= nkq; ++j) {
      for (int i = 1; i <= 3; ++i) xkq_collect(i, j + nkq) = xkq_collect(i, j);
      index_xk(j + nkq) = index_xk(j) + nk / 2;
      index_sym(j + nkq) = index_sym(j);
    }
    nkq *= 2;
  }

  exx_grid_check(xk_all.view());

  // The same exchange grid in every pool: the largest |k - (k+q)| over all pools.
  double longest = 0.0;
  // Each pool sees only its own k points here, but exx_fft_create derives the cut-off from this
  // length, so the maximum must be shared or the pools would build different grids.
  for (int ik = 1; ik <= kp::nks; ++ik)
    for (int j = 1; j <= nkq; ++j) {
      double d2 = 0.0;
      for (int i = 1; i <= 3; ++i) {
        const double d = kp::xk(i, ik) - xkq_collect(i, j);
        d2 += d * d;
      }
      longest = std::max(longest, std::sqrt(d2));
    }
  if (mp_pools::npool > 1 && mp_pools::pool_cross_comm != MPI_COMM_NULL)
    mp::mp_max(longest, mp_pools::pool_cross_comm);
  max_kq_length = longest;
  stop_clock("exx_grid");
}

void exx_grid_check(fview<const double, 2> xk_all) {
  const int nk = kpoint_set::nkstot;
  for (int ik = 1; ik <= nk; ++ik) {
    const vec3 xc = to_crystal(&xk_all(1, ik));
    int iq = 0;
    for (int iq1 = 0; iq1 < nqx1; ++iq1)
      for (int iq2 = 0; iq2 < nqx2; ++iq2)
        for (int iq3 = 0; iq3 < nqx3; ++iq3) {
          ++iq;
          const int ikq = index_kq(ik, iq);
          const int isym = index_sym(ikq);
          vec3 x = to_crystal(&xk_all(1, index_xk(ikq)));
          // Time reversal is stored in the sign of the operation: the point is negated first and
          // then rotated with the absolute index, which gives the same result as the reverse order
          // because S is linear.
          if (isym < 0)
            for (double& v : x) v = -v;
          const vec3 sx = rotate(std::abs(isym), x);
          const vec3 target = {xc[0] + static_cast<double>(iq1) / nqx1,
                               xc[1] + static_cast<double>(iq2) / nqx2,
                               xc[2] + static_cast<double>(iq3) / nqx3};
          vec3 d{};
          bool bad = false;
          for (int i = 0; i < 3; ++i) {
            d[i] = sx[i] - target[i];
            d[i] -= std::round(d[i]);
            bad = bad || std::abs(d[i]) > eps_kq;
          }
          if (bad) {
            listio::writel(out(), ik, iq);
            listio::writel(out(), ikq, index_xk(ikq), isym);
            listio::writel(out(), d[0], d[1], d[2]);
            errore("exx_grid_check", "something wrong", 1);
          }
        }
  }
}

void exx_grid_reinit() {
  if (!xkq_collect.allocated() || !index_xk.allocated() || !index_sym.allocated())
    errore("exx_grid_reinit", "the k+q list has not been built", 1);
  // These three arrays must go and the flag must be cleared before the call, because exx_grid_init
  // stops when it finds either the arrays allocated or the grid marked ready.
  xkq_collect.deallocate();
  index_xk.deallocate();
  index_sym.deallocate();
  exx_grid_ready = false;
  exx_grid_init();
}

void exx_fft_create() {
  auto& fc = exx_fft_grid;
  if (fc.initialized) return;
  const double tpiba2 = cell_base::tpiba2;
  const bool gamma = control_flags::gamma_only;
  fc.ecut_custom = gvecw::ecutwfc;
  // Off Gamma the cut-off is widened by the longest k - (k+q), added to sqrt(ecutwfc) as it is.
  double ecut = ecutfock;
  // With ecutwfc = 36 and a longest distance of 0.5, the bound is (6 + 0.5)^2 = 42.25, which
  // replaces an ecutfock of 36 but leaves one of 144 as it is.
  if (!gamma) ecut = std::max(ecut, std::pow(std::sqrt(gvecw::ecutwfc) + max_kq_length, 2));
  const double gcut = ecut / tpiba2;
  fc.gcut_custom = gcut;
  fc.dual_custom = gcut * tpiba2 / gvecw::ecutwfc;
  fc.grid_desc = {};
  realspace_grid_init(fc.grid_desc, cell_base::at.view(), cell_base::bg.view(), gcut);
  // The augmentation of the pair densities and the projections of the stored orbitals work on
  // the smooth grid: with ultrasoft or PAW species the two grids must be one.
  const auto& s = fft_base::dffts;
  if (uspp::okvan &&
      (fc.grid_desc.nr1 != s.nr1 || fc.grid_desc.nr2 != s.nr2 || fc.grid_desc.nr3 != s.nr3))
    errore("exx_fft_create",
           "with ultrasoft or PAW pseudopotentials ecutfock must give the smooth grid "
           "(use the default ecutfock = 4 ecutwfc)",
           1);
  // Wave sticks for |k + G|^2 <= gcut_wave at every k point of every pool, as the smooth
  // layout has them.
  double kmax = 0.0;
  for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
    double k2 = 0.0;
    for (int c = 1; c <= 3; ++c) k2 += kpoint_set::xk(c, ik) * kpoint_set::xk(c, ik);
    kmax = std::max(kmax, std::sqrt(k2));
  }
  double gkcut = std::pow(std::sqrt(gvecw::gcut_wave) + kmax, 2);
  if (mp_pools::npool > 1 && mp_pools::pool_cross_comm != MPI_COMM_NULL)
    mp::mp_max(gkcut, mp_pools::pool_cross_comm);
  int ngw = 0, ngm = 0, ngs = 0;
  stick_set::pstickset_custom(gamma, cell_base::bg, gvect::gcutm, gkcut, gcut, fft_base::dfft_dense,
                              fc.grid_desc, ngw, ngm, ngs, mp_bands::bgrp_rank, mp_bands::bgrp_root,
                              mp_bands::nproc_bgrp, mp_bands::bgrp_comm, mp_bands::ntask_groups);
  // The local size is known only after the sticks have been distributed, so this test cannot be
  // joined with the earlier one on the grid dimensions.
  if (uspp::okvan && fc.grid_desc.nnr != s.nnr)
    errore("exx_fft_create",
           "with ultrasoft or PAW pseudopotentials the exchange grid must be distributed as "
           "the smooth grid",
           1);
  fft_custom::gvec_init(fc, ngs, mp_bands::bgrp_comm);
  fft_custom::ggent(fc, cell_base::at.view(), cell_base::bg.view(), tpiba2, gamma);
  fc.initialized = true;
  npw_gamma = gamma ? fc.npw_custom : 0;

  // The Gamma routines place plane wave ig directly at fftpos_custom(ig), without an index table.
  // That holds only if the first npw G vectors of the exchange grid are, one by one, the plane
  // waves of the k point.
  if (gamma && kpoint_set::ngk.allocated() && kpoint_set::nks >= 1) {
    const int npw = kpoint_set::ngk(1);
    for (int ig = 1; ig <= npw; ++ig)
      if (ig > fc.ngm_custom || fc.ig_l2g_custom(ig) != gvect::ig_l2g(kpoint_set::igk_k(ig, 1)))
        errore("exx_fft_create", " exx fft grid not compatible with the smooth fft grid ", 1);
  }
}

void ruotaijk(fview<const int, 2> s, const int* ftau, int i, int j, int k, int nr1, int nr2,
              int nr3, int& ri, int& rj, int& rk) {
  // The quotients are integer divisions and are exact only for grids that pass the divisibility
  // test in exx_set_symm. The indices are shifted to start at 0 so that the rotation leaves the
  // origin fixed.
  ri = s(1, 1) * (i - 1) + (s(2, 1) * nr1 / nr2) * (j - 1) + (s(3, 1) * nr1 / nr3) * (k - 1) -
       ftau[0];
  rj = (s(1, 2) * nr2 / nr1) * (i - 1) + s(2, 2) * (j - 1) + (s(3, 2) * nr2 / nr3) * (k - 1) -
       ftau[1];
  rk = (s(1, 3) * nr3 / nr1) * (i - 1) + (s(2, 3) * nr3 / nr2) * (j - 1) + s(3, 3) * (k - 1) -
       ftau[2];
  auto fold = [](int r, int n) {
    // The remainder of a negative number is zero or negative in C++, hence the second step: r = -1
    // with n = 4 gives 0 and then 4, the last point of the axis.
    r = r % n + 1;
    if (r < 1) r += n;
    return r;
  };
  ri = fold(ri, nr1);
  rj = fold(rj, nr2);
  rk = fold(rk, nr3);
}

void exx_set_symm() {
  const auto& d = exx_fft_grid.grid_desc;
  const int nr1 = d.nr1, nr2 = d.nr2, nr3 = d.nr3, nr1x = d.nr1x, nr2x = d.nr2x, nr3x = d.nr3x;
  const int nxxs = nr1x * nr2x * nr3x;
  const int nsym = symm_base::nsym;
  if (!rot_index.allocated()) rot_index.allocate(nxxs, std::max(nsym, 1));
  rot_index.fill(0);
  std::vector<bool> done(nsym + 1, false);
  const auto& s = symm_base::s;
  for (int ikq = 1; ikq <= nkq; ++ikq) {
    const int isym = std::abs(index_sym(ikq));
    if (done[isym]) continue;
    done[isym] = true;
    // An operation that mixes two axes needs commensurate point counts. An element 1 between axes
    // of 45 and 48 points leaves 45 % 48 = 45 and stops the run, while equal counts leave 0.
    if ((s(2, 1, isym) * nr1) % nr2 != 0 || (s(3, 1, isym) * nr1) % nr3 != 0 ||
        (s(1, 2, isym) * nr2) % nr1 != 0 || (s(3, 2, isym) * nr2) % nr3 != 0 ||
        (s(1, 3, isym) * nr3) % nr1 != 0 || (s(2, 3, isym) * nr3) % nr2 != 0)
      errore("exx_set_symm", " EXX smooth grid is not compatible with  symmetry: change ecutfock",
             isym);
    // The fractional translation in points of this grid (the run's table is in dense-grid
    // points); one off the grid makes the map impossible.
    int ftau[3];
    const int nr[3] = {nr1, nr2, nr3};
    for (int c = 1; c <= 3; ++c) {
      const double f = symm_base::frac_tr(c, isym) * nr[c - 1];
      if (std::abs(f - std::round(f)) / nr[c - 1] > 1.0e-5)
        errore("exx_set_symm", " EXX smooth grid is not compatible with  symmetry: change ecutfock",
               isym);
      ftau[c - 1] = static_cast<int>(std::lround(f));
    }
    // The box may be larger than the grid, so every point first maps to itself; the loops below
    // overwrite the true grid points and the padding keeps valid indices. Operations that no k+q
    // point uses keep a column of zeros.
    for (int p = 1; p <= nxxs; ++p) rot_index(p, isym) = p;
    const auto op = fview<const int, 2>(&s(1, 1, isym), 3, 3);
    for (int k = 1; k <= nr3; ++k)
      for (int j = 1; j <= nr2; ++j)
        for (int i = 1; i <= nr1; ++i) {
          int ri = 0, rj = 0, rk = 0;
          ruotaijk(op, ftau, i, j, k, nr1, nr2, nr3, ri, rj, rk);
          rot_index(i + (j - 1) * nr1x + (k - 1) * nr1x * nr2x, isym) =
              ri + (rj - 1) * nr1x + (rk - 1) * nr1x * nr2x;
        }
  }
}

void deallocate_exx() {
  index_kq.deallocate();
  index_xk.deallocate();
  index_sym.deallocate();
  rot_index.deallocate();
  band_occupation.deallocate();
  xkq_collect.deallocate();
  exx_orbitals.deallocate();
  for (int j = 0; j < std::min<int>(nkq, static_cast<int>(becxx.size())); ++j)
    if (becmod::is_allocated_bec_type(becxx[j])) becmod::deallocate_bec_type(becxx[j]);
  becxx.clear();
  fft_custom::deallocate_fft_custom(exx_fft_grid);
}

void exx_div_check() {
  const std::string name(trim_trailing(exxdiv_treatment));
  if (name == "gygi-baldereschi" || name == "gygi-bald" || name == "g-b" || name == "gb") {
    div_regularization = true;
  } else if (name == "none") {
    div_regularization = false;
  } else if (name == "vcut_spherical") {
    // The truncated kernels leave div_regularization untouched. g2_convolution takes their value
    // and moves on before exxdiv_term could enter.
    use_vcut_spherical = true;
    if (x_gamma_extrapolation)
      errore("exx_div_check", "cannot USE x_gamm_extrap and vcut_spherical", 1);
  } else if (name == "vcut_ws") {
    use_vcut_ws = true;
    if (x_gamma_extrapolation) errore("exx_div_check", "cannot USE x_gamm_extrap and vcut_ws", 1);
  } else {
    errore("exx_div_check", "invalid exxdiv_treatment: " + name, 1);
  }
  if (use_vcut_ws || use_vcut_spherical) {
    const double alat = cell_base::alat;
    // The cut-off region belongs to the supercell spanned by nq_i a_i in bohr, so the q grid must
    // be settled before this call. A vector (1, 0, 0) with alat = 10 and nq = 2 becomes 20 bohr
    // long.
    const int nq[3] = {nqx1, nqx2, nqx3};
    coulomb_vcut_module::mat3 a{};
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) a[i][c] = cell_base::at(c + 1, i + 1) * nq[i] * alat;
    coulomb_vcut_module::vcut_init(exx_vcut, a, ecutvcut);
    if (io_roles.run_io) coulomb_vcut_module::vcut_info(out(), exx_vcut);
  }
}

// Compares the kernel, damped by a Gaussian and summed over all q + G, with the integral of the
// same function, which is known to high accuracy. The difference is the error that the discrete
// sum makes around the singular point.
double exx_divergence() {
  if (!div_regularization) return 0.0;
  start_clock("exx_div");
  const double tpiba2 = cell_base::tpiba2;
  // With this width the Gaussian has dropped to exp(-10) where |q|^2 reaches the wave-function
  // cut-off.
  const double alpha = 10.0 / gvecw::gcut_wave;
  const auto& bg = cell_base::bg;
  const auto& g = gvect::g;
  double div = 0.0;
  for (int iq1 = 0; iq1 < nqx1; ++iq1)
    for (int iq2 = 0; iq2 < nqx2; ++iq2)
      for (int iq3 = 0; iq3 < nqx3; ++iq3) {
        double q0[3];
        for (int c = 1; c <= 3; ++c)
          q0[c - 1] = bg(c, 1) * iq1 / nqx1 + bg(c, 2) * iq2 / nqx2 + bg(c, 3) * iq3 / nqx3;
        for (int ig = 1; ig <= gvect::ngm; ++ig) {
          const double q[3] = {q0[0] + g(1, ig), q0[1] + g(2, ig), q0[2] + g(3, ig)};
          const double qq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
          if (x_gamma_extrapolation) {
            q_on_double_grid = on_double_grid(q);
            if (q_on_double_grid) continue;
          }
          if (qq <= 1.0e-8) continue;
          const double e = std::exp(-alpha * qq);
          if (erfc_screen > 0.0)
            div += e / qq * (1.0 - std::exp(-qq * tpiba2 / (4.0 * erfc_screen * erfc_screen))) *
                   gamma_extrap_factor;
          else
            div += e / (qq + yukawa / tpiba2) * gamma_extrap_factor;
        }
      }
  // The order of these steps matters. The sum over processes and the doubling for the half sphere
  // of Gamma runs must precede the q + G = 0 term, which exists once and has no partner -G.
  if (mp_bands::bgrp_comm != MPI_COMM_NULL) mp::mp_sum(div, mp_bands::bgrp_comm);
  if (control_flags::gamma_only) div *= 2.0;
  // The skipped zero term enters as its limit: 1/yukawa or 1/(4 erfc_screen^2) in scaled units,
  // and for the bare kernel the finite part of (exp(-alpha q^2) - 1)/q^2, which is -alpha.
  if (!x_gamma_extrapolation) {
    if (yukawa > 0.0)
      div += tpiba2 / yukawa;
    else if (erfc_screen > 0.0)
      div += tpiba2 / (4.0 * erfc_screen * erfc_screen);
    else
      div -= alpha;
  }
  div *= e2 * fpi / tpiba2 / nqx_total;

  const double alpha_q = alpha / tpiba2;
  constexpr int nqq = 100000;
  const double dq = 5.0 / std::sqrt(alpha_q) / nqq;
  double aa = 0.0;
  // A midpoint sum out to where the Gaussian is exp(-25) gives the change of the integral due to
  // screening. For the bare kernel yukawa is 0, every term vanishes and only the closed form
  // 1/sqrt(pi alpha_q) remains.
  for (int iq = 0; iq <= nqq; ++iq) {
    const double qt = (iq + 0.5) * dq;
    const double qq = qt * qt;
    if (erfc_screen > 0.0)
      aa -= std::exp(-alpha_q * qq) * std::exp(-qq / (4.0 * erfc_screen * erfc_screen)) * dq;
    else
      aa -= std::exp(-alpha_q * qq) * yukawa / (qq + yukawa) * dq;
  }
  aa = aa * 8.0 / fpi + 1.0 / std::sqrt(alpha_q * 0.25 * fpi);
  div -= e2 * cell_base::omega * aa;
  stop_clock("exx_div");
  return div * nqx_total;
}

void g2_convolution(int ngm, fview<const double, 2> g, const double* xk, const double* xkq,
                    fview<double, 1> fac) {
  const double tpiba = cell_base::tpiba, tpiba2 = cell_base::tpiba2;
  if (static_cast<int>(fac.size()) < ngm || static_cast<long>(g.size()) < 3L * ngm)
    errore("g2_convolution", "arrays shorter than the G-vector count", 1);
  for (int ig = 1; ig <= ngm; ++ig) {
    const double q[3] = {xk[0] - xkq[0] + g(1, ig), xk[1] - xkq[1] + g(2, ig),
                         xk[2] - xkq[2] + g(3, ig)};
    // The truncated kernels expect q in inverse bohr and are finite at q = 0, so neither the
    // extrapolation factor nor the divergence term applies to them.
    if (use_vcut_ws || use_vcut_spherical) {
      const std::array<double, 3> qb = {q[0] * tpiba, q[1] * tpiba, q[2] * tpiba};
      fac(ig) = use_vcut_ws ? coulomb_vcut_module::vcut_get(exx_vcut, qb)
                            : coulomb_vcut_module::vcut_spheric_get(exx_vcut, qb);
      continue;
    }
    const double qq = (q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) * tpiba2;
    const double grid_factor =
        x_gamma_extrapolation ? (on_double_grid(q) ? 0.0 : gamma_extrap_factor) : 1.0;
    if (gau_screen > 0.0) {
      fac(ig) =
          e2 * std::pow(pi / gau_screen, 1.5) * std::exp(-qq / (4.0 * gau_screen)) * grid_factor;
    } else if (qq > eps_q_zero) {
      if (erfc_screen > 0.0)
        fac(ig) =
            e2 * fpi / qq * (1.0 - std::exp(-qq / (4.0 * erfc_screen * erfc_screen))) * grid_factor;
      else
        fac(ig) = e2 * fpi / (qq + yukawa) * grid_factor;
    } else {
      // The screened forms add their finite limit at q = 0: (1 - exp(-x))/qq with x = qq/(4 w^2)
      // tends to 1/(4 w^2), which turns 4 pi e2 into pi e2/w^2 for w = erfc_screen. With
      // extrapolation, q = 0 lies on the doubled grid and only the divergence term is left.
      fac(ig) = -exxdiv_term;
      if (!x_gamma_extrapolation) {
        if (yukawa > 0.0) fac(ig) += e2 * fpi / (qq + yukawa);
        if (erfc_screen > 0.0) fac(ig) += e2 * pi / (erfc_screen * erfc_screen);
      }
    }
  }
}

}  // namespace sorvane::exx
