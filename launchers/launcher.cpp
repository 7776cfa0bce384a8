#include "launchers/launcher.hpp"

#include <cstdlib>
#include <optional>

#include "input/input_parameters.hpp"
#include "input/read_input.hpp"
#include "launchers/image_names.hpp"
#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
#include "runtime/command_line_options.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::launchers {

namespace {

// The image root's report from here on: the report file, created or replaced. The start banner
// of an image after the first went to its "out." file, which multarvel deletes and multiswirl
// keeps; the root of the job only leaves standard output.
void connect_image_report(const launcher_kind& kind, const std::string& report_file) {
  const int u = io_roles.out_unit;
  if (!io_roles.run_io) file_units::close(u, kind.keeps_banner_file ? "keep" : "delete");
  if (const int ios = file_units::open(
          u, {.file = report_file, .status = "replace", .action = "write", .form = "formatted"});
      ios != 0)
    errore(kind.routine,
           "cannot create the report file " + report_file + ": " + file_units::iostat_message(ios),
           1);
}

}  // namespace

image_names start_image(const launcher_kind& kind) {
  mp_global::mp_startup({.start_images = true, .diag_in_band_group = kind.diag_in_band_group});
  environment::environment_start(kind.name);

  // Only the environment of the job's root counts.
  int offset = 0;
  if (kind.uses_offset) {
    const char* value = std::getenv("FIRST_IMAGE_INDEX");
    offset = first_image_offset(value ? std::optional<std::string_view>(value) : std::nullopt);
    mp::mp_bcast(offset, mp_world::world_root, mp_world::run_comm);
  }

  check_labels_apart(kind.routine, offset, mp_images::nimage);
  image_names n;
  n.number = mp_images::image_index + offset;
  n.label = image_label(n.number);
  const std::string stem = image_stem(command_line_options::cmd_input_file, kind.default_stem);
  n.input_file = image_file(stem, n.label, ".in");
  n.report_file = image_file(stem, n.label, ".out");

  if (mp_images::image_rank == mp_images::image_root) connect_image_report(kind, n.report_file);
  start_clock(kind.timer);
  read_input::read_input_file(kind.input_code, n.input_file);

  n.outdir = image_outdir(input_parameters::outdir, n.label);
  input_parameters::outdir = fixed_text(n.outdir, name_length);
  return n;
}

}  // namespace sorvane::launchers
