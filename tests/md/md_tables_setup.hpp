// Shared by the pseudopotential-table tests: the Si8 simple-cubic cell (a = 10.26 bohr) at
// 25 Ry (density 100 Ry) over MPI_COMM_WORLD with its small boxes, the species read from the
// committed tabulated files, the cell strained at fixed Miller indices, and the GTH parameters
// of the same species for the closed forms.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/tables/core_charge.hpp"
#include "md/tables/cutoffs.hpp"
#include "md/tables/local_pseudo.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "numeric/gvect.hpp"
#include "platform/file_units.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "tests/md/md_test_pseudos.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "toolkit/strata_unit.hpp"

namespace mdtab {

using namespace sorvane;
using cplx = std::complex<double>;
constexpr double pi = std::numbers::pi;
constexpr double alat = 10.26;
constexpr double ecutwfc = 25.0, ecutrho = 100.0;  // Ry
constexpr int nrb = 18;                            // box points per direction

inline int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

// The diamond positions of Si8 in crystal coordinates.
inline const double si8[8][3] = {{0.00, 0.00, 0.00}, {0.50, 0.50, 0.00}, {0.50, 0.00, 0.50},
                                 {0.00, 0.50, 0.50}, {0.25, 0.25, 0.25}, {0.75, 0.75, 0.25},
                                 {0.75, 0.25, 0.75}, {0.25, 0.75, 0.75}};

// Cell matrix h (bohr, lattice vectors as columns) into cell_base, alat fixed.
inline void set_cell(const std::array<std::array<double, 3>, 3>& h) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      cell_base::h(i, j) = h[i - 1][j - 1];
      cell_base::at(i, j) = h[i - 1][j - 1] / alat;
    }
  const auto& H = cell_base::h;
  const double det = H(1, 1) * (H(2, 2) * H(3, 3) - H(2, 3) * H(3, 2)) -
                     H(1, 2) * (H(2, 1) * H(3, 3) - H(2, 3) * H(3, 1)) +
                     H(1, 3) * (H(2, 1) * H(3, 2) - H(2, 2) * H(3, 1));
  // ainv = h^-1 by cofactors.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      const int j1 = j % 3 + 1, j2 = (j + 1) % 3 + 1, i1 = i % 3 + 1, i2 = (i + 1) % 3 + 1;
      cell_base::ainv(i, j) = (H(j1, i1) * H(j2, i2) - H(j1, i2) * H(j2, i1)) / det;
    }
  for (int k = 1; k <= 3; ++k)
    for (int c = 1; c <= 3; ++c) cell_base::bg(c, k) = alat * cell_base::ainv(k, c);
  cell_base::omega = std::abs(det);
  cell_base::alat = alat;
  cell_base::tpiba = 2.0 * pi / alat;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
}

inline std::array<std::array<double, 3>, 3> cubic(double scale = 1.0) {
  std::array<std::array<double, 3>, 3> h{};
  for (int i = 0; i < 3; ++i) h[i][i] = alat * scale;
  return h;
}

// The G vectors and box vectors of the current cell at their Miller indices (a moving cell).
// The box cell follows the box grid as made (its sizes rounded to good transform lengths).
inline void move_vectors(bool boxes_made = true) {
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    double g2 = 0.0;
    for (int c = 1; c <= 3; ++c) {
      double v = 0.0;
      for (int k = 1; k <= 3; ++k) v += gvect::mill(k, ig) * cell_base::bg(c, k);
      gvect::g(c, ig) = v;
      g2 += v * v;
    }
    gvect::gg(ig) = g2;
  }
  const auto& dense = fft_base::dfft_dense;
  const auto& box = smallbox_grid_dim::dfftb;
  if (box.nr1 <= 0 || box.nr2 <= 0 || box.nr3 <= 0) return;
  small_box::small_box_set(alat, cell_base::omega, cell_base::at.view(),
                           double(box.nr1) / dense.nr1, double(box.nr2) / dense.nr2,
                           double(box.nr3) / dense.nr3, false);
  if (boxes_made) smallbox_subs::gcalb();
}

struct species_set {
  std::vector<std::string> files;
  std::vector<int> na;
  std::string dir = "/pseudo/";  // under tests/data
  std::string root = "";         // when set, the species directory itself
  int box = nrb;                 // box points per direction
};

