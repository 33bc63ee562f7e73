#include "platform/huge_pages.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/support/mapping_flags.h"

namespace zantoro {
namespace {

TEST(HugePagesTest, LargeStorageIsAdvisedBeforeItIsWrittenAndHoldsTheValue) {
    if (!kernelHasHugePages()) GTEST_SKIP() << "no transparent huge pages in this kernel";
    std::vector<float> samples;
    const size_t count = 3 * (kHugePageAdviceBytes / sizeof(float));
    assignAdvised(samples, count, 0.25f);
    ASSERT_EQ(samples.size(), count);
    EXPECT_EQ(samples.front(), 0.25f);
    EXPECT_EQ(samples[count / 2], 0.25f);
    EXPECT_EQ(samples.back(), 0.25f);
    EXPECT_TRUE(hugePagesAdvised(samples.data() + count / 2));

    // Storage large enough already is kept (and refilled).
    const float* storage = samples.data();
    assignAdvised(samples, count / 2, 1.0f);
    EXPECT_EQ(samples.data(), storage);
    EXPECT_EQ(samples.size(), count / 2);
    EXPECT_EQ(samples.back(), 1.0f);
}

TEST(HugePagesTest, SmallStorageIsLeftAsItIs) {
    // A small vector shares the heap with everything else: advising it would reach its neighbours.
    std::vector<double> values;
    assignAdvised(values, 1000, 2.0);
    ASSERT_EQ(values.size(), 1000u);
    EXPECT_EQ(values[999], 2.0);
    EXPECT_FALSE(hugePagesAdvised(values.data()));
    adviseHugePages(nullptr, kHugePageAdviceBytes);  // nothing to advise
}

}  // namespace
}  // namespace zantoro
