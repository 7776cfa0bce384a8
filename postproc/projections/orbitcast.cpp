/*
 * Runs the projection program from input to output. The image's I/O process reads the namelist and
 * shares values with the other processes; then the saved run is loaded, the options are checked
 * against it and the broadening is settled. The flags choose one projection routine, and the
 * matching density-of-states writer follows on the I/O process. The stages pass data through
 * module state: the band energies, perhaps replaced from bands.dat, and the broadening in
 * occupation_set must be in place before the writers read them.
 */
#include "postproc/projections/orbitcast.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "postproc/projections/partialdos.hpp"
#include "postproc/projections/partialdos_nc.hpp"
#include "postproc/projections/pprojwave.hpp"
#include "postproc/projections/projwave.hpp"
#include "postproc/projections/projwave_boxes.hpp"
#include "postproc/projections/projwave_nc.hpp"
#include "postproc/projections/projwave_paw.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

// Rows are matched to bands by position: after one header value, row n sets band n, whatever index
// stands in its first column. A missing file is no error and leaves et as it was, while a short or
// unreadable one ends in errore once the unit is closed.
void get_et_from_quasiel(int nbnd, farray<double, 2>& et) {
  const int out = io_roles.out_unit;
  // The file holds the bands of one k point: those of the first k point are replaced.
  const bool lex = std::filesystem::exists("bands.dat");
  listio::writel(out, "lex=", lex);
  if (!lex) {
    edit::writef(out, "(a)", "The file bands.dat does not exist.");
    edit::writef(out, "(a)", "Eigenergies are not modified");
    return;
  }
  edit::writef(out, "(a)", "Read the file bands.dat => GWA Eigenvalues used.");
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = "bands.dat";
  spec.form = "formatted";
  spec.status = "old";
  int ios = file_units::open(unit, spec);
  if (ios != 0) errore("get_et_from_quasiel", "opening file bands.dat", std::abs(ios));
  int header = 0;
  ios = listio::readl(unit, header);
  for (int n = 1; n <= nbnd && ios == 0; ++n) {
    int ib = 0;
    double a = 0, b = 0, e = 0, c = 0;
    ios = listio::readl(unit, ib, a, b, e, c);
    // Of the four numbers after the index the third is used, taken from eV to Ry: 13.6057 eV
    // becomes about 1 Ry.
    if (ios == 0) et(n, 1) = e / rytoev;
  }
  file_units::close(unit);
  if (ios != 0)
    errore("get_et_from_quasiel", "reading file bands.dat: " + file_units::iostat_message(ios),
           std::abs(ios));
}

