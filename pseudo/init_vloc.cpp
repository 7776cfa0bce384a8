/*
 * Turns radial-mesh data into coefficients per G shell by Simpson integration, with the 1/r tail
 * of a potential handled apart because the mesh ends at a finite r. init_vloc clears the shared
 * table and hands each species' column to one kernel, which fills it in place; drhoc is not called
 * from here. The kernels here test only shell 1 for G = 0, so that shell must come first where it
 * is present. Species records, radial grids, shells and cell must be set before init_vloc runs.
 */
#include "pseudo/init_vloc.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/sph_bes.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "structure/cell_base.hpp"
#include "structure/esm_settings.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

constexpr double fpi = 12.566370614359172;
constexpr double e2 = 2.0;
constexpr double eps8 = 1.0e-8;

// The effective screening medium with a boundary other than periodic supplies the long-range
// part of the local potential itself.
bool esm_open_boundary() {
  if (!esm::esm_on) return false;
  // The name may be padded with blanks; without the trim, "pbc" followed by blanks would count as
  // open.
  std::string_view bc = esm::esm_bc;
  while (!bc.empty() && bc.back() == ' ') bc.remove_suffix(1);
  return bc != "pbc";
}

// A work array of n reals (at least one).
std::vector<double> work_array(int n) {
  return std::vector<double>(static_cast<std::size_t>(std::max(n, 1)));
}

}  // namespace

void vloc_of_g(int msh, fview<const double, 1> rab, fview<const double, 1> r,
               fview<const double, 1> vloc_at, double zp, double tpiba2, int ngl,
               fview<const double, 1> gl, double omega, fview<double, 1> vloc) {
  if (ngl < 1) return;
  const bool open = esm_open_boundary();
  std::vector<double> aux_v = work_array(msh);
  std::vector<double> aux1_v = work_array(msh);
  fview<double, 1> aux(aux_v.data(), msh), aux1(aux1_v.data(), msh);
  int igl0 = 1;
  if (gl(1) < eps8) {
    // G = 0: the -zp e^2/r tail is removed, so the integral converges.
    if (open) {
      for (int ir = 1; ir <= msh; ++ir)
        aux(ir) = r(ir) * (r(ir) * vloc_at(ir) + zp * e2 * sv_erf(r(ir)));
    } else {
      // No erf here: as G goes to 0 the analytic tail term -zp e2 exp(-G^2/4)/G^2 keeps a finite
      // +zp e2/4 beside its divergent part, and the extra r erfc(r) in this integrand supplies
      // just that. For zp = 4 it is 2.
      for (int ir = 1; ir <= msh; ++ir) aux(ir) = r(ir) * (r(ir) * vloc_at(ir) + zp * e2);
    }
    simpson(msh, aux, rab, vloc(1));
    igl0 = 2;
  }
  // r V(r) with the long-range part -zp e^2 erf(r)/r taken out: short-ranged on the mesh.
  for (int ir = 1; ir <= msh; ++ir) aux1(ir) = r(ir) * vloc_at(ir) + zp * e2 * sv_erf(r(ir));
  for (int igl = igl0; igl <= ngl; ++igl) {
    const double g = std::sqrt(gl(igl) * tpiba2);
    // sin(g r)/g is r j0(g r) and aux1 already holds one factor r, so this is r^2 V j0. The
    // division by g is why G = 0 is skipped.
    for (int ir = 1; ir <= msh; ++ir) aux(ir) = aux1(ir) * std::sin(g * r(ir)) / g;
    double vlcp = 0.0;
    simpson(msh, aux, rab, vlcp);
    // Analytic transform of the erf tail, added back.
    if (!open) vlcp -= zp * e2 * std::exp(-gl(igl) * tpiba2 * 0.25) / (gl(igl) * tpiba2);
    vloc(igl) = vlcp;
  }
  // Shell 1 is scaled here too, so the branches above must leave out 4 pi/omega.
  for (int igl = 1; igl <= ngl; ++igl) vloc(igl) *= fpi / omega;
}

void vloc_coul(double zp, double tpiba2, int ngl, fview<const double, 1> gl, double omega,
               fview<double, 1> vloc) {
  if (ngl < 1) return;
  int igl0 = 1;
  if (gl(1) < eps8) {
    vloc(1) = 0.0;
    igl0 = 2;
  }
  // For zp = 4, |G|^2 = 1 and omega = 100 this gives -32 pi/100, about -1.005.
  for (int igl = igl0; igl <= ngl; ++igl) vloc(igl) = -fpi * zp * e2 / (omega * tpiba2 * gl(igl));
}

void drhoc(int ngl, fview<const double, 1> gl, double omega, double tpiba2, int mesh,
           fview<const double, 1> r, fview<const double, 1> rab, fview<const double, 1> rhoc,
           fview<double, 1> rhocg) {
  if (ngl < 1) return;
  std::vector<double> aux_v = work_array(mesh);
  fview<double, 1> aux(aux_v.data(), mesh);
  int igl0 = 1;
  if (gl(1) < eps8) {
    for (int ir = 1; ir <= mesh; ++ir) aux(ir) = r(ir) * r(ir) * rhoc(ir);
    double s = 0.0;
    simpson(mesh, aux, rab, s);
    rhocg(1) = fpi * s / omega;
    igl0 = 2;
  }
  for (int igl = igl0; igl <= ngl; ++igl) {
    const double g = std::sqrt(gl(igl) * tpiba2);
    sph_bes(mesh, r, g, 0, aux);
    // aux holds j0 before this loop and the integrand after it, so sph_bes must refill it for each
    // shell.
    for (int ir = 1; ir <= mesh; ++ir) aux(ir) = r(ir) * r(ir) * rhoc(ir) * aux(ir);
    double s = 0.0;
    simpson(mesh, aux, rab, s);
    rhocg(igl) = fpi * s / omega;
  }
}

void init_vloc() {
  start_clock("init_vloc");
  auto& vloc = local_potential::vloc;
  vloc.fill(0.0);
  const int ngl = gvect::ngl;
  const fview<const double, 1> gl = gvect::gshell_sq;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    fview<double, 1> v = vloc.column(nt);
    // A radial potential takes precedence: a record that has one is integrated numerically even if
    // analytic_gth is set.
    if (upf.vloc.size() > 0) {
      const auto& grid = read_pseudo_mod::rgrid(nt);
      vloc_of_g(read_pseudo_mod::msh(nt), grid.rab, grid.r, upf.vloc, upf.z_valence,
                cell_base::tpiba2, ngl, gl, cell_base::omega, v);
    } else if (upf.analytic_gth) {
      m_gth::vloc_gth(nt, upf.z_valence, cell_base::tpiba2, ngl, gl, cell_base::omega, v);
    } else {
      vloc_coul(upf.z_valence, cell_base::tpiba2, ngl, gl, cell_base::omega, v);
    }
  }
  stop_clock("init_vloc");
}

}  // namespace sorvane
