// The eight namelists at the head of a text run input: defaults per program, reading on the
// image's I/O process, broadcast and checks, and the calculation-dependent fix-ups.
#pragma once

#include <optional>
#include <string_view>

#include "input/input_parameters.hpp"
#include "platform/namelist.hpp"

namespace sorvane::read_namelists_module {

// Reads the groups for program "PW" or "CP" from unit (kept for later calls; 5 at first).
// Collective over the image; every failure is fatal.
void read_namelists(std::string_view prog, std::optional<int> unit = std::nullopt);
// Defaults that follow from calculation and the program, before the groups after control.
void fixval(std::string_view prog);

void control_defaults(std::string_view prog);
void system_defaults(std::string_view prog);
void electrons_defaults(std::string_view prog);
void ions_defaults(std::string_view prog);
void cell_defaults(std::string_view prog);
void wannier_defaults(std::string_view prog);
void wannier_ac_defaults(std::string_view prog);

void control_bcast();
void system_bcast();
void electrons_bcast();
void ions_bcast();
void cell_bcast();
void press_ai_bcast();
void wannier_bcast();
void wannier_ac_bcast();

void control_checkin(std::string_view prog);
void system_checkin(std::string_view prog);
void electrons_checkin(std::string_view prog);
void ions_checkin(std::string_view prog);
void cell_checkin(std::string_view prog);
void wannier_checkin(std::string_view prog);
void wannier_ac_checkin(std::string_view prog);

// The namelist group of g, its variables registered from the table.
namelist::group namelist_group(input_parameters::group_id g);
// Reads group g from unit, passing over any lines before its name (other groups included).
// 0, or the reader's status (negative: the input ended first) with its message.
int read_group(int unit, input_parameters::group_id g, std::string& message);

}  // namespace sorvane::read_namelists_module
