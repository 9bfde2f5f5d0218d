#include "config/SettingsFile.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "support/TempDir.h"

namespace qvm {
namespace {

const QString kIni = QStringLiteral("QVMirelta.ini");

std::shared_ptr<ChannelSettings> Channel(const QString& url, bool always = false, qint16 amp = 0,
                                         qint32 restart = 0) {
    return std::make_shared<ChannelSettings>(ChannelSettings{always, amp, restart, url});
}

Configuration DefaultsFor(const test::TempDir& dir) {
    Configuration config;
    config.pluginPath = dir.path();
    return config;
}

// Loads `ini` written as the settings file of a player in `dir`.
Configuration LoadText(const test::TempDir& dir, const QByteArray& ini) {
    dir.write(kIni, ini);
    Configuration config;
    LoadSettings(config, dir.file(kIni), dir.path());
    return config;
}

Configuration SaveAndLoad(const test::TempDir& dir, Configuration& config) {
    const ConfigResult result = SaveSettings(config, dir.file(kIni));
    EXPECT_TRUE(result) << result.error.toStdString();
    Configuration back;
    LoadSettings(back, dir.file(kIni), dir.path());
    return back;
}

TEST(SettingsFilePath, ReplacesOrAddsTheExtension) {
    EXPECT_EQ(SettingsFilePath(QStringLiteral("/opt/qvm/QVMirelta")),
              QStringLiteral("/opt/qvm/QVMirelta.ini"));
    EXPECT_EQ(SettingsFilePath(QStringLiteral("/opt/q.v/QVMirelta.bin")),
              QStringLiteral("/opt/q.v/QVMirelta.ini"));
}

TEST(LoadSettings, WithoutAFileGivesDefaultsAndCreatesNothing) {
    test::TempDir dir;
    Configuration config;
    config.settings.Volume = 7;
    config.channels.append(Channel(QStringLiteral("http://stale")));
    config.pluginFiles.append(QStringLiteral("dsp_stale.so"));
    LoadSettings(config, dir.file(kIni), dir.path());

    EXPECT_EQ(config, DefaultsFor(dir));
    EXPECT_TRUE(config.pluginPath.endsWith(QLatin1Char('/')));
    EXPECT_FALSE(QFileInfo::exists(dir.file(kIni)));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(SaveSettings, FreshFileHoldsEveryKeyInOrder) {
    test::TempDir dir;
    Configuration config;
    config.pluginPath = QStringLiteral("/opt/qvm/");
    config.channels = {Channel(QStringLiteral("http://one:8000/a"), true, -35),
                       Channel(QStringLiteral("http://two/b.m3u8"), false, 0, 737284)};
    config.pluginFiles = {QStringLiteral("dsp_a.so"), QStringLiteral("dsp_b.so")};
    ASSERT_TRUE(SaveSettings(config, dir.file(kIni)));

    // Every default of the table in its written form; no Restart1 for a
    // channel without a plan.
    EXPECT_EQ(dir.read(kIni),
              "[Setting]\nLanguage=English\nSourceMode=0\nPID=0\nHide=0\nLog=0\nDevice=\n"
              "Bitrate=0\nWait=10\nVolume=100\nBuffer=1\nSilenceLevel=-36\nSilenceTime=5\n"
              "RestoreTime=5\nBreakTime=10\nConnectTime=30\nFadeOut=0\nFadeIn=2\nChFadeOut=0\n"
              "ChFadeIn=2\nSwitchMode=0\nDelay=0\nRunOnChange=\nRunOnRestore=\nTimeOut=5\n"
              "RestoreMode=0\nSwitchBy=3\nHTTPPort=0\nHTTPUser=\nHTTPPass=\nHTTPRefresh=0\n"
              "HTTPAddress=\nHTTPHosts=\nTLSCAFile=\nAlertURL=\nAlertSecret=\nDeadSide=0\n"
              "[Channels]\nURL1=http://one:8000/"
              "a\nAlways1=1\nAmp1=-35\n"
              "URL2=http://two/b.m3u8\nAlways2=0\nAmp2=0\nRestart2=737284\n"
              "[Plugins]\nPath=/opt/qvm/\nFile1=dsp_a.so\nFile2=dsp_b.so\n");
}

TEST(SaveSettings, KeepsWhatItDoesNotOwnInPlace) {
    test::TempDir dir;
    dir.write(kIni,
              "; written by hand\n"
              "[Plugins]\nPath=/old/\nFile1=dsp_old.so\nStale=1\n"
              "[setting]\n"
              "Volume = 55\n"
              "Custom=keep me\n"
              "; about the device\n"
              "device=Old card\n"
              "\n"
              "[Channels]\nURL1=http://old\nRestart1=386\nExtra=gone\n"
              "[Studio]\nName=Main\n");
    Configuration config = LoadText(dir, dir.read(kIni));
    EXPECT_EQ(config.settings.Volume, 55);
    EXPECT_EQ(config.settings.Device, QStringLiteral("Old card"));
    config.settings.Volume = 80;
    config.settings.Device = QStringLiteral("Null output");
    config.channels = {Channel(QStringLiteral("http://new"))};
    config.pluginFiles.clear();
    ASSERT_TRUE(SaveSettings(config, dir.file(kIni)));

    // Rewritten keys keep their place and spelling, new ones follow the
    // section's last key, unknown keys and sections stay; Channels and
    // Plugins are rebuilt at the end without their unknown keys.
    EXPECT_EQ(
        dir.read(kIni),
        "; written by hand\n"
        "[setting]\n"
        "Volume=80\n"
        "Custom=keep me\n"
        "; about the device\n"
        "device=Null output\n"
        "Language=English\nSourceMode=0\nPID=0\nHide=0\nLog=0\nBitrate=0\nWait=10\n"
        "Buffer=1\nSilenceLevel=-36\nSilenceTime=5\nRestoreTime=5\nBreakTime=10\n"
        "ConnectTime=30\nFadeOut=0\nFadeIn=2\nChFadeOut=0\nChFadeIn=2\nSwitchMode=0\n"
        "Delay=0\nRunOnChange=\nRunOnRestore=\nTimeOut=5\nRestoreMode=0\nSwitchBy=3\n"
        "HTTPPort=0\nHTTPUser=\nHTTPPass=\nHTTPRefresh=0\nHTTPAddress=\nHTTPHosts=\nTLSCAFile=\n"
        "AlertURL=\nAlertSecret=\nDeadSide=0\n"
        "\n"
        "[Studio]\nName=Main\n"
        "[Channels]\nURL1=http://new\nAlways1=0\nAmp1=0\n"
        "[Plugins]\nPath=/old/\n");
}

TEST(LoadSettings, ReadsValuesByTheFileRules) {
    struct Case {
        const char* what;
        QByteArray ini;
        std::function<void(const Configuration&)> check;
    };
    const QByteArray longLine(500 * 1024, 'x');
    const Case cases[] = {
        {"a gap in the URLs is closed", "[Channels]\nURL1=http://a\nURL3=http://c\n",
         [](const Configuration& c) {
             ASSERT_EQ(c.channels.size(), 2);
             EXPECT_EQ(c.channels[0]->URL, QStringLiteral("http://a"));
             EXPECT_EQ(c.channels[1]->URL, QStringLiteral("http://c"));
         }},
        {"an empty URL is a gap that is closed",
         "[Channels]\nURL1=http://a\nURL2=\nURL3=http://c\n",
         [](const Configuration& c) {
             ASSERT_EQ(c.channels.size(), 2);
             EXPECT_EQ(c.channels[1]->URL, QStringLiteral("http://c"));
         }},
        {"SwitchMode above 1", "[Setting]\nSwitchMode=5\n",
         [](const Configuration& c) { EXPECT_EQ(c.settings.SwitchMode, 1); }},
        {"SwitchMode below 0", "[Setting]\nSwitchMode=-2\n",
         [](const Configuration& c) { EXPECT_EQ(c.settings.SwitchMode, 0); }},
        // A dead stereo side: 0 off, 1 reported, 2 also switched on; others
        // are bounded to these.
        {"DeadSide missing is off", "[Setting]\nSwitchMode=1\n",
         [](const Configuration& c) { EXPECT_EQ(c.settings.DeadSide, kDeadSideOff); }},
        {"DeadSide 1 reports", "[Setting]\nDeadSide=1\n",
         [](const Configuration& c) { EXPECT_EQ(c.settings.DeadSide, kDeadSideReport); }},
        {"DeadSide above 2", "[Setting]\nDeadSide=7\n",
         [](const Configuration& c) { EXPECT_EQ(c.settings.DeadSide, kDeadSideSwitch); }},
        {"DeadSide far above 2", "[Setting]\nDeadSide=0x7fffffff\n",
         [](const Configuration& c) { EXPECT_EQ(c.settings.DeadSide, kDeadSideSwitch); }},
        {"DeadSide below 0", "[Setting]\nDeadSide=-1\n",
         [](const Configuration& c) { EXPECT_EQ(c.settings.DeadSide, kDeadSideOff); }},
        {"DeadSide unreadable", "[Setting]\nDeadSide=yes\n",
         [](const Configuration& c) { EXPECT_EQ(c.settings.DeadSide, kDeadSideOff); }},
        {"RestoreMode needs SourceMode 2 exactly", "[Setting]\nSourceMode=3\nRestoreMode=1\n",
         [](const Configuration& c) { EXPECT_FALSE(c.settings.RestoreMode); }},
        {"RestoreMode with SourceMode 2", "[Setting]\nSourceMode=2\nRestoreMode=1\n",
         [](const Configuration& c) { EXPECT_TRUE(c.settings.RestoreMode); }},
        {"a decimal comma is unreadable", "[Setting]\nBuffer=1,5\nFadeIn=0.5\n",
         [](const Configuration& c) {
             EXPECT_EQ(c.settings.Buffer, 1.0);
             EXPECT_EQ(c.settings.FadeIn, 0.5);
         }},
        {"NaN and infinity are unreadable", "[Setting]\nTimeOut=nan\nFadeIn=inf\nBreakTime=1e999\n",
         [](const Configuration& c) {
             EXPECT_EQ(c.settings.TimeOut, 5.0);
             EXPECT_EQ(c.settings.FadeIn, 2.0);
             EXPECT_EQ(c.settings.BreakTime, 10.0);
         }},
        {"hexadecimal with 0x and $", "[Setting]\nHTTPPort=0x1F9A\nHTTPRefresh=$1F9A\n",
         [](const Configuration& c) {
             EXPECT_EQ(c.settings.HTTPPort, 8090);
             EXPECT_EQ(c.settings.HTTPRefresh, 8090);
         }},
        {"booleans are integers", "[Channels]\nURL1=a\nAlways1=yes\nURL2=b\nAlways2=2\n",
         [](const Configuration& c) {
             ASSERT_EQ(c.channels.size(), 2);
             EXPECT_FALSE(c.channels[0]->Always);
             EXPECT_TRUE(c.channels[1]->Always);
         }},
        {"numbers outside a field's width are clamped",
         "[Setting]\nPID=40000\nDelay=70000\nSilenceLevel=-99999\nSwitchBy=300\n"
         "[Channels]\nURL1=a\nAmp1=-40000\nURL2=b\nAmp2=99999\n",
         [](const Configuration& c) {
             EXPECT_EQ(c.settings.PID, 32767);
             EXPECT_EQ(c.settings.Delay, 65535);
             EXPECT_EQ(c.settings.SilenceLevel, -32768);
             EXPECT_EQ(c.settings.SwitchBy, 255);
             ASSERT_EQ(c.channels.size(), 2);
             EXPECT_EQ(c.channels[0]->Amp, -32768);
             EXPECT_EQ(c.channels[1]->Amp, 32767);
         }},
        {"negative numbers for unsigned fields", "[Setting]\nDelay=-5\nSwitchBy=-1\n",
         [](const Configuration& c) {
             EXPECT_EQ(c.settings.Delay, 0);
             EXPECT_EQ(c.settings.SwitchBy, 0);
         }},
        {"numbers beyond 32 bits give the default",
         "[Setting]\nPID=99999999999999999999\nVolume=99999999999999999999\n"
         "Hide=4294967296\nSilenceLevel=-0x80000001\n"
         "[Channels]\nURL1=a\nRestart1=99999999999999999999\n",
         [](const Configuration& c) {
             EXPECT_EQ(c.settings.PID, 0);
             EXPECT_EQ(c.settings.Volume, 100);
             EXPECT_FALSE(c.settings.Hide);
             EXPECT_EQ(c.settings.SilenceLevel, -36);
             ASSERT_EQ(c.channels.size(), 1);
             EXPECT_EQ(c.channels[0]->Restart, 0);
         }},
        {"names ignore case, the first occurrence counts",
         "[SETTING]\nvolume=50\nVolume=60\n[setting]\nWait=3\n",
         [](const Configuration& c) {
             EXPECT_EQ(c.settings.Volume, 50);
             EXPECT_EQ(c.settings.Wait, 10) << "only the first section of a name is read";
         }},
        {"texts are UTF-8 and an empty text is empty",
         "[Setting]\nLanguage=Deutsch\nDevice=Karte \xc3\xa4\xe2\x82\xac\nHTTPUser=\n"
         "[Plugins]\nPath=\nFile1=dsp_\xc3\xbc.so\nFile2=dsp_b.so\nFile4=dsp_d.so\n",
         [](const Configuration& c) {
             EXPECT_EQ(c.settings.Language, QStringLiteral("Deutsch"));
             EXPECT_EQ(c.settings.Device, QStringLiteral("Karte \u00e4\u20ac"));
             EXPECT_EQ(c.pluginPath, QString());
             EXPECT_EQ(c.pluginFiles,
                       QStringList({QStringLiteral("dsp_\u00fc.so"), QStringLiteral("dsp_b.so")}));
         }},
        {"the alert webhook and its secret are bounded like the other texts",
         "[Setting]\nAlertURL=https://h/" + QByteArray(400, 'a') +
             "\nAlertSecret=" + QByteArray(300, 's') + "\n",
         [](const Configuration& c) {
             EXPECT_EQ(c.settings.AlertURL, QStringLiteral("https://h/") + QString(245, 'a'));
             EXPECT_EQ(c.settings.AlertSecret, QString(kShortTextBytes, 's'));
         }},
        {"a long garbage line does not hide the rest",
         "[Setting]\nVolume=50\n" + longLine + "\nWait=7\n",
         [](const Configuration& c) {
             EXPECT_EQ(c.settings.Volume, 50);
             EXPECT_EQ(c.settings.Wait, 7);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        c.check(LoadText(dir, c.ini));
    }
}

TEST(SaveSettings, TextsWithByteOrderMarksReadBackAsLoaded) {
    test::TempDir dir;
    Configuration loaded = LoadText(dir,
                                    "\xEF\xBB\xBF[Channels]\nURL1= \xEF\xBB\xBF http://a \n"
                                    "[Plugins]\nFile1=\xEF\xBB\xBF\xEF\xBB\xBF dsp.so\n");
    ASSERT_EQ(loaded.channels.size(), 1);
    EXPECT_EQ(loaded.channels[0]->URL, QString(QChar(0xFEFF)) + " http://a");
    const Configuration before = loaded;
    EXPECT_EQ(SaveAndLoad(dir, loaded), before);
}

TEST(LoadSettings, GarbageFilesGiveDefaults) {
    QByteArray binary;
    for (int i = 0; i < 4096; ++i) {
        binary += static_cast<char>((i * 7919) & 0xFF);
    }
    const QByteArray cases[] = {
        binary,
        "[Setting]\nVolume=50\n" + QByteArray(10 * 1024 * 1024, 'x'),  // beyond the size cap
        "Volume=50\nWait=3\n",                                         // no section
        QByteArray(2 * 1024 * 1024, '\n'),
        "[Setting\nVolume=50\n",
    };
    for (const QByteArray& ini : cases) {
        test::TempDir dir;
        EXPECT_EQ(LoadText(dir, ini), DefaultsFor(dir)) << ini.left(40).toStdString();
    }

    // Neither a folder nor a fifo in place of the file may stall start-up.
    test::TempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(kIni));
    Configuration config;
    LoadSettings(config, dir.file(kIni), dir.path());
    EXPECT_EQ(config, DefaultsFor(dir));
    const QString fifo = dir.file(QStringLiteral("fifo.ini"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    LoadSettings(config, fifo, dir.path());
    EXPECT_EQ(config, DefaultsFor(dir));
}

TEST(SaveSettings, EveryFieldRoundTrips) {
    test::TempDir dir;
    Configuration config;
    PlayerSettings& s = config.settings;
    s.SourceMode = 2;
    s.PID = 32767;
    s.Hide = true;
    s.Log = true;
    s.Device = QStringLiteral("Lautsprecher \u00c4\u00d6\u00dc \u266b");
    s.Delay = 65535;
    s.Bitrate = 2;
    s.Wait = 180;
    s.Volume = 35;
    s.Buffer = 0.3;
    s.RestoreMode = true;
    s.SilenceLevel = -42;
    s.SilenceTime = 7.5;
    s.RestoreTime = 12;
    s.BreakTime = 12.25;
    s.ConnectTime = 60;
    s.FadeOut = 0.1;
    s.FadeIn = 10;
    s.ChFadeOut = 2.5;
    s.ChFadeIn = 0;
    s.TimeOut = 65.5;
    s.SwitchMode = 1;
    s.SwitchBy = 2;
    s.DeadSide = kDeadSideReport;
    s.Language = QStringLiteral("\u0420\u0443\u0441\u0441\u043a\u0438\u0439.lng");
    s.RunOnChange = QStringLiteral("/opt/run on change.sh");
    s.RunOnRestore = QStringLiteral("/opt/restore=1;x.sh");
    s.HTTPPort = 8090;
    s.HTTPRefresh = 600;
    s.HTTPUser = QStringLiteral("studio");
    s.HTTPPass = QStringLiteral("p=ss w\u00f6rd#;");
    s.AlertURL = QStringLiteral("https://hooks.example.org/services/T0/B1?token=a=b;c#x");
    s.AlertSecret = QStringLiteral("k=y;#\u00e4 2");
    // 300 bytes of two-byte characters after "http://": the cut must land on
    // a character boundary at or below 255 bytes.
    const QString longUrl = QStringLiteral("http://") + QString(150, QChar(0x00e9));
    config.channels = {Channel(longUrl, true, -200, 737671),
                       Channel(QStringLiteral("http://b/\u6d41.m3u8"), false, 200, 386)};
    config.pluginPath = QStringLiteral("/opt/plug ins/");
    config.pluginFiles = {QStringLiteral("dsp_\u00e4.so"), QStringLiteral("dsp b.so")};

    const Configuration back = SaveAndLoad(dir, config);
    EXPECT_EQ(back, config);
    const QByteArray url = back.channels[0]->URL.toUtf8();
    EXPECT_EQ(url.size(), 255) << "7 ASCII bytes and 124 whole two-byte characters";
    EXPECT_TRUE(longUrl.toUtf8().startsWith(url));
}

TEST(SaveSettings, ForcesRestoreModeOffOutsideInteractiveMode) {
    test::TempDir dir;
    Configuration config;
    config.settings.SourceMode = 3;
    config.settings.RestoreMode = true;
    ASSERT_TRUE(SaveSettings(config, dir.file(kIni)));
    EXPECT_FALSE(config.settings.RestoreMode) << "in the record itself";
    EXPECT_TRUE(dir.read(kIni).contains("\nRestoreMode=0\n"));
}

TEST(SaveSettings, WritesEveryChannelAndLoadReadsTheFirst256) {
    test::TempDir dir;
    Configuration config;
    for (int i = 1; i <= 300; ++i) {
        config.channels.append(
            Channel(QStringLiteral("http://host/%1").arg(i), i % 2 == 0, static_cast<qint16>(i)));
    }
    config.pluginFiles.append(QStringLiteral("dsp.so"));
    const Configuration back = SaveAndLoad(dir, config);
    EXPECT_TRUE(dir.read(kIni).contains("\nURL300=http://host/300\nAlways300=1\nAmp300=300\n"));
    ASSERT_EQ(back.channels.size(), kMaxLoadedChannels);
    for (int i = 0; i < kMaxLoadedChannels; ++i) {
        EXPECT_EQ(*back.channels[i], *config.channels[i]);
    }
    EXPECT_EQ(back.pluginFiles, config.pluginFiles);
}

TEST(SaveSettings, FailureLeavesTheOldFileWhole) {
    test::TempDir dir;
    Configuration config;
    config.settings.Volume = 12;

    // A folder that does not exist, and a folder where the file should be.
    const QString missing = dir.file(QStringLiteral("missing/QVMirelta.ini"));
    ConfigResult result = SaveSettings(config, missing);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, QStringLiteral("Unable to write to ") + missing);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("missing"))));

    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("taken/QVMirelta.ini/inner")));
    const QString folder = dir.file(QStringLiteral("taken/QVMirelta.ini"));
    result = SaveSettings(config, folder);
    EXPECT_EQ(result.error, UnreadableSettingsMessage(folder));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/inner")).isDir());
    EXPECT_EQ(
        QDir(dir.file(QStringLiteral("taken"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList{kIni})
        << "no temporary file is left behind";

    // A write that fails half-way (the file size limit stands in for a full
    // disk): the old file keeps every byte.
    const QByteArray old = "[Setting]\nVolume=99\n";
    dir.write(kIni, old);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    result = SaveSettings(config, dir.file(kIni));
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result.error, QStringLiteral("Unable to write to ") + dir.file(kIni));
    EXPECT_EQ(dir.read(kIni), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{kIni});
}

// A station's file that exists but cannot be read (here: grown past what the
// reader takes) gives defaults and a message, and is never written over,
// also once it has become readable again: saving would put the defaults
// (no channels) over the station's settings.
TEST(SettingsFile, AFileThatCouldNotBeReadIsNeverSavedOver) {
    test::TempDir dir;
    const QString path = dir.file(kIni);
    const QByteArray station = "[Channels]\nURL1=http://radio.example/live\n";
    const QByteArray big = station + "; padding\n" + QByteArray(IniDocument::kMaxFileSize, ';');
    dir.write(kIni, big);

    Configuration config;
    const ConfigResult loaded = LoadSettings(config, path, dir.path());
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error, UnreadableSettingsMessage(path));
    EXPECT_TRUE(loaded.error.contains(path));
    EXPECT_TRUE(config.fileUnreadable);
    EXPECT_TRUE(config.channels.isEmpty());

    ConfigResult saved = SaveSettings(config, path);
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.error, UnreadableSettingsMessage(path));
    EXPECT_EQ(dir.read(kIni), big);

