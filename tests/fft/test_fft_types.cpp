/*
 * Checks the FFT data-layout descriptor: how planes and sticks are shared among processes, how
 * large the buffers become, and which inputs stop the run. Most tests build a stick_input, whose
 * maps, lists and counts agree with one another, and pass it through filled(), which allocates a
 * descriptor and then sets it for one chosen rank. The rank and process count are plain arguments,
 * so a loop over ranks in a single process examines the view of each. Error tests run the call
 * inside stop_of and compare the routine, message and code it returns. Owners, positions and stick
 * numbers count from 1, ranks from 0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fft/fft_types.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::fft_types;
namespace fs = std::filesystem;

namespace {

// The initialiser of this namespace-scope variable registers the environment before main runs the
// tests; googletest takes ownership of the object, so nothing here deletes it.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

struct stick {
  int x, y, owner;  // owner 1-based
  bool wave;
};

// A stick distribution as the stick builder hands it over: maps, lists and per-process counts
// (3 G vectors per stick, 2 of them wave-function ones on wave sticks). Gamma-only: the listed
// sticks stand for their mirrors too, which the maps and counts include.
struct stick_input {
  int nr1, nr2, nr3;
  bool not_gamma;
  farray<int, 2> owner_map, wave_map;
  std::vector<int> idx, col_x, col_y, nstp, nstpw, sstp, sstpw;

  // The map bounds are symmetric because integer division truncates toward zero: n1 = 10 gives -9
  // / 2 = -4 and 9 / 2 = 4. A stick outside them has no map element.
  stick_input(int n1, int n2, int n3, int nprocs, const std::vector<stick>& sticks,
              bool gamma = false)
      : nr1(n1),
        nr2(n2),
        nr3(n3),
        not_gamma(!gamma),
        owner_map({-(n1 - 1) / 2, (n1 - 1) / 2}, {-(n2 - 1) / 2, (n2 - 1) / 2}),
        wave_map({-(n1 - 1) / 2, (n1 - 1) / 2}, {-(n2 - 1) / 2, (n2 - 1) / 2}),
        nstp(nprocs),
        nstpw(nprocs),
        sstp(nprocs),
        sstpw(nprocs) {
    // Map entries and counts are updated together, so an input built here is consistent; the error
    // tests spoil one count afterwards. Owners start at 1, hence the - 1 in the vector indices.
    auto add = [&](int x, int y, const stick& s) {
      owner_map(x, y) = s.owner;
      wave_map(x, y) = s.wave ? 2 : 0;
      nstp[s.owner - 1] += 1;
      sstp[s.owner - 1] += 3;
      if (s.wave) {
        nstpw[s.owner - 1] += 1;
        sstpw[s.owner - 1] += 2;
      }
    };
    for (std::size_t k = 0; k < sticks.size(); ++k) {
      const stick& s = sticks[k];
      col_x.push_back(s.x);
      col_y.push_back(s.y);
      // Entries are 1-based: three sticks give 3, 2, 1. An order that differs from the listing
      // keeps list order and visiting order apart in the expected numbering.
      idx.push_back(static_cast<int>(sticks.size() - k));  // visiting order: reversed
      add(s.x, s.y, s);
      // The origin is its own mirror and is skipped, otherwise its stick and G vectors would be
      // counted twice.
      if (gamma && (s.x != 0 || s.y != 0)) add(-s.x, -s.y, s);
    }
  }
  int nlisted() const { return static_cast<int>(col_x.size()); }
  // Position of (x, y) on a plane of leading dimension nr1.
  int position(int x, int y) const {
    // Negative indices wrap to the upper end of each axis. On a 5 x 5 plane (-1, -2) becomes
    // column 5 of row 4, so its position is 5 + 3 * 5 = 20.
    return (x >= 0 ? x + 1 : x + 1 + nr1) + ((y >= 0 ? y + 1 : y + 1 + nr2) - 1) * nr1;
  }
};

// Allocation comes first because fft_dlay_set stops on a descriptor without arrays. The leading
// dimensions equal the grid dimensions, so the planes carry no padding.
fft_dlay_descriptor filled(const stick_input& in, int nprocs, int my_rank, int ntg = 1) {
  fft_dlay_descriptor d;
  fft_dlay_allocate(d, my_rank, 0, nprocs, MPI_COMM_WORLD, ntg, in.nr1, in.nr2);
  fft_dlay_set(d, in.not_gamma, in.nlisted(), in.nr1, in.nr2, in.nr3, in.nr1, in.nr2, in.nr3,
               in.idx, in.col_x, in.col_y, in.nstp, in.nstpw, in.sstp, in.sstpw, in.owner_map,
               in.wave_map);
  return d;
}

// Copies the elements into a vector, so that a whole array is compared at once and printed by
// googletest on a mismatch.
std::vector<int> values(const layout_array<>& a) { return {a.span().begin(), a.span().end()}; }

}  // namespace

TEST(FftDlaySet, PlanesPerProcess) {
  struct row {
    int nr3, nprocs, ntg;
    std::vector<int> npp, offset;
  };
  // Left-over planes go to the lowest ranks: 10 = 4 * 2 + 2 gives 3, 3, 2, 2. With 2 task groups
  // on 8 processes, the 6 planes are split over 4 pairs as 2, 2, 1, 1 and the first process of
  // each pair holds them. Each offset is the sum of the counts before it, so a process without
  // planes still has one.
  const std::vector<row> table = {
      {10, 4, 1, {3, 3, 2, 2}, {0, 3, 6, 8}},
      {10, 1, 1, {10}, {0}},
      {6, 8, 2, {2, 0, 2, 0, 1, 0, 1, 0}, {0, 2, 2, 4, 4, 5, 5, 6}},
      {6, 8, 1, {1, 1, 1, 1, 1, 1, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 6}},
  };
  for (const auto& r : table) {
    const stick_input in(3, 3, r.nr3, r.nprocs, {{0, 0, 1, true}});
    for (int rank = 0; rank < r.nprocs; ++rank) {
      auto d = filled(in, r.nprocs, rank, r.ntg);
      EXPECT_EQ(values(d.npp), r.npp) << r.nr3 << " on " << r.nprocs;
      EXPECT_EQ(values(d.plane_offset), r.offset);
      // The tables are the same on every rank; my_npp is the one value checked here that depends
      // on it.
      EXPECT_EQ(d.my_npp, r.npp[rank]);
    }
  }
}

TEST(FftDlaySet, BufferSizes) {
  // 10 x 10 x 10 grid: one process holds all; two processes hold 5 planes each and S sticks.
  std::vector<stick> sticks;
  for (int y = -4; y <= 4; ++y)
    for (int x = -4; x <= 4; ++x) sticks.push_back({x, y, 1, true});
  const stick_input one(10, 10, 10, 1, {{0, 0, 1, true}, {1, 0, 1, false}});
  // A single process needs the full 10 * 10 * 10 grid, however few sticks there are.
  EXPECT_EQ(filled(one, 1, 0).nnr, 1000);
  EXPECT_EQ(filled(one, 1, 0).tg_nnr, 1000);
  // With 30 sticks each, the planes decide: 5 * 100 = 500 against 30 * 10 = 300. With all 60 on
  // process 1, the sticks decide: 60 * 10 = 600. Process 2 then has no stick but still expects
  // 600, so the size follows the largest need of either process.
  for (auto [on_first, nnr] : {std::pair{30, 500}, {60, 600}}) {
    std::vector<stick> s(sticks.begin(), sticks.begin() + 60);
    for (int k = on_first; k < 60; ++k) s[k].owner = 2;
    const stick_input two(10, 10, 10, 2, s);
    for (int rank : {0, 1}) {
      auto d = filled(two, 2, rank);
      EXPECT_EQ(d.nnr, nnr) << on_first;
      EXPECT_EQ(d.tg_nnr, nnr);
      EXPECT_EQ(d.plane_size, 100);
    }
  }
}

TEST(FftDlaySet, WaveSticksNumberedFirst) {
  // On a 5 x 5 plane: (2, 0) is position 3 and dense-only, (1, 1) position 7 and a wave stick.
  const stick_input in(5, 5, 4, 2,
                       {{2, 0, 1, false}, {1, 1, 1, true}, {0, 0, 2, true}, {-1, -2, 2, false}});
  ASSERT_EQ(in.position(2, 0), 3);
  ASSERT_EQ(in.position(1, 1), 7);
  auto d = filled(in, 2, 0);
  EXPECT_EQ(d.isind(7), 1);
  EXPECT_EQ(d.isind(3), 2);
  EXPECT_EQ(d.isind(1), 0);  // (0, 0) belongs to process 2
  // stick_pos lists process 1's sticks, then process 2's from stick_offset + 1 = 3. Process 2
  // shows the rule best: its dense-only stick (-1, -2) is visited before (0, 0), yet the wave
  // stick takes the lower number.
  EXPECT_EQ(d.stick_pos(1), 7);
  EXPECT_EQ(d.stick_pos(2), 3);
  EXPECT_EQ(d.stick_pos(3), in.position(0, 0));
  EXPECT_EQ(d.stick_pos(4), in.position(-1, -2));
  EXPECT_EQ(values(d.sticks_proc), (std::vector<int>{2, 2}));
  EXPECT_EQ(values(d.wsticks_proc), (std::vector<int>{1, 1}));
  EXPECT_EQ(values(d.stick_offset), (std::vector<int>{0, 2}));
  EXPECT_EQ(values(d.ngv_proc), in.sstp);
  EXPECT_EQ(values(d.ngw_proc), in.sstpw);
  EXPECT_EQ(d.nsticks, 4);
  // x index 1 (x = 0), 2 (x = 1), 3 (x = 2), 5 (x = -1) carry sticks; wave sticks at x = 0, 1.
  EXPECT_EQ(values(d.ipl_dense), (std::vector<int>{1, 1, 1, 0, 1}));
  // The flags cover the sticks of both processes: x = 0 is marked on rank 0 although (0, 0)
  // belongs to process 2.
  EXPECT_EQ(values(d.ipl_wave), (std::vector<int>{1, 1, 0, 0, 0}));
  EXPECT_GT(d.serial, 0);
  EXPECT_EQ(d.serial, d.serial2);
  // Each set takes the next serial number, so no other descriptor may be filled between d and this
  // one.
  EXPECT_EQ(filled(in, 2, 1).serial, d.serial + 1);
}

TEST(FftDlaySet, GammaOnlyMirrorsAreSticksOfTheSameProcess) {
  const std::vector<stick> listed = {
      {0, 0, 1, true}, {1, 0, 2, true}, {0, 1, 1, false}, {1, -1, 2, true}, {2, 1, 1, true}};
  const stick_input in(5, 5, 5, 2, listed, true);
  auto d0 = filled(in, 2, 0), d1 = filled(in, 2, 1);
  // Five listed sticks give 1 + 4 * 2 = 9. Process 1 has the origin and two mirrored pairs, 5 in
  // all, and process 2 has two pairs, 4.
  EXPECT_EQ(d0.nsticks, 9);
  EXPECT_EQ(values(d0.sticks_proc), (std::vector<int>{5, 4}));
  EXPECT_EQ(values(d0.wsticks_proc), (std::vector<int>{3, 4}));
  for (const auto& s : listed) {
    for (auto [x, y] : {std::pair{s.x, s.y}, {-s.x, -s.y}}) {
      const int q = in.position(x, y);
      const auto& mine = s.owner == 1 ? d0 : d1;
      const auto& other = s.owner == 1 ? d1 : d0;
      EXPECT_GT(mine.isind(q), 0) << x << " " << y;
      EXPECT_EQ(other.isind(q), 0);
      // Wave sticks come first in the local numbering.
      EXPECT_EQ(mine.isind(q) <= mine.wsticks_proc(s.owner), s.wave) << x << " " << y;
      // stick_pos and isind must be inverse to each other: the local number, shifted by the
      // owner's offset, leads back to the same plane position.
      EXPECT_EQ(mine.stick_pos(mine.stick_offset(s.owner) + mine.isind(q)), q);
    }
  }
}

TEST(FftDlaySet, InconsistentCountsStopAfterOneLinePerProcess) {
  const stick_input good(5, 5, 4, 2, {{0, 0, 1, true}, {1, 0, 2, false}});
  // Code 7 reports a mismatch in the wave-stick counts, code 8 in the dense ones. Only process 1's
  // count is raised, so process 2's line shows two equal numbers.
  for (int code : {7, 8}) {
    stick_input in = good;
    (code == 7 ? in.nstpw : in.nstp)[0] += 1;
    capture_unit6 out;
    auto info = stop_of([&] { filled(in, 2, 0); });
    EXPECT_EQ(info.routine, " fft_dlay_set ");
    EXPECT_EQ(info.message, " inconsistent number of sticks ");
    EXPECT_EQ(info.code, code);
    std::istringstream lines(out.text());
    std::string line;
    std::vector<std::string> words;
    for (int p = 1; p <= 2 && std::getline(lines, line); ++p) {
      std::istringstream w(line);
      std::string star1, star2, ne;
      int proc = 0, counted = 0, expected = 0;
      // For code 7 the first line reads as "* 1 * 1 /= 2": process, sticks counted from the maps,
      // sticks claimed by the caller.
      w >> star1 >> proc >> star2 >> counted >> ne >> expected;
      EXPECT_EQ(star1 + star2 + ne, "**/=") << line;
      EXPECT_EQ(proc, p);
      EXPECT_EQ(counted, code == 7 ? good.nstpw[p - 1] : good.nstp[p - 1]);
      EXPECT_EQ(expected, code == 7 ? in.nstpw[p - 1] : in.nstp[p - 1]);
    }
  }
}

