#include "platform/dialogterminal.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using vqplat::control;
using vqplat::dialog;
using vqplat::inputevent;

constexpr int kmincols = 40;
constexpr int kminrows = 10;
// Pixels per cell across and down: a dialog unit is a quarter of a cell
// across and an eighth down.
constexpr int kcellx = 8;
constexpr int kcelly = 16;

// Cells of a dialog's client area and its frame.
struct place {
  int row, col, rows, cols;
};

// The cells a control takes, relative to the client area.
struct cells {
  int row = 0, col = 0, rows = 1, cols = 1;
  int bottom() const { return row + rows - 1; }
  int right() const { return col + cols - 1; }
};

// One axis of the mapping from dialog units to cells: unit dialog units a
// cell, plus the cells inserted where a text needs more room than its
// dialog units give it (every position at or beyond such a point moves by
// the inserted cells, so controls keep their order and alignment).
class axis {
 public:
  explicit axis(int unit) : unit_(unit) {}
  int nearest(int du) const { return (std::max(0, du) + unit_ / 2) / unit_ + shift(du); }
  int down(int du) const { return std::max(0, du) / unit_ + shift(du); }
  int up(int du) const { return (std::max(0, du) + unit_ - 1) / unit_ + shift(du); }
  void insert(int du, int n) { inserted_.emplace_back(du, n); }

 private:
  int shift(int du) const {
    int s = 0;
    for (const auto& p : inserted_)
      if (du >= p.first) s += p.second;
    return s;
  }
  int unit_;
  std::vector<std::pair<int, int>> inserted_;
};

// Where the control's '&' marks its mnemonic in the text it shows, -1 for none.
int mnemonicat(const std::string& text) {
  int shown = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        ++i;
        ++shown;
        continue;
      }
      return i + 1 < text.size() ? shown : -1;
    }
    ++shown;
  }
  return -1;
}

bool oneline(const control& c) {
  return c.spec.kind != vqplat::ck_group && c.spec.kind != vqplat::ck_list && c.spec.kind != vqplat::ck_icon;
}

// The vertical middle of a one-line control in dialog units (a combo by
// its closed height).
int middleof(const control& c) {
  int h = c.spec.kind == vqplat::ck_combo ? std::min(c.spec.h, 12) : c.spec.h;
  return c.spec.y + h / 2;
}

// The cells of a control under the two axes. A one-line control sits on the
// row that holds the middle of its line (the one-line controls whose middles
// lie within half a cell of each other, taken from the top, make a line), so
// a label and the field beside it share a row even when their dialog units
// differ by one; its columns round to the nearest cell. A group box's borders lie on the cells holding its edges
// (the top one at the middle of its title), so what lies inside stays
// inside. A list takes the cells its rectangle covers whole, so it keeps
// clear of the box drawn around it.
cells placeof(const control& c, int line, const axis& x, const axis& y) {
  const vqplat::controlspec& s = c.spec;
  cells r;
  switch (s.kind) {
    case vqplat::ck_group: {
      r.row = y.down(s.y + 4);
      r.rows = std::max(2, y.down(s.y + s.h - 1) - r.row + 1);
      r.col = x.down(s.x);
      r.cols = std::max(2, x.down(s.x + s.w - 1) - r.col + 1);
      break;
    }
    case vqplat::ck_list: {
      r.row = y.up(s.y);
      r.rows = std::max(1, y.down(s.y + s.h) - r.row);
      r.col = x.up(s.x);
      r.cols = std::max(3, x.down(s.x + s.w) - r.col);
      break;
    }
    default: {
      r.row = y.down(line);
      r.col = x.nearest(s.x);
      r.cols = std::max(1, x.nearest(s.x + s.w) - r.col);
      break;
    }
  }
  return r;
}

// The cells a control's text needs on its row (0: it asks for no room).
int textneed(const control& c) {
  std::string t = vqplat::withoutmnemonic(c.text);
  switch (c.spec.kind) {
    case vqplat::ck_static: return static_cast<int>(t.size());
    case vqplat::ck_button: return static_cast<int>(t.size()) + 4;
    case vqplat::ck_group: return t.empty() ? 0 : static_cast<int>(t.size()) + 6;
    default: return 0;
  }
}

bool rowsmeet(const cells& a, const cells& b) { return a.row <= b.bottom() && b.row <= a.bottom(); }
bool colsmeet(const cells& a, const cells& b) { return a.col <= b.right() && b.col <= a.right(); }

// Whether a one-line control's cells touch a group box's border.
bool onborder(const cells& g, const cells& c) {
  if (!rowsmeet(g, c) || !colsmeet(g, c)) return false;
  bool inside = c.row > g.row && c.row < g.bottom() && c.col > g.col && c.right() < g.right();
  return !inside;
}

struct layout {
  std::vector<cells> at;  // per control, in the dialog's order
  int rows = 1, cols = 1;
};

