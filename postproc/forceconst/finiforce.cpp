// finiforce: reads the forces of the displaced supercells, rebuilds the displacements left out
// by symmetry and by lattice translation, and writes the finite-difference force constants.
#include "postproc/forceconst/finiforce.hpp"

#include <cmath>
#include <cstdlib>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "postproc/forceconst/fd_report.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::forceconst {

namespace {

namespace sb = symm_base;
constexpr int iu = 3;

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// Three reals for each of the n supercell atoms. The file is opened without a status: a missing
// one is created empty and its first read fails.
void read_forces(const std::string& name, int n, farray<double, 2>& f) {
  if (file_units::open(iu, {.file = name, .status = "unknown", .form = "formatted"}) != 0)
    errore("finiforce", "cannot open force file " + name, 1);
  for (int a = 1; a <= n; ++a) {
    double x = 0, y = 0, z = 0;
    if (listio::readl(iu, x, y, z) != 0) {
      file_units::close(iu);
      errore("finiforce", "short or unreadable force file " + name, 1);
    }
    f(1, a) = x;
    f(2, a) = y;
    f(3, a) = z;
  }
  file_units::close(iu);
}

// The supercell operation with Cartesian rotation r, or 0.
int operation_of(const double (&r)[3][3]) {
  for (int k = 1; k <= sb::nsym; ++k) {
    bool same = true;
    for (int i = 0; i < 3 && same; ++i)
      for (int j = 0; j < 3 && same; ++j)
        same = std::abs(sb::s_cart(i + 1, j + 1, k) - r[i][j]) < 1e-6;
    if (same) return k;
  }
  return 0;
}

// The atom that operation k carries onto each supercell atom. Inverting the permutation itself:
// the operation listed as the inverse rotation may carry another translation of the cell.
std::vector<int> preimages(int k, int n) {
  std::vector<int> p(n + 1, 0);
  for (int c = 1; c <= n; ++c) p[sb::atom_map(k, c)] = c;
  return p;
}

}  // namespace

