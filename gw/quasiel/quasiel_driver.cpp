/*
 * Runs the whole program: it starts the parallel environment, reads the options, shares out the
 * work, builds the grids and goes through the stages from starting_point to ending_point. Stages
 * hand their results on through records shared across the program and through work files, and much
 * of what a stage needs is read back from disk, so a run can begin in the middle. The options must
 * be known before output and work are set up, and later stages rely on files that earlier ones
 * wrote.
 */
#include "gw/quasiel/quasiel_driver.hpp"

#include <string>

#include "gw/grids/sigma_transforms.hpp"
#include "gw/grids/time_frequency_grids.hpp"
#include "gw/grids/timefreq_transforms.hpp"
#include "gw/qp/qp_equations.hpp"
#include "gw/qp/self_expansion.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/quasi_particles.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "gw/screening/polarization_lanczos.hpp"
#include "gw/screening/screened_interaction.hpp"
#include "gw/screening/w_divergence.hpp"
#include "gw/self_energy/contour_route.hpp"
#include "gw/self_energy/exchange_self_energy.hpp"
#include "gw/self_energy/green_function.hpp"
#include "gw/self_energy/self_lanczos_frequency.hpp"
#include "gw/self_energy/self_lanczos_full.hpp"
#include "gw/self_energy/self_lanczos_time.hpp"
#include "gw/self_energy/self_ontime.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::quasiel {

namespace {

using listio::writel;

bool root() { return mp_world::world_rank == mp_world::world_root; }

void barrier() { mp::mp_barrier(mp_world::run_comm); }

using namespace contour;

void frame(const char* line) {
  const std::string stars(31, '*');
  writel(6, stars);
  writel(6, line);
  writel(6, stars);
}

// Stage 6: Sigma by the route the options select, then the storage on disk.
void self_energy_block(const input_options& o, const times_freqs& tf) {
  // Prepares the input of stage 9, which reads the written file back; the record can therefore be
  // freed at once.
  if (o.n_real_axis > 0) {
    initialize_w_expectation(w_expectation_record);
    create_w_expectation(w_expectation_record, tf, o);
    write_w_expectation(w_expectation_record);
    free_memory_w_expectation(w_expectation_record);
  }
  if (!o.l_self_lanczos) {
    // This route builds Sigma in time. The conduction and upper-state parts have to be added
    // before the transform below, while the storage is still in time.
    create_self_ontime(tf, sigma_storage, o);
    if (o.lconduction && !o.lvcprim_file && !o.l_self_beta) {
      if (o.lcprim_file)
        addconduction_self_ontime_file(sigma_storage, tf, o);
      else
        addconduction_self_ontime(sigma_storage, o);
    }
    if (o.l_self_upper) selfenergy_ontime_upper(sigma_storage, tf, o);
    if (o.debug) write_storage(tf, sigma_storage);
    // One transform is taken: l_fft_timefreq wins over grid_fit, which is looked at only when that
    // option is off.
    if (o.l_fft_timefreq)
      fft_storage(sigma_storage);
    else if (tf.grid_fit != 0)
      fft_storage_grid_fit(tf, sigma_storage);
    else
      fft_storage_grid(tf, sigma_storage);
    if (o.debug) write_storage(tf, sigma_storage);
  } else if (o.n_real_axis != 0) {
    // The flag marks the step: stage 10 reads these values with false and writes its result with
    // true, which is what stage 11 reads.
    do_self_on_real(o, tf, sigma_storage, sigma_on_real);
    write_self_on_real(sigma_on_real, false);
    free_memory_self_on_real(sigma_on_real);
  } else if (!o.l_self_time) {
    do_self_lanczos(sigma_storage, tf, o);
  } else {
    // Both time variants leave Sigma in time, so the fit transform follows whatever tf.grid_fit
    // says.
    if (o.l_full)
      do_self_lanczos_full(sigma_storage, tf, o, false, 0.0);
    else
      do_self_lanczos_time(sigma_storage, tf, o, false, 0.0);
    fft_storage_grid_fit(tf, sigma_storage);
  }
  // Stage 7 reads this file back even when it follows in the same run.
  write_self_storage_ondisk(sigma_storage, o);
}

// Stage 7: the fit of Sigma and the quasi-particle energies.
void fit_block(const input_options& o, const times_freqs& tf) {
  read_self_storage_ondisk(sigma_storage, o);
  create_self_energy_fit(tf, sigma_expansion, sigma_storage, o, sigma_on_real, false);
  barrier();
  print_fit_onfile(tf, sigma_expansion, sigma_storage);
  barrier();
  free_memory_self_storage(sigma_storage);
  barrier();
  create_quasi_particles(o, qp_energies, sigma_expansion);
  barrier();
  // Stage 8 reads the expansion back from this file, so it has to be written before the record is
  // freed.
  write_self_expansion(sigma_expansion);
  free_memory_self_expansion(sigma_expansion);
  barrier();
  printout_quasi_particles(qp_energies);
}

}  // namespace

void startup() {
  mp_global::mp_startup();
  environment::environment_start("QUASIEL");
  if (root()) {
    writel(6, "MPI PARALLEL VERSION");
    writel(6, "Number of procs: ", mp_world::nproc);
    writel(6, "QUASIEL: Version 1.00");
  }
}

void stop_run() {
  if (root()) writel(6, "Stopping MPI environment");
  // Flushed while the environment is still up, so the last lines are not left in the buffer.
  file_units::flush(6);
  mp_global::mp_global_end();
}

