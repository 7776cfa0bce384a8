// stratalist: the ranks and kinds the structured I/O toolkit is built for. Arguments are
// ignored.
#include "toolkit/strata_misc.hpp"

int main() {
  sorvane::strata_print_kinds();
  return 0;
}
