/*
 * Computes the local form factors by radial integration and stores them per species on the
 * smooth-grid G vectors. build_pstab_x and build_cctab_x run the pseudo_base integrals once on a
 * shared |G| grid with unit volume and turn the results into splines. formf then only interpolates
 * and divides by the current omega, or integrates directly when the tables are off. The splines
 * must therefore be built, and the local_pseudo record allocated, before formf runs.
 */
#include "md/tables/local_pseudo.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "md/tables/cutoffs.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "numeric/constants.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/sph_bes.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

constexpr double fpi = 12.566370614359172;

// The radial integral of f times rab over points 1 .. n (f is overwritten on a Herman-Skillman
// mesh, whose rule integrates in place).
double radial_integral(int n, std::vector<double>& f, fview<const double, 1> rab, bool hs_mesh) {
  double s = 0.0;
  fview<double, 1> fv(f.data(), n);
  if (hs_mesh)
    herman_skillman_int(n, fv, rab, s);
  else
    simpson_swirl90(n, fv, rab, s);
  return s;
}

}  // namespace

// The two allocation checks come first because the loop indexes the records. A species without
// projectors may lack beta, but it still needs vloc. The species number doubles as the error code.
void require_tabulated_species(const char* routine) {
  if (!read_pseudo_mod::rgrid.allocated()) errore(routine, " rgrid not allocated ", 1);
  if (!uspp_param::upf.allocated()) errore(routine, " upf not allocated ", 1);
  for (int is = 1; is <= ions_base::nsp; ++is) {
    const auto& u = uspp_param::upf(is);
    const bool beta_missing = u.number_of_proj > 0 && !u.beta.allocated();
    if (u.analytic_gth || !u.vloc.allocated() || beta_missing)
      errore(routine,
             "species " + std::to_string(is) + " (file " +
                 std::string(trim_trailing(io_files::species_file[is - 1])) +
                 ") has no tabulated local potential and projectors (an analytic GTH file): "
                 "give the species as a tabulated pseudopotential file",
             is);
  }
}

