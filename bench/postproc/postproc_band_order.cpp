// The cost of following the bands by overlaps: punch_band with the ordering on and off on a
// saved band run (the difference over the points is the ordering's cost per point: reading the
// states, their projections and the nbnd x nbnd overlap product), next to one h_psi on all the
// bands of one point and to the floor of the ordering, one plain OpenBLAS zgemm of the same
// size (G vectors x bands). The saved run is $BENCH_OUTDIR (ending in "/") with prefix
// $BENCH_PREFIX; bench/postproc/postproc_band_order.sh makes one (Si8, 200 points) and runs this.
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "postproc/bands/bands_punch.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

using namespace sorvane;

namespace {
using cplx = std::complex<double>;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The largest over the image of the seconds of f, the best of n repetitions.
template <class F>
double seconds(F f, int n = 1) {
  double best = 1e300;
  for (int i = 0; i < n; ++i) {
    mp::mp_barrier(mp_images::image_comm);
    const double t0 = MPI_Wtime();
    f();
    double t = MPI_Wtime() - t0;
    mp::mp_max(t, mp_images::image_comm);
    best = std::min(best, t);
  }
  return best;
}
}  // namespace

int main() {
  mp_global::mp_startup();
  environment::environment_start("BENCH");
  io_files::tmp_dir = fixed_text(env("BENCH_OUTDIR"), io_files::name_length);
  io_files::prefix = fixed_text(env("BENCH_PREFIX"), io_files::name_length);
  read_file();
  const int nbnd = band_set::nbnd, nks = kpoint_set::nkstot;
  openfil_pp({.nbnd = nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc});
  const double ordered = seconds([] { punch_band("bench_order.out", 1, {}, false); });
  const double plain = seconds([] { punch_band("bench_plain.out", 1, {}, true); });
  const double per_point = (ordered - plain) / nks;

  // One h_psi of all bands of the first point.
  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr,
          spin_layout::nspin, gvecs::smooth_differs);
  auto& evc = wavefunctions_module::evc;
  const int npwx = kpoint_basis::npwx, npol = noncollin_module::npol;
  farray<cplx, 2> hpsi(static_cast<long>(npwx) * npol, nbnd);
  becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp, mp_bands::bgrp_comm);
  band_operators::load_kpoint(1);
  io_files::davcio(evc, static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, 1, -1);
  const double hpsi_s =
      seconds([&] { h_psi(npwx, kpoint_basis::npw, nbnd, evc.view(), hpsi.view()); }, 5);

  // The floor: the overlap product alone, plain zgemm on this process's G vectors.
  const int ngm = gvect::ngm * npol;
  farray<cplx, 2> a(std::max(ngm, 1), nbnd), b(std::max(ngm, 1), nbnd), c(nbnd, nbnd);
  for (long i = 1; i <= a.extent(1); ++i)
    for (int j = 1; j <= nbnd; ++j)
      a(i, j) = cplx(1.0 / (i + j), 0.5), b(i, j) = cplx(0.25, 1.0 / (i + 2 * j));
  const cplx one = 1.0, zero = 0.0;
  const double floor_s = seconds(
      [&] {
        cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, nbnd, ngm, &one, a.data(),
                    ngm, b.data(), ngm, &zero, c.data(), nbnd);
      },
      5);
  if (io_roles.image_io) {
    edit::writef(6, "(/,5X,\"points \",I6,\", bands \",I5,\", G vectors here \",I8)", nks, nbnd,
                 ngm);
    edit::writef(6, "(5X,\"punch_band ordered \",F10.4,\" s, energy order \",F10.4,\" s\")",
                 ordered, plain);
    edit::writef(6, "(5X,\"ordering per point    \",ES12.4,\" s\")", per_point);
    edit::writef(6, "(5X,\"one h_psi, all bands  \",ES12.4,\" s   ratio \",F10.3)", hpsi_s,
                 per_point / hpsi_s);
    edit::writef(6, "(5X,\"floor: one zgemm      \",ES12.4,\" s   ratio \",F10.3)", floor_s,
                 per_point / floor_s);
  }
  environment::environment_end("BENCH");
  stop_pp();
}
