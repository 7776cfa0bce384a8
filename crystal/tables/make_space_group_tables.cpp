// Writes crystal/space_group_tables.inc: the general positions of the 230 space groups (274
// tables), each an ordered list of coordinate triplets.
//
// The order of every list comes from its generating images and the product rules of its crystal
// family. Translation parts: in a primitive cell the translation of a coset reduced into [0, 1)
// is unique, and is taken from spglib's database; in a centred cell the coset has several such
// translations, and the generating images below fix which one stands (the products then follow
// by reduction modulo whole lattice translations only). Every image is checked against spglib's
// operations for the same group and setting before anything is written.
//
// Build and run (not part of the build; the suite never links spglib):
//   g++ -std=c++20 -O1 make_space_group_tables.cpp -lsymspg -o make_tables
//   ./make_tables > ../space_group_tables.inc
#include <spglib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int D = 24;  // translations in 24ths (1/8 occurs in origin shifts only)

struct op {
  std::array<std::array<int, 3>, 3> r{};
  std::array<int, 3> t{};
};

int mod(int a) { return ((a % D) + D) % D; }

op product(const op& a, const op& b) {  // a after b
  op c;
  for (int i = 0; i < 3; ++i) {
    int t = a.t[i];
    for (int j = 0; j < 3; ++j) {
      t += a.r[i][j] * b.t[j];
      int s = 0;
      for (int k = 0; k < 3; ++k) s += a.r[i][k] * b.r[k][j];
      c.r[i][j] = s;
    }
    c.t[i] = mod(t);
  }
  return c;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "make_space_group_tables: %s\n", what.c_str());
  std::exit(1);
}

// "x", "-y+1/4", "x-y", "-x+y", "z+5/6", ...
op parse(const std::string& text) {
  op o;
  int row = 0;
  std::size_t i = 0;
  auto coordinate = [&](std::size_t end) {
    int sign = 1;
    while (i < end) {
      char c = text[i];
      if (c == '+') {
        sign = 1;
        ++i;
      } else if (c == '-') {
        sign = -1;
        ++i;
      } else if (c >= 'x' && c <= 'z') {
        o.r[row][c - 'x'] = sign;
        sign = 1;
        ++i;
      } else if (c >= '1' && c <= '9') {
        const int num = c - '0';
        if (i + 2 >= end + 1 || text[i + 1] != '/') fail("bad constant in " + text);
        const int den = text[i + 2] - '0';
        o.t[row] = mod(sign * num * D / den);
        sign = 1;
        i += 3;
      } else {
        fail("bad character in " + text);
      }
    }
  };
  for (row = 0; row < 3; ++row) {
    std::size_t end = text.find(',', i);
    if (end == std::string::npos) end = text.size();
    coordinate(end);
    i = end + 1;
  }
  return o;
}

std::string format(const op& o) {
  static const std::map<int, const char*> frac{{6, "1/4"},  {12, "1/2"}, {18, "3/4"}, {8, "1/3"},
                                               {16, "2/3"}, {4, "1/6"},  {20, "5/6"}};
  std::string s;
  for (int i = 0; i < 3; ++i) {
    if (i) s += ',';
    int terms = 0;
    for (int j = 0; j < 3; ++j) {
      const int c = o.r[i][j];
      if (c == 0) continue;
      if (c != 1 && c != -1) fail("rotation entry " + std::to_string(c));
      if (c < 0)
        s += '-';
      else if (terms)
        s += '+';
      s += char('x' + j);
      ++terms;
    }
    if (terms == 0 || terms > 2) fail("rotation row with " + std::to_string(terms) + " terms");
    if (o.t[i] != 0) {
      if (terms == 2) fail("constant joined to a difference: " + s);
      auto f = frac.find(o.t[i]);
      if (f == frac.end()) fail("translation " + std::to_string(o.t[i]) + "/24");
      s += '+';
      s += f->second;
    }
  }
  return s;
}

bool same_rot(const op& a, const op& b) { return a.r == b.r; }
bool same(const op& a, const op& b) { return a.r == b.r && a.t == b.t; }

struct spg_set {
  std::vector<op> ops;
  int centring = 1;
};

