// The records of quasiel's stage 1 on small hand-made data: the quasi-particle file (record
// counts with and without the spare array, both forms, read back bit for bit on every process,
// the exchange replacement of l_read_exchange), the tables and "bands.dat" (lines, numbering,
// columns of values at -100 eV and below read back, asterisks refused, the earlier layouts
// refused), the Green's function edge cases (no empty state, the Hartree-Fock mid-gap, file
// names, the debug form read back), the contractions (a pair (a, a) counted once, a basis vector
// without pairs, the single-state form against the full one, file names, the debug form read
// back). On 1 and 3 processes: local files in a directory of each rank, collective ones shared.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gw/quasiel/bands_file.hpp"
#include "gw/quasiel/quasi_particles.hpp"
#include "gw/self_energy/compact_product.hpp"
#include "gw/self_energy/green_function.hpp"
#include "numeric/constants.hpp"
#include "platform/file_units.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/gw/gwmodel.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fs = std::filesystem;

namespace {

// Points the global directory and prefix at an emptied directory, so the functions that build file
// names lead there. A local one carries the rank, as in "qp_green_r2/". The call holds a barrier,
// so every rank has to make it.
std::string use_scratch(const std::string& name, bool shared) {
  const std::string d =
      "qp_" + name + (shared ? std::string() : "_r" + std::to_string(world_rank())) + "/";
  // A shared directory is cleared by rank 0 alone; otherwise a late rank could delete what another
  // had already written. The barrier below keeps the others from using it before it exists.
  if (!shared || world_rank() == 0) {
    fs::remove_all(d);
    fs::create_directories(d);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(d, io_files::name_length);
  io_files::prefix = fixed_text("abc", io_files::name_length);
  return d;
}

bool has(const std::string& text, const std::string& word) {
  return text.find(word) != std::string::npos;
}

// The records of an unformatted sequential file, counted by their markers.
int record_count(const std::string& path) {
  // A record is framed by its length in bytes, four bytes before the data and the same four after
  // it. A record of one 4-byte integer thus takes 12 bytes, and an empty one still counts. A file
  // that cannot be opened gives 0.
  std::ifstream f(path, std::ios::binary);
  int n = 0;
  std::int32_t len = 0;
  while (f.read(reinterpret_cast<char*>(&len), 4)) {
    // Skips the data to reach the closing marker, which must repeat the opening one; a mismatch
    // means that the walk has lost the record boundaries.
    f.seekg(len, std::ios::cur);
    std::int32_t tail = 0;
    f.read(reinterpret_cast<char*>(&tail), 4);
    EXPECT_EQ(tail, len);
    ++n;
  }
  return n;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> v;
  for (std::string l; std::getline(f, l);) v.push_back(l);
  return v;
}

// A record filled with distinct values that need all their bits.
void fill_record(quasi_particles& qp, int max_i, int nspin, bool spare) {
  // The seed depends on the sizes and not on the rank, so every process builds the same record and
  // can compare what it reads back with its own copy.
  std::mt19937 g(11 + max_i + nspin);
  std::uniform_real_distribution<double> d(-2, 2);
  qp.max_i = max_i;
  qp.nspin = nspin;
  qp.whole_s = false;
  for (auto* a : {&qp.e_dft, &qp.e_dft_xc, &qp.e_dft_hartree, &qp.e_hf_pert}) {
    a->allocate(max_i, nspin);
    for (long k = 0; k < a->size(); ++k) a->data()[k] = d(g) / 3.0;
  }
  for (auto* a : {&qp.e_exchange, &qp.e_hartree, &qp.e_gw, &qp.e_gw_pert}) {
    a->allocate(max_i, nspin);
    for (long k = 0; k < a->size(); ++k) a->data()[k] = cplx(d(g) / 7.0, d(g) / 9.0);
  }
  // The spare values are drawn last, so the other eight arrays are the same with and without them.
  // Left unallocated, the array reports itself as not present.
  if (spare) {
    qp.e_spare.allocate(max_i, nspin);
    for (long k = 0; k < qp.e_spare.size(); ++k) qp.e_spare.data()[k] = d(g) / 11.0;
  }
}

template <class T>
bool same_bits(const record_array<T, 2>& a, const record_array<T, 2>& b) {
  // Comparing bytes is stricter than ==, since 0.0 and -0.0 differ. Only the total size is
  // compared, not the shape, so the callers check max_i and nspin separately where these matter.
  return a.present() && b.present() && a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), sizeof(T) * a.size()) == 0;
}

}  // namespace

