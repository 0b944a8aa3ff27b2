// A universe server for tests and benchmarks: speaks the universe protocol
// on 127.0.0.1 at a free port, answers the bot's requests by a script that
// can be changed at any time, records every line the bot sends, and sends
// what it is told to. One bot at a time; a new connection replaces the old.
// Like a server that numbers its teleports, it stamps each position report it
// sends with the teleports of that session answered so far on the connection.
// All of it runs on a thread of its own, so the bot's bounded waits on the
// caller's thread get their answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarnel::testing {

class FakeUniverse {
 public:
  // Listens on the port given, or on a free one.
  explicit FakeUniverse(uint16_t port = 0);
  ~FakeUniverse();
  FakeUniverse(const FakeUniverse&) = delete;
  FakeUniverse& operator=(const FakeUniverse&) = delete;

  uint16_t Port() const;
  std::string Address() const;  // 127.0.0.1:PORT

  // --- The script, for requests read from now on
  void Answer(const std::string& op, int rc);  // every op answers 0 until told
  void Silent(const std::string& op);          // reads op and never answers it
  void CloseOn(const std::string& op);         // closes the connection on reading op
  void SetSession(int32_t session);            // enter's session; 1 until told
  // The line that answers the bot's hello ("" sends nothing).
  void SetHello(std::string line);
  // Answers op with the lines the function makes of the request instead of
  // its usual reply (ReplyLine makes that one). It runs on the server's
  // thread under its lock, so it must not call the fake.
  using Responder = std::function<std::vector<std::string>(const nlohmann::json& request)>;
  void Respond(const std::string& op, Responder responder);
  // Whether position reports carry `teleports`; on.
  void SetNumbering(bool on);
  void SetPinging(bool on);                    // pings when quiet for 200 ms; on

  // --- Sending, in the order asked
  void Send(std::string line);  // one line; '\n' is added
  void SendBytes(std::string bytes);
  // A position report without its own `teleports` gets the count at the
  // moment it is written.
  void SendEvent(const std::string& name, nlohmann::json members);
  // One byte of bytes every ms, no line ending added (a dripping peer).
  void Trickle(std::string bytes, int every_ms);
  // Sends lines_per_tick of the lines every tick_ms, cycling through them,
  // until total lines have gone (a paced burst).
  void Stream(std::vector<std::string> lines, int lines_per_tick, int tick_ms, int64_t total);
  void CloseClient();

  // --- What it heard: each line the bot sent, parsed (a line that is not
  // JSON as a JSON string)
  std::vector<nlohmann::json> Heard() const;
  std::vector<nlohmann::json> Requests(const std::string& op = "") const;
  // Waits up to ms for the condition on what was heard.
  bool WaitFor(const std::function<bool(const std::vector<nlohmann::json>&)>& condition,
               int ms = 5000) const;
  bool WaitForRequest(const std::string& op, std::size_t count = 1, int ms = 5000) const;
  int Connections() const;
  bool ClientOpen() const;
  int64_t Streamed() const;  // lines of Stream sent so far
  int Teleports(int32_t session) const;  // answered on this connection
  void ForgetHeard();

  // The event line as the protocol spells it.
  static std::string EventLine(const std::string& name, nlohmann::json members);
  static std::string ReplyLine(const nlohmann::json& request, int rc);

  class Server;

 private:
  std::unique_ptr<Server> server_;
};

}  // namespace tarnel::testing
