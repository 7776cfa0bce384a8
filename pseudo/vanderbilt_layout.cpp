/*
 * Fills one record from a pseudopotential file through a single straight sequence of group reads.
 * The form of the source is turned into fixed-format lines, a free-form read or one binary record
 * inside the small reader type, so the main sequence branches on it only where the grouping of
 * fields differs. Counts read early set the size of arrays and views used later, and the version
 * numbers choose the optional parts. A checkpoint stands between the reading of each count and the
 * first array sized by it, so reads, checkpoints and allocations must keep their order.
 */
#include "pseudo/vanderbilt_layout.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::read_uspp_module {

namespace {

// One unformatted record into the items (texts by their characters, at their current length).
int read_items_record(int unit, std::span<const io::in_item> items) {
  // The views point straight into the items' own storage, so the record lands in place and the
  // items must outlive the call.
  std::vector<std::span<std::byte>> bytes;
  bytes.reserve(items.size());
  for (const io::in_item& it : items) {
    if (it.kind == io::io_kind::text) {
      auto* s = static_cast<std::string*>(it.data);
      bytes.emplace_back(reinterpret_cast<std::byte*>(s->data()), s->size());
    } else {
      // The length is in bytes: an item of 10 elements of 8 bytes each spans 80.
      bytes.emplace_back(static_cast<std::byte*>(it.data), it.count * io::element_size(it.kind));
    }
  }
  return file_units::read_record(unit, bytes);
}

struct reader {
  van_source& src;

  // Zero means success and returns at once. The errore call is reached only when the callback
  // returns, and keeps the sequence from going on with half-filled fields.
  void need(int ios) {
    if (ios == 0) return;
    src.fail(ios);
    errore("read_vanderbilt", "a failed read went on", 1);  // fail must not return
  }

  // One group: the fixed layout `format` on `nlines` lines, a free-form group, or one record.
  // An empty format is a free-form group in both formatted forms.
  void group(int nlines, std::string_view format, std::span<const io::in_item> items) {
    switch (src.form) {
      case van_form::fixed:
        need(format.empty() ? read_list(*src.cursor, items)
                            : read_format(*src.cursor, nlines, format, items));
        break;
      case van_form::free:
        need(read_list(*src.cursor, items));
        break;
      case van_form::unformatted:
        need(read_items_record(src.unit, items));
        break;
    }
  }
  // Wraps the arguments as items in their written order, which is the order of the fields in the
  // file. At least one argument is needed, since the array takes its length from them.
  template <class... A>
  void read(int nlines, std::string_view format, A&&... args) {
    const io::in_item items[] = {io::in(args)...};
    group(nlines, format, items);
  }
};

// Views n consecutive values from p as one vector. Callers pass null when the count is not
// positive, so that element 1 of an empty array is not addressed.
fview<double, 1> head(double* p, long n) { return fview<double, 1>(p, n); }

}  // namespace

