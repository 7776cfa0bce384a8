/*
 * Reads the input of an atomic run, checks it and leaves it in the shared atomic state on all
 * processes. The root alone reads the file; values are then broadcast before the processes test
 * them, so that they take the same branches and stop together. Cards and namelists come from one
 * unit in sequence, which fixes the order of the reading steps. iswitch selects the path: 1 ends
 * after the radial grid, 3 reads generation data and an optional test, 2 and 4 read a test and
 * then the pseudopotential file. Later steps rely on earlier ones, for example the radius checks
 * on the grid and the valence charge on the final configurations.
 */
#include "atomic/state/atomforge_readin.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "atomic/output/import_upf.hpp"
#include "atomic/output/old_formats.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/configurations.hpp"
#include "input/open_close_input_file.hpp"
#include "numeric/constants.hpp"
#include "numeric/elements.hpp"
#include "platform/edit_format.hpp"
#include "platform/namelist.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "xc/funct.hpp"

namespace sorvane {

using namespace atomic_state;

namespace {

constexpr std::string_view rname = "atomforge_readin";
// A separate marker is needed because 0 is a valid choice for rel and must be told apart from an
// omitted one.
constexpr int rel_unset = INT_MIN;  // rel not given in the input
// The steps of a logarithmic-derivative scan: the count of energies (and one more) fits an int.
constexpr double max_scan_energies = INT_MAX - 2.0;

// The reader's own values, alive for one call.
struct reader_values {
  // Zero for xmin and dx means not given; step 11 then picks values that depend on the kind of
  // run.
  double xmin = 0.0, dx = 0.0, rmax = 100.0;
  std::string atom, config, rel_dist = "energy", dft = "LDA";
  std::vector<std::string> configts = std::vector<std::string>(nconf_max);
};

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }
// An all-blank text is handled apart, since substr would throw when given npos.
std::string trimmed_left(const std::string& s) {
  const std::size_t f = s.find_first_not_of(' ');
  return f == std::string::npos ? std::string() : s.substr(f);
}

int root() { return io_roles.run_io_rank; }
MPI_Comm comm() { return mp_world::run_comm; }

// The broadcast is collective: all processes of the communicator must reach the same calls in the
// same order.
template <class V>
void bc(V& v) {
  mp::mp_bcast(v, root(), comm());
}
template <int R>
void bc_texts(farray<std::string, R>& a) {
  // The whole array travels, not just the entries in use, so sender and receivers hold vectors of
  // equal length.
  std::vector<std::string> v(a.begin(), a.end());
  mp::mp_bcast(v, root(), comm());
  std::copy(v.begin(), v.end(), a.begin());
}

// A text that does not fit its variable is refused, never cut: a cut name can name another file.
void check_length(std::string_view var, const std::string& value, std::size_t length) {
  // Trailing blanks do not count: a two-letter symbol followed by spaces still fits a limit of 2.
  if (trim_trailing(value).size() > length)
    errore(rname, std::string(var) + " is longer than " + std::to_string(length) + " characters",
           1);
}

void check_file_names(std::initializer_list<std::pair<std::string_view, const std::string*>> f) {
  for (const auto& [name, value] : f) check_length(name, *value, file_name_length);
}

// A matching radius of generation state `label` (the n-th card).
void check_radius(std::string_view var, const std::string& label, double r, int n) {
  const std::string value = trimmed_left(edit::sformat("(f12.4)", r));
  // Written as a negation so that a value that is not a number is refused too. The grid must
  // already exist, since its fourth point is the lower limit below.
  if (!(r > 0.0))
    errore(rname, std::string(var) + " of " + label + " must be positive: " + value, n);
  if (r <= grid.r(4))
    errore(rname,
           std::string(var) + " of " + label + " is too small for the radial grid: " + value +
               " (the fourth grid point is at " +
               trimmed_left(edit::sformat("(1pe10.3)", grid.r(4))) + ")",
           n);
}

// The views refer to the state's own arrays, so a reader given one fills the state directly.
// Energies and radii are left out here, and ps_view adds them.
config_view ae_view() {
  return {el.view(), nn.view(), ll.view(), oc.view(), isw.view(), jj.view()};
}
config_view ps_view() {
  return {els.view(), nns.view(),  lls.view(),  ocs.view(),   isws.view(),
          jjs.view(), enls.view(), rcut.view(), rcutus.view()};
}
config_view test_view(int nc) {
  return {elts.column(nc),   nnts.column(nc),   llts.column(nc),
          octs.column(nc),   iswts.column(nc),  jjts.column(nc),
          enerts.column(nc), rcutts.column(nc), rcutusts.column(nc)};
}

// Reads one namelist on the root; the status reaches every process. A failure is explained on
// the root before the caller stops.
int read_group(const namelist::group& g) {
  // Processes other than the root receive just the status. Their variables keep the old values
  // until the caller broadcasts the group.
  int ios = 0;
  if (io_roles.run_io) {
    const namelist::result r = namelist::read(open_close_input_file::input_unit, g);
    ios = r.iostat != 0 ? r.iostat : 0;
    if (ios != 0 && !r.message.empty()) infomsg(rname, r.message);
  }
  bc(ios);
  return ios;
}

}  // namespace

