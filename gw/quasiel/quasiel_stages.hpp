// The one table through which the driver of quasiel reaches the routines of its stages. The
// records of the later stages (Sigma storage, fits, W expectation values and poles, divergence
// terms, quasi-particle energies) belong to the routines that build them; the driver passes the
// options, the grids, the spin and the flags; tests bind recording doubles to check the order of
// the stages.
#pragma once

#include <functional>

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/quasiel_options.hpp"

namespace sorvane::quasiel {

struct quasiel_stage_operations {
  using plain = std::function<void()>;
  using with_options = std::function<void(const input_options&)>;
  using with_grids = std::function<void(const times_freqs&)>;
  using with_both = std::function<void(const times_freqs&, const input_options&)>;
  using with_file = std::function<void(int which)>;  // 0 the first real-axis file, 1 the second

  plain barrier;  // every process of the world

  // Quasi-particle energies.
  with_options write_quasi_particles, read_quasi_particles;
  plain printout_quasi_particles, printout_quasi_particles_off;
  with_options create_quasi_particles, create_quasi_particles_off, create_quasi_particle_on_real;

  // Stages 1 to 5.
  with_options go_exchange_main;
  with_both go_green;
  std::function<void(const input_options&, int spin)> calculate_compact_pola_lanczos;
  std::function<void(const times_freqs&, const input_options&, int spin)> do_polarization_lanczos;
  with_options go_dressed_w;
  with_both do_reducible_pola, go_fft_para2;
  plain initialize_gv_time, read_gv_time, write_gv_time, free_memory_gv_time;
  with_grids fft_gv_time;

  // Stage 6: Sigma.
  plain initialize_w_expectation, write_w_expectation, read_w_expectation,
      free_memory_w_expectation;
  with_both create_w_expectation;
  with_both create_self_ontime, addconduction_self_ontime_file, selfenergy_ontime_upper;
  with_options addconduction_self_ontime;
  with_grids write_storage, fft_storage_grid_fit, fft_storage_grid;
  plain fft_storage;
  with_both do_self_on_real, do_self_lanczos;
  using lanczos_time_fn =
      std::function<void(const times_freqs&, const input_options&, bool real_axis, double energy)>;
  lanczos_time_fn do_self_lanczos_full, do_self_lanczos_time;
  with_options write_self_storage_ondisk, read_self_storage_ondisk;
  plain free_memory_self_storage;
  plain initialize_self_on_real, free_memory_self_on_real, self_on_real_print;
  with_file write_self_on_real, read_self_on_real;

  // Stages 7 to 11: the fit and the contour route.
  std::function<void(const times_freqs&, const input_options&, bool flag)> create_self_energy_fit;
  with_grids print_fit_onfile;
  plain initialize_self_expansion, read_self_expansion, write_self_expansion,
      free_memory_self_expansion;
  plain initialize_w_poles, write_w_poles, read_w_poles, free_memory_w_poles;
  with_options create_w_poles, do_contour;

  // The number of spin channels of the prepared data (".wannier").
  std::function<int(const input_options&)> data_nspin;
};

// The routines in the program: the barrier, stage 1 (go_exchange_main), the Green's function
// stage (go_green), stages 2 to 4 (calculate_compact_pola_lanczos, do_polarization_lanczos,
// go_dressed_w), the divergence record of stage 5 (divergence_terms), stage 5 off the Lanczos
// route (go_fft_para2, W carried to imaginary time), stage 6 off it (create_self_ontime and
// the three additions, on sigma_storage), stages 5 and 6 of the
// Lanczos route (do_reducible_pola, do_self_lanczos_time, do_self_lanczos on imaginary frequency,
// do_self_lanczos_full, the transforms of Sigma, do_self_on_real,
// the storage and real-axis files on the records sigma_storage and sigma_on_real), the fit of
// stage 7 with its files on the record sigma_expansion, the contour route (the expectation values
// of W, their pole fits and the residue terms, on the records of contour_route.hpp), the
// quasi-particle equations of stages 7, 8 and 11, the quasi-particle file and its printouts on
// the program's record qp_energies, the spin count of the data.
quasiel_stage_operations landed_quasiel_operations();

// The table the program runs with.
inline quasiel_stage_operations quasiel_ops = landed_quasiel_operations();

}  // namespace sorvane::quasiel
