#include "postproc/exporters/bgw_vxc.hpp"

#include <algorithm>
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "postproc/exporters/bgw_density.hpp"
#include "postproc/exporters/bgw_header.hpp"
#include "postproc/exporters/bgw_wfng.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane::bgw {

int narrow_band_range(std::string_view routine, std::string_view which, int& nmin, int& nmax,
                      int nbnd) {
  const std::string w(which);
  if (nmin > nmax && nmin >= 1) errore(routine, w + "_nmin > " + w + "_nmax", nmin);
  if (nmin < 1) nmin = 1;
  if (nmax > nbnd) {
    if (io_roles.image_io)
      edit::writef(io_roles.out_unit, "(a,i6)",
                   "WARNING: resetting " + w + "_nmax to max number of bands", nbnd);
    nmax = nbnd;
  }
  return std::max(nmax - nmin + 1, 0);
}

namespace {

// One band of the current k point on the dense real-space grid (unnormalised transform: the
// mean of |psi(r)|^2 over the grid is the band's norm).
void band_to_grid(std::span<const cplx> band, int npw, int ik, std::vector<cplx>& psic) {
  namespace kps = kpoint_set;
  std::fill(psic.begin(), psic.end(), cplx{});
  for (int ig = 1; ig <= npw; ++ig) psic[gvect::nl(kps::igk_k(ig, ik)) - 1] = band[ig - 1];
  invfft_x("Dense", std::span<cplx>(psic), fft_base::dfft_dense);
}

// The offsets of this process's true grid points: the leading dimensions nr1x, nr2x may exceed
// nr1, nr2, and those padding points belong to no point of the cell.
std::vector<int> grid_points() {
  const auto& d = fft_base::dfft_dense;
  std::vector<int> p;
  p.reserve(static_cast<std::size_t>(d.nr1) * d.nr2 * std::max(d.my_npp, 0));
  for (int k = 0; k < d.my_npp; ++k)
    for (int j = 0; j < d.nr2; ++j)
      for (int i = 0; i < d.nr1; ++i) p.push_back(i + d.nr1x * (j + d.nr2x * k));
  return p;
}

// The exact-exchange operator of a hybrid run on the saved bands: the q grid, the divergence
// term and the orbital store. exxinit takes the bands of each k point from the run's buffer
// (here the post-processing file) or, with one k point in the pool, from evc. With exchange
// switched off first, exxinit also sets the screening, the divergence term and the fraction.
// Collective over the image.
void build_exchange_store() {
  namespace wf = wavefunctions_module;
  const int npwx = std::max(kpoint_basis::npwx, 1), nbnd = std::max(band_set::nbnd, 1);
  const int npol = noncollin_module::npol;
  if (wf::evc.extent(1) < static_cast<long>(npwx) * npol || wf::evc.extent(2) < nbnd)
    wf::evc.allocate(static_cast<long>(npwx) * npol, nbnd);
  if (kpoint_basis::igk.extent(1) < npwx) kpoint_basis::igk.allocate(npwx);
  const long nword = pp_wfc::wfc_record_length;
  if (kpoint_set::nks == 1)
    io_files::davcio(std::span<cplx>(wf::evc.data(), static_cast<std::size_t>(nword)),
                     static_cast<int>(2 * nword), pp_wfc::iunwfc, 1, -1);
  auto& wfc = work_buffers::wfc;
  const work_buffers::buffer saved = wfc;
  wfc.unit = pp_wfc::iunwfc;
  wfc.nword = nword;
  exx::exx_grid_init();
  exx::exx_div_check();
  funct::stop_exx();
  exx::exxinit();
  wfc = saved;
}

}  // namespace

