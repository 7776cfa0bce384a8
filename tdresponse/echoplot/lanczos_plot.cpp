/*
 * Evaluates the susceptibility of the Lanczos chains along a grid and writes it as text tables,
 * with optional sums, peak reports and colour images. lanczos_plot drives everything: for each
 * grid point it converts the coordinate to Ry, calls calc_chi, writes the rows, and passes the
 * absorption value to the Simpson sum, the peak search and the colour slots. Those three keep
 * state from point to point, so points must reach them in grid order. The grid position is
 * in.start itself, which is advanced as the run proceeds and does not return to its first value.
 */
#include "tdresponse/echoplot/lanczos_plot.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "tdresponse/echoplot/calc_chi.hpp"

namespace sorvane::echoplot {

namespace {

constexpr int out = 6;
constexpr int iu_chi = 17, iu_eps = 19, iu_ppm = 18;

constexpr double pi = std::numbers::pi;
constexpr double ry_to_nm = 1.0e7 / ry_to_cmm1;  // wavelength (nm) of a photon of 1 Ry
// The visible window of the colour analysis (380 to 780 nm) in Ry, its width, and the
// wavelength of 1 Ry it converts back with, as single-precision values.
constexpr double visible_lo = 0.1168290376663208;
constexpr double visible_hi = 0.23980697989463806;
constexpr double visible_width = 0.12297794222831726;
constexpr double colour_ry_to_nm = 91.12665557861328;

constexpr const char* row_format = "(5x,'chi_',i1,'_',i1,'=',2x,3(e21.15,2x))";

// Running sum with the weights 4/3, 2/3, 4/3, ... of the inner points of Simpson's rule.
struct simpson_sum {
  double sum = 0.0;
  bool parity = true;
  // The weight alternates with every call, so the result depends on the number and order of calls.
  // The caller adds the two end points itself, with weight 1/3.
  void add(double step, double value) {
    sum += step * (parity ? 4.0 / 3.0 : 2.0 / 3.0) * value;
    parity = !parity;
  }
};

// The second-difference peak search on the absorption function of the loop points.
struct peak_search {
  // Counts the first points up to 3, then becomes 4 once the grid step has been measured.
  int stored = 0;
  double last_frequency = 0.0, s1 = 0.0, s2 = 0.0;  // s1: previous point, s2: the one before
  double inv_h2 = 0.0, inv_2h = 0.0;
  // True while a peak may still be reported in the present concave stretch; last_d1 is the slope
  // last kept in it, and starts huge so that the first slope is always accepted.
  bool armed = true;
  double last_d1 = 9e99;

  // frequency: of this point; two_back: of the point two steps back (Ry).
  void add(double frequency, double two_back, double s) {
    // The first three points only fill the history; no difference is tested before the fourth.
    if (stored < 3) {
      s2 = s1;
      s1 = s;
      last_frequency = frequency;
      ++stored;
      return;
    }
    // The step is measured once, between the third and fourth points, and both inverse factors are
    // kept for the rest of the grid.
    if (stored == 3) {
      const double h = frequency - last_frequency;
      inv_h2 = 1.0 / (h * h);
      inv_2h = 1.0 / (2.0 * h);
      stored = 4;
    }
    // The old values are copied before the shift below, because the slope and the reported
    // intensity still need them.
    const double p1 = s1, p2 = s2;
    const double d2 = (s - 2.0 * p1 + p2) * inv_h2;
    s2 = s1;
    s1 = s;
    // Negative curvature means the curve bends downwards, as it does around a maximum.
    if (d2 < 0.0) {
      if (!armed) return;
      const double d1 = (s - p2) * inv_2h;
      // The slope is centred on the previous point, so once its size stops falling the flattest
      // point lies two steps back. With step 1 and values 0, 1, 4, 6, 7, 6, 4, the slopes from the
      // fourth point on are 2.5, 1.5, 0 and -1.5. The last is larger in size than 0, so the fifth
      // point is reported, with intensity 7.
      if (std::abs(d1) >= std::abs(last_d1)) {
        edit::writef(out, "(5x,'Possible peak at ',f15.8,' Ry;  Intensity=',e11.2)", two_back, p2);
        armed = false;
      } else {
        last_d1 = d1;
      }
    } else {
      // Leaving the concave stretch allows the next one to report a peak of its own.
      armed = true;
      last_d1 = 9e99;
    }
  }
};

// The absorption function in the visible window, for the perceived colour.
struct colour_slots {
  bool on = false;
  std::vector<double> s, frequency;
  int filled = 0;
  double s_max = -9999999.0;

