/*
 * Writes and reads four sections of a data file: magnetization setup, exchange-correlation, ESM
 * and exact exchange. Writer and reader come in pairs that must agree on tag names and on the
 * condition under which a tag exists, because a reader derives from values already scanned which
 * tags to look for next. Writers emit to the shared write_unit and stop through errore when a
 * block lacks its variables. Readers scan read_unit mostly into locals, check the end of the
 * section, and then hand results to the outputs the caller supplied. Problems with the file come
 * back in ierr, while caller arrays that are too small go to errore.
 */
#include "datafile/svxml_xc.hpp"

#include <algorithm>
#include <fstream>
#include <vector>

#include "datafile/svxml_module.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::svxml_module {

namespace {

// Writer and reader both build the per-species tag here, so the names match. Trailing blanks of
// the index text are dropped because they would become part of the tag.
std::string indexed(std::string_view stem, int i) {
  return std::string(stem) + std::string(trim_trailing(strata_index(i)));
}

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// Copies a text file line by line without trailing blanks; false when either side cannot be
// opened or the destination cannot be written completely.
bool copy_text_file(const std::string& source, const std::string& dest) {
  // The source is opened before the destination: opening with trunc empties an existing file, so a
  // missing source must fail first and leave the old copy intact.
  std::ifstream in(source);
  if (!in) return false;
  std::ofstream out(dest, std::ios::trunc);
  if (!out) return false;
  // Each line is ended with a newline, so a source whose last line has none gains one in the copy.
  for (std::string line; std::getline(in, line);) out << trim_trailing(line) << '\n';
  // Flushing first pushes buffered text out, so a write error at the very end shows in the stream
  // state tested next. Reaching the end of the input sets eof and fail but not bad, hence the test
  // on bad alone.
  out.flush();
  return static_cast<bool>(out) && !in.bad();
}

// The first n entries of a per-species array.
template <class T>
fview<const T, 1> first_n(fview<const T, 1> v, long n) {
  if (static_cast<long>(v.size()) < n) errore("write_xc", "Hubbard array shorter than nsp", 1);
  // A view on the caller's storage, nothing is copied. Arrays may be longer than nsp: with 10
  // entries and nsp = 2 only the first two are written.
  return {v.data(), n};
}

}  // namespace

// The value of i_cons decides which constraint tags exist: 1 or 2 gives three numbers inside each
// species, 3 one vector for the whole system, 4 a field vector, and other values none. The reader
// branches on the same values, so a new kind has to be added on both sides.
void svxml_write_magnetization(const svxml_magnetization_values& in) {
  const int u = write_unit;
  std::string& attr = write_attributes;
  strata_write_begin(u, "MAGNETIZATION_INIT");
  strata_write_dat(u, "CONSTRAINT_MAG", in.i_cons);
  strata_write_dat(u, "NUMBER_OF_SPECIES", in.nsp);
  for (int i = 1; i <= in.nsp; ++i) {
    const std::string specie = indexed("SPECIE", i);
    strata_write_begin(u, specie);
    strata_write_dat(u, "STARTING_MAGNETIZATION", in.starting_magnetization(i));
    strata_write_dat(u, "ANGLE1", in.angle1(i));
    strata_write_dat(u, "ANGLE2", in.angle2(i));
    if (in.i_cons == 1 || in.i_cons == 2) {
      // The spelling CONSTRANT_ is part of the file format. The reader looks for exactly these
      // names, so changing it on one side loses the values.
      strata_write_dat(u, "CONSTRANT_1", in.mcons(1, i));
      strata_write_dat(u, "CONSTRANT_2", in.mcons(2, i));
      strata_write_dat(u, "CONSTRANT_3", in.mcons(3, i));
    }
    strata_write_end(u, specie);
  }
  if (in.i_cons == 3) {
    // The single vector sits in the first column of mcons, so that column must exist whatever the
    // number of species.
    strata_write_dat(u, "FIXED_MAGNETIZATION_1", in.mcons(1, 1));
    strata_write_dat(u, "FIXED_MAGNETIZATION_2", in.mcons(2, 1));
    strata_write_dat(u, "FIXED_MAGNETIZATION_3", in.mcons(3, 1));
  } else if (in.i_cons == 4) {
    strata_write_dat(u, "MAGNETIC_FIELD_1", in.bfield(1));
    strata_write_dat(u, "MAGNETIC_FIELD_2", in.bfield(2));
    strata_write_dat(u, "MAGNETIC_FIELD_3", in.bfield(3));
  }
  strata_write_dat(u, "TWO_FERMI_ENERGIES", in.two_fermi_energies);
  if (in.two_fermi_energies) {
    // The unit travels as an attribute of an otherwise empty element, put together in the shared
    // write_attributes string and written ahead of the energies.
    strata_write_attr(attr, "UNITS", trimmed(in.energy_units), {.first = true});
    strata_write_empty(u, "UNITS_FOR_ENERGIES", attr);
    // Taken from the third component of the first mcons column, so mcons needs storage whenever
    // two_fermi_energies is set, even with i_cons = 0.
    strata_write_dat(u, "FIXED_MAGNETIZATION", in.mcons(3, 1));
    strata_write_dat(u, "ELECTRONS_UP", in.nelup);
    strata_write_dat(u, "ELECTRONS_DOWN", in.neldw);
    strata_write_dat(u, "FERMI_ENERGY_UP", in.ef_up);
    strata_write_dat(u, "FERMI_ENERGY_DOWN", in.ef_dw);
  }
  if (in.i_cons > 0) strata_write_dat(u, "LAMBDA", in.lambda);
  strata_write_end(u, "MAGNETIZATION_INIT");
}