// The dialog's cells: the grid of its dialog units, widened where a
// caption, label or button text needs more room than its line gives it
// (a text is never cut while it could be shown whole), and with a
// one-line control that would share cells with a control before it moved
// down to the next free row.
layout layoutof(const dialog& d) {
  const auto& cs = d.controls();
  const int n = static_cast<int>(cs.size());
  axis x(4), y(8);
  // The middle of each one-line control's line.
  std::vector<int> lines(static_cast<size_t>(n), 0);
  std::vector<int> bymiddle;
  for (int i = 0; i < n; ++i)
    if (oneline(cs[static_cast<size_t>(i)])) bymiddle.push_back(i);
  std::stable_sort(bymiddle.begin(), bymiddle.end(), [&](int a, int b) {
    return middleof(cs[static_cast<size_t>(a)]) < middleof(cs[static_cast<size_t>(b)]);
  });
  int first = -1000;
  for (int i : bymiddle) {
    int m = middleof(cs[static_cast<size_t>(i)]);
    if (m - first > 4) first = m;
    lines[static_cast<size_t>(i)] = first;
  }
  layout l;
  for (int round = 0; round < 4 * n + 4; ++round) {
    l.at.clear();
    for (int i = 0; i < n; ++i)
      l.at.push_back(placeof(cs[static_cast<size_t>(i)], lines[static_cast<size_t>(i)], x, y));
    l.cols = std::max(1, x.nearest(d.spec().w));
    bool grown = false;
    for (int i = 0; i < n && !grown; ++i) {
      const control& c = cs[static_cast<size_t>(i)];
      int need = textneed(c);
      if (need == 0 || !c.visible) continue;
      const cells& me = l.at[static_cast<size_t>(i)];
      if (c.spec.kind == vqplat::ck_group) {
        if (me.cols < need) {
          x.insert(c.spec.x + c.spec.w - 1, need - me.cols);
          grown = true;
        }
        continue;
      }
      // The room up to the next thing on the line: a control that starts
      // further right (a cell apart), the border of a group box around or
      // right of the text, the dialog's edge.
      int limit = std::max(l.cols, me.col + me.cols);
      int limitdu = std::max(d.spec().w, c.spec.x + c.spec.w);
      for (int j = 0; j < n; ++j) {
        const control& o = cs[static_cast<size_t>(j)];
        const cells& oc = l.at[static_cast<size_t>(j)];
        if (j == i || !o.visible || o.spec.kind == vqplat::ck_icon || !rowsmeet(oc, me)) continue;
        if (o.spec.kind == vqplat::ck_group) {
          if (oc.col > me.col && oc.col < limit) {
            limit = oc.col;
            limitdu = o.spec.x;
          } else if (oc.col < me.col && oc.right() > me.col && oc.right() < limit) {
            limit = oc.right();
            limitdu = o.spec.x + o.spec.w - 1;
          }
        } else if (oc.col > me.col && oc.col - 1 < limit) {
          limit = oc.col - 1;
          limitdu = o.spec.x;
        }
      }
      if (limit - me.col < need) {
        int at = std::min(limitdu, std::max(c.spec.x + 1, c.spec.x + c.spec.w));
        x.insert(at, need - (limit - me.col));
        grown = true;
      }
    }
    if (!grown) break;
  }
  // Collisions left by the rounding: the later control gives way.
  for (int i = 0; i < n; ++i) {
    const control& c = cs[static_cast<size_t>(i)];
    if (!oneline(c) || !c.visible) continue;
    cells& me = l.at[static_cast<size_t>(i)];
    for (int tries = 0; tries < 4; ++tries) {
      bool clash = false;
      for (int j = 0; j < i && !clash; ++j) {
        const control& o = cs[static_cast<size_t>(j)];
        const cells& oc = l.at[static_cast<size_t>(j)];
        if (!o.visible || o.spec.kind == vqplat::ck_icon) continue;
        clash = o.spec.kind == vqplat::ck_group ? onborder(oc, me) : rowsmeet(oc, me) && colsmeet(oc, me);
      }
      if (!clash) break;
      ++me.row;
    }
  }
  l.rows = std::max(1, y.nearest(d.spec().h));
  for (size_t i = 0; i < l.at.size(); ++i) {
    if (!cs[i].visible || cs[i].spec.kind == vqplat::ck_icon) continue;
    l.rows = std::max(l.rows, l.at[i].bottom() + 1);
    l.cols = std::max(l.cols, l.at[i].right() + 1);
  }
  return l;
}

// A list row as the terminal shows it: the blanks that pad a field before
// its TAB or at the row's end are dropped (a cell is as wide as any letter,
// so a server's blank-padded tag would push the next field far off to the
// right) and each TAB goes to the next tab stop (dialog units; every 32
// without stops), which leaves at least one blank between two fields.
// starts, when given, receives the column where each field begins.
std::string expand(const control& c, const std::string& row, std::vector<int>* starts = nullptr) {
  std::string out;
  size_t field = 0;
  if (starts != nullptr) starts->assign(1, 0);
  for (char ch : row) {
    if (ch != '\t') {
      out += ch;
      continue;
    }
    while (out.size() > field && out.back() == ' ') out.pop_back();
    int next = -1;
    for (int t : c.tabstops)
      if (t / 4 > static_cast<int>(out.size())) {
        next = t / 4;
        break;
      }
    if (next < 0) next = (static_cast<int>(out.size()) / 8 + 1) * 8;
    out.resize(static_cast<size_t>(next), ' ');
    field = out.size();
    if (starts != nullptr) starts->push_back(next);
  }
  while (out.size() > field && out.back() == ' ') out.pop_back();
  return out;
}

// Columns a list's rows can be scrolled across: up to where the longest row
// ends in the last column shown, and no further than its horizontal extent
// (in cells) allows; the first two columns hold the caret and selection
// marks.
int hscrollmax(const control& c, const cells& at) {
  int room = at.cols - 2;
  size_t longest = 0;
  for (const std::string& item : c.items) longest = std::max(longest, expand(c, item).size());
  int byrows = static_cast<int>(longest) - room;
  int byextent = c.extent / kcellx - room;
  return std::max(0, std::min(byrows, byextent));
}

