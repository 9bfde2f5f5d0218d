/*
 * Builds the controls of the settings dialog's four pages. Each build creates its widgets as
 * children of the given page, lays them out in grid, form and box layouts, sets an object name on
 * each, and stores the pointers in the page struct's fields. Helpers in the anonymous namespace
 * create named labels, spin boxes and sliders with their ranges, and place a slider beside a value
 * label sized by the font metrics. Apart from linking three main-page sliders and a double-click
 * reset on the amplifier slider, no control behaviour is wired here. Once the sliders are linked,
 * their labels follow every change; showValues redraws labels whose sliders were set while signals
 * were blocked.
 */
#include "ui/SettingsPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/PathEdit.h"
#include "ui/WindowTranslation.h"

namespace qvm {
namespace {

// The label is created with its parent and given an object name, so the language files and tests
// can find it by that name.
QLabel* NamedLabel(const char* name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Returns the same pointer with its own type, so a widget can be created, named and assigned in
// one expression; W can be any QObject subclass.
template <typename W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A named QSpinBox limited to [low, high]; values set outside that range are clamped by QSpinBox.
QSpinBox* IntBox(const char* name, int low, int high, QWidget* parent) {
    auto* box = Named(new QSpinBox(parent), name);
    box->setRange(low, high);
    return box;
}

// Fixed at one decimal; `step` is what one arrow press adds, e.g. 0.5 for ETimedOut moves 1.0 to
// 1.5.
QDoubleSpinBox* RealBox(const char* name, double low, double high, double step, QWidget* parent) {
    auto* box = Named(new QDoubleSpinBox(parent), name);
    box->setDecimals(1);
    box->setRange(low, high);
    box->setSingleStep(step);
    return box;
}

// The single and page steps are both `step`, so the arrow keys and a click on the groove move the
// same amount, e.g. 5 for the volume and the buffer.
QSlider* Slider(const char* name, int low, int high, int step, QWidget* parent) {
    auto* slider = Named(new QSlider(Qt::Horizontal, parent), name);
    slider->setRange(low, high);
    slider->setSingleStep(step);
    slider->setPageStep(step);
    return slider;
}

// A slider with its value beside it, the label as wide as the widest value.
QHBoxLayout* WithValue(QSlider* slider, QLabel* value, const QFontMetrics& metrics,
                       const QString& widest) {
    // The minimum width comes from a sample of the widest text, so the label does not change width
    // as the value changes; the slider's stretch of 1 gives it the rest of the row.
    value->setMinimumWidth(metrics.horizontalAdvance(widest));
    auto* row = new QHBoxLayout;
    row->addWidget(slider, 1);
    row->addWidget(value);
    return row;
}

// Slider whose double-click puts it back to 0 (the amplifier).
class ZeroingSlider final : public QSlider {
  public:
    using QSlider::QSlider;

  protected:
    // Setting the value emits valueChanged, so a label that follows this slider updates too; the
    // event is not passed on to QSlider.
    void mouseDoubleClickEvent(QMouseEvent*) override { setValue(0); }
};

QString VolumeText(int value) {
    return QString::number(value) + QLatin1Char('%');
}

// The slider counts tenths of a second; %5.1f pads to five characters, e.g. 125 gives " 12.5" and
// 600 gives " 60.0".
QString BufferText(int tenths) {
    return QString::asprintf("%5.1f", tenths / 10.0);
}

// For example, -42 gives "-42dB", the same text as the sample that sizes LSilence.
QString SilenceText(int level) {
    return QString::number(level) + QStringLiteral("dB");
}

// The label shows the slider's value through `text`, from every change on.
void Follow(QSlider* slider, QLabel* label, QString (*text)(int)) {
    // The label is the connection's context, so the connection ends when the label is destroyed.
    // Only changes emitted after this call reach the label, and no text is set here, which is why
    // showValues exists.
    QObject::connect(slider, &QSlider::valueChanged, label,
                     [label, text](int v) { label->setText(text(v)); });
}

}  // namespace

// Two columns on one grid row. The left column holds the general options, the work mode and the
// device group. The right column holds the silence and connection group and takes the extra width.
void SettingsMainPage::build(QWidget* page, const QFontMetrics& metrics) {
    auto* grid = new QGridLayout(page);
    // Left column: general options, work mode, device.
    auto* left = new QVBoxLayout;
    auto* general = new QFormLayout;
    CBLanguage = Named(new QComboBox(page), "CBLanguage");
    general->addRow(NamedLabel("LabLanguage", QStringLiteral("Language"), page), CBLanguage);
    left->addLayout(general);
    CBHide = Named(new QCheckBox(QStringLiteral("Hide to tray"), page), "CBHide");
    CBAutoStart = Named(new QCheckBox(QStringLiteral("Autostart with the desktop session"), page),
                        "CBAutoStart");
    CBLog = Named(new QCheckBox(QStringLiteral("Enable log files"), page), "CBLog");
    left->addWidget(CBHide);
    left->addWidget(CBAutoStart);
    left->addWidget(CBLog);

    auto* mode = Named(new QGroupBox(QStringLiteral("Work mode"), page), "GBWorkMode");
    auto* modeLayout = new QGridLayout(mode);
    CBIMode = Named(new QCheckBox(QStringLiteral("Interactive mode. PID"), mode), "CBIMode");
    // The PID box accepts 0 to 32767.
    EPID = IntBox("EPID", 0, 32767, mode);
    CBAMode = Named(new QCheckBox(QStringLiteral("Autoplay 1st channel "), mode), "CBAMode");
    modeLayout->addWidget(CBIMode, 0, 0);
    modeLayout->addWidget(EPID, 0, 1);
    modeLayout->addWidget(CBAMode, 1, 0, 1, 2);
    left->addWidget(mode);

    auto* device = Named(new QGroupBox(QStringLiteral("Play device"), page), "GBPlayDevice");
    auto* deviceLayout = new QFormLayout(device);
    CBCard = Named(new QComboBox(device), "CBCard");
    // Keeps the device combo at least 24 characters wide, however short its entries are.
    CBCard->setMinimumContentsLength(24);
    CBBitrate = Named(new QComboBox(device), "CBBitrate");
    ECardWait = IntBox("ECardWait", 5, 180, device);
    // A row with a single widget spans both form columns, so the device combo has no label.
    deviceLayout->addRow(CBCard);
    deviceLayout->addRow(NamedLabel("LabBitrate", QStringLiteral("Sample rate"), device),
                         CBBitrate);
    deviceLayout->addRow(NamedLabel("LabCardWait", QStringLiteral("Wait device"), device),
                         ECardWait);
    // The slider counts tenths of a second: 5 to 600 is 0.5 to 60.0 seconds, in steps of 0.5.
    sBufferSize = Slider("sBufferSize", 5, 600, 5, device);
    LabBufferSize = Named(new QLabel(device), "LabBufferSize");
    deviceLayout->addRow(NamedLabel("LabBuffer", QStringLiteral("Buffer size (sec)"), device),
                         WithValue(sBufferSize, LabBufferSize, metrics, QStringLiteral("000.0 ")));
    SVolume = Slider("SVolume", 0, 100, 5, device);
    sLabVolume = Named(new QLabel(device), "sLabVolume");
    deviceLayout->addRow(NamedLabel("LabVolume", QStringLiteral("Volume"), device),
                         WithValue(SVolume, sLabVolume, metrics, QStringLiteral("100% ")));
    EFadeOut = RealBox("EFadeOut", 0, 10, 1, device);
    EFadeIn = RealBox("EFadeIn", 0, 10, 1, device);
    deviceLayout->addRow(NamedLabel("LabFadeOut", QStringLiteral("Main fade out (sec)"), device),
                         EFadeOut);
    deviceLayout->addRow(NamedLabel("LabFadeIn", QStringLiteral("Main fade in (sec)"), device),
                         EFadeIn);
    // Like LabRunOnRestore, this label is kept in a field, unlike the other labels built here.
    LabDelaySend = NamedLabel("LabDelaySend", QStringLiteral("Delay send (ms)"), device);
    EDelaySend = IntBox("EDelaySend", 0, 2000, device);
    deviceLayout->addRow(LabDelaySend, EDelaySend);
    left->addWidget(device);
    // The stretch holds the groups at the top of the left column when the right column is taller.
    left->addStretch();
    grid->addLayout(left, 0, 0);

    // Right column: silence, switching times, programs to run.
    auto* silence =
        Named(new QGroupBox(QStringLiteral("Silence and connection settings"), page), "GBSilence");
    auto* form = new QFormLayout(silence);
    // The silence level runs from -42 dB to -3 dB in 1 dB steps.
    SSilence = Slider("SSilence", -42, -3, 1, silence);
    LSilence = Named(new QLabel(silence), "LSilence");
    form->addRow(NamedLabel("LabSilence", QStringLiteral("Silence level (dB)"), silence),
                 WithValue(SSilence, LSilence, metrics, QStringLiteral("-42dB ")));
    // The silence time may be 0, while the restore, break and connection times start at 1.
    ESilenceTime = IntBox("ESilenceTime", 0, 60, silence);
    ERestoreTime = IntBox("ERestoreTime", 1, 60, silence);
    EBreakTime = IntBox("EBreakTime", 1, 30, silence);
    EConnectTime = IntBox("EConnectTime", 1, 60, silence);
    form->addRow(NamedLabel("LabSilenceTime", QStringLiteral("Silence time (sec)"), silence),
                 ESilenceTime);
    form->addRow(NamedLabel("LabRestoreTime", QStringLiteral("Restore time (sec)"), silence),
                 ERestoreTime);
    form->addRow(NamedLabel("LabBreakTime", QStringLiteral("Break time (sec)"), silence),
                 EBreakTime);
    form->addRow(NamedLabel("LabConnectTime", QStringLiteral("Connection time (sec)"), silence),
                 EConnectTime);
    ECFadeOut = RealBox("ECFadeOut", 0, 10, 1, silence);
    ECFadeIn = RealBox("ECFadeIn", 0, 10, 1, silence);
    form->addRow(NamedLabel("LabCFadeOut", QStringLiteral("Channel fade out (sec)"), silence),
                 ECFadeOut);
    form->addRow(NamedLabel("LabCFadeIn", QStringLiteral("Channel fade in (sec)"), silence),
                 ECFadeIn);
    FERunOnChange = Named(new PathEdit(PathEdit::Kind::File, silence), "FERunOnChange");
    form->addRow(NamedLabel("LabRunOnChange", QStringLiteral("Run on change channel"), silence),
                 FERunOnChange);
    LabRunOnRestore =
        NamedLabel("LabRunOnRestore", QStringLiteral("Run on restore channel"), silence);
    FERunOnRestore = Named(new PathEdit(PathEdit::Kind::File, silence), "FERunOnRestore");
    form->addRow(LabRunOnRestore, FERunOnRestore);
    // The timeout runs from 1 to 60 in steps of 0.5.
    ETimedOut = RealBox("ETimedOut", 1, 60, 0.5, silence);
    form->addRow(NamedLabel("LabTimedOut", QStringLiteral("Connection timed out"), silence),
                 ETimedOut);
    FETLSCAFile = Named(new PathEdit(PathEdit::Kind::File, silence), "FETLSCAFile");
    FETLSCAFile->setToolTip(QStringLiteral(
        "Certificate authorities (PEM) of the station's own https stream servers,\r\ntrusted "
        "besides the system's"));
    form->addRow(NamedLabel("LabTLSCAFile", QStringLiteral("Trusted certificates"), silence),
                 FETLSCAFile);
    // AlignTop keeps the group at the top of its cell, and stretch 1 on column 1 gives the right
    // column any extra width.
    grid->addWidget(silence, 0, 1, Qt::AlignTop);
    grid->setColumnStretch(1, 1);

    // Linked at the end, once every slider and label exists. Values set before this point do not
    // reach the labels until showValues runs.
    Follow(SVolume, sLabVolume, VolumeText);
    Follow(sBufferSize, LabBufferSize, BufferText);
    Follow(SSilence, LSilence, SilenceText);
}

// Uses the same text functions as Follow, so a label reads the same whether it was set here or by
// the slider's signal.
void SettingsMainPage::showValues() {
    sLabVolume->setText(VolumeText(SVolume->value()));
    LabBufferSize->setText(BufferText(sBufferSize->value()));
    LSilence->setText(SilenceText(SSilence->value()));
}

// Stores the page in `widget`, then stacks the channel grid, the channel editor, and a lower row:
// restart group, buttons, switching group. The dead-side box sits below that row.
void SettingsStreamsPage::build(QWidget* page, const QFontMetrics& metrics) {
    widget = page;
    auto* layout = new QVBoxLayout(page);
    // Starts with no rows and four columns: number, URL, play and amp.
    SGChannels = Named(new QTableWidget(0, 4, page), "SGChannels");
    SGChannels->setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("URL"),
                                           QStringLiteral("Play"), QStringLiteral("Amp")});
    SGChannels->verticalHeader()->hide();
    SGChannels->setSelectionBehavior(QAbstractItemView::SelectRows);
    SGChannels->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells cannot be edited in place, and only one whole row can be selected at a time.
    SGChannels->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SGChannels->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Every column fits its contents except the URL column. That column takes the remaining width,
    // because this call overrides the previous one for section 1.
    SGChannels->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(SGChannels, 1);

