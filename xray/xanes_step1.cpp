/*
 * Runs the per-k-point Lanczos stage: a route integrates its radial matrix elements once, puts a
 * builder callback into a route record and passes it to one shared k loop. For each k point the
 * loop loads the basis, lets the callback fill the starting vector, measures and divides out its
 * norm, and runs the chain. Results are stored under (r, ik), r being the run number, and
 * calculated(r, ik) marks finished pairs. Much state is global (k-point basis, paw_vkb, becp,
 * xniter), so the order is fixed: the local potential before the loop, select_kpoint before any
 * builder or operator.
 */
#include "xray/xanes_step1.hpp"

#include <cmath>
#include <functional>
#include <numbers>
#include <span>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/atomic_wfc.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "groundstate/hubbard/orthoatwfc.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/angular_coefficients.hpp"
#include "xray/gipaw_projectors.hpp"
#include "xray/lanczos.hpp"
#include "xray/paw_gipaw.hpp"
#include "xray/radin_mod.hpp"

namespace sorvane::absorbix {

namespace {

constexpr int out = 6;
namespace ks = kpoint_set;
namespace kb = kpoint_basis;
using paw_gipaw::recon;

const std::string bar = "|" + std::string(61, '-');

std::array<double, 3> vec3(const farray<double, 1>& v) { return {v(1), v(2), v(3)}; }

// The radial element of channel j (0-based) of the absorbing species: the integral of
// r^power phi_j core over the channel's sphere.
double radial_element(const paw_gipaw::At_wfc& wave, const farray<double, 1>& core_wfn, int power) {
  const auto& grid = read_pseudo_mod::rgrid(xiabs);
  // The integral ends at this channel's own nrc, so the grid and core_wfn must hold at least that
  // many points.
  const int n = wave.label.nrc;
  std::vector<double> f(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    const double ri = grid.r(i);
    r[i - 1] = ri;
    // No r^2 volume factor is added, so the result is the physical integral only if both functions
    // are stored as r times their radial part. Power is 1 for the dipole and 2 for the quadrupole.
    f[i - 1] = std::pow(ri, power) * wave.psi(i) * core_wfn(i);
  }
  return radin_mod::para_radin(f, r, n);
}

// The channels of angular momentum l of the absorbing species, in order (0-based indices).
std::vector<int> channels_of(int l) {
  std::vector<int> out_list;
  const auto& rec = recon(xiabs);
  for (int j = 0; j < rec.paw_nchannels; ++j)
    if (rec.paw_ae_waves[static_cast<std::size_t>(j)].label.l == l) out_list.push_back(j);
  return out_list;
}

// An empty channel list would leave the starting vector zero at every k point, so the s-edge
// routes stop here with a message instead.
void refuse_without_channels(const char* routine, int l, std::size_t count) {
  if (count == 0)
    errore(routine,
           "the absorbing species has no reconstruction channel of angular momentum " +
               std::to_string(l) + ": the transition has no final state",
           1);
}

// Columns before the absorbing atom in paw_vkb: species in order, each atom its paw_nproj.
int absorber_offset() {
  // Only species before xiabs are summed, so the result points at the first atom of the absorbing
  // species. With two atoms of species 1 at paw_nproj = 4 and xiabs = 2, the offset is 8 and the
  // absorber's columns begin at 9.
  int offset = 0;
  for (int nt = 1; nt < xiabs; ++nt)
    for (int na = 1; na <= ions_base::nat; ++na)
      if (ions_base::ityp(na) == nt) offset += recon(nt).paw_nproj;
  return offset;
}

void core_norm(const farray<double, 1>& core_wfn, const char* format) {
  const auto& grid = read_pseudo_mod::rgrid(xiabs);
  // Integrates over all msh points of the species, not just up to a channel's nrc, because the
  // norm belongs to the whole core orbital.
  const int n = read_pseudo_mod::msh(xiabs);
  std::vector<double> f(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) r[i - 1] = grid.r(i), f[i - 1] = core_wfn(i) * core_wfn(i);
  edit::writef(out, format, std::sqrt(radin_mod::para_radin(f, r, n)));
}

// The k-point header of the dipole routes and of the quadrupole route.
void k_header(int ik, bool quadrupole) {
  edit::writef(out, "(8x,a)", bar);
  if (!quadrupole) {
    edit::writef(out, "(8x,a ,i5,a,3(f7.4,a),f7.4,a,i3)", std::string("! k-point # "), ik,
                 std::string(":  ("), ks::xk(1, ik), std::string(", "), ks::xk(2, ik),
                 std::string(", "), ks::xk(3, ik), std::string("), "), ks::wk(ik),
                 std::string(", "), spin_layout::kpoint_spin(ik));
  } else {
    edit::writef(out, "(8x,a ,i5,a,3(f7.4,a))", std::string("! k-point # "), ik,
                 std::string(":  ("), ks::xk(1, ik), std::string(", "), ks::xk(2, ik),
                 std::string(", "), ks::xk(3, ik), std::string(") "));
    edit::writef(out, "(8x,a ,f7.4,a,i3)", std::string("! weight:"), ks::wk(ik),
                 std::string(" spin state:"), spin_layout::kpoint_spin(ik));
  }
  edit::writef(out, "(8x,a)", bar);
}

// The wall time of the run's timer, the same on every process of the pool.
double pool_time() {
  double t = get_clock("xanes");
  // Clocks differ slightly between processes. If each compared its own time with the limit, some
  // could leave the k loop while others enter a collective operation and wait forever.
  mp::mp_bcast(t, mp_pools::pool_root, mp_pools::pool_comm);
  return t;
}

// The crystal's operators at the current k point on one vector.
chain_operators crystal_operators() {
  chain_operators ops;
  ops.n = kb::npw;
  ops.comm = mp_pools::pool_comm;
  // With gamma_only only half of the G sphere is stored, so a dot product must count every
  // coefficient twice except G = 0. That term sits at index 1 on the process where first_nonzero_g
  // is 2, which g0_here reports.
  ops.half_sphere = control_flags::gamma_only;
  ops.g0_here = gvect::first_nonzero_g == 2;
  const int npwx = kb::npwx;
  // The vectors are copied into work arrays of leading dimension npwx with a zeroed tail. The
  // lambda reads kb::npw when called, so the operators are valid only while the k point they were
  // made for stays selected.
  ops.h = [npwx](std::span<const cplx> in, std::span<cplx> res) {
    farray<cplx, 2> x(npwx, 1), hx(npwx, 1);
    x = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) x(static_cast<long>(i) + 1, 1) = in[i];
    h_psi(npwx, kb::npw, 1, x.view(), hx.view());
    for (std::size_t i = 0; i < res.size(); ++i) res[i] = hx(static_cast<long>(i) + 1, 1);
  };
  // Same padding as for h; recalc is handed through so that the caller decides when data tied to
  // the k point has to be computed afresh.
  ops.sm1 = [npwx](std::span<const cplx> in, std::span<cplx> res, bool recalc) {
    farray<cplx, 2> x(npwx, 1), sx(npwx, 1);
    x = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) x(static_cast<long>(i) + 1, 1) = in[i];
    sm1_psi(recalc, npwx, kb::npw, 1, x.view(), sx.view());
    for (std::size_t i = 0; i < res.size(); ++i) res[i] = sx(static_cast<long>(i) + 1, 1);
  };
  return ops;
}

