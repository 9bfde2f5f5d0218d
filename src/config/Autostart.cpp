/*
 * Reads and writes freedesktop autostart entries (.desktop files) that launch a given executable
 * at login. IsAutostartOn scans the user folder, then the machine folder, skipping machine files
 * that a user file of the same name shadows. SetAutostart changes only the user folder: it deletes
 * every matching user entry, or writes one new entry under a free name when none matches. An entry
 * is recognised by parsing its Exec value with ExecProgram. ExecProgram undoes the quoting and
 * escaping that ExecValueFor applies, so an entry written here is found again.
 */
#include "config/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include "base/IniFile.h"

namespace qvm {

namespace {

// A desktop entry is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxEntrySize = qint64{64} * 1024;
// Candidate names are the base name, then the base name with 1 up to this number appended: 10000
// names in all.
constexpr int kMaxEntryNumber = 9999;

const QString kBaseName = QStringLiteral("QVMirelta");

// path is opened and removed; name is compared to find a user file that shadows a machine file.
struct EntryFile {
    QString path;
    QString name;
};

// Only "*.desktop" names match, case-sensitively, so ".DESKTOP" is skipped; hidden files are
// included. The list is sorted by name. An empty folder path gives an empty list.
QList<EntryFile> ListEntries(const QString& folder) {
    QList<EntryFile> out;
    if (folder.isEmpty()) {
        return out;
    }
    const QFileInfoList infos =
        QDir(folder).entryInfoList({QStringLiteral("*.desktop")},
                                   QDir::Files | QDir::Hidden | QDir::CaseSensitive, QDir::Name);
    for (const QFileInfo& info : infos) {
        out.append({info.filePath(), info.fileName()});
    }
    return out;
}

// True when the file is a desktop entry that starts `executablePath` at
// login. Anything that is not readable UTF-8 text of sane size, or has no
// Exec, is not an entry for anybody.
bool StartsExecutable(const QString& path, const QString& executablePath) {
    // Checked before opening: a fifo named like an entry would block.
    const QFileInfo info(path);
    // Follows a link to its target; anything that is not a regular file, or is larger than the
    // limit, is rejected before any read.
    if (!info.isFile() || info.size() > kMaxEntrySize) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Reads one byte past the limit, so a file that grew after the size check is still caught.
    const QByteArray data = file.read(kMaxEntrySize + 1);
    // A NUL byte marks binary content, which is not a text entry.
    if (data.size() > kMaxEntrySize || data.contains('\0')) {
        return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(data);
    if (utf8.hasError()) {
        return false;
    }
    // The decoded text is encoded back to UTF-8 for the INI parser; the decode step only served to
    // reject invalid UTF-8.
    const IniDocument doc = IniDocument::parse(text.toUtf8());
    const QByteArray group = QByteArrayLiteral("Desktop Entry");
    const auto exec = doc.value(group, "Exec");
    if (!exec) {
        return false;
    }
    // Lowercased, so "True" and "FALSE" count. A missing key gives an empty value, which matches
    // neither test.
    const auto flag = [&](const char* key) {
        return doc.value(group, key).value_or(QByteArray()).toLower();
    };
    if (flag("Hidden") == "true" || flag("X-GNOME-Autostart-enabled") == "false") {
        return false;
    }
    // An unclosed quote makes ExecProgram return empty, which never matches.
    const QString program = ExecProgram(*exec);
    return !program.isEmpty() && program.compare(executablePath, Qt::CaseInsensitive) == 0;
}

// An empty folder path takes no name, so an empty machine folder never blocks a name.
bool NameTaken(const QString& folder, const QString& name) {
    if (folder.isEmpty()) {
        return false;
    }
    // A dangling link counts: writing through it would create its target.
    const QFileInfo info(QDir(folder).filePath(name));
    return info.exists() || info.isSymLink();
}

// Fixed content. Only the Exec value depends on the path, encoded by ExecValueFor.
QByteArray EntryText(const QString& executablePath) {
    return QByteArrayLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=QV Mirelta\n"
               "Exec=") +
           ExecValueFor(executablePath) +
           QByteArrayLiteral(
               "\n"
               "X-GNOME-Autostart-enabled=true\n");
}

ConfigResult UnableToWrite(const QString& path) {
    return ConfigResult::failure(QStringLiteral("Unable to write to ") +
                                 QFileInfo(path).absoluteFilePath());
}

}  // namespace

// Uses XDG_CONFIG_HOME only when it is set and absolute, else ~/.config. The machine folder is the
// fixed /etc/xdg folder, whatever XDG_CONFIG_DIRS says.
AutostartPlaces AutostartPlaces::standard() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The base directory rules ignore a relative value.
    if (config.isEmpty() || QDir::isRelativePath(config)) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    return {config + QStringLiteral("/autostart"), QStringLiteral("/etc/xdg/autostart")};
}