void open_process_output(const input_options& o) {
  if (!o.l_verbose) return;  // the environment already sends the other processes to /dev/null
  // Pending lines go to the old destination before unit 6 is connected to a file per process, the
  // root included. Status replace discards the file of an earlier run.
  file_units::flush(6);
  file_units::open_spec s;
  s.file = process_output_name(mp_world::world_rank);
  s.status = "replace";
  if (file_units::open(6, s) != 0) errore("quasiel", "cannot open the output file " + s.file, 1);
}

void run_stages(const input_options& o, const times_freqs& tf) {
  const int sp = o.starting_point, ep = o.ending_point;
  // Both ends are included: a start of 3 and an end of 7 run stages 3, 4, 5, 6 and 7.
  auto runs = [&](int k) { return sp <= k && k <= ep; };
  if (sp <= 1) {
    go_exchange_main(o, qp_energies);
    write_quasi_particles(qp_energies, o, false);
  }
  if (sp <= 1 && ep >= 1 && !o.lpola_file && !o.lvcprim_file) go_green(tf, o, qp_energies);
  // A start past stage 1 has no energies in memory, so they come from the file of an earlier run.
  if (sp >= 2) read_quasi_particles(qp_energies, o, false);
  // Stages 2 and 3 run for the spin channels of the option nspin (none when it is 0 or below).
  for (int s = 1; s <= o.nspin; ++s) {
    if (runs(2) && o.l_t_wannier) calculate_compact_pola_lanczos(o, s);
    if (runs(3)) {
      // Printed for each spin whenever stage 3 runs, also when the run began at an earlier stage.
      frame("     RESTART FROM POINT 3");
      do_polarization_lanczos(tf, o, s);
    }
  }
  if (runs(4)) {
    writel(6, "Call go_dressed_w");
    go_dressed_w(o);
    write_quasi_particles(qp_energies, o, false);
  }
  if (runs(5)) {
    // Reading again starts from the file's values, so energies shifted by an earlier read in this
    // run are not shifted twice.
    read_quasi_particles(qp_energies, o, false);
    if (o.l_self_lanczos) {
      do_reducible_pola(tf, o);
    } else {
      writel(6, "Call FFT");
      go_fft_para2(tf, o);
      if (o.w_divergence == 2) {
        writel(6, "Go fft gt");
        initialize_gv_time(divergence_terms);
        writel(6, "Go fft gt 1");
        read_gv_time(divergence_terms);
        writel(6, "Go fft gt 1.5");
        fft_gv_time(divergence_terms, tf);
        writel(6, "Go fft gt2");
        write_gv_time(divergence_terms);
        writel(6, "Go fft gt3");
        free_memory_gv_time(divergence_terms);
      }
    }
  }
  if (runs(6)) {
    frame("     RESTART FROM POINT 6");
    self_energy_block(o, tf);
  }
  if (runs(7)) fit_block(o, tf);
  // The whole-matrix energies are printed within this stage because the work file does not hold
  // them for a later one.
  if (runs(8) && o.whole_s) {
    initialize_self_expansion(sigma_expansion);
    read_self_expansion(sigma_expansion);
    create_quasi_particles_off(o, qp_energies, sigma_expansion);
    printout_quasi_particles_off(qp_energies);
    free_memory_self_expansion(sigma_expansion);
  }
  // Needs the file that stage 6 writes only with n_real_axis above 0, and leaves the poles on disk
  // for stage 10.
  if (runs(9)) {
    initialize_w_expectation(w_expectation_record);
    initialize_w_poles(w_poles_record);
    read_w_expectation(w_expectation_record);
    create_w_poles(w_expectation_record, w_poles_record, o);
    write_w_poles(w_poles_record);
    free_memory_w_expectation(w_expectation_record);
    free_memory_w_poles(w_poles_record);
  }
  if (runs(10)) {
    initialize_w_poles(w_poles_record);
    initialize_self_on_real(sigma_on_real);
    read_w_poles(w_poles_record);
    read_self_on_real(sigma_on_real, false);
    do_contour(sigma_on_real, w_poles_record, o);
    write_self_on_real(sigma_on_real, true);
    self_on_real_print(sigma_on_real);
    free_memory_w_poles(w_poles_record);
    free_memory_self_on_real(sigma_on_real);
  }
  if (runs(11)) {
    initialize_self_on_real(sigma_on_real);
    read_self_on_real(sigma_on_real, true);
    create_quasi_particle_on_real(o, qp_energies, sigma_on_real);
    // Prints the same table as stage 7, now after the real-axis solution, and writes the band file
    // under the same name.
    printout_quasi_particles(qp_energies);
    free_memory_self_on_real(sigma_on_real);
  }
}

int quasiel_main() {
  io_files::tmp_dir = fixed_text("", io_files::name_length);
  startup();
  input_options o;
  read_input_quasiel(o);
  // Has to wait for the options, because l_verbose decides where the output goes.
  open_process_output(o);
  file_units::flush(6);
  // The frequency grids 5 and 6 enlarge n: the work is shared over the points they will hold.
  setup_para_quasiel(
      enlarged_point_count(o.grid_freq, o.n, o.second_grid_n, o.second_grid_i, o.grid_levels),
      o.max_i, o.i_min, o.i_max);
  file_units::flush(6);
  // The grids are built after the work is shared, which is why the point count above is worked out
  // from the options and not taken from tf.
  times_freqs tf;
  setup_timefreq(tf, o);
  run_stages(o, tf);
  free_memory_times_freqs(tf);
  free_memory_para_quasiel();
  stop_run();
  return 0;
}

}  // namespace sorvane::quasiel
