/*
 * Sizes, allocates and later releases the arrays that the response code shares, with different
 * sets for optical runs (eels false) and loss runs (eels true). lr_alloc_init first fixes the band
 * count, because most later extents depend on it, and then decides once whether the real-space
 * orbitals are held on task groups. That decision stays in tg_orbitals, which gamma_task_groups
 * reads whenever a band loop opens a scope. lr_dealloc tests several of the same run flags again,
 * so these must not change between the two calls.
 */
#include "tdresponse/library/lr_alloc.hpp"

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tdresponse/library/lr_exx_kernel.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {
namespace ls = lr_state;

void say(const char* line) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, "(a)", line);
}

// Set by lr_alloc_init and cleared by lr_dealloc. It tells which of tg_revc0 and revc0 exists, so
// it must not change while either is in use.
bool tg_orbitals = false;  // tg_revc0 in use
}  // namespace

bool lr_task_groups() { return tg_orbitals; }

// Both members are initialised before the body touches use_tg, so saved_ holds the caller's value.
// When on is false the switch stays as the caller had it; it is not turned off.
gamma_task_groups::gamma_task_groups() : on(tg_orbitals), saved_(fft_base::dffts.use_tg) {
  if (on) fft_base::dffts.use_tg = true;
}

gamma_task_groups::~gamma_task_groups() { fft_base::dffts.use_tg = saved_; }

// The switch is assigned in both cases, so an operation that cannot use the groups also turns off
// a switch left on. No earlier value is kept: a nested scope would leave the switch off for the
// rest of the outer one.
loss_task_groups::loss_task_groups() : on(mp_bands::ntask_groups > 1 && fft_base::dffts.ntg > 1) {
  fft_base::dffts.use_tg = on;
}

loss_task_groups::~loss_task_groups() { fft_base::dffts.use_tg = false; }

