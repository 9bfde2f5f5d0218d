#pragma once

#include <QString>
#include <QStringList>

#include "config/Autostart.h"
#include "config/Settings.h"
#include "config/SettingsFile.h"

namespace qvm {

// The restart boxes of the channel editor, for one channel's plan.
struct RestartBoxes {
    bool daily = false;
    int minuteOfDay = 0;  // of the daily restart, 0 .. 1439
    bool afterHours = false;
    int hours = 0;
    bool onlyWhenStudioPlays = false;

    bool operator==(const RestartBoxes&) const = default;
};

// "Only when the studio plays" is offered in the interactive mode, for a plan
// that restarts at all; hidden, it adds no flag.
bool StudioPlaysBoxApplies(const RestartBoxes& boxes, bool interactive);
// "Restore only when the studio plays" is offered in the interactive mode when
// the channels play in subordination; hidden, it stores false.
bool RestoreBlockApplies(bool interactive, bool subordination);

// What the restart boxes show for a packed plan; without a plan, 24 hours and
// 03:00 wait in the boxes.
RestartBoxes RestartBoxesFor(qint32 restart, bool interactive);
// The packed plan of the boxes.
qint32 PackRestartBoxes(const RestartBoxes& boxes, bool interactive);

// An AlertURL the player posts to: an http or https address with a host.
bool IsAlertUrl(const QString& text);

// Where applying and saving write besides the configuration in memory.
struct SettingsPlaces {
    QString iniPath;         // the settings file
    QString executablePath;  // the program of the autostart entry
    AutostartPlaces autostart = AutostartPlaces::standard();
};

// The outcome of applying the edited settings.
struct SettingsApplied {
    // The key of the dialog text that refuses them ("Define1URL", ...); nothing
    // was applied. Empty: they were.
    QString refusal;
    // Setting the autostart entry; its failure stops nothing else.
    ConfigResult autostart;

    explicit operator bool() const { return refusal.isEmpty(); }
};

// The settings dialog's work without its widgets (TFSettings): an edited copy
// of the settings that the configuration sees only when a save passes its
// checks, the working channel list with its selected row, and the plug-in
// files in use. The channel entries are shared with the configuration, so
// "Save channel" on an existing row changes the player's entry at once, saved
// or not; added, removed and moved entries wait for a save. UI thread; the
// configuration is the player's and outlives the editor.
class SettingsEditor {
  public:
    SettingsEditor(Configuration& config, QStringList deviceNames, SettingsPlaces places);

    // The edited copy: the dialog fills its pages from it and writes them back
    // into it before it applies.
    PlayerSettings& settings() { return m_settings; }
    const PlayerSettings& settings() const { return m_settings; }
    bool autostart() const { return m_autostart; }
    void setAutostart(bool on) { m_autostart = on; }
    const QString& pluginPath() const { return m_pluginPath; }
    void setPluginPath(const QString& path) { m_pluginPath = path; }
    // The output devices as the device start-up listed them.
    const QStringList& deviceNames() const { return m_deviceNames; }
    // The edited device's place in that list, letter case aside; -1 when it is
    // not listed.
    int deviceIndex() const;

    // The working channel list; row() is 0 .. its size, the row past the last
    // entry being the one that appends.
    const ChannelList& channels() const { return m_channels; }
    int row() const { return m_row; }
    void selectRow(int row);
    // What the channel editor shows: the selected entry, or a blank one.
    ChannelSettings selectedChannel() const;
    bool canMoveUp() const;
    bool canMoveDown() const;
    bool canRemove() const;
    // The switching options mean something between two channels or more.
    bool canSwitch() const { return m_channels.size() > 1; }
    // Writes the channel editor into the selected entry, or appends one.
    void saveChannel(const ChannelSettings& edited);
    // Each is false when there was nothing to do; the selection moves with the
    // entry it moves.
    bool removeChannel();
    bool moveUp();
    bool moveDown();

    // The plug-ins in use, in the order they are chained.
    const QStringList& pluginFiles() const { return m_pluginFiles; }
    // False when the plug-in is in use already, letter case aside.
    bool addPlugin(const QString& name);
    bool removePlugin(int index);
    // The folder cannot change under plug-ins in use.
    bool pluginFolderLocked() const { return !m_pluginFiles.isEmpty(); }

    // The key of the dialog text that refuses the edited settings, in the
    // order the dialog asks; empty when they are complete.
    QString refusal() const;
    // Puts the edited settings, the channel list and the plug-ins into the
    // configuration unless refused, and then turns the autostart entry on or
    // off. Texts are trimmed where the file keeps them trimmed and cut to their
    // limits, in the edited copy too.
    SettingsApplied apply();
    // Writes the configuration into the settings file; on failure what was
    // applied stays applied in memory.
    ConfigResult save();

  private:
    Configuration& m_config;
    const QStringList m_deviceNames;
    const SettingsPlaces m_places;
    PlayerSettings m_settings;
    bool m_autostart;
    QString m_pluginPath;
    QStringList m_pluginFiles;
    ChannelList m_channels;
    int m_row = 0;
};

}  // namespace qvm
