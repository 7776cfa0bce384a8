// Input transfer: diagonalization, self-consistency, extrapolation, ionic temperature control,
// mixing, the BFGS threshold check, external pressure and cell mass, cell factor.
#include <cmath>

#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/iosys_internal.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "input/input_parameters.hpp"
#include "numeric/constants.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::iosys_sections {

namespace ip = input_parameters;
namespace cf = control_flags;
namespace ea = electronic_algorithms;
using iosys_detail::is_one_of;
using iosys_detail::tr;

namespace {

constexpr double pi = 3.141592653589793;

bool first_order(std::string_view v) {
  return is_one_of(v, {"first_order", "first-order", "first order"});
}
bool second_order(std::string_view v) {
  return is_one_of(v, {"second_order", "second-order", "second order"});
}

void extrapolation() {
  const std::string pot = tr(ip::pot_extrapolation);
  const std::string pot_note = "pot_extrapolation='" + pot + "' not available, using 'atomic'";
  if (pot == "none") {
    ea::pot_order = 0;
  } else if (pot == "from_wfcs" || pot == "from-wfcs") {
    ea::pot_order = -1;
  } else if (first_order(pot) || second_order(pot)) {
    if (cf::md_run) {
      ea::pot_order = first_order(pot) ? 2 : 3;
    } else {
      infomsg("iosys", pot_note);
      ea::pot_order = 1;
    }
  } else {
    ea::pot_order = 1;
  }
  const std::string wfc = tr(ip::wfc_extrapolation);
  if (first_order(wfc) || second_order(wfc)) {
    if (cf::md_run) {
      ea::wfc_order = first_order(wfc) ? 2 : 3;
    } else {
      infomsg("iosys", "wfc_extrapolation='" + wfc + "' not available, using 'atomic'");
      ea::wfc_order = 0;
    }
  } else {
    ea::wfc_order = 0;
  }
}

void ion_temperature() {
  namespace dm = dynamics_module;
  const std::string t = tr(ip::ion_temperature);
  if (is_one_of(t, {"not_controlled", "not-controlled", "not controlled"})) {
    dm::temp_control = false;
  } else {
    if (t == "initial") {
    } else if (t == "rescaling") {
      vcsmd::tolp = ip::tolp;
      cf::cell_temp_check = ip::nraise;
    } else if (is_one_of(t, {"rescale-v", "rescale-V", "rescale_v", "rescale_V", "berendsen",
                             "Berendsen", "andersen", "Andersen"})) {
      dm::nraise = ip::nraise;
    } else if (is_one_of(t, {"rescale-t", "rescale-T", "rescale_t", "rescale_T"})) {
      dm::delta_t = ip::delta_t;
    } else if (is_one_of(t, {"reduce-t", "reduce-T", "reduce_t", "reduce_T"})) {
      dm::delta_t = ip::delta_t;
      dm::nraise = ip::nraise;
    } else {
      errore("iosys", "unknown ion_temperature " + t, 1);
    }
    dm::temp_control = true;
    dm::target_temp = ip::tempw;
    dm::thermostat_name = fixed_text(ip::ion_temperature, 10);
  }
  dm::dt = ip::dt;
}

}  // namespace

void algorithms() {
  const std::string diag = tr(ip::diagonalization);
  if (diag == "david" || diag == "davidson") {
    ea::diag_kind = 0;
    ea::david_ndim = ip::diago_david_ndim;
  } else if (diag == "cg") {
    ea::diag_kind = 1;
    ea::cg_maxiter = ip::diago_cg_maxiter;
  } else {
    errore("iosys", "diagonalization " + diag + " not implemented", 1);
  }

  ea::pot_order = 1;
  ea::scf_maxiter = ip::electron_maxstep;
  ea::adaptive_thr = ip::adaptive_thr;
  ea::scf_thr = ip::conv_thr;
  ea::scf_thr_init = ip::conv_thr_init;
  ea::scf_thr_multi = ip::conv_thr_multi;

  extrapolation();
  ion_temperature();

  const std::string mix = tr(ip::mixing_mode);
  if (mix == "plain") {
    ea::mix_kind = 0;
  } else if (mix == "TF") {
    ea::mix_kind = 1;
  } else if (mix == "local-TF") {
    ea::mix_kind = 2;
  } else if (mix == "potential") {
    errore("iosys", "potential mixing no longer implemented", 1);
  } else {
    errore("iosys", "unknown mixing " + mix, 1);
  }
  ea::mixing_beta = ip::mixing_beta;
  ea::mixing_ndim = ip::mixing_ndim;
  ea::mixing_fixed_ns = ip::mixing_fixed_ns;
  ions_mover::starting_scf_thr = ea::scf_thr;

  if (tr(ip::ion_dynamics) == "bfgs" && 20.0 * ip::conv_thr / ip::upscale >= cf::relax_energy_thr)
    errore("iosys", "required etot_conv_thr is too small: conv_thr must be reduced", 1);
}

void cell_mass_and_dofree() {
  vcsmd::target_press = ip::press / ry_kbar;
  if (ip::wmass != 0.0) {
    vcsmd::cell_mass = ip::wmass * amu_ry;
  } else {
    double total = 0.0;
    for (int i = 1; i <= ions_base::nat; ++i) total += ions_base::amass[ions_base::ityp(i) - 1];
    double m = amu_ry * total;
    const std::string kind = tr(cf::calc_kind);
    if (kind == "cd" || kind == "cm") {
      m = 0.75 * m / (pi * pi);
    } else if (kind == "nd" || kind == "nm") {
      m = 0.75 * m / (pi * pi) / std::pow(ions_mover::start_omega, 2.0 / 3.0);
    }
    ip::wmass = m;
    vcsmd::cell_mass = m;
  }
  // The cell's degrees of freedom, and whether its volume or in-plane area is kept.
  vcsmd::cell_dofree = tr(ip::cell_dofree);
  cell_base::init_dofree(vcsmd::cell_dofree);
  ionic_loop::fix_volume = cell_base::keep_volume;
  ionic_loop::fix_area = cell_base::keep_area;
}

void cell_factor_check() {
  vcsmd::cell_factor = ip::cell_factor;
  if (!cf::variable_cell) {
    vcsmd::cell_factor = 1.0;
  } else {
    if (vcsmd::cell_factor <= 0.0) vcsmd::cell_factor = 1.2;
    if (vcsmd::cell_mass <= 0.0)
      errore("iosys", "vcsmd: a positive value for cell mass is required", 1);
  }
}

}  // namespace sorvane::iosys_sections
