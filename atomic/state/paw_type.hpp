// The PAW dataset of the atomic code: partial waves, projectors, augmentation functions and
// their multipoles, core and valence charges, descreened local potentials and bare nonlocal
// coefficients, on the dataset's own radial grid.
#pragma once

#include <string>

#include "platform/farray.hpp"
#include "pseudo/radial_grids.hpp"

namespace sorvane::paw_type {

struct paw_t {
  std::string symbol;  // element symbol, 2 characters
  double zval = 0.0;   // valence charge
  double z = 0.0;      // nuclear charge of the mesh (set only when read from a file)
  std::string dft;     // long name of the functional, 80 characters
  radial_grids::radial_grid_type grid;
  double rmatch_augfun = 0.0;  // bohr: the augmentation functions are pseudized inside
  bool nlcc = false;
  int nwfc = 0;  // partial waves = projectors
  int lmax = 0;  // largest projector l
  int rel = 0;   // 2: the small components aewfc_rel enter the all-electron quantities
  farray<int, 1> l;
  farray<int, 1> ikk;  // radial index beyond which each projector is zero
  int irmax = 0;       // radial index up to which the one-centre terms are integrated
  farray<std::string, 1> els;
  farray<double, 1> oc;   // negative: an unbound partial wave
  farray<double, 1> enl;  // Ry
  farray<double, 1> jj;
  farray<double, 1> rcutus;     // bohr
  farray<double, 2> aewfc;      // (mesh, nwfc), r times the radial function
  farray<double, 2> aewfc_rel;  // small components
  farray<double, 2> pswfc;
  farray<double, 2> proj;
  farray<double, 4> augfun;     // (mesh, nwfc, nwfc, 0:2 lmax), radial charges
  farray<double, 3> augmom;     // (nwfc, nwfc, 0:2 lmax)
  farray<double, 1> aeccharge;  // 4 pi r^2 rho_core
  farray<double, 1> psccharge;  // 4 pi r^2 pseudized core
  farray<double, 1> pscharge;   // smooth valence charge with augmentation
  farray<double, 1> aeloc;      // Ry, descreened all-electron potential
  farray<double, 1> psloc;      // Ry, descreened local pseudopotential
  farray<double, 2> kdiff;      // Ry, kinetic-energy differences
  farray<double, 2> dion;       // Ry, bare nonlocal coefficients
};

// The twenty array fields with radial extent mesh, partial-wave extent nwfc and angular extent
// 0..2 lmax, zero-filled; the grid's arrays are not touched. Fatal for a negative extent.
void allocate_pseudo_paw(paw_t& paw, int mesh, int nwfc, int lmax);
// Releases the grid's arrays and every allocated array field.
void deallocate_pseudo_paw(paw_t& paw);
// Empties the grid and every array field (their storage is dropped, nothing else is kept).
void nullify_pseudo_paw(paw_t& paw);

}  // namespace sorvane::paw_type
