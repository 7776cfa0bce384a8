// Symmetrization of per-atom scalars, vectors and tensors, of a single tensor and of an axial
// vector over the nsym crystal operations of symm_base, and tensor changes between Cartesian
// and crystal axes (at and bg of cell_base).
//
// Crystal components of a Cartesian vector v are c(i) = a_i . v; of a tensor M, C = at^T M at;
// back, M = bg C bg^T. Operation k maps c to S_k c and C to S_k C S_k^T (S_k = s(:,:,k)).
// Per-atom arrays have the atom last. With nsym = 1 nothing changes (the third-rank members
// still convert from crystal to Cartesian axes).
#pragma once

#include "platform/farray.hpp"

namespace sorvane::symme {

void symscalar(int nat, fview<double, 1> scalar);
// Forces and other polar per-atom vectors (3, nat), Cartesian.
void symvector(int nat, fview<double, 2> vect);
// Per-atom tensors (3, 3, nat), Cartesian.
void symtensor(int nat, fview<double, 3> tens);
// One tensor (3, 3), Cartesian, such as the stress.
void symmatrix(fview<double, 2> matr);
// One third-rank tensor (3, 3, 3): in crystal axes, out Cartesian.
void symmatrix3(fview<double, 3> mat3);
// Per-atom third-rank tensors (3, 3, 3, nat): in crystal axes, out Cartesian.
void symtensor3(int nat, fview<double, 4> tens3);
// An axial vector odd under time reversal, such as a total magnetization (3), Cartesian.
void symv(fview<double, 1> vect);

void crys_to_cart(fview<double, 2> matr);
void cart_to_crys(fview<double, 2> matr);
void crys_to_cart_mat3(fview<double, 3> mat3);

}  // namespace sorvane::symme
