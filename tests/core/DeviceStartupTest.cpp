/*
 * Checks how DeviceStartup finds, opens and configures the sound device, using a scripted audio
 * engine, a fake 32-bit tick clock and a host that records every request. Each test builds a
 * DeviceStartup over an engine, settings and host. It may call BeginWait, then drives
 * WaitDeviceTick by hand and inspects the state, the rewritten settings and what reached the host.
 * Table tests build a fresh Rig for each row, so no engine refusals, settings or host records
 * carry from one row to the next.
 */
#include "core/DeviceStartup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/TimeBase.h"
#include "support/FakeAudioEngine.h"
#include "support/FakeClock.h"

namespace qvm {
namespace {

using test::FakeAudioEngine;
using test::FakeClock;

// Records what the start-up asked of the player.
struct RecordingHost : DeviceStartupHost {
    std::vector<int> intervals;
    QStringList deviceTexts;
    std::vector<StudioNote> notes;
    QStringList fatal;
    int mainLoopStarts = 0;
    int channels = 2;
    // -1 means no channel is on air before start-up; some table rows preset it to see whether
    // start-up keeps or changes it.
    int onAir = -1;
    bool playing = false;
    int playClicks = 0;
    int trackBar = -1;

    void SetTimerInterval(int ms) override { intervals.push_back(ms); }
    void ShowDeviceText(const QString& text) override { deviceTexts.append(text); }
    void SendStudioNote(StudioNote note) override { notes.push_back(note); }
    void FatalError(const QString& text) override { fatal.append(text); }
    void StartMainLoop() override { ++mainLoopStarts; }
    int ChannelCount() const override { return channels; }
    int OnAirIndex() const override { return onAir; }
    void SetOnAirIndex(int index) override { onAir = index; }
    bool Playing() const override { return playing; }
    // Counts autoplay requests and also flips playing, so Playing() reports the started state to
    // any later query.
    void PlayStopClick() override {
        ++playClicks;
        playing = true;
    }
    void SetVolumeTrackBar(int position) override { trackBar = position; }
};

// One engine, settings and host for each row of a table.
struct Rig {
    FakeAudioEngine engine;
    PlayerSettings settings;
    RecordingHost host;
};

class DeviceStartupTest : public ::testing::Test {
  protected:
    // Every fixture test starts with the fake tick at 1000 and time reads routed to
    // FakeClock::Tick32.
    DeviceStartupTest() : m_source(&FakeClock::Tick32) { FakeClock::tick = 1000; }

    FakeAudioEngine engine;
    PlayerSettings settings;
    RecordingHost host;

