// The CASINO tabulated pseudopotential: the table and wavefunction readers, the conversion
// into a norm-conserving record, and the table written back from a record.
#include "converters/casino_pp.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "numeric/elements.hpp"
#include "numeric/radial_integration.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::casino_pp {

// Zero is a marker, not a grid start: convert_casino then derives the value from the second
// radius.
double xmin = -7.0;
double dx = 1.0 / 75.0;
bool tn_grid = true;
double tn_prefac = 7.5e-07;

// mesh_ has to be known before any table or orbital is read, because it sets both the number of
// values taken and the number of lines skipped.
int mesh_ = 0, lmax_ = 0, lloc_ = 0;
farray<double, 1> r_;
// The second index differs by direction: read_casino allocates it from 0, so the column is l,
// while conv_potconva allocates it from 1, so the column is l + 1.
farray<double, 2> vnl;
double zmesh_ = 0.0, zp_ = 0.0;
std::string psd_ = "  ", dft_ = std::string(20, ' ');
bool dirac_fock = false, nlcc_ = false;
int nwfs_ = 0;
farray<std::string, 1> els_;
farray<int, 1> nns_, lchi_;
farray<double, 1> oc_;
farray<double, 2> chi_;

namespace {

constexpr const char* reader = "read_casino";

// One line read over; the end of the file or a read error is fatal.
void skip_lines(int unit, int n, const char* what) {
  std::string line;
  for (int k = 0; k < n; ++k)
    if (file_units::read_line(unit, line) != 0)
      errore(reader, std::string("file ends or cannot be read in ") + what, 1);
}

// Reads the items of one list-directed record; a nonzero status is fatal, and `what` names the
// item in the message.
template <class... A>
void read_values(int unit, const char* what, A&&... args) {
  if (listio::readl(unit, std::forward<A>(args)...) != 0)
    errore(reader, std::string("cannot read ") + what, 1);
}

// mesh_ values by one list-formatted read.
void read_table(int unit, std::vector<double>& v, const char* what, bool wavefunction) {
  // The vector gets its final size before io::in describes it to the reader; resizing it
  // afterwards would leave the item pointing at old storage.
  v.assign(static_cast<std::size_t>(mesh_), 0.0);
  const io::in_item item = io::in(v);
  if (listio::read(unit, std::span<const io::in_item>(&item, 1)) != 0) {
    // The flag changes nothing but the message of a failed read.
    if (wavefunction) errore(reader, "pseudo file is empty or wrong", 1);
    errore(reader, std::string("cannot read ") + what, 1);
  }
}

// Orbitals wait here while the files are read, since the module arrays can be sized only when the
// number kept is known.
struct orbital {
  int n = 0, l = 0;
  std::string label;
  std::vector<double> values;
};

}  // namespace

