/*
 * Applies the exact-exchange part of the response kernel at the Gamma point, on the exchange grid.
 * lr_exx_alloc and then lr_exx_revc0_init must come first. After that, either lr_exx_kernel_int is
 * called for the band pairs, followed by lr_exx_sum_int and lr_exx_apply_revc_int, which adds the
 * result to a pair on the smooth grid, or lr_exx_kernel_noint does the whole product in one call.
 * Two real orbitals travel as the real and imaginary parts of one complex array throughout.
 */
#include "tdresponse/library/lr_exx_kernel.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "tdresponse/library/lr_calc_dens.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "xc/funct.hpp"

namespace sorvane::lr_exx_kernel {

namespace {

namespace ls = lr_state;
constexpr cplx I(0.0, 1.0);

// The exchange grid's work array. The smooth grid's psic cannot serve: the exchange grid may
// be the larger of the two, and psic holds the band pair that lr_exx_apply_revc_int adds to.
farray<cplx, 1> custom_psic;

void say(std::string_view text) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, "(a)", text);
}

const fft_custom::fft_cus& grid() { return exx::exx_fft_grid; }
int grid_points() { return grid().grid_desc.nnr; }
std::span<cplx> span_of(farray<cplx, 1>& a) { return {a.data(), a.size()}; }

// The orbitals of the Gamma point are the first Nw vectors of the exchange grid, in order.
int wave_count() {
  // The code below uses one index j for orbital coefficients and exchange-grid vectors alike, so
  // differing counts would mix up the coefficients.
  const int nw = exx::npw_gamma;
  if (nw != kpoint_set::ngk(1))
    errore("lr_exx_kernel",
           "the plane waves of the exchange grid (" + std::to_string(nw) +
               ") are not those of the orbitals (" + std::to_string(kpoint_set::ngk(1)) + ")",
           1);
  return nw;
}

// Without active exact exchange the factor is 1, so the kernel enters at full strength rather than
// vanishing.
double exchange_fraction() { return funct::exx_is_active() ? exx::exx_alpha : 1.0; }

// fac(1..Gc): the Coulomb factors of exact exchange at k = k - q = the first k point.
std::vector<double> coulomb_factors() {
  const auto& fc = grid();
  const int gc = fc.ngm_custom;
  // At least one element, so the array is valid on a process that holds no G vectors.
  std::vector<double> fac(std::max(gc, 1), 0.0);
  if (gc > 0)
    exx::g2_convolution(gc, fc.g_custom.view(), &kpoint_set::xk(1, 1), &kpoint_set::xk(1, 1),
                        fview<double, 1>(fac.data(), gc));
  return fac;
}

// Bands n and n+1 of orb (n alone when n = nbnd) to real space on the exchange grid, packed as
// custom_psic = band n + i band n+1.
void invfft_orbital_custom_gamma(fview<const cplx, 2> orb, int n, int nbnd) {
  const auto& fc = grid();
  const int nw = wave_count();
  custom_psic.fill(cplx{});
  if (n < nbnd) {
    // Each orbital is real in space, so its coefficient at -G is the conjugate of that at G. The
    // two are conjugated separately and the factor i is not: conjugating the packed sum would give
    // a different function.
    for (int j = 1; j <= nw; ++j) custom_psic(fc.fftpos_custom(j)) = orb(j, n) + I * orb(j, n + 1);
    // At G = 0 the -G value is the one kept.
    for (int j = 1; j <= nw; ++j)
      custom_psic(fc.fftpos_custom_minus(j)) = std::conj(orb(j, n)) + I * std::conj(orb(j, n + 1));
  } else {
    for (int j = 1; j <= nw; ++j) custom_psic(fc.fftpos_custom(j)) = orb(j, n);
    for (int j = 1; j <= nw; ++j) custom_psic(fc.fftpos_custom_minus(j)) = std::conj(orb(j, n));
  }
  invfft_x("CustomWave", span_of(custom_psic), fc.grid_desc);
}

