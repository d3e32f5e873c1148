/*
 * Has four threads draw ids at once, each into a list of its own, then checks that every list
 * rises strictly.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "tools/tools_src/DateTimeText.h"

TEST(NewUniqueTimeId, AlwaysIncreasesAcrossThreads) {
    std::vector<std::vector<uint32_t>> ids(4);
    std::vector<std::thread> threads;
    for (auto& list : ids) {
        threads.emplace_back([&list] {
            for (int i = 0; i < 500; ++i) list.push_back(NewUniqueTimeId());
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<uint32_t> all;
    for (const auto& list : ids) {
        for (size_t i = 1; i < list.size(); ++i) EXPECT_GT(list[i], list[i - 1]);
        all.insert(list.begin(), list.end());
    }
    // An id given to two threads would collapse in the set, leaving fewer than 4 times 500.
    EXPECT_EQ(all.size(), 2000u);
}
