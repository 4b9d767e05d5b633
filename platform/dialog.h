// Dialogs, message boxes and help requests.
//
// A dialog is plain data: a template (its id, caption, size in dialog units
// and controls, each with an id, kind, text, rectangle and style) from which
// a run-time dialog is built with per-control state (text, enabled, visible,
// list and combo items), plus a handler table from (control id,
// notification) to a function of the dialog. Data exchange copies between
// the dialog's string members and its controls. `dialog::domodal` runs the
// dialog through the process's front end: a stack of modal dialogs in which
// only the top one receives input, so a handler (or the opening) may run
// another dialog modally on top of it.
//
// A front end turns what a person (or a script) does into input events and
// shows the dialogs; the layer applies the rules a Windows dialog keeps:
// - a click reaches an enabled, visible control only; Enter clicks the
//   focused push button, else the default button while it is enabled;
// - Esc and the system close are Cancel (IDCANCEL; refused while a control 2
//   exists and is disabled); Tab moves the focus;
// - F1 asks the application's help hook for 0x20000 plus the template id
//   (also when the dialog's Help button is hidden);
// - while a handler pumps (`dialog::pump`), pending input reaches enabled
//   controls of the top dialog, and Esc and the system close click the
//   dialog's abort button instead of ending the dialog.
//
// Front ends: the headless script driver (dialogscript.h) and the terminal
// (dialogterminal.h). The process's front end is the one installed with
// `setfrontend`; when none is, the variable VQ_DIALOGS chooses one the first
// time it is needed: "terminal", or "script:<script file>" (its transcript
// goes to VQ_DIALOGS_TRANSCRIPT, standard error when that is not set). A
// value that names no front end, and a script that cannot be read, give no
// front end; the layer says so once, on standard error and through the
// report function a higher layer installs (`setdialogreport`).
// Without a front end a dialog cannot be shown (domodal reports -1), and a
// message box writes its text to standard error and returns its default
// answer.
//
// Window handles are non-zero tokens of our own, one per open dialog, plus
// one fixed token for a console program's window (`consolewindow`).
// Everything here is used on one thread, the one that runs the dialogs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vqplat {

typedef uintptr_t hwnd;  // a window handle of the layer; 0 is none

enum controlkind : int {
  ck_static,  // text label
  ck_edit,
  ck_button,  // push button (cs_default: the default push button)
  ck_group,   // group box
  ck_rect,    // black rectangle (a separator line)
  ck_icon,    // icon static
  ck_list,    // list box
  ck_combo,   // drop-down-list combo box
};

// Control styles.
enum : uint32_t {
  cs_left = 0,
  cs_center = 0x1,
  cs_right = 0x2,
  cs_autohscroll = 0x10,  // edit
  cs_password = 0x20,     // edit: characters hidden on screen and in transcripts
  cs_default = 0x100,     // button: the default push button of the template
  cs_sorted = 0x1000,     // list or combo: adds keep case-insensitive byte order
  cs_extended = 0x2000,   // list: extended multiple selection
  cs_tabstops = 0x4000,   // list: TABs in rows go to tab stops
  cs_notify = 0x8000,     // list: notifies selection changes and double clicks
};

struct controlspec {
  int id;  // -1 for labels
  controlkind kind;
  const char* text;
  int x, y, w, h;  // dialog units
  uint32_t style;
};

struct dialogspec {
  int id;
  const char* caption;
  int w, h;  // dialog units
  std::vector<controlspec> controls;
};

enum notification : int { nf_clicked, nf_selchange, nf_dblclk };

constexpr int idok = 1;
constexpr int idcancel = 2;
constexpr int idhelp = 57670;

// Results of the list and combo operations (Windows' LB_ERR, LB_ERRSPACE).
constexpr int lb_err = -1;
constexpr int lb_errspace = -2;
// Rows a list box holds at most: positions fit 16-bit row indexes.
constexpr int listcapacity = 32767;

// Message-box styles and answers (the Windows values).
enum : unsigned {
  mb_ok = 0x0,
  mb_okcancel = 0x1,
  mb_yesno = 0x4,
  mb_iconwarning = 0x30,
};
enum : int { answer_ok = 1, answer_cancel = 2, answer_yes = 6, answer_no = 7 };

// WinHelp commands.
enum : unsigned { help_context = 0x1, help_quit = 0x2, help_contents = 0x3 };

// The run-time state of one control.
struct control {
  controlspec spec;
  std::string text;
  bool enabled = true;
  bool visible = true;
  // List and combo items; a list's selection and a combo's datum per item.
  std::vector<std::string> items;
  std::vector<char> selected;
  std::vector<int32_t> data;
  int current = -1;           // combo: current item; list: caret row
  std::vector<int> tabstops;  // list, dialog units
  int extent = 0;             // list, horizontal extent in front-end pixels
  bool redraw = true;         // list: false while redrawing is off
  int top = 0;                // list: first row shown (front ends scroll it)
  int left = 0;               // list: first column shown (front ends scroll it)
};

// Whether Tab can put the focus on the control: an enabled, visible edit,
// push button, list or combo with an id.
bool takesfocus(const control& c);

