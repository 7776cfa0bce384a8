// One species' pseudopotential in memory, whatever format it was read from, with its PAW data.
//
// Energies in Ry, lengths in bohr. beta and chi hold r times the radial function. Radial arrays
// run over the mesh points 1..mesh_size. Texts are blank-padded to the length noted. Array
// members are held by reference (shared_array): assigning a record shares its arrays with the
// copy; deallocate_pseudo_upf drops the record's references.
//
// Counts used for the shapes: np = number_of_proj, nw = number_of_wfc, npair = np (np + 1) / 2,
// lq = 2 l_max, nc = number_of_core_orbitals, nv = number_of_valence_orbitals.
#pragma once

#include <string>

#include "pseudo/radial_grids.hpp"
#include "pseudo/shared_array.hpp"

namespace sorvane::pseudo_types {

// The range of a file's l_max: -1 for a file without projectors (local potential only), at
// most 3, the largest angular momentum of a projector the tables hold.
inline constexpr int l_max_lowest = -1;
inline constexpr int l_max_highest = 3;

struct paw_in_upf {
  shared_array<double, 1> ae_nlcc;  // (mesh) all-electron core charge
  shared_array<double, 3>
      ae_products;  // (mesh, np, np) ae_wfc(r,i) ae_wfc(r,j), 0 past cutoff_r_index
  shared_array<double, 3> ae_products_rel;  // (mesh, np, np) products of ae_wfc_rel
  shared_array<double, 3>
      ps_products;  // (mesh, np, np) ps_wfc(r,i) ps_wfc(r,j), 0 past cutoff_r_index
  shared_array<double, 2> ae_wfc_rel;   // (mesh, np) small components of ae_wfc
  shared_array<double, 1> ae_vloc;      // (mesh) all-electron local potential
  shared_array<double, 1> occupations;  // (np) starting occupation of each channel
  shared_array<double, 3> multipoles;   // (np, np, 0:lq) of the ae - ps product differences
  double cutoff_r = 0.0;                // augmentation sphere radius
  int cutoff_r_index = 0;               // its mesh index
  int l_max_aug = 0;
  double core_energy = 0.0;  // Ry
  std::string shape = std::string(12, ' ');
};

struct pseudo_upf {
  std::string generated = std::string(80, ' ');
  std::string author = std::string(80, ' ');
  std::string date = std::string(80, ' ');
  std::string comment = std::string(80, ' ');
  std::string element = std::string(2, ' ');
  std::string pseudo_type = std::string(20, ' ');  // "NC", "SL", "US", "PAW", "1/r"
  std::string relativistic = std::string(6, ' ');  // "no", "scalar", "full"
  bool is_ultrasoft = false;
  bool is_coulomb = false;
  bool core_correction = false;
  bool analytic_gth = false;
  std::string functional = std::string(25, ' ');
  double z_valence = 0.0;
  double total_psenergy = 0.0;  // Ry
  double wfc_cutoff = 0.0;      // Ry
  double rho_cutoff = 0.0;      // Ry
  std::string version = std::string(11, ' ');
  int l_max = 0;
  int l_max_rho = 0;
  shared_array<double, 3> vnl;  // (mesh, 0:l_max, 2) semilocal potentials
  int number_of_wfc = 0;
  int number_of_proj = 0;
  shared_array<int, 1> cutoff_radius_index;  // (np)
  int kkbeta = 0;
  shared_array<int, 1> lll;                 // (np)
  shared_array<double, 2> beta;             // (mesh, np)
  shared_array<std::string, 1> chi_label;   // (nw) 2 characters each
  shared_array<std::string, 1> beta_label;  // (np) 2 characters each
  shared_array<int, 1> nchi;                // (nw)
  shared_array<int, 1> lchi;                // (nw)
  shared_array<double, 1> oc;               // (nw) < 0: not used for starting wavefunctions
  shared_array<double, 1> pseudo_energy;    // (nw) Ry
  shared_array<double, 1> chi_rcut;         // (nw)
  shared_array<double, 1> chi_rcut_us;      // (nw)
  shared_array<double, 2> chi;              // (mesh, nw)
  shared_array<double, 1> rho_atom;         // (mesh)
  int mesh_size = 0;
  double xmin = 0.0;
  double rmax = 0.0;
  double zmesh = 0.0;
  double dx = 0.0;
  shared_array<double, 1> r;            // (mesh)
  shared_array<double, 1> rab;          // (mesh)
  shared_array<double, 1> core_charge;  // (mesh) rho_c(r), no 4 pi r^2
  int l_local = 0;
  double rcloc = 0.0;
  shared_array<double, 1> vloc;  // (mesh) Ry
  shared_array<double, 2> dij;   // (np, np) Ry
  bool q_with_l = false;
  int nqf = 0;
  int nqlc = 0;
  double augmentation_epsilon = 0.0;
  shared_array<double, 1> rinner;      // (nqlc)
  shared_array<double, 2> qqq;         // (np, np)
  shared_array<double, 2> qfunc;       // (mesh, npair) pair i <= j at i + j (j - 1) / 2
  shared_array<double, 3> qfunc_by_l;  // (mesh, npair, 0:lq)
  shared_array<double, 4> qfcoef;      // (nqf, nqlc, np, np)
  bool has_wfc = false;
  shared_array<double, 2> ae_wfc;  // (mesh, np)
  shared_array<double, 2> ps_wfc;  // (mesh, np)
  bool has_so = false;
  shared_array<int, 1> nn;          // (nw)
  shared_array<double, 1> rcut;     // (np)
  shared_array<double, 1> rcut_us;  // (np)
  shared_array<double, 1> jchi;     // (nw)
  shared_array<double, 1> jjj;      // (np)
  int paw_data_format = 0;
  bool is_paw = false;
  paw_in_upf paw;
  radial_grids::radial_grid_type* grid = nullptr;  // the species' grid, not owned
  bool has_gipaw = false;
  bool paw_as_gipaw = false;
  int gipaw_data_format = 0;
  int number_of_core_orbitals = 0;
  shared_array<double, 1> core_orbital_n;           // (nc)
  shared_array<double, 1> core_orbital_l;           // (nc)
  shared_array<std::string, 1> core_orbital_label;  // (nc) 2 characters each
  shared_array<double, 2> core_orbital;             // (mesh, nc)
  shared_array<double, 1> gipaw_vlocal_ae;          // (mesh)
  shared_array<double, 1> gipaw_vlocal_ps;          // (mesh)
  int number_of_valence_orbitals = 0;
  shared_array<std::string, 1> valence_orbital_label;  // (nv) 2 characters each
  shared_array<int, 1> valence_orbital_l;              // (nv)
  shared_array<double, 2> gipaw_wfs_ae;                // (mesh, nv)
  shared_array<double, 1> valence_orbital_rcut;        // (nv)
  shared_array<double, 1> valence_orbital_rcut_us;     // (nv)
  shared_array<double, 2> gipaw_wfs_ps;                // (mesh, nv)
  std::string md5_checksum = "NOT SET" + std::string(25, ' ');
};

// Every array empty; the scalars to their defaults (zero, false, blank texts). The
// identification texts, pseudo_type, relativistic, analytic_gth, has_so and md5_checksum are
// left as they are: every reader sets them.
void nullify_pseudo_upf(pseudo_upf& upf);
void nullify_paw_in_upf(paw_in_upf& paw);
// Drops every array (r and rab only detached when grid is set; grid detached); scalars and
// texts keep their values.
void deallocate_pseudo_upf(pseudo_upf& upf);
void deallocate_paw_in_upf(paw_in_upf& paw);

}  // namespace sorvane::pseudo_types
