/*
 * Writes and reads the XML dynamical-matrix file: the I/O process of the image does the transfers
 * on the shared unit iun, and the readers broadcast what they got to the image. A file is written
 * by write_dyn_mat_header, which opens the unit, then write_dyn_mat for the q points, then
 * write_dyn_mat_tail or write_ifc, which close it. A file is read by read_dyn_mat_param, which
 * opens it and records its size and counts in reading, then read_dyn_mat_header and the block
 * readers; read_dyn_mat_tail or read_ifc closes it. With one unit and one record, one file is
 * handled at a time.
 */
#include "phonon/output/io_dyn_mat.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>

#include "numeric/constants.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_str.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::io_dyn_mat {

namespace {

using cplx = std::complex<double>;
// Raman tensors are stored as d chi / d u times omega / (4 pi), in square angstrom.
constexpr double four_pi = 12.566370614359172;

bool io() { return io_roles.image_io; }
template <class V>
void bcast(V& v) {
  mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}
// Takes temporaries, such as a view built in the call itself, which cannot bind to V&. The
// constraint keeps lvalues on the overload above.
template <class V>
void bcast(V&& v) requires(!std::is_lvalue_reference_v<V>) {
  mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

// Writers and readers both build their tags here, so a change of the index format changes both
// sides together. Trailing blanks of the index text are cut so that they do not become part of the
// tag.
std::string indexed(std::string_view name, int i) {
  return std::string(name) + std::string(trim_trailing(strata_index(i)));
}
std::string indexed(std::string_view name, std::span<const int> idx) {
  return std::string(name) + std::string(trim_trailing(strata_index(idx)));
}

// A species label as the file holds it: exactly three characters.
std::string label3(std::string_view s) {
  // "Si" becomes "Si " and a four-character label such as "Fe12" is cut to "Fe1", so labels that
  // differ only from the fourth character on become equal in the file.
  std::string t(s.substr(0, std::min<std::size_t>(s.size(), 3)));
  t.resize(3, ' ');
  return t;
}

// The file open for reading: its name, its size, and the counts of its header, against which the
// later counts are checked before anything is sized by them.
struct reading_state {
  std::string name;
  std::uintmax_t size = 0;  // bytes
  int ntyp = 0, nat = 0;
};
// Filled by read_dyn_mat_param on the I/O process alone; elsewhere it keeps its zeros, so the
// tests that use it must stay under io().
reading_state reading;

// No element of a file is shorter than this many bytes (a tag and one value): a count read from
// the file is refused when the elements it announces cannot fit in the file.
constexpr std::uintmax_t min_element_bytes = 16;

// A fault found on the I/O process: the message ("" for none) and the position in the file.
struct fault {
  // An empty message is what marks success; the code alone says nothing, since it starts at 1.
  std::string message;
  int code = 1;
};

// The fault found on the I/O process stops every process of the image.
void stop_on(std::string_view routine, fault f) {
  bcast(f.message);
  bcast(f.code);
  if (!f.message.empty()) errore(routine, f.message, std::max(f.code, 1));
}

std::string in_file() { return " in " + reading.name; }

// A free unit for the file; fatal on every process when there is none.
void take_unit(std::string_view routine) {
  int ierr = 0;
  // iun is set on the I/O process only. The broadcast of ierr lets the other processes fail
  // together with it instead of waiting in a later broadcast.
  if (io()) strata_free_unit(iun, &ierr);
  bcast(ierr);
  if (ierr != 0) errore(routine, "no free units to write ", ierr);
}

}  // namespace

// Every process must enter, because the unit search and the opening status are broadcast. The unit
// stays open on return, ready for the matrix blocks.
void write_dyn_mat_header(std::string_view fildyn, int ntyp, int nat, int ibrav, int nspin_resp,
                          std::span<const double, 6> celldm, fview<const double, 2> at,
                          fview<const double, 2> bg, double omega, std::span<const std::string> atm,
                          std::span<const double> amass, fview<const double, 2> tau,
                          fview<const int, 1> ityp, fview<const double, 2> m_loc, int nqs,
                          const dielectric_in& diel) {
  const char* routine = "write_dyn_mat_header";
  take_unit(routine);
  int ierr = 0;
  if (io()) strata_open_write(iun, std::string(fildyn) + ".xml", {.ierr = &ierr});
  bcast(ierr);
  if (ierr != 0) errore(routine, "error opening the dyn mat file ", ierr);
  // From here on nothing is broadcast, so the other processes can leave.
  if (!io()) return;

  const int u = iun;
  strata_write_begin(u, "GEOMETRY_INFO");
  strata_write_dat(u, "NUMBER_OF_TYPES", ntyp);
  strata_write_dat(u, "NUMBER_OF_ATOMS", nat);
  strata_write_dat(u, "BRAVAIS_LATTICE_INDEX", ibrav);
  strata_write_dat(u, "SPIN_COMPONENTS", nspin_resp);
  strata_write_dat(u, "CELL_DIMENSIONS", fview<const double, 1>(celldm.data(), 6));
  strata_write_dat(u, "AT", at, {.columns = 3});
  strata_write_dat(u, "BG", bg, {.columns = 3});
  strata_write_dat(u, "UNIT_CELL_VOLUME_AU", omega);
  for (int nt = 1; nt <= ntyp; ++nt) {
    // Species indices count from 1 while the spans atm and amass count from 0, hence the nt - 1;
    // the same shift applies to ityp(na) below.
    strata_write_dat(u, indexed("TYPE_NAME", nt), std::string_view(label3(atm[nt - 1])));
    strata_write_dat(u, indexed("MASS", nt), amass[nt - 1]);
  }
  for (int na = 1; na <= nat; ++na) {
    std::string attr;
    // SPECIES is there for the human reader of the file: read_dyn_mat_header takes only INDEX and
    // TAU from this element and gets the name through the index.
    strata_write_attr(attr, "SPECIES", std::string_view(label3(atm[ityp(na) - 1])),
                      {.first = true});
    strata_write_attr(attr, "INDEX", ityp(na));
    // The view covers column na of tau, which relies on the first index being contiguous in
    // memory.
    strata_write_attr(attr, "TAU", fview<const double, 1>(&tau(1, na), 3));
    strata_write_empty(u, indexed("ATOM", na), attr);
    // read_dyn_mat_header looks for this element under the same test on nspin_resp, so the two
    // conditions must change together. With other values m_loc is not touched.
    if (nspin_resp == 4)
      strata_write_dat(u, indexed("STARTING_MAG_", na), fview<const double, 1>(&m_loc(1, na), 3),
                       {.columns = 3});
  }
  strata_write_dat(u, "NUMBER_OF_Q", nqs);
  strata_write_end(u, "GEOMETRY_INFO");

  // Without epsil the whole section is left out, and the reader takes its absence to mean that
  // there are no dielectric data. Charges and Raman tensors are therefore written only along with
  // epsil.
  if (!diel.epsil) return;
  strata_write_begin(u, "DIELECTRIC_PROPERTIES");
  strata_write_dat(u, "EPSILON", *diel.epsil, {.columns = 3});
  if (diel.zstareu) {
    strata_write_begin(u, "ZSTAR");
    for (int na = 1; na <= nat; ++na)
      strata_write_dat(u, indexed("Z_AT_", na),
                       fview<const double, 2>(&(*diel.zstareu)(1, 1, na), 3, 3), {.columns = 3});
    strata_write_end(u, "ZSTAR");
  }
  // Three conditions must hold: the flag is given, it is true, and the tensor is given. The test
  // of the pointer-like flag has to come before its value is read.
  if (diel.lraman && *diel.lraman && diel.ramtns) {
    strata_write_begin(u, "RAMAN_TENSOR_A2");
    farray<double, 2> w(3, 3);
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) {
        for (int k = 1; k <= 3; ++k)
          for (int j = 1; j <= 3; ++j)
            w(j, k) = (*diel.ramtns)(j, k, i, na) * omega / four_pi * bohr2_angs2;
        // One element for each atom and each value of the third index of ramtns; the 3 x 3 block
        // inside runs over the first two indices. The reader puts the values back in the same
        // layout.
        const int idx[2] = {na, i};
        strata_write_dat(u, indexed("RAMAN_S_ALPHA", idx), w, {.columns = 3});
      }
    strata_write_end(u, "RAMAN_TENSOR_A2");
  }
  strata_write_end(u, "DIELECTRIC_PROPERTIES");
}