// What differs between the routes in the k loop.
struct route {
  const char* name;
  // Affects printed output only; the physics of a route lies entirely in build.
  bool quadrupole = false;
  bool general = false;  // skips a vanishing vector, prints the time after each k point
  // Number of columns of becp, which the k loop allocates for each k point and frees after the
  // chain.
  int bec_columns = 1;
  // psi = the starting vector of run r at the current k point (psi zeroed before); a callback,
  // one builder per route.
  std::function<void(int r, int ik, fview<cplx, 1> psi)> build;
};

// The k loop of run r; true when the time limit stopped it.
bool k_loop(const route& rt, int r, farray<double, 3>& a, farray<double, 3>& b,
            farray<int, 2>& ncalcv, farray<double, 2>& xnorm, bool terminator,
            const std::string& verb) {
  const bool high = trim_trailing(verb) == "high";
  bool stopped = false;
  for (int ik = 1; ik <= ks::nks; ++ik) {
    k_header(ik, rt.quadrupole);
    // A pair finished earlier keeps its a, b, ncalcv and xnorm untouched; only its header is
    // printed again.
    if (calculated(r, ik) == 1) continue;
    const double t = pool_time();
    // The limit is tested only between k points, so a chain that has begun runs to its end. The
    // pair at hand stays unmarked and can be taken up by a later run.
    if (t > time_limit) {
      stopped = true;
      break;
    }
    if (high) {
      if (rt.quadrupole)
        edit::writef(out, "(8x, \"| Total cpu time spent up to now is \",F9.2,\" s\")", t);
      else
        edit::writef(out, "(8x,\"|   Total cpu time spent up to now: \",F9.2,\" s\")", t);
    }
    select_kpoint(ik);
    const int npwx = kb::npwx, npw = kb::npw;
    farray<cplx, 1> psi(npwx);
    // Builders add to psi and touch only the first npw entries, so the whole vector, tail
    // included, must start from zero.
    psi = 0.0;
    rt.build(r, ik, psi.view());
    // Must follow select_kpoint: under DFT+U that call allocates and frees the same becp with a
    // different number of columns.
    becmod::allocate_bec_type(uspp::nkb, rt.bec_columns, becmod::becp);
    if (!rt.general && !rt.quadrupole) listio::writel(out, "okvan=", uspp::okvan);
    const chain_operators ops = crystal_operators();
    double s = 0.0;
    {
      std::span<const cplx> v(psi.data(), static_cast<std::size_t>(npw));
      // Without ultrasoft projectors the norm is <psi|psi>; with them the overlap S enters and it
      // becomes <psi|S^-1|psi>.
      if (!uspp::okvan) {
        s = ops.dot(v, v);
      } else {
        std::vector<cplx> sv(static_cast<std::size_t>(npw));
        // recalc is true because this is the first use after the k point changed; anything kept
        // from the previous one would belong to other projectors.
        ops.sm1(v, sv, true);
        s = ops.dot(v, sv);
      }
    }
    // The max keeps rounding noise just below zero from turning into a NaN under the square root.
    xnorm(r, ik) = std::sqrt(std::max(s, 0.0));
    edit::writef(out, "(8x,a,e15.8)", std::string("|   Norm of the initial Lanczos vector:"),
                 xnorm(r, ik));
    const int n = static_cast<int>(a.extent(1));
    // The spans alias the columns (1..n, r, ik) of a and b, so the chain writes its coefficients
    // straight into the result arrays. This relies on the first index being contiguous in memory.
    std::span<double> ca(&a(1, r, ik), static_cast<std::size_t>(n));
    std::span<double> cb(&b(1, r, ik), static_cast<std::size_t>(n));
    // The general edge gives no chain for a vector that (nearly) vanishes: nothing of this core
    // state reaches the final states at this k point. The s-edge routes only stop short of a
    // division by an exactly zero norm.
    if (rt.general ? xnorm(r, ik) <= 1.0e-9 : xnorm(r, ik) == 0.0) {
      std::fill(ca.begin(), ca.end(), 0.0);
      std::fill(cb.begin(), cb.end(), 0.0);
      ncalcv(r, ik) = 0;
    } else {
      for (int i = 1; i <= npwx; ++i) psi(i) /= xnorm(r, ik);
      // Taken after select_kpoint, so a lowered xniter is already in place.
      chain_settings set = chain_settings_from_input();
      std::span<cplx> v(psi.data(), static_cast<std::size_t>(npwx));
      if (uspp::okvan)
        lanczos_uspp(ca, cb, v, ncalcv(r, ik), terminator, ops, set);
      else
        lanczos(ca, cb, v, ncalcv(r, ik), terminator, ops, set);
    }
    becmod::deallocate_bec_type(becmod::becp);
    // Set only once all results of the pair are stored. A vanishing vector is marked too, with
    // ncalcv = 0, so it is not tried again.
    calculated(r, ik) = 1;
    if (rt.general)
      edit::writef(out, "(\" total cpu time spent 4 is \",F9.2,\" secs\")", get_clock("xanes"));
  }
  // Pools hold different k points and may reach the limit at different times. Summing the flag
  // makes every process return the same answer, and the loop above uses break rather than return
  // so that all of them arrive at this collective call.
  int flag = stopped ? 1 : 0;
  mp::mp_barrier(mp_world::run_comm);
  mp::mp_sum(flag, mp_world::run_comm);
  return flag > 0;
}

