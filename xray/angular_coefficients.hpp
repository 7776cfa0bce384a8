// Angular coefficients of the transition operators: Clebsch-Gordan coefficients of integer and
// half-integer momenta (Condon-Shortley phase) and Gaunt integrals of complex spherical harmonics.
#pragma once

namespace sorvane::coef_cg {

// <j1 m1 j2 m2 | j m> for integer or half-integer arguments; 0 outside the selection rules
// (m1 + m2 = m, the triangle, |m| <= j, 2(j1 + j2 + j) even).
double clebschg(double j1, double j2, double j, double m1, double m2, double m);

}  // namespace sorvane::coef_cg

namespace sorvane::coef_gaunt {

// <l m l' m' | L M> for integer momenta by the Racah sum, rescaled so large momenta do not
// overflow.
double cgc(int l, int m, int lp, int mp, int ll, int mm);

// The integral of Y*_{l1 m1} Y_{l2 m2} Y_{l3 m3} over the sphere; 0 unless m2 + m3 = m1,
// l1 + l2 + l3 is even and |l2 - l3| <= l1 <= l2 + l3.
double gaunt(int l1, int m1, int l2, int m2, int l3, int m3);

// sum over L, M of gaunt(l2, m2, l1, m1, L, M) gaunt(l4, m4, l3, m3, L, M), L from
// max(|l1 - l2|, |l3 - l4|) to min(l1 + l2, l3 + l4) in steps of 2.
double gaunt4y(int l1, int m1, int l2, int m2, int l3, int m3, int l4, int m4);

}  // namespace sorvane::coef_gaunt
