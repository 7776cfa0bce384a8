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
//             of S^-1, the loss product and S on response vectors checked;
//   liouville the start of a Lanczos run and lr_dv_setup, then on random response vectors in
//             the unoccupied manifold: the projections of lr_ortho, the symmetry of S D and S C,
//             the charge of the response density, the Hxc part of C against central differences
//             of v_of_rho, and products of D x and C x with fixed vectors (VALUE lines);
//   planes    the plane sums of charge_response 2 on a model density (see planes());
//   dipole    lr_solve_e by the commutator and again in real space (d0psi_rs): the two dipoles
//             against each other, the record of each d0psi file against the array, the dipoles
//             in the unoccupied manifold (the real-space route with TD_ROUTES=1); with d0psi_rs
//             in the input only its run.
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
#include "fft/fft_entry.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/density/scf.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/realus.hpp"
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
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_calc_dens.hpp"
#include "tdresponse/library/lr_charg_resp.hpp"
#include "tdresponse/library/lr_dot.hpp"
#include "tdresponse/library/lr_dump_rho.hpp"
#include "tdresponse/library/lr_init_nfo.hpp"
#include "tdresponse/library/lr_ortho.hpp"
#include "tdresponse/library/lr_read_wf.hpp"
#include "tdresponse/library/lr_readin.hpp"
#include "tdresponse/library/lr_solve_e.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "tests/support/probe.hpp"
#include "xc/funct.hpp"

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
  double dev = 0.0, size = 0.0, addus_dev = 0.0;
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
    // The ultrasoft term of the loss perturbation at q = 0 with one phase e^{i theta} on every
    // atom: psi + e^{-i theta} (S - 1) psi.
    {
      if (!phus::becp1.allocated()) phus::becp1.allocate(nks);
      if (!becmod::is_allocated_bec_type(phus::becp1(ik)))
        becmod::allocate_bec_type(uspp::nkb, nbnd, phus::becp1(ik));
      becmod::calbec(npw, uspp::vkb.view(), psi.column(ik), phus::becp1(ik), nbnd);
      qpoint::xq = {0.0, 0.0, 0.0};
      const cplx phase = std::polar(1.0, 0.7);
      qpoint::eigqts.allocate(ions_base::nat);
      for (int na = 1; na <= ions_base::nat; ++na) qpoint::eigqts(na) = phase;
      farray<cplx, 2> d(npwx, nbnd);
      lr_addus_dvpsi(ik, npwx, npw, nbnd, psi.column(ik), d.view());
      for (int b = 1; b <= nbnd; ++b)
        for (int g = 1; g <= npw; ++g) {
          const cplx want = psi(g, b, ik) + std::conj(phase) * (spsi(g, b, ik) - psi(g, b, ik));
          addus_dev = std::max(addus_dev, std::abs(d(g, b) - want));
        }
    }
    for (int b = 1; b <= nbnd; ++b)
      for (int g = 1; g <= npw; ++g) {
        dev = std::max(dev, std::abs(back(g, b, ik) - psi(g, b, ik)));
        size = std::max(size, std::abs(psi(g, b, ik)));
      }
  }
  check("sm1_k_orbitals", max_all(dev) / max_all(size), 1e-10);
  check("addus_dvpsi_q0", max_all(addus_dev) / max_all(size), 1e-12);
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

