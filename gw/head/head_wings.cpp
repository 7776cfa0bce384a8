/*
 * Computes the dielectric response of an insulator to uniform fields on imaginary frequencies and
 * writes it to disk. solve_head builds the grid, splits frequencies and bands with head_blocks,
 * and turns the output of dvpsi_e into projected right-hand sides for lanczos_state_k. The
 * resulting chain does not depend on frequency, so chain_resolvent solves one small tridiagonal
 * system per band and frequency, and its coefficients serve both the 3 x 3 tensor and the density
 * behind the wings. Wings are written at the end of their frequency block, the tensor's diagonal
 * after the last block.
 */
#include "gw/head/head_wings.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "gw/grids/time_frequency_grids.hpp"
#include "gw/head/head_lanczos.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/efield/dvpsi_e.hpp"
#include "phonon/efield/syme.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/scf/response_cycle.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symme.hpp"

namespace sorvane::head {

namespace {

using gw_run::say;
constexpr double fpi = 4.0 * std::numbers::pi;

bool on_root() { return mp_world::world_rank == mp_world::world_root; }

}  // namespace

// The list holds n_gauss + 1 values, and entry 0 ends as zero frequency in every supported grid.
// Grids 3 and 4 divide by the count, which check_head_keys keeps at 1 or more.
head_grid head_frequency_grid(const head_keys& k) {
  head_grid g;
  g.omega_gauss = k.omega_gauss;
  const int c = k.n_gauss;
  const double om = k.omega_gauss;
  g.n_gauss = c;
  // With n_gauss 4, second_grid_n 2 and second_grid_i 1 the count becomes 4 + 2 * 3 = 10, so
  // head_freq gets eleven entries.
  if (k.grid_type == 5) g.n_gauss = c + k.second_grid_n * (2 * k.second_grid_i + 1);
  const int n = g.n_gauss;
  g.head_freq.assign(static_cast<std::size_t>(n) + 1, 0.0);
  switch (k.grid_type) {
    case 0: {
      farray<double, 1> x(2 * n + 1), w(2 * n + 1);
      x.fill(0.0), w.fill(0.0);
      quasiel::legzo(2 * n + 1, x.view(), w.view());
      // The odd number of nodes puts the middle one, x(n + 1), at zero. The loop walks from there
      // through the second half, and the minus sign makes the frequencies positive and rising when
      // the nodes come in descending order.
      for (int i = 1; i <= n + 1; ++i) g.head_freq[i - 1] = -om * x(n + i);
      // The middle node may carry rounding error, so the static entry is set to an exact zero.
      g.head_freq[0] = 0.0;
      break;
    }
    case 2: {
      farray<double, 1> x(std::max(n, 1)), w(std::max(n, 1));
      x.fill(0.0), w.fill(0.0);
      quasiel::legzo(n, x.view(), w.view());
      for (int i = 1; i <= n; ++i) g.head_freq[i] = (1.0 - x(i)) * om * 0.5;
      break;
    }
    case 3:
      for (int i = 1; i <= n; ++i) g.head_freq[i] = i * om / n;
      break;
    case 4:
      // With om = 8 and n = 4 this gives 1, 3, 5, 7, where grid 3 gives 2, 4, 6, 8.
      for (int i = 1; i <= n; ++i) g.head_freq[i] = (om / n) * i - (om * 0.5) / n;
      break;
    case 5: {
      const int m = k.second_grid_n, I = k.second_grid_i;
      // D is the coarse step and h the fine one, with 2 m fine points to a coarse interval. For m
      // = 0 the ranges passed to fine are empty, and h is set to zero to avoid the division.
      const double D = om / c, h = m > 0 ? om / (2.0 * c * m) : 0.0;
      std::size_t p = 1;
      auto fine = [&](int from, int to) {
        for (int q = from; q <= to; ++q) g.head_freq[p++] = (q - 0.5) * h;
      };
      // For om = 8, c = 4, m = 2 and I = 1 the steps are D = 2 and h = 0.5. The list is then 0.25,
      // 0.75, next 1.25, 1.75, 2, 2.25, 2.75 around the first coarse point, and last 4, 6, 8. The
      // half-step offset keeps fine points off the coarse ones.
      fine(1, m);
      for (int j = 1; j <= I; ++j) {
        fine((2 * j - 1) * m + 1, 2 * j * m);
        g.head_freq[p++] = j * D;
        fine(2 * j * m + 1, (2 * j + 1) * m);
      }
      for (int j = I + 1; j <= c; ++j) g.head_freq[p++] = j * D;
      if (p != g.head_freq.size())
        errore("solve_head", "the points of grid 5 do not add up to its count", 1);
      break;
    }
    default:
      errore("solve_head", "grid_type " + std::to_string(k.grid_type) + " is not supported", 1);
  }
  return g;
}

// zgtsv overwrites the diagonals and the right-hand side, so the chain is copied first and the
// caller can reuse d and f at the next frequency. For example d = {2, 2}, f[0] = 1, shift 0 and
// norm 3 give b = {2, -1}. The last entry of f is not read, and nsteps must be at least 1 because
// b[0] is written without a test.
int chain_resolvent(int nsteps, const cplx* d, const cplx* f, cplx shift, double norm, cplx* b) {
  std::vector<cplx> dl(nsteps), dg(nsteps), du(nsteps);
  for (int n = 0; n < nsteps; ++n) {
    dg[n] = d[n] + shift;
    if (n + 1 < nsteps) {
      dl[n] = std::conj(f[n]);
      du[n] = f[n];
    }
    b[n] = cplx{};
  }
  b[0] = norm;
  const lapack_int r = LAPACKE_zgtsv_work(LAPACK_COL_MAJOR, nsteps, 1,
                                          reinterpret_cast<lapack_complex_double*>(dl.data()),
                                          reinterpret_cast<lapack_complex_double*>(dg.data()),
                                          reinterpret_cast<lapack_complex_double*>(du.data()),
                                          reinterpret_cast<lapack_complex_double*>(b), nsteps);
  // A negative info (bad argument) turns positive here, so the maximum taken in solve_head cannot
  // hide it behind a zero.
  return static_cast<int>(std::abs(r));
}

// Ten items with len 4 give (0, 4), (4, 4), (8, 2). A len above n is cut to n, and n = 0 gives an
// empty list, so the caller's loop does not run.
std::vector<index_block> head_blocks(int n, int len) {
  std::vector<index_block> b;
  if (n <= 0) return b;
  const int l = len <= 0 ? n : std::min(len, n);
  for (int first = 0; first < n; first += l) b.push_back({first, std::min(l, n - first)});
  return b;
}

void solve_head() {
  namespace kb = kpoint_basis;
  const MPI_Comm comm = mp_world::run_comm;
  const int o = io_roles.out_unit;
  say("Routine solve_head");

  // 2-3. The grid.
  const head_grid grid = head_frequency_grid(keys);
  keys.n_gauss = grid.n_gauss;
  const int nfreq = grid.n_gauss + 1;
  for (int i = 1; i <= nfreq; ++i) say("Freq", i, grid.head_freq[i - 1]);
  head_file head;
  head.grid = grid;
  for (auto& d : head.diag) d.assign(nfreq, 0.0);
  start_clock("solve_head");

  // 4. Insulators at q = 0 only.
  if (band_set::smearing_on || band_set::degauss != 0.0 || !qpoint::lgamma)
    errore("solve_e", "called in the wrong case", 1);
  if (noncollin_module::noncolin)
    errore("solve_head", "the head of a noncollinear run is not computed", 1);
  // Clears the global keys themselves, so a scissor given without l_scissor has no effect. Of the
  // two values scissor[0] enters the shift below, converted from eV to Ry.
  if (!keys.l_scissor) keys.scissor = {0.0, 0.0};
  const double shift_v = keys.scissor[0] / rytoev;

  const auto& dffts = fft_base::dffts;
  const auto& dense = fft_base::dfft_dense;
  const int nnrs = dffts.nnr, nnr = dense.nnr, ns = spin_layout::nspin_mag;
  const int npwx = kb::npwx, nbnd = band_set::nbnd, nksq = qpoint::nksq;
  const int nsteps = keys.nsteps_lanczos;
  const int ngm = gvect::ngm;
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  const std::string phdir = std::string(trim_trailing(io_files::tmp_dir));
  const std::string stem = phdir + std::string(trim_trailing(io_files::prefix));
  int ng_total = ngm;
  mp::mp_sum(ng_total, comm);
  // H of k keeps the projections of the bands it acts on in becp.
  const bool own_becp =
      becmod::becp.held == becmod::bec_type::held_array::none || becmod::becp.nbnd < nbnd;
  // Projections that are missing or too small for nbnd bands are replaced here, and the same flag
  // releases them at the end of the routine. Arrays that already fit are left as they are.
  if (own_becp) {
    becmod::deallocate_bec_type(becmod::becp);
    becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp, mp_bands::bgrp_comm);
  }

