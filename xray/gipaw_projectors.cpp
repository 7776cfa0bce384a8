/*
 * Turns the partial waves of each species' record into plane-wave projectors in two stages.
 * init_gipaw_1 sizes the arrays of the record, lets build_projectors normalise the waves and form
 * their duals, then has tabulate integrate these against Bessel functions on the q grid; with
 * spline_ps it adds second derivatives. projectors_at_k interpolates those tables at |k+G| and
 * multiplies in the harmonics, the structure factor and (-i)^l. The stages meet only in recon(nt),
 * paw_lmaxkb and paw_nkb, so init_gipaw_1 has to run before either form of init_gipaw_2, with nqx
 * and spline_ps unchanged in between.
 */
#include "xray/gipaw_projectors.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "numeric/gvect.hpp"
#include "numeric/matrix_inversion.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/sph_bes.hpp"
#include "numeric/splinelib.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "xray/paw_gipaw.hpp"

namespace sorvane::paw_gipaw {

namespace {

using cplx = std::complex<double>;
namespace it = interpolation_tables;
namespace rp = read_pseudo_mod;

// Row iq of a table belongs to q = (iq - 1) dq, so row 1 is q = 0. The tabulation, the
// interpolation and the spline abscissas all assume this spacing; changing it in one place alone
// would shift the projectors.
constexpr double dq = 0.01;

double simpson_of(int m, const std::vector<double>& f, const radial_grids::radial_grid_type& g) {
  double s = 0.0;
  simpson(m, fview<const double, 1>(f.data(), fbounds(m)),
          fview<const double, 1>(g.rab.data(), fbounds(m)), s);
  return s;
}

// Flushed at once because one caller ends in errore straight after, and the channel numbers should
// be out by then.
void dependence_report(const char* headline, int nt, int l, int n1, int n2, double s) {
  edit::writef(6, "(5X,2A,/,5X,A,I3,A,3I2,F12.8)", std::string("init_gipaw_1: "),
               std::string(headline), std::string("ntyp ="), nt, std::string(", l/n1/n2 = "), l, n1,
               n2, s);
  file_units::flush(6);
}

// maxmsh is the largest mesh of all species, m the mesh of this one. warned is carried from
// species to species so that the blank line before the warnings is printed once.
void build_projectors(int nt, int maxmsh, bool& warned) {
  Paw_recon_type& rec = recon(nt);
  const auto& grid = rp::rgrid(nt);
  const int m = rp::msh(nt);
  const int lmax = rec.lmax();
  // paw_proj_radial is allocated with max_radial_points rows and the copy at the end writes maxmsh
  // of them, so both lengths are bounded before anything is filled.
  if (m > max_radial_points || maxmsh > max_radial_points)
    errore("init_gipaw_1",
           "more radial points than the " + std::to_string(max_radial_points) +
               " of a reconstruction record",
           1);
  const std::span<const double> r(grid.r.data(), static_cast<std::size_t>(m));

  // Numbers the projectors: ih runs over channels and, inside a channel, over its 2l+1 values of
  // mm. Channels with l = 0, 0, 1 give ih = 1, 2 and 3..5, paw_count_l(0) = 2 and
  // paw_channel_of_l(1, 1) = 3.
  rec.paw_count_l = 0;
  rec.paw_channel_of_l = 0;
  int ih = 1;
  for (int j = 1; j <= rec.paw_nchannels; ++j) {
    const int l = rec.paw_ae_waves[j - 1].label.l;
    rec.paw_count_l(l) += 1;
    rec.paw_channel_of_l(l, rec.paw_count_l(l)) = j;
    for (int mm = 1; mm <= 2 * l + 1; ++mm, ++ih) {
      rec.paw_proj_l(ih) = l;
      rec.paw_proj_m(ih) = mm;
      rec.paw_proj_channel(ih) = j;
    }
  }

  std::vector<double> f(static_cast<std::size_t>(m)), f2(static_cast<std::size_t>(m));
  for (int j = 1; j <= rec.paw_nchannels; ++j) {
    At_wfc& ps = rec.paw_ps_waves[j - 1];
    At_wfc& ae = rec.paw_ae_waves[j - 1];
    const double rc = ps.label.rc;
    // On an ascending mesh these counts are the 1-based indices of the last points within rc and 2
    // rc/3. With r = 0.5, 1.0, 1.5, 2.0 and rc = 1.5, nrc = 3 and nrs = 2.
    int nrc = 0, nrs = 0;
    for (int i = 0; i < m; ++i) {
      if (r[i] <= rc) ++nrc;
      if (r[i] <= rc * 2.0 / 3.0) ++nrs;
    }
    // A radius below the first mesh point gives a count of 0, which step_f would turn into index
    // -1.
    if (nrc < 1 || nrc > m) errore("init_gipaw_1", "impossible value for nrc", 1);
    if (nrs < 1 || nrs > m) errore("init_gipaw_1", "impossible value for nrs", 1);
    ps.label.nrc = ae.label.nrc = nrc;
    ps.label.nrs = ae.label.nrs = nrs;
    for (int i = 0; i < m; ++i) f[i] = ps.psi(i + 1) * ps.psi(i + 1);
    step_f(f2, f, r, nrs, nrc, 1.0, m);
    const double norm = simpson_of(m, f2, grid);
    // A norm of zero would divide by zero; any other value, NaN included, is used as it is.
    if (norm == 0.0)
      errore("init_gipaw_1",
             "the pseudo partial wave of channel " + std::to_string(j) + " of species " +
                 std::to_string(nt) + " vanishes inside its sphere",
             1);
    const double s = 1.0 / std::sqrt(norm);
    // Both waves take the factor of the pseudo wave, which keeps their ratio and hence their match
    // outside the sphere. The whole stored length is scaled, not just the m points of the
    // integral.
    for (int i = 1; i <= static_cast<int>(ps.psi.size()); ++i) ps.psi(i) *= s;
    for (int i = 1; i <= static_cast<int>(ae.psi.size()); ++i) ae.psi(i) *= s;
  }

  std::vector<double> work(static_cast<std::size_t>(maxmsh));
  for (int l = 0; l <= lmax; ++l) {
    const int nl = rec.paw_count_l(l);
    if (nl < 1) continue;
    auto c = [&](int n) { return rec.paw_channel_of_l(l, n); };
    auto wave = [&](int n) -> At_wfc& { return rec.paw_ps_waves[c(n) - 1]; };
    // S holds the overlaps of the pseudo waves of one l under the smooth step. Its diagonal is 1,
    // since the normalisation above used the same step and radii.
    farray<double, 2> S(nl, nl), Sinv(nl, nl);
    for (int n1 = 1; n1 <= nl; ++n1)
      for (int n2 = 1; n2 <= nl; ++n2) {
        const At_wfc& a = wave(n1);
        const At_wfc& b = wave(n2);
        for (int i = 0; i < m; ++i) f[i] = a.psi(i + 1) * b.psi(i + 1);
        // Of two channels with different radii the smaller limits are used, so the product is cut
        // off where the tighter sphere ends.
        step_f(f2, f, r, std::min(a.label.nrs, b.label.nrs), std::min(a.label.nrc, b.label.nrc),
               1.0, m);
        S(n1, n2) = simpson_of(m, f2, grid);
      }
    // With unit diagonals, |S| near 1 means two nearly parallel waves and an ill-conditioned
    // inverse. An overlap of 0.995 is 0.005 away from 1 and only warns; 0.999995 is 5e-6 away and
    // stops the run.
    for (int n1 = 1; n1 <= nl; ++n1)
      for (int n2 = 1; n2 < n1; ++n2) {
        const double d = std::abs(std::abs(S(n1, n2)) - 1.0);
        if (d < 1e-5) {
          dependence_report("projectors linearly dependent:", nt, l, n1, n2, S(n1, n2));
          errore("init_gipaw_1", "two projectors are linearly dependent", 1);
        } else if (d < 0.01) {
          if (!warned) listio::writel(6);
          warned = true;
          dependence_report("projectors nearly linearly dependent:", nt, l, n1, n2, S(n1, n2));
        }
      }
    matrix_inversion::invmat_r(nl, S.view(), Sinv.view());
    // The projector of channel n1 is the step times sum over n2 of Sinv(n1, n2) psi_n2. When the
    // channels of this l share their radii, its integral with psi_n2 is Sinv S, that is 1 for n1 =
    // n2 and 0 otherwise.
    for (int n1 = 1; n1 <= nl; ++n1) {
      const int a = c(n1);
      for (int i = 0; i < m; ++i) {
        double sum = 0.0;
        for (int n2 = 1; n2 <= nl; ++n2) sum += Sinv(n1, n2) * wave(n2).psi(i + 1);
        f[i] = sum;
      }
      // step_f writes only the first m entries, so the cleared tail makes rows m+1..maxmsh of the
      // projector zero.
      std::fill(work.begin(), work.end(), 0.0);
      const At_wfc& pa = rec.paw_ps_waves[a - 1];
      step_f(std::span<double>(work.data(), static_cast<std::size_t>(m)), f, r, pa.label.nrs,
             pa.label.nrc, 1.0, m);
      for (int i = 1; i <= maxmsh; ++i) rec.paw_proj_radial(i, a) = work[i - 1];
    }
  }
}

// Fills rows iq_first..iq_last of the table. The rest must be zero beforehand, because the sum
// over the pool assembles the full table from the disjoint row ranges of its processes.
void tabulate(int nt, int iq_first, int iq_last) {
  Paw_recon_type& rec = recon(nt);
  const auto& grid = rp::rgrid(nt);
  const int m = rp::msh(nt);
  // The cell volume goes into the table here, so a changed omega calls for a new tabulation, not
  // just new plane-wave projectors.
  const double pref = 4.0 * std::numbers::pi / std::sqrt(cell_base::omega);
  rec.paw_table = 0.0;
  std::vector<double> b(static_cast<std::size_t>(m)), f(static_cast<std::size_t>(m));
  const fview<const double, 1> r(grid.r.data(), fbounds(m));
  for (int j = 1; j <= rec.paw_nchannels; ++j) {
    const int l = rec.paw_ae_waves[j - 1].label.l;
    for (int iq = iq_first; iq <= iq_last; ++iq) {
      const double q = (iq - 1) * dq;
      sph_bes(m, r, q, l, fview<double, 1>(b.data(), fbounds(m)));
      for (int i = 0; i < m; ++i) f[i] = rec.paw_proj_radial(i + 1, j) * b[i] * r(i + 1);
      rec.paw_table(iq, j) = pref * simpson_of(m, f, grid);
    }
  }
  if (mp_pools::pool_comm != MPI_COMM_NULL) mp::mp_sum(rec.paw_table, mp_pools::pool_comm);
}

void projectors_at_k(int npw, std::span<const int> igk, const double xk[3], fview<cplx, 2> paw_vkb,
                     bool with_phase) {
  if (paw_lmaxkb < 0) return;
  start_clock("init_gipaw_2");
  const int nq = it::nqx;
  const int lmax2 = (paw_lmaxkb + 1) * (paw_lmaxkb + 1);
  if (paw_vkb.extent(1) < npw || paw_vkb.extent(2) < paw_nkb)
    errore("init_gipaw_2", "paw_vkb is smaller than the plane waves times the projectors", 1);
  farray<double, 2> kg(3, std::max(npw, 1));
  farray<double, 1> qg(std::max(npw, 1));
  farray<double, 2> ylm(std::max(npw, 1), lmax2);
  for (int ig = 1; ig <= npw; ++ig) {
    const int gi = igk[ig - 1];
    double s = 0.0;
    for (int x = 1; x <= 3; ++x) {
      kg(x, ig) = xk[x - 1] + gvect::g(x, gi);
      s += kg(x, ig) * kg(x, ig);
    }
    // Still the squared length in units of (2 pi/alat)^2, as handed to ylmr2. The next loop
    // overwrites it with |k+G| in bohr^-1, so the harmonics have to be made before that.
    qg(ig) = s;
  }
  ylmr2(lmax2, npw, kg.view(), qg.view(), ylm.view());
  // The largest |q| the table serves: four points for the Lagrange form, the last point for the
  // spline.
  for (int ig = 1; ig <= npw; ++ig) {
    // The Lagrange form reads rows n+1..n+4 with n the integer part of q/dq. For nq = 100 it
    // therefore serves n up to 96, q below 0.97, while the spline reaches the last point, 0.99.
    qg(ig) = std::sqrt(qg(ig)) * cell_base::tpiba;
    const bool beyond = it::spline_ps ? qg(ig) > (nq - 1) * dq * (1.0 + 1e-12)
                                      : static_cast<long>(qg(ig) / dq) + 4 > nq;
    if (beyond)
      errore("init_gipaw_2",
             "|k+G| = " + std::to_string(qg(ig)) +
                 " bohr^-1 lies beyond the reconstruction table of " + std::to_string(nq) +
                 " points",
             1);
  }
  std::vector<double> xdata(static_cast<std::size_t>(nq));
  for (int iq = 1; iq <= nq; ++iq) xdata[iq - 1] = (iq - 1) * dq;

  // Columns run over species, then the atoms of that species, then ih. This is not the order of
  // the atom list when species are interleaved, so users of paw_vkb must count the same way.
  int jkb = 0;
  std::vector<double> vq(static_cast<std::size_t>(std::max(npw, 1)));
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const Paw_recon_type& rec = recon(nt);
    farray<double, 2> v(std::max(npw, 1), std::max(rec.paw_nproj, 1));
    for (int j = 1; j <= rec.paw_nchannels; ++j) {
      const fview<const double, 1> T = rec.paw_table.column(j);
      for (int ig = 1; ig <= npw; ++ig) {
        if (it::spline_ps) {
          vq[ig - 1] = splinelib::splint(xdata, T, rec.paw_table_d2y.column(j), qg(ig));
        } else {
          // Cubic Lagrange interpolation on four rows. For x = 2.25, n = 2 and px = 0.25: rows 3
          // to 6 get the weights 0.6015625, 0.6015625, -0.2578125 and 0.0546875, which add up to
          // 1.
          const double x = qg(ig) / dq;
          const int n = static_cast<int>(x);
          const int i0 = n + 1;
          const double px = x - n, ux = 1.0 - px, vx = 2.0 - px, wx = 3.0 - px;
          vq[ig - 1] = T(i0) * ux * vx * wx / 6.0 + T(i0 + 1) * px * vx * wx / 2.0 -
                       T(i0 + 2) * px * ux * wx / 2.0 + T(i0 + 3) * px * ux * vx / 6.0;
        }
      }
      // The 2l+1 projectors of a channel share one radial factor and differ only in the harmonic.
      // Column l*l + mm puts l = 1 into columns 2..4, after the single l = 0 column.
      for (int ih = 1; ih <= rec.paw_nproj; ++ih) {
        if (rec.paw_proj_channel(ih) != j) continue;
        const int l = rec.paw_proj_l(ih), mm = rec.paw_proj_m(ih);
        for (int ig = 1; ig <= npw; ++ig) v(ig, ih) = ylm(ig, l * l + mm) * vq[ig - 1];
      }
    }
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      double arg = 0.0;
      for (int x = 1; x <= 3; ++x) arg += xk[x - 1] * ions_base::tau(x, na);
      arg *= 2.0 * std::numbers::pi;
      const cplx phase = with_phase ? cplx(std::cos(arg), -std::sin(arg)) : cplx(1.0, 0.0);
      std::vector<cplx> sk(static_cast<std::size_t>(std::max(npw, 1)));
      // The structure factor exp(-i G.tau) is a product of three tabulated phases looked up by
      // Miller index. With the k-dependent phase it completes exp(-i (k+G).tau).
      for (int ig = 1; ig <= npw; ++ig) {
        const int gi = igk[ig - 1];
        sk[ig - 1] = gvect::eigts1(gvect::mill(1, gi), na) * gvect::eigts2(gvect::mill(2, gi), na) *
                     gvect::eigts3(gvect::mill(3, gi), na);
      }
      for (int ih = 1; ih <= rec.paw_nproj; ++ih) {
        ++jkb;
        // Multiplying by -i l times gives (-i)^l exactly: -i for l = 1, -1 for l = 2.
        cplx pref = phase;
        for (int k = 0; k < rec.paw_proj_l(ih); ++k) pref *= cplx(0.0, -1.0);
        for (int ig = 1; ig <= npw; ++ig) paw_vkb(ig, jkb) = v(ig, ih) * sk[ig - 1] * pref;
      }
    }
  }
  stop_clock("init_gipaw_2");
}

}  // namespace

