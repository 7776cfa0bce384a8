// The run summary before the first step. Every process applies the friction and thermostat
// resets the summary makes and takes the same fatal stops; only the image's I/O process prints.
#include <cmath>
#include <string>
#include <vector>

#include "input/input_parameters.hpp"
#include "input/read_input.hpp"
#include "md/driver/input_transfer.hpp"
#include "md/dynamics/dynamics_settings.hpp"
#include "md/dynamics/ions_nose.hpp"
#include "md/dynamics/thermostats.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/efield/efield_module.hpp"
#include "md/tables/cutoffs.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/constraints_module.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "xc/funct.hpp"

namespace sorvane::input {

namespace {

namespace ip = input_parameters;
namespace cf = control_flags;
namespace ib = ions_base;
namespace eb = electrons_base;

// The arguments are evaluated on every process even though only the image's I/O process formats
// them, so whatever a caller indexes must be valid on all processes.
template <class... A>
void put(std::string_view format, const A&... args) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format, args...);
}

// The point where an add-on would print a summary of its own; none is attached.
void plugin_print_info() {}

// Occupations of states first .. first + count - 1, ten to a line.
void put_occupations(int first, int count) {
  // With no states there is no element to point at, as for the spin-down list when nupdwn[1] is 0.
  // Otherwise the span covers count consecutive values of eb::f, so 23 states print as lines of
  // 10, 10 and 3.
  if (count <= 0) return;
  put("(2X,10F5.2)", std::span<const double>(&eb::f(first), count));
}

}  // namespace

void orthogonalize_info() {
  put("(   3X,'Eigenvalues calculated without the kinetic term contribution')");
  put("(   3X,'Orthog. with lagrange multipliers : eps = ',E10.2, ',  max = ',I3)", cf::ortho_eps,
      cf::ortho_max);
}

// Besides printing, this sets eb::system_charge, so it has to run on every process and not only
// where output appears. With nspin 1 the nbsp occupations form one block; otherwise first_updwn, a
// 1-based index into eb::f, and nupdwn pick the up and down blocks out of the same array.
void electrons_print_info() {
  if (eb::nspin == 1) {
    put("(/,3X,'Electronic states',/                     ,3X,'-----------------',/        "
        "             ,3X,'Number of Electron = ',I5,', of States = ',I5,/                    "
        ",3X,'Occupation numbers :')",
        eb::nel_total, eb::nbsp);
    put_occupations(1, eb::nbsp);
  } else {
    put("(/,3X,'Electronic states',/                     ,3X,'-----------------',/        "
        "             ,3X,'Local Spin Density calculation',/                    "
        ",3X,'Number of Electron = ',I5)",
        eb::nel_total);
    put("(  3X,'Spins up   = ', I5, ', occupations: ')", eb::nel_updwn[0]);
    put_occupations(eb::first_updwn[0], eb::nupdwn[0]);
    put("(  3X,'Spins down = ', I5, ', occupations: ')", eb::nel_updwn[1]);
    put_occupations(eb::first_updwn[1], eb::nupdwn[1]);
  }
  // The valence charge of the ions less the electrons. One atom with zv 6 and two with zv 1 give
  // 8: with 8 electrons nothing is printed, with 7 the system charge is +1 and the warning
  // appears.
  double charge = 0.0;
  for (int is = 0; is < ib::nsp; ++is) charge += ib::na[is] * ib::zv[is];
  eb::system_charge = charge - eb::nel_total;
  if (eb::system_charge != 0.0) put("(/,3X,'WARNING: system charge = ',F12.6)", eb::system_charge);
}

void exch_corr_print_info() {
  put("(//,3X,'Exchange and correlations functionals',/               "
      ",3X,'-------------------------------------')");
  // The name is written by write_dft_name itself and does not pass through put, so the I/O test is
  // spelled out here.
  if (io_roles.image_io) funct::write_dft_name();
}