  // 5. The frequency blocks.
  const auto fblocks = head_blocks(nfreq, keys.len_head_block_freq);
  // The wing density takes nnr x ns x 3 x L complex numbers, so short blocks save memory. The
  // price is time, because the k loop with its Lanczos chains runs anew for each block.
  for (std::size_t b = 0; b < fblocks.size(); ++b) {
    const int t0 = fblocks[b].first, L = fblocks[b].count;
    farray<double, 3> eps_block(3, 3, L);
    eps_block.fill(0.0);
    say("FREQUENCY BLOCK : ", static_cast<int>(b + 1));
    farray<cplx, 4> wing_density(std::max(nnr, 1), ns, 3, L);
    wing_density.fill(cplx{});
    farray<cplx, 3> wing_g(std::max(ngm, 1), L, 3);
    wing_g.fill(cplx{});
    if (nksq > 1) file_units::rewind(units_ph::iuigkq);

    for (int ik = 1; ik <= nksq; ++ik) {
      const int ikk = qpoint::ikks(ik);
      const int nocc = control_lr::nbnd_occ(ikk);
      say("ik:", ik);
      const double w = kpoint_set::wk(ikk) * fpi / cell_base::omega;
      load_k_point(ik, "solve_head");
      const int npw = kb::npw;
      const auto bblocks = head_blocks(nocc, keys.len_head_block_wfc);

      // S evc of the occupied bands, once per k point.
      farray<cplx, 2> spsi(npwx, std::max(nbnd, 1));
      spsi.fill(cplx{});
      // calbec must come first, since s_psi works from the projections it leaves in becp. Without
      // augmentation S is one and the bands are simply copied.
      if (uspp::okvan) {
        becmod::calbec(npw, uspp::vkb.view(), evc.view(), becmod::becp, nocc);
        s_psi(npwx, npw, nocc, evc.view(), spsi.view());
      } else {
        for (int v = 1; v <= nocc; ++v)
          for (int g = 1; g <= npw; ++g) spsi(g, v) = evc(g, v);
      }

      for (std::size_t bb = 0; bb < bblocks.size(); ++bb) {
        const int first = bblocks[bb].first + 1, nb = bblocks[bb].count;
        say("BLOCK : ", static_cast<int>(bb + 1));
        // The bands of the block on the smooth grid.
        farray<cplx, 2> psi_r(std::max(nnrs, 1), nb);
        // Grid points that no plane wave of this k point maps to must be zero before the
        // transform.
        psi_r.fill(cplx{});
        for (int v = 1; v <= nb; ++v) {
          for (int g = 1; g <= npw; ++g) psi_r(gvecs::nls(kb::igk(g)), v) = evc(g, first + v - 1);
          invfft_x("Wave", std::span<cplx>(&psi_r(1, v), nnrs), dffts);
        }
        farray<cplx, 3> rhs_dir(npwx, nb, 3);
        farray<cplx, 2> start(npwx, nb);
        farray<cplx, 2> d(nsteps, nb), f(nsteps, nb);
        farray<cplx, 3> omat(nsteps, 3, nb), basis(npwx, nsteps, nb);

        for (int i = 1; i <= 3; ++i) {
          say("ipol:", i);
          for (int j = 1; j <= 3; ++j) {
            // The result for direction j arrives in the shared array eqv::dvpsi, so it has to be
            // projected and stored in rhs_dir before the next j replaces it.
            dvpsi_e(ik, j);
            // dvpsi = S evc P - dvpsi, P = evc^H dvpsi over the occupied bands.
            std::vector<cplx> P(static_cast<std::size_t>(nocc) * nocc);
            for (int c = 1; c <= nocc; ++c)
              for (int r = 1; r <= nocc; ++r) {
                cplx t{};
                for (int g = 1; g <= npw; ++g) t += std::conj(evc(g, r)) * dvpsi(g, c);
                P[static_cast<std::size_t>((c - 1) * nocc + r - 1)] = t;
              }
            // The G sums above cover local plane waves. A P that was not summed would leave
            // occupied components in the right-hand side.
            mp::mp_sum(P, comm);
            for (int c = first; c < first + nb; ++c)
              for (int g = 1; g <= npwx; ++g) {
                cplx t{};
                if (g <= npw)
                  for (int r = 1; r <= nocc; ++r)
                    t += spsi(g, r) * P[static_cast<std::size_t>((c - 1) * nocc + r - 1)];
                // This equals -(1 - S evc evc^H) dvpsi, the part outside the occupied bands with
                // its sign reversed. Rows above npw are padding and are set to zero.
                rhs_dir(g, c - first + 1, j) = g <= npw ? t - dvpsi(g, c) : cplx{};
              }
          }
          // Direction i starts the chain while rhs_dir carries all three directions to be
          // projected on its basis, so one chain yields a whole column of the tensor.
          for (int v = 1; v <= nb; ++v)
            for (int g = 1; g <= npwx; ++g) start(g, v) = rhs_dir(g, v, i);
          say("before lanczos_state_k");
          lanczos_state_k(ik, nb, nsteps, start.view(), d.view(), f.view(), omat.view(),
                          rhs_dir.view(), basis.view());
          say("after lanczos_state_k");

          // The chains are complete here. A new frequency changes the imaginary part of the shift
          // and leaves d, f, omat and basis untouched.
          for (int t = 1; t <= L; ++t) {
            const int T = t0 + t;  // 1-based global frequency
            // The tridiagonal systems of every band, then one verdict for all processes.
            farray<cplx, 2> B(nsteps, nb);
            int info = 0;
            for (int v = 1; v <= nb; ++v) {
              const double ev = band_set::et(first + v - 1, ikk);
              // The first basis vector is the start vector scaled to unit length, so its overlap
              // with direction i, omat(1, i, v), is the norm that chain_resolvent needs.
              const int r = chain_resolvent(nsteps, &d(1, v), &f(1, v),
                                            cplx(-ev - shift_v, grid.head_freq[T - 1]),
                                            omat(1, i, v).real(), &B(1, v));
              info = std::max(info, r);
            }
            // Sharing the worst info makes the processes take the same branch. One that stopped
            // alone would leave the others waiting in a later collective call.
            mp::mp_max(info, comm);
            if (info != 0) {
              say("problems with ZGTSV");
              plain_stop("solve_head", "problems with ZGTSV");
            }
            for (int v = 1; v <= nb; ++v) {
              for (int j = 1; j <= 3; ++j) {
                cplx s{};
                // No conjugate is taken, because omat already holds the overlap with direction j
                // on the left.
                for (int n = 1; n <= nsteps; ++n) s += omat(n, j, v) * B(n, v);
                eps_block(j, i, t) += w * 4.0 * s.real();
              }
              // The response vector on the smooth grid, times the band, onto the dense grid.
              std::vector<cplx> u(static_cast<std::size_t>(std::max(nnrs, 1)));
              std::vector<cplx> prod(static_cast<std::size_t>(std::max(nnr, 1)));
              // The same coefficients B now combine the stored basis vectors into the full
              // response vector, which is why the whole basis is kept for the band block.
              for (int g = 1; g <= npw; ++g) {
                cplx x{};
                for (int n = 1; n <= nsteps; ++n) x += basis(g, n, v) * B(n, v);
                u[gvecs::nls(kb::igk(g)) - 1] = x;
              }
              invfft_x("Wave", std::span<cplx>(u.data(), nnrs), dffts);
              for (int p = 1; p <= nnrs; ++p) u[p - 1] = psi_r(p, v) * std::conj(u[p - 1]);
              // The plain copy takes nnr values out of an array of nnrs, so it relies on both
              // grids having the same local size.
              if (gvecs::smooth_differs) {
                cinterpolate(fview<cplx, 1>(prod.data(), nnr), fview<cplx, 1>(u.data(), nnrs), 1);
              } else {
                std::copy_n(u.begin(), nnr, prod.begin());
              }
              // The density goes into spin component 1. The minus sign here and the factor -4
              // after the transform combine to the weight +4 w that the tensor has.
              for (int p = 1; p <= nnr; ++p) wing_density(p, 1, i, t) -= w * prod[p - 1];
            }
          }
        }
      }
    }

    // 5.4. The tensors and the wings of the block.
    for (int t = 1; t <= L; ++t) {
      const int T = t0 + t;
      edit::writef(o, "(/,10x,\"Unsymmetrized in crystal axis \",/)");
      for (int n = 1; n <= 3; ++n)
        edit::writef(o, "(10x,\"(\",3f15.5,\" )\")", eps_block(1, n, t), eps_block(2, n, t),
                     eps_block(3, n, t));
      farray<double, 2> e(3, 3);
      for (int a = 1; a <= 3; ++a)
        for (int c = 1; c <= 3; ++c) e(a, c) = eps_block(a, c, t);
      // The rotation to cartesian axes comes before the symmetrization and works on the copy e.
      // The off-diagonal elements are printed, but head.diag keeps the diagonal alone.
      symme::crys_to_cart(e.view());
      symme::symmatrix(e.view());
      edit::writef(o, "(/,10x,\"Dielectric constant in cartesian axis \",/)");
      for (int n = 1; n <= 3; ++n)
        edit::writef(o, "(10x,\"(\",3f18.9,\" )\")", e(1, n), e(2, n), e(3, n));
      for (int a = 1; a <= 3; ++a) head.diag[a - 1][T - 1] = e(a, a);
      fview<cplx, 3> slice(&wing_density(1, 1, 1, t), std::max(nnr, 1), ns, 3);
      // The sum over pools has to precede psyme, which receives the three directions together
      // because a symmetry operation mixes them.
      if (mp_pools::pool_cross_comm != MPI_COMM_NULL) mp::mp_sum(slice, mp_pools::pool_cross_comm);
      psyme(slice);
      std::vector<cplx> aux(static_cast<std::size_t>(std::max(nnr, 1)));
      for (int a = 1; a <= 3; ++a) {
        std::copy_n(&wing_density(1, 1, a, t), nnr, aux.begin());
        fwfft_x("Dense", std::span<cplx>(aux.data(), nnr), dense);
        // Starting at the first nonzero G leaves the G = 0 entry at the zero set when wing_g was
        // filled.
        for (int ig = gvect::first_nonzero_g; ig <= ngm; ++ig)
          wing_g(ig, t, a) = -4.0 * aux[gvect::nl(ig) - 1];
      }
    }

    // 5.5-5.7. The wing records of the block, gathered in global G order on the root.
    std::vector<cplx> e_head_g(static_cast<std::size_t>(std::max(ng_total, 1)));
    {
      std::optional<e_head_writer> out;
      // The writer exists on the root alone. The flag b == 0 tells it that this is the first
      // block.
      if (on_root()) out.emplace(stem + ".e_head", b == 0, grid, ng_total);
      mp::mp_barrier(comm);
      // Frequency runs outside and direction inside, with blocks in rising order, so over the run
      // wing number 3 (T - 1) + a belongs to frequency T and direction a.
      for (int t = 1; t <= L; ++t)
        for (int a = 1; a <= 3; ++a) {
          std::fill(e_head_g.begin(), e_head_g.end(), cplx{});
          std::vector<cplx> local(static_cast<std::size_t>(std::max(ngm, 1)));
          for (int ig = 1; ig <= ngm; ++ig) local[ig - 1] = wing_g(ig, t, a);
          // Collective: processes without a writer must call it too, since they contribute their
          // local G vectors. ig_l2g gives the global places.
          mp_wave::mergewf(local, e_head_g, ngm, gvect::ig_l2g, mp_world::world_rank,
                           mp_world::nproc, mp_world::world_root, comm);
          if (out) out->wing(std::span<const cplx>(e_head_g.data(), ng_total));
        }
      mp::mp_barrier(comm);
      say("ATT02");
      if (out) out->close();
      // Holds the other processes back until the root has closed the file, before the next block
      // opens it again.
      mp::mp_barrier(comm);
      say("ATT1");
    }
  }

  // 6. The head.
  if (on_root()) write_head_file(stem + ".head", head);
  if (own_becp) becmod::deallocate_bec_type(becmod::becp);
  mp::mp_barrier(comm);
  say("ATT2");
  stop_clock("solve_head");
}

}  // namespace sorvane::head