// Where Right (step 1) or Left (step -1) scrolls a list: to the next or the
// previous field of the caret's row, with the field's first letter in the
// first column past the '<' mark, but never more than the columns shown
// less the two marks at a time, so a field wider than the list is read
// piece by piece and no letter is skipped.
int hscrollstep(const control& c, const cells& at, int step) {
  int room = at.cols - 2;
  int page = std::max(1, room - 2);
  int row = c.current >= 0 && c.current < static_cast<int>(c.items.size()) ? c.current : c.top;
  std::vector<int> starts;
  if (row >= 0 && row < static_cast<int>(c.items.size())) expand(c, c.items[static_cast<size_t>(row)], &starts);
  int target = c.left + step * page;
  if (step > 0) {
    for (int s : starts)
      if (s - 1 > c.left) {
        target = std::min(target, s - 1);
        break;
      }
  } else {
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
      int s = std::max(0, *it - 1);
      if (s < c.left) {
        target = std::max(target, s);
        break;
      }
    }
  }
  return std::max(0, std::min(target, hscrollmax(c, at)));
}

// The cells a control takes on the screen: its own, and those its text
// runs over where it is wider than them (a button's text and brackets are
// centred on its cells, a label's text aligned in them).
cells drawn(const control& c, const cells& at) {
  int len = static_cast<int>(vqplat::withoutmnemonic(c.text).size());
  int first = at.col;
  if (c.spec.kind == vqplat::ck_button) {
    len += 4;
    first = at.col + std::max(0, (at.cols - len) / 2);
  } else if (c.spec.kind == vqplat::ck_static) {
    if (c.spec.style & vqplat::cs_center) first = at.col + std::max(0, (at.cols - len) / 2);
    if (c.spec.style & vqplat::cs_right) first = at.col + std::max(0, at.cols - len);
  } else {
    return at;
  }
  cells r = at;
  r.cols = std::max(at.right(), first + len - 1) - at.col + 1;
  return r;
}

class terminal : public vqplat::frontend {
 public:
  bool open(dialog& d) override {
    if (!start()) return false;
    stack_.push_back(&d);
    waitbase_.push_back(waitcount_);
    return true;
  }

  bool next(dialog& d, inputevent& ev, bool wait) override {
    for (;;) {
      timeout(wait ? -1 : 0);
      int ch = getch();
      if (ch == ERR) {
        if (!wait) return false;
        // A blocking read that fails: the terminal is gone.
        return false;
      }
      if (translate(d, ch, ev)) return true;
      draw();
    }
  }

  void refresh(dialog&) override { draw(); }

  void closed(dialog& d, int) override {
    auto it = std::find(stack_.begin(), stack_.end(), &d);
    if (it != stack_.end()) {
      waitbase_.erase(waitbase_.begin() + (it - stack_.begin()));
      stack_.erase(it);
    }
    for (const control& c : d.controls()) {
      anchors_.erase(&c);
      if (caret_.first == &c) caret_ = {nullptr, {-1, -1}};
    }
    if (stack_.empty()) {
      endwin();
      started_ = false;
    } else {
      draw();
    }
  }

  int messagebox(dialog*, const std::string& text, const std::string& caption, unsigned style) override {
    if (!start()) {
      std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
      return (style & 0xF) == vqplat::mb_yesno ? vqplat::answer_yes : vqplat::answer_ok;
    }
    std::vector<std::pair<std::string, int>> buttons;
    switch (style & 0xF) {
      case vqplat::mb_okcancel: buttons = {{"OK", vqplat::answer_ok}, {"Cancel", vqplat::answer_cancel}}; break;
      case vqplat::mb_yesno: buttons = {{"Yes", vqplat::answer_yes}, {"No", vqplat::answer_no}}; break;
      default: buttons = {{"OK", vqplat::answer_ok}};
    }
    int chosen = 0;
    std::string title = ((style & 0xF0) == vqplat::mb_iconwarning ? "! " : "") + caption;
    for (;;) {
      draw(kboxkeys);
      popup(title, text, buttons, chosen);
      timeout(-1);
      int ch = getch();
      if (ch == ERR) break;
      if (ch == '\t' || ch == KEY_RIGHT || ch == KEY_LEFT || ch == KEY_BTAB)
        chosen = (chosen + 1) % static_cast<int>(buttons.size());
      else if (ch == '\n' || ch == '\r' || ch == KEY_ENTER || ch == ' ')
        break;
      else if (ch == 27) {
        chosen = static_cast<int>(buttons.size()) - 1;
        break;
      }
    }
    if (stack_.empty()) {
      endwin();
      started_ = false;
    } else {
      draw();
    }
    return buttons[chosen].second;
  }

  void help(const std::string& file, unsigned command, uint32_t data) override {
    char line[64];
    if (command == vqplat::help_context)
      std::snprintf(line, sizeof line, "Topic context 0x%X", static_cast<unsigned>(data));
    else
      std::snprintf(line, sizeof line, "Contents");
    messagebox(nullptr, "Help file " + file + "\n" + line, "Help", vqplat::mb_ok);
  }

  void waitcursor(int count) override {
    waitcount_ = count;
    if (started_) draw();
  }

  int screenwidth() const override { return (started_ ? COLS : 80) * kcellx; }
  int screenheight() const override { return (started_ ? LINES : 24) * kcelly; }

 private:
  static constexpr const char* kboxkeys = "Tab/Left/Right: choose  Enter/Space: press  Esc: last button";

