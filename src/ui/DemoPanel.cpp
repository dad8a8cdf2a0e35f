/*
 * Gives the operator switches and buttons that act on the simulated device, and labels that show
 * its state. Control runs one way: a click calls the device, and refresh() reads everything back
 * from it, so the panel holds no copy of the state that could drift. The device reports its own
 * changes through onChange, which the panel takes over in its constructor and gives up in its
 * destructor. The device must therefore outlive the panel, and only one panel at a time can listen
 * to it.
 */
#include "ui/DemoPanel.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Glyphs.h"
#include "ui/UiStyle.h"

namespace vk47 {

namespace {

// Returns the widget with its own type, so that a control can be created, named and assigned in
// one expression. Both texts are read as Latin-1.
template <class W>
W* Name(W* w, const char* name, const char* hint)
{
    w->setObjectName(QString::fromLatin1(name));
    w->setToolTip(QString::fromLatin1(hint));
    return w;
}

// A path as the user knows it: in the home folder with ~ on Unix.
QString Shown(const QString& path)
{
#ifndef Q_OS_WIN
    // The slash keeps a sibling folder from matching: with the home /home/op, the path
    // /home/op/demo becomes ~/demo, but /home/operator/demo stays whole.
    const QString home = QDir::homePath() + QLatin1Char('/');
    if (path.startsWith(home)) {
        return QStringLiteral("~/") + path.mid(home.size());
    }
#endif
    return QDir::toNativeSeparators(path);
}

}  // namespace

// imagePath_ holds the shortened path, which is fit for display only and not for opening the file.
DemoPanel::DemoPanel(sim::DemoDevice& device, const QString& imagePath, QWidget* parent)
    : QWidget(parent, Qt::Tool | kFixedDialogFrame), device_(device), imagePath_(Shown(imagePath))
{
    setObjectName(QStringLiteral("demoPanel"));
    setWindowTitle(QStringLiteral("Demo device"));
    setWindowIcon(AppIcon());
    setFont(UiFont(13));

    auto* heading = new QLabel(QStringLiteral("<b>Simulated programming device</b><br>on the port DEMO"), this);
    encoderState_ = new QLabel(this);
    encoderState_->setObjectName(QStringLiteral("encoderState"));
    attachedSwitch_ = Name(new QCheckBox(QStringLiteral("Encoder attached"), this), "attachedSwitch",
                           "Plug the encoder in or pull it out: without it the device reads FF bytes");
    swapButton_ = Name(new QPushButton(QStringLiteral("Swap in another encoder"), this), "swapButton",
                       "Pull the encoder out and plug in another one, with its own serial number and settings, "
                       "a second later");
    silentSwitch_ = Name(new QCheckBox(QStringLiteral("Device silent"), this), "silentSwitch",
                         "The programming device stops answering, as an adapter that is unplugged");
    refuseSwitch_ = Name(new QCheckBox(QStringLiteral("Refuse page writes"), this), "refuseSwitch",
                         "The device answers every page write with 0: PROG and the tag editor fail");
    loseAckButton_ = Name(new QPushButton(QStringLiteral("Lose the next acknowledgement"), this), "loseAckButton",
                          "The next page is stored, but its acknowledgement never arrives");
    glitchButton_ = Name(new QPushButton(QStringLiteral("Glitch the next read"), this), "glitchButton",
                         "One bit of the configuration's first byte reads wrong, once");
    pending_ = new QLabel(this);
    pending_->setObjectName(QStringLiteral("pendingFaults"));
    storeState_ = new QLabel(this);
    storeState_->setObjectName(QStringLiteral("storeState"));
    storeState_->setWordWrap(true);
    storeState_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    storeState_->setToolTip(QStringLiteral("Delete the file to start again from the default encoder"));
    QFont small = UiFont(11);
    storeState_->setFont(small);
    pending_->setFont(small);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(encoderState_);
    layout->addSpacing(4);
    for (QWidget* w : std::initializer_list<QWidget*>{attachedSwitch_, swapButton_, silentSwitch_, refuseSwitch_,
                                                      loseAckButton_, glitchButton_}) {
        layout->addWidget(w);
    }
    layout->addWidget(pending_);
    layout->addWidget(storeState_);
    // The window follows its layout's size hint, so it grows and shrinks as the pending line comes
    // and goes, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The switches use clicked, which setChecked does not emit. With toggled, the setChecked calls
    // in refresh() would send the state back to the device as if the operator had changed it.
    connect(attachedSwitch_, &QCheckBox::clicked, this, [this](bool on) { device_.setAttached(on); });
    connect(swapButton_, &QPushButton::clicked, this, [this] { device_.swapEncoder(); });
    connect(silentSwitch_, &QCheckBox::clicked, this, [this](bool on) { device_.setSilent(on); });
    connect(refuseSwitch_, &QCheckBox::clicked, this, [this](bool on) { device_.setRefusingPages(on); });
    // The explicit refresh shows the armed fault at once, without relying on the device to report
    // it through onChange.
    connect(loseAckButton_, &QPushButton::clicked, this, [this] {
        device_.loseAcknowledgement();
        refresh();
    });
    connect(glitchButton_, &QPushButton::clicked, this, [this] {
        device_.glitchRead();
        refresh();
    });
    // Set only now that every widget refresh() touches exists. The direct call after it shows the
    // state the device already has.
    device_.onChange = [this] { refresh(); };
    refresh();
}

DemoPanel::~DemoPanel()
{
    // The callback captures this panel; left in place, the next change of the device would call
    // into a destroyed object.
    device_.onChange = nullptr;
}

void DemoPanel::refresh()
{
    QString encoder;
    if (device_.attached()) {
        const QString serial = QString::fromStdString(device_.serialNumber());
        // An encoder can be attached without a serial number to show, and then the text leaves it
        // out.
        encoder = serial.isEmpty() ? QStringLiteral("An encoder is attached")
                                   : QStringLiteral("Encoder %1 is attached").arg(serial);
    } else {
        // With no encoder attached, this tells the gap in the middle of a swap from an encoder
        // that was simply pulled out.
        encoder = device_.encoderComing() ? QStringLiteral("Another encoder is being plugged in...")
                                          : QStringLiteral("No encoder is attached");
    }
    encoderState_->setText(encoder);
    // The boxes are set from the device and not just by clicks, as a swap also detaches the
    // encoder for a while.
    attachedSwitch_->setChecked(device_.attached());
    silentSwitch_->setChecked(device_.silent());
    refuseSwitch_->setChecked(device_.refusingPages());

    // Both faults can wait at the same time; the line then reads "Armed: the next acknowledgement
    // is lost; the next read is glitched". With none armed it is hidden and takes no room.
    QStringList armed;
    if (device_.acknowledgementToLose()) armed << QStringLiteral("the next acknowledgement is lost");
    if (device_.readToGlitch()) armed << QStringLiteral("the next read is glitched");
    pending_->setText(armed.isEmpty() ? QString() : QStringLiteral("Armed: ") + armed.join(QStringLiteral("; ")));
    pending_->setVisible(!armed.isEmpty());

    const std::string& error = device_.storeError();
    // A storage error takes the place of the path, so the panel does not claim that the memory is
    // kept when it could not be.
    storeState_->setText(error.empty() ? QStringLiteral("EEPROM kept in %1").arg(imagePath_)
                                       : QString::fromStdString(error));
}

}  // namespace vk47
