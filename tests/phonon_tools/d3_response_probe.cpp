// The response operations of cubrix on a saved silicon run with vibrax's response densities and
// potentials (fildrho, fildvscf), one process. Runs the set-up of cubrix (input from -i), then
// checks against truths made here:
// - d3_init: the densities it rewrites in place equal vibrax's as written (kept by the script
//   under the extension + ".orig"; already symmetric, so symmetrizing again changes nothing);
// - psymd0rho: a random field comes out real and invariant under every crystal operation (each
//   applied alone through symd0rho) and unchanged by a second pass; with one operation
//   symd0rho only drops the imaginary parts;
// - dvscf at q = 0: minus the bare local potential by finite differences of vltot (atoms moved
//   +-1e-4 bohr along the real and imaginary parts of the pattern) it equals vibrax's converged
//   Hartree plus xc potential of the same mode (inside the density sphere, where vibrax keeps
//   it); at q the same with the phonon library's bare potential at q + G;
// - dvdpsi at q = 0: against the finite difference of (vltot + V_NL) psi with the projectors
//   rebuilt at the moved atoms;
// - gen_dwfc: each solution satisfies (H - e + alpha_pv P_v) dpsi = -P_c dV psi (applied with
//   the response library's operator) and is orthogonal to the valence bands (as far as the
//   saved bands are eigenstates); the density
//   rebuilt from the solutions (incdrhoscf2, symmetrized) is vibrax's density (for q at X with
//   the type-1 solutions and the small group of q, for q = 0 with the type-3 ones);
// - drho_cc: the "_cc" records minus the valence ones are the finite difference of the core
//   charge (set_rhoc at the moved atoms) for the q = 0 modes, the phonon library's core change
//   at q + G (addcore) for the modes of q.
// - gen_dwfc with some q = 0 modes selected (q0mode_todo, q not zero): the others get records
//   of zeros, the selected ones solutions (the run ends there).
// Prints one "CHECK <name> <error> <tolerance> PASS|FAIL" line per check; status = failures.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/density/set_rhoc.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/bare/local_q.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/scf/psymdvscf.hpp"
#include "phonon_tools/cubrix/d3_files.hpp"
#include "phonon_tools/cubrix/d3_response.hpp"
#include "phonon_tools/cubrix/d3_setup.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/lr_state.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/symm_base.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace dc = d3com;
namespace ud = units_d3;
namespace kb = kpoint_basis;

