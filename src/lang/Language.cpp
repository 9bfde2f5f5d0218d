/*
 * Finds the language files in one folder, lists them sorted with display names, and picks one at
 * start-up from a settings file. It answers text lookups from the chosen file's "Constants"
 * section. Selecting reads that section into a new immutable Snapshot, and publish swaps the
 * pointer under a mutex and raises the revision. Every lookup copies the pointer once and answers
 * from that copy, so a switch on the UI thread never mixes two languages in one answer. Selection
 * indexes into the list built by ScanLanguages, which the constructor runs once.
 */
#include "lang/Language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace qvm {

namespace {

const QString kExtension = QStringLiteral("lng");
const QString kConstants = QStringLiteral("Constants");

// dot > 0 keeps whole a name that starts with a dot or has none; "English.lng" gives "English".
QString WithoutExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// True only for a dot after the last "/" with at least one character after it: "English.lng" yes,
// "English." and "sub.d/English" no.
bool HasExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && dot > name.lastIndexOf(QLatin1Char('/')) && dot + 1 < name.size();
}

// An empty path, as FileName gives before any selection, yields an empty list without reading
// anything.
LanguageList ReadSection(const QString& path, const QString& section) {
    if (path.isEmpty()) {
        return {};
    }
    return ReadSectionList(IniDocument::load(path), section);
}

}  // namespace

TLanguage::TLanguage(QString folder, QString prefix)
    : m_folder(AddTrailingBackslash(folder)),
      m_prefix(std::move(prefix)),
      m_snapshot(std::make_shared<const Snapshot>()) {
    // The quit is queued, so it runs back in the event loop rather than inside
    // SelectStartLanguage; without an application instance nothing happens.
    m_terminate = [] {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    };
    ScanLanguages();
}

TLanguage::~TLanguage() = default;

std::shared_ptr<const TLanguage::Snapshot> TLanguage::snapshot() const {
    const std::lock_guard lock(m_snapshotMutex);
    return m_snapshot;
}

void TLanguage::publish(std::shared_ptr<const Snapshot> next) {
    std::shared_ptr<const Snapshot> previous;
    {
        const std::lock_guard lock(m_snapshotMutex);
        previous = std::exchange(m_snapshot, std::move(next));
        m_revision.fetch_add(1, std::memory_order_release);
    }
    // The old language is freed here, outside the lock, or by the last lookup
    // still holding it.
}

QString TLanguage::FileMask() const {
    return m_folder + m_prefix + QStringLiteral("*.") + kExtension;
}

void TLanguage::ScanLanguages() {
    m_languages.clear();
    const QDir dir(m_folder);
    // Files only (symbolic links to files included): folders, fifos and
    // devices named like a language file are no languages.
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    const QString suffix = QLatin1Char('.') + kExtension;
    for (const QString& file : files) {
        // The prefix must match exactly, and ".lng" in any case, with something beyond both. With
        // the prefix "QVMirelta.", the file "QVMirelta.lng" has 13 characters, not more than 10 +
        // 4, so it is skipped.
        if (!file.startsWith(m_prefix) || !file.endsWith(suffix, Qt::CaseInsensitive) ||
            file.size() <= m_prefix.size() + suffix.size()) {
            continue;
        }
        // The entry name is what follows the prefix, e.g. "English.lng"; display names are filled
        // in after sorting.
        m_languages.push_back({file.mid(m_prefix.size()), QString()});
    }
    SortLanguageList(m_languages);
    for (tQVLanguage_Rec& entry : m_languages) {
        const IniDocument doc = IniDocument::load(m_folder + m_prefix + entry.key);
        const auto name = doc.value(kConstants.toUtf8(), QByteArrayLiteral("Language"));
        // A missing or empty "Language" value falls back to the entry name without its extension.
        entry.value =
            name && !name->isEmpty() ? QString::fromUtf8(*name) : WithoutExtension(entry.key);
    }
}

QString TLanguage::settingsPath(const QString& settingsFile) const {
    if (settingsFile.isEmpty()) {
        return m_folder + m_prefix + QStringLiteral("ini");
    }
    // A bare file name is placed in the language folder; anything with a "/" is used as given.
    if (!settingsFile.contains(QLatin1Char('/'))) {
        return m_folder + settingsFile;
    }
    return settingsFile;
}

bool TLanguage::SelectStartLanguage(const QString& settingsFile, const QString& section,
                                    const QString& defaultName) {
    if (m_languages.empty()) {
        const QString text =
            QStringLiteral("The language files don't exits!") + QLatin1Char('\r') + FileMask();
        if (m_presenter != nullptr) {
            m_presenter->present(text, MessageKind::Error, MessageButtons::Ok);
        } else {
            // Nobody to show a box: the text goes where a service's errors go.
            std::fprintf(stderr, "%s\n", text.toUtf8().replace('\r', '\n').constData());
        }
        if (m_terminate) {
            m_terminate();
        }
        return false;
    }
    if (m_languages.size() == 1) {
        return SelectLanguage(0);
    }
    const IniDocument settings = IniDocument::load(settingsPath(settingsFile));
    const auto stored = settings.value(section.toUtf8(), QByteArrayLiteral("Language"));
    // A stored value is used even when empty; defaultName applies only when the key is absent.
    const QString wanted = stored ? QString::fromUtf8(*stored) : defaultName;
    int index = FindLanguageRec(m_languages, wanted);
    if (index < 0) {
        index = IndexOfLanguage(wanted);
    }
    // A name that matches nothing falls back to entry 0.
    return SelectLanguage(index < 0 ? 0 : index);
}

