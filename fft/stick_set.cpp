/*
 * Turns the plane-wave cutoffs into distributed FFT layouts. A sticks_work object first maps and
 * sorts the columns of G vectors; a distribution step then assigns them to processes, pairup runs
 * on the result, and the finished lists fill the descriptors. pstickset does this for the dense
 * and smooth layouts and then builds the smooth layout's task groups, which read the counts
 * already stored in that descriptor. pstickset_custom runs the same sequence for one further
 * layout with the ordered distribution. The steps share the maps and per-process counts in
 * sticks_work, so their order matters, and every process of the communicator has to take part.
 */
#include "fft/stick_set.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "fft/fft_error.hpp"
#include "fft/stick_base.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"

namespace sorvane::stick_set {

using fft_types::fft_dlay_descriptor;
using namespace stick_base;

namespace {

// farray indices start at 1 here, so i is 1, 2 or 3 and the result is one whole reciprocal vector.
vec3 column(const farray<double, 2>& bg, int i) { return {bg(1, i), bg(2, i), bg(3, i)}; }

// An entry above zero marks a column that is present in the map, so this gives the number of
// sticks, not of G vectors.
int positive_entries(const farray<int, 2>& m) {
  return static_cast<int>(std::count_if(m.begin(), m.end(), [](int v) { return v > 0; }));
}

// The working data of one layout build: the column maps over the dense grid's Miller indices,
// the per-stick lists in listing order, the visiting order and the per-process counts.
struct sticks_work {
  // Bounds of the Miller indices. The maps are addressed directly with negative and positive
  // indices between lb and ub.
  std::array<int, 3> ub{}, lb{};
  farray<int, 2> dense_map, wave_map, smooth_map;
  // Stick totals over all processes for the dense, wave and smooth maps, in that order.
  int nct = 0, nctw = 0, ncts = 0;
  std::vector<int> col_x, col_y, ng_dense, ng_wave, ng_smooth, idx;
  // One entry per process, indexed by the 0-based rank: the nst* vectors count sticks, the sst*
  // vectors count G vectors.
  std::vector<int> nstp, nstpw, nstps, sstp, sstpw, sstps;

  // Maps, stick totals, the sorted list.
  sticks_work(const fft_dlay_descriptor& dense, bool gamma_only, const farray<double, 2>& bg,
              double gcut, double gcutw, double gcuts, int me, int nproc, MPI_Comm comm) {
    if (nproc < 1 || me < 0 || me >= nproc) fftx_error(" pstickset ", " wrong rank ", 1);
    // Integer division keeps the range symmetric about zero: nr1 = 24 gives -11..11 and nr1 = 25
    // gives -12..12. All three maps use the dense grid's bounds, so one pair of column indices
    // addresses the same column in each of them.
    ub = {(dense.nr1 - 1) / 2, (dense.nr2 - 1) / 2, (dense.nr3 - 1) / 2};
    lb = {-ub[0], -ub[1], -ub[2]};
    for (auto* m : {&dense_map, &wave_map, &smooth_map})
      m->allocate(fbounds(lb[0], ub[0]), fbounds(lb[1], ub[1]));
    // This has to precede the column() calls below, which read rows and columns 1 to 3 of bg.
    if (bg.extent(1) < 3 || bg.extent(2) < 3)
      fftx_error(" pstickset ", " wrong reciprocal lattice dimensions ", 1);
    sticks_maps(!gamma_only, ub, lb, column(bg, 1), column(bg, 2), column(bg, 3), gcut, gcutw,
                gcuts, dense_map, wave_map, smooth_map, me, nproc, comm);
    nct = positive_entries(dense_map);
    nctw = positive_entries(wave_map);
    ncts = positive_entries(smooth_map);
    // At least one element is kept, so the lists are not empty even when no column lies inside the
    // cutoff.
    const std::size_t n = std::max(nct, 1);
    for (auto* v : {&col_x, &col_y, &ng_dense, &ng_wave, &ng_smooth, &idx}) v->assign(n, 0);
    for (auto* v : {&nstp, &nstpw, &nstps, &sstp, &sstpw, &sstps}) v->assign(nproc, 0);
    // Counting comes before sorting: sticks_sort gets the per-stick G counts filled here and
    // leaves the visiting order in idx, which the distribution and the descriptor set-up both use.
    sticks_countg(dense_map, wave_map, smooth_map, col_x, col_y, ng_dense, ng_wave, ng_smooth);
    sticks_sort(ng_dense, ng_wave, ng_smooth, nct, idx, nproc);
  }

