// Soft stop: a run asked to stop at a point where it can save what it needs to restart. The
// user creates the file prefix + ".EXIT" in the working or the scratch directory, or the run
// passes its wall-time limit. The image's I/O process decides; the image shares the answer.
#pragma once

#include <optional>
#include <string>

#include "runtime/text_helpers.hpp"

namespace sorvane::check_stop {

inline constexpr std::size_t stop_file_length = 261;
inline constexpr double default_max_seconds = 1.0e7;

inline double max_seconds = default_max_seconds;  // s of wall time since arming
inline std::string stop_file_name = fixed_text("os.EXIT", stop_file_length);
inline double armed_at = 0.0;  // wall clock (s) when armed
inline bool armed = false;
inline bool stop_decided = false;     // once true, every later call answers true at once
inline bool stop_file_found = false;  // the last decision came from the stop file

// Arms the check on every process, once the prefix and the input's time limit are known. A
// limit of 0 or less (or none) keeps the module's. Arming again re-arms (with a warning) and
// leaves a decision already taken as it was.
void check_stop_init(std::optional<double> input_max_seconds = std::nullopt);

// True when the run must stop now; collective over image_comm. The stop file, when found, is
// removed; the root of the run says why on unit (default: the output unit).
bool check_stop_now(std::optional<int> unit = std::nullopt);

}  // namespace sorvane::check_stop
