// The fake universe as a process of its own, for tests that stop a server
// from outside: `tarnel-fake-universe [--port N]` prints its port (0 when it
// could not listen), then sends each line read from standard input to the
// connected bot, a position report numbered with its session's teleports
// unless it is already. Ends when its input ends.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/fake_universe/fake_universe.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  unsigned long port = 0;
  if (argc == 3 && std::strcmp(argv[1], "--port") == 0) port = std::strtoul(argv[2], nullptr, 10);
  if (port > 65535) port = 0;
  tarnel::testing::FakeUniverse universe(static_cast<uint16_t>(port));
  std::printf("%u\n", static_cast<unsigned>(universe.Port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("type", "") == "event" && j["event"].is_string()) {
      const std::string name = j["event"];
      j.erase("type");
      j.erase("event");
      universe.SendEvent(name, j);
    } else {
      universe.Send(line);
    }
  }
  return 0;
}
