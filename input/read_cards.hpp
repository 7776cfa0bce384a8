// The cards that follow the namelists of a text run input.
#pragma once

#include <optional>
#include <string_view>

namespace sorvane::read_cards_module {

// Reads the cards of unit (absent: standard input) to the end of the input, for program "PW",
// "CP" or "WA". Collective over the image: every line comes through parser::read_line.
void read_cards(std::string_view prog, std::optional<int> unit = std::nullopt);

}  // namespace sorvane::read_cards_module
