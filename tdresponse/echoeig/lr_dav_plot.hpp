// The response density of each wanted excitation, the sum of those of its left and right
// eigenvectors, as a plot file tmp_dir/drho-of-eign-<k> of the suite's plot-file layout (read by
// gleaner and the other plotting tools).
#pragma once

namespace sorvane {

// After interpret_eign("END"). Collective; the I/O process writes.
void plot_drho();

}  // namespace sorvane
