// Input transfer: occupations, spin components, total magnetization and charge, noncollinear
// angles, magnetic constraints and the external magnetic field.
#include <algorithm>
#include <cmath>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/iosys_internal.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "input/input_parameters.hpp"
#include "runtime/error_handler.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::iosys_sections {

namespace ip = input_parameters;
namespace cf = control_flags;
namespace bs = band_set;
namespace ms = magnetic_settings;
using iosys_detail::is_one_of;
using iosys_detail::tr;

namespace {

constexpr double unset_magnetization = -20.0;
constexpr double pi = 3.141592653589793;

bool is_set(double m) { return m != unset_magnetization; }

bool some_magnetization_set() {
  for (int s = 1; s <= ip::ntyp; ++s)
    if (is_set(ip::starting_magnetization(s))) return true;
  return false;
}

void occupations() {
  const std::string occ = tr(ip::occupations);
  if (occ == "fixed") {
    bs::smearing_kind = 0;
    if (ip::degauss != 0.0) ip::degauss = 0.0;
  } else if (occ == "from_input") {
    bs::smearing_kind = 0;
    bs::fixed_occupations = true;
  } else if (occ == "smearing") {
    bs::smearing_on = ip::degauss > 0.0;
    if (!bs::smearing_on) errore(" iosys ", " smearing requires gaussian broadening", 1);
    const std::string sm = tr(ip::smearing);
    if (is_one_of(sm, {"gaussian", "gauss", "Gaussian", "Gauss"})) {
      bs::smearing_kind = 0;
      bs::smearing_name = fixed_text("gaussian", 32);
    } else if (is_one_of(sm,
                         {"methfessel-paxton", "m-p", "mp", "Methfessel-Paxton", "M-P", "MP"})) {
      bs::smearing_kind = 1;
      bs::smearing_name = fixed_text("Methfessel-Paxton", 32);
    } else if (is_one_of(sm, {"marzari-vanderbilt", "cold", "m-v", "mv", "Marzari-Vanderbilt",
                              "M-V", "MV"})) {
      bs::smearing_kind = -1;
      bs::smearing_name = fixed_text("Marzari-Vanderbilt", 32);
    } else if (is_one_of(sm, {"fermi-dirac", "f-d", "fd", "Fermi-Dirac", "F-D", "FD"})) {
      bs::smearing_kind = -99;
      bs::smearing_name = fixed_text("Fermi-Dirac", 32);
    } else {
      errore(" iosys ", " smearing " + sm + " unknown", 1);
    }
  } else if (occ == "tetrahedra") {
    if (cf::want_forces)
      errore("iosys", "force calculation with tetrahedra not recommanded: use smearing", 1);
    if (cf::want_stress)
      errore("iosys", "stress calculation with tetrahedra not recommanded: use smearing", 1);
    bs::smearing_kind = 0;
    bs::tetrahedra_on = true;
  } else {
    errore("iosys", "occupations " + occ + "not implemented", 1);
  }
}

void spin_components() {
  switch (ip::nspin) {
    case 1:
      spin_layout::lsda = false;
      if (ip::noncolin) ip::nspin = 4;
      break;
    case 2:
      spin_layout::lsda = true;
      if (ip::noncolin) errore("iosys", "noncolin .and. nspin==2 are conflicting flags", 1);
      break;
    case 4:
      spin_layout::lsda = false;
      ip::noncolin = true;
      break;
    default:
      errore("iosys", "wrong input value for nspin", 1);
  }
  if (ip::lda_plus_u && ip::lda_plus_u_kind == 0 && ip::noncolin)
    errore("iosys",
           "simplified LDA+U not implemented with noncol. magnetism, use lda_plus_u_kind = 1", 1);
}

bool near_integer(double x) { return std::abs(x - std::round(x)) <= 1.0e-8; }

void magnetization_and_charge() {
  bs::two_fermi = ip::tot_magnetization != -1.0;
  if (bs::two_fermi) {
    if (ip::tot_magnetization < 0.0)
      errore("iosys", "tot_magnetization only takes positive values", 1);
    if (!spin_layout::lsda) errore("iosys", "tot_magnetization requires nspin=2", 1);
  }
  if (tr(ip::occupations) == "fixed" && spin_layout::lsda && cf::scf_run) {
    if (!bs::two_fermi) errore("iosys", "fixed occupations and lsda need tot_magnetization", 1);
    if (!near_integer(ip::tot_magnetization))
      errore("iosys", "fixed occupations requires integer tot_magnetization", 1);
    if (!near_integer(ip::tot_charge))
      errore("iosys", "fixed occupations requires integer charge", 1);
  }
}

void angles() {
  if (ip::noncolin) {
    for (int s = 1; s <= ip::ntyp; ++s) {
      ip::angle1(s) *= pi / 180.0;
      ip::angle2(s) *= pi / 180.0;
    }
  } else {
    for (int s = 1; s <= ms::ntypx; ++s) ip::angle1(s) = ip::angle2(s) = 0.0;
  }
}

void constraints() {
  const std::string kind = tr(ip::constrained_magnetization);
  ms::cons_targets.fill(0.0);
  if (kind == "none") {
    if (cf::scf_run && spin_layout::lsda && !bs::fixed_occupations && !bs::two_fermi &&
        !some_magnetization_set())
      errore("iosys", "some starting_magnetization MUST be set", 1);
    for (int s = 1; s <= ms::ntypx; ++s) {
      double& m = ip::starting_magnetization(s);
      if (!is_set(m)) m = 0.0;
      m = std::clamp(m, -1.0, 1.0);
    }
    ms::i_cons = 0;
  } else if (kind == "total") {
    if (ip::nspin != 4) errore("iosys", "constrained total magnetization requires nspin= 4 ", 1);
    ms::i_cons = 3;
    for (int k = 1; k <= 3; ++k) ms::cons_targets(k, 1) = ip::fixed_magnetization(k);
  } else if (kind == "total direction") {
    const double theta = ip::fixed_magnetization(3);
    if (!(theta >= 0.0 && theta <= 180.0))
      errore("iosys", "constrained magnetization angle: theta must be within [0,180] degrees", 1);
    ms::i_cons = 6;
    ms::cons_targets(3, 1) = theta;
  } else if (kind == "atomic") {
    if (ip::nspin == 1)
      errore("iosys", "constrained atomic magnetizations require nspin=2 or 4 ", 1);
    if (!some_magnetization_set())
      errore("iosys",
             "constrained atomic magnetizations require that some starting_magnetization is set",
             1);
    ms::i_cons = 1;
    for (int s = 1; s <= ip::ntyp; ++s) {
      const double m = ip::starting_magnetization(s);  // an unset one as its -20
      if (ip::nspin == 4) {
        const double t = ip::angle1(s), p = ip::angle2(s);
        ms::cons_targets(1, s) = m * std::sin(t) * std::cos(p);
        ms::cons_targets(2, s) = m * std::sin(t) * std::sin(p);
        ms::cons_targets(3, s) = m * std::cos(t);
      } else {
        ms::cons_targets(1, s) = m;
      }
    }
  } else if (kind == "atomic direction") {
    if (ip::nspin == 1)
      errore("iosys", "constrained atomic magnetization directions require nspin=2 or 4 ", 1);
    ms::i_cons = 2;
    for (int s = 1; s <= ip::ntyp; ++s) ms::cons_targets(3, s) = std::cos(ip::angle1(s));
  } else {
    errore("iosys", "constrained magnetization " + kind + "not implemented", 1);
  }
}

void magnetic_field() {
  const bool any = ip::b_field(1) != 0.0 || ip::b_field(2) != 0.0 || ip::b_field(3) != 0.0;
  if (!any) return;
  if (ip::nspin == 1) errore("iosys", "non-zero external B_field requires nspin=2 or 4", 1);
  if (tr(ip::constrained_magnetization) != "none")
    errore("iosys", "constrained_magnetization and non-zero external B_field are conflicting flags",
           1);
  if (ip::nspin == 2 && (ip::b_field(1) != 0.0 || ip::b_field(2) != 0.0))
    errore("iosys", "only B_field(3) can be specified with nspin=2", 1);
  if (ms::i_cons != 0)
    errore("iosys", "non-zero external B_field and constrained magnetization?", 1);
  ms::i_cons = 4;
  for (int k = 1; k <= 3; ++k) ms::ext_bfield[k - 1] = ip::b_field(k);
}

}  // namespace

void occupations_and_spin() {
  occupations();
  spin_components();
  magnetization_and_charge();
  angles();
  constraints();
  magnetic_field();
  if (bs::fixed_occupations)
    bs::f_inp = farray<double, 2>(ip::nbnd, ip::nspin == 4 ? 1 : ip::nspin);
}

void one_atom_occupations() {
  if (tr(ip::occupations) != "from_input") bs::one_atom_occupations = false;
}

}  // namespace sorvane::iosys_sections