// The Hartree-exchange-correlation potential of rho_0 + t rho' (v_of_rho on a copy), without
// its xc part under lrpa.
farray<double, 1> hxc_potential(const farray<double, 1>& drho, double t) {
  const auto& d = fft_base::dfft_dense;
  scf::scf_type rho, v;
  scf::scf_type_copy(scf_state::rho, rho);
  scf::scf_type_copy(scf_state::rho, v);
  std::vector<cplx> aux(static_cast<std::size_t>(d.nnr));
  for (int r = 1; r <= d.nnr; ++r) {
    rho.r_space(r, 1) += t * drho(r);
    aux[r - 1] = rho.r_space(r, 1);
  }
  fwfft_x("Dense", std::span<cplx>(aux), d);
  for (int ig = 1; ig <= gvect::ngm; ++ig) rho.g_space(ig, 1) = aux[gvect::nl(ig) - 1];
  double ehart = 0, etxc = 0, vtxc = 0, eth = 0, etotefield = 0, charge = 0;
  v_of_rho(rho, local_potential::rho_core.view(), local_potential::rhog_core.view(), ehart, etxc,
           vtxc, eth, etotefield, charge, v);
  farray<double, 1> out(d.nnr);
  for (int r = 1; r <= d.nnr; ++r) out(r) = v.r_space(r, 1);
  // The random-phase approximation keeps the Hartree part only.
  if (ls::lrpa) {
    farray<double, 2> vx(d.nnr, scf_state::rho.r_space.shape().ext[1]);
    v_xc(rho, local_potential::rho_core.view(), local_potential::rhog_core.view(), etxc, vtxc,
         vx.view());
    for (int r = 1; r <= d.nnr; ++r) out(r) -= vx(r, 1);
  }
  return out;
}

