#pragma once

// Reaches up into the windows: the layer check must refuse it.
#include "ui/Window.h"