    dir.write(kIni, station);
    saved = SaveSettings(config, path);
    EXPECT_FALSE(saved) << "the defaults in memory did not come from this file";
    EXPECT_EQ(dir.read(kIni), station);

    // A fresh load of the readable file may be saved again.
    Configuration again;
    EXPECT_TRUE(LoadSettings(again, path, dir.path()));
    EXPECT_FALSE(again.fileUnreadable);
    ASSERT_EQ(again.channels.size(), 1);
    EXPECT_TRUE(SaveSettings(again, path));
}

// Hand-edited files skip numbers. The channels after a gap keep their own
// values and move up; the load says which moved, and a save writes them under
// their new numbers, so that none is lost and the next load moves none.
TEST(SettingsFile, AGapInTheChannelNumbersLosesNoChannel) {
    const auto ch = [](const char* url, bool always = false, qint16 amp = 0, qint32 restart = 0) {
        return ChannelSettings{always, amp, restart, QString::fromLatin1(url)};
    };
    struct Case {
        const char* what;
        QByteArray channels;
        QList<ChannelSettings> loaded;
        QList<RenumberedChannel> renumbered;
    };
    const Case cases[] = {
        {"a missing URL",
         "URL1=http://a\nURL2=http://b\nURL4=http://d\nAlways4=1\nAmp4=-30\nRestart4=1234\n",
         {ch("http://a"), ch("http://b"), ch("http://d", true, -30, 1234)},
         {{QStringLiteral("4"), 3}}},
        {"no channel 1",
         "URL2=http://b\nAlways2=1\nURL3=http://c\nAmp3=4\n",
         {ch("http://b", true), ch("http://c", false, 4)},
         {{QStringLiteral("2"), 1}, {QStringLiteral("3"), 2}}},
        {"an empty URL, whose channel's other values go with it",
         "URL1=http://a\nURL2=\nAlways2=1\nAmp2=5\nURL3=http://c\n",
         {ch("http://a"), ch("http://c")},
         {{QStringLiteral("3"), 2}}},
        {"numbers in any order and case, also beyond 32 bits",
         "url10=http://j\nURL1=http://a\n"
         "URL99999999999=http://z\nAmp99999999999=7\nURL3=http://c\n",
         {ch("http://a"), ch("http://c"), ch("http://j"), ch("http://z", false, 7)},
         {{QStringLiteral("3"), 2}, {QStringLiteral("10"), 3}, {QStringLiteral("99999999999"), 4}}},
        {"keys that are no channel numbers stay unread",
         "URL01=http://x\nURL0=http://y\nURLx=http://z\nURL=http://w\n"
         "URL+2=http://v\nURL1=http://a\n",
         {ch("http://a")},
         {}},
        {"no gap",
         "URL1=http://a\nURL2=http://b\nAlways2=1\n",
         {ch("http://a"), ch("http://b", true)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        dir.write(kIni, "[Setting]\nVolume=40\n[Channels]\n" + c.channels);
        Configuration config;
        QList<RenumberedChannel> renumbered{{QStringLiteral("stale"), 9}};
        ASSERT_TRUE(LoadSettings(config, dir.file(kIni), dir.path(), &renumbered));
        ASSERT_EQ(config.channels.size(), c.loaded.size());
        for (qsizetype i = 0; i < c.loaded.size(); ++i) {
            EXPECT_EQ(*config.channels[i], c.loaded[i]) << "channel " << i + 1;
        }
        EXPECT_EQ(renumbered, c.renumbered);

        ASSERT_TRUE(SaveSettings(config, dir.file(kIni)));
        Configuration back;
        ASSERT_TRUE(LoadSettings(back, dir.file(kIni), dir.path(), &renumbered));
        EXPECT_EQ(back, config) << dir.read(kIni).toStdString();
        EXPECT_TRUE(renumbered.isEmpty()) << "saved under their new numbers";
    }
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_saved); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t m_saved;
};

struct stat StatOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Permission bits as `ls -l` and chmod write them, for readable failures.
std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The remote control's password, or one in a stream's address, keeps the
// file from everyone but its owner (and its group where only the group could
// read it before); a file without one keeps the mode it had, or for a new file
// the one the umask gives; and no save makes a file more readable than it was.
TEST(SaveSettings, AFileWithAPasswordIsNotReadableByOthers) {
    constexpr int kNew = -1;
    struct Case {
        const char* what;
        int oldMode;  // kNew: no file yet
        mode_t umask;
        const char* httpPass;
        const char* url;
        mode_t expected;
        const char* alertSecret = "";
        const char* alertUrl = "";
    };
    const Case cases[] = {
        {"no password: 0644 stays", 0644, 022, "", "http://host/live", 0644},
        {"no password: 0600 stays", 0600, 022, "", "http://host/live", 0600},
        {"no password: 0640 stays", 0640, 022, "", "http://host/live", 0640},
        {"no password: a new file as the umask gives", kNew, 022, "", "http://host/live", 0644},
        {"HTTPPass added to a 0644 file", 0644, 022, "secret", "http://host/live", 0600},
        {"a user and password in a stream's address, 0644 file", 0644, 022, "",
         "http://dj:secret@host:8000/live", 0600},
        {"a user alone in a stream's address", 0644, 022, "", "icyx://token@host/live", 0600},
        {"an '@' in the path is no user", 0644, 022, "", "http://host/live@2x?a=b@c", 0644},
        {"HTTPPass in a new file", kNew, 022, "secret", "", 0600},
        {"HTTPPass in a new file, umask 027", kNew, 027, "secret", "", 0600},
        {"HTTPPass in a file its group alone may read", 0640, 022, "secret", "", 0640},
        {"HTTPPass in a file its group alone may write", 0660, 022, "secret", "", 0660},
        {"HTTPPass in a file everyone may read and its group write", 0664, 022, "secret", "", 0600},
        {"HTTPPass: 0600 stays", 0600, 022, "secret", "", 0600},
        {"HTTPPass: a stricter 0400 stays", 0400, 022, "secret", "", 0400},
        {"AlertSecret added to a 0644 file", 0644, 022, "", "", 0600, "secret"},
        {"a user and password in the alert webhook", 0644, 022, "", "", 0600, "",
         "https://bot:key@hooks.example.org/alert"},
        {"an alert webhook without a user", 0644, 022, "", "", 0644, "",
         "https://hooks.example.org/alert?a=b@c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.oldMode == 0400 && ::geteuid() != 0) {
            continue;  // a file nobody may write is not saved over but by root
        }
        test::TempDir dir;
        const ScopedUmask umask(c.umask);
        const QString path = dir.file(kIni);
        if (c.oldMode != kNew) {
            dir.write(kIni, "[Setting]\nVolume=40\n");
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(c.oldMode)),
                      0);
        }
        Configuration config;
        config.settings.HTTPPass = QString::fromLatin1(c.httpPass);
        config.settings.AlertSecret = QString::fromLatin1(c.alertSecret);
        config.settings.AlertURL = QString::fromLatin1(c.alertUrl);
        if (*c.url != '\0') {
            config.channels.append(Channel(QString::fromLatin1(c.url)));
        }
        const ConfigResult saved = SaveSettings(config, path);
        ASSERT_TRUE(saved) << saved.error.toStdString();
        EXPECT_EQ(Octal(StatOf(path).st_mode), Octal(c.expected));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{kIni});

        // Taken out again, the password leaves the file as strict as it is.
        config.settings.HTTPPass.clear();
        config.settings.AlertSecret.clear();
        config.settings.AlertURL.clear();
        config.channels.clear();
        ASSERT_TRUE(SaveSettings(config, path));
        EXPECT_EQ(Octal(StatOf(path).st_mode), Octal(c.expected)) << "once the password is gone";
    }
}

