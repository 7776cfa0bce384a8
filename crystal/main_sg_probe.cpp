// sg_probe: prints the general positions of a space group, or the order and lattice of all.
//   sg_probe images G S x y z   images of (x, y, z) in group G, setting S ("1" or "2"), one per
//                               line: index and three coordinates with 17 significant digits
//   sg_probe brav               one line per group: number, image count, ibrav
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crystal/space_group.hpp"
#include "platform/edit_format.hpp"

using namespace sorvane;

namespace {

int usage() {
  std::fprintf(stderr, "usage: sg_probe images G S x y z | sg_probe brav\n");
  return 1;
}

bool to_number(const char* s, double& v) {
  char* end = nullptr;
  v = std::strtod(s, &end);
  return end != s && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "brav") {
    for (int g = 1; g <= 230; ++g) {
      int n = 0, ibrav = 0;
      space_group::sym_brav(g, n, ibrav);
      edit::writef(6, "(i4,i4,i4)", g, n, ibrav);
    }
    return 0;
  }
  if (argc != 7 || std::string(argv[1]) != "images") return usage();
  double g_value = 0.0;
  if (!to_number(argv[2], g_value) || g_value != static_cast<int>(g_value)) return usage();
  const int g = static_cast<int>(g_value);
  if (g < 1 || g > 230) {
    std::fprintf(stderr, "sg_probe: space group %d out of range 1-230\n", g);
    return 1;
  }
  farray<double, 2> pos(3, 1);
  for (int k = 1; k <= 3; ++k)
    if (!to_number(argv[2 + k + 1], pos(k, 1))) return usage();
  int n = 0, ibrav = 0;
  space_group::sym_brav(g, n, ibrav);
  // Slots no table writes stay NaN, so a refused setting shows as such.
  farray<double, 3> images(3, n, 1);
  images.fill(std::nan(""));
  space_group::find_equivalent_tau(g, pos.view(), images.view(), 1, argv[3]);
  for (int k = 1; k <= n; ++k)
    edit::writef(6, "(i4,3es25.16e3)", k, images(1, k, 1), images(2, k, 1), images(3, k, 1));
  return 0;
}
