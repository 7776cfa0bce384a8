// Input transfer: space-group input, the atom arrays and cards, the cell, the directories,
// the starting positions and their units, the k-point choice, the pseudopotentials and the
// cut-offs; and the coincident-atom check of the set-up.
#include <cmath>
#include <string>

#include "crystal/wyckoff.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/iosys_internal.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "input/input_parameters.hpp"
#include "numeric/constants.hpp"
#include "numeric/elements.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace ip = input_parameters;
namespace cf = control_flags;
using iosys_detail::tr;

void read_cards_pw(std::array<std::string, 10>& species_file, std::string& tau_format) {
  namespace ib = ions_base;
  ib::amass.fill(0.0);
  if (!ip::has_atomic_species) errore("read_cards_pw", "atomic species info missing", 1);
  if (!ip::has_atomic_positions) errore("read_cards_pw", "atomic position info missing", 1);
  for (int s = 1; s <= ib::nsp; ++s) {
    ib::amass[s - 1] = ip::species_mass(s);
    species_file[s - 1] = fixed_text(ip::species_pseudofile[s - 1], 256);
    ib::atm[s - 1] = fixed_text(ip::species_label[s - 1], 3);
    if (ib::amass[s - 1] <= 0.0)
      ib::amass[s - 1] = atom_weight(atomic_number(trim_trailing(ib::atm[s - 1])));
    if (ib::amass[s - 1] <= 0.0) errore("read_cards_pw", "invalid  mass", s);
  }
  ions_mover::ext_forces_on = false;
  for (double f : ip::rd_for)
    if (f != 0.0) ions_mover::ext_forces_on = true;
  if (ip::space_group != 0) {
    for (int i = 1; i <= ib::nat; ++i) {
      ib::ityp(i) = wyckoff::ityptot(i);
      for (int k = 1; k <= 3; ++k) {
        ib::tau(k, i) = wyckoff::tautot(k, i);
        ib::extfor(k, i) = wyckoff::extfortot(k, i);
        ib::if_pos(k, i) = wyckoff::if_postot(k, i);
      }
    }
    wyckoff::clean_spacegroup();
    // The card's velocities belong to the inequivalent atoms: where the group adds atoms the
    // card has no velocity for them.
    if (ip::velocities_given && ip::rd_vel.extent(2) < ib::nat)
      errore("read_cards_pw", "ATOMIC_VELOCITIES cannot be given with crystal_sg positions", 1);
  } else {
    for (int i = 1; i <= ib::nat; ++i) {
      ib::ityp(i) = ip::sp_pos(i);
      for (int k = 1; k <= 3; ++k) {
        ib::tau(k, i) = ip::rd_pos(k, i);
        ib::extfor(k, i) = ip::rd_for.empty() ? 0.0 : ip::rd_for(k, i);
        ib::if_pos(k, i) = ip::if_pos(k, i);
      }
    }
  }
  bool same_species = ip::sp_vel.size() == ip::sp_pos.size();
  for (std::size_t i = 0; same_species && i < ip::sp_pos.size(); ++i)
    same_species = ip::sp_vel.data()[i] == ip::sp_pos.data()[i];
  if (!same_species) {
    if (ip::velocities_given)
      errore("cards",
             "list of species in block ATOMIC_VELOCITIES  must be identical to those in "
             "ATOMIC_POSITIONS",
             1);
    dynamics_module::velocities_given = false;
  } else {
    dynamics_module::velocities_given = ip::velocities_given;
    if (ip::velocities_given) {
      dynamics_module::vel = farray<double, 2>(3, ib::nat);
      for (int i = 1; i <= ib::nat; ++i)
        for (int k = 1; k <= 3; ++k) dynamics_module::vel(k, i) = ip::rd_vel(k, i);
    }
  }
  ions_mover::fixed_atom_count = 0;
  for (int i = 1; i <= ib::nat; ++i)
    if (ib::if_pos(1, i) == 0 && ib::if_pos(2, i) == 0 && ib::if_pos(3, i) == 0)
      ++ions_mover::fixed_atom_count;
  tau_format = fixed_text(ip::atomic_positions, 80);
  if (band_set::fixed_occupations) {
    if (band_set::f_inp.shape().ext != ip::f_inp.shape().ext)
      band_set::f_inp = farray<double, 2>(ip::f_inp.extent(1), ip::f_inp.extent(2));
    std::copy(ip::f_inp.begin(), ip::f_inp.end(), band_set::f_inp.begin());
    ip::f_inp.deallocate();
  }
}

