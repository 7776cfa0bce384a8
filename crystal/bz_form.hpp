// The first Brillouin zone of a Bravais lattice as a convex polyhedron: its faces (each held as
// the reciprocal-lattice vector G whose bisecting plane k.G = |G|^2/2 carries it), its vertices,
// the points where the coordinate axes leave it, and its labelled special points, so that the
// vertices of a k path can be given by letters.
//
// All coordinates are Cartesian in units of 2 pi / celldm(1). The orthorhombic zones (types 8 to
// 12) are built with the cell edges in a canonical order (shortest first) and the vertices,
// axis points and special points are mapped back to the input axes at the end; the lattice,
// face vectors and axis faces of the record stay in the canonical setting.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::bz_form {

// One zone. A fresh record owns no arrays; allocate_bz sizes it, init_bz fills it.
struct bz {
  int zone_type = 0;
  int nfaces = 0;
  int nvertices = 0;
  farray<double, 2> face_vector;   // 3 x nfaces
  farray<double, 2> vertex_coord;  // 3 x nvertices
  farray<int, 2> vertex_faces;     // 3 x nvertices: the three faces that define each vertex
  farray<int, 2> face_vertices;    // 9 x nfaces: count, then the vertices in order around
  std::array<int, 3> axis_face{};  // face through which +x, +y, +z leave the zone
  farray<double, 2> axis_point = farray<double, 2>(3, 3);  // column i: where axis i leaves
  int nletters = 0;
  std::vector<std::string> letter_label;          // nletters labels of three characters
  farray<double, 2> letter_coord;                 // 3 x nletters
  std::string label_type = std::string(20, ' ');  // "SC", "BI" or "BC", blank-padded
  int npx = 8;  // half-width of the first integer range of the monoclinic face search
  int ibrav = 0;
  std::array<double, 6> celldm{};
  double omega = 0.0;
  farray<double, 2> direct_vectors = farray<double, 2>(3, 3);      // columns, units of celldm(1)
  farray<double, 2> reciprocal_vectors = farray<double, 2>(3, 3);  // columns, units of 2 pi/a
  bool swap_xy = false;
  bool swap_yz = false;
  bool cycle_xyz = false;
};

// Zone type 1..16 of a lattice. Fatal for ibrav 13 and 14 ("This ibrav is not supported") and
// for every lattice without a zone ("Wrong ibrav").
void find_bz_type(int ibrav, std::span<const double, 6> celldm, int& zone_type);

// Stores the lattice, sizes the record by zone type and label convention (set_label_type
// first), puts the orthorhombic types into the canonical setting and allocates the arrays.
void allocate_bz(int ibrav, int zone_type, bz& bz_struc, std::span<const double, 6> celldm,
                 fview<const double, 2> direct_vectors, fview<const double, 2> reciprocal_vectors);
void deallocate_bz(bz& bz_struc);

// Faces, vertices, labelled points and axis points of a sized record.
void init_bz(bz& bz_struc);

// The label convention: "SC", "BI" or "BC" (trailing blanks ignored); anything else prints
// "Label type not recognized, using default SC" and gives "SC".
void set_label_type(bz& bz_struc, std::string_view label_type_in);

// Coordinates of the labelled point matching letter (three characters); fatal when none does.
void find_letter_coordinate(const bz& bz_struc, std::string_view letter, std::span<double, 3> xk);

// Shortest-first order of the three orthorhombic edges a, b a, c a (see the .cpp).
void canonical_celldm(std::span<const double, 6> celldm_in, std::span<double, 6> celldm_out,
                      bool& swap_xy, bool& swap_yz, bool& cycle_xyz);
void check_orthorombic(bz& bz_struc);
void check_one_face_centerer_orthorombic(bz& bz_struc);
void direct_and_reciprocal_lattice(bz& bz_struc);

void find_vertices(bz& bz_struc);
void compute_vertices(bz& bz_struc);
// The point common to the bisecting planes of the three faces.
void find_intersection(std::span<const int, 3> faces, fview<const double, 2> face_vector,
                       int nfaces, std::span<double, 3> point);
// Where origin + t direction meets the bisecting plane of gvec.
void inter_plane_line(std::span<const double, 3> origin, std::span<const double, 3> direction,
                      std::span<const double, 3> gvec, std::span<double, 3> point);
void find_axis_coordinates(bz& bz_struc);
void adjust_orthorombic(bz& bz_struc);
void adjust_one_face_centered_orthorombic(bz& bz_struc);
// Permutes one vector from the input axes to the canonical ones (no scaling).
void adjust_orthorombic_vect(const bz& bz_struc, std::span<double, 3> vect);

// The six side faces of a monoclinic zone, G = m1 b1 + m2 b_ind (ind 2 for ibrav 12, 3 for
// -12), sorted by angle. The integer range starts at +-npx and is doubled until no shortest
// direction needs its end.
void find_n1n2_monoclinic(std::span<int, 6> m1, std::span<int, 6> m2, int ind, const bz& bz_struc);

// Overwrites the columns label_list(1..nks) of xk (3 x npk) with the coordinates of the labels
// letter(1..nks) in the zone of the lattice; k_points "crystal" gives crystal coordinates,
// anything else Cartesian ones in units of 2 pi / celldm(1).
void transform_label_coord(int ibrav, std::span<const double, 6> celldm, fview<double, 2> xk,
                           const std::vector<std::string>& letter,
                           const std::vector<int>& label_list, int nks, int npk,
                           std::string_view k_points, std::string_view point_label_type);

}  // namespace sorvane::bz_form
