/*
 * Builds the real-space and G-vector layout of an FFT grid with its own cutoff, spread over the
 * processes of a pool, and transforms arrays on it. set_up fixes the order: set_custom_grid
 * chooses the sizes, data_structure_custom deals out the sticks and counts the local vectors, and
 * ggent lists them, the later steps reading what the earlier ones left in the fft_cus. The entry
 * points for set-up differ only in where the cell and the sizes come from. The initialized flag,
 * set last, gates cft3t and deallocate_fft_custom.
 */
#include "gw/preparation/fft_custom_grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_error.hpp"
#include "fft/fft_parallel.hpp"
#include "fft/stick_base.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane::fft_custom_quasiel {

namespace {

// Falls back on the whole run while no pool communicator exists.
MPI_Comm pool_comm() {
  return mp_pools::pool_comm == MPI_COMM_NULL ? mp_world::run_comm : mp_pools::pool_comm;
}

// A set-up marker: a barrier over the run when asked, the line, the flush.
void marker(const char* text, bool barrier = true) {
  // Collective over the run, not the pool: every process has to pass the same barriers in the same
  // order or the run hangs.
  if (barrier) mp::mp_barrier(mp_world::run_comm);
  listio::writel(io_roles.out_unit, text);
  file_units::flush(io_roles.out_unit);
}

stick_base::vec3 column(const farray<double, 2>& m, int i) { return {m(1, i), m(2, i), m(3, i)}; }

int positive_entries(const farray<int, 2>& m) {
  return static_cast<int>(std::count_if(m.begin(), m.end(), [](int v) { return v > 0; }));
}

// sizes: the grid sizes to take instead of those of the cutoff (null: those).
void set_up(fft_cus& fc, const std::array<int, 3>* sizes = nullptr) {
  marker("ATT1");
  set_custom_grid(fc);
  // Given sizes replace the computed ones, which must happen after set_custom_grid has written its
  // own and before data_structure_custom derives the leading dimensions. gcut_custom still follows
  // from this grid's cutoff.
  if (sizes) {
    fc.nr1t = (*sizes)[0];
    fc.nr2t = (*sizes)[1];
    fc.nr3t = (*sizes)[2];
  }
  marker("ATT2");
  data_structure_custom(fc);
  marker("ATT3");
  marker("ATT4", false);
  ggent(fc);
  fc.initialized = true;
}

// A copy by value: a later change of cell_base does not reach a grid that is set up.
void copy_cell(fft_cus& fc) {
  fc.alat = cell_base::alat;
  fc.omega = cell_base::omega;
  fc.tpiba = cell_base::tpiba;
  fc.tpiba2 = cell_base::tpiba2;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      fc.at(i, j) = cell_base::at(i, j);
      fc.bg(i, j) = cell_base::bg(i, j);
    }
}

}  // namespace

void initialize_fft_custom(fft_cus& fc) {
  copy_cell(fc);
  set_up(fc);
}

void initialize_fft_custom_like(fft_cus& fc, const fft_cus& model) {
  copy_cell(fc);
  const std::array<int, 3> sizes{model.nr1t, model.nr2t, model.nr3t};
  set_up(fc, &sizes);
}

// A work array must hold either the grid's local part or the columns of the local wave sticks,
// whichever is longer: 30 sticks with nr3x = 48 need 1440 elements even if nlocal is 1200.
long work_length(const fft_cus& fc) {
  const auto& d = fc.grid_desc;
  const long sticks = d.wsticks_proc.held() ? long(d.wsticks_proc(d.my_rank + 1)) * d.nr3x : 0;
  return std::max<long>({sticks, fc.nlocal, 1});
}

// The caller fills in the cell fields of fc beforehand, as copy_cell is not run here;
// set_custom_grid stops when tpiba2 is not positive.
void initialize_fft_custom_cell(fft_cus& fc) { set_up(fc); }

