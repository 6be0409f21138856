// Inputs the fuzzer found faults with, each kept as a test of its own. Some
// of them fail only in the sanitizer build, which is where they were found.
#include <gtest/gtest.h>

#include "engine.h"

namespace movrel {
namespace {

// An empty detail has no bytes behind it: copying it must not hand a null
// pointer to memcpy (every "Ok" of every conversion took that way).
TEST(FuzzFindings, StatusWithoutDetail) {
    ConversionState state;
    SetStatus(state, "Ok");
    EXPECT_STREQ(state.StatusText, "Ok");
    SetStatus(state, {}, "detail only");
    EXPECT_STREQ(state.StatusText, "detail only");
    SetStatus(state, {});
    EXPECT_STREQ(state.StatusText, "");
}

}  // namespace
}  // namespace movrel
