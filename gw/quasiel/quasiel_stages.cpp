/*
 * Builds the table of operations through which the stage walk reaches the numerical routines. Each
 * entry is a small lambda that adds the shared records to the arguments of the walk, so the walk
 * itself does not handle them. Sigma goes into sigma_storage, from there to sigma_on_real or
 * through a fit into sigma_expansion, and ends in the energies of qp_energies. The table sets no
 * order: a caller must fill or read a record before it calls an entry that uses it.
 */
#include "gw/quasiel/quasiel_stages.hpp"

#include "gw/grids/sigma_transforms.hpp"
#include "gw/grids/timefreq_transforms.hpp"
#include "gw/qp/qp_equations.hpp"
#include "gw/qp/self_expansion.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/quasi_particles.hpp"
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
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::quasiel {

// Calling this runs no stage; it just assigns the entries and returns the table. The lambdas
// capture nothing, so the records live outside this function, and every copy of the table works on
// the same ones.
quasiel_stage_operations landed_quasiel_operations() {
  quasiel_stage_operations t;
  // Collective over run_comm: every process has to reach the call, or those that did wait.
  t.barrier = [] { mp::mp_barrier(mp_world::run_comm); };
  // The contour route: W on the pairs of states (stage 6), its pole fits (stage 9), the residue
  // terms on the real-axis Sigma (stage 10).
  {
    using namespace contour;
    // These entries sit in a block of their own so that the names of contour are opened for them
    // alone.
    t.initialize_w_expectation = [] { initialize_w_expectation(w_expectation_record); };
    t.write_w_expectation = [] { write_w_expectation(w_expectation_record); };
    t.read_w_expectation = [] { read_w_expectation(w_expectation_record); };
    t.free_memory_w_expectation = [] { free_memory_w_expectation(w_expectation_record); };
    t.create_w_expectation = [](const times_freqs& tf, const input_options& o) {
      create_w_expectation(w_expectation_record, tf, o);
    };
    t.initialize_w_poles = [] { initialize_w_poles(w_poles_record); };
    t.write_w_poles = [] { write_w_poles(w_poles_record); };
    t.read_w_poles = [] { read_w_poles(w_poles_record); };
    t.free_memory_w_poles = [] { free_memory_w_poles(w_poles_record); };
    // Takes the W expectation values along with the poles, so w_expectation_record must be filled
    // first, by create_w_expectation or, in a later run, by read_w_expectation.
    t.create_w_poles = [](const input_options& o) {
      create_w_poles(w_expectation_record, w_poles_record, o);
    };
    // Works on the sigma_on_real that do_self_on_real produces and on the poles of stage 9; both
    // must be in memory when it is called.
    t.do_contour = [](const input_options& o) { do_contour(sigma_on_real, w_poles_record, o); };
  }
  // Stage 1 and the quasi-particle record kept across the stages.
  t.write_quasi_particles = [](const input_options& o) {
    // The last argument is fixed to false here and in the matching read, so the walk cannot choose
    // it.
    write_quasi_particles(qp_energies, o, false);
  };
  t.read_quasi_particles = [](const input_options& o) {
    read_quasi_particles(qp_energies, o, false);
  };
  t.printout_quasi_particles = [] { printout_quasi_particles(qp_energies); };
  t.printout_quasi_particles_off = [] { printout_quasi_particles_off(qp_energies); };
  t.go_exchange_main = [](const input_options& o) { go_exchange_main(o, qp_energies); };
  t.go_green = [](const times_freqs& tf, const input_options& o) { go_green(tf, o, qp_energies); };
  // Stages 2 to 4 and the divergence terms of stage 5.
  t.calculate_compact_pola_lanczos = [](const input_options& o, int s) {
    // The last argument is the spin channel, counted from 1, as in do_polarization_lanczos below.
    calculate_compact_pola_lanczos(o, s);
  };
  t.do_polarization_lanczos = [](const times_freqs& tf, const input_options& o, int s) {
    do_polarization_lanczos(tf, o, s);
  };
  t.go_dressed_w = [](const input_options& o) { go_dressed_w(o); };
  t.initialize_gv_time = [] { initialize_gv_time(divergence_terms); };
  t.read_gv_time = [] { read_gv_time(divergence_terms); };
  t.write_gv_time = [] { write_gv_time(divergence_terms); };
  t.free_memory_gv_time = [] { free_memory_gv_time(divergence_terms); };
  t.fft_gv_time = [](const times_freqs& tf) { fft_gv_time(divergence_terms, tf); };
  // Stages 5 and 6 on the Lanczos route, the record of Sigma and Sigma on the real axis.
  t.do_reducible_pola = [](const times_freqs& tf, const input_options& o) {
    do_reducible_pola(tf, o);
  };
  // Stage 5 off the Lanczos route: W to imaginary time.
  t.go_fft_para2 = [](const times_freqs& tf, const input_options& o) { go_fft_para2(tf, o); };
  // Puts its result in sigma_storage, as the other routes of stage 6 do, so the transforms and the
  // fit need not know which route ran.
  t.do_self_lanczos_time = [](const times_freqs& tf, const input_options& o, bool real_axis,
                              double energy) {
    do_self_lanczos_time(sigma_storage, tf, o, real_axis, energy);
  };
  // Stage 6 on imaginary frequency (l_self_time false) and with the full state matrices (l_full).
  t.do_self_lanczos = [](const times_freqs& tf, const input_options& o) {
    do_self_lanczos(sigma_storage, tf, o);
  };
  // Has the same arguments as do_self_lanczos_time, so the walk can call either one with the same
  // real_axis and energy.
  t.do_self_lanczos_full = [](const times_freqs& tf, const input_options& o, bool real_axis,
                              double energy) {
    do_self_lanczos_full(sigma_storage, tf, o, real_axis, energy);
  };
  // Stage 6 off the Lanczos route: Sigma on imaginary time from W(tau) and G or the products.
  t.create_self_ontime = [](const times_freqs& tf, const input_options& o) {
    create_self_ontime(tf, sigma_storage, o);
  };
  t.addconduction_self_ontime_file = [](const times_freqs& tf, const input_options& o) {
    addconduction_self_ontime_file(sigma_storage, tf, o);
  };
  t.selfenergy_ontime_upper = [](const times_freqs& tf, const input_options& o) {
    selfenergy_ontime_upper(sigma_storage, tf, o);
  };
  t.addconduction_self_ontime = [](const input_options& o) {
    addconduction_self_ontime(sigma_storage, o);
  };
  t.fft_storage = [] { fft_storage(sigma_storage); };
  t.fft_storage_grid = [](const times_freqs& tf) { fft_storage_grid(tf, sigma_storage); };
  t.fft_storage_grid_fit = [](const times_freqs& tf) { fft_storage_grid_fit(tf, sigma_storage); };
  t.write_storage = [](const times_freqs& tf) { write_storage(tf, sigma_storage); };
  t.do_self_on_real = [](const times_freqs& tf, const input_options& o) {
    do_self_on_real(o, tf, sigma_storage, sigma_on_real);
  };
  t.write_self_storage_ondisk = [](const input_options& o) {
    write_self_storage_ondisk(sigma_storage, o);
  };
  t.read_self_storage_ondisk = [](const input_options& o) {
    read_self_storage_ondisk(sigma_storage, o);
  };
  t.free_memory_self_storage = [] { free_memory_self_storage(sigma_storage); };
  t.initialize_self_on_real = [] { initialize_self_on_real(sigma_on_real); };
  t.free_memory_self_on_real = [] { free_memory_self_on_real(sigma_on_real); };
  t.self_on_real_print = [] { self_on_real_print(sigma_on_real); };
  // Turns the integer into a switch: 0 gives false, and 1 or any other value gives true. The read
  // below converts in the same way, so one value selects the same case in both.
  t.write_self_on_real = [](int which) { write_self_on_real(sigma_on_real, which != 0); };
  t.read_self_on_real = [](int which) { read_self_on_real(sigma_on_real, which != 0); };
  // Stages 7, 8 and 11: the fit of Sigma, its file and the quasi-particle equations.
  t.create_self_energy_fit = [](const times_freqs& tf, const input_options& o, bool on_real) {
    create_self_energy_fit(tf, sigma_expansion, sigma_storage, o, sigma_on_real, on_real);
  };
  // Needs the fit and sigma_storage together, so the storage must not be freed before this call.
  t.print_fit_onfile = [](const times_freqs& tf) {
    print_fit_onfile(tf, sigma_expansion, sigma_storage);
  };
  t.initialize_self_expansion = [] { initialize_self_expansion(sigma_expansion); };
  t.read_self_expansion = [] { read_self_expansion(sigma_expansion); };
  t.write_self_expansion = [] { write_self_expansion(sigma_expansion); };
  t.free_memory_self_expansion = [] { free_memory_self_expansion(sigma_expansion); };
  t.create_quasi_particles = [](const input_options& o) {
    create_quasi_particles(o, qp_energies, sigma_expansion);
  };
  t.create_quasi_particles_off = [](const input_options& o) {
    create_quasi_particles_off(o, qp_energies, sigma_expansion);
  };
  // Takes sigma_on_real and not the fit, so it does not depend on sigma_expansion. The contour
  // terms of stage 10 must already be in the record.
  t.create_quasi_particle_on_real = [](const input_options& o) {
    create_quasi_particle_on_real(o, qp_energies, sigma_on_real);
  };
  // The one entry that returns a value: the spin count read from the prepared data, as opposed to
  // the nspin of the options.
  t.data_nspin = [](const input_options& o) {
    return read_data_nspin(prepared_names{o.outdir, o.prefix});
  };
  return t;
}

}  // namespace sorvane::quasiel
