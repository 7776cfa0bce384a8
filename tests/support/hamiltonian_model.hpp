// A small model on which H psi and S psi can be applied and checked: a skewed cell, its G vectors
// and FFT layouts over a communicator (task groups optional), two species with s, p and d
// projectors on three atoms (species interleaved, so the column order matters), structure-factor
// phases, projector tables that are cubic polynomials (4-point interpolation reproduces them
// exactly), screened and augmentation coefficients, a local potential made of a few plane waves,
// and one k point loaded into kpoint_basis with its vkb.
//
// Beside the model: bands whose coefficients depend only on (Miller index, band, component), so
// runs on different layouts get the same bands, and the dense-matrix H and S applied to them,
// built from the analytic potential and the same vkb (the Gamma form expands the stored half of
// the sphere to the whole sphere). Every array is released by release().
//
//   hamtest::model_options o;  o.gamma = true;
//   hamtest::build_model(o);     // MPI_COMM_SELF by default
//   ... h_psi(...) against hamtest::dense_apply(psi, m, false) ...
//   hamtest::release();
#pragma once

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <random>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/stick_base.hpp"
#include "fft/stick_set.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace hamtest {

using namespace sorvane;
using cplx = std::complex<double>;
using miller = std::array<int, 3>;

struct model_options {
  bool gamma = false;
  std::array<double, 3> k{0.13, -0.07, 0.21};  // 2 pi/alat; ignored at Gamma
  bool noncolin = false;
  bool domag = false;      // noncollinear with a magnetic potential
  bool lspinorb = false;   // spinor overlap from qq_so
  bool ultrasoft = true;   // species 2 ultrasoft (qq nonzero), species 1 norm-conserving
  bool projectors = true;  // false: no species has projectors
  double gcutw = 12.0;     // wave-function cutoff on |k+G|^2, (2 pi/alat)^2
  int spare = 3;           // rows of a block beyond npw
  int ntg = 1;             // task groups of the smooth layout
  MPI_Comm comm = MPI_COMM_SELF;
};

// V(r) = v0 + sum_t 2 Re(c_t exp(i G_t.r)) per potential column.
struct potential_wave {
  miller m;
  cplx c;
};

struct model_state {
  model_options opt;
  int nspin = 1;
  int ncol = 1;  // potential columns
  double v0[4] = {0.37, 0.11, -0.08, 0.05};
  std::vector<std::vector<potential_wave>> waves;  // per column
  std::array<double, 3> k{};
};

inline model_state state;

inline int rank_of(MPI_Comm c) {
  int r = 0;
  MPI_Comm_rank(c, &r);
  return r;
}
inline int size_of(MPI_Comm c) {
  int n = 1;
  MPI_Comm_size(c, &n);
  return n;
}

// One band group on comm, which holds the plane waves.
inline void single_band_group(MPI_Comm comm) {
  mp_bands::nbgrp = 1;
  mp_bands::bgrp_index = 0;
  mp_bands::bgrp_comm = comm;
  mp_bands::nproc_bgrp = size_of(comm);
  mp_bands::bgrp_rank = rank_of(comm);
  mp_bands::bgrp_cross_comm = MPI_COMM_SELF;
  mp_bands::hpsi_band_split = false;
}

inline void release() {
  becmod::deallocate_bec_type(becmod::becp);
  gvect::deallocate_gvect();
  gvecs::deallocate_gvecs();
  gvect::gshell_sq_own.deallocate();
  gvect::gshell_sq = {};
  fft_types::fft_dlay_deallocate(fft_base::dfft_dense);
  fft_types::fft_dlay_deallocate(fft_base::dffts);
  fft_base::dfft_dense = {};
  fft_base::dffts = {};
  stick_base::sticks_deallocate();
  uspp::deallocate_uspp();
  uspp_param::upf.deallocate();
  uspp_param::nh.fill(0);
  uspp_param::l_max_beta = -1;
  uspp::nkb = 0;
  uspp::okvan = false;
  interpolation_tables::tab.deallocate();
  interpolation_tables::tab_d2y.deallocate();
  interpolation_tables::spline_ps = false;
  local_potential::vrs.deallocate();
  local_potential::kedtau.deallocate();
  kpoint_basis::igk.deallocate();
  kpoint_basis::g2kin.deallocate();
  kpoint_basis::npw = kpoint_basis::npwx = 0;
  control_flags::gamma_only = false;
  noncollin_module::noncolin = false;
  noncollin_module::npol = 1;
  noncollin_module::domag = false;
  magnetic_settings::lspinorb = false;
  ions_base::nat = ions_base::nsp = 0;
}

