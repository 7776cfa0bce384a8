// Forces on the electronic states and the electron step (see electron_forces.hpp).
#include "md/electrons/electron_forces.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/fft_parallel.hpp"
#include "md/corrections/hubbard_u.hpp"
#include "md/corrections/meta_gga.hpp"
#include "md/efield/efield_driver.hpp"
#include "md/efield/efield_module.hpp"
#include "md/electrons/wave_base.hpp"
#include "md/exx/exx_module.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "md/tables/projection_rows.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace eb = electrons_base;

}  // namespace

// Puts the force on states i and i + 1 (2 ntg states with task groups) into df and da. Two bands
// travel as the real and imaginary part of one field through a single transform, are multiplied by
// their potentials in real space and are separated again in G space, where the kinetic and
// nonlocal terms join. When i reaches an odd n, column n + 1 serves as an empty partner, so c must
// have it, and f too unless the run is an ensemble one.
void dforce_x(int i, fview<const double, 2> bec, fview<const cplx, 2> vkb, fview<cplx, 2> c,
              std::span<cplx> df, std::span<cplx> da, fview<const double, 2> v,
              fview<const int, 1> ispin, fview<const double, 1> f, int n, int /*nspin*/,
              const fview<const double, 2>* vsec) {
  start_clock("dforce");
  const bool meta = funct::dft_is_meta();
  const auto& d = fft_base::dffts;
  const bool tg = d.use_tg && d.ntg > 1;
  const bool exx_on = funct::dft_is_hybrid() && funct::exx_is_active();
  // The exchange potential times orbital of the pair (i, i+1) on this task's planes.
  static std::vector<double> exx_a, exx_b;
  if (exx_on) {
    // The columns hold whole states: a Wannier run (the only one with exact exchange) refuses
    // band groups at its set-up.
    if (mp_bands::nbgrp > 1)
      errore("dforce", "exact exchange needs all states in one band group", 1);
    const auto& xp = exx_module::exx_potential;
    // With task groups the columns follow the passes of 2 x ntg bands: 2m+1 and 2m+2 hold the
    // pair of this process's slot on the planes of its task group.
    const long local =
        long(d.nr1x) * d.nr2x * (tg ? d.tg_planes(d.my_rank + 1) : d.npp(d.my_rank + 1));
    // With ntg = 4 the passes start at i = 1, 9, 17 and i / ntg + 1 gives columns 1, 3, 5, each
    // with its successor for the second band.
    const int ca = tg ? i / d.ntg + 1 : i, cb = tg ? i / d.ntg + 2 : i + 1;
    if (xp.extent(1) < local || (!tg && xp.extent(2) < std::min(i + 1, n)))
      errore("dforce", "the exact-exchange potential does not cover this pair", 1);
    const long len = std::max<long>(tg ? local : d.nnr, 1);
    // Zero-filled first, so a missing partner, a column beyond the table or grid points past the
    // local planes add nothing to the product.
    exx_a.assign(std::size_t(len), 0.0);
    exx_b.assign(exx_a.size(), 0.0);
    for (long r = 1; r <= std::min<long>(local, len); ++r) {
      if (ca <= xp.extent(2)) exx_a[r - 1] = xp(r, ca);
      if ((tg || i < n) && cb <= xp.extent(2)) exx_b[r - 1] = xp(r, cb);
    }
  }
  const int ntg = tg ? d.ntg : 1;
  const int slot_len = tg ? d.tg_nnr : d.nnr;
  const int ngw = gvecw::ngw;
  // Work arrays kept between calls: fresh pages for every pair would cost as much as the
  // transforms' arithmetic.
  static std::vector<cplx> aux, psi;
  // These buffers are static and shared by successive calls, so two threads must not be in this
  // function at once.
  aux.resize(std::size_t(ntg) * std::max(slot_len, 1));
  psi.resize(aux.size());
  // The buffers still hold the previous pair, and grid points outside the wave sphere must enter
  // the transform as zero.
  std::fill(aux.begin(), aux.end(), cplx(0.0));
  const auto& nls = gvecs::nls;
  const auto& nlsm = gvecs::nlsm;

  // Pack two bands per slot into one complex array.
  for (int k = 0; k < ntg; ++k) {
    const int j = i + 2 * k;
    if (j == n)
      for (long g = 1; g <= c.extent(1); ++g) c(g, j + 1) = 0.0;
    // A slot past the last state stays zero but still goes through the transforms with the others.
    if (j > n) continue;
    cplx* a = aux.data() + std::size_t(k) * slot_len;
    const cplx I(0.0, 1.0);
    for (int g = 1; g <= ngw; ++g) {
      // The states are real in real space, c(-G) = conj c(G), so c_j + i c_j+1 keeps both bands
      // apart. At G = 0 both indices name the same point, and the +G value, written second, is the
      // one that stands.
      a[nlsm(g) - 1] = std::conj(c(g, j)) + I * std::conj(c(g, j + 1));
      a[nls(g) - 1] = c(g, j) + I * c(g, j + 1);
    }
  }

  int npts = 0;
  if (tg) {
    fft_parallel::pack_group_sticks(aux, psi, d);
    fft_parallel::fw_tg_cft3_z(psi, d, aux);
    fft_parallel::fw_tg_cft3_scatter(psi, d, aux);
    fft_parallel::fw_tg_cft3_xy(psi, d);
    npts = d.nr1x * d.nr2x * d.tg_planes(d.my_rank + 1);
  } else {
    // The swap hands the packed coefficients over without a copy. A second swap after fwfft_x
    // brings the result back to aux, where the task-group branch leaves it too.
    std::swap(psi, aux);
    invfft_x("Wave", psi, d);
    npts = d.nnr;
  }

  // These two spins serve every slot of a task-group call: all first bands take s1 and all second
  // bands s2. A batch that mixes spins must therefore be split by the caller, as runcp_uspp_x
  // does.
  const int s1 = ispin(i);
  const int s2 = i < n ? ispin(i + 1) : ispin(i);
  const fview<const double, 2>& w = (vsec && !tg) ? *vsec : v;
  if (exx_on) {
    for (int r = 1; r <= npts; ++r) {
      const cplx p = psi[r - 1];
      psi[r - 1] = cplx(v(r, s1) * p.real() + exx_a[r - 1], w(r, s2) * p.imag() + exx_b[r - 1]);
    }
  } else {
    for (int r = 1; r <= npts; ++r) {
      const cplx p = psi[r - 1];
      // Each part takes its own potential, as the two bands may differ in spin: 3 + 2i with
      // potentials 0.5 and 2 becomes 1.5 + 4i.
      psi[r - 1] = cplx(v(r, s1) * p.real(), w(r, s2) * p.imag());
    }
  }

  if (tg) {
    fft_parallel::bw_tg_cft3_xy(psi, d);
    fft_parallel::bw_tg_cft3_scatter(psi, d, aux);
    fft_parallel::bw_tg_cft3_z(psi, d, aux);
    fft_parallel::unpack_group_sticks(psi, aux, d);
  } else {
    fwfft_x("Wave", psi, d);
    std::swap(psi, aux);
  }

  // Kinetic and local force.
  const double tpiba2 = cell_base::tpiba2;
  const int sticks = tg ? d.wsticks_proc(d.my_rank + 1) : 0;
  for (int k = 0; k < ntg; ++k) {
    const int j = i + 2 * k;
    if (j > n) continue;
    // The half is that of the kinetic energy; for the potential it cancels the factor 2 that
    // adding the G and -G points brings. An occupation of 2 gives weight -1. An ensemble run
    // leaves the occupation out.
    const double w1 = ensemble_dft::tensemble ? -0.5 : -0.5 * f(j);
    const double w2 = ensemble_dft::tensemble ? -0.5 : -0.5 * f(j + 1);
    // After the way back the slots lie nr3x * sticks apart, no longer slot_len as in the packing.
    const cplx* a = aux.data() + std::size_t(k) * d.nr3x * sticks;
    const std::size_t q = std::size_t(k) * ngw;
    for (int g = 1; g <= ngw; ++g) {
      // Separates the bands. For A = 1 + 2i and B = 3 + 4i the grid holds -3 + 5i at G and 5 + i
      // at -G, so fp = 2 + 6i and fm = -8 + 4i; the combinations below give 2 + 4i = 2A and 6 + 8i
      // = 2B.
      const cplx fp = a[nls(g) - 1] + a[nlsm(g) - 1];
      const cplx fm = a[nls(g) - 1] - a[nlsm(g) - 1];
      const double t = tpiba2 * gvecw::g2kin(g);
      // This sets df and da, whatever they held before; the nonlocal term is added afterwards.
      df[q + g - 1] = w1 * (t * c(g, j) + cplx(fp.real(), fm.imag()));
      da[q + g - 1] = w2 * (t * c(g, j + 1) + cplx(fp.imag(), -fm.real()));
    }
    if (meta) {
      if (tg) errore("dforce_meta", "task groups not implemented for metaGGA", 1);
      const int iss1 = ispin(j), iss2 = j + 1 <= n ? ispin(j + 1) : iss1;
      metagga::dforce_meta(std::span<const cplx>(&c(1, j), std::size_t(ngw)),
                           std::span<const cplx>(&c(1, j + 1), std::size_t(ngw)),
                           df.subspan(q, std::size_t(ngw)), da.subspan(q, std::size_t(ngw)), iss1,
                           iss2, w1, w2);
    }
  }

  // Nonlocal term: coefficients per projector row, then one real product per band of the pair.
  const int nkb = uspp::nkb;
  if (nkb > 0) {
    if (!uspp::deeq.allocated()) errore(" dforce ", " screened coefficients deeq not set ", 1);
    farray<double, 2> nla(nkb, ntg), nlb(nkb, ntg);
    for (int k = 0; k < ntg; ++k) {
      const int j = i + 2 * k;
      if (j > n) continue;
      const double u1 = ensemble_dft::tensemble ? 1.0 : f(j);
      const double u2 = ensemble_dft::tensemble ? 1.0 : f(j + 1);
      for (int is = 1; is <= ions_base::nsp; ++is) {
        const int na = ions_base::na[is - 1];
        // The atoms of a species are taken as contiguous: a0 + m is the atom's index in deeq, and
        // ri + m and rj + m are its projector rows. If the species starts at atom 4, a0 is 3 and m
        // = 1 gives atom 4.
        const int a0 = cp_uspp::atom_of(is, 1) - 1;
        for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
          for (int jv = 1; jv <= uspp_param::nh(is); ++jv) {
            const double dv = cp_uspp::dvan(iv, jv, is);
            const int ri = cp_uspp::proj_row(is, iv, 0), rj = cp_uspp::proj_row(is, jv, 0);
            for (int m = 1; m <= na; ++m) {
              nla(ri + m, k + 1) -= u1 * (uspp::deeq(iv, jv, a0 + m, s1) + dv) * bec(rj + m, j);
              // Without this test an odd last state would read the projections of a state n + 1.
              if (j != n)
                nlb(ri + m, k + 1) -=
                    u2 * (uspp::deeq(iv, jv, a0 + m, s2) + dv) * bec(rj + m, j + 1);
            }
          }
      }
    }
    if (ngw > 0) {
      // Both bands of every slot in one product, so that vkb is read once.
      static std::vector<double> nlc, out;
      nlc.resize(std::size_t(nkb) * 2 * ntg);
      out.resize(std::size_t(2) * ngw * 2 * ntg);
      // The first bands of all slots fill columns 1 to ntg, the second bands the next ntg. The
      // result has the same layout, which is why ob starts ntg columns after oa.
      std::copy(nla.data(), nla.data() + nla.size(), nlc.begin());
      std::copy(nlb.data(), nlb.data() + nlb.size(), nlc.begin() + std::ptrdiff_t(nla.size()));
      // The coefficients are real, so the complex vkb can be read as a real matrix with 2 ngw rows
      // and twice the leading dimension, the real and imaginary parts going through independently.
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * ngw, 2 * ntg, nkb, 1.0,
                  reinterpret_cast<const double*>(vkb.data()), 2 * int(vkb.extent(1)), nlc.data(),
                  nkb, 0.0, out.data(), 2 * ngw);
      for (int k = 0; k < ntg; ++k) {
        if (i + 2 * k > n) continue;
        const cplx* oa = reinterpret_cast<const cplx*>(out.data()) + std::size_t(k) * ngw;
        const cplx* ob = reinterpret_cast<const cplx*>(out.data()) + std::size_t(ntg + k) * ngw;
        for (int g = 0; g < ngw; ++g) {
          df[std::size_t(k) * ngw + g] += oa[g];
          da[std::size_t(k) * ngw + g] += ob[g];
        }
      }
    }
  }
  stop_clock("dforce");
}

