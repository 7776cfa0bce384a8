// The share of the GW program's work that falls to each process: consecutive blocks of
// ceil(N / P) items in rank order, for the imaginary time points, the non-negative frequency
// points, the states of Sigma and the states of the quasi-particle range. The driver fills the
// tables once after the options; the stages read them to pick what they compute themselves.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::quasiel {

// The block of one process: items first .. first + length - 1 of a kind, cut at its last item.
struct item_block {
  int first = 0;      // first slot of the block
  int length = 0;     // slots of the block (the block length L of every process)
  int last_item = 0;  // last item of the kind
  bool owns(int item) const { return item >= first && item < first + length && item <= last_item; }
};

// Process `rank` of `nproc` among `count` items numbered from `first_item`.
item_block block_of(int count, int first_item, int nproc, int rank);

// The ownership tables of this process (true where it computes the item).
struct para_quasiel {
  farray<bool, 1> is_my_time;         // -n'..n'
  farray<bool, 1> is_my_pola;         // 0..n'
  farray<bool, 1> is_my_state;        // 1..max_i
  farray<bool, 1> is_my_state_range;  // i_min..i_max
  bool is_my_last = false;            // the process of highest rank
  bool set = false;
};

// The program's tables.
inline para_quasiel para;

// Fills t for process rank of nproc, printing on unit 6 the first and last slot of each block
// ("min"/"max" with item, rank, slot and block length for the times; "min pola", "min state",
// "min state range" and their "max" lines with the item for the others). Setting up tables that
// are already set is fatal.
void setup_para_quasiel(para_quasiel& t, int n_prime, int max_i, int i_min, int i_max, int nproc,
                        int rank);
// The program's tables, for this process of the world.
void setup_para_quasiel(int n_prime, int max_i, int i_min, int i_max);

void free_memory_para_quasiel(para_quasiel& t);
void free_memory_para_quasiel();

// The name of process rank's own output file: tmp_dir + prefix + "-out_" + five digits of
// rank + 1.
std::string process_output_name(int rank);

}  // namespace sorvane::quasiel
