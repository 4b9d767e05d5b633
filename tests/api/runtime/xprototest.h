// The fixture of the extended-protocol tests: a loopback server and a
// connected client.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "api/runtime/apicomm.h"
#include "tests/server/testserver.h"

namespace xprototest {

inline std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

struct Xproto : ::testing::Test {
    vqtest::Testserver server;
    void SetUp() override {
        ASSERT_TRUE(server.started());
        vqtest::writeclientconfig(server.port(), 5, 3);
        ASSERT_EQ(vqconnect("xtest"), 0);
        server.clear();
    }
};

}  // namespace xprototest
