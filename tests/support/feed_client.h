// What a test's own viewer of the live feed uses: a socket that takes little
// at a time, and what it makes of the bytes that come (the upgrade's
// answer, then the server's frames, which a server never masks).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>
#include <vector>

namespace tarnel::testing {

// A socket connected to the server on loopback whose window is small, so
// what it does not read stays with the server; -1 when it cannot connect.
inline int SmallWindowSocket(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
  ::close(fd);
  return -1;
}

// Takes from the front of in what has come whole: the upgrade's answer
// first (answered once it has; upgraded when it was "101"), then frames,
// each text message appended to texts. The rest stays in in.
inline void TakeFrames(QByteArray& in, bool& answered, bool& upgraded, std::vector<QByteArray>& texts) {
  if (!answered) {
    const qsizetype end = in.indexOf("\r\n\r\n");
    if (end < 0) return;
    answered = true;
    upgraded = in.startsWith("HTTP/1.1 101");
    in.remove(0, end + 4);
  }
  while (in.size() >= 2) {
    const auto* b = reinterpret_cast<const quint8*>(in.constData());
    qint64 length = b[1] & 0x7F;
    qsizetype at = 2;
    if (length >= 126) {
      const int extra = length == 126 ? 2 : 8;
      if (in.size() < at + extra) return;
      length = 0;
      for (int i = 0; i < extra; ++i) length = length << 8 | b[at + i];
      at += extra;
    }
    if (in.size() < at + length) return;
    if ((b[0] & 0x0F) == 0x1) texts.push_back(in.mid(at, length));
    in.remove(0, at + length);
  }
}

}  // namespace tarnel::testing
