/*
 * Supplies the built-in skinned-controls text table and a QTranslator that answers some of Qt's
 * own texts from such a table. DefaultSkinTexts turns the built-in NAME=text lines into a
 * QStringList. setTable parses a table of that form into a hash from upper-cased name to text.
 * translate maps the context and source text that Qt asks about through kQtTexts to a table name,
 * then returns that name's text from the hash. The hash is the only state, and setTable replaces
 * it whole, so translate always answers from the last table set.
 */
#include "ui/SkinTexts.h"

#include <cstring>

namespace qvm {

namespace {

// Both context and source must equal, byte for byte, what Qt passes. name is an upper-case table
// key, matching how setTable stores keys. Several rows share one name (EDIT_UNDO serves both
// QLineEdit and QWidgetTextControl), so one table line covers every such row.
struct QtText {
    const char* context;
    const char* source;
    const char* name;
};

// Qt's own texts (context and source as Qt 6 asks for them) and the table
// entry that replaces each.
constexpr QtText kQtTexts[] = {
    {"QPlatformTheme", "OK", "MSG_BTN_OK"},
    {"QPlatformTheme", "&Yes", "MSG_BTN_YES"},
    {"QPlatformTheme", "&No", "MSG_BTN_NO"},
    {"QPlatformTheme", "Cancel", "MSG_BTN_CANCEL"},
    {"QPlatformTheme", "Abort", "MSG_BTN_ABORT"},
    {"QPlatformTheme", "Retry", "MSG_BTN_RETRY"},
    {"QPlatformTheme", "Ignore", "MSG_BTN_IGNORE"},
    {"QPlatformTheme", "Yes to &All", "MSG_BTN_YESTOALL"},
    {"QPlatformTheme", "N&o to All", "MSG_BTN_NOTOALL"},
    {"QPlatformTheme", "Help", "MSG_BTN_HELP"},
    {"QPlatformTheme", "Open", "MSG_BTN_OPEN"},
    {"QPlatformTheme", "Save", "MSG_BTN_SAVE"},
    {"QPlatformTheme", "Close", "MSG_BTN_CLOSE"},
    {"QLineEdit", "&Undo", "EDIT_UNDO"},
    {"QLineEdit", "Cu&t", "EDIT_CUT"},
    {"QLineEdit", "&Copy", "EDIT_COPY"},
    {"QLineEdit", "&Paste", "EDIT_PASTE"},
    {"QLineEdit", "Delete", "EDIT_DELETE"},
    {"QLineEdit", "Select All", "EDIT_SELECTALL"},
    {"QWidgetTextControl", "&Undo", "EDIT_UNDO"},
    {"QWidgetTextControl", "Cu&t", "EDIT_CUT"},
    {"QWidgetTextControl", "&Copy", "EDIT_COPY"},
    {"QWidgetTextControl", "&Paste", "EDIT_PASTE"},
    {"QWidgetTextControl", "Delete", "EDIT_DELETE"},
    {"QWidgetTextControl", "Select All", "EDIT_SELECTALL"},
    {"QFileDialog", "File &name:", "MSG_FILENAME"},
    {"QFileDialog", "Files of type:", "MSG_FILETYPE"},
    {"QFileDialog", "New Folder", "MSG_NEWFOLDER"},
    {"QFileDialog", "Detail View", "MSG_LV_DETAILS"},
    {"QFileDialog", "List View", "MSG_LV_LIST"},
    {"QFileDialog", "Back", "MSG_BTN_BACK_HINT"},
    {"QFileDialog", "Parent Directory", "MSG_BTN_UP_HINT"},
    {"QFileDialog", "Create New Folder", "MSG_BTN_NEWFOLDER_HINT"},
};

// The skinned-controls text table as delivered; Language_Change translates it.
const char* const kSkinTexts[] = {
    "MI_MINCAPTION=Mi&nimize",
    "MI_MAXCAPTION=Ma&ximize",
    "MI_CLOSECAPTION=&Close",
    "MI_RESTORECAPTION=&Restore",
    "MI_MINTOTRAYCAPTION=Minimize to &tray",
    "MI_ROLLUPCAPTION=Roll &up",
    "MINBUTTON_HINT=Minimize",
    "MAXBUTTON_HINT=Maximize",
    "CLOSEBUTTON_HINT=Close",
    "TRAYBUTTON_HINT=Minimize to tray",
    "ROLLUPBUTTON_HINT=Roll up",
    "MENUBUTTON_HINT=System menu",
    "EDIT_UNDO=&Undo",
    "EDIT_COPY=&Copy",
    "EDIT_CUT=Cu&t",
    "EDIT_PASTE=&Paste",
    "EDIT_DELETE=&Delete",
    "EDIT_SELECTALL=Select &all",
    "MSG_BTN_YES=&Yes",
    "MSG_BTN_NO=&No",
    "MSG_BTN_OK=OK",
    "MSG_BTN_CANCEL=Cancel",
    "MSG_BTN_ABORT=&Abort",
    "MSG_BTN_RETRY=&Retry",
    "MSG_BTN_IGNORE=&Ignore",
    "MSG_BTN_ALL=&All",
    "MSG_BTN_NOTOALL=N&oToAll",
    "MSG_BTN_YESTOALL=&YesToAll",
    "MSG_BTN_HELP=&Help",
    "MSG_BTN_OPEN=&Open",
    "MSG_BTN_SAVE=&Save",
    "MSG_BTN_CLOSE=Close",
    "MSG_BTN_BACK_HINT=Go To Last Folder Visited",
    "MSG_BTN_UP_HINT=Up One Level",
    "MSG_BTN_NEWFOLDER_HINT=Create New Folder",
    "MSG_BTN_VIEWMENU_HINT=View Menu",
    "MSG_BTN_STRETCH_HINT=Stretch Picture",
    "MSG_CAP_WARNING=Warning",
    "MSG_CAP_ERROR=Error",
    "MSG_CAP_INFORMATION=Information",
    "MSG_CAP_CONFIRM=Confirm",
    "MSG_CAP_SHOWFLAG=Do not display this message again",
    "MSG_FILENAME=File name:",
    "MSG_FILETYPE=File type:",
    "MSG_NEWFOLDER=New Folder",
    "MSG_LV_DETAILS=Details",
    "MSG_LV_ICON=Large icons",
    "MSG_LV_SMALLICON=Small icons",
    "MSG_LV_LIST=List",
    "MSG_PREVIEWSKIN=Preview",
    "MSG_PREVIEWBUTTON=Button",
};

}  // namespace

// Each line is converted as Latin-1, and the order of kSkinTexts is kept.
QStringList DefaultSkinTexts() {
    QStringList table;
    for (const char* line : kSkinTexts) {
        table.append(QString::fromLatin1(line));
    }
    return table;
}

// Rebuilds the hash from nothing. A line with no "=", or with "=" as its first character (no
// name), is skipped. The key is upper-cased, so "msg_btn_ok=Fine" still answers MSG_BTN_OK. The
// text is everything after the first "=", so "A=b=c" stores "b=c" under A. When a name appears
// twice, insert replaces the earlier text and the last line wins.
void SkinTextTranslator::setTable(const QStringList& table) {
    m_texts.clear();
    for (const QString& line : table) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) {
            m_texts.insert(line.left(eq).toUpper(), line.mid(eq + 1));
        }
    }
}

// The disambiguation and count are ignored, so a match depends only on context and source. The
// scan is linear, and the first matching row decides. Example: ("QPlatformTheme", "&Yes") finds
// MSG_BTN_YES and returns its text, which is "&Yes" in the built-in table.
QString SkinTextTranslator::translate(const char* context, const char* sourceText, const char*,
                                      int) const {
    if (context == nullptr || sourceText == nullptr) {
        return {};
    }
    for (const QtText& t : kQtTexts) {
        if (std::strcmp(t.context, context) == 0 && std::strcmp(t.source, sourceText) == 0) {
            // An empty answer lets Qt keep its own text.
            return m_texts.value(QString::fromLatin1(t.name));
        }
    }
    // Any text that is not listed in kQtTexts is left to Qt.
    return {};
}

}  // namespace qvm
