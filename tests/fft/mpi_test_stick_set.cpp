// Building the layouts of a run: stick and G-vector counts against a brute-force count of the
// Miller triples, the summary report, task groups, the custom and the one-process layouts.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fft/fft_types.hpp"
#include "fft/stick_base.hpp"
#include "fft/stick_set.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using fft_types::fft_dlay_descriptor;

namespace {

// The by-value parameter doubles as the in-place buffer, so the caller's count stays as it was.
// The reduction is collective: every process has to reach each call, in the same order.
int sum_over_world(int v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return v;
}
// Walks the array by its flat one-based index, which suits the per-process tables as well as
// isind.
template <class A>
int sum_of(const A& a) {
  int s = 0;
  for (long i = 1; i <= a.size(); ++i) s += a(i);
  return s;
}

// A skewed reciprocal lattice (columns b1, b2, b3).
farray<double, 2> skewed_bg() {
  farray<double, 2> bg(3, 3);
  // Each inner brace is one lattice vector and becomes a column: {0.3, 1.0, 0.0} ends up as bg(1,
  // 2) = 0.3, bg(2, 2) = 1.
  const double b[3][3] = {{1.0, 0.0, 0.0}, {0.3, 1.0, 0.0}, {0.2, 0.1, 1.0}};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) bg(i + 1, j + 1) = b[j][i];
  return bg;
}

// These are compared with squared lengths, so 16 means a radius of 4. The order gkcut < gcuts <
// gcut nests the wave sphere in the smooth one and the smooth one in the dense one.
constexpr double gcut = 16.0, gkcut = 6.0, gcuts = 9.0;

void set_sizes(fft_dlay_descriptor& d, int n1, int n2, int n3, int n1x, int n2x, int n3x) {
  d.nr1 = n1;
  d.nr2 = n2;
  d.nr3 = n3;
  d.nr1x = n1x;
  d.nr2x = n2x;
  d.nr3x = n3x;
}

// Owns the two layouts of one run. The grid sizes are set on construction because build() hands
// the descriptors over with their sizes already in place. The destructor also releases the stick
// base, which is state shared beyond this object, so each test or loop pass starts afresh with its
// own instance.
struct run_layouts {
  fft_dlay_descriptor dense, smooth;
  int ngw = 0, ngm = 0, ngs = 0;
  run_layouts() {
    set_sizes(dense, 15, 12, 10, 15, 12, 10);
    // The smooth grid is padded in the first and third dimension (12 in 13, 9 in 10), so a mix-up
    // of nr1 with nr1x or nr3 with nr3x changes the results.
    set_sizes(smooth, 12, 10, 9, 13, 10, 10);
  }
  // Collective over the world. A report is asked for only on rank 0 and only when the unit differs
  // from 6, so the default argument keeps a build quiet.
  void build(bool gamma, int ntg, int report_unit = 6, fft_dlay_descriptor* third = nullptr) {
    stick_set::pstickset(gamma, skewed_bg(), gcut, gkcut, gcuts, dense, smooth, ngw, ngm, ngs,
                         world_rank(), 0, world_size(), MPI_COMM_WORLD, ntg,
                         report_unit != 6 && world_rank() == 0, report_unit, third);
  }
  ~run_layouts() {
    fft_types::fft_dlay_deallocate(dense);
    fft_types::fft_dlay_deallocate(smooth);
    stick_base::sticks_deallocate();
  }
};

// Miller triples of the dense grid's box (|x| <= 7, |y| <= 5, |z| <= 4) inside a cutoff:
// their number and the number of (x, y) columns holding them; half: only x > 0, or x = 0 and
// y > 0, or x = y = 0 and z >= 0.
struct brute_count {
  int g = 0, sticks = 0;
};
// The box is wide enough for the largest cutoff: the third Cartesian component is z alone, so g2
// <= 16 already forces |z| <= 4, and x and y stay within 4 as well.
brute_count count_inside(double cut, bool half) {
  const auto bg = skewed_bg();
  brute_count c;
  for (int x = -7; x <= 7; ++x)
    for (int y = -5; y <= 5; ++y) {
      int here = 0;
      for (int z = -4; z <= 4; ++z) {
        // Keeps one of each pair G and -G, plus the origin: (0, 0, 1) stays and (0, 0, -1) goes.
        // The column x = y = 0 is its own mirror, so it is kept too, with its upper part only.
        if (half && !(x > 0 || (x == 0 && y > 0) || (x == 0 && y == 0 && z >= 0))) continue;
        double g2 = 0;
        for (int i = 1; i <= 3; ++i) {
          const double g = x * bg(i, 1) + y * bg(i, 2) + z * bg(i, 3);
          g2 += g * g;
        }
        if (g2 <= cut) ++here;
      }
      c.g += here;
      c.sticks += here > 0 ? 1 : 0;
    }
  return c;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> v;
  for (std::string l; std::getline(f, l);) v.push_back(l);
  return v;
}

