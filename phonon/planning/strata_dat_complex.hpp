// Data elements of double-precision complex arrays of rank 3 and 4: the members of the toolkit's
// typed-data family that only the phonon restart files need (the partial electron-phonon
// matrices are rank 3). Each member is the family's template instantiated for its rank; the
// options and error names ("strata_write_dat", "strata_scan_dat", "strata_scan_dat_inside")
// are the family's.
#pragma once

#include <complex>
#include <string_view>

#include "platform/farray.hpp"
#include "toolkit/strata_dat.hpp"

namespace sorvane {

using strata_complex2 = std::complex<double>;

void strata_write_dat_complex2_3(int unit, std::string_view name,
                                 fview<const strata_complex2, 3> dat,
                                 const strata_write_dat_options& opt = {});
void strata_scan_dat_complex2_3(int unit, std::string_view name, fview<strata_complex2, 3> dat,
                                const strata_scan_dat_options<strata_complex2, 3>& opt = {});
void strata_scan_dat_inside_complex2_3(
    int unit, fview<strata_complex2, 3> dat,
    const strata_scan_dat_inside_options<strata_complex2, 3>& opt = {});

void strata_write_dat_complex2_4(int unit, std::string_view name,
                                 fview<const strata_complex2, 4> dat,
                                 const strata_write_dat_options& opt = {});
void strata_scan_dat_complex2_4(int unit, std::string_view name, fview<strata_complex2, 4> dat,
                                const strata_scan_dat_options<strata_complex2, 4>& opt = {});
void strata_scan_dat_inside_complex2_4(
    int unit, fview<strata_complex2, 4> dat,
    const strata_scan_dat_inside_options<strata_complex2, 4>& opt = {});

// Placeholders of the family: each writes one empty line on standard error.
void strata_dat_dummy_complex2_3();
void strata_dat_dummy_complex2_4();
void strata_dat_dummy_complex2_5();

}  // namespace sorvane
