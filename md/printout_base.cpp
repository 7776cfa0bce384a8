/*
 * Builds the common stem of the trajectory file names and tests on the I/O process that each file
 * can be opened, sharing the outcome with the image.
 */
#include "md/printout_base.hpp"

#include "platform/file_units.hpp"
#include "platform/text_basics.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::printout_base {

void printout_base_init(std::string_view outdir, std::string_view prefix) {
  const std::string_view p = trim_trailing(prefix);
  base_name = p.empty() ? std::string("dravol") : std::string(p.substr(0, 256));
  const std::string_view d = trim_trailing(outdir);
  // The cap applies again to the joined name, so a long outdir cuts the prefix: 250 characters
  // leave room for five of it. Suffixes are added after the cap.
  if (!d.empty()) base_name = (std::string(d) + "/" + base_name).substr(0, 256);
  int bad = 0;
  if (io_roles.image_io) {
    for (std::size_t k = 0; k < suffixes.size(); ++k) {
      file_names[k] = base_name + std::string(suffixes[k]);
      const int unit = first_unit + static_cast<int>(k);
      file_units::open_spec spec;
      spec.file = file_names[k];
      spec.status = "unknown";
      // Appending leaves the contents of an existing file in place.
      spec.position = "append";
      spec.form = "formatted";
      // Every file must open, not only the last.
      if (file_units::open(unit, spec) != 0) {
        // A later failure overwrites an earlier unit number; only its being nonzero matters below.
        bad = unit;
      } else {
        file_units::close(unit);
      }
    }
  }
  mp::mp_bcast(bad, mp_images::image_root, mp_images::image_comm);
  if (bad != 0)
    errore(" printout_base_init ",
           " error in opening unit, check outdir = " + std::string(trim_trailing(outdir)), 45);
}

}  // namespace sorvane::printout_base