int hall_of(int group, const std::string& choice) {
  for (int h = 1; h <= 530; ++h) {
    SpglibSpacegroupType ty = spg_get_spacegroup_type(h);
    if (ty.number == group && choice == ty.choice) return h;
  }
  fail("no Hall number for group " + std::to_string(group) + " choice " + choice);
}

spg_set spglib_ops(int hall) {
  int r[192][3][3];
  double t[192][3];
  const int n = spg_get_symmetry_from_database(r, t, hall);
  spg_set s;
  for (int k = 0; k < n; ++k) {
    op o;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) o.r[i][j] = r[k][i][j];
      const double x = t[k][i] * D;
      const int ix = int(x < 0 ? x - 0.5 : x + 0.5);
      if (std::abs(x - ix) > 1e-6) fail("spglib translation not in 24ths");
      o.t[i] = mod(ix);
    }
    s.ops.push_back(o);
  }
  int identities = 0;
  for (const op& o : s.ops)
    if (o.r == op{.r = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}}.r) ++identities;
  s.centring = identities;
  return s;
}

// Translation of the coset of rotation r in a primitive cell.
op with_unique_translation(const op& rot, const spg_set& s) {
  if (s.centring != 1) fail("unique translation asked of a centred cell");
  for (const op& o : s.ops)
    if (same_rot(o, rot)) return o;
  fail("rotation " + format(rot) + " not in the group");
}

bool in_set(const op& o, const spg_set& s) {
  for (const op& p : s.ops)
    if (same(p, o)) return true;
  return false;
}

// Generating images by family. Each list holds the generators in their places (1-based index ->
// triplet); the family's product rule fills the rest.
using gens = std::map<int, std::string>;

enum family { mono, ortho, tetra, hexa, cubic };

std::vector<op> expand(family f, int n, const gens& g) {
  std::vector<op> im(n + 1);
  im[1] = parse("x,y,z");
  auto need = [&](int k) {
    auto it = g.find(k);
    if (it == g.end()) fail("missing generator " + std::to_string(k));
    im[k] = parse(it->second);
  };
  switch (f) {
    case mono:
      for (int k = 2; k <= n; ++k) need(k);
      break;
    case ortho:  // (4) = (3)(2); (6..8) = (5)(2..4)
      need(2);
      if (n >= 4) {
        need(3);
        im[4] = product(im[3], im[2]);
      }
      if (n == 8) {
        need(5);
        for (int k = 6; k <= 8; ++k) im[k] = product(im[5], im[k - 4]);
      }
      break;
    case tetra:  // (4) = (3)(2); (6..8) = (5)(2..4); (10..16) = (9)(2..8)
      need(2);
      need(3);
      im[4] = product(im[3], im[2]);
      if (n >= 8) {
        need(5);
        for (int k = 6; k <= 8; ++k) im[k] = product(im[5], im[k - 4]);
      }
      if (n == 16) {
        need(9);
        for (int k = 10; k <= 16; ++k) im[k] = product(im[9], im[k - 8]);
      }
      break;
    case hexa:  // (3) = (2)(2); (4..6) = (4)(1..3); (7..12) = (7)(1..6); (13..24) = (13)(1..12)
      need(2);
      im[3] = product(im[2], im[2]);
      if (n >= 6) {
        need(4);
        for (int k = 5; k <= 6; ++k) im[k] = product(im[4], im[k - 3]);
      }
      if (n >= 12) {
        need(7);
        for (int k = 8; k <= 12; ++k) im[k] = product(im[7], im[k - 6]);
      }
      if (n == 24) {
        need(13);
        for (int k = 14; k <= 24; ++k) im[k] = product(im[13], im[k - 12]);
      }
      break;
    case cubic:  // (4) = (3)(2); (6..12) = (5)(2..8); (14..24) = (13)(2..12); (26..48) =
                 // (25)(2..24)
      need(2);
      need(3);
      need(5);
      im[4] = product(im[3], im[2]);
      for (int k = 6; k <= 12; ++k) im[k] = product(im[5], im[k - 4]);
      if (n >= 24) {
        need(13);
        for (int k = 14; k <= 24; ++k) im[k] = product(im[13], im[k - 12]);
      }
      if (n == 48) {
        need(25);
        for (int k = 26; k <= 48; ++k) im[k] = product(im[25], im[k - 24]);
      }
      break;
  }
  im.erase(im.begin());
  return im;
}

