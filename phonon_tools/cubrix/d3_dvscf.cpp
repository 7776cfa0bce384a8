// The grid operations of cubrix's response: the self-consistent potential of a mode rebuilt from
// its stored response density (dvscf), the first-order Hamiltonian of a mode on a set of bands
// (dvdpsi), the density response of one k pair (incdrhoscf2), the symmetrization of the q = 0
// densities (psymd0rho, symd0rho) and the core-corrected densities (drho_cc, drho_drc).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon_tools/cubrix/d3_files.hpp"
#include "phonon_tools/cubrix/d3_response.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "pseudo/uspp.hpp"
#include "response/incdrhoscf.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

namespace dc = d3com;
namespace ud = units_d3;
using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;
constexpr double e2_fpi = 2.0 * 4.0 * std::numbers::pi;  // e^2 4 pi in Rydberg units

// The comparison is exact, so a wavevector that is tiny but not zero counts as finite q, and the
// callers then take the tables held for q instead of the q = 0 ones.
bool is_gamma(const std::array<double, 3>& x) { return x[0] == 0.0 && x[1] == 0.0 && x[2] == 0.0; }

// Skips the reduction when there is no pool communicator or only one process in it. Otherwise
// every process of the pool has to reach the call, since the sum is collective.
void pool_sum(std::span<cplx> v) {
  const MPI_Comm c = mp_pools::pool_comm;
  if (c != MPI_COMM_NULL && mp::mp_size(c) > 1) mp::mp_sum(v, c);
}

// The displacement of atom na in column nu of u, or false when it is below 1e-12.
bool moves(fview<const cplx, 2> u, int nu, int na, std::array<cplx, 3>& ua) {
  // Rows of u run over the three Cartesian components of each atom in turn, so atom 2 reads rows 4
  // to 6. The array ua is filled even when the result is false.
  for (int i = 1; i <= 3; ++i) ua[i - 1] = u(3 * (na - 1) + i, nu);
  return std::abs(ua[0]) + std::abs(ua[1]) + std::abs(ua[2]) > 1.0e-12;
}

// -i tpiba ((x + G).u_a) exp(-i 2 pi (x + G).tau_a) for dense G vector ig.
cplx pattern_factor(const std::array<double, 3>& x, int ig, const std::array<cplx, 3>& ua, int na) {
  cplx gu = 0.0;
  double arg = 0.0;
  for (int i = 1; i <= 3; ++i) {
    const double xg = x[i - 1] + gvect::g(i, ig);
    gu += xg * ua[i - 1];
    arg += xg * ions_base::tau(i, na);
  }
  return cplx(0.0, -cell_base::tpiba) * gu * std::polar(1.0, -tpi * arg);
}

bool species_has_core(int nt) { return uspp_param::upf(nt).core_correction; }

// The core response of pattern nu (columns of u) at wavevector x on the dense grid, real space.
void core_response(fview<const cplx, 2> u, int nu, const std::array<double, 3>& x,
                   fview<const cplx, 2> dcore, std::span<cplx> f) {
  // Grid points that belong to no G vector of the list keep this zero, which the transform needs.
  // All atoms are summed in reciprocal space first, so one transform serves the whole pattern.
  std::fill(f.begin(), f.end(), cplx{});
  std::array<cplx, 3> ua{};
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!species_has_core(nt) || !moves(u, nu, na, ua)) continue;
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      f[gvect::nl(ig) - 1] += dcore(ig, nt) * pattern_factor(x, ig, ua, na);
  }
  invfft_x("Dense", f, fft_base::dfft_dense);
}

// Keeps the smooth grid out of task-group mode while one band is transformed at a time.
struct single_band_ffts {
  // Holds the caller's setting, which the destructor puts back on every way out, including the
  // early return of dvdpsi when there are no projectors.
  bool saved;
  single_band_ffts() : saved(fft_base::dffts.use_tg) { fft_base::dffts.use_tg = false; }
  ~single_band_ffts() { fft_base::dffts.use_tg = saved; }
};

}  // namespace

