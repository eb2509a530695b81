// The frame a frameless window lacks: its edges resize it, and a press on
// the document is remembered so that the title bar can start a move. The
// state it keeps lives in the window's record. Main thread only.
#pragma once

#include "shell/shell_window.hpp"

namespace quilmor::shell {

// Follows the pointer over a new window's view. The handlers are connected
// with the record as their data, so they go when the window's do.
void follow_frame(Window& w);

// Moves the window with the pointer, from the press of the primary button
// that is still held; nothing when there is none.
void start_move(Window& w);

}  // namespace quilmor::shell
