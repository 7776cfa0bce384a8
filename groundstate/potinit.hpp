// The starting density and potential of an SCF: the saved density when asked for and found,
// otherwise the superposition of free atoms; the charge checked (and renormalized in an SCF
// run), the density in G space, the first potential and vrs.
#pragma once

#include <complex>
#include <functional>
#include <string_view>

#include "groundstate/scf.hpp"
#include "platform/farray.hpp"

namespace sorvane {

// Sets scf_state::rho, scf_state::v, local_potential::vrs and the Hartree, xc and Hubbard
// energies, and the DFT+U and PAW starting data. Collective over the image. Timer "potinit".
void potinit();

// rho(nnr, 1..2) spin up and down into rho(nnr, 1..4) charge and magnetization along the first
// species' angles (magnetic_settings::angle1, angle2).
void nc_magnetization_from_lsda(int nnr, int nspin, fview<double, 2> rho);

}  // namespace sorvane

// Operations of other subsystems that the starting density calls (density files, DFT+U, PAW,
// the magnetization report), each reached only in runs that ask for it. Tests may script them.
namespace sorvane::potinit_calls {

// Saved density of the data directory (with Hubbard occupations and PAW sums), broadcast.
extern std::function<void(scf::scf_type& rho, int nspin)> read_rho_general;
// The saved density alone with the given number of components.
extern std::function<void(fview<double, 2> rho, int nspin)> read_rho_only;
// A real-space density (nnr, nspin) written to the file of the given path.
extern std::function<void(fview<const double, 2> rho, int nspin, std::string_view path)>
    write_rho_only;
extern std::function<void()> init_ns, init_ns_nc, write_ns, write_ns_nc;
extern std::function<void()> paw_atomic_becsum;  // starting PAW sums into uspp::becsum
// One-centre D coefficients and energy of the PAW sums.
extern std::function<void(farray<double, 3>& becsum, double& epaw)> paw_potential;
extern std::function<void()> report_mag;

void restore_defaults();

}  // namespace sorvane::potinit_calls
