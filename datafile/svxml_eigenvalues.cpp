/*
 * Writes and reads band energies and occupations, one K-POINT element per k point inside
 * EIGENVALUES. Both section writers send their records through svxml_write_eig, which either opens
 * a file for the record or adds it to an element already open on the unit. The tarvel pair divides
 * weights by the k-point weight when writing and returns them still divided. The swirl pair also
 * keeps undivided occupations in the section itself, and its reader turns to the linked records
 * only when those are absent. Element names and link names must agree between writer and reader.
 */
#include "datafile/svxml_eigenvalues.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "datafile/svxml_checks.hpp"
#include "datafile/svxml_module.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_link.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::svxml_module {

namespace {

std::string indexed(std::string_view stem, int i) {
  return std::string(stem) + std::string(trim_trailing(strata_index(i)));
}

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// DATA_EIG.ik followed by the channel's tag.
std::string kpoint_suffix(int ik, std::string_view tag) {
  return indexed("DATA_EIG", ik) + std::string(tag);
}

// Called twice per record with different bases: "." for the link stored in the data file, dirname
// for the file actually written. The other arguments must match, or the link points to a file that
// was not written.
std::string record_path(std::string_view base, std::string_view name, int ik,
                        std::optional<bool> dir) {
  return svxml_wfc_filename(base, name, ik, {.extension = std::string_view("xml"), .dir = dir});
}

// Band weights of column j over its k-point weight (undivided at weight 0).
void per_band(fview<const double, 2> wg, fview<const double, 1> wk, int j, int nbnd,
              std::vector<double>& w) {
  // A weight of 2 and a stored 1.0 give 0.5. w is overwritten from its start and must already hold
  // nbnd entries.
  const double weight = wk(j);
  for (int ib = 1; ib <= nbnd; ++ib)
    w[static_cast<std::size_t>(ib - 1)] = weight != 0.0 ? wg(ib, j) / weight : wg(ib, j);
}

}  // namespace

void svxml_write_eig(int unit, std::string_view filename, int nbnd, fview<const double, 1> eig,
                     std::string_view energy_units, const svxml_write_eig_options& opt) {
  // An unset flag counts as true. Only a unit opened here is closed here; with false, the caller
  // owns the unit and the element around the record.
  const bool own_file = !opt.lkpoint_dir || *opt.lkpoint_dir;
  if (own_file) strata_open_write(unit, trimmed(filename));
  std::string attr;
  strata_write_attr(attr, "nbnd", nbnd, {.first = true});
  if (opt.ik) strata_write_attr(attr, "ik", *opt.ik);
  if (opt.ispin) strata_write_attr(attr, "ispin", *opt.ispin);
  strata_write_empty(unit, "INFO", attr);
  // The attribute text is reused, and first starts it over so that nbnd, ik and ispin stay with
  // INFO.
  strata_write_attr(attr, "UNITS", trimmed(energy_units), {.first = true});
  strata_write_empty(unit, "UNITS_FOR_ENERGIES", attr);
  // The extent of eig decides how many values are written; nbnd goes only into INFO, so callers
  // pass a view of exactly nbnd entries.
  strata_write_dat(unit, "EIGENVALUES", eig);
  if (opt.occ.data()) strata_write_dat(unit, "OCCUPATIONS", opt.occ);
  if (own_file) strata_close_write(unit);
}