    auto* editor = new QGridLayout;
    EURL = Named(new QLineEdit(page), "EURL");
    editor->addWidget(NamedLabel("LabURL", QStringLiteral("URL of stream (http://...)"), page), 0,
                      0);
    editor->addWidget(EURL, 0, 1, 1, 3);
    CBPlayAlways =
        Named(new QCheckBox(QStringLiteral("A stream plays always"), page), "CBPlayAlways");
    editor->addWidget(CBPlayAlways, 1, 1, 1, 3);
    SAmplifier = Named(new ZeroingSlider(Qt::Horizontal, page), "SAmplifier");
    // The amplifier counts tenths of a dB, so -200 to 200 is -20.0 to +20.0 Db. A page step of 10
    // moves it 1.0 Db, and the label is sized for "+20.0 Db ".
    SAmplifier->setRange(-200, 200);
    SAmplifier->setPageStep(10);
    LabAmplifier = Named(new QLabel(page), "LabAmplifier");
    LabAmplifier->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("+20.0 Db ")));
    editor->addWidget(NamedLabel("LabAmp", QStringLiteral("Amplifier"), page), 2, 0);
    editor->addWidget(SAmplifier, 2, 1, 1, 2);
    editor->addWidget(LabAmplifier, 2, 3);
    editor->setColumnStretch(1, 1);
    layout->addLayout(editor);

    auto* lower = new QHBoxLayout;
    auto* restart = Named(new QGroupBox(QStringLiteral("To restart a stream"), page), "GBRestart");
    auto* restartLayout = new QGridLayout(restart);
    CBRDaily = Named(new QCheckBox(QStringLiteral("Daily in (time)"), restart), "CBRDaily");
    ERDaily = Named(new QTimeEdit(restart), "ERDaily");
    CBRLong =
        Named(new QCheckBox(QStringLiteral("Stream longer what (hours)"), restart), "CBRLong");
    // The long-stream restart threshold runs from 1 to 255 hours.
    ERLong = IntBox("ERLong", 1, 255, restart);
    CBRPlays = Named(new QCheckBox(QStringLiteral("To restart only when Studio plays"), restart),
                     "CBRPlays");
    restartLayout->addWidget(CBRDaily, 0, 0);
    restartLayout->addWidget(ERDaily, 0, 1);
    restartLayout->addWidget(CBRLong, 1, 0);
    restartLayout->addWidget(ERLong, 1, 1);
    restartLayout->addWidget(CBRPlays, 2, 0, 1, 2);
    restartLayout->setRowStretch(3, 1);
    lower->addWidget(restart);

    auto* buttons = new QVBoxLayout;
    SaveChannel = Named(new QPushButton(QStringLiteral("Save channel"), page), "SaveChannel");
    SBUpCh = Named(new QPushButton(QStringLiteral("Up"), page), "SBUpCh");
    SBUpCh->setToolTip(QStringLiteral("Up channel"));
    SBDownCh = Named(new QPushButton(QStringLiteral("Down"), page), "SBDownCh");
    SBDownCh->setToolTip(QStringLiteral("Down channel"));
    SBRemoveCh = Named(new QPushButton(QStringLiteral("Remove"), page), "SBRemoveCh");
    SBRemoveCh->setToolTip(QStringLiteral("Remove channel"));
    // With auto-default off, these buttons do not become the dialog's default when they have
    // focus, so Enter elsewhere does not press them.
    for (QPushButton* b : {SaveChannel, SBUpCh, SBDownCh, SBRemoveCh}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    lower->addLayout(buttons);

    PanSwitchMode = Named(new QGroupBox(QStringLiteral("Switching mode"), page), "PanSwitchMode");
    auto* switching = new QVBoxLayout(PanSwitchMode);
    // The two radio buttons are added in this order and have no object names of their own.
    RGSwitch = Named(new RadioGroup(PanSwitchMode), "RGSwitch");
    auto* rgLayout = new QVBoxLayout(RGSwitch);
    for (const char* text : {"Play in subordination", "Switch in cycle mode"}) {
        rgLayout->addWidget(new QRadioButton(QLatin1String(text), RGSwitch));
    }
    switching->addWidget(RGSwitch);
    CBSBySilence =
        Named(new QCheckBox(QStringLiteral("Switch by silence"), PanSwitchMode), "CBSBySilence");
    CBSByBreak =
        Named(new QCheckBox(QStringLiteral("Switch by break"), PanSwitchMode), "CBSByBreak");
    CBSByDeadSide = Named(new QCheckBox(QStringLiteral("Switch on a dead side"), PanSwitchMode),
                          "CBSByDeadSide");
    CBRestoreBlock =
        Named(new QCheckBox(QStringLiteral("To restore only when Studio plays"), PanSwitchMode),
              "CBRestoreBlock");
    switching->addWidget(CBSBySilence);
    switching->addWidget(CBSByBreak);
    switching->addWidget(CBSByDeadSide);
    switching->addWidget(CBRestoreBlock);
    switching->addStretch();
    lower->addWidget(PanSwitchMode, 1);
    layout->addLayout(lower);
    // Outside the switching group: a single channel is worth watching too.
    CBDeadSide =
        Named(new QCheckBox(QStringLiteral("Report a dead stereo side"), page), "CBDeadSide");
    CBDeadSide->setToolTip(QStringLiteral(
        "One side of a stereo stream below the silence level for the silence time\r\nwhile the "
        "other plays: shown on the channel page and written to the log"));
    layout->addWidget(CBDeadSide);
}

