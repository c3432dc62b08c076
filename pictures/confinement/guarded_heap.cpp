#include "pictures/confinement/guarded_heap.h"

#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pictures/confinement/sanitizer.h"
#include "process/huge_pages.h"

#ifndef DWEAVER_ASAN

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
size_t malloc_usable_size(void *block) noexcept;
}

namespace {

bool guarded = false;
uintptr_t magic = 0;
size_t pageSize = 4096;

// Stored in the 16 bytes before a guarded block: the mapping's start mixed
// with a random value (a C library block holds other data there), and the
// block's size.
struct Header {
   uintptr_t check;
   size_t size;
};

// What the C library promises every block: callers may rely on it whatever
// the size. A block therefore ends up to 15 bytes short of its guard page.
const size_t kAlign = 16;

size_t span_for(size_t size)
{
   return (size + kAlign - 1) / kAlign * kAlign;
}

void *guarded_alloc(size_t size)
{
   if (size == 0)
      size = 1;
   if (size > SIZE_MAX / 2) {
      errno = ENOMEM;
      return nullptr;
   }
   const size_t span = span_for(size);
   const size_t dataPages = (span + sizeof(Header) + pageSize - 1) / pageSize;
   const size_t length = (dataPages + 1) * pageSize;
   void *map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
   if (map == MAP_FAILED) {
      errno = ENOMEM;
      return nullptr;
   }
   char *base = static_cast<char *>(map);
   prefer_huge_pages(base, dataPages * pageSize);
   char *guard = base + dataPages * pageSize;
   if (mprotect(guard, pageSize, PROT_NONE) != 0) {
      munmap(map, length);
      errno = ENOMEM;
      return nullptr;
   }
   char *block = guard - span;
   Header header = {reinterpret_cast<uintptr_t>(base) ^ magic, size};
   memcpy(block - sizeof header, &header, sizeof header);
   return block;
}

// The header of a guarded block, or null for a C library block.
bool guarded_header(void *block, Header *header)
{
   const char *p = static_cast<const char *>(block);
   memcpy(header, p - sizeof *header, sizeof *header);
   const uintptr_t base = reinterpret_cast<uintptr_t>(p - sizeof *header) & ~(pageSize - 1);
   return (header->check ^ magic) == base;
}

void guarded_free(void *block, const Header &header)
{
   const size_t span = span_for(header.size);
   const size_t dataPages = (span + sizeof(Header) + pageSize - 1) / pageSize;
   char *base = reinterpret_cast<char *>(header.check ^ magic);
   (void)block;
   munmap(base, (dataPages + 1) * pageSize);
}

}  // namespace

extern "C" {

void *malloc(size_t size)
{
   return guarded ? guarded_alloc(size) : __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
   if (!guarded)
      return __libc_calloc(count, size);
   if (size != 0 && count > SIZE_MAX / size) {
      errno = ENOMEM;
      return nullptr;
   }
   return guarded_alloc(count * size);  // fresh mappings are zero-filled
}

void free(void *block)
{
   if (!block)
      return;
   Header header;
   if (guarded && guarded_header(block, &header))
      guarded_free(block, header);
   else
      __libc_free(block);
}

void *realloc(void *block, size_t size)
{
   if (!guarded)
      return __libc_realloc(block, size);
   if (!block)
      return guarded_alloc(size);
   Header header;
   const size_t old = guarded_header(block, &header) ? header.size : malloc_usable_size(block);
   void *moved = guarded_alloc(size);
   if (!moved)
      return nullptr;
   memcpy(moved, block, old < size ? old : size);
   free(block);
   return moved;
}

}  // extern "C"

bool start_guarded_heap()
{
   const long page = sysconf(_SC_PAGESIZE);
   if (page <= 0 || getrandom(&magic, sizeof magic, 0) != sizeof magic)
      return false;
   pageSize = static_cast<size_t>(page);
   guarded = true;
   return true;
}

bool guarded_heap_supported()
{
   return true;
}

#else

// The sanitizer guards allocations its own way.
bool start_guarded_heap()
{
   return true;
}

bool guarded_heap_supported()
{
   return false;
}

#endif
