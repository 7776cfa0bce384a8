/*
 * Stores the screened and bare pair potentials as single-precision columns and applies them to an
 * amplitude by multiplying on the reduced grid. The W build reads its own partner table, derives
 * contract_index from it and fills one column per listed pair; the V build reuses that index with
 * partner_table and stops when the two disagree. Both applications go through apply, which moves
 * the amplitude to the grid, accumulates over partners and moves the result back. input.l_gtrick
 * selects the arrays that are filled, read and released, so it must keep one value from the first
 * build to free_memory_contrac_w.
 */
#include "gw/excitor/bse_contract.hpp"

#include <cblas.h>

#include <algorithm>
#include <new>
#include <string>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/excitor/bse_grid_columns.hpp"
#include "gw/excitor/bse_hamiltonian.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/excitor/bse_screening.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gvect.hpp"
#include "platform/file_units.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/wrappers.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::bse {

namespace {

namespace kb = kpoint_basis;

void say_root(const auto&... items) {
  if (gw_run::io_node()) gw_run::say(items...);
}

void say_memory(const char* label) {
  int kb_used = 0;
  memstat(kb_used);
  say_root(label, kb_used);
}

// Covers the index and the W columns only. The V columns have their own test in contract_v_apply,
// so a true result does not mean that contract_v_build has run.
bool built() {
  return contract_index.vpmax_ii.allocated() &&
         (input.l_gtrick ? vphipizeta_save_g.allocated() : vphipizeta_save.allocated());
}

// The shape tests on b are at-least comparisons, so b may be larger than a. The index and
// partner_table are loaded separately and apply reads both for each valence state of a, hence the
// two bounds on a.n_val.
void check_amplitude(const char* routine, const exc& a, const exc& b) {
  if (!built()) errore(routine, "the contracted interaction is not built", 1);
  if (a.n_val > partner_table.n_val || a.n_val > contract_index.vpmax_ii.extent(1))
    errore(routine,
           "the amplitudes have " + std::to_string(a.n_val) +
               " valence states, the partner table only " + std::to_string(partner_table.n_val),
           1);
  if (!b.a.allocated() || b.a.extent(1) < std::max(a.npw, 1) || b.a.extent(2) < a.n_val)
    errore(routine, "the result amplitude is not allocated with the shape of the input", 1);
}

// R(:, i) += sum_p A(:, j(p)) u_p over the pairs of every state, u from the stored columns; with
// l_gtrick the columns come back to the grid two at a time, each transform timed under fft_timer
// when one is given. sum_timer times the accumulation and back_timer the transform of R into b.
void apply(const exc& a, fft_custom::fft_cus& fc, exc& b, const farray<float, 2>& save,
           const farray<std::complex<float>, 2>& save_g, bool barrier, const char* fft_timer,
           const char* sum_timer, const char* back_timer) {
  const int nv = a.n_val, nl = fc.nlocal, ng = std::max(fc.npw_custom, 1);
  exc_r a_r, r;
  fft_a_exc(a, fc, a_r);
  if (barrier) mp::mp_barrier(gw_run::world());
  r.n_r_local = nl;
  r.n_val = nv;
  r.amp_r = farray<double, 2>(std::max<long>(nl, 1), std::max(nv, 1));
  // The sums below only add to r, and a state without partners is skipped, so its column of the
  // result comes from these zeros.
  r.amp_r.fill(0.0);
  if (sum_timer) start_clock(sum_timer);
  farray<cplx, 2> t(ng, 2);
  farray<double, 2> u(std::max<long>(nl, 1), 2);
  const pair_index& x = contract_index;
  for (int i = 1; i <= nv; ++i) {
    const int n = x.vpmax_ii(i), s = x.vpmax_ii_start(i);
    if (n < 1) continue;
    if (input.l_gtrick) {
      for (const auto& [p, p2] : transform_pairs(n)) {
        const int cols = p2 ? 2 : 1;
        for (int c = 0; c < cols; ++c)
          for (int g = 1; g <= fc.npw_custom; ++g) {
            // With s = 3 and the pair (1, 2), c = 0 reads column 3 and c = 1 reads column 4. Only
            // the storage is single precision; the transform and the sum run in double.
            const std::complex<float> w = save_g(g, s + p - 1 + c);
            t(g, c + 1) = cplx(w.real(), w.imag());
          }
        if (fft_timer) start_clock(fft_timer);
        columns_to_real(fc, cols, t.view(), u.view());
        if (fft_timer) stop_clock(fft_timer);
        for (int c = 0; c < cols; ++c) {
          // The partner is looked up by its position in partner_table, while the W columns were
          // packed in the order of the nonzero entries. The two agree only if the listed partners
          // fill the first n rows without a gap, which contract_v_build checks.
          const int j = partner_table.partner_list(p + c, i);
          for (long q = 1; q <= nl; ++q) r.amp_r(q, i) += a_r.amp_r(q, j) * u(q, c + 1);
        }
      }
    } else {
      for (int p = 1; p <= n; ++p) {
        const int j = partner_table.partner_list(p, i);
        for (long q = 1; q <= nl; ++q)
          r.amp_r(q, i) += a_r.amp_r(q, j) * static_cast<double>(save(q, s + p - 1));
      }
    }
  }
  if (sum_timer) stop_clock(sum_timer);
  // The grid copy of a has served its purpose; dropping it before the back transform lowers the
  // peak memory.
  a_r = exc_r{};
  if (back_timer) start_clock(back_timer);
  fftback_a_exc(r, fc, b);
  if (back_timer) stop_clock(back_timer);
}

}  // namespace