int liouville() {
  flags_from_environment();
  lr_readin();
  lr_init_nfo();
  lr_alloc_init();
  lr_read_wf();
  lr_dv_setup();
  const int nbnd = band_set::nbnd, npw = kpoint_set::ngk(1), npwx = kpoint_basis::npwx;
  value("nbnd", nbnd);
  farray<cplx, 3> a(npwx, nbnd, 1), b(npwx, nbnd, 1), da(npwx, nbnd, 1), db(npwx, nbnd, 1);
  farray<cplx, 3> ca(npwx, nbnd, 1), cb(npwx, nbnd, 1), t(npwx, nbnd, 1);
  for (int v = 1; v <= nbnd; ++v) {
    random_orbital(a.column(1).column(v), npw, 100 + v);
    random_orbital(b.column(1).column(v), npw, 200 + v);
  }
  auto norm = [&](const farray<cplx, 3>& x) {
    return std::sqrt(std::abs(lr_dot(x.view(), x.view())));
  };
  auto diff = [&](const farray<cplx, 3>& x, const farray<cplx, 3>& y) {
    farray<cplx, 3> z(npwx, nbnd, 1);
    for (long i = 0; i < static_cast<long>(z.size()); ++i) z.data()[i] = x.data()[i] - y.data()[i];
    return norm(z);
  };

  // The projections: P_c twice is P_c once, P_c psi_v = 0, P_c^+ S psi_v = 0, and P_c^+ keeps a
  // vector orthogonal to the psi_v.
  t = a;
  lr_ortho(a.column(1), ls::evc0.column(1), 1, 1, ls::sevc0.column(1), true);
  const double na = norm(a);
  farray<cplx, 3> twice = a;
  lr_ortho(twice.column(1), ls::evc0.column(1), 1, 1, ls::sevc0.column(1), true);
  check("ortho_idempotent", diff(twice, a) / na, 1e-12);
  lr_ortho(b.column(1), ls::evc0.column(1), 1, 1, ls::sevc0.column(1), true);
  farray<cplx, 3> occ(npwx, nbnd, 1), socc(npwx, nbnd, 1);
  std::copy_n(ls::evc0.data(), occ.size(), occ.data());
  std::copy_n(ls::sevc0.data(), socc.size(), socc.data());
  lr_ortho(occ.column(1), ls::evc0.column(1), 1, 1, ls::sevc0.column(1), true);
  lr_ortho(socc.column(1), ls::evc0.column(1), 1, 1, ls::sevc0.column(1), false);
  check("ortho_removes_occupied", norm(occ), 1e-12);
  check("ortho_removes_s_occupied", norm(socc), 1e-12);
  // Direct mode: the S-orthogonal a is orthogonal to psi_v in the plain product only after S,
  // so P_c^+ applied to S a keeps S a.
  farray<cplx, 3> sa(npwx, nbnd, 1);
  lr_us::lr_apply_s(a.view(), sa.view());
  farray<cplx, 3> sa2 = sa;
  lr_ortho(sa2.column(1), ls::evc0.column(1), 1, 1, ls::sevc0.column(1), false);
  check("ortho_direct_keeps_orthogonal", diff(sa2, sa) / norm(sa), 1e-12);
  double leak = 0.0;
  for (int v = 1; v <= nbnd; ++v)
    for (int w = 1; w <= nbnd; ++w)
      leak = std::max(
          leak, std::abs(gamma_product(ls::sevc0.column(1).column(v), a.column(1).column(w), npw)));
  check("ortho_s_orthogonal", leak, 1e-12);

  // D and C: S D and S C symmetric on the unoccupied manifold.
  lr_apply_liouvillian(a.view(), da.view(), false);
  lr_apply_liouvillian(b.view(), db.view(), false);
  const double scale_d = std::abs(lr_us::lr_dot_us(a.view(), da.view())) + 1e-300;
  check("sd_symmetric",
        std::abs(lr_us::lr_dot_us(a.view(), db.view()) - lr_us::lr_dot_us(b.view(), da.view())) /
            scale_d,
        1e-10);
  lr_apply_liouvillian(b.view(), cb.view(), true);
  lr_apply_liouvillian(a.view(), ca.view(), true);
  const double scale_c = std::abs(lr_us::lr_dot_us(a.view(), ca.view())) + 1e-300;
  check("sc_symmetric",
        std::abs(lr_us::lr_dot_us(a.view(), cb.view()) - lr_us::lr_dot_us(b.view(), ca.view())) /
            scale_c,
        1e-10);
  // The response density of a (the last application) carries no charge.
  {
    const auto& d = fft_base::dfft_dense;
    double q = 0.0, size = 0.0;
    for (int r = 1; r <= d.nnr; ++r) {
      q += ls::rho_1(r, 1);
      size += std::abs(ls::rho_1(r, 1));
    }
    mp::mp_sum(q, mp_bands::bgrp_comm);
    mp::mp_sum(size, mp_bands::bgrp_comm);
    check("response_charge", std::abs(q) / size, 1e-10);
    value("response_density_size", size * cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3));
  }
  // The Hxc part of C a: S^-1 P_c^+ (dV psi_v + the augmentation term) with dV the central
  // difference of v_of_rho along rho'(a).
  if (!ls::no_hxc && !ls::ltammd) {
    // A response vector that lives where the density does (random vectors put density changes
    // where the ground-state density is thin, and the gradient terms then leave the linear
    // regime for any usable step): x_v = P_c (d/dx psi_v + 0.5 d/dy psi_w), w the next band.
    farray<cplx, 3> x(npwx, nbnd, 1);
    for (int v = 1; v <= nbnd; ++v) {
      const int w = v % nbnd + 1;
      for (int g = 1; g <= npw; ++g) {
        const int ig = kpoint_basis::igk(g);
        x(g, v, 1) = cplx(0.0, 1.0) * (gvect::g(1, ig) * ls::evc0(g, v, 1) +
                                       0.5 * gvect::g(2, ig) * ls::evc0(g, w, 1));
      }
    }
    lr_ortho(x.column(1), ls::evc0.column(1), 1, 1, ls::sevc0.column(1), true);
    lr_apply_liouvillian(x.view(), ca.view(), true);
    lr_apply_liouvillian(x.view(), da.view(), false);
    const auto& d = fft_base::dfft_dense;
    farray<double, 1> drho(d.nnr);
    for (int r = 1; r <= d.nnr; ++r) drho(r) = ls::rho_1(r, 1);
    double dsize = 0.0, rsize = 0.0;
    for (int r = 1; r <= d.nnr; ++r) {
      dsize = std::max(dsize, std::abs(drho(r)));
      rsize = std::max(rsize, std::abs(scf_state::rho.r_space(r, 1)));
    }
    dsize = max_all(dsize), rsize = max_all(rsize);
    // Small: the curvature of the xc potential where the density is thin (3e-3 on the GTH
    // molecule with a step of 1e-3).
    const double eta = 1e-8 * rsize / dsize;
    const farray<double, 1> vp = hxc_potential(drho, eta), vm = hxc_potential(drho, -eta);
    farray<double, 2> dv(d.nnr, 1);
    for (int r = 1; r <= d.nnr; ++r) dv(r, 1) = (vp(r) - vm(r)) / (2.0 * eta);
    farray<cplx, 3> k(npwx, nbnd, 1), kk(npwx, nbnd, 1);
    const auto& ds = fft_base::dffts;
    farray<double, 1> dvs(std::max(ds.nnr, 1));
    if (gvecs::smooth_differs)
      interpolate(dv.column(1), dvs.view(), -1);
    else
      std::copy_n(dv.data(), d.nnr, dvs.data());
    auto& psic = wavefunctions_module::psic;
    for (int v = 1; v <= nbnd; ++v) {
      realus::invfft_orbital_gamma(ls::evc0.column(1), v, v, false);
      for (long r = 1; r <= static_cast<long>(psic.size()); ++r)
        psic(r) *= dvs(std::min<long>(r, ds.nnr));
      realus::fwfft_orbital_gamma(k.column(1), v, v, false);
    }
    if (uspp::okvan && uspp::nkb > 0) {
      farray<double, 4> dd(uspp_param::nh_max, uspp_param::nh_max, ions_base::nat, 1);
      dfunct::newq(dv.view(), dd.view(), true, 1);
      for (int na = 1; na <= ions_base::nat; ++na) {
        const int nt = ions_base::ityp(na), off = uspp::indv_ijkb0(na);
        for (int v = 1; v <= nbnd; ++v)
          for (int i = 1; i <= uspp_param::nh(nt); ++i) {
            double c = 0.0;
            for (int j = 1; j <= uspp_param::nh(nt); ++j)
              c += dd(i, j, na, 1) * ls::becp_1(off + j, v);
            for (int g = 1; g <= npw; ++g) k(g, v, 1) += uspp::vkb(g, off + i) * c;
          }
      }
    }
    if (gvect::first_nonzero_g == 2)
      for (int v = 1; v <= nbnd; ++v) k(1, v, 1) = cplx(k(1, v, 1).real(), 0.0);
    lr_ortho(k.column(1), ls::evc0.column(1), 1, 1, ls::sevc0.column(1), false);
    lr_sm1_psi(false, 1, npwx, npw, nbnd, k.column(1), kk.column(1));
    for (long i = 0; i < static_cast<long>(t.size()); ++i)
      t.data()[i] = ca.data()[i] - da.data()[i];
    value("hxc_size", norm(kk));
    // Gradient-corrected kernels: the cut-offs of the gradient terms where the density is thin
    // make the difference quotient of v_of_rho itself uncertain at 1e-4.
    const bool gga = funct::dft_is_gradient() && !ls::lrpa;
    check(gga ? "hxc_central_difference_gga" : "hxc_central_difference", diff(t, kk) / norm(kk),
          gga ? 1e-3 : 1e-5);
  }
  // D a and C a on fixed vectors, for the comparison of process layouts.
  lr_apply_liouvillian(a.view(), da.view(), false);
  lr_apply_liouvillian(a.view(), ca.view(), true);
  farray<cplx, 3> r(npwx, nbnd, 1);
  for (int k = 1; k <= 3; ++k) {
    for (int v = 1; v <= nbnd; ++v) random_orbital(r.column(1).column(v), npw, 300 + 10 * k + v);
    value("d_on_" + std::to_string(k), lr_dot(r.view(), da.view()).real());
    value("c_on_" + std::to_string(k), lr_dot(r.view(), ca.view()).real());
  }
  value("d_norm", norm(da));
  value("c_norm", norm(ca));
  lr_dealloc();
  out("DONE");
  return 0;
}

