/*
 * Applies the local potential band by band: coefficients are scattered onto the wave sticks of a
 * zeroed grid, transformed to real space, multiplied by the potential, transformed back and
 * gathered into hpsi by addition. The collinear routines choose between batched transforms, single
 * transforms and task groups; the noncollinear one between single transforms and task groups. They
 * share the scatter positions, the work grids and the task-group flag in dffts, which is set for
 * the length of a call. The caller initializes hpsi, since nothing here clears it.
 */
#include "groundstate/hamiltonian/vloc_psi.hpp"

#include <algorithm>
#include <new>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/fft_parallel.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/error_handler.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
using fft_base::dffts;

// The smooth layout's task groups serve a call only with at least ntg bands; otherwise they are
// switched off for the call. The switch is restored on every return.
struct task_group_switch {
  bool saved;
  bool on;
  explicit task_group_switch(int m) : saved(dffts.use_tg) {
    // The decision reads the flag before the next line overwrites it. With ntg = 4, a call with 3
    // bands runs without task groups and one with 4 bands uses them.
    on = dffts.use_tg && dffts.ntg > 1 && m >= dffts.ntg;
    dffts.use_tg = on;
  }
  // The routines below are function-try-blocks, so this also runs before their bad_alloc handler
  // is entered. Copying is deleted because a second object would restore the flag a second time.
  ~task_group_switch() { dffts.use_tg = saved; }
  task_group_switch(const task_group_switch&) = delete;
  task_group_switch& operator=(const task_group_switch&) = delete;
};

void check_block(const char* routine, int lda, int n, int m, long psi_rows, long psi_cols,
                 long hpsi_rows, long hpsi_cols, int npol) {
  if (n < 0 || n > lda || m < 0) errore(routine, "wrong block dimensions", 1);
  // The product is formed in long so that a large lda*npol does not overflow int. Larger arrays
  // are accepted.
  if (psi_rows < long(lda) * npol || hpsi_rows < long(lda) * npol || psi_cols < m || hpsi_cols < m)
    errore(routine, "block arrays smaller than lda*npol x m", 1);
}

// 0-based smooth-grid positions of the n plane waves of the current list, at G (and at -G).
std::vector<int> positions_of(int n, const farray<int, 1>& map) {
  std::vector<int> at(std::max(n, 0));
  const auto& igk = kpoint_basis::igk;
  // igk gives the 1-based index of the j-th plane wave in the G list, map its 1-based grid
  // position; the subtraction makes it an offset into a work grid.
  for (int j = 1; j <= n; ++j) at[j - 1] = map(igk(j)) - 1;
  return at;
}

// The work grids of the transforms, one or a batch (fft_parallel::wave_batch) of them.
fft_parallel::wave_grids work_grids;
// The returned storage belongs to work_grids and not to psic. It holds nb grids, each starting
// stride values after the one before, and is reused by later calls, so callers clear what they
// need.
std::span<cplx> batch_grids(int nb, long stride) {
  // The shared grid psic exists after the band loop, as the callers that free it expect.
  auto& psic = wavefunctions_module::psic;
  if (!psic.allocated() || static_cast<long>(psic.size()) < dffts.nnr)
    psic.allocate(std::max(dffts.nnr, 1));
  return work_grids.get(static_cast<std::size_t>(nb) * stride);
}

// The per-process tables of the layout count from 1, ranks from 0.
int me() { return dffts.my_rank + 1; }
// Values of the wave sticks of this process: the only part of an array the inverse reads and
// the forward writes.
long stick_values() { return long(dffts.wsticks_proc(me())) * dffts.nr3x; }
// Real-space points of this process's planes (its task group's planes with task groups).
long plane_points(bool tg) {
  // Widening the first factor keeps the whole product in long.
  return long(dffts.nr1x) * dffts.nr2x * (tg ? dffts.tg_planes(me()) : dffts.my_npp);
}

void scale(cplx* p, const double* v, long npts) {
  for (long r = 0; r < npts; ++r) p[r] *= v[r];
}

// Two real bands a, b as a + i b at G and conj(a - i b) at -G; b absent: a alone.
void pack_pair(cplx* p, const cplx* a, const cplx* b, int n, const int* at, const int* atm) {
  const cplx i(0.0, 1.0);
  if (b) {
    for (int j = 0; j < n; ++j) {
      // For a = 1+2i and b = 3+4i, G receives -3+5i and -G receives 5+i. At G = 0 both positions
      // coincide and the second assignment wins; the two values agree only when a and b are real
      // there.
      p[at[j]] = a[j] + i * b[j];
      p[atm[j]] = std::conj(a[j] - i * b[j]);
    }
  } else {
    for (int j = 0; j < n; ++j) {
      p[at[j]] = a[j];
      p[atm[j]] = std::conj(a[j]);
    }
  }
}