namespace {

int failures = 0;

// The largest value over every process (grid points and plane waves are spread over them).
double gmax(double v) {
  mp::mp_max(v, mp_world::run_comm);
  return v;
}

void pool_sum(std::span<cplx> v) {
  if (mp_pools::pool_comm != MPI_COMM_NULL) mp::mp_sum(v, mp_pools::pool_comm);
}
void pool_sum(cplx& v) { pool_sum(std::span<cplx>(&v, 1)); }
void cross_pool_sum(farray<cplx, 2>& a) {
  if (mp_pools::pool_cross_comm != MPI_COMM_NULL) mp::mp_sum(a, mp_pools::pool_cross_comm);
}

// err and scale are this process's maxima.
void check(const std::string& name, double err, double scale, double tol) {
  err = gmax(err) / gmax(scale);
  const bool ok = err <= tol && std::isfinite(err);
  if (!ok) ++failures;
  if (io_roles.image_io)
    std::printf("CHECK %s %.3e %.1e %s\n", name.c_str(), err, tol, ok ? "PASS" : "FAIL");
  std::fflush(stdout);
}

double max_abs(std::span<const cplx> v) {
  double m = 0.0;
  for (const cplx& c : v) m = std::max(m, std::abs(c));
  return m;
}

double max_diff(std::span<const cplx> a, std::span<const cplx> b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

int nnr() { return fft_base::dfft_dense.nnr; }

// vibrax's file `name` (in outdir/_ph0/) on a unit of its own.
int open_vibrax(const std::string& name, int unit) {
  if (!io_roles.image_io) return unit;  // read on the I/O root and shared (davcio_drho)
  bool exists = false;
  const std::string dir =
      std::string(trim_trailing(io_files::tmp_dir)) + (dc::lgamma ? "_ph0/" : "");
  io_files::diropn(unit, name, ud::lrdrho, exists, dir);
  if (!exists) {
    std::printf("missing vibrax file %s\n", name.c_str());
    std::exit(2);
  }
  return unit;
}

std::vector<cplx> record(int unit, int rec) {
  std::vector<cplx> v(static_cast<std::size_t>(nnr()));
  davcio_drho2(v, ud::lrdrho, unit, rec, -1);
  return v;
}

void refresh_structure() {
  const auto& d = fft_base::dfft_dense;
  struc_fact(ions_base::nat, ions_base::tau.view(), ions_base::nsp, ions_base::ityp.view(),
             gvect::ngm, gvect::g.view(), cell_base::bg.view(), d.nr1, d.nr2, d.nr3,
             local_potential::strf.view(), gvect::eigts1.view(), gvect::eigts2.view(),
             gvect::eigts3.view());
}

// d f / d u for the pattern column u (complex: real and imaginary parts moved apart), f a
// function of the atomic positions evaluated by `eval` into a vector.
template <class Eval>
std::vector<cplx> pattern_derivative(fview<const cplx, 1> u, const Eval& eval) {
  const double eps = 1.0e-4;  // bohr
  const farray<double, 2> tau0 = ions_base::tau;
  std::vector<cplx> d;
  for (int part = 0; part < 2; ++part) {
    std::vector<std::vector<cplx>> f;
    for (double sgn : {1.0, -1.0}) {
      for (int na = 1; na <= ions_base::nat; ++na)
        for (int i = 1; i <= 3; ++i) {
          const cplx c = u(3 * (na - 1) + i);
          const double w = part == 0 ? c.real() : c.imag();
          ions_base::tau(i, na) = tau0(i, na) + sgn * eps * w / cell_base::alat;
        }
      refresh_structure();
      f.push_back(eval());
    }
    if (d.empty()) d.assign(f[0].size(), cplx{});
    const cplx factor = part == 0 ? cplx(1.0) : cplx(0.0, 1.0);
    for (std::size_t k = 0; k < d.size(); ++k) d[k] += factor * (f[0][k] - f[1][k]) / (2.0 * eps);
  }
  ions_base::tau = tau0;
  refresh_structure();
  return d;
}

std::vector<cplx> vltot_now() {
  setlocal();
  std::vector<cplx> v(static_cast<std::size_t>(nnr()));
  for (int r = 1; r <= nnr(); ++r) v[r - 1] = local_potential::vltot(r);
  return v;
}

std::vector<cplx> core_now() {
  set_rhoc();
  std::vector<cplx> v(static_cast<std::size_t>(nnr()));
  for (int r = 1; r <= nnr(); ++r) v[r - 1] = local_potential::rho_core(r);
  return v;
}

// (vltot + V_NL) psi at the current positions for the bands of k point ik (plane waves of ik).
std::vector<cplx> bare_h_psi(int ik, fview<const cplx, 2> psi) {
  const int npw = kpoint_set::ngk(ik), npwx = kb::npwx, nbnd = static_cast<int>(psi.extent(2));
  fview<const int, 1> igk(&kpoint_set::igk_k(1, ik), npwx);
  const auto& dffts = fft_base::dffts;
  std::vector<cplx> out(static_cast<std::size_t>(npwx) * nbnd), aux(dffts.nnr);
  setlocal();
  for (int n = 1; n <= nbnd; ++n) {
    std::fill(aux.begin(), aux.end(), cplx{});
    for (int g = 1; g <= npw; ++g) aux[gvecs::nls(igk(g)) - 1] = psi(g, n);
    invfft_x("Wave", aux, dffts);
    for (int r = 0; r < dffts.nnr; ++r) aux[r] *= local_potential::vltot(r + 1);
    fwfft_x("Wave", aux, dffts);
    for (int g = 1; g <= npw; ++g)
      out[(g - 1) + std::size_t(npwx) * (n - 1)] = aux[gvecs::nls(igk(g)) - 1];
  }
  farray<cplx, 2> vkb(npwx, uspp::nkb);
  const std::array<double, 3> xk{kpoint_set::xk(1, ik), kpoint_set::xk(2, ik),
                                 kpoint_set::xk(3, ik)};
  init_us_2(npw, igk, xk, vkb.view());
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
      for (int jh = 1; jh <= uspp_param::nh(nt); ++jh) {
        const int i = uspp::indv_ijkb0(na) + ih, j = uspp::indv_ijkb0(na) + jh;
        const double d = uspp::dvan(ih, jh, nt);
        if (d == 0.0) continue;
        for (int n = 1; n <= nbnd; ++n) {
          cplx p = 0.0;
          for (int g = 1; g <= npw; ++g) p += std::conj(vkb(g, j)) * psi(g, n);
          pool_sum(p);
          for (int g = 1; g <= npw; ++g)
            out[(g - 1) + std::size_t(npwx) * (n - 1)] += d * p * vkb(g, i);
        }
      }
  }
  return out;
}

// The plane waves, bands and projectors of k point ik as the response code expects them at q = 0.
void load_point(int ik, farray<cplx, 2>& psi) {
  const int npwx = kb::npwx;
  kb::npw = kpoint_set::ngk(ik);
  for (int g = 1; g <= npwx; ++g) kb::igk(g) = kpoint_set::igk_k(g, ik);
  io_files::davcio(psi, ud::lrwfc, ud::iuwfc, ik, -1);
  const std::array<double, 3> xk{kpoint_set::xk(1, ik), kpoint_set::xk(2, ik),
                                 kpoint_set::xk(3, ik)};
  init_us_2(kb::npw, kb::igk.view(), xk, uspp::vkb.view());
  for (int g = 1; g <= kb::npw; ++g) {
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) s += std::pow(xk[c - 1] + gvect::g(c, kb::igk(g)), 2);
    kb::g2kin(g) = s * cell_base::tpiba2;
  }
}