// Must match the state variables registered in the input namelist. One added there but not here
// would keep its default everywhere except on the root; the reader's own values are sent
// separately.
void bcast_input() {
  bc(zed), bc(beta), bc(tr2), bc(iswitch), bc(nld), bc(rlderiv), bc(eminld), bc(emaxld);
  bc(deld), bc(rpwe), bc(lsd), bc(rel), bc(isic), bc(latt), bc(title), bc(verbosity), bc(prefix);
  bc(lsmall), bc(rytoev_fact), bc(cau_fact), bc(vdw), bc(noscf), bc(file_charge);
  bc(write_coulomb), bc(max_out_wfc), bc(relpert);
}

// Needed after cards are read. A configuration given as text is parsed by all processes and does
// not pass through here.
void bcast_config() { bc(nwf), bc_texts(el), bc(nn), bc(ll), bc(oc), bc(isw), bc(jj); }

// Counterpart of the inputp namelist; a variable added to that group has to be added here as well.
void bcast_inputp() {
  bc(pseudotype), bc(tm), bc(rho0), bc(zval), bc(lloc), bc(nlcc), bc(new_core_ps), bc(rcore);
  bc(rcloc), bc(author), bc(which_augfun), bc(lpaw), bc(lnc2paw), bc(rmatch_augfun);
  bc(rmatch_augfun_nc), bc(file_pseudopw), bc(file_screen), bc(file_core), bc(file_beta);
  bc(file_chi), bc(file_qvan), bc(file_potscf), bc(file_wfcaegen), bc(file_wfcncgen);
  bc(file_wfcusgen), bc(file_recon), bc(lsave_wfc), bc(lgipaw_reconstruction);
  bc(use_paw_as_gipaw);
}

// Sends the generation cards, including the reference energies and both radii, which the checks
// that follow read on all processes.
void bcast_psconfig() {
  bc(nwfs), bc_texts(els), bc(nns), bc(lls), bc(ocs), bc(jjs), bc(isws), bc(enls), bc(rcut);
  bc(rcutus);
}

// Covers the test namelist except configts, which belongs to the reader and is sent after the
// first checks.
void bcast_test() {
  bc(nconf), bc(file_pseudo), bc(file_pseudopw), bc(file_potscf), bc(frozen_core), bc(lsdts);
  bc(ecutmin), bc(ecutmax), bc(decut), bc(rm), bc(rcutv);
}

// Labels and energies are not among these arrays: configurations read from cards send them column
// by column, and those given as text are built on all processes.
void bcast_pstsconfig() {
  bc(nwfts), bc(nnts), bc(llts), bc(octs), bc(jjts), bc(iswts), bc(rcutts), bc(rcutusts);
}

