// Writes the analytic fixture of tests/converters/old_format_fixture.hpp into the current
// directory: si_an.ncpp, si.pot (oldswirl), si_an.dravol, si_num.dravol, si_kel.dravol.
#include "tests/converters/old_format_fixture.hpp"

int main() {
  old_fixture::write("si_an.ncpp", old_fixture::ncpp_analytic());
  old_fixture::write("si.pot", old_fixture::oldswirl());
  old_fixture::write("si_an.dravol", old_fixture::dravol_analytic());
  old_fixture::write("si_num.dravol", old_fixture::dravol_numeric());
  old_fixture::write("si_kel.dravol", old_fixture::dravol_keldrix());
  return 0;
}
