// Charge and magnetic moment inside the sphere of every atom (the point lists of
// make_pointlists), and their report.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// sphere_charge(na) and sphere_magnetization(1..nspin-1, na) of the density density_r(nnr,
// nspin) of this process: the sums of the weighted grid values in each sphere, times
// omega / (nr1 nr2 nr3), summed over the band group. nspin 2: charge up + down, moment
// up - down; 4: the charge and m_x, m_y, m_z.
void get_locals(fview<double, 1> sphere_charge, fview<double, 2> sphere_magnetization,
                fview<const double, 2> density_r);

// The sphere charges and moments of the current density (scf_state::rho): "Magnetic moment
// per site:" with one line per atom in collinear runs; the moment, its direction and the
// constraints of each atom in noncollinear runs.
void report_mag();

}  // namespace sorvane
