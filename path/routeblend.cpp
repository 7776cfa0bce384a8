#include "path/routeblend.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "numeric/splinelib.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::routeblend {

namespace {

constexpr int out_unit = 6;
constexpr int old_unit = old_path_unit;
constexpr int new_unit = new_path_unit;
constexpr std::string_view energies_header = "ENERGIES, POSITIONS AND GRADIENTS";

// The message (already laid out) on standard output, then the end of the program, status 1.
[[noreturn]] void refuse(const std::string& text) {
  file_units::write_formatted(out_unit, text);
  file_units::flush(out_unit);
  fatal_stop({.source = "routeblend", .routine = "routeblend", .message = text, .code = 1});
}

// Refusals of this tool's own checks, from column 2.
[[noreturn]] void refuse_because(const std::string& why) { refuse(" routeblend: " + why); }

void need(int ios, const std::string& what) {
  if (ios != 0) refuse_because("cannot read " + what + ": " + file_units::iostat_message(ios));
}

double norm(const farray<double, 2>& v, int i, int j) {
  double s = 0.0;
  for (long c = 1; c <= v.extent(1); ++c) s += (v(c, j) - v(c, i)) * (v(c, j) - v(c, i));
  return std::sqrt(s);
}

// The arrays of one path of `images` images of `nat` atoms; a size beyond the memory is refused.
void allocate_path(path_data& p, int nat, int images, const std::string& what) {
  const long D = 3L * nat;
  p.nat = nat;
  try {
    p.pos.allocate(D, images);
    p.gradient.allocate(D, images);
    p.energy.allocate(images);
    p.fix_atom.allocate(D);
  } catch (const std::bad_alloc&) {
    refuse_because(what + ": " + std::to_string(images) + " images of " + std::to_string(nat) +
                   " atoms do not fit in memory");
  }
}

// The new path runs from old image first to old image last; first = last gives copies of one
// image. The energies come from the cubic of the segment that starts at old image first, so
// first must be below No (old image No starts no segment).
bool range_taken(int first, int last, int No) {
  return 1 <= first && first <= last && last <= No && first < No;
}

std::string range_rule(int No) {
  const std::string n = std::to_string(No);
  return "first and last must satisfy 1 <= first <= last <= " + n + " and first < " + n;
}

}  // namespace

