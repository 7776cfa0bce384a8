// A failed allocation ends the run as the compiler's run-time ends it: its message on standard
// error, exit status 1, no error frame and no CRASH record.
#pragma once

namespace sorvane::allocation_failure {

// From here on an allocation failure that reaches the top of the program ends the run with
// "Allocation would exceed memory limit" when the memory is not there, or "Integer overflow when
// calculating the amount of memory to allocate" when the size itself cannot be represented,
// instead of an abort without a word. Installing twice is harmless.
void install();

}  // namespace sorvane::allocation_failure

namespace sorvane {

// For a handler of std::bad_alloc (or where a size is known not to fit): the same end as an
// unhandled failure, the message chosen by the exception being handled. Under a test's fatal-stop
// handler the handler receives the stop (source "allocate") instead.
[[noreturn]] void allocation_failed();

}  // namespace sorvane
