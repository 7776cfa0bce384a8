/*
 * Writes one region's data to a formatted file and reads it back, with the extension chosen by the
 * region index. save_cond does both directions: the sequence of records in the writing branch is
 * the file format, and the reading branch must follow it item by item. A read collects most values
 * in local variables, checks counts against the file size and ranges against the tables, and
 * publishes to the shared state after the file is closed. The writer and reader helpers turn I/O
 * failures into error stops naming the file. Once all regions are read, check_regions_agree
 * compares them, because the shared spin state and grid come from the last one.
 */
#include "transport/save_cond.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "transport/cond_state.hpp"

namespace sorvane::cond_save {

using cplx = std::complex<double>;
namespace cs = cond_state;

namespace {

constexpr const char* routine = "save_cond";
constexpr const char* reals = "(6f20.14)";
// Entries of this size or smaller are left out of sparse items and come back as exact zeros. The
// real format keeps 14 decimals, so the cut loses little beyond what rounding already does.
constexpr double sparse_threshold = 1.0e-12;

// The region arrays of one index.
struct region_refs {
  farray<double, 1>* z;
  farray<cplx, 4>* vppot;
  farray<double, 2>* taunew;
  farray<int, 2>* tblm;
  farray<int, 2>* cros;
  farray<double, 3>* zpseu;
  farray<cplx, 4>* zpseu_nc;
};

// Maps the region index to pointers into the shared arrays, owning nothing. Values other than 1
// and 2 select the right-hand region.
region_refs refs_of(int lsr) {
  if (lsr == 1)
    return {&cs::zl,    &cs::vppotl, &cs::taunewl,  &cs::tblml,
            &cs::crosl, &cs::zpseul, &cs::zpseul_nc};
  if (lsr == 2)
    return {&cs::zs,    &cs::vppots, &cs::taunews,  &cs::tblms,
            &cs::cross, &cs::zpseus, &cs::zpseus_nc};
  return {&cs::zr, &cs::vppotr, &cs::taunewr, &cs::tblmr, &cs::crosr, &cs::zpseur, &cs::zpseur_nc};
}

// ---- writing ----

class writer {
 public:
  explicit writer(const std::string& name) : name_(name) {}
  int unit = 0;

  template <class... A>
  void list(const A&... a) {
    check(listio::writel(unit, a...));
  }
  template <class T>
  void fixed(const char* format, std::span<const T> values) {
    const std::string text = edit::sformat(format, values);
    if constexpr (std::is_floating_point_v<T>) {
      // Fortran-style editing fills a field with asterisks when the number is too wide, which
      // would leave an unreadable file. In f20.14 the value 12345.5 just fits, while -12345.5 and
      // 100000.0 do not.
      if (text.find('*') != std::string::npos)
        errore(routine, "a value does not fit its field " + std::string(format) + " in " + name_,
               1);
    } else {
      if (text.find('*') != std::string::npos)
        errore(routine, "an index does not fit its field " + std::string(format) + " in " + name_,
               1);
    }
    check(file_units::write_formatted(unit, text));
  }
  // A sparse item: the count, the index tuples and the values.
  void sparse(const std::vector<int>& index, const std::vector<double>& value) {
    // The count goes first so that the reader can size its buffers. Zero entries still go through
    // both fixed calls, which the reader matches by consuming one line for each.
    list(static_cast<int>(value.size()));
    fixed<int>("(25i5)", index);
    fixed<double>(reals, value);
  }

 private:
  void check(int ios) {
    if (ios != 0)
      errore(routine, "writing " + name_ + ": " + file_units::iostat_message(ios), std::abs(ios));
  }
  std::string name_;
};

// ---- reading ----

class reader {
 public:
  explicit reader(const std::string& name) : name_(name) {}
  int unit = 0;
  // Bytes of the file: every value of a fixed-format item fills its field (the unit pads no
  // short record), so a count is bounded by the file before anything is sized by it.
  long double bytes = 0.0L;