void write_vxc(const std::string& path, char variant, int& diag_nmin, int& diag_nmax,
               int& offdiag_nmin, int& offdiag_nmax, bool zero_rho_core) {
  namespace kps = kpoint_set;
  const bool real_space = variant == 'r';
  const char* routine = real_space ? "write_vxc_r" : "write_vxc_g";
  const int nbnd = band_set::nbnd;
  const int ndiag = narrow_band_range(routine, "diag", diag_nmin, diag_nmax, nbnd);
  const int noff = narrow_band_range(routine, "offdiag", offdiag_nmin, offdiag_nmax, nbnd);
  // Nothing to compute: no file is written.
  if (ndiag == 0 && noff == 0) return;

  const auto& d = fft_base::dfft_dense;
  const int nnr = d.nnr, nkt = kps::nkstot, nks = kps::nks, ns = spin_layout::nspin;
  const farray<double, 2> vxc = xc_potential(zero_rho_core);
  // The reciprocal-space variant adds the exact exchange of a run whose exchange is active.
  const bool exchange = !real_space && funct::exx_is_active();
  if (exchange) build_exchange_store();
  const std::vector<int> points = grid_points();
  const double per_point = rytoev / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);

  farray<cplx, 2> mtxeld(std::max(ndiag, 1), std::max(nkt, 1));
  farray<cplx, 3> mtxelo(std::max(noff, 1), std::max(noff, 1), std::max(nkt, 1));
  mtxeld.fill(cplx{});
  mtxelo.fill(cplx{});

  int iks = 1, ike = 0;
  wfng_detail::pool_range(nkt, mp_pools::kunit, mp_pools::npool, mp_pools::pool_index, iks, ike);
  const long nword = 2 * pp_wfc::wfc_record_length;
  const int npwx = kpoint_basis::npwx;
  std::vector<cplx> evc(static_cast<std::size_t>(std::max(nword / 2, 1L)));
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
  // Off-diagonal range: each band on the grid ('r') or with V applied in the basis ('g').
  std::vector<std::vector<cplx>> held(static_cast<std::size_t>(noff));
  std::vector<cplx> h(static_cast<std::size_t>(std::max(npwx, 1)));

  for (int ik = 1; ik <= nks; ++ik) {
    io_files::davcio(std::span<cplx>(evc), static_cast<int>(nword), pp_wfc::iunwfc, ik, -1);
    const int is = spin_layout::lsda ? spin_layout::kpoint_spin(ik) : 1;
    const int K = iks + ik - 1, npw = kps::ngk(ik);
    const auto band = [&](int n) {
      return std::span<const cplx>(evc.data() + static_cast<std::size_t>(n - 1) * npwx,
                                   static_cast<std::size_t>(npw));
    };
    if (exchange) {
      // The k point the exchange operator acts at.
      kpoint_basis::current_kpoint = ik;
      kpoint_basis::npw = npw;
      for (int ig = 1; ig <= npw; ++ig) kpoint_basis::igk(ig) = kps::igk_k(ig, ik);
      spin_layout::current_spin = is;
    }
    // h := the plane-wave coefficients of V psi_n at the k point's plane waves, plus the exact
    // exchange applied to psi_n (vexx subtracts exx_alpha Vx psi).
    const auto apply = [&](int n) {
      band_to_grid(band(n), npw, ik, psic);
      for (int ir = 0; ir < nnr; ++ir) psic[ir] *= vxc(ir + 1, is);
      fwfft_x("Dense", std::span<cplx>(psic), d);
      std::fill(h.begin(), h.end(), cplx{});
      for (int ig = 1; ig <= npw; ++ig) h[ig - 1] = psic[gvect::nl(kps::igk_k(ig, ik)) - 1];
      if (exchange)
        exx::vexx(npwx, npw, 1,
                  hamiltonian_input(evc.data() + static_cast<std::size_t>(n - 1) * npwx, npwx, 1),
                  hamiltonian_block(h.data(), npwx, 1), becmod::becp);
    };
    const auto dot = [&](std::span<const cplx> a, const cplx* b) {
      cplx s{};
      for (int ig = 0; ig < npw; ++ig) s += std::conj(a[ig]) * b[ig];
      return s;
    };
    for (int n = diag_nmin; n <= diag_nmax; ++n) {
      cplx e{};
      if (real_space) {
        band_to_grid(band(n), npw, ik, psic);
        double s = 0.0;
        for (const int p : points) s += vxc(p + 1, is) * std::norm(psic[p]);
        e = s * per_point;
      } else {
        apply(n);
        e = dot(band(n), h.data()) * rytoev;
      }
      mtxeld(n - diag_nmin + 1, K) = e;
    }
    for (int j = 0; j < noff; ++j) {
      const int m = offdiag_nmin + j;
      if (real_space) {
        band_to_grid(band(m), npw, ik, psic);
        held[j] = psic;
      } else {
        apply(m);
        held[j].assign(h.begin(), h.begin() + npw);
      }
    }
    for (int jm = 0; jm < noff; ++jm)
      for (int jn = 0; jn < noff; ++jn) {
        cplx e{};
        if (real_space) {
          const auto& pm = held[jm];
          const auto& pn = held[jn];
          for (const int p : points) e += std::conj(pn[p]) * vxc(p + 1, is) * pm[p];
          e *= per_point;
        } else {
          e = dot(band(offdiag_nmin + jn), held[jm].data()) * rytoev;
        }
        mtxelo(jn + 1, jm + 1, K) = e;
      }
  }
  mp::mp_sum(mtxeld, mp_pools::pool_comm);
  mp::mp_sum(mtxelo, mp_pools::pool_comm);
  mp::mp_sum(mtxeld, mp_pools::pool_cross_comm);
  mp::mp_sum(mtxelo, mp_pools::pool_cross_comm);

  // The k points of the whole list in crystal coordinates.
  farray<double, 2> xk(3, std::max(nkt, 1));
  xk_collect(xk.view(),
             fview<const double, 2>(kps::xk.data(), fbounds(3), fbounds(std::max(nks, 1))), nkt,
             nks);
  cryst_to_cart(nkt, xk.view(), fview<const double, 2>(cell_base::at.view()), -1);
  if (!io_roles.image_io) return;
  const int unit = open_text(path, routine);
  const int nk = nkt / ns;
  for (int ik = 1; ik <= nk; ++ik) {
    check_write(edit::writef(unit, "(3F13.9, 2I8)", xk(1, ik), xk(2, ik), xk(3, ik), ndiag * ns,
                             noff * noff * ns),
                path, routine);
    for (int is = 1; is <= ns; ++is) {
      const int K = ik + (is - 1) * nk;
      for (int n = diag_nmin; n <= diag_nmax; ++n) {
        const cplx e = mtxeld(n - diag_nmin + 1, K);
        check_write(
            edit::writef(unit, "(2I8, 2F15.9)", is, n, e.real(), real_space ? 0.0 : e.imag()), path,
            routine);
      }
      for (int m = offdiag_nmin; m <= offdiag_nmax; ++m)
        for (int n = offdiag_nmin; n <= offdiag_nmax; ++n) {
          const cplx e = mtxelo(n - offdiag_nmin + 1, m - offdiag_nmin + 1, K);
          check_write(edit::writef(unit, "(3I8, 2F15.9)", is, n, m, e.real(), e.imag()), path,
                      routine);
        }
    }
  }
  close_file(unit, path, routine);
}

}  // namespace sorvane::bgw
