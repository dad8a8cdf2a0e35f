/*
 * Holds the menu texts, dialog titles, questions and messages as inline constants, so that several
 * source files can include them without duplicate definitions. Several are converted with
 * QString::fromLatin1, so a character outside ASCII typed here in UTF-8 would show up garbled.
 */
#pragma once

// The words of the main window's commands for field service and paper
// (MainWindow::addPaperActions and what they run).

namespace vk47 {

inline constexpr const char* kActionCompare = "Compare with a saved image...";
inline constexpr const char* kActionClone = "Configure like a saved image...";
inline constexpr const char* kActionCertificate = "Save certificate...";
// The titles serve both the file dialogs and the message boxes of their command.
inline constexpr const char* kTitleCompare = "COMPARE";
inline constexpr const char* kTitleClone = "CONFIGURE LIKE";
inline constexpr const char* kTitleCertificate = "CERTIFICATE";
inline constexpr const char* kMsgCompareReadsDiffer =
    "The two reads of the encoder differ: the line is disturbed. Nothing was compared; check the cable and try again.";
// %1: the file's name.
inline constexpr const char* kMsgCloneNotVk47 =
    "%1 is not a VK47's sound image (its product code is another's, or its configuration block fails its CRC): "
    "nothing was written.";
// Shown when beforeWrite finds another identity; the window then shows the memory just read from
// that encoder.
inline constexpr const char* kMsgCloneOtherEncoder =
    "The encoder attached is not the one the window shows: nothing was written. Press READ, check it, and try again.";
// %1 is the saved image's file name. What it promises to take and keep must match what
// CloneOptions and PlanProgram do, so change them together.
inline constexpr const char* kAskClone =
    "Configure the encoder attached like %1? It takes the settings and the product name and version shown "
    "below, and keeps its own serial number, manufacture date and signature.";
inline constexpr const char* kMsgCertificateNoEncoder = "No encoder is shown: attach one, or press READ.";
inline constexpr const char* kMsgCertificateNoStore =
    "A certificate is made from the record store: start the program with --log (or VK47_LOG) naming it, "
    "with recording on.";
// %1: the serial number.
inline constexpr const char* kMsgCertificateNoRecord =
    "The record store holds no write of the encoder with the serial number %1: no certificate was made.";
inline constexpr const char* kConfirmClone = "Configured like the saved image: written and verified";
inline constexpr const char* kConfirmCertificate = "Certificate saved";

}  // namespace vk47
