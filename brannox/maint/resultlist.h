// The result lists of the engineering tools: a list with the pop-up "Copy
// Text" (the selected lines joined with CR LF onto the clipboard, then
// deselected) and "Select All", and "Clear" where a tool offers it.
#pragma once

#include <QListWidget>

QListWidget* make_result_list(const char* name, bool with_clear);
