// The new charge density of an SCF iteration from the bands of the pool: the Gamma loop (two
// real bands per complex FFT) and the general-k loop (collinear or spinors), each with FFT task
// groups, then the reductions, the transfer to the dense grid, the augmentation charge and the
// symmetrization.
#include "groundstate/density/sum_band.hpp"

#include <algorithm>
#include <complex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/fft_parallel.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/new_evc.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/sum_bec.hpp"
#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/hubbard_ns.hpp"
#include "groundstate/paw/paw_symmetry.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/addusdens.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/sym_rho.hpp"
#include "xc/funct.hpp"

namespace sorvane {

sum_band_operations::sum_band_operations()
    : new_evc([] { sorvane::new_evc(); }),
      new_ns([](farray<double, 4>& ns) { sorvane::new_ns(ns); }) {}

sum_band_operations sum_band_seam;

namespace {

using cplx = std::complex<double>;
using fft_base::dffts;

bool kinetic_wanted() { return funct::dft_is_meta() || dispersion::vdw_xdm; }

// The smooth layout's task groups serve a loop only with at least ntg bands in the group (and,
// where asked, without the kinetic density); the switch is restored on exit.
struct task_group_switch {
  bool saved, on;
  explicit task_group_switch(bool allowed) : saved(dffts.use_tg) {
    on = dffts.use_tg && dffts.ntg > 1 && allowed;
    dffts.use_tg = on;
  }
  ~task_group_switch() { dffts.use_tg = saved; }
  task_group_switch(const task_group_switch&) = delete;
  task_group_switch& operator=(const task_group_switch&) = delete;
};

int me() { return dffts.my_rank + 1; }
// Values of this process's wave sticks: what an inverse "Wave" transform reads.
long stick_values() { return long(dffts.wsticks_proc(me())) * dffts.nr3x; }
// Points of this process's planes, or of its task group's planes.
long plane_points(bool tg) {
  return long(dffts.nr1x) * dffts.nr2x * (tg ? dffts.tg_planes(me()) : dffts.my_npp);
}
// Position of this process in its task group (0-based): the slot of the band it receives.
int tg_slot() { return dffts.my_rank % dffts.ntg; }
// Start, within the task group's planes, of this process's own planes.
long tg_segment_offset() {
  long off = 0;
  for (int i = 1; i <= tg_slot(); ++i) off += dffts.npp(dffts.ogrp_ranks(i) + 1);
  return off * dffts.plane_size;
}

// Per-k data of the band loops: grid positions of the plane waves at G and -G.
struct k_lists {
  std::vector<int> at, atm;
  explicit k_lists(int npwx) : at(std::max(npwx, 1)), atm(std::max(npwx, 1)) {}
  void load(int ik, bool gamma) {
    const int npw = kpoint_set::ngk(ik);
    for (int j = 1; j <= npw; ++j) {
      const int ig = kpoint_set::igk_k(j, ik);
      at[j - 1] = gvecs::nls(ig) - 1;
      if (gamma) atm[j - 1] = gvecs::nlsm(ig) - 1;
    }
  }
};

// The bands of k point ik into evc (from the buffer when the pool has several k points), its
// spin and its projectors.
void load_k_point(int ik) {
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ik);
  auto& evc = wavefunctions_module::evc;
  if (kpoint_set::nks > 1)
    buffers::get_buffer(std::span<cplx>(evc.data(), evc.size()), work_buffers::wfc.nword,
                        work_buffers::wfc.unit, ik);
  if (uspp::nkb > 0)
    init_us_2(kpoint_set::ngk(ik), kpoint_set::igk_k.column(ik),
              std::span<const double, 3>(&kpoint_set::xk(1, ik), 3), uspp::vkb.view());
}

// Two real bands a, b as a + i b at G and conj(a - i b) at -G (b null: a alone), each
// coefficient multiplied by f (a real factor per plane wave, times i when kin).
void pack_pair(cplx* p, const cplx* a, const cplx* b, int n, const k_lists& k,
               const double* f = nullptr) {
  const cplx I(0.0, 1.0);
  for (int j = 0; j < n; ++j) {
    const cplx x = b ? a[j] + I * b[j] : a[j];
    const cplx y = b ? std::conj(a[j] - I * b[j]) : std::conj(a[j]);
    if (f) {
      p[k.at[j]] = I * f[j] * x;
      p[k.atm[j]] = -I * f[j] * y;
    } else {
      p[k.at[j]] = x;
      p[k.atm[j]] = y;
    }
  }
}

// kplusg(1..npw) = (xk(j, ik) + G_j) tpiba for direction j.
void kplusg_of(int ik, int j, int npw, std::vector<double>& kplusg) {
  for (int i = 1; i <= npw; ++i)
    kplusg[i - 1] =
        (kpoint_set::xk(j, ik) + gvect::g(j, kpoint_set::igk_k(i, ik))) * cell_base::tpiba;
}

// r(p) += w1 (Re f(p))^2 + w2 (Im f(p))^2 over npts points.
void add_pair_density(double* r, const cplx* f, long npts, double w1, double w2) {
  for (long p = 0; p < npts; ++p)
    r[p] += w1 * f[p].real() * f[p].real() + w2 * f[p].imag() * f[p].imag();
}
void add_density(double* r, const cplx* f, long npts, double w) {
  for (long p = 0; p < npts; ++p) r[p] += w * std::norm(f[p]);
}

struct loop_context {
  int first, last, count;
  std::vector<double> kplusg;
};

// The aligned work grids of the Gamma-point band loop: one band pair, and a batch of pairs.
fft_parallel::wave_grids band_grids, batch_grids;

void sum_band_gamma(loop_context& c) {
  auto& rho = scf_state::rho;
  auto& evc = wavefunctions_module::evc;
  const auto& wg = band_set::wg;
  const auto& et = band_set::et;
  const double omega = cell_base::omega;
  const bool kin = kinetic_wanted();
  task_group_switch tg(c.count >= dffts.ntg);
  if (tg.on && kin) errore(" sum_band ", " task groups with meta dft, not yet implemented ", 1);
  const int T = tg.on ? dffts.ntg : 1;
  const long S = tg.on ? dffts.tg_nnr : dffts.nnr;
  const long sticks = stick_values(), npts = plane_points(tg.on);
  const int step = 2 * T;
  // Without task groups one aligned grid (see band_grids).
  std::vector<cplx> tg_work(tg.on ? static_cast<std::size_t>(T * S) : 0);
  const std::span<cplx> work = tg.on ? std::span<cplx>(tg_work) : band_grids.get(S);
  std::vector<double> tg_rho(tg.on ? static_cast<std::size_t>(T * S) : 0);
  // Without task groups the band pairs go in batches, the transposes of a batch in one
  // exchange; the densities are added in the same order as one pair at a time.
  const int batch = tg.on || kin ? 1 : fft_parallel::wave_batch(dffts, (c.count + 1) / 2);
  const long stride = fft_parallel::wave_batch_stride(dffts);
  const std::span<cplx> grids =
      batch > 1 ? batch_grids.get(static_cast<std::size_t>(batch) * stride) : std::span<cplx>{};
  k_lists lists(kpoint_basis::npwx);
  auto& en = scf_state::energy_terms;

  for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
    std::fill(tg_rho.begin(), tg_rho.end(), 0.0);
    load_k_point(ik);
    const int npw = kpoint_set::ngk(ik), s = spin_layout::current_spin;
    lists.load(ik, true);
    for (int b = c.first; b <= c.last; ++b) en.band += et(b, ik) * wg(b, ik);

    for (int ibnd = c.first; batch > 1 && ibnd <= c.last; ibnd += 2 * batch) {
      const int nb = std::min(batch, (c.last - ibnd + 2) / 2);
      for (int b = 0; b < nb; ++b) {
        const int j = ibnd + 2 * b;
        cplx* p = grids.data() + b * stride;
        std::fill_n(p, sticks, cplx{});
        pack_pair(p, &evc(1, j), j < c.last ? &evc(1, j + 1) : nullptr, npw, lists);
      }
      invfft_many("Wave", grids, nb, stride, dffts);
      for (int b = 0; b < nb; ++b) {
        const int j = ibnd + 2 * b;
        const double w1 = wg(j, ik) / omega;
        const double w2 = j < c.last ? wg(j + 1, ik) / omega : w1;
        add_pair_density(&rho.r_space(1, s), grids.data() + b * stride, npts, w1, w2);
      }
    }
    for (int ibnd = c.first; batch == 1 && ibnd <= c.last; ibnd += step) {
      if (!tg.on) {
        const bool pair = ibnd < c.last;
        std::fill_n(work.data(), sticks, cplx{});
        pack_pair(work.data(), &evc(1, ibnd), pair ? &evc(1, ibnd + 1) : nullptr, npw, lists);
        invfft_x("Wave", std::span<cplx>(work.data(), S), dffts);
        const double w1 = wg(ibnd, ik) / omega;
        const double w2 = pair ? wg(ibnd + 1, ik) / omega : w1;
        add_pair_density(&rho.r_space(1, s), work.data(), npts, w1, w2);
        if (kin) {
          for (int j = 1; j <= 3; ++j) {
            kplusg_of(ik, j, npw, c.kplusg);
            std::fill_n(work.data(), sticks, cplx{});
            pack_pair(work.data(), &evc(1, ibnd), pair ? &evc(1, ibnd + 1) : nullptr, npw, lists,
                      c.kplusg.data());
            invfft_x("Wave", std::span<cplx>(work.data(), S), dffts);
            add_pair_density(&rho.kin_r_space(1, s), work.data(), npts, w1, w2);
          }
        }
        continue;
      }
      for (int g = 0; g < T; ++g) {
        cplx* p = work.data() + g * S;
        std::fill_n(p, sticks, cplx{});
        const int b = ibnd + 2 * g;
        if (b <= c.last)
          pack_pair(p, &evc(1, b), b < c.last ? &evc(1, b + 1) : nullptr, npw, lists);
      }
      invfft_x("Wave", std::span<cplx>(work.data(), T * S), dffts);
      const int b = ibnd + 2 * tg_slot();
      double w1 = 0.0, w2 = 0.0;
      if (b < c.last) {
        w1 = wg(b, ik) / omega;
        w2 = wg(b + 1, ik) / omega;
      } else if (b == c.last) {
        w1 = w2 = wg(b, ik) / omega;
      }
      add_pair_density(tg_rho.data(), work.data(), npts, w1, w2);
    }
    if (tg.on) {
      mp::mp_sum(tg_rho, dffts.ogrp_comm);
      const long off = tg_segment_offset(), mine = plane_points(false);
      double* r = &rho.r_space(1, s);
      for (long p = 0; p < mine; ++p) r[p] += tg_rho[static_cast<std::size_t>(off + p)];
    }
    if (uspp::okvan) sum_bec(ik, s, c.first, c.last, c.count);
  }
  auto& becp = becmod::becp;
  if (uspp::okvan && becp.comm != MPI_COMM_NULL) mp::mp_sum(uspp::becsum, becp.comm);
}

