/*
 * Reads and checks the whole input of a phonon run on top of a saved ground state. One process
 * reads the title, the namelist, the q point or q list, the frequencies and the atom list from one
 * unit, in that order, and broadcasts them, so every process takes the same branches. phq_readin()
 * drives the work: the helpers in the unnamed namespace set defaults, read a card or check one
 * group of rules, and most results go straight into shared module variables. Checks that need only
 * the input run before read_file(), and those that need the saved run come after it. The derived
 * switches depend on this order, since later steps override what earlier ones set. The routine
 * ends by storing the values that the loop over q points may change.
 */
#include "phonon/driver/phq_readin.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "crystal/k_paths.hpp"
#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "numeric/elements.hpp"
#include "phonon/driver/allocate_phq.hpp"
#include "phonon/driver/ph_stop.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "xc/dispersion_settings.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

namespace cp = control_ph;
namespace ep = el_phon;
namespace ds = dfile_star;
namespace rm = ramanm;
namespace out = output;

// The title, the namelist and the cards after it are all read from this unit, and each read takes
// up where the last one stopped. Changing the order of the reads therefore changes the input
// format.
constexpr int in_unit = 5;
constexpr std::size_t name_len = ph_lengths::name;

bool on_root() { return mp_world::world_rank == mp_world::world_root; }

// Collective: every process of the run must reach this call, in the same order. A bcast() placed
// inside an on_root() block would leave the root waiting for the others or pair it with a later
// broadcast.
template <class V>
void bcast(V& v) {
  mp::mp_bcast(v, mp_world::world_root, mp_world::run_comm);
}

// The checks below rely on errore() ending the run, as they carry on to the next statement without
// returning an error to their caller.
void fatal(std::string_view message, int code = 1) { errore("phq_readin", message, code); }

// A read status of the root, broadcast: every process stops together on a failed read.
void check_read(int ios, std::string_view message) {
  // ios is a by-value copy, so the status reaches every process here while the caller's own
  // variable stays as it was on the other processes. Call this outside on_root(), since the
  // broadcast involves all of them.
  bcast(ios);
  if (ios != 0) fatal(message, std::abs(ios));
}

// A name into its fixed-length buffer; a longer one is refused, never cut (a cut name could
// lose the part that keeps two files apart).
std::string fitted(std::string_view value, std::size_t length, std::string_view what) {
  // Trailing blanks don't count towards the length, so a name padded with blanks is accepted as
  // long as its text fits.
  const std::string_view t = trim_trailing(value);
  if (t.size() > length)
    fatal(std::string(what) + " is longer than " + std::to_string(length) + " characters");
  return fixed_text(t, length);
}

// A mode text into its fixed-length buffer, cut when longer.
std::string cut(std::string_view value, std::size_t length) {
  return fixed_text(trim_trailing(value), length);
}

// An unset variable and one holding only blanks both give an empty string, so callers need a
// single empty() test before they use their fallback.
std::string env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(trim_spaces(v)) : std::string();
}

std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }

// The texts of the namelist and the reader's own entries; the rest is read in place.
struct reader_locals {
  // The texts stay in std::string of free length while the namelist is read. This lets fitted()
  // see an overlong name at its full length and refuse it; a fixed buffer would already have lost
  // the end.
  std::string verbosity = "default";
  bool nogg = false, q_in_band_form = false, q2d = false;
  std::string prefix = "tarvel";
  std::string outdir, fildyn = "phondisp", fildvscf, fildrho, electron_phonon;
  std::string drho_dir, drho_basis = "modes", drho_ext = "drho";
  std::string dvscf_dir, dvscf_basis = "modes", dvscf_ext = "dvscf";
};

