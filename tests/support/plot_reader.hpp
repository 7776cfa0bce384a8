// Runs the independent plot-layout reader (tests/support/plot_formats.py, python3 + numpy) on a
// file and returns its facts: one line per fact, a key and its fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs a script through the shell, captures its two output streams in files beside the input, and
// splits the first into words, line by line. Lookups match a line's first word and return the
// fields after it, as text or doubles. Failures are non-fatal to the test, so callers still get a
// possibly empty result.
struct plot_facts {
  std::vector<std::vector<std::string>> lines;
  bool ok = false;
  std::string error;

  std::vector<std::vector<std::string>> all(const std::string& key) const {
    std::vector<std::vector<std::string>> r;
    for (const auto& l : lines)
      if (!l.empty() && l[0] == key) r.emplace_back(l.begin() + 1, l.end());
    return r;
  }
  std::vector<double> numbers(const std::string& key, std::size_t n = 0) const {
    std::size_t seen = 0;
    // The && chain advances seen only on lines with this key: given "a 1", "b 2", "a 3", key a
    // with n = 1 yields {3}.
    for (const auto& l : lines)
      if (!l.empty() && l[0] == key && seen++ == n) {
        std::vector<double> v;
        for (std::size_t i = 1; i < l.size(); ++i) v.push_back(std::stod(l[i]));
        return v;
      }
    ADD_FAILURE() << "the reader gave no line " << n << " of " << key;
    return {};
  }
};

// The python with numpy: the distribution's interpreter, where the test dependencies install.
inline std::string test_python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

inline plot_facts read_plot_file(const std::string& kind, const std::string& path) {
  const std::string script = std::string(SORVANE_TEST_DATA) + "/../support/plot_formats.py";
  const std::string out = path + ".facts";
  // Separate files keep error messages from being parsed as facts.
  const std::string cmd = test_python() + " '" + script + "' " + kind + " '" + path + "' > '" +
                          out + "' 2> '" + out + ".err'";
  plot_facts f;
  const int rc = std::system(cmd.c_str());
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::vector<std::string> t;
    std::string w;
    while (ss >> w) t.push_back(w);
    // Blank lines stay as empty entries, hence the empty() tests before l[0] in the lookups.
    f.lines.push_back(t);
  }
  std::ifstream err(out + ".err");
  std::stringstream es;
  es << err.rdbuf();
  f.error = es.str();
  f.ok = rc == 0;
  EXPECT_TRUE(f.ok) << "reader failed on " << path << ":\n" << f.error;
  return f;
}
