// vqlogin's six dialogs on the platform's dialog layer, and the table
// through which the core reaches them (login/dialogseam.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "include/vqlogin.h"
#include "platform/dialog.h"

namespace vqlogin {

class AppRegistration;
struct ServerRecord;
struct ApiFunctions;

// The texts of the dialogs' string table (the core's texts included).
const char* dialogtext(int id);

// What all dialogs of vqlogin share: centring and the separators at
// opening, Help (57670) showing the dialog's topic, warning boxes owned by
// the dialog without a caption.
class VqDialog : public vqplat::dialog {
 public:
  VqDialog(const vqplat::dialogspec& spec, vqplat::hwnd parent, AppRegistration* reg, int32_t topic);
  bool oninitdialog() override;
  int warn(const std::string& text);
  AppRegistration* registration() const { return reg_; }
  int32_t helptopic() const { return topic_; }

 protected:
  // The message again to the parent window, when it has one.
  void repost(const std::string& section);

 private:
  AppRegistration* reg_;
  int32_t topic_;
};

class LoginDialog : public VqDialog {
 public:
  // mode 1: login mode (OK logs in through the registration); 0: ask only.
  LoginDialog(vqplat::hwnd parent, int32_t mode, AppRegistration* reg);
  ~LoginDialog() override;
  bool oninitdialog() override;
  void exchange(vqplat::dataexchange& dx) override;
  void onok() override;
  void onsettingchange(const std::string& section) override;

  int32_t mode;
  std::string user, password, node;
  int32_t loginresult = 0;
  int32_t access = 0;
};

class DefineConnectionDialog : public VqDialog {
 public:
  DefineConnectionDialog(vqplat::hwnd parent, AppRegistration* reg);
  bool oninitdialog() override;
  void exchange(vqplat::dataexchange& dx) override;
  void onok() override;
  void onsettingchange(const std::string& section) override;

  std::string node, user, porttext;
  int32_t hidehelp = 0;
  int32_t portnumber = 0;
};

class ConnectionInfoDialog : public VqDialog {
 public:
  ConnectionInfoDialog(vqplat::hwnd parent, AppRegistration* reg);
  bool oninitdialog() override;
  void onsettingchange(const std::string& section) override;
  // Gathers what is known of the server and of the registration's API
  // library.
  void Fill(const ServerRecord& record);

  std::string apiname, apiversion, localnode, localaddress, servernode, serveraddress, defaultuser, status, type;
  int32_t port = 0;
};

// The product version text of a library file: its version record's text,
// else its four numbers by "%d.%d.%d.%d"; empty without a record.
std::string GetFileVersionText(const std::string& path);

class ConnectionsDialog : public VqDialog {
 public:
  ConnectionsDialog(vqplat::hwnd parent, AppRegistration* reg);
  bool oninitdialog() override;
  void onsettingchange(const std::string& section) override;

  void ShowDefaultServer();
  void FillList();
  void UpdateButtons();
  void Connect();
  void Disconnect();
  void Add();
  void Edit();
  void Remove();
  void SetAsDefault();
  void Information();
  void DoubleClick();
};

// "%s" of a text with a value put in its place (the value is data, never a
// format).
std::string withvalue(const std::string& text, const std::string& value);

// A text as a writable C string, for the exported functions that take
// char*.
std::vector<char> cstring(const std::string& s);

// A row's fields, split at TABs.
std::vector<std::string> splittabs(const std::string& row);

// The number in the Tag Search value filter: 1 and the value when valid.
int NormalizeNumber(const std::string& text, double& value, const std::string& decimal, const std::string& thousands);

class TagSearchDialog : public VqDialog {
 public:
  TagSearchDialog(vqplat::hwnd parent, AppRegistration* reg);
  bool oninitdialog() override;
  void exchange(vqplat::dataexchange& dx) override;
  void onsettingchange(const std::string& section) override;

  void SetRegistration(AppRegistration* reg);
  void SaveState();
  void FillServerCombo();
  void Search();
  void RestoreFocus(int before);
  int32_t CountMatches(const std::string& server);
  int SearchServer(const std::string& server, int32_t total, int32_t& processed, int32_t& found);
  bool AddIfMatching(const std::string& server, const std::string& tag, int32_t point, bool& full);
  bool ValueMatches(int32_t point);
  void Reset();
  void PointAttributes();
  void ShowProgress(int32_t found, int32_t processed, int32_t total);

  std::string tagmask, descriptor, pointsource, value, server;
  int32_t abortflag = 0;
  int32_t pointsourcemode = 0;
};

// The real-number format of the Point Attributes dialog.
std::string FormatReal(double value, int width, int decimals);

class PointAttributesDialog : public VqDialog {
 public:
  PointAttributesDialog(vqplat::hwnd parent, AppRegistration* reg, TagRecord* list);
  bool oninitdialog() override;
  void exchange(vqplat::dataexchange& dx) override;
  void onsettingchange(const std::string& section) override;

  void FillTagCombo();
  // Shows the attributes of the point chosen in the combo, step by step.
  void ShowSelected();
  void EmptyValues();
  void SwapSeparators();

  TagRecord* list;
  int32_t pointnumber = 0;
  std::string tag;
  int32_t recordtype = 0, archiving = 0, compressing = 0, filtercode = 0;
  // One string per value static (Fields() pairs each with its id).
  std::string servernode, longtag, desc, exdesc, ptype, rescode, psource, zero, span, typical, snapshot, timestamp,
      engunits, location[5], compdev, compmin, compmax, excdev, excmin, excmax, archivingtext, compressingtext, scan,
      filtertext, squareroot, conversion, creator, created, changer, changed;
  std::string longlabel;
  bool swapped = false;  // the numeric fields hold ',' as their decimal point

 private:
  // The steps of ShowSelected.
  int32_t SetServer(const std::string& server, int32_t& set);
  bool ShortTagsOnly(const std::string& server);
  void ShowNames(const ApiFunctions& fn, bool shortonly);
  char ShowTypeAndScale(const ApiFunctions& fn);
  void ShowSpecs(const ApiFunctions& fn);
  void ShowSnapshot(const ApiFunctions& fn, char type);
  void ShowDates(const ApiFunctions& fn);

  // The value statics and their strings, in the template's order: the one
  // list that exchange and EmptyValues go through.
  static constexpr size_t kFieldCount = 35;
  std::array<std::pair<int, std::string*>, kFieldCount> Fields();

  bool snapshotisnumber_ = false;
};

// Registers the dialogs with the core (also done when the library loads).
void installdialogs();

}  // namespace vqlogin