void do_orbitcast() {
  mp_global::mp_startup();
  environment::environment_start("ORBITCAST");

  std::string outdir = tool_outdir();
  std::string prefix = "tarvel", filpdos, filproj;
  int ngauss = 0, n_proj_boxes = 1;
  double degauss = 0.0, emin = -1000000.0, emax = 1000000.0, deltae = 0.01, ef_0 = 0.0;
  bool lsym = true, lquasiel = false, kresolveddos = false, tdosinboxes = false, plotboxes = false,
       lwrite_overlaps = false, lbinary_data = false, pawproj = false, lforcet = false;
  // Room for 999 boxes of three indices each. A box the input leaves out keeps irmin = 1 and irmax
  // = 0, an upper bound below the lower one.
  farray<int, 2> irmin(3, 999), irmax(3, 999);
  irmin.fill(1);
  irmax.fill(0);

  namelist::group g("orbitcast");
  g.add("outdir", outdir).add("prefix", prefix).add("ngauss", ngauss).add("degauss", degauss);
  g.add("lsym", lsym).add("emin", emin).add("emax", emax).add("deltae", deltae);
  g.add("filpdos", filpdos).add("filproj", filproj).add("lquasiel", lquasiel);
  g.add("kresolveddos", kresolveddos).add("tdosinboxes", tdosinboxes);
  g.add("n_proj_boxes", n_proj_boxes).add("irmin", irmin).add("irmax", irmax);
  g.add("plotboxes", plotboxes).add("lwrite_overlaps", lwrite_overlaps);
  g.add("lbinary_data", lbinary_data).add("pawproj", pawproj).add("lforcet", lforcet);
  g.add("ef_0", ef_0);

  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  int ios = 0;
  int ngauss_kept = 0;
  double degauss_kept = 0.0;
  if (io_roles.image_io) {
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(io_roles.out_unit, "(5x,a)", r.message);
    if (ios == 0) io_files::tmp_dir = fixed_text(trimcheck(outdir), io_files::name_length);
    ngauss_kept = ngauss;
    degauss_kept = degauss;
  }
  // The status goes out before the values, so that the processes of the image take the same
  // branch: a failed read stops them together instead of leaving some waiting in a later
  // broadcast.
  mp::mp_bcast(ios, root, comm);
  if (ios != 0) errore("do_orbitcast", "reading orbitcast namelist", std::abs(ios));
  mp::mp_bcast(io_files::tmp_dir, root, comm);
  mp::mp_bcast(prefix, root, comm);
  mp::mp_bcast(filproj, root, comm);
  mp::mp_bcast(ngauss_kept, root, comm);
  mp::mp_bcast(degauss_kept, root, comm);
  mp::mp_bcast(deltae, root, comm);
  mp::mp_bcast(lsym, root, comm);
  mp::mp_bcast(emin, root, comm);
  mp::mp_bcast(emax, root, comm);
  mp::mp_bcast(lwrite_overlaps, root, comm);
  mp::mp_bcast(lbinary_data, root, comm);
  mp::mp_bcast(lquasiel, root, comm);
  mp::mp_bcast(pawproj, root, comm);
  mp::mp_bcast(tdosinboxes, root, comm);
  mp::mp_bcast(n_proj_boxes, root, comm);
  mp::mp_bcast(irmin, root, comm);
  mp::mp_bcast(irmax, root, comm);
  mp::mp_bcast(ef_0, root, comm);
  mp::mp_bcast(lforcet, root, comm);
  io_files::prefix = fixed_text(prefix, io_files::name_length);

  // The projection and density-of-states files, named from filproj and filpdos (prefix when
  // blank), with their endings.
  refuse_output_in_save(filproj, "orbitcast");
  refuse_output_in_save(trim_trailing(filpdos).empty() ? prefix : filpdos, "orbitcast");
  // tmp_dir and prefix must be set by now, since they locate the saved run. The replacement of et
  // has to follow, as it works on the bands just loaded.
  read_file();
  if (lquasiel) get_et_from_quasiel(band_set::nbnd, band_set::et);

  if (pawproj && !paw_variables::paw_enabled) errore("orbitcast", "option pawproj only for PAW", 1);
  if (pawproj && noncollin_module::noncolin)
    errore("orbitcast", "option pawproj and noncolinear spin not implemented", 2);
  // Wavefunctions that were not collected are tied to the process layout that wrote them, so the
  // pool size must then match the saved one.
  if (mp_pools::nproc_pool != pw_restart::saved_nproc_pool && !control_flags::collect_wfc)
    errore("orbitcast",
           "tarvel.x run with a different number of procs/pools. Use wf_collect=.true.", 1);

  openfil_pp({.nbnd = band_set::nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc});

  const int out = io_roles.out_unit;
  const auto broadening = [&](const char* how) {
    if (io_roles.image_io)
      edit::writef(out, "(/5x,\"Gaussian broadening \",a,\": \",\"ngauss,degauss=\",i4,f12.6/)",
                   how, occupation_set::ngauss, occupation_set::degauss);
  };
  // Order of precedence: a nonzero degauss of the input, then the smearing of the saved run, then
  // a broadening of one energy step. The input degauss is taken as it is, in Ry, while deltae is
  // converted from eV: the default 0.01 eV gives about 0.000735 Ry. The densities of states divide
  // by degauss, so the last case must give it a nonzero value.
  if (degauss_kept != 0.0) {
    occupation_set::ngauss = ngauss_kept;
    occupation_set::degauss = degauss_kept;
    occupation_set::lsmear = true;
    broadening("(read from input)");
  } else if (occupation_set::lsmear) {
    broadening("(read from file)");
  } else {
    occupation_set::ngauss = 0;
    occupation_set::degauss = deltae / rytoev;
    occupation_set::lsmear = true;
    broadening("(default values)");
  }
  if (trim_trailing(filpdos).empty()) filpdos = prefix;

  // The first flag set wins: lforcet, then tdosinboxes, then pawproj. The count of atomic orbitals
  // is tested after these three, so it cannot stop a run that uses one of them. A noncollinear run
  // goes to projwave_nc even when several processes share the diagonalization, because its test
  // comes first.
  if (lforcet) {
    projwave_nc(filproj, lsym, lwrite_overlaps, lbinary_data, ef_0, true);
  } else if (tdosinboxes) {
    projwave_boxes(filpdos, filproj, n_proj_boxes, irmin, irmax, plotboxes);
  } else if (pawproj) {
    projwave_paw(filproj);
  } else if (band_set::natomwfc <= 0) {
    errore("do_orbitcast", "Cannot project on zero atomic wavefunctions!", 1);
  } else if (noncollin_module::noncolin) {
    projwave_nc(filproj, lsym, lwrite_overlaps, lbinary_data, ef_0, false);
  } else if (mp_diag::nproc_ortho > 1) {
    pprojwave(filproj, lsym, lwrite_overlaps, lbinary_data);
  } else {
    projwave(filproj, lsym, lwrite_overlaps, lbinary_data);
  }

  // The force-theorem mode fills no projection store: no density of states follows it.
  if (lforcet) {
  } else if (io_roles.image_io && tdosinboxes) {
    partialdos_boxes(emin, emax, deltae, kresolveddos, filpdos, n_proj_boxes);
  } else if (io_roles.image_io && lsym) {
    // Orbital densities of states are written only with lsym, whereas the box branch above does
    // not ask for it.
    if (noncollin_module::noncolin)
      partialdos_nc(emin, emax, deltae, kresolveddos, filpdos);
    else
      partialdos(emin, emax, deltae, kresolveddos, filpdos);
  }

  environment::environment_end("ORBITCAST");
  stop_pp();
}

}  // namespace sorvane
