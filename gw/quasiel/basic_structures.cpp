/*
 * Gives the records their release operations and keeps the process-wide count of present arrays.
 * Almost all of them pass the record's array fields to one variadic helper, and each field lowers
 * the count only if it was present. A second call on the same record therefore changes nothing.
 * The scalar fields keep their old values, except that freeing a q_mat also clears its presence
 * flag.
 */
#include "gw/quasiel/basic_structures.hpp"

namespace sorvane::quasiel {

long& record_arrays_present() {
  // The function-local static starts at zero on first use, so static records in other translation
  // units can use it safely during initialization.
  static long count = 0;
  return count;
}

namespace {
// The comma fold releases the fields from left to right, and an absent field returns at once.
template <class... A>
void release(A&... a) {
  (a.release(), ...);
}
}  // namespace

// Initializing neither allocates nor zeroes anything; it has the same body as the free operation.
void initialize_memory_lanczos_chain(lanczos_chain& r) { release(r.o_mat, r.diag, r.offdiag); }
void free_memory_lanczos_chain(lanczos_chain& r) { release(r.o_mat, r.diag, r.offdiag); }
void initialize_memory_tt_mat_lanczos(tt_mat_lanczos& r) { release(r.tt_mat); }
void free_memory_tt_mat_lanczos(tt_mat_lanczos& r) { release(r.tt_mat); }
void initialize_memory_mat_lanczos_full(mat_lanczos_full& r) { release(r.f_mat); }
void free_memory_mat_lanczos_full(mat_lanczos_full& r) { release(r.f_mat); }
void initialize_memory_vt_mat_lanczos(vt_mat_lanczos& r) { release(r.vt_mat); }
void free_memory_vt_mat_lanczos(vt_mat_lanczos& r) { release(r.vt_mat); }
void initialize_memory_upper_states(upper_states& r) { release(r.ene); }
void free_memory_upper_states(upper_states& r) { release(r.ene); }
void initialize_memory_partial_occ(partial_occ& r) { release(r.f_occ, r.ppp); }
void free_memory_partial_occ(partial_occ& r) { release(r.f_occ, r.ppp); }
void initialize_memory_contour_terms(contour_terms& r) { release(r.cmat); }
void free_memory_contour_terms(contour_terms& r) { release(r.cmat); }
void initialize_memory_semicore(semicore& r) { release(r.en_sc, r.ppw); }
void free_memory_semicore(semicore& r) { release(r.en_sc, r.ppw); }
void initialize_memory_cprim_prod(cprim_prod& r) { release(r.cpmat); }
void free_cprim_prod(cprim_prod& r) { release(r.cpmat); }
void initialize_memory_full_prods(full_prods& r) { release(r.ene, r.gf); }
void free_memory_full_prods(full_prods& r) { release(r.ene, r.gf); }
void free_memory_head_epsilon(head_epsilon& r) {
  release(r.freqs, r.head, r.gzero, r.wing, r.wing_c);
}
void free_memory_wp_psi_cutoff_data(wp_psi_cutoff_data& r) { release(r.wpwp_psi); }
void free_memory_wp_psi_cutoff_index(wp_psi_cutoff_index& r) { release(r.index); }
void free_memory_v_pot_prim(v_pot_prim& r) { release(r.ij, r.vmat); }
void free_memory_wannier_u_prim(wannier_u_prim& r) { release(r.umat); }
void free_memory_wp_psi(wp_psi& r) { release(r.wwp); }
void free_memory_ortho_polaw(ortho_polaw& r) { release(r.on_mat); }
void free_v_pot(v_pot& r) { release(r.vmat); }
void free_wannier_p(wannier_p& r) { release(r.ij, r.overlap); }

// The loop is bounded by the vector's real size as well as numpw_para, so a count larger than wp
// cannot index past its end.
void free_q_mat(q_mat& r) {
  if (!r.wp_present) return;
  for (int k = 0; k < r.numpw_para && k < static_cast<int>(r.wp.size()); ++k)
    free_wannier_p(r.wp[k]);
  r.wp.clear();
  // clear keeps the capacity, so this asks for the vector's own storage to be given back too.
  r.wp.shrink_to_fit();
  r.wp_present = false;
}

void free_wannier_u(wannier_u& r) { release(r.ene, r.ene_xc, r.ene_hartree, r.umat); }

}  // namespace sorvane::quasiel
