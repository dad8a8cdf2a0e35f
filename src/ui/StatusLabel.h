#pragma once

// The status bar's panel: shows what fits of its text, with long port paths
// shortened in the middle (their start and their end tell ports apart), and
// the whole text in its tooltip.

#include <vector>

#include <QLabel>

namespace vk47 {

struct StatusPart {
    QString text;
    bool portName = false;  // shortened in the middle first when space is short
};

class StatusLabel : public QLabel {
public:
    explicit StatusLabel(QWidget* parent = nullptr);

    // The parts make the text; more, when given, follows it in the tooltip
    // on lines of its own (what the panel has no room for).
    void setParts(std::vector<StatusPart> parts, const QString& more = {});
    // The text before any shortening.
    QString fullText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    std::vector<StatusPart> parts_;
};

}  // namespace vk47
