/*
 * Turns values on a rectangular grid into PostScript bands with contour lines and a legend, or
 * into polylines that a caller draws itself. Both routes build a `cell`, call `level` to set the
 * signs of its corners and centre, and look up the signs of one triangle in `castab`. `conrec`
 * paints the result at once, while `findcontours` collects the segments found by `triangle` and
 * joins them end to end. The fill and segment operators used here must already be defined on the
 * page, as `cplot` does before it calls `conrec`.
 */
#include "postproc/utilities/contour.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/utilities/plot_stop.hpp"

namespace sorvane::densdraw {

namespace {

constexpr std::string_view routine = "densdraw";

// Case of a triangle from the sides (-1 below, 0 on, 1 above) of its vertices:
// castab[vertex 3][vertex 2][vertex 1], each shifted by one.
constexpr int castab[3][3][3] = {
    {{0, 0, 9}, {0, 1, 5}, {7, 4, 8}},
    {{0, 3, 6}, {2, 3, 2}, {6, 3, 0}},
    {{8, 4, 7}, {5, 1, 0}, {9, 0, 0}},
};

// The comparison with zero is exact: a vertex is on the level only if its value equals it. A value
// slightly off gets a sign and goes through the interpolating cases.
int side(double h) { return h > 0.0 ? 1 : (h < 0.0 ? -1 : 0); }

struct pt {
  double x, y;
};

// The five points of a cell for one level: 0 the centre, 1 .. 4 the corners anticlockwise.
struct cell {
  pt p[5];
  double value[5];
  // h and s hold nothing until `level` has run, and afterwards describe only the last level given.
  double h[5];
  int s[5];

