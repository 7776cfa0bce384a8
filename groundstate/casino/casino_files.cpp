/*
 * Small helpers for writing CASINO files: a stop with a message, file name suffixes, an index sort
 * of vectors by length and a checked record write. They keep no state between calls.
 */
#include "groundstate/casino/casino_files.hpp"

#include <array>
#include <vector>

#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane::casino_files {

void stop_with_line(const char* routine, const char* text) {
  listio::writel(6, text);
  plain_stop(routine, text);
}

// Step 0 adds nothing to the name; step 3 gives ".3".
std::string file_suffix(int istep) {
  if (istep == 0) return "";
  return "." + std::to_string(istep);
}

// Quicksort on the squared lengths of the columns of y. Only indx is rearranged, and it receives
// 1-based column numbers: squared lengths 9, 1, 4 give 2, 3, 1. Columns of equal length may change
// their relative order once n exceeds 7, because partitioning swaps distant entries.
void create_index2(fview<const double, 2> y, std::span<int> indx) {
  const int n = static_cast<int>(y.extent(2));
  if (static_cast<int>(indx.size()) < n) errore("create_index2", "index array too short", 1);
  std::vector<double> a(n + 1);
  for (int j = 1; j <= n; ++j) a[j] = y(1, j) * y(1, j) + y(2, j) * y(2, j) + y(3, j) * y(3, j);
  auto ix = [&](int j) -> int& { return indx[j - 1]; };
  for (int j = 1; j <= n; ++j) ix(j) = j;
  if (n < 2) return;
  constexpr int nstack = 80;
  std::array<int, nstack + 1> stack{};
  int jstack = 0, l = 1, r = n;
  for (;;) {
    if (r - l < 7) {
      // Straight insertion; an entry of equal length stays before the one inserted.
      for (int j = l + 1; j <= r; ++j) {
        const int t = ix(j);
        int i = j - 1;
        for (; i >= l && a[ix(i)] > a[t]; --i) ix(i + 1) = ix(i);
        ix(i + 1) = t;
      }
      if (jstack == 0) return;
      r = stack[jstack--];
      l = stack[jstack--];
      continue;
    }
    // Orders the first, second and last entries with the median in second place as pivot. The
    // outer two then stop the scans below, which have no bounds test of their own.
    std::swap(ix((l + r) / 2), ix(l + 1));
    if (a[ix(l)] > a[ix(r)]) std::swap(ix(l), ix(r));
    if (a[ix(l + 1)] > a[ix(r)]) std::swap(ix(l + 1), ix(r));
    if (a[ix(l)] > a[ix(l + 1)]) std::swap(ix(l), ix(l + 1));
    const int t = ix(l + 1);
    const double p = a[t];
    int i = l + 1, j = r;
    for (;;) {
      do ++i;
      while (a[ix(i)] < p);
      do --j;
      while (a[ix(j)] > p);
      if (j < i) break;
      std::swap(ix(i), ix(j));
    }
    ix(l + 1) = ix(j);
    ix(j) = t;
    jstack += 2;
    if (jstack > nstack) stop_with_line("create_index2", "stacksize is too small.");
    // The larger part is stacked and the smaller one handled next, so the stack depth grows only
    // with log2 of n. Each waiting part takes two entries.
    if (r - i + 1 >= j - l) {
      stack[jstack] = r;
      stack[jstack - 1] = i;
      r = j - 1;
    } else {
      stack[jstack] = j - 1;
      stack[jstack - 1] = l;
      l = i;
    }
  }
}

void write_record(int unit, std::span<const std::span<const std::byte>> items,
                  const std::string& file, std::int64_t limit) {
  // The items together form one record, so their sum is what counts: 60 and 40 bytes just pass a
  // limit of 100. The test comes before the write, while nothing has reached the file.
  std::int64_t bytes = 0;
  for (const auto& it : items) bytes += static_cast<std::int64_t>(it.size());
  if (bytes > limit)
    errore("write_casino_wfn",
           "a record of " + std::to_string(bytes) + " bytes for \"" + file +
               "\" exceeds the 4-byte record-length limit (reduce the blip grid or use "
               "blip_single_prec)",
           1);
  const int ios = file_units::write_record(unit, items);
  if (ios != 0)
    errore("write_casino_wfn", "cannot write \"" + file + "\": " + file_units::iostat_message(ios),
           ios);
}

}  // namespace sorvane::casino_files