TEST(FftDlaySet, DimensionChecks) {
  const stick_input in(5, 5, 4, 2, {{0, 0, 1, true}, {1, 0, 2, false}});
  auto check = [&](auto&& call, int code, const char* message) {
    auto info = stop_of(call);
    EXPECT_EQ(info.routine, " fft_dlay_set ");
    EXPECT_EQ(info.message, message);
    EXPECT_EQ(info.code, code);
  };
  fft_dlay_descriptor d;
  fft_dlay_allocate(d, 0, 0, 2, MPI_COMM_WORLD, 1, 5, 5);
  // Exposes only the arguments that the cases below make wrong; the rest stay valid, so each code
  // can be traced to one bad dimension.
  auto set = [&](int nr1x, std::vector<int> nstp, int nlisted, fft_dlay_descriptor& desc) {
    fft_dlay_set(desc, true, nlisted, 5, 5, 4, nr1x, 5, 4, in.idx, in.col_x, in.col_y, nstp,
                 in.nstpw, in.sstp, in.sstpw, in.owner_map, in.wave_map);
  };
  fft_dlay_descriptor fresh;
  fresh.nprocs = 2;  // never allocated
  check([&] { set(5, in.nstp, 2, fresh); }, 1, " wrong descriptor dimensions ");
  // A leading dimension of 4 cannot hold a grid of 5.
  check([&] { set(4, in.nstp, 2, d); }, 2, " wrong fft dimensions ");
  check([&] { set(5, in.nstp, 3, d); }, 3, " wrong number of stick dimensions ");
  check([&] { set(5, {1}, 2, d); }, 4, " wrong stick dimensions ");
  // 6 is a valid leading dimension for a grid of 5, but the plane then needs 6 * 5 = 30 positions
  // and isind was allocated with 25.
  check([&] { set(6, in.nstp, 2, d); }, 5, " wrong descriptor dimensions, isind ");
}