void pools_line() {
  if (mp_pools::npool != 1)
    edit::writef(out, "(a,i5,a,i3)", std::string("NB: the "), ks::nks,
                 std::string(" k-point are not all listed below because npool="), mp_pools::npool);
}

void unfinished(bool general) {
  save_file_kind = "unfinished";
  if (general)
    listio::writel(out, "calculation not finished");
  else
    edit::writef(out, "(5x,a)", std::string("Calculation not finished"));
}

}  // namespace

std::array<double, 3> dipole_weights(const std::array<double, 3>& e) {
  // For eps along z the weights are (0.577, 0, 0); along x they are (0, -0.577, 0), the minus sign
  // cancelling that of the -x column. For a unit vector the squares sum to 1/3, the angular
  // average of cos^2.
  const double s = 1.0 / std::sqrt(3.0);
  return {e[2] * s, -e[0] * s, -e[1] * s};
}

std::array<double, 5> quadrupole_weights(const std::array<double, 3>& e,
                                         const std::array<double, 3>& k) {
  // Order is m = 0, then cos and sin of m = 1, then of m = 2. For eps = (1,0,0) and k = (0,0,1)
  // only the second weight survives, -1/sqrt(60) = -0.129. These are the l = 2 part alone; the l =
  // 0 part of (eps.r)(k.r) is proportional to eps.k and vanishes when the two are perpendicular.
  const double s180 = 1.0 / std::sqrt(180.0), s60 = 1.0 / std::sqrt(60.0);
  return {(2 * e[2] * k[2] - e[0] * k[0] - e[1] * k[1]) * s180, -(e[0] * k[2] + e[2] * k[0]) * s60,
          -(e[1] * k[2] + e[2] * k[1]) * s60, (e[0] * k[0] - e[1] * k[1]) * s60,
          (e[0] * k[1] + e[1] * k[0]) * s60};
}