  // Call it after a distribution step, since it works on the per-process counts and maps that step
  // has filled.
  void pairup(bool not_gamma) {
    sticks_pairup(not_gamma, idx, col_x, col_y, ng_dense, ng_wave, ng_smooth, nct, nstp, nstpw,
                  nstps, sstp, sstpw, sstps, dense_map, wave_map, smooth_map);
  }
};

// Checks after a communicator split: its size, and this process's place in it.
void check_split(MPI_Comm c, int ierr, const char* what_creating, const char* what_size,
                 const char* what_rank, int expected_size, const fft_types::layout_array<>& ranks,
                 int r, int& rank_found) {
  const char* routine = " task_groups_init_first ";
  if (ierr != 0) fftx_error(routine, what_creating, std::abs(ierr));
  int size = 0;
  MPI_Comm_size(c, &size);
  MPI_Comm_rank(c, &rank_found);
  if (size != expected_size) fftx_error(routine, what_size, size);
  for (int i = 1; i <= ranks.size(); ++i)
    if (ranks(i) == r && rank_found != i - 1) fftx_error(routine, what_rank, rank_found);
}

// The task-group communicators and counts of a filled layout (also with one task group).
void task_groups_init(fft_dlay_descriptor& d) {
  const int ntg = d.ntg, r = d.my_rank, nprocs = d.nprocs;
  for (int i = 1; i <= ntg; ++i) d.ogrp_ranks(i) = (r / ntg) * ntg + i - 1;
  for (int j = 1; j <= d.pgrp_size; ++j) d.pgrp_ranks(j) = r % ntg + (j - 1) * ntg;

  int found = 0;
  // The second argument selects the group and the third orders the ranks inside it. This order
  // must match the tables filled above, or check_split stops the run.
  int ierr = MPI_Comm_split(d.layout_comm, r / ntg, r % ntg, &d.ogrp_comm);
  check_split(d.ogrp_comm, ierr, " creating ogrp_comm ", " ogrp_comm size ", " ogrp_comm rank ",
              ntg, d.ogrp_ranks, r, found);
  ierr = MPI_Comm_split(d.layout_comm, r % ntg, r / ntg, &d.pgrp_comm);
  check_split(d.pgrp_comm, ierr, " creating pgrp_comm ", " pgrp_comm size ", " pgrp_comm rank ",
              d.pgrp_size, d.pgrp_ranks, r, found);
  d.pgrp_rank = found;

  std::vector<int> nnrs(nprocs);
  MPI_Allgather(&d.nnr, 1, MPI_INT, nnrs.data(), 1, MPI_INT, d.layout_comm);
  // tg_nnr serves as the common slot length per band below, so it must equal the largest local nnr
  // of all processes.
  if (*std::max_element(nnrs.begin(), nnrs.end()) != d.tg_nnr)
    fftx_error(" task_groups_init ", " inconsistent nnr ", 1);

  d.tg_wsticks.create(nprocs);
  d.tg_planes.create(nprocs);
  int wsticks = 0, planes = 0;
  // Sums over the members of this process's row. All members get the same totals, and the gathered
  // arrays are read at rank + 1.
  for (int i = 1; i <= ntg; ++i) {
    wsticks += d.wsticks_proc(d.ogrp_ranks(i) + 1);
    planes += d.npp(d.ogrp_ranks(i) + 1);
  }
  MPI_Allgather(&wsticks, 1, MPI_INT, d.tg_wsticks.data(), 1, MPI_INT, d.layout_comm);
  MPI_Allgather(&planes, 1, MPI_INT, d.tg_planes.data(), 1, MPI_INT, d.layout_comm);

  for (auto* a :
       {&d.tg_count_own, &d.tg_count_member, &d.tg_displ_band, &d.tg_displ_own, &d.tg_displ_member})
    a->create(ntg);
  // The product is formed in 64 bits, so an oversized value is caught by the comparison instead of
  // wrapping. Passing it also means that a band's sticks fit into one slot of tg_nnr elements.
  if (1LL * d.wsticks_proc(r + 1) * d.nr3x > d.tg_nnr)
    fftx_error(" task_groups_init ", " inconsistent dffts%tg_nnr ", 1);
  // Counts and displacements for exchanges inside the row. With 3 and 4 wave sticks on two members
  // and nr3x = 10, the first member has own counts 30, 30 at 0, 30 and member counts 30, 40 at 0,
  // 30. The band displacements advance by tg_nnr instead, leaving a full slot for each band.
  for (int i = 1; i <= ntg; ++i) {
    d.tg_count_own(i) = d.wsticks_proc(r + 1) * d.nr3x;
    d.tg_count_member(i) = d.wsticks_proc(d.ogrp_ranks(i) + 1) * d.nr3x;
    d.tg_displ_band(i) = (i - 1) * d.tg_nnr;
    d.tg_displ_own(i) = i == 1 ? 0 : d.tg_displ_own(i - 1) + d.tg_count_own(i - 1);
    d.tg_displ_member(i) = i == 1 ? 0 : d.tg_displ_member(i - 1) + d.tg_count_member(i - 1);
  }
  d.tg_max_wsticks = 0;
  d.tg_max_planes = 0;
  // pgrp_ranks names one process from each row, and a row's members share the same totals, so this
  // covers every task group once.
  for (int j = 1; j <= d.pgrp_size; ++j) {
    d.tg_max_wsticks = std::max(d.tg_max_wsticks, d.tg_wsticks(d.pgrp_ranks(j) + 1));
    d.tg_max_planes = std::max(d.tg_max_planes, d.tg_planes(d.pgrp_ranks(j) + 1));
  }
}

void report(const sticks_work& w, bool gamma_only, int nproc, int unit) {
  listio::writel(unit);
  edit::writef(unit,
               nproc > 1 ? R"((5X,"Parallelization info"))" : R"((5X,"G-vector sticks info"))");
  edit::writef(unit, R"((5X,"--------------------"))");
  edit::writef(unit,
               R"((5X,"sticks:   dense  smooth     PW",  5X,"G-vecs:    dense   smooth      PW"))");
  // The order dense, smooth, PW follows the heading printed above and differs from the dense,
  // wave, smooth order used elsewhere.
  const std::vector<int>* counts[6] = {&w.nstp, &w.nstps, &w.nstpw, &w.sstp, &w.sstps, &w.sstpw};
  auto line = [&](const char* format, auto reduce) {
    int v[6];
    for (int i = 0; i < 6; ++i) v[i] = reduce(*counts[i]);
    edit::writef(unit, format, v[0], v[1], v[2], v[3], v[4], v[5]);
  };
  // With a single process the minimum and maximum would equal the sum, so only the sum is printed.
  if (nproc > 1) {
    line(R"((5X,"Min",4X,2I8,I7,12X,2I9,I8))",
         [](const std::vector<int>& c) { return *std::min_element(c.begin(), c.end()); });
    line(R"((5X,"Max",4X,2I8,I7,12X,2I9,I8))",
         [](const std::vector<int>& c) { return *std::max_element(c.begin(), c.end()); });
  }
  line(R"((5X,"Sum",4X,2I8,I7,12X,2I9,I8))", [](const std::vector<int>& c) {
    long s = 0;
    for (int v : c) s += v;
    return static_cast<int>(s);
  });
  // These totals were counted in the constructor from the maps as first built, before distribution
  // and pairing, whereas the rows above use the per-process counts after pairing.
  if (gamma_only) edit::writef(unit, R"((5X,"Tot",4X,2I8,I7))", w.nct, w.ncts, w.nctw);
}

}  // namespace

void pstickset(bool gamma_only, const farray<double, 2>& bg, double gcut, double gkcut,
               double gcuts, fft_dlay_descriptor& dfftp, fft_dlay_descriptor& dffts, int& ngw,
               int& ngm, int& ngs, int me, int root, int nproc, MPI_Comm comm, int nogrp,
               bool ionode, int stdout_unit, fft_dlay_descriptor* dfft3d) {
  const bool not_gamma = !gamma_only;
  {
    // The inner block limits the lifetime of the maps and lists, so they are released before the
    // function ends.
    sticks_work w(dfftp, gamma_only, bg, gcut, gkcut, gcuts, me, nproc, comm);
    sticks_dist(not_gamma, w.idx, w.col_x, w.col_y, w.ng_dense, w.ng_wave, w.ng_smooth, w.nct,
                w.nstp, w.nstpw, w.nstps, w.sstp, w.sstpw, w.sstps, w.dense_map, w.wave_map,
                w.smooth_map);
    // Read before pairup, which gets the same arrays to work on: in the gamma-only case the
    // results must count the stored half only.
    ngw = w.sstpw[me];
    ngm = w.sstp[me];
    ngs = w.sstps[me];
    w.pairup(not_gamma);

    // Both descriptors are allocated before they are filled, each with its own nr1x and nr2x.
    fft_types::fft_dlay_allocate(dfftp, me, root, nproc, comm, nogrp, dfftp.nr1x, dfftp.nr2x);
    fft_types::fft_dlay_allocate(dffts, me, root, nproc, comm, nogrp, dffts.nr1x, dffts.nr2x);
    fft_types::fft_dlay_set(dfftp, not_gamma, w.nct, dfftp.nr1, dfftp.nr2, dfftp.nr3, dfftp.nr1x,
                            dfftp.nr2x, dfftp.nr3x, w.idx, w.col_x, w.col_y, w.nstp, w.nstpw,
                            w.sstp, w.sstpw, w.dense_map, w.wave_map);
    // The smooth sticks are the first ncts of the order: every wave stick is a smooth one.
    fft_types::fft_dlay_set(dffts, not_gamma, w.ncts, dffts.nr1, dffts.nr2, dffts.nr3, dffts.nr1x,
                            dffts.nr2x, dffts.nr3x, w.idx, w.col_x, w.col_y, w.nstps, w.nstpw,
                            w.sstps, w.sstpw, w.smooth_map, w.wave_map);

    if (dfft3d) {
      // Both fft_dlay_set calls that read the wave map are done, so its memory can go before the
      // next map is allocated. Nothing later in this block reads it.
      w.wave_map.deallocate();
      // This map runs over the second and third Miller indices, because the columns of the
      // one-process layout lie along x.
      farray<int, 2> yz_map(fbounds(w.lb[1], w.ub[1]), fbounds(w.lb[2], w.ub[2]));
      int ngm_scalar = 0, ngs_scalar = 0;
      sticks_maps_scalar(gamma_only, w.ub, w.lb, column(bg, 1), column(bg, 2), column(bg, 3), gcut,
                         gkcut, gcuts, yz_map, ngm_scalar, ngs_scalar);
      fft_types::fft_dlay_allocate(*dfft3d, me, root, nproc, comm, 1,
                                   std::max(dffts.nr1x, dffts.nr3x), dffts.nr2x);
      fft_types::fft_dlay_scalar(*dfft3d, dffts.nr1, dffts.nr2, dffts.nr3, dffts.nr1x, dffts.nr2x,
                                 dffts.nr3x, yz_map);
    }

    // Must follow the filling of dffts, whose nnr, wave sticks and planes it reads. It is
    // collective, so it stays outside the ionode test.
    task_groups_init(dffts);
    if (ionode) report(w, gamma_only, nproc, stdout_unit);
  }
  if (ionode) listio::writel(stdout_unit);
}

// The custom cutoff takes the place of the smooth one, so the members named smooth (ncts, nstps,
// sstps, smooth_map) describe dfftc here, and ngs counts its G vectors. The index bounds still
// come from dfftp. No task-group communicators are built here for dfftc.
void pstickset_custom(bool gamma_only, const farray<double, 2>& bg, double gcut, double gkcut,
                      double gcutc, const fft_dlay_descriptor& dfftp, fft_dlay_descriptor& dfftc,
                      int& ngw, int& ngm, int& ngs, int me, int root, int nproc, MPI_Comm comm,
                      int nogrp) {
  const bool not_gamma = !gamma_only;
  sticks_work w(dfftp, gamma_only, bg, gcut, gkcut, gcutc, me, nproc, comm);
  sticks_ordered_dist(not_gamma, w.idx, w.col_x, w.col_y, w.ng_dense, w.ng_wave, w.ng_smooth, w.nct,
                      w.nstp, w.nstpw, w.nstps, w.sstp, w.sstpw, w.sstps, w.dense_map, w.wave_map,
                      w.smooth_map);
  // As in pstickset, the local counts are taken before pairing.
  ngw = w.sstpw[me];
  ngm = w.sstp[me];
  ngs = w.sstps[me];
  w.pairup(not_gamma);
  fft_types::fft_dlay_allocate(dfftc, me, root, nproc, comm, nogrp, dfftc.nr1x, dfftc.nr2x);
  fft_types::fft_dlay_set(dfftc, not_gamma, w.ncts, dfftc.nr1, dfftc.nr2, dfftc.nr3, dfftc.nr1x,
                          dfftc.nr2x, dfftc.nr3x, w.idx, w.col_x, w.col_y, w.nstps, w.nstpw,
                          w.sstps, w.sstpw, w.smooth_map, w.wave_map);
}

}  // namespace sorvane::stick_set
