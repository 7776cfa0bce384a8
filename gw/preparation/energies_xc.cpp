/*
 * Computes the exchange-correlation and Hartree expectation values of one spin's states and moves
 * them to and from the ".dft_xc" file. energies_xc checks the request, allocates one work
 * potential and picks a path: at Gamma the states are read from "real_whole" and summed on the
 * dense grid, at a k point the plane-wave states go through the smooth grid and back. Both paths
 * fill the same array first with the exchange-correlation and then with the Hartree potential, so
 * the first set of elements must be finished before the second potential is formed. The Gamma path
 * also rewrites the band energies in band_set::et.
 */
#include "gw/preparation/energies_xc.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <complex>
#include <span>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "gw/preparation/checked_reads.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "gw/preparation/wfc_gamma_real.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane::wannier_gw {

namespace {

using cplx = std::complex<double>;

void checkpoint(int n) {
  if (options.l_verbose) listio::writel(6, "CHECKPOINT" + std::to_string(n));
  // The flush does not depend on l_verbose, so output written so far reaches the file even when no
  // checkpoint line is printed.
  file_units::flush(6);
}

// 2 Re sum_g conj(a) b over the stored half sphere, G = 0 once, summed over the pool.
void half_sphere_products(int npw, int m, fview<const cplx, 2> a, fview<const cplx, 2> b,
                          fview<double, 1> out) {
  // Doubling stands for the -G partners that are not stored. With c0 at G = 0 and c1 at one other
  // vector, the norm is 2(c0^2 + c1^2) - c0^2 = c0^2 + 2 c1^2.
  for (int i = 1; i <= m; ++i) {
    double s = 0.0;
    for (int g = 1; g <= npw; ++g) s += (std::conj(a(g, i)) * b(g, i)).real();
    s *= 2.0;
    // first_nonzero_g is 2 on a process whose first vector is G = 0. That vector is its own
    // partner, so one of its two counts is taken off; other processes must not subtract anything.
    if (gvect::first_nonzero_g == 2) s -= (std::conj(a(1, i)) * b(1, i)).real();
    out(i) = s;
  }
  mp::mp_sum(out, mp_pools::pool_comm);
}

// Elements sum_r psi_i(r)^2 v(r) / N of the m states of "real_whole" with the potential v of the
// dense grid.
void grid_elements(int unit, int m, int is, fview<const double, 1> v, fview<double, 1> out) {
  const auto& dense = fft_base::dfft_dense;
  farray<double, 1> smooth(real_whole_length());
  farray<double, 1> values(std::max(dense.nnr, 1));
  // The point count is that of the whole grid, not of this process, because the partial sums are
  // added over the grid's processes after the division.
  const double npoints = double(dense.nr1) * dense.nr2 * dense.nr3;
  for (int i = 1; i <= m; ++i) {
    read_real_state(unit, i, is, smooth.view());
    // The states are stored on the smooth grid and the potential lives on the dense one. When the
    // grids differ each state is interpolated up; otherwise the values are copied, bounded by the
    // shorter array.
    if (gvecs::smooth_differs) {
      interpolate(values.view(), smooth.view(), 1);
    } else {
      for (long r = 1; r <= static_cast<long>(std::min(values.size(), smooth.size())); ++r)
        values(r) = smooth(r);
    }
    double s = 0.0;
    walk_local_grid(dense, [&](int n, int, int, int) { s += values(n) * values(n) * v(n); });
    out(i) = s / npoints;
  }
  mp::mp_sum(out, fft_base::dfft_dense.layout_comm);
}

// Order matters here: h_psi needs the projectors and kinetic energies prepared first, and the
// exchange-correlation elements must be taken before vr is reused for the Hartree potential. The
// Hubbard and exact-exchange elements come from plane waves, the two local ones from "real_whole".
void energies_xc_gamma(int lda, int npw, int m, fview<const cplx, 2> psi, fview<double, 1> e_xc,
                       fview<double, 1> e_h, int is, fview<double, 2> vr) {
  namespace kb = kpoint_basis;
  checkpoint(1);
  // Remembers whether becp already belonged to a caller. It is allocated here only if absent, and
  // released below only in that case, after the exact-exchange call that still uses it.
  const bool had_becp = becmod::is_allocated_bec_type(becmod::becp);
  if (!had_becp) becmod::allocate_bec_type(uspp::nkb, band_set::nbnd, becmod::becp);
  checkpoint(2);
  const std::array<double, 3> gamma{0.0, 0.0, 0.0};
  if (uspp::nkb > 0) init_us_2(npw, kb::igk.view(), gamma, uspp::vkb.view());
  checkpoint(3);
  farray<cplx, 2> hpsi(std::max(lda, 1), std::max(m, 1));
  checkpoint(4);
  g2_kin(1);
  checkpoint(5);
  h_psi(lda, npw, m, psi, hpsi.view());
  farray<double, 1> values(std::max(m, 1));
  half_sphere_products(npw, m, psi, hpsi.view(), values.view());
  // All bands are cleared, then the first m are set. With nbnd = 20 and m = 12, et(13..20, is)
  // ends as zero rather than keeping older energies.
  for (int i = 1; i <= band_set::nbnd; ++i) band_set::et(i, is) = 0.0;
  checkpoint(6);
  if (options.l_verbose) listio::writel(6, "EXXALFA", funct::get_exx_fraction());
  for (int i = 1; i <= m; ++i) band_set::et(i, is) = values(i);
  // The shifts are divided by rytoev because et is in Ry. With num_nbndv = 4, num_nbnds = 10 and m
  // = 8, states 1 to 4 get scissor(1) and states 5 to 8 get scissor(2).
  if (options.l_scissor) {
    // num_nbnds <= nbnd is checked when the run is loaded.
    assert(options.num_nbnds <= band_set::nbnd);
    for (int i = 1; i <= std::min(options.num_nbndv(is), m); ++i)
      band_set::et(i, is) += options.scissor(1) / rytoev;
    for (int i = options.num_nbndv(is) + 1; i <= std::min(options.num_nbnds, m); ++i)
      band_set::et(i, is) += options.scissor(2) / rytoev;
  }
  checkpoint(7);

  farray<double, 1> e_hub(std::max(m, 1));
  if (ldaU::lda_plus_u) {
    // hpsi still holds the full H psi; clearing it leaves the Hubbard term alone in the product
    // below. The exact-exchange block clears it again for the same reason.
    hpsi.fill(cplx{});
    vhpsi(lda, npw, m, psi, hpsi.view());
    half_sphere_products(npw, m, psi, hpsi.view(), e_hub.view());
    for (int i = 1; i <= m; ++i) listio::writel(6, "Hubbard U energy:", i, e_hub(i) * rytoev);
  }
  for (int i = 1; i <= m; ++i) listio::writel(6, "KS energy:", i, band_set::et(i, is) * rytoev);
  file_units::flush(6);
  farray<double, 1> e_exx(std::max(m, 1));
  const bool hybrid = funct::dft_is_hybrid();
  if (hybrid) {
    hpsi.fill(cplx{});
    exx::vexx(lda, npw, m, psi, hpsi.view(), becmod::becp);
    half_sphere_products(npw, m, psi, hpsi.view(), e_exx.view());
    for (int i = 1; i <= m; ++i) listio::writel(6, "Exact exchange :", i, e_exx(i));
  }
  if (!had_becp) becmod::deallocate_bec_type(becmod::becp);
  file_units::flush(6);

  const int unit = open_real_whole();
  if (!funct::dft_is_meta()) {
    double etxc = 0.0, vtxc = 0.0;
    v_xc(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(), etxc,
         vtxc, vr);
  }
  grid_elements(unit, m, is, vr.column(is), e_xc);
  // Exact exchange is added before this line is printed and the Hubbard part after it, so with
  // DFT+U the printed value differs from the returned e_xc by the Hubbard energy listed above.
  for (int i = 1; i <= m; ++i) {
    if (hybrid) e_xc(i) += e_exx(i);
    listio::writel(6, "Routine energies_xc :", i, e_xc(i) * rytoev);
  }
  if (ldaU::lda_plus_u)
    for (int i = 1; i <= m; ++i) e_xc(i) += e_hub(i);
  file_units::flush(6);

  // Removes the exchange-correlation potential so that none of it can enter the Hartree elements.
  vr.fill(0.0);
  double ehart = 0.0, charge = 0.0;
  v_h(scf_state::rho.g_space.view(), ehart, charge, vr);
  grid_elements(unit, m, is, vr.column(is), e_h);
  for (int i = 1; i <= m; ++i) listio::writel(6, "Routine energies_h :", i, e_h(i) * rytoev);
  file_units::flush(6);
  file_units::close(unit);
}

}  // namespace

