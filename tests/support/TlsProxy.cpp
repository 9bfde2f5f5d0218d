/*
 * Makes TLS material with the openssl command line and runs a Python TLS relay in front of a local
 * port. Certificates keeps every file in its own temporary folder. Each generating call runs
 * openssl through run, which stores the failing command in m_error instead of throwing, so callers
 * always get paths back and must check error() afterwards. signedByAuthority first makes the
 * authority on demand, then a key with a request, then signs the request. TlsProxy launches the
 * relay script, learns its port from the relay's first line of output, and kills it when
 * destroyed.
 */
#include "support/TlsProxy.h"

#include "support/ChildProcess.h"

namespace qvm::test {

namespace {

// Path of the relay script, fixed at build time by the QVM_TLS_PROXY_SCRIPT definition and passed
// to python3 as its first argument.
const char* const kProxyScript = QVM_TLS_PROXY_SCRIPT;

}  // namespace

Certificates::Certificates() {
    // The object stays usable after this; later openssl runs then fail and overwrite this message
    // with their own.
    if (!m_dir.isValid()) {
        m_error = "no temporary folder";
    }
}

std::string Certificates::path(const std::string& file) const {
    return m_dir.filePath(QString::fromStdString(file)).toStdString();
}

// Channels are merged so the error tail holds openssl's diagnostics whatever stream they went to.
// A timeout after 30 s, a crash or a nonzero exit each count as failure.
bool Certificates::run(const QStringList& arguments) {
    QProcess openssl;
    EndWithParent(openssl);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        m_error = "openssl " + arguments.join(QLatin1Char(' ')).toStdString() + ": " +
                  OutputTail(openssl.readAll(), 5);
        return false;
    }
    return true;
}

CertificateFiles Certificates::selfSigned(const std::string& file, const std::string& names) {
    const CertificateFiles out{path(file + ".pem"), path(file + ".key")};
    run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
         QStringLiteral("/CN=") + QString::fromStdString(file), QStringLiteral("-addext"),
         QStringLiteral("subjectAltName=") + QString::fromStdString(names),
         QStringLiteral("-keyout"), QString::fromStdString(out.key), QStringLiteral("-out"),
         QString::fromStdString(out.cert)});
    return out;
}

// An empty certificate path marks the authority as not yet made; the paths are set before openssl
// runs. CA:TRUE and keyCertSign let it sign the certificates from signedByAuthority.
std::string Certificates::authority() {
    if (m_authority.cert.empty()) {
        m_authority = {path("authority.pem"), path("authority.key")};
        run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=Station authority"), QStringLiteral("-addext"),
             QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
             QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"), QStringLiteral("-keyout"),
             QString::fromStdString(m_authority.key), QStringLiteral("-out"),
             QString::fromStdString(m_authority.cert)});
    }
    return m_authority.cert;
}

CertificateFiles Certificates::signedByAuthority(const std::string& file,
                                                 const std::string& names) {
    // The authority's key and certificate must exist before the signing step reads them.
    authority();
    const CertificateFiles out{path(file + ".pem"), path(file + ".key")};
    const std::string request = path(file + ".csr");
    // The signing step takes its subjectAltName only from this extensions file, not from the
    // request.
    const std::string extensions = path(file + ".ext");
    QFile ext(QString::fromStdString(extensions));
    if (!ext.open(QIODevice::WriteOnly)) {
        m_error = "cannot write " + extensions;
        return out;
    }
    ext.write(QByteArray::fromStdString("subjectAltName=" + names + "\n"));
    ext.close();
    // With &&, signing runs only if the key and request were made. -CAcreateserial creates a
    // serial file beside the authority certificate.
    run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
         QStringLiteral("-nodes"), QStringLiteral("-subj"),
         QStringLiteral("/CN=") + QString::fromStdString(file), QStringLiteral("-keyout"),
         QString::fromStdString(out.key), QStringLiteral("-out"),
         QString::fromStdString(request)}) &&
        run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
             QString::fromStdString(request), QStringLiteral("-CA"),
             QString::fromStdString(m_authority.cert), QStringLiteral("-CAkey"),
             QString::fromStdString(m_authority.key), QStringLiteral("-CAcreateserial"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
             QString::fromStdString(extensions), QStringLiteral("-out"),
             QString::fromStdString(out.cert)});
    return out;
}

TlsProxy::TlsProxy(const CertificateFiles& certificate, int targetPort)
    : m_certificate(certificate), m_targetPort(targetPort) {
    EndWithParent(m_process);
}

TlsProxy::~TlsProxy() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Each wait, for the start and for every read of output, gives up after 10 s.
bool TlsProxy::start() {
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QString::fromUtf8(kProxyScript), QStringLiteral("--cert"),
                     QString::fromStdString(m_certificate.cert), QStringLiteral("--key"),
                     QString::fromStdString(m_certificate.key), QStringLiteral("--target-port"),
                     QString::number(m_targetPort)});
    if (!m_process.waitForStarted(10000)) {
        m_error = "python3 did not start";
        return false;
    }
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000)) {
            m_error =
                "the TLS relay did not start: " + OutputTail(m_process.readAllStandardError(), 5);
            return false;
        }
    }
    // The relay's first line on stdout is its listening port. Text that is not a positive number
    // gives 0, and start then returns false.
    m_port = m_process.readLine().trimmed().toInt();
    return m_port > 0;
}

std::string TlsProxy::url(const std::string& path, const std::string& host) const {
    return "https://" + host + ":" + std::to_string(m_port) + path;
}

}  // namespace qvm::test