void svxml_write_bands_tarvel(int nbnd, int nks, int nspin, fview<const double, 2> xk,
                              fview<const double, 1> wk, fview<const double, 2> wg,
                              fview<const double, 2> et, std::string_view energy_units,
                              bool lkpoint_dir, int iuni, std::string_view dirname) {
  const int u = write_unit;
  const std::string units = trimmed(energy_units);
  std::vector<double> w(static_cast<std::size_t>(std::max(nbnd, 1)));
  strata_write_begin(u, "EIGENVALUES");
  for (int ik = 1; ik <= nks; ++ik) {
    const std::string kpoint = indexed("K-POINT", ik);
    strata_write_begin(u, kpoint);
    strata_write_dat(u, "K-POINT_COORDS", fview<const double, 1>(&xk(1, ik), 3), {.columns = 3});
    strata_write_dat(u, "WEIGHT", wk(ik));
    // One record to write: j is its column in et, wg and wk; link and name serve records in files
    // of their own, element serves the companion file.
    struct channel {
      int j;
      const char* link;
      const char* name;
      std::string element;
      std::optional<int> ispin;
    };
    std::vector<channel> channels;
    // With nks = 4, k point 2 takes spin up from column 2 and spin down from column 6. Coordinates
    // and weight are written once, from the spin-up column.
    if (nspin == 2) {
      channels.push_back({ik, "DATAFILE.1", "eigenval1", kpoint_suffix(ik, "_SPIN_UP"), 1});
      channels.push_back({ik + nks, "DATAFILE.2", "eigenval2", kpoint_suffix(ik, "_SPIN_DW"), 2});
    } else {
      channels.push_back({ik, "DATAFILE", "eigenval", indexed("DATA_EIG", ik), std::nullopt});
    }
    for (const channel& c : channels) {
      per_band(wg, wk, c.j, nbnd, w);
      // The views point into et and the shared buffer w, which the next channel overwrites, so the
      // record has to be written within this pass.
      const fview<const double, 1> eig(&et(1, c.j), nbnd), occ(w.data(), nbnd);
      if (lkpoint_dir) {
        // The section stays open on u while the record is opened and closed on iuni, so the two
        // units must differ.
        strata_link(u, c.link, record_path(".", c.name, ik, lkpoint_dir));
        svxml_write_eig(iuni, record_path(dirname, c.name, ik, lkpoint_dir), nbnd, eig, units,
                        {.occ = occ, .ik = ik, .ispin = c.ispin});
      } else {
        // svxml_write_eig opens nothing when its flag is false, so the element that names the k
        // point and channel is begun and ended around it.
        strata_write_begin(iuni, c.element);
        svxml_write_eig(iuni, "", nbnd, eig, units,
                        {.occ = occ, .ik = ik, .ispin = c.ispin, .lkpoint_dir = false});
        strata_write_end(iuni, c.element);
      }
    }
    strata_write_end(u, kpoint);
  }
  strata_write_end(u, "EIGENVALUES");
}

