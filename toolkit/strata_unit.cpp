/*
 * Keeps the records of the units in use in one shared list and links them into parent and child
 * chains, where the last child is the unit actually worked on. A unit is added before it can be
 * linked, and deleting it first detaches its neighbours. The file also picks free unit numbers,
 * resuming from a shared offset, and derives a unit's binary and stream flags from its connection.
 * Failures are collected in a local error number and delivered as the last step.
 */
#include "toolkit/strata_unit.hpp"

#include <cstdio>
#include <new>

#include "platform/file_units.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_str.hpp"

namespace sorvane::strata_unit_list_module {

using strata_base::strata_unit;

void strata_unit_list_init(strata_unit_list_type& list) { list.entries.clear(); }

strata_unit* strata_unit_list_add(strata_unit_list_type& list) {
  try {
    return &list.entries.emplace_front();
  } catch (const std::bad_alloc&) {
    file_units::write_formatted(strata_error_unit, "Allocation would exceed memory limit");
    // No return follows, so this call must not come back: callers use the returned pointer without
    // testing it.
    strata_error_list::abort_run();
  }
}

// Records are added at the front, so a search without a unit number returns the newest one, or
// null when the list is empty.
strata_unit* strata_unit_list_search(strata_unit_list_type& list, std::optional<int> unit) {
  for (auto& r : list.entries)
    if (!unit || r.unit == *unit) return &r;
  return nullptr;
}

void strata_unit_list_del(strata_unit_list_type& list, const strata_unit* record) {
  // Matches by address rather than by unit number, so exactly the given record goes.
  list.entries.remove_if([record](const strata_unit& r) { return &r == record; });
}

void strata_unit_list_destroy(strata_unit_list_type& list) { list.entries.clear(); }

}  // namespace sorvane::strata_unit_list_module

namespace sorvane {

namespace {
using strata_base::strata_unit;
using strata_unit_list_module::strata_unit_list;
constexpr std::string_view src_unit = "strata_unit";
constexpr std::string_view revision = "CVS Revision: 1.16 ";
}  // namespace

void strata_free_unit(int& unit, int* ierr) {
  int e = 0;
  // Wide arithmetic: the range may span every non-negative unit number.
  const long lo = strata_unitmin, hi = strata_unitmax;
  const long range = hi - lo + 1;
  bool found = false;
  for (long i = 0; i < range && !found; ++i) {
    // Tries each number of the range once, starting at the saved offset and wrapping. With 90000
    // to 99999 and offset 9999, the first candidate is 99999 and the next is 90000.
    long candidate = lo + (i + strata_base::free_unit_offset) % range;
    file_units::unit_info info = file_units::inquire(static_cast<int>(candidate));
    if (info.exists && !info.opened) {
      unit = static_cast<int>(candidate);
      // The next call starts behind the number just given out, so a number is not handed out again
      // at once even if the caller has yet to open it. After 99999 the offset wraps to 0.
      strata_base::free_unit_offset = (candidate - lo + 1) % range;
      found = true;
    }
  }
  if (!found) {
    strata_error_list::open(e, "strata_free_unit", src_unit, __LINE__, revision);
    strata_error_msg(e, "There are no units left");
    strata_error_write(e, "strata_unitmin", strata_unitmin);
    strata_error_write(e, "strata_unitmax", strata_unitmax);
    strata_error_write(e, "offset", static_cast<int>(strata_base::free_unit_offset));
  }
  strata_error_list::deliver(e, ierr);
}

void strata_inquire(int unit, bool& binary, bool& stream, int* ierr) {
  int e = 0;
  // A unit that is not open keeps both flags false and raises no error.
  binary = false;
  stream = false;
  file_units::unit_info info = file_units::inquire(unit);
  if (info.opened) {
    const std::string form = strata_toupper(info.form), access = strata_toupper(info.access);
    binary = form == "UNFORMATTED";
    if (access == "STREAM") {
      stream = true;
    } else if (access != "SEQUENTIAL") {
      strata_error_list::open(e, "strata_inquire", src_unit, __LINE__, revision);
      strata_error_msg(e, "Direct-access files are not allowed");
    }
    if (!e && !binary &&
        (strata_toupper(info.blank) != "NULL" || strata_toupper(info.pad) != "YES"))
      strata_error_list::open(e, "strata_inquire", src_unit, __LINE__, revision);
  }
  strata_error_list::deliver(e, ierr);
}

void strata_unit_add(int unit, strata_unit*& record, int* ierr) {
  int e = 0;
  // Cleared first, so a duplicate unit number leaves the caller with null and not with the
  // existing record.
  record = nullptr;
  if (strata_unit_list_module::strata_unit_list_search(strata_unit_list, unit)) {
    strata_error_list::open(e, "strata_unit_add", src_unit, __LINE__, revision);
    strata_error_write(e, "unit", unit);
  } else {
    record = strata_unit_list_module::strata_unit_list_add(strata_unit_list);
    record->unit = unit;
  }
  strata_error_list::deliver(e, ierr);
}

void strata_unit_del(int unit, int* ierr) {
  int e = 0;
  strata_unit* r = strata_unit_get(unit);
  if (!r) {
    strata_error_list::open(e, "strata_unit_del", src_unit, __LINE__, revision);
  } else {
    // Both neighbours must let go before the record is removed, or they would keep pointers to a
    // destroyed record.
    if (r->parent) r->parent->child = nullptr;
    // A child left behind no longer has this record as its parent.
    if (r->child) r->child->parent = nullptr;
    strata_unit_list_module::strata_unit_list_del(strata_unit_list, r);
  }
  strata_error_list::deliver(e, ierr);
}

strata_unit* strata_unit_get(std::optional<int> unit) {
  return strata_unit_list_module::strata_unit_list_search(strata_unit_list, unit);
}

int strata_phys_unit(int unit) {
  const strata_unit* r = strata_unit_get(unit);
  // A unit without a record is its own physical unit. With 10 linked to 11 and 11 to 12, asking
  // for 10 or 11 gives 12; the walk ends because strata_unit_parent refuses cycles.
  if (!r) return unit;
  while (r->child) r = r->child;
  return r->unit;
}

void strata_unit_parent(int parent, int child, int* ierr) {
  int e = 0;
  strata_unit* p = strata_unit_get(parent);
  strata_unit* c = strata_unit_get(child);
  // The child must not be the parent or one of its ancestors: a cycle of links has no end.
  bool cycle = false;
  for (const strata_unit* a = p; a && !cycle; a = a->parent) cycle = a == c;
  if (!p || !c || p->child || c->parent || cycle) {
    strata_error_list::open(e, "strata_unit_parent", src_unit, __LINE__, revision);
  } else {
    // Both directions are set together, and only when both places were empty, so the links form
    // simple chains that can be walked either way.
    p->child = c;
    c->parent = p;
  }
  strata_error_list::deliver(e, ierr);
}

void strata_unit_print() {}

}  // namespace sorvane
