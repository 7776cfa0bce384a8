// The band operations on the smooth grid's work array psic: at Gamma two real bands per complex
// transform, at a general k point one complex band (its periodic part); the local potential
// times the saved band, and the non-local and augmentation terms added at the projector points
// (pseudo/realus.hpp), with the points' Bloch phases at k; and the real-space augmentation force
// with the run's SCF potential.
#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::realus {

namespace {

using cplx = std::complex<double>;
using fft_base::dffts;

// The pair held in real space while psic is reused for H psi; the storage stays between pairs.
farray<cplx, 1> psic_keep;
bool kept = false;

// A single band pair is transformed without task groups; the caller's setting comes back on
// return. Task-group mode (groups active and at least ntg bands) is not offered by these
// operations.
struct single_band_transform {
  bool saved = dffts.use_tg;
  single_band_transform(const char* routine, int last) {
    if (dffts.use_tg && dffts.ntg > 1 && last >= dffts.ntg)
      errore(routine, "task_groups not implemented", 1);
    dffts.use_tg = false;
  }
  ~single_band_transform() { dffts.use_tg = saved; }
  single_band_transform(const single_band_transform&) = delete;
  single_band_transform& operator=(const single_band_transform&) = delete;
};

std::span<cplx> work_grid() {
  auto& a = wavefunctions_module::psic;
  const long len = std::max(dffts.nnr, 1);
  if (!a.allocated() || static_cast<long>(a.size()) < len) a.allocate(len);
  return {a.data(), a.size()};
}

long stick_values() { return long(dffts.wsticks_proc(dffts.my_rank + 1)) * dffts.nr3x; }
long plane_points() { return long(dffts.nr1x) * dffts.nr2x * dffts.my_npp; }

// The two sums w1, w2 = sqrt(omega) C becr of the pair at the projector points of every atom,
// C = deeq of the current spin (nonlocal) or qq (overlap), added to psic as w1 + i w2.
void add_projector_term(const char* routine, int ib, int last, bool overlap) {
  if (dffts.use_tg && dffts.ntg > 1 && last >= dffts.ntg)
    errore(routine, "task_groups not implemented", 1);
  if (!npt_beta.allocated()) errore(routine, "the projector points are not built", 1);
  const auto& becr = becmod::becp.r;
  const bool pair = ib < last;
  if (ib < 1 || becr.extent(1) < uspp::nkb || becr.extent(2) < (pair ? ib + 1 : ib))
    errore(routine, "the projections of the bands are missing", 1);
  const int is = spin_layout::current_spin;
  const double so = std::sqrt(cell_base::omega);
  auto& psic = wavefunctions_module::psic;
  std::vector<double> w1, w2;
  int ijkb0 = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int ia = 1; ia <= ions_base::nat; ++ia) {
      if (ions_base::ityp(ia) != nt) continue;
      const int nh = uspp_param::nh(nt);
      w1.assign(nh, 0.0);
      w2.assign(nh, 0.0);
      for (int ih = 1; ih <= nh; ++ih) {
        double a = 0.0, b = 0.0;
        for (int jh = 1; jh <= nh; ++jh) {
          const double c = overlap ? uspp::qq(ih, jh, nt) : uspp::deeq(ih, jh, ia, is);
          a += c * becr(ijkb0 + jh, ib);
          if (pair) b += c * becr(ijkb0 + jh, ib + 1);
        }
        w1[ih - 1] = so * a;
        w2[ih - 1] = so * b;
      }
      for (int ih = 1; ih <= nh; ++ih)
        for (int p = 1; p <= npt_beta(ia); ++p)
          psic(boxpt_beta(p, ia)) += betasave(ia, ih, p) * cplx(w1[ih - 1], w2[ih - 1]);
      ijkb0 += nh;
    }
}

// The k-point form: w(ih) = sqrt(omega) C becp.k(:, ib) per atom, added at the points with the
// conjugate Bloch phase, so that psic keeps holding a periodic part.
void add_projector_term_k(const char* routine, int ib, int last, bool overlap) {
  if (dffts.use_tg && dffts.ntg > 1 && last >= dffts.ntg)
    errore(routine, "task_groups not implemented", 1);
  if (!npt_beta.allocated()) errore(routine, "the projector points are not built", 1);
  if (!xkphase.allocated()) errore(routine, "the phases of the projector points are not set", 1);
  const auto& bk = becmod::becp.k;
  if (ib < 1 || bk.extent(1) < uspp::nkb || bk.extent(2) < ib)
    errore(routine, "the projections of the bands are missing", 1);
  const int is = spin_layout::current_spin;
  const double so = std::sqrt(cell_base::omega);
  auto& psic = wavefunctions_module::psic;
  std::vector<cplx> w;
  int ijkb0 = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int ia = 1; ia <= ions_base::nat; ++ia) {
      if (ions_base::ityp(ia) != nt) continue;
      const int nh = uspp_param::nh(nt);
      w.assign(nh, cplx{});
      for (int ih = 1; ih <= nh; ++ih) {
        cplx a = 0.0;
        for (int jh = 1; jh <= nh; ++jh)
          a += (overlap ? uspp::qq(ih, jh, nt) : uspp::deeq(ih, jh, ia, is)) * bk(ijkb0 + jh, ib);
        w[ih - 1] = so * a;
      }
      for (int p = 1; p <= npt_beta(ia); ++p) {
        cplx t = 0.0;
        for (int ih = 1; ih <= nh; ++ih) t += betasave(ia, ih, p) * w[ih - 1];
        psic(boxpt_beta(p, ia)) += std::conj(xkphase(p, ia)) * t;
      }
      ijkb0 += nh;
    }
}

