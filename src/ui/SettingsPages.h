#pragma once

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontMetrics;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QTableWidget;
class QTimeEdit;
class QToolButton;
class QWidget;

namespace qvm {

class PathEdit;
class RadioGroup;

// The pages of the settings dialog (TFSettings). Each builds its controls and
// their layout into the page it is given and names every control, for the
// language files and the tests; what the controls do is the dialog's. The
// controls belong to the page widget; these only point at them. `metrics` is
// the dialog's font, which sizes the value labels.

// "Main": language, start-up, work mode, the play device, silence and
// connection times, the programs to run.
struct SettingsMainPage {
    void build(QWidget* page, const QFontMetrics& metrics);
    // The value labels show the sliders' values; they follow the sliders by
    // themselves, and this shows values set while the signals were quiet.
    void showValues();

    QComboBox* CBLanguage = nullptr;
    QCheckBox* CBHide = nullptr;
    QCheckBox* CBAutoStart = nullptr;
    QCheckBox* CBLog = nullptr;
    QCheckBox* CBIMode = nullptr;
    QSpinBox* EPID = nullptr;
    QCheckBox* CBAMode = nullptr;
    QComboBox* CBCard = nullptr;
    QComboBox* CBBitrate = nullptr;
    QSpinBox* ECardWait = nullptr;
    QSlider* sBufferSize = nullptr;
    QLabel* LabBufferSize = nullptr;
    QSlider* SVolume = nullptr;
    QLabel* sLabVolume = nullptr;
    QDoubleSpinBox* EFadeOut = nullptr;
    QDoubleSpinBox* EFadeIn = nullptr;
    QLabel* LabDelaySend = nullptr;
    QSpinBox* EDelaySend = nullptr;
    QSlider* SSilence = nullptr;
    QLabel* LSilence = nullptr;
    QSpinBox* ESilenceTime = nullptr;
    QSpinBox* ERestoreTime = nullptr;
    QSpinBox* EBreakTime = nullptr;
    QSpinBox* EConnectTime = nullptr;
    QDoubleSpinBox* ECFadeOut = nullptr;
    QDoubleSpinBox* ECFadeIn = nullptr;
    PathEdit* FERunOnChange = nullptr;
    QLabel* LabRunOnRestore = nullptr;
    PathEdit* FERunOnRestore = nullptr;
    PathEdit* FETLSCAFile = nullptr;
    QDoubleSpinBox* ETimedOut = nullptr;
};

// "Streams": the channel grid, the channel editor with its restart plan, the
// buttons that save, move and remove a channel, the switching mode, and
// whether a dead stereo side is reported (and switched on).
struct SettingsStreamsPage {
    void build(QWidget* page, const QFontMetrics& metrics);

    QWidget* widget = nullptr;  // the page itself
    QTableWidget* SGChannels = nullptr;
    QLineEdit* EURL = nullptr;
    QCheckBox* CBPlayAlways = nullptr;
    QSlider* SAmplifier = nullptr;
    QLabel* LabAmplifier = nullptr;
    QCheckBox* CBRDaily = nullptr;
    QTimeEdit* ERDaily = nullptr;
    QCheckBox* CBRLong = nullptr;
    QSpinBox* ERLong = nullptr;
    QCheckBox* CBRPlays = nullptr;
    QPushButton* SaveChannel = nullptr;
    QPushButton* SBUpCh = nullptr;
    QPushButton* SBDownCh = nullptr;
    QPushButton* SBRemoveCh = nullptr;
    QGroupBox* PanSwitchMode = nullptr;
    RadioGroup* RGSwitch = nullptr;
    QCheckBox* CBSBySilence = nullptr;
    QCheckBox* CBSByBreak = nullptr;
    QCheckBox* CBSByDeadSide = nullptr;  // offered while CBDeadSide is checked
    QCheckBox* CBRestoreBlock = nullptr;
    QCheckBox* CBDeadSide = nullptr;
};

// "Plugins": the plug-in folder, the plug-ins found there and those in use.
struct SettingsPluginsPage {
    void build(QWidget* page);

    PathEdit* DEPlugins = nullptr;
    QListWidget* LBPlugin = nullptr;
    QListWidget* LBUsePlugin = nullptr;
    QToolButton* SBFilterAdd = nullptr;
    QToolButton* SBFilterDel = nullptr;
};

// "HTTP Server": the remote control's port, user, password, refresh and the
// other names it answers to; the webhook alerts go to and its secret.
struct SettingsHttpPage {
    void build(QWidget* page);

    QSpinBox* EHTTPPort = nullptr;
    QLineEdit* EHTTPUser = nullptr;
    QLineEdit* EHTTPPass = nullptr;
    QSpinBox* EHTTPRefresh = nullptr;
    QLineEdit* EHTTPHosts = nullptr;
    QLineEdit* EAlertURL = nullptr;
    QLineEdit* EAlertSecret = nullptr;
};

}  // namespace qvm
