/*
 * An editing session over a Configuration for the settings dialog. The constructor copies the
 * settings, plugin list and channel list into working fields. The channel list shares its entries
 * with the configuration, so saving an existing channel changes that shared entry at once. Adding,
 * removing and reordering stay local. apply checks the working state with refusal, then writes it
 * back and sets the autostart entry; save writes the configuration file. The restart helpers
 * convert between a packed restart value and the dialog's boxes.
 */
#include "config/SettingsEditor.h"

#include <QUrl>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "base/Helpers.h"
#include "config/RestartPlan.h"

namespace qvm {

// The studio box counts only in interactive mode and only when a restart trigger is ticked.
bool StudioPlaysBoxApplies(const RestartBoxes& boxes, bool interactive) {
    return interactive && (boxes.afterHours || boxes.daily);
}

bool RestoreBlockApplies(bool interactive, bool subordination) {
    return interactive && subordination;
}

// A restart of 0 shows both boxes unticked, with defaults of 24 hours and 03:00. The minute comes
// from the fraction of a day: 0.125 gives 180, and a full day (1440) wraps to 0.
RestartBoxes RestartBoxesFor(qint32 restart, bool interactive) {
    RestartPlan plan = RestartPlan::Unpack(restart);
    if (restart == 0) {
        plan.hours = 24;
        plan.timeOfDay = 3.0 / 24.0;
    }
    RestartBoxes boxes;
    boxes.afterHours = (plan.flags & RestartPlan::kAfterHours) != 0;
    boxes.hours = plan.hours;
    boxes.daily = (plan.flags & RestartPlan::kDaily) != 0;
    boxes.minuteOfDay = static_cast<int>(std::lround(plan.timeOfDay * 1440.0)) % 1440;
    boxes.onlyWhenStudioPlays = StudioPlaysBoxApplies(boxes, interactive) &&
                                (plan.flags & RestartPlan::kOnlyWhenStudioPlays) != 0;
    return boxes;
}

// Hours and time of day are stored only when their box is ticked, so unticked boxes pack as 0. The
// studio flag is dropped when it does not apply, and no ticked box gives 0, meaning no restart.
qint32 PackRestartBoxes(const RestartBoxes& boxes, bool interactive) {
    RestartPlan plan;
    if (boxes.onlyWhenStudioPlays && StudioPlaysBoxApplies(boxes, interactive)) {
        plan.flags |= RestartPlan::kOnlyWhenStudioPlays;
    }
    if (boxes.afterHours) {
        plan.flags |= RestartPlan::kAfterHours;
        plan.hours = static_cast<std::uint8_t>(boxes.hours);
    }
    if (boxes.daily) {
        plan.flags |= RestartPlan::kDaily;
        plan.timeOfDay = boxes.minuteOfDay / 1440.0;
    }
    return plan.Pack();
}

// StrictMode refuses addresses that lenient parsing would repair. Only http and https schemes with
// a non-empty host pass, so mailto, ftp and host-less addresses fail.
bool IsAlertUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// The autostart state is read from disk once, here, and is written only by apply.
SettingsEditor::SettingsEditor(Configuration& config, QStringList deviceNames,
                               SettingsPlaces places)
    : m_config(config),
      m_deviceNames(std::move(deviceNames)),
      m_places(std::move(places)),
      m_settings(config.settings),
      m_autostart(IsAutostartOn(m_places.executablePath, m_places.autostart)),
      m_pluginPath(config.pluginPath),
      m_pluginFiles(config.pluginFiles),
      m_channels(config.channels) {}

// Device names match case-insensitively, and the first match wins. A device that is no longer
// listed gives -1.
int SettingsEditor::deviceIndex() const {
    for (int i = 0; i < m_deviceNames.size(); ++i) {
        if (m_deviceNames[i].compare(m_settings.Device, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

// The row may equal the channel count: that is the empty row past the end, where saveChannel adds
// a channel.
void SettingsEditor::selectRow(int row) {
    m_row = std::clamp(row, 0, static_cast<int>(m_channels.size()));
}

ChannelSettings SettingsEditor::selectedChannel() const {
    return m_row < m_channels.size() ? *m_channels[m_row] : ChannelSettings();
}

bool SettingsEditor::canMoveUp() const {
    return m_row > 0 && m_row < m_channels.size();
}

bool SettingsEditor::canMoveDown() const {
    // Neither the last channel nor the empty row can move down. With no channels the bound is -1.
    return m_row < m_channels.size() - 1;
}

bool SettingsEditor::canRemove() const {
    // A channel with an empty URL cannot be removed through this check, though removeChannel
    // itself does not test the URL.
    return m_row < m_channels.size() && !m_channels[m_row]->URL.isEmpty();
}

// An existing entry is changed in place through the shared pointer, so the configuration holds the
// edit before apply. On the empty row a new entry is appended, and the row then indexes it.
void SettingsEditor::saveChannel(const ChannelSettings& edited) {
    std::shared_ptr<ChannelSettings> entry;
    if (m_row < m_channels.size()) {
        entry = m_channels[m_row];
    } else {
        entry = std::make_shared<ChannelSettings>();
        m_channels.append(entry);
    }
    entry->Always = edited.Always;
    entry->URL = CutUtf8(edited.URL, kLongTextBytes);
    entry->Amp = edited.Amp;
    entry->Restart = edited.Restart;
}

bool SettingsEditor::removeChannel() {
    if (m_channels.isEmpty() || m_row >= m_channels.size()) {
        return false;
    }
    m_channels.removeAt(m_row);
    return true;
}

bool SettingsEditor::moveUp() {
    if (!canMoveUp()) {
        return false;
    }
    m_channels.swapItemsAt(m_row, m_row - 1);
    --m_row;
    return true;
}

bool SettingsEditor::moveDown() {
    if (!canMoveDown()) {
        return false;
    }
    m_channels.swapItemsAt(m_row, m_row + 1);
    ++m_row;
    return true;
}

bool SettingsEditor::addPlugin(const QString& name) {
    // Duplicates are refused case-insensitively.
    if (m_pluginFiles.contains(name, Qt::CaseInsensitive)) {
        return false;
    }
    m_pluginFiles.append(name);
    return true;
}

bool SettingsEditor::removePlugin(int index) {
    if (index < 0 || index >= m_pluginFiles.size()) {
        return false;
    }
    m_pluginFiles.removeAt(index);
    return true;
}

// Returns the key of the first check that fails, in this order, or an empty string when all pass.
QString SettingsEditor::refusal() const {
    if (m_channels.isEmpty()) {
        return QStringLiteral("Define1URL");
    }
    // Interactive mode (bit value 2) needs a PID of at least 1.
    if ((m_settings.SourceMode & 2) != 0 && m_settings.PID < 1) {
        return QStringLiteral("DefPID");
    }
    if (deviceIndex() < 0) {
        return QStringLiteral("SelectDevice");
    }
    if (!SampleRateForIndex(m_settings.Bitrate)) {
        return QStringLiteral("SelectBitrate");
    }
    // Refused rather than cut: a cut address would post somewhere else.
    const QString alertUrl = m_settings.AlertURL.trimmed();
    if (!alertUrl.isEmpty() &&
        (!IsAlertUrl(alertUrl) || alertUrl.toUtf8().size() > kLongTextBytes)) {
        return QStringLiteral("AlertURL");
    }
    return QString();
}

// On a refusal nothing is written back. Otherwise texts are trimmed, then cut, then the restore
// flag is cleared where it does not apply, before the configuration takes the working state.
SettingsApplied SettingsEditor::apply() {
    SettingsApplied applied;
    applied.refusal = refusal();
    if (!applied.refusal.isEmpty()) {
        return applied;
    }
    PlayerSettings& s = m_settings;
    // The file keeps no blanks at a text's ends, a secret's neither: trimmed
    // here, the signing key in memory is the one the next start reads.
    for (QString* text : {&s.RunOnChange, &s.RunOnRestore, &s.TLSCAFile, &s.HTTPHosts, &s.AlertURL,
                          &s.AlertSecret}) {
        *text = text->trimmed();
    }
    LimitTexts(s);
    // These two are outside LimitTexts, so they are cut here. AlertURL is not cut, but refusal has
    // already held it to the long limit after trimming.
    s.HTTPHosts = CutUtf8(s.HTTPHosts, kShortTextBytes);
    s.AlertSecret = CutUtf8(s.AlertSecret, kShortTextBytes);
    if (!RestoreBlockApplies((s.SourceMode & 2) != 0, s.SwitchMode == 0)) {
        s.RestoreMode = false;
    }
    // No box edits the listening address: it stays what the file gave.
    s.HTTPAddress = m_config.settings.HTTPAddress;
    m_pluginPath = CutUtf8(m_pluginPath, kLongTextBytes);
    m_config.settings = s;
    m_config.channels = m_channels;
    m_config.pluginPath = m_pluginPath;
    m_config.pluginFiles = m_pluginFiles;
    // The rest applies all the same; the station learns the entry failed.
    applied.autostart = SetAutostart(m_places.executablePath, m_autostart, m_places.autostart);
    return applied;
}

// Writes the configuration, not the working fields, so edits not yet applied are not saved.
// Changes already made to shared channel entries are saved.
ConfigResult SettingsEditor::save() {
    return SaveSettings(m_config, m_places.iniPath);
}

}  // namespace qvm
