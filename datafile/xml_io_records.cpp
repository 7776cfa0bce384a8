// Wavefunction and density record files over the processes (xml_io_records.hpp).
#include "datafile/xml_io_records.hpp"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "datafile/svxml_checks.hpp"
#include "datafile/xml_io_base.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_gather.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::xml_io_base {

namespace {

// Builds the numbered element names, so that band 3 is "evc.3". Writers and readers both use it,
// which keeps the names in step.
std::string indexed(std::string_view name, int i) {
  return std::string(name) + std::string(trim_trailing(strata_index(i)));
}

// Where the bands of k point ik live and who writes them.
struct kpoint_owner {
  int me_parent = 0, nproc_parent = 1;
  int me_pool = 0, nproc_pool = 1;
  int npool = 1, my_pool = 0;
  int io_parent = 0;      // rank of the I/O process in the parent group
  int io_pool = 0;        // pool of the I/O process
  int source = 0;         // parent rank of the root of the pool that holds ik
  // Follows from kpoint_pool_range, so it is true on all processes of one pool together.
  bool holds_ik = false;  // this process's pool holds ik
  // Set in the pool that holds ik and on the I/O process, which both need it to size the band
  // buffer; it stays zero on other processes.
  int igwx = 0;           // largest global number of ik over its pool (known where it matters)
};

// Collective over parent and over each pool: every process must call it, including those whose
// pool does not hold ik, or the sums and maxima below would not complete.
kpoint_owner find_owner(int ik, int nk, int kunit, fview<const int, 1> igl, int ngwl, bool ionode,
                        int root_in_pool, MPI_Comm intra, MPI_Comm inter, MPI_Comm parent) {
  kpoint_owner o;
  o.me_parent = mp::mp_rank(parent);
  o.nproc_parent = mp::mp_size(parent);
  o.me_pool = mp::mp_rank(intra);
  o.nproc_pool = mp::mp_size(intra);
  o.my_pool = mp::mp_rank(inter);
  // The count of pools assumes that all pools have the same number of processes.
  o.npool = o.nproc_parent / o.nproc_pool;

  // Only the I/O process contributes to these sums.
  int io_rank = ionode ? o.me_parent : 0;
  // The sum acts as a broadcast from a rank the others do not know yet: if the I/O process has
  // rank 4, the terms are 4 and zeros, and everyone gets 4. This relies on exactly one process
  // having ionode set.
  mp::mp_sum(io_rank, parent);
  o.io_parent = io_rank;
  int io_pool = ionode ? o.my_pool : 0;
  mp::mp_sum(io_pool, parent);
  o.io_pool = io_pool;

  int first = 1, count = 0;
  // A kunit below 1 is raised to 1, as it is a divisor in the pool range.
  kpoint_pool_range(nk, std::max(kunit, 1), o.npool, o.my_pool, first, count);
  o.holds_ik = ik >= first && ik < first + count;

  // With one pool the bands are gathered straight to the I/O process, so it is its own source.
  o.source = o.io_parent;
  if (o.npool > 1) {
    std::vector<int> mask(static_cast<std::size_t>(o.nproc_parent), 0);
    // Only the root of the holding pool marks its parent rank. With six processes in two
    // consecutive pools of three, ik in the second pool and root_in_pool 0, the summed mask is 0 0
    // 0 1 0 0 and source becomes 3.
    if (o.holds_ik && o.me_pool == root_in_pool) mask[static_cast<std::size_t>(o.me_parent)] = 1;
    mp::mp_sum(mask, parent);
    for (int r = 0; r < o.nproc_parent; ++r)
      if (mask[static_cast<std::size_t>(r)] == 1) o.source = r;
  }

  int error = 0;
  int igwx = 0;
  if (o.holds_ik) {
    if (ngwl > igl.extent(1)) {
      // The error is only noted here. Stopping at once would leave the other processes waiting in
      // the maxima that follow, so errore comes after all have shared it.
      error = 1;
    } else {
      igwx = INT_MIN;
      for (int i = 1; i <= ngwl; ++i) igwx = std::max(igwx, igl(i));
    }
  }
  // The plane waves of ik are spread over the pool, so its largest number is the maximum over the
  // pool. Local maxima of 40 and 55 and a process without plane waves, which offers INT_MIN, give
  // 55.
  mp::mp_max(igwx, intra);
  if (igwx < 0) igwx = 0;  // a pool without any plane wave of ik
  mp::mp_max(error, parent);
  errore("set_kpoint_vars ", "wrong size ngl", error);
  // The I/O process may sit in another pool, where igwx is still zero, so the value is sent to it
  // from the source. Only the I/O process takes over what was received.
  if (o.source != o.io_parent) {
    int received = igwx;
    mp::mp_get(received, igwx, o.me_parent, o.io_parent, o.source, 0, parent);
    if (o.me_parent == o.io_parent) igwx = received;
  }
  o.igwx = igwx;
  return o;
}

// Status `ierr` of the process whose flag is set, on every process of the groups given.
int status_of(bool holder, int ierr, MPI_Comm a, MPI_Comm b = MPI_COMM_NULL) {
  // Non-holders add zero, so the sums spread the holder's value. The first sum reaches the
  // holder's own group, the second carries it to equal ranks in the other groups; a value of 2
  // ends up as 2 everywhere.
  int s = holder ? ierr : 0;
  mp::mp_sum(s, a);
  if (b != MPI_COMM_NULL) mp::mp_sum(s, b);
  return s;
}

// The status of a toolkit call as a plain code; the toolkit's record of it is released, since
// the failure is reported through errore.
int released(int ierr) {
  // The clearing works on a copy, so the code handed back is the one that came in.
  int handle = ierr;
  if (handle != 0) strata_error_clear(handle);
  return ierr;
}

}  // namespace

