#pragma once

// Qt's own messages (its SQL drivers', plugins' and classes' warnings) never
// reach the terminal as lines of their own, which would name no operation of
// ours: they go to the diagnostic log (vk47.serial, off unless turned on:
// QT_LOGGING_RULES="vk47.serial.debug=true"). The programs' own log lines
// (the vk47.* categories) go on as Qt prints them; a fatal message too,
// with the last of Qt's warnings before it, which say why.

namespace vk47 {

// Installs the routing for the whole program: once, first thing in main().
void RouteQtMessages();

}  // namespace vk47
