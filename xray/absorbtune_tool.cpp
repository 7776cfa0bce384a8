/*
 * Post-processes a calculated cross section read from a two-column text file. The main routine
 * reads a namelist, loads the curve and takes one of three paths: cutting the part below an
 * energy, adding an L2 curve to an L3 curve derived from it, or broadening with a Lorentzian. Each
 * path writes a new file named after the input plus a suffix and leaves the input alone. A bad
 * option or value ends the program with a message.
 */
#include "xray/absorbtune_tool.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/edge_energy.hpp"

namespace sorvane::absorbtune {

namespace {

constexpr int out = 6;
constexpr const char* routine = "absorbtune";

using absorbix::adjusted;

// The lines, then the end of the program with status 1 (no parallel environment to end).
template <class... A>
[[noreturn]] void stop_with(const std::string& first, const A&... more) {
  listio::writel(out, first);
  (listio::writel(out, more), ...);
  // Flushed before the stop, so that the lines are not lost in a buffer when the program ends.
  file_units::flush(out);
  fatal_stop_info info;
  info.source = "stop";
  info.routine = routine;
  info.message = first;
  fatal_stop(info);
}

// The unit number is fixed, so one output can be open at a time and must be closed before the
// next.
int open_output(const std::string& name) {
  const int unit = 20;
  file_units::open_spec opening;
  opening.file = name;
  opening.status = "replace";
  opening.action = "write";
  opening.form = "formatted";
  if (const int ios = file_units::open(unit, opening); ios != 0)
    errore(routine, "cannot create " + name, std::abs(ios));
  // Four lines stand before the data because read_cross_section_file skips four, which lets an
  // output of this tool serve as its next input.
  for (int i = 0; i < 4; ++i) file_units::write_formatted(unit, "");
  return unit;
}

void check(int ios, const std::string& name) {
  if (ios != 0)
    errore(routine, name + " cannot be written (" + file_units::iostat_message(ios) + ")", 1);
}

void close_output(int unit, const std::string& name) { check(file_units::close(unit), name); }

}  // namespace

// The group is tied to the fields of in, so in must outlive it; reading the namelist fills those
// fields, and names absent from the input keep their defaults.
namelist::group input_manip_group(manip_input& in) {
  namelist::group g("input_manip");
  g.add("cross_section_file", in.cross_section_file)
      .add("option", in.option)
      .add("xe0", in.xe0)
      .add("shift_spectrum", in.shift_spectrum)
      .add("element", in.element)
      .add("conv_type", in.conv_type)
      .add("emin_conv", in.emin_conv)
      .add("emax_conv", in.emax_conv)
      .add("nenergy_conv", in.nenergy_conv)
      .add("gamma_hole", in.gamma_hole)
      .add("gamma_max", in.gamma_max)
      .add("ectr", in.ectr);
  return g;
}

curve read_cross_section_file(const std::string& name) {
  const int unit = 277;
  file_units::open_spec opening;
  opening.file = name;
  opening.status = "old";
  opening.action = "read";
  opening.form = "formatted";
  if (const int ios = file_units::open(unit, opening); ios != 0)
    errore(routine, "cross-section file " + name + " not found", std::abs(ios));
  std::string line;
  for (int i = 0; i < 4; ++i)
    if (file_units::read_line(unit, line) != 0)
      errore(routine, name + " ends before its four header lines", 1);
  curve s;
  for (int row = 1; file_units::read_line(unit, line) == 0; ++row) {
    if (adjusted(line).empty()) continue;  // a blank line holds no point
    double e = 0.0, v = 0.0;
    // Only the first two numbers of a row are taken, so further columns do no harm. The row number
    // in the message counts blank lines too, starting after the header.
    if (listio::sreadl(line, e, v) != 0)
      errore(routine,
             name + ": data row " + std::to_string(row) + " holds no energy and cross section", 1);
    s.e.push_back(e);
    s.sigma.push_back(v);
  }
  file_units::close(unit);
  return s;
}

curve removal_of_occupied_states(const curve& s, double xe0, bool shift) {
  curve c = s;
  for (std::size_t i = 0; i < s.e.size(); ++i) {
    // The test uses the unshifted energies of s, so the shift cannot disturb it. With xe0 = 2,
    // energies 1, 2, 3 keep the last two values and become -1, 0, 1 when shifted. Cut points stay
    // in the curve with a zero value.
    if (!(s.e[i] >= xe0)) c.sigma[i] = 0.0;
    if (shift) c.e[i] -= xe0;
  }
  return c;
}

// Sums, for each output energy, the input values weighted by a Lorentzian whose width may depend
// on that energy. The output grid and the widths are set first, then one loop does the sum for
// either broadening type.
convolved convolution(const curve& s, const manip_input& in) {
  const std::size_t n = s.e.size();
  if (n < 2) errore(routine, "convolution needs at least two points of the input curve", 1);
  double emin = in.emin_conv, emax = in.emax_conv;
  int nconv = in.nenergy_conv;
  // Both limits at zero stand for no window: the grid then spans the data plus 1 eV on each side,
  // and nenergy_conv is replaced by the number of input points.
  if (std::abs(emin) < 1.0e-8 && std::abs(emax) < 1.0e-8) {
    emin = *std::min_element(s.e.begin(), s.e.end()) - 1.0;
    emax = *std::max_element(s.e.begin(), s.e.end()) + 1.0;
    nconv = static_cast<int>(n);
  }
  if (nconv < 1) errore(routine, "nenergy_conv must be given (at least 1) with a window", 1);
  const std::string type = adjusted(in.conv_type);
  convolved c;
  c.e.resize(nconv);
  c.value.assign(nconv, 0.0);
  c.width.assign(nconv, 0.0);
  // The upper limit itself is not reached: five points from 0 to 8 give the window -1 to 9, a step
  // of 2 and the energies -1, 1, 3, 5, 7.
  for (int k = 0; k < nconv; ++k) c.e[k] = emin + k * (emax - emin) / nconv;
  if (type == "lorentz") {
    // A negative width is read as one that was not given.
    if (in.gamma_hole < 0.0) stop_with("Please specify core-hole width gamma_hole (eV)");
    listio::writel(out, "Convolution with constant lorentz broadening gamma_hole=", in.gamma_hole);
    std::fill(c.width.begin(), c.width.end(), in.gamma_hole);
  } else if (type == "lorentz_atan") {
    if (in.gamma_hole < 0.0) stop_with("Please specify core-hole width gamma_hole (eV)");
    if (in.gamma_max < 0.0) stop_with("Please specify width gamma_max (eV)");
    // The difference is the denominator of x below, so it must not vanish.
    if (std::abs(in.ectr - in.xe0) < 1.0e-6)
      stop_with("Please specify Ectr different from xe0 or use standard lorentz broadening");
    listio::writel(out, "Convolution with variable (atan) lorentz broadening");
    listio::writel(out, "gamma_hole=", in.gamma_hole);
    listio::writel(out, "gamma_max=", in.gamma_max);
    listio::writel(out, "Ectr=", in.ectr, " xe0=", in.xe0);
    listio::writel(out, "Ectr-xe0=", in.ectr - in.xe0);
    for (int k = 0; k < nconv; ++k) {
      // Up to xe0 the width stays 0, which sends the point to the unbroadened branch below and
      // also keeps x away from zero, where 1 / (x * x) has no finite value.
      if (!(c.e[k] > in.xe0)) continue;
      const double x = (c.e[k] - in.xe0) / (in.ectr - in.xe0);
      // For ectr above xe0 the width climbs from gamma_hole just above xe0 towards gamma_hole +
      // gamma_max far beyond it. At e = ectr, x is 1 and the arctangent 0, so gamma_hole = 0.5 and
      // gamma_max = 10 give 5.5.
      c.width[k] =
          in.gamma_hole + in.gamma_max * (0.5 + std::atan(x - 1.0 / (x * x)) / std::numbers::pi);
    }
  } else {
    errore(routine, "conv_type '" + type + "' is neither 'lorentz' nor 'lorentz_atan'", 1);
  }
  // The first interval stands for all of them, so the input must be equally spaced for the sum to
  // approximate the integral.
  const double de = s.e[1] - s.e[0];
  for (int k = 0; k < nconv; ++k) {
    const double g = c.width[k];
    if (g < 1.0e-6) {
      // No broadening: the input cross section of the same index.
      if (static_cast<std::size_t>(k) >= n)
        errore(routine,
               "the unbroadened point " + std::to_string(k + 1) +
                   " of the convolved grid lies beyond the " + std::to_string(n) +
                   " rows of the input curve",
               1);
      c.value[k] = s.sigma[k];
      continue;
    }
    double v = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double d = c.e[k] - s.e[j];
      // g is the half width at half maximum: at d = g the weight is 1 / (2g), half of its peak 1 /
      // g. The common factor 1 / pi is applied once after the loop.
      v += g * s.sigma[j] / (d * d + g * g) * de;
    }
    c.value[k] = v / std::numbers::pi;
  }
  return c;
}

