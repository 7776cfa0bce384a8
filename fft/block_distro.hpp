// Block distribution maps: the columns of an x-y index rectangle cut into rectangular blocks
// dealt to a near-square grid of processes. A stand-alone tool; the stick layouts do not use it.
#pragma once

#include <span>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::block_distro {

// nproc = nr * nc with nr the largest divisor not above the square root of nproc.
void set_block(int& nr, int& nc, int nproc);

// Fills map(lb(1):ub(1), lb(2):ub(2)) with process numbers (1 ... nproc), blocks of bx/nr by
// by/nc indices starting at index 0; entries with a negative first index stay 0.
void map_blocks(farray<int, 2>& map, int bx, int by, std::span<const int> ub,
                std::span<const int> lb, int nproc);

// Counts, for each second index j = 0 ... ub(2), the run of nonzero entries after first index 0,
// and returns in (c, j) the first count c with |c - j| <= 1 and c, j above max(nr, nc); the
// results stay as they were when there is none. Writes its findings on unit 6.
void find_max(std::span<const int> ub, std::span<const int> lb, const farray<int, 2>& map,
              int& count_found, int& index_found, int verbose, int nproc);

// Writes the map to a text file, one line per first index from ub(1) down to lb(1).
void write_matrix_strange_idx(const farray<int, 2>& map, std::span<const int> ub,
                              std::span<const int> lb, std::string_view file_name);

}  // namespace sorvane::block_distro
