// The terminal front end's layout: where each control of a dialog lands on
// the terminal's grid of character cells, from the controls' rectangles in
// dialog units alone (no terminal is needed to work it out).
//
// A dialog unit is a quarter of a cell across and an eighth down. A
// one-line control (label, field, button, combo) stands on the row of its
// vertical middle, so a label shares its field's row; group box borders lie
// on the cells of the box's edges and a list takes the cells its rectangle
// covers whole, so what is inside a box stays inside. A label, button text
// or group caption that needs more cells than its line gives it widens the
// dialog from that point on (everything to its right moves right), and a
// one-line control that would share cells with one before it moves down a
// row.
#pragma once

#include <string>
#include <vector>

#include "platform/dialog.h"

namespace vqplat::term {

// Pixels per cell across and down: a dialog unit is a quarter of a cell
// across and an eighth down.
constexpr int kcellx = 8;
constexpr int kcelly = 16;

// The cells a control takes, relative to the dialog's client area.
struct cells {
  int row = 0, col = 0, rows = 1, cols = 1;
  int bottom() const { return row + rows - 1; }
  int right() const { return col + cols - 1; }
};

// A dialog's client area in cells and the cells of each of its controls.
struct layout {
  std::vector<cells> at;  // per control, in the dialog's order
  int rows = 1, cols = 1;
};

// The layout of a dialog of w x h dialog units with these controls.
layout layoutof(const std::vector<control>& cs, int w, int h);

// The cells a control takes on the screen: its own, and those its text
// runs over where it is wider than them (a button's text and brackets are
// centred on its cells, a label's text aligned in them).
cells drawn(const control& c, const cells& at);

// Where the control's '&' marks its mnemonic in the text it shows, -1 for
// none.
int mnemonicat(const std::string& text);

}  // namespace vqplat::term
