#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fft/fft_base.hpp"
#include "phonon/driver/allocate_phq.hpp"
#include "phonon_tools/cubrix/d3_setup.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

namespace dc = d3com;
constexpr int in_unit = 5;
constexpr std::string_view routine = "d3_readin";

bool on_root() { return mp_world::world_rank == mp_world::world_root; }

template <class V>
void bcast(V& v) {
  mp::mp_bcast(v, mp_world::world_root, mp_world::run_comm);
}

void fatal(std::string_view message, int code = 1) { errore(routine, message, code); }

// A read status of the root, shared: every process stops together on a failed read.
void check_read(int ios, std::string_view message) {
  bcast(ios);
  if (ios != 0) fatal(message, std::abs(ios));
}

std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }

// A name into its 256-character buffer; a longer one is refused, never cut (a cut name would
// point at another file).
std::string fitted(std::string_view value, std::string_view what) {
  const std::string_view t = trim_trailing(value);
  if (t.size() > dc::name_len) fatal(std::string(what) + " is longer than 256 characters");
  return fixed_text(t, dc::name_len);
}

}  // namespace

void bcast_d3_input() {
  bcast(dc::lgamma), bcast(dc::wraux), bcast(dc::recv), bcast(dc::testflag);
  bcast(dc::iverbosity), bcast(dc::testint), bcast(dc::q0mode_todo), bcast(dc::istop);
  bcast(ions_base::amass), bcast(dc::xq), bcast(dc::ethr_ph), bcast(dc::testreal);
  bcast(dc::title), bcast(dc::fildyn), bcast(dc::fildrho), bcast(dc::fild0rho);
  bcast(io_files::tmp_dir), bcast(io_files::prefix);
}

void d3_readin() {
  const int o = io_roles.out_unit;
  int ios = 0;

  // 1. The title.
  if (on_root()) {
    input_from_file();
    std::string line;
    ios = edit::readf(in_unit, "(A)", line);
    dc::title = fixed_text(line, dc::title_len);
  }
  check_read(ios, "reading title ");

  // 2. Defaults and the namelist.
  std::string outdir, prefix = "tarvel", fildyn = "d3dyn", fildrho, fild0rho;
  dc::ethr_ph = 1.0e-5;
  dc::iverbosity = 0;
  dc::q0mode_todo.fill(0);
  dc::wraux = dc::recv = false;
  dc::istop = 0;
  dc::testflag.fill(false);
  dc::testint.fill(0);
  dc::testreal.fill(0.0);
  std::string message;
  if (on_root()) {
    const char* env = std::getenv("SORVANE_TMPDIR");
    outdir = env ? std::string(trim_spaces(env)) : std::string();
    if (outdir.empty()) outdir = "./";
    namelist::group g("inputph");
    g.add("ethr_ph", dc::ethr_ph);
    g.add("amass", fview<double, 1>(ions_base::amass.data(), {1, ions_base::ntypx}));
    g.add("iverbosity", dc::iverbosity);
    g.add("outdir", outdir);
    g.add("prefix", prefix);
    g.add("fildyn", fildyn);
    g.add("fildrho", fildrho);
    g.add("fild0rho", fild0rho);
    g.add("q0mode_todo", dc::q0mode_todo);
    g.add("wraux", dc::wraux);
    g.add("recv", dc::recv);
    g.add("istop", dc::istop);
    g.add("testflag", dc::testflag);
    g.add("testint", dc::testint);
    g.add("testreal", dc::testreal);
    const namelist::result r = namelist::read(in_unit, g);
    ios = r.iostat;
    message = r.message;
  }
  bcast(ios);
  if (ios != 0) {
    if (on_root() && !message.empty()) edit::writef(o, "(5x,a)", message);
    fatal("reading inputph namelist", std::abs(ios));
  }

  // 3. q, and the scratch directory.
  if (on_root()) {
    ios = listio::readl(in_unit, dc::xq[0], dc::xq[1], dc::xq[2]);
    dc::lgamma = dc::xq[0] == 0.0 && dc::xq[1] == 0.0 && dc::xq[2] == 0.0;
    if (ios == 0) {
      io_files::prefix = fitted(prefix, "prefix");
      io_files::tmp_dir = fitted(trimcheck(trim_spaces(outdir)), "outdir");
      dc::fildyn = fitted(fildyn, "fildyn");
      dc::fildrho = fitted(fildrho, "fildrho");
      dc::fild0rho = fitted(fild0rho, "fild0rho");
    }
  }
  check_read(ios, "reading xq");

  // 4-5. Every process the same input, and its checks.
  bcast_d3_input();
  if (dc::ethr_ph <= 0.0) errore(" d3_readin", " Wrong ethr_ph ", 1);
  if (dc::iverbosity != 0 && dc::iverbosity != 1) fatal(" Wrong iverbosity ");
  if (trim_trailing(dc::fildrho).empty()) fatal(" Wrong fildrho ");
  if (trim_trailing(dc::fild0rho).empty()) fatal(" Wrong fild0rho ");

  // 6. The ground state of q lies in the "_ph0/" directory of vibrax; a name that does not fit
  // is an error (a cut one would name another directory).
  if (!dc::lgamma) {
    const std::string dir = tr(io_files::tmp_dir) + "_ph0/";
    if (dir.size() > dc::name_len)
      fatal("the scratch directory " + dir + " is longer than 256 characters");
    io_files::tmp_dir = fixed_text(dir, dc::name_len);
  }

  // 7-8. The saved ground state; at q not zero each pool holds whole (k, k+q) pairs.
  mp_pools::kunit = dc::lgamma ? 1 : 2;
  refuse_output_in_save(dc::fildyn, "d3_readin");
  read_file();
  dc::nkpair = dc::lgamma ? kpoint_set::nks : kpoint_set::nks / 2;

  // 9. What this program does not handle.
  if (spin_layout::lsda) fatal("lsda not implemented");
  if (uspp::okvan) fatal("US not implemented");
  if (noncollin_module::noncolin) fatal("cubrix is not working in the noncolinear case");
  if (fft_base::dffts.ntg > 1) fft_base::dffts.use_tg = false;
  if (mp_bands::nbgrp > 1) fatal("band parallelization not available");

  // 10-12. Atoms, masses, k pairs and modes.
  allocate_part(ions_base::nat);
  for (int it = 1; it <= ions_base::nsp; ++it)
    if (ions_base::amass[it - 1] <= 0.0) fatal("Wrong masses", it);
  if (!dc::lgamma && kpoint_set::nks % 2 != 0) fatal("k-points are odd", kpoint_set::nks);
  const int nmodes = 3 * ions_base::nat;
  if (nmodes > dc::q0mode_size) fatal("wrong dimension of q0mode variable");
  for (int i = 1; i <= nmodes; ++i)
    if (dc::q0mode_todo(i) > nmodes) fatal(" wrong  q0mode_todo ", 1);
  // A later entry in use (up to the first that is not positive) selects nothing of the crystal
  // when it exceeds the modes, but must stay inside q0mode.
  for (int i = nmodes + 1; i <= dc::q0mode_size && dc::q0mode_todo(i) > 0; ++i)
    if (dc::q0mode_todo(i) > dc::q0mode_size) fatal(" wrong  q0mode_todo ", 1);
}

}  // namespace sorvane
