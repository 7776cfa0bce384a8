/*
 * Takes a run input from its file into input_parameters on every process of an image. Only the I/O
 * process opens and closes the file; the outcome, the kind of input and the root attributes are
 * broadcast, so that all processes enter the same reader. A text input goes through the namelists
 * first and then the cards, which continue on the same unit where the namelists stopped.
 */
#include "input/read_input.hpp"

#include <string>

#include "input/input_parameters.hpp"
#include "input/open_close_input_file.hpp"
#include "input/read_cards.hpp"
#include "input/read_namelists_module.hpp"
#include "input/read_xml.hpp"
#include "platform/text_basics.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::read_input_calls {

namespace {
void no_input_description() {
  infomsg("xml_input_dump",
          "no writer of the input description installed: \"sv_input.xml\" not written");
}
}  // namespace

std::function<void()> xml_input_dump = no_input_description;
void restore_defaults() { xml_input_dump = no_input_description; }

}  // namespace sorvane::read_input_calls

namespace sorvane::read_input {

void read_input_file(std::string_view prog_in, std::string_view input_file) {
  namespace oc = open_close_input_file;
  const std::string prog(prog_in.substr(0, 2));
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;

  int status = 0;
  bool xml = false;
  std::string attr;
  if (io_roles.image_io) {
    if (prog == "CP") read_input_calls::xml_input_dump();
    status = oc::open_input_file(input_file, &xml, &attr);
  }
  // Broadcast before it is judged, so a failed open stops all processes together instead of
  // leaving the others waiting in the next broadcast.
  mp::mp_bcast(status, root, comm);
  if (status > 0) errore("read_input", "opening input file", status);
  mp::mp_bcast(xml, root, comm);
  mp::mp_bcast(attr, root, comm);

  input_parameters::reset_input_checks();
  if (xml) {
    read_xml_module::read_xml(prog, attr);
  } else {
    read_namelists_module::read_namelists(prog, oc::input_unit);
    read_cards_module::read_cards(prog, oc::input_unit);
  }
  if (io_roles.image_io) oc::close_input_file();
  // Reached only after a complete reading.
  input_read_done = true;
}

}  // namespace sorvane::read_input