// The cell: skewed, alat = 6 bohr.
inline void set_cell() {
  const double a[3][3] = {{1.0, 0.0, 0.0}, {0.1, 1.1, 0.0}, {0.05, 0.2, 0.9}};
  auto& at = cell_base::at;
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 3; ++i) at(i + 1, v + 1) = a[v][i];
  const double det = at(1, 1) * (at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3)) -
                     at(1, 2) * (at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3)) +
                     at(1, 3) * (at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2));
  for (int j = 1; j <= 3; ++j) {
    const int k = j % 3 + 1, m = k % 3 + 1;
    cell_base::bg(1, j) = (at(2, k) * at(3, m) - at(3, k) * at(2, m)) / det;
    cell_base::bg(2, j) = (at(3, k) * at(1, m) - at(1, k) * at(3, m)) / det;
    cell_base::bg(3, j) = (at(1, k) * at(2, m) - at(2, k) * at(1, m)) / det;
  }
  cell_base::alat = 6.0;
  cell_base::omega = det * 216.0;
  cell_base::tpiba = 2.0 * std::numbers::pi / cell_base::alat;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
}

// G = m1 b1 + m2 b2 + m3 b3 (2 pi/alat).
inline std::array<double, 3> g_of(const miller& m) {
  std::array<double, 3> g{};
  for (int c = 1; c <= 3; ++c)
    g[c - 1] = m[0] * cell_base::bg(c, 1) + m[1] * cell_base::bg(c, 2) + m[2] * cell_base::bg(c, 3);
  return g;
}

inline const int species_l[2][2] = {{0, 1}, {2, 0}};  // l of the projectors of each species

// The radial table of projector nb of species nt: a cubic polynomial of q (bohr^-1), zero at
// q = 0 for l > 0 as a form factor is (so that a projector is a real function at Gamma).
inline double table_polynomial(int nt, int nb, double q) {
  const double a0 = species_l[nt - 1][nb - 1] > 0 ? 0.0 : 0.8 - 0.1 * nt;
  const double a1 = 0.3 * nb - 0.2, a2 = -0.15 + 0.05 * nt, a3 = 0.01 * nb;
  return a0 + q * (a1 + q * (a2 + q * a3));
}