// The cubic falls from 1 to 0 with zero slope at both ends; halfway, x = 0.5, it is 1 - 0.75 +
// 0.25 = 0.5. With nrs = nrc on an ascending mesh the middle branch is not reached, so rc - rs = 0
// is not divided by.
void step_f(std::span<double> f2, std::span<const double> f, std::span<const double> r, int nrs,
            int nrc, double p, int n) {
  const double rs = r[static_cast<std::size_t>(nrs - 1)];
  const double rc = r[static_cast<std::size_t>(nrc - 1)];
  for (int i = 0; i < n; ++i) {
    if (r[i] <= rs) {
      f2[i] = f[i];
    } else if (r[i] <= rc) {
      const double x = (r[i] - rs) / (rc - rs);
      f2[i] = f[i] * std::pow(1.0 - 3.0 * x * x + 2.0 * x * x * x, p);
    } else {
      f2[i] = 0.0;
    }
  }
}

void init_gipaw_1() {
  start_clock("init_gipaw_1");
  const int nsp = ions_base::nsp;
  const int nq = it::nqx;
  if (nq < 4)
    errore("init_gipaw_1",
           "the |q| grid of the projector tables has " + std::to_string(nq) +
               " points: at least 4 are needed",
           1);
  int maxmsh = 0;
  for (int nt = 1; nt <= nsp; ++nt) maxmsh = std::max(maxmsh, rp::msh(nt));

  paw_lmaxkb = 0;
  for (int nt = 1; nt <= nsp; ++nt) {
    Paw_recon_type& rec = recon(nt);
    if (rec.paw_nchannels > max_table_channels)
      errore("init_gipaw_1",
             "more than " + std::to_string(max_table_channels) +
                 " reconstruction channels in species " + std::to_string(nt),
             1);
    rec.paw_nproj = 0;
    for (const At_wfc& w : rec.paw_ae_waves) rec.paw_nproj += 2 * w.label.l + 1;
    const int lmax = rec.lmax();
    paw_lmaxkb = std::max(paw_lmaxkb, lmax);
    rec.paw_proj_l.allocate(rec.paw_nproj);
    rec.paw_proj_m.allocate(rec.paw_nproj);
    rec.paw_proj_channel.allocate(rec.paw_nproj);
    rec.paw_table.allocate(nq, max_table_channels);
    rec.paw_count_l.allocate(fbounds(0, lmax));
    // The projector count bounds the second index from above, since every channel contributes at
    // least one projector.
    rec.paw_channel_of_l.allocate(fbounds(0, lmax), fbounds(1, std::max(rec.paw_nproj, 1)));
    rec.paw_proj_radial.allocate(max_radial_points, max_proj_radial);
  }
  // Needs the paw_nproj of all species, so it follows the loop that counts them.
  paw_nkb = 0;
  for (int na = 1; na <= ions_base::nat; ++na) paw_nkb += recon(ions_base::ityp(na)).paw_nproj;

  bool warned = false;
  for (int nt = 1; nt <= nsp; ++nt) build_projectors(nt, maxmsh, warned);
  if (warned) listio::writel(6);

  uspp::aainit(4);

  // Without a pool communicator this process tabulates all nq rows itself.
  int first = 1, last = nq;
  if (mp_pools::pool_comm != MPI_COMM_NULL) divide(mp_pools::pool_comm, nq, first, last);
  for (int nt = 1; nt <= nsp; ++nt) tabulate(nt, first, last);

  // The splines need complete columns, so they come after tabulate has summed the rows over the
  // pool. d1 is the forward-difference slope at q = 0.
  if (it::spline_ps) {
    std::vector<double> xdata(static_cast<std::size_t>(nq));
    for (int iq = 1; iq <= nq; ++iq) xdata[iq - 1] = (iq - 1) * dq;
    for (int nt = 1; nt <= nsp; ++nt) {
      Paw_recon_type& rec = recon(nt);
      rec.paw_table_d2y.allocate(nq, std::max(rec.paw_nchannels, 1));
      rec.paw_table_d2y = 0.0;
      for (int j = 1; j <= rec.paw_nchannels; ++j) {
        const double d1 = (rec.paw_table(2, j) - rec.paw_table(1, j)) / dq;
        splinelib::spline(xdata, rec.paw_table.column(j), 0.0, d1, rec.paw_table_d2y.column(j));
      }
    }
  }
  stop_clock("init_gipaw_1");
}

void init_gipaw_2(int npw, std::span<const int> igk, const double xk[3],
                  fview<std::complex<double>, 2> paw_vkb) {
  projectors_at_k(npw, igk, xk, paw_vkb, true);
}

void init_gipaw_2_no_phase(int npw, std::span<const int> igk, const double xk[3],
                           fview<std::complex<double>, 2> paw_vkb) {
  projectors_at_k(npw, igk, xk, paw_vkb, false);
}

}  // namespace sorvane::paw_gipaw