void sum_band_k(loop_context& c) {
  auto& rho = scf_state::rho;
  auto& evc = wavefunctions_module::evc;
  const auto& wg = band_set::wg;
  const auto& et = band_set::et;
  const double omega = cell_base::omega;
  const bool kin = kinetic_wanted(), noncolin = noncollin_module::noncolin;
  const bool domag = noncollin_module::domag;
  const int npol = noncollin_module::npol, npwx = kpoint_basis::npwx;
  task_group_switch tg(c.count >= dffts.ntg && !kin);
  const int T = tg.on ? dffts.ntg : 1;
  const long S = tg.on ? dffts.tg_nnr : dffts.nnr;
  const long block = T * S;  // one spinor component of every slot
  const long sticks = stick_values(), npts = plane_points(tg.on);
  std::vector<cplx> work(static_cast<std::size_t>(std::max(block * npol, 1L)));
  // Task-group density: one column per component in use; the spinor magnetization in 2..4.
  const int ncol = noncolin ? (domag ? 4 : 1) : 1;
  std::vector<double> tg_rho(tg.on ? static_cast<std::size_t>(block * ncol) : 0);
  k_lists lists(npwx);
  auto& en = scf_state::energy_terms;

  // Adds band ibnd (already in `work`, component stride `block`) with weight w to the columns
  // of dst (stride ldd), over npts points.
  auto add_band = [&](double* dst, long ldd, double w) {
    if (!noncolin) {
      add_density(dst, work.data(), npts, w);
      return;
    }
    for (int ip = 0; ip < npol; ++ip) add_density(dst, work.data() + ip * block, npts, w);
    if (domag) {
      fview<double, 2> r(dst, ldd, 4);
      get_rho_domag(r, static_cast<int>(npts), w, fview<const cplx, 2>(work.data(), block, 2));
    }
  };

  for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
    std::fill(tg_rho.begin(), tg_rho.end(), 0.0);
    load_k_point(ik);
    const int npw = kpoint_set::ngk(ik), s = spin_layout::current_spin;
    lists.load(ik, false);

    for (int ibnd = c.first; ibnd <= c.last; ibnd += T) {
      for (int ip = 0; ip < npol; ++ip) {
        cplx* comp = work.data() + ip * block;
        for (int g = 0; g < T; ++g) {
          cplx* p = comp + g * S;
          std::fill_n(p, sticks, cplx{});
          if (ibnd + g > c.last) continue;
          const cplx* x = &evc(1 + ip * npwx, ibnd + g);
          for (int j = 0; j < npw; ++j) p[lists.at[j]] = x[j];
        }
        invfft_x("Wave", std::span<cplx>(comp, block), dffts);
      }
      if (!tg.on) {
        const double w1 = wg(ibnd, ik) / omega;
        en.band += et(ibnd, ik) * wg(ibnd, ik);
        if (noncolin) {
          add_band(&rho.r_space(1, 1), rho.r_space.extent(1), w1);
        } else {
          add_band(&rho.r_space(1, s), rho.r_space.extent(1), w1);
          if (kin) {
            for (int j = 1; j <= 3; ++j) {
              kplusg_of(ik, j, npw, c.kplusg);
              std::fill_n(work.data(), sticks, cplx{});
              const cplx* x = &evc(1, ibnd);
              for (int jj = 0; jj < npw; ++jj)
                work[static_cast<std::size_t>(lists.at[jj])] = cplx(0.0, c.kplusg[jj]) * x[jj];
              invfft_x("Wave", std::span<cplx>(work.data(), S), dffts);
              add_density(&rho.kin_r_space(1, s), work.data(), npts, w1);
            }
          }
        }
        continue;
      }
      for (int b = ibnd; b <= std::min(ibnd + T - 1, c.last); ++b) en.band += et(b, ik) * wg(b, ik);
      const int b = ibnd + tg_slot();
      const double w1 = b <= c.last ? wg(b, ik) / omega : 0.0;
      add_band(tg_rho.data(), block, w1);
    }
    if (tg.on) {
      for (int col = 1; col <= ncol; ++col)
        mp::mp_sum(fview<double, 1>(tg_rho.data() + (col - 1) * block, block), dffts.ogrp_comm);
      const long off = tg_segment_offset(), mine = plane_points(false);
      for (int col = 1; col <= ncol; ++col) {
        double* r = &rho.r_space(1, noncolin ? col : s);
        const double* t = tg_rho.data() + (col - 1) * block + off;
        for (long p = 0; p < mine; ++p) r[p] += t[p];
      }
    }
    if (uspp::okvan) sum_bec(ik, s, c.first, c.last, c.count);
  }
}