std::vector<std::complex<double>> general_edge_weights(int l, int lc, double j, double mj,
                                                       double sigma,
                                                       const std::array<double, 3>& e) {
  using coef_cg::clebschg;
  using coef_gaunt::gaunt;
  // eps.r^ = (4 pi/3) sum_q E(q) Y_1q with the Condon-Shortley harmonics; the transverse terms
  // carry the signs that make this identity hold (the opposite signs mirror the polarization in
  // the xy plane).
  const double c1 = std::sqrt(3.0 / (8.0 * std::numbers::pi));
  const double c0 = std::sqrt(3.0 / (4.0 * std::numbers::pi));
  const cplx i1(0.0, 1.0);
  auto E = [&](int q) -> cplx {
    if (q == -1) return c1 * (e[0] + i1 * e[1]);
    if (q == 1) return -c1 * (e[0] - i1 * e[1]);
    return c0 * e[2];
  };
  std::vector<cplx> w(static_cast<std::size_t>(2 * l + 1), 0.0);
  // The core spin takes sigma out of m_j and leaves the orbital part: mj = 0.5 with sigma = -0.5
  // gives mc = 1. Both are half-integers, so the difference is whole and lround only removes
  // floating-point noise.
  const int mc = static_cast<int>(std::lround(mj - sigma));
  const double cg = clebschg(lc, 0.5, j, mc, sigma, mj);
  // Happens when the core state has no component of this spin: for lc = 1, mj = -1.5 and sigma =
  // 0.5 would need mc = -2. All weights then stay zero.
  if (cg == 0.0) return w;
  const double r2 = std::sqrt(2.0);
  for (int q = -1; q <= 1; ++q) {
    const int m = mc + q;
    // Also protects the indexing below: m = l + 1 would address element 2l+1, one past the end of
    // w.
    if (std::abs(m) > l) continue;
    const double g = gaunt(l, m, lc, mc, 1, q);
    if (g == 0.0) continue;
    const cplx f = (4.0 * std::numbers::pi / 3.0) * E(q) * g * cg;
    // Y_{l,0} = P_c; Y_{l,+mu} = (P_{c+2mu-1} + i P_{c+2mu})/sqrt2;
    // Y_{l,-mu} = (-1)^mu (P_{c+2mu-1} - i P_{c+2mu})/sqrt2.
    if (m == 0) {
      w[0] += f;
    } else if (m > 0) {
      // m = 1 feeds elements 1 and 2, m = 2 feeds 3 and 4. The terms accumulate because +m and -m
      // share a pair of real columns: with mc = 0, both q = 1 and q = -1 land in elements 1 and 2.
      w[static_cast<std::size_t>(2 * m - 1)] += f / r2;
      w[static_cast<std::size_t>(2 * m)] += f * i1 / r2;
    } else {
      const int mu = -m;
      const double sg = (mu % 2 == 0) ? 1.0 : -1.0;
      w[static_cast<std::size_t>(2 * mu - 1)] += sg * f / r2;
      w[static_cast<std::size_t>(2 * mu)] -= sg * f * i1 / r2;
    }
  }
  return w;
}

