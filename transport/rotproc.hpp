// The joining of the slab blocks of a region across the processes: each process holds the block
// solutions of its contiguous block of slabs (scatter_forw); neighbouring sets of processes are
// matched by continuity of value and derivative, in a binary tree of log2 P levels, after which
// every process holds the region's end data and the full projector integrals. A set of processes
// holding no slab (more processes than slabs) is a block of zero length: it passes the data of its
// partner through unchanged.
#pragma once

namespace sorvane::cond_rotproc {

// Joins fun0 ... fundl1, intw1, intw2 (and funz0 with lorb) of every process for a region of norb
// orbitals of which this process holds nrzp slabs. Collective over the run; nothing with one
// process.
void rotproc(int norb, int nrzp);

}  // namespace sorvane::cond_rotproc
