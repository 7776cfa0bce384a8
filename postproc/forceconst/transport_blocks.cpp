#include "postproc/forceconst/transport_blocks.hpp"

#include <cmath>
#include <complex>
#include <string>

#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane {

namespace {
constexpr double mass_scale = 911.3672539656402;
}

transport_layer transport_blocks(fview<const double, 7> phi, int idir, bool /*onedim*/,
                                 fview<const int, 1> ityp, fview<const double, 1> mass,
                                 bool report) {
  if (idir < 1 || idir > 3) errore("transport_blocks", "idir must be 1, 2 or 3", 1);
  const int nat = static_cast<int>(phi.extent(3));
  const int nr[3] = {static_cast<int>(phi.extent(5)), static_cast<int>(phi.extent(6)),
                     static_cast<int>(phi.extent(7))};
  const int n = nr[idir - 1];
  const int ncell = n / 2 + 1;
  const int nd = 3 * nat;

  // Chain force constants: the perpendicular cells summed, each once.
  farray<double, 5> c(3, 3, nat, nat, n);
  c.fill(0.0);
  for (int m3 = 1; m3 <= nr[2]; ++m3)
    for (int m2 = 1; m2 <= nr[1]; ++m2)
      for (int m1 = 1; m1 <= nr[0]; ++m1) {
        const int m = idir == 1 ? m1 : idir == 2 ? m2 : m3;
        for (int b = 1; b <= nat; ++b)
          for (int a = 1; a <= nat; ++a)
            for (int j = 1; j <= 3; ++j)
              for (int i = 1; i <= 3; ++i) c(i, j, a, b, m) += phi(i, j, a, b, m1, m2, m3);
      }

  // Farthest-neighbour subtraction: the copy at n / 2 + 1 comes off every index, so that block
  // is zero. The layered chain then sees only the separations below n / 2 (and their mirrors),
  // which lose n copies plus, for odd n, the mirror index n + 2 - far; that amount goes back on
  // the on-site term, so that sum_b sum_R Phi(i, j, a, b, R) stays where it was.
  farray<double, 3> moved(3, 3, nat);
  moved.fill(0.0);
  if (n >= 2) {
    const int far = n / 2 + 1;
    farray<double, 4> copy(3, 3, nat, nat);
    for (int b = 1; b <= nat; ++b)
      for (int a = 1; a <= nat; ++a)
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i) copy(i, j, a, b) = c(i, j, a, b, far);
    for (int m = 1; m <= n; ++m)
      for (int b = 1; b <= nat; ++b)
        for (int a = 1; a <= nat; ++a)
          for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i) c(i, j, a, b, m) -= copy(i, j, a, b);
    for (int b = 1; b <= nat; ++b)
      for (int a = 1; a <= nat; ++a)
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i) {
            moved(i, j, a) += n * copy(i, j, a, b);
            if (n % 2 == 1) moved(i, j, a) += c(i, j, a, b, n + 2 - far);
          }
  }

  if (report) {
    const int out = io_roles.out_unit;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        for (int b = 1; b <= nat; ++b)
          for (int m = 1; m <= n; ++m)
            edit::writef(out, "(4I3,1x,1F12.6)", b, i, j, m, c(i, j, 1, b, m));
  }

  for (int a = 1; a <= nat; ++a)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) c(i, j, a, a, 1) += moved(i, j, a);

  transport_layer t;
  t.ncell = ncell;
  t.dim = nd * ncell;
  t.h00 = farray<double, 2>(t.dim, t.dim);
  t.h01 = farray<double, 2>(t.dim, t.dim);
  t.h00.fill(0.0), t.h01.fill(0.0);
  // B(p, q, k) = c(i, j, a, b, k) with p = 3 (a - 1) + i, q = 3 (b - 1) + j, times the masses.
  auto blk = [&](int p, int q, int k) {
    const int a = (p - 1) / 3 + 1, b = (q - 1) / 3 + 1;
    const int i = p - 3 * (a - 1), j = q - 3 * (b - 1);
    return c(i, j, a, b, k) * mass_scale / std::sqrt(mass(ityp(a)) * mass(ityp(b)));
  };
  for (int ci = 1; ci <= ncell; ++ci)
    for (int cj = ci; cj <= ncell; ++cj)
      for (int q = 1; q <= nd; ++q)
        for (int p = 1; p <= nd; ++p)
          t.h00(nd * (ci - 1) + p, nd * (cj - 1) + q) = blk(p, q, cj - ci + 1);
  // H00 is symmetric: the lower triangle mirrors the upper one.
  for (int col = 2; col <= t.dim; ++col)
    for (int row = 1; row < col; ++row) t.h00(col, row) = t.h00(row, col);
  // Cell ci of the layer with cell cj of the next one: L + cj - ci cells apart.
  for (int ci = 2; ci <= ncell; ++ci)
    for (int cj = 1; cj < ci; ++cj)
      for (int q = 1; q <= nd; ++q)
        for (int p = 1; p <= nd; ++p)
          t.h01(nd * (ci - 1) + p, nd * (cj - 1) + q) = blk(p, q, ncell + 1 - ci + cj);
  return t;
}

void write_transport_file(std::string_view fileout, int idir, const transport_layer& t) {
  const int iu = find_free_unit();
  const std::string name(trim_trailing(fileout));
  strata_open_write(iu, name);
  strata_write_begin(iu, "HAMILTONIAN");
  std::array<int, 3> nr{1, 1, 1};
  nr[idir - 1] = 2;
  farray<int, 1> nk(3), nrv(3);
  nk.fill(1);
  for (int i = 1; i <= 3; ++i) nrv(i) = nr[i - 1];
  std::string attr;
  strata_write_attr(attr, "dimwann", t.dim, {.first = true});
  strata_write_attr(attr, "nkpts", 1);
  strata_write_attr(attr, "nk", nk);
  strata_write_attr(attr, "nrtot", 2);
  strata_write_attr(attr, "nr", nrv);
  strata_write_attr(attr, "have_overlap", false);
  strata_write_attr(attr, "fermi_energy", 0.0f);
  strata_write_empty(iu, "DATA", attr);

  farray<int, 2> ivr(3, 2);
  ivr.fill(0);
  ivr(idir, 2) = 1;
  strata_write_attr(attr, "type", "integer", {.first = true});
  strata_write_attr(attr, "size", 6);
  strata_write_attr(attr, "columns", 3);
  strata_write_attr(attr, "units", "crystal");
  strata_write_dat(iu, "IVR", ivr, {.attr = attr, .columns = 3});

  farray<float, 1> wr(1);
  wr(1) = 1.0f;
  strata_write_attr(attr, "type", "real", {.first = true});
  strata_write_attr(attr, "size", 1);
  strata_write_dat(iu, "WR", wr, {.attr = attr});

  strata_write_begin(iu, "RHAM");
  farray<std::complex<float>, 2> vr(t.dim, t.dim);
  for (int k = 1; k <= 2; ++k) {
    const farray<double, 2>& h = k == 1 ? t.h00 : t.h01;
    for (int q = 1; q <= t.dim; ++q)
      for (int p = 1; p <= t.dim; ++p) vr(p, q) = std::complex<float>(static_cast<float>(h(p, q)));
    strata_write_dat(iu, "VR" + std::string(trim_trailing(strata_index(k))), vr);
  }
  strata_write_end(iu, "RHAM");
  strata_write_end(iu, "HAMILTONIAN");
  strata_close_write(iu);
}

}  // namespace sorvane