// The inverse of pack_pair after the product, added to the bands.
void unpack_pair(const cplx* p, cplx* ha, cplx* hb, int n, const int* at, const int* atm) {
  if (hb) {
    for (int j = 0; j < n; ++j) {
      const cplx fp = p[at[j]], fm = p[atm[j]];
      // Continuing the numbers of pack_pair with a potential of 1: s = 1+3i and d = -4+2i, giving
      // back 1+2i for the first band and 3+4i for the second. At G = 0, fp equals fm, so d
      // vanishes and both additions are real.
      const cplx s = 0.5 * (fp + fm), d = 0.5 * (fp - fm);
      ha[j] += cplx(s.real(), d.imag());
      hb[j] += cplx(s.imag(), -d.real());
    }
  } else {
    // One real band leaves the value at -G as the conjugate of that at G, so reading G is enough.
    for (int j = 0; j < n; ++j) ha[j] += p[at[j]];
  }
}

}  // namespace

void vloc_psi_gamma(int lda, int n, int m, fview<const cplx, 2> psi, fview<const double, 1> v,
                    fview<cplx, 2> hpsi) try {
  check_block("vloc_psi_gamma", lda, n, m, psi.extent(1), psi.extent(2), hpsi.extent(1),
              hpsi.extent(2), 1);
  const std::vector<int> at = positions_of(n, gvecs::nls), atm = positions_of(n, gvecs::nlsm);
  task_group_switch tg(m);
  const long sticks = stick_values();
  // Two bands go into a transform, so 5 bands need (5 + 1) / 2 = 3 of them, the last with a single
  // band.
  const int batch = tg.on ? 1 : fft_parallel::wave_batch(dffts, (m + 1) / 2);
  if (batch > 1) {
    // Band pairs in batches, the transposes of a batch in one exchange.
    const long stride = fft_parallel::wave_batch_stride(dffts);
    const std::span<cplx> w = batch_grids(batch, stride);
    const long npts = plane_points(false);
    for (int ib = 1; ib <= m; ib += 2 * batch) {
      // Transforms left, capped at the batch size. With m = 5 and batch = 2, ib = 1 takes two
      // pairs, then ib = 5 gives (5 - 5 + 2) / 2 = 1, which holds band 5 alone.
      const int nb = std::min(batch, (m - ib + 2) / 2);
      for (int b = 0; b < nb; ++b) {
        const int j = ib + 2 * b;
        cplx* p = w.data() + b * stride;
        // The grid still holds the previous product, and the scatter sets only the listed
        // positions, so the other stick values must be cleared.
        std::fill_n(p, sticks, cplx{});
        pack_pair(p, &psi(1, j), j < m ? &psi(1, j + 1) : nullptr, n, at.data(), atm.data());
      }
      invfft_many("Wave", w, nb, stride, dffts);
      for (int b = 0; b < nb; ++b) scale(w.data() + b * stride, v.data(), npts);
      fwfft_many("Wave", w, nb, stride, dffts);
      for (int b = 0; b < nb; ++b) {
        const int j = ib + 2 * b;
        unpack_pair(w.data() + b * stride, &hpsi(1, j), j < m ? &hpsi(1, j + 1) : nullptr, n,
                    at.data(), atm.data());
      }
    }
    return;
  }
  if (!tg.on) {
    const std::span<cplx> w = batch_grids(1, fft_parallel::wave_batch_stride(dffts));
    const long npts = plane_points(false);
    for (int ib = 1; ib <= m; ib += 2) {
      const bool pair = ib < m;
      std::fill_n(w.data(), sticks, cplx{});
      pack_pair(w.data(), &psi(1, ib), pair ? &psi(1, ib + 1) : nullptr, n, at.data(), atm.data());
      invfft_x("Wave", w, dffts);
      scale(w.data(), v.data(), npts);
      fwfft_x("Wave", w, dffts);
      unpack_pair(w.data(), &hpsi(1, ib), pair ? &hpsi(1, ib + 1) : nullptr, n, at.data(),
                  atm.data());
    }
    return;
  }
  const int T = dffts.ntg;
  // Slots lie S apart when they are filled, but after the forward transform their stick values are
  // read back to back, sticks apart. Using one stride for both would pick up wrong bands.
  const long S = dffts.tg_nnr, back = sticks;
  std::vector<double> tg_v(T * S);
  std::vector<cplx> tg_psic(T * S);
  // The product runs over the planes of the whole task group, so the potential has to be gathered
  // over the same planes, once per call.
  fft_parallel::tg_gather(dffts, std::span<const double>(v.data(), dffts.nnr), tg_v);
  const long npts = plane_points(true);
  for (int ib = 1; ib <= m; ib += 2 * T) {
    for (int s = 0; s < T; ++s) {
      const int b = ib + 2 * s;
      // Slots without a band are cleared too, because the transform covers all T of them. With T =
      // 4 and m = 5, the slots hold bands 1-2, 3-4, 5 alone and nothing.
      std::fill_n(tg_psic.data() + s * S, sticks, cplx{});
      if (b <= m)
        pack_pair(tg_psic.data() + s * S, &psi(1, b), b < m ? &psi(1, b + 1) : nullptr, n,
                  at.data(), atm.data());
    }
    invfft_x("Wave", tg_psic, dffts);
    scale(tg_psic.data(), tg_v.data(), npts);
    fwfft_x("Wave", tg_psic, dffts);
    for (int s = 0; s < T; ++s) {
      const int b = ib + 2 * s;
      if (b <= m)
        unpack_pair(tg_psic.data() + s * back, &hpsi(1, b), b < m ? &hpsi(1, b + 1) : nullptr, n,
                    at.data(), atm.data());
    }
  }
} catch (const std::bad_alloc&) {
  allocation_failed();
}