struct table {
  int group;
  char setting;  // '0' a single table, else '1' or '2'
  std::vector<op> images;
};

std::vector<table> tables;

// Rotation parts of the generating images of each crystal class; the translations are filled
// from spglib in a primitive cell.
gens class_rotations(int g, bool rhombohedral_axes) {
  if (g <= 2) return g == 1 ? gens{} : gens{{2, "-x,-y,-z"}};
  if (g >= 16 && g <= 24) return {{2, "-x,-y,z"}, {3, "-x,y,-z"}};
  if (g >= 25 && g <= 46) return {{2, "-x,-y,z"}, {3, "x,-y,z"}};
  if (g >= 47 && g <= 74) return {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "-x,-y,-z"}};
  if (g >= 75 && g <= 142) {
    const bool bar4 = g == 81 || g == 82 || (g >= 111 && g <= 122);
    gens r{{2, "-x,-y,z"}, {3, bar4 ? "y,-x,-z" : "-y,x,z"}};
    if (g >= 83 && g <= 88) r[5] = "-x,-y,-z";
    if (g >= 89 && g <= 98) r[5] = "-x,y,-z";
    if (g >= 99 && g <= 110) r[5] = "x,-y,z";
    if ((g >= 111 && g <= 114) || g == 121 || g == 122) r[5] = "-x,y,-z";
    if (g >= 115 && g <= 120) r[5] = "x,-y,z";
    if (g >= 123) {
      r[5] = "-x,y,-z";
      r[9] = "-x,-y,-z";
    }
    return r;
  }
  if (g >= 143 && g <= 194) {
    if (rhombohedral_axes) {
      gens r{{2, "z,x,y"}};
      if (g == 148) r[4] = "-x,-y,-z";
      if (g == 155) r[4] = "-z,-y,-x";
      if (g == 160 || g == 161) r[4] = "z,y,x";
      if (g == 166 || g == 167) {
        r[4] = "-z,-y,-x";
        r[7] = "-x,-y,-z";
      }
      return r;
    }
    gens r{{2, "-y,x-y,z"}};
    if (g == 147 || g == 148) r[4] = "-x,-y,-z";
    if (g == 149 || g == 151 || g == 153) r[4] = "-y,-x,-z";
    if (g == 150 || g == 152 || g == 154 || g == 155) r[4] = "y,x,-z";
    if (g == 156 || g == 158 || g == 160 || g == 161) r[4] = "-y,-x,z";
    if (g == 157 || g == 159) r[4] = "y,x,z";
    if (g == 162 || g == 163) {
      r[4] = "-y,-x,-z";
      r[7] = "-x,-y,-z";
    }
    if (g >= 164 && g <= 167) {
      r[4] = "y,x,-z";
      r[7] = "-x,-y,-z";
    }
    if (g >= 168 && g <= 173) r[4] = "-x,-y,z";
    if (g == 174) r[4] = "x,y,-z";
    if (g == 175 || g == 176) {
      r[4] = "-x,-y,z";
      r[7] = "-x,-y,-z";
    }
    if (g >= 177 && g <= 182) {
      r[4] = "-x,-y,z";
      r[7] = "y,x,-z";
    }
    if (g >= 183 && g <= 186) {
      r[4] = "-x,-y,z";
      r[7] = "-y,-x,z";
    }
    if (g == 187 || g == 188) {
      r[4] = "x,y,-z";
      r[7] = "-y,-x,z";
    }
    if (g == 189 || g == 190) {
      r[4] = "x,y,-z";
      r[7] = "y,x,-z";
    }
    if (g >= 191) {
      r[4] = "-x,-y,z";
      r[7] = "y,x,-z";
      r[13] = "-x,-y,-z";
    }
    return r;
  }
  gens r{{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}};
  if (g >= 200 && g <= 206) r[13] = "-x,-y,-z";
  if (g >= 207 && g <= 214) r[13] = "y,x,-z";
  if (g >= 215 && g <= 220) r[13] = "y,x,z";
  if (g >= 221) {
    r[13] = "y,x,-z";
    r[25] = "-x,-y,-z";
  }
  return r;
}

