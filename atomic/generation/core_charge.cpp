// The core charge of the generation configuration, smoothed inside a core radius for the
// nonlinear core correction and for PAW: rho_core (the pseudopotential's core), rhoc (the
// all-electron core) and rho_core_paw (the core of the PAW dataset).
#include <cmath>
#include <numbers>
#include <string>

#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

using namespace atomic_state;

// Splits the all-electron charge into core and valence, then replaces the core inside a matching
// radius by a smooth form that joins the true core there. set_rho_core() picks the grid point,
// fits either two Bessel functions or a sin(br)/r, and hands the results on through the shared
// arrays rho_core, rhoc and rho_core_paw. It needs the converged orbitals psi and occupations oc,
// and it moves rcore onto the grid point used. Where no smooth form exists, no_smooth_core()
// decides between stopping and keeping the true core.
template <class... A>
void out(std::string_view format, const A&... args) {
  edit::writef(io_roles.out_unit, format, args...);
}

// No smooth core could be made: a PAW dataset cannot do without one (its core charges would be
// left unset); a core-corrected pseudopotential keeps the all-electron core, with the notice.
void no_smooth_core(std::string_view message) {
  if (lpaw) errore("set_rho_core", message, 1);
  mark_unsound("set_rho_core", message);
}

}  // namespace

