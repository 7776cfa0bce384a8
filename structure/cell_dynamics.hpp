// The cell as a dynamical variable: its fictitious mass, the external pressure, the mask of
// free elements of the cell matrix with the fixed-volume, fixed-area and isotropic switches,
// their set-up from the input, and the elementary steps of the cell equations of motion.
//
// Cell matrices are 3 x 3 with the lattice vectors as columns (h(i, j) = component i of vector
// j), bohr; masks act element by element.
#pragma once

#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::cell_base {

inline double wmass = 0.0;                  // cell mass (electron masses)
inline double press = 0.0;                  // external pressure (Hartree/bohr^3)
inline double greash = 1.0;                 // handed through to the molecular-dynamics program
inline double cell_friction = 0.0;          // damping of the cell dynamics (frich)
inline farray<int, 2> cell_dof_mask = [] {  // 1: element (i, j) of the cell matrix moves
  farray<int, 2> m(3, 3);
  m.fill(1);
  return m;
}();
inline bool keep_volume = false;     // shape changes at fixed volume
inline bool keep_area = false;       // in-plane shape changes at fixed in-plane area
inline bool isotropic_cell = false;  // only isotropic expansion or contraction

// Mask and switches from the cell_dofree text (trailing blanks ignored, case matters):
// "all"/"default", "x", "y", "z", "xy", "xz", "yz", "xyz", "shape", "volume" (ibrav 1 only),
// "2Dxy", "2Dshape". Switches are only ever set, never cleared.
void init_dofree(std::string_view cell_dofree);

// Set-up for the molecular-dynamics program: pressure (kbar in), cell mass (0: from the total
// ionic mass in amu), ainv, alat_is_set, init_dofree, and the cell report.
void cell_dyn_init(bool trd_ht, fview<const double, 2> rd_ht, double wc, double total_ions_mass,
                   double press_, double frich, double greash_, std::string_view cell_dofree);

// fcell = omega (stress - press I) ainv^T / mass (mass 1 when absent).
void cell_force(fview<double, 2> fcell, fview<const double, 2> ainv, fview<const double, 2> stress,
                double omega, double press_, const double* wmassIN = nullptr);

// One step of the cell: steepest descent or damped/thermostatted Verlet.
void cell_move(fview<double, 2> hnew, fview<const double, 2> h, fview<const double, 2> hold,
               double delt, fview<const int, 2> iforceh, fview<const double, 2> fcell, double frich,
               bool tnoseh, fview<const double, 2> vnhh, fview<const double, 2> velh, bool tsdc);
void cell_verlet(fview<double, 2> hnew, fview<const double, 2> h, fview<const double, 2> hold,
                 double delt, fview<const int, 2> iforceh, fview<const double, 2> fcell,
                 double frich, bool tnoseh, fview<const double, 2> hnos);
void cell_steepest(fview<double, 2> hnew, fview<const double, 2> h, double delt,
                   fview<const int, 2> iforceh, fview<const double, 2> fcell);
// A free step from rest: h = hold + fcell mask dt^2 / 2.
void cell_hmove(fview<double, 2> h, fview<const double, 2> hold, double delt,
                fview<const int, 2> iforceh, fview<const double, 2> fcell);
// gamma = (hinv hinv^T)(hdot^T h + h^T hdot).
void cell_gamma(fview<double, 2> hgamma, fview<const double, 2> hinv, fview<const double, 2> h,
                fview<const double, 2> hdot);
// Kinetic energy (Hartree) and temperature (K) of the cell velocities.
void cell_kinene(double& ekinh, fview<double, 2> temphh, fview<const double, 2> velh);

}  // namespace sorvane::cell_base
