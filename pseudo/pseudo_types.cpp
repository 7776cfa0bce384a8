/*
 * Puts a species record, together with its PAW part, back to a state without arrays, in two
 * strengths. The nullify functions drop the arrays and also reset the counts, flags and most other
 * scalars, which suits a record about to be filled; the deallocate functions drop the arrays and
 * leave the scalars alone. Both go through the same release steps, so an array added to a record
 * needs adding to one list here.
 */
#include "pseudo/pseudo_types.hpp"

namespace sorvane::pseudo_types {

namespace {

// Drops the record's reference to each array. With shared storage, "detaching" an array that
// belongs to the grid and "freeing" one the record owns are the same step: the storage lives as
// long as some holder refers to it.
void drop_arrays(pseudo_upf& u) {
  u.vnl.deallocate();
  u.cutoff_radius_index.deallocate();
  u.lll.deallocate();
  u.beta.deallocate();
  u.chi_label.deallocate();
  u.beta_label.deallocate();
  u.nchi.deallocate();
  u.lchi.deallocate();
  u.oc.deallocate();
  u.pseudo_energy.deallocate();
  u.chi_rcut.deallocate();
  u.chi_rcut_us.deallocate();
  u.chi.deallocate();
  u.rho_atom.deallocate();
  u.r.deallocate();
  u.rab.deallocate();
  u.core_charge.deallocate();
  u.vloc.deallocate();
  u.dij.deallocate();
  u.rinner.deallocate();
  u.qqq.deallocate();
  u.qfunc.deallocate();
  u.qfunc_by_l.deallocate();
  u.qfcoef.deallocate();
  u.ae_wfc.deallocate();
  u.ps_wfc.deallocate();
  u.nn.deallocate();
  u.rcut.deallocate();
  u.rcut_us.deallocate();
  u.jchi.deallocate();
  u.jjj.deallocate();
  u.core_orbital_n.deallocate();
  u.core_orbital_l.deallocate();
  u.core_orbital_label.deallocate();
  u.core_orbital.deallocate();
  u.gipaw_vlocal_ae.deallocate();
  u.gipaw_vlocal_ps.deallocate();
  u.valence_orbital_label.deallocate();
  u.valence_orbital_l.deallocate();
  u.gipaw_wfs_ae.deallocate();
  u.valence_orbital_rcut.deallocate();
  u.valence_orbital_rcut_us.deallocate();
  u.gipaw_wfs_ps.deallocate();
}

}  // namespace

void nullify_paw_in_upf(paw_in_upf& paw) {
  // This step touches arrays only, so the scalars and the shape text are reset one by one below.
  deallocate_paw_in_upf(paw);
  paw.cutoff_r = 0.0;
  paw.core_energy = 0.0;
  paw.cutoff_r_index = 0;
  paw.l_max_aug = 0;
  paw.shape = std::string(12, ' ');
}

void deallocate_paw_in_upf(paw_in_upf& paw) {
  paw.ae_nlcc.deallocate();
  paw.ae_products.deallocate();
  paw.ae_products_rel.deallocate();
  paw.ps_products.deallocate();
  paw.ae_wfc_rel.deallocate();
  paw.ae_vloc.deallocate();
  paw.occupations.deallocate();
  paw.multipoles.deallocate();
}

void nullify_pseudo_upf(pseudo_upf& u) {
  nullify_paw_in_upf(u.paw);
  drop_arrays(u);
  // The grid is not owned: clearing the pointer leaves the grid itself and its other users
  // unaffected.
  u.grid = nullptr;
  u.is_ultrasoft = u.is_coulomb = u.core_correction = u.is_paw = false;
  u.q_with_l = u.has_wfc = u.has_gipaw = u.paw_as_gipaw = false;
  u.z_valence = u.total_psenergy = u.wfc_cutoff = u.rho_cutoff = 0.0;
  u.xmin = u.rmax = u.zmesh = u.dx = u.rcloc = u.augmentation_epsilon = 0.0;
  u.l_max = u.l_max_rho = u.number_of_wfc = u.number_of_proj = u.kkbeta = 0;
  u.mesh_size = u.l_local = u.nqf = u.nqlc = 0;
  u.paw_data_format = u.gipaw_data_format = 0;
  u.number_of_core_orbitals = u.number_of_valence_orbitals = 0;
  u.functional = std::string(25, ' ');
  u.version = std::string(11, ' ');
}

// mesh_size, number_of_proj and the other counts survive this call, so afterwards they no longer
// describe the shapes of the arrays.
void deallocate_pseudo_upf(pseudo_upf& u) {
  deallocate_paw_in_upf(u.paw);
  drop_arrays(u);
  u.grid = nullptr;
}

}  // namespace sorvane::pseudo_types
