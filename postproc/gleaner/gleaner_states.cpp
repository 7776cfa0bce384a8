// gleaner's wavefunction quantities: single-state and windowed densities, the local density of
// states and of entropy at the Fermi energy, the magnetization of one noncollinear state and the
// STM image.
#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/smearing.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "postproc/gleaner/becsum_band.hpp"
#include "postproc/gleaner/gleaner.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/addusdens.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/wrappers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/sym_rho.hpp"

namespace sorvane::gleaner {

namespace {

using cplx = std::complex<double>;

// Reads local k point ik: its plane waves, projectors and spin (load_kpoint), its coefficients,
// and the projections of all bands when the run has projectors.
void read_kpoint(int ik, bool projections) {
  // load_kpoint comes first because the lines below use what it sets: ngk(ik) and igk_k give the
  // plane waves, and vkb holds the projectors that calbec combines with the coefficients just
  // read. evc, vkb and becp are shared state, so each call overwrites the previous k point and
  // callers must finish with one k point before reading the next.
  band_operators::load_kpoint(ik);
  auto& evc = wavefunctions_module::evc;
  io_files::davcio(std::span<cplx>(evc.data(), evc.size()),
                   static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, ik, -1);
  // With nkb at 0 there is nothing to project. When projections is false, becp keeps whatever it
  // held, so a caller that reads becp must pass true.
  if (projections && uspp::nkb > 0)
    becmod::calbec(kpoint_set::ngk(ik), uspp::vkb.view(), evc.view(), becmod::becp);
}

// Band ibnd of local k point ik (spinor component ipol, 0 or 1) on the smooth grid in real space.
void band_to_smooth(int ik, int ibnd, int ipol, std::vector<cplx>& psic) {
  const auto& dffts = fft_base::dffts;
  const auto& evc = wavefunctions_module::evc;
  // The two spinor components of a band sit one after the other in a column of evc, npwx apart,
  // whatever npw is at this k point. With npwx = 100, component 1 starts at row 101 even if only
  // 90 plane waves are used.
  const int npw = kpoint_set::ngk(ik), off = ipol * kpoint_basis::npwx;
  // The loop below writes the plane-wave positions alone, so the rest of the grid has to be zero
  // before the transform or the previous band would leak into this one.
  std::fill(psic.begin(), psic.end(), cplx{});
  for (int ig = 1; ig <= npw; ++ig) {
    const int g = kpoint_set::igk_k(ig, ik);
    psic[gvecs::nls(g) - 1] = evc(off + ig, ibnd);
    // A Gamma-only run stores half of the G vectors. Filling -G with the conjugate makes the
    // transformed band real, which local_dos relies on when it takes the sign from the real part.
    if (control_flags::gamma_only) psic[gvecs::nlsm(g) - 1] = std::conj(evc(off + ig, ibnd));
  }
  invfft_x("Wave", std::span<cplx>(psic.data(), dffts.nnr), dffts);
}

// The augmentation charge of the band-summed projections added to the run's density.
void add_augmentation() {
  // Needs becsum complete for this process and the density already on the dense grid, so callers
  // run smooth_to_dense first. tqr selects the real-space routine in place of the other one; both
  // add to the density rather than replace it.
  if (!uspp::okvan) return;
  auto& r = scf_state::rho.r_space;
  if (run_switches::tqr)
    realus::addusdens_r(r.view(), false);
  else
    addusdens(r.view(), false);
}

// Moves column is of the run's density from the smooth to the dense grid.
void smooth_to_dense(int is) {
  // When the grids differ, the interpolation works in place: the smooth values fill the first
  // dffts.nnr entries of the column and the dense result takes all nnr. Running it twice on one
  // column would treat dense values as smooth ones.
  if (!gvecs::smooth_differs) return;
  auto& r = scf_state::rho.r_space;
  const int nnr = fft_base::dfft_dense.nnr;
  interpolate(fview<double, 1>(&r(1, is), nnr), fview<double, 1>(&r(1, is), fft_base::dffts.nnr),
              1);
}

// The state (kpoint, kband) located: true on the processes of the pool that holds it, with its
// local index.
bool locate_state(int kpoint, int& local) {
  // With one pool the global index is also the local one. Otherwise xk_pool gives the owner, and
  // local is set on every process, also where the result is false, so callers must test the result
  // before using the index.
  if (mp_pools::npool == 1) {
    local = kpoint;
    return true;
  }
  int pool = 0;
  xk_pool(kpoint, kpoint_set::nkstot, local, pool);
  if (local < 1 || local > kpoint_set::nks) errore("local_dos", "problems with xk_pool", 1);
  return pool == mp_pools::pool_index;
}

}  // namespace

// Replaces a field on this process's dense-grid points by its symmetrized form.
void symmetrize_field(std::vector<double>& f) {
  // The field goes to reciprocal space, is symmetrized there on the ngm local G vectors and comes
  // back, so components outside that set are dropped. f needs at least nnr entries. The buffers
  // keep one element when a process holds no points or no G vectors.
  const auto& dense = fft_base::dfft_dense;
  const int nnr = dense.nnr, ngm = gvect::ngm;
  symme::sym_rho_init(control_flags::gamma_only);
  std::vector<cplx> psic(std::max(nnr, 1));
  for (int i = 0; i < nnr; ++i) psic[i] = f[i];
  fwfft_x("Dense", std::span<cplx>(psic.data(), nnr), dense);
  farray<cplx, 2> rhog(std::max(ngm, 1), 1);
  for (int ig = 1; ig <= ngm; ++ig) rhog(ig, 1) = psic[gvect::nl(ig) - 1];
  symme::sym_rho(1, rhog.view());
  // The buffer still holds the forward transform, so it is cleared to leave just the symmetrized
  // coefficients for the way back.
  std::fill(psic.begin(), psic.end(), cplx{});
  for (int ig = 1; ig <= ngm; ++ig) psic[gvect::nl(ig) - 1] = rhog(ig, 1);
  invfft_x("Dense", std::span<cplx>(psic.data(), nnr), dense);
  for (int i = 0; i < nnr; ++i) f[i] = psic[i].real();
  symme::sym_rho_deallocate();
}

// Maps a global k point (from 1) to its pool (from 0) and its index inside that pool (from 1). K
// points are dealt out in blocks of kunit that stay together, and the first rest pools get one
// block more than the others. This must match the way the k points were distributed, since
// locate_state reads wavefunctions by the result.
void xk_pool(int ik, int nkstot, int& pool_kpoint, int& pool) {
  const int npool = mp_pools::npool, kunit = mp_pools::kunit;
  if (npool == 1) {
    pool_kpoint = ik;
    pool = 0;
    return;
  }
  // With nkstot = 10, npool = 4 and kunit = 1, nkl is 2 and rest is 2, so the pools hold 3, 3, 2
  // and 2 k points.
  const int nkl = kunit * ((nkstot / kunit) / npool);
  const int rest = (nkstot - nkl * npool) / kunit;
  // The larger pools come first. In the 10-point example they cover k points 1 to 6, and ik = 5
  // gives pool 4 / 3 = 1 and local index 5 - 3 = 2.
  if (ik <= (nkl + kunit) * rest) {
    pool = (ik - 1) / (nkl + kunit);
    pool_kpoint = ik - pool * (nkl + kunit);
  } else {
    // In the same example ik = 8 gives pool 2 + (8 - 6 - 1) / 2 = 2 and local index 8 - 6 = 2. If
    // there are fewer blocks than pools nkl is 0, but then the first branch takes all the k points
    // and this division is not reached.
    pool = rest + (ik - (nkl + kunit) * rest - 1) / nkl;
    pool_kpoint = ik - (nkl + kunit) * rest - (pool - rest) * nkl;
  }
}

// Turns the mode into a weight for each band and k point, sums the weighted |psi|^2 on the smooth
// grid, then adds augmentation on the dense grid, sums over pools and symmetrizes. Mode 0 is one
// state, 1 the density of states at the Fermi energy, 2 the entropy density and 3 the states
// between emin and emax. The run's density, becsum and the band weights wg are overwritten, so a
// caller that still needs them has to restore them.
void local_dos(int mode, bool lsign, int kpoint, int kband, int spin_component, double emin,
               double emax, std::vector<double>& dos) {
  const bool noncolin = noncollin_module::noncolin, gamma = control_flags::gamma_only;
  const int nbnd = band_set::nbnd, nks = kpoint_set::nks, nkstot = kpoint_set::nkstot;
  if (noncolin && (lsign || gamma)) errore("local_dos", "not available", 1);
  if (mode == 0) {
    if (kband < 1 || kband > nbnd) errore("local_dos", "wrong band specified", 1);
    if (kpoint < 1 || kpoint > nkstot) errore("local_dos", "wrong kpoint specified", 1);
    if (lsign) {
      // Each pool holds its own k points, so the coordinates are collected first; kpoint is a
      // global index and may belong to another pool.
      farray<double, 2> xk_all(3, nkstot);
      xk_collect(xk_all.view(), fview<const double, 2>(kpoint_set::xk.data(), 3, nks), nkstot, nks);
      const double k2 = xk_all(1, kpoint) * xk_all(1, kpoint) +
                        xk_all(2, kpoint) * xk_all(2, kpoint) +
                        xk_all(3, kpoint) * xk_all(3, kpoint);
      // A sign is meaningful for a wavefunction that can be made real by one constant phase, so
      // lsign is limited to k = 0.
      if (std::sqrt(k2) > 1e-9) errore("local_dos", "k must be zero", 1);
    }
  } else if (lsign) {
    errore("local_dos", "inconsistent flags", 1);
  }
  const auto& dense = fft_base::dfft_dense;
  const auto& dffts = fft_base::dffts;
  const int nnr = dense.nnr, nspin = spin_layout::nspin;
  auto& rho = scf_state::rho.r_space;
  rho.fill(0.0);
  dos.assign(static_cast<std::size_t>(std::max(nnr, 1)), 0.0);
  if (uspp::becsum.allocated()) uspp::becsum.fill(0.0);
  std::vector<double> segno;
  if (lsign) segno.assign(static_cast<std::size_t>(std::max(nnr, 1)), 0.0);

  const bool lgauss = band_set::smearing_on;
  const int ngauss = band_set::smearing_kind;
  const double degauss = band_set::degauss, ef = scf_state::energy_terms.fermi;
  // Stops modes 1 and 2 before degauss is used as a divisor below.
  if ((mode == 1 || mode == 2) && !lgauss) errore("local_dos", "gaussian broadening needed", 1);
  // The entropy density is meant for Fermi-Dirac occupations: the code -ngauss stops the run for
  // cold smearing only (errore returns at once for a code of 0 or less).
  if (mode == 2 && ngauss != -99)
    errore("local_dos", " beware: not using Fermi-Dirac function ", -ngauss);
  auto& wg = band_set::wg;
  for (int ik = 1; ik <= nks; ++ik)
    for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
      const double e = band_set::et(ibnd, ik), wk = kpoint_set::wk(ik);
      switch (mode) {
        case 0:
          // Mode 0 clears all weights here; the chosen state gets its weight after the loop, on
          // the pool that holds it.
          wg(ibnd, ik) = 0.0;
          break;
        case 1:
          wg(ibnd, ik) = wk * w0gauss((ef - e) / degauss, ngauss) / degauss;
          break;
        case 2:
          wg(ibnd, ik) = -wk * w1gauss((ef - e) / degauss, ngauss);
          break;
        case 3:
          // Both bounds are inclusive, and a state inside counts with its full k-point weight:
          // with emin = 0.2 and emax = 0.4, a band at exactly 0.4 is kept.
          wg(ibnd, ik) = (e >= emin && e <= emax) ? wk : 0.0;
          break;
        default:
          // The absolute value keeps the code positive for a negative mode, since errore returns
          // at once for a code of 0 or less.
          errore("local_dos", " iflag not allowed", std::abs(mode));
      }
    }
  int local = 0;
  bool holder = true;
  if (mode == 0) {
    holder = locate_state(kpoint, local);
    // The weight is 1 and not wk, so the result is the density of the state itself, independent of
    // the k-point sampling.
    if (holder) wg(kband, local) = 1.0;
  }

  becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp);
  std::vector<cplx> psic(std::max(dffts.nnr, 1)), psic2;
  if (noncolin) psic2.resize(psic.size());
  std::vector<cplx> be1(2 * std::max(uspp_param::nh_max, 1)), be2(be1.size());
  const double omega = cell_base::omega;
  for (int ik = 1; ik <= nks; ++ik) {
    // Pools without the state skip the whole loop but still take part in the collective calls
    // after it, where they contribute zeros.
    if (mode == 0 && (!holder || ik != local)) continue;
    read_kpoint(ik, true);
    // current_spin is set by load_kpoint, so it is read after read_kpoint. A noncollinear charge
    // goes to column 1.
    const int cs = noncolin ? 1 : spin_layout::current_spin;
    for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
      if (mode == 0 && ibnd != kband) continue;
      // w1 carries the 1/omega of the plane-wave normalization for the grid sum, while the
      // projections below are weighted with w alone.
      const double w = wg(ibnd, ik), w1 = w / omega;
      if (w == 0.0 && mode != 0) continue;
      band_to_smooth(ik, ibnd, 0, psic);
      if (noncolin) band_to_smooth(ik, ibnd, 1, psic2);
      if (lsign) {
        if (gamma) {
          for (int i = 0; i < dffts.nnr; ++i) segno[i] = psic[i].real();
        } else {
          // The phase that makes psi real and positive where |psi| is largest.
          std::vector<double> maxmod(mp_pools::nproc_pool, 0.0);
          // Each process finds its largest |psi|, and the sum over a vector with one slot per
          // process acts as a gather. All processes then see the same values and pick the same
          // root; on a tie max_element takes the lowest rank.
          int imax = 0;
          double mymax = 0.0;
          for (int i = 0; i < dffts.nnr; ++i)
            if (std::abs(psic[i]) > mymax) {
              mymax = std::abs(psic[i]);
              imax = i;
            }
          maxmod[mp_pools::pool_rank] = mymax;
          mp::mp_sum(maxmod, mp_pools::pool_comm);
          const auto it = std::max_element(maxmod.begin(), maxmod.end());
          const int root = static_cast<int>(it - maxmod.begin());
          if (*it < 1e-10) errore("local_dos", "zero wavefunction", 1);
          cplx phase{};
          // Dividing out this phase turns the value at the maximum into |psi|. For psi = -2i
          // there, phase is -i and psi times its conjugate is 2.
          if (mp_pools::pool_rank == root) phase = psic[imax] / std::abs(psic[imax]);
          mp::mp_bcast(phase, root, mp_pools::pool_comm);
          for (int i = 0; i < dffts.nnr; ++i) segno[i] = (psic[i] * std::conj(phase)).real();
        }
        // The interpolation precedes the reduction to signs, because a field of +1 and -1 would
        // not interpolate cleanly. segno was sized for the dense grid to hold the result in place.
        if (gvecs::smooth_differs)
          interpolate(fview<double, 1>(segno.data(), nnr),
                      fview<double, 1>(segno.data(), dffts.nnr), 1);
        // signbit leaves no zeros: a value of +0.0 counts as positive and -0.0 as negative.
        for (int i = 0; i < nnr; ++i) segno[i] = std::signbit(segno[i]) ? -1.0 : 1.0;
      }
      for (int i = 0; i < dffts.nnr; ++i) {
        double a = std::norm(psic[i]);
        if (noncolin) a += std::norm(psic2[i]);
        rho(i + 1, cs) += w1 * a;
      }
      // Must follow read_kpoint for this k point, as it works from the projections in becp. The
      // contributions build up in becsum and reach the density once, after the loop.
      if (uspp::okvan) add_becsum_band(ibnd, w, cs, be1, be2);
    }
  }
  becmod::deallocate_bec_type(becmod::becp);

  const int ncol = noncolin ? 1 : nspin;
  // The order matters: the band sum is on the smooth grid and has to be moved before the
  // augmentation charge is added on the dense one.
  for (int is = 1; is <= ncol; ++is) smooth_to_dense(is);
  add_augmentation();
  if (nspin == 2 && !noncolin) {
    if (mode == 3 && (spin_component == 1 || spin_component == 2)) {
      for (int i = 1; i <= nnr; ++i) dos[i - 1] = rho(i, spin_component);
    } else {
      for (int i = 1; i <= nnr; ++i) dos[i - 1] = rho(i, 1) + rho(i, 2);
    }
  } else {
    for (int i = 1; i <= nnr; ++i) dos[i - 1] = rho(i, 1);
  }
  // On pools without the state segno is still zero, and so is their density, so the product adds
  // nothing to the pool sum.
  if (lsign)
    for (int i = 0; i < nnr; ++i) dos[i] *= segno[i];
  mp::mp_sum(std::span<double>(dos.data(), nnr), mp_pools::pool_cross_comm);
  // A single state need not have the symmetry of the crystal, so mode 0 is left as it is. The
  // other modes sum over a reduced set of k points and need the symmetrization, after the pools
  // are added.
  if (mode != 0 && !gamma) symmetrize_field(dos);
}

