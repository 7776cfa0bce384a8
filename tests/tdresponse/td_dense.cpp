// Dense operators of a Gamma-point response run on its plane-wave basis, for numpy checks: the
// start of a response program on a saved ground state (lr_readin ... lr_read_wf), then H, S and
// S^-1 (lr_sm1_psi) applied to every unit vector of the real coordinates of Gamma storage
// (coordinate 1: Re c(G = 0); then Re c(G) and Im c(G) of each other stored G), written as
// whitespace matrices H.txt, S.txt, SINV.txt (column j: the image of unit vector j), the metric
// of the Gamma product in those coordinates (M.txt: 1 for G = 0, 2 otherwise), the occupied
// orbitals (EVC0.txt, one column per band) and the band energies (ET.txt, Ry); then the
// Liouvillian without and with interaction (D.txt, C.txt) on the response vectors of all
// occupied bands, coordinate (v - 1) dim + j for coordinate j of band v. One process.
// With the exact-exchange kernel of a hybrid ground state also, on the same vectors: the
// interacting exchange term alone (KINT.txt: the term lr_calc_dens accumulates, added to zero
// band pairs by lr_exx_apply_revc_int and taken to plane waves), the non-interacting term
// (KNOINT.txt, lr_exx_kernel_noint), and the central difference (step 1e-3) of the ground
// state's Fock operator applied to the occupied orbitals, the store of exact exchange built from
// evc0 +- h x (FOCKDIFF.txt); the Miller indices of the plane waves (MILLER.txt), the lattice
// vectors in alat (AT.txt), and the line "EXX alpha exxdiv ecutfock alat omega x_gamma_extrap".
// Usage: td_dense [-i input]; writes into the working directory.
#include <algorithm>
#include <complex>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_calc_dens.hpp"
#include "tdresponse/library/lr_exx_kernel.hpp"
#include "tdresponse/library/lr_init_nfo.hpp"
#include "tdresponse/library/lr_read_wf.hpp"
#include "tdresponse/library/lr_readin.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

