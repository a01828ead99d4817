/*
 * Checks that a status code is turned into the code plus its reason phrase, and that codes without
 * a standard phrase, such as 299 and 599, get a fixed placeholder text.
 */
#include "support/http_status.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

TEST(HttpStatus, TheCodeComesWithItsStandardReasonPhrase) {
  const std::pair<long, std::string> cases[] = {
      {200, "200 OK"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {416, "416 Range Not Satisfiable"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) {
    SCOPED_TRACE(status);
    EXPECT_EQ(http_status_text(status), text);
  }
}

} // namespace
} // namespace vantory