// Needs the unit opened by write_dyn_mat_header. iq becomes part of the tag, so read_dyn_mat must
// be given the same number to find the block.
void write_dyn_mat(int nat, int iq, std::span<const double, 3> xq, fview<const cplx, 4> phi) {
  if (!io()) return;
  const int u = iun;
  strata_write_begin(u, indexed("DYNAMICAL_MAT_", iq));
  strata_write_dat(u, "Q_POINT", fview<const double, 1>(xq.data(), 3), {.columns = 3});
  for (int na = 1; na <= nat; ++na)
    for (int nb = 1; nb <= nat; ++nb) {
      const int idx[2] = {na, nb};
      // Each 3 x 3 block is passed as a view straight into phi, without a copy; this works because
      // the first two indices are the fastest ones and lie together.
      strata_write_dat(u, indexed("PHI", idx), fview<const cplx, 2>(&phi(1, 1, na, nb), 3, 3));
    }
  strata_write_end(u, indexed("DYNAMICAL_MAT_", iq));
}

// Takes the squared frequencies w2 and the displacement columns of u, 3 nat of each, and ends the
// file: nothing more can be written to it afterwards.
void write_dyn_mat_tail(int nat, fview<const double, 1> w2, fview<const cplx, 2> u) {
  if (!io()) return;
  const int un = iun, n = 3 * nat;
  strata_write_begin(un, "FREQUENCIES_THZ_CMM1");
  for (int nu = 1; nu <= n; ++nu) {
    // The sign of w2 is carried over to the root, so an unstable mode shows as a negative
    // frequency: w2 = -4 gives f = -2, w2 = 4 gives f = 2.
    const double f = std::copysign(std::sqrt(std::abs(w2(nu))), w2(nu));
    const double om[2] = {f * ry_to_thz, f * ry_to_cmm1};
    strata_write_dat(un, indexed("OMEGA", nu), fview<const double, 1>(om, 2), {.columns = 2});
    strata_write_dat(un, indexed("DISPLACEMENT", nu), fview<const cplx, 1>(&u(1, nu), n));
  }
  strata_write_end(un, "FREQUENCIES_THZ_CMM1");
  strata_close_write(un);
}

