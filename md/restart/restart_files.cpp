// Names and per-process wavefunction files of the restart directory (restart_common.hpp).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "datafile/svxml_module.hpp"
#include "md/restart/restart_common.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_copy.hpp"

namespace sorvane::cp_restart {

using cplx = std::complex<double>;

// The index text is trimmed on the right, so no blank padding gets into a name that is compared or
// extended later. With an empty name the result is the bare suffix, ".2" for i = 2.
std::string indexed_name(std::string_view name, int i) {
  return std::string(name) + std::string(trim_trailing(strata_index(i)));
}

std::string cspin(int s) {
  std::string c(trim_trailing(strata_index(s)));
  return c.substr(0, std::min<std::size_t>(4, c.size()));
}

std::string process_file_name(std::string_view dirname, int rank) {
  // Ranks count from 0 and the files from 1: rank 0 owns ".wfc1". Writer and reader both build the
  // name here, so the two agree.
  return svxml_module::svxml_kpoint_dirname(dirname, 1) + "/" +
         std::string(trim_trailing(io_files::prefix)) + ".wfc" + std::to_string(rank + 1);
}

void write_process_file(std::string_view dirname, fview<const cplx, 2> c02,
                        fview<const cplx, 2> cm2) {
  const std::string name = process_file_name(dirname, mp_bands::bgrp_rank);
  const auto bytes = static_cast<std::streamsize>(c02.size() * sizeof(cplx));
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(c02.data()), bytes);
  if (out) out.write(reinterpret_cast<const char*>(cm2.data()), bytes);
  // Closing flushes the buffer, so a full disk may show only now. The stream is therefore tested
  // after this line.
  out.close();
  int bad = out ? 0 : 1;
  // Collective over the band group: one failed process makes every process of the group stop.
  mp::mp_max(bad, mp_bands::bgrp_comm);
  errore(" writefile ", "cannot write the wavefunctions of the processes", bad);
}

process_read read_process_file(std::string_view dirname, fview<cplx, 2> c02, fview<cplx, 2> cm2) {
  const std::string name = process_file_name(dirname, mp_bands::bgrp_rank);
  std::error_code ec;
  const auto size = std::filesystem::file_size(name, ec);
  if (ec) return process_read::missing;
  // Two records of this process's rows: a file of another size was written on another layout
  // of the plane waves, whose rows would be taken for this process's.
  const std::uintmax_t bytes = static_cast<std::uintmax_t>(c02.size()) * sizeof(cplx);
  // With 1000 x 8 coefficients a record is 8000 * 16 = 128000 bytes, so only a file of 256000
  // bytes passes.
  if (size != 2 * bytes) return process_read::other_layout;
  std::ifstream in(name, std::ios::binary);
  in.read(reinterpret_cast<char*>(c02.data()), static_cast<std::streamsize>(bytes));
  in.read(reinterpret_cast<char*>(cm2.data()), static_cast<std::streamsize>(bytes));
  // A file that cannot be opened or read to the end counts as missing; c02 and cm2 may then be
  // partly overwritten.
  return in ? process_read::done : process_read::missing;
}

}  // namespace sorvane::cp_restart
