// gleaner's extraction stage: &inputpp, the loading of the saved run and punch_plot.
#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/density/atomic_rho.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/fields/add_efield.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/namelist.hpp"
#include "postproc/gleaner/gleaner.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "postproc/plots/plot_io.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::gleaner {

namespace {

// Spin rule of the densities: the charge of a noncollinear run; spin_component 0 the sum of the
// channels; otherwise channel spin_component of a two-channel run (current_spin set to it), or
// half the density of an unpolarized one.
void density_of_spin(int spin_component, std::vector<double>& raux) {
  // The reference reads the run's shared density, so changes made beforehand by a caller, such as
  // the atomic subtraction of plot 9, are part of the result.
  const auto& r = scf_state::rho.r_space;
  const int nnr = fft_base::dfft_dense.nnr, nspin = spin_layout::nspin;
  // Column 1 of a four-component density is the charge, so spin_component has no effect here.
  // Columns 2 to 4 hold the magnetization and must not be summed in.
  if (nspin == 4 || noncollin_module::noncolin) {
    for (int i = 1; i <= nnr; ++i) raux[i - 1] = r(i, 1);
    return;
  }
  if (spin_component == 0) {
    for (int i = 1; i <= nnr; ++i) {
      double s = 0.0;
      for (int is = 1; is <= nspin; ++is) s += r(i, is);
      raux[i - 1] = s;
    }
    return;
  }
  // The chosen channel is also left in the shared current_spin, which outlives this call. An
  // unpolarized run has one column, so column 1 is read whatever spin_component asks for.
  if (nspin == 2) spin_layout::current_spin = spin_component;
  const int cs = nspin == 2 ? spin_layout::current_spin : 1;
  // The factor is 1 for two channels and 0.5 for one: an unpolarized density of 0.8 gives 0.4 for
  // spin_component 1 and 2 alike.
  const double f = 0.5 * nspin;
  for (int i = 1; i <= nnr; ++i) raux[i - 1] = r(i, cs) * f;
}

}  // namespace

