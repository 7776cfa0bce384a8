// Prototypes of the BLACS and ScaLAPACK routines the suite calls (the libraries ship no C
// header). Contexts are the Fortran interface's integers: a system context is the Fortran
// handle of an MPI communicator (MPI_Comm_c2f). Character arguments carry their hidden length.
#pragma once

#include <cstddef>
#include <string>

extern "C" {
void blacs_get_(const int* icontxt, const int* what, int* val);
void blacs_gridinit_(int* icontxt, const char* layout, const int* nprow, const int* npcol,
                     std::size_t layout_len);
void blacs_gridmap_(int* icontxt, const int* usermap, const int* ldumap, const int* nprow,
                    const int* npcol);
void blacs_gridinfo_(const int* icontxt, int* nprow, int* npcol, int* myrow, int* mycol);
void blacs_gridexit_(const int* icontxt);
int blacs_pnum_(const int* icontxt, const int* prow, const int* pcol);
}

namespace sorvane::blacs {

// blacs_get query: the system context behind a BLACS context.
inline constexpr int what_system_context = 10;

struct grid_info {
  int nprow = -1, npcol = -1, myrow = -1, mycol = -1;  // all -1 outside the grid
};

inline int blacs_get(int context, int what) {
  int val = -1;
  blacs_get_(&context, &what, &val);
  return val;
}
// Turns the system context `context` into a BLACS grid of nprow x npcol in `order` ("Row").
inline void blacs_gridinit(int& context, const char* order, int nprow, int npcol) {
  blacs_gridinit_(&context, order, &nprow, &npcol, std::char_traits<char>::length(order));
}
// `map` is column-major with leading dimension ldmap: map(i, j) is the system process number
// at grid row i, column j. Processes absent from the map get context -1.
inline void blacs_gridmap(int& context, const int* map, int ldmap, int nprow, int npcol) {
  blacs_gridmap_(&context, map, &ldmap, &nprow, &npcol);
}
inline grid_info blacs_gridinfo(int context) {
  grid_info g;
  blacs_gridinfo_(&context, &g.nprow, &g.npcol, &g.myrow, &g.mycol);
  return g;
}
inline void blacs_gridexit(int context) { blacs_gridexit_(&context); }
inline int blacs_pnum(int context, int prow, int pcol) {
  return blacs_pnum_(&context, &prow, &pcol);
}

}  // namespace sorvane::blacs