std::vector<int> final_momenta(int lc, bool lp, bool lm) {
  // lm is tested first and wins if both flags are set. For lc = 1, no flag gives {2, 0}, lp gives
  // {2} and lm gives {0}. With lc = 0, lm gives an empty list, so the starting vectors stay zero
  // and no chain is run.
  if (lm) return lc >= 1 ? std::vector<int>{lc - 1} : std::vector<int>{};
  std::vector<int> f{lc + 1};
  if (!lp && lc >= 1) f.push_back(lc - 1);
  return f;
}

void set_local_potential() {
  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr,
          spin_layout::nspin, gvecs::smooth_differs);
}

// Selects k point ik with its projectors (the Hubbard ones too under DFT+U) and bounds xniter by
// the plane waves of the pool.
void select_kpoint(int ik) {
  // Comes first because npw, the plane-wave index list and the basis used below all belong to the
  // loaded k point.
  band_operators::load_kpoint(ik);
  int p = kb::npw;
  // npw is this process's share; the sum over the pool is the dimension of the space, which a
  // Lanczos chain cannot usefully exceed.
  mp::mp_sum(p, mp_pools::pool_comm);
  if (p <= xniter) {
    // xniter is global and only ever goes down here: with xniter = 2000, a k point of 1500 plane
    // waves sets 1500, and a later one of 1800 leaves it there.
    xniter = p;
    edit::writef(out, "(8x,a)", std::string("|   Hilbert space is saturated"));
    edit::writef(out, "(8x,a,i10)", std::string("|   xniter is set equal to "), p);
    edit::writef(out, "(8x,a)",
                 std::string("|   Increase kinetic-energy cutoff in your SCF calculation!"));
  }
  const double xk[3] = {ks::xk(1, ik), ks::xk(2, ik), ks::xk(3, ik)};
  // Refills paw_vkb for this k point; the builders read their projector columns from it.
  paw_gipaw::init_gipaw_2(
      kb::npw, std::span<const int>(ks::igk_k.column(ik).data(), static_cast<std::size_t>(kb::npw)),
      xk, paw_vkb.view());
  if (ldaU::lda_plus_u) orthouwfc_k(ik);
}

std::vector<double> dipole_radial_elements(const farray<double, 1>& core_wfn) {
  const auto& rec = recon(xiabs);
  const std::vector<int> ch = channels_of(1);
  refuse_without_channels("xanes_dipole", 1, ch.size());
  std::vector<double> radial;
  // Channel order is kept, so entry n of the result pairs with channel number n + 1 in
  // paw_iltonhb.
  for (int j : ch)
    radial.push_back(radial_element(rec.paw_ae_waves[static_cast<std::size_t>(j)], core_wfn, 1));
  return radial;
}