// Builds the potential in two halves: the exchange-correlation part directly in real space, the
// Hartree and local ionic parts in reciprocal space, where both are simple products. The vector x
// only decides between the q = 0 tables and those of the run's q, so a nonzero x has to be that q.
// On return dv is on the smooth grid, as dvdpsi expects.
void dvscf(int nu, fview<cplx, 1> dv, const std::array<double, 3>& x) {
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  const bool q0 = is_gamma(x);
  const fview<const cplx, 2> u = q0 ? dc::u_q0->view() : modes::u.view();
  const fview<const double, 2> vloc = q0 ? dc::vloc_q0->view() : eqv::vlocq.view();
  const int unit = q0 ? ud::iud0rho : ud::iudrho;
  std::vector<cplx> aux1(static_cast<std::size_t>(nnr)), aux2(aux1.size());

  // The stored record has to be the density response without its core part, because the core term
  // is added separately further down; a record already corrected by drho_drc would count it twice.
  davcio_drho2(aux2, ud::lrdrho, unit, nu, -1);
  const auto& dmuxc = eqv::dmuxc;
  // This product needs the density in real space, so it comes before the transform below
  // overwrites aux2 with the reciprocal-space coefficients.
  for (int r = 1; r <= nnr; ++r) dv(r) = dmuxc(r, 1, 1) * aux2[r - 1];

  fwfft_x("Dense", aux2, dfft);
  const double tpiba2 = cell_base::tpiba2;
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    double qg2 = 0.0;
    for (int i = 1; i <= 3; ++i) qg2 += std::pow(x[i - 1] + gvect::g(i, ig), 2);
    // The Hartree factor 1/|x + G|^2 diverges at x + G = 0. That component is left at zero here,
    // which at q = 0 concerns G = 0; the local potential loop below still adds its own term there.
    if (qg2 > 1.0e-8) {
      const int p = gvect::nl(ig) - 1;
      aux1[p] = e2_fpi * aux2[p] / (tpiba2 * qg2);
    }
  }
  const bool core = dc::any_nlcc;
  // The density coefficients have been used up by the Hartree loop, so the array is cleared and
  // reused to collect the core response.
  if (core) std::fill(aux2.begin(), aux2.end(), cplx{});
  fview<const cplx, 2> drc;
  if (core) drc = q0 ? dc::drc_q0->view() : nlcc_ph::drc.view();
  std::array<cplx, 3> ua{};
  for (int na = 1; na <= ions_base::nat; ++na) {
    if (!moves(u, nu, na, ua)) continue;
    const int nt = ions_base::ityp(na);
    const bool with_core = core && species_has_core(nt);
    for (int ig = 1; ig <= gvect::ngm; ++ig) {
      const cplx f = pattern_factor(x, ig, ua, na);
      const int p = gvect::nl(ig) - 1;
      aux1[p] += vloc(ig, nt) * f;
      if (with_core) aux2[p] += drc(ig, nt) * f;
    }
  }
  invfft_x("Dense", aux1, dfft);
  for (int r = 1; r <= nnr; ++r) dv(r) += aux1[r - 1];
  // The core response acts through the exchange-correlation kernel alone. It is kept apart from
  // aux1 because it must be multiplied by dmuxc in real space, whereas aux1 is already a
  // potential.
  if (core) {
    invfft_x("Dense", aux2, dfft);
    for (int r = 1; r <= nnr; ++r) dv(r) += dmuxc(r, 1, 1) * aux2[r - 1];
  }
  // Converts in place from the dense to the smooth grid, only when the two differ. Afterwards only
  // the smooth-grid entries of dv are meaningful.
  if (gvecs::smooth_differs) cinterpolate(dv, dv, -1);
}

