// Fuzz target: the restart and coefficient files of the time-dependent response programs.
//
// Input: a selector byte, then the file. The selector (modulo 5) picks the reader:
//   0 a Lanczos coefficient file as a restart of echorec or lossmere reads it back
//     (read_restart_coefficients), one polarization or three (the selector divided by 5 odd), the
//     first 40 steps kept;
//   1 the same file through echoplot's reading of one chain (read_b_g_z_file, itermax0 =
//     itermax = 20), then the susceptibility at two frequencies (calc_chi);
//   2 the same file as the three chains of echoplot (one file per direction), or as direction 1
//     standing for all three (sym_op 1, the selector divided by 5 odd);
//   3 an eigenvalue file of echoeig through echoplot's Davidson branch (read_eigenvalues and
//     the rows of a small grid);
//   4 the counters file of a Davidson restart (read_davidson_counters) of a run of
//     num_basis_max 20 on one process.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_units.hpp"
#include "tdresponse/echoeig/lr_dav_restart.hpp"
#include "tdresponse/echoplot/calc_chi.hpp"
#include "tdresponse/echoplot/davidson_plot.hpp"
#include "tdresponse/echoplot/lanczos_chains.hpp"
#include "tdresponse/library/lr_restart.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace sorvane;

namespace {

void restart_coefficients_of(int n_ipol) { read_restart_coefficients("f.coef", n_ipol, 40); }

void echoplot_chains(int n_ipol, int sym_op) {
  echoplot::echoplot_input in;
  in.prefix = "f";
  in.itermax = in.itermax0 = 20;
  in.ipol = n_ipol == 3 ? 4 : 1;
  in.sym_op = sym_op;
  echoplot::lanczos_setup s;
  s.n_ipol = n_ipol;
  s.data_dir = "./";
  if (sym_op == 1) in.ipol = 1;
  echoplot::lanczos_chains c;
  echoplot::allocate_chains(c, n_ipol, in.itermax, in.itermax0);
  echoplot::read_b_g_z_file(in, s, c);
  echoplot::chi_work w(c.itermax);
  echoplot::chi_tensor chi{};
  echoplot::calc_chi(0.0, in.epsil, c, false, w, chi);
  echoplot::calc_chi(0.5, in.epsil, c, false, w, chi);
}

void eigenvalues() {
  echoplot::echoplot_input in;
  in.start = 0.0;
  in.end = 1.0;
  in.increment = 0.25;
  const auto ex = echoplot::read_eigenvalues("f.eigen");
  for (long i = 0; i < echoplot::davidson_points(in); ++i)
    echoplot::davidson_row(in, in.start + i * in.increment, ex);
}

void counters_file() { read_davidson_counters("f.basis", 20); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (size < 1) return 0;
  const int which = data[0] % 5;
  const bool variant = (data[0] / 5) % 2 != 0;
  const std::uint8_t* body = data + 1;
  const std::size_t n = size - 1;
  switch (which) {
    case 0:
      fuzz_support::write_file("f.coef", body, n);
      break;
    case 1:
      fuzz_support::write_file("f.beta_gamma_z.1", body, n);
      break;
    case 2:
      for (const char* d : {"f.beta_gamma_z.1", "f.beta_gamma_z.2", "f.beta_gamma_z.3"})
        fuzz_support::write_file(d, body, n);
      break;
    case 3:
      fuzz_support::write_file("f.eigen", body, n);
      break;
    default:
      fuzz_support::write_file("f.basis", body, n);
      break;
  }
  fuzz_support::guarded([&] {
    switch (which) {
      case 0:
        restart_coefficients_of(variant ? 3 : 1);
        break;
      case 1:
        echoplot_chains(1, 0);
        break;
      case 2:
        echoplot_chains(3, variant ? 1 : 0);
        break;
      case 3:
        eigenvalues();
        break;
      default:
        counters_file();
        break;
    }
  });
  // A stop leaves the file it was reading open: the coefficient unit, the eigenvalue unit.
  for (int unit : {158, 16})
    if (file_units::is_connected(unit)) file_units::close(unit);
  fuzz_support::tidy();
  return 0;
}