request read_request(int unit) {
  request r;
  need(listio::readl(unit, r.nat), "the number of atoms (line 1)");
  need(listio::readl(unit, r.old_images), "the number of old images (line 2)");
  need(listio::readl(unit, r.new_images), "the number of new images (line 3)");
  need(listio::readl(unit, r.first), "the first image (line 4)");
  need(listio::readl(unit, r.last), "the last image (line 5)");
  std::string line;
  need(file_units::read_line(unit, line), "the name of the old path file (line 6)");
  r.old_file = std::string(trim_trailing(fixed_text(line, 256)));
  need(file_units::read_line(unit, line), "the name of the new path file (line 7)");
  r.new_file = std::string(trim_trailing(fixed_text(line, 256)));
  need(listio::readl(unit, r.alat), "the lattice parameter (line 8)");

  const int ios = file_units::read_line(unit, line);
  if (ios == file_units::ios_end) refuse(" read_input: the card CELL_PARAMETERS not found");
  if (ios != 0) refuse(" read_input: an error occured reading CELL_PARAMETERS");
  const std::string card = fixed_text(line, 20);
  if (card.find("CELL_PARAMETERS") == std::string::npos)
    refuse(" read_input: " + card + " is not a valid card");
  std::array<double, 9>& a = r.lattice;
  const int lios = listio::readl(unit, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
  if (lios == file_units::ios_end) refuse(" read_input: lattice vectors not found");
  if (lios != 0)
    refuse(" read_input:  an error occured reading laccice vectors\n" +
           edit::sformat("(3(2X,F14.10),/,3(2X,F14.10),/,3(2X,F14.10))", a[0], a[1], a[2], a[3],
                         a[4], a[5], a[6], a[7], a[8]));

  if (r.nat < 1) refuse_because("the number of atoms must be positive");
  // Three coordinates per atom are counted in an int.
  if (r.nat > std::numeric_limits<int>::max() / 3)
    refuse_because("the number of atoms (line 1) is too large: " + std::to_string(r.nat));
  if (r.old_images < 2) refuse_because("the old path needs at least two images");
  // The new images are spaced by (s_last - s_first) / (Nn - 1).
  if (r.new_images < 2) refuse_because("the new path needs at least two images");
  if (!range_taken(r.first, r.last, r.old_images))
    refuse_because(range_rule(r.old_images) + " (given " + std::to_string(r.first) + " and " +
                   std::to_string(r.last) + ")");
  // An empty name would open "fort.N" for writing instead of failing.
  if (r.new_file.empty()) refuse_because("the name of the new path file is empty");
  return r;
}

path_data read_old_path(const std::string& name, int nat, int images) {
  const int u = old_unit;
  if (const int ios = file_units::open(
          u, {.file = name, .status = "old", .action = "read", .form = "formatted"});
      ios != 0)
    refuse_because("cannot open " + name + ": " + file_units::iostat_message(ios));

  auto in_file = [&](int ios, const std::string& what) {
    if (ios != 0)
      refuse_because("cannot read " + what + " of " + name + ": " +
                     file_units::iostat_message(ios));
  };
  std::string line;
  int counter = 0;
  in_file(file_units::read_line(u, line), "the first line");
  in_file(listio::readl(u, counter), "the iteration counter");
  in_file(listio::readl(u, counter), "the step limit");
  in_file(listio::readl(u, counter), "the suspended image");
  in_file(file_units::read_line(u, line), "the line after the counters");
  // The energies header: any line whose text occurs within it.
  for (;;) {
    if (file_units::read_line(u, line) != 0)
      refuse(edit::sformat("(/,5X,\"an error occured reading\",A)", fixed_text(name, 256)));
    if (matches(fixed_text(line, 256), energies_header)) break;
  }
  // Every read takes at least one line, and every line at least its end (the last one may lack
  // it): the header, three counters, one more line, the energies header, and per image its label,
  // its energy and a line per atom. Counts the file cannot hold are refused before any array is
  // made.
  {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(name, ec);
    if (!ec) {
      const auto lines = static_cast<long double>(bytes) + 1.0L;
      const long double needed = 6.0L + static_cast<long double>(images) * (nat + 2.0L);
      if (needed > lines)
        refuse_because(name + " (" + std::to_string(bytes) + " bytes) cannot hold " +
                       std::to_string(images) + " images of " + std::to_string(nat) +
                       " atoms (lines 1 and 2)");
    }
  }
  path_data p;
  allocate_path(p, nat, images, name);
  const long D = 3L * nat;
  for (int i = 1; i <= images; ++i) {
    const std::string image = "image " + std::to_string(i);
    in_file(file_units::read_line(u, line), "the label of " + image);
    in_file(listio::readl(u, p.energy(i)), "the energy of " + image);
    for (int a = 1; a <= nat; ++a) {
      const long c = 3L * (a - 1);
      const std::string what = "atom " + std::to_string(a) + " of " + image;
      if (i == 1)
        in_file(listio::readl(u, p.pos(c + 1, i), p.pos(c + 2, i), p.pos(c + 3, i),
                              p.gradient(c + 1, i), p.gradient(c + 2, i), p.gradient(c + 3, i),
                              p.fix_atom(c + 1), p.fix_atom(c + 2), p.fix_atom(c + 3)),
                what);
      else
        in_file(listio::readl(u, p.pos(c + 1, i), p.pos(c + 2, i), p.pos(c + 3, i),
                              p.gradient(c + 1, i), p.gradient(c + 2, i), p.gradient(c + 3, i)),
                what);
    }
    // Fixed coordinates have no gradient.
    for (long c = 1; c <= D; ++c) p.gradient(c, i) *= static_cast<double>(p.fix_atom(c));
  }
  file_units::close(u);
  return p;
}

path_data remesh(const path_data& old, int new_images, int first, int last) {
  const long D = 3L * old.nat;
  const int No = old.images(), Nn = new_images;
  if (Nn < 2) refuse_because("the new path needs at least two images");
  if (No < 2 || !range_taken(first, last, No)) refuse_because(range_rule(No));

  // Consecutive old images must differ: the path length between them divides the cubics.
  farray<double, 1> seg(No);  // seg(i): length from old image i-1 to i
  seg(1) = 0.0;
  for (int i = 2; i <= No; ++i) {
    seg(i) = norm(old.pos, i - 1, i);
    if (seg(i) == 0.0)
      refuse_because("old images " + std::to_string(i - 1) + " and " + std::to_string(i) +
                     " coincide");
  }

  // Force along the path at the intermediate old images: minus the gradient on the bisecting
  // tangent of the two unit vectors to the neighbours.
  farray<double, 1> f(No);
  f.fill(0.0);
  farray<double, 1> tangent(D);
  for (int i = 2; i <= No - 1; ++i) {
    double tn = 0.0;
    for (long c = 1; c <= D; ++c) {
      tangent(c) = 0.5 * ((old.pos(c, i + 1) - old.pos(c, i)) / seg(i + 1) +
                          (old.pos(c, i) - old.pos(c, i - 1)) / seg(i));
      tn += tangent(c) * tangent(c);
    }
    tn = std::sqrt(tn);
    if (tn == 0.0)
      refuse_because("the old path turns back on itself at image " + std::to_string(i) +
                     ": no tangent");
    double ft = 0.0;
    for (long c = 1; c <= D; ++c) ft += old.gradient(c, i) * tangent(c) / tn;
    f(i) = -ft;
  }

  // Old mesh and the cubic a x^3 + b x^2 + c x + d of every segment.
  farray<double, 1> old_mesh(No), a(No - 1), b(No - 1), cc(No - 1), d(No - 1);
  old_mesh(1) = 0.0;
  for (int i = 2; i <= No; ++i) {
    const double L = seg(i);
    old_mesh(i) = old_mesh(i - 1) + L;
    const double v0 = old.energy(i - 1), v1 = old.energy(i);
    a(i - 1) = 2.0 * (v0 - v1) / (L * L * L) - (f(i - 1) + f(i)) / (L * L);
    b(i - 1) = 3.0 * (v1 - v0) / (L * L) + (2.0 * f(i - 1) + f(i)) / L;
    cc(i - 1) = -f(i - 1);
    d(i - 1) = v0;
  }

  path_data p;
  allocate_path(p, old.nat, Nn, "the new path");
  for (long c = 1; c <= D; ++c) p.fix_atom(c) = old.fix_atom(c);

  // New mesh and energies.
  farray<double, 1> new_mesh(Nn);
  const double s0 = old_mesh(first), s1 = old_mesh(last), step = (s1 - s0) / (Nn - 1);
  int k = first;
  for (int j = 0; j <= Nn - 1; ++j) {
    const double s = s0 + j * step;
    new_mesh(j + 1) = s;
    while (k < No - 1 && old_mesh(k + 1) < s) ++k;
    const double x = s - old_mesh(k);
    p.energy(j + 1) = ((a(k) * x + b(k)) * x + cc(k)) * x + d(k);
  }

  // Positions: natural splines on the normalised mesh.
  const double total = old_mesh(No);
  for (int j = 1; j <= Nn; ++j) new_mesh(j) /= total;
  for (int i = 1; i <= No; ++i) old_mesh(i) /= total;
  splinelib::dosplineint_2d(old_mesh, old.pos.view(), new_mesh, p.pos.view());

  // Gradients: known only at the old images the new ends lie on.
  p.gradient.fill(0.0);
  for (long c = 1; c <= D; ++c) {
    p.gradient(c, 1) = old.gradient(c, first);
    p.gradient(c, Nn) = old.gradient(c, last);
  }
  return p;
}

void write_new_path(const std::string& name, const path_data& path) {
  const int u = new_unit, N = path.images();
  // The whole file is laid out first: a value its field cannot hold (asterisks) would make it
  // unreadable, and is refused before anything is written.
  std::vector<std::string> lines;
  lines.reserve(8 + static_cast<std::size_t>(N) * (path.nat + 2));
  lines.emplace_back("RESTART INFORMATION");
  for (int counter = 0; counter < 3; ++counter) lines.push_back(edit::sformat("(I4)", 0));
  // The path program's record of the image count, while the count fits its four digits;
  // beyond, the line "F" (the labels then turn to asterisks, and are not read).
  if (N <= 9999) {
    lines.emplace_back("NUMBER OF IMAGES");
    lines.push_back(edit::sformat("(I4)", N));
  } else {
    lines.push_back(edit::sformat("(A4)", std::string("F")));
  }
  lines.emplace_back(energies_header);
  auto fits = [&](const std::string& text, int i, const std::string& what) {
    if (text.find('*') != std::string::npos)
      refuse_because(what + " of new image " + std::to_string(i) + " does not fit its field in " +
                     name + ": " + text);
  };
  for (int i = 1; i <= N; ++i) {
    lines.push_back(edit::sformat("(\"Image: \",I4)", i));
    lines.push_back(edit::sformat("(2X,F18.10)", path.energy(i)));
    fits(lines.back(), i, "the energy");
    for (int a = 1; a <= path.nat; ++a) {
      const long c = 3L * (a - 1);
      if (i == 1)
        lines.push_back(edit::sformat("(3(2X,F18.12),3(2X,F18.12),3(2X,I1))", path.pos(c + 1, i),
                                      path.pos(c + 2, i), path.pos(c + 3, i),
                                      path.gradient(c + 1, i), path.gradient(c + 2, i),
                                      path.gradient(c + 3, i), path.fix_atom(c + 1),
                                      path.fix_atom(c + 2), path.fix_atom(c + 3)));
      else
        lines.push_back(edit::sformat("(3(2X,F18.12),3(2X,F18.12))", path.pos(c + 1, i),
                                      path.pos(c + 2, i), path.pos(c + 3, i),
                                      path.gradient(c + 1, i), path.gradient(c + 2, i),
                                      path.gradient(c + 3, i)));
      fits(lines.back(), i, "atom " + std::to_string(a));
    }
  }
  lines.emplace_back("END");
  if (const int ios = file_units::open(
          u, {.file = name, .status = "replace", .action = "write", .form = "formatted"});
      ios != 0)
    refuse_because("cannot open " + name + ": " + file_units::iostat_message(ios));
  for (const std::string& line : lines)
    if (const int ios = file_units::write_formatted(u, line); ios != 0)
      refuse_because("cannot write " + name + ": " + file_units::iostat_message(ios));
  if (const int ios = file_units::close(u); ios != 0)
    refuse_because("cannot write " + name + ": " + file_units::iostat_message(ios));
}

void run_routeblend(int unit) {
  const request r = read_request(unit);
  const path_data old = read_old_path(r.old_file, r.nat, r.old_images);
  write_new_path(r.new_file, remesh(old, r.new_images, r.first, r.last));
}

int routeblend_main() {
  run_routeblend(5);
  file_units::flush(out_unit);
  return 0;
}

}  // namespace sorvane::routeblend
