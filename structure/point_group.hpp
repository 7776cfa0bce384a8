// Point-group identification and the geometry of single operations.
//
// Operations are Cartesian orthogonal 3x3 matrices s(i, j) (row i, column j) acting on column
// vectors, as symm_base::s_cart. Everything compares with the absolute tolerance 1e-7 (angles in
// degrees). Group codes 1..32 (C_1 .. O_h) and operation types 1..6 are those of find_group and
// tipo_sym below; the class and double-group routines use them.
//
// Axis sign convention of versor and angle_rot: a direction is taken with positive z; with z = 0,
// positive y; with both 0, positive x.
#pragma once

#include <array>
#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

inline constexpr int n_point_groups = 32;

// The 11-character label of a group code, e.g. "O_h (m-3m) ".
std::string group_name(int code);
// The code of the centrosymmetric group of its Laue class.
int laue_class(int code);
// Whether the group has complex irreducible representations.
bool is_complex(int code);

// The point group of nrot operations smat(3, 3, nrot): its label and code.
void find_group(int nrot, fview<const double, 3> smat, std::string& gname, int& code_group);

// 1 identity, 2 inversion, 3 proper rotation other than 180 degrees, 4 rotation by 180 degrees,
// 5 mirror, 6 improper rotation other than inversion and mirrors.
int tipo_sym(fview<const double, 2> s);

// Rotation angle in degrees, in [0, 360), of a proper rotation about its oriented axis.
double angle_rot(fview<const double, 2> s);
// The same for an improper rotation: (angle_rot(-s) + 180) modulo 360.
double angle_rot_s(fview<const double, 2> s);

// Unit axis of a proper or improper rotation (types 3, 4, 6).
std::array<double, 3> versor(fview<const double, 2> s);
// Unit normal of a mirror.
std::array<double, 3> mirror_axis(fview<const double, 2> s);

// Whether ax lies along Cartesian axis iflag (1, 2 or 3).
bool is_axis(std::span<const double, 3> ax, int iflag);
// Code 1..13 of the direction of a two-fold axis: x, y, z, (0,1,1), (0,1,-1), (1,0,1), (1,0,-1),
// (1,1,0), (1,-1,0), (1,sqrt3,0), (-1,sqrt3,0), (sqrt3,1,0), (-sqrt3,1,0), up to sign.
int which_c2(std::span<const double, 3> ax);
// Roles 1..3 (principal, primed, double-primed) of the axes of a D_2-type group given the direction
// codes iax and ibx of two of them and icx (unused) of the third.
std::array<int, 3> is_d2(int iax, int ibx, int icx);
// Whether the two-fold axis iax and the mirror normals ibx, icx form a standard C_2v setting (ibx
// the normal of "s_v").
bool is_c2v(int iax, int ibx, int icx);

// Whether every entry of a - b lies within 1e-7 of zero.
bool compare_mat(fview<const double, 2> a, fview<const double, 2> b);
// c = a b a^T.
void coniug_mat(fview<const double, 2> a, fview<const double, 2> b, fview<double, 2> c);

// Whether |a x b|^2 < 1e-6 (not normalized: a zero vector counts as parallel).
bool is_parallel(std::span<const double, 3> a, std::span<const double, 3> b);
// Angle in degrees between two vectors.
double angle_vectors(std::span<const double, 3> a, std::span<const double, 3> b);

}  // namespace sorvane