void add_dipole_start(const std::vector<double>& radial, const farray<int, 3>& paw_iltonhb,
                      fview<cplx, 1> psi) {
  const int offset = absorber_offset();
  const auto w = dipole_weights(vec3(xepsilon));
  for (std::size_t n = 0; n < radial.size(); ++n) {
    // paw_iltonhb gives the channel's first column within its atom and the offset moves it to the
    // absorber. A local column 2 with offset 8 gives c = 10, so columns 10, 11 and 12 are read as
    // z, -x and -y.
    const int c = paw_iltonhb(1, static_cast<int>(n) + 1, xiabs) + offset;
    for (int i = 1; i <= kb::npw; ++i)
      for (int m = 0; m < 3; ++m) psi(i) += radial[n] * w[m] * paw_vkb(i, c + m);
  }
}

void xanes_dipole(farray<double, 3>& a, farray<double, 3>& b, farray<int, 2>& ncalcv,
                  farray<double, 2>& xnorm, const farray<double, 1>& core_wfn,
                  const farray<int, 3>& paw_iltonhb, bool terminator,
                  const std::string& verbosity) {
  // Checked before anything is printed; dipole_radial_elements repeats the test because it can
  // also be called on its own.
  refuse_without_channels("xanes_dipole", 1, channels_of(1).size());
  edit::writef(out, "(8x,a)",
               std::string("Radial transition matrix element(s) used in the calculation of the"));
  edit::writef(out, "(8x,a)",
               std::string("initial vector of the Lanczos basis (|tilde{phi}_abs> normalized)"));
  if (trim_trailing(verbosity) == "high") core_norm(core_wfn, "(8x,\"Norm of core wfc = \",f10.6)");
  const std::vector<double> xanes_dip = dipole_radial_elements(core_wfn);
  for (std::size_t n = 0; n < xanes_dip.size(); ++n)
    edit::writef(out, "(8x,a,i1,a,i1,a,f14.9)", std::string("| For PAW proj. (l="), 1,
                 std::string(") #"), static_cast<int>(n) + 1,
                 std::string(": radial matrix element ="), xanes_dip[n]);
  listio::writel(out);
  set_local_potential();
  pools_line();
  route rt;
  rt.name = "xanes_dipole";
  // The callback captures locals by reference, which holds because rt is used only while this
  // function runs. An s core state needs a single run, hence r = 1.
  rt.build = [&](int, int, fview<cplx, 1> psi) { add_dipole_start(xanes_dip, paw_iltonhb, psi); };
  if (k_loop(rt, 1, a, b, ncalcv, xnorm, terminator, verbosity)) unfinished(false);
}

void xanes_quadrupole(farray<double, 3>& a, farray<double, 3>& b, farray<int, 2>& ncalcv,
                      farray<double, 2>& xnorm, const farray<double, 1>& core_wfn,
                      const farray<int, 3>& paw_iltonhb, bool terminator,
                      const std::string& verbosity) {
  const auto& rec = recon(xiabs);
  const std::vector<int> ch = channels_of(2);
  refuse_without_channels("xanes_quadrupole", 2, ch.size());
  if (trim_trailing(verbosity) == "high") core_norm(core_wfn, "(8x,\"Norm of core wfc =\",f10.6)");
  std::vector<double> xanes_qua;
  for (int j : ch) {
    // Power 2, since (eps.r)(k.r) carries two factors of r.
    xanes_qua.push_back(radial_element(rec.paw_ae_waves[static_cast<std::size_t>(j)], core_wfn, 2));
    edit::writef(out, "(8x,a,i1,a,i1,a,f14.9)", std::string("| For PAW proj. (l="), 2,
                 std::string(") #"), static_cast<int>(xanes_qua.size()),
                 std::string(": radial matrix element ="), xanes_qua.back());
  }
  listio::writel(out);
  const int offset = absorber_offset();
  set_local_potential();
  const auto w = quadrupole_weights(vec3(xepsilon), vec3(xkvec));
  route rt;
  rt.name = "xanes_quadrupole";
  rt.quadrupole = true;
  // The max keeps becp at one column or more even when there are no atomic wavefunctions.
  rt.bec_columns = std::max(band_set::natomwfc, 1);
  rt.build = [&](int, int, fview<cplx, 1> psi) {
    for (std::size_t n = 0; n < xanes_qua.size(); ++n) {
      const int c = paw_iltonhb(2, static_cast<int>(n) + 1, xiabs) + offset;
      for (int i = 1; i <= kb::npw; ++i)
        for (int m = 0; m < 5; ++m) psi(i) += xanes_qua[n] * w[m] * paw_vkb(i, c + m);
    }
  };
  if (k_loop(rt, 1, a, b, ncalcv, xnorm, terminator, verbosity)) unfinished(false);
}