// Applies the potential by multiplication on the smooth grid: each state is transformed to real
// space, multiplied point by point, transformed back and contracted with itself. psic serves as
// the scratch grid, so its former contents are lost.
void local_elements_k(int lda, int npw, int m, fview<const cplx, 2> psi, fview<const double, 1> v,
                      fview<double, 1> out) {
  const auto& d = fft_base::dffts;
  if (v.extent(1) < std::max(fft_base::dfft_dense.nnr, 1))
    errore("local_elements_k", "the potential is smaller than the dense grid", 1);
  // The potential on the smooth grid, in a copy: the run's total potential stays as it is.
  farray<double, 1> vs(std::max(fft_base::dfft_dense.nnr, 1));
  for (long r = 1; r <= static_cast<long>(vs.size()); ++r) vs(r) = v(r);
  if (gvecs::smooth_differs) interpolate(vs.view(), vs.view(), -1);
  // psic is shared with other code and is replaced only if it is missing or too small for the
  // smooth grid.
  auto& psic = wavefunctions_module::psic;
  if (!psic.allocated() || static_cast<long>(psic.size()) < d.nnr)
    psic.allocate(std::max(d.nnr, 1));
  const std::span<cplx> grid(psic.data(), static_cast<std::size_t>(std::max(d.nnr, 1)));
  const long npts = long(d.nr1x) * d.nr2x * d.my_npp;
  const auto& igk = kpoint_basis::igk;
  for (int i = 1; i <= m; ++i) {
    start_clock("firstfft");
    // The sphere fills only part of the grid; without this clearing, the product left by the
    // previous state would remain at the other positions.
    std::fill(grid.begin(), grid.end(), cplx{});
    for (int g = 1; g <= npw; ++g) grid[gvecs::nls(igk(g)) - 1] = psi(g, i);
    invfft_x("Wave", grid, d);
    stop_clock("firstfft");
    for (long r = 0; r < npts; ++r) grid[r] *= vs(r + 1);
    start_clock("secondfft");
    fwfft_x("Wave", grid, d);
    stop_clock("secondfft");
    double s = 0.0;
    // The coefficients are picked at the same grid positions they were placed at. All plane waves
    // of a k point are stored, so there is neither doubling nor a G = 0 correction.
    for (int g = 1; g <= npw; ++g)
      s += (std::conj(psi(g, i)) * grid[gvecs::nls(igk(g)) - 1]).real();
    out(i) = s;
  }
  // Only the first m entries are summed over the pool; entries of out beyond m keep their values.
  mp::mp_sum(std::span<double>(out.data(), static_cast<std::size_t>(std::max(m, 0))),
             mp_pools::pool_comm);
}

