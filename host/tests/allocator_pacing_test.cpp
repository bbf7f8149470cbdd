// Against the system's JavaScript engine: the pacing the host and its web processes apply
// must reach the allocator's own variables (an engine that renamed them would silently
// leave the default pacing in place, and the program's idle cost would grow unnoticed).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <cstdint>

#include "platform/linux/allocator_pacing.h"

namespace {

template <typename T>
T valueOf(const char* symbol) {
  auto* variable = static_cast<T*>(::dlsym(RTLD_DEFAULT, symbol));
  EXPECT_NE(variable, nullptr) << symbol;
  return variable != nullptr ? *variable : T{};
}

TEST(AllocatorPacing, ReachesTheEnginesAllocator) {
  // Loads the engine, as WebKit does in every one of our processes.
  JSCContext* context = jsc_context_new();
  ASSERT_NE(context, nullptr);
  const double defaultPeriod = valueOf<double>("pas_scavenger_period_in_milliseconds");
  ASSERT_GT(defaultPeriod, 0);

  for (const tolven::linux_host::AllocatorPacing pacing : {tolven::linux_host::kAllocatorPacing,
                                                            tolven::linux_host::AllocatorPacing{250, 1500}}) {
    ASSERT_TRUE(tolven::linux_host::paceAllocator(pacing));
    EXPECT_EQ(valueOf<double>("pas_scavenger_period_in_milliseconds"), pacing.periodMs);
    EXPECT_EQ(valueOf<std::uint64_t>("pas_scavenger_max_epoch_delta"),
              static_cast<std::uint64_t>(pacing.holdMs * 1'000'000));
  }
  // The engine still allocates and collects under the new pacing.
  JSCValue* sum = jsc_context_evaluate(context, "let a = []; for (let i = 0; i < 1e5; i++) a.push({i}); a.length", -1);
  EXPECT_EQ(jsc_value_to_int32(sum), 100000);
  g_object_unref(sum);
  g_object_unref(context);
}

}  // namespace
