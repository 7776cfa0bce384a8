// The Wannier90 set-up file (.nnkp): read on the I/O process, checked against the loaded run,
// broadcast, and the neighbour shifts located in the local G list.
#include <cmath>
#include <filesystem>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/locilink/locilink.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

namespace ls = locilink_state;
constexpr double tpi = 6.283185307179586;
// One absolute tolerance serves quantities in different units: lattice vectors in alat, k and G
// components in 2 pi/alat, squared lengths, axis lengths and cosines.
constexpr double eps6 = 1.0e-6;

// seedname may carry trailing blanks, which would otherwise end up between the name and the
// extension.
std::string nnkp_name() { return std::string(trim_trailing(ls::seedname)) + ".nnkp"; }

// A read of the set-up file that fails (a malformed number, the end of the file) is fatal.
template <class... A>
void read_values(A&&... args) {
  // nnkp_unit is set only on the I/O process, so each call has to sit in a root branch.
  const int ios = listio::readl(ls::nnkp_unit, args...);
  if (ios != 0)
    errore("read_nnkp", "reading " + nnkp_name() + ": " + file_units::iostat_message(ios),
           std::abs(ios));
}

// For blocks that must be present. The search runs forward from the current position, so the
// blocks have to stand in the file in the order in which read_nnkp asks for them.
void find_block(std::string_view keyword) {
  bool found = false;
  scan_file_to(keyword, found);
  if (!found)
    errore("locilink", "Could not find " + std::string(keyword) + " block in " + nnkp_name(), 1);
}

// Callable from every process; only the I/O process writes.
void print(std::string_view text) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, "(1x,a)", text);
}

void blank() {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, "()");
}

double norm3(const std::array<double, 3>& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

}  // namespace

// Leaves the unit just after the matching "begin keyword" line, so the next read takes the first
// line of the block. It reports a missing block through found instead of stopping, which lets the
// caller try another keyword.
void scan_file_to(std::string_view keyword, bool& found) {
  for (;;) {
    // Fresh blank buffers for each record keep text of the previous line out of the comparison;
    // the padding is trimmed again before comparing.
    std::string w1(80, ' '), w2(80, ' ');
    const int ios = listio::readl(ls::nnkp_unit, w1, w2);
    if (ios != 0) {
      found = false;
      // After a failed search the unit is back at the top, so a fallback keyword is looked for in
      // the whole file. The noncollinear search for projections depends on this.
      file_units::rewind(ls::nnkp_unit);
      return;
    }
    if (trim_trailing(w1) == "begin" && trim_trailing(w2) == trim_trailing(keyword)) {
      found = true;
      return;
    }
  }
}

// Fills ig_(ik, n) with the local index of the shift G_b. Needs kpb_count, kpb_count_max and g_kpb
// on every process, and is collective over the band group because of the sum below.
void locate_neighbour_shifts(std::string_view routine) {
  const auto& bg = cell_base::bg;
  const int iknum = ls::iknum, ngm = gvect::ngm;
  ls::ig_ = farray<int, 2>(std::max(iknum, 1), std::max(ls::kpb_count_max, 1));
  // Zero means that this process does not hold the vector. It stays a valid entry after the check,
  // and the overlap code tests for it before setting a grid coefficient.
  ls::ig_.fill(0);
  // The shift of every neighbour in this process's G list (sorted by |G|^2).
  for (int ik = 1; ik <= iknum; ++ik)
    for (int n = 1; n <= ls::kpb_count; ++n) {
      // The integer shift in Cartesian components, units of 2 pi/alat, to match gvect::g.
      double gv[3];
      for (int a = 0; a < 3; ++a)
        gv[a] = ls::g_kpb(1, ik, n) * bg(a + 1, 1) + ls::g_kpb(2, ik, n) * bg(a + 1, 2) +
                ls::g_kpb(3, ik, n) * bg(a + 1, 3);
      const double g2 = gv[0] * gv[0] + gv[1] * gv[1] + gv[2] * gv[2];
      // The ordering by length lets the scan stop early: for a zero shift g2 = 0, and the loop
      // ends at the first G with a squared length above 1e-6. The margin keeps rounding in g2 from
      // cutting off the shell that holds the match.
      for (int ig = 1; ig <= ngm && gvect::gg(ig) <= g2 + eps6; ++ig) {
        if (std::abs(gvect::g(1, ig) - gv[0]) < eps6 && std::abs(gvect::g(2, ig) - gv[1]) < eps6 &&
            std::abs(gvect::g(3, ig) - gv[2]) < eps6)
          ls::ig_(ik, n) = ig;
      }
    }
  // The sum goes into a copy, since ig_ must keep its local indices. A total of zero means no
  // process of the group found the vector; the nonzero totals have no further use.
  farray<int, 2> ig_check = ls::ig_;
  mp::mp_sum(ig_check, mp_bands::bgrp_comm);
  for (int ik = 1; ik <= iknum; ++ik)
    for (int n = 1; n <= ls::kpb_count; ++n)
      if (ig_check(ik, n) == 0)
        errore(routine, " g_kpb vector is not in the list of Gs", 100 * ik + n);
}

