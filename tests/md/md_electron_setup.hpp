// Shared by the electron-dynamics tests: the Si8-like simple-cubic cell of md_tables_setup.hpp
// (a = 10.26 bohr, 25 Ry) over a band group of MPI_COMM_WORLD or of a part of it (one or two band
// groups, one or two task groups), the tabulated species with their projector tables, atoms at
// fixed Cartesian positions, the phases eigr and projectors vkb made here from the G vectors, and
// electron states whose coefficients depend only on the state and the Miller indices, so that
// every layout holds the same states. Naive references gather every coefficient.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "md/geometry/phase_factors.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "md/tables/projection_rows.hpp"
#include "numeric/ggen.hpp"
#include "numeric/realspace_grid.hpp"
#include "structure/electrons_base.hpp"
#include "tests/md/md_tables_setup.hpp"

namespace mdel {

using namespace sorvane;
using mdtab::cplx;
using mdtab::pi;
namespace eb = electrons_base;

// The dense and smooth layouts over comm with ntg task groups on the smooth one.
struct tg_basis {
  int ngw = 0, ngm = 0, ngs = 0;
  tg_basis(const basistest::lattice& l, double gcutm, MPI_Comm comm, int ntg) {
    basistest::basis::release();
    mp_images::image_comm = comm;
    mp_images::nproc_image = basistest::size_of(comm);
    mp_images::image_rank = basistest::rank_of(comm);
    auto& dense = fft_base::dfft_dense;
    auto& smooth = fft_base::dffts;
    dense = {};
    smooth = {};
    realspace_grid_init(dense, l.at.view(), l.bg.view(), gcutm);
    realspace_grid_init(smooth, l.at.view(), l.bg.view(), gcutm);
    stick_set::pstickset(true, l.bg, gcutm, gcutm / 4, gcutm, dense, smooth, ngw, ngm, ngs,
                         basistest::rank_of(comm), 0, basistest::size_of(comm), comm, ntg, false,
                         6);
    gvect::gcutm = gcutm;
    gvecs::gcut_smooth = gcutm;
    gvect::gvect_init(ngm, comm);
    gvecs::gvecs_init(ngs, comm);
    ggen(true, l.at.view(), l.bg.view());
  }
  ~tg_basis() { basistest::basis::release(); }
};

struct setup {
  std::vector<std::string> files;
  std::vector<int> na;
  int nbgrp = 1, ntg = 1;
  bool stress = false;               // the cell derivatives of the tables too
  MPI_Comm parent = MPI_COMM_WORLD;  // the processes of the run
};

// Cartesian positions (bohr) of the atoms, in species order.
inline std::array<double, 3> position(int a) {
  const double s[8][3] = {{0.01, 0.02, 0.03}, {0.48, 0.51, 0.02}, {0.52, 0.03, 0.47},
                          {0.02, 0.49, 0.53}, {0.26, 0.24, 0.25}, {0.74, 0.76, 0.27},
                          {0.73, 0.26, 0.74}, {0.27, 0.73, 0.76}};
  return {s[(a - 1) % 8][0] * mdtab::alat, s[(a - 1) % 8][1] * mdtab::alat,
          s[(a - 1) % 8][2] * mdtab::alat};
}

// The run: band groups, layouts, boxes, species, tables, phases and projectors.
struct erun {
  basistest::lattice l;
  std::unique_ptr<tg_basis> b;
  farray<cplx, 2> vkb;  // (ngw, nkb)
  std::vector<std::array<double, 3>> tau;

