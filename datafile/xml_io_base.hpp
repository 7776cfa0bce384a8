// Collective operations around data directories: the restart directory of the molecular-dynamics
// program, creating and probing directories, changing directory, testing for a file, checking a
// saved ground state, and the print counter.
//
// All but restart_dir are collective over the image (mp_images::image_comm): the image's I/O
// process does the file-system work and broadcasts its status before any fatal error, so every
// process returns the same value and all stop together.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::xml_io_base {

// io_files::prefix + "_" + unit + ".save", preceded by the scratch directory up to its first
// blank and "/" when the scratch argument is longer than one character (a scratch directory
// ending in "/" gives "//"). Runs on the calling process only.
std::string restart_dir(std::string_view scratch, int unit);

// Creates the directory (one that exists already is fine) and checks that a file can be made in
// it; stops every process of the image when either fails.
void create_directory(std::string_view dir);

// Every process changes its working directory; the I/O process's failure stops them all.
void change_directory(std::string_view dir);

// The file exists, as the I/O process sees it.
bool check_file_exst(std::string_view file);

// The PP_CHECK_FLAG of the saved ground state in io_files::tmp_dir + prefix + ".save". The
// per-k-point-directory flag and the real-space augmentation switch read with it come back in
// lkpoint_dir and q_real_space (absent: true and false), for the caller to store in its run
// switches.
bool pp_check_file(bool& lkpoint_dir, bool& q_real_space);

// The step of the last successful printout in restart_dir(scratch, unit)/print_counter.xml;
// -1 when there is no such file.
void read_print_counter(int& step, std::string_view scratch, int unit);
void save_print_counter(int step, std::string_view scratch, int unit);

}  // namespace sorvane::xml_io_base
