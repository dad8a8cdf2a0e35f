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

    void setParts(std::vector<StatusPart> parts);
    // The text before any shortening.
    QString fullText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    std::vector<StatusPart> parts_;
};

}  // namespace vk47