int dipole() {
  flags_from_environment();
  lr_readin();
  lr_init_nfo();
  lr_alloc_init();
  lr_read_wf();
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  value("nbnd", nbnd);
  value("npwx", npwx);
  value("n_ipol", ls::n_ipol);
  if (ls::d0psi_rs) {
    lr_solve_e();
    out("SOLVED");
    return 0;
  }
  lr_solve_e();
  const farray<cplx, 4> commutator = ls::d0psi;
  // Each file holds its polarization's slice in record 1.
  double fdev = 0.0;
  const long slice = static_cast<long>(npwx) * nbnd;
  for (int s = 1; s <= ls::n_ipol; ++s) {
    const int pol = ls::n_ipol == 3 ? s : ls::current_pol;
    bool exists = false;
    io_files::diropn(ls::d0psi_unit, "d0psi." + std::to_string(pol),
                     static_cast<int>(ls::d0psi_record_words), exists);
    if (!exists) out("NO FILE d0psi." + std::to_string(pol));
    std::vector<cplx> rec(slice);
    io_files::davcio(std::span<cplx>(rec), static_cast<int>(ls::d0psi_record_words), ls::d0psi_unit,
                     1, -1);
    file_units::close(ls::d0psi_unit, "keep");
    for (long i = 0; i < slice; ++i)
      fdev = std::max(fdev, std::abs(rec[i] - commutator.data()[(s - 1) * slice + i]));
  }
  check("d0psi_file_record", max_all(fdev), 0.0);
  // In the unoccupied manifold: P_c leaves the dipole unchanged.
  double leak = 0.0, size = 0.0;
  for (int s = 1; s <= ls::n_ipol; ++s) {
    farray<cplx, 2> x(npwx, nbnd);
    std::copy_n(&ls::d0psi(1, 1, 1, s), x.size(), x.data());
    lr_ortho(x.view(), ls::evc0.column(1), 1, 1, ls::sevc0.column(1), true);
    for (long i = 0; i < static_cast<long>(x.size()); ++i) {
      leak = std::max(leak, std::abs(x.data()[i] - ls::d0psi.data()[(s - 1) * slice + i]));
      size = std::max(size, std::abs(x.data()[i]));
    }
  }
  check("d0psi_unoccupied", max_all(leak) / max_all(size), 1e-10);
  // The real-space route (norm-conserving pseudopotentials only), with TD_ROUTES=1.
  const bool routes = !uspp::okvan && probe::env("TD_ROUTES") == "1";
  if (routes) {
    ls::d0psi_rs = true;
    lr_solve_e();
  }
  for (int s = 1; s <= ls::n_ipol; ++s) {
    if (!routes) {
      value("dipole_norm_" + std::to_string(s),
            std::sqrt(std::abs(gamma_product(fview<const cplx, 1>(&commutator(1, 1, 1, s), npwx),
                                             fview<const cplx, 1>(&commutator(1, 1, 1, s), npwx),
                                             kpoint_set::ngk(1)))));
      continue;
    }
    double num = 0.0, den = 0.0;
    for (int b = 1; b <= nbnd; ++b) {
      farray<cplx, 2> dd(npwx, 1), cc(npwx, 1);
      for (int g = 1; g <= npwx; ++g) {
        dd(g, 1) = ls::d0psi(g, b, 1, s) - commutator(g, b, 1, s);
        cc(g, 1) = commutator(g, b, 1, s);
      }
      num += gamma_product(dd.column(1), dd.column(1), kpoint_set::ngk(1));
      den += gamma_product(cc.column(1), cc.column(1), kpoint_set::ngk(1));
    }
    double rr = 0.0, rc = 0.0;
    for (int b = 1; b <= nbnd; ++b) {
      const fview<const cplx, 1> x(&ls::d0psi(1, b, 1, s), npwx), y(&commutator(1, b, 1, s), npwx);
      rr += gamma_product(x, x, kpoint_set::ngk(1));
      rc += gamma_product(x, y, kpoint_set::ngk(1));
    }
    // The two routes are the same vector where the orbitals vanish at the faces of the cell (the
    // position jumps there) and the potential has no Fourier components beyond what the basis
    // holds (the commutator of the basis Hamiltonian with the position is then that of H).
    const std::string n = std::to_string(s);
    value("dipole_norm_" + n, std::sqrt(den));
    value("dipole_rs_norm_" + n, std::sqrt(rr));
    check("dipole_routes_" + n, std::sqrt(num / den), 1e-3);
    check("dipole_norms_" + n, std::abs(std::sqrt(rr / den) - 1.0), 1e-4);
    check("dipole_cosine_" + n, 1.0 - rc / std::sqrt(rr * den), 1e-5);
  }
  lr_dealloc();
  out("DONE");
  return 0;
}

