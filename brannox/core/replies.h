// The reply dispatcher: a table of handlers keyed by the waiting command and
// the reply code it expects (common/v610cmds.h), one small function per
// reply. An error reply goes to the error table whatever was waiting; a reply
// no row names for the waiting command is dropped, and the command stays
// waiting to be resent after its time-out.
//
// A new reply is one handler in replies.cpp and one row of its table; the
// pair must be one that common/v610cmds.h gives the command (checked at
// compile time). Its request goes in requests.cpp.
#pragma once

class TEngine;

// Consumes the reply in the receive area (its acknowledge already matched).
void dispatch_reply(TEngine& e);
