// The terminal front end (dialogterminal.h): the stack of open dialogs on
// the process's terminal, curses started while one is open, the keys read
// from the terminal and handed to the dialogs, and the message boxes. Where
// a control lands is the layout's (layout.h), what is in view the view's
// (view.h), what a key means the keys' (keys.h), and what the screen shows
// the drawing's (draw.h).
#include "platform/dialogterminal.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/terminal/draw.h"
#include "platform/posix/terminal/keys.h"
#include "platform/posix/terminal/layout.h"

namespace {

using vqplat::dialog;
using vqplat::inputevent;
namespace term = vqplat::term;

// The key a curses code stands for.
int keyof(int ch) {
  switch (ch) {
    case KEY_RESIZE: return term::key_resize;
    case KEY_BTAB: return term::key_backtab;
    case KEY_ENTER: return term::key_enter;
    case KEY_F(1): return term::key_f1;
    case KEY_F(5): return term::key_f5;
    case KEY_UP: return term::key_up;
    case KEY_DOWN: return term::key_down;
    case KEY_LEFT: return term::key_left;
    case KEY_RIGHT: return term::key_right;
    case KEY_PPAGE: return term::key_pageup;
    case KEY_NPAGE: return term::key_pagedown;
    case KEY_HOME: return term::key_home;
    case KEY_END: return term::key_end;
    case KEY_SR: return term::key_shiftup;
    case KEY_SF: return term::key_shiftdown;
    case KEY_BACKSPACE: return term::key_backspace;
    default: return ch >= 0 && ch < 256 ? ch : term::key_other;
  }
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
      // A blocking read that fails: the terminal is gone.
      if (ch == ERR) return false;
      if (term::translate(d, readkey(ch), keys_, ev)) return true;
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
    keys_.forget(d);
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
    std::string title = ((style & 0xF0) == vqplat::mb_iconwarning ? "! " : "") + caption;
    int chosen = choosebutton(title, text, buttons);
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

  int screenwidth() const override { return (started_ ? COLS : 80) * term::kcellx; }
  int screenheight() const override { return (started_ ? LINES : 24) * term::kcelly; }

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

  // The key a code read from the terminal begins: Esc followed at once by a
  // letter or digit is Alt with it (whatever else follows Esc is dropped).
  static int readkey(int ch) {
    if (ch != 27) return keyof(ch);
    timeout(0);
    int n = getch();
    if (n != ERR && n < 256 && std::isalnum(n)) return term::key_alt + n;
    return 27;
  }

  // Runs a message box until a button is pressed; the index of its button.
  int choosebutton(const std::string& title, const std::string& text,
                   const std::vector<std::pair<std::string, int>>& buttons) {
    int chosen = 0;
    for (;;) {
      draw(kboxkeys);
      term::drawbox(title, text, buttons, chosen);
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
    return chosen;
  }

  // The status line: the keys given, else those of the top dialog's focus.
  std::string status(const char* keys) const {
    if (keys != nullptr) return keys;
    // A dialog opened while the wait cursor was on waits for input: the
    // wait is its owner's, not its own.
    bool working = waitcount_ > (waitbase_.empty() ? 0 : waitbase_.back());
    const dialog* d = stack_.empty() ? nullptr : stack_.back();
    return term::statusline(d != nullptr ? d->find(d->focus()) : nullptr, working, COLS);
  }

  void draw(const char* keys = nullptr) {
    if (!started_) return;
    if (!term::startscreen(stack_.empty() ? std::string() : stack_.back()->caption())) return;
    keys_.settlecaret();
    term::drawscreen(stack_, status(keys));
  }

  SCREEN* screen_ = nullptr;
  bool started_ = false;
  int waitcount_ = 0;
  std::vector<dialog*> stack_;
  std::vector<int> waitbase_;  // per open dialog: the wait cursor's count when it opened
  term::keystate keys_;
};

vqplat::frontend* make() { return vqplat::terminalfrontend(); }

// Linked in, the terminal answers VQ_DIALOGS=terminal.
const int registered = (vqplat::setterminalfactory(&make), 0);

}  // namespace

vqplat::frontend* vqplat::terminalfrontend() {
  static terminal t;
  return &t;
}