// Collective over the image: only the I/O process parses, yet every process must make the same
// broadcasts in the same order. The run's lattice, k points, iknum and nbnd have to be set before
// the call; the band selection and neighbour tables used by the matrix routines are set here.
void read_nnkp() {
  const bool root = io_roles.image_io;
  const int rroot = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  const int out = io_roles.out_unit;
  const auto& at = cell_base::at;
  const auto& bg = cell_base::bg;
  const double alat = cell_base::alat;
  const int iknum = ls::iknum, nbnd = band_set::nbnd;

  int ios = 0;
  if (root) {
    if (!std::filesystem::exists(nnkp_name()))
      errore("locilink", "Could not find the file " + nnkp_name(), 1);
    ls::nnkp_unit = find_free_unit();
    file_units::open_spec spec;
    spec.file = nnkp_name();
    spec.status = "old";
    spec.form = "formatted";
    spec.action = "read";
    ios = file_units::open(ls::nnkp_unit, spec);
    if (ios != 0) errore("locilink", "opening " + nnkp_name(), std::abs(ios));
  }
  print(" Checking info from wannier.nnkp file");
  blank();
  // Reset so that a repeated call does not keep a larger size from an earlier file.
  ls::kpb_count_max = 0;

  if (root) {
    // Direct lattice: column j = vector j in alat.
    find_block("real_lattice");
    for (int j = 1; j <= 3; ++j) {
      double v[3];
      read_values(v[0], v[1], v[2]);
      // Angstrom to units of alat. With alat = 10 bohr, about 5.29177 Angstrom, an entry of
      // 5.29177 becomes 1.0.
      for (int i = 1; i <= 3; ++i) ls::rlatt(i, j) = v[i - 1] / (alat * bohr_radius_angs);
    }
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        if (std::abs(ls::rlatt(i, j) - at(i, j)) > eps6) {
          print(" Something wrong! ");
          listio::writel(out, " rlatt(i,j) =", ls::rlatt(i, j), " at(i,j)=", at(i, j));
          // The code names the element: 3 j + i runs from 4 for (1,1) to 12 for (3,3), so 7 is
          // component 1 of vector 2.
          errore("locilink", "Direct lattice mismatch", 3 * j + i);
        }
    print(" - Real lattice is ok");

    find_block("recip_lattice");
    for (int j = 1; j <= 3; ++j) {
      double v[3];
      read_values(v[0], v[1], v[2]);
      // Inverse Angstrom to units of 2 pi/alat. With alat = 10 bohr an entry of 1.18735 times
      // 5.29177 over 2 pi gives 1.0.
      for (int i = 1; i <= 3; ++i) ls::glatt(i, j) = v[i - 1] * alat * bohr_radius_angs / tpi;
    }
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        if (std::abs(ls::glatt(i, j) - bg(i, j)) > eps6) {
          print(" Something wrong! ");
          listio::writel(out, " glatt(i,j)=", ls::glatt(i, j), " bg(i,j)=", bg(i, j));
          errore("locilink", "Reciprocal lattice mismatch", 3 * j + i);
        }
    print(" - Reciprocal lattice is ok");

    find_block("kpoints");
    int numk = 0;
    read_values(numk);
    if (numk != iknum) {
      print(" Something wrong! ");
      listio::writel(out, " numk=", numk, " iknum=", iknum);
      errore("locilink", "Wrong number of k-points", numk);
    }
    for (int i = 1; i <= numk; ++i) {
      double c[3];
      read_values(c[0], c[1], c[2]);
      double xx[3];
      // Crystal to Cartesian coordinates. The comparison is point by point in the run's order, and
      // a point that differs by a reciprocal lattice vector counts as a mismatch.
      for (int a = 0; a < 3; ++a)
        xx[a] = c[0] * bg(a + 1, 1) + c[1] * bg(a + 1, 2) + c[2] * bg(a + 1, 3);
      for (int a = 0; a < 3; ++a)
        if (std::abs(xx[a] - kpoint_set::xk(a + 1, i)) > eps6) {
          print(" Something wrong! ");
          listio::writel(out, " k-point ", i, " is wrong");
          listio::writel(out, xx[0], xx[1], xx[2]);
          listio::writel(out, kpoint_set::xk(1, i), kpoint_set::xk(2, i), kpoint_set::xk(3, i));
          errore("locilink", "problems with k-points", i);
        }
    }
    print(" - K-points are ok");
  }
  mp::mp_bcast(ls::rlatt, rroot, comm);
  mp::mp_bcast(ls::glatt, rroot, comm);

  // Trial orbitals.
  const bool noncolin = noncollin_module::noncolin;
  bool spinor_block = false;
  if (root) {
    ls::spinless_guides = false;
    bool found = false;
    if (noncolin) {
      // Spinor projections take precedence in a noncollinear run; plain projections are accepted
      // as spinless guides.
      scan_file_to("spinor_projections", found);
      spinor_block = found;
      if (!found) {
        scan_file_to("projections", found);
        ls::spinless_guides = found;
      }
    } else {
      scan_file_to("projections", found);
    }
    if (!found) errore("locilink", "Could not find projections block in " + nnkp_name(), 1);
    read_values(ls::guide_count);
  }
  // The count and the flag must reach every process before the allocations below, because the
  // later broadcasts need arrays of equal shape everywhere.
  mp::mp_bcast(ls::guide_count, rroot, comm);
  mp::mp_bcast(ls::spinless_guides, rroot, comm);
  mp::mp_bcast(spinor_block, rroot, comm);
  const int ng = ls::guide_count;
  // A spinless guide stands for two functions, one per spin: 4 guides give wann_count = 8, while
  // the guide arrays keep 4 columns.
  ls::wann_count = ls::spinless_guides ? 2 * ng : ng;
  ls::center_w = farray<double, 2>(3, ng);
  ls::alpha_w = farray<double, 1>(ng);
  ls::l_w = farray<int, 1>(ng);
  ls::mr_w = farray<int, 1>(ng);
  ls::r_w = farray<int, 1>(ng);
  ls::zaxis = farray<double, 2>(3, ng);
  ls::xaxis = farray<double, 2>(3, ng);
  ls::csph = farray<double, 2>(16, ng);
  ls::spin_eig = farray<int, 1>(ng);
  ls::spin_qaxis = farray<double, 2>(3, ng);
  // These defaults remain in place when the file has no spinor block.
  ls::spin_eig.fill(1);
  ls::spin_qaxis.fill(0.0);
  if (root)
    edit::writef(out, "(a,i3,a)", "  - Number of wannier functions is ok (", ls::wann_count, ")");

  if (root) {
    for (int iw = 1; iw <= ng; ++iw) {
      double c[3];
      std::array<double, 3> z{}, x{};
      // A projection takes two reads, and a third one for the spin in a spinor block; skipping one
      // would shift all that follow.
      read_values(c[0], c[1], c[2], ls::l_w(iw), ls::mr_w(iw), ls::r_w(iw));
      read_values(z[0], z[1], z[2], x[0], x[1], x[2], ls::alpha_w(iw));
      // The lengths are checked before they divide the cosine, and dividing by them makes the
      // orthogonality test independent of how long the axes are.
      const double xn = norm3(x), zn = norm3(z);
      if (xn < eps6) errore("read_nnkp", " |xaxis| < eps ", 1);
      if (zn < eps6) errore("read_nnkp", " |zaxis| < eps ", 1);
      const double cosa = (x[0] * z[0] + x[1] * z[1] + x[2] * z[2]) / (xn * zn);
      if (std::abs(cosa) > eps6) errore("read_nnkp", " xaxis and zaxis are not orthogonal !", 1);
      if (ls::alpha_w(iw) < eps6) errore("read_nnkp", " zona value must be positive", 1);
      for (int a = 1; a <= 3; ++a) {
        ls::zaxis(a, iw) = z[a - 1];
        ls::xaxis(a, iw) = x[a - 1];
        // Centres come in crystal coordinates and are kept Cartesian in alat. The z and x axes are
        // stored with the length given in the file.
        ls::center_w(a, iw) = c[0] * at(a, 1) + c[1] * at(a, 2) + c[2] * at(a, 3);
      }
      if (spinor_block) {
        std::array<double, 3> q{};
        read_values(ls::spin_eig(iw), q[0], q[1], q[2]);
        const double qn = norm3(q);
        if (qn < eps6) errore("read_nnkp", "spin_qaxis is zero", 1);
        if (ls::spin_eig(iw) != 1 && ls::spin_eig(iw) != -1)
          errore("read_nnkp", "spin eigenvalue of a spinor projection must be 1 or -1", 1);
        // Only the direction matters: an axis (0, 0, 2) is stored as (0, 0, 1).
        for (int a = 1; a <= 3; ++a) ls::spin_qaxis(a, iw) = q[a - 1] / qn;
      }
    }
  }
  print(" - All guiding functions are given ");
  for (auto* a : {&ls::center_w, &ls::zaxis, &ls::xaxis, &ls::spin_qaxis})
    mp::mp_bcast(*a, rroot, comm);
  for (auto* a : {&ls::l_w, &ls::mr_w, &ls::r_w, &ls::spin_eig}) mp::mp_bcast(*a, rroot, comm);
  mp::mp_bcast(ls::alpha_w, rroot, comm);
  if (root) {
    edit::writef(out, "()");
    edit::writef(out, "(1x,a)", "Projections:");
    for (int iw = 1; iw <= ng; ++iw)
      edit::writef(out, "(3f12.6,3i3,f12.6)", ls::center_w(1, iw), ls::center_w(2, iw),
                   ls::center_w(3, iw), ls::l_w(iw), ls::mr_w(iw), ls::r_w(iw), ls::alpha_w(iw));
  }

  // Neighbours.
  if (root) {
    find_block("nnkpts");
    read_values(ls::kpb_count);
  }
  mp::mp_bcast(ls::kpb_count, rroot, comm);
  ls::kpb_count_max = std::max(ls::kpb_count, ls::kpb_count_max);
  // Here nb counts neighbours, not bands.
  const int nb = ls::kpb_count_max;
  ls::kpb = farray<int, 2>(iknum, nb);
  ls::g_kpb = farray<int, 3>(3, iknum, nb);
  blank();
  print(" Reading data about k-point neighbours ");
  blank();
  if (root) {
    for (int ik = 1; ik <= iknum; ++ik)
      for (int n = 1; n <= ls::kpb_count; ++n) {
        int kdummy = 0;
        // The leading k index is read and dropped, so the lines must be grouped by k point in the
        // run's order, kpb_count lines for each.
        read_values(kdummy, ls::kpb(ik, n), ls::g_kpb(1, ik, n), ls::g_kpb(2, ik, n),
                    ls::g_kpb(3, ik, n));
        // kpb later subscripts the k-point arrays and selects the record of bands to read, so the
        // range is enforced here.
        if (ls::kpb(ik, n) < 1 || ls::kpb(ik, n) > iknum)
          errore("read_nnkp",
                 "neighbour k index " + std::to_string(ls::kpb(ik, n)) + " outside 1 .. " +
                     std::to_string(iknum),
                 100 * ik + n);
      }
  }
  mp::mp_bcast(ls::kpb, rroot, comm);
  mp::mp_bcast(ls::g_kpb, rroot, comm);

  // Called outside the root branch, since each process searches its own G list.
  locate_neighbour_shifts("read_nnkp");
  print(" All neighbours are found ");
  blank();

  // Excluded bands: a band listed twice is counted once.
  ls::excluded_band = farray<bool, 1>(nbnd);
  ls::excluded_band.fill(false);
  if (root) {
    find_block("exclude_bands");
    int listed = 0;
    read_values(listed);
    if (listed < 0)
      errore("read_nnkp", "negative count in the exclude_bands block of " + nnkp_name(), 1);
    for (int i = 1; i <= listed; ++i) {
      int ib = 0;
      read_values(ib);
      if (ib < 1 || ib > nbnd) errore("read_nnkp", " wrong excluded band index ", 1);
      ls::excluded_band(ib) = true;
    }
    ls::excluded_count = 0;
    for (int ib = 1; ib <= nbnd; ++ib)
      if (ls::excluded_band(ib)) ++ls::excluded_count;
    // With nbnd = 12 and a list of 1, 2, 2 the flags give excluded_count = 2 and num_bands = 10.
    ls::num_bands = nbnd - ls::excluded_count;
  }
  mp::mp_bcast(ls::excluded_count, rroot, comm);
  mp::mp_bcast(ls::excluded_band, rroot, comm);
  mp::mp_bcast(ls::num_bands, rroot, comm);
  if (root) file_units::close(ls::nnkp_unit);
}

}  // namespace sorvane