void TLanguage::GetLanguageNames(QStringList& list) const {
    list.clear();
    for (const tQVLanguage_Rec& entry : m_languages) {
        list.append(entry.value);
    }
}

bool TLanguage::SelectLanguage(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_languages.size()) {
        return false;
    }
    return LoadLanguage(LanguageName(index));
}

int TLanguage::IndexOfLanguage(const QString& name) const {
    // Both sides are compared in ASCII upper case, and the first entry in list order wins, so
    // "english" finds "English.lng" by its name without extension.
    const QString wanted = AsciiUpper(name);
    for (size_t i = 0; i < m_languages.size(); ++i) {
        const tQVLanguage_Rec& entry = m_languages[i];
        const QString entryName = AsciiUpper(entry.key);
        if (entryName == wanted || WithoutExtension(entryName) == wanted ||
            AsciiUpper(entry.value) == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QString TLanguage::LanguageName(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_languages.size()) {
        return {};
    }
    return m_languages[static_cast<size_t>(index)].key;
}

bool TLanguage::LoadLanguage(const QString& name) {
    if (name.isEmpty()) {
        return false;
    }
    // The prefix is always prepended, ".lng" only when the name has no extension, and the folder
    // only when the path has no "/".
    QString path = m_prefix + name;
    if (!HasExtension(name)) {
        path += QLatin1Char('.') + kExtension;
    }
    if (!path.contains(QLatin1Char('/'))) {
        path = m_folder + path;
    }
    // A new snapshot is published, and true returned, whatever the read of the file yields.
    auto next = std::make_shared<Snapshot>();
    next->fileName = path;
    next->constants = ReadSection(path, kConstants);
    publish(std::move(next));
    return true;
}

QString TLanguage::GetConst(const QString& key, const QString& def) const {
    const auto current = snapshot();
    // The same Constants list is passed both as the list searched and as the list that references
    // resolve into.
    return LookupText(current->constants, current->constants, key, def);
}

QString TLanguage::GetGroupText(const QString& group, const QString& name,
                                const QString& def) const {
    return GetConst(group + QLatin1Char('.') + name, def);
}

QString TLanguage::GetDialogText(const QString& name) const {
    return GetGroupText(QStringLiteral("Dialog"), name, QString());
}

QString TLanguage::GetMsgText(const QString& name) const {
    // Only the text of the format result is kept; its ok flag is not checked here.
    return FormatWithoutArguments(GetGroupText(QStringLiteral("MSG"), name, QString())).text;
}

QString TLanguage::Text(const LanguageKey& key) const {
    if (key.group == KeyGroup::Plain) {
        return GetConst(key.keyName(), key.englishText());
    }
    if (key.group == KeyGroup::MSG) {
        // Messages are the language file's alone: a missing one is empty,
        // and "%%" reads as "%".
        return GetMsgText(key.keyName());
    }
    return GetGroupText(key.groupName(), key.keyName(), key.englishText());
}

MessageAnswer TLanguage::ShowDialogMsg(const QString& name, MessagePresenter& messageBox,
                                       MessageButtons buttons, MessageKind kind) const {
    // One snapshot serves both the text and the file name, so an error box names the file the text
    // was sought in. Both error paths answer Ok whatever buttons were requested.
    const auto current = snapshot();
    const QString text = LookupText(current->constants, current->constants,
                                    QStringLiteral("Dialog.") + name, QString());
    const QString head = QStringLiteral("Error in language file ") + current->fileName +
                         QLatin1Char('\r') + QStringLiteral("--> Dialog.") + name;
    if (text.isEmpty()) {
        messageBox.present(head + QStringLiteral(" <---"), MessageKind::Error, MessageButtons::Ok);
        return MessageAnswer::Ok;
    }
    const FormatResult formatted = FormatWithoutArguments(text);
    if (!formatted.ok) {
        messageBox.present(head + QLatin1Char('\r') + QStringLiteral("Error: ") + formatted.error +
                               QLatin1Char('\r') +
                               QStringLiteral("Please send about this error to author."),
                           MessageKind::Error, MessageButtons::Ok);
        return MessageAnswer::Ok;
    }
    return messageBox.present(formatted.text, kind, buttons);
}

void TLanguage::LoadSection(const QString& section, LanguageList& list) const {
    list = ReadSection(FileName(), section);
}

QString TLanguage::Lookup(const LanguageList& list, const QString& key, const QString& def) const {
    const auto current = snapshot();
    // The caller's list is searched, while references resolve into the current language's
    // Constants.
    return LookupText(list, current->constants, key, def);
}

QString TLanguage::FileName() const {
    return snapshot()->fileName;
}

}  // namespace qvm