// Dense-grid coefficients of column s of r into column s of g.
void to_g_space(const farray<double, 2>& r, farray<cplx, 2>& g, int s, std::vector<cplx>& psic) {
  const auto& d = fft_base::dfft_dense;
  std::fill(psic.begin(), psic.end(), cplx{});
  for (int i = 1; i <= d.nnr; ++i) psic[static_cast<std::size_t>(i - 1)] = r(i, s);
  fwfft_x("Dense", std::span<cplx>(psic), d);
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    g(ig, s) = psic[static_cast<std::size_t>(gvect::nl(ig) - 1)];
}

// Column s of r from column s of g on the dense grid.
void to_r_space(const farray<cplx, 2>& g, farray<double, 2>& r, int s, std::vector<cplx>& psic) {
  const auto& d = fft_base::dfft_dense;
  std::fill(psic.begin(), psic.end(), cplx{});
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    psic[static_cast<std::size_t>(gvect::nl(ig) - 1)] = g(ig, s);
    if (control_flags::gamma_only)
      psic[static_cast<std::size_t>(gvect::nlm(ig) - 1)] = std::conj(g(ig, s));
  }
  invfft_x("Dense", std::span<cplx>(psic), d);
  for (int i = 1; i <= d.nnr; ++i) r(i, s) = psic[static_cast<std::size_t>(i - 1)].real();
}

}  // namespace