TEST(FftDlayAllocate, TaskGroups) {
  fft_dlay_descriptor d;
  fft_dlay_allocate(d, 5, 0, 8, MPI_COMM_WORLD, 2, 4, 4);
  EXPECT_EQ(d.ntg, 2);
  EXPECT_EQ(d.pgrp_size, 4);
  EXPECT_TRUE(d.use_tg);
  EXPECT_EQ(d.ogrp_ranks.size(), 2);
  EXPECT_EQ(d.pgrp_ranks.size(), 4);
  EXPECT_EQ(d.isind.size(), 16);
  EXPECT_EQ(d.serial, 0);
  // Neither pair divides evenly: 8 leaves 2 over 3 groups, and 1 process cannot form 2 groups.
  for (auto [nprocs, ntg] : {std::pair{8, 3}, {1, 2}}) {
    fft_dlay_descriptor e;
    auto info = stop_of([&] { fft_dlay_allocate(e, 0, 0, nprocs, MPI_COMM_WORLD, ntg, 4, 4); });
    EXPECT_EQ(info.routine, " fft_dlay_allocate ");
    EXPECT_EQ(info.message,
              "the number of task groups should be a divisor of the number of MPI task ");
  }
  fft_dlay_descriptor one;
  fft_dlay_allocate(one, 0, 0, 3, MPI_COMM_WORLD, 1, 4, 4);
  EXPECT_FALSE(one.use_tg);
  EXPECT_EQ(one.ntg, 1);
  EXPECT_EQ(one.pgrp_size, 3);
}

