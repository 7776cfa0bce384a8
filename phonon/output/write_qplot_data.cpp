#include "phonon/output/write_qplot_data.hpp"

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "numeric/constants.hpp"
#include "phonon/driver/phcom.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

// Header, then per q point its coordinates and the 3 nat values of column iq of `value`.
template <class F>
void write_plot_file(const std::string& name, int nmodes, int nqs, F&& value) {
  const int u = find_free_unit();
  // "replace": an older, longer file leaves no lines behind.
  const int ios = file_units::open(u, {.file = name, .status = "replace", .form = "formatted"});
  if (ios != file_units::ios_ok) errore("write_qplot_data", "opening file " + name, std::abs(ios));
  edit::writef(u, "(\" &plot nbnd=\",i4,\", nks=\",i4,\" /\")", nmodes, nqs);
  std::vector<double> v(nmodes);
  for (int iq = 1; iq <= nqs; ++iq) {
    edit::writef(u, "(10x,3f10.6)", disp::x_q(1, iq), disp::x_q(2, iq), disp::x_q(3, iq));
    for (int i = 1; i <= nmodes; ++i) v[i - 1] = value(i, iq);
    edit::writef(u, "(6f10.4)", std::span<const double>(v));
  }
  file_units::close(u);
}

}  // namespace

void write_qplot_data(std::string_view fildyn_base) {
  namespace dp = disp;
  namespace ep = el_phon;
  if (!control_ph::qplot) errore("write_qplot_data", "called in the wrong case", 1);
  const int nqs = dp::nqs, n3 = 3 * ions_base::nat;
  const int nsig = ep::elph_simple ? ep::el_ph_nsigma : 0;

  // The plot data is written by a single image and only for a complete list.
  if (mp_images::nimage > 1) return;
  for (int iq = 1; iq <= nqs; ++iq)
    if (!dp::done_iq(iq)) return;
  if (!io_roles.image_io) return;

  const std::string base(trim_trailing(fildyn_base));
  write_plot_file(base + ".freq", n3, nqs, [&](int i, int iq) {
    const double w2 = dp::omega_disp(i, iq);
    return std::copysign(std::sqrt(std::abs(w2)), w2) * ry_to_cmm1;
  });
  for (int is = 1; is <= nsig; ++is)
    write_plot_file(base + ".elph." + std::string(trim_trailing(int_to_char(is))), n3, nqs,
                    [&](int i, int iq) { return dp::gamma_disp(i, is, iq); });
}

}  // namespace sorvane