// Gives component ipol (1 to 3 for x, y, z) of psi^dagger sigma psi for one state, with weight 1.
// Like local_dos it overwrites the run's density and becsum. A band or component out of range
// raises no error here and yields a zero field.
void local_dos_mag(int ipol, int kpoint, int kband, std::vector<double>& dos) {
  const auto& dense = fft_base::dfft_dense;
  const auto& dffts = fft_base::dffts;
  const int nnr = dense.nnr, nbnd = band_set::nbnd;
  auto& rho = scf_state::rho.r_space;
  rho.fill(0.0);
  if (uspp::becsum.allocated()) uspp::becsum.fill(0.0);
  dos.assign(static_cast<std::size_t>(std::max(nnr, 1)), 0.0);
  const double w = 1.0 / cell_base::omega;
  int local = 0;
  const bool holder = locate_state(kpoint, local);
  // Processes without the state do not return early, because the pool sum at the end is
  // collective.
  const bool present = holder && local >= 1 && local <= kpoint_set::nks && kband >= 1 &&
                       kband <= nbnd && ipol >= 1 && ipol <= 3;
  becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp);
  if (present) {
    read_kpoint(local, true);
    std::vector<cplx> up(std::max(dffts.nnr, 1)), dn(up.size());
    band_to_smooth(local, kband, 0, up);
    band_to_smooth(local, kband, 1, dn);
    for (int i = 0; i < dffts.nnr; ++i) {
      const cplx ud = std::conj(up[i]) * dn[i];
      // With up = dn = 1/sqrt(2), ud is 1/2 and the x component is w while y and z are 0; with dn
      // = i/sqrt(2) instead, the y component is w.
      const double m = ipol == 1   ? 2.0 * w * ud.real()
                       : ipol == 2 ? 2.0 * w * ud.imag()
                                   : w * (std::norm(up[i]) - std::norm(dn[i]));
      rho(i + 1, ipol + 1) += m;
    }
    if (uspp::okvan) {
      const auto& becp = becmod::becp;
      const cplx iu(0.0, 1.0);
      std::vector<cplx> bl(2 * std::max(uspp_param::nh_max, 1)), br(bl.size());
      // b_i^dagger sigma_ipol b_j for two spinors given by their conjugated left and plain right
      // components.
      auto pauli = [ipol, iu](cplx lu, cplx ld, cplx ru, cplx rd) {
        if (ipol == 1) return (lu * rd + ld * ru).real();
        if (ipol == 2) return (-iu * lu * rd + iu * ld * ru).real();
        return (lu * ru - ld * rd).real();
      };
      for (int na = 1; na <= ions_base::nat; ++na) {
        const int nt = ions_base::ityp(na);
        const auto& upf = uspp_param::upf(nt);
        if (!upf.is_ultrasoft) continue;
        // k0 is the offset of this atom's projectors in becp, so projector ih of the atom is row
        // k0 + ih.
        const int nh = uspp_param::nh(nt), k0 = uspp::indv_ijkb0(na);
        // Left (conjugated) and right spinor projections, rotated for spin-orbit species.
        if (upf.has_so) {
          rotate_so(nt, k0, kband, br, bl);
        } else {
          for (int ih = 1; ih <= nh; ++ih)
            for (int s = 1; s <= 2; ++s) {
              // Both spin components share one array, the second starting nh entries later: with
              // nh = 3, the second component of projector 2 is element 4. pauli is called with
              // that layout.
              bl[ih - 1 + nh * (s - 1)] = std::conj(becp.nc(k0 + ih, s, kband));
              br[ih - 1 + nh * (s - 1)] = becp.nc(k0 + ih, s, kband);
            }
        }
        // becsum stores the pairs ih <= jh packed in one index: for nh = 3 the order is 11, 12,
        // 13, 22, 23, 33. An off-diagonal entry therefore has to hold both orderings of its pair.
        int ijh = 0;
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = ih; jh <= nh; ++jh) {
            ++ijh;
            const double t = pauli(bl[ih - 1], bl[ih - 1 + nh], br[jh - 1], br[jh - 1 + nh]);
            double p = t;
            if (ih != jh) {
              // The (jh, ih) term: the conjugate of the (ih, jh) one without spin-orbit.
              p += upf.has_so ? pauli(bl[jh - 1], bl[jh - 1 + nh], br[ih - 1], br[ih - 1 + nh]) : t;
            }
            uspp::becsum(ijh, na, ipol + 1) += p;
          }
      }
    }
  }
  becmod::deallocate_bec_type(becmod::becp);
  if (ipol >= 1 && ipol <= 3) {
    smooth_to_dense(ipol + 1);
    add_augmentation();
    for (int i = 1; i <= nnr; ++i) dos[i - 1] = rho(i, ipol + 1);
  }
  mp::mp_sum(std::span<double>(dos.data(), nnr), mp_pools::pool_cross_comm);
}

