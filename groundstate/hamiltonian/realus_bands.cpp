// The band operations on the smooth grid's work array psic: at Gamma two real bands per complex
// transform, at a general k point one complex band (its periodic part); the local potential
// times the saved band, and the non-local and augmentation terms added at the projector points
// (pseudo/realus.hpp), with the points' Bloch phases at k; and the real-space augmentation force
// with the run's SCF potential. The transforms and the local potential also have a task-group
// form on tg_psic_rs (several bands of the task group in one distributed transform).
#include <algorithm>
#include <cmath>
#include <complex>
#include <new>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/fft_parallel.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/allocation_failure.hpp"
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
// The task-group form keeps its own copy of tg_psic_rs.
farray<cplx, 1> psic_keep, tg_psic_keep;
bool kept = false, tg_kept = false;

// Task-group mode: the smooth layout's task groups are active and the band range reaches at
// least one band per member.
bool task_group_mode(int last) { return dffts.use_tg && dffts.ntg > 1 && last >= dffts.ntg; }

// Outside task-group mode a band (pair) is transformed without task groups; the caller's
// setting comes back on return.
struct band_transform {
  bool saved = dffts.use_tg;
  bool tg;
  explicit band_transform(int last) : tg(task_group_mode(last)) {
    if (!tg) dffts.use_tg = false;
  }
  ~band_transform() { dffts.use_tg = saved; }
  band_transform(const band_transform&) = delete;
  band_transform& operator=(const band_transform&) = delete;
};

// Operations without a task-group form stop in task-group mode.
void refuse_task_groups(const char* routine, int last) {
  if (task_group_mode(last)) errore(routine, "task_groups not implemented", 1);
}

