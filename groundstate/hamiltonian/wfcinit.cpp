/*
 * Prepares the starting bands of a run. wfcinit opens the wavefunction buffer and settles whether
 * bands come from file or are generated; when they are generated here, it loads each k point,
 * calls init_wfc and saves the result where needed. init_wfc assembles atomic and random vectors,
 * then rotates them in their subspace into nbnd bands in evc with eigenvalues in et. The starting
 * kind in control_flags, evc and becp are shared state, and the k point must be loaded before
 * init_wfc runs.
 */
#include "groundstate/hamiltonian/wfcinit.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <string>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/setup.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/atomic_wfc.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/diag_bands.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/rotate_wfc.hpp"
#include "groundstate/hubbard/orthoatwfc.hpp"
#include "numeric/gvect.hpp"
#include "numeric/random_numbers.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

std::string starting_kind() { return std::string(trim_trailing(control_flags::wfc_start)); }
// Matches both "atomic" and "atomic+random", but not "random" or "file".
bool is_atomic(const std::string& kind) { return kind.compare(0, 6, "atomic") == 0; }

std::span<cplx> evc_words(long nword) {
  auto& evc = wavefunctions_module::evc;
  if (evc.size() < static_cast<std::size_t>(nword))
    errore("wfcinit", "evc smaller than one record of the wavefunction buffer", 1);
  // evc may hold more than one record; the span is cut to exactly nword values.
  return {evc.data(), static_cast<std::size_t>(nword)};
}

// The saved bands of the pool's only k point into evc from the buffer's file on disk.
void read_saved_record(const work_buffers::buffer& wb) {
  // An open unit is read through the buffer layer. Otherwise the file is opened just for this read
  // and closed again, kept on disk.
  if (file_units::is_connected(wb.unit)) {
    buffers::get_buffer(evc_words(wb.nword), wb.nword, wb.unit, 1);
    return;
  }
  bool exists = false;
  // The record length counts reals, two per complex word: nword = 8000 gives 16000.
  io_files::diropn(wb.unit, "wfc", static_cast<int>(2 * wb.nword), exists);
  io_files::davcio(evc_words(wb.nword), static_cast<int>(2 * wb.nword), wb.unit, 1, -1);
  file_units::close(wb.unit, "keep");
}

// With 4 atomic functions and 10 bands the text names 4 atomic and 6 random ones. "atomic+random"
// without any atomic function is reported as random.
void report_start(const std::string& kind) {
  const int out = io_roles.out_unit;
  const int na = band_set::natomwfc, nb = band_set::nbnd;
  if (kind == "atomic") {
    if (na >= nb)
      edit::writef(out, "(5X,'Starting wfc are ',I4,' atomic wfcs')", na);
    else
      edit::writef(out, "(5X,'Starting wfc are ',I4,' atomic + ',I4,' random wfc')", na, nb - na);
  } else if (kind == "atomic+random" && na > 0) {
    if (na >= nb)
      edit::writef(out, "(5X,'Starting wfc are ',I4,' randomized atomic wfcs')", na);
    else
      edit::writef(out, "(5X,'Starting wfc are ',I4,' randomized atomic wfcs + ',I4,' random wfc')",
                   na, nb - na);
  } else {
    edit::writef(out, "(5X,'Starting wfc are random')");
  }
}

}  // namespace

void wfcinit() {
  namespace cf = control_flags;
  start_clock("wfcinit");
  // Orthonormalized for the Wannier projections, plain S phi for the one-atom occupations.
  if (exx_settings::use_wannier || band_set::one_atom_occupations)
    orthoatwfc(exx_settings::use_wannier);
  if (ldaU::lda_plus_u) orthouwfc();

  auto& wb = work_buffers::wfc;
  // Complex words in one k point's record: all nbnd columns of npwx*npol rows, spare rows
  // included.
  wb.nword = long(kpoint_basis::npwx) * band_set::nbnd * noncollin_module::npol;
  bool file_exists = false;
  // This must precede the choice below, which depends on whether the file was found.
  buffers::open_buffer(wb.unit, wb.extension, wb.nword, cf::disk_level, &file_exists);
  wb.opened = true;

  const int nks = kpoint_set::nks;
  std::string kind = starting_kind();
  if (kind == "file") {
    if (!file_exists) {
      if (setup_seam.pw_readfile("wave") != 0) {
        edit::writef(io_roles.out_unit, "(5X,'Cannot read wfc : file not found')");
        kind = "atomic+random";
        // init_wfc reads the kind again from control_flags, so the fallback has to be stored
        // there; a local change alone would leave it with "file", which it rejects.
        cf::wfc_start = fixed_text(kind, 30);
      } else if (nks == 1) {
        buffers::get_buffer(evc_words(wb.nword), wb.nword, wb.unit, 1);
      }
    } else if (nks == 1) {
      read_saved_record(wb);
    }
    if (kind == "file") edit::writef(io_roles.out_unit, "(5X,'Starting wfc from file')");
  }
  if (kind != "file") report_start(kind);

  // A band-structure run makes its starting bands inside its own k loop.
  if (!((cf::scf_run || berry_settings::lelfield) && kind != "file")) {
    stop_clock("wfcinit");
    return;
  }
  for (int ik = 1; ik <= nks; ++ik) {
    // init_wfc applies H and S through band_operators, so these must already be set to this k
    // point.
    band_operators::load_kpoint(ik);
    band_operators::load_hubbard_projectors(ik);
    init_wfc(ik);
    // With several k points the next pass overwrites evc, so each result is saved. A single k
    // point at disk_level 1 or below, without lelfield, stays in evc alone.
    if (nks > 1 || cf::disk_level > 1 || berry_settings::lelfield)
      buffers::save_buffer(evc_words(wb.nword), wb.nword, wb.unit, ik);
  }
  stop_clock("wfcinit");
}