  bool start() {
    if (started_) return true;
    if (!isatty(0) || !isatty(1)) return false;
    if (screen_ == nullptr) {
      screen_ = newterm(nullptr, stdout, stdin);
      if (screen_ == nullptr) return false;
    } else {
      set_term(screen_);
    }
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    // The forms other terminal types send for these keys, for a terminal
    // that differs from what TERM names (inside a multiplexer, over ssh).
    static const std::pair<const char*, int> kother[] = {
        {"\033[1~", KEY_HOME}, {"\033[H", KEY_HOME}, {"\033OH", KEY_HOME},  {"\033[4~", KEY_END},
        {"\033[F", KEY_END},   {"\033OF", KEY_END},  {"\033[1;2A", KEY_SR}, {"\033[1;2B", KEY_SF},
    };
    for (const auto& k : kother)
      if (key_defined(k.first) == 0) define_key(k.first, k.second);
    set_escdelay(50);
    ::refresh();
    started_ = true;
    return true;
  }

  // ---- drawing

  // Draws on the rows above the status line.
  void put(int row, int col, const std::string& s, attr_t a = A_NORMAL) {
    if (row < 0 || row >= LINES - 1) return;
    for (size_t i = 0; i < s.size(); ++i) {
      int c = col + static_cast<int>(i);
      if (c < 0) continue;
      if (c >= COLS) break;
      unsigned char ch = static_cast<unsigned char>(s[i]);
      mvaddch(row, c, (ch < 32 || ch > 126 ? '?' : ch) | a);
    }
  }

  // A text with its mnemonic letter underlined.
  void putmarked(int row, int col, const std::string& marked, attr_t a) {
    std::string t = vqplat::withoutmnemonic(marked);
    put(row, col, t, a);
    int at = mnemonicat(marked);
    if (at >= 0) put(row, col + at, t.substr(static_cast<size_t>(at), 1), a | A_UNDERLINE);
  }

  place client(const dialog& d, const layout& l) const {
    place p;
    p.cols = l.cols;
    p.rows = l.rows;
    // Centred where the layer put the window, also when its texts widened it.
    p.col = (d.x() + d.pixelwidth() / 2) / kcellx - p.cols / 2;
    p.row = d.y() / kcelly;
    // The frame takes a cell on each side and the status line the last row.
    p.col = std::max(1, std::min(p.col, COLS - p.cols - 1));
    p.row = std::max(1, std::min(p.row, LINES - 2 - p.rows));
    return p;
  }

  void drawcontrol(const dialog& d, control& c, const cells& at, int r0, int c0, bool top) {
    int row = r0 + at.row;
    int col = c0 + at.col;
    int w = at.cols;
    int h = at.rows;
    bool focus = top && c.spec.id != -1 && c.spec.id == d.focus();
    attr_t a = focus ? A_REVERSE : A_NORMAL;
    if (!c.visible) return;
    std::string text = vqplat::withoutmnemonic(c.text);
    switch (c.spec.kind) {
      case vqplat::ck_static: {
        int len = static_cast<int>(text.size());
        int off = 0;
        if (c.spec.style & vqplat::cs_center) off = std::max(0, (w - len) / 2);
        if (c.spec.style & vqplat::cs_right) off = std::max(0, w - len);
        putmarked(row, col + off, c.text, c.enabled ? A_NORMAL : A_DIM);
        break;
      }
      case vqplat::ck_edit: {
        std::string t = (c.spec.style & vqplat::cs_password) ? std::string(c.text.size(), '*') : c.text;
        int room = std::max(1, w - 2);
        if (static_cast<int>(t.size()) > room) t = t.substr(t.size() - static_cast<size_t>(room));
        t.resize(static_cast<size_t>(room), '_');
        put(row, col, "[" + t + "]", a | (c.enabled ? A_NORMAL : A_DIM));
        if (focus) cursor_ = {row, col + 1 + std::min(room - 1, static_cast<int>(c.text.size()))};
        break;
      }
      case vqplat::ck_button: {
        bool def = c.spec.id == d.defaultid();
        std::string open = !c.enabled ? "( " : def ? "[ " : "< ";
        std::string close = !c.enabled ? " )" : def ? " ]" : " >";
        int len = static_cast<int>(text.size()) + 4;
        int off = std::max(0, (w - len) / 2);
        attr_t ba = a | (c.enabled ? A_NORMAL : A_DIM);
        put(row, col + off, open, ba);
        putmarked(row, col + off + 2, c.text, ba);
        put(row, col + off + 2 + static_cast<int>(text.size()), close, ba);
        if (focus) cursor_ = {row, col + off + 2};
        break;
      }
      case vqplat::ck_group: {
        std::string bar = "+" + std::string(static_cast<size_t>(std::max(0, w - 2)), '-') + "+";
        put(row, col, bar);
        if (!text.empty()) {
          put(row, col + 2, " ");
          putmarked(row, col + 3, c.text, A_NORMAL);
          put(row, col + 3 + static_cast<int>(text.size()), " ");
        }
        for (int i = 1; i < h - 1; ++i) {
          put(row + i, col, "|");
          put(row + i, col + w - 1, "|");
        }
        put(row + h - 1, col, bar);
        break;
      }
      case vqplat::ck_rect: put(row, col, std::string(static_cast<size_t>(w), '-')); break;
      case vqplat::ck_icon: break;
      case vqplat::ck_list: drawlist(c, at, row, col, focus); break;
      case vqplat::ck_combo: {
        std::string t = c.current >= 0 && c.current < static_cast<int>(c.items.size()) ? c.items[c.current] : "";
        int room = std::max(1, w - 4);
        t = t.substr(0, static_cast<size_t>(room));
        t.resize(static_cast<size_t>(room), ' ');
        put(row, col, "[" + t + "|v]", a | (c.enabled ? A_NORMAL : A_DIM));
        if (focus) cursor_ = {row, col + 1};
        break;
      }
    }
  }

