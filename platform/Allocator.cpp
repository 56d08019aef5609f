#include "Allocator.h"

#include <malloc.h>

namespace vlm::allocator {

bool install() {
    // Setting either one also stops the sliding threshold.
    const bool mapped = mallopt(M_MMAP_THRESHOLD, kKeptBytes) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, kKeptBytes) == 1;
    return mapped && trimmed;
}

}  // namespace vlm::allocator