// The run: cell, basis, boxes and species.
struct run {
  basistest::lattice l;
  std::unique_ptr<basistest::basis> b;

  explicit run(const species_set& sp) {
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    set_cell(cubic());
    l = basistest::lattice_of({{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}});
    const double gcutm = ecutrho / cell_base::tpiba2;
    b = std::make_unique<basistest::basis>(l, gcutm, gcutm, true, MPI_COMM_WORLD);
    const double gcutw = ecutwfc / cell_base::tpiba2;
    gvecw::ngw = 0;
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      if (gvect::gg(ig) <= gcutw + 1e-8) ++gvecw::ngw;
    gvecw::gcut_wave = gcutw;
    // Boxes.
    auto& box = smallbox_grid_dim::dfftb;
    box = {};
    box.nr1 = box.nr2 = box.nr3 = sp.box;
    smallbox_grid_dim::smallbox_grid_init(fft_base::dfft_dense, box);
    move_vectors(false);
    smallbox_subs::ggenb(ecutrho, 0);
    // Species and atoms.
    ions_base::nsp = static_cast<int>(sp.files.size());
    ions_base::nat = 0;
    for (int is = 1; is <= ions_base::nsp; ++is) {
      ions_base::na[is - 1] = sp.na[is - 1];
      ions_base::nat += sp.na[is - 1];
      ions_base::rcmax[is - 1] = 0.5 + 0.05 * is;
      io_files::species_file[is - 1] = fixed_text(sp.files[is - 1], 256);
    }
    io_files::pseudo_dir =
        fixed_text(sp.root.empty() ? std::string(SORVANE_TEST_DATA) + sp.dir : sp.root + "/", 256);
    io_files::pseudo_dir_saved = std::string(256, ' ');
    read_pseudo_mod::readpp("none", false);
    file_units::close(read_pseudo_mod::pseudo_unit);
    cutoffs::refg = 0.05;
    cutoffs::set_interpolation_table_size(cutoffs::mmx, cutoffs::refg, ecutrho);
    cutoffs::interpolation_tables_on = true;
    control_flags::stress_on = false;
    control_flags::iverbosity = 0;
    local_pseudo::allocate_local_pseudo(gvecs::ngms, ions_base::nsp);
  }
  ~run() {
    core::deallocate_core();
    pseudopotential::deallocate_pseudopotential();
    betax::deallocate_betax();
    qgb_mod::deallocate_qgb_mod();
    cp_uspp::beta.deallocate();
    cp_uspp::dbeta.deallocate();
    uspp::deallocate_uspp();
    smallbox_gvec::deallocate_smallbox_gvec();
    fft_types::fft_box_deallocate(smallbox_grid_dim::dfftb);
    smallbox_grid_dim::dfftb = {};
    b.reset();
    read_pseudo_mod::rgrid.deallocate();
    uspp_param::upf.deallocate();
    m_gth::deallocate_gth();
    io_files::species_file.fill(fixed_text("UPF", 256));
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
    control_flags::stress_on = false;
    control_flags::iverbosity = 0;
    cutoffs::interpolation_tables_on = true;
  }
  run(const run&) = delete;
  run& operator=(const run&) = delete;
};

// The GTH parameter entry of species is from the analytic species of a fixture.
inline void add_gth_entry(int is, const upf_test::species& s) {
  m_gth::gth_parameters p;
  p.itype = is;
  p.r_local = s.rloc;
  p.local_coef = s.c;
  const int np = static_cast<int>(s.proj.size());
  int lmax = 0;
  for (const auto& q : s.proj) lmax = std::max(lmax, q.l);
  p.lmax = lmax;
  p.lll.allocate(std::max(np, 1));
  p.proj_index.allocate(std::max(np, 1));
  p.r_proj.allocate(fbounds{0, lmax});
  for (int k = 1; k <= np; ++k) {
    p.lll(k) = s.proj[k - 1].l;
    p.proj_index(k) = s.proj[k - 1].i;
    p.r_proj(s.proj[k - 1].l) = s.proj[k - 1].r;
  }
  m_gth::gth_p.push_back(p);
}

// Global max over the world of |x|.
inline double world_max(double x) {
  MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return x;
}

}  // namespace mdtab