// Applies the derivative of the Hamiltonian to each column of psi. The inputs psi, b_x and igk
// belong to the starting point, while out, b_y and igkq belong to the response point, whose
// wavevector differs by x. Results are overwritten, not accumulated.
void dvdpsi(int nu, const std::array<double, 3>& x, fview<const cplx, 1> dv,
            fview<const cplx, 2> b_x, fview<const cplx, 2> b_y, int npw, fview<const int, 1> igk,
            int npwq, fview<const int, 1> igkq, fview<const cplx, 2> psi, fview<cplx, 2> out) {
  const auto& dffts = fft_base::dffts;
  const int nnrs = dffts.nnr;
  const int nbnd = static_cast<int>(psi.extent(2));
  const long ldo = out.extent(1);
  const fview<const cplx, 2> u = is_gamma(x) ? dc::u_q0->view() : modes::u.view();
  single_band_ffts tg_off;

  // Local part on the smooth grid. Work vectors kept between calls (one call per k point and
  // mode).
  static std::vector<cplx> aux, w, p;
  aux.resize(static_cast<std::size_t>(nnrs));
  for (int n = 1; n <= nbnd; ++n) {
    std::fill(aux.begin(), aux.end(), cplx{});
    for (int g = 1; g <= npw; ++g) aux[gvecs::nls(igk(g)) - 1] = psi(g, n);
    invfft_x("Wave", aux, dffts);
    for (int r = 0; r < nnrs; ++r) aux[r] *= dv(r + 1);
    fwfft_x("Wave", aux, dffts);
    // Clears the whole column first, since only npwq entries are filled; solve_linter_d3 later
    // negates the full array and would otherwise carry leftovers of an earlier k point.
    for (long g = 1; g <= ldo; ++g) out(g, n) = 0.0;
    for (int g = 1; g <= npwq; ++g) out(g, n) = aux[gvecs::nls(igkq(g)) - 1];
  }

  // Non-local part: the displacement derivative of sum_ij |beta_i> D_ij <beta_j| for every
  // moved atom, with the whole coefficient matrix D of its species.
  if (uspp::nkb == 0) return;
  const double tpiba = cell_base::tpiba;
  w.resize(static_cast<std::size_t>(std::max(npw, npwq)));
  std::array<cplx, 3> ua{};
  for (int na = 1; na <= ions_base::nat; ++na) {
    if (!moves(u, nu, na, ua)) continue;
    const int nt = ions_base::ityp(na);
    const int nh = uspp_param::nh(nt);
    const int j0 = uspp::indv_ijkb0(na);
    // p(n, ih) = <d beta_ih|psi_n>, p(n, nh + ih) = <beta_ih|psi_n>, summed over the pool.
    p.assign(2 * static_cast<std::size_t>(nh) * nbnd, cplx{});
    // Bands run fastest and the derivative projections fill the first nh blocks. With nbnd = 4 and
    // nh = 2, proj(3, 3) is element 10, the plain projection of band 3 on the first projector.
    auto proj = [&](int n, int k) -> cplx& {
      return p[static_cast<std::size_t>(k - 1) * nbnd + (n - 1)];
    };
    for (int ih = 1; ih <= nh; ++ih) {
      const int j = j0 + ih;
      for (int g = 1; g <= npw; ++g) {
        cplx gu = 0.0;
        // The k vector is left out here and in the matching factor below. The two derivative terms
        // carry opposite signs, so a k part such as k.u = 0.3 would add -0.3 i and +0.3 i and
        // cancel; only x + G - G' remains.
        for (int i = 1; i <= 3; ++i) gu += gvect::g(i, igk(g)) * ua[i - 1];
        // The pattern is conjugated because w is conjugated again in the projection, so the
        // displacement enters the result linearly, as it does in the second term.
        w[g - 1] = cplx(0.0, -tpiba) * std::conj(gu) * b_x(g, j);
      }
      for (int n = 1; n <= nbnd; ++n) {
        cplx s1 = 0.0, s2 = 0.0;
        for (int g = 1; g <= npw; ++g) {
          s1 += std::conj(w[g - 1]) * psi(g, n);
          s2 += std::conj(b_x(g, j)) * psi(g, n);
        }
        proj(n, ih) = s1;
        proj(n, nh + ih) = s2;
      }
    }
    // Each process holds only its share of the plane waves, so the projections are partial until
    // this sum and must not be combined with D before it.
    pool_sum(p);
    for (int ih = 1; ih <= nh; ++ih) {
      const int j = j0 + ih;
      for (int g = 1; g <= npwq; ++g) {
        cplx gu = 0.0;
        for (int i = 1; i <= 3; ++i) gu += (x[i - 1] + gvect::g(i, igkq(g))) * ua[i - 1];
        w[g - 1] = cplx(0.0, -tpiba) * gu * b_y(g, j);
      }
      for (int n = 1; n <= nbnd; ++n) {
        // The product rule gives two terms: c1 pairs the differentiated projection with the plain
        // projector, c2 the plain projection with the differentiated projector.
        cplx c1 = 0.0, c2 = 0.0;
        for (int jh = 1; jh <= nh; ++jh) {
          const double d = uspp::dvan(ih, jh, nt);
          c1 += d * proj(n, jh);
          c2 += d * proj(n, nh + jh);
        }
        for (int g = 1; g <= npwq; ++g) out(g, n) += c1 * b_y(g, j) + c2 * w[g - 1];
      }
    }
  }
}