  cell(const grid& d, const std::vector<double>& x, const std::vector<double>& y, int i, int j) {
    // Entry 0 is a filler, as the loop starts at 1. For i = 2, j = 5 the corners 1 to 4 are (2,5),
    // (3,5), (3,6) and (2,6), so i + 1 and j + 1 must lie within the grid.
    const int ci[5] = {0, i, i + 1, i + 1, i};
    const int cj[5] = {0, j, j, j + 1, j + 1};
    double sum = 0.0;
    for (int c = 1; c <= 4; ++c) {
      value[c] = d(ci[c], cj[c]);
      p[c] = {x[ci[c]], y[cj[c]]};
      sum += value[c];
    }
    // The centre takes the mean of the corners, which lies within their range, so `conrec` and
    // `triangle` need only compare a level with the four corners.
    value[0] = 0.25 * sum;
    p[0] = {0.5 * (x[i] + x[i + 1]), 0.5 * (y[j] + y[j + 1])};
  }
  void level(double zk) {
    for (int c = 0; c < 5; ++c) {
      h[c] = value[c] - zk;
      s[c] = side(h[c]);
    }
  }
};

// The vertices of triangle m: corner m, the centre, corner m+1.
void vertices(int m, int v[3]) {
  // The centre is vertex 2 in each triangle, and the modulo closes the ring: m = 4 gives corners 4
  // and 1.
  v[0] = m;
  v[1] = 0;
  v[2] = m % 4 + 1;
}

// Linear interpolation to the point of side a-b where h is zero. With ha = -1 and hb = 3 it gives
// (3a + b) / 4, a quarter of the way from a to b. The signs at a and b must be opposite, which the
// table cases calling it ensure; equal heights would divide by zero.
pt crossing(const cell& c, int a, int b) {
  const double ha = c.h[a], hb = c.h[b];
  return {(hb * c.p[a].x - ha * c.p[b].x) / (hb - ha), (hb * c.p[a].y - ha * c.p[b].y) / (hb - ha)};
}

// The label fills the a4 field of `fill` exactly while its number has one digit, so bands run to
// 19: band 12 gives " u2 ". `cplot` keeps to this with its limit on nc.
std::string quad_label(int band) {
  return band < 10 ? " s" + std::to_string(band) + " " : " u" + std::to_string(band - 10) + " ";
}
std::string tri_label(int band) {
  return band < 10 ? " t" + std::to_string(band) + " " : " v" + std::to_string(band - 10) + " ";
}

// The coordinates go on the PostScript stack ahead of the operator, which pops them from the last
// point backwards. The points must therefore follow the outline in order, in either sense; a
// crossed order would fill a bow tie. Three points select the triangle operator, any other count
// the quadrilateral one.
void fill(int page, std::initializer_list<pt> points, int band) {
  std::vector<double> v;
  for (const pt& q : points) {
    v.push_back(q.x * cm);
    v.push_back(q.y * cm);
  }
  if (points.size() == 3)
    edit::writef(page, "(6f6.1,a4)", v, tri_label(band));
  else
    edit::writef(page, "(8f6.1,a4)", v, quad_label(band));
}

void segment_line(int page, pt a, pt b) {
  edit::writef(page, "(4f6.1,' p')", a.x * cm, a.y * cm, b.x * cm, b.y * cm);
}

void point_line(int page, double x, double y, std::string_view op) {
  edit::writef(page, "(2f6.1,a)", x * cm, y * cm, op);
}

// Paints the part of triangle m above the level with `band`, then draws its segment.
void fill_and_draw(int page, const cell& c, int m, int band) {
  int v[3];
  vertices(m, v);
  const pt V1 = c.p[v[0]], V2 = c.p[v[1]], V3 = c.p[v[2]];
  const bool a1 = c.s[v[0]] > 0, a2 = c.s[v[1]] > 0, a3 = c.s[v[2]] > 0;
  // The indices run from vertex 3 to vertex 1. Signs (1, -1, -1) for vertices 1, 2, 3 read
  // castab[0][0][2] = 9: vertex 1 is alone on its side, so the level cuts the two sides that meet
  // there.
  const int kase = castab[c.s[v[2]] + 1][c.s[v[1]] + 1][c.s[v[0]] + 1];
  switch (kase) {
    case 0:
      if (a1) fill(page, {V1, V2, V3}, band);
      return;
    // In cases 1 to 3 the level runs along a whole side, and the vertex opposite decides whether
    // the triangle is painted. If all three vertices are on the level the table gives 3: nothing
    // is painted and the side between the two corners is drawn.
    case 1:
      if (a3) fill(page, {V1, V2, V3}, band);
      // The segment follows the fill here and in the other cases, because paint laid later would
      // cover the line.
      segment_line(page, V1, V2);
      return;
    case 2:
      if (a1) fill(page, {V2, V3, V1}, band);
      segment_line(page, V2, V3);
      return;
    case 3:
      if (a2) fill(page, {V3, V1, V2}, band);
      segment_line(page, V3, V1);
      return;
    // In cases 4 to 6 one vertex is on the level and the opposite side is crossed. The part above
    // is the triangle that holds whichever end of that side is above.
    case 4: {
      const pt p23 = crossing(c, v[1], v[2]);
      fill(page, {V1, p23, a3 ? V3 : V2}, band);
      segment_line(page, V1, p23);
      return;
    }
    case 5: {
      const pt p31 = crossing(c, v[2], v[0]);
      fill(page, {V2, p31, a1 ? V1 : V3}, band);
      segment_line(page, V2, p31);
      return;
    }
    case 6: {
      const pt p12 = crossing(c, v[0], v[1]);
      fill(page, {V3, p12, a2 ? V2 : V1}, band);
      segment_line(page, V3, p12);
      return;
    }
    // In cases 7 to 9 one vertex is cut off from the other two. If it is the one above, the
    // painted part is a small triangle; otherwise it is the remaining quadrilateral, listed round
    // its outline.
    case 7: {
      const pt p12 = crossing(c, v[0], v[1]), p23 = crossing(c, v[1], v[2]);
      if (a2)
        fill(page, {p12, p23, V2}, band);
      else
        fill(page, {p12, p23, V3, V1}, band);
      segment_line(page, p12, p23);
      return;
    }
    case 8: {
      const pt p23 = crossing(c, v[1], v[2]), p31 = crossing(c, v[2], v[0]);
      if (a3)
        fill(page, {p23, p31, V3}, band);
      else
        fill(page, {p23, p31, V1, V2}, band);
      segment_line(page, p23, p31);
      return;
    }
    case 9: {
      const pt p31 = crossing(c, v[2], v[0]), p12 = crossing(c, v[0], v[1]);
      if (a1)
        fill(page, {p31, p12, V1}, band);
      else
        fill(page, {p31, p12, V2, V3}, band);
      segment_line(page, p31, p12);
      return;
    }
  }
}

}  // namespace

// Needs nc >= 1 and i in 0 .. nc. The two end bands are handled first because the last line reads
// both z[i - 1] and z[i], and one of these does not exist for i = 0 or i = nc.
std::string legend_text(int i, int nc, const std::vector<double>& z) {
  if (i == 0) return "z<" + edit::sformat("(f7.5)", z[0]);
  if (i == nc) return "z>" + edit::sformat("(f7.5)", z[nc - 1]);
  return edit::sformat("(f7.5)", z[i - 1]) + "<z<" + edit::sformat("(f7.5)", z[i]);
}

void hatch(int page, double x0, double x1, double y0, double y1) {
  file_units::write_formatted(page, "% Beginning of hatching");
  file_units::write_formatted(page, "gsave newpath");
  point_line(page, x0, y0, " moveto");
  point_line(page, x1, y0, " lineto");
  point_line(page, x1, y1, " lineto");
  point_line(page, x0, y1, " lineto");
  // The clip cuts off the hatch lines, which are drawn for a square on the longer side and so run
  // past a narrower rectangle. The enclosing gsave and grestore keep the clip from affecting later
  // drawing.
  file_units::write_formatted(page, "closepath clip");
  const double w = std::max(x1 - x0, y1 - y0);
  const int n = static_cast<int>(w / 0.2);
  // One family of lines starts along the bottom edge and one along the left edge, n lines each: a
  // longer side of 10 cm gives 50 per family.
  for (int i = 0; i < n; ++i) {
    segment_line(page, {x0 + 0.2 * i, y0}, {x0 + w, y0 + w - 0.2 * i});
    segment_line(page, {x0, y0 + 0.2 * i}, {x0 + w - 0.2 * i, y0 + w});
  }
  file_units::write_formatted(page, "grestore");
  file_units::write_formatted(page, "% End of hatching");
}

void conrec(int page, int iub, int jub, const std::vector<double>& x, const std::vector<double>& y,
            const grid& d, int nc, const std::vector<double>& z) {
  file_units::write_formatted(page, "% Start of Color Code");
  const double xleg = x[iub] + 1.0;
  hatch(page, xleg, xleg + 0.5, y[0], y[jub]);
  // The legend has nc + 1 equal boxes, band 0 at the top: 4 levels on a 10 cm plot give five boxes
  // 2 cm high.
  const double dy = (y[jub] - y[0]) / (nc + 1);
  for (int i = 0; i <= nc; ++i) {
    const double ytop = y[jub] - i * dy;
    fill(page, {{xleg, ytop}, {xleg + 0.5, ytop}, {xleg + 0.5, ytop - dy}, {xleg, ytop - dy}}, i);
    file_units::write_formatted(page, " 0 setgray newpath");
    point_line(page, xleg, ytop, " moveto");
    point_line(page, xleg + 0.5, ytop, " lineto");
    point_line(page, xleg + 0.5, ytop - dy, " lineto");
    point_line(page, xleg, ytop - dy, " lineto");
    file_units::write_formatted(page, " closepath stroke");
    point_line(page, x[iub] + 2.0, ytop - 0.5 * dy, " moveto");
    file_units::write_formatted(page, "(" + legend_text(i, nc, z) + ") show");
  }
  file_units::write_formatted(page, "% End of Color Code");
  // Equal levels are refused too. The cell loop below relies on strict increase, both for its band
  // numbers and for stopping at the first level above dmax.
  for (int k = 1; k < nc; ++k)
    if (z[k] <= z[k - 1]) plot_stop(routine, "zk order");

  for (int j = jub - 1; j >= 0; --j) {
    for (int i = 0; i < iub; ++i) {
      cell c(d, x, y, i, j);
      const double dmin = std::min({c.value[1], c.value[2], c.value[3], c.value[4]});
      const double dmax = std::max({c.value[1], c.value[2], c.value[3], c.value[4]});
      // With increasing levels, the number of levels under dmin is the band of a cell that no
      // level touches. For levels 0.1, 0.3, 0.5 and values 0.35 to 0.38, below is 2 and first
      // stays 0, so the whole cell gets band 2.
      int below = 0, first = 0;
      for (int k = 1; k <= nc; ++k) {
        if (z[k - 1] < dmin) ++below;
        if (first == 0 && z[k - 1] >= dmin && z[k - 1] <= dmax) first = k;
      }
      const pt corners[4] = {c.p[1], c.p[2], c.p[3], c.p[4]};
      if (first == 0) {
        fill(page, {corners[0], corners[1], corners[2], corners[3]}, below);
        continue;
      }
      // The whole cell first gets the band under its lowest level, then each higher level paints
      // over the part above it. With levels 0.1, 0.3, 0.5 and values 0.2 to 0.4, first is 2: band
      // 1 fills the cell and band 2 covers what exceeds 0.3. Ascending order is essential.
      fill(page, {corners[0], corners[1], corners[2], corners[3]}, first - 1);
      for (int kk = first; kk <= nc && z[kk - 1] <= dmax; ++kk) {
        c.level(z[kk - 1]);
        for (int m = 1; m <= 4; ++m) fill_and_draw(page, c, m, kk);
      }
    }
  }
}

bool triangle(const grid& d, const std::vector<double>& x, const std::vector<double>& y, double zk,
              int i, int j, int m, std::array<double, 4>& segment) {
  cell c(d, x, y, i, j);
  c.level(zk);
  const double hmin = std::min({c.h[1], c.h[2], c.h[3], c.h[4]});
  const double hmax = std::max({c.h[1], c.h[2], c.h[3], c.h[4]});
  // Quick rejection of a level outside the corner values. On a false return, here or in case 0,
  // `segment` is left as it was.
  if (hmin > 0.0 || hmax < 0.0) return false;
  int v[3];
  vertices(m, v);
  const int kase = castab[c.s[v[2]] + 1][c.s[v[1]] + 1][c.s[v[0]] + 1];
  const pt V1 = c.p[v[0]], V2 = c.p[v[1]], V3 = c.p[v[2]];
  pt a{}, b{};
  switch (kase) {
    case 0:
      return false;
    case 1:
      a = V1, b = V2;
      break;
    case 2:
      a = V3, b = V2;
      break;
    case 3:
      a = V3, b = V1;
      break;
    case 4:
      a = V1, b = crossing(c, v[1], v[2]);
      break;
    case 5:
      a = crossing(c, v[2], v[0]), b = V2;
      break;
    case 6:
      a = V3, b = crossing(c, v[0], v[1]);
      break;
    case 7:
      a = crossing(c, v[0], v[1]), b = crossing(c, v[1], v[2]);
      break;
    case 8:
      a = crossing(c, v[2], v[0]), b = crossing(c, v[1], v[2]);
      break;
    case 9:
      a = crossing(c, v[2], v[0]), b = crossing(c, v[0], v[1]);
      break;
  }
  segment = {a.x, a.y, b.x, b.y};
  return true;
}

std::vector<polyline> findcontours(const grid& d, int iub, int jub, const std::vector<double>& x,
                                   const std::vector<double>& y, double zk, int npmax, int ncmax) {
  std::vector<polyline> contours;
  // Computed as long so that the product of the two int limits does not overflow an int.
  const long nsegmax = static_cast<long>(ncmax) * npmax;
  std::vector<std::array<double, 4>> segs;
  std::array<double, 4> sg{};
  for (int j = jub - 1; j >= 0; --j)
    for (int i = 0; i < iub; ++i)
      for (int m = 1; m <= 4; ++m) {
        if (!triangle(d, x, y, zk, i, j, m, sg)) continue;
        if (static_cast<long>(segs.size()) + 1 > nsegmax) {
          edit::writef(6, "(' Erore: nsegments, nsegmax ',2i5)", static_cast<long>(segs.size()) + 1,
                       nsegmax);
          plot_stop(routine, "");
        }
        segs.push_back(sg);
      }
  if (segs.empty()) return contours;

  // Neighbouring triangles may interpolate on a shared side with its ends swapped, so equal points
  // can differ by rounding. The tolerance is a ten-thousandth of the first grid step, which must
  // be positive or no two points would match.
  const double tolx = (x[1] - x[0]) * 1.0e-4, toly = (y[1] - y[0]) * 1.0e-4;
  auto same = [&](double ax, double ay, double bx, double by) {
    return std::abs(ax - bx) < tolx && std::abs(ay - by) < toly;
  };
  auto boundary = [&](const std::array<double, 2>& q) {
    return std::abs(q[0] - x[0]) < tolx || std::abs(q[0] - x[iub]) < tolx ||
           std::abs(q[1] - y[0]) < toly || std::abs(q[1] - y[jub]) < toly;
  };
  std::vector<bool> taken(segs.size(), false);
  std::size_t nfree = segs.size();
  // Each untaken segment starts a contour, which grows by one segment per turn of the inner loop
  // until it meets the boundary, closes or finds no continuation.
  for (std::size_t s0 = 0; s0 < segs.size(); ++s0) {
    if (taken[s0]) continue;
    if (static_cast<int>(contours.size()) + 1 > ncmax) {
      edit::writef(6, "(' too many (',i4,') contours')", static_cast<int>(contours.size()) + 1);
      plot_stop(routine, "");
    }
    if (npmax < 2) {
      edit::writef(6, "(' too many (',i5,') points')", 2);
      plot_stop(routine, "");
    }
    polyline pts{{segs[s0][0], segs[s0][1]}};
    bool start_on_boundary = boundary(pts[0]);
    std::size_t s = s0;
    std::array<double, 2> reached{segs[s0][2], segs[s0][3]};
    for (;;) {
      taken[s] = true;
      --nfree;
      pts.push_back(reached);
      const bool closes = same(reached[0], reached[1], pts[0][0], pts[0][1]);
      if (boundary(reached)) {
        if (nfree == 0) {
          contours.push_back(std::move(pts));
          return contours;
        }
        // A contour that runs from boundary to boundary is complete. One that started inside has
        // only one finished end, so its points are reversed: (1,1), (2,1), (3,0) with (3,0) on the
        // boundary becomes (3,0), (2,1), (1,1), and the search goes on from (1,1).
        if (start_on_boundary || closes) break;
        // Started inside, now at the boundary: go on from the other end of the contour.
        std::reverse(pts.begin(), pts.end());
        // Marks the finished end, so that the next arrival at the boundary ends the contour.
        start_on_boundary = true;
      } else {
        if (nfree == 0) {
          if (!closes) file_units::write_formatted(6, " Warning: no more points");
          contours.push_back(std::move(pts));
          return contours;
        }
        if (closes) {
          if (start_on_boundary)
            file_units::write_formatted(6, " Warning: loop closed on the boundary ?");
          break;
        }
      }
      const std::array<double, 2> last = pts.back();
      bool found = false;
      // Segments have no direction, so either end may match; the far end then becomes the next
      // point. The first match in storage order wins.
      for (std::size_t t = 0; t < segs.size() && !found; ++t) {
        if (taken[t]) continue;
        if (same(segs[t][0], segs[t][1], last[0], last[1])) {
          reached = {segs[t][2], segs[t][3]};
          found = true;
        } else if (same(segs[t][2], segs[t][3], last[0], last[1])) {
          reached = {segs[t][0], segs[t][1]};
          found = true;
        }
        if (found) s = t;
      }
      // The contour is kept as far as it got. The number printed is that of its starting segment,
      // counted from 1.
      if (!found) {
        edit::writef(6, "(' Warning: next point not found',i5)", static_cast<int>(s0) + 1);
        break;
      }
      // Checked before the next point is appended, so a contour of exactly npmax points is
      // accepted.
      if (static_cast<int>(pts.size()) + 1 > npmax) {
        edit::writef(6, "(' too many (',i5,') points')", static_cast<int>(pts.size()) + 1);
        plot_stop(routine, "");
      }
    }
    contours.push_back(std::move(pts));
  }
  return contours;
}

}  // namespace sorvane::densdraw