void absorbtune_main() {
  manip_input in;
  {
    absorbix::open_input_file();
    const namelist::result r = namelist::read(5, input_manip_group(in));
    // A namelist that is missing altogether is as fatal as one that cannot be read.
    int ios = r.iostat != 0 ? r.iostat : (r.absent ? file_units::err_namelist : 0);
    if (ios != 0) {
      if (!r.message.empty()) listio::writel(out, r.message);
      errore("input_absorbix", "reading input_absorbix namelist", std::abs(ios));
    }
  }
  const std::string option = adjusted(in.option);
  // Tested before the data file is touched; it also guarantees that the final else below can only
  // mean convolution.
  if (option != "cut_occ_states" && option != "add_L2_L3" && option != "convolution")
    stop_with("Option not recognized", "Program is stopped");
  const std::string file = adjusted(in.cross_section_file);
  if (file.empty()) errore(routine, "cross_section_file must name the file to process", 1);
  const curve s = read_cross_section_file(file);
  const std::size_t n = s.e.size();
  listio::writel(out, "CALCULATION TYPE:", option);

  if (option == "cut_occ_states") {
    const curve c = removal_of_occupied_states(s, in.xe0, in.shift_spectrum);
    const std::string name = file + ".cut";
    const int u = open_output(name);
    for (std::size_t i = 0; i < n; ++i) check(listio::writel(u, c.e[i], c.sigma[i]), name);
    close_output(u, name);
  } else if (option == "add_L2_L3") {
    if (adjusted(in.element).empty()) errore(routine, "add_L2_L3 needs the element symbol", 1);
    if (n == 0) errore(routine, file + " holds no data row", 1);
    const double el2 = edge_energy::gete(in.element, "L2");
    const double el3 = edge_energy::gete(in.element, "L3");
    const double split = el2 - el3;
    listio::writel(out, "Energy of L2 edge (eV) = ", el2);
    listio::writel(out, "Energy of L3 edge (eV) = ", el3);
    listio::writel(out, "SO splitting           = ", split);
    std::vector<double> es(n), s3(n);
    // The input is taken as the L2 curve. The L3 curve is the same data moved down by the
    // splitting and doubled, as the 2p3/2 level holds four states against the two of 2p1/2.
    for (std::size_t i = 0; i < n; ++i) es[i] = s.e[i] - split, s3[i] = 2.0 * s.sigma[i];
    const std::string name = file + ".L23";
    const int u = open_output(name);
    // The shifted curve ends before the original begins, so nothing overlaps and the two are
    // written one after the other with a blank line between.
    if (es[n - 1] < s.e[0]) {
      for (std::size_t i = 0; i < n; ++i) check(listio::writel(u, es[i], s3[i]), name);
      check(file_units::write_formatted(u, ""), name);
      for (std::size_t i = 0; i < n; ++i) check(listio::writel(u, s.e[i], s.sigma[i]), name);
    } else {
      listio::writel(out, "case B");
      // The last interval of the L3 grid that holds the first L2 energy: the L2 curve starts
      // after its lower end.
      int istart = 0;
      // With energies 0, 0.4, 0.8, 1.2, 1.6 and a splitting of 1, the L3 grid is -1, -0.6, -0.2,
      // 0.2, 0.6. The first L2 energy, 0, lies between the third and fourth points, so istart = 3.
      for (std::size_t j = 1; j < n; ++j)
        if (es[j - 1] < s.e[0] && s.e[0] < es[j]) istart = static_cast<int>(j);
      if (istart == 0)
        errore(routine, "no interval of the shifted L3 grid holds the first L2 energy", 1);
      listio::writel(out, "istart=", istart);
      for (std::size_t i = 0; i < n; ++i) {
        const int k = static_cast<int>(i) + 1;
        // The curves are added by index, without interpolation. With istart = 3 the first three
        // points are L3 alone and the fourth adds the first L2 value. Output stops at the end of
        // the L3 grid, so the last istart L2 values are not used.
        const double sum = k <= istart ? s3[i] : s3[i] + s.sigma[k - istart - 1];
        check(listio::writel(u, es[i], sum), name);
      }
    }
    close_output(u, name);
  } else {
    const convolved c = convolution(s, in);
    const bool atan = adjusted(in.conv_type) == "lorentz_atan";
    const std::string name = file + (atan ? ".atan_convoluted" : ".convoluted");
    const int u = open_output(name);
    // The width goes out as a third column, which shows the broadening applied at each energy.
    for (std::size_t k = 0; k < c.e.size(); ++k)
      check(listio::writel(u, c.e[k], c.value[k], c.width[k]), name);
    close_output(u, name);
  }
}

}  // namespace sorvane::absorbtune
