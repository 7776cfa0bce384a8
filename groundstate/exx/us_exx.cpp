/*
 * Adds the augmentation part of ultrasoft and PAW species to exact exchange, in G space or in
 * real-space boxes around the atoms. The addusxx routines add augmentation charges to the pair
 * density of two orbitals; from the potential, the newdxx routines accumulate one coefficient per
 * projector in deexx, and add_nlxx_pot turns these into a correction of hpsi. The G-space pair
 * shares the table qgm, which depends on the two k points: qvan_init must run before them and
 * qvan_clean before the next qvan_init. The real-space pair needs the smooth-grid boxes of realus
 * instead. All five return at once when no species is ultrasoft.
 */
#include "groundstate/exx/us_exx.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::us_exx {

namespace {

using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;

bool augmented(int nt) { return uspp_param::upf(nt).is_ultrasoft; }

// First qgm column of each species (0-based offset), species without augmentation skipped.
std::vector<int> column_offsets() {
  std::vector<int> off(ions_base::nsp + 1, 0);
  int n = 0;
  // With nh = 2, 8 and 3 and the second species not augmented, the offsets are 0, 3 and 3, and the
  // table has 3 + 6 = 9 columns. qvan_init sizes qgm by the same rule, and the two must stay in
  // step.
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    off[nt] = n;
    if (augmented(nt)) n += uspp_param::nh(nt) * (uspp_param::nh(nt) + 1) / 2;
  }
  return off;
}

// Structure-factor phase of atom na at the exchange-grid vector ig, times the k - k+q phase.
cplx phase(const fft_custom::fft_cus& d, int ig, int na, cplx eigqts) {
  return eigqts * gvect::eigts1(d.mill1_custom(ig), na) * gvect::eigts2(d.mill2_custom(ig), na) *
         gvect::eigts3(d.mill3_custom(ig), na);
}

// exp(-2 pi i (xk - xkq) . tau). A difference of (0.5, 0, 0) and an atom at (0.5, 0, 0) give arg =
// 0.25 and the phase -i. Swapping the two points conjugates the result.
cplx eig_qts(const double* xk, const double* xkq, int na) {
  double arg = 0.0;
  for (int c = 1; c <= 3; ++c) arg += (xk[c - 1] - xkq[c - 1]) * ions_base::tau(c, na);
  return std::exp(cplx(0.0, -tpi * arg));
}

// The kind of projections a flag asks for; stops on a wrong flag or missing projections.
char check_flag(const char* routine, char flag, bool have_c, bool have_r) {
  // 'c' means complex projections at general k points; 'r' and 'i' are for Gamma, where the real
  // pair density or potential sits in the real or the imaginary part of a complex array. Upper
  // case is accepted.
  const char f = static_cast<char>(std::tolower(static_cast<unsigned char>(flag)));
  const std::string shown(1, flag);
  if (f != 'c' && f != 'r' && f != 'i') errore(routine, "called with incorrect flag: " + shown, 1);
  const bool gamma = control_flags::gamma_only;
  if (f != 'c' && !gamma) errore(routine, "need gamma tricks for this flag: " + shown, 2);
  if (f == 'c' && gamma) errore(routine, "gamma trick not good for this flag: " + shown, 3);
  if ((f == 'c' && !have_c) || (f != 'c' && !have_r))
    errore(routine, "called with incorrect arguments", 2);
  return f;
}

// Rows of qgm are read up to the exchange grid's G count, so a table made for fewer vectors would
// be read past its end.
void check_qgm(const char* routine, int ngmt) {
  if (!qgm.allocated()) errore(routine, "qvan_init has not been called", 1);
  if (qgm.extent(1) < ngmt) errore(routine, "qgm holds fewer G vectors than the exchange grid", 1);
}

}  // namespace