// Alternative ending of the file, used in place of write_dyn_mat_tail since both close the unit.
// Only the real part of phid is stored, and read_ifc accordingly fills a real array.
void write_ifc(int nr1, int nr2, int nr3, int nat, fview<const cplx, 5> phid) {
  if (!io()) return;
  const int u = iun;
  strata_write_begin(u, "INTERATOMIC_FORCE_CONSTANTS");
  const int mesh[3] = {nr1, nr2, nr3};
  strata_write_dat(u, "MESH_NQ1_NQ2_NQ3", fview<const int, 1>(mesh, 3), {.columns = 3});
  farray<double, 2> w(3, 3);
  for (int na = 1; na <= nat; ++na)
    for (int nb = 1; nb <= nat; ++nb)
      for (int m3 = 1; m3 <= nr3; ++m3)
        for (int m2 = 1; m2 <= nr2; ++m2)
          for (int m1 = 1; m1 <= nr1; ++m1) {
            // Mesh point to linear index, m1 running fastest and everything counted from 1. On a 4
            // x 4 x 4 mesh, (2, 3, 1) gives 2 + 4 * 2 + 0 = 10 and (4, 4, 4) gives 64. read_ifc
            // must use the same formula.
            const int m = m1 + nr1 * (m2 - 1) + nr1 * nr2 * (m3 - 1);
            for (int j = 1; j <= 3; ++j)
              for (int i = 1; i <= 3; ++i) w(i, j) = phid(m, i, j, na, nb).real();
            const int idx[5] = {na, nb, m1, m2, m3};
            const std::string name = indexed("s_s1_m1_m2_m3", idx);
            strata_write_begin(u, name);
            strata_write_dat(u, "IFC", w, {.columns = 3});
            strata_write_end(u, name);
          }
  strata_write_end(u, "INTERATOMIC_FORCE_CONSTANTS");
  strata_close_write(u);
}

