/*
 * Reads the options of a run on one process and leaves every process with the same checked record.
 * The root fills the record through the namelist group, completes it and prints the settings; the
 * broadcast then copies it out and each process checks its own copy. Derived values are formed on
 * the root alone, so they must be set before the broadcast. The output directory and the file
 * prefix also go into variables of io_files, which travel in the same broadcast. A new option
 * needs its name in both lists of the group and a broadcast line of its own.
 */
#include "gw/quasiel/quasiel_options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::quasiel {

// The group is tied to the fields of o and does not hold values of its own: namelist::read is
// given the group alone and still fills o. So o must outlive the group. tau_from_omega is left out
// because the program sets it, not the input.
namelist::group quasiel_group(input_options& o) {
  namelist::group g("inputquasiel");
  // Ties each name to its field. A field without an entry here cannot be set by name from the
  // input and keeps its default on every process.
  g.add("ggwin%n", o.n)
      .add("ggwin%tau", o.tau)
      .add("ggwin%whole_s", o.whole_s)
      .add("ggwin%max_i", o.max_i)
      .add("ggwin%prefix", o.prefix)
      .add("ggwin%outdir", o.outdir)
      .add("ggwin%num_rows", o.num_rows)
      .add("ggwin%xc_together", o.xc_together)
      .add("ggwin%debug", o.debug)
      .add("ggwin%n_multipoles", o.n_multipoles)
      .add("ggwin%fit_dt", o.fit_dt)
      .add("ggwin%fit_thres", o.fit_thres)
      .add("ggwin%fit_ma_0", o.fit_ma_0)
      .add("ggwin%fit_ma", o.fit_ma)
      .add("ggwin%fit_mb", o.fit_mb)
      .add("ggwin%fit_frice", o.fit_frice)
      .add("ggwin%fit_maxiter", o.fit_maxiter)
      .add("ggwin%starting_point", o.starting_point)
      .add("ggwin%ending_point", o.ending_point)
      .add("ggwin%use_contractions", o.use_contractions)
      .add("ggwin%lnonorthogonal", o.lnonorthogonal)
      .add("ggwin%l_hf_energies", o.l_hf_energies)
      .add("ggwin%n_fit", o.n_fit)
      .add("ggwin%lconduction", o.lconduction)
      .add("ggwin%l_contraction_single_state", o.l_contraction_single_state)
      .add("ggwin%l_fft_timefreq", o.l_fft_timefreq)
      .add("ggwin%grid_time", o.grid_time)
      .add("ggwin%grid_freq", o.grid_freq)
      .add("ggwin%omega", o.omega)
      .add("ggwin%l_fourier_fit_time", o.l_fourier_fit_time)
      .add("ggwin%l_fourier_fit_freq", o.l_fourier_fit_freq)
      .add("ggwin%r_tau", o.r_tau)
      .add("ggwin%r_omega", o.r_omega)
      .add("ggwin%g_tau", o.g_tau)
      .add("ggwin%g_omega", o.g_omega)
      .add("ggwin%grid_fit", o.grid_fit)
      .add("ggwin%omega_fit", o.omega_fit)
      .add("ggwin%n_grid_fit", o.n_grid_fit)
      .add("ggwin%i_min", o.i_min)
      .add("ggwin%i_max", o.i_max)
      .add("ggwin%n_max_minpack", o.n_max_minpack)
      .add("ggwin%cyc_minpack", o.cyc_minpack)
      .add("ggwin%l_lda_hartree", o.l_lda_hartree)
      .add("ggwin%l_lda_exchange", o.l_lda_exchange)
      .add("ggwin%l_read_exchange", o.l_read_exchange)
      .add("ggwin%l_symm_epsilon", o.l_symm_epsilon)
      .add("ggwin%l_head_epsilon", o.l_head_epsilon)
      .add("ggwin%w_divergence", o.w_divergence)
      .add("ggwin%l_wing_epsilon", o.l_wing_epsilon)
      .add("ggwin%offset_fit", o.offset_fit)
      .add("ggwin%lcprim_file", o.lcprim_file)
      .add("ggwin%lvcprim_file", o.lvcprim_file)
      .add("ggwin%l_dft_xc_file", o.l_dft_xc_file)
      .add("ggwin%lpola_file", o.lpola_file)
      .add("ggwin%l_self_from_pola", o.l_self_from_pola)
      .add("ggwin%l_pola_beta", o.l_pola_beta)
      .add("ggwin%l_self_beta", o.l_self_beta)
      .add("ggwin%l_pola_upper", o.l_pola_upper)
      .add("ggwin%l_self_upper", o.l_self_upper)
      .add("ggwin%l_pola_lanczos", o.l_pola_lanczos)
      .add("ggwin%l_self_lanczos", o.l_self_lanczos)
      .add("ggwin%l_lanczos_conv", o.l_lanczos_conv)
      .add("ggwin%n_set", o.n_set)
      .add("ggwin%n_set_ii", o.n_set_ii)
      .add("ggwin%n_set_pola", o.n_set_pola)
      .add("ggwin%n_set_self", o.n_set_self)
      .add("ggwin%l_yet_pola", o.l_yet_pola)
      .add("ggwin%l_reduce_io", o.l_reduce_io)
      .add("ggwin%second_grid_n", o.second_grid_n)
      .add("ggwin%second_grid_i", o.second_grid_i)
      .add("ggwin%grid_levels", o.grid_levels)
      .add("ggwin%l_t_wannier", o.l_t_wannier)
      .add("ggwin%l_truncated_coulomb", o.l_truncated_coulomb)
      .add("ggwin%l_self_time", o.l_self_time)
      .add("ggwin%l_g_grid", o.l_g_grid)
      .add("ggwin%grid_freq_g", o.grid_freq_g)
      .add("ggwin%n_g", o.n_g)
      .add("ggwin%second_grid_n_g", o.second_grid_n_g)
      .add("ggwin%second_grid_i_g", o.second_grid_i_g)
      .add("ggwin%omega_g", o.omega_g)
      .add("ggwin%i_min_whole", o.i_min_whole)
      .add("ggwin%i_max_whole", o.i_max_whole)
      .add("ggwin%nspin", o.nspin)
      .add("ggwin%l_frac_occ", o.l_frac_occ)
      .add("ggwin%l_semicore", o.l_semicore)
      .add("ggwin%l_order", o.l_order)
      .add("ggwin%l_verbose", o.l_verbose)
      .add("ggwin%real_energy_min", o.real_energy_min)
      .add("ggwin%real_energy_max", o.real_energy_max)
      .add("ggwin%n_real_axis", o.n_real_axis)
      .add("ggwin%l_big_system", o.l_big_system)
      .add("ggwin%l_list", o.l_list)
      .add("ggwin%l_full", o.l_full)
      .add("ggwin%n_full", o.n_full)
      .add("ggwin%l_scissor", o.l_scissor)
      .add("ggwin%scissor", o.scissor);
  // The order here decides which field each value of a plain list fills: with ggwin = 100, 10.0
  // the first value goes to n and the second to tau. Moving a name, or putting a new one in the
  // middle, changes the meaning of inputs written as such a list. The order is that of the fields
  // in input_options.
  g.add_record("ggwin", {"ggwin%n",
                         "ggwin%tau",
                         "ggwin%whole_s",
                         "ggwin%max_i",
                         "ggwin%prefix",
                         "ggwin%outdir",
                         "ggwin%num_rows",
                         "ggwin%xc_together",
                         "ggwin%debug",
                         "ggwin%n_multipoles",
                         "ggwin%fit_dt",
                         "ggwin%fit_thres",
                         "ggwin%fit_ma_0",
                         "ggwin%fit_ma",
                         "ggwin%fit_mb",
                         "ggwin%fit_frice",
                         "ggwin%fit_maxiter",
                         "ggwin%starting_point",
                         "ggwin%ending_point",
                         "ggwin%use_contractions",
                         "ggwin%lnonorthogonal",
                         "ggwin%l_hf_energies",
                         "ggwin%n_fit",
                         "ggwin%lconduction",
                         "ggwin%l_contraction_single_state",
                         "ggwin%l_fft_timefreq",
                         "ggwin%grid_time",
                         "ggwin%grid_freq",
                         "ggwin%omega",
                         "ggwin%l_fourier_fit_time",
                         "ggwin%l_fourier_fit_freq",
                         "ggwin%r_tau",
                         "ggwin%r_omega",
                         "ggwin%g_tau",
                         "ggwin%g_omega",
                         "ggwin%grid_fit",
                         "ggwin%omega_fit",
                         "ggwin%n_grid_fit",
                         "ggwin%i_min",
                         "ggwin%i_max",
                         "ggwin%n_max_minpack",
                         "ggwin%cyc_minpack",
                         "ggwin%l_lda_hartree",
                         "ggwin%l_lda_exchange",
                         "ggwin%l_read_exchange",
                         "ggwin%l_symm_epsilon",
                         "ggwin%l_head_epsilon",
                         "ggwin%w_divergence",
                         "ggwin%l_wing_epsilon",
                         "ggwin%offset_fit",
                         "ggwin%lcprim_file",
                         "ggwin%lvcprim_file",
                         "ggwin%l_dft_xc_file",
                         "ggwin%lpola_file",
                         "ggwin%l_self_from_pola",
                         "ggwin%l_pola_beta",
                         "ggwin%l_self_beta",
                         "ggwin%l_pola_upper",
                         "ggwin%l_self_upper",
                         "ggwin%l_pola_lanczos",
                         "ggwin%l_self_lanczos",
                         "ggwin%l_lanczos_conv",
                         "ggwin%n_set",
                         "ggwin%n_set_ii",
                         "ggwin%n_set_pola",
                         "ggwin%n_set_self",
                         "ggwin%l_yet_pola",
                         "ggwin%l_reduce_io",
                         "ggwin%second_grid_n",
                         "ggwin%second_grid_i",
                         "ggwin%grid_levels",
                         "ggwin%l_t_wannier",
                         "ggwin%l_truncated_coulomb",
                         "ggwin%l_self_time",
                         "ggwin%l_g_grid",
                         "ggwin%grid_freq_g",
                         "ggwin%n_g",
                         "ggwin%second_grid_n_g",
                         "ggwin%second_grid_i_g",
                         "ggwin%omega_g",
                         "ggwin%i_min_whole",
                         "ggwin%i_max_whole",
                         "ggwin%nspin",
                         "ggwin%l_frac_occ",
                         "ggwin%l_semicore",
                         "ggwin%l_order",
                         "ggwin%l_verbose",
                         "ggwin%real_energy_min",
                         "ggwin%real_energy_max",
                         "ggwin%n_real_axis",
                         "ggwin%l_big_system",
                         "ggwin%l_list",
                         "ggwin%l_full",
                         "ggwin%n_full",
                         "ggwin%l_scissor",
                         "ggwin%scissor"});
  return g;
}

