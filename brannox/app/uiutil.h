// Small helpers the shell's windows share: the naming and text helpers of
// every window.
#pragma once

#include "platform/qt/uiutil.h"

using platform::named;
using platform::qs;
using platform::ss;