// Ties each namelist key to the variable that receives its value, so that namelist::read() fills
// the module variables and the members of l directly. The struct l must therefore outlive the
// returned group. A new key also needs a default in set_defaults() and a broadcast in
// bcast_ph_input(), or the processes that don't read would keep the default.
namelist::group inputph_group(reader_locals& l) {
  const bool head = inputph_extra.head_reader;
  namelist::group g("inputph");
  g.add("tr2_ph", cp::tr2_ph);
  // The view gives the array lower bound 1, so amass(1) in the input is the first species and
  // lands in element 0 of the C++ array. alpha_mix on the next line works the same way.
  g.add("amass", fview<double, 1>(ions_base::amass.data(), {1, ions_base::ntypx}));
  g.add("alpha_mix", fview<double, 1>(cp::alpha_mix.data(), {1, 100}));
  g.add("niter_ph", cp::niter_ph);
  g.add("nmix_ph", cp::nmix_ph);
  g.add("nat_todo", partial::nat_todo);
  // Under head_reader the verbosity key isn't registered, and iverbosity is the way to set the
  // level. The other reader takes the text here and turns it into iverbosity after the read.
  if (!head) g.add("verbosity", l.verbosity);
  g.add("iverbosity", cp::iverbosity);
  g.add("outdir", l.outdir);
  g.add("epsil", cp::epsil);
  g.add("trans", cp::trans);
  g.add("zue", cp::zue);
  g.add("zeu", cp::zeu);
  g.add("max_seconds", cp::max_seconds);
  g.add("reduce_io", cp::reduce_io);
  g.add("modenum", cp::modenum);
  g.add("prefix", l.prefix);
  g.add("fildyn", l.fildyn);
  g.add("fildvscf", l.fildvscf);
  g.add("fildrho", l.fildrho);
  g.add("ldisp", cp::ldisp);
  g.add("nq1", disp::nq1);
  g.add("nq2", disp::nq2);
  g.add("nq3", disp::nq3);
  g.add("eth_rps", rm::eth_rps);
  g.add("eth_ns", rm::eth_ns);
  g.add("lraman", rm::lraman);
  g.add("elop", rm::elop);
  g.add("dek", rm::dek);
  g.add("recover", cp::recover);
  g.add("fpol", freq_ph::fpol);
  g.add("asr", cp::asr);
  g.add("lrpa", cp::lrpa);
  g.add("lnoloc", cp::lnoloc);
  g.add("start_irr", cp::start_irr);
  g.add("last_irr", cp::last_irr);
  g.add("start_q", cp::start_q);
  g.add("last_q", cp::last_q);
  g.add("nogg", l.nogg);
  g.add("ldiag", cp::ldiag);
  g.add("search_sym", cp::search_sym);
  g.add("lqdir", cp::lqdir);
  g.add("nk1", cp::nk1);
  g.add("nk2", cp::nk2);
  g.add("nk3", cp::nk3);
  g.add("k1", cp::k1);
  g.add("k2", cp::k2);
  g.add("k3", cp::k3);
  g.add("drho_star%open", ds::drho_star.open);
  g.add("drho_star%pat", ds::drho_star.pat);
  g.add("drho_star%dir", l.drho_dir);
  g.add("drho_star%basis", l.drho_basis);
  g.add("drho_star%ext", l.drho_ext);
  g.add("dvscf_star%open", ds::dvscf_star.open);
  g.add("dvscf_star%pat", ds::dvscf_star.pat);
  g.add("dvscf_star%dir", l.dvscf_dir);
  g.add("dvscf_star%basis", l.dvscf_basis);
  g.add("dvscf_star%ext", l.dvscf_ext);
  // The whole record, `drho_star = open, pat, dir, basis, ext`, is an item too.
  for (const std::string_view r : {"drho_star", "dvscf_star"}) {
    const std::string p(r);
    g.add_record(p, {p + "%open", p + "%pat", p + "%dir", p + "%basis", p + "%ext"});
  }
  if (!head) {
    g.add("only_init", cp::only_init);
    g.add("only_wfc", cp::only_wfc);
  }
  g.add("elph_nbnd_min", ep::elph_nbnd_min);
  g.add("elph_nbnd_max", ep::elph_nbnd_max);
  g.add("el_ph_ngauss", ep::el_ph_ngauss);
  g.add("el_ph_nsigma", ep::el_ph_nsigma);
  g.add("el_ph_sigma", ep::el_ph_sigma);
  g.add("electron_phonon", l.electron_phonon);
  if (!head) {
    g.add("q_in_band_form", l.q_in_band_form);
    g.add("q2d", l.q2d);
    g.add("qplot", cp::qplot);
    g.add("low_directory_check", cp::low_directory_check);
  }
  // The hook runs after the built-in keys are registered, so a program that shares this reader can
  // extend the group without changing this list.
  if (inputph_extra.add_keys) inputph_extra.add_keys(g);
  return g;
}

// Step 3: the defaults, so that a second reading starts from the same values as the first.
void set_defaults(reader_locals& l) {
  cp::tr2_ph = 1.0e-12;
  cp::alpha_mix.fill(0.0);
  cp::alpha_mix[0] = 0.7;
  ions_base::amass.fill(0.0);
  cp::niter_ph = 100, cp::nmix_ph = 4;
  partial::nat_todo = 0;
  // The unset marker lets phq_readin() tell whether the input gave iverbosity itself. The head
  // reader accepts that key normally, so it starts from a plain 0.
  cp::iverbosity = inputph_extra.head_reader ? 0 : cp::iverbosity_unset;
  cp::epsil = false, cp::trans = true, cp::zue = false, cp::zeu = true;
  cp::max_seconds = 1.0e7;
  cp::reduce_io = false, cp::modenum = 0;
  cp::ldisp = false;
  disp::nq1 = disp::nq2 = disp::nq3 = 0;
  rm::eth_rps = 1.0e-9, rm::eth_ns = 1.0e-12, rm::dek = 1.0e-3;
  rm::lraman = false, rm::elop = false;
  cp::recover = false, freq_ph::fpol = false, cp::asr = false, cp::lrpa = false;
  cp::lnoloc = false;
  cp::start_irr = 0, cp::last_irr = -1000, cp::start_q = 1, cp::last_q = -1000;
  cp::ldiag = false, cp::search_sym = true, cp::lqdir = false;
  cp::nk1 = cp::nk2 = cp::nk3 = cp::k1 = cp::k2 = cp::k3 = 0;
  cp::only_init = false, cp::only_wfc = false;
  ep::elph_nbnd_min = 1, ep::elph_nbnd_max = 0, ep::el_ph_ngauss = 1, ep::el_ph_nsigma = 30;
  // Going through float keeps the single-precision value of 0.02, about 0.01999999955, instead of
  // the nearest double. Writing 0.02 here would shift results slightly in the last digits.
  ep::el_ph_sigma = static_cast<double>(0.02f);
  cp::qplot = false, cp::low_directory_check = false;
  ds::drho_star.open = false, ds::drho_star.pat = true;
  ds::dvscf_star.open = false, ds::dvscf_star.pat = false;
  // Resets the members in place, so references to l that a namelist group already holds stay
  // valid. It has to come before outdir and the two directories are filled in below, or it would
  // wipe them.
  l = reader_locals{};
  l.outdir = env_value("SORVANE_TMPDIR");
  if (l.outdir.empty()) l.outdir = "./";
  // Without their variables the directories of the rotated files lie in this default outdir
  // (an outdir given in the namelist does not move them).
  l.drho_dir = env_value("SORVANE_FILDRHO_DIR");
  l.dvscf_dir = env_value("SORVANE_FILDVSCF_DIR");
  // With no variables set, outdir is "./" and this gives ".//Rotated_DRHO/"; the doubled slash
  // names the same directory on POSIX systems.
  if (l.drho_dir.empty()) l.drho_dir = tr(l.outdir) + "/Rotated_DRHO/";
  if (l.dvscf_dir.empty()) l.dvscf_dir = tr(l.outdir) + "/Rotated_DVSCF/";
  // Runs last, so the hook can replace any default set above.
  if (inputph_extra.defaults) inputph_extra.defaults();
}

