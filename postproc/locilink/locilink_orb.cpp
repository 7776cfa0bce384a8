// The spin matrices of the bands of a noncollinear run (.spn) and the matrices between the
// periodic parts of two neighbours of every k point, <u_m,k+b2|H_k|u_n,k+b1> (.uHu, eV) and
// <u_m,k+b2|u_n,k+b1> (.uIu).
//
// Each neighbour band is brought into the plane-wave basis of k as in the .mmn overlaps: the
// coefficients on the grid, inverse FFT, product with exp(-i G_b.r), forward FFT, read at the
// plane waves of k. Every matrix is one product over plane waves per spinor component, summed
// over the band group. Files are written by the I/O process, in text or in framed records.
//
// In a DFT+U run H_k holds the Hubbard potential of the saved occupations (the loader's v.ns)
// on the Hubbard projectors of k, which are rebuilt here for each k point as the run built them.
#include <cblas.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/atomic_wfc.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "groundstate/hubbard/orthoatwfc.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/locilink/locilink.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_at_1.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
namespace ls = locilink_state;

bool any_ultrasoft() {
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    if (uspp_param::upf(nt).is_ultrasoft) return true;
  return false;
}

// Opens seedname + ext on the I/O process and writes the header and the counts.
int open_matrix_file(const std::string& ext, bool formatted, const std::vector<std::int32_t>& n) {
  const int iun = find_free_unit();
  file_units::open_spec spec;
  spec.file = std::string(trim_trailing(ls::seedname)) + ext;
  spec.status = "replace";
  spec.form = formatted ? "formatted" : "unformatted";
  const int ios = file_units::open(iun, spec);
  if (ios != 0) errore("locilink", "opening " + spec.file, std::abs(ios));
  const std::string header = locilink_detail::created_on();
  if (formatted) {
    listio::writel(iun, header);
    if (n.size() == 2)
      listio::writel(iun, n[0], n[1]);
    else
      listio::writel(iun, n[0], n[1], n[2]);
  } else {
    file_units::write_items(iun, header);
    file_units::write_items(iun, n);
  }
  return iun;
}

void write_block(int iun, bool formatted, const std::vector<cplx>& v, const char* fmt) {
  if (formatted)
    for (const cplx& z : v) edit::writef(iun, fmt, z.real(), z.imag());
  else
    file_units::write_items(iun, v);
}

// out(:, j) = the included band bands[j] of raw (plane waves igkq, npwq of them) times
// exp(-i G_b.r), read at the npw plane waves igk; conj_phase holds exp(-i G_b.r) on the grid.
void shift_bands(const farray<cplx, 2>& raw, int npwq, fview<const int, 1> igkq, int npw,
                 fview<const int, 1> igk, const std::vector<cplx>& conj_phase,
                 const std::vector<int>& bands, std::vector<cplx>& psic, farray<cplx, 2>& out) {
  const auto& dffts = fft_base::dffts;
  const int npwx = kpoint_basis::npwx, npol = noncollin_module::npol;
  out.fill(0.0);
  for (std::size_t j = 0; j < bands.size(); ++j)
    for (int s = 0; s < npol; ++s) {
      std::fill(psic.begin(), psic.end(), cplx{});
      for (int i = 1; i <= npwq; ++i) psic[gvecs::nls(igkq(i)) - 1] = raw(s * npwx + i, bands[j]);
      invfft_x("Smooth", std::span<cplx>(psic.data(), dffts.nnr), dffts);
      for (int ir = 0; ir < dffts.nnr; ++ir) psic[ir] *= conj_phase[ir];
      fwfft_x("Smooth", std::span<cplx>(psic.data(), dffts.nnr), dffts);
      for (int i = 1; i <= npw; ++i)
        out(s * npwx + i, static_cast<int>(j) + 1) = psic[gvecs::nls(igk(i)) - 1];
    }
}

// exp(-i G.r) on this process's share of the smooth grid, G the shift ig_(ik, b) (collective).
void shift_phase(int ik, int b, std::vector<cplx>& phase) {
  const auto& dffts = fft_base::dffts;
  std::fill(phase.begin(), phase.end(), cplx{});
  const int igb = ls::ig_(ik, b);
  if (igb > gvecs::ngms)
    errore("locilink", "the shift of a neighbour lies outside the smooth grid", 100 * ik + b);
  if (igb > 0) phase[gvecs::nls(igb) - 1] = 1.0;
  invfft_x("Smooth", std::span<cplx>(phase.data(), dffts.nnr), dffts);
  for (auto& p : phase) p = std::conj(p);
}

