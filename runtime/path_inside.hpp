// Joining a name taken from input (a prefix, a file name) to the directory it must stay in.
#pragma once

#include <string>
#include <string_view>

namespace sorvane {

// True when name, read as a "/"-separated relative path, stays inside the directory it is joined
// to: it does not start with "/" and no ".." component climbs above its start.
bool stays_inside(std::string_view name);

// A prefix names files inside a directory: a plain name, without "/" or "..". Otherwise fatal
// for routine, with the message every program gives.
void require_plain_prefix(std::string_view prefix, std::string_view routine);

// dir followed directly by name (no separator is inserted: directories are held ending in "/"),
// never cut. A name that would leave dir is a fatal error of routine.
std::string path_inside(std::string_view dir, std::string_view name, std::string_view routine);

}  // namespace sorvane