// First call of a read. It gives the caller the two counts needed to size its tables, checked
// against the file size beforehand, and leaves the unit open for read_dyn_mat_header.
void read_dyn_mat_param(std::string_view fildyn, int& ntyp, int& nat) {
  const char* routine = "read_dyn_mat_param";
  take_unit(routine);
  int ierr = 0;
  if (io()) strata_open_read(iun, std::string(fildyn) + ".xml", {.ierr = &ierr});
  bcast(ierr);
  if (ierr != 0) errore(routine, "error opening the dyn mat file ", ierr);
  fault f;
  if (io()) {
    // Replaces the record of the previous file, counts included, before anything of the new one is
    // read.
    reading = {std::string(fildyn) + ".xml", 0, 0, 0};
    std::error_code ec;
    reading.size = std::filesystem::file_size(reading.name, ec);
    // When the size cannot be had it counts as zero, so every positive count is refused below.
    if (ec) reading.size = 0;
    strata_scan_begin(iun, "GEOMETRY_INFO");
    strata_scan_dat(iun, "NUMBER_OF_TYPES", ntyp);
    strata_scan_dat(iun, "NUMBER_OF_ATOMS", nat);
    strata_scan_end(iun, "GEOMETRY_INFO");
    // Each species has its name and mass, each atom its element, and each pair of atoms at
    // least one element (a matrix block or a set of force constants). A negative count cannot
    // size the callers' tables.
    const std::uintmax_t fits = reading.size / min_element_bytes;
    // For a file of 1600 bytes fits is 100, which allows up to 50 species and, through the square,
    // up to 10 atoms. The product nat * nat is formed in 64 bits and cannot overflow, as nat is an
    // int.
    if (ntyp < 0 || static_cast<std::uintmax_t>(ntyp) > fits / 2)
      f = {"NUMBER_OF_TYPES = " + std::to_string(ntyp) + " is not a number of species the file " +
               "can hold" + in_file(),
           1};
    else if (nat < 0 || static_cast<std::uintmax_t>(nat) > fits ||
             static_cast<std::uintmax_t>(nat) * static_cast<std::uintmax_t>(nat) > fits)
      f = {"NUMBER_OF_ATOMS = " + std::to_string(nat) + " is not a number of atoms the file " +
               "can hold" + in_file(),
           1};
    reading.ntyp = ntyp, reading.nat = nat;
  }
  // These broadcasts come before the stop and run on every process, so that the order of
  // collective calls is the same everywhere whether or not a fault was found.
  bcast(ntyp);
  bcast(nat);
  stop_on(routine, f);
}