  private:
    ScopedTickSource m_source;
};

TEST_F(DeviceStartupTest, WaitsForTheDeviceByNameAndNotesTheTimeoutOnce) {
    engine.setDevices({"Speakers", "HDMI"});
    settings.Device = QStringLiteral("usb output");
    settings.Wait = 2;
    DeviceStartup startup(engine, settings, host);
    startup.BeginWait();

    // Each pass polls, then moves the clock 250 ms. The eighth poll runs 1750 ms after BeginWait,
    // within the 2 s Wait, so no timeout note is sent yet.
    for (int i = 0; i < 8; ++i) {  // 2 s of polling: not yet over the wait
        startup.WaitDeviceTick();
        FakeClock::advanceMs(250);
    }
    EXPECT_EQ(startup.DeviceNames(), QStringList({"Speakers", "HDMI"}));
    EXPECT_EQ(startup.DeviceIndex(), -1);
    EXPECT_TRUE(host.notes.empty());
    EXPECT_TRUE(host.deviceTexts.empty()) << "a missing device shows nothing";
    EXPECT_EQ(host.intervals.back(), 250);

    // The clock now stands 2001 ms past BeginWait, past the 2000 ms Wait. The second tick checks
    // that the timeout note is not repeated.
    FakeClock::advanceMs(1);
    startup.WaitDeviceTick();
    startup.WaitDeviceTick();
    EXPECT_EQ(host.notes, std::vector<StudioNote>{StudioNote::DeviceTimeout}) << "once per run";
    // After the note, WaitStart reads 0.
    EXPECT_EQ(startup.WaitStart(), 0u);

    // Plugged in later: found on the next poll, matched whole and without
    // regard to case.
    engine.setDevices({"Speakers", "USB", "USB Output"});
    // "USB" does not match "usb output" because the whole name must match; "USB Output" matches at
    // list index 2. The engine is then asked for device 3, one past that index.
    startup.WaitDeviceTick();
    EXPECT_EQ(startup.DeviceIndex(), 2);
    EXPECT_EQ(startup.state(), DeviceStartup::State::Started);
    EXPECT_EQ(engine.initDevice(), 3);
    EXPECT_EQ(host.mainLoopStarts, 1);
    EXPECT_EQ(host.notes.size(), 1u);
}

TEST_F(DeviceStartupTest, NoTimeoutNoticeWithoutAWait) {
    engine.setDevices({});
    settings.Device = QStringLiteral("Null output");
    // With Wait 0, no timeout note is sent even after 500 s of polling with no device.
    settings.Wait = 0;
    DeviceStartup startup(engine, settings, host);
    startup.BeginWait();
    for (int i = 0; i < 5; ++i) {
        startup.WaitDeviceTick();
        FakeClock::advanceMs(100000);
    }
    EXPECT_TRUE(host.notes.empty());
    EXPECT_EQ(startup.state(), DeviceStartup::State::Missing);
}

TEST_F(DeviceStartupTest, RateFallback) {
    struct Case {
        int bitrate;
        std::vector<std::uint32_t> refused;
        // Expected opening rate. Rows with 0 expect the Failed state and the error text.
        int rate;  // 0: the device stays closed
        int bitrateAfter;
    };
    // Bitrate 1 opens at 44100 and 0 opens at 48000. A refused rate falls back to the other one,
    // and Bitrate is rewritten to the rate that opened: {0,{48000}} ends at 44100 with Bitrate 1.
    // When both rates are refused, Bitrate keeps its value and the device stays closed. Bitrate 9
    // opens at 48000 and is rewritten to 0.
    const Case cases[] = {
        {1, {}, 44100, 1},         {2, {32000}, 48000, 0},
        {0, {48000}, 44100, 1},    {1, {44100, 48000}, 0, 1},
        {0, {48000, 44100}, 0, 0}, {9, {}, 48000, 0},  // outside the table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitrate);
        Rig r;
        r.engine.setDevices({"Null output"});
        for (std::uint32_t rate : c.refused) {
            r.engine.refuseRate(rate);
        }
        r.settings.Device = QStringLiteral("Null output");
        r.settings.Bitrate = c.bitrate;
        DeviceStartup startup(r.engine, r.settings, r.host);
        // No BeginWait is called; one tick finds the listed device and tries to open it straight
        // away.
        startup.WaitDeviceTick();
        EXPECT_EQ(r.settings.Bitrate, c.bitrateAfter);
        if (c.rate == 0) {
            EXPECT_EQ(startup.state(), DeviceStartup::State::Failed);
            EXPECT_EQ(r.host.deviceTexts, QStringList{"Error initialyze device Null output"});
            EXPECT_EQ(r.host.mainLoopStarts, 0);
            // No retry: later ticks leave the device alone.
            r.engine.setDevices({"Null output"});
            startup.WaitDeviceTick();
            EXPECT_EQ(r.host.deviceTexts.size(), 1);
            EXPECT_EQ(r.engine.initDevice(), 0);
        } else {
            EXPECT_EQ(startup.state(), DeviceStartup::State::Started);
            EXPECT_EQ(r.engine.initFreq(), static_cast<std::uint32_t>(c.rate));
            EXPECT_EQ(r.host.deviceTexts,
                      QStringList{QStringLiteral("Null output (%1)").arg(c.rate)});
            EXPECT_EQ(r.host.mainLoopStarts, 1);
        }
    }
}

TEST_F(DeviceStartupTest, NetworkOptionsAreClampedInTheSettings) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double buffer, timeout;
        double bufferAfter, timeoutAfter;
        std::uint32_t bufferMs, timeoutMs;
    };
    // Buffer ends within 0.5 to 60 s and TimeOut at most 65.5 s. A TimeOut of 0 or NaN becomes
    // 1.0, and a NaN Buffer becomes 0.5. The engine gets the kept seconds times 1000 in whole
    // milliseconds, so 1.2345 s gives 1234 ms.
    const Case cases[] = {
        {1.0, 5.0, 1.0, 5.0, 1000, 5000}, {0.2, 100, 0.5, 65.5, 500, 65500},
        {2.5, 0, 2.5, 1.0, 2500, 1000},   {1e9, 1.2345, 60.0, 1.2345, 60000, 1234},
        {nan, nan, 0.5, 1.0, 500, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer);
        Rig r;
        r.settings.Device = QStringLiteral("Null output");
        r.settings.Buffer = c.buffer;
        r.settings.TimeOut = c.timeout;
        DeviceStartup startup(r.engine, r.settings, r.host);
        startup.WaitDeviceTick();
        ASSERT_EQ(startup.state(), DeviceStartup::State::Started);
        EXPECT_DOUBLE_EQ(r.settings.Buffer, c.bufferAfter);
        EXPECT_DOUBLE_EQ(r.settings.TimeOut, c.timeoutAfter);
        const audio::NetConfig net = r.engine.netConfig();
        EXPECT_EQ(net.bufferMs, c.bufferMs);
        EXPECT_EQ(net.timeoutMs, c.timeoutMs);
        // The read timeout is given the same milliseconds as the connect timeout.
        EXPECT_EQ(net.readTimeoutMs, c.timeoutMs);
        EXPECT_EQ(net.userAgent, "QVMirelta");
    }
}

