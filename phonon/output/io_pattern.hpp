// The pattern file beside a response-density file: "<name>.pat" in `dir`, name found by
// dfile_name for xq with the data file's name as extension (a new index entry when writing).
// Four list-directed records: nirr, npert(1:nirr), u(3 nat, 3 nat) column-major, xq.
#pragma once

#include <complex>
#include <span>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// iflag +1 writes, -1 reads (nirr, npert, u and xq filled); any other value is fatal.
void io_pattern(int nat, std::string_view fildrho, int& nirr, fview<int, 1> npert,
                fview<std::complex<double>, 2> u, std::span<double, 3> xq, std::string_view dir,
                int iflag);

}  // namespace sorvane