void get_rho_domag(fview<double, 2> rho, int n, double w, fview<const cplx, 2> psi) {
  for (int r = 1; r <= n; ++r) {
    const cplx p1 = psi(r, 1), p2 = psi(r, 2);
    const cplx x = std::conj(p1) * p2;
    rho(r, 2) += 2.0 * w * x.real();
    rho(r, 3) += 2.0 * w * x.imag();
    rho(r, 4) += w * (std::norm(p1) - std::norm(p2));
  }
}

void sum_band() try {
  namespace bs = band_set;
  namespace kp = kpoint_set;
  start_clock("sum_band");
  auto& rho = scf_state::rho;
  const bool kin = kinetic_wanted();
  const int nspin = spin_layout::nspin;

  if (uspp::becsum.allocated()) uspp::becsum.fill(0.0);
  rho.r_space.fill(0.0);
  rho.g_space.fill(cplx{});
  if (kin) {
    rho.kin_r_space.fill(0.0);
    rho.kin_g_space.fill(cplx{});
  }
  scf_state::energy_terms.band = 0.0;

  weights();
  if (occupation_set::one_atom_occupations) sum_band_seam.new_evc();

  bs::btype.fill(1);
  if (!electronic_algorithms::diago_full_acc)
    for (int ik = 1; ik <= kp::nks; ++ik) {
      if (kp::wk(ik) <= 0.0) continue;
      for (int b = 1; b <= bs::nbnd; ++b)
        if (bs::wg(b, ik) / kp::wk(ik) < 0.01) bs::btype(b, ik) = 0;
    }

  if (ldaU::lda_plus_u) {
    if (noncollin_module::noncolin)
      new_ns_nc(rho.ns_nc);
    else
      sum_band_seam.new_ns(rho.ns);
  }

  loop_context c;
  mp_bands::set_bgrp_indices(bs::nbnd, c.first, c.last);
  c.count = c.last - c.first + 1;
  auto& becp = becmod::becp;
  if (uspp::okvan) {
    if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
    becmod::allocate_bec_type(uspp::nkb, bs::nbnd, becp, mp_bands::bgrp_comm);
  }
  if (kin) c.kplusg.assign(static_cast<std::size_t>(std::max(kpoint_basis::npwx, 1)), 0.0);

  if (control_flags::gamma_only)
    sum_band_gamma(c);
  else
    sum_band_k(c);
  c.kplusg.clear();

  if (paw_variables::paw_enabled) {
    rho.becsum = uspp::becsum;
    mp::mp_sum(rho.becsum, mp_pools::pool_cross_comm);
    mp::mp_sum(rho.becsum, mp_bands::bgrp_cross_comm);
    paw_symmetry::paw_symmetrize(rho.becsum);
  }
  if (uspp::okvan) becmod::deallocate_bec_type(becp);

  if (gvecs::smooth_differs) {
    for (int s = 1; s <= nspin; ++s) interpolate(rho.r_space.column(s), rho.r_space.column(s), 1);
    if (kin)
      for (int s = 1; s <= nspin; ++s)
        interpolate(rho.kin_r_space.column(s), rho.kin_r_space.column(s), 1);
  }

  addusdens(rho.r_space.view(), run_switches::tqr);
  if (uspp::okvan && uspp::becsum.allocated()) mp::mp_sum(uspp::becsum, mp_bands::bgrp_cross_comm);

  if (noncollin_module::noncolin && !noncollin_module::domag)
    for (int s = 2; s <= 4; ++s) rho.r_space.column(s).fill(0.0);

  auto& band = scf_state::energy_terms.band;
  mp::mp_sum(band, mp_pools::pool_cross_comm);
  mp::mp_sum(band, mp_bands::bgrp_cross_comm);
  mp::mp_sum(rho.r_space, mp_pools::pool_cross_comm);
  mp::mp_sum(rho.r_space, mp_bands::bgrp_cross_comm);
  if (kin) {
    mp::mp_sum(rho.kin_r_space, mp_pools::pool_cross_comm);
    mp::mp_sum(rho.kin_r_space, mp_bands::bgrp_cross_comm);
  }

  std::vector<cplx> psic(static_cast<std::size_t>(std::max(fft_base::dfft_dense.nnr, 1)));
  const int nspin_eff = spin_layout::nspin_mag;
  for (int s = 1; s <= nspin; ++s) to_g_space(rho.r_space, rho.g_space, s, psic);
  symme::sym_rho(nspin_eff, rho.g_space.view());
  if (kin) {
    for (int s = 1; s <= nspin; ++s) to_g_space(rho.kin_r_space, rho.kin_g_space, s, psic);
    if (!control_flags::gamma_only) symme::sym_rho(nspin, rho.kin_g_space.view());
  }
  for (int s = 1; s <= nspin_eff; ++s) to_r_space(rho.g_space, rho.r_space, s, psic);
  if (kin)
    for (int s = 1; s <= nspin; ++s) to_r_space(rho.kin_g_space, rho.kin_r_space, s, psic);
  stop_clock("sum_band");
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