  explicit erun(const setup& sp) {
    int world = 1, me = 0;
    MPI_Comm_size(sp.parent, &world);
    MPI_Comm_rank(sp.parent, &me);
    if (sp.nbgrp > 1) {
      mp_bands::mp_start_bands(sp.nbgrp, sp.ntg, sp.parent);
    } else {
      mp_bands::nbgrp = 1;
      mp_bands::bgrp_comm = sp.parent;
      mp_bands::bgrp_cross_comm = MPI_COMM_SELF;
      mp_bands::nproc_bgrp = world;
      mp_bands::bgrp_rank = me;
      mp_bands::bgrp_index = 0;
    }
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(sp.parent);
    mdtab::set_cell(mdtab::cubic());
    l = basistest::lattice_of({{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}});
    const double gcutm = mdtab::ecutrho / cell_base::tpiba2;
    b = std::make_unique<tg_basis>(l, gcutm, mp_bands::bgrp_comm, sp.ntg);
    const double gcutw = mdtab::ecutwfc / cell_base::tpiba2;
    gvecw::ngw = 0;
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      if (gvect::gg(ig) <= gcutw + 1e-8) ++gvecw::ngw;
    gvecw::gcut_wave = gcutw;
    gvecw::ngw_g = gvecw::ngw;
    MPI_Allreduce(MPI_IN_PLACE, &gvecw::ngw_g, 1, MPI_INT, MPI_SUM, mp_bands::bgrp_comm);
    gvecw::g2kin.allocate(std::max(gvecw::ngw, 1));
    for (int ig = 1; ig <= gvecw::ngw; ++ig) gvecw::g2kin(ig) = gvect::gg(ig);
    auto& box = smallbox_grid_dim::dfftb;
    box = {};
    box.nr1 = box.nr2 = box.nr3 = mdtab::nrb;
    smallbox_grid_dim::smallbox_grid_init(fft_base::dfft_dense, box);
    mdtab::move_vectors(false);
    smallbox_subs::ggenb(mdtab::ecutrho, 0);
    ions_base::nsp = static_cast<int>(sp.files.size());
    ions_base::nat = 0;
    for (int is = 1; is <= ions_base::nsp; ++is) {
      ions_base::na[is - 1] = sp.na[is - 1];
      ions_base::nat += sp.na[is - 1];
      ions_base::rcmax[is - 1] = 0.5 + 0.05 * is;
      io_files::species_file[is - 1] = fixed_text(sp.files[is - 1], 256);
    }
    io_files::pseudo_dir = fixed_text(std::string(SORVANE_TEST_DATA) + "/pseudo/", 256);
    io_files::pseudo_dir_saved = std::string(256, ' ');
    read_pseudo_mod::readpp("none", false);
    file_units::close(read_pseudo_mod::pseudo_unit);
    cutoffs::refg = 0.05;
    cutoffs::set_interpolation_table_size(cutoffs::mmx, cutoffs::refg, mdtab::ecutrho);
    cutoffs::interpolation_tables_on = true;
    control_flags::stress_on = sp.stress;
    control_flags::iverbosity = 0;
    local_pseudo::allocate_local_pseudo(gvecs::ngms, ions_base::nsp);
    nlinit();
    for (int a = 1; a <= ions_base::nat; ++a) tau.push_back(position(a));
    make_phases();
  }

  // eigr = exp(-i G . tau) and vkb(g, row) = (-i)^l beta(g) eigr(g, atom).
  void make_phases() {
    const int ngw = gvecw::ngw, nat = ions_base::nat;
    cp_main_variables::eigr.allocate(std::max(ngw, 1), std::max(nat, 1));
    for (int a = 1; a <= nat; ++a)
      for (int g = 1; g <= ngw; ++g) {
        double ph = 0.0;
        for (int k = 1; k <= 3; ++k) ph += gvect::g(k, g) * tau[a - 1][k - 1];
        ph *= cell_base::tpiba;
        cp_main_variables::eigr(g, a) = cplx(std::cos(ph), -std::sin(ph));
      }
    vkb.allocate(std::max(ngw, 1), std::max(uspp::nkb, 1));
    const cplx mi[4] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
    for (int is = 1; is <= ions_base::nsp; ++is)
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
        for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
          const int row = cp_uspp::proj_row(is, iv, ia), A = cp_uspp::atom_of(is, ia);
          for (int g = 1; g <= ngw; ++g)
            vkb(g, row) = mi[uspp::nhtol(iv, is) % 4] * cp_uspp::beta(g, iv, is) *
                          cp_main_variables::eigr(g, A);
        }
  }