TEST(FftDlayDeallocate, ReleasesAndLeavesTheRecordReusable) {
  const stick_input in(5, 5, 4, 1, {{0, 0, 1, true}});
  fft_dlay_descriptor d;
  fft_dlay_allocate(d, 0, 0, 1, MPI_COMM_WORLD, 1, 5, 5);
  fft_box_allocate(d, 0, 0, 1, MPI_COMM_WORLD, 2);
  fft_dlay_deallocate(d);  // never filled
  EXPECT_FALSE(d.isind.held());
  EXPECT_FALSE(d.npp.held());
  EXPECT_TRUE(d.box_origin.held());  // box arrays are not touched
  EXPECT_EQ(d.serial, 0);
  d = filled(in, 1, 0);
  // A copy shares the arrays; releasing one copy leaves the other's intact.
  fft_dlay_descriptor copy = d;
  copy.isind(1) = 42;
  EXPECT_EQ(d.isind(1), 42);
  fft_dlay_deallocate(copy);
  EXPECT_FALSE(copy.isind.held());
  EXPECT_EQ(d.isind(1), 42);
  // The serial number belongs to each record, unlike the shared arrays, so releasing the copy does
  // not reset it here.
  EXPECT_GT(d.serial, 0);
}

TEST(FftDlayScalar, ColumnsAlongX) {
  // Third layout: plane arrays sized max(nr1x, nr3x) by nr2x; columns (y, z) of a 4 x 5 x 6 grid.
  const int nr1 = 4, nr2 = 5, nr3 = 6;
  fft_dlay_descriptor d;
  // The first extent must cover both uses, x up to 4 and z up to 6, so the plane arrays hold 6 * 5
  // = 30 entries.
  fft_dlay_allocate(d, 0, 0, 1, MPI_COMM_WORLD, 1, std::max(nr1, nr3), nr2);
  farray<int, 2> yz({-2, 2}, {-2, 2});
  yz(0, 0) = 1;
  yz(-1, 2) = 1;
  yz(2, -2) = 1;
  fft_dlay_scalar(d, nr1, nr2, nr3, nr1, nr2, nr3, yz);
  std::vector<int> isind(d.isind.size(), 0), ipl(std::max(nr1, nr3), 0);
  // (y, z) -> iy + (iz - 1) * nr2x with iy = y + 1 (+ nr2 below 0), iz likewise with nr3.
  for (auto [iy, iz] : {std::pair{1, 1}, {5, 3}, {3, 5}}) {
    isind[iy + (iz - 1) * nr2 - 1] = 1;
    ipl[iz - 1] = 1;
  }
  EXPECT_EQ(values(d.isind), isind);
  EXPECT_EQ(values(d.ipl_wave), ipl);
  // ipl_dense is set for every index, whichever columns the map marks, while ipl_wave follows the
  // map.
  EXPECT_EQ(values(d.ipl_dense), std::vector<int>(std::max(nr1, nr3), 1));
  EXPECT_EQ(d.nnr, nr1 * nr2 * nr3);
  EXPECT_EQ(d.my_npp, nr3);
  EXPECT_EQ(d.npp(1), nr3);

  fft_dlay_descriptor small;
  fft_dlay_allocate(small, 0, 0, 1, MPI_COMM_WORLD, 1, nr1, nr2);  // ipl_wave shorter than nr3x
  auto info = stop_of([&] { fft_dlay_scalar(small, nr1, nr2, nr3, nr1, nr2, nr3, yz); });
  EXPECT_EQ(info.routine, " fft_dlay_scalar ");
  EXPECT_EQ(info.message, " wrong dimensions ");
  EXPECT_EQ(info.code, 1);
}