// A group other than the saving process's own, that it may give a file: any
// for root, else one it belongs to besides its own.
std::optional<gid_t> OtherGroup() {
    if (::geteuid() == 0) {
        return getgrnam("nogroup") != nullptr ? getgrnam("nogroup")->gr_gid : gid_t{65534};
    }
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    for (int i = 0; i < count; ++i) {
        if (groups[i] != ::getegid()) {
            return groups[i];
        }
    }
    return std::nullopt;
}

// The system service's file: its group (the service's) may read it, nobody
// else. A save, also one by root, keeps the group, and the owner where it may,
// so that the service still reads and saves it.
TEST(SaveSettings, KeepsTheFilesGroupAndOwner) {
    const std::optional<gid_t> group = OtherGroup();
    if (!group) {
        GTEST_SKIP() << "this user belongs to no second group";
    }
    test::TempDir dir;
    const QString path = dir.file(kIni);
    dir.write(kIni, "[Setting]\nVolume=40\n");
    const QByteArray name = QFile::encodeName(path);
    // Root may also give the file away, as the installer does.
    const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
    ASSERT_EQ(::chown(name.constData(), owner, *group), 0);
    ASSERT_EQ(::chmod(name.constData(), 0640), 0);

    for (const char* pass : {"", "secret"}) {
        SCOPED_TRACE(*pass == '\0' ? "without a password" : "with a password");
        Configuration config;
        config.settings.HTTPPass = QString::fromLatin1(pass);
        ASSERT_TRUE(SaveSettings(config, path));
        const struct stat st = StatOf(path);
        EXPECT_EQ(st.st_gid, *group);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(Octal(st.st_mode), Octal(0640));
    }
}