// c(1..nb, 1..nb) = a^H b over the npw rows of each spinor component, summed over the group.
void overlap(const farray<cplx, 2>& a, const farray<cplx, 2>& b, int npw, farray<cplx, 2>& c) {
  const int npwx = kpoint_basis::npwx, npol = noncollin_module::npol;
  const int nb = static_cast<int>(c.extent(1)), ld = static_cast<int>(a.extent(1));
  const cplx one = 1.0;
  c.fill(0.0);
  if (npw > 0)
    for (int s = 0; s < npol; ++s)
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nb, nb, npw, &one,
                  a.data() + static_cast<long>(s) * npwx, ld,
                  b.data() + static_cast<long>(s) * npwx, ld, &one, c.data(), nb);
  mp::mp_sum(c, mp_bands::bgrp_comm);
}

// The Hubbard projectors of a DFT+U run, rebuilt for every k point into basis::wfcU as the run
// made them. ("pseudo" projections need PAW species, refused with the ultrasoft ones.)
struct hubbard_projectors {
  std::string kind;
  bool from_file = false;
  farray<cplx, 2> wfcatom, swfc;

  hubbard_projectors() : kind(trim_trailing(ldaU::u_projection)) {
    if (kind != "atomic" && kind != "ortho-atomic" && kind != "norm-atomic" && kind != "file")
      errore("compute_orb", "write_uhu: no Hubbard projectors of the kind '" + kind + "'", 1);
    const long rows = static_cast<long>(kpoint_basis::npwx) * noncollin_module::npol;
    auto& wfcU = basis::wfcU;
    if (wfcU.extent(1) != rows || wfcU.extent(2) != std::max(ldaU::nwfc_hub, 1))
      wfcU.allocate(rows, std::max(ldaU::nwfc_hub, 1));
    if (kind == "file") {
      open_file();
      return;
    }
    // The loader tabulates no atomic wavefunctions; a Hubbard species always has some.
    if (interpolation_tables::tab_at.size() > 0) init_at_1();
    const int natw = std::max(band_set::natomwfc, 1);
    wfcatom.allocate(rows, natw);
    if (kind != "atomic") swfc.allocate(rows, natw);
  }
  ~hubbard_projectors() {
    if (from_file) buffers::close_buffer(work_buffers::hub.unit, "KEEP");
  }
  hubbard_projectors(const hubbard_projectors&) = delete;
  hubbard_projectors& operator=(const hubbard_projectors&) = delete;

  // The projector file of the run (one record per k point of this process's plane waves): it
  // must be there and hold whole records of this layout's length, or the records would be read
  // as shifted data.
  void open_file() {
    auto& hub = work_buffers::hub;
    hub.nword = static_cast<long>(kpoint_basis::npwx) * noncollin_module::npol * ldaU::nwfc_hub;
    const std::string name = hub_file_name();
    std::error_code ec;
    const auto bytes = static_cast<long long>(std::filesystem::file_size(name, ec));
    const long long record = 16LL * hub.nword;
    if (ec || record <= 0 || bytes % record != 0 || bytes / record < kpoint_set::nks) {
      const std::string what = "Hubbard projector file missing or not one record per k point ";
      errore("compute_orb", what + "of this process layout: " + name, 1);
    }
    buffers::open_buffer(hub.unit, hub.extension, hub.nword, 1);
    from_file = true;
  }

  // Projectors of run k point irun (its plane waves igk_k(:, irun)). Collective over the group.
  void load(int irun) {
    if (from_file) {
      read_hub_projectors(irun, basis::wfcU.view());
      return;
    }
    const int natw = band_set::natomwfc, npwx = kpoint_basis::npwx;
    if (noncollin_module::noncolin)
      atomic_wfc_nc_updown(irun, wfcatom.view());
    else
      atomic_wfc(irun, fview<cplx, 3>(wfcatom.data(), npwx, 1, natw));
    // S phi = phi: ultrasoft runs are refused before.
    if (kind == "atomic") {
      copy_u_wfc(wfcatom.view(), noncollin_module::noncolin);
      return;
    }
    std::copy_n(wfcatom.data(), wfcatom.size(), swfc.data());
    ortho_swfc(kpoint_set::ngk(irun), kind == "norm-atomic", natw, wfcatom.view(), swfc.view());
    copy_u_wfc(swfc.view(), noncollin_module::noncolin);
  }
};

}  // namespace