// The report is compared as whole lines, so the field widths here must match it character for
// character. Three stick counts come first, then three G-vector counts.
std::string counts_line(const char* label, int a, int b, int c, int d, int e, int f) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "     %s    %8d%8d%7d            %9d%9d%8d", label, a, b, c, d, e,
                f);
  return buf;
}

}  // namespace

TEST(Pstickset, CountsMatchTheMillerTriplesInsideEachCutoff) {
  const int nproc = world_size();
  const brute_count dense = count_inside(gcut, false), wave = count_inside(gkcut, false),
                    smooth = count_inside(gcuts, false);
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma only" : "full");
    const std::string path = "sticks_report.txt";
    const int unit = 77;
    // Only rank 0 opens the unit, matching the rank that build() lets report. Both passes of the
    // loop use the same file name, and the comparison below expects the lines of the current pass
    // alone.
    if (world_rank() == 0) {
      file_units::open_spec s;
      s.file = path;
      s.status = "replace";
      ASSERT_EQ(file_units::open(unit, s), 0);
    }
    run_layouts r;
    r.build(gamma, 1, unit);
    // Closed before the file is read back, so that the whole report is in it.
    if (world_rank() == 0) file_units::close(unit);

    // The returned counts are those of the stored half in gamma-only runs.
    const int half = gamma ? 2 : 1, origin = gamma ? 1 : 0;
    // Doubling the stored half counts the origin twice, hence the subtraction: a full sphere of 7
    // vectors is stored as 4, and 2 * 4 - 1 = 7. Without gamma the sum is compared as it is.
    EXPECT_EQ(half * sum_over_world(r.ngm) - origin, dense.g);
    EXPECT_EQ(half * sum_over_world(r.ngs) - origin, smooth.g);
    EXPECT_EQ(half * sum_over_world(r.ngw) - origin, wave.g);
    // The layouts hold the full sphere and every stick with its mirror.
    EXPECT_EQ(r.dense.nsticks, dense.sticks);
    EXPECT_EQ(r.smooth.nsticks, smooth.sticks);
    EXPECT_EQ(sum_of(r.dense.sticks_proc), dense.sticks);
    EXPECT_EQ(sum_of(r.smooth.sticks_proc), smooth.sticks);
    // Both grids carry the same wave sphere, so their wave stick totals agree although their other
    // sticks differ.
    EXPECT_EQ(sum_of(r.dense.wsticks_proc), wave.sticks);
    EXPECT_EQ(sum_of(r.smooth.wsticks_proc), wave.sticks);
    EXPECT_EQ(sum_of(r.dense.ngv_proc), dense.g);
    EXPECT_EQ(sum_of(r.smooth.ngv_proc), smooth.g);
    EXPECT_EQ(sum_of(r.smooth.ngw_proc), wave.g);
    if (gamma) {
      // Checks the half-space rule of count_inside against its own full count, since the "Tot"
      // line below relies on it.
      const brute_count dh = count_inside(gcut, true);
      EXPECT_EQ(2 * dh.sticks - 1, dense.sticks);
      EXPECT_EQ(2 * dh.g - 1, dense.g);
    }

    // The collective calls of this pass are done, so the other ranks may go on to the next build
    // while rank 0 checks the file.
    if (world_rank() != 0) continue;
    // A lambda, so that a failed assertion leaves only the check and not the loop of
    // collective builds.
    [&] {
      const auto lines = lines_of(path);
      std::vector<std::string> expect = {
          "", nproc > 1 ? "     Parallelization info" : "     G-vector sticks info",
          "     --------------------",
          "     sticks:   dense  smooth     PW     G-vecs:    dense   smooth      PW"};
      const std::size_t head = expect.size();
      // The shortest report is the four header lines, the sum and a closing blank line. This also
      // covers the two reads past the header below.
      ASSERT_GE(lines.size(), head + 2);
      if (nproc > 1) {
        // Min, Max and Sum, one more line with gamma, and the closing blank: 8 lines without
        // gamma, 9 with it.
        ASSERT_EQ(lines.size(), head + 3 + (gamma ? 1 : 0) + 1);
        EXPECT_EQ(lines[head].substr(0, 12), "     Min    ");
        EXPECT_EQ(lines[head + 1].substr(0, 12), "     Max    ");
        // Skipping 8 characters drops the five blanks and the three-letter label, leaving only
        // numbers to extract.
        std::istringstream mn(lines[head].substr(8)), mx(lines[head + 1].substr(8));
        const int totals[6] = {dense.sticks, smooth.sticks, wave.sticks, dense.g, smooth.g, wave.g};
        for (int i = 0; i < 6; ++i) {
          int lo = 0, hi = 0;
          mn >> lo;
          mx >> hi;
          EXPECT_LE(lo, hi);
          // The average over the processes lies between the extremes. Ten sticks on four
          // processes, dealt 3, 3, 2, 2, give 2 * 4 <= 10 <= 3 * 4.
          EXPECT_LE(lo * nproc, totals[i]);
          EXPECT_GE(hi * nproc, totals[i]);
        }
        // The extremes depend on how the sticks were dealt, so these two lines are taken from the
        // report itself; the final comparison then tests all the others exactly.
        expect.push_back(lines[head]);
        expect.push_back(lines[head + 1]);
      }
      expect.push_back(
          counts_line("Sum", dense.sticks, smooth.sticks, wave.sticks, dense.g, smooth.g, wave.g));
      if (gamma) {
        char buf[64];
        // Stick counts of the kept half, without G-vector columns.
        std::snprintf(buf, sizeof buf, "     Tot    %8d%8d%7d", count_inside(gcut, true).sticks,
                      count_inside(gcuts, true).sticks, count_inside(gkcut, true).sticks);
        expect.push_back(buf);
      }
      expect.push_back("");
      EXPECT_EQ(lines, expect);
    }();
  }
}

