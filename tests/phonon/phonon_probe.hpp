// The pieces the probes of the response terms share (tests/phonon/*_probe.cpp,
// tests/phonon_tools/d3_bare_probe.cpp), beside the start of tests/support/probe.hpp: the
// figure lines, the structure factors of displaced atoms, the k points of a loaded run with their
// bands and projectors, the projections becp1 and alphap, the largest deviation from a
// reference, the state of a response at q = 0 with its first-order work, and the dense spectrum
// of H on a plane-wave basis.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "linalg/lapack_aux.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::probe {

// One figure: the line "PROBE <name> <value>" of the I/O process.
inline void report(const std::string& name, double value) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, "(\"PROBE \",A,1X,ES24.16)", name, value);
}

// strf and eigts1..3 of the atoms at ions_base::tau (after a displacement).
inline void refresh_structure_factors() {
  const auto& d = fft_base::dfft_dense;
  struc_fact(ions_base::nat, ions_base::tau.view(), ions_base::nsp, ions_base::ityp.view(),
             gvect::ngm, gvect::g.view(), cell_base::bg.view(), d.nr1, d.nr2, d.nr3,
             local_potential::strf.view(), gvect::eigts1.view(), gvect::eigts2.view(),
             gvect::eigts3.view());
}

// k point ik of the pool (Cartesian, 2 pi/alat).
inline std::array<double, 3> xk_of(int ik) {
  return {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
}

// The bands of k point ik of the pool in evc (read from the ground-state buffer when the pool
// has more than one point).
inline void load_bands(int ik) {
  if (kpoint_set::nks > 1) {
    const long nword = work_buffers::wfc.nword;
    buffers::get_buffer(std::span<std::complex<double>>(wavefunctions_module::evc.data(), nword),
                        nword, work_buffers::wfc.unit, ik);
  }
}

// The bands of k point ik of the pool in evc and its projectors in vkb.
inline void load_bands_and_projectors(int ik) {
  load_bands(ik);
  init_us_2(kpoint_set::ngk(ik), kpoint_set::igk_k.column(ik), xk_of(ik), uspp::vkb.view());
}

// k point ik of the pool: its bands in evc (with bands), plane waves and kinetic energies in
// kpoint_basis, projectors in vkb.
inline void load_k(int ik, bool bands) {
  if (bands) load_bands(ik);
  const int npw = kpoint_set::ngk(ik);
  kpoint_basis::npw = npw;
  kpoint_basis::current_kpoint = ik;
  for (int i = 1; i <= kpoint_basis::npwx; ++i) {
    kpoint_basis::igk(i) = i <= npw ? kpoint_set::igk_k(i, ik) : 0;
    double k2 = 0;
    if (i <= npw)
      for (int a = 1; a <= 3; ++a)
        k2 += std::pow(kpoint_set::xk(a, ik) + gvect::g(a, kpoint_basis::igk(i)), 2);
    kpoint_basis::g2kin(i) = k2 * cell_base::tpiba2;
  }
  init_us_2(npw, kpoint_basis::igk.view(), xk_of(ik), uspp::vkb.view());
}

// becp1 = <beta|psi> and alphap(i) = <beta| i tpiba (k+G)_i psi> = <beta|d psi/d r_i> of the
// bands of every k point of the pool; load(ik) puts the bands of ik in evc and its projectors
// in vkb.
template <class Load>
void projections(Load&& load) {
  using cplx = std::complex<double>;
  const int nks = kpoint_set::nks, nkb = uspp::nkb, nbnd = band_set::nbnd;
  const int npwx = kpoint_basis::npwx;
  phus::becp1 = farray<becmod::bec_type, 1>(nks);
  phus::alphap = farray<becmod::bec_type, 2>(3, nks);
  const int npol = noncollin_module::npol;
  farray<cplx, 2> aux(npwx * npol, nbnd);
  for (int ik = 1; ik <= nks; ++ik) {
    load(ik);
    const int npw = kpoint_set::ngk(ik);
    becmod::allocate_bec_type(nkb, nbnd, phus::becp1(ik), mp_bands::bgrp_comm);
    becmod::calbec(npw, uspp::vkb.view().columns(1, nkb), wavefunctions_module::evc.view(),
                   phus::becp1(ik));
    for (int i = 1; i <= 3; ++i) {
      aux.fill(cplx{});
      for (int n = 1; n <= nbnd; ++n)
        for (int ig = 1; ig <= npw; ++ig) {
          const double k = kpoint_set::xk(i, ik) + gvect::g(i, kpoint_set::igk_k(ig, ik));
          for (int s = 0; s < npol; ++s)
            aux(ig + s * npwx, n) =
                cplx(0.0, k * cell_base::tpiba) * wavefunctions_module::evc(ig + s * npwx, n);
        }
      becmod::allocate_bec_type(nkb, nbnd, phus::alphap(i, ik), mp_bands::bgrp_comm);
      becmod::calbec(npw, uspp::vkb.view().columns(1, nkb), aux.view(), phus::alphap(i, ik));
    }
  }
}

// The largest deviation of values from their references and the largest reference, over all
// processes when published as the figures dev_<name> and size_<name>.
struct deviation {
  double dev = 0, size = 0;
  void add(std::complex<double> a, std::complex<double> ref) {
    dev = std::max(dev, std::abs(a - ref));
    size = std::max(size, std::abs(ref));
  }
  void publish(const std::string& name) {
    mp::mp_max(dev, MPI_COMM_WORLD);
    mp::mp_max(size, MPI_COMM_WORLD);
    report("dev_" + name, dev);
    report("size_" + name, size);
  }
};

// A response at q = 0 over the pool's k points: k+q is k, eigqts 1.
inline void set_q_zero() {
  const int nks = kpoint_set::nks;
  qpoint::xq = {0.0, 0.0, 0.0};
  qpoint::lgamma = true;
  qpoint::nksq = nks;
  qpoint::ikks = farray<int, 1>(std::max(nks, 1));
  qpoint::ikqs = farray<int, 1>(std::max(nks, 1));
  for (int ik = 1; ik <= nks; ++ik) qpoint::ikks(ik) = qpoint::ikqs(ik) = ik;
  qpoint::eigqts = farray<std::complex<double>, 1>(ions_base::nat);
  qpoint::eigqts.fill(std::complex<double>(1.0));
}

// The displacement patterns: one atom along one axis each (the identity of order n).
inline void set_identity_patterns(int n) {
  modes::u = farray<std::complex<double>, 2>(n, n);
  for (int m = 1; m <= n; ++m) modes::u(m, m) = 1.0;
}

// The first-order work of the pool's bands at q = 0 (after set_q_zero): vlocq from the ground
// state's table of shells, room for the core-charge change, dvpsi and dpsi, becp, the
// projections becp1 and alphap, and k point 1 loaded as both k and k+q (spin 1).
inline void set_q_zero_bands() {
  using cplx = std::complex<double>;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, npol = noncollin_module::npol;
  eqv::vlocq = farray<double, 2>(std::max(gvect::ngm, 1), ions_base::nsp);
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      eqv::vlocq(ig, nt) = local_potential::vloc(gvect::igtongl(ig), nt);
  nlcc_ph::drc = farray<cplx, 2>(std::max(gvect::ngm, 1), ions_base::nsp);
  eqv::dvpsi = farray<cplx, 2>(npwx * npol, nbnd);
  eqv::dpsi = farray<cplx, 2>(npwx * npol, nbnd);
  becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp, mp_bands::bgrp_comm);
  projections([](int ik) { load_k(ik, true); });
  load_k(1, true);
  eqv::igkq = &kpoint_basis::igk;
  eqv::npw_kq = kpoint_basis::npw;
  spin_layout::current_spin = 1;
}

