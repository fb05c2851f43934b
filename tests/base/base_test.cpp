// The ground floor: the case-blind name compare and the bounded whole-file read.
#include "base/base.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

TEST(Base, NamesCompareIgnoringTheCaseOfAToZOnly)
{
    // Both orders of rock and rocks are listed, so a compare that stops at the end of either name
    // is caught. In the last row a and A fold together, which leaves the result to @ (0x40) and `
    // (0x60), the bytes just below A and a.
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"rock.tga", "ROCK.TGA", true},
        {"Rock.Tga", "rOCK.tGA", true},
        {"", "", true},
        {"rock", "rocks", false},
        {"rocks", "rock", false},
        {"\xE9t\xE9", "\xC9T\xC9", false},  // bytes past ASCII stand as they are
        {"[x]", "{X}", false},              // '[' and '{' differ by 32 but are not letters
        {"a@", "A`", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base_same_name(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(Base, ReadFileTakesAtMostTheBytesAskedAndFailsOnWhatCannotBeRead)
{
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("retrace-base-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string text(40000, 'x');
    std::ofstream(dir / "f", std::ios::binary) << text;
    // The three old bytes must be replaced: appending would give 40003 bytes and fail the compare
    // with text.
    std::vector<uint8_t> out = {1, 2, 3};

    EXPECT_TRUE(base_read_file((dir / "f").c_str(), out));
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
    EXPECT_TRUE(base_read_file((dir / "f").c_str(), out, 17000));
    EXPECT_EQ(out.size(), 17000u);
    // This device never reports an end, so only the limit of 5 stops the read.
    EXPECT_TRUE(base_read_file("/dev/zero", out, 5)) << "a device is read no further";
    EXPECT_EQ(out, std::vector<uint8_t>(5, 0));

    // Refilled before each failing read, so an empty result shows that the failed call itself
    // cleared it.
    out = {1};
    EXPECT_FALSE(base_read_file((dir / "missing").c_str(), out));
    EXPECT_TRUE(out.empty());
    out = {1};
    EXPECT_FALSE(base_read_file(dir.c_str(), out)) << "a folder opens but cannot be read";
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(base_read_file(nullptr, out));
    fs::remove_all(dir);
}
