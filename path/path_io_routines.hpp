// The files and the report of the path search: the restart file (prefix.path), the result
// files (.dat, .int, .xyz, .crd, .axsf) and the report lines on report_unit. Files are
// written and read by the root of the run; read_restart broadcasts what it read.
#pragma once

namespace sorvane::path_io_routines {

// The restart file, rewritten from the path state; with no interrupted image also a numbered
// copy in the scratch directory, one per iteration number.
void write_restart();
// The path state from the restart file (fatal when it is missing or malformed). A file of
// fewer images than the run is re-meshed onto num_of_images images; one of more is refused.
void read_restart();
// The energy profile, its interpolation and the geometry files of the current path.
void write_dat_files();
// The path settings, once before the search.
void path_summary();
// The energy profile of the iteration just finished; sets chain_length.
void write_output();

}  // namespace sorvane::path_io_routines
