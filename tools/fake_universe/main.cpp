// The fake universe as a process of its own, for tests that stop a server
// from outside: `tarnel-fake-universe [--port N] [--answer OP=RC]...` prints
// its port (0 when it could not listen), then sends each line read from
// standard input to the connected bot, a position report numbered with its
// session's teleports unless it is already. Each --answer makes OP answer
// RC (`--answer login=20`: a wrong password). Ends when its input ends.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/fake_universe/fake_universe.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  unsigned long port = 0;
  std::vector<std::pair<std::string, int>> answers;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string value = argv[i + 1];
    if (std::strcmp(argv[i], "--port") == 0) {
      port = std::strtoul(value.c_str(), nullptr, 10);
    } else if (std::strcmp(argv[i], "--answer") == 0 && value.find('=') != std::string::npos) {
      answers.emplace_back(value.substr(0, value.find('=')),
                           std::atoi(value.substr(value.find('=') + 1).c_str()));
    }
  }
  if (port > 65535) port = 0;
  tarnel::testing::FakeUniverse universe(static_cast<uint16_t>(port));
  for (const auto& [op, rc] : answers) universe.Answer(op, rc);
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
