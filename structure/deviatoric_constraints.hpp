// Cell changes at fixed volume or fixed in-plane area: the stress loses its isotropic part (so
// it drives only the shape), and a new cell is rescaled back to the reference volume or area.
// Cell matrices have the lattice vectors as columns.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// sigma(i, i) -= trace / 3; reports "Volume is kept fixed: ...".
void impose_deviatoric_stress(farray<double, 2>& sigma);
// sigma(1,1), sigma(2,2) -= their mean; reports "Area is kept fixed: ...".
void impose_deviatoric_stress_2d(farray<double, 2>& sigma);
// new_at scaled by (V_ref / V)^(1/3).
void impose_deviatoric_strain(fview<const double, 2> ref_at, fview<double, 2> new_at);
// The first two vectors of new_at scaled by (V_ref / V)^(1/2); the third stays.
void impose_deviatoric_strain_2d(fview<const double, 2> ref_at, fview<double, 2> new_at);

}  // namespace sorvane
