// The companion's progress lines, the layer's own: 128-bit weights as text,
// one line to the log of the settings, and the line of the lower bound when
// it moved. It may use the record (sat/engine.h).
#pragma once

#include <string>

#include "sat/engine.h"

namespace Lorvane {

std::string toText(Weight w);

// One progress line to the log, when there is one.
__attribute__((format(printf, 2, 3))) void say(const Engine& e, const char* format, ...);

// The line of the lower bound, cores and level, when one of them moved.
void sayProgress(Engine& e);

}  // namespace Lorvane
