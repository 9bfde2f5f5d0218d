// Translating whole windows from a language file's window section, and the
// skinned-controls text table from "Constants".
#include "ui/WindowTranslation.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdlib>
#include <memory>

#include "lang/Language.h"
#include "support/TempDir.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowView.h"
#include "ui/UiTestSupport.h"

namespace qvm {
namespace {

// A label class of our own: not one of the known kinds.
class OwnLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
};

// Creates a widget owned by parent (none when parent is nullptr) and gives it the object name that
// serves as its key in the language section.
template <class T>
T* Make(QWidget* parent, const char* name) {
    auto* widget = new T(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Writes a language file into a temporary folder and loads it; the file is written with the
// QVMirelta. prefix but loaded as Test.lng, and the load is expected to succeed.
struct Fixture {
    test::TempDir dir;
    TLanguage lang{dir.path()};
    Fixture() {
        // Section FTest matches the window's object name; keys are control names, NAME.Hint gives
        // a tooltip, NAME.N the N-th item counted from 1, and Constants supplies the skin texts
        // and the .Language reference.
        dir.write(QStringLiteral("QVMirelta.Test.lng"), R"(
[Constants]
Language=Testisch
Button.YES=&Ja
Dialog.ERROR=Fehler
MSG.FILENAME=Dateiname:
EDIT_COPY=&Kopieren
[FTest]
Caption=Einstellungen
LabName=Name:
LabName.Hint=Der Name
CBHide=Im Infobereich verstecken
CBHide.Hint=Beim Minimieren verstecken
RGSwitch.2=Im Kreis
EName=Neuer Text
EPass=geheim
EPass.Hint=Kennwort
TBLevel.Hint=Pegel
SPort=99
SPort.Hint=Port
CBLang.1=Eins
CBLang.3=Drei
LBPlugins.2=Zweites
SGChannels.2.1=Adresse
SGChannels.2.2=nie
TVTree.3=Drittes
PageOne=Allgemein
PageOne.Hint=Allgemeine Einstellungen
TBTabs.2=Rechts
LabOwn=nie
LabInside=nie
BOk=&OK
BOk.Hint=Speichern
DLGStop=Anhalten
DLGStop.Text=Verbindungen werden getrennt
LabRef=Sprache: .Language
)");
        // Checked here, so every test that builds the fixture also fails if the file cannot be
        // loaded.
        EXPECT_TRUE(lang.LoadLanguage(QStringLiteral("Test.lng")));
    }
};

// One window holds a control of each kind; the checks below show which keys each kind takes and
// which it ignores.
TEST(TranslateWindow, AppliesTheRuleOfEachKnownKind) {
    Fixture f;
    QDialog window;
    window.setObjectName(QStringLiteral("FTest"));
    window.setWindowTitle(QStringLiteral("Settings"));
    auto* label = Make<QLabel>(&window, "LabName");
    label->setText(QStringLiteral("Name"));
    auto* check = Make<QCheckBox>(&window, "CBHide");
    check->setText(QStringLiteral("Hide"));
    // RGSwitch has no caption key, so the title stays; RGSwitch.2 renames only the second of the
    // three choices, as its 1-based index says.
    auto* group = Make<RadioGroup>(&window, "RGSwitch");
    group->setTitle(QStringLiteral("Switch"));
    for (const char* choice : {"Subordination", "Cycle", "Off"}) {
        new QRadioButton(QString::fromLatin1(choice), group);
    }
    auto* edit = Make<QLineEdit>(&window, "EName");
    edit->setText(QStringLiteral("old"));
    // EPass and EPass.Hint both exist, yet a password box is expected to keep both its typed text
    // and its empty tooltip.
    auto* pass = Make<QLineEdit>(&window, "EPass");
    pass->setEchoMode(QLineEdit::Password);
    pass->setText(QStringLiteral("typed"));
    // TBLevel.Hint exists, but the slider's tooltip is expected to stay empty.
    auto* slider = Make<QSlider>(&window, "TBLevel");
    // SPort=99 must not change the value 8000; only SPort.Hint is applied.
    auto* spin = Make<QSpinBox>(&window, "SPort");
    spin->setRange(0, 65535);
    spin->setValue(8000);
    // Items 1 and 3 are renamed and item 2 kept; the current index 2 must survive the renaming
    // (checked after the loop).
    auto* combo = Make<QComboBox>(&window, "CBLang");
    combo->addItems({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    combo->setCurrentIndex(2);
    auto* list = Make<QListWidget>(&window, "LBPlugins");
    list->addItems({QStringLiteral("first"), QStringLiteral("second")});
    // The checked state of item 2 must survive its renaming too.
    list->item(1)->setFlags(list->item(1)->flags() | Qt::ItemIsUserCheckable);
    list->item(1)->setCheckState(Qt::Checked);
    auto* grid = Make<QTableWidget>(&window, "SGChannels");
    grid->setColumnCount(2);
    grid->setRowCount(2);
    // SGChannels.2.1 renames the second column's header to Adresse; the first header and the data
    // cell at row 0, column 1 keep their texts.
    grid->setHorizontalHeaderLabels({QStringLiteral("Always"), QStringLiteral("URL")});
    grid->verticalHeader()->hide();
    grid->setItem(0, 1, new QTableWidgetItem(QStringLiteral("http://a/")));
    auto* tree = Make<QTreeWidget>(&window, "TVTree");
    // Tree items are counted in depth order, root 1, child 2, third 3, so TVTree.3 renames the
    // second top-level item and not the child.
    auto* root = new QTreeWidgetItem(tree, {QStringLiteral("root")});
    new QTreeWidgetItem(root, {QStringLiteral("child")});
    new QTreeWidgetItem(tree, {QStringLiteral("third")});
    // PCPages has no key of its own; the page's caption and hint come from keys named after the
    // page widget, PageOne.
    auto* pages = Make<QTabWidget>(&window, "PCPages");
    auto* page = Make<QWidget>(nullptr, "PageOne");
    pages->addTab(page, QStringLiteral("General"));
    // LabRef's value contains .Language, which is replaced with the Language value from Constants,
    // giving Sprache: Testisch.
    auto* inside = Make<QLabel>(page, "LabRef");
    inside->setText(QStringLiteral("Language"));
    auto* tabs = Make<QTabBar>(&window, "TBTabs");
    tabs->addTab(QStringLiteral("Left"));
    tabs->addTab(QStringLiteral("Right"));
    // OwnLabel is no known kind, so LabOwn is expected to keep its text even though the file has a
    // key for it.
    auto* own = Make<OwnLabel>(&window, "LabOwn");
    own->setText(QStringLiteral("mine"));
    auto* apart = Make<QWidget>(&window, "PanApart");
    // The qvmTranslateSkip property makes the whole subtree keep its texts, so LabInside stays
    // inside despite having a key.
    apart->setProperty("qvmTranslateSkip", true);
    auto* skipped = Make<QLabel>(apart, "LabInside");
    skipped->setText(QStringLiteral("inside"));
    auto* ok = Make<QPushButton>(&window, "BOk");
    ok->setText(QStringLiteral("OK"));
    // The progress dialog takes its caption from DLGStop and its label from DLGStop.Text.
    auto* progress = Make<QProgressDialog>(&window, "DLGStop");
    progress->setWindowTitle(QStringLiteral("Stop the program"));
    progress->setLabelText(QStringLiteral("Stop connections"));

    TranslateWindow(&window, f.lang);

    const struct {
        const char* what;
        QString got;
        const char* expected;
    } cases[] = {
        {"caption", window.windowTitle(), "Einstellungen"},
        {"label", label->text(), "Name:"},
        {"label hint", label->toolTip(), "Der Name"},
        {"check box", check->text(), "Im Infobereich verstecken"},
        {"check box hint", check->toolTip(), "Beim Minimieren verstecken"},
        {"radio group title", group->title(), "Switch"},
        {"first choice", group->choices()[0]->text(), "Subordination"},
        {"second choice", group->choices()[1]->text(), "Im Kreis"},
        {"third choice", group->choices()[2]->text(), "Off"},
        {"edit", edit->text(), "Neuer Text"},
        {"password box", pass->text(), "typed"},
        {"password hint", pass->toolTip(), ""},
        {"track bar hint", slider->toolTip(), ""},
        {"spin edit hint", spin->toolTip(), "Port"},
        {"spin edit value", spin->text(), "8000"},
        {"combo item 1", combo->itemText(0), "Eins"},
        {"combo item 2", combo->itemText(1), "Two"},
        {"combo item 3", combo->itemText(2), "Drei"},
        {"list item 2", list->item(1)->text(), "Zweites"},
        {"grid header 2", grid->horizontalHeaderItem(1)->text(), "Adresse"},
        {"grid header 1", grid->horizontalHeaderItem(0)->text(), "Always"},
        {"grid data cell", grid->item(0, 1)->text(), "http://a/"},
        {"tree node 1", root->text(0), "root"},
        {"tree node 3", tree->topLevelItem(1)->text(0), "Drittes"},
        {"page caption", pages->tabText(0), "Allgemein"},
        {"page hint", pages->tabToolTip(0), "Allgemeine Einstellungen"},
        {"reference in a page", inside->text(), "Sprache: Testisch"},
        {"tab 2", tabs->tabText(1), "Rechts"},
        {"tab 1", tabs->tabText(0), "Left"},
        {"own class", own->text(), "mine"},
        {"window of its own", skipped->text(), "inside"},
        {"button", ok->text(), "&OK"},
        {"button hint", ok->toolTip(), "Speichern"},
        {"progress caption", progress->windowTitle(), "Anhalten"},
        {"progress label", progress->labelText(), "Verbindungen werden getrennt"},
    };
    // Each failure is reported with the name of its case, so one run shows every mismatch.
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, QString::fromUtf8(c.expected)) << c.what;
    }
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
}

// Neither a missing section nor an unselected language may change anything.
TEST(TranslateWindow, LeavesEverythingWithoutALanguageFileOrSection) {
    Fixture f;
    QDialog window;
    window.setWindowTitle(QStringLiteral("Settings"));
    auto* label = Make<QLabel>(&window, "LabName");
    label->setText(QStringLiteral("Name"));

    // No section is named FOther, so the title and label keep their English texts.
    window.setObjectName(QStringLiteral("FOther"));  // no such section
    TranslateWindow(&window, f.lang);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(label->text(), QStringLiteral("Name"));

    window.setObjectName(QStringLiteral("FTest"));
    // A TLanguage built on the same folder but with no language selected must also leave the label
    // untouched.
    const TLanguage none(f.dir.path());  // nothing selected
    TranslateWindow(&window, none);
    EXPECT_EQ(label->text(), QStringLiteral("Name"));

    // A frame (a widget inside another window) keeps its caption.
    QWidget frame;
    frame.setObjectName(QStringLiteral("FTest"));
    // inner has a parent, so it is no top-level window; its title must stay even though the
    // section FTest exists.
    QWidget* inner = new QWidget(&frame);
    inner->setObjectName(QStringLiteral("FTest"));
    inner->setWindowTitle(QStringLiteral("frame"));
    TranslateWindow(inner, f.lang);
    EXPECT_EQ(inner->windowTitle(), QStringLiteral("frame"));
}

// Each NAME=text line is looked up by its prefix: MSG_BTN_ in Button., MSG_CAP_ in Dialog., other
// MSG_ as MSG., and anything else by the whole name in Constants.
TEST(TranslateSkinTexts, TakesEachPrefixFromItsGroup) {
    Fixture f;
    QStringList table{
        QStringLiteral("MSG_BTN_YES=&Yes"),
        QStringLiteral("MSG_CAP_ERROR=Error"),
        QStringLiteral("MSG_FILENAME=File name:"),
        QStringLiteral("EDIT_COPY=&Copy"),
        QStringLiteral("FIND_REPLACE_All=Replace All"),
        QStringLiteral("msg_btn_no=&No"),
        QStringLiteral("=no name"),
        QStringLiteral("no equals sign"),
    };
    // Without a selected language the table must come back exactly as given, lower-case names
    // included.
    const QStringList english = table;
    TranslateSkinTexts(table, TLanguage(f.dir.path()));
    EXPECT_EQ(table, english) << "changed without a language";

    // With the language, names are upper-cased (msg_btn_no becomes MSG_BTN_NO) and names without a
    // key keep their English text; a line with an empty name or without an equals sign is left as
    // is.
    TranslateSkinTexts(table, f.lang);
    const QStringList expected{
        QStringLiteral("MSG_BTN_YES=&Ja"),
        QStringLiteral("MSG_CAP_ERROR=Fehler"),
        QStringLiteral("MSG_FILENAME=Dateiname:"),
        QStringLiteral("EDIT_COPY=&Kopieren"),
        QStringLiteral("FIND_REPLACE_ALL=Replace All"),
        QStringLiteral("MSG_BTN_NO=&No"),
        QStringLiteral("=no name"),
        QStringLiteral("no equals sign"),
    };
    EXPECT_EQ(table, expected);
}

// QVM_SOURCE_DIR wins when set and non-empty; otherwise the compiled-in QVM_UI_SOURCE_DIR is used,
// with /lang/ appended.
QString ShippedLanguageFolder() {
    const char* dir = std::getenv("QVM_SOURCE_DIR");
    return QString::fromUtf8(dir != nullptr && *dir != '\0' ? dir : QVM_UI_SOURCE_DIR) +
           QStringLiteral("/lang/");
}

// Every language file shipped must name only existing controls of the main window, and only kinds
// that get translated.
TEST(MainWindowTranslation, EveryShippedLanguageNamesRealControlsAndTranslatesThem) {
    const QString folder = ShippedLanguageFolder();
    const TLanguage scan(folder);
    // At least two languages must be found, so the loop below covers more than one file.
    ASSERT_GE(scan.Languages().size(), 2u);
    for (int i = 0; i < static_cast<int>(scan.Languages().size()); ++i) {
        TLanguage lang(folder);
        ASSERT_TRUE(lang.SelectLanguage(i));
        const std::string file = lang.LanguageName(i).toStdString();
        MainWindow window(QStringLiteral("1.0"));
        window.setLanguage(&lang);
        // The stop progress dialog exists only while stopping.
        MainWindowView view(window, &lang);
        view.setStopProgress(0);
        window.Language_Change();
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Quellmark Mirelta 1.0")) << file;

        LanguageList section;
        lang.LoadSection(QStringLiteral("QV_Mirelta"), section);
        EXPECT_FALSE(section.empty()) << file << " has no main window section";
        for (const tQVLanguage_Rec& rec : section) {
            // Every key is a translatable control's name or its name and ".Hint".
            QString name = rec.key;
            const bool hint = name.endsWith(QLatin1String(".HINT"));
            if (hint || name.endsWith(QLatin1String(".TEXT"))) {
                name.chop(5);
            }
            QWidget* control = nullptr;
            // Names are matched case-insensitively; if several widgets match, the last one found
            // is kept.
            for (QWidget* w : window.findChildren<QWidget*>()) {
                if (w->objectName().compare(name, Qt::CaseInsensitive) == 0) {
                    control = w;
                }
            }
            ASSERT_NE(control, nullptr) << file << ": no control " << name.toStdString();
            EXPECT_NE(KindOf(control), TranslationKind::None)
                << file << ": " << name.toStdString() << " is not translated";
            if (hint) {
                // The tooltip must equal the file's value after ReplaceEscapes, not the raw value.
                EXPECT_EQ(control->toolTip(), ReplaceEscapes(rec.value))
                    << file << ": " << rec.key.toStdString();
            }
        }
    }
}

TEST(MainWindowTranslation, GermanReplacesTheEnglishHints) {
    const QString folder = ShippedLanguageFolder();
    TLanguage lang(folder);
    ASSERT_TRUE(lang.LoadLanguage(QStringLiteral("Deutsch.lng")));
    MainWindow window(QStringLiteral("1.0"));
    // Before the language is set, the tooltip is the English one.
    auto* setting = window.findChild<QToolButton*>(QStringLiteral("SBSetting"));
    EXPECT_EQ(setting->toolTip(), QStringLiteral("Settings"));
    window.setLanguage(&lang);
    window.Language_Change();
    EXPECT_EQ(setting->toolTip(), QStringLiteral("Einstellungen"));
    EXPECT_TRUE(window.skinTexts().contains(QStringLiteral("EDIT_COPY=&Kopieren")));
    // Qt's own texts follow the table: message-box buttons and edit menus.
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("&Nein"));
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList items;
    for (const QAction* action : menu->actions()) {
        // section up to the tab cuts off the shortcut text that Qt appends after a tab to menu
        // entries.
        items.append(action->text().section(QLatin1Char('\t'), 0, 0));
    }
    EXPECT_TRUE(items.contains(QStringLiteral("&Kopieren"))) << items.join(' ').toStdString();
    EXPECT_TRUE(items.contains(QStringLiteral("Alles a&uswählen")))
        << items.join(' ').toStdString();
    // The volume hint is the position, whatever the language.
    EXPECT_EQ(window.findChild<QSlider*>(QStringLiteral("TBVolume"))->toolTip(),
              QStringLiteral("100%"));
}

}  // namespace
}  // namespace qvm

#include "WindowTranslationTest.moc"