void initialize_fft_custom_cell(fft_cus& fc, const std::array<int, 3>& sizes) {
  for (int d = 0; d < 3; ++d)
    if (sizes[d] < 1 || sizes[d] > 5000 || !fft_support::allowed(sizes[d]))
      errore("initialize_fft_custom_cell", "a grid size is not a product of 2, 3 and 5 up to 5000",
             d + 1);
  set_up(fc, &sizes);
}

void set_custom_grid(fft_cus& fc) {
  if (fc.tpiba2 <= 0.0) errore("set_custom_grid", "the grid has no cell", 1);
  // A square root of a negative or undefined cutoff cannot size the grid.
  if (!(fc.ecut_custom >= 0.0) || !(fc.dual_custom >= 0.0))
    errore("set_custom_grid", "the cutoff and its ratio must not be negative", 1);
  // In units of tpiba2: a cutoff of 40 Ry with ratio 2 and tpiba2 = 0.5 gives 160.
  fc.gcut_custom = fc.dual_custom * fc.ecut_custom / fc.tpiba2;
  static const char* const messages[3] = {"nr1 is unreasonably large", "nr2t is unreasonably large",
                                          "nr3 is unreasonably large"};
  int* sizes[3] = {&fc.nr1t, &fc.nr2t, &fc.nr3t};
  for (int d = 1; d <= 3; ++d) {
    const double len = std::sqrt(fc.at(1, d) * fc.at(1, d) + fc.at(2, d) * fc.at(2, d) +
                                 fc.at(3, d) * fc.at(3, d));
    // Indices along an axis reach sqrt(gcut_custom) times its length on either side of 0. With 160
    // and length 1, floor(25.3) + 1 = 26, which has the factor 13, so the loop below moves on to
    // 27.
    const double start = std::floor(2.0 * std::sqrt(fc.gcut_custom) * len) + 1.0;
    // A start beyond the int range is reported with the largest int.
    if (start > 5000.0)
      errore("set_fft_dim", messages[d - 1],
             start < 2147483647.0 ? static_cast<int>(start) : 2147483647);
    int n = static_cast<int>(start);
    for (;;) {
      if (n > 5000) errore("set_fft_dim", messages[d - 1], n);
      if (fft_support::allowed(n)) break;
      ++n;
    }
    *sizes[d - 1] = n;
  }
  // A ratio of exactly 4 discards the sizes found above and takes those of the run's dense grid,
  // whatever ecut_custom is.
  if (fc.dual_custom == 4.0) {
    const auto& dense = fft_base::dfft_dense;
    fc.nr1t = dense.nr1;
    fc.nr2t = dense.nr2;
    fc.nr3t = dense.nr3;
  }
}

