// What the fuzz targets share: a one-time start (MPI, fatal stops turned into exceptions, unit 6
// to the null device, a private working directory) and the input written to a file.
//
// A fatal stop of our own (errore and the like, or the toolkit's handler) is the expected end of a
// bad input: the target catches it and goes on. Anything else (a C++ exception escaping, a
// sanitizer report, a crash) is a finding.
#pragma once

#include <mpi.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "toolkit/strata_error.hpp"

namespace fuzz_support {

// What the toolkit's fatal handler throws here instead of ending the run.
struct toolkit_stop {};

// Once per process, before the first input.
inline void start() {
  static bool started = false;
  if (started) return;
  started = true;
  int on = 0;
  MPI_Initialized(&on);
  if (!on) MPI_Init(nullptr, nullptr);
  sorvane::mp_world::mp_world_start(MPI_COMM_WORLD);
  sorvane::mp_images::mp_init_image(sorvane::mp_world::run_comm);
  sorvane::set_fatal_stop_handler(sorvane::throwing_fatal_stop_handler);
  sorvane::strata_error_list::abort_hook = [] { throw toolkit_stop{}; };
  namespace fs = std::filesystem;
  static std::string dir = (fs::temp_directory_path() / "sorvane_fuzz_XXXXXX").string();
  if (mkdtemp(dir.data())) {
    fs::current_path(dir);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
  }
  sorvane::file_units::open(6, {.file = "/dev/null", .action = "write"});
}

// The input as the file `name` in the working directory.
inline void write_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// After each input: the record errore appends is not kept.
inline void tidy() {
  std::error_code ec;
  std::filesystem::remove("CRASH", ec);
}

// Runs f; a fatal stop of ours ends it as a bad input does.
template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const sorvane::fatal_stop_error&) {
  } catch (const toolkit_stop&) {
  }
}

}  // namespace fuzz_support
