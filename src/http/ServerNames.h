#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <mutex>

namespace qvm {

// The names under which the remote control may be asked for while it has no
// credentials: this machine's own (its host name, with ".local", "localhost"
// and every "*.localhost", the addresses of its interfaces, loopback, the
// address it listens on) and the names the settings allow (a reverse
// proxy's). A page that a DNS-rebinding site made the browser load carries
// that site's name, which is none of them.
//
// Asked on the HTTP threads, several at once; the machine's names and
// addresses are read again at most every few seconds (an address that DHCP
// handed out meanwhile is known soon after).
class ServerNames {
  public:
    // UI thread, while the server does not run.
    void setListenAddress(const QString& address);

    // `host` as a Host header carries it, port and all. Any thread.
    bool isOwn(const QByteArray& host, const QStringList& allowed) const;

  private:
    struct Machine {
        QStringList names;  // lower case
        QList<QHostAddress> addresses;
    };
    Machine machine() const;

    QHostAddress m_listen;
    mutable std::mutex m_mutex;
    mutable Machine m_machine;                                 // m_mutex
    mutable std::chrono::steady_clock::time_point m_readAt{};  // m_mutex
};

// The host a Host header names, without its port and brackets, in lower case
// and ASCII (an IDN in its xn-- form); empty when the value is not a host and
// perhaps a port alone.
QString HostOfHeader(const QByteArray& value);

// The names `HTTPHosts` lists, separated by commas or blanks.
QStringList AllowedHostNames(const QString& setting);

}  // namespace qvm