// One input event, from a front end to the top dialog.
struct inputevent {
  enum kind_t {
    none,
    click,     // id
    dblclick,  // id (a list)
    settext,   // id, text (an edit)
    select,    // id, rows: the list's selection becomes exactly rows
    choose,    // id, index: the combo's current item
    enter,
    escape,
    close,  // the system close command
    tab,
    backtab,
    f1,
    focus,          // id: the focus moves to the control
    settingchange,  // text: the changed section
    endofinput,     // the front end has no more input: cancel the dialog
  } kind = none;
  int id = 0;
  int index = -1;
  std::string text;
  std::vector<int> rows;
};

class dialog;

// What a front end provides. Sizes are in the front end's pixels: the
// horizontal dialog base unit is baseunitx() pixels per character, and a
// dialog unit is baseunitx()/4 pixels across and baseunity()/8 down.
class frontend {
 public:
  virtual ~frontend() = default;
  // The dialog is about to open (it is on top of the stack); false when the
  // front end cannot show it, which makes domodal fail.
  [[nodiscard]] virtual bool open(dialog& d) = 0;
  // The next input event for the top dialog d; with wait false, returns
  // false at once when nothing is pending. With wait true, false means the
  // input has ended (the dialog is then cancelled).
  [[nodiscard]] virtual bool next(dialog& d, inputevent& ev, bool wait) = 0;
  // Shows the dialog's current state (after each event and after pumps).
  virtual void refresh(dialog& d) = 0;
  // The dialog has ended with result; it is still on top of the stack.
  virtual void closed(dialog& d, int result) = 0;
  // A message box; returns the answer.
  virtual int messagebox(dialog* owner, const std::string& text, const std::string& caption, unsigned style) = 0;
  // A help request was made (shown to the person; the layer records it).
  virtual void help(const std::string& file, unsigned command, uint32_t data) = 0;
  // The wait cursor's nesting count changed.
  virtual void waitcursor(int count) { (void)count; }
  virtual int screenwidth() const { return 1024; }
  virtual int screenheight() const { return 768; }
  virtual int baseunitx() const { return 8; }
  virtual int baseunity() const { return 16; }
  // The width of the letter W in a control's font, in pixels.
  virtual int widthofw(const dialog& d, int id) const {
    (void)d;
    (void)id;
    return 8;
  }
};

// Installs the process's front end (null: none). The layer does not own it.
void setfrontend(frontend* fe);
// The front end in use: the installed one, else the one VQ_DIALOGS names
// (built on first use), else null.
frontend* currentfrontend();
// A factory for VQ_DIALOGS=terminal, registered by the terminal front end
// when it is linked in.
void setterminalfactory(frontend* (*factory)());
// Where a VQ_DIALOGS value that gives no front end is reported besides
// standard error: the layer that keeps the process's message log installs
// it (null: standard error alone). It receives the one-line text, once per
// process, when the front end is first needed.
typedef void (*dialogreportfn)(const std::string& text);
void setdialogreport(dialogreportfn fn);

// Data exchange between string members and controls.
class dataexchange {
 public:
  dataexchange(dialog& d, bool save) : d_(d), save_(save) {}
  bool saving() const { return save_; }
  // save: the member takes the control's text; else the control shows it.
  void text(int id, std::string& member);

 private:
  dialog& d_;
  bool save_;
};

class dialog {
 public:
  // parent: the owner window (0 for none; a handle that is not a live
  // window counts as none for the layer's purposes).
  dialog(const dialogspec& spec, hwnd parent);
  virtual ~dialog();
  dialog(const dialog&) = delete;
  dialog& operator=(const dialog&) = delete;

  // Runs the dialog modally: the modal result (the value given to
  // enddialog), or -1 when it cannot be shown.
  [[nodiscard]] int domodal();
  void enddialog(int result);
  bool running() const { return running_; }

  hwnd handle() const { return handle_; }
  hwnd parent() const { return parent_; }
  int templateid() const { return spec_.id; }
  const dialogspec& spec() const { return spec_; }
  const std::string& caption() const { return caption_; }

  // Handler table. A click on 1 or 2 without a handler runs onok/oncancel.
  void on(int id, notification n, std::function<void()> fn);

  // Opening: the base copies the members into the controls; true lets the
  // layer put the focus on the first control that takes it, false says the
  // dialog set the focus itself.
  virtual bool oninitdialog();
  virtual void exchange(dataexchange& dx) { (void)dx; }
  virtual void onok();      // base: data read back, the dialog ends with 1
  virtual void oncancel();  // base: the dialog ends with 2
  // The setting-change message (WM_WININICHANGE) with its section text.
  virtual void onsettingchange(const std::string& section) { (void)section; }
  // save true: controls to members; false: members to controls.
  bool updatedata(bool save);

