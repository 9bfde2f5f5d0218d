#pragma once

#include <QString>

namespace qvm {

class IPlayerView;
class StudioSink;
class TfrChannelForm;
class TLanguage;
struct ChannelContext;
struct PlayerSettings;

// What the studio program gets of the channel on air, and what the window
// says of it: the blocks of the main queue (in interactive mode), the title,
// the send delay the channels' taps add, and the source line (LabSource).
// The studio link is the player's; every call that sends takes it, null
// when there is none.
//
// UI thread only, from the main loop and the player's operations; owned by
// the player.
class StudioFeed {
  public:
    // All of these are the player's and outlive the feed; `settings` is
    // edited in place by the settings dialog, `language` switched in place.
    StudioFeed(ChannelContext& ctx, const PlayerSettings& settings, const TLanguage& language,
               IPlayerView& view);

    // Start-up: no source named yet, the line empty.
    void Reset();
    // The source line shows while the output plays.
    void setSourceVisible(bool visible);
    // The channel on air, after its tick: the source line names it (on a
    // change), and a changed title goes to the studio program.
    void FeedOnAir(TfrChannelForm& channel, int index, StudioSink* link);
    // Every tick: the blocks due go to the studio program in interactive
    // mode, and are dropped otherwise.
    void drainMainQueue(StudioSink* link);
    // Sends a title to the studio program and shows it as the one sent.
    void Send_Studio_Title(StudioSink* link, const QString& title);
    void applySendDelay();
    // The language may have changed: the source line is written anew.
    void LanguageChanged() { m_sourceIndex = -1; }

  private:
    void setSourceText(const QString& text);

    ChannelContext& m_ctx;
    const PlayerSettings& m_settings;
    const TLanguage& m_language;
    IPlayerView& m_view;

    // What LabSource shows, so that a tick only touches it on a change.
    bool m_sourceVisible = false;
    bool m_sourceShown = false;
    int m_sourceIndex = -1;  // the channel its text names
};

}  // namespace qvm