void data_structure_custom(fft_cus& fc) {
  using namespace stick_base;
  constexpr const char* routine = "data_structure";
  const MPI_Comm comm = pool_comm();
  int me = 0, nproc = 1;
  MPI_Comm_rank(comm, &me);
  MPI_Comm_size(comm, &nproc);
  marker("ATT1.0");
  fc.ldx1t = fft_support::good_fft_dimension(fc.nr1t);
  fc.ldx2t = fc.nr2t;
  fc.ldx3t = fft_support::good_fft_dimension(fc.nr3t);
  const int plane = fc.ldx1t * fc.ldx2t;
  marker("ATT1.1");
  if (fc.nr3t < nproc) infomsg(routine, "some processors have no planes ");

  // Wave cutoff of the sticks: the wave sphere widened by the longest k point.
  double kmax = 0.0;
  if (kpoint_set::nks >= 1 && kpoint_set::xk.allocated()) {
    for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
      double k2 = 0.0;
      for (int c = 1; c <= 3; ++c) k2 += kpoint_set::xk(c, ik) * kpoint_set::xk(c, ik);
      kmax = std::max(kmax, std::sqrt(k2));
    }
  } else {
    for (int j = 1; j <= 3; ++j) {
      double b2 = 0.0;
      for (int c = 1; c <= 3; ++c) b2 += fc.bg(c, j) * fc.bg(c, j);
      kmax = std::max(kmax, 0.5 * std::sqrt(b2));
    }
  }
  // In tpiba2 units: ecut_custom = 25, tpiba = 0.5 and kmax = 0.5 give (5/0.5 + 0.5)^2 = 110.25.
  double gkcut = std::pow(std::sqrt(fc.ecut_custom) / fc.tpiba + kmax, 2);
  // Pools may hold different k points; the largest cutoff among them gives every pool the same
  // wave sticks.
  if (mp_pools::npool > 1 && mp_pools::pool_cross_comm != MPI_COMM_NULL)
    mp::mp_max(gkcut, mp_pools::pool_cross_comm);
  marker("ATT1.2");

  // The maps are indexed by signed Miller indices, hence bounds symmetric about 0.
  const std::array<int, 3> ub = {fc.nr1t + 1, fc.nr2t + 1, fc.nr3t + 1};
  const std::array<int, 3> lb = {-ub[0], -ub[1], -ub[2]};
  farray<int, 2> dense_map, wave_map, smooth_map;
  for (auto* m : {&dense_map, &wave_map, &smooth_map})
    m->allocate(fbounds(lb[0], ub[0]), fbounds(lb[1], ub[1]));
  marker("ATT1.3");
  // The dense and the smooth cutoff passed here are the same, so both maps mark the same columns.
  sticks_maps(false, ub, lb, column(fc.bg, 1), column(fc.bg, 2), column(fc.bg, 3), fc.gcut_custom,
              gkcut, fc.gcut_custom, dense_map, wave_map, smooth_map, me, nproc, comm);
  marker("ATT1.3.1", false);
  const int nct = positive_entries(dense_map), ncts = positive_entries(smooth_map);
  if (nct > plane) errore(routine, "too many sticks", 1);
  if (ncts > plane) errore(routine, "too many sticks", 2);
  if (nct == 0) errore(routine, "number of sticks 0", 1);
  if (ncts == 0) errore(routine, "number smooth sticks 0", 1);
  std::vector<int> in1(nct), in2(nct), idx(nct), ngc(nct), ngcw(nct), ngcs(nct);
  std::vector<int> nstp(nproc), nstpw(nproc), nstps(nproc), sstp(nproc), sstpw(nproc), sstps(nproc);
  marker("ATT1.5", false);
  // The stick owners of the run's own layout are kept for later users of the run's sticks.
  const farray<int, 2> run_owner = sticks_owner;
  sticks_countg(dense_map, wave_map, smooth_map, in1, in2, ngc, ngcw, ngcs);
  sticks_sort(ngc, ngcw, ngcs, nct, idx, nproc);
  sticks_dist(false, idx, in1, in2, ngc, ngcw, ngcs, nct, nstp, nstpw, nstps, sstp, sstpw, sstps,
              dense_map, wave_map, smooth_map);
  sticks_pairup(false, idx, in1, in2, ngc, ngcw, ngcs, nct, nstp, nstpw, nstps, sstp, sstpw, sstps,
                dense_map, wave_map, smooth_map);
  sticks_owner = run_owner;
  marker("ATT1.6", false);

  // The counts after pairing describe the full sphere: the half held here has one more vector
  // than half of them where the column (0, 0) lives.
  const int owner0 = dense_map(0, 0);
  // A column and its opposite sit on one process after pairing, so the full count is even except
  // where G = 0 lives: 101 vectors there give 50 + 1 = 51, 60 elsewhere give 30. Owners are
  // numbered from 1, ranks from 0.
  fc.ngm_custom = sstp[me] / 2 + (owner0 == me + 1 ? 1 : 0);

  auto& d = fc.grid_desc;
  // Drops whatever layout an earlier set-up left before the descriptor is allocated again.
  d = {};
  fft_types::fft_dlay_allocate(d, me, 0, nproc, comm, 1, fc.ldx1t, fc.ldx2t);
  fft_types::fft_dlay_set(d, false, nct, fc.nr1t, fc.nr2t, fc.nr3t, fc.ldx1t, fc.ldx2t, fc.ldx3t,
                          idx, in1, in2, nstp, nstpw, sstp, sstpw, dense_map, wave_map);
  if (d.plane_size != plane)
    errore(routine, "inconsistent plane dimension on dense grid", std::abs(d.plane_size - plane));

  const int out = io_roles.out_unit;
  edit::writef(out,
               R"((/5x,"Planes per process (custom) : nr3t =",i4," npp = ",i4," ncplane =",i6))",
               fc.nr3t, d.my_npp, plane);
  listio::writel(out);
  edit::writef(out, R"((5X,"Proc/  planes cols     G    "/5X))");
  long tp = 0, tc = 0, tg = 0;
  for (int i = 1; i <= nproc; ++i) {
    edit::writef(out, R"((5x,i4,1x,i5,i7,i9))", i, d.npp(i), nstp[i - 1], sstp[i - 1]);
    tp += d.npp(i);
    tc += nstp[i - 1];
    tg += sstp[i - 1];
  }
  if (nproc > 1) edit::writef(out, R"((5x,"tot",2x,i5,i7,i9))", int(tp), int(tc), int(tg));
  listio::writel(out);

  fc.nlocal = d.nnr;
  fft_custom::gvec_init(fc, fc.ngm_custom, comm);
}

