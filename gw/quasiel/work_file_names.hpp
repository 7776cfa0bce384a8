// The names of the work files through which the stages of quasiel pass their results: the
// scratch directory and the run prefix of io_files (trailing blanks removed), "-", and a suffix;
// per-point and per-state files carry the five digits of their label after the suffix, with a
// "-" before the digits in the negative form. Labels outside -99999..99999 and names longer than
// a file name field are refused before any file is touched. Also the verdict of the root in a
// collective read, so that a file the root cannot read stops every process together.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::quasiel {

inline constexpr int max_work_label = 99999;

// "00042" for 42; fatal outside 0..99999.
std::string five_digits(int d);

// tmp_dir + prefix + "-" + suffix.
std::string work_file_name(std::string_view suffix);

// tmp_dir + prefix + "-" + stem + ("-" when minus) + five digits of |label|. A negative label
// needs the minus form.
std::string work_file_name(std::string_view stem, int label, bool minus);

// The signed form: "-" exactly when the label is negative.
inline std::string signed_work_file_name(std::string_view stem, int label) {
  return work_file_name(stem, label, label < 0);
}

// A free unit held for the life of the object (closed when it goes), for one work file:
// unformatted unless asked, direct access when recl > 0.
class work_unit {
 public:
  work_unit();
  work_unit(const work_unit&) = delete;
  work_unit& operator=(const work_unit&) = delete;
  ~work_unit();
  int open(const std::string& path, const char* status, bool formatted = false, long recl = 0);
  int unit() const { return unit_; }

 private:
  int unit_;
};

// "WHAT "PATH": <the I/O status's message>".
std::string io_failure(const char* what, const std::string& path, int ios);

// Collective over the run: the message the root found (empty when all went well) reaches every
// process; a non-empty one is a fatal error of routine on every process.
void root_verdict(const char* routine, const std::string& message_on_root);

}  // namespace sorvane::quasiel
