#include "tdresponse/echoplot/echoplot_input.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <utility>

#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::echoplot {

namespace {
constexpr int out = 6;
}  // namespace

namelist::group lr_input_group(echoplot_input& in) {
  namelist::group g("lr_input");
  g.add("itermax", in.itermax)
      .add("itermax0", in.itermax0)
      .add("itermax_actual", in.itermax_actual)
      .add("extrapolation", in.extrapolation)
      .add("start", in.start)
      .add("end", in.end)
      .add("increment", in.increment)
      .add("ipol", in.ipol)
      .add("outdir", in.outdir)
      .add("prefix", in.prefix)
      .add("epsil", in.epsil)
      .add("sym_op", in.sym_op)
      .add("verbosity", in.verbosity)
      .add("units", in.units)
      .add("omeg", in.omeg)
      .add("omegmax", in.omegmax)
      .add("delta_omeg", in.delta_omeg)
      .add("td", in.td)
      .add("eign_file", in.eign_file)
      .add("eels", in.eels);
  return g;
}

void trim_texts(echoplot_input& in) {
  for (std::string* t : {&in.extrapolation, &in.outdir, &in.prefix, &in.td, &in.eign_file})
    *t = std::string(trim_trailing(*t));
}

bool davidson_branch(const echoplot_input& in) { return in.td == "davidson" || in.td == "david"; }

void check_grid(const echoplot_input& in, bool wavelengths, bool counted) {
  if (counted) {
    if (!std::isfinite(in.start) || !std::isfinite(in.end) || !std::isfinite(in.increment))
      errore(routine, "start, end and increment must be finite numbers", 1);
    // The Davidson grid counts its points, (end - start) / increment + 1: zero divides; a
    // negative step gives a descending grid or none.
    if (in.increment == 0.0) errore(routine, "increment must not be zero", 1);
    if (std::abs((in.end - in.start) / in.increment) > static_cast<double>(INT_MAX) - 2.0)
      errore(routine, "the grid from start to end by increment has too many points", 1);
    return;
  }
  // The increment sizes the colour slots. A grid from -Infinity, or up to +Infinity, never
  // ends; start = +Infinity, end = -Infinity or a NaN bound give an empty grid.
  if (!std::isfinite(in.increment)) errore(routine, "increment must be a finite number", 1);
  if (in.start < in.end && (std::isinf(in.start) || std::isinf(in.end)))
    errore(routine, "a grid from start = -Infinity or up to end = +Infinity never ends", 1);
  if (wavelengths && in.start <= 0.0)
    errore(routine,
           "units = 2 takes wavelengths in nm: start must be above 0 (it is " +
               edit::sformat("(es12.4)", in.start) + ")",
           1);
  // The Lanczos grid steps from start while below end: an empty grid needs no step check.
  if (!(in.start < in.end)) return;
  // A step that is not positive never reaches the end of the grid.
  if (!(in.increment > 0.0))
    errore(routine,
           "increment must be positive (it is " + edit::sformat("(es12.4)", in.increment) + ")", 1);
  // Nor does one lost in the rounding of the grid's largest point.
  const double largest = std::max(std::abs(in.start), std::abs(in.end));
  if (largest + in.increment == largest)
    errore(routine, "increment is too small to advance the grid from start to end", 1);
  if ((in.end - in.start) / in.increment > static_cast<double>(INT_MAX) - 2.0)
    errore(routine, "the grid from start to end by increment has too many points", 1);
}

lanczos_setup check_lanczos_input(echoplot_input& in) {
  lanczos_setup s;
  if (in.itermax0 <= 150 && in.extrapolation != "no") {
    listio::writel(out,
                   std::string("Itermax0 is less than 150, no extrapolation scheme can be used!"));
    in.extrapolation = "no";
  }
  s.data_dir = trimcheck(in.outdir);
  s.data_dir = std::string(trim_trailing(s.data_dir));
  if (in.eels) s.data_dir += "tmp_eels/";

  if (in.eels) {
    s.n_ipol = 1;
    in.ipol = 1;
  } else if (in.ipol > 3) {
    s.n_ipol = 3;
    in.ipol = 1;
  } else {
    s.n_ipol = 1;
  }

  if (in.sym_op == 1) {
    edit::writef(out, "(5x,a)",
                 std::string("All polarization axes will be considered to be equal."));
    s.n_ipol = 3;
    in.ipol = 1;
  } else if (in.sym_op != 0) {
    errore(routine, "Unsupported symmetry operation", 1);
  }

  if (in.extrapolation == "no") in.itermax = in.itermax0;

  if (in.units < 0 || in.units > 2) errore(routine, "Unsupported unit system", 1);
  if (in.units != 0 && in.verbosity > 4) {
    edit::writef(
        out, "(5x,a)",
        std::string("Such a high verbosity is not supported when  non-default units are used"));
    in.verbosity = 4;
  }

  if (in.omeg > 0.0 || in.omegmax > 0.0 || in.delta_omeg > 0.0) {
    edit::writef(out, "(5x,a)",
                 std::string("Warning, omeg, omegmax and delta_omeg depreciated,   use "
                             "start,end,increment instead"));
    in.units = 0;
    in.start = in.omeg;
    in.end = in.omegmax;
    in.increment = in.delta_omeg;
  }

  // With eels, nm units stop later with "Unsupported units (nm)."; otherwise the wavelengths
  // are turned into energies (1 / start).
  check_grid(in, in.units == 2 && !in.eels, false);
  return s;
}

}  // namespace sorvane::echoplot
