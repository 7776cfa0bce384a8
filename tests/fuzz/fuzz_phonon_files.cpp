// Fuzz target: the readers of dynamical-matrix and force-constant files, XML and text, and the
// tools' own readings of them.
//
// Input: a selector byte, then the file. The selector (modulo 6) picks the reader:
//   0 XML dynamical-matrix file: read_dyn_mat_param, read_dyn_mat_header with the dielectric
//     data, read_dyn_mat of every q point, read_dyn_mat_tail with frequencies and patterns;
//   1 XML force-constant file: the header, read_ifc_param, read_ifc;
//   2 text dynamical-matrix file: read_dyn_from_file as a first file, then again as a second
//     file of the same crystal;
//   3 text force-constant file: readfc;
//   4 text zone-centre file: gammavib's readmat with the simple sum rule;
//   5 the text file as the only file of realfold's 1 x 1 x 1 grid: realfold_gather (the q grid,
//     the dipole term, the transform).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "phonon/output/io_dyn_mat.hpp"
#include "phonon/output/io_dyn_mat_old.hpp"
#include "phonon_tools/forceconst/fc_file.hpp"
#include "phonon_tools/forceconst/realfold.hpp"
#include "phonon_tools/zonecentre/gammavib.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_unit.hpp"

using namespace sorvane;

namespace {

using cplx = std::complex<double>;

// The XML file "f.xml" up to its header: the counts, and the tables sized by them.
struct xml_header {
  int ntyp = 0, nat = 0, ibrav = 0, nspin = 0, nqs = 0;
  std::array<double, 6> celldm{};
  farray<double, 2> at{3, 3}, bg{3, 3}, eps{3, 3};
  double omega = 0.0;
  bool lrigid = false, lraman = true;
  void read() {
    io_dyn_mat::read_dyn_mat_param("f", ntyp, nat);
    std::vector<std::string> atm(ntyp);
    std::vector<double> amass(ntyp);
    farray<double, 2> tau(3, nat), m_loc(3, nat);
    farray<int, 1> ityp(nat);
    farray<double, 3> zeu(3, 3, nat);
    farray<double, 4> ram(3, 3, 3, nat);
    io_dyn_mat::dielectric_out d;
    d.lrigid = &lrigid;
    d.epsil = eps.view();
    d.zstareu = zeu.view();
    d.lraman = &lraman;
    d.ramtns = ram.view();
    io_dyn_mat::read_dyn_mat_header(ntyp, nat, ibrav, nspin, celldm, at.view(), bg.view(), omega,
                                    atm, amass, tau.view(), ityp.view(), m_loc.view(), nqs, d);
  }
};

void xml_dyn() {
  xml_header h;
  h.read();
  farray<cplx, 4> phi(3, 3, h.nat, h.nat);
  std::array<double, 3> xq{};
  for (int iq = 1; iq <= h.nqs; ++iq) io_dyn_mat::read_dyn_mat(h.nat, iq, xq, phi.view());
  farray<double, 1> w(3 * h.nat);
  farray<cplx, 2> u(3 * h.nat, 3 * h.nat);
  io_dyn_mat::read_dyn_mat_tail(h.nat, w.view(), u.view());
}

void xml_ifc() {
  xml_header h;
  h.read();
  int nr1 = 0, nr2 = 0, nr3 = 0;
  io_dyn_mat::read_ifc_param(nr1, nr2, nr3);
  farray<double, 5> frc(nr1 * nr2 * nr3, 3, 3, h.nat, h.nat);
  io_dyn_mat::read_ifc(nr1, nr2, nr3, h.nat, frc.view());
}

void text_dyn() {
  farray<double, 2> xq(3, 48), eps(3, 3), at(3, 3);
  farray<std::string, 1> atm(10);
  farray<double, 1> amass(10);
  int nqs = 0, ntyp = 0, nat = 0, ibrav = 0;
  std::array<double, 6> celldm{};
  bool lrigid = false;
  io_dyn_mat_old::first = true;
  for (int pass = 0; pass < 2; ++pass) {
    file_units::open(1, {.file = "f.dyn", .status = "old", .form = "formatted"});
    read_dyn_from_file(nqs, xq.view(), eps.view(), lrigid, ntyp, nat, ibrav, celldm, at.view(),
                       atm.view(), amass.view());
    file_units::close(1);
  }
}

void text_fc() {
  int nr1 = 0, nr2 = 0, nr3 = 0, nat = 0, ibrav = 0, ntyp = 0;
  double alat = 0.0, omega = 0.0;
  bool has_zeu = false;
  farray<double, 2> eps(3, 3), at(3, 3);
  farray<double, 1> amass(ifconstants::ntypx);
  amass.fill(0.0);
  readfc("f.fc", nr1, nr2, nr3, eps.view(), nat, ibrav, alat, at.view(), ntyp, amass.view(), omega,
         has_zeu);
}

void gammavib_text() {
  gammavib::dyn_file d;
  gammavib::readmat("f.dyn", "simple", 3, d);
}

void realfold_text() {
  fuzz_support::write_file("r0", reinterpret_cast<const std::uint8_t*>("1 1 1\n1\n"), 8);
  realfold_input in;
  in.fildyn = "r";
  in.flfrc = "r.fc";
  in.zasr = "simple";
  realfold_gather(in, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (size < 1) return 0;
  static const char* const names[] = {"f.xml", "f.xml", "f.dyn", "f.fc", "f.dyn", "r1"};
  const int which = data[0] % 6;
  const std::string name = names[which];
  fuzz_support::write_file(name, data + 1, size - 1);
  fuzz_support::guarded([&] {
    switch (which) {
      case 0: xml_dyn(); break;
      case 1: xml_ifc(); break;
      case 2: text_dyn(); break;
      case 3: text_fc(); break;
      case 4: gammavib_text(); break;
      default: realfold_text(); break;
    }
  });
  // A stop leaves the file it was reading open.
  if (io_dyn_mat::iun != 0) {
    int ierr = 0;
    strata_close_read(io_dyn_mat::iun, {.ierr = &ierr});
    if (file_units::is_connected(io_dyn_mat::iun)) file_units::close(io_dyn_mat::iun);
    io_dyn_mat::iun = 0;
  }
  strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
  if (file_units::is_connected(1)) file_units::close(1);
  std::remove(name.c_str());
  std::remove("r0");
  fuzz_support::tidy();
  return 0;
}
