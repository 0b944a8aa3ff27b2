/*
 * Judges a request by its Host and Origin headers. SplitHostPort cuts each into a lower-case name
 * and a port, and Acceptable holds the pair against the extra names, then against the address and
 * port the request came in on. Check takes Host first, and Origin only when one was sent.
 * CheckChange runs on a finished Request and relies on originOurs having been filled in by then.
 */
#include "console/web/request_gate.h"

#include <QUrl>

namespace tarnel::web {

bool SplitHostPort(const QString& text, QString& name, int& port) {
  port = -1;
  QString rest;
  if (text.startsWith(u'[')) {
    const qsizetype close = text.indexOf(u']');
    if (close < 0) return false;
    // "[::1]:8080" gives the name "::1" and leaves ":8080" for the port check that both forms
    // share.
    name = text.mid(1, close - 1);
    if (QHostAddress(name).protocol() != QAbstractSocket::IPv6Protocol) return false;
    rest = text.mid(close + 1);
  } else {
    const qsizetype colon = text.indexOf(u':');
    name = colon < 0 ? text : text.left(colon);
    rest = colon < 0 ? QString() : text.mid(colon);
    if (name.isEmpty()) return false;
    for (const QChar c : name)
      if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'.') return false;
  }
  if (!rest.isEmpty()) {
    // The colon and one to five digits: "name:" with no port after it is refused.
    if (!rest.startsWith(u':') || rest.size() < 2 || rest.size() > 6) return false;
    bool ok = false;
    const int n = rest.mid(1).toInt(&ok);
    // toInt alone would also take a sign, as in "+80".
    for (const QChar c : rest.mid(1))
      if (!c.isDigit()) return false;
    if (!ok || n < 1 || n > 65535) return false;
    port = n;
  }
  name = name.toLower();
  // "localhost." counts as "localhost"; a lone "." ends up empty and is refused.
  if (name.endsWith(u'.')) name.chop(1);
  return !name.isEmpty();
}

RequestGate::RequestGate(std::vector<QString> extra) {
  for (const QString& text : extra) {
    Extra e;
    if (SplitHostPort(text.trimmed(), e.name, e.port)) extra_.push_back(e);
  }
}

RequestGate::Verdict RequestGate::Check(const QByteArray& host, const QByteArray& origin,
                                        const ServedAt& at) const {
  if (host.trimmed().isEmpty()) return Verdict::NoHost;
  if (!HostAcceptable(QString::fromLatin1(host.trimmed()), at)) return Verdict::ForeignHost;
  if (!origin.isEmpty() && !OriginAcceptable(QString::fromLatin1(origin.trimmed()), at))
    return Verdict::ForeignOrigin;
  return Verdict::Admit;
}

bool RequestGate::HostAcceptable(const QString& host, const ServedAt& at) const {
  QString name;
  int port = -1;
  // Plain HTTP came in here: no port in Host means 80.
  return SplitHostPort(host, name, port) && Acceptable(name, port < 0 ? 80 : port, at);
}

bool RequestGate::OriginAcceptable(const QString& origin, const ServedAt& at) const {
  // Only an origin's own form: scheme://host[:port], nothing after it
  // ("null", a file page or a sandboxed frame, names no server at all).
  const qsizetype sep = origin.indexOf(QStringLiteral("://"));
  if (sep < 0) return false;
  const QString scheme = origin.left(sep).toLower();
  if (scheme != u"http" && scheme != u"https") return false;
  QString name;
  int port = -1;
  if (!SplitHostPort(origin.mid(sep + 3), name, port)) return false;
  return Acceptable(name, port < 0 ? (scheme == u"https" ? 443 : 80) : port, at);
}

bool RequestGate::Acceptable(const QString& name, int port, const ServedAt& at) const {
  // The extra names come before the port check, since a proxy's outside port may differ from
  // at.port.
  for (const Extra& e : extra_)
    if (e.name == name && (e.port < 0 || e.port == port)) return true;
  if (port != at.port) return false;
  // Compared as addresses, not as text, so another spelling of the same IPv6 address still
  // matches.
  const QHostAddress literal(name);
  if (!literal.isNull())
    return literal.isEqual(at.address, QHostAddress::ConvertV4MappedToIPv4);
  // The name localhost counts only for a request that came in on a loopback address.
  return name == u"localhost" && at.address.isLoopback();
}

std::optional<ChangeRefusal> CheckChange(const Request& request, const std::string& what,
                                         std::size_t limit) {
  if (request.origin.empty() || !request.originOurs)
    return ChangeRefusal{403, "Refused: the " + what + " does not come from the operator console's own page."};
  // Only the start is compared, so "application/json; charset=utf-8" passes too.
  if (!request.contentType.starts_with("application/json"))
    return ChangeRefusal{415, "Refused: the console sends JSON."};
  if (request.body.size() > limit) return ChangeRefusal{413, "Refused: the request is too large."};
  return std::nullopt;
}

}  // namespace tarnel::web
