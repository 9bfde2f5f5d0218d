// The settings dialog's work without its widgets: the refusals and what is
// applied and saved, the working channel list, the restart boxes and the
// plug-ins in use. The dialog itself is driven through its widgets in
// tests/ui/SettingsDialogTest.cpp.
#include "config/SettingsEditor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include "config/RestartPlan.h"
#include "support/TempDir.h"

namespace qvm {
namespace {

std::shared_ptr<ChannelSettings> Entry(const QString& url) {
    auto entry = std::make_shared<ChannelSettings>();
    entry->URL = url;
    return entry;
}

QStringList Urls(const ChannelList& channels) {
    QStringList urls;
    for (const std::shared_ptr<ChannelSettings>& entry : channels) {
        urls << entry->URL;
    }
    return urls;
}

class SettingsEditorTest : public ::testing::Test {
  protected:
    SettingsEditorTest() {
        config.settings.Device = QStringLiteral("Null output");
        config.channels = {Entry(QStringLiteral("http://a"))};
    }
    SettingsEditor edit() {
        return SettingsEditor(
            config, {QStringLiteral("default"), QStringLiteral("Null output")},
            {dir.file(QStringLiteral("QVMirelta.ini")),
             dir.file(QStringLiteral("QVMirelta")),
             {dir.file(QStringLiteral("autostart")), dir.file(QStringLiteral("xdg-autostart"))}});
    }
    bool autostartWritten() const { return QDir(dir.file(QStringLiteral("autostart"))).exists(); }

