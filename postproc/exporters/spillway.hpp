// spillway: a saved run written as a self-describing export directory. One textual toolkit
// index file (by default prefix.export/index.xml under outdir) holds the cell, atoms, symmetry,
// k points, cut-offs, band energies and occupations; the global G list ("mgrid"), the plane-wave
// list of every k point ("grid.N"), its wavefunctions ("wfc.N") and, on request, S applied to
// them ("swfc.N") go to linked toolkit files beside it (or inline with single_file). Every
// wavefunction is written in the ascending global order of its k point's plane waves, so the
// files do not depend on how the run is spread over processes and pools.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::spillway {

// The namelist &inputpp.
struct input {
  std::string prefix = "export";
  std::string outdir;   // SORVANE_TMPDIR, or "./"
  std::string pp_file;  // blank: prefix + ".export/index.xml"
  bool uspp_spsi = false;
  bool ascii = false;
  bool single_file = false;
  bool raw = false;
  // The shared pseudopotential names (io_files) until the saved run is loaded.
  std::vector<std::string> psfile = std::vector<std::string>(10, "UPF");
  std::string pseudo_dir = "./";
};

// The switches of write_export.
struct export_options {
  bool uspp_spsi = false, ascii = false, single_file = false, raw = false;
};

// Writes the whole export into index_path = outdir/pp_file (pp_file is the name reported);
// collective over the image.
void write_export(const std::string& index_path, std::string_view pp_file, int kunit,
                  const export_options& opt);

// The position (1-based) of each global index of `global` (a k point's local plane waves) in
// the ascending list `sorted` (the k point's plane waves over all processes); 0 where it is
// absent.
std::vector<int> l2g_new(std::span<const std::int32_t> sorted,
                         std::span<const std::int32_t> global);

void spillway_main();

}  // namespace sorvane::spillway
