// Names and per-process wavefunction files of the restart directory (restart_common.hpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "datafile/svxml_module.hpp"
#include "md/restart/restart_common.hpp"
#include "numeric/gvect.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_copy.hpp"

namespace sorvane::cp_restart {

using cplx = std::complex<double>;

std::string indexed_name(std::string_view name, int i) {
  return std::string(name) + std::string(trim_trailing(strata_index(i)));
}

std::string cspin(int s) {
  std::string c(trim_trailing(strata_index(s)));
  return c.substr(0, std::min<std::size_t>(4, c.size()));
}

std::string process_file_name(std::string_view dirname, int rank) {
  return svxml_module::svxml_kpoint_dirname(dirname, 1) + "/" +
         std::string(trim_trailing(io_files::prefix)) + ".wfc" + std::to_string(rank + 1);
}

void write_process_file(std::string_view dirname, fview<const cplx, 2> c02,
                        fview<const cplx, 2> cm2) {
  const std::string name = process_file_name(dirname, mp_bands::bgrp_rank);
  const std::size_t words = static_cast<std::size_t>(c02.size());
  std::vector<double> map(2 * words, 0.0);
  const long rows = c02.extent(1);
  for (long g = 1; g <= std::min<long>(rows, gvecw::ngw); ++g)
    map[static_cast<std::size_t>(g - 1)] = gvect::ig_l2g(g);
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  const auto bytes = static_cast<std::streamsize>(words * sizeof(cplx));
  if (out) out.write(reinterpret_cast<const char*>(c02.data()), bytes);
  if (out) out.write(reinterpret_cast<const char*>(cm2.data()), bytes);
  if (out) out.write(reinterpret_cast<const char*>(map.data()), bytes);
  out.close();
  int bad = out ? 0 : 1;
  mp::mp_max(bad, mp_bands::bgrp_comm);
  errore(" writefile ", "cannot write the wavefunctions of the processes", bad);
}

namespace {

// Records 1 to 3 of one file whose rows hold `cols` states; false when it does not fit.
bool read_records(const std::string& name, long cols, std::vector<cplx>& c0, std::vector<cplx>& cm,
                  std::vector<double>& map, long& rows) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(name, ec);
  if (ec || cols < 1) return false;
  const std::uintmax_t rec = size / 3;
  if (rec * 3 != size || rec % (sizeof(cplx) * cols) != 0) return false;
  rows = static_cast<long>(rec / (sizeof(cplx) * cols));
  const std::size_t n = static_cast<std::size_t>(rows * cols);
  c0.assign(n, cplx(0.0, 0.0));
  cm.assign(n, cplx(0.0, 0.0));
  map.assign(2 * n, 0.0);
  std::ifstream in(name, std::ios::binary);
  const auto bytes = static_cast<std::streamsize>(n * sizeof(cplx));
  in.read(reinterpret_cast<char*>(c0.data()), bytes);
  in.read(reinterpret_cast<char*>(cm.data()), bytes);
  in.read(reinterpret_cast<char*>(map.data()), bytes);
  return static_cast<bool>(in);
}

}  // namespace

bool read_process_files(std::string_view dirname, int nfiles, fview<cplx, 2> c02,
                        fview<cplx, 2> cm2, std::string* why) {
  const long cols = c02.extent(2), my_rows = c02.extent(1);
  const int ngw = static_cast<int>(std::min<long>(my_rows, gvecw::ngw));
  // Global plane-wave index -> this process's row.
  std::vector<int> row_of(static_cast<std::size_t>(std::max(gvecw::ngw_g, 1)) + 1, 0);
  for (int g = 1; g <= ngw; ++g) row_of[static_cast<std::size_t>(gvect::ig_l2g(g))] = g;
  std::vector<cplx> c0, cm;
  std::vector<double> map;
  const int first = nfiles < 1 ? mp_bands::bgrp_rank : 0;
  const int last = nfiles < 1 ? mp_bands::bgrp_rank : nfiles - 1;
  for (int p = first; p <= last; ++p) {
    long rows = 0;
    const std::string name = process_file_name(dirname, p);
    if (!read_records(name, cols, c0, cm, map, rows)) return false;
    for (long r = 1; r <= rows; ++r) {
      const double gi = map[static_cast<std::size_t>(r - 1)];
      if (std::isnan(gi)) {
        if (why)
          *why = name + ": the global plane-wave index of row " + std::to_string(r) +
                 " (record 3) is not a number";
        return false;
      }
      if (gi < 1 || gi > gvecw::ngw_g) continue;  // rows past the writer's plane waves
      const int mine = row_of[static_cast<std::size_t>(gi)];
      if (mine == 0) continue;
      for (long j = 1; j <= cols; ++j) {
        c02(mine, j) = c0[static_cast<std::size_t>((j - 1) * rows + r - 1)];
        cm2(mine, j) = cm[static_cast<std::size_t>((j - 1) * rows + r - 1)];
      }
    }
  }
  return true;
}

}  // namespace sorvane::cp_restart
