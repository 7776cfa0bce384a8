/*
 * Prepares the atomic functions on which bands are projected: for each k point it builds the
 * atomic wavefunctions, applies the overlap operator S and, if asked, multiplies by the inverse
 * square root of their overlap matrix. orthoatwfc stores the full set, while orthouwfc keeps the
 * Hubbard columns in basis::wfcU and, with several k points, in the hub buffer that new_ns and
 * new_ns_nc read back. Both borrow the global becmod::becp through becp_scope, and orthouwfc needs
 * the offsets set by init_lda_plus_u.
 */
#include "groundstate/hubbard/orthoatwfc.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <span>
#include <string>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/atomic_wfc.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// The atomic wavefunctions of ik in the run's form: (npwx npol, natomwfc).
void atomic_wavefunctions(int ik, farray<cplx, 2>& wfcatom) {
  // A noncollinear column holds two halves of npwx rows, spin up and then spin down; the collinear
  // one is viewed with a single polarization.
  const int npwx = kpoint_basis::npwx;
  if (noncollin_module::noncolin) {
    atomic_wfc_nc_updown(ik, wfcatom.view());
  } else {
    atomic_wfc(ik, fview<cplx, 3>(wfcatom.data(), npwx, 1, band_set::natomwfc));
  }
}

// S applied to the atomic wavefunctions of ik (vkb of ik loaded, becp of natomwfc columns).
void apply_s(int ik, const farray<cplx, 2>& wfcatom, farray<cplx, 2>& swfc) {
  // The order is fixed: vkb must belong to ik before calbec, and s_psi, which gets no projections
  // as an argument, works with those just put into becmod::becp.
  band_operators::load_kpoint(ik);
  const int npw = kpoint_set::ngk(ik), natw = band_set::natomwfc;
  becmod::calbec(npw, uspp::vkb.view(), wfcatom.view(), becmod::becp, natw);
  s_psi(kpoint_basis::npwx, npw, natw, wfcatom.view(), swfc.view());
}

// Holds becmod::becp at natomwfc columns for the lifetime of the object, also on early exits. An
// earlier allocation is dropped and not restored, so code that runs later has to allocate its own.
// Copying is disabled because two destructors would free the same global.
struct becp_scope {
  becp_scope() {
    if (becmod::is_allocated_bec_type(becmod::becp)) becmod::deallocate_bec_type(becmod::becp);
    becmod::allocate_bec_type(uspp::nkb, band_set::natomwfc, becmod::becp, mp_bands::bgrp_comm);
  }
  ~becp_scope() { becmod::deallocate_bec_type(becmod::becp); }
  becp_scope(const becp_scope&) = delete;
  becp_scope& operator=(const becp_scope&) = delete;
};

void say(std::string_view text) { listio::writel(io_roles.out_unit, text); }

// Four-point Lagrange interpolation of tab_at column (nb, nt) at q (bohr^-1).
double interpolate_tab_at(double q, int nb, int nt) {
  // Entry 1 of the table belongs to q = 0, and p is the position between the first two of the four
  // nodes. For x = 2.25 the nodes are entries 3 to 6 and p = 0.25; the weights 0.6016, 0.6016,
  // -0.2578 and 0.0547 add up to 1.
  const auto& tab = interpolation_tables::tab_at;
  const double x = q / interpolation_tables::dq;
  const int i0 = static_cast<int>(x) + 1;
  // The last of the four nodes must still lie in the table; the code reported is the size it would
  // need.
  if (i0 + 3 > tab.extent(1))
    errore("atomic_wfc_nc_updown", "|k+G| beyond the table of atomic wavefunctions", i0 + 3);
  const double p = x - static_cast<int>(x), u = 1.0 - p, v = 2.0 - p, w = 3.0 - p;
  return tab(i0, nb, nt) * u * v * w / 6.0 + tab(i0 + 1, nb, nt) * p * v * w / 2.0 -
         tab(i0 + 2, nb, nt) * p * u * w / 2.0 + tab(i0 + 3, nb, nt) * p * u * v / 6.0;
}

}  // namespace

