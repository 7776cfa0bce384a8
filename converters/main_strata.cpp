// strata: the command-line tool of the structured I/O toolkit. Its arguments come as lines of
// standard input, one per line (a final '|' keeps the blanks before it).
#include <span>
#include <string>
#include <vector>

#include "converters/strata_tool.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_misc.hpp"
#include "toolkit/strata_str.hpp"

int main() {
  using namespace sorvane;
  // 256 slots: at most 255 arguments, the last slot tells that the input went on.
  std::vector<std::string> args(256, std::string(strata_linlenx, ' '));
  int nargs = 0, ierr = 0;
  strata_readcmdline(args, nargs, {.eos = true, .ierr = &ierr});
  if (ierr) strata_error_handler(ierr);
  return strata_tool(std::span<const std::string>(args).first(static_cast<std::size_t>(nargs)));
}
