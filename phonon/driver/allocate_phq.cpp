/*
 * Creates and frees the module-level arrays of a phonon run, in groups with different lifetimes.
 * The arrays of a q point take their sizes from the ground state, the qpoint counts and the option
 * switches, so those must be set first, and they must be freed before the next q point creates
 * them again. Their release covers more than their creation, because other stages add arrays for
 * the same q point. The representation matrices are freed with them, while the choice of
 * representations and atoms has its own pair of calls and outlives the q point.
 */
#include "phonon/driver/allocate_phq.hpp"

#include <string>
#include <string_view>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

// Creates a zeroed array; one that still exists is a fault of the caller's sequence.
template <class A, class... D>
void create(std::string_view routine, A& a, std::string_view name, D... dims) {
  // The test comes before allocate, so an array left over from an earlier q point is reported by
  // name.
  if (a.allocated()) errore(routine, std::string(name) + " is already allocated", 1);
  // A plain int n stands for the bounds 1..n, while an fbounds argument keeps its own lower bound,
  // which allocate_part uses for arrays that start at 0.
  a.allocate(fbounds(dims)...);
}

// The fold frees the arrays from left to right. Callers also pass arrays that some runs do not
// create, such as the ultrasoft ones, so deallocate has to accept an array that does not exist.
template <class... A>
void release(A&... a) {
  (a.deallocate(), ...);
}

}  // namespace