// Returns only the program, the first argument. With the string escapes undone first,
// "/usr/bin/a\sb --x" becomes "/usr/bin/a b --x", and the unquoted word stops at that space,
// giving "/usr/bin/a". A quoted "/opt/my app/run" %u gives /opt/my app/run.
QString ExecProgram(const QByteArray& execValue) {
    const QString value = QString::fromUtf8(execValue);
    // The string escapes come first ...
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash before any other character, or at the very end, stays in the text as it is.
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const char16_t next = value[i + 1].unicode();
            const QChar replaced = next == u's'    ? QChar(u' ')
                                   : next == u'n'  ? QChar(u'\n')
                                   : next == u't'  ? QChar(u'\t')
                                   : next == u'r'  ? QChar(u'\r')
                                   : next == u'\\' ? QChar(u'\\')
                                                   : QChar();
            if (!replaced.isNull()) {
                unescaped += replaced;
                ++i;
                continue;
            }
        }
        unescaped += c;
    }
    // ... then the quoting of the first argument, then "%%" for "%".
    qsizetype i = 0;
    while (i < unescaped.size() && (unescaped[i] == u' ' || unescaped[i] == u'\t')) {
        ++i;
    }
    QString program;
    if (i < unescaped.size() && unescaped[i] == u'"') {
        bool closed = false;
        for (++i; i < unescaped.size(); ++i) {
            const QChar c = unescaped[i];
            if (c == u'"') {
                closed = true;
                break;
            }
            if (c == u'\\' && i + 1 < unescaped.size() &&
                QStringView(u"\"`$\\").contains(unescaped[i + 1])) {
                program += unescaped[++i];
                continue;
            }
            program += c;
        }
        if (!closed) {
            return {};
        }
    } else {
        while (i < unescaped.size() && unescaped[i] != u' ' && unescaped[i] != u'\t') {
            program += unescaped[i++];
        }
    }
    // "%%" becomes "%" only after the quotes are removed, matching the order in which ExecValueFor
    // adds them.
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// Applies the rules in reverse order: quote and double "%" first, then the string escapes.
// "/opt/a%b" becomes "/opt/a%%b" in quotes. "/a\b" becomes "/a\\b" after quoting, then "/a\\\\b"
// after escaping. ExecProgram takes both back to the original.
QByteArray ExecValueFor(const QString& program) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (QStringView(u"\"`$\\").contains(c)) {
            quoted += u'\\';
        }
        quoted += c;
        if (c == u'%') {
            quoted += u'%';
        }
    }
    quoted += u'"';
    QString escaped;
    for (const QChar c : std::as_const(quoted)) {
        switch (c.unicode()) {
            case u'\\':
                escaped += QStringLiteral("\\\\");
                break;
            case u'\n':
                escaped += QStringLiteral("\\n");
                break;
            case u'\t':
                escaped += QStringLiteral("\\t");
                break;
            case u'\r':
                escaped += QStringLiteral("\\r");
                break;
            default:
                escaped += c;
        }
    }
    return escaped.toUtf8();
}

// Any user entry that starts the program answers true at once. Names are collected only to hide
// machine entries they shadow.
bool IsAutostartOn(const QString& executablePath, const AutostartPlaces& places) {
    QSet<QString> userNames;
    for (const EntryFile& entry : ListEntries(places.userFolder)) {
        if (StartsExecutable(entry.path, executablePath)) {
            return true;
        }
        userNames.insert(entry.name);
    }
    // A user file of the same name replaces a machine-wide entry.
    for (const EntryFile& entry : ListEntries(places.machineFolder)) {
        if (!userNames.contains(entry.name) && StartsExecutable(entry.path, executablePath)) {
            return true;
        }
    }
    return false;
}

// Turning on with a matching user entry already present writes nothing. A matching machine-wide
// entry does not count here, and turning off never touches the machine folder.
ConfigResult SetAutostart(const QString& executablePath, bool on, const AutostartPlaces& places) {
    ConfigResult result;
    for (const EntryFile& entry : ListEntries(places.userFolder)) {
        if (!StartsExecutable(entry.path, executablePath)) {
            continue;
        }
        if (on) {
            return result;
        }
        // The result is replaced only while it still tests true, so the first path that could not
        // be removed is the one reported. Later files are still tried.
        if (!QFile::remove(entry.path) && result) {
            result = UnableToWrite(entry.path);
        }
    }
    if (!on) {
        return result;
    }

    if (!QDir().mkpath(places.userFolder)) {
        return UnableToWrite(places.userFolder);
    }
    for (int n = 0; n <= kMaxEntryNumber; ++n) {
        const QString name =
            kBaseName + (n == 0 ? QString() : QString::number(n)) + QStringLiteral(".desktop");
        // The name must be free in both folders, so the new file cannot shadow a machine entry of
        // the same name. A link, even a dangling one, also makes a name taken.
        if (NameTaken(places.userFolder, name) || NameTaken(places.machineFolder, name)) {
            continue;
        }
        const QString path = QDir(places.userFolder).filePath(name);
        // QSaveFile writes a temporary file and renames it on commit, so a failed write leaves no
        // half entry under the name.
        QSaveFile file(path);
        const QByteArray text = EntryText(executablePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
            return UnableToWrite(path);
        }
        return result;
    }
    // All 10000 names are taken.
    return UnableToWrite(places.userFolder);
}

}  // namespace qvm
