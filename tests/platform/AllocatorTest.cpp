// The allocator as the program runs it: a block of a listing's size neither
// gets a mapping of its own nor goes back to the system when freed.
#include <Allocator.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

TEST(AllocatorTest, AListingSizedBlockStaysInTheHeapOnceFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator has neither setting";
#else
    ASSERT_TRUE(vlm::allocator::install());
    constexpr std::size_t kBlock = 8 * 1024 * 1024;
    const std::size_t mappings = mallinfo2().hblks;
    auto* block = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBlock);
    EXPECT_EQ(mallinfo2().hblks, mappings) << "the block got a mapping of its own";
    const std::size_t heap = mallinfo2().arena;
    EXPECT_GE(heap, kBlock);
    // Read once more so that the block and its writes are not left out.
    EXPECT_EQ(block[kBlock - 1], 1);
    std::free(block);
    EXPECT_EQ(mallinfo2().arena, heap) << "the heap's end was cut back";
#endif
}
