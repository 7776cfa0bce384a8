// The coupling of the path search to the ground-state engine: the positions of every engine
// input into the path input, one engine report per image, and the computation of the images of
// an iteration (a full SCF and the forces each) shared among the image groups.
//
// Every image i has its own scratch directory, outdir + prefix + "_" + i + "/", holding the
// engine's data directory, its work files and the image's engine report "PW.out".
#pragma once

#include <string>
#include <string_view>

namespace sorvane::engine_coupling {

inline constexpr int image_output_unit = 66;
inline constexpr std::string_view image_report_name = "PW.out";

// Scratch directory of image i under outdir (ending in "/").
std::string image_directory(std::string_view outdir, int i);

// Number of atoms and lattice parameter (bohr) of the engine model into the path input.
void engine_to_path_nat();
void engine_to_path_alat();
// Positions of the engine model (bohr) as input image idx; species checked against image 1.
void engine_to_path_pos(int idx);
// Fixed-coordinate flags of the engine model into path_variables::fix_atom_pos, and back.
void engine_to_path_fix_atom_pos();
void path_to_engine_fix_atom_pos();
// On the I/O process of each image group the engine's report goes to image_output_unit.
void set_engine_output();

// Images first..last (not frozen) into pes and grad_pes on every process; false when an image
// group had to stop. Collective over the whole run.
bool compute_scf(int first, int last);

}  // namespace sorvane::engine_coupling

namespace sorvane::path_io_routines {

// The next image of a group that has just computed `image`: image + 1 with one group, image +
// nimage with several. Acts on the group root only (the caller broadcasts in the group).
void get_new_image(int nimage, int& image, std::string_view outdir);
// On the group root: creates the soft-stop file, so that the other groups stop.
void stop_other_images();
// Nothing to prepare for the static assignment.
void new_image_init(int nimage, int first, std::string_view outdir);

}  // namespace sorvane::path_io_routines