farray<double, 4> finiforce_run(const finiforce_inputs& in) {
  namespace ib = ions_base;
  const int out = io_roles.out_unit;
  if (in.set.verbose)
    print_loaded_run("    ectuwfc= ", false, "Atomic coordiantes", bohr_radius_angs,
                     trim_trailing(in.outdir));
  if (ib::nat < 1) {
    file_units::flush(out);
    file_units::write_formatted(0, "STOP no atoms!");
    file_units::flush(0);
    plain_stop("finiforce", "no atoms!");
  }
  if (in.innx < 1) errore("finiforce", "innx must be at least 1", 1);
  if (in.de == 0.0) errore("finiforce", "de must not be zero", 1);
  edit::writef(out, "()");
  print_box("* Info on equivalent atoms and displacements:    *");
  edit::writef(out, "()");

  fd_cell c;
  find_independent_atoms(c, in.set);
  const int nat = c.nat;
  // The unit-cell rotations of the orbit operations, matched later among the supercell's.
  farray<double, 4> orbit_rot(3, 3, nat, sb::max_sym);
  for (int na : c.indep)
    for (int e = 1; e <= c.orbit_n[na]; ++e)
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) orbit_rot(i, j, na, e) = sb::s_cart(i, j, c.orbit_op(na, e));
  edit::writef(out, "(a,i0)", std::string("Number of independent atoms: "),
               static_cast<int>(c.indep.size()));
  edit::writef_noadvance(out, "(a)", std::string("Read forces for displaced atom(s):"));
  listio::writel(out, c.indep);
  // Angstrom to bohr by 0.529177 in single precision (the input files use 0.52917720859).
  const double de = in.de / 0.5291770100593567;
  if (in.set.verbose) print_box("* Info on supercell geometry:                    *");
  build_supercell(c, in.set);
  const int nsc = c.nat_sc, innx = in.innx;
  if (in.set.verbose) {
    edit::writef(out, "(/,5x,\"Atomic coordiantes\")");
    edit::writef(out, "(5x,\"site n.     atom                  positions (alat)\")");
    for (int a = 1; a <= nsc; ++a)
      edit::writef(out, "(6x,i4,8x,a6,\" tau(\",i4,\") = (\",3f12.7,\"  )\")", a,
                   fixed_text(ib::atm[c.ityp_sc(a) - 1], 3) + " ", a, c.tau_sc(1, a),
                   c.tau_sc(2, a), c.tau_sc(3, a));
  }
  find_equivalent_directions(c, in.set, true);

  // Forces when unit-cell atom nb of cell 0 is displaced: g(s, i, j, a, nb), component i on
  // supercell atom a, displacement direction j.
  farray<double, 5> g(innx, 3, 3, nsc, nat);
  g.fill(0.0);
  farray<double, 2> f0(3, nsc), f(3, nsc);
  f0.fill(0.0);
  const std::string stem = trimmed(in.file_force);
  if (in.lforce0) read_forces(stem + ".0.0.0", nsc, f0);
  for (int s = 1; s <= innx; ++s)
    for (int na : c.indep)
      for (int d = 1; d <= 3; ++d) {
        if (!in.set.nodispsym && c.flag(d, na) == 0) continue;
        const std::string name =
            stem + "." + std::to_string(s) + "." + std::to_string(d) + "." + std::to_string(na);
        // The name as its 50-character field shows it.
        listio::writel(
            out, "reading " + name + std::string(name.size() < 50 ? 50 - name.size() : 0, ' '));
        read_forces(name, nsc, f);
        for (int a = 1; a <= nsc; ++a)
          for (int i = 1; i <= 3; ++i) g(s, i, d, a, na) = f(i, a) - f0(i, a);
      }

  // F(to; a) = S F(from; S^-1 a) for the operation recorded for a direction pair; `from` is
  // the force of a displacement along the test direction tfrom.
  auto rotated = [&](int isym, const farray<double, 2>& from, farray<double, 2>& to) {
    const std::vector<int> pre = preimages(isym, nsc);
    for (int a = 1; a <= nsc; ++a) {
      const int src = pre[a];
      for (int i = 1; i <= 3; ++i) {
        double v = 0.0;
        for (int k = 1; k <= 3; ++k) v += sb::s_cart(i, k, isym) * from(k, src);
        to(i, a) = v;
      }
    }
  };
  if (!in.set.nodispsym) {
    const double r3 = std::sqrt(3.0);
    farray<double, 2> fx(3, nsc), ft2(3, nsc), fr(3, nsc);
    for (int na : c.indep) {
      supercell_symmetry(c, na);
      for (int s = 1; s <= innx; ++s) {
        auto load = [&](int d, farray<double, 2>& v) {
          for (int a = 1; a <= nsc; ++a)
            for (int i = 1; i <= 3; ++i) v(i, a) = g(s, i, d, a, na);
        };
        auto store = [&](int d, const farray<double, 2>& v) {
          for (int a = 1; a <= nsc; ++a)
            for (int i = 1; i <= 3; ++i) g(s, i, d, a, na) = v(i, a);
        };
        load(1, fx);
        if (c.flag(2, na) == 0 && c.dir_op(1, na) > 0) {
          rotated(c.dir_op(1, na), fx, fr);  // the force of a displacement along t2
          if (in.set.hex)  // t2 = -x/2 + (sqrt 3/2) y, so F(y) = (2/sqrt 3) (F(t2) + F(x)/2)
            for (int a = 1; a <= nsc; ++a)
              for (int i = 1; i <= 3; ++i) fr(i, a) = 2.0 / r3 * (fr(i, a) + 0.5 * fx(i, a));
          store(2, fr);
        }
        if (c.flag(3, na) == 0) {
          if (c.dir_op(2, na) > 0) {
            rotated(c.dir_op(2, na), fx, fr);
            store(3, fr);
          }
          if (c.dir_op(3, na) > 0) {
            load(2, ft2);
            if (in.set.hex)
              for (int a = 1; a <= nsc; ++a)
                for (int i = 1; i <= 3; ++i) ft2(i, a) = -0.5 * fx(i, a) + 0.5 * r3 * ft2(i, a);
            rotated(c.dir_op(3, na), ft2, fr);
            store(3, fr);
          }
        }
      }
    }
  }

  // Dependent atoms: with S carrying na onto the supercell atom b' = sa + m',
  // M(sa; a) = S M(na; S^-1 (a + m')) S^T.
  if (static_cast<int>(c.indep.size()) < nat) {
    supercell_symmetry(c, 0);
    for (int na : c.indep)
      for (int e = 2; e <= c.orbit_n[na]; ++e) {
        const int sa = c.orbit(na, e);
        double r[3][3];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) r[i][j] = orbit_rot(i + 1, j + 1, na, e);
        const int k = operation_of(r);
        if (k == 0) errore("finiforce", "operation of an atom orbit lost in the supercell", 1);
        const int bp = sb::atom_map(k, na);
        int nb, m1, m2, m3;
        c.cell_of(bp, nb, m1, m2, m3);
        if (nb != sa) errore("finiforce", "inconsistent atom orbit in the supercell", 1);
        const std::vector<int> pre = preimages(k, nsc);
        for (int s = 1; s <= innx; ++s)
          for (int a = 1; a <= nsc; ++a) {
            const int src = pre[c.translate(a, m1, m2, m3)];
            for (int i = 1; i <= 3; ++i)
              for (int j = 1; j <= 3; ++j) {
                double v = 0.0;
                for (int p = 1; p <= 3; ++p)
                  for (int q = 1; q <= 3; ++q)
                    v += sb::s_cart(i, p, k) * g(s, p, q, src, na) * sb::s_cart(j, q, k);
                g(s, i, j, a, sa) = v;
              }
          }
      }
  }

  if (in.set.verbose)
    for (int na = 1; na <= nat; ++na)
      for (int d = 1; d <= 3; ++d) {
        edit::writef(out, "(3i4)", 1, d, na);
        for (int a = 1; a <= nsc; ++a)
          edit::writef(out, "(3f18.10)", g(1, 1, d, a, na), g(1, 2, d, a, na), g(1, 3, d, a, na));
      }

  // Lattice translation and finite differences: displacing (nb, cell m) moves the forces of
  // cell 0 by m.
  farray<double, 4> fc(3, 3, nsc, nsc);
  for (int b = 1; b <= nsc; ++b) {
    int nb, m1, m2, m3;
    c.cell_of(b, nb, m1, m2, m3);
    for (int a = 1; a <= nsc; ++a) {
      const int a0 = c.translate(a, -m1, -m2, -m3);
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
          fc(i, j, a, b) = innx == 2 ? -0.5 * (g(1, i, j, a0, nb) - g(2, i, j, a0, nb)) / de
                                     : -g(1, i, j, a0, nb) / de;
    }
  }
  supercell_symmetry(c, 0);
  symifc(nsc, fc.view(), sb::atom_map.view());

  if (io_roles.image_io) {
    const std::string name = trimmed(in.file_out) + ".fc";
    if (file_units::open(iu, {.file = name, .status = "replace", .form = "formatted"}) != 0)
      errore("finiforce", "cannot open " + name, 1);
    edit::writef(iu, "(3i4)", c.nrx1, c.nrx2, c.nrx3);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        for (int na = 1; na <= nat; ++na)
          for (int nb = 1; nb <= nat; ++nb) {
            edit::writef(iu, "(4i4)", i, j, na, nb);
            for (int m3 = 1; m3 <= c.nrx3; ++m3)
              for (int m2 = 1; m2 <= c.nrx2; ++m2)
                for (int m1 = 1; m1 <= c.nrx1; ++m1)
                  edit::writef(iu, "(3i4,2x,1pe18.11)", m1, m2, m3,
                               fc(i, j, na, c.sc_atom(nb, m1 - 1, m2 - 1, m3 - 1)));
          }
    file_units::close(iu);
  }
  return fc;
}

