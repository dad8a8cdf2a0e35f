/*
 * Sets the tool-tip delay for the whole application through a proxy style that answers this one
 * hint itself and leaves the other hints to the style it wraps.
 */
#include "ui/UiStyle.h"

#include <QApplication>
#include <QProxyStyle>

namespace vk47 {

namespace {

class HintTimingStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay) {
            return kHintPauseMs;
        }
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

}  // namespace

void InstallHintTiming()
{
    QApplication::setStyle(new HintTimingStyle);  // the application takes it
}

}  // namespace vk47
