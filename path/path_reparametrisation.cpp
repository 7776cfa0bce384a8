/*
 * Spreads the images evenly along the path. The old points are placed on a mesh of accumulated
 * distance scaled to run from 0 to 1, and a spline through them is evaluated at equally spaced
 * values. With nim given, old columns 1 to nim are mapped onto ni to nf, which changes the number
 * of points; without it a segment is re-spaced in place. reparametrise applies this to the current
 * positions on the root and broadcasts the result.
 */
#include "path/path_reparametrisation.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "numeric/splinelib.hpp"
#include "path/path_variables.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::path_reparametrisation {

namespace {

double distance(fview<const double, 2> v, long i, long j) {
  double s = 0.0;
  for (long c = 1; c <= v.extent(1); ++c) s += (v(c, j) - v(c, i)) * (v(c, j) - v(c, i));
  return std::sqrt(s);
}

// Old columns a..b of `values` (rows x columns) on the arc length of the same columns of
// `along`, re-meshed onto columns ni..nf of `out` at equal arc length.
void remesh(const char* routine, fview<const double, 2> along, fview<double, 2> values, int ni,
            int nf, std::optional<int> nim) {
  const int a = nim ? 1 : ni, b = nim ? *nim : nf;
  const int nold = b - a + 1, nnew = nf - ni + 1;
  if (nnew <= 1 && !nim) return;  // a segment of one image has nothing to re-space
  if (nold < 2) errore(routine, "at least two images are needed to re-mesh a path", 1);
  std::vector<double> mesh(nold, 0.0);
  for (int j = 1; j < nold; ++j) {
    const double d = distance(along, a + j - 1, a + j);
    // Coinciding images would give two equal mesh values, which a spline cannot use.
    if (d == 0.0)
      errore(routine,
             "images " + std::to_string(a + j - 1) + " and " + std::to_string(a + j) +
                 " coincide: the path has no direction between them",
             1);
    // Distances 1 and 3 give 0, 1, 4, which the division by the total turns into 0, 0.25, 1.
    mesh[j] = mesh[j - 1] + d;
  }
  const double total = mesh[nold - 1];
  for (double& m : mesh) m /= total;
  std::vector<double> new_mesh(nnew, 0.0);
  // Five new images land at 0, 0.25, 0.5, 0.75 and 1.
  for (int j = 0; j < nnew; ++j) new_mesh[j] = nnew > 1 ? double(j) / (nnew - 1) : 0.0;
  const long rows = values.extent(1);
  // Old and new columns can overlap in values, so the old ones are copied out first.
  farray<double, 2> old(rows, nold);
  for (int j = 1; j <= nold; ++j)
    for (long c = 1; c <= rows; ++c) old(c, j) = values(c, a + j - 1);
  farray<double, 2> new_vec(rows, nnew);
  splinelib::dosplineint_2d(mesh, old.view(), new_mesh, new_vec.view());
  for (int j = 1; j <= nnew; ++j)
    for (long c = 1; c <= rows; ++c) values(c, ni + j - 1) = new_vec(c, j);
}

}  // namespace

void spline_interpolation_2d(fview<double, 2> vec, int ni, int nf, std::optional<int> nim) {
  const int a = nim ? 1 : ni, b = nim ? *nim : nf;
  // The parameter is the arc length of the old points themselves: keep a copy of them.
  farray<double, 2> along(vec.extent(1), b);
  for (int j = a; j <= b; ++j)
    for (long c = 1; c <= vec.extent(1); ++c) along(c, j) = vec(c, j);
  remesh("spline_interpolation_2d", along.view(), vec, ni, nf, nim);
}

void spline_interpolation_1d(fview<double, 1> vec, int ni, int nf, std::optional<int> nim) {
  const int a = nim ? 1 : ni, b = nim ? *nim : nf;
  const int nnew = nf - ni + 1;
  if (nnew <= 1 && !nim) return;
  // Consecutive equal values are the same point of the curve (same parameter, same value).
  std::vector<double> mesh, vals;
  for (int j = a; j <= b; ++j) {
    if (!vals.empty() && vec(j) == vals.back()) continue;
    // Absolute differences keep the mesh rising even where the values fall: 0, 2, 1 gives 0, 2, 3.
    mesh.push_back(mesh.empty() ? 0.0 : mesh.back() + std::abs(vec(j) - vals.back()));
    vals.push_back(vec(j));
  }
  // All values equal: the total length would be zero and the scaling would divide by it.
  if (vals.size() == 1) {
    for (int j = ni; j <= nf; ++j) vec(j) = vals[0];
    return;
  }
  const double total = mesh.back();
  for (double& m : mesh) m /= total;
  std::vector<double> new_mesh(nnew, 0.0), new_vec(nnew, 0.0);
  for (int j = 0; j < nnew; ++j) new_mesh[j] = nnew > 1 ? double(j) / (nnew - 1) : 0.0;
  splinelib::dosplineint_1d(mesh, vals, new_mesh, new_vec);
  for (int j = 0; j < nnew; ++j) vec(ni + j) = new_vec[j];
}

void reparametrise() {
  using namespace path_variables;
  const int N = num_of_images;
  if (mp_world::world_rank == mp_world::world_root) {
    bool any = false;
    for (int j = 1; j <= N; ++j) any = any || climbing(j);
    if (!any) {
      spline_interpolation_2d(pos.view(), 1, N);
    } else {
      // Climbing images split the path, each ending one segment and starting the next, so they
      // keep their place. With N = 7 and image 4 climbing, the segments are 1 to 4 and 4 to 7.
      int i0 = 1;
      for (int j = 2; j <= N; ++j) {
        if (!climbing(j)) continue;
        spline_interpolation_2d(pos.view(), i0, j);
        i0 = j;
      }
      // If the last image itself climbs, this segment has one image and the call returns without
      // change.
      spline_interpolation_2d(pos.view(), i0, N);
    }
  }
  mp::mp_bcast(pos, mp_world::world_root, mp_world::run_comm);
}

}  // namespace sorvane::path_reparametrisation