namespace sorvane::locilink_detail {

std::string created_on() {
  std::string cdate, ctime;
  date_and_tim(cdate, ctime);
  std::string h = "Created on " + cdate + " at " + ctime;
  // Padding or cutting to 60 characters gives the header record the same length for any date,
  // which also matters for the framed files.
  h.resize(60, ' ');
  return h;
}

// Puts ten indices on a line; the flush makes a partly filled line visible while the loop is still
// running.
void progress(int ik) {
  if (!io_roles.image_io) return;
  edit::writef_noadvance(io_roles.out_unit, "(i8)", ik);
  if (ik % 10 == 0) edit::writef(io_roles.out_unit, "()");
  file_units::flush(io_roles.out_unit);
}

// Ends a line that progress left open: after 12 points the second line holds two indices and needs
// the break, after 20 it is already closed.
void progress_end(int last) {
  if (io_roles.image_io && last % 10 != 0) edit::writef(io_roles.out_unit, "()");
}

void progress_line(int ik) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, "(i8)", ik);
}

// Run band numbers, counted from 1 and ascending; entry j of the list belongs to matrix index j +
// 1. With five bands and band 2 excluded the list is 1, 3, 4, 5, so matrix index 3 is band 4.
// read_nnkp must have set excluded_band.
std::vector<int> included_bands() {
  std::vector<int> list;
  for (int ib = 1; ib <= band_set::nbnd; ++ib)
    if (!locilink_state::excluded_band(ib)) list.push_back(ib);
  return list;
}

// irun is the record number in the run's whole k list, so callers add k_first - 1 to their own
// index. All nbnd bands are read; the selection happens afterwards. The factor 2 counts each
// complex coefficient as two reals.
void read_bands(int irun, farray<std::complex<double>, 2>& evc) {
  io_files::davcio(evc, static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, irun, -1);
}

}  // namespace sorvane::locilink_detail