  // A list: per row the caret mark '>' and the selection mark '*', then the
  // row's text from the list's horizontal scroll position; '<' and '>' at
  // the text's edges say that the row goes on beyond them, 'v' and '^' in
  // the last cell that rows lie below or above.
  void drawlist(control& c, const cells& at, int row, int col, bool focus) {
    int count = static_cast<int>(c.items.size());
    int w = at.cols, h = at.rows;
    int room = w - 2;
    if (c.current >= count) c.current = count - 1;
    if (c.current >= 0 && c.current < c.top) c.top = c.current;
    if (c.current >= c.top + h) c.top = c.current - h + 1;
    c.top = std::max(0, std::min(c.top, std::max(0, count - h)));
    c.left = std::max(0, std::min(c.left, hscrollmax(c, at)));
    for (int i = 0; i < h; ++i) {
      int r = c.top + i;
      std::string line(static_cast<size_t>(w), ' ');
      if (r < count) {
        std::string t = expand(c, c.items[r]);
        std::string shown = static_cast<int>(t.size()) > c.left ? t.substr(static_cast<size_t>(c.left)) : "";
        bool more = static_cast<int>(shown.size()) > room;
        shown.resize(static_cast<size_t>(room), ' ');
        if (c.left > 0 && !t.empty()) shown[0] = '<';
        if (more) shown[static_cast<size_t>(room - 1)] = '>';
        line = std::string(focus && r == c.current ? ">" : " ") + (c.selected[r] ? "*" : " ") + shown;
      }
      put(row + i, col, line, (r < count && c.selected[r]) ? A_BOLD : A_NORMAL);
    }
    if (count > h) put(row + h - 1, col + w - 1, c.top + h < count ? "v" : "^");
    if (focus) cursor_ = {row + std::max(0, c.current - c.top), col};
  }

  // One axis of the screen a dialog is drawn on (rows 0 to LINES - 2 above
  // the status line, or every column): whether a band of client cells (the
  // frame lies on cell -1 and on the cell past the last) can be in view at
  // once, and the least scroll that brings its far end into view.
  struct viewaxis {
    int origin;  // screen position of client cell 0 unscrolled
    int screen;  // cells of the screen on this axis
    bool scrolls;
    int least(int last) const { return std::max(0, origin + last - (screen - 1)); }
    bool fits(int first, int last) const { return !scrolls || least(last) <= origin + first; }
  };

  // A dialog larger than the screen scrolls with the focus: every text
  // that takes no focus (a label, a value, a count, a group box's border, a
  // disabled control, the caption) belongs to the focusable control nearest
  // to it whose band of cells still fits on the screen with it, the bottom
  // edge of the frame to the lowest control and its left and right edges
  // to the leftmost and rightmost ones; the focused control's band is
  // brought into view with the least scroll. Tabbing through the controls
  // thus shows every text of the dialog whole on some screen.
  void scrollfor(const dialog& d, const layout& l, const place& p, int& oy, int& ox) {
    viewaxis vy{p.row, LINES - 1, p.rows + 2 > LINES - 1};
    viewaxis vx{p.col, COLS, p.cols + 2 > COLS};
    if (!vy.scrolls && !vx.scrolls) return;
    const auto& cs = d.controls();
    std::vector<size_t> focusable;
    struct item {
      cells at;
      bool rows, cols;  // the axes on which it must be in view
    };
    std::vector<item> items;
    for (size_t i = 0; i < cs.size(); ++i) {
      const control& c = cs[i];
      if (!c.visible || c.spec.kind == vqplat::ck_icon) continue;
      cells at = drawn(c, l.at[i]);
      if (vqplat::takesfocus(c)) {
        focusable.push_back(i);
      } else if (c.spec.kind == vqplat::ck_group) {
        cells edge = at;
        edge.rows = 1;
        items.push_back({edge, true, true});
        edge.row = at.bottom();
        items.push_back({edge, true, true});
      } else if (c.spec.kind != vqplat::ck_static || !vqplat::withoutmnemonic(c.text).empty()) {
        items.push_back({at, true, true});
      }
    }
    if (focusable.empty()) return;
    std::vector<cells> bands;
    for (size_t i : focusable) bands.push_back(drawn(cs[i], l.at[i]));
    auto fits = [&](const cells& b) { return vy.fits(b.row, b.bottom()) && vx.fits(b.col, b.right()); };
    auto joined = [](cells b, const item& it) {
      if (it.rows) {
        int last = std::max(b.bottom(), it.at.bottom());
        b.row = std::min(b.row, it.at.row);
        b.rows = last - b.row + 1;
      }
      if (it.cols) {
        int last = std::max(b.right(), it.at.right());
        b.col = std::min(b.col, it.at.col);
        b.cols = last - b.col + 1;
      }
      return b;
    };
    // The frame: the caption's row, and its three other edges.
    cells caption;
    caption.row = -1;
    caption.col = -1;
    caption.cols = static_cast<int>(d.caption().size()) + 4;
    items.push_back({caption, true, true});
    size_t lowest = 0, leftmost = 0, rightmost = 0;
    for (size_t k = 0; k < bands.size(); ++k) {
      if (bands[k].bottom() > bands[lowest].bottom()) lowest = k;
      if (bands[k].col < bands[leftmost].col) leftmost = k;
      if (bands[k].right() > bands[rightmost].right()) rightmost = k;
    }
    cells edge;
    edge.row = p.rows;
    bands[lowest] = joined(bands[lowest], {edge, true, false});
    edge.col = -1;
    bands[leftmost] = joined(bands[leftmost], {edge, false, true});
    edge.col = p.cols;
    bands[rightmost] = joined(bands[rightmost], {edge, false, true});
    for (const item& it : items) {
      // Nearest first; a cell is about twice as tall as it is wide.
      std::vector<std::pair<int, size_t>> near;
      for (size_t k = 0; k < focusable.size(); ++k) {
        const cells& f = drawn(cs[focusable[k]], l.at[focusable[k]]);
        int gy = std::max({0, it.at.row - f.bottom(), f.row - it.at.bottom()});
        int gx = std::max({0, it.at.col - f.right(), f.col - it.at.right()});
        near.emplace_back(2 * gy + gx, k);
      }
      std::stable_sort(near.begin(), near.end(), [](const std::pair<int, size_t>& a, const std::pair<int, size_t>& b) {
        return a.first < b.first;
      });
      size_t to = near.front().second;
      for (const auto& n : near)
        if (fits(joined(bands[n.second], it))) {
          to = n.second;
          break;
        }
      if (fits(joined(bands[to], it))) bands[to] = joined(bands[to], it);
    }
    for (size_t k = 0; k < focusable.size(); ++k) {
      if (cs[focusable[k]].spec.id != d.focus()) continue;
      cells b = fits(bands[k]) ? bands[k] : drawn(cs[focusable[k]], l.at[focusable[k]]);
      if (vy.scrolls) oy = std::min(vy.least(b.bottom()), vy.origin + b.row);
      if (vx.scrolls) ox = std::min(vx.least(b.right()), vx.origin + b.col);
      oy = std::max(0, oy);
      ox = std::max(0, ox);
      break;
    }
  }