TEST(SticksMaps, PlanesAreDealtOutInTurnStartingFromTheLowest) {
  // Each rank of three, alone on its own communicator, counts only the planes it examines.
  const auto bg = skewed_bg();
  const std::array<int, 3> ub{7, 5, 4}, lb{-7, -5, -4};
  const stick_base::vec3 b1{bg(1, 1), bg(2, 1), bg(3, 1)}, b2{bg(1, 2), bg(2, 2), bg(3, 2)},
      b3{bg(1, 3), bg(2, 3), bg(3, 3)};
  // Row me lists the planes of that rank. Counted from 1 at z = -4, plane k goes to rank k mod 3:
  // -4 to rank 1, -3 to rank 2, -2 to rank 0, and so on.
  const int planes_of[3][3] = {{-2, 1, 4}, {-4, -1, 2}, {-3, 0, 3}};
  for (int me = 0; me < 3; ++me) {
    farray<int, 2> d({-7, 7}, {-5, 5}), w({-7, 7}, {-5, 5}), s({-7, 7}, {-5, 5});
    stick_base::sticks_maps(true, ub, lb, b1, b2, b3, gcut, gkcut, gcuts, d, w, s, me, 3,
                            MPI_COMM_SELF);
    long counted = 0, expected = 0;
    // The dense map holds G-vector counts per column, so its sum is the number of vectors on the
    // examined planes, with both halves of the sphere included.
    for (int v : d) counted += v;
    for (int z : planes_of[me])
      for (int x = -7; x <= 7; ++x)
        for (int y = -5; y <= 5; ++y) {
          double g2 = 0;
          for (int i = 1; i <= 3; ++i) {
            const double g = x * bg(i, 1) + y * bg(i, 2) + z * bg(i, 3);
            g2 += g * g;
          }
          expected += g2 <= gcut ? 1 : 0;
        }
    EXPECT_EQ(counted, expected) << "rank " << me;
  }
}

