// The latest key event: an Esc press is not lost when it is released before the next frame.
#include "kernel_fixture.h"

#include "platform/input.h"

namespace {

TEST(KernelInput, EscTapIsSeenOnceThenTheLatestEvent)
{
    ASSERT_EQ(std::getenv("RETRACE_ESC_AT"), nullptr);
    input_post_scancode(0x1C);  // Enter
    EXPECT_EQ(input_latest_key(), 0x1C);
    input_post_scancode(INPUT_SCAN_ESC);
    input_post_scancode(INPUT_SCAN_ESC | 0x80);  // released before anybody looked
    EXPECT_EQ(input_latest_key(), INPUT_SCAN_ESC);
    EXPECT_EQ(input_latest_key(), INPUT_SCAN_ESC | 0x80);
    input_post_scancode(INPUT_SCAN_ESC);  // held: Esc while it is the latest event
    EXPECT_EQ(input_latest_key(), INPUT_SCAN_ESC);
    EXPECT_EQ(input_latest_key(), INPUT_SCAN_ESC);
    input_post_scancode(0x9C);
}

}  // namespace