pair_index build_pair_index(const ii_mat& t) {
  pair_index x;
  const int n = std::max(t.n_val, 1);
  x.vpmax_ii = farray<int, 1>(n);
  x.vpmax_ii_start = farray<int, 1>(n);
  x.vpmax_ii_end = farray<int, 1>(n);
  x.vpmax_ii.fill(0);
  x.vpmax_ii_start.fill(1);
  x.vpmax_ii_end.fill(0);
  for (int i = 1; i <= t.n_val; ++i) {
    // States with 2, 0 and 3 partners get starts 1, 3, 3 and ends 2, 2, 5, with np_tot = 5. The
    // empty state ends below its start, so a loop over its range does nothing.
    x.vpmax_ii_start(i) = x.np_tot + 1;
    int listed = 0;
    for (int p = 1; p <= t.max_partners; ++p)
      if (t.partner_list(p, i) != 0) ++listed;
    x.vpmax_ii(i) = listed;
    x.np_tot += listed;
    x.vpmax_ii_end(i) = x.np_tot;
  }
  return x;
}

std::vector<std::pair<int, int>> transform_pairs(int n) {
  std::vector<std::pair<int, int>> out;
  for (int m = 1; m <= n; m += 2) out.emplace_back(m, m + 1 <= n ? m + 1 : 0);
  return out;
}

void load_partner_table(ii_mat& t) {
  initialize_imat(t);
  for (int s = 1; s <= std::max(spin_layout::nspin, 1); ++s) read_iimat(t, s);
}

