// The terminal front end's drawing: each kind of control, the dialog's
// frame, the status line and the message box, put on the curses screen.
#include "platform/posix/terminal/draw.h"

#include <curses.h>

#include <algorithm>
#include <cstdio>

#include "platform/posix/terminal/layout.h"
#include "platform/posix/terminal/view.h"

namespace vqplat::term {

namespace {

// The least size at which dialogs are drawn; startscreen tests both limits and prints them in its
// message.
constexpr int kmincols = 40;
constexpr int kminrows = 10;

// Draws on the rows above the status line.
void put(int row, int col, const std::string& s, attr_t a = A_NORMAL) {
  // Rows off the screen are dropped rather than reported, so callers can draw scrolled or
  // oversized dialogs without clipping them first. The last row is refused too, which keeps
  // dialogs off the status line.
  if (row < 0 || row >= LINES - 1) return;
  for (size_t i = 0; i < s.size(); ++i) {
    int c = col + static_cast<int>(i);
    // A text that starts left of the screen loses only its hidden characters: at column -2, "Name"
    // shows "me" from column 0.
    if (c < 0) continue;
    if (c >= COLS) break;
    unsigned char ch = static_cast<unsigned char>(s[i]);
    // Control and non-ASCII bytes become '?', one for each byte, so a string takes as many cells
    // as its size and the width sums below hold. The unsigned char keeps a high byte from turning
    // negative and upsetting the attribute bits.
    mvaddch(row, c, (ch < 32 || ch > 126 ? '?' : ch) | a);
  }
}

// A text with its mnemonic letter underlined.
void putmarked(int row, int col, const std::string& marked, attr_t a) {
  // The position from mnemonicat counts in the text without its marker, so the letter is drawn a
  // second time over the plain text.
  std::string t = withoutmnemonic(marked);
  put(row, col, t, a);
  int at = mnemonicat(marked);
  if (at >= 0) put(row, col + at, t.substr(static_cast<size_t>(at), 1), a | A_UNDERLINE);
}

// Where a control of a dialog is drawn: its cells on the screen, and
// whether it shows the focus.
struct spot {
  int row, col, w, h;
  bool focus;
  attr_t a;  // the focus in reverse video
};

// Draws the controls of one dialog and remembers where the focused one
// wants the cursor.
class painter {
 public:
  // Stays at -1, -1 when no focused control asks for a cursor; drawscreen then hides it.
  std::pair<int, int> cursor{-1, -1};

  // Lays the dialog out anew on each draw. Only the top dialog is scrolled to its focus; those
  // below keep a zero offset and show no focus.
  void dialogat(dialog& d, bool top) {
    auto& cs = d.controls();
    layout l = layoutof(cs, d.spec().w, d.spec().h);
    place p = clientplace(l, d.x(), d.pixelwidth(), d.y(), LINES, COLS);
    offset o;
    if (top) o = scrollfor(cs, l, p, d.caption(), d.focus(), LINES, COLS);
    // The screen cell of the client area's top left corner, which may be negative once scrolled;
    // put clips what falls outside.
    int r0 = p.row - o.rows, c0 = p.col - o.cols;
    frame(d.caption(), p, r0, c0);
    for (size_t i = 0; i < cs.size(); ++i) {
      control& c = cs[i];
      if (!c.visible) continue;
      // An id of -1 marks a control that cannot take the focus, so it must not match a dialog
      // whose focus is also -1.
      bool focus = top && c.spec.id != -1 && c.spec.id == d.focus();
      const cells& at = l.at[i];
      drawcontrol(d, c, at, {r0 + at.row, c0 + at.col, at.cols, at.rows, focus, focus ? A_REVERSE : A_NORMAL});
    }
  }

 private:
  void frame(const std::string& caption, const place& p, int r0, int c0) {
    // Blanks the client area and the border cells around it, so nothing of the dialogs below shows
    // through. This has to come before the border and the controls.
    for (int i = -1; i <= p.rows; ++i) put(r0 + i, c0 - 1, std::string(static_cast<size_t>(p.cols + 2), ' '));
    std::string bar = "+" + std::string(static_cast<size_t>(p.cols), '-') + "+";
    put(r0 - 1, c0 - 1, bar);
    put(r0 - 1, c0 + 1, " " + caption + " ", A_BOLD);
    for (int i = 0; i < p.rows; ++i) {
      put(r0 + i, c0 - 1, "|");
      put(r0 + i, c0 + p.cols, "|");
    }
    put(r0 + p.rows, c0 - 1, bar);
  }

  void drawcontrol(const dialog& d, control& c, const cells& at, const spot& s) {
    switch (c.spec.kind) {
      case ck_static: label(c, s); break;
      case ck_edit: edit(c, s); break;
      case ck_button: button(c, c.spec.id == d.defaultid(), s); break;
      case ck_group: group(c, s); break;
      case ck_rect: put(s.row, s.col, std::string(static_cast<size_t>(s.w), '-')); break;
      case ck_icon: break;
      case ck_list: list(c, at, s); break;
      case ck_combo: combo(c, s); break;
    }
  }

