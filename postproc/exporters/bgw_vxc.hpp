// The exchange-correlation matrix elements <n|V_xc|m> of exportria (the text file vxc, eV):
// for a diagonal band range and, optionally, all pairs of an off-diagonal range, at every k
// point. 'r' integrates on the dense real-space grid, 'g' applies the potential in real space
// and takes the products in the plane-wave basis (with the exact exchange of a hybrid run).
#pragma once

#include <string>
#include <string_view>

namespace sorvane::bgw {

// Narrows a band range to 1..nbnd: fatal (routine, "<which>_nmin > <which>_nmax", code nmin)
// when nmin >= 1 exceeds nmax; nmin below 1 becomes 1; nmax above nbnd becomes nbnd with the
// warning line "WARNING: resetting <which>_nmax to max number of bands" (I/O process), so a
// range that begins above the bands comes out empty. Returns the number of bands in the range
// (0 when empty).
int narrow_band_range(std::string_view routine, std::string_view which, int& nmin, int& nmax,
                      int nbnd);

// Writes the file at path (I/O process); collective. variant 'r' or 'g'; the four range
// values are narrowed in place. Fatal (code 1) when both ranges are empty: no file to write.
// zero_rho_core clears the run's core charge first (for good). In a hybrid run whose exact
// exchange is active, 'g' adds the exchange operator (built here on the saved bands) to V_xc;
// 'r' gives the semilocal part alone.
void write_vxc(const std::string& path, char variant, int& diag_nmin, int& diag_nmax,
               int& offdiag_nmin, int& offdiag_nmax, bool zero_rho_core);

}  // namespace sorvane::bgw