// custom_psic (bands n and n+1 packed, in real space) to the plane waves of orb's bands n and
// n+1; rows beyond Nw are not touched.
void fwfft_orbital_custom_gamma(fview<cplx, 2> orb, int n, int nbnd) {
  const auto& fc = grid();
  const int nw = wave_count();
  fwfft_x("CustomWave", span_of(custom_psic), fc.grid_desc);
  for (int j = 1; j <= nw; ++j) {
    const cplx p = custom_psic(fc.fftpos_custom(j)), m = custom_psic(fc.fftpos_custom_minus(j));
    if (n < nbnd) {
      // Separates the two bands by their symmetry in G. For a = 1+2i and b = 3+4i, p = a + ib =
      // -3+5i and m = a* + ib* = 5+i, so fp = 1+3i and fm = -4+2i, which give back (1, 2) and (3,
      // 4).
      const cplx fp = (p + m) * 0.5, fm = (p - m) * 0.5;
      orb(j, n) = cplx(fp.real(), fm.imag());
      orb(j, n + 1) = cplx(fp.imag(), -fm.real());
    } else {
      orb(j, n) = p;
    }
  }
}

// Occupied band j in real space on the exchange grid.
double occupied(long r, int j) {
  // red_revc0 is filled in its odd columns alone: band 3 is the real part of column 3, band 4 the
  // imaginary part of the same column.
  return j % 2 == 1 ? red_revc0(r, j, 1).real() : red_revc0(r, j - 1, 1).imag();
}

// vhart(:, 1) = V[pseudo_dens_c] on the exchange grid.
void exchange_potential(const std::vector<double>& fac) {
  const auto& fc = grid();
  std::span<cplx> rho(pseudo_dens_c.data(), pseudo_dens_c.size());
  // Works in place: pseudo_dens_c holds the density in G space afterwards and must be filled again
  // before the next call.
  fwfft_x("Custom", rho, fc.grid_desc);
  for (long i = 0; i < static_cast<long>(vhart.size()); ++i) vhart.data()[i] = cplx{};
  for (int g = 1; g <= fc.ngm_custom; ++g) {
    const int pp = fc.fftpos_custom(g), pm = fc.fftpos_custom_minus(g);
    // The same real factor at G and -G keeps the potentials of the two packed densities apart in
    // the real and imaginary parts. At G = 0 both positions coincide and the value is assigned
    // twice, not added. Grid positions outside the sphere stay zero.
    vhart(pp, 1) = fac[g - 1] * pseudo_dens_c(pp);
    vhart(pm, 1) = fac[g - 1] * pseudo_dens_c(pm);
  }
  invfft_x("Custom", std::span<cplx>(&vhart(1, 1), grid_points()), fc.grid_desc);
}

enum class term { k1d, k2d };

// K1d or K2d of the pair n held in vec (= custom_psic, u_n + i u_{n+1}); psi_int (Nc, nbnd).
farray<double, 2> term_gamma(term which, double w1, double w2, const farray<cplx, 1>& vec,
                             const std::vector<double>& fac, int n) {
  const int nc = grid_points(), nbnd = band_set::nbnd;
  farray<double, 2> psi_int(std::max(nc, 1), nbnd);
  // One forward and one inverse transform per band j handle both members of the pair, as the two
  // densities share one complex array.
  for (int j = 1; j <= nbnd; ++j) {
    pseudo_dens_c.fill(cplx{});
    for (long r = 1; r <= nc; ++r) {
      const double pj = occupied(r, j);
      const cplx o = red_revc0(r, n, 1);
      // K1d builds the densities from the ground-state pair and multiplies the potential by the
      // response pair afterwards; K2d swaps the two roles.
      if (which == term::k1d)
        pseudo_dens_c(r) = cplx(w1 * o.real() * pj, w2 * o.imag() * pj);
      else
        pseudo_dens_c(r) = cplx(w1 * vec(r).real() * pj, w2 * vec(r).imag() * pj);
    }
    exchange_potential(fac);
    for (long r = 1; r <= nc; ++r) {
      const cplx v = vhart(r, 1);
      if (which == term::k1d) {
        // The contributions of u_n and u_{n+1} are added into the same column j, so one pair
        // contributes to the columns of all bands.
        psi_int(r, j) += v.real() * vec(r).real() + v.imag() * vec(r).imag();
      } else {
        const cplx o = red_revc0(r, n, 1);
        psi_int(r, j) += v.real() * o.real() + v.imag() * o.imag();
      }
    }
  }
  return psi_int;
}