// ntyp and nat are inputs here and must be those returned by read_dyn_mat_param, with tables sized
// to match. The I/O process parses, the fault is shared, and only then are the values broadcast.
void read_dyn_mat_header(int ntyp, int nat, int& ibrav, int& nspin_resp,
                         std::span<double, 6> celldm, fview<double, 2> at, fview<double, 2> bg,
                         double& omega, std::span<std::string> atm, std::span<double> amass,
                         fview<double, 2> tau, fview<int, 1> ityp, fview<double, 2> m_loc, int& nqs,
                         dielectric_out diel) {
  const int u = iun;
  bool lrigid = false, lraman = diel.lraman ? *diel.lraman : false;
  // The parse sits in a lambda so that the first fault can leave it from inside the loops with a
  // return; the stop then happens outside, where all processes take part.
  fault bad;
  if (io())
    bad = [&]() -> fault {
      // The caller sizes its tables by the counts of read_dyn_mat_param.
      if (ntyp != reading.ntyp || nat != reading.nat)
        return {"counts other than those of NUMBER_OF_TYPES and NUMBER_OF_ATOMS" + in_file(), 1};
      strata_scan_begin(u, "GEOMETRY_INFO");
      strata_scan_dat(u, "BRAVAIS_LATTICE_INDEX", ibrav);
      strata_scan_dat(u, "SPIN_COMPONENTS", nspin_resp);
      strata_scan_dat(u, "CELL_DIMENSIONS", fview<double, 1>(celldm.data(), 6));
      strata_scan_dat(u, "AT", at);
      strata_scan_dat(u, "BG", bg);
      strata_scan_dat(u, "UNIT_CELL_VOLUME_AU", omega);
      for (int nt = 1; nt <= ntyp; ++nt) {
        strata_scan_dat(u, indexed("TYPE_NAME", nt), atm[nt - 1], {.len = 3});
        strata_scan_dat(u, indexed("MASS", nt), amass[nt - 1]);
      }
      for (int na = 1; na <= nat; ++na) {
        std::string attr;
        strata_scan_empty(u, indexed("ATOM", na), {.attr = &attr});
        strata_scan_attr(attr, "INDEX", ityp(na));
        strata_scan_attr(attr, "TAU", fview<double, 1>(&tau(1, na), 3));
        // The species index picks the name and the mass of the atom.
        if (ityp(na) < 1 || ityp(na) > ntyp)
          return {indexed("ATOM", na) + " INDEX = " + std::to_string(ityp(na)) +
                      " is not a species from 1 to " + std::to_string(ntyp) + in_file(),
                  na};
        if (nspin_resp == 4) {
          strata_scan_dat(u, indexed("STARTING_MAG_", na), fview<double, 1>(&m_loc(1, na), 3));
        }
      }
      // Only an upper bound is tested, by the same bytes-per-element rule; a zero or negative
      // value passes and is handed to the caller as it is.
      strata_scan_dat(u, "NUMBER_OF_Q", nqs);
      // Each q point has its block.
      if (nqs > 0 && static_cast<std::uintmax_t>(nqs) > reading.size / min_element_bytes)
        return {"NUMBER_OF_Q = " + std::to_string(nqs) + " is not a number of q points the file " +
                    "can hold" + in_file(),
                1};
      strata_scan_end(u, "GEOMETRY_INFO");

      if (diel.epsil) {
        const auto clear = [](auto v) {
          for (double& x : v) x = 0.0;
        };
        // found turns a missing section into an ordinary case: a file written without epsil leads
        // to zeroed arrays and lrigid false.
        bool found = false;
        strata_scan_begin(u, "DIELECTRIC_PROPERTIES", {.found = &found});
        if (found) {
          lrigid = true;
          strata_scan_dat(u, "EPSILON", *diel.epsil);
          strata_scan_begin(u, "ZSTAR", {.found = &found});
          if (found) {
            // The charges go through a scratch matrix because the caller may ask for epsil without
            // giving zstareu; the elements are then scanned and dropped.
            farray<double, 2> z(3, 3);
            for (int na = 1; na <= nat; ++na) {
              strata_scan_dat(u, indexed("Z_AT_", na), z);
              if (diel.zstareu)
                for (int j = 1; j <= 3; ++j)
                  for (int i = 1; i <= 3; ++i) (*diel.zstareu)(i, j, na) = z(i, j);
            }
            strata_scan_end(u, "ZSTAR");
          } else if (diel.zstareu) {
            clear(*diel.zstareu);
          }
          // When the dielectric section exists, ramtns is filled or cleared only if the caller
          // passes lraman as well.
          if (diel.lraman) {
            strata_scan_begin(u, "RAMAN_TENSOR_A2", {.found = &lraman});
            if (lraman) {
              farray<double, 2> r(3, 3);
              for (int na = 1; na <= nat; ++na)
                for (int i = 1; i <= 3; ++i) {
                  const int idx[2] = {na, i};
                  // The values are returned as stored, with the factor omega / (4 pi) and the
                  // conversion to square angstrom already applied by write_dyn_mat_header; they
                  // are not converted back.
                  strata_scan_dat(u, indexed("RAMAN_S_ALPHA", idx), r);
                  if (diel.ramtns)
                    for (int k = 1; k <= 3; ++k)
                      for (int j = 1; j <= 3; ++j) (*diel.ramtns)(j, k, i, na) = r(j, k);
                }
              strata_scan_end(u, "RAMAN_TENSOR_A2");
            } else if (diel.ramtns) {
              clear(*diel.ramtns);
            }
          }
          strata_scan_end(u, "DIELECTRIC_PROPERTIES");
        } else {
          clear(*diel.epsil);
          if (diel.zstareu) clear(*diel.zstareu);
          if (diel.ramtns) clear(*diel.ramtns);
        }
      }
      return {"", 1};
    }();
  // Stopping before the broadcasts below keeps half-read values from reaching the other processes.
  stop_on("read_dyn_mat_header", bad);
  bcast(ibrav);
  bcast(nspin_resp);
  bcast(fview<double, 1>(celldm.data(), 6));
  bcast(at);
  bcast(bg);
  bcast(omega);
  for (int nt = 1; nt <= ntyp; ++nt) {
    bcast(atm[nt - 1]);
    bcast(amass[nt - 1]);
  }
  bcast(tau);
  bcast(ityp);
  // nspin_resp was broadcast above, so every process decides alike here. Moving this line before
  // that broadcast would let the processes disagree on the number of collective calls.
  if (nspin_resp == 4) bcast(m_loc);
  bcast(nqs);
  // Which broadcasts follow depends on the optional arguments present, so every process must pass
  // the same set of them.
  if (diel.epsil) {
    bcast(lrigid);
    if (diel.lrigid) *diel.lrigid = lrigid;
    bcast(*diel.epsil);
    if (diel.zstareu) bcast(*diel.zstareu);
    if (diel.lraman) {
      bcast(lraman);
      *diel.lraman = lraman;
    }
    if (diel.ramtns) bcast(*diel.ramtns);
  }
}

