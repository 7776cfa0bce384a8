// phondisp on 10000 q points of a 2-atom cell (the diamond spring model of the phonon_tools
// tests, force constants on a 4x4x4 grid, the path Gamma-X-L in band form), whole run with its
// files, against the floor: LAPACK zheev alone (eigenvectors) on the same 10000 mass-scaled
// dynamical matrices, built beforehand by the same interpolation.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "bench/floor.hpp"
#include "linalg/lapack_aux.hpp"
#include "phonon_tools/dispersion/phondisp.hpp"
#include "phonon_tools/forceconst/fc_file.hpp"
#include "phonon_tools/forceconst/fc_interp.hpp"
#include "platform/file_units.hpp"
#include "runtime/mp_global.hpp"
#include "tests/phonon_tools/spring_models.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

// Data passes between the stages through bench_disp files in the working directory: the force
// constants and the path are written first, phondisp reads them, and the q points of the floor are
// read back from its frequency file.
int main() {
  mp_global::mp_startup();
  const spring::model m = spring::diamond(false);
  const std::array<int, 3> nr{4, 4, 4};
  const int nn = nr[0] * nr[1] * nr[2], nat = m.nat, n = 3 * nat;
  {
    const auto c = m.folded(nr);
    farray<cplx, 5> phid(nn, 3, 3, nat, nat);
    // Flat copy in storage order, so both arrays must run through their indices in the same order.
    for (std::size_t k = 0; k < c.size(); ++k) phid.begin()[k] = c.begin()[k];
    std::vector<double> mass{m.amass[0] * amu_ry};
    farray<int, 1> ityp(nat);
    ityp.fill(1);
    farray<double, 2> eps(3, 3);
    farray<double, 3> zeu(3, 3, nat);
    std::array<double, 6> celldm{m.alat, 0, 0, 0, 0, 0};
    file_units::open(2, {.file = "bench_disp.fc", .status = "replace", .form = "formatted"});
    write_fc_text(2, m.ntyp, nat, m.ibrav, celldm, m.at.view(), m.atm, mass, m.tau.view(),
                  ityp.view(), false, eps.view(), zeu.view(), nr[0], nr[1], nr[2], phid.view());
    file_units::close(2);
  }
  // The counts add up to nq: 5000 + 4999 + 1 = 10000.
  std::ofstream("bench_disp.q") << "3\n gG 5000\n X 4999\n L 1\n";
  phondisp_input in;
  in.flfrc = "bench_disp.fc";
  in.q_in_band_form = true;
  in.flfrq = "bench_disp.freq";
  in.flvec = "bench_disp.modes";
  const int nq = 10000;
  const double t_run = bench::best_of(2, [&] {
    // Reopened in every repetition so that each run reads the path from its first line.
    file_units::open(5, {.file = "bench_disp.q", .status = "old", .form = "formatted"});
    phondisp(in);
    file_units::close(5);
  });

  // The floor: the same matrices (interpolated here, untimed), zheev alone.
  std::vector<std::array<double, 3>> qs;
  {
    std::ifstream f("bench_disp.freq");
    std::string head;
    std::getline(f, head);
    std::array<double, 3> q{};
    double w;
    // After the header line each record is q followed by n = 6 frequencies, which are read only to
    // reach the next q.
    while (f >> q[0] >> q[1] >> q[2]) {
      qs.push_back(q);
      for (int i = 0; i < n; ++i) f >> w;
    }
  }
  farray<double, 2> rws({0, 3}, {1, 200}), atws(3, 3);
  // Column j is lattice vector j times nr[j - 1], the supercell that the 4x4x4 force constants
  // span.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) atws(i, j) = m.at(i, j) * nr[j - 1];
  int nrws = 0;
  wsinit(rws.view(), 200, nrws, atws.view());
  farray<cplx, 4> dyn(3, 3, nat, nat), nonan(3, 3, nat, nat);
  std::vector<cplx> mats(std::size_t(n) * n * qs.size());
  fc_interp::first = true;
  for (std::size_t k = 0; k < qs.size(); ++k) {
    dyn.fill(0.0);
    // The ifconstants arrays are not filled in this function; the loop relies on the phondisp run
    // above.
    frc_blk(dyn.view(), qs[k], ifconstants::tau_blk.view(), nat, nr[0], nr[1], nr[2],
            ifconstants::frc.view(), m.at.view(), m.bg.view(), rws.view(), nrws, nonan.view(),
            false);
    // Both atoms have the same mass, so the usual sqrt(m_a * m_b) is this one number.
    const double s = m.amass[0] * amu_ry;
    for (int b = 1; b <= nat; ++b)
      for (int j = 1; j <= 3; ++j)
        for (int a = 1; a <= nat; ++a)
          for (int i = 1; i <= 3; ++i)
            mats[k * n * n + (3 * (a - 1) + i - 1) + n * (3 * (b - 1) + j - 1)] =
                dyn(i, j, a, b) / s;
  }
  std::vector<cplx> v(n * n), work(64 * n);
  std::vector<double> w(n), rwork(3 * n);
  const double t_floor = bench::best_of(2, [&] {
    for (std::size_t k = 0; k < qs.size(); ++k) {
      // zheev overwrites its matrix with the eigenvectors, so it works on a copy and mats stays
      // intact for the next repetition; the copy counts in the floor time.
      std::copy(&mats[k * n * n], &mats[k * n * n] + n * n, v.begin());
      lapack::zheev('V', 'U', n, v.data(), n, w.data(), work.data(), 64 * n, rwork.data());
    }
  });
  std::printf("phondisp, %zu q of a 2-atom cell (grid 4x4x4): %.4f s\n", qs.size(), t_run);
  std::printf("floor, zheev of the same %zu matrices:        %.4f s\n", qs.size(), t_floor);
  std::printf("ratio: %.2f\n", t_run / t_floor);
  if (static_cast<int>(qs.size()) != nq)
    std::printf("warning: %zu q points, not %d\n", qs.size(), nq);
  mp_global::mp_global_end();
}