void compute_spin() {
  if (any_ultrasoft()) errore("locilink", "NCLS calculation not implemented with USP", 1);
  if (trim_trailing(ls::wan_mode) == "library")
    errore("locilink", "write_spn, write_uhu, and write_uIu not meant to work library mode", 1);
  const bool root = io_roles.image_io;
  const int out = io_roles.out_unit, nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  const int nb = ls::num_bands;
  const std::vector<int> bands = locilink_detail::included_bands();
  farray<cplx, 2> evc(static_cast<long>(npwx) * 2, nbnd);
  // Spinor blocks of the included bands: s(a, b)(n, m) = <psi_n,a|psi_m,b>.
  farray<cplx, 2> up(npwx, nb), dw(npwx, nb), uu(nb, nb), dd(nb, nb), ud(nb, nb), du(nb, nb);
  std::vector<cplx> spn(3 * static_cast<std::size_t>(nb) * (nb + 1) / 2);
  int iun = 0;
  if (root) iun = open_matrix_file(".spn", ls::spn_formatted, {nb, ls::iknum});
  if (root) edit::writef(out, "(a,i8)", " iknum = ", ls::iknum);
  const cplx one = 1.0, zero = 0.0;
  for (int ik = 1; ik <= ls::iknum; ++ik) {
    locilink_detail::progress_line(ik);
    locilink_detail::read_bands(ik + ls::k_first - 1, evc);
    const int npw = kpoint_set::ngk(ik);
    for (int j = 0; j < nb; ++j)
      for (int i = 1; i <= npwx; ++i) {
        up(i, j + 1) = evc(i, bands[j]);
        dw(i, j + 1) = evc(npwx + i, bands[j]);
      }
    auto block = [&](const farray<cplx, 2>& a, const farray<cplx, 2>& b, farray<cplx, 2>& c) {
      c.fill(0.0);
      if (npw > 0)
        cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nb, nb, npw, &one, a.data(), npwx,
                    b.data(), npwx, &zero, c.data(), nb);
      mp::mp_sum(c, mp_bands::bgrp_comm);
    };
    block(up, up, uu), block(dw, dw, dd), block(up, dw, ud), block(dw, up, du);
    std::size_t p = 0;
    for (int m = 1; m <= nb; ++m)
      for (int n = 1; n <= m; ++n) {
        const cplx a = ud(n, m), c = du(n, m);
        spn[p++] = a + c;
        spn[p++] = cplx(0.0, 1.0) * (c - a);
        spn[p++] = uu(n, m) - dd(n, m);
      }
    if (root) write_block(iun, ls::spn_formatted, spn, "(2es26.16)");
  }
  if (root) {
    file_units::close(iun);
    edit::writef(out, "()");
    edit::writef(out, "(a)", " SPIN calculated");
  }
}

