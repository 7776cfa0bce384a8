/*
 * Builds a k-point mesh and folds points related by rotations. generate numbers each point, enters
 * it in the lookup and at once calls check, which compares its images with earlier points only. A
 * folded point gives its weight to a representative, so the weights still add up to the number of
 * points.
 */
#include "postproc/utilities/meshgen.hpp"

namespace sorvane::meshgen {

std::array<int, 3> ruotaijk(fview<const int, 2> s, int i, int j, int k) {
  return {s(1, 1) * i + s(1, 2) * j + s(1, 3) * k, s(2, 1) * i + s(2, 2) * j + s(2, 3) * k,
          s(3, 1) * i + s(3, 2) * j + s(3, 3) * k};
}

namespace {
int cell_of(const mesh& g, const std::array<int, 3>& c) {
  return c[0] + g.size[0] * (c[1] + g.size[1] * c[2]);
}
}  // namespace

void check(int m, mesh& g, fview<const int, 3> s, int nrot) {
  const auto& p = g.ijk[m - 1];
  for (int isym = 1; isym <= nrot; ++isym) {
    const fview<const int, 2> rot(&s(1, 1, isym), fbounds(3), fbounds(3));
    std::array<int, 3> r = ruotaijk(rot, p[0], p[1], p[2]);
    for (int d = 0; d < 3; ++d) {
      r[d] %= g.size[d];
      // The remainder keeps the sign in C++: -1 % 4 is -1, which becomes 3.
      if (r[d] < 0) r[d] += g.size[d];
    }
    // Grid points are distinct, so the first earlier point equal to the image is the one the
    // lookup holds.
    const int e = g.lookup[cell_of(g, r)];
    // 0 means no point numbered there yet; e >= m is the point itself.
    if (e == 0 || e >= m) continue;
    g.wk[m - 1] = 0;
    int rep = e;
    while (g.wk[rep - 1] == 0) rep = g.equiv[rep - 1];
    g.equiv[m - 1] = rep;
    ++g.wk[rep - 1];
    return;
  }
}

mesh generate(std::array<int, 3> n, std::array<int, 3> k, fview<const int, 3> s, int nrot) {
  mesh g;
  std::array<int, 3> start{}, step{};
  for (int d = 0; d < 3; ++d) {
    const bool shifted = k[d] == 1;
    // Doubling keeps shifted coordinates whole: n = 2 gives size 4 and points 1 and 3.
    g.size[d] = shifted ? 2 * n[d] : n[d];
    start[d] = shifted ? 1 : 0;
    step[d] = shifted ? 2 : 1;
  }
  g.lookup.assign(static_cast<std::size_t>(g.size[0]) * g.size[1] * g.size[2], 0);
  const std::size_t total = static_cast<std::size_t>(n[0]) * n[1] * n[2];
  g.ijk.reserve(total);
  g.wk.reserve(total);
  g.equiv.reserve(total);
  for (int c = start[2]; c < g.size[2]; c += step[2])
    for (int b = start[1]; b < g.size[1]; b += step[1])
      for (int a = start[0]; a < g.size[0]; a += step[0]) {
        g.ijk.push_back({a, b, c});
        g.wk.push_back(1);
        g.equiv.push_back(0);
        const int m = static_cast<int>(g.ijk.size());
        g.lookup[cell_of(g, {a, b, c})] = m;
        check(m, g, s, nrot);
      }
  return g;
}

}  // namespace sorvane::meshgen
