// The four Davidson checks that echoeig does not call, on echoeig's own routines, for
// check_dav_checks.py. Usage: dav_probe MODE -i input (an echoeig input).
//   basis     echoeig's start (lr_readin ... lr_dav_set_init), then check_hermitian, the rebuilt
//             M_C (lines "MC i j re im"), check_overlap_basis and check_overlap of x = C b_1 and
//             of the vector holding the occupied orbitals (x_v = psi_v); on one process also the
//             basis in td_dense's real coordinates (B.txt, column i: b_i, band after band).
//   orbitals  the start up to lr_read_wf, then check_revc0 and check_overlap of x_v = psi_v.
// Both print the weights of the products (lines "WG v w": the band weight over the spin
// degeneracy) and mark the output of each check with
// "BEGIN name" and "END name"; everything goes through the run's output unit, in order.
#include <algorithm>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/list_io.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tdresponse/echoeig/lr_dav_debug.hpp"
#include "tdresponse/echoeig/lr_dav_routines.hpp"
#include "tdresponse/echoeig/lr_dav_variables.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_init_nfo.hpp"
#include "tdresponse/library/lr_read_wf.hpp"
#include "tdresponse/library/lr_readin.hpp"
#include "tdresponse/library/lr_solve_e.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
namespace ls = lr_state;
namespace ds = lr_dav_state;
using cplx = std::complex<double>;

namespace {

void line(const auto&... args) {
  if (io_roles.run_io) listio::writel(io_roles.out_unit, args...);
}

void start_run(bool davidson_state) {
  ls::td_response_run = true;
  ls::davidson = true;
  lr_readin();
  lr_init_nfo();
  ls::n_ipol = 3;
  lr_alloc_init();
  lr_read_wf();
  int first = 0, last = 0;
  mp_bands::set_bgrp_indices(band_set::nbnd, first, last);
  // The weights of the products: the band weights over the spin degeneracy.
  const double degeneracy = spin_layout::nspin == 2 || noncollin_module::noncolin ? 1.0 : 2.0;
  for (int v = 1; v <= band_set::nbnd; ++v) line("WG", v, band_set::wg(v, 1) / degeneracy);
  if (!davidson_state) return;
  lr_solve_e();
  if (wavefunctions_module::psic.allocated()) wavefunctions_module::psic.deallocate();
  lr_dav_alloc_init();
  lr_dv_setup();
  lr_dav_set_init();
  line("NUM_BASIS", ds::num_basis);
}

// The response vector whose band v holds the occupied orbital psi_v.
farray<cplx, 3> occupied_vector() {
  const auto& e = ls::evc0.shape().ext;
  farray<cplx, 3> x(e[0], e[1], e[2]);
  std::copy_n(ls::evc0.data(), ls::evc0.size(), x.data());
  return x;
}

void overlaps(const char* name, const farray<cplx, 3>& x, bool with_basis) {
  const auto& e = x.shape().ext;
  const fview<const cplx, 3> v(x.data(), e[0], e[1], e[2]);
  line("BEGIN " + std::string(name));
  if (with_basis) check_overlap_basis(v);
  check_overlap(v);
  line("END " + std::string(name));
}

// Column i: b_i in the coordinates of td_dense (Re c(G = 0), then Re and Im of the other G),
// band after band.
void write_basis() {
  const int npw = kpoint_set::ngk(1), nbnd = band_set::nbnd, dim = 2 * npw - 1;
  std::FILE* f = std::fopen("B.txt", "w");
  for (int b = 1; b <= nbnd; ++b)
    for (int c = 0; c < dim; ++c) {
      for (int i = 1; i <= ds::num_basis; ++i) {
        const cplx z = ds::vec_b(c == 0 ? 1 : (c + 3) / 2, b, 1, i);
        std::fprintf(f, " %.17e", c == 0 || c % 2 == 1 ? z.real() : z.imag());
      }
      std::fprintf(f, "\n");
    }
  std::fclose(f);
}

int basis_mode() {
  start_run(true);
  line("BEGIN hermitian");
  check_hermitian();
  line("END hermitian");
  for (int i = 1; i <= ds::num_basis; ++i)
    for (int j = 1; j <= ds::num_basis; ++j)
      line("MC", i, j, ds::M_C(i, j).real(), ds::M_C(i, j).imag());
  const auto& e = ds::vecwork.shape().ext;
  farray<cplx, 3> cb(e[0], e[1], e[2]);
  lr_apply_liouvillian(fview<const cplx, 3>(&ds::vec_b(1, 1, 1, 1), e[0], e[1], e[2]), cb.view(),
                       true);
  overlaps("cb1", cb, true);
  overlaps("occupied", occupied_vector(), true);
  if (probe::one_process()) write_basis();
  return 0;
}

int orbitals_mode() {
  start_run(false);
  line("BEGIN revc0");
  check_revc0();
  line("END revc0");
  overlaps("occupied", occupied_vector(), false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  probe::start("DAVPROBE");
  int status = 2;
  if (mode == "basis")
    status = basis_mode();
  else if (mode == "orbitals")
    status = orbitals_mode();
  else if (mp_world::world_rank == 0)
    std::fprintf(stderr, "dav_probe: unknown mode '%s'\n", mode.c_str());
  line("DONE");
  mp_global::mp_global_end();
  return status;
}
