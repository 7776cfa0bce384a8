#include "gw/quasiel/quasiel_driver.hpp"

#include <string>

#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::quasiel {

namespace {

using listio::writel;

bool root() { return mp_world::world_rank == mp_world::world_root; }

void frame(const char* line) {
  const std::string stars(31, '*');
  writel(6, stars);
  writel(6, line);
  writel(6, stars);
}

// Stage 6: Sigma by the route the options select, then the storage on disk.
void self_energy_block(const input_options& o, const times_freqs& tf,
                       const quasiel_stage_operations& ops) {
  if (o.n_real_axis > 0) {
    ops.initialize_w_expectation();
    ops.create_w_expectation(tf, o);
    ops.write_w_expectation();
    ops.free_memory_w_expectation();
  }
  if (!o.l_self_lanczos) {
    ops.create_self_ontime(tf, o);
    if (o.lconduction && !o.lvcprim_file && !o.l_self_beta) {
      if (o.lcprim_file)
        ops.addconduction_self_ontime_file(tf, o);
      else
        ops.addconduction_self_ontime(o);
    }
    if (o.l_self_upper) ops.selfenergy_ontime_upper(tf, o);
    if (o.debug) ops.write_storage(tf);
    if (o.l_fft_timefreq)
      ops.fft_storage();
    else if (tf.grid_fit != 0)
      ops.fft_storage_grid_fit(tf);
    else
      ops.fft_storage_grid(tf);
    if (o.debug) ops.write_storage(tf);
  } else if (o.n_real_axis > 0) {
    ops.do_self_on_real(tf, o);
    ops.write_self_on_real(0);
    ops.free_memory_self_on_real();
  } else if (!o.l_self_time) {
    ops.do_self_lanczos(tf, o);
  } else {
    if (o.l_full)
      ops.do_self_lanczos_full(tf, o, false, 0.0);
    else
      ops.do_self_lanczos_time(tf, o, false, 0.0);
    ops.fft_storage_grid_fit(tf);
  }
  ops.write_self_storage_ondisk(o);
}

// Stage 7: the fit of Sigma and the quasi-particle energies.
void fit_block(const input_options& o, const times_freqs& tf, const quasiel_stage_operations& ops) {
  ops.read_self_storage_ondisk(o);
  ops.create_self_energy_fit(tf, o, false);
  ops.barrier();
  ops.print_fit_onfile(tf);
  ops.barrier();
  ops.free_memory_self_storage();
  ops.barrier();
  ops.create_quasi_particles(o);
  // The energies go to the quasi-particle file too, for the stages of a later run.
  ops.write_quasi_particles(o);
  ops.barrier();
  ops.write_self_expansion();
  ops.free_memory_self_expansion();
  ops.barrier();
  ops.printout_quasi_particles();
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
  file_units::flush(6);
  mp_global::mp_global_end();
}

void open_process_output(const input_options& o) {
  if (!o.l_verbose) return;  // the environment already sends the other processes to /dev/null
  file_units::flush(6);
  file_units::open_spec s;
  s.file = process_output_name(mp_world::world_rank);
  s.status = "replace";
  if (file_units::open(6, s) != 0) errore("quasiel", "cannot open the output file " + s.file, 1);
}

void run_stages(const input_options& o, const times_freqs& tf,
                const quasiel_stage_operations& ops) {
  const int sp = o.starting_point, ep = o.ending_point;
  auto runs = [&](int k) { return sp <= k && k <= ep; };
  if (sp <= 1) {
    ops.go_exchange_main(o);
    ops.write_quasi_particles(o);
  }
  if (sp <= 1 && ep >= 1 && !o.lpola_file && !o.lvcprim_file) ops.go_green(tf, o);
  if (sp >= 2) ops.read_quasi_particles(o);
  const int nspin = runs(2) || runs(3) ? spin_channels(o, ops.data_nspin(o)) : 0;
  for (int s = 1; s <= nspin; ++s) {
    if (runs(2) && o.l_t_wannier) ops.calculate_compact_pola_lanczos(o, s);
    if (runs(3)) {
      frame("     RESTART FROM POINT 3");
      ops.do_polarization_lanczos(tf, o, s);
    }
  }
  if (runs(4)) {
    writel(6, "Call go_dressed_w");
    ops.go_dressed_w(o);
    ops.write_quasi_particles(o);
  }
  if (runs(5)) {
    ops.read_quasi_particles(o);
    if (o.l_self_lanczos) {
      ops.do_reducible_pola(tf, o);
    } else {
      writel(6, "Call FFT");
      ops.go_fft_para2(tf, o);
      if (o.w_divergence == 2) {
        writel(6, "Go fft gt");
        ops.initialize_gv_time();
        writel(6, "Go fft gt 1");
        ops.read_gv_time();
        writel(6, "Go fft gt 1.5");
        ops.fft_gv_time(tf);
        writel(6, "Go fft gt2");
        ops.write_gv_time();
        writel(6, "Go fft gt3");
        ops.free_memory_gv_time();
      }
    }
  }
  if (runs(6)) {
    frame("     RESTART FROM POINT 6");
    self_energy_block(o, tf, ops);
  }
  if (runs(7)) fit_block(o, tf, ops);
  if (runs(8) && o.whole_s) {
    ops.initialize_self_expansion();
    ops.read_self_expansion();
    ops.create_quasi_particles_off(o);
    ops.printout_quasi_particles_off();
    ops.free_memory_self_expansion();
  }
  if (runs(9)) {
    ops.initialize_w_expectation();
    ops.initialize_w_poles();
    ops.read_w_expectation();
    ops.create_w_poles(o);
    ops.write_w_poles();
    ops.free_memory_w_expectation();
    ops.free_memory_w_poles();
  }
  if (runs(10)) {
    ops.initialize_w_poles();
    ops.initialize_self_on_real();
    ops.read_w_poles();
    ops.read_self_on_real(0);
    ops.do_contour(o);
    ops.write_self_on_real(1);
    ops.self_on_real_print();
    ops.free_memory_w_poles();
    ops.free_memory_self_on_real();
  }
  if (runs(11)) {
    ops.initialize_self_on_real();
    ops.read_self_on_real(1);
    ops.create_quasi_particle_on_real(o);
    ops.printout_quasi_particles();
    ops.free_memory_self_on_real();
  }
}

int quasiel_main() {
  io_files::tmp_dir = fixed_text("", io_files::name_length);
  startup();
  input_options o;
  read_input_quasiel(o);
  open_process_output(o);
  file_units::flush(6);
  // The grids first: the frequency grids 5 and 6 enlarge n, and the work is shared over the
  // points the grids hold.
  times_freqs tf;
  setup_timefreq(tf, o);
  file_units::flush(6);
  setup_para_quasiel(tf.n, o.max_i, o.i_min, o.i_max);
  file_units::flush(6);
  run_stages(o, tf, quasiel_ops);
  free_memory_times_freqs(tf);
  free_memory_para_quasiel();
  stop_run();
  return 0;
}

}  // namespace sorvane::quasiel