void finiforce_main() {
  mp_global::mp_startup();
  environment::environment_start("FINIFORCE");
  finiforce_inputs in;
  std::string prefix, outdir = "./", unused;
  in.set.nodispsym = true;  // every direction was computed, unless told otherwise
  int nrx = 0;
  bool offdiagonal = false;
  int ios = 0;
  std::string message;
  if (io_roles.image_io) {
    namelist::group g("input");
    g.add("prefix", prefix)
        .add("outdir", outdir)
        .add("de", in.de)
        .add("nrx1", in.set.nrx1)
        .add("nrx2", in.set.nrx2)
        .add("nrx3", in.set.nrx3)
        .add("nrx", nrx)
        .add("innx", in.innx)
        .add("noatsym", in.set.noatsym)
        .add("nodispsym", in.set.nodispsym)
        .add("hex", in.set.hex)
        .add("lforce0", in.lforce0)
        .add("ld3", in.ld3)
        .add("file_force", in.file_force)
        .add("file_out", in.file_out)
        .add("file_force3", unused)
        .add("file_rmsd", unused)
        .add("verbose", in.set.verbose)
        .add("offdiagonal", offdiagonal);
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(io_roles.out_unit, "(5X,A)", r.message);
  }
  // Read on the I/O process and sent to the others, so every process loads the same run.
  mp::mp_bcast(ios, io_roles.image_io_rank, mp_images::image_comm);
  if (ios != 0) errore("FINIFORCE", "reading input namelist", std::abs(ios));
  auto bc = [](auto& v) { mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm); };
  bc(prefix), bc(outdir), bc(in.de), bc(in.set.nrx1), bc(in.set.nrx2), bc(in.set.nrx3);
  bc(in.innx), bc(in.set.noatsym), bc(in.set.nodispsym), bc(in.set.hex), bc(in.lforce0);
  bc(in.ld3), bc(in.file_force), bc(in.file_out), bc(in.set.verbose);
  in.outdir = outdir;
  io_files::tmp_dir = trimcheck(outdir);
  io_files::prefix = fixed_text(trimmed(prefix), io_files::name_length);
  refuse_output_in_save(trimmed(in.file_out) + ".fc", "finiforce");
  read_xml_file();
  finiforce_run(in);
  // Third-order constants are not built; the second-order file written above stays.
  if (in.ld3) {
    listio::writel(io_roles.out_unit, "THIS IS NOT IMPLEMENTED YET");
    plain_stop("FINIFORCE", "THIS IS NOT IMPLEMENTED YET");
  }
  environment::environment_end("FINIFORCE");
  stop_pp();
}

}  // namespace sorvane::forceconst