farray<double, 2> k1d_term_gamma(double w1, double w2, const farray<cplx, 1>& vec,
                                 const std::vector<double>& fac, int n) {
  return term_gamma(term::k1d, w1, w2, vec, fac, n);
}

farray<double, 2> k2d_term_gamma(double w1, double w2, const farray<cplx, 1>& vec,
                                 const std::vector<double>& fac, int n) {
  return term_gamma(term::k2d, w1, w2, vec, fac, n);
}

// The occupation weights of the pair n over the cell volume; the partner of an odd last band
// weighs nothing.
void pair_weights(int n, int nbnd, double& w1, double& w2) {
  const double omega = cell_base::omega;
  w1 = band_set::wg(n, 1) / omega;
  // For nbnd = 5 the last pair starts at n = 5; the test avoids reading a weight for band 6.
  w2 = n < nbnd ? band_set::wg(n + 1, 1) / omega : 0.0;
}

void check_pair(const char* routine, int n, int nbnd) {
  // Even starts are refused because the packed columns belong to odd bands. The code passed on is
  // at least 1, also for n = 0 or a negative n.
  if (n < 1 || n > nbnd || n % 2 == 0)
    errore(routine, "the band pair must start at an odd band within 1.." + std::to_string(nbnd),
           std::max(n, 1));
  if (nbnd != band_set::nbnd || !lr_allocated(revc_int))
    errore(routine, "the exchange kernel is not set up for these bands", 1);
}

}  // namespace

void lr_exx_alloc() {
  const int nc = std::max(grid_points(), 1), nbnd = band_set::nbnd;
  if (!grid().initialized) errore("lr_exx_alloc", "the exact-exchange grid is not built", 1);
  lr_allocate(vhart, "vhart", nc, spin_layout::nspin);
  lr_allocate(pseudo_dens_c, "pseudo_dens_c", nc);
  lr_allocate(revc_int, "revc_int", nc, nbnd);
  lr_allocate(red_revc0, "red_revc0", nc, nbnd, std::max(exx::nkq, 1));
  // The even columns and any further k points are not filled later and keep these zeros.
  red_revc0.fill(cplx{});
  if (!custom_psic.allocated() || static_cast<int>(custom_psic.size()) != nc)
    custom_psic.allocate(nc);
}

// Has to run again whenever the ground-state orbitals change, since the kernel terms read
// red_revc0 and not the orbitals.
void lr_exx_revc0_init(fview<const cplx, 3> orbitals, int /*ik*/) {
  const int nbnd = band_set::nbnd, nc = grid_points();
  for (int n = 1; n <= nbnd; n += 2) {
    invfft_orbital_custom_gamma(orbitals.column(1), n, nbnd);
    for (long r = 1; r <= nc; ++r) red_revc0(r, n, 1) = custom_psic(r);
  }
}

