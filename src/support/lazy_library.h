// Libraries that load on their first call instead of at start: the program links stubs of the
// C functions it uses from them (`vantory_lazy_library` in the root CMakeLists.txt), and the
// first call of any stub opens the library and binds that stub to the real function. Roles that
// never draw a picture or make a request then never pay for loading libcurl or the SVG, text
// and font libraries and their dependencies.
//
// A stub passes its arguments on untouched, so it fits any C function; data symbols cannot be
// reached this way. A library that cannot be opened, or lacks a function, ends the process with
// one line on standard error: the program's own packages bring these libraries.
//
// Threads: any thread may make the first call; two first calls at once both bind the stub to the
// same function.
#pragma once

namespace vantory {

// The record behind one stub, laid out by the generated stubs: where its calls go (first the
// binder, then the function), the library's file name and the function's name.
struct LazySymbol {
  void* target;
  const char* library;
  const char* name;
};

} // namespace vantory

// Called by the stubs' shared binder with the stub's record; returns the function's address.
extern "C" void* vantory_lazy_bind(vantory::LazySymbol* symbol);
