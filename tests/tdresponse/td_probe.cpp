// The probe of the response library's tests: runs the start of a response program on a saved
// ground state and prints what the check scripts judge. Modes (first argument):
//   readin    lr_read_input, every input value written by each process to $TD_DUMP.<rank>,
//             then lr_load_ground_state (its refusals) and "LOADED";
//   orbitals  lr_readin, lr_init_nfo, lr_alloc_init, lr_read_wf, then the checks of the loaded
//             orbitals (CHECK lines: name, deviation, tolerance) and the numbers that must not
//             depend on the process layout (VALUE lines), lr_dealloc at the end;
//   twice     lr_alloc_init called twice (its refusal);
//   nowfc     the wavefunction file removed before lr_read_wf (its refusal, no stray file);
//   kform     a k-point save loaded, every k point paired with itself (q = 0), and the k+q forms
//             of S^-1, the loss product and S on response vectors checked.
// Environment: TD_EELS, TD_DAVIDSON (program flags, 1 sets), TD_DUMP (readin), and for kform
// TD_OUTDIR, TD_PREFIX.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_dot.hpp"
#include "tdresponse/library/lr_init_nfo.hpp"
#include "tdresponse/library/lr_read_wf.hpp"
#include "tdresponse/library/lr_readin.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
namespace ls = lr_state;
using cplx = std::complex<double>;

