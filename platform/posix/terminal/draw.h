// The terminal front end's drawing: the open dialogs, a message box and the
// status line put on the curses screen, from the layout and the view.
//
// The dialog is drawn in a frame with its caption, over the dialogs below
// it; the last row is the status line. A default button reads "[ OK ]",
// another button "< OK >", a disabled one "( OK )"; list rows show '>' at
// the caret and '*' when selected, '<' and '>' at their edges where the row
// goes on beyond them, and 'v' or '^' in the last cell where rows lie below
// or above; a password shows one '*' per character; a mnemonic letter is
// underlined. A terminal smaller than 40 x 10 shows a message saying so
// instead of the dialog.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/dialog.h"

namespace vqplat::term {

// Clears the screen for drawing; false when the terminal is too small to
// show a dialog, and the screen then says so for the dialog with this
// caption.
bool startscreen(const std::string& caption);

// The cleared screen: the open dialogs, lowest first (the top one shows its
// focus and scrolls with it), and the status line.
void drawscreen(const std::vector<dialog*>& stack, const std::string& status);

// A message box over the screen: its title, text and buttons, the chosen
// one marked.
void drawbox(const std::string& title, const std::string& text, const std::vector<std::pair<std::string, int>>& b,
             int chosen);

}  // namespace vqplat::term
