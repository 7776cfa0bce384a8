// Writes the atomforge ultrasoft silicon as a Vanderbilt file, for the converter programs' tests.
// Usage: write_vanderbilt_fixture formatted|unformatted MAJOR MINOR EXFACT FILE
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/converters/vanderbilt_fixture.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s formatted|unformatted MAJOR MINOR EXFACT FILE\n", argv[0]);
    return 2;
  }
  const std::string form = argv[1];
  vdb_fixture::options o;
  o.major = std::atoi(argv[2]);
  o.minor = std::atoi(argv[3]);
  o.exfact = std::atof(argv[4]);
  if (vdb_fixture::atomforge_si().mesh_size <= 0) return 1;
  const vdb_fixture::source s{o};
  if (form == "formatted") {
    std::ofstream(argv[5], std::ios::binary) << vdb_fixture::formatted(s);
  } else if (form == "unformatted") {
    vdb_fixture::write_unformatted(s, argv[5]);
  } else {
    return 2;
  }
  return 0;
}
