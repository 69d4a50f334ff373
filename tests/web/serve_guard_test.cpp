// The tokens that open zirn serve's page from an address: each works until a
// grace after its first use, one never used keeps working, and the use of
// one does not spend another.
#include <gtest/gtest.h>

#include "host/web/request_guard.h"

namespace {

using namespace std::chrono_literals;
using zirn::host::web::AddressTokens;

TEST(AddressTokensTest, ATokenIsSpentAGraceAfterItsFirstUse) {
  AddressTokens tokens(60s);
  const std::string printed = tokens.Issue();
  const std::string browser = tokens.Issue();
  ASSERT_EQ(printed.size(), 64u);
  ASSERT_NE(printed, browser);
  const auto start = AddressTokens::Clock::now();
  EXPECT_TRUE(tokens.Use(browser, start));
  EXPECT_TRUE(tokens.Use(browser, start + 59s)) << "a reload within the grace";
  EXPECT_FALSE(tokens.Use(browser, start + 61s)) << "spent";
  EXPECT_FALSE(tokens.Use(browser, start + 62s)) << "stays spent";
  // The printed one was never used: it opens the page hours later, once.
  EXPECT_TRUE(tokens.Use(printed, start + 5h));
  EXPECT_FALSE(tokens.Use(printed, start + 5h + 61s));
}

TEST(AddressTokensTest, OnlyAnIssuedTokenOpensThePage) {
  AddressTokens tokens;
  const std::string issued = tokens.Issue();
  const auto now = AddressTokens::Clock::now();
  for (const std::string& other :
       {std::string(), std::string(64, '0'), issued.substr(0, 63), issued + "0"})
    EXPECT_FALSE(tokens.Use(other, now)) << other;
  EXPECT_TRUE(tokens.Use(issued, now));
}

}  // namespace
