// A PAW species of our own for the one-centre tests: the analytic silicon of the pseudopotential
// tests with consistent PAW data (partial waves, their multipoles and augmentation functions, an
// all-electron and a pseudo core), written as a unified-format file and read back; the projector
// maps and Clebsch-Gordan tables set as the set-up would; atoms on a cell of choice.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <string>

#include "groundstate/paw/paw_init.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "platform/file_units.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/read_upf_v2.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tests/pseudo/upf_test_file.hpp"
#include "toolkit/strata_unit.hpp"
#include "xc/funct.hpp"

namespace paw_test {

using namespace sorvane;

inline void expect_fatal(const std::function<void()>& f, const std::string& routine,
                         const std::string& message, int code) {
  try {
    f();
    ADD_FAILURE() << "no fatal stop, expected " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

// Reads the species file of the tree into upf(nt) and rgrid(nt).
inline void read_species(int nt, const upf_test::node& doc) {
  constexpr int unit = 23;
  const std::string file = "paw_species_" + std::to_string(mp_images::image_rank) + ".upf";
  upf_test::write_file(file, doc);
  strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
  file_units::close(unit);
  ASSERT_EQ(file_units::open(
                unit, {.file = file, .status = "old", .action = "read", .form = "formatted"}),
            0);
  pseudo_types::nullify_pseudo_upf(uspp_param::upf(nt));
  read_upf_v2_module::read_upf_v2(unit, uspp_param::upf(nt), &read_pseudo_mod::rgrid(nt));
  file_units::close(unit);
  strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
}

inline upf_test::node paw_silicon(const std::string& functional) {
  upf_test::build_options o;
  o.paw = o.ultrasoft = o.q_with_l = o.core_correction = true;
  upf_test::species s = upf_test::silicon();
  s.functional = functional;
  return upf_test::make_upf(s, o);
}

// Projector maps (beta functions in file order, m = 1..2l+1), packed pair index row by row.
inline void set_projector_maps() {
  const int ntyp = static_cast<int>(uspp_param::upf.size());
  int nhm = 0, lmax = 0;
  for (int nt = 1; nt <= ntyp; ++nt) {
    int nh = 0;
    for (int b = 1; b <= uspp_param::upf(nt).number_of_proj; ++b) {
      nh += 2 * uspp_param::upf(nt).lll(b) + 1;
      lmax = std::max(lmax, uspp_param::upf(nt).lll(b));
    }
    uspp_param::nh(nt) = nh;
    nhm = std::max(nhm, nh);
  }
  uspp_param::nh_max = nhm;
  uspp_param::l_max_beta = lmax;
  uspp::indv.allocate(nhm, ntyp);
  uspp::nhtol.allocate(nhm, ntyp);
  uspp::nhtolm.allocate(nhm, ntyp);
  uspp::ijtoh.allocate(nhm, nhm, ntyp);
  uspp::ijtoh.fill(-1);
  for (int nt = 1; nt <= ntyp; ++nt) {
    int ih = 0;
    for (int b = 1; b <= uspp_param::upf(nt).number_of_proj; ++b) {
      const int l = uspp_param::upf(nt).lll(b);
      for (int m = 1; m <= 2 * l + 1; ++m) {
        ++ih;
        uspp::indv(ih, nt) = b;
        uspp::nhtol(ih, nt) = l;
        uspp::nhtolm(ih, nt) = l * l + m;
      }
    }
    int ij = 0;
    for (int i = 1; i <= uspp_param::nh(nt); ++i)
      for (int j = i; j <= uspp_param::nh(nt); ++j) {
        ++ij;
        uspp::ijtoh(i, j, nt) = uspp::ijtoh(j, i, nt) = ij;
      }
  }
  uspp::aainit(lmax + 1);
}

struct spin_case {
  int nspin;
  const char* name;
};

// Spin layout of the run: 1 unpolarized, 2 collinear, 4 noncollinear with magnetization.
inline void set_spin(int nspin) {
  namespace sl = spin_layout;
  sl::nspin = nspin;
  sl::lsda = nspin == 2;
  sl::nspin_mag = nspin;
  sl::nspin_channels = nspin == 2 ? 2 : 1;
  sl::nspin_grad = nspin == 1 ? 1 : 2;
  noncollin_module::noncolin = nspin == 4;
  noncollin_module::domag = nspin == 4;
  noncollin_module::npol = nspin == 4 ? 2 : 1;
  noncollin_module::ux = {0.0, 0.0, 1.0};
}

// The image is the whole world.
inline void use_world() {
  mp_images::image_comm = MPI_COMM_WORLD;
  mp_images::nproc_image = mp::mp_size(MPI_COMM_WORLD);
  mp_images::image_rank = mp::mp_rank(MPI_COMM_WORLD);
}

// nat atoms of species 1 (one species) with the functional; PAW set up (quadratures, ddd_paw).
inline void set_run(int nat, const std::string& functional, int nspin) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  use_world();
  funct::discard_input_dft = false;
  funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
  funct::set_dft_from_name(functional);
  set_spin(nspin);
  uspp_param::upf.allocate(1);
  read_pseudo_mod::rgrid.allocate(1);
  read_species(1, paw_silicon(functional));
  set_projector_maps();
  ions_base::nat = nat;
  ions_base::nsp = 1;
  ions_base::ityp.allocate(nat);
  ions_base::ityp.fill(1);
  paw_variables::paw_enabled = true;
  paw_init::deallocate_paw_internals();
  paw_init::allocate_paw_internals();
  paw_init::paw_init_onecenter();
}

inline void clear_run() {
  paw_init::deallocate_paw_internals();
  paw_variables::paw_enabled = false;
  uspp_param::upf.deallocate();
  read_pseudo_mod::rgrid.deallocate();
  ions_base::ityp.deallocate();
  ions_base::nat = 0;
  uspp::becsum.deallocate();
  set_spin(1);
  set_fatal_stop_handler({});
}

}  // namespace paw_test
