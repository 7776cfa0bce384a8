// The start shared by the probes of the whole-run tests (tests/programs/*_probe.cpp): small
// programs, run under mpiexec by the check scripts, that load what a run saved and print numbers
// for the scripts to judge. Their inputs come from environment variables.
#pragma once

#include <cstdlib>
#include <string>

#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"

namespace sorvane::probe {

// The value of the environment variable NAME, empty when it is not set.
inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// MPI and the program frame of a probe (banner, output on the I/O process).
inline void start(const char* program = "PROBE") {
  mp_global::mp_startup();
  environment::environment_start(program);
}

// True on a run of one process (the probes that need the whole grid or every k point).
inline bool one_process() { return mp_world::nproc == 1; }

// Loads the saved run of directory $OUTDIR_VAR (ending in "/") and prefix $PREFIX_VAR.
inline void load_saved_run(const char* outdir_var, const char* prefix_var) {
  io_files::tmp_dir = fixed_text(env(outdir_var), io_files::name_length);
  io_files::prefix = fixed_text(env(prefix_var), io_files::name_length);
  read_file();
}

}  // namespace sorvane::probe
