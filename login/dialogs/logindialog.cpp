/*
 * Prompts for node, user and password. With mode 1 and a registration, onok performs the login
 * itself and closes the dialog only if that succeeds; otherwise it just closes and leaves the
 * fields to the caller.
 */
#include "login/dialogs/dialogs.h"

#include "login/dialogs/templates.h"
#include "login/loginapp.h"
#include "login/logincache.h"
#include "login/registration.h"

namespace vqlogin {

LoginDialog::LoginDialog(vqplat::hwnd parent, int32_t m, AppRegistration* reg)
    : VqDialog(logintemplate, parent, reg, 1), mode(m) {}

LoginDialog::~LoginDialog() {
  wipe(password);
  // The control holds its own copy of the password, so wiping the member alone would leave that
  // text behind.
  if (vqplat::control* c = find(106)) wipe(c->text);
}

void LoginDialog::exchange(vqplat::dataexchange& dx) {
  dx.text(105, user);
  dx.text(106, password);
  dx.text(1006, node);
}

bool LoginDialog::oninitdialog() {
  VqDialog::oninitdialog();
  setfocus(user.empty() ? 105 : 106);
  return false;
}

void LoginDialog::onok() {
  updatedata(true);
  if (mode == 1 && registration() != nullptr) {
    {
      vqplat::waitcursor wait;
      loginresult = registration()->DoLogin(node, user, password, &access);
    }
    if (loginresult != 0) {
      warn(withvalue(dialogtext(1), node));
      return;
    }
  }
  enddialog(vqplat::idok);
}

void LoginDialog::onsettingchange(const std::string& section) {
  theApp().RefreshSeparators();
  repost(section);
}

}  // namespace vqlogin