// Prints the ion settings and, for moving ions, also stops the run on contradictory temperature
// controls. modules_info clears ion_friction before this call when a Nose thermostat acts on
// moving ions, so the fricp shown is the value the run uses.
void ions_print_info() {
  put("(//,3X,'Ions Simulation Parameters',/                 ,3X,'--------------------------')");
  if (cf::ions_in_motion) {
    put("(   3X,'Ions are allowed to move')");
    if (cf::ions_by_sd) {
      put("(   3X,'Ions dynamics with steepest descent')");
    } else {
      put("(   3X,'Ions dynamics with newton equations')");
    }
    put("(   3X,'the temperature is computed for ',i5,' degrees of freedom')", ions_nose::ndega);
    put("(   3X,'ion dynamics with fricp = ',f7.4,' and greasp = ',f7.4)",
        ion_dynamics_settings::ion_friction, ion_dynamics_settings::greasp);
    if (cf::ion_velocities_input) {
      put("(   3X,'Initial ion velocities read from input')");
    } else if (cf::ion_velocities_zero) {
      put("(   3X,'Zero initial momentum for ions')");
    }
  } else {
    put("(   3X,'Ions are not allowed to move')");
  }
  for (int is = 1; is <= ib::nsp; ++is) {
    if (!cf::random_displacement[is - 1]) continue;
    put("(   3X,'Initial random displacement of ionic coordinates',/,                  "
        "3X,' specie  amplitude')");
    put("(   3X,I7,2X,F9.6)", is, cf::random_displacement_amplitude[is - 1]);
  }
  put("(   3X,'Ionic position (from input)', /,                  "
      "3X,'sorted by specie, and converted to real a.u. coordinates')");
  // tau_srt holds the atoms species after species, so one counter running across both loops finds
  // them. With na = {2, 3}, species 1 prints atoms 1 and 2 and species 2 prints atoms 3 to 5.
  int ia = 0;
  for (int is = 1; is <= ib::nsp; ++is) {
    const double amu = ib::amass[is - 1];
    // amass is kept in atomic mass units; amu_au converts it to the atomic units of the first mass
    // column, and the second column shows it unconverted.
    put("(3X,'Species ',I3,' atoms = ',I4,' mass = ',F12.2, ' (a.u.), ',  F12.2, ' (amu)', "
        "' rcmax = ', F6.2, ' (a.u.)' )",
        is, ib::na[is - 1], amu * amu_au, amu, ib::rcmax[is - 1]);
    for (int k = 0; k < ib::na[is - 1]; ++k) {
      ++ia;
      put("(3X,3(1X,F12.6))", ib::tau_srt(1, ia), ib::tau_srt(2, ia), ib::tau_srt(3, ia));
    }
  }
  // A negative start_mode has no saved positions to go back to. From 0 upwards the restart file
  // supplies them, unless positions_from_input lets the input override it, and then the
  // coordinates listed above are the ones that count.
  if (cf::start_mode < 0 || cf::positions_from_input) {
    put("(   3X,'Ionic position read from input file')");
  } else {
    put("(   3X,'Ionic position will be re-read from restart file')");
  }
  // Fixed ions have no use for the mobility table or a temperature control, so the checks below
  // are skipped for them: a thermostat flag left on does not stop such a run.
  if (!cf::ions_in_motion) return;

  bool all_free = true;
  for (int i = 1; i <= ib::nat; ++i)
    for (int k = 1; k <= 3; ++k) all_free = all_free && ib::if_pos(k, i) == 1;
  if (all_free) {
    put("(/,3X,'All atoms are allowed to move')");
  } else {
    put("(/,3X,'NOT all atoms are allowed to move ')");
    put("(  3X,' indx  ..x.. ..y.. ..z..')");
    for (int i = 1; i <= ib::nat; ++i) {
      // The loop follows the species-sorted order, while if_pos is kept in input order, so ind_srt
      // leads from the sorted place i to the input atom a. The index printed is i, which matches
      // the order of the coordinate list above. Atoms free in all three directions are left out.
      const int a = ib::ind_srt(i);
      if (ib::if_pos(1, a) == 1 && ib::if_pos(2, a) == 1 && ib::if_pos(3, a) == 1) continue;
      put("(  3X,I4,3(1X,L5))", i, ib::if_pos(1, a) == 1, ib::if_pos(2, a) == 1,
          ib::if_pos(3, a) == 1);
    }
  }

  constexpr const char* routine = " ions_print_info";
  // At most one of tcp, tcap and tnosep may be on, and none with steepest descent. The branches
  // below test the pairs in turn: tcp against tcap and tnosep, then tcap against tnosep. The stops
  // lie outside put, so each process reaches the same one.
  if (cf::ions_by_sd && (cf::tcp || cf::tnosep || cf::tcap))
    errore(routine, " Temperature control not allowed with steepest descent", 1);
  if (cf::tcp) {
    if (cf::tcap)
      errore(routine, " Velocity rescaling not compatible with random velocity initialization", 1);
    if (cf::tnosep) errore(routine, " Velocity rescaling and Nose thermostat are incompatible", 1);
    put("(   3X,'Ionic temperature control via ', 'rescaling of velocities :',/                 "
        ",3X,'temperature required = ',F10.5,'K, ', 'tolerance = ',F10.5,'K')",
        ions_nose::tempw, cf::tolp);
  } else if (cf::tcap) {
    if (cf::tnosep)
      errore(routine, " Nose thermostat not compatible with random velocity initialization", 1);
    put("(   3X,'Ionic temperature control via ', 'canonical velocities rescaling :',/          "
        "       ,3X,'temperature required = ',F10.5,'K, ', 'tolerance = ',F10.5,'K')",
        ions_nose::tempw, cf::tolp);
  } else if (cf::tnosep) {
    put("(   3X,'Ionic temperature control via nose thermostat')");
  } else {
    put("(   3X,'Ionic temperature is not controlled')");
  }
}

