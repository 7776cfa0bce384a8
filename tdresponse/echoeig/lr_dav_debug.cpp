#include "tdresponse/echoeig/lr_dav_debug.hpp"

#include <algorithm>
#include <complex>
#include <string>

#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/mp_world.hpp"
#include "tdresponse/echoeig/lr_dav_variables.hpp"
#include "tdresponse/library/lr_dot.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
namespace ds = lr_dav_state;
using cplx = std::complex<double>;

void say(std::string_view format, const auto&... args) {
  if (io_roles.run_io) edit::writef(io_roles.out_unit, format, args...);
}

fview<const cplx, 3> ccol(farray<cplx, 4>& a, int k) {
  const auto& e = a.shape().ext;
  return fview<const cplx, 3>(&a(1, 1, 1, k), e[0], e[1], e[2]);
}

template <class F>
void print_matrix(const char* heading, F element) {
  say("(7x,a)", heading);
  const int n = ds::num_basis, m = std::min(ds::num_basis, 10);
  for (int i = 1; i <= n; ++i) {
    std::string line(7, ' ');
    for (int j = 1; j <= m; ++j) line += edit::sformat("(f15.8)", element(i, j));
    say("(a)", line);
  }
}

}  // namespace

void check(std::string_view name) {
  if (!ls::dav_debug) return;
  say("(/,5x,a)", "You are checking some information for debugging");
  if (name == "M_C")
    print_matrix("Matrix C is:", [](int i, int j) { return ds::M_C(i, j).real(); });
  else if (name == "M_D")
    print_matrix("Matrix D is:", [](int i, int j) { return ds::M_D(i, j).real(); });
  else if (name == "M")
    print_matrix("Matrix DC is:", [](int i, int j) { return ds::M(i, j).real(); });
  else if (name == "right_M")
    print_matrix("Matrix right_M is:", [](int i, int j) { return ds::right_M(i, j); });
  else if (name == "left_M")
    print_matrix("Matrix left_M is:", [](int i, int j) { return ds::left_M(i, j); });
  else if (name == "inner_matrix")
    print_matrix("Inner_matrix is:", [](int i, int j) { return ds::inner_matrix(i, j); });
}

void check_orth() {
  const int n = ds::num_basis;
  double sum = 0.0;
  const bool keeps_s = lr_allocated(ds::svec_b);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const cplx p = keeps_s ? lr_dot(ccol(ds::svec_b, i), ccol(ds::vec_b, j))
                             : lr_us::lr_dot_us(ccol(ds::vec_b, i), ccol(ds::vec_b, j));
      ds::inner_matrix(i, j) = p.real();
      const double d = i == j ? (p.real() - 1.0) * (p.real() - 1.0) : p.real() * p.real();
      sum += d;
      if (d > 1e-9 && io_roles.run_io)
        listio::writel(io_roles.out_unit, "Warning, the inner product between ", i, " and ", j,
                       " is : ", d);
    }
  say("(/,5x,a,5x,e20.12)",
      "The error of the orthonormalization of the basis is:", sum / (double(n) * n));
  check("inner_matrix");
}

}  // namespace sorvane