static void build_w(fft_custom::fft_cus& fc) {
  constexpr const char* routine = "contract_w_build";
  start_clock("direct_w_exc");
  say_memory("memory0");
  // This table is local and is freed at the end. The caller loads partner_table separately, and
  // contract_v_build compares it with the index made from this one.
  ii_mat t;
  load_partner_table(t);
  bse_z z;
  initialize_bse_z(z);
  read_z(1, t, z);
  file_units::flush(6);
  const int nw = z.numw_prod, nl = fc.nlocal, ng = std::max(fc.npw_custom, 1);

  // f has one entry per plane wave of kb::npw, so it must multiply b. After run_to_grid the rows
  // follow fc.npw_custom and f would no longer match them.
  const farray<double, 1> f = coulomb_factor(false, gvect::first_nonzero_g);
  farray<cplx, 2> b(std::max(kb::npw, 1), std::max(nw, 1)), bt(ng, std::max(nw, 1));
  b.fill(cplx{});
  bt.fill(cplx{});
  read_basis_vectors(nw, b.view(), routine);
  for (int k = 1; k <= nw; ++k)
    for (int g = 1; g <= kb::npw; ++g) b(g, k) *= f(g);
  mp::mp_barrier(gw_run::world());
  say_memory("memory1");
  run_to_grid(fc, nw, b.view(), bt.view());
  // b goes before phi is allocated and bt as soon as phi is filled, so at most two of the three
  // forms of the basis vectors exist at once.
  b.deallocate();
  start_clock("direct_w_cft3t");
  farray<double, 2> phi(std::max<long>(nl, 1), std::max(nw, 1));
  phi.fill(0.0);
  columns_to_real(fc, nw, bt.view(), phi.view());
  stop_clock("direct_w_cft3t");
  bt.deallocate();

  quasiel::polaw m;
  quasiel::initialize_polaw(m);
  read_bse_screening(nw, m, routine);
  mp::mp_barrier(gw_run::world());
  say_memory("memory2");

  start_clock("direct_w_dgemv");
  say_root("memory2", nw, t.max_partners);
  // The index comes before the storage because np_tot sets the number of columns to allocate.
  contract_index = build_pair_index(t);
  const pair_index& x = contract_index;
  say_root("VPHIZETA_SAVE :", nl, x.np_tot);
  if (input.l_gtrick) {
    vphipizeta_save_g = farray<std::complex<float>, 2>(ng, std::max(x.np_tot, 1));
    vphipizeta_save_g.fill({});
  } else {
    vphipizeta_save = farray<float, 2>(std::max<long>(nl, 1), std::max(x.np_tot, 1));
    vphipizeta_save.fill(0.0f);
  }
  say_root("VPHIZETA_SAVE :", nl, x.np_tot);
  say_memory("memory3");

  const int mp = std::max(t.max_partners, 1);
  std::vector<double> zz(static_cast<std::size_t>(std::max(nw, 1)) * mp),
      y(static_cast<std::size_t>(std::max(nw, 1)) * mp);
  farray<double, 2> q(std::max<long>(nl, 1), mp);
  farray<cplx, 2> qg(ng, mp);
  for (int i = 1; i <= t.n_val; ++i) {
    std::fill(zz.begin(), zz.end(), 0.0);
    say_root("DEBUG1");
    start_clock("dgemv1");
    int n = 0;
    for (int p = 1; p <= t.max_partners; ++p)
      if (t.partner_list(p, i) != 0) {
        // Listed partners are packed to the left. For a list 4, 0, 7 the entry p = 1 goes to
        // zero-based column 0 and p = 3 to column 1, leaving n = 2 columns for the products.
        for (int k = 1; k <= nw; ++k) zz[static_cast<std::size_t>(n) * nw + k - 1] = z.z(k, p, i);
        ++n;
      }
    say_root("DEBUG2");
    stop_clock("dgemv1");
    // BLAS needs leading dimensions of at least 1, so nw = 0 must not reach dgemm. In that case q
    // is zeroed and the columns of the state are stored as zeros.
    const bool products = n > 0 && nw > 0;
    start_clock("dgemv2");
    say_root("DEBUG2", nw, m.numpw);
    // M is applied to z first because the result has only nw rows, and the long grid dimension
    // then enters a single product per state. Forming Phi M first would cost nl * nw * nw
    // operations.
    if (products)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nw, n, nw, 1.0, m.matrix.data(), nw,
                  zz.data(), nw, 0.0, y.data(), nw);
    stop_clock("dgemv2");
    say_root("DEBUG3");
    start_clock("dgemv3");
    // This product overwrites columns 1..n of q and leaves the later ones as an earlier state
    // wrote them, so the storing loops must stop at n.
    if (products && nl > 0)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nl, n, nw, 1.0, phi.data(),
                  static_cast<int>(phi.extent(1)), y.data(), nw, 0.0, q.data(),
                  static_cast<int>(q.extent(1)));
    else
      q.fill(0.0);
    stop_clock("dgemv3");
    const int s = x.vpmax_ii_start(i);
    if (input.l_gtrick) {
      qg.fill(cplx{});
      real_to_columns(fc, n, q.view(), qg.view());
      for (int c = 1; c <= n; ++c)
        for (int g = 1; g <= fc.npw_custom; ++g)
          vphipizeta_save_g(g, s + c - 1) = std::complex<float>(qg(g, c));
    } else {
      for (int c = 1; c <= n; ++c)
        for (long r = 1; r <= nl; ++r) vphipizeta_save(r, s + c - 1) = static_cast<float>(q(r, c));
    }
    say_root("DEBUG4");
    // Every process has to reach this barrier equally often, so t.n_val must agree across the run.
    mp::mp_barrier(gw_run::world());
  }
  stop_clock("direct_w_dgemv");
  free_bse_z(z);
  quasiel::free_memory_polaw(m);
  free_imat(t);
  file_units::flush(6);
  say_memory("memory4");
  stop_clock("direct_w_exc");
}

