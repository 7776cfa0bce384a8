/*
 * Turns the results of one step into printed text, trajectory records and running sums.
 * printout_new_x first derives volume and pressure and adds the step to the sums, then on report
 * steps writes the detailed printout, and ends with the heading, when due, and the row of the step
 * table. The flags of hybrid functional, dispersion correction and Born-Oppenheimer run pick which
 * pair of edit strings is used. The sums live in acc, acc_this_run and nfi_run, which
 * update_accomulators fills and printacc divides, so printacc has to run after the last step.
 * Trajectory units are opened before the first record and closed after the last one.
 */
#include "md/step/step_report.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "datafile/xml_io_base.hpp"
#include "input/input_parameters.hpp"
#include "md/cg/cg_module.hpp"
#include "md/corrections/cluster_volume.hpp"
#include "md/corrections/sic_pres_settings.hpp"
#include "md/driver/init_run.hpp"
#include "md/efield/efield_module.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/energy/energies.hpp"
#include "md/step/makov_payne.hpp"
#include "md/step/printout_base.hpp"
#include "md/wannier/wannier_base.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/wrappers.hpp"
#include "structure/boxdimensions.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/ions_kinetics.hpp"
#include "xc/funct.hpp"
#include "xc/tsvdw.hpp"

namespace sorvane::swirl {

namespace {

namespace cf = control_flags;
namespace ib = ions_base;

// Headings and rows are matched by position alone: a column added to one must be added to the
// other and to the argument list of its writef.
constexpr std::string_view table_heading =
    "( 2X,'nfi',5X,'ekinc',14X,'temph',2X,'tempp',5X,'etot',17X,'enthal',  15X,'econs',16X,"
    "'econt',14X,'vnhh',4X,'xnhh0',3X,'vnhp',4X,'xnhp0')";
// Twelve values: nfi, ekinc, temphc and tempp, then four energies (etot, enthal, econs, econt) and
// four cell and ion variables (vnhh, xnhh0, vnhp, xnhp0).
constexpr std::string_view table_row = "( I7,1X,F20.15,1X,F6.1,1X,F7.2,4(1X,F20.12),4(1X,F8.4) )";
constexpr std::string_view evp_heading =
    "( '#',3X,'nfi',4X,'time(ps)',8X,'ekinc',8X,'T_cell(K)',5X,'Tion(K)',10X,'etot',15X,"
    "'enthal',15X,'econs',  15X,'econt',10X,'Volume',8X,'Pressure(GPa)',8X,'EXX',15X,'EVDW' )";
// Eleven values for unit 33: nfi, then tps, ekinc, temphc and tempp in exponent form, four
// energies, the volume and the pressure in GPa.
constexpr std::string_view evp_row = "( I7,4(2X,ES12.6),4(2X,F18.8),2X,ES12.6,2X,F12.5 )";
// With exact exchange the column of minus its energy times its fraction.
constexpr std::string_view table_heading_exx =
    "(2X,'nfi',5X,'ekinc',14X,'temph',2X,'tempp',10X,'exx',15X,'etot',15X,'enthal',  15X,"
    "'econs',16X,'econt',12X,'vnhh',4X,'xnhh0',3X,'vnhp',4X,'xnhp0')";
// The repeat count of the energy group grows from four to five, since the exchange column goes in
// front of etot.
constexpr std::string_view table_row_exx =
    "( I7,1X,F20.15,1X,F6.1,1X,F7.2,5(1X,F20.12),4(1X,F8.4) )";
constexpr std::string_view evp_row_exx =
    "( I7,4(2X,ES12.6),4(2X,F18.8),2X,ES12.6,2X,F12.5,2X,F15.8 )";
// With the Tkatchenko-Scheffler correction its energy closes the row.
constexpr std::string_view table_heading_ts =
    "(2X,'nfi',5X,'ekinc',14X,'temph',2X,'tempp',5X,'etot',17X,'enthal',  15X,'econs',16X,"
    "'econt',16X,'vnhh',4X,'xnhh0',4X,'vnhp',4X,'xnhp0',8X,'evdw')";
constexpr std::string_view table_row_ts =
    "( I7,1X,F20.15,1X,F6.1,1X,F7.2,4(1X,F20.12),4(1X,F8.4),1X,F20.12 )";
constexpr std::string_view table_heading_exx_ts =
    "(2X,'nfi',5X,'ekinc',14X,'temph',2X,'tempp',10X,'exx',15X,'etot',15X,'enthal',  15X,"
    "'econs',16X,'econt',16X,'vnhh',4X,'xnhh0',4X,'vnhp',4X,'xnhp0',8X,'evdw')";
constexpr std::string_view table_row_exx_ts =
    "( I7,1X,F20.15,1X,F6.1,1X,F7.2,5(1X,F20.12),4(1X,F8.4),1X,F20.12 )";
constexpr std::string_view table_heading_cpbo =
    "(2X,'nfi',8X,'tempp',15X,'etot',15X,'enthal',15X,'econs',  15X,'econt',15X,'exx',15X,"
    "'evdw')";
// Eight values: the step, the temperature and six energies; ekinc and the vnhh to xnhp0 group are
// left out.
constexpr std::string_view table_row_cpbo = "( I7,1X,F10.5,6(1X,F18.10) )";
// Same layout as evp_row_exx, but the closing F15.8 field receives evdw.
constexpr std::string_view evp_row_ts =
    "( I7,4(2X,ES12.6),4(2X,F18.8),2X,ES12.6,2X,F12.5,2X,F15.8 )";
constexpr std::string_view evp_row_exx_ts =
    "( I7,4(2X,ES12.6),4(2X,F18.8),2X,ES12.6,2X,F12.5,2(2X,F15.8) )";
// Born-Oppenheimer dynamics: no heading, the temperature, energies, exact exchange and evdw.
constexpr std::string_view evp_row_cpbo = "( I7,2(2X,ES12.6),6(2X,F18.8) )";

// The Wannier centres folded into the cell of h, then the block of each spin.
void wannier_centre_blocks(fview<const double, 2> h, int nfi, double tps) {
  namespace eb = electrons_base;
  const auto& c = wannier_module::wfc;
  // Multiplying by ainv gives fractional coordinates, and multiplying by h goes back to Cartesian
  // ones. The result is the same point up to lattice vectors only if ainv is the inverse of the h
  // passed in.
  const auto& ainv = cell_base::ainv;
  const int n = static_cast<int>(c.extent(2));
  farray<double, 2> folded(3, std::max(n, 1));
  for (int i = 1; i <= n; ++i) {
    double s[3];
    for (int k = 1; k <= 3; ++k) {
      s[k - 1] = ainv(k, 1) * c(1, i) + ainv(k, 2) * c(2, i) + ainv(k, 3) * c(3, i);
      // Subtracting the floor brings each fraction into the range from 0 to 1, for negative values
      // too: -0.25 has floor -1 and becomes 0.75, while 1.3 becomes 0.3.
      s[k - 1] -= std::floor(s[k - 1]);
    }
    for (int k = 1; k <= 3; ++k) folded(k, i) = h(k, 1) * s[0] + h(k, 2) * s[1] + h(k, 3) * s[2];
  }
  const int unit = printout_base::printout_base_unit("wfc");
  const int n1 = std::min(eb::nupdwn[0], n);
  printout_base::printout_wfc(unit, std::as_const(folded).view(), 1, n1, nfi, tps, 1);
  if (eb::nspin == 2) {
    const int first = eb::first_updwn[1];
    // first is 1-based, so n - first + 1 centres remain from it on. With n = 7 and first = 5 that
    // is 3; with n = 3 it is -1, which the outer max turns into an empty block.
    const int n2 = std::max(0, std::min(eb::nupdwn[1], n - first + 1));
    printout_base::printout_wfc(unit, std::as_const(folded).view(), first, n2, nfi, tps, 2);
  }
}

// The pressure-on-cluster lines of the step table.
void cluster_lines(int nfi, bool heading) {
  namespace pa = pres_ai_mod;
  // Nothing is printed unless the volume or the surface term is on, and then on the I/O process
  // alone.
  if (!(pa::abivol || pa::abisur) || !io_roles.image_io) return;
  const int out = io_roles.out_unit;
  if (pa::abivol) {
    // P_ext is kept in atomic units: it is converted for this GPa line but used unconverted in the
    // PV line, which is in hartree.
    if (heading && pa::pvar) listio::writel(out, "P = ", pa::P_ext * au_gpa);
    listio::writel(out, nfi, "ab-initio volume = ", pa::cluster_volume, " a.u.^3");
    listio::writel(out, nfi, "PV = ", pa::P_ext * pa::cluster_volume, " ha");
  }
  if (pa::abisur) {
    listio::writel(out, nfi, "ab-initio surface = ", pa::cluster_surface, " a.u.^2");
    // Surface of the sphere with the same volume, 4 pi (3V / 4 pi)^(2/3), to compare with the real
    // surface. A volume of 4.18879 gives a bracket of 1 and a surface of 12.566. It needs
    // cluster_volume, hence the test on abivol.
    if (pa::abivol)
      listio::writel(out, nfi, "spherical surface = ",
                     12.566370614359172 * std::pow(0.75 * pa::cluster_volume / 3.141592653589793,
                                                   0.6666666666666666),
                     " a.u.^2");
    listio::writel(out, nfi, "t*S = ", pa::surf_t * pa::cluster_surface, " ha");
  }
  listio::writel(out, nfi, " # of electrons within the isosurface = ", pa::cluster_electrons);
}

// The dipoles of the Berry-phase fields of the step (minus their phase terms).
void field_dipole_lines() {
  namespace ef = efield_module;
  if (!io_roles.image_io) return;
  // The two fields are tested independently, so a step with both prints two lines.
  if (ef::tefield)
    edit::writef(io_roles.out_unit, "( A14,F12.6,2X,A14,F12.6)", "Elct. dipole 1", -ef::berry_el,
                 "Ionic dipole 1", -ef::berry_ion);
  if (ef::tefield2)
    edit::writef(io_roles.out_unit, "( A14,F12.6,2X,A14,F12.6)", "Elct. dipole 2", -ef::berry_el2,
                 "Ionic dipole 2", -ef::berry_ion2);
}

}  // namespace

// Processes other than the I/O process return before the open, so the unit is connected through
// this call on the I/O process only, and writes to it need the same test.
void open_and_append_x(int unit, std::string_view file) {
  if (!io_roles.image_io) return;
  file_units::open_spec spec;
  spec.file = std::string(trim_trailing(file));
  spec.status = "unknown";
  spec.position = "append";
  spec.form = "formatted";
  if (file_units::open(unit, spec) != 0)
    errore(" open_and_append ", " opening file " + spec.file, 1);
}

void update_accomulators(double ekinc, double ekin, double epot, double etot, double tempp,
                         double enthal, double econs, double press, double vol) {
  // The order of v is a contract with printacc, which labels the sums by position: index 3 is the
  // total energy, index 7 the pressure in GPa, index 8 the volume. Reordering one side alone would
  // mislabel the averages.
  const double v[9] = {ekinc, ekin, epot, etot, tempp, enthal, econs, press, vol};
  for (int i = 0; i < 9; ++i) {
    acc[i] += v[i];
    acc_this_run[i] += v[i];
  }
  ++nfi_run;
}

// Steps are handled in a fixed order: counter and sums on every process, detailed printout on the
// I/O process, then the table. Standard output (tstdout) and trajectory records (files) are
// switched separately inside the detailed part, so either can be written without the other.
void printout_new_x(const step_report_args& a) {
  const bool ts = cf::tsvdw_on;
  const double evdw = ts ? tsvdw_module::etsvdw : 0.0;
  const bool hybrid = funct::dft_is_hybrid() && funct::exx_is_active();
  // Exchange energy scaled by its fraction with the sign turned: exx = 2.0 and a fraction of 0.25
  // give -0.5. It stays zero until the functional is hybrid and exact exchange is active.
  const double exx_column = hybrid ? -energies::exx * funct::get_exx_fraction() : 0.0;

  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;
  const int nat = ib::nat, nsp = ib::nsp;
  // A step number not beyond the last recorded one writes no record, which avoids duplicates when
  // steps are repeated. With nprint_nfi = 100, step 100 is skipped and step 110 is written.
  const bool files = a.tfile && a.nfi > cf::nprint_nfi;
  int kb = 0;
  // kb stays 0 if memstat sets nothing, and the memory line is then left out.
  memstat(kb);
  if (a.tprint) {
    if (files && io) printout_base::printout_base_open();
    // Called by every process, outside the I/O test. When no records are written the old counter
    // is saved again, so the mark does not move past records that do not exist.
    xml_io_base::save_print_counter(files ? a.nfi : cf::nprint_nfi, io_files::tmp_dir, cf::ndw);
  }
  const double volume = cell_base::get_volume(a.h);
  farray<double, 2> stress_gpa(3, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) stress_gpa(i, j) = a.stress(i, j) * au_gpa;
  // One third of the trace of the converted stress: diagonal elements 1, 2 and 3 GPa give 2 GPa.
  // The same value goes to the sums and to unit 33.
  const double pressure = (stress_gpa(1, 1) + stress_gpa(2, 2) + stress_gpa(3, 3)) / 3.0;
  // Step 0 is not summed, which agrees with printacc dividing by the step number.
  if (a.nfi > 0)
    update_accomulators(a.ekinc, a.ekin, a.epot, a.etot, a.tempp, a.enthal, a.econs, pressure,
                        volume);
  // The density of the step is still in rhor: the potential was built on a copy.
  if (cf::do_makov_payne && a.tprint) makov_payne(a.etot, cp_main_variables::rhor.view(), a.tau0);

  if (a.tprint && io) {
    const bool std_out = a.tstdout;
    if (std_out)
      energies::print_energies(sic_module::sic_mode != 0, {.sic_alpha = sic_module::sic_alpha,
                                                           .sic_epsilon = sic_module::sic_epsilon,
                                                           .textfor = cf::external_forces});
    // Called whichever of the two outputs is on; the files and std_out flags are handed over for
    // unit 31 and standard output.
    electrons_module::print_eigenvalues(31, files, std_out, a.nfi, a.tps);
    if (std_out) {
      listio::writel(out);
      if (kb > 0) edit::writef(out, "(3X,'Allocated memory (kb) = ', I9 )", kb);
      listio::writel(out);
      printout_base::printout_cell(out, a.h);
    }
    if (files) printout_base::printout_cell(36, a.h, a.nfi, a.tps);
    double mass = 0.0;
    std::vector<double> pmass(static_cast<std::size_t>(std::max(nsp, 1)), 0.0);
    for (int is = 0; is < nsp; ++is) {
      // Total mass is the species mass times its atom count, summed over species, while pmass
      // keeps the mass of a single atom for the centre of mass.
      mass += ib::amass[is] * ib::na[is];
      pmass[is] = ib::amass[is];
    }
    if (std_out) {
      // The factor takes mass per cubic atomic unit to g/cm^3: a mass of 18 in a volume of 200
      // gives 0.09 * 11.2061, about 1.009.
      edit::writef(out, "(/,3X,\"System Density [g/cm^3] : \",F25.10,/)", mass / volume * 11.2061);
      edit::writef(out, "(/,3X,\"System Volume [A.U.^3] : \",F25.10,/)", volume);
    }
    std::array<double, 3> cdm{};
    const std::span<const int> na(ib::na.data(), static_cast<std::size_t>(nsp));
    ib::ions_cofmass(a.tau0, pmass, na, nsp, cdm);
    if (std_out) {
      double d2 = 0.0;
      // Squared distance of the centre of mass from com_init, with no root taken: a shift of 0.1
      // along one axis prints 0.01.
      for (int k = 0; k < 3; ++k) d2 += (cdm[k] - ib::com_init[k]) * (cdm[k] - ib::com_init[k]);
      edit::writef(out, "(/,3X,'Center of mass square displacement (a.u.): ',F10.6,/)", d2);
    }
    // One displacement per species, filled here from the positions and printed further down beside
    // the partial temperatures.
    std::vector<double> dis(static_cast<std::size_t>(std::max(nsp, 1)), 0.0);
    ions_base::ions_displacement(dis, a.tau0);
    if (a.print_stress) {
      if (std_out) printout_base::printout_stress(out, stress_gpa.view());
      if (files) printout_base::printout_stress(38, stress_gpa.view(), a.nfi, a.tps);
    }
    const std::span<const std::string> labels(ib::label_srt.data(), ib::label_srt.size());
    const std::span<const int> back(ib::ind_bck.data(), ib::ind_bck.size());
    if (std_out)
      printout_base::printout_pos(out, a.tau0, nat, {.what = "pos", .label = labels, .sort = back});
    // The record carries step and time instead of the labels and the index map given to the
    // standard output version.
    if (files) printout_base::printout_pos(35, a.tau0, nat, {.nfi = a.nfi, .tps = a.tps});
    // vels is in scaled coordinates, so h turns it into Cartesian velocities before printing: with
    // a cubic h of side 10, a scaled 0.002 becomes 0.02. The positions in tau0 are passed on
    // without such a product.
    farray<double, 2> v(3, std::max(nat, 1));
    for (int i = 1; i <= nat; ++i)
      for (int k = 1; k <= 3; ++k)
        v(k, i) = a.h(k, 1) * a.vels(1, i) + a.h(k, 2) * a.vels(2, i) + a.h(k, 3) * a.vels(3, i);
    if (std_out) {
      listio::writel(out);
      printout_base::printout_pos(out, v.view(), nat,
                                  {.what = "vel", .label = labels, .sort = back});
    }
    if (files) printout_base::printout_pos(34, v.view(), nat, {.nfi = a.nfi, .tps = a.tps});
    if (a.print_forces) {
      if (std_out) {
        listio::writel(out);
        printout_base::printout_pos(out, a.fion, nat,
                                    {.what = "for", .label = labels, .sort = back});
      }
      if (files) printout_base::printout_pos(37, a.fion, nat, {.nfi = a.nfi, .tps = a.tps});
    }
    if (std_out) {
      listio::writel(out);
      edit::writef(out,
                   "(//'   Partial temperatures (for each ionic specie) ',               /,'   "
                   "Species  Temp (K)   Mean Square Displacement (a.u.)')");
      // temps may hold fewer entries than there are species; the missing ones print as 0.0 rather
      // than being read past the end.
      for (int is = 1; is <= nsp; ++is)
        edit::writef(out, "(3X,I6,1X,ES10.2,1X,ES14.4)", is,
                     a.temps.size() >= static_cast<std::size_t>(is) ? a.temps[is - 1] : 0.0,
                     dis[is - 1]);
    }
    if (files) {
      // The integer quotient is 1 for nfi from iprint to 2 * iprint - 1, so with iprint = 10 a
      // record at step 10 is preceded by the heading and one at step 20 is not. The test on iprint
      // comes first to avoid dividing by zero.
      if (!input_parameters::tcpbo && cf::iprint > 0 && a.nfi / cf::iprint == 1)
        edit::writef(33, evp_heading);
      // The order of the tests matters: tcpbo wins over everything, and the combined case must
      // come before hybrid or ts alone, or one of the two energies would be dropped.
      if (input_parameters::tcpbo)
        edit::writef(33, evp_row_cpbo, a.nfi, a.tps, a.tempp, a.etot, a.enthal, a.econs, a.econt,
                     exx_column, evdw);
      else if (hybrid && ts)
        edit::writef(33, evp_row_exx_ts, a.nfi, a.tps, a.ekinc, a.temphc, a.tempp, a.etot, a.enthal,
                     a.econs, a.econt, volume, pressure, exx_column, evdw);
      else if (hybrid)
        edit::writef(33, evp_row_exx, a.nfi, a.tps, a.ekinc, a.temphc, a.tempp, a.etot, a.enthal,
                     a.econs, a.econt, volume, pressure, exx_column);
      else if (ts)
        edit::writef(33, evp_row_ts, a.nfi, a.tps, a.ekinc, a.temphc, a.tempp, a.etot, a.enthal,
                     a.econs, a.econt, volume, pressure, evdw);
      else
        edit::writef(33, evp_row, a.nfi, a.tps, a.ekinc, a.temphc, a.tempp, a.etot, a.enthal,
                     a.econs, a.econt, volume, pressure);
      edit::writef(39, "( I7,2X,ES12.6,4(1X,F15.8) )", a.nfi, a.tps, a.vnhh, a.xnhh0, a.vnhp,
                   a.xnhp0);
    }
    // The Wannier centres of the last localisation.
    if (files && cf::wannier_on && wannier_module::wfc.size() > 0)
      wannier_centre_blocks(a.h, a.nfi, a.tps);
    // The effective atomic volumes of the dispersion correction.
    if (files && ts)
      printout_base::printout_vefftsvdw(
          43,
          std::span<const double>(tsvdw_module::vefftsvdw.data(),
                                  static_cast<std::size_t>(tsvdw_module::vefftsvdw.size())),
          a.nfi, a.tps);
    // Pairs with printout_base_open: both run under tprint, files and the I/O process, so every
    // record above must stay between them.
    if (files) printout_base::printout_base_close();
  }

  // The compact table needs all three conditions, whereas the unit 33 row follows tcpbo alone. A
  // tcpbo run lacking one of them uses the ordinary table forms.
  const bool cpbo = hybrid && ts && input_parameters::tcpbo;
  // The heading comes on the first step and then at multiples of iprint_stdout: 10, 20, 30 for a
  // value of 10. Zero or less turns the repeats off and keeps the remainder from dividing by zero.
  if ((iprint_stdout > 0 && a.nfi % iprint_stdout == 0) || a.tfirst) {
    listio::writel(out);
    // These choices mirror the tests that select the row below; a new variant has to be added in
    // both places.
    edit::writef(out, cpbo           ? table_heading_cpbo
                      : hybrid && ts ? table_heading_exx_ts
                      : hybrid       ? table_heading_exx
                      : ts           ? table_heading_ts
                                     : table_heading);
  }
  cluster_lines(a.nfi, (iprint_stdout > 0 && a.nfi % iprint_stdout == 0) || a.tfirst);
  if (cg_module::tcg) {
    // Conjugate gradients: the energy, the free energy, the constant of motion and the
    // iterations of the step's minimisation.
    if ((cf::iprint > 0 && a.nfi % cf::iprint == 0) || a.tfirst) {
      listio::writel(out);
      edit::writef(out, "( '     ',A5,A8,3(1X,A12),A6 )", "nfi", "tempp", "E", "-T.S-mu.nbsp",
                   "+K_p", "#Iter");
    }
    // The cast cuts the temperature to whole kelvins without rounding, so 299.9 prints as 299.
    edit::writef(out, "( 'Step ',I5,1X,I7,1X,F13.6,1X,F13.6,1X,F13.6,1X,I5 )", a.nfi,
                 static_cast<int>(a.tempp), a.etot, a.atot, a.econs, cg_module::cg_iteration);
  } else if (cpbo)
    edit::writef(out, table_row_cpbo, a.nfi, a.tempp, a.etot, a.enthal, a.econs, a.econt,
                 exx_column, evdw);
  else if (hybrid && ts)
    edit::writef(out, table_row_exx_ts, a.nfi, a.ekinc, a.temphc, a.tempp, exx_column, a.etot,
                 a.enthal, a.econs, a.econt, a.vnhh, a.xnhh0, a.vnhp, a.xnhp0, evdw);
  else if (hybrid)
    edit::writef(out, table_row_exx, a.nfi, a.ekinc, a.temphc, a.tempp, exx_column, a.etot,
                 a.enthal, a.econs, a.econt, a.vnhh, a.xnhh0, a.vnhp, a.xnhp0);
  else if (ts)
    edit::writef(out, table_row_ts, a.nfi, a.ekinc, a.temphc, a.tempp, a.etot, a.enthal, a.econs,
                 a.econt, a.vnhh, a.xnhh0, a.vnhp, a.xnhp0, evdw);
  else
    edit::writef(out, table_row, a.nfi, a.ekinc, a.temphc, a.tempp, a.etot, a.enthal, a.econs,
                 a.econt, a.vnhh, a.xnhh0, a.vnhp, a.xnhp0);
  field_dipole_lines();
}

void printacc() {
  // Averages start at zero and stay so when no step was counted, which avoids a division by zero.
  // Nine of the ten places are used.
  std::array<double, 10> avg{}, avg_run{};
  const int nfi = cp_main_variables::nfi;
  // acc is divided by the overall step number and acc_this_run by the steps of this run: sums of
  // 300 over nfi = 100 and 50 over nfi_run = 20 print as 3.0 and 2.5.
  if (nfi > 0)
    for (int i = 0; i < 9; ++i) avg[i] = acc[i] / nfi;
  if (nfi_run > 0)
    for (int i = 0; i < 9; ++i) avg_run[i] = acc_this_run[i] / nfi_run;
  if (!io_roles.image_io) return;
  const int out = io_roles.out_unit;
  edit::writef(out,
               "(//,3X,'Averaged Physical Quantities',/                ,3X,'                  ',"
               "' accumulated','      this run')");
  constexpr std::string_view lines[9] = {
      "(3X,'ekinc         : ',F14.5,F14.5,' (AU)')", "(3X,'ekin          : ',F14.5,F14.5,' (AU)')",
      "(3X,'epot          : ',F14.5,F14.5,' (AU)')", "(3X,'total energy  : ',F14.5,F14.5,' (AU)')",
      "(3X,'temperature   : ',F14.5,F14.5,' (K )')", "(3X,'enthalpy      : ',F14.5,F14.5,' (AU)')",
      "(3X,'econs         : ',F14.5,F14.5,' (AU)')", "(3X,'pressure      : ',F14.5,F14.5,' (Gpa)')",
      "(3X,'volume        : ',F14.5,F14.5,' (AU)')"};
  for (int i = 0; i < 9; ++i) edit::writef(out, lines[i], avg[i], avg_run[i]);
}

}  // namespace sorvane::swirl