// Step 8: the electron-phonon mode from its exact name.
void set_electron_phonon_mode(bool& nogg) {
  const std::string mode = tr(ep::electron_phonon);
  // All switches are cleared first, so a second reading in the same process doesn't inherit the
  // mode of the first.
  ep::elph = ep::elph_simple = ep::elph_wannier = ep::elph_yambo = ep::dvscf_yambo = false;
  if (mode == "simple") {
    ep::elph = ep::elph_simple = true;
  } else if (mode == "Wannier") {
    ep::elph = ep::elph_wannier = true;
    out::fildvscf_base = out::fildvscf;
  } else if (mode == "interpolated") {
    ep::elph = true;
  } else if (inputph_extra.head_reader) {
    // The head reader knows only the three modes above. Any other text leaves here with the
    // switches off and skips the combination checks at the end, whose keys it doesn't register
    // anyway.
    return;
  } else if (mode == "yambo") {
    ep::elph = ep::elph_yambo = true;
    nogg = true;
    out::fildvscf_base = out::fildvscf;
  } else if (mode == "dvscf") {
    // This mode leaves elph false, so the later checks on elph, such as the one for metals, don't
    // apply to it.
    ep::dvscf_yambo = true;
    nogg = true;
    out::fildvscf_base = out::fildvscf;
  }
  const bool yambo_like = mode == "yambo" || mode == "dvscf";
  if ((mode == "simple" || mode == "Wannier" || mode == "interpolated") && cp::qplot)
    fatal("qplot and elph not implemented");
  // The two yambo-like modes may use a q list without ldisp; for other modes the list makes sense
  // only as a dispersion run.
  if (!yambo_like && cp::qplot && !cp::ldisp) fatal("qplot requires ldisp=.true.");
  if (cp::ldisp && cp::only_init && !cp::lqdir)
    fatal("only_init=.TRUE. requires lqdir=.TRUE. or data are lost");
}

// Step 10 with qplot: the listed q points and their integer weights.
void read_q_list(int& nqaux, farray<double, 2>& xqaux, farray<int, 1>& wqaux) {
  int ios = 0;
  if (on_root()) ios = listio::readl(in_unit, nqaux);
  check_read(ios, "reading xq");
  bcast(nqaux);
  xqaux.allocate({1, 3}, {1, nqaux});
  wqaux.allocate({1, nqaux});
  if (on_root())
    for (int iq = 1; iq <= nqaux && ios == 0; ++iq)
      ios = listio::readl(in_unit, xqaux(1, iq), xqaux(2, iq), xqaux(3, iq), wqaux(iq));
  check_read(ios, "reading xq");
  bcast(xqaux);
  bcast(wqaux);
}

// Step 15: the q points of a qplot run from the list.
void build_q_list(int nqaux, const farray<double, 2>& xqaux, const farray<int, 1>& wqaux, bool q2d,
                  bool q_in_band_form) {
  namespace dp = disp;
  if (q2d) {
    if (nqaux < 3) fatal("q2d needs the three corners of the plane", 1);
    // The integers of the second and third corners are the numbers of points along the two
    // directions of the plane: 5 and 4 give 20 points. The first corner's integer doesn't enter
    // the count.
    dp::nqs = wqaux(2) * wqaux(3);
    dp::x_q.allocate({1, 3}, {1, dp::nqs});
    dp::wq.allocate({1, dp::nqs});
    generate_k_in_plane(nqaux, xqaux.view(), wqaux.view(), dp::x_q.view(), dp::wq.view(), dp::nqs);
  } else if (q_in_band_form) {
    dp::nqs = 1;
    // Counts one starting point plus the steps of each line; a zero still adds one point. Three
    // listed points with integers 10, 0 and 5 give 1 + 10 + 1 = 12, and the last integer isn't
    // used because no line starts there. The arrays are sized from this count, so it must agree
    // with what generate_k_along_lines() produces.
    for (int i = 1; i < nqaux; ++i) dp::nqs += wqaux(i) + (wqaux(i) == 0 ? 1 : 0);
    dp::x_q.allocate({1, 3}, {1, dp::nqs});
    dp::wq.allocate({1, dp::nqs});
    generate_k_along_lines(nqaux, xqaux.view(), wqaux.view(), dp::x_q.view(), dp::wq.view(),
                           dp::nqs);
  } else {
    dp::nqs = nqaux;
    dp::x_q = xqaux;
    dp::wq.allocate({1, dp::nqs});
    for (int i = 1; i <= nqaux; ++i) dp::wq(i) = wqaux(i);
  }
  dp::lgamma_iq.allocate({1, dp::nqs});
  // A point counts as Gamma when each coordinate is below 1e-10 in size, so rounding in a
  // generated point doesn't hide it. The single q point read in phq_readin() is compared with
  // exact zero instead.
  for (int iq = 1; iq <= dp::nqs; ++iq)
    dp::lgamma_iq(iq) = std::abs(dp::x_q(1, iq)) < 1.0e-10 && std::abs(dp::x_q(2, iq)) < 1.0e-10 &&
                        std::abs(dp::x_q(3, iq)) < 1.0e-10;
  const int o = io_roles.out_unit;
  edit::writef(o, "(//5x,\"Dynamical matrices for q-points given in input\")");
  edit::writef(o, "(5x,\"(\",i4,\"q-points):\")", dp::nqs);
  edit::writef(o, "(5x,\"  N         xq(1)         xq(2)         xq(3) \" )");
  for (int iq = 1; iq <= dp::nqs; ++iq)
    edit::writef(o, "(5x,i3, 3f14.9)", iq, dp::x_q(1, iq), dp::x_q(2, iq), dp::x_q(3, iq));
}

