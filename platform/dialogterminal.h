// The terminal front end (ncurses) for people.
//
// A dialog unit is a quarter of a character cell across and an eighth down;
// the dialog is drawn in a frame with its caption, centred, over the
// dialogs below it. Controls keep their places relative to each other: a
// one-line control (label, field, button, combo) stands on the row of its
// vertical middle, so a label shares its field's row; group box borders lie
// on the cells of the box's edges and a list takes the cells its rectangle
// covers whole, so what is inside a box stays inside. A label, button text
// or group caption that needs more cells than its line gives it widens the
// dialog from that point on (everything to its right moves right), so no
// text is cut while it can be shown; a one-line control that would share
// cells with one before it moves down a row. A dialog larger than the
// terminal scrolls with the focus: what takes no focus (labels, values,
// counts, group box borders, disabled controls, the caption) comes into
// view with the focusable control nearest to it, the frame's bottom edge
// with the lowest control and its side edges with the outermost ones, so
// that tabbing once round the controls shows every text whole; a terminal
// smaller than 40 x 10 shows a message saying so instead of the dialog (Esc
// still cancels it). The last row is the status line: the keys that work
// in the focused control, or "Working..." while the wait cursor is shown.
//
// Keys: Tab and Shift-Tab move the focus; Enter clicks the focused push
// button, else the default button; Space clicks the focused button; typing
// edits the focused edit (Backspace removes the last character); the arrows,
// Page Up/Down, Home and End choose a combo's item; Alt with a letter (or
// Esc then the letter) goes to the control that the letter marks with '&'
// (shown underlined); Esc cancels; F1 asks for help; F5 is a double click in
// the focused list. In a list, Up, Down and Page Up/Down move the caret and
// select its row alone; Right and Left scroll the rows sideways to the next
// or previous field of the caret's row (a field wider than the list a
// list's width at a time), Home to the rows' start and End to where the
// longest row ends, never beyond the list's horizontal extent. A row shows
// each TAB at its tab stop and the blanks that pad a field before its TAB
// as nothing, so the fields of a row stand one gap apart. In a list of extended selection,
// Shift+Up/Down extend the selection from the row where it started to the
// caret, Space and Ctrl+Space toggle the caret's row, and Ctrl+A selects
// every row; in a list of single selection Space toggles the caret's row.
// On the screen a default button reads "[ OK ]", another button "< OK >", a
// disabled one "( OK )"; list rows show '>' at the caret and '*' when
// selected, '<' and '>' at their edges where the row goes on beyond them,
// and 'v' or '^' in the last cell where rows lie below or above; a password
// shows one '*' per character.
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
