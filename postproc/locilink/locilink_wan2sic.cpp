// The wannier2sic mode of locilink: Wannier functions in plane waves from a table of rotations
// of the first bands, one direct-access record per selected k point.
#include <algorithm>
#include <complex>
#include <span>
#include <string>
#include <vector>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/locilink/locilink.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace ls = locilink_state;

namespace {

using cplx = std::complex<double>;

// rotation(i, j, k) from the text file: one complex value per line for i (outer), j, k (inner),
// each followed by kpb_count lines that are skipped. Read on the I/O process; a missing file is
// created empty, so that only a table with values to read fails on it.
int read_rotations(const std::string& name, farray<cplx, 3>& rotation, std::string& problem) {
  const int unit = find_free_unit();
  int ios = file_units::open(unit, {.file = name, .status = "unknown", .form = "formatted"});
  if (ios != 0) {
    problem = "cannot open " + name + ": " + file_units::iostat_message(ios);
    return ios;
  }
  const int n = ls::wann_count, nk = static_cast<int>(rotation.extent(3));
  long line = 0;
  std::string skipped;
  for (int i = 1; i <= n && ios == 0; ++i)
    for (int j = 1; j <= n && ios == 0; ++j)
      for (int k = 1; k <= nk && ios == 0; ++k) {
        ++line;
        ios = listio::readl(unit, rotation(i, j, k));
        if (ios != 0) {
          problem = name + ", line " + std::to_string(line) + " (rotation(" + std::to_string(i) +
                    "," + std::to_string(j) + "," + std::to_string(k) +
                    ")): " + file_units::iostat_message(ios);
          break;
        }
        for (int s = 0; s < ls::kpb_count && ios == 0; ++s) {
          ++line;
          ios = file_units::read_line(unit, skipped);
          if (ios != 0)
            problem =
                name + ", line " + std::to_string(line) + ": " + file_units::iostat_message(ios);
        }
      }
  file_units::close(unit);
  return ios;
}

}  // namespace

void wan2sic() {
  namespace kps = kpoint_set;
  const bool root = io_roles.image_io;
  const int out = io_roles.out_unit;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, nkstot = kps::nkstot;
  const int n = ls::wann_count;
  if (noncollin_module::noncolin) errore("wan2sic", "noncollinear runs not implemented", 1);
  if (n > nbnd)
    errore("wan2sic",
           "wann_count = " + std::to_string(n) + " exceeds the " + std::to_string(nbnd) +
               " bands of the run",
           n);

  // The rotations, read once and shared.
  const std::string name = std::string(trim_trailing(ls::seedname)) + ".dat";
  farray<cplx, 3> rotation(n, n, std::max(nkstot, 1));
  int ios = 0;
  std::string problem;
  if (root) {
    edit::writef(out, "(a)", " wannier plot ");
    ios = read_rotations(name, rotation, problem);
  }
  mp::mp_bcast(ios, io_roles.image_io_rank, mp_images::image_comm);
  mp::mp_bcast(problem, io_roles.image_io_rank, mp_images::image_comm);
  if (ios != 0) errore("wan2sic", "reading " + problem, std::abs(ios));
  mp::mp_bcast(rotation, io_roles.image_io_rank, mp_images::image_comm);

  openfil_pp({.nbnd = nbnd, .npwx = npwx, .npol = 1, .natomwfc = band_set::natomwfc, .nwfcU = 0});
  // The Wannier functions of every process's plane waves: prefix.wan2sic + the process suffix
  // in the scratch directory, record = run k index.
  constexpr int unit = 31;
  const long nword = long(npwx) * n;
  // Without Wannier functions the records are empty: the file is opened (one-word records, the
  // least a direct-access file takes) and nothing is written to it.
  buffers::open_buffer(unit, "wan2sic", std::max(nword, 1L), 1);

  farray<cplx, 2> wf(npwx, n);
  farray<double, 1> gk(npwx);
  auto& evc = wavefunctions_module::evc;
  if (!evc.allocated() || evc.extent(1) < npwx || evc.extent(2) < nbnd)
    evc = farray<cplx, 2>(npwx, nbnd);
  const cplx zero(0.0);
  for (int ik = 1; ik <= ls::iknum; ++ik) {
    const int irun = ik + ls::k_first - 1;
    locilink_detail::read_bands(irun, evc);
    int npw = 0;
    gk_sort(std::span<const double, 3>(&kps::xk(1, irun), 3), gvect::ngm, gvect::g.view(),
            gvecw::gcut_wave, npw, kps::igk_k.column(irun), gk.view());
    if (root) listio::writel(out, "npw ", npw);
    // W(:, m) = sum_n rotation(m, n, ik) psi_n over the first n bands, each term traced.
    wf.fill(zero);
    for (int m = 1; m <= n; ++m)
      for (int g = 1; g <= npw; ++g)
        for (int b = 1; b <= n; ++b) {
          wf(g, m) += rotation(m, b, ik) * evc(g, b);
          if (root) listio::writel(out, g, m, b, ik, wf(g, m), rotation(m, b, ik), evc(g, b));
        }
    if (nword > 0)
      buffers::save_buffer(std::span<const cplx>(wf.data(), static_cast<std::size_t>(nword)), nword,
                           unit, irun);
  }
  buffers::close_buffer(unit, "keep");
  if (root) edit::writef(out, "(a)", " dealloc u ");
  if (root) edit::writef(out, "(a)", " dealloc orbital ");
}

}  // namespace sorvane
