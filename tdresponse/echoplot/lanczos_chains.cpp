/*
 * Loads Lanczos coefficients from text files into the beta, gamma and zeta arrays, can extend beta
 * and gamma beyond the steps read, and writes beta out again as text. allocate_chains must run
 * first, since the other functions index the arrays within the sizes it sets. read_b_g_z_file then
 * fills steps 1 to itermax0, and extrapolate overwrites from itermax0 to the end of the chain.
 * Reading and writing use the same unit number, so each file is closed before the next one is
 * opened.
 */
#include "tdresponse/echoplot/lanczos_chains.hpp"

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/path_inside.hpp"

namespace sorvane::echoplot {

namespace {

constexpr int out = 6;
constexpr int iunit = 158;  // the coefficient file being read
constexpr const char* reader = "read_b_g_z_file";

// One coefficient file open for reading, and what went wrong in it.
struct coefficient_file {
  std::string name;

  void open() const {
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "old";
    spec.form = "formatted";
    spec.action = "read";
    if (file_units::open(iunit, spec) != 0) errore(reader, "Error reading file", 1);
  }
  // A failed read: the record and the reason, then the fatal error.
  void check(int ios, const std::string& what, int step) const {
    // Zero means the read succeeded. Otherwise the unit is closed before the fatal error. Step 0
    // marks a header record: step 12 is reported as "beta of step 12", step 0 as "norm0" alone.
    if (ios == 0) return;
    std::string where = what;
    if (step > 0) where += " of step " + std::to_string(step);
    const std::string why =
        ios == file_units::ios_end ? "the file ends there" : file_units::iostat_message(ios);
    edit::writef(out, "(5x,a)", name + ": cannot read " + where + " (" + why + ")");
    file_units::close(iunit);
    errore(reader, "Error reading file", 1);
  }
  // Values are taken as they stand: a NaN runs into the spectrum.
  void real(double& v, const std::string& what, int step) const {
    check(listio::readl(iunit, v), what, step);
  }
  // Z is a single complex number or a vector of them; the size of the vector sets how many values
  // one read asks for.
  template <class Z>
  void complexes(Z& z, const std::string& what, int step) const {
    check(listio::readl(iunit, z), what, step);
  }
};

// The header records after the step count.
void read_header(const coefficient_file& f, lanczos_chains& c, int d) {
  // The order of these reads is the order of the records in the file. Only norm0 is kept per
  // direction; the other values are shared and overwritten by each file.
  f.real(c.norm0(d), "norm0", 0);
  f.real(c.spin_factor, "the spin factor", 0);
  f.real(c.alat, "alat", 0);
  f.real(c.omega, "omega", 0);
  f.real(c.nelec, "the number of electrons", 0);
  f.real(c.q1, "q1", 0);
  f.real(c.q2, "q2", 0);
  f.real(c.q3, "q3", 0);
}

// The step count and its report; a file or a chain shorter than itermax0 is refused.
void read_step_count(const coefficient_file& f, echoplot_input& in, bool symmetric, int d) {
  f.check(listio::readl(iunit, in.itermax_actual), "the step count", 0);
  if (in.eels)
    edit::writef(out, "(/,5x,'Reading ',i6,' Lanczos steps')", in.itermax_actual);
  else
    edit::writef(out, "(/,5x,'Reading ',i6,' Lanczos steps for direction ',i1)", in.itermax_actual,
                 d);
  if (symmetric)
    edit::writef(out, "(5x,i6,' steps will be considered')", in.itermax0);
  else
    edit::writef(out, "(5x,i6,' steps will be considered',/)", in.itermax0);
  // The file must hold at least itermax0 steps, because the read loop asks for that many. The
  // chain must be as long too, because the arrays have itermax places and the loop fills them up
  // to itermax0.
  if (in.itermax_actual < in.itermax0 || in.itermax < in.itermax0) {
    file_units::close(iunit);
    errore(reader, symmetric ? "Error in Itermax0" : "Error in itermax0", 1);
  }
}

}  // namespace

void allocate_chains(lanczos_chains& c, int n_ipol, int itermax, int itermax0) {
  c.n_ipol = n_ipol;
  c.itermax = itermax;
  c.itermax0 = itermax0;
  try {
    c.beta_store = farray<double, 2>(n_ipol, itermax);
    c.gamma_store = farray<double, 2>(n_ipol, itermax);
    c.zeta_store = farray<std::complex<double>, 3>(n_ipol, n_ipol, itermax);
    // Three places even for one direction: the symmetric reading sets norm0(2) and norm0(3).
    c.norm0 = farray<double, 1>(3);
  } catch (const std::bad_alloc&) {
    errore(routine,
           "not enough memory for chains of itermax = " + std::to_string(itermax) + " steps", 1);
  }
}

// With prefix "tarvel" and stem ".beta_gamma_z.", direction 2 gives "tarvel.beta_gamma_z.2", and
// loss gives "tarvel.beta_gamma_z.dat" whatever the direction.
std::string direction_file(const std::string& prefix, const std::string& stem, bool loss,
                           int direction) {
  return prefix + stem + (loss ? std::string("dat") : std::to_string(direction));
}

void read_b_g_z_file(echoplot_input& in, const lanczos_setup& s, lanczos_chains& c) {
  const int n = c.n_ipol;
  if (in.sym_op == 0) {
    std::vector<std::complex<double>> zeta(n);
    for (int d = 1; d <= n; ++d) {
      coefficient_file f;
      // With three directions the loop index names the file. With one, d is 1 as the array index
      // while the file carries the number in ipol, so ipol = 2 reads file 2 into chain 1.
      f.name = path_inside(
          s.data_dir, direction_file(in.prefix, ".beta_gamma_z.", in.eels, n == 3 ? d : in.ipol),
          reader);
      f.open();
      read_step_count(f, in, false, d);
      read_header(f, c, d);
      for (int k = 1; k <= in.itermax0; ++k) {
        f.real(c.beta_store(d, k), "beta", k);
        f.real(c.gamma_store(d, k), "gamma", k);
        f.complexes(zeta, n == 1 ? "zeta" : "the " + std::to_string(n) + " zeta values", k);
        for (int j = 1; j <= n; ++j) c.zeta_store(d, j, k) = zeta[j - 1];
      }
      file_units::close(iunit);
    }
    return;
  }
  // Direction 1 stands for all three: the same chain, projected on its own direction only. The
  // file is named by ipol, with eels too.
  coefficient_file f;
  f.name =
      path_inside(s.data_dir, direction_file(in.prefix, ".beta_gamma_z.", false, in.ipol), reader);
  f.open();
  read_step_count(f, in, true, 1);
  read_header(f, c, 1);
  for (int k = 1; k <= in.itermax0; ++k) {
    std::complex<double> z;
    f.real(c.beta_store(1, k), "beta", k);
    f.real(c.gamma_store(1, k), "gamma", k);
    f.complexes(z, "zeta", k);
    // This writes rows 2 and 3, so the chains must have been allocated for three directions;
    // check_lanczos_input sets n_ipol to 3 when sym_op is 1.
    for (int d = 2; d <= 3; ++d) {
      c.beta_store(d, k) = c.beta_store(1, k);
      c.gamma_store(d, k) = c.gamma_store(1, k);
    }
    // Only the diagonal is set. The terms between different directions keep the zeros of the
    // allocation.
    for (int d = 1; d <= 3; ++d) c.zeta_store(d, d, k) = z;
  }
  file_units::close(iunit);
  c.norm0(2) = c.norm0(1);
  c.norm0(3) = c.norm0(1);
}

void extrapolate(const echoplot_input& in, lanczos_chains& c) {
  if (in.extrapolation == "no") return;
  // The averages need itermax0 above 150, or they would divide by a zero counter.
  // check_lanczos_input ensures this by setting extrapolation to "no" for shorter chains.
  double average[3] = {0.0, 0.0, 0.0}, amplitude[3] = {0.0, 0.0, 0.0};
  for (int d = 1; d <= c.n_ipol; ++d) {
    if (!in.eels) edit::writef(out, "(/,5x,'Polarization direction:',i1)", d);
    double& av = average[d - 1];
    double& amp = amplitude[d - 1];
    int counter = 0;
    bool skip = false;
    // From step 151 on the chain has settled; a coefficient far from the running average is
    // left out with its successor.
    for (int k = 151; k <= c.itermax0; ++k) {
      if (skip) {
        skip = false;
        continue;
      }
      const double b = c.beta_store(d, k);
      // Step 151 is exempt because counter is still 0 there; it is always taken, so later
      // divisions have at least one value. The successor is dropped too, which keeps odd and even
      // steps balanced in the sums.
      if (k != 151 && std::abs(b - av / counter) > 2.0) {
        skip = true;
        continue;
      }
      av += b;
      // Odd steps add and even steps subtract, so the mean is half the odd-even gap. For 5, 3, 5,
      // 3 from step 151 on, the average is 16 / 4 = 4 and the amplitude 4 / 4 = 1; the extension
      // then gives 5 on odd steps and 3 on even ones.
      amp += (k % 2 == 1) ? b : -b;
      ++counter;
    }
    av /= counter;
    amp /= counter;
    edit::writef(out, "(5x,'Lanczos coefficients:')");
    edit::writef(out, "(5x,'Average =',f15.8)", av);
    edit::writef(out, "(5x,'Average oscillation amplitude =',f15.8)", amp);
  }
  if (in.extrapolation == "constant") amplitude[0] = amplitude[1] = amplitude[2] = 0.0;
  // Starts at itermax0 itself, so the last coefficient read is replaced as well. Gamma receives
  // the value derived from beta, and zeta is left alone, zero beyond itermax0.
  for (int d = 1; d <= c.n_ipol; ++d)
    for (int k = c.itermax0; k <= c.itermax; ++k) {
      const double v =
          (k % 2 == 1) ? average[d - 1] + amplitude[d - 1] : average[d - 1] - amplitude[d - 1];
      c.beta_store(d, k) = v;
      c.gamma_store(d, k) = v;
    }
}

void write_beta_term(const echoplot_input& in, const lanczos_setup& s, const lanczos_chains& c) {
  constexpr int u = 158;
  for (int d = 1; d <= c.n_ipol; ++d) {
    const std::string name = path_inside(
        s.data_dir, direction_file(in.prefix, ".beta_term.", in.eels, c.n_ipol == 3 ? d : in.ipol),
        routine);
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "replace";
    spec.form = "formatted";
    if (file_units::open(u, spec) != 0) errore(routine, "cannot open the file " + name, 1);
    // Even and odd steps form two blocks with a blank record between them, so that each half of
    // the oscillation can be drawn as its own curve.
    for (int k = 2; k <= c.itermax0; k += 2)
      edit::writef(u, "(i5,2x,e21.15)", k, c.beta_store(d, k));
    listio::writel(u, "  ");
    for (int k = 1; k <= c.itermax0; k += 2)
      edit::writef(u, "(i5,2x,e21.15)", k, c.beta_store(d, k));
    file_units::close(u);
  }
}

}  // namespace sorvane::echoplot