namespace pseudo_base {

void formfn(fview<const double, 1> r, fview<const double, 1> rab, fview<const double, 1> vloc,
            double zv, double rcmax, fview<const double, 1> g, double omega, double tpiba2,
            int mesh, int ngv, bool hs_mesh, bool tpre, fview<double, 1> vps, double& vps0,
            fview<double, 1> dvps) {
  // Ends as the last mesh point below 10 bohr, which relies on r ascending. Beyond it the
  // integrand is held at zero, so noise in the tail of vloc is not integrated.
  int irmax = 0;
  for (int ir = 1; ir <= mesh; ++ir)
    if (r(ir) < 10.0) irmax = ir;
  // f keeps the r-weighted potential for the whole G loop; fint and dfint are refilled for each
  // vector because the integrator may overwrite them.
  std::vector<double> f(mesh, 0.0), fint(mesh), dfint(mesh);
  for (int ir = 1; ir <= irmax; ++ir)
    f[ir - 1] = 0.5 * r(ir) * vloc(ir) + zv * sv_erf(r(ir) / rcmax);
  for (int ir = 1; ir <= irmax; ++ir) fint[ir - 1] = fpi * zv * r(ir) * sv_erfc(r(ir) / rcmax);
  // Not divided by omega, unlike vps. On a fine mesh it approaches pi zv rcmax^2, since the
  // integral of x erfc(x) from zero to infinity is 1/4.
  vps0 = radial_integral(irmax, fint, rab, hs_mesh);
  for (int ig = 1; ig <= ngv; ++ig) {
    const double xg = std::sqrt(g(ig) * tpiba2);
    // sin(G r) / G cannot be evaluated at G = 0, so that vector takes the limit r in place of it.
    if (xg >= 1e-12) {
      for (int ir = 1; ir <= mesh; ++ir) {
        fint[ir - 1] = std::sin(xg * r(ir)) * f[ir - 1];
        // From d/d|G|^2 = 1/(2 |G|) d/d|G| acting on sin(|G| r); the 1/|G| in front of the
        // integral is differentiated separately below.
        if (tpre) dfint[ir - 1] = std::cos(xg * r(ir)) * f[ir - 1] * 0.5 * r(ir) / xg;
      }
    } else {
      for (int ir = 1; ir <= mesh; ++ir) {
        fint[ir - 1] = ir <= irmax ? r(ir) * f[ir - 1] : 0.0;
        dfint[ir - 1] = ir <= irmax ? r(ir) * r(ir) * r(ir) * f[ir - 1] : 0.0;
      }
    }
    const double figl = radial_integral(mesh, fint, rab, hs_mesh);
    const double dfigl = tpre ? radial_integral(mesh, dfint, rab, hs_mesh) : 0.0;
    if (xg < 1e-12) {
      vps(ig) = fpi * figl / omega;
      // sin(x) / x = 1 - x^2 / 6 + ..., so the slope in |G|^2 at the origin is -r^2 / 6, which
      // gives the r^3 f integrand and the division by 6.
      if (tpre) dvps(ig) = -(fpi * dfigl / omega) / 6.0;
    } else {
      vps(ig) = fpi * figl / (xg * omega);
      // The second term is the derivative of the 1/|G| prefactor.
      if (tpre) dvps(ig) = fpi * dfigl / (xg * omega) - 0.5 * vps(ig) / (xg * xg);
    }
  }
}

void formfa(fview<double, 1> vps, fview<double, 1> dvps, double rc1, double rc2, double wrc1,
            double wrc2, const double rcl[3], const double al[3], const double bl[3], double zv,
            double rcmax, fview<const double, 1> g, double omega, double tpiba2, int ngv,
            int first_nonzero_g, bool tpre) {
  constexpr double pi = 3.141592653589793;
  // Sums the closed transforms of (al + bl r^2) exp(-r^2 / rcl^2). It leaves ni, xi and qi behind
  // for the derivative below, which must therefore follow the call for the same g2.
  const auto gaussians = [&](double g2, double* ni, double* xi, double* qi) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i) {
      qi[i] = rcl[i] * rcl[i] * g2 / 4.0;
      xi[i] = std::pow(pi * rcl[i] * rcl[i], 1.5) * std::exp(-qi[i]) / omega;
      ni[i] = al[i] + rcl[i] * rcl[i] * bl[i] * (1.5 - qi[i]);
      s += ni[i] * xi[i];
    }
    return s;
  };
  double ni[3], xi[3], qi[3];
  for (int ig = first_nonzero_g; ig <= ngv; ++ig) {
    const double g2 = g(ig) * tpiba2;
    const double ec = std::exp(-rcmax * rcmax * g2 / 4.0), e1 = std::exp(-rc1 * rc1 * g2 / 4.0),
                 e2 = std::exp(-rc2 * rc2 * g2 / 4.0);
    const double k = -(fpi / g2) * (wrc2 * e2 + wrc1 * e1 - ec) * zv / omega;
    vps(ig) = k + gaussians(g2, ni, xi, qi);
    if (tpre) {
      double s = 0.0;
      // Product rule on ni xi: both factors depend on |G|^2 through qi, whose derivative is qi /
      // g2. The sum is subtracted because both derivatives are negative multiples of it.
      for (int i = 0; i < 3; ++i) s += (rcl[i] * rcl[i] * bl[i] + ni[i]) * xi[i] * qi[i] / g2;
      dvps(ig) = (wrc2 * rc2 * rc2 * e2 + wrc1 * rc1 * rc1 * e1 - rcmax * rcmax * ec) * zv *
                     (fpi / g2) * 0.25 / omega -
                 k / g2 - s;
    }
  }
  // first_nonzero_g is 2 when vector 1 is G = 0. The 1/g2 terms then have a finite limit only if
  // wrc1 + wrc2 = 1; expanding the exponentials to first order leaves the difference of the
  // squared radii used here.
  if (first_nonzero_g == 2 && ngv >= 1)
    vps(1) = gaussians(g(1) * tpiba2, ni, xi, qi) -
             (rcmax * rcmax - wrc1 * rc1 * rc1 - wrc2 * rc2 * rc2) * zv * pi / omega;
}

double compute_eself(const int* na, const double* zv, const double* rcmax, int nsp) {
  double s = 0.0;
  for (int is = 0; is < nsp; ++is) s += na[is] * zv[is] * zv[is] / rcmax[is];
  // One atom with zv 4 and rcmax 0.5 gives 32 / 2.5066 = 12.766. The three arrays are indexed from
  // 0.
  return s / 2.5066282746310002;
}