// All processes of the run communicator must call this together. Bad input ends in errore, and
// with iswitch = 1 the function returns before the generation and test sections.
void atomforge_readin(std::string_view input_file) {
  reader_values rv;
  const int unit = open_close_input_file::input_unit;

  // 1. Defaults of namelist input, and what every run starts with.
  zed = 0.0;
  // The defaults are set afresh on all processes, so a name omitted from the namelist gets these
  // values and not those of an earlier call.
  beta = 0.2;
  tr2 = 1.0e-14;
  iswitch = 1;
  nld = 0;
  rlderiv = 4.0;
  eminld = -3.0;
  emaxld = 3.0;
  deld = 0.03;
  rpwe = 0.0;
  lsd = 0;
  rel = rel_unset;
  isic = 0;
  latt = 0;
  title.clear();
  verbosity = "low";
  prefix = "atomforge";
  lsmall = false;
  rytoev_fact = rytoev;
  cau_fact = c_au;
  vdw = false;
  noscf = false;
  file_charge.clear();
  write_coulomb = false;
  max_out_wfc = 7;
  relpert = false;
  // Cleared once here and not again before the test namelist, because file_pseudopw and
  // file_potscf can be set in inputp first and must survive until then.
  for (std::string* f :
       {&file_pseudopw, &file_screen, &file_core, &file_beta, &file_chi, &file_qvan, &file_potscf,
        &file_wfcaegen, &file_wfcncgen, &file_wfcusgen, &file_recon, &file_pseudo})
    f->clear();
  author = "anonymous";
  lpaw = lsave_wfc = lgipaw_reconstruction = use_paw_as_gipaw = false;
  radial_grids::nullify_radial_grid(grid);

  // 2. The input file, opened on the root.
  int ios = 0;
  if (io_roles.run_io) ios = open_close_input_file::open_input_file(input_file);
  // The status is shared before it is tested, so a file that fails to open on the root stops all
  // processes.
  bc(ios);
  if (ios > 0) errore(rname, "opening input file ", ios);

  // 3. Namelist input.
  namelist::group input("input");
  input.add("xmin", rv.xmin).add("dx", rv.dx).add("rmax", rv.rmax).add("zed", zed);
  input.add("atom", rv.atom).add("beta", beta).add("tr2", tr2).add("iswitch", iswitch);
  input.add("nld", nld).add("rlderiv", rlderiv).add("eminld", eminld).add("emaxld", emaxld);
  input.add("deld", deld).add("rpwe", rpwe).add("config", rv.config).add("lsd", lsd);
  input.add("rel", rel).add("rel_dist", rv.rel_dist).add("dft", rv.dft).add("isic", isic);
  input.add("latt", latt).add("title", title).add("verbosity", verbosity);
  input.add("prefix", prefix).add("lsmall", lsmall).add("rytoev_fact", rytoev_fact);
  input.add("cau_fact", cau_fact).add("vdw", vdw).add("noscf", noscf);
  input.add("file_charge", file_charge).add("write_coulomb", write_coulomb);
  input.add("max_out_wfc", max_out_wfc).add("relpert", relpert);
  ios = read_group(input);
  // The status may be negative; errore is given its magnitude.
  if (ios != 0) errore(rname, "reading input namelist ", std::abs(ios));
  bcast_input();
  bc(rv.xmin), bc(rv.dx), bc(rv.rmax), bc(rv.atom), bc(rv.config), bc(rv.dft), bc(rv.rel_dist);
  check_length("atom", rv.atom, 2);
  check_length("config", rv.config, 80);
  check_length("dft", rv.dft, 25);
  check_length("rel_dist", rv.rel_dist, 25);
  check_length("prefix", prefix, prefix_length);
  // The prefix names the output files in the working directory (prefix.test, prefix.wfc, ...).
  require_plain_prefix(trimmed(prefix), rname);
  check_file_names({{"file_charge", &file_charge}});
  // Unlike the file names, the title is cut: a text of 80 characters keeps its first 75.
  title = trimmed(title).substr(0, std::min<std::size_t>(trimmed(title).size(), 75));

  // 4. The functional (a test run takes it from the pseudopotential file).
  if (iswitch != 2) funct::set_dft_from_name(trimmed(rv.dft));

  // 5. Nuclear charge and element.
  if (zed != 0.0 && blank(rv.atom)) {
    if (zed <= 0.0 || zed > 103.0)
      errore(rname, "wrong nuclear charge zed: " + edit::sformat("(f6.2)", zed), 1);
    // The element comes from the nearest integer while zed keeps its fraction: 6.4 selects element
    // 6 and the calculation still uses 6.4.
    rv.atom = atom_name(static_cast<int>(std::lround(zed)));
  } else if (zed == 0.0 && !blank(rv.atom)) {
    zed = atomic_number(rv.atom);
  } else {
    // When both are given they must agree after rounding, so zed = 6.4 is accepted with the symbol
    // of element 6.
    const int n = atomic_number(rv.atom);
    if (std::lround(zed) != n) errore(rname, "inconsistent Z/atom specification", n);
  }

  // 6, 7. Checks; relpert sees rel as read.
  if (iswitch < 1 || iswitch > 4) errore(rname, "wrong iswitch", 1);
  if (eminld > emaxld) errore(rname, "eminld or emaxld wrong", 1);
  // The default scan, (3 + 3)/0.03, has about 200 steps. A deld of zero passes this line and is
  // stopped by the count below when a scan is requested.
  if (deld < 0.0) errore(rname, "negative deld", 1);
  if (nld > nwfs_max) errore(rname, "too many nld", 1);
  // The scans hold one value per energy and channel: their count must be an integer (a step of
  // zero, or no number, gives none).
  if (nld != 0 && !((emaxld - eminld) / deld <= max_scan_energies))
    errore(rname,
           "the energies from eminld to emaxld by deld are too many (at most " +
               std::to_string(static_cast<int>(max_scan_energies)) + ")",
           1);
  if (nld > 0 && rpwe == 0.0) rpwe = rlderiv;
  if (noscf) {
    if (iswitch != 1) errore(rname, "hydrogenic levels available only with iswitch=1", 1);
    if (lsd == 1) errore(rname, "hydrogenic levels available only with lsd=0", 1);
  }
  if (isic == 1) {
    if (latt == 1) errore(rname, "isic and latter correction not allowed", 1);
    if (iswitch != 1) errore(rname, "SIC available with all-electron only", 1);
  }
  // This comes before step 8 on purpose of the test: rel = 0 must be written in the input. With
  // zed = 6 and rel omitted the run is refused, although step 8 would have chosen 0.
  if (relpert) {
    if (iswitch > 1 || rel > 0 || rel == rel_unset)
      errore(rname, "perturbative SO-splitting for AE calculations with rel=0 only", 1);
    if (lsd != 0) errore(rname, "spin-polarized perturbative corrections not available", 1);
  }

  // 8. Relativity.
  if (rel == rel_unset) {
    // The switch is sharp: zed = 18 gives 0 and zed = 19 gives 1.
    rel = zed >= 19.0 ? 1 : 0;
  } else if (rel < 0 || rel > 2) {
    errore(rname, "wrong rel", 1);
  }

  // 9. Spin.
  if (iswitch <= 2) {
    if (iswitch == 2) tm = true;
    if (lsd == 0) {
      nspin = 1;
    } else if (lsd == 1) {
      nspin = 2;
      if (rel == 2) errore(rname, "local spin density and spin-orbit not allowed", 1);
    } else {
      errore(rname, "lsd not correct", 1);
    }
  } else {
    // Generation, and testing with iswitch = 4, are unpolarized here; an lsd from the input is
    // replaced without a message. The value also becomes the default of lsdts in step 15.
    lsd = 0;
    nspin = 1;
  }

  // 10. The all-electron configuration.
  if (trimmed(rv.config) == "default") {
    // default_conf replaces the word by a configuration. If the word is still there afterwards,
    // none was found for this charge.
    default_conf(zed, rv.config);
    if (trimmed(rv.config) == "default")
      errore(rname, "no built-in configuration for zed = " + edit::sformat("(f6.2)", zed), 1);
  }
  if (!blank(rv.config)) {
    // The text was broadcast earlier, so each process parses it itself. The other branch reads
    // cards on the root and has to broadcast the result.
    el_config(rv.config, rel, lsd, true, nwf, ae_view());
  } else {
    if (io_roles.run_io) read_config(unit, rel, lsd, nwf, ae_view());
    bcast_config();
  }
  // Runs after the broadcast and on all processes, with the final values of lsd and rel. The state
  // count nwf is passed along with its limit nwf_max.
  if (lsd == 1 && iswitch == 1) {
    occ_spin(nwf, nwf_max, ae_view());
  } else if (rel == 2) {
    occ_spinorb(nwf, nwf_max, ae_view(), rv.rel_dist);
  }

  // 11. The radial grid.
  if (rv.xmin == 0.0) rv.xmin = (iswitch == 1 && !vdw && rel > 0) ? -8.0 : -7.0;
  if (rv.dx == 0.0) rv.dx = (iswitch == 1 && !vdw) ? 0.008 : 0.0125;
  if (rv.xmin > -2.0) errore(rname, "wrong xmin", 1);
  if (rv.dx <= 0.0) errore(rname, "wrong dx", 1);
  // With iswitch 2 and 4 no grid is built here; it is checked in step 19 after the pseudopotential
  // file has been read.
  if (iswitch == 1 || iswitch == 3) {
    radial_grids::do_mesh(rv.rmax, zed, rv.xmin, rv.dx, 0, grid);
    rho_core.fill(0.0);
  }

  // 12, 13.
  which_augfun = "DEFAULT";
  if (iswitch == 1) {
    if (io_roles.run_io) open_close_input_file::close_input_file();
    frozen_core = false;
    return;
  }

  // 14. Generation input.
  if (iswitch == 3) {
    pseudotype = 0;
    tm = false;
    rho0 = 0.0;
    // Zero means that step 18 computes the valence charge.
    zval = 0.0;
    lloc = -1;
    nlcc = new_core_ps = false;
    rcore = 0.0;
    rcloc = -1.0;
    lnc2paw = false;
    rmatch_augfun = -1.0;
    rmatch_augfun_nc = false;
    jjs.fill(0.0);
    // Both start as true, so a false in the input is respected. use_paw_as_gipaw is withdrawn
    // further down unless lpaw is set.
    lgipaw_reconstruction = use_paw_as_gipaw = true;
    namelist::group inputp("inputp");
    inputp.add("pseudotype", pseudotype).add("tm", tm).add("rho0", rho0).add("zval", zval);
    inputp.add("lloc", lloc).add("nlcc", nlcc).add("new_core_ps", new_core_ps);
    inputp.add("rcore", rcore).add("rcloc", rcloc).add("author", author);
    inputp.add("which_augfun", which_augfun).add("lpaw", lpaw).add("lnc2paw", lnc2paw);
    inputp.add("rmatch_augfun", rmatch_augfun).add("rmatch_augfun_nc", rmatch_augfun_nc);
    inputp.add("file_pseudopw", file_pseudopw).add("file_screen", file_screen);
    inputp.add("file_core", file_core).add("file_beta", file_beta).add("file_chi", file_chi);
    inputp.add("file_qvan", file_qvan).add("file_potscf", file_potscf);
    inputp.add("file_wfcaegen", file_wfcaegen).add("file_wfcncgen", file_wfcncgen);
    inputp.add("file_wfcusgen", file_wfcusgen).add("file_recon", file_recon);
    inputp.add("lsave_wfc", lsave_wfc).add("lgipaw_reconstruction", lgipaw_reconstruction);
    inputp.add("use_paw_as_gipaw", use_paw_as_gipaw);
    ios = read_group(inputp);
    if (ios != 0) errore(rname, "reading inputp", std::abs(ios));
    bcast_inputp();
    check_file_names({{"file_pseudopw", &file_pseudopw},
                      {"file_screen", &file_screen},
                      {"file_core", &file_core},
                      {"file_beta", &file_beta},
                      {"file_chi", &file_chi},
                      {"file_qvan", &file_qvan},
                      {"file_potscf", &file_potscf},
                      {"file_wfcaegen", &file_wfcaegen},
                      {"file_wfcncgen", &file_wfcncgen},
                      {"file_wfcusgen", &file_wfcusgen},
                      {"file_recon", &file_recon}});
    check_length("which_augfun", which_augfun, 20);
    author = trimmed(author).substr(0, std::min<std::size_t>(trimmed(author).size(), 75));

    // Resolved after the broadcast, since it depends on lpaw and lnc2paw as read: PAW without
    // lnc2paw takes BESSEL, the rest AE.
    if (trimmed(which_augfun) == "DEFAULT") which_augfun = (lpaw && !lnc2paw) ? "BESSEL" : "AE";
    // Both defaults are negative, so the input has to give either a local channel lloc or a
    // positive rcloc.
    if (lloc < 0 && rcloc <= 0.0) errore(rname, "rcloc must be positive", 1);
    if (pseudotype < 1 || pseudotype > 3) errore(rname, "specify correct pseudotype", 1);
    if (rel == 2) {
      if (pseudotype == 1) errore(rname, "Generation of a FR PP with pseudotype=1 not allowed", 1);
      lgipaw_reconstruction = false;
    }
    if (!lpaw) use_paw_as_gipaw = false;
    if (trimmed(which_augfun) == "PSQ" && pseudotype != 3)
      errore(rname, "PSQ requires pseudotype=3", 1);

    // The cards follow the inputp namelist, where the read above left the unit.
    if (io_roles.run_io) read_psconfig(unit, rel, lsd, nwfs, ps_view());
    bcast_psconfig();
    // The pseudizations match at the grid point below each radius and read three points on
    // each side of it: a radius must lie beyond the fourth point of the grid.
    for (int n = 1; n <= nwfs; ++n) {
      check_radius("rcut", els(n), rcut(n), n);
      // Checked for pseudotype 3 alone, because the other types overwrite rcutus with rcut below.
      if (pseudotype == 3) check_radius("rcutus", els(n), rcutus(n), n);
    }
    if (rel == 2) occ_spinorbps(nwfs, nwfs_max, ps_view(), rv.rel_dist);

    lmax = 0;
    for (int n = 1; n <= nwfs; ++n) lmax = std::max(lmax, lls(n));
    for (int n = 1; n <= nwfs; ++n) {
      // Equal radii also keep these types out of the partner test at the end of the loop.
      if (pseudotype <= 2) rcutus(n) = rcut(n);
      if (pseudotype == 1)
        for (int m = 1; m < n; ++m)
          if (lls(m) == lls(n)) errore(rname, "Two wavefunctions for the same l", 1);
      // A non-zero reference energy marks an unbound state, which may not hold electrons.
      if (enls(n) != 0.0 && ocs(n) > 0.0) errore(rname, "unbound states must be empty", 1);
      // Different radii call for a second state with the same l and j. A single p state with rcut
      // 1.2 and rcutus 1.6 gets the warning, but the run goes on.
      if (rcut(n) != rcutus(n)) {
        bool partner = false;
        for (int m = 1; m <= nwfs; ++m)
          if (m != n && lls(m) == lls(n) && jjs(m) == jjs(n)) partner = true;
        if (!partner) {
          edit::writef(io_roles.out_unit, "(/,5x,A)",
                       std::string("!!!!!!!!!!!!!!!!!!! WARNING !!!!!!!!!!!!!!!!!!!!!!!"));
          infomsg(rname, "US requires at least two energies per channel " + els(n));
          edit::writef(io_roles.out_unit, "(5x,A)", std::string(51, '!'));
        }
      }
    }
    // Compares the last two states: with a local channel chosen, the last label and j may not
    // repeat the one before.
    if (nwfs > 1 && els(nwfs) == els(nwfs - 1) && jjs(nwfs) == jjs(nwfs - 1) && lloc >= 0)
      errore(rname, "only one local channel", 1);
    nlc = 0;
    nnl = 0;
  }

  // 15. Test input (optional with iswitch 3).
  nconf = 1;
  frozen_core = false;
  // Configurations without their own setting inherit lsd, as fixed in step 9.
  lsdts.fill(lsd);
  ecutmin = 0.0;
  ecutmax = 0.0;
  decut = 5.0;
  rm = 30.0;
  // A negative value stands for not given, which iswitch = 4 refuses once the namelist has been
  // read.
  rcutv = -1.0;
  jjts.fill(0.0);
  jj_test.fill(0.0);
  namelist::group test("test");
  test.add("nconf", nconf).add("configts", rv.configts).add("file_pseudo", file_pseudo);
  test.add("file_pseudopw", file_pseudopw).add("file_potscf", file_potscf);
  test.add("frozen_core", frozen_core).add("lsdts", lsdts).add("ecutmin", ecutmin);
  test.add("ecutmax", ecutmax).add("decut", decut).add("rm", rm).add("rcutv", rcutv);
  // The status is kept and not acted on at once, because with iswitch = 3 a failed read is allowed
  // and leads to step 16.
  const int test_status = read_group(test);
  // rcutv is checked first, once every process holds the value read.
  bcast_test();
  if (iswitch == 4 && rcutv < 0.0) errore(rname, "inconsistent rcutv", 1);
  if ((iswitch == 2 || iswitch == 4) && test_status != 0)
    errore(rname, "reading test", std::abs(test_status));
  // The two configurations are imposed whatever nconf was read, and the loops below then expect
  // both.
  if (iswitch == 4) nconf = 2;
  bc(rv.configts);
  check_file_names({{"file_pseudo", &file_pseudo},
                    {"file_pseudopw", &file_pseudopw},
                    {"file_potscf", &file_potscf}});
  for (int nc = 1; nc <= nconf_max; ++nc)
    check_length("configts(" + std::to_string(nc) + ")", rv.configts[nc - 1], 80);

  // 16, 17. Test configurations.
  if (iswitch == 3 && test_status != 0) {
    int k = 0;
    for (int n = 1; n <= nwfs; ++n) {
      // Keeps occupied states and empty ones without a reference energy. An empty state with
      // energy 0.5 or a negative occupation is dropped, and k closes the gaps so the test states
      // stay contiguous.
      if (ocs(n) > 0.0 || (ocs(n) == 0.0 && enls(n) == 0.0)) {
        ++k;
        elts(k, 1) = els(n);
        nnts(k, 1) = nns(n);
        llts(k, 1) = lls(n);
        octs(k, 1) = ocs(n);
        jjts(k, 1) = jjs(n);
        iswts(k, 1) = isws(n);
      }
    }
    nwfts(1) = k;
    nconf = 1;
  } else {
    // Checked before the loops, as nconf indexes configts and the columns of the test arrays.
    if (nconf < 1 || nconf > nconf_max) errore(rname, "nconf is wrong", 1);
    if (iswitch == 3 && nconf > 1) errore(rname, "too many test configurations", 1);
    if (frozen_core) {
      if (lsdts(1) == 1)
        errore(rname, "With frozen-core the first configuration must be spin-unpolarized", 1);
      verbosity = "high";
    }
    if (iswitch == 3 && lsdts(1) == 1) errore(rname, "No spin-polarization with iswitch==3", 1);

    for (int nc = 1; nc <= nconf; ++nc) {
      if (lsdts(nc) != 0 && lsdts(nc) != 1) errore(rname, "lsdts must be 0 or 1", 1);
      if (rel == 2 && lsdts(nc) == 1)
        errore(rname, "Fully relativistic spin-polarized calculations not allowed", 1);
      config_view tc = test_view(nc);
      int count = 0;
      if (!blank(rv.configts[nc - 1])) {
        // Parsed on all processes from the text already broadcast, so no column needs sending in
        // this branch.
        el_config(rv.configts[nc - 1], rel, lsdts(nc), false, count, tc);
        nwfts(nc) = count;
      } else {
        if (io_roles.run_io) {
          read_psconfig(unit, rel, lsdts(nc), count, tc);
          nwfts(nc) = count;
        }
        // The whole column, so that the check below sees the same states everywhere.
        bc(nwfts(nc));
        std::vector<std::string> labels(tc.el.begin(), tc.el.end());
        mp::mp_bcast(labels, root(), comm());
        std::copy(labels.begin(), labels.end(), tc.el.begin());
        bc(tc.enl), bc(tc.nn), bc(tc.ll), bc(tc.oc), bc(tc.isw), bc(tc.jj), bc(tc.rcut);
        bc(tc.rcutus);
        // States differing in spin, or in j by at least 1e-5, are distinct: the same label with j
        // = 0.5 and 1.5 passes.
        for (int i = 1; i <= nwfts(nc); ++i)
          for (int m = 1; m < i; ++m)
            if (tc.el(m) == tc.el(i) && tc.isw(m) == tc.isw(i) &&
                std::abs(tc.jj(m) - tc.jj(i)) < 1e-5)
              errore(rname, "Two test wavefunctions for the same n l", 1);
      }
    }
    bcast_pstsconfig();
    // Spin and j splitting waits until the columns agree on all processes. count is a working copy
    // that the helpers can change, so it is stored back afterwards.
    for (int nc = 1; nc <= nconf; ++nc) {
      int count = nwfts(nc);
      if (lsdts(nc) == 1) {
        occ_spin(count, nwfs_max, test_view(nc));
      } else if (rel == 2) {
        occ_spinorb(count, nwfs_max, test_view(nc), rv.rel_dist);
      }
      nwfts(nc) = count;
    }
  }

  // 18. Valence charge.
  double z_calc = zed;
  for (int n = 1; n <= nwf; ++n)
    if (oc(n) > 0.0) z_calc -= oc(n);
  for (int n = 1; n <= nwfts(1); ++n)
    if (octs(n, 1) > 0.0) z_calc += octs(n, 1);
  if (zval == 0.0) {
    zval = z_calc;
    // The tolerance absorbs rounding in the sums. When generating, a fractional result is accepted
    // only if the input states the same zval explicitly.
    if (iswitch == 3 && std::abs(z_calc - std::round(z_calc)) > 1e-8)
      errore(rname,
             "found noninteger valence " + edit::sformat("(f6.2)", z_calc) +
                 ", if you want this specify zval in inputp",
             1);
  } else if (std::abs(zval - z_calc) > 1e-8) {
    errore(rname,
           "supplied (" + edit::sformat("(f6.2)", zval) + ") and calculated (" +
               edit::sformat("(f6.2)", z_calc) + ") valence charge do not match",
           1);
  }

  // 19. The pseudopotential to test.
  if (iswitch == 2 || iswitch == 4) {
    if (io_roles.run_io) open_close_input_file::close_input_file();
    // Cleared before the file is read, so step 20 applies to these runs only if reading turns it
    // on.
    lpaw = false;
    if (blank(file_pseudo)) errore(rname, "file_pseudo is needed", 1);
    if (matches(".upf", file_pseudo) || matches(".UPF", file_pseudo)) {
      import_upf();
      radial_grids::check_mesh(grid);
    } else {
      // An RRKJ3 name read as such first; what does not read as RRKJ3 is an old
      // norm-conserving file.
      int ios = 1;
      // ios starts at 1, so a name without this ending goes straight to the norm-conserving
      // reader, and so does a file whose RRKJ3 read fails.
      if (matches(".rrkj3", file_pseudo) || matches(".RRKJ3", file_pseudo)) {
        ios = 0;
        read_pseudo_rrkj3(ios);
        if (ios == 0) {
          radial_grids::check_mesh(grid);
          // lmax is rebuilt from the states just read, replacing any earlier value.
          lmax = 0;
          for (int n = 1; n <= nwfs; ++n) lmax = std::max(lmax, lls(n));
        }
      }
      if (ios != 0) {
        pseudotype = 1;
        std::string dft_read;
        read_pseudo_ncpp(trimmed(file_pseudo), dft_read);
        radial_grids::check_mesh(grid);
        // The functional is taken from the name stored in the file. The grid is checked first,
        // because its mesh then sets ikk for each l, stored from index 1.
        funct::set_dft_from_name(dft_read);
        for (int l = 0; l <= lmax; ++l) ikk(l + 1) = grid.mesh;
      }
    }
  }

  // 20. PAW.
  if (lpaw) {
    // PAW needs the wave functions saved, so the input's lsave_wfc is overridden.
    lsave_wfc = true;
    if (pseudotype != 3)
      errore(rname, "please start from a US for generating a PAW dataset", pseudotype);
    if (latt != 0) errore(rname, "Latter correction not implemented in PAW", std::abs(latt));
    if (use_paw_as_gipaw) {
      edit::writef(io_roles.out_unit, "(5x,a)",
                   std::string("PAW data will be used for GIPAW calculation"));
      // Reusing the PAW data switches the reconstruction on, whatever lgipaw_reconstruction held
      // before.
      lgipaw_reconstruction = true;
    }
  }
}

}  // namespace sorvane