// Step 12: the frequencies of the polarizability.
void read_frequencies() {
  namespace fq = freq_ph;
  if (!fq::fpol) {
    // Without fpol one slot is still allocated, and nothing is read from the input. Any line that
    // follows stays available for the atom list.
    fq::nfreq = 1;
    fq::fiu.allocate({1, 1});
    return;
  }
  if (!cp::epsil && !inputph_extra.head_reader) fatal("fpol=.TRUE. needs epsil=.TRUE.");
  fq::nfreq = 0;
  bool card = false;
  int ios = 0;
  if (on_root()) {
    std::string name;
    ios = listio::readl(in_unit, name);
    name = fixed_text(std::string(trim_spaces(name)), 80);
    // Only these three spellings count as the card. With any other word the number isn't read,
    // nfreq stays 0 and the run stops at the test for too few frequencies.
    card = tr(name) == "FREQUENCIES" || tr(name) == "frequencies" || tr(name) == "Frequencies";
    if (ios == 0 && card) ios = listio::readl(in_unit, fq::nfreq);
  }
  check_read(ios, "reading number of FREQUENCIES");
  // The count must reach all processes before the allocation below, since the later broadcast of
  // fiu needs equal sizes everywhere.
  bcast(fq::nfreq);
  bcast(card);
  if (fq::nfreq < 1) fatal("Too few frequencies");
  fq::fiu.allocate({1, fq::nfreq});
  if (card && on_root())
    for (int i = 1; i <= fq::nfreq && ios == 0; ++i) ios = listio::readl(in_unit, fq::fiu(i));
  check_read(ios, "reading FREQUENCIES card");
  bcast(fq::fiu);
}

// Step 17: what the phonon code cannot start from.
void check_saved_run() {
  const bool paw = paw_variables::paw_enabled;
  const bool raman_or_elop = rm::lraman || rm::elop;
  // Each atom has three displacement modes, so two atoms allow modenum up to 6. The lower bound
  // was tested before the saved run was read, but this one needs nat.
  if (cp::modenum > 3 * ions_base::nat) fatal(" Wrong modenum ", 2);
  if (control_flags::gamma_only)
    fatal("cannot start from tarvel.x data file using Gamma-point tricks");
  if (ldaU::lda_plus_u) fatal("The phonon code with LDA+U is not yet available");
  // These two functional checks are skipped for the head reader, whose runs go on to the common
  // checks below.
  if (!inputph_extra.head_reader) {
    if (dispersion::vdw_ts) fatal("The phonon code with TS-VdW is not yet available");
    if (funct::dft_is_hybrid())
      fatal("The phonon code with hybrid functionals is not yet available");
  }
  if (paw && raman_or_elop)
    fatal("The phonon code with paw and raman or elop is not yet available");
  if (paw && cp::noncolin_magnetic)
    fatal("The phonon code with paw and domag is not available yet");
  if (uspp::okvan && raman_or_elop)
    fatal("The phonon code with US-PP and raman or elop not yet available");
  if (noncollin_module::noncolin && raman_or_elop)
    fatal("lraman, elop, and noncolin not programed");
  if (control_flags::variable_cell) fatal("The phonon code is not working after vc-relax");
}

// Step 18: the parallel layout against the saved run's.
void check_layout() {
  namespace pr = pw_restart;
  if (cp::reduce_io) control_flags::disk_level = 0;
  // Wavefunctions that weren't collected are stored per process, so they can only be read back
  // with the same split into images, pools and band groups. Collected ones carry no such limit,
  // and the layout comparisons are then skipped.
  const bool collected = control_flags::collect_wfc;
  if (!collected && mp_images::nproc_image != pr::saved_nproc_image)
    fatal("tarvel.x run with a different number of processors. Use wf_collect=.true.");
  if (!collected && mp_pools::nproc_pool != pr::saved_nproc_pool)
    fatal("tarvel.x run with a different number of pools. Use wf_collect=.true.");
  if (inputph_extra.head_reader) {
    if (fft_base::dffts.ntg > 1) fatal("task_groups not available in phonon");
    if (mp_bands::nbgrp > 1) fatal("band parallelization not available in phonon");
    return;
  }
  // Task groups are only switched off here, while the head reader stops the run for them.
  if (fft_base::dffts.ntg > 1) fft_base::dffts.use_tg = false;
  if (!collected && mp_bands::nproc_bgrp != pr::saved_nproc_bgrp)
    fatal("tarvel.x run with different band parallelization");
}

// Step 22: the masses of the species of the saved run.
void set_masses(std::array<double, ions_base::ntypx>& input_masses) {
  for (int it = 1; it <= ions_base::nsp; ++it) {
    double& m = input_masses[it - 1];
    if (m < 0.0) m = atom_weight(atomic_number(trim_trailing(ions_base::atm[it - 1])));
    if (m > 0.0) {
      ions_base::amass[it - 1] = m;
    } else if (ions_base::amass[it - 1] <= 0.0) {
      fatal("Wrong masses", it);
    }
  }
}

}  // namespace

