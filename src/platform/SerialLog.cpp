#include "platform/SerialLog.h"

// Messages below warnings are off until a logging rule turns them on.
Q_LOGGING_CATEGORY(lcSerial, "vk47.serial", QtWarningMsg)