// The density at q = 0 rebuilt from the solutions of modes first..first+npe-1 on unit (type 3
// at k, type 2 at k+q, with the weights of k).
farray<cplx, 2> density_q0(int first, int npe, int unit, bool at_kq) {
  farray<cplx, 2> drho(nnr(), npe);
  drho.fill(0.0);
  farray<cplx, 2> dbec(1, 1);
  auto& evc = wavefunctions_module::evc;
  for (int i = 1; i <= dc::nkpair; ++i) {
    const int ik = at_kq ? qpoint::ikqs(i) : qpoint::ikks(i);
    load_point(ik, evc);
    if (!dc::lgamma) *eqv::igkq = kb::igk;
    eqv::npw_kq = kb::npw;
    for (int p = 1; p <= npe; ++p) {
      io_files::davcio(eqv::dpsi, ud::lrdwf, unit, (first + p - 2) * dc::nkpair + i, -1);
      incdrhoscf2(drho.column(p), kpoint_set::wk(qpoint::ikks(i)), i, dbec.view(), first + p - 1,
                  1);
    }
  }
  return drho;
}

}  // namespace

int main() {
  control_flags::gamma_only = false;
  control_ph::q_all_done = false;
  mp_global::mp_startup();
  environment::environment_start("CUBRIX");
  d3_readin();
  allocate_d3();
  d3_setup();
  openfild3();
  d3_init();
  const int n = nnr(), nmodes = dc::nmodes;
  if (!becmod::is_allocated_bec_type(becmod::becp))
    becmod::allocate_bec_type(uspp::nkb, band_set::nbnd, becmod::becp);

  // d3_init: the densities rewritten in place equal vibrax's as written.
  const int v0 = open_vibrax(std::string(trim_trailing(dc::fild0rho)) + ".orig", 1201);
  const int vq =
      dc::lgamma ? v0 : open_vibrax(std::string(trim_trailing(dc::fildrho)) + ".orig", 1202);
  {
    double err = 0.0, scale = 0.0;
    for (int m = 1; m <= nmodes; ++m) {
      const auto a = record(v0, m), b = record(ud::iud0rho, m);
      err = std::max(err, max_diff(a, b));
      scale = std::max(scale, max_abs(a));
      if (!dc::lgamma) {
        const auto c = record(vq, m), d = record(ud::iudrho, m);
        err = std::max(err, max_diff(c, d));
      }
    }
    check("d3_init_in_place", err, scale, 1.0e-8);
  }

  // psymd0rho: real, invariant under each operation, a projection.
  {
    const int npe = (*dc::npert0)(1);
    const auto& d = fft_base::dfft_dense;
    const long grid = long(d.nr1x) * d.nr2x * d.nr3x;
    farray<cplx, 2> f(n, npe);
    std::mt19937 gen(7 + mp::mp_rank(mp_world::run_comm));
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    for (long k = 0; k < f.size(); ++k) f.data()[k] = cplx(uni(gen), uni(gen));
    psymd0rho(npe, 1, f.view());
    farray<cplx, 2> full(grid, npe);
    for (int p = 1; p <= npe; ++p)
      scatter_mod::cgather_sym(d, std::span<const cplx>(&f(1, p), std::size_t(n)),
                               std::span<cplx>(&full(1, p), std::size_t(grid)));
    const std::span<const cplx> whole(full.data(), std::size_t(full.size()));
    double imag = 0.0, invariance = 0.0;
    const double size = max_abs(whole);
    for (const cplx& c : whole) imag = std::max(imag, std::abs(c.imag()));
    for (int isym = 1; isym <= dc::nsym_q0; ++isym) {
      farray<cplx, 2> h = full;
      farray<int, 1> ops(2);
      ops(1) = ops(2) = dc::small_ops(isym);
      symd0rho(npe, 1, h.view(), symm_base::s.view(), symm_base::frac_tr_grid.view(), 2, ops.view(),
               dc::irr_mat0->view(), d.nr1, d.nr2, d.nr3, d.nr1x, d.nr2x, d.nr3x);
      invariance = std::max(invariance, max_diff({h.data(), std::size_t(h.size())}, whole));
    }
    // One operation: only the imaginary parts go.
    farray<cplx, 2> one_op(grid, npe), random(grid, npe);
    for (long k = 0; k < random.size(); ++k) random.data()[k] = cplx(uni(gen), uni(gen));
    one_op = random;
    farray<int, 1> identity(1);
    identity(1) = 1;
    symd0rho(npe, 1, one_op.view(), symm_base::s.view(), symm_base::frac_tr_grid.view(), 1,
             identity.view(), dc::irr_mat0->view(), d.nr1, d.nr2, d.nr3, d.nr1x, d.nr2x, d.nr3x);
    double one_err = 0.0;
    for (long k = 0; k < random.size(); ++k)
      one_err = std::max(one_err, std::abs(one_op.data()[k] - random.data()[k].real()));
    check("symd0rho_one_operation", one_err, 1.0, 0.0);
    farray<cplx, 2> again = f;
    psymd0rho(npe, 1, again.view());
    check("psymd0rho_real", imag, size, 1.0e-14);
    check("psymd0rho_invariant", invariance, size, 1.0e-12);
    check("psymd0rho_projection",
          max_diff({again.data(), std::size_t(again.size())}, {f.data(), std::size_t(f.size())}),
          size, 1.0e-12);
    check("psymd0rho_nonzero", size > 1.0e-3 ? 0.0 : 1.0, 1.0, 0.0);
  }

  // dvscf at q = 0 against the bare potential by finite differences plus vibrax's potential.
  const bool with_dvscf = dc::lgamma;
  if (with_dvscf) {
    const int vdv = open_vibrax("dvscfG", 1203);
    double err = 0.0, scale = 0.0;
    for (int m = 1; m <= nmodes; ++m) {
      std::vector<cplx> dv(static_cast<std::size_t>(n));
      dvscf(m, fview<cplx, 1>(dv.data(), n), {0.0, 0.0, 0.0});
      const auto bare = pattern_derivative(dc::u_q0->column(m), vltot_now);
      const auto induced = record(vdv, m);
      // vibrax's potential holds the components inside the density sphere only.
      std::vector<cplx> diff(static_cast<std::size_t>(n)), all(dv);
      for (int r = 0; r < n; ++r) diff[r] = dv[r] - bare[r] - induced[r];
      fwfft_x("Dense", diff, fft_base::dfft_dense);
      fwfft_x("Dense", all, fft_base::dfft_dense);
      for (int ig = 1; ig <= gvect::ngm; ++ig) {
        err = std::max(err, std::abs(diff[gvect::nl(ig) - 1]));
        scale = std::max(scale, std::abs(all[gvect::nl(ig) - 1]));
      }
    }
    check("dvscf_q0", err, scale, 1.0e-5);
  }

  // dvscf at q: minus the bare local potential of the phonon library (compute_dvloc, from the
  // local potential at q + G), vibrax's converged potential.
  if (!dc::lgamma) {
    const int vdv = open_vibrax("dvscfX", 1204);
    double err = 0.0, scale = 0.0;
    for (int m = 1; m <= nmodes; ++m) {
      std::vector<cplx> dv(static_cast<std::size_t>(n)), diff(dv.size());
      dvscf(m, fview<cplx, 1>(dv.data(), n), dc::xq);
      farray<cplx, 1> bare(n);
      compute_dvloc(m, bare.view());
      const auto induced = record(vdv, m);
      for (int r = 0; r < n; ++r) diff[r] = dv[r] - bare(r + 1) - induced[r];
      fwfft_x("Dense", diff, fft_base::dfft_dense);
      fwfft_x("Dense", dv, fft_base::dfft_dense);
      for (int ig = 1; ig <= gvect::ngm; ++ig) {
        err = std::max(err, std::abs(diff[gvect::nl(ig) - 1]));
        scale = std::max(scale, std::abs(dv[gvect::nl(ig) - 1]));
      }
    }
    check("dvscf_q", err, scale, 1.0e-5);
  }

  // dvdpsi at q = 0 (the first pair) against the finite difference of the bare Hamiltonian.
  {
    const int ik = qpoint::ikks(1);
    farray<cplx, 2> psi(kb::npwx, band_set::nbnd);
    load_point(ik, psi);
    farray<cplx, 2> out(kb::npwx, band_set::nbnd);
    double err = 0.0, scale = 0.0;
    for (int m = 1; m <= nmodes; ++m) {
      const auto dvb = pattern_derivative(dc::u_q0->column(m), vltot_now);
      dvdpsi(m, {0.0, 0.0, 0.0}, fview<const cplx, 1>(dvb.data(), n), uspp::vkb.view(),
             uspp::vkb.view(), kb::npw, kb::igk.view(), kb::npw, kb::igk.view(), psi.view(),
             out.view());
      const auto fd =
          pattern_derivative(dc::u_q0->column(m), [&] { return bare_h_psi(ik, psi.view()); });
      err = std::max(err, max_diff({out.data(), std::size_t(out.size())}, fd));
      scale = std::max(scale, max_abs(fd));
    }
    setlocal();
    check("dvdpsi_q0", err, scale, 1.0e-6);
  }

  // gen_dwfc: the Sternheimer residual and the orthogonality to the valence bands.
  if (!dc::lgamma) gen_dwfc(1);
  gen_dwfc(3);
  if (!dc::lgamma) gen_dwfc(2);
  bool all_q0_modes = true;
  for (int m = 1; m <= nmodes; ++m) all_q0_modes = all_q0_modes && dc::q0mode(m);
  if (!all_q0_modes) {
    // A run of some q = 0 modes: the others have records of zeros in "dwf", "d0wf" and "p0p",
    // the selected ones solutions.
    double zeros = 0.0, selected = 1.0e300;
    farray<cplx, 2> dpsi(kb::npwx, band_set::nbnd);
    for (int m = 1; m <= nmodes; ++m)
      for (int i = 1; i <= dc::nkpair; ++i) {
        double here = 0.0;
        for (int unit : {ud::iudwf, ud::iud0qwf}) {
          io_files::davcio(dpsi, ud::lrdwf, unit, (m - 1) * dc::nkpair + i, -1);
          here = std::max(here, max_abs({dpsi.data(), std::size_t(dpsi.size())}));
        }
        io_files::davcio(dc::psidqvpsi, ud::lrpdqvp, ud::iupd0vp, (i - 1) * nmodes + m, -1);
        here = std::max(here, max_abs({dc::psidqvpsi.data(), std::size_t(dc::psidqvpsi.size())}));
        if (dc::q0mode(m))
          selected = std::min(selected, here);
        else
          zeros = std::max(zeros, here);
      }
    check("gen_dwfc_deselected_zero", zeros, 1.0, 0.0);
    check("gen_dwfc_selected_solved", selected > 1.0e-6 ? 0.0 : 1.0, 1.0, 0.0);
    if (io_roles.image_io) std::printf("PROBE done: %d failure(s)\n", failures);
    mp_global::mp_global_end();
    return failures;
  }
  {
    auto& evc = wavefunctions_module::evc;
    const int nbnd = band_set::nbnd, npwx = kb::npwx;
    farray<cplx, 2> dvpsi(npwx, nbnd), ah(npwx, nbnd), dpsi(npwx, nbnd);
    double res = 0.0, orth = 0.0;
    for (int m = 1; m <= nmodes; ++m) {
      std::vector<cplx> dv(static_cast<std::size_t>(n));
      dvscf(m, fview<cplx, 1>(dv.data(), n), {0.0, 0.0, 0.0});
      for (int i = 1; i <= dc::nkpair; ++i) {
        const int ik = qpoint::ikks(i);
        load_point(ik, evc);
        if (!dc::lgamma) {
          *eqv::igkq = kb::igk;
          *eqv::evc_kq = evc;
        }
        eqv::npw_kq = kb::npw;
        const int npw = kb::npw, nocc = control_lr::nbnd_occ(ik);
        io_files::davcio(dpsi, ud::lrdwf, ud::iudwf, (m - 1) * dc::nkpair + i, -1);
        dvdpsi(m, {0.0, 0.0, 0.0}, fview<const cplx, 1>(dv.data(), n), uspp::vkb.view(),
               uspp::vkb.view(), npw, kb::igk.view(), npw, kb::igk.view(), evc.view(),
               dvpsi.view());
        // rhs = -(1 - P) dV psi over all bands.
        for (int b = 1; b <= nocc; ++b) {
          std::vector<cplx> pr(static_cast<std::size_t>(nbnd));
          for (int j = 1; j <= nbnd; ++j)
            for (int g = 1; g <= npw; ++g) pr[j - 1] += std::conj(evc(g, j)) * dvpsi(g, b);
          pool_sum(pr);
          for (int j = 1; j <= nbnd; ++j)
            for (int g = 1; g <= npw; ++g) dvpsi(g, b) -= evc(g, j) * pr[j - 1];
          for (int g = 1; g <= npw; ++g) dvpsi(g, b) = -dvpsi(g, b);
        }
        ch_psi_all(npw, dpsi.view(), ah.view(), band_set::et.column(ik), i, nocc);
        double dmax = 0.0;
        for (int b = 1; b <= nocc; ++b) {
          double d2 = 0.0;
          for (int g = 1; g <= npw; ++g) d2 += std::norm(dpsi(g, b));
          cplx t = d2;
          pool_sum(t);
          dmax = std::max(dmax, std::sqrt(t.real()));
        }
        for (int b = 1; b <= nocc; ++b) {
          double r2 = 0.0, b2 = 0.0;
          for (int g = 1; g <= npw; ++g) {
            r2 += std::norm(ah(g, b) - dvpsi(g, b));
            b2 += std::norm(dvpsi(g, b));
          }
          std::array<cplx, 2> sums{r2, b2};
          pool_sum(sums);
          r2 = sums[0].real(), b2 = sums[1].real();
          if (b2 > 1.0e-20) res = std::max(res, std::sqrt(r2 / b2));
          for (int j = 1; j <= nocc; ++j) {
            cplx s = 0.0;
            for (int g = 1; g <= npw; ++g) s += std::conj(evc(g, j)) * dpsi(g, b);
            pool_sum(s);
            if (dmax > 1.0e-20) orth = std::max(orth, std::abs(s) / dmax);
          }
        }
      }
    }
    check("gen_dwfc_sternheimer", res, 1.0, 1.0e-4);
    // The valence component is P_v H P_c dpsi / alpha_pv: it is as small as the residuals of
    // the saved bands allow (1e-8 to 1e-6 here: the bands at X come from a non-self-consistent
    // run), not the solver's threshold.
    check("gen_dwfc_orthogonal", orth, 1.0, 1.0e-5);
  }

  // The density rebuilt from the solutions, symmetrized, is vibrax's: at k and (q not zero) at
  // k+q.
  for (int type : {3, 2}) {
    if (type == 2 && dc::lgamma) break;
    double err = 0.0, scale = 0.0;
    int first = 1;
    for (int irr = 1; irr <= dc::n_irr0; ++irr) {
      const int npe = (*dc::npert0)(irr);
      farray<cplx, 2> drho = density_q0(first, npe, type == 3 ? ud::iudwf : ud::iud0qwf, type == 2);
      cross_pool_sum(drho);
      psymd0rho(npe, irr, drho.view());
      for (int p = 1; p <= npe; ++p) {
        const auto ref = record(v0, first + p - 1);
        err = std::max(err, max_diff({&drho(1, p), std::size_t(n)}, ref));
        scale = std::max(scale, max_abs(ref));
      }
      first += npe;
    }
    check(type == 3 ? "gen_dwfc_density_q0" : "gen_dwfc_density_q0_kq", err, scale, 1.0e-5);
  }
  if (!dc::lgamma) {
    // Type 1: bands of k, responses at k+q, the density of q under its small group.
    double err = 0.0, scale = 0.0;
    int first = 1;
    auto& evc = wavefunctions_module::evc;
    farray<cplx, 2> dbec(1, 1);
    for (int irr = 1; irr <= modes::nirr; ++irr) {
      const int npe = modes::npert(irr);
      farray<cplx, 2> drho(n, npe);
      drho.fill(0.0);
      for (int i = 1; i <= dc::nkpair; ++i) {
        const int ikk = qpoint::ikks(i), ikq = qpoint::ikqs(i);
        load_point(ikk, evc);
        eqv::npw_kq = kpoint_set::ngk(ikq);
        for (int g = 1; g <= kb::npwx; ++g) (*eqv::igkq)(g) = kpoint_set::igk_k(g, ikq);
        for (int p = 1; p <= npe; ++p) {
          io_files::davcio(eqv::dpsi, ud::lrdwf, ud::iudqwf, (first + p - 2) * dc::nkpair + i, -1);
          incdrhoscf2(drho.column(p), kpoint_set::wk(ikk), i, dbec.view(), first + p - 1, 1);
        }
      }
      cross_pool_sum(drho);
      psymdvscf(npe, irr, fview<cplx, 3>(drho.data(), n, 1, npe));
      for (int p = 1; p <= npe; ++p) {
        const auto ref = record(vq, first + p - 1);
        err = std::max(err, max_diff({&drho(1, p), std::size_t(n)}, ref));
        scale = std::max(scale, max_abs(ref));
      }
      first += npe;
    }
    check("gen_dwfc_density_q", err, scale, 1.0e-5);
  }

  // drho_cc: the core responses of the q = 0 modes by finite differences.
  if (dc::any_nlcc) {
    drho_cc(+1);
    double err = 0.0, scale = 0.0;
    for (int m = 1; m <= nmodes; ++m) {
      const auto cc = record(ud::iud0rho_cc, m), val = record(ud::iud0rho, m);
      const auto fd = pattern_derivative(dc::u_q0->column(m), core_now);
      for (int r = 0; r < n; ++r) {
        err = std::max(err, std::abs(cc[r] - val[r] - fd[r]));
        scale = std::max(scale, std::abs(fd[r]));
      }
    }
    set_rhoc();
    check("drho_cc_q0", err, scale, 1.0e-6);
    if (!dc::lgamma) {
      // The modes of q: the core change of the phonon library (addcore, core charge at q + G).
      double e = 0.0, sc = 0.0;
      farray<cplx, 1> core(n);
      for (int m = 1; m <= nmodes; ++m) {
        const auto cc = record(ud::iudrho_cc, m), val = record(ud::iudrho, m);
        addcore(m, core.view());
        for (int r = 0; r < n; ++r) {
          e = std::max(e, std::abs(cc[r] - val[r] - core(r + 1)));
          sc = std::max(sc, std::abs(core(r + 1)));
        }
      }
      check("drho_cc_q", e, sc, 1.0e-12);
    }
  }
  if (io_roles.image_io) std::printf("PROBE done: %d failure(s)\n", failures);
  mp_global::mp_global_end();
  return failures;
}