  void drawdialog(dialog& d, bool top) {
    layout l = layoutof(d);
    place p = client(d, l);
    int oy = 0, ox = 0;
    if (top) scrollfor(d, l, p, oy, ox);
    int r0 = p.row - oy, c0 = p.col - ox;
    for (int i = -1; i <= p.rows; ++i) put(r0 + i, c0 - 1, std::string(static_cast<size_t>(p.cols + 2), ' '));
    std::string bar = "+" + std::string(static_cast<size_t>(p.cols), '-') + "+";
    put(r0 - 1, c0 - 1, bar);
    put(r0 - 1, c0 + 1, " " + d.caption() + " ", A_BOLD);
    for (int i = 0; i < p.rows; ++i) {
      put(r0 + i, c0 - 1, "|");
      put(r0 + i, c0 + p.cols, "|");
    }
    put(r0 + p.rows, c0 - 1, bar);
    auto& cs = d.controls();
    for (size_t i = 0; i < cs.size(); ++i) drawcontrol(d, cs[i], l.at[i], r0, c0, top);
  }

  // The keys that work in the focused control, then the dialog's own, as
  // many as the line holds.
  std::string statusline() const {
    // A dialog opened while the wait cursor was on waits for input: the
    // wait is its owner's, not its own.
    if (waitcount_ > (waitbase_.empty() ? 0 : waitbase_.back())) return "Working...";
    std::vector<std::string> parts;
    const dialog* d = stack_.empty() ? nullptr : stack_.back();
    const control* f = d != nullptr ? d->find(d->focus()) : nullptr;
    if (f != nullptr) {
      switch (f->spec.kind) {
        case vqplat::ck_edit: parts.push_back("Type: edit  Backspace: erase"); break;
        case vqplat::ck_button: parts.push_back("Space: press"); break;
        case vqplat::ck_combo: parts.push_back("Up/Down/PgUp/PgDn/Home/End: choose"); break;
        case vqplat::ck_list: {
          bool extended = (f->spec.style & vqplat::cs_extended) != 0;
          std::string select = extended ? "Up/Down: select  Shift+Up/Down: extend  Space: toggle  Ctrl+A: all"
                                        : "Up/Down/PgUp/PgDn: select  Space: toggle";
          std::string scroll = "Left/Right/Home/End: scroll";
          // A narrow terminal gets the same keys in fewer words.
          if (static_cast<int>(select.size() + 2 + scroll.size()) > COLS - 1)
            select = extended ? "Up/Down Shift+Up/Down Space Ctrl+A: select" : "Up/Down Space: select";
          parts.push_back(select);
          parts.push_back(scroll);
          if (f->spec.style & vqplat::cs_notify) parts.push_back("F5: open");
          break;
        }
        default: break;
      }
    }
    parts.push_back("Tab/Shift+Tab: move");
    parts.push_back("Enter: default");
    parts.push_back("Alt+letter: go to");
    parts.push_back("Esc: cancel");
    parts.push_back("F1: help");
    std::string out;
    for (const std::string& p : parts) {
      std::string next = out.empty() ? p : out + "  " + p;
      if (static_cast<int>(next.size()) > COLS - 1) {
        if (out.empty()) out = p;
        continue;
      }
      out = next;
    }
    return out;
  }