void write_matrix(const char* name, const std::vector<std::vector<double>>& columns) {
  std::FILE* f = std::fopen(name, "w");
  const std::size_t n = columns.empty() ? 0 : columns[0].size();
  for (std::size_t i = 0; i < n; ++i) {
    for (const auto& c : columns) std::fprintf(f, " %.17e", c[i]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}

}  // namespace

int main() {
  probe::start("TDDENSE");
  if (mp_world::nproc != 1) {
    std::fprintf(stderr, "td_dense runs on one process\n");
    mp_global::mp_global_end();
    return 1;
  }
  lr_state::td_response_run = true;
  lr_readin();
  lr_init_nfo();
  lr_alloc_init();
  lr_read_wf();
  const int npw = kpoint_set::ngk(1), npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  const int dim = 2 * npw - 1;  // Gamma storage at G = 0 holds a real number
  auto coords = [&](fview<const cplx, 1> v) {
    std::vector<double> c(dim);
    c[0] = v(1).real();
    for (int g = 2; g <= npw; ++g) {
      c[2 * g - 3] = v(g).real();
      c[2 * g - 2] = v(g).imag();
    }
    return c;
  };
  std::vector<std::vector<double>> h, s, sinv, metric(1, std::vector<double>(dim, 2.0)), evc;
  metric[0][0] = 1.0;
  farray<cplx, 2> e(npwx, 1), he(npwx, 1), se(npwx, 1), sie(npwx, 1);
  for (int j = 0; j < dim; ++j) {
    e = cplx{};
    if (j == 0)
      e(1, 1) = 1.0;
    else
      e((j + 3) / 2, 1) = (j % 2 == 1) ? cplx(1.0, 0.0) : cplx(0.0, 1.0);
    h_psi(npwx, npw, 1, e.view(), he.view());
    if (uspp::nkb > 0) {
      becmod::calbec(npw, uspp::vkb.view(), e.view(), becmod::becp, 1);
      s_psi_(npwx, npw, 1, e.view(), se.view());
    } else {
      se = e;
    }
    lr_sm1_psi(j == 0, 1, npwx, npw, 1, e.view(), sie.view());
    h.push_back(coords(he.column(1)));
    s.push_back(coords(se.column(1)));
    sinv.push_back(coords(sie.column(1)));
  }
  for (int b = 1; b <= nbnd; ++b) evc.push_back(coords(lr_state::evc0.column(1).column(b)));
  write_matrix("H.txt", h);
  write_matrix("S.txt", s);
  write_matrix("SINV.txt", sinv);
  write_matrix("M.txt", metric);
  write_matrix("EVC0.txt", evc);
  std::vector<std::vector<double>> et(1);
  for (int b = 1; b <= lr_state::nbnd_total; ++b) et[0].push_back(band_set::et(b, 1));
  write_matrix("ET.txt", et);
  lr_dv_setup();
  std::vector<std::vector<double>> d, c;
  farray<cplx, 3> x(npwx, nbnd, 1), lx(npwx, nbnd, 1);
  auto block_coords = [&](const farray<cplx, 3>& y) {
    std::vector<double> all;
    for (int b = 1; b <= nbnd; ++b) {
      const auto cb = coords(y.column(1).column(b));
      all.insert(all.end(), cb.begin(), cb.end());
    }
    return all;
  };
  for (int v = 1; v <= nbnd; ++v)
    for (int j = 0; j < dim; ++j) {
      x = cplx{};
      if (j == 0)
        x(1, v, 1) = 1.0;
      else
        x((j + 3) / 2, v, 1) = (j % 2 == 1) ? cplx(1.0, 0.0) : cplx(0.0, 1.0);
      lr_apply_liouvillian(x.view(), lx.view(), false);
      d.push_back(block_coords(lx));
      lr_apply_liouvillian(x.view(), lx.view(), true);
      c.push_back(block_coords(lx));
    }
  write_matrix("D.txt", d);
  write_matrix("C.txt", c);
  if (lr_state::lr_exx) {
    namespace lk = lr_exx_kernel;
    std::vector<std::vector<double>> kint, knoint, fock;
    farray<cplx, 3> y(npwx, nbnd, 1);
    farray<cplx, 2> plus(npwx, nbnd), minus(npwx, nbnd);
    auto& psic = wavefunctions_module::psic;
    auto& evc = wavefunctions_module::evc;
    const double h = 1e-3;
    // The Fock operator of the store built from evc0 + s h x, on the occupied orbitals.
    auto fock_of = [&](double s, farray<cplx, 2>& out) {
      for (int b = 1; b <= nbnd; ++b)
        for (int g = 1; g <= npwx; ++g) evc(g, b) = lr_state::evc0(g, b, 1) + s * x(g, b, 1);
      exx::exxinit();
      out = cplx{};
      exx::vexx(npwx, npw, nbnd, lr_state::evc0.column(1), out.view(), becmod::becp);
    };
    for (int v = 1; v <= nbnd; ++v)
      for (int j = 0; j < dim; ++j) {
        x = cplx{};
        if (j == 0)
          x(1, v, 1) = 1.0;
        else
          x((j + 3) / 2, v, 1) = (j % 2 == 1) ? cplx(1.0, 0.0) : cplx(0.0, 1.0);
        lr_calc_dens(x.view(), false);
        lk::lr_exx_sum_int();
        y = cplx{};
        for (int ib = 1; ib <= nbnd; ib += 2) {
          if (!psic.allocated()) psic.allocate(std::max(fft_base::dffts.nnr, 1));
          psic = cplx{};
          lk::lr_exx_apply_revc_int(std::span(psic.data(), psic.size()), ib, nbnd, 1);
          realus::fwfft_orbital_gamma(y.column(1), ib, nbnd, false);
        }
        kint.push_back(block_coords(y));
        lk::lr_exx_kernel_noint(x.view(), lx.view());
        knoint.push_back(block_coords(lx));
        fock_of(h, plus);
        fock_of(-h, minus);
        for (int b = 1; b <= nbnd; ++b)
          for (int g = 1; g <= npwx; ++g) y(g, b, 1) = (plus(g, b) - minus(g, b)) / (2 * h);
        fock.push_back(block_coords(y));
      }
    for (int b = 1; b <= nbnd; ++b)
      for (int g = 1; g <= npwx; ++g) evc(g, b) = lr_state::evc0(g, b, 1);
    exx::exxinit();
    write_matrix("KINT.txt", kint);
    write_matrix("KNOINT.txt", knoint);
    write_matrix("FOCKDIFF.txt", fock);
    std::vector<std::vector<double>> mill(3), at(3);
    for (int i = 1; i <= 3; ++i) {
      for (int g = 1; g <= npw; ++g) mill[i - 1].push_back(gvect::mill(i, kpoint_set::igk_k(g, 1)));
      for (int k = 1; k <= 3; ++k) at[i - 1].push_back(cell_base::at(k, i));
    }
    write_matrix("MILLER.txt", mill);
    write_matrix("AT.txt", at);
    std::printf("EXX %.17e %.17e %.17e %.17e %.17e %d\n", exx::exx_alpha, exx::exxdiv_term,
                exx::ecutfock, cell_base::alat, cell_base::omega,
                exx::x_gamma_extrapolation ? 1 : 0);
  }
  std::printf("DENSE %d %d %d\n", dim, nbnd, uspp::nkb);
  mp_global::mp_global_end();
  return 0;
}