void lr_alloc_init() {
  const int o = io_roles.out_unit;
  const bool io = io_roles.image_io;
  if (ls::lr_verbosity > 5) say("<lr_alloc_init>");
  // A reference, not a copy: the assignment below cuts the band count for the whole program, and
  // the extents written with nbnd after it are the reduced ones.
  int& nbnd = band_set::nbnd;

  if (!ls::eels) {
    // The occupied count of the first k-point decides. With 20 bands read and 16 occupied,
    // nbnd_total becomes 20 and nbnd 16; with 16 of 16 both are 16. nbnd_total must be taken
    // before nbnd is overwritten.
    const int occupied = control_lr::nbnd_occ(1);
    if (nbnd <= occupied) {
      if (ls::davidson && io)
        edit::writef(o, "(/,5x,a)",
                     "No virtual states! To analyse the  property of transitions, it is suggested "
                     "to calculate some virtual states. ");
      ls::nbnd_total = nbnd;
    } else {
      if (!ls::davidson && io)
        edit::writef(o, "(/,5x,a)",
                     "Warning: There are virtual states in the input file, trying to disregard "
                     "in response calculation");
      ls::nbnd_total = nbnd;
      nbnd = occupied;
    }
  }
  const int npwx = kpoint_basis::npwx, npol = noncollin_module::npol;
  // Widened before the product, so that it is not formed in int.
  const long ld = static_cast<long>(npwx) * npol;
  const int nksq = qpoint::nksq, nks = kpoint_set::nks;
  const int nnr_s = fft_base::dffts.nnr, nnr = fft_base::dfft_dense.nnr;
  if (ls::lr_verbosity > 7 && io) {
    edit::writef(o, "(a,i15)", "NPWX=", npwx);
    edit::writef(o, "(a,i15)", "NBND=", nbnd);
    edit::writef(o, "(a,i15)", "NKS=", nks);
    edit::writef(o, "(a,i15)", "NRXX=", nnr);
    edit::writef(o, "(a,i15)", "NSPIN_MAG=", spin_layout::nspin_mag);
  }

  auto& evc = wavefunctions_module::evc;
  // An evc that already exists has the old band count. Its contents are dropped here, so the
  // orbitals have to be read afterwards.
  if (evc.allocated()) {
    evc.deallocate();
    evc.allocate(ld, nbnd);
  }

  lr_allocate(ls::evc0, "evc0", ld, nbnd, nksq);
  if (!ls::eels) lr_allocate(ls::sevc0, "sevc0", ld, nbnd, nks);

  // Virtual bands beyond the occupied ones, 4 in the case of 20 and 16. It is the second extent of
  // f, r and becp1_virt.
  const int extra = ls::nbnd_total - nbnd;
  if (ls::project || ls::davidson) {
    if (io) edit::writef(o, "(5x,\"Allocating \",i5,\" extra bands for projection\")", extra);
    lr_allocate(ls::f, "f", nbnd, extra, ls::n_ipol);
    lr_allocate(ls::r, "r", nbnd, extra, ls::n_ipol);
    lr_allocate(ls::chi, "chi", 3, 3);
  }

  // The last index separates the two vectors that a Lanczos chain carries side by side; lr_main
  // starts both from the same d0psi block.
  lr_allocate(ls::evc1_old, "evc1_old", ld, nbnd, nksq, 2);
  lr_allocate(ls::evc1, "evc1", ld, nbnd, nksq, 2);
  lr_allocate(ls::evc1_new, "evc1_new", ld, nbnd, nksq, 2);
  // Only one of the two is allocated, depending on pseudo_hermitian.
  if (ls::pseudo_hermitian)
    lr_allocate(ls::sevc1_new, "sevc1_new", ld, nbnd, nksq);
  else
    lr_allocate(ls::sevc1, "sevc1", ld, nbnd, nksq);

  // One block per polarization, kept for the whole run: each chain copies its start vector from
  // its own block.
  lr_allocate(ls::d0psi, "d0psi", ld, nbnd, nksq, ls::n_ipol);
  if (ls::eels) lr_allocate(ls::d0psi2, "d0psi2", ld, nbnd, nksq, ls::n_ipol);

  const auto& dffts = fft_base::dffts;
  // Evaluated once, from the switch as it stands now. With ntg = 4, 3 bands give false and 8 bands
  // give true.
  tg_orbitals = dffts.use_tg && dffts.ntg > 1 && nbnd >= dffts.ntg;
  if (tg_orbitals) {
    const long tg_size = static_cast<long>(dffts.tg_nnr) * dffts.ntg;
    lr_allocate(ls::tg_revc0, "tg_revc0", tg_size, nbnd, nksq);
    if (!realus::tg_psic_rs.allocated()) realus::tg_psic_rs.allocate(tg_size);
  } else if (!ls::eels) {
    // A loss run without task-group orbitals gets neither revc0 nor tg_revc0.
    lr_allocate(ls::revc0, "revc0", nnr_s, nbnd, nksq);
  }

  if (!ls::eels) {
    lr_allocate(ls::rho_1, "rho_1", nnr, spin_layout::nspin_mag);
    if (ls::charge_response == 1) {
      lr_allocate(ls::w_t_beta_store, "w_t_beta_store", ls::itermax_int);
      lr_allocate(ls::w_t_gamma_store, "w_t_gamma_store", ls::itermax_int);
      lr_allocate(ls::w_t_zeta_store, "w_t_zeta_store", ls::w_t_npol, ls::itermax_int);
      lr_allocate(ls::w_t, "w_t", ls::itermax_int);
    }
  } else {
    // evc_kq and igkq are pointers, aimed here at storage of their own; lr_dealloc has to reset
    // them when that storage goes.
    eqv::evc_kq_storage.deallocate();
    eqv::evc_kq_storage.allocate(ld, nbnd);
    eqv::evc_kq = &eqv::evc_kq_storage;
    lr_allocate(eqv::dpsi, "dpsi", ld, nbnd);
    lr_allocate(eqv::dvpsi, "dvpsi", ld, nbnd);
    eqv::igkq_storage.deallocate();
    eqv::igkq_storage.allocate(npwx);
    eqv::igkq = &eqv::igkq_storage;
    if (uspp::okvan) {
      const int nhm = uspp_param::nh_max, nat = ions_base::nat;
      lr_allocate(phus::int3, "int3", nhm, nhm, nat, spin_layout::nspin_mag, 1);
      if (noncollin_module::noncolin)
        lr_allocate(phus::int3_nc, "int3_nc", nhm, nhm, nat, spin_layout::nspin, 1);
    }
  }

  lr_allocate(eqv::dmuxc, "dmuxc", nnr, spin_layout::nspin, spin_layout::nspin);

  // The coefficients have one entry per iteration up to itermax, which is also the last step of
  // the loop in lr_main.
  lr_allocate(ls::alpha_store, "alpha_store", ls::n_ipol, ls::itermax);
  lr_allocate(ls::beta_store, "beta_store", ls::n_ipol, ls::itermax);
  lr_allocate(ls::gamma_store, "gamma_store", ls::n_ipol, ls::itermax);
  lr_allocate(ls::zeta_store, "zeta_store", ls::n_ipol, ls::n_ipol, ls::itermax);

  const int nkb = uspp::nkb;
  // Without projectors becp is left alone. Optical runs use its real part r, loss runs its complex
  // part k.
  if (nkb > 0) {
    auto& becp = becmod::becp;
    if (!ls::eels) {
      if (!becp.r.allocated()) becmod::allocate_bec_type(nkb, nbnd, becp);
      becp.r = 0.0;
      lr_allocate(ls::becp_1, "becp_1", nkb, nbnd);
      if (ls::project || ls::davidson) lr_allocate(ls::becp1_virt, "becp1_virt", nkb, extra);
    } else {
      if (!becp.k.allocated()) becmod::allocate_bec_type(nkb, nbnd, becp);
      becp.k = becmod::cplx(0.0, 0.0);
    }
  }
}