// The transition strengths of lr_calc_r against the full-sphere complex product of the probe,
// and, with TD_COMPLETE=1 (every band of the basis in the save), the completeness sum
// sum_v <v|d0psi_o>^2 = <d0psi_o|d0psi_o> of a dipole in the unoccupied manifold.
int strengths() {
  flags_from_environment();
  lr_readin();
  lr_init_nfo();
  lr_alloc_init();
  lr_read_wf();
  lr_solve_e();
  lr_calc_r();
  const int nbnd = band_set::nbnd, npw = kpoint_set::ngk(1), npwx = kpoint_basis::npwx;
  const int nv = ls::nbnd_total - nbnd;
  const double half = spin_layout::nspin == 2 ? 1.0 : 0.5;
  value("virtual_bands", nv);
  value("n_ipol", ls::n_ipol);
  double dev = 0.0, size = 0.0, imag = 0.0, complete = 0.0;
  for (int p = 1; p <= ls::n_ipol; ++p)
    for (int o = 1; o <= nbnd; ++o) {
      double sum_sq = 0.0;
      const double w = band_set::wg(o, 1);
      for (int v = 1; v <= nv; ++v) {
        const cplx full = unfolded_product(&ls::evc0_virt(1, v, 1), &ls::d0psi(1, o, 1, p), npw);
        const double want = half * w * full.real();
        dev = std::max(dev, std::abs(ls::r(o, v, p).real() - want));
        imag = std::max(imag, std::abs(ls::r(o, v, p).imag()));
        size = std::max(size, std::abs(want));
        sum_sq += full.real() * full.real();
        if (root())
          out("R " + std::to_string(p) + " " + std::to_string(o) + " " + std::to_string(v) + " " +
              num(ls::r(o, v, p).real()));
      }
      const fview<const cplx, 1> d(&ls::d0psi(1, o, 1, p), npwx);
      const double norm = gamma_product(d, d, npw);
      complete = std::max(complete, std::abs(sum_sq - norm) / norm);
    }
  value("strength_size", max_all(size));
  check("strengths_full_product", max_all(dev) / max_all(size), 1e-12);
  check("strengths_real", max_all(imag), 0.0);
  if (probe::env("TD_COMPLETE") == "1") check("strengths_completeness", max_all(complete), 1e-6);
  lr_dealloc();
  out("DONE");
  return 0;
}

