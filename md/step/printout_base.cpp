/*
 * Keeps a table of text files, one slot per suffix, and turns a suffix into a file name, a unit
 * number or an open or close call. printout_base_init must run first, because it fills file_names,
 * which the other slot functions read. A record is then written between printout_base_open and
 * printout_base_close, with the unit taken from printout_base_unit. The writers know nothing of
 * the table: they format to whatever unit they get, and most of them begin with the shared
 * step_line.
 */
#include "md/step/printout_base.hpp"

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::printout_base {

namespace {

// Returns the status of the open, 0 for success, and leaves the reaction to the caller. Slot 5
// (".pos") goes to unit 35.
int open_slot(std::size_t k) {
  file_units::open_spec spec;
  spec.file = file_names[k];
  spec.status = "unknown";
  spec.position = "append";
  spec.form = "formatted";
  return file_units::open(first_unit + static_cast<int>(k), spec);
}

// The slots whose suffix is `suffix`, checked first.
std::optional<std::size_t> find_slot(std::string_view routine, std::string_view suffix) {
  // Three characters means without the dot, so ".pos" is refused here as well.
  if (suffix.size() != 3) errore(routine, " wrong suffix ", 1);
  std::optional<std::size_t> found;
  // The first occurrence of the suffix must be the end of the name: a directory or prefix that
  // holds it earlier makes the slot match nothing.
  for (std::size_t k = 0; k < suffixes.size(); ++k) {
    const std::string_view name = trim_trailing(file_names[k]);
    // The size test must come first: for a name of two characters size() - 3 wraps round to npos,
    // which is also what a failed find returns, and the slot would match. For "dravol.pos", find
    // gives 7 and 10 - 3 is 7.
    if (name.size() >= 3 && name.find(suffix) == name.size() - 3) found = k;
  }
  return found;
}
// Here a missing slot is an error. The dereference at the end relies on errore not returning.
std::size_t slot_of(std::string_view routine, std::string_view suffix) {
  const auto k = find_slot(routine, suffix);
  if (!k) errore(routine, " file with suffix " + std::string(suffix) + " not found ", 1);
  return *k;
}

// The numbers need both nfi and tps; with one of them alone the heading is written, and with an
// empty heading nothing is.
void step_line(int unit, std::optional<int> nfi, std::optional<double> tps,
               std::string_view heading) {
  if (nfi && tps)
    edit::writef(unit, "(I7,1X,F11.8)", *nfi, *tps);
  else if (!heading.empty())
    edit::writef(unit, heading);
}

}  // namespace

void printout_base_init(std::string_view outdir, std::string_view prefix) {
  // Held in 256 characters: the prefix and then the whole stem are cut there.
  const std::string_view p = trim_trailing(prefix);
  base_name = p.empty() ? std::string("dravol") : std::string(p.substr(0, 256));
  const std::string_view d = trim_trailing(outdir);
  // The cut applies to the joined string, so a long outdir takes characters from the end of the
  // prefix.
  if (!d.empty()) base_name = (std::string(d) + "/" + base_name).substr(0, 256);
  // The cut can leave a blank at the end, which would otherwise sit between stem and suffix.
  base_name = std::string(trim_trailing(base_name));
  for (std::size_t k = 0; k < suffixes.size(); ++k)
    file_names[k] = base_name + std::string(suffixes[k]);
  int status = 0;
  if (io_roles.image_io) {
    // The loop ends at the first failure, so status keeps that value. Each unit is closed again at
    // once, and the first printout_base_open finds it free.
    for (std::size_t k = 0; k < suffixes.size() && status == 0; ++k) {
      status = open_slot(k);
      if (status == 0) file_units::close(first_unit + static_cast<int>(k));
    }
  }
  // Processes other than the I/O process still hold 0 here; the broadcast makes the whole image
  // take the same branch into errore.
  mp::mp_bcast(status, mp_images::image_root, mp_images::image_comm);
  if (status != 0)
    errore(" printout_base_init ",
           " error in opening unit, check outdir = " + std::string(trim_trailing(outdir)), 45);
}

// There is no test of the process role here: whichever process calls this opens the files.
void printout_base_open(std::optional<std::string_view> suffix) {
  if (suffix) {
    const std::size_t k = slot_of(" printout_base_open ", *suffix);
    if (open_slot(k) != 0) errore(" printout_base_open ", " opening file " + file_names[k], 1);
    return;
  }
  for (std::size_t k = 0; k < suffixes.size(); ++k)
    if (open_slot(k) != 0) errore(" printout_base_open ", " opening file " + file_names[k], 1);
}

void printout_base_close(std::optional<std::string_view> suffix) {
  if (suffix) {
    const std::size_t k = slot_of(" printout_base_close ", *suffix);
    const int unit = first_unit + static_cast<int>(k);
    // An unconnected unit is skipped, so closing a slot twice does no harm.
    if (file_units::is_connected(unit)) file_units::close(unit);
    return;
  }
  for (std::size_t k = 0; k < suffixes.size(); ++k) {
    const int unit = first_unit + static_cast<int>(k);
    if (file_units::is_connected(unit)) file_units::close(unit);
  }
}

int printout_base_unit(std::string_view suffix) {
  return first_unit + static_cast<int>(slot_of(" printout_base_unit ", suffix));
}

std::string printout_base_name(std::string_view suffix) {
  return file_names[slot_of(" printout_base_name ", suffix)];
}

// The order of the lines is head, atom count, step line or heading, then the atoms. "xyz" has no
// heading, so without nfi and tps the atoms follow the count directly.
void printout_pos(int unit, fview<const double, 2> tau, int nat, const pos_options& o) {
  if (o.head) edit::writef(unit, "(3X,A)", std::string(*o.head));
  if (o.what && *o.what == "xyz") listio::writel(unit, nat);
  std::string_view heading;
  if (o.what) {
    if (*o.what == "pos") heading = "(3X,'ATOMIC_POSITIONS')";
    if (*o.what == "vel") heading = "(3X,'ATOMIC_VELOCITIES')";
    if (*o.what == "for") heading = "(3X,'Forces acting on atoms (au):')";
  }
  step_line(unit, o.nfi, o.tps, heading);
  for (int i = 1; i <= nat; ++i) {
    if (!o.label.empty()) {
      // The sorted index picks both label and column: with sort = {2, 1} the first line shows
      // label[1] and tau(1..3, 2). A non-empty sort needs nat entries.
      const int a = o.sort.empty() ? i : o.sort[i - 1];
      edit::writef(unit, "(3X,A3,3E25.14)", o.label[a - 1], o.fact * tau(1, a), o.fact * tau(2, a),
                   o.fact * tau(3, a));
    } else {
      edit::writef(unit, "(3E25.14)", tau(1, i), tau(2, i), tau(3, i));
    }
  }
}

void printout_cell(int unit, fview<const double, 2> h, std::optional<int> nfi,
                   std::optional<double> tps) {
  step_line(unit, nfi, tps, "(3X,'CELL_PARAMETERS')");
  for (int i = 1; i <= 3; ++i) edit::writef(unit, "(3F14.8)", h(i, 1), h(i, 2), h(i, 3));
}

void printout_stress(int unit, fview<const double, 2> stress, std::optional<int> nfi,
                     std::optional<double> tps) {
  step_line(unit, nfi, tps, "(3X,'Total stress (GPa)')");
  for (int i = 1; i <= 3; ++i)
    edit::writef(unit, "(3(F18.8,1X))", stress(i, 1), stress(i, 2), stress(i, 3));
}

// The step line is written even for n = 0. With first = 5 and n = 3 the columns 5, 6 and 7 follow.
void printout_wfc(int unit, fview<const double, 2> centres, int first, int n, int nfi, double tps,
                  std::optional<int> ispin) {
  if (ispin)
    edit::writef(unit, "(I7,1X,F11.8,1X,\"spin=\",I5)", nfi, tps, *ispin);
  else
    edit::writef(unit, "(I7,1X,F11.8)", nfi, tps);
  for (int i = first; i < first + n; ++i)
    edit::writef(unit, "(3E25.14)", centres(1, i), centres(2, i), centres(3, i));
}

void printout_vefftsvdw(int unit, std::span<const double> values, std::optional<int> nfi,
                        std::optional<double> tps) {
  step_line(unit, nfi, tps, "(3X,'Veff tsvdw')");
  for (double v : values) edit::writef(unit, "(F20.10)", v);
}

}  // namespace sorvane::printout_base
