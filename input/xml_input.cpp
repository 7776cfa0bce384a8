#include "input/xml_input.hpp"

#include "runtime/error_handler.hpp"

namespace sorvane::xml_input {

// Writing the description needs the XML data-file writer, which the suite does not have yet.
// The run does not depend on the file, so it goes on without one and says so.
void xml_input_dump() {
  infomsg("xml_input_dump",
          "the input description \"sv_input.xml\" is not yet available: not written");
}

}  // namespace sorvane::xml_input