int order_of(int g) {
  // Monoclinic groups are written whole and never come here.
  static const int bounds[][2] = {{1, 1},    {2, 2},    {46, 4},   {74, 8},   {82, 4},
                                  {88, 8},   {122, 8},  {142, 16}, {146, 3},  {148, 6},
                                  {161, 6},  {167, 12}, {174, 6},  {176, 12}, {190, 12},
                                  {194, 24}, {199, 12}, {206, 24}, {220, 24}, {230, 48}};
  for (auto& b : bounds)
    if (g <= b[0]) return b[1];
  fail("group");
}

family family_of(int g) {
  if (g <= 15) return mono;
  if (g <= 74) return ortho;
  if (g <= 142) return tetra;
  if (g <= 194) return hexa;
  return cubic;
}

// Generating images of the centred cells (and of the tables a group Part lists in full), with
// their translations as the standard prints them.
const std::map<std::pair<int, char>, gens> centred = {
    // monoclinic, unique axis b, cell choice 1 (the whole list)
    {{5, '2'}, {{2, "-x,y,-z"}}},
    {{8, '2'}, {{2, "x,-y,z"}}},
    {{9, '2'}, {{2, "x,-y,z+1/2"}}},
    {{12, '2'}, {{2, "x,-y,z"}, {3, "-x,y,-z"}, {4, "-x,-y,-z"}}},
    {{15, '2'}, {{2, "-x,y,-z+1/2"}, {3, "-x,-y,-z"}, {4, "x,-y,z+1/2"}}},
    // orthorhombic
    {{20, '0'}, {{2, "-x,-y,z+1/2"}, {3, "-x,y,-z+1/2"}}},
    {{21, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}}},
    {{22, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}}},
    {{23, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}}},
    {{24, '0'}, {{2, "-x+1/2,-y,z+1/2"}, {3, "-x,y+1/2,-z+1/2"}}},
    {{35, '0'}, {{2, "-x,-y,z"}, {3, "x,-y,z"}}},
    {{36, '0'}, {{2, "-x,-y,z+1/2"}, {3, "x,-y,z+1/2"}}},
    {{37, '0'}, {{2, "-x,-y,z"}, {3, "x,-y,z+1/2"}}},
    {{38, '0'}, {{2, "-x,-y,z"}, {3, "x,-y,z"}}},
    {{39, '0'}, {{2, "-x,-y,z"}, {3, "x,-y+1/2,z"}}},
    {{40, '0'}, {{2, "-x,-y,z"}, {3, "x+1/2,-y,z"}}},
    {{41, '0'}, {{2, "-x,-y,z"}, {3, "x+1/2,-y+1/2,z"}}},
    {{42, '0'}, {{2, "-x,-y,z"}, {3, "x,-y,z"}}},
    {{43, '0'}, {{2, "-x,-y,z"}, {3, "x+1/4,-y+1/4,z+1/4"}}},
    {{44, '0'}, {{2, "-x,-y,z"}, {3, "x,-y,z"}}},
    {{45, '0'}, {{2, "-x,-y,z"}, {3, "x+1/2,-y+1/2,z"}}},
    {{46, '0'}, {{2, "-x,-y,z"}, {3, "x+1/2,-y,z"}}},
    {{63, '0'}, {{2, "-x,-y,z+1/2"}, {3, "-x,y,-z+1/2"}, {5, "-x,-y,-z"}}},
    {{64, '0'}, {{2, "-x,-y+1/2,z+1/2"}, {3, "-x,y+1/2,-z+1/2"}, {5, "-x,-y,-z"}}},
    {{65, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "-x,-y,-z"}}},
    {{66, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z+1/2"}, {5, "-x,-y,-z"}}},
    {{67, '0'}, {{2, "-x,-y+1/2,z"}, {3, "-x,y+1/2,-z"}, {5, "-x,-y,-z"}}},
    {{68, '1'}, {{2, "-x+1/2,-y+1/2,z"}, {3, "-x,y,-z"}, {5, "-x,-y+1/2,-z+1/2"}}},
    {{68, '2'}, {{2, "-x+1/2,-y,z"}, {3, "-x,y,-z+1/2"}, {5, "-x,-y,-z"}}},
    {{69, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "-x,-y,-z"}}},
    {{70, '1'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "-x+1/4,-y+1/4,-z+1/4"}}},
    {{70, '2'}, {{2, "-x+3/4,-y+3/4,z"}, {3, "-x+3/4,y,-z+3/4"}, {5, "-x,-y,-z"}}},
    {{71, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "-x,-y,-z"}}},
    {{72, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z+1/2"}, {5, "-x,-y,-z"}}},
    {{73, '0'}, {{2, "-x+1/2,-y,z+1/2"}, {3, "-x,y+1/2,-z+1/2"}, {5, "-x,-y,-z"}}},
    {{74, '0'}, {{2, "-x,-y+1/2,z"}, {3, "-x,y+1/2,-z"}, {5, "-x,-y,-z"}}},
    // tetragonal, body-centred (origin choice 1 where there are two)
    {{79, '0'}, {{2, "-x,-y,z"}, {3, "-y,x,z"}}},
    {{80, '0'}, {{2, "-x+1/2,-y+1/2,z+1/2"}, {3, "-y,x+1/2,z+1/4"}}},
    {{82, '0'}, {{2, "-x,-y,z"}, {3, "y,-x,-z"}}},
    {{87, '0'}, {{2, "-x,-y,z"}, {3, "-y,x,z"}, {5, "-x,-y,-z"}}},
    {{88, '1'}, {{2, "-x+1/2,-y+1/2,z+1/2"}, {3, "-y,x+1/2,z+1/4"}, {5, "-x,-y+1/2,-z+1/4"}}},
    {{97, '0'}, {{2, "-x,-y,z"}, {3, "-y,x,z"}, {5, "-x,y,-z"}}},
    {{98, '0'}, {{2, "-x+1/2,-y+1/2,z+1/2"}, {3, "-y,x+1/2,z+1/4"}, {5, "-x+1/2,y,-z+3/4"}}},
    {{107, '0'}, {{2, "-x,-y,z"}, {3, "-y,x,z"}, {5, "x,-y,z"}}},
    {{108, '0'}, {{2, "-x,-y,z"}, {3, "-y,x,z"}, {5, "x,-y,z+1/2"}}},
    {{109, '0'}, {{2, "-x+1/2,-y+1/2,z+1/2"}, {3, "-y,x+1/2,z+1/4"}, {5, "x,-y,z"}}},
    {{110, '0'}, {{2, "-x+1/2,-y+1/2,z+1/2"}, {3, "-y,x+1/2,z+1/4"}, {5, "x,-y,z+1/2"}}},
    {{119, '0'}, {{2, "-x,-y,z"}, {3, "y,-x,-z"}, {5, "x,-y,z"}}},
    {{120, '0'}, {{2, "-x,-y,z"}, {3, "y,-x,-z"}, {5, "x,-y,z+1/2"}}},
    {{121, '0'}, {{2, "-x,-y,z"}, {3, "y,-x,-z"}, {5, "-x,y,-z"}}},
    {{122, '0'}, {{2, "-x,-y,z"}, {3, "y,-x,-z"}, {5, "-x+1/2,y,-z+3/4"}}},
    {{139, '0'}, {{2, "-x,-y,z"}, {3, "-y,x,z"}, {5, "-x,y,-z"}, {9, "-x,-y,-z"}}},
    {{140, '0'}, {{2, "-x,-y,z"}, {3, "-y,x,z"}, {5, "-x,y,-z+1/2"}, {9, "-x,-y,-z"}}},
    {{141, '1'},
     {{2, "-x+1/2,-y+1/2,z+1/2"},
      {3, "-y,x+1/2,z+1/4"},
      {5, "-x+1/2,y,-z+3/4"},
      {9, "-x,-y+1/2,-z+1/4"}}},
    {{142, '1'},
     {{2, "-x+1/2,-y+1/2,z+1/2"},
      {3, "-y,x+1/2,z+1/4"},
      {5, "-x+1/2,y,-z+1/4"},
      {9, "-x,-y+1/2,-z+1/4"}}},
    // rhombohedral groups on hexagonal axes
    {{146, '2'}, {{2, "-y,x-y,z"}}},
    {{148, '2'}, {{2, "-y,x-y,z"}, {4, "-x,-y,-z"}}},
    {{155, '2'}, {{2, "-y,x-y,z"}, {4, "y,x,-z"}}},
    {{160, '2'}, {{2, "-y,x-y,z"}, {4, "-y,-x,z"}}},
    {{161, '2'}, {{2, "-y,x-y,z"}, {4, "-y,-x,z+1/2"}}},
    {{166, '2'}, {{2, "-y,x-y,z"}, {4, "y,x,-z"}, {7, "-x,-y,-z"}}},
    {{167, '2'}, {{2, "-y,x-y,z"}, {4, "y,x,-z+1/2"}, {7, "-x,-y,-z"}}},
    // cubic, face- and body-centred
    {{196, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}}},
    {{197, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}}},
    {{199, '0'}, {{2, "-x+1/2,-y,z+1/2"}, {3, "-x,y+1/2,-z+1/2"}, {5, "z,x,y"}}},
    {{202, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}, {13, "-x,-y,-z"}}},
    {{203, '1'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}, {13, "-x+1/4,-y+1/4,-z+1/4"}}},
    {{203, '2'}, {{2, "-x+3/4,-y+3/4,z"}, {3, "-x+3/4,y,-z+3/4"}, {5, "z,x,y"}, {13, "-x,-y,-z"}}},
    {{204, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}, {13, "-x,-y,-z"}}},
    {{206, '0'}, {{2, "-x+1/2,-y,z+1/2"}, {3, "-x,y+1/2,-z+1/2"}, {5, "z,x,y"}, {13, "-x,-y,-z"}}},
    {{209, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}, {13, "y,x,-z"}}},
    {{210, '0'},
     {{2, "-x,-y+1/2,z+1/2"}, {3, "-x+1/2,y+1/2,-z"}, {5, "z,x,y"}, {13, "y+3/4,x+1/4,-z+3/4"}}},
    {{211, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}, {13, "y,x,-z"}}},
    {{214, '0'},
     {{2, "-x+1/2,-y,z+1/2"}, {3, "-x,y+1/2,-z+1/2"}, {5, "z,x,y"}, {13, "y+3/4,x+1/4,-z+1/4"}}},
    {{216, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}, {13, "y,x,z"}}},
    {{217, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}, {13, "y,x,z"}}},
    {{219, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}, {13, "y+1/2,x+1/2,z+1/2"}}},
    {{220, '0'},
     {{2, "-x+1/2,-y,z+1/2"}, {3, "-x,y+1/2,-z+1/2"}, {5, "z,x,y"}, {13, "y+1/4,x+1/4,z+1/4"}}},
    {{225, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}, {13, "y,x,-z"}, {25, "-x,-y,-z"}}},
    {{226, '0'},
     {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}, {13, "y+1/2,x+1/2,-z+1/2"}, {25, "-x,-y,-z"}}},
    {{227, '1'},
     {{2, "-x,-y+1/2,z+1/2"},
      {3, "-x+1/2,y+1/2,-z"},
      {5, "z,x,y"},
      {13, "y+3/4,x+1/4,-z+3/4"},
      {25, "-x+1/4,-y+1/4,-z+1/4"}}},
    {{227, '2'},
     {{2, "-x+3/4,-y+1/4,z+1/2"},
      {3, "-x+1/4,y+1/2,-z+3/4"},
      {5, "z,x,y"},
      {13, "y+3/4,x+1/4,-z+1/2"},
      {25, "-x,-y,-z"}}},
    {{228, '1'},
     {{2, "-x,-y+1/2,z+1/2"},
      {3, "-x+1/2,y+1/2,-z"},
      {5, "z,x,y"},
      {13, "y+3/4,x+1/4,-z+3/4"},
      {25, "-x+3/4,-y+3/4,-z+3/4"}}},
    {{228, '2'},
     {{2, "-x+1/4,-y+3/4,z+1/2"},
      {3, "-x+3/4,y+1/2,-z+1/4"},
      {5, "z,x,y"},
      {13, "y+3/4,x+1/4,-z"},
      {25, "-x,-y,-z"}}},
    {{229, '0'}, {{2, "-x,-y,z"}, {3, "-x,y,-z"}, {5, "z,x,y"}, {13, "y,x,-z"}, {25, "-x,-y,-z"}}},
    {{230, '0'},
     {{2, "-x+1/2,-y,z+1/2"},
      {3, "-x,y+1/2,-z+1/2"},
      {5, "z,x,y"},
      {13, "y+3/4,x+1/4,-z+1/4"},
      {25, "-x,-y,-z"}}},
};