TEST(Pstickset, TaskGroupMembersAndCounts) {
  const int nproc = world_size(), r = world_rank();
  for (int ntg : {1, 2}) {
    // A group count that does not divide the processes is a fatal stop, so it is skipped here.
    if (nproc % ntg != 0) continue;
    SCOPED_TRACE(ntg);
    run_layouts L;
    L.build(false, ntg);
    const auto& d = L.smooth;
    EXPECT_EQ(d.ntg, ntg);
    EXPECT_EQ(d.use_tg, ntg > 1);
    EXPECT_EQ(d.pgrp_size, nproc / ntg);
    // A task group is a run of neighbouring ranks, while pgrp takes one rank from each group. With
    // 4 processes and ntg = 2, rank 3 has ogrp_ranks 2, 3 and pgrp_ranks 1, 3, and is number 1 in
    // the latter.
    for (int i = 1; i <= ntg; ++i) EXPECT_EQ(d.ogrp_ranks(i), r / ntg * ntg + i - 1);
    for (int j = 1; j <= d.pgrp_size; ++j) EXPECT_EQ(d.pgrp_ranks(j), r % ntg + (j - 1) * ntg);
    EXPECT_EQ(d.pgrp_rank, r / ntg);
    int size = 0;
    MPI_Comm_size(d.ogrp_comm, &size);
    EXPECT_EQ(size, ntg);
    MPI_Comm_size(d.pgrp_comm, &size);
    EXPECT_EQ(size, nproc / ntg);
    // Sums over the task group, the same on every process.
    for (int p = 1; p <= nproc; ++p) {
      // One-based number of the first process in the group of p: for p = 4 and ntg = 2 it is 3, so
      // processes 3 and 4 are summed.
      const int first = (p - 1) / ntg * ntg + 1;
      int ws = 0, pl = 0;
      for (int q = first; q < first + ntg; ++q) {
        ws += d.wsticks_proc(q);
        pl += d.npp(q);
      }
      EXPECT_EQ(d.tg_wsticks(p), ws);
      EXPECT_EQ(d.tg_planes(p), pl);
    }
    int displ_own = 0, displ_member = 0;
    for (int i = 1; i <= ntg; ++i) {
      // Counts use the padded column length nr3x, not nr3. The own count is the same for every
      // partner, the member count follows the partner's sticks, and both displacements are running
      // sums that start at 0.
      EXPECT_EQ(d.tg_count_own(i), d.wsticks_proc(r + 1) * d.nr3x);
      EXPECT_EQ(d.tg_count_member(i), d.wsticks_proc(d.ogrp_ranks(i) + 1) * d.nr3x);
      EXPECT_EQ(d.tg_displ_band(i), (i - 1) * d.tg_nnr);
      EXPECT_EQ(d.tg_displ_own(i), displ_own);
      EXPECT_EQ(d.tg_displ_member(i), displ_member);
      displ_own += d.tg_count_own(i);
      displ_member += d.tg_count_member(i);
    }
    int max_w = 0, max_p = 0;
    for (int j = 1; j <= d.pgrp_size; ++j) {
      // The group sums are equal within a group, so one rank from each group is enough to find the
      // maximum over all processes.
      max_w = std::max(max_w, d.tg_wsticks(d.pgrp_ranks(j) + 1));
      max_p = std::max(max_p, d.tg_planes(d.pgrp_ranks(j) + 1));
    }
    EXPECT_EQ(d.tg_max_wsticks, max_w);
    EXPECT_EQ(d.tg_max_planes, max_p);
    // The dense layout shares the task-group count but builds no communicators.
    EXPECT_EQ(L.dense.ntg, ntg);
    EXPECT_EQ(L.dense.ogrp_comm, MPI_COMM_NULL);
    // The destructor of L deallocates this layout again, so the first call has to leave null
    // communicators behind.
    fft_types::fft_dlay_deallocate(L.smooth);
    EXPECT_EQ(L.smooth.ogrp_comm, MPI_COMM_NULL);
    EXPECT_EQ(L.smooth.pgrp_comm, MPI_COMM_NULL);
  }
}

