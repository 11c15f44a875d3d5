// Small helpers of the plots' windows: the naming and text helpers of every
// window.
#pragma once

#include "platform/qt/uiutil.h"

namespace tess {

using platform::named;
using platform::qs;
using platform::ss;

} // namespace tess
