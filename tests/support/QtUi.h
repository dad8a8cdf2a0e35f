#pragma once

// Support for tests of the real windows on a virtual line and clock: the
// rig, and the windows' controls found by their object names.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QWidget>

#include "Virtual.h"
#include "ui/DemoPanel.h"
#include "ui/HelpWindow.h"
#include "ui/MainWindow.h"
#include "ui/PortSelectionDialog.h"
#include "ui/StatusLabel.h"
#include "ui/TagEditorDialog.h"

namespace vk47::test {

// The child of that object name; a missing one ends the test program, since
// every test after it would only fail for the same reason.
template <class T = QWidget>
T* Child(const QObject& parent, const char* name)
{
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) {
        std::fprintf(stderr, "no %s named %s in %s\n", T::staticMetaObject.className(), name,
                     qPrintable(parent.objectName()));
        std::abort();
    }
    return child;
}

// The main window's controls.
inline QFrame* Header(const QObject& w) { return Child<QFrame>(w, "header"); }
inline QLabel* Logo(const QObject& w) { return Child<QLabel>(w, "logo"); }
inline QFrame* AccentBar(const QObject& w) { return Child<QFrame>(w, "accentBar"); }
inline QFrame* AccentLine(const QObject& w) { return Child<QFrame>(w, "accentLine"); }
inline QComboBox* ResolutionSelector(const QObject& w) { return Child<QComboBox>(w, "resolutionSelector"); }
inline QComboBox* EdgeSeparationSelector(const QObject& w) { return Child<QComboBox>(w, "edgeSeparationSelector"); }
inline QComboBox* DirectionSelector(const QObject& w) { return Child<QComboBox>(w, "directionSelector"); }
inline QPushButton* ProgramButton(const QObject& w) { return Child<QPushButton>(w, "programButton"); }
inline QPushButton* ReadButton(const QObject& w) { return Child<QPushButton>(w, "readButton"); }
inline QPushButton* PortButton(const QObject& w) { return Child<QPushButton>(w, "portButton"); }
inline QFrame* IdentificationPanel(const QObject& w) { return Child<QFrame>(w, "identificationPanel"); }
inline QLabel* ProductNameValue(const QObject& w) { return Child<QLabel>(w, "productNameValue"); }
inline QLabel* ProductVersionValue(const QObject& w) { return Child<QLabel>(w, "productVersionValue"); }
inline QLabel* SerialNumberValue(const QObject& w) { return Child<QLabel>(w, "serialNumberValue"); }
inline QLabel* ManufactureDateValue(const QObject& w) { return Child<QLabel>(w, "manufactureDateValue"); }
inline QLabel* LastChangedValue(const QObject& w) { return Child<QLabel>(w, "lastChangedValue"); }
inline QStatusBar* StatusBarOf(const QObject& w) { return Child<QStatusBar>(w, "statusBar"); }
inline StatusLabel* ConnectionStatus(const QObject& w) { return Child<StatusLabel>(w, "connectionStatus"); }
inline QTimer* PollTimer(const QObject& w) { return Child<QTimer>(w, "pollTimer"); }
inline PortSelectionDialog* PortDialog(const QObject& w) { return Child<PortSelectionDialog>(w, "portSelectionDialog"); }
inline TagEditorDialog* TagEditor(const QObject& w) { return Child<TagEditorDialog>(w, "tagEditorDialog"); }

// The dialogs' controls (both dialogs have an OK and a cancel button).
inline QGroupBox* PortListBox(const QObject& d) { return Child<QGroupBox>(d, "portList"); }
inline QPushButton* OkButton(const QObject& d) { return Child<QPushButton>(d, "okButton"); }
inline QPushButton* CancelButton(const QObject& d) { return Child<QPushButton>(d, "cancelButton"); }
inline QFrame* FieldsFrame(const QObject& d) { return Child<QFrame>(d, "fieldsFrame"); }
inline QLabel* ProductNameCaption(const QObject& d) { return Child<QLabel>(d, "productNameCaption"); }
inline QLabel* ProductVersionCaption(const QObject& d) { return Child<QLabel>(d, "productVersionCaption"); }
inline QLabel* SerialNumberCaption(const QObject& d) { return Child<QLabel>(d, "serialNumberCaption"); }
inline QLabel* ManufactureDateCaption(const QObject& d) { return Child<QLabel>(d, "manufactureDateCaption"); }
inline QLineEdit* ProductNameField(const QObject& d) { return Child<QLineEdit>(d, "productNameField"); }
inline QLineEdit* ProductVersionField(const QObject& d) { return Child<QLineEdit>(d, "productVersionField"); }
inline QLineEdit* SerialNumberField(const QObject& d) { return Child<QLineEdit>(d, "serialNumberField"); }
inline QLineEdit* ManufactureDateField(const QObject& d) { return Child<QLineEdit>(d, "manufactureDateField"); }

// The demo panel's controls, and the help window's.
inline DemoPanel* DemoPanelOf(const QObject& w) { return Child<DemoPanel>(w, "demoPanel"); }
inline QLabel* EncoderState(const QObject& p) { return Child<QLabel>(p, "encoderState"); }
inline QCheckBox* AttachedSwitch(const QObject& p) { return Child<QCheckBox>(p, "attachedSwitch"); }
inline QPushButton* SwapButton(const QObject& p) { return Child<QPushButton>(p, "swapButton"); }
inline QCheckBox* SilentSwitch(const QObject& p) { return Child<QCheckBox>(p, "silentSwitch"); }
inline QCheckBox* RefuseSwitch(const QObject& p) { return Child<QCheckBox>(p, "refuseSwitch"); }
inline QPushButton* LoseAckButton(const QObject& p) { return Child<QPushButton>(p, "loseAckButton"); }
inline QPushButton* GlitchButton(const QObject& p) { return Child<QPushButton>(p, "glitchButton"); }
inline QLabel* PendingFaults(const QObject& p) { return Child<QLabel>(p, "pendingFaults"); }
inline HelpWindow* HelpWindowOf(const QObject& w) { return Child<HelpWindow>(w, "helpWindow"); }
inline QTextBrowser* HelpBrowser(const QObject& h) { return Child<QTextBrowser>(h, "helpBrowser"); }

// A rig whose event processing also runs Qt's events, with the main window
// and its dialogs built on it. The poll timer keeps its state and interval,
// but tests run the poll cycle themselves.
struct UiRig : Rig {
    UiRig()
    {
        host.alsoProcess = [] { QCoreApplication::processEvents(); };
    }

    std::unique_ptr<MainWindow> form;

    MainWindow& make()
    {
        form = std::make_unique<MainWindow>(state, host, ports);
        QObject::disconnect(PollTimer(*form), &QTimer::timeout, form.get(), nullptr);
        form->scanAtStart();
        return *form;
    }
    PortSelectionDialog& portDialog() { return *PortDialog(*form); }
    TagEditorDialog& tagEditor() { return *TagEditor(*form); }
    // Shows the main window and gives it the focus, as an operator sees it.
    void showActive()
    {
        form->show();
        form->activateWindow();
        QApplication::setActiveWindow(form.get());
        QCoreApplication::processEvents();
    }
};

// Runs f as soon as events are next processed, which for a modal dialog is
// inside its event loop. Keep the result alive until then: destroying it
// cancels f, so a dialog that never came cannot call into a finished test.
[[nodiscard]] inline std::unique_ptr<QTimer> WhenModal(std::function<void(QWidget* dialog)> f)
{
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [f] { f(QApplication::activeModalWidget()); });
    timer->start(0);
    return timer;
}

}  // namespace vk47::test