  // Controls. Unknown ids are ignored (getters give empty or false).
  control* find(int id);
  const control* find(int id) const;
  std::vector<control>& controls() { return controls_; }
  const std::vector<control>& controls() const { return controls_; }
  void settext(int id, const std::string& text);
  std::string text(int id) const;
  void enable(int id, bool on);
  bool enabled(int id) const;
  void show(int id, bool on);
  bool visible(int id) const;
  void setfocus(int id);
  int focus() const { return focus_; }
  void setdefault(int id);
  int defaultid() const { return default_; }
  // The id whose clicks Esc and the system close give while pumping (0:
  // none; they are then ignored).
  void setpumpabort(int id) { pumpabort_ = id; }

  // List box operations (Windows' LB_ messages).
  void lbreset(int id);
  int lbadd(int id, const std::string& text);                // index, lb_err or lb_errspace
  int lbinsert(int id, int index, const std::string& text);  // -1 appends
  int lbdelete(int id, int index);                           // count left, or lb_err
  int lbcount(int id) const;
  bool lbtext(int id, int index, std::string& out) const;
  int lbselcount(int id) const;
  std::vector<int> lbselected(int id) const;  // positions in list order
  bool lbselect(int id, int index, bool on);  // index -1: every row
  void lbsettabstops(int id, const std::vector<int>& stops);
  void lbsetextent(int id, int pixels);
  void lbsetredraw(int id, bool on);

  // Combo box operations (Windows' CB_ messages).
  void cbreset(int id);
  int cbadd(int id, const std::string& text);  // index or lb_err
  int cbcount(int id) const;
  bool cbsetdata(int id, int index, int32_t value);
  int32_t cbdata(int id, int index) const;
  int cbcurrent(int id) const;
  bool cbsetcurrent(int id, int index);  // -1 clears
  bool cbtext(int id, int index, std::string& out) const;
  int cbfindexact(int id, const std::string& text) const;  // case matters

  // A message box owned by this dialog.
  int messagebox(const std::string& text, unsigned style = mb_ok | mb_iconwarning);
  // Runs pending input of this (top) dialog and repaints.
  void pump();
  // Centres the window on the screen (centeronscreen below) and repaints.
  void centerwindow();
  int x() const { return x_; }
  int y() const { return y_; }
  int pixelwidth() const;
  int pixelheight() const;
  int baseunitx() const;
  int widthofw(int id) const;

  // Delivers one input event to this dialog (front ends and pumps).
  void dispatch(const inputevent& ev, bool pumping);

 private:
  friend void postsettingchange(hwnd, const std::string&);
  void fire(int id, notification n);
  void movefocus(int step);
  void deliverposted();

  dialogspec spec_;
  std::string caption_;
  std::vector<control> controls_;
  std::map<std::pair<int, int>, std::function<void()>> handlers_;
  hwnd handle_ = 0;
  hwnd parent_;
  int focus_ = 0;
  int default_ = 0;
  int pumpabort_ = 0;
  bool running_ = false;
  bool ended_ = false;
  int result_ = 0;
  int x_ = 0;
  int y_ = 0;
  std::vector<std::string> posted_;
};

// CenterOnScreen: the window's position, each 0 when the window is wider or
// taller than the screen.
void centeronscreen(int screenw, int screenh, int winw, int winh, int& x, int& y);

// The live windows: the open dialogs and the console token.
bool iswindow(hwnd h);
// The open dialog of a handle, null when there is none.
dialog* fromhandle(hwnd h);
// The active window: the top dialog, 0 when none is open.
hwnd activewindow();
// The window token of a program without windows: a live window with no
// dialog, so it can own dialogs and message boxes.
hwnd consolewindow();

// The setting-change message. Broadcast: every open dialog receives it,
// lowest first. Post: it is queued for the dialog that owns the handle and
// delivered before that dialog's next input; a handle that is not one of the
// layer's dialogs drops it.
void broadcastsettingchange(const std::string& section);
void postsettingchange(hwnd target, const std::string& section);

// A message box owned by a window (0: none). Caption null: the default
// caption. With no front end: "<caption>: <text>" on standard error and the
// default answer (OK, or the first button).
int messagebox(hwnd owner, const std::string& text, const char* caption, unsigned style);

// The wait cursor, a nesting count.
class waitcursor {
 public:
  waitcursor();
  ~waitcursor();
  waitcursor(const waitcursor&) = delete;
  waitcursor& operator=(const waitcursor&) = delete;
  static int count();
};

// Help. The hook is the application's help entry (F1 gives it 0x20000 plus
// the template id and help_context).
typedef void (*helphookfn)(uint32_t helpid, unsigned command);
void sethelphook(helphookfn fn);
void helprequest(uint32_t helpid, unsigned command);

// WinHelp: records the request, shows it through the front end and, when
// VQ_HELPVIEWER names a program, starts it (argument vector: the program,
// the help file, "-context" and the number, or "-contents"; never a shell).
// Returns true (the request was taken).
struct helpcall {
  hwnd window;
  std::string file;
  unsigned command;
  uint32_t data;
};
bool winhelp(hwnd window, const std::string& file, unsigned command, uint32_t data);
// The help requests made in this process, oldest first.
const std::vector<helpcall>& helpcalls();

// '&' mnemonics removed ("&&" stays one '&'): what a label shows.
std::string withoutmnemonic(const std::string& text);

}  // namespace vqplat