void energies_xc_k(int lda, int npw, int m, fview<const cplx, 2> psi, fview<double, 1> e_xc,
                   fview<double, 1> e_h, int is, fview<double, 2> vr) {
  if (!wavefunctions_module::psic.allocated()) listio::writel(6, "psic not allocated");
  if (!funct::dft_is_meta()) {
    double etxc = 0.0, vtxc = 0.0;
    v_xc(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(), etxc,
         vtxc, vr);
  }
  local_elements_k(lda, npw, m, psi, vr.column(is), e_xc);
  for (int i = 1; i <= m; ++i) listio::writel(6, "energies_xc :", i, e_xc(i) * rytoev);
  file_units::flush(6);
  vr.fill(0.0);
  double ehart = 0.0, charge = 0.0;
  v_h(scf_state::rho.g_space.view(), ehart, charge, vr);
  local_elements_k(lda, npw, m, psi, vr.column(is), e_h);
  for (int i = 1; i <= m; ++i) listio::writel(6, "energies_h :", i, e_h(i) * rytoev);
  file_units::flush(6);
}

void energies_xc(int lda, int npw, int m, fview<const cplx, 2> psi, fview<double, 1> e_xc,
                 fview<double, 1> e_h, int is) {
  // These stops come before any allocation or change to the band energies. The state count is
  // bounded by nbnd as well as by both output arrays, since the Gamma path indexes et up to m.
  if (m > band_set::nbnd || m > e_xc.extent(1) || m > e_h.extent(1))
    errore("energies_xc", "more states than bands", 1);
  if (funct::dft_is_meta())
    errore("energies_xc", "no exchange-correlation elements for a meta-GGA functional", 1);
  if (noncollin_module::noncolin)
    errore("energies_xc", "no exchange-correlation elements for noncollinear states", 1);
  farray<double, 2> vr(std::max(fft_base::dfft_dense.nnr, 1), spin_layout::nspin);
  if (control_flags::gamma_only)
    energies_xc_gamma(lda, npw, m, psi, e_xc, e_h, is, vr.view());
  else {
    // The Gamma variant applies h_psi, which keeps the "h_psi" clock itself.
    start_clock("h_psi");
    energies_xc_k(lda, npw, m, psi, e_xc, e_h, is, vr.view());
    stop_clock("h_psi");
  }
}

