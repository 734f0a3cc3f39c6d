// The query suite's driver played by the build's stand-in: replies it would
// not give by itself come from its controls.
#include "query_device.h"

#include "support/driver/settled_handles.h"
#include "support/driver/standin_driver.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace tv::test {
namespace {

class StandinQueryDevice : public QueryDevice {
  public:
    void Mount(const std::u16string& vault, const std::u16string& password, char letter) override {
        ASSERT_EQ(MountDisk(W(vault), W(password), letter, 0), 0u);
        letter_ = letter;
    }
    void Dismount() override {
        if (letter_ != 0) {
            DismountDisk(letter_, 1);
            letter_ = 0;
        }
    }
    void FailNext(Query query) override { ASSERT_TRUE(driver_.FailNext(uint32_t(query))); }
    void SetReplyByte(Query query, uint32_t offset, uint8_t value) override {
        ASSERT_TRUE(driver_.SetReplyByte(uint32_t(query), offset, value));
    }
    uint32_t Requests(Query query) override {
        auto counters = driver_.Counters();
        EXPECT_TRUE(counters);
        // EXPECT_TRUE records a failure but lets the function run on, so missing counters must not
        // be dereferenced here.
        return counters ? counters->Requests[uint32_t(query)] : 0;
    }
    uint32_t AllRequests() override {
        auto counters = driver_.Counters();
        EXPECT_TRUE(counters);
        uint32_t all = 0;
        if (counters) {
            for (uint32_t requests : counters->Requests) {
                all += requests;
            }
        }
        return all;
    }
    std::optional<QueryRequest> LastRequest() override {
        auto last = driver_.LastRequest();
        if (!last) {
            return std::nullopt;
        }
        return QueryRequest{last->first, last->second};
    }
    uint32_t OpenHandlesSettled(uint32_t expected) override {
        // The qualified name is needed, because inside the class the plain name finds this member
        // and not the free function.
        return tv::test::OpenHandlesSettled(driver_, expected);
    }
    // The stand-in counts the handles open now only.
    std::optional<uint32_t> HandlesEverOpened() override { return std::nullopt; }

  private:
    StandinDriver driver_{LastRequests::Kept}; // the suite reads the bytes sent
    char letter_ = 0;
};

} // namespace

std::unique_ptr<QueryDevice> MakeStandinQueryDevice() {
    return std::make_unique<StandinQueryDevice>();
}

} // namespace tv::test
