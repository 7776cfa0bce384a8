/*
 * Transforms each stored band from plane-wave coefficients to real-space values on the smooth FFT
 * grid and writes it as one record. gridspill_main loads the run, opens the output file on the I/O
 * process, and then for each k point reads the bands, places one band's coefficients on the local
 * part of the grid, transforms them, gathers the parts and writes. The processes share the
 * transform and the gather, so all of them run the loops, while the I/O process alone writes.
 */
#include "postproc/exporters/gridspill.hpp"

#include <complex>
#include <cstdlib>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::gridspill {

using cplx = std::complex<double>;

// The 2L comes first so that the product is formed in long. A 48 x 48 x 48 grid with one component
// gives 2 * 110592 = 221184 words, or 1769472 bytes.
long record_words(int nr1x, int nr2x, int nr3x, int ncomp) {
  return 2L * nr1x * nr2x * nr3x * ncomp;
}

void gridspill_main() {
  mp_global::mp_startup();
  environment::environment_start("GRIDSPILL");
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;

  input in;
  in.outdir = tool_outdir();
  // The loop below runs over all nkstot k points with local arrays, which works when one pool
  // holds them all.
  if (mp_pools::npool > 1) errore("bands", "pools not implemented", mp_pools::npool);

  int ios = 0;
  if (io) {
    input_from_file();
    namelist::group g("inputpp");
    g.add("outdir", in.outdir).add("prefix", in.prefix);
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(out, "(5x,a)", r.message);
    errore("GRIDSPILL", "reading inputpp namelist", std::abs(ios));
    io_files::tmp_dir = fixed_text(trimcheck(in.outdir), io_files::name_length);
  }
  mp::mp_bcast(ios, root, comm);
  if (ios != 0) errore("GRIDSPILL", "reading inputpp namelist", std::abs(ios));
  mp::mp_bcast(io_files::tmp_dir, root, comm);
  mp::mp_bcast(in.prefix, root, comm);
  io_files::prefix = fixed_text(trim_trailing(in.prefix), io_files::name_length);

  read_file();
  require_readable_wavefunctions("GRIDSPILL");
  openfil_pp({.nbnd = band_set::nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc});

  const auto& d = fft_base::dffts;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, nkstot = kpoint_set::nkstot;
  const int ncomp = noncollin_module::npol;
  const long whole = static_cast<long>(d.nr1x) * d.nr2x * d.nr3x;
  const long R = record_words(d.nr1x, d.nr2x, d.nr3x, ncomp);
  const std::string filename = fixed_text("wfc_r", 256);
  if (io) {
    listio::writel(out, "filename=", filename);
    listio::writel(out, d.nnr, npwx);
    // R counts 8-byte words, hence the factor 8; the k-space figure uses 16 bytes per complex
    // coefficient.
    listio::writel(out, "length of wfc in real space/per band", static_cast<long>(nkstot) * R * 8);
    listio::writel(out, "length of wfc in k space", static_cast<long>(nbnd) * npwx * nkstot * 16);
  }
  constexpr int unit = 877;
  if (io) {
    bool exists = false;
    io_files::diropn(unit, "wfc_r", static_cast<int>(R), exists);
  }

  std::vector<cplx> evc(static_cast<std::size_t>(std::max(pp_wfc::wfc_record_length, 1L)));
  std::vector<cplx> local(static_cast<std::size_t>(std::max(d.nnr, 1)) * ncomp);
  std::vector<cplx> grid(static_cast<std::size_t>(whole) * ncomp);
  std::vector<double> gk(static_cast<std::size_t>(std::max(npwx, 1)));
  for (int ik = 1; ik <= nkstot; ++ik) {
    const int npw = read_pp_kpoint(ik, fview<double, 1>(gk.data(), fbounds(npwx)), evc);
    for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
      // Bands lie npwx * ncomp apart, whatever npw is: with npwx = 1000 and two components band 3
      // starts at offset 4000.
      const cplx* band = evc.data() + static_cast<std::size_t>(ibnd - 1) * npwx * ncomp;
      for (int j = 0; j < ncomp; ++j) {
        const std::span<cplx> psic(local.data() + static_cast<std::size_t>(j) * d.nnr,
                                   static_cast<std::size_t>(d.nnr));
        // The buffer still holds the previous band in real space, and grid points outside the
        // plane-wave sphere must be zero before the transform.
        std::fill(psic.begin(), psic.end(), cplx{});
        // The second component starts npwx entries in, not npw. nls gives 1-based grid positions,
        // hence the - 1.
        for (int n = 1; n <= npw; ++n)
          psic[gvecs::nls(kpoint_set::igk_k(n, ik)) - 1] = band[j * npwx + n - 1];
        invfft_x("Wave", psic, d);
      }
      std::fill(grid.begin(), grid.end(), cplx{});
      for (int j = 0; j < ncomp; ++j)
        scatter_mod::gather_complex_grid(
            d,
            std::span<const cplx>(local.data() + static_cast<std::size_t>(j) * d.nnr,
                                  static_cast<std::size_t>(d.nnr)),
            std::span<cplx>(grid.data() + static_cast<std::size_t>(j) * whole,
                            static_cast<std::size_t>(whole)));
      // With nbnd = 8, band 3 of k point 2 goes to record 11.
      if (io)
        io_files::davcio(std::span<cplx>(grid), static_cast<int>(R), unit, (ik - 1) * nbnd + ibnd,
                         +1);
    }
  }
  if (io) file_units::close(unit, "keep");

  environment::environment_end("GRIDSPILL");
  stop_pp();
}

}  // namespace sorvane::gridspill