void svxml_read_bands_tarvel(int nks, int nbnd, int nkstot, bool lsda, bool lkpoint_dir,
                             std::string_view filename, const svxml_bands_tarvel_out& out_in,
                             int& ierr) {
  svxml_bands_tarvel_out out = out_in;  // views written through
  const int u = read_unit;
  ierr = 0;
  // Results gather in local arrays and reach the caller only after every status is known to be 0.
  // Each extent is at least 1, so the arrays have storage even for zero counts.
  farray<double, 2> et(std::max(nbnd, 1), std::max(nkstot, 1)), wg(et.extent(1), et.extent(2));
  std::vector<int> isk(static_cast<std::size_t>(std::max(nkstot, 1)), 1);
  int iuni = 0;
  if (!lkpoint_dir) {
    strata_free_unit(iuni);
    strata_open_read(iuni, trimmed(filename), {.ierr = &ierr});
    if (ierr != 0) return;
  }
  strata_scan_begin(u, "EIGENVALUES", {.ierr = &ierr});
  if (ierr != 0) {
    // The companion file was opened before the section was entered, so this early return has to
    // close it too.
    if (!lkpoint_dir) strata_close_read(iuni);
    return;
  }
  const auto read_record = [&](int j, const char* link, const std::string& element) {
    // With k-point directories the record is reached through its link inside the open K-POINT on
    // u; otherwise it is looked up by its full element name in the companion file.
    const int unit = lkpoint_dir ? u : iuni;
    const std::string name = lkpoint_dir ? std::string(link) : element;
    bool found = false;
    strata_scan_begin(unit, name, {.found = &found});
    if (!found) return;
    strata_scan_dat(unit, "EIGENVALUES", fview<double, 1>(&et(1, j), nbnd));
    strata_scan_dat(unit, "OCCUPATIONS", fview<double, 1>(&wg(1, j), nbnd));
    // Checked while the record is open, so that the message names its file. The energies set
    // the windows and point counts of the density-of-states tools; the occupations are read as
    // they stand.
    const std::size_t n = static_cast<std::size_t>(std::max(nbnd, 0));
    check_finite("svxml_read_bands", unit, "EIGENVALUES", std::span<const double>(&et(1, j), n));
    strata_scan_end(unit, name);
  };
  for (int ik = 1; ik <= nks; ++ik) {
    const std::string kpoint = indexed("K-POINT", ik);
    strata_scan_begin(u, kpoint);
    if (lsda) {
      // The channel is set before the record is looked up, so it is right even when the record is
      // missing. With nks = 4, columns 1 to 4 get 1 and 5 to 8 get 2, which needs nkstot of at
      // least 2 nks.
      isk[static_cast<std::size_t>(ik - 1)] = 1;
      read_record(ik, "DATAFILE.1", kpoint_suffix(ik, "_SPIN_UP"));
      isk[static_cast<std::size_t>(ik + nks - 1)] = 2;
      read_record(ik + nks, "DATAFILE.2", kpoint_suffix(ik, "_SPIN_DW"));
    } else {
      isk[static_cast<std::size_t>(ik - 1)] = 1;
      read_record(ik, "DATAFILE", indexed("DATA_EIG", ik));
    }
    strata_scan_end(u, kpoint);
  }
  strata_scan_end(u, "EIGENVALUES", {.ierr = &ierr});
  // Closing reports into its own variable, so a successful close cannot hide a failure from
  // leaving EIGENVALUES; the earlier status wins.
  int ierr_close = 0;
  if (!lkpoint_dir) strata_close_read(iuni, {.ierr = &ierr_close});
  if (ierr == 0) ierr = ierr_close;
  if (ierr != 0) return;
  // The caller's views may start at any lower bound; copying starts from lbound, and views without
  // storage are skipped.
  if (out.isk.data())
    for (int ik = 1; ik <= nkstot; ++ik)
      out.isk(out.isk.lbound(1) + ik - 1) = isk[static_cast<std::size_t>(ik - 1)];
  for (auto [dst, src] :
       {std::pair<fview<double, 2>, const farray<double, 2>*>{out.et, &et}, {out.wg, &wg}})
    if (dst.data())
      for (int ik = 1; ik <= nkstot; ++ik)
        std::copy_n(&(*src)(1, ik), nbnd, &dst(dst.lbound(1), dst.lbound(2) + ik - 1));
}

void svxml_write_bands_swirl(int nbnd, int nks, int nspin, fview<const int, 1> iupdwn,
                             fview<const int, 1> nupdwn, fview<const double, 2> xk,
                             fview<const double, 1> wk, fview<const double, 2> et, bool lkpoint_dir,
                             fview<const double, 1> f, fview<const double, 1> fm,
                             std::string_view energy_units, std::string_view /*unused*/, int iuni,
                             std::string_view dirname) {
  const int u = write_unit;
  // This is the module's shared attribute string, not a local one; whatever it held is replaced at
  // each k point.
  std::string& attr = write_attributes;
  strata_write_begin(u, "EIGENVALUES");
  for (int ik = 1; ik <= nks; ++ik) {
    const std::string kpoint = indexed("K-POINT", ik);
    strata_write_begin(u, kpoint);
    strata_write_attr(attr, "UNITS", std::string_view("2 pi / a"), {.first = true});
    strata_write_dat(u, "K-POINT_COORDS", fview<const double, 1>(&xk(1, ik), 3), {.attr = attr});
    strata_write_dat(u, "WEIGHT", wk(ik));
    std::vector<double> w(static_cast<std::size_t>(std::max(nbnd, 1)));
    for (int iss = 1; iss <= nspin; ++iss) {
      // Clears the previous channel's values: with nbnd 5 and 3 states in this channel, the last
      // two bands are recorded with occupation 0.
      std::fill(w.begin(), w.end(), 0.0);
      const int first = iupdwn(iss), n = nupdwn(iss);
      if (lkpoint_dir) {
        const char* link = nspin != 2 ? "DATAFILE" : (iss == 1 ? "DATAFILE.1" : "DATAFILE.2");
        const char* name = nspin != 2 ? "eigenval" : (iss == 1 ? "eigenval1" : "eigenval2");
        strata_link(u, link, record_path(".", name, ik, std::nullopt));
        // The record holds occupations per unit of k-point weight; the reader's fallback
        // multiplies by WEIGHT to undo this.
        for (int j = 1; j <= n && j <= nbnd; ++j)
          w[static_cast<std::size_t>(j - 1)] = f(first + j - 1) / wk(ik);
        // Energies are taken by channel, column iss, and not by k point.
        svxml_write_eig(iuni, record_path(dirname, name, ik, std::nullopt), nbnd,
                        fview<const double, 1>(&et(1, iss), nbnd), energy_units,
                        {.occ = fview<const double, 1>(w.data(), nbnd), .ik = ik, .ispin = iss});
      }
      // Written with or without record files, undivided and with exactly n values; the reader
      // looks for these first.
      strata_write_dat(u, indexed("OCC0", iss), fview<const double, 1>(&f(first), n));
      strata_write_dat(u, indexed("OCCM", iss), fview<const double, 1>(&fm(first), n));
    }
    strata_write_end(u, kpoint);
  }
  strata_write_end(u, "EIGENVALUES");
}