// Monoclinic tables on unique axis b, in their order (10, 12 and 14 as they stand here).
const std::map<int, std::vector<std::string>> monoclinic_b = {
    {3, {"-x,y,-z"}},
    {4, {"-x,y+1/2,-z"}},
    {6, {"x,-y,z"}},
    {7, {"x,-y,z+1/2"}},
    {10, {"x,-y,z", "-x,y,-z", "-x,-y,-z"}},
    {11, {"-x,y+1/2,-z", "-x,-y,-z", "x,-y+1/2,z"}},
    {13, {"-x,y,-z+1/2", "-x,-y,-z", "x,-y,z+1/2"}},
    {14, {"-x,-y,-z", "-x,y+1/2,-z+1/2", "x,-y+1/2,z+1/2"}},
};

// Origins of the second origin choice in coordinates of the first, groups whose second table is
// the first referred to it modulo whole lattice translations.
const std::map<int, std::string> origin_two = {
    {85, "1/4,3/4,0"},    {86, "1/4,1/4,1/4"},  {88, "0,1/4,1/8"},    {125, "1/4,1/4,0"},
    {126, "1/4,1/4,1/4"}, {129, "1/4,3/4,0"},   {130, "1/4,3/4,0"},   {133, "1/4,3/4,1/4"},
    {134, "1/4,3/4,1/4"}, {137, "1/4,3/4,1/4"}, {138, "1/4,3/4,1/4"}, {141, "0,3/4,1/8"},
    {142, "0,3/4,1/8"},   {201, "1/4,1/4,1/4"}, {203, "1/8,1/8,1/8"}};

