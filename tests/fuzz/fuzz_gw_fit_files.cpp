// Fuzz target: the self-energy fit files as the refit tool polecurve and quasiel read them.
//
// Input: a selector byte, then the file. The selector (modulo 5) picks (scratch directory "./",
// prefix "fz"; two states of which one is occupied, a fit grid of 2 x 2 + 1 points):
//   0 "-re_on_im00001" beside a well-formed "-im_on_im00001": read_polecurve_sigma of state 1
//   1 "-im_on_im00001" beside a well-formed "-re_on_im00001": the same
//   2 "-self_expansion": read_self_expansion
//   3 "-order.dat" with l_order, beside ".wannier" and "bands.dat": read_polecurve_data
//   4 "-bands.dat" beside ".wannier": read_polecurve_data
#include <cstddef>
#include <cstdint>
#include <string>

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/polecurve/polecurve_program.hpp"
#include "gw/qp/self_expansion.hpp"
#include "gw/self_energy/self_storage.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/fuzz/gw_fuzz_files.hpp"

using namespace sorvane;

namespace {

constexpr int grid_half = 2;

quasiel::input_options options(bool l_order) {
  quasiel::input_options o;
  o.prefix = "fz";
  o.outdir = "./";
  o.n = 4;
  o.max_i = 2;
  o.i_min = 1;
  o.i_max = 1;
  o.tau = 1.0;
  o.l_order = l_order;
  return o;
}

void sigma(int which) {
  gw_fuzz::write_fit(which == 0 ? "./fz-im_on_im00001" : "./fz-re_on_im00001", grid_half);
  const quasiel::input_options o = options(false);
  quasiel::times_freqs tf;
  tf.grid_fit = 1;
  tf.n_grid_fit = grid_half;
  quasiel::polecurve_data d;
  d.order = {1, 2};
  quasiel::self_storage ss;
  quasiel::initialize_self_storage(ss);
  quasiel::read_polecurve_sigma(o, tf, d, ss);
  quasiel::free_memory_self_storage(ss);
}

void data(int which) {
  gw_fuzz::write_wannier("./fz.wannier", 2, 1);
  if (which == 3) gw_fuzz::write_bands("./fz-bands.dat", 2);
  quasiel::polecurve_data d;
  quasiel::read_polecurve_data(options(which == 3), d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data_in, std::size_t size) {
  fuzz_support::start();
  gw_fuzz::set_names();
  if (size < 1) return 0;
  static const char* const files[] = {"./fz-re_on_im00001", "./fz-im_on_im00001",
                                      "./fz-self_expansion", "./fz-order.dat", "./fz-bands.dat"};
  const int which = data_in[0] % 5;
  fuzz_support::write_file(files[which], data_in + 1, size - 1);
  fuzz_support::guarded([&] {
    if (which <= 1) {
      sigma(which);
    } else if (which == 2) {
      quasiel::self_expansion se;
      quasiel::initialize_self_expansion(se);
      quasiel::read_self_expansion(se);
      quasiel::free_memory_self_expansion(se);
    } else {
      data(which);
    }
  });
  gw_fuzz::tidy_units_and_files();
  fuzz_support::tidy();
  return 0;
}