void write_energies_xc(fview<const double, 2> e_xc) {
  if (mp_world::world_rank != 0) return;
  constexpr const char* routine = "write_energies_xc";
  const int nbnd = band_set::nbnd, nspin = spin_layout::nspin;
  const std::string name = std::string(trim_trailing(io_files::tmp_dir)) +
                           std::string(trim_trailing(io_files::prefix)) + ".dft_xc";
  const int unit = open_sequential(routine, name);
  // The layout is nbnd, then one value per record, spin by spin: nbnd = 10 with two spins gives 21
  // records. A write error ends the loops and is reported after them.
  int ios = file_units::write_items(unit, nbnd);
  for (int s = 1; s <= std::min(nspin, 2); ++s)
    for (int i = 1; i <= nbnd && !ios; ++i) {
      const double v = e_xc(i, s);
      ios = file_units::write_items(unit, v);
      if (options.l_verbose) listio::writel(6, s == 1 ? "WRITTEN e_XC 1" : "WRITTEN e_XC 2", v);
    }
  if (ios) errore(routine, "error writing \"" + name + "\": " + file_units::iostat_message(ios), 1);
  file_units::close(unit);
}

dft_xc_file read_dft_xc_file(const std::string& path, int nspin) {
  constexpr const char* routine = "read_dft_xc_file";
  dft_xc_file f;
  checked_file in(path, routine);
  in.read(f.nbnd);
  if (f.nbnd < 1) errore(routine, "\"" + path + "\": nbnd " + std::to_string(f.nbnd), 1);
  // The band count comes from the file, so it is checked against the file, at 8 bytes a value,
  // before it sizes the vectors below.
  checked_reads::check_in_file(routine, path, "nbnd", f.nbnd,
                               checked_reads::bytes_of({f.nbnd, nspin}, 8));
  for (int s = 1; s <= nspin; ++s) {
    std::vector<double> v(f.nbnd);
    for (auto& x : v) in.read(x);
    f.e_xc.push_back(std::move(v));
  }
  in.close_at_end("the last spin");
  f.records = in.records;
  return f;
}

}  // namespace sorvane::wannier_gw
