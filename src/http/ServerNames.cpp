#include "http/ServerNames.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUrl>

namespace qvm {

namespace {

// Long enough that a busy page costs no system calls, short enough that a
// new DHCP address is taken soon.
constexpr auto kMachineRefresh = std::chrono::seconds(10);

QHostAddress WithoutScope(QHostAddress address) {
    address.setScopeId(QString());
    return address;
}

}  // namespace

QString HostOfHeader(const QByteArray& value) {
    const QUrl u(QStringLiteral("http://") + QString::fromUtf8(value));
    if (!u.isValid() || u.host().isEmpty() || !u.userInfo().isEmpty() || !u.path().isEmpty() ||
        u.hasQuery() || u.hasFragment()) {
        return {};
    }
    return u.host(QUrl::EncodeUnicode).toLower();
}

QStringList AllowedHostNames(const QString& setting) {
    QStringList names;
    if (setting.trimmed().isEmpty()) {
        return names;  // asked at every tick: the usual case costs nothing
    }
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString& name : setting.split(separators, Qt::SkipEmptyParts)) {
        // Written as a browser would show it (an IDN, a port): taken as a Host
        // header would carry it.
        const QString host = HostOfHeader(name.toUtf8());
        if (!host.isEmpty()) {
            names << host;
        }
    }
    return names;
}

void ServerNames::setListenAddress(const QString& address) {
    m_listen = WithoutScope(QHostAddress(address));
}

ServerNames::Machine ServerNames::machine() const {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    if (m_readAt == std::chrono::steady_clock::time_point{} || now - m_readAt > kMachineRefresh) {
        Machine fresh;
        // The name the machine gives itself, not one a name server would
        // give it: no lookup waits here.
        const QString name = QHostInfo::localHostName().toLower();
        if (!name.isEmpty()) {
            const QString shortName = name.section(QLatin1Char('.'), 0, 0);
            fresh.names << name << shortName << shortName + QStringLiteral(".local");
        }
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            fresh.addresses << WithoutScope(address);
        }
        m_machine = std::move(fresh);
        m_readAt = now;
    }
    return m_machine;
}

bool ServerNames::isOwn(const QByteArray& hostHeader, const QStringList& allowed) const {
    const QString host = HostOfHeader(hostHeader);
    if (host.isEmpty()) {
        return false;
    }
    // Browsers resolve these to loopback themselves, whatever a name server
    // says.
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) {
        return true;
    }
    if (allowed.contains(host)) {
        return true;
    }
    const QHostAddress address = WithoutScope(QHostAddress(host));
    if (!address.isNull()) {
        // No name server can make an address literal point here: only this
        // machine's own are taken.
        return address.isLoopback() || (!m_listen.isNull() && address.isEqual(m_listen)) ||
               machine().addresses.contains(address);
    }
    return machine().names.contains(host);
}

}  // namespace qvm