    test::TempDir dir;
    Configuration config;
};

TEST_F(SettingsEditorTest, ApplyIsRefusedUntilTheSettingsAreCompleteAndRefusedChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(SettingsEditor&)> change;
        const char* refusal;  // key of the refusal's text; empty for none
    };
    const Case cases[] = {
        {"no channel, which is asked first",
         [](SettingsEditor& e) {
             e.removeChannel();
             e.settings().SourceMode = 2;
             e.settings().Bitrate = 7;
         },
         "Define1URL"},
        {"interactive mode with PID 0", [](SettingsEditor& e) { e.settings().SourceMode = 3; },
         "DefPID"},
        {"autoplay alone needs no PID", [](SettingsEditor& e) { e.settings().SourceMode = 1; }, ""},
        {"a device no longer listed",
         [](SettingsEditor& e) { e.settings().Device = QStringLiteral("USB Audio"); },
         "SelectDevice"},
        {"a listed device in other letters",
         [](SettingsEditor& e) { e.settings().Device = QStringLiteral("NULL OUTPUT"); }, ""},
        {"a sample rate past the table", [](SettingsEditor& e) { e.settings().Bitrate = 3; },
         "SelectBitrate"},
        {"no sample rate chosen", [](SettingsEditor& e) { e.settings().Bitrate = -1; },
         "SelectBitrate"},
        {"complete", [](SettingsEditor& e) { e.settings().Volume = 40; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.file(QStringLiteral("autostart"))).removeRecursively();
        config = Configuration();
        config.settings.Device = QStringLiteral("Null output");
        config.channels = {Entry(QStringLiteral("http://a"))};
        const Configuration before = config;
        SettingsEditor editor = edit();
        editor.setAutostart(true);
        c.change(editor);
        const SettingsApplied applied = editor.apply();
        EXPECT_EQ(applied.refusal, QLatin1String(c.refusal));
        if (applied) {
            EXPECT_EQ(config.settings, editor.settings());
            EXPECT_TRUE(autostartWritten());
        } else {
            EXPECT_EQ(config, before) << "nothing is applied";
            EXPECT_FALSE(autostartWritten());
        }
    }
}

// A webhook address that the player would not post to is refused, not
// stored: a cut or mistyped address must not quietly send the station's
// alerts nowhere, or somewhere else.
TEST_F(SettingsEditorTest, AnAlertWebhookIsAnHttpOrHttpsAddressWithAHost) {
    const QString longPath = QStringLiteral("https://hooks.example.org/");  // 26 bytes
    const struct {
        QString typed;
        bool refused;
        QString stored;  // when taken
    } cases[] = {
        {QString(), false, QString()},
        {QStringLiteral("   "), false, QString()},
        {QStringLiteral("https://hooks.example.org/services/T0/B1?token=x"), false,
         QStringLiteral("https://hooks.example.org/services/T0/B1?token=x")},
        {QStringLiteral(" http://127.0.0.1:8080/hook "), false,
         QStringLiteral("http://127.0.0.1:8080/hook")},
        {QStringLiteral("HTTPS://Hooks.Example.org/x"), false,
         QStringLiteral("HTTPS://Hooks.Example.org/x")},
        {QStringLiteral("http://bot:key@[::1]:9000/x"), false,
         QStringLiteral("http://bot:key@[::1]:9000/x")},
        {longPath + QString(229, 'a'), false, longPath + QString(229, 'a')},
        {longPath + QString(230, 'a'), true, {}},
        {QStringLiteral("ftp://hooks.example.org/x"), true, {}},
        {QStringLiteral("file:///etc/passwd"), true, {}},
        {QStringLiteral("hooks.example.org/x"), true, {}},
        {QStringLiteral("http://"), true, {}},
        {QStringLiteral("http:///x"), true, {}},
        {QStringLiteral("https://:443/x"), true, {}},
        {QStringLiteral("https://hooks.example.org/a b"), true, {}},
        {QStringLiteral("mailto:ops@example.org"), true, {}},
        {QStringLiteral("javascript:alert(1)"), true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        config.settings.AlertURL = QStringLiteral("http://before/");
        SettingsEditor editor = edit();
        editor.settings().AlertURL = c.typed;
        const SettingsApplied applied = editor.apply();
        if (c.refused) {
            EXPECT_EQ(applied.refusal, QStringLiteral("AlertURL"));
            EXPECT_EQ(config.settings.AlertURL, QStringLiteral("http://before/"));
        } else {
            EXPECT_TRUE(applied) << applied.refusal.toStdString();
            EXPECT_EQ(config.settings.AlertURL, c.stored);
        }
    }

    // Asked after the settings the dialog shows first.
    SettingsEditor editor = edit();
    editor.settings().AlertURL = QStringLiteral("ftp://x/");
    editor.settings().Device = QStringLiteral("USB Audio");
    EXPECT_EQ(editor.apply().refusal, QStringLiteral("SelectDevice"));

    // The secret is trimmed as the file keeps it, and bounded.
    for (const auto& [typed, stored] :
         {std::pair{QStringLiteral(" k\u00e4y "), QStringLiteral("k\u00e4y")},
          std::pair{QString(300, 's'), QString(kShortTextBytes, 's')}}) {
        SettingsEditor secret = edit();
        secret.settings().AlertSecret = typed;
        ASSERT_TRUE(secret.apply());
        EXPECT_EQ(config.settings.AlertSecret, stored);
    }
}

TEST_F(SettingsEditorTest, ApplyStoresWhatTheDialogShows) {
    // The "restore only when the studio plays" box is shown in the
    // interactive mode with the channels in subordination; hidden, it stores
    // false.
    struct Case {
        qint32 sourceMode, switchMode;
        bool stored;
    };
    for (const Case& c :
         {Case{2, 0, true}, Case{3, 0, true}, Case{1, 0, false}, Case{2, 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.sourceMode << " " << c.switchMode);
        SettingsEditor editor = edit();
        editor.settings().PID = 1;
        editor.settings().SourceMode = c.sourceMode;
        editor.settings().SwitchMode = c.switchMode;
        editor.settings().RestoreMode = true;
        ASSERT_TRUE(editor.apply());
        EXPECT_EQ(config.settings.RestoreMode, c.stored);
    }

    // Paths and server names are stored trimmed, user names and passwords
    // as typed; every text within its limit.
    SettingsEditor editor = edit();
    PlayerSettings& s = editor.settings();
    s.RunOnChange = QStringLiteral("  /usr/local/bin/on-change ");
    s.TLSCAFile = QStringLiteral(" /etc/station/ca.pem");
    s.HTTPHosts = QStringLiteral(" radio.example.org ") + QString(300, QLatin1Char('h'));
    s.HTTPUser = QStringLiteral(" studio ");
    editor.setPluginPath(QString(300, QLatin1Char('p')));
    ASSERT_TRUE(editor.apply());
    EXPECT_EQ(config.settings.RunOnChange, QStringLiteral("/usr/local/bin/on-change"));
    EXPECT_EQ(config.settings.TLSCAFile, QStringLiteral("/etc/station/ca.pem"));
    EXPECT_EQ(config.settings.HTTPHosts.size(), kShortTextBytes);
    EXPECT_TRUE(config.settings.HTTPHosts.startsWith(QStringLiteral("radio.example.org h")));
    EXPECT_EQ(config.settings.HTTPUser, QStringLiteral(" studio "));
    EXPECT_EQ(config.pluginPath.size(), kLongTextBytes);
}

TEST_F(SettingsEditorTest, ChannelListIsEditedApartUntilApplied) {
    const QString a = QStringLiteral("http://a"), b = QStringLiteral("http://b"),
                  c = QStringLiteral("http://c"), d = QStringLiteral("  http://d");
    struct Case {
        const char* name;
        int row;
        std::function<bool(SettingsEditor&)> act;
        bool acted;
        QStringList urls;
        int rowAfter;
    };
    const auto save = [&d](SettingsEditor& e) {
        ChannelSettings edited;
        edited.URL = d + QString(300, QLatin1Char('x'));
        e.saveChannel(edited);
        return true;
    };
    const Case cases[] = {
        {"down takes the selection along", 0, &SettingsEditor::moveDown, true, {b, a, c}, 1},
        {"up takes the selection along", 2, &SettingsEditor::moveUp, true, {a, c, b}, 1},
        {"up from the first row", 0, &SettingsEditor::moveUp, false, {a, b, c}, 0},
        {"down from the last entry", 2, &SettingsEditor::moveDown, false, {a, b, c}, 2},
        {"up from the appending row", 3, &SettingsEditor::moveUp, false, {a, b, c}, 3},
        {"remove the last entry", 2, &SettingsEditor::removeChannel, true, {a, b}, 2},
        {"remove on the appending row", 3, &SettingsEditor::removeChannel, false, {a, b, c}, 3},
        {"save on the appending row appends, blanks kept, cut to its limit",
         3,
         save,
         true,
         {a, b, c, (d + QString(300, QLatin1Char('x'))).left(kLongTextBytes)},
         3},
        {"a row past the end is the appending row",
         9,
         [](SettingsEditor&) { return true; },
         true,
         {a, b, c},
         3},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        config.channels = {Entry(a), Entry(b), Entry(c)};
        const ChannelList before = config.channels;
        SettingsEditor editor = edit();
        editor.selectRow(cs.row);
        EXPECT_EQ(cs.act(editor), cs.acted);
        EXPECT_EQ(Urls(editor.channels()), cs.urls);
        EXPECT_EQ(editor.row(), cs.rowAfter);
        EXPECT_EQ(config.channels, before) << "the player's list waits for apply";
        ASSERT_TRUE(editor.apply());
        EXPECT_EQ(Urls(config.channels), cs.urls);
    }

    // Saving an existing row changes the player's entry at once.
    config.channels = {Entry(a)};
    const std::shared_ptr<ChannelSettings> entry = config.channels[0];
    SettingsEditor editor = edit();
    ChannelSettings edited;
    edited.URL = b;
    edited.Amp = -30;
    editor.saveChannel(edited);
    EXPECT_EQ(entry->URL, b);
    EXPECT_EQ(entry->Amp, -30);
    EXPECT_EQ(editor.channels()[0], entry);
}

TEST_F(SettingsEditorTest, ButtonsOfTheChannelListFollowTheSelectedRow) {
    config.channels = {Entry(QStringLiteral("http://a")), Entry(QStringLiteral("http://b")),
                       Entry(QString())};
    struct Case {
        int row;
        bool up, down, remove;
    };
    SettingsEditor editor = edit();
    for (const Case& c : {Case{0, false, true, true}, Case{1, true, true, true},
                          Case{2, true, false, false},  // no URL: nothing to remove
                          Case{3, false, false, false}}) {
        SCOPED_TRACE(c.row);
        editor.selectRow(c.row);
        EXPECT_EQ(editor.canMoveUp(), c.up);
        EXPECT_EQ(editor.canMoveDown(), c.down);
        EXPECT_EQ(editor.canRemove(), c.remove);
    }
    EXPECT_TRUE(editor.canSwitch());
    editor.selectRow(0);
    editor.removeChannel();
    editor.removeChannel();
    EXPECT_FALSE(editor.canSwitch()) << "one channel has nothing to switch to";
}

TEST(RestartBoxes, ShowAPlanAndPackItBack) {
    const auto packed = [](std::uint8_t flags, std::uint8_t hours, int minute) {
        return RestartPlan{flags, hours, minute / 1440.0}.Pack();
    };
    constexpr std::uint8_t kStudio = RestartPlan::kOnlyWhenStudioPlays;
    constexpr std::uint8_t kLong = RestartPlan::kAfterHours;
    constexpr std::uint8_t kDaily = RestartPlan::kDaily;
    struct Case {
        const char* name;
        qint32 restart;
        bool interactive;
        RestartBoxes boxes;
        qint32 packedBack;
    };
    const Case cases[] = {
        {"no plan: 24 hours and 03:00 wait in the boxes",
         0,
         true,
         {false, 180, false, 24, false},
         0},
        {"daily at 23:59, only when the studio plays",
         packed(kDaily | kStudio, 0, 1439),
         true,
         {true, 1439, false, 0, true},
         packed(kDaily | kStudio, 0, 1439)},
        {"after 6 hours, only when the studio plays",
         packed(kLong | kStudio, 6, 0),
         true,
         {false, 0, true, 6, true},
         packed(kLong | kStudio, 6, 0)},
        {"the studio box is hidden outside the interactive mode",
         packed(kLong | kStudio, 6, 0),
         false,
         {false, 0, true, 6, false},
         packed(kLong, 6, 0)},
        {"the studio box is hidden without a plan",
         packed(kStudio, 0, 0),
         true,
         {false, 0, false, 0, false},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RestartBoxes boxes = RestartBoxesFor(c.restart, c.interactive);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(PackRestartBoxes(boxes, c.interactive), c.packedBack);
    }
    RestartBoxes checked{true, 60, false, 0, true};
    EXPECT_EQ(PackRestartBoxes(checked, false), packed(kDaily, 0, 60))
        << "a hidden box adds no flag, even checked";
}

TEST_F(SettingsEditorTest, PluginsAreInUseOnceAndLockTheFolder) {
    config.pluginFiles = {QStringLiteral("dsp_gain.so")};
    SettingsEditor editor = edit();
    EXPECT_TRUE(editor.pluginFolderLocked());
    EXPECT_FALSE(editor.addPlugin(QStringLiteral("DSP_Gain.so"))) << "letter case aside";
    EXPECT_TRUE(editor.addPlugin(QStringLiteral("limiter.so")));
    EXPECT_FALSE(editor.removePlugin(2));
    EXPECT_TRUE(editor.removePlugin(0));
    EXPECT_EQ(editor.pluginFiles(), QStringList{QStringLiteral("limiter.so")});
    EXPECT_EQ(config.pluginFiles, QStringList{QStringLiteral("dsp_gain.so")}) << "until applied";
    EXPECT_TRUE(editor.removePlugin(0));
    EXPECT_FALSE(editor.pluginFolderLocked());
}

TEST_F(SettingsEditorTest, SaveWritesWhatWasAppliedAndAFailedWriteKeepsItInMemory) {
    SettingsEditor editor = edit();
    editor.settings().HTTPPort = 8090;
    editor.selectRow(1);
    ChannelSettings second;
    second.URL = QStringLiteral("http://b");
    editor.saveChannel(second);
    ASSERT_TRUE(editor.apply());
    ASSERT_TRUE(editor.save());
    Configuration back;
    ASSERT_TRUE(LoadSettings(back, dir.file(QStringLiteral("QVMirelta.ini")), dir.path()));
    EXPECT_EQ(back.settings.HTTPPort, 8090);
    EXPECT_EQ(Urls(back.channels), Urls(config.channels));

    SettingsEditor nowhere(config, {QStringLiteral("Null output")},
                           {dir.file(QStringLiteral("missing-folder/QVMirelta.ini")),
                            dir.file(QStringLiteral("QVMirelta")),
                            {dir.file(QStringLiteral("autostart")), QString()}});
    nowhere.settings().HTTPPort = 8091;
    ASSERT_TRUE(nowhere.apply());
    const ConfigResult saved = nowhere.save();
    EXPECT_FALSE(saved);
    EXPECT_TRUE(saved.error.startsWith(QStringLiteral("Unable to write to ")))
        << saved.error.toStdString();
    EXPECT_EQ(config.settings.HTTPPort, 8091);
}

}  // namespace
}  // namespace qvm