std::array<int, 3> parse_point(const std::string& s) {
  std::array<int, 3> p{};
  int k = 0;
  std::size_t i = 0;
  while (k < 3) {
    std::size_t end = s.find(',', i);
    if (end == std::string::npos) end = s.size();
    const std::string f = s.substr(i, end - i);
    p[k++] = f == "0" ? 0 : (f[0] - '0') * D / (f[2] - '0');
    i = end + 1;
  }
  return p;
}

std::vector<op> shifted(const std::vector<op>& one, const std::array<int, 3>& p) {
  std::vector<op> two;
  for (const op& o : one) {
    op q = o;
    for (int i = 0; i < 3; ++i) {
      int t = o.t[i] - p[i];
      for (int j = 0; j < 3; ++j) t += o.r[i][j] * p[j];
      q.t[i] = mod(t);
    }
    two.push_back(q);
  }
  return two;
}

std::vector<op> exchange_yz(const std::vector<op>& b) {
  std::vector<op> c;
  const int perm[3] = {0, 2, 1};
  for (const op& o : b) {
    op q;
    for (int i = 0; i < 3; ++i) {
      q.t[perm[i]] = o.t[i];
      for (int j = 0; j < 3; ++j) q.r[perm[i]][perm[j]] = o.r[i][j];
    }
    c.push_back(q);
  }
  return c;
}

