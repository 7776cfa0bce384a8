/*
 * Sets up and releases the module-level state of a Wannier run. wannier_init stores the options
 * and, when there is a plot list, checks it before allocating iplot; deallocate_wannier_base
 * undoes that and also drops the grid tables. The work arrays of wannier_module have their own
 * allocate and free pair, independent of the first.
 */
#include "md/wannier/wannier_base.hpp"

#include <algorithm>
#include <string>

#include "md/wannier/wannier_grids.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::wannier_base {

void wannier_init(const wannier_options& o, std::span<const int> plot_list,
                  std::string_view restart_mode, int nbsp) {
  options = o;
  if (o.calwf == 1 && o.nwf == 0)
    errore("wannier_init ", "when calwf = 1, nwf must be larger that 0", 1);
  // Mode 5 writes the state iplot(1).
  if (o.calwf == 5 && o.nwf <= 0)
    errore("wannier_init ", "when calwf = 5, nwf must be larger than 0", 1);
  if (o.nwf > 0) {
    if (static_cast<long>(plot_list.size()) < o.nwf)
      errore("wannier_init ", "fewer plot entries than nwf", 1);
    // A second set-up with a plot list needs deallocate_wannier_base in between.
    if (iplot.allocated()) errore("wannier_init ", "iplot already allocated", 1);
    // Mode 1 reads every entry of the list as a state, mode 5 the first; the others none.
    const int read = o.calwf == 1 ? o.nwf : o.calwf == 5 ? 1 : 0;
    for (int i = 0; i < read; ++i)
      if (plot_list[i] < 1 || plot_list[i] > nbsp)
        errore("wannier_init ",
               "plot entry " + std::to_string(plot_list[i]) + " is not a state (1.." +
                   std::to_string(nbsp) + ")",
               1);
    iplot.allocate(o.nwf);
    // Entries past nwf in plot_list are ignored; iplot counts from 1, plot_list from 0.
    for (int i = 1; i <= o.nwf; ++i) iplot(i) = plot_list[i - 1];
    // Mode 1 writes state i of the list on unit wffort + i - 1.
    if (o.calwf == 1)
      for (int i = 1; i <= o.nwf; ++i) {
        // Summed as long so that a large wffort cannot overflow. With wffort = 20 and nwf = 5 the
        // units are 20 to 24, and i = 5 stops the run because 24 is reserved.
        const long u = long(o.wffort) + i - 1;
        if (u < 7 || std::ranges::find(reserved_units, u) != std::end(reserved_units))
          errore("wannier_init ",
                 "density file unit " + std::to_string(u) + " (wffort + " + std::to_string(i - 1) +
                     ") is a unit the run uses itself",
                 1);
      }
  }
  // Trailing blanks are removed first, so a padded restart mode still matches.
  if (trim_trailing(restart_mode) == "from_scratch" && o.wf_efield)
    errore("wannier_init", "electric field not allowed when starting from scratch", 1);
}

// The test matters because iplot has no storage after a run without a plot list.
void deallocate_wannier_base() {
  if (iplot.allocated()) iplot.deallocate();
  deallocate_wannier_grids();
}

}  // namespace sorvane::wannier_base

namespace sorvane::wannier_module {

// One array still allocated is enough to stop, so the three are replaced together or not at all.
void allocate_wannier(int n, int ns, int ng) {
  if (utwf.allocated() || wfc.allocated() || rhogdum.allocated())
    errore(" allocate_wannier ", " arrays already allocated ", 1);
  const int nn = std::max(n, 0);
  utwf.allocate(nn, nn);
  wfc.allocate(3, nn);
  rhogdum.allocate(std::max(ng, 0), std::max(ns, 0));
}

void deallocate_wannier() {
  if (utwf.allocated()) utwf.deallocate();
  if (wfc.allocated()) wfc.deallocate();
  if (rhogdum.allocated()) rhogdum.deallocate();
}

}  // namespace sorvane::wannier_module