// Species data are collected in local arrays sized from the file and copied out near the end.
// Constraint and field vectors go to the caller as soon as they are scanned, so they may already
// have changed when the units block returns with an error.
void svxml_read_magnetization(const svxml_magnetization_out& out, int& ierr) {
  const int u = read_unit;
  std::string& attr = read_attributes;
  ierr = 0;
  bool found = false;
  strata_scan_begin(u, "MAGNETIZATION_INIT", {.found = &found, .ierr = &ierr});
  if (!found) {
    // A caller that passes found can treat the section as optional: the flag is cleared and ierr
    // keeps what the scan gave. Without the flag, absence itself becomes an error.
    if (out.found)
      *out.found = false;
    else
      ierr = 1;
    return;
  }
  int i_cons = 0, nsp = 0;
  strata_scan_dat(u, "CONSTRAINT_MAG", i_cons);
  strata_scan_dat(u, "NUMBER_OF_SPECIES", nsp);
  // A negative species count would make the vector sizes invalid, so sizes use zero instead. The
  // count handed back through out.nsp is still the one in the file.
  const int n = std::max(nsp, 0);
  std::vector<double> start(n), a1(n), a2(n);
  farray<double, 2> cons(3, n);
  for (int i = 1; i <= nsp; ++i) {
    const std::string specie = indexed("SPECIE", i);
    strata_scan_begin(u, specie);
    strata_scan_dat(u, "STARTING_MAGNETIZATION", start[i - 1]);
    strata_scan_dat(u, "ANGLE1", a1[i - 1]);
    strata_scan_dat(u, "ANGLE2", a2[i - 1]);
    if (i_cons == 1 || i_cons == 2) {
      strata_scan_dat(u, "CONSTRANT_1", cons(1, i));
      strata_scan_dat(u, "CONSTRANT_2", cons(2, i));
      strata_scan_dat(u, "CONSTRANT_3", cons(3, i));
    }
    strata_scan_end(u, specie);
  }
  fview<double, 2> mcons = out.mcons;
  fview<double, 1> bfield = out.bfield;
  // Without caller storage for mcons the per-species constraints are scanned and dropped. The size
  // test counts elements rather than the shape: two species need at least six.
  if ((i_cons == 1 || i_cons == 2) && mcons.data()) {
    if (static_cast<long>(mcons.size()) < 3L * n)
      errore("read_magnetization", "constraint array smaller than the species of the file", 1);
    std::copy_n(cons.data(), 3 * n, mcons.data());
  } else if (i_cons == 3) {
    // The vector is scanned even when the caller gave no array; only the copy depends on it. It
    // fills the first three elements of mcons, which is the first column the writer took it from.
    double v[3];
    strata_scan_dat(u, "FIXED_MAGNETIZATION_1", v[0]);
    strata_scan_dat(u, "FIXED_MAGNETIZATION_2", v[1]);
    strata_scan_dat(u, "FIXED_MAGNETIZATION_3", v[2]);
    if (mcons.data()) std::copy_n(v, 3, mcons.data());
  } else if (i_cons == 4) {
    double v[3];
    strata_scan_dat(u, "MAGNETIC_FIELD_1", v[0]);
    strata_scan_dat(u, "MAGNETIC_FIELD_2", v[1]);
    strata_scan_dat(u, "MAGNETIC_FIELD_3", v[2]);
    if (bfield.data()) std::copy_n(v, 3, bfield.data());
  }
  bool two = false;
  strata_scan_dat(u, "TWO_FERMI_ENERGIES", two, {.found = &found});
  // Absence of the tag means a single Fermi energy. Resetting the flag keeps the result
  // independent of what the scan left in it.
  if (!found) two = false;
  if (two) {
    strata_scan_empty(u, "UNITS_FOR_ENERGIES", {.attr = &attr, .ierr = &ierr});
    if (ierr != 0) return;
    std::string units;
    strata_scan_attr(attr, "UNITS", units, {.ierr = &ierr});
    if (ierr != 0) return;
    double fixed = 0, values[4];
    strata_scan_dat(u, "FIXED_MAGNETIZATION", fixed);
    // Element 2 counted from zero is mcons(3, 1), the entry the writer used. It replaces a value
    // stored there by the constraint branches above.
    if (mcons.data()) mcons.data()[2] = fixed;
    strata_scan_dat(u, "ELECTRONS_UP", values[0]);
    strata_scan_dat(u, "ELECTRONS_DOWN", values[1]);
    strata_scan_dat(u, "FERMI_ENERGY_UP", values[2]);
    strata_scan_dat(u, "FERMI_ENERGY_DOWN", values[3]);
    // These five outputs are set only when the file has two Fermi energies; otherwise the caller's
    // values stay as they were.
    if (out.energy_units) *out.energy_units = trimmed(units);
    if (out.nelup) *out.nelup = values[0];
    if (out.neldw) *out.neldw = values[1];
    if (out.ef_up) *out.ef_up = values[2];
    if (out.ef_dw) *out.ef_dw = values[3];
  }
  double lambda = 0;
  // LAMBDA exists only for a positive i_cons. Otherwise the caller receives 0, not its previous
  // value.
  if (i_cons > 0) strata_scan_dat(u, "LAMBDA", lambda);
  strata_scan_end(u, "MAGNETIZATION_INIT");
  if (out.nsp) *out.nsp = nsp;
  if (out.two_fermi_energies) *out.two_fermi_energies = two;
  if (out.i_cons) *out.i_cons = i_cons;
  if (out.lambda) *out.lambda = lambda;
  const std::pair<fview<double, 1>, const std::vector<double>*> per_species[] = {
      {out.starting_magnetization, &start}, {out.angle1, &a1}, {out.angle2, &a2}};
  for (const auto& [dst, src] : per_species) {
    if (!dst.data()) continue;
    if (static_cast<long>(dst.size()) < n)
      errore("read_magnetization", "per-species array smaller than the species of the file", 1);
    // Copies the view, not the numbers, so the write below still lands in the caller's array.
    fview<double, 1> d = dst;
    std::copy_n(src->begin(), n, d.data());
  }
  if (out.found) *out.found = true;
}

