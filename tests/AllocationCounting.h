#pragma once

// Counts heap use from the thread that arms the counter: operator new and delete, and, outside
// sanitizer builds (whose runtimes own malloc), the whole malloc family, since JUCE containers
// such as MidiBuffer and HeapBlock allocate with malloc and realloc. Include it in exactly one
// file of an executable: it defines the replacements.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QF_COUNTS_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QF_COUNTS_MALLOC 0
#endif
#endif

#ifndef QF_COUNTS_MALLOC
#define QF_COUNTS_MALLOC 1
#endif

extern "C" {
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);
void* __libc_memalign (std::size_t, std::size_t);
}

namespace qftest::heap
{
struct Counts
{
    int news = 0, deletes = 0, mallocs = 0, frees = 0;
    int allocations() const { return news + mallocs; }
    int releases() const { return deletes + frees; }
};

inline thread_local bool armed = false;
inline thread_local Counts counts;

// When set, only calls made from code in [callerBegin, callerEnd) count: a host counting what
// one plugin binary does.
inline std::atomic<std::uintptr_t> callerBegin { 0 }, callerEnd { 0 };

inline bool counts_ (void* caller) noexcept
{
    if (! armed)
        return false;

    const auto end = callerEnd.load (std::memory_order_relaxed);
    const auto at = reinterpret_cast<std::uintptr_t> (caller);
    return end == 0 || (at >= callerBegin.load (std::memory_order_relaxed) && at < end);
}

// Counts from construction to destruction on this thread.
struct Counter
{
    Counter()
    {
        counts = {};
        armed = true;
    }

    ~Counter() { armed = false; }

    Counts get() const { return counts; }
    int count() const { return counts.allocations(); }
};

// Where operator new gets its memory: glibc's own allocator when the malloc family below
// replaces the public one, else the sanitizer's, which must see every block it checks.
inline void* rawAllocate (std::size_t size) noexcept { return QF_COUNTS_MALLOC ? __libc_malloc (size) : std::malloc (size); }
inline void rawFree (void* p) noexcept { QF_COUNTS_MALLOC ? __libc_free (p) : std::free (p); }

inline void* allocate (std::size_t size, void* caller)
{
    if (counts_ (caller))
        ++counts.news;

    if (void* p = rawAllocate (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

inline void release (void* p, void* caller) noexcept
{
    if (p != nullptr && counts_ (caller))
        ++counts.deletes;

    rawFree (p);
}
} // namespace qftest::heap

void* operator new (std::size_t size) { return qftest::heap::allocate (size, __builtin_return_address (0)); }
void* operator new[] (std::size_t size) { return qftest::heap::allocate (size, __builtin_return_address (0)); }
void operator delete (void* p) noexcept { qftest::heap::release (p, __builtin_return_address (0)); }
void operator delete[] (void* p) noexcept { qftest::heap::release (p, __builtin_return_address (0)); }
void operator delete (void* p, std::size_t) noexcept { qftest::heap::release (p, __builtin_return_address (0)); }
void operator delete[] (void* p, std::size_t) noexcept { qftest::heap::release (p, __builtin_return_address (0)); }

#if QF_COUNTS_MALLOC
namespace qftest::heap
{
inline void noteMalloc (void* caller) noexcept
{
    if (counts_ (caller))
        ++counts.mallocs;
}
} // namespace qftest::heap

extern "C" {
void* malloc (std::size_t size) noexcept
{
    qftest::heap::noteMalloc (__builtin_return_address (0));
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    qftest::heap::noteMalloc (__builtin_return_address (0));
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    qftest::heap::noteMalloc (__builtin_return_address (0));
    return __libc_realloc (p, size);
}

void free (void* p) noexcept
{
    if (p != nullptr && qftest::heap::counts_ (__builtin_return_address (0)))
        ++qftest::heap::counts.frees;

    __libc_free (p);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    qftest::heap::noteMalloc (__builtin_return_address (0));
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : 12; // ENOMEM
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    qftest::heap::noteMalloc (__builtin_return_address (0));
    return __libc_memalign (alignment, size);
}
}
#endif