  ~erun() {
    cp_main_variables::eigr.deallocate();
    gvecw::g2kin.deallocate();
    core::deallocate_core();
    pseudopotential::deallocate_pseudopotential();
    betax::deallocate_betax();
    qgb_mod::deallocate_qgb_mod();
    cp_uspp::beta.deallocate();
    cp_uspp::dbeta.deallocate();
    uspp::deallocate_uspp();
    smallbox_gvec::deallocate_smallbox_gvec();
    fft_types::fft_dlay_deallocate(smallbox_grid_dim::dfftb);
    smallbox_grid_dim::dfftb = {};
    b.reset();
    read_pseudo_mod::rgrid.deallocate();
    uspp_param::upf.deallocate();
    m_gth::deallocate_gth();
    io_files::species_file.fill(fixed_text("UPF", 256));
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
    control_flags::stress_on = false;
    eb::deallocate_elct();
    if (mp_bands::nbgrp > 1) {
      MPI_Comm_free(&mp_bands::bgrp_comm);
      MPI_Comm_free(&mp_bands::bgrp_cross_comm);
    }
    mp_bands::nbgrp = 1;
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
  }
  erun(const erun&) = delete;
  erun& operator=(const erun&) = delete;
};

// The electron states: nup and ndw states (ndw < 0: one spin), occupations 2 (one spin) or 1
// with a twist per state, dealt to the band groups.
inline void set_states(int nup, int ndw) {
  eb::deallocate_elct();
  eb::nspin = ndw < 0 ? 1 : 2;
  eb::nupdwn = {nup, std::max(ndw, 0)};
  eb::first_updwn = {1, nup + 1};
  eb::nbsp = nup + std::max(ndw, 0);
  eb::nbspx = eb::nbsp + eb::nbsp % 2;
  eb::nudx = nup;
  eb::f.allocate(eb::nbspx);
  eb::ispin.allocate(eb::nbspx);
  for (int j = 1; j <= eb::nbsp; ++j) {
    eb::ispin(j) = j <= nup ? 1 : 2;
    eb::f(j) = (eb::nspin == 1 ? 2.0 : 1.0) - 0.1 * (j % 3);
  }
  eb::initval_done = true;
  eb::distribute_bands(mp_bands::nbgrp, mp_bands::bgrp_index);
}

// A smooth pseudo-random coefficient of global state j at Miller m (the same on every layout).
inline cplx coefficient(int j, int m1, int m2, int m3, double g2) {
  const double x = std::sin(12.9898 * m1 + 78.233 * m2 + 37.719 * m3 + 3.1 * j) * 43758.5453;
  const double y = std::sin(93.989 * m1 + 67.345 * m2 + 11.135 * m3 + 7.7 * j) * 24634.6345;
  const double amp = std::exp(-0.15 * g2);
  cplx c(amp * (x - std::floor(x) - 0.5), amp * (y - std::floor(y) - 0.5));
  if (m1 == 0 && m2 == 0 && m3 == 0) c = cplx(c.real(), 0.0);
  return c;
}

// The band group's states (ngw, nbspx_bgrp), column n + 1 of an odd count left zero.
inline farray<cplx, 2> make_states() {
  const int ngw = gvecw::ngw;
  farray<cplx, 2> c(std::max(ngw, 1), std::max(eb::nbspx_bgrp, 1));
  for (int jg = 1; jg <= eb::nbsp; ++jg) {
    const int jl = eb::ibgrp_g2l(jg);
    if (jl <= 0) continue;
    for (int g = 1; g <= ngw; ++g)
      c(g, jl) =
          coefficient(jg, gvect::mill(1, g), gvect::mill(2, g), gvect::mill(3, g), gvect::gg(g));
  }
  return c;
}

