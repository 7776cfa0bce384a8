/*
 * Cuts the time points, frequency points and states into equal blocks by rank and marks in logical
 * tables the items this process computes. The setup applies the same block arithmetic to each
 * kind, with the rank and process count either passed in or taken from the world. The tables have
 * to be released before another setup, because allocated ones are refused.
 */
#include "gw/quasiel/work_distribution.hpp"

#include <string>

#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::quasiel {

// The length is the same for every rank, so trailing blocks can run past the last item or lie
// wholly beyond it. With 5 items from 0 on 4 processes the length is 2: rank 2 starts at 4 and
// owns one item, rank 3 starts at 6 and owns none.
item_block block_of(int count, int first_item, int nproc, int rank) {
  item_block b;
  // ceiling(count / nproc): the quotient, plus 1 when it falls short (never for a count below 0).
  int length = count / nproc;
  if (length * nproc < count) ++length;
  b.length = length;
  b.first = first_item + rank * length;
  b.last_item = first_item + count - 1;
  return b;
}

namespace {

// One table over first_item .. first_item + count - 1, and its two lines.
void fill(farray<bool, 1>& table, const char* name, const char* what, int count, int first_item,
          int nproc, int rank, bool times) {
  if (table.allocated())
    errore("setup_para_quasiel",
           std::string("Attempting to allocate already allocated variable ") + name, 1);
  table.allocate(fbounds(first_item, first_item + count - 1));
  table.fill(false);
  const item_block b = block_of(count, first_item, nproc, rank);
  for (int slot = 1; slot <= b.length; ++slot) {
    const int item = b.first + slot - 1;
    // Slots beyond the last item have no table element and are not marked, though the min and max
    // lines still print their numbers.
    if (item <= b.last_item) table(item) = true;
    for (const bool first_slot : {true, false}) {
      // A block of one slot passes both tests and prints both lines.
      if (slot != (first_slot ? 1 : b.length)) continue;
      if (times)
        listio::writel(6, first_slot ? "min" : "max", item, rank, slot, b.length);
      else
        listio::writel(6, std::string(first_slot ? "min " : "max ") + what, item);
    }
  }
}

}  // namespace

void setup_para_quasiel(para_quasiel& t, int n_prime, int max_i, int i_min, int i_max, int nproc,
                        int rank) {
  fill(t.is_my_time, "is_my_time", "time", 2 * n_prime + 1, -n_prime, nproc, rank, true);
  t.is_my_last = rank + 1 == nproc;
  fill(t.is_my_pola, "is_my_pola", "pola", n_prime + 1, 0, nproc, rank, false);
  // A negative max_i, like a reversed range below, becomes a count of 0, which leaves no slots to
  // mark or print.
  fill(t.is_my_state, "is_my_state", "state", max_i > 0 ? max_i : 0, 1, nproc, rank, false);
  fill(t.is_my_state_range, "is_my_state_range", "state range",
       i_max >= i_min ? i_max - i_min + 1 : 0, i_min, nproc, rank, false);
  t.set = true;
}

void setup_para_quasiel(int n_prime, int max_i, int i_min, int i_max) {
  setup_para_quasiel(para, n_prime, max_i, i_min, i_max, mp_world::nproc, mp_world::world_rank);
}

void free_memory_para_quasiel(para_quasiel& t) {
  t.is_my_time.deallocate();
  t.is_my_pola.deallocate();
  t.is_my_state.deallocate();
  t.is_my_state_range.deallocate();
  t.is_my_last = false;
  t.set = false;
}

void free_memory_para_quasiel() { free_memory_para_quasiel(para); }

std::string process_output_name(int rank) {
  const int r = rank + 1;
  std::string digits(5, '0');
  for (int k = 4, v = r; k >= 0; --k, v /= 10) digits[k] = static_cast<char>('0' + v % 10);
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + "-out_" + digits;
}

}  // namespace sorvane::quasiel
