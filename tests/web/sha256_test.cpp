// The page's frame fingerprint: SHA-256 against published vectors, around the block and
// padding boundaries where a fault would hide.
#include "sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Vector {
    std::string input;
    size_t repeat;
    const char* hex;
};

TEST(Sha256, KnownDigests)
{
    const Vector cases[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 112 bytes: two whole blocks' worth of message before the padding.
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& v : cases) {
        std::string text;
        for (size_t i = 0; i < v.repeat; ++i)
            text += v.input;
        EXPECT_EQ(sha256_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()), v.hex)
            << v.input.substr(0, 16) << " x " << v.repeat;
    }
}

TEST(Sha256, ZeroBytesAroundTheBlockEdges)
{
    // 55 bytes leave just room for the length in one block, 56 to 63 need a second, 64 is a
    // whole block before the padding; a frame's 192,000 bytes is 3,000 whole blocks.
    const struct {
        size_t size;
        const char* hex;
    } cases[] = {
        {55, "02779466cdec163811d078815c633f21901413081449002f24aa3e80f0b88ef7"},
        {56, "d4817aa5497628e7c77e6b606107042bbba3130888c5f47a375e6179be789fbb"},
        {63, "c7723fa1e0127975e49e62e753db53924c1bd84b8ac1ac08df78d09270f3d971"},
        {64, "f5a5fd42d16a20302798ef6ed309979b43003d2320d9f0e8ea9831a92759fb4b"},
        {65, "98ce42deef51d40269d542f5314bef2c7468d401ad5d85168bfab4c0108f75f7"},
        {192000, "ea0787f65f73b0013d03b359490e3125211b28ad5c1502ffb1544c0ded4192f5"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> zeros(c.size, 0);
        EXPECT_EQ(sha256_hex(zeros.data(), zeros.size()), c.hex) << c.size << " bytes";
    }
}

}  // namespace