// Tabulates the augmentation functions at xkp - xkq + G; note that xkq comes first in the argument
// list. An existing table is an error rather than being replaced, so one belonging to another pair
// of k points cannot be used by mistake.
void qvan_init(int ngms, const double* xkq, const double* xkp) {
  start_clock("qvan_init");
  if (qgm.allocated()) errore("qvan_init", "qgm is already allocated", 1);
  const auto off = column_offsets();
  int nij = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    if (augmented(nt)) nij += uspp_param::nh(nt) * (uspp_param::nh(nt) + 1) / 2;
  // At least one element is allocated even when there is nothing to tabulate, so the table counts
  // as allocated for check_qgm and qvan_clean.
  qgm.allocate(std::max(ngms, 1), std::max(nij, 1));
  if (ngms > 0 && nij > 0) {
    farray<double, 2> q(3, ngms), ylm(ngms, uspp_param::lmaxq * uspp_param::lmaxq);
    farray<double, 1> qq(ngms), qmod(ngms);
    for (int ig = 1; ig <= ngms; ++ig) {
      double s = 0.0;
      for (int c = 1; c <= 3; ++c) {
        q(c, ig) = xkp[c - 1] - xkq[c - 1] + gvect::g(c, ig);
        s += q(c, ig) * q(c, ig);
      }
      qq(ig) = s;
      qmod(ig) = std::sqrt(s);
    }
    ylmr2(uspp_param::lmaxq * uspp_param::lmaxq, ngms, q.view(), qq.view(), ylm.view());
    for (int nt = 1; nt <= ions_base::nsp; ++nt) {
      if (!augmented(nt)) continue;
      const int nh = uspp_param::nh(nt);
      // Just jh >= ih is computed, because the function is symmetric in the pair and ijtoh sends
      // both orders to one column.
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih; jh <= nh; ++jh)
          qvan2(ngms, ih, jh, nt, qmod.view(), qgm.column(off[nt] + uspp::ijtoh(ih, jh, nt)),
                ylm.view());
    }
  }
  stop_clock("qvan_init");
}

void qvan_clean() {
  if (!qgm.allocated()) errore("qvan_clean", "qgm is not allocated", 1);
  qgm.deallocate();
}

// Adds, for each augmented atom, the sum over ih and jh of conj(becphi(ih)) Q(ih, jh) becpsi(jh)
// times the atom's phase. The sum over jh is finished first and multiplied by the ih factor once.
// The result is added to rhoc in G space, so the smooth pair density must already be transformed.
void addusxx_g(const fft_custom::fft_cus& dfft, fview<cplx, 1> rhoc, const double* xkq,
               const double* xk, char flag, fview<const cplx, 1> becphi_c,
               fview<const cplx, 1> becpsi_c, fview<const double, 1> becphi_r,
               fview<const double, 1> becpsi_r) {
  if (!uspp::okvan) return;
  start_clock("addusxx");
  const char f = check_flag("addusxx_g", flag, becphi_c.data() && becpsi_c.data(),
                            becphi_r.data() && becpsi_r.data());
  const int ngmt = dfft.ngm_custom;
  check_qgm("addusxx_g", ngmt);
  const auto off = column_offsets();
  std::vector<cplx> aux1(std::max(ngmt, 1)), aux2(std::max(ngmt, 1));
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!augmented(nt)) continue;
    const int nh = uspp_param::nh(nt);
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      const int ikb0 = uspp::indv_ijkb0(na);
      std::fill(aux2.begin(), aux2.end(), cplx{});
      for (int ih = 1; ih <= nh; ++ih) {
        std::fill(aux1.begin(), aux1.end(), cplx{});
        for (int jh = 1; jh <= nh; ++jh) {
          const int col = off[nt] + uspp::ijtoh(ih, jh, nt);
          const cplx b = f == 'c' ? becpsi_c(ikb0 + jh) : cplx(becpsi_r(ikb0 + jh));
          for (int ig = 1; ig <= ngmt; ++ig) aux1[ig - 1] += qgm(ig, col) * b;
        }
        const cplx a = f == 'c' ? std::conj(becphi_c(ikb0 + ih)) : cplx(becphi_r(ikb0 + ih));
        for (int ig = 1; ig <= ngmt; ++ig) aux2[ig - 1] += aux1[ig - 1] * a;
      }
      const cplx eigqts = eig_qts(xk, xkq, na);
      for (int ig = 1; ig <= ngmt; ++ig) aux2[ig - 1] *= phase(dfft, ig, na, eigqts);
      if (f == 'c') {
        for (int ig = 1; ig <= ngmt; ++ig) rhoc(dfft.fftpos_custom(ig)) += aux2[ig - 1];
      } else {
        // At Gamma the atom's charge is real in real space; the factor i moves it to the imaginary
        // part, so two pair densities can share one array.
        const cplx unit = f == 'r' ? cplx(1.0) : cplx(0.0, 1.0);
        for (int ig = 1; ig <= ngmt; ++ig) rhoc(dfft.fftpos_custom(ig)) += unit * aux2[ig - 1];
        // Fills -G with the conjugate, still times the same unit, to keep the charge real. G = 0
        // is its own mirror and would be added twice, hence the start at first_nonzero_custom.
        for (int ig = dfft.first_nonzero_custom; ig <= ngmt; ++ig)
          rhoc(dfft.fftpos_custom_minus(ig)) += unit * std::conj(aux2[ig - 1]);
      }
    }
  }
  stop_clock("addusxx");
}

