// Command-line switches that turn on optional plug-in features: "plumed", "tarvel2casino" and
// "environ", after one or two dashes, in any case.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

namespace sorvane {

inline bool plumed_requested = false;         // the outside PLUMED program
inline bool casino_export_requested = false;  // the export for the outside program CASINO
inline bool environ_requested = false;        // the outside Environ plug-in

// Sets the three flags from this process's own arguments (the program name is not looked at).
// Run on one process, then broadcast with plugin_arguments_bcast.
void plugin_arguments();
// The same for an explicit list of arguments, the program name first.
void plugin_arguments(const std::vector<std::string>& arguments);

// Broadcasts the three flags, in the order above, from root over comm.
void plugin_arguments_bcast(int root, MPI_Comm comm);

}  // namespace sorvane