// Expects swfc = S wfc on entry and returns S applied to the orthonormalized functions: S is
// linear, so combining the columns of swfc equals combining those of wfc first. wfc itself stays
// unchanged, and m = 0 is a no-op.
void ortho_swfc(int npw, bool normalize_only, int m, fview<const cplx, 2> wfc,
                fview<cplx, 2> swfc) {
  if (m <= 0) return;
  const long rows = swfc.extent(1);
  // In a noncollinear run the spin-down half starts after npwx rows, so all rows enter the overlap
  // and the padding must be zero. Otherwise the first npw rows are enough.
  const int nrow = noncollin_module::noncolin ? static_cast<int>(rows) : npw;
  farray<cplx, 2> O(m, m), W(m, m), Oinv(m, m);
  const cplx one(1.0), zero(0.0);
  cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, m, m, nrow, &one, wfc.data(),
              static_cast<int>(wfc.extent(1)), swfc.data(), static_cast<int>(rows), &zero, O.data(),
              m);
  // Each process has the overlap of its own plane waves; the matrix must be complete before it is
  // diagonalized.
  mp::mp_sum(O, mp_bands::bgrp_comm);
  // With the off-diagonal elements gone the inverse square root only rescales each function: a
  // squared norm of 4 gives the factor 0.5.
  if (normalize_only)
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= m; ++j)
        if (i != j) O(i, j) = 0.0;
  farray<double, 1> e(m);
  cdiagh(m, O.data(), m, e.data(), W.data());
  for (int k = 1; k <= m; ++k) {
    // A zero or negative eigenvalue means that the functions are linearly dependent to working
    // accuracy, and the inverse square root does not exist.
    if (e(k) <= 0.0)
      errore("ortho_swfc", "overlap matrix of the atomic wavefunctions not positive", k);
    e(k) = 1.0 / std::sqrt(e(k));
  }
  // W e^(-1/2) W^+ is Hermitian, so one triangle is computed and the other follows by conjugation.
  // This symmetric form treats all functions alike, unlike a step-by-step orthogonalization that
  // depends on their order.
  for (int i = 1; i <= m; ++i)
    for (int j = i; j <= m; ++j) {
      cplx s = 0.0;
      for (int k = 1; k <= m; ++k) s += e(k) * W(i, k) * std::conj(W(j, k));
      Oinv(i, j) = s;
      Oinv(j, i) = std::conj(s);
    }
  // swfc <- swfc O^(-1/2), one product over all rows.
  farray<cplx, 2> work(rows, m);
  // The product needs a separate target, since zgemm must not write over its input.
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows), m, m, &one,
              swfc.data(), static_cast<int>(rows), Oinv.data(), m, &zero, work.data(),
              static_cast<int>(rows));
  std::copy_n(work.data(), rows * m, swfc.data());
}

// After the loop basis::swfcatom holds the functions of the last k point; those of the others have
// to be read from the buffer.
void orthoatwfc(bool orthonormalize) {
  const int nks = kpoint_set::nks, natw = band_set::natomwfc;
  const long rows = long(kpoint_basis::npwx) * noncollin_module::npol;
  farray<cplx, 2> wfcatom(rows, std::max(natw, 1));
  auto& swfc = basis::swfcatom;
  // More columns than needed are accepted, but the row count must match exactly because it is the
  // stride between columns. The record saved below covers just the first natw columns.
  if (swfc.extent(1) != rows || swfc.extent(2) < natw) swfc.allocate(rows, std::max(natw, 1));
  becp_scope scope;
  const auto& buf = work_buffers::satwfc;
  for (int ik = 1; ik <= nks; ++ik) {
    atomic_wavefunctions(ik, wfcatom);
    apply_s(ik, wfcatom, swfc);
    if (orthonormalize) ortho_swfc(kpoint_set::ngk(ik), false, natw, wfcatom.view(), swfc.view());
    buffers::save_buffer(std::span<const cplx>(swfc.data(), static_cast<std::size_t>(rows * natw)),
                         buf.nword, buf.unit, ik);
  }
}

std::string hub_file_name() {
  return std::string(trim_trailing(io_files::wfc_dir)) +
         std::string(trim_trailing(io_files::prefix)) + "." + work_buffers::hub.extension +
         std::string(trim_trailing(io_files::proc_suffix));
}

