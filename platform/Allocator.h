#pragma once
// The C library's allocator as the program runs it. A server listing passes
// through buffers of a few MiB (the reply, its text, its values) that live
// for one listing; the allocator's defaults hand blocks of that size back to
// the system when they are freed (their own mapping, or the heap's end cut
// back), so that every listing faults its pages in again. The program keeps
// blocks up to 32 MiB in its heaps and up to 32 MiB of freed memory at a
// heap's end: the ceiling the allocator's own sliding threshold would reach,
// from the start. Larger blocks still get mappings of their own.
namespace vlm::allocator {

inline constexpr int kKeptBytes = 32 * 1024 * 1024;

// Sets both limits, before the program's threads start. False when the
// allocator refused one (an allocator without these settings: a sanitizer's).
bool install();

}  // namespace vlm::allocator