inline void set_species(const model_options& o, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  ions_base::nsp = 2;
  ions_base::nat = 3;
  ions_base::ityp.allocate(3);
  ions_base::tau.allocate(3, 3);
  const int ityp[3] = {2, 1, 2};
  const double tau[3][3] = {{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}, {0.3, 0.8, 0.6}};
  for (int na = 1; na <= 3; ++na) {
    ions_base::ityp(na) = ityp[na - 1];
    for (int c = 1; c <= 3; ++c) ions_base::tau(c, na) = tau[na - 1][c - 1];
  }
  uspp_param::upf.allocate(2);
  for (int nt = 1; nt <= 2; ++nt) {
    auto& p = uspp_param::upf(nt);
    p.number_of_proj = o.projectors ? 2 : 0;
    p.analytic_gth = false;
    p.is_ultrasoft = o.ultrasoft && nt == 2;
    uspp_param::full_dij(nt) = true;
    int nh = 0;
    if (o.projectors)
      for (int nb = 0; nb < 2; ++nb) nh += 2 * species_l[nt - 1][nb] + 1;
    uspp_param::nh(nt) = nh;
  }
  const int nhm = o.projectors ? 6 : 1;
  uspp_param::nh_max = o.projectors ? 6 : 0;
  uspp_param::nbeta_max = 2;
  uspp_param::l_max_beta = o.projectors ? 2 : -1;
  uspp::indv.allocate(nhm, 2);
  uspp::nhtol.allocate(nhm, 2);
  uspp::nhtolm.allocate(nhm, 2);
  for (int nt = 1; nt <= 2 && o.projectors; ++nt) {
    int ih = 0;
    for (int nb = 1; nb <= 2; ++nb) {
      const int l = species_l[nt - 1][nb - 1];
      for (int m = 1; m <= 2 * l + 1; ++m) {
        ++ih;
        uspp::indv(ih, nt) = nb;
        uspp::nhtol(ih, nt) = l;
        uspp::nhtolm(ih, nt) = l * l + m;
      }
    }
  }
  uspp::indv_ijkb0.allocate(3);
  int nkb = 0;
  for (int nt = 1; nt <= 2; ++nt)
    for (int na = 1; na <= 3; ++na)
      if (ions_base::ityp(na) == nt) {
        uspp::indv_ijkb0(na) = nkb;
        nkb += uspp_param::nh(nt);
      }
  uspp::nkb = nkb;
  uspp::okvan = o.ultrasoft && o.projectors;

  // Coefficients: D real symmetric per atom and spin; spinor blocks from a Hermitian 2 nh
  // matrix per atom; q symmetric per species (zero for the norm-conserving one).
  const int ns = o.noncolin ? 4 : 1;
  uspp::deeq.allocate(nhm, nhm, 3, ns);
  uspp::deeq_nc.allocate(nhm, nhm, 3, 4);
  uspp::qq.allocate(nhm, nhm, 2);
  uspp::qq_so.allocate(nhm, nhm, 4, 2);
  for (int na = 1; na <= 3; ++na) {
    const int nh = uspp_param::nh(ions_base::ityp(na));
    for (int s = 1; s <= ns; ++s)
      for (int j = 1; j <= nh; ++j)
        for (int i = 1; i <= j; ++i) uspp::deeq(i, j, na, s) = uspp::deeq(j, i, na, s) = u(rng);
    std::vector<cplx> h(4 * nh * nh);
    for (int j = 0; j < 2 * nh; ++j)
      for (int i = 0; i <= j; ++i) {
        const cplx z = i == j ? cplx(u(rng), 0.0) : cplx(u(rng), u(rng));
        h[i + 2 * nh * j] = z;
        h[j + 2 * nh * i] = std::conj(z);
      }
    for (int b = 0; b < 4; ++b)
      for (int j = 1; j <= nh; ++j)
        for (int i = 1; i <= nh; ++i)
          uspp::deeq_nc(i, j, na, b + 1) =
              h[(i - 1 + (b / 2) * nh) + 2 * nh * (j - 1 + (b % 2) * nh)];
  }
  for (int nt = 1; nt <= 2; ++nt) {
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    const int nh = uspp_param::nh(nt);
    for (int j = 1; j <= nh; ++j)
      for (int i = 1; i <= j; ++i) uspp::qq(i, j, nt) = uspp::qq(j, i, nt) = 0.2 * u(rng);
    std::vector<cplx> h(4 * nh * nh);
    for (int j = 0; j < 2 * nh; ++j)
      for (int i = 0; i <= j; ++i) {
        const cplx z = i == j ? cplx(0.2 * u(rng), 0.0) : cplx(0.2 * u(rng), 0.2 * u(rng));
        h[i + 2 * nh * j] = z;
        h[j + 2 * nh * i] = std::conj(z);
      }
    for (int b = 0; b < 4; ++b)
      for (int j = 1; j <= nh; ++j)
        for (int i = 1; i <= nh; ++i)
          uspp::qq_so(i, j, b + 1, nt) =
              h[(i - 1 + (b / 2) * nh) + 2 * nh * (j - 1 + (b % 2) * nh)];
  }
}

// The real-space potential on this process's planes of the smooth grid (= dense grid here).
inline void set_potential(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  const auto& d = fft_base::dffts;
  auto& s = state;
  s.waves.assign(s.ncol, {});
  const miller ms[4] = {{1, 0, 0}, {0, 1, -1}, {1, 1, 0}, {-1, 2, 1}};
  for (int c = 0; c < s.ncol; ++c)
    for (int t = 0; t < 4; ++t) s.waves[c].push_back({ms[(t + c) % 4], cplx(u(rng), u(rng))});
  local_potential::vrs.allocate(std::max(fft_base::dfft_dense.nnr, 1), s.ncol);
  const int first_plane = d.plane_offset(d.my_rank + 1);
  for (int c = 0; c < s.ncol; ++c)
    for (int kl = 1; kl <= d.my_npp; ++kl)
      for (int j = 1; j <= d.nr2; ++j)
        for (int i = 1; i <= d.nr1; ++i) {
          const int kz = first_plane + kl;
          double v = s.v0[c];
          for (const auto& w : s.waves[c]) {
            const double ph = 2.0 * std::numbers::pi *
                              (w.m[0] * (i - 1.0) / d.nr1 + w.m[1] * (j - 1.0) / d.nr2 +
                               w.m[2] * (kz - 1.0) / d.nr3);
            v += 2.0 * (w.c * cplx(std::cos(ph), std::sin(ph))).real();
          }
          local_potential::vrs(i + (j - 1) * d.nr1x + (kl - 1) * d.nr1x * d.nr2x, c + 1) = v;
        }
}