// Works strictly in file order: first the table, which fixes mesh_, then the wavefunction files,
// whose grids and orbitals are read or skipped by that count. The module's orbital arrays are
// allocated last, from the list of kept orbitals.
void read_casino(int iunps, std::span<const int> units_in) {
  dft_ = fixed_text("HF", 20);
  nlcc_ = false;
  std::string title;
  if (file_units::read_line(iunps, title) != 0) errore(reader, "pseudo file is empty or wrong", 1);
  // Columns 38-39 hold the element symbol. Padding to 39 characters keeps the substr at offset 37
  // in range, so a short title gives a blank symbol instead of an exception.
  title.resize(std::max<std::size_t>(title.size(), 39), ' ');
  dirac_fock = title.substr(0, 2) == "DF";
  psd_ = title.substr(37, 2);

  skip_lines(iunps, 1, "the table heading");
  read_values(iunps, "the atomic number and pseudo-charge", zmesh_, zp_);
  skip_lines(iunps, 3, "the table heading");
  read_values(iunps, "the local channel", lloc_);
  // Written as a negated comparison so that a NaN charge is refused too.
  if (!(zp_ > 0.0)) errore(reader, "Wrong zp ", 1);
  if (lloc_ < 0 || lloc_ > 3) errore(reader, "Wrong lloc ", 1);
  skip_lines(iunps, 3, "the table heading");
  read_values(iunps, "the number of grid points", mesh_);
  // convert_casino may take the logarithm of the second radius, so one point is not enough.
  if (mesh_ < 2) errore(reader, "the table needs at least two grid points", 1);
  skip_lines(iunps, 1, "the table heading");
  r_.allocate(mesh_);
  for (int i = 1; i <= mesh_; ++i) read_values(iunps, "the radii", r_(i));

  // Channel blocks in file order, until a heading cannot be read. A heading holds the channel
  // digit in column 16 (not used; a blank reads as 0).
  auto heading_read = [&] {
    // The end of the file, or any other character in column 16, ends the channel list without an
    // error. A heading shorter than 16 characters counts as blank and is accepted.
    std::string heading;
    if (file_units::read_line(iunps, heading) != 0) return false;
    const char c = heading.size() > 15 ? heading[15] : ' ';
    return c == ' ' || c == '+' || c == '-' || (c >= '0' && c <= '9');
  };
  // The file does not state how many channels it holds, so the blocks are collected first. The
  // angular momentum is the position of a block: three blocks give l = 0, 1, 2 and lmax_ = 2.
  std::vector<std::vector<double>> channels;
  if (!heading_read()) errore(reader, "the table holds no potential channel", 1);
  for (;;) {
    channels.emplace_back();
    read_table(iunps, channels.back(), "the potential table", false);
    if (!heading_read()) break;
  }
  lmax_ = static_cast<int>(channels.size()) - 1;
  // lloc_ is read before the channels are counted, so its upper bound can be checked only here;
  // later code uses it as a column of vnl.
  if (lloc_ > lmax_)
    errore(reader,
           "the local channel " + std::to_string(lloc_) + " is not in the table (channels 0.." +
               std::to_string(lmax_) + ")",
           1);
  // The table holds r V, so each entry is divided by its radius: -4 at r = 0.5 becomes V = -8. A
  // first radius of exactly zero would divide by zero, and that point is set to 0.
  vnl.allocate(mesh_, {0, lmax_});
  for (int l = 0; l <= lmax_; ++l)
    for (int i = 1; i <= mesh_; ++i)
      vnl(i, l) = r_(1) == 0.0 && i == 1 ? 0.0 : channels[l][i - 1] / r_(i);

  // The wavefunction files: every orbital of the first, the new ones of the others.
  if (units_in.empty()) errore(reader, "no atomic wavefunction file", 1);
  // The order in which orbitals are kept matters: it numbers the module arrays, pairs orbitals
  // with occupations and sets the order of the projectors in convert_casino.
  std::vector<orbital> kept;
  std::vector<std::array<int, 3>> gs;  // n, l, electrons of the first file's orbitals
  for (std::size_t f = 0; f < units_in.size(); ++f) {
    const int u = units_in[f];
    const bool first = f == 0;
    skip_lines(u, 4, "a wavefunction file heading");
    int norb = 0;
    read_values(u, "the number of orbitals", norb);
    // A negative count would turn into a huge size in the cast. Rows start with n = 0, which marks
    // them as free.
    if (first) gs.assign(static_cast<std::size_t>(std::max(norb, 0)), {0, 0, 0});
    skip_lines(u, 2, "a wavefunction file heading");
    int nup = 0, ndown = 0;
    read_values(u, "the numbers of electrons", nup, ndown);
    skip_lines(u, 1, "a wavefunction file heading");
    // There is one line per electron, and equal (n, l) pairs are counted together: (2,0), (2,0),
    // (2,1), (2,1) gives the rows {2,0,2} and {2,1,2}. In later files the lines are still read,
    // only to move past them.
    for (int e = 0; e < nup + ndown; ++e) {
      int idx = 0, n = 0, l = 0;
      read_values(u, "an electron line", idx, n, l);
      if (!first || norb < 1) continue;
      auto row =
          std::find_if(gs.begin(), gs.end(), [&](const auto& g) { return g[0] == n && g[1] == l; });
      if (row != gs.end()) {
        ++(*row)[2];
        continue;
      }
      // A new shell takes the first free row; with no row left, the electron is not counted.
      row = std::find_if(gs.begin(), gs.end(), [](const auto& g) { return g[0] == 0; });
      if (row != gs.end()) *row = {n, l, 1};
    }
    // Two further lines and one line per radius. The grid is not compared with the table's, so the
    // file must have the same mesh_ points.
    skip_lines(u, 2 + mesh_, "the radial grid of a wavefunction file");
    for (int b = 0; b < norb; ++b) {
      std::string line;
      if (file_units::read_line(u, line) != 0) errore(reader, "pseudo file is empty or wrong", 1);
      // The label sits in columns 14-15; padding keeps the substr in range on a short line.
      line.resize(std::max<std::size_t>(line.size(), 15), ' ');
      orbital o;
      o.label = line.substr(13, 2);
      int idx = 0;
      if (listio::readl(u, idx, o.n, o.l) != 0) errore(reader, "pseudo file is empty or wrong", 1);
      auto same = [&](int n, int l) { return n == o.n && l == o.l; };
      // Orbitals of the first file are never treated as known. In a later file, one is dropped
      // when its (n, l) is a shell counted in the first file or an orbital already kept.
      const bool known =
          !first &&
          (std::any_of(gs.begin(), gs.end(), [&](const auto& g) { return same(g[0], g[1]); }) ||
           std::any_of(kept.begin(), kept.end(), [&](const orbital& k) { return same(k.n, k.l); }));
      if (known) {
        // Skipping assumes one value per line, and must cover the whole orbital so that the next
        // read meets a heading.
        skip_lines(u, mesh_, "an orbital");
        continue;
      }
      read_table(u, o.values, "an orbital", true);
      kept.push_back(std::move(o));
    }
  }
  nwfs_ = static_cast<int>(kept.size());
  if (nwfs_ == 0) errore(reader, "the wavefunction files hold no orbital", 1);
  els_.allocate(nwfs_);
  nns_.allocate(nwfs_);
  lchi_.allocate(nwfs_);
  oc_.allocate(nwfs_);
  chi_.allocate(mesh_, nwfs_);
  for (int k = 1; k <= nwfs_; ++k) {
    const orbital& o = kept[k - 1];
    els_(k) = o.label;
    nns_(k) = o.n;
    lchi_(k) = o.l;
    // Occupations are paired by position: orbital k takes the count in row k, and orbitals beyond
    // the first file's rows get 0.
    oc_(k) = k <= static_cast<int>(gs.size()) ? gs[k - 1][2] : 0.0;
    for (int i = 1; i <= mesh_; ++i) chi_(i, k) = o.values[i - 1];
  }
  file_units::write_formatted(0, "Pseudopotential successfully read");
}

