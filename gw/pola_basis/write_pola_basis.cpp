/*
 * Turns basis vectors stored as plane wave coefficients into real-space records, one per vector.
 * The records are first loaded together into one array and weighted by a factor per plane wave.
 * They are then transformed two at a time and written in the order of their index. Each process
 * holds its own plane waves and grid points, so the transforms must be entered by all of them with
 * the same numpw.
 */
#include "gw/pola_basis/write_pola_basis.hpp"

#include <algorithm>
#include <complex>
#include <filesystem>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/pola_basis/wannier_uterms.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::wannier_gw {

void write_pola_basis(int numpw, bool simple) {
  namespace kb = kpoint_basis;
  const std::string routine = "write_pola_basis";
  const int npw = kb::npw;
  const int nnr = fft_base::dfft_dense.nnr, nnrs = fft_base::dffts.nnr;
  // The real-space buffers and the file records are sized by the dense grid, so smooth-grid values
  // fit only when nnrs <= nnr.
  if (nnrs > nnr) errore(routine, "the smooth grid holds more points than the dense grid", 1);

  // The factor of each wave plane wave.
  farray<double, 1> fac(std::max(npw, 1));
  // The plain form keeps these ones, so the weighting loop below serves both forms.
  fac.fill(1.0);
  if (!simple)
    for (int ig = 1; ig <= npw; ++ig)
      fac(ig) = options.l_truncated_coulomb
                    ? truncated_coulomb_factor(gvect::gg(kb::igk(ig))) / cell_base::omega
                    : vg_q(ig);

  // The whole basis on the wave plane waves, weighted.
  farray<cplx, 2> basis_g(std::max(npw, 1), std::max(numpw, 1));
  basis_g.fill(cplx{});
  farray<cplx, 1> record(basis_record_words() / 2);
  const int basis_unit = open_basis_file();
  for (int k = 1; k <= numpw; ++k) {
    read_basis_record(basis_unit, k, record.view());
    fview<cplx, 1> column = basis_g.column(k);
    basis_record_to_wave(record.view(), column);
    for (int ig = 1; ig <= npw; ++ig) column(ig) *= fac(ig);
  }
  file_units::close(basis_unit);

  // Rewritten from record 1: records of an earlier, larger basis must not survive.
  const std::string extension = simple ? "basis2simple" : "basis2full";
  std::error_code ec;
  std::filesystem::remove(std::string(trim_trailing(io_files::tmp_dir)) +
                              std::string(trim_trailing(io_files::prefix)) + "." + extension +
                              io_files::proc_suffix,
                          ec);
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, extension, std::max(nnr, 1), exists);
  farray<double, 1> ra(std::max(nnr, 1)), rb(std::max(nnr, 1));
  // The zeros are set once for all pairs: points the transform does not fill keep them in every
  // record.
  ra.fill(0.0);
  rb.fill(0.0);
  int r = 0;
  // With numpw = 5 the passes handle vectors 1 and 2, 3 and 4, then 5 alone, while r runs from 1
  // to 5.
  for (int k = 1; k <= numpw; k += 2) {
    const bool pair = k < numpw;
    // An odd last vector has no partner, so null pointers take its place and rb, which still holds
    // older values, is not written.
    vectors_to_real(&basis_g(1, k), pair ? &basis_g(1, k + 1) : nullptr, ra.data(),
                    pair ? rb.data() : nullptr);
    io_files::davcio(ra, std::max(nnr, 1), unit, ++r, 1);
    if (pair) io_files::davcio(rb, std::max(nnr, 1), unit, ++r, 1);
  }
  file_units::close(unit);
}

}  // namespace sorvane::wannier_gw