// Coefficient of column c of the potential at G (Miller index m).
inline cplx potential_at(int c, const miller& m) {
  cplx v = m == miller{0, 0, 0} ? cplx(state.v0[c]) : cplx(0.0);
  for (const auto& w : state.waves[c]) {
    if (w.m == m) v += w.c;
    if (w.m == miller{-m[0], -m[1], -m[2]}) v += std::conj(w.c);
  }
  return v;
}

inline miller mill_of(int ig) {
  const int ng = kpoint_basis::igk(ig);
  return {gvect::mill(1, ng), gvect::mill(2, ng), gvect::mill(3, ng)};
}

// Builds the whole model and loads its k point.
inline void build_model(const model_options& o) {
  release();
  state = {};
  state.opt = o;
  std::mt19937 rng(4242);
  const MPI_Comm comm = o.comm;
  control_flags::gamma_only = o.gamma;
  noncollin_module::noncolin = o.noncolin;
  noncollin_module::npol = o.noncolin ? 2 : 1;
  noncollin_module::domag = o.noncolin && o.domag;
  magnetic_settings::lspinorb = o.noncolin && o.lspinorb;
  state.nspin = o.noncolin ? 4 : 1;
  state.ncol = noncollin_module::domag ? 4 : 1;
  spin_layout::nspin = state.nspin;
  spin_layout::current_spin = 1;
  state.k = o.gamma ? std::array<double, 3>{0.0, 0.0, 0.0} : o.k;
  set_cell();

  // Layouts and G vectors over comm, the smooth grid equal to the dense one.
  mp_images::image_comm = comm;
  mp_images::nproc_image = size_of(comm);
  mp_images::image_rank = rank_of(comm);
  const double gcutm = 4.0 * o.gcutw;
  const double kk =
      std::sqrt(state.k[0] * state.k[0] + state.k[1] * state.k[1] + state.k[2] * state.k[2]);
  const double gkcut = (std::sqrt(o.gcutw) + kk) * (std::sqrt(o.gcutw) + kk);
  auto& dense = fft_base::dfft_dense;
  auto& smooth = fft_base::dffts;
  realspace_grid_init(dense, cell_base::at.view(), cell_base::bg.view(), gcutm);
  realspace_grid_init(smooth, cell_base::at.view(), cell_base::bg.view(), gcutm);
  int ngw = 0, ngm = 0, ngs = 0;
  stick_set::pstickset(o.gamma, cell_base::bg, gcutm, gkcut, gcutm, dense, smooth, ngw, ngm, ngs,
                       rank_of(comm), 0, size_of(comm), comm, o.ntg, false, 6);
  gvect::gcutm = gcutm;
  gvecs::gcut_smooth = gcutm;
  gvect::gvect_init(ngm, comm);
  gvecs::gvecs_init(ngs, comm);
  ggen(o.gamma, cell_base::at.view(), cell_base::bg.view());

  set_species(o, rng);
  // Structure-factor phases exp(-2 pi i n b_axis.tau).
  const int nr[3] = {dense.nr1, dense.nr2, dense.nr3};
  farray<cplx, 2>* eig[3] = {&gvect::eigts1, &gvect::eigts2, &gvect::eigts3};
  for (int a = 0; a < 3; ++a) {
    eig[a]->allocate({-nr[a], nr[a]}, 3);
    for (int na = 1; na <= 3; ++na) {
      double bt = 0.0;
      for (int c = 1; c <= 3; ++c) bt += cell_base::bg(c, a + 1) * ions_base::tau(c, na);
      for (int n = -nr[a]; n <= nr[a]; ++n) {
        const double ph = -2.0 * std::numbers::pi * n * bt;
        (*eig[a])(n, na) = cplx(std::cos(ph), std::sin(ph));
      }
    }
  }
  // Tables long enough for the largest |k+G| (bohr^-1).
  namespace it = interpolation_tables;
  it::nqx = static_cast<int>((std::sqrt(o.gcutw) + kk) * cell_base::tpiba / it::dq) + 10;
  it::tab.allocate(it::nqx, 2, 2);
  it::tab_d2y.allocate(it::nqx, 2, 2);
  for (int nt = 1; nt <= 2; ++nt)
    for (int nb = 1; nb <= 2; ++nb)
      for (int iq = 1; iq <= it::nqx; ++iq)
        it::tab(iq, nb, nt) = table_polynomial(nt, nb, (iq - 1) * it::dq);

  set_potential(rng);
  local_potential::kedtau.allocate(std::max(dense.nnr, 1), state.nspin);

  // The k point: count its plane waves, then lists with spare rows beyond npw.
  kpoint_set::xk(1, 1) = state.k[0];
  kpoint_set::xk(2, 1) = state.k[1];
  kpoint_set::xk(3, 1) = state.k[2];
  kpoint_basis::current_kpoint = 1;
  kpoint_basis::npwx = std::max(gvect::ngm, 1);
  farray<int, 1> igk(kpoint_basis::npwx);
  farray<double, 1> gk(kpoint_basis::npwx);
  int npw = 0;
  gk_sort(state.k, gvect::ngm, gvect::g.view(), o.gcutw, npw, igk.view(), gk.view());
  kpoint_basis::npw = npw;
  kpoint_basis::npwx = npw + o.spare;
  kpoint_basis::igk.allocate(kpoint_basis::npwx);
  kpoint_basis::g2kin.allocate(kpoint_basis::npwx);
  for (int i = 1; i <= npw; ++i) kpoint_basis::igk(i) = igk(i);
  g2_kin(1);
  uspp::vkb.allocate(kpoint_basis::npwx, std::max(uspp::nkb, 1));
  init_us_2(npw, kpoint_basis::igk.view(), state.k, uspp::vkb.view());
}

