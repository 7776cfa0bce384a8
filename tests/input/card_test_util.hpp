// Shared by the card tests under mpiexec: a text put in a file on the I/O process and read
// through parser::read_line by a reader on every process, with its fatal stop, its report and
// a check that every process ended with the same state.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "input/parser.hpp"
#include "input_test_util.hpp"
#include "platform/file_units.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace card_test {

inline constexpr int card_unit = 31;

inline int me() { return sorvane::mp_world::world_rank; }
inline void barrier() { sorvane::mp::mp_barrier(sorvane::mp_world::run_comm); }
inline std::string root_text(std::string s) {
  sorvane::mp::mp_bcast(s, 0, sorvane::mp_world::run_comm);
  return s;
}

struct reading {
  input_test::stop s;  // routine "none" when the reader returned
  std::string report;  // unit 6 of the I/O process
};

// `text` as the lines of card_unit, read by `reader` on every process; `digest` describes
// the state the reader leaves, which must be the same on every process.
inline reading read_text(const std::string& text, const std::function<void()>& reader,
                         const std::function<std::string()>& digest) {
  // Names of this run alone: other test programs may share the working directory.
  static const std::string run = root_text(std::to_string(getpid()));
  static int files = 0;
  const std::string name = "card_text_" + run + "_" + std::to_string(++files) + ".txt";
  if (me() == 0) {
    input_test::write_file(name, text);
    sorvane::file_units::open_spec spec;
    spec.file = name;
    spec.status = "old";
    EXPECT_EQ(sorvane::file_units::open(card_unit, spec), 0);
  }
  barrier();
  sorvane::parser::line_unit = card_unit;
  reading r;
  {
    input_test::capture_unit6 out("unit6_cards_" + run + "_" + std::to_string(me()));
    r.s = input_test::stop_of(reader);
    r.report = root_text(out.text());
  }
  sorvane::parser::line_unit = 5;
  if (me() == 0) {
    sorvane::file_units::close(card_unit);
    std::remove(name.c_str());
  }
  barrier();
  EXPECT_EQ(r.s.message, root_text(r.s.message)) << "process " << me();
  const std::string d = digest();
  EXPECT_EQ(d, root_text(d)) << "the state differs on process " << me();
  return r;
}

}  // namespace card_test
