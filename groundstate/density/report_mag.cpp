/*
 * Integrates the density over a sphere around each atom and prints the charges and moments found
 * there. get_locals does the integration from the point and weight lists in noncollin_module,
 * which must be filled for the present grid and atoms before the call. report_mag passes it the
 * current SCF density and formats the result, leaving the density unchanged.
 */
#include "groundstate/density/report_mag.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

void get_locals(fview<double, 1> sphere_charge, fview<double, 2> sphere_magnetization,
                fview<const double, 2> density_r) {
  namespace nc = noncollin_module;
  const int nat = ions_base::nat;
  const int nspin = static_cast<int>(density_r.extent(2));
  const long npoints = std::min(density_r.extent(1), nc::pointlist.extent(1));
  if (sphere_charge.extent(1) < nat || (nspin > 1 && (sphere_magnetization.extent(1) < nspin - 1 ||
                                                      sphere_magnetization.extent(2) < nat)))
    errore("get_locals", "result arrays smaller than the atoms", 1);
  // The first index starts at 0 because pointlist gives the atom that owns each grid point. Points
  // with entry 0 belong to no atom; they add to row 0, which is not read afterwards.
  farray<double, 2> a({0, nat}, nspin);
  for (int s = 1; s <= nspin; ++s)
    for (long ir = 1; ir <= npoints; ++ir)
      a(nc::pointlist(ir), s) += density_r(ir, s) * nc::factlist(ir);
  // The grid points are divided among the processes of the band group, so a sphere can have parts
  // on several of them.
  mp::mp_sum(a, mp_bands::bgrp_comm);
  const auto& d = fft_base::dfft_dense;
  // Volume of one grid point, from the global grid and not the local nnr: omega = 1000 on 50 x 50
  // x 40 points gives 0.01. Converting nr1 to double first keeps the product from overflowing an
  // int.
  const double f = cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
  for (int na = 1; na <= nat; ++na) {
    if (nspin == 2) {
      sphere_charge(na) = (a(na, 1) + a(na, 2)) * f;
      sphere_magnetization(1, na) = (a(na, 1) - a(na, 2)) * f;
    } else {
      sphere_charge(na) = a(na, 1) * f;
      for (int i = 1; i < nspin; ++i) sphere_magnetization(i, na) = a(na, 1 + i) * f;
    }
  }
}

void report_mag() {
  namespace ms = magnetic_settings;
  const int out = io_roles.out_unit, nat = ions_base::nat;
  const auto& rho = scf_state::rho.r_space;
  const int nspin = static_cast<int>(rho.extent(2));
  farray<double, 1> charge(std::max(nat, 1));
  farray<double, 2> mag(3, std::max(nat, 1));
  get_locals(charge.view(), mag.view(), rho.view());

  constexpr double deg = 180.0 / std::numbers::pi;
  if (nspin == 2) {
    listio::writel(out);
    edit::writef(out, "(5X,'Magnetic moment per site:')");
  }
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!noncollin_module::noncolin) {
      // Without spin columns get_locals leaves mag unset, so a zero moment is printed instead of
      // reading it.
      const double m = nspin == 2 ? mag(1, na) : 0.0;
      edit::writef(out, "(5x,'atom: ',i4,4X,'charge: ',F9.4,4X,'magn: ',F9.4,4X,'constr: ',f9.4)",
                   na, charge(na), m, ms::cons_targets(1, nt));
      continue;
    }
    const double mx = mag(1, na), my = mag(2, na), mz = mag(3, na);
    const double m = std::sqrt(mx * mx + my * my + mz * mz);
    // 360 marks an undefined direction. It cannot be mistaken for a result, since theta lies in 0
    // to 180 and phi in -180 to 180. A moment along z has a theta but keeps phi = 360.
    double theta = 360.0, phi = 360.0;
    if (m > 1.0e-10) {
      theta = std::acos(mz / m) * deg;
      const double mxy = std::sqrt(mx * mx + my * my);
      if (mxy > 1.0e-10) {
        // acos covers only 0 to 180 degrees, so the sign of my selects the half plane: mx = 0, my
        // = -1 gives -90.
        phi = std::acos(mx / mxy) * deg;
        if (my < 0.0) phi = -phi;
      }
    }
    const double q = charge(na);
    edit::writef(out, "(/,1x,78('='))");
    edit::writef(out, "(5x,'atom number ',i4,' relative position : ',3f9.4)", na,
                 ions_base::tau(1, na), ions_base::tau(2, na), ions_base::tau(3, na));
    edit::writef(out, "(5x,'charge : ',f12.6)", q);
    edit::writef(out, "(5x,'magnetization :      ',3f12.6)", mx, my, mz);
    edit::writef(out, "(5x,'magnetization/charge:',3f12.6)", mx / q, my / q, mz / q);
    edit::writef(out, "(5x,'polar coord.: r, theta, phi [deg] : ',3f12.6)", m, theta, phi);
    // In mode 1 the targets are printed as three components; in mode 2 the third target is a
    // cosine, so 0.5 prints as 60 degrees.
    if (ms::i_cons == 1)
      edit::writef(out, "(5x,'constrained moment : ',3f12.6)", ms::cons_targets(1, nt),
                   ms::cons_targets(2, nt), ms::cons_targets(3, nt));
    else if (ms::i_cons == 2)
      edit::writef(out, "(5x,'constrained theta [deg] : ',f12.6)",
                   std::acos(ms::cons_targets(3, nt)) * deg);
    edit::writef(out, "(/,1x,78('='))");
  }
}

}  // namespace sorvane