// Follows the same path as the Gamma routine, but coefficients at a general k point have no
// conjugate partner at -G, so each band takes a transform of its own and only the positions at G
// are used.
void vloc_psi_k(int lda, int n, int m, fview<const cplx, 2> psi, fview<const double, 1> v,
                fview<cplx, 2> hpsi) try {
  check_block("vloc_psi_k", lda, n, m, psi.extent(1), psi.extent(2), hpsi.extent(1), hpsi.extent(2),
              1);
  const std::vector<int> at = positions_of(n, gvecs::nls);
  task_group_switch tg(m);
  const long sticks = stick_values();
  const int batch = tg.on ? 1 : fft_parallel::wave_batch(dffts, m);
  if (batch > 1) {
    const long stride = fft_parallel::wave_batch_stride(dffts);
    const std::span<cplx> w = batch_grids(batch, stride);
    const long npts = plane_points(false);
    for (int ib = 1; ib <= m; ib += batch) {
      // The last batch may be short: m = 7 with batch = 3 runs 3, 3 and 1 bands.
      const int nb = std::min(batch, m - ib + 1);
      for (int b = 0; b < nb; ++b) {
        cplx* p = w.data() + b * stride;
        std::fill_n(p, sticks, cplx{});
        const cplx* x = &psi(1, ib + b);
        for (int j = 0; j < n; ++j) p[at[j]] = x[j];
      }
      invfft_many("Wave", w, nb, stride, dffts);
      for (int b = 0; b < nb; ++b) scale(w.data() + b * stride, v.data(), npts);
      fwfft_many("Wave", w, nb, stride, dffts);
      for (int b = 0; b < nb; ++b) {
        const cplx* p = w.data() + b * stride;
        cplx* y = &hpsi(1, ib + b);
        for (int j = 0; j < n; ++j) y[j] += p[at[j]];
      }
    }
    return;
  }
  if (!tg.on) {
    const std::span<cplx> w = batch_grids(1, fft_parallel::wave_batch_stride(dffts));
    cplx* p = w.data();
    const long npts = plane_points(false);
    for (int ib = 1; ib <= m; ++ib) {
      std::fill_n(p, sticks, cplx{});
      const cplx* x = &psi(1, ib);
      for (int j = 0; j < n; ++j) p[at[j]] = x[j];
      invfft_x("Wave", w, dffts);
      scale(p, v.data(), npts);
      fwfft_x("Wave", w, dffts);
      cplx* y = &hpsi(1, ib);
      for (int j = 0; j < n; ++j) y[j] += p[at[j]];
    }
    return;
  }
  const int T = dffts.ntg;
  const long S = dffts.tg_nnr, back = sticks;
  std::vector<double> tg_v(T * S);
  std::vector<cplx> tg_psic(T * S);
  fft_parallel::tg_gather(dffts, std::span<const double>(v.data(), dffts.nnr), tg_v);
  const long npts = plane_points(true);
  for (int ib = 1; ib <= m; ib += T) {
    for (int s = 0; s < T; ++s) {
      cplx* p = tg_psic.data() + s * S;
      std::fill_n(p, sticks, cplx{});
      // The skip comes after the clearing, so an unused slot enters the transform as zeros.
      if (ib + s > m) continue;
      const cplx* x = &psi(1, ib + s);
      for (int j = 0; j < n; ++j) p[at[j]] = x[j];
    }
    invfft_x("Wave", tg_psic, dffts);
    scale(tg_psic.data(), tg_v.data(), npts);
    fwfft_x("Wave", tg_psic, dffts);
    for (int s = 0; s < T && ib + s <= m; ++s) {
      const cplx* p = tg_psic.data() + s * back;
      cplx* y = &hpsi(1, ib + s);
      for (int j = 0; j < n; ++j) y[j] += p[at[j]];
    }
  }
} catch (const std::bad_alloc&) {
  allocation_failed();
}