  void draw(const char* keys = nullptr) {
    if (!started_) return;
    erase();
    cursor_ = {-1, -1};
    if (COLS < kmincols || LINES < kminrows) {
      std::string cap = stack_.empty() ? std::string() : stack_.back()->caption();
      mvaddnstr(0, 0, "Terminal too small", COLS);
      mvaddnstr(1, 0, ("for \"" + cap + "\"").c_str(), COLS);
      char need[80];
      std::snprintf(need, sizeof need, "need %dx%d, have %dx%d", kmincols, kminrows, COLS, LINES);
      mvaddnstr(2, 0, need, COLS);
      mvaddnstr(3, 0, "Esc cancels", COLS);
      ::refresh();
      return;
    }
    if (caret_.first != nullptr) {
      // The caret stays on the row a toggle or an extension left it on.
      control& c = *caret_.first;
      if (c.current == caret_.second.first && caret_.second.second < static_cast<int>(c.items.size()))
        c.current = caret_.second.second;
      caret_ = {nullptr, {-1, -1}};
    }
    for (size_t i = 0; i < stack_.size(); ++i) drawdialog(*stack_[i], i + 1 == stack_.size());
    // The last cell is left alone: writing it would scroll some terminals.
    std::string status = keys != nullptr ? std::string(keys) : statusline();
    status = status.substr(0, static_cast<size_t>(std::max(0, COLS - 1)));
    status.resize(static_cast<size_t>(std::max(0, COLS - 1)), ' ');
    mvaddnstr(LINES - 1, 0, status.c_str(), COLS - 1);
    mvchgat(LINES - 1, 0, COLS - 1, A_REVERSE, 0, nullptr);
    if (cursor_.first >= 0 && cursor_.first < LINES - 1 && cursor_.second >= 0 && cursor_.second < COLS) {
      curs_set(1);
      move(cursor_.first, cursor_.second);
    } else {
      curs_set(0);
    }
    ::refresh();
  }

  void popup(const std::string& title, const std::string& text, const std::vector<std::pair<std::string, int>>& b,
             int chosen) {
    std::vector<std::string> lines;
    int maxw = std::max(20, std::min(60, COLS - 4));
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
    std::string row;
    for (size_t i = 0; i < b.size(); ++i)
      row +=
          (static_cast<int>(i) == chosen ? "[ " : "< ") + b[i].first + (static_cast<int>(i) == chosen ? " ] " : " > ");
    int w = static_cast<int>(row.size());
    for (const std::string& l : lines) w = std::max(w, static_cast<int>(l.size()));
    w = std::max(w, static_cast<int>(title.size()) + 2);
    int h = static_cast<int>(lines.size()) + 2;
    int r = std::max(0, (LINES - h - 2) / 2), c = std::max(0, (COLS - w - 4) / 2);
    std::string bar = "+" + std::string(static_cast<size_t>(w + 2), '-') + "+";
    put(r, c, bar);
    put(r, c + 2, " " + title + " ", A_BOLD);
    for (int i = 0; i < h; ++i) put(r + 1 + i, c, "|" + std::string(static_cast<size_t>(w + 2), ' ') + "|");
    for (size_t i = 0; i < lines.size(); ++i) put(r + 1 + static_cast<int>(i), c + 2, lines[i]);
    put(r + h, c + 2 + (w - static_cast<int>(row.size())) / 2, row);
    put(r + h + 1, c, bar);
    curs_set(0);
    ::refresh();
  }

  // ---- keys

  bool mnemonic(dialog& d, int letter, inputevent& ev) {
    letter = std::toupper(letter);
    auto& cs = d.controls();
    for (size_t i = 0; i < cs.size(); ++i) {
      const std::string& t = cs[i].text;
      int at = mnemonicat(t);
      if (at < 0) continue;
      std::string shown = vqplat::withoutmnemonic(t);
      if (std::toupper(static_cast<unsigned char>(shown[static_cast<size_t>(at)])) != letter || !cs[i].visible)
        continue;
      if (cs[i].spec.kind == vqplat::ck_button) {
        ev.kind = inputevent::click;
        ev.id = cs[i].spec.id;
        return true;
      }
      // A label or group box marks the next control that takes the focus.
      for (size_t j = i + 1; j < cs.size(); ++j) {
        const control& n = cs[j];
        if (n.spec.id == -1 || !n.enabled || !n.visible) continue;
        if (n.spec.kind == vqplat::ck_edit || n.spec.kind == vqplat::ck_list || n.spec.kind == vqplat::ck_combo) {
          ev.kind = inputevent::focus;
          ev.id = n.spec.id;
          return true;
        }
      }
    }
    return false;
  }

  // The list's cells in the top dialog.
  cells listcells(const dialog& d, const control& f) const {
    layout l = layoutof(d);
    const auto& cs = d.controls();
    for (size_t i = 0; i < cs.size(); ++i)
      if (&cs[i] == &f) return l.at[i];
    return cells();
  }

  // The selection event of a list: rows in order with the caret's row last
  // (the layer puts the caret on the last row it is given), and the caret
  // kept where the key left it.
  void selectrows(control& f, std::vector<int> rows, int caret, inputevent& ev) {
    auto it = std::find(rows.begin(), rows.end(), caret);
    if (it != rows.end()) {
      rows.erase(it);
      rows.push_back(caret);
    }
    ev.kind = inputevent::select;
    ev.id = f.spec.id;
    ev.rows = rows;
    caret_ = {&f, {rows.empty() ? f.current : rows.back(), caret}};
  }