  template <class... A>
  void list(A&... a) {
    check(listio::readl(unit, a...));
  }
  template <class T>
  void fixed(const char* format, std::span<T> values) {
    // An empty item still occupies a record; skipping it here would shift every later read by one
    // line.
    if (values.empty()) {
      std::string line;
      check(file_units::read_line(unit, line));
      return;
    }
    check(edit::read(unit, format, std::span<const io::in_item>(items_of(values))));
  }
  // The n entries of a sparse item with nindex indices each, at most `most` of them.
  void sparse(int nindex, std::vector<int>& index, std::vector<double>& value, long double most,
              const std::string& what) {
    int n = 0;
    list(n);
    if (n < 0) bad("a negative count of stored values in " + what);
    if (n > most)
      bad(std::to_string(n) + " stored values in " + what + " (at most " +
          std::to_string(static_cast<long long>(most)) + ")");
    // Five characters per index and twenty per value, matching i5 and f20.14. Three stored values
    // with three indices each need at least 105 characters. The check precedes the allocation, so
    // a corrupt count cannot ask for huge buffers.
    room(static_cast<long double>(n) * (5.0L * nindex + 20.0L), what);
    index.assign(static_cast<std::size_t>(n) * nindex, 0);
    value.assign(n, 0.0);
    fixed<int>("(25i5)", index);
    fixed<double>(reals, value);
  }
  // Refuses what needs more characters than the file has.
  void room(long double characters, const std::string& what) {
    if (characters > bytes)
      bad(what + " needs more than the " + std::to_string(static_cast<long long>(bytes)) +
          " bytes of the file");
  }
  [[noreturn]] void bad(const std::string& what) {
    errore(routine, "region file " + name_ + ": " + what, 1);
    // Keeps the noreturn promise should errore come back.
    std::abort();
  }

