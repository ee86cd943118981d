// What a receiver's HTTP answer means for the message it was sent.
#include <gtest/gtest.h>

#include "notify/sinks.hpp"

namespace tarvo::notify {
namespace {

TEST(NotifyAnswers, PermanentRefusalsAreSkippedTheRestRetried) {
  using O = Attempt::Outcome;
  struct Case {
    long status;
    const char* retry_after;
    O outcome;
    std::optional<long> wait;
  } cases[] = {
      {200, "", O::delivered, {}},  {204, "", O::delivered, {}},   {299, "", O::delivered, {}},
      {400, "", O::refused, {}},    {401, "", O::refused, {}},     {404, "", O::refused, {}},
      {410, "", O::refused, {}},    {422, "", O::refused, {}},     {499, "", O::refused, {}},
      {408, "", O::retry, {}},      {429, "", O::retry, {}},       {429, "7", O::retry, 7},
      {429, "120", O::retry, 120},  {429, "99999999", O::retry, 86400},
      {429, "Wed, 21 Oct 2015 07:28:00 GMT", O::retry, {}},     {429, "-1", O::retry, {}},
      {429, "5x", O::retry, {}},    {503, "3", O::retry, 3},       {500, "3", O::retry, {}},
      {502, "", O::retry, {}},      {301, "", O::retry, {}},       {0, "", O::retry, {}},
  };
  for (const auto& c : cases) {
    Attempt a = attempt_for(c.status, c.retry_after);
    EXPECT_EQ(a.outcome, c.outcome) << c.status;
    EXPECT_EQ(a.retry_after ? std::optional<long>(a.retry_after->count()) : std::nullopt, c.wait)
        << c.status << " " << c.retry_after;
    if (c.outcome != O::delivered) {
      EXPECT_NE(a.why.find(std::to_string(c.status)), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tarvo::notify
