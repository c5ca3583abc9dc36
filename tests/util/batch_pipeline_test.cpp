#include "util/batch_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace odk {
namespace {

using Numbers = std::vector<int>;

// Each batch: its numbers and the thread that summed them.
struct Summed {
  int sum = 0;
  std::thread::id by;
};

Summed sum(Numbers batch) {
  Summed out;
  for (int n : batch) out.sum += n;
  out.by = std::this_thread::get_id();
  return out;
}

TEST(BatchPipeline, ResultsComeBackInTheOrderHandedIn) {
  for (unsigned helpers : {0u, 1u, 3u}) {
    SCOPED_TRACE(helpers);
    BatchPipeline<Numbers, Summed> pipeline(helpers, sum);
    EXPECT_EQ(pipeline.helped(), helpers != 0);
    std::vector<int> sums;
    // Batches of very different sizes, so that helpers finish them out of order; some results
    // are taken between hand-ins, as they are ready, the rest at the end.
    for (int b = 0; b < 200; ++b) {
      pipeline.hand_in(Numbers(static_cast<size_t>(b % 7 == 0 ? 20000 : 1 + b % 3), b));
      while (auto ready = pipeline.take(false)) sums.push_back(ready->sum);
    }
    while (auto ready = pipeline.take(true)) sums.push_back(ready->sum);
    ASSERT_EQ(sums.size(), 200u);
    for (int b = 0; b < 200; ++b) EXPECT_EQ(sums[b], b * (b % 7 == 0 ? 20000 : 1 + b % 3)) << b;
    EXPECT_FALSE(pipeline.take(true));
    EXPECT_FALSE(pipeline.take(false));
  }
}

TEST(BatchPipeline, WithoutHelpersOnlyTheOwnersWaitingTakeMaps) {
  BatchPipeline<Numbers, Summed> pipeline(0, sum);
  pipeline.hand_in({1, 2});
  pipeline.hand_in({3});
  EXPECT_FALSE(pipeline.take(false));  // nobody has mapped it
  auto first = pipeline.take(true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sum, 3);
  EXPECT_EQ(first->by, std::this_thread::get_id());
  // The waiting take maps only what it gives back.
  EXPECT_FALSE(pipeline.take(false));
  EXPECT_EQ(pipeline.take(true)->sum, 3);
}

TEST(BatchPipeline, HelpersMapWhileTheOwnerDoesOtherWork) {
  std::promise<std::thread::id> mapped;
  BatchPipeline<Numbers, Summed> pipeline(1, [&](Numbers batch) {
    Summed out = sum(std::move(batch));
    mapped.set_value(out.by);
    return out;
  });
  pipeline.hand_in({4, 5});
  // The owner never asks; the helper maps the batch on its own.
  EXPECT_NE(mapped.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(pipeline.take(true)->sum, 9);
}

// A waiting owner does not sit idle while the helpers are busy: it maps the batches nobody has
// started, and then waits for the oldest one.
TEST(BatchPipeline, TheWaitingOwnerMapsWhatNoHelperHasStarted) {
  std::promise<void> first_started, second_mapped;
  std::shared_future<void> second_done = second_mapped.get_future().share();
  BatchPipeline<Numbers, Summed> pipeline(1, [&](Numbers batch) {
    if (batch.front() == 1) {
      first_started.set_value();
      second_done.wait();  // the one helper stays on the first batch until the second is mapped
    } else {
      second_mapped.set_value();
    }
    return sum(std::move(batch));
  });
  pipeline.hand_in({1});
  first_started.get_future().wait();
  pipeline.hand_in({2});
  auto first = pipeline.take(true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sum, 1);
  EXPECT_NE(first->by, std::this_thread::get_id());
  auto second = pipeline.take(false);  // mapped by the owner before it waited for the first
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sum, 2);
  EXPECT_EQ(second->by, std::this_thread::get_id());
}

TEST(BatchPipeline, AFailedMapComesOutOfTakeForItsBatchAlone) {
  for (unsigned helpers : {0u, 2u}) {
    SCOPED_TRACE(helpers);
    BatchPipeline<Numbers, Summed> pipeline(helpers, [](Numbers batch) {
      if (batch.empty()) throw std::runtime_error("empty batch");
      return sum(std::move(batch));
    });
    pipeline.hand_in({1});
    pipeline.hand_in({});
    pipeline.hand_in({2});
    EXPECT_EQ(pipeline.take(true)->sum, 1);
    try {
      pipeline.take(true);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "empty batch");
    }
    EXPECT_EQ(pipeline.take(true)->sum, 2);
  }
}

// Batches never taken back, some still being mapped, are dropped when the pipeline goes: the
// helpers finish what they hold and stop.
TEST(BatchPipeline, APipelineGoesWithBatchesNotTaken) {
  std::atomic<int> mapped = 0;
  {
    BatchPipeline<Numbers, Summed> pipeline(3, [&](Numbers batch) {
      ++mapped;
      return sum(std::move(batch));
    });
    for (int b = 0; b < 100; ++b) pipeline.hand_in(Numbers(5000, b));
    EXPECT_EQ(pipeline.take(true)->sum, 0);
  }
  EXPECT_GE(mapped.load(), 1);
  EXPECT_LE(mapped.load(), 100);
}

TEST(SpareProcessors, LeavesTheCallersAndStaysWithinTheBound) {
  const unsigned all = spare_processors(0, 1000);
  EXPECT_GE(all, 1u);
  EXPECT_EQ(spare_processors(1, 1000), all - 1);
  EXPECT_EQ(spare_processors(all + 5, 1000), 0u);
  EXPECT_EQ(spare_processors(0, 1), 1u);
}

}  // namespace
}  // namespace odk
