// The local part of the pseudopotentials and the core-charge transforms of swirl: the form
// factors (pseudo_base), their spline tables on a grid uniform in |G| (pseudopotential), the
// result record on the smooth-grid G vectors (local_pseudo) and formf, which fills it.
//
// The local potential of species is enters split in two: the short-range form factor vps of
// vloc(r) + zv erf(r / rcmax) / r, and the Gaussian pseudo-charge of the ion, whose form factor
// rhops carries the long range (4 pi rhops / G^2 is the transform of -zv erf(r / rcmax) / r).
// Hartree units, 1/omega included; |G|^2 of the G-vector lists in units of tpiba2, derivatives
// with respect to |G|^2 in bohr^-2.
#pragma once

#include <vector>

#include "md/geometry/spline_tables.hpp"
#include "platform/farray.hpp"

namespace sorvane::pseudo_base {

// Short-range local form factor of one species on ngv vectors of squared lengths g (tpiba2
// units): vps (Hartree, 1/omega included), vps0 (the G = 0 term of the erfc tail) and, with
// tpre, dvps = d vps / d |G|^2 (bohr^-2). vloc in Ry on the mesh points 1 .. mesh. hs_mesh
// integrates on a Herman-Skillman mesh.
void formfn(fview<const double, 1> r, fview<const double, 1> rab, fview<const double, 1> vloc,
            double zv, double rcmax, fview<const double, 1> g, double omega, double tpiba2,
            int mesh, int ngv, bool hs_mesh, bool tpre, fview<double, 1> vps, double& vps0,
            fview<double, 1> dvps);

// The analytic form factor: an error-function core of two weights and three Gaussians.
void formfa(fview<double, 1> vps, fview<double, 1> dvps, double rc1, double rc2, double wrc1,
            double wrc2, const double rcl[3], const double al[3], const double bl[3], double zv,
            double rcmax, fview<const double, 1> g, double omega, double tpiba2, int ngv,
            int first_nonzero_g, bool tpre);

// sum over species of na zv^2 / rcmax, divided by sqrt(2 pi).
double compute_eself(const int* na, const double* zv, const double* rcmax, int nsp);

// rhops(ig) = -zv exp(-rcmax^2 G^2 / 4) / omega; with tpre drhops = d rhops / d |G|^2.
void compute_rhops(fview<double, 1> rhops, fview<double, 1> drhops, double zv, double rcmax,
                   fview<const double, 1> g, double omega, double tpiba2, int ngv, bool tpre);

// rhocg(ig) = 4 pi / omega times the integral of r^2 rho_core j_0(|G| r); with iflag 1 also
// drhocg(ig) = 4 pi / omega times the integral of r^3 rho_core j_1(|G| r) (= -d rhocg / d |G|).
void compute_rhocg(fview<double, 1> rhocg, fview<double, 1> drhocg, fview<const double, 1> r,
                   fview<const double, 1> rab, fview<const double, 1> rho_core,
                   fview<const double, 1> g, double omega, double tpiba2, int mesh, int ngv,
                   int iflag);

}  // namespace sorvane::pseudo_base

namespace sorvane::local_pseudo {

inline farray<double, 2> vps;     // (ngms, nsp) short-range local form factor
inline farray<double, 2> dvps;    // (ngms, nsp) d vps / d |G|^2 (stress runs)
inline farray<double, 2> rhops;   // (ngms, nsp) Gaussian pseudo-charge form factor
inline farray<double, 2> drhops;  // (ngms, nsp) d rhops / d |G|^2 (stress runs)
inline farray<double, 1> vps0;    // (nsp) G = 0 term of the erfc tail

void allocate_local_pseudo(int ng, int nsp);
void deallocate_local_pseudo();

}  // namespace sorvane::local_pseudo

namespace sorvane::pseudopotential {

// Spline nodes k = 1 .. mmx at |G| = (k - 1) xgmax / (mmx - 1), xgmax = sqrt(mmx refg); their
// |G|^2 in tpiba2 units.
inline farray<double, 1> table_g2;
inline std::vector<splines::spline_data> vps_sp, dvps_sp;     // (nsp) vps omega, dvps omega
inline std::vector<splines::spline_data> rhoc1_sp, rhocp_sp;  // (nsp) rhocg omega, drhocg omega

void compute_xgtab_x(double& xgmin, double& xgmax);
void build_pstab_x();
void build_cctab_x();
// The local record, dvan and every table.
void deallocate_pseudopotential();

}  // namespace sorvane::pseudopotential

namespace sorvane {

// Fills local_pseudo for all species and returns eself; prints on tfirst or iverbosity > 2
// (then the two sums over the band group are collective).
void formf(bool tfirst, double& eself);

// Fatal unless the radial grids and the records exist and every species is tabulated (an
// analytic GTH species has no projector functions and no local potential to integrate).
void require_tabulated_species(const char* routine);

}  // namespace sorvane
