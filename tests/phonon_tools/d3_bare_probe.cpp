// The third derivatives of cubrix's bare terms on a saved norm-conserving ground state at q = 0,
// on any process layout. The saved run is $PROBE_OUTDIR (ending in "/") with prefix
// $PROBE_PREFIX. With identity patterns at q = 0 and the modes shared over the pools as cubrix
// shares them:
//   d3vrho (the step itself: the "igk" records written by write_igk, the bands read back from
//   the run's "wfc" file) against central differences (delta = 1e-4 bohr) of the local and
//   non-local terms of the dynamical matrix (dynmat_us) with the bands and the density held
//   fixed; only blocks of one atom may be nonzero, the tensor is symmetric in its three indices,
//   d3dyn_aux1 is the term.
//   d0rhod2v and dqrhod2v (the steps, reading "igk", "wfc" and the response records) with the
//   ground-state density as the response density and the occupied bands as the response
//   wavefunctions ("dwf" records): their second-derivative matrix W is the local plus twice the
//   non-local dynamical matrix; each row nu of d0rhod2v gets W, dqrhod2v adds W to (a, nu, b)
//   and its conjugate to (a, b, nu).
// Figures, one line "PROBE <name> <value>" each: dev_vrho, size_vrho, offblock_vrho, perm_vrho,
// aux1_dev, dev_d0, dev_dq, size_d2v. The tensor is written with full precision to $PROBE_TENSOR by
// the I/O process.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/bare/dynmat0.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon_tools/cubrix/d3_files.hpp"
#include "phonon_tools/cubrix/d3_matrix_elements.hpp"
#include "phonon_tools/cubrix/d3_setup.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "phonon_tools/cubrix/d3vrho.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/phonon/phonon_probe.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace dc = d3com;
namespace ud = units_d3;

namespace {

using probe::env;
using probe::refresh_structure_factors;
using probe::report;

// The bands of k point ik of the pool in evc and its projectors in vkb.
void load_k(int ik) { probe::load_bands_and_projectors(ik); }

// becp1 = <beta|psi> and alphap(i) = <beta|d psi/d r_i> of the bands at every k of the pool.
void projections() { probe::projections(load_k); }

// The local and non-local dynamical matrix of the current positions (bands, density fixed).
farray<cplx, 2> bare_matrix() {
  refresh_structure_factors();
  projections();
  dynmat::dyn.fill(cplx{});
  dynmat_us();
  return dynmat::dyn;
}

// d(3 (na - 1) + a, j, k) = d phi(j, k) / d tau(a, na) by central differences.
farray<cplx, 3> differences() {
  const int nat = ions_base::nat, n = 3 * nat;
  const double delta = 1e-4;
  farray<cplx, 3> d(n, n, n);
  for (int na = 1; na <= nat; ++na)
    for (int a = 1; a <= 3; ++a) {
      const double t0 = ions_base::tau(a, na);
      ions_base::tau(a, na) = t0 + delta / cell_base::alat;
      const farray<cplx, 2> p = bare_matrix();
      ions_base::tau(a, na) = t0 - delta / cell_base::alat;
      const farray<cplx, 2> m = bare_matrix();
      ions_base::tau(a, na) = t0;
      for (int k = 1; k <= n; ++k)
        for (int j = 1; j <= n; ++j) d(3 * (na - 1) + a, j, k) = (p(j, k) - m(j, k)) / (2 * delta);
    }
  refresh_structure_factors();
  return d;
}

}  // namespace

