// The real player on a stereo programme whose right side falls silent while
// the left plays on (a broken cable at the studio): which stream is heard, and
// when, read from its captured mix; what it reported, from its event log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "e2e/E2eSupport.h"
#include "e2e/PlayerProcess.h"
#include "support/StreamServer.h"
#include "support/TempDir.h"

namespace qvm::test {
namespace {

using namespace std::chrono_literals;

constexpr double kProgrammeHz = 440.0;
constexpr double kBackupHz = 660.0;
constexpr double kAmplitude = 0.5;
constexpr double kLongTone = 3600.0;
constexpr double kDeadSeconds = 5.0;
// As for silence: one main-loop tick, one mixer period and the analysis
// window, with room for a loaded machine.
constexpr double kSwitchTolerance = 0.2;
constexpr auto kStartBound = 30s;
constexpr auto kStepBound = 20s;
constexpr auto kExitBound = 10s;
constexpr int kRight = 1;

const QString kRightLine = QStringLiteral("Ch 1: The right side of the stereo programme is silent");
const QString kBackLine = QStringLiteral("Ch 1: Both sides of the stereo programme play again");

class DeadSideE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        QVM_E2E_SKIP_UNDER_TSAN();
        // Programme: both sides, then the right side silent for a while, then
        // both again. Backup: a tone of its own on both sides.
        server.addMount("/a.mp3", Mount({Tone{kProgrammeHz, 4.0, kAmplitude},
                                         Tone{kProgrammeHz, kDeadSeconds, kAmplitude, 0.0},
                                         Tone{kProgrammeHz, kLongTone, kAmplitude}}));
        server.addMount("/b.mp3", Mount({Tone{kBackupHz, kLongTone, kAmplitude}}));
        config.urls = {QString::fromStdString(server.url("/a.mp3")),
                       QString::fromStdString(server.url("/b.mp3"))};
    }
    void TearDown() override {
        if (player.running()) {
            EXPECT_TRUE(player.terminate(kExitBound));
        }
    }
    void startPlayer() {
        player.writeIni(PlayerIni(config));
        ASSERT_TRUE(player.start()) << player.output().toStdString();
    }
    // When the programme's right side fell silent in the capture.
    std::optional<double> rightSideSilentAt() {
        ChangeOptions options;
        options.channel = kRight;
        std::optional<double> found;
        player.waitForCapture(
            [&](const WavData& wav) {
                found = FindChange(wav, kProgrammeHz, 0, options);
                return found.has_value();
            },
            kStartBound);
        return found;
    }
    QStringList logLines() const { return ReadLogLines(dir.path()); }

    TempDir dir;
    PlayerProcess player{dir.path()};
    StreamServer server;
    PlayerConfig config;
};

// Chosen for switching, the dead side hands the air to the backup SilenceTime
// after the side fell silent, and back RestoreTime after it returned; the log
// tells both.
TEST_F(DeadSideE2e, ChosenForSwitchingTheBackupTakesTheAirAndHandsItBack) {
    config.deadSide = 2;
    startPlayer();
    const auto deadAt = rightSideSilentAt();
    ASSERT_TRUE(deadAt) << "the programme's right side was never heard, then silent\n"
                        << player.output().toStdString();
    const auto backupAt = WaitForChange(player, kProgrammeHz, kBackupHz, *deadAt, kStepBound);
    ASSERT_TRUE(backupAt) << "the backup never took the air";
    const double switchDelay = *backupAt - *deadAt;
    EXPECT_NEAR(switchDelay, config.silenceTime, kSwitchTolerance);

    const auto backAt = WaitForChange(player, kBackupHz, kProgrammeHz, *backupAt, kStepBound);
    ASSERT_TRUE(backAt) << "the programme never took the air back";
    // The programme kept playing unheard: its own stream time maps onto the
    // capture through the onset of the dead side found there.
    ASSERT_EQ(server.connectionCount("/a.mp3"), 1) << "the programme reconnected";
    const auto deadStep = StepStreamSeconds(server, "/a.mp3", 1);
    const auto backStep = StepStreamSeconds(server, "/a.mp3", 2);
    ASSERT_TRUE(deadStep && backStep);
    const double sideBackAt = *deadAt + (*backStep - *deadStep);
    const double restoreDelay = *backAt - sideBackAt;
    EXPECT_NEAR(restoreDelay, config.restoreTime, kSwitchTolerance);
    EXPECT_TRUE(WaitUntil([&] { return logLines().contains(kBackLine); }, 5s))
        << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(logLines().count(kRightLine), 1) << logLines().join(QLatin1Char('\n')).toStdString();
    std::printf(
        "dead side: switch after %.3f s (SilenceTime %.1f), back %.3f s after the side "
        "returned (RestoreTime %.1f)\n",
        switchDelay, config.silenceTime, restoreDelay, config.restoreTime);
}

// Off (the default), the same programme stays on air through the dead side
// and nothing is reported; silence switching stays as it was.
TEST_F(DeadSideE2e, OffNothingChanges) {
    config.deadSide = 0;
    startPlayer();
    const auto deadAt = rightSideSilentAt();
    ASSERT_TRUE(deadAt) << player.output().toStdString();
    const double watchUntil = *deadAt + kDeadSeconds - 0.5;
    const auto heard = player.waitForCapture(
        [&](const WavData& wav) { return wav.seconds() >= watchUntil; }, kStepBound);
    ASSERT_TRUE(heard);
    ChangeOptions options;
    options.from = *deadAt;
    EXPECT_FALSE(FindChange(*heard, kProgrammeHz, kBackupHz, options)) << "the backup took the air";
    EXPECT_LT(MaxToneLevelDb(*heard, kBackupHz, *deadAt, watchUntil), -40.0);
    EXPECT_GT(MaxToneLevelDb(*heard, kProgrammeHz, watchUntil - 1.0, watchUntil), -20.0)
        << "the programme's left side stays on air";
    const QStringList lines = logLines();
    EXPECT_FALSE(lines.contains(kRightLine)) << lines.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace qvm::test