void read_vanderbilt(van_source& src, const van_layout& layout, vanderbilt_record& v,
                     const van_checkpoint& checkpoint) {
  reader rd{src};
  const bool formatted = src.form != van_form::unformatted;

  rd.read(1, "", v.vdb_version[0], v.vdb_version[1], v.vdb_version[2], v.vdb_date[0], v.vdb_date[1],
          v.vdb_date[2]);
  checkpoint(van_step::version, 0);
  const int major = v.vdb_version[0];
  const int code = version_code(v);

  // The 20 blanks fix the length of the title: the unformatted read asks for as many characters as
  // the string holds at that moment.
  v.title.assign(20, ' ');
  if (formatted) {
    // The title line has its fixed layout in both formatted forms.
    const io::in_item items[] = {io::in(v.title), io::in(v.zmesh), io::in(v.zval),
                                 io::in(v.exfact)};
    rd.need(read_format(*src.cursor, 1, "(a20,3f15.9)", items));
    checkpoint(van_step::title, 0);
    rd.read(1, "(2i5,1pe19.11)", v.nstates, v.mesh_, v.etot);
  } else {
    // Title and counts share one record here, so the title checkpoint can run only after the
    // counts have been read too.
    rd.read(1, "", v.title, v.zmesh, v.zval, v.exfact, v.nstates, v.mesh_, v.etot);
    checkpoint(van_step::title, 0);
  }
  checkpoint(van_step::counts, 0);

  v.nnlzps.allocate(v.nstates);
  v.wwnlps.allocate(v.nstates);
  v.eeps.allocate(v.nstates);
  if (formatted) {
    for (int i = 1; i <= v.nstates; ++i) {
      rd.read(1, "(i5,2f15.9)", v.nnlzps(i), v.wwnlps(i), v.eeps(i));
      checkpoint(van_step::state, i);
    }
  } else {
    // The unformatted form keeps all states in one record, ordered state by state: two states give
    // six items, n1, w1, e1, n2, w2, e2. The checkpoints can follow only once that record is in.
    std::vector<io::in_item> items;
    for (int i = 1; i <= v.nstates; ++i) {
      items.push_back(io::in(v.nnlzps(i)));
      items.push_back(io::in(v.wwnlps(i)));
      items.push_back(io::in(v.eeps(i)));
    }
    rd.group(1, "", items);
    for (int i = 1; i <= v.nstates; ++i) checkpoint(van_step::state, i);
  }

  rd.read(1, "(2i5,f15.9)", v.pseudo_kind, v.core_flag, v.rinner_first);
  checkpoint(van_step::kind, 0);

  if (major >= 3) {
    rd.read(1, formatted ? "(2i5,f9.5,2i5,f9.5)" : "", v.nchannels, v.lloc, v.eloc, v.ifqopt,
            v.nqf_, v.qtryc);
    // Three channels give 2 * 3 - 1 = 5 components.
    v.nqlc_ = 2 * v.nchannels - 1;
  } else {
    // Without a channel record the channels are taken equal to the states. A version 2 file with 4
    // states then gets 7 angular components, while version 1 has 5 whatever its states.
    v.nchannels = v.nstates;
    v.nqf_ = 3;
    v.nqlc_ = major == 1 ? 5 : 2 * v.nstates - 1;
  }
  checkpoint(van_step::channels, 0);

  // Files before version 5.1 give one inner radius, which then holds for every component.
  v.rinner_.allocate(v.nqlc_);
  v.rinner_.fill(v.rinner_first);
  if (code >= 51) {
    rd.read(1, "", v.rinner_);
    checkpoint(van_step::radii, 0);
  }
  v.rel_flag = 0;
  if (major >= 4) {
    rd.read(1, "(i5)", v.rel_flag);
    checkpoint(van_step::relativity, 0);
  }
  v.rc.allocate(v.nchannels);
  // The format puts four reals on a line, so 6 channels take 2 lines.
  rd.read(lines_for(v.nchannels, 4), "(1p4e19.11)", v.rc);
  checkpoint(van_step::cutoffs, 0);

  rd.read(1, "(2i5)", v.nbeta_, v.beta_mesh);
  checkpoint(van_step::projectors, 0);
  const int nb = v.nbeta_, bm = v.beta_mesh;
  v.lll_.allocate(nb);
  v.eee.allocate(nb);
  v.beta.allocate(bm, nb);
  v.ddd0.allocate(nb, nb);
  v.ddd.allocate(nb, nb);
  v.qqq_.allocate(nb, nb);
  v.qfunc_.allocate(bm, nb, nb);
  v.qfcoef_.allocate(v.nqf_, v.nqlc_, nb, nb);
  // The cast comes first so that the product is formed in long. The coefficients of one pair are
  // contiguous, which lets a single flat view cover both leading dimensions.
  const long ncoef = static_cast<long>(v.nqf_) * v.nqlc_;
  for (int iv = 1; iv <= nb; ++iv) {
    auto beta = head(bm > 0 ? &v.beta(1, iv) : nullptr, bm);
    if (formatted) {
      rd.read(1, "(i5)", v.lll_(iv));
      checkpoint(van_step::projector, iv);
      // The energy shares its first line with the start of the projector: 7 mesh points make 8
      // values on 2 lines.
      rd.read(lines_for(bm + 1L, 4), "(1p4e19.11)", v.eee(iv), beta);
    } else {
      rd.read(1, "", v.lll_(iv), v.eee(iv), beta);
      checkpoint(van_step::projector, iv);
    }
    // Three projectors give six pair records, in the order 11, 12, 13, 22, 23, 33.
    for (int jv = iv; jv <= nb; ++jv) {
      auto qf = head(bm > 0 ? &v.qfunc_(1, iv, jv) : nullptr, bm);
      auto coef = head(ncoef > 0 ? &v.qfcoef_(1, 1, iv, jv) : nullptr, ncoef);
      // A negative count of coefficients reads none (and takes no line off the others).
      rd.read(lines_for(3L + bm + std::max(ncoef, 0L), 4), "(1p4e19.11)", v.ddd0(iv, jv),
              v.ddd(iv, jv), v.qqq_(iv, jv), qf, coef);
      checkpoint(van_step::pair, iv);
    }
  }

  v.iptype.allocate(nb);
  if (code >= 72) {
    if (formatted) {
      rd.read(lines_for(nb, 6), "(6i5)", v.iptype);
      rd.read(1, "(i5,f15.9)", v.npf, v.ptryc);
    } else {
      rd.read(1, "", v.iptype, v.npf, v.ptryc);
    }
    checkpoint(van_step::types, 0);
  }

  const int mesh = v.mesh_;
  v.vloc_.allocate(mesh);
  rd.read(lines_for(mesh + 1L, 4), "(1p4e19.11)", v.local_radius, v.vloc_);
  checkpoint(van_step::local, 0);

  v.rho_atc_.allocate(mesh);
  // A flag of 2 means a core charge under the wider rule and none under the strict one.
  const bool core = layout.core_flag_one ? v.core_flag == 1 : v.core_flag > 0;
  if (core) {
    if (major >= layout.core_radius_from) rd.read(1, "(1p4e19.11)", v.core_radius);
    rd.read(lines_for(mesh, 4), "(1p4e19.11)", v.rho_atc_);
    checkpoint(van_step::core, 0);
  }

  v.vloc.allocate(mesh);
  v.rho_at_.allocate(mesh);
  v.r_.allocate(mesh);
  v.rab_.allocate(mesh);
  rd.read(lines_for(mesh, 4), "(1p4e19.11)", v.vloc);
  rd.read(lines_for(mesh, 4), "(1p4e19.11)", v.rho_at_);
  // When the mesh is not read, r_ and rab_ are already allocated and the mesh checkpoint still
  // runs.
  if (major >= 2 || layout.version1_mesh) {
    rd.read(lines_for(mesh, 4), "(1p4e19.11)", v.r_);
    rd.read(lines_for(mesh, 4), "(1p4e19.11)", v.rab_);
  }
  checkpoint(van_step::mesh, 0);

  v.nwave = 0;
  // From major 7 on the count is read, major 6 has one wave per state, and older files have zero
  // and leave wf unallocated.
  if (major >= 7)
    rd.read(1, "", v.nwave);
  else if (major == 6)
    v.nwave = v.nstates;
  checkpoint(van_step::wave_count, 0);
  if (major >= 6) {
    v.wf.allocate(mesh, v.nwave);
    rd.read(1, "", v.wf);
    checkpoint(van_step::waves, 0);
  }
}

}  // namespace sorvane::read_uspp_module
