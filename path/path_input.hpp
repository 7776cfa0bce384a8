// The path input: the combined input file split into the path settings file "neb.dat" and one
// engine input per user image, and the reading of the settings file (namelist `path`, card
// CLIMBING_IMAGES) into path_input_parameters_module.
#pragma once

#include <mpi.h>

#include <string>
#include <string_view>

namespace sorvane::path_input {

// Name of the engine input of image i: dir + stem + decimal i + ".in".
std::string engine_input_name(std::string_view dir, std::string_view stem, int i);

// Splits the combined input parse_file into dir + "neb.dat" and the engine inputs
// engine_input_name(dir, stem, j), j = 1 .. count. Every process of comm reads the parse file;
// only the process of rank root creates dir (a non-empty one) and writes the files. Fatal for a
// file without "BEGIN" first, without image markers, or one that ends inside a block. Ends with a
// barrier.
void path_gen_inputs(std::string_view parse_file, std::string_view dir, std::string_view stem,
                     int& count, int root, MPI_Comm comm);

// The defaults of the namelist `path`.
void set_path_defaults();
// Reads the namelist `path` and the cards of the settings file (read on the root of the run and
// handed to every process), then checks the values; a manual CLIMBING_IMAGES list fills
// path_input_parameters_module::climbing.
void path_read_input(std::string_view settings_file);
// The same from the text of a settings file, on every process.
void path_read_text(std::string_view text);

}  // namespace sorvane::path_input
