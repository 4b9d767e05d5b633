// The terminal front end's keys: what a key pressed in the top dialog
// means (an input event for the dialog layer, a list scrolled sideways, or
// nothing), and the status line that names the keys that work. Keys come as
// the characters 0 to 255 and the codes below, to which the curses part
// maps what the terminal sends, so no terminal is needed to work them out.
//
// Tab and Shift-Tab move the focus; Enter clicks the focused push button,
// else the default button; Space clicks the focused button; typing edits
// the focused edit (Backspace removes the last character); the arrows, Page
// Up/Down, Home and End choose a combo's item; Alt with a letter (or Esc
// then the letter) goes to the control that the letter marks with '&'; Esc
// cancels; F1 asks for help; F5 is a double click in the focused list. In a
// list, Up, Down and Page Up/Down move the caret and select its row alone;
// Right, Left, Home and End scroll the rows sideways. In a list of extended
// selection, Shift+Up/Down extend the selection from the row where it
// started to the caret, Space and Ctrl+Space toggle the caret's row, and
// Ctrl+A selects every row; in a list of single selection Space toggles the
// caret's row.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/dialog.h"
#include "platform/posix/terminal/layout.h"

namespace vqplat::term {

// The keys beyond the characters.
enum key : int {
  key_other = 0x10000,  // a key of no meaning to the dialogs
  key_resize,           // the terminal changed its size
  key_backtab,          // Shift-Tab
  key_enter,            // the keypad's Enter
  key_f1,
  key_f5,
  key_up,
  key_down,
  key_left,
  key_right,
  key_pageup,
  key_pagedown,
  key_home,
  key_end,
  key_shiftup,
  key_shiftdown,
  key_backspace,
  // Alt with a letter or digit (or Esc then it): key_alt plus the character.
  key_alt = 0x20000,
};

// What the keys of the lists keep between presses.
struct keystate {
  // Per list: the row a Shift+arrow extension starts from.
  std::map<const control*, int> anchors;
  // The caret a list key asked for: the list, the caret the layer set and
  // the one to show instead.
  std::pair<control*, std::pair<int, int>> caret{nullptr, {-1, -1}};

  // The caret stays on the row a toggle or an extension left it on (once
  // the layer has applied the key's selection).
  void settlecaret();
  // The dialog's controls are gone.
  void forget(const dialog& d);
};

// The input event a key means in the top dialog d; false when it means
// none (a list scrolled sideways, or a key that does nothing there).
bool translate(dialog& d, int k, keystate& ks, inputevent& ev);

// Scrolls a list at these cells sideways for Right, Left, Home or End;
// false for any other key.
bool listscroll(control& f, const cells& at, int k);

// The keys that work in the focused control (null: none), then the
// dialog's own, as many as a line of cols cells holds (its last cell is
// left alone); "Working..." instead while the wait cursor is shown.
std::string statusline(const control* focused, bool working, int cols);

}  // namespace vqplat::term