void convert_tau(std::string_view tau_format, int nat, fview<double, 2> tau) {
  const std::string units = tr(tau_format);
  const double alat = cell_base::alat;
  if (units == "alat") return;
  if (units == "bohr" || units == "angstrom") {
    const double scale = units == "bohr" ? 1.0 / alat : 1.0 / bohr_radius_angs / alat;
    for (int i = 1; i <= nat; ++i)
      for (int k = 1; k <= 3; ++k) tau(k, i) *= scale;
  } else if (units == "crystal") {
    cryst_to_cart(nat, tau, cell_base::at.view(), 1);
  } else {
    errore("iosys", "tau_format=" + units + " not implemented", 1);
  }
}

void set_cutoff(double& ecutwfc, double& ecutrho, double ecutwfc_pp, double ecutrho_pp) {
  double w = 0.0;
  if (ecutwfc > 0.0) {
    w = ecutwfc;
  } else if (ecutwfc_pp > 0.0) {
    w = ecutwfc_pp;
  } else {
    errore("set_cutoff", " ecutwfc not set ", 1);
  }
  double r = 0.0;
  if (ecutrho > 0.0) {
    r = ecutrho;
  } else if (ecutwfc > 0.0) {
    r = 4.0 * ecutwfc;
  } else if (ecutrho_pp > 0.0) {
    r = ecutrho_pp;
  } else {
    r = 4.0 * ecutwfc_pp;
  }
  ecutwfc = w;
  ecutrho = r;
  gvecw::ecutwfc = w;
  gvect::ecutrho = r;
  gvecs::dual = r / w;
  if (gvecs::dual <= 1.0) errore("set_cutoff", "ecutrho <= ecutwfc?!?", 1);
}

