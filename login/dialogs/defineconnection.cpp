/*
 * Holds two nested dialogs and a helper for version texts. The first checks what was typed for a
 * server and, once OK accepts it, leaves node, user and port number in its fields, where the
 * caller reads them after domodal. The second only displays: Fill gathers its texts from the
 * registration's API functions and a server record, and has to run before domodal, because
 * oninitdialog copies them into the controls.
 */
#include <climits>
#include <cstdio>

#include "login/dialogs/dialogs.h"
#include "login/dialogs/templates.h"
#include "login/loginapp.h"
#include "login/registration.h"
#include "login/serverlist.h"
#include "platform/module.h"
#include "platform/version.h"

namespace vqlogin {

namespace {

constexpr size_t kMaxName = 30;

// The C library's integer conversion (leading blanks, a sign, digits up to
// the first other character; 0 when none), held to the int32 range instead
// of overflowing.
int32_t atoivalue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Stopping one above INT32_MAX keeps the next step far inside 64 bits and still lets a
    // negative number reach INT32_MIN: "99999999999" ends as 2147483647, with a minus sign as
    // -2147483648.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) v = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(v);
}

std::string lengthtext(int id) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %d", dialogtext(id), static_cast<int>(kMaxName));
  return buf;
}

// Blanks inside the text stay, so that onok can find and refuse them. For "  ab " b is 2 and the
// last character is at 3, giving a length of 2.
std::string stripped(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The cast matters where char is signed: a byte from 128 up would be negative, fall below 32 and
// be refused as a control character.
bool hascontrolorcomma(const std::string& s) {
  for (char c : s)
    if (c == ',' || static_cast<unsigned char>(c) < 32 || c == 127) return true;
  return false;
}

}  // namespace

// ---- Define Connection

DefineConnectionDialog::DefineConnectionDialog(vqplat::hwnd parent, AppRegistration* reg)
    : VqDialog(defineconnectiontemplate, parent, reg, 3) {}

void DefineConnectionDialog::exchange(vqplat::dataexchange& dx) {
  dx.text(1006, node);
  dx.text(1005, user);
  dx.text(1008, porttext);
}

bool DefineConnectionDialog::oninitdialog() {
  bool r = VqDialog::oninitdialog();
  if (hidehelp == 1) show(vqplat::idhelp, false);
  return r;
}

// Checks node, user and port in that order; the first failure warns and returns, so the dialog
// stays open. A stripped node is written back at once, even when a later check fails, and an empty
// user is accepted.
void DefineConnectionDialog::onok() {
  updatedata(true);
  // The node: the limit counts the text as typed, before stripping.
  if (node.size() > kMaxName) {
    warn(lengthtext(19));
    return;
  }
  std::string n = stripped(node);
  // Blanks alone would leave a server without a name: refused as empty.
  if (n.empty()) {
    warn(dialogtext(4));
    return;
  }
  if (n.find(' ') != std::string::npos) {
    warn(dialogtext(15));
    return;
  }
  // A comma would split the node's ini entry into other fields.
  if (hascontrolorcomma(n)) {
    warn("Commas and control characters in server name not allowed");
    return;
  }
  node = n;
  settext(1006, node);
  if (user.size() > kMaxName) {
    warn(lengthtext(21));
    return;
  }
  std::string u = stripped(user);
  if (u.find(' ') != std::string::npos) {
    warn(dialogtext(20));
    return;
  }
  user = u;
  settext(1005, user);
  // A port above 65535 would reach the API cut to 16 bits.
  int32_t p = atoivalue(porttext);
  if (p == 0 || p > 65535) {
    warn(dialogtext(5));
    return;
  }
  portnumber = p;
  enddialog(vqplat::idok);
}

void DefineConnectionDialog::onsettingchange(const std::string& section) {
  theApp().RefreshSeparators();
  repost(section);
}

// ---- Connection Information

ConnectionInfoDialog::ConnectionInfoDialog(vqplat::hwnd parent, AppRegistration* reg)
    : VqDialog(connectioninfotemplate, parent, reg, 4) {
  on(1000, vqplat::nf_clicked, [this] { enddialog(vqplat::idok); });
}

bool ConnectionInfoDialog::oninitdialog() {
  bool r = VqDialog::oninitdialog();
  // The order is that of the control ids: apiname goes to 1011, type to 1019, and the port follows
  // at 1020. A new text needs the array, the count of 9 and the port's id kept in step.
  const std::string* texts[] = {&apiname,       &apiversion,  &localnode, &localaddress, &servernode,
                                &serveraddress, &defaultuser, &status,    &type};
  for (int i = 0; i < 9; ++i) settext(1011 + i, *texts[i]);
  settext(1020, std::to_string(port));
  return r;
}

void ConnectionInfoDialog::onsettingchange(const std::string& section) {
  theApp().RefreshSeparators();
  repost(section);
}

std::string GetFileVersionText(const std::string& path) {
  vqplat::versionrecord rec{};
  if (!vqplat::libraryversion(path, rec)) return std::string();
  if (rec.productversion != nullptr && *rec.productversion != '\0') return rec.productversion;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", rec.version[0], rec.version[1], rec.version[2], rec.version[3]);
  return buf;
}

// The sources stand apart: one that fails blanks its own fields and the rest are still filled.
// Without a registration just the record's values appear.
void ConnectionInfoDialog::Fill(const ServerRecord& record) {
  AppRegistration* reg = registration();
  // The API library: the file of a function the registration bound.
  apiname.clear();
  apiversion.clear();
  std::string path;
  if (reg != nullptr && reg->api.fn.setprocname != nullptr &&
      vqplat::modulepath(reinterpret_cast<const void*>(reg->api.fn.setprocname), path) && path.size() <= 256) {
    // The name shown is the part after the last slash, "/opt/lib/libx.so" giving "libx.so", but
    // the version is read through the full path.
    size_t slash = path.find_last_of('/');
    apiname = slash == std::string::npos ? path : path.substr(slash + 1);
    apiversion = GetFileVersionText(path);
  }
  // The server: its name in a 30-character buffer, cut to fit.
  char name[30] = {};
  // copy writes no terminating zero; the zeroed array supplies it, as at most 29 characters are
  // copied.
  record.name.copy(name, sizeof name - 1);
  char address[16] = {};
  int32_t connected = 0;
  servernode = name;
  serveraddress.clear();
  if (reg != nullptr && reg->api.fn.netnodeinfo != nullptr &&
      reg->api.fn.netnodeinfo(name, static_cast<int32_t>(sizeof name), address, sizeof address, &connected) == 0) {
    servernode = name;
    serveraddress = address;
  } else {
    servernode.clear();
  }
  char host[30] = {}, local[16] = {}, network[24] = {};
  if (reg != nullptr && reg->api.fn.netinfo != nullptr &&
      reg->api.fn.netinfo(host, sizeof host, local, sizeof local, network, sizeof network) == 0) {
    localnode = host;
    localaddress = local;
  } else {
    localnode.clear();
    localaddress.clear();
  }
  defaultuser = record.defaultuser;
  port = record.port;
  type = record.TypeText();
  status = record.StatusText() + record.LoginUserSuffix();
}

}  // namespace vqlogin