  void label(const control& c, const spot& s) {
    // Measured without the mnemonic marker, which takes no cell. In 20 cells a text of 6 starts at
    // 7 when centered and at 14 when right-aligned; right wins if both styles are set.
    int len = static_cast<int>(withoutmnemonic(c.text).size());
    int off = 0;
    if (c.spec.style & cs_center) off = std::max(0, (s.w - len) / 2);
    if (c.spec.style & cs_right) off = std::max(0, s.w - len);
    putmarked(s.row, s.col + off, c.text, c.enabled ? A_NORMAL : A_DIM);
  }

  void edit(const control& c, const spot& s) {
    std::string t = (c.spec.style & cs_password) ? std::string(c.text.size(), '*') : c.text;
    int room = std::max(1, s.w - 2);
    // A long text shows its end, where typing takes place. With w 10 there is room for 8, so 12
    // characters show the last 8 and the cursor rests on the last of them; 3 characters leave it
    // on the first '_'.
    if (static_cast<int>(t.size()) > room) t = t.substr(t.size() - static_cast<size_t>(room));
    t.resize(static_cast<size_t>(room), '_');
    put(s.row, s.col, "[" + t + "]", s.a | (c.enabled ? A_NORMAL : A_DIM));
    if (s.focus) cursor = {s.row, s.col + 1 + std::min(room - 1, static_cast<int>(c.text.size()))};
  }

  void button(const control& c, bool def, const spot& s) {
    std::string text = withoutmnemonic(c.text);
    // Disabled is tested first, so a disabled default button still reads as disabled. Opening and
    // closing marks are two cells each, the 4 added to len.
    std::string open = !c.enabled ? "( " : def ? "[ " : "< ";
    std::string close = !c.enabled ? " )" : def ? " ]" : " >";
    int len = static_cast<int>(text.size()) + 4;
    int off = std::max(0, (s.w - len) / 2);
    attr_t ba = s.a | (c.enabled ? A_NORMAL : A_DIM);
    put(s.row, s.col + off, open, ba);
    putmarked(s.row, s.col + off + 2, c.text, ba);
    put(s.row, s.col + off + 2 + static_cast<int>(text.size()), close, ba);
    if (s.focus) cursor = {s.row, s.col + off + 2};
  }

  void group(const control& c, const spot& s) {
    std::string text = withoutmnemonic(c.text);
    std::string bar = "+" + std::string(static_cast<size_t>(std::max(0, s.w - 2)), '-') + "+";
    put(s.row, s.col, bar);
    if (!text.empty()) {
      // The blanks on both sides of the caption cut it out of the bar already drawn.
      put(s.row, s.col + 2, " ");
      putmarked(s.row, s.col + 3, c.text, A_NORMAL);
      put(s.row, s.col + 3 + static_cast<int>(text.size()), " ");
    }
    for (int i = 1; i < s.h - 1; ++i) {
      put(s.row + i, s.col, "|");
      put(s.row + i, s.col + s.w - 1, "|");
    }
    put(s.row + s.h - 1, s.col, bar);
  }

  void combo(const control& c, const spot& s) {
    // No valid choice shows as an empty field. The brackets and the "|v" mark take the 4 cells
    // subtracted from the width.
    std::string t = c.current >= 0 && c.current < static_cast<int>(c.items.size()) ? c.items[c.current] : "";
    int room = std::max(1, s.w - 4);
    t = t.substr(0, static_cast<size_t>(room));
    t.resize(static_cast<size_t>(room), ' ');
    put(s.row, s.col, "[" + t + "|v]", s.a | (c.enabled ? A_NORMAL : A_DIM));
    if (s.focus) cursor = {s.row, s.col + 1};
  }