// Reads the input on one rank, shares it, checks it, loads the saved run and hands over to
// punch_plot. Both arguments are outputs that gleaner_main passes on to chdens. Checks that need
// only the input come before the load; those that depend on the run's spin layout or constraints
// come after it.
void extract(std::string& filplot, int& plot_num) {
  std::string outdir = tool_outdir(), prefix = "tarvel";
  plot_num = -1;
  filplot = "tmp.pp";
  int spin_component = 0;
  double sample_bias = 0.01, emin = -999.0, emax = 999.0, epsilon = 1.0, z = 1.0, dz = 0.05;
  // kpoint and kband have no meaningful default: 0 lies outside every range of the run.
  int kpoint = 0, kband = 0;
  bool lsign = false;
  int ios = 0;
  // The other ranks keep the defaults above until the broadcasts below replace them.
  if (io_roles.image_io) {
    namelist::group g("inputpp");
    g.add("outdir", outdir)
        .add("prefix", prefix)
        .add("plot_num", plot_num)
        .add("filplot", filplot)
        .add("spin_component", spin_component)
        .add("sample_bias", sample_bias)
        .add("kpoint", kpoint)
        .add("kband", kband)
        .add("lsign", lsign)
        .add("emin", emin)
        .add("emax", emax)
        .add("epsilon", epsilon)
        .add("z", z)
        .add("dz", dz);
    ios = namelist::read(5, g).iostat;
    io_files::tmp_dir = trimcheck(outdir);
    io_files::prefix = fixed_text(prefix, io_files::name_length);
  }
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  // The status is shared before it is tested, so that all ranks reach errore together. If the
  // reading rank stopped alone, the others would wait in the next broadcast.
  mp::mp_bcast(ios, root, comm);
  if (ios != 0) errore("postproc", "reading inputpp namelist", std::abs(ios));
  // Broadcasts are collective: every rank must make them in this same order. The trimmed tmp_dir
  // and prefix travel in place of the raw outdir and prefix strings, which stay local. A new input
  // variable needs its own broadcast, or the ranks will disagree on it.
  mp::mp_bcast(io_files::tmp_dir, root, comm);
  mp::mp_bcast(io_files::prefix, root, comm);
  mp::mp_bcast(plot_num, root, comm);
  mp::mp_bcast(sample_bias, root, comm);
  mp::mp_bcast(spin_component, root, comm);
  mp::mp_bcast(z, root, comm);
  mp::mp_bcast(dz, root, comm);
  mp::mp_bcast(emin, root, comm);
  mp::mp_bcast(emax, root, comm);
  mp::mp_bcast(kband, root, comm);
  mp::mp_bcast(kpoint, root, comm);
  mp::mp_bcast(filplot, root, comm);
  mp::mp_bcast(lsign, root, comm);
  mp::mp_bcast(epsilon, root, comm);

  // With plot_num left at -1 there is nothing to extract: no run is loaded, and the caller goes
  // straight on to chdens with the filplot given.
  if (plot_num == -1) return;
  if (plot_num < 0 || plot_num > 21) errore("postproc", "Wrong plot_num", std::abs(plot_num));
  // For plots 13 and 18, 0 selects the modulus and 1 to 3 a vector component. The default branch
  // refuses only negative values, because an upper limit depends on nspin, which is tested after
  // the load.
  switch (plot_num) {
    case 7:
    case 13:
    case 18:
      if (spin_component < 0 || spin_component > 3) errore("postproc", "wrong spin_component", 1);
      break;
    case 10:
      if (spin_component < 0 || spin_component > 2) errore("postproc", "wrong spin_component", 2);
      break;
    default:
      if (spin_component < 0) errore("postproc", "wrong spin_component", 3);
  }
  // The plot file never lands on a file of the run read (refused before the load).
  refuse_output_in_save(filplot, "postproc");

  // These quantities are built from the wavefunctions, so they need the full load and the opened
  // wavefunction file. The others, including plots 19 and 20, do with what read_xml_file provides.
  const bool needs_wfc = plot_num == 3 || plot_num == 4 || plot_num == 5 || plot_num == 7 ||
                         plot_num == 8 || plot_num == 10;
  if (needs_wfc) {
    read_file();
    // Wavefunctions that were not collected are tied to the number of processes per pool that
    // wrote them, so that number must match here. A collected set lifts the restriction.
    if (pw_restart::saved_nproc_pool != mp_pools::nproc_pool && !control_flags::collect_wfc)
      errore("postproc",
             "tarvel.x run with a different number of procs/pools. Use wf_collect=.true.", 1);
    openfil_pp({.nbnd = band_set::nbnd,
                .npwx = kpoint_basis::npwx,
                .npol = noncollin_module::npol,
                .natomwfc = band_set::natomwfc,
                .nwfcU = 0});
  } else {
    read_xml_file();
  }
  // A channel beyond the second names nothing in a run of two channels.
  const bool selects_channel =
      plot_num == 0 || plot_num == 1 || plot_num == 9 || plot_num == 17 || plot_num == 21;
  if (selects_channel && spin_component > 2 && spin_layout::nspin == 2 &&
      !noncollin_module::noncolin)
    errore("postproc", "wrong spin_component", 3);
  if ((band_set::two_fermi || magnetic_settings::i_cons != 0) &&
      (plot_num == 3 || plot_num == 4 || plot_num == 5))
    errore("postproc", "Post-processing with constrained magnetization is not available yet", 1);
  // Only plot 10 has its energy window converted from eV to Ry. The default 999.0 is a marker,
  // compared exactly, that puts the upper edge at the Fermi energy, taken without conversion. The
  // lower edge is converted even when left at its default: -999 eV becomes about -73.4 Ry, which
  // keeps the window open downwards.
  if (plot_num == 10) {
    if (emax == 999.0) {
      emax = scf_state::energy_terms.fermi;
    } else {
      emax /= rytoev;
    }
    emin /= rytoev;
  }
  punch_plot(filplot, plot_num, sample_bias, z, dz, emin, emax, kpoint, kband, spin_component,
             lsign, epsilon);
}

