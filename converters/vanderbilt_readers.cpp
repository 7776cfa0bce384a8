/*
 * Reads a Vanderbilt file into the global `vanderbilt_data`, from either of its two forms. Both
 * readers clear that record, describe their input in a van_source and leave the actual reading to
 * read_vanderbilt. As it goes, read_vanderbilt calls back a checkpoint with the step reached,
 * where the counts are checked and a bad one stops the run. The readers differ in how they tell
 * the place of a failure: one asks its line cursor, the other remembers the name of the last step.
 */
#include "converters/vanderbilt_readers.hpp"

#include <functional>
#include <string>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/line_cursor.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

using read_uspp_module::van_checkpoint;
using read_uspp_module::van_form;
using read_uspp_module::van_layout;
using read_uspp_module::van_source;
using read_uspp_module::van_step;
using read_uspp_module::vanderbilt_record;

// The checks of the counts, made right after each record; `place` tells where the reader is.
van_checkpoint count_checks(const char* routine, const std::string& file, vanderbilt_record& v,
                            std::function<std::string()> place) {
  // The returned function outlives this call, so the texts and `place` are copied into it. Only
  // the record is held by reference, since it is filled between the calls.
  return [=, &v](van_step step, int index) {
    auto bad = [&](const std::string& what) {
      errore(routine, file + ": " + what + " (" + place() + ")", 1);
    };
    auto count = [&](const char* name, int n, int lo) {
      if (n < lo) bad(std::string(name) + " " + std::to_string(n) + " below " + std::to_string(lo));
    };
    switch (step) {
      case van_step::version:
        if (v.vdb_version[0] < 1)
          bad(edit::sformat("('unknown format version ',i0,'.',i0,'.',i0)", v.vdb_version[0],
                            v.vdb_version[1], v.vdb_version[2]));
        break;
      case van_step::counts:
        // The local potential at the first point is taken from the second.
        count("number of mesh points", v.mesh_, 2);
        break;
      case van_step::state: {
        // l picks the channel's radius and the letter of the state's label.
        const int code = v.nnlzps(index), l = (code / 10) % 10;
        if (l < 0 || l > 3)
          bad("state " + std::to_string(index) + " has code " + std::to_string(code) +
              " (l from 0 to 3)");
        break;
      }
      case van_step::channels:
        count("number of angular channels", v.nchannels, 1);
        for (int i = 1; i <= v.nstates; ++i) {
          const int l = (v.nnlzps(i) / 10) % 10;
          // Channels are counted from 1 and l from 0. With 2 channels l = 1 passes (2 > 2 is
          // false) and l = 2 stops the run. The codes of all states must have been read by now.
          if (l + 1 > v.nchannels)
            bad("state " + std::to_string(i) + " has l = " + std::to_string(l) + " beyond the " +
                std::to_string(v.nchannels) + " channels");
        }
        break;
      case van_step::projectors:
        // Zero is allowed, and the upper limit is the mesh size already checked at the counts
        // step.
        if (v.beta_mesh < 0 || v.beta_mesh > v.mesh_)
          bad("projector mesh " + std::to_string(v.beta_mesh) + " outside 0.." +
              std::to_string(v.mesh_));
        break;
      default:
        break;
    }
  };
}

// Returns string literals, so read_uspp can keep the pointer between steps.
const char* step_name(van_step step) {
  switch (step) {
    case van_step::version:
      return "version";
    case van_step::title:
      return "title";
    case van_step::counts:
      return "counts";
    case van_step::state:
      return "states";
    case van_step::kind:
      return "kind record";
    case van_step::channels:
      return "channel record";
    case van_step::radii:
      return "inner radii";
    case van_step::relativity:
      return "relativistic code";
    case van_step::cutoffs:
      return "channel cutoffs";
    case van_step::projectors:
      return "projector counts";
    case van_step::projector:
      return "projector";
    case van_step::pair:
      return "projector pair";
    case van_step::types:
      return "projector types";
    case van_step::local:
      return "local potential";
    case van_step::core:
      return "core charge";
    case van_step::mesh:
      return "radial mesh";
    case van_step::wave_count:
      return "wavefunction count";
    case van_step::waves:
      return "wavefunctions";
  }
  return "";
}

}  // namespace

void read_vdb(int unit) {
  const char* routine = "read_vdb";
  line_cursor c = make_line_cursor(unit);
  // Starts from an empty record, so that nothing of a file read earlier is left in fields this one
  // does not fill.
  vanderbilt_data = vanderbilt_record{};
  // The error function holds the cursor by reference and reports where it stands at the moment of
  // the failure.
  van_source src{
      .form = van_form::free, .cursor = &c, .fail = [&](int ios) { io_fatal(routine, c, ios); }};
  read_uspp_module::read_vanderbilt(
      src, van_layout{}, vanderbilt_data,
      count_checks(routine, c.file, vanderbilt_data, [&c] { return where(c); }));
}

void read_uspp(int unit) {
  const char* routine = "read_uspp";
  const std::string name = file_units::inquire(unit).name;
  const std::string file = name.empty() ? "unit " + std::to_string(unit) : name;
  // The units layer does not count records: the place of a failure is the last part read.
  const char* last = "start of the file";
  vanderbilt_data = vanderbilt_record{};
  van_source src{
      .form = van_form::unformatted, .unit = unit, .fail = [&](int ios) {
        errore(routine,
               file + ": " + file_units::iostat_message(ios) + " in the record after the " + last,
               1);
      }};
  // `last` is captured by reference; a copy would name the start of the file in every message.
  const van_checkpoint checks = count_checks(routine, file, vanderbilt_data,
                                             [&last] { return std::string("at the ") + last; });
  read_uspp_module::read_vanderbilt(src, van_layout{}, vanderbilt_data,
                                    [&](van_step step, int index) {
                                      // Set before the checks, so a bad count is reported at its
                                      // own step. A failed read comes before this call, so its
                                      // message names the step before: a broken title record is
                                      // "after the version".
                                      last = step_name(step);
                                      checks(step, index);
                                    });
  edit::writef(6, "(a)", "Pseudopotential successfully read");
}

}  // namespace sorvane