// The plot files of a summed response density set to known fields of the global grid point:
// the real field a(i, j, k) = sin(2 pi i/nr1) + cos(4 pi j/nr2) sin(2 pi k/nr3) / 2 + k/nr3 and
// b(i, j, k) = cos(2 pi (i/nr1 + j/nr2)) - 0.3 i j / (nr1 nr2). Without TD_RESONANCE: rho_1_tot
// = a; with TD_RESONANCE=1 the complex density a + i b. TD_PLOT_TYPE (default 5) chooses the
// files; TD_PREFIX replaces the run's prefix. TD_WRITER=pxyd writes the z-summed file of a
// instead, TD_WRITER=compat1 the line sums of a (twice).
int plot() {
  flags_from_environment();
  lr_readin();
  const auto& d = fft_base::dfft_dense;
  value("nr1", d.nr1);
  value("nr2", d.nr2);
  value("nr3", d.nr3);
  const double tpi = 2.0 * std::acos(-1.0);
  const auto field = [&](long ir, bool second) {
    const long plane = long(d.nr1x) * d.nr2x;
    const long k = (ir - 1) / plane + d.plane_offset(d.my_rank + 1);
    const long j = ((ir - 1) % plane) / d.nr1x, i = (ir - 1) % d.nr1x;
    const double x = double(i) / d.nr1, y = double(j) / d.nr2, z = double(k) / d.nr3;
    if (!second) return std::sin(tpi * x) + 0.5 * std::cos(2.0 * tpi * y) * std::sin(tpi * z) + z;
    return std::cos(tpi * (x + y)) - 0.3 * x * y;
  };
  const long points = long(d.nr1x) * d.nr2x * d.my_npp;
  ls::resonance_mode = probe::env("TD_RESONANCE") == "1";
  if (ls::resonance_mode) {
    lr_allocate(ls::rho_1_tot_im, "rho_1_tot_im", std::max(d.nnr, 1), spin_layout::nspin_mag);
    for (long r = 1; r <= points; ++r)
      ls::rho_1_tot_im(r, 1) = cplx(field(r, false), field(r, true));
  } else {
    lr_allocate(ls::rho_1_tot, "rho_1_tot", std::max(d.nnr, 1), spin_layout::nspin_mag);
    for (long r = 1; r <= points; ++r) ls::rho_1_tot(r, 1) = field(r, false);
  }
  if (!probe::env("TD_PREFIX").empty()) io_files::prefix = probe::env("TD_PREFIX");
  const std::string type = probe::env("TD_PLOT_TYPE"), writer = probe::env("TD_WRITER");
  if (writer == "pxyd") {
    charg_resp::lr_dump_rho_tot_pxyd(ls::rho_1_tot.column(1), "summed-rho");
  } else if (writer == "compat1") {
    // Twice: the second call appends its lines to the files of the first.
    charg_resp::lr_dump_rho_tot_compat1();
    charg_resp::lr_dump_rho_tot_compat1();
  } else {
    charg_resp::lr_dump_rho(type.empty() ? 5 : std::stoi(type));
  }
  out("DONE");
  return 0;
}

