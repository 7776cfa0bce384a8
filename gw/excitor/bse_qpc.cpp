#include "gw/excitor/bse_qpc.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/constants.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::bse {

std::string bands_dat_name() {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + "-bands.dat";
}

namespace {

// List-directed reading of the band file: each read takes its values from the next line on and
// continues onto the following lines while values are missing; the rest of the line where it
// ends is dropped.
class list_reader {
 public:
  enum status { ok, end_of_file, bad_value };
  explicit list_reader(const std::string& path) : in_(path) {}
  bool is_open() const { return in_.is_open(); }
  int line() const { return line_; }
  // n values, of which the first `integers` are integers. A state line whose fields touch
  // (values of -100 eV and below in the "(i5,4f10.5)" layout the GW program writes) is read by
  // its columns.
  status read(int n, int integers, std::vector<double>& v) {
    v.clear();
    std::string text;
    while (static_cast<int>(v.size()) < n) {
      if (!std::getline(in_, text)) return end_of_file;
      ++line_;
      const bool first_line = v.empty();
      if (!tokens(text, integers, v)) {
        if (first_line && n == 5 && columns(text, v)) return ok;
        return bad_value;
      }
    }
    v.resize(n);
    return ok;
  }

 private:
  std::ifstream in_;
  int line_ = 0;

  static bool number(std::string t, double& x, bool integer) {
    for (char& c : t)
      if (c == 'd' || c == 'D') c = 'E';
    const char* b = t.c_str();
    char* e = nullptr;
    if (integer)
      x = static_cast<double>(std::strtol(b, &e, 10));
    else
      x = std::strtod(b, &e);
    return e != b && *e == '\0';
  }
  // The values of a line appended to out, separated by blanks or commas; a slash ends them.
  static bool tokens(const std::string& text, int integers, std::vector<double>& out) {
    std::string t;
    auto flush = [&]() {
      if (t.empty()) return true;
      double x = 0.0;
      if (!number(t, x, static_cast<int>(out.size()) < integers)) return false;
      out.push_back(x);
      t.clear();
      return true;
    };
    for (char c : text) {
      if (c == '/') break;
      if (c == ' ' || c == ',' || c == '\t' || c == '\r') {
        if (!flush()) return false;
      } else {
        t += c;
      }
    }
    return flush();
  }
  static bool columns(const std::string& text, std::vector<double>& out) {
    if (text.size() < 45) return false;
    out.clear();
    for (int k = 0; k < 5; ++k) {
      const std::string field = k == 0 ? text.substr(0, 5) : text.substr(5 + 10 * (k - 1), 10);
      const std::size_t b = field.find_first_not_of(' ');
      double x = 0.0;
      if (b == std::string::npos || !number(field.substr(b), x, k == 0)) return false;
      out.push_back(x);
    }
    return true;
  }
};

}  // namespace

void build_qpc(fview<double, 1> q) {
  constexpr const char* routine = "build_qpc";
  const int imin = input.qpe_imin, imax = input.qpe_imax;
  if (imin < 1 || imin > imax || imax > band_set::nbnd)
    errore(routine,
           "the band range qpe_imin = " + std::to_string(imin) +
               ", qpe_imax = " + std::to_string(imax) +
               " must satisfy 1 <= qpe_imin <= qpe_imax <= " + std::to_string(band_set::nbnd) +
               " (the bands of the run)",
           1);
  if (q.extent(1) < imax) errore(routine, "the correction array is shorter than qpe_imax", 1);
  for (int i = 1; i <= imax; ++i) q(i) = 0.0;
  std::string message;
  std::vector<double> values(imax + 1, 0.0);
  if (gw_run::io_node()) {
    // The two counts play no part; the state lines of spin channel 1 come first, and the state
    // index of a line is not looked at.
    const std::string name = bands_dat_name();
    list_reader in(name);
    std::vector<double> v;
    // The failures are those of the file service: its status text.
    auto failure = [&](list_reader::status st) {
      return "error reading \"" + name + "\": " +
             file_units::iostat_message(st == list_reader::end_of_file ? file_units::ios_end
                                                                       : file_units::err_bad_value);
    };
    if (!in.is_open()) {
      message =
          "cannot open \"" + name + "\": " +
          file_units::iostat_message(std::filesystem::exists(name) ? file_units::err_open_failed
                                                                   : file_units::err_file_missing);
    } else if (const list_reader::status st = in.read(2, 2, v); st != list_reader::ok) {
      message = failure(st);
    } else {
      for (int i = 1; i <= imax; ++i) {
        if (const list_reader::status st2 = in.read(5, 1, v); st2 != list_reader::ok) {
          message = failure(st2);
          break;
        }
        if (i >= imin) values[i] = (v[3] - v[1]) / rytoev;
      }
    }
  }
  mp::mp_bcast(message, 0, gw_run::world());
  if (!message.empty()) errore(routine, message, 1);
  for (int i = imin; i <= imax; ++i) {
    mp::mp_bcast(values[i], 0, gw_run::world());
    q(i) = values[i];
  }
}

void qpcorrections(c_state& c_corr) {
  const int imin = input.qpe_imin, imax = input.qpe_imax, nv = input.num_nbndv(1);
  if (!qpc.allocated() || qpc.size() < static_cast<std::size_t>(std::max(imax, 1)))
    qpc = farray<double, 1>(std::max(imax, 1));
  build_qpc(qpc.view());
  farray<double, 1> f(std::max(c_corr.n_cond, 1));
  f.fill(0.0);
  if (nv >= imin) {
    qpc_lowest = qpc(imin);
    for (int i = 1; i <= imin; ++i) qpc(i) = qpc_lowest;
  } else {
    for (int i = 1; i <= imin; ++i) qpc(i) = -input.scissor;
  }
  if (nv < imax) {
    qpc_uniform = qpc(imax);
    for (int j = 1; j <= imax - nv && j <= c_corr.n_cond; ++j) f(j) = qpc(nv + j) - qpc_uniform;
    c_times_cstate(f.view(), c_corr, c_corr);
  } else {
    qpc_uniform = input.scissor;
  }
}

}  // namespace sorvane::bse
