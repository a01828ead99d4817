#include "support/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

// The binder every stub's first call reaches, with the stub's record in r11 and the caller's
// arguments still in their registers (and on the stack, untouched): the argument registers are
// kept across the binding and the call then continues into the function as if it had been made
// to it directly. The stack is 16-byte aligned for the call after seven pushes and 128 bytes.
asm(R"(
    .text
    .globl vantory_lazy_binder
    .hidden vantory_lazy_binder
    .type vantory_lazy_binder, @function
    .p2align 4
vantory_lazy_binder:
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    subq $128, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    movq %r11, %rdi
    call vantory_lazy_bind
    movq %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $128, %rsp
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    jmp *%r11
    .size vantory_lazy_binder, .-vantory_lazy_binder
)");

namespace {

[[noreturn]] void stop(const char* what, const char* name, const char* detail) {
  std::fprintf(stderr, "vantory: cannot load %s %s: %s\n", what, name, detail ? detail : "");
  std::abort();
}

void* open_library(const char* library) {
  static std::mutex lock;
  static std::map<std::string, void*>* opened = new std::map<std::string, void*>();
  std::lock_guard guard(lock);
  void*& handle = (*opened)[library];
  if (!handle) {
    handle = ::dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
      stop("the library", library, ::dlerror());
  }
  return handle;
}

} // namespace

extern "C" void* vantory_lazy_bind(vantory::LazySymbol* symbol) {
  void* address = ::dlsym(open_library(symbol->library), symbol->name);
  if (!address)
    stop("the function", symbol->name, ::dlerror());
  __atomic_store_n(&symbol->target, address, __ATOMIC_RELEASE);
  return address;
}
