// The BerkeleyGW density and potential files of exportria: charge density (RHO), exchange-
// correlation potential (VXC), self-consistent local potential (VSC, under the VXC title) and
// the exchange-correlation potential at G = 0 in eV (the text file vxc0). Each field is
// collected per spin component in the global G order and written by the I/O process.
#pragma once

#include <string>

#include "platform/farray.hpp"

namespace sorvane::bgw {

// The density times the cell volume; with both nvmin and nvmax non-zero it is first rebuilt from
// the bands nvmin..nvmax (replacing the run's density in memory).
void write_rhog(const std::string& path, int real_or_complex, const std::string& symm_type,
                int nvmin, int nvmax);
// v_xc of the run's density; zero_rho_core clears the run's core charge first (for good).
void write_vxcg(const std::string& path, int real_or_complex, const std::string& symm_type,
                bool zero_rho_core);
// vltot plus the run's self-consistent potential.
void write_vscg(const std::string& path, int real_or_complex, const std::string& symm_type);
// v_xc (nnr, nspin; Ry) of the run's density on the dense grid; zero_rho_core clears the run's
// core charge first (for good).
farray<double, 2> xc_potential(bool zero_rho_core);
// The G = 0 coefficient of v_xc per spin component, eV.
void write_vxc0(const std::string& path, bool zero_rho_core);

}  // namespace sorvane::bgw