  bool listkey(dialog& d, control& f, int ch, inputevent& ev) {
    int count = static_cast<int>(f.items.size());
    bool extended = (f.spec.style & vqplat::cs_extended) != 0;
    cells at = listcells(d, f);
    switch (ch) {
      case KEY_LEFT: f.left = hscrollstep(f, at, -1); return false;
      case KEY_RIGHT: f.left = hscrollstep(f, at, 1); return false;
      case KEY_HOME: f.left = 0; return false;
      case KEY_END: f.left = hscrollmax(f, at); return false;
      default: break;
    }
    if (count == 0) return false;
    int h = at.rows;
    int cur = f.current;
    int start = cur < 0 ? 0 : cur;
    switch (ch) {
      case KEY_UP: cur = cur <= 0 ? 0 : cur - 1; break;
      case KEY_DOWN: cur = cur < 0 ? 0 : std::min(count - 1, cur + 1); break;
      case KEY_PPAGE: cur = std::max(0, cur - h); break;
      case KEY_NPAGE: cur = std::min(count - 1, std::max(0, cur) + h); break;
      case KEY_SR:
      case KEY_SF: {
        if (!extended) return false;
        int anchor = anchors_.count(&f) != 0 ? anchors_[&f] : start;
        if (anchor < 0 || anchor >= count) anchor = start;
        anchors_[&f] = anchor;
        cur = ch == KEY_SR ? std::max(0, cur - 1) : std::min(count - 1, cur + 1);
        if (cur < 0) cur = 0;
        std::vector<int> rows;
        for (int i = std::min(anchor, cur); i <= std::max(anchor, cur); ++i) rows.push_back(i);
        selectrows(f, rows, cur, ev);
        return true;
      }
      case 1:  // Ctrl+A
      {
        if (!extended) return false;
        std::vector<int> rows;
        for (int i = 0; i < count; ++i) rows.push_back(i);
        selectrows(f, rows, start, ev);
        return true;
      }
      case 0:  // Ctrl+Space
        if (!extended) return false;
        // fall through
      case ' ': {
        std::vector<int> rows;
        for (int i = 0; i < count; ++i) {
          bool on = f.selected[i] != 0;
          if (i == start) on = !on;
          if (on) rows.push_back(i);
        }
        if (!extended && !f.selected[start]) rows = {start};
        anchors_[&f] = start;
        selectrows(f, rows, start, ev);
        return true;
      }
      default: return false;
    }
    anchors_[&f] = cur;
    selectrows(f, {cur}, cur, ev);
    return true;
  }

  bool translate(dialog& d, int ch, inputevent& ev) {
    control* f = d.find(d.focus());
    switch (ch) {
      case KEY_RESIZE: return false;
      case '\t': ev.kind = inputevent::tab; return true;
      case KEY_BTAB: ev.kind = inputevent::backtab; return true;
      case '\n':
      case '\r':
      case KEY_ENTER: ev.kind = inputevent::enter; return true;
      case KEY_F(1): ev.kind = inputevent::f1; return true;
      case KEY_F(5):
        if (f != nullptr && f->spec.kind == vqplat::ck_list) {
          ev.kind = inputevent::dblclick;
          ev.id = f->spec.id;
          return true;
        }
        return false;
      case 27: {
        timeout(0);
        int n = getch();
        if (n != ERR && n < 256 && std::isalnum(n)) return mnemonic(d, n, ev);
        ev.kind = inputevent::escape;
        return true;
      }
      default: break;
    }
    if (f == nullptr) return false;
    if (f->spec.kind == vqplat::ck_edit) {
      if (ch == KEY_BACKSPACE || ch == 127 || ch == 8) {
        if (f->text.empty()) return false;
        ev.kind = inputevent::settext;
        ev.id = f->spec.id;
        ev.text = f->text.substr(0, f->text.size() - 1);
        return true;
      }
      if (ch >= 32 && ch < 256 && ch != 127) {
        ev.kind = inputevent::settext;
        ev.id = f->spec.id;
        ev.text = f->text + static_cast<char>(ch);
        return true;
      }
      return false;
    }
    if (f->spec.kind == vqplat::ck_button) {
      if (ch != ' ') return false;
      ev.kind = inputevent::click;
      ev.id = f->spec.id;
      return true;
    }
    if (f->spec.kind == vqplat::ck_list) return listkey(d, *f, ch, ev);
    int count = static_cast<int>(f->items.size());
    if (count == 0 || f->spec.kind != vqplat::ck_combo) return false;
    int h = std::max(1, f->spec.h / 8);
    int cur = f->current;
    switch (ch) {
      case KEY_UP: cur = cur <= 0 ? 0 : cur - 1; break;
      case KEY_DOWN: cur = cur < 0 ? 0 : std::min(count - 1, cur + 1); break;
      case KEY_PPAGE: cur = std::max(0, cur - h); break;
      case KEY_NPAGE: cur = std::min(count - 1, std::max(0, cur) + h); break;
      case KEY_HOME: cur = 0; break;
      case KEY_END: cur = count - 1; break;
      default: return false;
    }
    ev.id = f->spec.id;
    ev.kind = inputevent::choose;
    ev.index = cur;
    return true;
  }

  SCREEN* screen_ = nullptr;
  bool started_ = false;
  int waitcount_ = 0;
  std::vector<dialog*> stack_;
  std::vector<int> waitbase_;  // per open dialog: the wait cursor's count when it opened
  std::pair<int, int> cursor_{-1, -1};
  // Per list: the row a Shift+arrow extension starts from.
  std::map<const control*, int> anchors_;
  // The caret a list key asked for: the list, the caret the layer set and
  // the one to show instead.
  std::pair<control*, std::pair<int, int>> caret_{nullptr, {-1, -1}};
};

vqplat::frontend* make() { return vqplat::terminalfrontend(); }

// Linked in, the terminal answers VQ_DIALOGS=terminal.
const int registered = (vqplat::setterminalfactory(&make), 0);

}  // namespace

vqplat::frontend* vqplat::terminalfrontend() {
  static terminal t;
  return &t;
}