// The plane sums of charge_response 2 on a model response density: the response orbitals set to
// the occupied orbitals, so that rho' = 2 sum_v w_v psi_v^2 / omega integrates to 2 nelec.
// lr_calc_dens is called at iteration 0 (no plane sums) and at iterations 1 and 2; the density
// of the last call is gathered onto the root by the grid gather of the FFT layer and written,
// x fastest over nr1x, then y over nr2x, then z, one value a line, to RHO.txt.
int planes() {
  flags_from_environment();
  lr_readin();
  lr_init_nfo();
  lr_alloc_init();
  lr_read_wf();
  const auto& d = fft_base::dfft_dense;
  value("nr1", d.nr1), value("nr2", d.nr2), value("nr3", d.nr3);
  value("nr1x", d.nr1x), value("nr2x", d.nr2x);
  value("omega", cell_base::omega), value("nelec", kpoint_set::nelec);
  value("boxes", lr_allocated(ls::cube_save) ? 1 : 0);
  for (int it = 0; it <= 2; ++it) {
    ls::current_iter = it;
    lr_calc_dens(ls::evc0.view(), false);
    mp::mp_barrier(mp_world::run_comm);
    if (it == 0) {
      const std::string base = std::string(trim_trailing(io_files::tmp_dir)) +
                               std::string(trim_trailing(io_files::prefix)) + ".density_";
      value("files_after_iteration_0", std::filesystem::exists(base + "x") ||
                                               std::filesystem::exists(base + "y") ||
                                               std::filesystem::exists(base + "z")
                                           ? 1
                                           : 0);
    }
  }
  const long whole = long(d.nr1x) * d.nr2x * d.nr3;
  std::vector<double> local(std::max<long>(d.nnr, 1));
  for (long r = 1; r <= d.nnr; ++r) local[r - 1] = ls::rho_1(r, 1);
  if (mp_bands::bgrp_index == 0) {
    std::vector<double> grid(whole);
    scatter_mod::gather_real_grid(d, local, grid);
    if (root()) {
      std::FILE* f = std::fopen("RHO.txt", "w");
      for (double v : grid) std::fprintf(f, "%.17e\n", v);
      std::fclose(f);
    }
  }
  lr_dealloc();
  out("DONE");
  return 0;
}

