/*
 * Builds the Brillouin zone of a Bravais lattice as a polyhedron and places named high-symmetry
 * points on it, so that a k point given by its label can be turned into coordinates. find_bz_type
 * picks one of sixteen shapes, allocate_bz sizes a `bz` for it, and init_bz runs the matching zone
 * routine: face vectors, then the faces meeting at each vertex, then vertex positions, then the
 * labels, which may refer to those vertices. The `bz` carries the state between these steps, so
 * the label convention has to be set before allocate_bz. Some orthorhombic cells are worked out in
 * a canonical axis order and turned back at the end. transform_label_coord runs the whole chain
 * for a list of labels.
 */
#include "crystal/bz_form.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "numeric/hpsort.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::bz_form {

namespace {

// A face: G = g1 b1 + g2 b2 + g3 b3 and its vertices in order around it.
struct face_def {
  // Integer coefficients of b1, b2, b3; the plane of the face is the set of x with G.x = |G|^2 /
  // 2.
  int g[3];
  std::vector<int> v;
};

// A point of a label table: a sum of coefficients times reciprocal vectors (kind 'b') and
// vertices (kind 'v').
struct term {
  char kind;
  // Counted from 1, like the second index of reciprocal_vectors and vertex_coord that eval_point
  // uses it for.
  int index;
  double c;
};
using point_def = std::vector<term>;

point_def B(int i, double c = 1.0) { return {{'b', i, c}}; }
point_def V(int i) { return {{'v', i, 1.0}}; }
// Halves the sum of the parts, so two vertices give their midpoint and half({B(1), B(2)}) gives
// 0.5 b1 + 0.5 b2. With three parts, as in half({V(2), V(9), B(3)}), the result is the midpoint of
// the two vertices shifted by b3/2.
point_def half(std::initializer_list<point_def> parts) {
  point_def r;
  for (const auto& p : parts)
    for (term t : p) r.push_back({t.kind, t.index, 0.5 * t.c});
  return r;
}
point_def neg(point_def p) {
  for (auto& t : p) t.c = -t.c;
  return p;
}

// A label row: position, default label, label of the "BI" convention ("" = the default one;
// a row with an empty default exists only for "BI"), coordinates.
struct label_row {
  // Counted from 1; the tables start at 2 because init_bz fills position 1 with the origin.
  int pos;
  const char* label;
  const char* bi;
  point_def at;
};

// A label row of the orthorhombic zones: the label for each of the six states of the canonical
// order (none; swap_yz; swap_xy; swap_yz and swap_xy; cycle_xyz; swap_yz and cycle_xyz).
struct state_row {
  int pos;
  point_def at;
  const char* label[6];
};

// Decides both how many labels allocate_bz makes room for and which rows set_labels writes, so
// label_type must not change between the two.
bool is_bi(const bz& z) { return std::string_view(z.label_type).substr(0, 2) == "BI"; }

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Turns the integer face table into Cartesian face vectors and the per-face vertex lists. `faces`
// must hold at least nfaces entries in the order of the face numbers, since axis_face and
// vertex_faces refer to faces by that number.
void set_faces(bz& z, const std::vector<face_def>& faces) {
  for (int f = 1; f <= z.nfaces; ++f) {
    const face_def& d = faces[f - 1];
    for (int k = 1; k <= 3; ++k) {
      double s = 0.0;
      for (int j = 1; j <= 3; ++j) s += d.g[j - 1] * z.reciprocal_vectors(k, j);
      z.face_vector(k, f) = s;
    }
    // Row 1 holds the number of vertices and the rows after it the vertex numbers, so nine rows
    // allow at most eight vertices per face; a square face is stored as 4, v1, v2, v3, v4, 0, 0,
    // 0, 0.
    for (int j = 1; j <= 9; ++j) z.face_vertices(j, f) = 0;
    z.face_vertices(1, f) = static_cast<int>(d.v.size());
    for (std::size_t j = 0; j < d.v.size(); ++j)
      z.face_vertices(static_cast<long>(j) + 2, f) = d.v[j];
  }
}

// The vertex lists of `like` with the face vectors G.
std::vector<face_def> with_vectors(const std::vector<face_def>& like,
                                   const std::vector<std::array<int, 3>>& g) {
  // Entry i of g replaces the vector of entry i of `like`, so g needs at least as many entries and
  // must follow the same face order; otherwise a vertex list would be tied to the wrong plane.
  std::vector<face_def> r = like;
  for (std::size_t i = 0; i < r.size(); ++i)
    for (int k = 0; k < 3; ++k) r[i].g[k] = g[i][k];
  return r;
}

// Sums the terms into Cartesian coordinates. A term of kind 'v' reads vertex_coord, so
// compute_vertices has to run before any table that uses V().
void eval_point(const bz& z, const point_def& p, double* x) {
  x[0] = x[1] = x[2] = 0.0;
  for (const term& t : p)
    for (int k = 1; k <= 3; ++k)
      x[k - 1] +=
          t.c * (t.kind == 'b' ? z.reciprocal_vectors(k, t.index) : z.vertex_coord(k, t.index));
}

// The label vector counts from 0 and the coordinate array from 1, hence pos - 1 in one and pos in
// the other.
void set_letter(bz& z, int pos, const char* label, const double* x) {
  z.letter_label[pos - 1] = std::string(label);
  for (int k = 1; k <= 3; ++k) z.letter_coord(k, pos) = x[k - 1];
}

void set_labels(bz& z, const std::vector<label_row>& rows) {
  const bool bi = is_bi(z);
  for (const label_row& r : rows) {
    const bool bi_only = r.label[0] == '\0';
    // Rows for "BI" alone sit past the default label count, so writing one under another
    // convention would go beyond the allocated labels. In the cubic zone, for example, " X1" has
    // position 5 while the default count is 4.
    if (bi_only && !bi) continue;
    double x[3];
    eval_point(z, r.at, x);
    set_letter(z, r.pos, (bi && r.bi[0] != '\0') ? r.bi : r.label, x);
  }
}

// Maps the axis flags to the column of the label tables. canonical_celldm sets at most one of
// swap_xy and cycle_xyz, so the two tests cover the six possible axis orders; swap_yz together
// with cycle_xyz gives 5.
int canonical_state(const bz& z) {
  if (z.swap_xy) return z.swap_yz ? 3 : 2;
  if (z.cycle_xyz) return z.swap_yz ? 5 : 4;
  return z.swap_yz ? 1 : 0;
}

// The points are computed in the canonical axis order, but their names follow the caller's axes,
// so a single point has a different label in each column. A point on the canonical x axis, " X "
// in state 0, becomes " Y " in state 2 and " Z " in state 3.
void set_state_labels(bz& z, const std::vector<state_row>& rows) {
  const int s = canonical_state(z);
  for (const state_row& r : rows) {
    double x[3];
    eval_point(z, r.at, x);
    set_letter(z, r.pos, r.label[s], x);
  }
}

// Faces shared by the zones of the simple lattices (cubic, tetragonal, orthorhombic).
const std::vector<face_def>& box_faces() {
  // Vertices 1 to 4 go around the +b3 face, and 5 to 8 lie below them in the same order, so 1 and
  // 5 share an edge.
  static const std::vector<face_def> f = {{{1, 0, 0}, {1, 5, 8, 4}},  {{0, 1, 0}, {1, 5, 6, 2}},
                                          {{-1, 0, 0}, {2, 6, 7, 3}}, {{0, -1, 0}, {3, 7, 8, 4}},
                                          {{0, 0, 1}, {1, 2, 3, 4}},  {{0, 0, -1}, {5, 6, 7, 8}}};
  return f;
}

const std::vector<face_def>& fcc_faces() {
  // Six four-sided faces come first, then eight six-sided ones. zone_fco2 reuses these vertex
  // lists with its own vectors, so a change in order here must be matched in the vector list
  // there.
  static const std::vector<face_def> f = {{{-1, 0, -1}, {1, 2, 3, 4}},
                                          {{0, 1, 1}, {5, 6, 7, 8}},
                                          {{1, 0, 1}, {9, 10, 11, 12}},
                                          {{0, -1, -1}, {13, 14, 15, 16}},
                                          {{1, 1, 0}, {17, 18, 19, 20}},
                                          {{-1, -1, 0}, {21, 22, 23, 24}},
                                          {{0, 1, 0}, {1, 2, 8, 5, 18, 17}},
                                          {{1, 1, 1}, {5, 6, 12, 9, 19, 18}},
                                          {{1, 0, 0}, {9, 10, 16, 13, 20, 19}},
                                          {{0, 0, -1}, {1, 17, 20, 13, 14, 4}},
                                          {{-1, 0, 0}, {3, 2, 8, 7, 22, 21}},
                                          {{0, 0, 1}, {22, 7, 6, 12, 11, 23}},
                                          {{0, -1, 0}, {11, 10, 16, 15, 24, 23}},
                                          {{-1, -1, -1}, {3, 4, 14, 15, 24, 21}}};
  return f;
}

const std::vector<face_def>& bct2_faces() {
  // Also has six four-sided and eight six-sided faces, but with a different vertex numbering from
  // fcc_faces; the four-sided ones are entries 1 to 4, 13 and 14. zone_bco takes the lists over
  // and supplies its own vectors in this order.
  static const std::vector<face_def> f = {
      {{0, 1, -1}, {1, 2, 3, 4}},           {{-1, 0, 0}, {5, 6, 7, 8}},
      {{0, -1, 1}, {9, 10, 11, 12}},        {{1, 0, 0}, {13, 14, 15, 16}},
      {{1, 1, 0}, {1, 2, 17, 20, 14, 15}},  {{0, 1, 0}, {2, 3, 5, 6, 18, 17}},
      {{0, 0, 1}, {6, 7, 9, 10, 19, 18}},   {{1, 0, 1}, {10, 11, 13, 14, 20, 19}},
      {{0, 0, -1}, {1, 4, 21, 24, 16, 15}}, {{-1, 0, -1}, {3, 4, 21, 22, 8, 5}},
      {{-1, -1, 0}, {7, 8, 22, 23, 12, 9}}, {{0, -1, 0}, {11, 12, 23, 24, 16, 13}},
      {{1, 1, 1}, {17, 18, 19, 20}},        {{-1, -1, -1}, {21, 22, 23, 24}}};
  return f;
}

void zone_sc(bz& z) {
  set_faces(z, box_faces());
  find_vertices(z);
  compute_vertices(z);
  // M, X and R are half sums of reciprocal vectors: the middle of an edge, the middle of a face
  // and a corner of the cube.
  set_labels(z, {{2, " M ", "", half({B(1), B(2)})},
                 {3, " X ", "", half({B(2)})},
                 {4, " R ", "", half({B(1), B(2), B(3)})},
                 {5, "", " X1", half({B(1)})}});
}

void zone_fcc(bz& z) {
  set_faces(z, fcc_faces());
  find_vertices(z);
  compute_vertices(z);
  // K and U are midpoints of edges and W is a corner, so they come from computed vertices. X and L
  // are half a face vector and need the reciprocal vectors alone.
  set_labels(z, {{2, " K ", "", half({V(2), V(8)})},
                 {3, " W ", "", V(8)},
                 {4, " U ", "", half({V(5), V(8)})},
                 {5, " X ", "", half({B(2), B(3)})},
                 {6, " L ", "", half({B(2)})},
                 {7, "", " X1", neg(half({B(1), B(3)}))},
                 {8, "", " W1", V(2)},
                 {9, "", " U1", half({V(1), V(2)})},
                 {10, "", " X3", half({B(1), B(2)})},
                 {11, "", " W3", V(17)},
                 {12, "", " L1", neg(half({B(1)}))},
                 {13, "", " M ", half({B(2), B(1, -1.0)})}});
}

void zone_bcc(bz& z) {
  // Six of the fourteen vertices belong to four faces instead of three. Vertex 1 is on faces 1, 4,
  // 5 and 9, and find_vertices keeps 1, 4 and 5, whose vectors are linearly independent.
  // Reordering the faces can change which three are kept, and they must stay independent.
  set_faces(z, {{{1, 0, -1}, {1, 2, 3, 10}},
                {{0, 1, 0}, {3, 4, 5, 11}},
                {{-1, 0, 1}, {5, 6, 7, 12}},
                {{0, -1, 0}, {1, 8, 7, 13}},
                {{1, 0, 0}, {2, 9, 8, 1}},
                {{1, 1, 0}, {2, 9, 4, 3}},
                {{0, 1, 1}, {4, 5, 6, 9}},
                {{0, 0, 1}, {6, 7, 8, 9}},
                {{0, -1, -1}, {1, 10, 14, 13}},
                {{0, 0, -1}, {3, 10, 14, 11}},
                {{-1, 0, 0}, {5, 12, 14, 11}},
                {{-1, -1, 0}, {12, 7, 13, 14}}});
  find_vertices(z);
  compute_vertices(z);
  // P is a corner where three faces meet and H one where four meet.
  set_labels(z, {{2, " N ", "", half({B(1), B(3, -1.0)})},
                 {3, " P ", "", V(2)},
                 {4, " H ", "", V(3)},
                 {5, "", " H1", V(1)}});
}

void zone_st(bz& z) {
  set_faces(z, box_faces());
  find_vertices(z);
  compute_vertices(z);
  set_labels(z, {{2, " M ", "", half({B(1), B(2)})},
                 {3, " X ", "", half({B(2)})},
                 {4, " Z ", "", half({B(3)})},
                 {5, " A ", "", half({B(1), B(2), B(3)})},
                 {6, " R ", "", half({B(2), B(3)})}});
}

void zone_bct1(bz& z) {
  set_faces(z, {{{0, 1, -1}, {1, 2, 3, 12, 11, 10}},
                {{-1, 0, 0}, {3, 4, 5, 14, 13, 12}},
                {{0, -1, 1}, {5, 6, 7, 16, 15, 14}},
                {{1, 0, 0}, {7, 8, 1, 10, 17, 16}},
                {{1, 1, 0}, {1, 2, 9, 8}},
                {{0, 1, 0}, {2, 3, 4, 9}},
                {{0, 0, 1}, {4, 5, 6, 9}},
                {{1, 0, 1}, {6, 7, 8, 9}},
                {{0, 0, -1}, {10, 11, 18, 17}},
                {{-1, 0, -1}, {11, 12, 13, 18}},
                {{-1, -1, 0}, {13, 14, 15, 18}},
                {{0, -1, 0}, {15, 16, 17, 18}}});
  find_vertices(z);
  compute_vertices(z);
  // N is the centre of face 5, taken as the midpoint of its opposite corners 1 and 9, while M is
  // the midpoint of the edge between vertices 1 and 10.
  set_labels(z, {{2, " M ", "", half({V(1), V(10)})},
                 {3, " X ", "", half({B(2), B(3, -1.0)})},
                 {4, " Z1", "", V(1)},
                 {5, " N ", "", half({V(1), V(9)})},
                 {6, " Z ", "", V(9)},
                 {7, " P ", "", V(2)}});
}

void zone_bct2(bz& z) {
  set_faces(z, bct2_faces());
  find_vertices(z);
  compute_vertices(z);
  // The point on the z axis halfway up the zone's top and bottom faces.
  const double t = 0.5 * (z.reciprocal_vectors(3, 1) + z.reciprocal_vectors(3, 2));
  set_labels(z, {{2, "gS ", " S0", half({V(1), V(15)})},
                 {3, " N ", "", half({B(1), B(2)})},
                 {4, "gS1", " S ", half({V(17), V(20)})},
                 {5, " Z ", " M ", half({B(1), B(2), B(3)})},
                 {6, " Y1", " G ", V(17)},
                 {7, " P ", "", V(2)},
                 {8, " X ", "", half({B(2), B(3, -1.0)})},
                 {9, " Y ", " R ", V(1)},
                 {10, "", " N0", neg(half({B(3)}))},
                 {11, "", " M2", neg(half({B(1), B(2), B(3)}))},
                 {12, "", " S2", half({V(21), V(24)})},
                 {13, "", " G0", V(21)}});
  // These two positions exist only under "BI", for which this zone has 15 labels against 9 by
  // default. Their coordinates are set directly because they are not written as a sum of vectors
  // and vertices.
  if (is_bi(z)) {
    const double up[3] = {0.0, 0.0, t}, down[3] = {0.0, 0.0, -t};
    set_letter(z, 14, " T ", up);
    set_letter(z, 15, " T4", down);
  }
}

void zone_so(bz& z) {
  set_faces(z, box_faces());
  find_vertices(z);
  compute_vertices(z);
  // Each point is a half sum of reciprocal vectors, and the cell keeps the caller's axis order:
  // allocate_bz does not reorder zone type 7, so no state table is needed.
  set_labels(z, {{2, " X ", "", half({B(1)})},
                 {3, " S ", "", half({B(1), B(2)})},
                 {4, " Y ", "", half({B(2)})},
                 {5, " U ", "", half({B(1), B(3)})},
                 {6, " R ", "", half({B(1), B(2), B(3)})},
                 {7, " T ", "", half({B(2), B(3)})},
                 {8, " Z ", "", half({B(3)})}});
}

void zone_fco1(bz& z) {
  // The shape for 1/a^2 > 1/b^2 + 1/c^2 with the canonical a <= b <= c, as chosen in find_bz_type.
  set_faces(z, {{{1, 1, 1}, {1, 2, 3, 4}},
                {{0, 1, 1}, {3, 4, 13, 15, 6, 5}},
                {{0, 0, 1}, {5, 6, 7, 8}},
                {{0, -1, 0}, {7, 8, 10, 9}},
                {{0, -1, -1}, {9, 10, 11, 12, 18, 17}},
                {{1, 0, 0}, {1, 2, 11, 12}},
                {{1, 0, 1}, {2, 3, 5, 8, 10, 11}},
                {{0, 1, 0}, {1, 4, 13, 14}},
                {{-1, 0, 0}, {6, 7, 16, 15}},
                {{-1, -1, -1}, {7, 9, 17, 16}},
                {{0, 0, -1}, {14, 18, 12, 1}},
                {{-1, 0, -1}, {14, 13, 15, 16, 17, 18}}});
  find_vertices(z);
  compute_vertices(z);
  // The columns follow canonical_state. V(1), on the canonical x axis, is " X " while x is the
  // caller's x, and " Z " in states 3 and 5, where the caller's z has become the first axis.
  set_state_labels(z, {{2, V(2), {" A ", " A1", " T ", " T ", " A1", " A "}},
                       {3, V(1), {" X ", " X ", " Y ", " Z ", " Y ", " Z "}},
                       {4, half({B(1), B(3)}), {" Z ", " Y ", " Z ", " Y ", " X ", " X "}},
                       {5, half({V(1), V(3)}), {" L ", " L ", " L ", " L ", " L ", " L "}},
                       {6, V(3), {" X1", " X1", " X1", " X1", " X1", " X1"}},
                       {7, V(4), {" A1", " A ", " A1", " A ", " T ", " T "}},
                       {8, half({V(3), V(5)}), {" T ", " T ", " A ", " A1", " A ", " A1"}},
                       {9, half({V(4), V(6)}), {" Y ", " Z ", " X ", " X ", " Z ", " Y "}}});
}

void zone_fco2(bz& z) {
  // Face i of this list gets vertex list i of fcc_faces, so the first six vectors belong to the
  // four-sided faces. The shape applies when 1/a^2 < 1/b^2 + 1/c^2.
  set_faces(z, with_vectors(fcc_faces(), {{1, 1, 0},
                                          {0, 1, 1},
                                          {-1, -1, 0},
                                          {0, -1, -1},
                                          {1, 0, 1},
                                          {-1, 0, -1},
                                          {1, 1, 1},
                                          {0, 0, 1},
                                          {0, -1, 0},
                                          {1, 0, 0},
                                          {0, 1, 0},
                                          {-1, 0, 0},
                                          {-1, -1, -1},
                                          {0, 0, -1}}));
  find_vertices(z);
  compute_vertices(z);
  set_state_labels(z, {{2, half({B(1), B(2)}), {" X ", " X ", " Y ", " Z ", " Y ", " Z "}},
                       {3, V(2), {" D ", " H1", " C ", " C1", " H ", " D1"}},
                       {4, V(8), {" C ", " C1", " D ", " H1", " D1", " H "}},
                       {5, half({B(2), B(3)}), {" Y ", " Z ", " X ", " X ", " Z ", " Y "}},
                       {6, V(1), {" H1", " D ", " H ", " D1", " C ", " C1"}},
                       {7, half({B(1), B(2), B(3)}), {" L ", " L ", " L ", " L ", " L ", " L "}},
                       {8, V(5), {" H ", " D1", " H1", " D ", " C1", " C "}},
                       {9, V(17), {" C1", " C ", " D1", " H ", " D ", " H1"}},
                       {10, V(18), {" D1", " H ", " C1", " C ", " H1", " D "}},
                       {11, half({B(1), B(3)}), {" Z ", " Y ", " Z ", " Y ", " X ", " X "}}});
}

void zone_fco3(bz& z) {
  // The borderline shape between zone types 8 and 9. It keeps twelve faces but has fourteen
  // vertices, as some corners join: vertex 1 lies on faces 1, 6, 8 and 11, and find_vertices uses
  // the first three.
  set_faces(z, {{{1, 1, 1}, {1, 2, 3, 4}},
                {{0, 1, 1}, {2, 3, 5, 11}},
                {{0, 0, 1}, {3, 5, 6, 7}},
                {{0, -1, 0}, {6, 7, 9, 8}},
                {{0, -1, -1}, {8, 9, 10, 12}},
                {{1, 0, 0}, {1, 4, 9, 10}},
                {{1, 0, 1}, {3, 4, 9, 7}},
                {{0, 1, 0}, {1, 2, 11, 13}},
                {{-1, 0, 0}, {11, 5, 6, 14}},
                {{-1, -1, -1}, {6, 14, 12, 8}},
                {{0, 0, -1}, {1, 10, 12, 13}},
                {{-1, 0, -1}, {11, 14, 12, 13}}});
  find_vertices(z);
  compute_vertices(z);
  set_state_labels(z, {{2, V(1), {" X ", " X ", " Y ", " Z ", " Y ", " Z "}},
                       {3, V(4), {" A ", " A1", " T ", " T ", " A1", " A "}},
                       {4, half({B(1), B(2), B(3)}), {" L ", " L ", " L ", " L ", " L ", " L "}},
                       {5, half({B(1), B(3)}), {" Z ", " Y ", " Z ", " Y ", " X ", " X "}},
                       {6, V(3), {" T ", " T ", " A ", " A1", " A ", " A1"}},
                       {7, V(2), {" A1", " A ", " A1", " A ", " T ", " T "}},
                       {8, half({B(2), B(3)}), {" Y ", " Z ", " X ", " X ", " Z ", " Y "}}});
}

void zone_bco(bz& z) {
  set_faces(z, with_vectors(bct2_faces(), {{1, 0, -1},
                                           {0, 1, 0},
                                           {-1, 0, 1},
                                           {0, -1, 0},
                                           {1, 0, 0},
                                           {1, 1, 0},
                                           {0, 1, 1},
                                           {0, 0, 1},
                                           {0, -1, -1},
                                           {0, 0, -1},
                                           {-1, 0, 0},
                                           {-1, -1, 0},
                                           {1, 1, 1},
                                           {-1, -1, -1}}));
  find_vertices(z);
  compute_vertices(z);
  // Indexed directly by label position; entries 0 and 1 are empty fillers, since position 1 is the
  // origin set by init_bz.
  const std::vector<point_def> at = {{},
                                     {},
                                     half({V(1), V(15)}),
                                     V(1),
                                     half({B(1), B(3, -1.0)}),
                                     V(3),
                                     half({V(3), V(5)}),
                                     half({B(1)}),
                                     V(2),
                                     half({B(1), B(2)}),
                                     half({V(17), V(20)}),
                                     V(17),
                                     half({V(17), V(18)}),
                                     half({B(1), B(2), B(3)})};
  using L6 = std::array<const char*, 6>;
  // Row pos - 2 belongs to label position pos, and the column is the axis state. Both tables have
  // twelve rows, for positions 2 to 13, and must stay in step with `at`.
  static const L6 sc[] = {
      {" X ", " X ", " Y ", " Z ", " Y ", " Z "}, {" L ", " L ", " L1", " L2", " L1", " L2"},
      {" T ", " R ", " T ", " R ", " S ", " S "}, {" L1", " L2", " L ", " L ", " L2", " L1"},
      {" Y ", " Z ", " X ", " X ", " Z ", " Y "}, {" R ", " T ", " S ", " S ", " T ", " R "},
      {" W ", " W ", " W ", " W ", " W ", " W "}, {" S ", " S ", " R ", " T ", " R ", " T "},
      {" X1", " X1", " Y1", " Z1", " Y1", " Z1"}, {" L2", " L1", " L2", " L1", " L ", " L "},
      {" Y1", " Z1", " X1", " X1", " Z1", " Y1"}, {" Z ", " Y ", " Z ", " Y ", " X ", " X "}};
  // With "BI" and swap_xy alone, position 9 ((b1+b2)/2 of the canonical setting) is " T ":
  // every other label of that state is taken, and a repeated one could never be looked up.
  static const L6 bi[] = {
      {"gS0", "gS0", " G ", "gL0", " G ", "gL0"}, {" L ", " L ", " L1", " L2", " L1", " L2"},
      {" R ", " R ", " R ", " R ", " S ", " S "}, {" L1", " L2", " L ", " L ", " L2", " L1"},
      {"gL0", "gL0", "gS0", "gS0", "gL0", " G "}, {" T ", " T ", " S ", " S ", " T ", " R "},
      {" W ", " W ", " W ", " W ", " W ", " W "}, {" S ", " S ", " T ", " T ", " R ", " T "},
      {" F0", " X1", " Y1", " Z1", " Y1", " Z1"}, {" L2", " L1", " L2", " L1", " L ", " L "},
      {" G0", " Z1", " X1", " X1", " Z1", " Y1"}, {" G ", " G ", "gL0", " G ", "gS0", "gS0"}};
  const L6* table = is_bi(z) ? bi : sc;
  const int s = canonical_state(z);
  for (int pos = 2; pos <= 13; ++pos) {
    double x[3];
    eval_point(z, at[pos], x);
    set_letter(z, pos, table[pos - 2][s], x);
  }
}

void zone_bco_base(bz& z) {
  // The two settings of the base-centred cell pick different reciprocal vectors for the same
  // hexagonal prism, so just the face vectors and one label coordinate depend on the sign.
  const bool minus = z.ibrav == -9;
  // Face vectors for ibrav 9 and -9; the vertex lists are the same.
  const std::vector<std::array<int, 3>> g9 = {{1, 0, 0},   {1, 1, 0},  {0, 1, 0}, {-1, 0, 0},
                                              {-1, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const std::vector<std::array<int, 3>> gm9 = {{0, 1, 0},  {-1, 1, 0}, {-1, 0, 0}, {0, -1, 0},
                                               {1, -1, 0}, {1, 0, 0},  {0, 0, 1},  {0, 0, -1}};
  // Vertices 1 to 6 go around the top and 7 to 12 lie below them, so 1 and 7 end the same vertical
  // edge. The zero vectors are placeholders that with_vectors fills in.
  const std::vector<face_def> lists = {
      {{0, 0, 0}, {1, 2, 8, 7}},       {{0, 0, 0}, {2, 3, 9, 8}},
      {{0, 0, 0}, {3, 4, 10, 9}},      {{0, 0, 0}, {4, 5, 11, 10}},
      {{0, 0, 0}, {5, 6, 12, 11}},     {{0, 0, 0}, {6, 1, 7, 12}},
      {{0, 0, 0}, {1, 2, 3, 4, 5, 6}}, {{0, 0, 0}, {7, 8, 9, 10, 11, 12}}};
  set_faces(z, with_vectors(lists, minus ? gm9 : g9));
  find_vertices(z);
  compute_vertices(z);
  // Selects the vector of face 1, which is b1 for ibrav 9 and b2 for -9, so S is half that vector
  // in both settings.
  const int bs = minus ? 2 : 1;
  // When a and b were exchanged, the canonical x direction is the caller's y, so the X and Y names
  // trade places, and likewise A and T.
  const bool sw = z.swap_xy;
  const bool bi = is_bi(z);
  const std::vector<label_row> rows = {
      {2, sw ? " Y " : " X ", bi ? "gD0" : "", half({V(1), V(7)})},
      {3, " S ", "", half({B(bs)})},
      {4, sw ? " Y1" : " X1", "", half({V(2), V(8)})},
      {5, sw ? " X " : " Y ", "", half({V(2), V(9)})},
      {6, sw ? " A " : " T ", "", half({V(2), V(9), B(3)})},
      {7, " A1", "", V(2)},
      {8, " R ", "", half({B(bs), B(3)})},
      {9, sw ? " T " : " A ", bi ? " B0" : "", half({V(1), V(7), B(3)})},
      {10, " Z ", "", half({B(3)})}};
  set_labels(z, rows);
}

void zone_hex(bz& z) {
  // The six side faces follow each other around the axis, so neighbours in the list share a
  // vertical edge; faces 7 and 8 close the prism at +b3/2 and -b3/2.
  set_faces(z, {{{1, 0, 0}, {1, 2, 8, 7}},
                {{0, 1, 0}, {2, 3, 9, 8}},
                {{-1, 1, 0}, {3, 4, 10, 9}},
                {{-1, 0, 0}, {4, 5, 11, 10}},
                {{0, -1, 0}, {5, 6, 12, 11}},
                {{1, -1, 0}, {6, 1, 7, 12}},
                {{0, 0, 1}, {1, 2, 3, 4, 5, 6}},
                {{0, 0, -1}, {7, 8, 9, 10, 11, 12}}});
  find_vertices(z);
  compute_vertices(z);
  // K is the midpoint of the vertical edge from vertex 1 to 7, which lies in the plane through the
  // origin, and H is the upper end of that edge.
  set_labels(z, {{2, " K ", "", half({V(1), V(7)})},
                 {3, " M ", "", half({B(1)})},
                 {4, " A ", "", half({B(3)})},
                 {5, " L ", "", half({B(1), B(3)})},
                 {6, " H ", "", V(1)}});
}

void zone_rhombo1(bz& z) {
  // Twelve labels and 24 vertices; the shape used when celldm[3] is positive.
  set_faces(z, {{{1, 1, 0}, {1, 6, 13, 14}},
                {{0, 1, 0}, {1, 2, 15, 20, 19, 14}},
                {{0, 1, 1}, {2, 3, 16, 15}},
                {{0, 0, 1}, {3, 4, 17, 22, 21, 16}},
                {{1, 0, 1}, {4, 5, 18, 17}},
                {{1, 0, 0}, {5, 6, 13, 24, 23, 18}},
                {{1, 1, 1}, {1, 2, 3, 4, 5, 6}},
                {{-1, 0, -1}, {7, 8, 20, 19}},
                {{-1, 0, 0}, {8, 9, 21, 16, 15, 20}},
                {{-1, -1, 0}, {9, 10, 22, 21}},
                {{0, -1, 0}, {17, 18, 23, 11, 10, 22}},
                {{0, -1, -1}, {11, 12, 24, 23}},
                {{0, 0, -1}, {12, 24, 13, 14, 19, 7}},
                {{-1, -1, -1}, {7, 8, 9, 10, 11, 12}}});
  find_vertices(z);
  compute_vertices(z);
  // Q, P, P1, X and P2 are midpoints of edges, each taken from its two end vertices; B and B1 are
  // corners.
  set_labels(z, {{2, " L1", "", neg(half({B(3)}))},
                 {3, " L ", "", half({B(1)})},
                 {4, " X ", "", half({V(13), V(24)})},
                 {5, " Q ", "", half({V(6), V(13)})},
                 {6, " F ", "", half({B(1), B(2)})},
                 {7, " P ", "", half({V(5), V(6)})},
                 {8, " B ", "", V(6)},
                 {9, " P1", "", half({V(1), V(6)})},
                 {10, " Z ", "", half({B(1), B(2), B(3)})},
                 {11, " B1", "", V(13)},
                 {12, " P2", "", half({V(13), V(14)})}});
}

void zone_rhombo2(bz& z) {
  // Faces 1 to 6 are the sides, in order around the axis; faces 7 to 9 meet at the top vertex 7
  // and faces 10 to 12 at the bottom vertex 14.
  set_faces(z, {{{1, 0, -1}, {1, 2, 9, 8}},
                {{0, 1, -1}, {2, 3, 10, 9}},
                {{-1, 1, 0}, {3, 4, 11, 10}},
                {{-1, 0, 1}, {4, 5, 12, 11}},
                {{0, -1, 1}, {5, 6, 13, 12}},
                {{1, -1, 0}, {6, 1, 8, 13}},
                {{1, 0, 0}, {1, 2, 7, 6}},
                {{0, 1, 0}, {2, 3, 4, 7}},
                {{0, 0, 1}, {4, 5, 6, 7}},
                {{0, 0, -1}, {8, 9, 10, 14}},
                {{-1, 0, 0}, {10, 11, 12, 14}},
                {{0, -1, 0}, {12, 13, 8, 14}}});
  find_vertices(z);
  compute_vertices(z);
  // F is the centre of side face 2, found from its opposite corners 2 and 10, while P and P1 are
  // midpoints of vertical edges. The "BI" names rename points here without adding any, so the
  // label count stays 8.
  set_labels(z, {{2, " P1", "", half({V(3), V(10)})},
                 {3, " Q1", " R0", V(3)},
                 {4, " P ", "", half({V(2), V(9)})},
                 {5, " Z ", " T ", V(2)},
                 {6, " F ", " FA", half({V(2), V(10)})},
                 {7, " L ", "", half({B(2)})},
                 {8, " Q ", " P2", V(7)}});
}

void zone_monoclinic(bz& z) {
  const int ind = z.ibrav == 12 ? 2 : 3;  // the second vector of the monoclinic plane
  const int unique = z.ibrav == 12 ? 3 : 2;
  std::array<int, 6> m1{}, m2{};
  // The shape of the monoclinic plane depends on the angle and the axis ratio, so the six side
  // faces are searched for instead of being read from a fixed table.
  find_n1n2_monoclinic(m1, m2, ind, z);
  std::vector<face_def> faces = {
      {{0, 0, 0}, {1, 7, 8, 2}},       {{0, 0, 0}, {2, 8, 9, 3}},
      {{0, 0, 0}, {3, 9, 10, 4}},      {{0, 0, 0}, {4, 10, 11, 5}},
      {{0, 0, 0}, {5, 11, 12, 6}},     {{0, 0, 0}, {6, 12, 7, 1}},
      {{0, 0, 0}, {1, 2, 3, 4, 5, 6}}, {{0, 0, 0}, {7, 8, 9, 10, 11, 12}}};
  // The vectors arrive sorted by angle, which the vertex lists rely on: face 1 and face 2 share
  // the edge between vertices 2 and 8, and so on around the prism. In any other order these edges
  // would join planes that are not neighbours.
  for (int i = 0; i < 6; ++i) {
    faces[i].g[0] = m1[i];
    faces[i].g[ind - 1] = m2[i];
  }
  // The caps are half the third vector away from the origin, up and down; the remaining
  // coefficients stay zero.
  faces[6].g[unique - 1] = 1;
  faces[7].g[unique - 1] = -1;
  set_faces(z, faces);
  find_vertices(z);
  compute_vertices(z);
  double x2[3], x3[3], x4[3], s[3];
  // Opposite corners of a side face give its centre: vertices 1 and 12 for face 6, and 2 and 9 for
  // face 2.
  eval_point(z, half({V(1), V(12)}), x2);
  eval_point(z, half({V(2), V(9)}), x3);
  eval_point(z, half({B(unique)}), x4);
  const bool p12 = z.ibrav == 12;
  set_letter(z, 2, " X ", x2);
  set_letter(z, 3, p12 ? " Y " : " Z ", x3);
  set_letter(z, 4, p12 ? " Z " : " Y ", x4);
  // A is x2 + x4 and D is x3 + x4 in both settings; what changes with ibrav is the position each
  // one takes, 5 or 6.
  for (int k = 0; k < 3; ++k) s[k] = (p12 ? x3[k] : x2[k]) + x4[k];
  set_letter(z, 5, p12 ? " D " : " A ", s);
  for (int k = 0; k < 3; ++k) s[k] = (p12 ? x2[k] : x3[k]) + x4[k];
  set_letter(z, 6, p12 ? " A " : " D ", s);
}

// Faces, vertices and label counts of the sixteen zone types.
struct zone_size {
  int faces, vertices, letters, letters_bi;
};
// Entry zone_type - 1. The counts must agree with the tables of the matching zone routine: the
// vertex count with the largest number in the face lists, and the label counts with the highest
// position written under each convention.
constexpr zone_size zone_sizes[16] = {
    {6, 8, 4, 5},     {14, 24, 6, 13},  {12, 14, 4, 5},   {6, 8, 6, 6},
    {12, 18, 7, 7},   {14, 24, 9, 15},  {6, 8, 8, 8},     {12, 18, 9, 9},
    {14, 24, 11, 11}, {12, 14, 8, 8},   {14, 24, 13, 13}, {8, 12, 10, 10},
    {8, 12, 6, 6},    {14, 24, 12, 12}, {12, 14, 8, 8},   {8, 12, 6, 6}};

}  // namespace

void find_bz_type(int ibrav, std::span<const double, 6> celldm, int& zone_type) {
  constexpr const char* routine = "find_bz_type";
  switch (ibrav) {
    case 1:
      zone_type = 1;
      return;
    case 2:
      zone_type = 2;
      return;
    case 3:
      zone_type = 3;
      return;
    case 4:
      zone_type = 13;
      return;
    case 5:
      // A value of exactly zero takes the second shape.
      zone_type = celldm[3] > 0.0 ? 14 : 15;
      return;
    case 6:
      zone_type = 4;
      return;
    case 7:
      // The two shapes differ by whether the axis ratio exceeds 1; a ratio of exactly 1 gives type
      // 5.
      zone_type = celldm[2] > 1.0 ? 6 : 5;
      return;
    case 8:
      zone_type = 7;
      return;
    case 9:
    case -9:
      zone_type = 12;
      return;
    case 10: {
      std::array<double, 6> c;
      std::copy(celldm.begin(), celldm.end(), c.begin());
      // The test below assumes the first axis is the shortest, so other orders are brought to
      // canonical form first. The three flags are discarded here; check_orthorombic works them out
      // again for the `bz` itself.
      if (!(celldm[1] >= 1.0 && celldm[2] >= 1.0 && celldm[1] <= celldm[2])) {
        bool a, b, d;
        canonical_celldm(celldm, c, a, b, d);
      }
      const double s = 1.0 / (c[1] * c[1]) + 1.0 / (c[2] * c[2]);
      // Compares 1/a^2 with 1/b^2 + 1/c^2, scaled by a^2. Ratios 2 and 2 give s = 0.5 and type 8,
      // ratios 1.1 and 1.2 give about 1.52 and type 9. The margin of 1e-8 sends rounded values of
      // 1 to the borderline type 10.
      zone_type = s < 0.99999999 ? 8 : (s > 1.00000001 ? 9 : 10);
      return;
    }
    case 11:
      zone_type = 11;
      return;
    case 12:
    case -12:
      zone_type = 16;
      return;
    case 13:
    case 14:
      errore(routine, "This ibrav is not supported", 1);
      return;
    default:
      errore(routine, "Wrong ibrav", 1);
      return;
  }
}

void canonical_celldm(std::span<const double, 6> celldm_in, std::span<double, 6> celldm_out,
                      bool& swap_xy, bool& swap_yz, bool& cycle_xyz) {
  std::array<double, 6> c;
  std::copy(celldm_in.begin(), celldm_in.end(), c.begin());  // in and out may alias
  swap_xy = swap_yz = cycle_xyz = false;
  // Puts the second and third axes in increasing order first, so that the step below only has to
  // place the first axis among them.
  if (c[1] > c[2]) {
    std::swap(c[1], c[2]);
    swap_yz = true;
  }
  // The old second axis is now the shortest and becomes the new first one, so celldm[0] is
  // multiplied by b and the ratios are divided by it.
  if (c[1] < 1.0) {
    const double b = c[1], cc = c[2];
    c[0] = b * c[0];
    if (cc > 1.0) {
      // The old first axis lies in the middle: lengths 10, 5, 20 (ratios 0.5 and 2) become 5, 10,
      // 20, stored as 5, 2, 4.
      c[1] = 1.0 / b;
      c[2] = cc / b;
      swap_xy = true;
    } else {
      // The old first axis is the longest, or ties with the third: lengths 10, 5, 8 (ratios 0.5
      // and 0.8) become 5, 8, 10, stored as 5, 1.6, 2.
      c[1] = cc / b;
      c[2] = 1.0 / b;
      cycle_xyz = true;
    }
  }
  std::copy(c.begin(), c.end(), celldm_out.begin());
}

void direct_and_reciprocal_lattice(bz& z) {
  std::array<double, 3> a1, a2, a3;
  cell_base::latgen(z.ibrav, z.celldm, a1, a2, a3, z.omega);
  for (int k = 1; k <= 3; ++k) {
    // Lengths are expressed in units of celldm[0], so everything built from reciprocal_vectors is
    // in the matching inverse unit. After a reordering that unit is the new first axis, which is
    // why the adjust functions rescale.
    z.direct_vectors(k, 1) = a1[k - 1] / z.celldm[0];
    z.direct_vectors(k, 2) = a2[k - 1] / z.celldm[0];
    z.direct_vectors(k, 3) = a3[k - 1] / z.celldm[0];
  }
  recips(std::span<const double, 3>(&z.direct_vectors(1, 1), 3),
         std::span<const double, 3>(&z.direct_vectors(1, 2), 3),
         std::span<const double, 3>(&z.direct_vectors(1, 3), 3),
         std::span<double, 3>(&z.reciprocal_vectors(1, 1), 3),
         std::span<double, 3>(&z.reciprocal_vectors(1, 2), 3),
         std::span<double, 3>(&z.reciprocal_vectors(1, 3), 3));
}

// Replaces the cell in z by its canonical form and rebuilds both sets of lattice vectors from it,
// overwriting those allocate_bz copied in. The flags left in z drive the label tables and the way
// back.
void check_orthorombic(bz& z) {
  canonical_celldm(z.celldm, z.celldm, z.swap_xy, z.swap_yz, z.cycle_xyz);
  direct_and_reciprocal_lattice(z);
}

// The third axis is the unique one here, so only the first two may trade places: lengths 10, 5, 20
// become 5, 10, 20, and the third length is unchanged because its ratio is divided by the same
// factor.
void check_one_face_centerer_orthorombic(bz& z) {
  if (z.celldm[1] < 1.0) {
    const double b = z.celldm[1];
    z.celldm[0] *= b;
    z.celldm[1] = 1.0 / b;
    z.celldm[2] /= b;
    z.swap_xy = true;
  }
  direct_and_reciprocal_lattice(z);
}

void allocate_bz(int ibrav, int zone_type, bz& z, std::span<const double, 6> celldm,
                 fview<const double, 2> direct_vectors, fview<const double, 2> reciprocal_vectors) {
  if (z.face_vector.allocated()) errore("allocate_bz", "bz_struc is already allocated", 1);
  z.ibrav = ibrav;
  z.zone_type = zone_type;
  std::copy(celldm.begin(), celldm.end(), z.celldm.begin());
  for (int j = 1; j <= 3; ++j)
    for (int k = 1; k <= 3; ++k) {
      z.direct_vectors(k, j) = direct_vectors(k, j);
      z.reciprocal_vectors(k, j) = reciprocal_vectors(k, j);
    }
  // Has to come before the lookup, because zone_type - 1 indexes a table of sixteen entries.
  if (zone_type < 1 || zone_type > 16)
    errore("allocate_bz", "Brillouin zone type not available", 1);
  const zone_size& s = zone_sizes[zone_type - 1];
  z.nfaces = s.faces;
  z.nvertices = s.vertices;
  // Uses label_type, so set_label_type comes first; the face-centred cubic zone gets 13 labels
  // with "BI" and 6 otherwise.
  z.nletters = is_bi(z) ? s.letters_bi : s.letters;
  // Types 8 to 11 are the face- and body-centred orthorhombic zones, whose tables assume a <= b <=
  // c.
  if (zone_type >= 8 && zone_type <= 11) check_orthorombic(z);
  if (zone_type == 12) check_one_face_centerer_orthorombic(z);
  z.face_vector.allocate({fbounds(3), fbounds(z.nfaces)});
  z.vertex_faces.allocate({fbounds(3), fbounds(z.nvertices)});
  z.vertex_coord.allocate({fbounds(3), fbounds(z.nvertices)});
  z.face_vertices.allocate({fbounds(9), fbounds(z.nfaces)});
  z.letter_label.assign(static_cast<std::size_t>(z.nletters), "   ");
  z.letter_coord.allocate({fbounds(3), fbounds(z.nletters)});
}

// Releases the arrays that depend on the zone, after which allocate_bz accepts the same object
// again, since its test looks at face_vector.
void deallocate_bz(bz& z) {
  if (!z.face_vector.allocated()) errore("deallocate_bz", "bz_struc is not allocated", 1);
  z.face_vector.deallocate();
  z.vertex_faces.deallocate();
  z.vertex_coord.deallocate();
  z.face_vertices.deallocate();
  z.letter_label.clear();
  z.letter_coord.deallocate();
}

void set_label_type(bz& z, std::string_view label_type_in) {
  const std::string_view t = trim_trailing(label_type_in);
  std::string chosen;
  // The comparison is case-sensitive and ignores trailing blanks. In this code "BC" selects the
  // same tables as "SC", because is_bi is the single test made on the convention.
  if (t == "SC" || t == "BI" || t == "BC") {
    chosen = std::string(t);
  } else {
    file_units::write_formatted(6, "Label type not recognized, using default SC");
    chosen = "SC";
  }
  // Kept at a fixed width of 20 characters, padded with blanks; is_bi looks at the first two.
  chosen.resize(20, ' ');
  z.label_type = chosen;
}

void init_bz(bz& z) {
  // The origin is the first label in each zone, so the zone routines leave this position alone.
  z.letter_label[0] = "gG ";
  for (int k = 1; k <= 3; ++k) z.letter_coord(k, 1) = 0.0;
  switch (z.zone_type) {
    case 1:
      zone_sc(z);
      break;
    case 2:
      zone_fcc(z);
      break;
    case 3:
      zone_bcc(z);
      break;
    case 4:
      zone_st(z);
      break;
    case 5:
      zone_bct1(z);
      break;
    case 6:
      zone_bct2(z);
      break;
    case 7:
      zone_so(z);
      break;
    case 8:
      zone_fco1(z);
      break;
    case 9:
      zone_fco2(z);
      break;
    case 10:
      zone_fco3(z);
      break;
    case 11:
      zone_bco(z);
      break;
    case 12:
      zone_bco_base(z);
      break;
    case 13:
      zone_hex(z);
      break;
    case 14:
      zone_rhombo1(z);
      break;
    case 15:
      zone_rhombo2(z);
      break;
    case 16:
      zone_monoclinic(z);
      break;
    default:
      errore("init_bz", "Brillouin zone type not available", 1);
  }
  // Runs while the face vectors and the points are still in the same setting; the axis points are
  // then turned back together with the vertices and labels.
  find_axis_coordinates(z);
  if (z.zone_type >= 8 && z.zone_type <= 11) adjust_orthorombic(z);
  if (z.zone_type == 12) adjust_one_face_centered_orthorombic(z);
}

void find_vertices(bz& z) {
  for (int v = 1; v <= z.nvertices; ++v) {
    int found = 0;
    // Takes the first three faces, in face order, whose lists contain the vertex, and stops there
    // even if a fourth one meets at the same corner.
    for (int f = 1; f <= z.nfaces && found < 3; ++f) {
      const int n = z.face_vertices(1, f);
      for (int j = 2; j <= n + 1; ++j)
        if (z.face_vertices(j, f) == v) {
          z.vertex_faces(++found, v) = f;
          break;
        }
    }
    // Reached when a vertex number appears in fewer than three face lists, which means the face
    // table and the vertex count disagree.
    if (found < 3) errore("find_vertices", "face not found", v);
  }
}

// Relies on vertex_faces from find_vertices and on the face vectors from set_faces.
void compute_vertices(bz& z) {
  for (int v = 1; v <= z.nvertices; ++v) {
    const std::array<int, 3> faces = {z.vertex_faces(1, v), z.vertex_faces(2, v),
                                      z.vertex_faces(3, v)};
    find_intersection(faces, z.face_vector.view(), z.nfaces,
                      std::span<double, 3>(&z.vertex_coord(1, v), 3));
  }
}

void find_intersection(std::span<const int, 3> faces, fview<const double, 2> face_vector,
                       int /*nfaces*/, std::span<double, 3> point) {
  double a[9], rhs[3];  // column-major 3 x 3; row i is the face vector of face i
  for (int i = 0; i < 3; ++i) {
    const double* g = &face_vector(1, faces[i]);
    for (int k = 0; k < 3; ++k) a[i + 3 * k] = g[k];
    // Each plane gives one equation G.x = |G|^2 / 2. For three orthogonal vectors of length 1 the
    // right sides are 0.5, and the solution is the corner (0.5, 0.5, 0.5).
    rhs[i] = 0.5 * dot3(g, g);
  }
  lapack_int ipiv[3];
  // Overwrites rhs with the solution. A nonzero info arises, for example, when the three planes do
  // not meet in a single point, leaving the matrix singular.
  const lapack_int info = LAPACKE_dgesv(LAPACK_COL_MAJOR, 3, 1, a, 3, ipiv, rhs, 3);
  if (info != 0) errore("find_intersection", "problem in linear system", std::abs(info));
  for (int k = 0; k < 3; ++k) point[k] = rhs[k];
}

void inter_plane_line(std::span<const double, 3> origin, std::span<const double, 3> direction,
                      std::span<const double, 3> gvec, std::span<double, 3> point) {
  const double e = dot3(direction.data(), gvec.data());
  if (std::abs(e) < 1e-9) errore("inter_plane_line", "The line and the plane are parallel", 1);
  // Solves G.(origin + t direction) = |G|^2 / 2 for t. From the origin along (1, 0, 0) with G =
  // (1, 1, 0), t is 2 / 2 = 1 and the point is (1, 0, 0).
  const double t =
      (dot3(gvec.data(), gvec.data()) - 2.0 * dot3(origin.data(), gvec.data())) / (2.0 * e);
  for (int k = 0; k < 3; ++k) point[k] = origin[k] + t * direction[k];
}

void find_axis_coordinates(bz& z) {
  for (int axis = 1; axis <= 3; ++axis) {
    double best = 1e20;
    const std::array<double, 3> origin{0.0, 0.0, 0.0};
    std::array<double, 3> dir{0.0, 0.0, 0.0};
    dir[axis - 1] = 1.0;
    for (int f = 1; f <= z.nfaces; ++f) {
      // Such a face is parallel to the axis and would make inter_plane_line report an error.
      if (std::abs(z.face_vector(axis, f)) <= 1e-9) continue;
      std::array<double, 3> p;
      inter_plane_line(origin, dir, std::span<const double, 3>(&z.face_vector(1, f), 3), p);
      const double t = p[axis - 1];
      // The zone is the region inside all the face planes, so the nearest crossing in the positive
      // direction lies on its surface; planes on the far side give a negative t. If two faces tie,
      // the lower-numbered one is kept.
      if (t > 0.0 && t < best) {
        best = t;
        z.axis_face[axis - 1] = f;
        for (int k = 1; k <= 3; ++k) z.axis_point(k, axis) = p[k - 1];
      }
    }
  }
}

namespace {

template <class F>
void for_points(bz& z, F&& f) {
  // Passes a pointer to the first component of each point; the three components lie next to each
  // other because the first index runs fastest.
  for (int v = 1; v <= z.nvertices; ++v) f(&z.vertex_coord(1, v));
  for (int l = 1; l <= z.nletters; ++l) f(&z.letter_coord(1, l));
}

// Undoes the exchange of the first two axes. Coordinates are in units of the inverse first axis,
// and h is the old first length over the new one. For lengths 10 and 5, h = 2 and the canonical
// point (0.5, 0, 0) becomes (0, 1, 0).
void swap_xy_back(bz& z, double h) {
  for_points(z, [h](double* p) {
    std::swap(p[0], p[1]);
    for (int k = 0; k < 3; ++k) p[k] *= h;
  });
  // Both values are saved before the columns are cleared, because each one moves to the other
  // axis. Column j stays the point on axis j, with its other components zero.
  const double x_old = z.axis_point(1, 1), y_old = z.axis_point(2, 2);
  for (int k = 1; k <= 3; ++k) z.axis_point(k, 1) = z.axis_point(k, 2) = 0.0;
  z.axis_point(1, 1) = h * y_old;
  z.axis_point(2, 2) = h * x_old;
  for (int k = 1; k <= 3; ++k) z.axis_point(k, 3) *= h;
}

}  // namespace

void adjust_orthorombic(bz& z) {
  // The steps are undone in reverse: canonical_celldm swapped y and z first, so that swap is
  // reverted last. Vertices, labels and axis points are converted; face_vector, axis_face and the
  // lattice vectors stay in the canonical setting.
  if (z.swap_xy) {
    swap_xy_back(z, z.celldm[1]);
  } else if (z.cycle_xyz) {
    // After the cyclic change celldm[2] is the old first length over the new one, so it is the
    // scale factor here, as celldm[1] is for swap_xy.
    const double h = z.celldm[2];
    for_points(z, [h](double* p) {
      const double x = p[0], y = p[1], w = p[2];
      p[0] = h * w;
      p[1] = h * x;
      p[2] = h * y;
    });
    const double x_old = z.axis_point(1, 1), y_old = z.axis_point(2, 2), z_old = z.axis_point(3, 3);
    for (int j = 1; j <= 3; ++j)
      for (int k = 1; k <= 3; ++k) z.axis_point(k, j) = 0.0;
    z.axis_point(1, 1) = h * z_old;
    z.axis_point(2, 2) = h * x_old;
    z.axis_point(3, 3) = h * y_old;
  }
  if (z.swap_yz) {
    // No rescaling is needed, because exchanging the second and third axes leaves celldm[0] as it
    // is.
    for_points(z, [](double* p) { std::swap(p[1], p[2]); });
    const double x_axial = z.axis_point(1, 1), y_axial = z.axis_point(2, 2),
                 z_axial = z.axis_point(3, 3);
    for (int j = 1; j <= 3; ++j)
      for (int k = 1; k <= 3; ++k) z.axis_point(k, j) = 0.0;
    z.axis_point(1, 1) = x_axial;
    z.axis_point(2, 2) = z_axial;
    z.axis_point(3, 3) = y_axial;
  }
}

void adjust_one_face_centered_orthorombic(bz& z) {
  if (z.swap_xy) swap_xy_back(z, z.celldm[1]);
}

// Goes the opposite way to adjust_orthorombic, from the caller's axes to the canonical ones, and
// without any scaling. With swap_yz and cycle_xyz, (1, 2, 3) becomes (1, 3, 2) and then (3, 2, 1).
void adjust_orthorombic_vect(const bz& z, std::span<double, 3> v) {
  if (z.swap_yz) std::swap(v[1], v[2]);
  if (z.swap_xy) {
    std::swap(v[0], v[1]);
  } else if (z.cycle_xyz) {
    const double x = v[0];
    v[0] = v[1];
    v[1] = v[2];
    v[2] = x;
  }
}

// Searches the combinations m1 b1 + m2 b_ind with both factors from -npx to npx, keeps the
// shortest vector in each of the six directions with the shortest vectors, and returns their
// factors by increasing angle.
void find_n1n2_monoclinic(std::span<int, 6> m1_out, std::span<int, 6> m2_out, int ind,
                          const bz& z) {
  constexpr const char* routine = "find_n1n2_monoclinic";
  if (z.npx < 0) errore(routine, "Problem with nfound", 1);
  const int npx = z.npx;
  struct entry {
    int m1, m2;
    double len, angle;
  };
  std::array<entry, 6> held{};
  int nfound = 0;
  double longest = 0.0;
  auto recompute = [&] {
    longest = 0.0;
    for (int i = 0; i < nfound; ++i) longest = std::max(longest, held[i].len);
  };
  for (int m1 = -npx; m1 <= npx; ++m1)
    for (int m2 = -npx; m2 <= npx; ++m2) {
      if (m1 == 0 && m2 == 0) continue;
      double g[3];
      for (int k = 1; k <= 3; ++k)
        g[k - 1] = m1 * z.reciprocal_vectors(k, 1) + m2 * z.reciprocal_vectors(k, ind);
      const double len = std::sqrt(dot3(g, g));
      // The clamp keeps a ratio that rounding pushed just past 1 from giving NaN. acos covers 0 to
      // pi, so the line below maps vectors with a negative second component to the range from pi
      // to 2 pi.
      double theta = std::acos(std::clamp(g[0] / len, -1.0, 1.0));
      if (g[ind - 1] < 0.0) theta = 2.0 * std::numbers::pi - theta;
      bool same = false;
      for (int i = 0; i < nfound; ++i)
        if (std::abs(held[i].angle - theta) < 1e-7) {
          same = true;
          if (held[i].len > len) held[i] = {m1, m2, len, theta};
        }
      if (same) {
        // A replacement may have shortened the longest entry, and a stale value would let the
        // exact comparison with `longest` below find no match.
        recompute();
        continue;
      }
      if (nfound < 6) {
        held[nfound++] = {m1, m2, len, theta};
        longest = std::max(longest, len);
      } else if (len < longest) {
        int isub = -1;
        // Exact equality is sound here because `longest` is a copy of one of the stored lengths.
        // On a tie the first such entry is replaced.
        for (int i = 0; i < 6; ++i)
          if (held[i].len == longest) {
            isub = i;
            break;
          }
        if (isub < 0) errore(routine, "Problem with isub", 1);
        held[isub] = {m1, m2, len, theta};
        recompute();
      }
    }
  if (nfound != 6) errore(routine, "Problem with nfound", 1);
  // A direction at the edge of the range may have a shorter multiple beyond it.
  for (const entry& e : held)
    if (e.m1 == npx || e.m2 == npx) errore(routine, "Difficult monoclinic cell, double npx", 1);
  farray<double, 1> angle(6);
  farray<int, 1> order(6);
  for (int i = 1; i <= 6; ++i) angle(i) = held[i - 1].angle;
  order(1) = 0;
  hpsort(6, angle.view(), order.view());
  for (int i = 1; i <= 6; ++i) {
    // order(i) is the position, counted from 1, that the i-th smallest angle had in `held`.
    m1_out[i - 1] = held[order(i) - 1].m1;
    m2_out[i - 1] = held[order(i) - 1].m2;
  }
}

void find_letter_coordinate(const bz& z, std::string_view letter, std::span<double, 3> xk) {
  std::string l(letter.substr(0, std::min<std::size_t>(3, letter.size())));
  l.resize(3, ' ');
  for (int i = 1; i <= z.nletters; ++i) {
    const std::string& s = z.letter_label[i - 1];
    // Stored labels have three characters, and a leading blank may be left out: "X" is padded to
    // "X  " and matches " X ". Labels beginning with 'g' need the full form, so "gG" finds the
    // origin while "G" finds " G ", a different point that some "BI" tables contain.
    if ((l.compare(0, 2, s, 1, 2) == 0 && s[0] != 'g') || l == s) {
      for (int k = 1; k <= 3; ++k) xk[k - 1] = z.letter_coord(k, i);
      return;
    }
  }
  errore("find_letter_coordinate", "Letter not recognized " + std::string(trim_trailing(letter)),
         1);
}

void transform_label_coord(int ibrav, std::span<const double, 6> celldm, fview<double, 2> xk,
                           const std::vector<std::string>& letter,
                           const std::vector<int>& label_list, int nks, int /*npk*/,
                           std::string_view k_points, std::string_view point_label_type) {
  int zone_type = 0;
  find_bz_type(ibrav, celldm, zone_type);
  std::array<double, 6> c;
  // A local copy, since celldm comes in as a read-only view; the lengths below are still divided
  // by the caller's celldm[0].
  std::copy(celldm.begin(), celldm.end(), c.begin());
  std::array<double, 3> a1, a2, a3;
  double omega = 0.0;
  cell_base::latgen(ibrav, c, a1, a2, a3, omega);
  farray<double, 2> at(3, 3), bg(3, 3);
  for (int k = 1; k <= 3; ++k) {
    at(k, 1) = a1[k - 1] / celldm[0];
    at(k, 2) = a2[k - 1] / celldm[0];
    at(k, 3) = a3[k - 1] / celldm[0];
  }
  recips(std::span<const double, 3>(&at(1, 1), 3), std::span<const double, 3>(&at(1, 2), 3),
         std::span<const double, 3>(&at(1, 3), 3), std::span<double, 3>(&bg(1, 1), 3),
         std::span<double, 3>(&bg(1, 2), 3), std::span<double, 3>(&bg(1, 3), 3));
  bz z;
  // Comes before allocate_bz, which reads the convention to size the label arrays.
  set_label_type(z, point_label_type);
  allocate_bz(ibrav, zone_type, z, celldm, at.view(), bg.view());
  init_bz(z);
  // Any other value leaves the coordinates Cartesian, in units of the inverse of celldm[0].
  const bool crystal = trim_trailing(k_points) == "crystal";
  for (int i = 0; i < nks; ++i) {
    std::array<double, 3> p;
    find_letter_coordinate(z, letter[static_cast<std::size_t>(i)], p);
    // `at` holds the lattice vectors in the caller's axis order, which fits the point because
    // init_bz has already turned the labels back from the canonical setting.
    if (crystal) cryst_to_cart(1, p.data(), at.view(), -1);
    // label_list gives the column of xk, counted from 1, for each label; columns not listed keep
    // their values, and nothing is written when nks is 0.
    for (int k = 1; k <= 3; ++k) xk(k, label_list[static_cast<std::size_t>(i)]) = p[k - 1];
  }
  deallocate_bz(z);
}

}  // namespace sorvane::bz_form
