// main() of the unit tests: each test process works in a fresh directory of its own (ctest runs
// the cases of one executable as parallel processes, so fixed file names must not collide),
// removed at the end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "sorvane_test_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  fs::path dir = tmpl;
  fs::current_path(dir);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  fs::current_path(fs::temp_directory_path(), ec);
  fs::remove_all(dir, ec);
  return rc;
}