// The found list and the in-use list sit side by side with equal stretch. The add and remove
// arrows sit between them, centred vertically by a stretch on each side.
void SettingsPluginsPage::build(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    auto* path = new QFormLayout;
    DEPlugins = Named(new PathEdit(PathEdit::Kind::Folder, page), "DEPlugins");
    path->addRow(NamedLabel("LabPlugins", QStringLiteral("Path to plugins"), page), DEPlugins);
    layout->addLayout(path);
    auto* lists = new QHBoxLayout;
    LBPlugin = Named(new QListWidget(page), "LBPlugin");
    lists->addWidget(LBPlugin, 1);
    auto* arrows = new QVBoxLayout;
    SBFilterAdd = Named(new QToolButton(page), "SBFilterAdd");
    // The icons come from the page's style, so they match the platform theme instead of shipping
    // images.
    SBFilterAdd->setIcon(page->style()->standardIcon(QStyle::SP_ArrowRight));
    SBFilterAdd->setToolTip(QStringLiteral("Add"));
    SBFilterDel = Named(new QToolButton(page), "SBFilterDel");
    SBFilterDel->setIcon(page->style()->standardIcon(QStyle::SP_ArrowLeft));
    SBFilterDel->setToolTip(QStringLiteral("Remove"));
    arrows->addStretch();
    arrows->addWidget(SBFilterAdd);
    arrows->addWidget(SBFilterDel);
    arrows->addStretch();
    lists->addLayout(arrows);
    auto* inUse = Named(new QGroupBox(QStringLiteral("In use"), page), "GBInUse");
    auto* inUseLayout = new QVBoxLayout(inUse);
    LBUsePlugin = Named(new QListWidget(inUse), "LBUsePlugin");
    inUseLayout->addWidget(LBUsePlugin);
    lists->addWidget(inUse, 1);
    layout->addLayout(lists, 1);
}

