/*
 * Turns finite-difference force constants from a text file into the principal-layer blocks of a
 * chain along idir and writes them out. The main routine reads the namelist on the I/O process,
 * shares the values the step needs and runs it. The step checks those values, has the reader fill
 * the species, the force constants and the species count on every process, adds the masses and
 * passes them all to transport_blocks. The file is read and written on the I/O process alone, and
 * a failed read is shared before any data, so that all processes stop together.
 */
#include "postproc/forceconst/vibrastep.hpp"

#include <cmath>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "postproc/forceconst/transport_blocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"

namespace sorvane {

namespace {

// Shares v from the image's I/O process; with no image communicator set, v stays as it is.
template <class V>
void bcast(V& v) {
  if (mp_images::image_comm != MPI_COMM_NULL)
    mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

}  // namespace

void read_stepwise_fc(const std::string& name, int nat, int nr1, int nr2, int nr3,
                      farray<int, 1>& ityp, farray<double, 7>& phi, int& ntyp) {
  // Both arrays get their shape on every process before the read, because the broadcasts at the
  // end fill them on the processes that did not read.
  ityp = farray<int, 1>(nat);
  phi = farray<double, 7>(3, 3, nat, nat, nr1, nr2, nr3);
  int status = 0;  // 0 fine, else the line of the file that failed (negative: a message below)
  std::string what;
  if (io_roles.image_io) {
    const int iu = find_free_unit();
    if (file_units::open(iu, {.file = name, .status = "old", .form = "formatted"}) != 0) {
      status = -1, what = "file " + name + " missing";
    } else {
      // Counts reads attempted, so a file that ends early is reported with the number of the
      // absent line. It is at least 1 at any failure and cannot be mistaken for the status values
      // 0 and -1.
      int lineno = 0;
      std::string line;
      auto next = [&]() {
        ++lineno;
        return file_units::read_line(iu, line) == 0;
      };
      auto fail = [&](const std::string& w) {
        if (status == 0) status = lineno, what = w;
        return false;
      };
      // Called on the spot, so that a return from any depth of the loops ends the parse and still
      // reaches the close of the unit.
      [&]() {
        // ntyp and nat first; a third integer, where the line has one, is the Bravais index.
        int nat_f = 0, ibrav = 1;
        if (!next() || listio::sreadl(line, ntyp, nat_f) != 0) return fail("cannot read ntyp, nat");
        // The line is read again into separate variables, so that two integers alone leave ntyp,
        // nat_f and the default ibrav of 1 untouched. With "2 4 0" ibrav is 0 and 3 + 2 = 5 lines
        // are skipped next; with "2 4" only 2 are.
        int ntyp3 = 0, nat3 = 0, ibrav3 = 0;
        if (listio::sreadl(line, ntyp3, nat3, ibrav3) == 0) ibrav = ibrav3;
        if (nat_f != nat) return fail("nat of the file differs from the input");
        // The upper bound is the length of amass, which vibrastep indexes by species.
        if (ntyp < 1 || ntyp > 10) return fail("ntyp out of range 1..10");
        // ibrav 0: the three lattice vectors follow the first line.
        for (int k = 0; k < (ibrav == 0 ? 3 : 0) + ntyp; ++k)
          if (!next()) return fail("file ends in the header");
        for (int na = 1; na <= nat; ++na) {
          int ia = 0, it = 0;
          // The atom number is not used.
          if (!next() || listio::sreadl(line, ia, it) != 0) return fail("wrong atom line");
          if (it < 1 || it > ntyp) return fail("species index out of range");
          ityp(na) = it;
        }
        bool lrigid = false;
        if (!next() || listio::sreadl(line, lrigid) != 0) return fail("cannot read lrigid");
        // This block is passed over by line count alone: 3 + 4 nat lines, 11 for two atoms.
        if (lrigid)
          for (int k = 0; k < 3 + 4 * nat; ++k)
            if (!next()) return fail("file ends in the effective charges");
        int g1 = 0, g2 = 0, g3 = 0;
        if (!next() || listio::sreadl(line, g1, g2, g3) != 0) return fail("cannot read the grid");
        if (g1 != nr1 || g2 != nr2 || g3 != nr3)
          return fail("grid of the file differs from nr1, nr2, nr3 of the input");
        // The file must list the blocks with b fastest and, inside a block, m1 fastest. Two atoms
        // on a 2 x 2 x 2 grid take 9 * 4 = 36 blocks of 1 + 8 lines, 324 in all.
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j)
            for (int a = 1; a <= nat; ++a)
              for (int b = 1; b <= nat; ++b) {
                // The line of the four indices is skipped; the values are placed by position,
                // their three grid indices not used.
                if (!next()) return fail("file ends before a block of force constants");
                for (int m3 = 1; m3 <= nr3; ++m3)
                  for (int m2 = 1; m2 <= nr2; ++m2)
                    for (int m1 = 1; m1 <= nr1; ++m1) {
                      int k1 = 0, k2 = 0, k3 = 0;
                      if (!next() ||
                          listio::sreadl(line, k1, k2, k3, phi(i, j, a, b, m1, m2, m3)) != 0)
                        return fail("cannot read a force constant");
                    }
              }
        return true;
      }();
      file_units::close(iu);
    }
  }
  // The outcome goes out before the data, so every process takes the same error exit and none
  // waits in a broadcast.
  bcast(status), bcast(what);
  if (status == -1) errore("vibrastep", what, 1);
  if (status != 0) errore("vibrastep", name + ": " + what + " (line)", status);
  bcast(ntyp), bcast(ityp), bcast(phi);
}

void vibrastep(const vibrastep_input& in) {
  if (trim_trailing(in.fileout).empty()) errore("vibrastep", " bad fileout", 1);
  if (trim_trailing(in.file_ifc).empty()) errore("vibrastep", "file_ifc missing", 1);
  if (in.nat < 1) errore("vibrastep", "nat wrong or missing", 1);
  if (in.nr1 < 1) errore("vibrastep", " nr1 wrong or missing", 1);
  if (in.nr2 < 1) errore("vibrastep", " nr2 wrong or missing", 1);
  if (in.nr3 < 1) errore("vibrastep", " nr3 wrong or missing", 1);
  if (in.idir < 1 || in.idir > 3) errore("vibrastep", "idir must be 1, 2 or 3", 1);
  farray<int, 1> ityp;
  farray<double, 7> phi;
  int ntyp = 0;
  read_stepwise_fc(std::string(trim_trailing(in.file_ifc)) + ".fc", in.nat, in.nr1, in.nr2, in.nr3,
                   ityp, phi, ntyp);
  // The masses as given, in the unit the dynamical-matrix files hold them (Rydberg mass units,
  // as header.txt lists them).
  farray<double, 1> mass(ntyp);
  for (int nt = 1; nt <= ntyp; ++nt) {
    // The negated test refuses a NaN as well as the zero left for a species without a mass; the
    // error code is the species number.
    if (!(in.amass[nt - 1] > 0.0)) errore("vibrastep", "amass missing for a species", nt);
    mass(nt) = in.amass[nt - 1];
  }
  const transport_layer t =
      transport_blocks(phi.view(), in.idir, in.onedim, ityp.view(), mass.view(), false);
  // The blocks are computed on every process, but just one writes the file.
  if (io_roles.image_io) write_transport_file(in.fileout, in.idir, t);
}

void vibrastep_main() {
  mp_global::mp_startup();
  environment::environment_start("REALFOLD");
  vibrastep_input in;
  farray<double, 1> amass(10);
  amass.fill(0.0);
  int ios = 0;
  if (io_roles.image_io) {
    namelist::group g("input");
    g.add("fildyn", in.fildyn)
        .add("flfrc", in.flfrc)
        .add("zasr", in.zasr)
        .add("la2f", in.la2f)
        .add("onedim", in.onedim)
        .add("nona", in.nona)
        .add("idir", in.idir)
        .add("fileout", in.fileout)
        .add("readifc", in.readifc)
        .add("file_ifc", in.file_ifc)
        .add("nr1", in.nr1)
        .add("nr2", in.nr2)
        .add("nr3", in.nr3)
        .add("nat", in.nat)
        .add("amass", amass);
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(io_roles.out_unit, "(5X,A)", r.message);
  }
  bcast(ios);
  if (ios != 0) errore("realfold", "error reading input namelist", std::abs(ios));
  // Only what vibrastep uses is shared; the other namelist fields keep their defaults away from
  // the I/O process.
  bcast(in.fileout), bcast(in.file_ifc), bcast(in.onedim), bcast(in.idir);
  bcast(in.nr1), bcast(in.nr2), bcast(in.nr3), bcast(in.nat), bcast(amass);
  for (int k = 1; k <= 10; ++k) in.amass[k - 1] = amass(k);
  vibrastep(in);
  environment::environment_end("REALFOLD");
  mp_global::mp_global_end();
}

}  // namespace sorvane
