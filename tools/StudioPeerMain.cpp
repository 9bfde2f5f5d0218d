// qvm-studio: the reference studio program of the studio link. It finds the
// players on the link, says Hello to one, sends it commands, prints every
// notice and title it receives with a time stamp, and writes the PCM of the
// channel on air to a WAV file.
//
//   qvm-studio list
//   qvm-studio [--player HANDLE] [--wav FILE] [--seconds N] [COMMAND ...]
//
// COMMANDs are sent in order after the Hello, half a second apart: play,
// play-fade, stop, stop-fade, fade-in, fade-out, volume=N, identify, goodbye.
// Without --seconds it runs until SIGINT or SIGTERM, then says Goodbye.
// --folder DIR uses another rendezvous folder than the player's default.
// --reply-delay MS answers every packet MS milliseconds late, as a studio
// program on a busy machine would (benchmarks and tests of the player).
#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "audio/WavWriter.h"
#include "studio/WinMsg.h"

namespace {

using qvm::PeerWindow;
using qvm::TWinMSG;

// The signal handler writes one byte into index 1; the read end, index 0, is watched by a
// QSocketNotifier, so the quit itself runs in the event loop; both stay -1 until pipe2.
int g_signalPipe[2] = {-1, -1};

// Does nothing but write(), which is allowed in a signal handler; its result is ignored.
void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// Each line is stamped hh:mm:ss.zzz and stdout is flushed at once, so lines appear in order even
// when the output goes to a pipe.
void Print(const QString& text) {
    std::printf("%s %s\n",
                qPrintable(QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz"))),
                qPrintable(text));
    std::fflush(stdout);
}

// Splits lParam into its high and low 16 bits, e.g. 0x04010003 gives notice online 3; high 0x7FFF
// with low 0 is hello, with any other low a goodbye; unknown highs print as command with both
// halves in decimal.
QString NoteText(std::uint32_t lParam) {
    const std::uint16_t hi = lParam >> 16;
    const std::uint16_t lo = lParam & 0xFFFF;
    switch (hi) {
        case 0x0400:
            return QStringLiteral("notice silence %1").arg(lo);
        case 0x0401:
            return QStringLiteral("notice online %1").arg(lo);
        case 0x1000:
            return QStringLiteral("notice device-timeout");
        case 0x1001:
            return QStringLiteral("notice device-ready");
        case 0x7FFF:
            return lo == 0 ? QStringLiteral("hello") : QStringLiteral("notice goodbye %1").arg(lo);
        default:
            return QStringLiteral("command %1 %2").arg(hi).arg(lo);
    }
}

// PCM blocks to WAV files: FILE, then FILE.2.wav, … whenever the format
// changes.
class PcmFiles {
  public:
    explicit PcmFiles(QString path) : m_path(std::move(path)) {}
    // Block layout as read here: bytes 0 to 3 the rate (little-endian), byte 4 the channel count,
    // 6 to 13 and 14 to 21 the left and right levels as doubles, then 16-bit samples from byte 22;
    // shorter blocks are ignored.
    void add(const QByteArray& block) {
        if (block.size() < 22) {
            return;
        }
        ++m_blocks;
        m_bytes += block.size();
        if (m_first == 0) {
            m_first = QDateTime::currentMSecsSinceEpoch();
        }
        const auto rate = qFromLittleEndian<std::int32_t>(block.constData());
        const auto chans = static_cast<std::uint8_t>(block[4]);
        double left = 0;
        double right = 0;
        std::memcpy(&left, block.constData() + 6, 8);
        std::memcpy(&right, block.constData() + 14, 8);
        // A change of rate or channel count closes the open file; the first file gets the given
        // path and later ones path.2.wav, path.3.wav, and with no path, rate 0 or no channels only
        // the format is printed and nothing is written.
        if (rate != m_rate || chans != m_chans) {
            m_rate = rate;
            m_chans = chans;
            m_writer.close();
            if (!m_path.isEmpty() && rate > 0 && chans > 0) {
                const QString file =
                    ++m_files == 1 ? m_path : QStringLiteral("%1.%2.wav").arg(m_path).arg(m_files);
                m_writer.open(file.toStdString(), static_cast<std::uint32_t>(rate), chans);
                Print(QStringLiteral("pcm %1 Hz, %2 channel(s) -> %3")
                          .arg(rate)
                          .arg(chans)
                          .arg(file));
            } else {
                Print(QStringLiteral("pcm %1 Hz, %2 channel(s)").arg(rate).arg(chans));
            }
        }
        if (m_writer.isOpen() && chans > 0) {
            // Frames = sample bytes / 2 / channels, e.g. a 4118-byte stereo block gives 4096/2/2 =
            // 1024 frames.
            m_writer.write(reinterpret_cast<const std::int16_t*>(block.constData() + 22),
                           static_cast<std::size_t>(block.size() - 22) / 2 / chans);
        }
        // The levels the player computed, once a second.
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        // m_lastLevels starts at 0, so the first block prints levels; after that at most once a
        // second, and the flush leaves the file readable while the run goes on.
        if (now - m_lastLevels >= 1000) {
            m_lastLevels = now;
            Print(QStringLiteral("levels %1 %2 dB").arg(left, 0, 'f', 1).arg(right, 0, 'f', 1));
            m_writer.flush();
        }
    }
    // Prints the totals; the time runs from the first block received to this call, or is 0 when no
    // block came.
    void close() {
        m_writer.close();
        const double seconds =
            m_first == 0 ? 0.0 : (QDateTime::currentMSecsSinceEpoch() - m_first) / 1000.0;
        Print(QStringLiteral("pcm received: %1 blocks, %2 bytes in %3 s")
                  .arg(m_blocks)
                  .arg(m_bytes)
                  .arg(seconds, 0, 'f', 1));
    }

  private:
    QString m_path;
    qvm::audio::WavWriter m_writer;
    // Starting at 0 lets the first block with a real format open a file.
    std::int32_t m_rate = 0;
    int m_chans = 0;
    int m_files = 0;
    std::int64_t m_lastLevels = 0;
    std::int64_t m_first = 0;
    qint64 m_blocks = 0;
    qint64 m_bytes = 0;
};

struct Command {
    std::int16_t hi;
    std::uint16_t lo;
};

// Maps a word to its high and low command halves; volume=N takes 0 to 65535 under high 16, and any
// other word gives nullopt, which main turns into the usage text.
std::optional<Command> ParseCommand(const QString& word) {
    if (word == QLatin1String("play"))
        return Command{0, 0};
    if (word == QLatin1String("play-fade"))
        return Command{0, 2};
    if (word == QLatin1String("stop"))
        return Command{1, 0};
    if (word == QLatin1String("stop-fade"))
        return Command{1, 3};
    if (word == QLatin1String("fade-in"))
        return Command{2, 0};
    if (word == QLatin1String("fade-out"))
        return Command{3, 0};
    if (word == QLatin1String("identify"))
        return Command{0x7FFF, 0x7FFF};
    if (word == QLatin1String("goodbye"))
        return Command{0x7FFF, 2};
    if (word.startsWith(QLatin1String("volume="))) {
        bool ok = false;
        const int volume = word.mid(7).toInt(&ok);
        if (ok && volume >= 0 && volume <= 0xFFFF) {
            return Command{16, static_cast<std::uint16_t>(volume)};
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    TWinMSG::Options options;
    options.className = "TQVStudio";
    QString wav;
    std::uint32_t wanted = 0;
    double seconds = -1;
    QList<Command> commands;
    bool list = false;
    unsigned long replyDelayMs = 0;
    // An option given last, without a value, falls through to ParseCommand, fails there and ends
    // in the usage text with exit code 2.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--folder") && hasValue) {
            options.folder = args[++i];
        } else if (a == QLatin1String("--wav") && hasValue) {
            wav = args[++i];
        } else if (a == QLatin1String("--seconds") && hasValue) {
            seconds = args[++i].toDouble();
        } else if (a == QLatin1String("--reply-delay") && hasValue) {
            replyDelayMs = args[++i].toULong();
        } else if (a == QLatin1String("--player") && hasValue) {
            // The handle is read as hexadecimal; 0, also the result of an unreadable value, means
            // any player.
            wanted = args[++i].toUInt(nullptr, 16);
        } else if (a == QLatin1String("list")) {
            list = true;
        } else if (const auto command = ParseCommand(a)) {
            commands << *command;
        } else {
            std::fprintf(stderr,
                         "usage: qvm-studio list\n"
                         "       qvm-studio [--player HANDLE] [--wav FILE] [--seconds N] "
                         "[--folder DIR] [--reply-delay MS] "
                         "[play|play-fade|stop|stop-fade|fade-in|fade-out|"
                         "volume=N|identify|goodbye ...]\n");
            return 2;
        }
    }

    QString error;
    std::unique_ptr<TWinMSG> link = TWinMSG::Create(options, &error);
    if (!link) {
        std::fprintf(stderr, "qvm-studio: %s\n", qPrintable(error));
        return 1;
    }
    std::uint32_t player = 0;
    // Only peers of class TQV_Mirelta count; list prints every match, otherwise the first match
    // becomes the player.
    for (const PeerWindow& w : link->EnumWindows()) {
        if (w.ClassName == "TQV_Mirelta" && (wanted == 0 || w.Handle == wanted)) {
            if (list) {
                std::printf("%08x %s\n", w.Handle, w.ClassName.constData());
            } else if (player == 0) {
                player = w.Handle;
            }
        }
    }
    if (list) {
        return 0;
    }
    if (player == 0) {
        std::fprintf(stderr, "qvm-studio: no player on the link in %s\n",
                     qPrintable(link->Folder()));
        return 1;
    }

    PcmFiles pcm(wav);
    // Each incoming command is passed to HandleMessage first, then printed, then answered with 0
    // after the reply delay.
    link->setCommandHandler([&link, replyDelayMs](std::uint32_t wParam, std::uint32_t lParam) {
        link->HandleMessage(wParam, lParam);
        Print(NoteText(lParam));
        QThread::msleep(replyDelayMs);
        return 0;
    });
    link->setDataHandler(
        [&pcm, replyDelayMs](std::uint32_t, std::uint32_t kind, const QByteArray& bytes) {
            QThread::msleep(replyDelayMs);
            // Kind 0x00010000 prints the text from byte 6 on as a title, kind 0 is PCM for the
            // files, and any other kind is printed as hex with its size.
            if (kind == 0x00010000) {
                Print(QStringLiteral("title %1").arg(QString::fromUtf8(bytes.mid(6))));
            } else if (kind == 0) {
                pcm.add(bytes);
            } else {
                Print(QStringLiteral("data %1, %2 bytes")
                          .arg(kind, 8, 16, QLatin1Char('0'))
                          .arg(bytes.size()));
            }
            return 0;
        });
    link->OnPeerLost = [](TWinMSG&, const PeerWindow& p) {
        Print(QStringLiteral("gone %1").arg(p.Handle, 8, 16, QLatin1Char('0')));
    };

    bool answered = false;
    // Hello is high 0x7FFF, low 0, the pair NoteText prints as hello; answered tells whether the
    // player replied.
    link->SendCommand(player, 0x7FFF, 0, &answered);
    link->Announce(player);  // the player is our peer too: its going is noticed
    Print(QStringLiteral("hello %1%2")
              .arg(player, 8, 16, QLatin1Char('0'))
              .arg(answered ? QString() : QStringLiteral(" (no answer)")));
    int delay = 500;
    // Commands go out 500 ms apart starting at 500 ms; the lambdas hold link by reference, which
    // stays valid because link lives until main returns.
    for (const Command& c : commands) {
        QTimer::singleShot(delay, &app, [&link, player, c] {
            const std::int32_t reply = link->SendCommand(player, c.hi, c.lo);
            Print(QStringLiteral("sent %1 %2, reply %3").arg(c.hi).arg(c.lo).arg(reply));
        });
        delay += 500;
    }

    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&app] { app.quit(); });
    // A negative --seconds, the default, sets no timer; 2.5 quits after 2500 ms.
    if (seconds >= 0) {
        QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&app] { app.quit(); });
    }
    app.exec();
    // Goodbye uses the same pair as the goodbye command and is sent however the loop ended, before
    // the WAV file is closed.
    link->SendCommand(player, 0x7FFF, 2);
    pcm.close();
    return 0;
}
