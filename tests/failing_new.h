// Replacement operator new and delete for a test program whose allocations fail where
// its own allocation_fails_now() says: the program defines that function, and exactly one
// of its units includes this header.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// True when this allocation is the one planned to fail.
bool allocation_fails_now();

void* operator new(size_t size) {
  void* p = allocation_fails_now() ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
// The deletes match the news; free is reached through a pointer the compiler
// cannot follow, as it would take the pair for a mismatch.
static void (*volatile s_free)(void*) = std::free;
void operator delete(void* p) noexcept { s_free(p); }
void operator delete[](void* p) noexcept { s_free(p); }
void operator delete(void* p, size_t) noexcept { s_free(p); }
void operator delete[](void* p, size_t) noexcept { s_free(p); }