void ggent(fft_cus& fc) {
  fft_custom::ggent(fc, fc.at.view(), fc.bg.view(), fc.tpiba2, control_flags::gamma_only,
                    {.sphere_missing = "ggen", .local_excess = "ggen", .minus_g = "ggent meno"});
}

// The unnamed integers are ignored; sizes and distribution come from grid_desc. The array is
// transformed in place.
void cft3t(fft_cus& fc, std::span<std::complex<double>> f, int, int, int, int, int, int, int sign) {
  if (sign != 1 && sign != -1 && sign != 2 && sign != -2) errore("cft3t", "wrong direction", 1);
  if (!fc.initialized) errore("cft3t", "the custom grid is not set up", 1);
  // A negative nlocal is clamped first, as the unsigned conversion would turn it into a huge
  // length.
  if (f.size() < static_cast<std::size_t>(std::max(fc.nlocal, 0)))
    errore("cft3t", "the array is shorter than the grid's local part", 1);
  start_clock("cft3t");
  fft_parallel::tg_cft3s(f, fc.grid_desc, sign, false);
  stop_clock("cft3t");
}

void deallocate_fft_custom(fft_cus& fc) {
  if (!fc.initialized) errore("deallocate_fft_custom", "the custom grid is not set up", 1);
  fft_custom::deallocate_fft_custom(fc);
}

// The scalars and the table size are compared first, so that the loops over columns and processes
// run on tables of matching length.
bool same_layout(const fft_cus& fc, const fft_types::fft_dlay_descriptor& d) {
  const auto& c = fc.grid_desc;
  bool same = c.nr1 == d.nr1 && c.nr2 == d.nr2 && c.nr3 == d.nr3 && c.nr1x == d.nr1x &&
              c.nr2x == d.nr2x && c.nr3x == d.nr3x && c.nnr == d.nnr && c.my_npp == d.my_npp &&
              c.nprocs == d.nprocs;
  if (same && c.isind.held() && d.isind.held() && c.isind.size() == d.isind.size()) {
    for (int i = 1; i <= c.isind.size() && same; ++i) same = c.isind(i) == d.isind(i);
    for (int p = 1; p <= c.nprocs && same; ++p)
      same = c.npp(p) == d.npp(p) && c.wsticks_proc(p) == d.wsticks_proc(p) &&
             c.sticks_proc(p) == d.sticks_proc(p);
  } else {
    same = false;
  }
  int flag = same ? 1 : 0;
  // One differing process makes the answer false for all, so the whole pool can take the same
  // branch afterwards. No path returns before this reduction, which every process of the pool must
  // join.
  mp::mp_min(flag, pool_comm());
  return flag == 1;
}

}  // namespace sorvane::fft_custom_quasiel
