#include <gtest/gtest.h>

#include "os/local_socket.hpp"

using namespace quilmor;

// One launcher per data folder: the same folder however it is spelled, and a
// different one for every other folder.
TEST(LocalSocket, InstanceNameFollowsTheDataFolder) {
    const auto name = os::instance_name("/home/ada/.local/share/com.quilmor.app");
    EXPECT_EQ(name.rfind("instance-", 0), 0u);
    EXPECT_EQ(name.size(), std::string("instance-").size() + 16);
    EXPECT_EQ(os::instance_name("/home/ada/.local/share/com.quilmor.app/"), name);
    EXPECT_EQ(os::instance_name("/home/ada/.local/share/./com.quilmor.app"), name);
    EXPECT_EQ(os::instance_name("/home/ada/.local/share/x/../com.quilmor.app"), name);
    EXPECT_NE(os::instance_name("/home/ada/.local/share/com.quilmor.app2"), name);
    EXPECT_NE(os::instance_name("/tmp/test-data"), name);
}
