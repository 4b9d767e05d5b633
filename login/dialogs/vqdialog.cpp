/*
 * Gives the login dialogs their common base and the functions that run them. A run function that
 * takes strings fills a dialog object from them, runs it modally and copies the fields back only
 * on OK, so cancelling leaves the caller's values alone. These functions sit in a table that
 * installdialogs registers, together with the help and report hooks, while the library loads.
 */
#include "login/dialogs/dialogs.h"

#include "login/dialogs/templates.h"
#include "login/dialogseam.h"
#include "login/loginapp.h"
#include "login/logintext.h"
#include "login/registration.h"

namespace vqlogin {

const char* dialogtext(int id) {
  switch (id) {
    case 1: return "Login to VQ server %s failed!";
    case 4: return "Node Name Required";
    case 5: return "Illegal Port Number";
    case 14: return "Can't set server context";
    case 15: return "Spaces in server name not allowed";
    case 17: return "Tag buffer full";
    case 19: return "Server name length must be less than  ";
    case 20: return "Spaces in user name not allowed";
    case 21: return "User name length must be less than ";
    case 25: return "Long Tag Name:";
    case 26: return "Short Tag Name:";
    case 59142: return "ALL CONNECTED";
    case 59143: return "ON";
    case 59144: return "OFF";
    default: return logintext(id);
  }
}

// Replaces only the first %s: text 1 with "alpha" gives "Login to VQ server alpha failed!". Text
// without one comes back unchanged.
std::string withvalue(const std::string& text, const std::string& value) {
  std::string out = text;
  size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Gives a writable, null-terminated copy for calls that take a char pointer; the vector must
// outlive the call.
std::vector<char> cstring(const std::string& s) {
  std::vector<char> v(s.begin(), s.end());
  v.push_back('\0');
  return v;
}

// Returns at least one field, so the first and last exist even for an empty row. Empty fields
// between two tabs are kept.
std::vector<std::string> splittabs(const std::string& row) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = row.find('\t', start);
    fields.push_back(row.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

VqDialog::VqDialog(const vqplat::dialogspec& spec, vqplat::hwnd parent, AppRegistration* reg, int32_t topic)
    : vqplat::dialog(spec, parent), reg_(reg), topic_(topic) {
  // Without a registration, help is opened by a number made from the template: id 123 gives
  // 0x20000 + 123 = 0x2007B.
  on(vqplat::idhelp, vqplat::nf_clicked, [this] {
    if (reg_ != nullptr)
      reg_->ShowHelp(topic_);
    else
      theApp().WinHelp(0x20000u + static_cast<uint32_t>(templateid()), kHelpContext);
  });
}

bool VqDialog::oninitdialog() {
  bool r = vqplat::dialog::oninitdialog();
  centerwindow();
  // Number filters such as the tag search's are parsed with these separators, so they are
  // refreshed each time a dialog opens.
  theApp().RefreshSeparators();
  return r;
}

int VqDialog::warn(const std::string& text) { return messagebox(text, vqplat::mb_ok | vqplat::mb_iconwarning); }

void VqDialog::repost(const std::string& section) {
  if (parent() != 0) vqplat::postsettingchange(parent(), section);
}

namespace {

vqplat::hwnd towindow(void* h) { return reinterpret_cast<vqplat::hwnd>(h); }

// Folds every negative domodal result into one code; other results pass through.
int modalresult(int r) { return r < 0 ? kDialogNotBuilt : r; }

// Mode 1 makes the dialog log in before OK closes it, so access comes from that login.
int runlogin(AppRegistration& reg, void* parent, std::string& server, std::string& user, std::string& password,
             int32_t& access, int32_t& result) {
  LoginDialog d(towindow(parent), 1, &reg);
  d.node = server;
  d.user = user;
  d.password = password;
  d.loginresult = 0;
  d.access = 0;
  int r = d.domodal();
  if (r == kDialogOk) {
    server = d.node;
    user = d.user;
    password = d.password;
    access = d.access;
    result = d.loginresult;
  }
  return modalresult(r);
}

int runaskonly(void* parent, std::string& server, std::string& user, std::string& password) {
  // Mode 0 only collects the fields: onok closes without logging in.
  LoginDialog d(towindow(parent), 0, CurrentRegistration());
  d.node = server;
  d.user = user;
  d.password = password;
  int r = d.domodal();
  if (r == kDialogOk) {
    server = d.node;
    user = d.user;
    password = d.password;
  }
  return modalresult(r);
}

int runconnections(AppRegistration& reg, void* parent) {
  ConnectionsDialog d(towindow(parent), &reg);
  return modalresult(d.domodal());
}

int rundefine(void* parent, std::string& node, std::string& user, std::string& port, bool showhelp) {
  DefineConnectionDialog d(towindow(parent), CurrentRegistration());
  d.node = node;
  d.user = user;
  d.porttext = port;
  // The flag is turned round: hidehelp is 1 when help is not to be shown.
  d.hidehelp = showhelp ? 0 : 1;
  int r = d.domodal();
  if (r == kDialogOk) {
    node = d.node;
    user = d.user;
    port = d.porttext;
  }
  return modalresult(r);
}

int runtagsearch(AppRegistration& reg, void* parent) {
  TagSearchDialog d(towindow(parent), &reg);
  // Must precede domodal, because oninitdialog shows the filters and looks up the server set here.
  d.SetRegistration(&reg);
  return modalresult(d.domodal());
}

int runpointattributes(AppRegistration& reg, void* parent, TagRecord* list) {
  PointAttributesDialog d(towindow(parent), &reg, list);
  return modalresult(d.domodal());
}

int layeriswindow(void* h) { return vqplat::iswindow(towindow(h)) ? 1 : 0; }

void* layeractive() { return reinterpret_cast<void*>(vqplat::activewindow()); }

void layerhelp(void* window, const std::string& file, uint32_t command, uint32_t data) {
  vqplat::winhelp(towindow(window), file, command, data);
}

int layerbox(void* owner, const std::string& text, const std::string& caption, uint32_t style) {
  return vqplat::messagebox(towindow(owner), text, caption.empty() ? nullptr : caption.c_str(), style);
}

void helphook(uint32_t helpid, unsigned command) { theApp().WinHelp(helpid, command); }

// A VQ_DIALOGS value that gives no front end goes to the message log of the
// process's registration (the layer has put it on standard error already).
void dialogreport(const std::string& text) { theApp().LogThroughRegistration(text); }

// Filled by position, so the order must follow the members of DialogTable.
const DialogTable table = {
    runlogin,           runaskonly,    runconnections, rundefine, runtagsearch,
    runpointattributes, layeriswindow, layeractive,    layerhelp, layerbox,
};

// Linked into the library, the dialogs are there from its load on.
const int installed = (installdialogs(), 0);

}  // namespace

void installdialogs() {
  // Only the address is passed; table has static storage, so the pointer stays valid after this
  // call.
  registerdialogs(&table);
  vqplat::sethelphook(&helphook);
  vqplat::setdialogreport(&dialogreport);
}

}  // namespace vqlogin