void check_kpoint(const char* routine, int ik) {
  if (ik < 1 || ik > kpoint_set::ngk.extent(1) || ik > kpoint_set::igk_k.extent(2))
    errore(routine, "k point out of range", 1);
}

}  // namespace

void invfft_orbital_gamma(hamiltonian_input orbital, int ib, int last, bool keep) {
  start_clock("invfft_orbital");
  {
    single_band_transform tg("invfft_orbital_gamma", last);
    const std::span<cplx> w = work_grid();
    std::fill_n(w.data(), std::max(stick_values(), long(dffts.nnr)), cplx{});
    // The plane waves of the current list (at Gamma those of the only k point).
    const int n = kpoint_basis::npw;
    const auto& igk = kpoint_basis::igk;
    const cplx i(0.0, 1.0);
    const bool pair = ib < last;
    for (int g = 1; g <= n; ++g) {
      const int ig = igk(g);
      const cplx a = orbital(g, ib), b = pair ? orbital(g, ib + 1) : cplx{};
      w[gvecs::nls(ig) - 1] = a + i * b;
      w[gvecs::nlsm(ig) - 1] = std::conj(a) + i * std::conj(b);
    }
    invfft_x("Wave", w, dffts);
    if (keep) {
      if (!psic_keep.allocated() || psic_keep.size() != w.size()) psic_keep.allocate(w.size());
      std::copy(w.begin(), w.end(), psic_keep.data());
      kept = true;
    }
  }
  stop_clock("invfft_orbital");
}

void fwfft_orbital_gamma(hamiltonian_block orbital, int ib, int last, bool release) {
  start_clock("fwfft_orbital");
  {
    single_band_transform tg("fwfft_orbital_gamma", last);
    const std::span<cplx> w = work_grid();
    fwfft_x("Wave", w, dffts);
    const int n = kpoint_basis::npw;
    const auto& igk = kpoint_basis::igk;
    const bool pair = ib < last;
    for (int g = 1; g <= n; ++g) {
      const int ig = igk(g);
      const cplx fp = w[gvecs::nls(ig) - 1], fm = w[gvecs::nlsm(ig) - 1];
      if (pair) {
        orbital(g, ib) = 0.5 * (fp + std::conj(fm));
        orbital(g, ib + 1) = (fp - std::conj(fm)) / cplx(0.0, 2.0);
      } else {
        orbital(g, ib) = fp;
      }
    }
    if (release) kept = false;
  }
  stop_clock("fwfft_orbital");
}

void invfft_orbital_k(hamiltonian_input orbital, int ib, int last, int ik, bool keep) {
  start_clock("invfft_orbital");
  {
    single_band_transform tg("invfft_orbital_k", last);
    check_kpoint("invfft_orbital_k", ik);
    const std::span<cplx> w = work_grid();
    std::fill_n(w.data(), std::max(stick_values(), long(dffts.nnr)), cplx{});
    const int n = kpoint_set::ngk(ik);
    for (int g = 1; g <= n; ++g) w[gvecs::nls(kpoint_set::igk_k(g, ik)) - 1] = orbital(g, ib);
    invfft_x("Wave", w, dffts);
    if (keep) {
      if (!psic_keep.allocated() || psic_keep.size() != w.size()) psic_keep.allocate(w.size());
      std::copy(w.begin(), w.end(), psic_keep.data());
      kept = true;
    }
    // The projector terms that follow need the phases of this k point.
    if (npt_beta.allocated()) set_xkphase(ik);
  }
  stop_clock("invfft_orbital");
}

void fwfft_orbital_k(hamiltonian_block orbital, int ib, int last, int ik, bool release) {
  start_clock("fwfft_orbital");
  {
    single_band_transform tg("fwfft_orbital_k", last);
    check_kpoint("fwfft_orbital_k", ik);
    const std::span<cplx> w = work_grid();
    fwfft_x("Wave", w, dffts);
    const int n = kpoint_set::ngk(ik);
    for (int g = 1; g <= n; ++g) orbital(g, ib) = w[gvecs::nls(kpoint_set::igk_k(g, ik)) - 1];
    if (release) kept = false;
  }
  stop_clock("fwfft_orbital");
}

void v_loc_psir(int ib, int last) {
  (void)ib;
  start_clock("v_loc_psir");
  if (dffts.use_tg && dffts.ntg > 1 && last >= dffts.ntg)
    errore("v_loc_psir", "task_groups not implemented", 1);
  if (!kept) errore("v_loc_psir", "no band kept in real space", 1);
  auto& psic = wavefunctions_module::psic;
  const auto& vrs = local_potential::vrs;
  const int is = spin_layout::current_spin;
  const long n = plane_points();
  for (long j = 1; j <= n; ++j) psic(j) += vrs(j, is) * psic_keep(j);
  stop_clock("v_loc_psir");
}

void add_vuspsir_gamma(int ib, int last) {
  start_clock("add_vuspsir");
  add_projector_term("add_vuspsir_gamma", ib, last, false);
  stop_clock("add_vuspsir");
}

void s_psir_gamma(int ib, int last) {
  start_clock("s_psir");
  add_projector_term("s_psir_gamma", ib, last, true);
  stop_clock("s_psir");
}

void add_vuspsir_k(int ib, int last) {
  start_clock("add_vuspsir");
  add_projector_term_k("add_vuspsir_k", ib, last, false);
  stop_clock("add_vuspsir");
}

void s_psir_k(int ib, int last) {
  start_clock("s_psir");
  add_projector_term_k("s_psir_k", ib, last, true);
  stop_clock("s_psir");
}

void init_realspace_vars() {
  // The band operations work on psic one pair at a time; task groups need no array of their
  // own here because those operations refuse them.
}

void addusforce_r(fview<double, 2> forcenl) { addusforce_r(scf_state::v.r_space.view(), forcenl); }

}  // namespace sorvane::realus
