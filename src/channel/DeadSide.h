#pragma once

#include <cstdint>
#include <functional>

namespace qvm {

// Watches a stereo channel for one side that has gone quiet while the other
// plays on: a broken cable or encoder input that a detector of the whole
// signal takes for a healthy stream. Fed the same blocks as TSilence, with the
// same level and the same kind of score: a side counts as dead once blocks with
// it below the level and the other side above it lead by `time` seconds of
// audio; the report ends once blocks with that side above the level again lead
// by `restoreTime`. Both sides quiet is plain silence, not a dead side, and
// while a side is reported it does not end the report either: only the side's
// return does. A mono programme (one channel, or the same samples on both
// sides) never shows a dead side. UI thread only.
class TDeadSide {
  public:
    enum Side : std::uint8_t { None = 0, Left = 1, Right = 2 };

    // Called when a side is reported dead (Left, Right) and when its report
    // ends (None).
    std::function<void(TDeadSide&, Side side)> OnChange;

    // Starts watching afresh, with no side reported; a `time` not above 0
    // switches watching off. A `restoreTime` not above 0 keeps a report until
    // the next SetMode.
    void SetMode(bool on, double time, double restoreTime, double level);
    // One block of interleaved signed 16-bit samples; its duration is taken
    // from the samples, its rate and its real channel count.
    void Process(const std::int16_t* samples, std::int32_t lengthBytes, std::uint32_t rate,
                 std::uint32_t channels);

    bool On() const { return m_on; }
    Side Dead() const { return m_dead; }
    // Seconds by which the watched condition leads: a side going quiet (the
    // larger score of the two) or, while one is reported, its return.
    double Accum() const;
    double Time() const { return m_dead == None ? m_time : m_restoreTime; }
    double LeftLevel() const { return m_leftLevel; }
    double RightLevel() const { return m_rightLevel; }

  private:
    void report(Side side);

    bool m_on = false;
    double m_time = 0;
    double m_restoreTime = 0;
    double m_level = 0;
    Side m_dead = None;
    double m_leftAccum = 0;   // the left side quiet while the right plays
    double m_rightAccum = 0;  // the other way round
    double m_backAccum = 0;   // the reported side playing again
    double m_leftLevel = -90.3;
    double m_rightLevel = -90.3;
};

}  // namespace qvm