// The counterpart of addusxx_g: integrates the potential against the same augmentation functions
// and phases, then contracts with becphi, leaving one number per projector. It adds to deexx, so
// calls accumulate. The sum covers this process's G vectors and is not reduced here.
void newdxx_g(const fft_custom::fft_cus& dfft, fview<const cplx, 1> vc, const double* xkq,
              const double* xkp, char flag, fview<cplx, 1> deexx, fview<const double, 1> becphi_r,
              fview<const cplx, 1> becphi_c) {
  if (!uspp::okvan) return;
  start_clock("newdxx");
  const char f =
      check_flag("newdxx_g", flag, becphi_c.data() != nullptr, becphi_r.data() != nullptr);
  const int ngmt = dfft.ngm_custom;
  check_qgm("newdxx_g", ngmt);
  const double fact = (f == 'c' ? 1.0 : 2.0) * cell_base::omega;
  std::vector<cplx> auxvc(std::max(ngmt, 1)), aux1(std::max(ngmt, 1)), aux2(std::max(ngmt, 1));
  for (int ig = 1; ig <= ngmt; ++ig) {
    const cplx plus = vc(dfft.fftpos_custom(ig));
    if (f == 'c') {
      auxvc[ig - 1] = plus;
    } else {
      const cplx minus = std::conj(vc(dfft.fftpos_custom_minus(ig)));
      // Separates two real potentials packed as V1 + i V2. If their components at G are 3 and 1,
      // plus = 3 + i and minus = 3 - i, which give 3 for 'r' and 1 for 'i'.
      auxvc[ig - 1] = f == 'r' ? (plus + minus) / 2.0 : (plus - minus) / cplx(0.0, 2.0);
    }
  }
  // A first nonzero index of 2 means that element 1 on this process is G = 0. Processes without
  // that vector must not apply the correction below.
  const bool holds_zero = control_flags::gamma_only && dfft.first_nonzero_custom == 2;
  const auto off = column_offsets();
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!augmented(nt)) continue;
    const int nh = uspp_param::nh(nt);
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      const int ikb0 = uspp::indv_ijkb0(na);
      const cplx eigqts = eig_qts(xkp, xkq, na);
      // Held conjugated here and conjugated again in the sum over G, so the potential enters as it
      // is and the phase as its conjugate.
      for (int ig = 1; ig <= ngmt; ++ig)
        aux1[ig - 1] = std::conj(auxvc[ig - 1]) * phase(dfft, ig, na, eigqts);
      for (int ih = 1; ih <= nh; ++ih) {
        std::fill(aux2.begin(), aux2.end(), cplx{});
        for (int jh = 1; jh <= nh; ++jh) {
          const int col = off[nt] + uspp::ijtoh(ih, jh, nt);
          const cplx b = f == 'c' ? becphi_c(ikb0 + jh) : cplx(becphi_r(ikb0 + jh));
          for (int ig = 1; ig <= ngmt; ++ig) aux2[ig - 1] += std::conj(qgm(ig, col)) * b;
        }
        cplx s = 0.0;
        for (int ig = 1; ig <= ngmt; ++ig) s += std::conj(aux1[ig - 1]) * aux2[ig - 1];
        // The half sphere stands for +G and -G (fact = 2 omega); G = 0 counts once.
        cplx total = fact * s;
        // For example, with omega = 10 and s = 0.4 coming from G = 0 alone, 2 * 10 * 0.4 = 8 minus
        // 4 leaves the single count, 4.
        if (holds_zero) total -= cell_base::omega * std::conj(aux1[0]) * aux2[0];
        deexx(ikb0 + ih) += total;
      }
    }
  }
  stop_clock("newdxx");
}

namespace {

const std::vector<realus::realsp_augmentation>& smooth_boxes(const char* routine) {
  if (!realus::tab_smooth)
    errore(routine, "the augmentation boxes of the smooth grid are not built", 1);
  return *realus::tab_smooth;
}

}  // namespace

