/*
 * Drives a run from the input to the transmission table. The I/O process reads unit 5 and
 * broadcasts the values; the regions then come from saved ground states or from region files, and
 * the k points, index ranges and restart state are settled. A double loop over k points and
 * energies builds the two-dimensional basis, computes the complex bands of the leads and, unless
 * ikind is 0, adds the weighted transmission to tran_tot. The stages hand their data on through
 * cond_state, so the order of the calls is part of the method.
 */
#include "transport/do_cond.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "platform/text_basics.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/memory_limit.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/symm_base.hpp"
#include "transport/compbs.hpp"
#include "transport/cond_reports.hpp"
#include "transport/cond_restart.hpp"
#include "transport/cond_state.hpp"
#include "transport/init_cond.hpp"
#include "transport/init_gper.hpp"
#include "transport/local.hpp"
#include "transport/save_cond.hpp"
#include "transport/scatter_forw.hpp"
#include "transport/transmit.hpp"

namespace sorvane::cond_driver {

using cplx = std::complex<double>;
namespace cs = cond_state;

void form_zk(int n2d, int nrzp, const farray<double, 2>& zkr, farray<cplx, 2>& zk, double e,
             double tpiba) {
  for (int k = 1; k <= nrzp; ++k)
    for (int n = 1; n <= n2d; ++n) {
      const double a = e - zkr(n, k);
      zk(n, k) = (a >= 0.0 ? cplx(std::sqrt(a), 0.0) : cplx(0.0, std::sqrt(-a))) / tpiba;
    }
}

namespace {

// Sends v from the I/O process to the image. The call is collective, so all processes must reach
// it in the same order; a bcast inside a branch needs a condition that is equal on all of them.
template <class V>
void bcast(V& v) {
  mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

bool blank_name(const std::string& s) { return blank(s); }

// The ground state of one prefix, as the run's prefix of io_files.
void load(const std::string& prefix) {
  // Each load replaces the ground state in the shared modules, so what a region needs must be
  // taken by remember and init_cond before the next load.
  io_files::prefix = fixed_text(std::string(trim_trailing(prefix)), io_files::name_length);
  read_file();
}

// Settings copied out of the modules so that regions can be compared after later loads have
// replaced them. The default ecutwfc of 0 marks a region that was not loaded from a prefix of its
// own.
struct cutoffs {
  bool lspinorb = false;
  double ecutwfc = 0.0, ecutrho = 0.0;
};
cutoffs remember() { return {noncollin_module::lspinorb, gvecw::ecutwfc, gvect::ecutrho}; }

// Runs on the I/O process alone, before the broadcast. A variable the namelist does not mention
// keeps the value it had on entry: the defaults of cond_state, or the caller's values for outdir
// and max_seconds.
void read_input(std::string& outdir, double& max_seconds) {
  namelist::group g("inputcond");
  g.add("outdir", outdir)
      .add("prefixt", cs::prefixt)
      .add("prefixl", cs::prefixl)
      .add("prefixs", cs::prefixs)
      .add("prefixr", cs::prefixr)
      .add("band_file", cs::band_file)
      .add("tran_file", cs::tran_file)
      .add("save_file", cs::save_file)
      .add("fil_loc", cs::fil_loc)
      .add("lwrite_loc", cs::lwrite_loc)
      .add("lread_loc", cs::lread_loc)
      .add("lwrite_cond", cs::lwrite_cond)
      .add("lread_cond", cs::lread_cond)
      .add("tran_prefix", cs::tran_prefix)
      .add("recover", cs::recover)
      .add("max_seconds", max_seconds)
      .add("loop_ek", cs::loop_ek)
      .add("orbj_in", cs::orbj_in)
      .add("orbj_fin", cs::orbj_fin)
      .add("ikind", cs::ikind)
      .add("iofspin", cs::iofspin)
      .add("llocal", cs::llocal)
      .add("bdl", cs::bdl)
      .add("bds", cs::bds)
      .add("bdr", cs::bdr)
      .add("nz1", cs::nz1)
      .add("energy0", cs::energy0)
      .add("denergy", cs::denergy)
      .add("ecut2d", cs::ecut2d)
      .add("start_e", cs::start_e)
      .add("last_e", cs::last_e)
      .add("start_k", cs::start_k)
      .add("last_k", cs::last_k)
      .add("ewind", cs::ewind)
      .add("epsproj", cs::epsproj)
      .add("delgep", cs::delgep)
      .add("cutplot", cs::cutplot)
      .add("tk_plot", cs::tk_plot)
      .add("lorb", cs::lorb)
      .add("lorb3d", cs::lorb3d)
      .add("lcharge", cs::lcharge);
  const namelist::result r = namelist::read(5, g);
  // An absent group is reported apart from iostat, so it is turned into an error code here. errore
  // is called even when the status is 0 and then lets the run go on, a pattern repeated for every
  // read below.
  int ios = r.iostat != 0 ? r.iostat : (r.absent ? file_units::err_namelist : 0);
  if (ios != 0 && !r.message.empty()) edit::writef(6, "(5x,a)", r.message);
  errore("do_cond", "reading inputcond namelist", std::abs(ios));
  // Names are kept in 256 characters: a longer one would be cut silently.
  const std::pair<const char*, const std::string*> names[] = {
      {"outdir", &outdir},           {"prefixt", &cs::prefixt},
      {"prefixl", &cs::prefixl},     {"prefixs", &cs::prefixs},
      {"prefixr", &cs::prefixr},     {"band_file", &cs::band_file},
      {"tran_file", &cs::tran_file}, {"save_file", &cs::save_file},
      {"fil_loc", &cs::fil_loc},     {"tran_prefix", &cs::tran_prefix}};
  for (const auto& [name, value] : names)
    if (trim_trailing(*value).size() > cs::name_length)
      errore("do_cond", std::string(name) + " is longer than 256 characters", 1);
  // The value picks the number of regions (ikind + 1) and the branches of the main loop, so it is
  // checked before anything depends on it.
  if (cs::ikind < 0 || cs::ikind > 2) errore("do_cond", "ikind must be 0, 1 or 2", 1);
  // The region boundaries give the slab counts (their integer parts over the slab width).
  const std::pair<const char*, double> bounds[] = {
      {"bdl", cs::bdl}, {"bds", cs::bds}, {"bdr", cs::bdr}};
  for (const auto& [name, value] : bounds)
    if (!std::isfinite(value)) errore("do_cond", std::string(name) + " must be a finite number", 1);
}

// The entries of a list read one by one, so a count the input does not hold ends at the input's
// end instead of sizing an array first.
template <class T>
void reserve_some(std::vector<T>& v, int count) {
  // A count of 1000000 reserves 4096 entries and push_back grows the rest as lines arrive. The
  // count must be positive, since a negative one would become a huge size in the cast; both
  // callers have checked theirs.
  v.reserve(static_cast<std::size_t>(std::min(count, 4096)));
}

// An array of n entries; a size beyond the memory stops with the message naming it.
template <class A>
void make_list(A& a, long n, const char* what) {
  try {
    a.allocate(n);
  } catch (const std::bad_alloc&) {
    errore("do_cond",
           std::string(what) + ": " + std::to_string(n) + " entries do not fit in memory", 1);
  }
}

// The energies and the transmission per energy, checked against the memory before either is
// allocated: an allocation that merely succeeds may still not fit (or, under a sanitizer, not
// fail at all), so the size is judged before it is tried.
void require_energy_memory(long n) {
  // The two arrays are earr and tran_tot, so 1000000 energies ask for 16000000 bytes. The product
  // is formed in double and cannot overflow an integer.
  require_process_memory("do_cond", "reading energy list: " + std::to_string(n) + " energies",
                         2.0 * sizeof(double) * static_cast<double>(n));
}

// Reads what follows the namelist in a fixed order: the number of k points, the list or the grid,
// the number of energies and, when denergy is zero, the energies. A k-point count of 0 asks for
// the automatic grid, and nkpts then stays 0 until automatic_kpoints sets it.
void read_lists() {
  int ios = listio::readl(5, cs::nkpts);
  errore("do_cond", "reading number of kpoints", std::abs(ios));
  if (cs::nkpts < 0)
    errore("do_cond", "wrong number of k points: give a list (> 0) or an automatic grid (0)", 1);
  if (cs::nkpts >= 1) {
    std::vector<std::array<double, 3>> k;
    reserve_some(k, cs::nkpts);
    double wsum = 0.0;
    for (int ik = 1; ik <= cs::nkpts; ++ik) {
      std::array<double, 3> v{};
      ios = listio::readl(5, v[0], v[1], v[2]);
      errore("do_cond", "2D k-point", std::abs(ios));
      k.push_back(v);
      wsum += v[2];
    }
    if (wsum == 0.0) errore("do_cond", "the weights of the k points sum to zero", 1);
    cs::xyk.allocate(2, cs::nkpts);
    cs::wkpt.allocate(cs::nkpts);
    for (int ik = 1; ik <= cs::nkpts; ++ik) {
      cs::xyk(1, ik) = k[ik - 1][0];
      cs::xyk(2, ik) = k[ik - 1][1];
      // Weights 1, 1 and 2 become 0.25, 0.25 and 0.5. With a sum of 1 the value collected in
      // tran_tot is an average over the k points.
      cs::wkpt(ik) = k[ik - 1][2] / wsum;
    }
  } else {
    // The number of points left after reduction is not known yet, so both arrays get the full
    // room. The other processes allocate the same extent, because automatic_kpoints broadcasts the
    // arrays whole.
    cs::xyk.allocate(2, cs::max_kpoints);
    cs::wkpt.allocate(cs::max_kpoints);
    cs::xyk.fill(0.0);
    cs::wkpt.fill(0.0);
    ios = listio::readl(5, cs::nk1_2d, cs::nk2_2d, cs::k1_2d, cs::k2_2d);
    errore("do_cond", "2D k-point size or shift", std::abs(ios));
  }
  ios = listio::readl(5, cs::nenergy);
  errore("do_cond", "reading energy list", std::abs(ios));
  // Every pair of the loops needs an energy: the local basis of a k point is built at the first.
  if (cs::nenergy < 1)
    errore("do_cond", "reading energy list: the number of energies must be positive", 1);
  require_energy_memory(cs::nenergy);
  // long indices: the count may be the largest int.
  if (std::abs(cs::denergy) > 1.0e-8) {
    make_list(cs::earr, cs::nenergy, "the energy list");
    // A step of either sign replaces the list, and no energies are read then: energy0 = 1, denergy
    // = -0.5 and three energies give 1, 0.5 and 0.
    for (long ie = 1; ie <= cs::nenergy; ++ie) cs::earr(ie) = cs::energy0 + (ie - 1) * cs::denergy;
  } else {
    std::vector<double> e;
    reserve_some(e, cs::nenergy);
    for (long ie = 1; ie <= cs::nenergy; ++ie) {
      double v = 0.0;
      ios = listio::readl(5, v);
      errore("do_cond", "reading energy list", std::abs(ios));
      e.push_back(v);
    }
    make_list(cs::earr, cs::nenergy, "the energy list");
    std::copy(e.begin(), e.end(), cs::earr.data());
  }
  make_list(cs::tran_tot, cs::nenergy, "the transmission per energy");
  cs::tran_tot.fill(0.0);
  // A start_e below 1 selects all energies and overrides last_e. Otherwise last_e is cut to the
  // list: with 10 energies, 3 to 20 becomes 3 to 10.
  if (cs::start_e < 1) {
    cs::start_e = 1;
    cs::last_e = cs::nenergy;
  } else {
    // last_e is 0 unless the input sets it, so a start_e given alone is refused here.
    if (cs::last_e < cs::start_e || cs::nenergy < cs::start_e)
      errore("do_cond", "wrong value of start_e", 1);
    if (cs::last_e > cs::nenergy) cs::last_e = cs::nenergy;
  }
}

// A variable added to read_input must be added to one of these lists as well, or the other
// processes go on with its default. The order of the lists is the order of the messages and must
// be the same on every process.
void broadcast_input(std::string& outdir, double& max_seconds) {
  bcast(outdir), bcast(max_seconds);
  for (std::string* s : {&cs::prefixt, &cs::prefixl, &cs::prefixs, &cs::prefixr, &cs::band_file,
                         &cs::tran_file, &cs::save_file, &cs::fil_loc, &cs::tran_prefix})
    bcast(*s);
  for (bool* b : {&cs::lwrite_loc, &cs::lread_loc, &cs::lwrite_cond, &cs::lread_cond, &cs::recover,
                  &cs::loop_ek, &cs::llocal, &cs::lorb, &cs::lorb3d, &cs::lcharge})
    bcast(*b);
  for (int* i : {&cs::ikind, &cs::iofspin, &cs::nz1, &cs::start_e, &cs::last_e, &cs::start_k,
                 &cs::last_k, &cs::tk_plot, &cs::orbj_in, &cs::orbj_fin, &cs::nkpts, &cs::nenergy,
                 &cs::nk1_2d, &cs::nk2_2d, &cs::k1_2d, &cs::k2_2d})
    bcast(*i);
  for (double* d : {&cs::bdl, &cs::bds, &cs::bdr, &cs::energy0, &cs::denergy, &cs::ecut2d,
                    &cs::ewind, &cs::epsproj, &cs::delgep, &cs::cutplot})
    bcast(*d);
  if (!io_roles.image_io) {
    // The receiving arrays need the extents the I/O process chose in read_lists, which is why
    // nkpts and nenergy have been sent first.
    const int n = cs::nkpts > 0 ? cs::nkpts : cs::max_kpoints;
    cs::xyk.allocate(2, n);
    cs::wkpt.allocate(n);
    make_list(cs::earr, cs::nenergy, "the energy list");
    make_list(cs::tran_tot, cs::nenergy, "the transmission per energy");
  }
  // An automatic grid is still empty here; its points are sent by automatic_kpoints.
  if (cs::nkpts > 0) bcast(cs::xyk), bcast(cs::wkpt);
  bcast(cs::earr), bcast(cs::tran_tot);
}

void load_regions() {
  cutoffs left, right, scatt;
  // The number of regions that prefixt has to supply: 1 for ikind 0, 2 for ikind 1 and 3 for ikind
  // 2.
  const int nregion = cs::ikind + 1;
  if (!blank_name(cs::prefixt)) {
    load(cs::prefixt);
    cond_init::init_cond(nregion, 't');
    clean_pw(true);
  }
  // No clean_pw is needed before this load: either nothing has been loaded, or the branch above
  // has cleaned up already. The two loads below follow another one and do need it.
  if (!blank_name(cs::prefixl)) {
    load(cs::prefixl);
    left = remember();
    cond_init::init_cond(1, 'l');
  }
  if (!blank_name(cs::prefixr)) {
    clean_pw(true);
    load(cs::prefixr);
    right = remember();
    cond_init::init_cond(1, 'r');
  }
  if (!blank_name(cs::prefixs)) {
    clean_pw(true);
    load(cs::prefixs);
    scatt = remember();
    cond_init::init_cond(1, 's');
  }
  // Every region of the run mode needs its ground state.
  if (!cs::zl.allocated())
    errore("do_cond", "no ground state of the left lead: give prefixl or prefixt", 1);
  // Allocated slab boundaries show that init_cond has filled the region, whether from its own
  // prefix or from prefixt.
  if (cs::ikind >= 1 && !cs::zs.allocated())
    errore("do_cond", "no ground state of the scattering region: give prefixs or prefixt", 1);
  if (cs::ikind == 2 && !cs::zr.allocated())
    errore("do_cond", "no ground state of the right lead: give prefixr or prefixt", 1);
  if (band_set::two_fermi || magnetic_settings::i_cons != 0)
    errore("ballistra", "The ballistra code with constrained magnetization is not yet available",
           1);
  // With prefixt alone, left and scatt both keep their defaults, so this comparison and the
  // cut-off comparison below pass.
  if (cs::ikind == 1 && left.lspinorb != scatt.lspinorb)
    errore("ballistra", "Spin-orbit flag in left lead and scattering region do not match", 1);
  if (cs::ikind == 2 && (left.lspinorb != scatt.lspinorb || right.lspinorb != scatt.lspinorb))
    errore("ballistra", "Spin-orbit flag in left, right lead and scattering region do not match",
           1);
  if (cs::ikind > 0 && (left.ecutwfc != scatt.ecutwfc || left.ecutrho != scatt.ecutrho))
    errore("do_cond", "different cut-offs on left lead and scattering region", 1);
  // A positive ecutwfc means that prefixr was loaded; otherwise there is nothing to compare.
  if (right.ecutwfc > 0.0 && (right.ecutwfc != scatt.ecutwfc || right.ecutrho != scatt.ecutrho))
    errore("do_cond", "different cut-offs on right lead and scattering region", 1);
}

// The ground-state regions are written only by the I/O process; every process holds the same.
void write_or_read_regions(bool lwrite) {
  using cond_save::save_cond;
  if (lwrite && !io_roles.image_io) return;
  // cond_state keeps no nocros count for the scattering region, so a throwaway variable fills that
  // place in the argument list.
  int scratch = -1;
  save_cond(lwrite, 1, cs::efl, cs::nrzl, cs::nocrosl, cs::noinsl, cs::norbl, cs::rl, cs::rabl,
            cs::betarl);
  if (cs::ikind > 0)
    save_cond(lwrite, 2, cs::efs, cs::nrzs, scratch, cs::noinss, cs::norbs, cs::rs, cs::rabs,
              cs::betars);
  // With identical leads no third region is read; the orbital counts of the right lead are copied
  // from the left one instead.
  if (!lwrite && cs::ikind == 1) {
    cs::norbr = cs::norbl;
    cs::nocrosr = cs::nocrosl;
    cs::noinsr = cs::noinsl;
  }
  if (cs::ikind > 1)
    save_cond(lwrite, 3, cs::efr, cs::nrzr, cs::nocrosr, cs::noinsr, cs::norbr, cs::rr, cs::rabr,
              cs::betarr);
  if (!lwrite) cond_save::check_regions_agree();
}

void automatic_kpoints() {
  namespace sb = symm_base;
  // k and -k are equivalent unless the run is noncollinear with a magnetization. The flag is set
  // on every process, outside the branch of the I/O process, and summary_tran_k uses it again to
  // find images.
  sb::use_time_rev = noncollin_module::noncolin ? !noncollin_module::domag : true;
  if (io_roles.image_io) {
    // Without a loaded ground state (regions from their files) only the identity is known.
    farray<int, 3> s(3, 3, sb::max_sym);
    farray<int, 1> t_rev(sb::max_sym);
    int nsym = sb::nsym;
    s = sb::s;
    t_rev = sb::t_rev;
    // The identity is put into local copies, so symm_base keeps its contents. summary_tran_k makes
    // the same choice by taking one rotation, and the two must agree for each grid point to find
    // its listed image.
    if (cs::lread_cond) {
      nsym = 1;
      s.fill(0);
      t_rev.fill(0);
      for (int i = 1; i <= 3; ++i) s(i, i, 1) = 1;
    }
    farray<double, 2> xk(3, cs::max_kpoints);
    farray<double, 1> wk(cs::max_kpoints);
    xk.fill(0.0);
    wk.fill(0.0);
    int nks = 0;
    // The third direction has one division and no shift, which makes the grid a single plane.
    kpoint_grid(nsym, sb::use_time_rev, false, s.view(), t_rev.view(), cell_base::bg.view(),
                cs::max_kpoints, cs::k1_2d, cs::k2_2d, 0, cs::nk1_2d, cs::nk2_2d, 1, nks, xk.view(),
                wk.view());
    // The flag -1 converts from Cartesian to crystal coordinates, the form in which xyk is kept.
    cryst_to_cart(nks, xk.view(), cell_base::at.view(), -1);
    // From here on nkpts is positive, so it no longer tells an automatic grid from a list.
    cs::nkpts = nks;
    for (int ik = 1; ik <= nks; ++ik) {
      cs::xyk(1, ik) = xk(1, ik);
      cs::xyk(2, ik) = xk(2, ik);
      cs::wkpt(ik) = wk(ik);
    }
  }
  // nkpts was still 0 on the other processes. The two arrays travel at their full extent, not just
  // the first nkpts entries.
  bcast(cs::nkpts), bcast(cs::xyk), bcast(cs::wkpt);
}

// The restart directory is outdir + tran_prefix + ".cond_save": tran_prefix names it inside
// outdir, a plain name like every prefix. No file named from input may land in a saved run that
// the program reads (links followed): the band, transmission and region files, and the files of
// local functions (outdir + the last prefix loaded + "." + fil_loc).
void check_output_names() {
  const std::string tran(trim_trailing(cs::tran_prefix));
  if (tran.find('/') != std::string::npos || tran.find("..") != std::string::npos)
    errore("do_cond", "tran_prefix " + tran + " must be a plain name, without \"/\" or \"..\"", 1);
  // With the regions taken from their files no saved run is loaded, so there is none to protect.
  if (cs::lread_cond) return;
  const std::string dir(trim_trailing(io_files::tmp_dir));
  std::vector<std::string> loaded;
  // The order is that of load_regions, which makes loaded.back() the last prefix loaded, the one
  // that enters the names of the local-function files.
  for (const std::string* p : {&cs::prefixt, &cs::prefixl, &cs::prefixr, &cs::prefixs})
    if (!blank_name(*p)) loaded.emplace_back(trim_trailing(*p));
  std::vector<std::string> outputs;
  const auto named = [&](const std::string& name, std::string_view tail) {
    if (!blank_name(name)) outputs.push_back(std::string(trim_trailing(name)) + std::string(tail));
  };
  for (const char* ext : {".re", ".im", ".co_re", ".co_im", ".3d"}) named(cs::band_file, ext);
  named(cs::tran_file, "");
  for (const char* p : {"ibz_cryst_", "bz_cryst_", "bz_cart_"})
    if (!blank_name(cs::tran_file)) named(p + cs::tran_file, "");
  if (cs::lwrite_cond)
    for (int lsr = 1; lsr <= 3; ++lsr) named(cond_save::region_file_name(lsr), "");
  if (cs::lwrite_loc && !loaded.empty() && !blank_name(cs::fil_loc))
    outputs.push_back(dir + loaded.back() + "." + std::string(trim_trailing(cs::fil_loc)));
  // Each output is tested against the save directory of each loaded prefix, because an output of
  // one region could also land in the saved run of another.
  for (const std::string& p : loaded)
    for (const std::string& o : outputs) refuse_output_in_save(o, "do_cond", dir + p + ".save");
}

void stop_program_clocks() {
  stop_clock("BALLISTRA");
  cond_reports::print_clock_ballistra();
}

}  // namespace

// Runs the whole calculation. done becomes true after the last pair and false when the time limit
// ends the loop early; in that case the finished pairs are in the restart directory.
void do_cond(bool& done) {
  mp_global::mp_startup();
  environment::environment_start("BALLISTRA");
  start_clock("init");

  // These defaults must be in place before read_input, which changes them just where the namelist
  // names them.
  std::string outdir = tool_outdir();
  double max_seconds = check_stop::default_max_seconds;
  if (io_roles.image_io) {
    input_from_file();
    read_input(outdir, max_seconds);
    outdir = trimcheck(outdir);
    read_lists();
  }
  if (mp_pools::npool > 1) errore("ballistra", "pools not implemented", mp_pools::npool);
  // A power of two has a single bit set: 8 passes, while 6 (binary 110) stops the run.
  if (!std::has_single_bit(static_cast<unsigned>(mp_world::nproc)))
    errore("ballistra", "you should use 2^N number of CPUs", 1);
  broadcast_input(outdir, max_seconds);
  if (cs::lorb && cs::ikind == 2) errore("do_cond", "lorb not working with ikind = 2", 1);
  if (cs::lorb3d || cs::lcharge) cs::lorb = true;
  // Must come before check_output_names, which builds the paths of the saved runs from tmp_dir.
  io_files::tmp_dir = fixed_text(outdir, io_files::name_length);
  check_output_names();

  if (!cs::lread_cond)
    load_regions();
  else
    write_or_read_regions(false);

  // A run that writes the region files ends here, without k points, bands or transmission.
  if (cs::lwrite_cond) {
    write_or_read_regions(true);
    listio::writel(6, "information needed for BALLISTRA has been written in file");
    stop_clock("init");
    stop_program_clocks();
    return;
  }

  // The two-dimensional cut-off defaults to the loaded ground state's: a region file has none.
  if (cs::lread_cond && std::abs(cs::ecut2d) <= 1.0e-8)
    errore("do_cond", "ecut2d must be given when the regions are read from their files", 1);
  if (cs::nkpts == 0) {
    automatic_kpoints();
    if (cs::tk_plot < 0) errore("do_cond", "tk_plot should be > 0", 1);
    // A T(k) file needs the transmission of all k points at one energy, so the energy has to be
    // the outer loop whatever loop_ek was in the input.
    if (cs::tk_plot > 0) {
      cs::loop_ek = true;
      if (cs::ikind != 0) {
        cs::tran_k.allocate(cs::max_kpoints);
        cs::tran_k.fill(0.0);
      }
    }
  } else {
    // The T(k) files are built on the full regular grid, which a list of k points does not
    // provide.
    cs::tk_plot = 0;
  }
  // The same rule as for start_e, applied this late because an automatic grid has its number of
  // points only after the reduction.
  if (cs::start_k < 1) {
    cs::start_k = 1;
    cs::last_k = cs::nkpts;
  } else {
    if (cs::last_k < cs::start_k || cs::nkpts < cs::start_k)
      errore("do_cond", "wrong value of start_k", 1);
    if (cs::last_k > cs::nkpts) cs::last_k = cs::nkpts;
  }
  bcast(cs::start_k), bcast(cs::last_k);
  // The projections index the orbitals orbj_in..orbj_fin of the scattering region (ikind > 0);
  // an empty range prints the header alone.
  if (cs::ikind > 0 && static_cast<long long>(cs::orbj_in) * cs::orbj_fin > 0 &&
      cs::orbj_in <= cs::orbj_fin && (cs::orbj_in < 1 || cs::orbj_fin > cs::norbs))
    errore("do_cond", "orbj_in, orbj_fin must select orbitals of the scattering region", 1);
  // The file names of every computed energy fit their fields before any pair is computed.
  if (cs::ikind != 0 && cs::tk_plot > 0 && !blank_name(cs::tran_file))
    for (const char* p : {"ibz_cryst_", "bz_cryst_", "bz_cart_"})
      cond_reports::tran_k_name(p, cs::last_e);
  // The last index of each range is the largest, so testing the two of them covers every file name
  // of the loops.
  if (cs::lorb3d)
    for (int n : {cs::last_k, cs::last_e})
      if (n > 999) errore("do_cond", "lorb3d: k-point or energy index above 999 in a file name", n);

  // Restart data hold transmissions, so a run with ikind = 0 keeps none.
  const bool restart = cs::ikind != 0 && !blank_name(cs::tran_prefix);
  if (restart) {
    cond_restart::restart_directory();  // refuses a name longer than 256 characters
    check_stop::check_stop_init(max_seconds);
    double unused = 0.0;
    int ierr = 0;
    // A new run writes the "init" record, and a recovering run reads it before it takes any stored
    // transmission.
    if (!cs::recover)
      cond_restart::cond_writefile("init", 0, 0, 0.0);
    else
      cond_restart::cond_readfile("init", ierr, 0, 0, unused);
  } else if (cs::recover) {
    errore("do_cond", "you must specify tran_prefix in order to restart", 1);
  }
  cond_reports::cond_out();
  stop_clock("init");
  // This comes after the check of orbj_in and orbj_fin and after cond_out, so both still see the
  // orbital counts of the loaded regions.
  if (cs::llocal)
    cs::local_set(cs::nocrosl, cs::noinsl, cs::norbl, cs::noinss, cs::norbs, cs::nocrosr,
                  cs::noinsr, cs::norbr);

  // With k outside, one two-dimensional basis serves all energies of that k point; with the energy
  // outside it is rebuilt for each pair. For 4 k points and 10 energies that means 4 calls of
  // init_gper against 40.
  const int outer_first = cs::loop_ek ? cs::start_e : cs::start_k;
  const int outer_last = cs::loop_ek ? cs::last_e : cs::last_k;
  const int inner_first = cs::loop_ek ? cs::start_k : cs::start_e;
  const int inner_last = cs::loop_ek ? cs::last_k : cs::last_e;
  for (int outer = outer_first; outer <= outer_last; ++outer) {
    if (!cs::loop_ek) {
      cond_gper::init_gper(outer);
      cond_local::local(outer, 1);
    }
    for (int inner = inner_first; inner <= inner_last; ++inner) {
      const int ik = cs::loop_ek ? inner : outer;
      const int ie = cs::loop_ek ? outer : inner;
      edit::writef(6, "(\"---  E-Ef = \",f12.7, \"  k = \",2f12.7)", cs::earr(ie), cs::xyk(1, ik),
                   cs::xyk(2, ik));
      edit::writef(6, "(\"---  ie = \",i10, \"  ik = \",i10)", ie, ik);
      if (cs::recover && cs::ikind != 0) {
        edit::writef(6, "(A)", std::string("Reading transmission from restart file:"));
        double tk = 0.0;
        int status = 0;
        cond_restart::cond_readfile("tran", status, ik, ie, tk);
        if (status == 0) {
          edit::writef(6, "(a24, 2f12.7,/)", std::string("E-Ef(ev), T = "), cs::earr(ie), tk);
          // A restored value enters the sum with the same weight as a computed one, so tran_tot
          // ends up the same as without the interruption.
          cs::tran_tot(ie) += cs::wkpt(ik) * tk;
          if (cs::tk_plot > 0) cs::tran_k(ik) = tk;
          // Leaves before the basis of this pair is built. With loop_ek nothing is allocated at
          // this point, and the free_mem at the end of the loop body, fatal on unallocated arrays,
          // has to be skipped as well.
          continue;
        }
        listio::writel(6,
                       status == 1 ? " File not found..." : " FAILED: could not read from file...");
        listio::writel(6, " ... computing transmission");
        edit::writef(6, "(a)", std::string());
      }
      // Placed after the restart test so that a restored pair does not pay for a basis.
      if (cs::loop_ek) {
        cond_gper::init_gper(ik);
        cond_local::local(ik, ie);
      }
      // earr is in eV relative to the Fermi energy, so it is converted to Ry and added to that of
      // the left lead. Each region uses its own Fermi energy, which lines the regions up at E-Ef =
      // 0.
      cs::eryd = cs::earr(ie) / rytoev + cs::efl;
      form_zk(cs::n2d, cs::nrzpl, cs::zkrl, cs::zkl, cs::eryd, cell_base::tpiba);
      cond_scatter::scatter_forw(1);
      // The local functions and integrals exist once, not per region, so the bands of this lead
      // must be computed before scatter_forw runs for another region.
      cond_compbs::compbs(1, cs::nocrosl, cs::norbl, cs::nchanl, cs::kvall, cs::kfunl, cs::kfundl,
                          cs::kintl, cs::kcoefl, ik, ie);
      if (cs::ikind == 2) {
        cs::eryd = cs::earr(ie) / rytoev + cs::efr;
        form_zk(cs::n2d, cs::nrzpr, cs::zkrr, cs::zkr, cs::eryd, cell_base::tpiba);
        cond_scatter::scatter_forw(3);
        cond_compbs::compbs(0, cs::nocrosr, cs::norbr, cs::nchanr, cs::kvalr, cs::kfunr, cs::kfundr,
                            cs::kintr, cs::kcoefr, ik, ie);
      }
      // Must follow both band calculations, because with ikind = 2 it prints kvalr along with
      // kvall.
      cond_reports::summary_band(ik, ie);
      if (cs::ikind != 0) {
        // The scattering region comes after the leads, so transmit finds its local functions in
        // place and the bands of the leads finished.
        cs::eryd = cs::earr(ie) / rytoev + cs::efs;
        form_zk(cs::n2d, cs::nrzps, cs::zkrs, cs::zks, cs::eryd, cell_base::tpiba);
        cond_scatter::scatter_forw(2);
        listio::writel(6, "to transmit");
        const double tk = cond_transmit::transmit(ik, ie, true);
        // Two k points with weights 0.25 and 0.75 and transmissions 2 and 1 add up to 0.5 + 0.75 =
        // 1.25.
        cs::tran_tot(ie) += cs::wkpt(ik) * tk;
        if (cs::tk_plot > 0) cs::tran_k(ik) = tk;
        // The return value of this second call is dropped; the transmission has been counted
        // already.
        if (cs::lorb) cond_transmit::transmit(ik, ie, false);
        if (restart) {
          // Written before the time check, so a stop straight after this pair does not lose it.
          cond_restart::cond_writefile("tran", ik, ie, tk);
          if (check_stop::check_stop_now()) {
            // The early return skips the regular free_mem calls, and the arrays of the current k
            // point are still allocated here in either loop order.
            cs::free_mem();
            done = false;
            stop_program_clocks();
            return;
          }
        }
      }
      if (cs::loop_ek) cs::free_mem();
    }
    // outer is an energy index here, since a positive tk_plot has forced loop_ek. The file must be
    // written before the next energy overwrites tran_k.
    if (cs::ikind != 0 && cs::tk_plot > 0 && io_roles.image_io)
      cond_reports::summary_tran_k(outer, cs::nk1_2d, cs::nk2_2d, cs::k1_2d, cs::k2_2d);
    // Pairs with the init_gper at the top of the outer loop; with loop_ek the inner loop has
    // already freed each pair.
    if (!cs::loop_ek) cs::free_mem();
  }
  if (cs::ikind != 0 && io_roles.image_io) cond_reports::summary_tran_tot();
  stop_program_clocks();
  done = true;
  cs::xyk.deallocate();
  cs::wkpt.deallocate();
  cs::earr.deallocate();
  cs::tran_tot.deallocate();
  // tran_k exists just for an automatic grid with a positive tk_plot and ikind above 0, hence the
  // test.
  if (cs::tran_k.allocated()) cs::tran_k.deallocate();
}

}  // namespace sorvane::cond_driver
