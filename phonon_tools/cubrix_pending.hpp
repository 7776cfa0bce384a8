// Operations of cubrix that are not built yet: each stops the run with "<name>: not yet
// available" (routine = its name, code 1) when a run reaches it. An operation that lands is
// defined in namespace sorvane under the same name, its entry here removed, and its callers drop
// the "cubrix_pending::".
#pragma once

namespace sorvane::cubrix_pending {

// The valence term of metals.
void d3_valence();

}  // namespace sorvane::cubrix_pending