void svxml_read_bands_swirl(int nks, int nbnd, int nudx, int nspin, fview<const int, 1> iupdwn,
                            fview<const int, 1> nupdwn, fview<double, 1> f, fview<double, 1> fm,
                            int& ierr) {
  const int u = read_unit;
  ierr = 0;
  strata_scan_begin(u, "EIGENVALUES", {.ierr = &ierr});
  if (ierr != 0) return;
  for (int ik = 1; ik <= nks; ++ik) {
    const std::string kpoint = indexed("K-POINT", ik);
    strata_scan_begin(u, kpoint);
    double weight = 0.0;
    strata_scan_dat(u, "WEIGHT", weight);
    for (int iss = 1; iss <= nspin; ++iss) {
      // Holds either n values from OCC0 and OCCM or nbnd from a record, so n must not exceed the
      // larger of nbnd and nudx. The zeros stand for states past nbnd when a record is the source.
      std::vector<double> tmp(static_cast<std::size_t>(std::max({nbnd, nudx, 1})), 0.0);
      const int first = iupdwn(iss), n = nupdwn(iss);
      bool found = false;
      strata_scan_dat(u, indexed("OCC0", iss), fview<double, 1>(tmp.data(), n), {.found = &found});
      // The layout is decided anew for each channel by whether OCC0.iss is there.
      if (found) {
        std::copy_n(tmp.begin(), n, &f(first));
        // tmp is used again here, which is why the current occupations are copied to f first.
        strata_scan_dat(u, indexed("OCCM", iss), fview<double, 1>(tmp.data(), n),
                        {.found = &found});
        if (!found) {
          ierr = 1;
          return;
        }
        std::copy_n(tmp.begin(), n, &fm(first));
      } else {
        // Files of the older layout keep the occupations only in the records.
        const std::string link = nspin == 1 ? std::string("DATAFILE") : indexed("DATAFILE", iss);
        strata_scan_begin(u, link, {.found = &found});
        if (!found) {
          ierr = 1;
          return;
        }
        strata_scan_dat(u, "OCCUPATIONS", fview<double, 1>(tmp.data(), nbnd));
        strata_scan_end(u, link);
        for (int j = 1; j <= n; ++j) {
          // A record holds one set of occupations, so f and fm become equal: a stored 1.0 with
          // weight 2 gives 2.0 in both.
          f(first + j - 1) = tmp[static_cast<std::size_t>(j - 1)] * weight;
          fm(first + j - 1) = tmp[static_cast<std::size_t>(j - 1)] * weight;
        }
      }
    }
    // Checked at every k point, so a failure here is not overwritten by the status of a later
    // step.
    strata_scan_end(u, kpoint, {.ierr = &ierr});
    if (ierr != 0) return;
  }
  strata_scan_end(u, "EIGENVALUES", {.ierr = &ierr});
}

}  // namespace sorvane::svxml_module
