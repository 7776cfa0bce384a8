/*
 * Turns the user's input into the program's shared state. Every process sets the defaults, one
 * process per image reads the four namelists from unit 5, and the values are then broadcast, so
 * deriving and checking run on the same data. The variables are namespace globals: the group
 * builders bind input names to them, and reading a group writes straight into them. A new input
 * variable therefore needs a default, an entry in its group and a broadcast.
 */
#include "xray/absorbix_input.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/command_line_options.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/memory_limit.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::absorbix {

namespace {

constexpr const char* frame_top =
    "(/,5x,'-------------------------------------------------------------------------')";
constexpr const char* frame_bottom =
    "(5x,'-------------------------------------------------------------------------',   /)";
constexpr const char* routine = "read_input_and_bcast";

bool is_input_option(std::string_view a) {
  const std::string t = adjusted(a);
  return t == "-input" || t == "-inp" || t == "-in" || t == "-i";
}

}  // namespace

void open_input_file() {
  const std::vector<std::string> args = command_line_options::process_arguments();
  const int n = static_cast<int>(args.size()) - 1;
  // args[0] is skipped, and stopping at n - 1 keeps args[i + 1] inside the vector. With {prog, -i,
  // x.in} n is 2 and only i = 1 is tried; with {prog, -i} n is 1 and the loop does not run.
  for (int i = 1; i <= n - 1; ++i) {
    if (!is_input_option(args[i])) continue;
    const std::string name(trim_trailing(args[i + 1]));
    std::error_code ec;
    int ios = file_units::err_open_failed;
    // Some systems let a directory be opened and fail only at the first read, so it is turned away
    // here and ios keeps err_open_failed. The error_code overload keeps a failed lookup from
    // throwing.
    if (!std::filesystem::is_directory(name, ec)) {
      file_units::open_spec spec;
      spec.file = name;
      spec.status = "old";
      spec.form = "formatted";
      ios = file_units::open(5, spec);
    }
    if (ios != 0) errore("iosys", "    input file " + name + " not found", std::abs(ios));
    return;
  }
}

