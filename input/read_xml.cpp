#include "input/read_xml.hpp"

#include "runtime/error_handler.hpp"

namespace sorvane::read_xml_module {

// The reader of the XML fields and card elements is not part of the suite yet: an XML input
// stops the run on every process rather than leave the store at its defaults.
void read_xml(std::string_view, std::string_view) {
  errore("read_xml", "reading an XML input is not yet available", 1);
}

}  // namespace sorvane::read_xml_module