void check_atoms(int nat, fview<const double, 2> tau, fview<const double, 2> bg) {
  if (nat < 2) return;
  farray<double, 2> x(3, nat);
  for (int i = 1; i <= nat; ++i)
    for (int k = 1; k <= 3; ++k) x(k, i) = tau(k, i);
  cryst_to_cart(nat, x.view(), bg, -1);
  const std::array<double, 3> zero{};
  for (int i = 1; i < nat; ++i) {
    for (int j = i + 1; j <= nat; ++j) {
      std::array<double, 3> xi{x(1, i), x(2, i), x(3, i)}, xj{x(1, j), x(2, j), x(3, j)};
      if (!eqvect(xi, xj, zero, 1.0e-5)) continue;
      std::array<double, 3> d{xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
      std::string line;
      if (std::abs(d[0]) < 1.0e-5 && std::abs(d[1]) < 1.0e-5 && std::abs(d[2]) < 1.0e-5) {
        line = edit::sformat("(\"atoms #\",i4,\" and #\",i4,\" overlap!\")", i, j);
      } else {
        line = edit::sformat(
            "(\"atoms #\",i4,\" and #\",i4,\" differ by lattice vector (\",i2,\",\",i2,\",\",i2,"
            "\") in crystal axis\")",
            i, j, static_cast<int>(std::lround(d[0])), static_cast<int>(std::lround(d[1])),
            static_cast<int>(std::lround(d[2])));
      }
      errore("check_atoms", trim_trailing(fixed_text(line, 80)), 1);
    }
  }
}

namespace iosys_sections {

void space_group() {
  if (ip::space_group != 0 && !ip::positions_by_space_group)
    errore("input", "space_group requires crystal_sg atomic coordinates", 1);
  if (ip::space_group == 0 && ip::positions_by_space_group)
    errore("input", "The option crystal_sg requires the space group number", 1);
  if (ip::space_group == 0) return;
  // The inequivalent atoms of the card become the full cell of the group's lattice.
  farray<double, 2> extfor(3, ip::nat);
  extfor.fill(0.0);
  if (!ip::rd_for.empty())
    for (int i = 1; i <= ip::nat; ++i)
      for (int k = 1; k <= 3; ++k) extfor(k, i) = ip::rd_for(k, i);
  int ibrav_sg = 0;
  wyckoff::sup_spacegroup(ip::rd_pos.view(), ip::sp_pos.view(), extfor.view(), ip::if_pos.view(),
                          ip::space_group, ip::nat, ip::uniqueb, ip::rhombohedral,
                          ip::origin_choice, ibrav_sg);
  if (ip::ibrav == -1) {
    ip::ibrav = ibrav_sg;
  } else if (ip::ibrav != ibrav_sg) {
    errore("input", "Input ibrav not compatible with space group number", 1);
  }
  ions_base::nat = wyckoff::nat_full;
}

void atoms_cards_cell() {
  namespace ib = ions_base;
  const int nat = ib::nat;
  ib::ityp = farray<int, 1>(nat);
  ib::tau = farray<double, 2>(3, nat);
  ions_mover::force = farray<double, 2>(3, nat);
  ib::if_pos = farray<int, 2>(3, nat);
  ib::extfor = farray<double, 2>(3, nat);
  if (ip::tefield) extfield::forcefield = farray<double, 2>(3, nat);

  std::string tau_format;
  read_cards_pw(io_files::species_file, tau_format);
  ib::tau_format = tau_format;

  std::array<double, 6> celldm{};
  for (int k = 1; k <= 6; ++k) celldm[k - 1] = ip::celldm(k);
  cell_base::cell_base_init(ip::ibrav, celldm, ip::a, ip::b, ip::c, ip::cosab, ip::cosac, ip::cosbc,
                            ip::cell_vectors_given, ip::cell_vectors.view(), ip::cell_units);

  io_files::tmp_dir = trimcheck(ip::outdir);
  io_files::wfc_dir = tr(ip::wfcdir) == "undefined" ? io_files::tmp_dir : trimcheck(ip::wfcdir);
  ions_mover::start_at = cell_base::at;
  ions_mover::start_omega = cell_base::omega;

  bool from_file = false;
  if (tr(cf::start_config) == "file" && !ip::lforcet)
    from_file = read_config_from_file(ib::nat, ions_mover::start_at.view(), ions_mover::start_omega,
                                      cf::variable_cell, cell_base::at.view(), cell_base::bg.view(),
                                      cell_base::omega, ib::tau.view()) == 0;
  if (!from_file) {
    convert_tau(tau_format, nat, ib::tau.view());
    ib::check_positions_range("iosys", nat, ib::tau.view(), 1.0, cell_base::at.view());
  }

  farray<double, 2> xk(3, std::max(ip::k_count, 1));
  farray<double, 1> wk(std::max(ip::k_count, 1));
  for (int n = 1; n <= ip::k_count; ++n) {
    wk(n) = ip::wk(n);
    for (int k = 1; k <= 3; ++k) xk(k, n) = ip::xk(k, n);
  }
  start_k::init_start_k(ip::nk1, ip::nk2, ip::nk3, ip::k1, ip::k2, ip::k3, ip::k_points,
                        ip::k_count, xk.view(), wk.view());
  cf::gamma_only = tr(ip::k_points) == "gamma";
  if (ip::real_space && !cf::gamma_only) errore("iosys", "Real space only with Gamma point", 1);
  if (ip::lelfield && cf::gamma_only)
    errore("iosys", "electric fields not available for k=0 only", 1);
}

void pseudopotentials_and_cutoffs() {
  double w_s = 0.0, r_s = 0.0;
  read_pseudo_mod::readpp(ip::input_dft, false, &w_s, &r_s);
  // Real-space projectors are built for ultrasoft species only: beside ultrasoft species a
  // norm-conserving one would lose its non-local term. Without any ultrasoft species the
  // projector set-up itself refuses the run.
  bool any_ultrasoft = false;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    any_ultrasoft = any_ultrasoft || uspp_param::upf(nt).is_ultrasoft;
  if (ip::real_space && any_ultrasoft)
    for (int nt = 1; nt <= ions_base::nsp; ++nt)
      if (!uspp_param::upf(nt).is_ultrasoft)
        errore("iosys",
               "real_space needs ultrasoft species: species " +
                   std::string(trim_trailing(ions_base::atm[nt - 1])) + " is norm-conserving",
               nt);
  set_cutoff(ip::ecutwfc, ip::ecutrho, w_s, r_s);
}

}  // namespace iosys_sections
}  // namespace sorvane