void init_wfc(int ik) {
  namespace bs = band_set;
  using random_numbers::randy;
  const std::string kind = starting_kind();
  const int nbnd = bs::nbnd;
  int n_start = 0, n_atomic = 0;
  if (is_atomic(kind)) {
    // 4 atomic functions and 10 bands give 10 vectors, of which 5 to 10 are random. 12 atomic
    // functions and 10 bands keep all 12, and the rotation reduces them to 10.
    n_start = std::max(bs::natomwfc, nbnd);
    n_atomic = bs::natomwfc;
  } else if (kind == "random") {
    n_start = nbnd;
  } else {
    errore("init_wfc", "invalid value for startingwfc: " + kind, 1);
  }

  const int npwx = kpoint_basis::npwx, npol = noncollin_module::npol;
  const int ngk = kpoint_set::ngk(ik);
  auto& evc = wavefunctions_module::evc;
  if (evc.extent(1) != long(npwx) * npol || evc.extent(2) < nbnd)
    errore("init_wfc", "evc is not npwx npol rows by nbnd bands", 1);
  // More starting vectors than basis functions have a singular overlap: where the bands fit
  // the basis, the basis itself stands in for them (its rotation gives the exact bands).
  int local = 0;
  const int dim = band_basis_dimension(ngk, local);
  // For example, 12 starting vectors in a basis of 10 with 8 bands take this branch. With more
  // bands than basis functions the ordinary path continues.
  if (n_start > dim && nbnd <= dim) {
    farray<double, 1> eall(nbnd);
    diag_full_basis(npwx, ngk, nbnd, uspp::okvan, evc.data(), eall.data());
    for (int ibnd = 1; ibnd <= nbnd; ++ibnd) bs::et(ibnd, ik) = eall(ibnd);
    return;
  }
  farray<cplx, 3> wfcatom(npwx, npol, n_start);

  constexpr double tpi = 2.0 * std::numbers::pi;
  if (is_atomic(kind)) {
    atomic_wfc(ik, wfcatom.view());
    // Only when no random vectors complete the set are the atomic ones perturbed.
    if (kind == "atomic+random" && n_start == n_atomic)
      for (int ibnd = 1; ibnd <= n_atomic; ++ibnd)
        for (int ipol = 1; ipol <= npol; ++ipol)
          for (int ig = 1; ig <= ngk; ++ig) {
            // The two draws happen in this order, modulus first, which keeps the random sequence
            // reproducible. For rr up to 1 a coefficient changes by at most 5 percent.
            const double rr = randy(), arg = tpi * randy();
            wfcatom(ig, ipol, ibnd) *= 1.0 + 0.05 * cplx(rr * std::cos(arg), rr * std::sin(arg));
          }
  }
  // Random vectors, damped at large |k+G| like a kinetic preconditioner.
  const double xk[3] = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
  for (int ibnd = n_atomic + 1; ibnd <= n_start; ++ibnd)
    for (int ipol = 1; ipol <= npol; ++ipol) {
      // Rows beyond ngk must be cleared, because whole columns of npwx rows are passed on.
      for (int ig = 1; ig <= npwx; ++ig) wfcatom(ig, ipol, ibnd) = 0.0;
      for (int ig = 1; ig <= ngk; ++ig) {
        const double rr = randy(), arg = tpi * randy();
        const int ng = kpoint_set::igk_k(ig, ik);
        double kg2 = 0.0;
        for (int c = 1; c <= 3; ++c)
          kg2 += (xk[c - 1] + gvect::g(c, ng)) * (xk[c - 1] + gvect::g(c, ng));
        // The added 1 keeps the divisor positive at k+G = 0; at kg2 = 3 the amplitude falls to a
        // quarter.
        wfcatom(ig, ipol, ibnd) = cplx(rr * std::cos(arg), rr * std::sin(arg)) / (kg2 + 1.0);
      }
    }

  // Every band group starts from the first group's vectors.
  if (mp_bands::nbgrp > 1) {
    // With the other groups zeroed, the sum acts as a broadcast of the first group's vectors.
    if (mp_bands::bgrp_index != 0) wfcatom.fill(cplx(0.0));
    mp::mp_sum(wfcatom, mp_bands::bgrp_cross_comm);
  }

  farray<double, 1> etatom(n_start);
  // becp is made anew for n_start vectors, which can exceed nbnd, and is released at the end so
  // that this size does not persist.
  if (becmod::is_allocated_bec_type(becmod::becp)) becmod::deallocate_bec_type(becmod::becp);
  becmod::allocate_bec_type(uspp::nkb, n_start, becmod::becp, mp_bands::bgrp_comm);
  const bool lelfield = berry_settings::lelfield;
  // The flag is off only during the rotation. It must be restored, since wfcinit tests it again
  // when deciding whether to save.
  berry_settings::lelfield = false;
  rotate_wfc(npwx, ngk, n_start, gvect::first_nonzero_g, nbnd, wfcatom.data(), npol, uspp::okvan,
             evc.data(), etatom.data(), band_operators::h_psi, band_operators::s_psi);
  berry_settings::lelfield = lelfield;
  // etatom has n_start entries; the first nbnd are kept.
  for (int ibnd = 1; ibnd <= nbnd; ++ibnd) bs::et(ibnd, ik) = etatom(ibnd);
  becmod::deallocate_bec_type(becmod::becp);
}

}  // namespace sorvane
