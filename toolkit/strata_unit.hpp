// Toolkit unit records: what the toolkit knows about each unit it manages, the process-wide list
// of these records, the unit that operations really act on when links are followed, the inquiry
// of a unit's connection and the search for a free unit number.
#pragma once

#include <forward_list>
#include <optional>
#include <string>

namespace sorvane::strata_base {

struct strata_unit {
  int unit = 0;
  std::string root;           // name of the root element; empty when there is none
  bool omit_root = false;     // no root element (linked files); closing its top element closes it
  bool raw = false;           // no tags written or read
  bool sv_syntax = false;     // data elements in the sv_syntax form
  int level = 0;              // nesting depth: 0 inside the root, -1 before the first element
  bool close_at_end = false;  // the toolkit connected the file and disconnects it on closing
  strata_unit* child = nullptr;   // the linked file output or input currently goes to
  strata_unit* parent = nullptr;  // the unit whose link element opened this one
};

// Holds no data. The toolkit's later arguments are passed by name through options records, so
// this type only marks, where a record of the interface needs it, that nothing is passed.
struct strata_dummytype {};

// Start of the next strata_free_unit search, relative to strata_unitmin.
inline long free_unit_offset = 0;

}  // namespace sorvane::strata_base

namespace sorvane::strata_unit_list_module {

// The list owns its records; a record's address stays valid until it is removed.
struct strata_unit_list_type {
  std::forward_list<strata_base::strata_unit> entries;
};
inline strata_unit_list_type strata_unit_list;  // the units of this process

void strata_unit_list_init(strata_unit_list_type& list);
// A fresh record in front of the list.
strata_base::strata_unit* strata_unit_list_add(strata_unit_list_type& list);
// The first record (with that unit number, when given), or none.
strata_base::strata_unit* strata_unit_list_search(strata_unit_list_type& list,
                                                  std::optional<int> unit = std::nullopt);
// Removes and frees the record; nothing happens when the list does not hold it.
void strata_unit_list_del(strata_unit_list_type& list, const strata_base::strata_unit* record);
void strata_unit_list_destroy(strata_unit_list_type& list);

}  // namespace sorvane::strata_unit_list_module

namespace sorvane {

// A unit number in strata_unitmin..strata_unitmax that is not connected (nothing is reserved:
// the next search starts after the answer, wrapping round).
void strata_free_unit(int& unit, int* ierr = nullptr);
// Binary: unformatted. Stream: stream access. A unit that is not connected is textual and not a
// stream; direct access fails, and so does a textual unit whose blank mode is not "NULL" or pad
// mode not "YES".
void strata_inquire(int unit, bool& binary, bool& stream, int* ierr = nullptr);
// Creates the record of `unit` (a unit that has one already fails).
void strata_unit_add(int unit, strata_base::strata_unit*& record, int* ierr = nullptr);
// Removes the record of `unit`; its parent is left without a child.
void strata_unit_del(int unit, int* ierr = nullptr);
// The record of `unit` (without `unit`: the first record), or none.
strata_base::strata_unit* strata_unit_get(std::optional<int> unit = std::nullopt);
// The unit operations on `unit` really act on: the last of its chain of linked children.
int strata_phys_unit(int unit);
// Attaches the record of `child` below the record of `parent` (both must exist and be free).
void strata_unit_parent(int parent, int child, int* ierr = nullptr);
// Has no effect.
void strata_unit_print();

}  // namespace sorvane
