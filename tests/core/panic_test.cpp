/*
 * Checks that catch_panic hands back a callable's result, or turns whatever it throws into an
 * error that carries a message and the original exception, so that nothing escapes to the caller.
 */
#include "core/panic.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tapeloom {
namespace {

TEST(CatchPanic, GivesTheResultOrTheEscapedExceptionWithItsMessage) {
  auto value = catch_panic([] { return 7; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
  int calls = 0;
  EXPECT_TRUE(catch_panic([&] { ++calls; }));
  EXPECT_EQ(calls, 1);

  auto standard = catch_panic([]() -> int { throw std::runtime_error("index out of bounds"); });
  ASSERT_FALSE(standard);
  EXPECT_EQ(standard.error().what, "index out of bounds");
  EXPECT_THROW(std::rethrow_exception(standard.error().exception), std::runtime_error);

  // An int carries no message of its own, so a fixed text is given.
  auto other = catch_panic([] { throw 42; });
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().what, "unknown failure");
}

}  // namespace
}  // namespace tapeloom