// Needs a read_casino call before it and uses up what that call left: vnl is overwritten with
// channel differences, and the tables are freed at the end. A second conversion therefore needs a
// new read.
void convert_casino(pseudo_types::pseudo_upf& upf) {
  upf.version = fixed_text("2.0.1", 11);
  upf.generated = fixed_text("From a Trail & Needs tabulated PP for CASINO", 80);
  upf.author = fixed_text("unknown", 80);
  upf.date = fixed_text("unknown", 80);
  upf.comment = fixed_text("Info: automatically converted from CASINO Tabulated format", 80);
  upf.relativistic = fixed_text(dirac_fock ? "scalar" : "no", 6);

  // Mesh.
  if (xmin == 0.0) xmin = std::log(zmesh_ * r_(2));
  const int mesh = mesh_;
  upf.zmesh = zmesh_;
  upf.xmin = xmin;
  upf.dx = dx;
  upf.mesh_size = mesh;
  upf.r.allocate(mesh);
  upf.rab.allocate(mesh);
  for (int i = 1; i <= mesh; ++i) {
    upf.r(i) = r_(i);
    // This is dr/di, the weight for integrals over the grid index. The Trail & Needs form stays
    // nonzero at the origin: with zmesh 6 and the default settings, r = 0 gives 1.25e-7 / 75 =
    // 1.67e-9, where the plain logarithmic form gives 0.
    upf.rab(i) = tn_grid ? (tn_prefac / zmesh_ + r_(i)) * dx : r_(i) * dx;
  }
  upf.rmax = *std::max_element(r_.begin(), r_.end());

  // Local potential and the non-local differences.
  for (int l = 0; l <= lmax_; ++l)
    if (l != lloc_)
      for (int i = 1; i <= mesh; ++i) vnl(i, l) -= vnl(i, lloc_);
  // The loop above left the local channel out, so its column still holds the full potential
  // whatever its l. The other columns now hold V_l - V_loc: -3 against a local -5 becomes 2.
  upf.vloc.allocate(mesh);
  for (int i = 1; i <= mesh; ++i) upf.vloc(i) = vnl(i, lloc_);

  // Wavefunctions and the atomic charge.
  upf.number_of_wfc = nwfs_;
  upf.rho_atom.allocate(mesh);
  upf.chi.allocate(mesh, nwfs_);
  upf.chi_label.allocate(nwfs_);
  upf.nchi.allocate(nwfs_);
  upf.lchi.allocate(nwfs_);
  upf.oc.allocate(nwfs_);
  upf.pseudo_energy.allocate(nwfs_);
  upf.chi_rcut.allocate(nwfs_);
  upf.chi_rcut_us.allocate(nwfs_);
  for (int k = 1; k <= nwfs_; ++k) {
    upf.chi_label(k) = els_(k);
    upf.nchi(k) = nns_(k);
    upf.lchi(k) = lchi_(k);
    upf.oc(k) = oc_(k);
    for (int i = 1; i <= mesh; ++i) {
      upf.chi(i, k) = chi_(i, k);
      // The charge is a running sum over the orbitals, so it has to start from zero. Empty
      // orbitals add nothing here but keep their chi in the record.
      if (oc_(k) != 0.0) upf.rho_atom(i) += oc_(k) * chi_(i, k) * chi_(i, k);
    }
  }

  // Header values.
  upf.element = psd_;
  upf.pseudo_type = fixed_text("NC", 20);
  upf.is_ultrasoft = upf.is_paw = upf.is_coulomb = false;
  upf.core_correction = nlcc_;
  upf.functional = fixed_text(dft_, 25);
  upf.z_valence = zp_;
  upf.total_psenergy = upf.wfc_cutoff = upf.rho_cutoff = 0.0;
  upf.l_local = lloc_;
  // The table has lmax_ + 1 channels and the local one needs no projector. With channels 0..2
  // there are two projectors; l_max is 1 if the local channel is 2, and otherwise 2.
  upf.number_of_proj = lmax_;
  upf.l_max = lloc_ == lmax_ ? lmax_ - 1 : lmax_;
  upf.l_max_rho = 0;

  // Projectors: one per wavefunction outside the local channel, in order.
  const int nproj = upf.number_of_proj;
  int extent = mesh;
  for (int i = 1; i <= mesh; ++i)
    if (r_(i) > upf.rmax) {
      extent = i;
      break;
    }
  // Simpson's rule needs an odd number of points: a mesh of 1000 is integrated over 999, and the
  // projector is not filled at the last one.
  if (extent % 2 == 0) --extent;
  upf.beta.allocate(mesh, nproj);
  upf.dij.allocate(nproj, nproj);
  upf.lll.allocate(nproj);
  upf.beta_label.allocate(nproj);
  upf.cutoff_radius_index.allocate(nproj);
  upf.rcut.allocate(nproj);
  upf.rcut_us.allocate(nproj);
  int nb = 0;
  farray<double, 1> work(mesh);
  // Stops once nproj projectors exist; wavefunctions after that stay in the record as orbitals
  // only.
  for (int k = 1; k <= nwfs_ && nb < nproj; ++k) {
    const int l = lchi_(k);
    if (l == lloc_) continue;
    // l is about to be used as a column of vnl, so it must lie within 0..lmax_.
    if (l < 0 || l > lmax_)
      errore("convert_casino",
             "orbital " + std::string(trim_trailing(els_(k))) + " has l = " + std::to_string(l) +
                 ", a channel the table does not hold",
             1);
    ++nb;
    upf.beta_label(nb) = els_(k);
    upf.lll(nb) = l;
    // Kleinman-Bylander form: beta is (V_l - V_loc) chi, and work is the integrand of <chi|V_l -
    // V_loc|chi>.
    for (int i = 1; i <= extent; ++i) {
      upf.beta(i, nb) = chi_(i, k) * vnl(i, l);
      work(i) = vnl(i, l) * chi_(i, k) * chi_(i, k);
    }
    double integral = 0.0;
    simpson(extent, work.view(), upf.rab.view(), integral);
    if (integral == 0.0)
      errore("convert_casino",
             "zero normalization of the projector of " + std::string(trim_trailing(els_(k))), 1);
    // With this coefficient the projector acting on its own orbital gives back exactly (V_l -
    // V_loc) chi. An integral of 0.25 gives 4.
    upf.dij(nb, nb) = 1.0 / integral;
    int index = extent;
    // Scans inwards for the outermost point where beta still exceeds 1e-12 in size. If there is
    // none, the index stays at the full extent.
    for (int i = extent; i >= 1; --i)
      if (std::abs(upf.beta(i, nb)) > 1e-12) {
        index = i;
        break;
      }
    upf.cutoff_radius_index(nb) = index;
  }
  // The record's arrays are sized for nproj, so with too few orbitals some projectors would be
  // left unfilled.
  if (nb < nproj)
    errore("convert_casino",
           "the wavefunctions give " + std::to_string(nb) + " projectors, the table needs " +
               std::to_string(nproj),
           1);
  // The largest cutoff index covers all projectors; it stays 0 when there are none.
  upf.kkbeta = 0;
  for (int k = 1; k <= nproj; ++k) upf.kkbeta = std::max(upf.kkbeta, upf.cutoff_radius_index(k));

  vnl.deallocate();
  r_.deallocate();
  chi_.deallocate();
  lchi_.deallocate();
  oc_.deallocate();
  nns_.deallocate();
}

