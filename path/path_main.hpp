// The path program pathorn: start-up, the combined input split into the settings file and one
// engine input per image (or prepared inputs named with -input_images), the engine inputs read
// one after the other into the input images, the settings checked into the path state, the
// scratch directories, the search with the engine as image evaluator, and the end of the run.
//
// The generated inputs and the prepared ones (-input_images N) are "neb.dat" and pw_1.in,
// pw_2.in, ... in the working directory.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::path_main {

inline constexpr std::string_view engine_input_stem = "pw_";

// The value after the first "-input_images" or "--input_images" of the process's arguments; 0
// when there is none. Fatal when the value is not an integer.
int input_images_getarg();
int input_images_getarg(const std::string* args, int nargs);

// Checks the path settings and copies them into the path state, then prepares the scratch
// directories under the engine's output directory.
void ioneb();
void verify_neb_tmpdir(std::string_view outdir);

// Closes the engine, the closing banner, frees the path; exit status 1 when not converged.
void stop_run_path(bool converged);

// The whole program; returns 0 after a converged path.
int pathorn_main();

}  // namespace sorvane::path_main
