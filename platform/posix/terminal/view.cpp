// The terminal front end's view: the dialog's place on the screen, the
// scroll that follows the focus through a dialog larger than the terminal,
// and the rows and columns of a list in view.
#include "platform/posix/terminal/view.h"

#include <algorithm>
#include <utility>

namespace vqplat::term {

namespace {

// One axis of the screen a dialog is drawn on (rows 0 to lines - 2 above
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

// Both axes: whether a band of client cells can be in view at once.
struct screenview {
  viewaxis y, x;
  bool fits(const cells& b) const { return y.fits(b.row, b.bottom()) && x.fits(b.col, b.right()); }
};

// Cells that take no focus and must come into view with some control.
struct item {
  cells at;
  bool rows, cols;  // the axes on which it must be in view
};

// The band b grown to hold the item on the item's axes.
cells joined(cells b, const item& it) {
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
}

// What scrolls with the focus: the focusable controls (their indexes and
// the cells each shows) and the items that take no focus, in the dialog's
// order with the caption's row last.
struct parts {
  std::vector<size_t> focusable;
  std::vector<cells> own;  // per focusable control, the cells it shows
  std::vector<item> items;
};

parts partsof(const std::vector<control>& cs, const layout& l, const std::string& caption) {
  parts r;
  for (size_t i = 0; i < cs.size(); ++i) {
    const control& c = cs[i];
    if (!c.visible || c.spec.kind == ck_icon) continue;
    cells at = drawn(c, l.at[i]);
    if (takesfocus(c)) {
      r.focusable.push_back(i);
      r.own.push_back(at);
    } else if (c.spec.kind == ck_group) {
      cells edge = at;
      edge.rows = 1;
      r.items.push_back({edge, true, true});
      edge.row = at.bottom();
      r.items.push_back({edge, true, true});
    } else if (c.spec.kind != ck_static || !withoutmnemonic(c.text).empty()) {
      r.items.push_back({at, true, true});
    }
  }
  // The frame's caption row.
  cells top;
  top.row = -1;
  top.col = -1;
  top.cols = static_cast<int>(caption.size()) + 4;
  r.items.push_back({top, true, true});
  return r;
}

// The frame's other edges go with the outermost controls: its bottom edge
// with the lowest, its left and right edges with the leftmost and the
// rightmost.
void joinedges(std::vector<cells>& bands, const place& p) {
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
}

// Each item goes to the band of the nearest focusable control that still
// fits on the screen with it (a cell is about twice as tall as it is
// wide); one that fits with none stays out of every band.
void gather(std::vector<cells>& bands, const parts& ps, const screenview& v) {
  for (const item& it : ps.items) {
    std::vector<std::pair<int, size_t>> near;
    for (size_t k = 0; k < ps.own.size(); ++k) {
      const cells& f = ps.own[k];
      int gy = std::max({0, it.at.row - f.bottom(), f.row - it.at.bottom()});
      int gx = std::max({0, it.at.col - f.right(), f.col - it.at.right()});
      near.emplace_back(2 * gy + gx, k);
    }
    std::stable_sort(near.begin(), near.end(), [](const std::pair<int, size_t>& a, const std::pair<int, size_t>& b) {
      return a.first < b.first;
    });
    size_t to = near.front().second;
    for (const auto& n : near)
      if (v.fits(joined(bands[n.second], it))) {
        to = n.second;
        break;
      }
    if (v.fits(joined(bands[to], it))) bands[to] = joined(bands[to], it);
  }
}

}  // namespace

place clientplace(const layout& l, int x, int pixelwidth, int y, int lines, int cols) {
  place p;
  p.cols = l.cols;
  p.rows = l.rows;
  // Centred where the layer put the window, also when its texts widened it.
  p.col = (x + pixelwidth / 2) / kcellx - p.cols / 2;
  p.row = y / kcelly;
  // The frame takes a cell on each side and the status line the last row.
  p.col = std::max(1, std::min(p.col, cols - p.cols - 1));
  p.row = std::max(1, std::min(p.row, lines - 2 - p.rows));
  return p;
}

// The focused control's band is brought into view with the least scroll.
offset scrollfor(const std::vector<control>& cs, const layout& l, const place& p, const std::string& caption, int focus,
                 int lines, int cols) {
  screenview v{{p.row, lines - 1, p.rows + 2 > lines - 1}, {p.col, cols, p.cols + 2 > cols}};
  offset o;
  if (!v.y.scrolls && !v.x.scrolls) return o;
  parts ps = partsof(cs, l, caption);
  if (ps.focusable.empty()) return o;
  std::vector<cells> bands = ps.own;
  joinedges(bands, p);
  gather(bands, ps, v);
  for (size_t k = 0; k < ps.focusable.size(); ++k) {
    if (cs[ps.focusable[k]].spec.id != focus) continue;
    cells b = v.fits(bands[k]) ? bands[k] : ps.own[k];
    if (v.y.scrolls) o.rows = std::min(v.y.least(b.bottom()), v.y.origin + b.row);
    if (v.x.scrolls) o.cols = std::min(v.x.least(b.right()), v.x.origin + b.col);
    o.rows = std::max(0, o.rows);
    o.cols = std::max(0, o.cols);
    break;
  }
  return o;
}

std::string expand(const control& c, const std::string& row, std::vector<int>* starts) {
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

int hscrollmax(const control& c, const cells& at) {
  int room = at.cols - 2;
  size_t longest = 0;
  for (const std::string& item : c.items) longest = std::max(longest, expand(c, item).size());
  int byrows = static_cast<int>(longest) - room;
  int byextent = c.extent / kcellx - room;
  return std::max(0, std::min(byrows, byextent));
}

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

void scrolllist(control& c, const cells& at) {
  int count = static_cast<int>(c.items.size());
  int h = at.rows;
  if (c.current >= count) c.current = count - 1;
  if (c.current >= 0 && c.current < c.top) c.top = c.current;
  if (c.current >= c.top + h) c.top = c.current - h + 1;
  c.top = std::max(0, std::min(c.top, std::max(0, count - h)));
  c.left = std::max(0, std::min(c.left, hscrollmax(c, at)));
}

}  // namespace vqplat::term