// Blocks are written only when switched on, and the reader takes a missing tag or subsection as
// off. Required variables are checked before a block is written, but after the section has been
// opened.
void svxml_write_xc(const svxml_xc_in& in) {
  const int u = write_unit;
  strata_write_begin(u, "EXCHANGE_CORRELATION");
  strata_write_dat(u, "DFT", in.dft);
  if (in.lda_plus_u) {
    // nsp is needed only here: without LDA+U neither the species count nor any Hubbard tag goes
    // into this section.
    if (!in.hubbard_lmax || !in.hubbard_l.data() || !in.hubbard_u.data() || !in.nsp)
      errore("write_xc", " variables for LDA+U not present", 1);
    const int nsp = *in.nsp;
    strata_write_dat(u, "LDA_PLUS_U_CALCULATION", true);
    strata_write_dat(u, "NUMBER_OF_SPECIES", nsp);
    strata_write_dat(u, "HUBBARD_LMAX", *in.hubbard_lmax);
    strata_write_dat(u, "HUBBARD_L", first_n(in.hubbard_l, nsp));
    strata_write_dat(u, "HUBBARD_U", first_n(in.hubbard_u, nsp));
    // The kind and the projection are written as a pair. A projection given without a kind is
    // ignored.
    if (in.lda_plus_u_kind) {
      if (!in.u_projection) errore("write_xc", " variables for LDA+U not present", 1);
      strata_write_dat(u, "LDA_PLUS_U_KIND", *in.lda_plus_u_kind);
      strata_write_dat(u, "U_PROJECTION_TYPE", std::string_view(trimmed(*in.u_projection)));
    }
    // The array is written as a 3 by nsp block from the start of its storage, so it must hold
    // three values per species: nsp = 2 uses the first six.
    if (in.hubbard_j.data() && static_cast<long>(in.hubbard_j.size()) < 3L * nsp)
      errore("write_xc", "Hubbard array shorter than nsp", 1);
    if (in.hubbard_j.data())
      strata_write_dat(u, "HUBBARD_J", fview<const double, 2>(in.hubbard_j.data(), 3, nsp),
                       {.columns = 3});
    if (in.hubbard_j0.data()) strata_write_dat(u, "HUBBARD_J0", first_n(in.hubbard_j0, nsp));
    if (in.hubbard_alpha.data())
      strata_write_dat(u, "HUBBARD_ALPHA", first_n(in.hubbard_alpha, nsp));
    if (in.hubbard_beta.data()) strata_write_dat(u, "HUBBARD_BETA", first_n(in.hubbard_beta, nsp));
  }
  // The index is recorded only when positive; the reader turns a missing tag into 0.
  if (in.inlc && *in.inlc > 0) {
    if (!in.vdw_table_name || !in.pseudo_dir || !in.dirname)
      errore("write_xc", " variable vdw_table_name not present", 1);
    strata_write_dat(u, "NON_LOCAL_DF", *in.inlc);
    strata_write_dat(u, "VDW_KERNEL_NAME", std::string_view(trimmed(*in.vdw_table_name)));
    std::string dir = trimmed(*in.pseudo_dir);
    // Adds the separator only where it is missing, so "pseudo" and "pseudo/" lead to the same
    // source path.
    if (dir.empty() || dir.back() != '/') dir += '/';
    // The source path is held in 256 characters: a longer one is cut there.
    const std::string source = trimmed(fixed_text(dir + std::string(*in.vdw_table_name), 256));
    const std::string dest = trimmed(*in.dirname) + "/" + trimmed(*in.vdw_table_name);
    // A table that cannot be copied is left out silently: the data file names it all the same.
    // Source and destination alike would truncate the table before reading it.
    if (source != dest) copy_text_file(source, dest);
  }
  if (in.llondon && *in.llondon) {
    if (!in.london_s6 || !in.london_rcut) errore("write_xc", " variables for DFT+D not present", 1);
    strata_write_begin(u, "DFT_D2");
    strata_write_dat(u, "SCALING_FACTOR", *in.london_s6);
    strata_write_dat(u, "CUTOFF_RADIUS", *in.london_rcut);
    strata_write_end(u, "DFT_D2");
  }
  // Written only when true, unlike ACFDT_IN_PW below, which is recorded with either value once it
  // is given.
  if (in.lxdm && *in.lxdm) strata_write_dat(u, "XDM", true);
  if (in.ts_vdw && *in.ts_vdw) {
    if (!in.ts_vdw_isolated) errore("write_xc", " variables for TS not present", 1);
    strata_write_begin(u, "TKATCHENKO-SCHEFFLER");
    strata_write_dat(u, "ISOLATED_SYSTEM", *in.ts_vdw_isolated);
    strata_write_end(u, "TKATCHENKO-SCHEFFLER");
  }
  if (in.llondon_acfdt) strata_write_dat(u, "ACFDT_IN_PW", *in.llondon_acfdt);
  strata_write_end(u, "EXCHANGE_CORRELATION");
}

