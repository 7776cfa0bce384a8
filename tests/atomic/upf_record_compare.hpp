// Field-by-field comparison of two pseudo_upf records: what a unified-format file carries and
// the reader gives back. Reals to `rel` relative precision (the file keeps 16 digits), texts
// without their trailing blanks. Arrays the expected record does not hold are not compared.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "pseudo/pseudo_types.hpp"
#include "runtime/text_helpers.hpp"

namespace upf_compare {

using sorvane::pseudo_types::pseudo_upf;

template <class T, int R>
void expect_array(const sorvane::shared_array<T, R>& got, const sorvane::shared_array<T, R>& want,
                  std::string_view what, double rel) {
  if (!want.allocated() || want.size() == 0) return;
  ASSERT_TRUE(got.allocated()) << what;
  ASSERT_EQ(got.size(), want.size()) << what;
  for (int d = 1; d <= R; ++d) {
    EXPECT_EQ(got.lbound(d), want.lbound(d)) << what << " dimension " << d;
  }
  for (std::size_t k = 0; k < want.size(); ++k) {
    if constexpr (std::is_same_v<T, double>) {
      ASSERT_NEAR(got.data()[k], want.data()[k], rel * std::abs(want.data()[k]) + 1e-300)
          << what << " at " << k;
    } else if constexpr (std::is_same_v<T, std::string>) {
      ASSERT_EQ(sorvane::trim_trailing(got.data()[k]), sorvane::trim_trailing(want.data()[k]))
          << what << " at " << k;
    } else {
      ASSERT_EQ(got.data()[k], want.data()[k]) << what << " at " << k;
    }
  }
}

inline void expect_real(double got, double want, std::string_view what, double rel) {
  EXPECT_NEAR(got, want, rel * std::abs(want) + 1e-300) << what;
}
inline void expect_text(std::string_view got, std::string_view want, std::string_view what) {
  EXPECT_EQ(sorvane::trim_trailing(got), sorvane::trim_trailing(want)) << what;
}

// Every field the writer puts in the file and the reader takes from it.
inline void expect_same_record(const pseudo_upf& got, const pseudo_upf& want, double rel = 1e-15) {
#define UPF_TEXT(f) expect_text(got.f, want.f, #f)
#define UPF_EQ(f) EXPECT_EQ(got.f, want.f) << #f
#define UPF_REAL(f) expect_real(got.f, want.f, #f, rel)
#define UPF_ARRAY(f) expect_array(got.f, want.f, #f, rel)
  UPF_TEXT(version);
  UPF_TEXT(generated);
  UPF_TEXT(author);
  UPF_TEXT(date);
  UPF_TEXT(comment);
  EXPECT_EQ(got.element, want.element) << "element";
  UPF_TEXT(pseudo_type);
  UPF_TEXT(relativistic);
  UPF_TEXT(functional);
  UPF_EQ(is_ultrasoft);
  UPF_EQ(is_paw);
  UPF_EQ(is_coulomb);
  UPF_EQ(has_so);
  UPF_EQ(has_wfc);
  UPF_EQ(has_gipaw);
  UPF_EQ(paw_as_gipaw);
  UPF_EQ(core_correction);
  UPF_REAL(z_valence);
  UPF_REAL(total_psenergy);
  UPF_REAL(wfc_cutoff);
  UPF_REAL(rho_cutoff);
  UPF_EQ(l_max);
  UPF_EQ(l_max_rho);
  UPF_EQ(l_local);
  UPF_EQ(mesh_size);
  UPF_EQ(number_of_wfc);
  UPF_EQ(number_of_proj);
  UPF_REAL(dx);
  UPF_REAL(xmin);
  UPF_REAL(rmax);
  UPF_REAL(zmesh);
  UPF_ARRAY(r);
  UPF_ARRAY(rab);
  if (want.core_correction) {
    UPF_ARRAY(core_charge);
  }
  if (!want.is_coulomb) {
    UPF_ARRAY(vloc);
    UPF_ARRAY(beta);
    UPF_ARRAY(cutoff_radius_index);
    UPF_ARRAY(lll);
    UPF_ARRAY(beta_label);
    UPF_ARRAY(rcut);
    UPF_ARRAY(rcut_us);
    UPF_ARRAY(dij);
    if (want.number_of_proj > 0) {
      UPF_EQ(kkbeta);
    }
  }
  if (want.is_ultrasoft || want.is_paw) {
    UPF_EQ(q_with_l);
    UPF_EQ(nqf);
    UPF_EQ(nqlc);
    if (want.is_paw) {
      UPF_REAL(augmentation_epsilon);
    }
    UPF_ARRAY(qqq);
    UPF_ARRAY(qfunc);
    UPF_ARRAY(qfunc_by_l);
    if (want.nqf > 0) {
      UPF_ARRAY(qfcoef);
      UPF_ARRAY(rinner);
    }
  }
  UPF_ARRAY(chi);
  UPF_ARRAY(chi_label);
  UPF_ARRAY(lchi);
  UPF_ARRAY(oc);
  UPF_ARRAY(nchi);
  UPF_ARRAY(pseudo_energy);
  UPF_ARRAY(chi_rcut);
  UPF_ARRAY(chi_rcut_us);
  UPF_ARRAY(rho_atom);
  if (want.has_wfc) {
    UPF_ARRAY(ae_wfc);
    UPF_ARRAY(ps_wfc);
  }
  if (want.has_so) {
    UPF_ARRAY(nn);
    UPF_ARRAY(jchi);
    UPF_ARRAY(jjj);
  }
  if (want.is_paw) {
    UPF_EQ(paw_data_format);
    UPF_REAL(paw.core_energy);
    UPF_REAL(paw.cutoff_r);
    UPF_EQ(paw.cutoff_r_index);
    UPF_EQ(paw.l_max_aug);
    UPF_TEXT(paw.shape);
    UPF_ARRAY(paw.occupations);
    UPF_ARRAY(paw.ae_nlcc);
    UPF_ARRAY(paw.ae_vloc);
    UPF_ARRAY(paw.multipoles);
    if (want.has_so) {
      UPF_ARRAY(paw.ae_wfc_rel);
    }
  }
  if (want.has_gipaw) {
    UPF_EQ(gipaw_data_format);
    UPF_EQ(number_of_core_orbitals);
    UPF_ARRAY(core_orbital_n);
    UPF_ARRAY(core_orbital_l);
    UPF_ARRAY(core_orbital_label);
    UPF_ARRAY(core_orbital);
    if (!want.paw_as_gipaw) {
      UPF_EQ(number_of_valence_orbitals);
      UPF_ARRAY(valence_orbital_label);
      UPF_ARRAY(valence_orbital_l);
      UPF_ARRAY(valence_orbital_rcut);
      UPF_ARRAY(valence_orbital_rcut_us);
      UPF_ARRAY(gipaw_wfs_ae);
      UPF_ARRAY(gipaw_wfs_ps);
      UPF_ARRAY(gipaw_vlocal_ae);
      UPF_ARRAY(gipaw_vlocal_ps);
    }
  }
#undef UPF_TEXT
#undef UPF_EQ
#undef UPF_REAL
#undef UPF_ARRAY
}

}  // namespace upf_compare
