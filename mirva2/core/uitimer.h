// The UI timer: every 100 ms the UI thread follows each station's library
// state and carries out the steps of the life cycle that a state change asks
// for, fetches the blocks the library announced, refreshes the shown page,
// drives the archive's flush and recycling and the web server's timer, polls
// the statistics once a second and steps Start All. The library's callbacks
// only file news into the records; this is where the program acts on it.
#pragma once

class TMainView;

// One tick of `timer100ms`.
void timer100ms_tick(TMainView& view);