  void prepare(int n) {
    // A frequency of -1 marks an empty slot; real entries are positive because they lie inside the
    // visible window.
    on = true;
    s.assign(n, 0.0);
    frequency.assign(n, -1.0);
  }
  void add(double f, double value) {
    if (!on || !(f > visible_lo && f < visible_hi)) return;
    // The window can hold one grid point more than the slots; it is left out.
    if (filled >= static_cast<int>(s.size())) return;
    s[filled] = value;
    frequency[filled] = f;
    ++filled;
    if (value > s_max) s_max = value;
  }
};

// Truncates and keeps the lowest eight bits, so 254.9 gives 254 and 306 gives 50. The tests come
// first because converting a NaN or a value beyond the range of long long is undefined behaviour.
unsigned char low_byte(double v) {
  if (!std::isfinite(v) || std::abs(v) > 1e15) return 0;
  return static_cast<unsigned char>(static_cast<long long>(v) & 0xff);
}

void write_image(const std::string& name, int width, int height, const std::string& pixels) {
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "replace";
  spec.form = "unformatted";
  spec.access = "stream";
  if (file_units::open(iu_ppm, spec) != 0) errore(routine, "cannot open the file " + name, 1);
  // This is the header of a binary PPM image, which the raw bytes must follow directly; stream
  // access adds no record marks between them. The pixels must hold 3 * width * height bytes.
  const std::string header =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  file_units::write_stream(iu_ppm, std::as_bytes(std::span(header.data(), header.size())));
  file_units::write_stream(iu_ppm, std::as_bytes(std::span(pixels.data(), pixels.size())));
  file_units::close(iu_ppm);
}

// The two colour images: the spectrum as seen through the sample, and its mean colour.
void perceived_colour(const std::string& prefix, colour_slots& slots) {
  edit::writef(out, "(5x,a)", "Perceived color analysis is experimental");
  const int n = static_cast<int>(slots.s.size());
  // Turns absorption into the share of light let through: the strongest absorption becomes 0, and
  // none at all becomes 1.
  for (int k = 0; k < n; ++k) slots.s[k] = 1.0 - slots.s[k] / slots.s_max;
  const float f07 = 0.7f, f03 = 0.3f;
  const double c07 = f07, c03 = f03;
  std::string row;
  row.reserve(3 * static_cast<std::size_t>(n));
  double r = 0.0, g = 0.0, b = 0.0;
  double sum[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < n; ++k) {
    // Empty slots are drawn black and add nothing to the sums, though they still count in the
    // mean, which divides by n.
    if (slots.frequency[k] < 0.0) {
      row.append(3, '\0');
      continue;
    }
    const double w = colour_ry_to_nm / slots.frequency[k];
    // Neighbouring bands agree at their shared limits, so the colour changes without a jump: at
    // 490 nm both formulas give green 1 and blue 1.
    if (w >= 380.0 && w <= 440.0) r = (440.0 - w) / 60.0, g = 0.0, b = 1.0;
    if (w >= 440.0 && w <= 490.0) r = 0.0, g = (w - 440.0) / 50.0, b = 1.0;
    if (w >= 490.0 && w <= 510.0) r = 0.0, g = 1.0, b = (510.0 - w) / 20.0;
    if (w >= 510.0 && w <= 580.0) r = (w - 510.0) / 70.0, g = 1.0, b = 0.0;
    if (w >= 580.0 && w <= 645.0) r = 1.0, g = (645.0 - w) / 65.0, b = 0.0;
    if (w >= 645.0 && w <= 780.0) r = 1.0, g = 0.0, b = 0.0;
    double f = 1.0;
    // Dims both ends of the window, down to 0.3 at 380 and 780 nm. At 400 nm the factor is 0.3 +
    // 0.7 * 20 / 40 = 0.65, so the red of 40 / 60 falls to about 0.43.
    if (w < 420.0) f = c03 + c07 * (w - 380.0) / 40.0;
    if (w > 700.0) f = c03 + c07 * (780.0 - w) / 80.0;
    const double pr = r * f * slots.s[k], pg = g * f * slots.s[k], pb = b * f * slots.s[k];
    row.push_back(static_cast<char>(low_byte(pr * 255.0)));
    row.push_back(static_cast<char>(low_byte(pg * 255.0)));
    row.push_back(static_cast<char>(low_byte(pb * 255.0)));
    sum[0] += pr;
    sum[1] += pg;
    sum[2] += pb;
    if (pr > 1.0) listio::writel(out, pr);
  }
  std::string pixels;
  // One row is repeated n / 8 times, giving a strip eight times as wide as it is high when n is a
  // multiple of 8.
  for (int i = 0; i < n / 8; ++i) pixels += row;
  write_image(prefix + "-spectra.ppm", n, n / 8, pixels);
  // With no slots these are 0 / 0; low_byte turns the resulting NaN into 0, so the pixel is still
  // valid.
  const double mean[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
  edit::writef(out, "(5x,'Perceived R G B ',3(f15.8,1x))", mean[0], mean[1], mean[2]);
  std::string mean_pixel;
  for (double m : mean) mean_pixel.push_back(static_cast<char>(low_byte(m * 255.0)));
  std::string image;
  image.reserve(180 * 180 * 3);
  for (int i = 0; i < 180 * 180; ++i) image += mean_pixel;
  write_image(prefix + "-perceived.ppm", 180, 180, image);
}

// A name as the reports show it: its first 20 characters, blank-padded.
std::string first20(const std::string& name) { return fixed_text(name, 20); }

void open_text(int unit, const std::string& name) {
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "replace";
  spec.form = "formatted";
  if (file_units::open(unit, spec) != 0) errore(routine, "cannot open the file " + name, 1);
}

// The susceptibility, the frequency and the absorption function of one grid point.
struct point {
  chi_tensor chi{};
  double frequency = 0.0;  // Ry
  double s = 0.0;          // absorption, with three directions
};

}  // namespace

// Converts a grid coordinate to Ry. A wavelength is inverted, so rising nm means falling energy:
// 455.6 nm is about 91.127 / 455.6 = 0.2 Ry. With units 2, x must not be 0, which check_grid
// ensures by requiring a positive start.
double grid_frequency(int units, double x) {
  if (units == 1) return x / rytoev;
  if (units == 2) return ry_to_nm / x;
  return x;
}

// Runs in a fixed order: reports, the static tensor, file headers, the grid, then the closing
// analyses. The fatal error for nm units with eels comes before any output file is opened, so
// existing files are not replaced in that case.
void lanczos_plot(echoplot_input& in, const lanczos_chains& c) {
  const int np = c.n_ipol;
  const bool loss_eps = in.eels && in.units == 1;
  // One work area, sized by the chain length, serves every calc_chi call of the run.
  chi_work work(c.itermax);

  edit::writef(out, "(/,5x,a)", "Data ready, starting to calculate observables...");
  edit::writef(out, "(/,5x,'Broadening = ',f15.8,' Ry')", in.epsil);
  const std::string chi_name = in.prefix + ".plot_chi.dat";
  const std::string eps_name = in.prefix + ".plot_eps.dat";
  if (in.eels) {
    edit::writef(out, "(/,5x,a,a20)",
                 "Output file name for the susceptibility: ", first20(chi_name));
    edit::writef(
        out, "(5x,a,a20)",
        "Output file name for the inverse and direct dielectric function: ", first20(eps_name));
  } else {
    edit::writef(out, "(/,5x,a,a20)", "Output file name: ", first20(chi_name));
    edit::writef(out, "(/,5x,a)",
                 "chi_i_j: dipole polarizability tensor  in units of e^2*a_0^2/energy");
    if (np == 3) {
      edit::writef(out, "(/,5x,a)", "S: oscillator strength in units of 1/energy");
      edit::writef(out, "(5x,a)",
                   "S(\\hbar \\omega) = 2m/( 3 \\pi e^2 \\hbar)  \\omega sum_j chi_j_j");
      edit::writef(out, "(5x,a)",
                   "S(\\hbar \\omega) satisfies the f-sum rule:  \\int_0^\\infty dE S(E) = N_el ");
    } else {
      edit::writef(out, "(/,5x,a)", "Insufficent info for S");
    }
  }
  if (in.units == 0)
    edit::writef(out, "(/,5x,a)", "Functions are reported in \\hbar.\\omega  Energy unit is (Ry)");
  else if (in.units == 1)
    edit::writef(out, "(/,5x,a)", "Functions are reported in \\hbar.\\omega  Energy unit is (eV)");
  else if (in.eels)
    errore(routine, "Unsupported units (nm).", 1);
  else
    edit::writef(out, "(/,5x,a)", "Functions are reported in (nm),  Energy unit is (eV) ");

  // The label digits of the tensor rows: the direction itself when only one is handled.
  auto label = [&](int k) { return np == 1 ? in.ipol : k; };

  if (in.verbosity > 0) {
    edit::writef(
        out, "(/,5x,a)",
        in.eels ? "Static charge-density susceptibility:" : "Static dipole polarizability tensor:");
    chi_tensor chi;
    calc_chi(0.0, in.epsil, c, in.eels, work, chi);
    // The first index of chi is the chain and the second the direction it is projected on. The
    // label prints them the other way round, so chi[0][1] appears as chi_2_1.
    for (int d = 1; d <= np; ++d)
      for (int j = 1; j <= np; ++j)
        edit::writef(out, "(5x,'chi_',i1,'_',i1,'=',2x,e21.15,' + i',e21.15)", label(j), label(d),
                     chi[d - 1][j - 1].real(), chi[d - 1][j - 1].imag());
  }

  open_text(iu_chi, chi_name);
  double loss_factor = 0.0;
  // Kept for the f-sum report, because the loop moves in.start to the end of the grid.
  const double saved_start = in.start;
  if (loss_eps) {
    // q = 0 or omega = 0 gives infinite dielectric values, as the factor says.
    const double q = (2.0 * pi / c.alat) * std::sqrt(c.q1 * c.q1 + c.q2 * c.q2 + c.q3 * c.q3);
    // The momentum is stored in units of 2 pi / alat, hence the conversion of q above. The factor
    // autoev matches the susceptibility, which compute gives per eV when units is 1.
    loss_factor = (4.0 * pi / (q * q)) * (autoev / c.omega);
    open_text(iu_eps, eps_name);
    edit::writef(iu_eps,
                 "('#',8x,'Frequency (eV)',11x,'Re(1/eps)',12x,'-Im(1/eps)',15x,'Re(eps)',16x,"
                 "'Im(eps)')");
  }
  colour_slots colour;
  if (in.verbosity >= 3) {
    // The grid must cover the whole visible window. That also makes start smaller than end, for
    // which check_grid has required a positive increment, so the slot count below is not negative.
    if (np == 3 && in.units == 0 && in.start < visible_lo && in.end > visible_hi) {
      edit::writef(out, "(/,5x,a)", "Will attempt to calculate perceived color");
      // One slot per grid step across the window: an increment of 0.001 Ry gives 122 slots.
      colour.prepare(static_cast<int>(visible_width / in.increment));
    } else if (np == 3 && in.units == 2 && in.start < 380.0 && in.end > 780.0) {
      edit::writef(out, "(/,5x,a)", "Will attempt to calculate perceived color");
      colour.prepare(static_cast<int>(400.0 / in.increment));
    } else {
      edit::writef(out, "(/,5x,a)", "Will not calculate perceived color");
    }
  }

  const std::string head = "#Chi is reported as CHI_(i)_(j) ";
  if (in.units == 0)
    edit::writef(iu_chi, "(a,a)", head,
                 "\\hbar \\omega (Ry)  Re(chi) (e^2*a_0^2/Ry) Im(chi) (e^2*a_0^2/Ry) ");
  else if (in.units == 1)
    edit::writef(iu_chi, "(a,a)", head,
                 "\\hbar \\omega (eV)  Re(chi) (e^2*a_0^2/eV) Im(chi) (e^2*a_0^2/eV) ");
  else
    edit::writef(iu_chi, "(a,a)", head,
                 "wavelength (nm)  Re(chi) (e^2*a_0^2/eV) Im(chi) (e^2*a_0^2/eV) ");
  if (np == 3) edit::writef(iu_chi, "(a)", "# S(E) satisfies the sum rule ");

  // Evaluates one grid point. calc_chi takes its frequency in Ry whatever the grid unit, and for
  // eV and nm grids the tensor is then rescaled from per Ry to per eV, as the column headings
  // state.
  auto compute = [&](double x) {
    point p;
    p.frequency = grid_frequency(in.units, x);
    calc_chi(p.frequency, in.epsil, c, in.eels, work, p.chi);
    if (in.units != 0)
      for (auto& row : p.chi)
        for (auto& v : row) v /= rytoev;
    if (np == 3) {
      p.s =
          (p.chi[0][0].imag() + p.chi[1][1].imag() + p.chi[2][2].imag()) * p.frequency / (3.0 * pi);
      if (in.units != 0) p.s *= rytoev;
    }
    return p;
  };
  auto write_rows = [&](double x, const point& p) {
    for (int d = 1; d <= np; ++d)
      for (int j = 1; j <= np; ++j)
        edit::writef(iu_chi, row_format, label(j), label(d), x, p.chi[d - 1][j - 1].real(),
                     p.chi[d - 1][j - 1].imag());
  };
  auto write_s = [&](double x, const point& p) {
    edit::writef(iu_chi, "(5x,'S(E)=',2x,2(e21.15,2x))", x, p.s);
  };
  // The loss function and the direct dielectric function of the point; its f-sum term (in
  // Hartree) is added when `fsum` is given.
  simpson_sum fsum_integral;
  auto write_eps = [&](double x, const point& p, simpson_sum* fsum) {
    // The inverse dielectric function is the primary result; the direct one is its complex
    // reciprocal, so both come from the single element chi[0][0].
    const std::complex<double> inv_eps = 1.0 + loss_factor * p.chi[0][0];
    const std::complex<double> eps = 1.0 / inv_eps;
    edit::writef(iu_eps, "(5x,5(e21.15,2x))", x, inv_eps.real(), -inv_eps.imag(), eps.real(),
                 eps.imag());
    if (fsum)
      fsum->add(in.increment / autoev, -inv_eps.imag() * (x / autoev) * c.omega / (2.0 * pi * pi));
  };

  simpson_sum integral;
  peak_search peaks;
  double history[3] = {0.0, 0.0, 0.0};  // frequency (Ry) of this loop point and the two before
  // With this set, the first and last points are computed outside the loop so that they can take
  // the Simpson end weight 1/3. For start 0, end 1 and increment 0.25, the loop handles 0.25, 0.5
  // and 0.75, and the weights are 1/3, 4/3, 2/3, 4/3, 1/3. Without it, the loop starts at start
  // and no row is written at end.
  const bool ends = in.verbosity > 0 && np == 3;

  if (ends) {
    const point p = compute(in.start);
    write_rows(in.start, p);
    write_s(in.start, p);
    in.start += in.increment;
    // Opens the integral with the end weight. This point goes to neither the peak search nor the
    // colour slots.
    integral.sum = in.increment * p.s / 3.0;
  }
  while (in.start < in.end) {
    // Shifted before the new frequency is stored, so that history[2] is the point two steps back,
    // as the peak search expects.
    history[2] = history[1];
    history[1] = history[0];
    const point p = compute(in.start);
    history[0] = p.frequency;
    write_rows(in.start, p);
    if (loss_eps) write_eps(in.start, p, &fsum_integral);
    if (np == 3) {
      write_s(in.start, p);
      if (in.verbosity > 0) {
        peaks.add(p.frequency, history[2], p.s);
        integral.add(in.increment, p.s);
        colour.add(p.frequency, p.s);
      }
    }
    in.start += in.increment;
  }
  // in.start is now the first grid value not below end, which can lie beyond end when the step
  // does not divide the range. An empty grid still gets the first row and this one.
  if (ends) {
    const point p = compute(in.start);
    write_rows(in.start, p);
    // The null pointer writes the row without adding it to the f-sum.
    if (loss_eps) write_eps(in.start, p, nullptr);
    write_s(in.start, p);
    integral.sum += p.s * in.increment / 3.0;
  }
  file_units::close(iu_chi);
  if (loss_eps) file_units::close(iu_eps);

  // check_lanczos_input lowers verbosity to 4 for units other than Ry, so this branch is reached
  // only on a Ry grid and does not hide the f-sum report, which needs eV.
  if (np == 3 && in.verbosity > 4) {
    edit::writef(out, "(5x,'Integral of absorbtion coefficient ',f15.8)", integral.sum);
  } else if (loss_eps) {
    const double n_el = fsum_integral.sum;
    edit::writef(out, "(/,5x,a)",
                 "The f-sum rule, as the journal publication of the loss method writes its "
                 "equation: N_el = Omega / (2 pi^2) \\int_0^\\infty dw w (-Im 1/eps(w)), in "
                 "Hartree atomic units");
    edit::writef(out, "(5x,'Integration in the range from',1x,f6.2,1x,'to',1x,f6.2,1x,'eV.')",
                 saved_start, in.end);
    edit::writef(out,
                 "(5x,'The number of valence (and semicore) electrons in the unit cell:',1x,f6.2)",
                 n_el);
    edit::writef(out, "(5x,'The exact number of electrons:',1x,f6.2)", c.nelec);
    edit::writef(out, "(5x,'The violation of the f-sum rule:',1x,f6.2,1x,'%')",
                 std::abs(n_el - c.nelec) * 100.0 / c.nelec);
  }

  if (colour.on) perceived_colour(in.prefix, colour);

  if (in.verbosity > 9) {
    // The weights of the loop on y = x from 0 to end: its integral is end^2 / 2.
    simpson_sum test;
    // Starting from the parity left by the loop keeps the weights in step. In the example of 0 to
    // 1 by 0.25, three loop points leave it false, so x = 0 takes 2/3 and adds nothing, and 0.25,
    // 0.5 and 0.75 take 4/3, 2/3 and 4/3. With the end term the sum is 0.5, equal to 1 / 2.
    test.parity = integral.parity;
    double x = 0.0;
    while (x < in.end) {
      test.add(in.increment, x);
      x += in.increment;
    }
    // x has stopped at the first value not below end, so the exact integral printed beside the sum
    // uses x rather than in.end.
    test.sum += x * in.increment / 3.0;
    edit::writef(out, "(5x,'Integral test:',f15.8,2x,'actual: ',f15.8)", test.sum, x * x / 2.0);
  }
}

}  // namespace sorvane::echoplot