void compute_orb() {
  const bool us = any_ultrasoft(), noncolin = noncollin_module::noncolin;
  if (us && noncolin) errore("locilink", "NCLS calculation not implimented with USP", 1);
  if (trim_trailing(ls::wan_mode) == "library")
    errore("locilink", "write_uhu, and write_uIu not meant to work library mode", 1);
  if (control_flags::gamma_only)
    errore("locilink", "write_uHu and write_uIu not yet implemented for gamma_only case", 1);
  if (us) errore("locilink", "write_uHu and write_uIu not yet implemented with USP", 1);
  const bool root = io_roles.image_io;
  const int out = io_roles.out_unit, nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  const int npol = noncollin_module::npol, nb = ls::num_bands, iknum = ls::iknum;
  const long ld = static_cast<long>(npwx) * npol;
  const std::vector<int> bands = locilink_detail::included_bands();
  const int nnr = std::max(fft_base::dffts.nnr, 1);
  std::vector<cplx> phase(nnr), psic(nnr);
  farray<cplx, 2> raw1(ld, nbnd), raw2(ld, nbnd), shifted1(ld, nb), shifted2(ld, nb);
  farray<cplx, 2> h_evc(ls::write_uhu ? ld : 1, ls::write_uhu ? nb : 1);
  farray<cplx, 2> uiu(nb, nb), uhu(nb, nb);
  std::vector<cplx> block(static_cast<std::size_t>(nb) * nb);
  const std::vector<std::int32_t> counts = {nb, iknum, ls::kpb_count};

  auto announce = [&](const char* title) {
    if (!root) return;
    edit::writef(out, "()");
    edit::writef(out, "(a)", " -----------------");
    edit::writef(out, "(a)", title);
    edit::writef(out, "(a)", " -----------------");
    edit::writef(out, "()");
  };
  int iun_uhu = 0, iun_uiu = 0;
  if (ls::write_uhu) {
    announce(" *** Compute  uHu ");
    if (root) iun_uhu = open_matrix_file(".uHu", ls::uhu_formatted, counts);
  }
  if (ls::write_uiu) {
    announce(" *** Compute  uIu ");
    if (root) iun_uiu = open_matrix_file(".uIu", ls::uiu_formatted, counts);
  }

  namespace lp = local_potential;
  namespace es = scf_state;
  set_vrs(lp::vrs.view(), lp::vltot.view(), es::v.r_space.view(), lp::kedtau.view(),
          es::v.kin_r_space.view(), fft_base::dfft_dense.nnr, spin_layout::nspin,
          gvecs::smooth_differs);
  auto& becp = becmod::becp;
  if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
  becmod::allocate_bec_type(uspp::nkb, nbnd, becp, mp_bands::bgrp_comm);
  std::optional<hubbard_projectors> hubbard;
  if (ls::write_uhu && ldaU::lda_plus_u) hubbard.emplace();
  if (root) edit::writef(out, "(a,i8)", " iknum = ", iknum);

  // Writes c in the order of the files: n' (ket, b1) fastest, then m' (bra, b2).
  auto emit = [&](int iun, bool formatted, const farray<cplx, 2>& c, double factor) {
    std::size_t p = 0;
    for (int m = 1; m <= nb; ++m)
      for (int n = 1; n <= nb; ++n) block[p++] = factor * c(m, n);
    write_block(iun, formatted, block, "(2es20.10)");
  };

  for (int ik = 1; ik <= iknum; ++ik) {
    locilink_detail::progress_line(ik);
    // H of xk(ik): its plane waves, projectors and kinetic energies; the run k point whose bands
    // are read gives only the spin channel (a collinear spin-polarized run).
    band_operators::load_kpoint(ik);
    if (spin_layout::lsda)
      spin_layout::current_spin = spin_layout::kpoint_spin(ik + ls::k_first - 1);
    if (hubbard) hubbard->load(ik);
    const int npw = kpoint_set::ngk(ik);
    const auto igk = kpoint_set::igk_k.column(ik);
    for (int b1 = 1; b1 <= ls::kpb_count; ++b1) {
      const int k1 = ls::kpb(ik, b1);
      locilink_detail::read_bands(k1 + ls::k_first - 1, raw1);
      shift_phase(ik, b1, phase);
      shift_bands(raw1, kpoint_set::ngk(k1), kpoint_set::igk_k.column(k1), npw, igk, phase, bands,
                  psic, shifted1);
      if (ls::write_uhu)
        h_psi(npwx, npw, nb, fview<const cplx, 2>(shifted1.data(), ld, nb),
              fview<cplx, 2>(h_evc.data(), ld, nb));
      for (int b2 = 1; b2 <= ls::kpb_count; ++b2) {
        const int k2 = ls::kpb(ik, b2);
        locilink_detail::read_bands(k2 + ls::k_first - 1, raw2);
        shift_phase(ik, b2, phase);
        shift_bands(raw2, kpoint_set::ngk(k2), kpoint_set::igk_k.column(k2), npw, igk, phase, bands,
                    psic, shifted2);
        if (ls::write_uhu) {
          overlap(shifted2, h_evc, npw, uhu);
          if (root) emit(iun_uhu, ls::uhu_formatted, uhu, rytoev);
        }
        if (ls::write_uiu) {
          overlap(shifted2, shifted1, npw, uiu);
          if (root) emit(iun_uiu, ls::uiu_formatted, uiu, 1.0);
        }
      }
    }
  }
  if (root) {
    if (ls::write_uhu) file_units::close(iun_uhu);
    if (ls::write_uiu) file_units::close(iun_uiu);
    edit::writef(out, "()");
    edit::writef(out, "(a)", " uHu calculated");
  }
}

}  // namespace sorvane