// Reads block iq with the unit left open by the header reader. phi must have its full size on
// every process, since the whole array is broadcast, not just the parts the I/O process scanned.
void read_dyn_mat(int nat, int iq, std::span<double, 3> xq, fview<cplx, 4> phi) {
  const int u = iun;
  fault bad;
  if (io())
    bad = [&]() -> fault {
      const std::string block = indexed("DYNAMICAL_MAT_", iq);
      strata_scan_begin(u, block);
      strata_scan_dat(u, "Q_POINT", fview<double, 1>(xq.data(), 3));
      for (int na = 1; na <= nat; ++na)
        for (int nb = 1; nb <= nat; ++nb) {
          const int idx[2] = {na, nb};
          // The view aliases the block of phi, so the scan stores the 3 x 3 values in place.
          const fview<cplx, 2> m(&phi(1, 1, na, nb), 3, 3);
          strata_scan_dat(u, indexed("PHI", idx), m);
        }
      strata_scan_end(u, block);
      return {"", 1};
    }();
  stop_on("read_dyn_mat", bad);
  bcast(fview<double, 1>(xq.data(), 3));
  bcast(phi);
}

// Closes the unit even when neither array is asked for, so it can also serve just to end the
// reading.
void read_dyn_mat_tail(int nat, std::optional<fview<double, 1>> omega,
                       std::optional<fview<cplx, 2>> u) {
  // Displacements are scanned inside the loop over frequencies, so a request for u alone could not
  // be met.
  if (u && !omega) errore("read_dyn_mat_tail", "omega must be present to read u", 1);
  const int un = iun, n = 3 * nat;
  if (io()) {
    if (omega) {
      strata_scan_begin(un, "FREQUENCIES_THZ_CMM1");
      double om[2] = {0.0, 0.0};
      for (int nu = 1; nu <= n; ++nu) {
        // Of the two stored values only the first, in THz, is used. Dividing by ry_to_thz undoes
        // the writer's factor and gives the signed root, not the squared frequency: a mode written
        // from w2 = -4 comes back as -2.
        strata_scan_dat(un, indexed("OMEGA", nu), fview<double, 1>(om, 2));
        (*omega)(nu) = om[0] / ry_to_thz;
        if (u) strata_scan_dat(un, indexed("DISPLACEMENT", nu), fview<cplx, 1>(&(*u)(1, nu), n));
      }
      strata_scan_end(un, "FREQUENCIES_THZ_CMM1");
    }
    strata_close_read(un);
  }
  // As in the header reader, the processes must agree on which optional arguments they pass.
  if (omega) bcast(*omega);
  if (u) bcast(*u);
}

