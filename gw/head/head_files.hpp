// The two files of the head program, in the phonon scratch directory ("outdir/_ph0/"), their
// writers and readers:
//
//   prefix.head    [n_gauss] [omega_gauss] [head_freq(1..n_gauss+1)] then three records
//                  [head_diag(1..n_gauss+1, i)], i = 1, 2, 3            (read by quasiel)
//   prefix.e_head  [n_gauss] [omega_gauss] [head_freq(1..n_gauss+1)] [Ng] then, for every frequency
//                  in order and direction i = 1, 2, 3, one record of Ng complex values: the wing
//                  at every G vector of the dense grid in the run's global G order, 0 at G = 0
//                                                                   (read by quasiprep)
//
// Sequential unformatted, records framed by 4-byte lengths; integers 4 bytes, reals 8, complex
// 16. Frequencies in Ry. Writers and readers run on one process (the caller's I/O process).
#pragma once

#include <array>
#include <complex>
#include <span>
#include <string>
#include <vector>

namespace sorvane::head {

struct head_grid {
  int n_gauss = 0;  // positive frequencies; head_freq holds n_gauss + 1 values (Ry), the first 0
  double omega_gauss = 0.0;
  std::vector<double> head_freq;
};

// The ".head" file: the grid and the three diagonal elements of the head at every frequency.
struct head_file {
  head_grid grid;
  std::array<std::vector<double>, 3> diag;  // diag[i][t], t = 0 .. n_gauss
};

// Writes path whole (replacing it). Fatal ("write_head_file") when it cannot be written or the
// arrays do not hold n_gauss + 1 values.
void write_head_file(const std::string& path, const head_file& h);
// Reads path whole; a missing file, a record of another length, a count outside 0 .. 10^6 and
// records past the last are fatal ("read_head_file"), naming the file and the record. With
// skip_extra, longer records (their rest skipped) and records past the last are accepted.
head_file read_head_file(const std::string& path, bool skip_extra = false);

// The ".e_head" file, written one frequency block at a time: the first block creates the file
// and writes the four header records, later blocks append their wing records.
class e_head_writer {
 public:
  // Fatal ("e_head_writer") when the file cannot be opened, or, for a later block, is missing.
  e_head_writer(const std::string& path, bool first_block, const head_grid& grid, int ng);
  e_head_writer(const e_head_writer&) = delete;
  e_head_writer& operator=(const e_head_writer&) = delete;
  ~e_head_writer();
  // One wing record of ng values.
  void wing(std::span<const std::complex<double>> values);
  void close();

 private:
  std::string path_;
  int unit_ = -1, ng_ = 0;
};

struct e_head_file {
  head_grid grid;
  int ng = 0;
  // wings[3 t + (i - 1)]: frequency t (0-based), direction i.
  std::vector<std::vector<std::complex<double>>> wings;
};
// Reads path whole: 4 + 3 (n_gauss + 1) records, each of its length; anything else is fatal
// ("read_e_head_file"), naming the file and the record.
e_head_file read_e_head_file(const std::string& path);

}  // namespace sorvane::head