namespace {

// Prints the line on unit 6 when the switch is on and nothing when it is off, so the output lists
// the active settings without a true or false beside them.
void say(bool on, const char* line) {
  if (on) listio::writel(6, line);
}

}  // namespace

// Called on the root alone, which keeps the settings from being printed once per process. Printing
// and setting are interleaved: several fields are changed between the lines, so moving a block can
// change both the output and the values that are broadcast. The ranges of n and omega are not
// tested here; check_quasiel_options does that after the broadcast.
void complete_quasiel_options(input_options& o) {
  using listio::writel;
  // A blank outdir has to be replaced before the next line, which forms tmp_dir from it.
  if (blank(o.outdir)) o.outdir = "./";
  // tmp_dir is the copy of the directory that reaches the other processes. Their o.outdir is not
  // broadcast and stays at the default "./", whatever the root read.
  io_files::tmp_dir = trimcheck(o.outdir);
  // Trailing blanks are dropped before the name is brought to the length used by io_files.
  // o.prefix itself is left as it was read, which is why the print below and the later check trim
  // it again.
  io_files::prefix = fixed_text(std::string(trim_trailing(o.prefix)), io_files::name_length);
  // The analytic convolution works on the uniform fit grid of the frequency grid itself.
  if (o.l_self_lanczos && o.l_lanczos_conv && !o.l_self_time) {
    // Replaces whatever the input gave for these three fields. With n = 100 and omega = 20 the fit
    // grid gets n_grid_fit = 100 and omega_fit = 20, that is 2 * 100 + 1 = 201 points. With the
    // default l_self_time = true this branch is skipped and the fit grid stays as read.
    o.grid_fit = 1;
    o.n_grid_fit = o.n;
    o.omega_fit = o.omega;
  }
  writel(6, "Number of intervals: ", o.n);
  writel(6, "Number of intervals for fit:", o.n_fit);
  // An exact 0, which is also the default, means that no tau was given. Any other value is kept,
  // and tau_from_omega then stays false.
  if (o.tau == 0.0) {
    // With omega = 20 and n = 100 this gives (2 / 20) * 100 = 10. With omega = 0 the
    // floating-point division does not stop the program but leaves a tau that is not finite.
    o.tau = (2.0 / o.omega) * o.n;
    // Records that tau depends on omega. The check needs this flag because an omega of 0 is
    // accepted when tau was given, and after this step tau itself no longer shows where it came
    // from.
    o.tau_from_omega = true;
  }
  writel(6, "Maximum imaginary time: ", o.tau);
  writel(6, "Print whole Sigma: ", o.whole_s);
  writel(6, "Maximum state considered:", o.max_i);
  writel(6, "Prefix:", std::string(trim_trailing(o.prefix)));
  writel(6, "Rows together in FFT:", o.num_rows);
  say(o.use_contractions, "Uses contraction");
  say(o.lnonorthogonal, "Ultralocalized generalized Wanniers are assumed");
  say(o.l_hf_energies, " Uses perturbative HF energies for G and W");
  say(o.lconduction, "Accurate treatment of conduction states");
  say(o.l_contraction_single_state, "Uses contractions on single states");
  // The grid types, the largest frequency and the tail fits are reported for runs without the fft
  // grid. The branch prints and changes nothing, so the fields are broadcast with their values in
  // either case.
  if (!o.l_fft_timefreq) {
    writel(6, "Uses no fft grid for time/space integrations");
    writel(6, "Time grid :", o.grid_time);
    writel(6, "Frequency grid :", o.grid_freq);
    writel(6, "Max frequency :", o.omega);
    // The ratios for the time tail are shown when that fit is on; the frequency tail below has its
    // own switch, so either fit can be used without the other.
    if (o.l_fourier_fit_time) {
      writel(6, "Uses fit of long tails in time");
      writel(6, "Ratio: Time", o.r_tau);
      writel(6, "Ratio recover: Time", o.g_tau);
    }
    if (o.l_fourier_fit_freq) {
      writel(6, "Uses fit of long tails in frequency");
      writel(6, "Ratio: Freq", o.r_omega);
      writel(6, "Ratio recover: Freq", o.g_omega);
    }
  }
  writel(6, "Consider states from:", o.i_min, " to ", o.i_max);
  writel(6, "Maximum number of iterations in minpack: ", o.n_max_minpack);
  writel(6, "Number of cycles over minpack: ", o.cyc_minpack);
  writel(6, "Uses LDA Hartree :", o.l_lda_hartree);
  writel(6, "Uses LDA Exchange :", o.l_lda_exchange);
  say(o.l_read_exchange, "ReREAD EXCHANGE FROM DISK");
  say(o.l_symm_epsilon, "Uses SYMMETRIZED DIELECTRIC MATRIX");
  say(o.l_head_epsilon, "Head of dielectric matrix from file");
  writel(6, "Treatment of W divergence:", o.w_divergence);
  say(o.l_wing_epsilon, "Wings of dielectric matrix from file");
  writel(6, "Offset fit :", o.offset_fit);
  say(o.lcprim_file, "Read cprim terms from file");
  say(o.lvcprim_file, "Read vcprim terms from file");
  say(o.l_dft_xc_file, "Read DFT XC from file");
  say(o.lpola_file, "Calculates the polarization directly from the overlaps");
  say(o.l_self_from_pola, "Calculates Self Energy from Dresses Polarization");
  say(o.l_pola_beta, "Calculate polarization with BETA strategy");
  say(o.l_self_beta, "Calculate self-energy with BETA strategy");
  say(o.l_pola_upper, "Reduced Upper states for Polarization");
  say(o.l_self_upper, "Reduced Upper states for Self-Energy");
  say(o.l_pola_lanczos, "Polarization Calculated through Lanczos scheme");
  say(o.l_self_lanczos, "Self-energy Calculated through Lanczos scheme");
  say(o.l_lanczos_conv, "Convolution done analytically");
  // The block lengths are printed for the scheme that uses them: n_set, n_set_ii and n_set_self
  // with the Lanczos self-energy, n_set_pola with the Lanczos polarization.
  if (o.l_self_lanczos) {
    writel(6, "Block length fequency", o.n_set);
    writel(6, "Block length states", o.n_set_ii);
  }
  if (o.l_pola_lanczos) writel(6, "Block length valence states", o.n_set_pola);
  if (o.l_self_lanczos) writel(6, "Block length fequency lc", o.n_set_self);
  // The stage where the run starts decides whether l_yet_pola from the input counts. With
  // starting_point = 6 the value read is kept; with 5 or lower the else branch clears it.
  if (o.starting_point > 5) {
    say(o.l_self_lanczos, "Dressed polarization already calculated");
  } else {
    // Clears the option even if the input set it to true, so a run that starts at stage 5 or
    // earlier does not take the dressed polarization as already there.
    o.l_yet_pola = false;
  }
  say(o.l_reduce_io, "Reduced disk I/O");
  // Type 5 is the double grid. Its two subdivision settings are reported for that type alone,
  // though they are broadcast for every type.
  if (o.grid_freq == 5)
    writel(6, "Uses double grid, subdivisions:", o.second_grid_n, " till :", o.second_grid_i);
  say(o.l_t_wannier, "t vectors from Wannier products");
  if (o.l_truncated_coulomb) {
    writel(6, "Use truncated Coulomb interaction");
    // The truncated interaction overrides the input for the head, the divergence treatment and the
    // wings. With the defaults, l_head_epsilon and l_wing_epsilon go from true to false here, and
    // w_divergence stays 0. Setting them in the input has no effect unless l_truncated_coulomb is
    // false.
    o.l_head_epsilon = false;
    o.w_divergence = 0;
    o.l_wing_epsilon = false;
  } else {
    writel(6, "Use truncated Extended interaction");
    // Without truncation the divergence treatment is fixed to 3, also over a value from the input,
    // while the head and wing switches keep what was read.
    o.w_divergence = 3;
  }
  say(o.l_self_time, "Calculate Self-energy through FT");
  say(o.l_g_grid, "Uses dedicated grid for G");
  if (o.whole_s) {
    // For the off-diagonal range 0 means not given, and each bound is filled on its own. With
    // i_min = 1, i_max = 8, i_min_whole = 0 and i_max_whole = 5 the range becomes 1 to 5. Without
    // whole_s both bounds stay as read.
    if (o.i_min_whole == 0) o.i_min_whole = o.i_min;
    if (o.i_max_whole == 0) o.i_max_whole = o.i_max;
    writel(6, "Calculate off-diagonal elements in range:", o.i_min_whole, o.i_max_whole);
  }
  writel(6, "Spin multiplicity:", o.nspin);
  writel(6, "Partiallly occpuied states:", o.l_frac_occ);
  say(o.l_semicore, "Add semicore terms to self-energy");
  // A count of 0, the default, means that no real-frequency grid was asked for, so its range is
  // not reported.
  if (o.n_real_axis != 0) {
    writel(6, "N of grid points on REAL frequency:", o.n_real_axis);
    writel(6, "REAL frequency range:", o.real_energy_min, o.real_energy_max);
  }
  say(o.l_big_system, "USING ONLY LOCAL S VECTORS");
  say(o.l_list, "FROM LIST");
  if (o.l_full) writel(6, "FULL RELATIVISTIC CALCULATION with:", o.n_full);
  // farray counts from 1 here, so the two values are scissor(1) and scissor(2).
  if (o.l_scissor) writel(6, "USE SCISSOR:", o.scissor(1), o.scissor(2));
}