// The count covers all constraints, but details are printed for type 3 alone, the distance between
// two atoms. iosys calls init_constraint before the summary, so the constraint tables are filled
// by the time they are read here.
void constraint_info() {
  namespace cm = constraints_module;
  if (!cf::constraints_on) return;
  put("( 3X, \"Using constrained dynamics\")");
  put("( 3X, \"number of constrain and tolerance: \", I5, D10.2)", cm::nconstr, cm::constr_tol);
  for (int i = 1; i <= cm::nconstr; ++i) {
    if (cm::constr_type(i) != 3) continue;
    put("( 3X, \"constrain \", I5, \" type distance \")", i);
    // The constraint table stores atom indices as doubles beside real parameters, hence the
    // rounding back to int.
    put("( 3X, '  atoms ', I5, I5, '  target = ', F10.5 )",
        static_cast<int>(std::lround(cm::constr(1, i))),
        static_cast<int>(std::lround(cm::constr(2, i))), cm::constr_target(i));
  }
}

void cell_print_info() {
  put("(//,3X,'Cell Dynamics Parameters (from STDIN)',/                    "
      ",3X,'-------------------------------------')");
  if (cf::stress_on) put("( 3X, 'internal stress tensor calculated')");
  if (cf::cell_from_input) {
    put("(   3X,'Simulation cell read from STDIN')");
  } else {
    put("(   3X,'Starting cell generated from CELLDM')");
    // Only a cell built from celldm is replaced on a restart; one given in the input keeps
    // precedence, so this line belongs to the else branch.
    if (cf::start_mode >= 0) put("(   3X,'Cell parameters will be re-read from restart file')");
  }
  if (cf::cell_in_motion) {
    if (cf::cell_by_sd) {
      put("(   3X,'Volume dynamics with steepest descent')");
    } else {
      // The exact comparison with zero works because modules_info assigns 0.0 when the cell
      // thermostat is on. Such a run therefore prints the Newton line followed by the thermostat
      // line, and never a friction that does not act.
      if (cell_base::cell_friction == 0.0) {
        put("(   3X,'Volume dynamics with newton equations')");
      } else {
        put("( 3X, 'cell parameters dynamics with frich = ',f7.4,                    "
            "3X, 'and greash = ',f7.4 )",
            cell_base::cell_friction, cell_base::greash);
      }
      if (cf::cell_nose) {
        put("(   3X,'cell parameters dynamics with nose` temp. control' )");
      } else {
        put("(   3X,'Volume dynamics: the temperature is not controlled')");
      }
      if (cf::cell_velocities_zero) put("(   3X,'Zero initial momentum for cell variables')");
    }
    // The pressure is held in atomic units and converted to GPa for the printout only.
    put("(   3X,'Constant PRESSURE Molecular dynamics:',/                    "
        ",3X,'External pressure (GPa) = ',F11.2,/                    "
        ",3X,'Volume mass             = ',F11.2)",
        cell_base::press * au_gpa, cell_base::wmass);
  } else {
    put("(   3X,'Constant VOLUME Molecular dynamics')");
    put("(   3X,'cell parameters are not allowed to move')");
  }
}

