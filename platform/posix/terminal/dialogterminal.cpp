#include "platform/dialogterminal.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using vqplat::control;
using vqplat::dialog;
using vqplat::inputevent;

constexpr int kmincols = 40;
constexpr int kminrows = 10;

// Cells of a dialog's client area and its frame.
struct place {
  int row, col, rows, cols;
};

class terminal : public vqplat::frontend {
 public:
  bool open(dialog& d) override {
    if (!start()) return false;
    stack_.push_back(&d);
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
    stack_.erase(std::remove(stack_.begin(), stack_.end(), &d), stack_.end());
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
      draw();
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
    waiting_ = count > 0;
    if (started_) draw();
  }

  int screenwidth() const override { return (started_ ? COLS : 80) * 8; }
  int screenheight() const override { return (started_ ? LINES : 24) * 16; }

 private:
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
    set_escdelay(50);
    ::refresh();
    started_ = true;
    return true;
  }

  // ---- drawing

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

  place client(const dialog& d) const {
    place p;
    p.cols = (d.spec().w + 3) / 4;
    p.rows = (d.spec().h + 7) / 8;
    p.col = d.x() / 8;
    p.row = d.y() / 16;
    // The frame takes a cell on each side; keep it on the screen.
    p.col = std::max(1, std::min(p.col, COLS - p.cols - 1));
    p.row = std::max(1, std::min(p.row, LINES - 2 - p.rows - 1));
    if (p.cols + 2 > COLS) p.col = 1;
    if (p.rows + 3 > LINES) p.row = 1;
    return p;
  }

  static std::string expand(const control& c, const std::string& row) {
    std::string out;
    size_t stop = 0;
    for (char ch : row) {
      if (ch != '\t') {
        out += ch;
        continue;
      }
      // The next tab stop beyond the text (dialog units; 32 by default).
      int next = -1;
      for (int t : c.tabstops)
        if (t / 4 > static_cast<int>(out.size())) {
          next = t / 4;
          break;
        }
      if (next < 0) next = (static_cast<int>(out.size()) / 8 + 1) * 8;
      (void)stop;
      out.resize(static_cast<size_t>(next), ' ');
    }
    return out;
  }

  void drawcontrol(const dialog& d, control& c, int r0, int c0, bool top) {
    int row = r0 + c.spec.y / 8;
    int col = c0 + c.spec.x / 4;
    int w = std::max(1, c.spec.w / 4);
    int h = std::max(1, c.spec.h / 8);
    bool focus = top && c.spec.id != -1 && c.spec.id == d.focus();
    attr_t a = focus ? A_REVERSE : A_NORMAL;
    if (!c.visible) return;
    std::string text = vqplat::withoutmnemonic(c.text);
    switch (c.spec.kind) {
      case vqplat::ck_static: {
        std::string t = text.substr(0, static_cast<size_t>(w));
        int off = 0;
        if (c.spec.style & vqplat::cs_center) off = (w - static_cast<int>(t.size())) / 2;
        if (c.spec.style & vqplat::cs_right) off = w - static_cast<int>(t.size());
        put(row, col + off, t, c.enabled ? A_NORMAL : A_DIM);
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
        std::string t = open + text + close;
        int off = std::max(0, (w - static_cast<int>(t.size())) / 2);
        put(row, col + off, t, a | (c.enabled ? A_NORMAL : A_DIM));
        if (focus) cursor_ = {row, col + off + 2};
        break;
      }
      case vqplat::ck_group: {
        put(row, col, "+" + std::string(static_cast<size_t>(std::max(0, w - 2)), '-') + "+");
        put(row, col + 2, text.empty() ? "" : " " + text + " ");
        for (int i = 1; i < h - 1; ++i) {
          put(row + i, col, "|");
          put(row + i, col + w - 1, "|");
        }
        put(row + h - 1, col, "+" + std::string(static_cast<size_t>(std::max(0, w - 2)), '-') + "+");
        break;
      }
      case vqplat::ck_rect: put(row, col, std::string(static_cast<size_t>(w), '-')); break;
      case vqplat::ck_icon: break;
      case vqplat::ck_list: {
        int count = static_cast<int>(c.items.size());
        if (c.current >= count) c.current = count - 1;
        if (c.current >= 0 && c.current < c.top) c.top = c.current;
        if (c.current >= c.top + h) c.top = c.current - h + 1;
        c.top = std::max(0, std::min(c.top, std::max(0, count - h)));
        for (int i = 0; i < h; ++i) {
          int r = c.top + i;
          std::string line(static_cast<size_t>(w), ' ');
          if (r < count) {
            std::string t =
                std::string(focus && r == c.current ? ">" : " ") + (c.selected[r] ? "*" : " ") + expand(c, c.items[r]);
            line = t.substr(0, static_cast<size_t>(w));
            line.resize(static_cast<size_t>(w), ' ');
          }
          put(row + i, col, line, (r < count && c.selected[r]) ? A_BOLD : A_NORMAL);
        }
        if (count > h) put(row + h - 1, col + w - 1, c.top + h < count ? "v" : "^");
        if (focus) cursor_ = {row + std::max(0, c.current - c.top), col};
        break;
      }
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

  void drawdialog(dialog& d, bool top) {
    place p = client(d);
    // Scroll a dialog larger than the screen so that the focus is in view.
    int oy = 0, ox = 0;
    if (top) {
      const control* f = d.find(d.focus());
      if (f != nullptr) {
        int fr = p.row + (f->spec.y + f->spec.h) / 8;
        int fc = p.col + (f->spec.x + f->spec.w) / 4;
        if (fr >= LINES - 2) oy = fr - (LINES - 3);
        if (fc >= COLS - 1) ox = fc - (COLS - 2);
      }
    }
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
    for (control& c : d.controls()) drawcontrol(d, c, r0, c0, top);
  }

  void draw() {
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
    for (size_t i = 0; i < stack_.size(); ++i) drawdialog(*stack_[i], i + 1 == stack_.size());
    std::string status = waiting_ ? "Working..." : "Tab: next field  Enter: OK/default  Esc: cancel  F1: help";
    put(LINES - 1, 0, status.substr(0, static_cast<size_t>(COLS - 1)), A_REVERSE);
    if (cursor_.first >= 0 && cursor_.first < LINES && cursor_.second >= 0 && cursor_.second < COLS) {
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
      size_t at = t.find('&');
      while (at != std::string::npos && at + 1 < t.size() && t[at + 1] == '&') at = t.find('&', at + 2);
      if (at == std::string::npos || at + 1 >= t.size()) continue;
      if (std::toupper(static_cast<unsigned char>(t[at + 1])) != letter || !cs[i].visible) continue;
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
    int count = static_cast<int>(f->items.size());
    if (count == 0) return false;
    int h = std::max(1, f->spec.h / 8);
    int cur = f->current;
    switch (ch) {
      case KEY_UP: cur = cur <= 0 ? 0 : cur - 1; break;
      case KEY_DOWN: cur = cur < 0 ? 0 : std::min(count - 1, cur + 1); break;
      case KEY_PPAGE: cur = std::max(0, cur - h); break;
      case KEY_NPAGE: cur = std::min(count - 1, std::max(0, cur) + h); break;
      case KEY_HOME: cur = 0; break;
      case KEY_END: cur = count - 1; break;
      case ' ':
        if (f->spec.kind != vqplat::ck_list) return false;
        {
          if (cur < 0) cur = 0;
          ev.kind = inputevent::select;
          ev.id = f->spec.id;
          for (int i = 0; i < count; ++i) {
            bool on = f->selected[i] != 0;
            if (i == cur) on = !on;
            if (on) ev.rows.push_back(i);
          }
          if ((f->spec.style & vqplat::cs_extended) == 0 && !f->selected[cur]) ev.rows = {cur};
          f->current = cur;
          return true;
        }
      default: return false;
    }
    ev.id = f->spec.id;
    if (f->spec.kind == vqplat::ck_list) {
      ev.kind = inputevent::select;
      ev.rows = {cur};
    } else {
      ev.kind = inputevent::choose;
      ev.index = cur;
    }
    return true;
  }

  SCREEN* screen_ = nullptr;
  bool started_ = false;
  bool waiting_ = false;
  std::vector<dialog*> stack_;
  std::pair<int, int> cursor_{-1, -1};
};

vqplat::frontend* make() { return vqplat::terminalfrontend(); }

// Linked in, the terminal answers VQ_DIALOGS=terminal.
const int registered = (vqplat::setterminalfactory(&make), 0);

}  // namespace

vqplat::frontend* vqplat::terminalfrontend() {
  static terminal t;
  return &t;
}