void kpoint_pool_range(int nk, int kunit, int npool, int pool, int& first, int& count) {
  // With nk = 10, kunit = 2 and npool = 3, b is 2 * (5 / 3) = 2 and r is (10 - 6) / 2 = 2. Pools 0
  // and 1 then get four points, 1 to 4 and 5 to 8, and pool 2 gets 9 and 10. Blocks of kunit
  // points are never split between pools.
  const int b = kunit * ((nk / kunit) / npool);
  const int r = (nk - b * npool) / kunit;
  if (pool < r) {
    count = b + kunit;
    first = pool * (b + kunit) + 1;
  } else {
    count = b;
    // The r larger pools in front account for the shift of r * kunit.
    first = pool * b + r * kunit + 1;
  }
}

void write_wfc(int iuni, int ik, int nk, int kunit, int ispin, int nspin, fview<const cplx, 2> wf,
               int ngw, bool gamma_only, int nbnd, fview<const int, 1> igl, int ngwl,
               std::string_view filename, double scalef, bool ionode, int root_in_pool,
               MPI_Comm intra_comm, MPI_Comm inter_comm, MPI_Comm parent_comm) {
  // Must run on every process before the file is opened: it gives the I/O process the igwx that
  // goes into INFO and fixes the buffer length.
  const kpoint_owner o = find_owner(ik, nk, kunit, igl, ngwl, ionode, root_in_pool, intra_comm,
                                    inter_comm, parent_comm);
  // One band of the global vector at a time; positions no plane wave supplies stay zero.
  std::vector<cplx> wtmp(static_cast<std::size_t>(std::max(o.igwx, 1)), cplx(0.0, 0.0));
  // The vector has at least one element so that data() is valid, while the view has length zero
  // when there are no plane waves.
  const fview<cplx, 1> w(wtmp.data(), static_cast<long>(o.igwx > 0 ? o.igwx : 0));

  // A failed open goes to the toolkit's own error handler, which stops the run.
  if (ionode) {
    strata_open_write(iuni, trim_trailing(filename),
                      {.binary = true, .root = std::string_view("WFC")});
    std::string attr;
    strata_write_attr(attr, "ngw", ngw, {.first = true});
    strata_write_attr(attr, "igwx", o.igwx);
    strata_write_attr(attr, "gamma_only", gamma_only);
    strata_write_attr(attr, "nbnd", nbnd);
    strata_write_attr(attr, "ik", ik);
    strata_write_attr(attr, "nk", nk);
    strata_write_attr(attr, "ispin", ispin);
    strata_write_attr(attr, "nspin", nspin);
    strata_write_attr(attr, "scale_factor", scalef);
    strata_write_empty(iuni, "INFO", attr);
  }

  // The non-self-consistent Wannier run keeps a plain copy of the evc0 bands.
  constexpr int cp_wf_unit = 60;
  // Every process evaluates the same condition, but only the I/O process opens and writes the
  // copy.
  const bool cp_wf = cp_wf_copy && filename.find("evc0") != std::string_view::npos;
  if (cp_wf && ionode &&
      file_units::open(cp_wf_unit,
                       {.file = "cp_wf.dat", .status = "unknown", .form = "unformatted"}) != 0)
    errore("write_wfc", "cannot open cp_wf.dat", 1);

  // find_owner checks igl against ngwl only in the pool that holds ik. Elsewhere the map may be
  // shorter, so the view is cut to what igl really has.
  const fview<const int, 1> map(igl.data(), std::min<long>(ngwl, igl.extent(1)));
  for (int j = 1; j <= nbnd; ++j) {
    const auto column = [&] {
      // With no local plane waves wf may have no rows, so element (1, j) is not addressed; the
      // plain data pointer goes with a length of zero.
      return fview<const cplx, 1>(ngwl > 0 ? &wf(1, j) : wf.data(), ngwl);
    };
    // There are three routes to the I/O process: one pool gathers directly over parent_comm,
    // several pools gather in the holding pool and then send across, and a single k point is
    // gathered in the I/O process's own pool.
    if (o.npool == 1) {
      mp_wave::mergewf(column(), w, ngwl, map, o.me_parent, o.nproc_parent, o.io_parent,
                       parent_comm);
    } else if (nk > 1) {
      if (o.holds_ik)
        mp_wave::mergewf(column(), w, ngwl, map, o.me_pool, o.nproc_pool, root_in_pool, intra_comm);
      // Moves the merged band from the pool root to the I/O process, with the band number as tag.
      // It is skipped when the two are the same process.
      if (o.source != o.io_parent)
        mp::mp_get(w, w, o.me_parent, o.io_parent, o.source, j, parent_comm);
    } else {
      // No transfer follows on this route, so the I/O process must be the process of rank
      // root_in_pool in its pool.
      if (o.my_pool == o.io_pool)
        mp_wave::mergewf(column(), w, ngwl, map, o.me_pool, o.nproc_pool, root_in_pool, intra_comm);
    }
    // Bands are written as soon as they are gathered, so memory holds one global band at a time
    // and the file order follows j.
    if (ionode) strata_write_dat(iuni, indexed("evc", j), fview<const cplx, 1>(w));
    if (cp_wf && ionode && file_units::write_items(cp_wf_unit, wtmp) != 0)
      errore("write_wfc", "cannot write cp_wf.dat", 1);
  }
  if (ionode) strata_close_write(iuni);
  if (cp_wf) {
    if (ionode) file_units::close(cp_wf_unit);
    listio::writel(6, "done writing evc0");
  }
}