TEST(FftBoxSet, LocalPlanesOfABoxOnFourProcesses) {
  // A box of 20 planes at z origin 50 on 64 dense planes, 16 per process.
  const std::vector<int> npp = {16, 16, 16, 16}, offset = {0, 16, 32, 48};
  farray<int, 2> irb(3, 1);
  irb(1, 1) = 3;
  irb(2, 1) = 7;
  irb(3, 1) = 50;
  struct want {
    int first, last, count;
  };
  // The box covers dense planes 50 to 69 and wraps after 64. Rank 3 holds 49 to 64, thus box
  // planes 1 to 15; rank 0 holds 1 to 16, thus the wrapped planes 65 to 69, box planes 16 to 20.
  // Ranks 1 and 2 find none and keep first = 20 and last = 1, whose count is 1 - 20 + 1 = -18.
  const want expected[4] = {{16, 20, 5}, {20, 1, -18}, {20, 1, -18}, {1, 15, 15}};
  int held = 0;
  for (int rank = 0; rank < 4; ++rank) {
    fft_dlay_descriptor d;
    fft_box_allocate(d, rank, 0, 4, MPI_COMM_WORLD, 1);
    fft_box_set(d, 12, 12, 20, 12, 12, 20, 1, irb, npp, offset);
    EXPECT_EQ(d.box_first_plane(1), expected[rank].first) << rank;
    EXPECT_EQ(d.box_last_plane(1), expected[rank].last) << rank;
    EXPECT_EQ(d.box_nplanes(1), expected[rank].count) << rank;
    EXPECT_EQ(d.box_origin(3, 1), 50);
    EXPECT_EQ(d.nr3, 20);
    // A count of zero or less means no planes, so it is clamped before summing.
    held += std::max(d.box_nplanes(1), 0);
  }
  EXPECT_EQ(held, 20);  // every box plane is held by exactly one process
}