// A collective step: every process of comm has to call it with the same root, and the calls pair
// up by their order, so all processes must run the same sequence. A field left out would keep its
// default away from the root and raise no error, and the processes would go on with different
// options.
void broadcast_quasiel_options(input_options& o, int root, MPI_Comm comm) {
  using mp::mp_bcast;
  // These two belong to io_files and not to the record. complete_quasiel_options sets them on the
  // root, and this is where the other processes receive them.
  mp_bcast(io_files::tmp_dir, root, comm);
  mp_bcast(io_files::prefix, root, comm);
  mp_bcast(o.n, root, comm);
  mp_bcast(o.tau, root, comm);
  // Not a namelist name, but sent all the same: the omega check runs on every process and would
  // pass away from the root if the flag stayed false there.
  mp_bcast(o.tau_from_omega, root, comm);
  mp_bcast(o.whole_s, root, comm);
  mp_bcast(o.max_i, root, comm);
  mp_bcast(o.prefix, root, comm);
  mp_bcast(o.num_rows, root, comm);
  mp_bcast(o.xc_together, root, comm);
  mp_bcast(o.debug, root, comm);
  mp_bcast(o.n_multipoles, root, comm);
  mp_bcast(o.fit_dt, root, comm);
  mp_bcast(o.fit_thres, root, comm);
  mp_bcast(o.fit_ma_0, root, comm);
  mp_bcast(o.fit_ma, root, comm);
  mp_bcast(o.fit_mb, root, comm);
  mp_bcast(o.fit_frice, root, comm);
  mp_bcast(o.fit_maxiter, root, comm);
  mp_bcast(o.starting_point, root, comm);
  mp_bcast(o.ending_point, root, comm);
  mp_bcast(o.use_contractions, root, comm);
  mp_bcast(o.lnonorthogonal, root, comm);
  mp_bcast(o.l_hf_energies, root, comm);
  mp_bcast(o.n_fit, root, comm);
  mp_bcast(o.lconduction, root, comm);
  mp_bcast(o.l_contraction_single_state, root, comm);
  mp_bcast(o.l_fft_timefreq, root, comm);
  mp_bcast(o.grid_time, root, comm);
  mp_bcast(o.grid_freq, root, comm);
  mp_bcast(o.omega, root, comm);
  mp_bcast(o.l_fourier_fit_time, root, comm);
  mp_bcast(o.l_fourier_fit_freq, root, comm);
  mp_bcast(o.r_tau, root, comm);
  mp_bcast(o.r_omega, root, comm);
  mp_bcast(o.g_tau, root, comm);
  mp_bcast(o.g_omega, root, comm);
  mp_bcast(o.grid_fit, root, comm);
  mp_bcast(o.omega_fit, root, comm);
  mp_bcast(o.n_grid_fit, root, comm);
  mp_bcast(o.i_min, root, comm);
  mp_bcast(o.i_max, root, comm);
  mp_bcast(o.n_max_minpack, root, comm);
  mp_bcast(o.cyc_minpack, root, comm);
  mp_bcast(o.l_lda_hartree, root, comm);
  mp_bcast(o.l_lda_exchange, root, comm);
  mp_bcast(o.l_read_exchange, root, comm);
  mp_bcast(o.l_symm_epsilon, root, comm);
  mp_bcast(o.l_head_epsilon, root, comm);
  mp_bcast(o.w_divergence, root, comm);
  mp_bcast(o.l_wing_epsilon, root, comm);
  mp_bcast(o.offset_fit, root, comm);
  mp_bcast(o.lcprim_file, root, comm);
  mp_bcast(o.lvcprim_file, root, comm);
  mp_bcast(o.l_dft_xc_file, root, comm);
  mp_bcast(o.lpola_file, root, comm);
  mp_bcast(o.l_self_from_pola, root, comm);
  mp_bcast(o.l_pola_beta, root, comm);
  mp_bcast(o.l_self_beta, root, comm);
  mp_bcast(o.l_pola_upper, root, comm);
  mp_bcast(o.l_self_upper, root, comm);
  mp_bcast(o.l_pola_lanczos, root, comm);
  mp_bcast(o.l_self_lanczos, root, comm);
  mp_bcast(o.l_lanczos_conv, root, comm);
  mp_bcast(o.n_set, root, comm);
  mp_bcast(o.n_set_ii, root, comm);
  mp_bcast(o.n_set_pola, root, comm);
  mp_bcast(o.n_set_self, root, comm);
  mp_bcast(o.l_yet_pola, root, comm);
  mp_bcast(o.l_reduce_io, root, comm);
  mp_bcast(o.second_grid_n, root, comm);
  mp_bcast(o.second_grid_i, root, comm);
  mp_bcast(o.grid_levels, root, comm);
  mp_bcast(o.l_t_wannier, root, comm);
  mp_bcast(o.l_truncated_coulomb, root, comm);
  mp_bcast(o.l_self_time, root, comm);
  mp_bcast(o.l_g_grid, root, comm);
  mp_bcast(o.grid_freq_g, root, comm);
  mp_bcast(o.n_g, root, comm);
  mp_bcast(o.second_grid_n_g, root, comm);
  mp_bcast(o.second_grid_i_g, root, comm);
  mp_bcast(o.omega_g, root, comm);
  mp_bcast(o.i_min_whole, root, comm);
  mp_bcast(o.i_max_whole, root, comm);
  mp_bcast(o.nspin, root, comm);
  mp_bcast(o.l_frac_occ, root, comm);
  mp_bcast(o.l_semicore, root, comm);
  mp_bcast(o.l_order, root, comm);
  mp_bcast(o.l_verbose, root, comm);
  mp_bcast(o.real_energy_min, root, comm);
  mp_bcast(o.real_energy_max, root, comm);
  mp_bcast(o.n_real_axis, root, comm);
  mp_bcast(o.l_big_system, root, comm);
  mp_bcast(o.l_list, root, comm);
  mp_bcast(o.l_full, root, comm);
  mp_bcast(o.n_full, root, comm);
  mp_bcast(o.l_scissor, root, comm);
  // The other processes enter with the two-element array of the defaults, so there is room for
  // both values.
  mp_bcast(o.scissor, root, comm);
}

