// A TCP forwarder on 127.0.0.1 at a free port to a unix socket, holding each
// chunk of bytes, each way, for a delay before passing it on: a database as
// far away as the delay, for the league's benchmarks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::bench {

// Listens on loopback and, for each accepted client, opens a matching unix socket connection and
// starts two threads, one per direction. Each thread queues what it reads with a due time and
// writes it once that time comes, so a request and its answer together take at least twice the
// delay. The destructor stops the accepting thread first, then wakes and joins the pumps, and
// closes their descriptors last.
class DelayProxy {
 public:
  DelayProxy(std::string unix_path, int delay_ms) : path_(std::move(unix_path)), delay_(delay_ms) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 16);
    // The port was left at zero, so the kernel chose one at bind; it is read back here for Port().
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started in the body, not the initializer list, because Accept() uses members declared after
    // accepter_.
    accepter_ = std::thread([this] { Accept(); });
  }
  ~DelayProxy() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    // Once this thread has ended, neither fds_ nor pumps_ can grow, so the loops below see every
    // connection.
    accepter_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : pumps_) t.join();
    // Closed only after the joins: a number closed earlier could be reused while a pump still held
    // it.
    for (int fd : fds_) ::close(fd);
    ::close(listen_);
  }
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  uint16_t Port() const { return port_; }

 private:
  void Accept() {
    for (;;) {
      const int client = ::accept(listen_, nullptr, nullptr);
      if (client < 0) return;
      if (stop_) {
        ::close(client);
        return;
      }
      // Without this, Nagle's algorithm could hold small writes back and add to the chosen delay.
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un u{};
      u.sun_family = AF_UNIX;
      std::strncpy(u.sun_path, path_.c_str(), sizeof u.sun_path - 1);
      if (::connect(server, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      std::lock_guard lock(mu_);
      fds_.push_back(client);
      fds_.push_back(server);
      pumps_.emplace_back([this, client, server] { Pump(client, server); });
      pumps_.emplace_back([this, client, server] { Pump(server, client); });
    }
  }

  // One direction: what is read is written delay_ later, in order.
  void Pump(int from, int to) {
    using Clock = std::chrono::steady_clock;
    std::deque<std::pair<Clock::time_point, std::string>> held;
    bool open = true;
    char buffer[65536];
    while (open || !held.empty()) {
      // With nothing held, -1 lets poll sleep until bytes or a hang-up arrive. With a delay of 25
      // ms, a chunk read at 0 and a clock at 10, it waits 15.
      int wait = -1;
      if (!held.empty())
        wait = static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(held.front().first - Clock::now()).count()));
      if (open) {
        pollfd p{from, POLLIN, 0};
        if (::poll(&p, 1, wait) > 0) {
          const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
          if (n <= 0)
            open = false;
          else
            held.emplace_back(Clock::now() + std::chrono::milliseconds(delay_),
                              std::string(buffer, static_cast<std::size_t>(n)));
        }
      } else if (wait > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      }
      while (!held.empty() && held.front().first <= Clock::now()) {
        const std::string& bytes = held.front().second;
        for (std::size_t at = 0; at < bytes.size();) {
          const ssize_t n = ::send(to, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
          if (n <= 0) {
            // The receiver is gone, so the rest is dropped and both loop conditions end.
            held.clear();
            open = false;
            break;
          }
          at += static_cast<std::size_t>(n);
        }
        if (!held.empty()) held.pop_front();
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  std::string path_;
  int delay_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> pumps_;
};

}  // namespace tarnel::bench
