// Loads a saved band run on k-point strings (BERRY_OUTDIR ending in "/", BERRY_PREFIX) and checks
// the Berry-phase operations from inside (the wavefunctions come from the data directory when the
// band run collected them, on any number of processes; otherwise from the band run's own buffer
// files, valid for its process layout only). BERRY_MODE:
//   "gauge": c_phase on the stored bands, then again after every k point's occupied bands are
//     mixed by a random unitary matrix; prints "STRING s phase" of the first call and
//     "MAXDIFF" (largest change of a string phase, radians) and "TOTAL" of both calls;
//   "aug-norm" (one process): the bands of every point orthonormal with the augmentation of
//     c_phase at dk -> 0 (below);
//   "orbm": orbm_kubo on the stored bands (its report);
//   "orbm-gauge": orbm_kubo on the stored bands, then after all bands of every k point are mixed
//     by a random unitary matrix with lelfield set (both reports printed, then "LELFIELD T" when
//     the switch is still set);
//   "dipole" (one process): the electronic dipole of the saved density by a direct sum over the
//   dense grid,
//     positions taken in the cell centred on the origin, points on its faces half on either side
//     ("DIPOLE x y z", e bohr, electrons counted positive), the charge and the cell volume.
// BERRY_GDIR and BERRY_NPPSTR give the string direction and length of the saved run.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/fields/bp_augmentation.hpp"
#include "groundstate/fields/c_phase.hpp"
#include "groundstate/fields/orbm_kubo.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/ylmr2.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

using probe::env;

// A random n x n unitary matrix: Gram-Schmidt on Gaussian columns.
std::vector<cplx> random_unitary(int n, std::mt19937_64& gen) {
  std::normal_distribution<double> d;
  std::vector<cplx> u(static_cast<std::size_t>(n) * n);
  for (auto& x : u) x = {d(gen), d(gen)};
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      cplx p = 0.0;
      for (int r = 0; r < n; ++r) p += std::conj(u[i * n + r]) * u[j * n + r];
      for (int r = 0; r < n; ++r) u[j * n + r] -= p * u[i * n + r];
    }
    double norm = 0.0;
    for (int r = 0; r < n; ++r) norm += std::norm(u[j * n + r]);
    for (int r = 0; r < n; ++r) u[j * n + r] /= std::sqrt(norm);
  }
  return u;
}

// Mixes the first nmix bands of every stored k point by a random unitary matrix.
void mix_bands(int nmix) {
  auto& wfc = work_buffers::wfc;
  const long nrow = static_cast<long>(kpoint_basis::npwx) * noncollin_module::npol;
  const int nbnd = band_set::nbnd;
  std::vector<cplx> psi(static_cast<std::size_t>(wfc.nword)), mixed(psi.size());
  std::mt19937_64 gen(20261219);
  for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
    buffers::get_buffer(std::span<cplx>(psi), wfc.nword, wfc.unit, ik);
    const auto u = random_unitary(nmix, gen);
    mixed = psi;
    for (int n = 0; n < nmix; ++n)
      for (long r = 0; r < nrow; ++r) {
        cplx s = 0.0;
        for (int m = 0; m < nmix; ++m) s += psi[m * nrow + r] * u[n * nmix + m];
        mixed[n * nrow + r] = s;
      }
    (void)nbnd;
    buffers::save_buffer(std::span<const cplx>(mixed), wfc.nword, wfc.unit, ik);
  }
}

}  // namespace