TEST(Pstickset, TaskGroupsThatDoNotDivideTheProcessesStop) {
  run_layouts L;
  try {
    // One more than the number of processes never divides it, even on a single process: 1 % 2 = 1.
    L.build(false, world_size() + 1);
    ADD_FAILURE() << "no fatal stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, " fft_dlay_allocate ");
    EXPECT_EQ(e.info.message,
              "the number of task groups should be a divisor of the number of MPI task ");
    EXPECT_EQ(e.info.code, 1);
  }
}

TEST(PsticksetCustom, ACustomCutoffEqualToTheSmoothOneGivesTheSmoothLayout) {
  for (bool gamma : {false, true}) {
    run_layouts L;
    // Has to come first: the custom layout is built against the finished dense one, and L supplies
    // the reference values.
    L.build(gamma, 1);
    fft_dlay_descriptor custom;
    set_sizes(custom, 12, 10, 9, 13, 10, 10);
    int ngw = 0, ngm = 0, ngs = 0;
    stick_set::pstickset_custom(gamma, skewed_bg(), gcut, gkcut, gcuts, L.dense, custom, ngw, ngm,
                                ngs, world_rank(), 0, world_size(), MPI_COMM_WORLD, 1);
    EXPECT_EQ(ngs, L.ngs);
    EXPECT_EQ(ngw, L.ngw);
    EXPECT_EQ(ngm, L.ngm);
    EXPECT_EQ(custom.nsticks, L.smooth.nsticks);
    EXPECT_EQ(custom.nnr, L.smooth.nnr);
    // Holds pointers, so no table is copied. The sizes are asserted before the loop because it
    // runs to the size of the first table and indexes both.
    for (const auto& pair : {std::pair{&custom.isind, &L.smooth.isind},
                             {&custom.stick_pos, &L.smooth.stick_pos},
                             {&custom.sticks_proc, &L.smooth.sticks_proc},
                             {&custom.wsticks_proc, &L.smooth.wsticks_proc},
                             {&custom.ngv_proc, &L.smooth.ngv_proc},
                             {&custom.npp, &L.smooth.npp}}) {
      ASSERT_EQ(pair.first->size(), pair.second->size());
      for (long i = 1; i <= pair.first->size(); ++i) EXPECT_EQ((*pair.first)(i), (*pair.second)(i));
    }
    fft_types::fft_dlay_deallocate(custom);
  }
}

TEST(Pstickset, TheThirdLayoutMarksTheYzColumnsOfTheWaveSphere) {
  run_layouts L;
  fft_dlay_descriptor third;
  L.build(false, 1, 6, &third);
  const auto& s = L.smooth;
  // The layout spans the whole padded box, and my_npp equals all the planes: it belongs to one
  // process and is not distributed.
  EXPECT_EQ(third.nnr, s.nr1x * s.nr2x * s.nr3x);
  EXPECT_EQ(third.my_npp, s.nr3);
  EXPECT_FALSE(third.use_tg);
  const auto bg = skewed_bg();
  int marked = 0;
  for (int z = -4; z <= 4; ++z)
    for (int y = -5; y <= 5; ++y) {
      bool inside = false;
      for (int x = -7; x <= 7; ++x) {
        double g2 = 0;
        for (int i = 1; i <= 3; ++i) {
          const double g = x * bg(i, 1) + y * bg(i, 2) + z * bg(i, 3);
          g2 += g * g;
        }
        // A (y, z) column counts as soon as one x on it falls inside the wave cutoff.
        inside = inside || g2 <= gkcut;
      }
      if (!inside) continue;
      ++marked;
      // Negative indices wrap by the grid size, while the stride is the padded nr2x. For y = -1, z
      // = -1 on the 10 by 9 grid: iy = 10, iz = 9, position 10 + 8 * 10 = 90.
      const int iy = y >= 0 ? y + 1 : y + 1 + s.nr2, iz = z >= 0 ? z + 1 : z + 1 + s.nr3;
      EXPECT_EQ(third.isind(iy + (iz - 1) * s.nr2x), 1);
    }
  // Every expected position holds 1, so an equal sum means the remaining entries add nothing.
  EXPECT_EQ(sum_of(third.isind), marked);
  fft_types::fft_dlay_deallocate(third);
}