TEST(FftBoxSet, BadInputIsFatal) {
  const std::vector<int> npp = {8, 8}, offset = {0, 8};
  fft_dlay_descriptor d;
  fft_box_allocate(d, 0, 0, 2, MPI_COMM_WORLD, 2);
  farray<int, 2> irb(3, 2);
  irb = 1;
  irb(1, 1) = 0;  // x and y origins play no part in the plane range
  irb(2, 2) = -3;
  fft_box_set(d, 4, 4, 4, 4, 4, 4, 2, irb, npp, offset);
  EXPECT_EQ(d.box_first_plane(1), 1);
  EXPECT_EQ(d.box_last_plane(2), 4);
  irb(3, 2) = 0;  // would wrap its first plane onto plane 0
  auto info = stop_of([&] { fft_box_set(d, 4, 4, 4, 4, 4, 4, 2, irb, npp, offset); });
  EXPECT_EQ(info.routine, " fft_box_set ");
  EXPECT_EQ(info.message, " box origin below 1 ");
  EXPECT_EQ(info.code, 2);

  capture_unit6 out;
  // The descriptor was allocated for 2 boxes and 3 are asked for. The zero origin is still in irb,
  // so this message also shows that dimensions are checked before origins.
  auto few = stop_of([&] { fft_box_set(d, 4, 4, 4, 4, 4, 4, 3, irb, npp, offset); });
  EXPECT_EQ(few.message, " inconsistent dimensions ");
  EXPECT_EQ(few.code, 1);
  EXPECT_NE(out.text().find("NAT, SIZE = "), std::string::npos);
  const std::vector<int> short_npp = {16};
  auto two = stop_of([&] { fft_box_set(d, 4, 4, 4, 4, 4, 4, 2, irb, short_npp, offset); });
  EXPECT_EQ(two.code, 2);
}