void read_wfc(int iuni, int ik, int nk, int kunit, int& ispin, int& nspin, fview<cplx, 2> wf,
              int& ngw, int& nbnd, fview<const int, 1> igl, int ngwl, std::string_view filename,
              double& scalef, bool ionode, int root_in_pool, MPI_Comm intra_comm,
              MPI_Comm inter_comm, MPI_Comm parent_comm, bool already_open) {
  // Uses the caller's nk and kunit, not the file's, so ownership is settled before the file is
  // read.
  const kpoint_owner o = find_owner(ik, nk, kunit, igl, ngwl, ionode, root_in_pool, intra_comm,
                                    inter_comm, parent_comm);
  int ierr = 0;
  if (!already_open) {
    if (ionode) {
      strata_open_read(iuni, trim_trailing(filename), {.ierr = &ierr});
      ierr = released(ierr);
    }
    // All processes learn the open status before the first scan; otherwise those without the file
    // would wait in the broadcasts below.
    mp::mp_bcast(ierr, o.io_parent, parent_comm);
    errore("read_wfc ", "cannot open restart file for reading", ierr);
  }

  int info[7] = {0, 0, 0, 0, 0, 0, 0};  // ngw, nbnd, ik, nk, ispin, nspin, igwx of the file
  double scale = 0.0;
  if (ionode) {
    std::string attr;
    strata_scan_empty(iuni, "INFO", {.attr = &attr});
    strata_scan_attr(attr, "ngw", info[0]);
    strata_scan_attr(attr, "nbnd", info[1]);
    strata_scan_attr(attr, "ik", info[2]);
    strata_scan_attr(attr, "nk", info[3]);
    strata_scan_attr(attr, "ispin", info[4]);
    strata_scan_attr(attr, "nspin", info[5]);
    strata_scan_attr(attr, "igwx", info[6]);
    strata_scan_attr(attr, "scale_factor", scale);
  }
  // The coefficient count sizes the buffer: a file holds at most one per two of its bytes.
  std::string too_many;
  // The file size is known only where the file is open, so the test runs there and its message is
  // broadcast. An empty message means the count was accepted, and every process takes the same
  // decision before allocating.
  if (ionode) {
    const long long most = svxml_module::reading_file_size(iuni) / svxml_module::number_bytes;
    if (info[6] > most)
      too_many = "file " + svxml_module::reading_file(iuni) +
                 ": INFO igwx = " + std::to_string(info[6]) + " is more than the file can hold (" +
                 std::to_string(most) + ")";
  }
  for (int& v : info) mp::mp_bcast(v, o.io_parent, parent_comm);
  mp::mp_bcast(scale, o.io_parent, parent_comm);
  mp::mp_bcast(too_many, o.io_parent, parent_comm);
  if (!too_many.empty()) errore("read_wfc ", too_many, 1);
  ngw = info[0];
  nbnd = info[1];
  const int nk_file = info[3];
  ispin = info[4];
  nspin = info[5];
  const int igwx_file = info[6];
  scalef = scale;

  // The buffer must hold both the file's coefficients and every number the caller's map can ask
  // for. With igwx 100 in the file and 120 here, the length is 120 and places 101 to 120 stay
  // zero. The source and the I/O process share both counts, so their transfer lengths agree.
  const int length = std::max({o.igwx, igwx_file, 1});
  std::vector<cplx> wtmp(static_cast<std::size_t>(length), cplx(0.0, 0.0));
  const fview<cplx, 1> w(wtmp.data(), length);
  const fview<const int, 1> map(igl.data(), std::min<long>(ngwl, igl.extent(1)));
  // Bands in the file beyond the columns of wf are not read, though nbnd still returns the file's
  // count.
  const int bands = std::min<long>(nbnd, wf.extent(2));
  for (int j = 1; j <= bands; ++j) {
    if (ionode) {
      // The view passed to the scan has exactly the file's length, not the buffer's, and a file
      // without coefficients is not scanned for the band at all.
      if (igwx_file > 0)
        strata_scan_dat(iuni, indexed("evc", j), fview<cplx, 1>(wtmp.data(), igwx_file));
      std::fill(wtmp.begin() + std::max(igwx_file, 0), wtmp.end(), cplx(0.0, 0.0));
    }
    const auto column = [&] { return fview<cplx, 1>(ngwl > 0 ? &wf(1, j) : wf.data(), ngwl); };
    // Mirrors the routes of write_wfc in the opposite direction. The choice between the last two
    // uses the k point count from the file, which was broadcast, so all processes take the same
    // branch.
    if (o.npool == 1) {
      mp_wave::splitwf(column(), w, ngwl, map, o.me_parent, o.nproc_parent, o.io_parent,
                       parent_comm);
    } else if (nk_file > 1) {
      // The destination is now the source process and the sender the I/O process; this must
      // precede the split, which hands out what the pool root holds.
      if (o.source != o.io_parent)
        mp::mp_get(w, w, o.me_parent, o.source, o.io_parent, j, parent_comm);
      if (o.holds_ik)
        mp_wave::splitwf(column(), w, ngwl, map, o.me_pool, o.nproc_pool, root_in_pool, intra_comm);
    } else {
      if (o.my_pool == o.io_pool)
        mp_wave::splitwf(column(), w, ngwl, map, o.me_pool, o.nproc_pool, root_in_pool, intra_comm);
    }
  }
  // A file that was open on entry stays open for the caller.
  if (!already_open && ionode) strata_close_read(iuni);
}