void xanes_dipole_general_edge(farray<double, 3>& a, farray<double, 3>& b, farray<int, 2>& ncalcv,
                               const std::array<int, 2>& nl_init, farray<double, 2>& xnorm,
                               const farray<double, 1>& core_wfn, const farray<int, 3>& paw_iltonhb,
                               bool terminator, const std::string& verbosity) {
  const auto& rec = recon(xiabs);
  const int lc = nl_init[1];
  const std::vector<int> finals = final_momenta(lc, lplus, lminus);
  if (lplus)
    edit::writef(out, "(\"Transitions calculated according to the \\delta_l = +\",i2,\" rule\")",
                 xang_mom);
  if (lminus)
    edit::writef(out, "(\"Transitions calculated according to the \\delta_l = -\",i2,\" rule\")",
                 xang_mom);
  edit::writef(out, "(8x,a)",
               std::string("Radial transition matrix element(s) used in the calculation of the"));
  edit::writef(out, "(8x,a)",
               std::string("initial vector of the Lanczos basis (|tilde{phi}_abs> normalized)"));
  if (trim_trailing(verbosity) == "high") core_norm(core_wfn, "(8x,\"Norm of core wfc = \",f10.6)");
  // Radial elements of every final l and channel.
  std::vector<std::vector<double>> radial(finals.size());
  for (std::size_t f = 0; f < finals.size(); ++f) {
    const int l = finals[f];
    // A final l without channels is not fatal here: its radial list stays empty, the builder adds
    // nothing for it, and the other final l can still contribute.
    for (int j : channels_of(l)) {
      radial[f].push_back(
          radial_element(rec.paw_ae_waves[static_cast<std::size_t>(j)], core_wfn, 1));
      edit::writef(out, "(\"l = \",i2,\"    Radial matrix element proj. (\",i2,\")=\",f14.8)", l,
                   static_cast<int>(radial[f].size()), radial[f].back());
    }
  }
  const int offset = absorber_offset();
  pools_line();
  // One run per m_j means n_lanczos = 2j + 1: four runs give j = 1.5, two give 0.5. Dividing by
  // 2.0 avoids integer division.
  const double jj = (n_lanczos - 1) / 2.0;
  const auto eps = vec3(xepsilon);
  route rt;
  rt.name = "xanes_dipole_general_edge";
  rt.general = true;
  rt.build = [&](int r, int ik, fview<cplx, 1> psi) {
    // Run 1 is m_j = -j and each further run adds one: for j = 1.5 the runs are -1.5, -0.5, 0.5
    // and 1.5.
    const double mj = r - 1 - jj;
    // Spin state 2 of a run with nspin = 2 takes sigma = +0.5; in every other case sigma is -0.5.
    const double sigma =
        (spin_layout::nspin == 2 && spin_layout::kpoint_spin(ik) == 2) ? 0.5 : -0.5;
    for (std::size_t f = 0; f < finals.size(); ++f) {
      const int l = finals[f];
      const auto w = general_edge_weights(l, lc, jj, mj, sigma, eps);
      for (std::size_t n = 0; n < radial[f].size(); ++n) {
        // l can be 0 here (lc = 1 going to lc - 1), so the first index of paw_iltonhb must start
        // at 0 and reach lc + 1.
        const int c = paw_iltonhb(l, static_cast<int>(n) + 1, xiabs) + offset;
        for (int m = 0; m <= 2 * l; ++m) {
          // Selection rules leave many weights exactly zero; skipping them saves a pass over the
          // plane waves.
          if (w[static_cast<std::size_t>(m)] == cplx(0.0)) continue;
          const cplx k = radial[f][n] * w[static_cast<std::size_t>(m)];
          for (int i = 1; i <= kb::npw; ++i) psi(i) += k * paw_vkb(i, c + m);
        }
      }
    }
  };
  bool stopped = false;
  for (int r = 1; r <= n_lanczos; ++r) {
    listio::writel(out);
    listio::writel(out, "              Lanczos Number      ", r, " of ", n_lanczos);
    listio::writel(out);
    set_local_potential();
    // The remaining runs are still entered after a stop; each passes over its finished pairs and
    // halts at the first open one, while stopped remembers that something is left.
    if (k_loop(rt, r, a, b, ncalcv, xnorm, terminator, verbosity)) stopped = true;
  }
  if (stopped) unfinished(true);
}

