// Runs the input-selection services on this process's own arguments; the service is chosen by
// the environment variable PROBE (the arguments themselves are the test's input):
//   PROBE=input    input_from_file, then echoes every line of unit 5 as "LINE:<text>"
//   PROBE=get_file get_file on a name preset to "unchanged", then "NAME:[<name>]"
//   PROBE=has_xml  has_xml on each argument: "XML:<T|F>:[<name after the call>]"
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/command_line_options.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"

using namespace sorvane;

int main() {
  const char* p = std::getenv("PROBE");
  const std::string probe = p ? p : "";
  if (probe == "input") {
    input_from_file();
    std::string line;
    while (file_units::read_line(5, line) == 0) edit::writef(6, "(\"LINE:\",A)", line);
  } else if (probe == "get_file") {
    std::string name = "unchanged";
    get_file(name);
    edit::writef(6, "(\"NAME:[\",A,\"]\")", std::string(trim_trailing(name)));
  } else if (probe == "has_xml") {
    const std::vector<std::string> args = command_line_options::process_arguments();
    for (std::size_t i = 1; i < args.size(); ++i) {
      std::string name = args[i];
      const bool x = has_xml(name);
      edit::writef(6, "(\"XML:\",A,\":[\",A,\"]\")", std::string(x ? "T" : "F"), name);
    }
  } else {
    return 2;
  }
  return 0;
}