void write_rho_xml(std::string_view base, fview<const double, 1> rho, int nr1, int nr2, int nr3,
                   int nr1x, int nr2x, std::span<const int> ipp, std::span<const int> npp,
                   bool ionode, MPI_Comm intra_comm, MPI_Comm inter_comm) {
  // read_rho_xml tries ".dat" before ".xml", so when both exist for one base name the binary file
  // is the one read back.
  const std::string name = std::string(trim_trailing(base)) + (density_binary ? ".dat" : ".xml");
  const int unit = find_free_unit();
  int ierr = 0;
  if (ionode) {
    strata_open_write(unit, name, {.binary = density_binary, .ierr = &ierr});
    if (ierr == 0) {
      strata_write_begin(unit, "CHARGE-DENSITY");
      std::string attr;
      strata_write_attr(attr, "nr1", nr1, {.first = true});
      strata_write_attr(attr, "nr2", nr2);
      strata_write_attr(attr, "nr3", nr3);
      strata_write_empty(unit, "INFO", attr);
    }
    ierr = released(ierr);
  }
  // Both groups' processes share the open status here, so none enters the gather when the file
  // could not be opened.
  errore("write_rho_xml", "cannot open " + name + " file for writing",
         status_of(ionode, ierr, intra_comm, inter_comm));

  const int me = mp::mp_rank(intra_comm), nproc = mp::mp_size(intra_comm);
  // Without a communicator between band groups there is one band group.
  const int my_group = inter_comm == MPI_COMM_NULL ? 0 : mp::mp_rank(inter_comm);
  // status_of serves as a broadcast of two plain numbers here: the band group of the I/O process
  // and its rank within that group, which is the target of the plane transfers.
  const int io_group = status_of(ionode, my_group, intra_comm, inter_comm);
  const int io_rank = status_of(ionode, me, intra_comm, inter_comm);

  std::vector<double> plane(static_cast<std::size_t>(std::max(nr1 * nr2, 1)), 0.0);
  const fview<double, 1> p(plane.data(), static_cast<long>(nr1) * nr2);
  // Other band groups skip the whole gather, so nothing inside this block may communicate over
  // inter_comm.
  if (my_group == io_group) {
    for (int k = 1; k <= nr3; ++k) {
      int owner = -1;
      // With ipp = 0, 3 and npp = 3, 2, plane 4 belongs to process 1, because 4 > 3 and 4 <= 5.
      // Every process of the group finds the same owner without communicating.
      for (int q = 0; q < nproc; ++q)
        if (k > ipp[q] && k <= ipp[q] + npp[q]) owner = q;
      if (owner < 0) errore("write_rho_xml", "plane without an owner", k);
      if (me == owner) {
        // Turns the global plane into a local offset: for the process with ipp = 3, plane 4 starts
        // at 0 and plane 5 at nr1x * nr2x.
        const long off = static_cast<long>(k - ipp[static_cast<std::size_t>(me)] - 1) * nr1x * nr2x;
        // Rows are nr1x apart in rho but nr1 apart in the file, so padding is dropped. With nr1 =
        // 4 and nr1x = 6, the first point of row 2 moves from offset 6 to 4.
        for (int j = 1; j <= nr2; ++j)
          for (int i = 1; i <= nr1; ++i)
            plane[static_cast<std::size_t>((i - 1) + (j - 1) * nr1)] =
                rho.data()[off + (i - 1) + static_cast<long>(j - 1) * nr1x];
      }
      // Only the owner and the I/O process hold plane k in the buffer afterwards, which is why the
      // write comes directly after this transfer.
      if (owner != io_rank) mp::mp_get(p, p, me, io_rank, owner, k, intra_comm);
      if (ionode) strata_write_dat(unit, indexed("z", k), fview<const double, 1>(p));
    }
  }
  if (ionode) {
    strata_write_end(unit, "CHARGE-DENSITY");
    strata_close_write(unit);
  }
}