// Every band-group process's (Miller, value) pairs of one column, as a map of the full sphere
// (the -G entries as conjugates).
inline std::map<std::array<int, 3>, cplx> full_sphere(const cplx* col) {
  const int ngw = gvecw::ngw;
  std::vector<int> m(3 * std::size_t(ngw));
  std::vector<cplx> v(col, col + ngw);
  for (int g = 1; g <= ngw; ++g)
    for (int k = 0; k < 3; ++k) m[3 * (g - 1) + k] = gvect::mill(k + 1, g);
  int np = 1;
  MPI_Comm_size(mp_bands::bgrp_comm, &np);
  std::vector<int> cnt(np), dsp(np);
  int mine = ngw;
  MPI_Allgather(&mine, 1, MPI_INT, cnt.data(), 1, MPI_INT, mp_bands::bgrp_comm);
  int tot = 0;
  for (int p = 0; p < np; ++p) dsp[p] = tot, tot += cnt[p];
  std::vector<int> mall(3 * std::size_t(tot)), c3(np), d3(np);
  std::vector<cplx> vall(tot);
  for (int p = 0; p < np; ++p) c3[p] = 3 * cnt[p], d3[p] = 3 * dsp[p];
  MPI_Allgatherv(m.data(), 3 * ngw, MPI_INT, mall.data(), c3.data(), d3.data(), MPI_INT,
                 mp_bands::bgrp_comm);
  MPI_Allgatherv(v.data(), ngw, MPI_C_DOUBLE_COMPLEX, vall.data(), cnt.data(), dsp.data(),
                 MPI_C_DOUBLE_COMPLEX, mp_bands::bgrp_comm);
  std::map<std::array<int, 3>, cplx> out;
  for (int g = 0; g < tot; ++g) {
    const std::array<int, 3> k{mall[3 * g], mall[3 * g + 1], mall[3 * g + 2]};
    out[k] = vall[g];
    out[{-k[0], -k[1], -k[2]}] = std::conj(vall[g]);
  }
  return out;
}

inline double group_max(double x) {
  MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return x;
}

// V_s(r) = v0_s + 2 v1 cos(K1 . r) + 2 v2 sin(K2 . r), K1 = b1, K2 = b2 + b3.
inline constexpr double v0[2] = {-0.3, 0.2}, v1 = 0.17, v2 = -0.11;

inline double potential(int s, int i1, int i2, int i3, const fft_types::fft_dlay_descriptor& d) {
  const double x1 = double(i1 - 1) / d.nr1, x2 = double(i2 - 1) / d.nr2,
               x3 = double(i3 - 1) / d.nr3;
  return v0[s - 1] + 2 * v1 * std::cos(2 * pi * x1) + 2 * v2 * std::sin(2 * pi * (x2 + x3));
}

// This process's planes of V (nnr, 2).
inline farray<double, 2> potential_on_grid() {
  const auto& d = fft_base::dffts;
  farray<double, 2> v(std::max(d.nnr, 1), 2);
  const int me = d.my_rank + 1, off = d.plane_offset(me);
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= d.my_npp; ++k)
      for (int i2 = 1; i2 <= d.nr2; ++i2)
        for (int i1 = 1; i1 <= d.nr1; ++i1)
          v(i1 + (i2 - 1) * d.nr1x + (k - 1) * d.nr1x * d.nr2x, s) =
              potential(s, i1, i2, off + k, d);
  return v;
}

using sphere = std::map<std::array<int, 3>, cplx>;

inline cplx at(const sphere& c, int m1, int m2, int m3) {
  const auto it = c.find({m1, m2, m3});
  return it == c.end() ? cplx(0.0) : it->second;
}

// (V psi)(G) from the five Fourier components of V.
inline cplx v_psi(const sphere& c, int s, int m1, int m2, int m3) {
  const cplx I(0.0, 1.0);
  return v0[s - 1] * at(c, m1, m2, m3) + v1 * (at(c, m1 - 1, m2, m3) + at(c, m1 + 1, m2, m3)) -
         I * v2 * at(c, m1, m2 - 1, m3 - 1) + I * v2 * at(c, m1, m2 + 1, m3 + 1);
}

}  // namespace mdel
