// Exact exchange with Wannier orbitals (module exx_module): the parameters, the sphere point
// lists on which every pair potential is solved, the stencil and multipole tables, and the
// distribution of the orbitals over the tasks of the image. Built once by exx_initialize, freed
// by exx_finalize. The solver is in exx_poisson.hpp, the pair list and the sphere geometry in
// exx_pair_list.hpp. Lengths in bohr.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::exx_module {

inline constexpr int lmax = 6;  // angular momentum of the multipole expansion
inline constexpr int nord = 3;  // half-width of the finite-difference stencil

using mat3 = std::array<std::array<double, 3>, 3>;  // m[row][column]

// The input radii and tolerances (namelist wannier), copied by exx_initialize.
struct exx_parameters {
  int exx_neigh = 60;
  double exx_dis_cutoff = 8.0;
  double exx_poisson_eps = 1.0e-6;
  double exx_ps_rcut_self = 6.0, exx_ps_rcut_pair = 5.0;
  double exx_me_rcut_self = 10.0, exx_me_rcut_pair = 7.0;
};

inline exx_parameters params;
inline double exx_fraction = 0.0;
inline int n_exx = 0;  // exact-exchange steps done
inline int exx_nr1 = 0, exx_nr2 = 0, exx_nr3 = 0;
inline int np_ps_self = 0, np_me_self = 0, np_ps_pair = 0, np_me_pair = 0;
inline mat3 exx_cell{};  // columns are the cell vectors
// The cell of the input (bohr, columns the cell vectors), kept by the set-up of the grids
// before a restart replaces the cell: a variable-cell run builds its spheres from it.
inline mat3 exx_cell_input{};

// Sphere point lists (np_me_self points, the pair Poisson sphere first, then the self Poisson
// sphere, the pair expansion sphere and the self expansion sphere).
inline farray<int, 3> sp_of_grid;           // (nr1, nr2, nr3) sphere point number, 0 outside
inline farray<int, 3> grid_of_ijk;          // (nr1, nr2, nr3) running number, first index fastest
inline farray<int, 2> sp_ijk;               // (3, np_me_self) grid indices of each sphere point
inline farray<double, 1> sp_x, sp_y, sp_z;  // Cartesian offsets from the cell centre
inline farray<double, 1> sp_s1, sp_s2, sp_s3;  // the same in fractions of the cell vectors

inline farray<double, 2> clm;           // (0..6, 0..6) (l - m)!/(l + m)!
inline farray<double, 2> coe_1st_derv;  // (-3..3, 3) first-derivative weights / grid step
inline farray<double, 3> coeke;         // (-3..3, 3, 3) the stencil of -lap/(4 pi)
inline farray<double, 2> exx_potential;
inline mat3 exx_dexx_dh{};  // d E_x / d h of the last exact-exchange step (Hartree/bohr)

// Distribution of the orbitals over the tasks.
inline int nproc_per_state = 1, max_my_nbsp = 0;
inline std::vector<int> my_nxyz, my_nbsp;            // (tasks)
inline farray<int, 2> index_my_nbsp;                 // (max_my_nbsp, tasks)
inline std::vector<int> rk_of_obtl, lindex_of_obtl;  // (nbsp) rank from 0, position from 1

// The facts of the run that decide whether exact exchange can be laid out on it.
struct exx_layout {
  int nbsp = 0;        // electronic states
  int nproc = 1;       // tasks of the image
  int nr3 = 0;         // third size of the dense grid
  int ntg = 1;         // task groups of the smooth-grid FFT
  int nnr_smooth = 0;  // local real-space size of the smooth grid
  int la_n = 0;        // size of the distributed matrix (the smaller spin with two)
  int ndiag = 0;       // -ndiag of the command line, 0 when not given
  bool nscf = false;   // the non-self-consistent exact-exchange run
};

// clm(l, m) = (l - m)!/(l + m)! for 0 <= m <= l <= min(lmax, 9); clm is made (0..lmax)^2.
void setclm(int lmax_, farray<double, 2>& clm_);

// Stops through errore ("exx_module", code 1) on radii that are not nested, on a Poisson
// tolerance outside (0, 1), and on a layout of tasks, states and task groups that the orbital
// distribution cannot serve; prints the suggestion lines of a task-group layout first.
void check_radii(const exx_parameters& p);
void check_layout(const exx_layout& l);

// Counts the grid points of the cell within rcut_ps and within rcut_me of the cell centre
// (exx_cell, exx_nr1..3).
void getnpinsp(double rcut_ps, double rcut_me, int& np_ps, int& np_me);

// Builds the sphere point lists from exx_cell, the grid sizes, the radii of params and the
// counts np_*; a shell of the wrong size stops the run ("STOP in exx_setup"). Then checks that
// every stencil neighbour of a Poisson-sphere point is a point of the matching expansion sphere
// and that the cell is wide enough for the self Poisson sphere and its stencil.
void exx_setup();

// The orbital distribution of nbsp states over planes.size() tasks, planes[p] the smooth-grid
// planes of task p; fills nproc_per_state .. lindex_of_obtl.
void distribute_orbitals(int nbsp, int nr1, int nr2, std::span<const int> planes);

// The whole set-up of a hybrid Wannier run (report, checks, tables, distribution).
void exx_initialize();
// Frees every array of the module; arrays not allocated are skipped.
void exx_finalize();

// d E / d h of one pair potential: np sphere points summed, centre the grid indices of the
// sphere centre (sftv), v on the sphere points (and their stencil neighbours), ha, hb, hc the
// grid steps, rho the pair density on the np points, ainv the inverse cell.
mat3 exx_energy_cell_derivative(int np, std::array<int, 3> centre, std::span<const double> v,
                                double ha, double hb, double hc, std::span<const double> rho,
                                const mat3& ainv);

// The sphere point number of grid point (i, j, k), each index folded once into 1..nr.
int sphere_point_at(int i, int j, int k);

}  // namespace sorvane::exx_module
