/*
 * Splits one combined input into the settings file "neb.dat" and an engine input per image, and
 * reads such settings into path_input_parameters_module. path_gen_inputs loads the lines into a
 * cursor and scans them first for the settings and the number of images, then once per image to
 * join the common head, that image's positions and the common tail. path_read_input reads the
 * settings on the root and broadcasts the text, so that path_read_text parses the same characters
 * on every process. Parsing starts from the defaults, and the namelist values are checked before
 * the cards, which depend on them.
 */
#include "path/path_input.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "path/path_input_parameters.hpp"
#include "platform/namelist.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::path_input {

namespace pin = path_input_parameters_module;

namespace {

constexpr std::size_t line_length = 512;

// A marker line: the marker from the first column, then only blanks.
bool is_marker(std::string_view line, std::string_view marker) {
  return trim_trailing(line) == marker;
}
// Leading blanks, tabs and commas are skipped and the rest of the line is ignored, so "  END, x"
// gives "END"; a blank line gives an empty string.
std::string first_word(std::string_view line) {
  const auto b = line.find_first_not_of(" \t,");
  if (b == std::string_view::npos) return {};
  const auto e = line.find_first_of(" \t,", b);
  return std::string(line.substr(b, e == std::string_view::npos ? e : e - b));
}

// The lines of the combined input, each cut at line_length, and a reading position in them.
struct cursor {
  std::vector<std::string> lines;
  std::size_t at = 0;
  std::string file;
  bool eof() const { return at >= lines.size(); }
  // The next line; the end of the file inside a block is fatal.
  const std::string& next(std::string_view looking_for) {
    if (eof())
      errore("path_gen_inputs",
             "end of file " + file + " while looking for " + std::string(looking_for), 1);
    // The reference points into lines, which does not change after loading, so it stays valid
    // while the cursor moves on.
    return lines[at++];
  }
  // Skips blank lines; false at the end of the file.
  bool skip_blank() {
    while (!eof() && blank_or_tab(lines[at])) ++at;
    return !eof();
  }
};

}  // namespace

std::string engine_input_name(std::string_view dir, std::string_view stem, int i) {
  return std::string(dir) + std::string(trim_trailing(stem)) + std::to_string(i) + ".in";
}