// Hands the root's namelist values to all processes; each must call it, since every line is a
// collective step. The list has to follow inputph_group(): a key left out here would differ
// between processes and could send them into different branches. The verbosity text isn't sent
// because the root has already turned it into iverbosity.
void bcast_ph_input() {
  namespace dp = disp;
  namespace fq = freq_ph;
  bcast(qpoint::lgamma), bcast(cp::epsil), bcast(cp::trans), bcast(cp::zue), bcast(cp::zeu);
  bcast(cp::reduce_io), bcast(cp::ldisp), bcast(rm::lraman), bcast(rm::elop), bcast(fq::fpol);
  bcast(cp::recover), bcast(cp::asr), bcast(cp::lrpa), bcast(cp::lnoloc), bcast(cp::ldiag);
  bcast(cp::lqdir), bcast(cp::qplot), bcast(cp::only_wfc), bcast(cp::only_init);
  bcast(cp::search_sym), bcast(ep::elph_yambo), bcast(ep::dvscf_yambo);
  bcast(cp::start_irr), bcast(cp::last_irr), bcast(cp::start_q), bcast(cp::last_q);
  bcast(cp::niter_ph), bcast(cp::nmix_ph), bcast(cp::iverbosity), bcast(cp::modenum);
  bcast(partial::nat_todo), bcast(dp::nq1), bcast(dp::nq2), bcast(dp::nq3);
  bcast(cp::nk1), bcast(cp::nk2), bcast(cp::nk3), bcast(cp::k1), bcast(cp::k2), bcast(cp::k3);
  bcast(cp::low_directory_check);
  bcast(ep::elph_nbnd_min), bcast(ep::elph_nbnd_max), bcast(ep::el_ph_ngauss);
  bcast(ep::el_ph_nsigma);
  bcast(cp::tr2_ph), bcast(rm::eth_rps), bcast(rm::eth_ns);
  bcast(ions_base::amass), bcast(cp::alpha_mix);
  bcast(cp::max_seconds), bcast(rm::dek), bcast(ep::el_ph_sigma);
  bcast(cp::title), bcast(out::fildyn), bcast(out::fildvscf), bcast(out::fildrho);
  bcast(cp::outdir), bcast(io_files::prefix), bcast(ep::electron_phonon);
  // A descriptor goes member by member, so a new member that the input can set needs its own
  // broadcast here.
  for (ds::open_star_descriptor* d : {&ds::drho_star, &ds::dvscf_star}) {
    bcast(d->open), bcast(d->pat), bcast(d->dir), bcast(d->ext), bcast(d->basis);
  }
  if (inputph_extra.broadcast) inputph_extra.broadcast();
}