void set_rho_core() {
  const int mesh = grid.mesh;
  // 1, 2.
  if (nlcc)
    out("(/,5x,' Computing core charge for nlcc: ')");
  else if (lpaw)
    out("(/,5x,' Computing core charge for PAW: ')");
  farray<double, 1> rhov(ndmx);
  for (int n = 1; n <= mesh; ++n) {
    rho_core(n) = 0.0;
    for (int s = 1; s <= nwf; ++s) {
      double w = oc(s) * psi(n, 1, s) * psi(n, 1, s);
      if (rel == 2) w += oc(s) * psi(n, 2, s) * psi(n, 2, s);
      if (core_state(s))
        rho_core(n) += w;
      else
        rhov(n) += w;
    }
  }
  // 3, 4.
  const double qcore = int_0_inf_dr(rho_core.view(), grid, mesh, 2);
  // Without core electrons there is nothing to fit, and the PAW arrays still have to be defined,
  // so they are zeroed.
  if (qcore < 1e-6 && lpaw) {
    for (int n = 1; n <= mesh; ++n) rhoc(n) = rho_core_paw(n) = 0.0;
  } else {
    // 5, 6.
    for (int n = 1; n <= mesh; ++n) rhoc(n) = rho_core(n);
    int ikc = 0;
    if (rcore > 0.0) {
      // The downward scan leaves ikc at the first point beyond rcore: with radii 0.9, 1.0, 1.1 and
      // rcore = 1.0 it ends on 1.1. Zero means that no point lies beyond.
      for (int n = mesh; n >= 1; --n)
        if (grid.r(n) > rcore) ikc = n;
      if (ikc == 0) {
        no_smooth_core("rcore too big");
        return;
      }
    } else {
      // With no radius given, the match goes to the first point where twice the valence exceeds
      // the core, such as 0.6 against 1.0. If none is found, ikc stays at mesh and the range check
      // below stops the run.
      ikc = mesh;
      for (int n = 1; n <= mesh; ++n)
        if (2.0 * rhov(n) > rho_core(n)) {
          ikc = n;
          break;
        }
    }
    // The Bessel form takes seven-point derivatives at the matching point, the sine form a
    // forward difference: both need points of the grid on each side.
    const bool bessel = new_core_ps;
    if ((bessel && (ikc < 4 || ikc + 3 > mesh)) || ikc + 1 > mesh)
      errore("set_rho_core",
             "core radius " + edit::sformat("(f10.6)", grid.r(ikc)) +
                 " too close to the ends of the grid for the smooth core",
             ikc);
    rcore = grid.r(ikc);

    // 7.
    double a = 0.0, b = 0.0;
    if (bessel) {
      farray<double, 1> xc(8);
      compute_phius(1, ikc, rhoc.view(), rho_core.view(), xc.view(), 0, "  ");
    } else {
      const double f = rho_core(ikc) / grid.r2(ikc);
      // On the logarithmic grid dr = r dx, hence the divisor of this forward difference.
      const double fp = (rho_core(ikc + 1) / grid.r2(ikc + 1) - f) / (grid.dx * grid.r(ikc));
      if (fp > 0.0) {
        no_smooth_core("d rho/ d r > 0");
        return;
      }
      // Matching value and slope of a sin(br)/r at r gives x = c tan(x) with x = br. For f = 2, fp
      // = -2 and r = 0.5, c is 0.5 and the root is x = 1.166, so b = 2.33.
      const double c = grid.r(ikc) * fp / f + 1.0;
      double x1, x2;
      // The sign of c tells on which side of pi/2 the tangent has the sign the root needs; the
      // small offsets keep the bracket off the pole.
      if (c > 0.0) {
        x1 = 1e-5;
        x2 = std::numbers::pi / 2.0 - 1e-5;
      } else {
        x1 = std::numbers::pi / 2.0 + 1e-5;
        x2 = std::numbers::pi;
      }
      const auto g = [c](double x) { return x - c * std::tan(x); };
      double x = 0.0;
      // Fifteen halvings of a bracket about pi/2 wide leave an error in x below 5e-5. A midpoint
      // with no sign change on either side is an error.
      for (int k = 1; k <= 15; ++k) {
        x = 0.5 * (x1 + x2);
        if (g(x1) * g(x) < 0.0)
          x2 = x;
        else if (g(x2) * g(x) < 0.0)
          x1 = x;
        else
          errore("set_rho_core", "error in bisection", k);
      }
      b = x / grid.r(ikc);
      a = f * grid.r(ikc) / std::sin(x);
      for (int n = 1; n <= ikc; ++n)
        rho_core(n) = a * std::sin(b * grid.r(n)) / grid.r(n) * grid.r2(n);
    }

    // 8.
    if (lpaw)
      for (int n = 1; n <= mesh; ++n) {
        // With lnc2paw the smooth core also takes the place of the all-electron one, so both cores
        // of the dataset agree.
        if (lnc2paw) rhoc(n) = nlcc ? rho_core(n) : 0.0;
        rho_core_paw(n) = nlcc ? rho_core(n) : 0.0;
      }

    // 9.
    out("(/,5x,'  r > ',f4.2,' : true rho core')", grid.r(ikc));
    if (bessel)
      out("(6x,a)", std::string("Core charge pseudized with two Bessel functions"));
    else
      out("(5x, '  r < ',f4.2,' : rho core = a sin(br)/r', '    a=',f7.2,'  b=',f7.2/)",
          grid.r(ikc), a, b);
  }

  // 10.
  if (file_core.find_first_not_of(' ') != std::string::npos) {
    const std::string name = std::string(trim_trailing(file_core));
    out("(6x,'***Writing file ',a,' ***')", name);
    int ios = 0;
    if (io_roles.run_io) {
      file_units::open_spec spec;
      spec.file = name;
      spec.status = "unknown";
      spec.form = "formatted";
      ios = file_units::open(26, spec);
    }
    // Only the I/O rank opens the file; sharing ios lets all ranks of the run reach the same
    // verdict in errore.
    mp::mp_bcast(ios, io_roles.run_io_rank, mp_world::run_comm);
    errore("set_rho_core", "opening file " + fixed_text(file_core, file_name_length),
           std::abs(ios));
    if (io_roles.run_io) {
      for (int n = 1; n <= mesh; ++n) {
        if (qcore > 1e-6)
          edit::writef(26, "(4f20.10)", grid.r(n), rho_core(n), rhov(n), rhoc(n));
        else
          edit::writef(26, "(2f20.10)", grid.r(n), rhov(n));
      }
      file_units::close(26);
    }
  }

  // 11, 12.
  out("(6x,'Integrated core pseudo-charge : ',f6.2)", int_0_inf_dr(rho_core.view(), grid, mesh, 2));
  // This comes last because the file, the printed integral and the PAW copies above still need the
  // core; without nlcc the later steps get zero.
  if (!nlcc)
    for (int n = 1; n <= mesh; ++n) rho_core(n) = 0.0;
}

}  // namespace sorvane