void read_hub_projectors(int ik, fview<cplx, 2> wfcU) {
  const auto& hub = work_buffers::hub;
  const long nword = long(kpoint_basis::npwx) * noncollin_module::npol * ldaU::nwfc_hub;
  // Both sizes are checked before the read, which fills exactly nword elements of wfcU from its
  // start.
  if (hub.nword != nword)
    errore("read_hub_projectors", "the hub buffer was opened for another record length", 1);
  if (wfcU.extent(1) * wfcU.extent(2) < nword)
    errore("read_hub_projectors", "projector array smaller than a record", 1);
  buffers::get_buffer(std::span<cplx>(wfcU.data(), static_cast<std::size_t>(nword)), nword,
                      hub.unit, ik);
}

namespace {

// The "hub" buffer is held in memory with records 1..nks already there (read or stored
// earlier in this run).
bool hub_records_in_memory(int nks, farray<cplx, 2>& wfcU) {
  // Tests presence by reading each record, with wfcU as scratch space, so its former contents are
  // lost even when the answer is false.
  const auto& hub = work_buffers::hub;
  if (buiol::buiol_check_unit(hub.unit) <= 0) return false;
  for (int ik = 1; ik <= nks; ++ik)
    if (buiol::buiol_read_record(hub.unit, hub.nword, ik,
                                 std::span<cplx>(wfcU.data(), wfcU.size())) != 0)
      return false;
  return true;
}

// The file of an earlier run must hold whole records of this run's length: direct-access
// records carry no header, and records of another cut-off or Hubbard set would otherwise be
// read as shifted data. A missing file or record is left to the read of the buffer.
void check_hub_file() {
  // A record takes 16 bytes per complex number: with nword = 1000 a file of 48000 bytes holds
  // three records, while 50000 bytes stop the run. When the size cannot be obtained ec is set and
  // the value in bytes has no meaning, so ec is tested first.
  const std::string name = hub_file_name();
  std::error_code ec;
  const auto bytes = static_cast<long long>(std::filesystem::file_size(name, ec));
  const long long record = 16LL * work_buffers::hub.nword;
  if (!ec && record > 0 && bytes % record != 0)
    errore("orthoatwfc", "Hubbard projector file holds records of another length: " + name, 1);
}

}  // namespace

void orthouwfc() {
  const std::string kind(trim_trailing(ldaU::u_projection));
  const int nks = kpoint_set::nks;
  const auto& hub = work_buffers::hub;
  auto& wfcU = basis::wfcU;
  bool loewdin = false, normalize_only = false;
  // No projector array is filled here: new_ns forms these projections from the beta functions and
  // q_ae.
  if (kind == "pseudo") {
    say("Beta functions used for LDA+U Projector");
    return;
  } else if (kind == "file") {
    say("LDA+U Projector read from file ");
    const long rows = long(kpoint_basis::npwx) * noncollin_module::npol;
    if (wfcU.extent(1) != rows || wfcU.extent(2) != std::max(ldaU::nwfc_hub, 1))
      wfcU.allocate(rows, std::max(ldaU::nwfc_hub, 1));
    // The file is inspected only when the records are not already in memory.
    if (!hub_records_in_memory(nks, wfcU)) check_hub_file();
    // Every record is read once (a missing one stops here); with one k
    // point the projectors stay in wfcU, with several they are read again per k point.
    for (int ik = nks; ik >= 1; --ik) read_hub_projectors(ik, wfcU.view());
    // Reading from nks down to 1 leaves the first record in wfcU, which is the one needed with a
    // single k point.
    return;
  } else if (kind == "atomic") {
    say("Atomic wfc used for LDA+U Projector are NOT orthogonalized");
  } else if (kind == "ortho-atomic") {
    say("Atomic wfc used for LDA+U Projector are orthogonalized");
    loewdin = true;
  } else if (kind == "norm-atomic") {
    say("Atomic wfc used for LDA+U Projector are normalized but NOT orthogonalized");
    // Normalization goes through ortho_swfc as well, with the off-diagonal overlaps dropped, so
    // both flags are set.
    loewdin = normalize_only = true;
  } else {
    listio::writel(io_roles.out_unit, "U_projection_type =", fixed_text(ldaU::u_projection, 30));
    errore("orthoatwfc", " this U_projection_type is not valid", 1);
  }
  // ortho_swfc adds up the overlap over the stored plane waves, and a Gamma-only run stores just
  // half of them.
  if (loewdin && control_flags::gamma_only)
    errore("orthoatwfc", "Gamma-only calculation for this case not implemented", 1);

  const int natw = band_set::natomwfc;
  const long rows = long(kpoint_basis::npwx) * noncollin_module::npol;
  if (wfcU.extent(1) != rows || wfcU.extent(2) != ldaU::nwfc_hub)
    wfcU.allocate(rows, std::max(ldaU::nwfc_hub, 1));
  farray<cplx, 2> wfcatom(rows, std::max(natw, 1)), swfc(rows, std::max(natw, 1));
  becp_scope scope;
  for (int ik = 1; ik <= nks; ++ik) {
    atomic_wavefunctions(ik, wfcatom);
    apply_s(ik, wfcatom, swfc);
    // All atomic wavefunctions take part in the orthogonalization and the Hubbard columns are
    // picked out afterwards; copying first would leave them overlapping with the other shells.
    if (loewdin) ortho_swfc(kpoint_set::ngk(ik), normalize_only, natw, wfcatom.view(), swfc.view());
    // The stored projectors already contain S, so the occupation code can take plain scalar
    // products with the bands.
    copy_u_wfc(swfc.view(), noncollin_module::noncolin);
    // With one k point wfcU itself keeps the projectors, and new_ns and new_ns_nc skip the read
    // under the same condition.
    if (nks > 1)
      buffers::save_buffer(std::span<const cplx>(wfcU.data(), wfcU.size()), hub.nword, hub.unit,
                           ik);
  }
}