// The response weights of a first-stage coefficient file without a ground state: the sizes and
// frequency from TD_ITERMAX, TD_ITERMAX_INT, TD_OMEG, TD_EPSIL, TD_SUM_RULE, TD_NPOL, TD_POL,
// TD_PROJECT and the file base TD_COEF; prints every weight, chi and the mode.
int weights() {
  const auto env_or = [](const char* name, const std::string& fallback) {
    const std::string v = probe::env(name);
    return v.empty() ? fallback : v;
  };
  ls::itermax = std::stoi(env_or("TD_ITERMAX", "10"));
  ls::itermax_int = std::stoi(env_or("TD_ITERMAX_INT", std::to_string(ls::itermax)));
  ls::omeg = std::stod(env_or("TD_OMEG", "0.5"));
  ls::epsil = std::stod(env_or("TD_EPSIL", "0.02"));
  ls::sum_rule = std::stoi(env_or("TD_SUM_RULE", "-99"));
  ls::w_t_npol = std::stoi(env_or("TD_NPOL", "1"));
  ls::current_pol = std::stoi(env_or("TD_POL", "1"));
  ls::project = env_or("TD_PROJECT", "0") == "1";
  ls::coef_input_base = probe::env("TD_COEF");
  ls::lr_verbosity = 4;
  lr_allocate(ls::w_t_beta_store, "w_t_beta_store", ls::itermax_int);
  lr_allocate(ls::w_t_gamma_store, "w_t_gamma_store", ls::itermax_int);
  lr_allocate(ls::w_t_zeta_store, "w_t_zeta_store", ls::w_t_npol, ls::itermax_int);
  lr_allocate(ls::w_t, "w_t", ls::itermax_int);
  lr_allocate(ls::chi, "chi", 3, 3);
  read_wt_beta_gamma_z();
  lr_calc_w_t();
  if (root()) {
    for (int k = 1; k <= ls::itermax_int; ++k)
      out("W " + std::to_string(k) + " " + num(ls::w_t(k).real()) + " " + num(ls::w_t(k).imag()));
    for (int j = 1; j <= ls::w_t_npol; ++j)
      out("CHI " + std::to_string(j) + " " + num(ls::chi(ls::current_pol, j).real()) + " " +
          num(ls::chi(ls::current_pol, j).imag()));
  }
  value("resonance", ls::resonance_mode ? 1 : 0);
  value("omeg", ls::omeg);
  value("start_norm", ls::w_t_start_norm);
  value("real_density", lr_allocated(ls::rho_1_tot) ? 1 : 0);
  value("complex_density", lr_allocated(ls::rho_1_tot_im) ? 1 : 0);
  out("DONE");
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
  } else if (mode == "dipole") {
    status = dipole();
  } else if (mode == "liouville") {
    status = liouville();
  } else if (mode == "weights") {
    status = weights();
  } else if (mode == "plot") {
    status = plot();
  } else if (mode == "planes") {
    status = planes();
  } else if (mode == "strengths") {
    status = strengths();
  } else if (mode == "kform") {
    status = kform();
  } else {
    out("unknown mode");
  }
  mp::mp_barrier(mp_world::run_comm);
  mp_global::mp_global_end();
  return status;
}
