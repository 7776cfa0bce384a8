/*
 * Selects the in-plane vectors k+G within the cutoff and stores them shell by shell in cond_state.
 * A first scan of the grid gives each accepted point a shell number, and a second scan places the
 * vectors using the shell offsets. Both scans must visit the points in the same order and use the
 * same q_of. The array ninsh serves in turn as offset, fill position and final count.
 */
#include "transport/init_gper.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "platform/farray.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "transport/cond_state.hpp"

namespace sorvane::cond_gper {

namespace {

// Maps a 1-based grid index to its signed frequency. For n = 8, index 5 gives 4 and index 6 gives
// -3.
int frequency(int i, int n) { return i - 1 <= n / 2 ? i - 1 : i - 1 - n; }

template <class A>
void fresh(A& a, const char* name, int n) {
  if (a.allocated()) errore("init_gper", std::string(name) + " is already allocated", 1);
  a.allocate(n);
}

}  // namespace

void init_gper(int ik) {
  namespace cs = cond_state;
  namespace cb = cell_base;
  const int nrx = cs::nrx, nry = cs::nry;
  const double k1 = cs::xyk(1, ik), k2 = cs::xyk(2, ik);
  const double b1x = cb::bg(1, 1), b1y = cb::bg(2, 1), b2x = cb::bg(1, 2), b2y = cb::bg(2, 2);
  auto q_of = [&](int ix, int iy, double& qx, double& qy) {
    const double m1 = frequency(ix, nrx) + k1, m2 = frequency(iy, nry) + k2;
    qx = b1x * m1 + b2x * m2;
    qy = b1y * m1 + b2y * m2;
  };
  // Zero marks a point outside the cutoff; other values are shell numbers in order of discovery,
  // not of increasing energy.
  farray<int, 2> shell(nrx, nry);
  shell.fill(0);
  std::vector<double> shell_energy;
  double qx = 0.0, qy = 0.0;
  q_of(1, 1, qx, qy);
  // G = 0 is entered before the scan without a cutoff test, so there is at least one vector and
  // one shell even if |k|^2 exceeds ecut2d.
  shell_energy.push_back((qx * qx + qy * qy) * cb::tpiba2);
  shell(1, 1) = 1;
  int ngper = 1;
  for (int ix = 1; ix <= nrx; ++ix)
    for (int iy = 1; iy <= nry; ++iy) {
      if (ix == 1 && iy == 1) continue;
      q_of(ix, iy, qx, qy);
      const double e = (qx * qx + qy * qy) * cb::tpiba2;
      if (!(e <= cs::ecut2d)) continue;  // counted when e <= ecut2d (a NaN counts none)
      ++ngper;
      int found = 0;
      for (std::size_t s = 0; s < shell_energy.size(); ++s)
        if (std::abs(shell_energy[s] - e) <= 1.0e-8) found = static_cast<int>(s) + 1;
      if (found == 0) {
        shell_energy.push_back(e);
        found = static_cast<int>(shell_energy.size());
      }
      shell(ix, iy) = found;
    }
  const int ngpsh = static_cast<int>(shell_energy.size());
  if (cs::gper.allocated()) errore("init_gper", "gper is already allocated", 1);
  cs::gper.allocate(2, ngper);
  fresh(cs::ninsh, "ninsh", ngpsh);
  fresh(cs::gnsh, "gnsh", ngpsh);
  if (cs::lorb) {
    fresh(cs::nl_2ds, "nl_2ds", noncollin_module::npol * ngper);
    fresh(cs::nl_2d, "nl_2d", noncollin_module::npol * ngper);
    cs::nl_2ds.fill(0);
    cs::nl_2d.fill(0);
  }
  cs::ngper = ngper;
  cs::ngpsh = ngpsh;
  // Offsets: ninsh(s) counts the vectors of the shells before s.
  cs::ninsh.fill(0);
  for (int ix = 1; ix <= nrx; ++ix)
    for (int iy = 1; iy <= nry; ++iy) {
      const int s = shell(ix, iy);
      if (s == 0) continue;
      for (int t = s + 1; t <= ngpsh; ++t) cs::ninsh(t) += 1;
    }
  const cs::grid3 plot = cs::plot_grid();
  const int nr1 = plot.nr1, nr2 = plot.nr2;
  for (int ix = 1; ix <= nrx; ++ix)
    for (int iy = 1; iy <= nry; ++iy) {
      const int s = shell(ix, iy);
      if (s == 0) continue;
      // Advancing the offset yields the next free place in the shell; after the scan ninsh(s) is
      // the index of that shell's last vector.
      const int ig = ++cs::ninsh(s);
      q_of(ix, iy, qx, qy);
      cs::gper(1, ig) = qx;
      cs::gper(2, ig) = qy;
      if (cs::lorb) {
        cs::nl_2ds(ig) = ix + (iy - 1) * nrx;
        const int fx = frequency(ix, nrx), fy = frequency(iy, nry);
        // Negative frequencies wrap to the far end of the plot grid: with nr1 = 16, frequency -3
        // goes to index 14.
        const int id = fx >= 0 ? ix : nr1 + 1 + fx;
        const int jd = fy >= 0 ? iy : nr2 + 1 + fy;
        cs::nl_2d(ig) = id + (jd - 1) * nr1;
      }
    }
  auto length_of = [](int ig) { return std::hypot(cs::gper(1, ig), cs::gper(2, ig)); };
  // Goes downwards because ninsh(s - 1) must still be an end index when it is subtracted. Ends 1,
  // 5, 9 become counts 1, 4, 4. The shell length is read first, while ninsh(s) still points at a
  // vector.
  for (int s = ngpsh; s >= 2; --s) {
    cs::gnsh(s) = cb::tpiba * length_of(cs::ninsh(s));
    cs::ninsh(s) -= cs::ninsh(s - 1);
  }
  cs::gnsh(1) = cb::tpiba * length_of(cs::ninsh(1));
  listio::writel(6, "ngper, shell number = ", ngper, ngpsh);
}

}  // namespace sorvane::cond_gper