// Reproducible coefficient of band b, component c at Miller index m (real at G = 0 at Gamma).
inline cplx coefficient(const miller& m, int b, int c) {
  const unsigned seed =
      static_cast<unsigned>(((m[0] + 50) * 131 + (m[1] + 50)) * 137 + (m[2] + 50)) * 139u +
      static_cast<unsigned>(b * 7 + c);
  std::mt19937 r(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double x = u(r), y = u(r);
  if (control_flags::gamma_only && m == miller{0, 0, 0}) return {x, 0.0};
  return {x, y};
}

// m bands of lda*npol rows, lda = npwx; spare rows hold `spare_value` (they must be ignored).
inline farray<cplx, 2> make_bands(int m, int salt = 0, cplx spare_value = cplx(0.0)) {
  const int lda = kpoint_basis::npwx, npol = noncollin_module::npol, npw = kpoint_basis::npw;
  farray<cplx, 2> psi(long(lda) * npol, m);
  for (int b = 1; b <= m; ++b)
    for (int c = 0; c < npol; ++c)
      for (int i = 1; i <= lda; ++i)
        psi(i + c * lda, b) = i <= npw ? coefficient(mill_of(i), b + salt, c) : spare_value;
  return psi;
}

// The dense operator on the basis (component s, plane wave i) of the current k point; at Gamma
// on the whole sphere: each stored G and, for G != 0, -G after it. Rows: full[p] gives the
// Miller index, the stored index i and whether it is the mirror.
struct full_basis {
  std::vector<miller> m;
  std::vector<int> stored;
  std::vector<bool> mirror;
};

inline full_basis basis_of_k() {
  full_basis f;
  for (int i = 1; i <= kpoint_basis::npw; ++i) {
    const miller m = mill_of(i);
    f.m.push_back(m);
    f.stored.push_back(i);
    f.mirror.push_back(false);
    if (control_flags::gamma_only && m != miller{0, 0, 0}) {
      f.m.push_back({-m[0], -m[1], -m[2]});
      f.stored.push_back(i);
      f.mirror.push_back(true);
    }
  }
  return f;
}

// H (overlap false) or S (true) as a dense matrix on the basis above, from the analytic
// potential, the kinetic energies |k+G|^2 tpiba2 and the projector columns of vkb.
inline farray<cplx, 2> dense_operator(const full_basis& f, bool overlap) {
  const int np = static_cast<int>(f.m.size()), npol = noncollin_module::npol;
  const int N = np * npol;
  farray<cplx, 2> H(N, N);
  const auto& vkb = uspp::vkb;
  auto beta = [&](int p, int col) {
    const cplx b = vkb(f.stored[p], col);
    return f.mirror[p] ? std::conj(b) : b;
  };
  const cplx I(0.0, 1.0);
  for (int p = 0; p < np; ++p)
    for (int s = 0; s < npol; ++s) {
      const int row = p + s * np;
      if (overlap) {
        H(row + 1, row + 1) += 1.0;
        continue;
      }
      const auto g = g_of(f.m[p]);
      double kg2 = 0.0;
      for (int c = 0; c < 3; ++c) kg2 += (state.k[c] + g[c]) * (state.k[c] + g[c]);
      H(row + 1, row + 1) += kg2 * cell_base::tpiba2;
    }
  if (!overlap)
    for (int p = 0; p < np; ++p)
      for (int q = 0; q < np; ++q) {
        const miller dm = {f.m[p][0] - f.m[q][0], f.m[p][1] - f.m[q][1], f.m[p][2] - f.m[q][2]};
        const cplx v = potential_at(0, dm);
        if (!noncollin_module::domag) {
          for (int s = 0; s < npol; ++s) H(p + s * np + 1, q + s * np + 1) += v;
        } else {
          const cplx bx = potential_at(1, dm), by = potential_at(2, dm), bz = potential_at(3, dm);
          H(p + 1, q + 1) += v + bz;
          H(p + 1, q + np + 1) += bx - I * by;
          H(p + np + 1, q + 1) += bx + I * by;
          H(p + np + 1, q + np + 1) += v - bz;
        }
      }
  // Projector terms, atom by atom.
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
    if (overlap && !uspp_param::upf(nt).is_ultrasoft) continue;
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = 1; jh <= nh; ++jh)
        for (int s1 = 0; s1 < npol; ++s1)
          for (int s2 = 0; s2 < npol; ++s2) {
            cplx x;
            const int blk = 2 * s1 + s2 + 1;
            if (npol == 1)
              x = overlap ? uspp::qq(ih, jh, nt) : uspp::deeq(ih, jh, na, 1);
            else if (overlap)
              x = magnetic_settings::lspinorb ? uspp::qq_so(ih, jh, blk, nt)
                                              : (s1 == s2 ? cplx(uspp::qq(ih, jh, nt)) : cplx(0.0));
            else
              x = uspp::deeq_nc(ih, jh, na, blk);
            if (x == cplx(0.0)) continue;
            for (int p = 0; p < np; ++p) {
              const cplx bp = beta(p, off + ih) * x;
              for (int q = 0; q < np; ++q)
                H(p + s1 * np + 1, q + s2 * np + 1) += bp * std::conj(beta(q, off + jh));
            }
          }
  }
  return H;
}