namespace {

// The update of column j of cm from column j of c0 with slot k of the force buffer.
void move_column(fview<cplx, 2> cm, fview<const cplx, 2> c0, int j, std::span<const cplx> force,
                 int slot, double verl1, double verl2, std::span<const double> emaver, bool sd) {
  const int ngw = gvecw::ngw;
  std::span<cplx> out(&cm(1, j), std::size_t(ngw));
  std::span<const cplx> cur(&c0(1, j), std::size_t(ngw));
  if (sd)
    wave_base::wave_steepest(out, cur, emaver, force, ngw, slot);
  else
    wave_base::wave_verlet(out, cur, verl1, verl2, emaver, force, ngw, slot);
  // A state that is real in real space has a real G = 0 coefficient. Clearing the imaginary part
  // at each step keeps rounding from building one up, which the two-band packing of dforce_x could
  // not carry.
  if (gvect::first_nonzero_g == 2 && ngw > 0) cm(1, j) = cplx(cm(1, j).real(), 0.0);
}

// The factors of each G vector in the step of the states: emadt2 the preconditioned
// dt^2 / emass, emaver that times the friction factor fc (both of the size of ema0bg).
void verlet_weights(fview<const double, 1> ema0bg, double dt2_over_emass, double fc,
                    std::vector<double>& emadt2, std::vector<double>& emaver) {
  // With dt2_over_emass = 0.05, a mass factor of 0.5 and fc = 0.9, emadt2 is 0.025 and emaver
  // 0.0225.
  for (std::size_t g = 0; g < emadt2.size(); ++g) {
    emadt2[g] = dt2_over_emass * ema0bg.data()[g];
    emaver[g] = emadt2[g] * fc;
  }
}

}  // namespace