void lr_exx_kernel_int(fview<const cplx, 2> vector, int n, int nbnd, int /*ik*/) {
  start_clock("lr_exx_int");
  if (ls::lr_verbosity > 5) say("<lr_exx_kernel_int>");
  check_pair("lr_exx_kernel_int", n, nbnd);
  const double x = exchange_fraction();
  invfft_orbital_custom_gamma(vector, n, nbnd);
  double w1 = 0.0, w2 = 0.0;
  pair_weights(n, nbnd, w1, w2);
  const std::vector<double> fac = coulomb_factors();
  const long size = static_cast<long>(revc_int.size());
  // custom_psic is handed over by reference and must survive both terms; they work in
  // pseudo_dens_c and vhart and leave it as it is.
  const farray<double, 2> k1 = k1d_term_gamma(w1, w2, custom_psic, fac, n);
  if (!ls::ltammd) {
    const farray<double, 2> k2 = k2d_term_gamma(w1, w2, custom_psic, fac, n);
    // Accumulates over calls, and nothing in the kernel routines resets revc_int: the caller has
    // to start each new vector from zeros.
    for (long i = 0; i < size; ++i) revc_int.data()[i] -= x * (k2.data()[i] + k1.data()[i]);
  } else {
    // With ltammd set, K2d is not computed and K1d counts twice in its place, which saves half of
    // the transforms.
    for (long i = 0; i < size; ++i) revc_int.data()[i] -= 2.0 * x * k1.data()[i];
  }
  if (ls::lr_verbosity > 5) say("<lr_exx_kernel_int> exit");
  stop_clock("lr_exx_int");
}

void lr_exx_sum_int() {
  start_clock("lr_exx_sum");
  // Each band group has added the share of its own pairs to every column, so the sum must come
  // before lr_exx_apply_revc_int. Do it once per vector: a second call would add up totals that
  // are already complete.
  if (mp_bands::nbgrp > 1) mp::mp_sum(revc_int, mp_bands::bgrp_cross_comm);
  stop_clock("lr_exx_sum");
}

void lr_exx_apply_revc_int(std::span<cplx> psi, int n, int nbnd, int /*ik*/) {
  start_clock("lr_exx_apply");
  check_pair("lr_exx_apply_revc_int", n, nbnd);
  const auto& fc = grid();
  const auto& ds = fft_base::dffts;
  const int nc = grid_points(), npw = wave_count();
  // The final loop adds a full smooth-grid array to psi, so psi must have at least nnr elements.
  if (static_cast<long>(psi.size()) < ds.nnr)
    errore("lr_exx_apply_revc_int", "the band pair is shorter than the smooth grid", 1);
  farray<cplx, 1> t(std::max(nc, 1)), c1(std::max(npw, 1)), c2(std::max(npw, 1));
  farray<cplx, 1> psi_t(std::max(ds.nnr, 1));
  const bool pair = n < nbnd;
  for (long r = 1; r <= nc; ++r)
    t(r) = pair ? cplx(0.5 * revc_int(r, n), 0.5 * revc_int(r, n + 1))
                : cplx(0.5 * revc_int(r, n), 0.0);
  // The passage through plane waves is what links two grids of different size: coefficients are
  // read at the exchange-grid positions and stored at those of the smooth grid.
  fwfft_x("CustomWave", span_of(t), fc.grid_desc);
  for (int j = 1; j <= npw; ++j) {
    const cplx p = t(fc.fftpos_custom(j)), m = t(fc.fftpos_custom_minus(j));
    if (pair) {
      const cplx fp = (p + m) * 0.5, fm = (p - m) * 0.5;
      c1(j) = cplx(fp.real(), fm.imag());
      c2(j) = cplx(fp.imag(), -fm.real());
    } else {
      c1(j) = p;
    }
  }
  const auto& igk = kpoint_basis::igk;
  for (int j = 1; j <= npw; ++j) psi_t(gvecs::nls(igk(j))) = c1(j) + I * c2(j);
  for (int j = 1; j <= npw; ++j)
    psi_t(gvecs::nlsm(igk(j))) = std::conj(c1(j)) + I * std::conj(c2(j));
  invfft_x("Wave", span_of(psi_t), ds);
  // Adds to the pair already in psi instead of replacing it; elements beyond the smooth grid are
  // left alone.
  for (long r = 0; r < static_cast<long>(psi_t.size()) && r < static_cast<long>(psi.size()); ++r)
    psi[r] += psi_t.data()[r];
  stop_clock("lr_exx_apply");
}