// The dense H or S applied to the m bands of psi (rows as in h_psi; spare rows of the result
// zero). At Gamma the stored half is expanded with psi(-G) = conj(psi(G)).
inline farray<cplx, 2> dense_apply(const farray<cplx, 2>& psi, int m, bool overlap) {
  const full_basis f = basis_of_k();
  const farray<cplx, 2> H = dense_operator(f, overlap);
  const int np = static_cast<int>(f.m.size()), npol = noncollin_module::npol;
  const int lda = kpoint_basis::npwx;
  farray<cplx, 2> out(psi.extent(1), m);
  std::vector<cplx> x(np * npol), y(np * npol);
  for (int b = 1; b <= m; ++b) {
    for (int s = 0; s < npol; ++s)
      for (int p = 0; p < np; ++p) {
        const cplx c = psi(f.stored[p] + s * lda, b);
        x[p + s * np] = f.mirror[p] ? std::conj(c) : c;
      }
    for (int r = 0; r < np * npol; ++r) {
      cplx acc = 0.0;
      for (int c = 0; c < np * npol; ++c) acc += H(r + 1, c + 1) * x[c];
      y[r] = acc;
    }
    for (int s = 0; s < npol; ++s)
      for (int p = 0; p < np; ++p)
        if (!f.mirror[p]) out(f.stored[p] + s * lda, b) = y[p + s * np];
  }
  return out;
}

// The largest |a - b| over the first n rows of each component of m columns.
inline double max_difference(const farray<cplx, 2>& a, const farray<cplx, 2>& b, int m) {
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  double w = 0.0;
  for (int j = 1; j <= m; ++j)
    for (int s = 0; s < noncollin_module::npol; ++s)
      for (int i = 1; i <= npw; ++i)
        w = std::max(w, std::abs(a(i + s * lda, j) - b(i + s * lda, j)));
  return w;
}

}  // namespace hamtest
