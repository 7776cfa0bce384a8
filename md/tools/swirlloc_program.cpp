#include "md/tools/swirlloc_program.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "md/tools/swirlloc_methods.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane::swirlloc {

namespace {

constexpr int overlap_unit = 38, rotation_unit = 39;

void read_failed(const std::string& what, int status) {
  errore("swirlloc", "read error on " + what + ": " + file_units::iostat_message(status), 1);
}

template <class... A>
void read_list(int unit, const std::string& what, A&&... items) {
  const int s = listio::readl(unit, std::forward<A>(items)...);
  if (s != 0) read_failed(what, s);
}

void open_old(int unit) {
  file_units::open_spec s;
  s.status = "old";
  s.action = "read";
  const int st = file_units::open(unit, s);
  if (st != 0)
    errore("swirlloc",
           "cannot open fort." + std::to_string(unit) + ": " + file_units::iostat_message(st), 1);
}

void open_new(int unit) {
  file_units::open_spec s;
  s.status = "replace";
  s.action = "write";
  const int st = file_units::open(unit, s);
  if (st != 0)
    errore("swirlloc",
           "cannot open fort." + std::to_string(unit) + ": " + file_units::iostat_message(st), 1);
}

// The run parameters are taken as read; the dynamics divides by the mass and by
// 2 dyn_step + friction, so neither may be 0.
void check_parameters(const parameters& p) {
  if (p.search_mode == 1) return;
  if (p.fict_mass == 0.0)
    errore("swirlloc", "fict_mass (record 2 of the run parameters) must not be 0", 1);
  if (2.0 * p.dyn_step + p.friction == 0.0)
    errore("swirlloc", "2 dyn_step + friction (record 2 of the run parameters) must not be 0", 1);
}

}  // namespace

int run_swirlloc(int input) {
  parameters p;
  read_list(input, "the run parameters (record 1)", p.search_mode, p.search_step, p.search_step_max,
            p.search_iter_max, p.cg_start);
  read_list(input, "the run parameters (record 2)", p.fict_mass, p.dyn_step, p.friction,
            p.adapt_friction, p.dyn_steps, p.conv_tolerance);
  read_list(input, "the run parameters (record 3)", p.read_rotation);
  check_parameters(p);

  open_old(overlap_unit);
  int nstate = 0, ndir = 0, nspin = 0, unused = 0;
  directions d;
  int s = edit::readf(overlap_unit, "(i5,2i2,i3,f9.5)", nstate, ndir, nspin, unused, d.alat);
  if (s != 0) read_failed("fort.38 (header)", s);
  // A negative count holds nothing: its loops run zero times.
  nstate = std::max(nstate, 0);
  ndir = std::max(ndir, 0);
  if (nspin != 1 && nspin != 2) errore("swirlloc", "fort.38: nspin must be 1 or 2", 1);
  int nup = nstate;
  if (nspin == 2) {
    s = edit::readf(overlap_unit, "(i5)", nup);
    if (s != 0) read_failed("fort.38 (spin-up count)", s);
    if (nup < 0 || nup > nstate)
      errore("swirlloc", "fort.38: spin-up count outside 0 to the number of states", 1);
  }
  for (int k = 0; k < 3; ++k) {
    double a1 = 0, a2 = 0, a3 = 0;
    read_list(overlap_unit, "fort.38 (cell vectors)", a1, a2, a3);
  }
  vec3* const b[3] = {&d.b1, &d.b2, &d.b3};
  for (int k = 0; k < 3; ++k) {
    vec3& v = *b[k];
    read_list(overlap_unit, "fort.38 (reciprocal vectors)", v[0], v[1], v[2]);
  }
  d.wfg.resize(ndir);
  d.weight.resize(ndir);
  for (int w = 0; w < ndir; ++w)
    read_list(overlap_unit, "fort.38 (directions)", d.wfg[w][0], d.wfg[w][1], d.wfg[w][2],
              d.weight[w]);
  const std::size_t n = static_cast<std::size_t>(nstate);
  // The header's counts are trusted: an allocation they make impossible ends through the
  // program's allocation failure, a file shorter than they say in the read of its first missing
  // record. The storage is not touched before it is read.
  const auto overlap_store =
      std::make_unique_for_overwrite<double[]>(2 * static_cast<std::size_t>(ndir) * n * n);
  cplx* const overlap = reinterpret_cast<cplx*>(overlap_store.get());
  for (int w = 0; w < ndir; ++w)
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        read_list(overlap_unit, "fort.38 (overlaps)", overlap[w + ndir * (i + n * j)]);
  file_units::close(overlap_unit);

  std::vector<double> rotation(n * n, 0.0);
  if (p.read_rotation) {
    open_old(rotation_unit);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        read_list(rotation_unit, "fort.39 (rotation)", rotation[i + n * j]);
      }
    file_units::close(rotation_unit);
  } else {
    for (std::size_t i = 0; i < n; ++i) rotation[i + n * i] = 1.0;
  }

  // fort.51 holds the average spreads of the damped dynamics; the search writes none and leaves
  // the file alone.
  const bool dynamics = p.search_mode != 1;
  open_new(24);
  open_new(26);
  if (dynamics) open_new(51);
  const units io{6, 24, 26, dynamics ? 51 : -1};
  auto run_block = [&](int m, int off) {
    const std::size_t mm = static_cast<std::size_t>(m);
    std::vector<cplx> o(static_cast<std::size_t>(ndir) * mm * mm);
    std::vector<double> u(mm * mm);
    for (std::size_t j = 0; j < mm; ++j)
      for (std::size_t i = 0; i < mm; ++i) {
        for (int w = 0; w < ndir; ++w)
          o[w + ndir * (i + mm * j)] = overlap[w + ndir * ((off + i) + n * (off + j))];
        u[i + mm * j] = rotation[(off + i) + n * (off + j)];
      }
    const bool ok = p.search_mode == 1 ? searchwf(m, o, u, d, p, io) : ddyn(m, o, u, d, p, io);
    if (!ok) {
      // A plain stop: the damped dynamics has written its line on the report, the search
      // writes its stop message on standard error. The status is not 0: fort.39 is not written.
      if (p.search_mode == 1) edit::writef(0, "(a)", "failed to diagonalize W!");
      plain_stop(p.search_mode == 1 ? "searchwf" : "ddyn", "failed to diagonalize W!");
    }
    for (std::size_t j = 0; j < mm; ++j)
      for (std::size_t i = 0; i < mm; ++i) rotation[(off + i) + n * (off + j)] = u[i + mm * j];
  };
  if (nspin == 1) {
    run_block(nstate, 0);
  } else {
    listio::writel(24, "spin up:");
    run_block(nup, 0);
    listio::writel(24, "spin down:");
    run_block(nstate - nup, nup);
  }
  file_units::close(24);
  file_units::close(26);
  if (dynamics) file_units::close(51);

  open_new(rotation_unit);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) listio::writel(rotation_unit, rotation[i + n * j]);
  file_units::close(rotation_unit);
  file_units::flush(6);
  return 0;
}

}  // namespace sorvane::swirlloc
