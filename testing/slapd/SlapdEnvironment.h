// One private directory server per GoogleTest binary: started before the first test, stopped
// after the last, so the tests of a binary share its start-up cost.
#pragma once

#include "SlapdFixture.h"

#include <gtest/gtest.h>

#include <utility>

namespace halvo::testing {

class SlapdEnvironment : public ::testing::Environment
{
public:
    SlapdEnvironment(SlapdFixture **slot, SlapdFixture::Options options) : slot_(slot), options_(std::move(options)) {}
    void SetUp() override
    {
        *slot_ = new SlapdFixture(options_);
        ASSERT_TRUE((*slot_)->start()) << (*slot_)->error();
    }
    void TearDown() override
    {
        delete *slot_;
        *slot_ = nullptr;
    }

private:
    SlapdFixture **slot_;
    SlapdFixture::Options options_;
};

// Registers the binary's server; *slot points at it while the tests run.
inline ::testing::Environment *addSlapdEnvironment(SlapdFixture **slot,
                                                   SlapdFixture::Options options = SlapdFixture::Options())
{
    return ::testing::AddGlobalTestEnvironment(new SlapdEnvironment(slot, std::move(options)));
}

} // namespace halvo::testing
