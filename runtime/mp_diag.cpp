/*
 * Builds the two-dimensional process grid used for distributed linear algebra, and the BLACS
 * contexts that go with it. mp_start_diag first lays a one-row grid over the whole run, then
 * init_ortho_group picks members from the parent group, splits off their communicators, and has
 * map_parent_grids turn the members' run ranks into a BLACS grid. The layout lives in namespace
 * variables, so a new group replaces the previous one. Mapping is collective over run_comm, not
 * just over parent, so all processes of the run must take part with the same nparent.
 */
#include "runtime/mp_diag.hpp"

#include <algorithm>
#include <vector>

#include "runtime/error_handler.hpp"
#include "runtime/grid2d.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/scalapack_api.hpp"

namespace sorvane::mp_diag {

namespace {

constexpr const char* routine = " init_ortho_group ";

// One BLACS context per parent group, every process of the run taking part in each. A group
// that has no member here (more groups named than exist) gets no context: an empty process map
// is not a grid.
void map_parent_grids(int nparent, int parent_id) {
  const int rows = grid_dims[0], columns = grid_dims[1];
  std::vector<int> parent_contexts(std::max(nparent, 0), -1);
  // The map of a group, then one cell counting the members that filled it.
  std::vector<std::int32_t> blacsmap(static_cast<std::size_t>(rows) * columns + 1);
  for (int j = 1; j <= nparent; ++j) {
    parent_contexts[j - 1] = blacs::blacs_get(run_context, blacs::what_system_context);
    std::fill(blacsmap.begin(), blacsmap.end(), 0);
    const bool mine = j == parent_id + 1 && in_grid > 0;
    if (mine) {
      // The map is stored by columns: in a 2 by 2 grid, coordinates (1, 0) fill cell 1 and (0, 1)
      // fill cell 2. The run grid has a single row, so the run rank serves as the column.
      blacsmap[grid_coords[0] + static_cast<std::size_t>(rows) * grid_coords[1]] =
          blacs::blacs_pnum(run_context, 0, run_grid_rank);
      blacsmap.back() = 1;
    }
    // Members write distinct cells and everyone else adds zeros, so the sum acts as a gather. For
    // a full 2 by 2 grid the extra last cell becomes 4.
    mp::mp_sum(blacsmap, mp_world::run_comm);
    const int filled = blacsmap.back();
    if (filled == 0) {
      parent_contexts[j - 1] = -1;
      continue;
    }
    // Every process sees the same count, so all stop together.
    if (filled != nproc_ortho)
      errore(routine, " inconsistent parent groups of the ortho group ", 1);
    blacs::blacs_gridmap(parent_contexts[j - 1], blacsmap.data(), rows, rows, columns);
    blacs::grid_info g = blacs::blacs_gridinfo(parent_contexts[j - 1]);
    // Only members of this group compare the grid with their own coordinates; others have no
    // position in it.
    if (mine) {
      if (g.nprow != grid_dims[0])
        errore(routine, " problem with SCALAPACK, wrong no. of task rows ", 1);
      if (g.npcol != grid_dims[1])
        errore(routine, " problem with SCALAPACK, wrong no. of task columns ", 1);
      if (g.myrow != grid_coords[0])
        errore(routine, " problem with SCALAPACK, wrong task row ID ", 1);
      if (g.mycol != grid_coords[1])
        errore(routine, " problem with SCALAPACK, wrong task columns ID ", 1);
      // Each process keeps the context of its own group only.
      grid_context = parent_contexts[j - 1];
    }
  }
}

}  // namespace

void mp_start_diag(int asked, MPI_Comm parent, int nparent, int parent_id) {
  const int s = mp::mp_size(parent);
  run_grid_size = mp::mp_size(mp_world::run_comm);
  run_grid_rank = mp::mp_rank(mp_world::run_comm);
  // The run's communicator, as a Fortran handle, is the BLACS system context.
  run_context = MPI_Comm_c2f(mp_world::run_comm);
  blacs::blacs_gridinit(run_context, "Row", 1, run_grid_size);
  int t;
  // With no size asked for, half the parent is used: 7 processes give 3, and a single one gives 1.
  // Larger requests are cut to the parent's size.
  if (asked <= 0)
    t = s > 1 ? s / 2 : 1;
  else if (asked > s)
    t = s;
  else
    t = asked;
  init_ortho_group(t, parent, nparent, parent_id);
}

void init_ortho_group(int size, MPI_Comm parent, int nparent, int parent_id) {
  const int r = mp::mp_rank(parent);
  const int s = mp::mp_size(parent);
  const int t = std::max(std::min(size, s), 1);
  // A repeated call must release the old communicators and context before their handles are
  // overwritten.
  if (!grid_first_call) clean_ortho_group();

  grid2d_dims('S', t, grid_dims[0], grid_dims[1]);
  nproc_ortho = grid_dims[0] * grid_dims[1];

  bool member;
  // Members are spread out as far as the parent allows. For 4 grid processes, a parent of 16 uses
  // ranks 0, 4, 8, 12; one of 10 uses 0, 2, 4, 6; one of 6 uses 0 to 3.
  if (4 * nproc_ortho <= s) {
    grid_stride = 4;
    member = r < 4 * nproc_ortho && r % 4 == 0;
  } else if (2 * nproc_ortho <= s) {
    grid_stride = 2;
    member = r < 2 * nproc_ortho && r % 2 == 0;
  } else {
    grid_stride = 1;
    member = r < nproc_ortho;
  }

  // Non-members get a communicator too, made of the remaining processes, so in_grid and not
  // grid_comm tells who belongs. The key r keeps the parent's order, which puts parent rank 0
  // first among the members.
  mp::mp_comm_split(parent, member ? 1 : 0, r, grid_comm);
  grid_parent_comm = parent;
  grid_member_rank = mp::mp_rank(grid_comm);
  if (r == 0 && grid_member_rank != 0)
    errore(routine, " wrong root task in ortho group ", grid_member_rank);

  if (member) {
    in_grid = 1;
    grid2d_coords('R', grid_member_rank, grid_dims[0], grid_dims[1], grid_coords[0],
                  grid_coords[1]);
    // Converting the coordinates back to a rank confirms that both grid functions agree on the
    // ordering.
    const int back = grid2d_rank('R', grid_dims[0], grid_dims[1], grid_coords[0], grid_coords[1]);
    if (back != grid_member_rank)
      errore(routine, " wrong task coordinates in ortho group ", back > 0 ? back : 1);
    // With stride 2, parent rank 6 must be member 3.
    if (grid_stride * grid_member_rank != r)
      errore(routine, " wrong rank assignment in ortho group ",
             grid_member_rank > 0 ? grid_member_rank : 1);
    // Processes with equal column coordinate share grid_col_comm and are ranked by row;
    // grid_row_comm is the reverse.
    mp::mp_comm_split(grid_comm, grid_coords[1], grid_coords[0], grid_col_comm);
    mp::mp_comm_split(grid_comm, grid_coords[0], grid_coords[1], grid_row_comm);
  } else {
    in_grid = 0;
    // Outside the grid these are not positions, just the rank among the non-members, so test
    // in_grid before using them.
    grid_coords = {grid_member_rank, grid_member_rank};
  }

  map_parent_grids(nparent, parent_id);
  grid_first_call = false;
}

void clean_ortho_group() {
  mp::mp_comm_free(grid_comm);
  // The row and column communicators were created for members only, whereas grid_comm exists on
  // both sides of the split.
  if (in_grid > 0) {
    mp::mp_comm_free(grid_col_comm);
    mp::mp_comm_free(grid_row_comm);
  }
  if (grid_context != -1) blacs::blacs_gridexit(grid_context);
  // The value -1 means no context, so a second call does not exit the same grid again.
  grid_context = -1;
}

void mp_end_diag() {
  // The ortho grid goes first, while the run-wide context it was mapped from still exists.
  clean_ortho_group();
  if (run_context != -1) blacs::blacs_gridexit(run_context);
  run_context = -1;
}

}  // namespace sorvane::mp_diag