// One step of all states of the band group. For each batch dforce_x sets the force, the Hubbard
// and field terms are added to it, and only then does move_column write the new step into cm. The
// argument rhos is used as the potential on the smooth grid. first_step is ignored:
// electrons_by_sd alone selects steepest descent.
void runcp_uspp_x(int /*nfi*/, double friction_coeff, double& verlet_coeff,
                  fview<const double, 1> ema0bg, double dt2_over_emass, fview<const double, 2> rhos,
                  fview<const double, 2> bec_bgrp, fview<const cplx, 2> vkb, fview<cplx, 2> c0_bgrp,
                  fview<cplx, 2> cm_bgrp, bool /*first_step*/) {
  const auto& d = fft_base::dffts;
  const bool tg = d.use_tg && d.ntg > 1;
  const int ntg = tg ? d.ntg : 1;
  const int ngw = gvecw::ngw, n = eb::nbsp_bgrp;
  // The weights of the present and the previous step add up to 1, so a state at rest without force
  // stays put: fc = 1 gives 2 and -1, fc = 0.9 gives 1.8 and -0.8.
  const double fc = friction_coeff, verl1 = 2.0 * fc, verl2 = 1.0 - verl1;
  verlet_coeff = fc * dt2_over_emass;
  std::vector<double> emadt2(std::size_t(ema0bg.size())), emaver(emadt2.size());
  verlet_weights(ema0bg, dt2_over_emass, fc, emadt2, emaver);
  int ngw_max = ngw;
  // ngw may differ between processes, so the buffers are sized by the largest. The reduction is
  // collective: each process of layout_comm has to get here.
  if (tg) MPI_Allreduce(MPI_IN_PLACE, &ngw_max, 1, MPI_INT, MPI_MAX, d.layout_comm);
  const std::size_t L = tg ? std::size_t(ntg) * std::max(ngw_max, ngw) : std::size_t(ngw);
  std::vector<cplx> c2(std::max<std::size_t>(L, 1)), c3(c2.size());
  const int nspin = int(rhos.extent(2));
  farray<double, 2> v_tg;
  if (tg) {
    // Gathered once per step, as the potential is the same for every batch.
    v_tg.allocate(std::size_t(ntg) * d.tg_nnr, nspin);
    for (int s = 1; s <= nspin; ++s)
      fft_parallel::tg_gather(d, std::span<const double>(&rhos(1, s), std::size_t(rhos.extent(1))),
                              std::span<double>(&v_tg(1, s), std::size_t(v_tg.extent(1))));
  }
  const fview<const double, 2> vv = tg ? fview<const double, 2>(v_tg.view()) : rhos;
  const fview<const int, 1> isp = eb::ispin_bgrp.view();
  const fview<const double, 1> fb = eb::f_bgrp.view();
  const int incr = 2 * ntg;
  const bool sd = control_flags::electrons_by_sd;
  for (int i = 1; i <= n; i += incr) {
    // dforce_efield serves a single pair, not the ntg pairs of a batch.
    if (tg && (efield_module::tefield || efield_module::tefield2))
      errore(" runcp_uspp ", " electric field with task group not implemented yet ", 1);
    const int ilast = std::min(n, i + incr - 1);
    // Comparing the first and last state is enough as long as the states of one spin lie together.
    if (tg && eb::nspin > 1 && isp(i) != isp(ilast)) {
      // Two spins in one call: one call per spin with that spin for every state, each state
      // taking the force of the call that matches its own spin, weighted by its own occupation.
      // The padding state past n takes the (zero) force of the first call.
      std::vector<cplx> t2(c2.size()), t3(c3.size());
      farray<int, 1> itmp(std::max<long>(eb::ispin_bgrp.size(), n + 1));
      for (int pass = 0; pass < 2; ++pass) {
        const int ref = pass == 0 ? i : ilast;
        itmp = isp(ref);
        std::fill(t2.begin(), t2.end(), cplx(0.0));
        std::fill(t3.begin(), t3.end(), cplx(0.0));
        dforce_x(i, bec_bgrp, vkb, c0_bgrp, t2, t3, vv, itmp.view(), fb, n, nspin);
        for (int k = 0; k < ntg; ++k) {
          const int j = i + 2 * k;
          if (j > n) continue;
          const std::size_t o = std::size_t(k) * ngw;
          // For ntg = 2 and spins 1 1 1 2, the first pass supplies states 1 to 3 and the second
          // pass state 4, which sits in c3 of the second slot.
          if (isp(j) == isp(ref)) std::copy(t2.begin() + o, t2.begin() + o + ngw, c2.begin() + o);
          if ((j + 1 <= n && isp(j + 1) == isp(ref)) || (j + 1 > n && pass == 0))
            std::copy(t3.begin() + o, t3.begin() + o + ngw, c3.begin() + o);
        }
      }
    } else {
      dforce_x(i, bec_bgrp, vkb, c0_bgrp, c2, c3, vv, isp, fb, n, nspin);
    }
    // The Hubbard term dE_U/dc* of each band comes off its force.
    if (ldau_cp::lda_plus_u && ldau_cp::vupsi.allocated())
      for (int k = 0; k < ntg; ++k) {
        const int j = i + 2 * k;
        const std::size_t o = std::size_t(k) * ngw;
        for (int g = 1; g <= ngw; ++g) {
          if (j <= n) c2[o + g - 1] -= ldau_cp::vupsi(g, j);
          if (j + 1 <= n) c3[o + g - 1] -= ldau_cp::vupsi(g, j + 1);
        }
      }
    if (efield_module::tefield) efield_module::dforce_efield(bec_bgrp, vkb, i, c0_bgrp, c2, c3);
    if (efield_module::tefield2) efield_module::dforce_efield2(bec_bgrp, vkb, i, c0_bgrp, c2, c3);
    for (int k = 0; k < ntg; ++k) {
      const int j = i + 2 * k;
      if (j > n) continue;
      move_column(cm_bgrp, c0_bgrp, j, c2, k + 1, verl1, verl2, emaver, sd);
      // For odd n this also moves column n + 1, so cm must have it.
      move_column(cm_bgrp, c0_bgrp, j + 1, c3, k + 1, verl1, verl2, emaver, sd);
    }
  }
}