// Runs on every process with the broadcast values, so all of them reach the same verdict at the
// same test. The first failing test ends the run; later ones are then not reported. It has to
// follow complete_quasiel_options, since it tests the derived tau flag and the forced fit grid.
void check_quasiel_options(const input_options& o) {
  constexpr const char* routine = "read_input_quasiel";
  // Stops with code 1 and the given text when the condition is false. The text is built before the
  // call even when the test passes, so it must be valid for any value of the option.
  auto need = [&](bool ok, const std::string& what) {
    if (!ok) errore(routine, what, 1);
  };
  // A zero omega with a zero tau leaves tau = 2 n / 0, which no grid can be built on.
  need(!(o.tau_from_omega && o.omega == 0.0), "omega must not be 0 with tau 0 (tau = 2 n / 0)");
  // A negative count gives grids -n..n with no points, read at their point 0.
  need(o.n >= 0, "n must not be negative, not " + std::to_string(o.n));
  // 99999 is the largest label that fits in five digits; 100000 would need a sixth.
  need(o.n <= 99999, "n must be at most 99999, not " + std::to_string(o.n) +
                         " (the grid labels name work files with five digits)");
  need(o.max_i <= 9999, "max_i must be at most 9999, not " + std::to_string(o.max_i) +
                            " (the states name prepared files with four digits)");
  // The same for the fit grid of 2 n_grid_fit + 1 points.
  need(o.grid_fit == 0 || o.n_grid_fit >= 0,
       "n_grid_fit must not be negative, not " + std::to_string(o.n_grid_fit));
  // 2 * 1073741823 + 1 = 2147483647, the largest 32-bit int; one more interval on each side would
  // overflow the count. Unlike the test for a negative value, this one also applies when grid_fit
  // is 0.
  need(o.n_grid_fit <= 1073741823,
       "n_grid_fit " + std::to_string(o.n_grid_fit) + " gives more fit points than a count holds");
  // Tested without trailing blanks, the same form of the prefix that went into io_files::prefix.
  require_plain_prefix(trim_trailing(o.prefix), routine);
}