// The same charge as in addusxx_g, but added directly to the real-space density at the points of
// each atom's box, so neither qgm nor a structure factor is used. Boxes may overlap; the
// contributions simply add up.
void addusxx_r(fview<cplx, 1> rho, fview<const cplx, 1> becphi, fview<const cplx, 1> becpsi) {
  if (!uspp::okvan) return;
  start_clock("addusxx");
  const auto& tab = smooth_boxes("addusxx_r");
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!augmented(nt) || na > static_cast<int>(tab.size())) continue;
    const auto& t = tab[na - 1];
    // An atom whose box has no points on this process contributes nothing here.
    if (t.npt <= 0) continue;
    const int ikb0 = uspp::indv_ijkb0(na), nh = uspp_param::nh(nt);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = 1; jh <= nh; ++jh) {
        const cplx c = std::conj(becphi(ikb0 + ih)) * becpsi(ikb0 + jh);
        const int p = uspp::ijtoh(ih, jh, nt);
        for (int ir = 1; ir <= t.npt; ++ir) rho(t.boxpt(ir)) += t.qbox(ir, p) * c;
      }
  }
  stop_clock("addusxx");
}

void newdxx_r(fview<const cplx, 1> vc, fview<const cplx, 1> becphi, fview<cplx, 1> deexx) {
  if (!uspp::okvan) return;
  start_clock("newdxx");
  const auto& tab = smooth_boxes("newdxx_r");
  const auto& s = fft_base::dffts;
  // Volume per grid point, from the true grid dimensions rather than the padded ones: a cell of
  // 1000 with a 20 x 20 x 20 grid gives 0.125. It turns the sum over box points into an integral,
  // the real-space equivalent of the factor omega in newdxx_g.
  const double domega = cell_base::omega / (static_cast<double>(s.nr1) * s.nr2 * s.nr3);
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!augmented(nt) || na > static_cast<int>(tab.size())) continue;
    const auto& t = tab[na - 1];
    if (t.npt <= 0) continue;
    const int ikb0 = uspp::indv_ijkb0(na), nh = uspp_param::nh(nt);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = 1; jh <= nh; ++jh) {
        const int p = uspp::ijtoh(ih, jh, nt);
        cplx sum = 0.0;
        for (int ir = 1; ir <= t.npt; ++ir) sum += t.qbox(ir, p) * vc(t.boxpt(ir));
        deexx(ikb0 + ih) += domega * sum * becphi(ikb0 + jh);
      }
  }
  stop_clock("newdxx");
}

// Subtracts exxalfa times deexx times the projector, summed over the augmented atoms, from one
// band. The projectors are built afresh at xkp for the plane waves in igkp, so that list must be
// the one hpsi is ordered by. deexx must be complete before the call, as nothing is summed over
// processes here.
void add_nlxx_pot(int lda, fview<cplx, 1> hpsi, const double* xkp, int npwp,
                  fview<const int, 1> igkp, fview<const cplx, 1> deexx, double eps_occ,
                  double exxalfa) {
  if (!uspp::okvan) return;
  start_clock("nlxx_pot");
  if (npwp > lda) errore("add_nlxx_pot", "more plane waves than the leading dimension", 1);
  const int nkb = uspp::nkb;
  farray<cplx, 2> vkbp(std::max(npwp, 1), std::max(nkb, 1));
  init_us_2(npwp, igkp, std::span<const double, 3>(xkp, 3), vkbp.view());
  const bool gamma = control_flags::gamma_only;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!augmented(nt)) continue;
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      const int ikb0 = uspp::indv_ijkb0(na);
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) {
        const int ikb = ikb0 + ih;
        // Coefficients below eps_occ in magnitude are skipped to save the loop over plane waves;
        // at Gamma the test still sees the complex value, before the real part is taken.
        if (std::abs(deexx(ikb)) < eps_occ) continue;
        const cplx d = gamma ? cplx(deexx(ikb).real()) : deexx(ikb);
        for (int ig = 1; ig <= npwp; ++ig) hpsi(ig) -= exxalfa * d * vkbp(ig, ikb);
      }
    }
  }
  stop_clock("nlxx_pot");
}

// Packs the real projections of bands ibnd and ibnd + 1 as real and imaginary part, matching the
// orbital pairs stored at Gamma. A band outside the range counts as zero and its column is not
// read: with range 4..7, the pair starting at 3 has real part 0 and the pair starting at 7 has
// imaginary part 0.
void bexg_merge(fview<const double, 2> becxx, int nkb, int /*nbnd*/, int ibnd,
                fview<cplx, 1> becphi, int ibnd_start, int ibnd_end) {
  const bool first = ibnd >= ibnd_start && ibnd <= ibnd_end;
  const bool second = ibnd + 1 >= ibnd_start && ibnd + 1 <= ibnd_end;
  for (int ikb = 1; ikb <= nkb; ++ikb)
    becphi(ikb) = cplx(first ? becxx(ikb, ibnd) : 0.0, second ? becxx(ikb, ibnd + 1) : 0.0);
}

}  // namespace sorvane::us_exx