  // Per row the caret mark '>' and the selection mark '*', then the row's
  // text from the list's horizontal scroll position; '<' and '>' at the
  // text's edges say that the row goes on beyond them, 'v' and '^' in the
  // last cell that rows lie below or above.
  void list(control& c, const cells& at, const spot& s) {
    int count = static_cast<int>(c.items.size());
    int room = s.w - 2;
    // Must run before c.top is read below, as it settles which rows are in view.
    scrolllist(c, at);
    for (int i = 0; i < s.h; ++i) {
      int r = c.top + i;
      std::string line(static_cast<size_t>(s.w), ' ');
      if (r < count) {
        std::string t = expand(c, c.items[r]);
        std::string shown = static_cast<int>(t.size()) > c.left ? t.substr(static_cast<size_t>(c.left)) : "";
        bool more = static_cast<int>(shown.size()) > room;
        shown.resize(static_cast<size_t>(room), ' ');
        // The marks replace a character of the text instead of widening the row. With 18 cells of
        // room and left at 5, a text of 30 has 25 characters remaining and gets both marks. A row
        // scrolled wholly out of view still shows '<'.
        if (c.left > 0 && !t.empty()) shown[0] = '<';
        if (more) shown[static_cast<size_t>(room - 1)] = '>';
        line = std::string(s.focus && r == c.current ? ">" : " ") + (c.selected[r] ? "*" : " ") + shown;
      }
      put(s.row + i, s.col, line, (r < count && c.selected[r]) ? A_BOLD : A_NORMAL);
    }
    if (count > s.h) put(s.row + s.h - 1, s.col + s.w - 1, c.top + s.h < count ? "v" : "^");
    if (s.focus) cursor = {s.row + std::max(0, c.current - c.top), s.col};
  }
};

// The lines of a message box's text: its own lines, each cut into pieces
// of at most maxw.
std::vector<std::string> boxlines(const std::string& text, int maxw) {
  // Empty text gives one empty line, and a final newline adds an empty line. Pieces are cut at
  // maxw without regard to words: 130 characters at 60 give 60, 60 and 10.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string part = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    while (static_cast<int>(part.size()) > maxw) {
      lines.push_back(part.substr(0, static_cast<size_t>(maxw)));
      part = part.substr(static_cast<size_t>(maxw));
    }
    lines.push_back(part);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

// Call this before drawscreen, and go on only if it returns true. On false it has already
// refreshed the screen with its message.
bool startscreen(const std::string& caption) {
  erase();
  if (COLS >= kmincols && LINES >= kminrows) return true;
  mvaddnstr(0, 0, "Terminal too small", COLS);
  mvaddnstr(1, 0, ("for \"" + caption + "\"").c_str(), COLS);
  char need[80];
  std::snprintf(need, sizeof need, "need %dx%d, have %dx%d", kmincols, kminrows, COLS, LINES);
  mvaddnstr(2, 0, need, COLS);
  mvaddnstr(3, 0, "Esc cancels", COLS);
  ::refresh();
  return false;
}

void drawscreen(const std::vector<dialog*>& stack, const std::string& status) {
  painter pt;
  for (size_t i = 0; i < stack.size(); ++i) pt.dialogat(*stack[i], i + 1 == stack.size());
  // The last cell is left alone: writing it would scroll some terminals.
  std::string line = status.substr(0, static_cast<size_t>(std::max(0, COLS - 1)));
  line.resize(static_cast<size_t>(std::max(0, COLS - 1)), ' ');
  mvaddnstr(LINES - 1, 0, line.c_str(), COLS - 1);
  mvchgat(LINES - 1, 0, COLS - 1, A_REVERSE, 0, nullptr);
  // A focused control may be scrolled or clipped out of view; the cursor is then hidden. The move
  // comes last, so the refresh leaves the cursor there.
  if (pt.cursor.first >= 0 && pt.cursor.first < LINES - 1 && pt.cursor.second >= 0 && pt.cursor.second < COLS) {
    curs_set(1);
    move(pt.cursor.first, pt.cursor.second);
  } else {
    curs_set(0);
  }
  ::refresh();
}

void drawbox(const std::string& title, const std::string& text, const std::vector<std::pair<std::string, int>>& b,
             int chosen) {
  // At 80 columns lines are cut at 60, at 40 columns at 36, which leaves 4 for the borders and
  // their padding.
  std::vector<std::string> lines = boxlines(text, std::max(20, std::min(60, COLS - 4)));
  std::string row;
  for (size_t i = 0; i < b.size(); ++i)
    row += (static_cast<int>(i) == chosen ? "[ " : "< ") + b[i].first + (static_cast<int>(i) == chosen ? " ] " : " > ");
  int w = static_cast<int>(row.size());
  for (const std::string& l : lines) w = std::max(w, static_cast<int>(l.size()));
  w = std::max(w, static_cast<int>(title.size()) + 2);
  // The two extra rows are a blank one and the buttons; the bars above and below are the further 2
  // in the centering.
  int h = static_cast<int>(lines.size()) + 2;
  int r = std::max(0, (LINES - h - 2) / 2), c = std::max(0, (COLS - w - 4) / 2);
  std::string bar = "+" + std::string(static_cast<size_t>(w + 2), '-') + "+";
  put(r, c, bar);
  put(r, c + 2, " " + title + " ", A_BOLD);
  for (int i = 0; i < h; ++i) put(r + 1 + i, c, "|" + std::string(static_cast<size_t>(w + 2), ' ') + "|");
  for (size_t i = 0; i < lines.size(); ++i) put(r + 1 + static_cast<int>(i), c + 2, lines[i]);
  put(r + h, c + 2 + (w - static_cast<int>(row.size())) / 2, row);
  put(r + h + 1, c, bar);
  // Hides the cursor that the dialog underneath may have left on.
  curs_set(0);
  ::refresh();
}

}  // namespace vqplat::term