TEST_F(DeviceStartupTest, AfterTheStartAutoplayMutingAndStudioNotice) {
    struct Case {
        int sourceMode;
        int channels;
        int onAirBefore;
        int onAirAfter;
        int playClicks;
        int trackBar;
        std::vector<StudioNote> notes;
    };
    // Mode 1 autoplays, putting channel 0 on air and clicking play, and leaves the track bar
    // alone. Mode 0 sets the track bar to 0 without playing. Modes 2 and 3 also send DeviceReady,
    // and mode 2 keeps the preset on-air index 1. With no channels, the on-air index falls to -1
    // and nothing else happens.
    const Case cases[] = {
        {1, 2, -1, 0, 1, -1, {}},
        {0, 2, -1, 0, 0, 0, {}},
        {2, 2, 1, 1, 0, 0, {StudioNote::DeviceReady}},
        {3, 1, -1, 0, 1, -1, {StudioNote::DeviceReady}},
        {3, 0, 0, -1, 0, -1, {}},  // nothing to play: no autoplay, no notice
    };
    for (const Case& c : cases) {
        // Combines mode and channel count into one traced number, e.g. 31 for mode 3 with one
        // channel.
        SCOPED_TRACE(c.sourceMode * 10 + c.channels);
        Rig r;
        r.settings.Device = QStringLiteral("Null output");
        r.settings.SourceMode = c.sourceMode;
        r.host.channels = c.channels;
        r.host.onAir = c.onAirBefore;
        DeviceStartup startup(r.engine, r.settings, r.host);
        startup.WaitDeviceTick();
        EXPECT_EQ(r.host.onAir, c.onAirAfter);
        EXPECT_EQ(r.host.playClicks, c.playClicks);
        EXPECT_EQ(r.host.trackBar, c.trackBar);
        EXPECT_EQ(r.host.notes, c.notes);
    }
}

TEST_F(DeviceStartupTest, WrongLibraryVersionEndsTheProgramBeforeTheDeviceOpens) {
    // The version check comes before opening: the fatal text names the reported library, no device
    // is initialised and the main loop never starts.
    engine.setVersionMismatch("libavcodec.so.59");
    settings.Device = QStringLiteral("Null output");
    DeviceStartup startup(engine, settings, host);
    startup.WaitDeviceTick();
    EXPECT_EQ(host.fatal, QStringList{"An incorrect version of libavcodec.so.59 was loaded"});
    EXPECT_EQ(engine.initDevice(), 0);
    EXPECT_EQ(host.mainLoopStarts, 0);
}

TEST_F(DeviceStartupTest, HlsFollowsTheEngine) {
    // HlsAvailable reports what the engine says it supports, checked for both answers.
    for (const bool supported : {true, false}) {
        Rig r;
        r.engine.setHlsSupported(supported);
        r.settings.Device = QStringLiteral("Null output");
        DeviceStartup startup(r.engine, r.settings, r.host);
        startup.WaitDeviceTick();
        EXPECT_EQ(startup.HlsAvailable(), supported);
    }
}

}  // namespace
}  // namespace qvm
