// The multi-instance launchers: one parallel job cut into images (-ni on the command line), each
// image running one whole calculation of a single-instance program with its own input file
// (stem_N.in), report file (stem_N.out) and output directory (outdir_N/). The images share
// nothing after start-up.
//
//   multarvel: one ground-state calculation per image; N = image index + FIRST_IMAGE_INDEX
//              (the value on the root of the job); default stem "pw".
//   multiswirl: one Car-Parrinello run per image; N = image index; default stem "cp".
#pragma once

#include <string>
#include <string_view>

namespace sorvane::launchers {

struct launcher_kind {
  std::string_view name;          // printed program name: "MULTARVEL"
  std::string_view routine;       // routine of its errors: "multarvel"
  std::string_view default_stem;  // "pw"
  bool uses_offset;               // FIRST_IMAGE_INDEX is added to the image index
  std::string_view timer;         // the calculation's program timer, started before the input
  std::string_view input_code;    // program code of the input reader: "PW", "CP"
  bool diag_in_band_group;        // the layout of the single-instance program
  bool keeps_banner_file;         // the banner-only "out." file of an image root is kept
};

inline constexpr launcher_kind multarvel_kind{"MULTARVEL", "multarvel", "pw", true,
                                              "TARVEL",    "PW",        true, false};
inline constexpr launcher_kind multiswirl_kind{"MULTISWIRL", "multiswirl", "cp", false,
                                               "SWIRL",      "CP",         true, true};

// What the start-up settled for this process's image.
struct image_names {
  int number = 0;
  std::string label, input_file, report_file, outdir;
};

// The start-up of every process: process layout with images, start banner, the image number and
// names, the image root's report moved into the report file (the banner-only "out." file of
// the images after the first removed by multarvel, kept by multiswirl), the calculation's timer,
// the image's input read and its outdir replaced by the image's own directory.
image_names start_image(const launcher_kind& kind);

// The two programs; each ends the process with the status of its calculation.
int multarvel_main();
int multiswirl_main();

}  // namespace sorvane::launchers