namespace {

bool root() { return mp_world::world_rank == 0; }

void out(const std::string& line) {
  if (root()) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17e", v);
  return b;
}

void check(const std::string& name, double deviation, double tolerance) {
  out("CHECK " + name + " " + num(deviation) + " " + num(tolerance));
}

void value(const std::string& name, double v) { out("VALUE " + name + " " + num(v)); }

double max_all(double v) {
  mp::mp_max(v, mp_world::run_comm);
  return v;
}

void flags_from_environment() {
  ls::eels = probe::env("TD_EELS") == "1";
  ls::davidson = probe::env("TD_DAVIDSON") == "1";
  ls::td_response_run = true;
}

// Every value of the input, one per line, in this process's own file.
void dump_input() {
  const std::string name = probe::env("TD_DUMP") + "." + std::to_string(mp_world::world_rank);
  std::ofstream f(name);
  char b[128];
  auto d = [&](const char* k, double v) {
    std::snprintf(b, sizeof b, "%.17e", v);
    f << k << " " << b << "\n";
  };
  auto i = [&](const char* k, long v) { f << k << " " << v << "\n"; };
  auto s = [&](const char* k, const std::string& v) {
    f << k << " [" << trim_trailing(v) << "]\n";
  };
  i("restart", ls::restart), i("restart_step", ls::restart_step);
  i("lr_verbosity", ls::lr_verbosity), s("prefix", io_files::prefix);
  s("tmp_dir", io_files::tmp_dir), s("wfc_dir", io_files::wfc_dir);
  i("test_case_no", ls::test_case_no), i("disk_io_level", ls::disk_io_level);
  i("itermax", ls::itermax), i("itermax_int", ls::itermax_int);
  i("current_pol", ls::current_pol), i("n_ipol", ls::n_ipol), i("ltammd", ls::ltammd);
  i("real_space", ls::real_space), i("real_space_debug", ls::real_space_debug);
  i("lrpa", ls::lrpa), i("charge_response", ls::charge_response), i("tqr", ls::tqr);
  i("auto_rs", ls::auto_rs), i("no_hxc", ls::no_hxc), i("project", ls::project);
  d("scissor", ls::scissor), d("ecutfock", ls::ecutfock);
  i("pseudo_hermitian", ls::pseudo_hermitian), i("d0psi_rs", ls::d0psi_rs);
  i("lshift_d0psi", ls::lshift_d0psi), d("q1", ls::q1), d("q2", ls::q2), d("q3", ls::q3);
  d("xq1", qpoint::xq[0]), d("xq2", qpoint::xq[1]), d("xq3", qpoint::xq[2]);
  s("approximation", ls::approximation), i("eels", ls::eels), i("davidson", ls::davidson);
  i("td_response_run", ls::td_response_run);
  i("num_eign", ls::num_eign), i("num_init", ls::num_init);
  i("num_basis_max", ls::num_basis_max), d("residue_conv_thr", ls::residue_conv_thr);
  i("precondition", ls::precondition), i("dav_debug", ls::dav_debug);
  d("reference", ls::reference), d("vccouple_shift", ls::vccouple_shift);
  i("single_pole", ls::single_pole), i("sort_contr", ls::sort_contr);
  i("diag_of_h", ls::diag_of_h), d("close_pre", ls::close_pre);
  d("broadening", ls::broadening), i("print_spectrum", ls::print_spectrum);
  d("start", ls::start), d("finish", ls::finish), d("step", ls::step);
  i("if_check_orth", ls::if_check_orth), i("if_random_init", ls::if_random_init);
  i("if_check_her", ls::if_check_her), i("p_nbnd_occ", ls::p_nbnd_occ);
  i("p_nbnd_virt", ls::p_nbnd_virt), i("poor_of_ram", ls::poor_of_ram);
  i("poor_of_ram2", ls::poor_of_ram2), i("max_iter", ls::max_iter);
  i("conv_assistant", ls::conv_assistant), i("if_dft_spectrum", ls::if_dft_spectrum);
  i("lplot_drho", ls::lplot_drho), d("omeg", ls::omeg), d("epsil", ls::epsil);
  i("w_t_npol", ls::w_t_npol), i("plot_type", ls::plot_type), i("sum_rule", ls::sum_rule);
  s("coef_input_base", ls::coef_input_base), s("coef_suffix", ls::coef_suffix);
  s("loss_tmp_dir", ls::loss_tmp_dir);
}

// The full-sphere product of two Gamma-point orbitals: both unfolded onto the wave sticks of
// the smooth grid (G at nls, -G at nlsm) and multiplied as complex vectors there.
cplx unfolded_product(const cplx* a, const cplx* b, int npw) {
  const auto& d = fft_base::dffts;
  const long len = std::max<long>(long(d.wsticks_proc(d.my_rank + 1)) * d.nr3x, d.nnr);
  std::vector<cplx> fa(len), fb(len);
  std::vector<int> hits(len, 0);
  for (int g = 1; g <= npw; ++g) {
    const int ig = kpoint_basis::igk(g);
    fa[gvecs::nls(ig) - 1] = a[g - 1];
    fb[gvecs::nls(ig) - 1] = b[g - 1];
    ++hits[gvecs::nls(ig) - 1];
    if (gvecs::nlsm(ig) != gvecs::nls(ig)) {
      fa[gvecs::nlsm(ig) - 1] = std::conj(a[g - 1]);
      fb[gvecs::nlsm(ig) - 1] = std::conj(b[g - 1]);
      ++hits[gvecs::nlsm(ig) - 1];
    }
  }
  cplx s{};
  for (long p = 0; p < len; ++p) {
    if (hits[p] > 1) s += cplx(1e300, 0.0);  // two vectors on one position: the layout is wrong
    s += std::conj(fa[p]) * fb[p];
  }
  mp::mp_sum(s, mp_bands::bgrp_comm);
  return s;
}

// A random Gamma-point orbital of this process's plane waves (the same on every layout for the
// same global vector: drawn from the global index of each G).
void random_orbital(fview<cplx, 1> x, int npw, unsigned seed) {
  for (long i = 1; i <= static_cast<long>(x.size()); ++i) x(i) = cplx{};
  for (int g = 1; g <= npw; ++g) {
    const int global = gvect::ig_l2g(kpoint_basis::igk(g));
    std::mt19937_64 r(seed * 1000003ULL + static_cast<unsigned>(global));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double re = u(r), im = u(r);
    x(g) = cplx(re, im);
  }
  if (gvect::first_nonzero_g == 2) x(1) = cplx(x(1).real(), 0.0);
}

int orbitals() {
  flags_from_environment();
  lr_readin();
  lr_init_nfo();
  lr_alloc_init();
  lr_read_wf();
  const int nbnd = band_set::nbnd, npw = kpoint_set::ngk(1), npwx = kpoint_basis::npwx;
  value("nbnd", nbnd);
  value("nbnd_total", ls::nbnd_total);
  value("nkb", uspp::nkb);

  // <psi_i|S|psi_j> through lr_dot on response vectors holding one band each.
  farray<cplx, 3> x(npwx, nbnd, 1), y(npwx, nbnd, 1);
  const double scale = band_set::wg(1, 1) / 2.0;  // weight of band 1 over the spin degeneracy
  double ortho = 0.0;
  for (int i = 1; i <= nbnd; ++i)
    for (int j = 1; j <= nbnd; ++j) {
      x = cplx{};
      y = cplx{};
      std::copy_n(&ls::evc0(1, i, 1), npwx, &x(1, 1, 1));
      std::copy_n(&ls::sevc0(1, j, 1), npwx, &y(1, 1, 1));
      const double o = lr_dot(x.view(), y.view()).real() / scale;
      ortho = std::max(ortho, std::abs(o - (i == j ? 1.0 : 0.0)));
      value("overlap_" + std::to_string(i) + "_" + std::to_string(j), o);
    }
  check("lr_dot_orthonormal", ortho, 1e-9);

  // S^-1 S psi = psi at Gamma: the orbitals and random vectors, built then reused.
  farray<cplx, 2> sp(npwx, nbnd), back(npwx, nbnd), rnd(npwx, nbnd);
  lr_sm1_psi(true, 1, npwx, npw, nbnd, ls::sevc0.column(1), back.view());
  double dev = 0.0, size = 0.0;
  for (int b = 1; b <= nbnd; ++b)
    for (int g = 1; g <= npw; ++g) {
      dev = std::max(dev, std::abs(back(g, b) - ls::evc0(g, b, 1)));
      size = std::max(size, std::abs(ls::evc0(g, b, 1)));
    }
  check("sm1_gamma_orbitals", max_all(dev) / max_all(size), 1e-10);
  for (int b = 1; b <= nbnd; ++b) random_orbital(rnd.column(b), npw, 7 + b);
  becmod::calbec(npw, uspp::vkb.view(), rnd.view(), becmod::becp, nbnd);
  if (uspp::nkb > 0)
    s_psi_(npwx, npw, nbnd, rnd.view(), sp.view());
  else
    sp = rnd;
  lr_sm1_psi(false, 1, npwx, npw, nbnd, sp.view(), back.view());
  dev = 0.0, size = 0.0;
  for (int b = 1; b <= nbnd; ++b)
    for (int g = 1; g <= npw; ++g) {
      dev = std::max(dev, std::abs(back(g, b) - rnd(g, b)));
      size = std::max(size, std::abs(rnd(g, b)));
    }
  check("sm1_gamma_random", max_all(dev) / max_all(size), 1e-10);
  value("bbg_allocated", ls::bbg.allocated() ? 1 : 0);

  // The Gamma product against the full-sphere product of the unfolded vectors.
  double pdev = 0.0;
  for (int i = 1; i <= nbnd; ++i)
    for (int j = 1; j <= nbnd; ++j) {
      const double p = gamma_product(rnd.column(i), rnd.column(j), npw);
      const cplx u = unfolded_product(&rnd(1, i), &rnd(1, j), npw);
      pdev = std::max(pdev, std::abs(u - cplx(p, 0.0)) / std::max(1.0, std::abs(p)));
      value("product_" + std::to_string(i) + "_" + std::to_string(j), p);
      const double q =
          gamma_product(ls::evc0.column(1).column(i), ls::evc0.column(1).column(j), npw);
      const cplx v = unfolded_product(&ls::evc0(1, i, 1), &ls::evc0(1, j, 1), npw);
      pdev = std::max(pdev, std::abs(v - cplx(q, 0.0)));
    }
  check("gamma_product_unfolded", pdev, 1e-12);
  // The orbitals themselves, through their products with vectors fixed by the global G indices.
  for (int i = 1; i <= nbnd; ++i)
    for (int j = 1; j <= nbnd; ++j)
      value("orbital_" + std::to_string(i) + "_on_" + std::to_string(j),
            gamma_product(rnd.column(j), ls::evc0.column(1).column(i), npw));

  // Band pairs on the smooth grid: every band keeps its norm; even columns and, for an odd
  // count, the imaginary part of the last column are zero.
  {
    const auto& d = fft_base::dffts;
    const long points = long(d.nr1x) * d.nr2x * d.my_npp;
    const double ntot = double(d.nr1) * d.nr2 * d.nr3;
    double ndev = 0.0, zero = 0.0;
    for (int i = 1; i <= nbnd; i += 2) {
      double s1 = 0.0, s2 = 0.0;
      for (long p = 1; p <= points; ++p) {
        const cplx v = ls::revc0(p, i, 1);
        s1 += v.real() * v.real();
        s2 += v.imag() * v.imag();
      }
      mp::mp_sum(s1, mp_bands::bgrp_comm);
      mp::mp_sum(s2, mp_bands::bgrp_comm);
      const double n1 =
          gamma_product(ls::evc0.column(1).column(i), ls::evc0.column(1).column(i), npw);
      ndev = std::max(ndev, std::abs(s1 / ntot - n1));
      value("grid_norm_" + std::to_string(i), s1 / ntot);
      if (i + 1 <= nbnd) {
        const double n2 =
            gamma_product(ls::evc0.column(1).column(i + 1), ls::evc0.column(1).column(i + 1), npw);
        ndev = std::max(ndev, std::abs(s2 / ntot - n2));
        value("grid_norm_" + std::to_string(i + 1), s2 / ntot);
      } else {
        zero = std::max(zero, s2);
      }
      if (i + 1 <= nbnd)
        for (long p = 1; p <= d.nnr; ++p) zero = std::max(zero, std::abs(ls::revc0(p, i + 1, 1)));
    }
    check("pair_norms", max_all(ndev), 1e-10);
    check("pair_zero_columns", max_all(zero), 0.0);
    value("odd_band_count", nbnd % 2);
  }

  // The virtual bands: S-orthonormal to each other and to the occupied ones, and the bands of
  // the file that follow the occupied ones (their energies).
  if (lr_allocated(ls::evc0_virt)) {
    const int nv = static_cast<int>(ls::evc0_virt.shape().ext[1]);
    value("virtual_bands", nv);
    double vdev = 0.0;
    for (int a = 1; a <= nv; ++a) {
      for (int b = 1; b <= nv; ++b) {
        const double o = gamma_product(ls::evc0_virt.column(1).column(a),
                                       ls::sevc0_virt.column(1).column(b), npw);
        vdev = std::max(vdev, std::abs(o - (a == b ? 1.0 : 0.0)));
      }
      for (int i = 1; i <= nbnd; ++i)
        vdev = std::max(vdev, std::abs(gamma_product(ls::evc0.column(1).column(i),
                                                     ls::sevc0_virt.column(1).column(a), npw)));
    }
    check("virtual_orthonormal", vdev, 1e-9);
    farray<cplx, 2> psi(npwx, 1), hpsi(npwx, 1);
    double edev = 0.0;
    for (int a = 1; a <= nv; ++a) {
      std::copy_n(&ls::evc0_virt(1, a, 1), npwx, &psi(1, 1));
      h_psi(npwx, npw, 1, psi.view(), hpsi.view());
      const double e = gamma_product(psi.column(1), hpsi.column(1), npw);
      edev = std::max(edev, std::abs(e - band_set::et(nbnd + a, 1)));
      value("virtual_energy_" + std::to_string(a), e);
    }
    // The bands are converged to the diagonalization threshold of the saved run.
    check("virtual_energies", edev, 1e-5);
  }
  // The diagnostic prints on the same orbitals.
  check_vector_gamma(ls::evc0.column(1).column(1));
  check_all_bands_gamma(ls::evc0.column(1), ls::sevc0.column(1), nbnd, nbnd);
  lr_dealloc();
  out("DEALLOCATED");
  return 0;
}

int kform() {
  ls::td_response_run = true;
  probe::load_saved_run("TD_OUTDIR", "TD_PREFIX");
  ls::eels = true;
  const int nks = kpoint_set::nks, npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  qpoint::nksq = nks;
  lr_allocate(qpoint::ikks, "ikks", nks);
  lr_allocate(qpoint::ikqs, "ikqs", nks);
  for (int i = 1; i <= nks; ++i) qpoint::ikks(i) = qpoint::ikqs(i) = i;
  setup_nbnd_occ();
  io_files::tmp_dir = fixed_text(probe::env("TD_OUTDIR"), io_files::name_length);
  bool exists = false;
  const long words = static_cast<long>(npwx) * nbnd * noncollin_module::npol;
  io_files::diropn(31, "wfc", static_cast<int>(2 * words), exists);
  if (!exists) {
    out("no wavefunction file");
    return 1;
  }
  if (!becmod::is_allocated_bec_type(becmod::becp))
    becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp);
  farray<cplx, 3> psi(npwx, nbnd, nks), spsi(npwx, nbnd, nks), back(npwx, nbnd, nks);
  farray<int, 1> igk(npwx);
  farray<double, 1> gk(npwx);
  double dev = 0.0, size = 0.0;
  for (int ik = 1; ik <= nks; ++ik) {
    io_files::davcio(std::span<cplx>(&psi(1, 1, ik), words), static_cast<int>(2 * words), 31, ik,
                     -1);
    int npw = 0;
    gk_sort(std::span<const double, 3>(&kpoint_set::xk(1, ik), 3), gvect::ngm, gvect::g.view(),
            gvecw::gcut_wave, npw, igk.view(), gk.view());
    init_us_2(npw, igk.view(), std::span<const double, 3>(&kpoint_set::xk(1, ik), 3),
              uspp::vkb.view());
    becmod::calbec(npw, uspp::vkb.view(), psi.column(ik), becmod::becp, nbnd);
    s_psi_(npwx, npw, nbnd, psi.column(ik), spsi.column(ik));
    lr_sm1_psiq(ik == 1, ik, npwx, npw, igk.view(), nbnd, spsi.column(ik), back.column(ik));
    for (int b = 1; b <= nbnd; ++b)
      for (int g = 1; g <= npw; ++g) {
        dev = std::max(dev, std::abs(back(g, b, ik) - psi(g, b, ik)));
        size = std::max(size, std::abs(psi(g, b, ik)));
      }
  }
  check("sm1_k_orbitals", max_all(dev) / max_all(size), 1e-10);
  value("bbk_pairs", ls::bbk.allocated() ? double(ls::bbk.shape().ext[2]) : 0.0);

