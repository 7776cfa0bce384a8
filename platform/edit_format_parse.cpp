// Parsing of edit formats into a flat list of nodes, cached by format text.
//
// Blanks are insignificant outside literals and letters may be of either case, so the text is
// first reduced to upper case without blanks (keeping each character's original offset for the
// messages). Commas between items may be left out where nothing is ambiguous (1PE10.2, 'x'I5).
#include "platform/edit_format_parse.hpp"

#include <algorithm>
#include <cctype>
#include <list>
#include <unordered_map>
#include <utility>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"

namespace sorvane::edit {
namespace detail {
namespace {

std::string error_text;

constexpr int max_number = 100000000;  // larger counts are refused
constexpr int max_width = 100000;      // and larger field widths or digit counts

node make(op code, int rep = 1) {
  node n;
  n.code = code;
  n.rep = rep;
  return n;
}

struct parser {
  std::string_view src;
  std::string s;            // upper case, blanks removed outside literals
  std::vector<int> origin;  // offset in src of each character of s
  std::size_t p = 0;
  format& out;
  int depth = 0;
  bool failed = false;

  parser(std::string_view text, format& f) : src(text), out(f) {}

  bool error(const std::string& what) {
    if (failed) return false;
    failed = true;
    const int at = p < origin.size() ? origin[p] : int(src.size());
    out.status = file_units::err_format;
    out.message = "format error: " + what + " at position " + std::to_string(at + 1) + " in \"" +
                  std::string(src) + "\"";
    return false;
  }

  bool compact() {
    char quote = 0;
    for (std::size_t i = 0; i < src.size(); ++i) {
      const char c = src[i];
      if (quote) {
        s += c;
        origin.push_back(int(i));
        if (c == quote) quote = 0;  // a doubled quote reopens at once
      } else if (c == '\'' || c == '"') {
        quote = c;
        s += c;
        origin.push_back(int(i));
      } else if (c != ' ' && c != '\t') {
        s += char(std::toupper(static_cast<unsigned char>(c)));
        origin.push_back(int(i));
      }
    }
    if (quote) {
      p = s.size();
      return error("unterminated literal");
    }
    return true;
  }

  char peek() const { return p < s.size() ? s[p] : '\0'; }
  bool digit() const { return std::isdigit(static_cast<unsigned char>(peek())); }

  // An unsigned number, or -1 when none is there.
  int number() {
    if (!digit()) return -1;
    long v = 0;
    while (digit()) {
      v = v * 10 + (s[p++] - '0');
      if (v > max_number) return error("number too large"), -1;
    }
    return int(v);
  }

  std::size_t add(node n) {
    out.nodes.push_back(std::move(n));
    return out.nodes.size() - 1;
  }

  bool literal() {
    const char q = s[p++];
    std::string text;
    for (;;) {
      if (p >= s.size()) return error("unterminated literal");
      const char c = s[p++];
      if (c == q) {
        if (peek() != q) break;
        ++p;
      }
      text += c;
    }
    node n = make(op::literal);
    n.text = std::move(text);
    add(std::move(n));
    return true;
  }

  // The width, digits and exponent digits of a data edit descriptor of kind `code`.
  bool data(op code, int rep) {
    node n = make(code, rep);
    n.w = number();
    if (failed) return false;
    if (peek() == '.') {
      ++p;
      n.d = number();
      if (n.d < 0) return error("digits expected after '.'");
    }
    const bool has_exponent =
        code == op::real_e || code == op::real_es || code == op::real_en || code == op::gen_g;
    if (has_exponent && peek() == 'E' && p + 1 < s.size() &&
        std::isdigit(static_cast<unsigned char>(s[p + 1]))) {
      ++p;
      n.e = number();
    }
    if (n.w > max_width || n.d > max_width || n.e > 9) return error("field too wide");
    switch (code) {
      case op::int_i:
        if (n.w < 0) return error("width required for I");
        if (n.w > 0 && n.d > n.w) return error("minimum digits exceed the field width");
        break;
      case op::real_f:
      case op::real_d:
        if (n.w < 0) return error("width required");
        if (n.d < 0) return error("'.' and digits required");
        break;
      case op::real_e:
      case op::real_es:
      case op::real_en:
        if (n.w < 0) return error("width required");
        if (n.d < 0) return error("'.' and digits required");
        if (n.e == 0) return error("exponent digits must be positive");
        break;
      case op::gen_g:
        if (n.w < 0) return error("width required for G");
        if (n.e == 0) return error("exponent digits must be positive");
        if (n.w == 0 && n.e >= 0) return error("exponent digits not allowed with G0");
        break;
      case op::log_l:
        if (n.w <= 0) return error("positive width required for L");
        if (n.d >= 0) return error("unexpected digits for L");
        break;
      case op::text_a:
        if (n.w == 0) return error("zero width for A");
        if (n.d >= 0) return error("unexpected digits for A");
        break;
      default:
        break;
    }
    add(std::move(n));
    return true;
  }

  // A data descriptor letter at p, or a group; `rep` is its repeat count.
  bool repeated(int rep) {
    switch (peek()) {
      case 'I':
        ++p;
        return data(op::int_i, rep);
      case 'F':
        ++p;
        return data(op::real_f, rep);
      case 'D':
        ++p;
        return data(op::real_d, rep);
      case 'G':
        ++p;
        return data(op::gen_g, rep);
      case 'L':
        ++p;
        return data(op::log_l, rep);
      case 'A':
        ++p;
        return data(op::text_a, rep);
      case 'E':
        ++p;
        if (peek() == 'S') return ++p, data(op::real_es, rep);
        if (peek() == 'N') return ++p, data(op::real_en, rep);
        return data(op::real_e, rep);
      case '(':
        return group(rep);
      case '/': {
        ++p;
        node n = make(op::slash, rep);
        add(std::move(n));
        return true;
      }
      default:
        return error("edit descriptor expected");
    }
  }

