// Fatal stops in tests: the environment that installs the throwing handler for a unit-test
// executable (the MPI test main installs it itself), and stop_of, which runs a call that must stop
// and returns what the stop carried; stop_or_none allows the call to return, for stops that
// happen on some processes only.
#pragma once

#include <gtest/gtest.h>

#include "runtime/fatal_stop.hpp"

// What the stop inside call carried; an empty record if call returned.
template <class F>
sorvane::fatal_stop_info stop_or_none(F&& call) {
  try {
    call();
  } catch (const sorvane::fatal_stop_error& e) {
    return e.info;
  }
  return {};
}

// As stop_or_none, and a test failure if call returned.
template <class F>
sorvane::fatal_stop_info stop_of(F&& call) {
  try {
    call();
  } catch (const sorvane::fatal_stop_error& e) {
    return e.info;
  }
  ADD_FAILURE() << "no fatal stop";
  return {};
}

// Installs the throwing handler before the tests of an executable run, as in
//   const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);
struct throwing_stop_environment : testing::Environment {
  void SetUp() override { sorvane::set_fatal_stop_handler(sorvane::throwing_fatal_stop_handler); }
};