void check(int g, char setting, const std::vector<op>& images, const std::string& choice) {
  const spg_set s = spglib_ops(hall_of(g, choice));
  if (int(images.size()) * s.centring != int(s.ops.size()))
    fail("group " + std::to_string(g) + ": count differs from spglib");
  for (const op& o : images)
    if (!in_set(o, s))
      fail("group " + std::to_string(g) + " '" + setting + "': " + format(o) + " not in spglib");
  for (std::size_t a = 0; a < images.size(); ++a)
    for (std::size_t b = 0; b < a; ++b)
      if (same_rot(images[a], images[b]))
        fail("group " + std::to_string(g) + ": repeated rotation");
}

std::vector<op> build(int g, char setting, const std::string& choice) {
  const family f = family_of(g);
  const int n = order_of(g);
  auto c = centred.find({g, setting == '0' ? '0' : setting});
  if (c != centred.end()) return expand(f, n, c->second);
  const spg_set s = spglib_ops(hall_of(g, choice));
  if (s.centring != 1) fail("group " + std::to_string(g) + " is centred but has no generators");
  gens r = class_rotations(g, choice == "R");
  for (auto& [k, text] : r) text = format(with_unique_translation(parse(text), s));
  return expand(f, n, r);
}

void add(int g, char setting, std::vector<op> images, const std::string& choice) {
  check(g, setting, images, choice);
  tables.push_back({g, setting, std::move(images)});
}

}  // namespace

