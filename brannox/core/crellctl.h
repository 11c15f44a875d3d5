// The main window's "Crell Control..." on the older model: the advanced
// interface records that tell which interfaces carry a Crell are read first
// where they are not held; in expert mode the power control opens (deferred
// code 2 once the last of them arrives), otherwise the storage-device block
// is polled and its arrival opens the Crell Control window (deferred code 1).
#pragma once

class TEngine;

void request_crell_control(TEngine& e);