// Adds the contribution of one k pair to drho without clearing it, so the caller can accumulate
// over pairs. The current globals evc, dpsi, npw and both index lists must belong to this pair,
// and dvpsi is overwritten as a work array. The result is on the smooth grid; solve_linter_d3
// interpolates it afterwards.
void incdrhoscf2(fview<cplx, 1> drho, double weight, int ik, fview<cplx, 2> dbecsum, int /*mode*/,
                 int flag) {
  start_clock("incdrhoscf");
  if (uspp::okvan) errore("incdrhoscf2", "US not allowed", 1);
  const auto& dffts = fft_base::dffts;
  const int nnrs = dffts.nnr;
  const double w = 2.0 * weight / cell_base::omega;
  const auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  const auto& dpsi = eqv::dpsi;
  const int npw = kpoint_basis::npw, npwq = eqv::npw_kq;
  const auto& igk = kpoint_basis::igk;
  const auto& igkq = *eqv::igkq;
  single_band_ffts tg_off;
  static std::vector<cplx> psi, dpsic;  // kept between calls (one call per k point)
  psi.resize(static_cast<std::size_t>(nnrs));
  dpsic.resize(psi.size());
  for (int n = 1; n <= band_set::nbnd; ++n) {
    std::fill(psi.begin(), psi.end(), cplx{});
    for (int g = 1; g <= npw; ++g) psi[gvecs::nls(igk(g)) - 1] = evc(g, n);
    invfft_x("Wave", psi, dffts);
    for (long g = 1; g <= dvpsi.extent(1); ++g) dvpsi(g, n) = flag == 1 ? dpsi(g, n) : cplx{};
    std::fill(dpsic.begin(), dpsic.end(), cplx{});
    for (int g = 1; g <= npwq; ++g) dpsic[gvecs::nls(igkq(g)) - 1] = dvpsi(g, n);
    invfft_x("Wave", dpsic, dffts);
    for (int r = 0; r < nnrs; ++r) drho(r + 1) += w * std::conj(psi[r]) * dpsic[r];
  }
  addusdbec(ik, w, dvpsi.view(), dbecsum);
  stop_clock("incdrhoscf");
}

// Averages the densities of one representation over the small group, in place. It needs the
// complete grid, since a rotated point may lie in any plane, and all npe partners together, since
// the operations mix them.
void symd0rho(int npe, int irr, fview<cplx, 2> dv, fview<const int, 3> s, fview<const int, 2> ftau,
              int nsym, fview<const int, 1> ops, fview<const cplx, 4> t, int nr1, int nr2, int nr3,
              int nr1x, int nr2x, int nr3x) {
  start_clock("symd0rho");
  const long plane = long(nr1x) * nr2x, grid = plane * nr3x;
  // A density response at q = 0 is taken as real. This runs before the shortcut below, so the
  // imaginary part is dropped even when there is only one operation.
  for (int p = 1; p <= npe; ++p)
    for (long r = 1; r <= grid; ++r) dv(r, p) = dv(r, p).real();
  if (nsym == 1) {
    stop_clock("symd0rho");
    return;
  }
  // Folds a zero-based coordinate of either sign into 1 to n. The second remainder is needed
  // because % keeps the sign: for v = -1 and n = 4, the steps give -1, 3, 3 and finally 4.
  auto wrap = [](int v, int n) { return ((v % n) + n) % n + 1; };
  // Strides use the allocated dimensions, while the loops cover only the physical points. Padding
  // entries therefore stay zero in sym and are written back as zero.
  auto at = [&](int i, int j, int k) { return 1 + (i - 1) + (j - 1) * nr1x + (k - 1) * plane; };
  // A separate buffer is required because every point reads others that must still hold their
  // unsymmetrized values.
  std::vector<cplx> sym(static_cast<std::size_t>(grid * npe));
  for (int k = 1; k <= nr3; ++k)
    for (int j = 1; j <= nr2; ++j)
      for (int i = 1; i <= nr1; ++i) {
        const long dst = at(i, j, k);
        for (int isym = 1; isym <= nsym; ++isym) {
          // The tables s, ftau and t are indexed by the operation's number in the full list, not
          // by its position in the small group.
          const int r = ops(isym);
          // The source point S r - f, the cross terms scaled for grids of different sizes.
          const int ri = wrap((i - 1) * s(1, 1, r) + (j - 1) * (nr1 * s(2, 1, r) / nr2) +
                                  (k - 1) * (nr1 * s(3, 1, r) / nr3) - ftau(1, r),
                              nr1);
          // The multiplication comes before the integer division: with nr2 = 24, nr1 = 12 and a
          // matrix element of 1, one step along i moves 2 points along j. The grid dimensions have
          // to suit the rotations, because a fractional ratio would be truncated.
          const int rj = wrap((i - 1) * (nr2 * s(1, 2, r) / nr1) + (j - 1) * s(2, 2, r) +
                                  (k - 1) * (nr2 * s(3, 2, r) / nr3) - ftau(2, r),
                              nr2);
          const int rk =
              wrap((i - 1) * (nr3 * s(1, 3, r) / nr1) + (j - 1) * (nr3 * s(2, 3, r) / nr2) +
                       (k - 1) * s(3, 3, r) - ftau(3, r),
                   nr3);
          const long src = at(ri, rj, rk);
          for (int p = 1; p <= npe; ++p) {
            cplx v = 0.0;
            for (int pp = 1; pp <= npe; ++pp) v += t(pp, p, r, irr) * dv(src, pp);
            sym[static_cast<std::size_t>((dst - 1) + grid * (p - 1))] += v;
          }
        }
      }
  for (int p = 1; p <= npe; ++p)
    for (long r = 1; r <= grid; ++r)
      dv(r, p) = sym[static_cast<std::size_t>((r - 1) + grid * (p - 1))] / double(nsym);
  stop_clock("symd0rho");
}

