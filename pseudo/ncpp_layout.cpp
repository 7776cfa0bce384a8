#include "pseudo/ncpp_layout.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "runtime/error_handler.hpp"

namespace sorvane {

void read_ncpp_layout(int unit, const char* routine, int code, ncpp_record& v,
                      const ncpp_checkpoint& checkpoint) {
  line_cursor c = make_line_cursor(unit);
  auto check = [&](int ios) {
    if (ios != 0) errore(routine, "pseudo file is empty or wrong", code);
  };
  // The checkpoints stop on bad counts; these guard the arrays sized by them in any case.
  auto guard = [&](bool bad, const char* what) {
    if (bad) errore(routine, std::string(what) + " at " + where(c), code);
  };

  check(readl(c, v.dft_name));
  checkpoint(ncpp_step::functional, 0);

  check(readl(c, v.psd, v.zp, v.lmax, v.nlc, v.nnl, v.nlcc, v.lloc, v.bhs));
  v.numeric = v.nlc <= 0 && v.nnl <= 0;
  checkpoint(ncpp_step::header, 0);
  guard(v.lmax < 0 || v.lmax > 3 || v.nlc > 2 || v.nnl > 3, "bad lmax, nlc or nnl");

  if (!v.numeric) {
    check(readl(c, v.erf_alpha, v.erf_c));
    checkpoint(ncpp_step::erf, 0);
    for (int l = 0; l <= v.lmax; ++l) {
      fview<double, 1> a(&v.gauss_alpha(1, l), 3), g(&v.gauss_a(1, l), 6);
      check(readl(c, a, g));
    }
    if (v.nlcc) check(readl(c, v.nlcc_a, v.nlcc_b, v.nlcc_alpha));
    checkpoint(ncpp_step::analytic, 0);
  }

  check(readl(c, v.zmesh, v.xmin, v.dx, v.mesh, v.nwfc));
  checkpoint(ncpp_step::mesh, 0);
  guard(v.mesh <= 0 || v.nwfc < 0, "bad mesh or wavefunction count");
  {
    // The tabulated potentials, core charge and wavefunctions hold mesh numbers each, of at
    // least two characters (a digit and a separator): a larger mesh is a file that ends inside
    // its tables, refused before its arrays are allocated.
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(c.file, ec);
    const long long size = ec ? -1 : static_cast<long long>(bytes);
    const long long tables =
        static_cast<long long>(v.nwfc) + (v.numeric ? v.lmax + 1 + (v.nlcc ? 1 : 0) : 0);
    if (size >= 0 && (v.mesh > size || (tables > 0 && 2LL * v.mesh * tables > size)))
      errore(routine, "pseudo file is empty or wrong", code);
  }

  if (v.numeric) {
    v.vnl.allocate({1, v.mesh}, {0, v.lmax});
    std::string line;
    for (int l = 0; l <= v.lmax; ++l) {
      check(next_line(c, line));
      check(readl(c, v.vnl.column(l)));
    }
    if (v.nlcc) {
      v.rho_atc.allocate(v.mesh);
      check(readl(c, v.rho_atc.view()));
    }
  }

  v.wfc_title.allocate(v.nwfc);
  v.lchi.allocate(v.nwfc);
  v.oc.allocate(v.nwfc);
  v.chi.allocate(v.mesh, v.nwfc);
  for (int nb = 1; nb <= v.nwfc; ++nb) {
    check(next_line(c, v.wfc_title(nb)));
    check(readl(c, v.lchi(nb), v.oc(nb)));
    checkpoint(ncpp_step::wfc_header, nb);
    check(readl(c, v.chi.column(nb)));
    checkpoint(ncpp_step::wfc, nb);
  }
}

}  // namespace sorvane