// Every process of run_comm must call this together, since it contains broadcasts. On return the
// record is complete and checked; a failed read or check ends the run instead of returning.
void read_input_quasiel(input_options& o) {
  // Drops anything left in o from before. It also gives the processes that do not read a full set
  // of defaults, including the outdir that is not sent to them.
  o = input_options{};
  const int root = mp_world::world_root;
  const MPI_Comm comm = mp_world::run_comm;
  int ios = 0;
  std::string message;
  // Unit 5 is read by the root alone; the other processes keep ios = 0 until the broadcast below.
  if (mp_world::world_rank == root) {
    const namelist::group g = quasiel_group(o);
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    // The reader's own message exists on the root alone, so it is printed here, before the common
    // stop that carries just the status.
    if (ios != 0 && !r.message.empty()) edit::writef(6, "(5X,A)", r.message);
  }
  // The status is shared before any process acts on it. If the root stopped on its own, the others
  // would wait in the option broadcast for data that does not come.
  mp::mp_bcast(ios, root, comm);
  // The sign is removed so that errore gets a positive code: an iostat of -1 is passed on as 1.
  if (ios != 0) errore("read_input_quasiel", "reading inputquasiel namelist", std::abs(ios));
  // Placed after the status test so that a failed read prints no settings, and before the
  // broadcast so that tau, the fit grid and the overrides reach every process.
  if (mp_world::world_rank == root) complete_quasiel_options(o);
  broadcast_quasiel_options(o, root, comm);
  check_quasiel_options(o);
}

}  // namespace sorvane::quasiel