 private:
  template <class T>
  static std::vector<io::in_item> items_of(std::span<T> values) {
    return {io::in(values)};
  }
  void check(int ios) {
    if (ios != 0)
      errore(routine, "reading " + name_ + ": " + file_units::iostat_message(ios), std::abs(ios));
  }
  std::string name_;
};

void open_file(int unit, const std::string& name, bool write) {
  file_units::open_spec spec;
  spec.file = name;
  spec.form = "formatted";
  // Status "unknown" in both directions: reading a region whose file is missing creates it
  // empty, and the first read meets its end.
  spec.status = write ? "replace" : "unknown";
  // Without padding a short record is an error instead of being filled up with blanks, and the
  // size bounds of the reader depend on that.
  if (!write) spec.pad = "no";
  const int ios = file_units::open(unit, spec);
  if (ios == 0) return;
  if (write) errore(routine, "cannot open the region file " + name + " for writing", std::abs(ios));
  errore(routine, "cannot open the region file " + name, std::abs(ios));
}

}  // namespace

// lsr must be 1, 2 or 3, as it indexes the table directly. Trailing blanks of the save name are
// dropped before the extension is added.
std::string region_file_name(int lsr) {
  static const char* ext[] = {".l", ".s", ".r"};
  return std::string(trim_trailing(cs::save_file)) + ext[lsr - 1];
}

// With lwrite the arguments and the region's shared arrays are sources; without it they are
// results. r, rab and betar must already have the extents (ndmx, npsx) and (ndmx, nbrx, npsx) in
// both directions. For a read, the region's own arrays must be unallocated.
void save_cond(bool lwrite, int lsr, double& ef, int& nrz, int& nocros, int& noins, int& norb,
               farray<double, 2>& r, farray<double, 2>& rab, farray<double, 3>& betar) {
  start_clock("save_cond");
  namespace nc = noncollin_module;
  namespace cb = cell_base;
  const std::string name = region_file_name(lsr);
  const region_refs reg = refs_of(lsr);
  const int unit = find_free_unit();

  if (lwrite) {
    writer w(name);
    w.unit = unit;
    open_file(unit, name, true);
    const int nspin = spin_layout::nspin, npol = nc::npol, nxy = cs::nrx * cs::nry;
    w.list(nspin, npol, nc::noncolin, nc::lspinorb);
    // A conditional record: the reader decides whether to expect it from the nspin it has just
    // read.
    if (nspin == 2) w.list(cs::iofspin);
    w.list(cb::alat, cb::tpiba, cb::tpiba2);
    w.fixed<double>(reals, std::span<const double>(cb::at.data(), 9));
    w.fixed<double>(reals, std::span<const double>(cb::bg.data(), 9));
    w.list(cs::sarea);
    w.list(ef);
    w.list(cs::nrx, cs::nry, nrz);
    w.list(nocros, noins, norb, cs::norbf);
    std::vector<int> tblm, cros;
    std::vector<double> taunew;
    for (int i = 1; i <= norb; ++i) {
      for (int c = 1; c <= 4; ++c) {
        tblm.push_back((*reg.tblm)(c, i));
        taunew.push_back((*reg.taunew)(c, i));
      }
      // Slabs run fastest here, the reverse of the storage order of cros(i, k). The reader undoes
      // this with the offset (i - 1) * nrz + (k - 1).
      for (int k = 1; k <= nrz; ++k) cros.push_back((*reg.cros)(i, k));
    }
    w.fixed<int>("(40i3)", tblm);
    w.fixed<int>("(120i1)", cros);
    w.fixed<double>(reals, taunew);
    if (nc::noncolin) {
      std::vector<double> re, im;
      // The coefficient array need not exist for a region without orbitals: a read leaves it
      // unallocated in that case.
      if (norb > 0)
        for (const cplx& v : *reg.zpseu_nc) {
          re.push_back(v.real());
          im.push_back(v.imag());
        }
      w.fixed<double>(reals, re);
      w.fixed<double>(reals, im);
    } else {
      std::vector<int> index;
      std::vector<double> value;
      for (int k = 1; k <= 2; ++k)
        for (int i = 1; i <= norb; ++i)
          for (int j = 1; j <= norb; ++j) {
            const double v = (*reg.zpseu)(k, i, j);
            if (std::abs(v) <= sparse_threshold) continue;
            index.insert(index.end(), {k, i, j});
            value.push_back(v);
          }
      w.sparse(index, value);
    }
    w.fixed<double>(reals, std::span<const double>(reg.z->data(), nrz + 1));
    std::vector<double> re, im;
    // All real parts go out before all imaginary parts, in storage order, so vppot must have
    // exactly the extents (nrz, nrx*nry, npol, npol).
    const std::size_t nv = static_cast<std::size_t>(nrz) * nxy * npol * npol;
    for (std::size_t p = 0; p < nv; ++p) {
      re.push_back(reg.vppot->data()[p].real());
      im.push_back(reg.vppot->data()[p].imag());
    }
    w.fixed<double>(reals, re);
    w.fixed<double>(reals, im);
    for (farray<double, 2>* table : {&r, &rab}) {
      std::vector<int> index;
      std::vector<double> value;
      for (int ir = 1; ir <= cs::ndmx; ++ir)
        for (int nt = 1; nt <= cs::npsx; ++nt)
          if (std::abs((*table)(ir, nt)) > sparse_threshold) {
            index.insert(index.end(), {ir, nt});
            value.push_back((*table)(ir, nt));
          }
      w.sparse(index, value);
    }
    std::vector<int> index;
    std::vector<double> value;
    for (int ir = 1; ir <= cs::ndmx; ++ir)
      for (int ib = 1; ib <= cs::nbrx; ++ib)
        for (int nt = 1; nt <= cs::npsx; ++nt)
          if (std::abs(betar(ir, ib, nt)) > sparse_threshold) {
            index.insert(index.end(), {ir, ib, nt});
            value.push_back(betar(ir, ib, nt));
          }
    w.sparse(index, value);
    file_units::close(unit, "keep");
    stop_clock("save_cond");
    return;
  }

  reader rd(name);
  rd.unit = unit;
  open_file(unit, name, false);
  // A stop while reading leaves no unit connected behind it.
  struct closer {
    int unit;
    ~closer() {
      // The normal path closes the unit itself, so the test avoids a second close.
      if (file_units::is_connected(unit)) file_units::close(unit);
    }
  } close_at_exit{unit};
  {
    std::error_code ec;
    const auto size = std::filesystem::file_size(name, ec);
    // If the size cannot be determined the bound is zero, and any item that needs characters is
    // refused.
    rd.bytes = ec ? 0.0L : static_cast<long double>(size);
  }
  int nspin = 0, npol = 0;
  bool noncolin = false, lspinorb = false;
  rd.list(nspin, npol, noncolin, lspinorb);
  // Two spinor components, the noncollinear flag and nspin = 4 must occur together: nspin = 2 with
  // npol = 2 is refused.
  if (!(nspin == 1 || nspin == 2 || nspin == 4) || !(npol == 1 || npol == 2) ||
      (npol == 2) != noncolin || (nspin == 4) != noncolin)
    rd.bad("inconsistent spin state");
  // Keeps the current channel when the file has no such record.
  int iofspin = cs::iofspin;
  if (nspin == 2) {
    rd.list(iofspin);
    if (iofspin != 1 && iofspin != 2) rd.bad("iofspin must be 1 or 2");
  }
  double alat = 0.0, tpiba = 0.0, tpiba2 = 0.0;
  rd.list(alat, tpiba, tpiba2);
  // Written as a negated comparison so that NaN is refused too.
  if (!(alat > 0.0 && tpiba > 0.0 && tpiba2 > 0.0))
    rd.bad("the lattice parameter and 2 pi / alat must be positive");
  farray<double, 2> at(3, 3), bg(3, 3);
  rd.fixed<double>(reals, std::span<double>(at.data(), 9));
  rd.fixed<double>(reals, std::span<double>(bg.data(), 9));
  double sarea = 0.0, efr = 0.0;
  rd.list(sarea);
  if (!(sarea > 0.0)) rd.bad("the cross section sarea must be positive");
  rd.list(efr);
  int nrx = 0, nry = 0, nrzr = 0;
  rd.list(nrx, nry, nrzr);
  if (nrx < 1 || nry < 1 || nrzr < 1) rd.bad("grid sizes and slab count must be positive");
  // The slab potential: two fixed-format reals per element.
  const long double nvpot = static_cast<long double>(nrzr) * nrx * nry * npol * npol;
  // For 10 slabs on a 12 x 12 grid with npol = 1 this is 40 * 1440 + 20 * 11 = 57820 characters.
  // The product is formed in long double, and the check comes before the integer product nxy and
  // the allocations.
  rd.room(40.0L * nvpot + 20.0L * (nrzr + 1.0L), "the slab potential of " + std::to_string(nrzr) +
                                                     " slabs on a " + std::to_string(nrx) + " x " +
                                                     std::to_string(nry) + " grid");
  int nocr = 0, noir = 0, norr = 0, norbf = 0;
  rd.list(nocr, noir, norr, norbf);
  // In a lead the crossing orbitals are counted at both ends: nocros = 3 and noins = 5 require
  // norb = 11. The scattering region is exempt, since its nocros is not taken from the file. The
  // sum uses long long so that large counts do not overflow.
  if (norr < 0 || noir < 0 || noir > norr || norbf < norr ||
      (lsr != 2 && (nocr < 0 || 2 * static_cast<long long>(nocr) + noir != norr)))
    rd.bad("inconsistent orbital counts");
  // Per orbital: four indices (i3), nrz crossing flags (i1), four reals.
  rd.room(static_cast<long double>(norr) * (12.0L + nrzr + 80.0L),
          "the tables of " + std::to_string(norr) + " orbitals");
  const int nxy = nrx * nry;
  std::vector<int> tblm(4 * static_cast<std::size_t>(norr)),
      cros(static_cast<std::size_t>(norr) * nrzr);
  std::vector<double> taunew(4 * static_cast<std::size_t>(norr));
  rd.fixed<int>("(40i3)", tblm);
  rd.fixed<int>("(120i1)", cros);
  rd.fixed<double>(reals, taunew);
  farray<double, 3> zpseu;
  farray<cplx, 4> zpseu_nc;
  // The collinear coefficients are stored sparsely, so the file size does not bound the dense 2 x
  // norb x norb array and running out of memory has to be caught. The noncollinear ones are stored
  // in full and can be bounded first.
  try {
    if (noncolin) {
      rd.room(40.0L * 2.0L * norr * norr * nspin, "the orbital coefficients");
      zpseu_nc.allocate(2, norr, norr, nspin);
    } else {
      zpseu.allocate(2, norr, norr);
    }
  } catch (const std::bad_alloc&) {
    rd.bad("the coefficients of " + std::to_string(norr) + " orbitals do not fit in memory");
  }
  if (noncolin) {
    std::vector<double> re(zpseu_nc.size()), im(zpseu_nc.size());
    rd.fixed<double>(reals, re);
    rd.fixed<double>(reals, im);
    for (std::size_t p = 0; p < re.size(); ++p) zpseu_nc.data()[p] = cplx(re[p], im[p]);
  } else {
    // Entries missing from the sparse list must read as zero. If an index triple occurs twice, the
    // later value stays.
    zpseu.fill(0.0);
    std::vector<int> index;
    std::vector<double> value;
    rd.sparse(3, index, value, static_cast<long double>(zpseu.size()), "the orbital coefficients");
    for (std::size_t p = 0; p < value.size(); ++p) {
      const int k = index[3 * p], i = index[3 * p + 1], j = index[3 * p + 2];
      if (k < 1 || k > 2 || i < 1 || i > norr || j < 1 || j > norr)
        rd.bad("coefficient index out of range");
      zpseu(k, i, j) = value[p];
    }
  }
  farray<double, 1> z(nrzr + 1);
  rd.fixed<double>(reals, std::span<double>(z.data(), z.size()));
  farray<cplx, 4> vppot(nrzr, nxy, npol, npol);
  {
    std::vector<double> re(vppot.size()), im(vppot.size());
    rd.fixed<double>(reals, re);
    rd.fixed<double>(reals, im);
    for (std::size_t p = 0; p < re.size(); ++p) vppot.data()[p] = cplx(re[p], im[p]);
  }
  for (farray<double, 2>* table : {&r, &rab}) {
    std::vector<int> index;
    std::vector<double> value;
    const std::string what = table == &r ? "the radial meshes" : "the radial weights";
    rd.sparse(2, index, value, static_cast<long double>(cs::ndmx) * cs::npsx, what);
    // Unlike the other results, the radial tables go straight into the caller's arrays, so a later
    // error in the file finds them already overwritten.
    table->fill(0.0);
    for (std::size_t p = 0; p < value.size(); ++p) {
      const int ir = index[2 * p], nt = index[2 * p + 1];
      if (ir < 1 || ir > cs::ndmx || nt < 1 || nt > cs::npsx) rd.bad("radial index out of range");
      (*table)(ir, nt) = value[p];
    }
  }
  {
    std::vector<int> index;
    std::vector<double> value;
    rd.sparse(3, index, value, static_cast<long double>(cs::ndmx) * cs::nbrx * cs::npsx,
              "the radial projectors");
    betar.fill(0.0);
    for (std::size_t p = 0; p < value.size(); ++p) {
      const int ir = index[3 * p], ib = index[3 * p + 1], nt = index[3 * p + 2];
      if (ir < 1 || ir > cs::ndmx || ib < 1 || ib > cs::nbrx || nt < 1 || nt > cs::npsx)
        rd.bad("projector index out of range");
      betar(ir, ib, nt) = value[p];
    }
  }
  for (int v : cros)
    if (v != 0 && v != 1) rd.bad("crossing flags must be 0 or 1");
  // Orbital table: species, projector, l and m; the 2l + 1 components of a projector follow one
  // another with m = 1 .. 2l + 1 (the slab integrals address them from the first).
  for (int i = 1; i <= norr; ++i) {
    // t points at this orbital's four entries, and t - 4 at those of the one before. For l = 1 the
    // components must run 1, 2, 3: the sequence 1, 3 fails because the second does not continue
    // the first, and 1, 2, 1 fails because a new projector starts too early.
    const int* t = &tblm[4 * static_cast<std::size_t>(i - 1)];
    const std::string orbital = "orbital " + std::to_string(i);
    if (t[0] < 1 || t[0] > cs::npsx) rd.bad("species index out of range for " + orbital);
    if (t[1] < 1 || t[1] > cs::nbrx) rd.bad("projector index out of range for " + orbital);
    if (t[2] < 0 || t[2] > 3) rd.bad("angular momentum out of range for " + orbital);
    if (t[3] < 1 || t[3] > 2 * t[2] + 1) rd.bad("component m out of range for " + orbital);
    const int* prev = i > 1 ? t - 4 : nullptr;
    const bool continues = t[3] > 1;
    if (continues &&
        !(prev && prev[0] == t[0] && prev[1] == t[1] && prev[2] == t[2] && prev[3] == t[3] - 1))
      rd.bad(orbital + " does not follow the components before it");
    // No later orbital would reveal a truncated last projector, so it is tested here.
    if (i == norr && t[3] != 2 * t[2] + 1)
      rd.bad("the components of the last projector are incomplete");
    if (prev && prev[3] != 2 * prev[2] + 1 && !continues)
      rd.bad("the components of the projector before " + orbital + " are incomplete");
  }
  // From here on the file has passed its checks, and the shared state may change.
  file_units::close(unit, "keep");

  // The shared spin state, cell and grid of the last file read.
  spin_layout::nspin = nspin;
  nc::npol = npol;
  nc::noncolin = noncolin;
  nc::lspinorb = lspinorb;
  cs::iofspin = iofspin;
  cb::alat = alat;
  cb::tpiba = tpiba;
  cb::tpiba2 = tpiba2;
  cb::at = at;
  cb::bg = bg;
  cs::sarea = sarea;
  cs::nrx = nrx;
  cs::nry = nry;
  cs::norbf = norbf;
  ef = efr;
  nrz = nrzr;
  // For the scattering region the caller's nocros is left as it was.
  if (lsr != 2) nocros = nocr;
  noins = noir;
  norb = norr;
  // Refuses to overwrite a region still in memory; its arrays must be released before another file
  // is read into it. The test is made just before each array is filled.
  auto fresh = [](auto& a, const char* what) {
    if (a.allocated())
      errore(routine, std::string(what) + " of the region is already allocated", 1);
  };
  fresh(*reg.vppot, "vppot");
  fresh(*reg.z, "z");
  *reg.vppot = std::move(vppot);
  *reg.z = std::move(z);
  // Without orbitals these arrays stay unallocated, so users of the region must test norb before
  // touching them.
  if (norr > 0) {
    fresh(*reg.taunew, "taunew");
    fresh(*reg.tblm, "tblm");
    fresh(*reg.cros, "cros");
    reg.taunew->allocate(4, norr);
    reg.tblm->allocate(4, norr);
    reg.cros->allocate(norr, nrzr);
    for (int i = 1; i <= norr; ++i) {
      for (int c = 1; c <= 4; ++c) {
        (*reg.taunew)(c, i) = taunew[4 * (i - 1) + (c - 1)];
        (*reg.tblm)(c, i) = tblm[4 * (i - 1) + (c - 1)];
      }
      for (int k = 1; k <= nrzr; ++k)
        (*reg.cros)(i, k) = cros[static_cast<std::size_t>(i - 1) * nrzr + (k - 1)];
    }
    // Just one of the two coefficient arrays is filled, according to this file's own spin state.
    // check_regions_agree later uses this to recognise a file of the other kind.
    if (noncolin) {
      fresh(*reg.zpseu_nc, "zpseu_nc");
      *reg.zpseu_nc = std::move(zpseu_nc);
    } else {
      fresh(*reg.zpseu, "zpseu");
      *reg.zpseu = std::move(zpseu);
    }
  }
  stop_clock("save_cond");
}

// Call it after the last region is read. It compares each region's array extents with the shared
// grid and spin state, which later reads may have replaced since that region was loaded.
void check_regions_agree() {
  const int nxy = cs::nrx * cs::nry, npol = noncollin_module::npol;
  // ikind 0 uses the left region alone, 1 adds the scattering region, and other values use all
  // three. Since regions is also the index of the last file read, it names that file in the
  // messages.
  const int regions = cs::ikind == 0 ? 1 : cs::ikind == 1 ? 2 : 3;
  int largest = 0;
  for (int lsr = 1; lsr <= regions; ++lsr) {
    const region_refs reg = refs_of(lsr);
    const farray<cplx, 4>& v = *reg.vppot;
    if (v.extent(2) != nxy || v.extent(3) != npol)
      errore(routine,
             "region file " + region_file_name(lsr) +
                 ": its in-plane grid or spin layout is not "
                 "that of " +
                 region_file_name(regions) + ", read last",
             lsr);
    const int norb = lsr == 1 ? cs::norbl : lsr == 2 ? cs::norbs : cs::norbr;
    // A region without orbitals has no coefficients to compare and is passed over.
    if (norb > 0 && noncollin_module::noncolin != reg.zpseu_nc->allocated())
      errore(routine,
             "region file " + region_file_name(lsr) + ": its spin state is not that of " +
                 region_file_name(regions) + ", read last",
             lsr);
    largest = std::max(largest, norb);
  }
  // norbf is the last file's; the orbital arrays of a pass are sized by it, so it is raised to
  // cover every region read when the files come from different runs.
  cs::norbf = std::max(cs::norbf, largest);
}

}  // namespace sorvane::cond_save
