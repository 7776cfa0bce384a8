#include "transport/save_cond.hpp"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <span>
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

  template <class... A>
  void list(A&... a) {
    check(listio::readl(unit, a...));
  }
  template <class T>
  void fixed(const char* format, std::span<T> values) {
    if (values.empty()) {
      std::string line;
      check(file_units::read_line(unit, line));
      return;
    }
    check(edit::read(unit, format, std::span<const io::in_item>(items_of(values))));
  }
  void sparse(int nindex, std::vector<int>& index, std::vector<double>& value) {
    int n = 0;
    list(n);
    if (n < 0) bad("a negative count of stored values");
    index.assign(static_cast<std::size_t>(n) * nindex, 0);
    value.assign(n, 0.0);
    fixed<int>("(25i5)", index);
    fixed<double>(reals, value);
  }
  [[noreturn]] void bad(const std::string& what) {
    errore(routine, "region file " + name_ + ": " + what, 1);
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
  spec.status = write ? "replace" : "old";
  if (!write) spec.action = "read";
  const int ios = file_units::open(unit, spec);
  if (ios == 0) return;
  if (write) errore(routine, "cannot open the region file " + name + " for writing", std::abs(ios));
  errore(routine, "region file " + name + " not found", std::abs(ios));
}

}  // namespace

std::string region_file_name(int lsr) {
  static const char* ext[] = {".l", ".s", ".r"};
  return std::string(trim_trailing(cs::save_file)) + ext[lsr - 1];
}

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
      for (int k = 1; k <= nrz; ++k) cros.push_back((*reg.cros)(i, k));
    }
    w.fixed<int>("(40i3)", tblm);
    w.fixed<int>("(120i1)", cros);
    w.fixed<double>(reals, taunew);
    if (nc::noncolin) {
      std::vector<double> re, im;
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
  int nspin = 0, npol = 0;
  bool noncolin = false, lspinorb = false;
  rd.list(nspin, npol, noncolin, lspinorb);
  if (!(nspin == 1 || nspin == 2 || nspin == 4) || !(npol == 1 || npol == 2) ||
      (npol == 2) != noncolin || (nspin == 4) != noncolin)
    rd.bad("inconsistent spin state");
  int iofspin = cs::iofspin;
  if (nspin == 2) rd.list(iofspin);
  double alat = 0.0, tpiba = 0.0, tpiba2 = 0.0;
  rd.list(alat, tpiba, tpiba2);
  farray<double, 2> at(3, 3), bg(3, 3);
  rd.fixed<double>(reals, std::span<double>(at.data(), 9));
  rd.fixed<double>(reals, std::span<double>(bg.data(), 9));
  double sarea = 0.0, efr = 0.0;
  rd.list(sarea);
  rd.list(efr);
  int nrx = 0, nry = 0, nrzr = 0;
  rd.list(nrx, nry, nrzr);
  if (nrx < 1 || nry < 1 || nrzr < 1) rd.bad("grid sizes and slab count must be positive");
  int nocr = 0, noir = 0, norr = 0, norbf = 0;
  rd.list(nocr, noir, norr, norbf);
  if (norr < 0 || noir < 0 || noir > norr || norbf < norr ||
      (lsr != 2 && (nocr < 0 || 2 * nocr + noir != norr)))
    rd.bad("inconsistent orbital counts");
  const int nxy = nrx * nry;
  std::vector<int> tblm(4 * static_cast<std::size_t>(norr)),
      cros(static_cast<std::size_t>(norr) * nrzr);
  std::vector<double> taunew(4 * static_cast<std::size_t>(norr));
  rd.fixed<int>("(40i3)", tblm);
  rd.fixed<int>("(120i1)", cros);
  rd.fixed<double>(reals, taunew);
  farray<double, 3> zpseu;
  farray<cplx, 4> zpseu_nc;
  if (noncolin) {
    zpseu_nc.allocate(2, norr, norr, nspin);
    std::vector<double> re(zpseu_nc.size()), im(zpseu_nc.size());
    rd.fixed<double>(reals, re);
    rd.fixed<double>(reals, im);
    for (std::size_t p = 0; p < re.size(); ++p) zpseu_nc.data()[p] = cplx(re[p], im[p]);
  } else {
    zpseu.allocate(2, norr, norr);
    zpseu.fill(0.0);
    std::vector<int> index;
    std::vector<double> value;
    rd.sparse(3, index, value);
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
    rd.sparse(2, index, value);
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
    rd.sparse(3, index, value);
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
  if (lsr != 2) nocros = nocr;
  noins = noir;
  norb = norr;
  auto fresh = [](auto& a, const char* what) {
    if (a.allocated())
      errore(routine, std::string(what) + " of the region is already allocated", 1);
  };
  fresh(*reg.vppot, "vppot");
  fresh(*reg.z, "z");
  *reg.vppot = std::move(vppot);
  *reg.z = std::move(z);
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

}  // namespace sorvane::cond_save