// Fills raux with this rank's part of the chosen quantity, gathers the parts into raux1 and writes
// that from one rank. Plots 9 and 11 change the run's density in place, and plot 11 also lowers
// nspin, so a second call on the same load would start from altered data.
void punch_plot(const std::string& filplot, int plot_num, double sample_bias, double /*z*/,
                double /*dz*/, double emin, double emax, int kpoint, int kband, int spin_component,
                bool lsign, double epsilon) {
  // A blank name means no plot file is wanted. The name is the same on all ranks after the
  // broadcast, so they all leave here together and none is left waiting in a collective step.
  if (trim_trailing(filplot).empty()) return;
  const auto& dfft = fft_base::dfft_dense;
  // The first factor is widened before multiplying, since the product can pass the int range: 1500
  // points along each axis make 3.375e9. The allocated dimensions are used, padding included.
  const long whole = static_cast<long>(dfft.nr1x) * dfft.nr2x * dfft.nr3x;
  std::vector<double> raux1(static_cast<std::size_t>(whole), 0.0);
  const int out = io_roles.out_unit;
  edit::writef(out, "(/5x,\"Calling punch_plot, plot_num = \",i3)", plot_num);
  if (plot_num == 7) {
    edit::writef(out, "(/5x,\"Plotting k_point = \",i3,\"  band =\", i3  )", kpoint, kband);
    if (noncollin_module::noncolin && spin_component != 0)
      edit::writef(out, "(/5x,\"Plotting spin magnetization ipol = \",i3)", spin_component);
  }
  const int nnr = dfft.nnr, nspin = spin_layout::nspin;
  const bool noncolin = noncollin_module::noncolin;
  // A rank that holds no grid points still gets one element, so the views below have valid
  // storage. The zero fill matters too: a case that sets nothing plots a zero field.
  std::vector<double> raux(static_cast<std::size_t>(std::max(nnr, 1)), 0.0);
  // These are references to the shared state, not copies, so what a case writes through them stays
  // in the run.
  auto& rho = scf_state::rho;
  auto& v = scf_state::v;
  const auto& vltot = local_potential::vltot;
  std::string title = io_files::title;

  switch (plot_num) {
    case 0:
      density_of_spin(spin_component, raux);
      break;
    case 1:
      if (noncolin) {
        for (int i = 1; i <= nnr; ++i) raux[i - 1] = v.r_space(i, 1);
      } else if (spin_component == 0) {
        for (int i = 1; i <= nnr; ++i) {
          double s = 0.0;
          for (int is = 1; is <= nspin; ++is) s += v.r_space(i, is);
          // The channels are averaged, not summed as for a density: potentials of -0.4 and -0.6
          // give -0.5.
          raux[i - 1] = s / nspin;
        }
      } else {
        if (nspin == 2) spin_layout::current_spin = spin_component;
        const int cs = nspin == 2 ? spin_layout::current_spin : 1;
        for (int i = 1; i <= nnr; ++i) raux[i - 1] = v.r_space(i, cs);
      }
      // The local potential is the same for every spin, so it is added once, after whichever
      // branch has filled raux.
      for (int i = 1; i <= nnr; ++i) raux[i - 1] += vltot(i);
      break;
    case 2:
      for (int i = 1; i <= nnr; ++i) raux[i - 1] = vltot(i);
      break;
    case 3:
    case 4:
      if (noncolin) errore("punch_plot", "not implemented yet", 1);
      // The first argument picks the mode of local_dos: plot 3 gives 1 and plot 4 gives 2, while
      // plot 7 passes 0 and plot 10 passes 3.
      local_dos(plot_num - 2, lsign, kpoint, kband, spin_component, emin, emax, raux);
      break;
    case 5: {
      if (noncolin) errore("punch_plot", "not implemented yet", 1);
      int window_states = 0;
      // The image goes directly into the whole-grid raux1 and raux stays zero. The gather further
      // down must therefore be skipped, or it would overwrite the image with zeros.
      stm(sample_bias, raux1, window_states);
      // The bias is held in Ry and converted only for the title: the default 0.01 is shown as
      // 0.1361 eV.
      title = fixed_text(edit::sformat("(\" Bias in eV = \",f10.4,\" # states\",i4)",
                                       sample_bias * rytoev, window_states),
                         75);
      break;
    }
    case 6:
      // Without two channels the difference is left at zero, and the file is still written.
      if (nspin == 2)
        for (int i = 1; i <= nnr; ++i) raux[i - 1] = rho.r_space(i, 1) - rho.r_space(i, 2);
      break;
    case 7:
      if (noncolin && spin_component != 0)
        local_dos_mag(spin_component, kpoint, kband, raux);
      else
        local_dos(0, lsign, kpoint, kband, spin_component, emin, emax, raux);
      break;
    case 8:
      if (noncolin) errore("punch_plot", "elf+noncolin not yet implemented", 1);
      do_elf(raux);
      break;
    case 9: {
      // The atomic superposition is subtracted channel by channel before the spin rule is applied,
      // so spin_component selects from the difference density. rho itself then holds the
      // difference.
      farray<double, 2> rhoa(std::max(nnr, 1), nspin);
      rhoa.fill(0.0);
      atomic_rho(rhoa.view(), nspin);
      for (int is = 1; is <= nspin; ++is)
        for (int i = 1; i <= nnr; ++i) rho.r_space(i, is) -= rhoa(i, is);
      density_of_spin(spin_component, raux);
      break;
    }
    case 10:
      local_dos(3, lsign, kpoint, kband, spin_component, emin, emax, raux);
      break;
    case 11: {
      // raux enters v_h already holding the local potential, the starting part of the
      // electrostatic total.
      for (int i = 1; i <= nnr; ++i) raux[i - 1] = vltot(i);
      // v_h is given one-column views, so both channels are first folded into column 1, in
      // reciprocal and real space alike, and nspin is lowered to 1 to agree. Neither change is
      // undone afterwards.
      if (nspin == 2) {
        for (int ig = 1; ig <= gvect::ngm; ++ig) rho.g_space(ig, 1) += rho.g_space(ig, 2);
        for (int i = 1; i <= nnr; ++i) rho.r_space(i, 1) += rho.r_space(i, 2);
        spin_layout::nspin = 1;
      }
      double ehart = 0.0, charge = 0.0;
      const fview<const std::complex<double>, 2> rhog(rho.g_space.data(), std::max(gvect::ngm, 1),
                                                      1);
      v_h(rhog, ehart, charge, fview<double, 2>(raux.data(), std::max(nnr, 1), 1));
      if (sawtooth_field::tefield && sawtooth_field::dipfield) {
        double etotefield = 0.0;
        add_efield(fview<double, 1>(raux.data(), nnr), etotefield, rho.r_space.view(), true);
      }
      break;
    }
    case 12:
      if (sawtooth_field::tefield) {
        double etotefield = 0.0;
        add_efield(fview<double, 1>(raux.data(), nnr), etotefield, rho.r_space.view(), true);
      } else {
        // This is a message, not an error: the run goes on and writes a field of zeros.
        infomsg("punch_plot", "e_field is not calculated");
      }
      break;
    case 13:
      if (!noncolin) errore("punch_plot", "noncollinear spin required", 1);
      for (int i = 1; i <= nnr; ++i) {
        // Column 1 is the charge, so component 1 to 3 is read from column 2 to 4. Component 0
        // gives the length of the vector: (0.3, 0.4, 0) gives 0.5.
        if (spin_component == 0) {
          const double mx = rho.r_space(i, 2), my = rho.r_space(i, 3), mz = rho.r_space(i, 4);
          raux[i - 1] = std::sqrt(mx * mx + my * my + mz * mz);
        } else {
          raux[i - 1] = rho.r_space(i, spin_component + 1);
        }
      }
      break;
    case 14:
    case 15:
    case 16:
      // Plots 14, 15 and 16 pass the index 1, 2 and 3.
      polarization(spin_component, plot_num - 13, epsilon,
                   fview<double, 1>(raux.data(), std::max(nnr, 1)));
      break;
    case 17:
    case 21: {
      edit::writef(out, "(7x,a)", "Reconstructing all-electron valence charge.");
      // The order matters: init_us_1 comes before the reconstruction, and density_of_spin then
      // reads the same shared rho that was handed to paw_make_ae_charge.
      init_us_1();
      paw_postproc::paw_make_ae_charge(rho, plot_num == 21);
      // The charge alone for a noncollinear run (its magnetization is not a density).
      density_of_spin(spin_component, raux);
      break;
    }
    case 18:
      if (!noncolin) errore("punch_plot", "B_xc available only when noncolin=.true.", 1);
      for (int i = 1; i <= nnr; ++i) {
        // v has the same column layout as the noncollinear density, with the vector part in
        // columns 2 to 4.
        if (spin_component == 0) {
          const double bx = v.r_space(i, 2), by = v.r_space(i, 3), bz = v.r_space(i, 4);
          raux[i - 1] = std::sqrt(bx * bx + by * by + bz * bz);
        } else {
          raux[i - 1] = v.r_space(i, spin_component + 1);
        }
      }
      break;
    case 19:
      if (noncolin) errore("punch_plot", "rdg+noncolin not yet implemented", 1);
      do_rdg(raux);
      break;
    case 20:
      if (noncolin) errore("punch_plot", "rdg+noncolin not yet implemented", 1);
      do_sl2rho(raux);
      break;
    default:
      // Every number from 0 to 21 has a case, so calls from extract do not get here. Another
      // caller would get this message and a file of zeros.
      infomsg("punch_plot", "plot_num not implemented");
  }

  // The STM image is already whole on the root.
  if (plot_num != 5)
    scatter_mod::gather_real_grid(dfft, std::span<const double>(raux.data(), raux.size()),
                                  std::span<double>(raux1.data(), raux1.size()));

  // Only this rank writes, but the gather above needs all ranks and so must stay outside this
  // test.
  if (io_roles.image_io) {
    int nr1x = dfft.nr1x, nr2x = dfft.nr2x, nr3x = dfft.nr3x, nr1 = dfft.nr1, nr2 = dfft.nr2,
        nr3 = dfft.nr3;
    int nat = ions_base::nat, ntyp = ions_base::nsp, ibrav = cell_base::ibrav, pn = plot_num;
    std::array<double, 6> celldm = cell_base::celldm;
    farray<double, 2> at = cell_base::at;
    double gcutm = gvect::gcutm, dual = gvecs::dual, ecutwfc = gvecw::ecutwfc;
    // The tables of atom kinds may be longer than the run needs, so only their first ntyp entries
    // are passed on.
    std::vector<std::string> atm(ions_base::atm.begin(), ions_base::atm.begin() + ntyp);
    std::vector<int> ityp(ions_base::ityp.begin(), ions_base::ityp.end());
    std::vector<double> zv(ions_base::zv.begin(), ions_base::zv.begin() + ntyp);
    farray<double, 2> tau = ions_base::tau;
    plot_io(trim_trailing(filplot), title, nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp, ibrav,
            celldm, at, gcutm, dual, ecutwfc, pn, atm, ityp, zv, tau, raux1, 1);
  }
}

// Runs the stages in their required order: parallel startup, environment, input, extraction, then
// chdens. chdens is called even when extract loaded nothing, which lets one run process plot files
// written earlier.
void gleaner_main() {
  mp_global::mp_startup();
  environment::environment_start("GLEANER");
  // The input is set up on the same rank that later reads the namelist in extract.
  if (io_roles.image_io) input_from_file();
  std::string filplot;
  int plot_num = -1;
  extract(filplot, plot_num);
  chdens(filplot, plot_num);
  environment::environment_end("GLEANER");
  stop_pp();
}

}  // namespace sorvane::gleaner
