// The readers of the semicore files and of the Bethe-Salpeter files on files written here record
// by record in the documented layout: every field back, the record counts, and a table of
// damaged files (a record missing, one too many, one of another length, impossible counts),
// each a stop naming the file.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <complex>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gw/preparation/bse_files.hpp"
#include "gw/preparation/semicore_states.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::wannier_gw;
using cplx = std::complex<double>;

namespace {

// A folder of this process's own: the cases may run side by side.
std::filesystem::path scratch_dir() {
  return std::filesystem::temp_directory_path() /
         ("gw_semicore_bse_readers_" + std::to_string(::getpid()));
}

// Starts MPI once for all the cases, turns fatal stops into something stop_of can return, and
// removes the scratch folder at the end.
struct mpi_environment : testing::Environment {
  void SetUp() override {
    int started = 0;
    MPI_Initialized(&started);
    if (!started) MPI_Init(nullptr, nullptr);
    mp_world::mp_world_start(MPI_COMM_WORLD);
    set_fatal_stop_handler(throwing_fatal_stop_handler);
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw on a file system error, so a failed removal
    // cannot keep MPI from being finalized.
    std::filesystem::remove_all(scratch_dir(), ec);
    mp_world::mp_world_end();
    MPI_Finalize();
  }
};
const auto* env = testing::AddGlobalTestEnvironment(new mpi_environment);

std::string scratch(const std::string& name) {
  const auto dir = scratch_dir();
  // Making a folder that already exists is no error, so every case can call this and can also be
  // run alone.
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// A sequential unformatted file of the records that write puts on the unit.
void write_file(const std::string& path, const std::function<void(int)>& write) {
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = path;
  spec.form = "unformatted";
  // An older file of the same name is replaced, which lets a case write one path several times
  // with different contents.
  spec.status = "replace";
  // A failed ASSERT leaves only this function, before write is called; the calling test goes on.
  ASSERT_EQ(file_units::open(unit, spec), 0);
  // Each write_items call makes one record, and the record counts expected below rest on this.
  write(unit);
  // The unit is closed before the reader opens the file by its path.
  file_units::close(unit);
}

// Test data in which both the record and the position can be recognized: vec(2, 3.0) is (3, 0),
// (4, -1.5). The values used are exact in binary, so they can be compared with EXPECT_EQ.
std::vector<cplx> vec(int n, double seed) {
  std::vector<cplx> v(n);
  for (int i = 0; i < n; ++i) v[i] = cplx(seed + i, -0.5 * seed * i);
  return v;
}

// ".sc_states" of n states, m semicore, p entries; damage 1 drops the last record, 2 adds one, 3
// writes the first pair density one entry longer, 4 writes m = n.
void sc_states(const std::string& path, int n, int m, int p, int damage = 0) {
  write_file(path, [&](int u) {
    file_units::write_items(u, n);
    // With m = n no state is left above the semicore ones. Only the header changes; the records
    // below still follow the true m.
    file_units::write_items(u, damage == 4 ? n : m);
    file_units::write_items(u, p);
    std::vector<double> et(n);
    for (int i = 0; i < n; ++i) et[i] = -1.0 + 0.25 * i;
    file_units::write_items(u, et);
    // (n - m) * m pair densities come first, then n - m states. For n = 5 and m = 2 that is 6 + 3
    // = 9 records, with seeds 1 to 9 in the order of writing.
    const int records = (n - m) * m + (n - m) - (damage == 1 ? 1 : 0);
    for (int r = 0; r < records; ++r)
      file_units::write_items(u, vec(damage == 3 && r == 0 ? p + 1 : p, r + 1.0));
    if (damage == 2) file_units::write_items(u, vec(p, 99.0));
  });
}

TEST(semicore_readers, sc_states_back_whole) {
  const std::string path = scratch("a.sc_states");
  sc_states(path, 5, 2, 4);
  const sc_states_file f = read_sc_states_file(path);
  // Four header records (n, m, p and the energies) and 3 * 3 data records make 13.
  EXPECT_EQ(f.records, 4 + (5 - 2) * (2 + 1));
  EXPECT_EQ(f.n, 5);
  EXPECT_EQ(f.m, 2);
  EXPECT_EQ(f.p, 4);
  ASSERT_EQ(f.et.size(), 5u);
  // The energies rise from -1 in steps of 0.25, so the fifth is exactly 0.
  EXPECT_DOUBLE_EQ(f.et[4], 0.0);
  ASSERT_EQ(f.rho.size(), 6u);
  ASSERT_EQ(f.psi.size(), 3u);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(f.rho[r], vec(4, r + 1.0)) << "pair density " << r;
  // The seeds run on through both kinds of record: the 6 densities used 1 to 6, so the first state
  // has 7. A reader that split the records at the wrong place would fail here.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(f.psi[r], vec(4, r + 7.0)) << "state " << r;
}

TEST(semicore_readers, damaged_sc_states_stop) {
  struct row {
    int damage;
    const char* says;
  };
  // Each text is only a part of the message, enough to tell that the file was refused for the
  // intended reason and not for another.
  for (const row& r : {row{1, "is missing"}, row{2, "more records"}, row{3, "bytes"},
                       row{4, "impossible counts"}}) {
    const std::string path = scratch("bad" + std::to_string(r.damage) + ".sc_states");
    sc_states(path, 4, 1, 3, r.damage);
    const fatal_stop_info info = stop_of([&] { read_sc_states_file(path); });
    EXPECT_NE(info.message.find(r.says), std::string::npos) << r.damage << ": " << info.message;
    // The message must carry the full path, so that the user can tell which file is damaged.
    EXPECT_NE(info.message.find(path), std::string::npos) << info.message;
  }
  const fatal_stop_info info = stop_of([&] { read_sc_states_file(scratch("none.sc_states")); });
  EXPECT_NE(info.message.find("cannot open"), std::string::npos) << info.message;
}

TEST(semicore_readers, sc_gvphi_back_whole) {
  const std::string path = scratch("a.sc_gvphi");
  const int m = 2, n = 3, k = 4;
  // Each index has its own decimal digit, so exchanged indices show at once: kk = 3, i = 2, s = 1
  // gives 321.
  auto value = [](int kk, int i, int s) { return 100.0 * kk + 10.0 * i + s; };
  for (int extra = 0; extra <= 1; ++extra) {
    write_file(path, [&](int u) {
      file_units::write_items(u, m);
      file_units::write_items(u, std::vector<double>{-3.0, -2.5});
      file_units::write_items(u, n);
      file_units::write_items(u, k);
      // The header says k = 4 in both passes. The second pass writes a fifth block of n = 3
      // records, which the reader must refuse rather than ignore.
      for (int kk = 0; kk < k + extra; ++kk)
        for (int i = 0; i < n; ++i)
          file_units::write_items(u, std::vector<double>{value(kk, i, 0), value(kk, i, 1)});
    });
    if (extra) {
      const fatal_stop_info info = stop_of([&] { read_sc_gvphi_file(path); });
      EXPECT_NE(info.message.find("more records"), std::string::npos) << info.message;
      continue;
    }
    const sc_gvphi_file f = read_sc_gvphi_file(path);
    // Four header records and 4 * 3 = 12 records of m values each make 16.
    EXPECT_EQ(f.records, 4 + k * n);
    EXPECT_EQ(f.et, (std::vector<double>{-3.0, -2.5}));
    for (int kk = 0; kk < k; ++kk)
      for (int i = 0; i < n; ++i)
        for (int s = 0; s < m; ++s) EXPECT_EQ(f.v[kk][i][s], value(kk, i, s));
  }
}

TEST(bse_readers, wbse_iwwbse_zbse_back_whole) {
  const int nv = 3;
  const double s_bse = 0.5;
  // o_mat(i, j) = 1 / (1 + |i - j|): the pairs with |i - j| <= 1 reach 0.5.
  auto o = [](int i, int j) { return 1.0 / (1.0 + std::abs(i - j)); };
  const std::string w = scratch("a.wbse1"), iw = scratch("a.iwwbse1"), z = scratch("a.zbse1");
  write_file(w, [&](int u) {
    file_units::write_items(u, nv);
    file_units::write_items(u, s_bse);
    // One record holds one column: j is fixed and i runs, so o_mat is indexed by j first when read
    // back.
    for (int j = 1; j <= nv; ++j) {
      std::vector<double> c(nv);
      for (int i = 1; i <= nv; ++i) c[i - 1] = o(i, j);
      file_units::write_items(u, c);
    }
  });
  write_file(iw, [&](int u) {
    file_units::write_items(u, nv);
    file_units::write_items(u, s_bse);
    // The largest number of partners of one state. State 2 overlaps with 1, 2 and 3, so it is 3,
    // and the shorter lists are filled up with 0, which is free because states count from 1.
    file_units::write_items(u, 3);
    file_units::write_items(u, std::vector<int>{1, 2, 0});
    file_units::write_items(u, std::vector<int>{1, 2, 3});
    file_units::write_items(u, std::vector<int>{2, 3, 0});
  });
  // The partner lists hold 2 + 3 + 2 = 7 pairs, each order counted separately. States 1 and 3 have
  // an overlap of 1/3, below 0.5, and are left out.
  const int k = 2, pairs = 7;
  write_file(z, [&](int u) {
    file_units::write_items(u, nv);
    file_units::write_items(u, s_bse);
    file_units::write_items(u, 3);
    file_units::write_items(u, k);
    // The header has no pair count, so the reader has to find the number of pairs from the records
    // that follow.
    for (int n = 0; n < pairs; ++n)
      file_units::write_items(u, std::vector<double>{n + 0.5, -n - 0.5});
  });
  const wbse_file fw = read_wbse_file(w);
  EXPECT_EQ(fw.records, 2 + nv);
  // Exact equality is right here, since unformatted records keep the bits of each number.
  EXPECT_EQ(fw.s_bse, s_bse);
  for (int i = 1; i <= nv; ++i)
    for (int j = 1; j <= nv; ++j) EXPECT_EQ(fw.o_mat[j - 1][i - 1], o(i, j));
  const iwwbse_file fi = read_iwwbse_file(iw);
  EXPECT_EQ(fi.records, 3 + nv);
  EXPECT_EQ(fi.p, 3);
  EXPECT_EQ(fi.partners[2], (std::vector<int>{2, 3, 0}));
  const zbse_file fz = read_zbse_file(z);
  EXPECT_EQ(fz.records, 4 + pairs);
  ASSERT_EQ(fz.z.size(), static_cast<std::size_t>(pairs));
  EXPECT_EQ(fz.z[6], (std::vector<double>{6.5, -6.5}));
}

TEST(bse_readers, no_pairs_and_damaged_files) {
  // s_bse above every overlap: P = 0, records of zero length, a ".zbse" of its header alone.
  const int nv = 2;
  const std::string iw = scratch("b.iwwbse1"), z = scratch("b.zbse1");
  write_file(iw, [&](int u) {
    file_units::write_items(u, nv);
    file_units::write_items(u, 9.0);
    file_units::write_items(u, 0);
    // A record of zero length is still a record, so the count is 3 + 2 = 5 although no partner is
    // stored.
    for (int i = 0; i < nv; ++i) file_units::write_items(u, std::vector<int>{});
  });
  const iwwbse_file fi = read_iwwbse_file(iw);
  EXPECT_EQ(fi.records, 3 + nv);
  EXPECT_EQ(fi.p, 0);
  EXPECT_TRUE(fi.partners[1].empty());
  // Two states allow at most 2 * 2 = 4 pairs. No pair at all is a valid file of 4 header records,
  // while 5 must stop the reader.
  for (int pairs : {0, 5}) {
    write_file(z, [&](int u) {
      file_units::write_items(u, nv);
      file_units::write_items(u, 9.0);
      file_units::write_items(u, 0);
      file_units::write_items(u, 3);
      for (int n = 0; n < pairs; ++n) file_units::write_items(u, std::vector<double>{1, 2, 3});
    });
    if (pairs == 0) {
      EXPECT_EQ(read_zbse_file(z).records, 4);
    } else {
      // More pairs than n_v^2.
      const fatal_stop_info info = stop_of([&] { read_zbse_file(z); });
      EXPECT_NE(info.message.find("more pairs"), std::string::npos) << info.message;
    }
  }
  // A Z record of another length than K.
  write_file(z, [&](int u) {
    file_units::write_items(u, nv);
    file_units::write_items(u, 0.0);
    file_units::write_items(u, 1);
    file_units::write_items(u, 3);
    // Two doubles are 16 bytes, where K = 3 asks for 24.
    file_units::write_items(u, std::vector<double>{1, 2});
  });
  const fatal_stop_info info = stop_of([&] { read_zbse_file(z); });
  EXPECT_NE(info.message.find("bytes"), std::string::npos) << info.message;
}

TEST(bse_readers, vww_bse_records) {
  const std::string path = scratch("c.vww_bse1.1");
  const int npw = 3;
  {
    // This file is written as plain bytes, without the record marks of the other formats, so the
    // reader depends on the caller for the record length.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int n = 0; n < 2; ++n) {
      const std::vector<cplx> v = vec(npw, 10.0 * n);
      std::fwrite(v.data(), sizeof(cplx), v.size(), f);
    }
    // Closing flushes the buffer; before that the reader could find a shorter file.
    std::fclose(f);
  }
  const auto r = read_vww_bse_file(path, npw);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1], vec(npw, 10.0));
  // The file holds 6 complex numbers of 16 bytes, 96 bytes in all. Records of 4 plane waves take
  // 64, which does not divide 96, so the wrong length is noticed.
  const fatal_stop_info info = stop_of([&] { read_vww_bse_file(path, 4); });
  EXPECT_NE(info.message.find("not records of 4 plane waves"), std::string::npos) << info.message;
}

TEST(bse_readers, file_names) {
  // Only the end of the names is fixed here, not the part before the suffix. The index 2 follows
  // the suffix directly.
  EXPECT_NE(bse_file_name(".wbse", 2).find(".wbse2"), std::string::npos);
  EXPECT_NE(semicore_states_name(2).find(".sc_states2"), std::string::npos);
  // For index 1 the name ends in the suffix itself, 9 characters long, with no number after it.
  EXPECT_EQ(semicore_gvphi_name(1).substr(semicore_gvphi_name(1).size() - 9), ".sc_gvphi");
}

}  // namespace
