/*
 * Turns a request target and body into the fields a handler reads, and turns a response back into
 * a status line, header block and body. SplitTarget uses UrlDecode and DecodeParams to fill Query,
 * UnparsedParams, Params and Document. BasicCredentials and SameSecret serve the credential check.
 * SerializeResponse writes the head with ReasonText and HttpDate. These functions hold no state
 * that changes, so the HTTP threads may call them at the same time.
 */
#include "http/HttpMessage.h"

#include <QTimeZone>
#include <array>
#include <utility>

#include "base/Helpers.h"

namespace qvm {

// Walks the headers in their order and returns the first one whose name matches without regard to
// case, after trimming blanks around it; the value is trimmed too, so "Host :  a " gives "a". A
// line without a colon is skipped.
std::optional<QByteArray> HttpRequest::header(const QByteArray& name) const {
    for (const QByteArray& line : Headers) {
        const qsizetype colon = line.indexOf(':');
        if (colon >= 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return std::nullopt;
}

QByteArray UrlDecode(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    // Example: "a+b%41%2" gives "a bA2". The "+" becomes a blank and "%41" becomes "A". The final
    // "%" has no second digit after it, so it is dropped and the "2" is copied.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else {
            const int hi = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                const int code = hi * 16 + lo;
                if (code != 0) {
                    out += static_cast<char>(code);
                }
                // Skips both digits so the loop resumes after the escape; "%4G" never gets here,
                // so its "4G" is copied as it stands.
                i += 2;
            }
            // A "%" that starts no escape is dropped alone.
        }
    }
    return out;
}

QList<QByteArray> DecodeParams(const QByteArray& text) {
    QList<QByteArray> params;
    // An empty text gives no parameters at all, where split would give one empty piece.
    if (text.isEmpty()) {
        return params;
    }
    // Pieces are decoded only after splitting, so an escaped "%26" stays inside its piece instead
    // of cutting it in two.
    for (const QByteArray& piece : text.split('&')) {
        params.append(UrlDecode(piece));
    }
    return params;
}

void SplitTarget(HttpRequest& request, const QByteArray& target, const QByteArray& body) {
    QByteArray path = target;
    // Only the first "?" separates; any later one stays in Query.
    const qsizetype question = target.indexOf('?');
    if (question >= 0) {
        path = target.left(question);
        request.Query = target.mid(question + 1);
    }
    // An absolute target names the host too; the document is its path.
    for (const char* scheme : {"http://", "https://"}) {
        if (path.startsWith(scheme)) {
            const qsizetype slash = path.indexOf('/', static_cast<qsizetype>(qstrlen(scheme)));
            path = slash >= 0 ? path.mid(slash) : QByteArray("/");
        }
    }
    if (!body.isEmpty() && !request.Query.isEmpty()) {
        request.UnparsedParams = body + "\r\n" + request.Query;
    } else {
        request.UnparsedParams = body.isEmpty() ? request.Query : body;
    }
    // Only a form-encoded body is parsed into Params, and the type must match exactly apart from
    // case. With any other type, Params comes from the query alone.
    const bool form =
        request.ContentType.toLower() == QByteArrayLiteral("application/x-www-form-urlencoded");
    request.Params = DecodeParams(form ? request.UnparsedParams : request.Query);
    // The asterisk target is kept as it stands; every other path is URL-decoded, so a "+" in a
    // path becomes a blank.
    request.Document = target == "*" ? QByteArray("*") : UrlDecode(path);
}

// The scheme is the text up to the first blank. The rest, trimmed, is decoded as Base64. The user
// is what comes before the first colon and the password is all after it, so a password may hold
// colons. Without a colon, the whole decoded text is the user.
std::optional<Credentials> BasicCredentials(const QByteArray& headerValue) {
    const QByteArray value = headerValue.trimmed();
    const qsizetype blank = value.indexOf(' ');
    const QByteArray scheme = blank < 0 ? value : value.left(blank);
    if (scheme.compare("Basic", Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    const QByteArray decoded =
        QByteArray::fromBase64(blank < 0 ? QByteArray() : value.mid(blank + 1).trimmed());
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0) {
        return Credentials{decoded, {}};
    }
    return Credentials{decoded.left(colon), decoded.mid(colon + 1)};
}

bool SameSecret(const QByteArray& a, const QByteArray& b) {
    // Every byte of the longer one is looked at, whatever matched before.
    const qsizetype n = std::max(a.size(), b.size());
    // A difference in length alone already makes the result false; otherwise the zero padding of
    // the shorter secret would match trailing zero bytes of the longer one.
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    for (qsizetype i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        // OR-ing the XOR of each pair gathers any differing bit, with no early exit.
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

QByteArray HttpDate(const QDateTime& local) {
    static constexpr std::array<const char*, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                         "Fri", "Sat", "Sun"};
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = local.date();
    const QTime t = local.time();
    // offsetFromUtc is in seconds. An offset of -5 h 30 m is -330 minutes: magnitude 330, 330/60 =
    // 5 and 330%60 = 30, printed as "-0530".
    const int offset = local.offsetFromUtc() / 60;
    const int magnitude = offset < 0 ? -offset : offset;
    // dayOfWeek runs from 1 (Monday) to 7 and month from 1 to 12, hence the minus one when
    // indexing the tables; the day of the month is not zero-padded.
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 %8%9%10")
        .arg(QLatin1String(kDays[static_cast<std::size_t>(d.dayOfWeek() - 1)]))
        .arg(d.day())
        .arg(QLatin1String(kMonths[static_cast<std::size_t>(d.month() - 1)]))
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
        .arg(magnitude % 60, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

QByteArray ReasonText(int code) {
    static constexpr std::pair<int, const char*> kReasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Request Entity Too Large"},
        {414, "Request-URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Requested Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    // A linear search of the table; any code outside it, such as 308 or 429, gets the fallback
    // phrase.
    for (const auto& [number, text] : kReasons) {
        if (number == code) {
            return text;
        }
    }
    return "Unknown Response Code";
}

// Takes the response by value, so the 401 rewrite below changes only this copy.
WireResponse SerializeResponse(HttpResponse response) {
    QByteArray challenge;
    // Any non-empty realm turns the response into a 401 challenge and replaces the code and body
    // the handler set. The length is filled only afterwards, so a ContentLength left at -1 follows
    // the replaced body.
    if (!response.AuthRealm.isEmpty()) {
        response.Code = 401;
        challenge = "Basic realm=\"" + response.AuthRealm + '"';
        response.ContentText = "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>";
    }
    // A negative length stands for the body's own size; a length the handler set is written as it
    // is.
    if (response.ContentLength < 0) {
        response.ContentLength = response.ContentText.size();
    }
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.Code) + ' ' + ReasonText(response.Code) + "\r\n";
    head += "Connection: ";
    head += response.CloseConnection ? "close" : "keep-alive";
    head += "\r\nContent-Type: " + response.ContentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(response.ContentLength) + "\r\n";
    // Date and Server appear only when set. ExtraHeaders follow last, written unchanged, before
    // the blank line that ends the head.
    if (response.Date) {
        head += "Date: " + HttpDate(*response.Date) + "\r\n";
    }
    if (!response.Server.isEmpty()) {
        head += "Server: " + response.Server + "\r\n";
    }
    if (!challenge.isEmpty()) {
        head += "WWW-Authenticate: " + challenge + "\r\n";
    }
    for (const QByteArray& header : response.ExtraHeaders) {
        head += header + "\r\n";
    }
    head += "\r\n";
    return {head, response.ContentText};
}

}  // namespace qvm