int main() {
  probe::start();
  probe::load_saved_run("PROBE_OUTDIR", "PROBE_PREFIX");
  if (uspp::okvan) errore("d3_bare_probe", "norm-conserving runs only", 1);
  const int nat = ions_base::nat, n = 3 * nat, nks = kpoint_set::nks;

  // q = 0: the pairs are the pool's k points; identity patterns.
  probe::set_q_zero();
  setup_nbnd_occ();
  probe::set_identity_patterns(n);
  dynmat::dyn = farray<cplx, 2>(n, n);
  dc::lgamma = true;
  dc::xq = {0.0, 0.0, 0.0};
  dc::nkpair = nks;
  dc::nmodes = n;
  dc::u_q0 = &modes::u;
  dc::vkb_q0 = &uspp::vkb;
  dc::q0mode.fill(false);
  for (int m = 1; m <= n; ++m) dc::q0mode(m) = true;
  d3_mode_block(n, mp_pools::npool, mp_pools::pool_index, dc::mode_first, dc::mode_last);
  dc::d3dyn = farray<cplx, 3>(n, n, n);
  dc::d3dyn_aux1 = farray<cplx, 3>(n, n, n);

  // cubrix's work files of the bands and of the plane-wave lists.
  ud::lrwfc = 2 * band_set::nbnd * kpoint_basis::npwx;
  bool exists = false;
  io_files::diropn(ud::iuwfc, "wfc", ud::lrwfc, exists);
  if (!exists) errore("d3_bare_probe", "no wfc file", 1);
  io_files::seqopn(ud::iuigk, "igk", "unformatted", exists);
  write_igk();

  d3vrho();
  const farray<cplx, 3> t = dc::d3dyn;

  // d0rhod2v and dqrhod2v with rho as the density and the occupied bands as the responses.
  ud::lrdwf = ud::lrwfc;
  io_files::diropn(ud::iudwf, "dwf", ud::lrdwf, exists);
  ud::iudqwf = ud::iud0qwf = ud::iudwf;
  for (int ik = 1; ik <= nks; ++ik) {
    auto& evc = wavefunctions_module::evc;
    io_files::davcio(evc, ud::lrwfc, ud::iuwfc, ik, -1);
    for (int b = control_lr::nbnd_occ(ik) + 1; b <= band_set::nbnd; ++b)
      for (int ig = 1; ig <= kpoint_basis::npwx; ++ig) evc(ig, b) = 0.0;
    for (int m = 1; m <= n; ++m)
      io_files::davcio(evc, ud::lrdwf, ud::iudwf, (m - 1) * nks + ik, +1);
  }
  dc::vloc_q0_own = farray<double, 2>(std::max(gvect::ngm, 1), ions_base::nsp);
  eqv::vlocq = farray<double, 2>(std::max(gvect::ngm, 1), ions_base::nsp);
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      dc::vloc_q0_own(ig, nt) = eqv::vlocq(ig, nt) = local_potential::vloc(gvect::igtongl(ig), nt);
  dc::vloc_q0 = &dc::vloc_q0_own;
  farray<cplx, 1> drho(fft_base::dfft_dense.nnr);
  for (int r = 1; r <= fft_base::dfft_dense.nnr; ++r) drho(r) = scf_state::rho.r_space(r, 1);
  dc::d3dyn.fill(cplx{});
  for (int m = 1; m <= n; ++m) d0rhod2v(m, drho.view());
  const farray<cplx, 3> t0 = dc::d3dyn;
  dc::d3dyn.fill(cplx{});
  dqrhod2v(2, drho.view());
  const farray<cplx, 3> tq = dc::d3dyn;
  file_units::close(ud::iudwf, "DELETE");
  file_units::close(ud::iuigk, "DELETE");
  file_units::close(ud::iuwfc, "KEEP");
  // The differences read the bands through the ground-state buffer, as dynmat_us does.
  auto& wfc = work_buffers::wfc;
  buffers::open_buffer(wfc.unit, wfc.extension, wfc.nword, 1);
  const farray<cplx, 3> fd = differences();
  double dev = 0, size = 0, offblock = 0, perm = 0, aux1 = 0;
  for (int k = 1; k <= n; ++k)
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        dev = std::max(dev, std::abs(t(i, j, k) - fd(i, j, k)));
        size = std::max(size, std::abs(fd(i, j, k)));
        if ((i - 1) / 3 != (j - 1) / 3 || (i - 1) / 3 != (k - 1) / 3)
          offblock = std::max(offblock, std::abs(t(i, j, k)));
        perm = std::max({perm, std::abs(t(i, j, k) - t(j, i, k)), std::abs(t(i, j, k) - t(k, j, i)),
                         std::abs(t(i, j, k) - t(i, k, j))});
        aux1 = std::max(aux1, std::abs(dc::d3dyn_aux1(i, j, k) - t(i, j, k)));
      }
  report("dev_vrho", dev);
  report("size_vrho", size);
  report("offblock_vrho", offblock);
  report("perm_vrho", perm);
  report("aux1_dev", aux1);

  // W = local + 2 non-local dynamical matrix at the ground-state positions.
  const farray<cplx, 2> full = bare_matrix();
  qpoint::nksq = 0;
  const farray<cplx, 2> local = bare_matrix();
  qpoint::nksq = nks;
  double dev0 = 0, devq = 0, size2 = 0;
  farray<cplx, 2> w(n, n);
  for (int b = 1; b <= n; ++b)
    for (int a = 1; a <= n; ++a) {
      w(a, b) = local(a, b) + 2.0 * (full(a, b) - local(a, b));
      size2 = std::max(size2, std::abs(w(a, b)));
    }
  for (int z = 1; z <= n; ++z)
    for (int y = 1; y <= n; ++y)
      for (int x = 1; x <= n; ++x) {
        dev0 = std::max(dev0, std::abs(t0(x, y, z) - w(y, z)));
        // dqrhod2v(2): (a, 2, b) gets W(a, b), (a, b, 2) its conjugate.
        cplx e = 0.0;
        if (y == 2) e += w(x, z);
        if (z == 2) e += std::conj(w(x, y));
        devq = std::max(devq, std::abs(tq(x, y, z) - e));
      }
  report("dev_d0", dev0);
  report("dev_dq", devq);
  report("size_d2v", size2);
  if (io_roles.image_io) {
    std::ofstream out(env("PROBE_TENSOR"));
    out << std::setprecision(17);
    for (int k = 1; k <= n; ++k)
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) out << t(i, j, k).real() << ' ' << t(i, j, k).imag() << '\n';
  }
  buffers::close_buffer(wfc.unit, "KEEP");
  environment::environment_end("PROBE");
  mp_global::mp_global_end();
  return 0;
}