// One step with paired spins: up and down states share their orbitals, and one up state, p = nup,
// has no partner. Shared states move under the sum of the forces from both spin potentials, state
// p under its own, and the down columns are copies of the up ones. Unlike runcp_uspp_x, it takes
// steepest descent on the first step too.
void runcp_uspp_force_pairing_x(int /*nfi*/, double friction_coeff, double& verlet_coeff,
                                fview<const double, 1> ema0bg, double dt2_over_emass,
                                fview<const double, 2> rhos, fview<const double, 2> bec,
                                fview<const cplx, 2> vkb, fview<cplx, 2> c0, fview<cplx, 2> cm,
                                double& unpaired_term, bool first_step) {
  if (control_flags::wannier_on)
    errore("runcp_uspp_force_pairing", "Wannier function and sic are not compatibile", 1);
  if (efield_module::tefield)
    errore("runcp_uspp_force_pairing", "Electric field and sic are not implemented", 2);
  if (eb::nspin == 1) errore(" runcp_force_pairing ", " inconsistent nspin ", 1);
  const auto& d = fft_base::dffts;
  if (d.use_tg && d.ntg > 1) errore(" runcp_force_pairing ", " task_groups not implemented ", 1);
  const bool sd = first_step || control_flags::electrons_by_sd;
  const int ngw = gvecw::ngw;
  const double fc = friction_coeff, verl1 = 2.0 * fc, verl2 = 1.0 - verl1;
  verlet_coeff = fc * dt2_over_emass;
  std::vector<double> emadt2(std::size_t(ema0bg.size())), emaver(emadt2.size());
  verlet_weights(ema0bg, dt2_over_emass, fc, emadt2, emaver);
  std::vector<cplx> c2(std::max(ngw, 1)), c3(c2.size()), c4(c2.size()), c5(c2.size());
  const int nup = eb::nupdwn[0], ndw = eb::nupdwn[1];
  if (nup != ndw + 1) errore(" runcp_force_pairing ", " inconsistent number of states ", 1);
  // All ones, so the products with occ below change nothing; the real occupations enter through ff
  // inside dforce_x.
  farray<double, 1> occ(std::max(eb::nbspx, eb::nbsp + 1));
  for (int j = 1; j <= eb::nbsp; ++j) occ(j) = 1.0;
  const int ist2 = eb::first_updwn[1];
  // With nup = 3 and ndw = 2 the down states start at column 4, and columns 1 and 2 are copied to
  // 4 and 5. Column 3, the unpaired state, is left out.
  auto copy_down = [&](fview<cplx, 2> x) {
    for (int j = 1; j <= ndw; ++j)
      for (int g = 1; g <= ngw; ++g) x(g, ist2 + j - 1) = x(g, j);
  };
  copy_down(c0);
  const int nsp = int(rhos.extent(2));
  const fview<const double, 2> v1(&rhos(1, 1), rhos.extent(1), 1);
  const fview<const double, 2> v2(&rhos(1, nsp), rhos.extent(1), 1);
  const fview<const int, 1> isp = eb::ispin.view();
  const fview<const double, 1> ff = eb::f.view();
  // Both spin potentials act on spin column 1 of the copies.
  farray<int, 1> ione(isp.size());
  ione = 1;
  auto both = [&](int j) {
    dforce_x(j, bec, vkb, c0, c2, c3, v1, ione.view(), ff, eb::nbsp, eb::nspin);
    dforce_x(j, bec, vkb, c0, c4, c5, v2, ione.view(), ff, eb::nbsp, eb::nspin);
  };
  auto update = [&](int j, const std::vector<cplx>& force) {
    move_column(cm, c0, j, force, 1, verl1, verl2, emaver, sd);
  };
  const int p = nup;
  // The loop must leave state p out. For p = 5 it ends at 3 and does the pairs 1-2 and 3-4; for p
  // = 4 it ends at 1, and state 3 is left for the branch below.
  const int last = p % 2 == 1 ? p - 2 : p - 3;
  for (int j = 1; j <= last; j += 2) {
    both(j);
    for (int g = 0; g < ngw; ++g) {
      c2[g] = occ(j) * (c2[g] + c4[g]);
      c3[g] = occ(j + 1) * (c3[g] + c5[g]);
    }
    update(j, c2);
    update(j + 1, c3);
  }
  if (p % 2 == 0) {
    // The pair here is p - 1 and p, but only the force on p - 1 is used; c3 and c5 are dropped
    // because p must not feel the summed potentials.
    both(p - 1);
    for (int g = 0; g < ngw; ++g) c2[g] += c4[g];
    update(p - 1, c2);
  }
  copy_down(c0);
  // Comes after the paired updates, so that the down columns of cm receive the new step.
  copy_down(cm);
  for (int g = 1; g <= ngw; ++g) {
    c0(g, eb::nbspx) = 0.0;
    cm(g, eb::nbspx) = 0.0;
  }
  dforce_x(p, bec, vkb, c0, c2, c3, v1, isp, ff, eb::nbsp, eb::nspin);
  double t = 0.0;
  for (int g = 1; g <= ngw; ++g) t += (c2[g - 1] * std::conj(c0(g, p))).real();
  // Only half of the G vectors are stored, so each term counts twice except G = 0, which is added
  // back once. With 0.5 at G = 0 and 0.25 elsewhere, -1.5 + 0.5 = -1.0, that is -(0.5 + 2 * 0.25).
  // The minus sign undoes that of the force.
  t *= -2.0;
  if (gvect::first_nonzero_g == 2 && ngw > 0) t += (c2[0] * std::conj(c0(1, p))).real();
  // Each process holds part of the G vectors; after the sum all of the band group return the same
  // unpaired_term.
  if (mp_bands::bgrp_comm != MPI_COMM_NULL)
    MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
  unpaired_term = t;
  // State p has no down copy, so moving it after copy_down leaves the down columns of cm correct.
  update(p, c2);
}

}  // namespace sorvane
