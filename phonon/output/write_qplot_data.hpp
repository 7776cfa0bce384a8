// The plot data of a qplot run: "<fildyn_base>.freq" (the frequencies of every q point in cm-1,
// negative for unstable modes) and, with electron_phonon='simple', one "<fildyn_base>.elph.<isig>"
// file of linewidths per broadening. Written only for a complete list, and not at all in a run
// over several images.
#pragma once

#include <string_view>

namespace sorvane {

void write_qplot_data(std::string_view fildyn_base);

}  // namespace sorvane
