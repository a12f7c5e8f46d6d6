// One update's hold: asked for once, when the update begins to connect, and let go when the
// update returns; a front end's stage hook still hears every stage. The hold of a process
// whose workers update: held while any runs, asked once per busy spell.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/keep_awake.h"

namespace tolvex::desktop {
namespace {

// A hold that notes when it is let go.
class NotedHold final : public AwakeHold {
  public:
    explicit NotedHold(std::vector<std::string>& notes) : notes_(notes) {}
    ~NotedHold() override { notes_.push_back("released"); }

  private:
    std::vector<std::string>& notes_;
};

class AwakeDuringUpdateTest : public ::testing::Test {
  protected:
    KeepAwake Granting() {
        return [this] {
            notes_.push_back("asked");
            return AwakeRequest{std::make_unique<NotedHold>(notes_), "held by the test"};
        };
    }

    std::vector<std::string> notes_;
};

TEST_F(AwakeDuringUpdateTest, AsksOnceWhenTheUpdateBeginsToConnect) {
    AwakeDuringUpdate awake(Granting());
    std::vector<std::string> reports;
    awake.ReportTo([&](std::string_view text) { reports.emplace_back(text); });
    awake.OnStage(UpdateStage::BindDriver);
    awake.OnStage(UpdateStage::CheckFile);
    EXPECT_TRUE(notes_.empty());  // the file is not known to be good yet
    EXPECT_FALSE(awake.Held());
    awake.OnStage(UpdateStage::Connect);
    EXPECT_TRUE(awake.Held());
    for (const UpdateStage later :
         {UpdateStage::Identify, UpdateStage::Erase, UpdateStage::Transmit, UpdateStage::Verify,
          UpdateStage::Close}) {
        awake.OnStage(later);
    }
    EXPECT_EQ(notes_, std::vector<std::string>{"asked"});
    EXPECT_EQ(reports, std::vector<std::string>{"held by the test"});
    awake.Release();
    EXPECT_FALSE(awake.Held());
    EXPECT_EQ(notes_, (std::vector<std::string>{"asked", "released"}));
}

TEST_F(AwakeDuringUpdateTest, AFileThatFailsItsChecksKeepsNothingAwake) {
    {
        AwakeDuringUpdate awake(Granting());
        awake.OnStage(UpdateStage::BindDriver);
        awake.OnStage(UpdateStage::CheckFile);
    }
    EXPECT_TRUE(notes_.empty());
}

TEST_F(AwakeDuringUpdateTest, LetsGoWhenDestroyed) {
    {
        AwakeDuringUpdate awake(Granting());
        awake.OnStage(UpdateStage::Connect);
        EXPECT_EQ(notes_.size(), 1u);
    }
    EXPECT_EQ(notes_, (std::vector<std::string>{"asked", "released"}));
}

TEST_F(AwakeDuringUpdateTest, ARefusalIsReportedAndTheUpdateGoesOnWithoutAHold) {
    AwakeDuringUpdate awake([] { return AwakeRequest{nullptr, NotKeptAwakeText("no bus")}; });
    std::vector<std::string> reports;
    awake.ReportTo([&](std::string_view text) { reports.emplace_back(text); });
    awake.OnStage(UpdateStage::Connect);
    EXPECT_FALSE(awake.Held());
    EXPECT_EQ(reports,
              std::vector<std::string>{"the computer may go to sleep during the update: no bus"});
}

TEST_F(AwakeDuringUpdateTest, WithoutAWayNothingIsAsked) {
    AwakeDuringUpdate awake(KeepAwake{});
    awake.OnStage(UpdateStage::Connect);
    EXPECT_FALSE(awake.Held());
}

TEST_F(AwakeDuringUpdateTest, TheStageHookTellsTheNextHookFirst) {
    AwakeDuringUpdate awake(Granting());
    std::vector<UpdateStage> heard;
    const auto hook = awake.WatchStages([&](UpdateStage stage) {
        heard.push_back(stage);
        notes_.push_back("next");
    });
    hook(UpdateStage::CheckFile);
    hook(UpdateStage::Connect);
    EXPECT_EQ(heard, (std::vector<UpdateStage>{UpdateStage::CheckFile, UpdateStage::Connect}));
    EXPECT_EQ(notes_, (std::vector<std::string>{"next", "next", "asked"}));
    EXPECT_TRUE(awake.Held());
    // No next hook at all is fine too.
    AwakeDuringUpdate alone(Granting());
    alone.WatchStages({})(UpdateStage::Connect);
    EXPECT_TRUE(alone.Held());
}

// A station's life: boards come and go in spells; each spell is covered by one hold, asked
// for when the first worker starts and let go when the last has ended.
TEST_F(AwakeDuringUpdateTest, WorkersAreCoveredFromTheFirstToTheLast) {
    std::vector<std::string> reports;
    AwakeWhileWorking awake(Granting(), [&](std::string_view text) { reports.emplace_back(text); });
    awake.Working(0);
    EXPECT_TRUE(notes_.empty());  // waiting for boards keeps nothing awake
    awake.Working(1);
    awake.Working(3);
    awake.Working(2);
    EXPECT_TRUE(awake.Held());
    EXPECT_EQ(notes_, std::vector<std::string>{"asked"});
    awake.Working(0);
    EXPECT_FALSE(awake.Held());
    awake.Working(2);
    awake.Working(0);
    EXPECT_EQ(notes_, (std::vector<std::string>{"asked", "released", "asked", "released"}));
    EXPECT_EQ(reports.size(), 2u);
}

// A request that came to nothing (no bus) is not repeated at every change of the count: only
// when a new spell begins.
TEST_F(AwakeDuringUpdateTest, ARefusedRequestWaitsForTheNextSpell) {
    int asked = 0;
    AwakeWhileWorking awake(
        [&asked] {
            ++asked;
            return AwakeRequest{nullptr, NotKeptAwakeText("no bus")};
        },
        {});
    awake.Working(1);
    awake.Working(2);
    awake.Working(1);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(awake.Held());
    awake.Working(0);
    awake.Working(1);
    EXPECT_EQ(asked, 2);
    AwakeWhileWorking none(KeepAwake{}, {});
    none.Working(1);
    EXPECT_FALSE(none.Held());
}

}  // namespace
}  // namespace tolvex::desktop
