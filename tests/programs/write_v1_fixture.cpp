// Rewrites a pseudopotential file the suite reads (an atomforge file) in the unified format
// version 1, for the mixing tools' tests. Usage: write_v1_fixture FROM TO
#include <cstdio>

#include "tests/converters/v1_fixture.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FROM TO\n", argv[0]);
    return 2;
  }
  v1_fixture::convert(argv[1], argv[2]);
  return 0;
}
