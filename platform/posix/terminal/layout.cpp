// The terminal front end's layout: dialog units to cells, the rows of the
// one-line controls, the widening a text asks for and the rows a control
// gives way by.
#include "platform/posix/terminal/layout.h"

#include <algorithm>
#include <utility>

namespace vqplat::term {

namespace {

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

bool oneline(const control& c) { return c.spec.kind != ck_group && c.spec.kind != ck_list && c.spec.kind != ck_icon; }

// The vertical middle of a one-line control in dialog units (a combo by
// its closed height).
int middleof(const control& c) {
  int h = c.spec.kind == ck_combo ? std::min(c.spec.h, 12) : c.spec.h;
  return c.spec.y + h / 2;
}

// The middle of each one-line control's line: the one-line controls whose
// middles lie within half a cell of each other, taken from the top, make a
// line, so a label and the field beside it share a row even when their
// dialog units differ by one.
std::vector<int> linesof(const std::vector<control>& cs) {
  std::vector<int> lines(cs.size(), 0);
  std::vector<size_t> bymiddle;
  for (size_t i = 0; i < cs.size(); ++i)
    if (oneline(cs[i])) bymiddle.push_back(i);
  std::stable_sort(bymiddle.begin(), bymiddle.end(),
                   [&](size_t a, size_t b) { return middleof(cs[a]) < middleof(cs[b]); });
  int first = -1000;
  for (size_t i : bymiddle) {
    int m = middleof(cs[i]);
    if (m - first > 4) first = m;
    lines[i] = first;
  }
  return lines;
}

// The cells of a control under the two axes. A one-line control sits on the
// row that holds the middle of its line; its columns round to the nearest
// cell. A group box's borders lie on the cells holding its edges (the top
// one at the middle of its title), so what lies inside stays inside. A list
// takes the cells its rectangle covers whole, so it keeps clear of the box
// drawn around it.
cells placeof(const control& c, int line, const axis& x, const axis& y) {
  const controlspec& s = c.spec;
  cells r;
  switch (s.kind) {
    case ck_group: {
      r.row = y.down(s.y + 4);
      r.rows = std::max(2, y.down(s.y + s.h - 1) - r.row + 1);
      r.col = x.down(s.x);
      r.cols = std::max(2, x.down(s.x + s.w - 1) - r.col + 1);
      break;
    }
    case ck_list: {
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
  std::string t = withoutmnemonic(c.text);
  switch (c.spec.kind) {
    case ck_static: return static_cast<int>(t.size());
    case ck_button: return static_cast<int>(t.size()) + 4;
    case ck_group: return t.empty() ? 0 : static_cast<int>(t.size()) + 6;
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

// The room of a text on its row, in cells and where it ends in dialog
// units: up to the next thing on the line (a control that starts further
// right, a cell apart; the border of a group box around or right of the
// text; the dialog's edge).
struct room {
  int limit;
  int limitdu;
};

room roomof(const std::vector<control>& cs, const layout& l, size_t i, int w) {
  const control& c = cs[i];
  const cells& me = l.at[i];
  room r{std::max(l.cols, me.col + me.cols), std::max(w, c.spec.x + c.spec.w)};
  for (size_t j = 0; j < cs.size(); ++j) {
    const control& o = cs[j];
    const cells& oc = l.at[j];
    if (j == i || !o.visible || o.spec.kind == ck_icon || !rowsmeet(oc, me)) continue;
    if (o.spec.kind == ck_group) {
      if (oc.col > me.col && oc.col < r.limit) {
        r = {oc.col, o.spec.x};
      } else if (oc.col < me.col && oc.right() > me.col && oc.right() < r.limit) {
        r = {oc.right(), o.spec.x + o.spec.w - 1};
      }
    } else if (oc.col > me.col && oc.col - 1 < r.limit) {
      r = {oc.col - 1, o.spec.x};
    }
  }
  return r;
}

// Widens the grid for the first text that needs more cells than it has (a
// text is never cut while it could be shown whole); false when every text
// fits.
bool widen(const std::vector<control>& cs, const layout& l, int w, axis& x) {
  for (size_t i = 0; i < cs.size(); ++i) {
    const control& c = cs[i];
    int need = textneed(c);
    if (need == 0 || !c.visible) continue;
    const cells& me = l.at[i];
    if (c.spec.kind == ck_group) {
      if (me.cols < need) {
        x.insert(c.spec.x + c.spec.w - 1, need - me.cols);
        return true;
      }
      continue;
    }
    room r = roomof(cs, l, i, w);
    if (r.limit - me.col < need) {
      int at = std::min(r.limitdu, std::max(c.spec.x + 1, c.spec.x + c.spec.w));
      x.insert(at, need - (r.limit - me.col));
      return true;
    }
  }
  return false;
}

// Collisions left by the rounding: the later one-line control moves down,
// a row at a time and at most four, off the cells of those before it.
void giveway(const std::vector<control>& cs, layout& l) {
  for (size_t i = 0; i < cs.size(); ++i) {
    const control& c = cs[i];
    if (!oneline(c) || !c.visible) continue;
    cells& me = l.at[i];
    for (int tries = 0; tries < 4; ++tries) {
      bool clash = false;
      for (size_t j = 0; j < i && !clash; ++j) {
        const control& o = cs[j];
        const cells& oc = l.at[j];
        if (!o.visible || o.spec.kind == ck_icon) continue;
        clash = o.spec.kind == ck_group ? onborder(oc, me) : rowsmeet(oc, me) && colsmeet(oc, me);
      }
      if (!clash) break;
      ++me.row;
    }
  }
}

}  // namespace

layout layoutof(const std::vector<control>& cs, int w, int h) {
  const int n = static_cast<int>(cs.size());
  axis x(4), y(8);
  std::vector<int> lines = linesof(cs);
  layout l;
  for (int round = 0; round < 4 * n + 4; ++round) {
    l.at.clear();
    for (size_t i = 0; i < cs.size(); ++i) l.at.push_back(placeof(cs[i], lines[i], x, y));
    l.cols = std::max(1, x.nearest(w));
    if (!widen(cs, l, w, x)) break;
  }
  giveway(cs, l);
  l.rows = std::max(1, y.nearest(h));
  for (size_t i = 0; i < l.at.size(); ++i) {
    if (!cs[i].visible || cs[i].spec.kind == ck_icon) continue;
    l.rows = std::max(l.rows, l.at[i].bottom() + 1);
    l.cols = std::max(l.cols, l.at[i].right() + 1);
  }
  return l;
}

cells drawn(const control& c, const cells& at) {
  int len = static_cast<int>(withoutmnemonic(c.text).size());
  int first = at.col;
  if (c.spec.kind == ck_button) {
    len += 4;
    first = at.col + std::max(0, (at.cols - len) / 2);
  } else if (c.spec.kind == ck_static) {
    if (c.spec.style & cs_center) first = at.col + std::max(0, (at.cols - len) / 2);
    if (c.spec.style & cs_right) first = at.col + std::max(0, at.cols - len);
  } else {
    return at;
  }
  cells r = at;
  r.cols = std::max(at.right(), first + len - 1) - at.col + 1;
  return r;
}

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

}  // namespace vqplat::term