TEST(QuasiParticles, FileRecordsAndReadBack) {
  struct row {
    int max_i, nspin;
    bool spare, debug;
  };
  const row rows[] = {{4, 1, false, false}, {4, 1, true, false}, {3, 2, false, false},
                      {4, 1, false, true},  {4, 1, true, true},  {2, 2, true, true}};
  for (const row& r : rows) {
    SCOPED_TRACE("max_i " + std::to_string(r.max_i) + " nspin " + std::to_string(r.nspin) +
                 (r.spare ? " spare" : "") + (r.debug ? " debug" : ""));
    const std::string d = use_scratch("file", true);
    input_options o;
    o.debug = r.debug;
    quasi_particles qp;
    fill_record(qp, r.max_i, r.nspin, r.spare);
    write_quasi_particles(qp, o, r.spare);
    // No rank may open the file before the write has finished on all of them.
    MPI_Barrier(MPI_COMM_WORLD);
    // Three header entries come first: max_i, nspin and whole_s. The binary form then has one
    // record per array and spin, so 3 states and 2 spins without spare give 3 + 8 * 2 = 19. The
    // debug form has one line per value, so 4 states and 1 spin give 3 + 8 * 4 = 35.
    const int arrays = r.spare ? 9 : 8;
    if (world_rank() == 0) {
      if (r.debug)
        EXPECT_EQ(lines_of(quasi_particles_name()).size(),
                  std::size_t(3 + arrays * r.max_i * r.nspin));
      else
        EXPECT_EQ(record_count(quasi_particles_name()), 3 + arrays * r.nspin);
    }
    quasi_particles back;
    read_quasi_particles(back, o, r.spare);
    EXPECT_EQ(back.max_i, r.max_i);
    EXPECT_EQ(back.nspin, r.nspin);
    EXPECT_FALSE(back.whole_s);
    EXPECT_TRUE(same_bits(back.e_dft, qp.e_dft));
    EXPECT_TRUE(same_bits(back.e_dft_xc, qp.e_dft_xc));
    EXPECT_TRUE(same_bits(back.e_dft_hartree, qp.e_dft_hartree));
    EXPECT_TRUE(same_bits(back.e_exchange, qp.e_exchange));
    EXPECT_TRUE(same_bits(back.e_hartree, qp.e_hartree));
    EXPECT_TRUE(same_bits(back.e_gw, qp.e_gw));
    EXPECT_TRUE(same_bits(back.e_gw_pert, qp.e_gw_pert));
    EXPECT_TRUE(same_bits(back.e_hf_pert, qp.e_hf_pert));
    // Presence has to follow the flag, because code that receives the record can tell the two
    // layouts apart only by it.
    EXPECT_EQ(back.e_spare.present(), r.spare);
    if (r.spare) {
      EXPECT_TRUE(same_bits(back.e_spare, qp.e_spare));
    }
    EXPECT_FALSE(back.e_gw_whole.present());
    // The next row begins with rank 0 deleting the shared directory, so all ranks must be done
    // with this file first.
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

TEST(QuasiParticles, ReadExchangeMovesTheEnergies) {
  const std::string d = use_scratch("readx", true);
  input_options o;
  // The exchange file is written below as d + "abc.exchange"; directory and prefix in the options
  // are set to agree with that name.
  o.outdir = d;
  o.prefix = "abc";
  quasi_particles qp;
  fill_record(qp, 1, 1, false);
  qp.e_exchange(1, 1) = cplx(-1.0, 0.1);
  qp.e_gw(1, 1) = cplx(-0.5, 0.02);
  qp.e_gw_pert(1, 1) = cplx(-0.25, 0.01);
  qp.e_hf_pert(1, 1) = -0.75;
  write_quasi_particles(qp, o, false);
  if (world_rank() == 0) {
    gwmodel::writer w(d + "abc.exchange");
    w.rec(1);
    w.rec(std::vector<double>{-1.2});
  }
  MPI_Barrier(MPI_COMM_WORLD);
  o.l_read_exchange = true;
  quasi_particles back;
  read_quasi_particles(back, o, false);
  // The exchange moves from -1.0 + 0.1i to -1.2, a shift of -0.2 - 0.1i that is added to the
  // correlated energies: -0.5 + 0.02i becomes -0.7 - 0.08i, and -0.25 + 0.01i becomes -0.45 -
  // 0.09i.
  EXPECT_NEAR(back.e_gw(1, 1).real(), -0.7, 1e-15);
  EXPECT_NEAR(back.e_gw(1, 1).imag(), -0.08, 1e-15);
  EXPECT_NEAR(back.e_gw_pert(1, 1).real(), -0.45, 1e-15);
  EXPECT_NEAR(back.e_gw_pert(1, 1).imag(), -0.09, 1e-15);
  EXPECT_EQ(back.e_exchange(1, 1), cplx(-1.2, 0.0));
  // This energy is real, so it takes only the real part of the shift: -0.75 - 0.2 = -0.95.
  EXPECT_NEAR(back.e_hf_pert(1, 1), -0.95, 1e-15);
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(QuasiParticles, RefusesMissingAndForeignFiles) {
  const std::string d = use_scratch("refuse", true);
  input_options o;
  quasi_particles qp;
  // The directory has just been emptied, so there is no file to open. The stop is expected on
  // every rank, not only on the root.
  EXPECT_TRUE(has(stop_of([&] { read_quasi_particles(qp, o, false); }).message, "quasi_particles"));
  if (world_rank() == 0) {
    gwmodel::writer w(d + "abc-quasi_particles");
    // The first header entry is the number of states, and -1 cannot be one.
    w.rec(-1);
    w.rec(1);
    w.rec(0);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_TRUE(has(stop_of([&] { read_quasi_particles(qp, o, false); }).message,
                  "not a quasi-particle file"));
  // A header of no states, three spin channels and the whole_s word 2 is read as it stands.
  if (world_rank() == 0) {
    gwmodel::writer w(d + "abc-quasi_particles");
    w.rec(0);
    w.rec(3);
    w.rec(2);
    // Eight empty records per spin channel, 24 in all: an array without states still has its
    // record, and the reader has to consume it.
    for (int s = 1; s <= 3; ++s)
      for (int k = 0; k < 8; ++k) w.rec(std::vector<double>{});
  }
  MPI_Barrier(MPI_COMM_WORLD);
  read_quasi_particles(qp, o, false);
  EXPECT_EQ(qp.max_i, 0);
  EXPECT_EQ(qp.nspin, 3);
  EXPECT_TRUE(qp.whole_s);
  MPI_Barrier(MPI_COMM_WORLD);
  // A file with the spare array read without it is not detected: one spin channel in binary
  // gives its eight arrays (the last record is left unread); as text the spare values shift the
  // later reads onto a value of another type.
  for (bool debug : {false, true}) {
    o.debug = debug;
    quasi_particles full;
    fill_record(full, 2, 1, true);
    write_quasi_particles(full, o, true);
    MPI_Barrier(MPI_COMM_WORLD);
    if (!debug) {
      read_quasi_particles(qp, o, false);
      EXPECT_TRUE(same_bits(qp.e_dft, full.e_dft));
      EXPECT_TRUE(same_bits(qp.e_hf_pert, full.e_hf_pert));
      EXPECT_FALSE(qp.e_spare.present());
      continue;
    }
    const std::string m = stop_of([&] { read_quasi_particles(qp, o, false); }).message;
    EXPECT_TRUE(has(m, "error reading")) << m;
    EXPECT_TRUE(has(m, "abc-quasi_particles")) << m;
  }
  // The same options serve the rest of the test, which goes on in the binary form.
  o.debug = false;
  quasi_particles empty;
  // This record was never allocated, unlike the one of no states below. Only rank 0 makes the
  // call, and the barrier after it brings the ranks together again.
  if (world_rank() == 0) {
    EXPECT_TRUE(
        has(stop_of([&] { write_quasi_particles(empty, o, false); }).message, "holds no energies"));
  }
  MPI_Barrier(MPI_COMM_WORLD);
  // A record of no states: written, read back and printed empty.
  quasi_particles none;
  // With max_i 0 the arrays are allocated with no elements. They count as present, so the write
  // accepts them where it refused the unallocated ones.
  fill_record(none, 0, 1, false);
  write_quasi_particles(none, o, false);
  MPI_Barrier(MPI_COMM_WORLD);
  read_quasi_particles(qp, o, false);
  EXPECT_EQ(qp.max_i, 0);
  EXPECT_EQ(qp.nspin, 1);
  if (world_rank() == 0) {
    capture_unit6 cap(d + "none.txt");
    printout_quasi_particles(qp);
    EXPECT_TRUE(has(cap.text(), "QUASI-PARTICLES ENERGIES IN Ev, Spin:")) << cap.text();
    EXPECT_FALSE(has(cap.text(), "State:")) << cap.text();
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// The table lines, built here with printf, and "bands.dat" of two spin channels.
TEST(QuasiParticles, TablesAndBandFile) {
  // The directory is local because every rank prints as a root below, and all of them would
  // otherwise write the same "bands.dat".
  const std::string d = use_scratch("tables", false);
  quasi_particles qp;
  fill_record(qp, 3, 2, false);
  qp.e_dft(1, 1) = 1.0;                            // 1 Ry prints as 13.60569
  // The energies are held in Ry and printed in eV, so dividing by rytoev fixes the printed text.
  // "-123.45678" has ten characters and fills its f10.5 field completely.
  qp.e_gw(2, 1) = cplx(-123.45678 / rytoev, 0.0);  // below -100 eV: no blank between columns
  // The lowest value that still fits: "-999.99999" also takes all ten characters.
  qp.e_hf_pert(3, 2) = -999.99999 / rytoev;
  capture_unit6 cap(d + "table.txt");
  // The root alone prints: every rank acts as a root of its own here.
  const int rank = mp_world::world_rank;
  mp_world::world_rank = mp_world::world_root;
  printout_quasi_particles(qp);
  const std::string text = cap.text();
  for (int s = 1; s <= 2; ++s) {
    EXPECT_TRUE(has(text, " QUASI-PARTICLES ENERGIES IN Ev, Spin:           " + std::to_string(s) +
                              "           2"));
    for (int i = 1; i <= 3; ++i) {
      char line[200];
      // printf widens a field that is too narrow where the table prints asterisks, so the two
      // agree only while every value fits in ten characters, as these do.
      std::snprintf(line, sizeof line,
                    "State:%5dDFT  :%10.5f GW-PERT  :%10.5f GW  :%10.5f HF-pert :%10.5f\n", i,
                    qp.e_dft(i, s) * rytoev, qp.e_gw_pert(i, s).real() * rytoev,
                    qp.e_gw(i, s).real() * rytoev, qp.e_hf_pert(i, s) * rytoev);
      EXPECT_TRUE(has(text, line)) << line;
      std::snprintf(line, sizeof line, "State:%5d GW (Im) :%10.5f\n", i,
                    qp.e_gw(i, s).imag() * rytoev);
      EXPECT_TRUE(has(text, line)) << line;
    }
  }
  EXPECT_TRUE(has(text, "DFT  :  13.60569"));
  const std::vector<std::string> lines = lines_of(bands_file_name());
  // Two header lines, the number of states and that of spin channels, then 3 states for each of 2
  // spins.
  ASSERT_EQ(lines.size(), 2u + 6u);
  EXPECT_EQ(lines[0], "       3");
  EXPECT_EQ(lines[1], "       2");
  // The state number sits in the first five columns and starts again at 1 for the second spin: 1,
  // 2, 3, 1, 2, 3.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(std::atoi(lines[2 + k].substr(0, 5).c_str()), k % 3 + 1);
  EXPECT_TRUE(has(lines[3], "-123.45678")) << lines[3];
  EXPECT_EQ(lines[3].find(" -123.45678"), std::string::npos) << "the columns touch";
  bands_table t;
  ASSERT_EQ(read_bands_file(bands_file_name(), t), "");
  ASSERT_EQ(t.max_i, 3);
  ASSERT_EQ(t.nspin, 2);
  for (int s = 1; s <= 2; ++s)
    for (int i = 1; i <= 3; ++i) {
      const band_line& b = t.at(i, s);
      EXPECT_EQ(b.state, i);
      // Five decimals round by at most 5e-6; the small excess in the bound absorbs the rounding of
      // the conversion to eV.
      EXPECT_NEAR(b.e_dft, qp.e_dft(i, s) * rytoev, 5.000001e-6);
      EXPECT_NEAR(b.e_gw_pert, qp.e_gw_pert(i, s).real() * rytoev, 5.000001e-6);
      EXPECT_NEAR(b.e_gw, qp.e_gw(i, s).real() * rytoev, 5.000001e-6);
      EXPECT_NEAR(b.e_hf, qp.e_hf_pert(i, s) * rytoev, 5.000001e-6);
    }
  // Exact equality is right here: the ten characters in the file spell the same decimal number as
  // the literal, so both convert to the same double.
  EXPECT_EQ(t.at(2, 1).e_gw, -123.45678);
  EXPECT_EQ(t.at(3, 2).e_hf, -999.99999);
  // A value that does not fit prints asterisks in the table and in the file, which is refused.
  qp.e_gw(1, 2) = cplx(-1000.0 / rytoev, 0.0);
  capture_unit6 cap2(d + "table2.txt");
  printout_quasi_particles(qp);
  EXPECT_TRUE(has(cap2.text(), "GW  :**********"));
  EXPECT_TRUE(has(read_bands_file(bands_file_name(), t), "did not fit"));
  // The record was filled with whole_s off and holds no off-diagonal elements, so this call prints
  // only the notice.
  printout_quasi_particles_off(qp);
  EXPECT_TRUE(has(cap2.text(), " OFF DIAGONAL ELEMENTS OF SE NOT AVAILABLE\n"));
  mp_world::world_rank = rank;
}

// The reader reports a refusal through the string it returns, empty on success, and does not stop
// the run. Each row expects a word in that string that tells its kind of damage from the others.
TEST(QuasiParticles, BandFileRefusals) {
  const std::string d = use_scratch("bands", false);
  struct row {
    const char* what;
    std::string text;
    const char* word;
  };
  // Five columns for the state number and four fields of ten, 45 in all. The values stand in the
  // order DFT, GW-PERT, GW and HF, so -1.5 is the GW energy read back at the end.
  const std::string good = "    1  -1.00000   0.00000  -1.50000   0.00000\n";
  const row rows[] = {
      {"the single leading count", "2\n    1 -16.09 0.0 -17.5 0.0\n", "spin channels"},
      {"list-directed lines", "       1\n       1\n1 -16.09 0.0 -17.5 0.0\n", "(i5,4f10.5)"},
      {"a short line", "       1\n       1\n    1  -1.00000   0.00000\n", "columns"},
      {"too few lines", "       2\n       1\n" + good, "state 2 of spin 1"},
      {"a wrong number", "       1\n       1\n    2  -1.00000   0.00000  -1.50000   0.00000\n",
       "numbers state 2"},
      {"three spin channels", "       1\n       3\n" + good, "3 spin channels"},
      {"no states", "       0\n       1\n", "0 states"},
  };
  for (const row& r : rows) {
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before the read.
    std::ofstream(d + "b.dat") << r.text;
    bands_table t;
    const std::string m = read_bands_file(d + "b.dat", t);
    EXPECT_TRUE(has(m, r.word)) << r.what << ": " << m;
  }
  bands_table t;
  EXPECT_TRUE(has(read_bands_file(d + "none.dat", t), "none.dat"));
  std::ofstream(d + "b.dat") << "       1\n       1\n" << good;
  // The table that the failed read was given is used again, and a well-formed file must still be
  // accepted after the refusals.
  EXPECT_EQ(read_bands_file(d + "b.dat", t), "");
  EXPECT_EQ(t.at(1, 1).e_gw, -1.5);
}

namespace {

// n states, o occupied, a random orthogonal U per spin channel.
wannier_u small_states(int n, int o, int nspin, unsigned seed) {
  // One generator runs through both spin channels, so each gets a different matrix, while equal
  // seeds give the same states on every rank.
  std::mt19937 g(seed);
  wannier_u u;
  u.nspin = nspin;
  u.nums = n;
  u.nums_occ[0] = o;
  u.nums_occ[1] = nspin == 2 ? o : 0;
  u.ene.allocate(n, nspin);
  u.ene_xc.allocate(n, nspin);
  u.ene_hartree.allocate(n, nspin);
  u.umat.allocate(n, n, nspin);
  for (int s = 1; s <= nspin; ++s) {
    const farray<double, 2> q = gwmodel::random_orthogonal(n, g);
    for (int i = 1; i <= n; ++i) {
      // The energies rise with i, so the o occupied states are the lowest. For spin 1 they are
      // -0.57, -0.17, 0.23 and so on. The spin term keeps the two channels from being degenerate.
      u.ene(i, s) = -1.0 + 0.4 * i + 0.03 * s;
      for (int a = 1; a <= n; ++a) u.umat(i, a, s) = q(i, a);
    }
  }
  return u;
}

}  // namespace

TEST(GreenFunction, EdgeCasesAndFiles) {
  use_scratch("green", false);
  EXPECT_TRUE(has(green_file_name(12, false), "abc-green.00012"));
  // A negative label keeps its sign in front of the five digits. Label 0 has no sign of its own,
  // so the second argument decides between the two names for it.
  EXPECT_TRUE(has(green_file_name(-3, false), "abc-green.-00003"));
  EXPECT_TRUE(has(green_file_name(0, true), "abc-green.-00000"));
  EXPECT_TRUE(has(green_file_name(0, false), "abc-green.00000"));
  // Every state occupied: mu is the highest energy, the empty part is zero with factor -i.
  wannier_u full = small_states(4, 4, 1, 3);
  EXPECT_EQ(green_chemical_potential(full, nullptr), full.ene(4, 1));
  green g;
  // A negative time selects the empty states. All four are occupied here, so the sum has no terms
  // and the matrix must be exactly zero.
  create_green_part(g, full, -0.7, false, false, false, nullptr);
  EXPECT_EQ(g.factor, cplx(0.0, -1.0));
  for (long k = 0; k < g.gf_p.size(); ++k) EXPECT_EQ(g.gf_p.data()[k], 0.0);
  // At time 0 the occupied part is taken and every exponential is 1. Summing over all four rows of
  // an orthogonal matrix gives the identity.
  create_green_part(g, full, 0.0, false, false, false, nullptr);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_NEAR(g.gf_p(i, j, 1), i == j ? 1.0 : 0.0, 1e-14);
  // The Hartree-Fock energies give the mid-gap of one spin channel.
  wannier_u u = small_states(5, 2, 1, 4);
  farray<double, 2> hf(5, 1);
  // Occupied up to 4 and empty from 6, so the mid-gap is exactly 5.0.
  for (int i = 1; i <= 5; ++i) hf(i, 1) = 2.0 * i;
  EXPECT_EQ(green_chemical_potential(u, &hf), 5.0);
  EXPECT_EQ(green_chemical_potential(u, nullptr), (u.ene(2, 1) + u.ene(3, 1)) / 2);
  const double tau = 0.37;
  create_green_part(g, u, tau, false, false, true, &hf);
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j) {
      double x = 0;
      // A positive time sums the two occupied states. Their energies lie 3 and 1 below mu, so the
      // factors exp(-3 tau) and exp(-tau) decay.
      for (int b = 1; b <= 2; ++b)
        x += u.umat(b, i, 1).real() * u.umat(b, j, 1).real() * std::exp((hf(b, 1) - 5.0) * tau);
      EXPECT_NEAR(g.gf_p(i, j, 1), x, 1e-14);
    }
  // Two channels: the chemical potential over both, each block of its own U.
  wannier_u two = small_states(4, 2, 2, 5);
  // Unequal occupations make the gap edges come from different channels: the highest occupied
  // energy is -0.17 from spin 1, the lowest empty one -0.14 from spin 2, and mu is -0.155. A gap
  // taken channel by channel would give another value.
  two.nums_occ[1] = 1;
  const double homo = std::max(two.ene(2, 1), two.ene(1, 2));
  const double lumo = std::min(two.ene(3, 1), two.ene(2, 2));
  EXPECT_EQ(green_chemical_potential(two, nullptr), (homo + lumo) / 2);
  for (bool debug : {false, true}) {
    create_green_part(g, two, -0.2, false, false, false, nullptr);
    // The label goes into the file name, so it has to be set before the write and repeated in the
    // read.
    g.label = -2;
    write_green(g, debug);
    green back;
    read_green(-2, back, debug, false);
    EXPECT_EQ(back.label, -2);
    EXPECT_EQ(back.nspin, 2);
    EXPECT_EQ(back.factor, cplx(0.0, -1.0));
    EXPECT_TRUE(back.l_part && back.ontime && !back.zero);
    EXPECT_EQ(back.time, -0.2);
    for (int s = 1; s <= 2; ++s)
      for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) {
          double x = 0;
          // Each channel starts after its own occupied states, at 3 for spin 1 and at 2 for spin
          // 2. These energies lie above mu and the time is negative, so the factors decay here
          // too.
          for (int b = two.nums_occ[s - 1] + 1; b <= 4; ++b)
            x += two.umat(b, i, s).real() * two.umat(b, j, s).real() *
                 std::exp((two.ene(b, s) - (homo + lumo) / 2) * -0.2);
          EXPECT_NEAR(back.gf_p(i, j, s), x, 1e-14);
          // Stricter than the sum above: both forms of the file must give back every bit of what
          // was written.
          EXPECT_EQ(back.gf_p(i, j, s), g.gf_p(i, j, s));
        }
  }
  // Without an occupied state there is no highest occupied energy to place mu by, so the call has
  // to stop.
  wannier_u none = small_states(3, 0, 1, 6);
  EXPECT_TRUE(
      has(stop_of([&] { create_green_part(g, none, 0.0, false, false, false, nullptr); }).message,
          "needs at least one"));
  free_wannier_u(full);
  free_wannier_u(u);
  free_wannier_u(two);
  free_wannier_u(none);
}

namespace {

// Basis vector 1: the pairs (1,2), (2,2), (3,1), (2,2) again; 2: none; 3: (3,3), (1,3).
q_mat small_products() {
  q_mat q;
  q.numpw = 3;
  q.wp_present = true;
  q.wp.resize(3);
  const std::vector<std::vector<std::array<int, 2>>> pairs = {
      {{1, 2}, {2, 2}, {3, 1}, {2, 2}}, {}, {{3, 3}, {1, 3}}};
  const std::vector<std::vector<double>> ov = {{0.5, -0.25, 0.125, 0.75}, {}, {0.3, -0.6}};
  // Every process holds all three basis vectors, since the local count equals the total.
  q.numpw_para = 3;
  for (int p = 0; p < 3; ++p) {
    wannier_p& w = q.wp[p];
    w.numij = static_cast<int>(pairs[p].size());
    // Basis vector 2 gets arrays of zero length rather than none, so the loops over its pairs
    // simply do not run.
    w.ij.allocate(2, w.numij);
    w.overlap.allocate(w.numij);
    for (int k = 1; k <= w.numij; ++k) {
      w.ij(1, k) = pairs[p][k - 1][0];
      w.ij(2, k) = pairs[p][k - 1][1];
      w.overlap(k) = ov[p][k - 1];
    }
  }
  return q;
}

}  // namespace

TEST(Contractions, AgainstTheProductSums) {
  const std::string d = use_scratch("contr", true);
  input_options o;
  q_mat q = small_products();
  wannier_u u = small_states(3, 1, 1, 8);
  contraction c;
  do_contraction(q, u, c, 3);
  // numl counts the distinct functions in the pairs of a basis vector, and l lists them in order
  // of first appearance. The pairs (1,2), (2,2), (3,1), (2,2) give 1, 2, 3; the pairs (3,3), (1,3)
  // give 3, 1.
  EXPECT_EQ(c.numl(1), 3);
  EXPECT_EQ(c.numl(2), 0);
  EXPECT_EQ(c.numl(3), 2);
  EXPECT_EQ(c.l(1, 1), 1);
  EXPECT_EQ(c.l(2, 1), 2);
  EXPECT_EQ(c.l(3, 1), 3);
  EXPECT_EQ(c.l(1, 3), 3);
  EXPECT_EQ(c.l(2, 3), 1);
  // C_i(P, a) = sum_b o_P(a, b) U(i, b), o symmetric from the pairs, a pair (a, a) once.
  std::vector<double> ov(27, 0.0);  // o(P, a, b)
  auto at = [&](int p, int a, int b) -> double& { return ov[(p - 1) * 9 + (a - 1) * 3 + (b - 1)]; };
  for (int p = 1; p <= 3; ++p)
    for (int k = 1; k <= q.wp[p - 1].numij; ++k) {
      const int a = q.wp[p - 1].ij(1, k), b = q.wp[p - 1].ij(2, k);
      // A pair that is listed twice adds up: o(1, 2, 2) = -0.25 + 0.75 = 0.5. The mirrored entry
      // is added only for a != b, or the diagonal would count double.
      at(p, a, b) += q.wp[p - 1].overlap(k);
      if (a != b) at(p, b, a) += q.wp[p - 1].overlap(k);
    }
  for (int i = 1; i <= 3; ++i)
    for (int p = 1; p <= 3; ++p)
      for (int k = 1; k <= 3; ++k) {
        // The array is as wide as the longest list, and the places past the end of a shorter one
        // must hold zeros. For basis vector 2 that is all of them.
        if (k > c.numl(p)) {
          EXPECT_EQ(c.cmat(p, k, i), cplx(0.0, 0.0));
          continue;
        }
        double x = 0;
        // The column k stands for the function l(k, p), not for k itself. For basis vector 1 and
        // function 2 the sum is 0.5 U(i, 1) + 0.5 U(i, 2).
        for (int b = 1; b <= 3; ++b) x += at(p, c.l(k, p), b) * u.umat(i, b, 1).real();
        EXPECT_NEAR(c.cmat(p, k, i).real(), x, 1e-15);
      }
  // The files: the full record and the single states, both forms, against the record.
  for (bool debug : {false, true}) {
    o.debug = debug;
    write_contraction(c, o);
    // The files are in the shared directory, so all ranks wait until the writing is over.
    MPI_Barrier(MPI_COMM_WORLD);
    contraction back;
    read_contraction(back, o);
    EXPECT_EQ(back.numpw, 3);
    EXPECT_EQ(back.max_i, 3);
    for (int i = 1; i <= 3; ++i)
      for (int p = 1; p <= 3; ++p)
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(back.cmat(p, k, i), c.cmat(p, k, i));
    // This route computes the states again and writes one file for each, without using the record
    // c. That is why the comparison below allows for rounding, while the full record above must
    // match exactly.
    do_contraction_index_state(q, u, 3, o);
    MPI_Barrier(MPI_COMM_WORLD);
    contraction_index ci;
    // The index has to be read before the states, since the read of a state takes it as an
    // argument.
    read_contraction_index(ci, o);
    for (int p = 1; p <= 3; ++p) EXPECT_EQ(ci.numl(p), c.numl(p));
    for (int i = 1; i <= 3; ++i) {
      contraction_state cs;
      // The state number tells the read which file to open, so it is set beforehand.
      cs.state = i;
      read_contraction_state_central(ci, cs, o);
      EXPECT_EQ(cs.state, i);
      for (int p = 1; p <= 3; ++p)
        for (int k = 1; k <= 3; ++k) EXPECT_NEAR(cs.cmat(p, k), c.cmat(p, k, i).real(), 1e-15);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  EXPECT_TRUE(has(contraction_state_file_name(7), "abc-contraction00007"));
  EXPECT_TRUE(has(contraction_state_file_name(12345), "abc-contraction12345"));
  // Given a spin as second argument, the name gains "_s2_" before the number; without it the plain
  // name stays.
  EXPECT_TRUE(has(contraction_state_file_name(7, 2), "abc-contraction_s2_00007"));
  EXPECT_TRUE(has(contraction_index_file_name(2), "abc-contraction_index_s2"));
  // The valence-conduction products of the one valence state.
  contraction_pola cp;
  do_contraction_pola(q, u, cp);
  contraction_pola_state cps;
  do_contraction_pola_state_single(1, q, u, cps);
  for (int p = 1; p <= 3; ++p)
    for (int c2 = 2; c2 <= 3; ++c2) {
      double x = 0;
      // The sum runs over both orders of a and b, so an off-diagonal pair contributes twice, once
      // with each function on the valence side.
      for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b)
          x += u.umat(1, a, 1).real() * u.umat(c2, b, 1).real() * at(p, a, b);
      // State 1 is the only valence state, and conduction states count from the first empty one,
      // so state c2 is stored at c2 - 1. The single-state form has the basis vector as its last
      // index, not its first.
      EXPECT_NEAR(cp.cmat(p, 1, c2 - 1).real(), x, 1e-15);
      EXPECT_NEAR(cps.cmat(c2 - 1, p), x, 1e-15);
    }
  // A pair naming a function outside the states is refused.
  q.wp[0].ij(2, 1) = 4;
  EXPECT_TRUE(has(stop_of([&] { do_contraction(q, u, c, 3); }).message, "outside 1..3"));
  free_memory_contraction(c);
  free_q_mat(q);
  free_wannier_u(u);
}