// Undoes the projector form: beta is (V_l - V_loc) chi, so beta / chi added to V_loc recovers V_l.
// Everything is multiplied by r because the table stores r V. Must run before write_casino_tab,
// which prints vnl.
void conv_potconva(const pseudo_types::pseudo_upf& upf,
                   const radial_grids::radial_grid_type& grid) {
  const int np = upf.number_of_proj, mesh = grid.mesh;
  vnl.allocate(mesh, np + 1);
  for (int c = 1; c <= np + 1; ++c)
    for (int i = 1; i <= mesh; ++i) vnl(i, c) = grid.r(i) * upf.vloc(i);
  // Every channel index is checked before anything is written.
  for (int nb = 1; nb <= np; ++nb) {
    const int c = upf.lll(nb) + 1;
    // c serves as the column of both chi and beta, so it is checked against both counts.
    // Projectors on p and d alone are refused: np is 2, but d needs column 3.
    if (c < 1 || c > upf.number_of_wfc || c > np)
      errore("conv_potconva",
             "projector " + std::to_string(nb) + " has l = " + std::to_string(c - 1) +
                 ": channel " + std::to_string(c) + " is beyond the " +
                 std::to_string(upf.number_of_wfc) + " wavefunctions or " + std::to_string(np) +
                 " projectors (one of each per channel, in the order s, p, d ... is needed)",
             1);
  }
  for (int nb = 1; nb <= np; ++nb) {
    const int c = upf.lll(nb) + 1;
    // One exact zero anywhere on the mesh triggers the offset for the whole column. Where beta
    // vanishes too, 0 / 1e-20 gives 0 instead of NaN, and values of ordinary size are unchanged by
    // it.
    double smallest = std::abs(upf.chi(1, c));
    for (int i = 2; i <= mesh; ++i) smallest = std::min(smallest, std::abs(upf.chi(i, c)));
    double offset = 0.0;
    if (smallest == 0.0) {
      offset = 1e-20;
      edit::writef(0, "(A,ES10.3,A)", std::string("Applying "), offset,
                   std::string(" offset to wavefunction to avoid divide by zero"));
    }
    // The column already holds r V_loc, so only the difference is added: beta 0.6, chi 0.3 and r
    // 0.5 add 1.
    for (int i = 1; i <= mesh; ++i)
      vnl(i, c) += upf.beta(i, c) / (upf.chi(i, c) + offset) * grid.r(i);
  }
}