// Runs after modules_setup, whose results it prints. It is more than output: it clears frictions
// and a thermostat flag that the chosen dynamics exclude, each time before the section that
// reports them. Moving a reset below its section would print a value the run does not use.
void modules_info() {
  if (!read_input::input_read_done) errore(" iosys ", " input file has not been read yet! ", 1);
  const double dt = time_step::dt;

  cutoffs::cutoffs_print_info(ref_alat);
  if (cf::ortho_iterative) {
    orthogonalize_info();
  } else {
    put("( 3X,'Orthog. with Gram-Schmidt')");
  }

  // The comparisons below are exact and case-sensitive, so trailing blanks have to go first. A
  // name outside the four known ones is fatal.
  const std::string dyn(trim_trailing(ip::electron_dynamics));
  if (dyn == "sd") {
    put("( 3X,'Electron dynamics with steepest descent')");
  } else if (dyn == "verlet") {
    put("( 3X,'Electron dynamics with newton equations')");
    // Newton dynamics is undamped, so a friction given in the input is dropped here, on every
    // process.
    electron_dynamics_settings::electron_friction = 0.0;
  } else if (dyn == "damp") {
    // Damped dynamics excludes the electron thermostat. The flag is cleared before the test
    // further down, which then reports the temperature as not controlled and skips
    // electrons_nose_info.
    cf::electron_thermostat = false;
    put("( 3X,'verlet algorithm for electron dynamics')");
    put("( 3X,'with friction frice = ',f7.4,' , grease = ',f7.4)",
        electron_dynamics_settings::electron_friction, electron_dynamics_settings::grease);
  } else if (dyn == "cg") {
    put("( 3X,'Electron dynamics with conjugate gradient')");
  } else {
    errore(" input_info ", " unknown electron dynamics ", 1);
  }
  if (cf::electron_thermostat) {
    put("( 3X,'Electron temperature control via nose thermostat')");
    electrons_nose::electrons_nose_info(dt);
  } else {
    put("( 3X,'Electron dynamics : the temperature is not controlled')");
  }
  if (cf::random_wfc)
    put("( 3X,'initial random displacement of el. coordinates with ',   ' amplitude=',f10.6)",
        cf::ampre);

  electrons_print_info();
  exch_corr_print_info();
  if (cf::nscf_run) put("(   3X, 'charge density is read from file')");
  if (cf::disk_io_high) put("(   3X, 'Wavefunctions will be written to file as Kohn-Sham states')");

  // A thermostat and a friction would both act on the ion velocities, so the friction gives way.
  // The reset precedes ions_print_info, which then shows fricp as 0.0000; the thermostat's own
  // details follow once that routine has accepted the combination of controls.
  const bool ion_nose = cf::ions_in_motion && cf::tnosep;
  if (ion_nose) ion_dynamics_settings::ion_friction = 0.0;
  ions_print_info();
  if (ion_nose) ions_nose::ions_nose_info(dt);

  constraint_info();

  // The same order as for the ions: friction cleared, parameters printed, then the thermostat. The
  // friction stays untouched when the cell is fixed, even if cell_nose is set.
  const bool cell_thermostat = cf::cell_in_motion && cf::cell_nose;
  if (cell_thermostat) cell_base::cell_friction = 0.0;
  cell_print_info();
  if (cell_thermostat) cell_nose::cell_nose_info(dt);

  plugin_print_info();
  if (efield_module::tefield) efield_module::efield_info();
  if (efield_module::tefield2) efield_module::efield_info2();
  put("( /,3X, 'Verbosity: iverbosity = ',i2,/)", cf::iverbosity);
}