void compute_rhops(fview<double, 1> rhops, fview<double, 1> drhops, double zv, double rcmax,
                   fview<const double, 1> g, double omega, double tpiba2, int ngv, bool tpre) {
  // a multiplies g in tpiba2 units; dividing it by tpiba2 again gives rcmax^2 / 4, so drhops is
  // per |G|^2 in bohr^-2.
  const double a = tpiba2 * rcmax * rcmax / 4.0;
  for (int ig = 1; ig <= ngv; ++ig) {
    rhops(ig) = -zv * std::exp(-a * g(ig)) / omega;
    if (tpre) drhops(ig) = -(a / tpiba2) * rhops(ig);
  }
}

// Integrates with Simpson's rule on any mesh. jl is reused: it holds j_0 for the value and is
// overwritten with j_1 for the derivative, so rhocg has to be finished first. The extra power of r
// comes from d j_0(G r) / dG = -r j_1(G r).
void compute_rhocg(fview<double, 1> rhocg, fview<double, 1> drhocg, fview<const double, 1> r,
                   fview<const double, 1> rab, fview<const double, 1> rho_core,
                   fview<const double, 1> g, double omega, double tpiba2, int mesh, int ngv,
                   int iflag) {
  std::vector<double> jl(mesh), f(mesh);
  const fview<double, 1> jlv(jl.data(), mesh);
  for (int ig = 1; ig <= ngv; ++ig) {
    const double xg = std::sqrt(g(ig) * tpiba2);
    sph_bes(mesh, r, xg, 0, jlv);
    for (int ir = 1; ir <= mesh; ++ir) f[ir - 1] = r(ir) * r(ir) * rho_core(ir) * jl[ir - 1];
    rhocg(ig) = radial_integral(mesh, f, rab, false) * fpi / omega;
    if (iflag == 1) {
      sph_bes(mesh, r, xg, 1, jlv);
      for (int ir = 1; ir <= mesh; ++ir)
        f[ir - 1] = r(ir) * r(ir) * r(ir) * rho_core(ir) * jl[ir - 1];
      drhocg(ig) = radial_integral(mesh, f, rab, false) * fpi / omega;
    }
  }
  if (control_flags::iverbosity > 2 && ngv >= 1 && io_roles.image_io)
    edit::writef(io_roles.out_unit, "(a,f12.8)", std::string_view(" integrated core charge= "),
                 rhocg(1) * omega);
}

}  // namespace pseudo_base

namespace local_pseudo {

// Frees any earlier record, so it can be called again with new sizes. Call it before
// build_pstab_x: the fill clears vps0, which formf does not recompute while the tables are on. The
// zeros also stand as the derivatives in runs without stress.
void allocate_local_pseudo(int ng, int nsp) {
  deallocate_local_pseudo();
  rhops.allocate(ng, nsp);
  vps.allocate(ng, nsp);
  drhops.allocate(ng, nsp);
  dvps.allocate(ng, nsp);
  vps0.allocate(nsp);
  rhops.fill(0.0);
  vps.fill(0.0);
  drhops.fill(0.0);
  dvps.fill(0.0);
  vps0.fill(0.0);
}

void deallocate_local_pseudo() {
  rhops.deallocate();
  vps.deallocate();
  drhops.deallocate();
  dvps.deallocate();
  vps0.deallocate();
}

}  // namespace local_pseudo

