/*
 * Gives the toolkit's typed-data templates plain functions for double-precision complex arrays of
 * rank 3 and 4, each passing its arguments on unchanged, so that the view type alone fixes which
 * instantiation runs.
 */
#include "phonon/planning/strata_dat_complex.hpp"

namespace sorvane {

// The element type of the view is const here and mutable in the scan functions, since a write only
// reads the array while a scan fills the caller's storage in place.
void strata_write_dat_complex2_3(int unit, std::string_view name,
                                 fview<const strata_complex2, 3> dat,
                                 const strata_write_dat_options& opt) {
  strata_write_dat(unit, name, dat, opt);
}
void strata_scan_dat_complex2_3(int unit, std::string_view name, fview<strata_complex2, 3> dat,
                                const strata_scan_dat_options<strata_complex2, 3>& opt) {
  strata_scan_dat(unit, name, dat, opt);
}
// Takes no name, unlike the full scan.
void strata_scan_dat_inside_complex2_3(
    int unit, fview<strata_complex2, 3> dat,
    const strata_scan_dat_inside_options<strata_complex2, 3>& opt) {
  strata_scan_dat_inside(unit, dat, opt);
}

void strata_write_dat_complex2_4(int unit, std::string_view name,
                                 fview<const strata_complex2, 4> dat,
                                 const strata_write_dat_options& opt) {
  strata_write_dat(unit, name, dat, opt);
}
void strata_scan_dat_complex2_4(int unit, std::string_view name, fview<strata_complex2, 4> dat,
                                const strata_scan_dat_options<strata_complex2, 4>& opt) {
  strata_scan_dat(unit, name, dat, opt);
}
void strata_scan_dat_inside_complex2_4(
    int unit, fview<strata_complex2, 4> dat,
    const strata_scan_dat_inside_options<strata_complex2, 4>& opt) {
  strata_scan_dat_inside(unit, dat, opt);
}

void strata_dat_dummy_complex2_3() { strata_dat_dummy<strata_complex2, 3>(); }
void strata_dat_dummy_complex2_4() { strata_dat_dummy<strata_complex2, 4>(); }
// Rank 5 has this placeholder only; there is no write or scan function for it here.
void strata_dat_dummy_complex2_5() { strata_dat_dummy<strata_complex2, 5>(); }

}  // namespace sorvane
