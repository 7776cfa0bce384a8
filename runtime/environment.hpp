// The run environment: where each process's report goes, the start banner with the parallel
// layout, and the closing lines.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace sorvane::environment {

inline constexpr std::string_view suite_version = "1.0.0 ";          // 6 characters
inline constexpr std::string_view source_revision = "unknown     ";  // 12 characters

// What the start banner asks users to cite: the suite's settings, kept in one place.
struct citation_settings {
  std::string_view suite_name;
  std::string_view reference;  // authors, journal, volume, page and year
  std::string_view web_address;
  std::string_view citation_page;  // the list of publications of the methods
};
inline constexpr citation_settings suite_citation{
    "Sorvane",
    "The Sorvane developers, Sorvane Technical Reports 1, 1 (2025)",
    "https://sorvane.example.org",
    "https://sorvane.example.org/citing",
};

// Program title: code, " v." and the version, with the revision when it is known; 80
// characters.
std::string program_title(std::string_view code);

// Every process, once, right after mp_startup: starts the timers and the program's timer,
// points unit 6 at standard output (root of the run), "out.<image>_0" (root of every other
// image) or "/dev/null", sets the processor suffix of the scratch names, removes a stale
// "CRASH" (root of the run) and writes the start banner. BLAS is set to one thread: the suite
// runs none of its own.
void environment_start(std::string_view code);
// Every process, once, at the very end: the program's timer and, on the root of the run, the
// closing lines.
void environment_end(std::string_view code);

}  // namespace sorvane::environment

namespace sorvane {

// The local date (" 5Dec2017") and time (" 9: 5: 7 "), 9 characters each.
void date_and_tim(std::string& cdate, std::string& ctime);

namespace detail {
// The same texts for the local time of t.
void date_and_tim_at(std::time_t t, std::string& cdate, std::string& ctime);
}  // namespace detail

}  // namespace sorvane
