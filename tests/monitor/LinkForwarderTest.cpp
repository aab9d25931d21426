// LINK's forwarding as both faces use it: what it forwards reaches the send in order, and only
// what the send put out counts as a sounding note; a send that raises stops nothing else.
#include "monitor/LinkForwarder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tests/support/MidiEvents.h"

namespace traqueta {
namespace {

FeedbackLoop::Event Note(std::uint8_t status, std::uint8_t key, std::uint32_t time) {
    return test::ShortEvent(status, key, 0x40, time);
}

TEST(LinkForwarder, OnlyWhatTheSendPutOutIsASoundingNote) {
    std::vector<std::uint8_t> sent;
    LinkForwarder link([&](const TMyMidiEvent& e) {
        if (e.Data1 == 2) throw std::runtime_error("refused");
        sent.push_back(e.Data1);
        return e.Data1 != 3;  // 3: no output to put it on
    });
    EXPECT_EQ(link.Incoming(Note(0x90, 1, 0)), FeedbackLoop::Verdict::kForward);
    EXPECT_THROW(link.Incoming(Note(0x90, 2, 10)), std::runtime_error);
    link.Incoming(Note(0x90, 3, 20));
    link.Incoming(Note(0x91, 4, 30));
    link.Incoming(Note(0x81, 4, 40));  // ends its note
    EXPECT_EQ(sent, (std::vector<std::uint8_t>{1, 3, 4, 4}));
    EXPECT_EQ(link.TakeSounding(), (std::vector<ForwardedNotes::Note>{{0, 1}}));
    EXPECT_TRUE(link.TakeSounding().empty());
    EXPECT_FALSE(link.UntilDue());  // nothing held
}

}  // namespace
}  // namespace traqueta
