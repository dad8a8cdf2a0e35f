#pragma once

// The diagnostic log of the serial side: ports that would not open and why,
// hang-ups, every frame sent and received, and the first difference a
// verification finds. Off unless a user turns it on:
//   QT_LOGGING_RULES="vk47.serial.debug=true" vk47-config

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSerial)
