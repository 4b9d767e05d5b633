// Fixture of the dialog tests: the loopback test server with the dialogs'
// point database, a vqlogin.ini naming it, the real API library registered,
// and the dialogs driven by a script through the headless front end.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "include/vqlogin.h"
#include "login/dialogs/dialogs.h"
#include "login/loginapp.h"
#include "platform/dialogscript.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace vqtest {

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<Testserver>(std::string(VQ_DIALOG_FIXTURE));
    writeclientconfig(server->port(), 5, 3);
    vqlogin::installdialogs();
    // Loaded first, the API library is the one "vqapi32" binds.
    ASSERT_NE(dlopen(VQAPI32_SO, RTLD_NOW | RTLD_GLOBAL), nullptr);
    ASSERT_NE(vqlg_registerapp(const_cast<char*>("vqapi32")), 23);
  }
  void TearDown() override {
    vqlg_unregisterapp();
    vqplat::setfrontend(nullptr);
  }
  // The next dialogs take their input from this script.
  void script(const std::string& text) {
    driver = std::make_unique<vqplat::scriptdriver>(text);
    vqplat::setfrontend(driver.get());
  }
  const std::string& transcript() const { return driver->transcript(); }
  // The last state block of a dialog in the transcript ("" when none).
  std::string laststate(int dialog) const {
    const std::string& t = transcript();
    std::string mark = "\nstate " + std::to_string(dialog) + " ";
    size_t at = t.rfind(mark);
    std::string open = "open " + std::to_string(dialog) + " ";
    size_t o = t.rfind(open);
    if (at == std::string::npos || (o != std::string::npos && o > at)) at = o;
    if (at == std::string::npos) return "";
    size_t end = t.find("\n", t.find("\n", at + 1) + 1);
    while (end != std::string::npos && end + 1 < t.size() && t[end + 1] == ' ') end = t.find("\n", end + 1);
    return t.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  // Adds a server that the test server answers as well.
  void addserver(const std::string& name) { vqlogin::theApp().servers.AddServer(name, "", server->port(), 0, 0); }
  // Logs the process in to the default server with the fixture's user.
  void login() {
    int32_t access = 0;
    ASSERT_EQ(vqlg_login(reinterpret_cast<void*>(vqplat::consolewindow()), const_cast<char*>("operator"),
                         const_cast<char*>("127.0.0.1"), const_cast<char*>("opsecret"), &access),
              0);
  }
  vqlogin::ServerList& servers() { return vqlogin::theApp().servers; }
  std::unique_ptr<Testserver> server;
  std::unique_ptr<vqplat::scriptdriver> driver;
};

}  // namespace vqtest