void lr_dealloc() {
  if (ls::lr_verbosity > 5) say("<lr_dealloc>");
  lr_release(ls::evc0), lr_release(ls::sevc0), lr_release(ls::evc1_old), lr_release(ls::evc1);
  lr_release(ls::evc1_new), lr_release(ls::sevc1_new), lr_release(ls::sevc1);
  lr_release(ls::d0psi), lr_release(ls::d0psi2), lr_release(ls::tg_revc0), lr_release(ls::revc0);
  // Reset with the arrays it describes, so that the flag does not outlive tg_revc0.
  tg_orbitals = false;
  lr_release(ls::bbg), lr_release(ls::bbk);
  ls::sm1_first_call = true;
  // With project set, f and r must exist and go through the strict release. A davidson run without
  // project allocates them too and relies on the plain release that follows.
  if (ls::project) {
    lr_release_strictly(ls::f, "f");
    lr_release_strictly(ls::r, "r");
  }
  lr_release(ls::f), lr_release(ls::r);
  lr_release(ls::rho_1), lr_release(eqv::dmuxc);
  kpoint_set::igk_k.deallocate();
  kpoint_set::ngk.deallocate();
  lr_release(qpoint::ikqs), lr_release(qpoint::ikks), lr_release(eqv::dpsi);
  lr_release(eqv::dvpsi), lr_release(qpoint::eigqts), lr_release(phus::int3);
  lr_release(phus::int3_nc);
  if (ls::eels) {
    // The pointers are cleared together with the storage, as they would otherwise refer to
    // released arrays.
    eqv::evc_kq_storage.deallocate();
    eqv::igkq_storage.deallocate();
    eqv::evc_kq = nullptr;
    eqv::igkq = nullptr;
  }
  if (phus::becp1.allocated()) {
    // Each element owns arrays of its own, which are released before the array that holds the
    // elements.
    for (long i = 1; i <= static_cast<long>(phus::becp1.size()); ++i)
      becmod::deallocate_bec_type(phus::becp1(i));
    phus::becp1.deallocate();
  }
  lr_release(ls::alpha_store), lr_release(ls::beta_store), lr_release(ls::gamma_store);
  lr_release(ls::zeta_store), lr_release(ls::w_t_beta_store), lr_release(ls::w_t_gamma_store);
  lr_release(ls::w_t_zeta_store), lr_release(ls::chi), lr_release(ls::evc0_virt);
  lr_release(ls::sevc0_virt);
  lr_release(ls::w_t), lr_release(ls::rho_1_tot_im), lr_release(ls::rho_1_tot);
  lr_release(ls::cube_save);
  if (ls::lr_exx) lr_exx_kernel::lr_exx_dealloc();
  // These conditions mirror the allocation of becp_1 and becp1_virt. The strict releases need nkb,
  // eels, project and davidson to be as they were in lr_alloc_init.
  if (uspp::nkb > 0) {
    becmod::deallocate_bec_type(becmod::becp);
    if (!ls::eels) {
      lr_release_strictly(ls::becp_1, "becp_1");
      if (ls::project || ls::davidson) lr_release_strictly(ls::becp1_virt, "becp1_virt");
    }
  }
}

}  // namespace sorvane