namespace pseudopotential {

namespace {

// Clearing the vector matters as well as freeing the splines, since an empty vector is what
// release_pair takes as "not built".
void kill_all(std::vector<splines::spline_data>& t) {
  for (auto& s : t) splines::kill_spline(s);
  t.clear();
}

// Frees a pair of tables; one without the other is fatal.
void release_pair(std::vector<splines::spline_data>& a, std::vector<splines::spline_data>& b,
                  const char* routine) {
  if (!a.empty() && !b.empty()) {
    kill_all(a);
    kill_all(b);
  } else if (!a.empty() || !b.empty()) {
    errore(routine, " inconsistent allocation ", 1);
  }
}

}  // namespace

void compute_xgtab_x(double& xgmin, double& xgmax) {
  const int mmx = cutoffs::mmx;
  // The node spacing divides by mmx - 1.
  if (mmx < 2) errore(" compute_xgtab ", " too few table points ", 1);
  table_g2.deallocate();
  table_g2.allocate(mmx);
  xgmin = 0.0;
  // mmx 2880 and refg 0.05 give xgmax = sqrt(144) = 12 bohr^-1. These nodes are uniform in |G|,
  // unlike those of the beta and Q tables, which are uniform in |G|^2.
  xgmax = std::sqrt(mmx * cutoffs::refg);
  for (int k = 1; k <= mmx; ++k) {
    const double xg = (k - 1) * xgmax / (mmx - 1);
    // Divided by tpiba2 because formfn and compute_rhocg multiply their g by it again, so the
    // tabulated moduli do not depend on the cell.
    table_g2(k) = xg * xg / cell_base::tpiba2;
  }
}

// Tabulates vps and dvps with omega = 1, so a change of volume needs no new integrals. Any earlier
// pair is freed first, which lets newnlinit call this again after changing mmx.
void build_pstab_x() {
  const char* routine = " build_pstab_x ";
  require_tabulated_species(routine);
  release_pair(vps_sp, dvps_sp, routine);
  double xgmin = 0.0, xgmax = 0.0;
  compute_xgtab_x(xgmin, xgmax);
  const int nsp = ions_base::nsp, mmx = cutoffs::mmx;
  vps_sp.resize(nsp);
  dvps_sp.resize(nsp);
  // Usually vps0 belongs to an allocated record; it is replaced here only if it is too short for
  // nsp species.
  if (local_pseudo::vps0.extent(1) < nsp) {
    local_pseudo::vps0.deallocate();
    local_pseudo::vps0.allocate(nsp);
  }
  for (int is = 1; is <= nsp; ++is) {
    auto& v = vps_sp[is - 1];
    auto& dv = dvps_sp[is - 1];
    splines::nullify_spline(v);
    splines::nullify_spline(dv);
    splines::allocate_spline(v, mmx, xgmin, xgmax);
    splines::allocate_spline(dv, mmx, xgmin, xgmax);
    dv.y.fill(0.0);  // stays 0 without the stress
    const auto& g = read_pseudo_mod::rgrid(is);
    const auto& u = uspp_param::upf(is);
    pseudo_base::formfn(g.r, g.rab, u.vloc, ions_base::zv[is - 1], ions_base::rcmax[is - 1],
                        table_g2.view(), 1.0, cell_base::tpiba2, g.mesh, mmx,
                        uspp_param::hs_mesh(is), control_flags::stress_on, v.y.view(),
                        local_pseudo::vps0(is), dv.y.view());
    // The spline coefficients are derived from y, so this must follow formfn.
    splines::init_spline(v);
    splines::init_spline(dv);
  }
}

void build_cctab_x() {
  const char* routine = " build_cctab_x ";
  require_tabulated_species(routine);
  release_pair(rhoc1_sp, rhocp_sp, routine);
  double xgmin = 0.0, xgmax = 0.0;
  compute_xgtab_x(xgmin, xgmax);
  const int nsp = ions_base::nsp, mmx = cutoffs::mmx;
  rhoc1_sp.resize(nsp);
  rhocp_sp.resize(nsp);
  for (int is = 1; is <= nsp; ++is) {
    auto& c = rhoc1_sp[is - 1];
    auto& cp = rhocp_sp[is - 1];
    splines::nullify_spline(c);
    splines::nullify_spline(cp);
    const auto& u = uspp_param::upf(is);
    // A species without core charge keeps its nullified pair, so that the vectors can still be
    // indexed by species and kill_all can run over all entries.
    if (!u.core_correction) continue;
    splines::allocate_spline(c, mmx, xgmin, xgmax);
    splines::allocate_spline(cp, mmx, xgmin, xgmax);
    const auto& g = read_pseudo_mod::rgrid(is);
    // iflag 1 builds the derivative table in runs without stress too.
    pseudo_base::compute_rhocg(c.y.view(), cp.y.view(), g.r, g.rab, u.core_charge, table_g2.view(),
                               1.0, cell_base::tpiba2, g.mesh, mmx, 1);
    splines::init_spline(c);
    splines::init_spline(cp);
  }
}

void deallocate_pseudopotential() {
  local_pseudo::deallocate_local_pseudo();
  cp_uspp::dvan.deallocate();
  table_g2.deallocate();
  kill_all(vps_sp);
  kill_all(dvps_sp);
  kill_all(rhoc1_sp);
  kill_all(rhocp_sp);
}

}  // namespace pseudopotential

