// The main window's commands for field service and paper, in the
// identification panel's context menu: the attached encoder compared with a
// saved image, configured like one (a replacement for a broken encoder), and
// its certificate saved as PDF.

#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "device/MemoryProcedures.h"
#include "device/PortDiscovery.h"
#include "paper/Certificate.h"
#include "platform/ImageFile.h"
#include "records/MemoryComparison.h"
#include "ui/ComparisonDialog.h"
#include "ui/DeviceWork.h"
#include "ui/MainWindow.h"
#include "ui/PaperCommands.h"

namespace vk47 {

namespace {

// Adds three commands to a menu, each of which asks for a file name and passes it to a MainWindow
// method. The compare and configure commands load the image before they touch the device, then
// stop the poll timer and wait for the poll cycle to go idle, so that their transfers do not mix
// with polling. The configure command hands hooks to ProgramConfiguration, which decide on the
// write and record it while it runs. The certificate command uses no device: it takes the serial
// number from the shown memory and looks for that encoder's record in the store.
const QString kImageFilter = QStringLiteral("Memory images (*.bin);;All files (*)");

// Decodes s as UTF-8, which is what QString::fromStdString expects.
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The attached encoder's identity as the window shows it, and as two reads
// find it now, must be one: the window writes only into the encoder it shows.
bool SameEncoder(const Bytes& shown, const Bytes& now)
{
    // The size test comes first, so IdentityIn never reads an empty shown memory; with nothing
    // shown the answer is false.
    return shown.size() == kMemorySize && IdentityIn(shown) == IdentityIn(now);
}

}  // namespace

// Passing this as the context object ties each action's lambda to the window's lifetime. A
// cancelled file dialog returns an empty string, and the command then does nothing.
void MainWindow::addPaperActions(QMenu& menu)
{
    menu.addSeparator();
    menu.addAction(QString::fromLatin1(kActionCompare), this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QString::fromLatin1(kTitleCompare), {}, kImageFilter);
        if (!file.isEmpty()) compareWithImage(file);
    });
    menu.addAction(QString::fromLatin1(kActionClone), this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QString::fromLatin1(kTitleClone), {}, kImageFilter);
        if (!file.isEmpty()) configureLikeImage(file);
    });
    menu.addAction(QString::fromLatin1(kActionCertificate), this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, QString::fromLatin1(kTitleCertificate), {},
                                                          QStringLiteral("PDF (*.pdf)"));
        if (!file.isEmpty()) saveCertificate(file);
    });
}

// Reads the encoder twice and compares only when both reads agree, so that a disturbed line is not
// shown as a difference between the memories.
void MainWindow::compareWithImage(const QString& path)
{
    const ImageFile file = ReadImageFile(path.toStdString(), kMemorySize);
    if (!file.error.empty()) {
        ctx_.host.warning(file.error, kTitleCompare);
        return;
    }
    AgreedRead read;
    {
        // This block ends the wait cursor and the device work before a message or the comparison
        // dialog opens. Each way out of it restores the timer to its former state.
        const WaitCursor busy;
        const DeviceWork work;
        const bool wasOn = pollTimer_->isActive();
        pollTimer_->stop();
        waitForPollIdle();
        if (!ctx_.state.port.held()) {
            ctx_.host.warning(kMsgNoDevice, kTitleError);
            restoreTimer(wasOn);
            return;
        }
        read = ReadMemoryTwice(ctx_);
        restoreTimer(wasOn);
    }
    if (read.result != ReadResult::Done) {
        ShowReadFailure(ctx_.host, read.result);
        return;
    }
    if (read.mismatch) {
        ctx_.host.warning(kMsgCompareReadsDiffer, kTitleCompare);
        return;
    }
    const QString name = QFileInfo(path).fileName();
    // The argument order matches the column titles: the file's bytes under its name, then the
    // encoder's under "Encoder attached".
    ComparisonDialog dialog(records::CompareMemories(file.bytes, read.memory), name,
                            QStringLiteral("Encoder attached"), QString::fromLatin1(kTitleCompare),
                            QStringLiteral("%1 and the encoder attached, field by field:").arg(name),
                            ComparisonDialog::Mode::Show, this);
    dialog.exec();
}