void orthouwfc_k(int ik) {
  const std::string type(trim_trailing(ldaU::u_projection));
  const int npwx = kb::npwx;
  const double xk[3] = {ks::xk(1, ik), ks::xk(2, ik), ks::xk(3, ik)};
  // The projectors are refreshed on every valid path, the two early returns included, because vkb
  // would otherwise still belong to the previous k point.
  auto projectors = [&] {
    if (uspp::nkb > 0)
      init_us_2(kb::npw, ks::igk_k.column(ik), std::span<const double, 3>(xk, 3), uspp::vkb.view());
  };
  int mode = 0;  // 0 plain S phi, 1 normalized, 2 orthogonalized
  if (type == "pseudo") {
    edit::writef(out, "(8x,a)", std::string("! Beta functions used for LDA+U Projector"));
    projectors();
    return;
  } else if (type == "file") {
    edit::writef(out, "(8x,a)", std::string("! LDA+U Projector read from file "));
    projectors();
    return;
  } else if (type == "atomic") {
    edit::writef(out, "(8x,a)",
                 std::string("! Atomic wfc used for LDA+U Projector are NOT orthogonalized"));
  } else if (type == "ortho-atomic") {
    edit::writef(out, "(8x,a)",
                 std::string("! Atomic wfc used for LDA+U Projector are orthogonalized"));
    // The test stands before any allocation. Plain atomic projectors have no such restriction,
    // since they skip the overlap step in ortho_swfc.
    if (control_flags::gamma_only)
      errore("orthoatwfc", "Gamma-only calculation for this case not implemented", 1);
    mode = 2;
  } else if (type == "norm-atomic") {
    edit::writef(out, "(8x,a)",
                 std::string("! Atomic wfc used for LDA+U Projector are normalized but NOT "
                             "orthogonalized"));
    if (control_flags::gamma_only)
      errore("orthoatwfc", "Gamma-only calculation for this case not implemented", 1);
    mode = 1;
  } else {
    edit::writef(out, "(8x,a)", "! U_projection_type =" + fixed_text(ldaU::u_projection, 30));
    errore("orthoatwfc", " this U_projection_type is not valid", 1);
  }
  const int natw = band_set::natomwfc;
  const int npol = noncollin_module::npol;
  farray<cplx, 3> wfcatom(npwx, npol, natw);
  wfcatom = 0.0;
  // Sized for one column per atomic wavefunction and released at the end, so that the k loop can
  // allocate becp with its own column count.
  becmod::allocate_bec_type(uspp::nkb, std::max(natw, 1), becmod::becp);
  atomic_wfc(ik, wfcatom.view());
  projectors();
  // Views the same memory as a matrix with the npol spinor components stacked in each column, the
  // layout calbec and s_psi are given; nothing is copied.
  const fview<const cplx, 2> wfc(wfcatom.data(), npwx * npol, natw);
  farray<cplx, 2> swfcatom(npwx * npol, natw);
  // The products <beta|phi> must be in becp before s_psi, which builds the ultrasoft part of S
  // from them; they in turn need the fresh vkb from projectors().
  if (uspp::nkb > 0) becmod::calbec(kb::npw, uspp::vkb.view(), wfc, becmod::becp, natw);
  s_psi(npwx, kb::npw, natw, wfc, swfcatom.view());
  // Works on all atomic wavefunctions, not just the Hubbard ones, because orthogonalization mixes
  // them; the Hubbard subset is therefore copied out only afterwards.
  if (mode > 0) ortho_swfc(kb::npw, mode == 1, natw, wfc, swfcatom.view());
  copy_u_wfc(swfcatom.view());
  becmod::deallocate_bec_type(becmod::becp);
}

}  // namespace sorvane::absorbix