void path_gen_inputs(std::string_view parse_file, std::string_view dir, std::string_view stem,
                     int& count, int root, MPI_Comm comm) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  // All processes parse the file and so reach the same count without a broadcast; this flag limits
  // changes on disk to one of them.
  const bool writer = rank == root;
  cursor c;
  c.file = std::string(parse_file);
  {
    std::ifstream in{std::string(parse_file)};
    if (!in) errore("path_gen_inputs", "cannot open the input file " + c.file, 1);
    std::string line;
    while (std::getline(in, line)) {
      // Removed before the cut, so that the carriage return of a CRLF file neither counts towards
      // line_length nor reaches the written files.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > line_length) line.resize(line_length);
      c.lines.push_back(line);
    }
  }
  // Set before the early returns, so an empty file or one without BEGIN yields no images.
  count = 0;
  if (writer && !dir.empty()) {
    // With an error code the call does not throw, and a directory that already exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(std::string(dir), ec);
    if (ec) errore("path_gen_inputs", "cannot create the directory " + std::string(dir), 1);
  }
  // "neb.dat" is created when missing; it keeps its content unless the settings block is read.
  if (writer && !std::filesystem::exists(std::string(dir) + "neb.dat"))
    std::ofstream(std::string(dir) + "neb.dat", std::ios::app);
  // Pass 1: the settings block and the number of image markers. An empty file counts none.
  if (!c.skip_blank()) return;
  if (!is_marker(c.lines[c.at], "BEGIN")) {
    infomsg("path_gen_inputs", "key word BEGIN missing");
    return;
  }
  ++c.at;
  std::vector<std::string> settings;
  for (;;) {
    // The whole first word is compared, so END_POSITIONS or END_ENGINE_INPUT does not end this
    // pass.
    const std::string word = first_word(c.next("END"));
    if (word == "END") break;
    if (word == "BEGIN_PATH_INPUT") {
      for (;;) {
        const std::string& l = c.next("END_PATH_INPUT");
        if (is_marker(l, "END_PATH_INPUT")) break;
        // A card such as CLIMBING_IMAGES is still recognised behind the added blank, because
        // first_word skips it.
        settings.push_back(" " + std::string(trim_trailing(l)));
      }
    } else if (word == "FIRST_IMAGE" || word == "INTERMEDIATE_IMAGE" || word == "LAST_IMAGE") {
      // One first, two intermediate and one last marker give 4, and that many engine inputs are
      // written.
      ++count;
    }
  }

  // Replaces the whole file. The stream is tested after the writes, which also catches a file that
  // could not be opened.
  auto write_file = [&](const std::string& name, const std::vector<std::string>& records) {
    if (!writer) return;
    std::ofstream out(name, std::ios::trunc);
    for (const std::string& r : records) out << r << '\n';
    if (!out) errore("path_gen_inputs", "cannot write " + name, 1);
  };
  // The settings lines replace "neb.dat" from its start; without any, it keeps what it holds.
  if (!settings.empty()) write_file(std::string(dir) + "neb.dat", settings);

  // Pass 2: every engine input is the common head, the image's block and the common tail.
  for (int j = 1; j <= count; ++j) {
    // Every image scans the file again from the top, because the head and tail must be copied for
    // each one around different positions.
    std::vector<std::string> records;
    c.at = 0;
    c.skip_blank();
    ++c.at;  // "BEGIN", checked in pass 1
    for (;;) {
      c.skip_blank();
      const std::string& l = c.next("END");
      if (is_marker(l, "END")) break;
      // Lines outside the engine block, the path settings among them, are passed over here.
      if (!is_marker(l, "BEGIN_ENGINE_INPUT")) continue;
      c.skip_blank();
      for (;;) {
        const std::string& h = c.next("BEGIN_POSITIONS");
        if (is_marker(h, "BEGIN_POSITIONS")) break;
        records.emplace_back(trim_trailing(h));
      }
      // Leaves the cursor just behind the nth marker, so that copying starts with the first line
      // of the block.
      auto skip_to = [&](std::string_view marker, int nth) {
        for (int seen = 0; seen < nth;)
          if (is_marker(c.next(marker), marker)) ++seen;
      };
      // Consumes the marker that ends the block and returns it, because the cursor cannot step
      // back and the caller must know which one it was.
      auto copy_until = [&](std::string_view a, std::string_view b) {
        for (;;) {
          const std::string& p = c.next(b);
          if (is_marker(p, a) || is_marker(p, b)) return std::string(trim_trailing(p));
          records.emplace_back(trim_trailing(p));
        }
      };
      std::string stop;
      // The first block ends at the next image marker of either kind, the last one at
      // END_POSITIONS. Image j in between follows intermediate marker j - 1: with four images,
      // image 3 takes the second one.
      if (j == 1) {
        skip_to("FIRST_IMAGE", 1);
        stop = copy_until("INTERMEDIATE_IMAGE", "LAST_IMAGE");
      } else if (j == count) {
        skip_to("LAST_IMAGE", 1);
        stop = copy_until("END_POSITIONS", "END_POSITIONS");
      } else {
        skip_to("INTERMEDIATE_IMAGE", j - 1);
        stop = copy_until("INTERMEDIATE_IMAGE", "LAST_IMAGE");
      }
      // After the last image END_POSITIONS is already consumed; looking for it again would run to
      // the end of the file and stop the run.
      if (stop != "END_POSITIONS") skip_to("END_POSITIONS", 1);
      for (;;) {
        const std::string& t = c.next("END_ENGINE_INPUT");
        if (is_marker(t, "END_ENGINE_INPUT")) break;
        records.emplace_back(trim_trailing(t));
      }
    }
    write_file(engine_input_name(dir, stem, j), records);
  }
  // Holds the other processes until the writer is done, so that none opens an engine input that is
  // not there yet.
  mp::mp_barrier(comm);
}

void set_path_defaults() {
  pin::string_method = "neb";
  pin::restart_mode = "from_scratch";
  pin::nstep_path = 1;
  pin::num_of_images = 0;
  pin::ci_scheme = "no-CI";
  pin::opt_scheme = "quick-min";
  pin::use_masses = pin::first_last_opt = pin::fixed_tan = pin::use_freezing = false;
  pin::minimum_image = pin::lfcpopt = false;
  pin::ds = 1.0;
  pin::k_max = pin::k_min = 0.1;
  pin::temp_req = 0.0;
  pin::path_thr = 0.05;
  pin::fcp_mu = 0.0;
  pin::fcp_relax_step = 0.1;
  pin::fcp_relax_crit = 0.001;
  pin::fcp_tot_charge_first = pin::fcp_tot_charge_last = 0.0;
  // Drops the list of an earlier read; climbing is allocated again only by a CLIMBING_IMAGES card
  // with the "manual" scheme.
  pin::climbing.deallocate();
}

void path_read_input(std::string_view settings_file) {
  std::string text;
  int status = 0;
  if (mp_world::world_rank == mp_world::world_root) {
    std::ifstream in{std::string(settings_file)};
    if (!in) {
      status = 1;
    } else {
      std::ostringstream s;
      s << in.rdbuf();
      text = s.str();
    }
  }
  // The status goes out before the text, so that a missing file is reported by all processes and
  // none is left waiting for the second broadcast.
  mp::mp_bcast(status, mp_world::world_root, mp_world::run_comm);
  if (status != 0)
    errore("path_read_input", "cannot open the path settings file " + std::string(settings_file),
           1);
  mp::mp_bcast(text, mp_world::world_root, mp_world::run_comm);
  path_read_text(text);
}