static void build_v(fft_custom::fft_cus& fc) {
  constexpr const char* routine = "contract_v_build";
  const pair_index& x = contract_index;
  if (!x.vpmax_ii.allocated()) errore(routine, "contract_w_build must come first", 1);
  const ii_mat& t = partner_table;
  // An empty table has n_val = 0 while build_pair_index still makes arrays of length 1; the second
  // clause lets that case through.
  if (t.n_val != x.vpmax_ii.extent(1) && !(t.n_val == 0 && x.vpmax_ii.extent(1) == 1))
    errore(routine, "the shared partner table is not the one of contract_w_build", 1);
  const int nl = fc.nlocal, ng = std::max(fc.npw_custom, 1);
  say_root("Routine contract_v_build");
  say_root("VWW_SAVE :", nl, x.np_tot);
  if (input.l_gtrick) {
    vww_save_g = farray<std::complex<float>, 2>(ng, std::max(x.np_tot, 1));
    vww_save_g.fill({});
  } else {
    vww_save = farray<float, 2>(std::max<long>(nl, 1), std::max(x.np_tot, 1));
    vww_save.fill(0.0f);
  }
  vww_prod v;
  initialize_vww_prod(v);
  read_vww_prod(1, t.n_val, kb::npw, t.max_partners, t, v);
  const int mp = std::max(t.max_partners, 1);
  farray<cplx, 2> from(std::max(kb::npw, 1), mp), tt(ng, mp);
  farray<double, 2> u(std::max<long>(nl, 1), mp);
  say_root("ATT1");
  for (int i = 1; i <= t.n_val; ++i) {
    tt.fill(cplx{});
    // Counts the leading run of listed partners, whereas build_pair_index counts nonzero entries
    // anywhere in the column. For a list 3, 0, 5 the run gives 1 and the index 2, and the build
    // stops.
    int n = 0;
    while (n < t.max_partners && t.partner_list(n + 1, i) > 0) ++n;
    if (n != x.vpmax_ii(i))
      errore(routine,
             "state " + std::to_string(i) + " has " + std::to_string(n) +
                 " partners in the shared table, " + std::to_string(x.vpmax_ii(i)) +
                 " in the one of contract_w_build",
             1);
    if (n < 1) continue;
    // pair_pot is transferred as it was read, without the Coulomb factor and the contraction over
    // basis vectors that build_w performs.
    for (int p = 1; p <= n; ++p)
      for (int g = 1; g <= kb::npw; ++g) from(g, p) = v.pair_pot(g, p, i);
    run_to_grid(fc, n, from.view(), tt.view());
    // A bare column has the same number as the screened column of its pair, which lets apply serve
    // both potentials with one index.
    const int s = x.vpmax_ii_start(i);
    // With l_gtrick the coefficients are stored directly and no transform is done here; apply then
    // pays for one transform per two partners at each application.
    if (input.l_gtrick) {
      for (int c = 1; c <= n; ++c)
        for (int g = 1; g <= fc.npw_custom; ++g)
          vww_save_g(g, s + c - 1) = std::complex<float>(tt(g, c));
    } else {
      // Two columns per transform; an odd last one alone, so no column past the state's own.
      columns_to_real(fc, n, tt.view(), u.view());
      for (int c = 1; c <= n; ++c)
        for (long r = 1; r <= nl; ++r) vww_save(r, s + c - 1) = static_cast<float>(u(r, c));
    }
  }
  file_units::flush(6);
  free_vww_prod(v);
}

// An exhausted memory stops the run with the framed error.
void contract_w_build(fft_custom::fft_cus& fc) {
  try {
    build_w(fc);
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
}

void contract_v_build(fft_custom::fft_cus& fc) {
  try {
    build_v(fc);
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
}

void contract_w_apply(const exc& a, fft_custom::fft_cus& fc, exc& b) {
  start_clock("direct_w_contract");
  check_amplitude("contract_w_apply", a, b);
  apply(a, fc, b, vphipizeta_save, vphipizeta_save_g, true, nullptr, "contract_w_dgemv",
        "wdirect_fftback");
  file_units::flush(6);
  stop_clock("direct_w_contract");
}

void contract_v_apply(const exc& a, fft_custom::fft_cus& fc, exc& b) {
  start_clock("direct_v_contract");
  check_amplitude("contract_v_apply", a, b);
  if (!(input.l_gtrick ? vww_save_g.allocated() : vww_save.allocated()))
    errore("contract_v_apply", "contract_v_build must come first", 1);
  apply(a, fc, b, vww_save, vww_save_g, false, "d_v_fft", nullptr, nullptr);
  stop_clock("direct_v_contract");
}

// Both builds must have run, because unallocated V columns are fatal here even after the W columns
// have been released. Resetting the index and the W columns makes built() false, so a later
// application stops with an error. partner_table is left as it is.
void free_memory_contrac_w() {
  auto release = [](auto& a, const char* name) {
    if (!a.allocated())
      errore("free_memory_contrac_w",
             std::string("Attempt to DEALLOCATE unallocated '") + name + "'", 1);
    a.deallocate();
  };
  if (input.l_gtrick)
    release(vphipizeta_save_g, "vphipizeta_save_g");
  else
    release(vphipizeta_save, "vphipizeta_save");
  if (!contract_index.vpmax_ii.allocated())
    errore("free_memory_contrac_w", "Attempt to DEALLOCATE unallocated 'vpmax_ii'", 1);
  contract_index = pair_index{};
  if (input.l_gtrick)
    release(vww_save_g, "vww_save_g");
  else
    release(vww_save, "vww_save");
}

}  // namespace sorvane::bse
