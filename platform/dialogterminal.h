// The terminal front end (ncurses) for people.
//
// A dialog unit is a quarter of a character cell across and an eighth down;
// the dialog is drawn in a frame with its caption, centred, over the
// dialogs below it. A dialog larger than the terminal scrolls so that the
// focused control stays in view; a terminal smaller than 40 x 10 shows a
// message saying so instead of the dialog (Esc still cancels it).
//
// Keys: Tab and Shift-Tab move the focus; Enter clicks the focused push
// button, else the default button; Space clicks the focused button or, in a
// list, toggles the row under the caret in the selection; the arrows,
// Page Up/Down, Home and End move a list's caret (selecting that row alone)
// or a combo's current item; typing edits the focused edit (Backspace
// removes the last character); Alt with a letter (or Esc then the letter)
// goes to the control that the letter marks with '&'; Esc cancels; F1 asks
// for help; F5 is a double click in the focused list. On the screen a
// default button reads "[ OK ]", another button "< OK >", a disabled one
// "( OK )"; list rows show '>' at the caret and '*' when selected; a
// password shows one '*' per character.
//
// The process's terminal (standard input and output) must be a terminal;
// otherwise no dialog can be shown.
#pragma once

#include "platform/dialog.h"

namespace vqplat {

// The process's terminal front end (built on first use; it takes the screen
// only while a dialog is open).
frontend* terminalfrontend();

}  // namespace vqplat