void allocate_phq() {
  constexpr std::string_view r = "allocate_phq";
  const int nat = ions_base::nat, ntyp = ions_base::nsp, nmodes = 3 * nat;
  const int nbnd = band_set::nbnd, nksq = qpoint::nksq;
  // The spinor components of a band share one column: npwx = 500 with npol = 2 gives 1000 rows.
  const int npwx_npol = kpoint_basis::npwx * noncollin_module::npol;
  const int nspin = spin_layout::nspin, ndc = spin_layout::nspin_mag;
  const int npol = noncollin_module::npol;
  // Symmetric projector pairs are stored packed, ih <= jh only: nhm = 8 gives 8 * 9 / 2 = 36
  // entries instead of 64.
  const int nhm = uspp_param::nh_max, nhm2 = nhm * (nhm + 1) / 2;

  // The k+q bands and plane waves: at q = 0 those of k themselves.
  if (eqv::evc_kq != nullptr) errore(r, "evc_kq is already allocated", 1);
  if (eqv::igkq != nullptr) errore(r, "igkq is already allocated", 1);
  if (qpoint::lgamma) {
    // Nothing is copied here, so a write through evc_kq at q = 0 changes evc itself. The two
    // storage arrays stay unallocated in this case.
    eqv::evc_kq = &wavefunctions_module::evc;
    eqv::igkq = &kpoint_basis::igk;
  } else {
    create(r, eqv::evc_kq_storage, "evc_kq", npwx_npol, nbnd);
    create(r, eqv::igkq_storage, "igkq", kpoint_basis::npwx);
    eqv::evc_kq = &eqv::evc_kq_storage;
    eqv::igkq = &eqv::igkq_storage;
  }
  create(r, eqv::dvpsi, "dvpsi", npwx_npol, nbnd);
  create(r, eqv::dpsi, "dpsi", npwx_npol, nbnd);
  create(r, eqv::vlocq, "vlocq", gvect::ngm, ntyp);
  create(r, eqv::dmuxc, "dmuxc", fft_base::dfft_dense.nnr, ndc, ndc);
  create(r, eqv::eprec, "eprec", nbnd, nksq);
  create(r, qpoint::eigqts, "eigqts", nat);
  create(r, modes::rtau, "rtau", 3, 48, nat);
  create(r, modes::u, "u", nmodes, nmodes);
  create(r, dynmat::dyn_rec, "dyn_rec", nmodes, nmodes);
  create(r, dynmat::dyn, "dyn", nmodes, nmodes);
  create(r, dynmat::dyn00, "dyn00", nmodes, nmodes);
  create(r, dynmat::w2, "w2", nmodes);
  create(r, modes::name_rap_mode, "name_rap_mode", nmodes);
  create(r, modes::num_rap_mode, "num_rap_mode", nmodes);
  create(r, modes::npert, "npert", nmodes);
  create(r, qpoint::xk_col, "xk_col", 3, kpoint_set::nkstot);
  create(r, freq_ph::polar, "polar", 3, 3, freq_ph::nfreq);
  create(r, efield_mod::zstareu, "zstareu", 3, 3, nat);
  create(r, efield_mod::zstareu0, "zstareu0", 3, nmodes);
  create(r, efield_mod::zstarue, "zstarue", 3, nat, 3);
  create(r, efield_mod::zstarue0, "zstarue0", nmodes, 3);
  create(r, efield_mod::zstarue0_rec, "zstarue0_rec", nmodes, 3);
  // Each label starts as 15 blanks, the padded form in which texts are held, rather than as an
  // empty string.
  for (std::string& s : modes::name_rap_mode) s = std::string(ph_lengths::rap_name, ' ');

  if (uspp::okvan) {
    create(r, phus::int1, "int1", nhm, nhm, 3, nat, ndc);
    create(r, phus::int2, "int2", nhm, nhm, 3, nat, nat);
    if (paw_variables::paw_enabled)
      create(r, phus::becsumort, "becsumort", nhm2, nat, nspin, nmodes);
    create(r, phus::int4, "int4", nhm2, 3, 3, nat, ndc);
    create(r, phus::int5, "int5", nhm2, 3, 3, nat, nat);
    create(r, phus::dpqq, "dpqq", nhm, nhm, 3, ntyp);
    // int1_nc and int4_nc run over nspin components, where int1 and int4 have ndc. becsum_nc and
    // alphasum_nc hold npol x npol spinor sums instead, which the spin-orbit transforms turn into
    // charge and magnetization components.
    if (noncollin_module::noncolin) {
      create(r, phus::int1_nc, "int1_nc", nhm, nhm, 3, nat, nspin);
      create(r, phus::int4_nc, "int4_nc", nhm, nhm, 3, 3, nat, nspin);
      create(r, phus::becsum_nc, "becsum_nc", nhm2, nat, npol, npol);
      create(r, phus::alphasum_nc, "alphasum_nc", nhm2, 3, nat, npol, npol);
      if (noncollin_module::lspinorb) {
        create(r, phus::int2_so, "int2_so", nhm, nhm, 3, nat, nat, nspin);
        create(r, phus::int5_so, "int5_so", nhm, nhm, 3, 3, nat, nat, nspin);
        create(r, phus::dpqq_so, "dpqq_so", nhm, nhm, nspin, 3, ntyp);
      }
    }
    create(r, phus::alphasum, "alphasum", nhm2, 3, nat, ndc);
    create(r, units_ph::this_dvkb3_is_on_file, "this_dvkb3_is_on_file", nksq);
  }
  create(r, units_ph::this_pcxpsi_is_on_file, "this_pcxpsi_is_on_file", nksq, 3);

  // These are arrays of bec_type, so creation has two levels: first the container, then the nkb by
  // nbnd contents of each element.
  create(r, phus::becp1, "becp1", nksq);
  create(r, phus::alphap, "alphap", 3, nksq);
  for (int ik = 1; ik <= nksq; ++ik) {
    becmod::allocate_bec_type(uspp::nkb, nbnd, phus::becp1(ik));
    for (int ipol = 1; ipol <= 3; ++ipol)
      becmod::allocate_bec_type(uspp::nkb, nbnd, phus::alphap(ipol, ik));
  }
  if (becmod::is_allocated_bec_type(phus::bec_work)) errore(r, "bec_work is already allocated", 1);
  becmod::allocate_bec_type(uspp::nkb, nbnd, phus::bec_work);
  if (el_phon::elph) create(r, el_phon::el_ph_mat, "el_ph_mat", nbnd, nbnd, nksq, nmodes);
  create(r, ramanm::ramtns, "ramtns", 3, 3, 3, nat);
}

