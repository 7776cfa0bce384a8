// The pairs of nearby Wannier orbitals whose exchange is computed, and the periodic geometry of
// a pair: minimum-image distance and midpoint, the integer shift that moves the sphere point
// list of exx_module.hpp onto a point of the cell, and the gather of an orbital onto a sphere.
// Lengths in bohr.
#pragma once

#include <array>
#include <complex>
#include <span>
#include <vector>

#include "md/exx/exx_module.hpp"
#include "platform/farray.hpp"

namespace sorvane::exx_pair_list {

using vec3 = std::array<double, 3>;
using mat3 = exx_module::mat3;
using shift3 = std::array<int, 3>;

// What the pair list is built from.
struct pair_input {
  int nbsp = 0;
  int nspin = 1;
  int first_down = 0;  // first state (from 1) of the second spin
  int nproc = 1;       // tasks of the image
  int exx_neigh = 60;
  double exx_dis_cutoff = 8.0;
  mat3 h{}, ainv{};  // cell matrix (columns the vectors) and its inverse
};

// The unique pair table: overlap(k, i) the k-th partner of state (or copy) i, nj(i) its count.
struct pair_table {
  farray<int, 2> overlap;  // (exx_neigh/2, n)
  std::vector<int> nj;     // (n)
  int nj_max = 0;
  int nj_min = 0;
  double nj_avg = 0.0;
};

// The minimum-image difference a - b (fractions reduced to the nearest integer, halves away
// from zero).
vec3 minimum_image(const vec3& a, const vec3& b, const mat3& h, const mat3& ainv);
double get_pair_dist(const vec3& a, const vec3& b, const mat3& h, const mat3& ainv);
vec3 getmiddlewc(const vec3& a, const vec3& b, const mat3& h, const mat3& ainv);
shift3 getsftv(int nr1, int nr2, int nr3, const mat3& ainv, const vec3& x);

// The grid point (running number) of sphere point q moved by sftv (exx_module tables).
int l2goff(int q, const shift3& sftv);
// g(q) = f(l2goff(q, sftv)) for q = 1..np.
void getpsil(int np, std::span<const double> f, std::span<double> g, const shift3& sftv);

// The dot product of the first n values of a and b. Nothing in the program calls it.
double vvprod(int n, std::span<const double> a, std::span<const double> b);
// rho(i) = a(i) b(i) f for i = 1..n, and its first m values copied into rho_m (m <= n). Nothing
// in the program calls it.
void getrhol(int n, int m, std::span<const double> a, std::span<const double> b,
             std::span<double> rho, std::span<double> rho_m, double f);

// The pair table of the centres wc (3 x nbsp, folded into the cell); prints
// "nj_max nj_min nj_avg :" on the I/O process. Stops through errore on too many neighbours, an
// inconsistent table, or pairs left over after the exx_neigh/2 passes.
pair_table exx_index_pair(const pair_input& in, std::span<const vec3> wc);

// The nst states of c (plane waves of this process x nst) in real space on the whole dense grid,
// the states of this task (exx_module::index_my_nbsp) in the columns of psi (nnrtot x
// my_nbsp(me)), two states per transform. With more tasks than states every task receives the
// state of its copy (state_of_copy), the transforms taking 2 x ntg states at a time with task
// groups. Collective over the image.
void exx_psi(fview<const std::complex<double>, 2> c, farray<double, 2>& psi, int nst);

// The state (from 1) that task p (from 0) holds when tasks outnumber the nst states.
int state_of_copy(int p, int nst);

// The z planes of the smooth grid that process p (from 0) holds after a wave transform: those of
// its task group with task groups, its own without. first counts the planes before them.
struct wave_slab {
  int first = 0, planes = 0;
};
wave_slab wave_slab_of(int p);

// With the wave transforms taking 2 x ntg states at a time: the number of task groups (1
// without), and the slot (0..ntg-1, the pair of bands) of the band pass that process p
// transforms.
int wave_groups();
int wave_slot(int p);

}  // namespace sorvane::exx_pair_list
