/*
 * Decides whether a run should stop softly, from a stop file or the wall time since arming.
 * check_stop_init has to come first, as it sets the file name and the starting time that
 * check_stop_now compares against. The answer is broadcast and then kept in stop_decided, so later
 * calls skip the test.
 */
#include "runtime/check_stop.hpp"

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/wrappers.hpp"

namespace sorvane::check_stop {

namespace {

// Removes the stop file path when it exists; true when it was there.
bool take_stop_file(const std::string& path) {
  // Deletion goes through a unit: the file is opened as an existing one and closed with "delete",
  // so one request is consumed once.
  if (!file_units::inquire_file(path).exists) return false;
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = path;
  spec.status = "old";
  spec.action = "read";
  if (file_units::open(unit, spec) != file_units::ios_ok)
    errore("check_stop_now", "error opening " + path, unit);
  file_units::close(unit, "delete");
  return true;
}

}  // namespace

void check_stop_init(std::optional<double> input_max_seconds) {
  if (armed)
    file_units::write_formatted(io_roles.out_unit,
                                "\n     WARNING: check_stop already initialized");
  std::string name(trim_trailing(io_files::prefix));
  name += ".EXIT";
  // The stop file is a name inside the working and the scratch directory.
  (void)path_inside("", name, "check_stop_init");
  // The name is stored at fixed length, hence the trimming before use; prefix "si" gives
  // "si.EXIT".
  stop_file_name = fixed_text(name, stop_file_length);
  if (input_max_seconds && *input_max_seconds > 0.0) max_seconds = *input_max_seconds;
  // Arming again restarts the time count from here.
  armed_at = cclock();
  armed = true;
}

bool check_stop_now(std::optional<int> unit) {
  // Returning ahead of the broadcast is possible because stop_decided was set from a broadcast
  // value, so the whole image takes this exit together.
  if (stop_decided) return true;
  if (!armed) errore("check_stop_now", "check_stop not initialized", 1);
  const int out = unit.value_or(io_roles.out_unit);
  bool answer = false;
  double elapsed = 0.0;
  if (io_roles.image_io) {
    const std::string name(trim_trailing(stop_file_name));
    // The second directory is tried only when the first has no stop file.
    stop_file_found =
        take_stop_file(name) ||
        take_stop_file(path_inside(trim_trailing(io_files::tmp_dir), name, "check_stop_now"));
    if (stop_file_found) {
      answer = true;
    } else {
      elapsed = cclock() - armed_at;
      answer = elapsed > max_seconds;
    }
  }
  // Every process of the image must reach this call, including those that tested nothing.
  mp::mp_bcast(answer, io_roles.image_io_rank, mp_images::image_comm);
  if (answer && io_roles.run_io) {
    if (stop_file_found) {
      file_units::write_formatted(out, "\n     Program stopped by user request");
    } else {
      file_units::write_formatted(out, "\n     Maximum CPU time exceeded");
      edit::writef(out, "(/,5x,'max_seconds     = ',f10.2)", max_seconds);
      edit::writef(out, "(5x,'elapsed seconds = ',f10.2)", elapsed);
    }
  }
  stop_decided = answer;
  return answer;
}

}  // namespace sorvane::check_stop
