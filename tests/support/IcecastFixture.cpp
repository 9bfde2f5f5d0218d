/*
 * Starts a real icecast2 server on a loopback port and feeds one mount with the ffmpeg CLI, both
 * as child processes. start() tries up to three ports. For each one it writes a configuration
 * holding that port, launches icecast2 and polls its status page. It then starts the feeder and
 * waits until the mount serves audio. Every failure leaves a reason in m_error, often with
 * logTail() appended, which reads the server's output and error.log. setTitle() uses the admin
 * interface on the same port. The destructor stops the feeder before the server.
 */
#include "support/IcecastFixture.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "support/ChildProcess.h"
#include "support/HlsFixture.h"
#include "support/HttpBits.h"
#include "support/SocketIo.h"

namespace qvm::test {
namespace {

// Escapes the characters that would break the element text of the generated XML. For example,
// "a&b<c" becomes "a&amp;b&lt;c".
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

IcecastFixture::IcecastFixture(IcecastOptions options) : m_options(std::move(options)) {}

// The feeder is stopped first, so the server is still there while its source goes away.
IcecastFixture::~IcecastFixture() {
    stopProcess(m_feeder);
    stopProcess(m_server);
}

// Sends terminate(), then kill() if the process has not ended within 3 s, and releases the
// QProcess. A null pointer or a process that already ended is only reset.
void IcecastFixture::stopProcess(std::unique_ptr<QProcess>& process) {
    if (!process) {
        return;
    }
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    process.reset();
}

std::string IcecastFixture::url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + m_options.mount;
}

// Combines the server's merged output and the error log, each passed through OutputTail, separated
// by a newline. It gives "(no output)" when both are empty, so error messages never end in
// nothing.
std::string IcecastFixture::logTail() const {
    QFile log(m_dir.path() + QStringLiteral("/log/error.log"));
    std::string text;
    if (m_server) {
        text += OutputTail(m_server->readAll(), 5);
    }
    if (log.open(QIODevice::ReadOnly)) {
        text += (text.empty() ? "" : "\n") + OutputTail(log.readAll(), 8);
    }
    return text.empty() ? "(no output)" : text;
}

bool IcecastFixture::writeConfig() {
    const QString dir = m_dir.path();
    // The log folder must exist before icecast2 writes to it. The web folder is an empty fallback
    // for when the Debian folders are absent.
    QDir().mkpath(dir + QStringLiteral("/log"));
    QDir().mkpath(dir + QStringLiteral("/web"));
    // Debian's web and admin folders hold status-json.xsl and the admin pages.
    const QString web = QFileInfo::exists(QStringLiteral("/usr/share/icecast2/web/status-json.xsl"))
                            ? QStringLiteral("/usr/share/icecast2/web")
                            : dir + QStringLiteral("/web");
    const QString admin = QFileInfo::exists(QStringLiteral("/usr/share/icecast2/admin"))
                              ? QStringLiteral("/usr/share/icecast2/admin")
                              : dir + QStringLiteral("/web");
    std::string security = "<security><chroot>0</chroot>";
    // icecast2 refuses to run as root: it must drop to an unprivileged user
    // that can write the log folder and pass through every parent folder.
    if (::geteuid() == 0) {
        // Only the root branch needs these entries. They also supply the uid and gid for chown
        // below.
        const passwd* user = ::getpwnam("nobody");
        const group* grp = ::getgrnam("nogroup");
        if (!user || !grp) {
            m_error = "running as root, but there is no user nobody or group nogroup for icecast2";
            return false;
        }
        security += "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
        // The base folder and its log and web subfolders go to nobody:nogroup. Any chown failure
        // ends writeConfig with false.
        for (const QString& path :
             {dir, dir + QStringLiteral("/log"), dir + QStringLiteral("/web")}) {
            if (::chown(path.toLocal8Bit().constData(), user->pw_uid, grp->gr_gid) != 0) {
                m_error = "cannot hand " + path.toStdString() + " to nobody:nogroup";
                return false;
            }
        }
    }
    security += "</security>";
    // Sets the base folder to rwxr-xr-x, so an unprivileged user can enter it.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                   QFileDevice::ExeOther);
    // The port written here is the one start() just picked, so the configuration must be rewritten
    // on each new attempt. The server binds only to 127.0.0.1. burst-size comes from the options,
    // and the passwords come from the class constants that startFeeder() and setTitle() also use.
    const std::string config =
        "<icecast>\n"
        " <limits><clients>100</clients><sources>10</sources><burst-size>" +
        std::to_string(m_options.burstBytes) +
        "</burst-size></limits>\n"
        " <authentication><source-password>" +
        std::string(kSourcePassword) + "</source-password><admin-user>" + kAdminUser +
        "</admin-user><admin-password>" + kAdminPassword +
        "</admin-password></authentication>\n"
        " <hostname>127.0.0.1</hostname>\n"
        " <listen-socket><port>" +
        std::to_string(m_port) +
        "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
        " <paths><basedir>" +
        XmlEscape(dir.toStdString()) + "</basedir><logdir>" + XmlEscape(dir.toStdString()) +
        "/log</logdir><webroot>" + XmlEscape(web.toStdString()) + "</webroot><adminroot>" +
        XmlEscape(admin.toStdString()) +
        "</adminroot></paths>\n"
        " <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</"
        "loglevel></logging>\n"
        " " +
        security +
        "\n"
        "</icecast>\n";
    QFile file(dir + QStringLiteral("/icecast.xml"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(config.data(), static_cast<qint64>(config.size())) !=
            static_cast<qint64>(config.size())) {
        m_error = "cannot write the icecast2 configuration";
        return false;
    }
    // Adds read access for group and others to the written configuration file.
    file.setPermissions(file.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    return true;
}

bool IcecastFixture::startServer() {
    // The PATH lookup comes first. /usr/bin and /usr/sbin are searched as a fallback, since
    // icecast2 may sit in an sbin folder that is not on PATH.
    QString program = QStandardPaths::findExecutable(QStringLiteral("icecast2"));
    if (program.isEmpty()) {
        program = QStandardPaths::findExecutable(
            QStringLiteral("icecast2"), {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin")});
    }
    if (program.isEmpty()) {
        // start() looks for "not installed" in this message to stop retrying, so changing this
        // wording changes that check.
        m_error = "icecast2 is not installed (scripts/setup installs it)";
        return false;
    }
    m_server = std::make_unique<QProcess>();
    EndWithParent(*m_server);
    m_server->setProgram(program);
    m_server->setArguments({QStringLiteral("-c"), m_dir.path() + QStringLiteral("/icecast.xml")});
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->start();
    if (!m_server->waitForStarted(10000)) {
        m_error = "cannot start icecast2: " + m_server->errorString().toStdString();
        return false;
    }
    // Polls the status page for up to 10 s, each request timing out after 1 s. A process that
    // exits here, for example because the port was taken, fails at once so that start() can try
    // another port.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        FetchOptions options;
        options.timeout = std::chrono::milliseconds(1000);
        if (Fetch("http://127.0.0.1:" + std::to_string(m_port) + "/status-json.xsl", options).ok) {
            return true;
        }
        // Waiting 100 ms for the process to finish doubles as the pause between polls.
        if (m_server->waitForFinished(100)) {
            m_error = "icecast2 ended at start-up: " + logTail();
            return false;
        }
    }
    m_error = "icecast2 did not answer within 10 s: " + logTail();
    return false;
}

bool IcecastFixture::startFeeder() {
    const std::string ffmpeg = FindFfmpeg();
    if (ffmpeg.empty()) {
        m_error = "ffmpeg is not on PATH (scripts/setup installs it)";
        return false;
    }
    // A custom lavfi graph replaces the default tone. With the defaults the graph is
    // "sine=f=440:sample_rate=44100".
    const QString source = m_options.source.empty() ? QStringLiteral("sine=f=%1:sample_rate=%2")
                                                          .arg(m_options.toneHz)
                                                          .arg(m_options.sampleRate)
                                                    : QString::fromStdString(m_options.source);
    // These are sent as extra HTTP request headers, each line ending in CRLF. With the defaults
    // they are Ice-Name "QVM Icecast" and Ice-Bitrate 128.
    const QString headers = QStringLiteral("Ice-Name: %1\r\nIce-Bitrate: %2\r\nIce-Public: 0\r\n")
                                .arg(QString::fromStdString(m_options.name))
                                .arg(m_options.bitrateKbps);
    // The source credentials sit in the URL's user part for basic auth, followed by the port and
    // the mount path.
    const QString target = QStringLiteral("http://source:%1@127.0.0.1:%2%3")
                               .arg(QString::fromLatin1(kSourcePassword))
                               .arg(m_port)
                               .arg(QString::fromStdString(m_options.mount));
    m_feeder = std::make_unique<QProcess>();
    EndWithParent(*m_feeder);
    m_feeder->setProgram(QString::fromStdString(ffmpeg));
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                     QStringLiteral("-loglevel"), QStringLiteral("error")};
    // Generated mode: -readrate sets the pace against the wall clock, so for example 1.01 sends
    // 1.01 s of stream per second. The output is encoded to MP3 at bitrateKbps.
    if (m_options.feedFile.empty()) {
        args << QStringLiteral("-readrate") << QString::number(m_options.readRate)
             << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << source
             << QStringLiteral("-ac") << QString::number(m_options.channels)
             << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-b:a")
             << QStringLiteral("%1k").arg(m_options.bitrateKbps) << QStringLiteral("-f")
             << QStringLiteral("mp3");
    } else {
        // The file read as 8-bit mono samples at its byte rate: -re paces the
        // bytes in real time and -c copy passes them on untouched.
        args << QStringLiteral("-re") << QStringLiteral("-stream_loop") << QStringLiteral("-1")
             << QStringLiteral("-f") << QStringLiteral("u8") << QStringLiteral("-ar")
             << QString::number(m_options.feedBytesPerSecond) << QStringLiteral("-ac")
             << QStringLiteral("1") << QStringLiteral("-i")
             << QString::fromStdString(m_options.feedFile) << QStringLiteral("-c")
             << QStringLiteral("copy") << QStringLiteral("-f") << QStringLiteral("u8");
    }
    // Both modes send by HTTP PUT with a fixed length rather than chunked, with the options'
    // content type, basic auth and no Expect: 100-continue.
    args << QStringLiteral("-method") << QStringLiteral("PUT") << QStringLiteral("-chunked_post")
         << QStringLiteral("0") << QStringLiteral("-content_type")
         << QString::fromStdString(m_options.contentType) << QStringLiteral("-auth_type")
         << QStringLiteral("basic") << QStringLiteral("-send_expect_100") << QStringLiteral("0")
         << QStringLiteral("-headers") << headers << target;
    m_feeder->setArguments(args);
    m_feeder->setProcessChannelMode(QProcess::MergedChannels);
    m_feeder->start();
    if (!m_feeder->waitForStarted(10000)) {
        m_error = "cannot start the ffmpeg feeder: " + m_feeder->errorString().toStdString();
        return false;
    }
    return true;
}

// Called only after startFeeder() succeeded, which is why m_feeder is not null here. The 20 s
// deadline is checked only between requests, so one request in flight can run past it by up to its
// own timeout.
bool IcecastFixture::waitForMount() {
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        FetchOptions options;
        // A chained Ogg stream's new listener may wait up to a link's length
        // for its first bytes.
        options.timeout = std::chrono::milliseconds(m_options.feedFile.empty() ? 2000 : 10000);
        // Success needs a 200 reply whose body reached this 4096-byte cap, which shows that audio
        // is flowing and not just headers or a short error page.
        options.maxBody = 4096;
        const FetchResult reply = Fetch(url(), options);
        if (reply.ok && reply.status == 200 && reply.body.size() >= options.maxBody) {
            return true;
        }
        // The 200 ms wait both paces the polls and detects a feeder that has exited, whose output
        // is then put in the error.
        if (m_feeder->waitForFinished(200)) {
            m_error = "the ffmpeg feeder ended: " + OutputTail(m_feeder->readAll(), 5) +
                      "\nicecast2: " + logTail();
            return false;
        }
    }
    m_error = "the mount " + m_options.mount + " did not go live within 20 s: " + logTail();
    return false;
}

bool IcecastFixture::start() {
    // A failed QTemporaryDir leaves no place for the configuration or the logs.
    if (!m_dir.isValid()) {
        m_error = "cannot create a temporary folder";
        return false;
    }
    // The free port is found by binding and letting go; should another program
    // take it in between, icecast2 fails to bind and we try another one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt first stops the server left by the previous one, which is needed because
        // every attempt writes a new configuration and starts a new server.
        stopProcess(m_server);
        m_port = io::FreeLoopbackPort();
        if (m_port == 0) {
            m_error = "no free loopback port";
            return false;
        }
        if (!writeConfig()) {
            return false;
        }
        if (startServer()) {
            break;
        }
        // A missing icecast2 ends the attempts at once. Otherwise the third failure (attempt 2)
        // keeps the last error.
        if (m_error.find("not installed") != std::string::npos || attempt == 2) {
            return false;
        }
    }
    // The feeder needs a running server, and waitForMount() needs a running feeder, so the order
    // matters and the && stops at the first failure.
    return startFeeder() && waitForMount();
}

bool IcecastFixture::setTitle(const std::string& title) {
    FetchOptions options;
    options.headers = {
        {"Authorization", "Basic " + Base64(std::string(kAdminUser) + ":" + kAdminPassword)}};
    // Calls the admin updinfo action for this mount with basic auth. Both the mount and the title
    // are percent-encoded and declared as UTF-8.
    const FetchResult reply = Fetch("http://127.0.0.1:" + std::to_string(m_port) +
                                        "/admin/metadata?mount=" + PercentEncode(m_options.mount) +
                                        "&mode=updinfo&charset=UTF-8&song=" + PercentEncode(title),
                                    options);
    // Succeeds only when the reply is 200 and its body contains <return>1</return>. Any other body
    // counts as a failure.
    return reply.ok && reply.status == 200 &&
           reply.body.find("<return>1</return>") != std::string::npos;
}

}  // namespace qvm::test