void phq_readin() {
  namespace dp = disp;
  namespace qp = qpoint;
  const int o = io_roles.out_unit;
  reader_locals l;
  int ios = 0;

  // 1-2. The title line; a missing one is noticed by the namelist start in its place.
  if (on_root()) {
    input_from_file();
    std::string line;
    ios = edit::readf(in_unit, "(A)", line);
    cp::title = fixed_text(line, ph_lengths::title);
  }
  check_read(ios, "reading title ");
  // The title is broadcast before the test on it, so all processes agree on whether a title line
  // is missing and meet in the same check_read() call.
  bcast(cp::title);
  if (imatches("&inputph", cp::title)) {
    edit::writef(o, "(6x,a)", "Title line not specified: using 'default'.");
    cp::title = fixed_text("default", ph_lengths::title);
    // The line just read was the start of the namelist. Rewinding lets namelist::read() find it
    // again; otherwise the group would seem to be missing.
    if (on_root()) ios = file_units::rewind(in_unit);
    check_read(ios, "Title line missing from input.");
  }

  // 3-4. Defaults and the namelist.
  set_defaults(l);
  const namelist::group g = inputph_group(l);
  std::string namelist_message;
  if (on_root()) {
    const namelist::result r = namelist::read(in_unit, g);
    ios = r.iostat;
    namelist_message = r.message;
    if (ios == 0 && !inputph_extra.head_reader) {
      if (cp::iverbosity == cp::iverbosity_unset) {
        const std::string v(trim_spaces(l.verbosity));
        // The texts debug, high and medium give level 1; everything else, including the default
        // text, gives 0.
        cp::iverbosity = (v == "debug" || v == "high" || v == "medium") ? 1 : 0;
      } else {
        ios = cp::iverbosity_unset;
      }
    }
  }
  bcast(ios);
  if (ios == cp::iverbosity_unset) {
    infomsg("phq_readin", "iverbosity is obsolete, use \"verbosity\" instead");
  } else if (ios != 0) {
    if (on_root() && !namelist_message.empty()) edit::writef(o, "(5x,a)", namelist_message);
    fatal("reading inputph namelist", std::abs(ios));
  }
  // The texts into their buffers, on the root; bcast_ph_input then gives them to all.
  if (on_root()) {
    cp::outdir = fitted(l.outdir, name_len, "outdir");
    io_files::prefix = fitted(l.prefix, name_len, "prefix");
    out::fildyn = fitted(l.fildyn, name_len, "fildyn");
    out::fildvscf = fitted(l.fildvscf, name_len, "fildvscf");
    out::fildrho = fitted(l.fildrho, name_len, "fildrho");
    ep::electron_phonon = cut(l.electron_phonon, ph_lengths::electron_phonon);
    ds::drho_star.dir = fitted(l.drho_dir, name_len, "drho_star%dir");
    ds::dvscf_star.dir = fitted(l.dvscf_dir, name_len, "dvscf_star%dir");
    ds::drho_star.basis = cut(l.drho_basis, ph_lengths::star_basis);
    ds::dvscf_star.basis = cut(l.dvscf_basis, ph_lengths::star_basis);
    ds::drho_star.ext = fitted(l.drho_ext, name_len, "drho_star%ext");
    ds::dvscf_star.ext = fitted(l.dvscf_ext, name_len, "dvscf_star%ext");
  }

  // 5. Everything to every process.
  bcast_ph_input();
  // These three live in the local struct, out of reach of bcast_ph_input(), and steer branches
  // taken by every process further down.
  bcast(l.nogg), bcast(l.q2d), bcast(l.q_in_band_form);

  // 6. Directories and the star extensions.
  io_files::tmp_dir = trimcheck(cp::outdir);
  // The saved run must stay inside the scratch directory.
  path_inside(tr(io_files::tmp_dir), tr(io_files::prefix) + ".save", "phq_readin");
  for (ds::open_star_descriptor* d : {&ds::drho_star, &ds::dvscf_star}) {
    d->dir = trimcheck(d->dir);
    // The marker is put in front only once: the default extension becomes "auto:drho", and one
    // that already starts with "auto:" stays as it is. The length is tested again because the
    // marker adds five characters to a name that fitted before.
    if (d->ext.compare(0, 5, "auto:") != 0)
      d->ext =
          fitted("auto:" + std::string(trim_spaces(d->ext)), name_len, "the star file extension");
  }

  // 7. Values.
  if (cp::tr2_ph <= 0.0) errore(" phq_readin", " Wrong tr2_ph ", 1);
  if (rm::eth_rps <= 0.0) fatal(" Wrong eth_rps");
  if (rm::eth_ns <= 0.0) fatal(" Wrong eth_ns ");
  // Every one of the 100 entries must lie between 0 and 1, and the code passed with the error is
  // the one-based position of the first bad entry.
  for (int i = 1; i <= 100; ++i)
    if (cp::alpha_mix[i - 1] < 0.0 || cp::alpha_mix[i - 1] > 1.0) fatal(" Wrong alpha_mix ", i);
  if (cp::niter_ph < 1 || cp::niter_ph > 100) fatal(" Wrong niter_ph ");
  if (cp::nmix_ph < 1 || cp::nmix_ph > 5) fatal(" Wrong nmix_ph ");
  if (cp::iverbosity != 0 && cp::iverbosity != 1) fatal(" Wrong  iverbosity ");
  if (blank(out::fildyn)) fatal(" Wrong fildyn ");
  if (cp::max_seconds < 0.1) fatal(" Wrong max_seconds");
  if (cp::only_init && cp::only_wfc) fatal("only_init or only_wfc can be .true.");
  if (cp::modenum < 0) fatal(" Wrong modenum ");
  if (rm::dek <= 0.0) fatal(" Wrong dek ");

  // 8-9. Electron-phonon mode and the derived switches.
  set_electron_phonon_mode(l.nogg);
  // Both Raman and electro-optic runs need the electric-field response, so they switch epsil on.
  // This must precede the line that ties zeu to epsil and the Gamma check of step 11.
  cp::epsil = cp::epsil || rm::lraman || rm::elop;
  if (cp::modenum != 0) cp::search_sym = false;
  if (inputph_extra.head_reader) {
    // The head clears trans for the Wannier and the simple electron-phonon modes only.
    if (ep::elph_wannier || ep::elph_simple)
      cp::trans = false;
    else
      cp::trans = cp::trans || cp::ldisp;
  } else if (ep::elph_wannier) {
    cp::trans = false;
  } else if (!ep::elph) {
    cp::trans = cp::trans || cp::ldisp;
  }
  if ((rm::lraman || rm::elop || ds::drho_star.open) && blank(out::fildrho))
    out::fildrho = fixed_text("drho", name_len);
  if ((ep::elph_wannier || ds::dvscf_star.open) && blank(out::fildvscf))
    out::fildvscf = fixed_text("dvscf", name_len);
  // zeu is true by default, so without this it would stay requested in runs that compute no
  // electric-field response.
  cp::zeu = cp::zeu && cp::epsil;

  // 10. The q point, or the list of qplot.
  int nqaux = 0;
  farray<double, 2> xqaux;
  farray<int, 1> wqaux;
  if (cp::qplot) {
    read_q_list(nqaux, xqaux, wqaux);
  } else {
    // A dispersion run has no q line in its input, so nothing may be read here; reading one would
    // swallow the first line of the next card.
    if (!cp::ldisp && on_root()) ios = listio::readl(in_unit, qp::xq[0], qp::xq[1], qp::xq[2]);
    check_read(ios, "reading xq");
    bcast(qp::xq);
  }

  // 11. Electric-field tasks need Gamma.
  if (!cp::ldisp) {
    // Exact zeros are required, so a q point of 1e-12 counts as away from Gamma and stops an
    // electric-field run. In a dispersion run the q points aren't known from the input line, and
    // the test is skipped.
    qp::lgamma = qp::xq[0] == 0.0 && qp::xq[1] == 0.0 && qp::xq[2] == 0.0;
    if (!qp::lgamma && (cp::epsil || cp::zue || rm::lraman || rm::elop))
      fatal("gamma is needed for elec.field");
  }
  if (cp::zue && !cp::trans) fatal("trans must be .t. for Zue calc.");
  // trans is true by default, so an input with lrpa or lnoloc must turn it off, and ldisp would
  // have turned it back on above.
  if (cp::trans && (cp::lrpa || cp::lnoloc)) fatal("only dielectric constant with lrpa or lnoloc");
  if (cp::lrpa || cp::lnoloc) cp::zeu = rm::lraman = rm::elop = false;

  // 12. Frequencies.
  read_frequencies();

  // 13. Scratch directories of this image and the recovery flags.
  std::array<double, ions_base::ntypx> input_masses = ions_base::amass;
  // Step 14 may point tmp_dir at another directory for the read. This copy is what step 16 uses to
  // bring it back.
  cp::saved_tmp_dir = io_files::tmp_dir;
  // The image number keeps images that share one outdir apart: "./" and image 0 give "./_ph0/".
  cp::phonon_dir = fitted(tr(io_files::tmp_dir) + "_ph" +
                              std::string(trim_spaces(int_to_char(mp_images::image_index))) + "/",
                          name_len, "the phonon scratch directory");
  {
    bool existed = false, shared = false;
    check_tempdir(tr(cp::phonon_dir), existed, shared);
  }
  cp::q_dir = cp::phonon_dir;
  cp::restart_file_found = cp::recover_file_found = false;
  cp::recover_code_read = -1000;

  // 14. Resuming an interrupted run.
  if (cp::recover && inputph_extra.head_reader) {
    int ierr = 0;
    ph_restart::ph_readfile("init", 0, 0, ierr);
    if (ierr != 0) {
      cp::recover = false;
    } else {
      // tmp_dir is moved for the length of the file check only and then put back. It moves again
      // below only if files were found and the q point isn't Gamma, which decides where
      // read_file() looks for the bands.
      io_files::tmp_dir = cp::phonon_dir;
      check_restart_recover(cp::recover_file_found, cp::restart_file_found);
      io_files::tmp_dir = cp::saved_tmp_dir;
      // In a dispersion run the first q point is taken as Gamma, so the flag comes from the index
      // of the point being resumed.
      if (cp::ldisp) qp::lgamma = cp::current_iq == 1;
      if ((cp::recover_file_found || cp::restart_file_found) && !qp::lgamma)
        io_files::tmp_dir = cp::phonon_dir;
      cp::patterns_on_file = true;
    }
  } else if (cp::recover) {
    int ierr = 0, ierr1 = 0;
    ph_restart::ph_readfile("init", 0, 0, ierr);
    ph_restart::ph_readfile("status_ph", 0, 0, ierr1);
    // Both the run description and its status are needed to resume. If either fails to load,
    // recover is cleared and the run goes on as a new one, which also lets step 15 build the q
    // list.
    if (ierr != 0 || ierr1 != 0) {
      edit::writef(o, "(5x,\"Run is not recoverable starting from scratch\")");
      cp::recover = false;
    } else {
      if (cp::lqdir) {
        // With prefix tarvel and q point 3 under "./_ph0/", this gives "./_ph0/tarvel.q_3/". It's
        // kept only if restart or recover files were found; otherwise q_dir falls back to the
        // common directory.
        cp::q_dir = fitted(tr(cp::phonon_dir) + tr(io_files::prefix) + ".q_" +
                               std::string(trim_spaces(int_to_char(cp::current_iq))) + "/",
                           name_len, "the band directory of a q point");
        check_restart_recover(cp::recover_file_found, cp::restart_file_found);
        if (!cp::recover_file_found && !cp::restart_file_found) cp::q_dir = cp::phonon_dir;
      }
      bool exists = false;
      // One process of the image looks for the file and shares the answer, so that all its
      // processes choose the same tmp_dir even if they see the disk differently.
      if (io_roles.image_io)
        exists =
            file_units::inquire_file(tr(cp::q_dir) + tr(io_files::prefix) + ".save/data-file.xml")
                .exists;
      mp::mp_bcast(exists, io_roles.image_io_rank, mp_images::image_comm);
      if (exists) io_files::tmp_dir = cp::q_dir;
      cp::patterns_on_file = true;
    }
  }

  // 15. The q list of qplot.
  if (cp::qplot && !cp::recover) build_q_list(nqaux, xqaux, wqaux, l.q2d, l.q_in_band_form);

  // 16. The saved ground state. The dynamical-matrix files (fildyn and the numbered files beside
  // it) never land in it, nor in the run of outdir when a q point's bands are read instead.
  refuse_output_in_save(out::fildyn, "phq_readin");
  refuse_output_in_save(out::fildyn, "phq_readin",
                        tr(cp::saved_tmp_dir) + tr(io_files::prefix) + ".save");
  read_file();
  // Derived from flags of the saved run, so it must follow read_file(), and check_saved_run()
  // below already uses it.
  cp::noncolin_magnetic = noncollin_module::noncolin && noncollin_module::domag;
  cp::new_k_grid = start_k::reset_grid(cp::nk1, cp::nk2, cp::nk3, cp::k1, cp::k2, cp::k3);
  io_files::tmp_dir = cp::saved_tmp_dir;

  // 17-18. The saved run and the process layout.
  check_saved_run();
  check_layout();

  // 19. Electron-phonon and images.
  if (ep::elph_wannier && blank(out::fildvscf)) fatal("el-ph with wannier requires fildvscf");
  if (ep::elph_wannier && mp_pools::npool > 1) fatal("el-ph with wannier : pools not implemented");
  // The Wannier mode has no one-centre PAW integrals of the displacements, and its refolding
  // phase would act on one spinor component only.
  if (inputph_extra.head_reader) {
    if (ep::elph && mp_images::nimage > 1)
      fatal("el-ph with image parallelization is not yet available");
  } else {
    if (ep::elph_wannier && paw_variables::paw_enabled)
      fatal(
          "el-ph with wannier is not available for PAW: no one-centre integrals of the "
          "displacements are read");
    if (ep::elph_wannier && noncollin_module::noncolin)
      fatal("el-ph with wannier is not available for noncollinear runs");
    if (ep::elph && mp_images::nimage > 1) fatal("el-ph with images not implemented");
  }
  // Separate directories per q point keep the bands that electron-phonon or potential files need.
  // The line on ldisp further down must stay after this one, as it cancels the choice for a single
  // q point.
  if (ep::elph || !blank(out::fildvscf)) cp::lqdir = true;
  if (ds::dvscf_star.open && mp_images::nimage > 1)
    fatal("dvscf_star with image parallelization is not yet available");
  if (ds::drho_star.open && mp_images::nimage > 1)
    fatal("drho_star with image parallelization is not yet available");
  if (!cp::ldisp) cp::lqdir = false;

  // 20. Further options of the saved run and the ranges.
  if (magnetic_settings::i_cons != 0)
    fatal("The phonon code with constrained magnetization is not yet available");
  // Two Fermi energies are accepted only with fixed filling; smearing or tetrahedra together with
  // them stops the run.
  if (band_set::two_fermi && (band_set::smearing_on || band_set::tetrahedra_on))
    fatal("The phonon code with two fermi energies is not available for metals");
  if (run_switches::tqr) fatal("The phonon code with Q in real space not available");
  if (cp::start_irr < 0) fatal("wrong start_irr");
  if (cp::start_q <= 0) fatal("wrong start_q");

  // 21. XML dynamical matrices; the ground-state restart flags.
  out::dyn_xml = has_xml(out::fildyn);
  // Noncollinear runs write XML whatever the name of fildyn says, so this line must follow the
  // test on the name.
  if (noncollin_module::noncolin) out::dyn_xml = true;
  control_flags::restart_on = cp::recover;
  run_switches::lkpoint_dir = false;

  // 22. Masses.
  set_masses(input_masses);

  // 23. The Gamma tricks.
  namespace kps = kpoint_set;
  cp::lgamma_gamma = false;
  // The tricks need a single k point at the origin; two are allowed when nspin is 2, one for each
  // spin. A dispersion run is excluded because its q points vary. Steps 23 and 26 can still clear
  // the flag, so its value is final only at the end of the routine.
  if (!cp::ldisp && (kps::nkstot == 1 || (kps::nkstot == 2 && spin_layout::nspin == 2)))
    cp::lgamma_gamma = qp::lgamma && std::abs(kps::xk(1, 1)) < 1.0e-12 &&
                       std::abs(kps::xk(2, 1)) < 1.0e-12 && std::abs(kps::xk(3, 1)) < 1.0e-12;
  if (l.nogg) cp::lgamma_gamma = false;
  if (cp::lgamma_gamma && partial::nat_todo != 0)
    fatal("gamma_gamma tricks with nat_todo  not available. Use nogg=.true.");
  if (cp::lgamma_gamma && mp_images::nimage > 1)
    fatal("gamma_gamma tricks with images not implemented");
  // At Gamma k and k+q coincide and every stored point counts. Otherwise the points are counted in
  // pairs, so 8 stored points give 4.
  qp::nksq = qp::lgamma ? kps::nks : kps::nks / 2;
  if (cp::lgamma_gamma && cp::ldiag) fatal("incompatible flags");

  // 24. Occupations.
  if (band_set::fixed_occupations) fatal("phonon with arbitrary occupations not tested");
  if (ep::elph && !band_set::smearing_on && !ep::elph_yambo)
    fatal("Electron-phonon only for metals");
  if (ep::elph && blank(out::fildvscf) && !inputph_extra.head_reader)
    fatal("El-ph needs a DeltaVscf file");

  // 25. The atoms to displace.
  allocate_part(ions_base::nat);
  if (partial::nat_todo < 0 || partial::nat_todo > ions_base::nat) fatal("nat_todo is wrong");
  if (partial::nat_todo != 0) {
    if (on_root())
      ios = listio::readl(in_unit, std::span<int>(partial::atomo.data(), partial::nat_todo));
    check_read(ios, "reading atoms");
    bcast(partial::atomo);
  }
  // Keeps the count as the input gave it, because a single-mode run sets nat_todo to zero just
  // below.
  partial::nat_todo_input = partial::nat_todo;
  if (cp::epsil && band_set::smearing_on) fatal("no elec. field with metals");

  // 26. A single mode.
  if (cp::modenum > 0) {
    if (cp::ldisp) fatal("Dispersion calculation and  single mode calculation not possibile !");
    cp::lgamma_gamma = false;
    partial::nat_todo = 0;
    cp::asr = false;
  }
  if (cp::modenum == 0) {
    // The order matters: Raman first removes the Gamma tricks, and the sum rule is then dropped
    // because it's kept only together with them.
    if (rm::lraman) cp::lgamma_gamma = false;
    if (!cp::lgamma_gamma) cp::asr = false;
    // The mesh is needed only when the q points come from it; a qplot run already has its list.
    if (cp::ldisp && !cp::qplot && (dp::nq1 < 1 || dp::nq2 < 1 || dp::nq3 < 1))
      fatal("nq1, nq2, and nq3 must be greater than 0");
  }

  // 27. The values each q point may change.
  save_ph::save_ph_input_variables();
}

}  // namespace sorvane
