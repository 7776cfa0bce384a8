/*
 * Projects products of two valence states on the polarizability basis, for the states above
 * num_nbndv_min paired with all valence states, and writes them with the occupations to one file.
 * The basis and the states are first brought to the custom grid; each product is then formed on
 * the points, transformed back and overlapped with the basis. The transforms and sums run on all
 * processes, while the file exists only on the I/O process, so the order of the loops is also the
 * order of the records.
 */
#include "gw/lanczos/pola_partial.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/lanczos/lanczos_basis_tools.hpp"
#include "gw/lanczos/pola_basis_lanczos.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::wannier_gw {

using namespace lanczos_tools;

void pola_partial(int numpw, int ispin) {
  constexpr const char* routine = "pola_partial";
  namespace kb = kpoint_basis;
  if (numpw < 0) errore(routine, "the polarizability basis has a negative size", 1);
  if (ispin < 1 || ispin > options.num_nbndv.extent(1))
    errore(routine, "spin index out of range", std::abs(ispin) + 1);
  const int nv = options.num_nbndv(ispin), nmin = options.num_nbndv_min(ispin);
  if (nmin < 0)
    errore(routine,
           "num_nbndv_min(" + std::to_string(ispin) + ") = " + std::to_string(nmin) +
               " must not be negative",
           1);
  // Both the wavefunctions and the weights must cover nv bands, since both are indexed up to nv
  // below.
  if (wavefunctions_module::evc.extent(2) < nv || band_set::wg.extent(1) < nv ||
      band_set::wg.extent(2) < ispin)
    errore(routine, "fewer bands loaded than the valence states", nv);
  check_wave_order(routine);
  // Printed in every run; the grid prints it itself with l_verbose.
  if (!options.l_verbose) gw_run::say("Call initialize_fft_custom");
  const int npw = kb::npw, ldg = std::max(npw, 1);
  custom_grid grid(options.dual_vt);
  const int npwt = grid.npwt, ldt = std::max(npwt, 1);
  const long nrxxt = grid.nrxxt, ldr = std::max(nrxxt, 1L);
  block basis_t(static_cast<std::size_t>(ldt) * numpw, cplx{});
  {
    // The copy on the wavefunction plane waves lives only until the basis is on the grid.
    const block w = read_polarizability_basis(numpw);
    grid.move(numpw, w.data(), ldg, basis_t.data(), ldt, true);
  }
  block evc_t(static_cast<std::size_t>(ldt) * std::max(nv, 1), cplx{});
  {
    const auto& evc = wavefunctions_module::evc;
    grid.move(nv, evc.data(), static_cast<int>(std::max<long>(evc.extent(1), 1)), evc_t.data(), ldt,
              true);
  }
  // The valence states on the grid's points, two per transform.
  matrix evc_r(static_cast<std::size_t>(ldr) * std::max(nv, 1), 0.0);
  for (int v = 0; v < nv; v += 2) {
    // With nv odd the last state is transformed alone, with null pointers for the missing partner.
    const bool pair = v + 1 < nv;
    grid.to_real(evc_t.data() + static_cast<std::size_t>(v) * ldt,
                 pair ? evc_t.data() + static_cast<std::size_t>(v + 1) * ldt : nullptr,
                 evc_r.data() + static_cast<std::size_t>(v) * ldr,
                 pair ? evc_r.data() + static_cast<std::size_t>(v + 1) * ldr : nullptr);
  }
  // Stays null on the other processes, which is how the loop knows not to write.
  std::unique_ptr<result_file> f;
  if (io_roles.run_io) {
    f = std::make_unique<result_file>(routine,
                                      std::string(trim_trailing(io_files::tmp_dir)) +
                                          std::string(trim_trailing(io_files::prefix)) +
                                          (ispin == 1 ? ".occ_mat" : ".occ_mat2"),
                                      false);
    f->write(nmin);
    f->write(nv);
    f->write(numpw);
    std::vector<double> occ(nv);
    // With one spin channel the weight covers both spins, so a wg of 2 is written as 1.
    const double scale = spin_layout::nspin == 1 ? 0.5 : 1.0;
    for (int v = 1; v <= nv; ++v) occ[v - 1] = band_set::wg(v, ispin) * scale;
    f->write(std::span<const double>(occ.data(), occ.size()));
  }
  std::vector<cplx> ft(ldt);
  std::vector<double> psi_psi_phi(numpw);
  // With nmin = 3 and nv = 5, v runs over 4 and 5 and w over 1 to 5, giving ten records. If nmin
  // >= nv the file ends after the occupations.
  for (int v = nmin + 1; v <= nv; ++v)
    for (int w = 1; w <= nv; ++w) {
      const double* a = evc_r.data() + static_cast<std::size_t>(v - 1) * ldr;
      const double* b = evc_r.data() + static_cast<std::size_t>(w - 1) * ldr;
      std::fill(grid.psic.begin(), grid.psic.end(), cplx{});
      // One product per transform here: the imaginary part is zero and no second output is asked
      // for.
      for (long r = 0; r < nrxxt; ++r) grid.psic[r] = cplx(a[r] * b[r], 0.0);
      grid.from_real_in_psic(ft.data(), nullptr);
      gamma_vectors::local_overlaps(npwt, numpw, 1, basis_t.data(), ldt, ft.data(), ldt,
                                    grid.gstart_t, psi_psi_phi.data(), numpw);
      // Each process has only its share of the plane waves, so all must join the sum before the
      // record is written.
      mp::mp_sum(psi_psi_phi, gw_run::world());
      if (f) f->write(std::span<const double>(psi_psi_phi.data(), psi_psi_phi.size()));
    }
  // Closes the file here, ahead of the final message, rather than at the end of the routine.
  f.reset();
  if (!options.l_verbose) gw_run::say("Call deallocate_fft_custom");
}

}  // namespace sorvane::wannier_gw
