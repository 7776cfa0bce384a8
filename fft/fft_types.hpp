// The layout of one 3-D FFT grid over the processes of a communicator: sticks (z columns) in
// reciprocal space, slabs of x-y planes in real space, buffer sizes, task groups; and the layout
// of the small boxes around atoms.
#pragma once

#include <mpi.h>

#include <memory>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::fft_types {

// An integer array a layout holds by reference: a copy of a layout shares it, and releasing it
// in one copy leaves the other copy's reference intact.
template <int R = 1>
struct layout_array {
  std::shared_ptr<farray<int, R>> ref;

  bool held() const { return ref != nullptr; }
  long size() const { return ref ? static_cast<long>(ref->size()) : 0; }
  long extent(int dim) const { return ref ? ref->extent(dim) : 0; }
  template <class... I>
  int& operator()(I... idx) const {
    return (*ref)(idx...);
  }
  int* data() const { return ref ? ref->data() : nullptr; }
  std::span<int> span() const { return {data(), static_cast<std::size_t>(size())}; }
  template <class... D>
  void create(D... dims) {
    ref = std::make_shared<farray<int, R>>(dims...);
  }
  void release() { ref.reset(); }
};

struct fft_dlay_descriptor {
  int nsticks = 0;                // sticks of the whole grid (gamma-only: stored half and mirrors)
  layout_array<> sticks_proc;     // (nprocs) sticks of each process, wave plus dense-only
  layout_array<> wsticks_proc;    // (nprocs) wave sticks of each process
  int nr1 = 0, nr2 = 0, nr3 = 0;  // grid sizes
  int nr1x = 0, nr2x = 0, nr3x = 0;  // leading dimensions; nr3x is the stored stick length
  int my_npp = 0;                    // z planes of this process
  int plane_size = 0;                // nr1x*nr2x
  int nnr = 0;                       // length of a local real-space or work array
  layout_array<> ngv_proc;           // (nprocs) G vectors of the layout's cutoff per process
  layout_array<> ngw_proc;           // (nprocs) wave-function G vectors per process
  layout_array<> npp;                // (nprocs) z planes per process
  layout_array<> plane_offset;       // (nprocs) planes of the processes before each one
  layout_array<> stick_offset;       // (nprocs) sticks of the processes before each one
  layout_array<> isind;      // (nr1x*nr2x) local stick number at each plane position, else 0
  layout_array<> stick_pos;  // (nr1x*nr2x) plane position of each stick, in blocks by process
  layout_array<> ipl_dense;  // (nr1x) 1 where the x index carries a stick
  layout_array<> ipl_wave;   // (nr1x) 1 where the x index carries a wave stick
  int serial = 0, serial2 = 0;
  layout_array<2> box_origin;      // (3, nat) box origin of each atom on the dense grid
  layout_array<> box_first_plane;  // (nat) first box plane held here (1-based along box z)
  layout_array<> box_last_plane;   // (nat) last box plane held here
  layout_array<> box_nplanes;      // (nat) last - first + 1; <= 0 when none is held here
  int my_rank = 0;                 // rank in layout_comm
  MPI_Comm layout_comm = MPI_COMM_NULL;
  int nprocs = 1;
  int root_rank = 0;
  bool use_tg = false;                 // task groups in use (ntg > 1)
  int pgrp_rank = 0;                   // rank in pgrp_comm
  int ntg = 1;                         // processes of each ogrp_comm group
  int pgrp_size = 1;                   // nprocs/ntg, processes of each pgrp_comm group
  MPI_Comm ogrp_comm = MPI_COMM_NULL;  // this process's task group
  MPI_Comm pgrp_comm = MPI_COMM_NULL;  // ranks with this rank's remainder modulo ntg
  layout_array<> ogrp_ranks;           // (ntg) layout ranks of the task group's members
  layout_array<> pgrp_ranks;           // (pgrp_size) layout ranks of the pgrp_comm members
  int tg_nnr = 0;                      // one band's array length in task-group mode
  layout_array<> tg_wsticks;           // (nprocs) wave sticks summed over each task group
  layout_array<> tg_planes;            // (nprocs) z planes summed over each task group
  layout_array<> tg_count_own;         // (ntg)
  layout_array<> tg_count_member;      // (ntg)
  layout_array<> tg_displ_band;        // (ntg)
  layout_array<> tg_displ_own;         // (ntg)
  layout_array<> tg_displ_member;      // (ntg)
  int tg_max_planes = 0;
  int tg_max_wsticks = 0;
};

// Run-wide counter of filled layouts: each fft_dlay_set takes the next value as its serial.
inline int layout_serial_counter = 0;

// Creates the arrays of a layout for nprocs processes and an x-y plane of nx*ny positions,
// with ntg_asked task groups (1 or less for none).
void fft_dlay_allocate(fft_dlay_descriptor& desc, int my_rank, int root_rank, int nprocs,
                       MPI_Comm comm, int ntg_asked, int nx, int ny);

// Fills an allocated layout from a stick distribution. idx(1:nlisted) is the visiting order,
// col_x/col_y the Miller indices of each stick; nstp, nstpw, sstp, sstpw per process; owner_map
// (1-based owner, 0 for none) and wave_map (positive for wave sticks) share their (x, y) bounds.
// not_gamma false: each listed stick also stands for its mirror (-x, -y).
void fft_dlay_set(fft_dlay_descriptor& desc, bool not_gamma, int nlisted, int nr1, int nr2, int nr3,
                  int nr1x, int nr2x, int nr3x, std::span<const int> idx,
                  std::span<const int> col_x, std::span<const int> col_y, std::span<const int> nstp,
                  std::span<const int> nstpw, std::span<const int> sstp, std::span<const int> sstpw,
                  const farray<int, 2>& owner_map, const farray<int, 2>& wave_map);

// Fills a one-process layout whose columns run along x; wave_map(y, z) > 0 marks the columns
// that hold data.
void fft_dlay_scalar(fft_dlay_descriptor& desc, int nr1, int nr2, int nr3, int nr1x, int nr2x,
                     int nr3x, const farray<int, 2>& wave_map);

// Releases the stick and task-group arrays (not the box arrays) and frees the task-group
// communicators.
void fft_dlay_deallocate(fft_dlay_descriptor& desc);

// Creates a box layout for nat atoms.
void fft_box_allocate(fft_dlay_descriptor& desc, int my_rank, int root_rank, int nprocs,
                      MPI_Comm comm, int nat);

// Box sizes and leading dimensions, box origins irb(1:3, 1:nat) on the dense grid (each at least
// 1), and the dense layout's plane counts and offsets: finds the box planes held here.
void fft_box_set(fft_dlay_descriptor& desc, int nr1b, int nr2b, int nr3b, int ld1b, int ld2b,
                 int ld3b, int nat, const farray<int, 2>& irb, std::span<const int> npp_dense,
                 std::span<const int> plane_offset_dense);

void fft_box_deallocate(fft_dlay_descriptor& desc);

}  // namespace sorvane::fft_types