// Every process of the band group has to call this, since each set does a gather and the checked
// ones a reduction. The minimum, maximum and average exist on rank 0 of the group only, so the
// image's I/O process must be that rank for the printed figures to mean anything.
void gmeshinfo(int ngb) {
  const MPI_Comm comm = mp_bands::bgrp_comm;
  const int nproc = mp_bands::nproc_bgrp;
  const int root = 0;
  if (io_roles.image_io) {
    listio::writel(io_roles.out_unit);
    listio::writel(io_roles.out_unit, std::string_view("  Reciprocal Space Mesh"));
    listio::writel(io_roles.out_unit, std::string_view("  ---------------------"));
  }
  struct set {
    const char* heading;
    int global, local, max;
    // Whether a process without vectors of this set stops the run; the dense set is reported but
    // not tested.
    bool checked;
  };
  const set sets[3] = {
      {"(3X,'Large Mesh',/, '     Global(ngm_g)    MinLocal       MaxLocal      Average')",
       gvect::ngm_g, gvect::ngm, gvect::ngm_max, false},
      {"(3X,'Smooth Mesh',/, '     Global(ngms_g)   MinLocal       MaxLocal      Average')",
       gvecs::ngms_g, gvecs::ngms, gvecs::ngms_max, true},
      {"(3X,'Wave function Mesh',/, '     Global(ngw_g)    MinLocal       MaxLocal      Average')",
       gvecw::ngw_g, gvecw::ngw, gvecw::ngw_max, true},
  };
  for (const set& s : sets) {
    // Each process sends three integers, so the local count of process p arrives at all[3 * p +
    // 1], for example all[7] for p = 2.
    const int mine[3] = {s.global, s.local, s.max};
    std::vector<int> all(3 * nproc, 0);
    MPI_Gather(mine, 3, MPI_INT, all.data(), 3, MPI_INT, root, comm);
    int lo = 0, hi = 0;
    float sum = 0.0f;
    if (mp_bands::bgrp_rank == root) {
      // Both bounds start from the count of process 0; a minimum started at 0 could never rise
      // above it. Local counts 250, 251, 249 and 250 give 249, 251 and an average of 250.00.
      lo = hi = all[1];
      for (int p = 0; p < nproc; ++p) {
        lo = std::min(lo, all[3 * p + 1]);
        hi = std::max(hi, all[3 * p + 1]);
        sum += static_cast<float>(all[3 * p + 1]);
      }
    }
    if (io_roles.image_io) {
      edit::writef(io_roles.out_unit, s.heading);
      edit::writef(io_roles.out_unit, "(  3I15, F15.2 )", s.global, lo, hi,
                   static_cast<double>(sum / static_cast<float>(nproc)));
    }
    if (s.checked) {
      // Only the root knows the minimum. The reduction hands its verdict to the whole group so
      // that all processes stop together; otherwise the rest would go on and wait in the next
      // collective call.
      int empty = mp_bands::bgrp_rank == root && lo <= 0 ? 1 : 0;
      mp::mp_max(empty, comm);
      if (empty) errore(" gmeshinfo ", " Wow! some processors have no G-vectors ", 1);
    }
  }
  if (io_roles.image_io && ngb > 0) {
    edit::writef(io_roles.out_unit, "(/,3X,'Small box Mesh')");
    edit::writef(io_roles.out_unit, "( 3X, 'ngb = ', I12, ' not distributed to processors' )", ngb);
  }
}

// Must be applied exactly once, after the atoms are sorted: a second pass would take sorted
// indices for input ones and permute them again. If input atoms 1, 2, 3 have species 2, 1, 1,
// their sorted places are 3, 1, 2, and a constraint on atoms 1 and 2 becomes one on 3 and 1.
void new_atomind_constraints() {
  namespace cm = constraints_module;
  for (int i = 1; i <= cm::nconstr; ++i)
    for (int k = 1; k <= cm::constr.extent(1); ++k) {
      const double x = cm::constr(k, i);
      // Entries that are zero or negative name no atom and stay as they are; ind_bck is indexed
      // from 1.
      if (x > 0.0) cm::constr(k, i) = ib::ind_bck(static_cast<int>(std::lround(x)));
    }
}

}  // namespace sorvane::input
