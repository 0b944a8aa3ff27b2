// The service's log lines: a UTC stamp to the millisecond, the kind, and the
// text as one plain line.
#include "host/service_log.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel {
namespace {

TEST(ServiceLog, OneStampedPlainLinePerEntry) {
  struct Case {
    int64_t ms;
    const char* kind;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {1797934800125, "chat", "Ann(12):     hi", "2026-12-22T10:20:00.125Z chat Ann(12):     hi\n"},
      {1000000000005, "notice", "", "2001-09-09T01:46:40.005Z notice \n"},
      {0, "action", "a\r\nb", "1970-01-01T00:00:00.000Z action a\u240D\u240Ab\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ServiceLogLine(c.ms, c.kind, c.text), c.line) << c.kind;
}

}  // namespace
}  // namespace tarnel
