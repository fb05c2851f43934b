// The table of platform variants: which row RETRACE_PLATFORM chooses, and that every row names
// a complete entry of every service (a missing operation would only show when it is first
// called, perhaps minutes into the show).
#include "platform/music_internal.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace {

TEST(PlatformChoice, TheVariableChoosesTheRowAndAnythingElseIsTheRealPlatform)
{
    struct Case {
        const char* value;
        const char* variant;
    };
    const Case cases[] = {
        {"headless", "headless"}, {nullptr, "real"},    {"", "real"},
        {"real", "real"},         {"Headless", "real"}, {"headless ", "real"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(platform_choose(c.value).name, c.variant) << (c.value ? c.value : "unset");
}

// platform_select names the row before the first use and outranks the variable; once a row is
// in use only its own name is accepted. (Each test runs in a process of its own.)
TEST(PlatformChoice, SelectBeforeTheFirstUseOutranksTheVariable)
{
    ::setenv("RETRACE_PLATFORM", "real", 1);
    EXPECT_FALSE(platform_select("Headless"));
    EXPECT_FALSE(platform_select(nullptr));
    EXPECT_TRUE(platform_select("headless"));
    EXPECT_STREQ(platform().name, "headless");
    EXPECT_FALSE(platform_select("real")) << "a second row once one is in use";
    EXPECT_TRUE(platform_select("headless"));
    EXPECT_STREQ(platform().name, "headless");
    ::unsetenv("RETRACE_PLATFORM");
}

TEST(PlatformChoice, TheHeadlessRowNeedsNoWindowNoDeviceAndNoTime)
{
    const PlatformVariant& v = platform_choose("headless");
    EXPECT_EQ(v.display, &display_memory);
    EXPECT_EQ(v.clock, &clock_virtual);
    EXPECT_EQ(v.input, &input_scripted);
    EXPECT_EQ(v.music, &music_out_lockstep);
    // "No sound" in the set-up must not bring real time into a capture.
    EXPECT_EQ(v.no_sound, &music_out_lockstep);
}

TEST(PlatformVariants, EveryRowIsCompleteAndNamedOnce)
{
    std::set<std::string> names;
    for (const PlatformVariant& v : platform_variants()) {
        SCOPED_TRACE(v.name);
        EXPECT_TRUE(names.insert(v.name).second) << "two rows named " << v.name;
        ASSERT_TRUE(v.display && v.clock && v.input && v.console && v.music && v.no_sound &&
                    v.module);
        EXPECT_TRUE(v.display->name && v.display->open && v.display->set_mode &&
                    v.display->present && v.display->close);
        EXPECT_TRUE(v.clock->name && v.clock->start && v.clock->stop && v.clock->wait_change);
        EXPECT_TRUE(v.input->name && v.input->latest_key);
        EXPECT_TRUE(v.console->name && v.console->read_key);
        for (const MusicOutputOps* m : {v.music, v.no_sound})
            EXPECT_TRUE(m->name && m->choices && m->can_open && m->open && m->close && m->heard)
                << m->name;  // tick may be null: the output keeps its own time
        EXPECT_TRUE(v.module->name && v.module->load && v.module->unload && v.module->play &&
                    v.module->stop && v.module->instrument_at);
    }
}

}  // namespace