void formf(bool tfirst, double& eself) {
  const char* routine = " formf ";
  start_clock("formf");
  require_tabulated_species(routine);
  const int nsp = ions_base::nsp, ngms = gvecs::ngms;
  eself = pseudo_base::compute_eself(ions_base::na.data(), ions_base::zv.data(),
                                     ions_base::rcmax.data(), nsp);
  const bool report = tfirst || control_flags::iverbosity > 2;
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;
  if (report && io) edit::writef(out, "(/,3x,'formf: eself=',f12.5)", eself);
  const double omega = cell_base::omega, tpiba = cell_base::tpiba, tpiba2 = cell_base::tpiba2;
  const bool tpre = control_flags::stress_on;
  auto& lp = local_pseudo::vps;
  // Larger arrays are accepted; the loops below use only the first ngms vectors and nsp species.
  if (!lp.allocated() || lp.extent(1) < ngms || lp.extent(2) < nsp)
    errore(routine, " local_pseudo not allocated ", 1);
  const int g0 = gvect::first_nonzero_g;
  for (int is = 1; is <= nsp; ++is) {
    fview<double, 1> vps = local_pseudo::vps.column(is), dvps = local_pseudo::dvps.column(is);
    if (cutoffs::interpolation_tables_on) {
      if (pseudopotential::vps_sp.size() < static_cast<std::size_t>(nsp))
        errore(routine, " spline tables not built ", 1);
      auto& v = pseudopotential::vps_sp[is - 1];
      auto& dv = pseudopotential::dvps_sp[is - 1];
      // At G = 0 the first node is the exact value, so no spline evaluation is needed.
      if (g0 == 2 && ngms >= 1) {
        vps(1) = v.y(1) / omega;
        dvps(1) = dv.y(1) / omega;
      }
      for (int ig = g0; ig <= ngms; ++ig) {
        const double xg = tpiba * std::sqrt(gvect::gg(ig));
        vps(ig) = splines::spline(v, xg) / omega;
        // Without stress the nodes of dv are zero, so dvps comes out zero.
        dvps(ig) = splines::spline(dv, xg) / omega;
      }
    } else {
      const auto& g = read_pseudo_mod::rgrid(is);
      const auto& u = uspp_param::upf(is);
      pseudo_base::formfn(g.r, g.rab, u.vloc, ions_base::zv[is - 1], ions_base::rcmax[is - 1],
                          gvect::gg.view(), omega, tpiba2, g.mesh, ngms, uspp_param::hs_mesh(is),
                          tpre, vps, local_pseudo::vps0(is), dvps);
    }
    pseudo_base::compute_rhops(local_pseudo::rhops.column(is), local_pseudo::drhops.column(is),
                               ions_base::zv[is - 1], ions_base::rcmax[is - 1], gvect::gg.view(),
                               omega, tpiba2, ngms, tpre);
    if (report) {
      std::array<double, 2> sums{0.0, 0.0};
      for (int ig = 1; ig <= ngms; ++ig) {
        sums[0] += vps(ig);
        sums[1] += local_pseudo::rhops(ig, is);
      }
      // Collective, hence outside the io test: report must have the same value on every process of
      // the band group, or the call would not be matched.
      mp::mp_sum(sums, mp_bands::bgrp_comm);
      if (io) {
        edit::writef(out, "(3x,'formf:     vps(g=0)=',f12.7,'     rhops(g=0)=',f12.7)",
                     ngms >= 1 ? vps(1) : 0.0, ngms >= 1 ? local_pseudo::rhops(1, is) : 0.0);
        edit::writef(out, "(3x,'formf: sum_g vps(g)=',f12.7,' sum_g rhops(g)=',f12.7)", sums[0],
                     sums[1]);
      }
    }
  }
  double dv0 = 0.0;
  // vps0 has no volume factor, so omega enters here. dv0 is in Hartree: it is doubled for Ry and
  // multiplied by autoev for eV.
  for (int is = 1; is <= nsp; ++is) dv0 += ions_base::na[is - 1] * local_pseudo::vps0(is) / omega;
  if (report && io)
    edit::writef(out, "('   Delta V(G=0): ',f10.6,'Ry, ',f11.6,'eV')", 2.0 * dv0, dv0 * autoev);
  stop_clock("formf");
}

}  // namespace sorvane