void deallocate_phq() {
  release(ramanm::ramtns);
  // At q = 0 the k+q arrays are evc and igk themselves: only let go of them.
  eqv::evc_kq = nullptr;
  // allocate_phq also tests these pointers, so one left set would stop the next q point with an
  // error.
  eqv::igkq = nullptr;
  release(eqv::evc_kq_storage, eqv::igkq_storage);
  release(eqv::dvpsi, eqv::dpsi, eqv::vlocq, eqv::dmuxc, eqv::eprec, qpoint::ikks, qpoint::ikqs,
          qpoint::eigqts, modes::rtau, modes::u, modes::name_rap_mode, modes::num_rap_mode,
          dynmat::dyn, dynmat::dyn_rec, dynmat::dyn00, dynmat::w2, qpoint::xk_col, freq_ph::polar);
  deallocate_pert();
  release(modes::npert, efield_mod::zstareu, efield_mod::zstareu0, efield_mod::zstarue,
          efield_mod::zstarue0, efield_mod::zstarue0_rec);
  release(phus::int1, phus::int2, phus::int3, phus::int3_paw, phus::int4, phus::int5, phus::dpqq,
          phus::int1_nc, phus::int3_nc, phus::int4_nc, phus::becsum_nc, phus::becsumort,
          phus::alphasum_nc, phus::int2_so, phus::int5_so, phus::dpqq_so, phus::alphasum,
          units_ph::this_dvkb3_is_on_file, units_ph::this_pcxpsi_is_on_file);
  // The contents of each element go before the container that holds them, and the test keeps the
  // loop away from an array that was not created.
  if (phus::alphap.allocated()) {
    for (becmod::bec_type& b : phus::alphap) becmod::deallocate_bec_type(b);
    phus::alphap.deallocate();
  }
  if (phus::becp1.allocated()) {
    for (becmod::bec_type& b : phus::becp1) becmod::deallocate_bec_type(b);
    phus::becp1.deallocate();
  }
  becmod::deallocate_bec_type(phus::bec_work);
  release(el_phon::el_ph_mat, modes::m_loc, nlcc_ph::drc);
  release(gc_lr::dvxc_rr, gc_lr::dvxc_sr, gc_lr::dvxc_ss, gc_lr::dvxc_s, gc_lr::grho, gc_lr::segni,
          gc_lr::vsgga);
  release(modes::has_equivalent, modes::with_symmetry, modes::n_equiv_atoms, modes::equiv_atoms);
}

void allocate_part(int nat) {
  constexpr std::string_view r = "allocate_part";
  // Index 0 is a valid entry next to the representations, so nat = 2 gives seven flags, 0 to 6.
  // prepare_q also starts its scan at 0 when start_irr is 0.
  create(r, partial::comp_irr, "comp_irr", fbounds{0, 3 * nat});
  create(r, partial::done_irr, "done_irr", fbounds{0, 3 * nat});
  if (el_phon::elph) {
    create(r, el_phon::comp_elph, "comp_elph", 3 * nat);
    create(r, el_phon::done_elph, "done_elph", 3 * nat);
  }
  create(r, partial::atomo, "atomo", nat);
}

void deallocate_part() {
  release(partial::comp_irr, partial::done_irr, el_phon::comp_elph, el_phon::done_elph,
          partial::atomo);
}

void allocate_pert() {
  // npertx must already hold the largest representation dimension of this q point: npertx = 3 and
  // nat = 2 give a rep_sym of 3 x 3 x 48 x 6.
  const int n = modes::npertx, nmodes = 3 * ions_base::nat;
  modes::rep_sym.allocate({1, n}, {1, n}, {1, 48}, {1, nmodes});
  modes::rep_sym_minus_q.allocate({1, n}, {1, n}, {1, nmodes});
}

void deallocate_pert() { release(modes::rep_sym, modes::rep_sym_minus_q); }

}  // namespace sorvane