// The vnl columns must come from conv_potconva on the same record and grid. The sequence of
// headings and values matches the lines that read_casino skips and reads, so a line added or
// removed here would shift everything after it for that reader.
void write_casino_tab(const pseudo_types::pseudo_upf& upf,
                      const radial_grids::radial_grid_type& grid) {
  const int np = upf.number_of_proj, mesh = grid.mesh;
  listio::writel(6, "Converted Pseudopotential in REAL space for " + upf.element.substr(0, 2));
  listio::writel(6, "Atomic number and pseudo-charge");
  edit::writef(6, "(I3,F8.2)", atomic_number(upf.element), upf.z_valence);
  listio::writel(6, "Energy units (rydberg/hartree/ev):");
  listio::writel(6, "rydberg");
  listio::writel(6, "Angular momentum of local component (0=s,1=p,2=d..)");
  edit::writef(6, "(I2)", upf.l_local);
  listio::writel(6, "NLRULE override (1) VMC/DMC (2) config gen (0 ==> input/default VALUE)");
  listio::writel(6, "0 0");
  listio::writel(6, "Number of grid points");
  listio::writel(6, mesh);
  listio::writel(6, "R(i) in atomic units");
  for (int i = 1; i <= mesh; ++i) edit::writef(6, "(T4,E22.15)", grid.r(i));
  for (int c = 1; c <= np + 1; ++c) {
    // The literal is 15 characters long, which puts the channel digit in column 16, where
    // read_casino tests a heading.
    edit::writef(6, "(A,I1,A)", std::string("r*potential (L="), c - 1, std::string(") in Ry"));
    for (int i = 1; i <= mesh; ++i) edit::writef(6, "(T4,E22.15)", vnl(i, c));
  }
}

}  // namespace sorvane::casino_pp
