#pragma once

#include <QString>
#include <cstdint>

namespace qvm {

struct PcmBlock;

// What the player tells the studio programs of its own accord.
enum class StudioNote : std::uint8_t {
    Silence,        // the channel on air went silent
    Online,         // the channel now on air
    DeviceTimeout,  // the sound device did not come within its time
    DeviceReady,    // the sound device came after all
};

// Where the player's side of the studio protocol goes: the link to the studio
// programs, which owns the wire format. The calls never wait on a peer: they
// queue the message for every peer and return; sending, and a peer that fails
// or falls behind, are the link's business.
// UI thread only.
class StudioSink {
  public:
    virtual ~StudioSink() = default;
    // Studio programs known to the link now.
    virtual int PeerCount() const { return 0; }
    // One notice to every peer; `channel` is the channel's index for Silence
    // and Online, 0 otherwise.
    virtual void Note(StudioNote note, int channel) = 0;
    // The title of the channel on air to every peer; false when the message
    // could not be taken.
    virtual bool SendTitle(const QString& title) = 0;
    // One block of the audio on air to every peer; false when it could not be
    // taken.
    virtual bool SendPcm(const PcmBlock& block) = 0;
    // The player is leaving: the last message every peer gets.
    virtual void Goodbye() = 0;
    // Once a tick: the player's state that the link answers peers from
    // without asking the UI thread.
    virtual void Publish() {}
};

}  // namespace qvm
