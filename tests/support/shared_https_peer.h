#pragma once
// A test suite whose cases share one HTTPS peer (the default options): started before the
// suite's first case and stopped after its last, for cases that need no connection log of
// their own. A peer that does not start fails each case with the reason.
//
//     class FetchTest : public test_support::SharedHttpsPeerTest {};
//     TEST_F(FetchTest, Something) { ... Peer().Url("/bytes/10") ... }
#include "https_peer.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

namespace test_support
{

class SharedHttpsPeerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        try
        {
            s_peer = std::make_unique<HttpsPeer>();
        }
        catch (const std::exception& error)
        {
            s_startError = error.what();
        }
    }
    static void TearDownTestSuite()
    {
        s_peer.reset();
        s_startError.clear();
    }
    void SetUp() override { ASSERT_TRUE(s_peer) << "the HTTPS peer did not start: " << s_startError; }

    static HttpsPeer& Peer() { return *s_peer; }

private:
    inline static std::unique_ptr<HttpsPeer> s_peer;
    inline static std::string s_startError;
};

} // namespace test_support