// A work array or copy of len values; a failed allocation stops the run.
void allocate_work(farray<cplx, 1>& a, long len) {
  try {
    a.allocate(len);
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
}

std::span<cplx> work_grid() {
  auto& a = wavefunctions_module::psic;
  const long len = std::max(dffts.nnr, 1);
  if (!a.allocated() || static_cast<long>(a.size()) < len) allocate_work(a, len);
  return {a.data(), a.size()};
}

// tg_psic_rs with room for one slot of tg_nnr values per member.
std::span<cplx> tg_work_grid() {
  const long len = std::max(long(dffts.tg_nnr) * dffts.ntg, 1L);
  if (!tg_psic_rs.allocated() || static_cast<long>(tg_psic_rs.size()) < len)
    allocate_work(tg_psic_rs, len);
  return {tg_psic_rs.data(), static_cast<std::size_t>(len)};
}

long stick_values() { return long(dffts.wsticks_proc(dffts.my_rank + 1)) * dffts.nr3x; }
long plane_points() { return long(dffts.nr1x) * dffts.nr2x * dffts.my_npp; }
// Real-space points of the task group's planes, held by this process in task-group mode.
long tg_plane_points() {
  return long(dffts.nr1x) * dffts.nr2x * dffts.tg_planes(dffts.my_rank + 1);
}

void keep_copy(std::span<const cplx> w, farray<cplx, 1>& copy, bool& flag) {
  if (!copy.allocated() || copy.size() != w.size())
    allocate_work(copy, static_cast<long>(w.size()));
  std::copy(w.begin(), w.end(), copy.data());
  flag = true;
}

// Bands b and b + 1 of a Gamma orbital (b alone when b = last) packed as a + i b at +G and
// conj(a) + i conj(b) at -G, into the cleared stick values at w.
void pack_gamma(cplx* w, hamiltonian_input orbital, int b, int last) {
  const int n = kpoint_basis::npw;
  const auto& igk = kpoint_basis::igk;
  const cplx i(0.0, 1.0);
  const bool pair = b < last;
  for (int g = 1; g <= n; ++g) {
    const int ig = igk(g);
    const cplx a = orbital(g, b), c = pair ? orbital(g, b + 1) : cplx{};
    w[gvecs::nls(ig) - 1] = a + i * c;
    w[gvecs::nlsm(ig) - 1] = std::conj(a) + i * std::conj(c);
  }
}

// The reverse of pack_gamma after a forward transform: overwrites bands b (and b + 1).
void unpack_gamma(const cplx* w, hamiltonian_block orbital, int b, int last) {
  const int n = kpoint_basis::npw;
  const auto& igk = kpoint_basis::igk;
  const bool pair = b < last;
  for (int g = 1; g <= n; ++g) {
    const int ig = igk(g);
    const cplx fp = w[gvecs::nls(ig) - 1], fm = w[gvecs::nlsm(ig) - 1];
    if (pair) {
      orbital(g, b) = 0.5 * (fp + std::conj(fm));
      orbital(g, b + 1) = (fp - std::conj(fm)) / cplx(0.0, 2.0);
    } else {
      orbital(g, b) = fp;
    }
  }
}

// The two sums w1, w2 = sqrt(omega) C becr of the pair at the projector points of every atom,
// C = deeq of the current spin (nonlocal) or qq (overlap), added to psic as w1 + i w2.
void add_projector_term(const char* routine, int ib, int last, bool overlap) {
  refuse_task_groups(routine, last);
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
  refuse_task_groups(routine, last);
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

single_band_transforms::single_band_transforms() : saved_(dffts.use_tg) { dffts.use_tg = false; }
single_band_transforms::~single_band_transforms() { dffts.use_tg = saved_; }

void invfft_orbital_gamma(hamiltonian_input orbital, int ib, int last, bool keep) {
  start_clock("invfft_orbital");
  {
    band_transform mode(last);
    if (mode.tg) {
      // Member m of the task group gets the pair (ib + 2m, ib + 2m + 1), the last band alone,
      // or nothing past it.
      const std::span<cplx> w = tg_work_grid();
      std::fill(w.begin(), w.end(), cplx{});
      for (int m = 0; m < dffts.ntg; ++m) {
        const int b = ib + 2 * m;
        if (b <= last) pack_gamma(w.data() + long(m) * dffts.tg_nnr, orbital, b, last);
      }
      invfft_x("Wave", w, dffts);
      if (keep) keep_copy(w, tg_psic_keep, tg_kept);
    } else {
      const std::span<cplx> w = work_grid();
      std::fill_n(w.data(), std::max(stick_values(), long(dffts.nnr)), cplx{});
      pack_gamma(w.data(), orbital, ib, last);
      invfft_x("Wave", w, dffts);
      if (keep) keep_copy(w, psic_keep, kept);
    }
  }
  stop_clock("invfft_orbital");
}

void fwfft_orbital_gamma(hamiltonian_block orbital, int ib, int last, bool release) {
  start_clock("fwfft_orbital");
  {
    band_transform mode(last);
    if (mode.tg) {
      const std::span<cplx> w = tg_work_grid();
      fwfft_x("Wave", w, dffts);
      for (int m = 0; m < dffts.ntg; ++m) {
        const int b = ib + 2 * m;
        if (b <= last) unpack_gamma(w.data() + m * stick_values(), orbital, b, last);
      }
      if (release) tg_kept = false;
    } else {
      const std::span<cplx> w = work_grid();
      fwfft_x("Wave", w, dffts);
      unpack_gamma(w.data(), orbital, ib, last);
      if (release) kept = false;
    }
  }
  stop_clock("fwfft_orbital");
}

void invfft_orbital_k(hamiltonian_input orbital, int ib, int last, int ik, bool keep) {
  start_clock("invfft_orbital");
  {
    band_transform mode(last);
    check_kpoint("invfft_orbital_k", ik);
    const int n = kpoint_set::ngk(ik);
    auto place = [&](cplx* w, int b) {
      for (int g = 1; g <= n; ++g) w[gvecs::nls(kpoint_set::igk_k(g, ik)) - 1] = orbital(g, b);
    };
    if (mode.tg) {
      // Member m gets band ib + m while it is within the range.
      const std::span<cplx> w = tg_work_grid();
      std::fill(w.begin(), w.end(), cplx{});
      for (int m = 0; m < dffts.ntg; ++m)
        if (ib + m <= last) place(w.data() + long(m) * dffts.tg_nnr, ib + m);
      invfft_x("Wave", w, dffts);
      if (keep) keep_copy(w, tg_psic_keep, tg_kept);
    } else {
      const std::span<cplx> w = work_grid();
      std::fill_n(w.data(), std::max(stick_values(), long(dffts.nnr)), cplx{});
      place(w.data(), ib);
      invfft_x("Wave", w, dffts);
      if (keep) keep_copy(w, psic_keep, kept);
    }
    // The projector terms that follow need the phases of this k point.
    if (npt_beta.allocated()) set_xkphase(ik);
  }
  stop_clock("invfft_orbital");
}

void fwfft_orbital_k(hamiltonian_block orbital, int ib, int last, int ik, bool release) {
  start_clock("fwfft_orbital");
  {
    band_transform mode(last);
    check_kpoint("fwfft_orbital_k", ik);
    const int n = kpoint_set::ngk(ik);
    auto take = [&](const cplx* w, int b) {
      for (int g = 1; g <= n; ++g) orbital(g, b) = w[gvecs::nls(kpoint_set::igk_k(g, ik)) - 1];
    };
    if (mode.tg) {
      const std::span<cplx> w = tg_work_grid();
      fwfft_x("Wave", w, dffts);
      for (int m = 0; m < dffts.ntg; ++m)
        if (ib + m <= last) take(w.data() + m * stick_values(), ib + m);
      if (release) tg_kept = false;
    } else {
      const std::span<cplx> w = work_grid();
      fwfft_x("Wave", w, dffts);
      take(w.data(), ib);
      if (release) kept = false;
    }
  }
  stop_clock("fwfft_orbital");
}

void v_loc_psir(int ib, int last) {
  (void)ib;
  start_clock("v_loc_psir");
  const auto& vrs = local_potential::vrs;
  const int is = spin_layout::current_spin;
  if (task_group_mode(last)) {
    // The potential of the task group's planes, gathered anew on every call.
    if (!tg_kept) errore("v_loc_psir", "no band kept in real space", 1);
    std::vector<double> tg_v;
    try {
      tg_v.resize(std::max(long(dffts.tg_nnr) * dffts.ntg, 1L));
    } catch (const std::bad_alloc&) {
      allocation_failed();
    }
    fft_parallel::tg_gather(dffts, std::span<const double>(&vrs(1, is), dffts.nnr), tg_v);
    const long n = tg_plane_points();
    for (long j = 1; j <= n; ++j) tg_psic_rs(j) += tg_v[j - 1] * tg_psic_keep(j);
  } else {
    if (!kept) errore("v_loc_psir", "no band kept in real space", 1);
    auto& psic = wavefunctions_module::psic;
    const long n = plane_points();
    for (long j = 1; j <= n; ++j) psic(j) += vrs(j, is) * psic_keep(j);
  }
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
  // The task-group work array of the band transforms, fresh for the current layout.
  if (dffts.use_tg) {
    if (tg_psic_rs.allocated()) tg_psic_rs.deallocate();
    tg_psic_rs.allocate(std::max(long(dffts.tg_nnr) * dffts.ntg, 1L));
  }
}

void addusforce_r(fview<double, 2> forcenl) { addusforce_r(scf_state::v.r_space.view(), forcenl); }

}  // namespace sorvane::realus
