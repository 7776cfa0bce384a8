// Fuzz target: routeblend's reading of its request and of a path file, the re-meshing and the
// writing of the new path file.
//
// Input: the request routeblend reads on standard input (the ten items), a line "%%", then the
// old path file. Without a "%%" line the whole input is the path file and the request is two
// atoms, three old images onto five new ones. The file names of the request are replaced by
// "old.path" and "new.path" in the working directory, and the new images are at most 64 (a
// real run may ask for any number), so that an input cannot make the target write elsewhere or
// hold gigabytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "path/routeblend.hpp"
#include "platform/file_units.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace sorvane;

namespace {

constexpr int request_unit = 2033;
constexpr std::string_view default_request =
    "2\n3\n5\n1\n3\nold.path\nnew.path\n10.0\nCELL_PARAMETERS alat\n1 0 0\n0 1 0\n0 0 1\n";

void run(std::string_view request) {
  fuzz_support::write_file("request", reinterpret_cast<const std::uint8_t*>(request.data()),
                           request.size());
  file_units::open(request_unit, {.file = "request", .status = "old", .action = "read"});
  routeblend::request r = routeblend::read_request(request_unit);
  file_units::close(request_unit);
  r.new_images = 2 + (r.new_images - 2) % 63;
  const routeblend::path_data old = routeblend::read_old_path("old.path", r.nat, r.old_images);
  routeblend::write_new_path("new.path", routeblend::remesh(old, r.new_images, r.first, r.last));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view request = default_request, path = text;
  if (text.starts_with("%%\n")) {
    request = {};
    path = text.substr(3);
  } else if (const std::size_t cut = text.find("\n%%\n"); cut != std::string_view::npos) {
    request = text.substr(0, cut + 1);
    path = text.substr(cut + 4);
  }
  fuzz_support::write_file("old.path", reinterpret_cast<const std::uint8_t*>(path.data()),
                           path.size());
  fuzz_support::guarded([&] { run(request); });
  // A refusal leaves the file it was reading or writing open.
  for (int u : {request_unit, routeblend::old_path_unit, routeblend::new_path_unit})
    if (file_units::is_connected(u)) file_units::close(u);
  std::remove("request");
  std::remove("old.path");
  std::remove("new.path");
  fuzz_support::tidy();
  return 0;
}
