// Helpers shared by the files of paw_onecenter (here and the response terms of
// response/paw_dpotential.cpp): the species' mesh and dataset, the core density of a part, the
// atom's record and its share of angular points.
#pragma once

#include <vector>

#include "groundstate/paw/paw_onecenter.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"

namespace sorvane::paw_onecenter::detail {

inline const radial_grids::radial_grid_type& grid_of(const paw_info& i) {
  return read_pseudo_mod::rgrid(i.species);
}
inline const pseudo_types::pseudo_upf& upf_of(const paw_info& i) {
  return uspp_param::upf(i.species);
}
inline const paw_variables::paw_radial_integrator& rad_of(const paw_info& i) {
  return paw_variables::rad(i.species);
}

// Core density of the part: all-electron core or pseudo core (zero without one).
inline std::vector<double> core_of(const paw_info& i) {
  const auto& u = upf_of(i);
  std::vector<double> c(static_cast<std::size_t>(i.mesh), 0.0);
  if (i.part == 1) {
    for (int k = 1; k <= i.mesh; ++k) c[k - 1] = u.paw.ae_nlcc(k);
  } else if (u.core_charge.allocated()) {
    for (int k = 1; k <= i.mesh; ++k) c[k - 1] = u.core_charge(k);
  }
  return c;
}

inline fview<const double, 1> view_of(const std::vector<double>& v) {
  return fview<const double, 1>(v.data(), static_cast<long>(v.size()));
}

// The record of atom a (species nt) for a part.
inline paw_info info_of(int a, int part) {
  const int nt = ions_base::ityp(a);
  const auto& u = uspp_param::upf(nt);
  return {a, nt, u.mesh_size, u.number_of_proj, u.l_max_rho + 1, part};
}

// This process's angular points of the species of atom i.
void set_points(const paw_info& i);
// paw_group_comm for the atom block starting at ia_s; freed by free_group.
void make_group(int ia_s);
void free_group();

}  // namespace sorvane::paw_onecenter::detail