// Depends on the atom count and file size recorded by read_dyn_mat_param. It gives the mesh that
// the caller needs to size phid before calling read_ifc.
void read_ifc_param(int& nr1, int& nr2, int& nr3) {
  int mesh[3] = {0, 0, 0};
  fault bad;
  if (io()) {
    strata_scan_begin(iun, "INTERATOMIC_FORCE_CONSTANTS");
    strata_scan_dat(iun, "MESH_NQ1_NQ2_NQ3", fview<int, 1>(mesh, 3));
    strata_scan_end(iun, "INTERATOMIC_FORCE_CONSTANTS");
    // One element per atom pair and mesh point.
    const std::uintmax_t pairs = static_cast<std::uintmax_t>(std::max(reading.nat, 1)) *
                                 static_cast<std::uintmax_t>(std::max(reading.nat, 1));
    std::uintmax_t points = 1;
    // The pair count is at least 1, so a file with no atoms does not cause a division by zero.
    const std::uintmax_t fits = reading.size / min_element_bytes / pairs;
    // The running product is tested after each factor, so the loop ends at the first one that is
    // too large. With 16000000 bytes and 2 atoms fits is 250000: a 64 x 64 x 64 mesh passes 64 and
    // 4096, then fails at 262144 with code 3. A factor below 1 is refused without being multiplied
    // in, since its unsigned cast would be meaningless.
    for (int i = 0; i < 3 && bad.message.empty(); ++i) {
      if (mesh[i] >= 1) points *= static_cast<std::uintmax_t>(mesh[i]);
      if (mesh[i] < 1 || points > fits)
        bad = {"MESH_NQ1_NQ2_NQ3 = " + std::to_string(mesh[0]) + " " + std::to_string(mesh[1]) +
                   " " + std::to_string(mesh[2]) + " is not a mesh the file can hold" + in_file(),
               i + 1};
    }
  }
  stop_on("read_ifc_param", bad);
  bcast(fview<int, 1>(mesh, 3));
  nr1 = mesh[0];
  nr2 = mesh[1];
  nr3 = mesh[2];
}

// Last call of a force-constant read, as it closes the unit. The mesh must be that of
// read_ifc_param, and the first extent of phid must hold nr1 * nr2 * nr3 points on every process.
void read_ifc(int nr1, int nr2, int nr3, int nat, fview<double, 5> phid) {
  const int u = iun;
  if (io()) {
    strata_scan_begin(u, "INTERATOMIC_FORCE_CONSTANTS");
    farray<double, 2> w(3, 3);
    for (int na = 1; na <= nat; ++na)
      for (int nb = 1; nb <= nat; ++nb)
        for (int m3 = 1; m3 <= nr3; ++m3)
          for (int m2 = 1; m2 <= nr2; ++m2)
            for (int m1 = 1; m1 <= nr1; ++m1) {
              const int idx[5] = {na, nb, m1, m2, m3};
              const std::string name = indexed("s_s1_m1_m2_m3", idx);
              strata_scan_begin(u, name);
              strata_scan_dat(u, "IFC", w);
              strata_scan_end(u, name);
              // Inverse of the layout used in write_ifc: m1 fastest, so the tag indices (1, 2, 1)
              // on a mesh with nr1 = 4 land at m = 5.
              const int m = m1 + nr1 * (m2 - 1) + nr1 * nr2 * (m3 - 1);
              for (int j = 1; j <= 3; ++j)
                for (int i = 1; i <= 3; ++i) phid(m, i, j, na, nb) = w(i, j);
            }
    strata_scan_end(u, "INTERATOMIC_FORCE_CONSTANTS");
    strata_close_read(u);
  }
  bcast(phid);
}

}  // namespace sorvane::io_dyn_mat
