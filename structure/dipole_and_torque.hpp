// Moments of a density about a centre (nearest periodic image of every grid point) and the
// removal of the total torque and net force from the forces on the atoms of a free molecule.
#pragma once

#include <array>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// rho (nnr x nspin) on this process's planes of the dense grid; x0 the centre (Cartesian, alat).
// dipole[0] the charge (electrons), dipole[1..3] the dipole (electrons bohr), quadrupole the
// diagonal second moments (electrons bohr^2). With two spin columns both count, otherwise the
// first. Collective over the band group.
void compute_dipole(int nnr, int nspin, fview<const double, 2> rho, const std::array<double, 3>& x0,
                    std::array<double, 4>& dipole, std::array<double, 3>& quadrupole);

// Removes from force (3, nat) the net force (weighted by the masses, so that no torque comes
// with it) and then the torque about the centre of mass (the rigid-rotation correction m_a w x d_a,
// w from the inertia tensor; no net force comes with it). tau Cartesian (any length unit), one
// mass per atom. A torque left above round-off is fatal ("remove_tot_torque").
void remove_tot_torque(int nat, fview<const double, 2> tau, std::span<const double> mass,
                       fview<double, 2> force);

// c = a x b.
std::array<double, 3> ext_prod(const std::array<double, 3>& a, const std::array<double, 3>& b);

}  // namespace sorvane