// The plane waves of k: igk, their kinetic energies and the projectors of k into the
// Hamiltonian's current basis.
struct point_basis {
  std::array<double, 3> k{};
  int npw = 0;
  farray<int, 1> igk;
  farray<double, 1> g2;  // Ry
};

// The plane waves of k within the wave cut-off, room of them at the most.
inline point_basis plane_waves_of(const std::array<double, 3>& k, int room) {
  point_basis b;
  b.k = k;
  b.igk = farray<int, 1>(room);
  farray<double, 1> gk(room);
  const int keep = kpoint_basis::npwx;
  kpoint_basis::npwx = room;
  gk_sort(k, gvect::ngm, gvect::g.view(), gvecw::gcut_wave, b.npw, b.igk.view(), gk.view());
  kpoint_basis::npwx = keep;
  b.g2 = farray<double, 1>(room);
  for (int i = 1; i <= b.npw; ++i) b.g2(i) = gk(i) * cell_base::tpiba2;
  return b;
}

// b as the Hamiltonian's current basis, with its projectors.
inline void load(const point_basis& b) {
  kpoint_basis::npw = b.npw;
  for (int i = 1; i <= kpoint_basis::npwx; ++i) {
    kpoint_basis::igk(i) = i <= b.npw ? b.igk(i) : 0;
    kpoint_basis::g2kin(i) = i <= b.npw ? b.g2(i) : 0.0;
  }
  if (uspp::nkb > 0) init_us_2(b.npw, b.igk.view(), b.k, uspp::vkb.view());
}

// All eigenpairs of H on the loaded basis: eigenvalues ascending, eigenvectors as columns of an
// npwx x npw block. Fatal (routine, "zheev failed") when LAPACK fails.
inline void dense_spectrum(std::vector<double>& e, farray<std::complex<double>, 2>& c,
                           std::string_view routine) {
  using cplx = std::complex<double>;
  const int ld = kpoint_basis::npwx, n = kpoint_basis::npw;
  farray<cplx, 2> unit(ld, n), h(ld, n);
  for (int j = 1; j <= n; ++j) unit(j, j) = 1.0;
  h_psi(ld, n, n, unit.view(), h.view());
  std::vector<cplx> a(static_cast<std::size_t>(n) * n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) a[(i - 1) + std::size_t(j - 1) * n] = h(i, j);
  e.assign(n, 0.0);
  const int info = sorvane::lapack::zheev('V', 'U', n, a.data(), n, e.data());
  if (info != 0) errore(routine, "zheev failed", std::abs(info));
  c = farray<cplx, 2>(ld, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) c(i, j) = a[(i - 1) + std::size_t(j - 1) * n];
}

}  // namespace sorvane::probe
