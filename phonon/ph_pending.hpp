// Stages of the phonon program that are not built yet: each stops the run with
// "<routine>: not yet available" (routine = its name, code 1) when a run reaches it. They live
// in ph_pending so that each can be replaced by the real operation, under the same name in
// namespace sorvane, without a clash; the callers then drop the "ph_pending::".
#pragma once

#include <array>
#include <complex>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::ph_pending {

// Symmetrization of a single-mode bare matrix.
void symdyn_munu_new();

}  // namespace sorvane::ph_pending