// Both spinor components of a band must be in real space before the product, since the magnetic
// field mixes them; hence the transforms run over the components first and the product follows
// once for both.
void vloc_psi_nc(int lda, int n, int m, fview<const cplx, 2> psi, fview<const double, 2> v,
                 fview<cplx, 2> hpsi) try {
  const int npol = noncollin_module::npol;
  check_block("vloc_psi_nc", lda, n, m, psi.extent(1), psi.extent(2), hpsi.extent(1),
              hpsi.extent(2), npol);
  const bool domag = noncollin_module::domag;
  if (v.extent(1) < dffts.nnr || v.extent(2) < (domag ? 4 : 1))
    errore("vloc_psi_nc", "potential smaller than the smooth grid or its components", 1);
  const std::vector<int> at = positions_of(n, gvecs::nls);
  task_group_switch tg(m);
  const long sticks = stick_values();
  // With task groups off, T = 1 reduces the slot loops to a single pass, so one band loop serves
  // both cases.
  const int T = tg.on ? dffts.ntg : 1;
  // Slot s of component c at s*S + (c-1)*T*S; the potential components likewise.
  const long S = tg.on ? dffts.tg_nnr : dffts.nnr;
  // Zero is harmless without task groups, where s is 0 throughout.
  const long back = tg.on ? sticks : 0;
  const long block = T * S;
  const int ncomp = domag ? 4 : 1;
  std::vector<double> tg_v;
  std::vector<cplx> tg_psic;
  std::span<cplx> work;
  const double* vv[4] = {nullptr, nullptr, nullptr, nullptr};
  if (tg.on) {
    tg_v.resize(ncomp * block);
    tg_psic.resize(npol * block);
    for (int c = 1; c <= ncomp; ++c)
      fft_parallel::tg_gather(dffts, std::span<const double>(&v(1, c), dffts.nnr),
                              std::span<double>(tg_v.data() + (c - 1) * block, block));
    for (int c = 0; c < ncomp; ++c) vv[c] = tg_v.data() + c * block;
    work = tg_psic;
  } else {
    auto& pnc = wavefunctions_module::psic_nc;
    if (!pnc.allocated() || pnc.extent(1) < dffts.nnr || pnc.extent(2) < npol)
      pnc.allocate(std::max(dffts.nnr, 1), npol);
    work = std::span<cplx>(pnc.data(), pnc.size());
    // Without task groups the columns of v are used in place, without a copy.
    for (int c = 0; c < ncomp; ++c) vv[c] = &v(1, c + 1);
  }
  // An already allocated psic_nc may have more rows than nnr, so the distance between components
  // comes from its actual extent.
  const long comp_stride =
      tg.on ? block : static_cast<long>(wavefunctions_module::psic_nc.extent(1));
  const long npts = plane_points(tg.on);
  for (int ib = 1; ib <= m; ib += T) {
    for (int c = 0; c < npol; ++c) {
      cplx* comp = work.data() + c * comp_stride;
      for (int s = 0; s < T; ++s) {
        cplx* p = comp + s * S;
        std::fill_n(p, sticks, cplx{});
        if (ib + s > m) continue;
        const cplx* x = &psi(1 + c * lda, ib + s);
        for (int j = 0; j < n; ++j) p[at[j]] = x[j];
      }
      invfft_x("Wave", std::span<cplx>(comp, tg.on ? block : S), dffts);
    }
    cplx* up = work.data();
    cplx* dw = work.data() + comp_stride;
    if (domag) {
      const double *V = vv[0], *bx = vv[1], *by = vv[2], *bz = vv[3];
      for (long r = 0; r < npts; ++r) {
        // Both old values are saved first, because the second update needs u after up[r] has been
        // overwritten.
        const cplx u = up[r], d = dw[r];
        // This is the 2x2 matrix V + B.sigma. With V = 2, bx = 1, by = 0, bz = 0.5, u = 1 and d =
        // 0, up becomes 2.5 and dw becomes 1. The branch needs two spinor components.
        up[r] = u * (V[r] + bz[r]) + d * cplx(bx[r], -by[r]);
        dw[r] = d * (V[r] - bz[r]) + u * cplx(bx[r], by[r]);
      }
    } else {
      for (int c = 0; c < npol; ++c) scale(work.data() + c * comp_stride, vv[0], npts);
    }
    for (int c = 0; c < npol; ++c) {
      cplx* comp = work.data() + c * comp_stride;
      fwfft_x("Wave", std::span<cplx>(comp, tg.on ? block : S), dffts);
      for (int s = 0; s < T && ib + s <= m; ++s) {
        const cplx* p = comp + s * back;
        cplx* y = &hpsi(1 + c * lda, ib + s);
        for (int j = 0; j < n; ++j) y[j] += p[at[j]];
      }
    }
  }
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