// Builds a single form: the port, user, password, refresh and host names, then the alert webhook
// and its secret. A stretch holds the form at the top of the page.
void SettingsHttpPage::build(QWidget* page) {
    auto* outer = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    // The whole 16-bit port range is accepted; as the tooltip says, 0 means disabled.
    EHTTPPort = IntBox("EHTTPPort", 0, 65535, page);
    EHTTPPort->setToolTip(QStringLiteral(
        "0 - Disable, 8090 - Recommended\r\nAt Change of value program restart is required"));
    EHTTPUser = Named(new QLineEdit(page), "EHTTPUser");
    EHTTPPass = Named(new QLineEdit(page), "EHTTPPass");
    // The password is masked as it is typed; only the display changes, and text() still returns
    // the password.
    EHTTPPass->setEchoMode(QLineEdit::Password);
    // The refresh accepts 0 to 600.
    EHTTPRefresh = IntBox("EHTTPRefresh", 0, 600, page);
    EHTTPHosts = Named(new QLineEdit(page), "EHTTPHosts");
    EHTTPHosts->setToolTip(QStringLiteral(
        "Names the page is reached by besides this machine's own (a reverse proxy's),\r\n"
        "separated by commas; needed without a user name and password"));
    form->addRow(NamedLabel("LabHTTPPort", QStringLiteral("Port"), page), EHTTPPort);
    form->addRow(NamedLabel("LabHTTPUser", QStringLiteral("Username"), page), EHTTPUser);
    form->addRow(NamedLabel("LabHTTPPass", QStringLiteral("Password"), page), EHTTPPass);
    form->addRow(NamedLabel("LabHTTPRefresh", QStringLiteral("Refresh"), page), EHTTPRefresh);
    form->addRow(NamedLabel("LabHTTPHosts", QStringLiteral("Other server names"), page),
                 EHTTPHosts);
    EAlertURL = Named(new QLineEdit(page), "EAlertURL");
    EAlertURL->setToolTip(QStringLiteral(
        "An http:// or https:// address the player posts a JSON message to when the air\r\n"
        "is in trouble (a substitute on air, no substitute, a channel error, the sound device);\r\n"
        "empty: no alerts"));
    EAlertSecret = Named(new QLineEdit(page), "EAlertSecret");
    // The secret is masked like the password.
    EAlertSecret->setEchoMode(QLineEdit::Password);
    EAlertSecret->setToolTip(QStringLiteral(
        "With a secret, each message carries the header X-QVM-Signature: sha256=<HMAC-SHA256\r\n"
        "of the message with this secret>, so that the receiver can tell it is the player's"));
    form->addRow(NamedLabel("LabAlertURL", QStringLiteral("Alert webhook"), page), EAlertURL);
    form->addRow(NamedLabel("LabAlertSecret", QStringLiteral("Alert secret"), page), EAlertSecret);
    outer->addLayout(form);
    outer->addStretch();
}

}  // namespace qvm