  // S on response vectors: the occupied bands of each pair; the others zero. <psi|S|psi> summed
  // with the k weights over the occupied bands is half the number of electrons.
  farray<cplx, 3> s_resp(npwx, nbnd, nks);
  lr_us::lr_apply_s(psi.view(), s_resp.view());
  double tail = 0.0;
  for (int ik = 1; ik <= nks; ++ik)
    for (int b = control_lr::nbnd_occ(ik) + 1; b <= nbnd; ++b)
      for (int g = 1; g <= npwx; ++g) tail = std::max(tail, std::abs(s_resp(g, b, ik)));
  check("apply_s_unoccupied_zero", max_all(tail), 0.0);
  const cplx n_us = lr_us::lr_dot_us(psi.view(), psi.view());
  check("dot_us_electrons", std::abs(n_us - cplx(kpoint_set::nelec / 2.0, 0.0)), 1e-9);

  // The loss product is Hermitian.
  farray<cplx, 3> a(npwx, nbnd, nks), bvec(npwx, nbnd, nks);
  std::mt19937_64 r(11 + mp_world::world_rank);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (long i = 0; i < static_cast<long>(a.size()); ++i) {
    a.data()[i] = cplx(u(r), u(r));
    bvec.data()[i] = cplx(u(r), u(r));
  }
  const cplx ab = lr_dot(a.view(), bvec.view()), ba = lr_dot(bvec.view(), a.view());
  check("loss_dot_hermitian", std::abs(ab - std::conj(ba)) / std::max(1.0, std::abs(ab)), 1e-12);
  file_units::close(31, "keep");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  probe::start("TDPROBE");
  const std::string mode = argc > 1 ? argv[1] : "";
  int status = 1;
  if (mode == "readin") {
    flags_from_environment();
    lr_read_input();
    dump_input();
    mp::mp_barrier(mp_world::run_comm);
    lr_load_ground_state();
    out("LOADED");
    status = 0;
  } else if (mode == "orbitals") {
    status = orbitals();
  } else if (mode == "twice") {
    flags_from_environment();
    lr_readin();
    lr_init_nfo();
    lr_alloc_init();
    out("FIRST ALLOCATION DONE");
    lr_alloc_init();
    out("SECOND ALLOCATION DONE");
  } else if (mode == "nowfc") {
    flags_from_environment();
    lr_readin();
    lr_init_nfo();
    lr_alloc_init();
    const std::string file = std::string(trim_trailing(io_files::tmp_dir)) +
                             std::string(trim_trailing(io_files::prefix)) + ".wfc" +
                             std::string(trim_trailing(io_files::proc_suffix));
    std::filesystem::remove(file);
    mp::mp_barrier(mp_world::run_comm);
    lr_read_wf();
    out("READ WITHOUT FILE");
  } else if (mode == "kform") {
    status = kform();
  } else {
    out("unknown mode");
  }
  mp::mp_barrier(mp_world::run_comm);
  mp_global::mp_global_end();
  return status;
}
