// An XCrySDen structure file (XSF, animated AXSF) read independently of the writers: the
// animation steps, the periodicity keyword, the primitive vectors, and the atoms of every
// frame (PRIMCOORD blocks of periodic files, ATOMS blocks of molecules) with their forces when
// the lines carry them. Comment lines (#) and blank lines are skipped. Keywords may carry the
// frame number after them ("PRIMCOORD 3", "ATOMS 3").
#pragma once

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace xsf_test {

struct atom {
  std::string species;  // a label or an atomic number, as written
  std::array<double, 3> r{};
  std::array<double, 3> force{};
  bool has_force = false;
};

struct frame {
  int index = 0;  // the number after the keyword; 0 when none
  std::vector<atom> atoms;
};

struct file {
  int animsteps = 1;
  std::string dimensionality;  // CRYSTAL, SLAB, POLYMER, MOLECULE, or empty
  std::array<std::array<double, 3>, 3> primvec{};
  bool has_primvec = false;
  std::vector<frame> frames;
  bool ok = true;  // false: the file did not parse
  std::string problem;
};

inline atom parse_atom(const std::string& line, bool& ok) {
  std::istringstream in(line);
  atom a;
  ok = static_cast<bool>(in >> a.species >> a.r[0] >> a.r[1] >> a.r[2]);
  if (ok && in >> a.force[0]) a.has_force = static_cast<bool>(in >> a.force[1] >> a.force[2]);
  return a;
}

inline file read(const std::string& path) {
  file f;
  std::ifstream in(path);
  if (!in) {
    f.ok = false;
    f.problem = "cannot open " + path;
    return f;
  }
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    const auto p = l.find_first_not_of(" \t\r");
    if (p == std::string::npos || l[p] == '#') continue;
    lines.push_back(l.substr(p));
  }
  auto keyword = [](const std::string& l, int& number) {
    std::istringstream s(l);
    std::string k;
    s >> k;
    number = 0;
    s >> number;
    return k;
  };
  for (std::size_t i = 0; i < lines.size() && f.ok; ++i) {
    int number = 0;
    const std::string k = keyword(lines[i], number);
    if (k == "ANIMSTEPS") {
      f.animsteps = number;
    } else if (k == "CRYSTAL" || k == "SLAB" || k == "POLYMER" || k == "MOLECULE") {
      f.dimensionality = k;
    } else if (k == "PRIMVEC" || k == "CONVVEC") {
      if (i + 3 >= lines.size()) {
        f.ok = false;
        f.problem = k + " without three vectors";
        break;
      }
      for (int v = 0; v < 3; ++v) {
        std::istringstream s(lines[i + 1 + v]);
        std::array<double, 3> vec{};
        if (!(s >> vec[0] >> vec[1] >> vec[2])) {
          f.ok = false;
          f.problem = "bad vector line";
        }
        if (k == "PRIMVEC") f.primvec[v] = vec;
      }
      if (k == "PRIMVEC") f.has_primvec = true;
      i += 3;
    } else if (k == "PRIMCOORD") {
      frame fr;
      fr.index = number;
      std::istringstream s(i + 1 < lines.size() ? lines[i + 1] : "");
      int nat = -1;
      // The count line, then that many atom lines.
      if (!(s >> nat) || nat < 0 || i + 1 + static_cast<std::size_t>(nat) >= lines.size()) {
        f.ok = false;
        f.problem = "PRIMCOORD without its atoms";
        break;
      }
      for (int a = 0; a < nat; ++a) {
        bool good = false;
        fr.atoms.push_back(parse_atom(lines[i + 2 + a], good));
        if (!good) {
          f.ok = false;
          f.problem = "bad atom line: " + lines[i + 2 + a];
        }
      }
      f.frames.push_back(fr);
      i += 1 + nat;
    } else if (k == "ATOMS") {
      frame fr;
      fr.index = number;
      while (i + 1 < lines.size()) {
        bool good = false;
        atom a = parse_atom(lines[i + 1], good);
        if (!good) break;
        fr.atoms.push_back(a);
        ++i;
      }
      f.frames.push_back(fr);
    } else {
      f.ok = false;
      f.problem = "unknown line: " + lines[i];
    }
  }
  return f;
}

}  // namespace xsf_test