int main() {
  for (int g = 1; g <= 230; ++g) {
    if (g >= 3 && g <= 15) {
      std::vector<op> b{parse("x,y,z")};
      auto c = centred.find({g, '2'});
      if (c != centred.end()) {
        for (auto& [k, t] : c->second) b.push_back(parse(t));
      } else {
        for (const std::string& t : monoclinic_b.at(g)) b.push_back(parse(t));
      }
      const char* bchoice = (g == 3 || g == 4 || g == 6 || g == 10 || g == 11) ? "b" : "b1";
      check(g, '2', b, bchoice);
      const std::vector<op> cc = exchange_yz(b);
      if (g == 7 || g == 13 || g == 14)
        check(g, '1', cc, "c3");
      else if (g == 5 || g == 8 || g == 12)
        check(g, '1', cc, "c2");
      else if (g != 9 && g != 15)
        check(g, '1', cc, "c");
      tables.push_back({g, '1', cc});
      tables.push_back({g, '2', b});
      continue;
    }
    const bool two_origins = g == 48 || g == 50 || g == 59 || g == 68 || g == 70 ||
                             origin_two.count(g) || g == 222 || g == 224 || g == 227 || g == 228;
    const bool rhombohedral =
        g == 146 || g == 148 || g == 155 || g == 160 || g == 161 || g == 166 || g == 167;
    if (rhombohedral) {
      add(g, '1', build(g, '1', "R"), "R");
      add(g, '2', build(g, '2', "H"), "H");
    } else if (two_origins) {
      std::vector<op> one = build(g, '1', "1");
      std::vector<op> two;
      auto o = origin_two.find(g);
      if (o != origin_two.end())
        two = shifted(one, parse_point(o->second));
      else
        two = build(g, '2', "2");
      if (g == 70) {  // images 6-8 of the second origin carry the other face-centring vector
        two[5] = parse("x+3/4,y+3/4,-z");
        two[6] = parse("x+3/4,-y,z+3/4");
        two[7] = parse("-x,y+3/4,z+3/4");
      }
      add(g, '1', one, "1");
      add(g, '2', two, "2");
    } else {
      std::vector<op> one = build(g, '0', "");
      if (g == 63) one[7] = parse("-x+1/2,y+1/2,z");  // image 8 shifted by the C centring
      add(g, '0', one, "");
    }
  }
  std::printf("// Generated by crystal/tables/make_space_group_tables.cpp; do not edit.\n");
  std::printf("// group, setting ('0' single table), images (triplets separated by ';')\n");
  for (const table& t : tables) {
    std::string s;
    for (std::size_t k = 0; k < t.images.size(); ++k) {
      if (k) s += ';';
      s += format(t.images[k]);
    }
    std::printf("{%d, '%c', %zu, \"%s\"},\n", t.group, t.setting, t.images.size(), s.c_str());
  }
  std::fprintf(stderr, "%zu tables\n", tables.size());
}
