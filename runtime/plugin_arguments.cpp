/*
 * Turns command-line switches into three shared flags on one process, then hands them to the
 * others by broadcast.
 */
#include "runtime/plugin_arguments.hpp"

#include <string>
#include <vector>

#include "runtime/command_line_options.hpp"
#include "runtime/mp.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

void plugin_arguments() { plugin_arguments(command_line_options::process_arguments()); }

void plugin_arguments(const std::vector<std::string>& arguments) {
  // Cleared first, so a second call reflects its own arguments alone.
  plumed_requested = false;
  casino_export_requested = false;
  environ_requested = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string arg = fixed_text(arguments[i], command_line_options::argument_length);
    if (arg.front() != '-') continue;
    std::string_view rest(arg);
    // "--Plumed" loses two characters and "-Plumed" one; both end as "plumed" once lowercased.
    rest.remove_prefix(rest.starts_with("--") ? 2 : 1);
    std::string name(trim_trailing(rest));
    for (char& c : name) c = lowercase(c);
    // Whole names are compared, so "-plumed2" sets nothing, and unknown switches are passed over
    // silently.
    if (name == "plumed") plumed_requested = true;
    if (name == "tarvel2casino") casino_export_requested = true;
    if (name == "environ") environ_requested = true;
  }
}

// Collective: each process of comm must call it with the same root.
void plugin_arguments_bcast(int root, MPI_Comm comm) {
  mp::mp_bcast(plumed_requested, root, comm);
  mp::mp_bcast(casino_export_requested, root, comm);
  mp::mp_bcast(environ_requested, root, comm);
}

}  // namespace sorvane