// Runs `body` in a child process as the user and group `id` (root only) and
// returns its exit code, or -1 when it did not end normally.
int RunAs(uid_t id, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
            ::setresuid(id, id, id) != 0) {
            ::_exit(100);
        }
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// A user who may replace the file but not give it its group (here: the owner,
// who is no member of it) hands it to a group of their own: that group may
// not read or write it beyond what everyone could.
TEST(SaveSettings, AGroupThatCannotBeKeptGetsNoMoreThanEveryone) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to save as another user";
    }
    constexpr uid_t kNobody = 65534;
    const struct {
        mode_t old;
        mode_t expected;
    } cases[] = {{0660, 0600}, {0664, 0644}, {0640, 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Octal(c.old));
        test::TempDir dir;
        const QByteArray folder = QFile::encodeName(dir.path());
        ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
        const QString path = dir.file(kIni);
        dir.write(kIni, "[Setting]\nVolume=40\n");
        const QByteArray name = QFile::encodeName(path);
        ASSERT_EQ(::chown(name.constData(), kNobody, 0), 0);
        ASSERT_EQ(::chmod(name.constData(), c.old), 0);

        const int saved = RunAs(kNobody, [&path] {
            Configuration config;
            config.settings.Volume = 41;
            return SaveSettings(config, path) ? 0 : 1;
        });
        ASSERT_EQ(saved, 0);
        const struct stat st = StatOf(path);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody) << "the saver's own group";
        EXPECT_EQ(Octal(st.st_mode), Octal(c.expected));
        EXPECT_TRUE(dir.read(kIni).contains("\nVolume=41\n"));
    }
}

}  // namespace
}  // namespace qvm
