// The CASINO export entry: the refused layouts, the options file (defaults, the forced text
// blip file, a read error ignored, a bad multiplicity naming the file) and that nothing is read
// without the switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "groundstate/casino/tarvel2casino.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/plugin_arguments.hpp"
#include "structure/noncollin_module.hpp"

using namespace sorvane;
namespace ce = sorvane::casino_export;

namespace {

struct CasinoEntry : testing::Test {
  fatal_stop_handler previous;
  std::filesystem::path dir;
  std::string saved_tmp;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    dir = std::filesystem::temp_directory_path() / ("casino_entry_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    saved_tmp = io_files::tmp_dir;
    io_files::tmp_dir = dir.string() + "/";
    ce::blip_convert = true;
    ce::blip_multiplicity = 1.0;
    ce::blip_binary = true;
    ce::blip_single_prec = false;
    ce::n_points_for_test = 0;
  }
  void TearDown() override {
    casino_export_requested = false;
    io_files::tmp_dir = saved_tmp;
    std::filesystem::remove_all(dir);
    set_fatal_stop_handler(previous);
  }
  std::string options_file() const { return (dir / "tarvel2casino.dat").string(); }
  void write_options(const std::string& text) const { std::ofstream(options_file()) << text; }
};

fatal_stop_info stop_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return e.info;
  }
  return {"none", "", "", 0};
}

TEST_F(CasinoEntry, RefusedLayouts) {
  struct Case {
    std::function<void(bool)> set;
    const char* message;
    int code;
  };
  const Case cases[] = {
      {[](bool on) { mp_pools::npool = on ? 2 : 1; },
       "pool/band/image parallelization not (yet) implemented", 1},
      {[](bool on) { mp_bands::nbgrp = on ? 2 : 1; },
       "pool/band/image parallelization not (yet) implemented", 1},
      {[](bool on) { mp_images::nimage = on ? 3 : 1; },
       "pool/band/image parallelization not (yet) implemented", 1},
      {[](bool on) { noncollin_module::noncolin = on; },
       "noncollinear/spinorbit magnetism not (yet) implemented", 2},
      {[](bool on) { noncollin_module::lspinorb = on; },
       "noncollinear/spinorbit magnetism not (yet) implemented", 2},
  };
  EXPECT_NO_THROW(ce::check_layout());
  for (const Case& c : cases) {
    c.set(true);
    const auto info = stop_of([] { ce::check_layout(); });
    c.set(false);
    EXPECT_EQ(info.routine, "tarvel2casino");
    EXPECT_EQ(info.message, c.message);
    EXPECT_EQ(info.code, c.code);
  }
  // The export refuses before it reads the options file.
  write_options("&inputpp blip_convert = oops /\n");
  casino_export_requested = true;
  mp_pools::npool = 2;
  const auto info = stop_of([] { tarvel2casino(0); });
  mp_pools::npool = 1;
  EXPECT_EQ(info.message, "pool/band/image parallelization not (yet) implemented");
}

TEST_F(CasinoEntry, OptionsFile) {
  // No file: the defaults.
  ce::read_options(options_file());
  EXPECT_TRUE(ce::blip_convert);
  EXPECT_TRUE(ce::blip_binary);
  EXPECT_EQ(ce::blip_multiplicity, 1.0);
  EXPECT_FALSE(ce::blip_single_prec);
  EXPECT_EQ(ce::n_points_for_test, 0);
  // Plane waves: the binary flag is forced off, and stays off when a later file only turns the
  // blips on again (a text blip file).
  write_options("&inputpp\n blip_convert = .false.\n/\n");
  ce::read_options(options_file());
  EXPECT_FALSE(ce::blip_convert);
  EXPECT_FALSE(ce::blip_binary);
  write_options(
      "&inputpp\n blip_convert = .true., blip_multiplicity = 2.5, n_points_for_test = 7\n/\n");
  ce::read_options(options_file());
  EXPECT_TRUE(ce::blip_convert);
  EXPECT_FALSE(ce::blip_binary);
  EXPECT_EQ(ce::blip_multiplicity, 2.5);
  EXPECT_EQ(ce::n_points_for_test, 7);
  // A read error is ignored: what was assigned before it stays, the rest keeps its value.
  write_options(
      "&inputpp n_points_for_test = 3, blip_binary = maybe, blip_single_prec = .true. /\n");
  ce::read_options(options_file());
  EXPECT_EQ(ce::n_points_for_test, 3);
  EXPECT_FALSE(ce::blip_single_prec);
  for (const char* text : {"&inputpp no_such_key = 1 /\n", "just text\n"}) {
    write_options(text);
    ce::read_options(options_file());
    EXPECT_EQ(ce::n_points_for_test, 3) << text;
    EXPECT_EQ(ce::blip_multiplicity, 2.5) << text;
  }
  // A multiplicity not above zero stops, naming the file.
  write_options("&inputpp blip_multiplicity = -1.0 /\n");
  const auto info = stop_of([&] { ce::read_options(options_file()); });
  EXPECT_EQ(info.routine, "tarvel2casino");
  EXPECT_NE(info.message.find(options_file()), std::string::npos) << info.message;
}

TEST_F(CasinoEntry, WithoutTheSwitchNothingIsReadOrWritten) {
  write_options("&inputpp blip_multiplicity = -2.0 /\n");
  casino_export_requested = false;
  EXPECT_NO_THROW(tarvel2casino(3));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  // With the switch the file is read and its multiplicity refused.
  casino_export_requested = true;
  const auto info = stop_of([] { tarvel2casino(3); });
  EXPECT_NE(info.message.find(options_file()), std::string::npos) << info.message;
}

}  // namespace