namespace {

// An absent group becomes err_namelist, so all four groups must stand in the input, if only as
// empty ones.
int read_group(const namelist::group& g, std::string& message) {
  const namelist::result r = namelist::read(5, g);
  message = r.message;
  if (r.iostat != 0) return r.iostat;
  return r.absent ? file_units::err_namelist : 0;
}

void fail_on(int ios, const char* group, const std::string& message) {
  if (ios == 0) return;
  if (!message.empty()) edit::writef(6, "(5x,a)", message);
  errore(group, std::string("reading ") + group + " namelist", std::abs(ios));
}

// Collective over the image: every process of image_comm has to make the same calls in the same
// order, with image_io_rank as the source.
template <class V>
void bcast(V& v) {
  mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

// The orderly stop of an edge the program does not handle: two lines, then status 1.
[[noreturn]] void edge_stop(const char* line1, const char* line2) {
  listio::writel(6, line1);
  listio::writel(6, line2);
  stop_absorbix(1);
}

// Conditions state what must hold, so a NaN, for which a comparison such as > is false, fails the
// check.
void require(bool ok, const std::string& message) {
  if (!ok) errore(routine, message, 1);
}

}  // namespace

// Only blanks are stripped on the left, so a leading tab stays; text of blanks alone gives an
// empty string. "  K " becomes "K".
std::string adjusted(std::string_view text) {
  const std::size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return std::string(trim_trailing(text.substr(b)));
}

// The tolerance absorbs rounding of the marker value: 10000.0005 counts as not given, 9999.99 as
// an energy zero of the user's.
bool xe0_is_default() { return std::abs(xe0 - xe0_not_given) < 0.001; }

void set_absorbix_namelists_defaults() {
  calculation = "xanes_dipole";
  verbosity = "low";
  prefix = "";
  // An unset or blank variable falls back to "./". No separator is added here or in
  // read_input_and_bcast, hence the slash in the fallback.
  const char* env = std::getenv("SORVANE_TMPDIR");
  outdir = (env && !adjusted(env).empty()) ? std::string(trim_trailing(env)) : "./";
  xiabs = 1;
  xkvec(1) = 0.0, xkvec(2) = 1.0, xkvec(3) = 0.0;
  xepsilon(1) = 1.0, xepsilon(2) = 0.0, xepsilon(3) = 0.0;
  xcoordcrys = true;
  xe0 = xe0_not_given;
  xonly_plot = false;
  xread_wf = false;
  x_save_file = "xanes.sav";
  xniter = 50;
  xerror = 0.01;
  xcheck_conv = 5;
  show_status = false;
  wf_collect = false;
  u_projection_type = "atomic";
  time_limit = 1.0e8;
  restart_mode = "from_scratch";
  edge = "K";
  lplus = false;
  lminus = false;

  xnepoint = 100;
  xgamma = 0.1;
  xemax = 10.0;
  xemin = 0.0;
  cut_occ_states = false;
  terminator = false;
  gamma_mode = "constant";
  gamma_file = "gamma.dat";

  filecore = "Core.wfc";

  cut_ierror = 1.0e-7;
  cut_stepu = 0.01;
  cut_stepl = 0.001;
  cut_startt = 1.0;
  cut_tinf = 1.0e-6;
  cut_tsup = 100.0;
  cut_desmooth = 0.01;
  cut_nmemu = 100000;
  cut_nmeml = 100000;
}

namelist::group input_absorbix_group() {
  namelist::group g("input_absorbix");
  // The strings are the names users write in the input, so changing one changes the input format.
  g.add("calculation", calculation)
      .add("verbosity", verbosity)
      .add("prefix", prefix)
      .add("outdir", outdir)
      .add("xiabs", xiabs)
      .add("xkvec", xkvec)
      .add("xepsilon", xepsilon)
      .add("xcoordcrys", xcoordcrys)
      .add("ef_r", ef_r)
      .add("xe0", xe0)
      .add("xonly_plot", xonly_plot)
      .add("xread_wf", xread_wf)
      .add("x_save_file", x_save_file)
      .add("xniter", xniter)
      .add("xerror", xerror)
      .add("xcheck_conv", xcheck_conv)
      .add("show_status", show_status)
      .add("nelup", nelup)
      .add("neldw", neldw)
      .add("wf_collect", wf_collect)
      .add("u_projection_type", u_projection_type)
      .add("time_limit", time_limit)
      .add("restart_mode", restart_mode)
      .add("edge", edge)
      .add("lplus", lplus)
      .add("lminus", lminus);
  return g;
}

namelist::group plot_group() {
  namelist::group g("plot");
  g.add("xnepoint", xnepoint)
      .add("xgamma", xgamma)
      .add("xemax", xemax)
      .add("xemin", xemin)
      .add("cut_occ_states", cut_occ_states)
      .add("terminator", terminator)
      .add("gamma_mode", gamma_mode)
      .add("gamma_file", gamma_file)
      .add("gamma_energy", gamma_energy)
      .add("gamma_value", gamma_value);
  return g;
}

namelist::group pseudos_group() {
  namelist::group g("pseudos");
  g.add("filerecon", filerecon).add("filecore", filecore).add("r_paw", r_paw);
  return g;
}

namelist::group cut_occ_group() {
  namelist::group g("cut_occ");
  g.add("cut_ierror", cut_ierror)
      .add("cut_stepu", cut_stepu)
      .add("cut_stepl", cut_stepl)
      .add("cut_startt", cut_startt)
      .add("cut_tinf", cut_tinf)
      .add("cut_tsup", cut_tsup)
      .add("cut_desmooth", cut_desmooth)
      .add("cut_nmemu", cut_nmemu)
      .add("cut_nmeml", cut_nmeml);
  return g;
}

// The order matters: defaults before reading, so that names left out of the input keep them;
// broadcast before deriving, so that each process starts from the same values; xang_mom before
// check_input, which tests it against the edge.
void read_input_and_bcast(std::vector<std::string>& filerecon_out, farray<double, 1>& r_paw_out) {
  set_absorbix_namelists_defaults();
  int ios[4] = {0, 0, 0, 0};
  if (io_roles.image_io) {
    open_input_file();
    edit::writef(6, frame_top);
    edit::writef(6, "(5x,a,a)", std::string("                           Reading "),
                 std::string("input_file"));
    edit::writef(6, frame_bottom);
    // Each group is read only after the one before it succeeded: the stream then stands right
    // after its "/", where the next group (or, after cut_occ, the k-point line) begins.
    const namelist::group groups[4] = {input_absorbix_group(), plot_group(), pseudos_group(),
                                       cut_occ_group()};
    const char* names[4] = {"input_absorbix", "plot", "pseudos", "cut_occ"};
    for (int k = 0; k < 4; ++k) {
      std::string message;
      ios[k] = read_group(groups[k], message);
      fail_on(ios[k], names[k], message);
    }
  }
  // The scratch directory is outdir as written: no separator is added.
  std::string scratch = io_roles.image_io ? std::string(trim_trailing(outdir)) : std::string();

  // These calls stand outside the image_io branch because each process takes part. Processes that
  // did not read hold an empty scratch until its broadcast, so tmp_dir is set only after this
  // block.
  bcast(calculation), bcast(edge), bcast(lplus), bcast(lminus), bcast(scratch), bcast(prefix);
  bcast(outdir), bcast(xnepoint), bcast(xniter), bcast(xcheck_conv), bcast(xgamma), bcast(xerror);
  bcast(xemin), bcast(xemax), bcast(show_status), bcast(verbosity), bcast(xkvec);
  bcast(xepsilon), bcast(xonly_plot), bcast(filerecon), bcast(filecore), bcast(xiabs);
  bcast(r_paw), bcast(xread_wf), bcast(x_save_file), bcast(xcoordcrys), bcast(ef_r), bcast(xe0);
  bcast(cut_occ_states), bcast(terminator), bcast(wf_collect), bcast(u_projection_type);
  bcast(gamma_mode), bcast(gamma_file), bcast(gamma_energy), bcast(gamma_value);
  bcast(cut_ierror), bcast(cut_stepu), bcast(cut_stepl), bcast(cut_startt), bcast(cut_tinf);
  bcast(cut_tsup), bcast(cut_desmooth), bcast(cut_nmemu), bcast(cut_nmeml), bcast(time_limit);
  bcast(restart_mode);
  io_files::tmp_dir = fixed_text(scratch, io_files::name_length);
  io_files::prefix = fixed_text(std::string(trim_trailing(prefix)), io_files::name_length);

  // After this the transition type lives only in xang_mom: "xanes_quadrupole" gives 2 and
  // calculation "xanes". Text that matches neither name leaves both variables as they were.
  const std::string c = adjusted(calculation);
  if (c == "xanes_dipole") {
    xang_mom = 1;
    calculation = "xanes";
  } else if (c == "xanes_quadrupole") {
    xang_mom = 2;
    calculation = "xanes";
  }
  check_input();
  filerecon_out = filerecon;
  r_paw_out = r_paw;
}

void check_input() {
  if (xread_wf && wf_collect) errore("main", "incompatibility xread_wf and wf_collect", 1);
  twfcollect = wf_collect;

  const std::string e = adjusted(edge);
  // Case matters once the blanks are gone: " K" passes, "k" stops the run. L23 is let through here
  // only to get its own message below.
  if (e != "K" && e != "L1" && e != "L2" && e != "L3" && e != "L23")
    edge_stop("Calculation for this edge not implemented!", "Program is stopped");
  if (e == "L23") edge_stop("Calculation of either L2 or L3", "Please choose the one you want");
  if (xang_mom == 2 && (e == "L2" || e == "L3" || e == "L23"))
    edge_stop("Quadrupolar cross section for L23 edges not implemented.", "Program is stopped");
  // Both flags together cancel, and the run goes on as if neither had been set.
  if (lplus && lminus) lplus = lminus = false;

  // Values that would divide by zero, index outside the arrays or never end (no energy point
  // gives a spectrum of no rows; one point, an energy step of 0/0).
  require(xnepoint != 1, "xnepoint = 1 leaves the energy grid without a step");
  // isfinite is needed beside the inequality, since a NaN compares unequal to everything and would
  // pass it. xemax below xemin is allowed.
  require(std::isfinite(xemin) && std::isfinite(xemax) && xemax != xemin,
          "the energy window needs xemin /= xemax");
  require(xniter >= 1, "xniter must be at least 1 (it is " + std::to_string(xniter) + ")");
  require(xcheck_conv >= 1,
          "xcheck_conv must be at least 1 (it is " + std::to_string(xcheck_conv) + ")");
  // Integer division: xcheck_conv = 1 passes the check above but leaves 0 levels to average, while
  // 2 and 3 give 1.
  if (terminator)
    require(xcheck_conv / 2 >= 1,
            "the terminator averages xcheck_conv/2 levels: xcheck_conv must be at least 2");
  require(xiabs >= 1 && xiabs <= max_species_files,
          "xiabs must name a species from 1 to " + std::to_string(max_species_files));
  if (cut_occ_states) {
    // The contour of the occupied-state cut must move away from its start and reach its ends.
    require(cut_startt > 0.0, "cut_startt must be positive");
    require(cut_stepu > 0.0, "cut_stepu must be positive");
    require(cut_stepl > 0.0 && cut_stepl < 1.0, "cut_stepl must lie between 0 and 1");
    require(cut_tinf > 0.0 && std::isfinite(cut_tsup),
            "cut_tinf must be positive, cut_tsup finite");
    require(cut_ierror > 0.0, "cut_ierror must be positive");
    require(cut_desmooth != 0.0, "cut_desmooth must not be zero");
  }
}

// bytes is a double so that large sizes do not wrap: 100000 x 100000 x 16 is 1.6e11, beyond a
// 32-bit int. Callers have to multiply in double for this to hold.
void require_memory(const std::string& what, double bytes) {
  require_process_memory(routine, what, bytes);
}

void stop_absorbix(int status) {
  // A unit of 0 means no work file; the connection test covers one that has already been closed.
  if (work_file_unit > 0 && file_units::is_connected(work_file_unit))
    file_units::close(work_file_unit, twfcollect ? "delete" : "keep");
  work_file_unit = 0;
  // Flushed before the parallel environment ends, so that the last lines, such as the two of
  // edge_stop, do not depend on how the process goes down.
  file_units::flush(6);
  mp_global::mp_global_end();
  std::exit(status);
}

}  // namespace sorvane::absorbix
