/*
 * Runs the dialog that lists the known servers and acts on the rows selected in it. A row is plain
 * TAB-separated text, so a handler takes the server name from its first field and looks up the
 * record in theApp().servers, which holds the real state. It then calls the login API, changes
 * that list or opens a nested dialog, and brings the rows into line itself. Enabled buttons depend
 * on both selection and records, hence the UpdateButtons calls after a change.
 */
#include "include/vqlogin.h"
#include "login/dialogs/dialogs.h"
#include "login/dialogs/templates.h"
#include "login/loginapp.h"
#include "login/logintext.h"
#include "login/registration.h"
#include "login/serverlist.h"
#include "platform/charset.h"
#include "platform/profile.h"

namespace vqlogin {

namespace {

constexpr int kList = 1005;

enum : int {
  kBitDefault = 0x01,
  kBitInformation = 0x02,
  kBitDisconnect = 0x04,
  kBitConnect = 0x08,
  kBitEdit = 0x10,
  kBitRemove = 0x20,
};

// Folds a to z only, by subtracting 32, so "Plant1" equals "PLANT1" while all other bytes must
// match exactly.
bool samenocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A server is connected while it holds logins and is not marked
// disconnected; rows, statics and buttons all follow this one predicate.
bool connected(const ServerRecord& r) { return r.logincount > 0 && r.disconnected == 0; }

// The name must stay the first field, where rowserver looks for it, and the status the second,
// which DoubleClick compares.
std::string row(const std::string& server, const std::string& status) {
  return server + "\t" + status + "\t" + logintext(kTextType);
}

// A row's server: its first field. Names may hold blanks, so only a TAB
// ends it.
std::string rowserver(const std::string& text) { return splittabs(text)[0]; }

// The low two bits decide: an access of 6 gives 6 & 3 = 2, read/write, and 4 gives 0, shown as
// disconnected.
std::string accesstext(int32_t access) {
  switch (access & 3) {
    case 1: return logintext(kTextRead);
    case 2: return logintext(kTextReadWrite);
    case 3: return logintext(kTextMixed);
    default: return logintext(kTextDisconnected);
  }
}

}  // namespace

ConnectionsDialog::ConnectionsDialog(vqplat::hwnd parent, AppRegistration* reg)
    : VqDialog(connectionstemplate, parent, reg, 2) {
  on(1001, vqplat::nf_clicked, [this] { Connect(); });
  on(3, vqplat::nf_clicked, [this] { Disconnect(); });
  on(6, vqplat::nf_clicked, [this] { Add(); });
  on(8, vqplat::nf_clicked, [this] { Edit(); });
  on(7, vqplat::nf_clicked, [this] { Remove(); });
  on(9, vqplat::nf_clicked, [this] { SetAsDefault(); });
  on(4, vqplat::nf_clicked, [this] { Information(); });
  on(1000, vqplat::nf_clicked, [this] { enddialog(vqplat::idok); });
  on(vqplat::idhelp, vqplat::nf_clicked, [this] {
    if (registration() != nullptr) registration()->ShowHelp(helptopic());
    setfocus(kList);
    UpdateButtons();
  });
  on(kList, vqplat::nf_selchange, [this] { UpdateButtons(); });
  on(kList, vqplat::nf_dblclk, [this] { DoubleClick(); });
}

bool ConnectionsDialog::oninitdialog() {
  VqDialog::oninitdialog();
  // The division drops the remainder: a base unit of 10 gives a quarter of 2 and tab stops at 84
  // and 164, for the status and type fields of a row.
  int quarter = baseunitx() / 4;
  lbsettabstops(kList, {42 * quarter, 82 * quarter});
  ShowDefaultServer();
  FillList();
  return false;
}

void ConnectionsDialog::onsettingchange(const std::string&) { theApp().RefreshSeparators(); }

void ConnectionsDialog::ShowDefaultServer() {
  ServerList& list = theApp().servers;
  const std::string name = list.defaultname();
  ServerRecord* r = list.Find(name);
  if (r != nullptr) {
    settext(1002, name);
    settext(1021, r->StatusText());
    settext(1022, r->TypeText());
  } else {
    settext(1002, "");
    settext(1021, "");
    settext(1022, "");
  }
}

// Rebuilding drops the selection and leaves the first row chosen; a caller that wants its own kept
// must save the positions first, as Disconnect does.
void ConnectionsDialog::FillList() {
  lbreset(kList);
  lbsetextent(kList, 500);
  ServerList& list = theApp().servers;
  for (size_t i = 0; i < list.size(); ++i) {
    const ServerRecord* r = list.at(i);
    lbadd(kList, row(r->name, r->StatusText()));
  }
  setfocus(kList);
  lbselect(kList, 0, true);
  UpdateButtons();
}

// Starts from the buttons the size of the selection allows and takes away what a selected server
// rules out. One disconnected server that is not the default goes from 0x3F to 0x3B, everything
// but Disconnect; a connected one ends at 0x07, without Connect, Edit and Remove.
void ConnectionsDialog::UpdateButtons() {
  std::vector<int> sel = lbselected(kList);
  int bits = 0;
  if (!sel.empty()) {
    bits = sel.size() > 1 ? (kBitRemove | kBitConnect | kBitDisconnect) : 0x3F;
    bool sawconnected = false, sawdisconnected = false;
    ServerList& list = theApp().servers;
    for (int pos : sel) {
      std::string text;
      if (!lbtext(kList, pos, text)) continue;
      std::string server = rowserver(text);
      const ServerRecord* r = list.Find(server);
      if (r == nullptr) continue;
      // The default server compares without case, as the server list does.
      if (samenocase(server, list.defaultname())) bits &= ~kBitRemove;
      if (!connected(*r)) {
        bits &= ~kBitDisconnect;
        sawdisconnected = true;
      } else {
        bits &= ~(kBitConnect | kBitEdit | kBitRemove);
        sawconnected = true;
      }
    }
    // In a mixed selection the two kinds cancel each other: 0x2C loses Disconnect to one row,
    // Connect and Remove to the other. Connect and Disconnect come back here, Remove does not.
    if (sawconnected && sawdisconnected) bits |= kBitConnect | kBitDisconnect;
  }
  enable(9, (bits & kBitDefault) != 0);
  enable(4, (bits & kBitInformation) != 0);
  enable(3, (bits & kBitDisconnect) != 0);
  enable(1001, (bits & kBitConnect) != 0);
  enable(8, (bits & kBitEdit) != 0);
  enable(7, (bits & kBitRemove) != 0);
  if (bits & kBitConnect) setdefault(1001);
  if (bits & kBitDisconnect) setdefault(3);
}

void ConnectionsDialog::Connect() {
  {
    vqplat::waitcursor wait;
    // The positions first: rows are replaced while the walk goes on.
    std::vector<int> sel = lbselected(kList);
    for (int pos : sel) {
      std::string text;
      if (!lbtext(kList, pos, text)) return;
      std::string server = rowserver(text);
      std::vector<char> name = cstring(server);
      int32_t access = 0;
      int32_t r = vqlg_login(reinterpret_cast<void*>(handle()), nullptr, name.data(), nullptr, &access);
      if (r == 0) {
        // The new row goes in where the old one was, so the positions still waiting in sel keep
        // their meaning.
        lbdelete(kList, pos);
        lbinsert(kList, pos, row(server, accesstext(access)));
        lbselect(kList, pos, true);
      }
    }
  }
  setfocus(kList);
  ShowDefaultServer();
  UpdateButtons();
}

void ConnectionsDialog::Disconnect() {
  std::vector<int> sel = lbselected(kList);
  {
    vqplat::waitcursor wait;
    for (int pos : sel) {
      std::string text;
      if (!lbtext(kList, pos, text)) continue;
      std::vector<char> name = cstring(rowserver(text));
      vqlg_disconnectnode(name.data());
    }
  }
  FillList();
  // FillList has selected the first row; -1 clears the whole selection before the saved positions
  // are chosen again.
  lbselect(kList, -1, false);
  for (int pos : sel) lbselect(kList, pos, true);
  setfocus(kList);
  ShowDefaultServer();
  UpdateButtons();
}

void ConnectionsDialog::Add() {
  DefineConnectionDialog d(handle(), registration());
  d.porttext = logintext(kTextDefaultPort);
  if (d.domodal() == vqplat::idok) {
    ServerList& list = theApp().servers;
    // A name already listed changes nothing. The last two arguments are the node id and the
    // default flag, both 0 for a new server; Edit passes the existing ones.
    if (list.Find(d.node) == nullptr && list.AddServer(d.node, d.user, d.portnumber, 0, 0) != nullptr)
      lbadd(kList, row(d.node, logintext(kTextDisconnected)));
  }
  setfocus(kList);
  UpdateButtons();
}

// Works on the first selected row and refuses a server that still has logins. The record is
// removed and added anew, so name, node id and default state are copied beforehand and r is not
// used after the removal.
void ConnectionsDialog::Edit() {
  std::vector<int> sel = lbselected(kList);
  std::string text;
  if (sel.empty() || !lbtext(kList, sel[0], text)) return;
  ServerList& list = theApp().servers;
  ServerRecord* r = list.Find(rowserver(text));
  if (r == nullptr || r->logincount > 0) return;
  DefineConnectionDialog d(handle(), registration());
  d.node = r->name;
  d.user = r->defaultuser;
  d.porttext = std::to_string(r->port);
  const std::string oldname = r->name;
  const int32_t nodeid = r->nodeid();
  const bool wasdefault = samenocase(oldname, list.defaultname());
  if (d.domodal() == vqplat::idok) {
    // A new name that another server already has would merge the two: as
    // Add does, nothing happens then.
    ServerRecord* other = list.Find(d.node);
    if (other == nullptr || other == r) {
      list.RemoveServer(oldname);
      lbdelete(kList, sel[0]);
      if (list.AddServer(d.node, d.user, d.portnumber, nodeid, wasdefault ? 1 : 0) != nullptr) {
        int at = lbadd(kList, row(d.node, logintext(kTextDisconnected)));
        // SetAsDefault below needs a selection of exactly one row, so the new row must be the only
        // one selected.
        lbselect(kList, -1, false);
        if (at >= 0) lbselect(kList, at, true);
      }
    }
  }
  if (wasdefault) SetAsDefault();
  setfocus(kList);
  UpdateButtons();
}

// Deletes one row per pass and reads the selection anew, because a deletion shifts the rows below:
// with rows 1 and 2 selected, removing 1 moves the other to 1. The loop ends when no selected row
// may be removed.
void ConnectionsDialog::Remove() {
  ServerList& list = theApp().servers;
  for (;;) {
    std::vector<int> sel = lbselected(kList);
    int victim = -1;
    std::string server;
    for (int pos : sel) {
      std::string text;
      if (!lbtext(kList, pos, text)) continue;
      std::string s = rowserver(text);
      const ServerRecord* r = list.Find(s);
      if (r == nullptr || samenocase(s, list.defaultname()) || r->logincount != 0) continue;
      victim = pos;
      server = s;
      break;
    }
    if (victim < 0) break;
    list.RemoveServer(server);
    lbdelete(kList, victim);
  }
  setfocus(kList);
  lbselect(kList, 0, true);
  UpdateButtons();
}

void ConnectionsDialog::SetAsDefault() {
  std::vector<int> sel = lbselected(kList);
  std::string text;
  if (sel.size() != 1 || !lbtext(kList, sel[0], text)) return;
  ServerList& list = theApp().servers;
  std::string server = rowserver(text);
  if (list.Find(server) == nullptr) return;
  // A file that cannot be written keeps its default for the next start.
  (void)vqplat::writeprivateprofilestring(logintext(kTextDefaults), logintext(kTextDefaultServer), server.c_str(),
                                          list.inipath().c_str());
  list.SetDefault(server);
  ShowDefaultServer();
  setfocus(kList);
  UpdateButtons();
}

void ConnectionsDialog::Information() {
  std::vector<int> sel = lbselected(kList);
  std::string text;
  if (!sel.empty() && lbtext(kList, sel[0], text)) {
    ServerRecord* r = theApp().servers.Find(rowserver(text));
    if (r != nullptr) {
      ConnectionInfoDialog d(handle(), registration());
      {
        vqplat::waitcursor wait;
        // Fill must come before domodal, because the box copies the gathered strings into its
        // controls while it opens.
        d.Fill(*r);
      }
      (void)d.domodal();  // an information box: there is nothing to answer
    }
  }
  setfocus(kList);
  UpdateButtons();
}

// Goes by the status text in the row, not by the record. Connect then handles the whole selection,
// not just this row.
void ConnectionsDialog::DoubleClick() {
  vqplat::waitcursor wait;
  std::vector<int> sel = lbselected(kList);
  for (int pos : sel) {
    std::string text;
    if (!lbtext(kList, pos, text)) continue;
    std::vector<std::string> f = splittabs(text);
    if (f.size() > 1 && f[1] == logintext(kTextDisconnected)) Connect();
  }
}

}  // namespace vqlogin