// Each process gathers the whole grid for every partner, symmetrizes the full copy and keeps its
// own planes, so memory grows with the full grid times npe.
void psymd0rho(int npe, int irr, fview<cplx, 2> dv) {
  start_clock("psymd0rho");
  const auto& d = fft_base::dfft_dense;
  const long grid = long(d.nr1x) * d.nr2x * d.nr3x;
  farray<cplx, 2> full(grid, npe);
  for (int p = 1; p <= npe; ++p)
    scatter_mod::cgather_sym(d, std::span<const cplx>(&dv(1, p), static_cast<std::size_t>(d.nnr)),
                             std::span<cplx>(&full(1, p), static_cast<std::size_t>(grid)));
  symd0rho(npe, irr, full.view(), symm_base::s.view(), symm_base::frac_tr_grid.view(), dc::nsym_q0,
           dc::small_ops.view(), dc::irr_mat0->view(), d.nr1, d.nr2, d.nr3, d.nr1x, d.nr2x, d.nr3x);
  // The offset lookup takes a one-based rank. If 10 planes of 400 points precede this process,
  // first is 4000 and the copy starts at element 4001 of the full grid.
  const long first = long(d.plane_offset(d.my_rank + 1)) * d.plane_size;
  const long local = long(d.my_npp) * d.plane_size;
  for (int p = 1; p <= npe; ++p) std::copy_n(&full(1 + first, p), local, &dv(1, p));
  stop_clock("psymd0rho");
}

// Adds the scaled core response to each of the 3 nat mode records. Input and output units may name
// the same file, as each record is read before it is written, but a second pass over such a file
// would add the core again.
void drho_drc(int unit_in, int unit_out, fview<const cplx, 2> u, const std::array<double, 3>& x,
              fview<const cplx, 2> dcore, double scale) {
  const int nnr = fft_base::dfft_dense.nnr;
  std::vector<cplx> core(static_cast<std::size_t>(nnr)), drho(core.size());
  for (int m = 1; m <= 3 * ions_base::nat; ++m) {
    core_response(u, m, x, dcore, core);
    davcio_drho2(drho, ud::lrdrho, unit_in, m, -1);
    for (int r = 0; r < nnr; ++r) drho[r] += scale * core[r];
    davcio_drho2(drho, ud::lrdrho, unit_out, m, +1);
  }
  // Holds all processes of the image until every one has finished its records, so that none goes
  // on to read densities still being written.
  if (mp_images::image_comm != MPI_COMM_NULL) mp::mp_barrier(mp_images::image_comm);
}

void drho_cc(int /*iflag*/) {
  if (!dc::any_nlcc) return;
  // The q = 0 densities first; when q is zero both units name one file, corrected once here.
  drho_drc(ud::iud0rho, ud::iud0rho_cc, dc::u_q0->view(), {0.0, 0.0, 0.0}, dc::drc_q0->view(), 1.0);
  if (!dc::lgamma)
    drho_drc(ud::iudrho, ud::iudrho_cc, modes::u.view(), dc::xq, nlcc_ph::drc.view(), 1.0);
}

}  // namespace sorvane