void read_rho_xml(std::string_view base, int nr1, int nr2, int nr3, int nr1x, int nr2x,
                  std::span<const int> ipp, std::span<const int> npp, fview<double, 1> rho) {
  const bool ionode = io_roles.image_io;
  const int io_rank = io_roles.image_io_rank;
  const MPI_Comm image = mp_images::image_comm;
  const std::string trimmed(trim_trailing(base));
  std::string name = trimmed + ".dat";
  // This is the collective test, so every process agrees on the name; the process that opens the
  // file must not be the only one to call it.
  if (!check_file_exst(name)) {
    name = trimmed + ".xml";
    if (!check_file_exst(name)) errore("read_rho_xml", "searching for " + name, 10);
  }
  const int unit = find_free_unit();
  int ierr = 0;
  if (ionode) {
    strata_open_read(unit, name, {.ierr = &ierr});
    ierr = released(ierr);
  }
  mp::mp_bcast(ierr, io_rank, image);
  errore("read_rho_xml", "cannot open " + name + " file for reading", ierr);

  int mismatch = 0;
  if (ionode) {
    strata_scan_begin(unit, "CHARGE-DENSITY");
    std::string attr;
    strata_scan_empty(unit, "INFO", {.attr = &attr});
    int n1 = 0, n2 = 0, n3 = 0;
    strata_scan_attr(attr, "nr1", n1);
    strata_scan_attr(attr, "nr2", n2);
    strata_scan_attr(attr, "nr3", n3);
    mismatch = (n1 != nr1 || n2 != nr2 || n3 != nr3) ? 1 : 0;
    // On a mismatch the element and the file are closed before the fatal error, which is raised
    // only after all processes have the result.
    if (mismatch) {
      strata_scan_end(unit, "CHARGE-DENSITY");
      strata_close_read(unit);
    }
  }
  mp::mp_bcast(mismatch, io_rank, image);
  errore("read_rho_xml", "dimensions do not match", mismatch);

  // The rank in the band group picks the entries of ipp and npp, while the planes themselves are
  // broadcast over the whole image, so each band group gets its own copy.
  const int me = mp::mp_rank(mp_bands::bgrp_comm);
  std::vector<double> plane(static_cast<std::size_t>(std::max(nr1 * nr2, 1)), 0.0);
  const fview<double, 1> p(plane.data(), static_cast<long>(nr1) * nr2);
  const int first = ipp[static_cast<std::size_t>(me)] + 1;
  const int last = ipp[static_cast<std::size_t>(me)] + npp[static_cast<std::size_t>(me)];
  // Every process takes part in all nr3 broadcasts, even for planes it does not keep; leaving the
  // loop early would break the collective order.
  for (int k = 1; k <= nr3; ++k) {
    if (ionode) strata_scan_dat(unit, indexed("z", k), p);
    mp::mp_bcast(p, io_rank, image);
    // A process with npp = 0 has last = first - 1 and stores nothing. Padding points beyond nr1
    // and nr2 in rho are left as they were.
    if (k >= first && k <= last) {
      const long off = static_cast<long>(k - first) * nr1x * nr2x;
      for (int j = 1; j <= nr2; ++j)
        for (int i = 1; i <= nr1; ++i)
          rho.data()[off + (i - 1) + static_cast<long>(j - 1) * nr1x] =
              plane[static_cast<std::size_t>((i - 1) + (j - 1) * nr1)];
    }
  }
  if (ionode) {
    strata_scan_end(unit, "CHARGE-DENSITY");
    strata_close_read(unit);
  }
}

}  // namespace sorvane::xml_io_base
