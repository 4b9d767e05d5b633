/*
 * Runs modal dialogs whose controls live in memory, while a replaceable front end draws them and
 * supplies input. domodal() puts the dialog on a shared stack and loops: posted messages are
 * delivered, one event is fetched, dispatch() changes the control state and fire() calls the
 * handler, then the front end redraws, until enddialog() has been called. The stack, the live
 * handles and the chosen front end sit in one process-wide state that has no lock, so calls must
 * not overlap. A front end or terminal factory has to be registered before the first dialog or
 * message box needs it.
 */
#include "platform/dialog.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dialogscript.h"

extern char** environ;

namespace {

// The console token lies outside the range of dialog handles.
constexpr vqplat::hwnd kconsole = 0x7fff0001;

// State shared by the dialogs of the process. The stack and the live map borrow their dialogs,
// which domodal() enters and removes. fromenv points either into owned (a script) or at what the
// terminal factory returned, which is not owned here. Handles count up from 0x1000 and are not
// given back.
struct layerstate {
  vqplat::frontend* installed = nullptr;
  vqplat::frontend* fromenv = nullptr;
  std::unique_ptr<vqplat::frontend> owned;
  bool envtried = false;
  vqplat::frontend* (*terminalfactory)() = nullptr;
  vqplat::dialogreportfn report = nullptr;
  std::vector<vqplat::dialog*> stack;  // modal stack, top last
  std::map<vqplat::hwnd, vqplat::dialog*> live;
  vqplat::hwnd nexthandle = 0x1000;
  int waitcount = 0;
  vqplat::helphookfn helphook = nullptr;
  std::vector<vqplat::helpcall> helps;
};

// Built on first use, so a setter called while other files' statics are initialised finds it
// ready.
layerstate& layer() {
  static layerstate s;
  return s;
}

// Orders by bytes with ASCII a-z folded to upper case; bytes from 0x80 on are compared unfolded,
// as unsigned, after ASCII. When one text begins the other, the shorter comes first: "ab" against
// "ABC" gives -1.
int compareupper(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Where an added item goes: at the end, or for a sorted control after the
// items that compare below or equal to it without case.
int addindex(const vqplat::control& c, const std::string& text) {
  if ((c.spec.style & vqplat::cs_sorted) == 0) return static_cast<int>(c.items.size());
  // The binary search needs the items to be in this order already. With "Alpha" and "beta"
  // present, "ALPHA" gets index 1, after its equal.
  auto it = std::upper_bound(c.items.begin(), c.items.end(), text,
                             [](const std::string& a, const std::string& b) { return compareupper(a, b) < 0; });
  return static_cast<int>(it - c.items.begin());
}

// items, selected and data are parallel and must change together. The current index moves along
// with its item: with current 2, an insertion at 1 makes it 3. The caller must have checked that
// index lies in 0 to the item count.
int insertitem(vqplat::control& c, int index, const std::string& text) {
  if (static_cast<int>(c.items.size()) >= vqplat::listcapacity) return vqplat::lb_errspace;
  c.items.insert(c.items.begin() + index, text);
  c.selected.insert(c.selected.begin() + index, 0);
  c.data.insert(c.data.begin() + index, 0);
  if (c.current >= index) ++c.current;
  return index;
}

}  // namespace

bool vqplat::takesfocus(const vqplat::control& c) {
  if (!c.enabled || !c.visible || c.spec.id == -1) return false;
  return c.spec.kind == vqplat::ck_edit || c.spec.kind == vqplat::ck_button || c.spec.kind == vqplat::ck_list ||
         c.spec.kind == vqplat::ck_combo;
}

// The pointer is borrowed and takes precedence over VQ_DIALOGS; null returns the choice to the
// environment.
void vqplat::setfrontend(vqplat::frontend* fe) { layer().installed = fe; }

void vqplat::setterminalfactory(vqplat::frontend* (*factory)()) { layer().terminalfactory = factory; }

void vqplat::setdialogreport(vqplat::dialogreportfn fn) { layer().report = fn; }

namespace {

// A VQ_DIALOGS value that gives no front end: said on standard error and to
// the installed report (the message log). The value is read once per
// process, so this runs at most once.
void reportnofrontend(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (layer().report != nullptr) layer().report(text);
}

}  // namespace

vqplat::frontend* vqplat::currentfrontend() {
  layerstate& s = layer();
  if (s.installed != nullptr) return s.installed;
  if (!s.envtried) {
    // Marked before the attempt, so a failure is remembered too and later changes of the variable
    // have no effect.
    s.envtried = true;
    const char* v = std::getenv("VQ_DIALOGS");
    // Set but empty counts as not set: no front end, nothing to say.
    if (v != nullptr && *v != '\0') {
      const std::string value = v;
      if (value == "terminal" && s.terminalfactory != nullptr) {
        s.fromenv = s.terminalfactory();
      } else if (value.compare(0, 7, "script:") == 0) {
        const char* out = std::getenv("VQ_DIALOGS_TRANSCRIPT");
        // Drops the 7 characters of "script:", so "script:/tmp/a" gives "/tmp/a".
        const std::string path = value.substr(7);
        std::string why;
        s.owned = vqplat::scriptfromfile(path, out != nullptr ? out : "", why);
        s.fromenv = s.owned.get();
        if (s.fromenv == nullptr)
          reportnofrontend("VQ_DIALOGS=" + value + ": the dialog script " + path + " cannot be read (" + why +
                           "); no dialog is shown.");
      } else if (value != "terminal") {
        reportnofrontend("VQ_DIALOGS=" + value +
                         " names no front end (accepted: terminal, script:<file>); no dialog is shown.");
      }
    }
  }
  return s.fromenv;
}

// ---- data exchange

void vqplat::dataexchange::text(int id, std::string& member) {
  // When saving, the control's text goes to the member; otherwise the member goes to the control.
  if (save_)
    member = d_.text(id);
  else
    d_.settext(id, member);
}

// ---- dialog

vqplat::dialog::dialog(const vqplat::dialogspec& spec, vqplat::hwnd parent)
    : spec_(spec), caption_(spec.caption != nullptr ? spec.caption : ""), parent_(parent) {
  // find() hands out pointers into controls_, so the vector must not grow while one is held.
  controls_.reserve(spec_.controls.size());
  for (const controlspec& cs : spec_.controls) {
    control c;
    c.spec = cs;
    c.text = cs.text != nullptr ? cs.text : "";
    controls_.push_back(c);
    // The first button with the default style wins; later ones are ignored.
    if (cs.kind == ck_button && (cs.style & cs_default) != 0 && default_ == 0) default_ = cs.id;
  }
}

// Takes the dialog out of the handle map and the stack, so that no later lookup reaches a
// destroyed object.
vqplat::dialog::~dialog() {
  layerstate& s = layer();
  if (handle_ != 0) s.live.erase(handle_);
  s.stack.erase(std::remove(s.stack.begin(), s.stack.end(), this), s.stack.end());
}

// A second call for the same control and notification replaces the first handler. A handler also
// replaces the built-in action of OK and Cancel, so it must end the dialog itself if the click is
// to close it.
void vqplat::dialog::on(int id, vqplat::notification n, std::function<void()> fn) {
  handlers_[{id, static_cast<int>(n)}] = std::move(fn);
}

bool vqplat::dialog::oninitdialog() {
  updatedata(false);
  return true;
}

// The controls are read into the members before the dialog ends, so the caller of domodal() finds
// the entered values there.
void vqplat::dialog::onok() {
  if (!updatedata(true)) return;
  enddialog(idok);
}

void vqplat::dialog::oncancel() { enddialog(idcancel); }

// One exchange() serves both directions: true copies from the controls to the members, false the
// other way.
bool vqplat::dialog::updatedata(bool save) {
  dataexchange dx(*this, save);
  exchange(dx);
  return true;
}

// Returns the value given to enddialog(), or -1 when there is no front end, the dialog is already
// running or the front end cannot open it. The handle is valid during this call only; a later run
// gets a new one.
int vqplat::dialog::domodal() {
  layerstate& s = layer();
  frontend* fe = currentfrontend();
  if (fe == nullptr || running_) return -1;
  handle_ = s.nexthandle++;
  s.live[handle_] = this;
  s.stack.push_back(this);
  ended_ = false;
  result_ = 0;
  int result = -1;
  if (fe->open(*this)) {
    running_ = true;
    // A false return from oninitdialog() leaves the focus as it is; after true the first focusable
    // control gets it, unless an existing control has it already.
    if (oninitdialog() && (focus_ == 0 || find(focus_) == nullptr)) movefocus(1);
    // Initialisation may already have ended the dialog, in which case nothing is drawn and the
    // loop is skipped.
    if (!ended_) fe->refresh(*this);
    // Counts the ends of input over the whole run; other events in between do not reset it.
    int endings = 0;
    while (!ended_) {
      // Delivered before the wait for input, since a message posted by the last handler would
      // otherwise lie until the next event. A delivery may end the dialog, hence the check after
      // it.
      deliverposted();
      if (ended_) break;
      inputevent ev;
      if (!fe->next(*this, ev, true)) {
        ev = inputevent();
        ev.kind = inputevent::endofinput;
      }
      if (ev.kind == inputevent::endofinput) {
        // Input has ended: cancel, and end the dialog outright when its
        // cancel handler keeps it open, so that nothing waits for ever.
        if (++endings > 1) {
          enddialog(idcancel);
          break;
        }
        fire(idcancel, nf_clicked);
      } else {
        dispatch(ev, false);
      }
      if (!ended_) fe->refresh(*this);
    }
    fe->closed(*this, result_);
    running_ = false;
    result = result_;
  }
  // The dialog leaves the stack before the redraw below, so that back() is the dialog it covered.
  s.stack.erase(std::remove(s.stack.begin(), s.stack.end(), this), s.stack.end());
  s.live.erase(handle_);
  handle_ = 0;
  posted_.clear();
  if (!s.stack.empty()) {
    frontend* top = currentfrontend();
    if (top != nullptr && s.stack.back()->running_) top->refresh(*s.stack.back());
  }
  return result;
}

// Only marks the end: the calling handler runs on to its return and the loop in domodal() stops
// afterwards. If called twice, the last result counts.
void vqplat::dialog::enddialog(int result) {
  result_ = result;
  ended_ = true;
}

// A registered handler comes first and suppresses the built-in action; without one, a click on OK
// or Cancel runs onok() or oncancel().
void vqplat::dialog::fire(int id, vqplat::notification n) {
  auto it = handlers_.find({id, static_cast<int>(n)});
  if (it != handlers_.end()) {
    // A copy: the handler may replace itself.
    std::function<void()> fn = it->second;
    fn();
    return;
  }
  if (n == nf_clicked && id == idok) onok();
  if (n == nf_clicked && id == idcancel) oncancel();
}

// Walks round the controls in the direction of step, starting beside the focused one. With four
// controls and no focus, step 1 tries index 0 first, and step -1 computes -1, which wraps to 3.
// The last try is the starting control itself, so a sole focusable control keeps the focus; if
// none qualifies, focus_ is unchanged.
void vqplat::dialog::movefocus(int step) {
  int n = static_cast<int>(controls_.size());
  if (n == 0) return;
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (controls_[i].spec.id == focus_ && focus_ != 0) start = i;
  for (int k = 1; k <= n; ++k) {
    int i = ((start < 0 ? (step > 0 ? -1 : 0) : start) + step * k) % n;
    if (i < 0) i += n;
    if (takesfocus(controls_[i])) {
      focus_ = controls_[i].spec.id;
      return;
    }
  }
}

// Applies one event to the control state and then notifies. Events for a missing, disabled or
// hidden control are dropped. The state and the focus are set before fire(), so a handler sees the
// new values. pumping changes just the meaning of the cancelling events.
void vqplat::dialog::dispatch(const vqplat::inputevent& ev, bool pumping) {
  control* c = find(ev.id);
  bool reachable = c != nullptr && c->enabled && c->visible;
  switch (ev.kind) {
    case inputevent::click:
      if (reachable && c->spec.kind == ck_button) {
        focus_ = ev.id;
        fire(ev.id, nf_clicked);
      }
      break;
    case inputevent::dblclick:
      if (reachable && c->spec.kind == ck_list) {
        focus_ = ev.id;
        if ((c->spec.style & cs_notify) != 0) fire(ev.id, nf_dblclk);
      }
      break;
    case inputevent::settext:
      // The event carries the whole new text, not a keystroke, and no handler is called for it.
      if (reachable && c->spec.kind == ck_edit) {
        c->text = ev.text;
        focus_ = ev.id;
      }
      break;
    case inputevent::select:
      if (reachable && c->spec.kind == ck_list) {
        // The event's rows replace the old selection. With 6 items and rows 5, 2, 9, row 9 is
        // dropped; an extended list selects 5 and 2 with 2 as current, a single-selection list
        // keeps just 5. An empty set clears the selection and leaves the current row.
        int count = static_cast<int>(c->items.size());
        std::vector<int> rows;
        for (int r : ev.rows)
          if (r >= 0 && r < count) rows.push_back(r);
        if ((c->spec.style & cs_extended) == 0 && rows.size() > 1) rows.resize(1);
        std::fill(c->selected.begin(), c->selected.end(), 0);
        for (int r : rows) c->selected[r] = 1;
        if (!rows.empty()) c->current = rows.back();
        focus_ = ev.id;
        if ((c->spec.style & cs_notify) != 0) fire(ev.id, nf_selchange);
      }
      break;
    case inputevent::choose:
      // Choosing the item that is already current notifies as well.
      if (reachable && c->spec.kind == ck_combo && ev.index >= 0 && ev.index < static_cast<int>(c->items.size())) {
        c->current = ev.index;
        focus_ = ev.id;
        fire(ev.id, nf_selchange);
      }
      break;
    case inputevent::focus:
      if (reachable && vqplat::takesfocus(*c)) focus_ = ev.id;
      break;
    case inputevent::enter: {
      // A usable focused button takes Enter, otherwise the default button does. A disabled or
      // hidden default is not replaced by another button.
      const control* f = find(focus_);
      int target = default_;
      if (f != nullptr && f->spec.kind == ck_button && f->enabled && f->visible) target = focus_;
      const control* t = find(target);
      if (t != nullptr && t->enabled && t->visible) fire(target, nf_clicked);
      break;
    }
    case inputevent::escape:
    case inputevent::close:
    case inputevent::endofinput: {
      // During pump() a handler is still at work, so cancelling clicks the control named by
      // pumpabort_ rather than Cancel. With no such usable control the event is ignored.
      if (pumping) {
        const control* a = find(pumpabort_);
        if (a != nullptr && a->enabled && a->visible) fire(pumpabort_, nf_clicked);
        break;
      }
      const control* cancel = find(idcancel);
      // A disabled Cancel button blocks Escape, while closing and the end of input still go
      // through. A dialog without a Cancel control can be cancelled by Escape.
      if (ev.kind == inputevent::escape && cancel != nullptr && !cancel->enabled) break;
      fire(idcancel, nf_clicked);
      break;
    }
    case inputevent::tab: movefocus(1); break;
    case inputevent::backtab: movefocus(-1); break;
    // The help id is the dialog's id added to 0x20000: dialog 100 asks for 0x20064.
    case inputevent::f1: helprequest(0x20000u + static_cast<uint32_t>(spec_.id), help_context); break;
    case inputevent::settingchange: broadcastsettingchange(ev.text); break;
    case inputevent::none: break;
  }
}

void vqplat::dialog::deliverposted() {
  // Posted messages of every open dialog, in the order they were posted
  // per dialog; a message posted while delivering waits for the next round.
  std::vector<dialog*> open = layer().stack;
  for (dialog* d : open) {
    // An earlier delivery may have closed this dialog, so its pointer is looked up in the present
    // stack before it is used.
    if (std::find(layer().stack.begin(), layer().stack.end(), d) == layer().stack.end()) continue;
    std::vector<std::string> msgs;
    msgs.swap(d->posted_);
    for (const std::string& m : msgs) d->onsettingchange(m);
  }
}

// Ids 0 and -1 find nothing: 0 stands for no focus or no default here, and -1 cannot take the
// focus. With duplicate ids the first control is found.
vqplat::control* vqplat::dialog::find(int id) {
  if (id == -1 || id == 0) return nullptr;
  for (control& c : controls_)
    if (c.spec.id == id) return &c;
  return nullptr;
}

const vqplat::control* vqplat::dialog::find(int id) const { return const_cast<dialog*>(this)->find(id); }

void vqplat::dialog::settext(int id, const std::string& text) {
  if (control* c = find(id)) c->text = text;
}

// For a combo the answer is the chosen item, empty when none is chosen, so settext() does not
// alter it. An unknown id gives an empty text.
std::string vqplat::dialog::text(int id) const {
  const control* c = find(id);
  if (c == nullptr) return std::string();
  if (c->spec.kind == ck_combo) return c->current >= 0 ? c->items[c->current] : std::string();
  return c->text;
}

void vqplat::dialog::enable(int id, bool on) {
  if (control* c = find(id)) {
    // The flag must change before movefocus(), which would otherwise accept this control again.
    c->enabled = on;
    if (!on && focus_ == id) movefocus(1);
  }
}

bool vqplat::dialog::enabled(int id) const {
  const control* c = find(id);
  return c != nullptr && c->enabled;
}

void vqplat::dialog::show(int id, bool on) {
  if (control* c = find(id)) {
    c->visible = on;
    if (!on && focus_ == id) movefocus(1);
  }
}

bool vqplat::dialog::visible(int id) const {
  const control* c = find(id);
  return c != nullptr && c->visible;
}

// Checks just that the control exists, not that it can take the focus, as the focus event does.
void vqplat::dialog::setfocus(int id) {
  if (find(id) != nullptr) focus_ = id;
}

void vqplat::dialog::setdefault(int id) { default_ = id; }

// ---- list box

void vqplat::dialog::lbreset(int id) {
  // Works for combos too, through cbreset(). Tab stops, extent and the redraw flag survive a
  // reset.
  if (control* c = find(id)) {
    c->items.clear();
    c->selected.clear();
    c->data.clear();
    c->current = -1;
    c->top = 0;
    c->left = 0;
  }
}

int vqplat::dialog::lbinsert(int id, int index, const std::string& text) {
  control* c = find(id);
  if (c == nullptr || c->spec.kind != ck_list) return lb_err;
  int count = static_cast<int>(c->items.size());
  // A negative index appends. An explicit index is obeyed even in a sorted list, whose order is
  // then up to the caller.
  if (index < 0) index = count;
  if (index > count) return lb_err;
  return insertitem(*c, index, text);
}

int vqplat::dialog::lbadd(int id, const std::string& text) {
  control* c = find(id);
  if (c == nullptr || c->spec.kind != ck_list) return lb_err;
  return insertitem(*c, addindex(*c, text), text);
}

// Returns the number of items left, or lb_err.
int vqplat::dialog::lbdelete(int id, int index) {
  control* c = find(id);
  if (c == nullptr || index < 0 || index >= static_cast<int>(c->items.size())) return lb_err;
  c->items.erase(c->items.begin() + index);
  c->selected.erase(c->selected.begin() + index);
  c->data.erase(c->data.begin() + index);
  // Keeps current on its item when an earlier one goes: current 3 becomes 2 after deleting 1.
  // Deleting the current item leaves the index on its successor, or on the one before if it was
  // last; deleting the sole item gives -1.
  if (c->current > index || c->current >= static_cast<int>(c->items.size())) --c->current;
  return static_cast<int>(c->items.size());
}

int vqplat::dialog::lbcount(int id) const {
  const control* c = find(id);
  return c != nullptr ? static_cast<int>(c->items.size()) : lb_err;
}

bool vqplat::dialog::lbtext(int id, int index, std::string& out) const {
  const control* c = find(id);
  if (c == nullptr || index < 0 || index >= static_cast<int>(c->items.size())) return false;
  out = c->items[index];
  return true;
}

// An unknown control counts as 0 here, whereas lbcount() gives lb_err.
int vqplat::dialog::lbselcount(int id) const { return static_cast<int>(lbselected(id).size()); }

std::vector<int> vqplat::dialog::lbselected(int id) const {
  std::vector<int> rows;
  const control* c = find(id);
  if (c == nullptr) return rows;
  for (size_t i = 0; i < c->selected.size(); ++i)
    if (c->selected[i]) rows.push_back(static_cast<int>(i));
  return rows;
}

bool vqplat::dialog::lbselect(int id, int index, bool on) {
  control* c = find(id);
  if (c == nullptr) return false;
  // Index -1 addresses all rows whatever the list's style, and leaves the current row alone.
  if (index == -1) {
    std::fill(c->selected.begin(), c->selected.end(), on ? 1 : 0);
    return true;
  }
  if (index < 0 || index >= static_cast<int>(c->items.size())) return false;
  // In a single-selection list a new selection first clears the old one.
  if (on && (c->spec.style & cs_extended) == 0) std::fill(c->selected.begin(), c->selected.end(), 0);
  c->selected[index] = on ? 1 : 0;
  if (on) c->current = index;
  return true;
}

void vqplat::dialog::lbsettabstops(int id, const std::vector<int>& stops) {
  if (control* c = find(id)) c->tabstops = stops;
}

void vqplat::dialog::lbsetextent(int id, int pixels) {
  if (control* c = find(id)) c->extent = pixels;
}

void vqplat::dialog::lbsetredraw(int id, bool on) {
  // The flag is just recorded; the refresh calls made here do not look at it.
  if (control* c = find(id)) c->redraw = on;
}

// ---- combo box

void vqplat::dialog::cbreset(int id) { lbreset(id); }

// Returns the index the item got, which in a sorted combo need not be the last. Use that index for
// cbsetdata(), as later insertions before it shift it.
int vqplat::dialog::cbadd(int id, const std::string& text) {
  control* c = find(id);
  if (c == nullptr || c->spec.kind != ck_combo) return lb_err;
  return insertitem(*c, addindex(*c, text), text);
}

int vqplat::dialog::cbcount(int id) const { return lbcount(id); }

bool vqplat::dialog::cbsetdata(int id, int index, int32_t value) {
  control* c = find(id);
  if (c == nullptr || index < 0 || index >= static_cast<int>(c->items.size())) return false;
  c->data[index] = value;
  return true;
}

// A stored value equal to lb_err cannot be told from a failure.
int32_t vqplat::dialog::cbdata(int id, int index) const {
  const control* c = find(id);
  if (c == nullptr || index < 0 || index >= static_cast<int>(c->items.size())) return lb_err;
  return c->data[index];
}

int vqplat::dialog::cbcurrent(int id) const {
  const control* c = find(id);
  return c != nullptr ? c->current : lb_err;
}

// Index -1 clears the choice. No handler is called, unlike a choice made by the user.
bool vqplat::dialog::cbsetcurrent(int id, int index) {
  control* c = find(id);
  if (c == nullptr || index < -1 || index >= static_cast<int>(c->items.size())) return false;
  c->current = index;
  return true;
}

bool vqplat::dialog::cbtext(int id, int index, std::string& out) const { return lbtext(id, index, out); }

// Compares bytes exactly, case included, although sorting ignores case; the first match is
// returned.
int vqplat::dialog::cbfindexact(int id, const std::string& text) const {
  const control* c = find(id);
  if (c == nullptr) return lb_err;
  for (size_t i = 0; i < c->items.size(); ++i)
    if (c->items[i] == text) return static_cast<int>(i);
  return lb_err;
}

// ---- the rest of the dialog

int vqplat::dialog::messagebox(const std::string& text, unsigned style) {
  return vqplat::messagebox(handle_, text, nullptr, style);
}

// Lets a long-running handler take in waiting input without blocking: the false given to next()
// asks for no wait, and the loop stops when nothing is there or the dialog has ended. Outside
// domodal() it does nothing.
void vqplat::dialog::pump() {
  frontend* fe = currentfrontend();
  if (fe == nullptr || !running_) return;
  deliverposted();
  inputevent ev;
  while (!ended_ && fe->next(*this, ev, false)) {
    dispatch(ev, true);
    // Emptied so that no text or rows of the last event carry over into the next.
    ev = inputevent();
  }
  fe->refresh(*this);
}

void vqplat::dialog::centerwindow() {
  frontend* fe = currentfrontend();
  if (fe == nullptr) return;
  // Before domodal() the position is just stored; a running dialog is redrawn as well.
  centeronscreen(fe->screenwidth(), fe->screenheight(), pixelwidth(), pixelheight(), x_, y_);
  if (running_) fe->refresh(*this);
}

int vqplat::dialog::pixelwidth() const {
  frontend* fe = currentfrontend();
  int base = fe != nullptr ? fe->baseunitx() : 8;
  // A horizontal dialog unit is a quarter of the base unit. Multiplying first keeps the precision:
  // width 50 with base 8 gives 100 pixels.
  return spec_.w * base / 4;
}

int vqplat::dialog::pixelheight() const {
  frontend* fe = currentfrontend();
  int base = fe != nullptr ? fe->baseunity() : 16;
  return spec_.h * base / 8;
}

int vqplat::dialog::baseunitx() const {
  frontend* fe = currentfrontend();
  return fe != nullptr ? fe->baseunitx() : 8;
}

int vqplat::dialog::widthofw(int id) const {
  frontend* fe = currentfrontend();
  return fe != nullptr ? fe->widthofw(*this, id) : 8;
}

// ---- free functions

void vqplat::centeronscreen(int screenw, int screenh, int winw, int winh, int& x, int& y) {
  // A window larger than the screen starts at 0 so that its top left corner shows; 400 on a 640
  // wide screen starts at 120.
  x = winw > screenw ? 0 : (screenw - winw) / 2;
  y = winh > screenh ? 0 : (screenh - winh) / 2;
}

bool vqplat::iswindow(vqplat::hwnd h) { return h == kconsole || layer().live.count(h) != 0; }

// Null for the console token and for a dialog that is no longer running; messagebox() passes that
// null on as the owner.
vqplat::dialog* vqplat::fromhandle(vqplat::hwnd h) {
  auto it = layer().live.find(h);
  return it != layer().live.end() ? it->second : nullptr;
}

vqplat::hwnd vqplat::activewindow() {
  const layerstate& s = layer();
  return s.stack.empty() ? 0 : s.stack.back()->handle();
}

vqplat::hwnd vqplat::consolewindow() { return kconsole; }

// Calls the open dialogs at once, whereas postsettingchange() queues for the next round. The
// copied stack is checked against the present one, as a handler may close dialogs.
void vqplat::broadcastsettingchange(const std::string& section) {
  std::vector<dialog*> open = layer().stack;
  for (dialog* d : open)
    if (std::find(layer().stack.begin(), layer().stack.end(), d) != layer().stack.end()) d->onsettingchange(section);
}

// A message for a closed or unknown target is dropped.
void vqplat::postsettingchange(vqplat::hwnd target, const std::string& section) {
  dialog* d = fromhandle(target);
  if (d != nullptr) d->posted_.push_back(section);
}

int vqplat::messagebox(vqplat::hwnd owner, const std::string& text, const char* caption, unsigned style) {
  std::string cap = caption != nullptr ? caption : "Error";
  frontend* fe = currentfrontend();
  if (fe == nullptr) {
    std::fprintf(stderr, "%s: %s\n", cap.c_str(), text.c_str());
    std::fflush(stderr);
    // Nobody can answer without a front end, so the box counts as answered: yes for a yes/no box,
    // OK otherwise. The other style bits play no part.
    switch (style & 0xF) {
      case mb_yesno: return answer_yes;
      default: return answer_ok;
    }
  }
  int answer = fe->messagebox(fromhandle(owner), text, cap, style);
  // The box may have covered the top dialog, so that one is drawn again.
  if (!layer().stack.empty() && layer().stack.back()->running()) fe->refresh(*layer().stack.back());
  return answer;
}

// Wait cursors nest: the front end is told the new count at each start and end, and 0 means the
// last one has gone.
vqplat::waitcursor::waitcursor() {
  int n = ++layer().waitcount;
  if (frontend* fe = currentfrontend()) fe->waitcursor(n);
}

vqplat::waitcursor::~waitcursor() {
  int n = --layer().waitcount;
  if (frontend* fe = currentfrontend()) fe->waitcursor(n);
}

int vqplat::waitcursor::count() { return layer().waitcount; }

void vqplat::sethelphook(vqplat::helphookfn fn) { layer().helphook = fn; }

void vqplat::helprequest(uint32_t helpid, unsigned command) {
  if (layer().helphook != nullptr) layer().helphook(helpid, command);
}

// Records the request, tells the front end and, if VQ_HELPVIEWER is set, starts that program. The
// result is true even when the viewer does not start.
bool vqplat::winhelp(vqplat::hwnd window, const std::string& file, unsigned command, uint32_t data) {
  layer().helps.push_back(helpcall{window, file, command, data});
  if (frontend* fe = currentfrontend()) fe->help(file, command, data);
  const char* viewer = std::getenv("VQ_HELPVIEWER");
  if (viewer != nullptr && *viewer != '\0') {
    std::string context = std::to_string(data);
    std::vector<std::string> args{viewer, file};
    if (command == help_context) {
      args.push_back("-context");
      args.push_back(context);
    } else {
      args.push_back("-contents");
    }
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change until the spawn has returned.
    // The closing null marks the end of the list.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, viewer, nullptr, nullptr, argv.data(), environ) == 0) {
      // The viewer runs on its own; a thread reaps it so that it leaves no
      // zombie behind.
      std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
  return true;
}

const std::vector<vqplat::helpcall>& vqplat::helpcalls() { return layer().helps; }

// Drops the '&' that marks a mnemonic and turns "&&" into one: "&Save" gives "Save", "A && B"
// gives "A & B". A lone '&' at the end disappears.
std::string vqplat::withoutmnemonic(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}