// Everything is scanned into locals and the section end is checked before any output is set, so a
// return with ierr leaves the caller's variables alone. The two london values are the exception in
// storage: they are kept between calls.
void svxml_read_xc(const svxml_xc_out& out, int& ierr) {
  const int u = read_unit;
  ierr = 0;
  strata_scan_begin(u, "EXCHANGE_CORRELATION", {.ierr = &ierr});
  if (ierr != 0) return;
  std::string dft;
  strata_scan_dat(u, "DFT", dft, {.ierr = &ierr});
  if (ierr != 0) return;
  bool ldau = false, found = false;
  strata_scan_dat(u, "LDA_PLUS_U_CALCULATION", ldau, {.found = &found, .ierr = &ierr});
  if (ierr != 0) return;
  if (!found) ldau = false;
  int nsp = 0, lmax = 0, kind = 0;
  std::string projection = "atomic";
  std::vector<int> hl;
  std::vector<double> hu, hj0, halpha, hbeta;
  farray<double, 2> hj;
  if (ldau) {
    strata_scan_dat(u, "NUMBER_OF_SPECIES", nsp, {.ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_dat(u, "HUBBARD_LMAX", lmax, {.ierr = &ierr});
    if (ierr != 0) return;
    const int n = std::max(nsp, 0);
    hl.assign(n, 0);
    hu.assign(n, 0);
    strata_scan_dat(u, "HUBBARD_L", fview<int, 1>(hl.data(), n), {.ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_dat(u, "HUBBARD_U", fview<double, 1>(hu.data(), n), {.ierr = &ierr});
    if (ierr != 0) return;
    // Optional Hubbard tags are scanned only if the caller asked for them, so an unreadable one
    // does not fail a caller that has no use for it.
    if (out.lda_plus_u_kind) {
      strata_scan_dat(u, "LDA_PLUS_U_KIND", kind, {.found = &found, .ierr = &ierr});
      if (ierr != 0) return;
      if (!found) kind = 0;
    }
    if (out.u_projection) {
      strata_scan_dat(u, "U_PROJECTION_TYPE", projection, {.found = &found, .ierr = &ierr});
      if (ierr != 0) return;
      if (!found) projection = "atomic";
    }
    if (out.hubbard_j.data()) {
      hj.allocate(3, n);
      strata_scan_dat(u, "HUBBARD_J", hj, {.found = &found, .ierr = &ierr});
      if (ierr != 0) return;
      if (!found) hj = 0.0;
    }
    // Pairs each remaining tag with whether it is wanted and where it goes. A vector is sized only
    // if wanted, so the copying step has to test the same output views.
    const std::pair<const char*, std::pair<bool, std::vector<double>*>> rest[] = {
        {"HUBBARD_J0", {out.hubbard_j0.data() != nullptr, &hj0}},
        {"HUBBARD_ALPHA", {out.hubbard_alpha.data() != nullptr, &halpha}},
        {"HUBBARD_BETA", {out.hubbard_beta.data() != nullptr, &hbeta}}};
    for (const auto& [name, wanted] : rest) {
      if (!wanted.first) continue;
      wanted.second->assign(n, 0);
      strata_scan_dat(u, name, fview<double, 1>(wanted.second->data(), n),
                      {.found = &found, .ierr = &ierr});
      if (ierr != 0) return;
      if (!found) wanted.second->assign(n, 0);
    }
  }
  int inlc = 0;
  std::string kernel;
  strata_scan_dat(u, "NON_LOCAL_DF", inlc, {.found = &found});
  if (!found) inlc = 0;
  if (inlc > 0) strata_scan_dat(u, "VDW_KERNEL_NAME", kernel);
  bool acfdt = false;
  // Scanned ahead of DFT_D2 although the writer puts it last, so this relies on scans not being
  // tied to the order of tags in the file.
  strata_scan_dat(u, "ACFDT_IN_PW", acfdt, {.found = &found, .ierr = &ierr});
  if (ierr != 0) return;
  if (!found) acfdt = false;
  bool d2 = false;
  // The presence of the subsection is itself the switch: d2 becomes the llondon result, and
  // TKATCHENKO-SCHEFFLER below works the same way.
  strata_scan_begin(u, "DFT_D2", {.found = &d2, .ierr = &ierr});
  if (ierr != 0) return;
  if (d2) {
    // Scanned directly into the shared variables, so they change even if a later tag makes this
    // call fail, and they stay for the next file that has no DFT_D2.
    strata_scan_dat(u, "SCALING_FACTOR", london_s6_read);
    strata_scan_dat(u, "CUTOFF_RADIUS", london_rcut_read);
    strata_scan_end(u, "DFT_D2");
  }
  bool xdm = false;
  strata_scan_dat(u, "XDM", xdm, {.found = &found, .ierr = &ierr});
  if (ierr != 0) return;
  if (!found) xdm = false;
  bool ts = false, isolated = false;
  strata_scan_begin(u, "TKATCHENKO-SCHEFFLER", {.found = &ts, .ierr = &ierr});
  if (ierr != 0) return;
  if (ts) {
    strata_scan_dat(u, "ISOLATED_SYSTEM", isolated);
    strata_scan_end(u, "TKATCHENKO-SCHEFFLER");
  }
  strata_scan_end(u, "EXCHANGE_CORRELATION", {.ierr = &ierr});
  if (ierr != 0) return;

  if (out.dft) *out.dft = trimmed(dft);
  if (out.lda_plus_u) *out.lda_plus_u = ldau;
  // Without LDA+U the Hubbard outputs and nsp are left untouched, unlike the switches further
  // down, which receive their default values.
  if (ldau) {
    // The clamp matters because put takes an unsigned count: -1 would turn into a huge number of
    // elements.
    const int n = std::max(nsp, 0);
    if (out.nsp) *out.nsp = nsp;
    if (out.lda_plus_u_kind) *out.lda_plus_u_kind = kind;
    if (out.u_projection) *out.u_projection = trimmed(projection);
    if (out.hubbard_lmax) *out.hubbard_lmax = lmax;
    const auto put = [n](auto dst, const auto* src, std::size_t count) {
      // Outputs not given are skipped before the source is touched; for the optional arrays that
      // source was never sized.
      if (!dst.data()) return;
      if (dst.size() < count)
        errore("read_xc", "Hubbard array smaller than the species of the file", 1);
      std::copy_n(src, count, dst.data());
    };
    put(out.hubbard_l, hl.data(), n);
    put(out.hubbard_u, hu.data(), n);
    put(out.hubbard_j0, hj0.data(), n);
    put(out.hubbard_alpha, halpha.data(), n);
    put(out.hubbard_beta, hbeta.data(), n);
    put(out.hubbard_j, hj.data(), 3 * n);
  }
  if (out.inlc) *out.inlc = inlc;
  if (out.vdw_table_name) *out.vdw_table_name = trimmed(kernel);
  if (out.acfdt) *out.acfdt = acfdt;
  if (out.llondon) *out.llondon = d2;
  if (out.london_s6) *out.london_s6 = london_s6_read;
  if (out.london_rcut) *out.london_rcut = london_rcut_read;
  if (out.lxdm) *out.lxdm = xdm;
  if (out.ts_vdw) *out.ts_vdw = ts;
  if (out.ts_vdw_isolated) *out.ts_vdw_isolated = isolated;
}

// All five tags are written unconditionally, and the reader in turn treats a missing one as an
// error.
void svxml_write_esm(int esm_nfit, double esm_efield, double esm_w, double esm_a,
                     std::string_view esm_bc) {
  const int u = write_unit;
  strata_write_begin(u, "ESM");
  strata_write_dat(u, "esm_nfit", esm_nfit);
  strata_write_dat(u, "esm_efield", esm_efield);
  strata_write_dat(u, "esm_w", esm_w);
  strata_write_dat(u, "esm_a", esm_a);
  strata_write_dat(u, "esm_bc", esm_bc);
  strata_write_end(u, "ESM");
}

// The outputs are assigned together after the section end has been checked, so a failure at any
// tag changes none of them.
void svxml_read_esm(const svxml_esm_out& out, int& ierr) {
  const int u = read_unit;
  ierr = 0;
  int nfit = 0;
  double efield = 0, w = 0, a = 0;
  std::string bc;
  strata_scan_begin(u, "ESM", {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "esm_nfit", nfit, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "esm_efield", efield, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "esm_w", w, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "esm_a", a, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "esm_bc", bc, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_end(u, "ESM", {.ierr = &ierr});
  if (ierr != 0) return;
  if (out.esm_nfit) *out.esm_nfit = nfit;
  if (out.esm_efield) *out.esm_efield = efield;
  if (out.esm_w) *out.esm_w = w;
  if (out.esm_a) *out.esm_a = a;
  if (out.esm_bc) *out.esm_bc = fixed_text(bc, 3);
}

void svxml_write_exx(const svxml_exx_values& in) {
  const int u = write_unit;
  strata_write_begin(u, "EXACT_EXCHANGE");
  strata_write_dat(u, "x_gamma_extrapolation", in.x_gamma_extrapolation);
  strata_write_dat(u, "nqx1", in.nqx1);
  strata_write_dat(u, "nqx2", in.nqx2);
  strata_write_dat(u, "nqx3", in.nqx3);
  strata_write_dat(u, "exxdiv_treatment", std::string_view(in.exxdiv_treatment));
  strata_write_dat(u, "yukawa", in.yukawa);
  strata_write_dat(u, "ecutvcut", in.ecutvcut);
  strata_write_dat(u, "exx_fraction", in.exx_fraction);
  strata_write_dat(u, "screening_parameter", in.screening_parameter);
  strata_write_dat(u, "gau_parameter", in.gau_parameter);
  strata_write_dat(u, "exx_is_active", in.exx_is_active);
  strata_write_dat(u, "ecutfock", in.ecutfock);
  strata_write_end(u, "EXACT_EXCHANGE");
}

// Fills a local set of values and assigns it whole at the end, so a failure leaves *out unchanged.
// With a null out the section is still scanned and checked. An absent section returns early with
// found false.
void svxml_read_exx(svxml_exx_values* out, bool& found, int& ierr) {
  const int u = read_unit;
  ierr = 0;
  strata_scan_begin(u, "EXACT_EXCHANGE", {.found = &found, .ierr = &ierr});
  if (!found || ierr != 0) return;
  svxml_exx_values v;
  strata_scan_dat(u, "x_gamma_extrapolation", v.x_gamma_extrapolation, {.ierr = &ierr});
  if (ierr != 0) return;
  // Binds each tag to its field, which keeps the ierr check after each scan in one place.
  for (auto [name, value] :
       {std::pair<const char*, int*>{"nqx1", &v.nqx1}, {"nqx2", &v.nqx2}, {"nqx3", &v.nqx3}}) {
    strata_scan_dat(u, name, *value, {.ierr = &ierr});
    if (ierr != 0) return;
  }
  strata_scan_dat(u, "exxdiv_treatment", v.exxdiv_treatment, {.ierr = &ierr});
  if (ierr != 0) return;
  // Cut first and trimmed second, so blanks that end up last because of the cut are removed as
  // well.
  v.exxdiv_treatment = trimmed(std::string_view(v.exxdiv_treatment).substr(0, 80));
  for (auto [name, value] : {std::pair<const char*, double*>{"yukawa", &v.yukawa},
                             {"ecutvcut", &v.ecutvcut},
                             {"exx_fraction", &v.exx_fraction},
                             {"screening_parameter", &v.screening_parameter}}) {
    strata_scan_dat(u, name, *value, {.ierr = &ierr});
    if (ierr != 0) return;
  }
  bool has = false;
  // Scanned apart from the loop above because this tag may be absent, while those are required.
  strata_scan_dat(u, "gau_parameter", v.gau_parameter, {.found = &has, .ierr = &ierr});
  if (ierr != 0) return;
  if (!has) v.gau_parameter = 0;
  strata_scan_dat(u, "exx_is_active", v.exx_is_active, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "ecutfock", v.ecutfock, {.found = &has, .ierr = &ierr});
  if (ierr != 0) return;
  // Replaces the struct's default of 0, so an absent cutoff can be told from one written as 0.
  if (!has) v.ecutfock = -1;
  strata_scan_end(u, "EXACT_EXCHANGE", {.ierr = &ierr});
  if (ierr != 0) return;
  if (out) *out = v;
}

}  // namespace sorvane::svxml_module
