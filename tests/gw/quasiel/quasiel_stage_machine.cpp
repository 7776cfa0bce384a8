// The stage walk of quasiel's driver, with recording doubles bound in its table of stage
// operations: one row per (starting_point, ending_point, switches), the calls in order against
// the list the stage table gives, and the frames the driver prints.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gw/quasiel/quasiel_driver.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;

namespace {

// Registered from a static initialiser, so it is in place before the tests are run. GoogleTest
// takes ownership of the pointer and deletes it; env exists only to give the call somewhere to run
// and must not be deleted here.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

using calls = std::vector<std::string>;

// Every routine of the table appends its name (with the spin, the file or the flags it got).
quasiel_stage_operations recording(calls& log) {
  // The lambdas stored in t hold log by reference, so the caller's vector must outlive the
  // returned table and every copy of it.
  quasiel_stage_operations t;
// The generic pack accepts whatever arguments a member's signature has, so one macro serves them
// all. It returns nothing, which suits only operations whose result is not used. The logged text
// is the member name itself, so renaming a member also means editing the expected lists.
#define REC(name) t.name = [&log](auto&&...) { log.push_back(#name); }
  REC(barrier);
  // This one must return a value, so REC cannot make it. It also logs nothing, which is why no
  // expected list mentions it. The spin count it gives is the one the case set in o.nspin.
  t.data_nspin = [](const input_options& o) { return o.nspin; };
  REC(write_quasi_particles);
  REC(read_quasi_particles);
  REC(printout_quasi_particles);
  REC(printout_quasi_particles_off);
  REC(create_quasi_particles);
  REC(create_quasi_particles_off);
  REC(create_quasi_particle_on_real);
  REC(go_exchange_main);
  REC(go_green);
  REC(go_dressed_w);
  REC(do_reducible_pola);
  REC(go_fft_para2);
  REC(initialize_gv_time);
  REC(read_gv_time);
  REC(write_gv_time);
  REC(free_memory_gv_time);
  REC(fft_gv_time);
  REC(initialize_w_expectation);
  REC(write_w_expectation);
  REC(read_w_expectation);
  REC(free_memory_w_expectation);
  REC(create_w_expectation);
  REC(create_self_ontime);
  REC(addconduction_self_ontime_file);
  REC(selfenergy_ontime_upper);
  REC(addconduction_self_ontime);
  REC(write_storage);
  REC(fft_storage_grid_fit);
  REC(fft_storage_grid);
  REC(fft_storage);
  REC(do_self_on_real);
  REC(do_self_lanczos);
  REC(write_self_storage_ondisk);
  REC(read_self_storage_ondisk);
  REC(free_memory_self_storage);
  REC(initialize_self_on_real);
  REC(free_memory_self_on_real);
  REC(self_on_real_print);
  REC(print_fit_onfile);
  REC(initialize_self_expansion);
  REC(read_self_expansion);
  REC(write_self_expansion);
  REC(free_memory_self_expansion);
  REC(initialize_w_poles);
  REC(write_w_poles);
  REC(read_w_poles);
  REC(free_memory_w_poles);
  REC(create_w_poles);
  REC(do_contour);
#undef REC
  // The spin goes into the text so that a list can tell the passes of a spin loop apart: with
  // nspin 2 the entries end in 1 and then 2.
  t.calculate_compact_pola_lanczos = [&log](const input_options&, int s) {
    log.push_back("calculate_compact_pola_lanczos " + std::to_string(s));
  };
  t.do_polarization_lanczos = [&log](const times_freqs&, const input_options&, int s) {
    log.push_back("do_polarization_lanczos " + std::to_string(s));
  };
  t.write_self_on_real = [&log](int f) {
    log.push_back("write_self_on_real " + std::to_string(f));
  };
  t.read_self_on_real = [&log](int f) { log.push_back("read_self_on_real " + std::to_string(f)); };
  // Makes the double for two operations that share a signature. Only a literal may be passed as
  // name, because the inner lambda keeps the pointer and not the characters. The energy is reduced
  // to exactly zero or not: real false with e 0.0 logs "do_self_lanczos_time imaginary 0", while
  // any other e ends in " e".
  auto lanczos = [&log](const char* name) {
    return [&log, name](const times_freqs&, const input_options&, bool real, double e) {
      log.push_back(std::string(name) + (real ? " real" : " imaginary") + (e == 0.0 ? " 0" : " e"));
    };
  };
  t.do_self_lanczos_full = lanczos("do_self_lanczos_full");
  t.do_self_lanczos_time = lanczos("do_self_lanczos_time");
  t.create_self_energy_fit = [&log](const times_freqs&, const input_options&, bool flag) {
    log.push_back(std::string("create_self_energy_fit ") + (flag ? "true" : "false"));
  };
  return t;
}

// The fit block of stage 7, with its barriers.
const calls fit = {"read_self_storage_ondisk",
                   "create_self_energy_fit false",
                   "barrier",
                   "print_fit_onfile",
                   "barrier",
                   "free_memory_self_storage",
                   "barrier",
                   "create_quasi_particles",
                   "write_quasi_particles",
                   "barrier",
                   "write_self_expansion",
                   "free_memory_self_expansion",
                   "barrier",
                   "printout_quasi_particles"};

// Lets a case append the shared fit block to its own calls; order is kept and nothing is separated
// or dropped, so the result compares directly with a log.
calls join(std::initializer_list<calls> parts) {
  calls all;
  for (const calls& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One row of the table. set changes freshly built defaults, so a row states only what differs from
// them. expected is the complete log, not a subset. Trailing fields may be left out, and then zero
// frames and no particular printed line are expected.
struct stage_case {
  const char* name;
  std::function<void(input_options&, times_freqs&)> set;
  calls expected;
  int frames3 = 0, frames6 = 0;  // "RESTART FROM POINT" frames printed
  std::vector<std::string> printed{};
};

// The search resumes one character after each hit, so overlapping matches count: a row of exactly
// 31 stars holds the 31-star pattern once, a row of 32 would count as two.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(quasiel_stage_machine, table_of_runs) {
  // Returns a setter that has copied both points, so it stays valid after range returns. All other
  // options and the times_freqs keep their defaults.
  auto range = [](int sp, int ep) {
    return [sp, ep](input_options& o, times_freqs&) {
      o.starting_point = sp;
      o.ending_point = ep;
    };
  };
  const std::vector<stage_case> cases = {
      {"defaults: stages 1 to 7, no Green's function stage",
       [](input_options&, times_freqs&) {},
       join({{"go_exchange_main", "write_quasi_particles", "calculate_compact_pola_lanczos 1",
              "do_polarization_lanczos 1", "go_dressed_w", "write_quasi_particles",
              "read_quasi_particles", "do_reducible_pola", "do_self_lanczos_time imaginary 0",
              "fft_storage_grid_fit", "write_self_storage_ondisk"},
             fit}),
       1,
       1,
       {" Call go_dressed_w"}},
      {"stage 1 only", range(1, 0), {"go_exchange_main", "write_quasi_particles"}},
      {"stage 1 with the Green's function stage",
       [](input_options& o, times_freqs&) {
         // starting_point keeps its default of stage 1. go_green is expected only because both
         // file flags are off; the next case leaves lvcprim_file alone and loses the call.
         o.ending_point = 1;
         o.lpola_file = false;
         o.lvcprim_file = false;
       },
       {"go_exchange_main", "write_quasi_particles", "go_green"}},
      {"Green's function stage needs both files off",
       [](input_options& o, times_freqs&) {
         o.ending_point = 1;
         o.lpola_file = false;
       },
       {"go_exchange_main", "write_quasi_particles"}},
      {"restart at 3, two spins",
       [](input_options& o, times_freqs&) {
         // A start after stage 1 begins by reading the quasi-particles back. The restart frame is
         // expected twice because it is printed once per spin.
         o.starting_point = 3;
         o.ending_point = 3;
         o.nspin = 2;
       },
       {"read_quasi_particles", "do_polarization_lanczos 1", "do_polarization_lanczos 2"},
       2},
      {"stages 2 and 3 per spin, in one loop",
       [](input_options& o, times_freqs&) {
         // The calls must alternate by spin: stage 2 then 3 for spin 1, then both for spin 2. Two
         // separate loops would log 1, 2 for stage 2 before any stage 3 call and fail here.
         o.starting_point = 2;
         o.ending_point = 3;
         o.nspin = 2;
       },
       {"read_quasi_particles", "calculate_compact_pola_lanczos 1", "do_polarization_lanczos 1",
        "calculate_compact_pola_lanczos 2", "do_polarization_lanczos 2"},
       2},
      {"stage 2 needs l_t_wannier",
       [](input_options& o, times_freqs&) {
         o.starting_point = 2;
         o.ending_point = 2;
         o.l_t_wannier = false;
       },
       {"read_quasi_particles"}},
      {"nspin 0 skips stages 2 and 3",
       [](input_options& o, times_freqs&) {
         // The spin loop runs zero times, so its frame is absent too, yet stage 4 still follows.
         o.starting_point = 2;
         o.ending_point = 4;
         o.nspin = 0;
       },
       {"read_quasi_particles", "go_dressed_w", "write_quasi_particles"}},
      {"stage 8 without whole_s does nothing", range(8, 8), {"read_quasi_particles"}},
      {"stage 8 with whole_s",
       [](input_options& o, times_freqs&) {
         o.starting_point = o.ending_point = 8;
         o.whole_s = true;
       },
       {"read_quasi_particles", "initialize_self_expansion", "read_self_expansion",
        "create_quasi_particles_off", "printout_quasi_particles_off",
        "free_memory_self_expansion"}},
      {"ending below starting", range(5, 3), {"read_quasi_particles"}},
      {"stage 5 by contractions with the divergence block",
       [](input_options& o, times_freqs&) {
         // The first read belongs to the restart, the second to stage 5 itself. The value 2 of
         // w_divergence brings in the gv_time calls after go_fft_para2; the next case uses 3 and
         // expects them gone.
         o.starting_point = o.ending_point = 5;
         o.l_self_lanczos = false;
         o.w_divergence = 2;
       },
       {"read_quasi_particles", "read_quasi_particles", "go_fft_para2", "initialize_gv_time",
        "read_gv_time", "fft_gv_time", "write_gv_time", "free_memory_gv_time"},
       0,
       0,
       {" Call FFT", " Go fft gt", " Go fft gt 1", " Go fft gt 1.5", " Go fft gt2", " Go fft gt3"}},
      {"stage 5 by contractions without it",
       [](input_options& o, times_freqs&) {
         o.starting_point = o.ending_point = 5;
         o.l_self_lanczos = false;
         o.w_divergence = 3;
       },
       {"read_quasi_particles", "read_quasi_particles", "go_fft_para2"}},
      {"stage 6 by contractions, products from file, upper states, debug",
       [](input_options& o, times_freqs& tf) {
         // Each flag shows up in the log: lcprim_file selects the _file form of the conduction
         // step, l_self_upper adds the upper-state call, and debug puts a write_storage on either
         // side of the transform. grid_fit 1 selects fft_storage_grid_fit.
         o.starting_point = o.ending_point = 6;
         o.l_self_lanczos = false;
         o.lvcprim_file = false;
         o.lcprim_file = true;
         o.l_self_upper = true;
         o.debug = true;
         tf.grid_fit = 1;
       },
       {"read_quasi_particles", "create_self_ontime", "addconduction_self_ontime_file",
        "selfenergy_ontime_upper", "write_storage", "fft_storage_grid_fit", "write_storage",
        "write_self_storage_ondisk"},
       0,
       1},
      {"stage 6 by contractions, FFT grid",
       [](input_options& o, times_freqs&) {
         // l_fft_timefreq replaces the grid transforms by fft_storage. With lcprim_file not set,
         // the conduction step is the form without a file.
         o.starting_point = o.ending_point = 6;
         o.l_self_lanczos = false;
         o.lvcprim_file = false;
         o.l_fft_timefreq = true;
       },
       {"read_quasi_particles", "create_self_ontime", "addconduction_self_ontime", "fft_storage",
        "write_self_storage_ondisk"},
       0,
       1},
      {"stage 6 by contractions, the frequency grid as fit grid",
       [](input_options& o, times_freqs& tf) {
         // grid_fit 0 selects fft_storage_grid instead of the _fit form. lvcprim_file is not
         // turned off here, and no conduction step is expected.
         o.starting_point = o.ending_point = 6;
         o.l_self_lanczos = false;
         o.l_self_beta = true;
         tf.grid_fit = 0;
       },
       {"read_quasi_particles", "create_self_ontime", "fft_storage_grid",
        "write_self_storage_ondisk"},
       0,
       1},
      {"stage 6 on the real axis",
       [](input_options& o, times_freqs&) {
         // A positive count takes the real-axis route: the W expectation values are created,
         // written and freed before do_self_on_real, and no transform of the storage follows.
         o.starting_point = o.ending_point = 6;
         o.n_real_axis = 5;
       },
       {"read_quasi_particles", "initialize_w_expectation", "create_w_expectation",
        "write_w_expectation", "free_memory_w_expectation", "do_self_on_real",
        "write_self_on_real 0", "free_memory_self_on_real", "write_self_storage_ondisk"},
       0,
       1},
      {"stage 6 with a negative real-axis count: none",
       [](input_options& o, times_freqs&) {
         // A count below zero must act like zero, so none of the real-axis calls appear. With
         // l_self_time off the plain do_self_lanczos runs, and no transform comes after it.
         o.starting_point = o.ending_point = 6;
         o.n_real_axis = -3;
         o.l_self_time = false;
       },
       {"read_quasi_particles", "do_self_lanczos", "write_self_storage_ondisk"},
       0,
       1},
      {"stage 6 with full state matrices",
       [](input_options& o, times_freqs&) {
         o.starting_point = o.ending_point = 6;
         o.l_full = true;
       },
       {"read_quasi_particles", "do_self_lanczos_full imaginary 0", "fft_storage_grid_fit",
        "write_self_storage_ondisk"},
       0,
       1},
      {"stages 9 to 11",
       range(9, 11),
       {"read_quasi_particles",
        "initialize_w_expectation",
        "initialize_w_poles",
        "read_w_expectation",
        "create_w_poles",
        "write_w_poles",
        "free_memory_w_expectation",
        "free_memory_w_poles",
        "initialize_w_poles",
        "initialize_self_on_real",
        "read_w_poles",
        "read_self_on_real 0",
        "do_contour",
        "write_self_on_real 1",
        "self_on_real_print",
        "free_memory_w_poles",
        "free_memory_self_on_real",
        "initialize_self_on_real",
        "read_self_on_real 1",
        "create_quasi_particle_on_real",
        "printout_quasi_particles",
        "free_memory_self_on_real"}},
  };
  for (const stage_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew in each pass, so no setting of one case reaches the next.
    input_options o;
    times_freqs tf;
    c.set(o, tf);
    calls log;
    std::string printed;
    {
      // The capture ends with this block, so the text is copied out first and the checks below run
      // with it closed.
      capture_unit6 out;
      run_stages(o, tf, recording(log));
      printed = out.text();
    }
    // Compares whole vectors: a missing, extra or reordered call fails, barriers included.
    EXPECT_EQ(log, c.expected);
    EXPECT_EQ(count_of(printed, "     RESTART FROM POINT 3"), c.frames3);
    EXPECT_EQ(count_of(printed, "     RESTART FROM POINT 6"), c.frames6);
    // Each frame has two rows of stars, so two frames for point 3 and none for point 6 give 4. Any
    // further row of 31 or more stars in the output would break the count.
    EXPECT_EQ(count_of(printed, std::string(31, '*')), 2 * (c.frames3 + c.frames6));
    // The newline is part of the search, so " Go fft gt" is not satisfied by the longer line " Go
    // fft gt 1".
    for (const std::string& line : c.printed)
      EXPECT_NE(printed.find(line + "\n"), std::string::npos) << line;
    // Stage 5 on the Lanczos route prints nothing of the driver's.
    if (o.l_self_lanczos) {
      EXPECT_EQ(printed.find("Call FFT"), std::string::npos);
    }
  }
}

}  // namespace
