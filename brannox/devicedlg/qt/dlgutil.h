// Small helpers the device dialogs share: the naming and text helpers of
// every window.
#pragma once

#include "platform/qt/uiutil.h"

namespace devdlg {

using platform::named;
using platform::qs;
using platform::ss;

} // namespace devdlg
