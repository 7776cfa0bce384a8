// The HEADER section of a data file: the format (name "SVXML", version "1.4.0") and the program
// that wrote it.
//
//   <HEADER>
//     <FORMAT NAME="SVXML" VERSION="1.4.0"/>
//     <CREATOR NAME="TARVEL" VERSION="1.0.0"/>
//   </HEADER>
#pragma once

#include <string>
#include <string_view>

namespace sorvane::svxml_module {

void svxml_write_header(std::string_view creator_name, std::string_view creator_version);

struct svxml_header_fields {
  std::string* creator_name = nullptr;
  std::string* creator_version = nullptr;
  std::string* format_name = nullptr;
  std::string* format_version = nullptr;
};
// ierr 0, or the toolkit's status of the first step that failed (negative for a missing
// element or attribute); the outputs are then untouched.
void svxml_read_header(const svxml_header_fields& out, int& ierr);

}  // namespace sorvane::svxml_module