int main() {
  probe::start();
  const std::string mode = env("BERRY_MODE");
  // The dipole's direct sum needs the whole grid on one process.
  if ((mode == "dipole" || mode == "aug-norm") && !probe::one_process()) return 2;
  probe::load_saved_run("BERRY_OUTDIR", "BERRY_PREFIX");
  auto& wfc = work_buffers::wfc;
  buffers::open_buffer(wfc.unit, wfc.extension, wfc.nword, 1, nullptr,
                       trim_trailing(io_files::tmp_dir));
  wfc.opened = true;
  namespace bs = berry_settings;
  // The run's initialization builds the global G maps of the Berry-phase operations; loading a
  // saved run does not.
  auto global_maps = [] {
    if (!bp::mapgp_global.allocated()) {
      bp::allocate_bp_efield();
      bp::bp_global_map();
    }
  };
  if (mode == "gauge") {
    bs::lberry = true;
    global_maps();
    bs::gdir = std::atoi(env("BERRY_GDIR").c_str());
    bs::nppstr = std::atoi(env("BERRY_NPPSTR").c_str());
    c_phase();
    const auto first = bp::string_phases;
    const double total0 = bp::berry_phase_total;
    // The occupied bands: those of the first k point with a weight above 1e-6.
    int nocc = 0;
    for (int n = 1; n <= band_set::nbnd; ++n) nocc += band_set::wg(n, 1) > 1e-6;
    mix_bands(nocc);
    c_phase();
    double maxdiff = 0.0;
    for (std::size_t s = 1; s < first.size(); ++s) {
      // Phases compared on the circle.
      const double d = std::abs(std::arg(std::polar(1.0, bp::string_phases[s] - first[s])));
      maxdiff = std::max(maxdiff, d);
      std::printf("STRING %zu %.12f\n", s, first[s]);
    }
    std::printf("MAXDIFF %.3e\nTOTAL %.12f %.12f\n", maxdiff, total0, bp::berry_phase_total);
  } else if (mode == "aug-norm") {
    // The augmentation of the overlaps at dk -> 0 as c_phase forms it (omega qvan3 of the
    // radial integrals at 0, in spin-orbit runs turned into the four spinor blocks, block
    // 2 (s - 1) + s' joining component s of the left band with s' of the right one) completes
    // the plane-wave overlaps of the bands of one point to the identity: the bands are
    // orthonormal in the overlap S of the eigensolver. Prints "AUGNORM" (largest deviation) and
    // "AUGPART" (largest augmentation entry).
    namespace up = uspp_param;
    const int nhm = std::max(up::nh_max, 1), nsp = ions_base::nsp, lq = up::lmaxq;
    const int npol = noncollin_module::npol, nbnd = band_set::nbnd, nkb = uspp::nkb;
    farray<double, 4> qr(std::max(up::nbeta_max, 1), std::max(up::nbeta_max, 1), std::max(lq, 1),
                         nsp);
    qr.fill(0.0);
    calc_btq(0.0, qr.view(), 0);
    farray<double, 2> dir(3, 1), ylm(1, std::max(lq * lq, 1));
    farray<double, 1> dd(1), ylk(std::max(lq * lq, 1));
    dir(1, 1) = 0.3, dir(2, 1) = -0.5, dir(3, 1) = 0.8;
    dd(1) = 0.98;
    ylmr2(lq * lq, 1, dir.view(), dd.view(), ylm.view());
    for (int lm = 1; lm <= lq * lq; ++lm) ylk(lm) = ylm(1, lm);
    farray<cplx, 3> q(nhm, nhm, nsp);
    farray<cplx, 4> q_so(nhm, nhm, 4, nsp);
    q.fill(0.0);
    for (int nt = 1; nt <= nsp; ++nt)
      if (up::upf(nt).is_ultrasoft)
        for (int ih = 1; ih <= up::nh(nt); ++ih)
          for (int jh = 1; jh <= up::nh(nt); ++jh) {
            cplx qg;
            qvan3(ih, jh, nt, qg, ylk.view(), qr.view());
            q(ih, jh, nt) = cell_base::omega * qg;
          }
    const bool so = noncollin_module::lspinorb;
    if (so) spin_orbit::transform_qq_so(q.view(), q_so.view(), true);
    const long nrow = static_cast<long>(kpoint_basis::npwx) * npol;
    farray<cplx, 2> psi(nrow, nbnd);
    farray<cplx, 3> bec(std::max(nkb, 1), npol, nbnd);
    double dev = 0.0, aug = 0.0;
    for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
      buffers::get_buffer(std::span<cplx>(psi.data(), static_cast<std::size_t>(wfc.nword)),
                          wfc.nword, wfc.unit, ik);
      const int npw = kpoint_set::ngk(ik);
      init_us_2(npw, kpoint_set::igk_k.column(ik),
                std::span<const double, 3>(&kpoint_set::xk(1, ik), 3), uspp::vkb.view());
      if (npol == 2)
        becmod::calbec(npw, uspp::vkb.view(), psi.view(), bec.view(), nbnd);
      else
        becmod::calbec(npw, uspp::vkb.view(), psi.view(), fview<cplx, 2>(bec.data(), nkb, nbnd),
                       nbnd);
      for (int m = 1; m <= nbnd; ++m)
        for (int n = 1; n <= nbnd; ++n) {
          cplx pw = 0.0, a = 0.0;
          for (int c = 0; c < npol; ++c)
            for (int ig = 1; ig <= npw; ++ig)
              pw += std::conj(psi(c * kpoint_basis::npwx + ig, m)) *
                    psi(c * kpoint_basis::npwx + ig, n);
          for (int na = 1; na <= ions_base::nat; ++na) {
            const int nt = ions_base::ityp(na), off = uspp::indv_ijkb0(na);
            if (!up::upf(nt).is_ultrasoft) continue;
            for (int ih = 1; ih <= up::nh(nt); ++ih)
              for (int jh = 1; jh <= up::nh(nt); ++jh)
                for (int is = 1; is <= npol; ++is)
                  for (int js = 1; js <= npol; ++js) {
                    const cplx f = so ? q_so(ih, jh, 2 * (is - 1) + js, nt)
                                      : (is == js ? q(ih, jh, nt) : cplx(0.0));
                    a += std::conj(bec(off + ih, is, m)) * bec(off + jh, js, n) * f;
                  }
          }
          dev = std::max(dev, std::abs(pw + a - (m == n ? 1.0 : 0.0)));
          aug = std::max(aug, std::abs(a));
        }
    }
    std::printf("AUGNORM %.3e\nAUGPART %.3e\n", dev, aug);
  } else if (mode == "orbm") {
    bs::lorbm = true;
    global_maps();
    orbm_kubo();
  } else if (mode == "orbm-gauge") {
    bs::lorbm = true;
    global_maps();
    orbm_kubo();
    mix_bands(band_set::nbnd);
    // The finite-field switch is cleared only while the Hamiltonian is applied.
    bs::lelfield = true;
    orbm_kubo();
    std::printf("LELFIELD %s\n", bs::lelfield ? "T" : "F");
    bs::lelfield = false;
  } else if (mode == "dipole") {
    const auto& d = fft_base::dfft_dense;
    const auto& rho = scf_state::rho.r_space;
    double dip[3] = {0, 0, 0}, charge = 0.0;
    // One process holds the whole grid: point (i, j, k) at index i + nr1x (j + nr2x k).
    for (int k = 0; k < d.nr3; ++k)
      for (int j = 0; j < d.nr2; ++j)
        for (int i = 0; i < d.nr1; ++i) {
          double x[3] = {static_cast<double>(i) / d.nr1, static_cast<double>(j) / d.nr2,
                         static_cast<double>(k) / d.nr3};
          // Points on the cell's faces count half on each side: at position 0.
          for (double& c : x) {
            c -= std::round(c);
            if (std::abs(std::abs(c) - 0.5) < 1e-12) c = 0.0;
          }
          const long idx = 1 + i + static_cast<long>(d.nr1x) * (j + static_cast<long>(d.nr2x) * k);
          const double q = rho(idx, 1);
          charge += q;
          for (int c = 1; c <= 3; ++c)
            dip[c - 1] += q *
                          (cell_base::at(c, 1) * x[0] + cell_base::at(c, 2) * x[1] +
                           cell_base::at(c, 3) * x[2]) *
                          cell_base::alat;
        }
    const double dv = cell_base::omega / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);
    std::printf("DIPOLE %.12e %.12e %.12e\nCHARGE %.12f\nOMEGA %.12f\n", dip[0] * dv, dip[1] * dv,
                dip[2] * dv, charge * dv, cell_base::omega);
  } else {
    return 4;
  }
  buffers::close_buffer(wfc.unit, "KEEP");
  stop_pp();
}
