/*
 * Builds the table nlmchi, which labels each atomic orbital with its atom, wavefunction or channel
 * number, l, m, position in its group and j, and counts the orbitals on the way. Orbitals of one
 * group get consecutive indices, and the density-of-states writers rely on that when they step
 * through a group.
 */
#include "postproc/projections.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::projections {

void refuse_allocated(bool allocated, const char* name) {
  if (allocated)
    errore("projections",
           std::string("Attempting to allocate already allocated variable '") + name + "'", 1);
}

void fill_nlmchi(int natomwfc, int& nwfc, int& lmax_wfc) {
  namespace ncm = noncollin_module;
  refuse_allocated(nlmchi.allocated(), "nlmchi");
  nlmchi = farray<wfc_label, 1>(std::max(natomwfc, 0));
  nwfc = 0;
  lmax_wfc = 0;
  // A label past the expected count is counted but not stored: the count check below stops.
  const auto append = [&](const wfc_label& w) {
    ++nwfc;
    if (nwfc <= natomwfc) nlmchi(nwfc) = w;
  };
  // Tells whether the state l, j, m has a spin component above round-off. The callers start m at
  // -l-1 because j = l + 1/2 has 2l + 2 states.
  const auto spinor_nonzero = [](int l, double j, int m) {
    return std::abs(spin_orbit::spinor(l, j, m, 1)) > 1e-8 ||
           std::abs(spin_orbit::spinor(l, j, m, 2)) > 1e-8;
  };
  for (int na = 1; na <= ions_base::nat; ++na) {
    const auto& upf = uspp_param::upf(ions_base::ityp(na));
    int channel = 0;
    for (int n = 1; n <= upf.number_of_wfc; ++n) {
      // A negative occupation leaves the wavefunction out, and out of lmax_wfc too.
      if (upf.oc(n) < 0.0) continue;
      const int l = upf.lchi(n);
      lmax_wfc = std::max(lmax_wfc, l);
      if (!ncm::lspinorb) {
        for (int m = 1; m <= 2 * l + 1; ++m) append({na, n, l, m, m, 0.0});
        if (ncm::noncolin)
          for (int m = 1; m <= 2 * l + 1; ++m) append({na, n, l, m, 2 * l + 1 + m, 0.0});
      } else if (!upf.has_so) {
        for (const double j : {l - 0.5, l + 0.5}) {
          // For l = 0 only j = 0.5 remains, since j cannot be negative; l = 1 gives two channels,
          // j = 0.5 and j = 1.5.
          if (j <= 0.0) continue;
          ++channel;
          int ind = 0;
          for (int m = -l - 1; m <= l; ++m)
            if (spinor_nonzero(l, j, m)) append({na, channel, l, m, ++ind, j});
        }
      } else {
        const double j = upf.jchi(n);
        int ind = 0;
        for (int m = -l - 1; m <= l; ++m)
          if (spinor_nonzero(l, j, m)) append({na, n, l, m, ++ind, j});
      }
    }
  }
  if (lmax_wfc > 3) errore("fill_nlmchi", "l > 3 not yet implemented", 1);
  if (nwfc != natomwfc) errore("fill_nlmchi", "wrong # of atomic wfcs", 1);
}

}  // namespace sorvane::projections