// Checks the image, then the port, the shown memory and the record store, and only then starts the
// write. The hooks capture locals by reference, which holds because ProgramConfiguration is called
// within this method.
void MainWindow::configureLikeImage(const QString& path)
{
    const ImageFile file = ReadImageFile(path.toStdString(), kMemorySize);
    if (!file.error.empty()) {
        ctx_.host.warning(file.error, kTitleClone);
        return;
    }
    // Only a VK47's sound configuration is taken.
    const Bytes& saved = file.bytes;
    // The configuration block is the first block.size() bytes of the image. Both the product code
    // and the block's seal must hold, since a sealed block from another product would not fit.
    ConfigBlockBytes block{};
    std::copy_n(saved.begin(), block.size(), block.begin());
    if (ProductCodeIn(saved) != kProductCode || !ConfigBlockSealed(block)) {
        ctx_.host.warning(QString::fromLatin1(kMsgCloneNotVk47).arg(QFileInfo(path).fileName()).toStdString(),
                          kTitleClone);
        return;
    }
    const WaitCursor busy;
    const DeviceWork work;
    programButton_->setEnabled(false);
    const bool wasOn = pollTimer_->isActive();
    pollTimer_->stop();
    waitForPollIdle();
    // A close request may have arrived during the wait. Returning here starts no write and leaves
    // the timer stopped and the button disabled.
    if (closeRequested_) return;
    if (!ctx_.state.port.held()) {
        ctx_.host.warning(kMsgNoDevice, kTitleError);
        restoreTimer(wasOn);
        return;
    }
    if (shownMemory_.empty()) {
        // It writes into the encoder the window shows, and none is shown.
        ctx_.host.warning(whyNothingToProgram(), kTitleClone);
        programButton_->setEnabled(true);
        restoreTimer(wasOn);
        return;
    }
    if (!records_.ready()) {
        programButton_->setEnabled(true);
        restoreTimer(wasOn);
        return;
    }
    // The same options object feeds the preview in beforeWrite and the write itself, so the
    // operator is asked about the plan those options give.
    ProgramOptions options = CloneOptions(saved);
    bool notShown = false;
    bool declined = false;
    options.beforeWrite = [this, &options, &path, &notShown, &declined](const Bytes& before) {
        // Its settings are replaced whole: the encoder must be the one shown,
        // whatever its settings now.
        if (!SameEncoder(shownMemory_, before)) {
            notShown = true;
            return false;
        }
        const ProgramPlan plan = PlanProgram(ctx_.state.memory, before, options, ctx_.host.today());
        // Evaluation stops at the first No. If the operator refuses the other-product question,
        // declined becomes true and the comparison never opens; if both questions get a Yes,
        // declined is false and the hook returns true.
        declined = !writeIntoOtherProduct(ProductCodeIn(before), kAskProgOtherProduct) ||
                   !AskWithComparison(records::CompareMemories(before, plan.content), QStringLiteral("Encoder now"),
                                      QStringLiteral("After writing"), QString::fromLatin1(kTitleClone),
                                      QString::fromLatin1(kAskClone).arg(QFileInfo(path).fileName()), this);
        return !declined;
    };
    // The record of the write begun, before its first page.
    options.beginWrite = [this](const Bytes& before, const Bytes& content) {
        return records_.beginProgram(ctx_.state.port.portName, before, content, records::Operation::Clone);
    };
    // Its record names the saved image it follows, for this write only.
    const WindowRecords::Source before = records_.source();
    // Set before ProgramConfiguration, because beginWrite opens the record during that call, and
    // put back only after endProgram has closed it. The content hash identifies the image even if
    // its file is renamed later.
    records_.setSource({QFileInfo(path).fileName().toStdString(), records::ContentHash(saved)});
    Bytes readBack;
    const WriteResult written = ProgramConfiguration(
        ctx_,
        [this, &readBack] {
            // Keeps a copy of the bytes for settleAfterProgram; readBack stays empty if this
            // reader is never called.
            ReadBytes read = readCommand(true);
            readBack = read.bytes;
            return read;
        },
        options);
    // An encoder that is not the one shown gets its own message in place of the usual result
    // boxes. The same boxes are shown and then passed to the record, so the record holds what the
    // operator saw.
    const std::vector<Box> boxes =
        notShown ? std::vector<Box>{{kMsgCloneOtherEncoder, kTitleClone}} : ProgramResultBoxes(written);
    ShowBoxes(ctx_.host, boxes);
    if (written.result != ProgramResult::PortNotValid) {
        // Refused: the operator said No, or the encoder was not the one shown.
        records_.endProgram(ctx_.state.port.portName, written, declined || notShown, boxes, records::Operation::Clone);
    }
    records_.setSource(before);
    if (notShown) {
        showMemory(written.before);  // what the encoder holds, to check before trying again
    } else {
        settleAfterProgram(written, readBack);
    }
    if (written.done()) confirmWrite(kConfirmClone);
    // Any other result leaves the button disabled as it was set above.
    if (written.result == ProgramResult::Done || written.result == ProgramResult::VerifyFailed ||
        written.result == ProgramResult::Cancelled) {
        programButton_->setEnabled(true);
    }
    restoreTimer(wasOn);
}

// Each check guards the next step: a full memory image is needed for the serial number, and a
// usable store for the search. A failed search and a search without a matching record give
// different messages.
void MainWindow::saveCertificate(const QString& path)
{
    if (shownMemory_.size() != kMemorySize) {
        ctx_.host.warning(kMsgCertificateNoEncoder, kTitleCertificate);
        return;
    }
    if (!records_.recording() || !records_.ready() || records_.store() == nullptr) {
        ctx_.host.warning(kMsgCertificateNoStore, kTitleCertificate);
        return;
    }
    // TagOf works on a MemoryImage, so the raw bytes are unpacked into one first.
    MemoryImage shown;
    TakeMemory(shown, shownMemory_);
    const std::string serial = records::TagOf(shown).serial;
    std::vector<records::Record> found;
    std::string error;
    if (!records_.store()->find(records::BySerial(serial), found, error)) {
        ctx_.host.warning(error, kTitleCertificate);
        return;
    }
    // The search may return several records for one serial number; CertificateRecord picks the one
    // to print, or none.
    const auto record = paper::CertificateRecord(found, serial);
    if (!record) {
        ctx_.host.warning(QString::fromLatin1(kMsgCertificateNoRecord).arg(Q(serial)).toStdString(),
                          kTitleCertificate);
        return;
    }
    if (!paper::WriteCertificate(*record, records_.setting(), path, QLocale(), error)) {
        ctx_.host.warning(error, kTitleCertificate);
        return;
    }
    confirmWrite(kConfirmCertificate);
}

}  // namespace vk47
