// Creates the download dialog, the power-on dialog and the file-name template
// editor on the main window and joins them to its menu and timers.
#pragma once

class Tmainform;

void install_download_dialogs(Tmainform& form);
