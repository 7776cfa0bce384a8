// vibragrad's set-up after the saved ground state is loaded: the total local potential, the
// response work arrays, the tables, the local exchange-correlation kernel and the gradient
// coefficients, and the bands, plane waves and projectors of the single k point.
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon_tools/vibragrad/vibragrad_common.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"
#include "xc/xc_local.hpp"

namespace sorvane::vibragrad {

namespace {
namespace cg = cg_common;
using cplx = std::complex<double>;
// Densities of smaller magnitude count as zero. The local exchange kernel grows as the density to
// the power -2/3, so it must not be evaluated at vanishing density.
constexpr double density_threshold = 1.0e-30;
}  // namespace

// Fills cg::dmuxc point by point at the valence plus core density, so cg_setup has to allocate the
// array first. A negative density is handled by odd extension: at t = -0.01 the result is
// -dmxc(0.01). Where no core density is allocated, the valence part stands alone.
void cg_set_dmuxc() {
  const auto& rho = scf_state::rho.r_space;
  const auto& core = local_potential::rho_core;
  const int nrxx = fft_base::dfft_dense.nnr;
  for (int r = 1; r <= nrxx; ++r) {
    const double t = rho(r, 1) + (core.allocated() ? core(r) : 0.0);
    if (t > density_threshold)
      cg::dmuxc(r) = dmxc(t);
    else if (t < -density_threshold)
      cg::dmuxc(r) = -dmxc(-t);
    else
      cg::dmuxc(r) = 0.0;
  }
}

// Expects the ground state loaded by cg_readin. The steps build on each other: the work arrays
// exist before the kernel is written into them, and the plane-wave list is ready before the
// kinetic energies and projectors that use it.
void cg_setup() {
  start_clock("cg_setup");
  const int nrxx = fft_base::dfft_dense.nnr, nspin = spin_layout::nspin;
  const int npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;

  // 1. The total local potential.
  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), nrxx, nspin,
          gvecs::smooth_differs);

  // 2. The work arrays.
  const auto fresh = [](auto& a, const char* name, auto... extents) {
    // An array that is already allocated means the set-up ran before, and that is an error. New
    // arrays start at zero.
    if (a.allocated()) errore("cg_setup", std::string(name) + " already allocated", 1);
    a.allocate(extents...);
    a.fill({});
  };
  fresh(cg::dmuxc, "dmuxc", nrxx);
  fresh(cg::dvpsi, "dvpsi", npwx, nbnd);
  fresh(cg::dpsi, "dpsi", npwx, nbnd);
  fresh(cg::auxr, "auxr", nrxx);
  fresh(cg::aux2, "aux2", nrxx);
  fresh(cg::aux3, "aux3", nrxx);
  // Both restart files use this unit, one after the other, so each stage must close it before the
  // next opens it.
  cg::restart_unit = 88;
  // Counts real words, two per complex coefficient: npwx = 1000 and nbnd = 4 give 8000. The nword
  // used below counts complex numbers, 4000 in the same case. Both products are formed in long to
  // avoid int overflow.
  cg::wfc_record_words = 2L * npwx * nbnd;

  // 3-5. Structure factors, the pseudopotential tables, the screened coefficients.
  struc_fact(ions_base::nat, ions_base::tau.view(), ions_base::nsp, ions_base::ityp.view(),
             gvect::ngm, gvect::g.view(), cell_base::bg.view(), fft_base::dfft_dense.nr1,
             fft_base::dfft_dense.nr2, fft_base::dfft_dense.nr3, local_potential::strf.view(),
             gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view());
  // Reset first, then set if at least one species has a core correction.
  cg::nlcc_any = false;
  for (int it = 1; it <= ions_base::nsp; ++it)
    cg::nlcc_any = cg::nlcc_any || uspp_param::upf(it).core_correction;
  init_vloc();
  init_us_1();
  newd();

  // 6. The local kernel at the total density.
  cg_set_dmuxc();

  // 7. The gradient coefficients (nothing for a local functional).
  cg_setupdgc();

  // 8. The bands of the single k point, from the work buffer the loader wrote.
  auto& wfc = work_buffers::wfc;
  // Existence is checked first, so a missing file is reported by its name before the buffer is
  // opened.
  bool exists = false;
  io_files::diropn(wfc.unit, wfc.extension, -1, exists);
  if (!exists)
    errore(
        "main",
        "file " + std::string(trim_trailing(io_files::prefix)) + "." + wfc.extension + " not found",
        1);
  const long nword = static_cast<long>(npwx) * nbnd;
  // All bands form a single record of nword complex numbers, read back below as record 1.
  buffers::open_buffer(wfc.unit, wfc.extension, nword, 1, nullptr,
                       trim_trailing(io_files::tmp_dir));
  auto& evc = wavefunctions_module::evc;
  // Reallocated only if the shape differs, since the read below fills exactly npwx times nbnd
  // contiguous elements.
  if (!evc.allocated() || evc.extent(1) != npwx || evc.extent(2) != nbnd) evc.allocate(npwx, nbnd);
  buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, wfc.unit, 1);
  // The file is kept, so the saved bands remain on disk.
  buffers::close_buffer(wfc.unit, "keep");

  // 9. Plane waves, kinetic energies and projectors of the k point.
  const std::array<double, 3> xk{kpoint_set::xk(1, 1), kpoint_set::xk(2, 1), kpoint_set::xk(3, 1)};
  if (!kpoint_basis::igk.allocated() || kpoint_basis::igk.extent(1) != npwx)
    kpoint_basis::igk.allocate(npwx);
  if (!kpoint_basis::g2kin.allocated() || kpoint_basis::g2kin.extent(1) != npwx)
    kpoint_basis::g2kin.allocate(npwx);
  farray<double, 1> gk(npwx);
  int npw = 0;
  // Sets npw and the index list igk; everything below depends on both. gk is scratch and is
  // dropped on return.
  gk_sort(std::span<const double, 3>(xk), gvect::ngm, gvect::g.view(), gvecw::gcut_wave, npw,
          kpoint_basis::igk.view(), gk.view());
  kpoint_basis::npw = npw;
  kpoint_basis::current_kpoint = 1;
  // Kinetic energy is |k+G|^2 times tpiba2, in the order of igk. With k = 0 and G = (1,1,0), s is
  // 2 and the entry is 2 tpiba2.
  for (int ig = 1; ig <= npw; ++ig) {
    double s = 0.0;
    for (int i = 1; i <= 3; ++i) {
      const double q = xk[i - 1] + gvect::g(i, kpoint_basis::igk(ig));
      s += q * q;
    }
    kpoint_basis::g2kin(ig) = s * cell_base::tpiba2;
  }
  // The k-point tables must agree with the list just built, so the count is stored here and the
  // indices are copied where igk_k exists.
  kpoint_set::ngk(1) = npw;
  if (kpoint_set::igk_k.allocated())
    for (int ig = 1; ig <= npw; ++ig) kpoint_set::igk_k(ig, 1) = kpoint_basis::igk(ig);
  // Skipped without projectors, when there is nothing to fill in vkb.
  if (uspp::nkb > 0)
    init_us_2(npw, kpoint_basis::igk.view(), std::span<const double, 3>(xk), uspp::vkb.view());
  stop_clock("cg_setup");
}

}  // namespace sorvane::vibragrad