  // A positioning descriptor's positive count.
  bool position(op code) {
    const int n = number();
    if (failed) return false;
    if (n <= 0) return error("positive position required");
    node nd = make(code);
    nd.n = n;
    add(std::move(nd));
    return true;
  }

  bool item() {
    const char c = peek();
    if (c == '\'' || c == '"') return literal();
    if (c == ':') return ++p, add(make(op::colon)), true;
    if (c == '+' || c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      const bool sign = c == '+' || c == '-';
      if (sign) ++p;
      int n = number();
      if (failed) return false;
      if (n < 0) return error("digits expected");
      if (c == '-') n = -n;
      if (peek() == 'P') {
        ++p;
        node nd = make(op::scale_p);
        nd.n = n;
        add(std::move(nd));
        return true;
      }
      if (sign) return error("a sign only goes with P");
      if (peek() == 'X') {
        ++p;
        if (n <= 0) return error("positive count required for X");
        node nd = make(op::skip_x);
        nd.n = n;
        add(std::move(nd));
        return true;
      }
      if (n <= 0) return error("positive repeat count required");
      return repeated(n);
    }
    switch (c) {
      case 'X': {
        ++p;
        node nd = make(op::skip_x);
        nd.n = 1;
        add(std::move(nd));
        return true;
      }
      case 'T':
        ++p;
        if (peek() == 'L') return ++p, position(op::tab_tl);
        if (peek() == 'R') return ++p, position(op::tab_tr);
        return position(op::tab_t);
      case 'S':
        ++p;
        if (peek() == 'P') return ++p, add(make(op::sign_plus)), true;
        if (peek() == 'S') return ++p, add(make(op::sign_suppress)), true;
        add(make(op::sign_default));
        return true;
      case 'B':
        ++p;
        if (peek() == 'N') return ++p, add(make(op::blank_null)), true;
        if (peek() == 'Z') return ++p, add(make(op::blank_zero)), true;
        return error("BN or BZ expected");
      case 'P':
        return error("scale factor required before P");
      default:
        return repeated(1);
    }
  }

  // A parenthesized list at p (at its '('), repeated `rep` times.
  bool group(int rep) {
    ++p;
    node open = make(op::group_begin, rep);
    const std::size_t b = add(std::move(open));
    if (depth == 1) out.reversion = b;
    if (++depth > 60) return error("groups nested too deep");
    bool need_item = false;  // after a comma
    for (;;) {
      const char c = peek();
      if (c == '\0') return error("missing ')'");
      if (c == ')') {
        if (need_item) return error("item expected after ','");
        ++p;
        break;
      }
      if (c == ',') {
        if (need_item || out.nodes.size() == b + 1) return error("unexpected ','");
        ++p;
        need_item = true;
        continue;
      }
      need_item = false;
      if (!item()) return false;
    }
    --depth;
    node close = make(op::group_end);
    close.n = int(b);
    const std::size_t e = add(std::move(close));
    out.nodes[b].n = int(e);
    return true;
  }

  void run() {
    if (!compact()) return;
    if (peek() != '(') {
      error("format must start with '('");
      return;
    }
    if (!group(1)) return;
    if (p != s.size()) return void(error("text after the closing ')'"));
    if (!bounded()) error("repeat counts too large (one pass over the format does too much)");
  }

  // Nested repeat counts multiply: one pass over the format's descriptors that take no data
  // ('/', literals, X, T, ...) must stay within max_steps characters and steps, so that a
  // format from a file cannot make a write of gigabytes or a read that never ends. Data
  // descriptors are bounded by the items themselves.
  static bool is_move(op o) { return o == op::skip_x || o == op::tab_t || o == op::tab_tr; }
  bool bounded() const {
    constexpr double max_steps = 1e7;
    std::vector<double> times{1.0};
    double steps = 0;
    for (const node& n : out.nodes) {
      if (n.code == op::group_begin) {
        times.push_back(times.back() * n.rep);
      } else if (n.code == op::group_end) {
        if (times.size() > 1) times.pop_back();
      } else if (!is_data(n.code)) {
        const double width =
            std::max<double>({1.0, double(n.text.size()), is_move(n.code) ? double(n.n) : 0.0});
        steps += times.back() * n.rep * width;
        if (steps > max_steps) return false;
      }
    }
    return true;
  }
};

struct text_hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The most recently used formats, newest first. Formats may come from files, so the cache is
// bounded: past `cache_limit` texts the one used longest ago is dropped.
constexpr std::size_t cache_limit = 4096;
struct format_cache {
  std::list<std::pair<std::string, format>> recent;
  std::unordered_map<std::string_view, decltype(recent)::iterator, text_hash, std::equal_to<>>
      index;  // keys view the texts held in `recent`
};

}  // namespace

const format& parsed(std::string_view text) {
  static format_cache cache;
  if (auto it = cache.index.find(text); it != cache.index.end()) {
    if (it->second != cache.recent.begin())
      cache.recent.splice(cache.recent.begin(), cache.recent, it->second);
    return it->second->second;
  }
  format f;
  parser ps(text, f);
  ps.run();
  if (f.status) f.nodes.clear();
  if (cache.recent.size() >= cache_limit) {
    cache.index.erase(cache.recent.back().first);
    cache.recent.pop_back();
  }
  cache.recent.emplace_front(std::string(text), std::move(f));
  cache.index.emplace(cache.recent.front().first, cache.recent.begin());
  return cache.recent.front().second;
}

int fail(int status, std::string message) {
  error_text = std::move(message);
  return status;
}

}  // namespace detail

std::string last_error() { return detail::error_text; }

}  // namespace sorvane::edit