void lr_exx_kernel_noint(fview<const cplx, 3> vector, fview<cplx, 3> result) {
  start_clock("lr_exx_noint");
  if (ls::lr_verbosity > 5) say("<lr_exx_kernel_noint>");
  const int nbnd = band_set::nbnd, nc = grid_points();
  if (!lr_allocated(revc_int))
    errore("lr_exx_kernel_noint", "the exchange kernel is not set up", 1);
  const double x = exchange_fraction();
  const std::vector<double> fac = coulomb_factors();
  farray<double, 2> a(std::max(nc, 1), nbnd);
  // Zeros are required for the later sum over band groups, where bands treated by another group
  // must contribute nothing here.
  for (long i = 0; i < static_cast<long>(result.size()); ++i) result.data()[i] = cplx{};
  // The pairs of this band group, by the rule of the Liouvillian.
  int first = 1, last = 0;
  lr_band_pairs(nbnd, first, last);
  const fview<const cplx, 2> v1 = vector.column(1);
  for (int n = first; n <= last; n += 2) {
    invfft_orbital_custom_gamma(v1, n, nbnd);
    double w1 = 0.0, w2 = 0.0;
    pair_weights(n, nbnd, w1, w2);
    const farray<double, 2> k1 = k1d_term_gamma(w1, w2, custom_psic, fac, n);
    const farray<double, 2> k2 = k2d_term_gamma(w1, w2, custom_psic, fac, n);
    // The two terms enter with opposite signs here, whereas lr_exx_kernel_int takes them with the
    // same sign.
    for (long i = 0; i < static_cast<long>(a.size()); ++i)
      a.data()[i] += x * k2.data()[i] - x * k1.data()[i];
  }
  // Comes before the transforms back, because each pair contributes to the columns of all bands
  // and a is incomplete until the groups are added.
  if (mp_bands::nbgrp > 1) mp::mp_sum(a, mp_bands::bgrp_cross_comm);
  const fview<cplx, 2> out = result.column(1);
  for (int n = first; n <= last; n += 2) {
    custom_psic.fill(cplx{});
    for (long r = 1; r <= nc; ++r)
      custom_psic(r) = n < nbnd ? cplx(a(r, n), a(r, n + 1)) : cplx(a(r, n), 0.0);
    fwfft_orbital_custom_gamma(out, n, nbnd);
  }
  if (mp_bands::nbgrp > 1) {
    // The sum is done on a contiguous copy. Each band was transformed by one group and is zero in
    // the others, so adding them assembles the full set on every group.
    farray<cplx, 2> block(out.extent(1), out.extent(2));
    std::copy_n(out.data(), block.size(), block.data());
    mp::mp_sum(block, mp_bands::bgrp_cross_comm);
    std::copy_n(block.data(), block.size(), out.data());
  }
  // The same factor one half that lr_exx_apply_revc_int applies while packing; it is applied once,
  // after the sum.
  for (long i = 0; i < static_cast<long>(result.size()); ++i) result.data()[i] *= 0.5;
  stop_clock("lr_exx_noint");
}

void lr_exx_dealloc() {
  lr_release_strictly(pseudo_dens_c, "pseudo_dens_c");
  lr_release_strictly(vhart, "vhart");
  lr_release_strictly(red_revc0, "red_revc0");
  lr_release_strictly(revc_int, "revc_int");
  // Was allocated directly and not through lr_allocate, so it is released the same way. After this
  // the kernel routines refuse to run until lr_exx_alloc is called again.
  custom_psic.deallocate();
}

}  // namespace sorvane::lr_exx_kernel