// Writes each shell as 2l + 1 spin-up columns followed by 2l + 1 spin-down columns, atom by atom,
// the layout that offset_atom_wfc counts and copy_u_wfc relies on. Radial factors are computed per
// species; the phase factors depend on the atom.
void atomic_wfc_nc_updown(int ik, fview<cplx, 2> wfcatom) {
  namespace up = uspp_param;
  start_clock("atomic_wfc");
  const int ntyp = ions_base::nsp, natomwfc = band_set::natomwfc;
  const int npw = kpoint_set::ngk(ik);
  const long npwx = wfcatom.extent(1) / 2;
  if (npwx < npw || wfcatom.extent(2) < natomwfc)
    errore("atomic_wfc_nc_updown", "wfcatom smaller than the atomic wavefunctions", 1);

  int lmax_wfc = 0, nwfcm = 1;
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& upf = up::upf(nt);
    nwfcm = std::max(nwfcm, upf.number_of_wfc);
    for (int nb = 1; nb <= upf.number_of_wfc; ++nb) lmax_wfc = std::max(lmax_wfc, upf.lchi(nb));
  }
  // Number of spherical harmonics up to lmax_wfc, for example 9 for l = 2.
  const int lmax2 = (lmax_wfc + 1) * (lmax_wfc + 1);
  // Keeps the work arrays nonempty on a process without plane waves.
  const int rows = std::max(npw, 1);
  const double xk[3] = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
  farray<double, 2> gk(3, rows), ylm(rows, lmax2);
  farray<double, 1> qg(rows);
  for (int ig = 1; ig <= npw; ++ig) {
    const int ng = kpoint_set::igk_k(ig, ik);
    for (int c = 1; c <= 3; ++c) gk(c, ig) = xk[c - 1] + gvect::g(c, ng);
    qg(ig) = gk(1, ig) * gk(1, ig) + gk(2, ig) * gk(2, ig) + gk(3, ig) * gk(3, ig);
  }
  ylmr2(lmax2, npw, gk.view(), qg.view(), ylm.view());
  // ylmr2 takes the squared length in units of tpiba, so the root and the change to bohr^-1 for
  // the table have to come after it.
  for (int ig = 1; ig <= npw; ++ig) qg(ig) = std::sqrt(qg(ig)) * cell_base::tpiba;

  // Radial factors of every species once, for all atoms.
  farray<double, 3> chiq(rows, nwfcm, std::max(ntyp, 1));
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& upf = up::upf(nt);
    for (int nb = 1; nb <= upf.number_of_wfc; ++nb) {
      if (upf.oc(nb) < 0.0) continue;
      for (int ig = 1; ig <= npw; ++ig) chiq(ig, nb, nt) = interpolate_tab_at(qg(ig), nb, nt);
    }
  }

  // Clears the whole array, since the loops below leave the other spin half and the padding beyond
  // npw untouched and ortho_swfc sums over all rows.
  std::fill(wfcatom.data(), wfcatom.data() + wfcatom.size(), cplx(0.0));
  farray<cplx, 1> sk(rows);
  farray<double, 1> chi(rows);
  int n = 0;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const double arg = 2.0 * std::numbers::pi *
                       (xk[0] * ions_base::tau(1, na) + xk[1] * ions_base::tau(2, na) +
                        xk[2] * ions_base::tau(3, na));
    const cplx kphase = std::polar(1.0, -arg);
    for (int ig = 1; ig <= npw; ++ig) {
      const int ng = kpoint_set::igk_k(ig, ik);
      // exp(-i (k + G) tau) is the k phase times three tabulated factors, one per Miller index,
      // which avoids an exponential for each plane wave.
      sk(ig) = kphase * gvect::eigts1(gvect::mill(1, ng), na) *
               gvect::eigts2(gvect::mill(2, ng), na) * gvect::eigts3(gvect::mill(3, ng), na);
    }
    const auto& upf = up::upf(nt);
    for (int nb = 1; nb <= upf.number_of_wfc; ++nb) {
      if (upf.oc(nb) < 0.0) continue;
      const int l = upf.lchi(nb);
      for (int ig = 1; ig <= npw; ++ig) chi(ig) = chiq(ig, nb, nt);
      if (upf.has_so) {
        const double j = upf.jchi(nb);
        if (std::abs(j - l + 0.5) < 1.0e-4) continue;  // folded into its j = l + 1/2 partner
        // For l = 0 only j = 1/2 exists, so there is nothing to average.
        if (l > 0) {
          int partner = 0;
          for (int nc = 1; nc <= upf.number_of_wfc && partner == 0; ++nc)
            if (upf.lchi(nc) == l && upf.oc(nc) >= 0.0 && std::abs(upf.jchi(nc) - l + 0.5) < 1.0e-4)
              partner = nc;
          if (partner == 0)
            errore("atomic_wfc_nc_updown", "no j = l - 1/2 wavefunction to average with", nb);
          // The two radial functions are weighted by their numbers of states, 2l + 2 and 2l, which
          // reduces to l + 1 and l: for l = 2 the weights are 3/5 and 2/5.
          for (int ig = 1; ig <= npw; ++ig)
            chi(ig) = (chiq(ig, nb, nt) * (l + 1.0) + chiq(ig, partner, nt) * l) / (2.0 * l + 1.0);
        }
      }
      const int nm = 2 * l + 1;
      for (int m = 1; m <= nm; ++m) {
        // Checked before the write, as column n + m + nm is the furthest one touched in this pass.
        if (n + m + nm > natomwfc) errore("atomic_wfc_nc", "internal error: too many wfcs", 1);
        // Harmonics are numbered through all l in turn, so the five of l = 2 are 5 to 9.
        const int lm = l * l + m;
        for (int ig = 1; ig <= npw; ++ig) {
          const cplx a = sk(ig) * ylm(ig, lm) * chi(ig);
          // The same spatial function goes into the upper half of one column and the lower half of
          // another. With n = 2 and a d shell, columns 3 to 7 are spin up and 8 to 12 spin down.
          wfcatom(ig, n + m) = a;
          wfcatom(npwx + ig, n + m + nm) = a;
        }
      }
      n += 2 * nm;
    }
  }
  // Too few columns would leave zero functions in the set, and their overlap matrix would be
  // singular in ortho_swfc.
  if (n != natomwfc) errore("atomic_wfc_nc_updown", "internal error: some wfcs were lost ", 1);
  stop_clock("atomic_wfc");
}

}  // namespace sorvane