// Sums |psi|^2 of the states between the Fermi energy and the Fermi energy plus the bias, with
// smeared tails at both ends, straight on the dense grid without augmentation. sample_bias is in
// Ry. stm_image is filled but not resized, so the caller must give it the size of the gathered
// grid. The run's density and wg are overwritten.
void stm(double sample_bias, std::vector<double>& stm_image, int& window_states) {
  const double t0 = scnds();
  const auto& dense = fft_base::dfft_dense;
  const int nnr = dense.nnr, nbnd = band_set::nbnd, nks = kpoint_set::nks;
  std::fill(stm_image.begin(), stm_image.end(), 0.0);
  auto& rho = scf_state::rho.r_space;
  rho.fill(0.0);
  const int out = io_roles.out_unit;
  edit::writef(out, "(5x,\"Use the true wfcs\")");
  edit::writef(out, "(5x,\"Sample bias          =\",f8.4,        \" eV\")", sample_bias * rytoev);
  auto& ef = scf_state::energy_terms.fermi;
  if (!band_set::smearing_on) {
    // Without smearing each occupied band holds two electrons: 8 electrons give nocc = 4, and the
    // test below then asks for at least 6 bands.
    const int nocc = static_cast<int>(std::lround(kpoint_set::nelec) * 0.5);
    if (nbnd <= nocc + 1) errore("stm", "not enough bands", 1);
    double cbm = 1e300, vbm = -1e300;
    for (int ik = 1; ik <= nks; ++ik) {
      cbm = std::min(cbm, band_set::et(nocc + 1, ik));
      vbm = std::max(vbm, band_set::et(nocc, ik));
    }
    // Each pool sees its own k points, so the band edges are reduced over the pools before the
    // Fermi energy is placed in mid-gap.
    mp::mp_min(cbm, mp_pools::pool_cross_comm);
    mp::mp_max(vbm, mp_pools::pool_cross_comm);
    // These assignments, and ef through its reference, change the run's shared state and stay in
    // force after the return. The window below needs a nonzero degauss to divide by.
    band_set::smearing_kind = 0;
    band_set::degauss = 1e-5;
    ef = 0.5 * (cbm + vbm);
    edit::writef(out, "(/5x,\"Occupied bands: \",i6)", nocc);
    edit::writef(out, "(/5x,\"  Fermi energy: \",f10.2,\" eV\")", ef * rytoev);
    edit::writef(out, "(/5x,\"    Gap energy: \",f10.2,\" eV\")", (cbm - vbm) * rytoev);
  }
  const double degauss = band_set::degauss;
  const int ngauss = band_set::smearing_kind;
  // A positive bias selects states above ef, a negative one states below: ef = 0.30 and a bias of
  // -0.10 give the window 0.20 to 0.30.
  const double lo = sample_bias > 0.0 ? ef : ef + sample_bias;
  const double hi = sample_bias > 0.0 ? ef + sample_bias : ef;
  auto& wg = band_set::wg;
  for (int ik = 1; ik <= nks; ++ik)
    for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
      const double e = band_set::et(ibnd, ik), wk = kpoint_set::wk(ik);
      // A bound itself counts as inside the window.
      if (e < lo)
        wg(ibnd, ik) = wk * w0gauss((lo - e) / degauss, ngauss);
      else if (e > hi)
        wg(ibnd, ik) = wk * w0gauss((hi - e) / degauss, ngauss);
      else
        wg(ibnd, ik) = wk;
    }
  window_states = 0;
  const bool gamma = control_flags::gamma_only;
  std::vector<cplx> psic(std::max(nnr, 1));
  const double omega = cell_base::omega;
  for (int ik = 1; ik <= nks; ++ik) {
    // Relies on bands in ascending energy. With widened bounds 0.20 and 0.35 and bands at 0.10,
    // 0.25, 0.30 and 0.50, first is 2 and last is 3. If no band falls inside, last stays below
    // first and the k point is skipped unread.
    int first = 1, last = 0;
    for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
      if (band_set::et(ibnd, ik) < lo - 3.0 * degauss) first = ibnd + 1;
      if (band_set::et(ibnd, ik) < hi + 3.0 * degauss) last = ibnd;
    }
    if (last < first) continue;
    window_states += last - first + 1;
    read_kpoint(ik, false);
    const auto& evc = wavefunctions_module::evc;
    const int npw = kpoint_set::ngk(ik);
    // At Gamma the bands are real, so two share one transform as psi1 + i psi2. For first = 3 and
    // last = 5 the passes are bands 3 and 4, then 5 alone.
    for (int ibnd = first; ibnd <= last; ibnd += gamma ? 2 : 1) {
      std::fill(psic.begin(), psic.end(), cplx{});
      const bool pair = gamma && ibnd < last;
      for (int ig = 1; ig <= npw; ++ig) {
        const int g = kpoint_set::igk_k(ig, ik);
        if (!gamma) {
          psic[gvect::nl(g) - 1] = evc(ig, ibnd);
        } else {
          const cplx c1 = evc(ig, ibnd), c2 = pair ? evc(ig, ibnd + 1) : cplx{};
          const cplx iu(0.0, 1.0);
          psic[gvect::nl(g) - 1] = c1 + iu * c2;
          // The conjugates are taken of c1 and c2 separately, not of their combination; that keeps
          // psi1 in the real part and psi2 in the imaginary part.
          psic[gvect::nlm(g) - 1] = std::conj(c1) + iu * std::conj(c2);
        }
      }
      invfft_x("Dense", std::span<cplx>(psic.data(), nnr), dense);
      const double w1 = wg(ibnd, ik) / omega;
      if (!gamma) {
        for (int i = 0; i < nnr; ++i) rho(i + 1, 1) += w1 * std::norm(psic[i]);
      } else {
        // An unpaired last band gets weight 0 for the imaginary part, which also avoids reading wg
        // past the window.
        const double w2 = pair ? wg(ibnd + 1, ik) / omega : 0.0;
        for (int i = 0; i < nnr; ++i)
          rho(i + 1, 1) +=
              w1 * psic[i].real() * psic[i].real() + w2 * psic[i].imag() * psic[i].imag();
      }
    }
  }
  std::vector<double> col(static_cast<std::size_t>(std::max(nnr, 1)));
  for (int i = 1; i <= nnr; ++i) col[i - 1] = rho(i, 1);
  // The sum over pools comes before symmetrizing and gathering, so that both work on the
  // contribution of all k points.
  mp::mp_sum(std::span<double>(col.data(), nnr), mp_pools::pool_cross_comm);
  if (!gamma) symmetrize_field(col);
  for (int i = 1; i <= nnr; ++i) rho(i, 1) = col[i - 1];
  scatter_mod::gather_real_grid(dense, std::span<const double>(col.data(), col.size()),
                                std::span<double>(stm_image.data(), stm_image.size()));
  edit::writef(out, "(/5x,\"STM:\",f10.2,\"s cpu time\")", scnds() - t0);
  mp::mp_sum(window_states, mp_pools::pool_cross_comm);
}

}  // namespace sorvane::gleaner
