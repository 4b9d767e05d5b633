// The terminal front end's keys: a key to the input event it means in the
// focused control (edit, button, list, combo) or the dialog, and the status
// line of the keys that work.
#include "platform/posix/terminal/keys.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/posix/terminal/view.h"

namespace vqplat::term {

namespace {

// Alt with a letter: the control whose text marks the letter with '&'.
bool mnemonic(dialog& d, int letter, inputevent& ev) {
  letter = std::toupper(letter);
  auto& cs = d.controls();
  for (size_t i = 0; i < cs.size(); ++i) {
    const std::string& t = cs[i].text;
    int at = mnemonicat(t);
    if (at < 0) continue;
    std::string shown = withoutmnemonic(t);
    if (std::toupper(static_cast<unsigned char>(shown[static_cast<size_t>(at)])) != letter || !cs[i].visible) continue;
    if (cs[i].spec.kind == ck_button) {
      ev.kind = inputevent::click;
      ev.id = cs[i].spec.id;
      return true;
    }
    // A label or group box marks the next control that takes the focus.
    for (size_t j = i + 1; j < cs.size(); ++j) {
      const control& n = cs[j];
      if (n.spec.id == -1 || !n.enabled || !n.visible) continue;
      if (n.spec.kind == ck_edit || n.spec.kind == ck_list || n.spec.kind == ck_combo) {
        ev.kind = inputevent::focus;
        ev.id = n.spec.id;
        return true;
      }
    }
  }
  return false;
}

// The list's cells in its dialog.
cells listcells(const dialog& d, const control& f) {
  const auto& cs = d.controls();
  layout l = layoutof(cs, d.spec().w, d.spec().h);
  for (size_t i = 0; i < cs.size(); ++i)
    if (&cs[i] == &f) return l.at[i];
  return cells();
}

// The selection event of a list: rows in order with the caret's row last
// (the layer puts the caret on the last row it is given), and the caret
// kept where the key left it.
void selectrows(control& f, std::vector<int> rows, int caret, keystate& ks, inputevent& ev) {
  auto it = std::find(rows.begin(), rows.end(), caret);
  if (it != rows.end()) {
    rows.erase(it);
    rows.push_back(caret);
  }
  ev.kind = inputevent::select;
  ev.id = f.spec.id;
  ev.rows = rows;
  ks.caret = {&f, {rows.empty() ? f.current : rows.back(), caret}};
}

// The caret row a moving key gives in a list or combo of count rows, h of
// them to a page; -1 for a key that does not move it.
int moved(int k, int cur, int count, int h) {
  switch (k) {
    case key_up: return cur <= 0 ? 0 : cur - 1;
    case key_down: return cur < 0 ? 0 : std::min(count - 1, cur + 1);
    case key_pageup: return std::max(0, cur - h);
    case key_pagedown: return std::min(count - 1, std::max(0, cur) + h);
    default: return -1;
  }
}

// Shift+Up/Down in a list of extended selection: every row from the anchor
// to the caret.
void extend(control& f, int k, int start, keystate& ks, inputevent& ev) {
  int count = static_cast<int>(f.items.size());
  int anchor = ks.anchors.count(&f) != 0 ? ks.anchors[&f] : start;
  if (anchor < 0 || anchor >= count) anchor = start;
  ks.anchors[&f] = anchor;
  int cur = k == key_shiftup ? std::max(0, f.current - 1) : std::min(count - 1, f.current + 1);
  if (cur < 0) cur = 0;
  std::vector<int> rows;
  for (int i = std::min(anchor, cur); i <= std::max(anchor, cur); ++i) rows.push_back(i);
  selectrows(f, rows, cur, ks, ev);
}

// Space (and Ctrl+Space in a list of extended selection): the caret's row
// toggled; a list of single selection keeps that row alone.
void toggle(control& f, int start, bool extended, keystate& ks, inputevent& ev) {
  std::vector<int> rows;
  for (int i = 0; i < static_cast<int>(f.items.size()); ++i) {
    bool on = f.selected[i] != 0;
    if (i == start) on = !on;
    if (on) rows.push_back(i);
  }
  if (!extended && !f.selected[start]) rows = {start};
  ks.anchors[&f] = start;
  selectrows(f, rows, start, ks, ev);
}

bool listkey(dialog& d, control& f, int k, keystate& ks, inputevent& ev) {
  cells at = listcells(d, f);
  if (listscroll(f, at, k)) return false;
  int count = static_cast<int>(f.items.size());
  if (count == 0) return false;
  bool extended = (f.spec.style & cs_extended) != 0;
  int start = f.current < 0 ? 0 : f.current;
  switch (k) {
    case key_shiftup:
    case key_shiftdown:
      if (!extended) return false;
      extend(f, k, start, ks, ev);
      return true;
    case 1: {  // Ctrl+A
      if (!extended) return false;
      std::vector<int> rows;
      for (int i = 0; i < count; ++i) rows.push_back(i);
      selectrows(f, rows, start, ks, ev);
      return true;
    }
    case 0:  // Ctrl+Space
      if (!extended) return false;
      toggle(f, start, extended, ks, ev);
      return true;
    case ' ': toggle(f, start, extended, ks, ev); return true;
    default: break;
  }
  int cur = moved(k, f.current, count, at.rows);
  if (cur < 0) return false;
  ks.anchors[&f] = cur;
  selectrows(f, {cur}, cur, ks, ev);
  return true;
}

bool editkey(const control& f, int k, inputevent& ev) {
  if (k == key_backspace || k == 127 || k == 8) {
    if (f.text.empty()) return false;
    ev.kind = inputevent::settext;
    ev.id = f.spec.id;
    ev.text = f.text.substr(0, f.text.size() - 1);
    return true;
  }
  if (k >= 32 && k < 256 && k != 127) {
    ev.kind = inputevent::settext;
    ev.id = f.spec.id;
    ev.text = f.text + static_cast<char>(k);
    return true;
  }
  return false;
}

bool combokey(const control& f, int k, inputevent& ev) {
  int count = static_cast<int>(f.items.size());
  if (count == 0) return false;
  int cur = k == key_home ? 0 : k == key_end ? count - 1 : moved(k, f.current, count, std::max(1, f.spec.h / 8));
  if (cur < 0) return false;
  ev.id = f.spec.id;
  ev.kind = inputevent::choose;
  ev.index = cur;
  return true;
}

// The keys that mean the same whatever has the focus; false in done when
// the key is not one of them.
bool dialogkey(dialog& d, const control* f, int k, inputevent& ev, bool& done) {
  done = true;
  switch (k) {
    case key_resize: return false;
    case '\t': ev.kind = inputevent::tab; return true;
    case key_backtab: ev.kind = inputevent::backtab; return true;
    case '\n':
    case '\r':
    case key_enter: ev.kind = inputevent::enter; return true;
    case key_f1: ev.kind = inputevent::f1; return true;
    case key_f5:
      if (f == nullptr || f->spec.kind != ck_list) return false;
      ev.kind = inputevent::dblclick;
      ev.id = f->spec.id;
      return true;
    case 27: ev.kind = inputevent::escape; return true;
    default: break;
  }
  if (k >= key_alt && k < key_alt + 256) return mnemonic(d, k - key_alt, ev);
  done = false;
  return false;
}

// The keys of the focused control.
std::vector<std::string> controlkeys(const control& f, int cols) {
  switch (f.spec.kind) {
    case ck_edit: return {"Type: edit  Backspace: erase"};
    case ck_button: return {"Space: press"};
    case ck_combo: return {"Up/Down/PgUp/PgDn/Home/End: choose"};
    case ck_list: {
      bool extended = (f.spec.style & cs_extended) != 0;
      std::string select = extended ? "Up/Down: select  Shift+Up/Down: extend  Space: toggle  Ctrl+A: all"
                                    : "Up/Down/PgUp/PgDn: select  Space: toggle";
      std::string scroll = "Left/Right/Home/End: scroll";
      // A narrow terminal gets the same keys in fewer words.
      if (static_cast<int>(select.size() + 2 + scroll.size()) > cols - 1)
        select = extended ? "Up/Down Shift+Up/Down Space Ctrl+A: select" : "Up/Down Space: select";
      std::vector<std::string> parts{select, scroll};
      if (f.spec.style & cs_notify) parts.push_back("F5: open");
      return parts;
    }
    default: return {};
  }
}

}  // namespace

void keystate::settlecaret() {
  if (caret.first == nullptr) return;
  control& c = *caret.first;
  if (c.current == caret.second.first && caret.second.second < static_cast<int>(c.items.size()))
    c.current = caret.second.second;
  caret = {nullptr, {-1, -1}};
}

void keystate::forget(const dialog& d) {
  for (const control& c : d.controls()) {
    anchors.erase(&c);
    if (caret.first == &c) caret = {nullptr, {-1, -1}};
  }
}

bool translate(dialog& d, int k, keystate& ks, inputevent& ev) {
  control* f = d.find(d.focus());
  bool done = false;
  bool r = dialogkey(d, f, k, ev, done);
  if (done) return r;
  if (f == nullptr) return false;
  switch (f->spec.kind) {
    case ck_edit: return editkey(*f, k, ev);
    case ck_button:
      if (k != ' ') return false;
      ev.kind = inputevent::click;
      ev.id = f->spec.id;
      return true;
    case ck_list: return listkey(d, *f, k, ks, ev);
    case ck_combo: return combokey(*f, k, ev);
    default: return false;
  }
}

bool listscroll(control& f, const cells& at, int k) {
  switch (k) {
    case key_left: f.left = hscrollstep(f, at, -1); return true;
    case key_right: f.left = hscrollstep(f, at, 1); return true;
    case key_home: f.left = 0; return true;
    case key_end: f.left = hscrollmax(f, at); return true;
    default: return false;
  }
}

std::string statusline(const control* focused, bool working, int cols) {
  if (working) return "Working...";
  std::vector<std::string> parts;
  if (focused != nullptr) parts = controlkeys(*focused, cols);
  for (const char* p : {"Tab/Shift+Tab: move", "Enter: default", "Alt+letter: go to", "Esc: cancel", "F1: help"})
    parts.push_back(p);
  std::string out;
  for (const std::string& p : parts) {
    std::string next = out.empty() ? p : out + "  " + p;
    if (static_cast<int>(next.size()) > cols - 1) {
      if (out.empty()) out = p;
      continue;
    }
    out = next;
  }
  return out;
}

}  // namespace vqplat::term