void path_read_text(std::string_view text) {
  // The namelist changes only the variables it names, so without this reset a second read would
  // inherit values from the first.
  set_path_defaults();
  namelist::group g("path");
  g.add("string_method", pin::string_method)
      .add("restart_mode", pin::restart_mode)
      .add("nstep_path", pin::nstep_path)
      .add("num_of_images", pin::num_of_images)
      .add("ci_scheme", pin::ci_scheme)
      .add("opt_scheme", pin::opt_scheme)
      .add("use_masses", pin::use_masses)
      .add("first_last_opt", pin::first_last_opt)
      .add("ds", pin::ds)
      .add("k_max", pin::k_max)
      .add("k_min", pin::k_min)
      .add("temp_req", pin::temp_req)
      .add("path_thr", pin::path_thr)
      .add("fixed_tan", pin::fixed_tan)
      .add("use_freezing", pin::use_freezing)
      .add("minimum_image", pin::minimum_image)
      .add("lfcpopt", pin::lfcpopt)
      .add("fcp_mu", pin::fcp_mu)
      .add("fcp_relax_step", pin::fcp_relax_step)
      .add("fcp_relax_crit", pin::fcp_relax_crit)
      .add("fcp_tot_charge_first", pin::fcp_tot_charge_first)
      .add("fcp_tot_charge_last", pin::fcp_tot_charge_last);
  const namelist::result r = namelist::read_string(text, g);
  if (r.iostat != 0) errore(" path_read_namelists ", " reading namelist path ", std::abs(r.iostat));

  const std::string checkin = fixed_text(" path_checkin", 20);
  auto t = [](const std::string& s) { return std::string(trim_trailing(s)); };
  if (pin::ds < 0.0) errore(checkin, " ds out of range ", 1);
  if (pin::temp_req < 0.0) errore(checkin, " temp_req out of range ", 1);
  const std::string o = t(pin::opt_scheme);
  if (o != "quick-min" && o != "broyden" && o != "broyden2" && o != "sd" && o != "langevin")
    errore(checkin, " opt_scheme '" + o + "' not allowed ", 1);
  // Equal constants pass, as the defaults of 0.1 do. Setting k_min = 0.2 alone fails the third
  // test, because k_max stays at 0.1.
  if (pin::k_max < 0.0) errore(checkin, "k_max out of range", 1);
  if (pin::k_min < 0.0) errore(checkin, "k_min out of range", 1);
  if (pin::k_max < pin::k_min) errore(checkin, "k_max < k_min", 1);
  const std::string ci = t(pin::ci_scheme);
  if (ci != "no-CI" && ci != "auto" && ci != "manual")
    errore(checkin, " CI_scheme '" + ci + "' not allowed ", 1);

  // The cards after the namelist, line by line.
  std::vector<std::string> lines;
  {
    // The cards begin where the namelist reader stopped. The minimum keeps the start within the
    // text, since substr throws for a position beyond the end.
    std::istringstream rest{std::string(text.substr(std::min(r.end, text.size())))};
    std::string l;
    while (std::getline(rest, l)) lines.push_back(l);
  }
  // The line reader skips blank lines and comments.
  auto meaningful = [](const std::string& l) { return !blank_or_tab(l) && l[0] != '#'; };
  bool climbing_read = false;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (!meaningful(lines[n])) continue;
    const std::string card = first_word(lines[n]);
    std::string upper(trim_trailing(lines[n]));
    for (char& ch : upper) ch = capital(ch);
    // The comparison is case-sensitive; the capitalised copy serves only the message about ignored
    // cards.
    if (card == "CLIMBING_IMAGES") {
      // A second card is fatal under every scheme, because this test comes before the one for
      // "manual".
      if (climbing_read) errore(" card_climbing_images ", " two occurrences", 2);
      climbing_read = true;
      // Only the card line is skipped here; its list line then goes through the loop as a card of
      // its own and is reported as ignored.
      if (ci != "manual") continue;
      pin::climbing.deallocate();
      // Sized by the namelist's num_of_images, with a negative value taken as zero. All entries
      // start false, and stay so when the list line is missing.
      pin::climbing.allocate(std::max(pin::num_of_images, 0));
      pin::climbing.fill(false);
      std::size_t m = n + 1;
      while (m < lines.size() && !meaningful(lines[m])) ++m;
      if (m >= lines.size()) {
        infomsg(" read_line ", " end of file ");
        n = m;
        continue;
      }
      // Image i climbs when " i," stands in the line with a blank before it and a comma after
      // it ("2, 5" names 2 and 5; "2,5" names 2 only).
      const std::string hay = " " + std::string(trim_trailing(lines[m])) + ",";
      // The blank and comma around the number keep 2 from matching inside "12". Numbers above
      // num_of_images are never looked for and have no effect.
      for (int i = 1; i <= pin::num_of_images; ++i)
        if (hay.find(" " + std::to_string(i) + ",") != std::string::npos) pin::climbing(i) = true;
      // Moves past the list line, so that the loop does not take it for another card.
      n = m;
    } else if (mp_world::world_rank == mp_world::world_root) {
      infomsg("read_cards_module", "card " + upper + " ignored");
    }
  }
}

}  // namespace sorvane::path_input
