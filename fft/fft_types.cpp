/*
 * Fills the descriptor that says which process holds which z planes and which sticks (columns
 * along z) of an FFT grid. For a distributed grid fft_dlay_allocate sizes the tables, fft_dlay_set
 * fills them and fft_dlay_deallocate releases them; fft_dlay_scalar fills the same tables for a
 * grid held whole. The fft_box functions use the same descriptor for small boxes, recording which
 * planes of each box fall on this process. Descriptor tables count from 1, while ranks and the
 * spans passed in count from 0, hence the shifts by one throughout.
 */
#include "fft/fft_types.hpp"

#include <algorithm>
#include <climits>
#include <vector>

#include "fft/fft_error.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"

namespace sorvane::fft_types {

namespace {

// Position of Miller index m on an axis of n points: 1 ... n for |m| < n.
int axis_position(int m, int n) { return m >= 0 ? m + 1 : m + 1 + n; }

// Asked before each map lookup on a stick, as Miller indices may be negative and the map's bounds
// need not start at 1.
bool in_map(const farray<int, 2>& map, int x, int y) {
  return x >= map.lbound(1) && x <= map.ubound(1) && y >= map.lbound(2) && y <= map.ubound(2);
}

// Products of sizes must fit the 32-bit lengths the layout stores.
int checked_int(long long v, const char* routine) {
  // Callers form the product in long long, so it is still exact when compared here.
  if (v > INT_MAX) fftx_error(routine, " grid too large ", 1);
  return static_cast<int>(v);
}

// The counted sticks against the expected ones: one line per process, then the stop.
void check_counts(const std::vector<int>& counted, std::span<const int> expected, int nprocs,
                  int code) {
  // All processes are compared first, so that a mismatch prints the complete table and not just
  // the first bad entry.
  bool same = true;
  for (int p = 0; p < nprocs; ++p) same = same && counted[p] == expected[p];
  if (same) return;
  for (int p = 0; p < nprocs; ++p)
    listio::writel(6, " * ", p + 1, " * ", counted[p], " /= ", expected[p]);
  fftx_error(" fft_dlay_set ", " inconsistent number of sticks ", code);
}

}  // namespace

void fft_dlay_allocate(fft_dlay_descriptor& desc, int my_rank, int root_rank, int nprocs,
                       MPI_Comm comm, int ntg_asked, int nx, int ny) {
  desc.nprocs = nprocs;
  desc.layout_comm = comm;
  desc.root_rank = root_rank;
  desc.my_rank = my_rank;
  desc.serial = 0;
  desc.use_tg = false;

  // Negative sizes become 0 and give empty tables, which the size checks in fft_dlay_set then
  // compare with what it needs.
  const int np = std::max(nprocs, 0);
  const int nxy = std::max(nx, 0) * std::max(ny, 0);
  for (auto* a : {&desc.sticks_proc, &desc.wsticks_proc, &desc.ngv_proc, &desc.ngw_proc, &desc.npp,
                  &desc.plane_offset, &desc.stick_offset})
    a->create(np);
  desc.isind.create(nxy);
  desc.stick_pos.create(nxy);
  desc.ipl_dense.create(std::max(nx, 0));
  desc.ipl_wave.create(std::max(nx, 0));

  desc.pgrp_rank = 0;
  // Values of 0 or 1 mean no task groups and store ntg = 1, which keeps the division below valid.
  // With 8 processes and ntg_asked = 2, pgrp_size becomes 4.
  if (ntg_asked >= 2) {
    desc.use_tg = true;
    if (nprocs % ntg_asked != 0)
      fftx_error(" fft_dlay_allocate ",
                 "the number of task groups should be a divisor of the number of MPI task ", 1);
    desc.ntg = ntg_asked;
  } else {
    desc.ntg = 1;
  }
  // Catches nprocs = 0, which passes the divisibility test because 0 % ntg_asked is 0.
  if (nprocs < desc.ntg)
    fftx_error(" fft_dlay_allocate ",
               "the number of task groups should be less than the number of MPI task ", 1);

  // Null marks communicators not built yet; fft_dlay_deallocate frees only those that are not
  // null.
  desc.ogrp_comm = MPI_COMM_NULL;
  desc.pgrp_comm = MPI_COMM_NULL;
  desc.pgrp_size = nprocs / desc.ntg;
  desc.ogrp_ranks.create(desc.ntg);
  desc.pgrp_ranks.create(desc.pgrp_size);
}

void fft_dlay_set(fft_dlay_descriptor& desc, bool not_gamma, int nlisted, int nr1, int nr2, int nr3,
                  int nr1x, int nr2x, int nr3x, std::span<const int> idx,
                  std::span<const int> col_x, std::span<const int> col_y, std::span<const int> nstp,
                  std::span<const int> nstpw, std::span<const int> sstp, std::span<const int> sstpw,
                  const farray<int, 2>& owner_map, const farray<int, 2>& wave_map) {
  const char* routine = " fft_dlay_set ";
  const int nprocs = desc.nprocs;
  const long np = nprocs;
  if (desc.ngv_proc.size() < np || desc.npp.size() < np || desc.plane_offset.size() < np ||
      desc.stick_offset.size() < np || desc.ngw_proc.size() < np || desc.sticks_proc.size() < np ||
      desc.wsticks_proc.size() < np || desc.my_rank < 0 || desc.my_rank >= nprocs)
    fftx_error(routine, " wrong descriptor dimensions ", 1);
  if (nr1 > nr1x || nr2 > nr2x || nr3 > nr3x) fftx_error(routine, " wrong fft dimensions ", 2);
  const auto nl = static_cast<std::size_t>(std::max(nlisted, 0));
  if (idx.size() < nl || col_x.size() < nl || col_y.size() < nl)
    fftx_error(routine, " wrong number of stick dimensions ", 3);
  if (nstp.size() < std::size_t(np) || sstp.size() < std::size_t(np) ||
      nstpw.size() < std::size_t(np) || sstpw.size() < std::size_t(np))
    fftx_error(routine, " wrong stick dimensions ", 4);

  // Planes per process.
  auto& npp = desc.npp;
  if (nprocs == 1) {
    npp(1) = nr3;
  } else if (nr3 >= nprocs) {
    // The first nr3 % nprocs processes get one plane more: 10 planes on 4 processes give 3, 3, 2,
    // 2.
    for (int p = 1; p <= nprocs; ++p) npp(p) = nr3 / nprocs + (p <= nr3 % nprocs ? 1 : 0);
  } else {
    // Fewer planes than processes: one at a time to the first member of each task group.
    for (int p = 1; p <= nprocs; ++p) npp(p) = 0;
    int given = 0;
    // The outer loop goes round again when planes are left after each group has had one. With
    // nprocs = 8, ntg = 2 and nr3 = 5, processes 1, 3, 5, 7 and again 1 are served, giving 2 0 1 0
    // 1 0 1 0.
    while (given < nr3)
      for (int p = 1; p <= nprocs && given < nr3; p += desc.ntg) {
        ++npp(p);
        ++given;
      }
  }
  desc.my_npp = npp(desc.my_rank + 1);
  desc.plane_offset(1) = 0;
  // The offset is the number of planes held by earlier processes: counts 3, 3, 2, 2 give offsets
  // 0, 3, 6, 8.
  for (int p = 2; p <= nprocs; ++p) desc.plane_offset(p) = desc.plane_offset(p - 1) + npp(p - 1);

  // In the gamma case only one stick of each pair (x, y) and (-x, -y) is listed. The stick (0, 0)
  // is its own mirror, so 5 listed sticks stand for 9.
  desc.nsticks = not_gamma ? nlisted : 2 * nlisted - 1;
  desc.nr1 = nr1;
  desc.nr2 = nr2;
  desc.nr3 = nr3;
  desc.nr1x = nr1x;
  desc.nr2x = nr2x;
  desc.nr3x = nr3x;
  desc.plane_size = checked_int(1LL * nr1x * nr2x, routine);

  // Buffer sizes: the same on every process, since S and P are maxima over all of them.
  if (nprocs == 1) {
    desc.nnr = checked_int(1LL * nr1x * nr2x * nr3x, routine);
  } else {
    long long s = 0, p = 0;
    for (int q = 0; q < nprocs; ++q) s = std::max<long long>(s, nstp[q]);
    for (int q = 1; q <= nprocs; ++q) p = std::max<long long>(p, npp(q));
    // a holds the largest set of full sticks, b the thickest slab of planes, and c one block of P
    // by S values for each process. With nprocs = 4, nr3x = 10, S = 7, P = 3 and plane_size = 64
    // they are 70, 192 and 84, so nnr is 192. The 1 keeps the buffer from being empty.
    const long long a = nr3x * s, b = desc.plane_size * p, c = nprocs * p * s;
    desc.nnr = checked_int(std::max({a, b, c, 1LL}), routine);
  }
  desc.tg_nnr = desc.nnr;

  for (int q = 1; q <= nprocs; ++q) {
    desc.ngv_proc(q) = sstp[q - 1];
    desc.ngw_proc(q) = sstpw[q - 1];
  }

  if (desc.isind.size() < 1L * nr1x * nr2x)
    fftx_error(routine, " wrong descriptor dimensions, isind ", 5);
  if (desc.ipl_dense.size() < nr1x || desc.ipl_wave.size() < nr1x)
    fftx_error(routine, " wrong descriptor dimensions, ipl ", 5);
  // Must be cleared before marking: only positions with a stick are written, and 0 means no stick
  // in the numbering below.
  desc.isind.ref->fill(0);
  desc.ipl_dense.ref->fill(0);
  desc.ipl_wave.ref->fill(0);

  // Owners on the plane: +owner for a wave stick, -owner for a dense-only one.
  auto mark = [&](int x, int y, int o, int w) {
    if (!in_map(owner_map, x, y) || !in_map(wave_map, x, y))
      fftx_error(routine, " stick outside the column maps ", 3);
    // Negative indices wrap to the end of the axis: x = -1 with nr1 = 4 gives ix = 4. With iy = 2
    // and nr1x = 5 the position q is then 4 + 5 = 9.
    const int ix = axis_position(x, nr1), iy = axis_position(y, nr2);
    if (ix < 1 || ix > nr1x || iy < 1 || iy > nr2x)
      fftx_error(routine, " stick outside the grid ", 3);
    if (o < 0 || o > nprocs) fftx_error(routine, " stick owner out of range ", 7);
    const int q = ix + (iy - 1) * nr1x;
    if (w > 0) {
      desc.isind(q) = o;
      desc.ipl_wave(ix) = 1;
    } else {
      desc.isind(q) = -o;
    }
    desc.ipl_dense(ix) = 1;
  };
  for (int i = 1; i <= nlisted; ++i) {
    // idx gives the order in which sticks are visited; its entries are positions in col_x and
    // col_y counted from 1.
    const int k = idx[i - 1];
    if (k < 1 || static_cast<std::size_t>(k) > std::min(col_x.size(), col_y.size()))
      fftx_error(routine, " wrong number of stick dimensions ", 3);
    const int x = col_x[k - 1], y = col_y[k - 1];
    if (!in_map(owner_map, x, y)) fftx_error(routine, " stick outside the column maps ", 3);
    const int o = owner_map(x, y);
    if (o > 0) mark(x, y, o, wave_map(x, y));
    if (!not_gamma) {
      if (!in_map(owner_map, -x, -y)) fftx_error(routine, " stick outside the column maps ", 3);
      // The mirror stick takes its owner and wave mark from its own map entries. For (0, 0) the
      // same position is written twice with the same values, so it counts once.
      mark(-x, -y, owner_map(-x, -y), wave_map(-x, -y));
    }
  }

  desc.stick_offset(1) = 0;
  // Offsets come from the expected totals in nstp, wave and dense-only sticks together: 7, 5 and 6
  // sticks give offsets 0, 7 and 12.
  for (int p = 2; p <= nprocs; ++p) desc.stick_offset(p) = desc.stick_offset(p - 1) + nstp[p - 2];

  if (desc.stick_pos.size() < nlisted) fftx_error(routine, " wrong descriptor dimensions ", 6);
  desc.stick_pos.ref->fill(0);

  // Local numbering: wave sticks first, then dense-only sticks, each in increasing position.
  std::vector<int> counter(nprocs, 0);
  const int me = desc.my_rank + 1;
  // A pass picks the entries whose sign matches and replaces each by its local number on this
  // process, or by 0 if another process owns it. The positive pass must run first: the numbers it
  // leaves are positive, so the negative pass skips them. In the other order, fresh local numbers
  // would be read as owners.
  auto number = [&](int sign) {
    const long n = desc.isind.size();
    for (long q = 1; q <= n; ++q) {
      const int o = sign * desc.isind(q);
      if (o <= 0) continue;
      const int c = ++counter[o - 1];
      // An inconsistent count is reported below; it must not write outside the table first.
      const long slot = desc.stick_offset(o) + c;
      if (slot >= 1 && slot <= desc.stick_pos.size()) desc.stick_pos(slot) = static_cast<int>(q);
      desc.isind(q) = o == me ? c : 0;
    }
  };
  number(+1);
  // After the first pass the counters hold wave sticks only, so they must be compared and stored
  // before the second pass adds to them.
  check_counts(counter, nstpw, nprocs, 7);
  for (int p = 1; p <= nprocs; ++p) desc.wsticks_proc(p) = counter[p - 1];
  number(-1);
  // The counters now hold both kinds of stick, which is what nstp gives.
  check_counts(counter, nstp, nprocs, 8);
  for (int p = 1; p <= nprocs; ++p) desc.sticks_proc(p) = counter[p - 1];

  // Each completed layout gets a new number, while fft_dlay_allocate and fft_dlay_deallocate set
  // serial to 0, so layouts can be told apart by serial.
  ++layout_serial_counter;
  desc.serial = layout_serial_counter;
  desc.serial2 = layout_serial_counter;
}

void fft_dlay_scalar(fft_dlay_descriptor& desc, int nr1, int nr2, int nr3, int nr1x, int nr2x,
                     int nr3x, const farray<int, 2>& wave_map) {
  const char* routine = " fft_dlay_scalar ";
  // Here the stick plane is spanned by y and z, not x and y, so the tables must have been
  // allocated for nr2x * nr3x positions and nr3x planes.
  if (desc.ipl_wave.size() < nr3x || desc.isind.size() < 1L * nr2x * nr3x)
    fftx_error(routine, " wrong dimensions ", 1);
  desc.isind.ref->fill(0);
  desc.ipl_wave.ref->fill(0);
  desc.ipl_dense.ref->fill(1);
  desc.nr1 = nr1;
  desc.nr2 = nr2;
  desc.nr3 = nr3;
  desc.nr1x = nr1x;
  desc.nr2x = nr2x;
  desc.nr3x = nr3x;
  for (long z = wave_map.lbound(2); z <= wave_map.ubound(2); ++z)
    for (long y = wave_map.lbound(1); y <= wave_map.ubound(1); ++y) {
      if (wave_map(y, z) <= 0) continue;
      const int iy = axis_position(static_cast<int>(y), nr2);
      const int iz = axis_position(static_cast<int>(z), nr3);
      if (iy < 1 || iy > nr2x || iz < 1 || iz > nr3x) fftx_error(routine, " wrong dimensions ", 1);
      // Only a mark that a stick is present, not a stick number as in fft_dlay_set. With y = -1,
      // nr2 = 4, z = 1 and nr2x = 5, iy = 4 and iz = 2, so position 9 is set.
      desc.isind(iy + (iz - 1) * nr2x) = 1;
      desc.ipl_wave(iz) = 1;
    }
  desc.my_npp = nr3;
  desc.plane_size = checked_int(1LL * nr1x * nr2x, routine);
  desc.nnr = checked_int(1LL * nr1x * nr2x * nr3x, routine);
  desc.tg_nnr = desc.nnr;
  // These two tables are optional here; where present, every entry says that all nr3 planes are
  // held, starting at offset 0.
  if (desc.npp.held()) desc.npp.ref->fill(nr3);
  if (desc.plane_offset.held()) desc.plane_offset.ref->fill(0);
  desc.use_tg = false;
}

void fft_dlay_deallocate(fft_dlay_descriptor& desc) {
  for (auto* a : {&desc.sticks_proc,
                  &desc.wsticks_proc,
                  &desc.ngv_proc,
                  &desc.ngw_proc,
                  &desc.npp,
                  &desc.plane_offset,
                  &desc.stick_offset,
                  &desc.isind,
                  &desc.stick_pos,
                  &desc.ipl_dense,
                  &desc.ipl_wave,
                  &desc.ogrp_ranks,
                  &desc.pgrp_ranks,
                  &desc.tg_wsticks,
                  &desc.tg_planes,
                  &desc.tg_count_own,
                  &desc.tg_count_member,
                  &desc.tg_displ_band,
                  &desc.tg_displ_own,
                  &desc.tg_displ_member})
    a->release();
  // The task-group communicators were built for this layout (by the layout builder).
  for (MPI_Comm* c : {&desc.ogrp_comm, &desc.pgrp_comm}) {
    if (*c == MPI_COMM_NULL) continue;
    int finalized = 0;
    MPI_Finalized(&finalized);
    // MPI does not allow freeing a communicator after MPI_Finalize, so a late call only drops the
    // handle. layout_comm is left alone, as it was passed in by the caller.
    if (!finalized) MPI_Comm_free(c);
    *c = MPI_COMM_NULL;
  }
  desc.serial = 0;
  desc.use_tg = false;
}

void fft_box_allocate(fft_dlay_descriptor& desc, int my_rank, int root_rank, int nprocs,
                      MPI_Comm comm, int nat) {
  const int na = std::max(nat, 0);
  desc.box_origin.create(3, na);
  desc.box_first_plane.create(na);
  desc.box_last_plane.create(na);
  desc.box_nplanes.create(na);
  // npp and plane_offset will hold the planes of the dense grid, one entry per process, whereas
  // the box tables have one entry per atom.
  desc.npp.create(std::max(nprocs, 0));
  desc.plane_offset.create(std::max(nprocs, 0));
  desc.my_rank = my_rank;
  desc.layout_comm = comm;
  desc.nprocs = nprocs;
  desc.root_rank = root_rank;
  desc.use_tg = false;
}

void fft_box_set(fft_dlay_descriptor& desc, int nr1b, int nr2b, int nr3b, int ld1b, int ld2b,
                 int ld3b, int nat, const farray<int, 2>& irb, std::span<const int> npp_dense,
                 std::span<const int> plane_offset_dense) {
  const char* routine = " fft_box_set ";
  // A table with fewer than 3 rows cannot hold an origin and counts as having no columns, which
  // fails the test below for any nat above 0.
  const long ncols = std::min(desc.box_origin.extent(2), irb.extent(1) >= 3 ? irb.extent(2) : 0L);
  if (ncols < nat) {
    edit::writef(6, "( ///,'NAT, SIZE = ',2I10)", nat, static_cast<int>(ncols));
    fftx_error(routine, " inconsistent dimensions ", 1);
  }
  const auto np = static_cast<std::size_t>(std::max(desc.nprocs, 0));
  if (static_cast<std::size_t>(desc.npp.size()) < np ||
      static_cast<std::size_t>(desc.plane_offset.size()) < np || npp_dense.size() < np ||
      plane_offset_dense.size() < np || desc.my_rank < 0 ||
      static_cast<std::size_t>(desc.my_rank) >= np)
    fftx_error(routine, " inconsistent dimensions ", 2);

  desc.nr1 = nr1b;
  desc.nr2 = nr2b;
  desc.nr3 = nr3b;
  desc.nr1x = ld1b;
  desc.nr2x = ld2b;
  desc.nr3x = ld3b;
  long total_planes = 0;  // planes of the dense grid
  for (std::size_t p = 0; p < np; ++p) {
    desc.npp(p + 1) = npp_dense[p];
    desc.plane_offset(p + 1) = plane_offset_dense[p];
    total_planes += npp_dense[p];
  }
  for (int a = 1; a <= nat; ++a)
    for (int i = 1; i <= 3; ++i) desc.box_origin(i, a) = irb(i, a);
  // total_planes is the divisor of the wrap below, so it must not be 0 once there is a box plane
  // to place.
  if (nat >= 1 && nr3b >= 1 && total_planes < 1)
    fftx_error(routine, " inconsistent dimensions ", 2);

  const int my_first = plane_offset_dense[desc.my_rank];
  const int my_count = npp_dense[desc.my_rank];
  for (int a = 1; a <= nat; ++a) {
    // An origin below 1 along z would wrap the first box planes onto no plane at all.
    if (desc.box_origin(3, a) < 1) fftx_error(routine, " box origin below 1 ", a);
    // The start values describe an empty range. If nr3b = 10 and no box plane is local, first = 10
    // and last = 1 remain, a range that cft_b treats as having no planes; the stored count is then
    // -8, so it is not a plain number of planes.
    int first = nr3b, last = 1;
    for (int j = 1; j <= nr3b; ++j) {
      // Wraps box plane j periodically onto the dense grid. With origin 9 and 10 dense planes, j =
      // 1, 2, 3 land on planes 9, 10 and 1.
      const long ibig3 = (static_cast<long>(desc.box_origin(3, a)) + j - 2) % total_planes + 1;
      if (ibig3 < 1 || ibig3 > total_planes)
        fftx_error(routine, " ibig3 wrong ", static_cast<int>(ibig3));
      // This process holds dense planes my_first + 1 to my_first + my_count. With offset 6 and
      // count 2, dense plane 7 has local number 1 and plane 9 has 3, which is not local.
      const long local = ibig3 - my_first;
      if (local >= 1 && local <= my_count) {
        first = std::min(first, j);
        last = std::max(last, j);
      }
    }
    desc.box_first_plane(a) = first;
    desc.box_last_plane(a) = last;
    desc.box_nplanes(a) = last - first + 1;
  }
  desc.use_tg = false;
}

// Releases just the tables made by fft_box_allocate. Communicators and serial are not touched,
// because the box functions do not set them up beyond storing layout_comm.
void fft_box_deallocate(fft_dlay_descriptor& desc) {
  for (auto* a : {&desc.box_first_plane, &desc.box_last_plane, &desc.npp, &desc.plane_offset,
                  &desc.box_nplanes})
    a->release();
  desc.box_origin.release();
  desc.use_tg = false;
}

}  // namespace sorvane::fft_types
