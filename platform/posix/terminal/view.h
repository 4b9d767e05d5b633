// The terminal front end's view: where a dialog's client area stands on the
// screen, how far a dialog larger than the terminal scrolls with the focus,
// and what rows and columns of a list are in view. Functions of the layout,
// the terminal's size and the focus alone (no terminal is needed to work
// them out).
//
// A dialog larger than the terminal scrolls with the focus: what takes no
// focus (labels, values, counts, group box borders, disabled controls, the
// caption) comes into view with the focusable control nearest to it, the
// frame's bottom edge with the lowest control and its side edges with the
// outermost ones, so that tabbing once round the controls shows every text
// whole.
//
// A list row shows each TAB at its tab stop and the blanks that pad a field
// before its TAB as nothing, so the fields of a row stand one gap apart.
// Right and Left scroll the rows sideways to the next or previous field of
// the caret's row (a field wider than the list a list's width at a time),
// End to where the longest row ends, never beyond the list's horizontal
// extent.
#pragma once

#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/posix/terminal/layout.h"

namespace vqplat::term {

// Cells of a dialog's client area on the screen (its frame lies around it).
struct place {
  int row, col, rows, cols;
};

// The client area of a dialog laid out as l, whose window the layer put at
// pixel x, y with the given width in pixels, on a terminal of lines x cols
// (the last line is the status line).
place clientplace(const layout& l, int x, int pixelwidth, int y, int lines, int cols);

// How far a dialog is scrolled: the cells its client area moves up and left.
struct offset {
  int rows = 0, cols = 0;
};

// The scroll that shows the control with id focus and what belongs with it
// ({0, 0} when the dialog fits the terminal).
offset scrollfor(const std::vector<control>& cs, const layout& l, const place& p, const std::string& caption, int focus,
                 int lines, int cols);

// A list row as the terminal shows it: the blanks that pad a field before
// its TAB or at the row's end are dropped (a cell is as wide as any letter,
// so a server's blank-padded tag would push the next field far off to the
// right) and each TAB goes to the next tab stop (dialog units; every 32
// without stops), which leaves at least one blank between two fields.
// starts, when given, receives the column where each field begins.
std::string expand(const control& c, const std::string& row, std::vector<int>* starts = nullptr);

// Columns a list at these cells can be scrolled across: up to where the
// longest row ends in the last column shown, and no further than its
// horizontal extent (in cells) allows; the first two columns hold the caret
// and selection marks.
int hscrollmax(const control& c, const cells& at);

// Where Right (step 1) or Left (step -1) scrolls a list: to the next or the
// previous field of the caret's row, with the field's first letter in the
// first column past the '<' mark, but never more than the columns shown
// less the two marks at a time, so a field wider than the list is read
// piece by piece and no letter is skipped.
int hscrollstep(const control& c, const cells& at, int step);

// Brings a list's caret row into view and keeps its first row and column
// within what its rows allow.
void scrolllist(control& c, const cells& at);

}  // namespace vqplat::term
