/*
 * Small path, text and time helpers that share no state: folder creation walks each prefix of a
 * slash-terminated path, byte cutting keeps UTF-8 sequences whole, and comparing and upper-casing
 * touch only ASCII letters.
 */
#include "base/Helpers.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <cstdlib>

namespace qvm {

QString AddTrailingBackslash(const QString& path) {
    if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) {
        return path;
    }
    return path + QLatin1Char('/');
}

bool ForceFolders(const QString& path) {
    if (QFileInfo(path).isDir()) {
        return true;
    }
    const QString full = AddTrailingBackslash(path);
    QString prefix;
    prefix.reserve(full.size());
    for (const QChar c : full) {
        prefix.append(c);
        // Acts only at each slash past a leading root: for "a/b" the prefixes "a/" and "a/b/" are
        // checked and made in turn.
        if (c != QLatin1Char('/') || prefix == QLatin1String("/")) {
            continue;
        }
        if (QFileInfo(prefix).isDir()) {
            continue;
        }
        if (!QDir().mkdir(prefix)) {
            return false;
        }
    }
    return true;
}

double Power10(double x) {
    return std::exp(x * 2.302585092994);
}

QString ExecutablePath() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString ExecutableFolder() {
    return AddTrailingBackslash(QFileInfo(ExecutablePath()).path());
}

QByteArray CutUtf8(const QByteArray& utf8, int maxBytes) {
    if (maxBytes < 0) {
        maxBytes = 0;
    }
    if (utf8.size() <= maxBytes) {
        return utf8;
    }
    // Index maxBytes is the first byte dropped; if it is a continuation byte the cut moves back to
    // the lead byte, which goes too: "aé" (61 C3 A9) cut to 2 gives "a".
    qsizetype end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // sequence that the limit would split.
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) {
        --end;
    }
    return utf8.left(end);
}

QString CutUtf8(const QString& text, int maxBytes) {
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= maxBytes) {
        return text;
    }
    return QString::fromUtf8(CutUtf8(utf8, maxBytes));
}

QString WithoutCredentials(const QString& url) {
    QString result = url;
    // The user information ends at the last "@" of the authority: a password
    // may hold "@" itself, and a path or query may hold one that is none.
    const qsizetype slashes = result.indexOf(QLatin1String("//"));
    const qsizetype from = slashes >= 0 ? slashes + 2 : 0;
    qsizetype end = from;
    while (end < result.size() && result[end] != QLatin1Char('/') &&
           result[end] != QLatin1Char('?') && result[end] != QLatin1Char('#')) {
        ++end;
    }
    const qsizetype at = result.lastIndexOf(QLatin1Char('@'), end - 1);
    // With from and end both 0 the search starts at -1, which Qt reads as the string's last
    // character; end > from rules that out.
    if (end > from && at >= from) {
        result.remove(from, at - from + 1);
    }
    return result;
}

QString IsoTimeWithOffset(const QDateTime& time) {
    if (!time.isValid()) {
        return {};
    }
    const int offset = time.offsetFromUtc();
    // Seconds to hours and minutes: -19800 gives 330 minutes, printed "-05:30".
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString AsciiUpper(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z') {
            c = QChar(static_cast<char16_t>(u - 32));
        }
    }
    return out;
}

// Folds only a-z before comparing UTF-16 code units, so other letters compare by code; on an equal
// prefix the shorter string sorts first.
int CompareText(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace qvm
