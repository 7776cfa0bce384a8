// Field-by-field comparison of two pseudo_upf records: what a unified-format file carries and
// the reader gives back, or a fresh generation against a committed file. Texts are compared
// without their trailing blanks, integers exactly. Arrays the expected record does not hold are
// not compared.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "pseudo/pseudo_types.hpp"
#include "runtime/text_helpers.hpp"

namespace upf_compare {

using sorvane::pseudo_types::pseudo_upf;

// How reals are compared. A file read back against the record it was written from: each value
// to `rel` of itself (the file keeps 16 digits). A regeneration against a file made on another
// machine: each radial function (a column along the first index) to `rel` of its largest
// magnitude plus `abs`, since the noise of a generation is that of the function, not of its
// near-zero tail; and a test-configuration wavefunction may come out with the other sign.
struct tolerance {
  double rel = 1e-15;
  double abs = 0.0;
  bool per_function = false;
};

// A fresh generation against a committed fixture. The generation's SCF stops at a mean-square
// potential residual tr2 = 1e-14 (potentials to ~1e-7 Ry); the derived radial functions carry
// that, amplified by up to a few hundred in projectors and augmentation functions.
inline constexpr tolerance regenerated{1e-3, 1e-8, true};

template <class T, int R>
void expect_array(const sorvane::shared_array<T, R>& got, const sorvane::shared_array<T, R>& want,
                  std::string_view what, const tolerance& tol, bool either_sign = false) {
  if (!want.allocated() || want.size() == 0) return;
  ASSERT_TRUE(got.allocated()) << what;
  ASSERT_EQ(got.size(), want.size()) << what;
  for (int d = 1; d <= R; ++d) {
    EXPECT_EQ(got.lbound(d), want.lbound(d)) << what << " dimension " << d;
  }
  if constexpr (std::is_same_v<T, double>) {
    const std::size_t column =
        tol.per_function ? static_cast<std::size_t>(want.extent(1)) : std::size_t{1};
    for (std::size_t c0 = 0; c0 < want.size(); c0 += column) {
      const double* g = got.data() + c0;
      const double* w = want.data() + c0;
      double scale = 0.0;
      if (tol.per_function)
        for (std::size_t k = 0; k < column; ++k) scale = std::max(scale, std::abs(w[k]));
      const auto allowed = [&](std::size_t k) {
        return tol.rel * (tol.per_function ? scale : std::abs(w[k])) + tol.abs + 1e-300;
      };
      const auto deviation = [&](double sign) {
        double worst = 0.0;
        for (std::size_t k = 0; k < column; ++k)
          worst = std::max(worst, std::abs(sign * g[k] - w[k]) / allowed(k));
        return worst;
      };
      const double sign = either_sign && deviation(-1.0) < deviation(1.0) ? -1.0 : 1.0;
      for (std::size_t k = 0; k < column; ++k) {
        ASSERT_NEAR(sign * g[k], w[k], allowed(k)) << what << " at " << c0 + k;
      }
    }
  } else {
    for (std::size_t k = 0; k < want.size(); ++k) {
      if constexpr (std::is_same_v<T, std::string>) {
        ASSERT_EQ(sorvane::trim_trailing(got.data()[k]), sorvane::trim_trailing(want.data()[k]))
            << what << " at " << k;
      } else {
        ASSERT_EQ(got.data()[k], want.data()[k]) << what << " at " << k;
      }
    }
  }
}

inline void expect_real(double got, double want, std::string_view what, const tolerance& tol) {
  EXPECT_NEAR(got, want, tol.rel * std::abs(want) + tol.abs + 1e-300) << what;
}
inline void expect_text(std::string_view got, std::string_view want, std::string_view what) {
  EXPECT_EQ(sorvane::trim_trailing(got), sorvane::trim_trailing(want)) << what;
}

// Every field the writer puts in the file and the reader takes from it.
inline void expect_same_record(const pseudo_upf& got, const pseudo_upf& want,
                               const tolerance& tol = {}) {
#define UPF_TEXT(f) expect_text(got.f, want.f, #f)
#define UPF_EQ(f) EXPECT_EQ(got.f, want.f) << #f
#define UPF_REAL(f) expect_real(got.f, want.f, #f, tol)
#define UPF_ARRAY(f) expect_array(got.f, want.f, #f, tol)
#define UPF_WAVEFUNCTIONS(f) expect_array(got.f, want.f, #f, tol, tol.per_function)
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
  UPF_WAVEFUNCTIONS(chi);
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
      UPF_WAVEFUNCTIONS(gipaw_wfs_ae);
      UPF_WAVEFUNCTIONS(gipaw_wfs_ps);
      UPF_ARRAY(gipaw_vlocal_ae);
      UPF_ARRAY(gipaw_vlocal_ps);
    }
  }
#undef UPF_TEXT
#undef UPF_EQ
#undef UPF_REAL
#undef UPF_ARRAY
#undef UPF_WAVEFUNCTIONS
}

}  // namespace upf_compare
